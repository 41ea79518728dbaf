// The method rule for two samples, one test at a time or many at once:
// the exact conditional null within the host's limits; beyond them the
// permutation test where values repeat and the asymptotic p-value where none
// do.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "entry/ExactRun.h"
#include "entry/StatusPolicy.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "statistic/CXCvMTestTies.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXCVMAsymptotic.h"
#include "tailprob/CXCVMTailProb_Ties.h"
#include "tailprob/CXPermutationTest.h"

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

bool KnownMethod(int method) {
    return method == QUORVANE_METHOD_AUTO || method == QUORVANE_METHOD_EXACT || method == QUORVANE_METHOD_PERMUTATION ||
           method == QUORVANE_METHOD_ASYMPTOTIC;
}

// One test in the making.
struct Test {
    const double* X = nullptr;
    const double* Y = nullptr;
    int M = 0, N = 0;
    std::unique_ptr<CXTieBlocks> Blocks;  // null once the test has failed
    double Statistic = __builtin_nan("");
    double PValue = __builtin_nan("");
    double StdError = __builtin_nan("");
    int Distinct = 0;
    int MethodUsed = QUORVANE_METHOD_NONE;
    int Status = QUORVANE_STATUS_OK;
    int Reason = QUORVANE_STATUS_OK;  // why the exact method did not answer
    bool Done = false;

    void Fail(int status) {
        Status = status;
        MethodUsed = QUORVANE_METHOD_NONE;
        Statistic = PValue = StdError = __builtin_nan("");
        Blocks.reset();
        Done = true;
    }
    void Answer(int method, double p, double se) {
        MethodUsed = method;
        PValue = p;
        StdError = se;
        Status = Reason;
        Done = true;
    }
};

bool AnyNaN(const double* v, int count) {
    for (int i = 0; i < count; ++i)
        if (std::isnan(v[i])) return true;
    return false;
}

// Checks the input, forms the blocks and the statistic. A permutation test
// of sizes beyond it fails before the samples are read.
void Prepare(Test& t, int method) {
    if (!quorvane::SizesValid(t.M, t.N)) return t.Fail(QUORVANE_STATUS_BAD_SIZES);
    if (method == QUORVANE_METHOD_PERMUTATION && !CXPermutationTest::SizesFit(t.M, t.N))
        return t.Fail(QUORVANE_STATUS_OUT_OF_RANGE);
    if (AnyNaN(t.X, t.M) || AnyNaN(t.Y, t.N)) return t.Fail(QUORVANE_STATUS_BAD_ARGUMENT);
    try {
        t.Blocks.reset(new CXTieBlocks(t.X, t.M, t.Y, t.N));
        t.Distinct = t.Blocks->Count;
        t.Statistic = CXCvMTestTies(t.M, t.N)(*t.Blocks);
    } catch (...) {
        return t.Fail(quorvane::StatusOfCurrentException());
    }
}

// One exact tabulation: the conditional null of one tied test, or the
// tie-free null shared by the tests of the same sizes; it answers every test
// it holds.
struct ExactJob {
    std::vector<Test*> Tests;
    int Code = QUORVANE_STATUS_OK;  // of the last run
};

// Runs the job's tabulation under the limits and stores the p-values; the
// status of the run.
int RunJob(ExactJob& job, const quorvane::ExactLimits& limits) {
    Test& first = *job.Tests.front();
    if (first.Blocks->TieFree()) {
        return quorvane::RunExact(first.M, first.N, limits, [&](const CXCVMTailProb& p) {
            p.PrepareQueries(quorvane::CountsPerPValue * static_cast<double>(job.Tests.size()));
            for (Test* t : job.Tests) t->PValue = p(t->Statistic);
        });
    }
    return quorvane::RunUnderLimits(limits, [&](CXTabulationMonitor* monitor) {
        const CXCVMTailProb_Ties tail(first.M, first.N, first.Blocks->Sizes.data(), first.Blocks->Count, monitor);
        first.PValue = tail(first.Statistic);
    });
}

