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
 * Null pointers. An optional scalar may be null and then means its default:
 * method QUORVANE_METHOD_AUTO, max_bytes no budget, max_seconds no time
 * limit, threads all cores, resamples 100000, seed 0, cancel no flag (and a
 * null capacity of the null distributions 0, the count alone). No other null
 * pointer crashes a call; each gives what the function gives for bad input:
 *   - a null result cell or result array where something would be written,
 *     or a null count: a function without a status writes nothing; one with
 *     a status gives BAD_ARGUMENT (method_used QUORVANE_METHOD_NONE), NaN in
 *     the result arrays that are there;
 *   - a null size: NaN results, and BAD_SIZES where there is a status;
 *   - a null sample, value, level or p-value array that would be read (a
 *     size or count of 1 or more): NaN results, and BAD_ARGUMENT where there
 *     is a status (a null `how` of CvMTestAdjust is an unknown one);
 *   - a null status, method_used, distinct or count output is not written,
 *     and the call answers as it would otherwise;
 *   - for the batches: null info or plan writes nothing; null results or
 *     costs, sizes or data give every test BAD_ARGUMENT;
 *   - a null version, word or capacity writes nothing; a null status or
 *     method of the text functions is an unknown code.
 *
 * The statistic of samples of sizes m and n is
 *   T = m n / (m + n)^2 * sum over the pooled ordered sample of (F_m - G_n)^2,
 * computed exactly on the integer lattice with steps lcm(m,n)/m and lcm(m,n)/n.
 */
#ifndef QUORVANE_H
#define QUORVANE_H

#include "quorvane_export.h"

/*
 * The cancellation flag (the `cancel` argument of the functions that take
 * one) is a plain, naturally aligned `int` that the host owns and keeps alive
 * for the whole call; the library only reads it, with a relaxed atomic load
 * (__atomic_load_n(cancel, __ATOMIC_RELAXED)). To stop a call, the host stores
 * a nonzero value into that int atomically, from any thread or from a signal
 * handler:
 *   C or C++, GCC or Clang:  __atomic_store_n(&flag, 1, __ATOMIC_RELAXED);
 *   C++20:                   std::atomic_ref<int>(flag).store(1, std::memory_order_relaxed);
 * An int is lock-free on every target the library builds for, so the store
 * is async-signal-safe. Pass the address of that int itself: not of a C11
 * atomic_int or a std::atomic<int> (neither is promised the layout of an
 * int), nor of a sig_atomic_t (which need not be an int); and do not write
 * the flag with a plain assignment while a call runs on another thread (a
 * data race). Clear it the same way (store 0) before the next call. A call
 * that finds the flag set ends soon with QUORVANE_STATUS_CANCELLED.
 */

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
 * both are rounded doubles, and every result is still in [0, 1]: a value at
 * or below the smallest attainable statistic (whose count is that of every
 * path) gives exactly 1, and a quotient rounded above 1 gives 1. A value
 * beyond the 64-bit lattice range gives exactly 0 above (+inf included) and
 * 1 below (-inf included); a NaN value gives NaN. The tabulation is done once
 * per call, whatever the count, so pass all values for the same sizes in one
 * call. Below 2^53 paths, where every count is exact, the library answers a
 * few values by whichever of the whole tabulation and a tabulation for their
 * values alone costs less; both give the same doubles.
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
 * QUORVANE_STATUS_OK every one of the *count results is NaN. The bytes are
 * planned before any tabulation, so BUDGET comes before any work starts. A
 * count of 0 or less asks for nothing: no tabulation, no result written, and
 * status OK for valid sizes whatever the budget (BAD_SIZES for bad ones,
 * OUT_OF_RANGE for sizes beyond the exact range, as with values).
 */
#define QUORVANE_STATUS_OK 0
#define QUORVANE_STATUS_BAD_SIZES 1    /* a size below 1, or a sum beyond 32 bits */
#define QUORVANE_STATUS_OUT_OF_RANGE 2 /* sizes beyond the exact range */
#define QUORVANE_STATUS_BUDGET 3       /* the tabulation would exceed max_bytes */
#define QUORVANE_STATUS_NO_MEMORY 4    /* memory ran out */
#define QUORVANE_STATUS_INTERNAL 5     /* an unexpected failure inside the library */
#define QUORVANE_STATUS_CANCELLED 6    /* the host set the cancellation flag */
#define QUORVANE_STATUS_TIME_LIMIT 7   /* the exact method would exceed max_seconds */
#define QUORVANE_STATUS_BAD_ARGUMENT 8 /* an argument outside its domain, named by the function */

/*
 * A status code in words, for messages and machine-read output.
 *   status: a QUORVANE_STATUS_ code
 *   word: receives the status word: ok, bad_sizes, out_of_range, budget,
 *         no_memory, internal, cancelled, time_limit or bad_argument (in the
 *         order of the codes 0 to 8); "unknown" for any other code
 *   word_capacity: the bytes at word; QUORVANE_STATUS_WORD_CAPACITY always
 *         suffices
 *   sentence: receives a one-line sentence saying what the status means,
 *         lower case and without a final full stop so that it can follow
 *         "error: " or a reason; "a status code this version of the library
 *         does not know" for any other code
 *   sentence_capacity: the bytes at sentence; QUORVANE_STATUS_SENTENCE_CAPACITY
 *         always suffices
 * Each text is ended by a NUL and cut short to fit its capacity. A null
 * pointer, or a capacity below 1, leaves that text unwritten; a null status
 * counts as an unknown code.
 */
