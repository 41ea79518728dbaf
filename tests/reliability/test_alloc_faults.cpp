// Allocation failures injected at every allocation a call makes. The C entry
// points must survive each one with NaN results (nothing written where nothing
// is due) and a status that says so; the C++ classes must let std::bad_alloc
// through, stay destructible and leak nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllocControl.h"
#include "ReliabilityCases.h"
#include "freqfunct/CXFreqFunct.h"
#include "quorvane.h"
#include "statistic/CXCvMTest.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXCVMTailProb_EQ.h"
#include "tailprob/CXCVMTailProb_NE1.h"
#include "tailprob/CXCVMTailProb_NE2.h"
#include "tailprob/CXCriticalValue.h"
#include "tailprob/CXTabulationMonitor.h"

namespace {

using namespace reliability;

// Prefilled into result slots before a call so that an untouched slot shows. It is neither NaN nor
// a value the checks accept as a result: p-values are expected in [0, 1] and the statistic at 0 or
// above. A slot still holding it therefore fails both the NaN check after an injected failure and
// the comparison with the clean run.
constexpr double kSentinel = -7.25;
// Start value of the status argument. An entry point without a status leaves it as it is, which is
// how the ties test tells the two kinds apart. The Auto wrappers also write it back on purpose to
// make the sweep's status check fail.
constexpr int kStatusSentinel = 99;

// One vector entry point in the common form (m, n, inputs, count, results,
// status); those without a status leave it alone.
struct Entry {
    // More than a label: SweepVectorEntry matches the start of this name to decide whether an
    // entry must make no allocation for a count of 0 or less. Renaming an entry can change which
    // checks it gets.
    const char* Name;
    bool Levels;  // inputs are levels rather than statistic values
    bool HasStatus;
    // Runs inside the counted window, so whatever a wrapper allocated itself would be counted, and
    // made to fail, as if the library had asked for it. The wrappers therefore capture nothing and
    // keep their extra arguments on the stack or in static storage.
    std::function<void(const int*, const int*, const double*, const int*, double*, int*)> Call;
};

// A second output array that allocates nothing while failures are armed; a
// result whose probability disagrees with it on being NaN is spoilt, so that
// the sweep reports it.
double* ProbScratch(int count) {
    // Static storage, so one array serves all calls and each call overwrites what the previous one
    // left. A caller must finish with the pointer before it asks again.
    static double scratch[4096];
    if (count > 4096) std::abort();  // no allocation here, not even a message
    // Refilled on every request, so a probability that the entry point does not write reads as
    // -7.25 and not as a leftover NaN from an earlier failing call.
    std::fill(scratch, scratch + 4096, kSentinel);
    return scratch;
}

// The budgets have namespace scope because the entry points take them by address and the wrappers,
// which capture nothing, can still name them there.
const double kNoBudget = 0.0;
const double kLargeBudget = 1e12;

// Adapts each entry point to the common signature. An entry point without a status ignores that
// argument, and one with more outputs folds its extra checks into the results or the status, so
// the sweep needs to look at those two only.
std::vector<Entry> VectorEntries() {
    std::vector<Entry> entries = {
        {"CvMTestPVal", false, false,
         [](const int* m, const int* n, const double* v, const int* c, double* r, int*) {
             CvMTestPVal(m, n, v, c, r);
         }},
        {"CvMTestCritVal", true, false,
         [](const int* m, const int* n, const double* v, const int* c, double* r, int*) {
             CvMTestCritVal(m, n, v, c, r);
         }},
        {"CvMTestPValBudget (no budget)", false, true,
         [](const int* m, const int* n, const double* v, const int* c, double* r, int* s) {
             CvMTestPValBudget(m, n, v, c, &kNoBudget, r, s);
         }},
        {"CvMTestPValBudget (large budget)", false, true,
         [](const int* m, const int* n, const double* v, const int* c, double* r, int* s) {
             CvMTestPValBudget(m, n, v, c, &kLargeBudget, r, s);
         }},
        {"CvMTestCritValBudget (no budget)", true, true,
         [](const int* m, const int* n, const double* v, const int* c, double* r, int* s) {
             CvMTestCritValBudget(m, n, v, c, &kNoBudget, r, s);
         }},
        {"CvMTestCritValBudget (large budget)", true, true,
         [](const int* m, const int* n, const double* v, const int* c, double* r, int* s) {
             CvMTestCritValBudget(m, n, v, c, &kLargeBudget, r, s);
         }},
        // The probabilities go to an array of their own, checked alike.
        {"CvMTestCritValProb", true, true,
         [](const int* m, const int* n, const double* v, const int* c, double* r, int* s) {
             double* probs = ProbScratch(*c);
             CvMTestCritValProb(m, n, v, c, &kLargeBudget, r, probs, s);
             // Runs after the call, so writing to r is harmless even when r and v are the same
             // array. If an allocation fails and r[i] is NaN while probs[i] is still -7.25, r[i]
             // becomes -7.25 and the sweep's NaN check reports it. With a count of 0 or less the
             // loop does nothing.
             for (int i = 0; i < *c; ++i)
                 if (std::isnan(r[i]) != std::isnan(probs[i])) r[i] = kSentinel;
         }},
        // The method rule: an allocation failure is no reason to fall back.
        {"CvMTestPValAuto", false, true,
         [](const int* m, const int* n, const double* v, const int* c, double* r, int* s) {
             const int method = QUORVANE_METHOD_AUTO, threads = 1;
             int used = -1;
             CvMTestPValAuto(m, n, v, c, &method, &kLargeBudget, nullptr, &threads, nullptr, r, &used, s);
             // Folds the check of the method into the status: whenever the status is not OK, the
             // method reported must be NONE. Otherwise the status becomes 99, which is not the
             // NO_MEMORY that the sweep expects after a failure.
             if (*s != QUORVANE_STATUS_OK && used != QUORVANE_METHOD_NONE) *s = kStatusSentinel;
         }},
        {"CvMTestCritValAuto", true, true,
         [](const int* m, const int* n, const double* v, const int* c, double* r, int* s) {
             const int method = QUORVANE_METHOD_AUTO, threads = 1;
             int used = -1;
             double* probs = ProbScratch(*c);
             CvMTestCritValAuto(m, n, v, c, &method, &kLargeBudget, nullptr, &threads, nullptr, r, probs, &used, s);
             if (*s != QUORVANE_STATUS_OK && used != QUORVANE_METHOD_NONE) *s = kStatusSentinel;
             // The same agreement on NaN between critical values and probabilities as in
             // CvMTestCritValProb, on top of the method check above it.
             for (int i = 0; i < *c; ++i)
                 if (std::isnan(r[i]) != std::isnan(probs[i])) r[i] = kSentinel;
         }},
    };
    return entries;
}

// Failure points (distinct allocations made to fail) and calls made with a
// failure injected, per variant, reported for the record.
struct Tally {
    std::map<Variant, long long> Points;
    std::map<Variant, long long> Calls;
    // The first call for a variant allocates map nodes that stay alive with the tally. Callers
    // must therefore add their figures outside a stretch bounded by two readings of Live(), or the
    // nodes would look like a leak.
    void Add(Variant v, long long points, long long calls) {
        Points[v] += points;
        Calls[v] += calls;
    }
    void Print(const std::string& what) const {
        // Points and Calls receive their keys together in Add, so Calls.at finds every variant met
        // here. Variants without figures are not printed.
        for (const auto& [variant, points] : Points)
            std::cout << "[ figures  ] " << what << ", " << VariantName(variant) << ": " << points
                      << " allocation failure points, " << Calls.at(variant) << " calls with a failure\n";
    }
};

// Sweeps every failure point of one vector entry point for one pair of sizes,
// with separate and with shared value and result arrays.
void SweepVectorEntry(Tally& tally, const Entry& e, int m, int n, const std::vector<double>& inputs) {
    const int count = static_cast<int>(inputs.size());
    // Two sentinel slots follow the last result. They stay outside the count passed to the entry
    // point, so a write just past the end changes one of them.
    const std::size_t guard = 2;
    std::vector<double> results(inputs.size() + guard, kSentinel);
    // Serves as input and output at once in the shared-array passes: its first elements hold the
    // inputs before a call and the results after it.
    std::vector<double> aliased(inputs.size() + guard, kSentinel);
    int status = kStatusSentinel;

    // A clean run: how many allocations, and the results a failure must not
    // disturb once it is past.
    const long long before = alloccontrol::Live();
    // This count sets the range of the sweep below, so the call must make the same allocations
    // each time it is repeated with the same arguments. The vectors are built beforehand and do
    // not enter the count.
    const long long allocations =
        alloccontrol::CountAllocations([&] { e.Call(&m, &n, inputs.data(), &count, results.data(), &status); });
    EXPECT_EQ(alloccontrol::Live(), before);
    // The library's own operator new calls reach the replacement.
    EXPECT_GT(allocations, 0) << "no allocation counted: the replacement is not interposed";
    if (e.HasStatus) {
        EXPECT_EQ(status, QUORVANE_STATUS_OK);
    }
    // Copied now because the sweep refills results before each call. The guard slots are left out
    // and checked separately on the next line.
    const std::vector<double> clean(results.begin(), results.begin() + count);
    for (std::size_t i = inputs.size(); i < results.size(); ++i) EXPECT_TRUE(SameBits(results[i], kSentinel));

    // Independent expectation for sizes within the reach of the full lattice.
    if (m <= 9 && n <= 9) {
        // Counting the full lattice is practical at these sizes: 9 and 9 observations can be
        // interleaved in C(18, 9) = 48620 ways. Twelve of the 18 pairs in FaultSizes qualify. For
        // the other six, such as 18 and 18, the clean run is compared only with later runs of the
        // same call.
        const auto dist = oracle::Distribution(m, n);
        const CXCVM scale(m, n);
        for (int i = 0; i < count; ++i) {
            // The inputs include cases without an ordinary answer. For a level of 0, for instance,
            // every attainable value has a tail probability above 0, as the value itself is
            // counted, so the oracle returns +inf.
            const double want = e.Levels ? OracleCriticalValue(dist, scale, inputs[static_cast<std::size_t>(i)])
                                         : OraclePValue(dist, scale, inputs[static_cast<std::size_t>(i)]);
            // Bits are compared so that a difference in the last place counts too. NaN needs its
            // own branch because two NaNs can differ in their bit patterns.
            EXPECT_TRUE(SameBits(clean[static_cast<std::size_t>(i)], want) ||
                        (std::isnan(want) && std::isnan(clean[static_cast<std::size_t>(i)])))
                << "input " << inputs[static_cast<std::size_t>(i)] << ": " << clean[static_cast<std::size_t>(i)]
                << " against " << want;
        }
    }

    long long calls = 0;
    // Goes one step past the last allocation. With 3 allocations, k = 1, 2 and 3 each make one
    // fail, and k = 4 never fires. That last pass shows that the failures before it left nothing
    // behind in the library that changes a later answer.
    for (long long k = 1; k <= allocations + 1; ++k) {
        for (bool alias : {false, true}) {
            std::vector<double>& out = alias ? aliased : results;
            std::fill(results.begin(), results.end(), kSentinel);
            // The previous shared-array pass overwrote the inputs with results, so they are
            // restored before each call, and the guard slots after them.
            std::copy(inputs.begin(), inputs.end(), aliased.begin());
            std::fill(aliased.begin() + count, aliased.end(), kSentinel);
            const double* in = alias ? aliased.data() : inputs.data();
            status = kStatusSentinel;
            // Read after all buffers are in place and right before arming, so the difference taken
            // after the call belongs to the entry point alone.
            const long long live = alloccontrol::Live();
            alloccontrol::Arm(k);
            e.Call(&m, &n, in, &count, out.data(), &status);
            // Disarmed before the first expectation, because building a test message may allocate
            // and would otherwise be counted or fail. Fired() still answers for the last Arm
            // afterwards.
            alloccontrol::Disarm();
            const bool fired = alloccontrol::Fired();
            EXPECT_EQ(alloccontrol::Live(), live) << "leak after failing allocation " << k;
            for (std::size_t i = inputs.size(); i < out.size(); ++i)
                EXPECT_TRUE(SameBits(out[i], kSentinel)) << "element " << i << " beyond the count was written";
            if (k <= allocations) {
                ++calls;
                EXPECT_TRUE(fired) << "allocation " << k << " was not made";
                // Every result must be NaN, also those for inputs whose answer needs no table,
                // such as a statistic of -1. A call cut short may not hand back a mixture of
                // answers and NaN.
                for (int i = 0; i < count; ++i)
                    EXPECT_TRUE(std::isnan(out[static_cast<std::size_t>(i)]))
                        << "allocation " << k << " failed, result " << i << " is " << out[static_cast<std::size_t>(i)];
                if (e.HasStatus) {
                    EXPECT_EQ(status, QUORVANE_STATUS_NO_MEMORY) << "allocation " << k;
                }
            } else {
                // Nothing may fire at k = allocations + 1; if it does, this call allocated more
                // than the clean run and the range swept was too short.
                EXPECT_FALSE(fired) << "more allocations than in the clean run";
                // Stricter than the oracle comparison, as even a NaN must repeat its bit pattern.
                // In the shared-array pass it also shows that no input was overwritten before it
                // was read.
                for (int i = 0; i < count; ++i)
                    EXPECT_TRUE(SameBits(out[static_cast<std::size_t>(i)], clean[static_cast<std::size_t>(i)]))
                        << "result " << i << " differs from the clean run";
                if (e.HasStatus) {
                    EXPECT_EQ(status, QUORVANE_STATUS_OK);
                }
            }
        }
    }

    // A count of 0 or less: nothing is written, whichever allocation fails.
    // (Without values to answer no query table is prepared, so such a call
    // may make fewer allocations.) The budget forms ask for nothing then: no
    // allocation at all, and status OK.
    const std::string name = e.Name;
    // rfind with position 0 tests for a prefix, so "CvMTestPValBudget (no budget)" and "(large
    // budget)" both match. The plain and Auto forms do not match and take the second half of the
    // loop below, where an allocation is expected.
    const bool budgetForm = name.rfind("CvMTestPValBudget", 0) == 0 || name.rfind("CvMTestCritValBudget", 0) == 0 ||
                            name == "CvMTestCritValProb";
    for (const int none : {0, -3}) {
        // A separate counting run, because the number of allocations for an empty call can be
        // smaller than the one found above.
        const long long noneAllocations =
            alloccontrol::CountAllocations([&] { e.Call(&m, &n, inputs.data(), &none, results.data(), &status); });
        if (budgetForm) {
            std::fill(results.begin(), results.end(), kSentinel);
            status = kStatusSentinel;
            const long long live = alloccontrol::Live();
            // Arms the very first allocation, so even a single one would fail and show up in
            // Fired() and in the status. Together with the count of 0 this checks the claim twice.
            alloccontrol::Arm(1);
            e.Call(&m, &n, inputs.data(), &none, results.data(), &status);
            alloccontrol::Disarm();
            EXPECT_EQ(noneAllocations, 0) << "count " << none;
            EXPECT_FALSE(alloccontrol::Fired()) << "count " << none;
            EXPECT_EQ(alloccontrol::Live(), live);
            for (double r : results) EXPECT_TRUE(SameBits(r, kSentinel)) << "count " << none << " wrote a result";
            EXPECT_EQ(status, QUORVANE_STATUS_OK) << "count " << none;
            ++calls;
            continue;
        }
        // Tries the first and the last allocation of the empty call; if it makes only one, the
        // same point is tried twice. These forms must allocate at least once here: with a count of
        // 0, Arm(0) would inject nothing and the expectation on Fired() would fail.
        for (const long long k : {1LL, noneAllocations}) {
            std::fill(results.begin(), results.end(), kSentinel);
            status = kStatusSentinel;
            const long long live = alloccontrol::Live();
            alloccontrol::Arm(k);
            e.Call(&m, &n, inputs.data(), &none, results.data(), &status);
            alloccontrol::Disarm();
            EXPECT_TRUE(alloccontrol::Fired());
            EXPECT_EQ(alloccontrol::Live(), live);
            for (double r : results) EXPECT_TRUE(SameBits(r, kSentinel)) << "count " << none << " wrote a result";
            // No result slot exists to carry a NaN for an empty call, so the status is the one
            // place where the failure shows.
            if (e.HasStatus) {
                EXPECT_EQ(status, QUORVANE_STATUS_NO_MEMORY);
            }
            ++calls;
        }
    }
    // The calls outnumber the points, since each point is tried with separate and with shared
    // arrays. For 3 allocations that makes 6 calls, plus 4 for the two empty counts, or plus 2 for
    // a budget form.
    tally.Add(VariantOf(m, n), allocations, calls);
}

TEST(EntryAllocFaults, VectorEntryPointsGiveNaNAtEveryFailurePoint) {
    const auto values = StatisticValues();
    const auto levels = Levels();
    // One tally for each entry point, summed over all sizes and split by variant when printed. The
    // trace message is created before the sweep and outlives it, so its memory does not disturb
    // the leak checks inside.
    for (const Entry& e : VectorEntries()) {
        Tally tally;
        for (const Sizes& s : FaultSizes()) {
            SCOPED_TRACE(testing::Message() << e.Name << ", sizes " << s.M << ", " << s.N);
            SweepVectorEntry(tally, e, s.M, s.N, e.Levels ? levels : values);
        }
        tally.Print(e.Name);
    }
}

TEST(EntryAllocFaults, AsymptoticPValueGivesNaNAtEveryFailurePoint) {
    const auto values = StatisticValues();
    const int count = static_cast<int>(values.size());
    Tally tally;
    for (const Sizes& s : FaultSizes()) {
        SCOPED_TRACE(testing::Message() << "sizes " << s.M << ", " << s.N);
        std::vector<double> results(values.size() + 2, kSentinel);
        const long long live0 = alloccontrol::Live();
        // Unlike the exact entry points, this one is not required to allocate. If the count is 0,
        // the loop below makes a single pass that only compares a repeated call with the clean
        // one.
        const long long allocations = alloccontrol::CountAllocations(
            [&] { CvMTestPValAsymp(&s.M, &s.N, values.data(), &count, results.data()); });
        EXPECT_EQ(alloccontrol::Live(), live0);
        std::cout << "[ figures  ] CvMTestPValAsymp(" << s.M << ", " << s.N << "): " << allocations << " allocations\n";
        const std::vector<double> clean(results);
        for (int i = 0; i < count; ++i) {
            const double r = clean[static_cast<std::size_t>(i)];
            if (std::isnan(values[static_cast<std::size_t>(i)])) {
                EXPECT_TRUE(std::isnan(r));
            } else {
                // No independent value is at hand for the approximation, so the clean run is held
                // only to the range of a probability. The infinite statistics fall under this
                // check as well; just the NaN input must give NaN.
                EXPECT_TRUE(r >= 0.0 && r <= 1.0) << "value " << values[static_cast<std::size_t>(i)] << ": " << r;
            }
        }
        for (long long k = 1; k <= allocations + 1; ++k) {
            std::fill(results.begin(), results.end(), kSentinel);
            const long long live = alloccontrol::Live();
            alloccontrol::Arm(k);
            CvMTestPValAsymp(&s.M, &s.N, values.data(), &count, results.data());
            alloccontrol::Disarm();
            EXPECT_EQ(alloccontrol::Live(), live);
            for (int i = 0; i < count; ++i) {
                const double r = results[static_cast<std::size_t>(i)];
                if (k <= allocations)
                    EXPECT_TRUE(std::isnan(r)) << "allocation " << k << " failed, result " << i << " is " << r;
                else
                    EXPECT_TRUE(SameBits(r, clean[static_cast<std::size_t>(i)]));
            }
            for (int i = count; i < count + 2; ++i)
                EXPECT_TRUE(SameBits(results[static_cast<std::size_t>(i)], kSentinel));
            // Added one point at a time, so a pair of sizes without allocations leaves no entry in
            // the tally.
            if (k <= allocations) tally.Add(VariantOf(s.M, s.N), 1, 1);
        }
    }
    tally.Print("CvMTestPValAsymp");
}

TEST(EntryAllocFaults, StatisticGivesNaNAtEveryFailurePoint) {
    std::vector<Sizes> sizes = FaultSizes();
    // Two larger pairs join the shared list, one unequal with an even total of 2500 and one equal,
    // so the allocation count of 2 is also checked well beyond the small sizes.
    sizes.push_back({1000, 1500});
    sizes.push_back({777, 777});
    Tally tally;
    for (const Sizes& s : sizes) {
        SCOPED_TRACE(testing::Message() << "sizes " << s.M << ", " << s.N);
        std::vector<double> x, y;
        Samples(s.M, s.N, x, y);
        double clean = kSentinel;
        const long long live0 = alloccontrol::Live();
        const long long allocations =
            alloccontrol::CountAllocations([&] { CvMTestStat(x.data(), &s.M, y.data(), &s.N, &clean); });
        EXPECT_EQ(alloccontrol::Live(), live0);
        // The rank array and the pooled copy, nothing else.
        EXPECT_EQ(allocations, 2);
        // Also proves that the result was written, as the sentinel it started from is negative. A
        // NaN would fail here too.
        EXPECT_TRUE(clean >= 0.0);
        for (long long k = 1; k <= allocations + 1; ++k) {
            double result = kSentinel;
            const long long live = alloccontrol::Live();
            alloccontrol::Arm(k);
            CvMTestStat(x.data(), &s.M, y.data(), &s.N, &result);
            alloccontrol::Disarm();
            EXPECT_EQ(alloccontrol::Live(), live) << "leak after failing allocation " << k;
            // With the 2 allocations expected above, k = 1 and k = 2 must give NaN, and k = 3 must
            // reproduce the clean statistic bit for bit.
            if (k <= allocations) {
                EXPECT_TRUE(alloccontrol::Fired());
                EXPECT_TRUE(std::isnan(result)) << "allocation " << k << " failed, result " << result;
                tally.Add(VariantOf(s.M, s.N), 1, 1);
            } else {
                EXPECT_TRUE(SameBits(result, clean));
            }
        }
    }
    tally.Print("CvMTestStat");
}

// The tie-aware entry points on tied samples (the values of Samples rounded to
// a coarse grid, so blocks of several sizes) and on tie-free ones, which the
// exact functions hand over to the tie-free variants.
TEST(EntryAllocFaults, TiesEntryPointsGiveNaNAtEveryFailurePoint) {
    struct TiesEntry {
        const char* Name;
        // 1 for the statistic, 2 for the permutation forms, and the number of statistic values for
        // the p-value forms. It sizes the output buffers and tells below which entries have one
        // result per value.
        int Outputs;  // results written
        std::function<void(const double*, const int*, const double*, const int*, double*, int*)> Call;
    };
    // Static, so that the wrappers can use the values and their count without capturing them.
    static const std::vector<double> values = StatisticValues();
    static const int count = static_cast<int>(values.size());
    const std::vector<TiesEntry> entries = {
        {"CvMTestStatTies", 1,
         [](const double* x, const int* m, const double* y, const int* n, double* r, int*) {
             CvMTestStatTies(x, m, y, n, r);
         }},
        {"CvMTestPValTies", count,
         [](const double* x, const int* m, const double* y, const int* n, double* r, int*) {
             CvMTestPValTies(x, m, y, n, values.data(), &count, r);
         }},
        {"CvMTestPValTiesBudget", count,
         [](const double* x, const int* m, const double* y, const int* n, double* r, int* s) {
             CvMTestPValTiesBudget(x, m, y, n, values.data(), &count, &kLargeBudget, r, s);
         }},
        {"CvMTestPValPermutation (1 thread)", 2,
         [](const double* x, const int* m, const double* y, const int* n, double* r, int*) {
             // The seed is fixed because the last pass of the sweep must reproduce the clean run
             // bit for bit, which a fresh random sequence would not do.
             const int resamples = 200, seed = 5, threads = 1;
             CvMTestPValPermutation(x, m, y, n, &resamples, &seed, &threads, r);
         }},
        {"CvMTestPValPermutation (3 threads)", 2,
         [](const double* x, const int* m, const double* y, const int* n, double* r, int*) {
             // With several threads the sweep still relies on a fixed number of allocations: each
             // k up to the clean count must fire, and the pass after it must complete. Neither may
             // depend on the order in which the threads run.
             const int resamples = 200, seed = 5, threads = 3;
             CvMTestPValPermutation(x, m, y, n, &resamples, &seed, &threads, r);
         }},
    };
    for (const TiesEntry& e : entries) {
        Tally tally;
        for (const Sizes& s : FaultSizes()) {
            for (const bool tied : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << e.Name << ", sizes " << s.M << ", " << s.N << (tied ? ", tied" : ", tie-free"));
                std::vector<double> x, y;
                Samples(s.M, s.N, x, y);
                if (tied) {
                    // Rounds to quarters: 0.30 becomes 1.2, then 1, then 0.25, and 0.40 becomes
                    // 1.6, then 2, then 0.5. The x values lie in [0, 1) and the y values in [0.25,
                    // 1.25), so larger samples must repeat values, while a pair as small as 1 and
                    // 1 may still come out without a tie.
                    for (double& v : x) v = std::round(v * 4.0) / 4.0;
                    for (double& v : y) v = std::round(v * 4.0) / 4.0;
                }
                const std::size_t outputs = static_cast<std::size_t>(e.Outputs);
                std::vector<double> clean(outputs + 2, kSentinel);
                int status = kStatusSentinel;
                const long long live0 = alloccontrol::Live();
                const long long allocations = alloccontrol::CountAllocations(
                    [&] { e.Call(x.data(), &s.M, y.data(), &s.N, clean.data(), &status); });
                EXPECT_EQ(alloccontrol::Live(), live0);
                EXPECT_GT(allocations, 0);
                // Only a NaN statistic value has a NaN probability.
                for (std::size_t i = 0; i < outputs; ++i) {
                    // The comparison with count picks out the p-value forms, where result i
                    // belongs to values[i]. It works because the 10 statistic values differ in
                    // number from the 1 or 2 outputs of the other entries, and it is tested first
                    // so that values[i] is read only where the two line up.
                    const bool nanValue = e.Outputs == count && std::isnan(values[i]);
                    EXPECT_EQ(std::isnan(clean[i]), nanValue) << "clean result " << i;
                }
                for (long long k = 1; k <= allocations + 1; ++k) {
                    // Allocated before Live() is read and released after the last check of the
                    // pass, so the buffer does not count as a leak.
                    std::vector<double> out(outputs + 2, kSentinel);
                    status = kStatusSentinel;
                    const long long live = alloccontrol::Live();
                    alloccontrol::Arm(k);
                    e.Call(x.data(), &s.M, y.data(), &s.N, out.data(), &status);
                    alloccontrol::Disarm();
                    EXPECT_EQ(alloccontrol::Live(), live) << "leak after failing allocation " << k;
                    for (std::size_t i = outputs; i < out.size(); ++i) EXPECT_TRUE(SameBits(out[i], kSentinel));
                    if (k <= allocations) {
                        EXPECT_TRUE(alloccontrol::Fired());
                        for (std::size_t i = 0; i < outputs; ++i)
                            EXPECT_TRUE(std::isnan(out[i])) << "allocation " << k << " failed, result " << i;
                        // The entries carry no flag for a status here. A value still at 99 is
                        // taken to mean that the entry point has none, and the check is skipped.
                        if (status != kStatusSentinel) {
                            EXPECT_EQ(status, QUORVANE_STATUS_NO_MEMORY);
                        }
                    } else {
                        for (std::size_t i = 0; i < outputs; ++i) EXPECT_TRUE(SameBits(out[i], clean[i]));
                        if (status != kStatusSentinel) {
                            EXPECT_EQ(status, QUORVANE_STATUS_OK);
                        }
                    }
                }
                tally.Add(VariantOf(s.M, s.N), allocations, allocations);
            }
        }
        tally.Print(e.Name);
    }
}

