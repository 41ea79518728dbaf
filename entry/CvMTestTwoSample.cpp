// The method rule for two samples, one test at a time or many at once: the
// exact conditional null within the host's limits; beyond them the
// permutation test where values repeat and the asymptotic p-value where none
// do. The C functions read their arguments and hand the tests to the
// batch's stages: preparation (BatchTest), planning (BatchPlanning) and
// scheduling (BatchScheduler).
#include <new>
#include <vector>

#include "entry/BatchScheduler.h"
#include "entry/BatchTest.h"
#include "entry/NullArguments.h"
#include "entry/StatusPolicy.h"
#include "quorvane.h"

namespace {

using quorvane::BatchOutput;
using quorvane::BatchRequest;
using quorvane::BatchScheduler;
using quorvane::BatchTest;

// Every test not yet finished fails with the status of the exception being
// handled (the bookkeeping of the batch itself ran out of memory), counted
// as by the batch.
void FailRest(const std::vector<BatchTest>& all, int count, const BatchOutput& out, double* results, int* info) {
    // Must be read while the caller's catch block is still active, because the status comes from
    // the exception in flight.
    const int code = quorvane::StatusOfCurrentException();
    int done = 0;
    // The vector is empty when the exception came before or during its resize; then no test counts
    // as finished and all of them are failed below. Otherwise the count starts at the finished
    // tests so that progress carries on from there: with 5 tests and 3 finished, the reports below
    // say 4 and 5.
    for (int i = 0; i < count; ++i) done += !all.empty() && all[static_cast<std::size_t>(i)].Finished;
    for (int i = 0; i < count; ++i) {
        if (!all.empty() && all[static_cast<std::size_t>(i)].Finished) continue;
        // Each test owns three consecutive slots in both arrays, so test 2 fills indices 6 to 8.
        // Finished tests were skipped above and keep their answers.
        results[3 * i] = results[3 * i + 1] = results[3 * i + 2] = __builtin_nan("");
        info[3 * i] = 0;
        info[3 * i + 1] = QUORVANE_METHOD_NONE;
        info[3 * i + 2] = code;
        ++done;
        if (out.Progress != nullptr) out.Progress(done, count, i, out.Context);
        if (out.WorkProgress != nullptr) out.WorkProgress(done, count, i, 0.0, 0.0, out.Context);
    }
}

// Shared body of the batch entry points that run tests; they differ only in which callback they
// put in out. Without a test count or an info array there is nowhere to report a status, so the
// call returns silently. With info present, a null results array or unusable data is reported
// through FailBatch instead.
void RunBatch(const double* data, const int* sizes, const int* tests, const int* method, const double* max_bytes,
              const double* max_seconds, const int* threads, const int* resamples, const int* seed, const int* cancel,
              BatchOutput out) {
    if (tests == nullptr || out.Info == nullptr) return;
    const int count = *tests;
    if (count <= 0) return;
    if (out.Results == nullptr || !quorvane::BatchGiven(data, sizes, count))
        return quorvane::FailBatch(count, out.Results, out.Info);
    // Declared outside the try block so that the handler can still see which tests finished before
    // the exception.
    std::vector<BatchTest> all;
    try {
        const BatchRequest r =
            quorvane::ReadBatchRequest(method, max_bytes, max_seconds, threads, resamples, seed, cancel);
        // Sized once, before the tests are placed and the scheduler is built on the vector.
        all.resize(static_cast<std::size_t>(count));
        quorvane::PlaceTests(data, sizes, all);
        BatchScheduler batch(all, r, out, true);
        batch.Run();
    } catch (...) {
        FailRest(all, count, out, out.Results, out.Info);
    }
}

}  // namespace

// Runs a single test as a batch of one, so it goes through the same scheduler as the batch
// functions. The scheduler's three info values are handed out at the end through the separate
// distinct, method_used and status pointers.
extern "C" void CvMTestTwoSampleProgress(const double* x, const int* m, const double* y, const int* n,
                                         const int* method, const double* max_bytes, const double* max_seconds,
                                         const int* threads, const int* resamples, const int* seed, const int* cancel,
                                         QuorvaneWorkProgress progress, void* context, double* results, int* distinct,
                                         int* method_used, int* status) {
    // The scheduler writes to these local arrays, and the caller's outputs are filled from them
    // only after the run has succeeded or failed.
    double res[3];
    int info[3];
    int unseenDistinct, unseenMethod, unseenStatus;
    // These three outputs are optional: a null pointer is redirected to a local, so the later
    // writes need no checks.
    distinct = quorvane::OrLocal(distinct, unseenDistinct);
    method_used = quorvane::OrLocal(method_used, unseenMethod);
    status = quorvane::OrLocal(status, unseenStatus);
    if (results == nullptr || !quorvane::SamplesGiven(x, m, y, n)) {
        // A null results array still lets the other three outputs report the failure. A null size
        // pointer gives BAD_SIZES only when results is present; the remaining cases here give
        // BAD_ARGUMENT.
        if (results != nullptr) results[0] = results[1] = results[2] = __builtin_nan("");
        *distinct = 0;
        *method_used = QUORVANE_METHOD_NONE;
        *status = results != nullptr && (m == nullptr || n == nullptr) ? QUORVANE_STATUS_BAD_SIZES
                                                                       : QUORVANE_STATUS_BAD_ARGUMENT;
        return;
    }
    try {
        const BatchRequest r =
            quorvane::ReadBatchRequest(method, max_bytes, max_seconds, threads, resamples, seed, cancel);
        std::vector<BatchTest> tests(1);
        BatchTest& t = tests.front();
        // The samples arrive as two separate arrays, so the fields are set directly rather than
        // through PlaceTests, which takes one data array and a list of sizes.
        t.X = x;
        t.Y = y;
        t.M = *m;
        t.N = *n;
        BatchOutput out;
        out.Results = res;
        out.Info = info;
        out.WorkProgress = progress;
        out.Context = context;
        BatchScheduler batch(tests, r, out, false);
        batch.Run();
        // A run that returns without finishing the test is sent to the handler below, since res
        // and info might otherwise be copied out without ever having been set.
        if (!t.Finished) throw std::bad_alloc();
    } catch (...) {
        // Replaces anything the run may have written before it failed, so no partial answer
        // reaches the caller.
        res[0] = res[1] = res[2] = __builtin_nan("");
        info[0] = 0;
        info[1] = QUORVANE_METHOD_NONE;
        info[2] = quorvane::StatusOfCurrentException();
    }
    // Success and failure meet here, with all six local values set on either path.
    results[0] = res[0];
    results[1] = res[1];
    results[2] = res[2];
    *distinct = info[0];
    *method_used = info[1];
    *status = info[2];
}

