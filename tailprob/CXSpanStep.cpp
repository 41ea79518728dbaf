/*
 * Bounds how many open values a point can hold by shifting each source's spans and cutting them to
 * the point's window. Add folds one source into Out; Finish, run after the last Add, trims those
 * counts to the point's own lattice and derives the list, dense and merge sizes. Both rest on
 * LatticeCount.
 */
#include "tailprob/CXSpanStep.h"

#include <algorithm>
#include <climits>

// With base 0 and stride 3, [5, 14] gives x = 1, stepped up to 2, so first is 6 and the count is 8
// / 3 + 1 = 3.
__int128 CXSpanStep::LatticeCount(__int128 lo, __int128 hi, __int128 base, long long stride) {
    if (lo > hi) return 0;
    if (stride <= 0) return lo <= base && base <= hi ? 1 : 0;
    // Divisions in 64 bits where the operands fit (the usual case).
    auto quotient = [stride](__int128 a) {
        return a >= LLONG_MIN && a <= LLONG_MAX ? static_cast<__int128>(static_cast<long long>(a) / stride)
                                                : a / stride;
    };
    __int128 x = quotient(lo - base);  // rounded towards zero: step up to the first at or above lo
    if (base + x * stride < lo) ++x;
    const __int128 first = base + x * stride;
    return first > hi ? 0 : quotient(hi - first) + 1;
}

void CXSpanStep::Add(const CXSpan* spans, __int128 sourceBase, long long sourceStride) {
    if (WLo > WHi) return;
    const __int128 width = WHi - WLo + 1;
    for (int x = 0; x < Spans; ++x) {
        const CXSpan& s = spans[x];
        if (s.Count == 0) continue;
        const __int128 lo = std::max(s.Lo + H, WLo), hi = std::min(s.Hi + H, WHi);
        if (lo > hi) continue;  // else both lie in the window, so in 64 bits
        const __int128 values = LatticeCount(lo, hi, sourceBase + H, sourceStride);
        if (values == 0) continue;
        // Filed whole by where it begins: in a window [0, 9] with 4 spans, lo = 5 goes to 5 * 4 /
        // 10 = 2. As lo <= WHi, the index stays below Spans.
        CXSpan& o = Out[Spans == 1 ? 0 : static_cast<int>((lo - WLo) * Spans / width)];
        if (o.Count == 0) {
            o.Lo = static_cast<long long>(lo);
            o.Hi = static_cast<long long>(hi);
        } else {
            o.Lo = std::min(o.Lo, static_cast<long long>(lo));
            o.Hi = std::max(o.Hi, static_cast<long long>(hi));
        }
        o.Count += static_cast<long long>(std::min<__int128>(s.Count, values));
    }
}

void CXSpanStep::Finish(long long cap, long long denseCap, long long& nodes, long long& slots, long long& merged) {
    nodes = 0;
    merged = 0;
    __int128 lo = 0, hi = -1;
    for (int x = 0; x < Spans; ++x) {
        CXSpan& o = Out[x];
        if (o.Count == 0) continue;
        // Must read Count before the next statement cuts it, since duplicates still need merge
        // room; the sum saturates at LLONG_MAX.
        merged = o.Count > LLONG_MAX - merged ? LLONG_MAX : merged + o.Count;
        o.Count = std::min<long long>(
            o.Count, static_cast<long long>(std::min<__int128>(LatticeCount(o.Lo, o.Hi, Base, Stride), LLONG_MAX)));
        nodes += o.Count;
        lo = hi < lo ? o.Lo : std::min<__int128>(lo, o.Lo);
        hi = std::max<__int128>(hi, o.Hi);
    }
    nodes = std::min(nodes, cap);
    merged = std::min(merged, cap);
    slots = nodes == 0 ? 0 : static_cast<long long>(std::min<__int128>(denseCap, LatticeCount(lo, hi, Base, Stride)));
}