// ---------------------------------------------------------------------------
// The C++ classes: std::bad_alloc passes through, nothing leaks, and the
// object that was being changed can still be destroyed (and used again).

std::vector<std::pair<long long, double>> NodesOf(const CXFreqFunct& f) {
    // Copies the nodes into a plain vector so that whole functions can be compared with ==. The
    // copy allocates, so this is called while nothing is armed, and the temporary is gone before
    // the next reading of Live().
    std::vector<std::pair<long long, double>> nodes;
    for (int i = 1; i <= f.Count; ++i) nodes.emplace_back(f[i].Value, f[i].Freq);
    return nodes;
}

CXFreqFunct Make(const std::vector<std::pair<long long, double>>& nodes) {
    // Nodes are numbered from 1, so element i of the vector goes to node i + 1: for kF, f[1]
    // receives (1, 2.0) and f[3] receives (9, 5.0).
    CXFreqFunct f(static_cast<int>(nodes.size()));
    for (std::size_t i = 0; i < nodes.size(); ++i)
        f[static_cast<int>(i) + 1] = CXFreqFunct::CXNode(nodes[i].first, nodes[i].second);
    return f;
}

// Runs op with each of its allocations failing in turn. op must throw
// std::bad_alloc then; check(failed) inspects the state afterwards. Returns
// the number of failure points.
long long EveryFailure(const std::function<void()>& setup, const std::function<void()>& op,
                       const std::function<void(bool)>& check, const std::function<void()>& teardown) {
    // A first round without failures only finds the number of allocations of op. check is not
    // called in it, so a callback must not count on having seen this round.
    setup();
    const long long allocations = alloccontrol::CountAllocations(op);
    teardown();
    for (long long k = 1; k <= allocations + 1; ++k) {
        // Taken before setup, so teardown has to release everything that setup, op and check leave
        // behind, whether op threw or not.
        const long long live = alloccontrol::Live();
        // Runs before arming: the allocations that build the starting state are neither counted
        // nor made to fail.
        setup();
        bool threw = false;
        alloccontrol::Arm(k);
        // Only std::bad_alloc is caught. Any other exception from op leaves this function and
        // fails the test.
        try {
            op();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // Must come before check, which allocates itself and often repeats op to show that the
        // object still works.
        alloccontrol::Disarm();
        // An op that swallowed the failure is reported here just like one that throws without any.
        // In the extra pass at allocations + 1 it must complete, and check then receives false.
        EXPECT_EQ(threw, k <= allocations) << "allocation " << k << " of " << allocations;
        check(threw);
        teardown();
        EXPECT_EQ(alloccontrol::Live(), live) << "leak after failing allocation " << k;
    }
    return allocations;
}

// Both lists are in increasing order of value, and they share the value 1, so a merge has to add
// frequencies there and interleave the rest. Their lengths, 3 and 2, differ, which forces a new
// array when one is assigned to the other.
const std::vector<std::pair<long long, double>> kF = {{1, 2.0}, {4, 3.0}, {9, 5.0}};
const std::vector<std::pair<long long, double>> kG = {{1, 5.0}, {7, 1.0}};

TEST(EntryAllocFaults, AdjustGivesNaNAtEveryFailurePoint) {
    // Unsorted and with 0.03 twice, so the adjustment has to deal with order and with equal
    // p-values. The adjusted values are compared only with the clean run of the same call, not
    // with figures worked out separately.
    const std::vector<double> p = {0.04, 0.001, 0.2, 0.03, 0.03, 0.5};
    const int count = static_cast<int>(p.size());
    for (const int how : {QUORVANE_ADJUST_HOLM, QUORVANE_ADJUST_BH}) {
        std::vector<double> clean(p.size(), kSentinel), out(p.size(), kSentinel);
        const long long before = alloccontrol::Live();
        const long long allocations =
            alloccontrol::CountAllocations([&] { CvMTestAdjust(p.data(), &count, &how, clean.data()); });
        EXPECT_EQ(alloccontrol::Live(), before);
        EXPECT_GT(allocations, 0);
        for (long long k = 1; k <= allocations + 1; ++k) {
            std::fill(out.begin(), out.end(), kSentinel);
            const long long live = alloccontrol::Live();
            alloccontrol::Arm(k);
            CvMTestAdjust(p.data(), &count, &how, out.data());
            alloccontrol::Disarm();
            EXPECT_EQ(alloccontrol::Live(), live) << "leak after failing allocation " << k;
            for (std::size_t i = 0; i < out.size(); ++i) {
                // There is no status argument, so NaN in every slot is the only sign of the
                // failure.
                if (k <= allocations)
                    EXPECT_TRUE(std::isnan(out[i])) << "allocation " << k << ", result " << i;
                else
                    EXPECT_TRUE(SameBits(out[i], clean[i])) << "result " << i;
            }
        }
    }
}

// The two-sample rule and the batch on tied and tie-free samples, each method:
// an allocation failure anywhere gives NaN, no method and NO_MEMORY, and
// leaves nothing allocated.
TEST(EntryAllocFaults, TwoSampleAndBatchGiveNaNAtEveryFailurePoint) {
    const std::vector<double> tiedX = {1, 2, 2, 3, 5, 5}, tiedY = {2, 3, 3, 4, 5, 6, 6};
    const std::vector<double> freeX = {0.5, 1.5, 2.25, 7}, freeY = {0.25, 1, 3, 4, 8};
    const int threads = 1, resamples = 50, seed = 3;
    const double noBudget = 0, noLimit = 0;
    // Each method is run on tied and on tie-free samples, giving six combinations, and each one is
    // swept from its first to its last allocation.
    for (const int method : {QUORVANE_METHOD_AUTO, QUORVANE_METHOD_PERMUTATION, QUORVANE_METHOD_ASYMPTOTIC}) {
        for (const bool tied : {true, false}) {
            const auto& x = tied ? tiedX : freeX;
            const auto& y = tied ? tiedY : freeY;
            const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());
            SCOPED_TRACE(testing::Message() << "method " << method << (tied ? ", tied" : ", tie-free"));
            double res[3];
            int distinct = -1, used = -1, status = -1;
            auto call = [&] {
                CvMTestTwoSample(x.data(), &m, y.data(), &n, &method, &noBudget, &noLimit, &threads, &resamples, &seed,
                                 nullptr, res, &distinct, &used, &status);
            };
            const long long allocations = alloccontrol::CountAllocations(call);
            // ASSERT and not EXPECT: the results of this run are the reference for all that
            // follows, so there is no point in going on without them.
            ASSERT_EQ(status, QUORVANE_STATUS_OK);
            // Copied because every later call writes into res again.
            const double clean[3] = {res[0], res[1], res[2]};
            EXPECT_GT(allocations, 0);
            for (long long k = 1; k <= allocations; ++k) {
                const long long live = alloccontrol::Live();
                alloccontrol::Arm(k);
                call();
                alloccontrol::Disarm();
                EXPECT_TRUE(alloccontrol::Fired()) << k;
                EXPECT_EQ(alloccontrol::Live(), live) << "leak after failing allocation " << k;
                EXPECT_EQ(status, QUORVANE_STATUS_NO_MEMORY) << k;
                EXPECT_EQ(used, QUORVANE_METHOD_NONE) << k;
                for (double r : res) EXPECT_TRUE(std::isnan(r)) << k;
            }

            // The same test twice in a batch.
            std::vector<double> data;
            // The samples lie back to back as x, y, x, y, in the order that sizes lists them. For
            // the tied samples that is 6 + 7 values per test and 26 in all.
            for (int rep = 0; rep < 2; ++rep) {
                data.insert(data.end(), x.begin(), x.end());
                data.insert(data.end(), y.begin(), y.end());
            }
            const int sizes[4] = {m, n, m, n}, tests = 2;
            // Both arrays hold three slots per test, so test t starts at 3 * t. In binfo the
            // checks read the method from the second slot and the status from the third.
            double bres[6];
            int binfo[6];
            auto batch = [&] {
                CvMTestBatch(data.data(), sizes, &tests, &method, &noBudget, &noLimit, &threads, &resamples, &seed,
                             nullptr, bres, binfo);
            };
            const long long batchAllocations = alloccontrol::CountAllocations(batch);
            for (int t = 0; t < 2; ++t) {
                EXPECT_EQ(binfo[3 * t + 2], QUORVANE_STATUS_OK);
                // The batch must give the bits of the single call. As this runs after the sweep of
                // the single call, it also shows that those failures did not change later answers,
                // which is why that sweep needs no extra pass at the end.
                for (int j = 0; j < 3; ++j) EXPECT_TRUE(SameBits(bres[3 * t + j], clean[j]));
            }
            for (long long k = 1; k <= batchAllocations; ++k) {
                const long long live = alloccontrol::Live();
                alloccontrol::Arm(k);
                batch();
                alloccontrol::Disarm();
                EXPECT_EQ(alloccontrol::Live(), live) << "leak after failing allocation " << k;
                // A failure fails the test it strikes (or, in the batch's own
                // bookkeeping, every test); the others keep their answer.
                int failed = 0;
                // Each test is judged by its own status: OK requires the clean results in full,
                // anything else must be NO_MEMORY with no method and three NaNs. A test may not
                // end up between the two.
                for (int t = 0; t < 2; ++t) {
                    if (binfo[3 * t + 2] == QUORVANE_STATUS_OK) {
                        for (int j = 0; j < 3; ++j) EXPECT_TRUE(SameBits(bres[3 * t + j], clean[j])) << k;
                    } else {
                        ++failed;
                        EXPECT_EQ(binfo[3 * t + 2], QUORVANE_STATUS_NO_MEMORY) << k;
                        EXPECT_EQ(binfo[3 * t + 1], QUORVANE_METHOD_NONE) << k;
                        for (int j = 0; j < 3; ++j) EXPECT_TRUE(std::isnan(bres[3 * t + j])) << k;
                    }
                }
                // Either test may be the one hit, so the number is only bounded from below. At 0,
                // both would have claimed success although an allocation failed.
                EXPECT_GE(failed, 1) << "allocation " << k << " failed unnoticed";
            }
        }
    }
}

