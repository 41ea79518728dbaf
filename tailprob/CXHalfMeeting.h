// The meeting of the two halves of a one-statistic tabulation at the split:
// the partners of the backward half, and the pairs of open values whose sums
// reach the thresholds.
#ifndef QUORVANE_CXHALFMEETING_H
#define QUORVANE_CXHALFMEETING_H

#include <vector>

#include "tailprob/CXBoundedTabulation.h"

template <class Node, class Count>
class CXHalfMeeting {
public:
    explicit CXHalfMeeting(CXBoundedTabulation<Node, Count>& tabulation) : Tab(tabulation) {}

    // Without ties, from the forward half's lists at the split (Ahead) and
    // the sure counts folded into its points (sureFrom, q + 1 per point):
    // with an even total the split is its own mirror and the pairs are those
    // of its points; with an odd total every path steps from the split to
    // the next diagonal, whose mirror is the split, and the pairs are those
    // across that step.
    void Mirrored(const std::vector<Node>& sureFrom);
    // The partners of the backward half, forward from the split's lists
    // (Ahead): their bounds and count at every point after the split.
    void Partners();
    // The forward lists (Ahead) against the backward ones, point by point
    // as the backward half builds them (U = s + r - the point's term, in
    // both): StartPairs, then PairPoint for every point of the split (idx
    // from its lowest, on any worker), then AddPairs adds their counts in
    // point order.
    void StartPairs();
    void PairPoint(int idx, const CXOpenValues<Node>& behind);
    void AddPairs();

private:
    CXBoundedTabulation<Node, Count>& Tab;
    std::vector<Count> Each;  // the pairs of each point of the split, by threshold

    // pair(i, into) writes point i's count for each threshold, on the
    // threads; they are added in point order (rounded sums then do not
    // depend on the threads).
    template <class Pair>
    void PairPoints(Pair& pair);
};

#endif
