// One half of a one-statistic tabulation, diagonal by diagonal.
#ifndef QUORVANE_CXBOUNDEDHALF_H
#define QUORVANE_CXBOUNDEDHALF_H

#include <vector>

#include "tailprob/CXBoundedTabulation.h"
#include "tailprob/CXHalfDiagonal.h"

// From the lists *Old on diagonal From to diagonal To, forward (a point takes
// the points below it, i - c of the diagonal before) or backward (i + c of
// the diagonal after). At each point the final U is the list's value plus a
// partner sum in [Lower, Upper]; a value that reaches a threshold with every
// partner is folded with the point's Multiplier (its partners' count), one
// that reaches none with any is dropped. Keep nodes are held besides (the
// other half's lists). With PrevOut, the lists of the diagonal before To are
// kept there; with SureOut, the counts of the prefixes into each point of To
// that are folded (before the multiplier; q + 1 per point, by how many
// thresholds they reach) are left there, carried along diagonal by diagonal
// from where they were folded. The sure counts of diagonals beyond
// SureThrough (forward) are not kept. Pair: the two window buffers of the
// half, by parity. With Meeting, each point of To is paired as it is built
// (CXHalfMeeting::PairPoint) and its list not kept.
template <class Node, class Count>
class CXHalfMeeting;

template <class Node, class Count>
struct CXHalfRequest {
    std::vector<CXOpenValues<Node>>* Old;  // on return, the lists of To
    int From, To;
    bool Forward;
    const long long* Lower;
    const long long* Upper;
    const Count* Multiplier;
    long long Keep;
    std::vector<CXOpenValues<Node>>* PrevOut;
    std::vector<Node>* SureOut;
    int SureThrough;
    CXWindowBuffer<Node>* Pair;
    CXHalfMeeting<Node, Count>* Meeting;
};

template <class Node, class Count>
class CXBoundedHalf {
public:
    CXBoundedHalf(CXBoundedTabulation<Node, Count>& tabulation, const CXHalfRequest<Node, Count>& request)
        : Tab(tabulation), Request(request), OldNodes(0) {}
    void Run();

private:
    CXBoundedTabulation<Node, Count>& Tab;
    const CXHalfRequest<Node, Count>& Request;
    long long OldNodes;  // nodes of the source diagonal

    CXHalfDiagonal<Node, Count> Diagonal(int k) const;
    // The points of the diagonal on the threads, as lists or windows.
    void Build(CXHalfDiagonal<Node, Count>& diagonal);
    void AddSure(const CXHalfDiagonal<Node, Count>& diagonal) const;
    void CarryFolded(const CXHalfDiagonal<Node, Count>& diagonal) const;
    // The diagonal's lists replace the sources; false once every path of the
    // half is decided (its last lists are then empty).
    bool Advance(int k);
};

#endif
