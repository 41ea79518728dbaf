// CvMTestAdjust against cases worked by hand and against the definitions of
// the two adjustments evaluated directly for every p-value (no sorting, no
// running extremum): Holm's value of p_i is the largest min(1, (k - r + 1) p)
// over the p <= p_i, r the first rank of p; Benjamini-Hochberg's the
// smallest min(1, p k / r) over the p >= p_i, r the last rank of p.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "quorvane.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> Adjust(const std::vector<double>& p, int how) {
    const int count = static_cast<int>(p.size());
    std::vector<double> out(p.size(), -1.0);
    CvMTestAdjust(p.data(), &count, &how, out.data());
    return out;
}

bool Valid(double p) { return p >= 0.0 && p <= 1.0; }

std::vector<double> BruteHolm(const std::vector<double>& p) {
    int k = 0;
    for (double v : p) k += Valid(v);
    std::vector<double> out(p.size(), kNaN);
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (!Valid(p[i])) continue;
        double best = 0.0;
        for (double q : p) {
            if (!Valid(q) || !(q <= p[i])) continue;
            int below = 0;  // first rank of q: one more than the count below it
            for (double w : p) below += Valid(w) && w < q;
            best = std::max(best, std::min(1.0, static_cast<double>(k - (below + 1) + 1) * q));
        }
        out[i] = best;
    }
    return out;
}

// A double as M 2^E with an integer M below 2^53.
struct Dyadic {
    __int128 Mantissa;
    int Exponent;
};

Dyadic Split(double v) {
    int e = 0;
    const double f = std::frexp(v, &e);
    return {static_cast<__int128>(std::ldexp(f, 53)), e - 53};
}

// p k / j to the nearest double, ties to even: the nearest double is among
// the neighbours of p * k / j in doubles, and their distances |c j - p k| to
// the exact value are compared exactly, as integers at the least exponent
// (every exponent here within 40 of it, every integer below 2^120).
double NearestRatio(double p, int k, int j) {
    if (p == 0.0) return 0.0;
    const double guess = p * k / j;
    std::vector<double> candidates = {guess};
    double below = guess, above = guess;
    for (int step = 0; step < 3; ++step) {
        below = std::nextafter(below, 0.0);
        above = std::nextafter(above, std::numeric_limits<double>::infinity());
        if (below > 0.0) candidates.push_back(below);  // the nearest is positive, as p k / j is
        candidates.push_back(above);
    }
    int least = Split(p).Exponent;
    for (double c : candidates) least = std::min(least, Split(c).Exponent);
    const Dyadic dp = Split(p);
    const __int128 target = dp.Mantissa * k * (static_cast<__int128>(1) << (dp.Exponent - least));
    double best = guess;
    __int128 bestDistance = -1;
    for (double c : candidates) {
        const Dyadic dc = Split(c);
        const __int128 scaled = dc.Mantissa * j * (static_cast<__int128>(1) << (dc.Exponent - least));
        const __int128 distance = scaled > target ? scaled - target : target - scaled;
        std::uint64_t bits = 0;
        std::memcpy(&bits, &c, sizeof c);
        std::uint64_t bestBits = 0;
        std::memcpy(&bestBits, &best, sizeof best);
        if (bestDistance < 0 || distance < bestDistance ||
            (distance == bestDistance && (bits & 1) == 0 && (bestBits & 1) != 0)) {
            best = c;
            bestDistance = distance;
        }
    }
    return best;
}

std::vector<double> BruteBH(const std::vector<double>& p) {
    int k = 0;
    for (double v : p) k += Valid(v);
    std::vector<double> out(p.size(), kNaN);
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (!Valid(p[i])) continue;
        double best = 1.0;
        for (double q : p) {
            if (!Valid(q) || !(q >= p[i])) continue;
            int upto = 0;  // last rank of q: the count at or below it
            for (double w : p) upto += Valid(w) && w <= q;
            best = std::min(best, std::min(1.0, NearestRatio(q, k, upto)));
        }
        out[i] = best;
    }
    return out;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

struct HandCase {
    const char* Name;
    int How;
    std::vector<double> P;
    std::vector<double> Want;
};

TEST(Adjust, CasesWorkedByHand) {
    const std::vector<HandCase> cases = {
        // Sorted 0.005, 0.01, 0.03, 0.04 times 4, 3, 2, 1: 0.02, 0.03, 0.06, 0.04,
        // then the running maximum.
        {"holm four", QUORVANE_ADJUST_HOLM, {0.01, 0.04, 0.03, 0.005}, {0.03, 0.06, 0.06, 0.02}},
        // Times 4/1, 4/2, 4/3, 4/4: 0.02, 0.02, 0.04, 0.04, then the running
        // minimum from the top.
        {"bh four", QUORVANE_ADJUST_BH, {0.01, 0.04, 0.03, 0.005}, {0.02, 0.04, 0.04, 0.02}},
        {"holm capped", QUORVANE_ADJUST_HOLM, {0.5, 0.6}, {1.0, 1.0}},
        {"bh step-up", QUORVANE_ADJUST_BH, {0.5, 0.6}, {0.6, 0.6}},
        {"holm ties", QUORVANE_ADJUST_HOLM, {0.02, 0.01, 0.01}, {0.03, 0.03, 0.03}},
        {"bh ties", QUORVANE_ADJUST_BH, {0.02, 0.01, 0.01}, {0.02, 0.015, 0.015}},
        // NaN and values outside [0, 1] give NaN and are not counted.
        {"holm invalid", QUORVANE_ADJUST_HOLM, {kNaN, 0.02, -0.1, 0.01, 1.5}, {kNaN, 0.02, kNaN, 0.02, kNaN}},
        {"bh invalid", QUORVANE_ADJUST_BH, {kNaN, 0.02, 0.01, 2.0}, {kNaN, 0.02, 0.02, kNaN}},
        {"one test", QUORVANE_ADJUST_HOLM, {0.3}, {0.3}},
        {"ends", QUORVANE_ADJUST_BH, {0.0, 1.0}, {0.0, 1.0}},
        {"unknown method", 7, {0.01, 0.02}, {kNaN, kNaN}},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto got = Adjust(c.P, c.How);
        ASSERT_EQ(got.size(), c.Want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (std::isnan(c.Want[i]))
                EXPECT_TRUE(std::isnan(got[i])) << i;
            else
                EXPECT_DOUBLE_EQ(got[i], c.Want[i]) << i;
        }
    }
}

