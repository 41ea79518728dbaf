// The one-statistic path beyond 2^128 paths: p-values at thresholds near
// 0.05 and 1e-4 within 2 units in the last place of the exact ratio, against
// counts modulo several primes joined into big integers (every split of the
// blocks beyond the double range; a walk from both ends that holds or drops
// the partial sums decided against one threshold below it). The compensated
// counts themselves against exact 128-bit integers, and the choice between
// them and doubles by the budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "CappedCounts.h"
#include "MeetCounts.h"
#include "ModularCounts.h"
#include "quorvane.h"
#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXCompensatedCount.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

// The largest integer threshold whose p-value is at least `target`, by
// bisection over the attainable range.
long long ThresholdNear(CXBoundedTailProb& p, double target) {
    long long lo = p.MinStatistic(), hi = p.MaxStatistic() + 1;  // p(lo) = 1 >= target > p(hi) = 0
    while (hi - lo > 1) {
        const long long mid = lo + (hi - lo) / 2;
        (p(mid) >= target ? lo : hi) = mid;
    }
    return lo;
}

struct Case {
    int M, N;
    std::vector<int> Blocks;  // ascending by value
};

TEST(BoundedWide, BeyondTheDoubleRangeWithinTwoUlpsOfTheExactRatio) {
    const Case cases[] = {
        {515, 515, {150, 250, 260, 220, 150}},  // five levels, just past the double range
        {480, 620, {300, 180, 240, 200, 180}},
        {1000, 1000, {600, 800, 600}},
        {2000, 2000, {1200, 1600, 1200}},
    };
    for (const Case& c : cases) {
        const std::string label =
            std::to_string(c.M) + "," + std::to_string(c.N) + " in " + std::to_string(c.Blocks.size()) + " blocks";
        std::vector<int> blocks = {0};
        blocks.insert(blocks.end(), c.Blocks.begin(), c.Blocks.end());
        CXBoundedTailProb p(c.M, c.N, blocks.data(), static_cast<int>(c.Blocks.size()), nullptr);
        ASSERT_EQ(p.Counts(), CXBoundedTailProb::Extended) << label;
        std::vector<long long> t = {LLONG_MIN};
        for (double target : {0.05, 1e-4}) t.push_back(ThresholdNear(p, target));
        std::vector<double> pv(t.size());
        p.PValues(t.data(), static_cast<int>(t.size()), pv.data());
        // Enough primes for the total: each below 2^62 and above 2^61.
        const double bits = static_cast<double>(std::log2(p.TotalExtended()));
        const std::vector<modcount::U64> primes = modcount::Primes(static_cast<int>(bits / 61.0) + 2);
        const modcount::CXSplitCounter counter(c.M, c.N, c.Blocks, primes);
        const std::vector<std::vector<modcount::U64>> residues = counter.Counts(t);
        const modcount::BigInt total = modcount::Join(residues[0], primes);
        EXPECT_NEAR(total.Bits(), bits, 1.0) << label;
        EXPECT_EQ(pv[0], 1.0) << label;
        for (std::size_t j = 1; j < t.size(); ++j) {
            const modcount::BigInt count = modcount::Join(residues[j], primes);
            EXPECT_TRUE(modcount::WithinUlps(count, total, pv[j], 2)) << label << " t=" << t[j] << " p=" << pv[j];
            // One threshold alone gives the same.
            EXPECT_EQ(p(t[j]), pv[j]) << label << " t=" << t[j];
        }
    }
}

// Sizes, and blocks 1-based with slot 0 unused (empty: tie-free).
struct Sized {
    std::string Label;
    int M, N;
    std::vector<int> Blocks;
};

// Blocks of `levels` sizes as even as they come, 1-based.
std::vector<int> EvenBlocks(int total, int levels) {
    std::vector<int> b = {0};
    for (int k = 0; k < levels; ++k) b.push_back(total / levels + (k < total % levels ? 1 : 0));
    return b;
}

