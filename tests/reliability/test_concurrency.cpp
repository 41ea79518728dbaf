// Many threads calling every entry point at once, over sizes of all three
// variants, must get bit for bit the results of lone calls; and many threads
// may query one built tail-probability object together.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "ReliabilityCases.h"
#include "quorvane.h"
#include "tailprob/CXCVMTailProb_EQ.h"
#include "tailprob/CXCVMTailProb_NE1.h"
#include "tailprob/CXCVMTailProb_NE2.h"
#include "tailprob/CXCriticalValue.h"

namespace {

using namespace reliability;

// Compares results computed by one thread with the same results computed by several threads at
// once. The first two tests compute reference results on the main thread, let RunTogether release
// kThreads threads from a common gate, and compare only after all have been joined. The job list
// built by Jobs drives the first test, and shared const objects serve the second. The last test
// starts no threads of its own: it passes a thread count to CvMTestBatch and compares each run
// with the run on one thread. Threads write only to their own element of a result vector sized
// beforehand, so the tests need no lock.
constexpr int kThreads = 16;

// One call with fixed inputs; Run writes its results (and status) into out.
struct Job {
    std::string Name;
    // Called by many threads on the same Job, so it must keep its inputs as read-only captures and
    // everything it changes in locals or in out. It must also replace what out held, not append to
    // it.
    std::function<void(std::vector<double>& out)> Run;
};

std::vector<Job> Jobs() {
    std::vector<Job> jobs;
    const std::vector<Sizes> sizes = {{12, 12}, {20, 20}, {8, 12}, {12, 18}, {9, 12}, {15, 12}};
    // Static because the jobs keep pointers to these two values and run after this function has
    // returned.
    static const double budgetNone = 0.0;
    static const double budgetSmall = 2048.0;
    for (const Sizes& s : sizes) {
        const int m = s.M, n = s.N;
        const std::string tag = "(" + std::to_string(m) + ", " + std::to_string(n) + ")";
        // The entry points take every argument by pointer and write through a raw one, so out gets
        // its full length before the call. The addresses of m and n are those of the copies held
        // in the lambda.
        jobs.push_back({"CvMTestPVal" + tag, [m, n](std::vector<double>& out) {
                            const auto v = StatisticValues();
                            const int c = static_cast<int>(v.size());
                            out.assign(v.size(), 0.0);
                            CvMTestPVal(&m, &n, v.data(), &c, out.data());
                        }});
        jobs.push_back({"CvMTestCritVal" + tag, [m, n](std::vector<double>& out) {
                            const auto a = Levels();
                            const int c = static_cast<int>(a.size());
                            out.assign(a.size(), 0.0);
                            CvMTestCritVal(&m, &n, a.data(), &c, out.data());
                        }});
        for (const double* budget : {&budgetNone, &budgetSmall}) {
            jobs.push_back({"CvMTestPValBudget" + tag, [m, n, budget](std::vector<double>& out) {
                                // Same array for values and results.
                                out = StatisticValues();
                                // The count is taken before the status is appended, so the call
                                // sees only the values. The status goes last in out, which makes a
                                // differing status fail the comparison just as a differing result
                                // does.
                                const int c = static_cast<int>(out.size());
                                int status = -1;
                                CvMTestPValBudget(&m, &n, out.data(), &c, budget, out.data(), &status);
                                out.push_back(status);
                            }});
            jobs.push_back({"CvMTestCritValBudget" + tag, [m, n, budget](std::vector<double>& out) {
                                const auto a = Levels();
                                const int c = static_cast<int>(a.size());
                                out.assign(a.size(), 0.0);
                                int status = -1;
                                CvMTestCritValBudget(&m, &n, a.data(), &c, budget, out.data(), &status);
                                out.push_back(status);
                            }});
        }
        jobs.push_back({"CvMTestPValAsymp" + tag, [m, n](std::vector<double>& out) {
                            const auto v = StatisticValues();
                            const int c = static_cast<int>(v.size());
                            out.assign(v.size(), 0.0);
                            CvMTestPValAsymp(&m, &n, v.data(), &c, out.data());
                        }});
    }
    for (const Sizes& s : {Sizes{300, 200}, Sizes{1, 1}, Sizes{57, 57}}) {
        const int m = s.M, n = s.N;
        jobs.push_back(
            {"CvMTestStat(" + std::to_string(m) + ", " + std::to_string(n) + ")", [m, n](std::vector<double>& out) {
                 std::vector<double> x, y;
                 // The samples are made anew in each run, so the comparison relies on Samples
                 // giving the same x and y for the same sizes.
                 Samples(m, n, x, y);
                 out.assign(1, 0.0);
                 CvMTestStat(x.data(), &m, y.data(), &n, out.data());
             }});
    }
    return jobs;
}

bool SameResults(const std::vector<double>& a, const std::vector<double>& b) {
    // Vectors of unequal length differ, and checking this first keeps the index into b within
    // bounds.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameBits(a[i], b[i])) return false;
    return true;
}

// Starts all threads together, each running body(thread index).
void RunTogether(int threads, const std::function<void(int)>& body) {
    // A gate in two steps: each thread reports in through ready and then waits for go, which is
    // set only when all have reported. Without it the first threads could finish before the last
    // had started, and little would overlap. The threads hold references to these locals and to
    // body, so they must be joined before the return.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            body(t);
        });
    while (ready.load() < threads) std::this_thread::yield();
    go.store(true);
    for (auto& th : pool) th.join();
}

