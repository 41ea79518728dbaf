// Helpers of the one-statistic tests: tied samples and their blocks, an exact
// check of a rounded ratio, independent exact counts for large totals, and a
// monitor that cancels at one row.
#ifndef QUORVANE_TESTS_BOUNDEDSUPPORT_H
#define QUORVANE_TESTS_BOUNDEDSUPPORT_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "tailprob/CXTabulationMonitor.h"

namespace boundedtest {

// A monitor that sets its cancel flag on the progress report of one row (an
// atomic store: workers read the flag while the row is reported).
class CXCancelAt : public CXTabulationMonitor {
public:
    int Flag = 0;
    int At;
    explicit CXCancelAt(int at) : At(at) { CancelFlag = &Flag; }
    void Progress(int done, int) override {
        if (done == At) __atomic_store_n(&Flag, 1, __ATOMIC_RELAXED);
    }
};

using U128 = unsigned __int128;

// A tied pair of samples: values drawn from few levels.
struct Tied {
    std::vector<double> X, Y;
};

inline Tied Rounded(int m, int n, int levels, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> pick(0, levels - 1);
    Tied t;
    for (int i = 0; i < m; ++i) t.X.push_back(pick(gen));
    for (int i = 0; i < n; ++i) t.Y.push_back(pick(gen) + (i % 3 == 0 ? 1 : 0));
    return t;
}

// Unsigned integers of 512 bits, just enough arithmetic to compare
// |a 2^s - c b 2^r| exactly.
struct Big {
    std::array<std::uint64_t, 8> W{};

    static Big Of(U128 v) {
        Big b;
        b.W[0] = static_cast<std::uint64_t>(v);
        b.W[1] = static_cast<std::uint64_t>(v >> 64);
        return b;
    }
    Big Shifted(int s) const {
        Big r;
        const int words = s / 64, bits = s % 64;
        for (int i = 7; i >= 0; --i) {
            const int from = i - words;
            if (from < 0) continue;
            std::uint64_t v = W[static_cast<std::size_t>(from)] << bits;
            if (bits != 0 && from >= 1) v |= W[static_cast<std::size_t>(from - 1)] >> (64 - bits);
            r.W[static_cast<std::size_t>(i)] = v;
        }
        return r;
    }
    Big Times(std::uint64_t f) const {
        Big r;
        U128 carry = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            const U128 p = static_cast<U128>(W[i]) * f + carry;
            r.W[i] = static_cast<std::uint64_t>(p);
            carry = p >> 64;
        }
        return r;
    }
    friend bool operator<(const Big& a, const Big& b) {
        for (int i = 7; i >= 0; --i)
            if (a.W[static_cast<std::size_t>(i)] != b.W[static_cast<std::size_t>(i)])
                return a.W[static_cast<std::size_t>(i)] < b.W[static_cast<std::size_t>(i)];
        return false;
    }
    friend bool operator==(const Big& a, const Big& b) { return a.W == b.W; }
    // |a - b|
    static Big Diff(const Big& a, const Big& b) {
        const Big& hi = a < b ? b : a;
        const Big& lo = a < b ? a : b;
        Big r;
        std::uint64_t borrow = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            const U128 x = static_cast<U128>(hi.W[i]) - lo.W[i] - borrow;
            r.W[i] = static_cast<std::uint64_t>(x);
            borrow = (x >> 64) != 0 ? 1 : 0;
        }
        return r;
    }
};

// Whether d is a / b rounded to the nearest double, a tie to the even
// mantissa, for 0 < a < b < 2^128: d is compared with its two neighbours by
// exact distances to a / b, all scaled by b 2^S.
inline bool NearestDouble(U128 a, U128 b, double d) {
    if (!(d > 0.0 && d <= 1.0)) return false;
    const double cand[3] = {std::nextafter(d, 0.0), d, std::nextafter(d, 2.0)};
    // c = mant * 2^exp with mant < 2^53; S makes every exponent non-negative.
    std::uint64_t mant[3];
    int ex[3];
    int S = 0;
    for (int k = 0; k < 3; ++k) {
        int e = 0;
        const double f = std::frexp(cand[k], &e);
        mant[k] = static_cast<std::uint64_t>(std::ldexp(f, 53));
        ex[k] = e - 53;
        S = std::max(S, -ex[k]);
    }
    const Big scaledA = Big::Of(a).Shifted(S);
    Big err[3];
    for (int k = 0; k < 3; ++k) err[k] = Big::Diff(scaledA, Big::Of(b).Times(mant[k]).Shifted(S + ex[k]));
    for (int k = 0; k < 3; k += 2) {
        if (err[k] < err[1]) return false;
        if (err[k] == err[1] && (mant[1] & 1) != 0) return false;
    }
    return true;
}

