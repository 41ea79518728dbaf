// Every p-value in [0, 1], also where path counts and totals are rounded
// doubles (totals of 2^53 and more): the smallest attainable statistic (from
// a dynamic programme over the lattice that knows nothing of frequency
// functions) and anything below it give exactly 1; a sample against itself
// gives exactly 1; and a family holding such p-values is adjusted as the
// definitions of Holm and Benjamini-Hochberg say.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "quorvane.h"

namespace {

// The smallest integer statistic over all lattice paths of sizes m and n.
long long SmallestStatistic(int m, int n) {
    const long long g = std::gcd(m, n), stepM = n / g, stepN = m / g;
    std::vector<long long> row(static_cast<std::size_t>(n) + 1);
    for (int i = 0; i <= m; ++i)
        for (int j = 0; j <= n; ++j) {
            const long long r = i * stepM - j * stepN;
            long long best;
            if (i == 0 && j == 0)
                best = 0;
            else if (i == 0)
                best = row[static_cast<std::size_t>(j) - 1];
            else if (j == 0)
                best = row[0];
            else
                best = std::min(row[static_cast<std::size_t>(j)], row[static_cast<std::size_t>(j) - 1]);
            row[static_cast<std::size_t>(j)] = best + ((i == 0 && j == 0) ? 0 : r * r);
        }
    return row[static_cast<std::size_t>(n)];
}

double UnitOf(int m, int n) {
    const long long g = std::gcd(m, n), stepM = n / g, stepN = m / g;
    const double s = static_cast<double>(m + n);
    return 1.0 / (static_cast<double>(stepM) * static_cast<double>(stepN) * s * s);
}

bool InUnitInterval(double p) { return p >= 0.0 && p <= 1.0; }

TEST(PValueRange, SmallestAttainableStatisticGivesExactlyOne) {
    const struct {
        int M, N;
    } sizes[] = {{30, 30}, {40, 40}, {45, 47}, {50, 52}, {33, 66}, {41, 60}, {60, 60}, {7, 9}, {2, 3}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.M << ", " << s.N);
        const long long smallest = SmallestStatistic(s.M, s.N);
        const double unit = UnitOf(s.M, s.N);
        // At the smallest value, half a lattice unit below it, at 0, below 0,
        // and up the distribution.
        std::vector<double> values = {static_cast<double>(smallest) * unit,
                                      (static_cast<double>(smallest) - 0.4) * unit, 0.0, -1.0};
        for (int k = 1; k <= 40; ++k) values.push_back(static_cast<double>(smallest) * unit * (1.0 + 0.05 * k));
        const int count = static_cast<int>(values.size());
        std::vector<double> p(values.size());
        CvMTestPVal(&s.M, &s.N, values.data(), &count, p.data());
        for (int k = 0; k < 4; ++k) EXPECT_EQ(p[static_cast<std::size_t>(k)], 1.0) << "value " << values[k];
        for (std::size_t k = 0; k < p.size(); ++k) EXPECT_TRUE(InUnitInterval(p[k])) << values[k] << ": " << p[k];
        // The same through the budgeted call and the method rule.
        const double budget = 0.0;
        int status = -1;
        std::vector<double> q(values.size());
        CvMTestPValBudget(&s.M, &s.N, values.data(), &count, &budget, q.data(), &status);
        EXPECT_EQ(status, QUORVANE_STATUS_OK);
        for (std::size_t k = 0; k < q.size(); ++k) EXPECT_EQ(q[k], p[k]) << values[k];
    }
}

TEST(PValueRange, ASampleAgainstItselfGivesExactlyOne) {
    std::mt19937_64 rng(8);
    for (const int size : {20, 40, 60, 100}) {
        SCOPED_TRACE(size);
        std::vector<double> x(static_cast<std::size_t>(size));
        for (double& v : x) v = static_cast<double>(rng() % 1000) / 10.0;
        double t = -1.0, p = -1.0;
        const int one = 1;
        CvMTestStatTies(x.data(), &size, x.data(), &size, &t);
        CvMTestPValTies(x.data(), &size, x.data(), &size, &t, &one, &p);
        EXPECT_EQ(p, 1.0);
        const int method = QUORVANE_METHOD_AUTO, threads = 2, resamples = 500, seed = 1;
        double r[3];
        int distinct = 0, used = 0, status = -1;
        CvMTestTwoSample(x.data(), &size, x.data(), &size, &method, nullptr, nullptr, &threads, &resamples, &seed,
                         nullptr, r, &distinct, &used, &status);
        EXPECT_EQ(used, QUORVANE_METHOD_EXACT);
        EXPECT_EQ(r[1], 1.0);
        const int permutation = QUORVANE_METHOD_PERMUTATION;
        CvMTestTwoSample(x.data(), &size, x.data(), &size, &permutation, nullptr, nullptr, &threads, &resamples,
                         &seed, nullptr, r, &distinct, &used, &status);
        EXPECT_EQ(r[1], 1.0);
    }
}

