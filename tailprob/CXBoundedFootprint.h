// The bytes a one-statistic tabulation holds, from the bounds alone: the one
// rule that plans it and that the tabulation reserves with.
#ifndef QUORVANE_CXBOUNDEDFOOTPRINT_H
#define QUORVANE_CXBOUNDEDFOOTPRINT_H

#include <vector>

#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXSpanStep.h"

class CXBoundedLattice;

// wordBytes: a node's count word; countBytes: a sure count (by the kind of
// counts). Thresholds in [tLo, tHi], q distinct of `asked`, on `threads`.
class CXBoundedFootprint {
public:
    // Dense windows: slots summed at a time (a thread's staging chunk), and
    // the bytes of a diagonal's bookkeeping per point (its window, its chunk
    // or tile entries) and per open run of a source.
    static constexpr long long kWindowChunk = 4096;
    static constexpr long long kWindowBytesPerPoint = 64;
    static constexpr long long kRunBytes = 48;
    // Points of a diagonal filled at once where windows lie in a ring.
    static constexpr int kRingGroup = 4;
    // A source's open run in a window as the sums read it (with the
    // stretches of its nonzero counts), and the zeros that end such a
    // stretch: a window's stretches are at most its slots / (kZeroGap + 1) +
    // 1, each two words, and a vector's header per point.
    static constexpr long long kWindowRunBytes = 80;
    static constexpr long long kZeroGap = 63;
    static constexpr long long kStretchPointBytes = 64;
    // The sums of a window's counts from each block of kSumBlock slots on,
    // one word a block: the counts above a cut are those of the cut's block
    // above it and the sum from the next block on. Not for double counts,
    // whose rounded sums would change with that order.
    static constexpr long long kSumBlock = 64;
    // Bytes accounted for each point of a diagonal being tabulated (its
    // list's header and two bucket counts), and once per tabulation.
    static constexpr long long kListHeaderBytes = 48;
    static constexpr long long kFixedBytes = 4096;
    // Bytes per thread of a tabulation's per-worker bookkeeping (scratch,
    // staging and progress slots, the pool's thread), and per threshold of a
    // call (thresholds sorted, counts, p-values).
    static constexpr long long kThreadBytes = 512;
    static constexpr long long kAskedBytes = 48;

    CXBoundedFootprint(const CXBoundedLattice& lattice, long long wordBytes, long long countBytes);

    // The storage a tabulation uses (dense: windows), the same on every
    // thread count, and all its bytes on `threads`; with capacities, the
    // window buffers' slots (set whenever windows are planned). storage:
    // the one asked for, or AnyStorage for the plan's choice.
    long long ChooseStorage(long long tLo, long long tHi, int q, int asked, CXBoundedTailProb::EStorage storage,
                            int threads, bool& dense, long long* capacities = nullptr) const;
    // Bytes a tabulation reserves before its first node, for counts of
    // countBytes and node words of wordBytes: the set-up, the sure counts by
    // threshold and the result arrays, and the storage's bookkeeping (the
    // merges of node lists or the windows' buffers and runs).
    long long UpFrontBytes(int q, int asked, bool dense, int threads, long long countBytes, long long wordBytes) const;
    // The most bytes of nodes (list entries and merge buffers, or window
    // slots) held at once with node lists or with dense windows; with
    // capacities, the slots of the four window buffers (forward and
    // backward, by the parity of the diagonal): the most any of their
    // diagonals may need. Without ties the windows lie in one ring instead:
    // capacities[0] its slots, capacities[1] those past its end that a
    // window crossing it may take. With ties, capacities[4]: the slots of
    // the widest window of the split, summed in each worker's own buffer and
    // paired at once (the split's windows are never held together).
    long long StorageBytes(long long tLo, long long tHi, bool dense, int threads,
                           long long* capacities = nullptr) const;
    // The bytes the plan holds while it runs.
    long long PlanBytes() const;

private:
    const CXBoundedLattice& Lattice;
    long long WordBytes, CountBytes;

    long long SetUpBytes(long long countBytes, long long wordBytes) const;
    long long ThresholdBytes(int q, int asked, long long countBytes, long long wordBytes) const;
    long long WindowBytes(int threads, long long wordBytes) const;
    long long MergeBytes(int threads) const;
    // The spans by point that the plan follows (fewer on large lattices).
    int SpanCount() const;

    // One sweep of the span bounds over a half, diagonal by diagonal.
    struct CXSweep {
        long long TLo, THi;
        bool Dense;
        int Spans;
        std::vector<CXSpan> Prev, Cur;
        long long Scratch;  // the most values a merge buffer takes
        // Where windows lie in a ring: the bounds by point of the diagonal
        // before and of this one, the most held at once, the widest window.
        bool Ring;
        std::vector<long long> PrevBound, CurBound;
        long long RingSlots, WidestWindow;
        CXSpan* SpansOf(std::vector<CXSpan>& v, int idx) const;
        void Restart();
    };
    long long ForwardDiagonal(CXSweep& sweep, int k) const;
    // The ring's slots held at once while diagonal k is filled by groups.
    void RingDiagonal(CXSweep& sweep, int k) const;
    // The stretches and block sums beside the windows of three buffers.
    long long StretchBytes(long long peak) const;
    long long BackwardDiagonal(CXSweep& sweep, int k, long long& widest) const;
};

#endif
