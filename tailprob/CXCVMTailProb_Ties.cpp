#include "tailprob/CXCVMTailProb_Ties.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "freqfunct/CXTailConvolution.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXDenseBlockTabulation.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWavefrontTabulation.h"
#include "tailprob/CXWeightedMerge.h"
#include "tailprob/CXWorkerPool.h"

struct CXCVMTailProb_Ties::CXShared {
    std::mutex* Lock;        // guards the monitor's bookkeeping; null on one thread
    std::atomic<bool> Stop;  // set by a half that failed: the other one stops too
    std::atomic<int> RowsDone;
    int RowsTotal;
    int Reported = 0;  // the last count given to the progress hook
};

// Stands in for the caller's monitor while the engine runs: a copy of it (the
// same budget, byte counts, stop requests and clock), on one thread under a
// budget so that whether a budget suffices, and the peak, do not depend on
// the thread count. The engine reports every wave; the caller hears of every
// block end. The byte counts go back to the caller before each report and
// when the relay ends.
class CXCVMTailProb_Ties::CXRelay : public CXTabulationMonitor {
public:
    CXRelay(CXTabulationMonitor& caller, int blocks) : CXTabulationMonitor(caller), Caller(caller), Blocks(blocks) {
        if (MaxBytes > 0) Threads = 1;
    }
    ~CXRelay() override { Sync(); }
    CXRelay(const CXRelay&) = delete;
    CXRelay& operator=(const CXRelay&) = delete;

    void Progress(int wave, int) override {
        if (wave < 1 || static_cast<std::size_t>(wave) >= BlockAtWave.size()) return;
        const int done = BlockAtWave[static_cast<std::size_t>(wave)];
        if (done == 0) return;
        Sync();
        Caller.Progress(done, Blocks);
    }
    void Sync() {
        Caller.LiveBytes = LiveBytes;
        if (PeakBytes > Caller.PeakBytes) Caller.PeakBytes = PeakBytes;
    }

    // Blocks done when the engine reports a wave; 0 inside a block.
    std::vector<int> BlockAtWave;

private:
    CXTabulationMonitor& Caller;
    int Blocks;
};

namespace {
// One half as a unit-step program. Wave d holds the points (i, d - i) of
// diagonal d, column i: (0, d) comes from (0, d - 1) alone, (d, 0) from
// (d - 1, 0) alone, every other point merges the point below it (its own
// column) with the one to its left. A block of size b then carries exactly
// the C(b, c) unit paths from each of its start points to each of its end
// points; AddAt[d] is the block's size on the diagonal where a block ends
// (the square there counts that many times) and 0 elsewhere.
class CXBlockProgram : public CXWavefrontTabulation::CXProgram {
public:
    CXBlockProgram(int m, int n, long long stepM, long long stepN, const std::vector<long long>& addAt)
        : M(m), N(n), StepM(stepM), StepN(stepN), AddAt(addAt) {}
    int Columns() const override { return (Waves() < M ? Waves() : M) + 1; }
    int Waves() const override { return static_cast<int>(AddAt.size()) - 1; }
    void Range(int wave, int& lo, int& hi) const override {
        lo = wave > N ? wave - N : 0;
        hi = wave < M ? wave : M;
    }
    CXWavefrontTabulation::CXStep Step(int wave, int i) const override {
        const long long j = wave - i;
        const long long v = static_cast<long long>(i) * StepM - j * StepN;
        const long long add = AddAt[static_cast<std::size_t>(wave)] * (v * v);
        if (i == 0) return {CXWavefrontTabulation::Shift, add, 1.0, 1.0};
        if (j == 0) return {CXWavefrontTabulation::Copy, add, 1.0, 1.0};
        return {CXWavefrontTabulation::Merge, add, 1.0, 1.0};
    }

private:
    int M, N;
    long long StepM, StepN;
    const std::vector<long long>& AddAt;
};

// Thrown by a half that stops because the other one failed.
struct CXSiblingFailed {};

bool StoppedForSibling(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const CXSiblingFailed&) {
        return true;
    } catch (...) {
        return false;
    }
}

void Account(CXTabulationMonitor* monitor, std::mutex* lock, long long oldCount, long long newCount) {
    if (monitor == nullptr) return;
    if (lock == nullptr) {
        monitor->Reserve(oldCount, newCount);
        return;
    }
    const std::lock_guard<std::mutex> hold(*lock);
    monitor->Reserve(oldCount, newCount);
}

