/*
 * Quorvane: the two-sample Cramer-von Mises test, exact.
 *
 * Every function returns nothing and takes every argument by address, so a
 * host that can only hand over vectors by address can call it. Sizes and
 * counts are 32-bit signed integers; samples, statistic values, levels and
 * results are doubles. No function keeps state, touches files or prints, and
 * no exception ever leaves one: a failure is reported through the results.
 * Calls are independent and may run on several threads at once.
 * Pointers must be valid for the sizes and counts given; an output array may
 * be the very array of the corresponding input, but must not overlap it in
 * any other way.
 *
 * The statistic of samples of sizes m and n is
 *   T = m n / (m + n)^2 * sum over the pooled ordered sample of (F_m - G_n)^2,
 * computed exactly on the integer lattice with steps lcm(m,n)/m and lcm(m,n)/n.
 */
#ifndef QUORVANE_H
#define QUORVANE_H

#if defined(_WIN32)
#define QUORVANE_API __declspec(dllexport)
#else
#define QUORVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The statistic T of two samples.
 *   x: the first sample, *m values      m: its size
 *   y: the second sample, *n values     n: its size
 *   result: one double, written once
 * Equal values are ordered by their position in the pooled sample, the first
 * sample before the second.
 * Bad input: NaN when a size is 0 or less, when *m + *n leaves the 32-bit
 * range, when any value is NaN, or when memory runs out. Infinite values are
 * ordered like any other number.
 */
QUORVANE_API void CvMTestStat(const double* x, const int* m, const double* y, const int* n, double* result);

/*
 * Exact upper-tail probabilities P(T >= t) under the null hypothesis that all
 * C(m+n, m) interleavings of the two samples are equally likely.
 *   m, n: the sample sizes, in either order
 *   values: the statistic values t[0..*count-1], on the scale of CvMTestStat
 *   count: the number of values; 0 or less writes nothing
 *   results: results[i] = P(T >= values[i]); may be the same array as values
 * Each value is first rounded to the nearest multiple of the lattice unit
 * 1 / (lcm(m,n)^2 / (m n) * (m+n)^2) (an exact half rounds down); every value
 * that rounds alike gets the same probability. Each probability is the count
 * of paths divided by C(m+n, m), both exact while below 2^53; beyond that
 * both are rounded doubles, so a value below every statistic may give a
 * result within rounding of 1 (such as 1 - 2^-53) rather than 1. A value
 * beyond the 64-bit lattice range gives exactly 0 above (+inf included) and
 * 1 below (-inf included); a NaN value gives NaN. The tabulation is done once
 * per call, whatever the count, so pass all values for the same sizes in one
 * call.
 * Bad input: every one of the *count results is NaN when a size is 0 or less,
 * when *m + *n leaves the 32-bit range, when the sizes are beyond the exact
 * range ((m+n) * lcm(m,n)^2 >= 2^63, or C(m+n, m) beyond the double range),
 * or when memory runs out.
 */
QUORVANE_API void CvMTestPVal(const int* m, const int* n, const double* values, const int* count, double* results);

/*
 * Critical values of the exact null distribution.
 *   m, n: the sample sizes, in either order
 *   alphas: the levels alpha[0..*count-1]
 *   count: the number of levels; 0 or less writes nothing
 *   results: results[i] = the smallest attainable statistic t with
 *            P(T >= t) <= alphas[i], where P is exactly what CvMTestPVal
 *            returns for t; may be the same array as alphas. (Where lattice
 *            values exceed 2^53 and the attainable value is no double, the
 *            smallest double whose lattice value lies above it, so that the
 *            level still holds.)
 * An alpha of 1 or more gives the smallest attainable statistic; an alpha
 * below the probability of the largest attainable statistic gives +inf; a
 * NaN alpha gives NaN.
 * Bad input: as for CvMTestPVal, every one of the *count results is NaN.
 */
QUORVANE_API void CvMTestCritVal(const int* m, const int* n, const double* alphas, const int* count, double* results);

/*
 * Asymptotic upper-tail probabilities for sizes beyond the exact range: the
 * limiting distribution of the statistic as both sizes grow, applied to the
 * statistic standardised with its exact finite-sample mean and variance.
 * Arguments as for CvMTestPVal. Any sizes of at least 1 whose sum fits in 32
 * bits are answered, and no memory is allocated. Values are not rounded onto
 * the lattice. The result is 1 wherever the standardised statistic is 0 or
 * less; +inf gives 0, -inf gives 1, a NaN value gives NaN; for
 * sizes 1 and 1, whose statistic is always 1/4, the result is 1 up to 1/4 and
 * 0 above. Bad input: every one of the *count results is NaN when a size is 0
 * or less or when *m + *n leaves the 32-bit range; a count of 0 or less
 * writes nothing.
 */
QUORVANE_API void CvMTestPValAsymp(const int* m, const int* n, const double* values, const int* count, double* results);

/*
 * The exact functions with a memory budget and a status, for hosts that want
 * to know why no result came and to fall back to the asymptotic p-value.
 *   max_bytes: the most bytes the tabulation may hold; below one byte (0
 *              and negative values included), NaN, or 2^62 and above: no budget
 *   status: one int, written once with one of the QUORVANE_STATUS_ codes
 * Results as for CvMTestPVal and CvMTestCritVal; on any status but
 * QUORVANE_STATUS_OK every one of the *count results is NaN.
 */
#define QUORVANE_STATUS_OK 0
#define QUORVANE_STATUS_BAD_SIZES 1    /* a size below 1, or a sum beyond 32 bits */
#define QUORVANE_STATUS_OUT_OF_RANGE 2 /* sizes beyond the exact range */
#define QUORVANE_STATUS_BUDGET 3       /* the tabulation would exceed max_bytes */
#define QUORVANE_STATUS_NO_MEMORY 4    /* memory ran out */
QUORVANE_API void CvMTestPValBudget(const int* m, const int* n, const double* values, const int* count,
                                    const double* max_bytes, double* results, int* status);
QUORVANE_API void CvMTestCritValBudget(const int* m, const int* n, const double* alphas, const int* count,
                                       const double* max_bytes, double* results, int* status);

#ifdef __cplusplus
}
#endif

#endif
