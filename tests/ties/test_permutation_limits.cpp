// The permutation test within its limits: resampled statistics against the
// exact null of block compositions (blocks drawn one observation at a time,
// blocks drawn by inversion, and both in one walk), the same answer for every
// thread count with many distinct values, a time limit that answers with a
// prefix of the resamples (checked against the single resamples), a
// cancellation flag, and the 128-bit bound read from the sizes.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "quorvane.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXPermutationTest.h"
#include "tailprob/CXTabulationStopped.h"

namespace {

using U128 = unsigned __int128;

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Samples whose pooled values form blocks of the given sizes (value k for
// block k), the first `firsts[k]` observations of each in the first sample.
struct TiedSamples {
    std::vector<double> X, Y;
};
TiedSamples FromBlocks(const std::vector<int>& sizes, const std::vector<int>& firsts) {
    TiedSamples s;
    for (std::size_t k = 0; k < sizes.size(); ++k)
        for (int q = 0; q < sizes[k]; ++q) (q < firsts[k] ? s.X : s.Y).push_back(static_cast<double>(k));
    return s;
}

// The null of U over block compositions: the first sample takes c_k of
// block k's b_k observations with weight prod C(b_k, c_k), out of C(N, m)
// (U exact, the weights in long double: totals pass 2^128 here);
// U = sum_k b_k (i_k * stepM - j_k * stepN)^2 with the running counts i_k,
// j_k. Knows nothing of draws or streams.
std::map<U128, long double> CompositionNull(const std::vector<int>& sizes, int m) {
    int n = -m;
    for (int b : sizes) n += b;
    const long long g = std::gcd(m, n), stepM = n / g, stepN = m / g;
    auto binom = [](int b, int c) {
        long double r = 1.0L;
        for (int q = 1; q <= c; ++q) r = r * static_cast<long double>(b - c + q) / static_cast<long double>(q);
        return r;
    };
    // State: first-sample observations so far -> U so far -> weight.
    std::vector<std::map<U128, long double>> state(static_cast<std::size_t>(m) + 1);
    state[0][0] = 1.0L;
    int seen = 0;
    for (int b : sizes) {
        std::vector<std::map<U128, long double>> next(static_cast<std::size_t>(m) + 1);
        for (int i = 0; i <= m; ++i)
            for (const auto& [u, w] : state[static_cast<std::size_t>(i)])
                for (int c = 0; c <= b && i + c <= m; ++c) {
                    const long long ii = i + c, jj = seen + b - ii;
                    if (jj > n) continue;
                    const long long v = ii * stepM - jj * stepN;
                    const U128 add = static_cast<U128>(v < 0 ? -v : v) * static_cast<U128>(v < 0 ? -v : v) *
                                     static_cast<U128>(b);
                    next[static_cast<std::size_t>(ii)][u + add] += w * binom(b, c);
                }
        state.swap(next);
        seen += b;
    }
    return state[static_cast<std::size_t>(m)];
}

// Chi-square of `draws` resamples against the null, cells merged in
// ascending order of U until each expects at least 20; the statistic and
// its degrees of freedom. Values no composition gives are counted apart.
struct ChiSquare {
    double Statistic = 0.0;
    int Df = 0;
    long long Unattainable = 0;
};
ChiSquare Compare(const CXPermutationTest& test, const std::map<U128, long double>& null, long long draws,
                  std::uint64_t seed) {
    long double total = 0.0L;
    for (const auto& e : null) total += e.second;
    std::map<U128, long long> seen;
    for (long long r = 0; r < draws; ++r) ++seen[test.Resample(seed, r)];
    ChiSquare out;
    double expected = 0.0, got = 0.0;
    int cells = 0;
    for (const auto& [u, w] : null) {
        expected += static_cast<double>(w / total * draws);
        const auto it = seen.find(u);
        if (it != seen.end()) {
            got += static_cast<double>(it->second);
            seen.erase(it);
        }
        if (expected >= 20.0) {
            out.Statistic += (got - expected) * (got - expected) / expected;
            ++cells;
            expected = got = 0.0;
        }
    }
    if (expected > 0.0) {
        out.Statistic += (got - expected) * (got - expected) / expected;
        ++cells;
    }
    out.Df = cells - 1;
    for (const auto& e : seen) out.Unattainable += e.second;
    return out;
}

TEST(PermutationDraws, ResampledStatisticsFollowTheCompositionNull) {
    std::mt19937_64 rng(5);
    std::vector<int> many;  // small blocks only: every observation drawn on its own
    while (many.size() < 18) many.push_back(1 + static_cast<int>(rng() % 4));
    const struct {
        const char* Name;
        std::vector<int> Sizes;
    } cases[] = {
        {"small blocks", many},
        {"large blocks", {40, 31, 25, 60}},
        {"small and large in one walk", {3, 40, 1, 30, 5, 2, 26, 1, 1}},
        {"a large block first and last", {90, 2, 2, 3, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Any observed labelling will do: the null does not depend on it.
        int total = 0, m = 0;
        std::vector<int> firsts;
        for (std::size_t k = 0; k < c.Sizes.size(); ++k) {
            firsts.push_back((c.Sizes[k] + static_cast<int>(k % 2)) / 2);
            total += c.Sizes[k];
            m += firsts.back();
        }
        ASSERT_GT(m, 0);
        ASSERT_LT(m, total);
        const TiedSamples s = FromBlocks(c.Sizes, firsts);
        const CXTieBlocks blocks(s.X.data(), static_cast<int>(s.X.size()), s.Y.data(), static_cast<int>(s.Y.size()));
        const CXPermutationTest test(blocks);
        const auto null = CompositionNull(c.Sizes, m);
        const ChiSquare chi = Compare(test, null, 200000, 31);
        EXPECT_EQ(chi.Unattainable, 0) << "resamples with a value no composition gives";
        ASSERT_GE(chi.Df, 3);
        // Mean df, standard deviation sqrt(2 df): eight of them.
        EXPECT_LT(chi.Statistic, chi.Df + 8.0 * std::sqrt(2.0 * chi.Df)) << chi.Df << " degrees of freedom";
    }
}

std::vector<double> Rounded(std::mt19937_64& rng, int count, double mean, double scale) {
    std::normal_distribution<double> d(mean, 1.0);
    std::vector<double> v(static_cast<std::size_t>(count));
    for (double& x : v) x = std::round(d(rng) * scale) / scale;
    return v;
}

TEST(PermutationDraws, SameAnswerForEveryThreadCountWithManyDistinctValues) {
    std::mt19937_64 rng(17);
    for (const double scale : {100.0, 3.0}) {
        const auto x = Rounded(rng, 700, 0.0, scale), y = Rounded(rng, 650, 0.1, scale);
        const CXTieBlocks blocks(x.data(), 700, y.data(), 650);
        SCOPED_TRACE(testing::Message() << blocks.Count << " distinct values");
        const CXPermutationTest test(blocks);
        const long long resamples = 9000;
        long long hits = 0;
        for (long long r = 0; r < resamples; ++r) hits += test.Resample(4, r) >= test.Observed;
        for (const int threads : {1, 2, 3, 8, 0}) {
            const CXPermutationTest::CXResult res = test(resamples, 4, threads);
            EXPECT_EQ(res.Exceed, hits) << threads << " threads";
            EXPECT_EQ(res.Resamples, resamples);
            EXPECT_TRUE(res.Complete);
        }
    }
}

// A time limit no run can meet (2^31 - 1 resamples in a nanosecond): the
// answer is that of the first R' resamples, R' a whole number of chunks,
// whatever the thread count.
TEST(PermutationLimits, TimeLimitAnswersWithAPrefixOfTheResamples) {
    std::mt19937_64 rng(23);
    const auto x = Rounded(rng, 400, 0.0, 50.0), y = Rounded(rng, 380, 0.2, 50.0);
    const CXTieBlocks blocks(x.data(), 400, y.data(), 380);
    CXPermutationTest test(blocks);
    test.MaxSeconds = 1e-9;
    const long long resamples = INT_MAX;
    const long long chunk = test.ChunkResamples(resamples);
    ASSERT_GE(chunk, 1);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const CXPermutationTest::CXResult res = test(resamples, 12, threads);
        EXPECT_FALSE(res.Complete);
        ASSERT_GE(res.Resamples, chunk);
        EXPECT_LT(res.Resamples, resamples);
        EXPECT_EQ(res.Resamples % chunk, 0);
        long long hits = 0;
        for (long long r = 0; r < res.Resamples; ++r) hits += test.Resample(12, r) >= test.Observed;
        EXPECT_EQ(res.Exceed, hits);
        EXPECT_EQ(res.PValue, (1.0 + static_cast<double>(hits)) / (1.0 + static_cast<double>(res.Resamples)));
        EXPECT_GE(res.PValue, 0.0);
        EXPECT_LE(res.PValue, 1.0);
    }
    // A flag set beforehand: no answer at all.
    const int flag = 1;
    test.CancelFlag = &flag;
    test.MaxSeconds = 0.0;
    try {
        test(resamples, 12, 2);
        ADD_FAILURE() << "no stop";
    } catch (const CXTabulationStopped& e) {
        EXPECT_EQ(e.Reason, CXTabulationStopped::Cancelled);
    }
}

// The same through the method rule: status TIME_LIMIT, the permutation
// answer, and exactly what CvMTestPValPermutation gives for R' resamples,
// R' read back from the standard error.
TEST(PermutationLimits, TwoSampleOutOfTimeGivesThePrefixAnswer) {
    std::mt19937_64 rng(29);
    const auto x = Rounded(rng, 300, 0.0, 20.0), y = Rounded(rng, 320, 0.0, 20.0);
    const int m = 300, n = 320, method = QUORVANE_METHOD_PERMUTATION, resamples = INT_MAX, seed = 3;
    const double budget = 0.0, seconds = 1e-9;
    for (const int threads : {1, 3}) {
        double res[3];
        int distinct = 0, used = -1, status = -1;
        CvMTestTwoSample(x.data(), &m, y.data(), &n, &method, &budget, &seconds, &threads, &resamples, &seed, nullptr,
                         res, &distinct, &used, &status);
        EXPECT_EQ(status, QUORVANE_STATUS_TIME_LIMIT);
        ASSERT_EQ(used, QUORVANE_METHOD_PERMUTATION);
        const double p = res[1], se = res[2];
        ASSERT_GT(p, 0.0);
        ASSERT_LE(p, 1.0);
        ASSERT_GT(se, 0.0);
        const long long counted = std::llround(p * (1.0 - p) / (se * se));
        ASSERT_GE(counted, 1);
        ASSERT_LT(counted, resamples);
        const int r = static_cast<int>(counted);
        double direct[2];
        CvMTestPValPermutation(x.data(), &m, y.data(), &n, &r, &seed, &threads, direct);
        EXPECT_TRUE(SameBits(direct[0], p)) << counted << " resamples";
        EXPECT_TRUE(SameBits(direct[1], se)) << counted << " resamples";
    }
}

// (m + n) lcm(m, n)^2 < 2^128, computed on 32-bit limbs.
bool FitsIn128(long long m, long long n) {
    const long long l = m / std::gcd(m, n) * n;
    std::vector<unsigned long long> limbs = {1};  // base 2^32
    auto times = [&](unsigned long long f) {
        unsigned long long carry = 0;
        for (auto& d : limbs) {
            const unsigned long long lo = (f & 0xffffffffULL) * d + carry;
            d = lo & 0xffffffffULL;
            carry = lo >> 32;
        }
        while (carry) {
            limbs.push_back(carry & 0xffffffffULL);
            carry >>= 32;
        }
    };
    auto timesWide = [&](unsigned long long f) {  // f below 2^64 as two 32-bit factors' sum
        // f = hi * 2^32 + lo: multiply by lo and by hi shifted.
        std::vector<unsigned long long> saved = limbs;
        times(f & 0xffffffffULL);
        std::vector<unsigned long long> low = limbs;
        limbs = saved;
        times(f >> 32);
        limbs.insert(limbs.begin(), 0);
        unsigned long long carry = 0;
        for (std::size_t i = 0; i < std::max(limbs.size(), low.size()) || carry; ++i) {
            if (i >= limbs.size()) limbs.push_back(0);
            const unsigned long long s = limbs[i] + (i < low.size() ? low[i] : 0) + carry;
            limbs[i] = s & 0xffffffffULL;
            carry = s >> 32;
        }
    };
    timesWide(static_cast<unsigned long long>(l));
    timesWide(static_cast<unsigned long long>(l));
    timesWide(static_cast<unsigned long long>(m + n));
    while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
    return limbs.size() <= 4;
}

TEST(PermutationLimits, TheBoundOfTheStatisticFromTheSizes) {
    const struct {
        int M, N;
    } sizes[] = {{1, 1},          {40000, 39999},      {3, 7},
                 {49000000, 49000001}, {50000000, 50000001}, {46340, 46341},
                 {1000000000, 999999999}, {1 << 30, 1 << 30}, {123456789, 987654321},
                 {30000001, 30000000}, {65536, 65537},    {2147483646, 1}};
    int fit = 0, beyond = 0;
    for (const auto& s : sizes) {
        const bool want = FitsIn128(s.M, s.N);
        EXPECT_EQ(CXPermutationTest::SizesFit(s.M, s.N), want) << s.M << ", " << s.N;
        (want ? fit : beyond) += 1;
    }
    EXPECT_GT(fit, 0);
    EXPECT_GT(beyond, 0);
    EXPECT_FALSE(CXPermutationTest::SizesFit(0, 5));
    EXPECT_FALSE(CXPermutationTest::SizesFit(5, -1));
}

}  // namespace
