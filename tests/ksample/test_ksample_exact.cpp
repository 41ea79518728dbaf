// The exact conditional null of the k-sample statistic against every
// labelling counted by brute force, at every attainable value, and its plan,
// budget, threads, cancellation and progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "ksample/KSampleOracle.h"
#include "statistic/CXKSampleBlocks.h"
#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXKSampleTailProb.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXTabulationStopped.h"

namespace {

using I128 = __int128;
using U128 = unsigned __int128;

struct Case {
    std::vector<int> Sizes;
    std::vector<int> Blocks;  // empty: no ties
};

// Small pooled samples, tied and tie-free, for k = 2, 3 and 4; sizes in no
// particular order.
const Case kCases[] = {
    {{3, 2, 4}, {}},
    {{3, 3, 3}, {}},
    {{1, 4, 2}, {}},
    {{2, 3, 4}, {2, 3, 1, 3}},
    {{3, 3, 3}, {4, 1, 4}},
    {{4, 1, 4}, {1, 1, 5, 1, 1}},
    {{2, 2, 5}, {9}},
    {{3, 1, 5}, {2, 2, 2, 2, 1}},
    {{2, 2, 2, 2}, {}},
    {{1, 3, 2, 2}, {}},
    {{2, 2, 2, 2}, {3, 2, 3}},
    {{1, 2, 3, 2}, {1, 4, 1, 2}},
    {{1, 1, 1, 1}, {2, 2}},
    {{4, 5}, {3, 1, 2, 3}},
    {{3, 6}, {}},
};

// The pooled values of the case: block j holds value j.
std::vector<double> Values(const Case& c) {
    const int n = std::accumulate(c.Sizes.begin(), c.Sizes.end(), 0);
    std::vector<double> v;
    if (c.Blocks.empty()) {
        for (int r = 0; r < n; ++r) v.push_back(static_cast<double>(r));
    } else {
        for (std::size_t j = 0; j < c.Blocks.size(); ++j)
            v.insert(v.end(), static_cast<std::size_t>(c.Blocks[j]), static_cast<double>(j));
    }
    return v;
}

I128 Scale(const std::vector<int>& sizes) {
    I128 l = 1;
    for (int n : sizes) l = l / ksampleoracle::Gcd(l, n) * n;
    const I128 n = std::accumulate(sizes.begin(), sizes.end(), 0);
    return sizes.size() == 2 ? (l / sizes[0]) * (l / sizes[1]) * n * n : l * n * n * n;
}

std::vector<int> OneBased(const std::vector<int>& v) {
    std::vector<int> s(1, 0);
    s.insert(s.end(), v.begin(), v.end());
    return s;
}

TEST(KSampleExact, MatchesEveryLabellingAtEveryAttainableValue) {
    for (const Case& c : kCases) {
        const std::vector<double> values = Values(c);
        const auto dist = ksampleoracle::Distribution(values, c.Sizes);
        // U of every attainable T, and the labellings at or above it.
        // U of every attainable T (ascending), and the labellings at or above it.
        std::vector<std::pair<long long, std::uint64_t>> tail;
        std::uint64_t total = 0;
        for (const auto& e : dist) {
            total += e.second;
            tail.push_back({static_cast<long long>(ksampleoracle::Scaled(e.first, Scale(c.Sizes))), e.second});
        }
        std::sort(tail.begin(), tail.end());
        std::uint64_t above = total;
        for (auto& e : tail) {
            const std::uint64_t here = e.second;
            e.second = above;
            above -= here;
        }
        const std::vector<int> sizes = OneBased(c.Sizes), blocks = OneBased(c.Blocks);
        CXKSampleTailProb p(sizes.data(), static_cast<int>(c.Sizes.size()), c.Blocks.empty() ? nullptr : blocks.data(),
                            static_cast<int>(c.Blocks.size()), nullptr);
        SCOPED_TRACE(testing::Message() << "k " << c.Sizes.size() << ", N " << values.size() << ", blocks "
                                        << c.Blocks.size());
        ASSERT_EQ(p.Counts(), CXKSampleTailProb::Exact64);
        EXPECT_TRUE(p.ExactTotal() == total);
        EXPECT_EQ(p.MinStatistic(), tail.front().first);
        EXPECT_EQ(p.MaxStatistic(), tail.back().first);
        for (const auto& e : tail) {
            const long long u = e.first;
            for (long long t : {u - 1, u, u + 1}) {
                // Labellings with U >= t: those of the attainable values at
                // or above t.
                std::uint64_t want = 0;
                for (const auto& f : tail)
                    if (f.first >= t) {
                        want = f.second;
                        break;
                    }
                EXPECT_TRUE(p.ExactCount(t) == want) << "threshold " << t;
                EXPECT_EQ(p.PValue(t), CXBoundedTailProb::Ratio(want, total)) << "threshold " << t;
            }
        }
    }
}

// Larger cases: the same counts on one thread and on four (the states of a
// block end split into many parts), the measured peak within the plan, and
// the plan enforced by a budget just below it.
TEST(KSampleExact, ThreadsPlanAndBudget) {
    const Case larger[] = {
        {{6, 7, 8}, {}}, {{5, 6, 7}, {3, 2, 4, 1, 5, 3}}, {{4, 5, 3, 4}, {}}, {{9, 10}, {2, 5, 3, 4, 5}}};
    std::mt19937_64 rng(27010);
    for (const Case& c : larger) {
        const std::vector<int> sizes = OneBased(c.Sizes), blocks = OneBased(c.Blocks);
        const int k = static_cast<int>(c.Sizes.size());
        const int* b = c.Blocks.empty() ? nullptr : blocks.data();
        const int count = static_cast<int>(c.Blocks.size());
        CXKSampleTailProb probe(sizes.data(), k, b, count, nullptr);
        SCOPED_TRACE(testing::Message() << "k " << k << ", blocks " << count);
        for (int trial = 0; trial < 4; ++trial) {
            const long long lo = probe.MinStatistic(), hi = probe.MaxStatistic();
            const long long t = lo + 1 + static_cast<long long>(rng() % static_cast<unsigned long long>(hi - lo));
            CXTabulationMonitor one, four;
            four.Threads = 4;
            CXKSampleTailProb p1(sizes.data(), k, b, count, &one), p4(sizes.data(), k, b, count, &four);
            const U128 c1 = p1.ExactCount(t), c4 = p4.ExactCount(t);
            EXPECT_TRUE(c1 == c4) << "threshold " << t;
            EXPECT_EQ(p4.ThreadsUsed > 1, four.ThreadCount() > 1);
            EXPECT_LE(one.PeakBytes, p1.BoundBytes() + p1.PlannedBytes(t, 1));
            EXPECT_LE(four.PeakBytes, p4.BoundBytes() + p4.PlannedBytes(t, four.ThreadCount()));
            EXPECT_EQ(one.LiveBytes, p1.BoundBytes());
            // A budget a byte below the plan of one thread, counted from the
            // bounds: the tabulation never starts, or stops with the budget.
            const long long plan = p1.BoundBytes() + p1.PlannedBytes(t, 1);
            CXTabulationMonitor tight(plan - 1);
            CXKSampleTailProb pt(sizes.data(), k, b, count, &tight);
            try {
                const U128 ct = pt.ExactCount(t);
                // Within the budget all the same: the peak was below the plan.
                EXPECT_TRUE(ct == c1);
                EXPECT_LT(tight.PeakBytes, plan);
            } catch (const CXBudgetExceeded&) {
                EXPECT_EQ(tight.LiveBytes, pt.BoundBytes());
            }
        }
    }
}

// Labellings beyond 2^64 in 128-bit words: for two groups the counts of the
// two-sample one-statistic path, a second algorithm, at thresholds across
// the range, tied and tie-free.
TEST(KSampleExact, WideCountsAgainstTheTwoSamplePath) {
    const Case wide[] = {{{35, 35}, {}}, {{33, 38}, {}}, {{36, 34}, {5, 7, 3, 9, 2, 6, 8, 4, 10, 6, 5, 5}}};
    std::mt19937_64 rng(27011);
    for (const Case& c : wide) {
        const std::vector<int> sizes = OneBased(c.Sizes), blocks = OneBased(c.Blocks);
        const int* b = c.Blocks.empty() ? nullptr : blocks.data();
        const int count = static_cast<int>(c.Blocks.size());
        CXKSampleTailProb p(sizes.data(), 2, b, count, nullptr);
        CXBoundedTailProb q(c.Sizes[0], c.Sizes[1], b, count, nullptr);
        ASSERT_EQ(p.Counts(), CXKSampleTailProb::Exact128);
        EXPECT_TRUE(p.ExactTotal() == q.ExactTotal());
        EXPECT_EQ(p.MinStatistic(), q.MinStatistic());
        EXPECT_EQ(p.MaxStatistic(), q.MaxStatistic());
        for (int trial = 0; trial < 6; ++trial) {
            const long long lo = p.MinStatistic(), hi = p.MaxStatistic();
            const long long t = lo + static_cast<long long>(rng() % static_cast<unsigned long long>(hi - lo + 1));
            U128 want;
            q.ExactCounts(&t, 1, &want);
            EXPECT_TRUE(p.ExactCount(t) == want) << c.Sizes[0] << ", " << c.Sizes[1] << ", threshold " << t;
        }
    }
}

// A monitor that counts the rows and sets the cancellation flag at one.
class CXCountingMonitor : public CXTabulationMonitor {
public:
    int Rows = 0, Total = 0, CancelAt = INT_MAX;
    int Flag = 0;
    void Progress(int done, int total) override {
        EXPECT_EQ(done, Rows + 1);
        Rows = done;
        Total = total;
        if (done == CancelAt) __atomic_store_n(&Flag, 1, __ATOMIC_RELAXED);
    }
};

TEST(KSampleExact, ProgressAndCancellation) {
    const int sizes[] = {0, 6, 7, 8};
    CXCountingMonitor watch;
    CXKSampleTailProb p(sizes, 3, nullptr, 0, &watch);
    const long long t = (p.MinStatistic() + p.MaxStatistic()) / 2;
    const double full = p.PValue(t);
    EXPECT_EQ(watch.Rows, 21);
    EXPECT_EQ(watch.Total, 21);
    CXCountingMonitor stop;
    stop.CancelFlag = &stop.Flag;
    stop.CancelAt = 5;
    CXKSampleTailProb q(sizes, 3, nullptr, 0, &stop);
    EXPECT_THROW(q.PValue(t), CXTabulationStopped);
    EXPECT_EQ(stop.Rows, 5);
    EXPECT_EQ(stop.LiveBytes, q.BoundBytes());
    EXPECT_GT(full, 0.0);
}

// Labellings beyond 2^128: counts as doubles; exact counts are refused, the
// p-value is 1 and 0 at the ends and falls with the threshold.
TEST(KSampleExact, RoundedCountsBeyond128Bits) {
    const int sizes[] = {0, 30, 30, 30};
    std::vector<int> blocks(1, 0);
    for (int j = 0; j < 9; ++j) blocks.push_back(10);
    CXKSampleTailProb p(sizes, 3, blocks.data(), 9, nullptr);
    ASSERT_EQ(p.Counts(), CXKSampleTailProb::Rounded);
    EXPECT_THROW(p.ExactCount(p.MaxStatistic()), std::logic_error);
    EXPECT_EQ(p.PValue(p.MinStatistic()), 1.0);
    EXPECT_EQ(p.PValue(p.MaxStatistic() + 1), 0.0);
    const long long span = p.MaxStatistic() - p.MinStatistic();
    double last = 1.0;
    for (int step = 1; step <= 4; ++step) {
        const double q = p.PValue(p.MinStatistic() + span * step / 40);
        EXPECT_LE(q, last);
        EXPECT_GT(q, 0.0);
        last = q;
    }
    EXPECT_GT(p.PValue(p.MaxStatistic()), 0.0);
    // Rounded sums in a fixed order: the same bits on four threads.
    CXTabulationMonitor four;
    four.Threads = 4;
    CXKSampleTailProb p4(sizes, 3, blocks.data(), 9, &four);
    const long long t = p.MinStatistic() + span / 10;
    const double a = p.PValue(t), b = p4.PValue(t);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a << " against " << b;
}

}  // namespace
