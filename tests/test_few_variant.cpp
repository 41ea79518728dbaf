// The enumeration for a smaller sample of at most 3 values: counts against the
// lattice oracle and, bit for bit, against the tabulating variants; against a
// direct count over every path for sizes the oracle cannot reach; the choice
// of sizes it serves; and its monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "LatticeOracle.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXCVMTailProb_EQ.h"
#include "tailprob/CXCVMTailProb_Few.h"
#include "tailprob/CXCVMTailProb_NE1.h"
#include "tailprob/CXCVMTailProb_NE2.h"
#include "tailprob/CXCriticalValue.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXTabulationStopped.h"

namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::unique_ptr<CXCVMTailProb> Tabulating(int m, int n) {
    if (m == n) return std::make_unique<CXCVMTailProb_EQ>(m);
    if (((m + n) & 1) != 0) return std::make_unique<CXCVMTailProb_NE2>(m, n);
    return std::make_unique<CXCVMTailProb_NE1>(m, n);
}

// Integer thresholds around every attainable value and far outside them.
std::vector<long long> Thresholds(const std::vector<long long>& attainable) {
    std::vector<long long> t = {LLONG_MIN, LLONG_MIN + 1, -1000000007LL, -1, 0, 1, LLONG_MAX - 1, LLONG_MAX};
    for (long long v : attainable) {
        t.push_back(v - 1);
        t.push_back(v);
        t.push_back(v + 1);
    }
    t.push_back(attainable.back() + 1000);
    t.push_back(attainable.back() * 4 + 7);
    return t;
}

// Real values at and between attainable values, and the special ones.
std::vector<double> RealValues(const CXCVM& scale, const std::vector<long long>& attainable) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> x = {std::nan(""), inf, -inf, 0.0, -0.0, -1.0, 1e300, -1e300, 2.0, 1e-300};
    for (long long v : attainable) {
        const double d = scale.ToDouble(v);
        x.push_back(d);
        x.push_back(std::nextafter(d, inf));
        x.push_back(std::nextafter(d, -inf));
        x.push_back(scale.ToDouble(v) + 0.5 * scale.Unit);
    }
    return x;
}

std::vector<double> Levels(const CXCVMTailProb& p, const std::vector<long long>& attainable) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> a = {std::nan(""), -inf, -0.5, -0.0, 0.0, 1e-300, 0.001, 0.01, 0.05, 0.1, 0.5, 1.0, 2.0, inf};
    for (long long v : attainable) {
        const double prob = p(v) / p.Total;
        a.push_back(prob);
        a.push_back(std::nextafter(prob, inf));
        a.push_back(std::nextafter(prob, -inf));
    }
    return a;
}

// Every result of `few` for the thresholds, real values and levels above is
// the same double as that of `ref`.
void ExpectSameAnswers(const CXCVMTailProb& few, const CXCVMTailProb& ref, const std::vector<long long>& attainable) {
    ASSERT_EQ(few.SizeM, ref.SizeM);
    ASSERT_EQ(few.SizeN, ref.SizeN);
    EXPECT_TRUE(SameBits(few.Total, ref.Total));
    for (long long t : Thresholds(attainable)) EXPECT_TRUE(SameBits(few(t), ref(t))) << "threshold " << t;
    for (double x : RealValues(ref, attainable)) EXPECT_TRUE(SameBits(few(x), ref(x))) << "value " << x;
    const CXCriticalValue crit;
    for (double a : Levels(ref, attainable)) EXPECT_TRUE(SameBits(crit(few, a), crit(ref, a))) << "level " << a;
}

std::vector<long long> Keys(const std::map<long long, std::uint64_t>& dist) {
    std::vector<long long> keys;
    for (const auto& entry : dist) keys.push_back(entry.first);
    return keys;
}

TEST(FewVariant, EverySmallSizeAgainstTheOracleAndTheTabulation) {
    for (int m = 1; m <= 3; ++m) {
        for (int n = 1; n <= 16; ++n) {
            SCOPED_TRACE(testing::Message() << "sizes " << m << ", " << n);
            const auto dist = oracle::Distribution(m, n);
            const std::vector<long long> attainable = Keys(dist);
            const CXCVMTailProb_Few few(m, n);
            const CXCVMTailProb_Few swapped(n, m);
            EXPECT_EQ(swapped.SizeM, std::min(m, n));
            EXPECT_EQ(few.MinStatistic, attainable.front());
            EXPECT_EQ(few.MaxStatistic, attainable.back());
            for (long long t : Thresholds(attainable)) {
                const double expected = static_cast<double>(oracle::CountAtLeast(dist, t));
                EXPECT_EQ(few(t), expected) << "threshold " << t;
                EXPECT_EQ(swapped(t), expected) << "threshold " << t;
            }
            const auto ref = Tabulating(m, n);
            ExpectSameAnswers(few, *ref, attainable);
        }
    }
}

