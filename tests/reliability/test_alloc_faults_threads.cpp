// Allocation failures injected at every allocation of a tabulation on several
// threads (waves split down to single columns): the constructor lets
// std::bad_alloc through, leaks nothing and leaves no worker thread behind;
// a failure that only costs a thread (its start) leaves fewer threads and the
// same counts; without a failure the counts equal the full-lattice oracle's.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "AllocControl.h"
#include "ReliabilityCases.h"
#include "TabulationTestSupport.h"
#include "tailprob/CXCVMTailProb_EQ.h"
#include "tailprob/CXCVMTailProb_NE1.h"
#include "tailprob/CXCVMTailProb_NE2.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

using tabtest::Build;
using tabtest::ProcessThreads;
using tabtest::SettledThreads;
using tabtest::ThreadsBefore;

TEST(ThreadedAllocFaults, EveryFailurePointOnEveryThreadCount) {
    const reliability::Sizes sizes[] = {{7, 7}, {8, 8}, {6, 8}, {5, 9}, {9, 4}};
    const int before = ThreadsBefore();
    for (const reliability::Sizes s : sizes) {
        const auto dist = oracle::Distribution(s.M, s.N);
        for (const int threads : {2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << "sizes " << s.M << ", " << s.N << ", " << threads << " threads");
            auto monitor = [&] {
                auto mon = std::make_unique<CXTabulationMonitor>();
                mon->Threads = threads;
                mon->SliceNodes = 1;
                return mon;
            };
            long long allocations = 0;
            {
                auto mon = monitor();
                const long long live = alloccontrol::Live();
                std::unique_ptr<CXCVMTailProb> p;
                allocations = alloccontrol::CountAllocations([&] { p = Build(s.M, s.N, mon.get()); });
                for (const auto& e : dist)
                    EXPECT_EQ((*p)(e.first), static_cast<double>(oracle::CountAtLeast(dist, e.first)));
                p.reset();
                EXPECT_EQ(alloccontrol::Live(), live);
            }
            ASSERT_GT(allocations, 0);
            for (long long k = 1; k <= allocations; ++k) {
                auto mon = monitor();
                const long long live = alloccontrol::Live();
                bool threw = false;
                std::unique_ptr<CXCVMTailProb> p;
                alloccontrol::Arm(k);
                try {
                    p = Build(s.M, s.N, mon.get());
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                alloccontrol::Disarm();
                const bool fired = alloccontrol::Fired();
                bool same = true;
                if (p)
                    for (const auto& e : dist)
                        same = same && (*p)(e.first) == static_cast<double>(oracle::CountAtLeast(dist, e.first));
                p.reset();
                // Checked after the count of live allocations: a failed check
                // allocates the record of its failure.
                const long long after = alloccontrol::Live();
                EXPECT_TRUE(fired) << "allocation " << k;
                EXPECT_TRUE(threw || same) << "allocation " << k << " failed unseen with other counts";
                EXPECT_EQ(after, live) << "leak after failing allocation " << k;
                EXPECT_EQ(SettledThreads(before), before) << "a thread left after failing allocation " << k;
            }
        }
    }
}

}  // namespace