#define QUORVANE_STATUS_WORD_CAPACITY 16
#define QUORVANE_STATUS_SENTENCE_CAPACITY 128
QUORVANE_API void CvMTestStatusText(const int* status, char* word, const int* word_capacity, char* sentence,
                                    const int* sentence_capacity);
QUORVANE_API void CvMTestPValBudget(const int* m, const int* n, const double* values, const int* count,
                                    const double* max_bytes, double* results, int* status);
QUORVANE_API void CvMTestCritValBudget(const int* m, const int* n, const double* alphas, const int* count,
                                       const double* max_bytes, double* results, int* status);

/*
 * ---------------------------------------------------------------------------
 * Tied data. Real measurements repeat values; the functions below treat equal
 * values as one block, so their results do not depend on the order of the
 * input. On samples without repeated values they equal CvMTestStat and
 * CvMTestPVal bit for bit.
 * ---------------------------------------------------------------------------
 */

/*
 * The statistic for tied data: with the distinct pooled values z_1 < ... < z_K,
 * b_k observations equal to z_k and running value V_k = i_k StepM - j_k StepN
 * at the end of block k, U = sum_k b_k V_k^2 and T = U * Unit: both empirical
 * distribution functions taken at the end of each block of equal values. The
 * order of the values in either sample, and the order of the two samples, do
 * not change it. Equal infinities form a block like any other value.
 * Arguments as for CvMTestStat. NaN when a size is 0 or less, when the sum
 * leaves 32 bits, when any value is NaN, or when memory runs out.
 */
QUORVANE_API void CvMTestStatTies(const double* x, const int* m, const double* y, const int* n, double* result);

/*
 * Exact upper-tail probabilities P(T >= t) of the statistic of
 * CvMTestStatTies under the permutation null of these pooled values: every
 * one of the C(m+n, m) labellings of the pooled observations as first and
 * second sample is equally likely. Values are rounded onto the lattice as by
 * CvMTestPVal; each probability is a count of labellings over C(m+n, m),
 * both exact while below 2^53. One tabulation per call, whatever the count
 * (0 or less writes nothing). Samples without repeated values give exactly
 * CvMTestPVal's results for their sizes.
 * One value (a count of 1) from C(m+n, m) = 2^53 on is answered by a
 * tabulation that keeps only the partial statistics whose outcome is still
 * open for it, planned before it starts: the count is an exact integer while
 * C(m+n, m) < 2^128 and the probability that count over C(m+n, m) rounded
 * once (the correctly rounded ratio), exactly 1 at or below the smallest
 * attainable statistic and 0 above the largest. Below 2^53 a few values are
 * answered by whichever tabulation costs less, with the same doubles.
 * Bad input: every one of the *count results is NaN for the causes of
 * CvMTestStatTies and for sizes beyond the exact range (as for CvMTestPVal).
 */
QUORVANE_API void CvMTestPValTies(const double* x, const int* m, const double* y, const int* n, const double* values,
                                  const int* count, double* results);
/*
 * The same with a memory budget and a status, as for CvMTestPValBudget:
 * BAD_SIZES for bad sizes, BAD_ARGUMENT for a NaN in a sample, OUT_OF_RANGE,
 * BUDGET or NO_MEMORY otherwise; on any status but OK every result is NaN.
 * The budget is held against the plan of the tabulation (the bytes it will
 * hold at most, which for a few values depend on them), so BUDGET comes
 * before any tabulation starts. A count of 0 or less asks for nothing, as
 * for CvMTestPValBudget (status OK for valid samples).
 */
QUORVANE_API void CvMTestPValTiesBudget(const double* x, const int* m, const double* y, const int* n,
                                        const double* values, const int* count, const double* max_bytes,
                                        double* results, int* status);

/*
 * A Monte Carlo permutation p-value of the statistic of CvMTestStatTies:
 * R random labellings, p = (1 + #{U* >= U}) / (1 + R), never 0, with U* and U
 * compared as exact integers.
 *   resamples: R, at least 1
 *   seed: any int; the same seed gives the same answer for any thread count
 *         (each resample's random stream depends on the seed and its index).
 *         Answers for a seed are reproducible within one version of the
 *         library; a version that changes how labellings are drawn changes
 *         them.
 *   threads: worker threads; 0 or less: all cores; never more than the cores
 *   results: two doubles, the p-value p and its standard error
 *            sqrt(p (1 - p) / R)
 * Bad input: both results NaN for the causes of CvMTestStatTies, for R < 1,
 * and for sizes whose statistic could exceed 128 bits ((m+n) lcm(m,n)^2 >=
 * 2^128; found from the sizes before the samples are read).
 */
QUORVANE_API void CvMTestPValPermutation(const double* x, const int* m, const double* y, const int* n,
                                         const int* resamples, const int* seed, const int* threads, double* results);

