// The two-sample statistic: the walk, the ranking with its tie and NaN rules,
// and the result against an exact-rational computation of
// m n / (m+n)^2 * sum (F - G)^2 that knows nothing of the lattice scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "statistic/CXCVM.h"
#include "statistic/CXCvMTest.h"
#include "statistic/CXSampleRanker.h"

namespace {

// Pooled values in the 1-based form expected by CXCvMTest.
struct Pooled {
    std::vector<double> Storage;
    Pooled(const std::vector<double>& x, const std::vector<double>& y) : Storage(1 + x.size() + y.size(), 0.0) {
        std::copy(x.begin(), x.end(), Storage.begin() + 1);
        std::copy(y.begin(), y.end(), Storage.begin() + 1 + x.size());
    }
    const double* OneBased() const { return Storage.data(); }
};

double Statistic(const std::vector<double>& x, const std::vector<double>& y) {
    CXCvMTest test(static_cast<int>(x.size()), static_cast<int>(y.size()));
    Pooled p(x, y);
    return test(p.OneBased());
}

// The exact statistic of untied samples as a fraction S / D, with
// S = sum over the pooled order of (i n - j m)^2 and D = m n (m+n)^2, where
// i and j count the observations of each sample passed so far.
struct Exact {
    __int128 S, D;
    long double Value() const { return static_cast<long double>(S) / static_cast<long double>(D); }
};

Exact ExactStatistic(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<std::pair<double, int>> all;
    for (double v : x) all.push_back({v, 0});
    for (double v : y) all.push_back({v, 1});
    std::sort(all.begin(), all.end());
    const __int128 m = static_cast<__int128>(x.size()), n = static_cast<__int128>(y.size());
    __int128 i = 0, j = 0, s = 0;
    for (const auto& e : all) {
        (e.second == 0 ? i : j) += 1;
        const __int128 d = i * n - j * m;
        s += d * d;
    }
    return {s, m * n * (m + n) * (m + n)};
}

// Distance of a double from the exact value, in units of its last place.
long double Ulps(double r, long double exact) {
    const double ulp = std::nextafter(r, std::numeric_limits<double>::infinity()) - r;
    return std::fabs(static_cast<long double>(r) - exact) / ulp;
}

// m + n distinct random values, split into the two samples.
void UntiedSamples(std::mt19937_64& rng, int m, int n, std::vector<double>& x, std::vector<double>& y) {
    std::vector<double> v(static_cast<std::size_t>(m) + n);
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = static_cast<double>(k) * 0.5 - 17.25;
    std::shuffle(v.begin(), v.end(), rng);
    x.assign(v.begin(), v.begin() + m);
    y.assign(v.begin() + m, v.end());
}

TEST(Statistic, WalkExamples) {
    const CXCVM s23(2, 3);
    EXPECT_EQ(Statistic({1, 2}, {3, 4, 5}), 65 * s23.Unit);
    EXPECT_EQ(Statistic({1, 2}, {3, 4, 5}), std::strtod("0.4333333333333333", nullptr));
    EXPECT_EQ(Statistic({5, 4}, {3, 2, 1}), 65 * s23.Unit);
    EXPECT_EQ(Statistic({0}, {1}), 0.25);
    EXPECT_EQ(Statistic({1}, {0}), 0.25);
    EXPECT_EQ(Statistic({1, 3}, {2, 4}), 0.125);
    EXPECT_EQ(Statistic({2}, {1, 3}), 2 * CXCVM(1, 2).Unit);
    // Sizes 1 and 1 with equal values: both orders mirror each other.
    EXPECT_EQ(Statistic({4}, {4}), 0.25);
}

TEST(Statistic, RankingOfTheExamples) {
    CXCvMTest test(2, 3);
    Pooled up({1, 2}, {3, 4, 5});
    test(up.OneBased());
    EXPECT_EQ(std::vector<int>(test.Ranks + 1, test.Ranks + 6), (std::vector<int>{1, 2, 3, 4, 5}));
    Pooled down({5, 4}, {3, 2, 1});
    test(down.OneBased());
    EXPECT_EQ(std::vector<int>(test.Ranks + 1, test.Ranks + 6), (std::vector<int>{5, 4, 3, 2, 1}));
}

TEST(Statistic, WalkOfAGivenOrder) {
    const CXCvMTest test(2, 3);
    const int order[] = {0, 3, 1, 4, 2, 5};  // element 0 is the 1-based slot
    EXPECT_EQ(test(order), 10 * test.Unit);
    EXPECT_EQ(test.ComputeStatistic(order), std::strtod("0.06666666666666667", nullptr));
    // Only "at most SizeM" matters: any index above 2 is a step of the second sample.
    const int steered[] = {0, 99, -5, 7, 0, 3};
    EXPECT_EQ(test(steered), 10 * test.Unit);
}

TEST(Statistic, ObjectReusedForAnotherSample) {
    CXCvMTest test(3, 4);
    std::mt19937_64 rng(11);
    std::vector<double> x, y;
    for (int trial = 0; trial < 20; ++trial) {
        UntiedSamples(rng, 3, 4, x, y);
        Pooled p(x, y);
        EXPECT_EQ(test(p.OneBased()), Statistic(x, y));
    }
}

// Untied random samples of many sizes against the exact fraction. While the
// integer statistic stays below 2^53 the double sum of squares is exact, so
// the only roundings are those of Unit and of the final product: a few ulps.
TEST(Statistic, MatchesExactRationalOnRandomSamples) {
    std::mt19937_64 rng(2024);
    std::uniform_int_distribution<int> small(1, 12), mid(1, 400);
    std::vector<double> x, y;
    int checked = 0;
    for (int trial = 0; trial < 600; ++trial) {
        int m = trial < 300 ? small(rng) : mid(rng);
        int n = trial % 7 == 0 ? m : (trial < 300 ? small(rng) : mid(rng));
        if (trial % 11 == 0) n = 2 * m;  // sizes with a common divisor
        const CXCVM scale(m, n);
        if (static_cast<long double>(m + n) * scale.Lcm * scale.Lcm >= 0x1p53L) continue;
        UntiedSamples(rng, m, n, x, y);
        const Exact e = ExactStatistic(x, y);
        const double r = Statistic(x, y);
        EXPECT_LE(Ulps(r, e.Value()), 4.0L) << "sizes " << m << ", " << n << ": " << r;
        ++checked;
    }
    EXPECT_GT(checked, 500);
}

TEST(Statistic, InvariantUnderReorderingWithinASample) {
    std::mt19937_64 rng(5);
    std::vector<double> x, y;
    for (auto [m, n] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{7, 7}, std::pair{10, 25}, std::pair{64, 33}}) {
        UntiedSamples(rng, m, n, x, y);
        const double r = Statistic(x, y);
        for (int k = 0; k < 10; ++k) {
            std::shuffle(x.begin(), x.end(), rng);
            std::shuffle(y.begin(), y.end(), rng);
            EXPECT_EQ(Statistic(x, y), r) << "sizes " << m << ", " << n;
        }
    }
}

