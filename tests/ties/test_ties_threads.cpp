// The Monte Carlo permutation p-value: against the exact conditional null of
// small tied samples (brute-force enumeration), the same answer for every
// thread count, never 0, and what bad input gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "TiesOracle.h"
#include "quorvane.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXCVMTailProb_Ties.h"
#include "tailprob/CXPermutationTest.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXTabulationStopped.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Result {
    double P, SE;
};

Result Permutation(const std::vector<double>& x, const std::vector<double>& y, int resamples, int seed, int threads) {
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    double r[3] = {-1, -1, 7.5};
    CvMTestPValPermutation(x.data(), &m, y.data(), &n, &resamples, &seed, &threads, r);
    EXPECT_EQ(r[2], 7.5) << "a third result was written";
    return {r[0], r[1]};
}

std::vector<double> Pool(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> pooled(x);
    pooled.insert(pooled.end(), y.begin(), y.end());
    return pooled;
}

// Small tied samples of several shapes, values from few levels.
std::vector<std::pair<std::vector<double>, std::vector<double>>> SmallTiedCases() {
    return {
        {{1, 1, 2, 2, 2, 3, 4}, {2, 3, 3, 4, 4, 5, 5, 5}},    {{0, 0, 0, 1, 1, 1, 1, 2, 2}, {1, 1, 2, 2, 2, 2, 3}},
        {{5, 5, 5, 5}, {1, 2, 3, 5, 5, 6, 7, 8, 9, 9, 9}},    {{1, 2, 3, 4, 5, 6}, {4, 5, 6, 7, 8, 9, 9, 9, 10}},
        {{3, 3, 1, 1, 2, 2, 3, 3}, {1, 2, 3, 1, 2, 3, 2, 2}},
    };
}

TEST(TiesPermutation, WithinAFewStandardErrorsOfTheExactPValue) {
    const int resamples = 40000;
    for (const auto& [x, y] : SmallTiedCases()) {
        const int m = static_cast<int>(x.size());
        const auto dist = tiesoracle::Distribution(Pool(x, y), m);
        const double total = static_cast<double>(tiesoracle::CountAtLeast(dist, LLONG_MIN));
        const double exact =
            static_cast<double>(tiesoracle::CountAtLeast(dist, tiesoracle::IntegerStatistic(x, y))) / total;
        const Result r = Permutation(x, y, resamples, 12345, 0);
        const double sd = std::sqrt(exact * (1.0 - exact) / resamples);
        EXPECT_LE(std::fabs(r.P - exact), 4.0 * sd + 1.0 / (resamples + 1.0)) << "exact " << exact;
        EXPECT_NEAR(r.SE, sd, 0.1 * sd + 1e-4);
        EXPECT_GT(r.P, 0.0);
    }
}

// The resampled statistics follow the exact null: frequency of every
// attainable value against its probability, by a chi-square statistic.
TEST(TiesPermutation, ResampledStatisticsFollowTheExactNull) {
    const std::vector<double> x = {0, 0, 0, 1, 1, 1, 1, 2, 2}, y = {1, 1, 2, 2, 2, 2, 3};
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    const auto dist = tiesoracle::Distribution(Pool(x, y), m);
    const double total = static_cast<double>(tiesoracle::CountAtLeast(dist, LLONG_MIN));
    const CXTieBlocks blocks(x.data(), m, y.data(), n);
    const CXPermutationTest test(blocks);
    EXPECT_EQ(static_cast<long long>(test.Observed), tiesoracle::IntegerStatistic(x, y));
    const long long draws = 200000;
    std::map<long long, long long> seen;
    for (long long r = 0; r < draws; ++r) ++seen[static_cast<long long>(test.Resample(99, r))];
    double chi2 = 0.0;
    int cells = 0;
    for (const auto& [value, count] : dist) {
        const double expected = draws * static_cast<double>(count) / total;
        const auto it = seen.find(value);
        const double got = it == seen.end() ? 0.0 : static_cast<double>(it->second);
        chi2 += (got - expected) * (got - expected) / expected;
        ++cells;
        if (it != seen.end()) seen.erase(it);
    }
    EXPECT_TRUE(seen.empty()) << "a resample gave a value that no labelling attains";
    // Mean cells - 1, standard deviation sqrt(2 (cells - 1)): eight of them.
    const double df = cells - 1;
    EXPECT_LT(chi2, df + 8.0 * std::sqrt(2.0 * df)) << cells << " cells";
}

