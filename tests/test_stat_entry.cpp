// CvMTestStat through the public header: the examples, what it leaves alone,
// and what bad input yields.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "quorvane.h"
#include "statistic/CXCVM.h"

namespace {

double Stat(const std::vector<double>& x, const std::vector<double>& y) {
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    double r = -7.0;
    CvMTestStat(x.data(), &m, y.data(), &n, &r);
    return r;
}

TEST(StatEntry, Examples) {
    struct Case {
        std::vector<double> X, Y;
        double Expected;
    };
    const Case cases[] = {
        {{0}, {1}, 0.25},
        {{1, 2}, {3, 4, 5}, 65 * CXCVM(2, 3).Unit},
        {{3, 4, 5}, {1, 2}, 65 * CXCVM(2, 3).Unit},
        {{1, 3}, {2, 4}, 0.125},
        {{2}, {1, 3}, 2 * CXCVM(1, 2).Unit},
        {{1, 2}, {1}, 2 * CXCVM(2, 1).Unit},  // a tie: the first sample's 1 first
    };
    for (const Case& c : cases) EXPECT_EQ(Stat(c.X, c.Y), c.Expected) << c.X.size() << ", " << c.Y.size();
    EXPECT_EQ(Stat({1, 2}, {3, 4, 5}), 0.4333333333333333);
    EXPECT_NEAR(Stat({2}, {1, 3}), 1.0 / 9.0, 1e-16);
}

TEST(StatEntry, ReadsOnlyTheSamplesAndWritesOnlyTheResult) {
    const std::vector<double> x = {5, 1, 4}, y = {2, 3};
    const std::vector<double> x0 = x, y0 = y;
    const int m = 3, n = 2;
    double cells[3] = {-1.0, -2.0, -3.0};
    CvMTestStat(x.data(), &m, y.data(), &n, &cells[1]);
    EXPECT_EQ(cells[0], -1.0);
    EXPECT_EQ(cells[2], -3.0);
    EXPECT_EQ(cells[1], Stat({1, 4, 5}, {2, 3}));
    EXPECT_EQ(x, x0);
    EXPECT_EQ(y, y0);
    EXPECT_EQ(m, 3);
    EXPECT_EQ(n, 2);
}

TEST(StatEntry, NaNValueGivesNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(Stat({nan}, {1})));
    EXPECT_TRUE(std::isnan(Stat({1}, {nan})));
    EXPECT_TRUE(std::isnan(Stat({1, 2, 3, nan}, {4, 5})));
    EXPECT_TRUE(std::isnan(Stat({1, 2}, {3, 4, -nan})));
    EXPECT_TRUE(std::isnan(Stat({nan, nan}, {nan})));
    // Infinities are numbers like any other.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Stat({-inf}, {inf}), 0.25);
    EXPECT_EQ(Stat({-inf, 2}, {3, inf, 1e308}), Stat({1, 2}, {3, 4, 5}));
}

// Bad sizes give NaN before any sample value is read: the sample pointers
// below address nothing.
TEST(StatEntry, BadSizesGiveNaN) {
    struct Case {
        int M, N;
    };
    const Case cases[] = {
        {0, 1}, {1, 0}, {0, 0}, {-1, 5}, {5, -1}, {INT_MIN, 3}, {INT_MAX, 1}, {1 << 30, 1 << 30}, {INT_MAX, INT_MAX}};
    for (const Case& c : cases) {
        double r = 1.0;
        CvMTestStat(nullptr, &c.M, nullptr, &c.N, &r);
        EXPECT_TRUE(std::isnan(r)) << c.M << ", " << c.N;
    }
}

// The statistic of two completely separated samples in closed form: the
// first sample's k-th value has F - G = k/m, the second's j-th 1 - j/n.
long double Separated(long double m, long double n) {
    const long double sx = (m + 1) * (2 * m + 1) / (6 * m);  // sum of (k/m)^2, k = 1..m
    const long double sy = (n - 1) * (2 * n - 1) / (6 * n);  // sum of (j/n)^2, j = 0..n-1
    return m * n / ((m + n) * (m + n)) * (sx + sy);
}

// Lcm 40,000,200,000, far above the 64-bit square limit.
TEST(StatEntry, LargeSeparatedSamplesMatchTheClosedForm) {
    const int m = 200000, n = 200001;
    std::vector<double> low(m), high(n);
    for (int k = 0; k < m; ++k) low[k] = k;
    for (int k = 0; k < n; ++k) high[k] = 1e6 + k;
    const long double lowFirst = Separated(m, n);
    EXPECT_NEAR(static_cast<double>(Stat(low, high) / lowFirst), 1.0, 1e-9);
    // Exchanging the samples leaves an untied statistic unchanged.
    EXPECT_NEAR(static_cast<double>(Stat(high, low) / lowFirst), 1.0, 1e-9);
    // The smaller sample of larger values, or given second.
    std::vector<double> lowN(n), highM(m);
    for (int k = 0; k < n; ++k) lowN[k] = k;
    for (int k = 0; k < m; ++k) highM[k] = 1e6 + k;
    EXPECT_NEAR(static_cast<double>(Stat(highM, lowN) / Separated(n, m)), 1.0, 1e-9);
    EXPECT_NEAR(static_cast<double>(Stat(lowN, highM) / Separated(n, m)), 1.0, 1e-9);
    // Small sizes of the same form are exact to a few ulps.
    EXPECT_NEAR(Stat({1, 2}, {3, 4, 5}), static_cast<double>(Separated(2, 3)), 2e-16);
}

}  // namespace
