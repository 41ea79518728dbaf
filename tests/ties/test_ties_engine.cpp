// The tied exact null on the wavefront engine and on dense blocks against the
// block merges: on random tie patterns, with 1, 2, 3 and 8 threads, the
// tables of both halves must be the same nodes with the same frequencies to
// the last bit, also where the counts pass 2^53.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "TiesTables.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXCVMTailProb_Ties.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

using namespace tiestables;

TEST(TiesEngine, SameTablesAsBlockMergesForEveryThreadCount) {
    std::mt19937_64 rng(1422);
    for (int round = 0; round < 60; ++round) {
        const int m = 1 + static_cast<int>(rng() % 20), n = 1 + static_cast<int>(rng() % 20);
        // From all values equal up to (almost) all distinct.
        const int levels = 1 + static_cast<int>(rng() % static_cast<unsigned>(m + n));
        std::vector<double> x, y;
        Draw(rng, m, n, levels, x, y);
        const CXTieBlocks blocks(x.data(), m, y.data(), n);
        SCOPED_TRACE(testing::Message() << "m " << m << " n " << n << " blocks " << blocks.Count);
        const CXCVMTailProb_Ties merges(m, n, blocks.Sizes.data(), blocks.Count, nullptr,
                                        CXCVMTailProb_Ties::BlockMerges);
        ASSERT_FALSE(merges.OnEngine);
        for (const int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            RecordingMonitor monitor;
            monitor.Threads = threads;
            // Tiny slices: even these small lattices are split across the threads.
            monitor.SliceNodes = 1;
            const CXCVMTailProb_Ties engine(m, n, blocks.Sizes.data(), blocks.Count, &monitor);
            ASSERT_TRUE(engine.OnEngine);
            ExpectSameTables(engine, merges);
            // One report per block, in order, whichever half it lies in.
            std::vector<int> want(static_cast<std::size_t>(blocks.Count));
            for (int k = 0; k < blocks.Count; ++k) want[static_cast<std::size_t>(k)] = k + 1;
            EXPECT_EQ(monitor.Done, want);
            EXPECT_EQ(monitor.Total, blocks.Count);
        }
    }
}

// Dense blocks against block merges on 1, 2, 3 and 8 threads, the slots of
// each point split into slices of a few: small sizes, and sizes up to 67 and
// 67 whose frequencies pass 2^53. (tests/ties/test_ties_rounding.cpp checks
// the order of the rounded additions on larger cases, on one thread.)
TEST(TiesDenseBlocks, SameTablesAsBlockMergesForEveryThreadCount) {
    std::mt19937_64 rng(5381);
    int rounded = 0;
    for (int round = 0; round < 24; ++round) {
        const bool large = round % 4 == 3;
        const int m = large ? 60 + static_cast<int>(rng() % 8) : 1 + static_cast<int>(rng() % 20);
        const int n = large ? 60 + static_cast<int>(rng() % 8) : 1 + static_cast<int>(rng() % 20);
        const int levels =
            large ? 2 + static_cast<int>(rng() % 4) : 1 + static_cast<int>(rng() % static_cast<unsigned>(m + n));
        std::vector<double> x, y;
        Draw(rng, m, n, levels, x, y);
        const CXTieBlocks blocks(x.data(), m, y.data(), n);
        SCOPED_TRACE(testing::Message() << "m " << m << " n " << n << " blocks " << blocks.Count);
        const CXCVMTailProb_Ties merges(m, n, blocks.Sizes.data(), blocks.Count, nullptr,
                                        CXCVMTailProb_Ties::BlockMerges);
        rounded += LargestFreq(merges) > 0x1p53;
        for (const int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            RecordingMonitor monitor;
            monitor.Threads = threads;
            // Slices of a few slots: the points are split across the threads.
            monitor.SliceNodes = (large ? 256 : 1) + static_cast<long long>(rng() % 8);
            const CXCVMTailProb_Ties dense(m, n, blocks.Sizes.data(), blocks.Count, &monitor,
                                           CXCVMTailProb_Ties::DenseBlocks);
            ASSERT_TRUE(dense.OnDenseBlocks);
            ExpectSameTables(dense, merges);
            EXPECT_EQ(monitor.Done.size(), static_cast<std::size_t>(blocks.Count));
        }
        // The route the sizes pick gives the same tables too.
        const CXCVMTailProb_Ties automatic(m, n, blocks.Sizes.data(), blocks.Count);
        EXPECT_TRUE(automatic.OnEngine != automatic.OnDenseBlocks);
        ExpectSameTables(automatic, merges);
    }
    // The large cases have frequencies beyond 2^53.
    EXPECT_GE(rounded, 4);
}

}  // namespace
