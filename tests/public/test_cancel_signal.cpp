// A host's signal handler stops a running call through the cancellation flag,
// stored as quorvane.h prescribes: a plain int written with
// __atomic_store_n. Nothing here depends on timing: this program replaces
// operator new, and the first allocation the library makes on the calling
// thread (so the call has provably started) wakes a sender thread and then
// waits until the handler has run; the library then finds the flag at its
// next look and must end with QUORVANE_STATUS_CANCELLED. Built against the
// shared library alone, which takes this program's operator new.
#include <gtest/gtest.h>

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "quorvane.h"

namespace {

static_assert(__atomic_always_lock_free(sizeof(int), 0), "the flag's store must be lock-free to be signal-safe");

int g_flag = 0;                      // the cancellation flag, a plain int
std::atomic<int> g_handled{0};       // handler runs (lock-free, so signal-safe)
std::atomic<bool> g_armed{false};    // the next allocation on g_caller starts the signal
std::atomic<bool> g_fired{false};    // that allocation happened
pthread_t g_caller;
sem_t g_started, g_done;

void OnSignal(int) {
    __atomic_store_n(&g_flag, 1, __ATOMIC_RELAXED);
    g_handled.fetch_add(1, std::memory_order_relaxed);
    sem_post(&g_done);  // async-signal-safe
}

void WaitOn(sem_t* s) {
    while (sem_wait(s) != 0 && errno == EINTR) {
    }
}

// Runs `call` on this thread with the flag clear; a sender thread sends
// SIGUSR1 to this thread once the library has allocated inside the call.
template <class Call>
void RunInterrupted(Call call) {
    __atomic_store_n(&g_flag, 0, __ATOMIC_RELAXED);
    g_handled.store(0);
    g_fired.store(false);
    g_caller = pthread_self();
    std::thread sender([] {
        WaitOn(&g_started);
        if (g_fired.load()) pthread_kill(g_caller, SIGUSR1);
    });
    g_armed.store(true);
    call();
    // A call that allocated nothing leaves the sender waiting: release it
    // without a signal (the test then fails on g_fired).
    if (g_armed.exchange(false)) sem_post(&g_started);
    sender.join();
}

class CancelSignal : public testing::Test {
protected:
    static void SetUpTestSuite() {
        sem_init(&g_started, 0, 0);
        sem_init(&g_done, 0, 0);
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the waits above retry themselves
        sigaction(SIGUSR1, &action, nullptr);
    }
};

TEST_F(CancelSignal, ExactTabulationEndsCancelled) {
    // Sizes whose tabulation has many rows after its first allocation.
    const int m = 60, n = 62, count = 1, method = QUORVANE_METHOD_EXACT, threads = 1;
    const double value = 0.5, bytes = 0, seconds = 0;
    double result = 0;
    int used = 99, status = -1;
    RunInterrupted([&] {
        CvMTestPValAuto(&m, &n, &value, &count, &method, &bytes, &seconds, &threads, &g_flag, &result, &used, &status);
    });
    ASSERT_TRUE(g_fired.load()) << "the call allocated nothing on the calling thread";
    EXPECT_EQ(g_handled.load(), 1);
    EXPECT_EQ(__atomic_load_n(&g_flag, __ATOMIC_RELAXED), 1) << "the library wrote the flag";
    EXPECT_EQ(status, QUORVANE_STATUS_CANCELLED);
    EXPECT_EQ(used, QUORVANE_METHOD_NONE);
    EXPECT_TRUE(std::isnan(result));
}

TEST_F(CancelSignal, PermutationTestEndsCancelled) {
    // Tied samples forced to the permutation test with far more resamples
    // than it would run between two looks at the flag.
    std::vector<double> x(40), y(45);
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = static_cast<double>(k % 7);
    for (std::size_t k = 0; k < y.size(); ++k) y[k] = static_cast<double>(k % 5) + 1;
    const int m = 40, n = 45, method = QUORVANE_METHOD_PERMUTATION, threads = 1, resamples = 1 << 25, seed = 3;
    const double bytes = 0, seconds = 0;
    double results[3] = {0, 0, 0};
    int distinct = -1, used = 99, status = -1;
    RunInterrupted([&] {
        CvMTestTwoSample(x.data(), &m, y.data(), &n, &method, &bytes, &seconds, &threads, &resamples, &seed, &g_flag,
                         results, &distinct, &used, &status);
    });
    ASSERT_TRUE(g_fired.load()) << "the call allocated nothing on the calling thread";
    EXPECT_EQ(g_handled.load(), 1);
    EXPECT_EQ(status, QUORVANE_STATUS_CANCELLED);
    EXPECT_EQ(used, QUORVANE_METHOD_NONE);
    EXPECT_TRUE(std::isnan(results[1]));
}

TEST_F(CancelSignal, UnsetFlagLetsTheSameKindOfRunAnswer) {
    // The control: a run the flag never touches answers exactly.
    const int m = 12, n = 14, count = 1, method = QUORVANE_METHOD_EXACT, threads = 1;
    const double value = 0.5, bytes = 0, seconds = 0;
    const int clear = 0;
    double result = -1, plain = -2;
    int used = 99, status = -1;
    CvMTestPValAuto(&m, &n, &value, &count, &method, &bytes, &seconds, &threads, &clear, &result, &used, &status);
    CvMTestPVal(&m, &n, &value, &count, &plain);
    EXPECT_EQ(status, QUORVANE_STATUS_OK);
    EXPECT_EQ(used, QUORVANE_METHOD_EXACT);
    EXPECT_EQ(result, plain);
}

}  // namespace

// The allocation hook. The library is linked dynamically and takes these.
// Allocation and release sit in functions of their own, out of line, so that
// the compiler does not pair the malloc and free across them.
__attribute__((noinline)) static void* Allocate(std::size_t size) {
    if (g_armed.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), g_caller) && g_armed.exchange(false)) {
        g_fired.store(true);
        sem_post(&g_started);
        WaitOn(&g_done);  // until the handler has run on this very thread
    }
    return std::malloc(size == 0 ? 1 : size);
}
__attribute__((noinline)) static void Release(void* p) { std::free(p); }

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
