// The threads of every parallel loop of the library: the N parts of a job,
// the first on the calling thread, the rest on workers kept for the pool's life.
#ifndef QUORVANE_CXWORKERPOOL_H
#define QUORVANE_CXWORKERPOOL_H

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// A pool of up to Capacity() threads, the calling one included. Run(parts,
// job) calls job(p) once for every p in 0..parts-1 and returns when all have
// ended: the first on the calling thread, the others handed out in ascending
// order to whichever thread is free (the caller too, once the first is done), so
// any number of parts runs on any number of threads, and a part p > 0 starts
// only after part p - 1 has been handed out.
//
// Failures: the first exception of any part is kept, no part is handed out
// after it, and it is rethrown by Run once every part that started has ended.
// A part may look at Aborted() to stop early; what it throws then is
// dropped, the first failure being kept already.
//
// Workers start when a Run first needs them. A thread that cannot be had
// (std::thread throws for want of memory or of system resources) means fewer
// threads, never an error: Capacity() shrinks to the threads running and the
// same parts run on them. So results never depend on how many threads ran,
// as long as a job's parts do not.
//
// Thread counts: Threads(requested) is the one reading of a host's request,
// used by every caller: 0 or less means every core, and never more than
// std::thread::hardware_concurrency() (1 when that is unknown).
class CXWorkerPool {
public:
    static int Threads(int requested);

    // Up to Threads(threads) threads; starts none yet.
    explicit CXWorkerPool(int threads);
    // Stops and joins the workers.
    ~CXWorkerPool();
    CXWorkerPool(const CXWorkerPool&) = delete;
    CXWorkerPool& operator=(const CXWorkerPool&) = delete;

    // Threads the pool may use, the calling one included: the request, less
    // any thread that could not be started.
    int Capacity() const { return Limit; }
    // Worker threads running now (the calling thread not counted).
    int Started() const { return static_cast<int>(Workers.size()); }

    // Runs job(0) .. job(parts - 1) as described above; parts <= 0 runs
    // nothing. Not reentrant: one Run at a time, from the owning thread.
    template <class Job>
    void Run(int parts, Job& job) {
        if (parts <= 0) return;
        if (parts == 1) {
            job(0);
            return;
        }
        RunParts(parts, [](void* ctx, int part) { (*static_cast<Job*>(ctx))(part); }, &job);
    }

    // Whether a part of the current Run has failed.
    bool Aborted() const { return Abort.load(std::memory_order_relaxed); }

private:
    using Invoker = void (*)(void*, int);

    int Limit;
    std::vector<std::thread> Workers;
    std::mutex Mu;
    std::condition_variable Go, Done;
    long long Generation = 0;
    bool Quit = false;
    int Participants = 0;  // workers 1..Participants take part in the current Run
    int Pending = 0;       // of them, those not yet finished
    int Parts = 0;
    Invoker Invoke = nullptr;
    void* Context = nullptr;
    std::atomic<int> Next{0};
    std::atomic<bool> Abort{false};
    std::exception_ptr Error;

    void StartWorkers(int wanted);
    void RunParts(int parts, Invoker invoke, void* context);
    void Claim(Invoker invoke, void* context, int parts);
    void Fail();
    void WorkerLoop(int index, long long seen);
};

#endif