TEST(BoundedWide, BeyondTwoTo128WithinTwoUlpsOfTheExactRatio) {
    const Sized cases[] = {
        {"tie-free 40,200", 40, 200, {}},
        {"tied 100,110, 12 levels", 100, 110, EvenBlocks(210, 12)},
        {"tied 150,150, 8 levels", 150, 150, EvenBlocks(300, 8)},
    };
    for (const Sized& c : cases) {
        const bool tied = !c.Blocks.empty();
        const int blockCount = tied ? static_cast<int>(c.Blocks.size()) - 1 : 0;
        CXBoundedTailProb p(c.M, c.N, tied ? c.Blocks.data() : nullptr, blockCount, nullptr);
        ASSERT_EQ(p.Counts(), CXBoundedTailProb::Rounded) << c.Label;
        std::vector<int> blocks(c.Blocks.begin() + (tied ? 1 : 0), c.Blocks.end());
        if (!tied) blocks.assign(static_cast<std::size_t>(c.M + c.N), 1);
        const std::vector<modcount::U64> primes = modcount::Primes(static_cast<int>(std::log2(p.Total()) / 61.0) + 2);
        const modcount::CXCappedCounter counter(c.M, c.N, blocks, primes);
        const modcount::BigInt total = modcount::Join(counter.Total(), primes);
        for (double target : {0.05, 1e-4}) {
            p.Rounding = CXBoundedTailProb::PlainDoubles;  // near enough to find a threshold
            const long long t = ThresholdNear(p, target);
            p.Rounding = CXBoundedTailProb::AnyRounding;
            const double pv = p(t);
            EXPECT_TRUE(p.CompensatedUsed) << c.Label;
            const modcount::BigInt count = modcount::Join(counter.Count(t), primes);
            EXPECT_TRUE(modcount::WithinUlps(count, total, pv, 2)) << c.Label << " t=" << t << " p=" << pv;
        }
    }
}

