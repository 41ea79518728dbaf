// The one-statistic path beyond the double range, where C(m + n, m) exceeds
// the largest double: p-values at thresholds near 0.05 and 1e-4 within 2
// units in the last place of the exact ratio, against counts of every split
// of the blocks modulo several primes joined into big integers.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ModularCounts.h"
#include "tailprob/CXBoundedTailProb.h"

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

}  // namespace
