// The memory budget of the exact tabulation: a budget stops the tabulation
// with CXBudgetExceeded and leaves nothing allocated, the peak an unbudgeted
// run reports is exactly the smallest budget that succeeds, and the process
// answers correctly afterwards. The budgeted entry points report the outcome
// in their status.
#include <gtest/gtest.h>

#include <malloc.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "LatticeOracle.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXTabulationMonitor.h"

// Under a sanitizer the heap belongs to its allocator, which keeps its own
// account; otherwise glibc's arena statistics give the bytes in use.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVANE_TEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVANE_TEST_SANITIZER_HEAP 1
#endif
#endif

#ifdef QUORVANE_TEST_SANITIZER_HEAP
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Heap bytes in use by the whole process (small blocks and mapped ones).
long long LiveHeapBytes() {
#ifdef QUORVANE_TEST_SANITIZER_HEAP
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

struct Sizes {
    int m, n;
};
// One of each variant (equal sizes, even total, odd total), and one in the
// order larger first.
const Sizes BudgetSizes[] = {{14, 14}, {12, 16}, {13, 16}, {17, 10}};

// Builds the variant for the sizes under the monitor; returns whether the
// probabilities of every attainable value equal the oracle's.
bool BuildAndCheck(int m, int n, CXTabulationMonitor* monitor, const std::map<long long, std::uint64_t>& dist) {
    bool ok = true;
    quorvane::WithTailProb(m, n, monitor, [&](const CXCVMTailProb& p) {
        const double total = static_cast<double>(oracle::TotalPaths(dist));
        for (const auto& entry : dist)
            if (p(entry.first) != static_cast<double>(oracle::CountAtLeast(dist, entry.first))) ok = false;
        if (p.Total != total) ok = false;
    });
    return ok;
}

// The peak of an unbudgeted run, found once per size.
long long UnbudgetedPeak(int m, int n, const std::map<long long, std::uint64_t>& dist) {
    CXTabulationMonitor monitor;
    EXPECT_TRUE(BuildAndCheck(m, n, &monitor, dist));
    EXPECT_GT(monitor.PeakBytes, 0);
    return monitor.PeakBytes;
}

// Whether building under a budget throws CXBudgetExceeded; the monitor's
// accounting never passes the budget either way.
bool Stopped(int m, int n, long long budget) {
    CXTabulationMonitor monitor(budget);
    bool stopped = false;
    try {
        quorvane::WithTailProb(m, n, &monitor, [](const CXCVMTailProb&) {});
    } catch (const CXBudgetExceeded&) {
        stopped = true;
    }
    EXPECT_LE(monitor.PeakBytes, budget);
    EXPECT_LE(monitor.LiveBytes, budget);
    return stopped;
}

// The plan under a budget: the variant's footprint for the room left.
long long PlannedBytes(int m, int n) {
    CXTabulationMonitor budgeted(1LL << 40);
    return quorvane::TailProbFootprint(m, n, &budgeted).Bytes;
}

TEST(Budget, ThePlanIsTheSmallestBudgetThatSucceedsAndHoldsThePeak) {
    for (const Sizes& s : BudgetSizes) {
        SCOPED_TRACE(testing::Message() << "sizes " << s.m << ", " << s.n);
        const auto dist = oracle::Distribution(s.m, s.n);
        const long long peak = UnbudgetedPeak(s.m, s.n, dist);
        const long long plan = PlannedBytes(s.m, s.n);
        EXPECT_LE(peak, plan);
        {
            CXTabulationMonitor exact(plan);
            EXPECT_TRUE(BuildAndCheck(s.m, s.n, &exact, dist));
            EXPECT_EQ(exact.PeakBytes, peak);
        }
        {
            CXTabulationMonitor roomy(plan + 1);
            EXPECT_TRUE(BuildAndCheck(s.m, s.n, &roomy, dist));
        }
        EXPECT_TRUE(Stopped(s.m, s.n, plan - 1));
        EXPECT_TRUE(Stopped(s.m, s.n, peak / 2));
        EXPECT_TRUE(Stopped(s.m, s.n, 1));
    }
}

// The exception is a std::bad_alloc, so code that knows nothing of budgets
// treats it as running out of memory.
TEST(Budget, ExceededIsABadAlloc) {
    CXTabulationMonitor monitor(1);
    EXPECT_THROW(quorvane::WithTailProb(12, 16, &monitor, [](const CXCVMTailProb&) {}), std::bad_alloc);
}

// Heap bytes that `work` leaves allocated. Without a sanitizer this is exact
// only while the allocator keeps no per-thread cache of freed blocks (a cached
// block counts as in use), hence the child process below.
template <class Work>
long long HeapLeftBy(const Work& work) {
    const long long before = LiveHeapBytes();
    work();
    return LiveHeapBytes() - before;
}

// Kept out of the optimiser's sight, so that a probe's block is really taken.
void* volatile ProbeBlock = nullptr;

// The leak checks, run in a child process; returns a description of every
// failure, empty when there is none.
std::string LeakCheckFailures() {
    std::ostringstream failures;
    // The probe itself: nothing for no work, and a block left behind is seen,
    // as small as one node or large.
    for (int round = 0; round < 3; ++round) {
        const long long left = HeapLeftBy([] {});
        if (left != 0) failures << "probe: " << left << " bytes for no work\n";
    }
    for (std::size_t size : {std::size_t{16}, std::size_t{1000}, std::size_t{1} << 20}) {
        const long long left = HeapLeftBy([size] { ProbeBlock = std::malloc(size); });
        std::free(ProbeBlock);
        if (left < static_cast<long long>(size))
            failures << "probe: a block of " << size << " shows as " << left << "\n";
    }
    for (const Sizes& s : BudgetSizes) {
        const auto dist = oracle::Distribution(s.m, s.n);
        CXTabulationMonitor unbudgeted;
        quorvane::WithTailProb(s.m, s.n, &unbudgeted, [](const CXCVMTailProb&) {});
        const long long peak = unbudgeted.PeakBytes;
        // Stopped at the first reservation, early, halfway and at the last
        // node; the first run settles any one-time allocation of the runtime.
        for (long long budget : {1LL, peak / 8, peak / 2, peak - 1}) {
            for (int run = 0; run < 2; ++run) {
                bool stopped = false;
                long long peakSeen = -1;
                const long long left = HeapLeftBy([&] {
                    CXTabulationMonitor monitor(budget);
                    try {
                        quorvane::WithTailProb(s.m, s.n, &monitor, [](const CXCVMTailProb&) {});
                    } catch (const CXBudgetExceeded&) {
                        stopped = true;
                    }
                    peakSeen = monitor.PeakBytes;
                });
                std::ostringstream where;
                where << "sizes " << s.m << ", " << s.n << ", budget " << budget << " of " << peak << ", run " << run
                      << ": ";
                if (!stopped) failures << where.str() << "not stopped\n";
                if (peakSeen > budget) failures << where.str() << "peak " << peakSeen << " above the budget\n";
                if (run == 1 && left != 0) failures << where.str() << left << " bytes left allocated\n";
            }
        }
        // The next call answers correctly: the exact probability of every
        // attainable value through the entry point.
        const CXCVM scale(s.m, s.n);
        const double total = static_cast<double>(oracle::TotalPaths(dist));
        std::vector<double> values, expected;
        for (const auto& entry : dist) {
            values.push_back(scale.ToDouble(entry.first));
            expected.push_back(static_cast<double>(oracle::CountAtLeast(dist, entry.first)) / total);
        }
        std::vector<double> results(values.size(), -1.0);
        const int count = static_cast<int>(values.size());
        CvMTestPVal(&s.m, &s.n, values.data(), &count, results.data());
        if (results != expected) failures << "sizes " << s.m << ", " << s.n << ": wrong p-values after a stopped run\n";
    }
    return failures.str();
}

// The checks run in a child process started afresh, with glibc's per-thread
// cache switched off so that its heap statistics count exactly the blocks in
// use (under a sanitizer its own account is exact anyway, and LeakSanitizer
// checks the child at exit as well). The child reports through its exit code.
TEST(Budget, StoppedTabulationLeavesNothingAllocated) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* saved = std::getenv("GLIBC_TUNABLES");
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0", 1);
    EXPECT_EXIT(
        {
            const std::string failures = LeakCheckFailures();
            std::fputs(failures.c_str(), stderr);
            std::fflush(stderr);
            std::exit(failures.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    if (saved != nullptr) {
        ::setenv("GLIBC_TUNABLES", previous.c_str(), 1);
    } else {
        ::unsetenv("GLIBC_TUNABLES");
    }
}

TEST(BudgetEntryPoints, StatusAndResults) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Sizes& s : BudgetSizes) {
        SCOPED_TRACE(testing::Message() << "sizes " << s.m << ", " << s.n);
        const auto dist = oracle::Distribution(s.m, s.n);
        UnbudgetedPeak(s.m, s.n, dist);
        const long long peak = PlannedBytes(s.m, s.n);
        const std::vector<double> values = {0.0, 0.05, 0.1, 0.2, 0.4, 0.8, nan};
        const std::vector<double> alphas = {1.0, 0.5, 0.1, 0.05, 0.01, 1e-6, nan};
        const int count = static_cast<int>(values.size());
        std::vector<double> plainP(values.size()), plainC(alphas.size());
        CvMTestPVal(&s.m, &s.n, values.data(), &count, plainP.data());
        CvMTestCritVal(&s.m, &s.n, alphas.data(), &count, plainC.data());

        struct Case {
            double budget;
            int status;
        };
        // No budget for 0, a negative budget, NaN, less than a byte, or one
        // beyond 2^62 bytes.
        const Case cases[] = {{static_cast<double>(peak), QUORVANE_STATUS_OK},
                              {static_cast<double>(peak) + 0.5, QUORVANE_STATUS_OK},
                              {0.0, QUORVANE_STATUS_OK},
                              {-5.0, QUORVANE_STATUS_OK},
                              {nan, QUORVANE_STATUS_OK},
                              {0.5, QUORVANE_STATUS_OK},
                              {0x1p70, QUORVANE_STATUS_OK},
                              {static_cast<double>(peak - 1), QUORVANE_STATUS_BUDGET},
                              {1.0, QUORVANE_STATUS_BUDGET}};
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "budget " << c.budget);
            std::vector<double> p(values.size(), -1.0), crit(alphas.size(), -1.0);
            int statusP = -1, statusC = -1;
            CvMTestPValBudget(&s.m, &s.n, values.data(), &count, &c.budget, p.data(), &statusP);
            CvMTestCritValBudget(&s.m, &s.n, alphas.data(), &count, &c.budget, crit.data(), &statusC);
            EXPECT_EQ(statusP, c.status);
            EXPECT_EQ(statusC, c.status);
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (c.status == QUORVANE_STATUS_OK) {
                    EXPECT_TRUE(p[i] == plainP[i] || (std::isnan(p[i]) && std::isnan(plainP[i]))) << i;
                    EXPECT_TRUE(crit[i] == plainC[i] || (std::isnan(crit[i]) && std::isnan(plainC[i]))) << i;
                } else {
                    EXPECT_TRUE(std::isnan(p[i])) << i;
                    EXPECT_TRUE(std::isnan(crit[i])) << i;
                }
            }
        }
    }

    // Sizes that cannot be tabulated at all, whatever the budget.
    struct SizeCase {
        int m, n, status;
    };
    const SizeCase sizeCases[] = {{0, 4, QUORVANE_STATUS_BAD_SIZES},
                                  {4, -1, QUORVANE_STATUS_BAD_SIZES},
                                  {INT_MAX, 1, QUORVANE_STATUS_BAD_SIZES},
                                  {1000003, 1000033, QUORVANE_STATUS_OUT_OF_RANGE}};
    for (const SizeCase& c : sizeCases) {
        SCOPED_TRACE(testing::Message() << "sizes " << c.m << ", " << c.n);
        const double value = 0.1, budget = 1e6;
        const int one = 1;
        double result = -1.0;
        int status = -1;
        CvMTestPValBudget(&c.m, &c.n, &value, &one, &budget, &result, &status);
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(std::isnan(result));
        result = -1.0;
        status = -1;
        CvMTestCritValBudget(&c.m, &c.n, &value, &one, &budget, &result, &status);
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(std::isnan(result));
    }

    // A count of 0 or less asks for nothing: no result written, and status
    // OK whatever the budget (a byte, none) for valid sizes, since nothing
    // was refused; bad sizes, bad samples and sizes beyond the whole
    // table's range (C(1200, 600) is beyond the double range) are still named.
    const int m = 12, n = 16, badM = 0;
    const double value = 0.1, tight = 1.0, none = 0.0;
    const std::vector<double> x(12, 1.0), y(16, 2.0);
    std::vector<double> withNaN = x;
    withNaN[3] = std::nan("");
    for (const int count : {0, -3}) {
        for (const double* budget : {&tight, &none}) {
            SCOPED_TRACE(testing::Message() << "count " << count << ", budget " << *budget);
            struct Call {
                const char* Name;
                const int* M;
                const double* X;
                int Want;
            };
            const Call calls[] = {{"valid", &m, x.data(), QUORVANE_STATUS_OK},
                                  {"bad size", &badM, x.data(), QUORVANE_STATUS_BAD_SIZES},
                                  {"NaN in a sample", &m, withNaN.data(), QUORVANE_STATUS_BAD_ARGUMENT}};
            for (const Call& c : calls) {
                double result = -1.0, prob = -1.0;
                int status = -1;
                if (c.X == x.data()) {  // the size-only forms read no samples
                    CvMTestPValBudget(c.M, &n, &value, &count, budget, &result, &status);
                    EXPECT_EQ(status, c.Want) << c.Name << ", CvMTestPValBudget";
                    status = -1;
                    CvMTestCritValBudget(c.M, &n, &value, &count, budget, &result, &status);
                    EXPECT_EQ(status, c.Want) << c.Name << ", CvMTestCritValBudget";
                    status = -1;
                    CvMTestCritValProb(c.M, &n, &value, &count, budget, &result, &prob, &status);
                    EXPECT_EQ(status, c.Want) << c.Name << ", CvMTestCritValProb";
                    status = -1;
                }
                CvMTestPValTiesBudget(c.X, c.M, y.data(), &n, &value, &count, budget, &result, &status);
                EXPECT_EQ(status, c.Want) << c.Name << ", CvMTestPValTiesBudget";
                EXPECT_EQ(result, -1.0) << c.Name;
                EXPECT_EQ(prob, -1.0) << c.Name;
            }
            const int far = 600;
            double result = -1.0, prob = -1.0;
            int status = -1;
            CvMTestPValBudget(&far, &far, &value, &count, budget, &result, &status);
            EXPECT_EQ(status, QUORVANE_STATUS_OUT_OF_RANGE) << "CvMTestPValBudget beyond the range";
            status = -1;
            CvMTestCritValBudget(&far, &far, &value, &count, budget, &result, &status);
            EXPECT_EQ(status, QUORVANE_STATUS_OUT_OF_RANGE) << "CvMTestCritValBudget beyond the range";
            status = -1;
            CvMTestCritValProb(&far, &far, &value, &count, budget, &result, &prob, &status);
            EXPECT_EQ(status, QUORVANE_STATUS_OUT_OF_RANGE) << "CvMTestCritValProb beyond the range";
            EXPECT_EQ(result, -1.0);
            EXPECT_EQ(prob, -1.0);
        }
    }
    // The same sizes asked for one value: a byte of budget refuses them, so
    // the OK above is not a budget that lets everything through.
    double result = -1.0;
    int status = -1;
    const int one = 1;
    CvMTestPValBudget(&m, &n, &value, &one, &tight, &result, &status);
    EXPECT_EQ(status, QUORVANE_STATUS_BUDGET);
    EXPECT_TRUE(std::isnan(result));
}

}  // namespace
