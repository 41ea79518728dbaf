// The tests of one call and the machine they share: prepared on all
// threads, formed into jobs and planned, then run side by side by runners
// on a worker pool within one budget.
#ifndef QUORVANE_BATCHSCHEDULER_H
#define QUORVANE_BATCHSCHEDULER_H

#include <condition_variable>
#include <mutex>
#include <vector>

#include "entry/BatchPlanning.h"
#include "entry/BatchProgress.h"
#include "entry/BatchQueue.h"
#include "entry/BatchTest.h"

namespace quorvane {

// Where the tests' results go, and who hears of them. Null results: a plan,
// nothing is run or written.
struct BatchOutput {
    double* Results = nullptr;  // 3 per test
    int* Info = nullptr;        // 3 per test
    QuorvaneProgress Progress = nullptr;
    QuorvaneWorkProgress WorkProgress = nullptr;
    void* Context = nullptr;
};

// Tests without repeated values and of equal sizes share one tabulation
// when their thresholds together cost less than apart. Under a budget, with
// several exact jobs and threads, every exact job is planned first by the
// exact planner (its engine, threads and bytes known; the plan, not the
// engine, waits in the queue): one that does not fit in the budget less the
// batch's bookkeeping takes its fallback at once.
// Then runners take the waiting jobs in the queue's order: a job starts when
// its planned bytes fit beside those of the running jobs, on a share of the
// threads in proportion to its estimated work (as many as its bytes allow).
// An exact job that was not planned runs while no other exact job does,
// within all of the room. The exact answers do not depend on how a job ran,
// and whether a test is exact is decided by its plan on one thread against
// the whole room, so no result depends on the thread count or the order.
// A cancel request is looked at before every job starts: the waiting jobs'
// tests are then marked CANCELLED at once.
class BatchScheduler {
public:
    // countsBookkeeping: whether the batch's own records and blocks count in
    // the budget (a batch), or the budget bounds the tabulation alone, as in
    // every single-test function.
    BatchScheduler(std::vector<BatchTest>& tests, const BatchRequest& r, const BatchOutput& out,
                   bool countsBookkeeping);

    void Run();
    // The plan instead of the run: per test its bytes and work (a group's on
    // its first test), and distinct values, method, status and group.
    void Plan(double* costs, int* plan);

private:
    std::vector<BatchTest>& Tests;
    const BatchRequest& R;
    BatchOutput Out;
    BatchProgress Progress;
    bool CountsBookkeeping;
    int Threads;
    long long Budget;  // 0: none
    // The batch's own bytes: its records and the blocks of every test, as if
    // all were held at once, so that the room left for the tabulations does
    // not depend on which tests happen to be finished.
    long long Held;
    long long Room = 0;  // Budget less Held (under a budget)

    std::mutex Lock;  // guards everything below
    std::condition_variable Wake;
    BatchQueue Queue;
    int Busy = 0;               // threads held by running jobs
    long long FreeBytes = 0;    // of Room, not held by a running job
    int Running = 0;            // jobs running
    double RunningWork = 0.0;   // their estimated work
    int Idle = 0;               // runners waiting for a job
    bool ExactRunning = false;  // an unplanned exact job holds all of the room

    // Where a job would start now: its threads and the bytes of the room it
    // holds.
    struct Placement {
        int Threads = 1;
        long long Bytes = 0;
        bool HoldsAll = false;
    };

    bool Planning() const { return Out.Results == nullptr; }
    bool Stopped() const { return Cancelled(R.Cancel); }
    void Prepare();
    void PlanJobs(std::vector<BatchJob>& jobs);
    void Enqueue(std::vector<BatchJob>& jobs);
    int Choose(Placement& place) const;
    bool Admissible(const BatchJob& job) const;
    bool Place(int id, Placement& out) const;
    void Runner();
    void CancelWaiting(std::unique_lock<std::mutex>& hold);
    void RunJob(const BatchJob& job, int threads, long long bytes);
    void Execute(const BatchJob& job, int threads, long long bytes, std::vector<BatchJob>& follow);
    void SettleExact(const BatchJob& job, int code, std::vector<BatchJob>& follow,
                     BatchProgress::Running* running = nullptr);
    void Finish(BatchTest& t, BatchProgress::Running* running = nullptr);
    void Cancel(BatchTest& t);
    void FailUnfinished(const std::vector<int>& list, int code);
    int Index(const BatchTest& t) const { return static_cast<int>(&t - Tests.data()); }
};

}  // namespace quorvane

#endif