// Pascal's triangle up to row 127 in compensated counts against the exact
// binomials: each within (row + 8) 2^-76 of the exact one, relative; and the
// dense windows' sums of weighted runs (whose lengths leave a rest after
// groups of sixteen) by their kernels against each other and against the
// exact sums.
TEST(BoundedWide, CompensatedCountsStayWithinTheirBound) {
    using Count = CXCompensatedCount;
    using U128 = unsigned __int128;
    auto within = [](const Count& c, U128 exact, int depth) {
        const Count::CXPair v = c.Unpacked();
        // v.Hi is an integer (a double of at least 1): the exact rest beside it.
        const long double hi = static_cast<long double>(v.Hi);
        const U128 h = static_cast<U128>(hi);
        const long double rest =
            exact >= h ? static_cast<long double>(exact - h) : -static_cast<long double>(h - exact);
        return std::fabs(rest - static_cast<long double>(v.Lo)) <=
               std::ldexp(static_cast<long double>(depth + 8), -76) * static_cast<long double>(exact);
    };
    std::vector<Count> row(128, Count(0));
    std::vector<U128> exact(128, 0);
    row[0] = Count(1);
    exact[0] = 1;
    for (int r = 1; r < 128; ++r) {
        for (int c = r; c >= 1; --c) {
            row[static_cast<std::size_t>(c)] += row[static_cast<std::size_t>(c - 1)];
            exact[static_cast<std::size_t>(c)] += exact[static_cast<std::size_t>(c - 1)];
        }
        for (int c = 0; c <= r; ++c)
            ASSERT_TRUE(within(row[static_cast<std::size_t>(c)], exact[static_cast<std::size_t>(c)], r))
                << "C(" << r << ", " << c << ")";
    }
    // The dense windows' sums: runs of row 127's binomials, weighted, added
    // into slots at offsets, some partly outside the slots, unpacked
    // (AddRun, PackRun) and in registers by sixteen slots (SumRuns, its
    // parts of groups read by masks; its output at every alignment, stored
    // past the cache or not): both the same bits, each sum within its bound
    // of the exact one. Row 127: C(127, b) below 2^121 for b below 45, so
    // that weighted sums of a few stay below 2^128.
    struct Part {
        long long At, Size;
        int Weight;
    };
    struct Sums {
        long long Slots;
        std::vector<Part> Parts;
    };
    const Sums table[] = {
        {0, {{0, 0, 1}}},
        {5, {{0, 5, 1}, {0, 5, 1}}},
        {16, {{0, 16, 1}, {1, 15, 1}}},
        {47, {{0, 47, 1}, {3, 40, 126}, {20, 5, 1}}},
        {100, {{0, 100, 1}, {7, 93, 1}, {-2, 50, 126}, {60, 40, 35}}},
        {257, {{0, 257, 126}, {1, 256, 1}, {15, 17, 1}, {31, 2, 126}, {240, 17, 1}}},
    };
    std::mt19937_64 rng(7);
    for (const Sums& c : table) {
        const long long n = c.Slots;
        std::vector<std::vector<Count>> in(c.Parts.size());
        std::vector<U128> want(static_cast<std::size_t>(n), 0);
        std::vector<Count::CXTermRun> runs;
        for (std::size_t r = 0; r < c.Parts.size(); ++r) {
            // Slots outside 0..n - 1 are left out of the run.
            const Part& part = c.Parts[r];
            const long long first = std::max(0LL, part.At), end = std::min(n, part.At + part.Size);
            for (long long x = first; x < end; ++x) {
                const std::size_t b = static_cast<std::size_t>(rng() % (part.Weight == 1 ? 128 : 45));
                in[r].push_back(row[b]);
                want[static_cast<std::size_t>(x)] += exact[b] * static_cast<U128>(part.Weight);
            }
            runs.push_back({first, in[r].data(), static_cast<long long>(in[r].size()), Count(part.Weight)});
        }
        std::vector<double> hi(static_cast<std::size_t>(n) + 1), lo(static_cast<std::size_t>(n) + 1);
        const Count::CXUnpackedRun sums{hi.data(), lo.data()};
        Count::ZeroRun(sums, 0, n);
        for (const Count::CXTermRun& run : runs) Count::AddRun(sums, run.At, 1, run.In, run.N, run.W);
        std::vector<Count> unpacked(static_cast<std::size_t>(n) + 1);
        Count::PackRun(unpacked.data(), sums, n, false);
        // Strided: every second slot of twice as many.
        std::vector<double> hi2(2 * static_cast<std::size_t>(n) + 1), lo2(2 * static_cast<std::size_t>(n) + 1);
        const Count::CXUnpackedRun strided{hi2.data(), lo2.data()};
        Count::ZeroRun(strided, 0, 2 * n);
        for (const Count::CXTermRun& run : runs) Count::AddRun(strided, 2 * run.At, 2, run.In, run.N, run.W);
        for (long long x = 0; x < n; ++x) {
            const std::size_t i = static_cast<std::size_t>(x);
            EXPECT_TRUE(within(unpacked[i], want[i], 130)) << "n=" << n << " x=" << x;
            // One at a time (stride 2) as by sixteen (stride 1).
            EXPECT_EQ(hi2[2 * i], hi[i]) << "strided n=" << n << " x=" << x;
            EXPECT_EQ(lo2[2 * i], lo[i]) << "strided n=" << n << " x=" << x;
            EXPECT_EQ(hi2[2 * i + 1], 0.0) << "strided n=" << n << " x=" << x;
        }
        for (bool stream : {false, true})
            for (int shift = 0; shift < 16; shift += stream ? 1 : 5) {
                std::vector<Count> out(static_cast<std::size_t>(n + 16), Count(0));
                Count::SumRuns(out.data() + shift, n, runs.data(), static_cast<int>(runs.size()), stream);
                for (long long x = 0; x < n; ++x)
                    ASSERT_TRUE(out[static_cast<std::size_t>(x + shift)] == unpacked[static_cast<std::size_t>(x)])
                        << "n=" << n << " x=" << x << " shift=" << shift << " stream=" << stream;
            }
    }
}