// Levels just below 1 where counts are rounded: the critical value's
// probability is what CvMTestPVal gives for it, at most the level, so the
// smallest statistic (probability exactly 1) is never the answer.
TEST(PValueRange, CriticalValuesJustBelowOneKeepTheirLevel) {
    for (const int size : {40, 60}) {
        SCOPED_TRACE(size);
        const double smallest = static_cast<double>(SmallestStatistic(size, size)) * UnitOf(size, size);
        const std::vector<double> alphas = {1.0 - 0x1p-20, 1.0 - 0x1p-40, 1.0 - 0x1p-52, 1.0 - 0x1p-53, 1.0};
        const int count = static_cast<int>(alphas.size());
        std::vector<double> crit(alphas.size()), probs(alphas.size()), again(alphas.size());
        const double budget = 0.0;
        int status = -1;
        CvMTestCritValProb(&size, &size, alphas.data(), &count, &budget, crit.data(), probs.data(), &status);
        ASSERT_EQ(status, QUORVANE_STATUS_OK);
        CvMTestPVal(&size, &size, crit.data(), &count, again.data());
        for (std::size_t k = 0; k < alphas.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "alpha " << alphas[k]);
            EXPECT_EQ(again[k], probs[k]);
            EXPECT_LE(probs[k], alphas[k]);
            if (alphas[k] < 1.0) {
                EXPECT_GT(crit[k], smallest * (1.0 + 1e-12));
            } else {
                EXPECT_EQ(probs[k], 1.0);
            }
        }
    }
}

// Holm: the largest min(1, (k - r + 1) q) over q <= p, r the first rank of q;
// BH: the smallest min(1, q k / r) over q >= p, r the last rank of q.
std::vector<double> ByDefinition(const std::vector<double>& p, int how) {
    const int k = static_cast<int>(p.size());
    std::vector<double> out(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        double best = how == QUORVANE_ADJUST_HOLM ? 0.0 : 1.0;
        for (double q : p) {
            int below = 0, upto = 0;
            for (double w : p) {
                below += w < q;
                upto += w <= q;
            }
            if (how == QUORVANE_ADJUST_HOLM && q <= p[i])
                best = std::max(best, std::min(1.0, static_cast<double>(k - below) * q));
            if (how == QUORVANE_ADJUST_BH && q >= p[i]) best = std::min(best, std::min(1.0, q * k / upto));
        }
        out[i] = best;
    }
    return out;
}

TEST(PValueRange, FamiliesWithPValuesOfOneAdjustAsTheDefinitionsSay) {
    // Exact p-values of real size, among them samples against themselves
    // (exactly 1) and the smallest statistic of rounded totals.
    std::vector<double> family;
    std::mt19937_64 rng(3);
    for (const int size : {40, 60}) {
        std::vector<double> x(static_cast<std::size_t>(size)), y(static_cast<std::size_t>(size));
        for (double& v : x) v = static_cast<double>(rng() % 50);
        for (double& v : y) v = static_cast<double>(rng() % 50 + 3);
        const int one = 1;
        double t, p;
        CvMTestStatTies(x.data(), &size, x.data(), &size, &t);
        CvMTestPValTies(x.data(), &size, x.data(), &size, &t, &one, &p);
        family.push_back(p);
        CvMTestStatTies(x.data(), &size, y.data(), &size, &t);
        CvMTestPValTies(x.data(), &size, y.data(), &size, &t, &one, &p);
        family.push_back(p);
        const double smallest = static_cast<double>(SmallestStatistic(size, size + 3)) * UnitOf(size, size + 3);
        const int other = size + 3;
        CvMTestPVal(&size, &other, &smallest, &one, &p);
        family.push_back(p);
    }
    family.push_back(0.004);
    family.push_back(0.5);
    for (double p : family) ASSERT_TRUE(InUnitInterval(p)) << p;
    ASSERT_GE(std::count(family.begin(), family.end(), 1.0), 4);
    for (const int how : {QUORVANE_ADJUST_HOLM, QUORVANE_ADJUST_BH}) {
        SCOPED_TRACE(how == QUORVANE_ADJUST_HOLM ? "Holm" : "BH");
        const int count = static_cast<int>(family.size());
        std::vector<double> got(family.size(), -1.0);
        CvMTestAdjust(family.data(), &count, &how, got.data());
        const std::vector<double> want = ByDefinition(family, how);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i], want[i]) << "p = " << family[i];
            EXPECT_TRUE(InUnitInterval(got[i]));
        }
        // Every p-value of 1 stays 1 under both adjustments.
        for (std::size_t i = 0; i < got.size(); ++i)
            if (family[i] == 1.0) {
                EXPECT_EQ(got[i], 1.0);
            }
    }
}

}  // namespace
