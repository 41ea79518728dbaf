// Benchmarks of the tie-aware functions on real tied data, each beside a
// baseline measured in the same run: the exact conditional null (iris sepal
// width, wine magnesium) against the tie-free exact test of the same sizes,
// and the permutation p-value on all cores against a plain single-threaded
// loop that shuffles every label and walks the blocks for each resample, and
// with many distinct values against few.
// Every case reports the heap it used (the replaced operator new of this
// binary) and the core count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "TiesData.h"
#include "quorvane.h"
#include "statistic/CXCVM.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXCVMTailProb_EQ.h"
#include "tailprob/CXCVMTailProb_NE1.h"
#include "tailprob/CXCVMTailProb_NE2.h"
#include "tailprob/CXCVMTailProb_Ties.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

constexpr double kMB = 1e6;

struct Samples {
    std::vector<double> X, Y;
};

template <std::size_t M, std::size_t N>
Samples FromArrays(const double (&x)[M], const double (&y)[N]) {
    return {std::vector<double>(x, x + M), std::vector<double>(y, y + N)};
}

const Samples& Iris() {
    static const Samples s = FromArrays(tiesdata::kIrisVersicolorSepalWidth, tiesdata::kIrisVirginicaSepalWidth);
    return s;
}
const Samples& Wine() {
    static const Samples s = FromArrays(tiesdata::kWineMagnesiumClass0, tiesdata::kWineMagnesiumClass2);
    return s;
}

// 5,000 against 5,000 normal values rounded to one decimal, from a fixed seed.
const Samples& Rounded() {
    static const Samples s = [] {
        Samples r{std::vector<double>(5000), std::vector<double>(5000)};
        std::mt19937_64 rng(20261222);
        std::normal_distribution<double> a(0.0, 1.0), b(0.05, 1.0);
        for (double& v : r.X) v = std::round(a(rng) * 10.0) / 10.0;
        for (double& v : r.Y) v = std::round(b(rng) * 10.0) / 10.0;
        return r;
    }();
    return s;
}

// The same normal values rounded to three decimals: thousands of distinct
// values in small blocks, the case where the permutation test draws most.
const Samples& ManyDistinct() {
    static const Samples s = [] {
        Samples r{std::vector<double>(5000), std::vector<double>(5000)};
        std::mt19937_64 rng(20261222);
        std::normal_distribution<double> a(0.0, 1.0), b(0.05, 1.0);
        for (double& v : r.X) v = std::round(a(rng) * 1000.0) / 1000.0;
        for (double& v : r.Y) v = std::round(b(rng) * 1000.0) / 1000.0;
        return r;
    }();
    return s;
}

void Counters(benchmark::State& state, const Samples& s, const benchalloc::Snapshot& used) {
    const CXTieBlocks blocks(s.X.data(), static_cast<int>(s.X.size()), s.Y.data(), static_cast<int>(s.Y.size()));
    state.counters["m"] = static_cast<double>(s.X.size());
    state.counters["n"] = static_cast<double>(s.Y.size());
    state.counters["distinct"] = blocks.Count;
    state.counters["peak_MB"] = static_cast<double>(used.PeakBytes) / kMB;
    state.counters["cores"] = std::thread::hardware_concurrency();
}

// The exact p-value of the tied samples' own statistic: one call of the entry
// point, tabulation included.
void BM_TiesExact(benchmark::State& state, const Samples& s) {
    const int m = static_cast<int>(s.X.size()), n = static_cast<int>(s.Y.size());
    double t = 0.0, p = 0.0;
    CvMTestStatTies(s.X.data(), &m, s.Y.data(), &n, &t);
    const int count = 1;
    benchalloc::Snapshot used{};
    for (auto _ : state) {
        benchalloc::Reset();
        CvMTestPValTies(s.X.data(), &m, s.Y.data(), &n, &t, &count, &p);
        used = benchalloc::Read();
        benchmark::ClobberMemory();
    }
    Counters(state, s, used);
    state.counters["T"] = t;
    state.counters["pvalue"] = p;
}

