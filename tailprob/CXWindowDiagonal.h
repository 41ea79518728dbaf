// One diagonal of a half on dense windows: the window of every point, then
// the sums of its slots, every source's open run added, weighted, into the
// slots by value / stride.
#ifndef QUORVANE_CXWINDOWDIAGONAL_H
#define QUORVANE_CXWINDOWDIAGONAL_H

#include <vector>

#include "tailprob/CXBoundedTabulation.h"
#include "tailprob/CXHalfDiagonal.h"

// Measure (a point at a time, on any worker) finds each point's sure counts,
// window and sources' open runs; Sum places the windows in the diagonal's
// buffer and forms their sums on the threads.
template <class Node, class Count>
class CXWindowDiagonal {
public:
    CXWindowDiagonal(CXBoundedTabulation<Node, Count>& tabulation, CXHalfDiagonal<Node, Count>& diagonal);
    void Measure(int idx, int slot);
    void Sum(CXWindowBuffer<Node>& buffer);

private:
    // A source's open run (its shifted values Base + x Step for x below
    // Size), and a window: values First + x Step for x below Size.
    struct CXRun {
        long long Base, Step, Size;
        const Node* Counts;
        Node Weight;
    };
    struct CXWindow {
        long long First, Step, Size;
    };
    // Tiles of source values, or chunks of one point each.
    struct CXTiles {
        bool Tiled;
        long long Tasks;
        long long UMin;
        __int128 Width;
        std::vector<long long> ChunksBefore;  // untiled: chunks of the points before each
    };

    CXBoundedTabulation<Node, Count>& Tab;
    CXHalfDiagonal<Node, Count>& Diagonal;
    std::vector<CXWindow> Windows;
    std::vector<std::vector<CXRun>> PointRuns;
    std::vector<long long> SinceLook;  // work since the last look, by worker
    long long ChunkSlots;
    bool Streamed;  // the diagonal is beyond the cache: written past it

    void Gather(const CXHalfPoint<Node, Count>& pt, std::vector<CXRun>& runs, Node* allReach, long long& first,
                long long& last) const;
    long long Place(CXWindowBuffer<Node>& buffer);
    CXTiles Plan(long long total) const;
    void Task(const CXTiles& tiles, long long c, int slot);
    void Fill(int idx, long long c0, long long c1, int slot);
    static long long SlotAtLeast(const CXWindow& win, long long v);
};

#endif
