// The critical-value functions and the method rule, each against an answer
// found another way: the asymptotic critical value against a bisection of
// CvMTestPValAsymp; the paired exact critical value against the full-lattice
// oracle and CvMTestPVal of the value it returns; the best-method functions'
// choice at the very edge of the budget (where the budget form's answer
// starts) and their
// status for every cause, against the single-method functions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "LatticeOracle.h"
#include "SmallestBudget.h"
#include "entry/ExactRun.h"
#include "entry/StatusPolicy.h"
#include "quorvane.h"
#include "statistic/CXCVM.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXTabulationStopped.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Bytes are compared rather than values, so 0.0 and -0.0 count as different, while two NaNs match
// whatever bits they carry.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// p starts at -1, which no probability can be, so a call that writes nothing cannot pass for an
// answer.
double PAsymp(int m, int n, double t) {
    const int one = 1;
    double p = -1;
    CvMTestPValAsymp(&m, &n, &t, &one, &p);
    return p;
}

// Results come back in the order of the levels. Each slot starts at -1, so one left unwritten
// shows up in the checks.
std::vector<double> CritAsymp(int m, int n, const std::vector<double>& alphas) {
    const int count = static_cast<int>(alphas.size());
    std::vector<double> out(alphas.size(), -1.0);
    CvMTestCritValAsymp(&m, &n, alphas.data(), &count, out.data());
    return out;
}

// The smallest double t with CvMTestPValAsymp(t) <= alpha, by bisection on
// the statistic scale over [-1, 1e6], where the p-value runs from 1 to 0.
double BisectAsymp(int m, int n, double alpha) {
    // The loop keeps one invariant: the p-value is above alpha at lo and at most alpha at hi. The
    // two checks establish it for the starting bracket, so alpha has to lie in [0, 1) and the
    // p-value at 1e6 must not exceed it.
    double lo = -1.0, hi = 1e6;
    EXPECT_GT(PAsymp(m, n, lo), alpha);
    EXPECT_LE(PAsymp(m, n, hi), alpha);
    for (;;) {
        const double mid = lo + (hi - lo) / 2;
        // The midpoint rounds onto an end only when lo and hi are neighbouring doubles, and then
        // hi is the smallest double that meets the level. Until then each pass moves one end
        // strictly inwards, so the loop terminates without a tolerance.
        if (!(mid > lo && mid < hi)) return hi;
        if (PAsymp(m, n, mid) <= alpha)
            hi = mid;
        else
            lo = mid;
    }
}

TEST(CritValAsymp, InvertsThePValueAtManyLevelsAndSizes) {
    // The last pair adds up to exactly INT_MAX, the largest total an int can hold. The pair
    // {INT_MAX, 1} in the next test goes one past it and is refused.
    const std::vector<std::pair<int, int>> sizes = {{1, 2},   {2, 3},    {3, 3},    {5, 7},          {10, 10},
                                                    {50, 51}, {1000, 3}, {7, 2000}, {100000, 99999}, {1, INT_MAX - 1}};
    // The levels must stay in ascending order, because the last loop of this test compares
    // neighbours. They also lie strictly between 0 and 1, where the critical value is finite and
    // the bisection has a valid bracket.
    const std::vector<double> alphas = {1e-300, 1e-100, 1e-12, 1e-6, 0.001, 0.01, 0.025, 0.05,
                                        0.1,    0.25,   0.5,   0.75, 0.9,   0.99, 0.999, 0.999999};
    for (const auto& [m, n] : sizes) {
        SCOPED_TRACE(testing::Message() << "sizes " << m << ", " << n);
        const auto crit = CritAsymp(m, n, alphas);
        for (std::size_t i = 0; i < alphas.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "alpha " << alphas[i]);
            const double t = crit[i];
            // An infinite or NaN value would make the checks on the neighbouring double and the
            // bisection meaningless, so the test ends here.
            ASSERT_TRUE(std::isfinite(t));
            // The level holds, and it is the first double where it does.
            EXPECT_LE(PAsymp(m, n, t), alphas[i]);
            // The double just below t must still miss the level. Without this check any larger t
            // would also satisfy the one before it.
            EXPECT_GT(PAsymp(m, n, std::nextafter(t, -kInf)), alphas[i]);
            // The tail is continuous: the value carries the level itself.
            EXPECT_NEAR(PAsymp(m, n, t), alphas[i], 1e-12 + 1e-9 * alphas[i]);
            // A bisection of the p-value alone lands on the same point.
            const double b = BisectAsymp(m, n, alphas[i]);
            // The tolerance is relative: for b = 0.5 the two searches may differ by 5e-13.
            EXPECT_NEAR(t, b, 1e-12 * std::fabs(b));
        }
        // Smaller levels need larger values.
        for (std::size_t i = 1; i < alphas.size(); ++i) EXPECT_GE(crit[i - 1], crit[i]);
    }
}

