// Exact tail probabilities for unequal sizes with an even total: the middle
// anti-diagonal is tabulated and the point symmetry of the lattice pairs each
// split point with its mirror.
#ifndef QUORVANE_CXCVMTAILPROB_NE1_H
#define QUORVANE_CXCVMTAILPROB_NE1_H

#include <quorvane_export.h>

#include "CXCVMTailProb.h"

class QUORVANE_API CXCVMTailProb_NE1 : public CXCVMTailProb {
public:
    // The sizes in either order, their total even (equal sizes too; an odd
    // total throws std::invalid_argument); with a monitor, the tabulation
    // reports to it.
    CXCVMTailProb_NE1(int m, int n);
    CXCVMTailProb_NE1(int m, int n, CXTabulationMonitor* monitor);
    ~CXCVMTailProb_NE1() override;

    double operator()(double x) const override;
    // Reads the prepared table when there is one (see PrepareQueries; only
    // for path totals below 2^53, so the same doubles), else sums the tail
    // convolutions in their fixed order, which decides the rounding beyond.
    double operator()(long long t) const override;
    int SplitTermCount() const override;
    CXTailTable::CXTerm SplitTerm(int k) const override;

    // The footprint of the construction for sizes m and n (either order)
    // under the conditions of `monitor` (may be null); see
    // CXCVMTailProb::CXFootprint.
    static CXFootprint Footprint(int m, int n, const CXTabulationMonitor* monitor);
};

#endif