TEST(ClassAllocFaults, FreqFunctConstructionAndCopy) {
    for (int n : {0, 1, 5}) {
        SCOPED_TRACE(testing::Message() << "count " << n);
        // The function is local to op, so its one allocation is the node array, and this holds for
        // a count of 0 as well. It is destroyed before op returns, which leaves nothing for
        // teardown.
        EXPECT_EQ(EveryFailure([] {}, [n] { CXFreqFunct f(n); }, [](bool) {}, [] {}), 1);
    }
    const CXFreqFunct source = Make(kF);
    CXFreqFunct* copy = nullptr;
    EXPECT_EQ(EveryFailure([] {}, [&] { copy = new CXFreqFunct(source); },
                           [&](bool failed) {
                               if (!failed) {
                                   EXPECT_EQ(NodesOf(*copy), kF);
                               }
                           },
                           [&] {
                               delete copy;
                               // When op throws, copy is not assigned. Without this reset,
                               // teardown after a failing pass would delete the pointer of the
                               // pass before a second time; deleting null does nothing.
                               copy = nullptr;
                           }),
              2);  // the object, then its nodes
}

TEST(ClassAllocFaults, AssignmentAndReSetNodesAfterTheOldArrayWasReleased) {
    const CXFreqFunct source = Make(kF);
    CXFreqFunct* target = nullptr;
    // Different counts: the old array goes first, then the new one may fail.
    const long long points = EveryFailure([&] { target = new CXFreqFunct(Make(kG)); }, [&] { *target = source; },
                                          [&](bool failed) {
                                              if (failed) {
                                                  // Still usable: a second assignment completes the copy.
                                                  *target = source;
                                              }
                                              EXPECT_EQ(NodesOf(*target), kF);
                                          },
                                          [&] { delete target; });
    EXPECT_EQ(points, 1);
    // Equal counts reuse the array and allocate nothing.
    CXFreqFunct same(3);
    // Covers the other path of the assignment: 3 nodes into 3.
    EXPECT_EQ(alloccontrol::CountAllocations([&] { same = source; }), 0);
    EXPECT_EQ(NodesOf(same), kF);

    // Starting from 3 nodes, this covers fewer, none, a negative count and more. Count must take
    // the value as given, also -1, for which the loop over the nodes does not run.
    for (int n : {2, 0, -1, 7}) {
        SCOPED_TRACE(testing::Message() << "ReSetNodes(" << n << ")");
        CXFreqFunct* f = nullptr;
        EveryFailure([&] { f = new CXFreqFunct(Make(kF)); }, [&] { f->ReSetNodes(n); },
                     [&](bool failed) {
                         // Repeating the call after a failure must lead to the same state as a
                         // call that was never interrupted, so the checks below hold for both
                         // cases.
                         if (failed) f->ReSetNodes(n);
                         EXPECT_EQ(f->Count, n);
                         for (int i = 1; i <= n; ++i) {
                             EXPECT_EQ((*f)[i].Value, 0);
                             EXPECT_EQ((*f)[i].Freq, 1.0);
                         }
                     },
                     [&] { delete f; });
    }
}

