// The k-sample statistic: its integer against the exact rational of the
// definition, the two-sample statistic for two groups to the last bit, and
// independence of the order of the data and of the groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ksample/KSampleOracle.h"
#include "quorvane.h"
#include "statistic/CXCvMTestKSample.h"
#include "statistic/CXKSampleBlocks.h"

namespace {

using Groups = std::vector<std::vector<double>>;
using I128 = __int128;

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::vector<double> Pooled(const Groups& g) {
    std::vector<double> all;
    for (const auto& x : g) all.insert(all.end(), x.begin(), x.end());
    return all;
}

std::vector<int> Sizes1(const Groups& g) {
    std::vector<int> s(1, 0);
    for (const auto& x : g) s.push_back(static_cast<int>(x.size()));
    return s;
}

// Groups of these sizes whose values come from `levels` integers (0: all
// distinct reals), shifted by group for some spread.
Groups Draw(const std::vector<int>& sizes, int levels, std::mt19937_64& rng) {
    Groups g;
    std::uniform_real_distribution<double> real(0.0, 1.0);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::vector<double> x(static_cast<std::size_t>(sizes[i]));
        for (double& v : x)
            v = levels == 0 ? real(rng) + 0.05 * static_cast<double>(i)
                            : static_cast<double>(std::uniform_int_distribution<int>(0, levels - 1)(rng) +
                                                  (real(rng) < 0.2 ? static_cast<int>(i) : 0));
        g.push_back(x);
    }
    return g;
}

I128 Lcm(const std::vector<int>& sizes) {
    I128 l = 1;
    for (int n : sizes) l = l / ksampleoracle::Gcd(l, n) * n;
    return l;
}

struct Case {
    std::vector<int> Sizes;
    int Levels;  // 0: no ties
};

const Case kCases[] = {{{3, 4, 5}, 0},    {{3, 4, 5}, 3},       {{1, 1, 1}, 0},    {{1, 2, 7}, 2},
                       {{6, 6, 6}, 4},    {{5, 10, 15}, 5},     {{2, 3, 4, 5}, 0}, {{2, 3, 4, 5}, 2},
                       {{7, 1, 1, 9}, 3}, {{4, 4, 4, 4, 4}, 3}, {{11, 13, 17}, 6}, {{9, 9}, 3},
                       {{5, 8}, 0},       {{1, 12}, 2},         {{30, 45, 60}, 7}, {{2, 2, 2, 2, 2, 2, 2}, 2}};

// U / (L N^3) (k >= 3) or U times the two-sample Unit (k = 2) is the
// rational T of the definition, exactly.
TEST(KSampleStatistic, IntegerIsTheDefinitionsRational) {
    std::mt19937_64 rng(27001);
    for (const Case& c : kCases) {
        for (int trial = 0; trial < 5; ++trial) {
            const Groups g = Draw(c.Sizes, c.Levels, rng);
            std::vector<double> values;
            std::vector<int> labels, sizes;
            ksampleoracle::SortedPool(g, values, labels, sizes);
            const ksampleoracle::Rational t = ksampleoracle::Statistic(values, labels, sizes);
            const std::vector<int> s1 = Sizes1(g);
            const int k = static_cast<int>(g.size());
            const CXCvMTestKSample stat(s1.data(), k);
            const std::vector<double> pooled = Pooled(g);
            const CXKSampleBlocks blocks(pooled.data(), s1.data(), k);
            const I128 u = static_cast<I128>(stat.IntegerStatistic(blocks));
            const I128 n = std::accumulate(sizes.begin(), sizes.end(), 0);
            const I128 l = Lcm(sizes);
            const I128 scale = k == 2 ? (l / sizes[0]) * (l / sizes[1]) * n * n : l * n * n * n;
            SCOPED_TRACE(testing::Message() << "k " << k << ", N " << static_cast<long long>(n) << ", levels "
                                            << c.Levels << ", trial " << trial);
            EXPECT_TRUE(u * t.Den == t.Num * scale);
            const double real = static_cast<double>(t.Num) / static_cast<double>(t.Den);
            EXPECT_NEAR(stat(blocks), real, 1e-14 * std::max(1.0, real));
        }
    }
}

std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, ',')) row.push_back(cell);
        rows.push_back(row);
    }
    return rows;
}

