// Open partial values of the one-statistic tabulation counted three ways, by
// diagonal up to the split (nothing is tabulated; the sets are bitsets):
//
//   quorvane_bounded_classes [N:P ...] [--budget GB]
//   quorvane_bounded_classes --check
//
// For balanced tie-free sizes (m = n - 1; by default 60 and 88 at p = 1e-6,
// 80 and 114 at 1e-3, 100 and 159 at 0.05) at the asymptotic critical value
// t for p, each diagonal of the forward half gives
//   slots:   the open slots of the dense windows (the library's footprint
//            rule over the stride),
//   support: the partial sums in those windows that some path attains,
//   classes: the attainable open sums told apart by the rests: a and a' at
//            point Q end alike on every completion iff no rest attainable
//            from Q lies in [t - a', t - a), so a is held as the class of the
//            least attainable rest r >= t - a,
//   rests:   the attainable rests of the points' windows (the classes there
//            could be, whatever the prefixes) and the bits of those windows.
// The rests of every point up to the split come from a backward pass of
// attainable-rest sets, each kept within the range of rests its point's
// prefixes can meet; the support from a forward pass of attainable sums
// within the open windows. Classes are counted twice: from the two sets at
// each point, and by a forward pass that snaps each value to its class at
// every point (a mismatch is reported and fails the run). Where the rest
// sets of every diagonal exceed the budget (default 5 GB), those of one in
// about sqrt(split) diagonals are kept and the others made again a block at
// a time; sizes that still exceed it are skipped. With --check: both
// passes and both class counts against every path of small lattices.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "quorvane.h"
#include "statistic/CXCVM.h"
#include "tailprob/CXBoundedLattice.h"
#include "tailprob/CXPathTotal.h"

