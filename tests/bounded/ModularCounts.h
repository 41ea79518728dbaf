// Exact counts of labellings of tied samples with U >= t, independent of the
// library: counted modulo several primes below 2^62 (every sum and product in
// 64-bit residues) and joined by the Chinese remainder theorem into a big
// integer, for blocks few enough to enumerate. The splits of the blocks
// before a middle one are listed with their partial sums, and those of the
// blocks after it with the sums that follow; each split of the middle block
// joins the two lists by a sweep. Also: whether a double is within a given
// number of units in the last place of the quotient of two big integers.
#ifndef QUORVANE_TESTS_MODULARCOUNTS_H
#define QUORVANE_TESTS_MODULARCOUNTS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <vector>

namespace modcount {

using U64 = std::uint64_t;
using U128 = unsigned __int128;

// Unsigned big integers in 64-bit limbs, least significant first.
struct BigInt {
    std::vector<U64> L;

    void Trim() {
        while (!L.empty() && L.back() == 0) L.pop_back();
    }
    bool Zero() const { return L.empty(); }
    BigInt Times(U64 f) const {
        BigInt r;
        U128 carry = 0;
        for (U64 w : L) {
            const U128 v = static_cast<U128>(w) * f + carry;
            r.L.push_back(static_cast<U64>(v));
            carry = v >> 64;
        }
        if (carry != 0) r.L.push_back(static_cast<U64>(carry));
        r.Trim();
        return r;
    }
    BigInt Plus(U64 a) const {
        BigInt r = *this;
        U128 carry = a;
        for (std::size_t i = 0; carry != 0; ++i) {
            if (i == r.L.size()) r.L.push_back(0);
            const U128 v = static_cast<U128>(r.L[i]) + carry;
            r.L[i] = static_cast<U64>(v);
            carry = v >> 64;
        }
        return r;
    }
    BigInt Shifted(int s) const {
        BigInt r;
        if (Zero()) return r;
        const int words = s / 64, bits = s % 64;
        r.L.assign(static_cast<std::size_t>(words), 0);
        U64 carry = 0;
        for (U64 w : L) {
            r.L.push_back(bits == 0 ? w : (w << bits) | carry);
            carry = bits == 0 ? 0 : w >> (64 - bits);
        }
        if (carry != 0) r.L.push_back(carry);
        r.Trim();
        return r;
    }
    friend int Compare(const BigInt& a, const BigInt& b) {
        if (a.L.size() != b.L.size()) return a.L.size() < b.L.size() ? -1 : 1;
        for (std::size_t i = a.L.size(); i-- > 0;)
            if (a.L[i] != b.L[i]) return a.L[i] < b.L[i] ? -1 : 1;
        return 0;
    }
    // |a - b|
    friend BigInt Distance(const BigInt& a, const BigInt& b) {
        const bool less = Compare(a, b) < 0;
        const BigInt& hi = less ? b : a;
        const BigInt& lo = less ? a : b;
        BigInt r;
        U64 borrow = 0;
        for (std::size_t i = 0; i < hi.L.size(); ++i) {
            const U64 x = i < lo.L.size() ? lo.L[i] : 0;
            const U128 v = static_cast<U128>(hi.L[i]) - x - borrow;
            r.L.push_back(static_cast<U64>(v));
            borrow = (v >> 64) != 0 ? 1 : 0;
        }
        r.Trim();
        return r;
    }
    int Bits() const {
        if (Zero()) return 0;
        return 64 * static_cast<int>(L.size() - 1) + 64 - __builtin_clzll(L.back());
    }
};

inline U64 MulMod(U64 a, U64 b, U64 p) { return static_cast<U64>(static_cast<U128>(a) * b % p); }

inline U64 PowMod(U64 a, U64 e, U64 p) {
    U64 r = 1;
    for (; e != 0; e >>= 1, a = MulMod(a, a, p))
        if (e & 1) r = MulMod(r, a, p);
    return r;
}

// Miller-Rabin with the first twelve primes as bases: exact below 2^64.
inline bool Prime(U64 n) {
    if (n < 2) return false;
    for (U64 q : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37})
        if (n % q == 0) return n == q;
    U64 d = n - 1;
    int s = 0;
    while ((d & 1) == 0) d >>= 1, ++s;
    for (U64 a : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
        U64 x = PowMod(a, d, n);
        if (x == 1 || x == n - 1) continue;
        bool composite = true;
        for (int r = 1; r < s && composite; ++r) {
            x = MulMod(x, x, n);
            if (x == n - 1) composite = false;
        }
        if (composite) return false;
    }
    return true;
}

// The largest `count` primes below 2^62.
inline std::vector<U64> Primes(int count) {
    std::vector<U64> p;
    for (U64 c = (static_cast<U64>(1) << 62) - 1; static_cast<int>(p.size()) < count; c -= 2)
        if (Prime(c)) p.push_back(c);
    return p;
}

