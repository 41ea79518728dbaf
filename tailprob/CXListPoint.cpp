/*
 * Merges the open runs of a point's source lists into one ascending list in which equal values
 * share an entry. For a point, Gather cuts every source into a run still to be merged and a tail
 * that is already decided; a merge chosen by the number of runs then feeds CXEmit, which folds or
 * keeps each value in the worker slot's scratch. The outcome is copied into Tab.Cur by Keep, or
 * lent to the meeting by Pair. Merges must emit in ascending order, because the threshold cursor
 * in CXEmit only moves forward.
 */
#include "tailprob/CXListPoint.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tailprob/CXBoundedLattice.h"
#include "tailprob/CXCompensatedCount.h"
#include "tailprob/CXDenseKernels.h"
#include "tailprob/CXHalfMeeting.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

// Takes the merged values of a point in ascending order: a value whose
// outcome the thresholds decide (q > 1: it reaches the first Reached of them
// with every partner and no further one with any) is folded into the sure
// count of that bucket; the others are kept, at most Cap.
template <class Node, class Count>
struct CXEmit {
    // Must ascend: the scan in operator() stops at the first threshold not yet reached and takes
    // those after it as not reached either.
    const long long* Open;
    int Q;
    // Least and greatest amount a partner can still add to s.
    long long Mn, Mx;
    Count Mult;
    // Indexed by the number of thresholds reached, 0 to Q, so it needs Q + 1 entries.
    Count* Bucket;
    Node* Folded;
    long long* OutV;
    Node* OutC;
    long long Cap;
    long long Kept;
    int Reached;  // thresholds at or below s + Mn, for the current s

    // With thresholds 10 and 20, Mn = 2 and Mx = 5: s = 9 ends between 11 and 14, so it goes to
    // bucket 1; s = 16 ends between 18 and 21, which leaves 20 open, so it is kept; s = 18 reaches
    // both and goes to bucket 2.
    void operator()(long long s, Node c) {
        if (Q > 1) {
            while (Reached < Q && Open[Reached] <= s + Mn) ++Reached;
            if (Reached == Q || Open[Reached] > s + Mx) {
                // Widened to Count before the product, since a 64-bit Node times Mult may need 128
                // bits. Folded takes the count without Mult.
                Bucket[Reached] += Count(c) * Mult;
                if (Folded != nullptr) Folded[Reached] += c;
                return;
            }
        }
        Put(s, c);
    }
    void Put(long long s, Node c) {
        // Cap is also the room asked for in the scratch, so a bound that proves too small ends in
        // an exception and not in a write past the buffers.
        if (Kept >= Cap) throw std::logic_error("node bound exceeded");
        OutV[Kept] = s;
        OutC[Kept] = c;
        ++Kept;
    }
};

// Counts the work of a merge and looks at the stop requests every slice.
template <class Node, class Count>
struct CXMergeWork {
    const CXBoundedTabulation<Node, Count>& Tab;
    long long Work;
    void operator()() {
        // Work starts at 0 for each point, so a point with fewer than Slice merge steps never
        // looks.
        if (++Work < Tab.Slice) return;
        Work = 0;
        Tab.Look();
    }
};

// One source: its run, weighted, shifted by h.
template <class Node, class Emit, class Work>
void MergeOne(const CXListTail<Node>& t, long long h, Emit& emit, Work& check) {
    for (long long x = t.Begin; x < t.End; ++x) {
        emit(t.Values[x] + h, t.Counts[x] * t.Weight);
        check();
    }
}

// Two sources without weights and one threshold (every merged value is
// kept): the merge without branches on the values.
template <class Node, class Emit, class Work>
void MergeTwoPlain(const CXListTail<Node>& A, const CXListTail<Node>& B, long long h, Emit& emit, Work& check) {
    // With A = 3, 7 and B = 3, 5 and h = 2: the two 3s set both flags and give one entry 5 with
    // the counts added, then B alone gives 7, and the loop over the rest of A gives 9.
    long long x = A.Begin, y = B.Begin;
    while (x < A.End && y < B.End) {
        const long long vx = A.Values[x], vy = B.Values[y];
        const bool fromA = vx <= vy, fromB = vy <= vx;
        emit.Put((fromA ? vx : vy) + h, (fromA ? A.Counts[x] : Node(0)) + (fromB ? B.Counts[y] : Node(0)));
        x += fromA;
        y += fromB;
        check();
    }
    for (; x < A.End; ++x) {
        emit(A.Values[x] + h, A.Counts[x]);
        check();
    }
    for (; y < B.End; ++y) {
        emit(B.Values[y] + h, B.Counts[y]);
        check();
    }
}

