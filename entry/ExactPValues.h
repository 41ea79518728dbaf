// The exact p-values of observed statistics, by the engine the planner picks
// for them: the common body of every exact p-value entry point.
#ifndef QUORVANE_EXACTPVALUES_H
#define QUORVANE_EXACTPVALUES_H

#include "entry/CXExactPlanner.h"
#include "entry/ExactRun.h"

namespace quorvane {

// results[i] = P(T >= values[i]) for i below count, for the sizes, blocks
// and rounding beyond 2^53 paths (Beyond) of `question` (sizes valid; its
// thresholds, limits and counts are filled in here), under the limits. The
// observed values give the thresholds: the planner weighs the whole table
// against one tabulation for all of them, so below 2^53 paths the answer is
// the same double either way. A NaN value gives NaN, one beyond the 64-bit
// range of the integer statistic 0 (above) or 1 (below). Returns the status
// (as RunUnderLimits); on any other than OK every result is NaN.
int ExactPValues(CXExactPlanner::CXQuestion question, const double* values, int count, const ExactLimits& limits,
                 double* results) noexcept;

// CvMTestPVal's answer for sizes m, n (valid) under the limits: the whole
// table's bits, below 2^53 paths by the cheaper engine. Returns the status
// as ExactPValues.
int WholeTablePValues(int m, int n, const double* values, int count, const ExactLimits& limits,
                      double* results) noexcept;

}  // namespace quorvane

#endif
