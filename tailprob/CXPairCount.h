// Pairs of open values from the two halves at a point of the split whose
// sum reaches a threshold, weighted by their counts. Sums are formed in
// CXSumOf<Count> (unpacked pairs for compensated counts), rounded to a count
// once.
#ifndef QUORVANE_CXPAIRCOUNT_H
#define QUORVANE_CXPAIRCOUNT_H

#include <algorithm>
#include <climits>
#include <cstddef>

#include "tailprob/CXCompensatedCount.h"
#include "tailprob/CXOpenValues.h"

// Pairs of a value of f and one of g whose sum less h reaches t: for s
// ascending, the partners r >= t + h - s are a growing suffix of g.
template <class Node, class Count>
struct CXPairCount {
    using List = CXOpenValues<Node>;
    using Sum = typename CXSumOf<Count>::Type;

    Count operator()(const List& f, const List& g, long long t, long long h) const {
        const __int128 need = static_cast<__int128>(t) + h;
        if (!f.Values && !g.Values && f.Size > 1 && g.Size > 1 && f.Step == g.Step) return SameStride(f, g, need);
        if (!f.Values && !g.Values) return Windows(f, g, need);
        long long y = g.Size;
        Sum suffix(0), sum(0);
        for (long long x = 0; x < f.Size; ++x) {
            while (y > 0 && static_cast<__int128>(g.Value(y - 1)) + f.Value(x) >= need) {
                --y;
                suffix += Count(g.Counts[static_cast<std::size_t>(y)]);
            }
            sum += Count(f.Counts[static_cast<std::size_t>(x)]) * suffix;
        }
        return Count(sum);
    }

private:
    // Two windows of one stride s: f's slot x and g's slot y reach the
    // threshold together when x + y >= k0, so the partners of x are g's
    // slots from k0 - x on, a suffix that grows by one slot as x grows.
    static Count SameStride(const List& f, const List& g, __int128 need) {
        Sum suffix(0), sum(0);
        const __int128 gap = need - f.Base - g.Base;
        const __int128 k = gap >= 0 ? (gap + f.Step - 1) / f.Step : -((-gap) / f.Step);
        const long long k0 = k > LLONG_MAX / 2      ? LLONG_MAX / 2
                             : k < -(LLONG_MAX / 2) ? -(LLONG_MAX / 2)
                                                    : static_cast<long long>(k);
        // x below k0 - (G - 1) have no partner; from k0 on every slot of g.
        long long x = std::max(0LL, k0 - (g.Size - 1));
        const long long xAll = std::max(x, std::min(f.Size, k0));
        if (x < xAll) {
            for (long long yy = std::max(0LL, k0 - x); yy < g.Size; ++yy)
                suffix += Count(g.Counts[static_cast<std::size_t>(yy)]);
            sum += Count(f.Counts[static_cast<std::size_t>(x)]) * suffix;
            for (++x; x < xAll; ++x) {
                suffix += Count(g.Counts[static_cast<std::size_t>(k0 - x)]);
                sum += Count(f.Counts[static_cast<std::size_t>(x)]) * suffix;
            }
        }
        if (xAll < f.Size) {
            Sum all(0), rest(0);
            for (long long yy = 0; yy < g.Size; ++yy) all += Count(g.Counts[static_cast<std::size_t>(yy)]);
            for (long long xx = xAll; xx < f.Size; ++xx) rest += Count(f.Counts[static_cast<std::size_t>(xx)]);
            sum += rest * all;
        }
        return Count(sum);
    }

    // Two windows: their values step by their strides.
    static Count Windows(const List& f, const List& g, __int128 need) {
        long long y = g.Size;
        Sum suffix(0), sum(0);
        long long fv = f.Base, gv = g.Base + (g.Size - 1) * g.Step;
        for (long long x = 0; x < f.Size; ++x, fv += f.Step) {
            while (y > 0 && static_cast<__int128>(gv) + fv >= need) {
                --y;
                gv -= g.Step;
                suffix += Count(g.Counts[static_cast<std::size_t>(y)]);
            }
            const Node c = f.Counts[static_cast<std::size_t>(x)];
            if (c != Node(0)) sum += Count(c) * suffix;
        }
        return Count(sum);
    }
};

#endif
