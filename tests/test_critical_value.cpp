// CvMTestCritVal against the full-lattice oracle: for every pair of sizes
// 1..9 in both orders and many levels, the smallest attainable statistic whose
// upper-tail probability is at most the level.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

#include "LatticeOracle.h"
#include "quorvane.h"
#include "statistic/CXCVM.h"
#include "tailprob/CXCVMTailProb.h"
#include "tailprob/CXCriticalValue.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::vector<double> CritVal(int m, int n, const std::vector<double>& alphas) {
    const int count = static_cast<int>(alphas.size());
    std::vector<double> out(alphas.size(), -1.0);
    CvMTestCritVal(&m, &n, alphas.data(), &count, out.data());
    return out;
}

std::vector<double> PVal(int m, int n, const std::vector<double>& values) {
    const int count = static_cast<int>(values.size());
    std::vector<double> out(values.size(), -1.0);
    CvMTestPVal(&m, &n, values.data(), &count, out.data());
    return out;
}

TEST(CriticalValue, AgreesWithTheOracleForAllSmallSizes) {
    for (int m = 1; m <= 9; ++m)
        for (int n = 1; n <= 9; ++n) {
            SCOPED_TRACE(testing::Message() << "sizes " << m << ", " << n);
            const auto dist = oracle::Distribution(m, n);
            const double total = static_cast<double>(oracle::TotalPaths(dist));
            const CXCVM scale(m, n);
            // Attainable values, ascending, with their probabilities.
            std::vector<long long> u;
            std::vector<double> prob;
            for (const auto& [v, c] : dist) {
                u.push_back(v);
                prob.push_back(static_cast<double>(oracle::CountAtLeast(dist, v)) / total);
            }
            // Levels at, just above and just below every probability, between
            // neighbours, and at the ends.
            std::vector<double> alphas = {0.0, -1.0, -kInf, 1.0, 1.5, kInf, 0.05, 0.01, 0.1, 1e-300};
            for (std::size_t k = 0; k < prob.size(); ++k) {
                alphas.push_back(prob[k]);
                alphas.push_back(std::nextafter(prob[k], 2.0));
                alphas.push_back(std::nextafter(prob[k], -1.0));
                if (k + 1 < prob.size()) alphas.push_back((prob[k] + prob[k + 1]) / 2);
            }
            const std::vector<double> got = CritVal(m, n, alphas);
            for (std::size_t i = 0; i < alphas.size(); ++i) {
                const double a = alphas[i];
                double expected = kInf;
                for (std::size_t k = 0; k < u.size(); ++k)
                    if (prob[k] <= a) {
                        expected = scale.ToDouble(u[k]);
                        break;
                    }
                EXPECT_EQ(got[i], expected) << "alpha " << a;
            }
            // What CvMTestPVal gives at a critical value is at most the level.
            std::vector<double> finite, levels;
            for (std::size_t i = 0; i < alphas.size(); ++i)
                if (std::isfinite(got[i])) {
                    finite.push_back(got[i]);
                    levels.push_back(alphas[i]);
                }
            const std::vector<double> p = PVal(m, n, finite);
            for (std::size_t i = 0; i < p.size(); ++i) EXPECT_LE(p[i], levels[i]);
            // Level 1 or more: the smallest value; below the smallest
            // probability: none.
            EXPECT_EQ(CritVal(m, n, {1.0})[0], scale.ToDouble(u.front()));
            EXPECT_EQ(CritVal(m, n, {std::nextafter(prob.back(), 0.0)})[0], kInf);
            EXPECT_EQ(CritVal(m, n, {prob.back()})[0], scale.ToDouble(u.back()));
        }
}

TEST(CriticalValue, NaNLevelsAndBadSizes) {
    const std::vector<double> r = CritVal(3, 5, {kNaN, 0.05, -kNaN});
    EXPECT_TRUE(std::isnan(r[0]));
    EXPECT_FALSE(std::isnan(r[1]));
    EXPECT_TRUE(std::isnan(r[2]));
    const std::pair<int, int> bad[] = {{0, 2}, {2, 0}, {-1, -1}, {INT_MAX, 1}, {1, 2097153}, {600, 600}};
    for (auto [m, n] : bad) {
        const int count = 2;
        double results[3] = {1, 2, 3};
        CvMTestCritVal(&m, &n, nullptr, &count, results);
        EXPECT_TRUE(std::isnan(results[0])) << m << ", " << n;
        EXPECT_TRUE(std::isnan(results[1])) << m << ", " << n;
        EXPECT_EQ(results[2], 3.0);
    }
}

