// CvMTestTwoSample and CvMTestBatch: the method rule for samples, checked
// against the labelling enumeration of the tie oracle and against the
// single-method functions at the very edge of the budget (where the budget
// form's answer starts), every status, and the batch against one call per test for
// several thread counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SmallestBudget.h"
#include "TiesOracle.h"
#include "quorvane.h"

namespace {

// Checks the two-sample and batch entry points by comparing their answers with independently
// obtained ones, bit for bit where possible. Sample draws data from fixed-seed generators, so a
// failure repeats with the same values; TwoSample then passes the data and an Options to the C
// interface and gathers what comes back in an Outcome. Expected values come from an enumeration of
// labellings or from the wrappers Permutation, Asymp, Exact and StatTies, each of which makes one
// library call. BudgetEdge supplies the byte limit at which the exact answer just fits. For the
// batch, MixedTests builds the inputs, RunBatch packs them into flat arrays, and the results are
// compared with TwoSample run on each test.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stricter than ==, since 0.0 and -0.0 differ here, but two NaNs match whatever their payload, so
// unanswered results can be compared as well.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// The -1 start values make an output that the call left unwritten stand out: no p-value or
// standard error is negative, and an unanswered call is expected to give NaN instead.
struct Outcome {
    double Stat = -1, P = -1, SE = -1;
    int Distinct = -1, Method = -1, Status = -1;
};

// The defaults ask for the automatic method with a byte and a time limit of 0, which the tests use
// as no limit. The library receives the addresses of these members, so the object, and the flag
// behind Cancel, must live until the call returns.
struct Options {
    int Method = QUORVANE_METHOD_AUTO;
    double MaxBytes = 0;
    double MaxSeconds = 0;
    int Threads = 1;
    int Resamples = 2000;
    int Seed = 7;
    const int* Cancel = nullptr;
};

// The three doubles come back in one array in the order statistic, p-value, standard error. An
// empty vector is passed on with size 0, which is how the bad-sizes case is reached.
Outcome TwoSample(const std::vector<double>& x, const std::vector<double>& y, const Options& o) {
    Outcome r;
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    double res[3] = {-1, -1, -1};
    CvMTestTwoSample(x.data(), &m, y.data(), &n, &o.Method, &o.MaxBytes, &o.MaxSeconds, &o.Threads, &o.Resamples,
                     &o.Seed, o.Cancel, res, &r.Distinct, &r.Method, &r.Status);
    r.Stat = res[0];
    r.P = res[1];
    r.SE = res[2];
    return r;
}

double StatTies(const std::vector<double>& x, const std::vector<double>& y) {
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    double t = -1;
    CvMTestStatTies(x.data(), &m, y.data(), &n, &t);
    return t;
}

// Returns the p-value and hands the standard error back through se, which must not be null. With
// equal seed and resamples the result is expected to match the permutation answer of TwoSample to
// the last bit, whatever the thread count.
double Permutation(const std::vector<double>& x, const std::vector<double>& y, int resamples, int seed, int threads,
                   double* se) {
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    double res[2] = {-1, -1};
    CvMTestPValPermutation(x.data(), &m, y.data(), &n, &resamples, &seed, &threads, res);
    *se = res[1];
    return res[0];
}

double Asymp(int m, int n, double t) {
    const int one = 1;
    double p = -1;
    CvMTestPValAsymp(&m, &n, &t, &one, &p);
    return p;
}

// Gets only the sizes and the statistic, so it cannot know about ties; its answer is compared with
// TwoSample only where Repeats is false.
double Exact(int m, int n, double t) {
    const int one = 1;
    double p = -1;
    CvMTestPVal(&m, &n, &t, &one, &p);
    return p;
}

// Values drawn from `levels` equally spaced values (0: all distinct).
std::vector<double> Sample(std::mt19937_64& rng, int size, int levels) {
    std::vector<double> v(static_cast<std::size_t>(size));
    // Multiples of 0.5 are exact in a double, so equal draws are true ties: 3 levels give 0, 0.5
    // and 1. With levels 0 a multiple of 0.001 gets an offset below 0.0001, giving about 1e12
    // possible values; a repeat is then unlikely but not impossible, which is why callers check
    // with Repeats.
    for (double& d : v)
        d = levels > 0 ? static_cast<double>(rng() % static_cast<unsigned>(levels)) * 0.5
                       : static_cast<double>(rng() % 1000000007ULL) / 1000.0 + 1e-7 * static_cast<double>(rng() % 1000);
    return v;
}

// Takes x by value as working space for the pooled sample. A tie counts whether it lies within one
// sample or across both. The sort needs a proper ordering, so neither sample may hold a NaN.
bool Repeats(std::vector<double> x, const std::vector<double>& y) {
    x.insert(x.end(), y.begin(), y.end());
    std::sort(x.begin(), x.end());
    return std::adjacent_find(x.begin(), x.end()) != x.end();
}

int DistinctCount(std::vector<double> x, const std::vector<double>& y) {
    x.insert(x.end(), y.begin(), y.end());
    std::sort(x.begin(), x.end());
    return static_cast<int>(std::unique(x.begin(), x.end()) - x.begin());
}

// The smallest budget under which the tie-aware budget form answers the
// p-value of these samples' own statistic (the bytes an exact answer needs
// depend on the statistic), by bisection over the bytes.
long long BudgetEdge(const std::vector<double>& x, const std::vector<double>& y) {
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    const double value = StatTies(x, y);
    // The bisection needs an answer that switches once from no to yes as the bytes grow. Any
    // status other than OK or BUDGET would be mistaken for "does not fit", so it is reported as a
    // failure here.
    auto fits = [&](long long bytes) {
        const double budget = static_cast<double>(bytes);
        const int one = 1;
        double p = -1;
        int status = -1;
        CvMTestPValTiesBudget(x.data(), &m, y.data(), &n, &value, &one, &budget, &p, &status);
        EXPECT_TRUE(status == QUORVANE_STATUS_OK || status == QUORVANE_STATUS_BUDGET) << status;
        return status == QUORVANE_STATUS_OK;
    };
    return budgettest::SmallestBudget(fits);
}

TEST(TwoSample, ExactAgainstTheLabellingEnumeration) {
    std::mt19937_64 rng(1222);
    for (int trial = 0; trial < 60; ++trial) {
        // At most 8 + 9 = 17 pooled values keep the enumeration small: choosing 8 of 17 gives
        // 24310 labellings.
        const int m = 1 + static_cast<int>(rng() % 8), n = 1 + static_cast<int>(rng() % 9);
        const int levels = static_cast<int>(rng() % 6);  // 0: no ties; 1: all values equal
        const auto x = Sample(rng, m, levels), y = Sample(rng, n, levels);
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", sizes " << m << ", " << n << ", levels " << levels);
        const Outcome o = TwoSample(x, y, Options());
        ASSERT_EQ(o.Status, QUORVANE_STATUS_OK);
        EXPECT_EQ(o.Method, QUORVANE_METHOD_EXACT);
        EXPECT_EQ(o.Distinct, DistinctCount(x, y));
        EXPECT_EQ(o.SE, 0.0);
        EXPECT_TRUE(SameBits(o.Stat, StatTies(x, y)));
        // The count of labellings at least as extreme, over all of them.
        std::vector<double> pooled = x;
        pooled.insert(pooled.end(), y.begin(), y.end());
        const auto dist = tiesoracle::Distribution(pooled, m);
        std::uint64_t total = 0;
        for (const auto& [u, c] : dist) total += c;
        const long long u = tiesoracle::IntegerStatistic(x, y);
        // Plain equality is justified because both counts are small integers, exact in a double,
        // so the quotient is rounded just once. Comparing the integer statistic u also keeps
        // rounding out of the choice of labellings. With levels 1 every labelling has the same
        // statistic, so the expected value is 1.
        EXPECT_EQ(o.P, static_cast<double>(tiesoracle::CountAtLeast(dist, u)) / static_cast<double>(total));
        if (!Repeats(x, y)) {
            EXPECT_TRUE(SameBits(o.P, Exact(m, n, o.Stat)));
        }
    }
}