TEST(ClassAllocFaults, MergeAndMergeTo) {
    // The merge builds its result before it lets go of the old nodes, so a
    // failure leaves both operands as they were.
    const std::vector<std::pair<long long, double>> merged = {{1, 7.0}, {4, 3.0}, {7, 1.0}, {9, 5.0}};
    CXFreqFunct* f = nullptr;
    CXFreqFunct* g = nullptr;
    const long long mergePoints = EveryFailure(
        [&] {
            f = new CXFreqFunct(Make(kF));
            g = new CXFreqFunct(Make(kG));
        },
        [&] { *f += *g; },
        [&](bool failed) {
            // On success the shared value 1 gets 2 + 5 = 7, and 4, 7 and 9 keep their frequencies
            // 3, 1 and 5 in order. After a failure f must still be kF in full.
            EXPECT_EQ(NodesOf(*f), failed ? kF : merged);
            EXPECT_EQ(NodesOf(*g), kG);
        },
        [&] {
            delete f;
            delete g;
        });
    EXPECT_GE(mergePoints, 1);
    // Merging into itself, and into an empty function.
    EveryFailure([&] { f = new CXFreqFunct(Make(kF)); }, [&] { *f += *f; },
                 [&](bool failed) {
                     // Every value meets itself, so the frequencies double and no value appears
                     // twice: (1, 2) becomes (1, 4).
                     const std::vector<std::pair<long long, double>> doubled = {{1, 4}, {4, 6}, {9, 10}};
                     EXPECT_EQ(NodesOf(*f), failed ? kF : doubled);
                 },
                 [&] { delete f; });
    EveryFailure(
        [&] {
            // The left operand starts without nodes, so the result is simply a copy of g.
            f = new CXFreqFunct(0);
            g = new CXFreqFunct(Make(kG));
        },
        [&] { *f += *g; },
        [&](bool failed) {
            if (!failed) {
                EXPECT_EQ(NodesOf(*f), kG);
            }
        },
        [&] {
            delete f;
            delete g;
        });

    // MergeTo: a temporary, then the target's new array (released first).
    const std::vector<std::pair<long long, double>> runs = {{2, 1}, {2, 1}, {3, 4}, {3, 1}, {5, 2}};
    // Neighbouring nodes of equal value become one with the summed frequency: 2 gets 1 + 1 = 2, 3
    // gets 4 + 1 = 5, and 5 keeps 2.
    const std::vector<std::pair<long long, double>> collapsed = {{2, 2}, {3, 5}, {5, 2}};
    CXFreqFunct* target = nullptr;
    const long long mergeToPoints = EveryFailure(
        [&] {
            f = new CXFreqFunct(Make(runs));
            target = new CXFreqFunct(Make(kG));
        },
        [&] { f->MergeTo(*target); },
        [&](bool failed) {
            // The source must be unchanged whether or not the call failed. The target may have
            // lost its old nodes, so it is checked only after the call has been repeated.
            EXPECT_EQ(NodesOf(*f), runs);
            if (failed) f->MergeTo(*target);
            EXPECT_EQ(NodesOf(*target), collapsed);
        },
        [&] {
            delete f;
            delete target;
        });
    // The target begins with 2 nodes and the result has 3, so its array has to be replaced, which
    // accounts for the second allocation.
    EXPECT_EQ(mergeToPoints, 2);
    // In place: the source is its own target.
    EveryFailure([&] { f = new CXFreqFunct(Make(runs)); }, [&] { f->MergeTo(*f); },
                 [&](bool failed) {
                     // Here the source is also the target, so its nodes cannot be relied on after
                     // a failure. They are put back before the call is repeated.
                     if (failed) {
                         *f = Make(runs);
                         f->MergeTo(*f);
                     }
                     EXPECT_EQ(NodesOf(*f), collapsed);
                 },
                 [&] { delete f; });
}

