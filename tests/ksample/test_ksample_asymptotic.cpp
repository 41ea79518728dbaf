// The limit law of the k-sample statistic against independent evaluations:
// the two-sample limit for one degree of freedom, the theta series for two,
// and convolutions of those for three and four.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tailprob/CXCVMAsymptotic.h"
#include "tailprob/CXKSampleAsymptotic.h"

namespace {

const double kPi = 3.14159265358979323846;

// Two degrees of freedom: a sum of exponentials of rates j^2 pi^2 / 2 with
// partial-fraction weights 2 (-1)^{j+1}, or, for small x, its Jacobi
// transform: P(X < x) = 2 sqrt(2 / (pi x)) sum_{m >= 0} exp(-2 (m + 1/2)^2 / x).
double Tail2(double x) {
    if (x <= 0.0) return 1.0;
    if (x < 0.5) {
        double s = 0.0;
        for (int m = 0; m < 40; ++m) s += std::exp(-2.0 * (m + 0.5) * (m + 0.5) / x);
        return 1.0 - 2.0 * std::sqrt(2.0 / (kPi * x)) * s;
    }
    double s = 0.0;
    for (int j = 1; j < 200; ++j) s += (j % 2 == 1 ? 2.0 : -2.0) * std::exp(-j * j * kPi * kPi * x / 2.0);
    return s;
}

// Its density, from either form.
double Density2(double x) {
    if (x <= 0.0) return 0.0;
    if (x < 0.5) {
        double s = 0.0;
        for (int m = 0; m < 40; ++m) {
            const double a = 2.0 * (m + 0.5) * (m + 0.5);
            s += (a / (x * x) - 0.5 / x) * std::exp(-a / x);
        }
        return 2.0 * std::sqrt(2.0 / (kPi * x)) * s;
    }
    double s = 0.0;
    for (int j = 1; j < 200; ++j) {
        const double r = j * j * kPi * kPi / 2.0;
        s += (j % 2 == 1 ? 2.0 : -2.0) * r * std::exp(-r * x);
    }
    return s;
}

// P(A + B >= x) = P(A >= x) + int_0^x f_A(y) P(B >= x - y) dy, A of two
// degrees of freedom, by composite 10-point Gauss-Legendre panels.
template <class TailB>
double Convolved(double x, TailB tailB) {
    static const double node[5] = {0.1488743389816312, 0.4333953941292472, 0.6794095682990244, 0.8650633666889845,
                                   0.9739065285171717};
    static const double weight[5] = {0.2955242247147529, 0.2692667193099963, 0.2190863625159820, 0.1494513491505806,
                                     0.0666713443086881};
    const int panels = 400;
    const double h = x / panels;
    double s = 0.0;
    for (int p = 0; p < panels; ++p) {
        const double mid = (p + 0.5) * h;
        for (int q = 0; q < 5; ++q)
            for (double sign : {-1.0, 1.0}) {
                const double y = mid + sign * 0.5 * h * node[q];
                s += 0.5 * h * weight[q] * Density2(y) * tailB(x - y);
            }
    }
    return Tail2(x) + s;
}

const double kPoints[] = {0.01, 0.03, 0.05, 0.1, 0.15, 0.2, 0.3, 0.4, 0.5, 0.6, 0.75,
                          0.9,  1.0,  1.2,  1.5, 2.0,  2.5, 3.0, 4.0, 5.0, 7.0, 10.0};

TEST(KSampleAsymptotic, AgreesWithIndependentEvaluations) {
    for (double x : kPoints) {
        SCOPED_TRACE(testing::Message() << "x " << x);
        // One degree of freedom: the two-sample limit (its own evaluation,
        // accurate to 1e-10 itself).
        EXPECT_NEAR(CXKSampleAsymptotic::UpperTail(1, x), CXCVMAsymptotic::UpperTail(x), 1e-10);
        EXPECT_NEAR(CXKSampleAsymptotic::UpperTail(2, x), Tail2(x), 1e-10);
        EXPECT_NEAR(CXKSampleAsymptotic::UpperTail(4, x), Convolved(x, Tail2), 1e-10);
        // Three: two plus one, the second term from the two-sample limit.
        EXPECT_NEAR(CXKSampleAsymptotic::UpperTail(3, x),
                    Convolved(x, [](double y) { return CXCVMAsymptotic::UpperTail(y); }), 1e-10);
    }
}

// The limit's mean is (k - 1) / 6: the tail integrates to it (the midpoint
// rule on [0, 12], beyond which neither tail here is above 1e-12).
TEST(KSampleAsymptotic, MeanOfTheLimit) {
    for (int df : {2, 5}) {
        const double h = 0.01;
        double mean = 0.0;
        for (int i = 0; i < 1200; ++i) mean += h * CXKSampleAsymptotic::UpperTail(df, (i + 0.5) * h);
        EXPECT_NEAR(mean, df / 6.0, 1e-6) << "df " << df;
    }
}

TEST(KSampleAsymptotic, EdgesOfTheDomain) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(CXKSampleAsymptotic::UpperTail(2, 0.0), 1.0);
    EXPECT_EQ(CXKSampleAsymptotic::UpperTail(2, -inf), 1.0);
    EXPECT_EQ(CXKSampleAsymptotic::UpperTail(2, inf), 0.0);
    EXPECT_TRUE(std::isnan(CXKSampleAsymptotic::UpperTail(2, std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(CXKSampleAsymptotic::UpperTail(0, 1.0)));
    double last = 1.0;
    for (double x = 0.0; x < 6.0; x += 0.05) {
        const double p = CXKSampleAsymptotic::UpperTail(3, x);
        EXPECT_GE(p, 0.0);
        EXPECT_LE(p, last + 1e-12);
        last = p;
    }
}

}  // namespace
