// The method rule as one decision, and the batch built on it: a table of the
// rule's cases and the entry points held to it; the batch against one call
// per test whatever the order, thread count and budget; its budget counting
// its own bookkeeping; its thread cap; progress and cancellation from the
// progress callback; and the plan against what the batch then does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "LatticeOracle.h"
#include "SmallestBudget.h"
#include "TabulationTestSupport.h"
#include "entry/ExactRun.h"
#include "entry/MethodRule.h"
#include "quorvane.h"
#include "statistic/CXCvMTestTies.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

const char* MethodName(int method) {
    switch (method) {
        case QUORVANE_METHOD_AUTO:
            return "auto";
        case QUORVANE_METHOD_EXACT:
            return "exact";
        case QUORVANE_METHOD_PERMUTATION:
            return "permutation";
        case QUORVANE_METHOD_ASYMPTOTIC:
            return "asymptotic";
        case QUORVANE_METHOD_NONE:
            return "none";
        default:
            return "unknown";
    }
}

TEST(MethodRule, DecisionTable) {
    using quorvane::DecideMethod;
    const int notTried = quorvane::kExactNotTried;
    struct Case {
        int Requested;
        bool Samples, TieFree;
        int Exact;
        int Method, Status;
    };
    const Case cases[] = {
        // AUTO: exact first, then the fallback that suits the data.
        {QUORVANE_METHOD_AUTO, true, false, notTried, QUORVANE_METHOD_EXACT, QUORVANE_STATUS_OK},
        {QUORVANE_METHOD_AUTO, true, false, QUORVANE_STATUS_OK, QUORVANE_METHOD_EXACT, QUORVANE_STATUS_OK},
        {QUORVANE_METHOD_AUTO, true, false, QUORVANE_STATUS_BUDGET, QUORVANE_METHOD_PERMUTATION,
         QUORVANE_STATUS_BUDGET},
        {QUORVANE_METHOD_AUTO, true, false, QUORVANE_STATUS_TIME_LIMIT, QUORVANE_METHOD_PERMUTATION,
         QUORVANE_STATUS_TIME_LIMIT},
        {QUORVANE_METHOD_AUTO, true, false, QUORVANE_STATUS_OUT_OF_RANGE, QUORVANE_METHOD_PERMUTATION,
         QUORVANE_STATUS_OUT_OF_RANGE},
        {QUORVANE_METHOD_AUTO, true, true, QUORVANE_STATUS_BUDGET, QUORVANE_METHOD_ASYMPTOTIC, QUORVANE_STATUS_BUDGET},
        {QUORVANE_METHOD_AUTO, true, true, QUORVANE_STATUS_TIME_LIMIT, QUORVANE_METHOD_ASYMPTOTIC,
         QUORVANE_STATUS_TIME_LIMIT},
        {QUORVANE_METHOD_AUTO, false, true, QUORVANE_STATUS_OUT_OF_RANGE, QUORVANE_METHOD_ASYMPTOTIC,
         QUORVANE_STATUS_OUT_OF_RANGE},
        // Without samples there is no permutation test, whatever the ties.
        {QUORVANE_METHOD_AUTO, false, false, QUORVANE_STATUS_BUDGET, QUORVANE_METHOD_ASYMPTOTIC,
         QUORVANE_STATUS_BUDGET},
        // Failures that no other method cures end the test.
        {QUORVANE_METHOD_AUTO, true, false, QUORVANE_STATUS_CANCELLED, QUORVANE_METHOD_NONE, QUORVANE_STATUS_CANCELLED},
        {QUORVANE_METHOD_AUTO, true, true, QUORVANE_STATUS_NO_MEMORY, QUORVANE_METHOD_NONE, QUORVANE_STATUS_NO_MEMORY},
        {QUORVANE_METHOD_AUTO, false, true, QUORVANE_STATUS_INTERNAL, QUORVANE_METHOD_NONE, QUORVANE_STATUS_INTERNAL},
        // Forced methods: no fallback.
        {QUORVANE_METHOD_EXACT, true, false, notTried, QUORVANE_METHOD_EXACT, QUORVANE_STATUS_OK},
        {QUORVANE_METHOD_EXACT, true, false, QUORVANE_STATUS_OK, QUORVANE_METHOD_EXACT, QUORVANE_STATUS_OK},
        {QUORVANE_METHOD_EXACT, true, false, QUORVANE_STATUS_BUDGET, QUORVANE_METHOD_NONE, QUORVANE_STATUS_BUDGET},
        {QUORVANE_METHOD_EXACT, false, true, QUORVANE_STATUS_OUT_OF_RANGE, QUORVANE_METHOD_NONE,
         QUORVANE_STATUS_OUT_OF_RANGE},
        {QUORVANE_METHOD_EXACT, true, true, QUORVANE_STATUS_TIME_LIMIT, QUORVANE_METHOD_NONE,
         QUORVANE_STATUS_TIME_LIMIT},
        {QUORVANE_METHOD_PERMUTATION, true, true, notTried, QUORVANE_METHOD_PERMUTATION, QUORVANE_STATUS_OK},
        {QUORVANE_METHOD_PERMUTATION, false, true, notTried, QUORVANE_METHOD_NONE, QUORVANE_STATUS_BAD_ARGUMENT},
        {QUORVANE_METHOD_ASYMPTOTIC, true, false, notTried, QUORVANE_METHOD_ASYMPTOTIC, QUORVANE_STATUS_OK},
        {QUORVANE_METHOD_ASYMPTOTIC, false, true, notTried, QUORVANE_METHOD_ASYMPTOTIC, QUORVANE_STATUS_OK},
        // Codes that are no method a host may pass.
        {QUORVANE_METHOD_NONE, true, false, notTried, QUORVANE_METHOD_NONE, QUORVANE_STATUS_BAD_ARGUMENT},
        {9, false, true, notTried, QUORVANE_METHOD_NONE, QUORVANE_STATUS_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << MethodName(c.Requested) << ", samples " << c.Samples << ", tie-free "
                                        << c.TieFree << ", exact " << c.Exact);
        const quorvane::MethodDecision d = DecideMethod(c.Requested, c.Samples, c.TieFree, c.Exact);
        EXPECT_EQ(d.Method, c.Method);
        EXPECT_EQ(d.Status, c.Status);
    }
}

