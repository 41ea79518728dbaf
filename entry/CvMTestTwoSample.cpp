// The method rule for two samples, one test at a time or many at once: the
// exact conditional null within the host's limits; beyond them the
// permutation test where values repeat and the asymptotic p-value where none
// do. The exact method of an observed statistic is planned before it runs:
// a test beyond the budget is known from its bounds, before any tabulation.
// A batch runs its tests side by side on the cores within one budget.
#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "entry/NullArguments.h"
#include "entry/BatchCost.h"
#include "entry/ExactRun.h"
#include "entry/MethodRule.h"
#include "entry/OneStatistic.h"
#include "entry/StatusPolicy.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "statistic/CXCvMTestTies.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXCVMAsymptotic.h"
#include "tailprob/CXPermutationTest.h"
#include "tailprob/CXWorkerPool.h"

namespace {

constexpr int kDefaultResamples = 100000;

// What the host asked for, read once.
struct Request {
    int Method;
    quorvane::ExactLimits Limits;
    int Resamples;
    std::uint64_t Seed;
    const int* Cancel;
};

Request ReadRequest(const int* method, const double* maxBytes, const double* maxSeconds, const int* threads,
                    const int* resamples, const int* seed, const int* cancel) {
    Request r;
    r.Method = method == nullptr ? QUORVANE_METHOD_AUTO : *method;
    r.Limits.MaxBytes = quorvane::BudgetBytes(maxBytes);
    r.Limits.MaxSeconds = quorvane::TimeLimit(maxSeconds);
    r.Limits.Threads = quorvane::ThreadCount(threads);
    r.Limits.Cancel = cancel;
    r.Resamples = resamples == nullptr || *resamples < 1 ? kDefaultResamples : *resamples;
    // The seed as CvMTestPValPermutation reads it, so both give one answer.
    r.Seed = static_cast<std::uint64_t>(static_cast<std::uint32_t>(seed == nullptr ? 0 : *seed));
    r.Cancel = cancel;
    return r;
}

// After a job that held this much of the budget, the memory it freed is
// handed back to the system: the allocator keeps freed blocks of one thread
// for that thread, so tabulations side by side would otherwise leave the
// process holding more than the budget.
constexpr long long kTrimBytes = 32LL << 20;

void ReturnFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// One test in the making.
struct Test {
    const double* X = nullptr;
    const double* Y = nullptr;
    int M = 0, N = 0;
    std::unique_ptr<CXTieBlocks> Blocks;  // held while the test waits; null once it is finished
    long long BlockBytes = 0;             // what Blocks holds, in the batch's bookkeeping
    double Statistic = __builtin_nan("");
    long long U = 0;     // the integer statistic, when it fits in 64 bits
    bool UFits = false;  // else the exact method is out of range
    double PValue = __builtin_nan("");
    double StdError = __builtin_nan("");
    int Distinct = 0;
    int MethodUsed = QUORVANE_METHOD_NONE;
    int Status = QUORVANE_STATUS_OK;
    bool Finished = false;  // results published