// Builds the variant that suits the sizes, as a heap object so that its
// destruction is part of the measured window.
CXCVMTailProb* BuildVariant(int m, int n, CXTabulationMonitor* monitor) {
    // Each class gets only sizes of its own kind: 12 and 16 add up to 28 and go to NE1, 13 and 16
    // add up to 29 and go to NE2, and equal sizes need just one number. The caller owns the object
    // and deletes it through the base class. The monitor may be null.
    switch (VariantOf(m, n)) {
        case Variant::Equal:
            return new CXCVMTailProb_EQ(m, monitor);
        case Variant::UnequalEven:
            return new CXCVMTailProb_NE1(m, n, monitor);
        default:
            return new CXCVMTailProb_NE2(m, n, monitor);
    }
}

TEST(ClassAllocFaults, VariantConstructorsAndQueries) {
    Tally tally;
    for (const Sizes& s : FaultSizes()) {
        for (bool withMonitor : {false, true}) {
            SCOPED_TRACE(testing::Message() << "sizes " << s.M << ", " << s.N << (withMonitor ? ", monitor" : ""));
            // One monitor serves all passes for a pair of sizes, so a build also has to work with
            // a monitor that has already been through failed ones.
            CXTabulationMonitor monitor(0);
            CXCVMTailProb* p = nullptr;
            const long long points =
                EveryFailure([] {}, [&] { p = BuildVariant(s.M, s.N, withMonitor ? &monitor : nullptr); },
                             [&](bool failed) {
                                 // p is still null after a failed build, so there is nothing to
                                 // query.
                                 if (failed) return;
                                 // Queries allocate nothing.
                                 const CXCriticalValue crit;
                                 // The inputs are vectors and are built before counting starts, so
                                 // that the count covers the queries alone.
                                 const std::vector<double> values = StatisticValues();
                                 const std::vector<double> levels = Levels();
                                 // Collects the answers so that the calls have a use. Its value is
                                 // not checked, and the NaN inputs turn it into NaN anyway.
                                 double sink = 0.0;
                                 const long long queries = alloccontrol::CountAllocations([&] {
                                     for (double v : values) sink += (*p)(v);
                                     for (long long t = -1; t <= 200; ++t) sink += (*p)(t);
                                     for (double a : levels) sink += crit(*p, a);
                                 });
                                 EXPECT_EQ(queries, 0);
                                 EXPECT_EQ((*p)(-1.0), 1.0);
                             },
                             [&] {
                                 delete p;
                                 p = nullptr;
                             });
            // At least the object itself and one allocation made while it is being constructed.
            EXPECT_GE(points, 2);
            tally.Add(VariantOf(s.M, s.N), points, points);
        }
    }
    tally.Print("variant constructors");
}