// Values drawn from `levels` equally spaced values (0: all distinct).
std::vector<double> Sample(std::mt19937_64& rng, int size, int levels) {
    std::vector<double> v(static_cast<std::size_t>(size));
    for (double& d : v)
        d = levels > 0 ? static_cast<double>(rng() % static_cast<unsigned>(levels))
                       : static_cast<double>(rng() % 1000000007ULL) / 1000.0 + 1e-7 * static_cast<double>(rng() % 1000);
    return v;
}

// The exact method's own outcome for the p-value of two samples' statistic
// under a budget, from the single-method function: OK or the reason it gave
// none.
int ExactOutcome(const std::vector<double>& x, const std::vector<double>& y, double budget) {
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size()), one = 1;
    double value = -1;
    CvMTestStatTies(x.data(), &m, y.data(), &n, &value);
    double p = -1;
    int status = -1;
    CvMTestPValTiesBudget(x.data(), &m, y.data(), &n, &value, &one, &budget, &p, &status);
    return status;
}

bool TieFree(std::vector<double> x, const std::vector<double>& y) {
    x.insert(x.end(), y.begin(), y.end());
    std::sort(x.begin(), x.end());
    return std::adjacent_find(x.begin(), x.end()) == x.end();
}

// The entry points that choose a method report what the rule decides from
// the exact method's own outcome (taken from the single-method function).
TEST(MethodRule, EntryPointsFollowIt) {
    std::mt19937_64 rng(404);
    struct Data {
        const char* Name;
        int M, N, Levels;
    };
    const Data data[] = {{"tied", 24, 27, 8}, {"tie-free", 18, 21, 0}, {"tie-free, equal sizes", 16, 16, 0}};
    for (const Data& d : data) {
        const auto x = Sample(rng, d.M, d.Levels), y = Sample(rng, d.N, d.Levels);
        const bool tieFree = TieFree(x, y);
        ASSERT_EQ(tieFree, d.Levels == 0);
        for (const double budget : {0.0, 5000.0}) {
            const int outcome = ExactOutcome(x, y, budget);
            ASSERT_EQ(outcome, budget > 0 ? QUORVANE_STATUS_BUDGET : QUORVANE_STATUS_OK);
            for (const int method : {QUORVANE_METHOD_AUTO, QUORVANE_METHOD_EXACT, QUORVANE_METHOD_PERMUTATION,
                                     QUORVANE_METHOD_ASYMPTOTIC, 17}) {
                SCOPED_TRACE(testing::Message() << d.Name << ", budget " << budget << ", " << MethodName(method));
                const bool tries = method == QUORVANE_METHOD_AUTO || method == QUORVANE_METHOD_EXACT;
                const quorvane::MethodDecision want =
                    quorvane::DecideMethod(method, true, tieFree, tries ? outcome : quorvane::kExactNotTried);
                const int threads = 2, resamples = 300, seed = 5;
                const double noLimit = 0;
                double res[3];
                int distinct = -1, used = -2, status = -2;
                CvMTestTwoSample(x.data(), &d.M, y.data(), &d.N, &method, &budget, &noLimit, &threads, &resamples,
                                 &seed, nullptr, res, &distinct, &used, &status);
                EXPECT_EQ(used, want.Method);
                EXPECT_EQ(status, want.Status);
                EXPECT_EQ(std::isnan(res[1]), want.Method == QUORVANE_METHOD_NONE);
                if (!tieFree) continue;
                // Sizes alone: the tie-free null, no samples.
                const quorvane::MethodDecision alone =
                    quorvane::DecideMethod(method, false, true, tries ? outcome : quorvane::kExactNotTried);
                const int one = 1;
                double p = -1;
                CvMTestPValAuto(&d.M, &d.N, &res[0], &one, &method, &budget, &noLimit, &threads, nullptr, &p, &used,
                                &status);
                EXPECT_EQ(used, alone.Method);
                EXPECT_EQ(status, alone.Status);
            }
        }
    }
}

// A batch's tests, and one call per test.
struct Tests {
    std::vector<double> Data;
    std::vector<int> Sizes;
    std::vector<std::vector<double>> X, Y;

    void Add(std::vector<double> x, std::vector<double> y, int m, int n) {
        Data.insert(Data.end(), x.begin(), x.end());
        Data.insert(Data.end(), y.begin(), y.end());
        Sizes.push_back(m);
        Sizes.push_back(n);
        X.push_back(std::move(x));
        Y.push_back(std::move(y));
    }
    void Add(std::mt19937_64& rng, int m, int n, int levels) {
        Add(Sample(rng, m, levels), Sample(rng, n, levels), m, n);
    }
    int Count() const { return static_cast<int>(X.size()); }
    // The tests in another order: order[k] is the old index of new test k.
    Tests Reordered(const std::vector<int>& order) const {
        Tests t;
        for (int i : order)
            t.Add(X[static_cast<std::size_t>(i)], Y[static_cast<std::size_t>(i)],
                  Sizes[2 * static_cast<std::size_t>(i)], Sizes[2 * static_cast<std::size_t>(i) + 1]);
        return t;
    }
};

struct Settings {
    int Method = QUORVANE_METHOD_AUTO;
    double MaxBytes = 0;
    double MaxSeconds = 0;
    int Threads = 1;
    int Resamples = 500;
    int Seed = 21;
    const int* Cancel = nullptr;
};

struct Rows {
    std::vector<double> Results;
    std::vector<int> Info;
};

Rows RunBatch(const Tests& t, const Settings& s, QuorvaneProgress progress = nullptr, void* context = nullptr) {
    Rows r;
    const int count = t.Count();
    r.Results.assign(3 * t.X.size(), -7.0);
    r.Info.assign(3 * t.X.size(), -7);
    CvMTestBatchProgress(t.Data.data(), t.Sizes.data(), &count, &s.Method, &s.MaxBytes, &s.MaxSeconds, &s.Threads,
                         &s.Resamples, &s.Seed, s.Cancel, progress, context, r.Results.data(), r.Info.data());
    return r;
}

