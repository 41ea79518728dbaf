#include "tailprob/CXWindowDiagonal.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <numeric>
#include <stdexcept>

#include "tailprob/CXBoundedFootprint.h"
#include "tailprob/CXBoundedLattice.h"
#include "tailprob/CXCompensatedCount.h"
#include "tailprob/CXDenseKernels.h"
#include "tailprob/CXHalfMeeting.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWindowStretches.h"

template <class Node, class Count>
CXWindowDiagonal<Node, Count>::CXWindowDiagonal(CXBoundedTabulation<Node, Count>& tabulation,
                                                CXHalfDiagonal<Node, Count>& diagonal,
                                                const CXWindowBuffer<Node>* stretched)
    : Tab(tabulation),
      Diagonal(diagonal),
      Stretched(stretched),
      Windows(static_cast<std::size_t>(diagonal.Width)),
      PointRuns(static_cast<std::size_t>(diagonal.Width)),
      SinceLook(static_cast<std::size_t>(tabulation.Threads), 0),
      // Slots summed at a time: fewer where the monitor asks for small
      // slices (tests split even small lattices finely).
      // Unpacked sums take 16 bytes a slot: as many fewer slots as keep the
      // staging area's bytes those of kWindowChunk counts.
      ChunkSlots(std::min(kUnpacked ? CXBoundedFootprint::kWindowChunk * static_cast<long long>(sizeof(Node)) / 16
                                    : CXBoundedFootprint::kWindowChunk,
                          std::max(1LL, tabulation.Slice))),
      Unpacked(kUnpacked ? static_cast<std::size_t>(tabulation.Threads) : 0),
      Streamed(false) {
    static_assert(sizeof(CXRun) <= CXBoundedFootprint::kWindowRunBytes, "the plan counts kWindowRunBytes per run");
}

template <class Node, class Count>
void CXWindowDiagonal<Node, Count>::Gather(const CXHalfPoint<Node, Count>& pt, std::vector<CXRun>& runs, Node* allReach,
                                           long long& first, long long& last) const {
    // The open runs of a point's sources (their shifted values), and with
    // allReach the weighted counts above the window summed into it.
    runs.clear();
    first = LLONG_MAX;
    last = LLONG_MIN;
    for (int s = pt.SLo; s <= pt.SHi; ++s) {
        const CXOpenValues<Node>& l = Diagonal.Source(s);
        if (l.Size == 0) continue;
        long long a = l.FirstAtLeast(pt.LowV), e = l.FirstAtLeast(pt.HighV);
        const Node wt = Diagonal.Weight(pt.I, s);
        const std::vector<long long>* st =
            Stretched != nullptr ? &Stretched->Stretches[static_cast<std::size_t>(s - Tab.Lattice.Lo[Diagonal.KS])]
                                 : nullptr;
        if (allReach != nullptr && e < l.Size) AddAllReach(l, s, e, wt, allReach);
        // Only zeros lie outside the stretches: the ends of the open run skip
        // them.
        if (st != nullptr && a < e) Trim(*st, a, e);
        while (a < e && l.Counts[static_cast<std::size_t>(a)] == Node(0)) ++a;
        while (e > a && l.Counts[static_cast<std::size_t>(e - 1)] == Node(0)) --e;
        if (a == e) continue;
        if (runs.capacity() == 0) runs.reserve(static_cast<std::size_t>(pt.SHi - pt.SLo + 1));
        runs.push_back({l.Value(a) + pt.H, l.Step, e - a, l.Counts + a, wt, st != nullptr ? st->data() : nullptr,
                        st != nullptr ? static_cast<long long>(st->size() / 2) : 0, a});
        first = std::min(first, l.Value(a) + pt.H);
        last = std::max(last, l.Value(e - 1) + pt.H);
    }
}

template <class Node, class Count>
void CXWindowDiagonal<Node, Count>::AddAllReach(const CXOpenValues<Node>& l, int s, long long e, Node wt,
                                                Node* allReach) const {
    Node sum(0);
    if (Stretched == nullptr || !CXWindowStretches<Node>::kTailSums) {
        sum = CXDenseKernels::Sum(l.Counts + e, l.Size - e);
    } else {
        const std::size_t at = static_cast<std::size_t>(s - Tab.Lattice.Lo[Diagonal.KS]);
        sum = CXWindowStretches<Node>::TailFrom(l.Counts, l.Size, Stretched->Tails[at], e);
    }
    *allReach += sum * wt;
}