// The attainable values of a tabulating variant, read from its functions: every
// sum of a pair of nodes of every term, so independent of the enumeration.
std::vector<long long> AttainableOf(const CXCVMTailProb& p) {
    std::vector<long long> values;
    for (const CXTailTable::CXTerm& term : p.SplitTerms()) {
        const CXFreqFunct& f = p.FreqFuncts[term.First];
        const CXFreqFunct& g = p.FreqFuncts[term.Second];
        for (int i = 1; i <= f.Count; ++i)
            for (int j = 1; j <= g.Count; ++j) values.push_back(f[i].Value + g[j].Value - term.Offset);
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

TEST(FewVariant, RandomLargerSizesBitForBitAsTheTabulation) {
    std::mt19937 rng(14);
    const struct { int M, Lo, Hi; } ranges[] = {{1, 17, 3000}, {2, 17, 400}, {3, 17, 90}};
    for (const auto& r : ranges) {
        for (int round = 0; round < 3; ++round) {
            const int n = std::uniform_int_distribution<int>(r.Lo, r.Hi)(rng);
            SCOPED_TRACE(testing::Message() << "sizes " << r.M << ", " << n);
            const auto ref = Tabulating(n, r.M);
            std::vector<long long> attainable = AttainableOf(*ref);
            // A sample of the attainable values keeps the run short; the two
            // ends always.
            std::vector<long long> sample = {attainable.front(), attainable.back()};
            std::uniform_int_distribution<std::size_t> pick(0, attainable.size() - 1);
            for (int k = 0; k < 60; ++k) sample.push_back(attainable[pick(rng)]);
            std::sort(sample.begin(), sample.end());
            const CXCVMTailProb_Few few(r.M, n);
            EXPECT_EQ(few.MinStatistic, attainable.front());
            EXPECT_EQ(few.MaxStatistic, attainable.back());
            ExpectSameAnswers(few, *ref, sample);
        }
    }
}

// Every path of sizes (m, n), m <= 3, one by one: the statistic as the sum of
// the squared running values along the rows of the path, from prefix sums of
// each row. Returns the number of paths at or above each threshold (sorted).
std::vector<std::uint64_t> DirectCounts(int m, int n, const std::vector<long long>& thresholds, long long& lowest,
                                        long long& highest) {
    const long long l = std::lcm<long long>(m, n), a = l / m, b = l / n;
    // row[i][q + 1] = sum over j = 0..q of (i a - j b)^2; row[i][0] = 0.
    std::vector<std::vector<long long>> row(m + 1, std::vector<long long>(n + 2, 0));
    for (int i = 0; i <= m; ++i)
        for (int j = 0; j <= n; ++j) {
            const long long r = i * a - j * b;
            row[i][j + 1] = row[i][j] + r * r;
        }
    std::vector<std::uint64_t> at(thresholds.size() + 1, 0);
    lowest = LLONG_MAX;
    highest = LLONG_MIN;
    // Positions j[1] <= ... <= j[m]: the first-sample step k leaves row k - 1
    // at column j[k]; row i runs over columns j[i]..j[i + 1].
    int j[5] = {0, 0, 0, 0, 0};
    auto visit = [&] {
        j[0] = 0;
        j[m + 1] = n;
        long long u = 0;
        for (int i = 0; i <= m; ++i) u += row[i][j[i + 1] + 1] - row[i][j[i]];
        lowest = std::min(lowest, u);
        highest = std::max(highest, u);
        // Number of thresholds at or below u.
        ++at[std::upper_bound(thresholds.begin(), thresholds.end(), u) - thresholds.begin()];
    };
    for (j[1] = 0; j[1] <= n; ++j[1]) {
        if (m == 1) {
            visit();
            continue;
        }
        for (j[2] = j[1]; j[2] <= n; ++j[2]) {
            if (m == 2) {
                visit();
                continue;
            }
            for (j[3] = j[2]; j[3] <= n; ++j[3]) visit();
        }
    }
    // A path with k thresholds at or below its statistic reaches thresholds
    // 1..k: the count of threshold i is the number of paths with k >= i.
    std::vector<std::uint64_t> counts(thresholds.size(), 0);
    std::uint64_t running = 0;
    for (std::size_t k = thresholds.size(); k >= 1; --k) {
        running += at[k];
        counts[k - 1] = running;
    }
    return counts;
}

TEST(FewVariant, DirectCountBeyondTheOracle) {
    const struct { int M, N; } sizes[] = {{1, 2097151}, {1, 100003}, {2, 4000}, {2, 3001}, {3, 420}, {3, 301}};
    std::mt19937_64 rng(2026);
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << "sizes " << s.M << ", " << s.N);
        const CXCVMTailProb_Few few(s.N, s.M);
        // Thresholds spread over the range, and the two ends with their
        // neighbours, which the direct count finds on its own.
        long long lowest = 0, highest = 0;
        std::vector<long long> thresholds;
        std::uniform_int_distribution<long long> spread(few.MinStatistic - 5, few.MaxStatistic + 5);
        for (int k = 0; k < 40; ++k) thresholds.push_back(spread(rng));
        for (long long e : {few.MinStatistic, few.MaxStatistic})
            for (long long d : {-1LL, 0LL, 1LL}) thresholds.push_back(e + d);
        std::sort(thresholds.begin(), thresholds.end());
        const std::vector<std::uint64_t> counts = DirectCounts(s.M, s.N, thresholds, lowest, highest);
        EXPECT_EQ(few.MinStatistic, lowest);
        EXPECT_EQ(few.MaxStatistic, highest);
        for (std::size_t k = 0; k < thresholds.size(); ++k)
            EXPECT_EQ(few(thresholds[k]), static_cast<double>(counts[k])) << "threshold " << thresholds[k];
    }
}

