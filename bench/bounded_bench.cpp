// The one-statistic exact path beside the full tabulation, each measured in
// this run:
//
//   quorvane_bounded_bench WINE_CSV [--quick]
//   quorvane_bounded_bench --frontier
//   quorvane_bounded_bench --compensated [--quick]
//
// Prints a Markdown section: tie-free sizes at thresholds near several
// p-values (picked with the asymptotic critical value), single tied tests on
// the wine table, and all 39 wine tests (13 columns, 3 pairs of classes),
// with times as ratios to the full tie-free tabulation at (59, 71), the
// bytes the library accounted at peak, and the nodes kept. Times are the
// best of a few runs on one thread unless a row says otherwise.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "LevelBlocks.h"
#include "quorvane.h"
#include "statistic/CXCVM.h"
#include "statistic/CXCvMTestTies.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXCVMTailProb_Ties.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

using benchlevels::LevelBlocks;
using benchlevels::MeanU;

constexpr double kMB = 1e6;

// Runs the work repeat times and returns the shortest wall-clock time. The work hands its results
// out through captured references, so after the call those hold the values of the last run, not of
// the fastest. With a repeat below 1 nothing runs and 1e300 comes back.
double Seconds(const std::function<void()>& work, int repeat) {
    double best = 1e300;
    for (int r = 0; r < repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count());
    }
    return best;
}

// The full tie-free tabulation through the entry point, one value.
double FullTieFree(int m, int n, double x, double budget, int repeat, double& p) {
    const int one = 1;
    int status = 0;
    const double s = Seconds([&] { CvMTestPValBudget(&m, &n, &x, &one, &budget, &p, &status); }, repeat);
    // The status is that of the last run. Any outcome other than OK becomes -1, which Ratio prints
    // as "over budget", and then p must not be used.
    return status == QUORVANE_STATUS_OK ? s : -1.0;
}

struct Table {
    std::vector<std::string> Names;
    std::map<std::string, std::vector<double>> Columns;
};

// Splits on every comma, with no handling of quotes. An empty line gives no cells, and a trailing
// comma adds no empty last cell: "a,b," gives two cells.
std::vector<std::string> SplitCsv(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) out.push_back(cell);
    return out;
}

// Columns keeps the header order, which the map in Data would lose by sorting its keys. It holds
// the measurement columns only, without the class column.
struct Wine {
    std::vector<std::string> Columns;
    // column -> class -> values in file order
    std::map<std::string, std::map<std::string, std::vector<double>>> Data;
};

Wine ReadWine(const char* path) {
    Wine w;
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    std::vector<std::string> head = SplitCsv(line);
    // The class label is taken from the last column, whatever its header says; the columns before
    // it are all read as measurements.
    const std::size_t classAt = head.size() - 1;
    w.Columns.assign(head.begin(), head.end() - 1);
    while (std::getline(in, line)) {
        const std::vector<std::string> cells = SplitCsv(line);
        // Rows whose cell count differs from the header's are skipped, blank lines among them.
        if (cells.size() != head.size()) continue;
        // Each measurement has to start with a number, since std::stod throws otherwise and
        // nothing here catches it.
        for (std::size_t c = 0; c < classAt; ++c) w.Data[head[c]][cells[classAt]].push_back(std::stod(cells[c]));
    }
    return w;
}

// What one call of Bounded measured. Seconds is the best of the repeats, while the other fields
// come from the last repeat. Threads is the count the object reports having used, not the one
// asked for.
struct Outcome {
    double Seconds = 0, P = 0, PeakBytes = 0;
    long long Nodes = 0, PeakNodes = 0;
    int Threads = 0;
};

