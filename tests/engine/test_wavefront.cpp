// The tabulation engine against independent answers, on 1, 2, 3 and 8
// threads, with waves split into blocks as small as one column:
// - every count of the small lattices against the full-lattice oracle;
// - every node (value and frequency bits) of the tabulated functions against a
//   tabulation by plain CXFreqFunct merges and shifts in row order, which
//   shares nothing with the engine but CXFreqFunct itself; sizes include
//   frequencies beyond 2^53, where the order of additions shows;
// - random programs with weights against the same operations on CXFreqFunct;
// - a stop or a failure inside a worker ends every worker and propagates.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "LatticeOracle.h"
#include "TabulationTestSupport.h"
#include "freqfunct/CXFreqFunct.h"
#include "tailprob/CXCVMTailProb_EQ.h"
#include "tailprob/CXCVMTailProb_NE1.h"
#include "tailprob/CXCVMTailProb_NE2.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXTabulationStopped.h"
#include "tailprob/CXWavefrontTabulation.h"

namespace {

std::uint64_t Bits(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

using tabtest::Build;
using tabtest::ProcessThreads;
using tabtest::SettledThreads;
using tabtest::ThreadsBefore;

// Row-order tabulation by CXFreqFunct's own operations: one row of M + 1
// functions updated left to right, F[k] merged with F[k - 1], then shifted.
std::vector<CXFreqFunct> RowOrderGeneral(int m, int n) {
    const CXCVM s(m < n ? m : n, m < n ? n : m);
    const int M = s.SizeM, a = (s.SizeM + s.SizeN) / 2;
    std::vector<CXFreqFunct> f(static_cast<std::size_t>(M) + 1);
    long long acc = 0;
    for (int i = 1; i <= M; ++i) {
        acc += (i * s.StepM) * (i * s.StepM);
        f[i] += acc;
    }
    for (int j = 1; j <= a; ++j) {
        f[0] += (j * s.StepN) * (j * s.StepN);
        const int last = j <= a - M ? M : a - j;
        for (int k = 1; k <= last; ++k) {
            f[k] += f[k - 1];
            const long long r = k * s.StepM - j * s.StepN;
            f[k] += r * r;
        }
    }
    return f;
}

// The reduced tabulation of the square lattice in row order: rows up to the
// main diagonal, whose points are their left neighbours doubled, then rows up
// to the split diagonal.
std::vector<CXFreqFunct> RowOrderSquare(int m) {
    const int h = m / 2;
    std::vector<CXFreqFunct> f(static_cast<std::size_t>(h) + 1);
    if (h > 0) {
        f[0] += 1;
        for (int i = 1;; ++i) {
            f[i] = f[i - 1];
            f[i] *= 2;
            if (i + 1 > h) break;
            f[0] += static_cast<long long>(i + 1) * (i + 1);
            for (int j = 1; j <= i; ++j) {
                f[j] += f[j - 1];
                f[j] += static_cast<long long>(j - i - 1) * (j - i - 1);
            }
        }
    }
    for (int y = h + 1; y <= m; ++y) {
        f[0] += static_cast<long long>(y) * y;
        for (int x = 1; x <= m - y; ++x) {
            f[x] += f[x - 1];
            f[x] += static_cast<long long>(x - y) * (x - y);
        }
    }
    return f;
}

// Whether the tabulated functions equal the reference node for node, bit for
// bit; the first difference is reported.
::testing::AssertionResult SameFunctions(const CXCVMTailProb& p, const std::vector<CXFreqFunct>& ref) {
    if (p.FreqFunctCount != static_cast<int>(ref.size()))
        return ::testing::AssertionFailure() << p.FreqFunctCount << " functions, expected " << ref.size();
    for (int k = 0; k < p.FreqFunctCount; ++k) {
        const CXFreqFunct& f = p.FreqFuncts[k];
        const CXFreqFunct& g = ref[static_cast<std::size_t>(k)];
        if (f.Count != g.Count)
            return ::testing::AssertionFailure() << "F[" << k << "] has " << f.Count << " nodes, expected " << g.Count;
        for (int i = 1; i <= f.Count; ++i)
            if (f[i].Value != g[i].Value || Bits(f[i].Freq) != Bits(g[i].Freq))
                return ::testing::AssertionFailure()
                       << "F[" << k << "] node " << i << ": (" << f[i].Value << ", " << f[i].Freq << ") against ("
                       << g[i].Value << ", " << g[i].Freq << ")";
    }
    return ::testing::AssertionSuccess();
}

struct Split {
    int Threads;
    long long Slice;  // 0: the default
};
const Split kSplits[] = {{1, 0}, {2, 1}, {3, 1}, {8, 1}, {3, 0}, {8, 7}};

TEST(WavefrontThreads, SmallLatticesAgainstTheOracleForEveryThreadCount) {
    for (int m = 1; m <= 9; ++m) {
        for (int n = 1; n <= 9; ++n) {
            const auto dist = oracle::Distribution(m, n);
            const std::vector<CXFreqFunct> ref = m == n ? RowOrderSquare(m) : RowOrderGeneral(m, n);
            for (const Split& s : kSplits) {
                SCOPED_TRACE(testing::Message()
                             << "sizes " << m << ", " << n << ", " << s.Threads << " threads, slice " << s.Slice);
                CXTabulationMonitor mon;
                mon.Threads = s.Threads;
                if (s.Slice > 0) mon.SliceNodes = s.Slice;
                const auto p = Build(m, n, &mon);
                EXPECT_TRUE(SameFunctions(*p, ref));
                for (const auto& e : dist)
                    for (long long t = e.first - 1; t <= e.first + 1; ++t)
                        ASSERT_EQ((*p)(t), static_cast<double>(oracle::CountAtLeast(dist, t))) << "threshold " << t;
            }
        }
    }
}

TEST(WavefrontThreads, FunctionsBitIdenticalToRowOrderMerges) {
    // Equal sizes, even and odd totals, very unequal sizes (the last two on
    // node lists, being too sparse for dense arrays), and frequencies beyond
    // 2^53 (64, 64) and (24, 110).
    const std::pair<int, int> sizes[] = {{20, 22}, {25, 26}, {14, 14}, {31, 31},  {64, 64}, {7, 60},
                                         {10, 41}, {26, 17}, {3, 200}, {24, 110}, {1, 300}, {2, 301}};
    for (auto [m, n] : sizes) {
        const std::vector<CXFreqFunct> ref = m == n ? RowOrderSquare(m) : RowOrderGeneral(m, n);
        for (const Split& s : {Split{1, 0}, Split{2, 0}, Split{3, 97}, Split{8, 1000}, Split{8, 0}}) {
            SCOPED_TRACE(testing::Message()
                         << "sizes " << m << ", " << n << ", " << s.Threads << " threads, slice " << s.Slice);
            CXTabulationMonitor mon;
            mon.Threads = s.Threads;
            if (s.Slice > 0) mon.SliceNodes = s.Slice;
            const auto p = Build(m, n, &mon);
            EXPECT_TRUE(SameFunctions(*p, ref));
        }
    }
}

// A program given as a table: for each wave the column range and the steps.
class TableProgram : public CXWavefrontTabulation::CXProgram {
public:
    int Cols = 0;
    std::vector<int> Lo, Hi;
    std::vector<std::vector<CXWavefrontTabulation::CXStep>> Steps;  // [wave - 1][column - lo]
    int ThrowWave = 0, ThrowColumn = -1;
    int Columns() const override { return Cols; }
    int Waves() const override { return static_cast<int>(Lo.size()); }
    void Range(int w, int& lo, int& hi) const override {
        lo = Lo[static_cast<std::size_t>(w - 1)];
        hi = Hi[static_cast<std::size_t>(w - 1)];
    }
    CXWavefrontTabulation::CXStep Step(int w, int c) const override {
        if (w == ThrowWave && c == ThrowColumn) throw std::bad_alloc();
        return Steps[static_cast<std::size_t>(w - 1)]
                    [static_cast<std::size_t>(c - Lo[static_cast<std::size_t>(w - 1)])];
    }
};

// The same program on CXFreqFunct: columns from the top down within a wave,
// so that each reads its left neighbour before it changes.
std::vector<CXFreqFunct> Reference(const TableProgram& p) {
    std::vector<CXFreqFunct> f(static_cast<std::size_t>(p.Cols));
    auto scale = [](CXFreqFunct& g, double w) {
        if (w != 1.0)
            for (int i = 1; i <= g.Count; ++i) g[i].Freq = g[i].Freq * w;
    };
    for (int w = 1; w <= p.Waves(); ++w) {
        int lo, hi;
        p.Range(w, lo, hi);
        for (int c = hi; c >= lo; --c) {
            const CXWavefrontTabulation::CXStep st = p.Step(w, c);
            CXFreqFunct& g = f[static_cast<std::size_t>(c)];
            if (st.Kind == CXWavefrontTabulation::Copy) {
                g = f[static_cast<std::size_t>(c) - 1];
                scale(g, st.LeftWeight);
            } else if (st.Kind == CXWavefrontTabulation::Merge) {
                CXFreqFunct left = f[static_cast<std::size_t>(c) - 1];
                scale(left, st.LeftWeight);
                scale(g, st.OwnWeight);
                g += left;
            }
            g += st.Add;
        }
    }
    return f;
}

// Random programs: a copy starts some columns, merges and shifts follow, with
// weights of 1 to 3 and shifts that keep the stride of each lattice varied.
TableProgram RandomProgram(std::mt19937_64& rng) {
    TableProgram p;
    std::uniform_int_distribution<int> cols(2, 7), waves(1, 12), weight(1, 3), coin(0, 3);
    std::uniform_int_distribution<long long> add(0, 40);
    p.Cols = cols(rng);
    const long long unit = std::uniform_int_distribution<long long>(1, 6)(rng);
    std::vector<bool> live(static_cast<std::size_t>(p.Cols), false);
    const int nw = waves(rng);
    for (int w = 1; w <= nw; ++w) {
        const int lo = std::uniform_int_distribution<int>(0, p.Cols - 1)(rng);
        const int hi = std::uniform_int_distribution<int>(lo, p.Cols - 1)(rng);
        p.Lo.push_back(lo);
        p.Hi.push_back(hi);
        // Decided from the top down, in the order the columns are updated:
        // a column read as a left neighbour while still the origin, or
        // updated, is live and can no longer start with a copy.
        std::vector<CXWavefrontTabulation::CXStep> steps(static_cast<std::size_t>(hi - lo + 1));
        for (int c = hi; c >= lo; --c) {
            CXWavefrontTabulation::CXStep st{CXWavefrontTabulation::Shift, add(rng) * unit, 1.0, 1.0};
            const int r = coin(rng);
            if (c > 0 && r == 0 && !live[static_cast<std::size_t>(c)])
                st.Kind = CXWavefrontTabulation::Copy;
            else if (c > 0 && r >= 2)
                st.Kind = CXWavefrontTabulation::Merge;
            if (r == 3) st.OwnWeight = weight(rng);
            if (st.Kind != CXWavefrontTabulation::Shift && coin(rng) == 0) st.LeftWeight = weight(rng);
            if (st.Kind != CXWavefrontTabulation::Shift) live[static_cast<std::size_t>(c) - 1] = true;
            live[static_cast<std::size_t>(c)] = true;
            steps[static_cast<std::size_t>(c - lo)] = st;
        }
        p.Steps.push_back(steps);
    }
    return p;
}

TEST(WavefrontPrograms, RandomWeightedProgramsMatchCXFreqFunctOperations) {
    std::mt19937_64 rng(20261222);
    int dense = 0, lists = 0;  // runs on each storage
    for (int round = 0; round < 400; ++round) {
        const TableProgram p = RandomProgram(rng);
        const std::vector<CXFreqFunct> ref = Reference(p);
        for (const Split& s : kSplits) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", " << s.Threads << " threads");
            CXTabulationMonitor mon;
            mon.Threads = s.Threads;
            if (s.Slice > 0) mon.SliceNodes = s.Slice;
            std::vector<CXFreqFunct> out(static_cast<std::size_t>(p.Cols));
            CXWavefrontTabulation engine(p, &mon);
            engine.Run(out.data());
            (engine.Dense ? dense : lists) += 1;
            for (int c = 0; c < p.Cols; ++c) {
                const CXFreqFunct& f = out[static_cast<std::size_t>(c)];
                const CXFreqFunct& g = ref[static_cast<std::size_t>(c)];
                ASSERT_EQ(f.Count, g.Count) << "column " << c;
                for (int i = 1; i <= f.Count; ++i) {
                    ASSERT_EQ(f[i].Value, g[i].Value) << "column " << c << " node " << i;
                    ASSERT_EQ(Bits(f[i].Freq), Bits(g[i].Freq)) << "column " << c << " node " << i;
                }
            }
        }
    }
    // Both storages were tried.
    EXPECT_GT(dense, 0);
    EXPECT_GT(lists, 0);
}