Rows RunSingly(const Tests& t, const Settings& s) {
    Rows r;
    r.Results.resize(3 * t.X.size());
    r.Info.resize(3 * t.X.size());
    for (std::size_t i = 0; i < t.X.size(); ++i)
        CvMTestTwoSample(t.X[i].data(), &t.Sizes[2 * i], t.Y[i].data(), &t.Sizes[2 * i + 1], &s.Method, &s.MaxBytes,
                         &s.MaxSeconds, &s.Threads, &s.Resamples, &s.Seed, s.Cancel, &r.Results[3 * i], &r.Info[3 * i],
                         &r.Info[3 * i + 1], &r.Info[3 * i + 2]);
    return r;
}

// Row i of a against row order[i] of b... or the same index when order is empty.
void ExpectSameRows(const Rows& a, const Rows& b, const std::vector<int>& order = {}) {
    const std::size_t count = a.Info.size() / 3;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = order.empty() ? k : static_cast<std::size_t>(order[k]);
        for (int j = 0; j < 3; ++j) {
            EXPECT_TRUE(SameBits(a.Results[3 * k + j], b.Results[3 * i + j])) << "row " << k << ", result " << j;
            EXPECT_EQ(a.Info[3 * k + j], b.Info[3 * i + j]) << "row " << k << ", info " << j;
        }
    }
}

// Tied and tie-free tests of many sizes, some sharing a tabulation, with bad
// input among them.
Tests Mixed(std::mt19937_64& rng) {
    Tests t;
    t.Add(rng, 30, 33, 9);
    for (int k = 0; k < 3; ++k) t.Add(rng, 17, 19, 0);
    t.Add(rng, 19, 17, 0);
    t.Add(rng, 8, 9, 3);
    t.Add(rng, 26, 24, 0);
    t.Add(rng, 36, 40, 20);
    t.Add(rng, 56, 60, 24);
    t.Add(rng, 12, 12, 0);
    t.Add(rng, 1, 1, 1);
    t.Add(rng, 22, 25, 6);
    std::vector<double> bad = Sample(rng, 6, 3);
    bad[1] = kNaN;
    t.Add(bad, Sample(rng, 5, 3), 6, 5);
    t.Add({}, {1.0, 2.0}, 0, 2);
    t.Add(rng, 3, 40, 0);
    return t;
}

// The bytes the exact method of test i plans alone (no budget), from the
// plan of a batch of that test only; 0 when it runs none.
double PlannedAlone(const Tests& t, std::size_t i) {
    Tests one;
    one.Add(t.X[i], t.Y[i], t.Sizes[2 * i], t.Sizes[2 * i + 1]);
    const int count = 1, method = QUORVANE_METHOD_AUTO, threads = 1, resamples = 100;
    const double noBudget = 0;
    double costs[2] = {-1, -1};
    int plan[4];
    CvMTestBatchPlan(one.Data.data(), one.Sizes.data(), &count, &method, &noBudget, &threads, &resamples, costs, plan);
    return costs[0];
}

// A batch counts its bookkeeping (well below 64 KB for these batches) in
// the budget, so a test whose exact method needs within that of the budget
// may fall back in a batch though it is exact alone. The comparisons below
// keep their budgets away from every such edge.
void ExpectNoEdgeNear(const Tests& t, double budget) {
    if (budget <= 0) return;
    for (std::size_t i = 0; i < t.X.size(); ++i) {
        if (t.Sizes[2 * i] < 1 || t.Sizes[2 * i + 1] < 1) continue;
        const double bytes = PlannedAlone(t, i);
        EXPECT_FALSE(bytes > budget - 65536 && bytes <= budget) << "test " << i << " plans " << bytes << " bytes";
    }
}

// A budget that stops the exact method of some tests and not of others, in
// the widest gap between the tests' planned bytes, far from every edge; 0
// when no gap is wide enough.
double BudgetBetweenEdges(const Tests& t) {
    std::vector<double> bytes;
    for (std::size_t i = 0; i < t.X.size(); ++i)
        if (t.Sizes[2 * i] >= 1 && t.Sizes[2 * i + 1] >= 1) bytes.push_back(PlannedAlone(t, i));
    std::sort(bytes.begin(), bytes.end());
    double best = 0, gap = 0;
    for (std::size_t k = 0; k + 1 < bytes.size(); ++k)
        if (bytes[k] > 0 && bytes[k + 1] - bytes[k] > gap) {
            gap = bytes[k + 1] - bytes[k];
            best = bytes[k] + 65536 + (gap - 65536) / 2;  // 64 KB above the lower edge, below the upper
        }
    return gap > 2 * 65536 ? std::floor(best) : 0;
}

// Results are those of one call per test, whatever the order of the tests
// (costliest first is an internal order), the thread count (10^6 included)
// and the budget.
TEST(Batch, OrderThreadsAndBudgetChangeNothing) {
    std::mt19937_64 rng(2718);
    const Tests tests = Mixed(rng);
    std::vector<int> order(static_cast<std::size_t>(tests.Count()));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    const Tests shuffled = tests.Reordered(order);
    bool sawFallback = false, sawExact = false;
    const double between = BudgetBetweenEdges(tests);
    ASSERT_GT(between, 0);
    for (const double budget : {0.0, between}) {
        ExpectNoEdgeNear(tests, budget);
        Settings s;
        s.MaxBytes = budget;
        const Rows single = RunSingly(tests, s);
        for (std::size_t i = 0; i < single.Info.size() / 3; ++i) {
            sawFallback |= single.Info[3 * i + 2] == QUORVANE_STATUS_BUDGET;
            sawExact |= budget > 0 && single.Info[3 * i + 1] == QUORVANE_METHOD_EXACT;
        }
        for (const int threads : {1, 3, 1000000, 0}) {
            SCOPED_TRACE(testing::Message() << "budget " << budget << ", threads " << threads);
            s.Threads = threads;
            ExpectSameRows(RunBatch(tests, s), single);
            ExpectSameRows(RunBatch(shuffled, s), single, order);
        }
    }
    EXPECT_TRUE(sawFallback) << "the budget was meant to stop some tabulations";
    EXPECT_TRUE(sawExact) << "the budget was meant to let some tabulations through";
}

