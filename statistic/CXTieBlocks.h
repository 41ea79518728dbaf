// The pooled sample cut into blocks of equal values, ascending.
#ifndef QUORVANE_CXTIEBLOCKS_H
#define QUORVANE_CXTIEBLOCKS_H

#include <vector>

// Sorts the pooled sample once and records, for each distinct value in
// ascending order, how many observations equal it and how many of those
// belong to the first sample. Equal infinities form a block like any other
// value; NaN has no place in the order and is only flagged.
class CXTieBlocks {
public:
    int SizeM;                // size of the first sample
    int SizeN;                // size of the second sample
    int Count;                // number of blocks (distinct values)
    bool HasNaN;              // some value is NaN; the blocks then hold the numbers only
    std::vector<int> Sizes;   // 1-based, Count entries: observations in block k
    std::vector<int> Firsts;  // 1-based, Count entries: of those, first-sample observations

    // pooled: the 1-based pooled values, indices 1..m the first sample and
    // m+1..m+n the second (slot 0 is not read). Sizes of at least 1.
    CXTieBlocks(const double* pooled, int m, int n);
    // From two samples given separately.
    CXTieBlocks(const double* x, int m, const double* y, int n);

    // Whether no value repeats: every block holds one observation.
    bool TieFree() const { return !HasNaN && Count == SizeM + SizeN; }
    // Copies block sizes given by a caller, blocks[1..count], into the
    // 1-based sizes[0..count] (sizes[0] = 0) after checking them: a count in
    // 1..total, every size at least 1, adding up to total. Throws
    // std::invalid_argument otherwise.
    static void CheckedSizes(const int* blocks, int count, long long total, std::vector<int>& sizes);

private:
    void Build(const double* pooled);
};

#endif