TEST(TwoSample, FallbackAtTheBudgetEdge) {
    std::mt19937_64 rng(77);
    struct Case {
        const char* Name;
        int M, N, Levels;
        int Fallback;
    };
    const Case cases[] = {{"tied", 30, 34, 12, QUORVANE_METHOD_PERMUTATION},
                          {"tied, equal sizes", 25, 25, 9, QUORVANE_METHOD_PERMUTATION},
                          {"tie-free", 20, 22, 0, QUORVANE_METHOD_ASYMPTOTIC},
                          {"tie-free, odd total", 17, 22, 0, QUORVANE_METHOD_ASYMPTOTIC}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto x = Sample(rng, c.M, c.Levels), y = Sample(rng, c.N, c.Levels);
        // The fallback depends on whether the data are tied, so a chance repeat in a tie-free case
        // would make the expected method wrong. The tied cases must repeat: 64 values cannot all
        // differ on 12 levels.
        ASSERT_EQ(Repeats(x, y), c.Levels > 0);
        const long long peak = BudgetEdge(x, y);
        // The next budget tried is peak - 1, which must stay above 0 because 0 means no limit.
        ASSERT_GT(peak, 1);
        Options o;
        o.MaxBytes = static_cast<double>(peak);
        const Outcome at = TwoSample(x, y, o);
        EXPECT_EQ(at.Method, QUORVANE_METHOD_EXACT);
        EXPECT_EQ(at.Status, QUORVANE_STATUS_OK);
        o.MaxBytes = static_cast<double>(peak - 1);
        const Outcome below = TwoSample(x, y, o);
        EXPECT_EQ(below.Method, c.Fallback);
        EXPECT_EQ(below.Status, QUORVANE_STATUS_BUDGET);
        EXPECT_TRUE(SameBits(below.Stat, at.Stat));
        if (c.Fallback == QUORVANE_METHOD_PERMUTATION) {
            double se = -1;
            // Run with 3 threads against the single thread in o, so this also checks that the
            // permutation result does not depend on the thread count.
            EXPECT_TRUE(SameBits(below.P, Permutation(x, y, o.Resamples, o.Seed, 3, &se)));
            EXPECT_TRUE(SameBits(below.SE, se));
            // Within a few standard errors of the exact answer.
            EXPECT_NEAR(below.P, at.P, 5 * se + 1.0 / o.Resamples);
        } else {
            EXPECT_TRUE(SameBits(below.P, Asymp(c.M, c.N, below.Stat)));
            EXPECT_EQ(below.SE, 0.0);
        }
        // Forced exact: no fallback, nothing answered.
        o.Method = QUORVANE_METHOD_EXACT;
        // The budget is still peak - 1, so only the method differs from the call that fell back.
        const Outcome forced = TwoSample(x, y, o);
        EXPECT_EQ(forced.Method, QUORVANE_METHOD_NONE);
        EXPECT_EQ(forced.Status, QUORVANE_STATUS_BUDGET);
        EXPECT_TRUE(std::isnan(forced.Stat) && std::isnan(forced.P) && std::isnan(forced.SE));
        // The thread count changes nothing.
        o.Method = QUORVANE_METHOD_AUTO;
        // The limit must be lifted first; with peak - 1 still in place these calls would fall back
        // and could not match the exact answer in at.
        o.MaxBytes = 0;
        for (int threads : {2, 8, 0}) {
            o.Threads = threads;
            const Outcome t = TwoSample(x, y, o);
            EXPECT_TRUE(SameBits(t.P, at.P) && SameBits(t.Stat, at.Stat)) << threads;
        }
    }
}