// Ties are ranked by pooled index, the first sample first.
TEST(Statistic, TiesFollowThePooledIndex) {
    EXPECT_EQ(Statistic({1, 2}, {1}), 2 * CXCVM(2, 1).Unit);  // 1/9
    EXPECT_EQ(Statistic({1, 2}, {1}), CXCVM(2, 1).ToDouble(2));
    EXPECT_EQ(Statistic({1}, {1, 2}), 5 * CXCVM(1, 2).Unit);  // first sample's 1 first: 2, 1, 0
    // Everything equal: the first sample is walked first, as if it were smaller.
    EXPECT_EQ(Statistic({3, 3}, {3, 3, 3}), Statistic({1, 2}, {3, 4, 5}));
}

// The ranking equals a stable sort of the pooled indices by value with every
// NaN after all numbers: the same permutation whatever the sort does.
TEST(Statistic, RankingIsAStrictTotalOrder) {
    std::mt19937_64 rng(99);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double palette[] = {-inf, -1.0, 0.0, -0.0, 2.5, 2.5, inf, nan, 7.0};
    std::uniform_int_distribution<int> pick(0, 8), size(1, 60);
    for (int trial = 0; trial < 300; ++trial) {
        const int m = size(rng), n = size(rng);
        std::vector<double> v(1 + m + n);
        for (int k = 1; k <= m + n; ++k) v[k] = palette[pick(rng)];
        std::vector<int> expected(m + n);
        std::iota(expected.begin(), expected.end(), 1);
        std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
            const bool na = std::isnan(v[a]), nb = std::isnan(v[b]);
            if (na || nb) return !na && nb;
            return v[a] < v[b];
        });
        CXCvMTest test(m, n);
        const double r = test(v.data());
        EXPECT_EQ(std::vector<int>(test.Ranks + 1, test.Ranks + 1 + m + n), expected) << "trial " << trial;
        // The result is the walk of that order, whatever the values were.
        std::vector<int> order(1, 0);
        order.insert(order.end(), expected.begin(), expected.end());
        EXPECT_EQ(r, test(static_cast<const int*>(order.data())));
    }
    std::vector<double> oneBased(1, 0.0);
    oneBased.insert(oneBased.end(), std::begin(palette), std::end(palette));
    const CXSampleRanker ranker(oneBased.data());
    EXPECT_TRUE(ranker(1, 2));  // -inf < -1
    EXPECT_TRUE(ranker(3, 4));  // 0 and -0 are equal: index order decides
    EXPECT_FALSE(ranker(4, 3));
    EXPECT_TRUE(ranker(5, 6));
    EXPECT_FALSE(ranker(6, 5));
    EXPECT_TRUE(ranker(7, 8));  // inf before NaN
    EXPECT_FALSE(ranker(8, 7));
    EXPECT_FALSE(ranker(8, 8));  // irreflexive, also for NaN
}

