// A worker thread that cannot be started: every allocation of a pool's run
// failed in turn (the thread's state, the room to keep it). The run still
// calls every part once, on the threads it could have, and throws nothing;
// the pool then says it has fewer threads. Nothing is leaked.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "AllocControl.h"
#include "tailprob/CXWorkerPool.h"

namespace {

constexpr int kParts = 64;

struct Outcome {
    bool Threw = false;
    bool Fired = false;
    int Wrong = 0;  // parts that did not run exactly once
    int Capacity = 0;
};

Outcome RunWithFailureAt(long long k, int threads) {
    std::atomic<int> runs[kParts];
    for (auto& r : runs) r.store(0);
    auto job = [&](int p) { runs[p].fetch_add(1); };
    Outcome o;
    {
        CXWorkerPool pool(threads);
        alloccontrol::Arm(k);
        try {
            pool.Run(kParts, job);
            pool.Run(kParts, job);  // a second run needs no new thread
        } catch (...) {
            o.Threw = true;
        }
        alloccontrol::Disarm();
        o.Fired = alloccontrol::Fired();
        o.Capacity = pool.Capacity();
    }
    for (auto& r : runs) o.Wrong += r.load() != 2;
    return o;
}

TEST(WorkerPoolFaults, AThreadThatCannotStartMeansFewerThreads) {
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores < 2) GTEST_SKIP() << "one core: the pool starts no thread";
    const int threads = cores < 4 ? static_cast<int>(cores) : 4;
    const long long live = alloccontrol::Live();
    long long allocations = 0;
    {
        std::atomic<int> sink(0);
        auto job = [&](int p) { sink.fetch_add(p); };
        allocations = alloccontrol::CountAllocations([&] {
            CXWorkerPool pool(threads);
            pool.Run(kParts, job);
            pool.Run(kParts, job);
        });
    }
    ASSERT_GE(allocations, 2) << "the room for the workers and at least one thread";
    for (long long k = 1; k <= allocations; ++k) {
        const Outcome o = RunWithFailureAt(k, threads);
        const long long after = alloccontrol::Live();
        EXPECT_TRUE(o.Fired) << "allocation " << k;
        EXPECT_FALSE(o.Threw) << "allocation " << k;
        EXPECT_EQ(o.Wrong, 0) << "allocation " << k;
        EXPECT_LT(o.Capacity, threads) << "allocation " << k;
        EXPECT_GE(o.Capacity, 1) << "allocation " << k;
        EXPECT_EQ(after, live) << "leak after failing allocation " << k;
    }
}

}  // namespace
