// The dense-block route of the tied exact null against the block merges where
// frequencies pass 2^53 and every addition rounds: the same nodes and the
// same doubles to the last bit, which holds only if the weighted terms of a
// point are added in the same order (in pairs, then pairs of pairs). One
// thread; the thread splits are checked in test_ties_engine.cpp.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "TiesTables.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXCVMTailProb_Ties.h"

namespace {

using namespace tiestables;

TEST(TiesDenseBlocks, RoundedAdditionsInTheOrderOfTheBlockMerges) {
    std::mt19937_64 rng(5381);
    int rounded = 0;
    for (int round = 0; round < 8; ++round) {
        const int m = 60 + static_cast<int>(rng() % 16), n = 60 + static_cast<int>(rng() % 16);
        const int levels = 2 + static_cast<int>(rng() % 7);
        std::vector<double> x, y;
        Draw(rng, m, n, levels, x, y);
        const CXTieBlocks blocks(x.data(), m, y.data(), n);
        SCOPED_TRACE(testing::Message() << "m " << m << " n " << n << " blocks " << blocks.Count);
        const CXCVMTailProb_Ties merges(m, n, blocks.Sizes.data(), blocks.Count, nullptr,
                                        CXCVMTailProb_Ties::BlockMerges);
        rounded += LargestFreq(merges) > 0x1p53;
        const CXCVMTailProb_Ties dense(m, n, blocks.Sizes.data(), blocks.Count, nullptr,
                                       CXCVMTailProb_Ties::DenseBlocks);
        ASSERT_TRUE(dense.OnDenseBlocks);
        ExpectSameTables(dense, merges);
        // The sizes alone pick dense blocks here.
        const CXCVMTailProb_Ties automatic(m, n, blocks.Sizes.data(), blocks.Count);
        EXPECT_TRUE(automatic.OnDenseBlocks);
        ExpectSameTables(automatic, merges);
    }
    EXPECT_GE(rounded, 6);
}

}  // namespace
