// The two-sample statistic of a pooled sample: rank, then walk the lattice.
#ifndef QUORVANE_CXCVMTEST_H
#define QUORVANE_CXCVMTEST_H

#include <quorvane_export.h>

#include "CXCVM.h"

class QUORVANE_API CXCvMTest : public CXCVM {
public:
    int* Ranks;  // 1-based (slot 0 unused), SizeM + SizeN entries: pooled index of the k-th smallest value

    // Sizes of the first and the second sample; allocates the rank array.
    CXCvMTest(int m, int n);
    ~CXCvMTest() override;
    CXCvMTest(const CXCvMTest&) = delete;
    CXCvMTest& operator=(const CXCvMTest&) = delete;

    // Ranks the 1-based pooled values into Ranks and walks them.
    double ComputeStatistic(const double* pooled);
    double operator()(const double* pooled) { return ComputeStatistic(pooled); }

    // Walks a 1-based order of pooled indices: an index of at most SizeM is a
    // step of the first sample, any other a step of the second.
    double ComputeStatistic(const int* order) const;
    double operator()(const int* order) const { return ComputeStatistic(order); }
};

#endif
