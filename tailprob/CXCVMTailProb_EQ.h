// Exact tail probabilities for two samples of equal size: half of the split
// diagonal is tabulated, and the two symmetries of the square lattice turn
// every count into self-convolutions.
#ifndef QUORVANE_CXCVMTAILPROB_EQ_H
#define QUORVANE_CXCVMTAILPROB_EQ_H

#include <quorvane_export.h>

#include "CXCVMTailProb.h"

class QUORVANE_API CXCVMTailProb_EQ : public CXCVMTailProb {
public:
    // The common size; with a monitor, the tabulation reports to it.
    explicit CXCVMTailProb_EQ(int m);
    CXCVMTailProb_EQ(int m, CXTabulationMonitor* monitor);
    ~CXCVMTailProb_EQ() override;

    double operator()(double x) const override;
    // Reads the prepared table when there is one (see PrepareQueries; only
    // for path totals below 2^53, so the same doubles), else sums the tail
    // convolutions in their fixed order, which decides the rounding beyond.
    double operator()(long long t) const override;
    int SplitTermCount() const override;
    CXTailTable::CXTerm SplitTerm(int k) const override;

    // The reduced tabulation: F[k] for the points (k, M - k), k = 0..M/2.
    void TabulateFreqFuncts();

    // The footprint of the construction for common size m under the
    // conditions of `monitor` (may be null); see CXCVMTailProb::CXFootprint.
    static CXFootprint Footprint(int m, const CXTabulationMonitor* monitor);
};

#endif
