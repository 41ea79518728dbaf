/*
 * Turns planned bytes into a thread count: PlanOf plans at one and at two threads, and
 * ThreadsThatFit divides the room left by the difference.
 */
#include "entry/OneStatistic.h"

#include <algorithm>

long long quorvane::ExtraThresholdBytes(int m, int n, int thresholds) {
    if (thresholds <= 1) return 0;
    // A count word per threshold and point of the widest diagonal, and per
    // threshold a few counts of the whole tabulation.
    const long long widest = static_cast<long long>(std::min(m, n)) + 2;
    // For m = 5, n = 8 and 3 thresholds, widest is 7: 2 * (16 * 7 + 64) = 352 bytes.
    return static_cast<long long>(thresholds - 1) * (16 * widest + 64);
}

quorvane::BoundedPlan quorvane::PlanOf(CXBoundedTailProb& p, CXTabulationMonitor& monitor, long long lo, long long hi,
                                       int thresholds) {
    const int threads = monitor.Threads;
    BoundedPlan plan;
    plan.Bounds = monitor.LiveBytes;
    monitor.Threads = 1;
    plan.Tabulation = p.PlannedBytes(lo, hi);
    if (plan.Tabulation > 0) {
        plan.Tabulation += ExtraThresholdBytes(p.SizeM, p.SizeN, thresholds);
        monitor.Threads = 2;
        // The threshold bytes are in both plans and cancel out; a smaller second plan counts as 0.
        plan.PerThread = std::max(0LL, p.PlannedBytes(lo, hi) + ExtraThresholdBytes(p.SizeM, p.SizeN, thresholds) -
                                           plan.Tabulation);
    }
    monitor.Threads = threads;
    return plan;
}

int quorvane::ThreadsThatFit(const BoundedPlan& plan, int threads, long long room) {
    if (threads <= 1) return 1;
    // A zero PerThread must return here, before the division below.
    if (room <= 0 || plan.PerThread == 0) return threads;
    const long long spare = room - plan.Bytes(1);
    if (spare <= 0) return 1;
    // Room 1000, Bytes(1) 400 and PerThread 250 allow 1 + 600 / 250 = 3 threads.
    return static_cast<int>(std::min<long long>(threads, 1 + spare / plan.PerThread));
}
