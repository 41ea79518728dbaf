#include "entry/BatchPlanning.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "entry/BatchCost.h"
#include "entry/StatusPolicy.h"
#include "tailprob/CXBudgetExceeded.h"

namespace quorvane {

namespace {

// Whether C(m + n, m) is surely below 2^127, where the one-statistic counts
// are exact integers, so that one tabulation for several thresholds gives
// each the very p-value a tabulation for it alone gives.
bool CountsExact(int m, int n) {
    const double log2Total = (LogFactorial(static_cast<double>(m) + n) - LogFactorial(static_cast<double>(m)) -
                              LogFactorial(static_cast<double>(n))) /
                             std::log(2.0);
    return log2Total < 126.0;
}

// The estimated work of the tabulation of t for thresholds in [lo, hi].
double BoundedWork(const BatchTest& t, long long lo, long long hi) {
    return EstimateBoundedTabulation(t.M, t.N, t.BlockSizes(), t.BlockCount(), static_cast<double>(lo),
                                     static_cast<double>(hi))
        .Work;
}

// A monitor that passes the tabulation's rows on.
class RowMonitor : public CXTabulationMonitor {
public:
    RowMonitor(long long maxBytes, const std::function<void(int, int)>& rows)
        : CXTabulationMonitor(maxBytes), Rows(rows) {}
    void Progress(int done, int total) override {
        if (Rows) Rows(done, total);
    }

private:
    const std::function<void(int, int)>& Rows;
};

}  // namespace

double ExactWork(const std::vector<BatchTest>& tests, const BatchJob& job) {
    const BatchTest& t = tests[static_cast<std::size_t>(job.Tests.front())];
    return t.UFits ? BoundedWork(t, job.Thresholds.front(), job.Thresholds.back()) : 0.0;
}

BatchJob ExactJob(const std::vector<BatchTest>& tests, const std::vector<int>& members, bool estimate) {
    BatchJob job;
    job.Tests = members;
    for (int i : members) job.Thresholds.push_back(tests[static_cast<std::size_t>(i)].U);
    std::sort(job.Thresholds.begin(), job.Thresholds.end());
    job.Thresholds.erase(std::unique(job.Thresholds.begin(), job.Thresholds.end()), job.Thresholds.end());
    if (estimate) job.Work = job.Weight = ExactWork(tests, job);
    return job;
}

BatchJob PermutationJob(const std::vector<BatchTest>& tests, int i, int resamples) {
    BatchJob job;
    job.Exact = false;
    job.Tests.push_back(i);
    job.Work = job.Weight = PermutationWork(tests[static_cast<std::size_t>(i)], resamples);
    return job;
}

std::vector<BatchJob> BuildJobs(const std::vector<BatchTest>& tests, const BatchRequest& r,
                                const std::function<bool()>& stop) {
    std::vector<BatchJob> jobs;
    const int count = static_cast<int>(tests.size());
    std::map<std::pair<int, int>, std::vector<int>> groups;  // ordered sizes -> tie-free tests
    for (int i = 0; i < count; ++i) {
        const BatchTest& t = tests[static_cast<std::size_t>(i)];
        if (t.Finished) continue;
        if (stop()) return {};
        if (r.Method == QUORVANE_METHOD_PERMUTATION) {
            jobs.push_back(PermutationJob(tests, i, r.Resamples));
            continue;
        }
        if (t.TieFree() && t.UFits && CountsExact(t.M, t.N)) {
            groups[std::make_pair(std::min(t.M, t.N), std::max(t.M, t.N))].push_back(i);
            continue;
        }
        jobs.push_back(ExactJob(tests, {i}, false));
    }
    // A group shares one tabulation when that costs less than one each.
    for (const auto& g : groups) {
        if (stop()) return {};
        const std::vector<int>& members = g.second;
        bool share = members.size() > 1;
        BatchJob joint;
        if (share) {
            joint = ExactJob(tests, members, true);
            const BatchTest& first = tests[static_cast<std::size_t>(members.front())];
            double apart = 0.0;
            for (long long u : joint.Thresholds) apart += BoundedWork(first, u, u);
            share = joint.Work <= apart;
        }
        if (share)
            jobs.push_back(std::move(joint));
        else
            for (int i : members) jobs.push_back(ExactJob(tests, {i}, false));
    }
    std::sort(jobs.begin(), jobs.end(),
              [](const BatchJob& a, const BatchJob& b) { return a.Tests.front() < b.Tests.front(); });
    return jobs;
}

int PlanExactJob(const BatchTest& first, BatchJob& job, const BatchRequest& r, long long share, long long room) {
    job.Planned = false;
    if (!first.UFits) return QUORVANE_STATUS_OUT_OF_RANGE;
    ExactLimits limits = r.Limits;
    limits.MaxBytes = room > 0 ? std::max(1LL, share) : 0;
    limits.MaxSeconds = 0;
    limits.Threads = 1;
    int code = RunUnderLimits(limits, [&](CXTabulationMonitor* monitor) {
        CXBoundedTailProb p(first.M, first.N, first.BlockSizes(), first.BlockCount(), monitor);
        job.Plan =
            PlanOf(p, *monitor, job.Thresholds.front(), job.Thresholds.back(), static_cast<int>(job.Thresholds.size()));
    });
    if (code == QUORVANE_STATUS_OK && room > 0 && job.Plan.Bytes(1) > room) code = QUORVANE_STATUS_BUDGET;
    job.Planned = code == QUORVANE_STATUS_OK;
    return code;
}

int RunExactJob(const BatchTest& first, const BatchJob& job, const BatchRequest& r, int threads, long long bytes,
                const std::function<void(int, int)>& rows, std::vector<double>& p) {
    try {
        p.assign(job.Thresholds.size(), __builtin_nan(""));
        RowMonitor monitor(bytes, rows);
        monitor.MaxSeconds = r.Limits.MaxSeconds;
        monitor.CancelFlag = r.Cancel;
        monitor.Threads = 1;
        if (monitor.StopRequested()) monitor.Poll();
        CXBoundedTailProb tail(first.M, first.N, first.BlockSizes(), first.BlockCount(), &monitor);
        const long long lo = job.Thresholds.front(), hi = job.Thresholds.back();
        const int count = static_cast<int>(job.Thresholds.size());
        // A job planned before it was queued keeps that plan (the same
        // bounds give the same bytes).
        const BoundedPlan plan = job.Planned ? job.Plan : PlanOf(tail, monitor, lo, hi, count);
        // The plan on one thread decides, so the answer does not depend on
        // the thread count.
        if (bytes > 0 && plan.Bytes(1) > bytes) throw CXBudgetExceeded();
        monitor.Threads = ThreadsThatFit(plan, threads, bytes);
        tail.PValues(job.Thresholds.data(), count, p.data());
        return QUORVANE_STATUS_OK;
    } catch (...) {
        return StatusOfCurrentException();
    }
}

}  // namespace quorvane