// The bounded path for one statistic: object, bounds and tabulation, as a
// caller runs it.
Outcome Bounded(int m, int n, const std::vector<int>& blocks, long long t, int threads, int repeat,
                CXBoundedTailProb::ERounding rounding = CXBoundedTailProb::AnyRounding) {
    Outcome o;
    o.Seconds = Seconds(
        [&] {
            CXTabulationMonitor mon;
            mon.Threads = threads;
            CXBoundedTailProb b(m, n, blocks.empty() ? nullptr : blocks.data(),
                                blocks.empty() ? 0 : static_cast<int>(blocks.size()) - 1, &mon);
            b.Rounding = rounding;
            o.P = b(t);
            o.PeakBytes = static_cast<double>(mon.PeakBytes);
            o.Nodes = b.NodesStored;
            o.PeakNodes = b.PeakNodes;
            o.Threads = b.ThreadsUsed;
        },
        repeat);
    return o;
}

// The observed integer statistic and the blocks of two samples.
long long Observed(const std::vector<double>& x, const std::vector<double>& y, std::vector<int>& blocks) {
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    const CXTieBlocks b(x.data(), m, y.data(), n);
    // Hands the caller the whole size array with its unused entry 0, the layout Bounded expects.
    // Callers therefore print blocks.size() - 1 as the number of blocks.
    blocks = b.Sizes;
    const CXCvMTestTies stat(m, n);
    return static_cast<long long>(stat.IntegerStatistic(b));
}

// The full tied tabulation (the whole null distribution, both halves), the
// observed value; the class itself, since the entry points take the bounded
// path for one value.
double FullTied(const std::vector<double>& x, const std::vector<double>& y, double budget, int repeat, double& p) {
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
    double t = 0;
    // The statistic and the blocks are computed before the clock starts, so only the tabulation
    // and its one query are timed.
    CvMTestStatTies(x.data(), &m, y.data(), &n, &t);
    const CXTieBlocks blocks(x.data(), m, y.data(), n);
    bool ok = true;
    const double s = Seconds(
        [&] {
            try {
                // Each repeat needs its own monitor, so that the budget applies to one tabulation
                // and not to the sum of them.
                CXTabulationMonitor mon(static_cast<long long>(budget));
                const CXCVMTailProb_Ties full(m, n, blocks.Sizes.data(), blocks.Count, &mon);
                p = full(t);
            } catch (const CXBudgetExceeded&) {
                // Catching inside the work lets Seconds finish its loop. Once cleared, the flag
                // stays false, so a single run over budget makes the whole result -1, and p may
                // keep the value the caller gave it.
                ok = false;
            }
        },
        repeat);
    return ok ? s : -1.0;
}

// Formats a time as a multiple of the baseline: 0.75 s against a baseline of 1.5 s gives "0.500".
// Every negative time reads as "over budget", so a caller with another negative marker must test
// for it first.
std::string Ratio(double a, double base) {
    if (a < 0) return "over budget";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", a / base);
    return buf;
}

// The largest balanced n (m = n - 1) whose tie-free tabulation at the
// asymptotic critical value for alpha is planned within `budget` bytes on
// one thread, the bounds included, by bisection over [lo, hi]; with the
// counts that budget gives (compensated beyond 2^128 paths where they fit,
// else doubles), as a call under it would count.
int Frontier(double alpha, long long budget, int lo, int hi) {
    auto fits = [&](int n) {
        const int m = n - 1, one = 1;
        double x = 0;
        CvMTestCritValAsymp(&m, &n, &alpha, &one, &x);
        CXTabulationMonitor mon(budget);
        mon.Threads = 1;
        CXBoundedTailProb p(m, n, nullptr, 0, &mon);
        const long long t = p.ToInt(x);
        return mon.LiveBytes + p.PlannedBytes(t, t) <= budget;
    };
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    return lo;
}

