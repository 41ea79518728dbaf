// The jobs of a batch and how each exact one is planned and run: tests
// without repeated values and of equal sizes grouped into one tabulation
// where that is cheaper, every job's estimated work, and the one function
// that plans an exact job's bytes (and the one that runs it as planned).
#ifndef QUORVANE_BATCHPLANNING_H
#define QUORVANE_BATCHPLANNING_H

#include <functional>
#include <vector>

#include "entry/BatchTest.h"
#include "entry/CXExactPlanner.h"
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
    double Estimate = -1.0;             // exact: the estimated work once known, else -1
    bool Planned = false;               // Chosen holds the job's plan, Plan its bytes
    CXExactPlanner::CXPlan Chosen;      // the engine, its threads and bytes
    BoundedPlan Plan;                   // the bytes on t threads (up to Chosen.Threads): Plan.Bytes(t)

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

// The planner's question of the exact job whose first test is `first`:
// its sizes and blocks, its distinct thresholds, the exact count rounded
// once from 2^53 paths on (as every two-sample test answers), within
// maxBytes (0: no budget) on up to `threads` threads.
CXExactPlanner::CXQuestion JobQuestion(const BatchTest& first, const BatchJob& job, long long maxBytes, int threads);

// Plans the exact job whose first test is `first` by the exact planner,
// with at most `share` bytes for its planning (the bounds of the
// one-statistic path): OK (job.Chosen holds the engine, job.Plan its bytes,
// Planned set), or why it cannot run exactly (OUT_OF_RANGE; BUDGET when no
// engine fits `room`, the budget left for tabulations, on one thread, or its
// planning does not fit the share; CANCELLED). room 0: no budget.
int PlanExactJob(const BatchTest& first, BatchJob& job, const BatchRequest& r, long long share, long long room);

// Runs the exact job on up to `threads` threads within `bytes` (0: no
// budget), by its plan (planned here when it has none, by the same
// planner): beyond the bytes BUDGET before anything is tabulated. p
// receives the p-value of each threshold. `rows(done, total)` hears of the
// tabulation's progress, from any of its threads. The outcome as a status,
// nothing escapes.
int RunExactJob(const BatchTest& first, const BatchJob& job, const BatchRequest& r, int threads, long long bytes,
                const std::function<void(int, int)>& rows, std::vector<double>& p);

}  // namespace quorvane

#endif
