// The supported C++ classes as a consumer sees them: built against the shared
// library alone, with the include path the build tree offers consumers, so a
// class whose symbols are not exported fails to link and an internal header
// within reach fails to compile. Results are checked against enumerations of
// every lattice path or labelling.
#include <quorvane/freqfunct/CXFreqFunct.h>
#include <quorvane/freqfunct/CXTailConvolution.h>
#include <quorvane/statistic/CXCvMTest.h>
#include <quorvane/statistic/CXCvMTestTies.h>
#include <quorvane/tailprob/CXBoundedTailProb.h>
#include <quorvane/tailprob/CXBudgetExceeded.h>
#include <quorvane/tailprob/CXCVMTailProb_EQ.h>
#include <quorvane/tailprob/CXCVMTailProb_NE1.h>
#include <quorvane/tailprob/CXCVMTailProb_NE2.h>
#include <quorvane/tailprob/CXCVMTailProb_Ties.h>
#include <quorvane/tailprob/CXCriticalValue.h>
#include <quorvane/tailprob/CXTabulationMonitor.h>
#include <quorvane/tailprob/CXTabulationStopped.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "LatticeOracle.h"
#include "TiesOracle.h"

// Neither the source tree nor the internal headers are on a consumer's path.
#if __has_include("entry/ExactRun.h") || __has_include(<tailprob/CXCVMTailProb.h>)
#error "the source tree is on the consumer's include path"
#endif
#if __has_include(<quorvane/tailprob/CXWavefrontTabulation.h>) || __has_include(<quorvane/entry/TailProbChoice.h>)
#error "an internal header is offered to consumers"
#endif