    void Fail(int status) {
        Status = status;
        MethodUsed = QUORVANE_METHOD_NONE;
        Statistic = PValue = StdError = __builtin_nan("");
    }
    void Answer(int method, int status, double p, double se) {
        MethodUsed = method;
        Status = status;
        PValue = p;
        StdError = se;
    }
    bool TieFree() const { return Blocks->TieFree(); }
    // The blocks as the one-statistic path takes them: null without ties.
    const int* BlockSizes() const { return TieFree() ? nullptr : Blocks->Sizes.data(); }
    int BlockCount() const { return TieFree() ? 0 : Blocks->Count; }
};

bool AnyNaN(const double* v, int count) {
    for (int i = 0; i < count; ++i)
        if (std::isnan(v[i])) return true;
    return false;
}

// Reads one test: its sizes, the method, the host's stop request, its
// values; forms the blocks and the statistic. False when the test is over
// (failed or cancelled: its status set).
bool Prepare(Test& t, const Request& r) {
    if (!quorvane::SizesValid(t.M, t.N)) {
        t.Fail(QUORVANE_STATUS_BAD_SIZES);
        return false;
    }
    const quorvane::MethodDecision d = quorvane::DecideMethod(r.Method, true, false, quorvane::kExactNotTried);
    if (d.Method == QUORVANE_METHOD_NONE) {
        t.Fail(d.Status);
        return false;
    }
    if (quorvane::Cancelled(r.Cancel)) {
        t.Fail(QUORVANE_STATUS_CANCELLED);
        return false;
    }
    // A forced permutation test of sizes beyond it fails before the values
    // are read.
    if (r.Method == QUORVANE_METHOD_PERMUTATION && !CXPermutationTest::SizesFit(t.M, t.N)) {
        t.Fail(QUORVANE_STATUS_OUT_OF_RANGE);
        return false;
    }
    if (AnyNaN(t.X, t.M) || AnyNaN(t.Y, t.N)) {
        t.Fail(QUORVANE_STATUS_BAD_ARGUMENT);
        return false;
    }
    try {
        t.Blocks.reset(new CXTieBlocks(t.X, t.M, t.Y, t.N));
        t.BlockBytes = static_cast<long long>(sizeof(CXTieBlocks)) +
                       static_cast<long long>(sizeof(int)) *
                           static_cast<long long>(t.Blocks->Sizes.capacity() + t.Blocks->Firsts.capacity());
        t.Distinct = t.Blocks->Count;
        const CXCvMTestTies stat(t.M, t.N);
        t.Statistic = stat(*t.Blocks);
        if (stat.IntegerStatisticFits()) {
            const unsigned __int128 u = stat.IntegerStatistic(*t.Blocks);
            t.UFits = u < (static_cast<unsigned __int128>(1) << 63);
            if (t.UFits) t.U = static_cast<long long>(u);
        }
    } catch (...) {
        t.Blocks.reset();
        t.Fail(quorvane::StatusOfCurrentException());
        return false;
    }
    return true;
}

// Whether C(m + n, m) is surely below 2^127, where the one-statistic counts
// are exact integers, so that one tabulation for several thresholds gives
// each the very p-value a tabulation for it alone gives.
bool CountsExact(int m, int n) {
    const double log2Total = (std::lgamma(static_cast<double>(m) + n + 1) - std::lgamma(static_cast<double>(m) + 1) -
                              std::lgamma(static_cast<double>(n) + 1)) /
                             std::log(2.0);
    return log2Total < 126.0;
}

// A piece of work of the batch: one exact tabulation, which answers every
// test it holds (tests without repeated values and of equal sizes may share
// one), or one permutation test.
struct Job {
    bool Exact = true;
    std::vector<int> Tests;
    std::vector<long long> Thresholds;  // exact: the tests' distinct integer statistics, ascending
    double Work = 0.0;
    bool Planned = false;  // Plan holds the bytes of the tabulation
    quorvane::BoundedPlan Plan;
};

// The permutation test of one test on `threads` threads; the status.
int RunPermutation(Test& t, const Request& r, int threads, int reason) {
    try {
        CXPermutationTest test(*t.Blocks);
        test.CancelFlag = r.Cancel;
        test.MaxSeconds = r.Limits.MaxSeconds;
        const CXPermutationTest::CXResult res = test(r.Resamples, r.Seed, threads);
        // Out of time: the answer of the resamples done, said by the status.
        t.Answer(QUORVANE_METHOD_PERMUTATION, res.Complete ? reason : QUORVANE_STATUS_TIME_LIMIT, res.PValue,
                 res.StdError);
        return QUORVANE_STATUS_OK;
    } catch (...) {
        const int code = quorvane::StatusOfCurrentException();
        t.Fail(code);
        return code;
    }
}

void AnswerAsymptotic(Test& t, int reason) {
    try {
        const CXCVMAsymptotic a(t.M, t.N);
        t.Answer(QUORVANE_METHOD_ASYMPTOTIC, reason, a(t.Statistic), 0.0);
    } catch (...) {
        t.Fail(quorvane::StatusOfCurrentException());
    }
}

// Where a test's results go, and who hears of it. Null results: a plan,
// nothing is run or written.
struct Output {
    double* Results;  // 3 per test
    int* Info;        // 3 per test
    QuorvaneProgress Progress;
    void* Context;
};

// The tests of one call and the machine they share. Tests are prepared on
// all threads. Tests without repeated values and of equal sizes share one
// tabulation when their thresholds together cost less than apart. Under a
// budget, with several exact jobs and threads, every exact job is planned
// first (its bounds built, the bytes of its tabulation known): one that does
// not fit in the budget less the batch's bookkeeping takes its fallback at
// once. Then runners (the caller's thread first) take the waiting jobs,
// costliest first: a job starts when its planned bytes fit beside those of
// the running jobs, on a share of the threads in proportion to its estimated
// work (as many as its bytes allow). An exact job that was not planned runs
// while no other exact job does, within all of the room. The exact answers
// do not depend on how a job ran, and whether a test is exact is decided by
// its plan on one thread against the whole room, so no result depends on the
// thread count or the order.
class Batch {
public:
    // countsBookkeeping: whether the batch's own records and blocks count in
    // the budget (a batch), or the budget bounds the tabulation alone, as in
    // every single-test function.
    Batch(std::vector<Test>& tests, const Request& r, const Output& out, bool countsBookkeeping)
        : Tests(tests), R(r), Out(out), CountsBookkeeping(countsBookkeeping) {
        Threads = r.Limits.Threads;  // never more than the cores (ThreadCount)
        FreeThreads = Threads - 1;   // the caller's thread is the first runner
        Budget = r.Limits.MaxBytes;
        Held = countsBookkeeping ? static_cast<long long>(sizeof(Test)) * static_cast<long long>(tests.size()) : 0;
    }

