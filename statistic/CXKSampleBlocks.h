// The pooled sample of k groups cut into blocks of equal values, ascending.
#ifndef QUORVANE_CXKSAMPLEBLOCKS_H
#define QUORVANE_CXKSAMPLEBLOCKS_H

#include <vector>

// Sorts the pooled sample once and records, for each distinct value in
// ascending order, how many observations equal it and how many of those
// belong to each group. NaN has no place in the order and is only flagged.
class CXKSampleBlocks {
public:
    int Groups;                // k
    int Count;                 // number of blocks (distinct values)
    bool HasNaN;               // some value is NaN; the blocks then hold the numbers only
    std::vector<int> Sizes;    // 1-based, Count entries: observations in block v
    std::vector<int> Members;  // block v, group i (both 1-based) at (v - 1) * Groups + i - 1

    // pooled: the values of the groups one after another, 0-based, group 1
    // first; sizes: 1-based, sizes[1..k], each at least 1. Throws
    // std::invalid_argument for k below 1, a size below 1 or a total beyond
    // the 32-bit range.
    CXKSampleBlocks(const double* pooled, const int* sizes, int k);

    int Member(int v, int i) const { return Members[static_cast<std::size_t>(v - 1) * Groups + (i - 1)]; }
    // Whether no value repeats.
    bool TieFree() const;
};

#endif
