// Heap traffic of the merge and of the tabulations, counted by a replaced
// operator new: every merge allocates exactly once, exactly the node count of
// its result, and the peak stays close to the nodes that must be held. The
// node counts expected come from an independent enumeration of the distinct
// partial statistics at every lattice point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include "CountingNew.h"
#include "freqfunct/CXFreqFunct.h"
#include "tailprob/CXCVMTailProb_EQ.h"
#include "tailprob/CXCVMTailProb_NE1.h"
#include "tailprob/CXCVMTailProb_NE2.h"
#include "tailprob/CXTabulationMonitor.h"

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
        EXPECT_EQ(counting::Sizes()[0], std::max<std::size_t>(expected.size(), 1) * kNode);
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
    EXPECT_EQ(counting::Sizes()[0], 3 * kNode);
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

// Records where each finished row ends in the allocation log.
class RowMarks : public CXTabulationMonitor {
public:
    std::vector<std::size_t> Ends;  // log position after row 1, 2, ...
    RowMarks() { Ends.reserve(1024); }
    void Progress(int, int) override { Ends.push_back(counting::Sizes().size()); }
};

struct Traffic {
    std::vector<std::size_t> Sizes;
    std::vector<std::size_t> RowEnds;
    long long HeapPeak = 0;
    long long NodePeak = 0;  // the library's own accounting
    long long LiveNodeBytes = 0;
    bool Overflowed = false;
};

template <class Build>
Traffic Measure(Build build) {
    Traffic t;
    RowMarks marks;
    counting::Start();
    std::unique_ptr<CXCVMTailProb> p = build(&marks);
    counting::Stop();
    t.Sizes = counting::Sizes();
    t.RowEnds = marks.Ends;
    t.HeapPeak = counting::PeakBytes();
    t.NodePeak = marks.PeakBytes;
    t.Overflowed = counting::Overflowed();
    for (int k = 0; k < p->FreqFunctCount; ++k)
        t.LiveNodeBytes += static_cast<long long>(p->FreqFuncts[k].Count) * kNode;
    return t;
}

// The log of row r (1-based): from the end of row r - 1 to the end of row r.
std::vector<std::size_t> Row(const Traffic& t, std::size_t r) {
    const std::size_t from = r == 1 ? 0 : t.RowEnds[r - 2];
    return std::vector<std::size_t>(t.Sizes.begin() + static_cast<long>(from),
                                    t.Sizes.begin() + static_cast<long>(t.RowEnds[r - 1]));
}

void ExpectPeakNearLiveNodes(const Traffic& t, int functions, std::size_t objectBytes) {
    const std::size_t largest = *std::max_element(t.Sizes.begin(), t.Sizes.end());
    EXPECT_LE(static_cast<double>(t.HeapPeak),
              kPeakRatio * static_cast<double>(t.LiveNodeBytes + static_cast<long long>(largest)));
    // The library's own accounting sees every node byte and nothing but them:
    // beyond the node arrays, the heap holds only the object itself and its
    // array of functions (with the array's element count).
    EXPECT_LE(t.NodePeak, t.HeapPeak);
    EXPECT_LE(t.HeapPeak - t.NodePeak,
              static_cast<long long>(objectBytes + functions * sizeof(CXFreqFunct) + sizeof(std::size_t)));
}

struct SizePair {
    int M, N;
};

// The general tabulation, for an even and for an odd total: row j merges into
// columns 1..min(M, a - j) in turn, each merge allocating exactly the distinct
// values of its lattice point, and nothing else is allocated in a row.
TEST(TabulationAllocations, GeneralTabulationAllocatesOncePerMergeExactly) {
    for (const SizePair s : {SizePair{30, 32}, SizePair{25, 30}, SizePair{20, 22}}) {
        SCOPED_TRACE(testing::Message() << "sizes " << s.M << ", " << s.N);
        const Traffic t = Measure([&](CXTabulationMonitor* mon) -> std::unique_ptr<CXCVMTailProb> {
            if ((s.M + s.N) % 2 != 0) return std::make_unique<CXCVMTailProb_NE2>(s.M, s.N, mon);
            return std::make_unique<CXCVMTailProb_NE1>(s.M, s.N, mon);
        });
        ASSERT_FALSE(t.Overflowed);
        const long long L = std::lcm<long long>(s.M, s.N);
        const int a = (s.M + s.N) / 2;
        const auto counts = DistinctCounts(s.M, a, L / s.M, L / s.N);
        ASSERT_EQ(t.RowEnds.size(), static_cast<std::size_t>(a));
        long long merges = 0;
        for (int j = 1; j <= a; ++j) {
            SCOPED_TRACE(testing::Message() << "row " << j);
            const int last = std::min(s.M, a - j);
            std::vector<std::size_t> expected;
            for (int k = 1; k <= last; ++k) expected.push_back(static_cast<std::size_t>(counts[k][j]) * kNode);
            std::vector<std::size_t> got = Row(t, static_cast<std::size_t>(j));
            // Row 1 follows the set-up: the path total and the functions.
            if (j == 1 && got.size() >= expected.size())
                got.erase(got.begin(), got.end() - static_cast<long>(expected.size()));
            EXPECT_EQ(got, expected);
            merges += last;
        }
        EXPECT_EQ(merges, static_cast<long long>(s.M) * (a - s.M) + static_cast<long long>(s.M) * (s.M - 1) / 2);
        ExpectPeakNearLiveNodes(t, s.M + 1, std::max(sizeof(CXCVMTailProb_NE1), sizeof(CXCVMTailProb_NE2)));
    }
}

// The reduced tabulation for equal sizes: pass i of the first phase merges
// into the points (1, i+1) .. (i, i+1) and then copies (i, i+1) onto the
// diagonal; each row y of the second phase merges into (1, y) .. (M-y, y).
TEST(TabulationAllocations, ReducedTabulationAllocatesOncePerMergeExactly) {
    for (const int m : {40, 31}) {
        SCOPED_TRACE(testing::Message() << "size " << m);
        const Traffic t = Measure([&](CXTabulationMonitor* mon) -> std::unique_ptr<CXCVMTailProb> {
            return std::make_unique<CXCVMTailProb_EQ>(m, mon);
        });
        ASSERT_FALSE(t.Overflowed);
        const int h = m / 2;
        const auto counts = DistinctCounts(m, m, 1, 1);
        ASSERT_EQ(t.RowEnds.size(), static_cast<std::size_t>(m));
        // Pass 1 copies the single node of (0, 1) into a function of one node:
        // its array is reused, so the set-up alone precedes the first mark.
        long long merges = 0;
        for (int r = 2; r <= m; ++r) {
            SCOPED_TRACE(testing::Message() << "row " << r);
            std::vector<std::size_t> expected;
            if (r <= h) {
                for (int x = 1; x <= r - 1; ++x) expected.push_back(static_cast<std::size_t>(counts[x][r]) * kNode);
                expected.push_back(static_cast<std::size_t>(counts[r - 1][r]) * kNode);  // the doubled copy
                merges += r - 1;
            } else {
                for (int x = 1; x <= m - r; ++x) expected.push_back(static_cast<std::size_t>(counts[x][r]) * kNode);
                merges += m - r;
            }
            EXPECT_EQ(Row(t, static_cast<std::size_t>(r)), expected);
        }
        EXPECT_EQ(merges, static_cast<long long>(h) * (h - 1) / 2 + static_cast<long long>(m - h - 1) * (m - h) / 2);
        ExpectPeakNearLiveNodes(t, h + 1, sizeof(CXCVMTailProb_EQ));
    }
}

}  // namespace
