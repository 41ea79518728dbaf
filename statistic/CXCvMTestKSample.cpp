/*
 * Evaluates the k-sample statistic through exact integer terms, one per block of tied values. The
 * constructor checks the sizes and derives the lcm, the steps, the unit and an overflow bound.
 * Both walks then add each block to running counts by group and pass them to Term. Since
 * construction fails when the bound needs more than 128 bits, neither walk checks for overflow.
 */
#include "statistic/CXCvMTestKSample.h"

#include <climits>
#include <limits>
#include <stdexcept>

#include "statistic/CXCVM.h"
#include "statistic/CXKSampleBlocks.h"
#include "tailprob/CXWideGcd.h"

namespace {
using U128 = unsigned __int128;

U128 CheckedMul(U128 a, U128 b) {
    U128 r;
    if (__builtin_mul_overflow(a, b, &r)) throw std::overflow_error("group sizes beyond the 128-bit statistic");
    return r;
}

// The magnitude of v must stay below 2^64, or the unsigned product wraps.
U128 Square(__int128 v) {
    const U128 a = static_cast<U128>(v < 0 ? -v : v);
    return a * a;
}
}  // namespace

CXCvMTestKSample::CXCvMTestKSample(const int* sizes, int k) : Groups(k), Total(0), Lcm(1), StepM(0), StepN(0) {
    if (k < 2) throw std::invalid_argument("fewer than two groups");
    Sizes.assign(1, 0);
    for (int i = 1; i <= k; ++i) {
        if (sizes[i] < 1) throw std::invalid_argument("a group of no observations");
        Total += sizes[i];
        if (Total > INT_MAX) throw std::invalid_argument("more observations than 32 bits count");
        Sizes.push_back(sizes[i]);
    }
    for (int i = 1; i <= k; ++i) {
        const U128 n = static_cast<U128>(Sizes[static_cast<std::size_t>(i)]);
        // Dividing before multiplying keeps the product equal to the new lcm, so this throws only
        // when the lcm itself does not fit. Sizes 4 and 6 give 4 / 2 * 6 = 12.
        Lcm = CheckedMul(Lcm / CXWideGcd()(Lcm, n), n);
    }
    Steps.assign(1, 0);
    for (int i = 1; i <= k; ++i) Steps.push_back(Lcm / static_cast<U128>(Sizes[static_cast<std::size_t>(i)]));
    const U128 n = static_cast<U128>(Total);
    if (k == 2) {
        // The two-sample lattice and its Unit, computed by its own class.
        const CXCVM lattice(Sizes[1], Sizes[2]);
        StepM = lattice.StepM;
        StepN = lattice.StepN;
        Unit = lattice.Unit;
        // Each running value lies within -Lcm..Lcm and the block sizes add up to at most N, hence
        // N L^2.
        Bound = CheckedMul(CheckedMul(Lcm, Lcm), n);
    } else {
        const double s = static_cast<double>(Total);
        Unit = (((1.0 / static_cast<double>(Lcm)) / s) / s) / s;
        Bound = CheckedMul(CheckedMul(CheckedMul(CheckedMul(Lcm, n), n), n), n);
    }
}

U128 CXCvMTestKSample::Term(const long long* counts, long long cumulative, long long b) const {
    if (Groups == 2) {
        const long long v = counts[1] * StepM - counts[2] * StepN;
        // Each product is at most Lcm, so the 64-bit difference cannot overflow.
        return Square(v) * static_cast<U128>(b);
    }
    // |N c_i - n_i C| <= N n_i, so each square is below N^2 n_i^2 and the
    // weighted sum below L N^3: within Bound / N.
    U128 s = 0;
    for (int i = 1; i <= Groups; ++i) {
        // Sizes 1, 1, 2 give N = 4, Lcm = 2 and steps 2, 2, 1. A first block holding only the
        // group 1 observation has differences 3, -1, -2, so the term is 2*9 + 2*1 + 1*4 = 24.
        const __int128 d = static_cast<__int128>(Total) * counts[i] -
                           static_cast<__int128>(Sizes[static_cast<std::size_t>(i)]) * cumulative;
        s += Steps[static_cast<std::size_t>(i)] * Square(d);
    }
    return s * static_cast<U128>(b);
}

U128 CXCvMTestKSample::IntegerStatistic(const CXKSampleBlocks& blocks) const {
    if (blocks.Groups != Groups) throw std::invalid_argument("blocks of another number of groups");
    std::vector<long long> c(static_cast<std::size_t>(Groups) + 1, 0);
    long long cumulative = 0;
    U128 u = 0;
    for (int v = 1; v <= blocks.Count; ++v) {
        for (int i = 1; i <= Groups; ++i) c[static_cast<std::size_t>(i)] += blocks.Member(v, i);
        cumulative += blocks.Sizes[static_cast<std::size_t>(v)];
        // The whole block is counted before Term runs, so tied observations share the value at the
        // block's end, whatever their input order.
        u += Term(c.data(), cumulative, blocks.Sizes[static_cast<std::size_t>(v)]);
    }
    return u;
}

double CXCvMTestKSample::ComputeStatistic(const CXKSampleBlocks& blocks) const {
    // Flagged blocks hold only the numbers, so a sum over them would cover part of the sample.
    if (blocks.HasNaN) return std::numeric_limits<double>::quiet_NaN();
    if (blocks.Groups != Groups) throw std::invalid_argument("blocks of another number of groups");
    std::vector<long long> c(static_cast<std::size_t>(Groups) + 1, 0);
    long long cumulative = 0;
    double s = 0.0;
    for (int v = 1; v <= blocks.Count; ++v) {
        const int b = blocks.Sizes[static_cast<std::size_t>(v)];
        for (int i = 1; i <= Groups; ++i) c[static_cast<std::size_t>(i)] += blocks.Member(v, i);
        cumulative += b;
        // Within Bound every term is one exact integer, converted once, as
        // the two-sample walk converts its b V^2.
        s += static_cast<double>(Term(c.data(), cumulative, b));
    }
    return s * Unit;
}

double CXCvMTestKSample::operator()(const double* pooled) const {
    // Sizes keeps its unused slot 0, which matches the 1-based sizes the blocks expect, while
    // pooled stays 0-based.
    const CXKSampleBlocks blocks(pooled, Sizes.data(), Groups);
    return ComputeStatistic(blocks);
}