/*
 * The permutation p-value of CvMTestPValPermutation within a time limit and
 * a cancellation flag, with a status: the same p-value for the same
 * resamples, seed and samples, on any thread count.
 *   x, m, y, n, seed, threads: as for CvMTestPValPermutation (a null seed
 *         or threads: 0)
 *   resamples: R, at least 1 (null: 100000)
 *   max_seconds: wall-clock limit from the start of the call; null, 0 or
 *         less, NaN or +inf: none. When it runs out, the answer is that of
 *         the first R' resamples (indices 0..R'-1, at least the first chunk,
 *         as for CvMTestTwoSample), exactly what resamples = R' gives
 *   cancel: null, or the cancellation flag (see the top of this header);
 *         when set, the call ends soon with no answer
 *   results: three doubles: the p-value p, its standard error
 *         sqrt(p (1 - p) / R') and R', the resamples counted (R unless the
 *         time ran out); all NaN without an answer. Null: nothing written
 *   status: one int: OK; TIME_LIMIT with the answer of R' < R resamples;
 *         without an answer BAD_SIZES (a null or bad size), BAD_ARGUMENT (R
 *         below 1, a NaN in a sample, a null sample of size 1 or more),
 *         OUT_OF_RANGE (the statistic could exceed 128 bits, found from the
 *         sizes before the samples are read), CANCELLED, NO_MEMORY or
 *         INTERNAL. Null: not written
 */
QUORVANE_API void CvMTestPValPermutationLimits(const double* x, const int* m, const double* y, const int* n,
                                               const int* resamples, const int* seed, const int* threads,
                                               const double* max_seconds, const int* cancel, double* results,
                                               int* status);

/*
 * ---------------------------------------------------------------------------
 * Critical values, paired and asymptotic.
 * ---------------------------------------------------------------------------
 */

/*
 * Critical values of the asymptotic distribution of CvMTestPValAsymp (the
 * same standardisation): results[i] is the value t at which the asymptotic
 * P(T >= t) equals alphas[i], to the accuracy of the limiting distribution
 * (1e-10); precisely, the smallest double t for which CvMTestPValAsymp gives
 * at most alphas[i], so the level holds for the probability it reports.
 * Arguments and bad input as for CvMTestPValAsymp; nothing is allocated.
 * alpha >= 1 gives the lower end of the limiting support mapped back (the
 * standardised statistic 0, where the p-value is 1), alpha <= 0 gives +inf,
 * NaN gives NaN. Sizes 1 and 1 (the statistic is always 1/4): 1/4 for
 * alpha >= 1, else the next double above 1/4.
 */
QUORVANE_API void CvMTestCritValAsymp(const int* m, const int* n, const double* alphas, const int* count,
                                      double* results);

/*
 * Exact critical values and their exact probabilities from one tabulation:
 * results[i] as from CvMTestCritVal, probs[i] = P(T >= results[i]) exactly as
 * CvMTestPVal gives it (0 where results[i] is +inf). Budget and status as for
 * CvMTestCritValBudget; on any status but OK both arrays hold NaN.
 */
QUORVANE_API void CvMTestCritValProb(const int* m, const int* n, const double* alphas, const int* count,
                                     const double* max_bytes, double* results, double* probs, int* status);

/*
 * The whole exact null distribution: every attainable statistic and its
 * probability, for two sizes (the null of CvMTestPVal) or for two tied
 * samples (the conditional null of CvMTestPValTies).
 *   m, n: the sample sizes, in either order
 *   capacity: the length of values and probs; 0 or less asks for the count
 *             alone (values and probs are then not touched and may be null)
 *   max_bytes: memory budget, as for CvMTestPValBudget
 *   values: values[0..*count-1], the attainable statistics in ascending
 *           order, on the scale of CvMTestStat (the lattice value times the
 *           unit; beyond 2^53 on the lattice two neighbours may round to the
 *           same double)
 *   probs: probs[k] = P(T = values[k]): the number of paths at values[k]
 *          over C(m+n, m). While C(m+n, m) < 2^53 the path counts are exact,
 *          so each probability is the correctly rounded quotient of two whole
 *          numbers; beyond, each count is a sum of rounded path counts (of
 *          rounded products of them and of C(b, c) for tied samples), added
 *          in an order of their own, so each probability is within a few
 *          roundings of the true one, however small, and all add up to 1
 *          within rounding. The counts come from one pass over the whole
 *          lattice (for tied samples, over its points at the ends of the
 *          blocks of equal values).
 *   count: one int, written once: the number of attainable values (0 on any
 *          failure but a short capacity)
 *   status: one int, written once: QUORVANE_STATUS_OK; BAD_SIZES; for the
 *           tied form BAD_ARGUMENT when a sample holds a NaN; BAD_ARGUMENT
 *           when capacity is at least 1 but below the count (*count then says
 *           how many are needed); OUT_OF_RANGE for sizes beyond the exact
 *           range or more than INT_MAX attainable values; BUDGET or
 *           NO_MEMORY.
 * On any status but OK the first capacity entries of values and probs are
 * NaN. Usual use: call with capacity 0 to learn the count, allocate, call
 * again with that capacity (each call tabulates anew). The pass runs on the
 * calling thread and holds one row's worth of the lattice's functions at a
 * time. Its bytes are planned first, from the range of every point's partial
 * statistics (about one step per point), so a call beyond max_bytes ends with
 * BUDGET before anything is tabulated; the tied form's pass over the block
 * ends stops with BUDGET as soon as its row would exceed max_bytes. Sizes
 * whose path total leaves the double range give OUT_OF_RANGE from the sizes
 * alone, before any tabulation. For long distributions, and for pictures,
 * CvMTestNullTails gives the null at a few hundred edges in far less work.
 * P(T >= values[k]) as CvMTestPVal gives it equals probs[k] + probs[k+1] +
 * ... within rounding.
 * Nothing is thrown; nothing is kept between calls.
 */
