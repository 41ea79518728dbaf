// Prepared queries: the distribution table of a tabulating variant against the
// lattice oracle, and every count, probability and critical value read from it
// bit for bit as the walk of the tail convolutions gives them; when a table is
// built and when not; and its accounting with a monitor.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "LatticeOracle.h"
#include "tailprob/CXCVMTailProb_EQ.h"
#include "tailprob/CXCVMTailProb_Few.h"
#include "tailprob/CXCVMTailProb_NE1.h"
#include "tailprob/CXCVMTailProb_NE2.h"
#include "tailprob/CXCriticalValue.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXTailTable.h"

namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

enum class Kind { EQ, NE1, NE2 };

std::unique_ptr<CXCVMTailProb> Make(Kind k, int m, int n, CXTabulationMonitor* monitor = nullptr) {
    switch (k) {
        case Kind::EQ:
            return std::make_unique<CXCVMTailProb_EQ>(m, monitor);
        case Kind::NE1:
            return std::make_unique<CXCVMTailProb_NE1>(m, n, monitor);
        default:
            return std::make_unique<CXCVMTailProb_NE2>(m, n, monitor);
    }
}

Kind KindOf(int m, int n) { return m == n ? Kind::EQ : ((m + n) & 1) != 0 ? Kind::NE2 : Kind::NE1; }

// Compares everything a caller can ask of the prepared object with the plain
// one: integer thresholds at, below and above every attainable value and far
// out, real values on and between the lattice points and the special ones,
// critical values at the attainable probabilities and their neighbours.
void ExpectSameAsWalk(const CXCVMTailProb& prepared, const CXCVMTailProb& plain, const std::vector<long long>& values) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<long long> t = {LLONG_MIN, LLONG_MIN + 1, -5, -1, 0, 1, LLONG_MAX - 1, LLONG_MAX, values.back() * 3};
    std::vector<double> x = {std::nan(""), inf, -inf, 0.0, -0.0, -2.0, 1e300, -1e300, 1.5, 0x1p70};
    std::vector<double> a = {std::nan(""), -inf, -1.0, -0.0, 0.0, 1e-300, 0.001, 0.05, 0.5, 1.0, 3.0, inf};
    // Each critical value costs dozens of walks: levels from at most about
    // 50 of the values, always the first and the last.
    const std::size_t every = values.size() / 50 + 1;
    for (std::size_t k = 0; k < values.size(); ++k) {
        const long long v = values[k];
        t.insert(t.end(), {v - 1, v, v + 1});
        const double d = plain.ToDouble(v);
        x.insert(x.end(), {d, std::nextafter(d, inf), std::nextafter(d, -inf), d + 0.5 * plain.Unit});
        if (k % every != 0 && k + 1 != values.size()) continue;
        const double prob = plain(v) / plain.Total;
        a.insert(a.end(), {prob, std::nextafter(prob, inf), std::nextafter(prob, -inf)});
    }
    for (long long v : t) EXPECT_TRUE(SameBits(prepared(v), plain(v))) << "threshold " << v;
    for (double v : x) EXPECT_TRUE(SameBits(prepared(v), plain(v))) << "value " << v;
    const CXCriticalValue crit;
    for (double v : a) {
        EXPECT_TRUE(SameBits(crit(prepared, v), crit(plain, v))) << "level " << v;
        long long up = -7, uw = -7;
        EXPECT_EQ(crit.Find(prepared, v, up), crit.Find(plain, v, uw)) << "level " << v;
        EXPECT_EQ(up, uw) << "level " << v;
    }
}

TEST(PreparedQueries, TableIsTheOracleDistributionAndAnswersAsTheWalk) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> size(1, 13);
    for (int round = 0; round < 40; ++round) {
        // Random sizes, and every variant that is exact for them (the
        // split-point pairing serves equal sizes too).
        const int m = size(rng), n = size(rng);
        std::vector<Kind> kinds = {KindOf(m, n)};
        if (m == n) kinds.push_back(Kind::NE1);
        const auto dist = oracle::Distribution(std::min(m, n), std::max(m, n));
        std::vector<long long> values;
        for (const auto& entry : dist) values.push_back(entry.first);
        for (Kind k : kinds) {
            SCOPED_TRACE(testing::Message() << "sizes " << m << ", " << n << " kind " << static_cast<int>(k));
            const auto plain = Make(k, m, n);
            const auto prepared = Make(k, m, n);
            EXPECT_EQ(prepared->PreparedTable(), nullptr);
            ASSERT_TRUE(prepared->PrepareQueries(1e15));
            EXPECT_TRUE(prepared->PrepareQueries(1e15));  // once built, it stays
            const CXTailTable* table = prepared->PreparedTable();
            ASSERT_NE(table, nullptr);
            EXPECT_EQ(plain->PreparedTable(), nullptr);
            ASSERT_EQ(table->Size, static_cast<int>(dist.size()));
            int k1 = 1;
            for (const auto& entry : dist) {
                EXPECT_EQ(table->Values[k1], entry.first);
                EXPECT_EQ(table->Tails[k1], static_cast<double>(oracle::CountAtLeast(dist, entry.first)));
                ++k1;
            }
            ExpectSameAsWalk(*prepared, *plain, values);
        }
    }
}

