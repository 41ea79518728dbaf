// The worker pool under every parallel loop: each part once, the first on the
// caller, parts handed out in ascending order (a part that waits for its
// predecessor to start ends on any number of threads), the first failure
// rethrown once all started parts have ended, reuse over many runs, and the
// one cap on thread counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "entry/ExactRun.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWorkerPool.h"

namespace {

int Cores() {
    const unsigned c = std::thread::hardware_concurrency();
    return c == 0 ? 1 : static_cast<int>(c);
}

TEST(WorkerPool, EveryPartOnceAndPartZeroOnTheCaller) {
    for (const int threads : {1, 2, 3, 8}) {
        CXWorkerPool pool(threads);
        for (const int parts : {0, 1, 2, 3, 7, 64, 1000}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << parts << " parts");
            std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[static_cast<std::size_t>(parts) + 1]);
            for (int p = 0; p <= parts; ++p) runs[p].store(0);
            std::thread::id zero;
            auto job = [&](int p) {
                if (p == 0) zero = std::this_thread::get_id();
                runs[p].fetch_add(1);
            };
            pool.Run(parts, job);
            int wrong = 0;
            for (int p = 0; p < parts; ++p) wrong += runs[p].load() != 1;
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(runs[parts].load(), 0);  // nothing beyond the parts
            if (parts > 0) {
                EXPECT_EQ(zero, std::this_thread::get_id());
            }
            EXPECT_LE(pool.Started(), std::min(threads, Cores()) - 1);
        }
    }
}

// Part p spins until part p - 1 has started: the hand-over order the
// wavefront relies on. On any number of threads the run ends and every part
// saw its predecessor.
TEST(WorkerPool, APartWaitingForItsPredecessorEnds) {
    for (const int threads : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        CXWorkerPool pool(threads);
        const int parts = 40;
        std::vector<std::atomic<int>> started(parts);
        for (auto& s : started) s.store(0);
        auto job = [&](int p) {
            started[static_cast<std::size_t>(p)].store(1, std::memory_order_release);
            if (p > 0)
                while (started[static_cast<std::size_t>(p) - 1].load(std::memory_order_acquire) == 0)
                    std::this_thread::yield();
        };
        for (int round = 0; round < 20; ++round) {
            for (auto& s : started) s.store(0);
            pool.Run(parts, job);
            int missing = 0;
            for (auto& s : started) missing += s.load() != 1;
            ASSERT_EQ(missing, 0) << "round " << round;
        }
    }
}

struct PartFailure : std::runtime_error {
    explicit PartFailure(int part) : std::runtime_error("part failed"), Part(part) {}
    int Part;
};

