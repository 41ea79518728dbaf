/*
 * Counts the pairs of partial paths that meet at the split diagonal and reach the thresholds in
 * Tab.Open, and adds them to Tab.Paired. Mirrored matches the lists of Tab.Ahead with those of
 * their mirror points; StartPairs, PairPoint and AddPairs, called in that order, match them with
 * lists handed in point by point. Partners carries the count and the bounds of the paths in
 * Tab.Ahead on to the later diagonals.
 */
#include "tailprob/CXHalfMeeting.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "tailprob/CXBoundedLattice.h"
#include "tailprob/CXCompensatedCount.h"
#include "tailprob/CXPairCount.h"
#include "tailprob/CXTabulationMonitor.h"

// Each point of the split writes to a row of q counts of its own, and the rows are added in index
// order after the pool is done. Threads take points as they come free, yet rounded sums do not
// depend on which thread took which.
template <class Node, class Count>
template <class Pair>
void CXHalfMeeting<Node, Count>::PairPoints(Pair& pair) {
    const CXBoundedLattice& L = Tab.Lattice;
    const int q = Tab.Q, width = L.Hi[L.Split] - L.Lo[L.Split] + 1;
    std::vector<Count> each(static_cast<std::size_t>(width) * static_cast<std::size_t>(q), Count(0));
    std::atomic<int> nextPoint(0);
    auto part = [&](int) {
        for (int idx = nextPoint.fetch_add(1); idx < width && !Tab.Pool.Aborted(); idx = nextPoint.fetch_add(1)) {
            pair(L.Lo[L.Split] + idx, each.data() + static_cast<std::size_t>(idx) * static_cast<std::size_t>(q));
            if (Tab.Monitor != nullptr) Tab.Monitor->Poll();
        }
    };
    Tab.Pool.Run(std::min(Tab.Threads, width), part);
    for (int idx = 0; idx < width; ++idx)
        for (int j = 0; j < q; ++j)
            Tab.Paired[static_cast<std::size_t>(j)] +=
                each[static_cast<std::size_t>(idx) * static_cast<std::size_t>(q) + static_cast<std::size_t>(j)];
}

// Needs one observation per diagonal and the split at half the total, rounded down. sureFrom holds
// q + 1 counts for each point of the split, by how many thresholds they reach.
template <class Node, class Count>
void CXHalfMeeting<Node, Count>::Mirrored(const std::vector<Node>& sureFrom) {
    const CXBoundedLattice& L = Tab.Lattice;
    const int q = Tab.Q;
    const std::size_t w1 = static_cast<std::size_t>(q) + 1;
    const CXPairCount<Node, Count> pairsAtLeast;
    // The open prefixes f at a point of the split against the sums from a
    // point Q to the end: those into its mirror image, open (g) or folded
    // (reaching every threshold above j with any prefix).
    auto against = [&](const CXOpenValues<Node>& f, Count openCount, int mirror, long long h, Count* into) {
        const std::size_t mp = static_cast<std::size_t>(mirror - L.Lo[L.Split]);
        const CXOpenValues<Node>& g = Tab.Ahead[mp];
        Node sureAbove(0);
        for (int j = q - 1; j >= 0; --j) {
            // Going down in j gathers the sums that reach more than j thresholds: for q = 3, j = 2
            // takes entry 3, j = 1 adds entry 2 and j = 0 entry 1. Entry 0 reaches none and is
            // left out.
            sureAbove += sureFrom[mp * w1 + static_cast<std::size_t>(j) + 1];
            into[j] += openCount * Count(sureAbove) + pairsAtLeast(f, g, Tab.Open[static_cast<std::size_t>(j)], h);
        }
    };
    // With a total of 8 and the split at 4, the split mirrors onto itself; with 7 and the split at
    // 3, diagonal 4 mirrors onto 3.
    const bool even = L.M + L.N == 2 * L.Split;
    auto pair = [&](int i, Count* into) {
        const CXOpenValues<Node>& f = Tab.Ahead[static_cast<std::size_t>(i - L.Lo[L.Split])];
        if (f.Size == 0) return;
        typename CXSumOf<Count>::Type open(0);
        for (long long x = 0; x < f.Size; ++x) open += Count(f.Counts[static_cast<std::size_t>(x)]);
        const Count openCount(open);
        if (even) {
            // Q is the point itself, whose term both sums hold.
            against(f, openCount, L.M - i, L.Shift[L.At(L.Split, i)], into);
            return;
        }
        // An odd total: Q is the next point of the path, on the diagonal
        // after the split, whose mirror lies on the split.
        for (int qi = std::max(i, L.Lo[L.Split + 1]); qi <= std::min(i + 1, L.Hi[L.Split + 1]); ++qi)
            against(f, openCount, L.M - qi, 0, into);
    };
    PairPoints(pair);
}

