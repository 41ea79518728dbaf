// The tie-aware statistic and its exact conditional null, through the public
// header and the classes, against a brute-force enumeration of every
// labelling of the pooled observations (tests/TiesOracle.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "TiesOracle.h"
#include "quorvane.h"
#include "statistic/CXCVM.h"
#include "statistic/CXCvMTestTies.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXCVMTailProb_Ties.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXTabulationStopped.h"

namespace {

// NaN compares unequal even to itself, so a result expected to be kNaN is checked with std::isnan,
// not with EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Stricter than ==: 0.0 and -0.0 count as different, and two NaNs match only if their bits agree.
// Callers that expect NaN therefore add their own isnan test.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The entry point takes the sizes by address and returns through a pointer. The statistic is a
// scaled sum of squares and cannot be negative, so a -1.0 that comes back means the output was not
// written.
double StatTies(const std::vector<double>& x, const std::vector<double>& y) {
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    double t = -1.0;
    CvMTestStatTies(x.data(), &m, y.data(), &n, &t);
    return t;
}

// Evaluates all the values in a single call on the same samples. The output is prefilled with
// -1.0, which no probability equals, so an entry the call skips shows up as a mismatch.
std::vector<double> PValTies(const std::vector<double>& x, const std::vector<double>& y,
                             const std::vector<double>& values) {
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    const int count = static_cast<int>(values.size());
    std::vector<double> out(values.size(), -1.0);
    CvMTestPValTies(x.data(), &m, y.data(), &n, values.data(), &count, out.data());
    return out;
}

// Tie patterns of the pooled sample.
enum class Pattern { TieFree, OneValueEverywhere, AllEqual, WithinOneSample, AcrossBoth, Infinities };

// The label goes into failure traces only. Infinities has no case of its own and falls to the
// default, so a pattern added to the enum would carry that label until it gets a case here.
const char* Name(Pattern p) {
    switch (p) {
        case Pattern::TieFree:
            return "tie-free";
        case Pattern::OneValueEverywhere:
            return "one value repeated in both samples";
        case Pattern::AllEqual:
            return "all values equal";
        case Pattern::WithinOneSample:
            return "ties within one sample only";
        case Pattern::AcrossBoth:
            return "ties across both samples";
        default:
            return "infinities and ties";
    }
}

// Two samples of sizes m and n with the given pattern of ties.
void Draw(Pattern p, int m, int n, std::mt19937_64& rng, std::vector<double>& x, std::vector<double>& y) {
    // Both vectors are resized and overwritten, so callers may pass in samples left over from an
    // earlier draw.
    x.assign(static_cast<std::size_t>(m), 0.0);
    y.assign(static_cast<std::size_t>(n), 0.0);
    std::uniform_real_distribution<double> real(0.0, 1.0);
    // Draws an integer from 0 to k - 1 and returns it as a double. Small k forces ties, because
    // whole numbers in this range are exact and compare equal.
    auto small = [&](int k) { return static_cast<double>(std::uniform_int_distribution<int>(0, k - 1)(rng)); };
    switch (p) {
        case Pattern::TieFree:
            for (double& v : x) v = real(rng);
            for (double& v : y) v = real(rng) + 0.1;
            break;
        case Pattern::OneValueEverywhere: {
            // Distinct values, with about half of all observations equal to 0.5.
            for (double& v : x) v = real(rng) < 0.5 ? 0.5 : real(rng);
            for (double& v : y) v = real(rng) < 0.5 ? 0.5 : real(rng) * 1.3;
            break;
        }
        case Pattern::AllEqual:
            for (double& v : x) v = 3.0;
            for (double& v : y) v = 3.0;
            break;
        case Pattern::WithinOneSample:
            // x from a few integers, y distinct non-integers.
            for (double& v : x) v = small(3);
            for (double& v : y) v = 0.25 + real(rng) * 2.0;
            break;
        case Pattern::AcrossBoth: {
            // k runs from 2 to 5, so larger samples must repeat values. The y values are moved up
            // by 1 about half the time and thus reach k, one level above the largest x can take:
            // with k = 3, x lies in 0..2 and y in 0..3.
            const int k = 2 + static_cast<int>(small(4));
            for (double& v : x) v = small(k);
            for (double& v : y) v = small(k) + (small(2) == 0 ? 0.0 : 1.0);
            break;
        }
        case Pattern::Infinities:
            // Only y can hold minus infinity, while plus infinity can occur in both samples and
            // form a block across them. For y the chances are 1/3 for minus infinity, 2/3 * 1/4 =
            // 1/6 for plus infinity and 1/2 for a finite value.
            for (double& v : x) v = small(3) == 0 ? kInf : small(3);
            for (double& v : y) v = small(3) == 0 ? -kInf : (small(4) == 0 ? kInf : small(3));
            break;
    }
}

// The tests loop over this array, not over the enum, so a new pattern is exercised by those loops
// only once it is listed here.
const Pattern kPatterns[] = {Pattern::TieFree,         Pattern::OneValueEverywhere, Pattern::AllEqual,
                             Pattern::WithinOneSample, Pattern::AcrossBoth,         Pattern::Infinities};

// Drops the sample labels: under the conditional null only the pooled values and the size of the
// first sample matter.
std::vector<double> Pool(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> pooled(x);
    pooled.insert(pooled.end(), y.begin(), y.end());
    return pooled;
}

// Every attainable statistic value, the probability there, and values just
// off the lattice and out of range, against the enumeration, bit for bit.
void CheckAgainstEnumeration(const std::vector<double>& x, const std::vector<double>& y) {
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    // Maps each attainable integer statistic to the number of labellings that give it.
    const auto dist = tiesoracle::Distribution(Pool(x, y), m);
    // No statistic lies below LLONG_MIN, so this counts every labelling and gives the denominator
    // of all the probabilities below.
    const double total = static_cast<double>(tiesoracle::CountAtLeast(dist, LLONG_MIN));
    const CXCVM scale(m, n);

    // The statistic of the samples as given: its exact integer, in the
    // lattice's unit, and the exact rational within rounding.
    const long long u = tiesoracle::IntegerStatistic(x, y);
    const double t = StatTies(x, y);
    EXPECT_TRUE(SameBits(t, static_cast<double>(u) * scale.Unit)) << t << " against " << u << " units";
    const long double exact = static_cast<long double>(tiesoracle::ExactS(x, y)) /
                              (static_cast<long double>(m) * n * (static_cast<long double>(m) + n) * (m + n));
    EXPECT_LE(std::fabs(static_cast<long double>(t) - exact), 4 * std::numeric_limits<double>::epsilon() * exact);

    std::vector<double> values;
    std::vector<double> want;
    // Each attainable v is tried with its two integer neighbours, which pins the step exactly. If
    // 2 occurs 3 times and 5 once, thresholds 1, 2, 3 count 4, 4, 1 labellings and 4, 5, 6 count
    // 1, 1, 0. The pushes to values and want must stay paired, since they are compared by index.
    for (const auto& entry : dist) {
        const long long v = entry.first;
        for (long long w : {v - 1, v, v + 1}) {
            values.push_back(static_cast<double>(w) * scale.Unit);
            want.push_back(static_cast<double>(tiesoracle::CountAtLeast(dist, w)) / total);
        }
    }
    // Anything below the lattice has probability 1, anything above it 0, and NaN passes through.
    // Both lists are extended in the same order.
    values.insert(values.end(), {-1.0, kInf, -kInf, 1e300, kNaN});
    want.insert(want.end(), {1.0, 0.0, 1.0, 0.0, kNaN});
    const std::vector<double> got = PValTies(x, y, values);
    for (std::size_t k = 0; k < values.size(); ++k)
        EXPECT_TRUE(SameBits(got[k], want[k]) || (std::isnan(want[k]) && std::isnan(got[k])))
            << "value " << values[k] << ": " << got[k] << " against " << want[k];
    // The p-value of the observed statistic itself.
    EXPECT_EQ(PValTies(x, y, {t})[0], static_cast<double>(tiesoracle::CountAtLeast(dist, u)) / total);

    // The block tabulation itself, also where the entry point hands tie-free
    // samples over to the tie-free variants: counts at every attainable value.
    const CXTieBlocks blocks(x.data(), m, y.data(), n);
    // Block sizes are stored from index 1 and slot 0 is not a block, which is why the count is
    // passed separately instead of being taken from the array length.
    const CXCVMTailProb_Ties p(m, n, blocks.Sizes.data(), blocks.Count);
    EXPECT_EQ(p.Total, total);
    // A long long argument selects the overload that returns a count of labellings; a double would
    // select the one that returns a probability. The keys must therefore not be converted to
    // double here.
    for (const auto& entry : dist)
        EXPECT_EQ(p(entry.first), static_cast<double>(tiesoracle::CountAtLeast(dist, entry.first)))
            << "count at " << entry.first;
    // One unit above the largest attainable statistic nothing is left to count.
    EXPECT_EQ(p(dist.rbegin()->first + 1), 0.0);
}

TEST(TiesEnumeration, EveryPatternAndSizeUpToEighteenObservations) {
    std::mt19937_64 rng(20261222);
    int cases = 0;
    for (Pattern pattern : kPatterns) {
        for (int trial = 0; trial < 14; ++trial) {
            // Sizes from 1 up to a pooled total of 16..18, equal, unequal with
            // common divisors and coprime.
            const int total = 2 + static_cast<int>(rng() % 17);
            // The total lies in 2..18 and m in 1..total - 1, so both samples have at least one
            // value; a total of 2 forces sizes 1 and 1. The cap keeps the enumeration small: at
            // most C(18, 9) = 48620 labellings.
            const int m = 1 + static_cast<int>(rng() % static_cast<unsigned>(total - 1));
            const int n = total - m;
            std::vector<double> x, y;
            Draw(pattern, m, n, rng, x, y);
            SCOPED_TRACE(testing::Message() << Name(pattern) << ", sizes " << m << ", " << n);
            CheckAgainstEnumeration(x, y);
            ++cases;
        }
    }
    // Fixed sizes at the top of the range, each variant of the tie-free case.
    for (auto [m, n] : {std::pair{9, 9}, std::pair{8, 10}, std::pair{7, 10}, std::pair{1, 17}}) {
        // For the tie-free pattern the four size pairs stand for equal sizes (9, 9), an even total
        // (8, 10), an odd total (7, 10) and a smaller sample of at most 3 values (1, 17).
        for (Pattern pattern : {Pattern::AcrossBoth, Pattern::OneValueEverywhere, Pattern::TieFree}) {
            std::vector<double> x, y;
            Draw(pattern, m, n, rng, x, y);
            SCOPED_TRACE(testing::Message() << Name(pattern) << ", sizes " << m << ", " << n);
            CheckAgainstEnumeration(x, y);
            ++cases;
        }
    }
    EXPECT_GT(cases, 0);
}

// Small cases worked by hand from the definition.
TEST(TiesStatistic, WorkedExamples) {
    // Sizes 2 and 1 (StepM 1, StepN 2, Unit 1/18), x = {1, 2}, y = {1}: the
    // block {1, 1} ends at (1, 1) with V = -1 and counts twice, then V = 0:
    // U = 2, T = 1/9, whichever order the tied values come in.
    EXPECT_EQ(StatTies({1, 2}, {1}), 2 * CXCVM(2, 1).Unit);
    // Counting step by step would depend on the order of the tied ones: x first gives V = 1, -1, 0
    // and U = 2, y first gives V = -2, -1, 0 and U = 5. Taking V at the block's end for both
    // observations gives 2 * 1 + 0 = 2 either way.
    EXPECT_EQ(StatTies({2, 1}, {1}), 2 * CXCVM(2, 1).Unit);
    // A sample against itself: every block ends on the diagonal, T = 0.
    EXPECT_EQ(StatTies({1, 1, 2, 3}, {3, 2, 1, 1}), 0.0);
    // 30 ones against 30 ones.
    EXPECT_EQ(StatTies(std::vector<double>(30, 1.0), std::vector<double>(30, 1.0)), 0.0);
    // Equal infinities form one block: {-inf, inf} against {inf}: blocks end
    // at (1, 0) and (2, 1), V = 1 then 0, U = 1 on the lattice of (2, 1).
    EXPECT_EQ(StatTies({-kInf, kInf}, {kInf}), 1 * CXCVM(2, 1).Unit);
}

TEST(TiesStatistic, SampleAgainstItselfHasPValueOne) {
    // One block of 60 equal values ends at (30, 30) under every labelling, so 0 is the only
    // attainable statistic and its tail probability is 1.
    const std::vector<double> ones(30, 1.0);
    EXPECT_EQ(PValTies(ones, ones, {0.0, StatTies(ones, ones)}), (std::vector<double>{1.0, 1.0}));
    const std::vector<double> v = {1, 2, 2, 3, 5, 5, 5, 8};
    // Every block of the pooled sample splits evenly between the two copies, so each V is 0. That
    // is the smallest possible statistic, and all labellings reach at least that.
    EXPECT_EQ(PValTies(v, v, {StatTies(v, v)})[0], 1.0);
}

// Without repeated values the tie-aware functions are the plain ones.
TEST(TiesStatistic, TieFreeSamplesEqualThePlainFunctionsBitForBit) {
    std::mt19937_64 rng(7);
    for (auto [m, n] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{7, 7}, std::pair{12, 30}, std::pair{25, 24},
                        std::pair{40, 40}, std::pair{3, 50}, std::pair{500, 377}}) {
        std::vector<double> x, y;
        Draw(Pattern::TieFree, m, n, rng, x, y);
        double plain = -1;
        CvMTestStat(x.data(), &m, y.data(), &n, &plain);
        const double ties = StatTies(x, y);
        EXPECT_TRUE(SameBits(ties, plain)) << m << ", " << n;
        // Sizes 40 and 40 total exactly 80 and still go on; of the listed pairs only 500 and 377
        // stop after the statistic.
        if (m + n > 80) continue;  // the exact null below stays quick
        const std::vector<double> values = {ties, ties * 0.5, ties * 2, 0.0, 0.1, kNaN};
        const int count = static_cast<int>(values.size());
        std::vector<double> want(values.size());
        // The plain function is given only the sizes, because without ties the null distribution
        // does not depend on the data.
        CvMTestPVal(&m, &n, values.data(), &count, want.data());
        const std::vector<double> got = PValTies(x, y, values);
        for (std::size_t k = 0; k < values.size(); ++k)
            EXPECT_TRUE(SameBits(got[k], want[k]) || (std::isnan(got[k]) && std::isnan(want[k])))
                << m << ", " << n << ", value " << values[k];
    }
}

