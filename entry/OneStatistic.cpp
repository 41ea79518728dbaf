#include "entry/OneStatistic.h"

#include <algorithm>

long long quorvane::PerThresholdBytes(const CXBoundedTailProb& p) { return 64LL * (p.SizeM + 1); }

quorvane::BoundedPlan quorvane::PlanOf(CXBoundedTailProb& p, CXTabulationMonitor& monitor, long long lo, long long hi,
                                       int thresholds) {
    const int threads = monitor.Threads;
    BoundedPlan plan;
    plan.Bounds = monitor.LiveBytes;
    monitor.Threads = 1;
    const long long extra = thresholds > 1 ? (thresholds - 1) * PerThresholdBytes(p) : 0;
    plan.Tabulation = p.PlannedBytes(lo, hi);
    if (plan.Tabulation > 0) {
        plan.Tabulation += extra;
        monitor.Threads = 2;
        plan.PerThread = std::max(0LL, p.PlannedBytes(lo, hi) + extra - plan.Tabulation);
    }
    monitor.Threads = threads;
    return plan;
}

int quorvane::ThreadsThatFit(const BoundedPlan& plan, int threads, long long room) {
    if (threads <= 1) return 1;
    if (room <= 0 || plan.PerThread == 0) return threads;
    const long long spare = room - plan.Bytes(1);
    if (spare <= 0) return 1;
    return static_cast<int>(std::min<long long>(threads, 1 + spare / plan.PerThread));
}