    void Run() {
        Prepare();
        Room = Budget > 0 ? Budget - Held : 0;
        FreeBytes = Room;
        BuildJobs();
        if (Budget > 0 && Threads > 1 && ExactJobs() > 1) PlanJobs();
        SortQueue();
        Runner();
        std::vector<std::thread> started;
        {
            const std::lock_guard<std::mutex> hold(Lock);
            started.swap(Started);
        }
        for (std::thread& t : started) t.join();
    }

    // The plan instead of the run: per test its bytes and work (a group's on
    // its first test), and distinct values, method, status and group.
    void Plan(double* costs, int* plan) {
        Prepare();
        Room = Budget > 0 ? Budget - Held : 0;
        FreeBytes = Room;
        const int count = static_cast<int>(Tests.size());
        for (int i = 0; i < count; ++i) {
            costs[2 * i] = costs[2 * i + 1] = 0.0;
            plan[4 * i + 3] = i;
        }
        BuildJobs();
        PlanJobs();
        for (const Job& job : Queue) {
            if (!job.Exact) continue;
            // Still waiting after the plan: runs exactly.
            const int first = job.Tests.front();
            const Test& t = Tests[static_cast<std::size_t>(first)];
            for (int i : job.Tests) {
                Test& s = Tests[static_cast<std::size_t>(i)];
                s.MethodUsed = QUORVANE_METHOD_EXACT;
                s.Status = QUORVANE_STATUS_OK;
                plan[4 * i + 3] = first;
            }
            costs[2 * first] = static_cast<double>(job.Plan.Bytes(1));
            costs[2 * first + 1] = job.Work + static_cast<double>(t.M) + t.N;
        }
        for (int i = 0; i < count; ++i) {
            const Test& t = Tests[static_cast<std::size_t>(i)];
            const double points = static_cast<double>(t.M) + t.N;
            plan[4 * i] = t.Distinct;
            plan[4 * i + 1] = t.MethodUsed;
            plan[4 * i + 2] = t.Status;
            if (t.MethodUsed == QUORVANE_METHOD_PERMUTATION)
                costs[2 * i + 1] = static_cast<double>(R.Resamples) * points;
            if (t.MethodUsed == QUORVANE_METHOD_ASYMPTOTIC) costs[2 * i + 1] = points;
        }
    }

private:
    std::vector<Test>& Tests;
    const Request& R;
    Output Out;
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
    std::vector<Job> Queue;            // waiting, costliest first
    int FreeThreads;                   // threads neither running a runner nor held by a job
    long long FreeBytes = 0;           // of Room, not held by a running job
    int Running = 0;                   // jobs running
    double RunningWork = 0.0;          // their estimated work
    int Idle = 0;                      // runners waiting for a job
    bool ExactRunning = false;         // an unplanned exact job holds all of the room
    std::vector<std::thread> Started;  // runners beyond the caller

    std::mutex ProgressLock;  // one progress call at a time
    int Done = 0;

    bool Planning() const { return Out.Results == nullptr; }

    void Prepare() {
        const int count = static_cast<int>(Tests.size());
        quorvane::ForEachIndex(count, Threads, [&](int i) {
            Test& t = Tests[static_cast<std::size_t>(i)];
            if (t.Finished) return;
            if (!::Prepare(t, R)) return t.Status == QUORVANE_STATUS_CANCELLED ? Cancel(t) : Finish(t);
            if (CountsBookkeeping) {
                const std::lock_guard<std::mutex> hold(Lock);
                Held += t.BlockBytes;
            }
            if (R.Method == QUORVANE_METHOD_ASYMPTOTIC) {
                AnswerAsymptotic(t, QUORVANE_STATUS_OK);
                Finish(t);
            }
        });
    }

    int ExactJobs() const {
        int n = 0;
        for (const Job& job : Queue) n += job.Exact ? 1 : 0;
        return n;
    }

    // The estimated work of the tabulation for thresholds in [lo, hi].
    double BoundedWork(const Test& t, long long lo, long long hi) const {
        return quorvane::EstimateBoundedTabulation(t.M, t.N, t.BlockSizes(), t.BlockCount(), static_cast<double>(lo),
                                                   static_cast<double>(hi))
            .Work;
    }

    Job ExactJob(const std::vector<int>& tests) const {
        Job job;
        job.Tests = tests;
        for (int i : tests) job.Thresholds.push_back(Tests[static_cast<std::size_t>(i)].U);
        std::sort(job.Thresholds.begin(), job.Thresholds.end());
        job.Thresholds.erase(std::unique(job.Thresholds.begin(), job.Thresholds.end()), job.Thresholds.end());
        return job;
    }

