// The exact planner: whichever engine it picks, a p-value has the bits of the
// exact count over the total (the whole table's bits below 2^53 paths); the
// bytes a planned run holds never pass its plan; a question beyond the budget
// is refused by the plan itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "LatticeOracle.h"
#include "TiesOracle.h"
#include "entry/CXExactPlanner.h"
#include "entry/ExactRun.h"
#include "entry/OneStatistic.h"
#include "quorvane.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWorkerPool.h"

namespace {

double PVal(int m, int n, double value) {
    const int one = 1;
    double p = -1.0;
    CvMTestPVal(&m, &n, &value, &one, &p);
    return p;
}

double PValTies(const std::vector<double>& x, const std::vector<double>& y, double value) {
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size()), one = 1;
    double p = -1.0;
    CvMTestPValTies(x.data(), &m, y.data(), &n, &value, &one, &p);
    return p;
}

// Every pair of sizes up to 7 and 8, one value at a time at every attainable
// statistic and just beside it, against the enumeration of all paths: the
// count over the total, rounded once, whichever engine answers.
TEST(Planner, OneValueIsTheExactQuotientAtEveryAttainableValue) {
    for (int m = 1; m <= 7; ++m)
        for (int n = 1; n <= 8; ++n) {
            SCOPED_TRACE(testing::Message() << "sizes " << m << ", " << n);
            const auto dist = oracle::Distribution(m, n);
            const double total = static_cast<double>(oracle::TotalPaths(dist));
            const CXCVM scale(std::min(m, n), std::max(m, n));
            for (const auto& entry : dist)
                for (long long u : {entry.first - 1, entry.first, entry.first + 1}) {
                    const double want = static_cast<double>(oracle::CountAtLeast(dist, u)) / total;
                    EXPECT_EQ(PVal(m, n, scale.ToDouble(u)), want) << "at " << u;
                }
        }
}

