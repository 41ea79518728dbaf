#include "entry/CXExactPlanner.h"

#include <algorithm>

#include "entry/BatchCost.h"
#include "entry/OneStatistic.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXCVMTailProb_Ties.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

// Seconds per unit of each engine's work figure on one core of this
// machine, measured by bench/planner_bench.cpp: a slot addition of a whole
// table (a merged node counts four), a step of the enumeration of at most 3
// positions, a unit of the one-statistic work estimate, and a point of its
// bounds (built before any tabulation, and again for each half).
constexpr double kTableSlotSeconds = 0.6e-9;
constexpr double kFewStepSeconds = 1.0e-9;
constexpr double kBoundedWorkSeconds = 2.0e-9;
constexpr double kBoundsPointSeconds = 60e-9;
// Bytes of the bounds per point, about: nine words (the least and greatest
// sums before and after it, its shift, strides and path counts). The
// construction accounts the exact figure; this only spares building bounds
// that cannot fit.
constexpr double kBoundsBytesPerPoint = 72.0;

bool Fits(long long bytes, long long live, long long budget) { return budget <= 0 || live + bytes <= budget; }

}  // namespace

CXExactPlanner::CXExactPlanner(const CXQuestion& question, CXTabulationMonitor* monitor)
    : Question(question), Own(monitor != nullptr ? nullptr : new CXTabulationMonitor()),
      Monitor(monitor != nullptr ? monitor : Own.get()) {
    const double total = CXCVMTailProb::PathTotal(Question.M, Question.N);
    Chosen.Status = QUORVANE_STATUS_BUDGET;
    if (TableIsCandidate(total)) PlanTable();
    if (BoundedIsCandidate(total)) PlanBounded();
    if (Chosen.Engine == NoEngine && Chosen.TableSeconds < 0.0 && Chosen.BoundedSeconds < 0.0)
        Chosen.Status = QUORVANE_STATUS_OUT_OF_RANGE;
}

CXExactPlanner::~CXExactPlanner() {}

bool CXExactPlanner::TableIsCandidate(double total) const { return total < 0x1p53 || Question.Beyond == WholeTable; }

bool CXExactPlanner::BoundedIsCandidate(double total) const {
    return Question.Thresholds >= 1 && (total < 0x1p53 || Question.Beyond == OneStatistic);
}

void CXExactPlanner::PlanTable() {
    const CXQuestion& q = Question;
    CXTabulationMonitor conditions(q.MaxBytes);
    conditions.Threads = q.Threads;
    conditions.LiveBytes = Monitor->LiveBytes;
    // With the largest threshold known, the tabulation collapses what lies
    // beyond it (only below 2^53, where that leaves every count as it is).
    const long long collapse = q.Thresholds >= 1 && q.Blocks == nullptr ? q.Hi : LLONG_MIN;
    conditions.MaxThreshold = collapse;
    const bool ties = q.Blocks != nullptr;
    const CXCVMTailProb::CXFootprint f =
        ties ? CXCVMTailProb_Ties::Footprint(q.M, q.N, q.Blocks, q.BlockCount, &conditions)
             : quorvane::TailProbFootprint(q.M, q.N, &conditions);
    const bool few = !ties && CXCVMTailProb_Few::Suits(q.M, q.N);
    const double counts = q.CountsPerThreshold * std::max(1, q.Thresholds);
    Chosen.TableSeconds = few ? f.Work * kFewStepSeconds + counts * CXCVMTailProb_Few::CountSteps(q.M, q.N) *
                                                               kFewStepSeconds
                              : f.Work * kTableSlotSeconds;
    Chosen.TableBytes = f.Bytes;
    if (!Fits(f.Bytes, conditions.LiveBytes, q.MaxBytes)) return;
    Chosen.Engine = ties ? WholeTableTies : WholeTable;
    Chosen.Status = QUORVANE_STATUS_OK;
    Chosen.Bytes = f.Bytes;
    Chosen.Threads = f.Threads;
    Chosen.MaxThreshold = collapse;
}

void CXExactPlanner::PlanBounded() {
    const CXQuestion& q = Question;
    const quorvane::CostEstimate e =
        quorvane::EstimateBoundedTabulation(q.M, q.N, q.Blocks, q.Blocks != nullptr ? q.BlockCount : 0,
                                            static_cast<double>(q.Lo), static_cast<double>(q.Hi));
    const double diagonals = q.Blocks != nullptr ? q.BlockCount : static_cast<double>(q.M) + q.N;
    const double points = diagonals * (std::min(q.M, q.N) + 1.0);
    Chosen.BoundedSeconds = e.Work * kBoundedWorkSeconds + points * kBoundsPointSeconds;
    // The whole table stays when it fits and is no dearer.
    if (Chosen.Engine != NoEngine && Chosen.TableSeconds <= Chosen.BoundedSeconds) return;
    if (!Fits(static_cast<long long>(points * kBoundsBytesPerPoint), Monitor->LiveBytes, q.MaxBytes)) return;
    // The bounds, held from here on; their bytes under the budget.
    std::unique_ptr<CXBoundedTailProb> p;
    try {
        p.reset(new CXBoundedTailProb(q.M, q.N, q.Blocks, q.Blocks != nullptr ? q.BlockCount : 0, Monitor));
    } catch (const CXBudgetExceeded&) {
        return;
    }
    const int threads = Monitor->Threads;
    Monitor->Threads = q.Threads;
    const quorvane::BoundedPlan plan = quorvane::PlanOf(*p, *Monitor, q.Lo, q.Hi, q.Thresholds);
    Monitor->Threads = threads;
    Chosen.BoundedBytes = plan.Bytes(1);
    if (!Fits(plan.Bytes(1), 0, q.MaxBytes)) return;
    Chosen.Engine = OneStatistic;
    Chosen.Status = QUORVANE_STATUS_OK;
    Chosen.Threads = quorvane::ThreadsThatFit(plan, q.Threads, q.MaxBytes);
    Chosen.Bytes = plan.Bytes(Chosen.Threads);
    Chosen.MaxThreshold = LLONG_MIN;
    BoundedEngine = std::move(p);
}
