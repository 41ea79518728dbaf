// The whole null distribution of two sizes without ties, by one forward pass
// over every point of the lattice, with its bytes known before the pass.
#ifndef QUORVANE_WHOLELATTICENULL_H
#define QUORVANE_WHOLELATTICENULL_H

#include <vector>

#include "freqfunct/CXFreqFunct.h"

class CXTabulationMonitor;

namespace quorvane {

// The functions of the last row of the lattice for sizes m and n (valid),
// into row (SizeN + 1 of them, of the points (SizeM, j) of the sizes in
// ascending order): row.back(), the end point's, holds every attainable
// integer statistic with its number of paths. Anti-diagonal after
// anti-diagonal, the function of (i, j) is that of (i - 1, j) merged with
// that of (i, j - 1), every value then raised by the square of the running
// value there (CXWavefrontTabulation, columns j, on the monitor's threads);
// the functions of one row's worth of points are held at a time. Path counts
// below 2^53 are exact whole numbers; beyond, sums of the same rounded
// counts in the same order, on any thread count.
//
// The bytes are planned first, by the tabulation's own planning pass (about
// one step per point), and reserved by the same rule: beyond the monitor's
// budget CXBudgetExceeded is thrown before anything is tabulated. Throws
// std::overflow_error for sizes beyond the exact range (statistics beyond
// 64 bits, or a path total far beyond the double range) before any planning.
void WholeLatticeNull(int m, int n, CXTabulationMonitor* monitor, std::vector<CXFreqFunct>& row);

// The most bytes WholeLatticeNull holds at once for sizes m and n (valid)
// under the monitor's conditions (its thread count; may be null), beyond
// what the monitor holds before: the plan it reserves by. Throws as
// WholeLatticeNull does beyond the exact range.
long long WholeLatticeNullBytes(int m, int n, CXTabulationMonitor* monitor);

}  // namespace quorvane

#endif
