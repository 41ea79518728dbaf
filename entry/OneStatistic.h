// The exact p-values of one or a few observed statistics of one null
// distribution (tie-free sizes, or the blocks of tied samples), planned
// before anything is tabulated: a test that cannot fit its budget is known
// from the bounds alone, in milliseconds.
#ifndef QUORVANE_ONESTATISTIC_H
#define QUORVANE_ONESTATISTIC_H

#include "entry/ExactRun.h"
#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXTabulationMonitor.h"

namespace quorvane {

// What the tabulation for thresholds in [Lo, Hi] will hold, from the bounds.
struct BoundedPlan {
    long long Bounds = 0;      // the bounds, held from construction on
    long long Tabulation = 0;  // the tabulation on one thread
    long long PerThread = 0;   // at most this much more for each further thread, up to all cores
    CXBoundedTailProb::EStorage Storage = CXBoundedTailProb::AnyStorage;     // the storage planned
    CXBoundedTailProb::ERounding Rounding = CXBoundedTailProb::AnyRounding;  // the counts planned
    long long Bytes(int threads) const { return Bounds + Tabulation + (threads - 1) * PerThread; }
};

// Plans the tabulation of p for `thresholds` distinct thresholds in [lo, hi]
// on p's monitor (which must be there), from p's own footprint for that
// many thresholds (PlannedBytes); the monitor's thread count is changed and
// set back. Without perThread only the plan on one thread is made
// (PerThread 0: for a tabulation that runs on one thread). Where the storage
// cannot change the answer (exact counts, or one threshold), a p whose
// Storage is AnyStorage gets the storage planned here, the one its
// tabulation would choose, so that the tabulation does not plan both
// storages again. A p whose Rounding is AnyRounding gets the counts that fit
// `budget` bytes (negative: the monitor's budget; 0: none), so that a run
// under a share of the budget (in a batch) counts, and rounds, as a test
// alone under all of it.
BoundedPlan PlanOf(CXBoundedTailProb& p, CXTabulationMonitor& monitor, long long lo, long long hi, int thresholds,
                   bool perThread = true, long long budget = -1);

// Adds to a plan on one thread (by PlanOf, same p, monitor and thresholds)
// its bytes for each further thread.
void AddPerThread(BoundedPlan& plan, CXBoundedTailProb& p, CXTabulationMonitor& monitor, long long lo, long long hi,
                  int thresholds);

// The most threads, from 1 to `threads`, whose plan fits in `room` bytes (1
// when even that does not; no budget: `threads`).
int ThreadsThatFit(const BoundedPlan& plan, int threads, long long room);

// Builds the one-statistic object for sizes m, n and blocks (1-based, or
// null for samples without repeated values) under the limits, plans the
// tabulation for `thresholds` distinct thresholds in [lo, hi], and calls
// use(p) on as many of the limits' threads as the budget allows. The plan
// on one thread decides: beyond MaxBytes the status is BUDGET before
// anything is tabulated, so the answer does not depend on the thread count.
// The outcome as by RunUnderLimits.
template <class Use>
int RunBounded(int m, int n, const int* blocks, int blockCount, long long lo, long long hi, int thresholds,
               const ExactLimits& limits, Use&& use) noexcept {
    return RunUnderLimits(limits, [&](CXTabulationMonitor* monitor) {
        const int threads = monitor->ThreadCount();
        monitor->Threads = 1;
        CXBoundedTailProb p(m, n, blocks, blockCount, monitor);
        const BoundedPlan plan = PlanOf(p, *monitor, lo, hi, thresholds);
        if (monitor->MaxBytes > 0 && plan.Bytes(1) > monitor->MaxBytes) throw CXBudgetExceeded();
        monitor->Threads = ThreadsThatFit(plan, threads, monitor->MaxBytes);
        use(p);
    });
}

}  // namespace quorvane

#endif