// Beyond 2^128 paths the counts a test runs (compensated doubles where
// their plan fits the budget, else doubles) decide its last bits, so they
// are chosen against the whole budget, as for the test alone, however the
// batch shares the budget out while it plans side by side and runs.
TEST(Batch, CountsBeyondTwoTo128AsForATestAlone) {
    std::mt19937_64 rng(1618);
    Tests tests;
    for (int k = 0; k < 3; ++k) tests.Add(rng, 40, 200, 0);
    tests.Add(rng, 17, 19, 0);
    const double alone = PlannedAlone(tests, 0);
    ASSERT_GT(alone, 0);
    Settings s;
    s.MaxBytes = std::floor(1.4 * alone);
    ExpectNoEdgeNear(tests, s.MaxBytes);
    ASSERT_LT(s.MaxBytes / 3, alone) << "a third of the budget was meant not to hold one test";
    const Rows single = RunSingly(tests, s);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(single.Info[3 * static_cast<std::size_t>(i) + 1], QUORVANE_METHOD_EXACT);
    for (const int threads : {1, 3, 0}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        s.Threads = threads;
        ExpectSameRows(RunBatch(tests, s), single);
    }
}

// Tests without ties whose question the whole table answers more cheaply
// (a tiny sample against a long one; many tests of small equal sizes that
// share one tabulation) run on the engine the planner names, and their
// p-values are the exact counts of a lattice enumeration over all paths,
// rounded once, on any thread count, with and without a budget (under a
// budget every job is planned before it is queued), and the p-values of one
// call per test.
TEST(Batch, JobsOnTheWholeTableAgreeWithTheEnumeration) {
    std::mt19937_64 rng(4242);
    struct Case {
        int M, N, Tests;
    };
    const Case cases[] = {{2, 300, 3}, {3, 200, 3}, {10, 12, 12}, {7, 7, 9}};
    Tests tests;
    for (const Case& c : cases)
        for (int k = 0; k < c.Tests; ++k) tests.Add(rng, c.M, c.N, 0);
    bool sawTable = false;
    std::size_t first = 0;
    for (const Case& c : cases) {
        // The question of the case's tests together, as the batch asks it.
        std::vector<long long> u;
        for (int k = 0; k < c.Tests; ++k) {
            const std::size_t i = first + static_cast<std::size_t>(k);
            const CXTieBlocks blocks(tests.X[i].data(), c.M, tests.Y[i].data(), c.N);
            u.push_back(static_cast<long long>(CXCvMTestTies(c.M, c.N).IntegerStatistic(blocks)));
        }
        CXExactPlanner::CXQuestion q;
        q.M = c.M;
        q.N = c.N;
        q.Thresholds = static_cast<int>(u.size());
        q.Lo = *std::min_element(u.begin(), u.end());
        q.Hi = *std::max_element(u.begin(), u.end());
        q.Beyond = CXExactPlanner::OneStatistic;
        const CXExactPlanner planner(q, nullptr);
        sawTable |= planner.Plan().Engine == CXExactPlanner::WholeTable;
        first += static_cast<std::size_t>(c.Tests);
    }
    EXPECT_TRUE(sawTable) << "no case went to the whole table";
    std::vector<double> expected;
    for (const Case& c : cases) {
        const auto dist = oracle::Distribution(c.M, c.N);
        const std::uint64_t total = oracle::TotalPaths(dist);
        for (int k = 0; k < c.Tests; ++k) {
            const std::size_t i = expected.size();
            const CXTieBlocks blocks(tests.X[i].data(), c.M, tests.Y[i].data(), c.N);
            const long long u = static_cast<long long>(CXCvMTestTies(c.M, c.N).IntegerStatistic(blocks));
            expected.push_back(static_cast<double>(oracle::CountAtLeast(dist, u)) / static_cast<double>(total));
        }
    }
    for (const double budget : {0.0, 1e9}) {
        Settings s;
        s.MaxBytes = budget;
        const Rows single = RunSingly(tests, s);
        for (const int threads : {1, 3, 0}) {
            SCOPED_TRACE(testing::Message() << "budget " << budget << ", threads " << threads);
            s.Threads = threads;
            const Rows rows = RunBatch(tests, s);
            ExpectSameRows(rows, single);
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(rows.Info[3 * i + 1], QUORVANE_METHOD_EXACT) << "test " << i;
                EXPECT_TRUE(SameBits(rows.Results[3 * i + 1], expected[i])) << "test " << i;
            }
        }
    }
}

// The batch's own records and blocks count in the budget: a budget that they
// fill leaves no room for any tabulation, and a test that fits alone at its
// very edge does not fit in a batch there.
TEST(Batch, BookkeepingCountsInTheBudget) {
    std::mt19937_64 rng(99);
    const Tests tests = Mixed(rng);
    // One thread: no job is planned before the run; more: all are.
    for (const int threads : {1, 4})
        for (const double budget : {1.0, 64.0}) {
            for (const int method : {QUORVANE_METHOD_AUTO, QUORVANE_METHOD_EXACT}) {
                SCOPED_TRACE(testing::Message()
                             << "threads " << threads << ", budget " << budget << ", " << MethodName(method));
                Settings s;
                s.MaxBytes = budget;
                s.Method = method;
                s.Threads = threads;
                const Rows r = RunBatch(tests, s);
                for (int i = 0; i < tests.Count(); ++i) {
                    const int status = r.Info[3 * static_cast<std::size_t>(i) + 2];
                    const int used = r.Info[3 * static_cast<std::size_t>(i) + 1];
                    if (tests.Sizes[2 * static_cast<std::size_t>(i)] < 1) {
                        EXPECT_EQ(status, QUORVANE_STATUS_BAD_SIZES) << i;
                        continue;
                    }
                    const auto& xi = tests.X[static_cast<std::size_t>(i)];
                    if (std::any_of(xi.begin(), xi.end(), [](double v) { return std::isnan(v); })) {
                        EXPECT_EQ(status, QUORVANE_STATUS_BAD_ARGUMENT) << i;
                        continue;
                    }
                    EXPECT_EQ(status, QUORVANE_STATUS_BUDGET) << i;
                    const bool tieFree =
                        TieFree(tests.X[static_cast<std::size_t>(i)], tests.Y[static_cast<std::size_t>(i)]);
                    const quorvane::MethodDecision d =
                        quorvane::DecideMethod(method, true, tieFree, QUORVANE_STATUS_BUDGET);
                    EXPECT_EQ(used, d.Method) << i;
                    EXPECT_EQ(std::isnan(r.Results[3 * static_cast<std::size_t>(i) + 1]),
                              d.Method == QUORVANE_METHOD_NONE)
                        << i;
                }
            }
        }
    // One tied test at the edge of its tabulation's budget.
    const auto x = Sample(rng, 28, 10), y = Sample(rng, 31, 10);
    const long long edge = budgettest::SmallestBudget(
        [&](long long bytes) { return ExactOutcome(x, y, static_cast<double>(bytes)) == QUORVANE_STATUS_OK; });
    Tests one;
    one.Add(x, y, 28, 31);
    Settings s;
    s.Threads = 2;
    s.MaxBytes = static_cast<double>(edge);
    const Rows alone = RunSingly(one, s);
    ASSERT_EQ(alone.Info[1], QUORVANE_METHOD_EXACT);
    const Rows atEdge = RunBatch(one, s);
    EXPECT_EQ(atEdge.Info[1], QUORVANE_METHOD_PERMUTATION);
    EXPECT_EQ(atEdge.Info[2], QUORVANE_STATUS_BUDGET);
    s.MaxBytes = static_cast<double>(edge + 4096);
    const Rows above = RunBatch(one, s);
    EXPECT_EQ(above.Info[1], QUORVANE_METHOD_EXACT);
    EXPECT_TRUE(SameBits(above.Results[1], alone.Results[1]));
}

