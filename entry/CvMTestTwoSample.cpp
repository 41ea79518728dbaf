// The method rule for two samples, one test at a time or many at once: the
// exact conditional null within the host's limits; beyond them the
// permutation test where values repeat and the asymptotic p-value where none
// do. A batch runs its tests side by side on the cores within one budget.
#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "entry/BatchCost.h"
#include "entry/ExactRun.h"
#include "entry/MethodRule.h"
#include "entry/StatusPolicy.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "statistic/CXCvMTestTies.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXCVMAsymptotic.h"
#include "tailprob/CXCVMTailProb_Ties.h"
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

// Threads a call may use: what the host asked, never more than the cores.
int CappedThreads(int threads) { return CXWorkerPool::Threads(threads); }

// One test in the making.
struct Test {
    const double* X = nullptr;
    const double* Y = nullptr;
    int M = 0, N = 0;
    std::unique_ptr<CXTieBlocks> Blocks;  // held while the test waits; null once it is finished
    long long BlockBytes = 0;             // what Blocks holds, in the batch's bookkeeping
    double Statistic = __builtin_nan("");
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
        t.Statistic = CXCvMTestTies(t.M, t.N)(*t.Blocks);
    } catch (...) {
        t.Blocks.reset();
        t.Fail(quorvane::StatusOfCurrentException());
        return false;
    }
    return true;
}

// A piece of work of the batch: one exact tabulation, which answers every
// test it holds (tests without repeated values and of equal sizes share one),
// or one permutation test.
struct Job {
    bool Exact = true;
    std::vector<int> Tests;
    double Work = 0.0;
};

// The exact tabulation of a job under the limits: the p-values into its
// tests; the status of the run.
int RunExactJob(std::vector<Test>& tests, const Job& job, const quorvane::ExactLimits& limits) {
    Test& first = tests[static_cast<std::size_t>(job.Tests.front())];
    if (first.TieFree()) {
        return quorvane::RunExact(first.M, first.N, limits, [&](const CXCVMTailProb& p) {
            p.PrepareQueries(quorvane::CountsPerPValue * static_cast<double>(job.Tests.size()));
            for (int i : job.Tests) {
                Test& t = tests[static_cast<std::size_t>(i)];
                t.PValue = p(t.Statistic);
            }
        });
    }
    return quorvane::RunUnderLimits(limits, [&](CXTabulationMonitor* monitor) {
        const CXCVMTailProb_Ties tail(first.M, first.N, first.Blocks->Sizes.data(), first.Blocks->Count, monitor);
        first.PValue = tail(first.Statistic);
    });
}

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

// Where a test's results go, and who hears of it.
struct Output {
    double* Results;  // 3 per test
    int* Info;        // 3 per test
    QuorvaneProgress Progress;
    void* Context;
};

// The tests of one call and the machine they share. Tests are prepared on
// all threads; then runners (one per thread, the caller among them) take the
// waiting jobs costliest first. A job starts when a thread is free and its
// bytes fit: the tabulation's bytes are not known before it runs, so an exact
// job under a budget runs while no other exact job does, within the whole
// budget less the batch's bookkeeping, exactly as it would alone; without a
// budget exact jobs run side by side. Each job gets a share of the free
// threads in proportion to its estimated work (all of them for the last).
// Exact answers do not depend on how a job was run, so no result depends on
// the thread count or the order.
class Batch {
public:
    // countsBookkeeping: whether the batch's own records and blocks count in
    // the budget (a batch), or the budget bounds the tabulation alone, as in
    // every single-test function.
    Batch(std::vector<Test>& tests, const Request& r, const Output& out, bool countsBookkeeping)
        : Tests(tests), R(r), Out(out), CountsBookkeeping(countsBookkeeping) {
        Threads = CappedThreads(r.Limits.Threads);
        FreeThreads = Threads - 1;  // the caller's thread is the first runner
        Budget = r.Limits.MaxBytes;
        Held = countsBookkeeping ? static_cast<long long>(sizeof(Test)) * static_cast<long long>(tests.size()) : 0;
    }