// Releases a function's nodes under the monitor's budget.
void Release(CXFreqFunct& f, CXTabulationMonitor* monitor, std::mutex* lock) {
    if (f.Count == 0) return;
    Account(monitor, lock, f.Count, 0);
    f.ReSetNodes(0);
}
}  // namespace

CXCVMTailProb_Ties::CXCVMTailProb_Ties(int m, int n, const int* blocks, int blockCount)
    : CXCVMTailProb_Ties(m, n, blocks, blockCount, nullptr) {}

CXCVMTailProb_Ties::CXCVMTailProb_Ties(int m, int n, const int* blocks, int blockCount, CXTabulationMonitor* monitor)
    : CXCVMTailProb_Ties(m, n, blocks, blockCount, monitor, Automatic) {}

CXCVMTailProb_Ties::CXCVMTailProb_Ties(int m, int n, const int* blocks, int blockCount, CXTabulationMonitor* monitor,
                                       ERoute route)
    : CXCVMTailProb(m, n, monitor), SplitBlock(0), SplitDiagonal(0), OnEngine(false), OnDenseBlocks(false) {
    const long long total = static_cast<long long>(SizeM) + SizeN;
    CXTieBlocks::CheckedSizes(blocks, blockCount, total, Blocks);
    const CXHalves halves = Halves(Blocks, blockCount, total);
    SplitBlock = halves.SplitBlock;
    SplitDiagonal = halves.SplitDiagonal;
    const std::vector<int>&fm = halves.ForwardMoves, &fw = halves.ForwardWeights;
    const std::vector<int>&bm = halves.BackwardMoves, &bw = halves.BackwardWeights;
    const int forward = SplitBlock, backward = blockCount - SplitBlock;
    // Under a budget the whole construction is known to fit before any work.
    if (route == Automatic && Monitor != nullptr && Monitor->MaxBytes > 0)
        CheckFits(Footprint(m, n, blocks, blockCount, Monitor).Bytes);
    AllocFreqFuncts(2 * (SizeM + 1));
    CXFreqFunct* const ahead = FreqFuncts;
    CXFreqFunct* const behind = FreqFuncts + SizeM + 1;
    // Every frequency, weighted term and partial sum of either route counts
    // paths into one point, so while no point of the halves has 2^53 paths
    // or more, both routes add the same exact integers.
    OnEngine = route == Automatic && PathsBelow2p53(SizeM, SizeN, SplitDiagonal) &&
               PathsBelow2p53(SizeM, SizeN, total - SplitDiagonal);
    if (OnEngine) {
        if (Monitor == nullptr) {
            TabulateHalfOnEngine(ahead, fm, fw, nullptr, 0);
            TabulateHalfOnEngine(behind, bm, bw, nullptr, forward);
            return;
        }
        CXRelay relay(*Monitor, blockCount);
        TabulateHalfOnEngine(ahead, fm, fw, &relay, 0);
        TabulateHalfOnEngine(behind, bm, bw, &relay, forward);
        return;
    }
    OnDenseBlocks = route == DenseBlocks || (route == Automatic && !OnEngine);
    if (OnDenseBlocks) {
        {
            CXDenseBlockTabulation half(SizeM, SizeN, StepM, StepN, fm, fw, Monitor);
            half.Run(ahead, 0, blockCount);
        }
        CXDenseBlockTabulation half(SizeM, SizeN, StepM, StepN, bm, bw, Monitor);
        half.Run(behind, forward, blockCount);
        return;
    }
    std::mutex lock;
    CXShared shared{nullptr, {false}, {0}, blockCount, 0};
    // The halves are independent: with a monitor that allows more than the
    // calling thread and sets no budget, the forward half runs on a thread of
    // its own. Under a budget they run one after the other, since what both
    // hold at once depends on their timing and whether a budget suffices must
    // not. Only the calling thread calls the progress hook.
    if (Monitor != nullptr && Monitor->Threads != 1 && Monitor->MaxBytes <= 0 && forward > 0 && backward > 0) {
        shared.Lock = &lock;
        // The backward half on the calling thread, the forward half on a
        // worker, or after it when no thread can be had. Each keeps its own
        // failure, so that the one that stopped for its sibling is told apart.
        std::exception_ptr errors[2];
        CXWorkerPool pool(2);
        auto half = [&](int part) {
            try {
                if (part == 0)
                    TabulateHalf(behind, bm, bw, shared, true);
                else
                    TabulateHalf(ahead, fm, fw, shared, false);
            } catch (...) {
                errors[part] = std::current_exception();
                shared.Stop.store(true);
            }
        };
        pool.Run(2, half);
        // The half that failed has the reason; the other one may only have
        // stopped because of it.
        if (errors[1] && !StoppedForSibling(errors[1])) std::rethrow_exception(errors[1]);
        if (errors[0] && !StoppedForSibling(errors[0])) std::rethrow_exception(errors[0]);
        if (shared.Reported < blockCount) Monitor->Progress(blockCount, blockCount);
        return;
    }
    TabulateHalf(ahead, fm, fw, shared, true);
    TabulateHalf(behind, bm, bw, shared, true);
}