TEST(CritValAsymp, EndsNaNAndBadSizes) {
    const int m = 10, n = 12;
    // The checks below go by position: 0 to 2 are levels of 1 or more, 3 to 5 are levels of 0 or
    // less, and 6 is NaN.
    const auto crit = CritAsymp(m, n, {1.0, 2.0, kInf, 0.0, -1.0, -kInf, kNaN});
    EXPECT_EQ(PAsymp(m, n, crit[0]), 1.0);
    EXPECT_GT(PAsymp(m, n, std::nextafter(crit[0], kInf)), 0.99);  // the support starts there
    EXPECT_TRUE(SameBits(crit[1], crit[0]));
    EXPECT_TRUE(SameBits(crit[2], crit[0]));
    // No finite value is accepted as having a tail of 0 or less, so the answer is infinity rather
    // than an error or NaN.
    for (int i : {3, 4, 5}) EXPECT_EQ(crit[i], kInf);
    EXPECT_TRUE(std::isnan(crit[6]));
    // Sizes 1 and 1: the statistic is the constant 1/4.
    const auto one = CritAsymp(1, 1, {1.0, 0.5, 0.0});
    // The p-value is 1 at 0.25 and 0 just above it. Level 1 is therefore met at 0.25 itself, while
    // level 0.5 is first met at the next double, and level 0 still gives infinity although the
    // p-value does reach 0.
    EXPECT_EQ(one[0], 0.25);
    EXPECT_EQ(PAsymp(1, 1, one[1]), 0.0);
    EXPECT_EQ(one[1], std::nextafter(0.25, 1.0));
    EXPECT_EQ(one[2], kInf);
    // Bad sizes: NaN everywhere; a count of 0 writes nothing.
    for (const auto& [bm, bn] : std::vector<std::pair<int, int>>{{0, 3}, {3, -1}, {INT_MAX, 1}}) {
        // A zero size, a negative one and a total of 2^31, which does not fit an int, are all
        // refused in the same way: every slot is overwritten with NaN.
        const auto bad = CritAsymp(bm, bn, {0.05, 0.5});
        EXPECT_TRUE(std::isnan(bad[0]) && std::isnan(bad[1]));
    }
    const int zero = 0;
    double alpha = 0.05, out = -1;
    CvMTestCritValAsymp(&m, &n, &alpha, &zero, &out);
    EXPECT_EQ(out, -1);
    // In place.
    std::vector<double> same = {0.05, 0.01};
    const int two = 2;
    // Input and output are the same array, so each level has to be read before its slot is
    // overwritten. The result must match the call with separate arrays bit for bit.
    CvMTestCritValAsymp(&m, &n, same.data(), &two, same.data());
    const auto apart = CritAsymp(m, n, {0.05, 0.01});
    EXPECT_TRUE(SameBits(same[0], apart[0]) && SameBits(same[1], apart[1]));
}