QUORVANE_API void CvMTestNullDist(const int* m, const int* n, const int* capacity, const double* max_bytes,
                                  double* values, double* probs, int* count, int* status);
/*
 * The same for two samples, tie-aware: the conditional null of the pooled
 * values (every labelling of the m+n observations equally likely), whose
 * statistics are those of CvMTestStatTies. Samples without repeated values
 * give exactly CvMTestNullDist's results for their sizes.
 *   x, m, y, n: the samples and their sizes, as for CvMTestStatTies
 * Other arguments, results and statuses as for CvMTestNullDist.
 */
QUORVANE_API void CvMTestNullDistTies(const double* x, const int* m, const double* y, const int* n, const int* capacity,
                                      const double* max_bytes, double* values, double* probs, int* count, int* status);

/*
 * The exact null distribution at a few hundred edges, for pictures and for
 * sizes whose list of attainable values is too long for CvMTestNullDist:
 * tails[i] = P(T >= values[i]) under the conditional null of the pooled
 * values of x and y (as CvMTestPValTies; samples without repeated values
 * give the null of their sizes, as CvMTestPVal), all from one tabulation
 * that keeps only the partial statistics still open for some value, so the
 * work and bytes grow with the range of the values rather than with the
 * number of attainable statistics. P(a <= T < b) for two edges a < b is
 * P(T >= a) - P(T >= b).
 *   x, m, y, n: the samples and their sizes, as for CvMTestStatTies
 *   values: the edges values[0..*count-1] on the scale of CvMTestStat, in
 *           any order, repeats allowed; each rounded onto the lattice as by
 *           CvMTestPVal
 *   count: the number of values, 1 to 65536
 *   max_bytes: memory budget, as for CvMTestPValBudget. The tabulation is
 *           planned first, from bounds alone, so a call beyond max_bytes
 *           ends with BUDGET before anything is tabulated (milliseconds), and
 *           sizes beyond the exact range with OUT_OF_RANGE at once. The
 *           bytes grow with the largest value: edges over the bulk of the
 *           distribution fit where edges far into its tail may not.
 *   threads: worker threads of the tabulation; 0 or less (or null): all
 *           cores; never more than the cores, and only as many as fit in
 *           max_bytes beside the plan on one thread. Results do not depend
 *           on it.
 *   cancel: null, or the cancellation flag (see the top of this header)
 *   tails: *count doubles; may be the same array as values. Exactly 1 at or
 *           below the smallest attainable statistic (-inf included) and 0
 *           above the largest (+inf included), NaN for a NaN value, else the
 *           count of labellings over C(m+n, m) rounded once: the counts are
 *           exact integers while C(m+n, m) < 2^128, so each tail is bit for
 *           bit what CvMTestPValTies gives for that one value, and the tails
 *           never increase with the value.
 *   status: one int, written once: OK; BAD_SIZES for sizes as for
 *           CvMTestStat; BAD_ARGUMENT for a count outside 1..65536 or a NaN
 *           in a sample; OUT_OF_RANGE, BUDGET, NO_MEMORY, CANCELLED or
 *           INTERNAL.
 * On any status but OK all *count tails are NaN (nothing is written for a
 * count outside 1..65536). Nothing is thrown; nothing is kept between calls.
 */
QUORVANE_API void CvMTestNullTails(const double* x, const int* m, const double* y, const int* n, const double* values,
                                   const int* count, const double* max_bytes, const int* threads, const int* cancel,
                                   double* tails, int* status);

/*
 * ---------------------------------------------------------------------------
 * The best method within limits. These functions hold the library's one rule
 * for choosing a method, so that every front end answers alike:
 *   exact, when it fits in max_bytes and finishes within max_seconds;
 *   otherwise, for two samples with repeated values, the permutation test;
 *   otherwise the asymptotic p-value.
 * Common arguments:
 *   method: QUORVANE_METHOD_AUTO, or one method forced (no fallback then)
 *   max_bytes: memory budget of the exact tabulation, as for CvMTestPValBudget
 *   max_seconds: time limit of the exact tabulation, and, on its own, of the
 *            permutation test (each counted from its own start); 0 or less,
 *            NaN or +inf: none
 *   threads: worker threads of the tabulation and of the permutation test;
 *            0 or less: all cores; never more than the cores. Results do not
 *            depend on it.
 *   cancel: null, or the cancellation flag (see the top of this header for
 *           the type and the store a host must use); when the host sets it,
 *           from another thread or a signal handler, the call ends soon with
 *           status QUORVANE_STATUS_CANCELLED. Read, never written.
 *   method_used: one int, the QUORVANE_METHOD_ that answered, or
 *           QUORVANE_METHOD_NONE when none did (results NaN)
 *   status: one int. With an answer: QUORVANE_STATUS_OK when the exact method
 *           or the forced method answered, else the reason the exact method
 *           did not (BUDGET, TIME_LIMIT, OUT_OF_RANGE); TIME_LIMIT as well
 *           when a permutation test answered with fewer resamples than asked
 *           for (see CvMTestTwoSample). Without one: the reason (BAD_SIZES,
 *           BAD_ARGUMENT, CANCELLED, NO_MEMORY, INTERNAL, OUT_OF_RANGE, or the
 *           exact method's reason when it was forced).
 * ---------------------------------------------------------------------------
 */
