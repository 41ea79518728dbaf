// The jobs of a batch and how each exact one is planned and run: tests
// without repeated values and of equal sizes grouped into one tabulation
// where that is cheaper, every job's estimated work, and the one function
// that plans an exact job's bytes (and the one that runs it as planned).
#ifndef QUORVANE_BATCHPLANNING_H
#define QUORVANE_BATCHPLANNING_H

#include <functional>
#include <vector>

#include "entry/BatchTest.h"
#include "entry/OneStatistic.h"

namespace quorvane {

// A piece of work of the batch: one exact tabulation, which answers every
// test it holds (tests without repeated values and of equal sizes may share
// one), or one permutation test.
struct BatchJob {
    bool Exact = true;
    std::vector<int> Tests;
    std::vector<long long> Thresholds;  // exact: the tests' distinct integer statistics, ascending
    double Work = 0.0;                  // estimated, in the units of EstimateBoundedTabulation, where
                                        // it orders the jobs (several jobs side by side), else 0
    double Weight = 0.0;                // estimated work as the progress counts it
    bool Planned = false;               // Plan holds the bytes of the tabulation
    BoundedPlan Plan;

    // The bytes a planned exact job holds on one thread; 0 for any other.
    long long PlannedBytes() const { return Exact && Planned ? Plan.Bytes(1) : 0; }
};

// The exact job of the given tests (one, or a group that shares a
// tabulation), its work estimated when `estimate`.
BatchJob ExactJob(const std::vector<BatchTest>& tests, const std::vector<int>& members, bool estimate);

// The estimated work of an exact job (0 beyond 64-bit statistics).
double ExactWork(const std::vector<BatchTest>& tests, const BatchJob& job);

// The permutation job of test i, its work estimated.
BatchJob PermutationJob(const std::vector<BatchTest>& tests, int i, int resamples);

// The jobs of the prepared tests that are not finished, in the order of
// their first tests: under a forced permutation method one permutation job
// each; else one exact job each, but tests without repeated values and of
// equal sizes (in either order) whose counts are exact share one when their
// thresholds together cost less than apart. The work of a job of one test
// is left to ExactWork. `stop` is polled between tests.
std::vector<BatchJob> BuildJobs(const std::vector<BatchTest>& tests, const BatchRequest& r,
                                const std::function<bool()>& stop);

// Plans the exact job whose first test is `first` on one thread, with at
// most `share` bytes for its bounds: OK (job.Plan holds its bytes, Planned
// set), or why it cannot run exactly (OUT_OF_RANGE; BUDGET when its bounds
// do not fit the share or its plan exceeds `room`, the budget left for
// tabulations; CANCELLED). room 0: no budget.
int PlanExactJob(const BatchTest& first, BatchJob& job, const BatchRequest& r, long long share, long long room);

// Runs the exact job on `threads` threads within `bytes` (0: no budget),
// by its plan (planned from its bounds here when it has none): beyond the
// bytes BUDGET before anything is tabulated. p receives the p-value of each threshold. `rows(done, total)`
// hears of the tabulation's progress, from any of its threads. The outcome
// as a status, nothing escapes.
int RunExactJob(const BatchTest& first, const BatchJob& job, const BatchRequest& r, int threads, long long bytes,
                const std::function<void(int, int)>& rows, std::vector<double>& p);

}  // namespace quorvane

#endif
