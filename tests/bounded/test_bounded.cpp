// The one-statistic exact path: counts and p-values against every path,
// every labelling and the full tabulation, tie-free and tied, at every
// attainable value and its neighbours; several thresholds at once; exact
// 128-bit counts; the rounding of a 128-bit ratio; budgets and stops.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BoundedSupport.h"
#include "LatticeOracle.h"
#include "TabulationTestSupport.h"
#include "TiesOracle.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXCVMTailProb_Ties.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXTabulationStopped.h"

namespace {

using boundedtest::U128;

// Compares the bytes, so a result one unit in the last place off fails, and 0.0 differs from -0.0,
// which == would let through.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The 128-bit type has no stream output, so counts are compared and printed as decimal text.
// Digits come out lowest first and each goes to the front: 120 grows as "0", "20", "120". Zero
// needs its own case, since the loop would leave the string empty.
std::string Str(U128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v != 0) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return s;
}

// Every attainable value with both neighbours, and one far on each side.
template <class Map>
std::vector<long long> Thresholds(const Map& dist) {
    // The map must not be empty, because its last key is read here. LLONG_MIN should count
    // everything and LLONG_MAX nothing, and both catch arithmetic on a threshold that overflows.
    std::vector<long long> t = {LLONG_MIN, -1, 0, dist.rbegin()->first + 1000, LLONG_MAX};
    for (const auto& node : dist)
        for (long long d = -1; d <= 1; ++d) t.push_back(node.first + d);
    // The list is neither sorted nor free of repeats: attainable values two apart share a
    // neighbour. Callers pass it on as it is, so the joint call has to cope with both.
    return t;
}

// Sums the map from the first key not below t. With LLONG_MIN that is the whole map, which is how
// the callers get the total. The sum is in 128 bits, so it suits only distributions whose total
// stays below 2^128.
template <class Map>
U128 CountAtLeast(const Map& dist, long long t) {
    U128 c = 0;
    for (auto it = dist.lower_bound(t); it != dist.end(); ++it) c += it->second;
    return c;
}

// Each threshold on its own, and all of them in one call, against the
// independent distribution; the p-value is the count over the total,
// correctly rounded (both below 2^53 here, so one double division).
template <class Map>
void CheckAgainst(CXBoundedTailProb& p, const Map& dist, const std::string& label);

// Node lists, dense windows and the default choice alike.
const CXBoundedTailProb::EStorage kStorages[] = {CXBoundedTailProb::AnyStorage, CXBoundedTailProb::NodeLists,
                                                 CXBoundedTailProb::DenseWindows};

// Used only in failure messages, to tell which storage gave a wrong count.
std::string StorageName(CXBoundedTailProb::EStorage s) {
    return s == CXBoundedTailProb::NodeLists ? "lists" : s == CXBoundedTailProb::DenseWindows ? "windows" : "any";
}

template <class Map>
void CheckEveryStorage(CXBoundedTailProb& p, const Map& dist, const std::string& label) {
    // The same object serves all three storages in turn, so a result that depended on what an
    // earlier run left behind would show up here too.
    for (const CXBoundedTailProb::EStorage storage : kStorages) {
        p.Storage = storage;
        CheckAgainst(p, dist, label + " " + StorageName(storage));
    }
}

template <class Map>
void CheckAgainst(CXBoundedTailProb& p, const Map& dist, const std::string& label) {
    const std::vector<long long> t = Thresholds(dist);
    const U128 total = CountAtLeast(dist, LLONG_MIN);
    // A wrong total would make every later comparison fail as well, so the check ends here. ASSERT
    // leaves only this function; the caller goes on with its next storage.
    ASSERT_EQ(Str(p.ExactTotal()), Str(total)) << label;
    EXPECT_EQ(p.MinStatistic(), dist.begin()->first) << label;
    EXPECT_EQ(p.MaxStatistic(), dist.rbegin()->first) << label;
    std::vector<U128> all(t.size());
    // All thresholds share one run here; the loop below asks for each one again by itself, and
    // both answers must equal the independent count.
    p.ExactCounts(t.data(), static_cast<int>(t.size()), all.data());
    std::vector<double> pv(t.size());
    p.PValues(t.data(), static_cast<int>(t.size()), pv.data());
    for (std::size_t k = 0; k < t.size(); ++k) {
        const U128 want = CountAtLeast(dist, t[k]);
        U128 one = 0;
        p.ExactCounts(&t[k], 1, &one);
        EXPECT_EQ(Str(one), Str(want)) << label << " t=" << t[k];
        EXPECT_EQ(Str(all[k]), Str(want)) << label << " t=" << t[k] << " among all";
        const double expected = static_cast<double>(want) / static_cast<double>(total);
        EXPECT_TRUE(SameBits(pv[k], expected)) << label << " t=" << t[k] << ": " << pv[k] << " vs " << expected;
        // The call operator is the third way to a p-value and must agree to the bit with the batch
        // from PValues.
        EXPECT_TRUE(SameBits(p(t[k]), expected)) << label << " t=" << t[k];
    }
}

