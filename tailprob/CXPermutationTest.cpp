#include "tailprob/CXPermutationTest.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <thread>

#include "statistic/CXCvMTestTies.h"
#include "statistic/CXTieBlocks.h"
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

private:
    std::uint64_t State;
};

constexpr long long kTableSize = 1 << 16;
constexpr double kTwoPi = 6.283185307179586476925286766559;
}  // namespace

CXPermutationTest::CXPermutationTest(const CXTieBlocks& blocks)
    : CXCVM(blocks.SizeM, blocks.SizeN), Observed(0), Fits64(false) {
    if (blocks.HasNaN) throw std::invalid_argument("a value is NaN");
    const CXCvMTestTies stat(SizeM, SizeN);
    Observed = stat.IntegerStatistic(blocks);  // throws beyond 128 bits
    const U128 bound =
        static_cast<U128>(Lcm) * static_cast<U128>(Lcm) * static_cast<U128>(static_cast<long long>(SizeM) + SizeN);
    Fits64 = bound <= static_cast<U128>(UINT64_MAX);
    Blocks = blocks.Sizes;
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

// Inversion from the mode: the probability of the mode from log factorials,
// then outward one value on each side at a time by the ratios of neighbouring
// probabilities, until the uniform is used up. Expected steps grow with the
// spread of the draw, not with its size.
template <class Stream>
long long CXPermutationTest::Draw(Stream& s, long long total, long long first, long long draws) const {
    const long long second = total - first;
    const long long lo = draws > second ? draws - second : 0;
    const long long hi = draws < first ? draws : first;
    if (lo == hi) return lo;
    if (draws == 1) return s.Uniform() * static_cast<double>(total) < static_cast<double>(first) ? 1 : 0;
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
    const int count = static_cast<int>(Blocks.size()) - 1;
    for (int k = 1; k <= count; ++k) {
        const long long b = Blocks[static_cast<std::size_t>(k)];
        const long long c = Draw(s, left, firstLeft, b);
        left -= b;
        firstLeft -= c;
        i += c;
        j += b - c;
        const long long v = i * StepM - j * StepN;
        const Acc a = static_cast<Acc>(v < 0 ? -static_cast<__int128>(v) : static_cast<__int128>(v));
        u += a * a * static_cast<Acc>(b);
    }
    return u;
}

unsigned __int128 CXPermutationTest::Resample(std::uint64_t seed, long long index) const {
    if (Fits64) return Walk<std::uint64_t>(seed, index);
    return Walk<U128>(seed, index);
}

template <class Acc>
long long CXPermutationTest::CountRange(std::uint64_t seed, long long from, long long to) const {
    const Acc observed = static_cast<Acc>(Observed);
    long long hits = 0;
    for (long long r = from; r < to; ++r) {
        // A stop request is looked at every 4096 resamples; the count is
        // then incomplete and the caller throws.
        if (CancelFlag != nullptr && ((r - from) & 4095) == 0 && __atomic_load_n(CancelFlag, __ATOMIC_RELAXED) != 0)
            break;
        hits += Walk<Acc>(seed, r) >= observed;
    }
    return hits;
}

CXPermutationTest::CXResult CXPermutationTest::operator()(long long resamples, std::uint64_t seed, int threads) const {
    if (resamples < 1) throw std::invalid_argument("fewer than one resample");
    threads = CXWorkerPool::Threads(threads);
    // More workers than resamples would only wait.
    if (threads > resamples) threads = static_cast<int>(resamples);
    auto count = [this, seed](long long from, long long to) {
        return Fits64 ? CountRange<std::uint64_t>(seed, from, to) : CountRange<U128>(seed, from, to);
    };
    long long exceed = 0;
    if (threads == 1) {
        exceed = count(0, resamples);
    } else {
        // Contiguous ranges of resample indices; the counts are integers, so
        // their sum does not depend on the split.
        std::vector<long long> hits(static_cast<std::size_t>(threads), 0);
        std::vector<std::thread> workers;
        workers.reserve(static_cast<std::size_t>(threads) - 1);
        auto range = [resamples, threads](int w) {
            return static_cast<long long>(static_cast<__int128>(resamples) * w / threads);
        };
        try {
            for (int w = 1; w < threads; ++w)
                workers.emplace_back([&, w] { hits[static_cast<std::size_t>(w)] = count(range(w), range(w + 1)); });
        } catch (...) {
            for (std::thread& t : workers) t.join();
            throw;
        }
        hits[0] = count(range(0), range(1));
        for (std::thread& t : workers) t.join();
        for (long long h : hits) exceed += h;
    }
    if (CancelFlag != nullptr && __atomic_load_n(CancelFlag, __ATOMIC_RELAXED) != 0)
        throw CXTabulationStopped(CXTabulationStopped::Cancelled);
    CXResult res;
    res.Exceed = exceed;
    res.Resamples = resamples;
    res.PValue = (1.0 + static_cast<double>(exceed)) / (1.0 + static_cast<double>(resamples));
    res.StdError = std::sqrt(res.PValue * (1.0 - res.PValue) / static_cast<double>(resamples));
    return res;
}
