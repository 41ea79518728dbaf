// One diagonal of a half of a one-statistic tabulation: where its points take
// their sources, their partners' bounds and count, and their sure counts.
#ifndef QUORVANE_CXHALFDIAGONAL_H
#define QUORVANE_CXHALFDIAGONAL_H

#include <algorithm>
#include <climits>
#include <cstddef>
#include <vector>

#include "tailprob/CXBoundedLattice.h"
#include "tailprob/CXOpenValues.h"

// What the builds of a point share: its place, its partners' count and
// bounds, its sure counts, the sources' range. Source values below LowV can
// reach no threshold; from HighV on they reach every one.
template <class Node, class Count>
struct CXHalfPoint {
    int I, SLo, SHi;
    long long At, H, Mn, Mx, LowV, HighV;
    Count Mult;
    Count* Bucket;  // q + 1 sure counts, by how many thresholds they reach
    Node* Folded;   // the same before the multiplier, or null
};

// Diagonal K of a half, built from the lists Old of diagonal KS (K - 1
// forward, K + 1 backward); a point i takes the points i - c of the diagonal
// before (forward) or i + c of the one after (backward), with the weights
// W[c] = C(B, c).
template <class Node, class Count>
struct CXHalfDiagonal {
    const CXBoundedLattice& Lattice;
    int K, KS, B, Width, Q;
    bool Forward;
    long long TLo, THi;
    const std::vector<CXOpenValues<Node>>& Old;
    const std::vector<Node>& W;
    const long long* Lower;  // the partners' least and greatest sums by point
    const long long* Upper;
    const Count* Multiplier;  // their count
    std::vector<Count> Buckets;
    std::vector<Node> Fold;  // when the folded counts are carried, else empty

    static long long Clamp(__int128 v) {
        if (v < LLONG_MIN) return LLONG_MIN;
        if (v > LLONG_MAX) return LLONG_MAX;
        return static_cast<long long>(v);
    }

    const CXOpenValues<Node>& Source(int s) const { return Old[static_cast<std::size_t>(s - Lattice.Lo[KS])]; }
    Node Weight(int i, int s) const { return W[static_cast<std::size_t>(Forward ? i - s : s - i)]; }

    CXHalfPoint<Node, Count> Locate(int idx) {
        const CXBoundedLattice& L = Lattice;
        CXHalfPoint<Node, Count> pt;
        pt.I = L.Lo[K] + idx;
        pt.At = L.Offset[K] + idx;
        const std::size_t p = static_cast<std::size_t>(pt.At);
        pt.Mult = Multiplier[p];
        pt.H = L.Shift[p];
        pt.Mn = Lower[p];
        pt.Mx = Upper[p];
        const std::size_t w1 = static_cast<std::size_t>(Q) + 1;
        pt.Bucket = Buckets.data() + static_cast<std::size_t>(idx) * w1;
        pt.Folded = Fold.empty() ? nullptr : Fold.data() + static_cast<std::size_t>(idx) * w1;
        pt.LowV = Clamp(static_cast<__int128>(TLo) - pt.Mx - pt.H);
        pt.HighV = Clamp(static_cast<__int128>(THi) - pt.Mn - pt.H);
        pt.SLo = Forward ? std::max(pt.I - B, L.Lo[KS]) : std::max(pt.I, L.Lo[KS]);
        pt.SHi = Forward ? std::min(pt.I, L.Hi[KS]) : std::min(pt.I + B, L.Hi[KS]);
        return pt;
    }
};

#endif