TEST(BoundedTailProb, TieFreeCountsAgainstEveryPath) {
    // Both orders of 3 and 5, equal sizes, and sizes with and without a common factor are covered.
    // The largest case, 9 and 10, has C(19,9) = 92378 paths, so going through all of them stays
    // cheap.
    const std::vector<std::pair<int, int>> sizes = {{1, 1}, {1, 4}, {2, 3}, {3, 3}, {3, 5},  {5, 3}, {4, 6},
                                                    {5, 5}, {6, 9}, {7, 8}, {8, 8}, {4, 11}, {9, 10}};
    for (const auto& [m, n] : sizes) {
        const std::string label = std::to_string(m) + "," + std::to_string(n);
        CXBoundedTailProb p(m, n, nullptr, 0, nullptr);
        // Totals this small must select the 64-bit counts; the wider kinds have tests of their own
        // further down.
        EXPECT_EQ(p.Counts(), CXBoundedTailProb::Exact64) << label;
        CheckEveryStorage(p, oracle::Distribution(m, n), label);
    }
}

TEST(BoundedTailProb, TiedCountsAgainstEveryLabelling) {
    std::vector<boundedtest::Tied> cases = {
        {{1, 1, 2, 2, 2, 3, 4}, {2, 3, 3, 4, 4, 5, 5, 5}},
        {{0, 0, 0, 1, 1, 1, 1, 2, 2}, {1, 1, 2, 2, 2, 2, 3}},
        {{5, 5, 5, 5}, {1, 2, 3, 5, 5, 6, 7, 8, 9, 9, 9}},
        {{1, 2, 3, 4, 5, 6}, {4, 5, 6, 7, 8, 9, 9, 9, 10}},
        {{3, 3, 3, 3, 3}, {3, 3, 3, 3}},  // one block: U = 0 for every labelling
        {{1, 2}, {2, 2, 2, 3, 3, 3, 3, 1, 1, 7}},
    };
    // The four seeds give sizes 7,9, then 8,8, then 9,8 and 10,7, because seed / 2 is an integer
    // division. At most 17 pooled values keeps the number of labellings at or below C(17,8) =
    // 24310.
    for (unsigned seed = 1; seed <= 4; ++seed) cases.push_back(boundedtest::Rounded(6 + seed, 9 - seed / 2, 4, seed));
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const auto& [x, y] = cases[c];
        const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
        const CXTieBlocks blocks(x.data(), m, y.data(), n);
        // The oracle takes the pooled sample and the size of the first group, while the code under
        // test sees only block sizes. The two therefore share no preparation of the ties.
        std::vector<double> pooled(x);
        pooled.insert(pooled.end(), y.begin(), y.end());
        const std::string label = "case " + std::to_string(c);
        CXBoundedTailProb p(m, n, blocks.Sizes.data(), blocks.Count, nullptr);
        CheckEveryStorage(p, tiesoracle::Distribution(pooled, m), label);
    }
}

// Thresholds spread over the distribution: the attainable values nearest to
// a ladder of points between the extremes, and their neighbours.
std::vector<long long> Ladder(const CXCVMTailProb& full, long long lo, long long hi) {
    std::vector<long long> t;
    for (int k = 0; k <= 24; ++k) {
        // The rungs grow with the square of k, so they crowd towards the low end: k = 1 lies 1/576
        // of the way up, k = 12 a quarter and k = 24 at hi. The product is taken in 128 bits
        // because the range times 576 might not fit in a long long.
        const long long at = lo + static_cast<long long>((static_cast<__int128>(hi - lo) * k * k) / (24 * 24));
        long long v = 0;
        // Where the full tabulation reports no attainable value, v is not usable and the rung is
        // dropped. The list can thus be shorter than 25 times 3, which is why the callers check
        // its length.
        if (!full.NextAttainable(at, v)) continue;
        t.insert(t.end(), {v - 1, v, v + 1});
    }
    return t;
}