// The outcome of a job's final run for each of its tests.
void Settle(ExactJob& job, const Request& r) {
    for (Test* t : job.Tests) {
        if (job.Code == QUORVANE_STATUS_OK)
            t->Answer(QUORVANE_METHOD_EXACT, t->PValue, 0.0);
        else if (r.Method == QUORVANE_METHOD_AUTO && quorvane::ExactOutOfReach(job.Code))
            t->Reason = job.Code;  // a fallback answers
        else
            t->Fail(job.Code);
    }
}

// Whether a run that shared the machine with others may end otherwise alone:
// out of its share of the budget, of time, or of memory.
bool MayDifferAlone(int code) {
    return code == QUORVANE_STATUS_BUDGET || code == QUORVANE_STATUS_TIME_LIMIT || code == QUORVANE_STATUS_NO_MEMORY;
}

// The permutation test or the asymptotic p-value: forced, or the fallback of
// a test that the exact method could not answer.
void AnswerOtherwise(Test& t, const Request& r) {
    if (quorvane::Cancelled(r.Cancel)) return t.Fail(QUORVANE_STATUS_CANCELLED);
    const bool permutation =
        r.Method == QUORVANE_METHOD_PERMUTATION || (r.Method == QUORVANE_METHOD_AUTO && !t.Blocks->TieFree());
    try {
        if (permutation) {
            CXPermutationTest test(*t.Blocks);
            test.CancelFlag = r.Cancel;
            test.MaxSeconds = r.Limits.MaxSeconds;
            const CXPermutationTest::CXResult res = test(r.Resamples, r.Seed, r.Limits.Threads);
            // Out of time: the answer of the resamples done, said by the status.
            if (!res.Complete) t.Reason = QUORVANE_STATUS_TIME_LIMIT;
            t.Answer(QUORVANE_METHOD_PERMUTATION, res.PValue, res.StdError);
        } else {
            const CXCVMAsymptotic a(t.M, t.N);
            t.Answer(QUORVANE_METHOD_ASYMPTOTIC, a(t.Statistic), 0.0);
        }
    } catch (...) {
        t.Fail(quorvane::StatusOfCurrentException());
    }
}

// The whole rule for a set of tests. The statistics are formed on all
// threads. The exact tabulations (tests of equal sizes without repeated
// values share one) first run side by side, one per thread, each on one
// thread and within an equal share of max_bytes, so that together they hold
// at most max_bytes; a run that ends for want of budget, time or memory is
// repeated alone, on every thread and within all of max_bytes, as a single
// call would run it. Exact results do not depend on how a run was made, so
// no result depends on the thread count. The fallbacks follow one at a time,
// each permutation test on every thread.
void RunTests(std::vector<Test>& tests, const Request& r) {
    const int count = static_cast<int>(tests.size());
    quorvane::ForEachIndex(count, r.Limits.Threads, [&](int i) {
        Test& t = tests[static_cast<std::size_t>(i)];
        if (!t.Done) Prepare(t, r.Method);
    });
    if (r.Method == QUORVANE_METHOD_AUTO || r.Method == QUORVANE_METHOD_EXACT) {
        std::vector<ExactJob> jobs;
        std::map<std::pair<int, int>, std::size_t> shared;  // ordered sizes -> job
        for (Test& t : tests) {
            if (t.Done) continue;
            if (t.Blocks->TieFree()) {
                const auto key = std::make_pair(std::min(t.M, t.N), std::max(t.M, t.N));
                const auto at = shared.find(key);
                if (at != shared.end()) {
                    jobs[at->second].Tests.push_back(&t);
                    continue;
                }
                shared[key] = jobs.size();
            }
            jobs.emplace_back();
            jobs.back().Tests.push_back(&t);
        }
        const int jobCount = static_cast<int>(jobs.size());
        const int side = std::min(r.Limits.Threads, jobCount);
        std::vector<char> again(jobs.size(), 1);
        if (side > 1) {
            quorvane::ExactLimits share = r.Limits;
            share.Threads = 1;
            if (share.MaxBytes > 0) share.MaxBytes = std::max(1LL, share.MaxBytes / side);
            quorvane::ForEachIndex(jobCount, side, [&](int j) {
                ExactJob& job = jobs[static_cast<std::size_t>(j)];
                job.Code = quorvane::Cancelled(r.Cancel) ? QUORVANE_STATUS_CANCELLED : RunJob(job, share);
                again[static_cast<std::size_t>(j)] = MayDifferAlone(job.Code) ? 1 : 0;
            });
        }
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            if (again[j])
                jobs[j].Code = quorvane::Cancelled(r.Cancel) ? QUORVANE_STATUS_CANCELLED : RunJob(jobs[j], r.Limits);
            Settle(jobs[j], r);
        }
    }
    for (Test& t : tests)
        if (!t.Done) AnswerOtherwise(t, r);
}

