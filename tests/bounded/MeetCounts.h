// Exact counts of labellings with U >= t for one threshold t, independent of
// the library, small enough in memory for samples beyond 2^128 paths: counted
// modulo one prime below 2^31 at a time (a pass per prime, passes spread over
// threads), joined by the Chinese remainder theorem (ModularCounts.h).
//
// A pass walks forward from the origin over the block ends. Every partial sum
// at a point (its own term included) is congruent to every other modulo
// StepM + StepN (moving one observation across a block end changes one
// running value by that much), so a point holds a dense window of counts,
// one slot a value of that stride, between the sums that can still reach t
// and those that reach it whatever follows; the latter are summed into the
// point's sure count, and the former below the window are dropped. The sums
// after a point are the partial sums of the reversed lattice (blocks in
// reverse order, each term weighted by the block that follows the point, the
// running value negated), so the same walk over the reversed blocks gives
// them; without ties the reversed lattice is the lattice itself and one walk
// serves both. The halves meet across the block that holds the middle: each
// point before it is paired with every point after it, weighted by the
// block's binomial. For few large blocks, whose sums are sparse in their
// windows, points hold sorted lists of (sum, count) instead.
#ifndef QUORVANE_TESTS_MEETCOUNTS_H
#define QUORVANE_TESTS_MEETCOUNTS_H

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "ModularCounts.h"