TEST(BoundedTailProb, TieFreeAgainstTheFullTabulation) {
    // The largest total is C(51,25), about 2.5e14 and below 2^53, so each count from the full
    // tabulation is a whole number that a double holds exactly.
    const std::vector<std::pair<int, int>> sizes = {{16, 16}, {20, 22}, {25, 26}, {12, 30}, {23, 23}};
    for (const auto& [m, n] : sizes) {
        const std::string label = std::to_string(m) + "," + std::to_string(n);
        const auto full = tabtest::Build(m, n, nullptr);
        CXBoundedTailProb p(m, n, nullptr, 0, nullptr);
        const std::vector<long long> t = Ladder(*full, p.MinStatistic(), p.MaxStatistic());
        // Guards against an empty comparison: more than 30 thresholds means that at least 11 of
        // the 25 rungs found a value.
        ASSERT_GT(t.size(), 30u) << label;
        std::vector<U128> got(t.size());
        p.ExactCounts(t.data(), static_cast<int>(t.size()), got.data());
        std::vector<double> pv(t.size());
        p.PValues(t.data(), static_cast<int>(t.size()), pv.data());
        for (std::size_t k = 0; k < t.size(); ++k) {
            // Called with an integer the full tabulation gives a count, not a p-value, so it is
            // compared with the exact count first and divided by Total afterwards.
            const double count = (*full)(t[k]);
            EXPECT_EQ(Str(got[k]), Str(static_cast<U128>(count))) << label << " t=" << t[k];
            EXPECT_TRUE(SameBits(pv[k], count / full->Total)) << label << " t=" << t[k];
        }
    }
}

TEST(BoundedTailProb, TiedAgainstTheFullTabulation) {
    // Totals below 2^53, where the full tabulation's counts are exact.
    const std::vector<std::tuple<int, int, int>> shapes = {{15, 18, 6}, {20, 25, 9}, {24, 25, 12}, {26, 26, 40}};
    for (const auto& [m, n, levels] : shapes) {
        // The seed comes from the sizes, 15 and 18 giving 483, so each shape has its own sample
        // and the same one on every run.
        const boundedtest::Tied s = boundedtest::Rounded(m, n, levels, static_cast<unsigned>(m * 31 + n));
        const CXTieBlocks blocks(s.X.data(), m, s.Y.data(), n);
        const std::string label =
            std::to_string(m) + "," + std::to_string(n) + " with " + std::to_string(blocks.Count) + " blocks";
        const CXCVMTailProb_Ties full(m, n, blocks.Sizes.data(), blocks.Count);
        CXBoundedTailProb p(m, n, blocks.Sizes.data(), blocks.Count, nullptr);
        const std::vector<long long> t = Ladder(full, p.MinStatistic(), p.MaxStatistic());
        // More than 10 thresholds means at least four rungs. The bar is lower than in the tie-free
        // test.
        ASSERT_GT(t.size(), 10u) << label;
        std::vector<U128> got(t.size());
        p.ExactCounts(t.data(), static_cast<int>(t.size()), got.data());
        for (std::size_t k = 0; k < t.size(); ++k) {
            // The threshold is counted again by itself, since a run for one threshold and a run
            // shared by many must not differ in what they count.
            U128 one = 0;
            p.ExactCounts(&t[k], 1, &one);
            const double count = full(t[k]);
            EXPECT_EQ(Str(got[k]), Str(static_cast<U128>(count))) << label << " t=" << t[k];
            EXPECT_EQ(Str(one), Str(static_cast<U128>(count))) << label << " t=" << t[k] << " alone";
            EXPECT_TRUE(SameBits(p(t[k]), count / full.Total)) << label << " t=" << t[k];
        }
    }
}

