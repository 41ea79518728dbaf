// The k-sample test: the exact null for three and four groups at several
// sizes beside the permutation engine run to the same standard error as a
// fixed target, and the omnibus test of every column of the wine table
// across its three cultivars (plan, bytes, time, method).
//   quorvane_bench_ksample [WINE_CSV [THREADS [wine]]]   (an empty WINE_CSV: the synthetic table
//   alone; "wine": the wine table alone; THREADS: all cores by default)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "quorvane.h"
#include "statistic/CXCvMTestKSample.h"
#include "statistic/CXKSampleBlocks.h"
#include "tailprob/CXKSamplePermutationTest.h"
#include "tailprob/CXKSampleTailProb.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWorkerPool.h"

namespace {

using Groups = std::vector<std::vector<double>>;

// A steady clock keeps the difference valid even if the system time is changed during a run.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The groups laid end to end in Data. Sizes has an unused 0 in front, so three groups of 10 give
// {0, 10, 10, 10}, and the size of group i is Sizes[i] for i from 1.
struct Pooled {
    std::vector<double> Data;
    std::vector<int> Sizes;  // 1-based
};

Pooled Pool(const Groups& g) {
    Pooled p;
    p.Sizes.push_back(0);
    for (const auto& x : g) {
        p.Data.insert(p.Data.end(), x.begin(), x.end());
        p.Sizes.push_back(static_cast<int>(x.size()));
    }
    return p;
}

// The exact p-value of the observed statistic on `threads` threads: time,
// planned and peak bytes; false when the plan exceeds the budget.
struct Exact {
    // Stays false when the plan is over budget; PValue and Peak are then still 0 and mean nothing,
    // while Planned and Seconds are set.
    bool Fits = false;
    double PValue = 0.0, Seconds = 0.0;
    long long Planned = 0, Peak = 0;
};

// Plans first and tabulates only if the plan fits. The clock starts after pooling, blocks and
// statistic are done, so Seconds covers building the tail object, planning and, when it fits, the
// p-value.
Exact RunExact(const Groups& g, int threads, long long budget) {
    const Pooled p = Pool(g);
    const int k = static_cast<int>(g.size());
    const CXKSampleBlocks blocks(p.Data.data(), p.Sizes.data(), k);
    const CXCvMTestKSample stat(p.Sizes.data(), k);
    const long long u = static_cast<long long>(stat.IntegerStatistic(blocks));
    Exact e;
    const auto start = std::chrono::steady_clock::now();
    // Declared before tail, which receives its address, so that it is destroyed after tail.
    CXTabulationMonitor monitor(budget);
    monitor.Threads = threads;
    // Tie-free data is passed as a null block pointer with count 0; tied data passes its block
    // sizes.
    const bool tieFree = blocks.TieFree();
    CXKSampleTailProb tail(p.Sizes.data(), k, tieFree ? nullptr : blocks.Sizes.data(), tieFree ? 0 : blocks.Count,
                           &monitor);
    e.Planned = tail.BoundBytes() + tail.PlannedBytes(u, monitor.ThreadCount());
    // A budget of 0 or less turns this check off.
    if (budget > 0 && e.Planned > budget) {
        e.Seconds = Seconds(start);
        return e;
    }
    e.Fits = true;
    e.PValue = tail.PValue(u);
    e.Seconds = Seconds(start);
    // Read after PValue, so that it includes the tabulation itself.
    e.Peak = monitor.PeakBytes;
    return e;
}

// The permutation engine with as many resamples as give standard error se
// at the p-value p.
double RunPermutation(const Groups& g, double p, double se, int threads, long long& resamples) {
    const Pooled pooled = Pool(g);
    const int k = static_cast<int>(g.size());
    const CXKSampleBlocks blocks(pooled.Data.data(), pooled.Sizes.data(), k);
    // The standard error of an estimated p-value is sqrt(p (1 - p) / R), solved here for R: p =
    // 0.05 and se = 1e-3 give 0.0475 / 1e-6, about 47500 resamples. Raising p to at least 1e-3
    // keeps R from vanishing for tiny p, and the floor of 1000 covers p near 1, where 1 - p goes
    // to 0.
    resamples = std::max(1000LL, static_cast<long long>(std::ceil(std::max(p, 1e-3) * (1 - p) / (se * se))));
    const auto start = std::chrono::steady_clock::now();
    CXKSamplePermutationTest test(blocks);
    test(resamples, 7, threads);
    return Seconds(start);
}

// Group i (from 0) is shifted by 0.3 i. With levels above 0 the value is z * levels rounded to an
// integer and not divided back: z = 0.5 at 3 levels gives 1.5, stored as 2. Order and ties are
// those of rounding to 1/levels. The generator is taken by reference, so successive calls continue
// one stream.
Groups Draw(const std::vector<int>& sizes, int levels, std::mt19937_64& rng) {
    Groups g;
    std::normal_distribution<double> normal(0.0, 1.0);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::vector<double> x(static_cast<std::size_t>(sizes[i]));
        for (double& v : x) {
            const double z = normal(rng) + 0.3 * static_cast<double>(i);
            v = levels == 0 ? z : std::round(z * levels);
        }
        g.push_back(x);
    }
    return g;
}