    void BuildJobs() {
        const int count = static_cast<int>(Tests.size());
        std::map<std::pair<int, int>, std::vector<int>> groups;  // ordered sizes -> tie-free tests
        for (int i = 0; i < count; ++i) {
            Test& t = Tests[static_cast<std::size_t>(i)];
            if (t.Finished) continue;
            if (R.Method == QUORVANE_METHOD_PERMUTATION) {
                if (Planning()) {
                    t.MethodUsed = QUORVANE_METHOD_PERMUTATION;
                    t.Status = QUORVANE_STATUS_OK;
                }
                AddPermutation(i);
                continue;
            }
            if (t.TieFree() && t.UFits && CountsExact(t.M, t.N)) {
                groups[std::make_pair(std::min(t.M, t.N), std::max(t.M, t.N))].push_back(i);
                continue;
            }
            Queue.push_back(ExactJob({i}));
        }
        // A group shares one tabulation when that costs less than one each.
        for (const auto& g : groups) {
            const std::vector<int>& members = g.second;
            bool share = members.size() > 1;
            if (share) {
                const Job joint = ExactJob(members);
                const Test& first = Tests[static_cast<std::size_t>(members.front())];
                double apart = 0.0;
                for (long long u : joint.Thresholds) apart += BoundedWork(first, u, u);
                share = BoundedWork(first, joint.Thresholds.front(), joint.Thresholds.back()) <= apart;
            }
            if (share)
                Queue.push_back(ExactJob(members));
            else
                for (int i : members) Queue.push_back(ExactJob({i}));
        }
        std::sort(Queue.begin(), Queue.end(),
                  [](const Job& a, const Job& b) { return a.Tests.front() < b.Tests.front(); });
        // The order matters only when jobs run side by side, and a plan
        // reports the work.
        if (Planning() || (Queue.size() > 1 && Threads > 1)) {
            for (Job& job : Queue) {
                if (!job.Exact) continue;
                const Test& t = Tests[static_cast<std::size_t>(job.Tests.front())];
                if (t.UFits) job.Work = BoundedWork(t, job.Thresholds.front(), job.Thresholds.back());
            }
        }
    }

    void AddPermutation(int i) {
        const Test& t = Tests[static_cast<std::size_t>(i)];
        Job job;
        job.Exact = false;
        job.Tests.push_back(i);
        job.Work = static_cast<double>(R.Resamples) * (static_cast<double>(t.M) + t.N);
        Queue.push_back(std::move(job));
    }

