// Threads that prepare and query one tail-probability object at the same time
// get, bit for bit, the answers of a lone object that never prepared.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tailprob/CXCVMTailProb_NE1.h"
#include "tailprob/CXCVMTailProb_NE2.h"
#include "tailprob/CXCriticalValue.h"

namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <class Variant>
void Race(int m, int n) {
    const Variant plain(m, n);
    const Variant shared(m, n);
    std::vector<double> values, levels = {0.001, 0.01, 0.05, 0.1, 0.5, 1.0};
    for (int k = 0; k <= 400; ++k) values.push_back(k * 0.0025);
    std::vector<double> expected, expectedCrit;
    const CXCriticalValue crit;
    for (double v : values) expected.push_back(plain(v));
    for (double a : levels) expectedCrit.push_back(crit(plain, a));

    std::atomic<int> ready{0}, mismatches{0}, prepared{0};
    std::vector<std::thread> threads;
    const int count = 8;
    for (int id = 0; id < count; ++id) {
        threads.emplace_back([&, id] {
            ready.fetch_add(1);
            while (ready.load() < count) {
            }
            // Half the threads ask for the table first; all query at once.
            if (id % 2 == 0 && shared.PrepareQueries(1e15)) prepared.fetch_add(1);
            for (int round = 0; round < 3; ++round) {
                for (std::size_t k = 0; k < values.size(); ++k)
                    if (!SameBits(shared(values[k]), expected[k])) mismatches.fetch_add(1);
                for (std::size_t k = 0; k < levels.size(); ++k)
                    if (!SameBits(crit(shared, levels[k]), expectedCrit[k])) mismatches.fetch_add(1);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(prepared.load(), count / 2);
    EXPECT_NE(shared.PreparedTable(), nullptr);
}

TEST(PreparedConcurrency, PrepareWhileOthersQuery) {
    Race<CXCVMTailProb_NE1>(12, 16);
    Race<CXCVMTailProb_NE2>(13, 16);
}

}  // namespace
