// Exact tail probabilities: the tabulated frequency functions against a walk
// of every partial path, the tables that pin particular sizes, the choice of
// variant, and what values outside the lattice's range give.
#include <gtest/gtest.h>

#include <algorithm>

#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include "LatticeOracle.h"
#include "NodeLists.h"
#include "entry/TailProbChoice.h"
#include "tailprob/CXCVMTailProb.h"
#include "tailprob/CXCVMTailProb_EQ.h"
#include "tailprob/CXCVMTailProb_Few.h"
#include "tailprob/CXCVMTailProb_NE1.h"
#include "tailprob/CXCVMTailProb_NE2.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

using nodelists::NodeList;
using nodelists::Nodes;

// The tabulating variant for two sizes, as the entry points chose it before
// small samples were enumerated: equal sizes, then odd total.
template <class Use>
void WithTabulation(int m, int n, CXTabulationMonitor* monitor, Use&& use) {
    if (m == n) {
        const CXCVMTailProb_EQ p(m, monitor);
        use(static_cast<const CXCVMTailProb&>(p));
    } else if (((m + n) & 1) != 0) {
        const CXCVMTailProb_NE2 p(m, n, monitor);
        use(static_cast<const CXCVMTailProb&>(p));
    } else {
        const CXCVMTailProb_NE1 p(m, n, monitor);
        use(static_cast<const CXCVMTailProb&>(p));
    }
}

NodeList FromDistribution(const std::map<long long, std::uint64_t>& d) {
    NodeList out;
    for (const auto& [v, c] : d) out.push_back({v, static_cast<double>(c)});
    return out;
}

// The functions an object holds, against the walk of every path to the point
// (k, diagonal - k) of the lattice of its ordered sizes.
void ExpectPointFunctions(const CXCVMTailProb& p, int diagonal, int functions) {
    ASSERT_NE(p.FreqFuncts, nullptr);
    ASSERT_EQ(p.FreqFunctCount, functions);
    for (int k = 0; k < functions; ++k) {
        const auto expected = oracle::PartialDistribution(p.SizeM, p.SizeN, k, diagonal - k);
        EXPECT_EQ(Nodes(p.FreqFuncts[k]), FromDistribution(expected))
            << "sizes " << p.SizeM << ", " << p.SizeN << ", point (" << k << ", " << diagonal - k << ")";
    }
}

TEST(TailProb, NodeListsOfTheSplitDiagonal) {
    // The sizes named by the tables, then every unequal pair up to 9.
    std::vector<std::pair<int, int>> sizes = {{2, 4}, {4, 2}, {2, 3}, {3, 2}, {3, 4}, {3, 5}, {1, 2}, {1, 4}};
    for (int m = 1; m <= 9; ++m)
        for (int n = m + 1; n <= 9; ++n) sizes.push_back({m, n});
    for (auto [m, n] : sizes) {
        const int small = std::min(m, n), a = (m + n) / 2;
        if ((m + n) % 2 == 0) {
            const CXCVMTailProb_NE1 p(m, n);
            ExpectPointFunctions(p, a, small + 1);
        } else {
            const CXCVMTailProb_NE2 p(m, n);
            ExpectPointFunctions(p, a, small + 1);
        }
    }
    // Equal sizes: half of the diagonal M.
    for (int m = 1; m <= 9; ++m) {
        const CXCVMTailProb_EQ p(m);
        ExpectPointFunctions(p, m, m / 2 + 1);
    }
}

// The general tabulation on any anti-diagonal a with M <= a <= N.
class DiagonalProbe : public CXCVMTailProb {
public:
    DiagonalProbe(int m, int n, int a) : CXCVMTailProb(m, n) { TabulateFreqFuncts(a); }
    using CXCVMTailProb::operator();
    double operator()(long long) const override { return 0.0; }
};

TEST(TailProb, GeneralTabulationOnEveryDiagonal) {
    for (int m = 1; m <= 6; ++m)
        for (int n = m; n <= 9; ++n)
            for (int a = m; a <= n + 3; ++a) {  // past the lattice's corner too
                const DiagonalProbe p(n, m, a);
                ExpectPointFunctions(p, a, m + 1);
            }
    // Diagonals that do not cross every column are refused, and so are those
    // so far out that partial statistics would leave the 64-bit range
    // (sizes 1 and 1: a^3 >= 2^63 from a = 2^21).
    EXPECT_THROW(DiagonalProbe(3, 5, 2), std::invalid_argument);
    EXPECT_THROW(DiagonalProbe(1, 1, 1 << 21), std::overflow_error);
    EXPECT_NO_THROW(DiagonalProbe(1, 1, 1000));
}