// The later diagonals accumulate onto what the arrays hold, so before the call their counts must
// be 0 and their bounds must give way to the first real sum.
template <class Node, class Count>
void CXHalfMeeting<Node, Count>::Partners() {
    const CXBoundedLattice& L = Tab.Lattice;
    for (int i = L.Lo[L.Split]; i <= L.Hi[L.Split]; ++i) {
        const CXOpenValues<Node>& l = Tab.Ahead[static_cast<std::size_t>(i - L.Lo[L.Split])];
        const std::size_t p = L.At(L.Split, i);
        if (l.Size == 0) continue;
        // Sums before the point: its own term excluded.
        Tab.PartnerMin[p] = l.Value(0) - L.Shift[p];
        Tab.PartnerMax[p] = l.Value(l.Size - 1) - L.Shift[p];
        typename CXSumOf<Count>::Type c(0);
        for (long long x = 0; x < l.Size; ++x) c += Count(l.Counts[static_cast<std::size_t>(x)]);
        Tab.Partners[p] = Count(c);
    }
    for (int k = L.Split + 1; k <= L.K; ++k) {
        const int b = L.Blocks[k];
        const std::vector<Count>& w = Tab.Weight[static_cast<std::size_t>(b)];
        for (int i = L.Lo[k]; i <= L.Hi[k]; ++i) {
            const std::size_t p = L.At(k, i);
            for (int s = std::max(i - b, L.Lo[k - 1]); s <= std::min(i, L.Hi[k - 1]); ++s) {
                const std::size_t from = L.At(k - 1, s);
                // No counted path comes through this point, so its bounds are not real sums and
                // must stay out of the min and max.
                if (Tab.Partners[from] == Count(0)) continue;
                // The stored bounds lack the source's own term, which is added on leaving it: a
                // minimum of 3 with a shift of 2 passes on 5.
                Tab.PartnerMin[p] = std::min(Tab.PartnerMin[p], Tab.PartnerMin[from] + L.Shift[from]);
                Tab.PartnerMax[p] = std::max(Tab.PartnerMax[p], Tab.PartnerMax[from] + L.Shift[from]);
                Tab.Partners[p] += Tab.Partners[from] * w[static_cast<std::size_t>(i - s)];
            }
        }
    }
}

template <class Node, class Count>
void CXHalfMeeting<Node, Count>::StartPairs() {
    const CXBoundedLattice& L = Tab.Lattice;
    const int width = L.Hi[L.Split] - L.Lo[L.Split] + 1;
    Each.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(Tab.Q), Count(0));
}

// Writes the row of idx alone, so calls for different points share no count. An empty list on
// either side leaves the row at the zeros from StartPairs.
template <class Node, class Count>
void CXHalfMeeting<Node, Count>::PairPoint(int idx, const CXOpenValues<Node>& g) {
    const CXBoundedLattice& L = Tab.Lattice;
    const CXPairCount<Node, Count> pairsAtLeast;
    const CXOpenValues<Node>& f = Tab.Ahead[static_cast<std::size_t>(idx)];
    if (f.Size == 0 || g.Size == 0) return;
    const long long h = L.Shift[static_cast<std::size_t>(L.Offset[L.Split] + idx)];
    Count* into = Each.data() + static_cast<std::size_t>(idx) * static_cast<std::size_t>(Tab.Q);
    for (int j = 0; j < Tab.Q; ++j) into[j] = pairsAtLeast(f, g, Tab.Open[static_cast<std::size_t>(j)], h);
}

template <class Node, class Count>
void CXHalfMeeting<Node, Count>::AddPairs() {
    const std::size_t q = static_cast<std::size_t>(Tab.Q);
    for (std::size_t at = 0; at < Each.size(); at += q)
        for (std::size_t j = 0; j < q; ++j) Tab.Paired[j] += Each[at + j];
    // Assigning an empty vector gives the memory back, which clear() would not. StartPairs must
    // run again before the next PairPoint.
    Each = std::vector<Count>();
}

// The members are defined here and not in a header, so another pair of Node and Count needs its
// own line to link.
template class CXHalfMeeting<std::uint64_t, std::uint64_t>;
template class CXHalfMeeting<std::uint64_t, unsigned __int128>;
template class CXHalfMeeting<unsigned __int128, unsigned __int128>;
template class CXHalfMeeting<double, double>;
template class CXHalfMeeting<long double, long double>;
template class CXHalfMeeting<CXCompensatedCount, CXCompensatedCount>;