TEST(BoundedTailProb, OutsideTheAttainableRangeNothingIsTabulated) {
    // Slot 0 is unused and the four sizes 2, 3, 1 and 4 add up to the 10 observations of 4 and 6.
    const int blocks[] = {0, 2, 3, 1, 4};
    CXBoundedTailProb tied(4, 6, blocks, 4, nullptr);
    CXBoundedTailProb free(7, 9, nullptr, 0, nullptr);
    for (CXBoundedTailProb* p : {&tied, &free}) {
        const long long lo = p->MinStatistic(), hi = p->MaxStatistic();
        // At lo every labelling reaches the threshold, so the answer is exactly 1, and above hi
        // none does, so it is exactly 0. The maximum itself is left out, because its p-value is
        // positive and has to be counted.
        const long long at[] = {LLONG_MIN, lo - 1, lo, hi + 1, LLONG_MAX};
        const double want[] = {1.0, 1.0, 1.0, 0.0, 0.0};
        double got[5];
        p->PValues(at, 5, got);
        for (int k = 0; k < 5; ++k) EXPECT_TRUE(SameBits(got[k], want[k])) << "t=" << at[k];
        // Counts the nodes of a tabulation; zero shows that the five answers came from the two
        // bounds alone.
        EXPECT_EQ(p->NodesStored, 0);
        // Just inside the range a tabulation runs.
        EXPECT_GT((*p)(lo + 1), 0.0);
        EXPECT_GT(p->NodesStored, 0);
    }
}

TEST(BoundedTailProb, RealStatisticsRoundOntoTheLattice) {
    CXBoundedTailProb p(6, 8, nullptr, 0, nullptr);
    const auto full = tabtest::Build(6, 8, nullptr);
    // With a real argument both classes return p-values, so the two have to place each real number
    // on the same lattice value. A different choice would move the p-value by the weight of a
    // whole lattice point.
    for (double x : {0.0, 0.01, 0.05, 0.1, 0.2, 0.35, 0.5, 0.9, 1.3, 2.0}) EXPECT_TRUE(SameBits(p(x), (*full)(x))) << x;
    // NaN has no place on the lattice and has to come back as NaN instead of turning into some
    // integer threshold.
    EXPECT_TRUE(std::isnan(p(std::nan(""))));
    // A real number this large does not fit in a long long, so the answer has to be settled
    // without converting it.
    EXPECT_EQ(p(1e300), 0.0);
    EXPECT_EQ(p(-1e300), 1.0);
}

TEST(BoundedTailProb, RepeatedAndUnorderedThresholdsInOneCall) {
    // The oracle gets 11 and 13, the object below 13 and 11: the counts must not depend on which
    // sample is named first.
    const auto dist = oracle::Distribution(11, 13);
    CXBoundedTailProb p(13, 11, nullptr, 0, nullptr);
    std::mt19937 gen(7);
    std::vector<long long> values;
    for (const auto& node : dist) values.push_back(node.first);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<long long> t;
        std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
        const int count = 1 + trial % 7;
        // The offset runs through -1, 0 and 1 with k, so thresholds fall on attainable values and
        // right beside them, in random order.
        for (int k = 0; k < count; ++k) t.push_back(values[pick(gen)] + static_cast<long long>(k % 3) - 1);
        // Guarantees one repeat in each call, even when a single value was drawn. The lists hold 2
        // to 8 thresholds.
        t.push_back(t.front());
        std::vector<U128> got(t.size());
        p.ExactCounts(t.data(), static_cast<int>(t.size()), got.data());
        for (std::size_t k = 0; k < t.size(); ++k)
            EXPECT_EQ(Str(got[k]), Str(CountAtLeast(dist, t[k]))) << "t=" << t[k];
    }
}