void Synthetic(int threads) {
    std::printf("## Exact k-sample null against the permutation engine\n\n");
    std::printf(
        "Threads: %d. Normal data shifted by 0.3 per group; tied: rounded to 1/3. The permutation\n"
        "engine runs as many resamples as give a standard error of 1e-3 at the exact p-value.\n\n",
        threads);
    std::printf(
        "| groups | sizes | ties | exact s | planned MB | peak MB | permutation s (R) | exact / permutation |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    // One fixed seed feeds the whole table, so adding, removing or reordering a shape changes the
    // data of the rows after it.
    std::mt19937_64 rng(2701);
    const std::vector<std::vector<int>> shapes = {{10, 10, 10}, {20, 20, 20},     {30, 30, 30},    {40, 40, 40},
                                                  {8, 8, 8, 8}, {12, 12, 12, 12}, {15, 15, 15, 15}};
    for (const auto& shape : shapes) {
        // 0 draws tie-free data, 3 draws tied data.
        for (int levels : {0, 3}) {
            const Groups g = Draw(shape, levels, rng);
            const Exact e = RunExact(g, threads, 1LL << 30);
            std::string sizes;
            for (int n : shape) sizes += (sizes.empty() ? "" : ",") + std::to_string(n);
            // Without an exact p-value there is no target for the resamples, so the permutation
            // run is skipped and empty cells fill the row.
            if (!e.Fits) {
                std::printf("| %zu | %s | %s | beyond 1 GiB (plan %.0f MB) | | | | |\n", shape.size(), sizes.c_str(),
                            levels ? "yes" : "no", static_cast<double>(e.Planned) / 1e6);
                continue;
            }
            long long r = 0;
            const double perm = RunPermutation(g, e.PValue, 1e-3, threads, r);
            std::printf("| %zu | %s | %s | %.3f | %.1f | %.1f | %.3f (%lld) | %.2f |\n", shape.size(), sizes.c_str(),
                        levels ? "yes" : "no", e.Seconds, static_cast<double>(e.Planned) / 1e6,
                        static_cast<double>(e.Peak) / 1e6, perm, r, e.Seconds / perm);
            std::fflush(stdout);
        }
    }
}

// Splits at commas only, with no support for quoted cells. Blank lines are dropped, and a file
// that cannot be opened gives no rows, which the caller checks.
std::vector<std::vector<std::string>> ReadCsv(const char* path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, ',')) row.push_back(cell);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

