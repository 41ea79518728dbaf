// The bounds of the one-statistic tabulation against every block path: at
// each block end, the least and greatest partial sums into a point and sums
// after it, the gcd of the differences of each set (0 for one value), and the
// number of block paths in and out, on tied and tie-free lattices whose
// blocks are wide enough for windows of many points. The window strides
// against the gcd of every window, one by one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "statistic/CXCVM.h"
#include "tailprob/CXBoundedLattice.h"
#include "tailprob/CXWindowStride.h"

namespace {

using Sums = std::map<std::pair<int, int>, std::set<long long>>;  // (block end, i) -> sums
using Counts = std::map<std::pair<int, int>, double>;

struct Walks {
    Sums Pre, Rest;
    Counts In, Out;
};

long long Term(const CXBoundedLattice& L, const CXCVM& s, int k, int i) {
    const long long v = static_cast<long long>(i) * s.StepM - static_cast<long long>(L.Diag[k] - i) * s.StepN;
    return static_cast<long long>(L.Blocks[k]) * v * v;
}

// Every block path from the origin, recording at each point the partial sum
// into it and, once the path ends, the sum after each point it passed.
void Enumerate(const CXBoundedLattice& L, const CXCVM& s, int k, int i, long long sum,
               std::vector<std::pair<int, long long>>& trail, Walks& w) {
    w.Pre[{k, i}].insert(sum);
    w.In[{k, i}] += 1.0;
    trail.push_back({i, sum});
    if (k == L.K) {
        if (i == L.M)
            for (int j = 0; j <= L.K; ++j) {
                w.Rest[{j, trail[j].first}].insert(sum - trail[j].second);
                w.Out[{j, trail[j].first}] += 1.0;
            }
    } else {
        for (int c = 0; c <= L.Blocks[k + 1]; ++c) {
            const int to = i + c;
            if (to < L.Lo[k + 1] || to > L.Hi[k + 1]) continue;
            Enumerate(L, s, k + 1, to, sum + Term(L, s, k + 1, to), trail, w);
        }
    }
    trail.pop_back();
}

long long Gcd(const std::set<long long>& v) {
    long long g = 0;
    for (long long x : v) g = std::gcd(g, x - *v.begin());
    return g;
}

TEST(BoundedLattice, BoundsAgreeWithEveryBlockPath) {
    std::mt19937 gen(7);
    struct Case {
        int M, N;
        std::vector<int> Blocks;  // 1-based
    };
    std::vector<Case> cases = {{4, 5, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1}}, {3, 9, {0, 9, 3}}, {6, 6, {0, 5, 7}}};
    for (int r = 0; r < 40; ++r) {
        const int m = 2 + static_cast<int>(gen() % 8), n = m + static_cast<int>(gen() % 7);
        std::vector<int> b = {0};
        for (int left = m + n; left > 0;) {
            const int size = 1 + static_cast<int>(gen() % std::min(left, 12));
            b.push_back(size);
            left -= size;
        }
        cases.push_back({m, n, b});
    }
    for (const Case& c : cases) {
        std::string label = std::to_string(c.M) + "," + std::to_string(c.N) + " blocks";
        for (std::size_t k = 1; k < c.Blocks.size(); ++k) label += " " + std::to_string(c.Blocks[k]);
        const CXCVM s(c.M, c.N);
        const CXBoundedLattice L(c.M, c.N, s.StepM, s.StepN, c.Blocks, CXBoundedTailProb::Exact64, nullptr);
        Walks w;
        std::vector<std::pair<int, long long>> trail;
        Enumerate(L, s, 0, 0, 0, trail, w);
        for (int k = 0; k <= L.K; ++k)
            for (int i = L.Lo[k]; i <= L.Hi[k]; ++i) {
                const std::size_t at = L.At(k, i);
                const std::set<long long>& pre = w.Pre[{k, i}];
                const std::set<long long>& rest = w.Rest[{k, i}];
                ASSERT_FALSE(pre.empty() || rest.empty()) << label;
                const std::string where = label + " at (" + std::to_string(k) + ", " + std::to_string(i) + ")";
                EXPECT_EQ(L.MinPre[at], *pre.begin()) << where;
                EXPECT_EQ(L.MaxPre[at], *pre.rbegin()) << where;
                EXPECT_EQ(L.Stride[at], Gcd(pre)) << where;
                const double in = w.In[{k, i}], through = w.Out[{k, i}];
                EXPECT_EQ(L.Paths[at], in) << where;
                EXPECT_EQ(L.MinRest[at], *rest.begin()) << where;
                EXPECT_EQ(L.MaxRest[at], *rest.rbegin()) << where;
                // The sums from the point, its own term included.
                EXPECT_EQ(L.BackStride[at], Gcd(rest)) << where;
                // Whole paths through the point over those into it: the ways on.
                EXPECT_EQ(L.BackPaths[at], through / in) << where;
            }
    }
}

// Least values and strides built of a few factors, so that windows differ in
// their gcds at both ends; every window of up to `widest` points.
TEST(BoundedLattice, WindowStridesAreTheGcdOfEveryWindow) {
    std::mt19937 gen(11);
    const long long factors[] = {1, 2, 3, 4, 6, 9, 12, 36};
    for (int count : {1, 2, 3, 7, 16, 33, 100}) {
        std::vector<long long> least(static_cast<std::size_t>(count)), stride(least.size());
        long long v = -500;
        for (int p = 0; p < count; ++p) {
            v += factors[gen() % 8] * static_cast<long long>(1 + gen() % 3);
            least[p] = v;
            stride[p] = gen() % 4 == 0 ? 0 : factors[gen() % 8] * 2;
        }
        for (int widest : {1, 2, 5, 8, 64}) {
            const CXWindowStride windows(least.data(), stride.data(), count, widest);
            for (int a = 0; a < count; ++a)
                for (int b = a; b < count && b - a < widest; ++b) {
                    long long g = 0;
                    for (int p = a; p <= b; ++p) g = std::gcd(g, std::gcd(stride[p], std::llabs(least[p] - least[a])));
                    EXPECT_EQ(windows(a, b), g) << "count " << count << " widest " << widest << " window " << a << ".." << b;
                }
        }
    }
}

}  // namespace