// Levels at, just above and just below every attainable probability.
std::vector<double> LevelsOf(const std::map<long long, std::uint64_t>& dist) {
    const double total = static_cast<double>(oracle::TotalPaths(dist));
    // The fixed levels cover both ends, values outside [0, 1], NaN, and a level far below the
    // probability of any single path for the sizes used here.
    std::vector<double> alphas = {0.0, -1.0, 1.0, 1.5, kNaN, 0.05, 1e-300};
    for (const auto& [v, c] : dist) {
        (void)c;
        // If 2 of 20 paths reach v or more, p is 0.1. A level of exactly p must still select v,
        // since the rule is "at most alpha".
        const double p = static_cast<double>(oracle::CountAtLeast(dist, v)) / total;
        alphas.push_back(p);
        // The targets 2 and -1 lie outside [0, 1], so even p = 1 gets a neighbour on both sides.
        // One step above p still selects v, and one step below must move on to a larger value.
        alphas.push_back(std::nextafter(p, 2.0));
        alphas.push_back(std::nextafter(p, -1.0));
    }
    return alphas;
}

TEST(CritValProb, ValuesAndProbabilitiesAgainstTheOracleAndCvMTestPVal) {
    // Running both indices over the full range covers equal sizes and both orders of unequal ones.
    // The largest case, 8 and 8, has C(16, 8) = 12870 paths, so every count is exact in a double.
    for (int m = 1; m <= 8; ++m)
        for (int n = 1; n <= 8; ++n) {
            SCOPED_TRACE(testing::Message() << "sizes " << m << ", " << n);
            const auto dist = oracle::Distribution(m, n);
            const double total = static_cast<double>(oracle::TotalPaths(dist));
            // The oracle's distribution is keyed by the statistic in integer form, and this object
            // converts a returned critical value back to such a key.
            const CXCVM scale(m, n);
            const auto alphas = LevelsOf(dist);
            const int count = static_cast<int>(alphas.size());
            std::vector<double> crit(alphas.size(), -1), probs(alphas.size(), -1), plain(alphas.size(), -1);
            int status = -1;
            const double budget = 1e9;
            CvMTestCritValProb(&m, &n, alphas.data(), &count, &budget, crit.data(), probs.data(), &status);
            // After any other status the arrays hold no answers, so comparing them would only bury
            // the real cause under further failures.
            ASSERT_EQ(status, QUORVANE_STATUS_OK);
            CvMTestCritVal(&m, &n, alphas.data(), &count, plain.data());
            std::vector<double> pOfCrit(alphas.size(), -1);
            // The critical values are passed on as they are, NaN and infinity included. The loop
            // leaves those entries before it looks at pOfCrit, so only finite values are compared.
            CvMTestPVal(&m, &n, crit.data(), &count, pOfCrit.data());
            for (int i = 0; i < count; ++i) {
                SCOPED_TRACE(testing::Message() << "alpha " << alphas[i]);
                EXPECT_TRUE(SameBits(crit[i], plain[i]));
                if (std::isnan(alphas[i])) {
                    EXPECT_TRUE(std::isnan(crit[i]) && std::isnan(probs[i]));
                    continue;
                }
                // Infinity means that no attainable value has a small enough tail, and the
                // matching probability is 0. The loop must move on here, because infinity has no
                // integer form to look up.
                if (crit[i] == kInf) {
                    EXPECT_EQ(probs[i], 0.0);
                    continue;
                }
                // The probability is CvMTestPVal's of the value, the oracle's
                // count over the total, and within the level.
                EXPECT_TRUE(SameBits(probs[i], pOfCrit[i]));
                const long long u = scale.ToInt(crit[i]);
                // Exact equality is fair here: count and total are both exact in a double, so the
                // quotient is rounded only once on either side.
                EXPECT_EQ(probs[i], static_cast<double>(oracle::CountAtLeast(dist, u)) / total);
                // Below 1 the level itself is the bound, so 0.05 allows at most 0.05. From 1
                // upwards the bound is at least 2, which no probability can pass.
                EXPECT_LE(probs[i], std::max(alphas[i], 0.0) + (alphas[i] >= 1.0 ? 1.0 : 0.0));
            }
        }
}