TEST(TiesPermutation, SameAnswerForEveryThreadCount) {
    std::mt19937_64 rng(11);
    std::vector<double> x(300), y(250);
    for (double& v : x) v = std::round(std::normal_distribution<double>(0.0, 1.0)(rng) * 4.0) / 4.0;
    for (double& v : y) v = std::round(std::normal_distribution<double>(0.2, 1.0)(rng) * 4.0) / 4.0;
    const int resamples = 3001;
    const Result one = Permutation(x, y, resamples, 7, 1);
    for (int threads : {2, 3, 8, 0, -1, 64, 100000}) {
        const Result r = Permutation(x, y, resamples, 7, threads);
        EXPECT_TRUE(SameBits(r.P, one.P) && SameBits(r.SE, one.SE)) << threads << " threads";
    }
    // The count is that of the single resamples, each a function of the seed
    // and its index alone.
    const CXTieBlocks blocks(x.data(), 300, y.data(), 250);
    const CXPermutationTest test(blocks);
    long long hits = 0;
    for (long long r = resamples - 1; r >= 0; --r) hits += test.Resample(7, r) >= test.Observed;
    EXPECT_EQ(one.P, (1.0 + static_cast<double>(hits)) / (1.0 + resamples));
    // Another seed, another set of streams.
    EXPECT_NE(test.Resample(8, 0), test.Resample(7, 0));
}

TEST(TiesPermutation, NeverZero) {
    // Complete separation: only the observed labelling and its mirror image,
    // 2 of C(40, 20), reach the observed statistic.
    const std::vector<double> x = {1, 1, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 6, 6, 7, 7, 7, 8, 8, 9};
    std::vector<double> y;
    for (double v : x) y.push_back(v + 100.0);
    for (int resamples : {1, 2, 50, 1000}) {
        const Result r = Permutation(x, y, resamples, 3, 4);
        EXPECT_EQ(r.P, 1.0 / (resamples + 1.0)) << resamples;
        EXPECT_GT(r.SE, 0.0);
    }
    // A sample against itself: every labelling reaches T = 0.
    const Result same = Permutation(x, x, 500, 3, 2);
    EXPECT_EQ(same.P, 1.0);
}

// Sizes whose statistics leave 64 bits (40000 and 39999: lcm 1.6e9, U up to
// 2e23): the comparison in 128 bits still finds the separated samples at the
// very top.
TEST(TiesPermutation, StatisticsBeyondSixtyFourBits) {
    std::vector<double> x(40000), y(39999);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i / 3);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = 1e6 + static_cast<double>(i / 2);
    const Result r = Permutation(x, y, 3, 9, 2);
    EXPECT_EQ(r.P, 0.25);
    // Interleaved samples are nowhere near the top.
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<double>(i / 3) + 0.5;
    const Result mixed = Permutation(x, y, 3, 9, 2);
    EXPECT_GT(mixed.P, 0.25);
}

// A monitor that records the progress reports it receives.
class RecordingMonitor : public CXTabulationMonitor {
public:
    std::vector<int> Done;
    int Total = 0;
    void Progress(int done, int total) override {
        Done.push_back(done);
        Total = total;
    }
};

// The exact tabulation with its two halves on two threads: the same counts
// as on one, and a budget or a stop in either half ends it with that reason.
TEST(TiesExactOnTwoThreads, SameCountsAsOnOneThread) {
    std::mt19937_64 rng(21);
    for (auto [m, n, k] : {std::tuple{9, 8, 4}, std::tuple{30, 26, 12}, std::tuple{25, 25, 40}}) {
        std::vector<double> x(static_cast<std::size_t>(m)), y(static_cast<std::size_t>(n));
        for (double& v : x) v = static_cast<double>(rng() % static_cast<unsigned>(k));
        for (double& v : y) v = static_cast<double>(rng() % static_cast<unsigned>(k) + rng() % 2);
        const CXTieBlocks blocks(x.data(), m, y.data(), n);
        CXTabulationMonitor one;
        const CXCVMTailProb_Ties sequential(m, n, blocks.Sizes.data(), blocks.Count, &one);
        for (int threads : {2, 0}) {
            RecordingMonitor monitor;
            monitor.Threads = threads;
            const CXCVMTailProb_Ties parallel(m, n, blocks.Sizes.data(), blocks.Count, &monitor);
            EXPECT_GT(monitor.PeakBytes, 0);
            ASSERT_FALSE(monitor.Done.empty());
            EXPECT_EQ(monitor.Done.back(), blocks.Count);
            EXPECT_EQ(monitor.Total, blocks.Count);
            EXPECT_TRUE(std::is_sorted(monitor.Done.begin(), monitor.Done.end()));
            for (int i = 0; i < parallel.FreqFunctCount; ++i) {
                const CXFreqFunct& a = sequential.FreqFuncts[i];
                const CXFreqFunct& b = parallel.FreqFuncts[i];
                ASSERT_EQ(a.Count, b.Count) << "function " << i;
                for (int q = 1; q <= a.Count; ++q) {
                    EXPECT_EQ(a[q].Value, b[q].Value);
                    EXPECT_EQ(a[q].Freq, b[q].Freq);
                }
            }
            // Every count as on one thread, from the lowest to the highest value.
            for (long long t : {0LL, 1000LL, 100000LL, 10000000LL}) EXPECT_EQ(parallel(t), sequential(t));
        }
    }
}

