// The open partial statistics of one point of a one-statistic tabulation,
// and the buffers that hold them.
#ifndef QUORVANE_CXOPENVALUES_H
#define QUORVANE_CXOPENVALUES_H

#include <memory>
#include <vector>

#include "tailprob/CXPageBuffer.h"

// Ascending values and their counts: a node list holds its values; a dense
// window holds none, its value x being Base + x Step (some of its counts may
// be 0).
template <class Count>
struct CXOpenValues {
    std::unique_ptr<long long[]> Values;
    std::unique_ptr<Count[]> Own;  // the counts, unless they lie in a diagonal's buffer
    Count* Counts = nullptr;
    long long Size = 0;
    long long Base = 0, Step = 0;
    long long Value(long long x) const { return Values ? Values[x] : Base + x * Step; }
    // Index of the first value at least v in a dense window (Size when none).
    long long FirstAtLeast(long long v) const {
        if (v <= Base) return 0;
        if (Step == 0 || Size <= 1) return Size;  // one value, below v
        const __int128 x = (static_cast<__int128>(v) - Base + Step - 1) / Step;
        return x >= Size ? Size : static_cast<long long>(x);
    }
    static constexpr long long kNodeBytes = static_cast<long long>(sizeof(long long) + sizeof(Count));
};

// A worker's merge buffer, kept for the whole tabulation.
template <class Count>
struct CXMergeScratch {
    std::unique_ptr<long long[]> Values;
    std::unique_ptr<Count[]> Counts;
    long long Capacity = 0;
};

// The dense windows of a diagonal lie in one of two buffers per half, by the
// diagonal's parity (without ties, in one ring): Capacity words, mapped at
// the first use. Beside them, by point, the stretches of the nonzero counts
// of the windows of its last diagonal StretchDiag (slots [Stretches[2j],
// Stretches[2j + 1]) hold every nonzero count) and the sums of the counts
// from each block of slots on (Tails), in StretchBytes.
template <class Count>
struct CXWindowBuffer {
    CXPageBuffer Data;
    long long Capacity = 0;
    std::vector<std::vector<long long>> Stretches;
    std::vector<std::vector<Count>> Tails;
    long long StretchBytes = 0;
    int StretchDiag = -1;
    Count* Words() const { return static_cast<Count*>(Data.Data()); }
};

#endif