TEST(WorkerPool, FirstFailureRethrownOnceAfterAllStartedPartsEnded) {
    // One thread: parts run in order, so the failure at index 3 is the first
    // and no later part starts.
    {
        CXWorkerPool pool(1);
        std::vector<int> ran;
        auto job = [&](int p) {
            ran.push_back(p);
            if (p == 3 || p == 6) throw PartFailure(p);
        };
        try {
            pool.Run(10, job);
            ADD_FAILURE() << "no exception";
        } catch (const PartFailure& e) {
            EXPECT_EQ(e.Part, 3);
        }
        EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    }
    // Several threads: every part throws after waiting for the others to see
    // a failure; exactly one exception arrives, one that a part threw, and no
    // part is still running when it does.
    for (const int threads : {2, 4, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        CXWorkerPool pool(threads);
        for (int round = 0; round < 10; ++round) {
            std::atomic<int> running(0), started(0);
            std::atomic<bool> overlapAfterEnd(false);
            std::mutex lock;
            std::set<int> thrown;
            auto job = [&](int p) {
                running.fetch_add(1);
                started.fetch_add(1);
                {
                    const std::lock_guard<std::mutex> hold(lock);
                    thrown.insert(p);
                }
                running.fetch_sub(1);
                throw PartFailure(p);
            };
            int caught = 0, part = -1;
            try {
                pool.Run(200, job);
            } catch (const PartFailure& e) {
                ++caught;
                part = e.Part;
                if (running.load() != 0) overlapAfterEnd.store(true);
            }
            EXPECT_EQ(caught, 1);
            EXPECT_EQ(thrown.count(part), 1u);
            EXPECT_FALSE(overlapAfterEnd.load());
            // A failure stops the hand-over: every part fails, so each
            // thread runs one part at most, not all 200.
            EXPECT_LE(started.load(), threads);
            // The pool runs again after a failure.
            std::atomic<int> sum(0);
            auto add = [&](int p) { sum.fetch_add(p); };
            pool.Run(100, add);
            EXPECT_EQ(sum.load(), 99 * 100 / 2);
        }
    }
}

TEST(WorkerPool, AbortedSeenByRunningParts) {
    CXWorkerPool pool(4);
    std::atomic<int> sawAbort(0);
    auto job = [&](int p) {
        if (p == 0) throw PartFailure(0);
        // The others wait until the failure is visible, then stop.
        while (!pool.Aborted()) std::this_thread::yield();
        sawAbort.fetch_add(1);
        throw std::logic_error("stopped");
    };
    try {
        pool.Run(std::min(4, Cores()), job);
        ADD_FAILURE() << "no exception";
    } catch (const PartFailure& e) {
        EXPECT_EQ(e.Part, 0);
    }
    EXPECT_LE(sawAbort.load(), std::min(4, Cores()) - 1);
}

TEST(WorkerPool, ManyRunsOnOnePoolAddUp) {
    CXWorkerPool pool(6);
    long long total = 0, expected = 0;
    for (int round = 1; round <= 2000; ++round) {
        const int parts = round % 13;
        std::vector<long long> slot(static_cast<std::size_t>(parts), 0);
        auto job = [&](int p) { slot[static_cast<std::size_t>(p)] = static_cast<long long>(round) * (p + 1); };
        pool.Run(parts, job);
        for (const long long v : slot) total += v;
        expected += static_cast<long long>(round) * parts * (parts + 1) / 2;
    }
    EXPECT_EQ(total, expected);
}

// The one reading of a thread request: 0 or less means every core, and no
// request starts more threads than there are cores.
TEST(WorkerPool, ThreadRequestsCappedAtTheCores) {
    const int cores = Cores();
    EXPECT_EQ(CXWorkerPool::Threads(0), cores);
    EXPECT_EQ(CXWorkerPool::Threads(-7), cores);
    EXPECT_EQ(CXWorkerPool::Threads(1), 1);
    EXPECT_EQ(CXWorkerPool::Threads(1000000), cores);
    EXPECT_EQ(CXWorkerPool::Threads(cores + 1), cores);
    CXTabulationMonitor monitor;
    monitor.Threads = 1000000;
    EXPECT_EQ(monitor.ThreadCount(), cores);
    const int huge = 1000000, none = 0;
    EXPECT_EQ(quorvane::ThreadCount(&huge), cores);
    EXPECT_EQ(quorvane::ThreadCount(&none), cores);
    EXPECT_EQ(quorvane::ThreadCount(nullptr), cores);

    // A loop of many indices asked to use a million threads runs on at most
    // one thread per core.
    std::mutex lock;
    std::set<std::thread::id> seen;
    quorvane::ForEachIndex(20000, huge, [&](int) {
        const std::lock_guard<std::mutex> hold(lock);
        seen.insert(std::this_thread::get_id());
    });
    EXPECT_GE(seen.size(), 1u);
    EXPECT_LE(static_cast<int>(seen.size()), cores);
    CXWorkerPool pool(huge);
    auto nothing = [](int) {};
    pool.Run(100000, nothing);
    EXPECT_EQ(pool.Capacity(), cores);
    EXPECT_LE(pool.Started(), cores - 1);
}

TEST(WorkerPool, ForEachIndexEveryIndexOnceAndFirstFailure) {
    for (const int threads : {1, 3, 16}) {
        std::vector<std::atomic<int>> hits(500);
        for (auto& h : hits) h.store(0);
        quorvane::ForEachIndex(500, threads, [&](int i) { hits[static_cast<std::size_t>(i)].fetch_add(1); });
        int wrong = 0;
        for (auto& h : hits) wrong += h.load() != 1;
        EXPECT_EQ(wrong, 0) << threads << " threads";
        EXPECT_THROW(quorvane::ForEachIndex(50, threads,
                                            [](int i) {
                                                if (i == 7) throw PartFailure(i);
                                            }),
                     PartFailure);
    }
}

}  // namespace
