// One-statistic p-values beyond the double range and beyond 2^128 paths
// against an independent exact count:
//
//   quorvane_exact_check [--threads K] [--memory BYTES] [--retry-budget BYTES] [--only TEXT]
//
// For each case and target the threshold is found, the library answers as a
// caller of CXBoundedTailProb does under a budget of 1 GiB on every core
// (default rounding and storage; where the plan is refused there, again
// under the retry budget, 0: not at all), and the labellings with U >= t
// and C(m + n, m) are counted modulo primes below 2^31 by the dense-window
// counter of the tests (tests/bounded/MeetCounts.h, no library code) and
// joined into big integers. Prints a Markdown table: p, the counts the
// library used, its signed distance from the exact ratio in units in the
// last place of p, and the time and peak resident memory of both. Each of
// the three steps (threshold, library, reference) runs in a child process
// of its own, one after the other, so that each peak is its own; the
// reference runs K passes at once where their windows fit --memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LevelBlocks.h"
#include "MeetCounts.h"
#include "ModularCounts.h"
#include "quorvane.h"
#include "statistic/CXCVM.h"
#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

constexpr double kMB = 1e6;

// How a case's threshold is found: the asymptotic critical value of the
// target (tie-free), bisection on the library's p in doubles (cheap tied
// sizes), or a multiple of the mean of U (the bounded bench's few-level
// table).
enum EThreshold { Asymptotic, Bisection, MeanMultiple };

struct Case {
    std::string Name;
    int M, N;
    std::vector<int> Blocks;  // 1-based; {} without ties
    EThreshold How;
    double Target;  // p, or the multiple of the mean
};

