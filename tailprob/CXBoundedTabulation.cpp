/*
 * Counts, for each open threshold, the labellings whose statistic reaches it, by running the
 * halves of the walk and gathering their results. The constructor picks lists or windows, reserves
 * the bytes of all but the nodes and fills the binomial tables the halves work with. Run then
 * drives the halves, which leave their results in shared sure buckets and pair counts, and sums
 * these into one count per threshold. Node storage is accounted in Held as it comes and goes, and
 * Run gives back what is left of it on success and on an exception alike.
 */
#include "tailprob/CXBoundedTabulation.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "tailprob/CXBoundedFootprint.h"
#include "tailprob/CXBoundedHalf.h"
#include "tailprob/CXBoundedLattice.h"
#include "tailprob/CXCompensatedCount.h"
#include "tailprob/CXHalfMeeting.h"
#include "tailprob/CXTabulationMonitor.h"

template <class Node, class Count>
CXBoundedTabulation<Node, Count>::CXBoundedTabulation(const CXBoundedLattice& lattice,
                                                      const CXBoundedFootprint& footprint,
                                                      CXBoundedTailProb::EStorage storage, CXTabulationMonitor* monitor,
                                                      const std::vector<long long>& open, int asked,
                                                      CXTabulationFigures figures)
    : Lattice(lattice),
      Monitor(monitor),
      Open(open),
      Q(static_cast<int>(open.size())),
      TLo(open.front()),
      THi(open.back()),
      Figures(figures),
      Held(monitor),
      Dense(false),
      Capacity{0, 0, 0, 0, 0},
      NodeBytes(0),
      Threads(monitor != nullptr ? std::max(1, monitor->ThreadCount()) : 1),
      Slice(monitor != nullptr && monitor->SliceNodes > 0 ? monitor->SliceNodes : 65536),
      InRing(false),
      RingSlots(0),
      RingBase(0),
      Rows(lattice.Mirrored ? lattice.Split : lattice.K),
      Reported(0),
      Pool(Threads) {
    // The storage by the plan's rule, while the plan's own bytes are held;
    // then everything but the nodes at once.
    Held.Reserve(footprint.PlanBytes());
    // Dense and Capacity are set here through references, so this comes before the second
    // reservation and the ring set-up, which read them. The plan's own bytes go back before that
    // reservation, so that the two are not held together.
    footprint.ChooseStorage(TLo, THi, Q, asked, storage, Threads, Dense, Capacity);
    Held.Release(footprint.PlanBytes());
    // A window slot is a count alone, its value following from its position; a list node carries
    // its value as well.
    NodeBytes = Dense ? static_cast<long long>(sizeof(Node)) : List::kNodeBytes;
    Held.Reserve(footprint.UpFrontBytes(Q, asked, Dense, Threads, static_cast<long long>(sizeof(Count)),
                                        static_cast<long long>(sizeof(Node))));
    Completions();
    Weights();
    const std::size_t P = static_cast<std::size_t>(lattice.Points());
    // An empty range, least above greatest, so that the first sum taken into the minimum and the
    // maximum replaces both ends.
    PartnerMin.assign(P, LLONG_MAX);
    PartnerMax.assign(P, LLONG_MIN);
    Partners.assign(P, Count(0));
    // A path reaches between 0 and Q thresholds, hence Q + 1 buckets, against Q pair counts kept
    // by threshold.
    Sure.assign(static_cast<std::size_t>(Q) + 1, Count(0));
    Paired.assign(static_cast<std::size_t>(Q), Count(0));
    Scratch.resize(static_cast<std::size_t>(Threads));
    Stored.assign(static_cast<std::size_t>(Threads), 0);
    Figures.NodesStored = 0;
    Figures.PeakNodes = 1;
    Figures.ThreadsUsed = 1;
    Staging.resize(static_cast<std::size_t>(Threads));
    SplitWindows.resize(static_cast<std::size_t>(Threads));
    InRing = Dense && lattice.Mirrored;
    // The two forward buffers become one: the first capacity is the ring's modulus, the second the
    // slots past its end. With capacities 100 and 20, RingSlots is 100 and the buffer has 120
    // slots, so a window of 10 that begins at position 95 runs on to slot 104 without being cut.
    if (InRing) {
        RingSlots = Capacity[0];
        Capacity[0] += Capacity[1];
        Capacity[1] = 0;
    }
    for (int b = 0; b < 4; ++b) Buffers[b].Capacity = Capacity[b];
}