template <class Node, class Count>
void CXWindowDiagonal<Node, Count>::Trim(const std::vector<long long>& st, long long& a, long long& e) {
    const long long stretches = static_cast<long long>(st.size() / 2);
    const long long j = CXWindowStretches<Node>::After(st.data(), stretches, a);
    a = j == stretches ? e : std::min(e, std::max(a, st[static_cast<std::size_t>(2 * j)]));
    // Stretches before k1 end at or before e.
    const long long k1 = CXWindowStretches<Node>::After(st.data(), stretches, e);
    if (k1 < stretches && st[static_cast<std::size_t>(2 * k1)] < e) return;  // e lies inside stretch k1
    e = k1 > 0 ? std::max(a, std::min(e, st[static_cast<std::size_t>(2 * k1 - 1)])) : a;
}

template <class Node, class Count>
void CXWindowDiagonal<Node, Count>::Measure(int idx, int) {
    // The sure counts, the window and the open runs of the sources (no more
    // than the points of the diagonal before, within the planned
    // bookkeeping).
    const CXHalfPoint<Node, Count> pt = Diagonal.Locate(idx);
    if (pt.Mult == Count(0)) return;  // no partner: nothing here can count
    std::vector<CXRun>& runs = PointRuns[static_cast<std::size_t>(idx)];
    Node allReach(0);
    long long first = 0, last = 0;
    Gather(pt, runs, &allReach, first, last);
    pt.Bucket[Tab.Q] += Count(allReach) * pt.Mult;
    if (pt.Folded != nullptr) pt.Folded[Tab.Q] += allReach;
    if (runs.empty()) return;
    long long g = 0;
    for (const CXRun& r : runs) {
        if (r.Size > 1) g = std::gcd(g, r.Step);
        g = std::gcd(g, r.Base - first);
    }
    Windows[static_cast<std::size_t>(idx)] = {first, g, g == 0 ? 1 : (last - first) / g + 1};
}

template <class Node, class Count>
void CXWindowDiagonal<Node, Count>::Sum(CXWindowBuffer<Node>& buffer) {
    const long long total = Place(buffer);
    if (total == 0) return;
    Tab.Stored[0] += total;
    Streamed = total * static_cast<long long>(sizeof(Node)) >= CXDenseKernels::kStreamBytes;
    FillPoints(0, Diagonal.Width, total);
    if (StretchesPay(Tab.Lattice)) Stretch(buffer);
}

template <class Node, class Count>
void CXWindowDiagonal<Node, Count>::SumInRing(std::vector<CXOpenValues<Node>>& old, long long keep,
                                              long long oldNodes) {
    // Filled from the top down by groups of kRingGroup points: a source at or
    // above a filled point feeds no point still to come, so it is given up.
    const CXBoundedLattice& L = Tab.Lattice;
    const int width = Diagonal.Width, ks = Diagonal.KS;
    std::vector<long long> before(static_cast<std::size_t>(width) + 1, 0);
    PlaceInRing(old, before);
    const long long total = before[static_cast<std::size_t>(width)];
    Tab.Stored[0] += total;
    Streamed = total * static_cast<long long>(sizeof(Node)) >= CXDenseKernels::kStreamBytes;
    long long liveOld = oldNodes;
    int source = L.Hi[ks];  // the highest source still read
    for (int top = width - 1; top >= 0; top -= CXBoundedFootprint::kRingGroup) {
        const int bottom = std::max(0, top - CXBoundedFootprint::kRingGroup + 1);
        const long long slots = before[static_cast<std::size_t>(top) + 1] - before[static_cast<std::size_t>(bottom)];
        Tab.Figures.PeakNodes =
            std::max(Tab.Figures.PeakNodes, keep + liveOld + total - before[static_cast<std::size_t>(bottom)]);
        if (slots > 0) FillPoints(bottom, top + 1, slots);
        for (; source >= L.Lo[ks] && source >= L.Lo[Diagonal.K] + bottom; --source) {
            CXOpenValues<Node>& l = old[static_cast<std::size_t>(source - L.Lo[ks])];
            liveOld -= l.Size;
            Tab.Release(l);
        }
    }
}

