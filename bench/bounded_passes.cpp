// The one-statistic tabulation split into passes over groups of paths, from
// the bounds alone (nothing is tabulated):
//
//   quorvane_bounded_passes [N ...]
//   quorvane_bounded_passes --frontier
//   quorvane_bounded_passes --check
//
// For balanced tie-free sizes (m = n - 1; by default 159, 114 and 88) at the
// asymptotic critical values for p = 0.05, 1e-3 and 1e-6 (in turn), and S =
// 1, 2, 4, ... groups of the split diagonal's points: each pass tabulates the
// paths that cross the split inside its group, both halves (not mirrored),
// with the rests before the split and the prefixes after it taken over those
// paths only. Printed: the planned bytes of the largest pass (the library's
// footprint rule on the restricted bounds) beside the plan of the whole
// tabulation, the slots all passes fill beside the whole one's (work), the
// share of the split's open slots in the fullest group, and the most open
// slots on one diagonal of a pass beside the whole's (what any layout of
// the windows holds at least). Groups are contiguous ranges of points, of
// equal numbers of points or of equal sums of their open windows. Last, the
// same layout-free figure where paths are cut by the value of their partial
// sum at one diagonal (the split or an earlier one) into slices of equal
// width. With --frontier: the largest balanced n whose plan in doubles,
// bounds included, fits 1 GiB, for the whole tabulation and for the best of
// it and the passes (about a minute or two). With --check: the narrowed
// bounds against every path of small lattices.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "quorvane.h"
#include "statistic/CXCVM.h"
#include "tailprob/CXBoundedFootprint.h"
#include "tailprob/CXBoundedLattice.h"
#include "tailprob/CXPathTotal.h"

