// The tail convolution: the tables for F and G, C(F, F), single nodes, whole
// 64-bit thresholds, and both forms in both argument orders against a plain
// loop over all node pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <utility>
#include <vector>

#include "NodeLists.h"
#include "freqfunct/CXFreqFunct.h"
#include "freqfunct/CXTailConvolution.h"

namespace {

using nodelists::Make;
using nodelists::NodeList;
using nodelists::Nodes;
using nodelists::RandomNodes;

// C(F, G, t) by a double loop over all node pairs. With whole frequencies
// whose products and sums stay below 2^53 every addition is exact, so the
// order of the additions does not matter.
double PairLoop(const NodeList& f, const NodeList& g, long long t) {
    double s = 0.0;
    for (const auto& x : f)
        for (const auto& y : g) {
            // The sum of two values may leave 64 bits: compare in 128.
            if (static_cast<__int128>(x.first) + y.first >= t) s += x.second * y.second;
        }
    return s;
}

const NodeList kF = {{1, 2}, {4, 3}, {9, 5}};
const NodeList kG = {{0, 1}, {2, 4}, {5, 6}};

TEST(TailConvolution, TableForFAndG) {
    const CXFreqFunct f = Make(kF), g = Make(kG);
    const CXTailConvolution conv;
    // Thresholds from t to the next row's t - 1 share the count.
    const std::pair<long long, double> rows[] = {{LLONG_MIN, 110}, {-1000000, 110}, {1, 110}, {2, 108}, {4, 100},
                                                 {5, 97},          {7, 73},         {10, 50}, {12, 30}, {15, 0}};
    const int nrows = static_cast<int>(std::size(rows));
    for (int r = 0; r < nrows; ++r) {
        const long long from = rows[r].first;
        const long long to = r + 1 < nrows ? rows[r + 1].first - 1 : 40;
        for (long long t = std::max(from, -3LL); t <= to; ++t) {
            EXPECT_EQ(conv(f, g, t), rows[r].second) << "C(F, G, " << t << ")";
            EXPECT_EQ(conv(g, f, t), rows[r].second) << "C(G, F, " << t << ")";
        }
        EXPECT_EQ(conv(f, g, from), rows[r].second);
    }
    EXPECT_EQ(conv(f, g, LLONG_MAX), 0.0);
}

TEST(TailConvolution, WalkExamples) {
    const CXFreqFunct f = Make(kF), g = Make(kG);
    const CXTailConvolution conv;
    // t = 7: F walked from node 2, G searched from node 1.
    EXPECT_EQ(conv.helper(f, 3, 2, g, 3, 1, 7), 73.0);
    // t = 10: F walked from node 3, G searched from node 2.
    EXPECT_EQ(conv.helper(f, 3, 3, g, 3, 2, 10), 50.0);
    // An empty walk.
    EXPECT_EQ(conv.helper(f, 3, 4, g, 3, 4, 15), 0.0);
    // Walking G instead gives the same sum.
    EXPECT_EQ(conv.helper(g, 3, 1, f, 3, 2, 7), 73.0);
}

TEST(TailConvolution, SelfTable) {
    const CXFreqFunct f = Make(kF);
    const CXTailConvolution conv;
    const std::pair<long long, double> rows[] = {{-50, 100}, {3, 96}, {6, 84}, {9, 75}, {11, 55}, {14, 25}, {19, 0}};
    const int nrows = static_cast<int>(std::size(rows));
    for (int r = 0; r < nrows; ++r) {
        const long long to = r + 1 < nrows ? rows[r + 1].first - 1 : 40;
        for (long long t = rows[r].first; t <= to; ++t) {
            EXPECT_EQ(conv(f, t), rows[r].second) << "C(F, " << t << ")";
            EXPECT_EQ(conv(f, f, t), rows[r].second) << "C(F, F, " << t << ")";
        }
    }
    EXPECT_EQ(conv(f, LLONG_MIN), 100.0);
    EXPECT_EQ(conv(f, LLONG_MAX), 0.0);
}

TEST(TailConvolution, SingleNodes) {
    const CXFreqFunct a = Make({{7, 3}}), b = Make({{0, 2}});
    const CXTailConvolution conv;
    for (long long t = -5; t <= 20; ++t) {
        EXPECT_EQ(conv(a, t), t <= 14 ? 9.0 : 0.0) << t;
        EXPECT_EQ(conv(a, b, t), t <= 7 ? 6.0 : 0.0) << t;
        EXPECT_EQ(conv(b, a, t), t <= 7 ? 6.0 : 0.0) << t;
    }
}

// Thresholds are whole 64-bit integers; differences that would leave the
// 64-bit range resolve to all pairs or none.
TEST(TailConvolution, WholeSixtyFourBitThresholds) {
    const CXTailConvolution conv;
    const CXFreqFunct big = Make({{1LL << 32, 1}}), zero = Make({{0, 1}});
    EXPECT_EQ(conv(big, zero, 1LL << 32), 1.0);
    EXPECT_EQ(conv(big, zero, (1LL << 32) + 1), 0.0);
    EXPECT_EQ(conv(zero, big, 1LL << 32), 1.0);
    EXPECT_EQ(conv(zero, big, (1LL << 32) + 1), 0.0);
    EXPECT_EQ(conv(big, 1LL << 33), 1.0);
    EXPECT_EQ(conv(big, (1LL << 33) + 1), 0.0);

    // Values at both ends of the range.
    const CXFreqFunct low = Make({{LLONG_MIN + 1, 2}, {-5, 3}});
    const CXFreqFunct high = Make({{7, 5}, {LLONG_MAX - 1, 7}});
    for (long long t : {LLONG_MIN, LLONG_MIN + 1, -1000LL, 0LL, 2LL, 1000LL, LLONG_MAX - 7, LLONG_MAX}) {
        const NodeList l = Nodes(low), h = Nodes(high);
        EXPECT_EQ(conv(low, high, t), PairLoop(l, h, t)) << t;
        EXPECT_EQ(conv(high, low, t), PairLoop(h, l, t)) << t;
        EXPECT_EQ(conv(low, t), PairLoop(l, l, t)) << t;
        EXPECT_EQ(conv(high, t), PairLoop(h, h, t)) << t;
    }
    const CXFreqFunct f = Make(kF), g = Make(kG);
    EXPECT_EQ(conv(f, g, LLONG_MIN), 110.0);
    EXPECT_EQ(conv(f, g, LLONG_MAX), 0.0);
    // Sums beyond the range are compared as true sums: 2 (LLONG_MIN + 1) does
    // not reach LLONG_MIN, 2 (LLONG_MAX - 1) does reach LLONG_MAX.
    EXPECT_EQ(conv(low, LLONG_MIN), 9.0);
    EXPECT_EQ(conv(high, LLONG_MAX), 119.0);
    EXPECT_EQ(conv(low, high, LLONG_MIN), 60.0);
    // A threshold of exactly 0 against the lowest value: 0 - LLONG_MIN lies
    // above the range, so no node reaches it.
    const CXFreqFunct lowest = Make({{LLONG_MIN, 1}});
    for (long long t : {0LL, 1LL, -1LL, LLONG_MIN}) {
        const NodeList w = Nodes(lowest), z = Nodes(zero);
        EXPECT_EQ(conv(lowest, zero, t), PairLoop(w, z, t)) << t;
        EXPECT_EQ(conv(zero, lowest, t), PairLoop(z, w, t)) << t;
        EXPECT_EQ(conv(lowest, t), PairLoop(w, w, t)) << t;
    }
    EXPECT_EQ(conv(lowest, 0LL), 0.0);
}

TEST(TailConvolution, BothFormsAgainstPairLoop) {
    std::mt19937_64 rng(4242);
    const CXTailConvolution conv;
    for (int trial = 0; trial < 200; ++trial) {
        const long long span = trial % 2 ? 50 : 5000;
        const NodeList a = RandomNodes(rng, trial % 5 == 0 ? 3 : 40, -20, span, 100);
        const NodeList b = RandomNodes(rng, 40, trial % 3 ? 0 : -2 * span, span, 100);
        const CXFreqFunct f = Make(a), g = Make(b);
        const long long lo = std::min(a.front().first, 0LL) + std::min(b.front().first, 0LL) - 3;
        const long long hi = a.back().first + b.back().first + 3;
        const long long hiSelf = 2 * std::max(a.back().first, b.back().first) + 3;
        // Every threshold over the range of sums when it is short, a spread otherwise.
        const long long step = std::max<long long>(1, (hiSelf - lo) / 150);
        for (long long t = lo; t <= hiSelf; t += step) {
            ASSERT_EQ(conv(f, g, t), PairLoop(a, b, t)) << "trial " << trial << " C(F, G, " << t << ")";
            ASSERT_EQ(conv(g, f, t), PairLoop(b, a, t)) << "trial " << trial << " C(G, F, " << t << ")";
            ASSERT_EQ(conv(f, t), PairLoop(a, a, t)) << "trial " << trial << " C(F, " << t << ")";
            ASSERT_EQ(conv(g, t), PairLoop(b, b, t)) << "trial " << trial << " C(G, " << t << ")";
            ASSERT_EQ(conv(f, f, t), conv(f, t));
        }
        // Exactly at every pair sum and one either side.
        for (const auto& x : a)
            for (const auto& y : b)
                for (long long t = x.first + y.first - 1; t <= x.first + y.first + 1; ++t)
                    ASSERT_EQ(conv(f, g, t), PairLoop(a, b, t)) << "trial " << trial << " t " << t;
        EXPECT_EQ(conv(f, g, hi), 0.0);
    }
}

}  // namespace