template <class Node, class Count>
void CXWindowDiagonal<Node, Count>::SumPaired(CXHalfMeeting<Node, Count>& meeting) {
    // A point at a time on each worker, its window filled chunk by chunk
    // (every slot's sum the same as in the diagonal's buffer).
    const int width = Diagonal.Width;
    long long total = 0;
    for (const CXWindow& win : Windows) {
        if (win.Size > Tab.Capacity[4]) throw std::logic_error("window bound exceeded");
        total += win.Size;
    }
    if (total == 0) return;
    Tab.Stored[0] += total;
    std::atomic<int> nextPoint(0);
    auto part = [&](int slot) {
        for (int idx = nextPoint.fetch_add(1); idx < width && !Tab.Pool.Aborted(); idx = nextPoint.fetch_add(1)) {
            const CXWindow& win = Windows[static_cast<std::size_t>(idx)];
            if (win.Size == 0) continue;
            CXOpenValues<Node>& out = Tab.Cur[static_cast<std::size_t>(idx)];
            out.Counts = Tab.SplitWindow(slot);
            out.Size = win.Size;
            out.Base = win.First;
            out.Step = win.Step;
            for (long long c0 = 0; c0 < win.Size; c0 += ChunkSlots)
                Fill(idx, c0, std::min(win.Size, c0 + ChunkSlots), slot);
            meeting.PairPoint(idx, out);
            out = CXOpenValues<Node>();
        }
    };
    const int workers = std::min(Tab.Threads, width);
    Tab.Pool.Run(workers, part);
    Tab.Figures.ThreadsUsed = std::max(Tab.Figures.ThreadsUsed, std::min(workers, Tab.Pool.Capacity()));
}

template <class Node, class Count>
long long CXWindowDiagonal<Node, Count>::PlaceInRing(const std::vector<CXOpenValues<Node>>& old,
                                                     std::vector<long long>& before) {
    // The windows of a point ascending, in the ring after those of the
    // diagonal before, each group's windows above the sources up to its top
    // (those still read while it is filled): they begin where those sources
    // lie below them all; at most RingSlots then separate the first source
    // from the last window's end.
    const CXBoundedLattice& L = Tab.Lattice;
    const int width = Diagonal.Width, ks = Diagonal.KS;
    std::vector<long long> upTo(static_cast<std::size_t>(width), 0);
    long long below = 0;
    int s = L.Lo[ks];
    for (int idx = 0; idx < width; ++idx) {
        for (; s <= std::min(L.Lo[Diagonal.K] + idx, L.Hi[ks]); ++s) {
            const CXOpenValues<Node>& l = old[static_cast<std::size_t>(s - L.Lo[ks])];
            if (!l.Own) below += l.Size;
        }
        upTo[static_cast<std::size_t>(idx)] = below;
        before[static_cast<std::size_t>(idx) + 1] =
            before[static_cast<std::size_t>(idx)] + Windows[static_cast<std::size_t>(idx)].Size;
    }
    const long long total = before[static_cast<std::size_t>(width)];
    long long lift = 0;
    for (int top = width - 1; top >= 0; top -= CXBoundedFootprint::kRingGroup) {
        const int bottom = std::max(0, top - CXBoundedFootprint::kRingGroup + 1);
        lift = std::max(lift, upTo[static_cast<std::size_t>(top)] - before[static_cast<std::size_t>(bottom)]);
    }
    if (lift + total > Tab.RingSlots) throw std::logic_error("window bound exceeded");
    CXWindowBuffer<Node>& ring = Tab.Buffers[0];
    if (total > 0 && !ring.Data) Tab.Allocate(ring);
    const long long base = Tab.RingBase + lift;
    for (int idx = 0; idx < width; ++idx) {
        const CXWindow& win = Windows[static_cast<std::size_t>(idx)];
        if (win.Size == 0) continue;
        CXOpenValues<Node>& out = Tab.Cur[static_cast<std::size_t>(idx)];
        out.Counts = ring.Words() + (base + before[static_cast<std::size_t>(idx)]) % Tab.RingSlots;
        out.Size = win.Size;
        out.Base = win.First;
        out.Step = win.Step;
    }
    Tab.RingBase = base;
    return lift;
}

