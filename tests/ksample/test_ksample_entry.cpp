// CvMTestKSample: the method rule and its statuses, the exact p-value
// against brute force, two groups against CvMTestTwoSample, the order of the
// data and groups, the permutation test's seed and threads, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "ksample/KSampleOracle.h"
#include "quorvane.h"
#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXKSampleAsymptotic.h"

namespace {

using Groups = std::vector<std::vector<double>>;
// Compares the bytes, so it is stricter than ==: 0.0 and -0.0 differ, and a NaN equals another NaN
// with the same bits. The bit-for-bit promises of the tests below rest on this.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The start values are ones no answer should have, such as a p-value of -1, so an output that the
// call leaves unwritten shows up in the expectations.
struct Outcome {
    double Results[3] = {-1, -1, -1};
    int Distinct = -1, Method = -9, Status = -9;
};

// The defaults of a run that nothing should stop: 0 in MaxBytes or MaxSeconds sets no limit, and a
// null Cancel means there is no flag to poll. One thread and a fixed seed keep the runs
// repeatable; tests change just the fields they are about.
struct Options {
    int Method = QUORVANE_METHOD_AUTO;
    double MaxBytes = 0.0;
    double MaxSeconds = 0.0;
    int Threads = 1;
    int Resamples = 2000;
    int Seed = 11;
    const int* Cancel = nullptr;
};

// Lays the groups end to end in one array, with their sizes alongside in the same order, which is
// how the entry point tells where one group stops and the next starts.
Outcome Call(const Groups& g, const Options& o = Options()) {
    std::vector<double> data;
    std::vector<int> sizes;
    for (const auto& x : g) {
        data.insert(data.end(), x.begin(), x.end());
        sizes.push_back(static_cast<int>(x.size()));
    }
    // data() of an empty vector may be null, and a null data pointer is itself a bad argument. The
    // placeholder keeps the pointer valid when all groups are empty, so that the sizes decide the
    // status; it is not counted in them.
    if (data.empty()) data.push_back(0.0);
    const int k = static_cast<int>(g.size());
    Outcome r;
    CvMTestKSample(data.data(), sizes.data(), &k, &o.Method, &o.MaxBytes, &o.MaxSeconds, &o.Threads, &o.Resamples,
                   &o.Seed, o.Cancel, r.Results, &r.Distinct, &r.Method, &r.Status);
    return r;
}

// With levels 0 the values are reals, group i shifted by 0.1 i, so that group 2 lies in [0.2, 1.2)
// and ties are not expected. Otherwise they are integers from 0 to levels - 1 without a shift.
// Every value advances rng, so adding or reordering calls changes all later samples of a test.
Groups Draw(const std::vector<int>& sizes, int levels, std::mt19937_64& rng) {
    Groups g;
    std::uniform_real_distribution<double> real(0.0, 1.0);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::vector<double> x(static_cast<std::size_t>(sizes[i]));
        for (double& v : x)
            v = levels == 0 ? real(rng) + 0.1 * static_cast<double>(i)
                            : static_cast<double>(std::uniform_int_distribution<int>(0, levels - 1)(rng));
        g.push_back(x);
    }
    return g;
}

