// The one-statistic exact path on several threads: the same counts and
// p-values, to the bit, for every thread count; the plan still bounds the
// bytes; budgets and stops inside workers leave nothing behind.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "BoundedSupport.h"
#include "LatticeOracle.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXTabulationStopped.h"

namespace {

using boundedtest::U128;

// Compares the object representation, so even a last-bit difference fails; unlike ==, it also
// tells 0.0 from -0.0 and accepts two NaNs with the same bits.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One pair of sample sizes with its tie pattern. The block sizes must add up to M + N, as in 5 *
// 28 = 70 + 70.
struct Shape {
    std::string Label;
    int M, N;
    std::vector<int> Blocks;  // 1-based with slot 0 unused; empty: tie-free
};

// Sizes chosen so that the totals C(M + N, M) cross the ranges of the count types: C(62, 30) is
// below 2^64, C(85, 40) lies between 2^64 and 2^128, and the later shapes go beyond 2^128 and then
// beyond 2^1024.
std::vector<Shape> Shapes() {
    std::vector<Shape> s = {{"tie-free 30,32", 30, 32, {}}, {"tie-free 21,21", 21, 21, {}}};
    const boundedtest::Tied t = boundedtest::Rounded(40, 45, 15, 3);
    const CXTieBlocks b(t.X.data(), 40, t.Y.data(), 45);
    s.push_back({"tied 40,45", 40, 45, b.Sizes});
    // A total beyond 2^128: counts are doubles, and their sums must still
    // not depend on the threads.
    s.push_back({"tied 70,70", 70, 70, {0, 28, 28, 28, 28, 28}});
    // C(133, 66) is about 2^129, just past 128 bits, here without ties.
    s.push_back({"tie-free 66,67", 66, 67, {}});
    // Beyond the double range: long double counts.
    s.push_back({"tied 515,515", 515, 515, {0, 150, 250, 260, 220, 150}});
    return s;
}

// The block count is one less than the vector's size because slot 0 is not a block; a tie-free
// shape passes a null pointer and 0 instead. Callers declare the monitor before the object that
// uses it, so that it is destroyed after it.
CXBoundedTailProb Make(const Shape& s, CXTabulationMonitor* monitor) {
    return CXBoundedTailProb(s.M, s.N, s.Blocks.empty() ? nullptr : s.Blocks.data(),
                             s.Blocks.empty() ? 0 : static_cast<int>(s.Blocks.size()) - 1, monitor);
}

// Node lists and dense windows are split over the threads differently.
const CXBoundedTailProb::EStorage kStorages[] = {CXBoundedTailProb::NodeLists, CXBoundedTailProb::DenseWindows};

TEST(BoundedThreads, SameResultsForEveryThreadCount) {
    for (const Shape& s : Shapes())
        for (const CXBoundedTailProb::EStorage storage : kStorages) {
            SCOPED_TRACE(storage == CXBoundedTailProb::NodeLists ? "lists" : "windows");
            CXTabulationMonitor one;
            // The threaded runs use the same slice size, so the thread count is the only setting
            // that differs from this reference.
            one.SliceNodes = 16;
            CXBoundedTailProb base = Make(s, &one);
            base.Storage = storage;
            const long long lo = base.MinStatistic(), hi = base.MaxStatistic();
            // One threshold near the middle and a few spread ones at once.
            std::vector<std::vector<long long>> sets = {{lo + (hi - lo) / 9},
                                                        {lo + (hi - lo) / 20, lo + (hi - lo) / 6, lo + (hi - lo) / 3}};
            // Large: near the middle of the distribution, a short run.
            if (s.M > 60) sets = {{lo + (hi - lo) / (s.Blocks.empty() ? 100 : 4)}};
            // Each set is answered in one call, so the second set also covers several thresholds
            // sharing a tabulation.
            for (const std::vector<long long>& t : sets) {
                const int count = static_cast<int>(t.size());
                std::vector<double> want(t.size());
                base.PValues(t.data(), count, want.data());
                // The reference has to be a one-thread run, or the comparison below would say
                // nothing about threads.
                EXPECT_EQ(base.ThreadsUsed, 1) << s.Label;
                for (int threads : {2, 3, 8}) {
                    CXTabulationMonitor mon;
                    mon.Threads = threads;
                    mon.SliceNodes = 16;
                    CXBoundedTailProb p = Make(s, &mon);
                    p.Storage = storage;
                    // Taken after construction, so that bytes already charged by then are left out
                    // of the peak and only what PValues adds is held against the plan.
                    const long long held = mon.LiveBytes;
                    std::vector<double> got(t.size());
                    p.PValues(t.data(), count, got.data());
                    // Without this, a run that fell back to one thread would pass the comparison
                    // trivially.
                    EXPECT_GT(p.ThreadsUsed, 1) << s.Label << " on " << threads;
                    EXPECT_LE(mon.PeakBytes - held, p.PlannedBytes(t.data(), count)) << s.Label << " on " << threads;
                    EXPECT_EQ(mon.LiveBytes, held);
                    for (int k = 0; k < count; ++k)
                        EXPECT_TRUE(SameBits(got[static_cast<std::size_t>(k)], want[static_cast<std::size_t>(k)]))
                            << s.Label << " on " << threads << " t=" << t[static_cast<std::size_t>(k)];
                    // Only these two kinds have counts that are exact integers fitting U128; for
                    // the others the p-values' bits are the whole check.
                    if (p.Counts() == CXBoundedTailProb::Exact64 || p.Counts() == CXBoundedTailProb::Exact128) {
                        std::vector<U128> a(t.size()), b(t.size());
                        p.ExactCounts(t.data(), count, a.data());
                        base.ExactCounts(t.data(), count, b.data());
                        for (int k = 0; k < count; ++k)
                            EXPECT_TRUE(a[static_cast<std::size_t>(k)] == b[static_cast<std::size_t>(k)]);
                    }
                }
            }
        }
}

// Checks the counts against an independent distribution instead of a one-thread run, with one
// thread among the cases so that the serial path is held to it too.
TEST(BoundedThreads, SmallCasesAgainstEveryPath) {
    for (const auto& [m, n] : std::vector<std::pair<int, int>>{{7, 9}, {8, 8}, {6, 11}}) {
        const auto dist = oracle::Distribution(m, n);
        std::vector<long long> t;
        // A count of sums at or above t can change only as t passes an attained value v, so v - 1,
        // v and v + 1 catch an off-by-one in either direction. Close values make the list repeat
        // or run out of order: 10 and 11 give 9, 10, 11, 10, 11, 12. The ends cover a threshold
        // that every path reaches and one that none does.
        for (const auto& node : dist) t.insert(t.end(), {node.first - 1, node.first, node.first + 1});
        for (int threads : {1, 2, 3, 8}) {
            CXTabulationMonitor mon;
            mon.Threads = threads;
            mon.SliceNodes = 1;
            CXBoundedTailProb p(m, n, nullptr, 0, &mon);
            std::vector<U128> got(t.size());
            p.ExactCounts(t.data(), static_cast<int>(t.size()), got.data());
            for (std::size_t k = 0; k < t.size(); ++k)
                EXPECT_TRUE(got[k] == oracle::CountAtLeast(dist, t[k]))
                    << m << "," << n << " on " << threads << " t=" << t[k];
        }
    }
}

// An unrestricted run first measures what the call needs; the same call is then made to fail, once
// by budget and once by cancellation. After each failure the live bytes must be back at the level
// held before the call.
TEST(BoundedThreads, BudgetAndStopInsideWorkersLeaveNothingBehind) {
    for (const CXBoundedTailProb::EStorage storage : kStorages)
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(storage == CXBoundedTailProb::NodeLists ? "lists" : "windows");
            CXTabulationMonitor probe;
            probe.Threads = threads;
            probe.SliceNodes = 16;
            CXBoundedTailProb p(30, 32, nullptr, 0, &probe);
            p.Storage = storage;
            const long long held = probe.LiveBytes;
            const long long t = p.MinStatistic() + (p.MaxStatistic() - p.MinStatistic()) / 9;
            // Run only for its effect on PeakBytes; the p-value is not used.
            p(t);
            const long long need = probe.PeakBytes - held;

            CXTabulationMonitor tight;
            tight.Threads = threads;
            tight.SliceNodes = 16;
            CXBoundedTailProb q(30, 32, nullptr, 0, &tight);
            q.Storage = storage;
            // Set after construction, so the limit bears on the call alone. It leaves a third of
            // the measured need on top of what is already live: with a need of 900 bytes, 300 are
            // allowed.
            tight.MaxBytes = tight.LiveBytes + need / 3;
            EXPECT_THROW(q(t), CXBudgetExceeded) << threads;
            // The object is still alive here, so the expected level is not zero but what an equal
            // object held before its call.
            EXPECT_EQ(tight.LiveBytes, held) << threads;

            boundedtest::CXCancelAt stop(20);
            stop.Threads = threads;
            stop.SliceNodes = 16;
            CXBoundedTailProb r(30, 32, nullptr, 0, &stop);
            r.Storage = storage;
            // Caught by hand rather than with EXPECT_THROW because the reason inside the exception
            // is checked as well; a call that returns normally is reported as a failure.
            try {
                r(t);
                ADD_FAILURE() << "no stop on " << threads;
            } catch (const CXTabulationStopped& e) {
                EXPECT_EQ(e.Reason, CXTabulationStopped::Cancelled);
            }
            EXPECT_EQ(stop.LiveBytes, held) << threads;
        }
}

}  // namespace