template <class Node, class Count>
void CXWindowDiagonal<Node, Count>::Stretch(CXWindowBuffer<Node>& buffer) {
    // The stretches of the nonzero counts of each window and its block sums,
    // for the sums of the next diagonal, within the bytes they may take.
    const int width = Diagonal.Width;
    Tab.DropStretches(buffer);
    long long bound = 0;
    for (const CXWindow& win : Windows)
        bound += (win.Size / (CXBoundedFootprint::kZeroGap + 1) + 1) * 16 +
                 (win.Size / CXBoundedFootprint::kSumBlock + 1) * static_cast<long long>(sizeof(Node)) +
                 CXBoundedFootprint::kStretchPointBytes;
    Tab.Held.Reserve(bound);
    buffer.StretchBytes = bound;
    buffer.Stretches.resize(static_cast<std::size_t>(width));
    buffer.Tails.resize(static_cast<std::size_t>(width));
    std::atomic<int> nextWindow(0);
    auto part = [&](int) {
        for (int idx = nextWindow.fetch_add(1); idx < width && !Tab.Pool.Aborted(); idx = nextWindow.fetch_add(1)) {
            const CXOpenValues<Node>& l = Tab.Cur[static_cast<std::size_t>(idx)];
            CXWindowStretches<Node>::BlockSums(l.Counts, l.Size, buffer.Tails[static_cast<std::size_t>(idx)]);
            CXWindowStretches<Node>::Find(l.Counts, l.Size, buffer.Stretches[static_cast<std::size_t>(idx)]);
        }
    };
    Tab.Pool.Run(std::min(Tab.Threads, std::max(1, width)), part);
    buffer.StretchDiag = Diagonal.K;
}

template <class Node, class Count>
void CXWindowDiagonal<Node, Count>::FillPoints(int first, int end, long long total) {
    const CXTiles tiles = Plan(first, end, total);
    const int fillers = static_cast<int>(
        std::min<long long>(Tab.Threads, std::max<long long>(1, std::min(tiles.Tasks, total / Tab.Slice + 1))));
    std::atomic<long long> nextTask(0);
    auto part = [&](int slot) {
        for (long long c = nextTask.fetch_add(1); c < tiles.Tasks && !Tab.Pool.Aborted(); c = nextTask.fetch_add(1))
            Task(tiles, c, slot);
    };
    Tab.Pool.Run(fillers, part);
    Tab.Figures.ThreadsUsed = std::max(Tab.Figures.ThreadsUsed, std::min(fillers, Tab.Pool.Capacity()));
}

template <class Node, class Count>
long long CXWindowDiagonal<Node, Count>::Place(CXWindowBuffer<Node>& buffer) {
    // The windows lie one after another in the buffer of the diagonal's
    // parity (allocated at its first use, at the most its diagonals plan, so
    // that its pages are mapped once).
    long long total = 0;
    for (int idx = 0; idx < Diagonal.Width; ++idx) {
        const CXWindow& win = Windows[static_cast<std::size_t>(idx)];
        if (win.Size == 0) continue;
        if (!buffer.Data) Tab.Allocate(buffer);
        if (total + win.Size > buffer.Capacity) throw std::logic_error("window bound exceeded");
        CXOpenValues<Node>& out = Tab.Cur[static_cast<std::size_t>(idx)];
        out.Counts = buffer.Words() + total;
        out.Size = win.Size;
        out.Base = win.First;
        out.Step = win.Step;
        total += win.Size;
    }
    return total;
}

template <class Node, class Count>
typename CXWindowDiagonal<Node, Count>::CXTiles CXWindowDiagonal<Node, Count>::Plan(int first, int end,
                                                                                    long long total) const {
    // Tiles of source values: a point's slots whose values less its shift
    // fall in one tile read the same stretch of every source, so a tile's
    // points, one after another, find their shared sources in cache. Where
    // the tiles would be too sparse, chunks of one point each.
    const CXBoundedLattice& L = Tab.Lattice;
    long long uMin = LLONG_MAX, uMax = LLONG_MIN, gMin = 0;
    for (int idx = first; idx < end; ++idx) {
        const CXWindow& win = Windows[static_cast<std::size_t>(idx)];
        if (win.Size == 0) continue;
        const long long h = L.Shift[static_cast<std::size_t>(L.Offset[Diagonal.K] + idx)];
        uMin = std::min(uMin, win.First - h);
        uMax = std::max(uMax, win.First + (win.Size - 1) * win.Step - h);
        if (win.Size > 1) gMin = gMin == 0 ? win.Step : std::min(gMin, win.Step);
    }
    CXTiles tiles;
    tiles.First = first;
    tiles.End = end;
    // (Steps of heavily tied values can come near 2^63.)
    tiles.Width = static_cast<__int128>(ChunkSlots) * std::max(1LL, gMin);
    tiles.UMin = uMin;
    const __int128 tileCount = (static_cast<__int128>(uMax) - uMin) / tiles.Width + 1;
    tiles.Tiled = tileCount <= 4 * (total / ChunkSlots + 1);
    if (tiles.Tiled) {
        tiles.Tasks = static_cast<long long>(tileCount);
        return tiles;
    }
    // Untiled, chunk c is chunk c - ChunksBefore[idx] of the point idx whose
    // chunks it falls among.
    tiles.ChunksBefore.assign(static_cast<std::size_t>(end - first) + 1, 0);
    for (int idx = first; idx < end; ++idx)
        tiles.ChunksBefore[static_cast<std::size_t>(idx - first) + 1] =
            tiles.ChunksBefore[static_cast<std::size_t>(idx - first)] +
            (Windows[static_cast<std::size_t>(idx)].Size + ChunkSlots - 1) / ChunkSlots;
    tiles.Tasks = tiles.ChunksBefore[static_cast<std::size_t>(end - first)];
    return tiles;
}

