// The bounds of a one-statistic tabulation: for every block end of the walk,
// the range of partial sums into it and of the sums still to come, their
// strides and the block paths through it, from one pass each way.
#ifndef QUORVANE_CXBOUNDEDLATTICE_H
#define QUORVANE_CXBOUNDEDLATTICE_H

#include <cstddef>
#include <vector>

#include "tailprob/CXBoundedTailProb.h"

class CXTabulationMonitor;

// Diagonals 0..K are block ends. Diagonal k holds the points whose first
// coordinate i runs over Lo[k]..Hi[k]; point (k, i) is entry At(k, i) =
// Offset[k] + i - Lo[k] of the per-point arrays. The arrays' bytes are asked
// of the monitor (may be null) before they exist and given back when the
// object ends.
class CXBoundedLattice {
public:
    // m <= n; stepM, stepN as CXCVM's; blocks 1-based, checked, K entries;
    // kind: how the tabulation counts (Exact128 decides WideNodes).
    CXBoundedLattice(int m, int n, long long stepM, long long stepN, std::vector<int> blocks,
                     CXBoundedTailProb::ECounts kind, CXTabulationMonitor* monitor);
    ~CXBoundedLattice();
    CXBoundedLattice(const CXBoundedLattice&) = delete;
    CXBoundedLattice& operator=(const CXBoundedLattice&) = delete;

    int M, N, K;
    std::vector<int> Blocks;  // 1-based, K entries
    std::vector<int> Diag, Lo, Hi;
    std::vector<long long> Offset;
    std::vector<long long> Shift;             // b V^2 at the point
    std::vector<long long> MinRest, MaxRest;  // least and greatest sum after the point
    std::vector<long long> MinPre, MaxPre;    // least and greatest partial sum at the point
    std::vector<long long> Stride;            // every partial sum there is MinPre mod Stride (0: one value)
    std::vector<double> Paths;                // block paths into the point, as a double (bounds node counts)
    std::vector<long long> BackStride;        // the same for the sums from the point (its own term included)
    std::vector<double> BackPaths;            // to the end
    int Split;                                // the diagonal where the two halves meet
    bool WideNodes;                           // node counts of the halves need 128 bits
    bool Mirrored;                            // no ties: the forward half mirrors the backward one
    int Widest;                               // the most points of a diagonal
    int MaxBlock;                             // the largest block
    long long MinU, MaxU;                     // smallest and largest attainable U

    std::size_t At(int k, int i) const { return static_cast<std::size_t>(Offset[k] + i - Lo[k]); }
    long long Points() const { return Offset[K + 1]; }

    // Values kept at a point: those v in [vMin, vMax], congruent to vMin
    // modulo stride, with v + otherMax >= tLo and v + otherMin < tHi; in a
    // node list no more than the paths that bring them, in a dense window
    // every slot of that range.
    static long long KeptBound(long long vMin, long long vMax, long long stride, double paths, long long otherMin,
                               long long otherMax, long long tLo, long long tHi, bool dense);
    // Upper bound on the nodes kept at a point for thresholds in [tLo, tHi]:
    // of the forward half, and of the backward half given the bounds of the
    // sums before the point (its own term excluded). In dense windows
    // (dense), every slot of the open range counts.
    long long ForwardBound(long long at, long long tLo, long long tHi, bool dense) const;
    long long BackwardBound(long long at, long long tLo, long long tHi, long long beforeMin, long long beforeMax,
                            bool dense) const;

private:
    CXTabulationMonitor* Monitor;
    long long BoundBytes;  // accounted with the monitor

    void Diagonals();
    void Allocate();
    void BackwardPass();
    void ForwardPass();
    bool NeedWideNodes() const;
};

#endif
