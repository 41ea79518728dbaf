// Exact counts of labellings with U >= t for one threshold t, independent of
// the library, for samples too large to list every partial sum: counted
// modulo several primes below 2^62 from both ends of the lattice of block
// ends, meeting at the block end nearest the middle. Forward, a partial sum
// s at a point (its own term included) that reaches t with the least rest
// to come is held at t - least rest (every path on from it reaches t), and
// one that misses t with the greatest rest is dropped; backward, the sums r
// after a point alike, against the least and greatest sums before it. At the
// meeting point the pairs with s + r >= t are counted.
#ifndef QUORVANE_TESTS_CAPPEDCOUNTS_H
#define QUORVANE_TESTS_CAPPEDCOUNTS_H

#include <algorithm>
#include <climits>
#include <numeric>
#include <utility>
#include <vector>

#include "ModularCounts.h"

namespace modcount {

class CXCappedCounter {
public:
    // Sizes m <= n, blocks ascending by value adding up to m + n, primes.
    CXCappedCounter(int m, int n, const std::vector<int>& blocks, const std::vector<U64>& primes)
        : M(m), N(n), K(static_cast<int>(blocks.size())), B(blocks), P(primes) {
        const long long g = std::gcd(m, n);
        Sm = n / g;
        Sn = m / g;
        for (std::size_t k = 0; k < B.size(); ++k) Ends.push_back((k == 0 ? 0 : Ends.back()) + B[k]);
        const auto none = std::vector<long long>(static_cast<std::size_t>(M) + 1, LLONG_MIN);
        MinPre.assign(static_cast<std::size_t>(K) + 1,
                      std::vector<long long>(static_cast<std::size_t>(M) + 1, LLONG_MAX));
        MaxPre.assign(static_cast<std::size_t>(K) + 1, none);
        MinRest = MinPre;
        MaxRest = MaxPre;
        MinPre[0][0] = MaxPre[0][0] = 0;
        for (int k = 0; k < K; ++k)
            for (int i = 0; i <= M; ++i)
                for (int c = 0; c <= B[static_cast<std::size_t>(k)] && c <= i; ++c) {
                    const auto& lo = MinPre[static_cast<std::size_t>(k)];
                    if (lo[static_cast<std::size_t>(i - c)] == LLONG_MAX || !Valid(k + 1, i)) continue;
                    const long long h = Term(k, i);
                    Lower(MinPre[static_cast<std::size_t>(k) + 1][static_cast<std::size_t>(i)],
                          lo[static_cast<std::size_t>(i - c)] + h);
                    Raise(MaxPre[static_cast<std::size_t>(k) + 1][static_cast<std::size_t>(i)],
                          MaxPre[static_cast<std::size_t>(k)][static_cast<std::size_t>(i - c)] + h);
                }
        MinRest[static_cast<std::size_t>(K)][static_cast<std::size_t>(M)] =
            MaxRest[static_cast<std::size_t>(K)][static_cast<std::size_t>(M)] = 0;
        for (int k = K - 1; k >= 0; --k)
            for (int i = 0; i <= M; ++i)
                for (int c = 0; c <= B[static_cast<std::size_t>(k)] && i + c <= M; ++c) {
                    const auto& lo = MinRest[static_cast<std::size_t>(k) + 1];
                    if (lo[static_cast<std::size_t>(i + c)] == LLONG_MAX || !Valid(k, i)) continue;
                    const long long h = Term(k, i + c);
                    Lower(MinRest[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)],
                          lo[static_cast<std::size_t>(i + c)] + h);
                    Raise(MaxRest[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)],
                          MaxRest[static_cast<std::size_t>(k) + 1][static_cast<std::size_t>(i + c)] + h);
                }
        Split = 0;
        for (int k = 1; k <= K; ++k)
            if (std::llabs(2LL * Ends[static_cast<std::size_t>(k) - 1] - M - N) <
                std::llabs(2LL * (Split == 0 ? 0 : Ends[static_cast<std::size_t>(Split) - 1]) - M - N))
                Split = k;
        for (int k = 0; k < K; ++k) Binom.push_back(Row(B[static_cast<std::size_t>(k)]));
    }

    // C(m + n, m) modulo each prime.
    std::vector<U64> Total() const {
        std::vector<U64> out(P.size());
        for (std::size_t r = 0; r < P.size(); ++r) {
            std::vector<U64> row(static_cast<std::size_t>(M) + 1, 0);
            row[0] = 1;
            for (int j = 1; j <= M + N; ++j)
                for (int c = std::min(j, M); c >= 1; --c)
                    row[static_cast<std::size_t>(c)] =
                        AddMod(row[static_cast<std::size_t>(c)], row[static_cast<std::size_t>(c - 1)], P[r]);
            out[r] = row[static_cast<std::size_t>(M)];
        }
        return out;
    }

    // Labellings with U >= t, modulo each prime.
    std::vector<U64> Count(long long t) const {
        const std::size_t R = P.size();
        std::vector<List> ahead(static_cast<std::size_t>(M) + 1), behind(static_cast<std::size_t>(M) + 1);
        ahead[0].V.push_back(0);
        ahead[0].C.assign(R, 1);
        for (int k = 0; k < Split; ++k) ahead = Step(ahead, k, true, t);
        behind[static_cast<std::size_t>(M)].V.push_back(0);
        behind[static_cast<std::size_t>(M)].C.assign(R, 1);
        for (int k = K - 1; k >= Split; --k) behind = Step(behind, k, false, t);
        // Pairs at the meeting points: for s ascending, the partners r >= t - s
        // are a growing suffix of the ascending r.
        // A value held at its cap reaches t with every partner: it is set
        // above all others first.
        std::vector<U64> out(R, 0), suffix(R);
        constexpr long long kSure = LLONG_MAX / 4;
        for (int i = 0; i <= M; ++i) {
            List& f = ahead[static_cast<std::size_t>(i)];
            List& g = behind[static_cast<std::size_t>(i)];
            if (f.V.empty() || g.V.empty()) continue;
            if (f.V.back() >= t - MinRest[static_cast<std::size_t>(Split)][static_cast<std::size_t>(i)])
                f.V.back() = kSure;
            if (g.V.back() >= t - MinPre[static_cast<std::size_t>(Split)][static_cast<std::size_t>(i)])
                g.V.back() = kSure;
            std::fill(suffix.begin(), suffix.end(), 0);
            std::size_t y = g.V.size();
            for (std::size_t x = 0; x < f.V.size(); ++x) {
                while (y > 0 && static_cast<__int128>(g.V[y - 1]) + f.V[x] >= t) {
                    --y;
                    for (std::size_t r = 0; r < R; ++r) suffix[r] = AddMod(suffix[r], g.C[y * R + r], P[r]);
                }
                for (std::size_t r = 0; r < R; ++r)
                    out[r] = AddMod(out[r], MulMod(f.C[x * R + r], suffix[r], P[r]), P[r]);
            }
        }
        return out;
    }

