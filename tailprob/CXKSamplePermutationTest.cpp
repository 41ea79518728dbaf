/*
 * Estimates the tail probability of the k-sample statistic by shuffling group labels and counting
 * the resamples that reach the observed value. The constructor fixes the observed statistic, the
 * block sizes and one base labelling; the const methods only read them, so workers share the
 * object without locks. The call operator cuts the resample indices into chunks, one pool job
 * each, and a job writes only its own slots of the hit and finished arrays. Once the pool returns,
 * the leading run of finished chunks is summed into the result.
 */
#include "tailprob/CXKSamplePermutationTest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "statistic/CXKSampleBlocks.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXTabulationStopped.h"
#include "tailprob/CXWorkerPool.h"

namespace {
// SplitMix64: a stream of 64-bit words from one seed word.
class CXStream {
public:
    // The index is mixed before it meets the seed and the result is mixed again, so consecutive
    // indices do not start from consecutive states.
    explicit CXStream(std::uint64_t seed, long long index)
        : State(Mix(seed ^ Mix(static_cast<std::uint64_t>(index) + 0x632BE59BD9B4E019ULL))) {}
    std::uint64_t Next() {
        State += 0x9E3779B97F4A7C15ULL;
        return Mix(State);
    }
    // A uniform integer in [0, n), n >= 1, exactly (multiply and reject).
    std::uint64_t Below(std::uint64_t n) {
        // This is 2^64 mod n. Refusing low halves below it leaves every result the same number of
        // accepted words: for n = 6 it is 4, so low halves under 4 are drawn again. n = 0 would
        // divide by zero.
        const std::uint64_t threshold = (0 - n) % n;
        for (;;) {
            const unsigned __int128 m = static_cast<unsigned __int128>(Next()) * n;
            if (static_cast<std::uint64_t>(m) >= threshold) return static_cast<std::uint64_t>(m >> 64);
        }
    }

private:
    std::uint64_t State;
    static std::uint64_t Mix(std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
};

// The group sizes of the blocks, 1-based, in their order or ascending.
std::vector<int> SizesOf(const CXKSampleBlocks& blocks, bool ascending) {
    if (blocks.HasNaN) throw std::invalid_argument("a NaN among the values");
    std::vector<int> sizes(static_cast<std::size_t>(blocks.Groups) + 1, 0);
    for (int v = 1; v <= blocks.Count; ++v)
        for (int i = 1; i <= blocks.Groups; ++i) sizes[static_cast<std::size_t>(i)] += blocks.Member(v, i);
    if (ascending) std::sort(sizes.begin() + 1, sizes.end());
    return sizes;
}
}  // namespace

CXKSamplePermutationTest::CXKSamplePermutationTest(const CXKSampleBlocks& blocks)
    : Stat(SizesOf(blocks, true).data(), blocks.Groups), Blocks(blocks.Sizes) {
    // The members of blocks are in the caller's group order, so the observed value needs sizes in
    // that order, while Stat holds them ascending to match Labels.
    Observed = CXCvMTestKSample(SizesOf(blocks, false).data(), blocks.Groups).IntegerStatistic(blocks);
    // The labels of the groups in ascending order of size: U does not tell
    // groups of equal sizes apart, so the draws do not depend on the order
    // in which the groups were given.
    Labels.reserve(static_cast<std::size_t>(Stat.Total));
    for (int i = 1; i <= Stat.Groups; ++i)
        Labels.insert(Labels.end(), static_cast<std::size_t>(Stat.Sizes[static_cast<std::size_t>(i)]), i);
}

CXKSamplePermutationTest::U128 CXKSamplePermutationTest::Resample(std::uint64_t seed, long long index) const {
    // Shuffling a copy keeps the base labelling intact, so a resample does not depend on those
    // drawn before it.
    std::vector<int> labels(Labels);
    CXStream stream(seed, index);
    for (std::size_t r = labels.size(); r > 1; --r) std::swap(labels[r - 1], labels[stream.Below(r)]);
    std::vector<long long> c(static_cast<std::size_t>(Stat.Groups) + 1, 0);
    long long cumulative = 0;
    U128 u = 0;
    std::size_t at = 0;
    // Each block takes the next labels in shuffled order. With blocks of 2 and 1 and labels 2, 1,
    // 2, the counts are (1, 1) after the first block and (1, 2) after the second.
    for (std::size_t v = 1; v < Blocks.size(); ++v) {
        for (int j = 0; j < Blocks[v]; ++j) ++c[static_cast<std::size_t>(labels[at++])];
        cumulative += Blocks[v];
        u += Stat.Term(c.data(), cumulative, Blocks[v]);
    }
    return u;
}

long long CXKSamplePermutationTest::ChunkResamples(long long resamples) const {
    const long long steps = Stat.Total + static_cast<long long>(Blocks.size()) * Stat.Groups;
    // About 2^18 steps make a chunk: 403 steps a resample give 262144 / 403 = 650 resamples. The
    // thread count must stay out of this, or the finished prefix would depend on it.
    const long long chunk = std::max(1LL, std::min(4096LL, (1LL << 18) / std::max(1LL, steps)));
    return std::min(chunk, std::max(1LL, resamples));
}

CXKSamplePermutationTest::CXResult CXKSamplePermutationTest::operator()(long long resamples, std::uint64_t seed,
                                                                        int threads) const {
    if (resamples < 1) throw std::invalid_argument("no resamples");
    const auto start = std::chrono::steady_clock::now();
    const bool limited = MaxSeconds > 0.0 && std::isfinite(MaxSeconds);
    const long long chunk = ChunkResamples(resamples);
    const long long chunks = (resamples + chunk - 1) / chunk;
    if (chunks > (1LL << 30)) throw std::invalid_argument("too many resamples");
    std::vector<long long> hits(static_cast<std::size_t>(chunks), 0);
    // Chars, not bools: vector<bool> packs its flags into shared words, and jobs setting
    // neighbouring flags would race.
    std::vector<char> done(static_cast<std::size_t>(chunks), 0);
    std::atomic<bool> cancelled{false}, late{false};
    auto job = [&](int part) {
        if (cancelled.load() || CXTabulationMonitor::FlagSet(CancelFlag)) {
            cancelled.store(true);
            return;
        }
        // Part 0 skips the clock, so a time limit still leaves one finished chunk.
        if (part > 0 && (late.load() ||
                         (limited && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >
                                         MaxSeconds))) {
            late.store(true);
            return;
        }
        const long long first = part * chunk, end = std::min(resamples, first + chunk);
        long long x = 0;
        for (long long r = first; r < end; ++r) {
            if ((r - first) % 256 == 255 && CXTabulationMonitor::FlagSet(CancelFlag)) {
                cancelled.store(true);
                return;
            }
            x += Resample(seed, r) >= Observed;
        }
        hits[static_cast<std::size_t>(part)] = x;
        done[static_cast<std::size_t>(part)] = 1;
    };
    CXWorkerPool pool(static_cast<int>(std::min<long long>(CXWorkerPool::Threads(threads), chunks)));
    pool.Run(static_cast<int>(chunks), job);
    if (cancelled.load()) throw CXTabulationStopped(CXTabulationStopped::Cancelled);
    CXResult res;
    res.Exceed = 0;
    res.Resamples = 0;
    // Chunks finished beyond a gap are dropped: with 650 a chunk and flags 1, 1, 0, 1 the result
    // covers 1300 resamples. The min is for a shorter last chunk.
    for (long long p = 0; p < chunks && done[static_cast<std::size_t>(p)]; ++p) {
        res.Exceed += hits[static_cast<std::size_t>(p)];
        res.Resamples = std::min(resamples, (p + 1) * chunk);
    }
    res.Complete = res.Resamples == resamples;
    res.PValue = static_cast<double>(1 + res.Exceed) / static_cast<double>(1 + res.Resamples);
    res.StdError = std::sqrt(res.PValue * (1.0 - res.PValue) / static_cast<double>(res.Resamples));
    return res;
}