void Wine(const char* path, int threads) {
    const auto rows = ReadCsv(path);
    // A header and at least one data row are needed.
    if (rows.size() < 2) {
        std::printf("cannot read %s\n", path);
        return;
    }
    std::printf("\n## The wine table: omnibus test of each column across the three cultivars\n\n");
    std::printf("Threads: %d; budget 1 GiB; CvMTestKSample with method auto, 100000 resamples, no time limit.\n\n",
                threads);
    std::printf("| column | distinct | planned MB | method | status | p-value | s.e. | s |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    const std::size_t classColumn = rows[0].size() - 1;
    double omnibus = 0.0;
    for (std::size_t col = 0; col < classColumn; ++col) {
        // The last character of the class cell picks the group, so class_2 goes to g[2]; labels
        // must end in 0, 1 or 2. Row 0 is the header and is skipped.
        Groups g(3);
        for (std::size_t r = 1; r < rows.size(); ++r)
            g[static_cast<std::size_t>(rows[r][classColumn].back() - '0')].push_back(std::stod(rows[r][col]));
        const Pooled p = Pool(g);
        const CXKSampleBlocks blocks(p.Data.data(), p.Sizes.data(), 3);
        const CXCvMTestKSample stat(p.Sizes.data(), 3);
        const long long u = static_cast<long long>(stat.IntegerStatistic(blocks));
        // Stays -1 if planning throws; the table then shows -1e-06 MB.
        double planned = -1.0;
        {
            // Only plans, without a p-value, and the scope releases these objects before the timed
            // call below.
            CXTabulationMonitor monitor;
            monitor.Threads = threads;
            try {
                CXKSampleTailProb tail(p.Sizes.data(), 3, blocks.Sizes.data(), blocks.Count, &monitor);
                planned = static_cast<double>(tail.BoundBytes() + tail.PlannedBytes(u, monitor.ThreadCount()));
            } catch (...) {
            }
        }
        const int k = 3, method = QUORVANE_METHOD_AUTO, resamples = 100000, seed = 0;
        const double budget = 1024.0 * 1024 * 1024, none = 0.0;
        double res[3];
        int distinct, used, status;
        const auto start = std::chrono::steady_clock::now();
        // The + 1 skips the unused 0 at the front of Sizes, since this call takes the sizes from
        // the first group on.
        CvMTestKSample(p.Data.data(), p.Sizes.data() + 1, &k, &method, &budget, &none, &threads, &resamples, &seed,
                       nullptr, res, &distinct, &used, &status);
        const double s = Seconds(start);
        omnibus += s;
        // The sentence is not printed, so its buffer is tiny and its capacity is passed along.
        char word[QUORVANE_METHOD_WORD_CAPACITY], st[QUORVANE_STATUS_WORD_CAPACITY], sentence[8];
        const int wc = QUORVANE_METHOD_WORD_CAPACITY, sc = QUORVANE_STATUS_WORD_CAPACITY, nc = 8;
        CvMTestMethodText(&used, word, &wc);
        CvMTestStatusText(&status, st, &sc, sentence, &nc);
        std::printf("| %s | %d | %.3g | %s | %s | %.6g | %.2g | %.3f |\n", rows[0][col].c_str(), distinct,
                    planned / 1e6, word, st, res[1], res[2], s);
        std::fflush(stdout);
    }
    // The baseline of the same run: the 39 pairwise tests of the table
    // through CvMTestBatch with the same budget, threads and resamples.
    std::vector<double> data;
    std::vector<int> sizes;
    for (std::size_t col = 0; col < classColumn; ++col) {
        Groups g(3);
        for (std::size_t r = 1; r < rows.size(); ++r)
            g[static_cast<std::size_t>(rows[r][classColumn].back() - '0')].push_back(std::stod(rows[r][col]));
        for (int a = 0; a < 3; ++a)
            for (int b = a + 1; b < 3; ++b) {
                // Each test appends its first sample, then its second, and two sizes in the same
                // order. Three groups give the pairs (0,1), (0,2) and (1,2), so 13 columns make 39
                // tests.
                data.insert(data.end(), g[static_cast<std::size_t>(a)].begin(), g[static_cast<std::size_t>(a)].end());
                data.insert(data.end(), g[static_cast<std::size_t>(b)].begin(), g[static_cast<std::size_t>(b)].end());
                sizes.push_back(static_cast<int>(g[static_cast<std::size_t>(a)].size()));
                sizes.push_back(static_cast<int>(g[static_cast<std::size_t>(b)].size()));
            }
    }
    const int tests = static_cast<int>(sizes.size() / 2), method = QUORVANE_METHOD_AUTO, resamples = 100000, seed = 0;
    const double budget = 1024.0 * 1024 * 1024, none = 0.0;
    std::vector<double> results(static_cast<std::size_t>(3 * tests));
    std::vector<int> info(static_cast<std::size_t>(3 * tests));
    // Started after the data is laid out, so only the batch call is timed, as with the omnibus
    // calls.
    const auto start = std::chrono::steady_clock::now();
    CvMTestBatch(data.data(), sizes.data(), &tests, &method, &budget, &none, &threads, &resamples, &seed, nullptr,
                 results.data(), info.data());
    const double pairwise = Seconds(start);
    std::printf(
        "\nThe 13 omnibus tests took %.3f s; the %d pairwise tests through CvMTestBatch %.3f s in the same "
        "run: omnibus / pairwise = %.2f.\n",
        omnibus, tests, pairwise, omnibus / pairwise);
}

}  // namespace

int main(int argc, char** argv) {
    // Only a missing argument is resolved through the worker pool; a given number is passed on as
    // it is.
    const int threads = argc > 2 ? std::atoi(argv[2]) : CXWorkerPool::Threads(0);
    if (argc > 3 && std::string(argv[3]) == "wine") {
        Wine(argv[1], threads);
        return 0;
    }
    Synthetic(threads);
    // An empty first argument lets THREADS be given without running the wine table.
    if (argc > 1 && argv[1][0] != 0) Wine(argv[1], threads);
    return 0;
}
