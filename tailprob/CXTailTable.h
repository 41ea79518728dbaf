// The whole null distribution of the integer statistic, prepared once from the
// tabulated frequency functions so that a count is one binary search.
#ifndef QUORVANE_CXTAILTABLE_H
#define QUORVANE_CXTAILTABLE_H

#include <quorvane_export.h>

#include <vector>

#include "../freqfunct/CXFreqFunct.h"

class CXTabulationMonitor;

// Every count of a tail-probability variant has the form
//   count(t) = sum over its terms of Weight * C(F[First], F[Second], t + Offset),
// C being the tail convolution. The table holds the distinct statistics
// x + y - Offset over all node pairs of all terms, ascending, each with the
// number of paths at or above it (its upper-tail count).
//
// Exactness: the table adds the path counts in an order of its own. That gives
// the same double as the tail convolutions' own order only while every partial
// sum is a whole number below 2^53, which holds when the path total is below
// 2^53 (every partial sum is a count of paths). Callers build a table only
// then; beyond 2^53 they keep counting by tail convolutions, whose order of
// additions decides the rounding.
class QUORVANE_API CXTailTable {
public:
    // One term of a count, as described above.
    class CXTerm {
    public:
        int First;
        int Second;
        long long Offset;
        double Weight;
    };

    // What building a table would cost, from the node lists alone.
    class CXPlan {
    public:
        bool Possible;      // statistics in 64 bits, every function non-empty
        long long Base;     // smallest statistic of any pair
        long long Stride;   // common divisor of all differences to Base (>= 1)
        long long Entries;  // (largest - Base) / Stride + 1: the dense histogram's length
        double Pairs;       // node pairs to visit
        double Bytes;       // most heap held at once while building (histogram, result, working copies)
    };

    static CXPlan Plan(const CXFreqFunct* funcs, const std::vector<CXTerm>& terms);

    // Builds the table of a possible plan. Returns null when the storage
    // cannot be had (the caller then keeps counting by convolution). Polls the
    // monitor, when given, every few million pairs; its CXTabulationStopped
    // passes through with nothing leaked.
    static CXTailTable* Build(const CXFreqFunct* funcs, const std::vector<CXTerm>& terms, const CXPlan& plan,
                              const CXTabulationMonitor* monitor);

    ~CXTailTable();
    CXTailTable(const CXTailTable&) = delete;
    CXTailTable& operator=(const CXTailTable&) = delete;

    // Number of paths whose statistic is at least t.
    double Count(long long t) const;
    // The smallest index k with Tails[k] / total <= alpha, or Size + 1.
    int FirstAtMost(double alpha, double total) const;

    long long* Values;  // 1..Size (slot 0 unused): strictly increasing attainable statistics
    double* Tails;      // 1..Size: paths whose statistic is at least Values[k]
    int Size;

    // Heap bytes the table holds.
    long long Bytes() const;

private:
    CXTailTable() : Values(nullptr), Tails(nullptr), Size(0) {}
};

#endif