CXCVMTailProb_Ties::~CXCVMTailProb_Ties() {}

double CXCVMTailProb_Ties::operator()(double x) const { return CXCVMTailProb::operator()(x); }

CXCVMTailProb_Ties::CXHalves CXCVMTailProb_Ties::Halves(const std::vector<int>& blocks, int blockCount,
                                                        long long total) {
    CXHalves h;
    // The split: the block end nearest the middle diagonal.
    long long best = total, prefix = 0;
    for (int k = 0; k <= blockCount; ++k) {
        if (k > 0) prefix += blocks[static_cast<std::size_t>(k)];
        const long long gap = prefix * 2 > total ? prefix * 2 - total : total - prefix * 2;
        if (gap < best) {
            best = gap;
            h.SplitBlock = k;
            h.SplitDiagonal = static_cast<int>(prefix);
        }
    }
    // Forward: block r moves the path and adds b_r V^2 at its end. Backward,
    // seen from the end (the point (M, N) as origin, the running value there
    // the negative of the forward one, so the same squares): block l moves
    // the path from the end of block l to the end of block l - 1, and the
    // square at that end counts b_{l-1} times; the end of the split block
    // belongs to the forward half, so the last backward move adds nothing.
    // The end of the last block has running value 0 and adds nothing.
    const int forward = h.SplitBlock, backward = blockCount - h.SplitBlock;
    h.ForwardMoves.assign(static_cast<std::size_t>(forward) + 1, 0);
    h.ForwardWeights = h.ForwardMoves;
    for (int r = 1; r <= forward; ++r)
        h.ForwardMoves[static_cast<std::size_t>(r)] = h.ForwardWeights[static_cast<std::size_t>(r)] =
            blocks[static_cast<std::size_t>(r)];
    h.BackwardMoves.assign(static_cast<std::size_t>(backward) + 1, 0);
    h.BackwardWeights = h.BackwardMoves;
    for (int r = 1; r <= backward; ++r) {
        const int l = blockCount - r + 1;
        h.BackwardMoves[static_cast<std::size_t>(r)] = blocks[static_cast<std::size_t>(l)];
        h.BackwardWeights[static_cast<std::size_t>(r)] = r < backward ? blocks[static_cast<std::size_t>(l) - 1] : 0;
    }
    return h;
}

std::vector<long long> CXCVMTailProb_Ties::AddAt(const std::vector<int>& moves, const std::vector<int>& weights) {
    long long d = 0;
    for (std::size_t r = 1; r < moves.size(); ++r) d += moves[r];
    std::vector<long long> addAt(static_cast<std::size_t>(d) + 1, 0);
    long long end = 0;
    for (std::size_t r = 1; r < moves.size(); ++r) {
        end += moves[r];
        addAt[static_cast<std::size_t>(end)] = weights[r];
    }
    return addAt;
}

