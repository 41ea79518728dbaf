// The exact entry points with a memory budget and a status code.
#include <cmath>
#include <new>
#include <stdexcept>

#include "entry/StatusPolicy.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXCriticalValue.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

template <class Query>
void RunWithBudget(const int* m, const int* n, const int* count, const double* maxBytes, double* results, int* status,
                   Query&& query) {
    const int sizeM = *m;
    const int sizeN = *n;
    if (!quorvane::SizesValid(sizeM, sizeN)) {
        quorvane::FillNaN(count, results);
        *status = QUORVANE_STATUS_BAD_SIZES;
        return;
    }
    const double budget = *maxBytes;
    // A NaN budget or one below a byte means none; one beyond 2^62 bytes is
    // none in effect.
    long long bytes = 0;
    if (budget >= 1.0) bytes = budget < 0x1p62 ? static_cast<long long>(budget) : 0;
    int code = QUORVANE_STATUS_OK;
    try {
        CXTabulationMonitor monitor(bytes);
        quorvane::WithTailProb(sizeM, sizeN, &monitor, [&](const CXCVMTailProb& p) {
            const int c = *count;
            for (int i = 0; i < c; ++i) results[i] = query(p, i);
        });
    } catch (...) {
        code = quorvane::StatusOfCurrentException();
    }
    if (code != QUORVANE_STATUS_OK) quorvane::FillNaN(count, results);
    *status = code;
}

}  // namespace

extern "C" void CvMTestPValBudget(const int* m, const int* n, const double* values, const int* count,
                                  const double* max_bytes, double* results, int* status) {
    RunWithBudget(m, n, count, max_bytes, results, status, [&](const CXCVMTailProb& p, int i) { return p(values[i]); });
}

extern "C" void CvMTestCritValBudget(const int* m, const int* n, const double* alphas, const int* count,
                                     const double* max_bytes, double* results, int* status) {
    const CXCriticalValue crit;
    RunWithBudget(m, n, count, max_bytes, results, status,
                  [&](const CXCVMTailProb& p, int i) { return crit(p, alphas[i]); });
}