    // Plans every exact job: in parallel, each within an equal share of the
    // room (the bounds are held while it is planned); one whose bounds do not
    // fit its share is planned again alone within all of it. A job that does
    // not fit the room goes to its fallback.
    void PlanJobs() {
        std::vector<std::size_t> exact;
        for (std::size_t j = 0; j < Queue.size(); ++j)
            if (Queue[j].Exact) exact.push_back(j);
        std::vector<int> codes(exact.size(), QUORVANE_STATUS_OK);
        auto plan = [&](std::size_t k, long long bytes) {
            Job& job = Queue[exact[k]];
            const Test& t = Tests[static_cast<std::size_t>(job.Tests.front())];
            if (!t.UFits) {
                codes[k] = QUORVANE_STATUS_OUT_OF_RANGE;
                return;
            }
            quorvane::ExactLimits limits = R.Limits;
            limits.MaxBytes = Budget > 0 ? std::max(1LL, bytes) : 0;
            limits.MaxSeconds = 0;
            limits.Threads = 1;
            codes[k] = quorvane::RunUnderLimits(limits, [&](CXTabulationMonitor* monitor) {
                CXBoundedTailProb p(t.M, t.N, t.BlockSizes(), t.BlockCount(), monitor);
                job.Plan = quorvane::PlanOf(p, *monitor, job.Thresholds.front(), job.Thresholds.back(),
                                            static_cast<int>(job.Thresholds.size()));
            });
            if (codes[k] == QUORVANE_STATUS_OK && Budget > 0 && job.Plan.Bytes(1) > Room)
                codes[k] = QUORVANE_STATUS_BUDGET;
            job.Planned = codes[k] == QUORVANE_STATUS_OK;
        };
        const int side = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(Threads), exact.size()));
        if (Budget > 0 && Room < 1) {
            for (int& c : codes) c = QUORVANE_STATUS_BUDGET;
        } else {
            quorvane::ForEachIndex(static_cast<int>(exact.size()), side,
                                   [&](int k) { plan(static_cast<std::size_t>(k), side > 1 ? Room / side : Room); });
            if (side > 1)
                for (std::size_t k = 0; k < exact.size(); ++k)
                    if (codes[k] == QUORVANE_STATUS_BUDGET && !Queue[exact[k]].Planned) plan(k, Room);
        }
        // Jobs that will not run exactly leave the queue for their fallbacks;
        // tests that share a job beyond the budget are planned one by one.
        std::vector<Job> keep, follow, split;
        std::vector<char> drop(Queue.size(), 0);
        for (std::size_t k = 0; k < exact.size(); ++k) {
            if (codes[k] == QUORVANE_STATUS_OK) continue;
            drop[exact[k]] = 1;
            const Job& job = Queue[exact[k]];
            if (codes[k] == QUORVANE_STATUS_BUDGET && job.Tests.size() > 1)
                for (int i : job.Tests) split.push_back(Single(i));
            else
                SettleExact(job, codes[k], follow);
        }
        for (std::size_t j = 0; j < Queue.size(); ++j)
            if (!drop[j]) keep.push_back(std::move(Queue[j]));
        for (Job& f : follow) keep.push_back(std::move(f));
        if (!split.empty()) {
            std::vector<Job> rest;
            rest.swap(keep);
            Queue.swap(split);
            PlanJobs();
            for (Job& j : rest) Queue.push_back(std::move(j));
        } else {
            Queue.swap(keep);
        }
    }

    void SortQueue() {
        // Under a budget memory decides how many jobs run side by side: the
        // planned exact jobs that hold the most bytes first (the small ones
        // then fill the room beside them, rather than the biggest running
        // alone at the end), then the costliest; ties by the first test's
        // index (std::sort: no temporary buffer to fail quietly).
        const bool byBytes = Budget > 0;
        std::sort(Queue.begin(), Queue.end(), [byBytes](const Job& a, const Job& b) {
            if (byBytes) {
                const long long x = a.Exact && a.Planned ? a.Plan.Bytes(1) : 0;
                const long long y = b.Exact && b.Planned ? b.Plan.Bytes(1) : 0;
                if (x != y) return x > y;
            }
            return a.Work != b.Work ? a.Work > b.Work : a.Tests.front() < b.Tests.front();
        });
    }

    // Publishes a finished test and counts it.
    void Finish(Test& t) {
        t.Finished = true;
        if (Planning()) return;
        const std::size_t i = static_cast<std::size_t>(&t - Tests.data());
        double* results = Out.Results + 3 * i;
        int* info = Out.Info + 3 * i;
        results[0] = t.Statistic;
        results[1] = t.PValue;
        results[2] = t.StdError;
        info[0] = t.Distinct;
        info[1] = t.MethodUsed;
        info[2] = t.Status;
        t.Blocks.reset();
        const std::lock_guard<std::mutex> hold(ProgressLock);
        ++Done;
        if (Out.Progress != nullptr)
            Out.Progress(Done, static_cast<int>(Tests.size()), static_cast<int>(i), Out.Context);
    }

    // A test stopped by the host: marked, not counted.
    void Cancel(Test& t) {
        t.Fail(QUORVANE_STATUS_CANCELLED);
        t.Finished = true;
        if (Planning()) return;
        const std::size_t i = static_cast<std::size_t>(&t - Tests.data());
        Out.Results[3 * i] = Out.Results[3 * i + 1] = Out.Results[3 * i + 2] = t.Statistic;
        Out.Info[3 * i] = t.Distinct;
        Out.Info[3 * i + 1] = t.MethodUsed;
        Out.Info[3 * i + 2] = t.Status;
        t.Blocks.reset();
    }

    void FailUnfinished(const std::vector<int>& list, int code) {
        for (int i : list) {
            Test& t = Tests[static_cast<std::size_t>(i)];
            if (t.Finished) continue;
            t.Fail(code);
            Finish(t);
        }
    }

    // Whether a runner may take the job now: the bytes decide.
    bool Admissible(const Job& job) const {
        if (!job.Exact || Budget == 0) return true;
        if (job.Planned) return !ExactRunning && job.Plan.Bytes(1) <= FreeBytes;
        return !ExactRunning && FreeBytes == Room;
    }

    bool AnyAdmissible() const {
        for (const Job& job : Queue)
            if (Admissible(job)) return true;
        return false;
    }

    // Where a job would start now: its threads and the bytes of the room it
    // holds. False when it had better wait (see Place).
    struct Placement {
        int Threads = 1;
        long long Bytes = 0;
        bool HoldsAll = false;
    };

    // The threads and bytes of waiting job j if it started now (the others
    // waiting stay queued). A job takes its share of the threads by its
    // estimated work among the waiting jobs, and under a budget at least its
    // share by its planned bytes of the room (memory decides how many run
    // side by side: with the room full, every thread works), every free
    // thread when its bytes leave no room for any other waiting job, and no
    // more than its bytes allow. False (hold it back) when others run and
    // fewer than half of the threads it wants are free: started now, it
    // would run on far fewer than its share to the end. What it wants counts
    // the running jobs' work too.
    bool Place(std::size_t j, Placement& out) const {
        const Job& job = Queue[j];
        double waiting = job.Work;
        for (std::size_t k = 0; k < Queue.size(); ++k)
            if (k != j) waiting += Queue[k].Work;
        const bool others = Queue.size() > 1;
        int threads = FreeThreads + 1;  // the runner's own and those free
        if (others && waiting > 0.0) {
            const double share = std::ceil(static_cast<double>(Threads) * job.Work / waiting);
            threads = static_cast<int>(std::max(1.0, std::min(share, static_cast<double>(FreeThreads + 1))));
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
        bool alone = true;
        for (std::size_t k = 0; k < Queue.size() && alone; ++k) {
            const Job& q = Queue[k];
            if (k != j && (!q.Exact || !q.Planned || q.Plan.Bytes(1) <= FreeBytes - job.Plan.Bytes(threads)))
                alone = false;
        }
        if (alone) threads = FreeThreads + 1;
        const double byBytes = std::ceil(static_cast<double>(Threads) * static_cast<double>(job.Plan.Bytes(1)) /
                                         static_cast<double>(Room));
        threads = static_cast<int>(
            std::max(static_cast<double>(threads), std::min(byBytes, static_cast<double>(FreeThreads + 1))));
        threads = quorvane::ThreadsThatFit(job.Plan, threads, FreeBytes);
        const double all = waiting + RunningWork;
        const double byWork = all > 0.0 ? std::ceil(static_cast<double>(Threads) * job.Work / all) : 1.0;
        const double wanted = std::min(static_cast<double>(Threads), std::max({1.0, byWork, byBytes}));
        if (Running > 0 && 2.0 * threads < wanted) return false;
        out.Threads = threads;
        out.Bytes = job.Plan.Bytes(threads);
        return true;
    }

    // Runners take the waiting jobs: the caller's thread is the first, and a
    // runner that takes a job while more could start and no runner is idle
    // starts another. A runner holds one thread and its job's tabulation the
    // job's other threads; runners never end before the batch does, so at no
    // moment do more than Threads threads work or wait for it, the caller's
    // among them. Where a thread cannot be started there are fewer runners.
    // A runner takes the first job that fits and is not held back.
    void Runner() {
        std::unique_lock<std::mutex> hold(Lock);
        for (;;) {
            std::size_t pick = Queue.size();
            Placement place;
            for (std::size_t j = 0; j < Queue.size() && pick == Queue.size(); ++j)
                if (Admissible(Queue[j]) && Place(j, place)) pick = j;
            if (pick == Queue.size()) {
                if (Queue.empty() && Running == 0) {
                    Wake.notify_all();
                    return;
                }
                ++Idle;
                Wake.wait(hold);
                --Idle;
                continue;
            }
            Job job = std::move(Queue[pick]);
            Queue.erase(Queue.begin() + static_cast<std::ptrdiff_t>(pick));
            const int threads = place.Threads;
            const long long bytes = place.Bytes;  // of the room, held by the job
            const bool holdsAll = place.HoldsAll;
            if (holdsAll) ExactRunning = true;
            RunningWork += job.Work;
            FreeThreads -= threads - 1;
            FreeBytes -= bytes;
            ++Running;
            if (Idle == 0 && FreeThreads >= 1 && AnyAdmissible()) {
                --FreeThreads;
                try {
                    Started.emplace_back([this] { Runner(); });
                } catch (...) {
                    ++FreeThreads;  // one runner fewer
                }
            }
            hold.unlock();
            RunJob(job, threads, bytes);
            if (bytes >= kTrimBytes) ReturnFreedMemory();
            hold.lock();
            FreeThreads += threads - 1;
            FreeBytes += bytes;
            --Running;
            RunningWork -= job.Work;
            if (holdsAll) ExactRunning = false;
            Wake.notify_all();
        }
    }

    // Runs a job; its fallbacks join the queue.
    void RunJob(const Job& job, int threads, long long bytes) {
        std::vector<Job> follow;
        int failure = QUORVANE_STATUS_OK;
        try {
            Execute(job, threads, bytes, follow);
        } catch (...) {
            failure = quorvane::StatusOfCurrentException();  // the bookkeeping (memory)
        }
        std::unique_lock<std::mutex> hold(Lock);
        try {
            for (Job& f : follow) Queue.push_back(std::move(f));
        } catch (...) {
            failure = quorvane::StatusOfCurrentException();
        }
        if (failure != QUORVANE_STATUS_OK) {
            // Every test of the job, and of its fallbacks, not yet finished
            // fails with that status.
            hold.unlock();
            FailUnfinished(job.Tests, failure);
            for (const Job& f : follow) FailUnfinished(f.Tests, failure);
            hold.lock();
            Queue.erase(
                std::remove_if(Queue.begin(), Queue.end(),
                               [&](const Job& q) { return Tests[static_cast<std::size_t>(q.Tests.front())].Finished; }),
                Queue.end());
        }
        SortQueue();
    }

    // Runs one job on `threads` threads, the exact one within `bytes` (under
    // a budget); fallbacks that need a permutation test go to follow.
    void Execute(const Job& job, int threads, long long bytes, std::vector<Job>& follow) {
        if (quorvane::Cancelled(R.Cancel)) {
            for (int i : job.Tests) Cancel(Tests[static_cast<std::size_t>(i)]);
            return;
        }
        if (!job.Exact) {
            Test& t = Tests[static_cast<std::size_t>(job.Tests.front())];
            // Status holds OK, or the reason the exact method did not answer.
            if (RunPermutation(t, R, threads, t.Status) == QUORVANE_STATUS_CANCELLED)
                Cancel(t);
            else
                Finish(t);
            return;
        }
        const Test& first = Tests[static_cast<std::size_t>(job.Tests.front())];
        int code;
        if (!first.UFits) {
            code = QUORVANE_STATUS_OUT_OF_RANGE;
        } else if (Budget > 0 && bytes < 1) {
            code = QUORVANE_STATUS_BUDGET;  // the bookkeeping alone fills the budget
        } else {
            quorvane::ExactLimits limits = R.Limits;
            limits.Threads = threads;
            limits.MaxBytes = Budget > 0 ? bytes : 0;
            std::vector<double> p(job.Thresholds.size());
            code = quorvane::RunBounded(
                first.M, first.N, first.BlockSizes(), first.BlockCount(), job.Thresholds.front(), job.Thresholds.back(),
                static_cast<int>(job.Thresholds.size()), limits, [&](CXBoundedTailProb& tail) {
                    tail.PValues(job.Thresholds.data(), static_cast<int>(job.Thresholds.size()), p.data());
                });
            if (code == QUORVANE_STATUS_OK)
                for (int i : job.Tests) {
                    Test& t = Tests[static_cast<std::size_t>(i)];
                    const auto at = std::lower_bound(job.Thresholds.begin(), job.Thresholds.end(), t.U);
                    t.PValue = p[static_cast<std::size_t>(at - job.Thresholds.begin())];
                }
        }
        if (code == QUORVANE_STATUS_BUDGET && job.Tests.size() > 1) {
            // Together beyond the budget: each test is planned and decided
            // on its own, as a single call would be.
            for (int i : job.Tests) follow.push_back(Single(i));
            return;
        }
        SettleExact(job, code, follow);
    }

    // The exact job of one test, with its estimated work.
    Job Single(int i) const {
        Job job = ExactJob({i});
        const Test& t = Tests[static_cast<std::size_t>(i)];
        if (t.UFits) job.Work = BoundedWork(t, t.U, t.U);
        return job;
    }

    // The outcome of an exact job with status `code` for each of its tests:
    // the answer, a fallback (a permutation job into follow), or a failure.
    void SettleExact(const Job& job, int code, std::vector<Job>& follow) {
        for (int i : job.Tests) {
            Test& t = Tests[static_cast<std::size_t>(i)];
            const quorvane::MethodDecision d = quorvane::DecideMethod(R.Method, true, t.TieFree(), code);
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
                Job p;
                p.Exact = false;
                p.Tests.push_back(i);
                p.Work = static_cast<double>(R.Resamples) * (static_cast<double>(t.M) + t.N);
                follow.push_back(std::move(p));
                continue;
            } else if (d.Method == QUORVANE_METHOD_ASYMPTOTIC) {
                AnswerAsymptotic(t, d.Status);
            } else if (d.Status == QUORVANE_STATUS_CANCELLED) {
                Cancel(t);
                continue;
            } else {
                t.Fail(d.Status);
            }
            Finish(t);
        }
    }
};

