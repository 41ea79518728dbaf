// The k-sample statistic for tied data, as an exact integer over a common
// denominator.
#ifndef QUORVANE_CXCVMTESTKSAMPLE_H
#define QUORVANE_CXCVMTESTKSAMPLE_H

#include <vector>

class CXKSampleBlocks;

// Groups i = 1..k of sizes n_i, N = sum n_i. With the distinct pooled values
// in ascending order, b_v observations at value v, c_i(v) the observations
// of group i at most v and C(v) = sum_i c_i(v), the statistic is
//   T = sum_i n_i sum_v (b_v / N) (c_i(v) / n_i - C(v) / N)^2.
// It is counted as an integer U = sum_v Term(v), T = U * Unit:
//   k >= 3: L = lcm(n_1..n_k), Term(v) = b_v sum_i (L / n_i) (N c_i(v) - n_i C(v))^2
//           and Unit = 1 / (L N^3);
//   k = 2:  the two-sample lattice (L = lcm(n_1, n_2), StepM = L / n_1,
//           StepN = L / n_2), Term(v) = b_v (c_1(v) StepM - c_2(v) StepN)^2
//           and Unit = 1 / (StepM StepN N^2), in the two-sample order of
//           operations: the general integer divided by its common factor
//           gcd(n_1, n_2) N, so that T is the two-sample tie-aware
//           statistic to the last bit.
// T is the double sum of the terms (each converted on its own, in ascending
// order of value) times Unit. It depends on neither the order of the data
// nor that of the groups. Immutable after construction.
class CXCvMTestKSample {
public:
    using U128 = unsigned __int128;

    int Groups;               // k
    std::vector<int> Sizes;   // 1-based, k entries
    long long Total;          // N
    U128 Lcm;                 // lcm of the sizes
    std::vector<U128> Steps;  // 1-based: Lcm / n_i
    double Unit;              // the real value of one unit of U
    U128 Bound;               // U never exceeds it: N L^2 for k = 2, L N^4 beyond

    // sizes[1..k], k >= 2, each at least 1, N within 32 bits: else
    // std::invalid_argument. std::overflow_error when Bound is 2^128 or
    // more (some U might not fit in 128 bits).
    CXCvMTestKSample(const int* sizes, int k);

    // The term of one block of b observations whose cumulative counts by
    // group are counts[1..k] (adding up to cumulative). Exact: never
    // overflows within Bound.
    U128 Term(const long long* counts, long long cumulative, long long b) const;

    // U of the blocks (as many groups, sizes equal to Sizes): exact.
    U128 IntegerStatistic(const CXKSampleBlocks& blocks) const;
    // T of the blocks; NaN when they flag a NaN.
    double ComputeStatistic(const CXKSampleBlocks& blocks) const;
    double operator()(const CXKSampleBlocks& blocks) const { return ComputeStatistic(blocks); }
    // T of the values of the groups one after another (0-based, group 1
    // first); NaN when any value is NaN.
    double operator()(const double* pooled) const;

private:
    long long StepM, StepN;  // k = 2: the two-sample steps
};

#endif
