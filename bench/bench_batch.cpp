// The wine table through CvMTestBatch with the default settings of the front
// ends (a budget of 1 GiB, every core) beside its baseline in the same run:
// the single tie-free exact tabulation at sizes 59 and 71 (CvMTestPVal, no
// budget). Each runs in a child process of its own, so that its peak
// resident memory is its own; wall time, CPU time (user + system of the
// child, all threads) and peak RSS are reported, and the methods the batch
// used. The table is wine.csv of the examples (Forina et al., UCI
// repository, as shipped by Debian's python3-sklearn 1.2.1): 13 measurements,
// each tested between the three classes, 39 tests.
//
// A second table times big batches: G groups of 20 values, every pair of
// groups tested (G (G - 1) / 2 tests of 20 against 20), at G = 100, 300 and
// 1000, on one thread and on all cores. Group g holds 20 consecutive wine
// values of column g mod 13 (rows 20 g .. 20 g + 19, wrapping around), so
// the values are real and repeat as measured values do. Time per test that
// stays level from row to row means time linear in the number of tests.
//
// A third table follows the estimate of the time left that a front end
// shows from CvMTestBatchProgressWork (elapsed * (1 - f) / f at the work
// fraction f last reported) against the time that was really left, at each
// tenth of the run, on a table of 120 wine tests of many costs: the 39
// class pairs, each class against the other two (39), and of each column
// the odd rows against the even ones, the first third against the last and
// the first quarter against the second (39), and for the first three
// columns the odd rows of class_0 against the even rows of class_1 (3).
//
//   quorvane_bench_batch WINE.CSV [ROUNDS] [GROUPS...]   prints three Markdown tables
//                                              (GROUPS: default 100 300 1000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quorvane.h"

namespace {

struct Table {
    std::vector<std::string> Columns;
    std::vector<std::vector<double>> Values;  // per row
    std::vector<std::string> Classes;         // per row
};

Table Read(const char* path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    Table t;
    std::string line;
    std::getline(in, line);
    std::stringstream header(line);
    for (std::string cell; std::getline(header, cell, ',');) t.Columns.push_back(cell);
    t.Columns.pop_back();  // the class
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::stringstream row(line);
        std::vector<double> v;
        std::string cell;
        for (std::size_t k = 0; k < t.Columns.size() && std::getline(row, cell, ','); ++k) v.push_back(std::stod(cell));
        std::getline(row, cell, ',');
        t.Values.push_back(v);
        t.Classes.push_back(cell);
    }
    return t;
}

// The 39 tests: every column, every pair of classes, values in file order.
struct Batch {
    std::vector<double> Data;
    std::vector<int> Sizes;
};

Batch Tests(const Table& t) {
    std::map<std::string, std::vector<std::size_t>> rows;
    for (std::size_t r = 0; r < t.Classes.size(); ++r) rows[t.Classes[r]].push_back(r);
    std::vector<std::string> classes;
    for (const auto& c : rows) classes.push_back(c.first);
    Batch b;
    for (std::size_t c = 0; c < t.Columns.size(); ++c)
        for (std::size_t a = 0; a < classes.size(); ++a)
            for (std::size_t z = a + 1; z < classes.size(); ++z) {
                for (std::size_t r : rows[classes[a]]) b.Data.push_back(t.Values[r][c]);
                for (std::size_t r : rows[classes[z]]) b.Data.push_back(t.Values[r][c]);
                b.Sizes.push_back(static_cast<int>(rows[classes[a]].size()));
                b.Sizes.push_back(static_cast<int>(rows[classes[z]].size()));
            }
    return b;
}

// Every pair of G groups of 20 wine values (see the head of this file).
Batch Groups(const Table& t, int groups) {
    const std::size_t rows = t.Values.size(), columns = t.Columns.size();
    std::vector<std::vector<double>> g(static_cast<std::size_t>(groups));
    for (std::size_t k = 0; k < g.size(); ++k)
        for (std::size_t r = 0; r < 20; ++r) g[k].push_back(t.Values[(20 * k + r) % rows][k % columns]);
    Batch b;
    b.Data.reserve(static_cast<std::size_t>(groups) * static_cast<std::size_t>(groups - 1) * 20);
    for (std::size_t a = 0; a < g.size(); ++a)
        for (std::size_t z = a + 1; z < g.size(); ++z) {
            b.Data.insert(b.Data.end(), g[a].begin(), g[a].end());
            b.Data.insert(b.Data.end(), g[z].begin(), g[z].end());
            b.Sizes.push_back(20);
            b.Sizes.push_back(20);
        }
    return b;
}