    void Run() {
        const int count = static_cast<int>(Tests.size());
        quorvane::ForEachIndex(count, Threads, [&](int i) {
            Test& t = Tests[static_cast<std::size_t>(i)];
            if (t.Finished) return;
            if (!Prepare(t, R)) return t.Status == QUORVANE_STATUS_CANCELLED ? Cancel(t) : Finish(t);
            if (CountsBookkeeping) {
                const std::lock_guard<std::mutex> hold(Lock);
                Held += t.BlockBytes;
            }
            if (R.Method == QUORVANE_METHOD_ASYMPTOTIC) {
                AnswerAsymptotic(t, QUORVANE_STATUS_OK);
                Finish(t);
            }
        });
        std::map<std::pair<int, int>, std::size_t> shared;  // ordered sizes -> exact job
        for (int i = 0; i < count; ++i) {
            Test& t = Tests[static_cast<std::size_t>(i)];
            if (t.Finished) continue;
            if (R.Method == QUORVANE_METHOD_PERMUTATION) {
                AddPermutation(i);
                continue;
            }
            if (t.TieFree()) {
                const auto key = std::make_pair(std::min(t.M, t.N), std::max(t.M, t.N));
                const auto at = shared.find(key);
                if (at != shared.end()) {
                    Queue[at->second].Tests.push_back(i);
                    continue;
                }
                shared[key] = Queue.size();
            }
            Job job;
            job.Tests.push_back(i);
            Queue.push_back(std::move(job));
        }
        // The order matters only when jobs can run side by side.
        if (Queue.size() > 1 && Threads > 1) {
            for (Job& job : Queue)
                if (job.Exact) job.Work = ExactWork(Tests[static_cast<std::size_t>(job.Tests.front())]);
        }
        SortQueue();
        Dispatch();
    }

private:
    std::vector<Test>& Tests;
    const Request& R;
    Output Out;
    bool CountsBookkeeping;
    int Threads;
    long long Budget;  // 0: none

    std::mutex Lock;  // guards everything below
    std::condition_variable Wake;
    std::vector<Job> Queue;  // waiting, costliest first
    int FreeThreads;          // threads neither running a runner nor held by a job
    int Running = 0;          // jobs running
    int Idle = 0;             // runners waiting for a job
    std::vector<std::thread> Started;  // runners beyond the caller
    bool ExactRunning = false;  // under a budget: an exact job holds the budget
    // The batch's own bytes: its records and the blocks of every test, as if
    // all were held at once, so that what is left for a tabulation does not
    // depend on which tests happen to be finished.
    long long Held;

    std::mutex ProgressLock;  // one progress call at a time
    int Done = 0;

    // Throws std::bad_alloc when the estimate's memory cannot be had.
    static double ExactWork(const Test& t) {
        if (t.TieFree()) return quorvane::EstimateTabulation(t.M, t.N, nullptr, 0).Work;
        return quorvane::EstimateTabulation(t.M, t.N, t.Blocks->Sizes.data(), t.Blocks->Count).Work;
    }

    void AddPermutation(int i) {
        const Test& t = Tests[static_cast<std::size_t>(i)];
        Job job;
        job.Exact = false;
        job.Tests.push_back(i);
        job.Work = static_cast<double>(R.Resamples) * (static_cast<double>(t.M) + t.N);
        Queue.push_back(std::move(job));
    }

    void SortQueue() {
        // Costliest first, ties by the first test's index (std::sort: no
        // temporary buffer to fail quietly).
        std::sort(Queue.begin(), Queue.end(), [](const Job& a, const Job& b) {
            return a.Work != b.Work ? a.Work > b.Work : a.Tests.front() < b.Tests.front();
        });
    }

    // Publishes a finished test and counts it.
    void Finish(Test& t) {
        const std::size_t i = static_cast<std::size_t>(&t - Tests.data());
        double* results = Out.Results + 3 * i;
        int* info = Out.Info + 3 * i;
        results[0] = t.Statistic;
        results[1] = t.PValue;
        results[2] = t.StdError;
        info[0] = t.Distinct;
        info[1] = t.MethodUsed;
        info[2] = t.Status;
        t.Finished = true;
        Release(t);
        const std::lock_guard<std::mutex> hold(ProgressLock);
        ++Done;
        if (Out.Progress != nullptr) Out.Progress(Done, static_cast<int>(Tests.size()), static_cast<int>(i), Out.Context);
    }

    // A test stopped by the host: marked, not counted.
    void Cancel(Test& t) {
        t.Fail(QUORVANE_STATUS_CANCELLED);
        const std::size_t i = static_cast<std::size_t>(&t - Tests.data());
        Out.Results[3 * i] = Out.Results[3 * i + 1] = Out.Results[3 * i + 2] = t.Statistic;
        Out.Info[3 * i] = t.Distinct;
        Out.Info[3 * i + 1] = t.MethodUsed;
        Out.Info[3 * i + 2] = t.Status;
        t.Finished = true;
        Release(t);
    }