// A forward dynamic program over blocks with exact integer counts in a map:
// the second algorithm for sizes beyond the enumeration.
std::map<long long, unsigned __int128> BlockDistribution(const std::vector<int>& blocks, int m, int n) {
    const CXCVM s(m, n);
    // After d pooled observations, cur[i] maps each partial statistic to the number of ways to
    // reach it with i of them in the first sample. The second sample's share is d - i and needs no
    // index of its own.
    std::vector<std::map<long long, unsigned __int128>> cur(static_cast<std::size_t>(m) + 1);
    cur[0][0] = 1;
    int d = 0;
    for (int b : blocks) {
        std::vector<std::map<long long, unsigned __int128>> next(static_cast<std::size_t>(m) + 1);
        // Builds row b of Pascal's triangle in place. The inner loop runs downwards so that each
        // entry still adds its left neighbour from the previous row; for b = 3 the row goes
        // 1,1,0,0 then 1,2,1,0 then 1,3,3,1.
        std::vector<unsigned __int128> binom(static_cast<std::size_t>(b) + 1, 0);
        binom[0] = 1;
        for (int r = 1; r <= b; ++r)
            for (int c = r; c >= 1; --c) binom[static_cast<std::size_t>(c)] += binom[static_cast<std::size_t>(c) - 1];
        for (int i = 0; i <= m; ++i) {
            if (cur[static_cast<std::size_t>(i)].empty()) continue;
            // c of the block's b tied values go to the first sample and the other b - c to the
            // second, which can happen in C(b, c) ways.
            for (int c = 0; c <= b && i + c <= m; ++c) {
                const int j = d + b - i - c;
                if (j < 0 || j > n) continue;
                // V is taken at the block's end and its square charged b times. Worked for sizes 2
                // and 1 with blocks 2, 1: c = 1 gives V = -1, adding 2 in 2 ways, and c = 2 gives
                // V = 2, adding 8 in 1 way. The last block ends at V = 0, so the result is {2: 2,
                // 8: 1}, 3 = C(3, 1) labellings in all.
                const long long v = (i + c) * s.StepM - j * s.StepN;
                for (const auto& [val, cnt] : cur[static_cast<std::size_t>(i)])
                    next[static_cast<std::size_t>(i + c)][val + b * v * v] += cnt * binom[static_cast<std::size_t>(c)];
            }
        }
        cur.swap(next);
        d += b;
    }
    // The blocks must sum to m + n; then having m values in the first sample means that the second
    // has its n as well.
    return cur[static_cast<std::size_t>(m)];
}

