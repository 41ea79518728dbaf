#include "entry/BatchScheduler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "entry/MethodRule.h"
#include "entry/StatusPolicy.h"
#include "tailprob/CXWorkerPool.h"

namespace quorvane {

BatchScheduler::BatchScheduler(std::vector<BatchTest>& tests, const BatchRequest& r, const BatchOutput& out,
                               bool countsBookkeeping)
    : Tests(tests),
      R(r),
      Out(out),
      Progress(static_cast<int>(tests.size()), out.Progress, out.WorkProgress, out.Context),
      CountsBookkeeping(countsBookkeeping),
      Threads(r.Limits.Threads),  // never more than the cores (ThreadCount)
      Budget(r.Limits.MaxBytes),
      Held(countsBookkeeping ? static_cast<long long>(sizeof(BatchTest)) * static_cast<long long>(tests.size()) : 0),
      Queue(r.Limits.MaxBytes > 0) {
    if (countsBookkeeping && out.WorkProgress != nullptr)
        Held += static_cast<long long>(sizeof(double)) * static_cast<long long>(tests.size());
}

void BatchScheduler::Prepare() {
    const int count = static_cast<int>(Tests.size());
    std::atomic<long long> blocks{0};
    // Each test weighs at least the walk over its values.
    for (int i = 0; i < count; ++i) {
        const double walk = AsymptoticWork(Tests[static_cast<std::size_t>(i)]);
        Progress.Weigh(i, walk > 0.0 ? walk : 1.0);
    }
    ForEachIndex(count, Threads, [&](int i) {
        BatchTest& t = Tests[static_cast<std::size_t>(i)];
        if (t.Finished) return;
        if (!PrepareTest(t, R)) return t.Status == QUORVANE_STATUS_CANCELLED ? Cancel(t) : Finish(t);
        if (CountsBookkeeping) blocks.fetch_add(t.BlockBytes, std::memory_order_relaxed);
        if (R.Method == QUORVANE_METHOD_ASYMPTOTIC) {
            AnswerAsymptotic(t, QUORVANE_STATUS_OK);
            Finish(t);
        }
    });
    Held += blocks.load();
}

// Plans every exact job: in parallel, each within an equal share of the
// room (the bounds are held while it is planned); one whose bounds do not
// fit its share is planned again alone within all of it. A job that does
// not fit the room goes to its fallback; tests that share a job beyond the
// budget are planned one by one.
void BatchScheduler::PlanJobs(std::vector<BatchJob>& jobs) {
    std::vector<std::size_t> exact;
    for (std::size_t j = 0; j < jobs.size(); ++j)
        if (jobs[j].Exact) exact.push_back(j);
    std::vector<int> codes(exact.size(), QUORVANE_STATUS_OK);
    auto plan = [&](std::size_t k, long long share) {
        BatchJob& job = jobs[exact[k]];
        if (Stopped()) {
            codes[k] = QUORVANE_STATUS_CANCELLED;
            return;
        }
        codes[k] =
            PlanExactJob(Tests[static_cast<std::size_t>(job.Tests.front())], job, R, share, Budget > 0 ? Room : 0);
    };
    const int side = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(Threads), exact.size()));
    if (Budget > 0 && Room < 1) {
        for (int& c : codes) c = QUORVANE_STATUS_BUDGET;
    } else {
        ForEachIndex(static_cast<int>(exact.size()), side,
                     [&](int k) { plan(static_cast<std::size_t>(k), side > 1 ? Room / side : Room); });
        if (side > 1)
            for (std::size_t k = 0; k < exact.size(); ++k)
                if (codes[k] == QUORVANE_STATUS_BUDGET && !jobs[exact[k]].Planned) plan(k, Room);
    }
    std::vector<BatchJob> keep, follow, split;
    std::vector<char> drop(jobs.size(), 0);
    for (std::size_t k = 0; k < exact.size(); ++k) {
        if (codes[k] == QUORVANE_STATUS_OK) continue;
        drop[exact[k]] = 1;
        const BatchJob& job = jobs[exact[k]];
        if (codes[k] == QUORVANE_STATUS_BUDGET && job.Tests.size() > 1)
            for (int i : job.Tests) split.push_back(ExactJob(Tests, {i}, true));
        else
            SettleExact(job, codes[k], follow);
    }
    for (std::size_t j = 0; j < jobs.size(); ++j)
        if (!drop[j]) keep.push_back(std::move(jobs[j]));
    for (BatchJob& f : follow) keep.push_back(std::move(f));
    if (!split.empty()) {
        PlanJobs(split);
        for (BatchJob& j : split) keep.push_back(std::move(j));
    }
    jobs.swap(keep);
}