TEST(PreparedQueries, LargerSizesRandomThresholdsBitForBit) {
    // Sizes past the oracle, path totals below 2^53; the walk is the reference.
    const std::pair<int, int> sizes[] = {{20, 22}, {17, 17}, {15, 22}, {9, 40}};
    std::mt19937_64 rng(53);
    for (auto [m, n] : sizes) {
        SCOPED_TRACE(testing::Message() << "sizes " << m << ", " << n);
        const auto plain = Make(KindOf(m, n), m, n);
        const auto prepared = Make(KindOf(m, n), m, n);
        ASSERT_LT(plain->Total, 0x1p53);
        ASSERT_TRUE(prepared->PrepareQueries(1e15));
        const CXTailTable* table = prepared->PreparedTable();
        // The table's total and the walk's count at every fifth attainable
        // value, and random ones between.
        EXPECT_EQ(table->Tails[1], plain->Total);
        std::vector<long long> values;
        for (int k = 1; k <= table->Size; k += 499) values.push_back(table->Values[k]);
        std::uniform_int_distribution<long long> any(table->Values[1] - 10, table->Values[table->Size] + 10);
        for (int k = 0; k < 30; ++k) values.push_back(any(rng));
        values.push_back(table->Values[table->Size]);
        std::sort(values.begin(), values.end());
        ExpectSameAsWalk(*prepared, *plain, values);
    }
}

TEST(PreparedQueries, WhenATableIsBuilt) {
    // Path totals from 2^53 on: counts by convolution are rounded in their
    // own order, so no table.
    {
        const CXCVMTailProb_EQ p(29);
        ASSERT_GE(p.Total, 0x1p53);
        EXPECT_FALSE(p.PrepareQueries(1e18));
        EXPECT_EQ(p.PreparedTable(), nullptr);
    }
    // A few values do not pay for a table; many do.
    {
        const CXCVMTailProb_NE1 p(20, 22);
        EXPECT_FALSE(p.PrepareQueries(1));
        EXPECT_FALSE(p.PrepareQueries(0));
        EXPECT_FALSE(p.PrepareQueries(std::nan("")));
        EXPECT_EQ(p.PreparedTable(), nullptr);
        EXPECT_TRUE(p.PrepareQueries(1e6));
    }
    // The enumeration of small samples has no functions to prepare from.
    {
        const CXCVMTailProb_Few p(3, 40);
        EXPECT_FALSE(p.PrepareQueries(1e15));
        EXPECT_EQ(p.PreparedTable(), nullptr);
    }
}

TEST(PreparedQueries, MonitorBudgetHoldsTheTable) {
    const int m = 17, n = 10;
    CXTabulationMonitor unbudgeted;
    const auto reference = Make(KindOf(m, n), m, n, &unbudgeted);
    const long long tabulated = unbudgeted.LiveBytes;
    const long long tabulationPeak = unbudgeted.PeakBytes;
    ASSERT_TRUE(reference->PrepareQueries(1e15));
    const long long withTable = unbudgeted.LiveBytes;
    // What the monitor holds for the table is what the table holds.
    const CXTailTable* table = reference->PreparedTable();
    EXPECT_EQ(withTable - tabulated, table->Bytes());
    EXPECT_GE(table->Bytes(), 16LL * table->Size);
    // The building needed more for a while (its histogram); a budget of the
    // peak holds it, one below refuses it without an error.
    const long long peak = unbudgeted.PeakBytes;
    ASSERT_GT(peak, withTable);
    ASSERT_GT(peak, tabulationPeak);
    {
        CXTabulationMonitor exact(peak);
        const auto p = Make(KindOf(m, n), m, n, &exact);
        EXPECT_TRUE(p->PrepareQueries(1e15));
        EXPECT_EQ(exact.PeakBytes, peak);
    }
    {
        CXTabulationMonitor tight(peak - 1);
        const auto p = Make(KindOf(m, n), m, n, &tight);
        EXPECT_FALSE(p->PrepareQueries(1e15));
        EXPECT_EQ(p->PreparedTable(), nullptr);
        EXPECT_LE(tight.PeakBytes, peak - 1);
        EXPECT_EQ(tight.LiveBytes, tabulated);
        const CXCVMTailProb& walk = *p;
        for (long long t = 0; t < 2000; t += 37) EXPECT_TRUE(SameBits(walk(t), (*reference)(t))) << t;
    }
}

}  // namespace

namespace {

// The next attainable statistic at or above a threshold, against the oracle's
// keys, for every class that answers it: the pairing of split terms, the
// prepared table, and the enumeration of small samples.
TEST(PreparedQueries, NextAttainableAsTheOracle) {
    for (int m = 1; m <= 9; ++m) {
        for (int n = 1; n <= 11; ++n) {
            SCOPED_TRACE(testing::Message() << "sizes " << m << ", " << n);
            const auto dist = oracle::Distribution(std::min(m, n), std::max(m, n));
            std::vector<std::unique_ptr<CXCVMTailProb>> objects;
            objects.push_back(Make(KindOf(m, n), m, n));
            objects.push_back(Make(KindOf(m, n), m, n));
            ASSERT_TRUE(objects.back()->PrepareQueries(1e15));
            if (std::min(m, n) <= 3) objects.push_back(std::make_unique<CXCVMTailProb_Few>(m, n));
            std::vector<long long> t = {LLONG_MIN, -1, 0, LLONG_MAX, dist.rbegin()->first + 1};
            for (const auto& entry : dist) t.insert(t.end(), {entry.first - 1, entry.first, entry.first + 1});
            for (long long v : t) {
                const auto it = dist.lower_bound(v);
                for (const auto& p : objects) {
                    long long got = -77;
                    const bool found = p->NextAttainable(v, got);
                    EXPECT_EQ(found, it != dist.end()) << "threshold " << v;
                    if (found && it != dist.end()) {
                        EXPECT_EQ(got, it->first) << "threshold " << v;
                    } else {
                        EXPECT_EQ(got, -77) << "threshold " << v;
                    }
                }
            }
        }
    }
}

}  // namespace
