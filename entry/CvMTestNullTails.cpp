// The exact null distribution at a few hundred edges: P(T >= edge) for each
// from one tabulation of the one-statistic engine, where the list of every
// attainable value would be too long to tabulate or to show.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "entry/CXExactPlanner.h"
#include "entry/ExactRun.h"
#include "quorvane.h"
#include "statistic/CXCVM.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXBudgetExceeded.h"

namespace {

// The most values a call may ask for.
constexpr int kMostValues = 65536;

// Plans the thresholds with the exact planner (the one-statistic engine,
// whose bounds are built only where they fit: BUDGET before anything is
// tabulated), then counts them all in one tabulation on the threads the
// plan gives. values may be tails.
void TailsAt(int m, int n, const CXTieBlocks& blocks, const double* values, int count, CXTabulationMonitor* monitor,
             double* tails) {
    const CXCVM lattice(std::min(m, n), std::max(m, n));  // the engine's unit and rounding onto the lattice
    // Read before any tail is written: tails may be the same array.
    std::vector<long long> t(static_cast<std::size_t>(count));
    std::vector<bool> nan(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        t[static_cast<std::size_t>(i)] = lattice.ToInt(values[i]);
        nan[static_cast<std::size_t>(i)] = std::isnan(values[i] / lattice.Unit);
    }
    std::vector<long long> distinct(t);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    CXExactPlanner::CXQuestion q;
    q.M = m;
    q.N = n;
    q.Blocks = blocks.TieFree() ? nullptr : blocks.Sizes.data();
    q.BlockCount = blocks.TieFree() ? 0 : blocks.Count;
    q.Thresholds = static_cast<int>(distinct.size());
    q.Lo = distinct.front();
    q.Hi = distinct.back();
    q.Beyond = CXExactPlanner::OneStatistic;
    q.Only = CXExactPlanner::OneStatistic;
    q.MaxBytes = monitor->MaxBytes;
    q.Threads = monitor->ThreadCount();
    const CXExactPlanner planner(q, monitor);
    const CXExactPlanner::CXPlan& plan = planner.Plan();
    if (plan.Status == QUORVANE_STATUS_OUT_OF_RANGE) throw std::overflow_error("sizes beyond the exact range");
    if (plan.Status != QUORVANE_STATUS_OK || planner.Bounded() == nullptr) throw CXBudgetExceeded();
    monitor->Threads = plan.Threads;
    planner.Bounded()->PValues(t.data(), count, tails);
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
