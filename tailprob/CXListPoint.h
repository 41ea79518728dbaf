// One point of a half on node lists: the open runs of its sources merged,
// shifted by its term, the values that reach every threshold or a decided
// number of them folded into its sure counts, the rest kept as its list.
#ifndef QUORVANE_CXLISTPOINT_H
#define QUORVANE_CXLISTPOINT_H

#include "tailprob/CXBoundedTabulation.h"
#include "tailprob/CXHalfDiagonal.h"

// A source's open run: its values [Begin, End), their counts and the block
// weight that carries them here.
template <class Node>
struct CXListTail {
    long long Begin, End;
    const long long* Values;
    const Node* Counts;
    Node Weight;
};

template <class Node, class Count>
class CXHalfMeeting;

// Builds the lists of diagonal.K into tabulation.Cur, a point at a time on
// any worker (slot); with a meeting, pairs each where it is merged instead.
template <class Node, class Count>
class CXListPoint {
public:
    CXListPoint(CXBoundedTabulation<Node, Count>& tabulation, CXHalfDiagonal<Node, Count>& diagonal,
                CXHalfMeeting<Node, Count>* meeting = nullptr)
        : Tab(tabulation), Diagonal(diagonal), Meeting(meeting) {}
    void operator()(int idx, int slot);

private:
    CXBoundedTabulation<Node, Count>& Tab;
    CXHalfDiagonal<Node, Count>& Diagonal;
    CXHalfMeeting<Node, Count>* Meeting;

    // The sources' runs in [LowV, HighV) into tails (count of them, total
    // values); the counts from HighV on, weighted, added up.
    int Gather(const CXHalfPoint<Node, Count>& pt, CXListTail<Node>* tails, long long& total, Node& allReach) const;
    void Keep(int idx, int slot, const long long* values, const Node* counts, long long kept);
    // The merged list in the worker's scratch, paired with its forward list.
    void Pair(int idx, int slot, long long kept);
};

#endif
