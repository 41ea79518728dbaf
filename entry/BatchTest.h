// One test of a batch (or of a single two-sample call) and its preparation:
// what the host asked for, read once; the test's samples read, checked and
// formed into blocks of equal values, and its statistic.
#ifndef QUORVANE_BATCHTEST_H
#define QUORVANE_BATCHTEST_H

#include <cstdint>
#include <memory>
#include <vector>

#include "entry/ExactRun.h"
#include "quorvane.h"
#include "statistic/CXTieBlocks.h"

namespace quorvane {

// What the host asked for, read once.
struct BatchRequest {
    int Method = QUORVANE_METHOD_AUTO;
    ExactLimits Limits;
    int Resamples = 0;
    std::uint64_t Seed = 0;
    const int* Cancel = nullptr;
};

// Reads the host's arguments as every two-sample function takes them (null
// pointers: the defaults).
BatchRequest ReadBatchRequest(const int* method, const double* maxBytes, const double* maxSeconds, const int* threads,
                              const int* resamples, const int* seed, const int* cancel);

// One test in the making.
struct BatchTest {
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

    void Fail(int status);
    void Answer(int method, int status, double p, double se);
    bool TieFree() const { return Blocks->TieFree(); }
    // The blocks as the one-statistic path takes them: null without ties.
    const int* BlockSizes() const { return TieFree() ? nullptr : Blocks->Sizes.data(); }
    int BlockCount() const { return TieFree() ? 0 : Blocks->Count; }
};

// Reads one test: its sizes, the method, the host's stop request, its
// values; forms the blocks and the statistic. False when the test is over
// (failed or cancelled: its status set).
bool PrepareTest(BatchTest& t, const BatchRequest& r);

// Points each test at its sizes and its two samples in the batch's data:
// x_1, y_1, x_2, y_2, ..., a negative size taking no values.
void PlaceTests(const double* data, const int* sizes, std::vector<BatchTest>& all);

// The estimated work of the permutation test of t, and of its asymptotic
// p-value (the walk over the values), in the units of the exact estimate.
double PermutationWork(const BatchTest& t, int resamples);
double AsymptoticWork(const BatchTest& t);

// The permutation test of t on `threads` threads: its answer carries
// `reason` (OK, or why the exact method did not answer), or TIME_LIMIT when
// the time ran out. Returns OK, or the status with which t failed.
int RunPermutation(BatchTest& t, const BatchRequest& r, int threads, int reason);

// The asymptotic p-value of t, carrying `reason`.
void AnswerAsymptotic(BatchTest& t, int reason);

}  // namespace quorvane

#endif