// The counts at thresholds t, on every storage, against an independent
// distribution with a total between 2^64 and 2^128, and each p-value the
// nearest double to their ratio.
template <class Map>
void CheckWideCounts(CXBoundedTailProb& p, const Map& dist, const std::vector<long long>& t) {
    // This total does not fit in 64 bits, so the oracle's map has to hold 128-bit counts, and the
    // comparison goes through text again.
    const U128 total = CountAtLeast(dist, LLONG_MIN);
    ASSERT_EQ(Str(p.ExactTotal()), Str(total));
    for (const CXBoundedTailProb::EStorage storage : kStorages) {
        SCOPED_TRACE(StorageName(storage));
        p.Storage = storage;
        std::vector<U128> got(t.size());
        p.ExactCounts(t.data(), static_cast<int>(t.size()), got.data());
        std::vector<double> pv(t.size());
        p.PValues(t.data(), static_cast<int>(t.size()), pv.data());
        for (std::size_t j = 0; j < t.size(); ++j) {
            const U128 want = CountAtLeast(dist, t[j]);
            EXPECT_EQ(Str(got[j]), Str(want)) << "t=" << t[j];
            // Only ratios strictly between 0 and 1 go to the neighbour check. For a count of zero
            // or of the whole total, the count comparison above is the test.
            if (want != 0 && want != total) {
                EXPECT_TRUE(boundedtest::NearestDouble(want, total, pv[j])) << "t=" << t[j];
            }
        }
    }
}

// Totals between 2^64 and 2^128: exact counts against independent exact
// distributions (a dense lattice program, every split of large blocks).
TEST(BoundedTailProb, CountsBeyond64BitsAreExact) {
    {
        // The smallest equal sizes that need more than 64 bits: C(68,34) is about 2.8e19 against
        // 1.8e19 for 2^64, while C(66,33) is about 7.2e18.
        const int m = 34;
        const std::vector<U128> dense = boundedtest::EqualSizesDistribution(m);
        // The dense table is indexed by the statistic and has zeros at values that cannot occur.
        // Dropping them leaves a map whose keys are the attainable values, as in the other
        // oracles.
        std::map<long long, U128> dist;
        for (std::size_t v = 0; v < dense.size(); ++v)
            if (dense[v] != 0) dist[static_cast<long long>(v)] = dense[v];
        CXBoundedTailProb p(m, m, nullptr, 0, nullptr);
        ASSERT_EQ(p.Counts(), CXBoundedTailProb::Exact128);
        // Every 37th attainable value with its neighbours is enough here, as each threshold is
        // checked on all three storages.
        std::vector<long long> t;
        int k = 0;
        for (const auto& node : dist)
            if (k++ % 37 == 0) t.insert(t.end(), {node.first - 1, node.first, node.first + 1});
        CheckWideCounts(p, dist, t);
    }
    {
        // Six blocks of 20 make up the 120 observations. C(120,60) is about 9.7e34, well above
        // 2^64 and below 2^128, which is about 3.4e38.
        const std::vector<int> sizes = {20, 20, 20, 20, 20, 20};
        const auto dist = boundedtest::BlockSplits<U128>(60, 60, sizes);
        // The constructor reads block sizes from slot 1, so a filler goes in front of the real
        // ones.
        std::vector<int> blocks = {0};
        blocks.insert(blocks.end(), sizes.begin(), sizes.end());
        CXBoundedTailProb p(60, 60, blocks.data(), static_cast<int>(sizes.size()), nullptr);
        ASSERT_EQ(p.Counts(), CXBoundedTailProb::Exact128);
        CheckWideCounts(p, dist, Thresholds(dist));
    }
}

// Beyond 2^128 counts are doubles: p-values near the exact ones (in long
// double here) and within [0, 1].
TEST(BoundedTailProb, BeyondTheExactRangePValuesAreClose) {
    // Five blocks of 28 give 140 observations, and C(140,70) is about 9.4e40, more than 128 bits
    // can count.
    const std::vector<int> sizes = {28, 28, 28, 28, 28};
    const auto dist = boundedtest::BlockSplits<long double>(70, 70, sizes);
    std::vector<int> blocks = {0};
    blocks.insert(blocks.end(), sizes.begin(), sizes.end());
    CXBoundedTailProb p(70, 70, blocks.data(), static_cast<int>(sizes.size()), nullptr);
    // The checks below are about rounded counts; if the sizes were ever reduced so that exact
    // counts fit, this stops the test instead of letting it pass for the wrong reason.
    ASSERT_EQ(p.Counts(), CXBoundedTailProb::Rounded);
    long double total = 0;
    for (const auto& node : dist) total += node.second;
    const std::vector<long long> t = Thresholds(dist);
    std::vector<double> pv(t.size());
    p.PValues(t.data(), static_cast<int>(t.size()), pv.data());
    for (std::size_t j = 0; j < t.size(); ++j) {
        long double c = 0;
        for (auto it = dist.lower_bound(t[j]); it != dist.end(); ++it) c += it->second;
        const double want = static_cast<double>(c / total);
        EXPECT_GE(pv[j], 0.0);
        EXPECT_LE(pv[j], 1.0);
        // The tolerance is relative, so small p-values are held to 13 digits too. Above the
        // maximum want is 0 and so is the tolerance, and the result must then be exactly 0.
        EXPECT_NEAR(pv[j], want, 1e-13 * want) << "t=" << t[j];
    }
    // There are no exact counts to hand out here, so the call must throw before it touches the
    // output, which is a null pointer.
    EXPECT_THROW(p.ExactCounts(t.data(), 1, nullptr), std::logic_error);
}

