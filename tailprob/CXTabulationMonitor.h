// Optional observer of a tabulation: a memory budget, a progress hook, and
// the host's requests to stop (a cancellation flag, a time limit).
#ifndef QUORVANE_CXTABULATIONMONITOR_H
#define QUORVANE_CXTABULATIONMONITOR_H

#include <quorvane_export.h>

#include <chrono>

// A tail-probability object built with a monitor reports each finished row of
// its tabulation, accounts for the bytes its frequency functions hold, and
// polls for a request to stop. Without one, the tabulation pays nothing for
// any of these.
class QUORVANE_API CXTabulationMonitor {
public:
    long long MaxBytes;      // budget for the bytes the tabulation holds; 0 or less: none
    long long LiveBytes;     // bytes the tabulation holds now
    long long PeakBytes;     // most bytes held at once
    const int* CancelFlag;   // null, or an int the host sets nonzero to stop; read atomically
    double MaxSeconds;       // wall-clock limit counted from construction; 0 or less, NaN or inf: none
    int Threads;             // threads the tabulation may use, the calling one included; 1: it alone,
                             // 0 or less: one per core; never more than the cores (CXWorkerPool::Threads).
                             // The results never depend on it.
    long long MaxThreshold;  // the largest integer threshold that will be counted, when known before the
                             // tabulation (one observed statistic); LLONG_MIN (the default): unknown.
                             // When known and the path total is below 2^53, partial statistics that
                             // already reach it (plus the split's offset) are collapsed into one node,
                             // which leaves every count at a threshold up to MaxThreshold exactly as it
                             // is; counts above it are then wrong, and the functions hold fewer nodes.
    long long SliceNodes;    // work between two looks at the stop requests, and the least work of a
                             // wave worth a thread of its own, in nodes (default 65536; tests set it
                             // small to split even tiny lattices across threads)

    explicit CXTabulationMonitor(long long maxBytes = 0);
    virtual ~CXTabulationMonitor();

    // A function of oldCount nodes is about to be replaced by one of newCount
    // nodes, both held at once until the old one is released. Throws
    // CXBudgetExceeded, before anything is allocated, when that would exceed
    // MaxBytes.
    void Reserve(long long oldCount, long long newCount);
    // The tabulation is about to allocate `bytes` more (throws CXBudgetExceeded,
    // before anything is allocated, when that would exceed MaxBytes), or has
    // released `bytes`.
    void ReserveBytes(long long bytes);
    void ReleaseBytes(long long bytes);
    // The thread count to use: CXWorkerPool::Threads(Threads).
    int ThreadCount() const;
    // Whether a host's cancellation flag is set: false for null, else an
    // atomic read of the int. Every look at a host's flag goes through it.
    static bool FlagSet(const int* flag);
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
