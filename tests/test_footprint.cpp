// The whole-table engines' footprints against what their builds hold: the
// monitor's peak never passes the plan, a budget of the plan suffices and a
// budget below it is refused before any tabulation, on 1, 3 and 8 threads,
// tie-free and tied, with and without a known largest threshold.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "entry/TailProbChoice.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXCVMTailProb_Ties.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

// Sizes, blocks (1-based, empty for none) and whether the largest threshold
// is known (the collapsed tabulation).
struct Case {
    int M, N;
    std::vector<int> Blocks;
    bool Collapse;
};

// The footprint of the build that the case asks for under the monitor.
CXCVMTailProb::CXFootprint FootprintOf(const Case& c, const CXTabulationMonitor& monitor) {
    if (!c.Blocks.empty())
        return CXCVMTailProb_Ties::Footprint(c.M, c.N, c.Blocks.data(), static_cast<int>(c.Blocks.size()) - 1,
                                             &monitor);
    if (CXCVMTailProb_Few::Suits(c.M, c.N)) return CXCVMTailProb_Few::Footprint(c.M, c.N);
    if (c.M == c.N) return CXCVMTailProb_EQ::Footprint(c.M, &monitor);
    if ((c.M + c.N) % 2 != 0) return CXCVMTailProb_NE2::Footprint(c.M, c.N, &monitor);
    return CXCVMTailProb_NE1::Footprint(c.M, c.N, &monitor);
}

// Builds the case under the monitor; false when the budget stopped it.
bool Build(const Case& c, CXTabulationMonitor& monitor) {
    try {
        if (!c.Blocks.empty()) {
            const CXCVMTailProb_Ties p(c.M, c.N, c.Blocks.data(), static_cast<int>(c.Blocks.size()) - 1, &monitor);
        } else {
            quorvane::WithTailProb(c.M, c.N, &monitor, [](const CXCVMTailProb&) {});
        }
    } catch (const CXBudgetExceeded&) {
        return false;
    }
    return true;
}

// A monitor that counts the tabulation's progress reports.
class CXCountingMonitor : public CXTabulationMonitor {
public:
    CXCountingMonitor(const Case& c, long long budget, int threads) : CXTabulationMonitor(budget) {
        Threads = threads;
        // A small slice splits even these lattices across the threads.
        SliceNodes = 64;
        if (c.Collapse) MaxThreshold = CXCVM(c.M, c.N).ToInt(0.3);
    }
    void Progress(int, int) override { ++Reports; }
    int Reports = 0;
};

// Blocks of size `b` (the last one what is left) over m + n observations.
std::vector<int> Runs(int total, int b) {
    std::vector<int> blocks{0};
    for (int left = total; left > 0; left -= b) blocks.push_back(left < b ? left : b);
    return blocks;
}

const Case kCases[] = {
    {3, 40, {}, false},
    {12, 12, {}, false},
    {12, 12, {}, true},
    {13, 16, {}, false},
    {13, 16, {}, true},
    {17, 10, {}, false},
    {20, 22, {}, true},
    {31, 32, {}, false},
    {40, 41, {}, true},
    {9, 11, Runs(20, 2), false},
    {12, 14, Runs(26, 3), false},
    {25, 30, Runs(55, 4), false},
    {60, 70, Runs(130, 7), false},
};

TEST(Footprint, PeakWithinThePlanAndThePlanTheSmallestBudget) {
    for (const Case& c : kCases) {
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(testing::Message() << "sizes " << c.M << ", " << c.N << ", blocks " << c.Blocks.size()
                                            << ", collapse " << c.Collapse << ", threads " << threads);
            CXCountingMonitor free(c, 0, threads);
            const CXCVMTailProb::CXFootprint plan = FootprintOf(c, free);
            EXPECT_TRUE(Build(c, free));
            EXPECT_GT(free.PeakBytes, 0);
            EXPECT_LE(free.PeakBytes, plan.Bytes);
            EXPECT_GE(plan.Threads, 1);

            // Under a budget the plan is made for the room it leaves.
            CXCountingMonitor probe(c, plan.Bytes, threads);
            const long long bytes = FootprintOf(c, probe).Bytes;
            CXCountingMonitor fits(c, bytes, threads);
            EXPECT_TRUE(Build(c, fits));
            EXPECT_LE(fits.PeakBytes, bytes);

            CXCountingMonitor below(c, bytes - 1, threads);
            if (FootprintOf(c, below).Bytes > bytes - 1) {
                EXPECT_FALSE(Build(c, below));
                // Refused before the tabulation: not one row was done.
                EXPECT_EQ(below.Reports, 0);
                EXPECT_LE(below.PeakBytes, bytes - 1);
            }
        }
    }
}

}  // namespace