// Small groups, tied and not: the exact answer is the share of labellings
// at or above the observed statistic, counted by brute force.
TEST(KSampleEntry, ExactAgainstEveryLabelling) {
    std::mt19937_64 rng(27020);
    // The shapes stay small because the labellings are enumerated: sizes 3, 2, 4 can be labelled
    // in 9! / (3! 2! 4!) = 1260 ways.
    const std::vector<int> shapes[] = {{3, 2, 4}, {2, 3, 3}, {1, 2, 2, 3}, {2, 2, 2, 2}, {4, 5}};
    for (const auto& shape : shapes) {
        for (int levels : {0, 2, 4}) {
            const Groups g = Draw(shape, levels, rng);
            std::vector<double> values;
            std::vector<int> labels, sizes;
            ksampleoracle::SortedPool(g, values, labels, sizes);
            // Kept as a fraction of integers, so that labellings whose statistic equals the
            // observed one are recognised as equal and counted in the tail; rounding could drop
            // them.
            const ksampleoracle::Rational t = ksampleoracle::Statistic(values, labels, sizes);
            const auto dist = ksampleoracle::Distribution(values, sizes);
            std::uint64_t total = 0, above = 0;
            for (const auto& e : dist) {
                total += e.second;
                // num / den >= t.Num / t.Den, cross-multiplied.
                if (e.first.first * t.Den >= t.Num * e.first.second) above += e.second;
            }
            const Outcome r = Call(g);
            SCOPED_TRACE(testing::Message() << "k " << shape.size() << ", levels " << levels);
            EXPECT_EQ(r.Status, QUORVANE_STATUS_OK);
            EXPECT_EQ(r.Method, QUORVANE_METHOD_EXACT);
            // std::unique removes only equal neighbours, hence the sort. It also leaves the end of
            // the vector unspecified, so this has to follow the oracle's last use of values.
            std::sort(values.begin(), values.end());
            EXPECT_EQ(r.Distinct, static_cast<int>(std::unique(values.begin(), values.end()) - values.begin()));
            // Equality without a tolerance is possible because the expected value is formed from
            // the two counts by the library's own Ratio, with the same rounding.
            EXPECT_EQ(r.Results[1], CXBoundedTailProb::Ratio(above, total));
            // The third result is the standard error of the p-value, which is zero when nothing
            // was simulated.
            EXPECT_EQ(r.Results[2], 0.0);
            EXPECT_NEAR(r.Results[0], static_cast<double>(t.Num) / static_cast<double>(t.Den), 1e-14);
        }
    }
}

// Two groups: the statistic and the exact p-value of CvMTestTwoSample, bit
// for bit; the asymptotic fallback too.
TEST(KSampleEntry, TwoGroupsAnswerAsTheTwoSampleTest) {
    std::mt19937_64 rng(27021);
    // The pairs cover the first group smaller, equal and larger, and a group of a single value.
    for (auto [m, n] : {std::pair{5, 7}, std::pair{12, 12}, std::pair{20, 9}, std::pair{1, 30}}) {
        for (int levels : {0, 3, 8}) {
            const Groups g = Draw({m, n}, levels, rng);
            for (int method : {QUORVANE_METHOD_EXACT, QUORVANE_METHOD_ASYMPTOTIC}) {
                Options o;
                o.Method = method;
                const Outcome r = Call(g, o);
                double res[3];
                int distinct, used, status;
                // Resamples and seed matter only to the permutation test, which neither method
                // here asks for, so they need not match those in Options.
                const int zero = 0, one = 1, resamples = 10, seed = 1;
                const double none = 0.0;
                CvMTestTwoSample(g[0].data(), &m, g[1].data(), &n, &method, &none, &none, &one, &resamples, &seed,
                                 nullptr, res, &distinct, &used, &status);
                SCOPED_TRACE(testing::Message() << m << ", " << n << ", levels " << levels << ", method " << method);
                EXPECT_TRUE(SameBits(r.Results[0], res[0]));
                EXPECT_TRUE(SameBits(r.Results[1], res[1]));
                // Method and status are compared with the other entry point's answer rather than
                // with constants, so the two must also agree on any fallback.
                EXPECT_EQ(r.Method, used);
                EXPECT_EQ(r.Status, status);
                EXPECT_EQ(r.Distinct, distinct);
                (void)zero;
            }
        }
    }
}

// Shuffled values and groups: the same answer, bit for bit, by every method
// (the permutation test's draws included).
TEST(KSampleEntry, OrderOfDataAndGroupsDoesNotMatter) {
    std::mt19937_64 rng(27022);
    const Groups g = Draw({6, 4, 7, 5}, 5, rng);
    for (int method : {QUORVANE_METHOD_EXACT, QUORVANE_METHOD_PERMUTATION, QUORVANE_METHOD_ASYMPTOTIC}) {
        Options o;
        o.Method = method;
        const Outcome base = Call(g, o);
        for (int trial = 0; trial < 4; ++trial) {
            // Each trial starts from g again. The sizes travel with their groups, since Call reads
            // them from h: 6, 4, 7, 5 may become 7, 5, 6, 4. For the permutation method the seed
            // stays the same, so its draws must not depend on the arrangement of the input.
            Groups h = g;
            for (auto& x : h) std::shuffle(x.begin(), x.end(), rng);
            std::shuffle(h.begin(), h.end(), rng);
            const Outcome r = Call(h, o);
            SCOPED_TRACE(testing::Message() << "method " << method << ", trial " << trial);
            EXPECT_TRUE(SameBits(r.Results[0], base.Results[0]));
            EXPECT_TRUE(SameBits(r.Results[1], base.Results[1]));
            EXPECT_EQ(r.Status, QUORVANE_STATUS_OK);
        }
    }
}