void Publish(const Test& t, double* results, int* distinct, int* methodUsed, int* status) {
    results[0] = t.Statistic;
    results[1] = t.PValue;
    results[2] = t.StdError;
    *distinct = t.Distinct;
    *methodUsed = t.MethodUsed;
    *status = t.Status;
}

}  // namespace

extern "C" void CvMTestTwoSample(const double* x, const int* m, const double* y, const int* n, const int* method,
                                 const double* max_bytes, const double* max_seconds, const int* threads,
                                 const int* resamples, const int* seed, const int* cancel, double* results,
                                 int* distinct, int* method_used, int* status) {
    try {
        const Request r = ReadRequest(method, max_bytes, max_seconds, threads, resamples, seed, cancel);
        std::vector<Test> tests(1);
        Test& t = tests.front();
        t.X = x;
        t.Y = y;
        t.M = *m;
        t.N = *n;
        if (!quorvane::SizesValid(t.M, t.N))
            t.Fail(QUORVANE_STATUS_BAD_SIZES);
        else if (!KnownMethod(r.Method))
            t.Fail(QUORVANE_STATUS_BAD_ARGUMENT);
        else if (quorvane::Cancelled(cancel))
            t.Fail(QUORVANE_STATUS_CANCELLED);
        RunTests(tests, r);
        Publish(t, results, distinct, method_used, status);
    } catch (...) {
        Test failed;
        failed.Fail(quorvane::StatusOfCurrentException());
        Publish(failed, results, distinct, method_used, status);
    }
}

extern "C" void CvMTestBatch(const double* data, const int* sizes, const int* tests, const int* method,
                             const double* max_bytes, const double* max_seconds, const int* threads,
                             const int* resamples, const int* seed, const int* cancel, double* results, int* info) {
    const int count = *tests;
    if (count <= 0) return;
    try {
        const Request r = ReadRequest(method, max_bytes, max_seconds, threads, resamples, seed, cancel);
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
            if (!quorvane::SizesValid(t.M, t.N))
                t.Fail(QUORVANE_STATUS_BAD_SIZES);
            else if (!KnownMethod(r.Method))
                t.Fail(QUORVANE_STATUS_BAD_ARGUMENT);
            else if (quorvane::Cancelled(cancel))
                t.Fail(QUORVANE_STATUS_CANCELLED);
        }
        RunTests(all, r);
        for (int i = 0; i < count; ++i)
            Publish(all[static_cast<std::size_t>(i)], results + 3 * i, info + 3 * i, info + 3 * i + 1,
                    info + 3 * i + 2);
    } catch (...) {
        // Only the bookkeeping of the batch itself gets here (memory).
        Test failed;
        failed.Fail(quorvane::StatusOfCurrentException());
        for (int i = 0; i < count; ++i)
            Publish(failed, results + 3 * i, info + 3 * i, info + 3 * i + 1, info + 3 * i + 2);
    }
}