// A failure raised while a worker computes its block: the run ends with that
// exception, and no thread of the engine is left.
TEST(WavefrontFailures, AFailureInAWorkerEndsTheRun) {
    // The diagonal program of sizes (12, 14) as a table, failing at column
    // 10 of wave 12: with one-node slices and 4 threads that column lies in
    // a worker's block (the calling thread takes the lowest block).
    TableProgram p;
    const CXCVM s(12, 14);
    const int a = 13;
    p.Cols = 13;
    for (int w = 1; w <= a; ++w) {
        p.Lo.push_back(0);
        p.Hi.push_back(w < 12 ? w : 12);
        std::vector<CXWavefrontTabulation::CXStep> steps;
        for (int k = 0; k <= p.Hi.back(); ++k) {
            const long long j = w - k, r = k * s.StepM - j * s.StepN;
            steps.push_back({k == 0 ? CXWavefrontTabulation::Shift
                                    : (j == 0 ? CXWavefrontTabulation::Copy : CXWavefrontTabulation::Merge),
                             r * r, 1.0, 1.0});
        }
        p.Steps.push_back(steps);
    }
    const int before = ThreadsBefore();
    for (const int threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        p.ThrowWave = 12;
        p.ThrowColumn = 10;
        CXTabulationMonitor mon;
        mon.Threads = threads;
        mon.SliceNodes = 1;
        std::vector<CXFreqFunct> out(13);
        CXWavefrontTabulation engine(p, &mon);
        EXPECT_THROW(engine.Run(out.data()), std::bad_alloc);
        EXPECT_EQ(SettledThreads(before), before);
        EXPECT_EQ(mon.LiveBytes, 0);  // everything the run reserved is released
        // Without the failure the same program tabulates the diagonal.
        p.ThrowWave = 0;
        CXWavefrontTabulation again(p, &mon);
        again.Run(out.data());
        EXPECT_EQ(SettledThreads(before), before);
        const auto dist = oracle::PartialDistribution(12, 14, 5, 8);
        const CXFreqFunct& f = out[5];
        ASSERT_EQ(f.Count, static_cast<int>(dist.size()));
        int i = 1;
        for (const auto& e : dist) {
            EXPECT_EQ(f[i].Value, e.first);
            EXPECT_EQ(f[i].Freq, static_cast<double>(e.second));
            ++i;
        }
    }
}