void BatchScheduler::Enqueue(std::vector<BatchJob>& jobs) {
    for (BatchJob& job : jobs) {
        const double share = job.Weight / static_cast<double>(job.Tests.size());
        for (int i : job.Tests) Progress.Weigh(i, share);
        Queue.Push(std::move(job));
    }
    jobs.clear();
}

void BatchScheduler::Run() {
    Prepare();
    Room = Budget > 0 ? Budget - Held : 0;
    FreeBytes = Room;
    std::vector<BatchJob> jobs = BuildJobs(Tests, R, [this] { return Stopped(); });
    int exact = 0;
    for (const BatchJob& job : jobs) exact += job.Exact ? 1 : 0;
    // The order and the shares of the exact jobs matter only when jobs run
    // side by side (one at a time they run in the order of their tests);
    // the weights of the progress need their work too.
    const bool ordered = jobs.size() > 1 && Threads > 1;
    if (ordered || Progress.Active())
        ForEachIndex(static_cast<int>(jobs.size()), Threads, [&](int j) {
            BatchJob& job = jobs[static_cast<std::size_t>(j)];
            if (job.Exact && job.Tests.size() == 1 && !Stopped())
                job.Work = job.Weight = job.Estimate = ExactWork(Tests, job);
        });
    if (!ordered)
        for (BatchJob& job : jobs)
            if (job.Exact) job.Work = 0.0;
    if (Budget > 0 && Threads > 1 && exact > 1 && !Stopped()) PlanJobs(jobs);
    Enqueue(jobs);
    Progress.Planned();
    CXWorkerPool pool(static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(Threads), std::max<std::size_t>(1, Queue.Size()))));
    auto runner = [this](int) { Runner(); };
    pool.Run(pool.Capacity(), runner);
    // Tests left behind by a cancel before the jobs were formed.
    if (Stopped())
        for (BatchTest& t : Tests)
            if (!t.Finished) Cancel(t);
}

void BatchScheduler::Plan(double* costs, int* plan) {
    Prepare();
    Room = Budget > 0 ? Budget - Held : 0;
    FreeBytes = Room;
    const int count = static_cast<int>(Tests.size());
    for (int i = 0; i < count; ++i) {
        costs[2 * i] = costs[2 * i + 1] = 0.0;
        plan[4 * i + 3] = i;
    }
    std::vector<BatchJob> jobs = BuildJobs(Tests, R, [] { return false; });
    ForEachIndex(static_cast<int>(jobs.size()), Threads, [&](int j) {
        BatchJob& job = jobs[static_cast<std::size_t>(j)];
        if (job.Exact && job.Tests.size() == 1) job.Work = job.Weight = job.Estimate = ExactWork(Tests, job);
    });
    PlanJobs(jobs);
    for (const BatchJob& job : jobs) {
        const int first = job.Tests.front();
        if (!job.Exact) {
            BatchTest& t = Tests[static_cast<std::size_t>(first)];
            if (R.Method == QUORVANE_METHOD_PERMUTATION) {
                t.MethodUsed = QUORVANE_METHOD_PERMUTATION;
                t.Status = QUORVANE_STATUS_OK;
            }
            continue;
        }
        // Still waiting after the plan: runs exactly.
        for (int i : job.Tests) {
            BatchTest& s = Tests[static_cast<std::size_t>(i)];
            s.MethodUsed = QUORVANE_METHOD_EXACT;
            s.Status = QUORVANE_STATUS_OK;
            plan[4 * i + 3] = first;
        }
        const BatchTest& t = Tests[static_cast<std::size_t>(first)];
        costs[2 * first] = static_cast<double>(job.Plan.Bytes(1));
        costs[2 * first + 1] = job.Work + AsymptoticWork(t);
    }
    for (int i = 0; i < count; ++i) {
        const BatchTest& t = Tests[static_cast<std::size_t>(i)];
        plan[4 * i] = t.Distinct;
        plan[4 * i + 1] = t.MethodUsed;
        plan[4 * i + 2] = t.Status;
        if (t.MethodUsed == QUORVANE_METHOD_PERMUTATION) costs[2 * i + 1] = PermutationWork(t, R.Resamples);
        if (t.MethodUsed == QUORVANE_METHOD_ASYMPTOTIC) costs[2 * i + 1] = AsymptoticWork(t);
    }
}