#define QUORVANE_METHOD_AUTO 0
#define QUORVANE_METHOD_EXACT 1
#define QUORVANE_METHOD_PERMUTATION 2
#define QUORVANE_METHOD_ASYMPTOTIC 3
#define QUORVANE_METHOD_NONE (-1) /* in method_used only: no method answered */

/*
 * A method code in words: auto, exact, permutation, asymptotic, or none for
 * QUORVANE_METHOD_NONE; "unknown" for any other code (and a null method).
 * The word is ended by a NUL and cut short to fit capacity bytes;
 * QUORVANE_METHOD_WORD_CAPACITY always suffices. A null word, or a capacity
 * below 1, writes nothing.
 */
#define QUORVANE_METHOD_WORD_CAPACITY 16
QUORVANE_API void CvMTestMethodText(const int* method, char* word, const int* capacity);

/*
 * The whole test of two samples, tie-aware: the statistic of CvMTestStatTies
 * and its p-value by the method rule. Exact means the conditional null of
 * CvMTestPValTies (where no value repeats, that of CvMTestPVal); beyond the
 * limits, values that repeat get the permutation test (as
 * CvMTestPValPermutation with these resamples, seed and threads) and samples
 * without repeated values the asymptotic p-value (CvMTestPValAsymp).
 * The exact p-value is that of CvMTestPValTies for the one observed value
 * (its integer statistic itself, not rounded through T): planned first, so
 * a test beyond max_bytes has status BUDGET, and its fallback, before any
 * tabulation starts; the plan on one thread decides, and more threads are
 * used only as far as their scratch fits the budget too.
 *   resamples, seed: of the permutation test (resamples below 1: 100000)
 *   results: three doubles: the statistic, the p-value, and the p-value's
 *            standard error (0 for exact and asymptotic); all NaN when no
 *            method answered
 *   distinct: one int, the number of distinct pooled values (0 when the
 *            samples were not read)
 * Permutation test out of time: resamples are counted in chunks of
 * consecutive indices, handed to the threads in ascending order; when
 * max_seconds runs out, the p-value and its standard error are those of the
 * first R' resamples (indices 0..R'-1, the longest run of finished chunks
 * from the start), so they are exactly what resamples = R' would give, on any
 * thread count; the standard error sqrt(p (1 - p) / R') tells their number.
 * The status is then TIME_LIMIT. The first chunk (at most 4096 resamples,
 * about 2^18 steps of the walk over the pooled observations) is counted
 * whatever the time, so a time limit always leaves an answer.
 * Bad input: sizes as for CvMTestStat give BAD_SIZES, a NaN in a sample or an
 * unknown method BAD_ARGUMENT; the forced permutation method with sizes
 * whose statistic could exceed 128 bits gives OUT_OF_RANGE before the samples
 * are read. The cancellation flag stops an exact tabulation and a
 * permutation test alike (no answer, CANCELLED).
 */
QUORVANE_API void CvMTestTwoSample(const double* x, const int* m, const double* y, const int* n, const int* method,
                                   const double* max_bytes, const double* max_seconds, const int* threads,
                                   const int* resamples, const int* seed, const int* cancel, double* results,
                                   int* distinct, int* method_used, int* status);