TEST(TwoSample, ForcedMethodsAndEveryStatus) {
    std::mt19937_64 rng(5);
    const auto tx = Sample(rng, 9, 4), ty = Sample(rng, 11, 4);  // tied
    const auto fx = Sample(rng, 9, 0), fy = Sample(rng, 11, 0);  // tie-free
    ASSERT_TRUE(Repeats(tx, ty));
    ASSERT_FALSE(Repeats(fx, fy));
    Options o;
    double se = -1;

    // Automatic choice would be exact for this small tie-free pair. A method that was asked for is
    // not a fallback, so the status is OK rather than a cause.
    o.Method = QUORVANE_METHOD_PERMUTATION;
    Outcome p = TwoSample(fx, fy, o);
    EXPECT_EQ(p.Method, QUORVANE_METHOD_PERMUTATION);
    EXPECT_EQ(p.Status, QUORVANE_STATUS_OK);
    EXPECT_TRUE(SameBits(p.P, Permutation(fx, fy, o.Resamples, o.Seed, 1, &se)));
    // Resamples below 1 mean 100000.
    o.Resamples = 0;
    p = TwoSample(tx, ty, o);
    EXPECT_TRUE(SameBits(p.P, Permutation(tx, ty, 100000, o.Seed, 1, &se)));
    EXPECT_TRUE(SameBits(p.SE, se));
    o.Resamples = 2000;

    o.Method = QUORVANE_METHOD_ASYMPTOTIC;
    const Outcome a = TwoSample(tx, ty, o);
    EXPECT_EQ(a.Method, QUORVANE_METHOD_ASYMPTOTIC);
    EXPECT_EQ(a.Status, QUORVANE_STATUS_OK);
    EXPECT_TRUE(SameBits(a.P, Asymp(9, 11, StatTies(tx, ty))));

    // A time limit the tabulation cannot meet.
    const auto bx = Sample(rng, 60, 40), by = Sample(rng, 61, 40);
    o.Method = QUORVANE_METHOD_AUTO;
    o.MaxSeconds = 1e-6;
    const Outcome slow = TwoSample(bx, by, o);
    EXPECT_EQ(slow.Method, QUORVANE_METHOD_PERMUTATION);
    EXPECT_EQ(slow.Status, QUORVANE_STATUS_TIME_LIMIT);
    o.MaxSeconds = 0;

    // Sizes beyond the exact range: the statistic still, and a fallback.
    const auto hx = Sample(rng, 100003, 0), hy = Sample(rng, 100019, 0);
    // About 200000 draws from some 1e12 values still collide in roughly 2 of 100 seeds, and ties
    // could change the fallback, so the check is made only without them.
    if (!Repeats(hx, hy)) {
        const Outcome far = TwoSample(hx, hy, o);
        EXPECT_EQ(far.Method, QUORVANE_METHOD_ASYMPTOTIC);
        EXPECT_EQ(far.Status, QUORVANE_STATUS_OUT_OF_RANGE);
        EXPECT_TRUE(SameBits(far.P, Asymp(100003, 100019, StatTies(hx, hy))));
    }

    // No answer: the cause, NaN results.
    auto expectNone = [](const Outcome& r, int status) {
        EXPECT_EQ(r.Status, status);
        EXPECT_EQ(r.Method, QUORVANE_METHOD_NONE);
        EXPECT_TRUE(std::isnan(r.Stat) && std::isnan(r.P) && std::isnan(r.SE));
    };
    std::vector<double> withNaN = tx;
    withNaN[3] = kNaN;
    expectNone(TwoSample(withNaN, ty, o), QUORVANE_STATUS_BAD_ARGUMENT);
    expectNone(TwoSample(tx, withNaN, o), QUORVANE_STATUS_BAD_ARGUMENT);
    expectNone(TwoSample({}, ty, o), QUORVANE_STATUS_BAD_SIZES);
    for (int method : {-1, 4, 99}) {
        o.Method = method;
        expectNone(TwoSample(tx, ty, o), QUORVANE_STATUS_BAD_ARGUMENT);
    }
    // Back to a valid method, since the loop leaves 99 behind and a bad argument could hide the
    // cancellation.
    o.Method = QUORVANE_METHOD_AUTO;
    const int set = 1;
    o.Cancel = &set;
    expectNone(TwoSample(tx, ty, o), QUORVANE_STATUS_CANCELLED);
    o.Method = QUORVANE_METHOD_PERMUTATION;
    expectNone(TwoSample(tx, ty, o), QUORVANE_STATUS_CANCELLED);
    const int clear = 0;
    o.Cancel = &clear;
    EXPECT_EQ(TwoSample(tx, ty, o).Status, QUORVANE_STATUS_OK);
}