void RunCall(std::vector<Test>& tests, const Request& r, const Output& out, bool countsBookkeeping) {
    Batch batch(tests, r, out, countsBookkeeping);
    batch.Run();
}

void PlanCall(std::vector<Test>& tests, const Request& r, double* costs, int* plan) {
    Batch batch(tests, r, Output{nullptr, nullptr, nullptr, nullptr}, true);
    batch.Plan(costs, plan);
}

}  // namespace

extern "C" void CvMTestTwoSample(const double* x, const int* m, const double* y, const int* n, const int* method,
                                 const double* max_bytes, const double* max_seconds, const int* threads,
                                 const int* resamples, const int* seed, const int* cancel, double* results,
                                 int* distinct, int* method_used, int* status) {
    double res[3];
    int info[3];
    int unseenDistinct, unseenMethod, unseenStatus;
    distinct = quorvane::OrLocal(distinct, unseenDistinct);
    method_used = quorvane::OrLocal(method_used, unseenMethod);
    status = quorvane::OrLocal(status, unseenStatus);
    if (results == nullptr || !quorvane::SamplesGiven(x, m, y, n)) {
        if (results != nullptr) results[0] = results[1] = results[2] = __builtin_nan("");
        *distinct = 0;
        *method_used = QUORVANE_METHOD_NONE;
        *status = results != nullptr && (m == nullptr || n == nullptr) ? QUORVANE_STATUS_BAD_SIZES
                                                                       : QUORVANE_STATUS_BAD_ARGUMENT;
        return;
    }
    try {
        const Request r = ReadRequest(method, max_bytes, max_seconds, threads, resamples, seed, cancel);
        std::vector<Test> tests(1);
        Test& t = tests.front();
        t.X = x;
        t.Y = y;
        t.M = *m;
        t.N = *n;
        RunCall(tests, r, Output{res, info, nullptr, nullptr}, false);
        if (!t.Finished) throw std::bad_alloc();
    } catch (...) {
        res[0] = res[1] = res[2] = __builtin_nan("");
        info[0] = 0;
        info[1] = QUORVANE_METHOD_NONE;
        info[2] = quorvane::StatusOfCurrentException();
    }
    results[0] = res[0];
    results[1] = res[1];
    results[2] = res[2];
    *distinct = info[0];
    *method_used = info[1];
    *status = info[2];
}

