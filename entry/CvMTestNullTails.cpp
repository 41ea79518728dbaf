// The exact null distribution at a few hundred edges: P(T >= edge) for each
// from one tabulation of the one-statistic engine, where the list of every
// attainable value would be too long to tabulate or to show.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "entry/ExactRun.h"
#include "entry/OneStatistic.h"
#include "quorvane.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXBudgetExceeded.h"

namespace {

// The most values a call may ask for.
constexpr int kMostValues = 65536;

// The thresholds that need the tabulation (strictly inside the attainable
// range: the others are 1 or 0 without it), each counted once, and their
// least and greatest.
int OpenThresholds(const CXBoundedTailProb& p, std::vector<long long> t, long long& lo, long long& hi) {
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    int open = 0;
    for (long long u : t)
        if (u > p.MinStatistic() && u <= p.MaxStatistic()) {
            if (open == 0) lo = u;
            hi = u;
            ++open;
        }
    return open;
}

// Plans the tabulation of the thresholds on one thread against the budget
// (BUDGET before anything is tabulated), then counts them on as many of the
// limits' threads as the budget lets fit. values may be tails.
void TailsAt(int m, int n, const CXTieBlocks& blocks, const double* values, int count, CXTabulationMonitor* monitor,
             double* tails) {
    const int threads = monitor->ThreadCount();
    monitor->Threads = 1;
    CXBoundedTailProb p(m, n, blocks.TieFree() ? nullptr : blocks.Sizes.data(), blocks.TieFree() ? 0 : blocks.Count,
                        monitor);
    std::vector<long long> t(static_cast<std::size_t>(count));
    std::vector<bool> nan(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        nan[k] = std::isnan(values[i] / p.Unit);
        t[k] = p.ToInt(values[i]);
    }
    long long lo = 0, hi = 0;
    const int open = OpenThresholds(p, t, lo, hi);
    if (open > 0) {
        const quorvane::BoundedPlan plan = quorvane::PlanOf(p, *monitor, lo, hi, open);
        if (monitor->MaxBytes > 0 && plan.Bytes(1) > monitor->MaxBytes) throw CXBudgetExceeded();
        monitor->Threads = quorvane::ThreadsThatFit(plan, threads, monitor->MaxBytes);
    }
    p.PValues(t.data(), count, tails);
    for (int i = 0; i < count; ++i)
        if (nan[static_cast<std::size_t>(i)]) tails[i] = std::numeric_limits<double>::quiet_NaN();
}

bool AnyNaN(const double* v, int count) {
    for (int i = 0; i < count; ++i)
        if (std::isnan(v[i])) return true;
    return false;
}

// The status of the arguments before any work: OK, BAD_SIZES or BAD_ARGUMENT.
int CheckArguments(const double* x, int m, const double* y, int n, int count) {
    if (!quorvane::SizesValid(m, n)) return QUORVANE_STATUS_BAD_SIZES;
    if (count < 1 || count > kMostValues) return QUORVANE_STATUS_BAD_ARGUMENT;
    if (AnyNaN(x, m) || AnyNaN(y, n)) return QUORVANE_STATUS_BAD_ARGUMENT;
    return QUORVANE_STATUS_OK;
}

}  // namespace

extern "C" void CvMTestNullTails(const double* x, const int* m, const double* y, const int* n, const double* values,
                                 const int* count, const double* max_bytes, const int* threads, const int* cancel,
                                 double* tails, int* status) {
    const int sizeM = *m, sizeN = *n, size = *count;
    int code = CheckArguments(x, sizeM, y, sizeN, size);
    if (code == QUORVANE_STATUS_OK) {
        quorvane::ExactLimits limits;
        limits.MaxBytes = quorvane::BudgetBytes(max_bytes);
        limits.Threads = quorvane::ThreadCount(threads);
        limits.Cancel = cancel;
        code = quorvane::RunUnderLimits(limits, [&](CXTabulationMonitor* monitor) {
            const CXTieBlocks blocks(x, sizeM, y, sizeN);
            TailsAt(sizeM, sizeN, blocks, values, size, monitor, tails);
        });
    }
    if (code != QUORVANE_STATUS_OK && size >= 1 && size <= kMostValues) quorvane::FillNaN(&size, tails);
    *status = code;
}
