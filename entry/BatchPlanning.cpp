/*
 * Turns the unfinished tests of a batch into jobs, asks the planner how an exact job should run,
 * and carries that plan out. A job from BuildJobs may pass through PlanExactJob, which stores the
 * plan in it, or go straight to RunExactJob, which plans for itself when none is stored. Both
 * describe the job through JobQuestion. The sorted thresholds made by ExactJob tie the steps
 * together: their two ends give the range to tabulate, and their order is the order of the
 * p-values.
 */
#include "entry/BatchPlanning.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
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
    // One bit below the true bound, to absorb the rounding of the three logarithms. Sizes 64 and
    // 64 give about 124.2 and pass; 65 and 65 give about 126.2 and do not.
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
    // Held by reference, so the function must outlive the monitor.
    const std::function<void(int, int)>& Rows;
};

}  // namespace

double ExactWork(const std::vector<BatchTest>& tests, const BatchJob& job) {
    // The first test stands for the whole job, since tests share one only when their sizes match.
    // Thresholds must be sorted and not empty, because its ends are taken as the range.
    const BatchTest& t = tests[static_cast<std::size_t>(job.Tests.front())];
    return t.UFits ? BoundedWork(t, job.Thresholds.front(), job.Thresholds.back()) : 0.0;
}

BatchJob ExactJob(const std::vector<BatchTest>& tests, const std::vector<int>& members, bool estimate) {
    BatchJob job;
    job.Tests = members;
    for (int i : members) job.Thresholds.push_back(tests[static_cast<std::size_t>(i)].U);
    std::sort(job.Thresholds.begin(), job.Thresholds.end());
    // Equal statistics need one answer only: 40, 12, 40 becomes 12, 40. unique drops only
    // neighbours, so the sort has to come first.
    job.Thresholds.erase(std::unique(job.Thresholds.begin(), job.Thresholds.end()), job.Thresholds.end());
    // Reads the ends of the finished threshold list, so it must follow the sort. Without an
    // estimate, Estimate stays -1, which marks the work as unknown.
    if (estimate) job.Work = job.Weight = job.Estimate = ExactWork(tests, job);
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
        // A stop discards the jobs built so far, so an empty result does not prove that nothing
        // was left to do.
        if (stop()) return {};
        if (r.Method == QUORVANE_METHOD_PERMUTATION) {
            jobs.push_back(PermutationJob(tests, i, r.Resamples));
            continue;
        }
        if (t.TieFree() && t.UFits && CountsExact(t.M, t.N)) {
            // The smaller size goes first in the key, so tests of sizes (5, 8) and (8, 5) meet in
            // one group.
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
            // Adds one narrow tabulation per distinct threshold, to set against the single one
            // that spans them all.
            for (long long u : joint.Thresholds) apart += BoundedWork(first, u, u);
            // Equality counts as sharing: when all members have the same statistic, both sides are
            // the same number, yet one tabulation replaces several.
            share = joint.Work <= apart;
        }
        if (share)
            jobs.push_back(std::move(joint));
        else
            for (int i : members) jobs.push_back(ExactJob(tests, {i}, false));
    }
    // Groups were appended after the single jobs, so the order of the tests is restored here. Each
    // test is in one job, so no two first tests are equal and the result is fully determined.
    std::sort(jobs.begin(), jobs.end(),
              [](const BatchJob& a, const BatchJob& b) { return a.Tests.front() < b.Tests.front(); });
    return jobs;
}

CXExactPlanner::CXQuestion JobQuestion(const BatchTest& first, const BatchJob& job, long long maxBytes, int threads) {
    CXExactPlanner::CXQuestion q;
    q.M = first.M;
    q.N = first.N;
    q.Blocks = first.BlockSizes();
    q.BlockCount = first.BlockCount();
    q.Thresholds = static_cast<int>(job.Thresholds.size());
    q.Lo = job.Thresholds.front();
    q.Hi = job.Thresholds.back();
    q.CountsPerThreshold = CountsPerPValue;
    q.Beyond = CXExactPlanner::OneStatistic;
    q.MaxBytes = maxBytes;
    q.Threads = std::max(1, threads);
    q.BoundedWork = job.Estimate;
    return q;
}