// Under a budget that holds the tabulation in doubles but not in compensated
// counts, doubles run, the plan is theirs and the peak stays within it; with
// room for both, compensated counts run and their plan is the larger. On four
// threads compensated counts give the same bits as on one.
TEST(BoundedWide, CompensatedCountsWhereTheirPlanFitsTheBudget) {
    struct Run {
        double P = 0.0;
        bool Used = false;
        long long Planned = 0, Peak = 0, Bounds = 0;
    };
    auto run = [](long long budget, CXBoundedTailProb::ERounding rounding, int threads, long long t) {
        CXTabulationMonitor monitor(budget);
        monitor.Threads = threads;
        CXBoundedTailProb p(40, 200, nullptr, 0, &monitor);
        p.Rounding = rounding;
        Run r;
        r.Bounds = monitor.LiveBytes;
        r.Planned = p.PlannedBytes(&t, 1);
        r.P = p(t);
        r.Used = p.CompensatedUsed;
        r.Peak = monitor.PeakBytes;
        EXPECT_LE(r.Peak, r.Bounds + r.Planned) << threads;
        return r;
    };
    CXBoundedTailProb probe(40, 200, nullptr, 0, nullptr);
    probe.Rounding = CXBoundedTailProb::PlainDoubles;
    const long long t = ThresholdNear(probe, 0.05);
    const Run plain = run(0, CXBoundedTailProb::PlainDoubles, 1, t);
    const Run wide = run(0, CXBoundedTailProb::CompensatedDoubles, 1, t);
    EXPECT_FALSE(plain.Used);
    EXPECT_TRUE(wide.Used);
    ASSERT_GT(wide.Planned, plain.Planned);
    const Run between = run(plain.Bounds + (plain.Planned + wide.Planned) / 2, CXBoundedTailProb::AnyRounding, 1, t);
    EXPECT_FALSE(between.Used);
    EXPECT_EQ(between.Planned, plain.Planned);
    EXPECT_EQ(between.P, plain.P);
    const Run room = run(wide.Bounds + wide.Planned, CXBoundedTailProb::AnyRounding, 1, t);
    EXPECT_TRUE(room.Used);
    EXPECT_EQ(room.Planned, wide.Planned);
    EXPECT_EQ(room.P, wide.P);
    EXPECT_NE(plain.P, wide.P);  // the doubles' drift at this size
    const Run four = run(0, CXBoundedTailProb::AnyRounding, 4, t);
    EXPECT_TRUE(four.Used);
    EXPECT_EQ(four.P, wide.P);
}

// Five-level data on a rating scale's bell beyond the double range, and
// tie-free sizes beyond 2^128 paths, against the dense-window counter modulo
// small primes (one prime's residues a point, so that it fits where the list
// counters do not): p near 0.05 and 1e-4 within 2 units in the last place of
// the exact ratio. Tied thresholds by bisection, tie-free ones at the
// asymptotic critical value.
TEST(BoundedWide, FewLevelsAndTieFreeWithinTwoUlpsOfTheWindowCount) {
    const Sized cases[] = {
        {"five levels 1000,1000", 1000, 1000, {0, 185, 483, 665, 483, 184}},
        {"tie-free 150,150", 150, 150, {}},
        {"tie-free 100,102", 100, 102, {}},
    };
    for (const Sized& c : cases) {
        const bool tied = !c.Blocks.empty();
        const int blockCount = tied ? static_cast<int>(c.Blocks.size()) - 1 : 0;
        std::vector<int> blocks(c.Blocks.begin() + (tied ? 1 : 0), c.Blocks.end());
        if (!tied) blocks.assign(static_cast<std::size_t>(c.M + c.N), 1);
        for (double target : {0.05, 1e-4}) {
            if (c.M == 100 && target < 0.05) continue;  // some 800 MB
            CXBoundedTailProb p(c.M, c.N, tied ? c.Blocks.data() : nullptr, blockCount, nullptr);
            long long t = 0;
            if (tied) {
                t = ThresholdNear(p, target);
            } else {
                const int one = 1;
                double x = 0;
                CvMTestCritValAsymp(&c.M, &c.N, &target, &one, &x);
                t = p.ToInt(x);
            }
            const double pv = p(t);
            EXPECT_TRUE(p.Counts() == CXBoundedTailProb::Extended || p.CompensatedUsed) << c.Label;
            const double bits = static_cast<double>(std::log2(p.TotalExtended()));
            const std::vector<modcount::U64> primes = modcount::SmallPrimes(static_cast<int>(bits / 30.0) + 2);
            const modcount::CXMeetCounter counter(c.M, c.N, blocks, t, tied);
            std::vector<modcount::U64> totals;
            for (modcount::U64 q : primes) totals.push_back(counter.Total(q));
            const modcount::BigInt total = modcount::Join(totals, primes);
            EXPECT_NEAR(total.Bits(), bits, 1.0) << c.Label;
            const modcount::BigInt count = modcount::Join(counter.Counts(primes, 4), primes);
            EXPECT_TRUE(modcount::WithinUlps(count, total, pv, 2)) << c.Label << " t=" << t << " p=" << pv;
        }
    }
}

}  // namespace
