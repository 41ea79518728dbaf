#include "tailprob/CXBoundedFootprint.h"

#include <algorithm>

#include "tailprob/CXBoundedLattice.h"
#include "tailprob/CXWindowStretches.h"

namespace {
// The header of a vector.
constexpr long long kVectorBytes = static_cast<long long>(sizeof(std::vector<long long>));
// The open values of a point are described by up to kSpans spans, by where
// they begin in the point's window: fewer where the lattice is large (a plan
// then takes about kSpanWork span steps at most).
constexpr int kSpans = 32;
constexpr double kSpanWork = 4e6;
}  // namespace

CXBoundedFootprint::CXBoundedFootprint(const CXBoundedLattice& lattice, long long wordBytes, long long countBytes)
    : Lattice(lattice), WordBytes(wordBytes), CountBytes(countBytes) {}

long long CXBoundedFootprint::ChooseStorage(long long tLo, long long tHi, int q, int asked,
                                            CXBoundedTailProb::EStorage storage, int threads, bool& dense,
                                            long long* capacities) const {
    // Dense windows take no value words and are summed without merges, many
    // times faster than node lists; they win unless their empty slots make
    // them much larger. The choice is made for one thread, so that it is the
    // same on every thread count.
    auto all = [&](bool windows, int on, long long* caps) {
        return StorageBytes(tLo, tHi, windows, on, caps) + UpFrontBytes(q, asked, windows, on, CountBytes, WordBytes);
    };
    // Planning itself holds its spans, before the tabulation holds anything.
    if (storage != CXBoundedTailProb::AnyStorage) {
        dense = storage == CXBoundedTailProb::DenseWindows;
        return std::max(PlanBytes(), all(dense, threads, dense ? capacities : nullptr));
    }
    const long long listed = all(false, 1, nullptr);
    const long long windows = all(true, 1, capacities);
    dense = windows <= 2 * listed;
    return std::max(PlanBytes(), threads == 1 ? (dense ? windows : listed) : all(dense, threads, nullptr));
}

long long CXBoundedFootprint::UpFrontBytes(int q, int asked, bool dense, int threads, long long countBytes,
                                           long long wordBytes) const {
    return SetUpBytes(countBytes, wordBytes) + ThresholdBytes(q, asked, countBytes, wordBytes) +
           (dense ? WindowBytes(threads, wordBytes) : MergeBytes(threads)) + threads * kThreadBytes;
}

long long CXBoundedFootprint::ThresholdBytes(int q, int asked, long long countBytes, long long wordBytes) const {
    const CXBoundedLattice& L = Lattice;
    const long long widest = L.Widest, Q = q;
    // A diagonal's sure counts by how many thresholds they reach (two per
    // point are set-up bytes), and without ties the folded counts of three
    // diagonals by the same buckets; the pairs of the split's points; the
    // sums over the tabulation; the call's thresholds, counts and p-values.
    return (Q - 1) * widest * countBytes + (L.Mirrored ? 3 * (Q + 1) * widest * wordBytes : 0) +
           Q * (L.Hi[L.Split] - L.Lo[L.Split] + 1) * countBytes + (3 * Q + 1) * countBytes + 8 * Q +
           static_cast<long long>(asked) * kAskedBytes;
}

long long CXBoundedFootprint::MergeBytes(int threads) const {
    // A worker merges the open runs of a point's sources (a block's reach at
    // most), with a position in each.
    const long long sources = std::min(Lattice.MaxBlock, Lattice.Widest) + 1;
    return static_cast<long long>(threads) * sources * kRunBytes;
}

long long CXBoundedFootprint::WindowBytes(int threads, long long wordBytes) const {
    // A staging chunk per thread; per point of a diagonal its window and the
    // open runs of its sources (at most the block's reach, at most the points
    // of the diagonal before), and the chunks or tiles to sum.
    const long long sources = std::min(Lattice.MaxBlock, Lattice.Widest) + 1;
    return static_cast<long long>(threads) * kWindowChunk * wordBytes +
           static_cast<long long>(Lattice.Widest) * (kWindowBytesPerPoint + sources * kWindowRunBytes);
}