int PlanExactJob(const BatchTest& first, BatchJob& job, const BatchRequest& r, long long share, long long room) {
    job.Planned = false;
    if (!first.UFits) return QUORVANE_STATUS_OUT_OF_RANGE;
    ExactLimits limits = r.Limits;
    // 0 would mean no budget, so under a budget a share of 0 or less is raised to 1 byte. The
    // share limits the planning itself, while room goes into the question as the limit for the
    // tabulation.
    limits.MaxBytes = room > 0 ? std::max(1LL, share) : 0;
    limits.MaxSeconds = 0;
    int code = RunUnderLimits(limits, [&](CXTabulationMonitor* monitor) {
        const CXExactPlanner planner(JobQuestion(first, job, room, r.Limits.Threads), monitor);
        job.Chosen = planner.Plan();
    });
    // Planning can fail in two ways: stopped by its limits, or completed with a plan that says the
    // job cannot run. Both end in one code.
    if (code == QUORVANE_STATUS_OK && job.Chosen.Status != QUORVANE_STATUS_OK) code = job.Chosen.Status;
    job.Planned = code == QUORVANE_STATUS_OK;
    // Cleared first, so that a job whose new planning fails does not keep the bytes of an earlier
    // plan.
    job.Plan = BoundedPlan();
    if (job.Planned) {
        job.Plan.Tabulation = job.Chosen.BytesOnOne;
        job.Plan.PerThread = job.Chosen.PerThread;
    }
    return code;
}

namespace {

// p[k] = P(U >= t[k]) for the thresholds t of a job, from a whole table.
void TablePValues(const CXCVMTailProb& table, const std::vector<long long>& t, std::vector<double>& p) {
    if (t.size() > 1) table.PrepareQueries(CountsPerPValue * static_cast<double>(t.size()));
    for (std::size_t k = 0; k < t.size(); ++k) {
        // Polls at thresholds 0, 256, 512 and so on, which keeps a long list stoppable without a
        // check for every value.
        if (k % 256 == 0) table.PollStop();
        p[k] = table.Probability(t[k]);
    }
}

}  // namespace

int RunExactJob(const BatchTest& first, const BatchJob& job, const BatchRequest& r, int threads, long long bytes,
                const std::function<void(int, int)>& rows, std::vector<double>& p) {
    try {
        // A run that fails later leaves NaN for the thresholds it did not reach, not values from
        // an earlier use of p.
        p.assign(job.Thresholds.size(), __builtin_nan(""));
        RowMonitor monitor(bytes, rows);
        monitor.MaxSeconds = r.Limits.MaxSeconds;
        monitor.CancelFlag = r.Cancel;
        monitor.Threads = 1;
        if (monitor.StopRequested()) monitor.Poll();
        const CXExactPlanner::CXQuestion q = JobQuestion(first, job, bytes, threads);
        // A job planned before it was queued runs that plan; any other is
        // planned here, under the run's own monitor.
        std::unique_ptr<CXExactPlanner> planner;
        CXExactPlanner::CXPlan plan = job.Chosen;
        if (!job.Planned) {
            // Kept in the outer pointer because RunPlan below is handed its Bounded() result, so
            // the planner must live until that call returns.
            planner.reset(new CXExactPlanner(q, &monitor));
            plan = planner->Plan();
            // Out of range stays a status of its own; any other refusal is reported as an exceeded
            // budget through the catch below.
            if (plan.Status == QUORVANE_STATUS_OUT_OF_RANGE) return QUORVANE_STATUS_OUT_OF_RANGE;
            if (plan.Status != QUORVANE_STATUS_OK) throw CXBudgetExceeded();
        }
        // The plan on one thread decides, so the answer does not depend on
        // the thread count.
        if (bytes > 0 && plan.BytesOnOne > bytes) throw CXBudgetExceeded();
        BoundedPlan held;
        held.Tabulation = plan.BytesOnOne;
        held.PerThread = plan.PerThread;
        // Neither the caller's threads nor the plan's may be exceeded: 8 offered and 4 planned
        // give 4. The one-statistic engine may then drop further, to what fits in the bytes.
        const int most = std::max(1, std::min(threads, plan.Threads));
        monitor.Threads =
            plan.Engine == CXExactPlanner::OneStatistic ? std::min(most, ThreadsThatFit(held, most, bytes)) : most;
        const int count = static_cast<int>(job.Thresholds.size());
        // Only one of the two callbacks matches the form of the result, a whole table or a bounded
        // tail; either fills p in the order of job.Thresholds.
        RunPlan(
            q, plan, &monitor, planner != nullptr ? planner->Bounded() : nullptr,
            [&](const CXCVMTailProb& table) { TablePValues(table, job.Thresholds, p); },
            [&](CXBoundedTailProb& tail) { tail.PValues(job.Thresholds.data(), count, p.data()); });
        return QUORVANE_STATUS_OK;
    } catch (...) {
        return StatusOfCurrentException();
    }
}

}  // namespace quorvane
