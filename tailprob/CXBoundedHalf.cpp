/*
 * Walks one half of the tabulation towards Request.To, turning the lists of one diagonal into
 * those of the next. For each diagonal Build fills buckets and lists from *Request.Old on the
 * pool's threads, AddSure and CarryFolded take up the counts already decided, and Advance puts the
 * new lists in the sources' place. That order is needed, as the buckets are zero before Build and
 * Advance gives up the sources Build reads. OldNodes links the steps: it sets the next diagonal's
 * threads and ends the walk at zero.
 */
#include "tailprob/CXBoundedHalf.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "tailprob/CXBoundedLattice.h"
#include "tailprob/CXCompensatedCount.h"
#include "tailprob/CXHalfMeeting.h"
#include "tailprob/CXListPoint.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWindowDiagonal.h"
#include "tailprob/CXWindowStretches.h"

template <class Node, class Count>
void CXBoundedHalf<Node, Count>::Run() {
    // The constructor sets OldNodes to 0 and this loop only adds to it, so an object gets a right
    // count from one Run only.
    for (const CXOpenValues<Node>& l : *Request.Old) OldNodes += l.Size;
    const int stepDir = Request.Forward ? 1 : -1;
    for (int k = Request.From + stepDir; Request.Forward ? k <= Request.To : k >= Request.To; k += stepDir) {
        CXHalfDiagonal<Node, Count> diagonal = Diagonal(k);
        Tab.Cur.clear();
        Tab.Cur.resize(static_cast<std::size_t>(diagonal.Width));
        Build(diagonal);
        // Sure counts in point order (rounded sums then do not depend on
        // which thread built which point).
        if (!Request.Forward || k <= Request.SureThrough) AddSure(diagonal);
        if (Request.SureOut != nullptr) CarryFolded(diagonal);
        if (!Advance(k)) return;
    }
}

template <class Node, class Count>
CXHalfDiagonal<Node, Count> CXBoundedHalf<Node, Count>::Diagonal(int k) const {
    const CXBoundedLattice& L = Tab.Lattice;
    const bool forward = Request.Forward;
    // Blocks[k] leads from diagonal k - 1 to k, so the backward step from k + 1 to k spans
    // Blocks[k + 1].
    const int b = forward ? L.Blocks[k] : L.Blocks[k + 1];
    const int width = L.Hi[k] - L.Lo[k] + 1;
    const std::size_t buckets = static_cast<std::size_t>(width) * (static_cast<std::size_t>(Tab.Q) + 1);
    return CXHalfDiagonal<Node, Count>{L,
                                       k,
                                       forward ? k - 1 : k + 1,
                                       b,
                                       width,
                                       Tab.Q,
                                       forward,
                                       Tab.TLo,
                                       Tab.THi,
                                       *Request.Old,
                                       Tab.NodeWeight[static_cast<std::size_t>(b)],
                                       Request.Lower,
                                       Request.Upper,
                                       Request.Multiplier,
                                       std::vector<Count>(buckets, Count(0)),
                                       std::vector<Node>(Request.SureOut != nullptr ? buckets : 0, Node(0))};
}

template <class Node, class Count>
void CXBoundedHalf<Node, Count>::Build(CXHalfDiagonal<Node, Count>& diagonal) {
    // Threads only where the diagonal has enough work for them.
    const int threads = Tab.Threads, width = diagonal.Width;
    const long long slice = Tab.Slice;
    int use = 1;
    // With a slice of 1000 nodes, 3999 sources stay on one thread while 10000 allow up to five,
    // within Tab.Threads and the diagonal's width.
    if (threads > 1 && OldNodes >= 4 * slice)
        use = static_cast<int>(std::min<long long>({threads, width, OldNodes / (2 * slice)}));
    use = std::max(1, use);
    std::atomic<int> nextPoint(0);
    // Workers draw point indices from the shared counter, so no index goes to two of them. The
    // counter is not reset, so schedule works only once per Build.
    auto schedule = [&](auto& point) {
        auto part = [&](int slot) {
            for (int i = nextPoint.fetch_add(1); i < width && !Tab.Pool.Aborted(); i = nextPoint.fetch_add(1))
                point(i, slot);
        };
        Tab.Pool.Run(use, part);
        Tab.Figures.ThreadsUsed = std::max(Tab.Figures.ThreadsUsed, std::min(use, Tab.Pool.Capacity()));
    };
    CXHalfMeeting<Node, Count>* const meeting = diagonal.K == Request.To ? Request.Meeting : nullptr;
    if (!Tab.Dense) {
        CXListPoint<Node, Count> point(Tab, diagonal, meeting);
        schedule(point);
        return;
    }
    // The sources' stretches, where their diagonal left them.
    const CXWindowBuffer<Node>& sources = Request.Pair[diagonal.KS & 1];
    // Neighbouring diagonals differ in parity, so the sources lie in the other buffer than the one
    // summed into below. A buffer serves diagonals in turn, hence the check that its stretches are
    // those of KS.
    CXWindowDiagonal<Node, Count> windows(
        Tab, diagonal,
        !Tab.InRing && StretchesPay(Tab.Lattice) && sources.StretchDiag == diagonal.KS ? &sources : nullptr);
    auto measure = [&](int idx, int slot) { windows.Measure(idx, slot); };
    schedule(measure);
    if (meeting != nullptr) {
        // The buffer of this diagonal's parity holds only diagonals whose
        // windows no point here reads.
        Tab.FreeBuffer(Request.Pair[diagonal.K & 1]);
        windows.SumPaired(*meeting);
    } else if (Tab.InRing)
        windows.SumInRing(*Request.Old, Request.Keep, OldNodes);
    else
        windows.Sum(Request.Pair[diagonal.K & 1]);
}