TEST(TiesSplitTabulation, AgreesWithAForwardProgramBeyondTheEnumeration) {
    std::mt19937_64 rng(99);
    for (auto [m, n, k] : {std::tuple{22, 18, 10}, std::tuple{16, 16, 5}, std::tuple{13, 23, 20}, std::tuple{27, 9, 4},
                           std::tuple{19, 20, 40}}) {
        // Values from k levels, so blocks of many sizes.
        std::vector<double> x(static_cast<std::size_t>(m)), y(static_cast<std::size_t>(n));
        // x takes levels 0..k - 1, while y adds up to 2 more and reaches k + 1, so the samples
        // overlap without sharing one distribution.
        for (double& v : x) v = static_cast<double>(rng() % static_cast<unsigned>(k));
        for (double& v : y) v = static_cast<double>(rng() % static_cast<unsigned>(k) + rng() % 3);
        const CXTieBlocks blocks(x.data(), m, y.data(), n);
        // Skips the unused slot 0, since BlockDistribution treats every element as a block.
        const std::vector<int> sizes(blocks.Sizes.begin() + 1, blocks.Sizes.end());
        const auto dist = BlockDistribution(sizes, m, n);
        const CXCVMTailProb_Ties p(m, n, blocks.Sizes.data(), blocks.Count);
        // Counts below 2^53 are exact doubles; compare at every attainable value.
        unsigned __int128 above = 0;
        // Walking from the largest statistic down, the running sum at each value is the number of
        // labellings with at least that statistic, the same quantity that p returns for an
        // integer.
        std::vector<std::pair<long long, unsigned __int128>> tail;
        for (auto it = dist.rbegin(); it != dist.rend(); ++it) {
            above += it->second;
            tail.push_back({it->first, above});
        }
        // After the loop the sum covers all labellings, C(m + n, m). The largest case, 22 and 18,
        // has 113,380,261,800, well under 2^53, so the == comparisons below are fair.
        ASSERT_LT(above, static_cast<unsigned __int128>(1) << 53) << "sizes beyond exact doubles";
        EXPECT_EQ(p.Total, static_cast<double>(above));
        // Mismatches are added up so that a broken tabulation gives one failure line per case
        // instead of one for each attainable value.
        int mismatches = 0;
        for (const auto& [v, c] : tail) mismatches += p(v) != static_cast<double>(c);
        EXPECT_EQ(mismatches, 0) << "sizes " << m << ", " << n << ", " << blocks.Count << " blocks";
    }
}