// What the progress callback sees.
struct Watch {
    const Rows* Out = nullptr;
    int Total = 0;
    int Last = 0;
    int Calls = 0;
    std::vector<int> Seen;       // per test: times counted
    std::atomic<int> Inside{0};  // calls running now
    int Overlaps = 0;
    int Unwritten = 0;  // rows counted before they were written
    int CancelAfter = 0;
    int* Flag = nullptr;
    int MostThreads = 0;
};

void OnProgress(int done, int total, int test, void* context) {
    Watch& w = *static_cast<Watch*>(context);
    if (w.Inside.fetch_add(1) != 0) ++w.Overlaps;
    ++w.Calls;
    EXPECT_EQ(done, w.Last + 1);
    EXPECT_EQ(total, w.Total);
    w.Last = done;
    if (test >= 0 && test < w.Total) {
        ++w.Seen[static_cast<std::size_t>(test)];
        const std::size_t i = static_cast<std::size_t>(test);
        if (w.Out->Info[3 * i + 1] == -7 || w.Out->Info[3 * i + 2] == -7 || w.Out->Results[3 * i] == -7.0)
            ++w.Unwritten;
    } else {
        ADD_FAILURE() << "test index " << test;
    }
    w.MostThreads = std::max(w.MostThreads, tabtest::ProcessThreads());
    if (w.Flag != nullptr && done == w.CancelAfter) __atomic_store_n(w.Flag, 1, __ATOMIC_RELAXED);
    w.Inside.fetch_sub(1);
}

// Runs the batch into rows that the callback can see while they fill.
Rows Watched(const Tests& t, const Settings& s, Watch& w) {
    Rows r;
    const int count = t.Count();
    r.Results.assign(3 * t.X.size(), -7.0);
    r.Info.assign(3 * t.X.size(), -7);
    w.Out = &r;
    w.Total = count;
    w.Seen.assign(t.X.size(), 0);
    CvMTestBatchProgress(t.Data.data(), t.Sizes.data(), &count, &s.Method, &s.MaxBytes, &s.MaxSeconds, &s.Threads,
                         &s.Resamples, &s.Seed, s.Cancel, OnProgress, &w, r.Results.data(), r.Info.data());
    return r;
}

TEST(BatchProgress, CountsEveryTestOnceAfterItsRow) {
    std::mt19937_64 rng(5150);
    const Tests tests = Mixed(rng);
    Settings s;
    const Rows reference = RunBatch(tests, s);
    for (const int threads : {1, 4, 0}) {
        for (const double budget : {0.0, 3e5}) {
            SCOPED_TRACE(testing::Message() << "threads " << threads << ", budget " << budget);
            s.Threads = threads;
            s.MaxBytes = budget;
            Watch w;
            const Rows r = Watched(tests, s, w);
            EXPECT_EQ(w.Calls, tests.Count());
            EXPECT_EQ(w.Last, tests.Count());
            for (int seen : w.Seen) EXPECT_EQ(seen, 1);
            EXPECT_EQ(w.Overlaps, 0);
            EXPECT_EQ(w.Unwritten, 0);
            ExpectSameRows(r, RunBatch(tests, s));
        }
    }
    // A null callback is CvMTestBatch.
    s = Settings();
    Rows plain;
    plain.Results.assign(3 * tests.X.size(), -7.0);
    plain.Info.assign(3 * tests.X.size(), -7);
    const int count = tests.Count();
    CvMTestBatch(tests.Data.data(), tests.Sizes.data(), &count, &s.Method, &s.MaxBytes, &s.MaxSeconds, &s.Threads,
                 &s.Resamples, &s.Seed, nullptr, plain.Results.data(), plain.Info.data());
    ExpectSameRows(plain, reference);
}

// Cancelling from inside the callback after k tests: those keep their rows
// (as an uncancelled batch gives them), every other test is CANCELLED and
// not counted. On one thread nothing else runs meanwhile, so exactly k are
// counted; on more, the tests already running may finish too.
TEST(BatchProgress, CancelFromTheCallbackKeepsFinishedRows) {
    std::mt19937_64 rng(6174);
    Tests tests;
    for (int k = 0; k < 14; ++k) tests.Add(rng, 10 + k, 12 + k, k % 2 == 0 ? 0 : 4 + k);
    Settings s;
    const Rows reference = RunBatch(tests, s);
    for (const int threads : {1, 4}) {
        for (const int k : {1, 5, 13}) {
            SCOPED_TRACE(testing::Message() << "threads " << threads << ", cancel after " << k);
            int flag = 0;
            s.Threads = threads;
            s.Cancel = &flag;
            Watch w;
            w.Flag = &flag;
            w.CancelAfter = k;
            const Rows r = Watched(tests, s, w);
            if (threads == 1)
                EXPECT_EQ(w.Calls, k);
            else
                EXPECT_GE(w.Calls, k);
            int cancelled = 0;
            for (std::size_t i = 0; i < tests.X.size(); ++i) {
                if (w.Seen[i] == 1) {
                    for (int j = 0; j < 3; ++j) {
                        EXPECT_TRUE(SameBits(r.Results[3 * i + j], reference.Results[3 * i + j])) << i;
                        EXPECT_EQ(r.Info[3 * i + j], reference.Info[3 * i + j]) << i;
                    }
                } else {
                    ++cancelled;
                    EXPECT_EQ(w.Seen[i], 0);
                    EXPECT_EQ(r.Info[3 * i + 1], QUORVANE_METHOD_NONE) << i;
                    EXPECT_EQ(r.Info[3 * i + 2], QUORVANE_STATUS_CANCELLED) << i;
                    EXPECT_TRUE(std::isnan(r.Results[3 * i + 1])) << i;
                }
            }
            EXPECT_EQ(cancelled + w.Calls, tests.Count());
        }
    }
}