TEST(CritValProb, StatusesAndInPlace) {
    const int m = 6, n = 7, count = 2;
    std::vector<double> crit(2, -1), probs(2, -1);
    int status = -1;
    const double alphas[] = {0.05, 0.5};
    // Budgets under one byte mean no limit at all, so this has to be at least 1 to count as a real
    // limit.
    const double tiny = 2.0;  // bytes
    CvMTestCritValProb(&m, &n, alphas, &count, &tiny, crit.data(), probs.data(), &status);
    EXPECT_EQ(status, QUORVANE_STATUS_BUDGET);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(std::isnan(crit[i]) && std::isnan(probs[i]));
    // The tiny budget is passed again on purpose: the status must name the bad size and not the
    // budget, so the sizes are judged first.
    const int bad = 0;
    CvMTestCritValProb(&bad, &n, alphas, &count, &tiny, crit.data(), probs.data(), &status);
    EXPECT_EQ(status, QUORVANE_STATUS_BAD_SIZES);
    // The levels' array may also receive the values.
    std::vector<double> same(alphas, alphas + 2);
    const double none = 0;
    CvMTestCritValProb(&m, &n, same.data(), &count, &none, same.data(), probs.data(), &status);
    ASSERT_EQ(status, QUORVANE_STATUS_OK);
    CvMTestCritVal(&m, &n, alphas, &count, crit.data());
    EXPECT_TRUE(SameBits(same[0], crit[0]) && SameBits(same[1], crit[1]));
}