// The tabulation at class level, then one query, with a monitor of a given
// thread count (0: all cores) and no budget: the tied exact null of the
// samples on the given route, and beside it the tie-free exact null of the
// same sizes, which is the baseline of the ratios.
enum class Tabulation { TiesAutomatic, TiesDenseBlocks, TiesBlockMerges, TieFree };

void BM_Tabulation(benchmark::State& state, const Samples& s, Tabulation kind) {
    const int m = static_cast<int>(s.X.size()), n = static_cast<int>(s.Y.size());
    const int threads = static_cast<int>(state.range(0));
    const CXTieBlocks blocks(s.X.data(), m, s.Y.data(), n);
    double t = 0.0, p = 0.0;
    CvMTestStatTies(s.X.data(), &m, s.Y.data(), &n, &t);
    benchalloc::Snapshot used{};
    bool onEngine = false;
    for (auto _ : state) {
        CXTabulationMonitor monitor;
        monitor.Threads = threads;
        benchalloc::Reset();
        std::unique_ptr<CXCVMTailProb> tail;
        if (kind == Tabulation::TieFree) {
            if (m == n)
                tail.reset(new CXCVMTailProb_EQ(m, &monitor));
            else if ((m + n) % 2 == 1)
                tail.reset(new CXCVMTailProb_NE2(m, n, &monitor));
            else
                tail.reset(new CXCVMTailProb_NE1(m, n, &monitor));
        } else {
            const CXCVMTailProb_Ties::ERoute route = kind == Tabulation::TiesAutomatic ? CXCVMTailProb_Ties::Automatic
                                                     : kind == Tabulation::TiesDenseBlocks
                                                         ? CXCVMTailProb_Ties::DenseBlocks
                                                         : CXCVMTailProb_Ties::BlockMerges;
            auto* ties = new CXCVMTailProb_Ties(m, n, blocks.Sizes.data(), blocks.Count, &monitor, route);
            onEngine = ties->OnEngine;
            tail.reset(ties);
        }
        p = (*tail)(t);
        used = benchalloc::Read();
        benchmark::ClobberMemory();
    }
    Counters(state, s, used);
    state.counters["threads"] = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
    state.counters["pvalue"] = p;
    if (kind != Tabulation::TieFree) state.counters["engine"] = onEngine;
}

// The baseline of the entry-point case: the tie-free exact test at the same
// sizes.
void BM_TieFreeExact(benchmark::State& state, const Samples& s) {
    const int m = static_cast<int>(s.X.size()), n = static_cast<int>(s.Y.size());
    const double t = 0.1;
    double p = 0.0;
    const int count = 1;
    benchalloc::Snapshot used{};
    for (auto _ : state) {
        benchalloc::Reset();
        CvMTestPVal(&m, &n, &t, &count, &p);
        used = benchalloc::Read();
        benchmark::ClobberMemory();
    }
    Counters(state, s, used);
}

void BM_Permutation(benchmark::State& state, const Samples& s) {
    const int m = static_cast<int>(s.X.size()), n = static_cast<int>(s.Y.size());
    const int resamples = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const int seed = 1;
    double r[2] = {0, 0};
    benchalloc::Snapshot used{};
    for (auto _ : state) {
        benchalloc::Reset();
        CvMTestPValPermutation(s.X.data(), &m, s.Y.data(), &n, &resamples, &seed, &threads, r);
        used = benchalloc::Read();
        benchmark::ClobberMemory();
    }
    Counters(state, s, used);
    state.counters["resamples"] = resamples;
    state.counters["workers"] = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
    state.counters["pvalue"] = r[0];
    state.counters["se"] = r[1];
}