// Whether a runner may take the job now: the bytes decide.
bool BatchScheduler::Admissible(const BatchJob& job) const {
    if (!job.Exact || Budget == 0) return true;
    if (job.Planned) return !ExactRunning && job.Plan.Bytes(1) <= FreeBytes;
    return !ExactRunning && FreeBytes == Room;
}

// The threads and bytes of waiting job `id` if it started now. A job takes
// its share of the threads by its estimated work among the waiting jobs,
// and under a budget at least its share by its planned bytes of the room
// (memory decides how many run side by side: with the room full, every
// thread works), every free thread when its bytes leave no room for any
// other waiting job, and no more than its bytes allow. False (hold it back)
// when others run and fewer than half of the threads it wants are free:
// started now, it would run on far fewer than its share to the end. What it
// wants counts the running jobs' work too.
bool BatchScheduler::Place(int id, Placement& out) const {
    const BatchJob& job = Queue.Job(id);
    const double waiting = std::max(Queue.Work(), job.Work);
    const int free = Threads - Busy;
    int threads = free;
    if (Queue.Size() > 1 && waiting > 0.0) {
        const double share = std::ceil(static_cast<double>(Threads) * job.Work / waiting);
        threads = static_cast<int>(std::max(1.0, std::min(share, static_cast<double>(free))));
    }
    out = Placement();
    if (!job.Exact || Budget == 0) {
        out.Threads = threads;
        return true;
    }
    if (!job.Planned) {
        out.Threads = threads;
        out.Bytes = FreeBytes;
        out.HoldsAll = true;
        return true;
    }
    // No more threads than its plan has bytes for (one where its work is
    // not worth more).
    const int most = std::max(1, job.Chosen.Threads);
    threads = std::min(threads, most);
    const bool alone =
        Queue.Unplanned() == 0 && Queue.FewestPlannedBytesBesides(id) > FreeBytes - job.Plan.Bytes(threads);
    if (alone) threads = std::min(free, most);
    const double byBytes =
        std::ceil(static_cast<double>(Threads) * static_cast<double>(job.Plan.Bytes(1)) / static_cast<double>(Room));
    threads = static_cast<int>(std::max(static_cast<double>(threads),
                                        std::min({byBytes, static_cast<double>(free), static_cast<double>(most)})));
    threads = ThreadsThatFit(job.Plan, threads, FreeBytes);
    const double all = waiting + RunningWork;
    const double byWork = all > 0.0 ? std::ceil(static_cast<double>(Threads) * job.Work / all) : 1.0;
    const double wanted =
        std::min({static_cast<double>(Threads), static_cast<double>(most), std::max({1.0, byWork, byBytes})});
    if (Running > 0 && 2.0 * threads < wanted) return false;
    out.Threads = threads;
    out.Bytes = job.Plan.Bytes(threads);
    return true;
}

// The first waiting job that fits and is not held back, -1 when none. A
// planned job whose bytes alone want more than twice the free threads is
// surely held back while others run: the walk starts below those.
int BatchScheduler::Choose(Placement& place) const {
    const int free = Threads - Busy;
    long long fit = FreeBytes;
    if (Budget > 0 && Running > 0 && Threads > 2 * free) {
        const double below = (2.0 * free + 1.0) * static_cast<double>(Room) / static_cast<double>(Threads);
        fit = std::min(fit, static_cast<long long>(below));
    }
    return Queue.First(Budget == 0 || !ExactRunning, fit, Budget == 0 || (!ExactRunning && FreeBytes == Room),
                       [&](int id) { return Admissible(Queue.Job(id)) && Place(id, place); });
}