TEST(ClassAllocFaults, StatisticObject) {
    for (const Sizes& s : {Sizes{1, 1}, Sizes{3, 5}, Sizes{40, 40}}) {
        SCOPED_TRACE(testing::Message() << "sizes " << s.M << ", " << s.N);
        std::vector<double> x, y;
        Samples(s.M, s.N, x, y);
        // The operator takes both samples in one array, x first and then y.
        std::vector<double> pooled(x);
        pooled.insert(pooled.end(), y.begin(), y.end());
        CXCvMTest* t = nullptr;
        EXPECT_EQ(EveryFailure([] {}, [&] { t = new CXCvMTest(s.M, s.N); },
                               [&](bool failed) {
                                   if (failed) return;
                                   double r = 0.0;
                                   // The pointer is moved back by one so that index 1 names the
                                   // first pooled value. The rank array already exists in the
                                   // object, so evaluating the statistic allocates nothing.
                                   EXPECT_EQ(alloccontrol::CountAllocations([&] { r = (*t)(pooled.data() - 1); }), 0);
                                   EXPECT_GE(r, 0.0);
                               },
                               [&] {
                                   delete t;
                                   t = nullptr;
                               }),
                  2);  // the object, then its rank array
    }
}

// A monitor whose progress hook throws after a given row: the exception leaves
// the constructor and the tabulation built so far is released.
class CXThrowingMonitor : public CXTabulationMonitor {
public:
    // Row counts from 1. With 0 the hook never throws, as Seen is already 1 at the first
    // comparison, and the monitor merely counts the calls.
    explicit CXThrowingMonitor(int row) : Row(row) {}
    void Progress(int rowsDone, int) override {
        if (++Seen == Row) throw std::runtime_error("stop");
        (void)rowsDone;
    }
    int Row;
    int Seen = 0;
};