namespace {

using Word = std::uint64_t;

long long FloorDiv(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
long long CeilDiv(long long a, long long b) { return -FloorDiv(-a, b); }

// A set of values Base + j Step, 0 <= j < Bits, as a bitset.
struct CXSet {
    long long Base = 0, Step = 1, Bits = 0;
    std::vector<Word> W;

    // The values of [lo, hi] congruent to anchor modulo stride (stride 0:
    // anchor alone).
    void Window(long long lo, long long hi, long long anchor, long long stride) {
        if (stride == 0) {
            lo = std::max(lo, anchor);
            hi = std::min(hi, anchor);
        }
        Step = stride > 0 ? stride : 1;
        Base = anchor + CeilDiv(lo - anchor, Step) * Step;
        Bits = lo > hi || Base > hi ? 0 : (hi - Base) / Step + 1;
        W.assign(static_cast<std::size_t>((Bits + 63) / 64), 0);
    }
    long long Value(long long j) const { return Base + j * Step; }
    // The index of the least value >= v (v at or above Base).
    long long Above(long long v) const { return CeilDiv(v - Base, Step); }
    void Set(long long j) { W[static_cast<std::size_t>(j >> 6)] |= Word{1} << (j & 63); }
    bool Has(long long j) const {
        return j >= 0 && j < Bits && ((W[static_cast<std::size_t>(j >> 6)] >> (j & 63)) & 1) != 0;
    }
    long long Count() const {
        long long c = 0;
        for (Word w : W) c += __builtin_popcountll(w);
        return c;
    }
    // The least set index >= j, or Bits.
    long long Next(long long j) const {
        if (j < 0) j = 0;
        if (j >= Bits) return Bits;
        std::size_t q = static_cast<std::size_t>(j >> 6);
        Word w = W[q] & (~Word{0} << (j & 63));
        while (w == 0) {
            if (++q == W.size()) return Bits;
            w = W[q];
        }
        return static_cast<long long>(q) * 64 + __builtin_ctzll(w);
    }
    // The greatest set index <= j, or -1.
    long long Prev(long long j) const {
        if (j >= Bits) j = Bits - 1;
        if (j < 0) return -1;
        std::size_t q = static_cast<std::size_t>(j >> 6);
        const int r = static_cast<int>(j & 63);
        Word w = W[q] & (r == 63 ? ~Word{0} : (Word{1} << (r + 1)) - 1);
        while (w == 0) {
            if (q == 0) return -1;
            w = W[--q];
        }
        return static_cast<long long>(q) * 64 + 63 - __builtin_clzll(w);
    }
    // 64 bits from index s on (zero outside the set).
    Word Read(long long s) const {
        const long long q = FloorDiv(s, 64), r = s - 64 * q, n = static_cast<long long>(W.size());
        const Word lo = q >= 0 && q < n ? W[static_cast<std::size_t>(q)] : 0;
        const Word hi = q + 1 >= 0 && q + 1 < n ? W[static_cast<std::size_t>(q + 1)] : 0;
        return r == 0 ? lo : (lo >> r) | (hi << (64 - r));
    }
    // Adds the values of src moved by off that fall in this set's range
    // (they lie on its lattice: src's stride is a multiple of this one's).
    void Add(const CXSet& src, long long off) {
        if (src.Bits == 0 || Bits == 0) return;
        const long long from = src.Base + off - Base;
        if (src.Step == Step || src.Bits == 1) {
            const long long d = from / Step;  // exact: the lattices agree
            const long long first = std::max(0LL, d), last = std::min(Bits, src.Bits + d) - 1;
            for (long long q = first >> 6; first <= last && q <= last >> 6; ++q)
                W[static_cast<std::size_t>(q)] |= src.Read(64 * q - d);
            if (Bits & 63) W.back() &= (Word{1} << (Bits & 63)) - 1;
            return;
        }
        for (long long j = src.Next(0); j < src.Bits; j = src.Next(j + 1)) {
            const long long at = (from + j * src.Step) / Step;
            if (at >= 0 && at < Bits) Set(at);
        }
    }
};

// The sums of one diagonal (over its points).
struct CXFigures {
    double Slots = 0, Support = 0, Classes = 0, Rests = 0, RestBits = 0;
};

// What the passes give at one point of the forward half, for the check.
struct CXPoint {
    int K, I;
    const CXSet *Pre, *Rest;  // attainable open sums; attainable rests of the window
    long long Classes, Snapped;
};

class CXClassCount {
public:
    // every: the rest sets of every diagonal up to the split are kept
    // (0), or those of every `every`-th and of the one after the split, the
    // others made again from them a block at a time as the forward pass
    // reaches them.
    CXClassCount(const CXBoundedLattice& lattice, long long t, int every) : L(lattice), T(t), Every(every) {}

    // The most bytes of rest sets held at once.
    double RestBytes() const {
        std::vector<double> bits(static_cast<std::size_t>(L.Split) + 2, 0);
        for (int k = 0; k <= L.Split + 1; ++k)
            for (int i = L.Lo[k]; i <= L.Hi[k]; ++i)
                bits[static_cast<std::size_t>(k)] += static_cast<double>(RestWindow(L.At(k, i)).Bits);
        double kept = 0, block = 0, widest = 0;
        for (int k = 0; k <= L.Split + 1; ++k) {
            const double b = bits[static_cast<std::size_t>(k)];
            if (Every == 0) {
                kept += b;
                continue;
            }
            if (Kept(k)) kept += b;
            block = k % Every == 0 ? b : block + b;
            widest = std::max(widest, block);
        }
        return (kept + widest) / 8;
    }

    // Both passes; Figures[k] for k = 0..Split. The points where the snapped
    // count differs from the direct one, or the open window from the
    // footprint rule's.
    long long Run(const std::function<void(const CXPoint&)>& visit) {
        Backward();
        return Forward(visit);
    }
    std::vector<CXFigures> Figures;

private:
    const CXBoundedLattice& L;
    const long long T;
    const int Every;
    std::vector<std::vector<CXSet>> Rests;  // diagonals 0..Split + 1, those held

    bool Kept(int k) const { return Every == 0 || k % Every == 0 || k == L.Split + 1; }

    // Rests that prefixes at the point can meet: [t - MaxPre, t - MinPre],
    // and the least rest (below it every value folds).
    CXSet RestWindow(std::size_t at) const {
        CXSet s;
        s.Window(std::max(L.MinRest[at], T - L.MaxPre[at]), std::min(L.MaxRest[at], T - L.MinPre[at]), L.MinRest[at],
                 L.BackStride[at]);
        return s;
    }
    // The open partial sums: neither folded (a + MinRest >= t) nor dropped
    // (a + MaxRest < t).
    CXSet PreWindow(std::size_t at) const {
        CXSet s;
        s.Window(std::max(L.MinPre[at], T - L.MaxRest[at]), std::min(L.MaxPre[at], T - L.MinRest[at] - 1), L.MinPre[at],
                 L.Stride[at]);
        return s;
    }

    // The rest sets of diagonal k from those of k + 1 (none for the end).
    std::vector<CXSet> RestsOf(int k, const std::vector<CXSet>& next) const {
        std::vector<CXSet> here(static_cast<std::size_t>(L.Hi[k] - L.Lo[k] + 1));
        for (int i = L.Lo[k]; i <= L.Hi[k]; ++i) {
            CXSet& r = here[static_cast<std::size_t>(i - L.Lo[k])];
            r = RestWindow(L.At(k, i));
            if (k == L.K) {
                if (r.Bits > 0) r.Set(0);  // the end: the empty rest
                continue;
            }
            for (int j = std::max(i, L.Lo[k + 1]); j <= std::min(i + L.Blocks[k + 1], L.Hi[k + 1]); ++j)
                r.Add(next[static_cast<std::size_t>(j - L.Lo[k + 1])], L.Shift[L.At(k + 1, j)]);
        }
        return here;
    }

    void Backward() {
        Rests.assign(static_cast<std::size_t>(L.Split) + 2, {});
        std::vector<CXSet> next;
        for (int k = L.K; k >= 0; --k) {
            next = RestsOf(k, next);
            if (k <= L.Split + 1 && Kept(k)) Rests[static_cast<std::size_t>(k)] = next;
        }
    }

    // The rest sets of diagonal k, made again with its block from the kept
    // diagonal above the block where they are not held.
    const std::vector<CXSet>& RestsAt(int k) {
        if (!Rests[static_cast<std::size_t>(k)].empty()) return Rests[static_cast<std::size_t>(k)];
        const int first = k - k % Every, from = std::min(first + Every, L.Split + 1);
        std::vector<CXSet> next = Rests[static_cast<std::size_t>(from)];
        for (int j = from - 1; j > first; --j) {
            next = RestsOf(j, next);
            Rests[static_cast<std::size_t>(j)] = next;
        }
        return Rests[static_cast<std::size_t>(k)];
    }

    // The class of value v at point `at` with rests r: the index of the
    // least attainable rest >= t - v, r.Bits for the class above the window
    // (every rest there lies beyond t - MinPre), -1 where v folds or drops.
    long long ClassOf(std::size_t at, const CXSet& r, long long v) const {
        const long long x = T - v;
        if (x <= L.MinRest[at] || x > L.MaxRest[at]) return -1;
        return r.Next(r.Above(x));
    }

    // Distinct classes of the attainable open sums: from the greatest sum
    // down, each class found skips the sums that share it.
    static long long DirectClasses(const CXSet& pre, const CXSet& rest, long long t) {
        long long count = 0;
        for (long long i = pre.Prev(pre.Bits - 1); i >= 0;) {
            const long long c = rest.Next(rest.Above(t - pre.Value(i)));
            ++count;
            if (c == rest.Bits) break;
            i = pre.Prev(std::min(i - 1, FloorDiv(t - rest.Value(c) - 1 - pre.Base, pre.Step)));
        }
        return count;
    }

    // The snapped classes at point `at` reached from a predecessor's: each
    // class's value (t - its rest, or the least prefix there for the class
    // above the window) moved by the point's term and snapped again.
    void Snap(std::size_t from, const CXSet& fromRest, const std::vector<char>& fromClasses, std::size_t at,
              const CXSet& rest, std::vector<char>& classes) const {
        for (long long c = 0; c <= fromRest.Bits; ++c) {
            if (!fromClasses[static_cast<std::size_t>(c)]) continue;
            const long long v = (c == fromRest.Bits ? L.MinPre[from] : T - fromRest.Value(c)) + L.Shift[at];
            const long long to = ClassOf(at, rest, v);
            if (to >= 0) classes[static_cast<std::size_t>(to)] = 1;
        }
    }

    long long Forward(const std::function<void(const CXPoint&)>& visit) {
        Figures.assign(static_cast<std::size_t>(L.Split) + 1, CXFigures());
        long long bad = 0;
        std::vector<CXSet> prev, pre;
        std::vector<std::vector<char>> prevClasses, classes;
        for (int k = 0; k <= L.Split; ++k) {
            const std::size_t width = static_cast<std::size_t>(L.Hi[k] - L.Lo[k] + 1);
            pre.assign(width, CXSet());
            classes.assign(width, {});
            const std::vector<CXSet>& rests = RestsAt(k);
            CXFigures& f = Figures[static_cast<std::size_t>(k)];
            for (int i = L.Lo[k]; i <= L.Hi[k]; ++i) {
                const std::size_t at = L.At(k, i), x = static_cast<std::size_t>(i - L.Lo[k]);
                const CXSet& rest = rests[x];
                CXSet& p = pre[x];
                p = PreWindow(at);
                std::vector<char>& cl = classes[x];
                cl.assign(static_cast<std::size_t>(rest.Bits) + 1, 0);
                if (k == 0) {
                    if (p.Bits > 0) p.Set(0);
                    const long long c = ClassOf(at, rest, 0);
                    if (c >= 0) cl[static_cast<std::size_t>(c)] = 1;
                } else {
                    for (int s = std::max(i - L.Blocks[k], L.Lo[k - 1]); s <= std::min(i, L.Hi[k - 1]); ++s) {
                        const std::size_t y = static_cast<std::size_t>(s - L.Lo[k - 1]);
                        p.Add(prev[y], L.Shift[at]);
                        Snap(L.At(k - 1, s), Rests[static_cast<std::size_t>(k - 1)][y], prevClasses[y], at, rest, cl);
                    }
                }
                const long long direct = DirectClasses(p, rest, T);
                long long snapped = 0;
                for (char c : cl) snapped += c;
                if (snapped != direct) ++bad;
                const long long slots = L.ForwardBound(static_cast<long long>(at), T, T, true);
                if (slots != p.Bits) ++bad;
                f.Slots += static_cast<double>(slots);
                f.Support += static_cast<double>(p.Count());
                f.Classes += static_cast<double>(direct);
                // The window's rests above the least one (the least folds).
                f.Rests += static_cast<double>(rest.Count() - (rest.Has(0) && rest.Base == L.MinRest[at]));
                f.RestBits += static_cast<double>(rest.Bits);
                if (visit) visit({k, i, &p, &rest, direct, snapped});
            }
            prev.swap(pre);
            prevClasses.swap(classes);
            if (k > 0) Rests[static_cast<std::size_t>(k - 1)].clear();  // no later diagonal reads it
            if (k == L.Split) Rests[static_cast<std::size_t>(k + 1)].clear();
        }
        return bad;
    }
};

long long Threshold(int m, int n, double alpha) {
    const int one = 1;
    double x = 0;
    CvMTestCritValAsymp(&m, &n, &alpha, &one, &x);
    return CXCVM(m, n).ToInt(x);
}

std::vector<int> Ones(int total) {
    std::vector<int> b(static_cast<std::size_t>(total) + 1, 1);
    b[0] = 0;
    return b;
}

// One size at one p: the diagonals' figures and the peaks, as a table row.
struct CXPeak {
    double Slots = 0, Support = 0, Classes = 0, Rests = 0, RestBytes = 0;
};

bool Size(int n, double alpha, double budget, std::vector<std::string>& rows) {
    const int m = n - 1;
    const long long t = Threshold(m, n, alpha);
    const CXCVM cvm(m, n);
    const CXPathTotal total(m, n);
    const CXBoundedLattice lattice(m, n, cvm.StepM, cvm.StepN, Ones(m + n), total.Kind, nullptr);
    // Every diagonal's rest sets kept where they fit, else those of about
    // one in sqrt(split) of them.
    int every = 0;
    double bytes = CXClassCount(lattice, t, 0).RestBytes();
    if (bytes > budget) {
        every = static_cast<int>(std::sqrt(static_cast<double>(lattice.Split + 1))) + 1;
        bytes = CXClassCount(lattice, t, every).RestBytes();
    }
    CXClassCount count(lattice, t, every);
    std::printf("\n#### n = %d, m = %d, p = %g (t = %lld), split at %d: rest sets held %.2f GB (%s)\n\n", n, m, alpha,
                t, lattice.Split, bytes / 1e9,
                every == 0 ? "every diagonal" : ("every " + std::to_string(every) + "th diagonal and a block").c_str());
    char row[512];
    if (bytes > budget) {
        std::printf("skipped: the rest sets exceed the budget of %.1f GB\n", budget / 1e9);
        std::snprintf(row, sizeof row, "| %d | %g | skipped | | | | | | | %.2f |", n, alpha, bytes / 1e9);
        rows.push_back(row);
        return true;
    }
    const long long bad = count.Run(nullptr);
    std::printf(
        "| diagonal | open slots | support | classes | classes / slots | rests of the windows | rest bits |\n"
        "|---|---|---|---|---|---|---|\n");
    CXPeak peak;
    for (int k = 1; k <= lattice.Split; ++k) {
        const CXFigures& f = count.Figures[static_cast<std::size_t>(k)];
        peak.Slots = std::max(peak.Slots, f.Slots);
        peak.Support = std::max(peak.Support, f.Support);
        peak.Classes = std::max(peak.Classes, f.Classes);
        peak.Rests = std::max(peak.Rests, f.Rests);
        peak.RestBytes += f.RestBits / 8;
        if (k % std::max(1, lattice.Split / 8) == 0 || k == lattice.Split)
            std::printf("| %d | %.4g | %.4g | %.4g | %.3g | %.4g | %.4g |\n", k, f.Slots, f.Support, f.Classes,
                        f.Slots > 0 ? f.Classes / f.Slots : 0.0, f.Rests, f.RestBits);
    }
    std::printf("\nsnapped pass and direct count: %s\n", bad == 0 ? "agree at every point" : "DISAGREE");
    std::snprintf(row, sizeof row, "| %d | %g | %.4g | %.4g | %.4g | %.4g | %.3g | %.3g | %.3g | %.2f |", n, alpha,
                  peak.Slots, peak.Support, peak.Classes, peak.Rests, peak.Support / peak.Slots,
                  peak.Classes / peak.Slots, peak.Slots / peak.Classes, peak.RestBytes / 1e9);
    rows.push_back(row);
    std::fflush(stdout);
    return bad == 0;
}

// Every path of small lattices: the attainable open sums and window rests
// of each point up to the split, and the classes as distinct outcomes (how
// many attainable rests of the point reach t from the sum), against both
// counts. The number of mismatches (0 expected).
long long Check() {
    struct CXShape {
        int M, N;
        std::vector<int> Blocks;
    };
    std::vector<CXShape> shapes = {{5, 6, Ones(11)},
                                   {4, 7, {0, 2, 1, 3, 1, 2, 2}},
                                   {6, 7, Ones(13)},
                                   {8, 9, Ones(17)},
                                   {10, 11, Ones(21)},
                                   {11, 12, Ones(23)},
                                   {7, 9, {0, 1, 2, 1, 1, 3, 1, 1, 2, 1, 2, 1}}};
    long long bad = 0, points = 0, cases = 0, sums = 0, classes = 0;
    for (const CXShape& sh : shapes) {
        const CXCVM cvm(sh.M, sh.N);
        const CXPathTotal total(sh.M, sh.N);
        const CXBoundedLattice L(sh.M, sh.N, cvm.StepM, cvm.StepN, sh.Blocks, total.Kind, nullptr);
        const std::size_t P = static_cast<std::size_t>(L.Points());
        std::vector<std::set<long long>> pres(P), rests(P);
        std::vector<long long> us;
        std::vector<int> at(static_cast<std::size_t>(L.K) + 1, 0);
        std::vector<long long> pre(at.size(), 0);
        std::function<void(int)> walk = [&](int k) {
            if (k <= L.K) {
                for (int i = std::max(at[k - 1], L.Lo[k]); i <= std::min(at[k - 1] + L.Blocks[k], L.Hi[k]); ++i) {
                    at[k] = i;
                    pre[k] = pre[k - 1] + L.Shift[L.At(k, i)];
                    walk(k + 1);
                }
                return;
            }
            us.push_back(pre[L.K]);
            for (int j = 0; j <= L.K; ++j) {
                pres[L.At(j, at[j])].insert(pre[j]);
                rests[L.At(j, at[j])].insert(pre[L.K] - pre[j]);
            }
        };
        walk(1);
        std::sort(us.begin(), us.end());
        std::vector<std::vector<long long>> sorted(P);
        for (std::size_t p = 0; p < P; ++p) sorted[p].assign(rests[p].begin(), rests[p].end());
        // Thresholds from every part of the distribution, both ends beyond.
        std::vector<long long> ts = {us.front() - 1, us.front(), us.back(), us.back() + 1};
        for (double q : {0.5, 0.8, 0.95, 0.99, 0.999})
            ts.push_back(us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]);
        for (long long t : ts) {
            // Rest sets kept on every diagonal, or made again by blocks of
            // two or three.
            const int spacing[] = {0, 2, 3};
            CXClassCount count(L, t, spacing[cases % 3]);
            ++cases;
            bad += count.Run([&](const CXPoint& q) {
                ++points;
                const std::size_t p = L.At(q.K, q.I);
                const long long lo = std::max(L.MinPre[p], t - L.MaxRest[p]);
                const long long hi = std::min(L.MaxPre[p], t - L.MinRest[p] - 1);
                const long long rlo = std::max(L.MinRest[p], t - L.MaxPre[p]);
                const long long rhi = std::min(L.MaxRest[p], t - L.MinPre[p]);
                std::set<long long> open, outcomes, got, gotRests, window;
                for (long long a : pres[p])
                    if (a >= lo && a <= hi) {
                        open.insert(a);
                        // The attainable rests with a + r >= t.
                        outcomes.insert(sorted[p].end() - std::lower_bound(sorted[p].begin(), sorted[p].end(), t - a));
                    }
                for (long long r : rests[p])
                    if (r >= rlo && r <= rhi) window.insert(r);
                for (long long j = 0; j < q.Pre->Bits; ++j)
                    if (q.Pre->Has(j)) got.insert(q.Pre->Value(j));
                for (long long j = 0; j < q.Rest->Bits; ++j)
                    if (q.Rest->Has(j)) gotRests.insert(q.Rest->Value(j));
                const long long n = static_cast<long long>(outcomes.size());
                sums += static_cast<long long>(open.size());
                classes += n;
                const bool ok = got == open && gotRests == window && q.Classes == n && q.Snapped == n;
                if (!ok) {
                    ++bad;
                    if (bad <= 5)
                        std::printf(
                            "mismatch at (%d, %d), t = %lld: sums %zu/%zu, rests %zu/%zu, classes %lld, "
                            "snapped %lld, outcomes %lld\n",
                            q.K, q.I, t, got.size(), open.size(), gotRests.size(), window.size(), q.Classes, q.Snapped,
                            n);
                }
            });
        }
    }
    std::printf(
        "%lld thresholds, %lld points (%lld open sums, %lld classes) checked against every path: %lld "
        "mismatches\n",
        cases, points, sums, classes, bad);
    return bad;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--check") return Check() == 0 ? 0 : 1;
    double budget = 5e9;
    std::vector<std::pair<int, double>> cases;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--budget" && a + 1 < argc) {
            budget = std::atof(argv[++a]) * 1e9;
            continue;
        }
        const std::size_t colon = arg.find(':');
        cases.emplace_back(std::atoi(arg.c_str()),
                           colon == std::string::npos ? 0.05 : std::atof(arg.c_str() + colon + 1));
    }
    if (cases.empty()) cases = {{60, 1e-6}, {88, 1e-6}, {80, 1e-3}, {114, 1e-3}, {100, 0.05}, {159, 0.05}};
    std::vector<std::string> rows;
    bool ok = true;
    for (const auto& c : cases) ok = Size(c.first, c.second, budget, rows) && ok;
    std::printf(
        "\n| n | p | peak open slots | peak support | peak classes | peak window rests | support / slots | "
        "classes / slots | slots / classes | rest sets up to the split, GB |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n");
    for (const std::string& r : rows) std::printf("%s\n", r.c_str());
    return ok ? 0 : 1;
}
