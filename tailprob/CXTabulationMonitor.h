// Optional observer of a tabulation: a memory budget and a progress hook.
#ifndef QUORVANE_CXTABULATIONMONITOR_H
#define QUORVANE_CXTABULATIONMONITOR_H

// A tail-probability object built with a monitor reports each finished row of
// its tabulation and accounts for the bytes its frequency functions hold.
// Without one, the tabulation pays nothing for either.
class CXTabulationMonitor {
public:
    long long MaxBytes;   // budget for node storage; 0 or less: none
    long long LiveBytes;  // node bytes held now
    long long PeakBytes;  // most node bytes held at once, a merge's new array included

    explicit CXTabulationMonitor(long long maxBytes = 0);
    virtual ~CXTabulationMonitor();

    // A function of oldCount nodes is about to be replaced by one of newCount
    // nodes, both held at once until the old one is released. Throws
    // CXBudgetExceeded, before anything is allocated, when that would exceed
    // MaxBytes.
    void Reserve(long long oldCount, long long newCount);
    // Called after each row of the tabulation; does nothing unless overridden.
    virtual void Progress(int rowsDone, int rowsTotal);
};

#endif