// The host's stop requests reach the workers: a cancellation flag raised
// after some waves, and a time limit already spent.
class CancelAfter : public CXTabulationMonitor {
public:
    int Flag = 0;
    int After;
    int Waves = 0;
    explicit CancelAfter(int after) : After(after) { CancelFlag = &Flag; }
    void Progress(int done, int) override {
        Waves = done;
        if (done == After) __atomic_store_n(&Flag, 1, __ATOMIC_RELAXED);
    }
};

TEST(WavefrontFailures, StopRequestsEndEveryWorker) {
    const int before = ThreadsBefore();
    for (const int threads : {1, 3, 8}) {
        for (const auto& [m, n] : {std::pair{30, 32}, std::pair{24, 24}}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, sizes " << m << ", " << n);
            {
                CancelAfter mon(5);
                mon.Threads = threads;
                mon.SliceNodes = 3;
                try {
                    Build(m, n, &mon);
                    ADD_FAILURE() << "not stopped";
                } catch (const CXTabulationStopped& e) {
                    EXPECT_EQ(e.Reason, CXTabulationStopped::Cancelled);
                }
                EXPECT_EQ(mon.Waves, 5);  // stopped within the wave after the request
                EXPECT_EQ(SettledThreads(before), before);
            }
            {
                CXTabulationMonitor mon;
                mon.Threads = threads;
                mon.SliceNodes = 3;
                mon.MaxSeconds = 1e-9;
                try {
                    Build(m, n, &mon);
                    ADD_FAILURE() << "not stopped";
                } catch (const CXTabulationStopped& e) {
                    EXPECT_EQ(e.Reason, CXTabulationStopped::TimeLimit);
                }
                EXPECT_EQ(SettledThreads(before), before);
            }
        }
    }
}

}  // namespace

