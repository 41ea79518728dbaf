// Ordering of pooled indices by the values they stand for.
#ifndef QUORVANE_CXSAMPLERANKER_H
#define QUORVANE_CXSAMPLERANKER_H

#include <quorvane_export.h>

// Compares two pooled indices by their values, ascending. Equal values are
// ordered by pooled index (first sample first) and NaN comes after every
// number, so the comparison is a strict total order on indices: any sort
// yields the same permutation, and a sort never runs outside its range.
class QUORVANE_API CXSampleRanker {
public:
    const double* Values;  // 1-based pooled values; not owned

    explicit CXSampleRanker(const double* values) : Values(values) {}
    bool operator()(int a, int b) const;
};

#endif
