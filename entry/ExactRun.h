// The exact tabulation under a host's limits, with the outcome as a status:
// the common body of every entry point that reports one.
#ifndef QUORVANE_EXACTRUN_H
#define QUORVANE_EXACTRUN_H

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "entry/CXExactPlanner.h"
#include "entry/StatusPolicy.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXCVMTailProb_Ties.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWorkerPool.h"

namespace quorvane {

// The limits of one exact tabulation, as the C functions receive them.
struct ExactLimits {
    long long MaxBytes = 0;   // 0: no budget
    double MaxSeconds = 0.0;  // 0 or less, NaN or inf: no limit
    int Threads = 1;          // at least 1
    const int* Cancel = nullptr;
};

// A budget in bytes as the C functions take it: below one byte (0 and
// negative values included), NaN, or 2^62 and above mean none (0); a null
// pointer means none.
inline long long BudgetBytes(const double* maxBytes) {
    if (maxBytes == nullptr) return 0;
    const double budget = *maxBytes;
    if (!(budget >= 1.0) || !(budget < 0x1p62)) return 0;
    return static_cast<long long>(budget);
}

// A time limit as the C functions take it: a null pointer, 0 or less, NaN
// or +inf mean none (0).
inline double TimeLimit(const double* maxSeconds) {
    if (maxSeconds == nullptr) return 0.0;
    const double s = *maxSeconds;
    return s > 0.0 && std::isfinite(s) ? s : 0.0;
}

// A thread count as the C functions take it: 0 or less (or a null pointer)
// means every core, and never more than the cores.
inline int ThreadCount(const int* threads) { return CXWorkerPool::Threads(threads == nullptr ? 0 : *threads); }

// Whether the host has asked to stop.
inline bool Cancelled(const int* cancel) { return CXTabulationMonitor::FlagSet(cancel); }

// Runs work(monitor) with a monitor that carries the limits. Returns
// QUORVANE_STATUS_OK when work returned, else the status of what stopped it;
// nothing escapes.
template <class Work>
int RunUnderLimits(const ExactLimits& limits, Work&& work) noexcept {
    try {
        CXTabulationMonitor monitor(limits.MaxBytes);
        monitor.MaxSeconds = limits.MaxSeconds;
        monitor.Threads = limits.Threads;
        monitor.CancelFlag = limits.Cancel;
        if (monitor.StopRequested()) monitor.Poll();
        work(&monitor);
        return QUORVANE_STATUS_OK;
    } catch (...) {
        return StatusOfCurrentException();
    }
}

// The question of an entry point under its limits, for the planner.
inline CXExactPlanner::CXQuestion QuestionOf(int m, int n, const ExactLimits& limits) {
    CXExactPlanner::CXQuestion q;
    q.M = m;
    q.N = n;
    q.MaxBytes = limits.MaxBytes;
    q.Threads = limits.Threads;
    return q;
}

// Runs a plan (Status OK) of `question` under `monitor`, on the monitor's
// threads: table(p) with the whole table the plan names (a const
// CXCVMTailProb&), or bounded(p) with a one-statistic object (a
// CXBoundedTailProb&): `built`, the planner's own, or when null one built
// here under the monitor (for a plan kept from an earlier planning). The
// engine runs the plan; nothing is planned again.
template <class Table, class Bounded>
void RunPlan(const CXExactPlanner::CXQuestion& question, const CXExactPlanner::CXPlan& plan,
             CXTabulationMonitor* monitor, CXBoundedTailProb* built, Table&& table, Bounded&& bounded) {
    if (plan.Engine == CXExactPlanner::OneStatistic) {
        if (built != nullptr) {
            bounded(*built);
            return;
        }
        CXBoundedTailProb p(question.M, question.N, question.Blocks,
                            question.Blocks != nullptr ? question.BlockCount : 0, monitor);
        p.Storage = plan.Storage;
        p.Rounding = plan.Rounding;
        bounded(p);
        return;
    }
    monitor->MaxThreshold = plan.MaxThreshold;
    if (plan.Engine == CXExactPlanner::WholeTableTies) {
        const CXCVMTailProb_Ties p(question.M, question.N, question.Blocks, question.BlockCount, monitor);
        table(static_cast<const CXCVMTailProb&>(p));
        return;
    }
    WithTailProb(question.M, question.N, monitor, table);
}

// Plans the question (its MaxBytes and Threads those of the limits) and runs
// the plan under the limits by RunPlan, with the planner's one-statistic
// object, on the plan's threads. A question that no engine answers within
// the budget is BUDGET before any tabulation. The outcome as by
// RunUnderLimits. With ran, the plan is written there; with peak, the most
// bytes the monitor accounted at once (after a run that ended OK).
template <class Table, class Bounded>
int RunPlanned(const CXExactPlanner::CXQuestion& question, const ExactLimits& limits, Table&& table, Bounded&& bounded,
               CXExactPlanner::CXPlan* ran = nullptr, long long* peak = nullptr) noexcept {
    return RunUnderLimits(limits, [&](CXTabulationMonitor* monitor) {
        const CXExactPlanner planner(question, monitor);
        const CXExactPlanner::CXPlan& plan = planner.Plan();
        if (ran != nullptr) *ran = plan;
        struct PeakOnExit {
            CXTabulationMonitor* Monitor;
            long long* Peak;
            ~PeakOnExit() {
                if (Peak != nullptr) *Peak = Monitor->PeakBytes;
            }
        } onExit{monitor, peak};
        if (plan.Status == QUORVANE_STATUS_OUT_OF_RANGE) throw std::overflow_error("beyond the exact range");
        if (plan.Status != QUORVANE_STATUS_OK) throw CXBudgetExceeded();
        monitor->Threads = plan.Threads;
        RunPlan(question, plan, monitor, planner.Bounded(), table, bounded);
    });
}

// Builds the whole table for sizes m and n (both valid) under the limits, as
// planned (bytes known before the tabulation), and calls use(p) with it; the
// outcome as by RunUnderLimits.
template <class Use>
int RunExact(int m, int n, const ExactLimits& limits, Use&& use) noexcept {
    return RunPlanned(QuestionOf(m, n, limits), limits, use, [](CXBoundedTailProb&) {});
}

// The body of an exact vector entry point without limits: builds the whole
// table for sizes *m and *n and writes results[i] = query(p, i) for i below
// *count (read after the build), each query costing countsPerQuery counts.
// Bad sizes, sizes beyond the exact range, running out of memory or any
// other exception leave NaN in every requested result instead.
template <class Query>
void AnswerExactly(const int* m, const int* n, const int* count, double* results, Query&& query,
                   double countsPerQuery = CountsPerPValue) {
    const int sizeM = *m;
    const int sizeN = *n;
    if (!SizesValid(sizeM, sizeN)) {
        FillNaN(count, results);
        return;
    }
    CXExactPlanner::CXQuestion question = QuestionOf(sizeM, sizeN, ExactLimits());
    question.CountsPerThreshold = countsPerQuery;
    const int code = RunPlanned(
        question, ExactLimits(),
        [&](const CXCVMTailProb& p) {
            const int c = *count;
            if (c > 0) p.PrepareQueries(countsPerQuery * c);
            for (int i = 0; i < c; ++i) results[i] = query(p, i);
        },
        [](CXBoundedTailProb&) {});
    if (code != QUORVANE_STATUS_OK) FillNaN(count, results);
}

// Runs work(i) for i in [0, count) on up to `threads` threads (the calling
// thread among them; the count read as CXWorkerPool::Threads reads it), each
// index once, as parts of a CXWorkerPool: where a
// thread cannot be started the others take its share; the first exception
// of any work stops the others from starting new indices and is rethrown
// once all have ended.
template <class Work>
void ForEachIndex(int count, int threads, Work&& work) {
    if (count <= 0) return;
    CXWorkerPool pool(std::min(threads, count));
    auto part = [&](int i) { work(i); };
    pool.Run(count, part);
}

// For each of count levels: the exact critical value (as CvMTestCritVal) and
// its probability P(T >= value) as the tail object gives it, 0 for +inf and
// NaN for a NaN level. alphas may be results or probs (each level is read
// before either is written). Levels are searched on up to `threads` threads
// (each on its own: the results do not depend on the count).
void CriticalValuesWithProbs(const CXCVMTailProb& p, const double* alphas, int count, double* results, double* probs,
                             int threads);

}  // namespace quorvane

#endif