TEST(TiesExactOnTwoThreads, BudgetAndStopEndTheTabulationWithTheirReason) {
    std::vector<double> x(40), y(36);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i % 13);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<double>((i * 7) % 11);
    const CXTieBlocks blocks(x.data(), 40, y.data(), 36);
    // Under a budget the halves run in turn, so whether it suffices does not
    // depend on their timing: the same verdict and peak as on one thread.
    // The plan of a run under a budget: the smallest budget that suffices.
    CXTabulationMonitor budgeted(1LL << 40);
    const long long plan = CXCVMTailProb_Ties::Footprint(40, 36, blocks.Sizes.data(), blocks.Count, &budgeted).Bytes;
    for (long long budget : {2000LL, 200000LL, 2000000LL, plan - 1, plan}) {
        bool fitsOne = true, fitsTwo = true;
        CXTabulationMonitor one(budget), two(budget);
        two.Threads = 2;
        try {
            CXCVMTailProb_Ties(40, 36, blocks.Sizes.data(), blocks.Count, &one);
        } catch (const CXBudgetExceeded&) {
            fitsOne = false;
        }
        try {
            CXCVMTailProb_Ties(40, 36, blocks.Sizes.data(), blocks.Count, &two);
        } catch (const CXBudgetExceeded&) {
            fitsTwo = false;
        }
        EXPECT_EQ(fitsOne, fitsTwo) << budget;
        EXPECT_EQ(one.PeakBytes, two.PeakBytes) << budget;
        if (budget == 2000LL) {
            EXPECT_FALSE(fitsTwo);
        }
        if (budget == plan - 1) {
            EXPECT_FALSE(fitsTwo);
        }
        if (budget == plan) {
            EXPECT_TRUE(fitsTwo);
        }
    }
    CXTabulationMonitor stopped;
    stopped.Threads = 2;
    const int cancel = 1;
    stopped.CancelFlag = &cancel;
    try {
        CXCVMTailProb_Ties(40, 36, blocks.Sizes.data(), blocks.Count, &stopped);
        ADD_FAILURE() << "no stop";
    } catch (const CXTabulationStopped& e) {
        EXPECT_EQ(e.Reason, CXTabulationStopped::Cancelled);
    }
}

// The log factorials behind the hypergeometric draws, from the table and
// from the series beyond it, against lgamma.
TEST(TiesPermutation, LogFactorialsOnBothSidesOfTheTable) {
    std::vector<double> x(70000, 1.0), y(10, 2.0);
    const CXTieBlocks blocks(x.data(), 70000, y.data(), 10);
    const CXPermutationTest test(blocks);
    for (long long k : {0LL, 1LL, 2LL, 10LL, 170LL, 65535LL, 65536LL, 65537LL, 69999LL, 70010LL, 1000000LL, 123456789LL,
                        4000000000LL}) {
        const double want = std::lgamma(static_cast<double>(k) + 1.0);
        EXPECT_NEAR(test.LogFactorial(k), want, 1e-12 * (want > 1.0 ? want : 1.0)) << k;
    }
}

TEST(TiesPermutation, BadInputGivesNaN) {
    const std::vector<double> x = {1, 2, 2}, y = {2, 3};
    auto expectNaN = [](const Result& r) { EXPECT_TRUE(std::isnan(r.P) && std::isnan(r.SE)); };
    expectNaN(Permutation(x, y, 0, 1, 1));
    expectNaN(Permutation(x, y, -5, 1, 1));
    expectNaN(Permutation({1, kNaN, 2}, y, 100, 1, 1));
    expectNaN(Permutation(x, {kNaN, 2}, 100, 1, 1));
    for (auto [m, n] : {std::pair{0, 2}, std::pair{3, 0}, std::pair{-2, 2}, std::pair{INT_MAX, 1}}) {
        const int resamples = 10, seed = 1, threads = 1;
        double r[2] = {0, 0};
        CvMTestPValPermutation(x.data(), &m, y.data(), &n, &resamples, &seed, &threads, r);
        EXPECT_TRUE(std::isnan(r[0]) && std::isnan(r[1]));
    }
}

}  // namespace