namespace {

std::unique_ptr<CXCVMTailProb> Variant(int m, int n, CXTabulationMonitor* monitor = nullptr) {
    if (m == n) return std::make_unique<CXCVMTailProb_EQ>(m, monitor);
    if ((m + n) % 2 == 1) return std::make_unique<CXCVMTailProb_NE2>(m, n, monitor);
    return std::make_unique<CXCVMTailProb_NE1>(m, n, monitor);
}

// Sizes for every variant: equal, unequal with an even total, odd total.
const std::vector<std::pair<int, int>> kSizes = {{1, 1}, {3, 3}, {6, 6}, {2, 4}, {4, 6}, {3, 7},
                                                 {1, 2}, {2, 3}, {4, 7}, {5, 8}, {1, 9}};

TEST(PublicCxx, ExactVariantsAndCriticalValuesAgreeWithEveryPath) {
    for (const auto& [m, n] : kSizes) {
        SCOPED_TRACE(testing::Message() << "sizes " << m << ", " << n);
        const auto dist = oracle::Distribution(m, n);
        const double total = static_cast<double>(oracle::TotalPaths(dist));
        const std::unique_ptr<CXCVMTailProb> tail = Variant(m, n);
        EXPECT_EQ(tail->Total, total);
        for (const auto& entry : dist) {
            for (const long long u : {entry.first - 1, entry.first, entry.first + 1}) {
                const double count = static_cast<double>(oracle::CountAtLeast(dist, u));
                EXPECT_EQ((*tail)(u), count) << u;
                EXPECT_EQ((*tail)(tail->ToDouble(u)), count / total) << u;
            }
        }
        for (const double alpha : {0.0001, 0.01, 0.05, 0.1, 0.5, 1.0}) {
            // The smallest attainable u with P(T >= u) <= alpha.
            long long expected = -1;
            for (auto it = dist.rbegin(); it != dist.rend(); ++it)
                if (static_cast<double>(oracle::CountAtLeast(dist, it->first)) / total <= alpha) expected = it->first;
            long long found = -1;
            const bool exists = CXCriticalValue().Find(*tail, alpha, found);
            EXPECT_EQ(exists, expected >= 0) << alpha;
            if (exists) {
                EXPECT_EQ(found, expected) << alpha;
            }
        }
    }
}

TEST(PublicCxx, StatisticsOfTheTestObjectsAgreeWithTheWalk) {
    std::mt19937 rng(5);
    for (const auto& [m, n] : kSizes) {
        // Distinct values for CXCvMTest, a few repeated values for the tied one.
        std::vector<double> pooled(static_cast<std::size_t>(m + n)), tied(pooled.size());
        for (std::size_t k = 0; k < pooled.size(); ++k) {
            pooled[k] = static_cast<double>(k) + 0.5;
            tied[k] = static_cast<double>(rng() % 4);
        }
        std::shuffle(pooled.begin(), pooled.end(), rng);
        const std::vector<double> x(pooled.begin(), pooled.begin() + m), y(pooled.begin() + m, pooled.end());
        const std::vector<double> tx(tied.begin(), tied.begin() + m), ty(tied.begin() + m, tied.end());
        CXCvMTest test(m, n);
        const CXCvMTestTies ties(m, n);
        EXPECT_EQ(test(pooled.data() - 1), static_cast<double>(tiesoracle::IntegerStatistic(x, y)) * test.Unit);
        EXPECT_EQ(ties(tied.data() - 1), static_cast<double>(tiesoracle::IntegerStatistic(tx, ty)) * ties.Unit);
    }
}

TEST(PublicCxx, TiedVariantAgreesWithEveryLabelling) {
    // Block sizes of the ascending distinct values, and the pooled values.
    const std::vector<std::pair<int, std::vector<int>>> cases = {
        {3, {2, 1, 3, 1}}, {4, {1, 4, 1, 2}}, {2, {3, 3}}, {5, {1, 1, 1, 1, 1, 1, 1, 1, 1}}};
    for (const auto& [m, blocks] : cases) {
        std::vector<double> pooled;
        for (std::size_t b = 0; b < blocks.size(); ++b) pooled.insert(pooled.end(), blocks[b], static_cast<double>(b));
        const int n = static_cast<int>(pooled.size()) - m;
        SCOPED_TRACE(testing::Message() << "m " << m << ", n " << n << ", " << blocks.size() << " blocks");
        const auto dist = tiesoracle::Distribution(pooled, m);
        const CXCVMTailProb_Ties tail(m, n, blocks.data() - 1, static_cast<int>(blocks.size()));
        for (const auto& entry : dist)
            for (const long long u : {entry.first - 1, entry.first, entry.first + 1})
                EXPECT_EQ(tail(u), static_cast<double>(tiesoracle::CountAtLeast(dist, u))) << u;
    }
}

TEST(PublicCxx, BoundedTailProbCountsEveryPathAndLabelling) {
    for (const auto& [m, n] : kSizes) {
        SCOPED_TRACE(testing::Message() << "sizes " << m << ", " << n);
        const auto dist = oracle::Distribution(m, n);
        CXBoundedTailProb tail(m, n, nullptr, 0, nullptr);
        std::vector<long long> t;
        for (const auto& entry : dist) t.insert(t.end(), {entry.first - 1, entry.first, entry.first + 1});
        std::vector<unsigned __int128> counts(t.size());
        tail.ExactCounts(t.data(), static_cast<int>(t.size()), counts.data());
        for (std::size_t k = 0; k < t.size(); ++k)
            EXPECT_TRUE(counts[k] == oracle::CountAtLeast(dist, t[k])) << t[k];
    }
    const std::vector<int> blocks = {2, 1, 3, 1};  // 7 pooled values, 3 in the first sample
    std::vector<double> pooled;
    for (std::size_t b = 0; b < blocks.size(); ++b) pooled.insert(pooled.end(), blocks[b], static_cast<double>(b));
    const auto dist = tiesoracle::Distribution(pooled, 3);
    CXBoundedTailProb tied(3, 4, blocks.data() - 1, static_cast<int>(blocks.size()), nullptr);
    for (const auto& entry : dist) {
        const double total = static_cast<double>(tiesoracle::CountAtLeast(dist, LLONG_MIN));
        EXPECT_EQ(tied(entry.first), static_cast<double>(tiesoracle::CountAtLeast(dist, entry.first)) / total);
    }
}

TEST(PublicCxx, TailConvolutionOfHandBuiltFunctions) {
    // f = {(1, 2), (4, 1), (9, 5)}, g = {(0, 3), (5, 1)}: pairs with a sum of at
    // least t, each weighted by the product of the frequencies.
    CXFreqFunct f(3), g(2);
    f[1] = {1, 2.0};
    f[2] = {4, 1.0};
    f[3] = {9, 5.0};
    g[1] = {0, 3.0};
    g[2] = {5, 1.0};
    for (long long t = -1; t <= 16; ++t) {
        double expected = 0.0;
        for (int i = 1; i <= f.Count; ++i)
            for (int j = 1; j <= g.Count; ++j)
                if (f[i].Value + g[j].Value >= t) expected += f[i].Freq * g[j].Freq;
        EXPECT_EQ(CXTailConvolution()(f, g, t), expected) << t;
    }
}

// A host's monitor: its override is called by the library's tabulation.
class CountingMonitor : public CXTabulationMonitor {
public:
    int Calls = 0, LastDone = 0, Total = 0;
    bool Ordered = true;
    void Progress(int rowsDone, int rowsTotal) override {
        Ordered = Ordered && rowsDone > LastDone && rowsDone <= rowsTotal && (Calls == 0 || rowsTotal == Total);
        ++Calls;
        LastDone = rowsDone;
        Total = rowsTotal;
    }
};

TEST(PublicCxx, MonitorsAndExceptionsCrossTheLibraryBoundary) {
    CountingMonitor progress;
    const CXCVMTailProb_NE1 watched(9, 13, &progress);
    EXPECT_GT(progress.Calls, 0);
    EXPECT_TRUE(progress.Ordered);
    EXPECT_EQ(progress.LastDone, progress.Total);
    EXPECT_GT(progress.PeakBytes, 0);

    // A budget far below what sizes 30 and 31 need: the library's exception,
    // caught by its own type and as the std::bad_alloc it derives from.
    CXTabulationMonitor small(4096);
    EXPECT_THROW(CXCVMTailProb_NE2(30, 31, &small), CXBudgetExceeded);
    EXPECT_THROW(CXCVMTailProb_NE2(30, 31, &small), std::bad_alloc);

    const int flag = 1;
    CXTabulationMonitor stopping;
    stopping.CancelFlag = &flag;
    try {
        CXCVMTailProb_EQ(30, &stopping);
        ADD_FAILURE() << "a set cancellation flag did not stop the tabulation";
    } catch (const CXTabulationStopped& e) {
        EXPECT_EQ(e.Reason, CXTabulationStopped::Cancelled);
    }
}

}  // namespace