// Equal values are emitted once, A's product added before B's, so rounded counts come from a fixed
// order of additions.
template <class Node, class Emit, class Work>
void MergeTwo(const CXListTail<Node>& A, const CXListTail<Node>& B, long long h, Emit& emit, Work& check) {
    long long x = A.Begin, y = B.Begin;
    while (x < A.End && y < B.End) {
        const long long vx = A.Values[x], vy = B.Values[y];
        if (vx < vy) {
            emit(vx + h, A.Counts[x] * A.Weight);
            ++x;
        } else if (vy < vx) {
            emit(vy + h, B.Counts[y] * B.Weight);
            ++y;
        } else {
            emit(vx + h, A.Counts[x] * A.Weight + B.Counts[y] * B.Weight);
            ++x;
            ++y;
        }
        check();
    }
    for (; x < A.End; ++x) {
        emit(A.Values[x] + h, A.Counts[x] * A.Weight);
        check();
    }
    for (; y < B.End; ++y) {
        emit(B.Values[y] + h, B.Counts[y] * B.Weight);
        check();
    }
}

// Smallest head first, found by a scan of the heads (a block has few
// sources); equal values are gathered in ascending source order.
template <class Node, class Emit, class Work>
void MergeMany(const CXListTail<Node>* tails, int count, long long h, Emit& emit, Work& check) {
    std::vector<long long> pos(static_cast<std::size_t>(count));
    for (int s = 0; s < count; ++s) pos[static_cast<std::size_t>(s)] = tails[s].Begin;
    for (;;) {
        // LLONG_MAX marks that every run is used up, so list values must stay below it.
        long long best = LLONG_MAX;
        for (int s = 0; s < count; ++s)
            if (pos[static_cast<std::size_t>(s)] < tails[s].End)
                best = std::min(best, tails[s].Values[pos[static_cast<std::size_t>(s)]]);
        if (best == LLONG_MAX) break;
        Node c(0);
        for (int s = 0; s < count; ++s) {
            long long& x = pos[static_cast<std::size_t>(s)];
            if (x < tails[s].End && tails[s].Values[x] == best) {
                c += tails[s].Counts[x] * tails[s].Weight;
                ++x;
            }
        }
        emit(best + h, c);
        check();
    }
}

}  // namespace

// Values below LowV are dropped uncounted. For values 1, 4, 6, 9 with LowV = 4 and HighV = 9, the
// run is 4, 6, the count of 9 goes weighted into allReach, and 1 vanishes. The caller provides
// room for SHi - SLo + 1 tails; they only borrow the sources' arrays, which must outlive the
// merge.
template <class Node, class Count>
int CXListPoint<Node, Count>::Gather(const CXHalfPoint<Node, Count>& pt, CXListTail<Node>* tails, long long& total,
                                     Node& allReach) const {
    int count = 0;
    total = 0;
    allReach = Node(0);
    for (int s = pt.SLo; s <= pt.SHi; ++s) {
        const CXOpenValues<Node>& l = Diagonal.Source(s);
        if (l.Size == 0) continue;
        const long long* v = l.Values.get();
        const long long a = std::lower_bound(v, v + l.Size, pt.LowV) - v;
        // Searching from a onwards keeps e at or above a, so the run is empty, never negative,
        // when no value lies between the limits.
        const long long e = std::lower_bound(v + a, v + l.Size, pt.HighV) - v;
        const Node wt = Diagonal.Weight(pt.I, s);
        if (e < l.Size) {
            const Node sum = CXDenseKernels::Sum(l.Counts + e, l.Size - e);
            allReach += sum * wt;
        }
        if (a < e) {
            tails[count++] = {a, e, v, l.Counts, wt};
            total += e - a;
        }
    }
    return count;
}

