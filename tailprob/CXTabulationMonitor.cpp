#include "tailprob/CXTabulationMonitor.h"

#include "freqfunct/CXFreqFunct.h"
#include "tailprob/CXBudgetExceeded.h"

CXTabulationMonitor::CXTabulationMonitor(long long maxBytes) : MaxBytes(maxBytes), LiveBytes(0), PeakBytes(0) {}

CXTabulationMonitor::~CXTabulationMonitor() {}

void CXTabulationMonitor::Reserve(long long oldCount, long long newCount) {
    const long long node = static_cast<long long>(sizeof(CXFreqFunct::CXNode));
    const long long during = LiveBytes + newCount * node;
    if (MaxBytes > 0 && during > MaxBytes) throw CXBudgetExceeded();
    if (during > PeakBytes) PeakBytes = during;
    LiveBytes += (newCount - oldCount) * node;
}

void CXTabulationMonitor::Progress(int, int) {}
