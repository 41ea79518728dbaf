/*
 * Computes the tied-data statistic from blocks of equal values, as a double or as an exact 128-bit
 * integer. Raw pooled values are cut into blocks first. Both walks carry the counts seen so far of
 * each sample and weight each squared running value by its block size.
 */
#include "statistic/CXCvMTestTies.h"

#include <limits>
#include <stdexcept>

#include "statistic/CXTieBlocks.h"

namespace {
using U128 = unsigned __int128;

U128 Square(long long v) {
    // Widening before the negation lets even the lowest 64-bit value change sign without overflow;
    // its square, 2^126, still fits.
    const U128 a = static_cast<U128>(v < 0 ? -static_cast<__int128>(v) : static_cast<__int128>(v));
    return a * a;
}
}  // namespace

CXCvMTestTies::CXCvMTestTies(int m, int n) : CXCVM(m, n) {}

CXCvMTestTies::~CXCvMTestTies() {}

double CXCvMTestTies::ComputeStatistic(const double* pooled) const {
    const CXTieBlocks blocks(pooled, SizeM, SizeN);
    return ComputeStatistic(blocks);
}

double CXCvMTestTies::ComputeStatistic(const CXTieBlocks& blocks) const {
    if (blocks.HasNaN) return std::numeric_limits<double>::quiet_NaN();
    long long i = 0, j = 0;
    double s = 0.0;
    for (int k = 1; k <= blocks.Count; ++k) {
        const int b = blocks.Sizes[static_cast<std::size_t>(k)];
        const int c = blocks.Firsts[static_cast<std::size_t>(k)];
        i += c;
        j += b - c;
        // |V| never exceeds Lcm < 2^63, so V^2 fits in 128 bits; b V^2 does
        // too unless Lcm is beyond 2^48 or so, where it is rounded twice.
        const long long v = i * StepM - j * StepN;
        // With sizes 2 and 3 the steps are 3 and 2, so a first block with one observation of each
        // sample gives v = 1 and adds 2 * 1 = 2.
        const U128 sq = Square(v);
        U128 term;
        if (__builtin_mul_overflow(sq, static_cast<U128>(b), &term))
            s += static_cast<double>(sq) * static_cast<double>(b);
        else
            s += static_cast<double>(term);
    }
    return s * Unit;
}

bool CXCvMTestTies::IntegerStatisticFits() const {
    U128 bound;
    if (__builtin_mul_overflow(Square(Lcm), static_cast<U128>(static_cast<long long>(SizeM) + SizeN), &bound))
        return false;
    return true;
}

U128 CXCvMTestTies::IntegerStatistic(const CXTieBlocks& blocks) const {
    if (!IntegerStatisticFits()) throw std::overflow_error("sample sizes beyond the supported range");
    long long i = 0, j = 0;
    U128 u = 0;
    for (int k = 1; k <= blocks.Count; ++k) {
        const int b = blocks.Sizes[static_cast<std::size_t>(k)];
        const int c = blocks.Firsts[static_cast<std::size_t>(k)];
        i += c;
        j += b - c;
        // For blocks of these sample sizes the b add up to m + n and no square exceeds Lcm^2, so
        // the bound checked above covers every partial sum.
        u += Square(i * StepM - j * StepN) * static_cast<U128>(b);
    }
    return u;
}