// One Pascal row serves all diagonals: going back from the end the steps left only grow, so the
// row is extended, not rebuilt, and row[c] = C(r, c) for the r steps left. With M = 2 and N = 3
// the origin has r = 5 and reads row[2] = 10, the number of all labellings. As c <= M <= N, no
// entry exceeds C(M + N, M), so a Count that holds the total holds the whole row.
template <class Node, class Count>
void CXBoundedTabulation<Node, Count>::Completions() {
    // C(m + n - d, M - i) by Pascal rows from the end.
    const CXBoundedLattice& L = Lattice;
    const int M = L.M;
    Comp.assign(static_cast<std::size_t>(L.Points()), Count());
    std::vector<Count> row(static_cast<std::size_t>(M) + 1, Count(0));
    row[0] = Count(1);
    int r = 0;
    for (int k = L.K; k >= 0; --k) {
        const int want = L.M + L.N - L.Diag[k];
        // The row is updated in place, so c runs downwards: row[c - 1] must still belong to the
        // old row when it is added. From 1, 2, 1 this makes 1, 3, 3.
        for (; r < want; ++r)
            for (int c = M; c >= 1; --c) row[static_cast<std::size_t>(c)] += row[static_cast<std::size_t>(c - 1)];
        for (int i = L.Lo[k]; i <= L.Hi[k]; ++i) Comp[L.At(k, i)] = row[static_cast<std::size_t>(M - i)];
    }
}

template <class Node, class Count>
void CXBoundedTabulation<Node, Count>::Weights() {
    // Weight[b][c] = C(b, c), rows 0..MaxBlock.
    Weight.resize(static_cast<std::size_t>(Lattice.MaxBlock) + 1);
    for (int b = 0; b <= Lattice.MaxBlock; ++b) {
        std::vector<Count>& w = Weight[static_cast<std::size_t>(b)];
        w.assign(static_cast<std::size_t>(b) + 1, Count(1));
        // The ends c = 0 and c = b keep the 1 they were assigned; only the inside is summed from
        // the row before, as in C(4, 2) = 3 + 3 = 6. Rows 0 and 1 have no inside, so row b - 1 is
        // not asked for at b = 0.
        for (int c = 1; c < b; ++c)
            w[static_cast<std::size_t>(c)] = Weight[static_cast<std::size_t>(b - 1)][static_cast<std::size_t>(c - 1)] +
                                             Weight[static_cast<std::size_t>(b - 1)][static_cast<std::size_t>(c)];
    }
    NodeWeight.resize(Weight.size());
    for (std::size_t b = 0; b < Weight.size(); ++b) {
        NodeWeight[b].reserve(Weight[b].size());
        for (const Count& c : Weight[b]) NodeWeight[b].push_back(Node(c));
    }
}

template <class Node, class Count>
void CXBoundedTabulation<Node, Count>::Release(std::vector<List>& lists) {
    for (List& l : lists) Release(l);
}

// The reset leaves Size at 0, so a second release of the same list returns at once and its bytes
// are not given back twice.
template <class Node, class Count>
void CXBoundedTabulation<Node, Count>::Release(List& l) {
    if (l.Size == 0) return;
    if (l.Own) Held.Release(l.Size * NodeBytes);  // else its buffer holds the bytes
    l = List();
}

// The bytes are reserved before the memory is taken. When the mapping fails they must go back
// here, since FreeBuffer passes over a buffer without Data and would leave them accounted.
template <class Node, class Count>
void CXBoundedTabulation<Node, Count>::Allocate(Buffer& buffer) {
    Held.Reserve(buffer.Capacity * NodeBytes);
    try {
        buffer.Data = CXPageBuffer(static_cast<std::size_t>(buffer.Capacity) * sizeof(Node));
    } catch (...) {
        Held.Release(buffer.Capacity * NodeBytes);
        throw;
    }
}

// New empty vectors are assigned because clear() would keep the memory whose bytes are given back.
// With StretchBytes at 0, a repeated call releases nothing more.
template <class Node, class Count>
void CXBoundedTabulation<Node, Count>::DropStretches(Buffer& buffer) {
    buffer.Stretches = std::vector<std::vector<long long>>();
    buffer.Tails = std::vector<std::vector<Node>>();
    Held.Release(buffer.StretchBytes);
    buffer.StretchBytes = 0;
    buffer.StretchDiag = -1;
}

