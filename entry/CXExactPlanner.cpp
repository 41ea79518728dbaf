#include "entry/CXExactPlanner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "entry/BatchCost.h"
#include "entry/OneStatistic.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXCVMTailProb_Ties.h"
#include "tailprob/CXPathTotal.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

// Seconds per unit of each engine's figures on one core, fitted to single
// runs of both engines at 52 sizes and thresholds (bench/planner_bench.cpp
// shows the planner against both): a slot addition of a whole table (a
// merged node counts four) and a byte of its footprint (the arrays filled,
// the lists written out); a filled entry and a step of a count of the
// enumeration of at most 3 positions; a unit of the one-statistic work
// estimate and a point of its bounds. Where the estimate does not walk the
// points (beyond kWalkedPoints) a point stands for its work, at the cost
// per point measured at (2, 1321121).
constexpr double kTableSlotSeconds = 0.4e-9;
constexpr double kTableByteSeconds = 0.5e-9;
constexpr double kFewFillSeconds = 5e-9;
constexpr double kFewStepSeconds = 2.5e-9;
constexpr double kBoundedWorkSeconds = 0.6e-9;
// Compensated counts (beyond 2^128 paths, where they fit) against doubles:
// 1.0 to 1.9 times the time on one thread, 0.9 to 1.5 on fifteen, in the
// bounded benchmark's compensated table (median about 1.3).
constexpr double kCompensatedSlowdown = 1.5;
constexpr double kBoundsPointSeconds = 30e-9;
constexpr double kWalkedPoints = 1e6;
constexpr double kUnwalkedPointSeconds = 8e-6;
// Work estimated below this many seconds runs on one thread: waking others
// costs more than they save (the answer is the same on any count).
constexpr double kSerialSeconds = 0.05;
// Bytes of the bounds per point, about: nine words (the least and greatest
// sums before and after it, its shift, strides and path counts). The
// construction accounts the exact figure; this only spares building bounds
// that cannot fit.
constexpr double kBoundsBytesPerPoint = 72.0;

bool Fits(long long bytes, long long live, long long budget) { return budget <= 0 || live + bytes <= budget; }

// C(m + n, m) as a double, infinite beyond the double range, where the
// one-statistic engine counts on in long doubles; statistics beyond 64 bits
// and totals beyond that engine's reach throw std::overflow_error.
double TotalOrInfinity(int m, int n) {
    try {
        return CXCVMTailProb::PathTotal(m, n);
    } catch (const std::overflow_error&) {
        const int small = std::min(m, n), large = std::max(m, n);
        if (!CXCVMTailProb::StatisticsFit(small, large) || !CXPathTotal::InRange(small, large)) throw;
        return std::numeric_limits<double>::infinity();
    }
}

}  // namespace

CXExactPlanner::CXExactPlanner(const CXQuestion& question, CXTabulationMonitor* monitor)
    : Question(question),
      Own(monitor != nullptr ? nullptr : new CXTabulationMonitor()),
      Monitor(monitor != nullptr ? monitor : Own.get()) {
    const double total = TotalOrInfinity(Question.M, Question.N);
    Chosen.Status = QUORVANE_STATUS_BUDGET;
    const bool table = TableIsCandidate(total), bounded = BoundedIsCandidate(total);
    if (table) PlanTable();
    if (bounded) PlanBounded();
    const double seconds = Chosen.Engine == OneStatistic ? Chosen.BoundedSeconds : Chosen.TableSeconds;
    if (Chosen.Engine != NoEngine && seconds < kSerialSeconds && Chosen.Threads > 1) {
        Chosen.Threads = 1;
        if (Chosen.Engine == OneStatistic) Chosen.Bytes = BoundedOnOne;
    }
    // No engine may answer at all (the one asked cannot): beyond the range.
    if (!table && !bounded) Chosen.Status = QUORVANE_STATUS_OUT_OF_RANGE;
}

CXExactPlanner::~CXExactPlanner() {}

bool CXExactPlanner::TableIsCandidate(double total) const {
    if (Question.Only == OneStatistic) return false;
    // The whole tables count in doubles: not beyond the double range.
    if (!std::isfinite(total)) return false;
    return total < 0x1p53 || Question.Beyond == WholeTable || Question.Only != NoEngine;
}