// A big batch stops soon after a cancel from the callback, however many
// tests wait: on one thread no test is counted after the one whose call set
// the flag, on more only the tests already running may still finish. The
// finished rows are those of one call per test; every other test is
// CANCELLED. A flag set before the call cancels every test, none counted.
TEST(BatchProgress, CancelStopsABigBatchAtOnce) {
    std::mt19937_64 rng(1618);
    Tests tests;
    for (int k = 0; k < 20000; ++k) tests.Add(rng, 10, 10, 4);
    struct Case {
        int Threads, CancelAfter;
    };
    const Case cases[] = {{1, 10}, {4, 10}, {0, 10}, {1, 0}, {4, 0}};
    for (const Case& c : cases) {
        const int threads = c.Threads > 0 ? c.Threads : static_cast<int>(std::thread::hardware_concurrency());
        SCOPED_TRACE(testing::Message() << "threads " << c.Threads << ", cancel after " << c.CancelAfter);
        int flag = c.CancelAfter == 0 ? 1 : 0;
        Settings s;
        s.Threads = c.Threads;
        s.Cancel = &flag;
        Watch w;
        w.Flag = &flag;
        w.CancelAfter = c.CancelAfter;
        const Rows r = Watched(tests, s, w);
        if (c.CancelAfter == 0) {
            EXPECT_EQ(w.Calls, 0);
        } else if (c.Threads == 1) {
            EXPECT_EQ(w.Calls, c.CancelAfter);
        } else {
            EXPECT_GE(w.Calls, c.CancelAfter);
            EXPECT_LE(w.Calls, c.CancelAfter + threads - 1);
        }
        Tests finished;
        std::vector<std::size_t> which;
        int cancelled = 0;
        for (std::size_t i = 0; i < tests.X.size(); ++i) {
            if (w.Seen[i] == 1) {
                finished.Add(tests.X[i], tests.Y[i], 10, 10);
                which.push_back(i);
                continue;
            }
            ++cancelled;
            ASSERT_EQ(r.Info[3 * i + 1], QUORVANE_METHOD_NONE) << i;
            ASSERT_EQ(r.Info[3 * i + 2], QUORVANE_STATUS_CANCELLED) << i;
            ASSERT_TRUE(std::isnan(r.Results[3 * i + 1])) << i;
        }
        EXPECT_EQ(cancelled + w.Calls, tests.Count());
        Settings single;
        const Rows alone = RunSingly(finished, single);
        for (std::size_t k = 0; k < which.size(); ++k)
            for (int j = 0; j < 3; ++j) {
                EXPECT_TRUE(SameBits(r.Results[3 * which[k] + j], alone.Results[3 * k + j])) << which[k];
                EXPECT_EQ(r.Info[3 * which[k] + j], alone.Info[3 * k + j]) << which[k];
            }
    }
}

// What the work callback sees.
struct WorkWatch {
    int Total = 0;
    int Last = 0;
    std::vector<int> Seen;          // per test: times counted
    std::vector<double> Fractions;  // work done / total at each call
    std::vector<int> DoneAt;        // tests counted at each call
    std::vector<int> TestAt;        // the test of each call (-1: a tabulation moved on)
    double WorkTotal = -1;
    bool Backwards = false;  // work done fell, or passed the total
    std::atomic<int> Inside{0};
    int Overlaps = 0;
};

void OnWork(int done, int total, int test, double workDone, double workTotal, void* context) {
    WorkWatch& w = *static_cast<WorkWatch*>(context);
    if (w.Inside.fetch_add(1) != 0) ++w.Overlaps;
    EXPECT_EQ(total, w.Total);
    if (test >= 0) {
        EXPECT_EQ(done, w.Last + 1);
        ASSERT_LT(test, w.Total);
        ++w.Seen[static_cast<std::size_t>(test)];
    } else {
        EXPECT_EQ(test, -1);
        EXPECT_EQ(done, w.Last);
    }
    w.Last = done;
    const double f = workTotal > 0 ? workDone / workTotal : -1;
    if (!w.Fractions.empty() && (f < w.Fractions.back() || workDone > workTotal * (1 + 1e-12))) w.Backwards = true;
    w.Fractions.push_back(f);
    w.DoneAt.push_back(done);
    w.TestAt.push_back(test);
    w.WorkTotal = workTotal;
    w.Inside.fetch_sub(1);
}

Rows WorkWatched(const Tests& t, const Settings& s, WorkWatch& w) {
    Rows r;
    const int count = t.Count();
    r.Results.assign(3 * t.X.size(), -7.0);
    r.Info.assign(3 * t.X.size(), -7);
    w.Total = count;
    w.Seen.assign(t.X.size(), 0);
    CvMTestBatchProgressWork(t.Data.data(), t.Sizes.data(), &count, &s.Method, &s.MaxBytes, &s.MaxSeconds, &s.Threads,
                             &s.Resamples, &s.Seed, s.Cancel, OnWork, &w, r.Results.data(), r.Info.data());
    return r;
}

