// One diagonal of a half on dense windows: the window of every point, then
// the sums of its slots, every source's open run added, weighted, into the
// slots by value / stride.
#ifndef QUORVANE_CXWINDOWDIAGONAL_H
#define QUORVANE_CXWINDOWDIAGONAL_H

#include <memory>
#include <type_traits>
#include <vector>

#include "tailprob/CXBoundedTabulation.h"
#include "tailprob/CXCompensatedCount.h"
#include "tailprob/CXHalfDiagonal.h"

// Measure (a point at a time, on any worker) finds each point's sure counts,
// window and sources' open runs; Sum places the windows in the diagonal's
// buffer, forms their sums on the threads and keeps their stretches; SumInRing
// places them in the ring instead and fills them by groups, giving up the
// sources that no point still to come reads; SumPaired pairs them instead
// of keeping them. Stretched: the buffer that holds
// the stretches of the sources' windows, or null.
template <class Node, class Count>
class CXHalfMeeting;

template <class Node, class Count>
class CXWindowDiagonal {
public:
    CXWindowDiagonal(CXBoundedTabulation<Node, Count>& tabulation, CXHalfDiagonal<Node, Count>& diagonal,
                     const CXWindowBuffer<Node>* stretched);
    void Measure(int idx, int slot);
    void Sum(CXWindowBuffer<Node>& buffer);
    // old: the sources (Diagonal.Old), released here; keep and oldNodes: the
    // nodes held besides and in the sources.
    void SumInRing(std::vector<CXOpenValues<Node>>& old, long long keep, long long oldNodes);
    // Each window summed in its worker's split window and paired at once;
    // none is kept.
    void SumPaired(CXHalfMeeting<Node, Count>& meeting);

private:
    // A source's open run (its shifted values Base + x Step for x below
    // Size), and a window: values First + x Step for x below Size. With
    // Stretches of the source's window (Stretch, 2 words each), From is the
    // run's first slot there; else every slot is read.
    struct CXRun {
        long long Base, Step, Size;
        const Node* Counts;
        Node Weight;
        const long long* Stretch;
        long long Stretches, From;
    };
    struct CXWindow {
        long long First, Step, Size;
    };
    // Tiles of source values, or chunks of one point each, over the points
    // First..End - 1.
    struct CXTiles {
        int First, End;
        bool Tiled;
        long long Tasks;
        long long UMin;
        __int128 Width;
        std::vector<long long> ChunksBefore;  // untiled: chunks of the points before each
    };

    CXBoundedTabulation<Node, Count>& Tab;
    CXHalfDiagonal<Node, Count>& Diagonal;
    const CXWindowBuffer<Node>* Stretched;
    std::vector<CXWindow> Windows;
    std::vector<std::vector<CXRun>> PointRuns;
    std::vector<long long> SinceLook;  // work since the last look, by worker
    // Compensated counts: their sums formed unpacked (two doubles a slot, in
    // a staging area of each worker's own).
    static constexpr bool kUnpacked = std::is_same<Node, CXCompensatedCount>::value;
    long long ChunkSlots;
    std::vector<std::unique_ptr<double[]>> Unpacked;
    bool Streamed;  // the diagonal is beyond the cache: written past it

    void Gather(const CXHalfPoint<Node, Count>& pt, std::vector<CXRun>& runs, Node* allReach, long long& first,
                long long& last) const;
    // The counts of a source at or beyond slot e, into allReach.
    void AddAllReach(const CXOpenValues<Node>& l, int s, long long e, Node wt, Node* allReach) const;
    // The ends a..e of a source's open run moved inward to its stretches.
    static void Trim(const std::vector<long long>& st, long long& a, long long& e);
    long long Place(CXWindowBuffer<Node>& buffer);
    // Where the windows go in the ring (before: the slots of the windows
    // below each point); the ring's shift past the last diagonal's windows.
    long long PlaceInRing(const std::vector<CXOpenValues<Node>>& old, std::vector<long long>& before);
    void Stretch(CXWindowBuffer<Node>& buffer);
    // The sums of the windows of points first..end - 1 (total slots in all),
    // on the threads.
    void FillPoints(int first, int end, long long total);
    CXTiles Plan(int first, int end, long long total) const;
    void Task(const CXTiles& tiles, long long c, int slot);
    void Fill(int idx, long long c0, long long c1, int slot);
    template <class Add>
    void ForRuns(int idx, long long c0, long long c1, const Add& add) const;
    bool SumInRegisters(int idx, long long c0, long long c1, Node* out) const;
    // The work of a chunk (slots and runs) counted towards the next look.
    void Looked(std::size_t runs, long long slots, int slot);
    static long long SlotAtLeast(const CXWindow& win, long long v);
};

#endif