TEST(BoundedTailProb, RatioIsRoundedOnceToNearestEven) {
    std::mt19937_64 gen(11);
    // Below 2^53 a double division is the correctly rounded quotient.
    for (int k = 0; k < 20000; ++k) {
        // The shift runs from 11 to 60, so b lies between 1 and 2^53 with many different lengths.
        // Taking a modulo b + 1 allows both 0 and b, the two ends of the range.
        const std::uint64_t b = 1 + (gen() >> (11 + k % 50));
        const std::uint64_t a = gen() % (b + 1);
        EXPECT_TRUE(SameBits(CXBoundedTailProb::Ratio(a, b), static_cast<double>(a) / static_cast<double>(b)))
            << a << "/" << b;
    }
    // An integer: the compiler's conversion rounds to nearest even.
    for (int k = 0; k < 20000; ++k) {
        // Shifts of 0 to 119 leave between 128 and 9 significant bits, so both numbers that fit in
        // a double and numbers that must be rounded occur.
        const U128 a = ((static_cast<U128>(gen()) << 64) | gen()) >> (k % 120);
        if (a == 0) continue;
        EXPECT_TRUE(SameBits(CXBoundedTailProb::Ratio(a, 1), static_cast<double>(a))) << Str(a);
    }
    // Large quotients checked by exact distances to both neighbours.
    for (int k = 0; k < 20000; ++k) {
        // The two shifts have different periods, so the lengths of a and b vary independently. The
        // steps below force 1 <= a < b, which keeps the quotient strictly between 0 and 1.
        U128 b = ((static_cast<U128>(gen()) << 64) | gen()) >> (k % 70);
        U128 a = ((static_cast<U128>(gen()) << 64) | gen()) >> (k % 90);
        if (b < 2) b = 2;
        a %= b;
        if (a == 0) a = 1;
        EXPECT_TRUE(boundedtest::NearestDouble(a, b, CXBoundedTailProb::Ratio(a, b))) << Str(a) << "/" << Str(b);
    }
    // Exact halves: to the even mantissa, and away from it once anything
    // lies beyond the half.
    const U128 one = 1;
    struct Case {
        U128 a, b;
        double want;
    };
    // Doubles from 0.5 to 1 are 2^-53 apart. The first ratio is 0.5 + 2^-54, a tie that goes to
    // the even 0.5; one more in the numerator tips it up to 0.5 + 2^-53. The third, 0.5 + 3 *
    // 2^-54, ties between an odd and an even neighbour and goes up to 0.5 + 2^-52. The last three
    // lie so close to a power of two that they round to it.
    const Case halves[] = {
        {(one << 126) + (one << 73), one << 127, 0.5},
        {(one << 126) + (one << 73) + 1, one << 127, 0.5 + 0x1p-53},
        {(one << 126) + 3 * (one << 73), one << 127, 0.5 + 0x1p-52},
        {(one << 54) + 2, one << 55, 0.5},
        {(one << 54) + 6, one << 55, 0.5 + 0x1p-52},
        {(one << 127) - 1, one << 127, 1.0},
        {1, (one << 127) + 1, 0x1p-127},
        {1, ~static_cast<U128>(0), 0x1p-128},
    };
    for (const Case& c : halves) {
        EXPECT_TRUE(SameBits(CXBoundedTailProb::Ratio(c.a, c.b), c.want)) << Str(c.a) << "/" << Str(c.b);
        // Holds the table to the same exact distance test as the random cases, so a slip in a
        // hand-written value is not blamed on Ratio.
        EXPECT_TRUE(boundedtest::NearestDouble(c.a, c.b, c.want)) << "the expectation itself";
    }
    EXPECT_EQ(CXBoundedTailProb::Ratio(0, 5), 0.0);
    // The largest value the type can hold, over itself: any step that shifts or adds without room
    // to spare would overflow here.
    EXPECT_EQ(CXBoundedTailProb::Ratio(~static_cast<U128>(0), ~static_cast<U128>(0)), 1.0);
}