// Progress in work: the same rows as without it, each test counted once,
// the fraction done never falling and ending at 1, and one long
// tabulation alone reporting a fraction done as its diagonals finish.
TEST(BatchProgress, WorkCountsEveryTestAndTheRowsOfATabulation) {
    std::mt19937_64 rng(3141);
    const Tests mixed = Mixed(rng);
    Tests single;
    single.Add(rng, 40, 44, 0);
    struct Case {
        const char* Name;
        const Tests* T;
        int Threads;
        double Budget;
    };
    const Case cases[] = {{"mixed, 1 thread", &mixed, 1, 0.0},
                          {"mixed, 4 threads", &mixed, 4, 0.0},
                          {"mixed, budget", &mixed, 4, 3e5},
                          {"one tabulation, 1 thread", &single, 1, 0.0},
                          {"one tabulation, 3 threads", &single, 3, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Settings s;
        s.Threads = c.Threads;
        s.MaxBytes = c.Budget;
        WorkWatch w;
        const Rows r = WorkWatched(*c.T, s, w);
        ExpectSameRows(r, RunBatch(*c.T, s));
        for (int seen : w.Seen) EXPECT_EQ(seen, 1);
        EXPECT_EQ(w.Last, c.T->Count());
        EXPECT_EQ(w.Overlaps, 0);
        EXPECT_FALSE(w.Backwards) << [&] {
            std::string f;
            for (std::size_t k = 0; k < w.Fractions.size(); ++k)
                f += std::to_string(w.TestAt[k]) + ":" + std::to_string(w.Fractions[k]) + " ";
            return f;
        }();
        ASSERT_FALSE(w.Fractions.empty());
        EXPECT_NEAR(w.Fractions.back(), 1.0, 1e-9);
        if (c.T == &single) {
            // Before its one test is counted, the tabulation has reported
            // its way through the diagonals.
            int inside = 0;
            for (std::size_t k = 0; k < w.Fractions.size(); ++k)
                if (w.TestAt[k] == -1 && w.Fractions[k] > 0.05 && w.Fractions[k] < 0.95) ++inside;
            EXPECT_GE(inside, 5);
        }
    }
}

// Tests weigh their estimated work: beside one long exact tabulation, many
// tests that fall back at once (tie-free, beyond the budget: the asymptotic
// p-value) are a small share of the work though most of the tests, whether
// they are refused by a plan made before the run (several threads) or as
// each comes to run (one thread, in the order of the tests).
TEST(BatchProgress, InstantFallbacksWeighLittle) {
    std::mt19937_64 rng(2719);
    Tests tests;
    for (int k = 0; k < 40; ++k) tests.Add(rng, 400, 420, 0);
    tests.Add(rng, 70, 74, 30);  // tied, exact within the budget
    const std::size_t exact = 40;
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        Settings s;
        s.Threads = threads;
        s.MaxBytes = 40e6;
        WorkWatch w;
        const Rows r = WorkWatched(tests, s, w);
        ASSERT_EQ(r.Info[3 * exact + 1], QUORVANE_METHOD_EXACT);
        for (std::size_t k = 0; k < exact; ++k) ASSERT_EQ(r.Info[3 * k + 1], QUORVANE_METHOD_ASYMPTOTIC) << k;
        // The weights, from the plan: the tabulation's work against the
        // values of the fallbacks.
        std::vector<double> costs(2 * tests.X.size());
        std::vector<int> plan(4 * tests.X.size());
        const int count = tests.Count();
        CvMTestBatchPlan(tests.Data.data(), tests.Sizes.data(), &count, &s.Method, &s.MaxBytes, &s.Threads,
                         &s.Resamples, costs.data(), plan.data());
        double fallbacks = 0;
        for (std::size_t k = 0; k < exact; ++k) fallbacks += costs[2 * k + 1];
        ASSERT_LT(fallbacks, 0.05 * costs[2 * exact + 1]);
        // When the fallbacks are counted, the fraction done is about their
        // share, however many of the tests they are.
        for (std::size_t k = 0; k < w.Fractions.size(); ++k) {
            if (w.TestAt[k] >= 0 && w.TestAt[k] < static_cast<int>(exact)) {
                EXPECT_LT(w.Fractions[k], 0.05) << "call " << k;
            }
        }
    }
}

// Whatever `threads` asks, no more threads than the cores work for the
// batch: its runners (one per core at most, the caller's among them) and
// the further threads of the tabulations they run (together at most the
// cores less one), so fewer than twice the cores exist at any moment.
TEST(Batch, ThreadsBoundedByTheCores) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    ASSERT_GE(cores, 1);
    std::mt19937_64 rng(8128);
    Tests tests;
    // Tests long enough to overlap, and more of them than cores.
    for (int k = 0; k < 3 * cores + 4; ++k) tests.Add(rng, 26 + k % 5, 28 + k % 7, 8 + k % 3);
    Settings s;
    s.Threads = 1;
    const Rows one = RunBatch(tests, s);
    s.Threads = 1000000;
    const int before = tabtest::ThreadsBefore();
    Watch w;
    const Rows many = Watched(tests, s, w);
    ExpectSameRows(many, one);
    EXPECT_LE(w.MostThreads - before, 2 * cores - 2);
}

