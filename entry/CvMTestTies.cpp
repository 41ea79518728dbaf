// The tie-aware entry points: the statistic over blocks of equal values, its
// exact conditional null, and the permutation p-value.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "entry/ExactPValues.h"
#include "entry/NullArguments.h"
#include "entry/OneStatistic.h"
#include "entry/StatusPolicy.h"
#include "quorvane.h"
#include "statistic/CXCvMTestTies.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXPermutationTest.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stops at the first NaN. Infinities pass, and a count of zero gives false.
bool AnyNaN(const double* v, int count) {
    for (int i = 0; i < count; ++i)
        if (std::isnan(v[i])) return true;
    return false;
}

// The exact p-values of the tied samples (the tie-free null when no value
// repeats), results[i] = P(T >= values[i]), within the budget (0: none), by
// the engine the planner picks; from 2^53 labellings on, one value keeps the
// exact count rounded once and several the whole table's rounding. Returns
// a status; on any status but OK every requested result is NaN.
int AnswerTies(const double* x, int m, const double* y, int n, const double* values, const int* count,
               long long maxBytes, double* results) {
    if (!quorvane::SizesValid(m, n)) {
        quorvane::FillNaN(count, results);
        return QUORVANE_STATUS_BAD_SIZES;
    }
    if (AnyNaN(x, m) || AnyNaN(y, n)) {
        quorvane::FillNaN(count, results);
        return QUORVANE_STATUS_BAD_ARGUMENT;
    }
    if (*count <= 0) return QUORVANE_STATUS_OK;  // nothing asked: no tabulation, nothing refused
    try {
        const CXTieBlocks blocks(x, m, y, n);
        CXExactPlanner::CXQuestion question;
        question.M = m;
        question.N = n;
        question.Blocks = blocks.TieFree() ? nullptr : blocks.Sizes.data();
        question.BlockCount = blocks.TieFree() ? 0 : blocks.Count;
        question.Beyond = *count == 1 ? CXExactPlanner::OneStatistic : CXExactPlanner::WholeTable;
        quorvane::ExactLimits limits;
        limits.MaxBytes = maxBytes;
        return quorvane::ExactPValues(question, values, *count, limits, results);
    } catch (...) {
        quorvane::FillNaN(count, results);
        return quorvane::StatusOfCurrentException();
    }
}

}  // namespace

extern "C" void CvMTestStatTies(const double* x, const int* m, const double* y, const int* n, double* result) {
    if (result == nullptr) return;
    if (!quorvane::SamplesGiven(x, m, y, n)) {
        *result = kNaN;
        return;
    }
    const int sizeM = *m;
    const int sizeN = *n;
    if (!quorvane::SizesValid(sizeM, sizeN) || AnyNaN(x, sizeM) || AnyNaN(y, sizeN)) {
        *result = kNaN;
        return;
    }
    try {
        const CXTieBlocks blocks(x, sizeM, y, sizeN);
        const CXCvMTestTies stat(sizeM, sizeN);
        *result = stat(blocks);
    } catch (...) {
        *result = kNaN;
    }
}

extern "C" void CvMTestPValTies(const double* x, const int* m, const double* y, const int* n, const double* values,
                                const int* count, double* results) {
    if (!quorvane::VectorGiven(m, n, values, count, results)) return;
    if (!quorvane::SamplesGiven(x, m, y, n)) return quorvane::FillNaN(count, results);
    AnswerTies(x, *m, y, *n, values, count, 0, results);
}

extern "C" void CvMTestPValTiesBudget(const double* x, const int* m, const double* y, const int* n,
                                      const double* values, const int* count, const double* max_bytes, double* results,
                                      int* status) {
    int unseen;
    status = quorvane::OrLocal(status, unseen);
    if (!quorvane::VectorGiven(m, n, values, count, results, nullptr, false, status)) return;
    if (!quorvane::SamplesGiven(x, m, y, n)) {
        quorvane::FillNaN(count, results);
        *status = QUORVANE_STATUS_BAD_ARGUMENT;
        return;
    }
    const double budget = max_bytes == nullptr ? 0.0 : *max_bytes;
    // As for CvMTestPValBudget: a NaN budget or one below a byte means none;
    // one beyond 2^62 bytes is none in effect.
    long long bytes = 0;
    if (budget >= 1.0) bytes = budget < 0x1p62 ? static_cast<long long>(budget) : 0;
    *status = AnswerTies(x, *m, y, *n, values, count, bytes, results);
}

extern "C" void CvMTestPValPermutation(const double* x, const int* m, const double* y, const int* n,
                                       const int* resamples, const int* seed, const int* threads, double* results) {
    if (results == nullptr) return;
    if (!quorvane::SamplesGiven(x, m, y, n)) {
        results[0] = results[1] = kNaN;
        return;
    }
    const int sizeM = *m;
    const int sizeN = *n;
    const int r = resamples == nullptr ? 100000 : *resamples;
    // Sizes whose statistic could leave 128 bits fail before the samples are read.
    if (!quorvane::SizesValid(sizeM, sizeN) || r < 1 || !CXPermutationTest::SizesFit(sizeM, sizeN) ||
        AnyNaN(x, sizeM) || AnyNaN(y, sizeN)) {
        results[0] = results[1] = kNaN;
        return;
    }
    try {
        const CXTieBlocks blocks(x, sizeM, y, sizeN);
        const CXPermutationTest test(blocks);
        const CXPermutationTest::CXResult res =
            test(r, static_cast<std::uint64_t>(static_cast<std::uint32_t>(seed == nullptr ? 0 : *seed)),
                 threads == nullptr ? 0 : *threads);
        results[0] = res.PValue;
        results[1] = res.StdError;
    } catch (...) {
        results[0] = results[1] = kNaN;
    }
}
