#include "tailprob/CXPermutationTest.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <stdexcept>

#include "statistic/CXCvMTestTies.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXTabulationStopped.h"
#include "tailprob/CXWorkerPool.h"

namespace {
using U128 = unsigned __int128;

// The finaliser of SplitMix64: a bijection of 64-bit words with strong
// avalanche.
std::uint64_t Mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// SplitMix64 from a start derived from (seed, index): resample streams are
// independent of each other and of the order in which they are drawn.
class CXStream {
public:
    CXStream(std::uint64_t seed, long long index)
        : State(Mix(Mix(seed + 0x9e3779b97f4a7c15ULL) + static_cast<std::uint64_t>(index) * 0xd1b54a32d192ed03ULL)) {}
    std::uint64_t Next() {
        State += 0x9e3779b97f4a7c15ULL;
        return Mix(State);
    }
    // Uniform on [0, 1), 53 random bits.
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1p-53; }
    // Exactly uniform on [0, range), 1 <= range < 2^32, from 32 random bits:
    // the high word of bits times range, with the few draws that would
    // favour some results rejected and drawn again from the stream.
    std::uint32_t Below(std::uint32_t range, std::uint32_t bits) {
        std::uint64_t x = static_cast<std::uint64_t>(bits) * range;
        if (static_cast<std::uint32_t>(x) < range) {
            const std::uint32_t reject = static_cast<std::uint32_t>(-range) % range;  // 2^32 mod range
            while (static_cast<std::uint32_t>(x) < reject)
                x = static_cast<std::uint64_t>(static_cast<std::uint32_t>(Next())) * range;
        }
        return static_cast<std::uint32_t>(x >> 32);
    }

private:
    std::uint64_t State;
};

constexpr long long kTableSize = 1 << 16;
constexpr double kTwoPi = 6.283185307179586476925286766559;
// Work of a chunk (resamples times the steps of one), and the most chunks
// of one call.
constexpr long long kChunkSteps = 1 << 18;
constexpr long long kMaxChunkResamples = 4096;
constexpr long long kMaxChunks = 1 << 20;
// Resamples between two looks at the stop requests inside a chunk.
constexpr long long kPollResamples = 256;
}  // namespace

bool CXPermutationTest::SizesFit(int m, int n) {
    if (m < 1 || n < 1) return false;
    const long long g = std::gcd(static_cast<long long>(m), static_cast<long long>(n));
    const U128 lcm = static_cast<U128>(m / g) * static_cast<U128>(n);  // below 2^62
    U128 bound;
    return !__builtin_mul_overflow(lcm * lcm, static_cast<U128>(static_cast<long long>(m) + n), &bound);
}

CXPermutationTest::CXPermutationTest(const CXTieBlocks& blocks)
    : CXCVM(blocks.SizeM, blocks.SizeN), Observed(0), Steps(0), Fits64(false) {
    if (!SizesFit(SizeM, SizeN)) throw std::overflow_error("sample sizes beyond the supported range");
    if (blocks.HasNaN) throw std::invalid_argument("a value is NaN");
    const CXCvMTestTies stat(SizeM, SizeN);
    Observed = stat.IntegerStatistic(blocks);
    const U128 bound =
        static_cast<U128>(Lcm) * static_cast<U128>(Lcm) * static_cast<U128>(static_cast<long long>(SizeM) + SizeN);
    Fits64 = bound <= static_cast<U128>(UINT64_MAX);
    Blocks = blocks.Sizes;
    Blocks.resize(static_cast<std::size_t>(blocks.Count) + 1);
    Blocks.push_back(1);  // read past the last block, never used
    for (int k = 1; k <= blocks.Count; ++k) {
        const int b = Blocks[static_cast<std::size_t>(k)];
        const bool small = b <= kSequentialBlock;
        Steps += 1 + (small ? b : kSequentialBlock);
        if (small && !Segments.empty() && Segments.back().Small) {
            Segments.back().Last = k;
            Segments.back().Observations += b;
        } else {
            Segments.push_back(CXSegment{k, k, b, small});
        }
    }
    const long long total = static_cast<long long>(SizeM) + SizeN;
    const long long size = (total < kTableSize ? total : kTableSize) + 1;
    LogFact.assign(static_cast<std::size_t>(size), 0.0);
    for (long long k = 2; k < size; ++k)
        LogFact[static_cast<std::size_t>(k)] =
            LogFact[static_cast<std::size_t>(k) - 1] + std::log(static_cast<double>(k));
}

CXPermutationTest::~CXPermutationTest() {}

