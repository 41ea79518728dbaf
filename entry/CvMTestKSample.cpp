// The method rule for k groups: the exact conditional null of the one
// observed statistic within the host's limits, planned before it runs;
// beyond them the permutation test where values repeat and the asymptotic
// p-value where none do.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "entry/ExactRun.h"
#include "entry/MethodRule.h"
#include "entry/StatusPolicy.h"
#include "quorvane.h"
#include "statistic/CXCvMTestKSample.h"
#include "statistic/CXKSampleBlocks.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXCVMAsymptotic.h"
#include "tailprob/CXKSampleAsymptotic.h"
#include "tailprob/CXKSamplePermutationTest.h"
#include "tailprob/CXKSampleTailProb.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

constexpr int kDefaultResamples = 100000;

// The answer of one call, written to the host's cells at the end.
struct Answer {
    double Results[3] = {__builtin_nan(""), __builtin_nan(""), __builtin_nan("")};
    int Distinct = 0;
    int Method = QUORVANE_METHOD_NONE;
    int Status = QUORVANE_STATUS_OK;

    void Fail(int status) {
        Status = status;
        Method = QUORVANE_METHOD_NONE;
        Results[0] = Results[1] = Results[2] = __builtin_nan("");
    }
};

// Sizes of at least 1, at least two groups, N within 32 bits.
bool GroupSizesValid(const int* sizes, int k) {
    if (k < 2) return false;
    long long total = 0;
    for (int i = 0; i < k; ++i) {
        if (sizes[i] < 1) return false;
        total += sizes[i];
        if (total > INT_MAX) return false;
    }
    return true;
}

// The exact p-value of the observed U, planned on one thread first: beyond
// the budget the status is BUDGET before any tabulation; then as many of the
// limits' threads as the plan lets fit.
int RunExact(const std::vector<int>& sizes, const CXKSampleBlocks& blocks, unsigned __int128 u,
             const quorvane::ExactLimits& limits, double& p) {
    return quorvane::RunUnderLimits(limits, [&](CXTabulationMonitor* monitor) {
        const int threads = monitor->ThreadCount();
        const bool tieFree = blocks.TieFree();
        CXKSampleTailProb tail(sizes.data(), blocks.Groups, tieFree ? nullptr : blocks.Sizes.data(),
                               tieFree ? 0 : blocks.Count, monitor);
        // The tabulation's statistics fit in 63 bits, so does u.
        const long long t = static_cast<long long>(u);
        const long long budget = monitor->MaxBytes;
        int use = threads;
        if (budget > 0) {
            if (tail.BoundBytes() + tail.PlannedBytes(t, 1) > budget) throw CXBudgetExceeded();
            while (use > 1 && tail.BoundBytes() + tail.PlannedBytes(t, use) > budget) --use;
        }
        monitor->Threads = use;
        p = tail.PValue(t);
    });
}

// The permutation test; the status of the answer, or the failure's.
void RunPermutation(const CXKSampleBlocks& blocks, const quorvane::ExactLimits& limits, int resamples,
                    std::uint64_t seed, int reason, Answer& a) {
    try {
        CXKSamplePermutationTest test(blocks);
        test.CancelFlag = limits.Cancel;
        test.MaxSeconds = limits.MaxSeconds;
        const CXKSamplePermutationTest::CXResult r = test(resamples, seed, limits.Threads);
        a.Method = QUORVANE_METHOD_PERMUTATION;
        a.Status = r.Complete ? reason : QUORVANE_STATUS_TIME_LIMIT;
        a.Results[1] = r.PValue;
        a.Results[2] = r.StdError;
    } catch (...) {
        a.Fail(quorvane::StatusOfCurrentException());
    }
}

void Run(const double* data, const int* sizes, int k, int method, const quorvane::ExactLimits& limits, int resamples,
         std::uint64_t seed, Answer& a) {
    if (quorvane::Cancelled(limits.Cancel)) return a.Fail(QUORVANE_STATUS_CANCELLED);
    if (!GroupSizesValid(sizes, k)) return a.Fail(QUORVANE_STATUS_BAD_SIZES);
    const quorvane::MethodDecision first = quorvane::DecideMethod(method, true, false, quorvane::kExactNotTried);
    if (first.Method == QUORVANE_METHOD_NONE) return a.Fail(first.Status);
    std::vector<int> one(static_cast<std::size_t>(k) + 1, 0);
    std::copy(sizes, sizes + k, one.begin() + 1);
    // The statistic of these sizes must fit in 128 bits, before the values
    // are read.
    const CXCvMTestKSample stat(one.data(), k);
    const CXKSampleBlocks blocks(data, one.data(), k);
    if (blocks.HasNaN) return a.Fail(QUORVANE_STATUS_BAD_ARGUMENT);
    a.Distinct = blocks.Count;
    a.Results[0] = stat(blocks);
    const unsigned __int128 u = stat.IntegerStatistic(blocks);
    int exact = quorvane::kExactNotTried;
    double p = __builtin_nan("");
    if (first.Method == QUORVANE_METHOD_EXACT) {
        exact = RunExact(one, blocks, u, limits, p);
        if (exact == QUORVANE_STATUS_OK) {
            a.Method = QUORVANE_METHOD_EXACT;
            a.Results[1] = p;
            a.Results[2] = 0.0;
            return;
        }
    }
    const quorvane::MethodDecision d = quorvane::DecideMethod(method, true, blocks.TieFree(), exact);
    if (d.Method == QUORVANE_METHOD_NONE) return a.Fail(d.Status);
    if (d.Method == QUORVANE_METHOD_PERMUTATION) return RunPermutation(blocks, limits, resamples, seed, d.Status, a);
    // Two groups: the two-sample asymptotic p-value, standardised with the
    // exact moments of their sizes; more: the limit itself.
    a.Method = QUORVANE_METHOD_ASYMPTOTIC;
    a.Status = d.Status;
    a.Results[1] =
        k == 2 ? CXCVMAsymptotic(one[1], one[2])(a.Results[0]) : CXKSampleAsymptotic::UpperTail(k - 1, a.Results[0]);
    a.Results[2] = 0.0;
}

}  // namespace

extern "C" void CvMTestKSample(const double* data, const int* sizes, const int* k, const int* method,
                               const double* max_bytes, const double* max_seconds, const int* threads,
                               const int* resamples, const int* seed, const int* cancel, double* results, int* distinct,
                               int* method_used, int* status) {
    Answer a;
    try {
        if (data == nullptr || sizes == nullptr || k == nullptr) {
            a.Fail(QUORVANE_STATUS_BAD_ARGUMENT);
        } else {
            quorvane::ExactLimits limits;
            limits.MaxBytes = quorvane::BudgetBytes(max_bytes);
            limits.MaxSeconds = quorvane::TimeLimit(max_seconds);
            limits.Threads = quorvane::ThreadCount(threads);
            limits.Cancel = cancel;
            const int r = resamples == nullptr || *resamples < 1 ? kDefaultResamples : *resamples;
            // The seed as CvMTestTwoSample reads it.
            const std::uint64_t s = static_cast<std::uint64_t>(static_cast<std::uint32_t>(seed == nullptr ? 0 : *seed));
            Run(data, sizes, *k, method == nullptr ? QUORVANE_METHOD_AUTO : *method, limits, r, s, a);
        }
    } catch (...) {
        a.Fail(quorvane::StatusOfCurrentException());
    }
    if (results != nullptr) std::copy(a.Results, a.Results + 3, results);
    if (distinct != nullptr) *distinct = a.Distinct;
    if (method_used != nullptr) *method_used = a.Method;
    if (status != nullptr) *status = a.Status;
}
