// Benchmarks of queries: many p-values and critical values of one tabulation,
// with and without the prepared distribution table, and the enumeration of
// small samples against the tabulation. Every case measures its own baseline
// in the same run and reports the ratio, with the machine's core count; all
// work is on one thread. Repeated three times; the best run is the "min" row.
//
// QUORVANE_BENCH_QUICK=1 leaves out the cases that tabulate (3, 1000) and
// (3, 2000) for their baseline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "tailprob/CXCVMTailProb_EQ.h"
#include "tailprob/CXCVMTailProb_Few.h"
#include "tailprob/CXCVMTailProb_NE1.h"
#include "tailprob/CXCVMTailProb_NE2.h"
#include "tailprob/CXCriticalValue.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Cores() { return static_cast<double>(std::thread::hardware_concurrency()); }

double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void Configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Best);
}

// Values spread over the whole range of the statistic, as a host with many
// observed statistics (a permutation study, a grid) would ask.
std::vector<double> Values(int count) {
    std::mt19937_64 rng(14);
    std::uniform_real_distribution<double> any(0.0, 1.2);
    std::vector<double> v(static_cast<std::size_t>(count));
    for (double& x : v) x = any(rng);
    return v;
}

// 10^6 p-values of one tabulation at (20, 22): the walk of the tail
// convolutions for 2000 of them (the baseline, per value) against preparing
// the table and asking all 10^6.
void BM_MillionPValues(benchmark::State& state) {
    const int m = 20, n = 22;
    const std::vector<double> values = Values(1000000);
    for (auto _ : state) {
        const CXCVMTailProb_NE1 walk(m, n);
        const CXCVMTailProb_NE1 prepared(m, n);
        double sink = 0.0;
        const int sampled = 2000;
        Clock::time_point start = Clock::now();
        for (int k = 0; k < sampled; ++k) sink += walk(values[static_cast<std::size_t>(k)]);
        const double walkPerValue = Since(start) / sampled;
        start = Clock::now();
        const bool built = prepared.PrepareQueries(static_cast<double>(values.size()));
        const double prepare = Since(start);
        for (double v : values) sink += prepared(v);
        const double all = Since(start);
        benchmark::DoNotOptimize(sink);
        state.counters["walk_us_per_value"] = walkPerValue * 1e6;
        state.counters["prepare_s"] = prepare;
        state.counters["million_values_s"] = all;
        state.counters["speedup"] = walkPerValue * static_cast<double>(values.size()) / all;
        state.counters["table_built"] = built ? 1.0 : 0.0;
        state.counters["cores"] = Cores();
    }
}
BENCHMARK(BM_MillionPValues)->Apply(Configure);

// The baseline critical-value search: two bisections over the integer
// threshold, each step one count, without NextAttainable.
long long TwoBisections(const CXCVMTailProb& p, double alpha) {
    const long long top = static_cast<long long>(p.SizeM + p.SizeN) * p.Lcm * p.Lcm;
    auto prob = [&](long long t) { return p(t) / p.Total; };
    long long lo = 0, hi = top;
    if (!(prob(hi) <= alpha)) return -1;
    if (prob(lo) <= alpha) {
        hi = lo;
    } else {
        while (hi - lo > 1) {
            const long long mid = lo + (hi - lo) / 2;
            (prob(mid) <= alpha ? hi : lo) = mid;
        }
    }
    const double count = p(hi);
    if (count == 0.0) return -1;
    lo = hi;
    hi = top;
    while (hi - lo > 1) {
        const long long mid = lo + (hi - lo) / 2;
        (p(mid) < count ? hi : lo) = mid;
    }
    return lo;
}