// The frontier table: the largest balanced sizes planned within 1 GiB, each
// then run on every core.
void FrontierTable(unsigned cores) {
    std::printf("\n### The largest balanced sizes within 1 GiB (tie-free)\n\n");
    std::printf(
        "| target p | largest n, m = n - 1 | counts | p there | time, %u threads (s) | measured MB |\n"
        "|---|---|---|---|---|---|\n",
        cores);
    for (double alpha : {0.05, 1e-3, 1e-6}) {
        const int n = Frontier(alpha, 1LL << 30, 20, 400), m = n - 1, one = 1;
        double x = 0;
        CvMTestCritValAsymp(&m, &n, &alpha, &one, &x);
        const long long t = CXCVM(m, n).ToInt(x);
        CXTabulationMonitor planned(1LL << 30);
        planned.Threads = 1;
        const CXBoundedTailProb probe(m, n, nullptr, 0, &planned);
        const bool wide = probe.Counts() == CXBoundedTailProb::Rounded && probe.CompensatedPlanned(t, t, 1, 1LL << 30);
        const Outcome o =
            Bounded(m, n, {}, t, 0, 1, wide ? CXBoundedTailProb::CompensatedDoubles : CXBoundedTailProb::PlainDoubles);
        std::printf("| %g | %d | %s | %.3g | %.2f | %.1f |\n", alpha, n, wide ? "compensated" : "doubles", o.P,
                    o.Seconds, o.PeakBytes / kMB);
        std::fflush(stdout);
    }
    std::printf(
        "\nThe threshold is the asymptotic critical value; n is the largest whose plan on one thread, "
        "bounds included, fits 1 GiB, with the counts the budget gives (compensated doubles beyond 2^128 "
        "paths where their plan fits, else doubles).\n");
    std::fflush(stdout);
}

// The settings every table of a run shares.
struct BenchRun {
    bool Quick;
    unsigned Cores;
    double FullBudget;  // the full tabulation beyond this is reported as over budget
    int Repeat;
    double Base;  // seconds of the baseline
};

