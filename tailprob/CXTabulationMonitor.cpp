/*
 * Keeps a tabulation's byte account and watches for requests to stop it. Reservations raise
 * LiveBytes and PeakBytes, or throw with both unchanged; releases lower LiveBytes alone. Poll and
 * StopRequested make the same tests, one throwing and the other returning the answer.
 */
#include "tailprob/CXTabulationMonitor.h"

#include <climits>
#include <cmath>

#include "freqfunct/CXFreqFunct.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXTabulationStopped.h"
#include "tailprob/CXWorkerPool.h"

CXTabulationMonitor::CXTabulationMonitor(long long maxBytes)
    : MaxBytes(maxBytes),
      LiveBytes(0),
      PeakBytes(0),
      CancelFlag(nullptr),
      MaxSeconds(0.0),
      Threads(1),
      MaxThreshold(LLONG_MIN),
      SliceNodes(65536),
      Start(std::chrono::steady_clock::now()) {}

CXTabulationMonitor::~CXTabulationMonitor() {}

void CXTabulationMonitor::Reserve(long long oldCount, long long newCount) {
    // The new array is charged before the old one is credited, since both exist for a while: with
    // 60 bytes live, replacing 40 by 50 peaks at 110 and leaves 70.
    const long long oldBytes = CXFreqFunct::ArrayBytes(oldCount);
    ReserveBytes(CXFreqFunct::ArrayBytes(newCount));
    ReleaseBytes(oldBytes);
}

void CXTabulationMonitor::ReserveBytes(long long bytes) {
    const long long during = LiveBytes + bytes;
    // A total of exactly MaxBytes is still accepted.
    if (MaxBytes > 0 && during > MaxBytes) throw CXBudgetExceeded();
    LiveBytes = during;
    if (during > PeakBytes) PeakBytes = during;
}

void CXTabulationMonitor::ReleaseBytes(long long bytes) { LiveBytes -= bytes; }

int CXTabulationMonitor::ThreadCount() const { return CXWorkerPool::Threads(Threads); }

bool CXTabulationMonitor::FlagSet(const int* flag) {
    return flag != nullptr && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0;
}

void CXTabulationMonitor::Progress(int, int) {}

bool CXTabulationMonitor::StopRequested() const {
    if (FlagSet(CancelFlag)) return true;
    // NaN fails the first test and infinity the second, so the clock is read only under a real
    // limit.
    if (MaxSeconds > 0.0 && std::isfinite(MaxSeconds)) {
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - Start;
        if (spent.count() > MaxSeconds) return true;
    }
    return false;
}

void CXTabulationMonitor::Poll() const {
    // The flag comes first, so a cancellation is reported as such even when the time is also up.
    if (FlagSet(CancelFlag)) throw CXTabulationStopped(CXTabulationStopped::Cancelled);
    if (MaxSeconds > 0.0 && std::isfinite(MaxSeconds)) {
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - Start;
        if (spent.count() > MaxSeconds) throw CXTabulationStopped(CXTabulationStopped::TimeLimit);
    }
}
