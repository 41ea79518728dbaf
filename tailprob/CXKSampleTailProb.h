// The exact conditional null of the k-sample statistic for one observed
// value: a tabulation over the block ends that keeps only the partial
// statistics whose outcome is still open.
#ifndef QUORVANE_CXKSAMPLETAILPROB_H
#define QUORVANE_CXKSAMPLETAILPROB_H

#include <vector>

#include "statistic/CXCvMTestKSample.h"

class CXTabulationMonitor;

// Every labelling of the pooled observations into groups of the given sizes
// is equally likely; within a block of tied values only how many go to each
// group matters. A state at block end d is the vector of cumulative counts
// (c_1..c_k), sum c_i = b_1 + ... + b_d (held as c_1..c_{k-1}, the last
// determined); a block of size b split as x_1..x_k moves it to c + x with
// the weight b! / (x_1! ... x_k!) and adds the term of CXCvMTestKSample at
// c + x, so U is the sum of the terms along the path of states.
//
// Passes over the states before any tabulation give, for each state, the
// least and greatest sum of terms before it and after it on the way to the
// end, the number of state paths into it, and the labellings that complete
// it. The tabulation for a threshold t then goes forward from block end to
// block end: at each state a sorted list of (partial statistic, labellings)
// whose outcome is open; a partial s is dropped when s plus the greatest rest
// stays below t, and its count times the completions is folded into a sure
// count when s plus the least rest reaches t. The states of one block end are
// split over the monitor's threads, each state gathered from its
// predecessors in a fixed order, so results do not depend on the thread
// count.
//
// Groups are taken in ascending order of size (U does not depend on their
// order). Counts are exact integers while the labellings number below 2^128
// (64-bit words below 2^64), the p-value their ratio rounded once; beyond,
// doubles, the p-value clamped to [0, 1].
class CXKSampleTailProb {
public:
    using U128 = unsigned __int128;
    // How the counts are held: exact words of 64 bits (labellings below
    // 2^64) or 128 bits (below 2^128), or doubles.
    enum ECounts { Exact64, Exact128, Rounded };

    // sizes[1..k], k >= 2, each at least 1; blocks[1..blockCount]: block
    // sizes in ascending order of value, adding up to N (null or 0 blocks:
    // no ties). Throws std::invalid_argument for bad sizes or blocks,
    // std::overflow_error when U might exceed 63 bits, the state index 2^40
    // or the labellings the double range, and CXBudgetExceeded when the
    // passes' own arrays would exceed the monitor's budget (before they are
    // allocated). The monitor (may be null; it must outlive the object)
    // accounts those bytes, and every tabulation's.
    CXKSampleTailProb(const int* sizes, int k, const int* blocks, int blockCount, CXTabulationMonitor* monitor);
    ~CXKSampleTailProb();
    CXKSampleTailProb(const CXKSampleTailProb&) = delete;
    CXKSampleTailProb& operator=(const CXKSampleTailProb&) = delete;

    // An upper bound of the bytes the tabulation for threshold t holds at
    // once on `threads` threads, from the passes alone (0 when t needs
    // none); the passes' own bytes (BoundBytes) come on top.
    long long PlannedBytes(long long t, int threads) const;
    long long BoundBytes() const { return HeldBound; }

    // P(U >= t): exactly 1 at or below the least U, 0 above the greatest.
    // Runs on the monitor's threads; throws what the monitor throws
    // (CXBudgetExceeded, CXTabulationStopped) and std::bad_alloc, with every
    // list released.
    double PValue(long long t);
    // The number of labellings with U >= t; only while Counts() is not
    // Rounded (std::logic_error otherwise).
    U128 ExactCount(long long t);

    long long MinStatistic() const { return MinU; }
    long long MaxStatistic() const { return MaxU; }
    ECounts Counts() const { return Kind; }
    U128 ExactTotal() const { return TotalWord; }
    double Total() const { return TotalDouble; }
    int BlockEnds() const { return K; }

    // Figures of the last tabulation: list entries stored over all states,
    // the most held at once, and the threads it ran on.
    long long NodesStored = 0;
    long long PeakNodes = 0;
    int ThreadsUsed = 0;

private:
    template <class Count>
    struct CXNode {
        long long Value;
        Count N;
    };
    template <class Count>
    class CXForward;

    CXTabulationMonitor* Monitor;
    CXCvMTestKSample Stat;  // of the sizes in ascending order
    int Groups;
    std::vector<long long> Sizes;  // 1-based, ascending
    long long N;
    int K;                         // block ends 1..K
    std::vector<int> Blocks;       // 1-based
    std::vector<long long> Cum;    // 0..K: observations up to block end d
    std::vector<long long> Radix;  // 1-based, k - 1 entries: index = sum c_i Radix[i]
    long long States;              // indices per block end
    // Per (block end, index), at d * States + index (invalid states unused).
    std::vector<long long> Term, MinPre, MaxPre, MinRest, MaxRest;
    std::vector<double> Paths, CompDouble;
    std::vector<U128> CompWord;
    std::vector<U128> PascalWord;  // C(n, r) at n (n + 1) / 2 + r, n up to the largest block
    std::vector<double> PascalDouble;
    long long Stride;  // every partial statistic is a multiple of it (0: all are 0)
    long long MinU, MaxU;
    ECounts Kind;
    U128 TotalWord;
    double TotalDouble;
    long long HeldBound;

    bool Decode(int d, long long index, long long* c) const;
    template <class F>
    void ForEachSplit(int b, const long long* limit, F& f) const;
    template <class F>
    void Split(int i, int rem, long long offset, U128 w, double wd, const long long* limit, F& f) const;
    void ForwardPass();
    void BackwardPass();
    long long NodeBound(int d, long long index, long long t) const;
    long long ListBytes(int d, long long t, long long nodeBytes, long long* widest) const;
    template <class Count>
    Count Tabulate(long long t);
};

#endif