// The plan: groups, methods and statuses as the batch then has them, a
// group's figures on its first test, bytes at least the peak the tabulation
// reaches, more work for larger tests.
TEST(BatchPlan, AgreesWithTheBatch) {
    std::mt19937_64 rng(1729);
    const Tests tests = Mixed(rng);
    const int count = tests.Count();
    const double between = BudgetBetweenEdges(tests);  // some tests within it, some beyond
    ASSERT_GT(between, 0);
    for (const double budget : {0.0, 1.0, between, 1e9}) {
        for (const int method : {QUORVANE_METHOD_AUTO, QUORVANE_METHOD_EXACT, QUORVANE_METHOD_PERMUTATION}) {
            SCOPED_TRACE(testing::Message() << "budget " << budget << ", " << MethodName(method));
            Settings s;
            s.MaxBytes = budget;
            s.Method = method;
            s.Threads = 3;
            std::vector<double> costs(2 * tests.X.size(), -1);
            std::vector<int> plan(4 * tests.X.size(), -7);
            CvMTestBatchPlan(tests.Data.data(), tests.Sizes.data(), &count, &s.Method, &s.MaxBytes, &s.Threads,
                             &s.Resamples, costs.data(), plan.data());
            const Rows r = RunBatch(tests, s);
            if (budget == between && method == QUORVANE_METHOD_AUTO) {
                int exact = 0, over = 0;
                for (std::size_t i = 0; i < tests.X.size(); ++i) {
                    exact += plan[4 * i + 1] == QUORVANE_METHOD_EXACT;
                    over += plan[4 * i + 2] == QUORVANE_STATUS_BUDGET;
                }
                EXPECT_GT(exact, 0);
                EXPECT_GT(over, 0);
            }
            for (std::size_t i = 0; i < tests.X.size(); ++i) {
                EXPECT_EQ(plan[4 * i], r.Info[3 * i]) << i;
                EXPECT_EQ(plan[4 * i + 1], r.Info[3 * i + 1]) << i;
                EXPECT_EQ(plan[4 * i + 2], r.Info[3 * i + 2]) << i;
                const int group = plan[4 * i + 3];
                ASSERT_GE(group, 0);
                ASSERT_LE(group, static_cast<int>(i));
                const bool exact = plan[4 * i + 1] == QUORVANE_METHOD_EXACT;
                const bool free = r.Info[3 * i + 1] != QUORVANE_METHOD_NONE && TieFree(tests.X[i], tests.Y[i]);
                if (group != static_cast<int>(i)) {
                    // Shares the first test's tabulation: tie-free, the same sizes.
                    const std::size_t g = static_cast<std::size_t>(group);
                    EXPECT_TRUE(exact && free) << i;
                    EXPECT_EQ(std::min(tests.Sizes[2 * g], tests.Sizes[2 * g + 1]),
                              std::min(tests.Sizes[2 * i], tests.Sizes[2 * i + 1]));
                    EXPECT_EQ(std::max(tests.Sizes[2 * g], tests.Sizes[2 * g + 1]),
                              std::max(tests.Sizes[2 * i], tests.Sizes[2 * i + 1]));
                    EXPECT_EQ(costs[2 * i], 0.0);
                    EXPECT_EQ(costs[2 * i + 1], 0.0);
                } else if (exact && free) {
                    // No earlier test of the same sizes runs exactly.
                    for (std::size_t j = 0; j < i; ++j)
                        EXPECT_FALSE(plan[4 * j + 1] == QUORVANE_METHOD_EXACT && TieFree(tests.X[j], tests.Y[j]) &&
                                     std::min(tests.Sizes[2 * j], tests.Sizes[2 * j + 1]) ==
                                         std::min(tests.Sizes[2 * i], tests.Sizes[2 * i + 1]) &&
                                     std::max(tests.Sizes[2 * j], tests.Sizes[2 * j + 1]) ==
                                         std::max(tests.Sizes[2 * i], tests.Sizes[2 * i + 1]))
                            << i << " should share with " << j;
                }
                EXPECT_EQ(costs[2 * i] > 0.0, exact && group == static_cast<int>(i)) << i;
                EXPECT_EQ(costs[2 * i + 1] > 0.0,
                          plan[4 * i + 1] != QUORVANE_METHOD_NONE && group == static_cast<int>(i))
                    << i;
            }
        }
    }
}

// The plan's bytes against what a run of the engine it names holds at its
// peak (on one thread, as the plan counts them: the whole table, or the
// bounds and the one-statistic tabulation), and its work against the nodes
// or window slots the one-statistic tabulation stores.
TEST(BatchPlan, BytesAndWorkAgainstTheTabulation) {
    std::mt19937_64 rng(31337);
    struct Case {
        int M, N, Levels;
    };
    const Case cases[] = {{10, 12, 0},  {20, 22, 0}, {24, 24, 0}, {25, 30, 0}, {30, 31, 0}, {30, 34, 12},
                          {40, 44, 25}, {33, 33, 6}, {18, 45, 9}, {2, 40, 0},  {59, 71, 0}, {50, 51, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.M << ", " << c.N << ", levels " << c.Levels);
        const auto x = Sample(rng, c.M, c.Levels), y = Sample(rng, c.N, c.Levels);
        Tests one;
        one.Add(x, y, c.M, c.N);
        const int count = 1, method = QUORVANE_METHOD_AUTO, threads = 1, resamples = 1000;
        const double noBudget = 0;
        double costs[2] = {-1, -1};
        int plan[4] = {-7, -7, -7, -7};
        CvMTestBatchPlan(one.Data.data(), one.Sizes.data(), &count, &method, &noBudget, &threads, &resamples, costs,
                         plan);
        ASSERT_EQ(plan[1], QUORVANE_METHOD_EXACT);
        // The same tabulation, run.
        const CXTieBlocks blocks(x.data(), c.M, y.data(), c.N);
        const CXCvMTestTies stat(c.M, c.N);
        const long long u = static_cast<long long>(stat.IntegerStatistic(blocks));
        CXTabulationMonitor monitor;
        monitor.Threads = 1;
        CXBoundedTailProb tail(c.M, c.N, blocks.TieFree() ? nullptr : blocks.Sizes.data(),
                               blocks.TieFree() ? 0 : blocks.Count, &monitor);
        double p = -1;
        tail.PValues(&u, 1, &p);
        EXPECT_TRUE(p >= 0.0 && p <= 1.0);
        // The engine the batch's plan names, run as a single test runs it.
        CXExactPlanner::CXQuestion q;
        q.M = c.M;
        q.N = c.N;
        q.Blocks = blocks.TieFree() ? nullptr : blocks.Sizes.data();
        q.BlockCount = blocks.TieFree() ? 0 : blocks.Count;
        q.Thresholds = 1;
        q.Lo = q.Hi = u;
        q.Beyond = CXExactPlanner::OneStatistic;
        CXExactPlanner::CXPlan ran;
        long long peak = -1;
        double planned = -1;
        quorvane::ExactLimits limits;
        ASSERT_EQ(quorvane::RunPlanned(
                      q, limits, [&](const CXCVMTailProb& table) { planned = table.Probability(u); },
                      [&](CXBoundedTailProb& bounded) { planned = bounded(u); }, &ran, &peak),
                  QUORVANE_STATUS_OK);
        EXPECT_EQ(planned, p);
        EXPECT_GE(costs[0], static_cast<double>(peak));
        if (ran.Engine == CXExactPlanner::OneStatistic) {
            EXPECT_GE(costs[0], static_cast<double>(monitor.PeakBytes));
        }
        // The work orders and packs tests, so it stays within a small
        // factor of the nodes or slots the run stores.
        EXPECT_GE(costs[1], 0.5 * static_cast<double>(tail.NodesStored));
        EXPECT_LE(costs[1], 8.0 * static_cast<double>(tail.NodesStored) + 1000.0);
        EXPECT_GT(costs[1], 0.0);
    }
}

}  // namespace