/*
 * The k-sample test of k >= 2 groups, tie-aware, by the method rule: do the
 * groups come from one distribution? With group sizes n_1..n_k, N = sum n_i,
 * the pooled distinct values v, b_v observations equal to v, and F_i, H the
 * empirical distribution functions of group i and of the pooled sample, the
 * statistic is
 *   T = sum_i n_i sum_v (b_v / N) (F_i(v) - H(v))^2,
 * computed exactly as an integer over the common denominator lcm(n_i) N^3
 * (for k = 2 it is the statistic of CvMTestStatTies, to the last bit). It
 * does not depend on the order of the values within a group nor on the
 * order of the groups. Large values speak against one distribution.
 *   data: the groups one after another, group 1 first: sizes[0] + ... +
 *         sizes[k-1] values
 *   sizes: k ints, the group sizes
 *   k: one int, the number of groups
 *   method, max_bytes, max_seconds, threads, cancel, method_used: as above;
 *         resamples, seed: of the permutation test (resamples below 1 or a
 *         null pointer: 100000; a null seed: 0)
 *   results: three doubles: the statistic, the p-value, and the p-value's
 *            standard error (0 for exact and asymptotic); all NaN when no
 *            method answered
 *   distinct: one int, the number of distinct pooled values (0 when the
 *            values were not read)
 *   status: one int, as above
 * Exact: the conditional null of the pooled values, every labelling of the
 * N observations into groups of these sizes equally likely, P(T >= the
 * observed T) counted from the observed integer statistic itself. It is
 * planned first from bounds on the states of cumulative group counts: a
 * test beyond max_bytes has status BUDGET, and its fallback, before any
 * tabulation starts; the plan on one thread decides, and more threads are
 * used only as far as their lists fit the budget too. Counts are exact
 * integers while the labellings number below 2^128 (the p-value their ratio
 * rounded once; for k = 2 then the p-value of CvMTestTwoSample's exact
 * method), doubles beyond. Sizes whose bound on the integer statistic
 * (lcm(n_i) N^4 for k >= 3, N lcm(n_1, n_2)^2 for k = 2) reaches 2^63 are
 * OUT_OF_RANGE for the exact method (and fall back under AUTO). Without a
 * budget (max_bytes 0) the exact method is tried whatever its plan: pass a
 * budget for groups of more than a few dozen observations.
 * Fallbacks: values that repeat get the permutation test (random group
 * labels; p = (1 + hits) / (1 + resamples), each resample a function of the
 * seed and its index alone, so the answer does not depend on threads; out
 * of time, the answer of the finished prefix of chunks of resamples, at
 * least the first, with status TIME_LIMIT, as for CvMTestTwoSample); groups
 * without repeated values get the asymptotic p-value: for k = 2 that of
 * CvMTestPValAsymp, for k >= 3 the upper tail of the limit law
 * sum_j chi2_{k-1,j} / (j^2 pi^2) at T (independent chi-square terms of k-1
 * degrees of freedom), by numerical inversion of its characteristic
 * function to an absolute error below 1e-10.
 * Bad input: a null data, sizes or k gives BAD_ARGUMENT; k below 2, a size
 * below 1 or N beyond the 32-bit range BAD_SIZES; sizes whose integer
 * statistic could exceed 128 bits (lcm(n_i) N^4 for k >= 3) OUT_OF_RANGE
 * before the values are read; a NaN value or an unknown method
 * BAD_ARGUMENT. Infinite values are ordered like any other number. Null
 * results, distinct, method_used or status are not written (the others
 * are). Threads: the exact tabulation splits the states of each block end
 * over them, the permutation test its chunks; results never depend on
 * their number. Nothing is thrown; nothing is kept between calls.
 */
QUORVANE_API void CvMTestKSample(const double* data, const int* sizes, const int* k, const int* method,
                                 const double* max_bytes, const double* max_seconds, const int* threads,
                                 const int* resamples, const int* seed, const int* cancel, double* results,
                                 int* distinct, int* method_used, int* status);

/*
 * P(T >= values[i]) for sizes alone (the tie-free null), by the best method:
 * exact, else asymptotic. The permutation method needs samples and gives
 * status BAD_ARGUMENT here. One value (a count of 1) is answered and
 * budgeted as by CvMTestPValTiesBudget for one value; more values as by
 * CvMTestPVal, within the budget and on the threads given.
 */
QUORVANE_API void CvMTestPValAuto(const int* m, const int* n, const double* values, const int* count, const int* method,
                                  const double* max_bytes, const double* max_seconds, const int* threads,
                                  const int* cancel, double* results, int* method_used, int* status);

/*
 * Critical values by the best method, with the probability that each carries:
 * exact (results and probs as CvMTestCritValProb), else asymptotic (results
 * as CvMTestCritValAsymp, probs[i] its asymptotic P(T >= results[i]), which
 * is at most alphas[i] and within 1e-10 of it for levels in (0, 1)).
 * The permutation method gives status BAD_ARGUMENT here.
 */
QUORVANE_API void CvMTestCritValAuto(const int* m, const int* n, const double* alphas, const int* count,
                                     const int* method, const double* max_bytes, const double* max_seconds,
                                     const int* threads, const int* cancel, double* results, double* probs,
                                     int* method_used, int* status);