// Tie-free sizes near several p-values: the bounded path beside the full
// tabulation.
void TieFreeTable(const BenchRun& r) {
    [[maybe_unused]] const auto& [quick, cores, fullBudget, repeat, base] = r;
    // Tie-free sizes near several p-values.
    std::printf("### Tie-free samples\n\n");
    std::printf(
        "| m | n | target p | p | bounded time | full time | full / bounded | bounded MB | nodes kept | "
        "most nodes at once |\n|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<std::pair<int, int>> sizes = {{25, 26}, {50, 51}, {80, 82}, {100, 102}};
    if (quick) sizes = {{25, 26}, {50, 51}};
    for (const auto& [m, n] : sizes) {
        for (double alpha : {0.5, 0.05, 1e-3, 1e-6}) {
            const int one = 1;
            double x = 0;
            CvMTestCritValAsymp(&m, &n, &alpha, &one, &x);
            const CXCVM scale(m, n);
            const long long t = scale.ToInt(x);
            const Outcome o = Bounded(m, n, {}, t, 1, m >= 80 ? 1 : repeat);
            double pf = 0;
            const double full = (m >= 80 && alpha != 0.05) || (quick && m >= 50)
                                    ? -2.0
                                    : FullTieFree(m, n, x, fullBudget, m >= 80 ? 1 : repeat, pf);
            std::printf("| %d | %d | %g | %.3g | %s | %s | %s | %.1f | %lld | %lld |\n", m, n, alpha, o.P,
                        Ratio(o.Seconds, base).c_str(), full == -2.0 ? "not run" : Ratio(full, base).c_str(),
                        full > 0 ? Ratio(full, o.Seconds).c_str() : "-", o.PeakBytes / kMB, o.Nodes, o.PeakNodes);
            std::fflush(stdout);
        }
    }
}

// Few-level tied data beyond the double range of paths.
void FewLevelsTable(const BenchRun& r) {
    [[maybe_unused]] const auto& [quick, cores, fullBudget, repeat, base] = r;
    // Tied data whose path total is beyond the double range (long double
    // counts): a few levels, as on a rating scale, thresholds at multiples of
    // the mean of U.
    std::printf("\n### Few levels beyond the double range\n\n");
    std::printf(
        "| m | n | levels | threshold / mean U | p | time, %u threads (s) | bounded MB | nodes kept |\n"
        "|---|---|---|---|---|---|---|---|\n",
        cores);
    std::vector<std::tuple<int, int, int>> wide = {{515, 515, 5}, {1000, 1000, 5}, {5000, 5000, 5}, {1000, 1000, 10}};
    if (quick) wide = {{515, 515, 5}, {1000, 1000, 5}};
    for (const auto& [m, n, levels] : wide) {
        const std::vector<int> blocks = LevelBlocks(m, n, levels);
        for (double factor : {2.77, 6.0}) {
            if (levels == 10 && factor > 3) continue;  // some 3.5 GB
            const long long t = static_cast<long long>(factor * MeanU(m, n, blocks));
            const Outcome o = Bounded(m, n, blocks, t, 0, 1);
            std::printf("| %d | %d | %d | %.2f | %.3g | %.3f | %.1f | %lld |\n", m, n, levels, factor, o.P, o.Seconds,
                        o.PeakBytes / kMB, o.Nodes);
            std::fflush(stdout);
        }
    }
}

// Beyond 2^128 paths: compensated counts against doubles.
void CompensatedTable(const BenchRun& r) {
    [[maybe_unused]] const auto& [quick, cores, fullBudget, repeat, base] = r;
    // Beyond 2^128 paths: compensated counts against doubles, thresholds
    // near the p-values (by bisection in doubles).
    std::printf("\n### Beyond 2^128 paths: compensated counts against doubles\n\n");
    std::printf(
        "| m | n | levels | p | time, 1 thread (s) | compensated / doubles | time, %u threads, ratio | MB "
        "compensated / doubles |\n|---|---|---|---|---|---|---|---|\n",
        cores);
    std::vector<std::tuple<int, int, int>> past = {{100, 102, 0}, {150, 150, 0}, {100, 110, 12}, {120, 121, 0}};
    if (quick) past = {{100, 102, 0}, {100, 110, 12}};
    for (const auto& [m, n, levels] : past) {
        const std::vector<int> blocks = levels == 0 ? std::vector<int>() : LevelBlocks(m, n, levels);
        for (double alpha : {0.05, 1e-4}) {
            if (m == 120 && alpha < 0.05) continue;  // some 5 GB
            CXBoundedTailProb probe(m, n, blocks.empty() ? nullptr : blocks.data(),
                                    blocks.empty() ? 0 : static_cast<int>(blocks.size()) - 1, nullptr);
            probe.Rounding = CXBoundedTailProb::PlainDoubles;
            long long lo = probe.MinStatistic(), hi = probe.MaxStatistic() + 1;
            while (hi - lo > 1) {
                const long long mid = lo + (hi - lo) / 2;
                (probe(mid) >= alpha ? lo : hi) = mid;
            }
            const Outcome c1 = Bounded(m, n, blocks, lo, 1, repeat, CXBoundedTailProb::CompensatedDoubles);
            const Outcome d1 = Bounded(m, n, blocks, lo, 1, repeat, CXBoundedTailProb::PlainDoubles);
            const Outcome c = Bounded(m, n, blocks, lo, 0, repeat, CXBoundedTailProb::CompensatedDoubles);
            const Outcome d = Bounded(m, n, blocks, lo, 0, repeat, CXBoundedTailProb::PlainDoubles);
            std::printf("| %d | %d | %d | %.3g | %.3f | %.2f | %.2f | %.1f / %.1f |\n", m, n, levels, c.P, c1.Seconds,
                        c1.Seconds / d1.Seconds, c.Seconds / d.Seconds, c1.PeakBytes / kMB, d1.PeakBytes / kMB);
            std::fflush(stdout);
        }
    }
}

// The plan against the measured peak on few-level tied data.
void PlanTable(const BenchRun& r) {
    [[maybe_unused]] const auto& [quick, cores, fullBudget, repeat, base] = r;
    // The plan against the measured peak on few-level tied data.
    std::printf("\n### Planned and measured bytes, few-level tied data (default storage, one thread)\n\n");
    std::printf(
        "| m | n | levels | threshold / mean U | p | planned MB | measured MB | planned / measured |\n"
        "|---|---|---|---|---|---|---|---|\n");
    std::vector<std::tuple<int, int, double>> planSizes = {{327, 328, 0.73}, {250, 251, 2.77}, {200, 201, 6.0}};
    if (quick) planSizes = {{200, 201, 0.73}, {150, 151, 2.77}};
    // Thirty levels at smaller sizes: their tabulations are far larger.
    std::vector<std::tuple<int, int, double>> manyLevels = {{150, 151, 0.73}, {120, 121, 2.77}, {100, 101, 6.0}};
    if (quick) manyLevels = {{100, 101, 0.73}};
    for (int levels : {5, 10, 30})
        for (const auto& [m, n, factor] : levels == 30 ? manyLevels : planSizes) {
            const std::vector<int> blocks = LevelBlocks(m, n, levels);
            const long long t = static_cast<long long>(factor * MeanU(m, n, blocks));
            CXTabulationMonitor mon;
            mon.Threads = 1;
            CXBoundedTailProb b(m, n, blocks.data(), static_cast<int>(blocks.size()) - 1, &mon);
            const long long held = mon.LiveBytes, planned = b.PlannedBytes(t, t);
            if (planned > 4000000000LL) {
                std::printf("| %d | %d | %d | %.2f | - | %.1f | not run (plan beyond 4 GB) | - |\n", m, n, levels,
                            factor, static_cast<double>(planned) / kMB);
                continue;
            }
            mon.PeakBytes = held;
            const double pv = b(t);
            const double peak = static_cast<double>(mon.PeakBytes - held);
            std::printf("| %d | %d | %d | %.2f | %.3g | %.1f | %.1f | %.2f |\n", m, n, levels, factor, pv,
                        static_cast<double>(planned) / kMB, peak / kMB, static_cast<double>(planned) / peak);
            std::fflush(stdout);
        }
}

// The wine table: single tied tests, then all 39.
void WineTables(const BenchRun& r, const char* winePath) {
    [[maybe_unused]] const auto& [quick, cores, fullBudget, repeat, base] = r;
    const Wine wine = ReadWine(winePath);
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"class_0", "class_1"}, {"class_0", "class_2"}, {"class_1", "class_2"}};

    // Single tied tests.
    std::printf("\n### Tied samples: single tests (wine table)\n\n");
    std::printf(
        "| column | classes | m | n | blocks | p | bounded time | full tied time | full / bounded | "
        "bounded MB | bounded on %u threads |\n|---|---|---|---|---|---|---|---|---|---|---|\n",
        cores);
    double worstSingle = 0;
    const std::vector<std::pair<std::string, int>> singles = {{"magnesium", 0}, {"alcohol", 0}, {"proline", 1}};
    for (const auto& [column, which] : singles) {
        const auto& [a, b] = pairs[static_cast<std::size_t>(which)];
        const std::vector<double>& x = wine.Data.at(column).at(a);
        const std::vector<double>& y = wine.Data.at(column).at(b);
        std::vector<int> blocks;
        const long long t = Observed(x, y, blocks);
        const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
        const Outcome o = Bounded(m, n, blocks, t, 1, repeat);
        const Outcome all = Bounded(m, n, blocks, t, 0, repeat);
        double pf = 0;
        const double full = FullTied(x, y, fullBudget, quick ? 1 : 2, pf);
        std::printf("| %s | %s vs %s | %d | %d | %zu | %.3g | %s | %s | %s | %.1f | %s |\n", column.c_str(), a.c_str(),
                    b.c_str(), m, n, blocks.size() - 1, o.P, Ratio(o.Seconds, base).c_str(), Ratio(full, base).c_str(),
                    full > 0 ? Ratio(full, o.Seconds).c_str() : "-", o.PeakBytes / kMB,
                    Ratio(all.Seconds, base).c_str());
        if (full > 0) worstSingle = std::max(worstSingle, std::fabs(pf - o.P) / o.P);
        std::fflush(stdout);
    }

    // The whole table.
    double bounded = 0, boundedAll = 0, fullSum = 0, worstBytes = 0, worstRel = worstSingle;
    int fullOver = 0;
    for (const std::string& column : wine.Columns)
        for (const auto& [a, b] : pairs) {
            const std::vector<double>& x = wine.Data.at(column).at(a);
            const std::vector<double>& y = wine.Data.at(column).at(b);
            std::vector<int> blocks;
            const long long t = Observed(x, y, blocks);
            const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
            const Outcome o = Bounded(m, n, blocks, t, 1, 1);
            std::fprintf(stderr, "%s %s-%s m=%d n=%d blocks=%zu p=%.3g %.3f s %.1f MB nodes %lld\n", column.c_str(),
                         a.c_str(), b.c_str(), m, n, blocks.size() - 1, o.P, o.Seconds, o.PeakBytes / kMB, o.Nodes);
            bounded += o.Seconds;
            boundedAll += Bounded(m, n, blocks, t, 0, 1).Seconds;
            worstBytes = std::max(worstBytes, o.PeakBytes);
            if (quick) continue;
            double pf = 0;
            const double full = FullTied(x, y, fullBudget, 1, pf);
            if (full < 0)
                ++fullOver;
            else
                fullSum += full;
            if (full >= 0 && o.P > 0) worstRel = std::max(worstRel, std::fabs(pf - o.P) / o.P);
        }
    std::printf("\n### The 39 wine tests (13 columns, 3 pairs of classes)\n\n");
    std::printf("| path | time / baseline | most MB of one test |\n|---|---|---|\n");
    std::printf("| bounded, one thread | %s | %.1f |\n", Ratio(bounded, base).c_str(), worstBytes / kMB);
    std::printf("| bounded, %u threads | %s | |\n", cores, Ratio(boundedAll, base).c_str());
    if (!quick)
        std::printf("| full tied tabulation (%d over %.1f GB not counted) | %s | |\n", fullOver, fullBudget / 1e9,
                    Ratio(fullSum, base).c_str());
    std::printf(
        "\nThe full tied tabulation is CXCVMTailProb_Ties (one value at the entry points takes the "
        "bounded path); the full tie-free one is CvMTestPValBudget.\n");
    std::printf(
        "\nThe bounded path's p-values are exact counts over the exact total, rounded once; the full "
        "tabulation adds rounded doubles once counts pass 2^53 (every wine test). The largest relative "
        "difference between the two was %.2g.\n",
        worstRel);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WINE_CSV [--quick] | --frontier | --compensated [--quick]\n", argv[0]);
        return 2;
    }
    if (std::string(argv[1]) == "--frontier") {
        FrontierTable(std::thread::hardware_concurrency());
        return 0;
    }
    const bool quick = argc > 2 && std::string(argv[2]) == "--quick";
    const unsigned cores = std::thread::hardware_concurrency();
    const int repeat = quick ? 1 : 3;
    if (std::string(argv[1]) == "--compensated") {
        // That table alone; its ratios need no baseline.
        CompensatedTable({quick, cores, 0.0, repeat, 1.0});
        return 0;
    }

    double p0 = 0;
    const double base = FullTieFree(59, 71, 0.3, 0.0, repeat, p0);
    std::printf("## One observed statistic: the bounded path\n\n");
    std::printf(
        "Baseline: the full tie-free tabulation at (59, 71) (`CvMTestPVal`, no budget), %.3f s, best of %d, "
        "one thread, on a machine with %u cores shared with other jobs (figures are noisy). Times below are "
        "ratios to it; the bounded path includes building its bounds. Bytes are those the library accounts "
        "at peak.\n\n",
        base, repeat, cores);
    const BenchRun run{quick, cores, 2.5e9, repeat, base};

    TieFreeTable(run);
    FewLevelsTable(run);
    CompensatedTable(run);
    PlanTable(run);
    // The frontier: the largest balanced sizes planned within 1 GiB.
    FrontierTable(cores);

    WineTables(run, argv[1]);
    return 0;
}
