// Critical values of the exact null distribution.
#ifndef QUORVANE_CXCRITICALVALUE_H
#define QUORVANE_CXCRITICALVALUE_H

#include <quorvane_export.h>

#include "CXCVMTailProb.h"

// For a level alpha: the smallest attainable integer statistic u with
// P(T >= u) <= alpha, P being the tail object's own probability (count / Total).
// A bisection on the integer threshold finds the smallest threshold whose
// probability is at most alpha; the attainable value that carries its count
// is the smallest one at or above it (CXCVMTailProb::NextAttainable). When
// the tail object has prepared its distribution table, one binary search over
// the table's upper-tail counts gives the same value. Tables exist only for
// path totals below 2^53; beyond, the search compares the convolutions' own
// rounded counts, as it always did. Allocates nothing.
class QUORVANE_API CXCriticalValue {
public:
    // False when no attainable value qualifies (alpha below the probability
    // of the largest attainable value, or alpha NaN); u is then unchanged.
    bool Find(const CXCVMTailProb& p, double alpha, long long& u) const;
    // The critical value on the real scale: ToDouble(u), or, where that does
    // not round back onto u (lattice values beyond 2^53), the smallest double
    // that rounds onto u or above; +inf when no attainable value qualifies;
    // NaN for a NaN alpha.
    double operator()(const CXCVMTailProb& p, double alpha) const;
};

#endif