CXCVMTailProb::CXFootprint CXCVMTailProb_Ties::Footprint(int m, int n, const int* blocks, int blockCount,
                                                         const CXTabulationMonitor* monitor) {
    const int small = m < n ? m : n, large = m < n ? n : m;
    const long long total = static_cast<long long>(small) + large;
    PathTotal(small, large);
    std::vector<int> sizes;
    CXTieBlocks::CheckedSizes(blocks, blockCount, total, sizes);
    const CXHalves h = Halves(sizes, blockCount, total);
    const CXCVM scale(small, large);
    const long long array = FunctionArrayBytes(2 * (small + 1));
    const bool budget = monitor != nullptr && monitor->MaxBytes > 0;
    const long long room = budget ? std::max(1LL, monitor->MaxBytes - monitor->LiveBytes - array) : 0;
    CXFootprint f;
    long long first = 0, kept = 0, second = 0;
    if (PathsBelow2p53(small, large, h.SplitDiagonal) && PathsBelow2p53(small, large, total - h.SplitDiagonal)) {
        // Each half on the engine, on one thread under a budget; the first
        // half's functions are held while the second runs.
        const int threads = budget ? 1 : monitor != nullptr ? monitor->ThreadCount() : 1;
        const std::vector<int>* moves[2] = {&h.ForwardMoves, &h.BackwardMoves};
        const std::vector<int>* weights[2] = {&h.ForwardWeights, &h.BackwardWeights};
        for (int half = 0; half < 2; ++half) {
            if (moves[half]->size() <= 1) continue;
            const std::vector<long long> addAt = AddAt(*moves[half], *weights[half]);
            const CXBlockProgram program(small, large, scale.StepM, scale.StepN, addAt);
            const long long left = room > 0 ? std::max(1LL, room - kept) : 0;
            const CXWavefrontTabulation::CXFootprint run =
                CXWavefrontTabulation::Footprint(program, LLONG_MAX, threads, left, nullptr);
            (half == 0 ? first : second) = run.Bytes;
            if (half == 0) kept = run.Kept;
            f.Work += run.Work;
            f.Threads = std::max(f.Threads, run.Threads);
        }
    } else {
        const int threads = CXDenseBlockTabulation::RunThreads(monitor);
        const CXDenseBlockTabulation ahead(small, large, scale.StepM, scale.StepN, h.ForwardMoves, h.ForwardWeights,
                                           nullptr);
        const CXDenseBlockTabulation behind(small, large, scale.StepM, scale.StepN, h.BackwardMoves, h.BackwardWeights,
                                            nullptr);
        first = ahead.PeakBytes(threads);
        kept = ahead.KeptBytes();
        second = behind.PeakBytes(threads);
        f.Work = ahead.Work + behind.Work;
        f.Threads = threads;
    }
    f.Bytes = array + std::max(first, kept + second);
    return f;
}

bool CXCVMTailProb_Ties::PathsBelow2p53(int m, int n, long long d) {
    // C(d, i) is largest at the i of the range nearest d / 2, and no point of
    // an earlier diagonal has more paths than that.
    const int lo = d > n ? static_cast<int>(d - n) : 0;
    const int hi = d < m ? static_cast<int>(d) : m;
    const long long mid = d / 2;
    const long long k = mid < lo ? lo : mid > hi ? hi : mid;
    const long long r = k < d - k ? k : d - k;
    unsigned __int128 c = 1;
    for (long long q = 1; q <= r; ++q) {
        c = c * static_cast<unsigned __int128>(d - r + q) / static_cast<unsigned __int128>(q);
        if (c >= (static_cast<unsigned __int128>(1) << 53)) return false;
    }
    return true;
}

void CXCVMTailProb_Ties::Range(long long d, int& lo, int& hi) const {
    lo = d > SizeN ? static_cast<int>(d - SizeN) : 0;
    hi = d < SizeM ? static_cast<int>(d) : SizeM;
}

