// The one-statistic path holds no more than it plans: for tie-free and tied
// samples, one, two and eight thresholds (repeats and values outside the
// attainable range among them), one, three and eight threads and both
// storages, the peak of the bytes accounted with the monitor and the peak of
// the bytes really requested from the heap stay at or below PlannedBytes;
// and for small samples, tie-free and tied, at their attainable thresholds
// (found by a dynamic program of their own), so does the monitor's peak.
#include <gtest/gtest.h>

#include <climits>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "BoundedSupport.h"
#include "HeapPeak.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

struct Shape {
    std::string Label;
    int M, N;
    std::vector<int> Blocks;  // 1-based with slot 0 unused; empty: tie-free
};

std::vector<Shape> Shapes() {
    std::vector<Shape> s = {{"tie-free 30,32", 30, 32, {}}, {"tie-free 37,38 (128-bit counts)", 37, 38, {}}};
    const boundedtest::Tied many = boundedtest::Rounded(40, 45, 15, 3);
    const CXTieBlocks b15(many.X.data(), 40, many.Y.data(), 45);
    s.push_back({"tied 40,45, 15 levels", 40, 45, b15.Sizes});
    const boundedtest::Tied few = boundedtest::Rounded(60, 64, 5, 8);
    const CXTieBlocks b5(few.X.data(), 60, few.Y.data(), 64);
    s.push_back({"tied 60,64, 5 levels", 60, 64, b5.Sizes});
    s.push_back({"tied 70,70 beyond 2^128", 70, 70, {0, 28, 28, 28, 28, 28}});
    // A bell of eight levels: the backward windows at the split are the
    // widest of their parity, each paired as it is summed.
    s.push_back({"tied 80,80, 8 levels", 80, 80, {0, 7, 15, 25, 32, 32, 25, 15, 9}});
    s.push_back({"tied 515,515 beyond the double range", 515, 515, {0, 150, 250, 260, 220, 150}});
    return s;
}

// Thresholds at fractions of the attainable range: `count` of them, from
// the middle of the distribution into its upper tail.
std::vector<long long> Spread(long long lo, long long hi, int count) {
    const double at[] = {1.0 / 9, 1.0 / 20, 1.0 / 6, 1.0 / 30, 1.0 / 4, 1.0 / 12, 1.0 / 3, 1.0 / 15};
    std::vector<long long> t;
    for (int k = 0; k < count; ++k) t.push_back(lo + static_cast<long long>(static_cast<double>(hi - lo) * at[k]));
    if (count == 8) {
        // A repeat and one value on each side of the range count as asked.
        t[5] = t[0];
        t[6] = LLONG_MIN;
        t[7] = hi + 1;
    }
    return t;
}

const CXBoundedTailProb::EStorage kStorages[] = {CXBoundedTailProb::NodeLists, CXBoundedTailProb::DenseWindows,
                                                 CXBoundedTailProb::AnyStorage};

TEST(BoundedFootprint, PeakBytesNeverPassThePlan) {
    for (const Shape& s : Shapes())
        for (const CXBoundedTailProb::EStorage storage : kStorages)
            for (int count : {1, 2, 8})
                for (int threads : {1, 3, 8}) {
                    const std::string label = s.Label + ", storage " + std::to_string(storage) + ", " +
                                              std::to_string(count) + " thresholds on " + std::to_string(threads);
                    CXTabulationMonitor mon;
                    mon.Threads = threads;
                    mon.SliceNodes = 16;
                    CXBoundedTailProb p(s.M, s.N, s.Blocks.empty() ? nullptr : s.Blocks.data(),
                                        s.Blocks.empty() ? 0 : static_cast<int>(s.Blocks.size()) - 1, &mon);
                    p.Storage = storage;
                    const long long held = mon.LiveBytes;
                    const std::vector<long long> t = Spread(p.MinStatistic(), p.MaxStatistic(), count);
                    const long long planned = p.PlannedBytes(t.data(), count);
                    ASSERT_GT(planned, 0) << label;
                    std::vector<double> pv(t.size());
                    heappeak::Start();
                    p.PValues(t.data(), count, pv.data());
                    const long long heap = heappeak::PeakBytes();
                    EXPECT_GT(p.NodesStored, 0) << label;
                    EXPECT_LE(mon.PeakBytes - held, planned) << label;
                    EXPECT_LE(heap, planned) << label;
                    EXPECT_EQ(mon.LiveBytes, held) << label;
                    EXPECT_LE(heappeak::LiveBytes(), 0) << label << ": bytes left behind";
                    // The plan for the range and the count of the call, as a
                    // planner without the thresholds themselves would ask.
                    long long tLo = LLONG_MAX, tHi = LLONG_MIN;
                    for (long long v : t)
                        if (v > p.MinStatistic() && v <= p.MaxStatistic()) {
                            tLo = std::min(tLo, v);
                            tHi = std::max(tHi, v);
                        }
                    EXPECT_GE(p.PlannedBytes(tLo, tHi, count), planned) << label;
                }
}

