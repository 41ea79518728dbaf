// Allocation failures in the tied exact tabulation on either route (the
// wavefront engine, dense blocks), on one thread and on several: every
// failing allocation ends the construction with std::bad_alloc and leaves
// nothing allocated; with no failure the tables equal the block merges'.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "AllocControl.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXCVMTailProb_Ties.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

// Entries are indexed from 1 to Count. Frequencies are compared by their bytes, so a difference in
// the last bit, or 0.0 against -0.0, counts as unequal.
bool SameTables(const CXCVMTailProb_Ties& a, const CXCVMTailProb_Ties& b) {
    if (a.FreqFunctCount != b.FreqFunctCount) return false;
    for (int k = 0; k < a.FreqFunctCount; ++k) {
        const CXFreqFunct& f = a.FreqFuncts[k];
        const CXFreqFunct& g = b.FreqFuncts[k];
        if (f.Count != g.Count) return false;
        for (int q = 1; q <= f.Count; ++q)
            if (f[q].Value != g[q].Value || std::memcmp(&f[q].Freq, &g[q].Freq, sizeof(double)) != 0) return false;
    }
    return true;
}

TEST(TiesTabulationAllocFaults, EveryFailureThrowsAndLeavesNothing) {
    // The fixed seed gives the same samples on every run. Values drawn from 0 to 5 leave at most 6
    // distinct ones among 25 observations, so ties are certain.
    std::mt19937_64 rng(77);
    std::vector<double> x(14), y(11);
    for (double& v : x) v = static_cast<double>(rng() % 5);
    for (double& v : y) v = static_cast<double>(rng() % 6);
    const CXTieBlocks blocks(x.data(), 14, y.data(), 11);
    // The reference is built before any failure is armed, and its memory is already part of the
    // live count taken below.
    const CXCVMTailProb_Ties merges(14, 11, blocks.Sizes.data(), blocks.Count, nullptr,
                                    CXCVMTailProb_Ties::BlockMerges);
    for (const auto route : {CXCVMTailProb_Ties::Automatic, CXCVMTailProb_Ties::DenseBlocks}) {
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "route " << route << ", " << threads << " threads");
            // Serves both the counting pass and each armed pass. A throwing constructor skips the
            // checks after it, while a build that survives a failed allocation must still give the
            // reference tables.
            auto build = [&] {
                CXTabulationMonitor monitor;
                monitor.Threads = threads;
                monitor.SliceNodes = 2;
                const CXCVMTailProb_Ties p(14, 11, blocks.Sizes.data(), blocks.Count, &monitor, route);
                // Without this check, a change in the automatic choice could leave the engine
                // untested while both passes ran dense blocks.
                EXPECT_EQ(p.OnEngine, route == CXCVMTailProb_Ties::Automatic);
                EXPECT_TRUE(SameTables(p, merges));
            };
            const long long live = alloccontrol::Live();
            const long long allocations = alloccontrol::CountAllocations(build);
            EXPECT_EQ(alloccontrol::Live(), live);
            ASSERT_GT(allocations, 0);
            // Numbering starts at 1, so k = allocations fails the last one counted.
            for (long long k = 1; k <= allocations; ++k) {
                bool threw = false;
                alloccontrol::Arm(k);
                try {
                    build();
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                const bool fired = alloccontrol::Fired();
                alloccontrol::Disarm();
                // A thread that cannot be had only means fewer threads.
                if (fired && !threw) {
                    EXPECT_GT(threads, 1) << "allocation " << k << " failed unseen";
                }
                // Rules out a bad_alloc that did not come from the armed failure.
                if (threw) {
                    EXPECT_TRUE(fired);
                }
                EXPECT_EQ(alloccontrol::Live(), live) << "leak after failing allocation " << k;
            }
        }
    }
}

}  // namespace