// Critical values at (20, 22): the two bisections (baseline), the search
// of this build without a table (one bisection and the next attainable
// value), and the prepared table (its preparation counted once for all
// levels, and reported apart).
void BM_CriticalValues(benchmark::State& state) {
    const int m = 20, n = 22;
    const CXCriticalValue crit;
    std::vector<double> levels;
    for (int k = 1; k <= 200; ++k) levels.push_back(k * 0.005);
    for (auto _ : state) {
        const CXCVMTailProb_NE1 walk(m, n);
        const CXCVMTailProb_NE1 prepared(m, n);
        long long sink = 0, mismatches = 0;
        const int sampled = 20;
        Clock::time_point start = Clock::now();
        for (int k = 0; k < sampled; ++k) sink += TwoBisections(walk, levels[static_cast<std::size_t>(k) * 10]);
        const double oldPerLevel = Since(start) / sampled;
        start = Clock::now();
        for (int k = 0; k < sampled; ++k) {
            long long u = -1;
            crit.Find(walk, levels[static_cast<std::size_t>(k) * 10], u);
            sink += u;
        }
        const double walkPerLevel = Since(start) / sampled;
        start = Clock::now();
        prepared.PrepareQueries(static_cast<double>(levels.size()) * 64);
        const double prepare = Since(start);
        start = Clock::now();
        for (double a : levels) {
            long long u = -1;
            crit.Find(prepared, a, u);
            if (a < 0.1 && u != TwoBisections(walk, a)) ++mismatches;  // a check of 19 levels
            sink += u;
        }
        start = Clock::now();
        for (double a : levels) benchmark::DoNotOptimize(crit(prepared, a));
        const double tablePerLevel = Since(start) / static_cast<double>(levels.size());
        benchmark::DoNotOptimize(sink);
        state.counters["old_ms_per_level"] = oldPerLevel * 1e3;
        state.counters["walk_ms_per_level"] = walkPerLevel * 1e3;
        state.counters["walk_speedup"] = oldPerLevel / walkPerLevel;
        state.counters["prepare_ms"] = prepare * 1e3;
        state.counters["table_us_per_level"] = tablePerLevel * 1e6;
        state.counters["table_speedup_200_levels"] = oldPerLevel * static_cast<double>(levels.size()) /
                                                     (prepare + tablePerLevel * static_cast<double>(levels.size()));
        state.counters["mismatches"] = static_cast<double>(mismatches);
        state.counters["cores"] = Cores();
    }
}
BENCHMARK(BM_CriticalValues)->Apply(Configure);

// Small samples: one p-value and one critical value by enumeration, whole
// (construction included), against the tabulating variant of the same sizes.
void BM_FewAgainstTabulation(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const CXCriticalValue crit;
    for (auto _ : state) {
        double a = 0.0, b = 0.0;
        Clock::time_point start = Clock::now();
        {
            const CXCVMTailProb_Few few(m, n);
            a = few(0.2);
        }
        const double fewPValue = Since(start);
        start = Clock::now();
        {
            const CXCVMTailProb_Few few(m, n);
            benchmark::DoNotOptimize(crit(few, 0.05));
        }
        const double fewCritical = Since(start);
        start = Clock::now();
        if (((m + n) & 1) != 0) {
            const CXCVMTailProb_NE2 tab(m, n);
            b = tab(0.2);
        } else {
            const CXCVMTailProb_NE1 tab(m, n);
            b = tab(0.2);
        }
        const double tabPValue = Since(start);
        state.counters["few_pvalue_s"] = fewPValue;
        state.counters["few_critical_s"] = fewCritical;
        state.counters["tabulation_pvalue_s"] = tabPValue;
        state.counters["speedup"] = tabPValue / fewPValue;
        state.counters["same_bits"] = std::memcmp(&a, &b, sizeof a) == 0 ? 1.0 : 0.0;
        state.counters["cores"] = Cores();
    }
}

// Sizes whose tabulation takes minutes: the enumeration alone, with the
// tabulation left out (no baseline in this run).
void BM_FewAlone(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const CXCriticalValue crit;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        double p = 0.0;
        {
            const CXCVMTailProb_Few few(m, n);
            p = few(0.2);
        }
        const double fewPValue = Since(start);
        start = Clock::now();
        {
            const CXCVMTailProb_Few few(m, n);
            benchmark::DoNotOptimize(crit(few, 0.05));
        }
        benchmark::DoNotOptimize(p);
        state.counters["few_pvalue_s"] = fewPValue;
        state.counters["few_critical_s"] = Since(start);
        state.counters["cores"] = Cores();
    }
}

bool Quick() {
    const char* q = std::getenv("QUORVANE_BENCH_QUICK");
    return q != nullptr && std::strcmp(q, "1") == 0;
}

const int kRegistered = [] {
    if (!Quick()) {
        benchmark::RegisterBenchmark("BM_FewAgainstTabulation", BM_FewAgainstTabulation)
            ->Args({3, 1000})
            ->Args({3, 2000})
            ->Apply(Configure);
    }
    benchmark::RegisterBenchmark("BM_FewAgainstTabulation", BM_FewAgainstTabulation)
        ->Args({3, 300})
        ->Args({2, 1000})
        ->Apply(Configure);
    benchmark::RegisterBenchmark("BM_FewAlone", BM_FewAlone)->Args({1, 2097151})->Args({2, 1321121})->Apply(Configure);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