TEST(BoundedTailProb, BudgetsAndThePlannedBytes) {
    const boundedtest::Tied s = boundedtest::Rounded(20, 24, 10, 5);
    const CXTieBlocks blocks(s.X.data(), 20, s.Y.data(), 24);
    struct Shape {
        const int* Blocks;
        int Count;
        int M, N;
    };
    // The tie-free shape passes a null pointer and a count of 0; the tied one has the same 44
    // observations split 20 and 24.
    const Shape shapes[] = {{nullptr, 0, 21, 23}, {blocks.Sizes.data(), blocks.Count, 20, 24}};
    for (const Shape& sh : shapes) {
        // The bounds alone under a budget of one byte.
        {
            CXTabulationMonitor tiny(1);
            EXPECT_THROW(CXBoundedTailProb(sh.M, sh.N, sh.Blocks, sh.Count, &tiny), CXBudgetExceeded);
            // The constructor threw, so no destructor of the object runs. Whatever it had charged
            // to the monitor must already have been given back.
            EXPECT_EQ(tiny.LiveBytes, 0);
        }
        for (const CXBoundedTailProb::EStorage storage : kStorages) {
            SCOPED_TRACE(StorageName(storage));
            CXTabulationMonitor probe;
            CXBoundedTailProb p(sh.M, sh.N, sh.Blocks, sh.Count, &probe);
            p.Storage = storage;
            // What the object holds between calls. Everything a tabulation takes comes on top of
            // it and has to be returned.
            const long long bounds = probe.LiveBytes;
            const long long lo = p.MinStatistic(), hi = p.MaxStatistic();
            for (int k = 1; k < 8; ++k) {
                // Steps of a fortieth of the range: for a range of 400 the thresholds are lo + 10
                // up to lo + 70.
                const long long t = lo + (hi - lo) * k / 40;
                const long long planned = p.PlannedBytes(t, t);
                // The peak only grows, so it is set back to the present level before each
                // threshold. Otherwise a later check would measure an earlier, larger run.
                probe.PeakBytes = probe.LiveBytes;
                U128 count = 0;
                p.ExactCounts(&t, 1, &count);
                EXPECT_EQ(probe.LiveBytes, bounds) << "t=" << t;
                EXPECT_LE(probe.PeakBytes - bounds, planned) << "t=" << t;
                // Exactly the plan suffices; far less stops before anything is
                // left behind.
                {
                    // A limit of 0 means no limit: the constructor goes through here, though one
                    // byte was too little above. The real limit is set afterwards, once the bytes
                    // of the bounds are known.
                    CXTabulationMonitor just(0);
                    CXBoundedTailProb q(sh.M, sh.N, sh.Blocks, sh.Count, &just);
                    q.Storage = storage;
                    just.MaxBytes = just.LiveBytes + planned;
                    U128 again = 0;
                    q.ExactCounts(&t, 1, &again);
                    EXPECT_EQ(Str(again), Str(count));
                    // Half of the measured peak, not of the plan: the plan is an upper bound, and
                    // half of a generous one might still be enough.
                    just.MaxBytes = just.LiveBytes + (probe.PeakBytes - bounds) / 2;
                    EXPECT_THROW(q.ExactCounts(&t, 1, &again), CXBudgetExceeded);
                    // Compared with the bytes the other object held, which works because both were
                    // built from the same shape.
                    EXPECT_EQ(just.LiveBytes, bounds);
                }
            }
            // No tabulation runs above the maximum, or at or below the minimum, so there is
            // nothing to plan for at either end.
            EXPECT_EQ(p.PlannedBytes(hi + 1, hi + 5), 0);
            EXPECT_EQ(p.PlannedBytes(LLONG_MIN, lo), 0);
        }
    }
}

