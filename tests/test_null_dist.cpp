// The whole exact null distribution against every path or labelling,
// enumerated one by one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "SmallestBudget.h"
#include "TiesOracle.h"
#include "quorvane.h"

namespace {

struct NullDist {
    std::vector<double> Values, Probs;
    int Count = -1;
    int Status = -1;
};

const double kNoBudget = 0.0;

NullDist SizesDist(int m, int n, double budget = kNoBudget) {
    NullDist d;
    int capacity = 0;
    CvMTestNullDist(&m, &n, &capacity, &budget, nullptr, nullptr, &d.Count, &d.Status);
    if (d.Status != QUORVANE_STATUS_OK) return d;
    capacity = d.Count;
    d.Values.assign(static_cast<std::size_t>(capacity), -1.0);
    d.Probs.assign(static_cast<std::size_t>(capacity), -1.0);
    CvMTestNullDist(&m, &n, &capacity, &budget, d.Values.data(), d.Probs.data(), &d.Count, &d.Status);
    return d;
}

NullDist TiesDist(const std::vector<double>& x, const std::vector<double>& y, double budget = kNoBudget) {
    NullDist d;
    int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    int capacity = 0;
    CvMTestNullDistTies(x.data(), &m, y.data(), &n, &capacity, &budget, nullptr, nullptr, &d.Count, &d.Status);
    if (d.Status != QUORVANE_STATUS_OK) return d;
    capacity = d.Count;
    d.Values.assign(static_cast<std::size_t>(capacity), -1.0);
    d.Probs.assign(static_cast<std::size_t>(capacity), -1.0);
    CvMTestNullDistTies(x.data(), &m, y.data(), &n, &capacity, &budget, d.Values.data(), d.Probs.data(), &d.Count,
                        &d.Status);
    return d;
}

double Binomial(int n, int k) {
    double c = 1.0;
    for (int i = 1; i <= k; ++i) c = c * (n - k + i) / i;
    return std::round(c);
}

// The distribution against the enumerated one: the same integer statistics
// (the real values divided by the unit 1 / (m n (m+n)^2 / g^2)), each
// probability the quotient of its exact path count and the total, the
// probabilities adding up to 1, and the upper tails of CvMTestPVal-like
// queries (pval) matching the partial sums.
void ExpectMatchesOracle(const NullDist& d, const std::map<long long, std::uint64_t>& oracle, int m, int n,
                         const std::string& label, const std::vector<double>& upperTails) {
    ASSERT_EQ(d.Status, QUORVANE_STATUS_OK) << label;
    ASSERT_EQ(d.Count, static_cast<int>(oracle.size())) << label;
    const double g = std::gcd(m, n);
    const double unitsPerValue = static_cast<double>(m) * n * (m + n) * (m + n) / (g * g);
    const double total = Binomial(m + n, m);
    std::size_t k = 0;
    double sum = 0.0;
    for (const auto& [u, paths] : oracle) {
        EXPECT_EQ(std::llround(d.Values[k] * unitsPerValue), u) << label << " value " << k;
        EXPECT_EQ(d.Probs[k], static_cast<double>(paths) / total) << label << " value " << k;
        sum += d.Probs[k];
        ++k;
    }
    EXPECT_NEAR(sum, 1.0, 1e-13) << label;
    // Each probability is the step of the upper tail at its value.
    for (std::size_t i = 0; i < upperTails.size(); ++i) {
        const double next = i + 1 < upperTails.size() ? upperTails[i + 1] : 0.0;
        EXPECT_NEAR(d.Probs[i], upperTails[i] - next, 4e-16) << label << " value " << i;
    }
}

std::vector<double> Iota(int count, double from) {
    std::vector<double> v(static_cast<std::size_t>(count));
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(NullDist, SizesAgainstEveryPath) {
    // Every variant: the enumeration of a small sample, equal sizes, odd and
    // even totals; either order of the sizes.
    const int cases[][2] = {{1, 1}, {1, 2}, {2, 1}, {1, 6}, {2, 4}, {3, 5}, {4, 4}, {4, 5},
                            {5, 4}, {4, 6}, {5, 5}, {5, 7}, {6, 7}, {7, 7}, {6, 9}, {8, 6}};
    for (const auto& c : cases) {
        const int m = c[0], n = c[1];
        const std::string label = std::to_string(m) + " and " + std::to_string(n);
        const std::vector<double> pooled = Iota(m + n, 1.0);
        const auto oracle = tiesoracle::Distribution(pooled, m);
        const NullDist d = SizesDist(m, n);
        ASSERT_EQ(d.Status, QUORVANE_STATUS_OK) << label;
        std::vector<double> tails(d.Values.size());
        int count = d.Count;
        CvMTestPVal(&m, &n, d.Values.data(), &count, tails.data());
        ExpectMatchesOracle(d, oracle, m, n, label, tails);
    }
}

TEST(NullDist, TiedSamplesAgainstEveryLabelling) {
    struct Case {
        const char* Name;
        std::vector<double> X, Y;
    };
    const std::vector<Case> cases = {
        {"one tie", {1, 2, 3}, {2, 4}},
        {"all tied but one", {5, 5, 5}, {5, 6}},
        {"all equal", {2, 2}, {2, 2, 2}},
        {"rounded lengths", {1.4, 1.4, 1.5, 1.3, 1.4}, {4.7, 4.5, 4.9, 4.0, 1.5, 1.4}},
        {"blocks on both sides", {1, 1, 2, 3, 3, 3, 4}, {1, 2, 2, 4, 4, 5, 5, 5}},
        {"unequal sizes, odd total", {0.5, 0.5, 1.0, 2.0}, {0.5, 1.0, 1.0, 2.0, 2.0, 3.0, 3.0}},
    };
    for (const Case& c : cases) {
        const int m = static_cast<int>(c.X.size()), n = static_cast<int>(c.Y.size());
        std::vector<double> pooled = c.X;
        pooled.insert(pooled.end(), c.Y.begin(), c.Y.end());
        const auto oracle = tiesoracle::Distribution(pooled, m);
        const NullDist d = TiesDist(c.X, c.Y);
        ASSERT_EQ(d.Status, QUORVANE_STATUS_OK) << c.Name;
        std::vector<double> tails(d.Values.size());
        int count = d.Count;
        CvMTestPValTies(c.X.data(), &m, c.Y.data(), &n, d.Values.data(), &count, tails.data());
        ExpectMatchesOracle(d, oracle, m, n, c.Name, tails);
        // The order of the values does not matter.
        std::vector<double> rx(c.X.rbegin(), c.X.rend()), ry(c.Y.rbegin(), c.Y.rend());
        const NullDist r = TiesDist(rx, ry);
        EXPECT_EQ(r.Values, d.Values) << c.Name;
        EXPECT_EQ(r.Probs, d.Probs) << c.Name;
    }
}

// Labellings of tied samples counted exactly in 128 bits, block by block:
// for each way to give c_k of the b_k observations of block k to the first
// sample, C(b_k, c_k) labellings, the running value V_k at the block's end
// and U = sum_k b_k V_k^2. Independent of frequency functions and pairing.
std::map<long long, __int128> TiedCounts(const std::vector<int>& blocks, int m, int n) {
    const long long g = std::gcd(m, n), stepM = n / g, stepN = m / g;
    // state: (first-sample observations so far, partial U) -> labellings
    std::map<std::pair<int, long long>, __int128> states = {{{0, 0}, 1}};
    int seen = 0;
    for (int b : blocks) {
        std::map<std::pair<int, long long>, __int128> next;
        std::vector<__int128> binom(static_cast<std::size_t>(b) + 1, 1);
        for (int c = 1; c <= b; ++c)
            binom[static_cast<std::size_t>(c)] = binom[static_cast<std::size_t>(c) - 1] * (b - c + 1) / c;
        for (const auto& [state, ways] : states)
            for (int c = 0; c <= b; ++c) {
                const int i = state.first + c, j = seen + b - i;
                if (i > m || j > n || j < 0) continue;
                const long long v = i * stepM - j * stepN;
                next[{i, state.second + b * v * v}] += ways * binom[static_cast<std::size_t>(c)];
            }
        states.swap(next);
        seen += b;
    }
    std::map<long long, __int128> counts;
    for (const auto& [state, ways] : states)
        if (state.first == m) counts[state.second] += ways;
    return counts;
}

TEST(NullDist, TiedSamplesBeyondExactDoublesAgainstCountsIn128Bits) {
    // 50 and 50 observations of five values: C(100, 50) is about 1e29, so
    // path counts are rounded doubles; each probability must still be within
    // a few roundings of the exact one, the smallest included.
    std::vector<double> x, y;
    for (int k = 0; k < 50; ++k) {
        x.push_back(1 + k % 5);
        y.push_back(1 + (k * 3 + k / 7) % 5);
    }
    std::vector<double> pooled = x;
    pooled.insert(pooled.end(), y.begin(), y.end());
    std::vector<int> blocks(5, 0);
    for (double v : pooled) ++blocks[static_cast<std::size_t>(v) - 1];
    const auto exact = TiedCounts(blocks, 50, 50);
    __int128 total = 0;
    for (const auto& [u, c] : exact) total += c;
    const NullDist d = TiesDist(x, y);
    ASSERT_EQ(d.Status, QUORVANE_STATUS_OK);
    ASSERT_EQ(d.Count, static_cast<int>(exact.size()));
    const double unitsPerValue = 50.0 * 50.0 * 100.0 * 100.0 / (50.0 * 50.0);
    std::size_t k = 0;
    double sum = 0.0;
    for (const auto& [u, c] : exact) {
        EXPECT_EQ(std::llround(d.Values[k] * unitsPerValue), u) << k;
        const double want = static_cast<double>(c) / static_cast<double>(total);
        EXPECT_NEAR(d.Probs[k], want, want * 1e-13) << "value " << k << " of " << exact.size();
        sum += d.Probs[k];
        ++k;
    }
    EXPECT_NEAR(sum, 1.0, 1e-13);
}

TEST(NullDist, TieFreeSamplesGiveTheDistributionOfTheirSizes) {
    const std::vector<double> x = {0.3, 2.5, -1.0, 7.0}, y = {1.0, 1.5, 9.0, 4.0, 3.0, 2.0};
    const NullDist tied = TiesDist(x, y);
    const NullDist sizes = SizesDist(4, 6);
    ASSERT_EQ(tied.Status, QUORVANE_STATUS_OK);
    EXPECT_EQ(tied.Values, sizes.Values);
    EXPECT_EQ(tied.Probs, sizes.Probs);
}

TEST(NullDist, TightBudgetGivesTheSameDistribution) {
    // At the smallest budget that answers, the tabulation fits but no table
    // of the whole distribution does: the values are counted one by one and
    // must come out the same as from the table.
    for (const auto& c : std::vector<std::pair<int, int>>{{8, 10}, {9, 9}, {7, 12}}) {
        const int m = c.first, n = c.second;
        const std::string label = std::to_string(m) + " and " + std::to_string(n);
        const long long edge = budgettest::SmallestBudget(
            [&](long long bytes) { return SizesDist(m, n, static_cast<double>(bytes)).Status == QUORVANE_STATUS_OK; });
        const NullDist tight = SizesDist(m, n, static_cast<double>(edge));
        const NullDist free = SizesDist(m, n);
        ASSERT_EQ(tight.Status, QUORVANE_STATUS_OK) << label;
        EXPECT_EQ(tight.Values, free.Values) << label;
        EXPECT_EQ(tight.Probs, free.Probs) << label;
        const NullDist below = SizesDist(m, n, static_cast<double>(edge - 1));
        EXPECT_EQ(below.Status, QUORVANE_STATUS_BUDGET) << label;
        EXPECT_EQ(below.Count, 0) << label;
    }
    // The tied form at its edge.
    const std::vector<double> x = {1, 1, 2, 3, 3, 4, 5, 5, 6, 7}, y = {1, 2, 2, 3, 4, 4, 4, 6, 6, 7, 8, 8};
    const long long edge = budgettest::SmallestBudget(
        [&](long long bytes) { return TiesDist(x, y, static_cast<double>(bytes)).Status == QUORVANE_STATUS_OK; });
    const NullDist tight = TiesDist(x, y, static_cast<double>(edge));
    const NullDist free = TiesDist(x, y);
    ASSERT_EQ(free.Status, QUORVANE_STATUS_OK);
    EXPECT_EQ(tight.Values, free.Values);
    EXPECT_EQ(tight.Probs, free.Probs);
}

TEST(NullDist, StatusesCountsAndUntouchedArrays) {
    const double none = 0.0;
    int m = 2, n = 4, count = -1, status = -1;
    // A size query leaves the arrays alone.
    double values[6], probs[6];
    std::fill(values, values + 6, -7.0);
    std::fill(probs, probs + 6, -7.0);
    int capacity = 0;
    CvMTestNullDist(&m, &n, &capacity, &none, values, probs, &count, &status);
    EXPECT_EQ(status, QUORVANE_STATUS_OK);
    EXPECT_EQ(count, static_cast<int>(tiesoracle::Distribution(Iota(6, 1.0), 2).size()));
    EXPECT_EQ(values[0], -7.0);
    EXPECT_EQ(probs[0], -7.0);
    // Too short: the count needed, NaN in what there is.
    const int needed = count;
    capacity = needed - 1;
    CvMTestNullDist(&m, &n, &capacity, &none, values, probs, &count, &status);
    EXPECT_EQ(status, QUORVANE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(count, needed);
    for (int k = 0; k < capacity; ++k) EXPECT_TRUE(std::isnan(values[k]) && std::isnan(probs[k])) << k;
    EXPECT_EQ(values[capacity], -7.0);  // beyond the capacity nothing is written
    // A larger capacity than needed: the rest untouched.
    std::fill(values, values + 6, -7.0);
    capacity = 6;
    CvMTestNullDist(&m, &n, &capacity, &none, values, probs, &count, &status);
    EXPECT_EQ(status, QUORVANE_STATUS_OK);
    EXPECT_EQ(count, needed);
    for (int k = needed; k < 6; ++k) EXPECT_EQ(values[k], -7.0);

    struct Bad {
        const char* Name;
        int M, N;
        double Budget;
        int Status;
    };
    const Bad bad[] = {
        {"size 0", 0, 4, 0.0, QUORVANE_STATUS_BAD_SIZES},
        {"negative size", 3, -1, 0.0, QUORVANE_STATUS_BAD_SIZES},
        {"sum beyond 32 bits", 2147483647, 1, 0.0, QUORVANE_STATUS_BAD_SIZES},
        {"beyond the exact range", 1000000, 999999, 0.0, QUORVANE_STATUS_OUT_OF_RANGE},
        {"a budget of 64 bytes", 20, 30, 64.0, QUORVANE_STATUS_BUDGET},
    };
    for (const Bad& b : bad) {
        std::fill(values, values + 6, -7.0);
        capacity = 6;
        CvMTestNullDist(&b.M, &b.N, &capacity, &b.Budget, values, probs, &count, &status);
        EXPECT_EQ(status, b.Status) << b.Name;
        EXPECT_EQ(count, 0) << b.Name;
        for (int k = 0; k < 6; ++k) EXPECT_TRUE(std::isnan(values[k]) && std::isnan(probs[k])) << b.Name;
    }
    // A NaN in a sample of the tied form.
    const double x[] = {1.0, std::nan("")}, y[] = {2.0, 3.0};
    m = 2;
    n = 2;
    capacity = 6;
    CvMTestNullDistTies(x, &m, y, &n, &capacity, &none, values, probs, &count, &status);
    EXPECT_EQ(status, QUORVANE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(std::isnan(values[0]));
}

}  // namespace
