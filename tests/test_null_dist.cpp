// The whole exact null distribution against every path or labelling,
// enumerated one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "SmallestBudget.h"
#include "TiesOracle.h"
#include "entry/WholeLatticeNull.h"
#include "quorvane.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXTabulationMonitor.h"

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

TEST(NullDist, LargeBlocksAgainstCountsIn128Bits) {
    // Blocks of up to 19 equal values and sizes the enumeration cannot
    // afford, with C(m+n, m) below 2^53: every count exact, so every
    // probability must be the correctly rounded quotient.
    struct Case {
        const char* Name;
        std::vector<int> Blocks;
        int M, N;
    };
    const std::vector<Case> cases = {{"four large blocks", {7, 19, 3, 11}, 18, 22},
                                     {"one block of all but two", {1, 30, 1}, 15, 17},
                                     {"alternating sizes", {1, 5, 1, 5, 1, 5, 1, 5, 1, 5}, 12, 18}};
    for (const Case& c : cases) {
        // Samples with these blocks: the first sample takes its share of
        // each block from the front, so the observed split is arbitrary but
        // valid; the null depends on the blocks alone.
        std::vector<double> x, y;
        int left = c.M;
        for (std::size_t k = 0; k < c.Blocks.size(); ++k)
            for (int r = 0; r < c.Blocks[k]; ++r) (left-- > 0 ? x : y).push_back(static_cast<double>(k));
        ASSERT_EQ(static_cast<int>(x.size()), c.M) << c.Name;
        ASSERT_EQ(static_cast<int>(y.size()), c.N) << c.Name;
        const auto exact = TiedCounts(c.Blocks, c.M, c.N);
        __int128 total = 0;
        for (const auto& [u, count] : exact) total += count;
        const NullDist d = TiesDist(x, y);
        ASSERT_EQ(d.Status, QUORVANE_STATUS_OK) << c.Name;
        ASSERT_EQ(d.Count, static_cast<int>(exact.size())) << c.Name;
        const double g = std::gcd(c.M, c.N);
        const double unitsPerValue = static_cast<double>(c.M) * c.N * (c.M + c.N) * (c.M + c.N) / (g * g);
        std::size_t k = 0;
        for (const auto& [u, count] : exact) {
            EXPECT_EQ(std::llround(d.Values[k] * unitsPerValue), u) << c.Name << " value " << k;
            EXPECT_EQ(d.Probs[k], static_cast<double>(count) / static_cast<double>(total)) << c.Name << " value " << k;
            ++k;
        }
    }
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

// The tails at edges against every labelling: each tail the oracle's count
// at or above the edge's lattice value over the total.
struct EdgeTails {
    std::vector<double> Tails;
    int Status = -1;
};

EdgeTails NullTails(const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& values,
                    double budget = kNoBudget, int threads = 1) {
    EdgeTails e;
    int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    int count = static_cast<int>(values.size());
    e.Tails.assign(std::max<std::size_t>(values.size(), 1), -7.0);
    CvMTestNullTails(x.data(), &m, y.data(), &n, values.data(), &count, &budget, &threads, nullptr, e.Tails.data(),
                     &e.Status);
    return e;
}

// Edges for a small case: every attainable value, a quarter of a unit to
// either side of each, evenly spaced ones over the range, and the ends of
// the number line, in descending order so that the order matters.
std::vector<double> EdgesFor(const std::map<long long, std::uint64_t>& oracle, double unit) {
    std::vector<double> v = {-INFINITY, -1.0, 0.0, INFINITY, std::nan("")};
    for (const auto& entry : oracle)
        for (double d : {-0.25, 0.0, 0.25}) v.push_back((static_cast<double>(entry.first) + d) * unit);
    const double top = static_cast<double>(oracle.rbegin()->first) * unit;
    for (int k = 0; k <= 40; ++k) v.push_back(top * k / 37.0);
    std::sort(v.begin(), v.end(), [](double a, double b) { return a > b; });
    return v;
}

TEST(NullTails, EdgesAgainstEveryLabelling) {
    struct Case {
        const char* Name;
        std::vector<double> X, Y;
    };
    const std::vector<Case> cases = {
        {"tie-free, one value each", {1}, {2}},
        {"tie-free, odd total", Iota(4, 1.0), Iota(5, 1.5)},
        {"tie-free, equal sizes", Iota(6, 0.0), Iota(6, 0.25)},
        {"tie-free, even total", Iota(4, 2.0), Iota(8, 0.1)},
        {"tied, blocks on both sides", {1, 1, 2, 3, 3, 4}, {1, 2, 2, 4, 4, 5, 5}},
        {"tied, odd total", {0.5, 0.5, 1.0, 2.0}, {0.5, 1.0, 1.0, 2.0, 2.0, 3.0, 3.0}},
        {"all tied but one", {5, 5, 5}, {5, 6}},
        {"all equal", {2, 2}, {2, 2, 2}},
        {"rounded lengths", {1.4, 1.4, 1.5, 1.3, 1.4}, {4.7, 4.5, 4.9, 4.0, 1.5, 1.4}},
    };
    for (const Case& c : cases) {
        const int m = static_cast<int>(c.X.size()), n = static_cast<int>(c.Y.size());
        std::vector<double> pooled = c.X;
        pooled.insert(pooled.end(), c.Y.begin(), c.Y.end());
        const auto oracle = tiesoracle::Distribution(pooled, m);
        const double total = Binomial(m + n, m);
        const double g = std::gcd(m, n);
        const double unit = g * g / (static_cast<double>(m) * n * (m + n) * (m + n));
        const std::vector<double> edges = EdgesFor(oracle, unit);
        const EdgeTails e = NullTails(c.X, c.Y, edges);
        ASSERT_EQ(e.Status, QUORVANE_STATUS_OK) << c.Name;
        for (std::size_t i = 0; i < edges.size(); ++i) {
            const double t = edges[i];
            if (std::isnan(t)) {
                EXPECT_TRUE(std::isnan(e.Tails[i])) << c.Name << " NaN edge";
                continue;
            }
            // The nearest lattice value, an exact half rounded down.
            const double scaled = t / unit;
            const long long u = std::isinf(t) ? 0 : static_cast<long long>(std::ceil(scaled - 0.5));
            const double want =
                std::isinf(t) ? (t > 0 ? 0.0 : 1.0) : static_cast<double>(tiesoracle::CountAtLeast(oracle, u)) / total;
            EXPECT_EQ(e.Tails[i], want) << c.Name << " edge " << t;
        }
        // The same bits on more threads, with the samples swapped, and in
        // the array of the values.
        const EdgeTails threaded = NullTails(c.X, c.Y, edges, kNoBudget, 3);
        const EdgeTails swapped = NullTails(c.Y, c.X, edges);
        for (std::size_t i = 0; i < edges.size(); ++i) {
            if (std::isnan(edges[i])) continue;
            EXPECT_EQ(threaded.Tails[i], e.Tails[i]) << c.Name << " edge " << edges[i];
            EXPECT_EQ(swapped.Tails[i], e.Tails[i]) << c.Name << " edge " << edges[i];
        }
        std::vector<double> inPlace = edges;
        int mm = m, nn = n, count = static_cast<int>(inPlace.size()), status = -1, threads = 2;
        const double budget = kNoBudget;
        CvMTestNullTails(c.X.data(), &mm, c.Y.data(), &nn, inPlace.data(), &count, &budget, &threads, nullptr,
                         inPlace.data(), &status);
        ASSERT_EQ(status, QUORVANE_STATUS_OK) << c.Name;
        for (std::size_t i = 0; i < edges.size(); ++i) {
            if (std::isnan(edges[i])) {
                EXPECT_TRUE(std::isnan(inPlace[i])) << c.Name << " in place, NaN edge";
            } else {
                EXPECT_EQ(inPlace[i], e.Tails[i]) << c.Name << " in place, edge " << edges[i];
            }
        }
    }
}

TEST(NullTails, TailsAreThoseOfTheOneValueQuery) {
    // Sizes the oracle cannot enumerate: each tail must be the very double
    // that the p-value of its edge alone gives, tie-free and tied, and the
    // tails never increase.
    std::vector<double> x, y;
    for (int k = 0; k < 30; ++k) x.push_back(k % 9);
    for (int k = 0; k < 34; ++k) y.push_back((k * 5 + 2) % 11);
    const std::vector<std::pair<std::vector<double>, std::vector<double>>> samples = {{Iota(25, 0.0), Iota(27, 0.5)},
                                                                                      {x, y}};
    for (const auto& s : samples) {
        const int m = static_cast<int>(s.first.size()), n = static_cast<int>(s.second.size());
        std::vector<double> edges;
        for (int k = 0; k <= 40; ++k) edges.push_back(0.6 * k / 40);
        const EdgeTails e = NullTails(s.first, s.second, edges, kNoBudget, 4);
        ASSERT_EQ(e.Status, QUORVANE_STATUS_OK) << m;
        for (std::size_t i = 0; i < edges.size(); ++i) {
            double p = -1.0;
            const int one = 1;
            CvMTestPValTies(s.first.data(), &m, s.second.data(), &n, &edges[i], &one, &p);
            EXPECT_EQ(e.Tails[i], p) << m << " edge " << i;
            if (i > 0) {
                EXPECT_GE(e.Tails[i - 1], e.Tails[i]) << m << " edge " << i;
            }
        }
        EXPECT_EQ(e.Tails.front(), 1.0);
    }
}

TEST(NullTails, BudgetIsPlannedBeforeTabulating) {
    const std::vector<double> x = Iota(14, 0.0), y = Iota(17, 0.5);
    std::vector<double> edges;
    for (int k = 0; k <= 100; ++k) edges.push_back(k / 100.0);
    const EdgeTails free = NullTails(x, y, edges);
    ASSERT_EQ(free.Status, QUORVANE_STATUS_OK);
    const long long edge = budgettest::SmallestBudget([&](long long bytes) {
        return NullTails(x, y, edges, static_cast<double>(bytes)).Status == QUORVANE_STATUS_OK;
    });
    const EdgeTails tight = NullTails(x, y, edges, static_cast<double>(edge));
    EXPECT_EQ(tight.Tails, free.Tails);
    const EdgeTails below = NullTails(x, y, edges, static_cast<double>(edge - 1));
    EXPECT_EQ(below.Status, QUORVANE_STATUS_BUDGET);
    for (double v : below.Tails) EXPECT_TRUE(std::isnan(v));
}

TEST(NullTails, Statuses) {
    const double nan = std::nan("");
    const std::vector<double> small = {1, 2, 3}, other = {2.5, 4};
    // Sizes whose integer statistic can pass 64 bits.
    std::vector<double> big(30000), big2(29999);
    std::iota(big.begin(), big.end(), 0.0);
    std::iota(big2.begin(), big2.end(), 0.5);
    struct Bad {
        const char* Name;
        std::vector<double> X, Y;
        int M, N;  // -1: the samples' sizes
        int Count;
        int Status;
    };
    const std::vector<Bad> bad = {
        {"size 0", small, other, 0, -1, 5, QUORVANE_STATUS_BAD_SIZES},
        {"negative size", small, other, -1, -2, 5, QUORVANE_STATUS_BAD_SIZES},
        {"no values", small, other, -1, -1, 0, QUORVANE_STATUS_BAD_ARGUMENT},
        {"a negative count", small, other, -1, -1, -3, QUORVANE_STATUS_BAD_ARGUMENT},
        {"too many values", small, other, -1, -1, 65537, QUORVANE_STATUS_BAD_ARGUMENT},
        {"NaN in a sample", {1, nan, 3}, other, -1, -1, 5, QUORVANE_STATUS_BAD_ARGUMENT},
        {"beyond the exact range", big, big2, -1, -1, 200, QUORVANE_STATUS_OUT_OF_RANGE},
    };
    for (const Bad& b : bad) {
        int m = b.M == -1 ? static_cast<int>(b.X.size()) : b.M;
        int n = b.N == -1 ? static_cast<int>(b.Y.size()) : b.N;
        const int room = std::clamp(b.Count, 1, 65537);
        std::vector<double> values(static_cast<std::size_t>(room), 0.5), tails(values.size(), -7.0);
        int status = -1;
        const double budget = 0.0;
        const int threads = 1;
        CvMTestNullTails(b.X.data(), &m, b.Y.data(), &n, values.data(), &b.Count, &budget, &threads, nullptr,
                         tails.data(), &status);
        EXPECT_EQ(status, b.Status) << b.Name;
        const bool written = b.Count >= 1 && b.Count <= 65536;
        for (int k = 0; k < room; ++k) {
            const double t = tails[static_cast<std::size_t>(k)];
            if (written)
                EXPECT_TRUE(std::isnan(t)) << b.Name << " " << k;
            else
                EXPECT_EQ(t, -7.0) << b.Name << " " << k;
        }
    }
    // A set cancellation flag: no answer.
    int m = 3, n = 2, count = 2, status = -1, threads = 1;
    const int cancel = 1;
    const double budget = 0.0, values[2] = {0.1, 0.2};
    double tails[2];
    CvMTestNullTails(small.data(), &m, other.data(), &n, values, &count, &budget, &threads, &cancel, tails, &status);
    EXPECT_EQ(status, QUORVANE_STATUS_CANCELLED);
    EXPECT_TRUE(std::isnan(tails[0]) && std::isnan(tails[1]));
}

// A monitor that counts the tabulation's progress reports.
class CountingMonitor : public CXTabulationMonitor {
public:
    explicit CountingMonitor(long long maxBytes) : CXTabulationMonitor(maxBytes) {}
    void Progress(int, int) override { ++Reports; }
    int Reports = 0;
};

// The tie-free pass knows its bytes before it runs: the measured peak is at
// or below the plan on small and long lattices, exact and rounded counts;
// a budget one byte below the plan is refused before anything is held or
// tabulated (no byte accounted, no progress reported), one at the plan is
// answered, and the smallest budget under which CvMTestNullDist answers is
// the plan itself.
TEST(NullDist, TieFreePassPlannedBeforeItRuns) {
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 3}, {8, 10}, {9, 9}, {20, 21}, {3, 200}, {25, 40}, {32, 33}};
    for (const auto& s : sizes) {
        const int m = s.first, n = s.second;
        SCOPED_TRACE(testing::Message() << m << " and " << n);
        const long long plan = quorvane::WholeLatticeNullBytes(m, n, nullptr);
        ASSERT_GT(plan, 0);
        CountingMonitor free(0);
        std::vector<CXFreqFunct> row;
        quorvane::WholeLatticeNull(m, n, &free, row);
        EXPECT_LE(free.PeakBytes, plan);
        EXPECT_GT(free.Reports, 0);
        // The end point's distribution is the one of the C function.
        const NullDist d = SizesDist(m, n);
        ASSERT_EQ(d.Status, QUORVANE_STATUS_OK);
        EXPECT_EQ(row.back().Count, d.Count);

        CountingMonitor below(plan - 1);
        EXPECT_THROW(quorvane::WholeLatticeNull(m, n, &below, row), CXBudgetExceeded);
        EXPECT_EQ(below.PeakBytes, 0);
        EXPECT_EQ(below.Reports, 0);
        CountingMonitor at(plan);
        quorvane::WholeLatticeNull(m, n, &at, row);
        EXPECT_LE(at.PeakBytes, plan);

        const long long edge = budgettest::SmallestBudget(
            [&](long long bytes) { return SizesDist(m, n, static_cast<double>(bytes)).Status == QUORVANE_STATUS_OK; });
        EXPECT_EQ(edge, plan);
    }
    // A lattice whose pass would take far more than its budget: refused
    // from the plan, nothing tabulated.
    CountingMonitor small(100000000);
    std::vector<CXFreqFunct> row;
    EXPECT_THROW(quorvane::WholeLatticeNull(150, 151, &small, row), CXBudgetExceeded);
    EXPECT_EQ(small.PeakBytes, 0);
    EXPECT_EQ(small.Reports, 0);
    EXPECT_EQ(SizesDist(150, 151, 1e8).Status, QUORVANE_STATUS_BUDGET);
}

TEST(NullDist, SizesBeyondTheDoubleRangeOfPathsAreOutOfRange) {
    // C(1200, 600) and C(6000, 3000) leave the double range: known from the
    // sizes, before any tabulation.
    for (const int s : {600, 3000}) {
        const NullDist d = SizesDist(s, s, 4e9);
        EXPECT_EQ(d.Status, QUORVANE_STATUS_OUT_OF_RANGE) << s;
        std::vector<double> x(static_cast<std::size_t>(s)), y(x);
        for (int k = 0; k < s; ++k) {
            x[static_cast<std::size_t>(k)] = k % 50;
            y[static_cast<std::size_t>(k)] = k % 40;
        }
        EXPECT_EQ(TiesDist(x, y, 4e9).Status, QUORVANE_STATUS_OUT_OF_RANGE) << s;
    }
}

}  // namespace
