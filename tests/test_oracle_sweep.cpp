// Every variant against the full-lattice oracle: for all sizes 1..9 in both
// orders, the path total and the count at, just below and just above every
// attainable statistic, and the probability through the C entry point.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LatticeOracle.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"

namespace {

TEST(OracleSweep, CountsAndProbabilitiesForAllSmallSizes) {
    for (int m = 1; m <= 9; ++m) {
        for (int n = 1; n <= 9; ++n) {
            SCOPED_TRACE(testing::Message() << "sizes " << m << ", " << n);
            const auto dist = oracle::Distribution(m, n);
            const double total = static_cast<double>(oracle::TotalPaths(dist));
            std::vector<long long> thresholds;
            for (const auto& entry : dist)
                for (long long t = entry.first - 1; t <= entry.first + 1; ++t) thresholds.push_back(t);
            quorvane::WithTailProb(m, n, nullptr, [&](const CXCVMTailProb& p) {
                EXPECT_EQ(p.Total, total);
                for (long long t : thresholds)
                    EXPECT_EQ(p(t), static_cast<double>(oracle::CountAtLeast(dist, t))) << "threshold " << t;
            });
            // The entry point on the real scale: each attainable value as a
            // real statistic gives exactly count / Total.
            const CXCVM scale(m, n);
            std::vector<double> values, expected;
            for (const auto& entry : dist) {
                values.push_back(scale.ToDouble(entry.first));
                expected.push_back(static_cast<double>(oracle::CountAtLeast(dist, entry.first)) / total);
            }
            std::vector<double> results(values.size(), -1.0);
            const int count = static_cast<int>(values.size());
            CvMTestPVal(&m, &n, values.data(), &count, results.data());
            for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(results[i], expected[i]) << "value " << values[i];
        }
    }
}

}  // namespace