// The integer below the product of the primes with residues r[k] mod p[k]
// (Garner's mixed radix, then Horner in big integers).
inline BigInt Join(const std::vector<U64>& r, const std::vector<U64>& p) {
    const std::size_t R = p.size();
    std::vector<U64> a(R);
    for (std::size_t k = 0; k < R; ++k) {
        // a[k] = (r[k] - (a[0] + p0 a[1] + ...)) / (p0 ... p[k-1]) mod p[k]
        U64 x = r[k] % p[k], prod = 1, acc = 0;
        for (std::size_t j = 0; j < k; ++j) {
            acc = (acc + MulMod(a[j] % p[k], prod, p[k])) % p[k];
            prod = MulMod(prod, p[j] % p[k], p[k]);
        }
        x = (x + p[k] - acc) % p[k];
        a[k] = MulMod(x, PowMod(prod, p[k] - 2, p[k]), p[k]);
    }
    BigInt v;
    for (std::size_t k = R; k-- > 0;) v = v.Times(p[k]).Plus(a[k]);
    return v;
}

// Whether d is within `ulps` units in the last place (of d's binade) of
// a / b, for 0 < a < b: |a - b d| <= ulps b 2^e, with d = mant 2^e.
inline bool WithinUlps(const BigInt& a, const BigInt& b, double d, int ulps) {
    if (!(d > 0.0 && d < 1.0)) return false;
    int e = 0;
    const double f = std::frexp(d, &e);
    const U64 mant = static_cast<U64>(std::ldexp(f, 53));
    const int s = 53 - e;  // d = mant 2^-s
    const BigInt lhs = Distance(a.Shifted(s), b.Times(mant));
    return Compare(lhs, b.Times(static_cast<U64>(ulps))) <= 0;
}

// Montgomery products modulo an odd p below 2^62: Mul(a, b) = a b 2^-64 mod p.
struct CXMontgomery {
    U64 P, Neg, R2;  // p, -1/p mod 2^64, 2^128 mod p
    explicit CXMontgomery(U64 p) : P(p) {
        U64 inv = p;  // Newton's steps double the correct low bits
        for (int k = 0; k < 6; ++k) inv *= 2 - p * inv;
        Neg = ~inv + 1;
        const U64 r = static_cast<U64>((static_cast<U128>(1) << 64) % p);
        R2 = MulMod(r, r, p);
    }
    U64 Mul(U64 a, U64 b) const {
        const U128 t = static_cast<U128>(a) * b;
        const U64 q = static_cast<U64>(t) * Neg;
        const U64 r = static_cast<U64>((t + static_cast<U128>(q) * P) >> 64);
        return r >= P ? r - P : r;
    }
};

// Counts of labellings with U >= t[j], modulo each prime, for samples of
// sizes m and n and blocks (ascending by value, adding up to m + n). The
// splits of the blocks before the middle one give, by the observations of
// the first sample among them, the partial sums and their counts; those of
// the blocks after it, by the same at the middle block's end, the sums that
// follow. Both are built block by block, equal sums merged.
class CXSplitCounter {
public:
    using Sums = std::map<long long, std::vector<U64>>;

    CXSplitCounter(int m, int n, const std::vector<int>& blocks, const std::vector<U64>& primes)
        : M(m), B(blocks), P(primes) {
        const long long g = std::gcd(m, n);
        Sm = n / g;
        Sn = m / g;
        Mid = static_cast<int>(B.size()) / 2;
        for (std::size_t k = 0; k < B.size(); ++k) {
            Ends.push_back((k == 0 ? 0 : Ends.back()) + B[k]);
            Binom.push_back(Row(B[k]));
        }
        for (U64 p : P) Mont.emplace_back(p);
        // Forward over the blocks before the middle one.
        Before[0][0] = std::vector<U64>(P.size(), 1);
        for (int k = 0; k < Mid; ++k) {
            std::map<int, Sums> next;
            for (const auto& [i, sums] : Before)
                for (int c = 0; c <= B[static_cast<std::size_t>(k)] && i + c <= M; ++c)
                    for (const auto& [u, w] : sums) Add(next[i + c], u + Term(k, i + c), Weighted(w, k, c));
            Before.swap(next);
        }
        // Backward over the blocks after it: keyed by i at the end of block
        // k - 1, the sums of the terms of blocks k and on.
        std::map<int, Sums> after;
        after[M][0] = std::vector<U64>(P.size(), 1);
        for (int k = static_cast<int>(B.size()) - 1; k > Mid; --k) {
            std::map<int, Sums> next;
            for (const auto& [i, sums] : after)
                for (int c = 0; c <= B[static_cast<std::size_t>(k)] && c <= i; ++c)
                    for (const auto& [u, w] : sums) Add(next[i - c], u + Term(k, i), Weighted(w, k, c));
            after.swap(next);
        }
        // Ascending sums with the counts of those at or above each.
        for (const auto& [i, sums] : after) {
            auto& tail = Tail[i];
            tail.assign(sums.begin(), sums.end());
            for (std::size_t x = tail.size() - 1; x-- > 0;)
                for (std::size_t k = 0; k < P.size(); ++k)
                    tail[x].second[k] = (tail[x].second[k] + tail[x + 1].second[k]) % P[k];
        }
    }

