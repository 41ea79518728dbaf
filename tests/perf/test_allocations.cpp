// Heap traffic of the merge and of the tabulations, counted by a replaced
// operator new: every merge allocates exactly once, exactly the node count of
// its result; a tabulation allocates a few arrays per column and none per
// merge, its own accounting covers every heap byte, and a budget bounds the
// heap. The node counts expected come from an independent enumeration of the
// distinct partial statistics at every lattice point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include "CountingNew.h"
#include "freqfunct/CXFreqFunct.h"
#include "quorvane.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXCVMTailProb_EQ.h"
#include "tailprob/CXCVMTailProb_NE1.h"
#include "tailprob/CXCVMTailProb_NE2.h"
#include "tailprob/CXQueryPreparation.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWavefrontTabulation.h"

namespace {

constexpr std::size_t kNode = sizeof(CXFreqFunct::CXNode);
constexpr double kPeakRatio = 1.25;

CXFreqFunct Make(const std::vector<std::pair<long long, double>>& nodes) {
    CXFreqFunct f(static_cast<int>(nodes.size()));
    for (std::size_t i = 0; i < nodes.size(); ++i)
        f[static_cast<int>(i) + 1] = CXFreqFunct::CXNode(nodes[i].first, nodes[i].second);
    return f;
}

// ---------------------------------------------------------------------------
// A single merge.

struct MergeCase {
    const char* Name;
    std::vector<std::pair<long long, double>> F, G;
};

TEST(MergeAllocations, OneAllocationOfTheExactResultPerMerge) {
    const std::vector<MergeCase> cases = {
        {"interleaved", {{1, 2}, {4, 3}, {9, 5}}, {{0, 1}, {2, 4}, {5, 6}}},
        {"shared values", {{1, 2}, {4, 3}, {9, 5}}, {{1, 5}, {4, 1}, {7, 1}, {9, 2}}},
        {"disjoint, argument above", {{1, 1}, {2, 1}}, {{10, 1}, {11, 1}, {12, 1}}},
        {"disjoint, argument below", {{10, 1}, {11, 1}, {12, 1}}, {{1, 1}, {2, 1}}},
        {"identical values", {{3, 1}, {6, 2}, {8, 3}}, {{3, 4}, {6, 5}, {8, 6}}},
        {"into a function without nodes", {}, {{1, 5}, {7, 1}}},
        {"an argument without nodes", {{1, 5}, {7, 1}}, {}},
        {"single nodes", {{7, 3}}, {{7, 2}}},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CXFreqFunct f = Make(c.F);
        const CXFreqFunct g = Make(c.G);
        std::map<long long, double> expected;
        for (const auto& n : c.F) expected[n.first] += n.second;
        for (const auto& n : c.G) expected[n.first] += n.second;

        counting::Start();
        f += g;
        counting::Stop();
        EXPECT_EQ(counting::Allocations(), 1);
        ASSERT_EQ(counting::Sizes().size(), 1u);
        EXPECT_EQ(counting::Sizes()[0], (std::max<std::size_t>(expected.size(), 1) + 1) * kNode);  // slot 0 unused
        EXPECT_EQ(counting::Releases(), 1);  // the old array, nothing else
        ASSERT_EQ(f.Count, static_cast<int>(expected.size()));
        int i = 1;
        for (const auto& e : expected) {
            EXPECT_EQ(f[i].Value, e.first);
            EXPECT_EQ(f[i].Freq, e.second);
            ++i;
        }
    }
}

TEST(MergeAllocations, MergeWithItselfAllocatesOnce) {
    CXFreqFunct f = Make({{1, 2}, {4, 3}, {9, 5}});
    counting::Start();
    f += f;
    counting::Stop();
    EXPECT_EQ(counting::Allocations(), 1);
    ASSERT_EQ(counting::Sizes().size(), 1u);
    EXPECT_EQ(counting::Sizes()[0], 4 * kNode);
    ASSERT_EQ(f.Count, 3);
    EXPECT_EQ(f[1].Freq, 4.0);
    EXPECT_EQ(f[2].Freq, 6.0);
    EXPECT_EQ(f[3].Freq, 10.0);
}

TEST(MergeAllocations, CountingPassAllocatesNothing) {
    const CXFreqFunct f = Make({{1, 2}, {4, 3}, {9, 5}});
    const CXFreqFunct g = Make({{1, 5}, {5, 1}, {9, 2}});
    counting::Start();
    const long long n = f.MergedCount(g);
    counting::Stop();
    EXPECT_EQ(n, 4);
    EXPECT_EQ(counting::Allocations(), 0);
}

// ---------------------------------------------------------------------------
// Whole tabulations.

// Number of distinct partial statistics of the paths from (0, 0) to every
// point (x, y) with x <= mx, x + y <= a, for running value x*sx - y*sy: sets
// of values per point, each the union of its two predecessors' sets shifted
// by the point's square.
std::vector<std::vector<long long>> DistinctCounts(int mx, int a, long long sx, long long sy) {
    std::vector<std::vector<std::vector<long long>>> v(mx + 1, std::vector<std::vector<long long>>(a + 1));
    std::vector<std::vector<long long>> counts(mx + 1, std::vector<long long>(a + 1, 0));
    for (int x = 0; x <= mx; ++x) {
        for (int y = 0; x + y <= a; ++y) {
            std::vector<long long>& here = v[x][y];
            if (x == 0 && y == 0) {
                here.push_back(0);
            } else {
                const long long r = x * sx - y * sy;
                std::vector<long long> u;
                if (x > 0 && y > 0)
                    std::set_union(v[x - 1][y].begin(), v[x - 1][y].end(), v[x][y - 1].begin(), v[x][y - 1].end(),
                                   std::back_inserter(u));
                else {
                    const std::vector<long long>& only = x > 0 ? v[x - 1][y] : v[x][y - 1];
                    u.insert(u.end(), only.begin(), only.end());
                }
                for (long long& e : u) e += r * r;
                here.swap(u);
            }
            counts[x][y] = static_cast<long long>(here.size());
        }
        if (x > 1) std::vector<std::vector<long long>>().swap(v[x - 2]);
    }
    return counts;
}

// Counts the waves of a tabulation.
class WaveCount : public CXTabulationMonitor {
public:
    int Waves = 0;
    explicit WaveCount(long long budget = 0) : CXTabulationMonitor(budget) {}
    void Progress(int, int) override { ++Waves; }
};

struct Traffic {
    long long Allocations = 0;
    long long HeapPeak = 0;
    long long HeapLive = 0;  // after construction, the object included
    long long Peak = 0;      // the library's own accounting
    long long Live = 0;
    std::vector<int> Counts;  // nodes of each tabulated function
};

struct SizePair {
    int M, N;
};

std::unique_ptr<CXCVMTailProb> Build(SizePair s, CXTabulationMonitor* mon) {
    if (s.M == s.N) return std::make_unique<CXCVMTailProb_EQ>(s.M, mon);
    if ((s.M + s.N) % 2 != 0) return std::make_unique<CXCVMTailProb_NE2>(s.M, s.N, mon);
    return std::make_unique<CXCVMTailProb_NE1>(s.M, s.N, mon);
}

Traffic Measure(SizePair s, int threads) {
    Traffic t;
    WaveCount mon;
    mon.Threads = threads;
    counting::Start();
    std::unique_ptr<CXCVMTailProb> p = Build(s, &mon);
    counting::Stop();
    t.Allocations = counting::Allocations();
    t.HeapPeak = counting::PeakBytes();
    t.HeapLive = counting::LiveBytes();
    t.Peak = mon.PeakBytes;
    t.Live = mon.LiveBytes;
    for (int k = 0; k < p->FreqFunctCount; ++k) t.Counts.push_back(p->FreqFuncts[k].Count);
    return t;
}

const SizePair kSizes[] = {{30, 32}, {25, 30}, {20, 22}, {40, 40}, {31, 31}};

// No allocation per merge: a tabulation allocates a few arrays per lattice
// column (its working array, its result) and a fixed number besides, while it
// makes hundreds of merges; every result has exactly the distinct partial
// statistics of its lattice point, counted by an independent enumeration.
TEST(TabulationAllocations, AFewAllocationsPerColumnNotOnePerMerge) {
    for (const SizePair s : kSizes) {
        SCOPED_TRACE(testing::Message() << "sizes " << s.M << ", " << s.N);
        const Traffic t = Measure(s, 1);
        const int functions = static_cast<int>(t.Counts.size());
        long long merges;
        std::vector<long long> expected;
        if (s.M == s.N) {
            const int h = s.M / 2;
            merges = static_cast<long long>(h) * (h - 1) / 2 + static_cast<long long>(s.M - h - 1) * (s.M - h) / 2;
            const auto counts = DistinctCounts(s.M, s.M, 1, 1);
            for (int k = 0; k <= h; ++k) expected.push_back(counts[k][s.M - k]);
        } else {
            const int a = (s.M + s.N) / 2;
            merges = static_cast<long long>(s.M) * (a - s.M) + static_cast<long long>(s.M) * (s.M - 1) / 2;
            const long long L = std::lcm<long long>(s.M, s.N);
            const auto counts = DistinctCounts(s.M, a, L / s.M, L / s.N);
            for (int k = 0; k <= s.M; ++k) expected.push_back(counts[k][a - k]);
        }
        EXPECT_LE(t.Allocations, 3LL * functions + 32) << merges << " merges";
        EXPECT_GT(merges, 3LL * functions + 32);
        ASSERT_EQ(t.Counts.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(t.Counts[k], expected[k]) << "F[" << k << "]";
    }
}

// The library's accounting covers the heap: the process never holds more than
// the peak it reports plus the object itself, and after the tabulation it
// reports at most what the object holds.
TEST(TabulationAllocations, AccountingCoversEveryHeapByte) {
    for (const SizePair s : kSizes) {
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "sizes " << s.M << ", " << s.N << ", " << threads << " threads");
            const Traffic t = Measure(s, threads);
            const long long object = static_cast<long long>(
                std::max({sizeof(CXCVMTailProb_EQ), sizeof(CXCVMTailProb_NE1), sizeof(CXCVMTailProb_NE2)}) +
                sizeof(CXQueryPreparation));
            EXPECT_LE(t.HeapPeak, t.Peak + object);
            // ... and counts little more than the heap: its bookkeeping
            // allowance per column and per thread.
            EXPECT_LE(t.Peak, t.HeapPeak + CXWavefrontTabulation::kBookkeepingPerColumn * (s.M + 1) +
                                  CXWavefrontTabulation::kBookkeepingFixed +
                                  CXWavefrontTabulation::kBookkeepingPerThread * threads);
            EXPECT_LE(t.HeapLive - t.Live, object);
            EXPECT_GE(t.HeapLive, t.Live);
        }
    }
}

