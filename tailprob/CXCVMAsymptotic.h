// Asymptotic upper-tail probabilities: the limiting null distribution of the
// statistic as both sizes grow, applied to the statistic standardised with its
// exact finite-sample mean and variance.
#ifndef QUORVANE_CXCVMASYMPTOTIC_H
#define QUORVANE_CXCVMASYMPTOTIC_H

// For sizes m and n (N = m + n) the statistic T has the exact null moments
//   Mean     = 1/6 + 1/(6N)
//   Variance = (N + 1) (4mnN - 3(m^2 + n^2) - 2mn) / (45 N^2 4mn).
// A query standardises T to T* = (T - Mean) / sqrt(45 Variance) + 1/6, which
// has the mean 1/6 and the variance 1/45 of the limit, and returns the limiting
// upper tail at T*. Immutable after construction; queries may run on several
// threads at once.
class CXCVMAsymptotic {
public:
    int SizeM;  // the sizes as given
    int SizeN;
    double Mean;      // exact null mean of T
    double Variance;  // exact null variance of T; 0 only for sizes 1 and 1

    // Sizes of at least 1 with a sum in the 32-bit range; throws
    // std::invalid_argument otherwise.
    CXCVMAsymptotic(int m, int n);

    // Approximate P(T >= t). NaN for a NaN t, 0 for +inf, 1 for -inf and for
    // every t whose T* is 0 or less. For sizes 1 and 1, where T is the
    // constant 1/4, the exact answer: 1 for t <= Mean, else 0.
    double operator()(double t) const;
    // T* of a statistic value.
    double Standardise(double t) const;

    // The limiting upper tail 1 - A(x) of the distribution of omega^2, to an
    // absolute error below 1e-10: 1 for x <= 0 (and -inf), 0 for +inf, NaN for
    // NaN; never negative, never above 1, non-increasing.
    static double UpperTail(double x);
    // A(x) from its series in the modified Bessel function K_{1/4}; accurate
    // in absolute terms for every x > 0, used for the tail where x <= Switch.
    static double BesselDistribution(double x);
    // 1 - A(x) from the integral over the eigenvalue intervals, accurate in
    // relative terms; used for the tail where x > Switch.
    static double EigenUpperTail(double x);

    // Where UpperTail changes from the Bessel series to the eigenvalue integral.
    static constexpr double Switch = 0.75;
};

#endif