TEST(Adjust, EqualsTheDefinitionsOnRandomFamilies) {
    std::mt19937_64 rng(20261222);
    for (int trial = 0; trial < 400; ++trial) {
        const int size = 1 + static_cast<int>(rng() % 40);
        // A coarse grid makes ties common; a few invalid entries mixed in.
        const int grid = 1 + static_cast<int>(rng() % 30);
        std::vector<double> p(static_cast<std::size_t>(size));
        for (double& v : p) {
            const auto r = rng() % 100;
            if (r < 3)
                v = kNaN;
            else if (r < 5)
                v = r == 3 ? -0.25 : 1.25;
            else
                v = static_cast<double>(rng() % (grid + 1)) / grid * (trial % 2 == 0 ? 1.0 : 0.1);
        }
        const auto holm = Adjust(p, QUORVANE_ADJUST_HOLM);
        const auto bh = Adjust(p, QUORVANE_ADJUST_BH);
        const auto wantHolm = BruteHolm(p);
        const auto wantBH = BruteBH(p);
        for (std::size_t i = 0; i < p.size(); ++i) {
            EXPECT_TRUE(SameBits(holm[i], wantHolm[i])) << "trial " << trial << " holm " << i;
            EXPECT_TRUE(SameBits(bh[i], wantBH[i])) << "trial " << trial << " bh " << i;
            if (Valid(p[i])) {
                // Both adjustments only ever raise a p-value, and Holm's
                // control of the family-wise error is the stricter: with
                // every product and quotient rounded once, exactly so.
                EXPECT_GE(bh[i], p[i]);
                EXPECT_GE(holm[i], bh[i]);
            }
        }
    }
}

TEST(Adjust, BenjaminiHochbergRoundsOnce) {
    // k equal p-values: every one has the last rank k, so each adjusted
    // value is p k / k = p itself. Rounding p * k and then dividing by k in
    // doubles misses p by an ulp for some p and k (0.679342128938677 with
    // k = 3 among them).
    std::mt19937_64 rng(20270102);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    int missedByTwoRoundings = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        const double p = trial == 0 ? 0.679342128938677 : std::pow(uniform(rng), 1 + static_cast<int>(rng() % 8));
        const int k = trial == 0 ? 3 : 2 + static_cast<int>(rng() % 60);
        missedByTwoRoundings += p * k / k != p;
        const auto bh = Adjust(std::vector<double>(static_cast<std::size_t>(k), p), QUORVANE_ADJUST_BH);
        for (double v : bh) ASSERT_TRUE(SameBits(v, p)) << "p " << p << " k " << k;
    }
    EXPECT_GT(missedByTwoRoundings, 0);  // the table holds the cases that show the fault
    // Subnormal p-values: p k / j rounded into the subnormals.
    const double tiny = std::numeric_limits<double>::denorm_min();
    const auto bh = Adjust({tiny, 3 * tiny, 0.5}, QUORVANE_ADJUST_BH);
    EXPECT_TRUE(SameBits(bh[0], NearestRatio(tiny, 3, 1))) << bh[0];
    EXPECT_TRUE(SameBits(bh[1], NearestRatio(3 * tiny, 3, 2))) << bh[1];
    EXPECT_TRUE(SameBits(bh[2], 0.5));
}

TEST(Adjust, InPlaceAndCountsThatWriteNothing) {
    const std::vector<double> p = {0.04, 0.001, 0.2, 0.03, 0.03};
    for (int how : {QUORVANE_ADJUST_HOLM, QUORVANE_ADJUST_BH}) {
        std::vector<double> inPlace = p;
        const int count = static_cast<int>(p.size());
        CvMTestAdjust(inPlace.data(), &count, &how, inPlace.data());
        const auto separate = Adjust(p, how);
        for (std::size_t i = 0; i < p.size(); ++i) EXPECT_TRUE(SameBits(inPlace[i], separate[i])) << i;
        for (int none : {0, -2}) {
            std::vector<double> out(p.size(), -1.0);
            CvMTestAdjust(p.data(), &none, &how, out.data());
            for (double v : out) EXPECT_EQ(v, -1.0);
        }
    }
}

}  // namespace
