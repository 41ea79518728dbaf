// A frequency function: the distinct values of an integer statistic over a set
// of lattice paths, ascending, each with the number of paths that attain it.
#ifndef QUORVANE_CXFREQFUNCT_H
#define QUORVANE_CXFREQFUNCT_H

#include <quorvane_export.h>

class QUORVANE_API CXFreqFunct {
public:
    // Bytes that a function of n nodes holds in its array (slot 0 included).
    static long long ArrayBytes(long long n) { return ((n < 1 ? 1 : n) + 1) * static_cast<long long>(sizeof(CXNode)); }

    // One value of the statistic with its weight (a path count).
    class CXNode {
    public:
        long long Value;
        double Freq;

        CXNode() : Value(0), Freq(1.0) {}
        CXNode(long long value, double freq) : Value(value), Freq(freq) {}
        long long GetValue() const { return Value; }
        double GetFreq() const { return Freq; }
        // Nodes are ordered by value alone.
        bool operator<(const CXNode& other) const { return Value < other.Value; }
    };

    CXNode* Nodes;  // 1-based: Nodes[1] is the first node, Nodes[0] unused
    int Count;      // nodes in use

    // n default nodes (0, 1.0); the default is the empty path. A negative n
    // gives an empty function, as 0 does.
    explicit CXFreqFunct(int n = 1);
    CXFreqFunct(const CXFreqFunct& other);
    ~CXFreqFunct();
    CXFreqFunct& operator=(const CXFreqFunct& other);

    CXNode& operator[](int i) { return Nodes[i]; }
    const CXNode& operator[](int i) const { return Nodes[i]; }

    // Adds d to every value.
    CXFreqFunct& operator+=(long long d);
    // Multiplies every frequency by k (converted to double once).
    CXFreqFunct& operator*=(long long k);
    // Merges g in: equal values collapse into one node, frequencies added.
    CXFreqFunct& operator+=(const CXFreqFunct& g);

    // The merge in two steps, for callers that must know the size first:
    // MergedCount is the node count that merging g in would give (throws
    // std::length_error beyond the 32-bit range); MergeShift then performs
    // that merge, adds d to every resulting value, and allocates exactly
    // `count` nodes, which must be MergedCount(g).
    long long MergedCount(const CXFreqFunct& g) const;
    CXFreqFunct& MergeShift(const CXFreqFunct& g, int count, long long d);

    // Writes this node list into target with every run of adjacent equal
    // values collapsed. A source without nodes leaves target without nodes.
    void MergeTo(CXFreqFunct& target) const;
    // Count becomes n; the array is replaced by max(n, 1) default nodes
    // unless n already equals Count.
    void ReSetNodes(int n);
    // As ReSetNodes, but the nodes of a new array are left unset, for a
    // caller that writes all n of them next.
    void ReSetNodesUnset(int n);

    // Smallest index i in lo..hi with Value(i) >= v, or hi + 1 if none. The
    // two ends are tested here, inline, since the tail convolution settles
    // most of its searches with them.
    int MinIndexNotLessThan(long long v, int lo, int hi) const {
        if (lo > hi) return hi + 1;
        if (Nodes[lo].Value >= v) return lo;
        if (Nodes[hi].Value < v) return hi + 1;
        return MinIndexNotLessThanSlow(v, lo, hi);
    }
    int MinIndexNotLessThan(long long v) const { return MinIndexNotLessThan(v, 1, Count); }

    // Sum of the frequencies of nodes from..to, in increasing index order.
    double SumFreqs(int from, int to) const {
        double s = 0.0;
        for (int i = from; i <= to; ++i) s += Nodes[i].Freq;
        return s;
    }
    // Frequencies of nodes 1..n become running sums from the left (0: Count).
    void ToCumus(int n = 0);
    // Frequencies of nodes n..Count become running sums from the right.
    void ToTails(int n);

private:
    // The search between the ends, for Value(lo) < v <= Value(hi).
    int MinIndexNotLessThanSlow(long long v, int lo, int hi) const;
    // Uninitialised storage for n >= 0 nodes (one node at least) in slots
    // 1..n, slot 0 unused; every path that reads nodes writes them first.
    static CXNode* AllocNodes(int n);
    static void FreeNodes(CXNode* nodes);
};

#endif
