// CvMTestPVal and CvMTestPValBudget through the public header: the examples,
// what the call writes and leaves alone, and what bad input yields.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "LatticeOracle.h"
#include "quorvane.h"
#include "statistic/CXCVM.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The call takes its sizes and count by address, so the helper passes the addresses of its own
// copies. Results start at -1, which is no probability, so an element the call fails to write
// shows up in the comparison.
std::vector<double> PVal(int m, int n, const std::vector<double>& values) {
    const int count = static_cast<int>(values.size());
    std::vector<double> out(values.size(), -1.0);
    CvMTestPVal(&m, &n, values.data(), &count, out.data());
    return out;
}

TEST(PValueEntry, Examples) {
    // Sizes 1 and 1 have one attainable statistic, 0.25, which is one lattice unit of 1/4. A value
    // up to half a unit above it still counts as that statistic: 0.375 is 1.5 units and gives 1,
    // while 0.376 is 1.504 units and gives 0.
    EXPECT_EQ(PVal(1, 1, {0.25, 0.3, 0.375, 0.0, -1.0, 0.376}), (std::vector<double>{1, 1, 1, 1, 1, 0}));
    // Sizes 2 and 2 have 6 paths and a unit of 1/16. Only the two fully separated orders reach
    // 0.375, with squares 1 + 4 + 1 = 6, hence 2/6; the other four give 2 units, which is 0.125.
    EXPECT_EQ(PVal(2, 2, {0.375, 0.125}), (std::vector<double>{1.0 / 3, 1}));
    EXPECT_EQ(PVal(2, 2, {0.375})[0], 0.3333333333333333);
    const double u23 = CXCVM(2, 3).Unit;
    // The unit here is 1 / (3 * 2 * 25) = 1/150, so 65 units are 0.4333 and 1.0 is 150 units,
    // above every path. There are 10 paths, so each probability is a multiple of 0.1.
    const std::vector<double> v23 = {65 * u23, 30 * u23, 25 * u23, 20 * u23, 15 * u23, 10 * u23, 1.0, -0.5};
    const std::vector<double> p23 = {0.2, 0.4, 0.6, 0.7, 0.9, 1.0, 0.0, 1.0};
    EXPECT_EQ(PVal(2, 3, v23), p23);
    // Exchanging the sizes must not change a probability.
    EXPECT_EQ(PVal(3, 2, v23), p23);
    const double u24 = CXCVM(2, 4).Unit;
    EXPECT_EQ(PVal(2, 4, {34 * u24, 19 * u24, 10 * u24}), (std::vector<double>{2.0 / 15, 4.0 / 15, 10.0 / 15}));
    EXPECT_EQ(PVal(4, 2, {34 * u24, 19 * u24, 10 * u24}), (std::vector<double>{2.0 / 15, 4.0 / 15, 10.0 / 15}));
    // The statistic of {1, 2} and {3, 4, 5} as CvMTestStat returns it.
    const double x[] = {1, 2}, y[] = {3, 4, 5};
    const int m = 2, n = 3;
    double t = 0;
    CvMTestStat(x, &m, y, &n, &t);
    // The computed statistic has to land on its own lattice point: 2 of the 10 paths reach 65
    // units.
    EXPECT_EQ(PVal(2, 3, {t})[0], 0.2);
}

// Values that are not on the lattice's scale, mixed in one call.
TEST(PValueEntry, NaNAndInfiniteValues) {
    // The pairs cover equal sizes, sizes with a common divisor and coprime sizes.
    for (auto [m, n] : {std::pair{3, 3}, std::pair{2, 4}, std::pair{2, 3}}) {
        const std::vector<double> r = PVal(m, n, {kNaN, kInf, -kInf, 1e300, -1e300, 0.0});
        EXPECT_TRUE(std::isnan(r[0]));
        EXPECT_EQ(r[1], 0.0);
        EXPECT_EQ(r[2], 1.0);
        EXPECT_EQ(r[3], 0.0);
        EXPECT_EQ(r[4], 1.0);
        EXPECT_EQ(r[5], 1.0);
    }
}

TEST(PValueEntry, WritesExactlyCountResults) {
    const int m = 2, n = 4;
    const double values[] = {0.1, 0.12, 99.0};
    // Counts of zero or less must leave all four cells alone. The starting cells are negative and
    // differ from each other, so a probability cannot be mistaken for an unwritten cell, nor one
    // cell for another.
    for (int count : {0, -1, INT_MIN, 1, 2}) {
        double results[4] = {-1, -2, -3, -4};
        CvMTestPVal(&m, &n, values, &count, results);
        for (int i = 0; i < 4; ++i) {
            if (i < count)
                EXPECT_NE(results[i], -1.0 - i) << "count " << count;
            else
                EXPECT_EQ(results[i], -1.0 - i) << "count " << count << " element " << i;
        }
    }
    // One array as values and results: each value becomes its probability.
    double both[] = {0.1, 0.12, 99.0, -1.0};
    const int count = 4;
    CvMTestPVal(&m, &n, both, &count, both);
    // The unit is 1/72, so 0.1 is 7.2 units and counts as 7, which 14 of the 15 paths reach. The
    // next value, 0.12, is 8.64 units and counts as 9, which 10 of 15 reach.
    EXPECT_EQ(both[0], 14.0 / 15);
    EXPECT_EQ(both[1], 2.0 / 3);
    EXPECT_EQ(both[2], 0.0);
    EXPECT_EQ(both[3], 1.0);
}