TEST(Concurrency, EntryPointsOnManyThreadsMatchLoneCalls) {
    const std::vector<Job> jobs = Jobs();
    std::vector<std::vector<double>> lone(jobs.size());
    for (std::size_t j = 0; j < jobs.size(); ++j) jobs[j].Run(lone[j]);
    // Each thread runs every job twice, in an order of its own.
    const int rounds = 8;
    // Sized before the threads start, since growing the outer vector while they run would move the
    // elements they write to.
    std::vector<std::vector<std::vector<double>>> got(kThreads);
    RunTogether(kThreads, [&](int t) {
        auto& mine = got[static_cast<std::size_t>(t)];
        mine.resize(jobs.size() * rounds);
        for (int r = 0; r < rounds; ++r)
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                // Visits each job once per round because 7 shares no factor with the job count:
                // six sizes with 7 jobs each plus 3 statistic jobs make 45. Thread 1 in round 0
                // starts with jobs 5, 12 and 19. With a job count divisible by 7, some jobs would
                // be skipped and their slots left empty.
                const std::size_t j =
                    (i * 7 + static_cast<std::size_t>(t) * 5 + static_cast<std::size_t>(r)) % jobs.size();
                jobs[j].Run(mine[j * rounds + static_cast<std::size_t>(r)]);
            }
    });
    long long compared = 0;
    for (int t = 0; t < kThreads; ++t)
        for (std::size_t j = 0; j < jobs.size(); ++j)
            for (int r = 0; r < rounds; ++r) {
                EXPECT_TRUE(
                    SameResults(got[static_cast<std::size_t>(t)][j * rounds + static_cast<std::size_t>(r)], lone[j]))
                    << jobs[j].Name << " on thread " << t << ", round " << r;
                ++compared;
            }
    std::printf("[ figures  ] %d threads x %zu calls each = %lld calls compared with lone calls\n", kThreads,
                jobs.size() * rounds, compared);
    // The lone results themselves are sound where the full lattice can check them.
    for (std::size_t j = 0; j < jobs.size(); ++j)
        if (jobs[j].Name.rfind("CvMTestPVal(8, 12)", 0) == 0) {
            // Reached through the exact name prefix, which the budget variants do not match, so
            // the sizes 8, 12 must stay in the list in Jobs for this check to run.
            const auto dist = oracle::Distribution(8, 12);
            const CXCVM scale(8, 12);
            const auto v = StatisticValues();
            for (std::size_t i = 0; i < v.size(); ++i)
                EXPECT_TRUE(SameBits(lone[j][i], OraclePValue(dist, scale, v[i])) ||
                            (std::isnan(v[i]) && std::isnan(lone[j][i])));
        }
}