// The statuses of the one translation from exceptions, for every cause.
TEST(StatusPolicy, EveryCauseHasItsStatus) {
    // The translation takes no argument and looks at the exception being handled, so it has to be
    // called inside the catch block. A thrower that returned normally would give -1.
    auto statusOf = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return quorvane::StatusOfCurrentException();
        }
        return -1;
    };
    // CXBudgetExceeded is itself a std::bad_alloc, so the translation must recognise it before the
    // general case. Otherwise a refused budget would be reported as running out of memory.
    EXPECT_EQ(statusOf([] { throw CXBudgetExceeded(); }), QUORVANE_STATUS_BUDGET);
    EXPECT_EQ(statusOf([] { throw std::bad_alloc(); }), QUORVANE_STATUS_NO_MEMORY);
    EXPECT_EQ(statusOf([] { throw CXTabulationStopped(CXTabulationStopped::Cancelled); }), QUORVANE_STATUS_CANCELLED);
    EXPECT_EQ(statusOf([] { throw CXTabulationStopped(CXTabulationStopped::TimeLimit); }), QUORVANE_STATUS_TIME_LIMIT);
    // The same order matters here: overflow_error derives from runtime_error and invalid_argument
    // from logic_error, yet each has a status of its own while the base classes give INTERNAL.
    EXPECT_EQ(statusOf([] { throw std::overflow_error("x"); }), QUORVANE_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(statusOf([] { throw std::invalid_argument("x"); }), QUORVANE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(statusOf([] { throw std::runtime_error("x"); }), QUORVANE_STATUS_INTERNAL);
    EXPECT_EQ(statusOf([] { throw std::logic_error("x"); }), QUORVANE_STATUS_INTERNAL);
    EXPECT_EQ(statusOf([] { throw 42; }), QUORVANE_STATUS_INTERNAL);
}

// One call of each best-method function.
struct AutoOutcome {
    // Probs stays empty for p-value calls and is filled only by CritValAuto.
    std::vector<double> Results, Probs;
    int MethodUsed = -1, Status = -1;
};

// A maxBytes or maxSeconds of 0 sets no limit, and without a cancel flag the call cannot be
// interrupted.
AutoOutcome PValAuto(int m, int n, const std::vector<double>& values, int method, double maxBytes, double maxSeconds,
                     int threads, const int* cancel = nullptr) {
    AutoOutcome o;
    o.Results.assign(values.size(), -1.0);
    const int count = static_cast<int>(values.size());
    CvMTestPValAuto(&m, &n, values.data(), &count, &method, &maxBytes, &maxSeconds, &threads, cancel, o.Results.data(),
                    &o.MethodUsed, &o.Status);
    return o;
}

AutoOutcome CritValAuto(int m, int n, const std::vector<double>& alphas, int method, double maxBytes, double maxSeconds,
                        int threads, const int* cancel = nullptr) {
    AutoOutcome o;
    o.Results.assign(alphas.size(), -1.0);
    o.Probs.assign(alphas.size(), -1.0);
    const int count = static_cast<int>(alphas.size());
    CvMTestCritValAuto(&m, &n, alphas.data(), &count, &method, &maxBytes, &maxSeconds, &threads, cancel,
                       o.Results.data(), o.Probs.data(), &o.MethodUsed, &o.Status);
    return o;
}

std::vector<double> Exact(int m, int n, const std::vector<double>& values) {
    std::vector<double> out(values.size(), -1.0);
    const int count = static_cast<int>(values.size());
    CvMTestPVal(&m, &n, values.data(), &count, out.data());
    return out;
}

std::vector<double> Asymp(int m, int n, const std::vector<double>& values) {
    std::vector<double> out(values.size(), -1.0);
    const int count = static_cast<int>(values.size());
    CvMTestPValAsymp(&m, &n, values.data(), &count, out.data());
    return out;
}

void ExpectSame(const std::vector<double>& got, const std::vector<double>& want) {
    // A fatal check inside a helper leaves only the helper. It protects the indexing below, but
    // the calling test carries on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(SameBits(got[i], want[i])) << i << ": " << got[i];
}

void ExpectAllNaN(const std::vector<double>& got) {
    // The callers fill their results with -1 beforehand, so this also fails when a slot was never
    // written.
    for (double v : got) EXPECT_TRUE(std::isnan(v));
}

// The smallest budget under which the budget form answers the same
// question (sizes m and n, these values or levels), found by bisection over
// the bytes: the edge the best-method functions must respect on one thread.
template <class Budgeted>
long long BudgetEdge(int m, int n, const std::vector<double>& in, Budgeted&& budgeted) {
    // Only OK counts as fitting. A status other than OK or BUDGET is recorded as a failure and
    // treated as not fitting, so the search still ends.
    auto fits = [&](long long bytes) {
        const double budget = static_cast<double>(bytes);
        const int count = static_cast<int>(in.size());
        std::vector<double> out(in.size(), -1.0);
        int status = -1;
        budgeted(&m, &n, in.data(), &count, &budget, out.data(), &status);
        EXPECT_TRUE(status == QUORVANE_STATUS_OK || status == QUORVANE_STATUS_BUDGET) << status;
        return status == QUORVANE_STATUS_OK;
    };
    // The search relies on fits being monotone: once a budget is enough, every larger one must be
    // too.
    return budgettest::SmallestBudget(fits);
}

TEST(PValAuto, ExactUpToTheBudgetEdgeThenAsymptotic) {
    // The same list is used to find the edge and in every call below, because the memory needed
    // can depend on which values are asked for.
    const std::vector<double> values = {0.05, 0.2, 0.5, 1.0, kNaN, -1.0};
    for (const auto& [m, n] : std::vector<std::pair<int, int>>{{20, 22}, {15, 15}, {13, 20}, {9, 4}}) {
        SCOPED_TRACE(testing::Message() << "sizes " << m << ", " << n);
        const long long peak = BudgetEdge(m, n, values, CvMTestPValBudget);
        // The edge must exceed 1 so that peak - 1 is still a real limit. With an edge of 1 it
        // would be 0, which means no limit, and the exact method would run.
        ASSERT_GT(peak, 1);
        const auto exact = Exact(m, n, values);
        const auto asymp = Asymp(m, n, values);

        auto at = PValAuto(m, n, values, QUORVANE_METHOD_AUTO, static_cast<double>(peak), 0.0, 1);
        EXPECT_EQ(at.MethodUsed, QUORVANE_METHOD_EXACT);
        EXPECT_EQ(at.Status, QUORVANE_STATUS_OK);
        ExpectSame(at.Results, exact);

        auto below = PValAuto(m, n, values, QUORVANE_METHOD_AUTO, static_cast<double>(peak - 1), 0.0, 1);
        // One byte less switches the method. The status then gives the reason the exact method was
        // refused, not a lack of results, so callers have to read MethodUsed to learn whether
        // there is an answer.
        EXPECT_EQ(below.MethodUsed, QUORVANE_METHOD_ASYMPTOTIC);
        EXPECT_EQ(below.Status, QUORVANE_STATUS_BUDGET);
        ExpectSame(below.Results, asymp);

        // Forced exact: no fallback.
        auto forced = PValAuto(m, n, values, QUORVANE_METHOD_EXACT, static_cast<double>(peak - 1), 0.0, 1);
        EXPECT_EQ(forced.MethodUsed, QUORVANE_METHOD_NONE);
        EXPECT_EQ(forced.Status, QUORVANE_STATUS_BUDGET);
        ExpectAllNaN(forced.Results);

        // Forced asymptotic: answered whatever the budget.
        auto asy = PValAuto(m, n, values, QUORVANE_METHOD_ASYMPTOTIC, 2.0, 0.0, 1);
        EXPECT_EQ(asy.MethodUsed, QUORVANE_METHOD_ASYMPTOTIC);
        EXPECT_EQ(asy.Status, QUORVANE_STATUS_OK);
        ExpectSame(asy.Results, asymp);

        // The thread count changes nothing.
        for (int threads : {2, 3, 8, 0}) ExpectSame(PValAuto(m, n, values, 0, 0.0, 0.0, threads).Results, exact);
    }
}

TEST(PValAuto, StatusForEveryOtherCause) {
    const std::vector<double> values = {0.1, 0.3};
    // Sizes beyond the exact range: asymptotic, saying why.
    auto far = PValAuto(100003, 100019, values, QUORVANE_METHOD_AUTO, 0.0, 0.0, 1);
    EXPECT_EQ(far.MethodUsed, QUORVANE_METHOD_ASYMPTOTIC);
    EXPECT_EQ(far.Status, QUORVANE_STATUS_OUT_OF_RANGE);
    ExpectSame(far.Results, Asymp(100003, 100019, values));
    auto farExact = PValAuto(100003, 100019, values, QUORVANE_METHOD_EXACT, 0.0, 0.0, 1);
    // The cause is the same as in the call before, but a forced method never falls back, so the
    // results are NaN instead of asymptotic values.
    EXPECT_EQ(farExact.Status, QUORVANE_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(farExact.MethodUsed, QUORVANE_METHOD_NONE);
    ExpectAllNaN(farExact.Results);

    // A time limit the tabulation cannot meet.
    auto slow = PValAuto(40, 42, values, QUORVANE_METHOD_AUTO, 0.0, 1e-6, 1);
    EXPECT_EQ(slow.MethodUsed, QUORVANE_METHOD_ASYMPTOTIC);
    EXPECT_EQ(slow.Status, QUORVANE_STATUS_TIME_LIMIT);
    ExpectSame(slow.Results, Asymp(40, 42, values));
    // One it meets easily, and the limits that mean none.
    for (double limit : {600.0, 0.0, -1.0, kNaN, kInf}) {
        auto quick = PValAuto(12, 14, values, QUORVANE_METHOD_AUTO, 0.0, limit, 1);
        EXPECT_EQ(quick.MethodUsed, QUORVANE_METHOD_EXACT) << limit;
        EXPECT_EQ(quick.Status, QUORVANE_STATUS_OK) << limit;
    }

    // Cancelled before the call: no answer at all.
    const int set = 1;
    auto cancelled = PValAuto(12, 14, values, QUORVANE_METHOD_AUTO, 0.0, 0.0, 1, &set);
    EXPECT_EQ(cancelled.MethodUsed, QUORVANE_METHOD_NONE);
    EXPECT_EQ(cancelled.Status, QUORVANE_STATUS_CANCELLED);
    ExpectAllNaN(cancelled.Results);
    // A flag that is supplied but still 0 must not stop the call.
    const int clear = 0;
    EXPECT_EQ(PValAuto(12, 14, values, QUORVANE_METHOD_AUTO, 0.0, 0.0, 1, &clear).Status, QUORVANE_STATUS_OK);

    // Bad sizes, and methods that need samples or do not exist.
    for (const auto& [m, n] : std::vector<std::pair<int, int>>{{0, 5}, {5, -2}, {INT_MAX, 1}}) {
        auto bad = PValAuto(m, n, values, QUORVANE_METHOD_AUTO, 0.0, 0.0, 1);
        // Automatic choice does not fall back here, since the asymptotic method has no answer for
        // these sizes either.
        EXPECT_EQ(bad.Status, QUORVANE_STATUS_BAD_SIZES);
        EXPECT_EQ(bad.MethodUsed, QUORVANE_METHOD_NONE);
        ExpectAllNaN(bad.Results);
    }
    for (int method : {QUORVANE_METHOD_PERMUTATION, 17, -1}) {
        auto bad = PValAuto(5, 6, values, method, 0.0, 0.0, 1);
        EXPECT_EQ(bad.Status, QUORVANE_STATUS_BAD_ARGUMENT) << method;
        EXPECT_EQ(bad.MethodUsed, QUORVANE_METHOD_NONE);
        ExpectAllNaN(bad.Results);
    }
}

TEST(PValAuto, CancelledFromAnotherThread) {
    // Two values, so the whole distribution is tabulated: seconds on one
    // thread, far longer than the flag takes to arrive.
    int flag = 0;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The flag is a plain int shared by two threads, so it is written atomically. Relaxed
        // order is enough, as no other data is handed over with it.
        __atomic_store_n(&flag, 1, __ATOMIC_RELAXED);
    });
    const auto start = std::chrono::steady_clock::now();
    auto o = PValAuto(80, 82, {0.3, 0.5}, QUORVANE_METHOD_AUTO, 0.0, 0.0, 1, &flag);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The join comes before the checks and before flag goes out of scope, since the thread holds a
    // reference to it.
    setter.join();
    EXPECT_EQ(o.Status, QUORVANE_STATUS_CANCELLED);
    EXPECT_EQ(o.MethodUsed, QUORVANE_METHOD_NONE);
    ExpectAllNaN(o.Results);
    std::cout << "[ figures  ] cancelled after " << seconds << " s\n";
}