TEST(TwoSample, PermutationTestCancelledFromAnotherThread) {
    // Far more resamples than could run before the flag arrives.
    std::mt19937_64 rng(12);
    const auto x = Sample(rng, 300, 20), y = Sample(rng, 310, 20);
    int flag = 0;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The library reads this plain int while the other thread writes it, so the store must be
        // atomic. Relaxed order is enough because the flag announces no other data.
        __atomic_store_n(&flag, 1, __ATOMIC_RELAXED);
    });
    Options o;
    o.Method = QUORVANE_METHOD_PERMUTATION;
    o.Resamples = INT_MAX;
    o.Threads = 2;
    o.Cancel = &flag;
    const auto start = std::chrono::steady_clock::now();
    const Outcome r = TwoSample(x, y, o);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The thread holds a reference to flag and must end before flag goes out of scope; destroying
    // a thread that is still joinable would also terminate the program.
    setter.join();
    EXPECT_EQ(r.Status, QUORVANE_STATUS_CANCELLED);
    EXPECT_EQ(r.Method, QUORVANE_METHOD_NONE);
    EXPECT_TRUE(std::isnan(r.P) && std::isnan(r.Stat));
    std::cout << "[ figures  ] permutation test cancelled after " << seconds << " s\n";
}

// One batch of mixed tests against one CvMTestTwoSample call per test.
struct BatchTest {
    std::vector<double> X, Y;
    int M, N;  // as passed (may be bad)
};