// Every attainable U of small samples, by a dynamic program over the block
// ends that keeps the set of partial sums at each point: block k of b_k
// observations moves (i, j) to (i + c, j + b_k - c) and adds b_k V^2,
// V = i n/g - j m/g.
std::vector<long long> Attainable(int m, int n, const std::vector<int>& blocks) {
    const long long g = std::gcd(m, n), sm = n / g, sn = m / g;
    std::vector<std::set<long long>> at(static_cast<std::size_t>(m) + 1);
    at[0].insert(0);
    int d = 0;
    for (int b : blocks) {
        std::vector<std::set<long long>> next(static_cast<std::size_t>(m) + 1);
        for (int i = 0; i <= m; ++i)
            for (int c = 0; c <= b && i + c <= m; ++c) {
                const int ni = i + c, nj = d + b - ni;
                if (nj < 0 || nj > n) continue;
                const long long v = ni * sm - nj * sn;
                for (long long u : at[static_cast<std::size_t>(i)])
                    next[static_cast<std::size_t>(ni)].insert(u + b * v * v);
            }
        at.swap(next);
        d += b;
    }
    return std::vector<long long>(at[static_cast<std::size_t>(m)].begin(), at[static_cast<std::size_t>(m)].end());
}

constexpr std::size_t kThresholdsSerial = 100, kThresholdsThreaded = 6;

struct Small {
    int M, N;
    std::vector<int> Blocks;  // in ascending order of value; empty: tie-free
};

std::vector<Small> SmallShapes() {
    std::vector<Small> s;
    for (int m = 1; m <= 6; ++m)
        for (int n : {m, m + 1, 7, 12, 20, 33, 40, 45})
            if (n >= m) s.push_back({m, n, {}});
    for (int m = 7; m <= 20; ++m) s.push_back({m, m, {}});
    // Tied patterns: one big block, pairs, a long tie in the middle, ties at
    // both ends.
    s.push_back({3, 5, {2, 2, 2, 2}});
    s.push_back({4, 9, {1, 5, 1, 6}});
    s.push_back({5, 5, {1, 8, 1}});
    s.push_back({2, 40, {10, 12, 20}});
    s.push_back({6, 20, {3, 1, 1, 4, 2, 2, 1, 5, 7}});
    s.push_back({8, 8, {2, 2, 2, 2, 2, 2, 2, 2}});
    s.push_back({1, 12, {4, 4, 5}});
    return s;
}

// Attainable thresholds above the least (one per call, every one of the
// smaller distributions; the plan by range and by value), pairs of neighbours and eight spread over the range,
// on one, two, three and eight threads with both storages and the default:
// the monitor's peak beyond the bounds never passes the plan.
TEST(BoundedFootprint, SmallSamplesAtEveryThreshold) {
    for (const Small& s : SmallShapes()) {
        std::vector<int> blocks = s.Blocks;
        if (blocks.empty()) blocks.assign(static_cast<std::size_t>(s.M + s.N), 1);
        const std::vector<long long> values = Attainable(s.M, s.N, blocks);
        std::vector<int> oneBased(1, 0);
        oneBased.insert(oneBased.end(), s.Blocks.begin(), s.Blocks.end());
        // Every value of the smaller distributions, every step-th of the
        // larger ones: a few hundred a shape on one thread, a few dozen on
        // more (each call starts its threads).
        auto callsFor = [&values](std::size_t perShape) {
            const std::size_t step = std::max<std::size_t>(1, values.size() / perShape);
            std::vector<std::vector<long long>> calls;
            for (std::size_t k = 1; k < values.size(); k += step) calls.push_back({values[k]});
            for (std::size_t k = 1; k + 1 < values.size(); k += 3 * step) calls.push_back({values[k + 1], values[k]});
            if (values.size() > 8) {
                std::vector<long long> eight;
                for (std::size_t k = 1; k <= 8; ++k) eight.push_back(values[k * (values.size() - 1) / 8]);
                calls.push_back(eight);
            }
            return calls;
        };
        const std::vector<std::vector<long long>> serial = callsFor(kThresholdsSerial);
        const std::vector<std::vector<long long>> threaded = callsFor(kThresholdsThreaded);
        for (const CXBoundedTailProb::EStorage storage : kStorages)
            for (int threads : {1, 2, 3, 8}) {
                CXTabulationMonitor mon;
                mon.Threads = threads;
                mon.SliceNodes = 4;
                CXBoundedTailProb p(s.M, s.N, s.Blocks.empty() ? nullptr : oneBased.data(),
                                    static_cast<int>(s.Blocks.size()), &mon);
                p.Storage = storage;
                ASSERT_EQ(p.MinStatistic(), values.front());
                ASSERT_EQ(p.MaxStatistic(), values.back());
                const long long held = mon.LiveBytes;
                for (const std::vector<long long>& t : threads == 1 ? serial : threaded) {
                    const int count = static_cast<int>(t.size());
                    const long long lo = *std::min_element(t.begin(), t.end());
                    const long long hi = *std::max_element(t.begin(), t.end());
                    const long long planned = p.PlannedBytes(t.data(), count);
                    std::vector<double> pv(t.size());
                    mon.PeakBytes = mon.LiveBytes;
                    p.PValues(t.data(), count, pv.data());
                    const std::string label =
                        std::to_string(s.M) + ", " + std::to_string(s.N) + " (" + std::to_string(s.Blocks.size()) +
                        " blocks), storage " + std::to_string(storage) + ", " + std::to_string(threads) +
                        " threads, t " + std::to_string(lo) + ".." + std::to_string(hi) + " x" + std::to_string(count);
                    EXPECT_LE(mon.PeakBytes - held, planned) << label;
                    EXPECT_LE(planned, p.PlannedBytes(lo, hi, count)) << label;
                    EXPECT_EQ(mon.LiveBytes, held) << label;
                }
            }
    }
}

}  // namespace