TEST(TiesStatistic, OrderOfTheInputDoesNotMatter) {
    std::mt19937_64 rng(3);
    for (Pattern pattern : kPatterns) {
        for (auto [m, n] : {std::pair{7, 9}, std::pair{12, 12}, std::pair{20, 6}}) {
            std::vector<double> x, y;
            Draw(pattern, m, n, rng, x, y);
            // The results of the first ordering are the reference for all later ones. Swapping x
            // and y only flips the sign of each V, and its square, hence the statistic and its
            // null, stays the same.
            const double t = StatTies(x, y);
            const std::vector<double> values = {t, t / 2, 0.05, 0.3};
            const std::vector<double> p = PValTies(x, y, values);
            for (int trial = 0; trial < 5; ++trial) {
                // The shuffles work in place and build on each other, so every trial starts from
                // the previous trial's order.
                std::shuffle(x.begin(), x.end(), rng);
                std::shuffle(y.begin(), y.end(), rng);
                EXPECT_TRUE(SameBits(StatTies(x, y), t)) << Name(pattern);
                EXPECT_TRUE(SameBits(StatTies(y, x), t)) << Name(pattern);
                EXPECT_EQ(PValTies(x, y, values), p) << Name(pattern);
                EXPECT_EQ(PValTies(y, x, values), p) << Name(pattern);
            }
        }
    }
}

