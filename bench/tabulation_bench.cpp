// One tabulation configuration per process, so that the peak resident memory
// belongs to it alone:
//
//   quorvane_tabulation_bench M N engine|baseline THREADS BUDGET_BYTES REPEAT
//
// THREADS 0 means one per core; BUDGET_BYTES 0 means none. Prints one JSON
// line: the best and every wall-clock time of REPEAT tabulations, the peak
// resident memory of the process, the library's accounted peak, the node
// count, a digest of every node (value and frequency bits) and the outcome
// (ok, budget, stopped or nomem).
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "BaselineTabulation.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXCVMTailProb_EQ.h"
#include "tailprob/CXCVMTailProb_NE1.h"
#include "tailprob/CXCVMTailProb_NE2.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXTabulationStopped.h"

namespace {

// Equal sizes must be tested first: their total is even, so they would otherwise reach the last
// case. For example (50, 50) takes EQ, (59, 48) with total 107 takes NE2, and (80, 82) with total
// 162 takes NE1.
std::unique_ptr<CXCVMTailProb> MakeTailProb(int m, int n, CXTabulationMonitor* monitor) {
    if (m == n) return std::make_unique<CXCVMTailProb_EQ>(m, monitor);
    if (((m + n) & 1) != 0) return std::make_unique<CXCVMTailProb_NE2>(m, n, monitor);
    return std::make_unique<CXCVMTailProb_NE1>(m, n, monitor);
}

// A running hash that depends on order, so two digests can agree only if the nodes are fed in the
// same sequence.
struct Digest {
    std::uint64_t H = 1469598103934665603ULL;
    long long Nodes = 0;
    void Add(std::uint64_t x) {
        for (int i = 0; i < 8; ++i) {
            // Takes the bytes from lowest to highest by shifting, so the result does not depend on
            // the machine's byte order.
            H ^= (x >> (8 * i)) & 0xff;
            H *= 1099511628211ULL;
        }
    }
    void Add(const CXFreqFunct::CXNode& node) {
        std::uint64_t f;
        // Hashes the bit pattern of the frequency, so even 0.0 and -0.0, which compare equal, give
        // different digests.
        std::memcpy(&f, &node.Freq, sizeof f);
        Add(static_cast<std::uint64_t>(node.Value));
        Add(f);
        ++Nodes;
    }
};

// The high-water mark of the whole process: it never falls between repeats and includes everything
// else the program holds. The result is in units of 1024 * 1024 bytes, while the accounted figure
// is divided by 1e6.
double PeakRssMB() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s M N engine|baseline THREADS BUDGET_BYTES REPEAT\n", argv[0]);
        return 2;
    }
    const int m = std::atoi(argv[1]), n = std::atoi(argv[2]);
    const std::string mode = argv[3];
    const int threads = std::atoi(argv[4]);
    const long long budget = std::atoll(argv[5]);
    const int repeat = std::atoi(argv[6]);
    std::vector<double> times;
    std::string status = "ok";
    Digest digest;
    double accounted = 0.0;
    int used = 0;
    // Ends at the first repeat that does not finish, since status then no longer reads "ok".
    for (int r = 0; r < repeat && status == "ok"; ++r) {
        Digest d;
        try {
            // Any other mode text selects the engine.
            if (mode == "baseline") {
                baseline::Stats stats;
                const auto t0 = std::chrono::steady_clock::now();
                auto f = baseline::Tabulate(m, n, stats);
                times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                for (const auto& list : f)
                    for (const auto& node : list) d.Add(node);
                accounted = static_cast<double>(stats.Peak) / 1e6;
            } else {
                // Declared before the tabulation object, so it is destroyed after it and the
                // pointer passed in stays valid throughout.
                CXTabulationMonitor monitor(budget);
                monitor.Threads = threads;
                // Records the actual number of threads, which matters when 0 was given for one per
                // core.
                used = monitor.ThreadCount();
                const auto t0 = std::chrono::steady_clock::now();
                std::unique_ptr<CXCVMTailProb> p = MakeTailProb(m, n, &monitor);
                // Reached only if the tabulation completes, so times holds finished runs alone.
                // Hashing the nodes comes after the clock is read.
                times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                for (int k = 0; k < p->FreqFunctCount; ++k)
                    for (int i = 1; i <= p->FreqFuncts[k].Count; ++i) d.Add(p->FreqFuncts[k][i]);
                accounted = static_cast<double>(monitor.PeakBytes) / 1e6;
            }
        } catch (const CXBudgetExceeded&) {
            status = "budget";
        } catch (const CXTabulationStopped&) {
            status = "stopped";
        } catch (const std::bad_alloc&) {
            status = "nomem";
        }
        // A run cut short leaves the digest of the last complete one, or the initial digest with 0
        // nodes if there was none.
        if (status == "ok") digest = d;
    }
    // Stays 0 when no run completed, next to an empty list of times.
    double best = 0.0;
    for (std::size_t i = 0; i < times.size(); ++i)
        if (i == 0 || times[i] < best) best = times[i];
    std::printf(
        "{\"m\": %d, \"n\": %d, \"mode\": \"%s\", \"threads\": %d, \"budget\": %lld, \"status\": \"%s\", "
        "\"best_s\": %.6f, \"times\": [",
        m, n, mode.c_str(), mode == "baseline" ? 1 : used, budget, status.c_str(), best);
    for (std::size_t i = 0; i < times.size(); ++i) std::printf("%s%.6f", i ? ", " : "", times[i]);
    std::printf(
        "], \"rss_mb\": %.1f, \"accounted_mb\": %.1f, \"nodes\": %lld, \"digest\": \"%016llx\", \"cores\": %u}\n",
        PeakRssMB(), accounted, digest.Nodes, static_cast<unsigned long long>(digest.H),
        std::thread::hardware_concurrency());
    // The exit code is 0 for a budget, stopped or nomem outcome too, so a calling script has to
    // read the status field.
    return 0;
}