TEST(TailProb, NodeListsAsPrinted) {
    struct Case {
        int M, N;
        std::vector<NodeList> F;
    };
    const Case cases[] = {
        {2, 4, {{{14, 1}}, {{2, 1}, {5, 2}}, {{11, 1}, {14, 1}, {29, 1}}}},
        {2, 3, {{{20, 1}}, {{5, 1}, {10, 1}}, {{45, 1}}}},
        {3, 4, {{{126, 1}}, {{14, 1}, {21, 1}, {49, 1}}, {{35, 1}, {42, 1}, {105, 1}}, {{224, 1}}}},
        {1, 2, {{{1, 1}}, {{4, 1}}}},
        {1, 4, {{{5, 1}}, {{10, 1}, {25, 1}}}},
        {1, 1, {{{1, 1}}}},
        {2, 2, {{{5, 1}}, {{1, 2}}}},
        {3, 3, {{{14, 1}}, {{2, 2}, {6, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sizes " << c.M << ", " << c.N);
        WithTabulation(c.M, c.N, nullptr, [&](const CXCVMTailProb& p) {
            ASSERT_EQ(p.FreqFunctCount, static_cast<int>(c.F.size()));
            for (std::size_t k = 0; k < c.F.size(); ++k) EXPECT_EQ(Nodes(p.FreqFuncts[k]), c.F[k]) << "F[" << k << "]";
        });
    }
    const CXCVMTailProb_NE1 p35(3, 5);
    EXPECT_EQ(Nodes(p35.FreqFuncts[0]), (NodeList{{270, 1}}));
    EXPECT_EQ(Nodes(p35.FreqFuncts[1]), (NodeList{{30, 1}, {46, 1}, {62, 1}, {142, 1}}));
}

TEST(TailProb, SizesAreOrderedAndTotalIsExact) {
    for (auto [m, n] : {std::pair{4, 2}, std::pair{2, 4}}) {
        const CXCVMTailProb_NE1 p(m, n);
        EXPECT_EQ(p.SizeM, 2);
        EXPECT_EQ(p.SizeN, 4);
        EXPECT_EQ(p.Lcm, 4);
        EXPECT_EQ(p.StepM, 2);
        EXPECT_EQ(p.StepN, 1);
        EXPECT_EQ(p.Total, 15.0);
    }
    EXPECT_EQ(CXCVMTailProb_EQ(1).Total, 2.0);
    EXPECT_EQ(CXCVMTailProb_NE2(8, 5).Total, 1287.0);
    EXPECT_EQ(CXCVMTailProb_NE2(8, 5).SizeM, 5);
}

// Sizes 20 and 22: the node counts of the 21 functions, their frequencies
// summing to C(21, k), and the path total.
TEST(TailProb, SizesTwentyAndTwentyTwo) {
    const int counts[] = {1,    21,   199,  1020, 2907, 4780, 5134, 4760, 4065, 3218, 2378,
                          3339, 4356, 5287, 5975, 6225, 5358, 2988, 1023, 199,  21};
    const CXCVMTailProb_NE1 p(22, 20);
    EXPECT_EQ(p.Total, 513791607420.0);
    ASSERT_EQ(p.FreqFunctCount, 21);
    long long all = 0;
    std::uint64_t binom = 1;  // C(21, k)
    for (int k = 0; k <= 20; ++k) {
        const CXFreqFunct& f = p.FreqFuncts[k];
        EXPECT_EQ(f.Count, counts[k]) << "F[" << k << "]";
        all += f.Count;
        double sum = 0.0;
        for (int i = 1; i <= f.Count; ++i) {
            sum += f[i].Freq;
            if (i > 1) {
                EXPECT_LT(f[i - 1].Value, f[i].Value);
            }
        }
        EXPECT_EQ(sum, static_cast<double>(binom)) << "F[" << k << "]";
        binom = binom * (21 - k) / (k + 1);
    }
    EXPECT_EQ(all, 63254);
    EXPECT_EQ(p(LLONG_MIN), 513791607420.0);
    EXPECT_EQ(p(0.0), 1.0);
}

// Sizes 1 and n (Lcm n, steps n and 1): when the one observation of the first
// sample comes after j of the second, the running values are -1, ..., -j, then
// n - j, ..., 1, 0, so the statistic is 1^2 + ... + j^2 + 1^2 + ... + (n-j)^2.
// For n = 1861 the largest statistics lie above 2^31.
TEST(TailProb, OneAndEighteenSixtyOne) {
    const int n = 1861;
    std::map<long long, std::uint64_t> dist;
    auto squares = [](long long k) { return k * (k + 1) * (2 * k + 1) / 6; };  // 1^2 + ... + k^2
    for (long long j = 0; j <= n; ++j) ++dist[squares(j) + squares(n - j)];
    const CXCVMTailProb_NE1 p(1, n);
    EXPECT_EQ(p.Total, 1862.0);
    for (const auto& [u, c] : dist)
        for (long long t = u - 1; t <= u + 1; ++t)
            ASSERT_EQ(p(t), static_cast<double>(oracle::CountAtLeast(dist, t))) << "threshold " << t;
    const long long largest = 2150145431LL, next = 2146682111LL;
    EXPECT_EQ(dist.rbegin()->first, largest);
    EXPECT_EQ(std::prev(dist.end(), 2)->first, next);
    EXPECT_GT(largest, INT_MAX);
    EXPECT_EQ(p.ToInt(1241.0 / 3724.0), largest);
    EXPECT_EQ(p.ToInt(2305781.0 / 6930364.0), next);
    EXPECT_EQ(p(1241.0 / 3724.0), 2.0 / 1862.0);
    EXPECT_EQ(p(2305781.0 / 6930364.0), 4.0 / 1862.0);
    EXPECT_EQ(p(largest), 2.0);
    EXPECT_EQ(p(largest + 1), 0.0);
    EXPECT_EQ(p(next), 4.0);
    EXPECT_EQ(p(next + 1), 2.0);
}

// The variant that WithTailProb builds: a smaller sample of at most 3 values
// is enumerated, then equal sizes, then odd total.
TEST(TailProb, VariantChoice) {
    enum Kind { FEW, EQ, NE1, NE2 };
    const struct {
        int M, N;
        Kind K;
    } cases[] = {{1, 1, FEW}, {3, 3, FEW}, {2, 4, FEW}, {4, 2, FEW}, {1, 3, FEW}, {1, 2, FEW},
                 {2, 1, FEW}, {3, 2, FEW}, {8, 3, FEW}, {4, 4, EQ},  {7, 7, EQ},  {4, 6, NE1},
                 {6, 4, NE1}, {5, 9, NE1}, {4, 7, NE2}, {8, 5, NE2}, {9, 4, NE2}};
    for (const auto& c : cases) {
        int calls = 0;
        quorvane::WithTailProb(c.M, c.N, nullptr, [&](const CXCVMTailProb& p) {
            ++calls;
            EXPECT_EQ(dynamic_cast<const CXCVMTailProb_Few*>(&p) != nullptr, c.K == FEW) << c.M << ", " << c.N;
            EXPECT_EQ(dynamic_cast<const CXCVMTailProb_EQ*>(&p) != nullptr, c.K == EQ) << c.M << ", " << c.N;
            EXPECT_EQ(dynamic_cast<const CXCVMTailProb_NE1*>(&p) != nullptr, c.K == NE1) << c.M << ", " << c.N;
            EXPECT_EQ(dynamic_cast<const CXCVMTailProb_NE2*>(&p) != nullptr, c.K == NE2) << c.M << ", " << c.N;
            EXPECT_EQ(p.SizeM, std::min(c.M, c.N));
        });
        EXPECT_EQ(calls, 1);
    }
}

// The probability tables of the equal-size, even-total and odd-total parts,
// as (real statistic, probability).
TEST(TailProb, ProbabilityTables) {
    struct Case {
        int M, N;
        std::vector<std::pair<double, double>> Rows;
    };
    const Case cases[] = {
        {1, 1, {{0.25, 1.0}, {0.3, 1.0}, {0.375, 1.0}, {0.0, 1.0}, {-1.0, 1.0}, {0.376, 0.0}}},
        {2, 2, {{1.0 / 8, 1.0}, {3.0 / 8, 1.0 / 3}, {0.375, 1.0 / 3}, {0.125, 1.0}}},
        {3, 3, {{1.0 / 12, 1.0}, {7.0 / 36, 3.0 / 5}, {11.0 / 36, 1.0 / 5}, {19.0 / 36, 1.0 / 10}}},
        {2,
         4,
         {{1.0 / 18, 1.0},
          {7.0 / 72, 14.0 / 15},
          {5.0 / 36, 2.0 / 3},
          {2.0 / 9, 2.0 / 5},
          {19.0 / 72, 4.0 / 15},
          {17.0 / 36, 2.0 / 15},
          {0.1, 14.0 / 15},  // 7.2 units: counted at 7
          {0.12, 2.0 / 3},   // 8.64 units: counted at 9
          {0.0, 1.0},
          {-3.0, 1.0},
          {0.5, 0.0}}},
        {1, 3, {{1.0 / 8, 1.0}, {7.0 / 24, 1.0 / 2}}},
        {3, 5, {{11.0 / 240, 1.0}, {31.0 / 48, 1.0 / 28}}},
        {1, 2, {{5.0 / 18, 2.0 / 3}, {1.0 / 9, 1.0}}},
        {2,
         3,
         {{1.0 / 15, 1.0},
          {1.0 / 10, 9.0 / 10},
          {2.0 / 15, 7.0 / 10},
          {1.0 / 6, 3.0 / 5},
          {1.0 / 5, 2.0 / 5},
          {13.0 / 30, 1.0 / 5},
          {1.0, 0.0}}},
        {1, 4, {{1.0 / 10, 1.0}, {3.0 / 20, 4.0 / 5}, {3.0 / 10, 2.0 / 5}}},
        {3, 4, {{1.0 / 21, 1.0}, {25.0 / 42, 2.0 / 35}}},
    };
    for (const Case& c : cases)
        for (const auto& sizes : {std::pair{c.M, c.N}, std::pair{c.N, c.M}}) {
            const int m = sizes.first, n = sizes.second;
            quorvane::WithTailProb(m, n, nullptr, [&](const CXCVMTailProb& p) {
                for (auto [x, prob] : c.Rows) EXPECT_EQ(p(x), prob) << "sizes " << m << ", " << n << ", value " << x;
            });
        }
}

TEST(TailProb, IntegerCountTables) {
    const CXCVMTailProb_NE1 p24(2, 4);
    const std::pair<long long, double> rows24[] = {{4, 15}, {7, 14}, {10, 10}, {16, 6}, {19, 4}, {34, 2}, {35, 0}};
    for (auto [t, c] : rows24) EXPECT_EQ(p24(t), c) << "(2, 4) threshold " << t;
    const CXCVMTailProb_NE2 p12(1, 2);
    for (long long t : {LLONG_MIN, -5LL, 0LL, 1LL, 2LL}) EXPECT_EQ(p12(t), 3.0) << t;
    for (long long t : {3LL, 5LL}) EXPECT_EQ(p12(t), 2.0) << t;
    for (long long t : {6LL, (1LL << 32) + 2, LLONG_MAX}) EXPECT_EQ(p12(t), 0.0) << t;
    const CXCVMTailProb_EQ p1(1);
    EXPECT_EQ(p1(1LL), 2.0);
    EXPECT_EQ(p1(2LL), 0.0);
    EXPECT_EQ(p1((1LL << 32) + 1), 0.0);
    const CXCVMTailProb_NE2 p34(3, 4);
    EXPECT_EQ(p34(28LL), 35.0);
    EXPECT_EQ(p34(350LL), 2.0);
    EXPECT_EQ(p34(351LL), 0.0);
}

// Real values between attainable ones are rounded to the nearest multiple of
// Unit: anything within 0.3 units of an attainable value has its probability.
TEST(TailProb, ValuesBetweenAttainableOnes) {
    for (const auto& sizes : {std::pair{2, 4}, std::pair{3, 5}, std::pair{4, 4}, std::pair{3, 7}, std::pair{5, 6}}) {
        const int m = sizes.first, n = sizes.second;
        const auto dist = oracle::Distribution(m, n);
        const double total = static_cast<double>(oracle::TotalPaths(dist));
        quorvane::WithTailProb(m, n, nullptr, [&](const CXCVMTailProb& p) {
            for (const auto& [u, c] : dist) {
                const double expected = static_cast<double>(oracle::CountAtLeast(dist, u)) / total;
                for (double off : {-0.3, -0.01, 0.0, 0.01, 0.3})
                    EXPECT_EQ(p((static_cast<double>(u) + off) * p.Unit), expected)
                        << "sizes " << m << ", " << n << ", " << u << " + " << off << " units";
                // Just above the half-way point the next lattice value counts.
                const double above = static_cast<double>(oracle::CountAtLeast(dist, u + 1)) / total;
                EXPECT_EQ(p((static_cast<double>(u) + 0.7) * p.Unit), above);
            }
        });
    }
    // Exact halves go down: Unit 1/4 for sizes 1 and 1 makes them exact.
    const CXCVMTailProb_EQ p1(1);
    EXPECT_EQ(p1(0.375), 1.0);  // 1.5 units: counted at 1
    EXPECT_EQ(p1(std::nextafter(0.375, 1.0)), 0.0);
}

// Equal sizes through the general construction are exact as well.
TEST(TailProb, EqualSizesThroughTheEvenTotalConstruction) {
    for (int m = 1; m <= 7; ++m) {
        const auto dist = oracle::Distribution(m, m);
        const CXCVMTailProb_NE1 p(m, m);
        const CXCVMTailProb_EQ q(m);
        ExpectPointFunctions(p, m, m + 1);
        for (const auto& [u, c] : dist)
            for (long long t = u - 1; t <= u + 1; ++t) {
                EXPECT_EQ(p(t), static_cast<double>(oracle::CountAtLeast(dist, t))) << "size " << m << " t " << t;
                EXPECT_EQ(q(t), p(t));
            }
    }
}

// NaN quotients give NaN, quotients beyond the 64-bit range 0 or 1, and
// thresholds next to the 64-bit ends count none or all paths.
TEST(TailProb, ValuesOutsideTheLatticeRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& sizes : {std::pair{1, 1}, std::pair{4, 4}, std::pair{5, 5}, std::pair{2, 4}, std::pair{3, 7},
                              std::pair{1, 2}, std::pair{4, 7}, std::pair{20, 22}}) {
        const int m = sizes.first, n = sizes.second;
        quorvane::WithTailProb(m, n, nullptr, [&](const CXCVMTailProb& p) {
            SCOPED_TRACE(testing::Message() << "sizes " << m << ", " << n);
            EXPECT_TRUE(std::isnan(p(nan)));
            EXPECT_EQ(p(inf), 0.0);
            EXPECT_EQ(p(-inf), 1.0);
            EXPECT_EQ(p(1e300), 0.0);
            EXPECT_EQ(p(-1e300), 1.0);
            EXPECT_EQ(p(std::numeric_limits<double>::max()), 0.0);
            EXPECT_EQ(p(-std::numeric_limits<double>::max()), 1.0);
            for (long long t : {LLONG_MAX, LLONG_MAX - 1, LLONG_MAX - 3, LLONG_MAX - 100, LLONG_MAX / 2 + 1})
                EXPECT_EQ(p(t), 0.0) << "threshold " << t;
            for (long long t : {LLONG_MIN, LLONG_MIN + 1, LLONG_MIN / 2, -1LL, 0LL})
                EXPECT_EQ(p(t), p.Total) << "threshold " << t;
        });
    }
}

// A monitor sees every row of the tabulation once, in order, and the bytes
// its functions hold.
class RowLog : public CXTabulationMonitor {
public:
    std::vector<std::pair<int, int>> Rows;
    void Progress(int done, int total) override { Rows.push_back({done, total}); }
};

TEST(TailProb, MonitorSeesEveryRow) {
    for (auto [m, n] :
         {std::pair{5, 5}, std::pair{6, 6}, std::pair{1, 1}, std::pair{3, 7}, std::pair{4, 9}, std::pair{1, 2}}) {
        RowLog log;
        double withLog = 0.0, without = 0.0;
        WithTabulation(m, n, &log, [&](const CXCVMTailProb& p) { withLog = p(0.1); });
        WithTabulation(m, n, nullptr, [&](const CXCVMTailProb& p) { without = p(0.1); });
        EXPECT_EQ(withLog, without);
        ASSERT_FALSE(log.Rows.empty()) << m << ", " << n;
        const int total = log.Rows.front().second;
        EXPECT_EQ(static_cast<int>(log.Rows.size()), total) << m << ", " << n;
        for (std::size_t k = 0; k < log.Rows.size(); ++k) {
            EXPECT_EQ(log.Rows[k].first, static_cast<int>(k) + 1);
            EXPECT_EQ(log.Rows[k].second, total);
        }
        // At the end exactly the result is held: the array of functions (with
        // its element count) and each function's nodes plus the unused slot
        // 0.
        long long held = static_cast<long long>(sizeof(std::size_t));
        WithTabulation(m, n, nullptr, [&](const CXCVMTailProb& p) {
            for (int k = 0; k < p.FreqFunctCount; ++k)
                held += static_cast<long long>(sizeof(CXFreqFunct)) +
                        (std::max(p.FreqFuncts[k].Count, 1) + 1) * static_cast<long long>(sizeof(CXFreqFunct::CXNode));
        });
        EXPECT_EQ(log.LiveBytes, held) << m << ", " << n;
    }
}

// Statistics that cannot be held in 64 bits: refused before any tabulation.
TEST(TailProb, SizesBeyondTheSupportedRange) {
    // Every statistic lies below (m + n) lcm(m, n)^2, which must stay below
    // 2^63. The edges, worked by hand:
    //   (1, n): lcm n, bound (n + 1) n^2: n = 2^21 - 1 gives 2^21 (2^21 - 1)^2
    //     < 2^63; n = 2^21 gives (2^21 + 1) 2^42 > 2^63.
    //   (k, k): lcm k, bound 2 k^3 < 2^63 while k^3 < 2^62, and
    //     1664510^3 < 2^62 < 1664511^3 (2^(62/3) = 1664510.99...).
    //   (46341, 46342): coprime, lcm above 2^31, so the square alone is
    //     above 2^62 and the bound far above 2^63.
    //   (20, 22): lcm 220, bound 42 * 220^2 = 2,032,800.
    struct Case {
        int M, N;
        bool Fits;
    };
    const Case cases[] = {{1, 2097151, true},        {2097151, 1, true},    {1, 2097152, false},
                          {1, 2097153, false},       {2097153, 1, false},   {1664510, 1664510, true},
                          {1664511, 1664511, false}, {46341, 46342, false}, {20, 22, true}};
    for (const Case& c : cases) EXPECT_EQ(CXCVMTailProb::StatisticsFit(c.M, c.N), c.Fits) << c.M << ", " << c.N;
    EXPECT_THROW(CXCVMTailProb_NE1(1, 2097153), std::overflow_error);
    EXPECT_THROW(CXCVMTailProb_NE2(2097152, 1), std::overflow_error);
    EXPECT_THROW(CXCVMTailProb_NE2(46341, 46342), std::overflow_error);
    // A path total beyond the double range.
    EXPECT_THROW(CXCVMTailProb_EQ(600), std::overflow_error);
    EXPECT_THROW(CXCVMTailProb_NE1(400, 1000), std::overflow_error);
    EXPECT_THROW(CXCVMTailProb_NE1(0, 2), std::invalid_argument);
}

// Each pairing holds for one parity of the total only: the other parity is
// refused before any tabulation, not answered with a wrong tail.
TEST(TailProb, VariantsRefuseTheOtherParity) {
    const std::pair<int, int> odd[] = {{3, 4}, {4, 3}, {1, 2}, {10, 31}}, even[] = {{3, 5}, {5, 3}, {2, 2}, {10, 30}};
    for (const auto& [m, n] : odd) EXPECT_THROW(CXCVMTailProb_NE1(m, n), std::invalid_argument) << m << ", " << n;
    for (const auto& [m, n] : even) EXPECT_THROW(CXCVMTailProb_NE2(m, n), std::invalid_argument) << m << ", " << n;
}

}  // namespace
