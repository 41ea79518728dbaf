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
// least the observed U, compared as exact integers. Resample r walks the
// blocks in ascending order of value and draws how many of each block's
// observations go to the first sample given what is left of both samples (a
// hypergeometric draw): a small block one observation at a time, each a
// first-sample one with probability (firsts left) / (observations left) from
// an exact uniform integer, a large one by inversion from the mode. The draws
// come from a random stream that depends on the seed and r alone, so each U*
// is a function of (seed, r), the same for any number of threads. Seeds give
// the same answers within one version of the library; a version that
// changes the draws changes the answers for a seed.
//
// Resamples are counted in chunks of consecutive indices (ChunkResamples(),
// which depends on the blocks and R only), handed to the threads in
// ascending order. The cancellation flag ends the work (no answer). A time
// limit ends it too, but the first chunk is always counted: the answer is
// that of the longest run of chunks from index 0 that was finished,
// resamples 0..R'-1, exactly what R' resamples would give on any thread
// count.
class CXPermutationTest : public CXCVM {
public:
    struct CXResult {
        double PValue;      // (1 + Exceed) / (1 + Resamples), never 0
        double StdError;    // sqrt(PValue (1 - PValue) / Resamples)
        long long Exceed;   // resamples with U* >= U
        long long Resamples;  // resamples counted: all asked for, or the finished prefix
        bool Complete;      // whether all resamples asked for were counted
    };

    // Whether the integer statistic of sizes m and n fits in 128 bits:
    // (m + n) lcm(m, n)^2 < 2^128. Costs a gcd; for checks before any work.
    static bool SizesFit(int m, int n);

    // The blocks of the two samples (no NaN). Throws std::overflow_error,
    // before anything else, when the integer statistic could exceed 128 bits
    // (SizesFit), and std::invalid_argument for blocks that flag a NaN.
    explicit CXPermutationTest(const CXTieBlocks& blocks);
    ~CXPermutationTest() override;

    // resamples >= 1; threads as CXWorkerPool::Threads reads them. The result
    // does not depend on threads. Throws CXTabulationStopped(Cancelled) when
    // CancelFlag is set; when MaxSeconds runs out, the result of the finished
    // prefix (Complete false, at least the first chunk).
    CXResult operator()(long long resamples, std::uint64_t seed, int threads) const;

    // U* of resample `index` of the stream of `seed`.
    unsigned __int128 Resample(std::uint64_t seed, long long index) const;

    // ln k!: from a table below 2^16 (or m + n), by Stirling's series above.
    double LogFactorial(long long k) const;

    // Consecutive resample indices counted as one chunk for R resamples.
    long long ChunkResamples(long long resamples) const;

    // Blocks of at most this many observations are drawn one observation at a
    // time; larger ones by inversion.
    static const int kSequentialBlock = 24;

    unsigned __int128 Observed;  // U of the samples as given
    // Null, or an int the host sets nonzero to stop (read atomically between
    // chunks and every few hundred resamples).
    const int* CancelFlag = nullptr;
    // Wall-clock limit counted from the start of operator(); 0 or less, NaN
    // or inf: none.
    double MaxSeconds = 0.0;

private:
    // A run of consecutive small blocks, drawn one observation at a time, or
    // one large block, drawn by inversion.
    struct CXSegment {
        int First, Last;      // blocks First..Last
        long long Observations;
        bool Small;
    };
    std::vector<int> Blocks;      // 1-based block sizes, ascending order of value, then a 1
    std::vector<CXSegment> Segments;
    std::vector<double> LogFact;  // ln k! for k below its size
    long long Steps;              // work of one resample, in observations and blocks
    bool Fits64;                  // every U fits in 64 bits

    // Observations of the first sample among `draws` taken without
    // replacement from `total`, `first` of which are of the first sample.
    template <class Stream>
    long long Draw(Stream& s, long long total, long long first, long long draws) const;
    template <class Acc>
    Acc Walk(std::uint64_t seed, long long index) const;
};

#endif