// Bad sizes, and sizes beyond the exact range, give NaN in every requested
// result; the values are not read.
TEST(PValueEntry, BadSizesGiveNaN) {
    // In the first row, INT_MAX + 1 and 2^30 + 2^30 do not fit an int. In the second, 46341 *
    // 46342 exceeds INT_MAX, and the path count of 600 and 600 is about 10^359, more than a double
    // holds.
    const std::pair<int, int> sizes[] = {
        {0, 1},       {1, 0},       {-2, 5},        {INT_MIN, INT_MIN}, {INT_MAX, 1}, {1 << 30, 1 << 30},  // not sizes
        {1, 2097153}, {2097152, 1}, {46341, 46342}, {600, 600},         {400, 1000},  // beyond the range
    };
    for (auto [m, n] : sizes) {
        const int count = 3;
        double results[4] = {1, 2, 3, 4};
        CvMTestPVal(&m, &n, nullptr, &count, results);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(results[i])) << m << ", " << n;
        EXPECT_EQ(results[3], 4.0);
        // With a count of zero, even bad sizes must not cause a NaN to be written.
        const int none = 0;
        double untouched = 5.0;
        CvMTestPVal(&m, &n, nullptr, &none, &untouched);
        EXPECT_EQ(untouched, 5.0);
    }
}

// Every pair of sizes 1..6 at every attainable value, against the oracle.
TEST(PValueEntry, AgreesWithTheOracle) {
    for (int m = 1; m <= 6; ++m)
        for (int n = 1; n <= 6; ++n) {
            const auto dist = oracle::Distribution(m, n);
            const double total = static_cast<double>(oracle::TotalPaths(dist));
            const CXCVM scale(m, n);
            std::vector<double> values, expected;
            for (const auto& [u, c] : dist) {
                values.push_back(scale.ToDouble(u));
                // Both counts are at most 924, the paths of sizes 6 and 6, and so are exact as
                // doubles. The quotient is rounded once, which is why exact equality can be asked
                // for below.
                expected.push_back(static_cast<double>(oracle::CountAtLeast(dist, u)) / total);
            }
            EXPECT_EQ(PVal(m, n, values), expected) << m << ", " << n;
        }
}

struct Budgeted {
    std::vector<double> Results;
    int Status;
};

Budgeted PValBudget(int m, int n, const std::vector<double>& values, double maxBytes) {
    const int count = static_cast<int>(values.size());
    Budgeted b{std::vector<double>(values.size(), -1.0), -1};
    CvMTestPValBudget(&m, &n, values.data(), &count, &maxBytes, b.Results.data(), &b.Status);
    return b;
}

Budgeted CritValBudget(int m, int n, const std::vector<double>& alphas, double maxBytes) {
    const int count = static_cast<int>(alphas.size());
    Budgeted b{std::vector<double>(alphas.size(), -1.0), -1};
    CvMTestCritValBudget(&m, &n, alphas.data(), &count, &maxBytes, b.Results.data(), &b.Status);
    return b;
}

std::vector<double> CritVal(int m, int n, const std::vector<double>& alphas) {
    const int count = static_cast<int>(alphas.size());
    std::vector<double> out(alphas.size(), -1.0);
    CvMTestCritVal(&m, &n, alphas.data(), &count, out.data());
    return out;
}

// An empty vector yields false, so a check cannot pass without having looked at a result.
bool AllNaN(const std::vector<double>& v) {
    for (double x : v)
        if (!std::isnan(x)) return false;
    return !v.empty();
}

