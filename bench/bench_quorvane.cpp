// Benchmarks of the statistic, of the construction of the exact tail
// probability (the tabulation) and of single probability queries. Every case
// reports the heap it used, counted by the replaced operator new of this
// binary; the tabulation cases also report their node counts.
//
// The environment variable QUORVANE_BENCH_QUICK=1 leaves out the two largest
// tabulations, (80, 82) and (200, 200).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "AllocCounter.h"
#include "quorvane.h"
#include "tailprob/CXCVMTailProb_EQ.h"
#include "tailprob/CXCVMTailProb_NE1.h"
#include "tailprob/CXCVMTailProb_NE2.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

constexpr double kMB = 1e6;
constexpr long long kNodeBytes = static_cast<long long>(sizeof(CXFreqFunct::CXNode));

// The variant the p-value entry point builds for these sizes.
std::unique_ptr<CXCVMTailProb> MakeTailProb(int m, int n, CXTabulationMonitor* monitor) {
    if (m == n) return std::make_unique<CXCVMTailProb_EQ>(m, monitor);
    if (((m + n) & 1) != 0) return std::make_unique<CXCVMTailProb_NE2>(m, n, monitor);
    return std::make_unique<CXCVMTailProb_NE1>(m, n, monitor);
}

long long NodeCount(const CXCVMTailProb& p) {
    long long nodes = 0;
    for (int k = 0; k < p.FreqFunctCount; ++k) nodes += p.FreqFuncts[k].Count;
    return nodes;
}

// The statistic of two samples of N/2 values each, through the C entry point:
// pooling, ranking and the walk.
void BM_Statistic(benchmark::State& state) {
    const int total = static_cast<int>(state.range(0));
    const int m = total / 2, n = total - m;
    std::mt19937_64 rng(20260101);
    std::normal_distribution<double> first(0.0, 1.0), second(0.1, 1.0);
    std::vector<double> x(m), y(n);
    for (double& v : x) v = first(rng);
    for (double& v : y) v = second(rng);
    double result = 0.0;
    benchalloc::Snapshot used{};
    for (auto _ : state) {
        benchalloc::Reset();
        CvMTestStat(x.data(), &m, y.data(), &n, &result);
        used = benchalloc::Read();
        benchmark::DoNotOptimize(result);
    }
    state.counters["values"] = total;
    state.counters["peak_MB"] = static_cast<double>(used.PeakBytes) / kMB;
    state.counters["allocs"] = static_cast<double>(used.Allocations);
    state.SetItemsProcessed(state.iterations() * total);
}

// One object per size, kept between the runs of a query benchmark.
struct BuiltCache {
    int M = 0, N = 0;
    std::unique_ptr<CXCVMTailProb> Object;
    const CXCVMTailProb& Get(int m, int n) {
        if (!Object || m != M || n != N) {
            Object.reset();
            Object = MakeTailProb(m, n, nullptr);
            M = m;
            N = n;
        }
        return *Object;
    }
};
BuiltCache gBuilt;

void ReleaseBuilt() { gBuilt.Object.reset(); }

// Construction of the tail-probability object: the whole tabulation.
void BM_Build(benchmark::State& state) {
    ReleaseBuilt();
    const int m = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    long long nodes = 0;
    long long nodePeak = 0;
    benchalloc::Snapshot used{};
    for (auto _ : state) {
        CXTabulationMonitor monitor;
        benchalloc::Reset();
        std::unique_ptr<CXCVMTailProb> p = MakeTailProb(m, n, &monitor);
        state.PauseTiming();
        used = benchalloc::Read();
        nodes = NodeCount(*p);
        nodePeak = monitor.PeakBytes;
        p.reset();
        state.ResumeTiming();
    }
    const double live = static_cast<double>(nodes * kNodeBytes);
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["live_MB"] = live / kMB;
    state.counters["peak_MB"] = static_cast<double>(used.PeakBytes) / kMB;
    state.counters["node_peak_MB"] = static_cast<double>(nodePeak) / kMB;
    state.counters["largest_MB"] = static_cast<double>(used.LargestBytes) / kMB;
    // Heap peak against the live nodes plus the largest single array.
    state.counters["peak_ratio"] =
        static_cast<double>(used.PeakBytes) / (live + static_cast<double>(used.LargestBytes));
    state.counters["allocs"] = static_cast<double>(used.Allocations);
}

// For equal sizes: the general tabulation of the same square, for comparison
// with the reduced one that the p-value entry point uses.
void BM_BuildGeneral(benchmark::State& state) {
    ReleaseBuilt();
    const int m = static_cast<int>(state.range(0));
    long long nodes = 0;
    for (auto _ : state) {
        CXCVMTailProb_NE1 p(m, m);
        state.PauseTiming();
        nodes = NodeCount(p);
        state.ResumeTiming();
    }
    state.counters["nodes"] = static_cast<double>(nodes);
}

// A single probability query on a built object, cycling through statistic
// values across the body and the tail of the distribution.
void BM_Query(benchmark::State& state) {
    const int m = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
    const CXCVMTailProb& p = gBuilt.Get(m, n);
    constexpr int kValues = 16;
    double values[kValues];
    for (int i = 0; i < kValues; ++i) values[i] = 0.02 + 0.06 * i;
    int k = 0;
    benchalloc::Reset();
    for (auto _ : state) {
        benchmark::DoNotOptimize(p(values[k]));
        k = (k + 1) % kValues;
    }
    state.counters["allocs"] = static_cast<double>(benchalloc::Read().Allocations);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    const char* quick = std::getenv("QUORVANE_BENCH_QUICK");
    const bool full = quick == nullptr || std::strcmp(quick, "1") != 0;

    for (long long values : {1000LL, 10000LL, 100000LL, 1000000LL})
        benchmark::RegisterBenchmark("Statistic", BM_Statistic)->Arg(values)->Unit(benchmark::kMicrosecond);

    // Sizes, whether a routine run may leave them out, and whether one pass
    // of the tabulation is enough (those above a second).
    struct Case {
        int M, N;
        bool Large, OnePass;
    };
    const std::vector<Case> cases = {{20, 22, false, false},   {30, 32, false, false}, {50, 50, false, false},
                                     {50, 51, false, false},   {60, 61, false, true},  {80, 82, true, true},
                                     {100, 100, false, false}, {200, 200, true, true}};
    for (const Case& c : cases) {
        if (c.Large && !full) continue;
        const std::pair<int, int> s{c.M, c.N};
        auto* build = benchmark::RegisterBenchmark("Build", BM_Build)->Args({s.first, s.second});
        build->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
        if (c.OnePass) build->Iterations(1);
        benchmark::RegisterBenchmark("Query", BM_Query)->Args({s.first, s.second})->Unit(benchmark::kMicrosecond);
    }

    for (int m : {50, 100})
        benchmark::RegisterBenchmark("BuildGeneral", BM_BuildGeneral)
            ->Arg(m)
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    ReleaseBuilt();
    benchmark::Shutdown();
    return 0;
}