namespace {

// The range of a point no path of a group passes: empty, far from every sum.
constexpr long long kNoneMin = LLONG_MAX / 4;
constexpr long long kNoneMax = LLONG_MIN / 4;

bool Live(const CXBoundedLattice& L, std::size_t at) {
    return L.MinRest[at] <= L.MaxRest[at] && L.MinPre[at] <= L.MaxPre[at];
}

// A lattice's bounds narrowed to the paths that cross the split at a point
// in [first, last]: the rests before the split and the prefixes from it on.
void Restrict(CXBoundedLattice& L, int first, int last) {
    L.Mirrored = false;
    for (int i = L.Lo[L.Split]; i <= L.Hi[L.Split]; ++i)
        if (i < first || i > last) {
            const std::size_t at = L.At(L.Split, i);
            L.MinRest[at] = L.MinPre[at] = kNoneMin;
            L.MaxRest[at] = L.MaxPre[at] = kNoneMax;
        }
    for (int k = L.Split - 1; k >= 0; --k)
        for (int i = L.Lo[k]; i <= L.Hi[k]; ++i) {
            long long lo = kNoneMin, hi = kNoneMax;
            for (int j = std::max(i, L.Lo[k + 1]); j <= std::min(i + L.Blocks[k + 1], L.Hi[k + 1]); ++j) {
                const std::size_t at = L.At(k + 1, j);
                if (L.MinRest[at] > L.MaxRest[at]) continue;
                lo = std::min(lo, L.Shift[at] + L.MinRest[at]);
                hi = std::max(hi, L.Shift[at] + L.MaxRest[at]);
            }
            L.MinRest[L.At(k, i)] = lo;
            L.MaxRest[L.At(k, i)] = hi;
        }
    for (int k = L.Split + 1; k <= L.K; ++k)
        for (int i = L.Lo[k]; i <= L.Hi[k]; ++i) {
            long long lo = kNoneMin, hi = kNoneMax;
            for (int s = std::max(i - L.Blocks[k], L.Lo[k - 1]); s <= std::min(i, L.Hi[k - 1]); ++s) {
                const std::size_t at = L.At(k - 1, s);
                if (L.MinPre[at] > L.MaxPre[at]) continue;
                lo = std::min(lo, L.MinPre[at]);
                hi = std::max(hi, L.MaxPre[at]);
            }
            const std::size_t here = L.At(k, i);
            L.MinPre[here] = lo > hi ? kNoneMin : lo + L.Shift[here];
            L.MaxPre[here] = lo > hi ? kNoneMax : hi + L.Shift[here];
        }
}

// Open slots of the dense windows of diagonal k of the forward half.
double ForwardSlots(const CXBoundedLattice& L, int k, long long t) {
    double slots = 0;
    for (int i = L.Lo[k]; i <= L.Hi[k]; ++i)
        slots += static_cast<double>(L.ForwardBound(static_cast<long long>(L.At(k, i)), t, t, true));
    return slots;
}

// Slots filled over a lattice's halves, each read once per source: both
// halves, or the forward one alone where mirrored.
double Work(const CXBoundedLattice& L, long long t) {
    double work = 0;
    for (int k = 1; k <= L.Split; ++k) work += ForwardSlots(L, k, t) * (L.Blocks[k] + 1);
    if (L.Mirrored) return work;
    for (int k = L.K - 1; k >= L.Split; --k)
        for (int i = L.Lo[k]; i <= L.Hi[k]; ++i) {
            const std::size_t at = L.At(k, i);
            if (!Live(L, at)) continue;
            work += static_cast<double>(L.BackwardBound(static_cast<long long>(at), t, t, L.MinPre[at] - L.Shift[at],
                                                        L.MaxPre[at] - L.Shift[at], true)) *
                    (L.Blocks[k + 1] + 1);
        }
    return work;
}

// The most open slots on one diagonal of the forward half.
double WidestDiagonal(const CXBoundedLattice& L, long long t) {
    double most = 0;
    for (int k = 1; k <= L.Split; ++k) most = std::max(most, ForwardSlots(L, k, t));
    return most;
}

// The backward half's open slots on diagonal k (after the split, against
// the prefixes of the lattice).
double BackwardSlots(const CXBoundedLattice& L, int k, long long t) {
    double slots = 0;
    for (int i = L.Lo[k]; i <= L.Hi[k]; ++i) {
        const std::size_t at = L.At(k, i);
        if (!Live(L, at)) continue;
        slots += static_cast<double>(L.BackwardBound(static_cast<long long>(at), t, t, L.MinPre[at] - L.Shift[at],
                                                     L.MaxPre[at] - L.Shift[at], true));
    }
    return slots;
}

// What a pass of both halves holds at least, whatever its layout: its
// widest forward diagonal, and the forward split beside the widest backward
// diagonal.
double LeastHeld(const CXBoundedLattice& L, long long t) {
    double most = WidestDiagonal(L, t), back = 0;
    for (int k = L.K - 1; k > L.Split; --k) back = std::max(back, BackwardSlots(L, k, t));
    return std::max(most, ForwardSlots(L, L.Split, t) + back);
}

// The first point of each of s groups of the split's points, and one past
// the last: equal numbers of points, or equal sums of `weight`.
std::vector<int> Cuts(const CXBoundedLattice& L, int s, const std::vector<double>* weight) {
    const int lo = L.Lo[L.Split], hi = L.Hi[L.Split], width = hi - lo + 1;
    std::vector<int> cuts = {lo};
    if (weight == nullptr) {
        for (int g = 1; g < s; ++g) cuts.push_back(lo + static_cast<int>(static_cast<long long>(width) * g / s));
    } else {
        double total = 0, run = 0;
        for (double w : *weight) total += w;
        int g = 1;
        for (int idx = 0; idx < width && g < s; ++idx) {
            run += (*weight)[static_cast<std::size_t>(idx)];
            if (run >= total * g / s) {
                cuts.push_back(lo + idx + 1);
                ++g;
            }
        }
    }
    cuts.push_back(hi + 1);
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// Paths cut by their partial sum at diagonal d into s slices of equal width
// over the open values there: a point's window keeps only the values that
// can be (before d) or come from (after d) a value of the slice. The largest
// of the slices' widest forward diagonals, as a fraction of the whole's.
double SlicedWidest(const CXBoundedLattice& L, long long t, int d, int s) {
    // The least and greatest sum of the terms from a point to diagonal d:
    // after the point up to d's term before d, after d up to the point's.
    std::vector<long long> lo(static_cast<std::size_t>(L.Points()), 0), hi(lo.size(), 0);
    for (int k = d - 1; k >= 0; --k)
        for (int i = L.Lo[k]; i <= L.Hi[k]; ++i) {
            long long a = LLONG_MAX, b = LLONG_MIN;
            for (int j = std::max(i, L.Lo[k + 1]); j <= std::min(i + L.Blocks[k + 1], L.Hi[k + 1]); ++j) {
                const std::size_t at = L.At(k + 1, j);
                a = std::min(a, L.Shift[at] + lo[at]);
                b = std::max(b, L.Shift[at] + hi[at]);
            }
            lo[L.At(k, i)] = a;
            hi[L.At(k, i)] = b;
        }
    for (int k = d + 1; k <= L.Split; ++k)
        for (int i = L.Lo[k]; i <= L.Hi[k]; ++i) {
            long long a = LLONG_MAX, b = LLONG_MIN;
            for (int j = std::max(i - L.Blocks[k], L.Lo[k - 1]); j <= std::min(i, L.Hi[k - 1]); ++j) {
                const std::size_t at = L.At(k - 1, j);
                a = std::min(a, lo[at]);
                b = std::max(b, hi[at]);
            }
            const std::size_t here = L.At(k, i);
            lo[here] = a + L.Shift[here];
            hi[here] = b + L.Shift[here];
        }
    auto window = [&](int k, std::size_t at, __int128 s1, __int128 s2) {
        __int128 a = std::max<__int128>(static_cast<__int128>(t) - L.MaxRest[at], L.MinPre[at]);
        __int128 b = std::min<__int128>(static_cast<__int128>(t) - L.MinRest[at] - 1, L.MaxPre[at]);
        a = std::max<__int128>(a, k <= d ? s1 - hi[at] : s1 + lo[at]);
        b = std::min<__int128>(b, k <= d ? s2 - lo[at] : s2 + hi[at]);
        if (a > b) return 0.0;
        const long long g = L.Stride[at];
        if (g == 0) return 1.0;
        const __int128 first = L.MinPre[at] + (a - L.MinPre[at] + g - 1) / g * g;
        return first > b ? 0.0 : static_cast<double>((b - first) / g + 1);
    };
    __int128 vLo = LLONG_MAX, vHi = LLONG_MIN;
    for (int i = L.Lo[d]; i <= L.Hi[d]; ++i) {
        const std::size_t at = L.At(d, i);
        const __int128 a = std::max<__int128>(static_cast<__int128>(t) - L.MaxRest[at], L.MinPre[at]);
        const __int128 b = std::min<__int128>(static_cast<__int128>(t) - L.MinRest[at] - 1, L.MaxPre[at]);
        if (a > b) continue;
        vLo = std::min(vLo, a);
        vHi = std::max(vHi, b);
    }
    double most = 0;
    for (int g = 0; g < s; ++g) {
        const __int128 s1 = vLo + (vHi - vLo + 1) * g / s, s2 = vLo + (vHi - vLo + 1) * (g + 1) / s - 1;
        for (int k = 1; k <= L.Split; ++k) {
            double slots = 0;
            for (int i = L.Lo[k]; i <= L.Hi[k]; ++i) slots += window(k, L.At(k, i), s1, s2);
            most = std::max(most, slots);
        }
    }
    return most / WidestDiagonal(L, t);
}

// One balanced size at the critical value for alpha: its threshold, the
// whole lattice and the open slots of the split's points (the weights of the
// cut by windows).
struct CXCase {
    int M, N;
    long long T;
    CXCVM Cvm;
    CXPathTotal Total;
    std::vector<int> Blocks;
    CXBoundedLattice Whole;
    std::vector<double> Weight;

    static long long Threshold(int n, double alpha) {
        const int m = n - 1, one = 1;
        double x = 0;
        CvMTestCritValAsymp(&m, &n, &alpha, &one, &x);
        return CXCVM(m, n).ToInt(x);
    }
    static std::vector<int> Ones(int total) {
        std::vector<int> b(static_cast<std::size_t>(total) + 1, 1);
        b[0] = 0;
        return b;
    }
    CXCase(int n, double alpha)
        : M(n - 1),
          N(n),
          T(Threshold(n, alpha)),
          Cvm(n - 1, n),
          Total(n - 1, n),
          Blocks(Ones(2 * n - 1)),
          Whole(M, N, Cvm.StepM, Cvm.StepN, Blocks, Total.Kind, nullptr) {
        for (int i = Whole.Lo[Whole.Split]; i <= Whole.Hi[Whole.Split]; ++i)
            Weight.push_back(
                static_cast<double>(Whole.ForwardBound(static_cast<long long>(Whole.At(Whole.Split, i)), T, T, true)));
    }
    // The plan of a lattice on one thread for node words and counts of
    // `word` bytes.
    long long Plan(const CXBoundedLattice& L, long long word) const {
        bool dense = false;
        return CXBoundedFootprint(L, word, word).ChooseStorage(T, T, 1, 1, CXBoundedTailProb::AnyStorage, 1, dense);
    }
};

// The figures of the passes for s groups, cut by points or by windows.
struct CXPasses {
    int Count;
    long long Largest;  // planned bytes of the largest pass
    double Work, Fullest, Widest, Least;
};
CXPasses Passes(const CXCase& c, int s, bool byWindows, long long word) {
    const std::vector<int> cuts = Cuts(c.Whole, s, byWindows ? &c.Weight : nullptr);
    CXPasses f{static_cast<int>(cuts.size()) - 1, 0, 0, 0, 0, 0};
    double all = 0;
    for (std::size_t g = 0; g + 1 < cuts.size(); ++g) {
        CXBoundedLattice group(c.M, c.N, c.Cvm.StepM, c.Cvm.StepN, c.Blocks, c.Total.Kind, nullptr);
        Restrict(group, cuts[g], cuts[g + 1] - 1);
        f.Largest = std::max(f.Largest, c.Plan(group, word));
        f.Work += Work(group, c.T);
        f.Widest = std::max(f.Widest, WidestDiagonal(group, c.T));
        f.Least = std::max(f.Least, LeastHeld(group, c.T));
        double in = 0;
        for (int i = cuts[g]; i < cuts[g + 1]; ++i) in += c.Weight[static_cast<std::size_t>(i - cuts[0])];
        f.Fullest = std::max(f.Fullest, in);
        all += in;
    }
    if (all > 0) f.Fullest /= all;
    return f;
}

void Size(int n, double alpha) {
    const CXCase c(n, alpha);
    const CXBoundedLattice& whole = c.Whole;
    // Compensated doubles beyond 2^128 paths (12 bytes).
    const CXBoundedTailProb::ECounts kind = c.Total.Kind;
    const long long word = kind == CXBoundedTailProb::Exact64 ? 8 : kind == CXBoundedTailProb::Rounded ? 12 : 16;
    const long long base = c.Plan(whole, word);
    const double baseWork = Work(whole, c.T), wholeWidest = WidestDiagonal(whole, c.T);
    std::printf("\n#### n = %d, m = %d, p = %g (t = %lld): whole plan %.1f MB (one half), work %.3g slots\n\n", n, c.M,
                alpha, c.T, static_cast<double>(base) / 1e6, baseWork);
    std::printf("Open slots by diagonal of the forward half (split at %d):", whole.Split);
    for (int k = 8; k <= whole.Split; k += 8) std::printf(" %d: %.3g;", k, ForwardSlots(whole, k, c.T));
    std::printf("\n\n");
    std::printf(
        "| groups | cut by | passes | largest pass MB | ratio to whole plan | work ratio | split's open slots in "
        "the fullest group | widest diagonal of a pass / of the whole | least held by a pass / whole's widest |\n"
        "|---|---|---|---|---|---|---|---|---|\n");
    for (int s : {1, 2, 4, 8, 16, 32, 64})
        for (int by = 0; by < 2; ++by) {
            const CXPasses f = Passes(c, s, by == 1, word);
            std::printf("| %d | %s | %d | %.1f | %.3f | %.2f | %.3f | %.3f | %.3f |\n", s,
                        by == 0 ? "points" : "windows", f.Count, static_cast<double>(f.Largest) / 1e6,
                        static_cast<double>(f.Largest) / static_cast<double>(base), f.Work / baseWork, f.Fullest,
                        f.Widest / wholeWidest, f.Least / wholeWidest);
            std::fflush(stdout);
        }
    std::printf(
        "\nCut by the partial sum at diagonal d into slices of equal width: the widest forward diagonal of a "
        "slice / of the whole\n\n| d | 4 slices | 16 slices | 64 slices |\n|---|---|---|---|\n");
    for (int d : {whole.Split / 4, whole.Split / 2, 3 * whole.Split / 4, whole.Split}) {
        std::printf("| %d |", d);
        for (int s : {4, 16, 64}) std::printf(" %.3f |", SlicedWidest(whole, c.T, d, s));
        std::printf("\n");
        std::fflush(stdout);
    }
}

// The bytes of a lattice's planning arrays (as the lattice accounts them).
long long BoundBytes(const CXBoundedLattice& L) {
    return L.Points() * 9 * static_cast<long long>(sizeof(long long)) +
           4 * static_cast<long long>(sizeof(int)) * (L.K + 2);
}

// The smallest plan of a balanced size in doubles (the counts at the
// frontier), bounds included: the whole tabulation's, or with passes the
// best of it and the largest pass of S groups (a group's copy of the bounds
// beside the whole's); the passes and the work ratio of it.
struct CXBest {
    long long Bytes;
    int Groups;
    double Work;
};
CXBest Best(int n, double alpha, bool passes) {
    const CXCase c(n, alpha);
    const long long word = c.Total.Kind == CXBoundedTailProb::Exact128 ? 16 : 8;
    CXBest best{c.Plan(c.Whole, word) + BoundBytes(c.Whole), 1, 1.0};
    if (!passes) return best;
    const double baseWork = Work(c.Whole, c.T);
    for (int s : {2, 4, 8, 16, 32, 64})
        for (int by = 0; by < 2; ++by) {
            const CXPasses f = Passes(c, s, by == 1, word);
            if (f.Largest + 2 * BoundBytes(c.Whole) < best.Bytes)
                best = {f.Largest + 2 * BoundBytes(c.Whole), f.Count, f.Work / baseWork};
        }
    return best;
}

// The largest balanced n within 1 GiB, by bisection: with the whole
// tabulation alone, and with the best of it and the passes.
int Largest(double alpha, bool passes) {
    int lo = 20, hi = 400;
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        const CXBest b = Best(mid, alpha, passes);
        (b.Bytes <= (1LL << 30) ? lo : hi) = mid;
    }
    return lo;
}

void Frontier() {
    std::printf(
        "| target p | largest n, whole | largest n, passes | passes there | planned MB | work ratio |\n"
        "|---|---|---|---|---|---|\n");
    for (double alpha : {0.05, 1e-3, 1e-6}) {
        const int whole = Largest(alpha, false), n = Largest(alpha, true);
        const CXBest b = Best(n, alpha, true);
        std::printf("| %g | %d | %d | %d | %.1f | %.2f |\n", alpha, whole, n, b.Groups,
                    static_cast<double>(b.Bytes) / 1e6, b.Work);
        std::fflush(stdout);
    }
}

// Restrict against every path of small lattices (tie-free and tied): the
// rests before the split and the prefixes after it are the extremes over
// the paths through each group, and a point none of them passes is empty.
// The number of mismatches (0 expected).
int Check() {
    int bad = 0, cases = 0;
    const std::vector<std::vector<int>> shapes = {
        {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 2, 1, 3, 1, 2, 2}, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
    const int sizes[][2] = {{5, 6}, {4, 7}, {6, 7}};
    for (std::size_t c = 0; c < shapes.size(); ++c) {
        const int m = sizes[c][0], n = sizes[c][1];
        const CXCVM cvm(m, n);
        const CXPathTotal total(m, n);
        const CXBoundedLattice whole(m, n, cvm.StepM, cvm.StepN, shapes[c], total.Kind, nullptr);
        for (int first = whole.Lo[whole.Split]; first <= whole.Hi[whole.Split]; ++first)
            for (int last = first; last <= whole.Hi[whole.Split]; ++last) {
                CXBoundedLattice group(m, n, cvm.StepM, cvm.StepN, shapes[c], total.Kind, nullptr);
                Restrict(group, first, last);
                const std::size_t P = static_cast<std::size_t>(whole.Points());
                std::vector<long long> rLo(P, LLONG_MAX), rHi(P, LLONG_MIN), pLo(P, LLONG_MAX), pHi(P, LLONG_MIN);
                // Every path: the first sample's count at each block end.
                std::vector<int> at(static_cast<std::size_t>(whole.K) + 1, 0);
                std::function<void(int)> walk = [&](int k) {
                    if (k <= whole.K) {
                        for (int i = std::max(at[k - 1], whole.Lo[k]);
                             i <= std::min(at[k - 1] + whole.Blocks[k], whole.Hi[k]); ++i) {
                            at[k] = i;
                            walk(k + 1);
                        }
                        return;
                    }
                    if (at[whole.Split] < first || at[whole.Split] > last) return;
                    long long sum = 0;
                    std::vector<long long> pre(static_cast<std::size_t>(whole.K) + 1, 0);
                    for (int j = 1; j <= whole.K; ++j) pre[j] = sum += whole.Shift[whole.At(j, at[j])];
                    for (int j = 0; j <= whole.K; ++j) {
                        const std::size_t p = whole.At(j, at[j]);
                        rLo[p] = std::min(rLo[p], sum - pre[j]);
                        rHi[p] = std::max(rHi[p], sum - pre[j]);
                        pLo[p] = std::min(pLo[p], pre[j]);
                        pHi[p] = std::max(pHi[p], pre[j]);
                    }
                };
                walk(1);
                ++cases;
                for (int k = 0; k <= whole.K; ++k)
                    for (int i = whole.Lo[k]; i <= whole.Hi[k]; ++i) {
                        const std::size_t p = whole.At(k, i);
                        const bool passed = rLo[p] <= rHi[p];
                        if (passed != Live(group, p)) ++bad;
                        if (!passed) continue;
                        if (k <= whole.Split && (group.MinRest[p] != rLo[p] || group.MaxRest[p] != rHi[p])) ++bad;
                        if (k >= whole.Split && (group.MinPre[p] != pLo[p] || group.MaxPre[p] != pHi[p])) ++bad;
                    }
            }
    }
    std::printf("%d groups checked against every path: %d mismatches\n", cases, bad);
    return bad;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--check") return Check() == 0 ? 0 : 1;
    if (argc > 1 && std::string(argv[1]) == "--frontier") {
        Frontier();
        return 0;
    }
    std::vector<int> sizes;
    for (int a = 1; a < argc; ++a) sizes.push_back(std::atoi(argv[a]));
    if (sizes.empty()) sizes = {159, 114, 88};
    const double alphas[] = {0.05, 1e-3, 1e-6};
    for (std::size_t j = 0; j < sizes.size(); ++j) Size(sizes[j], alphas[j % 3]);
    return 0;
}