template <class Node, class Count>
void CXWindowDiagonal<Node, Count>::Task(const CXTiles& tiles, long long c, int slot) {
    if (!tiles.Tiled) {
        const std::vector<long long>& before = tiles.ChunksBefore;
        const int at = static_cast<int>(std::upper_bound(before.begin(), before.end(), c) - before.begin() - 1);
        const int idx = tiles.First + at;
        const long long c0 = (c - before[static_cast<std::size_t>(at)]) * ChunkSlots;
        Fill(idx, c0, std::min(Windows[static_cast<std::size_t>(idx)].Size, c0 + ChunkSlots), slot);
        return;
    }
    const CXBoundedLattice& L = Tab.Lattice;
    const __int128 u0 = tiles.UMin + c * tiles.Width;
    for (int idx = tiles.First; idx < tiles.End; ++idx) {
        const CXWindow& win = Windows[static_cast<std::size_t>(idx)];
        if (win.Size == 0) continue;
        const long long h = L.Shift[static_cast<std::size_t>(L.Offset[Diagonal.K] + idx)];
        const long long c0 = SlotAtLeast(win, CXHalfDiagonal<Node, Count>::Clamp(u0 + h));
        const long long c1 = SlotAtLeast(win, CXHalfDiagonal<Node, Count>::Clamp(u0 + tiles.Width + h));
        if (c0 < c1) Fill(idx, c0, c1, slot);
    }
}

template <class Node, class Count>
void CXWindowDiagonal<Node, Count>::Fill(int idx, long long c0, long long c1, int slot) {
    // The sums of slots c0..c1 - 1 of a point, in ascending source order for
    // every slot. They are formed in the thread's staging area, which stays
    // in cache, then written out past the cache (small diagonals stay in
    // cache: their sums are formed in place). Compensated counts are summed
    // unpacked, by sixteen slots in registers or in a staging area of two
    // doubles a slot, and rounded once.
    const std::vector<CXRun>& runs = PointRuns[static_cast<std::size_t>(idx)];
    Node* const out = Tab.Cur[static_cast<std::size_t>(idx)].Counts + c0;
    if constexpr (kUnpacked) {
        if (SumInRegisters(idx, c0, c1, out)) return Looked(runs.size(), c1 - c0, slot);
        std::unique_ptr<double[]>& stage = Unpacked[static_cast<std::size_t>(slot)];
        if (!stage) stage.reset(new double[2 * static_cast<std::size_t>(ChunkSlots)]);
        const CXCompensatedCount::CXUnpackedRun sums{stage.get(), stage.get() + ChunkSlots};
        CXCompensatedCount::ZeroRun(sums, 0, c1 - c0);
        ForRuns(idx, c0, c1, [&](long long at, long long step, const Node* in, long long n, Node w) {
            CXCompensatedCount::AddRun(sums, at, step, in, n, w);
        });
        CXCompensatedCount::PackRun(out, sums, c1 - c0, Streamed);
    } else {
        std::unique_ptr<Node[]>& stage = Tab.Staging[static_cast<std::size_t>(slot)];
        if (Streamed && !stage) stage.reset(new Node[static_cast<std::size_t>(ChunkSlots)]);
        Node* const slots = Streamed ? stage.get() : out;
        CXDenseKernels::Zero(slots, c1 - c0);
        ForRuns(idx, c0, c1, [&](long long at, long long step, const Node* in, long long n, Node w) {
            if (step == 1) {
                CXDenseKernels::AddRun(slots + at, in, n, w);
            } else {
                Node* into = slots + at;
                for (long long x = 0; x < n; ++x) into[x * step] += in[x] * w;
            }
        });
        if (Streamed) CXDenseKernels::StreamOut(out, slots, c1 - c0);
    }
    Looked(runs.size(), c1 - c0, slot);
}