    void Release(Test& t) {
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

    // Whether job j may start now.
    // A runner is free to take it: the bytes decide.
    bool Admissible(const Job& job) const { return !job.Exact || Budget == 0 || !ExactRunning; }

    // Runners take the waiting jobs: the caller's thread is the first, and a
    // runner that takes a job while more could start and no runner is idle
    // starts another. A runner holds one thread and its job's tabulation the
    // job's other threads; runners never end before the batch does, so at no
    // moment do more than Threads threads work or wait for it, the caller's
    // among them. Where a thread cannot be started there are fewer runners.
    void Dispatch() {
        Runner();
        std::vector<std::thread> started;
        {
            const std::lock_guard<std::mutex> hold(Lock);
            started.swap(Started);
        }
        for (std::thread& t : started) t.join();
    }

    // Whether some waiting job may start now.
    bool AnyAdmissible() const {
        for (const Job& job : Queue)
            if (Admissible(job)) return true;
        return false;
    }

    void Runner() {
        std::unique_lock<std::mutex> hold(Lock);
        for (;;) {
            std::size_t pick = Queue.size();
            for (std::size_t j = 0; j < Queue.size(); ++j)
                if (Admissible(Queue[j])) {
                    pick = j;
                    break;
                }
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
            Job job;
            job = std::move(Queue[pick]);
            Queue.erase(Queue.begin() + static_cast<std::ptrdiff_t>(pick));
            double waiting = job.Work;
            for (const Job& q : Queue) waiting += q.Work;
            int extra = FreeThreads;  // threads beyond the runner's own
            if (!Queue.empty() && waiting > 0.0) {
                const double share = std::ceil(static_cast<double>(Threads) * job.Work / waiting) - 1.0;
                extra = static_cast<int>(std::max(0.0, std::min(share, static_cast<double>(FreeThreads))));
            }
            FreeThreads -= extra;
            ++Running;
            const bool holdsBudget = job.Exact && Budget > 0;
            if (holdsBudget) ExactRunning = true;
            const long long room = Budget - Held;
            if (Idle == 0 && FreeThreads >= 1 && AnyAdmissible()) {
                --FreeThreads;
                try {
                    Started.emplace_back([this] { Runner(); });
                } catch (...) {
                    ++FreeThreads;  // one runner fewer
                }
            }
            hold.unlock();
            RunJob(job, extra + 1, room);
            hold.lock();
            FreeThreads += extra;
            --Running;
            if (holdsBudget) ExactRunning = false;
            Wake.notify_all();
        }
    }

    // Runs a job; its fallbacks join the queue.
    void RunJob(const Job& job, int threads, long long room) {
        std::vector<Job> follow;
        int failure = QUORVANE_STATUS_OK;
        try {
            Execute(job, threads, room, follow);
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
            Queue.erase(std::remove_if(Queue.begin(), Queue.end(),
                                       [&](const Job& q) {
                                           return Tests[static_cast<std::size_t>(q.Tests.front())].Finished;
                                       }),
                        Queue.end());
        }
        SortQueue();
    }

    // Runs one job on `threads` threads, the exact one within `room` bytes
    // (under a budget); fallbacks that need a permutation test go to follow.
    void Execute(const Job& job, int threads, long long room, std::vector<Job>& follow) {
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
        int code;
        if (Budget > 0 && room < 1) {
            code = QUORVANE_STATUS_BUDGET;  // the bookkeeping alone fills the budget
        } else {
            quorvane::ExactLimits limits = R.Limits;
            limits.Threads = threads;
            if (Budget > 0) limits.MaxBytes = room;
            code = RunExactJob(Tests, job, limits);
        }
        for (int i : job.Tests) {
            Test& t = Tests[static_cast<std::size_t>(i)];
            const quorvane::MethodDecision d = quorvane::DecideMethod(R.Method, true, t.TieFree(), code);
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

// Whether the exact null of sizes m and n lies in the exact range: 64-bit
// statistics and a path total within the double range.
bool ExactInRange(int m, int n) {
    if (!CXCVMTailProb::StatisticsFit(m, n)) return false;
    const double logTotal = std::lgamma(static_cast<double>(m) + n + 1) - std::lgamma(static_cast<double>(m) + 1) -
                            std::lgamma(static_cast<double>(n) + 1);
    return logTotal < 709.0;
}

// The plan of a batch: the steps of Batch::Run up to the first tabulation,
// with the estimates in place of the runs.
void PlanCall(std::vector<Test>& tests, const Request& r, double* costs, int* plan) {
    const int count = static_cast<int>(tests.size());
    std::vector<char> ready(tests.size(), 0);
    quorvane::ForEachIndex(count, CappedThreads(r.Limits.Threads), [&](int i) {
        ready[static_cast<std::size_t>(i)] = Prepare(tests[static_cast<std::size_t>(i)], r) ? 1 : 0;
    });
    long long held = static_cast<long long>(sizeof(Test)) * count;
    for (const Test& t : tests) held += t.BlockBytes;
    const long long budget = r.Limits.MaxBytes;
    std::map<std::pair<int, int>, int> shared;  // ordered sizes -> first test of the group
    for (int i = 0; i < count; ++i) {
        Test& t = tests[static_cast<std::size_t>(i)];
        double* c = costs + 2 * i;
        int* p = plan + 4 * i;
        c[0] = c[1] = 0.0;
        p[0] = t.Distinct;
        p[1] = t.MethodUsed;
        p[2] = t.Status;
        p[3] = i;
        if (!ready[static_cast<std::size_t>(i)]) continue;
        const double points = static_cast<double>(t.M) + t.N;
        if (r.Method == QUORVANE_METHOD_ASYMPTOTIC || r.Method == QUORVANE_METHOD_PERMUTATION) {
            p[1] = r.Method;
            p[2] = QUORVANE_STATUS_OK;
            c[1] = r.Method == QUORVANE_METHOD_PERMUTATION ? r.Resamples * points : points;
            continue;
        }
        const bool tieFree = t.TieFree();
        if (tieFree) {
            const auto key = std::make_pair(std::min(t.M, t.N), std::max(t.M, t.N));
            const auto at = shared.find(key);
            if (at != shared.end()) {
                const int* first = plan + 4 * at->second;
                if (first[1] == QUORVANE_METHOD_EXACT) {
                    p[1] = first[1];
                    p[2] = first[2];
                    p[3] = at->second;
                    continue;
                }
            } else {
                shared[key] = i;
            }
        }
        int outcome = QUORVANE_STATUS_OK;
        quorvane::CostEstimate e{0.0, 0.0};
        if (!ExactInRange(t.M, t.N)) {
            outcome = QUORVANE_STATUS_OUT_OF_RANGE;
        } else {
            e = tieFree ? quorvane::EstimateTabulation(t.M, t.N, nullptr, 0)
                        : quorvane::EstimateTabulation(t.M, t.N, t.Blocks->Sizes.data(), t.Blocks->Count);
            if (budget > 0 && e.Bytes > static_cast<double>(budget - held)) outcome = QUORVANE_STATUS_BUDGET;
        }
        const quorvane::MethodDecision d = quorvane::DecideMethod(r.Method, true, tieFree, outcome);
        p[1] = d.Method;
        p[2] = d.Status;
        if (d.Method == QUORVANE_METHOD_EXACT) {
            c[0] = e.Bytes;
            c[1] = e.Work + points;
        } else if (d.Method == QUORVANE_METHOD_PERMUTATION) {
            c[1] = r.Resamples * points;
        } else if (d.Method == QUORVANE_METHOD_ASYMPTOTIC) {
            c[1] = points;
        }
    }
}

}  // namespace

extern "C" void CvMTestTwoSample(const double* x, const int* m, const double* y, const int* n, const int* method,
                                 const double* max_bytes, const double* max_seconds, const int* threads,
                                 const int* resamples, const int* seed, const int* cancel, double* results,
                                 int* distinct, int* method_used, int* status) {
    double res[3];
    int info[3];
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

extern "C" void CvMTestBatchProgress(const double* data, const int* sizes, const int* tests, const int* method,
                                     const double* max_bytes, const double* max_seconds, const int* threads,
                                     const int* resamples, const int* seed, const int* cancel,
                                     QuorvaneProgress progress, void* context, double* results, int* info) {
    const int count = *tests;
    if (count <= 0) return;
    std::vector<Test> all;
    try {
        const Request r = ReadRequest(method, max_bytes, max_seconds, threads, resamples, seed, cancel);
        all.resize(static_cast<std::size_t>(count));
        std::size_t offset = 0;
        for (int i = 0; i < count; ++i) {
            Test& t = all[static_cast<std::size_t>(i)];
            t.M = sizes[2 * i];
            t.N = sizes[2 * i + 1];
            t.X = data + offset;
            offset += static_cast<std::size_t>(std::max(t.M, 0));
            t.Y = data + offset;
            offset += static_cast<std::size_t>(std::max(t.N, 0));
        }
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
    const int count = *tests;
    if (count <= 0) return;
    try {
        const Request r = ReadRequest(method, max_bytes, nullptr, threads, resamples, nullptr, nullptr);
        std::vector<Test> all(static_cast<std::size_t>(count));
        std::size_t offset = 0;
        for (int i = 0; i < count; ++i) {
            Test& t = all[static_cast<std::size_t>(i)];
            t.M = sizes[2 * i];
            t.N = sizes[2 * i + 1];
            t.X = data + offset;
            offset += static_cast<std::size_t>(std::max(t.M, 0));
            t.Y = data + offset;
            offset += static_cast<std::size_t>(std::max(t.N, 0));
        }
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