std::vector<Case> Cases() {
    using benchlevels::EvenBlocks;
    using benchlevels::LevelBlocks;
    std::vector<Case> c;
    for (const auto& [m, levels] : {std::pair<int, int>{1000, 5}, {5000, 5}, {1000, 10}})
        for (double factor : {2.77, 6.0}) {
            if (levels == 10 && factor > 3) continue;  // as the bounded bench: some 3.5 GB
            c.push_back({std::to_string(levels) + " levels", m, m, LevelBlocks(m, m, levels), MeanMultiple, factor});
        }
    for (const auto& [m, n] : {std::pair<int, int>{100, 102}, {120, 121}, {150, 150}})
        for (double alpha : {0.05, 1e-4}) c.push_back({"tie-free", m, n, {}, Asymptotic, alpha});
    for (double alpha : {0.05, 1e-4}) c.push_back({"12 even levels", 100, 110, EvenBlocks(210, 12), Bisection, alpha});
    return c;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Runs `work` in a child process that writes its answer (doubles) into a
// pipe; the answer and the child's peak resident bytes. An empty answer when
// the child failed.
std::vector<double> InChild(const std::function<std::vector<double>()>& work, double& peakMB) {
    int fd[2];
    if (pipe(fd) != 0) std::exit(2);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        const std::vector<double> out = work();
        const ssize_t want = static_cast<ssize_t>(out.size() * sizeof(double));
        if (write(fd[1], out.data(), static_cast<std::size_t>(want)) != want) _exit(3);
        _exit(0);
    }
    close(fd[1]);
    std::vector<double> out;
    double v = 0;
    while (read(fd[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v)) out.push_back(v);
    close(fd[0]);
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    peakMB = static_cast<double>(u.ru_maxrss) * 1024.0 / kMB;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
    return out;
}

CXBoundedTailProb Make(const Case& c, CXTabulationMonitor* mon) {
    return {c.M, c.N, c.Blocks.empty() ? nullptr : c.Blocks.data(),
            c.Blocks.empty() ? 0 : static_cast<int>(c.Blocks.size()) - 1, mon};
}

long long Threshold(const Case& c) {
    if (c.How == MeanMultiple) return static_cast<long long>(c.Target * benchlevels::MeanU(c.M, c.N, c.Blocks));
    if (c.How == Asymptotic) {
        const int one = 1;
        double x = 0;
        CvMTestCritValAsymp(&c.M, &c.N, &c.Target, &one, &x);
        return CXCVM(c.M, c.N).ToInt(x);
    }
    // The largest integer threshold whose p in doubles is at least the target.
    CXBoundedTailProb p = Make(c, nullptr);
    p.Rounding = CXBoundedTailProb::PlainDoubles;
    long long lo = p.MinStatistic(), hi = p.MaxStatistic() + 1;
    while (hi - lo > 1) {
        const long long mid = lo + (hi - lo) / 2;
        (p(mid) >= c.Target ? lo : hi) = mid;
    }
    return lo;
}

// The library's answer under `budget`: p, the counts (0 exact words, 1
// doubles, 2 compensated doubles, 3 long doubles), seconds, planned MB; p
// is -1 where the plan is refused.
std::vector<double> Library(const Case& c, long long t, long long budget) {
    const double start = Now();
    CXTabulationMonitor mon(budget);
    mon.Threads = 0;
    CXBoundedTailProb p = Make(c, &mon);
    const double planned = static_cast<double>(mon.LiveBytes + p.PlannedBytes(t, t)) / kMB;
    try {
        const double v = p(t);
        const CXBoundedTailProb::ECounts k = p.Counts();
        const double counts = k == CXBoundedTailProb::Extended  ? 3
                              : k == CXBoundedTailProb::Rounded ? (p.CompensatedUsed ? 2 : 1)
                                                                : 0;
        return {v, counts, Now() - start, planned};
    } catch (const CXBudgetExceeded&) {
        return {-1, 0, Now() - start, planned};
    }
}

// a as v 2^exponent, v from its two highest words.
double Top(const modcount::BigInt& a, int& exponent) {
    const std::size_t n = a.L.size();
    exponent = n < 2 ? 0 : 64 * static_cast<int>(n - 2);
    if (n == 0) return 0.0;
    if (n == 1) return static_cast<double>(a.L[0]);
    return static_cast<double>(std::ldexp(static_cast<long double>(a.L[n - 1]), 64) +
                               static_cast<long double>(a.L[n - 2]));
}

// (d - a / b) in units in the last place of d (of d's binade), signed.
double SignedUlps(const modcount::BigInt& a, const modcount::BigInt& b, double d) {
    if (!(d > 0.0)) return a.Zero() ? 0.0 : -HUGE_VAL;
    int e = 0;
    const double f = std::frexp(d, &e);
    const modcount::U64 mant = static_cast<modcount::U64>(std::ldexp(f, 53));
    // d = mant 2^-s; d - a/b = (mant b - a 2^s) / (b 2^s); one ulp is 2^-s.
    const int s = 53 - e;
    const modcount::BigInt x = b.Times(mant), y = a.Shifted(s);
    const modcount::BigInt diff = Distance(x, y);
    if (diff.Zero()) return 0.0;
    int ed = 0, eb = 0;
    const double nd = Top(diff, ed), nb = Top(b, eb);
    return (Compare(x, y) < 0 ? -1.0 : 1.0) * std::ldexp(nd / nb, ed - eb);
}

// The reference's answer for threshold t and the library's p: signed ulps,
// the bits of the count and of the total, seconds, primes, the passes run
// at once, the most window slots a pass held.
std::vector<double> Reference(const Case& c, long long t, double p, int threads, double memory) {
    const double start = Now();
    std::vector<int> blocks(c.Blocks.begin() + (c.Blocks.empty() ? 0 : 1), c.Blocks.end());
    if (blocks.empty()) blocks.assign(static_cast<std::size_t>(c.M + c.N), 1);
    const double bits =
        (std::lgamma(c.M + c.N + 1.0) - std::lgamma(c.M + 1.0) - std::lgamma(c.N + 1.0)) / std::log(2.0);
    const std::vector<modcount::U64> primes = modcount::SmallPrimes(static_cast<int>(bits / 30.0) + 2);
    // Lists for up to six blocks (a half spans two or three, whose sums at a
    // point are far fewer than a window's slots), windows otherwise.
    const bool lists = blocks.size() <= 6;
    const modcount::CXMeetCounter counter(c.M, c.N, blocks, t, lists);
    // One pass alone first: its windows set how many run at once.
    long long slots = 0;
    std::vector<modcount::U64> counts = {counter.Count(primes[0], &slots)};
    const double perPass = 4.0 * static_cast<double>(slots) + 64.0 * (c.M + c.N);
    const int at = std::max(1, std::min(threads, static_cast<int>(memory / perPass)));
    std::fprintf(stderr, "%d,%d t=%lld: first of %zu passes %.1f s, %lld slots; %d at once\n", c.M, c.N, t,
                 primes.size(), Now() - start, slots, at);
    const std::vector<modcount::U64> rest(primes.begin() + 1, primes.end());
    const std::vector<modcount::U64> more = counter.Counts(rest, at);
    counts.insert(counts.end(), more.begin(), more.end());
    std::vector<modcount::U64> totals;
    for (modcount::U64 q : primes) totals.push_back(counter.Total(q));
    const modcount::BigInt count = modcount::Join(counts, primes), total = modcount::Join(totals, primes);
    return {SignedUlps(count, total, p),        static_cast<double>(count.Bits()),
            static_cast<double>(total.Bits()),  Now() - start,
            static_cast<double>(primes.size()), static_cast<double>(at),
            static_cast<double>(slots)};
}

const char* CountsName(double k) {
    return k == 3 ? "long doubles" : k == 2 ? "compensated" : k == 1 ? "doubles" : "exact words";
}

std::string Load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 4;
    double memory = 6e9, retry = 8e9;
    std::string only;
    for (int a = 1; a + 1 < argc; a += 2) {
        const std::string k = argv[a];
        if (k == "--threads")
            threads = std::atoi(argv[a + 1]);
        else if (k == "--memory")
            memory = std::atof(argv[a + 1]);
        else if (k == "--retry-budget")
            retry = std::atof(argv[a + 1]);
        else if (k == "--only")
            only = argv[a + 1];
        else {
            std::fprintf(stderr, "usage: %s [--threads K] [--memory BYTES] [--retry-budget BYTES] [--only TEXT]\n",
                         argv[0]);
            return 2;
        }
    }
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("## Exact counts: the one-statistic p beside an independent count\n\n");
    std::printf(
        "`CXBoundedTailProb` as a caller runs it under a budget of 1 GiB on all %u cores (default rounding and "
        "storage, bounds included in its time), against the labellings with U >= t and C(m + n, m) counted modulo "
        "primes below 2^31 by a dense-window counter that uses no library code (`tests/bounded/MeetCounts.h`, "
        "checked against every labelling of small samples), joined by the Chinese remainder theorem. "
        "\"ulps\" is p minus the exact ratio in units in the last place of p. Load average at the start: %s.\n\n",
        cores, Load().c_str());
    std::printf(
        "| case | m | n | target | t | p | counts | ulps from exact | library s | library peak MB | "
        "reference s | primes (at once) | reference peak MB "
        "|\n|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    int beyond = 0;
    for (const Case& c : Cases()) {
        const std::string label = c.Name + " " + std::to_string(c.M) + "," + std::to_string(c.N);
        if (!only.empty() && label.find(only) == std::string::npos) continue;
        char target[32];
        std::snprintf(target, sizeof target, c.How == MeanMultiple ? "%.2f mean U" : "p %g", c.Target);
        double mb = 0;
        const std::vector<double> th =
            InChild([&] { return std::vector<double>{static_cast<double>(Threshold(c))}; }, mb);
        if (th.empty()) {
            std::printf("| %s | %d | %d | %s | failed | | | | | | | | |\n", c.Name.c_str(), c.M, c.N, target);
            continue;
        }
        const long long t = static_cast<long long>(th[0]);
        double libMB = 0;
        std::vector<double> lib = InChild([&] { return Library(c, t, 1LL << 30); }, libMB);
        std::string counts;
        if (!lib.empty() && lib[0] < 0) {
            char note[96];
            std::snprintf(note, sizeof note, "refused at 1 GiB (plan %.0f MB)", lib[3]);
            counts = note;
            if (retry > 0) {
                lib = InChild([&] { return Library(c, t, static_cast<long long>(retry)); }, libMB);
                std::snprintf(note, sizeof note, "; under %.0f GB: ", retry / 1e9);
                counts += note;
                if (!lib.empty() && lib[0] < 0) {
                    std::snprintf(note, sizeof note, "refused (plan %.0f MB)", lib[3]);
                    counts += note;
                }
            }
        }
        if (lib.empty() || lib[0] < 0) {
            std::printf("| %s | %d | %d | %s | %lld | - | %s | not checked | | %.0f | | | |\n", c.Name.c_str(), c.M,
                        c.N, target, t, lib.empty() ? "the library's run failed" : counts.c_str(), libMB);
            std::fflush(stdout);
            continue;
        }
        counts += CountsName(lib[1]);
        double refMB = 0;
        const std::vector<double> ref = InChild([&] { return Reference(c, t, lib[0], threads, memory); }, refMB);
        if (ref.empty()) {
            std::printf("| %s | %d | %d | %s | %lld | %.17g | %s | reference failed | %.2f | %.0f | | | %.0f |\n",
                        c.Name.c_str(), c.M, c.N, target, t, lib[0], counts.c_str(), lib[2], libMB, refMB);
            continue;
        }
        // The joined total has the bits of C(m + n, m), or the primes were
        // too few.
        const double bits =
            (std::lgamma(c.M + c.N + 1.0) - std::lgamma(c.M + 1.0) - std::lgamma(c.N + 1.0)) / std::log(2.0);
        if (std::fabs(ref[2] - bits) > 1.0) {
            std::printf(
                "| %s | %d | %d | %s | %lld | %.17g | %s | reference total of %.0f bits, not %.0f | | | | | |\n",
                c.Name.c_str(), c.M, c.N, target, t, lib[0], counts.c_str(), ref[2], bits);
            ++beyond;
            continue;
        }
        if (std::fabs(ref[0]) > 2.0) ++beyond;
        std::printf("| %s | %d | %d | %s | %lld | %.17g | %s | %+.3f | %.2f | %.0f | %.1f | %.0f (%.0f) | %.0f |\n",
                    c.Name.c_str(), c.M, c.N, target, t, lib[0], counts.c_str(), ref[0], lib[2], libMB, ref[3], ref[4],
                    ref[5], refMB);
        std::fflush(stdout);
    }
    std::printf(
        "\nThresholds: tie-free at the asymptotic critical value of the target; the 12-level case by bisection on "
        "the library's p in doubles; few levels at multiples of the mean of U, with the blocks of the few-level "
        "table above. Cases beyond 2 ulps: %d. Load average at the end: %s.\n",
        beyond, Load().c_str());
    return beyond == 0 ? 0 : 1;
}