long long CXBoundedFootprint::SetUpBytes(long long countBytes, long long wordBytes) const {
    const CXBoundedLattice& L = Lattice;
    // The completions and the kept partners of every point, a Pascal row,
    // the block weights as counts and as node words, and the list headers
    // and bucket counts of three diagonals.
    const long long rows = static_cast<long long>(L.MaxBlock) + 1;
    return kFixedBytes + L.Points() * (2 * countBytes + 16) + (static_cast<long long>(L.M) + 1) * countBytes +
           rows * (L.MaxBlock + 2) / 2 * (countBytes + wordBytes) + 2 * rows * kVectorBytes +
           3 * (kListHeaderBytes + 2 * countBytes) * L.Widest;
}

int CXBoundedFootprint::SpanCount() const {
    const CXBoundedLattice& L = Lattice;
    double work = 0;
    for (int k = 1; k <= L.K; ++k) work += static_cast<double>(L.Hi[k] - L.Lo[k] + 1) * (L.Blocks[k] + 1);
    return static_cast<int>(std::max(1.0, std::min<double>(kSpans, kSpanWork / work)));
}

long long CXBoundedFootprint::PlanBytes() const {
    // Two diagonals of spans, and of bounds by point.
    return 2LL * Lattice.Widest * (SpanCount() * static_cast<long long>(sizeof(CXSpan)) + 8) + kFixedBytes;
}

CXSpan* CXBoundedFootprint::CXSweep::SpansOf(std::vector<CXSpan>& v, int idx) const {
    return v.data() + static_cast<std::size_t>(idx) * static_cast<std::size_t>(Spans);
}

void CXBoundedFootprint::CXSweep::Restart() {
    Prev.assign(static_cast<std::size_t>(Spans), CXSpan());
    Prev[0].Count = 1;
    Prev[0].Lo = Prev[0].Hi = 0;
}

long long CXBoundedFootprint::StorageBytes(long long tLo, long long tHi, bool dense, int threads,
                                           long long* capacities) const {
    const CXBoundedLattice& L = Lattice;
    if (tLo <= L.MinU) tLo = L.MinU + 1;
    if (tHi > L.MaxU) tHi = L.MaxU;
    if (tLo > tHi) return 0;
    // Dense windows: the most slots of a diagonal by half and parity, the
    // capacities of the four buffers.
    long long most[4] = {0, 0, 0, 0};
    const long long nodeBytes = dense ? WordBytes : WordBytes + 8;
    long long before = 1, peak = 1;
    // Without ties one half runs, to the split, with the folded counts of
    // three diagonals (two words per point). A node list is merged in a
    // worker's scratch first, sized for every source value that lands in its
    // window (equal ones not yet gathered); a window is summed in place.
    // Without ties the windows lie in a ring, the points filled from the top
    // down and a source given up once no point still to come reads it: the
    // ring takes the most held at once over every diagonal (RingDiagonal); a
    // window that crosses its end goes on past it (by the widest window at
    // most).
    const bool ring = dense && L.Mirrored;
    CXSweep sweep{tLo, tHi, dense, SpanCount(), {}, {}, 0, ring, {}, {}, 0, 0};
    if (ring) sweep.PrevBound.assign(1, 1);
    // Both at the widest diagonal's size from the start (PlanBytes).
    sweep.Prev.reserve(static_cast<std::size_t>(L.Widest) * static_cast<std::size_t>(sweep.Spans));
    sweep.Cur.reserve(sweep.Prev.capacity());
    sweep.Restart();
    for (int k = 1; k <= L.Split; ++k) {
        const long long nodes = ForwardDiagonal(sweep, k);
        if (ring) {
            RingDiagonal(sweep, k);
        } else {
            peak = std::max(peak, before + nodes);
            most[k & 1] = std::max(most[k & 1], nodes);
        }
        before = nodes;
    }
    if (dense && !ring) peak = std::max(peak, most[0] + most[1]);
    if (ring) {
        // The ring and its overrun, and the origin's node beside.
        peak = std::max(peak, sweep.RingSlots + sweep.WidestWindow + 1);
        most[0] = sweep.RingSlots;
        most[1] = sweep.WidestWindow;
    }
    if (L.Mirrored) {
        if (capacities != nullptr) {
            std::copy(most, most + 4, capacities);
            capacities[4] = 0;
        }
        return peak * nodeBytes + threads * sweep.Scratch * nodeBytes;
    }
    // The forward lists of the split stay while the backward half runs; its
    // partners are bounded by the sums before each point.
    // The split's points are paired as they are built: a node list where it
    // is merged (the worker's scratch), a window in its worker's own buffer.
    const long long kept = before;
    before = 1;
    sweep.Restart();
    long long widest = 0;
    for (int k = L.K - 1; k > L.Split; --k) {
        const long long nodes = BackwardDiagonal(sweep, k, widest);
        peak = std::max(peak, kept + before + nodes);
        before = nodes;
        most[2 + (k & 1)] = std::max(most[2 + (k & 1)], nodes);
    }
    widest = 0;
    BackwardDiagonal(sweep, L.Split, widest);
    const long long paired = dense ? threads * widest : 0;
    peak = std::max(peak, kept + before + paired);
    // The buffer of the split's parity stays through the backward half;
    // the backward buffer of its parity is given up before the split.
    if (dense)
        peak = std::max(
            {peak, most[L.Split & 1] + most[2] + most[3], most[L.Split & 1] + most[2 + ((L.Split + 1) & 1)] + paired});
    if (capacities != nullptr) {
        std::copy(most, most + 4, capacities);
        capacities[4] = dense ? widest : 0;
    }
    return peak * nodeBytes + threads * sweep.Scratch * nodeBytes +
           (dense && StretchesPay(Lattice) ? StretchBytes(peak) : 0);
}

