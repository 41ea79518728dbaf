// The two-sample statistic for tied data: equal values form one block, and
// every observation of a block counts with the running value at its end.
#ifndef QUORVANE_CXCVMTESTTIES_H
#define QUORVANE_CXCVMTESTTIES_H

#include <quorvane_export.h>

#include "CXCVM.h"

class CXTieBlocks;

// With the distinct pooled values z_1 < ... < z_K, b_k observations equal to
// z_k and the running value V_k = i_k StepM - j_k StepN after block k (i_k and
// j_k the observations of each sample at most z_k), the integer statistic is
// U = sum_k b_k V_k^2 and the statistic T = U * Unit. It does not depend on the
// order of the input; without repeated values it is the plain walk, bit for bit.
class QUORVANE_API CXCvMTestTies : public CXCVM {
public:
    // Sizes of the first and the second sample.
    CXCvMTestTies(int m, int n);
    ~CXCvMTestTies() override;

    // T of the 1-based pooled values (indices 1..SizeM the first sample);
    // NaN when any value is NaN.
    double ComputeStatistic(const double* pooled) const;
    double operator()(const double* pooled) const { return ComputeStatistic(pooled); }

    // T of blocks of these sizes: each term b_k V_k^2 an exact integer,
    // converted to double and added in ascending order of value, the sum times
    // Unit once. NaN when the blocks flag a NaN.
    double ComputeStatistic(const CXTieBlocks& blocks) const;
    double operator()(const CXTieBlocks& blocks) const { return ComputeStatistic(blocks); }

    // U of blocks as an exact integer. Throws std::overflow_error when
    // (SizeM + SizeN) Lcm^2, the bound on U, is 2^128 or more.
    unsigned __int128 IntegerStatistic(const CXTieBlocks& blocks) const;

    // Whether every U of these sizes fits in an unsigned 128-bit integer.
    bool IntegerStatisticFits() const;
};

#endif