// Tied samples of a few distinct values, one value at a time at every
// attainable statistic, against the enumeration of all labellings.
TEST(Planner, TiedOneValueIsTheExactQuotientAtEveryAttainableValue) {
    struct Case {
        int M, N, Distinct;
    };
    const Case cases[] = {{4, 5, 3}, {6, 5, 4}, {7, 7, 3}, {3, 9, 5}, {8, 6, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sizes " << c.M << ", " << c.N << ", " << c.Distinct << " values");
        std::vector<double> x(static_cast<std::size_t>(c.M)), y(static_cast<std::size_t>(c.N));
        for (int i = 0; i < c.M; ++i) x[static_cast<std::size_t>(i)] = (i * 5) % c.Distinct;
        for (int j = 0; j < c.N; ++j) y[static_cast<std::size_t>(j)] = (j * 3 + 1) % c.Distinct;
        std::vector<double> pooled(x);
        pooled.insert(pooled.end(), y.begin(), y.end());
        const auto dist = tiesoracle::Distribution(pooled, c.M);
        const double total = static_cast<double>(tiesoracle::CountAtLeast(dist, LLONG_MIN));
        const CXCVM scale(c.M, c.N);
        for (const auto& entry : dist)
            for (long long u : {entry.first - 1, entry.first}) {
                const double want = static_cast<double>(tiesoracle::CountAtLeast(dist, u)) / total;
                EXPECT_EQ(PValTies(x, y, static_cast<double>(u) * scale.Unit), want) << "at " << u;
            }
    }
}

// Sizes below 2^53 paths too large to enumerate: one value through the
// planner, the whole table and the one-statistic path, two independent
// tabulations, agree to the bit at values near several p-values.
TEST(Planner, OneValueHasTheWholeTablesBitsOnRealSizes) {
    const std::pair<int, int> sizes[] = {{25, 26}, {20, 30}, {10, 100}, {12, 61}, {3, 2000}, {2, 50000}};
    for (const auto& [m, n] : sizes) {
        ASSERT_LT(CXCVMTailProb::PathTotal(m, n), 0x1p53);
        for (double alpha : {0.5, 0.05, 1e-3, 1e-6}) {
            SCOPED_TRACE(testing::Message() << "sizes " << m << ", " << n << ", alpha " << alpha);
            const int one = 1;
            double x = 0.0;
            CvMTestCritValAsymp(&m, &n, &alpha, &one, &x);
            double table = -1.0;
            quorvane::WithTailProb(m, n, nullptr, [&](const CXCVMTailProb& p) { table = p(x); });
            CXBoundedTailProb bounded(m, n, nullptr, 0, nullptr);
            EXPECT_EQ(bounded(x), table);
            EXPECT_EQ(PVal(m, n, x), table);
        }
    }
}

// A question of the table below: sizes, blocks (1-based, empty for none),
// distinct thresholds asked, the one engine to plan, threads.
struct PlannedCase {
    int M, N;
    std::vector<int> Blocks;
    int Thresholds;
    CXExactPlanner::EEngine Only;
    int Threads;
};

std::vector<int> Runs(int total, int b) {
    std::vector<int> blocks{0};
    for (int left = total; left > 0; left -= b) blocks.push_back(left < b ? left : b);
    return blocks;
}

std::vector<PlannedCase> PlannedCases() {
    std::vector<PlannedCase> cases;
    const CXExactPlanner::EEngine engines[] = {CXExactPlanner::WholeTable, CXExactPlanner::OneStatistic};
    for (CXExactPlanner::EEngine e : engines)
        for (int thresholds : {1, 2, 8})
            for (int threads : {1, 3, 8}) {
                cases.push_back({20, 21, {}, thresholds, e, threads});
                cases.push_back({16, 16, {}, thresholds, e, threads});
                cases.push_back({30, 45, Runs(75, 3), thresholds, e, threads});
                cases.push_back({3, 400, {}, thresholds, e, threads});
            }
    return cases;
}

// Every planned run holds at most the bytes of its plan: both engines,
// tie-free and tied, 1, 2 and 8 thresholds, 1, 3 and 8 threads; and a
// budget of the plan's bytes lets the same plan run.
TEST(Planner, PeakWithinThePlan) {
    for (const PlannedCase& c : PlannedCases()) {
        SCOPED_TRACE(testing::Message() << "sizes " << c.M << ", " << c.N << ", blocks " << c.Blocks.size()
                                        << ", thresholds " << c.Thresholds << ", engine " << c.Only << ", threads "
                                        << c.Threads);
        const CXCVM scale(std::min(c.M, c.N), std::max(c.M, c.N));
        std::vector<double> values;
        for (int k = 0; k < c.Thresholds; ++k) values.push_back(0.1 + 0.05 * k);
        std::vector<long long> t;
        for (double v : values) t.push_back(scale.ToInt(v));
        CXExactPlanner::CXQuestion q;
        q.M = c.M;
        q.N = c.N;
        const bool tied = !c.Blocks.empty();
        q.Blocks = tied ? c.Blocks.data() : nullptr;
        q.BlockCount = tied ? static_cast<int>(c.Blocks.size()) - 1 : 0;
        q.Thresholds = c.Thresholds;
        q.Lo = t.front();
        q.Hi = t.back();
        q.Only = c.Only;
        quorvane::ExactLimits limits;
        limits.Threads = c.Threads;
        q.Threads = c.Threads;
        for (int round = 0; round < 2; ++round) {
            CXExactPlanner::CXPlan plan;
            long long peak = -1;
            std::vector<double> got(values.size(), -1.0);
            const int code = quorvane::RunPlanned(
                q, limits,
                [&](const CXCVMTailProb& p) {
                    for (std::size_t i = 0; i < values.size(); ++i) got[i] = p(values[i]);
                },
                [&](CXBoundedTailProb& p) { p.PValues(t.data(), static_cast<int>(t.size()), got.data()); }, &plan,
                &peak);
            ASSERT_EQ(code, QUORVANE_STATUS_OK);
            const CXExactPlanner::EEngine expected =
                c.Only == CXExactPlanner::OneStatistic
                    ? c.Only
                    : (tied ? CXExactPlanner::WholeTableTies : CXExactPlanner::WholeTable);
            EXPECT_EQ(plan.Engine, expected);
            EXPECT_GT(peak, 0);
            EXPECT_LE(peak, plan.Bytes);
            if (round == 0) {
                // The same question within a budget of the plan's bytes.
                limits.MaxBytes = plan.Bytes;
                q.MaxBytes = plan.Bytes;
            }
        }
    }
}

// Questions that no engine answers within the budget are refused by the
// plan, before anything is tabulated; a question with a small sample and a
// large one is planned on the whole table, in a few tens of megabytes.
TEST(Planner, RefusedOrAnsweredByThePlanAlone) {
    struct Case {
        int M, N, Thresholds;
        CXExactPlanner::EEngine Beyond;
        long long MaxBytes;
        int Status;
        CXExactPlanner::EEngine Engine;
    };
    const long long gib = 1LL << 30;
    const Case cases[] = {
        {65, 66, 2, CXExactPlanner::WholeTable, gib, QUORVANE_STATUS_BUDGET, CXExactPlanner::NoEngine},
        {300, 310, 2, CXExactPlanner::WholeTable, gib, QUORVANE_STATUS_BUDGET, CXExactPlanner::NoEngine},
        {3, 100000, 1, CXExactPlanner::OneStatistic, gib, QUORVANE_STATUS_OK, CXExactPlanner::WholeTable},
        {2, 1321121, 1, CXExactPlanner::OneStatistic, gib, QUORVANE_STATUS_OK, CXExactPlanner::WholeTable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sizes " << c.M << ", " << c.N);
        CXExactPlanner::CXQuestion q;
        q.M = c.M;
        q.N = c.N;
        q.Thresholds = c.Thresholds;
        const CXCVM scale(c.M, c.N);
        q.Lo = scale.ToInt(0.3);
        q.Hi = scale.ToInt(0.3 + 0.1 * (c.Thresholds - 1));
        q.Beyond = c.Beyond;
        q.MaxBytes = c.MaxBytes;
        q.Threads = 1;
        CXTabulationMonitor monitor(c.MaxBytes);
        const CXExactPlanner planner(q, &monitor);
        EXPECT_EQ(planner.Plan().Status, c.Status);
        EXPECT_EQ(planner.Plan().Engine, c.Engine);
        EXPECT_LE(monitor.LiveBytes, c.MaxBytes);
        if (c.Status == QUORVANE_STATUS_OK) {
            EXPECT_LT(planner.Plan().Bytes, 32LL << 20);
        } else {
            // Refused for its bytes: the whole table's plan is beyond the budget.
            EXPECT_GT(planner.Plan().TableBytes, c.MaxBytes);
        }
    }
    // Through the budget form: the same refusal as a status.
    const int m = 65, n = 66, two = 2;
    const double values[2] = {0.5, 0.6}, budget = static_cast<double>(gib);
    double p[2] = {-1.0, -1.0};
    int status = -1;
    CvMTestPValBudget(&m, &n, values, &two, &budget, p, &status);
    EXPECT_EQ(status, QUORVANE_STATUS_BUDGET);
    EXPECT_TRUE(std::isnan(p[0]) && std::isnan(p[1]));
}

// Beyond the double range of paths the whole tables cannot count, and the
// one-statistic engine counts on in long doubles: tied samples there are
// answered exactly by the entry, as by that engine alone, not refused as
// beyond the range.
TEST(Planner, BeyondTheDoubleRangeTheOneStatisticEngineAnswers) {
    const int m = 600, n = 610;
    std::vector<double> x(m), y(n);
    for (int i = 0; i < m; ++i) x[static_cast<std::size_t>(i)] = 1 + i % 5;
    for (int i = 0; i < n; ++i) y[static_cast<std::size_t>(i)] = 1 + (i * i + i / 7) % 5;
    const int method = QUORVANE_METHOD_AUTO, threads = 1, resamples = 100, seed = 1;
    const double budget = 1024.0 * 1024.0 * 1024.0, seconds = 0;
    double r[3];
    int distinct = 0, used = -1, status = -1;
    CvMTestTwoSample(x.data(), &m, y.data(), &n, &method, &budget, &seconds, &threads, &resamples, &seed, nullptr, r,
                     &distinct, &used, &status);
    ASSERT_EQ(status, QUORVANE_STATUS_OK);
    EXPECT_EQ(used, QUORVANE_METHOD_EXACT);
    EXPECT_EQ(distinct, 5);
    const CXTieBlocks blocks(x.data(), m, y.data(), n);
    CXBoundedTailProb p(m, n, blocks.Sizes.data(), blocks.Count, nullptr);
    ASSERT_EQ(p.Counts(), CXBoundedTailProb::Extended);
    const double alone = p(r[0]);
    EXPECT_GT(alone, 0.0);
    EXPECT_LT(alone, 1.0);
    EXPECT_EQ(r[1], alone);
}

// The one-statistic plan's bytes for t threads bound the engine's own
// footprint at t, for every count from one thread to all cores, also where
// the footprint is flat at first (small samples, where the plan's own spans
// dominate) and rises later.
TEST(BoundedPlan, BytesBoundTheFootprintAtEveryThreadCount) {
    struct Case {
        int M, N;
        std::vector<int> Blocks;  // 1-based sizes; empty: no ties
    };
    const Case cases[] = {{1, 2, {}},
                          {1, 16, {}},
                          {2, 40, {}},
                          {3, 45, {}},
                          {6, 30, {}},
                          {20, 21, {}},
                          {50, 51, {}},
                          {9, 11, {0, 3, 4, 2, 5, 6}},
                          {30, 34, {0, 10, 12, 8, 14, 10, 10}}};
    const int cores = CXWorkerPool::Threads(0);
    for (const Case& c : cases) {
        const int* blocks = c.Blocks.empty() ? nullptr : c.Blocks.data();
        const int count = c.Blocks.empty() ? 0 : static_cast<int>(c.Blocks.size()) - 1;
        CXTabulationMonitor monitor;
        monitor.Threads = 1;
        CXBoundedTailProb p(c.M, c.N, blocks, count, &monitor);
        const long long top = static_cast<long long>(c.M + c.N) * p.Lcm * p.Lcm;
        for (long long t : {top / 50, top / 12, top / 5}) {
            for (int thresholds : {1, 8}) {
                SCOPED_TRACE(testing::Message() << c.M << ", " << c.N << ", t " << t << ", " << thresholds);
                const quorvane::BoundedPlan plan = quorvane::PlanOf(p, monitor, t, t + 1, thresholds);
                for (int threads = 1; threads <= cores; ++threads) {
                    monitor.Threads = threads;
                    EXPECT_GE(plan.Bytes(threads), monitor.LiveBytes + p.PlannedBytes(t, t + 1, thresholds))
                        << threads << " threads";
                }
                monitor.Threads = 1;
            }
        }
    }
}

}  // namespace