TEST(CritValAuto, ExactWithinTheBudgetThenAsymptotic) {
    const std::vector<double> alphas = {0.01, 0.05, 0.1, 0.5, 1.0, 0.0, kNaN};
    const int m = 20, n = 22;
    // The edge is found with the form that returns no probabilities. Success at exactly this
    // budget below therefore also shows that the probabilities need no extra memory.
    const long long peak = BudgetEdge(m, n, alphas, CvMTestCritValBudget);
    const int count = static_cast<int>(alphas.size());

    std::vector<double> crit(alphas.size()), probs(alphas.size());
    int status = -1;
    const double none = 0;
    CvMTestCritValProb(&m, &n, alphas.data(), &count, &none, crit.data(), probs.data(), &status);
    ASSERT_EQ(status, QUORVANE_STATUS_OK);
    auto at = CritValAuto(m, n, alphas, QUORVANE_METHOD_AUTO, static_cast<double>(peak), 0.0, 1);
    EXPECT_EQ(at.MethodUsed, QUORVANE_METHOD_EXACT);
    EXPECT_EQ(at.Status, QUORVANE_STATUS_OK);
    ExpectSame(at.Results, crit);
    ExpectSame(at.Probs, probs);

    // Four threads are asked for here, and the refusal must be the same as on one.
    auto below = CritValAuto(m, n, alphas, QUORVANE_METHOD_AUTO, static_cast<double>(peak - 1), 0.0, 4);
    EXPECT_EQ(below.MethodUsed, QUORVANE_METHOD_ASYMPTOTIC);
    EXPECT_EQ(below.Status, QUORVANE_STATUS_BUDGET);
    ExpectSame(below.Results, CritAsymp(m, n, alphas));
    // The probabilities belong to the returned critical values, not to the levels asked for, and
    // come from the same method as those values.
    ExpectSame(below.Probs, Asymp(m, n, below.Results));

    auto forced = CritValAuto(m, n, alphas, QUORVANE_METHOD_EXACT, static_cast<double>(peak - 1), 0.0, 1);
    EXPECT_EQ(forced.MethodUsed, QUORVANE_METHOD_NONE);
    EXPECT_EQ(forced.Status, QUORVANE_STATUS_BUDGET);
    ExpectAllNaN(forced.Results);
    ExpectAllNaN(forced.Probs);

    auto perm = CritValAuto(m, n, alphas, QUORVANE_METHOD_PERMUTATION, 0.0, 0.0, 1);
    EXPECT_EQ(perm.Status, QUORVANE_STATUS_BAD_ARGUMENT);
    auto slow = CritValAuto(40, 42, alphas, QUORVANE_METHOD_AUTO, 0.0, 1e-6, 1);
    EXPECT_EQ(slow.Status, QUORVANE_STATUS_TIME_LIMIT);
    EXPECT_EQ(slow.MethodUsed, QUORVANE_METHOD_ASYMPTOTIC);
}