long long CXBoundedFootprint::StretchBytes(long long peak) const {
    return peak / (kZeroGap + 1) * 16 + peak / kSumBlock * WordBytes +
           3LL * Lattice.Widest * (16 + WordBytes + kStretchPointBytes);
}

void CXBoundedFootprint::RingDiagonal(CXSweep& sweep, int k) const {
    // By groups of kRingGroup points from the top: while one is filled, the
    // windows from its bottom up and the sources up to its top are held.
    const CXBoundedLattice& L = Lattice;
    long long sources = 0, filled = 0;
    for (long long b : sweep.PrevBound) sources += b;
    int source = L.Hi[k - 1];
    const int width = L.Hi[k] - L.Lo[k] + 1;
    for (int top = width - 1; top >= 0; top -= kRingGroup) {
        const int bottom = std::max(0, top - kRingGroup + 1);
        for (; source > L.Lo[k] + top && source >= L.Lo[k - 1]; --source)
            sources -= sweep.PrevBound[static_cast<std::size_t>(source - L.Lo[k - 1])];
        for (int idx = bottom; idx <= top; ++idx) {
            filled += sweep.CurBound[static_cast<std::size_t>(idx)];
            sweep.WidestWindow = std::max(sweep.WidestWindow, sweep.CurBound[static_cast<std::size_t>(idx)]);
        }
        sweep.RingSlots = std::max(sweep.RingSlots, filled + sources);
    }
    sweep.PrevBound.swap(sweep.CurBound);
}

