// A Monte Carlo permutation p-value of the k-sample statistic, for samples
// whose exact null is beyond reach.
#ifndef QUORVANE_CXKSAMPLEPERMUTATIONTEST_H
#define QUORVANE_CXKSAMPLEPERMUTATIONTEST_H

#include <cstdint>
#include <vector>

#include "statistic/CXCvMTestKSample.h"

class CXKSampleBlocks;

// R random labellings of the pooled sample, each drawn afresh: p = (1 + X) /
// (1 + R) with X the number of resamples whose integer statistic U* is at
// least the observed U, compared as exact integers. Resample r shuffles the
// group labels of the pooled observations (the groups taken in ascending
// order of size, so that the answer does not depend on their order) (Fisher-Yates, each position from
// an exact uniform integer) and walks the blocks in ascending order of value.
// The draws come from a random stream that depends on the seed and r alone,
// so each U* is a function of (seed, r), the same for any number of threads.
//
// Resamples are counted in chunks of consecutive indices (ChunkResamples(),
// which depends on the blocks and R only), handed to the threads in
// ascending order. The cancellation flag ends the work (no answer). A time
// limit ends it too, but the first chunk is always counted: the answer is
// that of the longest run of chunks from index 0 that was finished,
// resamples 0..R'-1, exactly what R' resamples would give on any thread
// count.
class CXKSamplePermutationTest {
public:
    using U128 = unsigned __int128;
    struct CXResult {
        double PValue;        // (1 + Exceed) / (1 + Resamples), never 0
        double StdError;      // sqrt(PValue (1 - PValue) / Resamples)
        long long Exceed;     // resamples with U* >= U
        long long Resamples;  // resamples counted: all asked for, or the finished prefix
        bool Complete;        // whether all resamples asked for were counted
    };

    // The blocks of the groups (no NaN, at least two groups). Throws
    // std::overflow_error when U could exceed 128 bits, and
    // std::invalid_argument for blocks that flag a NaN.
    explicit CXKSamplePermutationTest(const CXKSampleBlocks& blocks);

    // resamples >= 1; threads as CXWorkerPool::Threads reads them. The result
    // does not depend on threads. Throws CXTabulationStopped(Cancelled) when
    // CancelFlag is set; when MaxSeconds runs out, the result of the finished
    // prefix (Complete false, at least the first chunk).
    CXResult operator()(long long resamples, std::uint64_t seed, int threads) const;

    // U* of resample `index` of the stream of `seed`.
    U128 Resample(std::uint64_t seed, long long index) const;
    // Consecutive resample indices counted as one chunk for R resamples.
    long long ChunkResamples(long long resamples) const;

    U128 Observed;  // U of the samples as given
    // Null, or an int the host sets nonzero to stop (read atomically before
    // each chunk and every 256 resamples).
    const int* CancelFlag = nullptr;
    // Wall-clock limit counted from the start of operator(); 0 or less, NaN
    // or inf: none.
    double MaxSeconds = 0.0;

private:
    CXCvMTestKSample Stat;
    std::vector<int> Blocks;  // 1-based block sizes, ascending order of value
    std::vector<int> Labels;  // 0-based: the group of each observation of a base labelling
};

#endif
