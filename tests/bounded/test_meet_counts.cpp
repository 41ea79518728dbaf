// The dense-window counter modulo small primes (MeetCounts.h), the reference
// of the exact check beyond 2^128 paths, against every labelling of small
// samples and against the list counters (CappedCounts.h, ModularCounts.h)
// on samples beyond 2^64 paths: at thresholds across the whole attainable
// range, tie-free (an odd and an even total, where its one walk serves both
// halves) and tied (where it walks the reversed blocks too), its points as
// windows and as lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <numeric>
#include <string>
#include <vector>

#include "CappedCounts.h"
#include "MeetCounts.h"
#include "ModularCounts.h"

namespace {

using modcount::U64;
using U128 = unsigned __int128;

// Every split of the blocks (c_k of block k to the first sample), weighted by
// the product of C(b_k, c_k), with U = sum b_k V_k^2 at the block ends.
struct Labellings {
    std::vector<long long> U;
    std::vector<U128> Weight;
};

U128 Choose(int a, int b) {
    U128 r = 1;
    for (int k = 1; k <= b; ++k) r = r * static_cast<U128>(a - b + k) / static_cast<U128>(k);
    return r;
}

Labellings Enumerate(int m, int n, const std::vector<int>& blocks) {
    const long long g = std::gcd(m, n), sm = n / g, sn = m / g;
    Labellings all;
    std::vector<int> c(blocks.size(), 0);
    auto walk = [&](auto&& self, std::size_t k, int used, long long ends, long long u, U128 w) -> void {
        if (k == blocks.size()) {
            if (used != m) return;
            all.U.push_back(u);
            all.Weight.push_back(w);
            return;
        }
        for (int x = 0; x <= blocks[k] && used + x <= m; ++x) {
            const long long e = ends + blocks[k], i = used + x;
            const long long v = i * sm - (e - i) * sn;
            self(self, k + 1, used + x, e, u + blocks[k] * v * v, w * Choose(blocks[k], x));
        }
    };
    walk(walk, 0, 0, 0, 0, 1);
    return all;
}

U128 CountAtLeast(const Labellings& all, long long t) {
    U128 s = 0;
    for (std::size_t k = 0; k < all.U.size(); ++k)
        if (all.U[k] >= t) s += all.Weight[k];
    return s;
}

// Thresholds over the attainable range: below it, at and between its
// values, and above it.
std::vector<long long> Thresholds(const Labellings& all) {
    std::vector<long long> u = all.U;
    std::sort(u.begin(), u.end());
    u.erase(std::unique(u.begin(), u.end()), u.end());
    std::vector<long long> t = {LLONG_MIN / 4, u.front(), u.back(), u.back() + 1};
    for (int k = 1; k < 12; ++k) {
        const long long v = u[u.size() * static_cast<std::size_t>(k) / 12];
        t.push_back(v);
        t.push_back(v + 1);
    }
    return t;
}

struct Case {
    int M, N;
    std::vector<int> Blocks;
};

TEST(MeetCounts, EveryLabellingOfSmallSamples) {
    const Case cases[] = {
        {5, 6, std::vector<int>(11, 1)},  // odd total: the halves meet on one diagonal
        {6, 8, std::vector<int>(14, 1)},  // even total: two neighbouring diagonals
        {9, 9, std::vector<int>(18, 1)},  // equal sizes
        {7, 11, std::vector<int>(18, 1)},
        {8, 3, std::vector<int>(11, 1)},   // sizes in the other order
        {6, 9, {2, 1, 3, 1, 1, 4, 2, 1}},  // tied
        {10, 10, {5, 3, 4, 6, 2}},
        {12, 7, {1, 8, 2, 2, 6}},
        {9, 14, {4, 4, 7, 4, 4}},  // blocks that mirror each other
        {4, 20, {24}},             // one block: every labelling has U = 0
    };
    const std::vector<U64> primes = modcount::SmallPrimes(2);
    for (const Case& c : cases) {
        const Labellings all = Enumerate(std::min(c.M, c.N), std::max(c.M, c.N), c.Blocks);
        for (long long t : Thresholds(all))
            for (bool lists : {false, true}) {
                const modcount::CXMeetCounter counter(c.M, c.N, c.Blocks, t, lists);
                const U128 want = CountAtLeast(all, t);
                const std::vector<U64> got = counter.Counts(primes, 2);
                for (std::size_t k = 0; k < primes.size(); ++k)
                    EXPECT_EQ(got[k], static_cast<U64>(want % primes[k]))
                        << c.M << "," << c.N << " in " << c.Blocks.size() << " blocks, t=" << t << " lists " << lists;
                EXPECT_EQ(counter.Total(primes[0]), static_cast<U64>(Choose(c.M + c.N, c.M) % primes[0]));
            }
    }
}

// Beyond 2^64 paths: joined by the Chinese remainder theorem, the same big
// integers as the list counters give.
TEST(MeetCounts, TheListCountersBeyondTwoTo64) {
    const Case cases[] = {
        {40, 41, std::vector<int>(81, 1)}, {36, 50, std::vector<int>(86, 1)},
        {45, 45, std::vector<int>(90, 1)}, {60, 64, {10, 14, 12, 11, 13, 12, 15, 9, 16, 12}},
        {70, 80, {20, 40, 30, 35, 25}},
    };
    for (const Case& c : cases) {
        const int m = std::min(c.M, c.N), n = std::max(c.M, c.N);
        const std::vector<U64> wide = modcount::Primes(3), small = modcount::SmallPrimes(6);
        const modcount::CXCappedCounter capped(m, n, c.Blocks, wide);
        const modcount::BigInt total = modcount::Join(capped.Total(), wide);
        // Thresholds at 1, 2 and 4 times the mean of U (p about 0.4 to 1e-3).
        const long long g = std::gcd(m, n), sm = n / g, sn = m / g;
        double mean = 0, d = 0;
        for (int b : c.Blocks) {
            d += b;
            const double ei = d * m / (m + n), vi = ei * n / (m + n) * (m + n - d) / (m + n - 1.0);
            const double ev = ei * static_cast<double>(sm + sn) - d * static_cast<double>(sn);
            mean += b * (vi * static_cast<double>((sm + sn) * (sm + sn)) + ev * ev);
        }
        std::vector<long long> ts;
        for (double f : {1.0, 2.0, 4.0}) ts.push_back(static_cast<long long>(f * mean));
        for (long long t : ts) {
            for (bool lists : {false, true}) {
                const modcount::CXMeetCounter counter(c.M, c.N, c.Blocks, t, lists);
                const modcount::BigInt want = modcount::Join(capped.Count(t), wide);
                const modcount::BigInt got = modcount::Join(counter.Counts(small, 3), small);
                EXPECT_EQ(Compare(got, want), 0) << m << "," << n << " t=" << t << " lists " << lists;
                EXPECT_GT(want.Bits(), 64) << m << "," << n << " t=" << t;
                std::vector<U64> totals;
                for (U64 p : small) totals.push_back(counter.Total(p));
                EXPECT_EQ(Compare(modcount::Join(totals, small), total), 0) << m << "," << n;
            }
        }
    }
}

}  // namespace