long long CXBoundedFootprint::ForwardDiagonal(CXSweep& sweep, int k) const {
    // The open values of a point are spanned from those of its sources
    // (Prev, spans by point of the diagonal before; Cur, this one): a list
    // holds no more than the sources' values that land in its window, a
    // window no more slots than the span of those.
    const CXBoundedLattice& L = Lattice;
    const long long tLo = sweep.TLo, tHi = sweep.THi;
    long long nodes = 0;
    if (sweep.Ring) sweep.CurBound.assign(static_cast<std::size_t>(L.Hi[k] - L.Lo[k] + 1), 0);
    sweep.Cur.assign(static_cast<std::size_t>(L.Hi[k] - L.Lo[k] + 1) * static_cast<std::size_t>(sweep.Spans), CXSpan());
    for (int i = L.Lo[k]; i <= L.Hi[k]; ++i) {
        const std::size_t at = L.At(k, i);
        CXSpanStep step{std::max<__int128>(static_cast<__int128>(tLo) - L.MaxRest[at], L.MinPre[at]),
                        std::min<__int128>(static_cast<__int128>(tHi) - L.MinRest[at] - 1, L.MaxPre[at]),
                        L.Shift[at],
                        L.MinPre[at],
                        L.Stride[at],
                        sweep.Spans,
                        sweep.SpansOf(sweep.Cur, i - L.Lo[k])};
        for (int s = std::max(i - L.Blocks[k], L.Lo[k - 1]); s <= std::min(i, L.Hi[k - 1]); ++s) {
            const std::size_t from = L.At(k - 1, s);
            step.Add(sweep.SpansOf(sweep.Prev, s - L.Lo[k - 1]), L.MinPre[from], L.Stride[from]);
        }
        long long list = 0, slots = 0, merged = 0;
        step.Finish(L.ForwardBound(static_cast<long long>(at), tLo, tHi, false),
                    L.ForwardBound(static_cast<long long>(at), tLo, tHi, true), list, slots, merged);
        if (!sweep.Dense) sweep.Scratch = std::max(sweep.Scratch, merged);
        if (sweep.Ring) sweep.CurBound[static_cast<std::size_t>(i - L.Lo[k])] = sweep.Dense ? slots : list;
        nodes += sweep.Dense ? slots : list;
    }
    sweep.Prev.swap(sweep.Cur);
    return nodes;
}

long long CXBoundedFootprint::BackwardDiagonal(CXSweep& sweep, int k, long long& widest) const {
    const CXBoundedLattice& L = Lattice;
    const long long tLo = sweep.TLo, tHi = sweep.THi;
    long long nodes = 0;
    sweep.Cur.assign(static_cast<std::size_t>(L.Hi[k] - L.Lo[k] + 1) * static_cast<std::size_t>(sweep.Spans), CXSpan());
    for (int i = L.Lo[k]; i <= L.Hi[k]; ++i) {
        const std::size_t at = L.At(k, i);
        const long long bmin = L.MinPre[at] - L.Shift[at], bmax = L.MaxPre[at] - L.Shift[at];
        CXSpanStep step{std::max<__int128>(static_cast<__int128>(tLo) - bmax, L.MinRest[at] + L.Shift[at]),
                        std::min<__int128>(static_cast<__int128>(tHi) - bmin - 1, L.MaxRest[at] + L.Shift[at]),
                        L.Shift[at],
                        L.MinRest[at] + L.Shift[at],
                        L.BackStride[at],
                        sweep.Spans,
                        sweep.SpansOf(sweep.Cur, i - L.Lo[k])};
        for (int s = std::max(i, L.Lo[k + 1]); s <= std::min(i + L.Blocks[k + 1], L.Hi[k + 1]); ++s) {
            const std::size_t from = L.At(k + 1, s);
            step.Add(sweep.SpansOf(sweep.Prev, s - L.Lo[k + 1]), L.MinRest[from] + L.Shift[from], L.BackStride[from]);
        }
        long long list = 0, slots = 0, merged = 0;
        step.Finish(L.BackwardBound(static_cast<long long>(at), tLo, tHi, bmin, bmax, false),
                    L.BackwardBound(static_cast<long long>(at), tLo, tHi, bmin, bmax, true), list, slots, merged);
        if (!sweep.Dense) sweep.Scratch = std::max(sweep.Scratch, merged);
        nodes += sweep.Dense ? slots : list;
        widest = std::max(widest, sweep.Dense ? slots : list);
    }
    sweep.Prev.swap(sweep.Cur);
    return nodes;
}