TEST(FewVariant, ChosenSizes) {
    // C(n + 3, 3) < 2^53 exactly up to some n, found here by exact products.
    auto paths3 = [](long long n) { return static_cast<unsigned __int128>(n + 1) * (n + 2) * (n + 3) / 6; };
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 53;
    long long last = 1;
    while (paths3(last + 1) < limit) ++last;
    EXPECT_TRUE(CXCVMTailProb_Few::Suits(3, static_cast<int>(last)));
    EXPECT_TRUE(CXCVMTailProb_Few::Suits(static_cast<int>(last), 3));
    EXPECT_FALSE(CXCVMTailProb_Few::Suits(3, static_cast<int>(last + 1)));
    const struct {
        int M, N;
        bool Suits;
    } cases[] = {{1, 1, true},  {1, 2097151, true}, {2, 1321121, true}, {3, 2000, true},
                 {4, 4, false}, {4, 1000, false},   {1000, 4, false},   {2, 3, true}};
    for (const auto& c : cases) EXPECT_EQ(CXCVMTailProb_Few::Suits(c.M, c.N), c.Suits) << c.M << ", " << c.N;
    EXPECT_THROW(CXCVMTailProb_Few(4, 9), std::invalid_argument);
}

TEST(FewVariant, Monitor) {
    // The position tables are reserved before they are allocated.
    const int m = 3, n = 1000;
    const long long reserved = static_cast<long long>(m) * (n + 1) * 8;
    EXPECT_EQ(CXCVMTailProb_Few::TableBytes(m, n), reserved);
    {
        CXTabulationMonitor roomy(reserved);
        const CXCVMTailProb_Few few(m, n, &roomy);
        EXPECT_EQ(roomy.LiveBytes, reserved);
        EXPECT_EQ(roomy.PeakBytes, reserved);
    }
    {
        CXTabulationMonitor tight(reserved - 1);
        EXPECT_THROW(CXCVMTailProb_Few(m, n, &tight), CXBudgetExceeded);
    }
    // Progress is reported; a cancellation is seen by a count.
    struct Log : CXTabulationMonitor {
        int Calls = 0;
        void Progress(int done, int total) override {
            ++Calls;
            EXPECT_EQ(done, total);
        }
    } log;
    int cancel = 0;
    log.CancelFlag = &cancel;
    const CXCVMTailProb_Few few(m, n, &log);
    EXPECT_EQ(log.Calls, 1);
    const CXCVMTailProb_Few plain(m, n);
    const long long middle = few.MinStatistic + (few.MaxStatistic - few.MinStatistic) / 3;
    EXPECT_EQ(few(middle), plain(middle));
    cancel = 1;
    EXPECT_THROW(few(middle), CXTabulationStopped);
    // The ends need no count and so no poll.
    EXPECT_EQ(few(few.MinStatistic), few.Total);
    EXPECT_EQ(few(few.MaxStatistic + 1), 0.0);
}

// A long count of three positions is shared by the monitor's threads: the
// same counts on 1, 3 and 8 threads, and those of the tabulating variant of
// the same sizes (an independent algorithm; exact, the total below 2^53), at
// thresholds across the range; from another thread than the builder's, the
// count runs there alone and is the same.
TEST(FewVariant, SharedCountsAreTheTabulationsCounts) {
    const int m = 3, n = 6001;  // about 1.8e7 position pairs: a shared count
    ASSERT_TRUE(CXCVMTailProb_Few::Suits(m, n));
    const CXCVMTailProb_NE1 table(m, n);
    std::vector<std::unique_ptr<CXTabulationMonitor>> monitors;
    std::vector<std::unique_ptr<CXCVMTailProb_Few>> few;
    for (const int threads : {1, 3, 8}) {
        monitors.emplace_back(new CXTabulationMonitor());
        monitors.back()->Threads = threads;
        few.emplace_back(new CXCVMTailProb_Few(m, n, monitors.back().get()));
    }
    const long long lo = few[0]->MinStatistic, hi = few[0]->MaxStatistic;
    for (int k = 0; k <= 4; ++k) {
        const long long t = lo + static_cast<long long>(static_cast<double>(hi - lo) * (0.02 + 0.2 * k));
        SCOPED_TRACE(testing::Message() << "threshold " << t);
        const double expected = table(t);
        for (const auto& f : few) EXPECT_EQ((*f)(t), expected);
        double elsewhere = -1;
        std::thread other([&] { elsewhere = (*few.back())(t); });
        other.join();
        EXPECT_EQ(elsewhere, expected);
    }
}

}  // namespace
