// A cheap estimate of what an exact tabulation will cost, for ordering and
// planning the tests of a batch without tabulating any of them.
#ifndef QUORVANE_BATCHCOST_H
#define QUORVANE_BATCHCOST_H

namespace quorvane {

struct CostEstimate {
    double Work;   // node operations, about: the nodes of every tabulated point, summed
    double Bytes;  // about the most bytes the nodes of two neighbouring diagonals hold
};

// The walk of sizes m and n over blocks of equal values: blocks[1..count]
// (1-based sizes adding up to m + n), or null for samples without repeated
// values (every block of size 1). The nodes of a point are at most its
// labellings C(d, i) and at most the span of the partial statistics that can
// reach it, found by the smallest and largest partial sums over the walks.
// The full tabulation meets in the middle: points up to the middle diagonal
// count from the start, later ones from the end. Sizes must be valid. The
// cost of the estimate is about (m + n) min(m, n) steps.
CostEstimate EstimateTabulation(int m, int n, const int* blocks, int count);

// The same for the tabulation that serves only the thresholds in [lo, hi]:
// a point keeps the partial statistics s that may still end at or above lo
// and are not yet sure to end at or above hi, so its span is that window.
CostEstimate EstimateBoundedTabulation(int m, int n, const int* blocks, int count, double lo, double hi);

}  // namespace quorvane

#endif