// Each test adds its x values, then its y values, to data and two entries to sizes, with no
// offsets stored. Test i owns entries 3i to 3i+2 of both outputs: statistic, p-value and standard
// error in results; distinct count, method and status in info. Test 2, for example, starts at
// entry 6.
void RunBatch(const std::vector<BatchTest>& tests, const Options& o, std::vector<double>& results,
              std::vector<int>& info) {
    std::vector<double> data;
    std::vector<int> sizes;
    for (const BatchTest& t : tests) {
        data.insert(data.end(), t.X.begin(), t.X.end());
        data.insert(data.end(), t.Y.begin(), t.Y.end());
        sizes.push_back(t.M);
        sizes.push_back(t.N);
    }
    const int count = static_cast<int>(tests.size());
    results.assign(3 * tests.size(), -1.0);
    info.assign(3 * tests.size(), -1);
    CvMTestBatch(data.data(), sizes.data(), &count, &o.Method, &o.MaxBytes, &o.MaxSeconds, &o.Threads, &o.Resamples,
                 &o.Seed, o.Cancel, results.data(), info.data());
}

std::vector<BatchTest> MixedTests(std::mt19937_64& rng) {
    std::vector<BatchTest> tests;
    auto add = [&](int m, int n, int levels) {
        tests.push_back({Sample(rng, m, levels), Sample(rng, n, levels), m, n});
    };
    // Tie-free tests of the same sizes (in both orders), which share a table.
    for (int k = 0; k < 4; ++k) add(14, 16, 0);
    add(16, 14, 0);
    add(9, 9, 0);
    add(9, 9, 0);
    // Tied tests, each with a table of its own; one beyond a small budget.
    add(12, 15, 5);
    add(20, 20, 7);
    add(40, 44, 25);
    add(1, 1, 1);
    // Bad input fails its own test alone.
    add(6, 7, 3);
    tests.back().X[2] = kNaN;
    tests.push_back({{}, {1.0, 2.0}, 0, 2});
    // Declares -4 values for y but adds none to the packed data. The valid test after it matches
    // its single call only if the negative size moves the read position by nothing.
    tests.push_back({{1.0}, {}, 1, -4});
    add(5, 8, 0);
    return tests;
}