namespace {

// With the largest threshold known before the tabulation, nodes that reach it
// are collapsed: every count at or below it is the full tabulation's, bit for
// bit, on random sizes and thresholds, while the functions hold fewer nodes.
// With a path total of 2^53 or more nothing is collapsed.
TEST(WavefrontCollapse, CountsUpToTheThresholdAreUnchanged) {
    std::mt19937_64 rng(5150);
    std::uniform_int_distribution<int> size(1, 26);
    int fewer = 0;
    for (int round = 0; round < 60; ++round) {
        const int m = size(rng), n = round % 5 == 0 ? m : size(rng);
        const auto full = Build(m, n, nullptr);
        // Thresholds: attainable values of the full tabulation's pairs are
        // found by bisection on the counts; random ones around them too.
        long long lo = 0, hi = 1;
        while ((*full)(hi) > 0.0) hi *= 2;
        std::uniform_int_distribution<long long> pick(lo - 5, hi + 5);
        for (int k = 0; k < 4; ++k) {
            const long long t = pick(rng);
            for (const int threads : {1, 3}) {
                SCOPED_TRACE(testing::Message()
                             << "sizes " << m << ", " << n << ", threshold " << t << ", " << threads << " threads");
                CXTabulationMonitor mon;
                mon.Threads = threads;
                mon.SliceNodes = 5;
                mon.MaxThreshold = t;
                const auto cut = Build(m, n, &mon);
                long long nodesFull = 0, nodesCut = 0;
                for (int i = 0; i < full->FreqFunctCount; ++i) nodesFull += full->FreqFuncts[i].Count;
                for (int i = 0; i < cut->FreqFunctCount; ++i) nodesCut += cut->FreqFuncts[i].Count;
                EXPECT_LE(nodesCut, nodesFull);
                if (threads == 1 && nodesCut < nodesFull) ++fewer;
                std::uniform_int_distribution<long long> below(lo - 5, t);
                for (const long long u : {t, t - 1, below(rng), below(rng), lo - 3})
                    ASSERT_EQ(Bits((*cut)(u)), Bits((*full)(u))) << "count at " << u;
            }
        }
    }
    EXPECT_GT(fewer, 30);  // the collapse did happen
    // A path total beyond 2^53: no collapse, the very same functions.
    CXTabulationMonitor mon;
    mon.MaxThreshold = 0;
    const auto cut = Build(64, 64, &mon);
    EXPECT_TRUE(SameFunctions(*cut, RowOrderSquare(64)));
}

}  // namespace
