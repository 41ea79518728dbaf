/*
 * Keeps worker threads parked on a condition variable and wakes them for each job by raising a
 * generation number under the mutex. RunParts publishes the job, runs part 0 itself, then competes
 * with the workers in Claim for the remaining indices through one atomic counter. It returns only
 * when every participating worker has checked out through Pending, so the job's context need not
 * outlive the call.
 */
#include "tailprob/CXWorkerPool.h"

#include <algorithm>

int CXWorkerPool::Threads(int requested) {
    // The count of cores is read once: the query reads the system's files,
    // and a batch asks for it for every job.
    static const int cores = [] {
        const unsigned reported = std::thread::hardware_concurrency();
        return reported == 0 ? 1 : static_cast<int>(std::min<unsigned>(reported, 1u << 20));
    }();
    return requested >= 1 && requested < cores ? requested : cores;
}

CXWorkerPool::CXWorkerPool(int threads) : Limit(Threads(threads)) {}

CXWorkerPool::~CXWorkerPool() {
    {
        // Setting Quit under Mu keeps a worker from checking the condition, missing the change and
        // then sleeping through the notification.
        const std::lock_guard<std::mutex> hold(Mu);
        Quit = true;
    }
    Go.notify_all();
    for (std::thread& w : Workers) w.join();
}

void CXWorkerPool::StartWorkers(int wanted) {
    // The caller is one of the threads: with Limit 4, 3 parts need 2 workers and 10 parts need 3.
    const int target = std::min(wanted, Limit) - 1;
    if (static_cast<int>(Workers.size()) >= target) return;
    try {
        Workers.reserve(static_cast<std::size_t>(Limit - 1));
        while (static_cast<int>(Workers.size()) < target) {
            // A new worker must not take a Run that began before it: it
            // starts with the current generation seen.
            long long seen;
            {
                const std::lock_guard<std::mutex> hold(Mu);
                seen = Generation;
            }
            const int index = static_cast<int>(Workers.size()) + 1;
            Workers.emplace_back([this, index, seen] { WorkerLoop(index, seen); });
        }
    } catch (...) {
        // No thread (or no room to keep one): the threads running do the work.
        Limit = static_cast<int>(Workers.size()) + 1;
    }
}

void CXWorkerPool::Fail() {
    const std::lock_guard<std::mutex> hold(Mu);
    if (!Error) Error = std::current_exception();
    Abort.store(true, std::memory_order_relaxed);
}

void CXWorkerPool::Claim(Invoker invoke, void* context, int parts) {
    while (!Abort.load(std::memory_order_relaxed)) {
        const int p = Next.fetch_add(1, std::memory_order_relaxed);
        if (p >= parts) return;
        try {
            invoke(context, p);
        } catch (...) {
            Fail();
        }
    }
}

void CXWorkerPool::RunParts(int parts, Invoker invoke, void* context) {
    StartWorkers(parts);
    {
        const std::lock_guard<std::mutex> hold(Mu);
        Invoke = invoke;
        Context = context;
        Parts = parts;
        // Part 0 is reserved for the caller, so claiming starts at 1.
        Next.store(1, std::memory_order_relaxed);
        Abort.store(false, std::memory_order_relaxed);
        Error = nullptr;
        Participants = std::min(static_cast<int>(Workers.size()), parts - 1);
        Pending = Participants;
        ++Generation;
    }
    if (Participants > 0) Go.notify_all();
    try {
        invoke(context, 0);
    } catch (...) {
        Fail();
    }
    Claim(invoke, context, parts);
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(Mu);
        // Needed after a failure too, since workers may still be using context.
        Done.wait(lock, [this] { return Pending == 0; });
        error = Error;
        Error = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

void CXWorkerPool::WorkerLoop(int index, long long seen) {
    for (;;) {
        Invoker invoke;
        void* context;
        int parts;
        {
            std::unique_lock<std::mutex> lock(Mu);
            Go.wait(lock, [&] { return Quit || Generation != seen; });
            if (Quit) return;
            seen = Generation;
            // A worker left out has recorded the generation and must not touch Pending, which
            // counts participants only: 3 parts with 5 workers leave workers 3 to 5 out.
            if (index > Participants) continue;
            invoke = Invoke;
            context = Context;
            parts = Parts;
        }
        Claim(invoke, context, parts);
        const std::lock_guard<std::mutex> hold(Mu);
        if (--Pending == 0) Done.notify_one();
    }
}