// The plain loop: labels in pooled sorted order, shuffled in full for every
// resample, then the blocks walked to form U* as an integer.
void BM_PermutationShuffleLoop(benchmark::State& state, const Samples& s) {
    const int m = static_cast<int>(s.X.size()), n = static_cast<int>(s.Y.size());
    const int resamples = static_cast<int>(state.range(0));
    const CXTieBlocks blocks(s.X.data(), m, s.Y.data(), n);
    const CXCVM scale(m, n);
    auto statistic = [&](const std::vector<char>& label) {
        std::uint64_t u = 0;
        long long i = 0, j = 0;
        std::size_t at = 0;
        for (int k = 1; k <= blocks.Count; ++k) {
            const int b = blocks.Sizes[static_cast<std::size_t>(k)];
            for (int q = 0; q < b; ++q, ++at) (label[at] ? i : j) += 1;
            const long long v = i * scale.StepM - j * scale.StepN;
            u += static_cast<std::uint64_t>(b) * static_cast<std::uint64_t>(v * v);
        }
        return u;
    };
    std::vector<char> label;
    for (int k = 1; k <= blocks.Count; ++k) {
        const int b = blocks.Sizes[static_cast<std::size_t>(k)], c = blocks.Firsts[static_cast<std::size_t>(k)];
        for (int q = 0; q < b; ++q) label.push_back(q < c ? 1 : 0);
    }
    const std::uint64_t observed = statistic(label);
    long long hits = 0;
    for (auto _ : state) {
        std::mt19937_64 rng(1);
        hits = 0;
        for (int r = 0; r < resamples; ++r) {
            std::shuffle(label.begin(), label.end(), rng);
            hits += statistic(label) >= observed;
        }
    }
    state.counters["resamples"] = resamples;
    state.counters["cores"] = std::thread::hardware_concurrency();
    state.counters["pvalue"] = (1.0 + static_cast<double>(hits)) / (1.0 + resamples);
}

}  // namespace

int main(int argc, char** argv) {
    auto exact = [](const char* name, void (*fn)(benchmark::State&, const Samples&), const Samples& s) {
        benchmark::RegisterBenchmark(name, fn, s)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
    };
    exact("TiesExact/iris_sepal_width_50_50", BM_TiesExact, Iris());
    exact("TieFreeExact/50_50", BM_TieFreeExact, Iris());
    exact("TiesExact/wine_magnesium_59_48", BM_TiesExact, Wine());
    exact("TieFreeExact/59_48", BM_TieFreeExact, Wine());
    // Tabulations on 1 thread and on all cores: tied on the route the sizes
    // pick (the engine for these two), on dense blocks (the route where counts
    // pass 2^53), by block merges (the former route), and tie-free of the same
    // sizes, the baseline.
    const struct {
        const char* Name;
        Tabulation Kind;
    } routes[] = {{"TiesAutomatic", Tabulation::TiesAutomatic},
                  {"TiesDenseBlocks", Tabulation::TiesDenseBlocks},
                  {"TiesBlockMerges", Tabulation::TiesBlockMerges},
                  {"TieFree", Tabulation::TieFree}};
    for (const auto& data : {std::pair<const char*, const Samples*>{"wine_magnesium_59_48", &Wine()},
                             std::pair<const char*, const Samples*>{"iris_sepal_width_50_50", &Iris()}})
        for (const auto& route : routes) {
            const std::string name = std::string("Tabulation/") + route.Name + "/" + data.first;
            const Tabulation kind = route.Kind;
            const Samples& samples = *data.second;
            benchmark::RegisterBenchmark(name.c_str(),
                                         [kind, &samples](benchmark::State& st) { BM_Tabulation(st, samples, kind); })
                ->Arg(1)
                ->Arg(0)
                ->Unit(benchmark::kMillisecond)
                ->MeasureProcessCPUTime()
                ->UseRealTime()
                ->Repetitions(3)
                ->ReportAggregatesOnly(false);
        }
    // Few distinct values (one decimal) and many (three decimals), the same
    // sizes and resamples: what the number of blocks costs.
    for (const auto& data : {std::pair<const char*, const Samples*>{"Permutation/rounded_5000_5000", &Rounded()},
                             std::pair<const char*, const Samples*>{"Permutation/rounded3_5000_5000",
                                                                    &ManyDistinct()}})
        for (int threads : {0, 1})
            benchmark::RegisterBenchmark(data.first, BM_Permutation, *data.second)
                ->Args({100000, threads})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(threads == 0 ? 3 : 1);
    benchmark::RegisterBenchmark("PermutationShuffleLoop/rounded_5000_5000", BM_PermutationShuffleLoop, Rounded())
        ->Arg(100000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