namespace {

// Points each test at its sizes and its two samples in the batch's data:
// x_1, y_1, x_2, y_2, ..., a negative size taking no values.
void PlaceTests(const double* data, const int* sizes, std::vector<Test>& all) {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        Test& t = all[i];
        t.M = sizes[2 * i];
        t.N = sizes[2 * i + 1];
        t.X = data + offset;
        offset += static_cast<std::size_t>(std::max(t.M, 0));
        t.Y = data + offset;
        offset += static_cast<std::size_t>(std::max(t.N, 0));
    }
}

}  // namespace

extern "C" void CvMTestBatchProgress(const double* data, const int* sizes, const int* tests, const int* method,
                                     const double* max_bytes, const double* max_seconds, const int* threads,
                                     const int* resamples, const int* seed, const int* cancel,
                                     QuorvaneProgress progress, void* context, double* results, int* info) {
    if (tests == nullptr || info == nullptr) return;
    const int count = *tests;
    if (count <= 0) return;
    if (results == nullptr || !quorvane::BatchGiven(data, sizes, count))
        return quorvane::FailBatch(count, results, info);
    std::vector<Test> all;
    try {
        const Request r = ReadRequest(method, max_bytes, max_seconds, threads, resamples, seed, cancel);
        all.resize(static_cast<std::size_t>(count));
        PlaceTests(data, sizes, all);
        RunCall(all, r, Output{results, info, progress, context}, true);
        return;
    } catch (...) {
        // Only the bookkeeping of the batch itself gets here (memory): the
        // tests not yet finished fail with its status.
        const int code = quorvane::StatusOfCurrentException();
        int done = 0;
        for (int i = 0; i < count; ++i) done += !all.empty() && all[static_cast<std::size_t>(i)].Finished;
        for (int i = 0; i < count; ++i) {
            if (!all.empty() && all[static_cast<std::size_t>(i)].Finished) continue;
            results[3 * i] = results[3 * i + 1] = results[3 * i + 2] = __builtin_nan("");
            info[3 * i] = 0;
            info[3 * i + 1] = QUORVANE_METHOD_NONE;
            info[3 * i + 2] = code;
            if (progress != nullptr) progress(++done, count, i, context);
        }
    }
}

