// Sample sizes and the integer lattice on which the statistic is counted.
#ifndef QUORVANE_CXCVM_H
#define QUORVANE_CXCVM_H

#include <quorvane_export.h>

// Two sample sizes and the lattice scale derived from them: lcm(m, n), the
// two integer steps of a walk, and the real value of one unit of the integer
// statistic. Immutable after construction.
class QUORVANE_API CXCVM {
public:
    int SizeM;        // size of the first sample
    int SizeN;        // size of the second sample
    long long Lcm;    // least common multiple of SizeM and SizeN
    long long StepM;  // Lcm / SizeM: added by an observation of the first sample
    long long StepN;  // Lcm / SizeN: subtracted by an observation of the second
    double Unit;      // 1 / (StepM * StepN * (SizeM + SizeN)^2)

    // Sizes in the order given. Throws std::invalid_argument for a size below 1
    // or a sum outside the 32-bit range (the lattice cannot be formed there).
    CXCVM(int m, int n);
    virtual ~CXCVM();

    // Real statistic to the nearest integer statistic, an exact half going
    // down. A quotient beyond the 64-bit range saturates to its end; a NaN
    // quotient gives 0 (callers test for NaN themselves).
    long long ToInt(double x) const;
    // Integer statistic to real statistic.
    double ToDouble(long long v) const;
    // Greatest common divisor of SizeM and SizeN.
    int GCD();

    // Largest |running value| whose square fits in a 64-bit signed integer.
    static constexpr long long MaxExactStep = 3037000499LL;

private:
    static int Euclid(int m, int n);
};

#endif