TEST(ClassAllocFaults, ExceptionsFromTheMonitorLeaveNothingBehind) {
    for (const Sizes& s : FaultSizes()) {
        SCOPED_TRACE(testing::Message() << "sizes " << s.M << ", " << s.N);
        int rows = 0;
        {
            CXThrowingMonitor counter(0);
            delete BuildVariant(s.M, s.N, &counter);
            // The number of progress calls in a full build, which sets how many places there are
            // to throw from in the loop below.
            rows = counter.Seen;
        }
        EXPECT_GE(rows, 1);
        for (int row = 1; row <= rows; ++row) {
            const long long live = alloccontrol::Live();
            CXThrowingMonitor monitor(row);
            // The constructor throws before there is a pointer, so the delete runs only if the
            // expected exception does not come. The exception is caught and gone before Live() is
            // read on the next line.
            EXPECT_THROW(delete BuildVariant(s.M, s.N, &monitor), std::runtime_error);
            EXPECT_EQ(alloccontrol::Live(), live) << "row " << row;
        }
        // Budgets from a single byte up to the peak: the build either completes
        // or stops with CXBudgetExceeded, and leaks nothing either way.
        CXTabulationMonitor unlimited(0);
        delete BuildVariant(s.M, s.N, &unlimited);
        // Taken from a build that ran to its end; it is the smallest budget with which the builds
        // below are expected to complete.
        const long long peak = unlimited.PeakBytes;
        // Runs through 1, 2, 4, 7, 11, 17, 26 and so on, growing by about half each time, so even
        // a large peak takes few builds. The + 1 is needed at the start, where 1 * 3 / 2 is 1
        // again in integers.
        for (long long budget = 1; budget <= peak + 16; budget = budget * 3 / 2 + 1) {
            const long long live = alloccontrol::Live();
            CXTabulationMonitor monitor(budget);
            bool exceeded = false;
            try {
                delete BuildVariant(s.M, s.N, &monitor);
            } catch (const CXBudgetExceeded&) {
                exceeded = true;
            }
            // The limit is inclusive: a budget equal to the peak is enough, and one byte less must
            // raise CXBudgetExceeded.
            EXPECT_EQ(exceeded, budget < peak) << "budget " << budget << ", peak " << peak;
            EXPECT_EQ(alloccontrol::Live(), live) << "budget " << budget;
        }
    }
}

}  // namespace
