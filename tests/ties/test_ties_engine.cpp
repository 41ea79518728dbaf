// The tied exact null on the wavefront engine and on dense blocks against the
// block merges: on random tie patterns, with 1, 2, 3 and 8 threads, the
// tables of both halves must be the same nodes with the same frequencies to
// the last bit, also where the counts pass 2^53 and are rounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "statistic/CXTieBlocks.h"
#include "tailprob/CXCVMTailProb_Ties.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Samples of the given sizes drawn from `levels` distinct values; the second
// sample sometimes from a shifted range, so that some values lie in one
// sample only.
void Draw(std::mt19937_64& rng, int m, int n, int levels, std::vector<double>& x, std::vector<double>& y) {
    x.assign(static_cast<std::size_t>(m), 0.0);
    y.assign(static_cast<std::size_t>(n), 0.0);
    const unsigned l = static_cast<unsigned>(levels);
    const unsigned shift = static_cast<unsigned>(rng() % 3);
    for (double& v : x) v = static_cast<double>(rng() % l);
    for (double& v : y) v = static_cast<double>(rng() % l + shift);
}

// Every function of the two objects, node by node.
void ExpectSameTables(const CXCVMTailProb_Ties& a, const CXCVMTailProb_Ties& b) {
    ASSERT_EQ(a.FreqFunctCount, b.FreqFunctCount);
    ASSERT_EQ(a.SplitDiagonal, b.SplitDiagonal);
    for (int k = 0; k < a.FreqFunctCount; ++k) {
        const CXFreqFunct& f = a.FreqFuncts[k];
        const CXFreqFunct& g = b.FreqFuncts[k];
        ASSERT_EQ(f.Count, g.Count) << "function " << k;
        for (int q = 1; q <= f.Count; ++q) {
            ASSERT_EQ(f[q].Value, g[q].Value) << "function " << k << " node " << q;
            ASSERT_TRUE(SameBits(f[q].Freq, g[q].Freq)) << "function " << k << " node " << q;
        }
    }
}

// Records the progress reports.
class RecordingMonitor : public CXTabulationMonitor {
public:
    std::vector<int> Done;
    int Total = 0;
    void Progress(int done, int total) override {
        Done.push_back(done);
        Total = total;
    }
};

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

// The largest frequency in the tables.
double LargestFreq(const CXCVMTailProb_Ties& p) {
    double most = 0.0;
    for (int k = 0; k < p.FreqFunctCount; ++k)
        for (int q = 1; q <= p.FreqFuncts[k].Count; ++q) most = std::max(most, p.FreqFuncts[k][q].Freq);
    return most;
}

// Dense blocks against block merges: small sizes, and sizes up to 75 and 75
// with few distinct values, whose frequencies pass 2^53 and are rounded, so
// that every rounding must happen in the same order.
TEST(TiesDenseBlocks, SameTablesAsBlockMergesAlsoBeyondExactCounts) {
    std::mt19937_64 rng(5381);
    int rounded = 0;
    for (int round = 0; round < 24; ++round) {
        const bool large = round % 3 == 2;
        const int m = large ? 60 + static_cast<int>(rng() % 16) : 1 + static_cast<int>(rng() % 20);
        const int n = large ? 60 + static_cast<int>(rng() % 16) : 1 + static_cast<int>(rng() % 20);
        const int levels =
            large ? 2 + static_cast<int>(rng() % 7) : 1 + static_cast<int>(rng() % static_cast<unsigned>(m + n));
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
    // Most of the large cases have frequencies beyond 2^53.
    EXPECT_GE(rounded, 6);
}

}  // namespace