extern "C" void CvMTestTwoSample(const double* x, const int* m, const double* y, const int* n, const int* method,
                                 const double* max_bytes, const double* max_seconds, const int* threads,
                                 const int* resamples, const int* seed, const int* cancel, double* results,
                                 int* distinct, int* method_used, int* status) {
    CvMTestTwoSampleProgress(x, m, y, n, method, max_bytes, max_seconds, threads, resamples, seed, cancel, nullptr,
                             nullptr, results, distinct, method_used, status);
}

// Here the callback goes into WorkProgress, which receives two more doubles per report than
// Progress does.
extern "C" void CvMTestBatchProgressWork(const double* data, const int* sizes, const int* tests, const int* method,
                                         const double* max_bytes, const double* max_seconds, const int* threads,
                                         const int* resamples, const int* seed, const int* cancel,
                                         QuorvaneWorkProgress progress, void* context, double* results, int* info) {
    BatchOutput out;
    out.Results = results;
    out.Info = info;
    out.WorkProgress = progress;
    out.Context = context;
    RunBatch(data, sizes, tests, method, max_bytes, max_seconds, threads, resamples, seed, cancel, out);
}

extern "C" void CvMTestBatchProgress(const double* data, const int* sizes, const int* tests, const int* method,
                                     const double* max_bytes, const double* max_seconds, const int* threads,
                                     const int* resamples, const int* seed, const int* cancel,
                                     QuorvaneProgress progress, void* context, double* results, int* info) {
    BatchOutput out;
    out.Results = results;
    out.Info = info;
    out.Progress = progress;
    out.Context = context;
    RunBatch(data, sizes, tests, method, max_bytes, max_seconds, threads, resamples, seed, cancel, out);
}

// Passes a null callback, which FailRest tests for before each report.
extern "C" void CvMTestBatch(const double* data, const int* sizes, const int* tests, const int* method,
                             const double* max_bytes, const double* max_seconds, const int* threads,
                             const int* resamples, const int* seed, const int* cancel, double* results, int* info) {
    CvMTestBatchProgress(data, sizes, tests, method, max_bytes, max_seconds, threads, resamples, seed, cancel, nullptr,
                         nullptr, results, info);
}

// Reports how the tests would be handled without returning any p-values: two costs and four plan
// entries per test. No time limit, seed or cancel flag is taken, so null stands in for each when
// the request is read.
extern "C" void CvMTestBatchPlan(const double* data, const int* sizes, const int* tests, const int* method,
                                 const double* max_bytes, const int* threads, const int* resamples, double* costs,
                                 int* plan) {
    if (tests == nullptr || plan == nullptr) return;
    const int count = *tests;
    if (count <= 0) return;
    if (costs == nullptr || !quorvane::BatchGiven(data, sizes, count)) {
        for (int i = 0; i < count; ++i) {
            // costs may itself be the missing argument, so it is checked before each write, while
            // plan is known to be present.
            if (costs != nullptr) costs[2 * i] = costs[2 * i + 1] = 0.0;
            plan[4 * i] = 0;
            plan[4 * i + 1] = QUORVANE_METHOD_NONE;
            plan[4 * i + 2] = QUORVANE_STATUS_BAD_ARGUMENT;
            // The fourth entry falls back to the test's own index: for three tests, plan[3],
            // plan[7] and plan[11] become 0, 1 and 2.
            plan[4 * i + 3] = i;
        }
        return;
    }
    try {
        const BatchRequest r =
            quorvane::ReadBatchRequest(method, max_bytes, nullptr, threads, resamples, nullptr, nullptr);
        std::vector<BatchTest> all(static_cast<std::size_t>(count));
        quorvane::PlaceTests(data, sizes, all);
        // An empty output is enough here because Plan writes straight to costs and plan.
        BatchScheduler batch(all, r, BatchOutput(), true);
        batch.Plan(costs, plan);
    } catch (...) {
        // Unlike FailRest, this keeps nothing from before the exception: all tests get zero costs,
        // no method and the same status. costs needs no null check here, as the early return above
        // has already dealt with that case.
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