// The permutation test: one answer for a seed on any thread count, another
// seed another draw, and within four standard errors of the exact p-value.
TEST(KSamplePermutation, SeedThreadsAndTheExactAnswer) {
    std::mt19937_64 rng(27023);
    const Groups g = Draw({8, 9, 10}, 6, rng);
    Options o;
    o.Resamples = 20000;
    const Outcome exact = Call(g);
    // The reference must really be exact, or the four-standard-error comparison below would mean
    // nothing.
    ASSERT_EQ(exact.Method, QUORVANE_METHOD_EXACT);
    o.Method = QUORVANE_METHOD_PERMUTATION;
    const Outcome one = Call(g, o);
    o.Threads = 4;
    const Outcome four = Call(g, o);
    o.Seed = 12;
    // Still on four threads; as the thread count changes nothing, a difference from the first run
    // comes from the seed.
    const Outcome other = Call(g, o);
    EXPECT_EQ(one.Method, QUORVANE_METHOD_PERMUTATION);
    EXPECT_EQ(one.Status, QUORVANE_STATUS_OK);
    EXPECT_TRUE(SameBits(one.Results[1], four.Results[1]) && SameBits(one.Results[2], four.Results[2]));
    // Two seeds could give the same count of resamples by chance, so this holds for these
    // particular seeds and data; check it again when changing either.
    EXPECT_FALSE(SameBits(one.Results[1], other.Results[1]));
    // For scale: at p = 0.25 the standard error is sqrt(0.25 * 0.75 / 20000), about 0.0031, so the
    // estimate may be off by about 0.012.
    EXPECT_NEAR(one.Results[1], exact.Results[1], 4 * one.Results[2]);
    EXPECT_NEAR(one.Results[2], std::sqrt(one.Results[1] * (1 - one.Results[1]) / 20000), 1e-15);
}

// The method rule: beyond the budget, tied groups fall back to the
// permutation test and tie-free ones to the asymptotic p-value, each saying
// BUDGET; the exact method forced fails with it.
TEST(KSampleEntry, FallbacksSayWhy) {
    std::mt19937_64 rng(27024);
    // 90 values on 9 levels cannot avoid ties, while the second sample is drawn from reals.
    const Groups tied = Draw({30, 30, 30}, 9, rng), free = Draw({30, 30, 30}, 0, rng);
    Options o;
    // Far too little for the exact tabulation of three groups of 30. The limit stays in o for the
    // calls that follow.
    o.MaxBytes = 4096;
    const Outcome a = Call(tied, o), b = Call(free, o);
    EXPECT_EQ(a.Method, QUORVANE_METHOD_PERMUTATION);
    EXPECT_EQ(a.Status, QUORVANE_STATUS_BUDGET);
    EXPECT_GT(a.Results[2], 0.0);
    EXPECT_EQ(b.Method, QUORVANE_METHOD_ASYMPTOTIC);
    EXPECT_EQ(b.Status, QUORVANE_STATUS_BUDGET);
    // Three groups have k - 1 = 2 degrees of freedom.
    EXPECT_EQ(b.Results[1], CXKSampleAsymptotic::UpperTail(2, b.Results[0]));
    o.Method = QUORVANE_METHOD_EXACT;
    const Outcome c = Call(tied, o);
    EXPECT_EQ(c.Method, QUORVANE_METHOD_NONE);
    EXPECT_EQ(c.Status, QUORVANE_STATUS_BUDGET);
    // A forced method has no fallback, so no result is given, not even the statistic.
    EXPECT_TRUE(std::isnan(c.Results[0]) && std::isnan(c.Results[1]) && std::isnan(c.Results[2]));
    // A permutation test out of time still answers, from its first chunk.
    o.Method = QUORVANE_METHOD_PERMUTATION;
    o.MaxSeconds = 1e-9;
    // Enough resamples that the time limit passes long before they are done.
    o.Resamples = 1000000;
    const Outcome d = Call(tied, o);
    EXPECT_EQ(d.Method, QUORVANE_METHOD_PERMUTATION);
    EXPECT_EQ(d.Status, QUORVANE_STATUS_TIME_LIMIT);
    EXPECT_GT(d.Results[1], 0.0);
}

