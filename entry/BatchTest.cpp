/*
 * Checks each test of a batch, computes its statistic, and answers it by permutation or
 * asymptotically. PlaceTests points the tests into the caller's data, which must stay alive while
 * they are read. PrepareTest must then succeed before RunPermutation or AnswerAsymptotic, which
 * use the tie blocks and the statistic it stores. An exception caught in these three becomes the
 * test's status.
 */
#include "entry/BatchTest.h"

#include <algorithm>
#include <cmath>

#include "entry/MethodRule.h"
#include "entry/StatusPolicy.h"
#include "entry/TailProbChoice.h"
#include "statistic/CXCvMTestTies.h"
#include "tailprob/CXCVMAsymptotic.h"
#include "tailprob/CXPermutationTest.h"

namespace quorvane {

namespace {

constexpr int kDefaultResamples = 100000;

bool AnyNaN(const double* v, int count) {
    for (int i = 0; i < count; ++i)
        if (std::isnan(v[i])) return true;
    return false;
}

}  // namespace

BatchRequest ReadBatchRequest(const int* method, const double* maxBytes, const double* maxSeconds, const int* threads,
                              const int* resamples, const int* seed, const int* cancel) {
    BatchRequest r;
    r.Method = method == nullptr ? QUORVANE_METHOD_AUTO : *method;
    r.Limits.MaxBytes = BudgetBytes(maxBytes);
    r.Limits.MaxSeconds = TimeLimit(maxSeconds);
    r.Limits.Threads = ThreadCount(threads);
    r.Limits.Cancel = cancel;
    // Null, zero and negative counts all take the default, so a request for 0 resamples runs
    // 100000.
    r.Resamples = resamples == nullptr || *resamples < 1 ? kDefaultResamples : *resamples;
    // The seed as CvMTestPValPermutation reads it, so both give one answer.
    r.Seed = static_cast<std::uint64_t>(static_cast<std::uint32_t>(seed == nullptr ? 0 : *seed));
    r.Cancel = cancel;
    return r;
}

// Wipes the statistic along with the p-value, but leaves Finished and Blocks alone: the caller
// still has to close the test.
void BatchTest::Fail(int status) {
    Status = status;
    MethodUsed = QUORVANE_METHOD_NONE;
    Statistic = PValue = StdError = __builtin_nan("");
}

void BatchTest::Answer(int method, int status, double p, double se) {
    MethodUsed = method;
    Status = status;
    PValue = p;
    StdError = se;
}

// The order of the checks decides which status a test with several faults reports: sizes come
// first, NaN values last.
bool PrepareTest(BatchTest& t, const BatchRequest& r) {
    if (!SizesValid(t.M, t.N)) {
        t.Fail(QUORVANE_STATUS_BAD_SIZES);
        return false;
    }
    // Asked before any exact attempt, only to reject a request that leads to no method; any other
    // decision is dropped here.
    const MethodDecision d = DecideMethod(r.Method, true, false, kExactNotTried);
    if (d.Method == QUORVANE_METHOD_NONE) {
        t.Fail(d.Status);
        return false;
    }
    if (Cancelled(r.Cancel)) {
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
        // Counts capacity rather than size, since that is the memory the vectors hold against the
        // budget.
        t.BlockBytes = static_cast<long long>(sizeof(CXTieBlocks)) +
                       static_cast<long long>(sizeof(int)) *
                           static_cast<long long>(t.Blocks->Sizes.capacity() + t.Blocks->Firsts.capacity());
        t.Distinct = t.Blocks->Count;
        const CXCvMTestTies stat(t.M, t.N);
        t.Statistic = stat(*t.Blocks);
        if (stat.IntegerStatisticFits()) {
            const unsigned __int128 u = stat.IntegerStatistic(*t.Blocks);
            // The largest value that passes is 2^63 - 1; 2^63 itself would not fit the signed U.
            t.UFits = u < (static_cast<unsigned __int128>(1) << 63);
            if (t.UFits) t.U = static_cast<long long>(u);
        }
    } catch (...) {
        t.Blocks.reset();
        t.Fail(StatusOfCurrentException());
        return false;
    }
    return true;
}

// Each test's X values are followed directly by its Y values: sizes {3, 2, 4, 1} put X and Y at 0
// and 3, then at 5 and 9.
void PlaceTests(const double* data, const int* sizes, std::vector<BatchTest>& all) {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        BatchTest& t = all[i];
        t.M = sizes[2 * i];
        t.N = sizes[2 * i + 1];
        t.X = data + offset;
        // A negative size advances by nothing, so the offset cannot wrap around.
        offset += static_cast<std::size_t>(std::max(t.M, 0));
        t.Y = data + offset;
        offset += static_cast<std::size_t>(std::max(t.N, 0));
    }
}

double PermutationWork(const BatchTest& t, int resamples) { return static_cast<double>(resamples) * AsymptoticWork(t); }

// The cast comes before the sum, so two large sizes cannot overflow an int.
double AsymptoticWork(const BatchTest& t) { return static_cast<double>(t.M) + t.N; }

// Returns OK even when time ran out, as the test then has an answer; another code means Fail has
// already replaced the status and the statistic.
int RunPermutation(BatchTest& t, const BatchRequest& r, int threads, int reason) {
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
        const int code = StatusOfCurrentException();
        t.Fail(code);
        return code;
    }
}

void AnswerAsymptotic(BatchTest& t, int reason) {
    try {
        const CXCVMAsymptotic a(t.M, t.N);
        t.Answer(QUORVANE_METHOD_ASYMPTOTIC, reason, a(t.Statistic), 0.0);
    } catch (...) {
        t.Fail(StatusOfCurrentException());
    }
}

}  // namespace quorvane
