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
            best = std::min(best, std::min(1.0, q * k / upto));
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
                // control of the family-wise error is the stricter (up to
                // the rounding of p k / k).
                const double slack = 1.0 + 0x1p-50;
                EXPECT_GE(bh[i] * slack, p[i]);
                EXPECT_GE(holm[i] * slack, bh[i]);
            }
        }
    }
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