private:
    struct List {
        std::vector<long long> V;  // ascending
        std::vector<U64> C;        // R residues a value
    };
    int M, N, K;
    std::vector<int> B;
    std::vector<U64> P;
    long long Sm = 1, Sn = 1;
    int Split = 0;
    std::vector<long long> Ends;
    // [block end][i]: least and greatest sums before (own term included) and after a point.
    std::vector<std::vector<long long>> MinPre, MaxPre, MinRest, MaxRest;
    std::vector<std::vector<std::vector<U64>>> Binom;  // [block][c][prime]

    static U64 AddMod(U64 a, U64 b, U64 p) {
        const U64 v = a + b;
        return v >= p ? v - p : v;
    }
    static void Lower(long long& a, long long b) { a = std::min(a, b); }
    static void Raise(long long& a, long long b) { a = std::max(a, b); }
    // Whether (block end k, i) lies on the lattice (k = 0: the origin).
    bool Valid(int k, int i) const {
        const long long d = k == 0 ? 0 : Ends[static_cast<std::size_t>(k) - 1];
        return i >= 0 && i <= M && i <= d && d - i <= N;
    }
    // b V^2 at the end of block k (0-based) with i observations of the first sample.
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
                        AddMod(row[static_cast<std::size_t>(c)][k], row[static_cast<std::size_t>(c - 1)][k], P[k]);
        return row;
    }
    // Over block k (0-based): forward from block end k to k + 1, adding the
    // term at the new point; backward from k + 1 to k, adding the term at
    // the old one. Values are capped and dropped against the other side's
    // bounds at the new point.
    std::vector<List> Step(const std::vector<List>& old, int k, bool forward, long long t) const {
        const std::size_t R = P.size();
        const int b = B[static_cast<std::size_t>(k)];
        const int to = forward ? k + 1 : k;
        std::vector<List> next(static_cast<std::size_t>(M) + 1);
        std::vector<long long> vals;
        std::vector<U64> res;
        std::vector<std::size_t> order;
        for (int i = 0; i <= M; ++i) {
            if (!Valid(to, i)) continue;
            const long long otherMin =
                (forward ? MinRest : MinPre)[static_cast<std::size_t>(to)][static_cast<std::size_t>(i)];
            const long long otherMax =
                (forward ? MaxRest : MaxPre)[static_cast<std::size_t>(to)][static_cast<std::size_t>(i)];
            if (otherMin == LLONG_MAX) continue;
            const long long cap = t - otherMin;  // from here on every partner reaches t
            vals.clear();
            res.clear();
            std::vector<std::size_t> runs = {0};
            for (int c = 0; c <= b; ++c) {
                const int s = forward ? i - c : i + c;
                if (s < 0 || s > M) continue;
                const List& from = old[static_cast<std::size_t>(s)];
                if (from.V.empty()) continue;
                const long long h = forward ? Term(k, i) : Term(k, s);
                const std::vector<U64>& w = Binom[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)];
                const bool one = c == 0 || c == b;
                for (std::size_t x = 0; x < from.V.size(); ++x) {
                    long long v = from.V[x] + h;
                    if (v > cap) v = cap;
                    if (v + otherMax < t) continue;
                    vals.push_back(v);
                    for (std::size_t r = 0; r < R; ++r)
                        res.push_back(one ? from.C[x * R + r] : MulMod(from.C[x * R + r], w[r], P[r]));
                }
                if (vals.size() > runs.back()) runs.push_back(vals.size());
            }
            // The runs are ascending: merged by index.
            order.resize(vals.size());
            for (std::size_t x = 0; x < order.size(); ++x) order[x] = x;
            for (std::size_t r = 2; r < runs.size(); ++r)
                std::inplace_merge(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(runs[r - 1]),
                                   order.begin() + static_cast<std::ptrdiff_t>(runs[r]),
                                   [&](std::size_t a, std::size_t c) { return vals[a] < vals[c]; });
            List& out = next[static_cast<std::size_t>(i)];
            for (std::size_t at : order) {
                if (out.V.empty() || out.V.back() != vals[at]) {
                    out.V.push_back(vals[at]);
                    out.C.insert(out.C.end(), R, 0);
                }
                U64* into = out.C.data() + (out.V.size() - 1) * R;
                for (std::size_t r = 0; r < R; ++r) into[r] = AddMod(into[r], res[at * R + r], P[r]);
            }
        }
        return next;
    }
};

}  // namespace modcount

#endif
