// The exact entry points with a memory budget and a status code.
#include <cmath>

#include "entry/ExactPValues.h"
#include "entry/ExactRun.h"
#include "entry/NullArguments.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "tailprob/CXCriticalValue.h"

namespace {

// Runs the exact tabulation of *m and *n under the budget *maxBytes on the
// calling thread, then fill(p, c) with the count c read after the build.
// Bad sizes or any failure: fail(c) and the status of the cause.
template <class Fill, class Fail>
void RunWithBudget(const int* m, const int* n, const int* count, const double* maxBytes, int* status, Fill&& fill,
                   Fail&& fail) {
    const int sizeM = *m;
    const int sizeN = *n;
    if (!quorvane::SizesValid(sizeM, sizeN)) {
        fail(*count);
        *status = QUORVANE_STATUS_BAD_SIZES;
        return;
    }
    if (*count <= 0) {  // nothing asked: no tabulation, nothing refused but the sizes
        *status = quorvane::TableReaches(sizeM, sizeN) ? QUORVANE_STATUS_OK : QUORVANE_STATUS_OUT_OF_RANGE;
        return;
    }
    quorvane::ExactLimits limits;
    limits.MaxBytes = quorvane::BudgetBytes(maxBytes);
    const int code = quorvane::RunExact(sizeM, sizeN, limits, [&](const CXCVMTailProb& p) { fill(p, *count); });
    if (code != QUORVANE_STATUS_OK) fail(*count);
    *status = code;
}

}  // namespace

extern "C" void CvMTestPValBudget(const int* m, const int* n, const double* values, const int* count,
                                  const double* max_bytes, double* results, int* status) {
    int unseen;
    status = quorvane::OrLocal(status, unseen);
    if (!quorvane::VectorGiven(m, n, values, count, results, nullptr, false, status)) return;
    const int sizeM = *m;
    const int sizeN = *n;
    if (!quorvane::SizesValid(sizeM, sizeN)) {
        quorvane::FillNaN(count, results);
        *status = QUORVANE_STATUS_BAD_SIZES;
        return;
    }
    if (*count <= 0) {  // nothing asked: no tabulation, nothing refused but the sizes
        *status = quorvane::TableReaches(sizeM, sizeN) ? QUORVANE_STATUS_OK : QUORVANE_STATUS_OUT_OF_RANGE;
        return;
    }
    // The bits of CvMTestPVal, by the engine the planner picks within the budget.
    quorvane::ExactLimits limits;
    limits.MaxBytes = quorvane::BudgetBytes(max_bytes);
    *status = quorvane::WholeTablePValues(sizeM, sizeN, values, *count, limits, results);
}

extern "C" void CvMTestCritValBudget(const int* m, const int* n, const double* alphas, const int* count,
                                     const double* max_bytes, double* results, int* status) {
    int unseen;
    status = quorvane::OrLocal(status, unseen);
    if (!quorvane::VectorGiven(m, n, alphas, count, results, nullptr, false, status)) return;
    const CXCriticalValue crit;
    RunWithBudget(
        m, n, count, max_bytes, status,
        [&](const CXCVMTailProb& p, int c) {
            if (c > 0) p.PrepareQueries(quorvane::CountsPerLevel * c);
            for (int i = 0; i < c; ++i) results[i] = crit(p, alphas[i]);
        },
        [&](int c) { quorvane::FillNaN(&c, results); });
}

void quorvane::CriticalValuesWithProbs(const CXCVMTailProb& p, const double* alphas, int count, double* results,
                                       double* probs, int threads) {
    const CXCriticalValue crit;
    if (count > 0) p.PrepareQueries((CountsPerLevel + CountsPerPValue) * count);
    auto level = [&](int i) {
        p.PollStop();  // a level can take a while on large lattices
        const double c = crit(p, alphas[i]);
        results[i] = c;
        probs[i] = std::isnan(c) ? c : (c == HUGE_VAL ? 0.0 : p(c));
    };
    // From a prepared table a level is a few searches: not worth a thread.
    if (threads <= 1 || count <= 1 || p.PreparedTable() != nullptr) {
        for (int i = 0; i < count; ++i) level(i);
        return;
    }
    ForEachIndex(count, threads, level);
}

extern "C" void CvMTestCritValProb(const int* m, const int* n, const double* alphas, const int* count,
                                   const double* max_bytes, double* results, double* probs, int* status) {
    int unseen;
    status = quorvane::OrLocal(status, unseen);
    if (!quorvane::VectorGiven(m, n, alphas, count, results, probs, true, status)) return;
    RunWithBudget(
        m, n, count, max_bytes, status,
        [&](const CXCVMTailProb& p, int c) { quorvane::CriticalValuesWithProbs(p, alphas, c, results, probs, 1); },
        [&](int c) {
            quorvane::FillNaN(&c, results);
            quorvane::FillNaN(&c, probs);
        });
}