    // counts[j][k]: labellings with U >= t[j], modulo P[k].
    std::vector<std::vector<U64>> Counts(const std::vector<long long>& t) const {
        const std::size_t R = P.size();
        std::vector<std::vector<U64>> out(t.size(), std::vector<U64>(R, 0));
        const int b = B[static_cast<std::size_t>(Mid)];
        // C(b, c) 2^128 mod p, so that a Montgomery product of a sum of
        // Montgomery products with it is the plain product.
        std::vector<std::vector<U64>> w2(static_cast<std::size_t>(b) + 1, std::vector<U64>(R));
        for (int c = 0; c <= b; ++c)
            for (std::size_t k = 0; k < R; ++k)
                w2[static_cast<std::size_t>(c)][k] =
                    MulMod(Binom[static_cast<std::size_t>(Mid)][static_cast<std::size_t>(c)][k], Mont[k].R2, P[k]);
        std::vector<U64> acc(R);
        for (const auto& [i0, pre] : Before)
            for (int c = 0; c <= b && i0 + c <= M; ++c) {
                const auto found = Tail.find(i0 + c);
                if (found == Tail.end()) continue;
                const auto& tail = found->second;
                const long long h = Term(Mid, i0 + c);
                for (std::size_t j = 0; j < t.size(); ++j) {
                    // For sums s ascending, partners r >= t - s - h start ever lower.
                    std::fill(acc.begin(), acc.end(), 0);
                    std::size_t y = tail.size();
                    for (auto it = pre.begin(); it != pre.end(); ++it) {
                        const __int128 need = static_cast<__int128>(t[j]) - it->first - h;
                        while (y > 0 && tail[y - 1].first >= need) --y;
                        if (y == tail.size()) continue;
                        for (std::size_t k = 0; k < R; ++k) {
                            const U64 v = acc[k] + Mont[k].Mul(it->second[k], tail[y].second[k]);
                            acc[k] = v >= P[k] ? v - P[k] : v;
                        }
                    }
                    for (std::size_t k = 0; k < R; ++k)
                        out[j][k] = (out[j][k] + Mont[k].Mul(acc[k], w2[static_cast<std::size_t>(c)][k])) % P[k];
                }
            }
        return out;
    }

private:
    int M;
    std::vector<int> B;
    std::vector<U64> P;
    std::vector<CXMontgomery> Mont;
    long long Sm = 1, Sn = 1;
    int Mid = 0;
    std::vector<long long> Ends;
    std::vector<std::vector<std::vector<U64>>> Binom;  // [block][c][prime] = C(b, c) mod p
    std::map<int, Sums> Before;
    std::map<int, std::vector<std::pair<long long, std::vector<U64>>>> Tail;

    // b V^2 at the end of block k with i observations of the first sample.
    long long Term(int k, int i) const {
        const long long v = i * Sm - (Ends[static_cast<std::size_t>(k)] - i) * Sn;
        return B[static_cast<std::size_t>(k)] * v * v;
    }
    std::vector<std::vector<U64>> Row(int b) const {
        std::vector<std::vector<U64>> row(static_cast<std::size_t>(b) + 1, std::vector<U64>(P.size(), 0));
        row[0].assign(P.size(), 1);
        for (int r = 1; r <= b; ++r)
            for (int c = r; c >= 1; --c)
                for (std::size_t k = 0; k < P.size(); ++k)
                    row[static_cast<std::size_t>(c)][k] =
                        (row[static_cast<std::size_t>(c)][k] + row[static_cast<std::size_t>(c - 1)][k]) % P[k];
        return row;
    }
    void Add(Sums& into, long long u, const std::vector<U64>& w) const {
        auto& slot = into[u];
        if (slot.empty()) slot.assign(P.size(), 0);
        for (std::size_t k = 0; k < P.size(); ++k) slot[k] = (slot[k] + w[k]) % P[k];
    }
    std::vector<U64> Weighted(const std::vector<U64>& w, int block, int c) const {
        std::vector<U64> r(P.size());
        for (std::size_t k = 0; k < P.size(); ++k)
            r[k] = MulMod(w[k], Binom[static_cast<std::size_t>(block)][static_cast<std::size_t>(c)][k], P[k]);
        return r;
    }
};

}  // namespace modcount

#endif