// A reference walk that forms every square in 128 bits.
double Walk128(const CXCVM& s, const std::vector<int>& order) {
    long long c = 0;
    double sum = 0.0;
    for (std::size_t k = 1; k < order.size(); ++k) {
        c += order[k] <= s.SizeM ? s.StepM : -s.StepN;
        sum += static_cast<double>(static_cast<__int128>(c) * c);
    }
    return sum * s.Unit;
}

// An order that passes the first `lead` observations of the first sample
// before anything else, then interleaves the rest at random.
std::vector<int> LeadingOrder(std::mt19937_64& rng, int m, int n, int lead) {
    std::vector<int> rest;
    for (int k = lead + 1; k <= m + n; ++k) rest.push_back(k);
    std::shuffle(rest.begin(), rest.end(), rng);
    std::vector<int> order(1, 0);
    for (int k = 1; k <= lead; ++k) order.push_back(k);
    order.insert(order.end(), rest.begin(), rest.end());
    return order;
}

// Lcm above 3,037,000,499: squares beyond 64 bits are formed in 128 bits,
// and within the limit the result is the same to the last bit.
TEST(Statistic, LargeLcmAgreesWith128BitWalk) {
    std::mt19937_64 rng(3);
    struct Case {
        int M, N, Lead;
    };
    const Case cases[] = {
        {200000, 200001, 0},   {200000, 200001, 60000},  // |c| far beyond the limit
        {55108, 55109, 20000},                           // Lcm 3,036,946,772: within the limit
        {1000, 999, 500},      {1, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sizes " << c.M << ", " << c.N);
        const CXCvMTest test(c.M, c.N);
        const std::vector<int> order = LeadingOrder(rng, c.M, c.N, c.Lead);
        const double r = test(order.data());
        EXPECT_EQ(r, Walk128(test, order));
        // And against the exact fraction of the same order.
        __int128 i = 0, j = 0, s = 0;
        for (std::size_t k = 1; k < order.size(); ++k) {
            (order[k] <= c.M ? i : j) += 1;
            const __int128 d = i * c.N - j * c.M;
            s += d * d;
        }
        const __int128 m = c.M, n = c.N;
        const long double exact = static_cast<long double>(s) / static_cast<long double>(m * n * (m + n) * (m + n));
        EXPECT_NEAR(static_cast<double>(r / exact), 1.0, 1e-10);
    }
    EXPECT_GT(CXCVM(200000, 200001).Lcm, CXCVM::MaxExactStep);
    EXPECT_LE(CXCVM(55108, 55109).Lcm, CXCVM::MaxExactStep);
}

}  // namespace
