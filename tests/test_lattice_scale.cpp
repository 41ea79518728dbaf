// The lattice scale of two sizes: Lcm, the two steps, Unit to the last bit,
// the rounding of real statistics onto the lattice, and the gcd.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>

#include "statistic/CXCVM.h"

namespace {

struct ScaleCase {
    int M, N;
    long long Lcm, StepM, StepN;
    const char* Unit;  // as printed with the shortest round-trip digits
};

TEST(LatticeScale, TableBitForBit) {
    const ScaleCase cases[] = {
        {1, 1, 1, 1, 1, "0.25"},
        {2, 3, 6, 3, 2, "0.006666666666666666"},
        {3, 2, 6, 2, 3, "0.006666666666666666"},
        {1, 2, 2, 2, 1, "0.05555555555555555"},
        {4, 6, 12, 3, 2, "0.0016666666666666666"},
        {5, 5, 5, 1, 1, "0.01"},
        {46341, 46342, 2147534622LL, 46342, 46341, "5.4207535180262114e-20"},
        // Two successive divisions by the total, not one by its square.
        {1, 9, 9, 9, 1, "0.001111111111111111"},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "sizes " << c.M << ", " << c.N);
        const CXCVM s(c.M, c.N);
        EXPECT_EQ(s.SizeM, c.M);
        EXPECT_EQ(s.SizeN, c.N);
        EXPECT_EQ(s.Lcm, c.Lcm);
        EXPECT_EQ(s.StepM, c.StepM);
        EXPECT_EQ(s.StepN, c.StepN);
        EXPECT_EQ(s.Unit, std::strtod(c.Unit, nullptr)) << std::hexfloat << s.Unit;
    }
    // The single division by the square differs in the last bit.
    EXPECT_NE(CXCVM(1, 9).Unit, 1.0 / 900.0);
}

// The invariants of the scale on random sizes, against the standard gcd/lcm.
TEST(LatticeScale, InvariantsOnRandomSizes) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> size(1, 100000);
    for (int trial = 0; trial < 2000; ++trial) {
        const int m = size(rng), n = trial % 5 == 0 ? m : size(rng);
        SCOPED_TRACE(testing::Message() << "sizes " << m << ", " << n);
        CXCVM s(m, n);
        const long long g = std::gcd(m, n);
        EXPECT_EQ(s.Lcm, std::lcm<long long>(m, n));
        EXPECT_EQ(s.StepM * m, s.Lcm);
        EXPECT_EQ(s.StepN * n, s.Lcm);
        EXPECT_EQ(s.StepM, n / g);
        EXPECT_EQ(s.StepN, m / g);
        EXPECT_EQ(std::gcd(s.StepM, s.StepN), 1);
        EXPECT_EQ(s.GCD(), g);
        // Unit is 1 / (StepM StepN (m+n)^2) to within a few roundings.
        const long double exact =
            1.0L / (static_cast<long double>(s.StepM) * s.StepN * (static_cast<long double>(m) + n) * (m + n));
        EXPECT_NEAR(static_cast<double>(s.Unit / exact), 1.0, 1e-15);
    }
}

TEST(LatticeScale, Gcd) {
    struct Case {
        int M, N, G;
    };
    const Case cases[] = {{12, 18, 6},        {18, 12, 6},  {7, 7, 7},         {2, 3, 1},
                          {1, 1, 1},          {1, 1000, 1}, {46341, 46342, 1}, {1 << 20, 1 << 10, 1 << 10},
                          {INT_MAX - 1, 1, 1}};
    for (const Case& c : cases) {
        CXCVM s(c.M, c.N);
        EXPECT_EQ(s.GCD(), c.G) << c.M << ", " << c.N;
    }
}

TEST(LatticeScale, ToIntRoundsHalfDown) {
    const CXCVM quarter(1, 1);  // Unit 0.25: every quotient below is exact
    struct Case {
        double X;
        long long U;
    };
    const Case cases[] = {
        {0.25, 1}, {0.3, 1},  {0.375, 1},   {0.376, 2},  {0.125, 0},   {0.126, 1},  {0.875, 3},     {-0.625, -3},
        {0.0, 0},  {-0.0, 0}, {-0.125, -1}, {-0.124, 0}, {-0.375, -2}, {-0.25, -1}, {1e6, 4000000}, {-1e6, -4000000},
    };
    for (const Case& c : cases) EXPECT_EQ(quarter.ToInt(c.X), c.U) << "x = " << c.X;

    // Every exact half k + 1/2 goes down to k, on both sides of zero.
    for (long long k = -1000; k <= 1000; ++k) {
        const double half = (static_cast<double>(k) + 0.5) * 0.25;
        EXPECT_EQ(quarter.ToInt(half), k) << "half above " << k;
        EXPECT_EQ(quarter.ToInt(static_cast<double>(k) * 0.25), k);
        EXPECT_EQ(quarter.ToInt(std::nextafter(half, 1e9)), k + 1);
    }
}

TEST(LatticeScale, ToIntAndToDoubleOnTheLattice) {
    const CXCVM s(2, 3);
    const double t65 = 65 * s.Unit;
    EXPECT_EQ(s.ToInt(t65), 65);
    EXPECT_EQ(s.ToDouble(65), t65);
    EXPECT_EQ(t65, std::strtod("0.4333333333333333", nullptr));
    // ToInt undoes ToDouble for every lattice value of a few scales.
    for (auto [m, n] :
         {std::pair{2, 3}, std::pair{1, 9}, std::pair{7, 11}, std::pair{20, 22}, std::pair{46341, 46342}}) {
        const CXCVM c(m, n);
        for (long long v = 0; v <= 5000; v += 7) EXPECT_EQ(c.ToInt(c.ToDouble(v)), v) << m << ", " << n;
    }
}

// Quotients outside the 64-bit range saturate; NaN gives 0.
TEST(LatticeScale, ToIntOutsideTheRange) {
    const CXCVM quarter(1, 1);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(quarter.ToInt(inf), LLONG_MAX);
    EXPECT_EQ(quarter.ToInt(-inf), LLONG_MIN);
    EXPECT_EQ(quarter.ToInt(1e300), LLONG_MAX);
    EXPECT_EQ(quarter.ToInt(-1e300), LLONG_MIN);
    EXPECT_EQ(quarter.ToInt(nan), 0);
    // Quotient exactly 2^63 is one past the range; -2^63 is the minimum itself.
    EXPECT_EQ(quarter.ToInt(0x1p61), LLONG_MAX);
    EXPECT_EQ(quarter.ToInt(-0x1p61), LLONG_MIN);
    // The largest double below 2^63 is converted exactly.
    const double below = std::nextafter(0x1p63, 0.0);
    EXPECT_EQ(quarter.ToInt(below * 0.25), static_cast<long long>(below));
    EXPECT_EQ(quarter.ToInt(-below * 0.25), -static_cast<long long>(below));
}

TEST(LatticeScale, BadSizesAreRejected) {
    EXPECT_THROW(CXCVM(0, 1), std::invalid_argument);
    EXPECT_THROW(CXCVM(1, 0), std::invalid_argument);
    EXPECT_THROW(CXCVM(-3, 5), std::invalid_argument);
    EXPECT_THROW(CXCVM(INT_MAX, 1), std::invalid_argument);
    EXPECT_NO_THROW(CXCVM(INT_MAX - 1, 1));
}

}  // namespace