double TwoSampleTies(const std::vector<double>& x, const std::vector<double>& y) {
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    double t = -1.0;
    CvMTestStatTies(x.data(), &m, y.data(), &n, &t);
    return t;
}

// For two groups, the two-sample tie-aware statistic to the last bit: drawn
// samples of every pattern of ties and size up to 40, and every column of
// the wine table for every pair of cultivars.
TEST(KSampleStatistic, TwoGroupsAreTheTwoSampleStatisticBitForBit) {
    std::mt19937_64 rng(27002);
    int checked = 0;
    for (int m = 1; m <= 40; m += 3) {
        for (int n = 1; n <= 40; n += 4) {
            for (int levels : {0, 1, 2, 5, 17}) {
                const Groups g = Draw({m, n}, levels, rng);
                const std::vector<int> s1 = Sizes1(g);
                const CXCvMTestKSample stat(s1.data(), 2);
                const std::vector<double> pooled = Pooled(g);
                const double t = stat(pooled.data());
                EXPECT_TRUE(SameBits(t, TwoSampleTies(g[0], g[1]))) << m << ", " << n << ", levels " << levels;
                ++checked;
            }
        }
    }
    const auto rows = ReadCsv(QUORVANE_WINE_CSV);
    ASSERT_GT(rows.size(), 100u);
    const std::size_t classColumn = rows[0].size() - 1;
    for (std::size_t col = 0; col < classColumn; ++col) {
        Groups byClass(3);
        for (std::size_t r = 1; r < rows.size(); ++r)
            byClass[static_cast<std::size_t>(rows[r][classColumn].back() - '0')].push_back(std::stod(rows[r][col]));
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                if (a == b) continue;
                const Groups g = {byClass[static_cast<std::size_t>(a)], byClass[static_cast<std::size_t>(b)]};
                const std::vector<int> s1 = Sizes1(g);
                const std::vector<double> pooled = Pooled(g);
                EXPECT_TRUE(SameBits(CXCvMTestKSample(s1.data(), 2)(pooled.data()), TwoSampleTies(g[0], g[1])))
                    << rows[0][col] << ", classes " << a << " and " << b;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 14 * 10 * 5 + 13 * 6);
}

// Shuffling the values within each group and the order of the groups
// changes no bit of T.
TEST(KSampleStatistic, OrderOfDataAndGroupsDoesNotMatter) {
    std::mt19937_64 rng(27003);
    for (const Case& c : kCases) {
        const Groups g = Draw(c.Sizes, c.Levels, rng);
        const std::vector<int> s1 = Sizes1(g);
        const std::vector<double> pooled = Pooled(g);
        const int k = static_cast<int>(g.size());
        const double t = CXCvMTestKSample(s1.data(), k)(pooled.data());
        for (int trial = 0; trial < 6; ++trial) {
            Groups h = g;
            for (auto& x : h) std::shuffle(x.begin(), x.end(), rng);
            std::shuffle(h.begin(), h.end(), rng);
            const std::vector<int> t1 = Sizes1(h);
            const std::vector<double> p = Pooled(h);
            EXPECT_TRUE(SameBits(CXCvMTestKSample(t1.data(), k)(p.data()), t)) << "k " << k << ", trial " << trial;
        }
    }
}

// Sizes out of range are refused where they are formed, and a NaN gives NaN.
TEST(KSampleStatistic, RefusesWhatItCannotCount) {
    const int one[] = {0, 5};
    EXPECT_THROW(CXCvMTestKSample(one, 1), std::invalid_argument);
    const int zero[] = {0, 3, 0, 4};
    EXPECT_THROW(CXCvMTestKSample(zero, 3), std::invalid_argument);
    // Pairwise coprime sizes near 2^30: lcm N^4 is far beyond 2^128.
    const int huge[] = {0, 1 << 29, (1 << 29) + 1, (1 << 29) + 3};
    EXPECT_THROW(CXCvMTestKSample(huge, 3), std::overflow_error);
    const int sizes[] = {0, 2, 1, 1};
    const double values[] = {1.0, std::numeric_limits<double>::quiet_NaN(), 2.0, 3.0};
    EXPECT_TRUE(std::isnan(CXCvMTestKSample(sizes, 3)(values)));
}

}  // namespace
