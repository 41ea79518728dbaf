// The merge step of the block tabulation: several frequency functions, each
// with its frequencies times a whole-number weight, merged into one in a
// single pass.
#ifndef QUORVANE_CXWEIGHTEDMERGE_H
#define QUORVANE_CXWEIGHTEDMERGE_H

#include <memory>
#include <mutex>

#include "freqfunct/CXFreqFunct.h"

class CXTabulationMonitor;

// target = sum over c of weights[c] * sources[c], every value shifted by d:
// equal values collapse into one node whose frequency is the sum of the
// weighted frequencies, added in the order of the sources. The same result
// as copying each source, scaling it (operator*=), merging the copies in
// turn (operator+=) and shifting (operator+=(long long)), without the copies:
// the sources are merged in pairs, then the pairs in pairs, so each node is
// written about log2(count) times rather than once per merge. Sources need
// strictly increasing values; the target may be one of them. The merged list
// is built in scratch storage and then copied to an array of exactly its
// size, so node storage stays exact.
class CXWeightedMerge {
public:
    // With a monitor, the scratch storage and every replaced array are
    // accounted against its budget; with a lock too, under that lock (for
    // merges on several threads that share one monitor).
    explicit CXWeightedMerge(CXTabulationMonitor* monitor, std::mutex* lock = nullptr);
    ~CXWeightedMerge();
    CXWeightedMerge(const CXWeightedMerge&) = delete;
    CXWeightedMerge& operator=(const CXWeightedMerge&) = delete;

    void operator()(CXFreqFunct& target, const CXFreqFunct* const* sources, const double* weights, int count,
                    long long d);

private:
    CXTabulationMonitor* Monitor;
    std::mutex* Lock;
    // Two scratch arrays (0-based) for the rounds of pairwise merges before
    // the last, used in turn.
    std::unique_ptr<CXFreqFunct::CXNode[]> Scratch[2];
    long long Capacity[2];

    // Asks the monitor's budget for reserveBytes more (throwing before
    // anything changes when they do not fit), then gives releaseBytes back;
    // under Lock when there is one.
    void Account(long long reserveBytes, long long releaseBytes);
    // Scratch array k holds at least `nodes` nodes afterwards.
    CXFreqFunct::CXNode* Reserve(int k, long long nodes);
};

#endif
