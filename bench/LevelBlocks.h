// Few-level tied data for the benchmarks: block sizes on a rating scale and
// the mean of U under the null, as the bounded bench's few-level table takes
// them.
#ifndef QUORVANE_BENCH_LEVELBLOCKS_H
#define QUORVANE_BENCH_LEVELBLOCKS_H

#include <cmath>
#include <vector>

#include "statistic/CXCVM.h"

namespace benchlevels {

// Block sizes of m + n values on `levels` levels in the proportions of a
// rounded bell (1-based): the shape of answers on a rating scale.
inline std::vector<int> LevelBlocks(int m, int n, int levels) {
    std::vector<double> w;
    double sum = 0;
    for (int k = 0; k < levels; ++k) {
        const double z = (k - (levels - 1) / 2.0) / (levels / 4.0);
        w.push_back(std::exp(-z * z / 2));
        sum += w.back();
    }
    std::vector<int> blocks = {0};
    int used = 0;
    for (int k = 0; k < levels; ++k) {
        const int b = k + 1 == levels ? m + n - used : static_cast<int>(std::lround((m + n) * w[k] / sum));
        blocks.push_back(b);
        used += b;
    }
    return blocks;
}

// Blocks of `levels` sizes as even as they come, 1-based.
inline std::vector<int> EvenBlocks(int total, int levels) {
    std::vector<int> b = {0};
    for (int k = 0; k < levels; ++k) b.push_back(total / levels + (k < total % levels ? 1 : 0));
    return b;
}

// The mean of U under the null for blocks (1-based; empty: tie-free): at
// each block end the first sample's share i is hypergeometric, and the
// block's term b V^2 has the mean b (Var V + (E V)^2).
inline double MeanU(int m, int n, const std::vector<int>& blocks) {
    const CXCVM scale(m, n);
    const int M = scale.SizeM, N = scale.SizeM + scale.SizeN;
    const double sm = static_cast<double>(scale.StepM), sn = static_cast<double>(scale.StepN);
    double mean = 0, d = 0;
    const std::size_t K = blocks.empty() ? static_cast<std::size_t>(N) : blocks.size() - 1;
    for (std::size_t k = 1; k <= K; ++k) {
        const double b = blocks.empty() ? 1.0 : blocks[k];
        d += b;
        const double ei = d * M / N, vi = ei * (N - M) / N * (N - d) / (N - 1.0);
        const double ev = ei * (sm + sn) - d * sn, vv = vi * (sm + sn) * (sm + sn);
        mean += b * (vv + ev * ev);
    }
    return mean;
}

}  // namespace benchlevels

#endif