TEST(BoundedTailProb, CancellationStopsAndReleasesEverything) {
    boundedtest::CXCancelAt before(0);
    // The flag is already up when the object is built. Construction must still succeed; only the
    // tabulation is expected to stop.
    before.Flag = 1;
    CXBoundedTailProb p(18, 20, nullptr, 0, &before);
    const long long held = before.LiveBytes;
    const long long t = (p.MinStatistic() + p.MaxStatistic()) / 8;
    // Written out with try and catch, as EXPECT_THROW would check the type but not let the test
    // read the reason.
    try {
        p(t);
        ADD_FAILURE() << "no stop";
    } catch (const CXTabulationStopped& e) {
        EXPECT_EQ(e.Reason, CXTabulationStopped::Cancelled);
    }
    // By now the stack has been unwound, and only the bytes held since construction may still be
    // charged.
    EXPECT_EQ(before.LiveBytes, held);
    // Set from the progress report of row 9: the tabulation stops at its next
    // look at the flag, before the end.
    boundedtest::CXCancelAt mid(9);
    CXBoundedTailProb q(18, 20, nullptr, 0, &mid);
    const long long qHeld = mid.LiveBytes;
    EXPECT_THROW(q(t), CXTabulationStopped);
    EXPECT_EQ(mid.LiveBytes, qHeld);
    // A value outside the range needs no tabulation, so nothing stops it.
    EXPECT_EQ(q(q.MaxStatistic() + 1), 0.0);
}

// Records the progress reports of a tabulation.
class CXRows : public CXTabulationMonitor {
public:
    // Pairs of the row reached and the total announced with it, in the order of the reports.
    std::vector<std::pair<int, int>> Seen;
    void Progress(int done, int total) override { Seen.emplace_back(done, total); }
};

TEST(BoundedTailProb, ProgressCountsRowsUpToTheTotal) {
    const int blocks[] = {0, 3, 1, 4, 2, 2, 1, 5, 2};  // 20 observations
    struct Shape {
        const int* B;
        int Count;
    };
    for (const Shape& sh : {Shape{nullptr, 0}, Shape{blocks, 8}}) {
        CXRows rows;
        CXBoundedTailProb p(9, 11, sh.B, sh.Count, &rows);
        // Without ties one half runs, to the middle diagonal (an even total).
        const int total = sh.Count == 0 ? 10 : sh.Count;
        p((p.MinStatistic() + p.MaxStatistic()) / 6);
        ASSERT_FALSE(rows.Seen.empty());
        for (std::size_t k = 0; k < rows.Seen.size(); ++k) {
            EXPECT_EQ(rows.Seen[k].second, total);
            EXPECT_GE(rows.Seen[k].first, 1);
            EXPECT_LE(rows.Seen[k].first, total);
            if (k > 0) {
                // Strictly greater, so no row is reported twice, but gaps are allowed: a run may
                // report less often than once per row.
                EXPECT_GT(rows.Seen[k].first, rows.Seen[k - 1].first) << "rows go forward";
            }
        }
        EXPECT_EQ(rows.Seen.back().first, total) << "the last report is the end";
    }
}

TEST(BoundedTailProb, BadInputIsRefused) {
    const int blocks[] = {0, 2, 3};
    EXPECT_THROW(CXBoundedTailProb(0, 3, nullptr, 0, nullptr), std::invalid_argument);
    EXPECT_THROW(CXBoundedTailProb(2, 4, blocks, 2, nullptr), std::invalid_argument);  // adds up to 5, not 6
    // The sizes do add up to 5, so it is the empty block in the middle that must be refused, not
    // the sum.
    const int empty[] = {0, 2, 0, 3};
    EXPECT_THROW(CXBoundedTailProb(2, 3, empty, 3, nullptr), std::invalid_argument);
    // Five observations cannot fill seven blocks, and the array ends after slot 2. The count has
    // to be rejected before the sizes are read.
    EXPECT_THROW(CXBoundedTailProb(2, 3, blocks, 7, nullptr), std::invalid_argument);
    EXPECT_THROW(CXBoundedTailProb(2, 3, blocks, -1, nullptr), std::invalid_argument);
    // The sizes are valid as such but too large for the arithmetic, so the exception is of another
    // type than for malformed input.
    EXPECT_THROW(CXBoundedTailProb(3000000, 3000001, nullptr, 0, nullptr), std::overflow_error);
}

}  // namespace
