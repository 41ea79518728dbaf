// One tabulation of a one-statistic tail count: the state its stages share
// (the bounds, the thresholds, the node storage and its bytes, the threads)
// and the order of the stages.
#ifndef QUORVANE_CXBOUNDEDTABULATION_H
#define QUORVANE_CXBOUNDEDTABULATION_H

#include <cstddef>
#include <memory>
#include <vector>

#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXOpenValues.h"
#include "tailprob/CXSharedBytes.h"
#include "tailprob/CXWorkerPool.h"

class CXBoundedFootprint;
class CXBoundedLattice;
class CXTabulationMonitor;

// Raised in a worker that stops because another one failed.
struct CXSiblingFailed {};

// The figures of a tabulation, kept by its owner.
struct CXTabulationFigures {
    long long& NodesStored;
    long long& PeakNodes;
    int& ThreadsUsed;
};

// For the sorted distinct thresholds `open`, all inside (MinU, MaxU]: the
// forward half from the origin to the split, the backward half from the end with its partners, and the pairs
// at the split (CXHalfMeeting). Node counts of type Node; sure counts and
// pairs of type Count. Everything but the nodes is reserved at once, by the
// footprint's rule, when the object is made.
template <class Node, class Count>
class CXBoundedTabulation {
public:
    using List = CXOpenValues<Node>;
    using Buffer = CXWindowBuffer<Node>;

    // asked: the thresholds of the call, repeats counted (its arrays).
    CXBoundedTabulation(const CXBoundedLattice& lattice, const CXBoundedFootprint& footprint,
                        CXBoundedTailProb::EStorage storage, CXTabulationMonitor* monitor,
                        const std::vector<long long>& open, int asked, CXTabulationFigures figures);
    CXBoundedTabulation(const CXBoundedTabulation&) = delete;
    CXBoundedTabulation& operator=(const CXBoundedTabulation&) = delete;

    // counts[j] = labellings with U >= open[j]. All storage of the
    // tabulation is released on every exit.
    void Run(std::vector<Count>& counts);

    // What the stages share.
    const CXBoundedLattice& Lattice;
    CXTabulationMonitor* const Monitor;
    const std::vector<long long>& Open;
    const int Q;
    const long long TLo, THi;
    CXTabulationFigures Figures;
    CXSharedBytes Held;
    bool Dense;
    long long Capacity[5];  // of the window buffers; [4]: a worker's window at the split
    long long NodeBytes;
    int Threads;
    long long Slice;
    // Completions C(m + n - d, M - i) of each point; weights C(b, c) by
    // block size, as counts and as node words.
    std::vector<Count> Comp;
    std::vector<std::vector<Count>> Weight;
    std::vector<std::vector<Node>> NodeWeight;
    // The backward half's partners: for each point after the split, the
    // least and greatest sum before it (its own term excluded) over the
    // prefixes the forward half left open, and how many labellings those are.
    std::vector<long long> PartnerMin, PartnerMax;
    std::vector<Count> Partners;
    // Sure counts by how many thresholds they reach: bucket r holds paths
    // whose U reaches open[0..r-1] and no further threshold; the pairs at
    // the split by threshold.
    std::vector<Count> Sure, Paired;
    std::vector<List> Ahead, Behind, Cur;
    std::vector<CXMergeScratch<Node>> Scratch;
    std::vector<long long> Stored;  // nodes stored by worker
    std::vector<std::unique_ptr<Node[]>> Staging;
    // Each worker's window at the split, Capacity[4] slots, mapped at its
    // first use.
    std::vector<std::unique_ptr<Node[]>> SplitWindows;
    Buffer Buffers[4];  // 0 and 1 forward, 2 and 3 backward, by parity
    // Without ties the forward windows lie in one ring, Buffers[0]: their
    // positions modulo RingSlots, and past them the slots where a window
    // that crosses the ring's end goes on. RingBase: where the windows of
    // the last diagonal begin, as a position of the unwrapped ring.
    bool InRing;
    long long RingSlots, RingBase;
    // Progress in diagonals: the forward half's, then the backward one's;
    // without ties the one half to the split.
    int Rows, Reported;
    // Parts of a diagonal are logical workers, each with its own scratch,
    // taking points in turn; the pool runs them on its threads.
    CXWorkerPool Pool;

    // The nodes of the lists are given back; their bytes too, unless they
    // lie in a buffer.
    void Release(std::vector<List>& lists);
    void Release(List& list);
    void Allocate(Buffer& buffer);
    void FreeBuffer(Buffer& buffer);
    // The buffer's stretches and block sums are given back.
    void DropStretches(Buffer& buffer);
    // Lists[at] becomes the one value 0 with count 1.
    void Start(std::vector<List>& lists, std::size_t at);
    // The merge buffer of worker `slot` holds at least cap nodes.
    void EnsureScratch(int slot, long long cap);
    // The split window of worker `slot`.
    Node* SplitWindow(int slot);
    // A look at the stop requests (and at the other workers' failures).
    void Look() const;

private:
    void Completions();
    void Weights();
    void Halves();
    void ReleaseAll();
};

#endif
