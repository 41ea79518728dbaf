// Optional observer of a tabulation: a memory budget, a progress hook, and
// the host's requests to stop (a cancellation flag, a time limit).
#ifndef QUORVANE_CXTABULATIONMONITOR_H
#define QUORVANE_CXTABULATIONMONITOR_H

#include <chrono>

// A tail-probability object built with a monitor reports each finished row of
// its tabulation, accounts for the bytes its frequency functions hold, and
// polls for a request to stop. Without one, the tabulation pays nothing for
// any of these.
class CXTabulationMonitor {
public:
    long long MaxBytes;     // budget for node storage; 0 or less: none
    long long LiveBytes;    // node bytes held now
    long long PeakBytes;    // most node bytes held at once, a merge's new array included
    const int* CancelFlag;  // null, or an int the host sets nonzero to stop; read atomically
    double MaxSeconds;      // wall-clock limit counted from construction; 0 or less, NaN or inf: none
    int Threads;            // worker threads the tabulation may use; 1: the calling thread alone

    explicit CXTabulationMonitor(long long maxBytes = 0);
    virtual ~CXTabulationMonitor();

    // A function of oldCount nodes is about to be replaced by one of newCount
    // nodes, both held at once until the old one is released. Throws
    // CXBudgetExceeded, before anything is allocated, when that would exceed
    // MaxBytes.
    void Reserve(long long oldCount, long long newCount);
    // Called after each row of the tabulation; does nothing unless overridden.
    virtual void Progress(int rowsDone, int rowsTotal);
    // Throws CXTabulationStopped when the flag is set or the time is up. Cheap
    // enough to call every few thousand node operations.
    void Poll() const;
    // Whether Poll would throw, without throwing.
    bool StopRequested() const;

private:
    std::chrono::steady_clock::time_point Start;
};

#endif
