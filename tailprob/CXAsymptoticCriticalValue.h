// Critical values of the asymptotic null distribution.
#ifndef QUORVANE_CXASYMPTOTICCRITICALVALUE_H
#define QUORVANE_CXASYMPTOTICCRITICALVALUE_H

#include "tailprob/CXCVMAsymptotic.h"

// For a level alpha: the statistic value t at which the asymptotic upper tail
// p(t) of a CXCVMAsymptotic equals alpha. The limiting tail is inverted by
// bisection on the standardised scale and the point is mapped back with the
// sizes' mean and variance; a local search then settles on the smallest
// double t with p(t) <= alpha, so that the level holds for exactly the
// probability the asymptotic p-value reports.
class CXAsymptoticCriticalValue {
public:
    // NaN for a NaN alpha; +inf for alpha <= 0; for alpha >= 1 the lower end
    // of the limiting support mapped back (T* = 0), where p is 1. For sizes 1
    // and 1, whose statistic is the constant 1/4: 1/4 for alpha >= 1, else the
    // next double above 1/4 (where p is 0).
    double operator()(const CXCVMAsymptotic& p, double alpha) const;

    // The smallest x > 0, to within adjacent doubles, with
    // CXCVMAsymptotic::UpperTail(x) <= alpha, for 0 < alpha < 1.
    static double InverseUpperTail(double alpha);
};

#endif