// A budget bounds the real heap: a run under any budget either succeeds
// within it or throws CXBudgetExceeded, never holding more than the budget;
// the plan (the variant's footprint) is the smallest budget that succeeds,
// every budget below it is refused before the first wave, and the heap's
// peak stays within the plan and the object.
CXCVMTailProb::CXFootprint Plan(SizePair s, const CXTabulationMonitor& mon) {
    if (s.M == s.N) return CXCVMTailProb_EQ::Footprint(s.M, &mon);
    if ((s.M + s.N) % 2 != 0) return CXCVMTailProb_NE2::Footprint(s.M, s.N, &mon);
    return CXCVMTailProb_NE1::Footprint(s.M, s.N, &mon);
}

TEST(TabulationAllocations, BudgetBoundsTheHeap) {
    const long long object = static_cast<long long>(
        std::max({sizeof(CXCVMTailProb_EQ), sizeof(CXCVMTailProb_NE1), sizeof(CXCVMTailProb_NE2)}) +
        sizeof(CXQueryPreparation));
    for (const SizePair s : kSizes) {
        WaveCount one;
        const long long alone = Plan(s, one).Bytes;
        for (const int threads : {1, 4}) {
            const Traffic free = Measure(s, threads);
            WaveCount asked;
            asked.Threads = threads;
            const long long plan = Plan(s, asked).Bytes;
            EXPECT_LE(free.Peak, plan);
            EXPECT_LE(free.HeapPeak, plan + object);
            for (const long long budget : {plan, plan - 1, free.Peak, free.Peak * 3 / 4, free.Peak / 3, 4096LL}) {
                SCOPED_TRACE(testing::Message() << "sizes " << s.M << ", " << s.N << ", " << threads
                                                << " threads, budget " << budget << " of " << free.Peak);
                WaveCount mon(budget);
                mon.Threads = threads;
                bool refused = false;
                counting::Start();
                try {
                    Build(s, &mon);
                } catch (const CXBudgetExceeded&) {
                    refused = true;
                }
                counting::Stop();
                EXPECT_LE(counting::PeakBytes(), budget);
                EXPECT_EQ(counting::LiveBytes(), 0);
                // More threads need a little more; under a budget between the
                // two peaks the run takes fewer threads.
                if (budget < alone) {
                    EXPECT_TRUE(refused);
                }
                if (budget >= plan) {
                    EXPECT_FALSE(refused);
                }
                if (refused) {
                    EXPECT_EQ(mon.Waves, 0);
                }
                if (budget <= free.Peak / 3) {
                    EXPECT_EQ(mon.Waves, 0);
                }
            }
        }
    }
}