TEST(Batch, EqualsOneCallPerTestForAnyThreadCount) {
    std::mt19937_64 rng(31);
    const auto tests = MixedTests(rng);
    // 3e5 stops the tied (40, 44) test (about 0.8 MB) and is far from the
    // edge of every test (the others below 0.1 MB).
    for (const double budget : {0.0, 3e5}) {
        for (const int method :
             {QUORVANE_METHOD_AUTO, QUORVANE_METHOD_EXACT, QUORVANE_METHOD_PERMUTATION, QUORVANE_METHOD_ASYMPTOTIC}) {
            Options o;
            o.MaxBytes = budget;
            o.Method = method;
            // The reference answers are computed once per budget and method, with one thread, and
            // then serve every thread count below.
            std::vector<Outcome> single;
            for (const BatchTest& t : tests) {
                Options one = o;
                if (t.M < 0 || t.N < 0) {
                    // A negative size cannot be passed with a vector's size.
                    Outcome r;
                    double res[3];
                    const int m = t.M, n = t.N;
                    CvMTestTwoSample(t.X.data(), &m, t.Y.data(), &n, &one.Method, &one.MaxBytes, &one.MaxSeconds,
                                     &one.Threads, &one.Resamples, &one.Seed, nullptr, res, &r.Distinct, &r.Method,
                                     &r.Status);
                    r.Stat = res[0];
                    r.P = res[1];
                    r.SE = res[2];
                    single.push_back(r);
                } else {
                    single.push_back(TwoSample(t.X, t.Y, one));
                }
            }
            bool sawFallback = false;
            for (const int threads : {1, 2, 3, 8, 0}) {
                SCOPED_TRACE(testing::Message()
                             << "budget " << budget << ", method " << method << ", threads " << threads);
                o.Threads = threads;
                std::vector<double> results;
                std::vector<int> info;
                RunBatch(tests, o, results, info);
                for (std::size_t i = 0; i < tests.size(); ++i) {
                    const Outcome& s = single[i];
                    EXPECT_TRUE(SameBits(results[3 * i], s.Stat)) << "test " << i;
                    EXPECT_TRUE(SameBits(results[3 * i + 1], s.P)) << "test " << i;
                    EXPECT_TRUE(SameBits(results[3 * i + 2], s.SE)) << "test " << i;
                    EXPECT_EQ(info[3 * i], s.Distinct) << "test " << i;
                    EXPECT_EQ(info[3 * i + 1], s.Method) << "test " << i;
                    EXPECT_EQ(info[3 * i + 2], s.Status) << "test " << i;
                    sawFallback |= s.Status == QUORVANE_STATUS_BUDGET;
                }
            }
            // Without this the comparison could pass with no test ever reaching the limit, leaving
            // the fallback inside a batch untried.
            if (budget > 0 && method == QUORVANE_METHOD_AUTO) {
                EXPECT_TRUE(sawFallback) << "the budget was meant to stop some tabulation";
            }
        }
    }
}

TEST(Batch, CancelledAndEmpty) {
    std::mt19937_64 rng(8);
    const auto tests = MixedTests(rng);
    Options o;
    const int set = 1;
    o.Cancel = &set;
    std::vector<double> results;
    std::vector<int> info;
    RunBatch(tests, o, results, info);
    for (std::size_t i = 0; i < tests.size(); ++i) {
        // Bad sizes are reported even though the flag is already set, while the test holding a NaN
        // counts as cancelled rather than as a bad argument.
        const bool bad = tests[i].M < 1 || tests[i].N < 1;
        EXPECT_EQ(info[3 * i + 2], bad ? QUORVANE_STATUS_BAD_SIZES : QUORVANE_STATUS_CANCELLED) << i;
        EXPECT_EQ(info[3 * i + 1], QUORVANE_METHOD_NONE);
        EXPECT_TRUE(std::isnan(results[3 * i + 1]));
    }
    // With no tests to run, the null data and sizes must not be read, and both outputs must keep
    // their -1.
    for (const int none : {0, -1}) {
        double r = -1;
        int in = -1;
        CvMTestBatch(nullptr, nullptr, &none, &o.Method, &o.MaxBytes, &o.MaxSeconds, &o.Threads, &o.Resamples, &o.Seed,
                     nullptr, &r, &in);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(in, -1);
    }
}

}  // namespace