template <class Node, class Count>
void CXWindowDiagonal<Node, Count>::Looked(std::size_t runs, long long slots, int slot) {
    long long& work = SinceLook[static_cast<std::size_t>(slot)];
    work += slots * static_cast<long long>(runs + 1);
    if (work >= Tab.Slice) {
        work = 0;
        Tab.Look();
    }
}

template <class Node, class Count>
bool CXWindowDiagonal<Node, Count>::SumInRegisters(int idx, long long c0, long long c1, Node* out) const {
    // Compensated counts: where the runs' parts are few, of stride 1 and
    // dense over the slots, each group of sixteen slots is summed in
    // registers over the parts that reach it (the same bits as in the
    // staging area). False where they are not.
    if constexpr (kUnpacked) {
        constexpr int kMostParts = 64;
        CXCompensatedCount::CXTermRun parts[kMostParts];
        int count = 0;
        bool fit = true;
        long long covered = 0;
        ForRuns(idx, c0, c1, [&](long long at, long long step, const Node* in, long long n, Node w) {
            if (step != 1 || count == kMostParts) {
                fit = false;
                return;
            }
            parts[count++] = {at, in, n, w};
            covered += n / 16 + 2;
        });
        // Every part is looked at for every group: no more than twice the
        // groups the parts reach.
        if (!fit || static_cast<long long>(count) * ((c1 - c0) / 16 + 1) > 2 * covered) return false;
        CXCompensatedCount::SumRuns(out, c1 - c0, parts, count, Streamed);
        return true;
    } else {
        (void)idx, (void)c0, (void)c1, (void)out;
        return false;
    }
}

template <class Node, class Count>
template <class Add>
void CXWindowDiagonal<Node, Count>::ForRuns(int idx, long long c0, long long c1, const Add& add) const {
    // Every source's counts that fall in slots c0..c1 - 1, weighted: add(at,
    // step, in, n, w) adds in[x] w to slot at + x step (from c0) for x below
    // n, by sources ascending.
    const CXWindow& win = Windows[static_cast<std::size_t>(idx)];
    const long long g = win.Step;
    for (const CXRun& run : PointRuns[static_cast<std::size_t>(idx)]) {
        const long long at0 = g == 0 ? 0 : (run.Base - win.First) / g;
        const long long step = g == 0 || run.Size == 1 ? 1 : run.Step / g;
        const long long x0 = c0 <= at0 ? 0 : (c0 - at0 + step - 1) / step;
        const long long x1 = c1 <= at0 ? 0 : std::min(run.Size, (c1 - at0 + step - 1) / step);
        if (x0 >= x1) continue;
        auto part = [&](long long a, long long e) {
            add(at0 + a * step - c0, step, run.Counts + a, e - a, run.Weight);
        };
        if (run.Stretch == nullptr) {
            part(x0, x1);
            continue;
        }
        // The parts of x0..x1 - 1 in its source's stretches (the rest are
        // zeros).
        const long long lo = run.From + x0, hi = run.From + x1;
        for (long long j = CXWindowStretches<Node>::After(run.Stretch, run.Stretches, lo);
             j < run.Stretches && run.Stretch[2 * j] < hi; ++j)
            part(std::max(run.Stretch[2 * j], lo) - run.From, std::min(run.Stretch[2 * j + 1], hi) - run.From);
    }
}

template <class Node, class Count>
long long CXWindowDiagonal<Node, Count>::SlotAtLeast(const CXWindow& win, long long v) {
    // The index of the first slot of a window at or above value v.
    if (v <= win.First) return 0LL;
    if (win.Step == 0) return win.Size;
    const __int128 x = (static_cast<__int128>(v) - win.First + win.Step - 1) / win.Step;
    return x >= win.Size ? win.Size : static_cast<long long>(x);
}

template class CXWindowDiagonal<std::uint64_t, std::uint64_t>;
template class CXWindowDiagonal<std::uint64_t, unsigned __int128>;
template class CXWindowDiagonal<unsigned __int128, unsigned __int128>;
template class CXWindowDiagonal<double, double>;
template class CXWindowDiagonal<long double, long double>;
template class CXWindowDiagonal<CXCompensatedCount, CXCompensatedCount>;