TEST(Concurrency, OneBuiltObjectQueriedFromManyThreads) {
    const CXCVMTailProb_EQ eq(14);
    const CXCVMTailProb_NE1 ne1(10, 14);
    const CXCVMTailProb_NE2 ne2(11, 14);
    const CXCVMTailProb* objects[] = {&eq, &ne1, &ne2};
    const CXCriticalValue crit;
    std::vector<double> alphas;
    for (int i = 0; i <= 40; ++i) alphas.push_back(i / 40.0);
    for (const CXCVMTailProb* p : objects) {
        const long long top = static_cast<long long>(p->SizeM + p->SizeN) * p->Lcm * p->Lcm;
        // Gives at most 400 evenly spaced thresholds, and the added 1 keeps the step from being
        // zero when top is below 400. For example, a top of 5488 gives step 14 and 393 thresholds.
        const long long step = top / 400 + 1;
        std::vector<double> lone;
        for (long long t = 0; t <= top; t += step) lone.push_back((*p)(t));
        for (double a : alphas) lone.push_back(crit(*p, a));
        std::vector<std::vector<double>> got(kThreads);
        RunTogether(kThreads, [&](int t) {
            // Queries in the same order as the lone run, thresholds first and then levels, because
            // the results are compared by position.
            auto& mine = got[static_cast<std::size_t>(t)];
            for (long long u = 0; u <= top; u += step) mine.push_back((*p)(u));
            for (double a : alphas) mine.push_back(crit(*p, a));
        });
        for (int t = 0; t < kThreads; ++t)
            EXPECT_TRUE(SameResults(got[static_cast<std::size_t>(t)], lone))
                << "sizes " << p->SizeM << ", " << p->SizeN << ", thread " << t;
    }
}

// The batch spreads its tests over threads: the same results as on one
// thread, and (under ThreadSanitizer) no race while it does. Tests of tied
// and tie-free samples, some sharing a tabulation, some falling back to the
// permutation test or the asymptotic p-value under a small budget, while the
// host polls a cancellation flag that stays clear.
TEST(Concurrency, BatchOnManyThreadsMatchesOneThread) {
    std::vector<double> data;
    std::vector<int> sizes;
    unsigned state = 12345;
    auto next = [&] {
        // Unsigned arithmetic wraps around by definition, so the sequence, and with it the data,
        // is the same on every run.
        state = state * 1103515245u + 12345u;
        return (state >> 8) & 0xffff;
    };
    for (int t = 0; t < 24; ++t) {
        const int m = 4 + t % 7, n = 5 + (t * 3) % 11;
        // Every third test is free of ties: observation k lies between 65536k and 65536k + 65535,
        // so no two can be equal. The others draw from a few whole numbers; test 1 spreads 5 + 8
        // observations over 4 values, which must produce ties.
        const int levels = t % 3 == 0 ? 0 : 3 + t % 9;
        for (int k = 0; k < m + n; ++k)
            data.push_back(levels == 0 ? next() + k * 65536.0 : static_cast<double>(next() % levels));
        sizes.push_back(m);
        sizes.push_back(n);
    }
    const int tests = 24, method = QUORVANE_METHOD_AUTO, resamples = 300, seed = 11;
    const double budget = 12000, noLimit = 0;  // the batch's own records and blocks count in it
    const int flag = 0;
    auto run = [&](int threads, std::vector<double>& results, std::vector<int>& info) {
        // Each test owns three consecutive entries in both arrays. The fill with -1 gives entries
        // the call leaves alone the same value in every run.
        results.assign(3 * tests, -1);
        info.assign(3 * tests, -1);
        CvMTestBatch(data.data(), sizes.data(), &tests, &method, &budget, &noLimit, &threads, &resamples, &seed, &flag,
                     results.data(), info.data());
    };
    std::vector<double> one, many;
    std::vector<int> oneInfo, manyInfo;
    run(1, one, oneInfo);
    int fallbacks = 0;
    for (int t = 0; t < tests; ++t) {
        EXPECT_NE(oneInfo[3 * t + 1], QUORVANE_METHOD_NONE) << t;
        fallbacks += oneInfo[3 * t + 2] == QUORVANE_STATUS_BUDGET;
    }
    // Together these two checks make sure the budget stops some tests but not all, so that the
    // comparison below covers both paths. A change in what the batch counts against its budget may
    // call for another value above.
    EXPECT_GT(fallbacks, 0);
    EXPECT_LT(fallbacks, tests);
    for (int threads : {2, 4, 8}) {
        run(threads, many, manyInfo);
        EXPECT_EQ(manyInfo, oneInfo) << threads;
        // Compared by bytes, which also tells 0.0 from -0.0. Two NaNs count as equal whatever
        // their bits, since only a NaN differs from itself.
        for (int i = 0; i < 3 * tests; ++i)
            EXPECT_TRUE(std::memcmp(&one[i], &many[i], sizeof(double)) == 0 || (one[i] != one[i] && many[i] != many[i]))
                << threads << ", " << i;
    }
}

}  // namespace