double CXPermutationTest::LogFactorial(long long k) const {
    if (k < static_cast<long long>(LogFact.size())) return LogFact[static_cast<std::size_t>(k)];
    // Stirling's series; beyond 2^16 its next term is below 1e-26.
    const double x = static_cast<double>(k);
    const double r = 1.0 / x, r2 = r * r;
    return x * std::log(x) - x + 0.5 * std::log(kTwoPi * x) + r * (1.0 / 12.0 - r2 * (1.0 / 360.0 - r2 / 1260.0));
}

long long CXPermutationTest::ChunkResamples(long long resamples) const {
    long long chunk = kChunkSteps / (Steps > 0 ? Steps : 1);
    if (chunk < 1) chunk = 1;
    if (chunk > kMaxChunkResamples) chunk = kMaxChunkResamples;
    const long long least = (resamples + kMaxChunks - 1) / kMaxChunks;
    return chunk > least ? chunk : least;
}

// A large block (small ones are walked observation by observation): inversion
// from the mode, the probability of the mode from log factorials, then
// outward one value on each side at a time by the ratios of neighbouring
// probabilities until the uniform is used up.
template <class Stream>
long long CXPermutationTest::Draw(Stream& s, long long total, long long first, long long draws) const {
    const long long second = total - first;
    const long long lo = draws > second ? draws - second : 0;
    const long long hi = draws < first ? draws : first;
    if (lo == hi) return lo;
    long long mode = static_cast<long long>((static_cast<double>(draws) + 1.0) * (static_cast<double>(first) + 1.0) /
                                            (static_cast<double>(total) + 2.0));
    if (mode < lo) mode = lo;
    if (mode > hi) mode = hi;
    const double pmode =
        std::exp(LogFactorial(first) - LogFactorial(mode) - LogFactorial(first - mode) + LogFactorial(second) -
                 LogFactorial(draws - mode) - LogFactorial(second - draws + mode) - LogFactorial(total) +
                 LogFactorial(draws) + LogFactorial(total - draws));
    double u = s.Uniform() - pmode;
    if (u < 0.0) return mode;
    long long up = mode, down = mode;
    double pu = pmode, pd = pmode;
    for (;;) {
        bool moved = false;
        if (up < hi) {
            // P(c + 1) / P(c) = (first - c)(draws - c) / ((c + 1)(second - draws + c + 1))
            pu *= static_cast<double>(first - up) * static_cast<double>(draws - up) /
                  (static_cast<double>(up + 1) * static_cast<double>(second - draws + up + 1));
            ++up;
            u -= pu;
            if (u < 0.0) return up;
            moved = true;
        }
        if (down > lo) {
            // P(c - 1) / P(c) = c (second - draws + c) / ((first - c + 1)(draws - c + 1))
            pd *= static_cast<double>(down) * static_cast<double>(second - draws + down) /
                  (static_cast<double>(first - down + 1) * static_cast<double>(draws - down + 1));
            --down;
            u -= pd;
            if (u < 0.0) return down;
            moved = true;
        }
        // The probabilities add up to 1 within rounding: what rounding leaves
        // over goes to the mode.
        if (!moved) return mode;
    }
}

template <class Acc>
Acc CXPermutationTest::Walk(std::uint64_t seed, long long index) const {
    CXStream s(seed, index);
    long long left = static_cast<long long>(SizeM) + SizeN;
    long long firstLeft = SizeM;
    long long i = 0, j = 0;
    Acc u = 0;
    auto square = [](long long v) {
        const Acc a = static_cast<Acc>(v < 0 ? -static_cast<__int128>(v) : static_cast<__int128>(v));
        return a * a;
    };
    for (const CXSegment& seg : Segments) {
        if (!seg.Small) {
            const long long b = Blocks[static_cast<std::size_t>(seg.First)];
            const long long c = Draw(s, left, firstLeft, b);
            left -= b;
            firstLeft -= c;
            i += c;
            j += b - c;
            u += square(i * StepM - j * StepN) * static_cast<Acc>(b);
            continue;
        }
        // Observation by observation, without a branch on where a block ends
        // (block sizes here are small and irregular, so such a branch would
        // be mispredicted about once per block): at each observation the
        // block's term is added with weight 0 unless the block ends there.
        // The running value moves by StepM or -StepN. Two observations take
        // the two halves of one random word. left < 2^31, so every range
        // fits the 32-bit draw.
        std::uint32_t range = static_cast<std::uint32_t>(left);
        std::uint32_t firsts = static_cast<std::uint32_t>(firstLeft);
        long long v = i * StepM - j * StepN;
        const long long up = StepM + StepN;
        int k = seg.First;
        long long size = Blocks[static_cast<std::size_t>(k)], rest = size, hits = 0;
        auto step = [&](std::uint32_t bits) {
            const std::uint32_t hit = s.Below(range, bits) < firsts ? 1u : 0u;
            firsts -= hit;
            hits += hit;
            --range;
            v += static_cast<long long>(hit) * up - StepN;
            --rest;
            const bool end = rest == 0;
            const Acc weight = static_cast<Acc>(end ? size : 0);
            const Acc a = static_cast<Acc>(v < 0 ? -static_cast<__int128>(v) : static_cast<__int128>(v));
            u += a * a * weight;
            k += end ? 1 : 0;
            const long long next = Blocks[static_cast<std::size_t>(k)];
            rest = end ? next : rest;
            size = end ? next : size;
        };
        long long t = seg.Observations;
        for (; t >= 2; t -= 2) {
            const std::uint64_t w = s.Next();
            step(static_cast<std::uint32_t>(w));
            step(static_cast<std::uint32_t>(w >> 32));
        }
        if (t == 1) step(static_cast<std::uint32_t>(s.Next()));
        i += hits;
        j += seg.Observations - hits;
        left -= seg.Observations;
        firstLeft = firsts;
    }
    return u;
}