bool CXExactPlanner::BoundedIsCandidate(double total) const {
    if (Question.Only == WholeTable || Question.Only == WholeTableTies || Question.Thresholds < 1) return false;
    return total < 0x1p53 || Question.Beyond == OneStatistic || Question.Only == OneStatistic;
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
    Chosen.TableSeconds =
        few ? f.Work * kFewFillSeconds + counts * CXCVMTailProb_Few::CountSteps(q.M, q.N) * kFewStepSeconds
            : f.Work * kTableSlotSeconds + static_cast<double>(f.Bytes) * kTableByteSeconds;
    Chosen.TableBytes = f.Bytes;
    if (!Fits(f.Bytes, conditions.LiveBytes, q.MaxBytes)) return;
    Chosen.Engine = ties ? WholeTableTies : WholeTable;
    Chosen.Status = QUORVANE_STATUS_OK;
    Chosen.Bytes = Chosen.BytesOnOne = f.Bytes;
    Chosen.PerThread = 0;
    Chosen.Threads = f.Threads;
    Chosen.MaxThreshold = collapse;
}

double CXExactPlanner::BoundedEstimate(double points) const {
    const CXQuestion& q = Question;
    if (points > kWalkedPoints) return points * kUnwalkedPointSeconds;
    const double work = q.BoundedWork >= 0.0 ? q.BoundedWork
                                             : quorvane::EstimateBoundedTabulation(
                                                   q.M, q.N, q.Blocks, q.Blocks != nullptr ? q.BlockCount : 0,
                                                   static_cast<double>(q.Lo), static_cast<double>(q.Hi))
                                                   .Work;
    return work * kBoundedWorkSeconds + points * kBoundsPointSeconds;
}

void CXExactPlanner::PlanBounded() {
    const CXQuestion& q = Question;
    const double diagonals = q.Blocks != nullptr ? q.BlockCount : static_cast<double>(q.M) + q.N;
    const double points = diagonals * (std::min(q.M, q.N) + 1.0);
    // Against a whole table the estimate decides before any bounds are built;
    // the one candidate is estimated only when its bounds leave work to do.
    const bool alone = Chosen.TableSeconds < 0.0;
    if (!alone) {
        Chosen.BoundedSeconds = BoundedEstimate(points);
        // The whole table stays when it fits and is no dearer.
        if (Chosen.Engine != NoEngine && Chosen.TableSeconds <= Chosen.BoundedSeconds) return;
    }
    if (!Fits(static_cast<long long>(points * kBoundsBytesPerPoint), Monitor->LiveBytes, q.MaxBytes)) return;
    // The bounds, held from here on; their bytes under the budget.
    std::unique_ptr<CXBoundedTailProb> p;
    try {
        p.reset(new CXBoundedTailProb(q.M, q.N, q.Blocks, q.Blocks != nullptr ? q.BlockCount : 0, Monitor));
    } catch (const CXBudgetExceeded&) {
        return;
    }
    // The plan on one thread decides whether the engine fits; its bytes on
    // more threads are planned only for work worth more than one.
    quorvane::BoundedPlan plan = quorvane::PlanOf(*p, *Monitor, q.Lo, q.Hi, q.Thresholds, false, q.MaxBytes);
    Chosen.BoundedBytes = plan.Bytes(1);
    BoundedOnOne = plan.Bytes(1);
    if (alone) Chosen.BoundedSeconds = plan.Tabulation == 0 ? points * kBoundsPointSeconds : BoundedEstimate(points);
    if (plan.Rounding == CXBoundedTailProb::CompensatedDoubles) Chosen.BoundedSeconds *= kCompensatedSlowdown;
    if (!Fits(plan.Bytes(1), 0, q.MaxBytes)) return;
    const bool serial = q.Threads <= 1 || Chosen.BoundedSeconds < kSerialSeconds;
    if (!serial) quorvane::AddPerThread(plan, *p, *Monitor, q.Lo, q.Hi, q.Thresholds);
    Chosen.Engine = OneStatistic;
    Chosen.Status = QUORVANE_STATUS_OK;
    Chosen.Threads = serial ? 1 : quorvane::ThreadsThatFit(plan, q.Threads, q.MaxBytes);
    Chosen.Bytes = plan.Bytes(Chosen.Threads);
    Chosen.BytesOnOne = plan.Bytes(1);
    Chosen.PerThread = plan.PerThread;
    Chosen.Storage = plan.Storage;
    Chosen.Rounding = plan.Rounding;
    Chosen.MaxThreshold = LLONG_MIN;
    BoundedEngine = std::move(p);
}