TEST(TiesEntry, BadInputGivesNaN) {
    const std::vector<double> x = {1, 2, 2}, y = {2, 3};
    const std::vector<double> values = {0.1, 0.2};
    // The sizes deliberately disagree with the arrays, so they have to be rejected before any data
    // is read: INT_MAX would run far past the three values of x, and INT_MAX + 1 does not fit an
    // int.
    for (auto [m, n] : {std::pair{0, 2}, std::pair{3, 0}, std::pair{-1, 2}, std::pair{INT_MAX, 1}}) {
        double t = 0.0;
        CvMTestStatTies(x.data(), &m, y.data(), &n, &t);
        EXPECT_TRUE(std::isnan(t));
        const int count = 2;
        // The third element lies beyond count and acts as a guard: it must still be 7.5 after the
        // call, while the first two become NaN.
        double r[3] = {0, 0, 7.5};
        CvMTestPValTies(x.data(), &m, y.data(), &n, values.data(), &count, r);
        EXPECT_TRUE(std::isnan(r[0]) && std::isnan(r[1]));
        EXPECT_EQ(r[2], 7.5);
        int status = -1;
        const double budget = 0.0;
        CvMTestPValTiesBudget(x.data(), &m, y.data(), &n, values.data(), &count, &budget, r, &status);
        EXPECT_TRUE(std::isnan(r[0]) && std::isnan(r[1]));
        EXPECT_EQ(status, QUORVANE_STATUS_BAD_SIZES);
    }
    // A NaN anywhere in either sample.
    for (int where = 0; where < 5; ++where) {
        // Fresh copies each round, so exactly one observation is NaN: positions 0..2 fall in x,
        // and 3 and 4 in y.
        std::vector<double> a = x, b = y;
        (where < 3 ? a[static_cast<std::size_t>(where)] : b[static_cast<std::size_t>(where - 3)]) = kNaN;
        EXPECT_TRUE(std::isnan(StatTies(a, b)));
        const std::vector<double> r = PValTies(a, b, values);
        EXPECT_TRUE(std::isnan(r[0]) && std::isnan(r[1]));
        const int m = 3, n = 2, count = 2;
        int status = -1;
        double out[2] = {0, 0};
        // A generous budget, so that the status reports the bad data and not a budget that ran
        // out.
        const double budget = 1e9;
        CvMTestPValTiesBudget(a.data(), &m, b.data(), &n, values.data(), &count, &budget, out, &status);
        EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
        EXPECT_EQ(status, QUORVANE_STATUS_BAD_ARGUMENT);
    }
    // A count of 0 or less writes nothing.
    for (const int count : {0, -4}) {
        // The sizes and samples are valid here, so the count alone must keep the output untouched.
        const int m = 3, n = 2;
        double r[1] = {7.5};
        CvMTestPValTies(x.data(), &m, y.data(), &n, values.data(), &count, r);
        EXPECT_EQ(r[0], 7.5);
    }
    // Sizes whose statistics leave 64 bits: beyond the exact range.
    {
        // Consecutive integers are coprime, so the lcm is 46341 * 46342 = 2,147,534,622, above
        // 2^31. Its square times m + n is far beyond 2^63.
        const int m = 46341, n = 46342;
        // The data itself is valid and forms just two blocks, so only the sizes can cause the
        // refusal.
        std::vector<double> a(static_cast<std::size_t>(m), 1.0), b(static_cast<std::size_t>(n), 2.0);
        const int count = 1;
        double r[1] = {0};
        int status = -1;
        const double budget = 0.0;
        CvMTestPValTiesBudget(a.data(), &m, b.data(), &n, values.data(), &count, &budget, r, &status);
        EXPECT_TRUE(std::isnan(r[0]));
        EXPECT_EQ(status, QUORVANE_STATUS_OUT_OF_RANGE);
    }
}

