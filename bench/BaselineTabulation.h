// The tabulation as the library did it before the wave engine, kept as the
// baseline of the benchmarks (see BaselineTabulation.cpp).
#ifndef QUORVANE_BENCH_BASELINETABULATION_H
#define QUORVANE_BENCH_BASELINETABULATION_H

#include <vector>

#include "freqfunct/CXFreqFunct.h"

namespace baseline {

struct Stats {
    long long Held = 0;  // node bytes held now
    long long Peak = 0;  // most node bytes held at once
};

// The functions of the split diagonal that the p-value entry point tabulates
// for sizes m and n (the reduced half for equal sizes), node lists in order.
std::vector<std::vector<CXFreqFunct::CXNode>> Tabulate(int m, int n, Stats& stats);

}  // namespace baseline

#endif