// May be called more than once: Halves frees one buffer early and ReleaseAll goes over all of
// them, and the test of Data keeps the bytes from being released again.
template <class Node, class Count>
void CXBoundedTabulation<Node, Count>::FreeBuffer(Buffer& buffer) {
    DropStretches(buffer);
    if (!buffer.Data) return;
    buffer.Data.Reset();
    Held.Release(buffer.Capacity * NodeBytes);
}

// The one node stands for the empty path. It owns its storage, unlike lists that lie in a buffer,
// so Release gives its bytes back by itself. With dense windows no value word is made.
template <class Node, class Count>
void CXBoundedTabulation<Node, Count>::Start(std::vector<List>& lists, std::size_t at) {
    Held.Reserve(NodeBytes);
    if (!Dense) {
        lists[at].Values.reset(new long long[1]);
        lists[at].Values[0] = 0;
    }
    lists[at].Own.reset(new Node[1]);
    lists[at].Counts = lists[at].Own.get();
    lists[at].Counts[0] = Node(1);
    lists[at].Size = 1;
}

// Grows only, and does not carry the old contents over, so it must be called before a merge puts
// anything into the buffer.
template <class Node, class Count>
void CXBoundedTabulation<Node, Count>::EnsureScratch(int slot, long long cap) {
    CXMergeScratch<Node>& sc = Scratch[static_cast<std::size_t>(slot)];
    if (sc.Capacity >= cap) return;
    // The old buffer goes before the new one comes: the two are never held
    // at once.
    const long long was = sc.Capacity;
    sc.Values.reset();
    sc.Counts.reset();
    // Zero until both new arrays exist: if the reservation or an allocation throws, ReleaseAll
    // finds nothing to give back for this slot, which matches what is still accounted.
    sc.Capacity = 0;
    Held.Release(was * NodeBytes);
    Held.Reserve(cap * NodeBytes);
    try {
        sc.Values.reset(new long long[static_cast<std::size_t>(cap)]);
        sc.Counts.reset(new Node[static_cast<std::size_t>(cap)]);
    } catch (...) {
        sc.Values.reset();
        Held.Release(cap * NodeBytes);
        throw;
    }
    sc.Capacity = cap;
}

template <class Node, class Count>
Node* CXBoundedTabulation<Node, Count>::SplitWindow(int slot) {
    std::unique_ptr<Node[]>& w = SplitWindows[static_cast<std::size_t>(slot)];
    if (w) return w.get();
    Held.Reserve(Capacity[4] * NodeBytes);
    try {
        w.reset(new Node[static_cast<std::size_t>(Capacity[4])]);
    } catch (...) {
        Held.Release(Capacity[4] * NodeBytes);
        throw;
    }
    return w.get();
}

// Both ways out are exceptions, so a worker leaves its loops by unwinding. The other workers'
// failure is looked at first, before the monitor is polled.
template <class Node, class Count>
void CXBoundedTabulation<Node, Count>::Look() const {
    if (Pool.Aborted()) throw CXSiblingFailed();
    if (Monitor != nullptr) Monitor->Poll();
}

template <class Node, class Count>
void CXBoundedTabulation<Node, Count>::Run(std::vector<Count>& counts) {
    try {
        Halves();
    } catch (...) {
        ReleaseAll();
        throw;
    }
    ReleaseAll();
    for (long long s : Stored) Figures.NodesStored += s;
    // Halves can end before all diagonals are done, when no prefix is open any more; the monitor
    // is then told of the full number.
    if (Monitor != nullptr && Reported < Rows) Monitor->Progress(Rows, Rows);  // the rest was decided early
    counts.assign(static_cast<std::size_t>(Q), Count(0));
    Count above(0);
    // Sure[r] holds paths that reach exactly the first r thresholds, so threshold j takes all
    // buckets from j + 1 up, summed from the top; Sure[0] reaches none and is left out. Paired is
    // by threshold already and is not accumulated. With Sure = 5, 3, 4 and Paired = 2, 1 the
    // counts are 4 + 1 = 5 for j = 1 and 7 + 2 = 9 for j = 0.
    for (int j = Q - 1; j >= 0; --j) {
        above += Sure[static_cast<std::size_t>(j) + 1];
        counts[static_cast<std::size_t>(j)] = above + Paired[static_cast<std::size_t>(j)];
    }
}