namespace modcount {

using U32 = std::uint32_t;

// The largest `count` primes below 2^31.
inline std::vector<U64> SmallPrimes(int count) {
    std::vector<U64> p;
    for (U64 c = (static_cast<U64>(1) << 31) - 1; static_cast<int>(p.size()) < count; c -= 2)
        if (Prime(c)) p.push_back(c);
    return p;
}

// Floor of a / b for b > 0.
inline long long FloorDiv(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// One direction of the lattice: block ends 0..K, the term at end e is
// W[e] V^2 with V = i StepM - (E[e] - i) StepN, and the least and greatest
// sums before (own term included) and after (own term excluded) each point.
class CXMeetLattice {
public:
    int M, N, K;
    long long Sm, Sn, G;
    std::vector<int> B;                                                    // B[k]: the block from end k to end k + 1
    std::vector<long long> E;                                              // E[e]: observations before end e
    std::vector<long long> W;                                              // term weight at end e
    std::vector<std::vector<long long>> MinPre, MaxPre, MinRest, MaxRest;  // [e][i]

    CXMeetLattice(int m, int n, std::vector<int> blocks, bool reversed)
        : M(m), N(n), K(static_cast<int>(blocks.size())), B(std::move(blocks)) {
        const long long g = std::gcd(m, n);
        Sm = n / g;
        Sn = m / g;
        G = Sm + Sn;
        E.assign(static_cast<std::size_t>(K) + 1, 0);
        for (int k = 0; k < K; ++k) E[At(k + 1)] = E[At(k)] + B[At(k)];
        // Forward, the term at an end is weighted by the block that ends
        // there; reversed, by the block that starts there (the block that
        // ends there in the forward order).
        W.assign(static_cast<std::size_t>(K) + 1, 0);
        for (int e = 0; e <= K; ++e) W[At(e)] = reversed ? (e < K ? B[At(e)] : 0) : (e > 0 ? B[At(e - 1)] : 0);
        Bounds();
    }

    bool Valid(int e, int i) const { return i >= 0 && i <= M && i <= E[At(e)] && E[At(e)] - i <= N; }
    long long Term(int e, int i) const {
        const long long v = i * Sm - (E[At(e)] - i) * Sn;
        return W[At(e)] * v * v;
    }
    static std::size_t At(long long k) { return static_cast<std::size_t>(k); }

private:
    void Bounds() {
        const std::vector<long long> high(At(M) + 1, LLONG_MAX), low(At(M) + 1, LLONG_MIN);
        MinPre.assign(At(K) + 1, high);
        MaxPre.assign(At(K) + 1, low);
        MinRest = MinPre;
        MaxRest = MaxPre;
        MinPre[0][0] = MaxPre[0][0] = 0;
        for (int e = 1; e <= K; ++e)
            for (int i = 0; i <= M; ++i) {
                if (!Valid(e, i)) continue;
                for (int c = 0; c <= B[At(e - 1)] && c <= i; ++c) {
                    if (MinPre[At(e - 1)][At(i - c)] == LLONG_MAX) continue;
                    MinPre[At(e)][At(i)] = std::min(MinPre[At(e)][At(i)], MinPre[At(e - 1)][At(i - c)]);
                    MaxPre[At(e)][At(i)] = std::max(MaxPre[At(e)][At(i)], MaxPre[At(e - 1)][At(i - c)]);
                }
                if (MinPre[At(e)][At(i)] == LLONG_MAX) continue;
                MinPre[At(e)][At(i)] += Term(e, i);
                MaxPre[At(e)][At(i)] += Term(e, i);
            }
        MinRest[At(K)][At(M)] = MaxRest[At(K)][At(M)] = 0;
        for (int e = K - 1; e >= 0; --e)
            for (int i = 0; i <= M; ++i) {
                if (!Valid(e, i)) continue;
                for (int c = 0; c <= B[At(e)] && i + c <= M; ++c) {
                    if (MinRest[At(e + 1)][At(i + c)] == LLONG_MAX) continue;
                    const long long h = Term(e + 1, i + c);
                    MinRest[At(e)][At(i)] = std::min(MinRest[At(e)][At(i)], MinRest[At(e + 1)][At(i + c)] + h);
                    MaxRest[At(e)][At(i)] = std::max(MaxRest[At(e)][At(i)], MaxRest[At(e + 1)][At(i + c)] + h);
                }
            }
    }
};

// The counts of one point modulo a prime: of the sums Lo, Lo + G, ... in a
// window, or of the ascending sums V (a list), and of those that reach t
// whatever follows.
struct CXMeetPoint {
    long long Lo = 0;
    std::vector<long long> V;
    std::vector<U32> C;
    U32 Sure = 0;
};

class CXMeetCounter {
public:
    // Sizes in either order, blocks ascending by value adding up to m + n
    // (all 1 without ties), the threshold; points as windows or lists.
    CXMeetCounter(int m, int n, const std::vector<int>& blocks, long long t, bool lists = false)
        : Fwd(std::min(m, n), std::max(m, n), blocks, false), T(t), Lists(lists) {
        std::vector<int> rev(blocks.rbegin(), blocks.rend());
        Mirror = std::all_of(blocks.begin(), blocks.end(), [](int b) { return b == 1; });
        if (!Mirror) Rev = std::make_unique<CXMeetLattice>(Fwd.M, Fwd.N, rev, true);
        // The block holding the middle: the last end at or before it.
        const long long total = Fwd.E.back();
        S = 0;
        while (S + 1 < Fwd.K && 2 * Fwd.E[CXMeetLattice::At(S + 1)] <= total) ++S;
    }

    // C(m + n, m) modulo p (p above m + n).
    U64 Total(U64 p) const { return Binomial(Fwd.M + Fwd.N, Fwd.M, p); }

    // Labellings with U >= t modulo p; the most window slots held at once
    // raise *peakSlots.
    U64 Count(U64 p, long long* peakSlots = nullptr) const {
        long long held = 0, peak = 0;
        const int r = Fwd.K - S - 1;  // the reversed end of the point after the block
        std::vector<CXMeetPoint> left, right;
        if (Mirror) {
            // One walk serves both halves: ends S and r of the same lattice
            // (one diagonal when they agree, else two neighbours).
            std::vector<CXMeetPoint> at = Origin(Fwd, held);
            std::vector<CXMeetPoint>& early = S < r ? left : right;
            for (int e = 1; e <= std::max(S, r); ++e) {
                if (e - 1 == std::min(S, r) && S != r) {
                    early = at;
                    held += Slots(early);
                }
                at = Step(Fwd, at, e, p, held, peak);
            }
            (S < r ? right : left) = std::move(at);
        } else {
            std::vector<CXMeetPoint> at = Origin(Fwd, held);
            for (int e = 1; e <= S; ++e) at = Step(Fwd, at, e, p, held, peak);
            left = std::move(at);
            at = Origin(*Rev, held);
            for (int e = 1; e <= r; ++e) at = Step(*Rev, at, e, p, held, peak);
            right = std::move(at);
        }
        peak = std::max(peak, held);
        if (peakSlots != nullptr) *peakSlots = std::max(*peakSlots, peak);
        const bool shared = Mirror && S == r;
        return Meet(left, shared ? left : right, shared, p);
    }

    // Counts modulo every prime, on `threads` threads (a pass per prime);
    // the most slots a pass held.
    std::vector<U64> Counts(const std::vector<U64>& primes, int threads, long long* peakSlots = nullptr) const {
        std::vector<U64> out(primes.size());
        std::vector<long long> peaks(primes.size(), 0);
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (std::size_t k; (k = next.fetch_add(1)) < primes.size();) out[k] = Count(primes[k], &peaks[k]);
        };
        std::vector<std::thread> pool;
        for (int w = 1; w < threads; ++w) pool.emplace_back(work);
        work();
        for (std::thread& th : pool) th.join();
        for (long long k : peaks)
            if (peakSlots != nullptr) *peakSlots = std::max(*peakSlots, k);
        return out;
    }

private:
    CXMeetLattice Fwd;
    std::unique_ptr<CXMeetLattice> Rev;
    long long T;
    bool Lists;
    bool Mirror = false;
    int S = 0;  // the block from end S to S + 1 holds the middle

    static U64 Add(U64 a, U64 b, U64 p) {
        const U64 v = a + b;
        return v >= p ? v - p : v;
    }
    // Both below p < 2^31: the product fits 64 bits.
    static U64 Mul(U64 a, U64 b, U64 p) { return a * b % p; }
    static U64 Binomial(int a, int b, U64 p) {
        U64 num = 1, den = 1;
        for (int k = 1; k <= b; ++k) {
            num = MulMod(num, static_cast<U64>(a - b + k), p);
            den = MulMod(den, static_cast<U64>(k), p);
        }
        return MulMod(num, PowMod(den, p - 2, p), p);
    }
    // C(b, c) mod p for c = 0..b.
    static std::vector<U64> Row(int b, U64 p) {
        std::vector<U64> row(static_cast<std::size_t>(b) + 1, 1);
        for (int c = 1; c <= b; ++c)
            row[static_cast<std::size_t>(c)] =
                MulMod(MulMod(row[static_cast<std::size_t>(c - 1)], static_cast<U64>(b - c + 1), p),
                       PowMod(static_cast<U64>(c), p - 2, p), p);
        return row;
    }
    static long long Slots(const std::vector<CXMeetPoint>& d) {
        long long s = 0;
        for (const CXMeetPoint& x : d) s += static_cast<long long>(x.C.size() + 2 * x.V.size());
        return s;
    }
    // The window of point (e, i): its lowest sum and its length.
    std::pair<long long, long long> Window(const CXMeetLattice& L, int e, int i) const {
        const std::size_t a = CXMeetLattice::At(e), b = CXMeetLattice::At(i);
        const long long minPre = L.MinPre[a][b];
        const long long from = std::max(T - L.MaxRest[a][b], minPre);
        const long long lo = minPre + (from - minPre + L.G - 1) / L.G * L.G;
        const long long hi = std::min(L.MaxPre[a][b], T - L.MinRest[a][b] - 1);
        return {lo, hi >= lo ? (hi - lo) / L.G + 1 : 0};
    }
    std::vector<CXMeetPoint> Origin(const CXMeetLattice& L, long long& held) const {
        std::vector<CXMeetPoint> d(CXMeetLattice::At(L.M) + 1);
        const auto [lo, len] = Window(L, 0, 0);
        if (0 >= T - L.MinRest[0][0]) {
            d[0].Sure = 1;
        } else if (len > 0) {
            d[0].Lo = lo;
            d[0].C.assign(1, 1);
            if (Lists) d[0].V.assign(1, 0);
            held += Lists ? 3 : 1;
        }
        return d;
    }
    // From end e - 1 to end e, points from the top down, each source freed
    // once no point still to come reads it.
    std::vector<CXMeetPoint> Step(const CXMeetLattice& L, std::vector<CXMeetPoint>& old, int e, U64 p, long long& held,
                                  long long& peak) const {
        if (Lists) return StepLists(L, old, e, p, held, peak);
        const int b = L.B[CXMeetLattice::At(e - 1)];
        const std::vector<U64> w = Row(b, p);
        std::vector<CXMeetPoint> d(old.size());
        for (int i = L.M; i >= 0; --i) {
            CXMeetPoint& to = d[CXMeetLattice::At(i)];
            if (L.Valid(e, i) && L.MinPre[CXMeetLattice::At(e)][CXMeetLattice::At(i)] != LLONG_MAX) {
                const auto [lo, len] = Window(L, e, i);
                to.Lo = lo;
                to.C.assign(static_cast<std::size_t>(len), 0);
                held += len;
                peak = std::max(peak, held);
                const long long h = L.Term(e, i);
                U64 sure = 0;
                for (int c = 0; c <= b && c <= i; ++c) {
                    const CXMeetPoint& from = old[CXMeetLattice::At(i - c)];
                    const U64 wc = w[static_cast<std::size_t>(c)];
                    sure = Add(sure, Mul(from.Sure, wc, p), p);
                    if (from.C.empty()) continue;
                    const long long sl = static_cast<long long>(from.C.size());
                    const long long off = (from.Lo + h - lo) / L.G;  // exact: one residue class
                    const long long x0 = std::max(0LL, -off), x1 = std::min(sl, len - off);
                    const U32* in = from.C.data();
                    if (x1 > x0) {
                        U32* out = to.C.data() + (off + x0);
                        if (wc == 1)
                            for (long long x = 0; x < x1 - x0; ++x)
                                out[x] = static_cast<U32>(Add(out[x], in[x0 + x], p));
                        else
                            ShiftAdd(out, in + x0, x1 - x0, wc, p);
                    }
                    U64 over = 0;
                    for (long long x = std::max(x0, x1); x < sl; ++x) over += in[x];
                    sure = Add(sure, Mul(over % p, wc, p), p);
                }
                to.Sure = static_cast<U32>(sure);
                Trim(to, L.G, held);
            }
            // No point below i reads source i.
            CXMeetPoint& gone = old[CXMeetLattice::At(i)];
            held -= static_cast<long long>(gone.C.size());
            std::vector<U32>().swap(gone.C);
        }
        return d;
    }
    // out[x] += w in[x] mod p for x below n, with w's quotient by p in 32
    // bits fixed ahead (each product then needs no division).
    static void ShiftAdd(U32* out, const U32* in, long long n, U64 w, U64 p) {
        const U64 ws = (w << 32) / p;
        for (long long x = 0; x < n; ++x) {
            const U64 a = in[x];
            U64 r = w * a - ((ws * a) >> 32) * p;  // w a mod p, or that plus p
            r = r >= p ? r - p : r;
            const U64 v = out[x] + r;
            out[x] = static_cast<U32>(v >= p ? v - p : v);
        }
    }
    // The same with lists: a point's entries from every source, capped,
    // dropped and weighted, sorted and equal sums merged (zero counts left
    // out).
    std::vector<CXMeetPoint> StepLists(const CXMeetLattice& L, std::vector<CXMeetPoint>& old, int e, U64 p,
                                       long long& held, long long& peak) const {
        const int b = L.B[CXMeetLattice::At(e - 1)];
        const std::vector<U64> w = Row(b, p);
        std::vector<CXMeetPoint> d(old.size());
        std::vector<std::pair<long long, U32>> all;
        for (int i = L.M; i >= 0; --i) {
            CXMeetPoint& to = d[CXMeetLattice::At(i)];
            if (L.Valid(e, i) && L.MinPre[CXMeetLattice::At(e)][CXMeetLattice::At(i)] != LLONG_MAX) {
                const std::size_t a = CXMeetLattice::At(e), z = CXMeetLattice::At(i);
                const long long cap = T - L.MinRest[a][z], floor = T - L.MaxRest[a][z], h = L.Term(e, i);
                U64 sure = 0;
                all.clear();
                for (int c = 0; c <= b && c <= i; ++c) {
                    const CXMeetPoint& from = old[CXMeetLattice::At(i - c)];
                    const U64 wc = w[static_cast<std::size_t>(c)];
                    sure = Add(sure, Mul(from.Sure, wc, p), p);
                    for (std::size_t x = 0; x < from.V.size(); ++x) {
                        const long long v = from.V[x] + h;
                        const U64 n = Mul(from.C[x], wc, p);
                        if (v >= cap)
                            sure = Add(sure, n, p);
                        else if (v >= floor)
                            all.emplace_back(v, static_cast<U32>(n));
                    }
                }
                std::sort(all.begin(), all.end());
                for (std::size_t x = 0; x < all.size();) {
                    U64 n = 0;
                    std::size_t y = x;
                    for (; y < all.size() && all[y].first == all[x].first; ++y) n = Add(n, all[y].second, p);
                    if (n != 0) {
                        to.V.push_back(all[x].first);
                        to.C.push_back(static_cast<U32>(n));
                    }
                    x = y;
                }
                to.Sure = static_cast<U32>(sure);
                held += static_cast<long long>(to.V.size()) * 3;  // a value word is two count slots
                peak = std::max(peak, held);
            }
            CXMeetPoint& gone = old[CXMeetLattice::At(i)];
            held -= static_cast<long long>(gone.V.size()) * 3;
            std::vector<U32>().swap(gone.C);
            std::vector<long long>().swap(gone.V);
        }
        return d;
    }
    // Zero counts at either end of a window are dropped (they add nothing
    // modulo p).
    static void Trim(CXMeetPoint& x, long long g, long long& held) {
        std::size_t a = 0, z = x.C.size();
        while (a < z && x.C[a] == 0) ++a;
        while (z > a && x.C[z - 1] == 0) --z;
        if (a == 0 && z == x.C.size()) return;
        held -= static_cast<long long>(x.C.size() - (z - a));
        std::vector<U32> kept(x.C.begin() + static_cast<std::ptrdiff_t>(a),
                              x.C.begin() + static_cast<std::ptrdiff_t>(z));
        x.C.swap(kept);
        x.Lo += static_cast<long long>(a) * g;
    }
    // Pairs across the block from end S to S + 1: left point i with right
    // point j = i + c (held by the reversed walk at M - j), weight C(b, c).
    // The right points' counts become the sums of their entries from each
    // on: in place, unless both halves are one walk's points.
    U64 Meet(const std::vector<CXMeetPoint>& left, std::vector<CXMeetPoint>& right, bool shared, U64 p) const {
        const int b = Fwd.B[CXMeetLattice::At(S)];
        const std::vector<U64> w = Row(b, p);
        std::vector<U64> open(right.size(), 0);
        for (std::size_t j = 0; j < right.size(); ++j) {
            std::vector<U32>& c = right[j].C;
            U64 acc = 0;
            for (std::size_t y = c.size(); y-- > 0;) {
                acc = Add(acc, c[y], p);
                if (!shared) c[y] = static_cast<U32>(acc);
            }
            open[j] = acc;
        }
        std::vector<U32> scratch;
        U64 count = 0;
        for (int i = 0; i <= Fwd.M; ++i) {
            const CXMeetPoint& f = left[CXMeetLattice::At(i)];
            U64 openF = 0;
            for (U32 v : f.C) openF = Add(openF, v, p);
            for (int c = 0; c <= b && i + c <= Fwd.M; ++c) {
                const std::size_t at = CXMeetLattice::At(Fwd.M - i - c);
                const CXMeetPoint& q = right[at];
                U64 pairs = Add(Mul(f.Sure, Add(open[at], q.Sure, p), p), Mul(openF, q.Sure, p), p);
                if (!f.C.empty() && !q.C.empty()) {
                    const U32* tail = q.C.data();
                    if (shared) {
                        scratch.resize(q.C.size());
                        U64 acc = 0;
                        for (std::size_t y = q.C.size(); y-- > 0;)
                            scratch[y] = static_cast<U32>(acc = Add(acc, q.C[y], p));
                        tail = scratch.data();
                    }
                    pairs =
                        Add(pairs, static_cast<U64>((Lists ? PairLists(f, q, tail) : PairWindows(f, q, tail)) % p), p);
                }
                count = Add(count, Mul(pairs, w[static_cast<std::size_t>(c)], p), p);
            }
        }
        return count;
    }
    // Sum of f's counts times those of q's entries that reach T with them
    // (tail: q's sums from each entry on), unreduced. Lists: for sums of f
    // ascending, partners from an ever lower entry on.
    U128 PairLists(const CXMeetPoint& f, const CXMeetPoint& q, const U32* tail) const {
        U128 acc = 0;
        std::size_t y = q.V.size();
        for (std::size_t x = 0; x < f.V.size(); ++x) {
            while (y > 0 && q.V[y - 1] >= T - f.V[x]) --y;
            if (y < q.V.size()) acc += static_cast<U64>(f.C[x]) * tail[y];
        }
        return acc;
    }
    // Windows: slot x of f with slot y of q reaches T when x + y >= need.
    U128 PairWindows(const CXMeetPoint& f, const CXMeetPoint& q, const U32* tail) const {
        const long long g = Fwd.G;
        const long long need = FloorDiv(T - f.Lo - q.Lo + g - 1, g);
        const long long lf = static_cast<long long>(f.C.size()), lq = static_cast<long long>(q.C.size());
        U128 acc = 0;
        for (long long x = std::max(0LL, need - lq + 1); x < lf; ++x)
            acc +=
                static_cast<U64>(f.C[static_cast<std::size_t>(x)]) * tail[CXMeetLattice::At(std::max(0LL, need - x))];
        return acc;
    }
};

}  // namespace modcount

#endif