/*
 * Many two-sample tests at once, each as by CvMTestTwoSample with the same
 * method, limits, resamples and seed: every result is that of the single
 * call, whatever the thread count.
 *   data: the samples one after another: x_1, y_1, x_2, y_2, ...; test i
 *         takes max(m_i, 0) + max(n_i, 0) values
 *   sizes: 2 * tests ints: m_1, n_1, m_2, n_2, ...
 *   tests: the number of tests; 0 or less writes nothing
 *   results: 3 * tests doubles, per test as for CvMTestTwoSample
 *   info: 3 * tests ints, per test: distinct values, method used, status
 * The statistics of all tests are formed on `threads` threads (never more
 * than the cores, whatever `threads` says: no more threads than that work
 * for the call at any moment, the caller's included; the runners that wait
 * for a job meanwhile are parked, so fewer than twice as many exist). Tests
 * whose pooled
 * values do not repeat and whose sizes agree (in either order) share one
 * exact tabulation of all their statistics when that is estimated to cost
 * less than one each and fits the budget. Under a budget, each exact
 * tabulation is planned first (milliseconds: no tabulation), and one whose
 * plan does not fit goes straight to its fallback. Then the tests run side
 * by side, the costliest first, each on a share of the threads in proportion
 * to its estimated work, as many as its plan lets fit: a tabulation starts
 * when its planned bytes fit beside those of the running ones, and no test
 * is tabulated twice. max_bytes is one budget for the whole call: besides
 * the tabulations it counts the batch's own records and blocks (about 150
 * bytes a test and 8 a distinct value, all counted for the whole call), so
 * the call holds at most max_bytes of both at any time. Hence a test whose
 * tabulation needs within that bookkeeping of max_bytes falls back (BUDGET)
 * in a batch though it is exact alone; a budget that the bookkeeping alone
 * fills gives every test BUDGET (with its fallback, or failed when the
 * exact method is forced). max_seconds bounds each tabulation as it runs
 * here, on its share of the threads. Choosing the next test costs
 * O(log n) for n waiting tests, so the time of a batch grows with its work,
 * and the library leaves the host's memory allocator alone.
 * A test's bad input fails that test alone. A cancelled call keeps the
 * results of the tests finished before and marks every other test
 * CANCELLED: the flag is looked at before each test is read, planned or
 * started and while tabulations run, and the tests still waiting are then
 * marked at once, so a call of any size returns soon after the flag is set
 * (a tabulation running then stops at its next look, within milliseconds). Memory running out for the batch's own
 * bookkeeping fails every test not yet finished with NO_MEMORY.
 */
QUORVANE_API void CvMTestBatch(const double* data, const int* sizes, const int* tests, const int* method,
                               const double* max_bytes, const double* max_seconds, const int* threads,
                               const int* resamples, const int* seed, const int* cancel, double* results, int* info);

/*
 * CvMTestBatch with a progress callback: the same tests, results and info,
 * and CvMTestBatch is this call with a null callback.
 *   progress: null, or a function called once for each test as it is
 *             finished, with
 *               done:    the tests finished so far, 1 on the first call,
 *                        one more on each call after it
 *               total:   *tests
 *               test:    the 0-based index of the test just finished
 *               context: the context argument, passed on unchanged
 *   context: anything; the library only hands it back
 * A test is finished when its three results and its three info values are
 * final; they are written before the call that counts it, so a host may show
 * that row at once. A test that fails on its input (sizes, a NaN, the method)
 * is finished as soon as the batch has read it. Calls come from the calling
 * thread or from one of the batch's worker threads, one at a time (the next
 * call starts after the previous one returned), and all before
 * CvMTestBatchProgress returns; the callback runs while the thread that
 * finished the test waits, so it should return quickly. It may read any
 * finished row, set the cancel flag (the batch then ends soon: tests already
 * finished keep their results, every other test is marked CANCELLED and is
 * not counted, so the last done may be below total), and call other Quorvane
 * functions; it must not write the results or info of the batch. Finished
 * tests are counted in no set order: the costliest tests run first, several
 * at a time. A count of tests says little about the time left when tests
 * differ in cost (a fallback that is answered at once counts as much as a
 * long tabulation): CvMTestBatchProgressWork reports the planned work too.
 */
typedef void (*QuorvaneProgress)(int done, int total, int test, void* context);
QUORVANE_API void CvMTestBatchProgress(const double* data, const int* sizes, const int* tests, const int* method,
                                       const double* max_bytes, const double* max_seconds, const int* threads,
                                       const int* resamples, const int* seed, const int* cancel,
                                       QuorvaneProgress progress, void* context, double* results, int* info);

/*
 * CvMTestBatchProgress with progress in planned work as well as in tests:
 * the same tests, results and info. The callback is called once for each
 * finished test as by CvMTestBatchProgress (test its index, done counting
 * it), and also while a long tabulation runs (test -1, done unchanged), with
 *   work_done:  the share of the batch's planned work done so far: the
 *               estimated work of every finished test, plus, for each
 *               tabulation that runs, its estimated work times the share of
 *               its rows (lattice diagonals or blocks of tied values)
 *               finished
 *   work_total: the estimated work of every test, in the same units
 * A test weighs its estimated work (as CvMTestBatchPlan's costs[1] gives
 * it: a tabulation's nodes, the permutation test's resamples times its
 * values, the asymptotic p-value its values alone), so an instant fallback
 * counts for little and one long tabulation for much. work_done never
 * decreases while work_total stays as planned, and stays at most
 * work_total. Tests finished while the batch is prepared and planned (bad
 * input, planned fallbacks) are reported once the plan is complete, so
 * work_total does not grow under them. work_total then shrinks when a
 * tabulation is refused by its own plan (its tests weigh what answers them
 * instead) and grows when a tabulation falls back to the permutation test as
 * it runs (a time limit, or a shared tabulation beyond the budget): the
 * fraction can then step back. work_done / work_total is the fraction done, and
 * elapsed * (work_total - work_done) / work_done an estimate of the time
 * left. Calls for a running tabulation come at most about a thousand times
 * per call, from the tabulation's threads, one call at a time as above; a
 * tabulation of less than a thousandth of the whole reports only its tests.
 * The callback may set the cancel flag, as for CvMTestBatchProgress.
 */