template <class Node, class Count>
void CXBoundedTabulation<Node, Count>::Halves() {
    const CXBoundedLattice& L = Lattice;
    // The forward half, from the origin to the split.
    Ahead.resize(1);
    Start(Ahead, 0);
    CXHalfMeeting<Node, Count> meeting(*this);
    if (L.Mirrored) {
        // Without ties the sums from a point to the end are the partial sums
        // into its mirror image (M - i, N - j) of the forward half, open and
        // folded alike, so one half, run to the split, serves both sides
        // (CXHalfMeeting::Mirrored).
        std::vector<Node> sureFrom(static_cast<std::size_t>(Q) + 1, Node(0));  // the origin: nothing folded
        const CXHalfRequest<Node, Count> half{&Ahead,           0,           L.Split, true,    L.MinRest.data(),
                                              L.MaxRest.data(), Comp.data(), 0,       nullptr, &sureFrom,
                                              L.Split,          Buffers,     nullptr};
        CXBoundedHalf<Node, Count>(*this, half).Run();
        meeting.Mirrored(sureFrom);
        return;
    }
    const CXHalfRequest<Node, Count> forward{&Ahead,           0,           L.Split, true,    L.MinRest.data(),
                                             L.MaxRest.data(), Comp.data(), 0,       nullptr, nullptr,
                                             L.Split,          Buffers,     nullptr};
    CXBoundedHalf<Node, Count>(*this, forward).Run();
    // Diagonals alternate between the two buffers by parity: for a split at 5, diagonal 4 lies in
    // buffer 0, which goes, while the lists of the split stay in buffer 1 for the pairing.
    FreeBuffer(Buffers[(L.Split - 1) & 1]);  // the diagonal before the split
    long long aheadNodes = 0;
    for (const List& l : Ahead) aheadNodes += l.Size;
    // Every prefix has been dropped or folded into the sure counts by now, so there is nothing
    // left to pair and the backward half would add nothing.
    if (aheadNodes == 0) return;
    // Has to precede the backward half, whose request reads the partner ranges and counts in the
    // places where the forward one reads the rests and completions.
    meeting.Partners();
    // The backward half, from the end to the split; its values are the sums
    // from a point to the end, the point's own term included. Each point of
    // the split is paired with its forward list as it is built.
    Behind.resize(1);
    Start(Behind, 0);
    // Buffers + 2 gives this half its own pair of buffers, so the forward lists at the split stay
    // whole while it runs. The pairing happens within the run, through the meeting passed last,
    // hence StartPairs before it and AddPairs after it.
    const CXHalfRequest<Node, Count> backward{
        &Behind,    L.K,     L.Split, false, PartnerMin.data(), PartnerMax.data(), Partners.data(),
        aheadNodes, nullptr, nullptr, L.K,   Buffers + 2,       &meeting};
    meeting.StartPairs();
    CXBoundedHalf<Node, Count>(*this, backward).Run();
    meeting.AddPairs();
}

// Each part tests what is still held, so this works after a full run and after a failure at any
// stage. Lists go before the buffers they may point into.
template <class Node, class Count>
void CXBoundedTabulation<Node, Count>::ReleaseAll() {
    Release(Ahead);
    Release(Behind);
    Release(Cur);
    for (Buffer& b : Buffers) FreeBuffer(b);
    for (std::unique_ptr<Node[]>& w : SplitWindows)
        if (w) {
            w.reset();
            Held.Release(Capacity[4] * NodeBytes);
        }
    for (CXMergeScratch<Node>& s : Scratch)
        if (s.Capacity > 0) {
            Held.Release(s.Capacity * NodeBytes);
            s = CXMergeScratch<Node>();
        }
}

// The member bodies are in this source file, so these are the only pairs of types other files can
// link to. They are the six that CXBoundedTailProb tabulates with; a new pair there needs a line
// here.
template class CXBoundedTabulation<std::uint64_t, std::uint64_t>;
template class CXBoundedTabulation<std::uint64_t, unsigned __int128>;
template class CXBoundedTabulation<unsigned __int128, unsigned __int128>;
template class CXBoundedTabulation<double, double>;
template class CXBoundedTabulation<long double, long double>;
template class CXBoundedTabulation<CXCompensatedCount, CXCompensatedCount>;