// Marks the tests of every waiting job CANCELLED, outside the lock.
void BatchScheduler::CancelWaiting(std::unique_lock<std::mutex>& hold) {
    std::vector<int> tests = Queue.TakeTests();
    hold.unlock();
    // In the order of the rows, which is the order of their memory.
    std::sort(tests.begin(), tests.end());
    for (int i : tests) Cancel(Tests[static_cast<std::size_t>(i)]);
    hold.lock();
}

// A runner, one part of the pool: takes the waiting jobs one at a time
// until none waits and none runs. A runner holds one thread of the count
// and its job's tabulation the job's other threads, so no more than Threads
// threads work at any moment; an idle runner waits for a job to end.
void BatchScheduler::Runner() {
    std::unique_lock<std::mutex> hold(Lock);
    for (;;) {
        if (!Queue.Empty() && Stopped()) {
            CancelWaiting(hold);
            continue;
        }
        Placement place;
        const int pick = Busy < Threads ? Choose(place) : -1;
        if (pick < 0) {
            if (Queue.Empty() && Running == 0) {
                Wake.notify_all();
                return;
            }
            ++Idle;
            Wake.wait(hold);
            --Idle;
            continue;
        }
        const BatchJob job = Queue.Take(pick);
        if (place.HoldsAll) ExactRunning = true;
        RunningWork += job.Work;
        Busy += place.Threads;
        FreeBytes -= place.Bytes;
        ++Running;
        hold.unlock();
        RunJob(job, place.Threads, place.Bytes);
        hold.lock();
        Busy -= place.Threads;
        FreeBytes += place.Bytes;
        --Running;
        RunningWork -= job.Work;
        if (Running == 0) RunningWork = 0.0;
        if (place.HoldsAll) ExactRunning = false;
        if (Idle > 0) Wake.notify_all();
    }
}

// Runs a job; its fallbacks join the queue. A failure of the bookkeeping
// (memory) fails every test of the job and of its fallbacks not yet
// finished with that status.
void BatchScheduler::RunJob(const BatchJob& job, int threads, long long bytes) {
    std::vector<BatchJob> follow;
    int failure = QUORVANE_STATUS_OK;
    try {
        Execute(job, threads, bytes, follow);
    } catch (...) {
        failure = StatusOfCurrentException();
    }
    if (failure == QUORVANE_STATUS_OK && !follow.empty()) {
        for (const BatchJob& f : follow)
            for (int i : f.Tests) Progress.Weigh(i, f.Weight / static_cast<double>(f.Tests.size()));
        std::size_t pushed = 0;
        try {
            const std::lock_guard<std::mutex> hold(Lock);
            for (; pushed < follow.size(); ++pushed) Queue.Push(follow[pushed]);
        } catch (...) {
            failure = StatusOfCurrentException();
            for (std::size_t k = pushed; k < follow.size(); ++k) FailUnfinished(follow[k].Tests, failure);
        }
        return;
    }
    if (failure != QUORVANE_STATUS_OK) {
        FailUnfinished(job.Tests, failure);
        for (const BatchJob& f : follow) FailUnfinished(f.Tests, failure);
    }
}

