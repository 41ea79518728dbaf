// One half of the tied exact null, block by block, on dense arrays of
// frequencies by value stride, with the same rounded additions as
// CXWeightedMerge.
#ifndef QUORVANE_CXDENSEBLOCKTABULATION_H
#define QUORVANE_CXDENSEBLOCKTABULATION_H

#include <vector>

#include "freqfunct/CXFreqFunct.h"

class CXTabulationMonitor;

// The walk of CXCVMTailProb_Ties::TabulateHalf: from the origin, move r takes
// the path from diagonal d to d + moves[r]; the point with i first-sample
// observations collects the points i - c of the old diagonal with the weights
// C(b, c), then every value is raised by weights[r] V^2, V its running value.
// Each frequency is the same double as the block merges give: the weighted
// terms of the sources in ascending c, added in pairs, then the pairs in
// pairs (CXWeightedMerge's order), so the results agree to the last bit also
// where counts pass 2^53.
//
// Storage: a planning pass follows the value range of every column and the
// gcd of the offsets between merged sources, so that every function is a
// dense array by value / stride that is allocated once, a shift is a change
// of the column's origin and a block is a pass over the slots of each new
// point, top down in place (a new point reads only old points at or below
// it). The slots of one point are split among the threads; every slot's sum
// is the same whatever the split.
class CXDenseBlockTabulation {
public:
    // Slots of a point given to one thread at a time, and between two looks
    // at the stop requests (a monitor's smaller SliceNodes overrides it).
    static const int kSlice = 2048;

    // moves and weights are 1-based, as for TabulateHalf; plans at once.
    CXDenseBlockTabulation(int m, int n, long long stepM, long long stepN, const std::vector<int>& moves,
                           const std::vector<int>& weights, CXTabulationMonitor* monitor);

    // Bytes of the dense arrays and the per-thread scratch on one thread.
    long long DenseBytes;
    // The value stride.
    long long Stride;
    // Slot operations of the run, from the plan.
    double Work;
    // The most bytes Run holds at once on `threads` threads (the output
    // functions' growth included), and that growth at most, held after it.
    long long PeakBytes(int threads) const;
    long long KeptBytes() const;
    // The threads Run uses under the monitor (may be null): one under a budget.
    static int RunThreads(const CXTabulationMonitor* monitor);

    // Runs the half into f[0..m] (each {(0, 1)} or empty beforehand): the
    // functions of the points on the last diagonal, all others empty. The
    // monitor, when there is one, is given the bytes (all reserved before the
    // work), polled every slice, told Progress(firstBlock + r, totalBlocks)
    // after move r, and its thread count is used; under a budget one thread.
    void Run(CXFreqFunct* f, int firstBlock, int totalBlocks);

    CXDenseBlockTabulation(const CXDenseBlockTabulation&) = delete;
    CXDenseBlockTabulation& operator=(const CXDenseBlockTabulation&) = delete;

private:
    int M, N;
    long long StepM, StepN;
    const std::vector<int>& Moves;
    const std::vector<int>& Weights;
    CXTabulationMonitor* Monitor;
    std::vector<long long> SpanLo, SpanHi;  // relative values each column ever holds
    int MaxTerms;                           // most sources of one point
    int Slice;

    void Range(long long d, int& lo, int& hi) const;
    void Plan();

    // The state of a run: the columns, the threads and their scratch.
    struct CXRunState;
    struct CXSource;
    // Move r, from diagonal run.D on; point i of the new diagonal.
    void Move(CXRunState& run, int r) const;
    void Point(CXRunState& run, int i, int b, long long add, int loOld, int hiOld) const;
    // Part t of `parts`: the slices t, t + parts, ... of the point's sums.
    void SumSlices(CXRunState& run, int t, int parts, int terms, long long nLo, long long nHi, double* out) const;
    // The node lists of the last diagonal's points into f.
    void Output(CXRunState& run, CXFreqFunct* f) const;
};

#endif