typedef void (*QuorvaneWorkProgress)(int done, int total, int test, double work_done, double work_total, void* context);
QUORVANE_API void CvMTestBatchProgressWork(const double* data, const int* sizes, const int* tests, const int* method,
                                           const double* max_bytes, const double* max_seconds, const int* threads,
                                           const int* resamples, const int* seed, const int* cancel,
                                           QuorvaneWorkProgress progress, void* context, double* results, int* info);

/*
 * CvMTestTwoSample with its progress: the same arguments, results and
 * answer, and the callback (may be null) called as by
 * CvMTestBatchProgressWork for a batch of this one test: while its exact
 * tabulation runs (test -1, done 0, work_done of work_total the share of
 * its rows finished), and once when it has finished (done 1). The callback
 * may set the cancel flag. Nothing is thrown.
 */
QUORVANE_API void CvMTestTwoSampleProgress(const double* x, const int* m, const double* y, const int* n,
                                           const int* method, const double* max_bytes, const double* max_seconds,
                                           const int* threads, const int* resamples, const int* seed, const int* cancel,
                                           QuorvaneWorkProgress progress, void* context, double* results, int* distinct,
                                           int* method_used, int* status);

/*
 * The plan of a batch, without running it: for the tests of CvMTestBatch
 * (the same data, sizes, tests, method, max_bytes, threads and resamples),
 * what each would cost and which would share a tabulation. It reads the
 * samples and forms their blocks of equal values (on up to `threads`
 * threads), plans each exact tabulation within max_bytes, and tabulates
 * nothing; it takes about as long as forming the statistics.
 *   costs: 2 * tests doubles, per test:
 *            [0] bytes: the most bytes its exact tabulation is planned to
 *                hold at once on one thread (counted as max_bytes counts
 *                them; each further thread adds some scratch), 0 when it
 *                runs none (a fallback, a forced other method, a failure)
 *            [1] work: its estimated work, in units of about one node
 *                operation: the nodes (or window slots) its tabulation may
 *                store, else the resamples times the values of the
 *                permutation test, else the values alone (the
 *                statistic). An estimate from the
 *                bounds of the partial statistics, for ordering and packing
 *                tests; only ratios between tests mean anything.
 *          A group's figures stand on its first test and are 0 on the
 *          others, so a sum over any set of whole groups is that set's cost.
 *   plan:  4 * tests ints, per test:
 *            [0] distinct values, as info[0] of CvMTestBatch
 *            [1] the method planned: QUORVANE_METHOD_EXACT when the exact
 *                tabulation fits in max_bytes (or is forced), else the
 *                fallback the method rule takes, QUORVANE_METHOD_NONE for a
 *                test that fails
 *            [2] the status planned, as info[2] of CvMTestBatch: OK, the
 *                reason for a fallback (BUDGET, OUT_OF_RANGE), or why the
 *                test fails (BAD_SIZES, BAD_ARGUMENT, and for a forced exact
 *                method BUDGET or OUT_OF_RANGE)
 *            [3] group: the 0-based index of the first test that shares its
 *                tabulation (its own index when it shares none). Tests
 *                without repeated values and with equal sizes (in either
 *                order) that run exactly form one group when sharing is
 *                cheaper and fits, as in the batch; keep a group in one
 *                batch to keep that saving.
 * A batch run with the same arguments gives each test the planned method
 * and status, except where time runs out (TIME_LIMIT, which cannot be
 * planned), the host cancels, or memory runs out. A test in a smaller batch
 * (a part of these tests) is planned alike, but for the few bytes of
 * bookkeeping the batch counts (see CvMTestBatch). A test's bad input is
 * planned as that test's failure; memory running out for the plan itself
 * writes 0 costs and NO_MEMORY status (method NONE, group its own index)
 * for every test. A count of 0 or less writes nothing.
 */
QUORVANE_API void CvMTestBatchPlan(const double* data, const int* sizes, const int* tests, const int* method,
                                   const double* max_bytes, const int* threads, const int* resamples, double* costs,
                                   int* plan);

/*
 * p-values adjusted for multiple testing.
 *   pvalues: *count p-values      count: 0 or less writes nothing
 *   how: QUORVANE_ADJUST_HOLM (family-wise error, Holm's step-down) or
 *        QUORVANE_ADJUST_BH (false discovery rate, Benjamini-Hochberg step-up)
 *   results: the adjusted values, each in [0, 1]; may be the same array
 * With the k valid p-values in ascending order p(1) <= ... <= p(k), Holm gives
 * p(i) the largest of min(1, (k - j + 1) p(j)) over j <= i, and BH the
 * smallest of min(1, p(j) k / j) over j >= i. Equal p-values get equal
 * results. NaN p-values and any outside [0, 1] give NaN and do not count
 * among the k tests. An unknown `how`, or memory running out, writes NaN
 * everywhere.
 */
#define QUORVANE_ADJUST_HOLM 1
#define QUORVANE_ADJUST_BH 2
QUORVANE_API void CvMTestAdjust(const double* pvalues, const int* count, const int* how, double* results);

/*
 * The library's version, for hosts that load it by address: three ints,
 * major, minor and patch (the QUORVANE_VERSION_ macros of the installed
 * quorvane_version.h give the same at compile time).
 */
QUORVANE_API void CvMTestVersion(int* version);

#ifdef __cplusplus
}
#endif

#endif