// Null distributions out of reach of the budget are refused from the plan:
// the heap never holds more than a few megabytes on the way to the answer,
// where the bounds of the one-statistic engine alone at 3000 against 3000
// would take over half a gigabyte.
TEST(NullAllocations, OutOfReachRefusedBeforeTheBoundsAreBuilt) {
    const int size = 3000, one = 1, edges = 200;
    const double budget = 1024.0 * 1024.0 * 1024.0;
    std::vector<double> x(size), y(size), at(edges), tails(edges);
    for (int i = 0; i < size; ++i) {
        x[static_cast<std::size_t>(i)] = i;
        y[static_cast<std::size_t>(i)] = i + 0.5;
    }
    for (int k = 0; k < edges; ++k) at[static_cast<std::size_t>(k)] = 0.01 * k;
    int status = -1;
    counting::Start();
    CvMTestNullTails(x.data(), &size, y.data(), &size, at.data(), &edges, &budget, &one, nullptr, tails.data(),
                     &status);
    counting::Stop();
    EXPECT_EQ(status, QUORVANE_STATUS_BUDGET);
    EXPECT_LT(counting::PeakBytes(), 16LL << 20);
    EXPECT_TRUE(std::isnan(tails.front()));
    for (const int n : {600, 3000}) {
        int capacity = 0, count = 0;
        status = -1;
        counting::Start();
        CvMTestNullDist(&n, &n, &capacity, &budget, nullptr, nullptr, &count, &status);
        counting::Stop();
        EXPECT_TRUE(status == QUORVANE_STATUS_OUT_OF_RANGE || status == QUORVANE_STATUS_BUDGET) << n;
        EXPECT_LT(counting::PeakBytes(), 16LL << 20) << n;
    }
}

}  // namespace
