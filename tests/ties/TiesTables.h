// Shared by the tests of the tied exact tabulation's routes: random tie
// patterns, progress records, and node-by-node comparison of tables.
#ifndef QUORVANE_TESTS_TIESTABLES_H
#define QUORVANE_TESTS_TIESTABLES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "tailprob/CXCVMTailProb_Ties.h"
#include "tailprob/CXTabulationMonitor.h"

namespace tiestables {

inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Samples of the given sizes drawn from `levels` distinct values; the second
// sample sometimes from a shifted range, so that some values lie in one
// sample only.
inline void Draw(std::mt19937_64& rng, int m, int n, int levels, std::vector<double>& x, std::vector<double>& y) {
    x.assign(static_cast<std::size_t>(m), 0.0);
    y.assign(static_cast<std::size_t>(n), 0.0);
    const unsigned l = static_cast<unsigned>(levels);
    const unsigned shift = static_cast<unsigned>(rng() % 3);
    for (double& v : x) v = static_cast<double>(rng() % l);
    for (double& v : y) v = static_cast<double>(rng() % l + shift);
}

// Every function of the two objects, node by node.
inline void ExpectSameTables(const CXCVMTailProb_Ties& a, const CXCVMTailProb_Ties& b) {
    ASSERT_EQ(a.FreqFunctCount, b.FreqFunctCount);
    ASSERT_EQ(a.SplitDiagonal, b.SplitDiagonal);
    for (int k = 0; k < a.FreqFunctCount; ++k) {
        const CXFreqFunct& f = a.FreqFuncts[k];
        const CXFreqFunct& g = b.FreqFuncts[k];
        ASSERT_EQ(f.Count, g.Count) << "function " << k;
        for (int q = 1; q <= f.Count; ++q) {
            ASSERT_EQ(f[q].Value, g[q].Value) << "function " << k << " node " << q;
            ASSERT_TRUE(SameBits(f[q].Freq, g[q].Freq)) << "function " << k << " node " << q;
        }
    }
}

// Records the progress reports.
class RecordingMonitor : public CXTabulationMonitor {
public:
    std::vector<int> Done;
    int Total = 0;
    void Progress(int done, int total) override {
        Done.push_back(done);
        Total = total;
    }
};

// The largest frequency in the tables.
inline double LargestFreq(const CXCVMTailProb_Ties& p) {
    double most = 0.0;
    for (int k = 0; k < p.FreqFunctCount; ++k)
        for (int q = 1; q <= p.FreqFuncts[k].Count; ++q) most = std::max(most, p.FreqFuncts[k][q].Freq);
    return most;
}

}  // namespace tiestables

#endif
