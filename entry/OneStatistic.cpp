#include "entry/OneStatistic.h"

#include <algorithm>

#include "tailprob/CXWorkerPool.h"

quorvane::BoundedPlan quorvane::PlanOf(CXBoundedTailProb& p, CXTabulationMonitor& monitor, long long lo, long long hi,
                                       int thresholds, bool perThread, long long budget) {
    const int threads = monitor.Threads;
    BoundedPlan plan;
    plan.Bounds = monitor.LiveBytes;
    monitor.Threads = 1;
    if (p.Rounding == CXBoundedTailProb::AnyRounding && p.Counts() == CXBoundedTailProb::Rounded)
        p.Rounding = p.CompensatedPlanned(lo, hi, thresholds, budget < 0 ? monitor.MaxBytes : budget)
                         ? CXBoundedTailProb::CompensatedDoubles
                         : CXBoundedTailProb::PlainDoubles;
    plan.Rounding = p.Rounding;
    // Where the storage cannot change the answer (exact counts, or one
    // threshold), the storage the engine itself would take (the windows
    // unless they plan more than twice the bytes of the lists) is fixed on
    // p, so that its tabulation plans one storage instead of both again.
    const bool exact = p.Counts() == CXBoundedTailProb::Exact64 || p.Counts() == CXBoundedTailProb::Exact128;
    if (p.Storage == CXBoundedTailProb::AnyStorage && (exact || thresholds <= 1)) {
        p.Storage = CXBoundedTailProb::NodeLists;
        const long long listed = p.PlannedBytes(lo, hi, thresholds);
        p.Storage = CXBoundedTailProb::DenseWindows;
        const long long windows = p.PlannedBytes(lo, hi, thresholds);
        const bool dense = windows <= 2 * listed;
        p.Storage = dense ? CXBoundedTailProb::DenseWindows : CXBoundedTailProb::NodeLists;
        plan.Tabulation = dense ? windows : listed;
    } else {
        plan.Tabulation = p.PlannedBytes(lo, hi, thresholds);
    }
    plan.Storage = p.Storage;
    monitor.Threads = threads;
    if (perThread) AddPerThread(plan, p, monitor, lo, hi, thresholds);
    return plan;
}

void quorvane::AddPerThread(BoundedPlan& plan, CXBoundedTailProb& p, CXTabulationMonitor& monitor, long long lo,
                            long long hi, int thresholds) {
    // The footprint grows with the threads as the larger of a constant (the
    // plan's own spans) and a linear term, so it is convex in them: the chord
    // from one thread to all cores bounds it at every count between.
    const int cores = CXWorkerPool::Threads(0);
    if (plan.Tabulation <= 0 || cores <= 1) return;
    const int threads = monitor.Threads;
    monitor.Threads = cores;
    const long long rise = std::max(0LL, p.PlannedBytes(lo, hi, thresholds) - plan.Tabulation);
    plan.PerThread = (rise + cores - 2) / (cores - 1);
    monitor.Threads = threads;
}

int quorvane::ThreadsThatFit(const BoundedPlan& plan, int threads, long long room) {
    if (threads <= 1) return 1;
    // A zero PerThread must return here, before the division below.
    if (room <= 0 || plan.PerThread == 0) return threads;
    const long long spare = room - plan.Bytes(1);
    if (spare <= 0) return 1;
    // Room 1000, Bytes(1) 400 and PerThread 250 allow 1 + 600 / 250 = 3 threads.
    return static_cast<int>(std::min<long long>(threads, 1 + spare / plan.PerThread));
}