// The 120 tests of the progress table (see the head of this file).
Batch Mixed(const Table& t) {
    std::map<std::string, std::vector<std::size_t>> rows;
    for (std::size_t r = 0; r < t.Classes.size(); ++r) rows[t.Classes[r]].push_back(r);
    std::vector<std::vector<std::size_t>> classes;
    for (const auto& c : rows) classes.push_back(c.second);
    Batch b;
    auto add = [&](std::size_t column, const std::vector<std::size_t>& x, const std::vector<std::size_t>& y) {
        for (std::size_t r : x) b.Data.push_back(t.Values[r][column]);
        for (std::size_t r : y) b.Data.push_back(t.Values[r][column]);
        b.Sizes.push_back(static_cast<int>(x.size()));
        b.Sizes.push_back(static_cast<int>(y.size()));
    };
    const std::size_t n = t.Values.size();
    auto range = [](std::size_t from, std::size_t to, std::size_t step) {
        std::vector<std::size_t> v;
        for (std::size_t r = from; r < to; r += step) v.push_back(r);
        return v;
    };
    for (std::size_t c = 0; c < t.Columns.size(); ++c) {
        for (std::size_t a = 0; a < classes.size(); ++a)
            for (std::size_t z = a + 1; z < classes.size(); ++z) add(c, classes[a], classes[z]);
        for (std::size_t a = 0; a < classes.size(); ++a) {
            std::vector<std::size_t> rest;
            for (std::size_t z = 0; z < classes.size(); ++z)
                if (z != a) rest.insert(rest.end(), classes[z].begin(), classes[z].end());
            add(c, classes[a], rest);
        }
        add(c, range(1, n, 2), range(0, n, 2));
        add(c, range(0, n / 3, 1), range(n - n / 3, n, 1));
        add(c, range(0, n / 4, 1), range(n / 4, n / 2, 1));
    }
    for (std::size_t c = 0; c < 3; ++c) {
        std::vector<std::size_t> x, y;
        for (std::size_t k = 1; k < classes[0].size(); k += 2) x.push_back(classes[0][k]);
        for (std::size_t k = 0; k < classes[1].size(); k += 2) y.push_back(classes[1][k]);
        add(c, x, y);
    }
    return b;
}

// A cancel from the progress callback once `After` tests are counted: when
// the flag was set.
struct CancelWatch {
    int After = 0;
    int Flag = 0;
    std::chrono::steady_clock::time_point Set;
};

void CancelAt(int done, int, int, void* context) {
    CancelWatch& w = *static_cast<CancelWatch*>(context);
    if (done == w.After) {
        w.Set = std::chrono::steady_clock::now();
        __atomic_store_n(&w.Flag, 1, __ATOMIC_RELAXED);
    }
}

// What the work callback reported, and when.
struct Reports {
    std::chrono::steady_clock::time_point Start;
    std::vector<double> At, Fraction;  // seconds since the start; work done / total
};

void OnWork(int, int, int, double workDone, double workTotal, void* context) {
    Reports& r = *static_cast<Reports*>(context);
    r.At.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - r.Start).count());
    r.Fraction.push_back(workTotal > 0 ? workDone / workTotal : 0.0);
}

struct Figures {
    double Wall = 0, Cpu = 0, RssMB = 0;
    double Stop = 0;  // seconds from a cancel to the return
    int Exact = 0, Permutation = 0, Asymptotic = 0, None = 0;
};

