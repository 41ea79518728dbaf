// A cheap estimate of what an exact tabulation will cost, for ordering and
// planning the tests of a batch without tabulating any of them.
#ifndef QUORVANE_BATCHCOST_H
#define QUORVANE_BATCHCOST_H

namespace quorvane {

struct CostEstimate {
    double Work;   // about the work: the nodes or window slots of every tabulated point, summed
    double Bytes;  // about the most bytes the list nodes of two neighbouring diagonals hold (the
                   // batch plans its memory with the tabulation's own plan, not with this)
};

// The tabulation that serves only the thresholds in [lo, hi], for the walk
// of sizes m and n over blocks of equal values: blocks[1..count] (1-based
// sizes adding up to m + n), or null for samples without repeated values
// (every block of size 1). A point keeps the partial statistics s that may
// still end at or above lo and are not yet sure to end at or above hi; its
// nodes are at most its labellings C(d, i) and at most the values of that
// window on the stride of the partial statistics, found from the smallest
// and largest partial sums over the walks; a dense window holds every slot of
// it. Work is that of the cheaper storage, a list node counted as four slots.
// Sizes must be valid; 0 work and bytes beyond 64-bit statistics. The
// estimate costs about (m + n) min(m, n) steps (beyond 10^6 points, the
// points themselves stand for the work).
CostEstimate EstimateBoundedTabulation(int m, int n, const int* blocks, int count, double lo, double hi);

// log(a!) for a >= 0, as lgamma(a + 1) gives it, without writing the global
// sign that lgamma writes (so that threads may call it side by side).
double LogFactorial(double a);

}  // namespace quorvane

#endif