unsigned __int128 CXPermutationTest::Resample(std::uint64_t seed, long long index) const {
    if (Fits64) return Walk<std::uint64_t>(seed, index);
    return Walk<U128>(seed, index);
}

CXPermutationTest::CXResult CXPermutationTest::operator()(long long resamples, std::uint64_t seed, int threads) const {
    if (resamples < 1) throw std::invalid_argument("fewer than one resample");
    const auto start = std::chrono::steady_clock::now();
    const bool timed = MaxSeconds > 0.0 && std::isfinite(MaxSeconds);
    const long long chunk = ChunkResamples(resamples);
    const long long chunks = (resamples + chunk - 1) / chunk;
    std::vector<long long> hits(static_cast<std::size_t>(chunks), 0);
    std::vector<char> done(static_cast<std::size_t>(chunks), 0);
    // The first chunk is counted whatever the time, so that a time limit
    // always leaves an answer; only the flag stops it.
    auto poll = [&](bool clock) {
        if (CXTabulationMonitor::FlagSet(CancelFlag)) throw CXTabulationStopped(CXTabulationStopped::Cancelled);
        if (timed && clock) {
            const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            if (spent.count() > MaxSeconds) throw CXTabulationStopped(CXTabulationStopped::TimeLimit);
        }
    };
    auto count = [&](auto observed, long long from, long long to) {
        using Acc = decltype(observed);
        long long h = 0;
        for (long long r = from; r < to; ++r) {
            if (((r - from) & (kPollResamples - 1)) == kPollResamples - 1) poll(from > 0);
            h += Walk<Acc>(seed, r) >= observed;
        }
        return h;
    };
    CXWorkerPool pool(threads);
    auto job = [&](int k) {
        if (pool.Aborted() && k > 0) return;
        poll(k > 0);
        const long long from = k * chunk;
        const long long to = from + chunk < resamples ? from + chunk : resamples;
        hits[static_cast<std::size_t>(k)] = Fits64 ? count(static_cast<std::uint64_t>(Observed), from, to)
                                                   : count(static_cast<U128>(Observed), from, to);
        done[static_cast<std::size_t>(k)] = 1;
    };
    long long counted = resamples;
    try {
        pool.Run(static_cast<int>(chunks), job);
    } catch (const CXTabulationStopped& e) {
        if (e.Reason != CXTabulationStopped::TimeLimit) throw;
        if (CXTabulationMonitor::FlagSet(CancelFlag)) throw CXTabulationStopped(CXTabulationStopped::Cancelled);
        // The finished chunks from index 0 on, not whichever threads ended.
        long long prefix = 0;
        while (prefix < chunks && done[static_cast<std::size_t>(prefix)]) ++prefix;
        if (prefix == 0) throw;
        counted = prefix * chunk < resamples ? prefix * chunk : resamples;
        hits.resize(static_cast<std::size_t>(prefix));
    }
    long long exceed = 0;
    for (const long long h : hits) exceed += h;
    CXResult res;
    res.Exceed = exceed;
    res.Resamples = counted;
    res.Complete = counted == resamples;
    res.PValue = (1.0 + static_cast<double>(exceed)) / (1.0 + static_cast<double>(counted));
    res.StdError = std::sqrt(res.PValue * (1.0 - res.PValue) / static_cast<double>(counted));
    return res;
}
