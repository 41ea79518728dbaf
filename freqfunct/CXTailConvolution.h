// Weighted count of node pairs of two frequency functions whose values add up
// to at least a threshold.
#ifndef QUORVANE_CXTAILCONVOLUTION_H
#define QUORVANE_CXTAILCONVOLUTION_H

#include <quorvane_export.h>

#include "CXFreqFunct.h"

// C(F, G, t) = sum of Freq(x) * Freq(y) over nodes x of F and y of G with
// Value(x) + Value(y) >= t. Both functions need at least one node and strictly
// increasing values. Differences t - Value that leave the 64-bit range are
// resolved exactly: such a bound is reached by every node or by none.
class QUORVANE_API CXTailConvolution {
public:
    double operator()(const CXFreqFunct& f, const CXFreqFunct& g, long long t) const;
    // C(F, F, t): all ordered pairs of nodes of F.
    double operator()(const CXFreqFunct& f, long long t) const;

    // Walks X from x1 to xn, searching Y in y1..yn; the sum over those nodes of
    // Freq(X_i) * Freq(Y_j) with Value(X_i) + Value(Y_j) >= t.
    double helper(const CXFreqFunct& x, int xn, int x1, const CXFreqFunct& y, int yn, int y1, long long t) const;

private:
    // The first index in lo..hi whose value reaches t - v, or hi + 1.
    static int FirstReaching(const CXFreqFunct& f, long long t, long long v, int lo, int hi);
};

#endif