// Runs work() in a child process; its figures come back through a pipe.
template <class Work>
Figures InChild(Work&& work) {
    int fd[2];
    if (pipe(fd) != 0) std::exit(3);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        const auto start = std::chrono::steady_clock::now();
        Figures f = work();
        f.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        f.Cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
        f.RssMB = static_cast<double>(u.ru_maxrss) * 1024.0 / 1e6;
        if (write(fd[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(4);
        _exit(0);
    }
    close(fd[1]);
    Figures f;
    if (read(fd[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) std::exit(5);
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WINE.CSV [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    std::vector<int> groupCounts;
    for (int a = 3; a < argc; ++a) groupCounts.push_back(std::atoi(argv[a]));
    if (groupCounts.empty()) groupCounts = {100, 300, 1000};
    const Table table = Read(argv[1]);
    const Batch b = Tests(table);
    const int count = static_cast<int>(b.Sizes.size() / 2);
    const unsigned cores = std::thread::hardware_concurrency();

    auto baseline = [] {
        const int m = 59, n = 71, one = 1;
        const double t = 0.5;
        double p = -1;
        CvMTestPVal(&m, &n, &t, &one, &p);
        return Figures();
    };
    auto run = [](const Batch& tests, int threads) {
        const int size = static_cast<int>(tests.Sizes.size() / 2);
        const int method = QUORVANE_METHOD_AUTO, resamples = 100000, seed = 0;
        const double budget = 1073741824.0, noLimit = 0;
        std::vector<double> results(3 * static_cast<std::size_t>(size));
        std::vector<int> info(3 * static_cast<std::size_t>(size));
        CvMTestBatch(tests.Data.data(), tests.Sizes.data(), &size, &method, &budget, &noLimit, &threads, &resamples,
                     &seed, nullptr, results.data(), info.data());
        Figures f;
        for (int i = 0; i < size; ++i) {
            const int used = info[3 * static_cast<std::size_t>(i) + 1];
            f.Exact += used == QUORVANE_METHOD_EXACT;
            f.Permutation += used == QUORVANE_METHOD_PERMUTATION;
            f.Asymptotic += used == QUORVANE_METHOD_ASYMPTOTIC;
            f.None += used == QUORVANE_METHOD_NONE;
        }
        return f;
    };
    auto batch = [&] { return run(b, 0); };

    std::printf(
        "Wine table, %d tests, CvMTestBatch with a budget of 1 GiB on all %u cores, beside the tie-free\n"
        "exact tabulation at sizes 59 and 71 (CvMTestPVal, no budget) in the same run. CPU is user +\n"
        "system time of all threads; CPU use is CPU / wall in cores. The machine is shared with other\n"
        "builds, so the figures are noisy.\n\n",
        count, cores);
    std::printf(
        "| round | baseline (59,71) s | batch s | ratio | batch CPU use | batch peak RSS MB | exact | "
        "permutation | asymptotic | none |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (int r = 1; r <= rounds; ++r) {
        const Figures base = InChild(baseline);
        const Figures f = InChild(batch);
        std::printf("| %d | %.2f | %.2f | %.2fx | %.1f | %.0f | %d | %d | %d | %d |\n", r, base.Wall, f.Wall,
                    f.Wall / base.Wall, f.Cpu / f.Wall, f.RssMB, f.Exact, f.Permutation, f.Asymptotic, f.None);
        std::fflush(stdout);
    }

    std::printf(
        "\n\nBig batches: every pair of G groups of 20 wine values (20 against 20, values that repeat),\n"
        "CvMTestBatch with a budget of 1 GiB, on one thread and on all %u cores, each run once in a\n"
        "child process of its own. us/test is wall time per test; speed-up is one thread's time over\n"
        "all cores' time; CPU s is user + system time of all threads on all cores.\n\n",
        cores);
    std::printf(
        "| groups | tests | 1 thread s | us/test | all cores s | us/test | speed-up | all cores CPU s | peak RSS MB | "
        "exact | permutation | asymptotic | none |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (int g : groupCounts) {
        const Batch big = Groups(table, g);
        const int tests = static_cast<int>(big.Sizes.size() / 2);
        const Figures one = InChild([&] { return run(big, 1); });
        const Figures all = InChild([&] { return run(big, 0); });
        std::printf("| %d | %d | %.2f | %.2f | %.2f | %.2f | %.2fx | %.2f | %.0f | %d | %d | %d | %d |\n", g, tests,
                    one.Wall, 1e6 * one.Wall / tests, all.Wall, 1e6 * all.Wall / tests, one.Wall / all.Wall, all.Cpu,
                    std::max(one.RssMB, all.RssMB), all.Exact, all.Permutation, all.Asymptotic, all.None);
        std::fflush(stdout);
    }

    // Cancel: the flag set from the progress callback at the 1000th test of
    // the biggest batch; the time until the call returns.
    std::printf(
        "\n\nCancel: the biggest batch above, its cancel flag set from the progress callback when 1000\n"
        "tests are counted (the tests of a job count together); seconds from the flag to the return of "
        "CvMTestBatchProgress.\n\n"
        "| groups | tests | threads | answered | flag to return s |\n|---|---|---|---|---|\n");
    const int biggest = *std::max_element(groupCounts.begin(), groupCounts.end());
    const Batch big = Groups(table, biggest);
    for (int threads : {1, 0}) {
        const int size = static_cast<int>(big.Sizes.size() / 2);
        // In a child of its own, as the rows above: Exact holds the tests
        // answered.
        const Figures f = InChild([&] {
            CancelWatch w;
            w.After = std::min(1000, size);
            std::vector<double> results(3 * static_cast<std::size_t>(size));
            std::vector<int> info(3 * static_cast<std::size_t>(size));
            const int method = QUORVANE_METHOD_AUTO, resamples = 100000, seed = 0;
            const double budget = 1073741824.0, noLimit = 0;
            CvMTestBatchProgress(big.Data.data(), big.Sizes.data(), &size, &method, &budget, &noLimit, &threads,
                                 &resamples, &seed, &w.Flag, CancelAt, &w, results.data(), info.data());
            Figures out;
            out.Stop = std::chrono::duration<double>(std::chrono::steady_clock::now() - w.Set).count();
            for (int i = 0; i < size; ++i)
                out.Exact += info[3 * static_cast<std::size_t>(i) + 2] != QUORVANE_STATUS_CANCELLED;
            return out;
        });
        std::printf("| %d | %d | %s | %d | %.3f |\n", biggest, size, threads == 1 ? "1" : "all", f.Exact, f.Stop);
        std::fflush(stdout);
    }

    // The estimate of the time left at each tenth of the run.
    const Batch mixed = Mixed(table);
    const int mixedCount = static_cast<int>(mixed.Sizes.size() / 2);
    Reports reports;
    std::vector<double> results(3 * static_cast<std::size_t>(mixedCount));
    std::vector<int> info(3 * static_cast<std::size_t>(mixedCount));
    {
        const int method = QUORVANE_METHOD_AUTO, threads = 0, resamples = 100000, seed = 0;
        const double budget = 1073741824.0, noLimit = 0;
        reports.Start = std::chrono::steady_clock::now();
        CvMTestBatchProgressWork(mixed.Data.data(), mixed.Sizes.data(), &mixedCount, &method, &budget, &noLimit,
                                 &threads, &resamples, &seed, nullptr, OnWork, &reports, results.data(), info.data());
    }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - reports.Start).count();
    int methods[4] = {0, 0, 0, 0};
    for (int i = 0; i < mixedCount; ++i) {
        const int used = info[3 * static_cast<std::size_t>(i) + 1];
        ++methods[used >= 1 && used <= 3 ? used : 0];
    }
    std::printf(
        "\n\nProgress estimates: %d wine tests of many costs (%d exact, %d permutation, %d asymptotic,\n"
        "%d none) through CvMTestBatchProgressWork with a budget of 1 GiB on all cores, %.2f s in all.\n"
        "At each tenth of the run: the work fraction last reported, the time left that a front end\n"
        "estimates from it (elapsed (1 - f) / f) and the time really left; ratio is estimate / real.\n\n",
        mixedCount, methods[1], methods[2], methods[3], methods[0], total);
    std::printf(
        "| tenth | elapsed s | fraction | estimate left s | real left s | ratio |\n|---|---|---|---|---|---|\n");
    for (int k = 1; k <= 9; ++k) {
        const double at = total * k / 10.0;
        double f = 0.0;
        for (std::size_t j = 0; j < reports.At.size() && reports.At[j] <= at; ++j) f = reports.Fraction[j];
        const double estimate = f > 0 ? at * (1 - f) / f : __builtin_inf();
        std::printf("| %d | %.2f | %.3f | %.2f | %.2f | %.2f |\n", k, at, f, estimate, total - at,
                    estimate / (total - at));
    }
    return 0;
}
