// The one-statistic path holds no more than it plans: for tie-free and tied
// samples, one, two and eight thresholds (repeats and values outside the
// attainable range among them), one, three and eight threads and both
// storages, the peak of the bytes accounted with the monitor and the peak of
// the bytes really requested from the heap stay at or below PlannedBytes.
#include <gtest/gtest.h>

#include <climits>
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

}  // namespace
