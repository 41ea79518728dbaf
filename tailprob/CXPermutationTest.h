// A Monte Carlo permutation p-value of the tie-aware statistic, for samples
// whose exact null is beyond reach.
#ifndef QUORVANE_CXPERMUTATIONTEST_H
#define QUORVANE_CXPERMUTATIONTEST_H

#include <cstdint>
#include <vector>

#include "statistic/CXCVM.h"

class CXTieBlocks;

// R random labellings of the pooled sample, each drawn afresh: p = (1 + X) /
// (1 + R) with X the number of resamples whose integer statistic U* is at
// least the observed U, compared as exact integers. Resample r draws, block
// after block in ascending order of value, how many of the block's
// observations go to the first sample (a hypergeometric draw given what is
// left of both samples), from a random stream that depends on the seed and r
// alone; so the result is the same for any number of threads.
class CXPermutationTest : public CXCVM {
public:
    struct CXResult {
        double PValue;     // (1 + Exceed) / (1 + Resamples), never 0
        double StdError;   // sqrt(PValue (1 - PValue) / Resamples)
        long long Exceed;  // resamples with U* >= U
        long long Resamples;
    };

    // The blocks of the two samples (no NaN). Throws std::invalid_argument for
    // blocks that flag a NaN, std::overflow_error when the integer statistic
    // could exceed 128 bits.
    explicit CXPermutationTest(const CXTieBlocks& blocks);
    ~CXPermutationTest() override;

    // resamples >= 1; threads <= 0: std::thread::hardware_concurrency; at
    // most 256 workers are started. The result does not depend on threads.
    CXResult operator()(long long resamples, std::uint64_t seed, int threads) const;

    // U* of resample `index` of the stream of `seed`.
    unsigned __int128 Resample(std::uint64_t seed, long long index) const;

    // ln k!: from a table below 2^16 (or m + n), by Stirling's series above.
    double LogFactorial(long long k) const;

    unsigned __int128 Observed;  // U of the samples as given

private:
    std::vector<int> Blocks;      // 1-based block sizes, ascending order of value
    std::vector<double> LogFact;  // ln k! for k below its size
    bool Fits64;                  // every U fits in 64 bits

    // Observations of the first sample among `draws` taken without
    // replacement from `total`, `first` of which are of the first sample.
    template <class Stream>
    long long Draw(Stream& s, long long total, long long first, long long draws) const;
    template <class Acc>
    long long CountRange(std::uint64_t seed, long long from, long long to) const;
    template <class Acc>
    Acc Walk(std::uint64_t seed, long long index) const;
};

#endif