TEST(TiesEntry, BudgetAndStatus) {
    std::mt19937_64 rng(5);
    std::vector<double> x, y;
    Draw(Pattern::AcrossBoth, 9, 8, rng, x, y);
    const int m = 9, n = 8;
    const auto dist = tiesoracle::Distribution(Pool(x, y), m);
    const double total = static_cast<double>(tiesoracle::CountAtLeast(dist, LLONG_MIN));
    const CXCVM scale(m, n);
    std::vector<double> values;
    // One value per attainable statistic, in the iteration order of dist; the loop that checks the
    // results walks dist the same way and advances k in step.
    for (const auto& e : dist) values.push_back(static_cast<double>(e.first) * scale.Unit);
    const int count = static_cast<int>(values.size());
    // No budget, an ample one, and one far too small.
    for (const double budget : {0.0, -1.0, kNaN, 1e12, 1e300}) {
        std::vector<double> r(values.size(), -1.0);
        int status = -1;
        CvMTestPValTiesBudget(x.data(), &m, y.data(), &n, values.data(), &count, &budget, r.data(), &status);
        EXPECT_EQ(status, QUORVANE_STATUS_OK) << budget;
        std::size_t k = 0;
        for (const auto& e : dist)
            EXPECT_EQ(r[k++], static_cast<double>(tiesoracle::CountAtLeast(dist, e.first)) / total);
    }
    {
        std::vector<double> r(values.size(), -1.0);
        int status = -1;
        // Positive but too small for these sizes. The call must then overwrite every output with
        // NaN, leaving none of the -1.0 prefill and no partial result.
        const double budget = 64.0;
        CvMTestPValTiesBudget(x.data(), &m, y.data(), &n, values.data(), &count, &budget, r.data(), &status);
        EXPECT_EQ(status, QUORVANE_STATUS_BUDGET);
        for (double v : r) EXPECT_TRUE(std::isnan(v));
    }
}