// Runs one job on `threads` threads, the exact one within `bytes` (under
// a budget); fallbacks that need a permutation test go to follow.
void BatchScheduler::Execute(const BatchJob& job, int threads, long long bytes, std::vector<BatchJob>& follow) {
    if (Stopped()) {
        for (int i : job.Tests) Cancel(Tests[static_cast<std::size_t>(i)]);
        return;
    }
    if (!job.Exact) {
        BatchTest& t = Tests[static_cast<std::size_t>(job.Tests.front())];
        // Status holds OK, or the reason the exact method did not answer.
        if (RunPermutation(t, R, threads, t.Status) == QUORVANE_STATUS_CANCELLED)
            Cancel(t);
        else
            Finish(t);
        return;
    }
    const BatchTest& first = Tests[static_cast<std::size_t>(job.Tests.front())];
    int code;
    std::vector<double> p;
    BatchProgress::Running running;
    if (!first.UFits) {
        code = QUORVANE_STATUS_OUT_OF_RANGE;
    } else if (Budget > 0 && bytes < 1) {
        code = QUORVANE_STATUS_BUDGET;  // the bookkeeping alone fills the budget
    } else {
        running.Work = job.Weight;
        running.Left = static_cast<int>(job.Tests.size());
        std::function<void(int, int)> rows;
        if (Progress.Watches(job.Weight)) rows = [&](int, int total) { Progress.Row(running, total); };
        code = RunExactJob(first, job, R, threads, Budget > 0 ? bytes : 0, rows, p);
        if (code == QUORVANE_STATUS_OK)
            for (int i : job.Tests) {
                BatchTest& t = Tests[static_cast<std::size_t>(i)];
                const auto at = std::lower_bound(job.Thresholds.begin(), job.Thresholds.end(), t.U);
                t.PValue = p[static_cast<std::size_t>(at - job.Thresholds.begin())];
            }
    }
    // Refused by its plan, the tabulation did not run: its tests weigh only
    // what answers them instead.
    if ((code == QUORVANE_STATUS_BUDGET || code == QUORVANE_STATUS_OUT_OF_RANGE) && running.Rows == 0)
        for (int i : job.Tests) Progress.Unweigh(i, job.Weight / static_cast<double>(job.Tests.size()));
    if (code == QUORVANE_STATUS_BUDGET && job.Tests.size() > 1) {
        // Together beyond the budget: each test is planned and decided on
        // its own, as a single call would be.
        for (int i : job.Tests) follow.push_back(ExactJob(Tests, {i}, true));
        Progress.Ended(running);
        return;
    }
    SettleExact(job, code, follow, &running);
    Progress.Ended(running);
}

// The outcome of an exact job with status `code` for each of its tests:
// the answer, a fallback (a permutation job into follow), or a failure.
void BatchScheduler::SettleExact(const BatchJob& job, int code, std::vector<BatchJob>& follow,
                                 BatchProgress::Running* running) {
    for (int i : job.Tests) {
        BatchTest& t = Tests[static_cast<std::size_t>(i)];
        const MethodDecision d = DecideMethod(R.Method, true, t.TieFree(), code);
        if (Planning()) {
            t.MethodUsed = d.Method;
            t.Status = d.Status;
            t.Finished = true;
            continue;
        }
        if (d.Method == QUORVANE_METHOD_EXACT) {
            t.Answer(QUORVANE_METHOD_EXACT, QUORVANE_STATUS_OK, t.PValue, 0.0);
        } else if (d.Method == QUORVANE_METHOD_PERMUTATION) {
            t.Status = d.Status;  // the reason the permutation answer will carry
            follow.push_back(PermutationJob(Tests, i, R.Resamples));
            continue;
        } else if (d.Method == QUORVANE_METHOD_ASYMPTOTIC) {
            AnswerAsymptotic(t, d.Status);
        } else if (d.Status == QUORVANE_STATUS_CANCELLED) {
            Cancel(t);
            continue;
        } else {
            t.Fail(d.Status);
        }
        Finish(t, running);
    }
}

// Publishes a finished test and counts it.
void BatchScheduler::Finish(BatchTest& t, BatchProgress::Running* running) {
    t.Finished = true;
    if (Planning()) return;
    const std::size_t i = static_cast<std::size_t>(Index(t));
    double* results = Out.Results + 3 * i;
    int* info = Out.Info + 3 * i;
    results[0] = t.Statistic;
    results[1] = t.PValue;
    results[2] = t.StdError;
    info[0] = t.Distinct;
    info[1] = t.MethodUsed;
    info[2] = t.Status;
    t.Blocks.reset();
    Progress.Finished(Index(t), running);
}

// A test stopped by the host: marked, not counted.
void BatchScheduler::Cancel(BatchTest& t) {
    t.Fail(QUORVANE_STATUS_CANCELLED);
    t.Finished = true;
    if (Planning()) return;
    const std::size_t i = static_cast<std::size_t>(Index(t));
    Out.Results[3 * i] = Out.Results[3 * i + 1] = Out.Results[3 * i + 2] = t.Statistic;
    Out.Info[3 * i] = t.Distinct;
    Out.Info[3 * i + 1] = t.MethodUsed;
    Out.Info[3 * i + 2] = t.Status;
    t.Blocks.reset();
}

void BatchScheduler::FailUnfinished(const std::vector<int>& list, int code) {
    for (int i : list) {
        BatchTest& t = Tests[static_cast<std::size_t>(i)];
        if (t.Finished) continue;
        t.Fail(code);
        Finish(t);
    }
}

}  // namespace quorvane