void CXCVMTailProb_Ties::TabulateHalf(CXFreqFunct* f, const std::vector<int>& moves, const std::vector<int>& weights,
                                      CXShared& shared, bool reports) {
    const int m = SizeM;
    // Every function but f[0] starts empty: only the origin is reached.
    for (int i = 1; i <= m; ++i) Release(f[i], Monitor, shared.Lock);
    std::vector<double> binom;
    std::vector<const CXFreqFunct*> sources;
    CXWeightedMerge merge(Monitor, shared.Lock);
    long long d = 0;
    const int count = static_cast<int>(moves.size()) - 1;
    for (int r = 1; r <= count; ++r) {
        const int b = moves[static_cast<std::size_t>(r)];
        const long long w = weights[static_cast<std::size_t>(r)];
        int loOld, hiOld, lo, hi;
        Range(d, loOld, hiOld);
        d += b;
        Range(d, lo, hi);
        // C(b, c) for c = 0..min(b, m), by Pascal rows in doubles (exact while
        // below 2^53).
        const int cmax = b < m ? b : m;
        binom.assign(static_cast<std::size_t>(cmax) + 1, 0.0);
        binom[0] = 1.0;
        for (int row = 1; row <= b; ++row)
            for (int c = row < cmax ? row : cmax; c >= 1; --c)
                binom[static_cast<std::size_t>(c)] += binom[static_cast<std::size_t>(c) - 1];
        // New point i collects the old points i - c, c = 0..b. Going down from
        // the top, every old point read is still unchanged.
        for (int i = hi; i >= lo; --i) {
            const int c0 = i - hiOld > 0 ? i - hiOld : 0;
            const int c1 = i - loOld < b ? i - loOld : b;
            const long long v = static_cast<long long>(i) * StepM - (d - i) * StepN;
            const long long shift = w * (v * v);
            if (c0 == c1 && c0 == 0) {
                // Reached from the point itself alone: a shift in place.
                f[i] += shift;
            } else {
                sources.clear();
                for (int c = c0; c <= c1; ++c) sources.push_back(&f[i - c]);
                merge(f[i], sources.data(), binom.data() + c0, c1 - c0 + 1, shift);
            }
            if (Monitor != nullptr) {
                Monitor->Poll();
                if (shared.Stop.load(std::memory_order_relaxed)) throw CXSiblingFailed();
            }
        }
        // Points below the new range are left behind for good.
        for (int i = loOld; i < lo; ++i) Release(f[i], Monitor, shared.Lock);
        const int done = shared.RowsDone.fetch_add(1) + 1;
        if (Monitor != nullptr) {
            Monitor->Poll();
            if (reports) {
                shared.Reported = done;
                Monitor->Progress(done, shared.RowsTotal);
            }
        }
    }
}

void CXCVMTailProb_Ties::TabulateHalfOnEngine(CXFreqFunct* f, const std::vector<int>& moves,
                                              const std::vector<int>& weights, CXRelay* monitor, int firstBlock) {
    const int count = static_cast<int>(moves.size()) - 1;
    const std::vector<long long> addAt = AddAt(moves, weights);
    const long long d = static_cast<long long>(addAt.size()) - 1;
    if (monitor != nullptr) {
        monitor->BlockAtWave.assign(static_cast<std::size_t>(d) + 1, 0);
        long long end = 0;
        for (int r = 1; r <= count; ++r) {
            end += moves[static_cast<std::size_t>(r)];
            monitor->BlockAtWave[static_cast<std::size_t>(end)] = firstBlock + r;
        }
    }
    const CXBlockProgram program(SizeM, SizeN, StepM, StepN, addAt);
    const int columns = program.Columns();
    // Columns the half never reaches hold nothing.
    for (int i = columns; i <= SizeM; ++i) Release(f[i], monitor, nullptr);
    if (d == 0) return;
    CXWavefrontTabulation engine(program, monitor);
    engine.Run(f);
    // Columns below the last diagonal's range were left behind.
    int lo, hi;
    Range(d, lo, hi);
    for (int i = 0; i < lo; ++i) Release(f[i], monitor, nullptr);
}

double CXCVMTailProb_Ties::operator()(long long t) const {
    const CXTailConvolution conv;
    const int m = SizeM;
    const CXFreqFunct* f = FreqFuncts;
    const CXFreqFunct* g = FreqFuncts + m + 1;
    int lo, hi;
    Range(SplitDiagonal, lo, hi);
    double sum = 0.0;
    for (int i = lo; i <= hi; ++i) sum += conv(f[i], g[m - i], t);
    return sum;
}

int CXCVMTailProb_Ties::SplitTermCount() const {
    int lo, hi;
    Range(SplitDiagonal, lo, hi);
    return hi - lo + 1;
}

CXTailTable::CXTerm CXCVMTailProb_Ties::SplitTerm(int k) const {
    const int m = SizeM;
    int lo, hi;
    Range(SplitDiagonal, lo, hi);
    const int i = lo + k;
    return {i, m + 1 + (m - i), 0, 1.0};
}