// A monitor that counts progress reports and can ask to stop.
class CountingMonitor : public CXTabulationMonitor {
public:
    int Reports = 0;
    int LastDone = 0, LastTotal = 0;
    // Keeps only the latest report and the number of reports; the test compares both with the
    // number of blocks.
    void Progress(int done, int total) override {
        ++Reports;
        LastDone = done;
        LastTotal = total;
    }
};

TEST(TiesSplitTabulation, MonitorSeesEveryBlockAndStopsOnRequest) {
    const std::vector<double> x = {1, 1, 2, 3, 3, 3, 5, 8, 8, 9}, y = {1, 2, 2, 4, 5, 5, 8, 9, 9};
    // The pooled values are 1, 2, 3, 4, 5, 8 and 9, so there are 7 blocks, of sizes 3, 3, 3, 1, 3,
    // 3, 3, which sum to 19 = 10 + 9.
    const CXTieBlocks blocks(x.data(), 10, y.data(), 9);
    CountingMonitor monitor;
    {
        const CXCVMTailProb_Ties p(10, 9, blocks.Sizes.data(), blocks.Count, &monitor);
        EXPECT_EQ(monitor.Reports, blocks.Count);
        EXPECT_EQ(monitor.LastDone, blocks.Count);
        EXPECT_EQ(monitor.LastTotal, blocks.Count);
        EXPECT_GT(monitor.PeakBytes, 0);
    }
    CountingMonitor stopped;
    // The monitor holds the address of this flag, so the flag has to outlive the construction
    // below. It is already set beforehand, and the constructor must throw instead of finishing the
    // table.
    const int cancel = 1;
    stopped.CancelFlag = &cancel;
    EXPECT_THROW(CXCVMTailProb_Ties(10, 9, blocks.Sizes.data(), blocks.Count, &stopped), CXTabulationStopped);
}

TEST(TiesSplitTabulation, RejectsBlocksThatDoNotFitTheSizes) {
    // The leading 0 fills the unused slot; the blocks are 2 and 3, summing to 2 + 3 = 5.
    const int good[] = {0, 2, 3};
    EXPECT_NO_THROW(CXCVMTailProb_Ties(2, 3, good, 2));
    // The sum is right at 5, so only the empty second block can be the reason for the refusal.
    const int zero[] = {0, 5, 0};
    EXPECT_THROW(CXCVMTailProb_Ties(2, 3, zero, 2), std::invalid_argument);
    // Both blocks are positive but sum to 4, one short of the 5 observations; the next case sums
    // to 7 and fails on the other side.
    const int shortSum[] = {0, 1, 3};
    EXPECT_THROW(CXCVMTailProb_Ties(2, 3, shortSum, 2), std::invalid_argument);
    const int longSum[] = {0, 4, 3};
    EXPECT_THROW(CXCVMTailProb_Ties(2, 3, longSum, 2), std::invalid_argument);
    // Uses the valid array again, so the block count of 0 alone must be refused.
    EXPECT_THROW(CXCVMTailProb_Ties(2, 3, good, 0), std::invalid_argument);
}

}  // namespace