TEST(KSampleEntry, BadInputNeverCrashes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Bad {
        Groups G;
        int Method;
        int Status;
    };
    // One group alone and an empty group are faults of the sizes; a NaN among the values and the
    // method numbers 7 and -1 are faults of the arguments.
    const Bad cases[] = {
        {{{1, 2, 3}}, QUORVANE_METHOD_AUTO, QUORVANE_STATUS_BAD_SIZES},
        {{{1, 2}, {}, {3}}, QUORVANE_METHOD_AUTO, QUORVANE_STATUS_BAD_SIZES},
        {{{1, 2}, {nan}, {3}}, QUORVANE_METHOD_AUTO, QUORVANE_STATUS_BAD_ARGUMENT},
        {{{1, 2}, {4}, {3}}, 7, QUORVANE_STATUS_BAD_ARGUMENT},
        {{{1, 2}, {4}, {3}}, -1, QUORVANE_STATUS_BAD_ARGUMENT},
    };
    for (const Bad& c : cases) {
        Options o;
        o.Method = c.Method;
        const Outcome r = Call(c.G, o);
        EXPECT_EQ(r.Status, c.Status);
        EXPECT_EQ(r.Method, QUORVANE_METHOD_NONE);
        // NaN has to be written over the start values of Outcome, so a caller cannot take an old
        // number for an answer.
        EXPECT_TRUE(std::isnan(r.Results[0]) && std::isnan(r.Results[1]) && std::isnan(r.Results[2]));
    }
    // Null inputs: BAD_ARGUMENT; null outputs are skipped.
    const double data[] = {1, 2, 3};
    const int sizes[] = {1, 1, 1}, k = 3, zero = 0, negative[] = {1, -2, 1};
    double res[3] = {0, 0, 0};
    int distinct = -1, used = -9, status = -9;
    // This call and the next two each leave out one of data, sizes and k and pass the other two
    // correctly, so the status can be traced to that pointer. The null options are not the cause:
    // they are accepted further down.
    CvMTestKSample(nullptr, sizes, &k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, res, &distinct,
                   &used, &status);
    EXPECT_EQ(status, QUORVANE_STATUS_BAD_ARGUMENT);
    CvMTestKSample(data, nullptr, &k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, res, &distinct,
                   &used, &status);
    EXPECT_EQ(status, QUORVANE_STATUS_BAD_ARGUMENT);
    CvMTestKSample(data, sizes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, res, &distinct,
                   &used, &status);
    EXPECT_EQ(status, QUORVANE_STATUS_BAD_ARGUMENT);
    CvMTestKSample(data, sizes, &zero, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, res, &distinct,
                   &used, &status);
    EXPECT_EQ(status, QUORVANE_STATUS_BAD_SIZES);
    CvMTestKSample(data, negative, &k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, res, &distinct,
                   &used, &status);
    EXPECT_EQ(status, QUORVANE_STATUS_BAD_SIZES);
    // Every option null: the defaults (auto, no limits, all cores).
    CvMTestKSample(data, sizes, &k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, res, &distinct,
                   &used, &status);
    EXPECT_EQ(status, QUORVANE_STATUS_OK);
    EXPECT_EQ(used, QUORVANE_METHOD_EXACT);
    EXPECT_EQ(res[1], 1.0);  // three single values: every labelling gives the same T
    // With every output null there is nothing to compare; the call only has to return.
    CvMTestKSample(data, sizes, &k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr);
    // Sizes whose statistic could not be held: out of range before the values.
    const int huge[] = {1 << 29, (1 << 29) + 1, (1 << 29) + 3};
    // The sizes claim 3 * 2^29 + 4 values while data holds three, so the refusal must come from
    // the sizes alone, before any value is read past the end of the array.
    CvMTestKSample(data, huge, &k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, res, &distinct, &used,
                   &status);
    EXPECT_EQ(status, QUORVANE_STATUS_OUT_OF_RANGE);
    // A cancellation flag already set.
    const int flag = 1;
    // The same data and sizes gave OK above, so the status here comes from the flag, which is
    // nonzero before the call starts.
    CvMTestKSample(data, sizes, &k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &flag, res, &distinct, &used,
                   &status);
    EXPECT_EQ(status, QUORVANE_STATUS_CANCELLED);
}

}  // namespace