// Exact distribution of U for equal sizes m = n (StepM = StepN = 1), by a
// dense dynamic program over every lattice point with 128-bit counts.
inline std::vector<U128> EqualSizesDistribution(int m) {
    const long long maxU = 2LL * m * m * m;
    std::vector<std::vector<U128>> row(static_cast<std::size_t>(m) + 1);
    for (int j = 0; j <= m; ++j) {
        std::vector<std::vector<U128>> next(static_cast<std::size_t>(m) + 1);
        for (int i = 0; i <= m; ++i) {
            std::vector<U128>& f = next[static_cast<std::size_t>(i)];
            f.assign(static_cast<std::size_t>(maxU) + 1, 0);
            if (i == 0 && j == 0) {
                f[0] = 1;
                continue;
            }
            const long long r = i - j, sq = r * r;
            if (j > 0) {
                const std::vector<U128>& below = row[static_cast<std::size_t>(i)];
                for (long long v = 0; v + sq <= maxU; ++v) f[static_cast<std::size_t>(v + sq)] += below[static_cast<std::size_t>(v)];
            }
            if (i > 0) {
                const std::vector<U128>& left = next[static_cast<std::size_t>(i - 1)];
                for (long long v = 0; v + sq <= maxU; ++v) f[static_cast<std::size_t>(v + sq)] += left[static_cast<std::size_t>(v)];
            }
        }
        row.swap(next);
    }
    return row[static_cast<std::size_t>(m)];
}

// Exact distribution of U for tied samples by every split of the blocks:
// c_k of block k's b_k observations in the first sample, sum c_k = m, each
// split carrying prod C(b_k, c_k) labellings. U = sum b_k V_k^2 with
// V_k = i_k n/g - j_k m/g. Counts as unsigned 128-bit words, or as long
// doubles (Weights false / true).
template <class Count>
std::map<long long, Count> BlockSplits(int m, int n, const std::vector<int>& blocks) {
    const long long g = std::gcd(m, n), sm = n / g, sn = m / g;
    std::map<long long, Count> dist;
    const int K = static_cast<int>(blocks.size());
    auto binom = [](int b, int c) {
        Count r = 1;
        for (int k = 1; k <= c; ++k) r = r * static_cast<Count>(b - c + k) / static_cast<Count>(k);
        return r;
    };
    std::vector<int> rest(static_cast<std::size_t>(K) + 1, 0);
    for (int k = K - 1; k >= 0; --k) rest[static_cast<std::size_t>(k)] = rest[static_cast<std::size_t>(k) + 1] + blocks[static_cast<std::size_t>(k)];
    struct Walk {
        const std::vector<int>& B;
        const std::vector<int>& Rest;
        int M;
        long long Sm, Sn;
        std::map<long long, Count>& Out;
        decltype(binom)& Binom;
        void Go(int k, int i, int j, long long u, Count w) {
            if (k == static_cast<int>(B.size())) {
                if (i == M) Out[u] += w;
                return;
            }
            const int b = B[static_cast<std::size_t>(k)];
            for (int c = 0; c <= b; ++c) {
                const int ni = i + c, nj = j + b - c;
                if (ni > M || M - ni > Rest[static_cast<std::size_t>(k) + 1]) continue;
                const long long v = ni * Sm - nj * Sn;
                Go(k + 1, ni, nj, u + b * v * v, w * Binom(b, c));
            }
        }
    };
    Walk walk{blocks, rest, m, sm, sn, dist, binom};
    walk.Go(0, 0, 0, 0, 1);
    return dist;
}

}  // namespace boundedtest

#endif
