// Exact tail probabilities of the tie-aware statistic under the permutation
// null of a tied pooled sample: every labelling of m of the pooled
// observations as the first sample is equally likely.
#ifndef QUORVANE_CXCVMTAILPROB_TIES_H
#define QUORVANE_CXCVMTAILPROB_TIES_H

#include <quorvane_export.h>

#include <vector>

#include "CXCVMTailProb.h"

// The walk moves from block end to block end: a block of size b of which c
// observations go to the first sample moves the path from the diagonal s to
// s + b, carries the weight C(b, c) (the labellings inside the block) and adds
// b V^2, V the running value at the block's end. The blocks are split at a
// block end near the middle: the forward half is tabulated from the start,
// the backward half from the end, and each count is a sum of tail
// convolutions of the two functions of each point of the split diagonal.
//
// C(b, c) is the number of unit-step paths across a block, so while path
// counts are exact (below 2^53 paths into every point of the halves) each half runs on CXWavefrontTabulation
// as a unit-step program: nothing added on the diagonals inside a block, b V^2
// on its end diagonal. Every frequency is then the same exact integer as the
// weighted block merges give. Beyond 2^53 the two orders of rounded additions
// differ, so there CXDenseBlockTabulation runs: whole blocks on dense arrays,
// with the rounded additions of the block merges (CXWeightedMerge) in their
// order.
class QUORVANE_API CXCVMTailProb_Ties : public CXCVMTailProb {
public:
    // How the halves are tabulated: Automatic picks the engine while counts
    // are exact and the dense blocks beyond; BlockMerges and DenseBlocks
    // always take that route. All give the same tables.
    enum ERoute { Automatic, BlockMerges, DenseBlocks };

    // The sizes in either order (the statistic is the same with the samples
    // swapped) and the block sizes in ascending order of value, 1-based:
    // blocks[1..blockCount], each at least 1, adding up to m + n. Throws
    // std::invalid_argument otherwise. With a monitor, the tabulation
    // accounts its bytes, polls for a stop and reports progress per block;
    // when the monitor allows more than one thread and sets no budget, the
    // two halves are tabulated at once on two threads (same results).
    CXCVMTailProb_Ties(int m, int n, const int* blocks, int blockCount);
    // On the engine, the halves run one after the other, each on the
    // monitor's thread count, on one thread under a budget; progress is still
    // reported once per block.
    CXCVMTailProb_Ties(int m, int n, const int* blocks, int blockCount, CXTabulationMonitor* monitor);
    CXCVMTailProb_Ties(int m, int n, const int* blocks, int blockCount, CXTabulationMonitor* monitor, ERoute route);
    ~CXCVMTailProb_Ties() override;

    double operator()(double x) const override;
    // Number of labellings whose integer statistic is at least t.
    double operator()(long long t) const override;
    // The count's terms: for each point of the split diagonal, the forward
    // function of that point against the backward function of the same point,
    // with weight 1 and no offset.
    int SplitTermCount() const override;
    CXTailTable::CXTerm SplitTerm(int k) const override;

    // The footprint of the construction (the Automatic route) for the same
    // arguments under the conditions of `monitor` (may be null); see
    // CXCVMTailProb::CXFootprint. Throws as the constructor does for bad
    // sizes or blocks.
    static CXFootprint Footprint(int m, int n, const int* blocks, int blockCount, const CXTabulationMonitor* monitor);

    // Blocks 1..SplitBlock make the forward half, the others the backward one.
    int SplitBlock;
    // Pooled observations up to the end of block SplitBlock.
    int SplitDiagonal;
    // Whether the halves ran on CXWavefrontTabulation, or on
    // CXDenseBlockTabulation.
    bool OnEngine;
    bool OnDenseBlocks;

private:
    std::vector<int> Blocks;  // 1-based

    // The moves and weights of the two halves (1-based) and the split.
    struct CXHalves {
        int SplitBlock = 0, SplitDiagonal = 0;
        std::vector<int> ForwardMoves, ForwardWeights, BackwardMoves, BackwardWeights;
    };
    static CXHalves Halves(const std::vector<int>& blocks, int blockCount, long long total);
    // The squares' multiplicities by wave of a half as a unit-step program.
    static std::vector<long long> AddAt(const std::vector<int>& moves, const std::vector<int>& weights);
    // Whether every point of a half of sizes m <= n that ends on diagonal d
    // is reached by fewer than 2^53 paths.
    static bool PathsBelow2p53(int m, int n, long long d);
    // What the two halves share while they are tabulated.
    struct CXShared;
    // The caller's monitor as the engine sees it.
    class CXRelay;

    // The functions of one half over the points of its last diagonal: starts
    // at the origin with f[0] = {(0, 1)} and takes moves[1..count] in turn;
    // after move r every function of the reached diagonal is shifted by
    // weights[r] V^2. f[i] belongs to the point with i first-sample
    // observations; points off the lattice are left empty. `reports` says
    // whether this half calls the monitor's progress hook.
    void TabulateHalf(CXFreqFunct* f, const std::vector<int>& moves, const std::vector<int>& weights, CXShared& shared,
                      bool reports);
    // The same half on CXWavefrontTabulation, its bytes, stops, threads and
    // progress through `monitor` (may be null); `firstBlock` is the number of
    // blocks reported before this half.
    void TabulateHalfOnEngine(CXFreqFunct* f, const std::vector<int>& moves, const std::vector<int>& weights,
                              CXRelay* monitor, int firstBlock);
    // Lowest and highest first-sample count of a point on diagonal d.
    void Range(long long d, int& lo, int& hi) const;
};

#endif
