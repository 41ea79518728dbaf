// Builds the tail-probability variant that suits two sizes and hands it to a
// caller-supplied function; the object lives on the caller's stack.
#ifndef QUORVANE_TAILPROBCHOICE_H
#define QUORVANE_TAILPROBCHOICE_H

#include <climits>
#include <stdexcept>

#include "tailprob/CXCVMTailProb_EQ.h"
#include "tailprob/CXCVMTailProb_Few.h"
#include "tailprob/CXCVMTailProb_NE1.h"
#include "tailprob/CXCVMTailProb_NE2.h"

namespace quorvane {

// Sizes of at least 1 whose sum fits in a 32-bit signed integer.
inline bool SizesValid(int m, int n) { return m >= 1 && n >= 1 && m <= INT_MAX - n; }

// Valid sizes that the whole table reaches: statistics in 64 bits and
// C(m + n, m) within the double range. Beyond them the whole-table entry
// points say OUT_OF_RANGE, from the sizes alone.
inline bool TableReaches(int m, int n) {
    try {
        CXCVMTailProb::PathTotal(m, n);
        return true;
    } catch (const std::overflow_error&) {
        return false;
    }
}

// A smaller sample of at most 3 values with a path total below 2^53 takes the
// enumeration of its positions (no tabulation, the same counts bit for bit);
// otherwise equal sizes take the reduced tabulation, an odd total the
// crossing-step pairing, any other pair the split-point pairing. Exceptions
// of the construction propagate.
template <class Use>
void WithTailProb(int m, int n, CXTabulationMonitor* monitor, Use&& use) {
    if (SizesValid(m, n) && CXCVMTailProb_Few::Suits(m, n)) {
        const CXCVMTailProb_Few p(m, n, monitor);
        use(static_cast<const CXCVMTailProb&>(p));
    } else if (m == n) {
        const CXCVMTailProb_EQ p(m, monitor);
        use(static_cast<const CXCVMTailProb&>(p));
    } else if (((m + n) & 1) != 0) {
        const CXCVMTailProb_NE2 p(m, n, monitor);
        use(static_cast<const CXCVMTailProb&>(p));
    } else {
        const CXCVMTailProb_NE1 p(m, n, monitor);
        use(static_cast<const CXCVMTailProb&>(p));
    }
}

// The footprint of the variant that WithTailProb builds for sizes m and n
// (valid) under the conditions of `monitor` (may be null): the bytes to
// plan with, the same rule the construction reserves by. Throws as the
// construction does for sizes beyond the exact range.
inline CXCVMTailProb::CXFootprint TailProbFootprint(int m, int n, const CXTabulationMonitor* monitor) {
    if (CXCVMTailProb_Few::Suits(m, n)) return CXCVMTailProb_Few::Footprint(m, n, monitor);
    if (m == n) return CXCVMTailProb_EQ::Footprint(m, monitor);
    if (((m + n) & 1) != 0) return CXCVMTailProb_NE2::Footprint(m, n, monitor);
    return CXCVMTailProb_NE1::Footprint(m, n, monitor);
}

// Writes NaN to results[0..*count-1]; a count of 0 or less writes nothing.
inline void FillNaN(const int* count, double* results) {
    const int c = *count;
    for (int i = 0; i < c; ++i) results[i] = __builtin_nan("");
}

// Counts of paths that one query costs: a p-value is one count, a critical
// value a bisection of about 64. Entry points tell the tail object how many
// counts are coming (CXCVMTailProb::PrepareQueries), so that many values are
// answered from a table when building it pays; the results are the same.
constexpr double CountsPerPValue = 1.0;
constexpr double CountsPerLevel = 64.0;

}  // namespace quorvane

#endif