TEST(PValueEntry, BudgetedStatuses) {
    const std::vector<double> values = {0.01, 0.05, 0.1, 0.2, 0.5, kNaN};
    const std::vector<double> alphas = {1.0, 0.5, 0.1, 0.05, 0.01, 1e-9};
    // Within budget, or without one: the unbudgeted results, bit for bit.
    for (auto [m, n] : {std::pair{20, 22}, std::pair{9, 9}, std::pair{7, 12}}) {
        // A budget of 0 sets no limit: sizes 20 and 22 pass with it here, yet are refused with
        // 1000 further down.
        for (double budget :
             m == 20 ? std::vector<double>{0.0, 1e9} : std::vector<double>{0.0, -5.0, 0.5, kNaN, 1e9, 1e300, kInf}) {
            SCOPED_TRACE(testing::Message() << "sizes " << m << ", " << n << " budget " << budget);
            const Budgeted p = PValBudget(m, n, values, budget);
            EXPECT_EQ(p.Status, QUORVANE_STATUS_OK);
            const std::vector<double> plain = PVal(m, n, values);
            // The last value is NaN, which is unequal even to itself, so it is left out here and
            // tested with isnan.
            for (std::size_t i = 0; i + 1 < values.size(); ++i) EXPECT_EQ(p.Results[i], plain[i]);
            EXPECT_TRUE(std::isnan(p.Results.back()));
            const Budgeted c = CritValBudget(m, n, alphas, budget);
            EXPECT_EQ(c.Status, QUORVANE_STATUS_OK);
            // Comparing whole vectors also demands that no critical value is NaN, even at level
            // 1e-9. Sizes 9 and 9 cannot reach that level, since a nonzero probability there is at
            // least 1/48620.
            EXPECT_EQ(c.Results, CritVal(m, n, alphas));
        }
    }
    // A tiny budget at sizes 20 and 22.
    const Budgeted tight = PValBudget(20, 22, values, 1000);
    EXPECT_EQ(tight.Status, QUORVANE_STATUS_BUDGET);
    EXPECT_TRUE(AllNaN(tight.Results));
    // The sizes are exchanged here, so the refusal is checked in both orders.
    const Budgeted tightCrit = CritValBudget(22, 20, alphas, 1000);
    EXPECT_EQ(tightCrit.Status, QUORVANE_STATUS_BUDGET);
    EXPECT_TRUE(AllNaN(tightCrit.Results));
    // Bad sizes and sizes beyond the exact range.
    for (auto [m, n] : {std::pair{0, 3}, std::pair{3, -1}, std::pair{INT_MAX, 1}}) {
        const Budgeted p = PValBudget(m, n, values, 0);
        EXPECT_EQ(p.Status, QUORVANE_STATUS_BAD_SIZES) << m << ", " << n;
        EXPECT_TRUE(AllNaN(p.Results));
        const Budgeted c = CritValBudget(m, n, alphas, 0);
        EXPECT_EQ(c.Status, QUORVANE_STATUS_BAD_SIZES) << m << ", " << n;
        EXPECT_TRUE(AllNaN(c.Results));
    }
    // CvMTestPVal answers NaN both for these and for bad sizes; the status tells the two apart.
    for (auto [m, n] : {std::pair{1, 2097153}, std::pair{600, 600}}) {
        const Budgeted p = PValBudget(m, n, values, 0);
        EXPECT_EQ(p.Status, QUORVANE_STATUS_OUT_OF_RANGE) << m << ", " << n;
        EXPECT_TRUE(AllNaN(p.Results));
        const Budgeted c = CritValBudget(m, n, alphas, 0);
        EXPECT_EQ(c.Status, QUORVANE_STATUS_OUT_OF_RANGE) << m << ", " << n;
        EXPECT_TRUE(AllNaN(c.Results));
    }
}

// The budget is a boundary: the peak need of a tabulation passes, a byte less fails.
TEST(PValueEntry, BudgetBoundary) {
    const std::vector<double> values = {0.1};
    double lo = 1, hi = 1e9;  // fails at lo, passes at hi
    // Bisection over whole bytes, about 30 steps. A gap above 1 keeps mid strictly between the
    // ends, so each step shrinks it, and whole numbers up to 1e9 are exact as doubles.
    while (hi - lo > 1) {
        const double mid = std::floor((lo + hi) / 2);
        (PValBudget(12, 15, values, mid).Status == QUORVANE_STATUS_OK ? hi : lo) = mid;
    }
    EXPECT_EQ(PValBudget(12, 15, values, hi).Status, QUORVANE_STATUS_OK);
    // The loop stops with lo = hi - 1. The starting ends are assumed rather than tried in the
    // loop, so these two checks also catch a wrong assumption about either.
    EXPECT_EQ(PValBudget(12, 15, values, hi - 1).Status, QUORVANE_STATUS_BUDGET);
    EXPECT_EQ(PValBudget(12, 15, values, hi).Results, PVal(12, 15, values));
    // Count 0 under a budget too small for these sizes: nothing is asked,
    // so nothing is refused (OK) and nothing written.
    const int m = 20, n = 22, none = 0;
    const double budget = 1000;
    double cell = 7.0;
    int status = -1;
    CvMTestPValBudget(&m, &n, nullptr, &none, &budget, &cell, &status);
    EXPECT_EQ(status, QUORVANE_STATUS_OK);
    EXPECT_EQ(cell, 7.0);
}

}  // namespace
