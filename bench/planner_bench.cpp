// One observed statistic through the planner beside the two engines asked
// directly, all measured in this run:
//
//   quorvane_planner_bench [--quick] [--threads T] [--sizes M,N]
//
// Prints a Markdown section: for each pair of sizes and observed values with
// asymptotic p near 0.5, 0.05, 1e-3 and 1e-6, the seconds of the whole
// tie-free table (built for that one threshold, so collapsed beyond it), of
// the one-statistic tabulation, and of CvMTestPValAuto with one value (the
// planner's choice), the planner's ratio to the faster engine, the engine it
// chose and its estimates. Every time is the best of a few runs (one for
// runs over a second) on T threads (default: every core); an engine beyond
// 8 GiB of planned bytes is not run, and one asked directly is stopped after
// two minutes. The p-values of the engines and of the
// planner are compared where the path total is below 2^53 (the same bits).
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "entry/CXExactPlanner.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "statistic/CXCVM.h"
#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXTabulationStopped.h"
#include "tailprob/CXWorkerPool.h"

namespace {

constexpr long long kCap = 8LL << 30;
constexpr double kMaxSeconds = 120.0;  // an engine asked directly is stopped there

// Best seconds of work() over a few runs; NaN when it returns false, +inf
// when it was stopped.
double Seconds(const std::function<bool()>& work) {
    double best = 1e300;
    for (int r = 0; r < 3; ++r) {
        const auto start = std::chrono::steady_clock::now();
        try {
            if (!work()) return std::nan("");
        } catch (const CXTabulationStopped&) {
            return HUGE_VAL;
        }
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count());
        if (spent.count() > 1.0) break;
    }
    return best;
}

struct Row {
    int M, N;
    double Alpha;
};

const char* EngineName(CXExactPlanner::EEngine e) {
    switch (e) {
        case CXExactPlanner::WholeTable:
            return "whole table";
        case CXExactPlanner::WholeTableTies:
            return "tied table";
        case CXExactPlanner::OneStatistic:
            return "one statistic";
        default:
            return "none";
    }
}

std::string Cell(double s) {
    if (std::isnan(s)) return "over 8 GiB";
    if (std::isinf(s)) return "over 120 s";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", s);
    return buf;
}

void RunRow(const Row& r, int threads) {
    const int one = 1;
    double x = 0.0;
    CvMTestCritValAsymp(&r.M, &r.N, &r.Alpha, &one, &x);
    const CXCVM scale(std::min(r.M, r.N), std::max(r.M, r.N));
    const long long t = scale.ToInt(x);
    double pTable = std::nan(""), pBounded = std::nan(""), pPlanned = std::nan("");

    const double table = Seconds([&] {
        CXTabulationMonitor monitor(kCap);
        monitor.Threads = threads;
        monitor.MaxSeconds = kMaxSeconds;
        monitor.MaxThreshold = t;
        if (quorvane::TailProbFootprint(r.M, r.N, &monitor).Bytes > kCap) return false;
        quorvane::WithTailProb(r.M, r.N, &monitor, [&](const CXCVMTailProb& p) { pTable = p(x); });
        return true;
    });
    const double bounded = Seconds([&] {
        CXTabulationMonitor monitor(kCap);
        monitor.Threads = threads;
        monitor.MaxSeconds = kMaxSeconds;
        CXBoundedTailProb p(r.M, r.N, nullptr, 0, &monitor);
        if (p.PlannedBytes(t, t) + monitor.LiveBytes > kCap) return false;
        pBounded = p(x);
        return true;
    });
    const double planned = Seconds([&] {
        const int method = QUORVANE_METHOD_EXACT;
        const double bytes = static_cast<double>(kCap), none = 0.0;
        int used = 0, status = 0;
        CvMTestPValAuto(&r.M, &r.N, &x, &one, &method, &bytes, &none, &threads, nullptr, &pPlanned, &used, &status);
        return status == QUORVANE_STATUS_OK;
    });

    CXExactPlanner::CXQuestion q;
    q.M = r.M;
    q.N = r.N;
    q.Thresholds = 1;
    q.Lo = q.Hi = t;
    q.Beyond = CXExactPlanner::OneStatistic;
    q.MaxBytes = kCap;
    q.Threads = CXWorkerPool::Threads(threads);
    const CXExactPlanner planner(q, nullptr);
    const CXExactPlanner::CXPlan& plan = planner.Plan();

    const double faster = std::min(std::isnan(table) ? HUGE_VAL : table, std::isnan(bounded) ? HUGE_VAL : bounded);
    const bool exactCounts = CXCVMTailProb::PathTotal(r.M, r.N) < 0x1p53;
    std::string same = "-";
    if (exactCounts && !std::isnan(pTable) && !std::isnan(pBounded))
        same = pTable == pBounded && pTable == pPlanned ? "yes" : "NO";
    std::printf("| (%d, %d) | %g | %.3g | %s | %s | %s | %.2f | %s | %.3g / %.3g | %s |\n", r.M, r.N, r.Alpha, pPlanned,
                Cell(table).c_str(), Cell(bounded).c_str(), Cell(planned).c_str(), planned / faster,
                EngineName(plan.Engine), plan.TableSeconds, plan.BoundedSeconds, same.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    int threads = 0;
    std::vector<std::pair<int, int>> only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
        int m = 0, n = 0;
        if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc && std::sscanf(argv[++i], "%d,%d", &m, &n) == 2)
            only.emplace_back(m, n);
    }
    const std::vector<std::pair<int, int>> sizes =
        !only.empty() ? only
        : quick       ? std::vector<std::pair<int, int>>{{5, 5000}, {25, 26}, {50, 51}}
                      : std::vector<std::pair<int, int>>{{2, 1321121}, {5, 5000}, {10, 3000}, {20, 400},
                                                         {25, 26},     {50, 51},  {80, 82},   {100, 102}};
    const double alphas[] = {0.5, 0.05, 1e-3, 1e-6};
    std::printf("## One value: the planner beside both engines\n\n");
    std::printf("Seconds on %d threads of this machine (%d cores), the best of up to three runs. ",
                CXWorkerPool::Threads(threads), CXWorkerPool::Threads(0));
    std::printf("*ratio*: the planner (`CvMTestPValAuto`, one value) over the faster engine asked directly; ");
    std::printf("*estimates*: the planner's seconds for the whole table / the one-statistic path; ");
    std::printf("*same bits*: the three p-values agree to the bit (below 2^53 paths).\n\n");
    std::printf(
        "| sizes | alpha | p | whole table | one statistic | planner | ratio | chosen | estimates | same bits |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& s : sizes)
        for (double a : alphas) RunRow(Row{s.first, s.second, a}, threads);
    return 0;
}
