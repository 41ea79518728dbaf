#include "tailprob/CXTabulationMonitor.h"

#include <cmath>

#include "freqfunct/CXFreqFunct.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXTabulationStopped.h"

CXTabulationMonitor::CXTabulationMonitor(long long maxBytes)
    : MaxBytes(maxBytes),
      LiveBytes(0),
      PeakBytes(0),
      CancelFlag(nullptr),
      MaxSeconds(0.0),
      Threads(1),
      Start(std::chrono::steady_clock::now()) {}

CXTabulationMonitor::~CXTabulationMonitor() {}

void CXTabulationMonitor::Reserve(long long oldCount, long long newCount) {
    const long long node = static_cast<long long>(sizeof(CXFreqFunct::CXNode));
    const long long during = LiveBytes + newCount * node;
    if (MaxBytes > 0 && during > MaxBytes) throw CXBudgetExceeded();
    if (during > PeakBytes) PeakBytes = during;
    LiveBytes += (newCount - oldCount) * node;
}

void CXTabulationMonitor::Progress(int, int) {}

bool CXTabulationMonitor::StopRequested() const {
    if (CancelFlag != nullptr && __atomic_load_n(CancelFlag, __ATOMIC_RELAXED) != 0) return true;
    if (MaxSeconds > 0.0 && std::isfinite(MaxSeconds)) {
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - Start;
        if (spent.count() > MaxSeconds) return true;
    }
    return false;
}

void CXTabulationMonitor::Poll() const {
    if (CancelFlag != nullptr && __atomic_load_n(CancelFlag, __ATOMIC_RELAXED) != 0)
        throw CXTabulationStopped(CXTabulationStopped::Cancelled);
    if (MaxSeconds > 0.0 && std::isfinite(MaxSeconds)) {
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - Start;
        if (spent.count() > MaxSeconds) throw CXTabulationStopped(CXTabulationStopped::TimeLimit);
    }
}
