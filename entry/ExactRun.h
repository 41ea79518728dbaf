// The exact tabulation under a host's limits, with the outcome as a status:
// the common body of every entry point that reports one.
#ifndef QUORVANE_EXACTRUN_H
#define QUORVANE_EXACTRUN_H

#include <algorithm>
#include <cmath>

#include "entry/StatusPolicy.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWorkerPool.h"

namespace quorvane {

// The limits of one exact tabulation, as the C functions receive them.
struct ExactLimits {
    long long MaxBytes = 0;   // 0: no budget
    double MaxSeconds = 0.0;  // 0 or less, NaN or inf: no limit
    int Threads = 1;          // at least 1
    const int* Cancel = nullptr;
};

// A budget in bytes as the C functions take it: below one byte (0 and
// negative values included), NaN, or 2^62 and above mean none (0); a null
// pointer means none.
inline long long BudgetBytes(const double* maxBytes) {
    if (maxBytes == nullptr) return 0;
    const double budget = *maxBytes;
    if (!(budget >= 1.0) || !(budget < 0x1p62)) return 0;
    return static_cast<long long>(budget);
}

// A time limit as the C functions take it: a null pointer, 0 or less, NaN
// or +inf mean none (0).
inline double TimeLimit(const double* maxSeconds) {
    if (maxSeconds == nullptr) return 0.0;
    const double s = *maxSeconds;
    return s > 0.0 && std::isfinite(s) ? s : 0.0;
}

// A thread count as the C functions take it: 0 or less (or a null pointer)
// means every core, and never more than the cores.
inline int ThreadCount(const int* threads) { return CXWorkerPool::Threads(threads == nullptr ? 0 : *threads); }

// Whether the host has asked to stop.
inline bool Cancelled(const int* cancel) { return CXTabulationMonitor::FlagSet(cancel); }

// Runs work(monitor) with a monitor that carries the limits. Returns
// QUORVANE_STATUS_OK when work returned, else the status of what stopped it;
// nothing escapes.
template <class Work>
int RunUnderLimits(const ExactLimits& limits, Work&& work) noexcept {
    try {
        CXTabulationMonitor monitor(limits.MaxBytes);
        monitor.MaxSeconds = limits.MaxSeconds;
        monitor.Threads = limits.Threads;
        monitor.CancelFlag = limits.Cancel;
        if (monitor.StopRequested()) monitor.Poll();
        work(&monitor);
        return QUORVANE_STATUS_OK;
    } catch (...) {
        return StatusOfCurrentException();
    }
}

// Builds the tail object of sizes m and n (both valid) under the limits and
// calls use(p) with it; the outcome as by RunUnderLimits.
template <class Use>
int RunExact(int m, int n, const ExactLimits& limits, Use&& use) noexcept {
    return RunUnderLimits(limits, [&](CXTabulationMonitor* monitor) { WithTailProb(m, n, monitor, use); });
}

// Runs work(i) for i in [0, count) on up to `threads` threads (the calling
// thread among them; the count read as CXWorkerPool::Threads reads it), each
// index once, as parts of a CXWorkerPool: where a
// thread cannot be started the others take its share; the first exception
// of any work stops the others from starting new indices and is rethrown
// once all have ended.
template <class Work>
void ForEachIndex(int count, int threads, Work&& work) {
    if (count <= 0) return;
    CXWorkerPool pool(std::min(threads, count));
    auto part = [&](int i) { work(i); };
    pool.Run(count, part);
}

// For each of count levels: the exact critical value (as CvMTestCritVal) and
// its probability P(T >= value) as the tail object gives it, 0 for +inf and
// NaN for a NaN level. alphas may be results or probs (each level is read
// before either is written). Levels are searched on up to `threads` threads
// (each on its own: the results do not depend on the count).
void CriticalValuesWithProbs(const CXCVMTailProb& p, const double* alphas, int count, double* results, double* probs,
                             int threads);

}  // namespace quorvane

#endif
