// The asymptotic p-value. The limiting tail is checked against its published
// quantiles and against an independent evaluation of the same distribution;
// the finite-sample mean and variance against the moments of the exact null
// distribution of the full-lattice oracle, in exact rationals; the corrected
// p-value against the exact one.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LatticeOracle.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "tailprob/CXCVMAsymptotic.h"

namespace {

const double Pi = std::acos(-1.0);
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// A figure for the test report, to three significant digits.
std::string Figure(double v) {
    std::ostringstream out;
    out << std::setprecision(3) << v;
    return out.str();
}

// Independent reference for P(omega^2 > x), omega^2 = sum Z_k^2 / (k pi)^2:
// Smirnov's inversion of the characteristic function over the intervals
// between the squared reciprocal eigenvalues,
//   1/pi sum_k (-1)^(k+1) int_{((2k-1)pi)^2}^{(2k pi)^2} exp(-xy/2)/y sqrt(-sqrt(y)/sin sqrt(y)) dy.
// With y = s^2 and s = (2k - 1/2) pi - (pi/2) cos(theta), the k-th integral is
// int_0^pi 2 exp(-x s^2/2) / sqrt(s sin d) (pi/2) sin(theta) dtheta, where
// d = s - (2k-1) pi = pi sin^2(theta/2); the integrand is smooth and even at
// both ends, so the midpoint rule converges fast. Terms stop once they fall
// below exp(-60) of the first.
double ReferenceUpperTail(double x) {
    const int points = 800;
    double sum = 0.0;
    for (int k = 1;; ++k) {
        const double a = (2.0 * k - 1.0) * Pi;
        if (k > 1 && x * (a * a - Pi * Pi) / 2 > 60.0) break;
        double integral = 0.0;
        for (int i = 0; i < points; ++i) {
            const double theta = (i + 0.5) * Pi / points;
            const double lo = std::sin(theta / 2) * std::sin(theta / 2);  // d / pi
            const double hi = std::cos(theta / 2) * std::cos(theta / 2);  // (pi - d) / pi
            const double s = a + Pi * lo;
            const double sinD = std::sin(Pi * (lo < hi ? lo : hi));
            integral += 2.0 * std::exp(-x * s * s / 2) / std::sqrt(s * sinD) * (Pi / 2) * std::sin(theta);
        }
        integral *= Pi / points;
        sum += (k % 2 == 1) ? integral : -integral;
    }
    return sum / Pi;
}

TEST(LimitingTail, PublishedQuantiles) {
    struct Case {
        double x, tail;
    };
    const Case cases[] = {{0.34730, 0.10}, {0.46136, 0.05}, {0.74346, 0.01}, {1.16786, 0.001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x = " << c.x);
        EXPECT_NEAR(CXCVMAsymptotic::UpperTail(c.x), c.tail, 5e-6);
        // Each representation on its own, whichever side of the switch x is.
        EXPECT_NEAR(1.0 - CXCVMAsymptotic::BesselDistribution(c.x), c.tail, 5e-6);
        EXPECT_NEAR(CXCVMAsymptotic::EigenUpperTail(c.x), c.tail, 5e-6);
        // The reference agrees with the published tables as well.
        EXPECT_NEAR(ReferenceUpperTail(c.x), c.tail, 5e-6);
    }
}

// Absolute error below 1e-10 everywhere; in the tail, where the value is far
// below 1e-10, the relative error is what shows a fault.
TEST(LimitingTail, AgreesWithIndependentIntegral) {
    double maxAbs = 0.0, maxRelTail = 0.0;
    for (double x = 0.005; x <= 100.0; x = x < 3.0 ? x + 0.005 : x * 1.02) {
        const double ref = ReferenceUpperTail(x);
        const double got = CXCVMAsymptotic::UpperTail(x);
        ASSERT_LT(std::fabs(got - ref), 1e-10) << "x = " << x << " reference " << ref;
        maxAbs = std::fmax(maxAbs, std::fabs(got - ref));
        if (x >= 1.0) {
            ASSERT_LT(std::fabs(got - ref), 1e-9 * ref) << "x = " << x << " reference " << ref;
            maxRelTail = std::fmax(maxRelTail, std::fabs(got - ref) / ref);
        }
        // Both representations where each is accurate, across the switch.
        if (x <= 4.0) {
            EXPECT_LT(std::fabs(1.0 - CXCVMAsymptotic::BesselDistribution(x) - ref), 1e-10) << "x = " << x;
        }
        if (x >= 0.2) {
            EXPECT_LT(std::fabs(CXCVMAsymptotic::EigenUpperTail(x) - ref), 1e-9 * ref) << "x = " << x;
        }
    }
    RecordProperty("max_abs_error", Figure(maxAbs));
    RecordProperty("max_rel_error_x_ge_1", Figure(maxRelTail));
}

TEST(LimitingTail, Limits) {
    struct Case {
        double x, tail;
    };
    // Below 1e-3 the lower tail A(x) is below exp(-120): the upper tail is 1
    // to double precision. Above 160 the upper tail is below the doubles.
    const Case cases[] = {{-Inf, 1.0},  {-1.0, 1.0}, {0.0, 1.0},   {DBL_TRUE_MIN, 1.0}, {1e-300, 1.0}, {1e-3, 1.0},
                          {160.0, 0.0}, {1e3, 0.0},  {1e300, 0.0}, {DBL_MAX, 0.0},      {Inf, 0.0}};
    for (const Case& c : cases) EXPECT_EQ(CXCVMAsymptotic::UpperTail(c.x), c.tail) << "x = " << c.x;
    EXPECT_TRUE(std::isnan(CXCVMAsymptotic::UpperTail(NaN)));
    // Approaching each end: still inside (0, 1) and close to the limit.
    EXPECT_GT(CXCVMAsymptotic::UpperTail(0.01), 1.0 - 1e-5);
    EXPECT_LT(CXCVMAsymptotic::UpperTail(0.01), 1.0);
    EXPECT_GT(CXCVMAsymptotic::UpperTail(100.0), 0.0);
    EXPECT_LT(CXCVMAsymptotic::UpperTail(100.0), 1e-200);
}

// Non-increasing, inside [0, 1] and never NaN over a fine grid, strictly
// decreasing wherever the tail is neither 1 nor 0 to double precision, and
// across the switch between the two representations at a very fine step.
TEST(LimitingTail, MonotoneAndInRange) {
    auto sweep = [](double from, double to, double step) {
        double previous = CXCVMAsymptotic::UpperTail(from);
        for (double x = from + step; x <= to; x += step) {
            const double p = CXCVMAsymptotic::UpperTail(x);
            ASSERT_FALSE(std::isnan(p)) << "x = " << x;
            ASSERT_GE(p, 0.0) << "x = " << x;
            ASSERT_LE(p, 1.0) << "x = " << x;
            ASSERT_LE(p, previous) << "x = " << x;
            if (previous < 1.0 - 1e-9 && p > 1e-300) {
                ASSERT_LT(p, previous) << "x = " << x;
            }
            previous = p;
        }
    };
    sweep(1e-4, 20.0, 2.5e-4);
    sweep(20.0, 200.0, 0.01);
    const double s = CXCVMAsymptotic::Switch;
    sweep(s - 1e-6, s + 1e-6, 1e-9);
}

TEST(LimitingTail, SameResultsOnSeveralThreads) {
    std::vector<double> xs;
    for (double x = 0.01; x <= 3.0; x += 0.01) xs.push_back(x);
    std::vector<double> expected;
    for (double x : xs) expected.push_back(CXCVMAsymptotic::UpperTail(x));
    std::vector<std::vector<double>> got(4, std::vector<double>(xs.size()));
    std::vector<std::thread> threads;
    for (auto& out : got)
        threads.emplace_back([&xs, &out] {
            for (std::size_t i = 0; i < xs.size(); ++i) out[i] = CXCVMAsymptotic::UpperTail(xs[i]);
        });
    for (auto& t : threads) t.join();
    for (const auto& out : got) EXPECT_EQ(out, expected);
}

// A fraction over 128-bit integers, kept reduced with a positive denominator.
struct Fraction {
    __int128 Num, Den;
    Fraction(__int128 num = 0, __int128 den = 1) : Num(num), Den(den) {
        if (Den < 0) {
            Num = -Num;
            Den = -Den;
        }
        __int128 a = Num < 0 ? -Num : Num, b = Den;
        while (b != 0) {
            const __int128 r = a % b;
            a = b;
            b = r;
        }
        if (a > 1) {
            Num /= a;
            Den /= a;
        }
    }
    double ToDouble() const { return static_cast<double>(Num) / static_cast<double>(Den); }
};
Fraction operator*(const Fraction& a, const Fraction& b) {
    // Cross-reduce first so the products stay small.
    const Fraction p(a.Num, b.Den), q(b.Num, a.Den);
    return Fraction(p.Num * q.Num, p.Den * q.Den);
}
Fraction operator-(const Fraction& a, const Fraction& b) {
    return Fraction(a.Num * b.Den - b.Num * a.Den, a.Den * b.Den);
}
bool operator==(const Fraction& a, const Fraction& b) { return a.Num == b.Num && a.Den == b.Den; }

std::string ToString(__int128 v) {
    if (v == 0) return "0";
    const bool negative = v < 0;
    unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string s;
    while (u != 0) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    }
    return negative ? "-" + s : s;
}
std::string ToString(const Fraction& f) { return ToString(f.Num) + "/" + ToString(f.Den); }

TEST(FiniteSampleMoments, EqualExactNullMoments) {
    struct Sizes {
        int m, n;
    };
    const Sizes table[] = {{1, 1}, {1, 2}, {2, 1},  {1, 5}, {1, 9}, {2, 2}, {2, 3},  {2, 4},  {3, 3},
                           {3, 5}, {3, 6}, {3, 9},  {4, 4}, {4, 6}, {4, 7}, {5, 5},  {5, 8},  {6, 6},
                           {6, 9}, {7, 7}, {7, 10}, {8, 8}, {8, 9}, {9, 9}, {9, 12}, {10, 10}};
    for (const Sizes& s : table) {
        SCOPED_TRACE(testing::Message() << "sizes " << s.m << ", " << s.n);
        const auto dist = oracle::Distribution(s.m, s.n);
        __int128 total = 0, sum1 = 0, sum2 = 0;
        for (const auto& [u, c] : dist) {
            total += c;
            sum1 += static_cast<__int128>(c) * u;
            sum2 += static_cast<__int128>(c) * u * u;
        }
        // T = U / (StepM StepN N^2).
        const long long big = s.m + s.n;
        const long long lcm = std::lcm<long long>(s.m, s.n);
        const __int128 scale = static_cast<__int128>(lcm / s.m) * (lcm / s.n) * big * big;
        const Fraction mean(sum1, total * scale);
        const Fraction variance = Fraction(sum2, total * scale * scale) - mean * mean;

        const __int128 mm = s.m, nn = s.n;
        const Fraction formulaMean(big + 1, 6 * big);
        const Fraction formulaVariance((big + 1) * (4 * mm * nn * big - 3 * (mm * mm + nn * nn) - 2 * mm * nn),
                                       45 * big * big * 4 * mm * nn);
        EXPECT_TRUE(mean == formulaMean) << ToString(mean) << " vs " << ToString(formulaMean);
        EXPECT_TRUE(variance == formulaVariance) << ToString(variance) << " vs " << ToString(formulaVariance);

        // The library's doubles round the exact moments.
        const CXCVMAsymptotic asym(s.m, s.n);
        EXPECT_NEAR(asym.Mean, mean.ToDouble(), 1e-15 * mean.ToDouble());
        EXPECT_NEAR(asym.Variance, variance.ToDouble(), 1e-14 * variance.ToDouble());
    }
}

// Wherever the exact p-value lies between 0.001 and 0.5, the corrected
// asymptotic one is within 0.005 of it. The exact tail object is built once per
// size; the queries of sizes 40 and 41 are the slow part, hence their coarser
// grid (its exact distribution is nearly continuous at that step).
TEST(AsymptoticPValue, CloseToExactForModerateSizes) {
    struct Case {
        int m, n;
        double from, to, step;
    };
    const Case cases[] = {{30, 30, 0.05, 1.5, 0.0005}, {40, 41, 0.1, 1.3, 0.02}, {50, 50, 0.1, 1.3, 0.002}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sizes " << c.m << ", " << c.n);
        std::vector<double> ts;
        for (double t = c.from; t <= c.to; t += c.step) ts.push_back(t);
        const int count = static_cast<int>(ts.size());
        std::vector<double> asym(ts.size());
        CvMTestPValAsymp(&c.m, &c.n, ts.data(), &count, asym.data());
        double maxDiff = 0.0;
        int compared = 0;
        quorvane::WithTailProb(c.m, c.n, nullptr, [&](const CXCVMTailProb& p) {
            for (std::size_t i = 0; i < ts.size(); ++i) {
                const double exact = p(ts[i]);
                if (exact < 0.001 || exact > 0.5) continue;
                ++compared;
                EXPECT_NEAR(asym[i], exact, 0.005) << "t = " << ts[i];
                maxDiff = std::fmax(maxDiff, std::fabs(asym[i] - exact));
            }
        });
        EXPECT_GT(compared, 50);  // the grid spans the compared range
        RecordProperty("max_diff_" + std::to_string(c.m) + "_" + std::to_string(c.n), Figure(maxDiff));
    }
}

TEST(AsymptoticPValue, BadSizesGiveNaNAndCountsBound) {
    struct Sizes {
        int m, n;
    };
    const Sizes bad[] = {
        {0, 5}, {5, 0}, {-1, 3}, {3, -7}, {INT_MIN, 1}, {INT_MAX, 1}, {INT_MAX / 2 + 1, INT_MAX / 2 + 1}};
    for (const Sizes& s : bad) {
        const double values[3] = {0.1, 0.5, 1.0};
        double results[3] = {-1.0, -1.0, -1.0};
        const int count = 3;
        CvMTestPValAsymp(&s.m, &s.n, values, &count, results);
        for (double r : results) EXPECT_TRUE(std::isnan(r)) << "sizes " << s.m << ", " << s.n;
    }
    // A count of 0 or less writes nothing, with good sizes or bad.
    for (int count : {0, -1, INT_MIN}) {
        for (const Sizes& s : {Sizes{10, 12}, Sizes{0, 3}}) {
            const double values[1] = {0.3};
            double results[1] = {-1.0};
            CvMTestPValAsymp(&s.m, &s.n, values, &count, results);
            EXPECT_EQ(results[0], -1.0) << "count " << count;
        }
    }
}

TEST(AsymptoticPValue, SpecialValues) {
    const int m = 60, n = 75;
    const CXCVMAsymptotic asym(m, n);
    struct Case {
        double t, p;
    };
    // T* <= 0 exactly where t <= Mean - sqrt(45 Variance) / 6.
    const double zeroStar = asym.Mean - std::sqrt(45.0 * asym.Variance) / 6.0;
    const Case cases[] = {{-Inf, 1.0}, {-1.0, 1.0},    {0.0, 1.0}, {zeroStar, 1.0},
                          {1e6, 0.0},  {DBL_MAX, 0.0}, {Inf, 0.0}};
    for (const Case& c : cases) {
        const int count = 1;
        double result = -1.0;
        CvMTestPValAsymp(&m, &n, &c.t, &count, &result);
        EXPECT_EQ(result, c.p) << "t = " << c.t;
    }
    const double nan = NaN;
    const int one = 1;
    double result = -1.0;
    CvMTestPValAsymp(&m, &n, &nan, &one, &result);
    EXPECT_TRUE(std::isnan(result));

    // In place, in either order of the sizes, and equal to the tail at T*.
    std::vector<double> values = {NaN, 0.05, 0.2, 0.4, 0.8, Inf};
    std::vector<double> inPlace = values, swapped(values.size());
    const int count = static_cast<int>(values.size());
    CvMTestPValAsymp(&m, &n, inPlace.data(), &count, inPlace.data());
    CvMTestPValAsymp(&n, &m, values.data(), &count, swapped.data());
    for (std::size_t i = 1; i + 1 < values.size(); ++i) {
        EXPECT_EQ(inPlace[i], swapped[i]);
        EXPECT_EQ(inPlace[i], CXCVMAsymptotic::UpperTail(asym.Standardise(values[i])));
    }
    EXPECT_TRUE(std::isnan(inPlace[0]));
    EXPECT_EQ(inPlace.back(), 0.0);

    // Sizes 1 and 1: T is the constant 1/4.
    const int single = 1;
    const double at[3] = {0.2, 0.25, 0.2500001};
    double p[3];
    const int three = 3;
    CvMTestPValAsymp(&single, &single, at, &three, p);
    EXPECT_EQ(p[0], 1.0);
    EXPECT_EQ(p[1], 1.0);
    EXPECT_EQ(p[2], 0.0);
}

// Far beyond the exact range, with both sizes large, the standardisation tends
// to the identity: the p-value approaches the limiting tail at the statistic
// itself, the finite-sample terms being of order 1/N. With one size 1 the
// variance stays a quarter of the limit's, so only range and order are checked
// there (tolerance 0).
TEST(AsymptoticPValue, LargeSizesApproachTheLimit) {
    struct Case {
        int m, n;
        double tolerance;
    };
    const Case cases[] = {{100, 102, 0.05},
                          {100000, 100001, 1e-4},
                          {1000000000, 1000000001, 1e-8},
                          {INT_MAX / 2, INT_MAX / 2 + 1, 1e-8},
                          {1, INT_MAX - 1, 0.0}};
    std::vector<double> ts;
    for (double t = 0.01; t <= 2.0; t += 0.01) ts.push_back(t);
    const int count = static_cast<int>(ts.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sizes " << c.m << ", " << c.n);
        std::vector<double> p(ts.size());
        CvMTestPValAsymp(&c.m, &c.n, ts.data(), &count, p.data());
        for (std::size_t i = 0; i < ts.size(); ++i) {
            ASSERT_TRUE(p[i] >= 0.0 && p[i] <= 1.0) << "t = " << ts[i];
            if (i > 0) {
                EXPECT_LE(p[i], p[i - 1]) << "t = " << ts[i];
            }
            if (c.tolerance > 0.0) {
                EXPECT_NEAR(p[i], CXCVMAsymptotic::UpperTail(ts[i]), c.tolerance) << "t = " << ts[i];
            }
        }
    }
}

}  // namespace