template <class Node, class Count>
void CXBoundedHalf<Node, Count>::AddSure(const CXHalfDiagonal<Node, Count>& diagonal) const {
    const int q = Tab.Q;
    // With q = 2, the point at idx 1 owns entries 3 to 5, one for each number of thresholds
    // reached.
    for (int idx = 0; idx < diagonal.Width; ++idx)
        for (int r = 0; r <= q; ++r)
            Tab.Sure[static_cast<std::size_t>(r)] +=
                diagonal.Buckets[static_cast<std::size_t>(idx) * (static_cast<std::size_t>(q) + 1) +
                                 static_cast<std::size_t>(r)];
}

template <class Node, class Count>
void CXBoundedHalf<Node, Count>::CarryFolded(const CXHalfDiagonal<Node, Count>& diagonal) const {
    // Folded here, or folded before and carried from the sources.
    const CXBoundedLattice& L = Tab.Lattice;
    const int ks = diagonal.KS, b = diagonal.B;
    const bool forward = Request.Forward;
    std::vector<Node>& sureOut = *Request.SureOut;
    const std::size_t w1 = static_cast<std::size_t>(Tab.Q) + 1;
    // On entry sureOut holds the source diagonal's counts, q + 1 per point; the new row starts
    // from what this diagonal folded itself.
    std::vector<Node> next(diagonal.Fold);
    for (int idx = 0; idx < diagonal.Width; ++idx) {
        const int i = L.Lo[diagonal.K] + idx;
        // The sources are cut to the points that exist: forward with b = 2, point 5 draws on 3, 4
        // and 5.
        const int sLo = forward ? std::max(i - b, L.Lo[ks]) : std::max(i, L.Lo[ks]);
        const int sHi = forward ? std::min(i, L.Hi[ks]) : std::min(i + b, L.Hi[ks]);
        for (int s2 = sLo; s2 <= sHi; ++s2) {
            const Node wt = diagonal.Weight(i, s2);
            const std::size_t src = static_cast<std::size_t>(s2 - L.Lo[ks]) * w1;
            // The weight scales the count but r stays, since a folded prefix has already settled
            // how many thresholds it reaches.
            for (std::size_t r = 0; r < w1; ++r) next[static_cast<std::size_t>(idx) * w1 + r] += sureOut[src + r] * wt;
        }
    }
    // Several points read the same source entry, so the new row is built apart and swapped in when
    // complete.
    sureOut.swap(next);
}

template <class Node, class Count>
bool CXBoundedHalf<Node, Count>::Advance(int k) {
    const CXBoundedLattice& L = Tab.Lattice;
    std::vector<CXOpenValues<Node>>& old = *Request.Old;
    const int to = Request.To, stepDir = Request.Forward ? 1 : -1;
    long long curNodes = 0;
    for (const CXOpenValues<Node>& l : Tab.Cur) curNodes += l.Size;
    // (In the ring, the peak is taken group by group as the diagonal fills.)
    if (!Tab.InRing) Tab.Figures.PeakNodes = std::max(Tab.Figures.PeakNodes, Request.Keep + OldNodes + curNodes);
    // At To the sources are the lists of the diagonal before it, so they go to PrevOut instead of
    // being released.
    if (k == to && Request.PrevOut != nullptr)
        Request.PrevOut->swap(old);
    else
        Tab.Release(old);
    old.swap(Tab.Cur);
    Tab.Cur.clear();
    OldNodes = curNodes;
    if (Tab.Monitor != nullptr) {
        Tab.Monitor->Poll();
        // Backward progress counts on from the split: with K = 10 and Split = 5, k = 9 reports 6
        // and k = 5 reports 10.
        Tab.Reported = Request.Forward ? k : L.Split + (L.K - k);
        Tab.Monitor->Progress(Tab.Reported, Tab.Rows);
    }
    if (OldNodes != 0) return true;
    // Every path of this half is decided: the lists of the last diagonal
    // are empty.
    old.clear();
    // The walk may stop before To, so Old takes To's width here, one empty list per point.
    old.resize(static_cast<std::size_t>(L.Hi[to] - L.Lo[to] + 1));
    // When k is To, PrevOut already holds the sources swapped in above and must keep them.
    if (Request.PrevOut != nullptr && k != to) {
        Tab.Release(*Request.PrevOut);
        Request.PrevOut->clear();
        Request.PrevOut->resize(static_cast<std::size_t>(L.Hi[to - stepDir] - L.Lo[to - stepDir] + 1));
    }
    return false;
}

// The members are defined in this source file, so a further pair of Node and Count needs its own
// line here to link.
template class CXBoundedHalf<std::uint64_t, std::uint64_t>;
template class CXBoundedHalf<std::uint64_t, unsigned __int128>;
template class CXBoundedHalf<unsigned __int128, unsigned __int128>;
template class CXBoundedHalf<double, double>;
template class CXBoundedHalf<long double, long double>;
template class CXBoundedHalf<CXCompensatedCount, CXCompensatedCount>;