// Beyond 2^53 paths no table is prepared and each level is a search of its
// own, run on several threads: the answers are those of one thread.
TEST(CritValAuto, LevelsOnSeveralThreadsGiveTheSingleThreadedAnswers) {
    const std::vector<double> alphas = {0.2, 0.1, 0.05, 0.01, 0.001, 1.0, kNaN};
    // Sizes 30 and 31 have C(61, 30), about 2.3e17 paths, well above 2^53, about 9.0e15. The sizes
    // 20 and 22 of the test before have about 5.1e11 and stay below it.
    const int m = 30, n = 31, count = static_cast<int>(alphas.size());
    std::vector<double> crit(alphas.size()), probs(alphas.size());
    int status = -1;
    const double none = 0;
    CvMTestCritValProb(&m, &n, alphas.data(), &count, &none, crit.data(), probs.data(), &status);
    ASSERT_EQ(status, QUORVANE_STATUS_OK);
    for (const int threads : {2, 3, 8}) {
        SCOPED_TRACE(threads);
        auto at = CritValAuto(m, n, alphas, QUORVANE_METHOD_AUTO, 0.0, 0.0, threads);
        EXPECT_EQ(at.MethodUsed, QUORVANE_METHOD_EXACT);
        ExpectSame(at.Results, crit);
        ExpectSame(at.Probs, probs);
    }
}

TEST(ForEachIndex, EveryIndexOnceAndTheFirstFailureRethrown) {
    for (const int threads : {1, 2, 7}) {
        std::vector<std::atomic<int>> runs(50);
        // The counters are atomic because the callback may run on several threads at once. An
        // index handed out twice would show as 2 and a skipped one as 0.
        quorvane::ForEachIndex(50, threads, [&](int i) { runs[static_cast<std::size_t>(i)].fetch_add(1); });
        for (const auto& r : runs) EXPECT_EQ(r.load(), 1) << threads;
        std::atomic<int> started(0);
        EXPECT_THROW(quorvane::ForEachIndex(1000, threads,
                                            [&](int i) {
                                                started.fetch_add(1);
                                                if (i == 3) throw std::runtime_error("stop");
                                                // The pause keeps the other threads from using up
                                                // all the indices before the failure is noticed:
                                                // even 7 threads need about 7 ms for 1000 indices.
                                                std::this_thread::sleep_for(std::chrono::microseconds(50));
                                            }),
                     std::runtime_error);
        EXPECT_LT(started.load(), 1000) << threads;  // no new index after the failure
    }
}

}  // namespace