extern "C" void CvMTestBatch(const double* data, const int* sizes, const int* tests, const int* method,
                             const double* max_bytes, const double* max_seconds, const int* threads,
                             const int* resamples, const int* seed, const int* cancel, double* results, int* info) {
    CvMTestBatchProgress(data, sizes, tests, method, max_bytes, max_seconds, threads, resamples, seed, cancel, nullptr,
                         nullptr, results, info);
}

extern "C" void CvMTestBatchPlan(const double* data, const int* sizes, const int* tests, const int* method,
                                 const double* max_bytes, const int* threads, const int* resamples, double* costs,
                                 int* plan) {
    if (tests == nullptr || plan == nullptr) return;
    const int count = *tests;
    if (count <= 0) return;
    if (costs == nullptr || !quorvane::BatchGiven(data, sizes, count)) {
        for (int i = 0; i < count; ++i) {
            if (costs != nullptr) costs[2 * i] = costs[2 * i + 1] = 0.0;
            plan[4 * i] = 0;
            plan[4 * i + 1] = QUORVANE_METHOD_NONE;
            plan[4 * i + 2] = QUORVANE_STATUS_BAD_ARGUMENT;
            plan[4 * i + 3] = i;
        }
        return;
    }
    try {
        const Request r = ReadRequest(method, max_bytes, nullptr, threads, resamples, nullptr, nullptr);
        std::vector<Test> all(static_cast<std::size_t>(count));
        PlaceTests(data, sizes, all);
        PlanCall(all, r, costs, plan);
    } catch (...) {
        const int code = quorvane::StatusOfCurrentException();
        for (int i = 0; i < count; ++i) {
            costs[2 * i] = costs[2 * i + 1] = 0.0;
            plan[4 * i] = 0;
            plan[4 * i + 1] = QUORVANE_METHOD_NONE;
            plan[4 * i + 2] = code;
            plan[4 * i + 3] = i;
        }
    }
}