// Each slot has its own scratch, so two points must not run on one slot at the same time.
template <class Node, class Count>
void CXListPoint<Node, Count>::operator()(int idx, int slot) {
    const CXHalfPoint<Node, Count> pt = Diagonal.Locate(idx);
    if (pt.Mult == Count(0)) return;  // no partner: nothing here can count
    CXListTail<Node> src[64];
    std::vector<CXListTail<Node>> many;
    CXListTail<Node>* tails = src;
    if (pt.SHi - pt.SLo + 1 > 64) {
        many.resize(static_cast<std::size_t>(pt.SHi - pt.SLo + 1));
        tails = many.data();
    }
    long long total = 0;
    Node allReach(0);
    const int count = Gather(pt, tails, total, allReach);
    const int q = Tab.Q;
    // Added before the return below, because a point whose values all reach every threshold has no
    // run left but still counts.
    pt.Bucket[q] += Count(allReach) * pt.Mult;
    if (pt.Folded != nullptr) pt.Folded[q] += allReach;
    if (count == 0) return;
    const CXBoundedLattice& L = Tab.Lattice;
    const std::size_t p = static_cast<std::size_t>(pt.At);
    // The merged list can't be longer than its runs together, nor than the lattice's bound for
    // this half; the smaller one sizes the scratch.
    const long long cap = std::min(
        total, Diagonal.Forward ? CXBoundedLattice::KeptBound(L.MinPre[p], L.MaxPre[p], L.Stride[p], L.Paths[p], pt.Mn,
                                                              pt.Mx, Tab.TLo, Tab.THi, false)
                                : L.BackwardBound(pt.At, Tab.TLo, Tab.THi, pt.Mn, pt.Mx, false));
    // Must precede emit, which takes raw pointers into the scratch.
    Tab.EnsureScratch(slot, cap);
    CXMergeScratch<Node>& sc = Tab.Scratch[static_cast<std::size_t>(slot)];
    CXEmit<Node, Count> emit{Tab.Open.data(), q,   pt.Mn, pt.Mx, pt.Mult, pt.Bucket, pt.Folded, sc.Values.get(),
                             sc.Counts.get(), cap, 0,     0};
    CXMergeWork<Node, Count> check{Tab, 0};
    const long long h = pt.H;
    // The plain merge bypasses the bucket test and the weights, hence its demand for one threshold
    // and two weights of 1.
    if (count == 1)
        MergeOne(tails[0], h, emit, check);
    else if (count == 2 && q == 1 && tails[0].Weight == Node(1) && tails[1].Weight == Node(1))
        MergeTwoPlain(tails[0], tails[1], h, emit, check);
    else if (count == 2)
        MergeTwo(tails[0], tails[1], h, emit, check);
    else
        MergeMany(tails, count, h, emit, check);
    if (emit.Kept == 0) return;
    if (Meeting != nullptr)
        Pair(idx, slot, emit.Kept);
    else
        Keep(idx, slot, emit.OutV, emit.OutC, emit.Kept);
}

template <class Node, class Count>
void CXListPoint<Node, Count>::Pair(int idx, int slot, long long kept) {
    // The scratch lends its values to the list for the pairing.
    CXMergeScratch<Node>& sc = Tab.Scratch[static_cast<std::size_t>(slot)];
    // Only the values change owner; the counts are borrowed through the raw pointer and Own stays
    // null, so merged never frees them.
    CXOpenValues<Node> merged;
    merged.Values = std::move(sc.Values);
    merged.Counts = sc.Counts.get();
    merged.Size = kept;
    try {
        Meeting->PairPoint(idx, merged);
    } catch (...) {
        // Without handing the array back, merged would free it on the way out and leave the slot's
        // scratch without values.
        sc.Values = std::move(merged.Values);
        throw;
    }
    sc.Values = std::move(merged.Values);
    Tab.Stored[static_cast<std::size_t>(slot)] += kept;
}

// Copies into arrays of exact size, since the scratch is overwritten by the slot's next point.
template <class Node, class Count>
void CXListPoint<Node, Count>::Keep(int idx, int slot, const long long* values, const Node* counts, long long kept) {
    CXOpenValues<Node>& out = Tab.Cur[static_cast<std::size_t>(idx)];
    // Booked ahead of the allocation and outside the try, so the handler releases only a booking
    // that went through.
    Tab.Held.Reserve(kept * Tab.NodeBytes);
    try {
        out.Values.reset(new long long[static_cast<std::size_t>(kept)]);
        out.Own.reset(new Node[static_cast<std::size_t>(kept)]);
    } catch (...) {
        // Freed before its bytes are released, so the account does not fall below what is held.
        // Own needs no reset: its allocation is the last step here that can throw.
        out.Values.reset();
        Tab.Held.Release(kept * Tab.NodeBytes);
        throw;
    }
    std::memcpy(out.Values.get(), values, static_cast<std::size_t>(kept) * sizeof(long long));
    out.Counts = out.Own.get();
    // Counts may be of class type, so they are copied by assignment and not bytewise.
    std::copy(counts, counts + kept, out.Counts);
    out.Size = kept;
    Tab.Stored[static_cast<std::size_t>(slot)] += kept;
}

// The member bodies live here, so a further pair of Node and Count needs its own line to link.
template class CXListPoint<std::uint64_t, std::uint64_t>;
// Lists hold 64-bit counts while buckets add up in 128 bits; a point's weighted counts must
// therefore fit 64 bits before Mult is applied.
template class CXListPoint<std::uint64_t, unsigned __int128>;
template class CXListPoint<unsigned __int128, unsigned __int128>;
template class CXListPoint<double, double>;
template class CXListPoint<long double, long double>;
template class CXListPoint<CXCompensatedCount, CXCompensatedCount>;