TEST(CriticalValue, WritesExactlyCountResults) {
    const int m = 4, n = 6;
    for (int count : {0, -3}) {
        double results[2] = {-1, -2};
        const double alphas[2] = {0.05, 0.1};
        CvMTestCritVal(&m, &n, alphas, &count, results);
        EXPECT_EQ(results[0], -1.0);
        EXPECT_EQ(results[1], -2.0);
    }
    double both[3] = {0.05, 0.1, 1.0};
    const std::vector<double> expected = CritVal(4, 6, {0.05, 0.1, 1.0});
    const int count = 3;
    CvMTestCritVal(&m, &n, both, &count, both);
    EXPECT_EQ(std::vector<double>(both, both + 3), expected);
}

// Larger sizes at the customary levels, against the oracle.
TEST(CriticalValue, LargerSizesAtCustomaryLevels) {
    for (auto [m, n] : {std::pair{12, 12}, std::pair{10, 17}, std::pair{14, 11}}) {
        const auto dist = oracle::Distribution(m, n);
        const double total = static_cast<double>(oracle::TotalPaths(dist));
        const CXCVM scale(m, n);
        const std::vector<double> alphas = {0.1, 0.05, 0.01, 0.001};
        const std::vector<double> got = CritVal(m, n, alphas);
        // Probabilities of the attainable values, from the top down.
        std::vector<std::pair<long long, double>> tail;
        std::uint64_t above = 0;
        for (auto it = dist.rbegin(); it != dist.rend(); ++it) {
            above += it->second;
            tail.push_back({it->first, static_cast<double>(above) / total});
        }
        for (std::size_t i = 0; i < alphas.size(); ++i) {
            double expected = kInf;
            for (auto it = tail.rbegin(); it != tail.rend(); ++it)
                if (it->second <= alphas[i]) {
                    expected = scale.ToDouble(it->first);
                    break;
                }
            EXPECT_EQ(got[i], expected) << m << ", " << n << " alpha " << alphas[i];
        }
    }
}

// Lattices whose integers outgrow the double's precision (sizes 7 and 100003:
// statistics up to about 5e16, so near 2^55 only multiples of 8 are doubles).
// Three attainable values: 1000 (half the paths), u - 3 and u (a quarter
// each). At level 1/4 the critical value is u. The real value returned must
// have a probability of at most the level by the rounding that the p-value
// applies, whether or not u itself is a double.
class ThreePoints : public CXCVMTailProb {
public:
    explicit ThreePoints(long long u) : CXCVMTailProb(7, 100003), U(u) {}
    using CXCVMTailProb::operator();
    double operator()(long long t) const override {
        if (t <= 1000) return Total;
        if (t <= U - 3) return Total / 2;
        if (t <= U) return Total / 4;
        return 0.0;
    }
    long long U;
};

TEST(CriticalValue, RealValueKeepsTheLevelWhereLatticeValuesAreNotDoubles) {
    const CXCriticalValue crit;
    for (long long u :
         {(1LL << 52) + 12345, (1LL << 55) + 8 * 1000 + 5, (1LL << 55) + 8 * 1001 + 1, (1LL << 55) + 8 * 1000 + 3}) {
        const ThreePoints p(u);
        const double x = crit(p, 0.25);
        ASSERT_TRUE(std::isfinite(x)) << u;
        EXPECT_LE(p(x), 0.25) << u;
        EXPECT_GE(p.ToInt(x), u) << u;
        // A value that is a double comes back exactly.
        if (static_cast<long long>(static_cast<double>(u)) == u) {
            EXPECT_EQ(p.ToInt(x), u) << u;
            EXPECT_EQ(p(x), 0.25) << u;
        }
    }
    // Where u is no double, the plain conversion would round down to a value
    // below u - 3, whose probability 1/2 exceeds the level.
    const ThreePoints p((1LL << 55) + 8 * 1000 + 3);
    EXPECT_GT(p(p.ToDouble(p.U)), 0.25);
}

}  // namespace
