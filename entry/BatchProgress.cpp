/*
 * Keeps a running account of the work done in a batch and passes it to the host's callbacks.
 * Weights are added first, and Planned then opens the work reports; tests finished earlier wait in
 * Early. Rows of a running tabulation count provisionally in RowsDone until its tests finish and
 * their full weights move into WorkDone.
 */
#include "entry/BatchProgress.h"

#include <algorithm>

namespace quorvane {

namespace {

// A running tabulation is reported when the whole has moved on by this share.
constexpr double kStep = 1.0 / 1000.0;

}  // namespace

BatchProgress::BatchProgress(int tests, QuorvaneProgress counts, QuorvaneWorkProgress work, void* context)
    : Counts(counts), Work(work), Context(context), Total(tests) {
    // Weight stays empty without a work callback, so the methods that index it must return before
    // that.
    if (work != nullptr) Weight.assign(static_cast<std::size_t>(tests), 0.0);
}

void BatchProgress::Weigh(int i, double work) {
    // Written as a negation so that NaN is turned away too.
    if (Work == nullptr || !(work > 0.0)) return;
    const std::lock_guard<std::mutex> hold(Lock);
    Weight[static_cast<std::size_t>(i)] += work;
    WorkTotal += work;
}

void BatchProgress::Unweigh(int i, double work) {
    if (Work == nullptr || !(work > 0.0)) return;
    const std::lock_guard<std::mutex> hold(Lock);
    double& w = Weight[static_cast<std::size_t>(i)];
    // Takes off no more than the test holds: 8 from a weight of 5 removes 5. The total also stays
    // at or above the work already counted.
    const double less = std::min(w, work);
    w -= less;
    WorkTotal = std::max(WorkDone + RowsDone, WorkTotal - less);
}

double BatchProgress::Reached() const { return std::min(WorkTotal, WorkDone + RowsDone); }

// The caller must hold Lock.
void BatchProgress::TellWork(int i) {
    WorkDone += Weight[static_cast<std::size_t>(i)];
    LastReported = Reached();
    Work(++WorkCalls, Total, i, LastReported, WorkTotal, Context);
}

void BatchProgress::Finished(int i, Running* from) {
    const std::lock_guard<std::mutex> hold(Lock);
    if (from != nullptr && from->Left > 0) {
        // With 6 units reported and 3 tests left, each finishing test removes 2. Its full weight
        // is added in TellWork, so keeping the share would count that work twice.
        const double share = from->Reported / from->Left;
        from->Reported -= share;
        --from->Left;
        RowsDone = std::max(0.0, RowsDone - share);
    }
    if (Counts != nullptr) Counts(++Done, Total, i, Context);
    if (Work == nullptr) return;
    if (Ready)
        TellWork(i);
    else
        Early.push_back(i);
}

void BatchProgress::Planned() {
    const std::lock_guard<std::mutex> hold(Lock);
    if (Ready) return;
    Ready = true;
    for (int i : Early) TellWork(i);
    Early.clear();
    Early.shrink_to_fit();
}

bool BatchProgress::Watches(double work) const {
    if (Work == nullptr) return false;
    const std::lock_guard<std::mutex> hold(Lock);
    return work >= kStep * WorkTotal;
}

void BatchProgress::Row(Running& r, int total) {
    if (Work == nullptr || total <= 0) return;
    const std::lock_guard<std::mutex> hold(Lock);
    // Counts calls, not row numbers, so rows may finish in any order. For 200 units over 50 rows
    // each adds 4; in a whole of 10000 the step is 10, so the third row, at 12, is the first
    // reported.
    r.Rows = std::min(r.Rows + 1, total);
    const double reached = r.Work * static_cast<double>(r.Rows) / total;
    if (reached <= r.Reported) return;
    RowsDone += reached - r.Reported;
    r.Reported = reached;
    const double now = Reached();
    if (now - LastReported < kStep * WorkTotal) return;
    LastReported = now;
    if (Ready) Work(WorkCalls, Total, -1, now, WorkTotal, Context);
}

void BatchProgress::Ended(Running& r) {
    if (Work == nullptr) return;
    const std::lock_guard<std::mutex> hold(Lock);
    // What is left in Reported belongs to tests that did not finish. Zeroing it makes a second
    // call harmless.
    RowsDone = std::max(0.0, RowsDone - r.Reported);
    r.Reported = 0.0;
}

}  // namespace quorvane
