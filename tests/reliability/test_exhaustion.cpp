// Real exhaustion: in a child process whose address space is limited to a few
// hundred MiB, exact calls for sizes whose tabulation needs far more come back
// with NaN results (and the status that says why), and the same process then
// makes correct small calls.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ReliabilityCases.h"
#include "quorvane.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QUORVANE_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVANE_SANITIZED 1
#endif

namespace {

using namespace reliability;

// What the child reports back through a pipe.
struct Report {
    // Per large call: every result NaN, status (-1 where there is none), seconds.
    struct LargeCall {
        int M, N;
        int AllNaN;
        int Status;
        double Seconds;
    } Large[9];
    int LargeCount;
    double SmallPVal[8];
    double SmallCrit[8];
    double SmallStat;
    int SmallStatus;
};

// Sizes that need several GiB: equal, unequal with even total, odd total.
const Sizes kLarge[] = {{350, 350}, {90, 92}, {90, 91}};

// The small calls made after the exhaustion, with their inputs.
const int kSmallM = 7, kSmallN = 9;
std::vector<double> SmallValues() { return {0.01, 0.1, 0.2, 0.3, 0.5, 0.8, 1.0, 2.0}; }
std::vector<double> SmallLevels() { return {0.001, 0.01, 0.05, 0.1, 0.2, 0.5, 0.9, 1.0}; }

// Unused in sanitizer builds, which skip the test.
[[maybe_unused]] long VirtualBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    long pages = -1;
    if (std::fscanf(f, "%ld", &pages) != 1) pages = -1;
    std::fclose(f);
    return pages < 0 ? -1 : pages * sysconf(_SC_PAGESIZE);
}

// Runs in the child: everything it learns goes into the report.
[[maybe_unused]] void ChildCalls(Report& r, long limitBytes) {
    rlimit lim{static_cast<rlim_t>(limitBytes), static_cast<rlim_t>(limitBytes)};
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
    const double values[3] = {0.05, 0.3, 1.5};
    const int three = 3;
    const double noBudget = 0.0;
    r.LargeCount = 0;
    for (const Sizes& s : kLarge) {
        for (int which = 0; which < 3; ++which) {
            double out[3] = {0.5, 0.5, 0.5};
            int status = -1;
            const auto t0 = std::chrono::steady_clock::now();
            if (which == 0) CvMTestPVal(&s.M, &s.N, values, &three, out);
            if (which == 1) CvMTestCritVal(&s.M, &s.N, values, &three, out);
            if (which == 2) CvMTestPValBudget(&s.M, &s.N, values, &three, &noBudget, out, &status);
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            auto& l = r.Large[r.LargeCount++];
            l.M = s.M;
            l.N = s.N;
            l.AllNaN = std::isnan(out[0]) && std::isnan(out[1]) && std::isnan(out[2]);
            l.Status = status;
            l.Seconds = secs;
        }
    }
    const auto v = SmallValues();
    const auto a = SmallLevels();
    const int c = 8;
    CvMTestPVal(&kSmallM, &kSmallN, v.data(), &c, r.SmallPVal);
    CvMTestCritValBudget(&kSmallM, &kSmallN, a.data(), &c, &noBudget, r.SmallCrit, &r.SmallStatus);
    const double x[2] = {1, 2}, y[3] = {3, 4, 5};
    const int two = 2, m3 = 3;
    CvMTestStat(x, &two, y, &m3, &r.SmallStat);
}

TEST(Exhaustion, LargeCallsUnderAnAddressSpaceLimitGiveNaNThenSmallCallsWork) {
#ifdef QUORVANE_SANITIZED
    GTEST_SKIP() << "a sanitizer reserves terabytes of shadow address space, so RLIMIT_AS cannot be applied";
#else
    const long vm = VirtualBytes();
    ASSERT_GT(vm, 0);
    // What the process holds already plus 256 MiB for the calls.
    const long limit = vm + (256L << 20);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        alarm(300);  // a guard against a hang, not a speed target
        Report r;
        std::memset(&r, 0, sizeof r);
        ChildCalls(r, limit);
        const char* p = reinterpret_cast<const char*>(&r);
        std::size_t left = sizeof r;
        while (left > 0) {
            const ssize_t w = write(fds[1], p, left);
            if (w <= 0) _exit(4);
            p += w;
            left -= static_cast<std::size_t>(w);
        }
        _exit(0);
    }
    close(fds[1]);
    Report r;
    std::memset(&r, 0, sizeof r);
    char* p = reinterpret_cast<char*>(&r);
    std::size_t got = 0;
    while (got < sizeof r) {
        const ssize_t n = read(fds[0], p + got, sizeof r - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fds[0]);
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "the child died, signal " << (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
    ASSERT_EQ(WEXITSTATUS(wstatus), 0);
    ASSERT_EQ(got, sizeof r);

    std::printf("[ figures  ] address-space limit %ld MiB\n", limit >> 20);
    ASSERT_EQ(r.LargeCount, 9);
    const char* names[3] = {"CvMTestPVal", "CvMTestCritVal", "CvMTestPValBudget"};
    for (int i = 0; i < r.LargeCount; ++i) {
        const auto& l = r.Large[i];
        std::printf("[ figures  ] %s(%d, %d): NaN after %.2f s\n", names[i % 3], l.M, l.N, l.Seconds);
        EXPECT_TRUE(l.AllNaN) << names[i % 3] << " sizes " << l.M << ", " << l.N;
        if (i % 3 == 2) {
            EXPECT_EQ(l.Status, QUORVANE_STATUS_NO_MEMORY);
        }
    }

    // The small calls in the exhausted process against the full lattice.
    const auto dist = oracle::Distribution(kSmallM, kSmallN);
    const CXCVM scale(kSmallM, kSmallN);
    const auto v = SmallValues();
    const auto a = SmallLevels();
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(SameBits(r.SmallPVal[i], OraclePValue(dist, scale, v[static_cast<std::size_t>(i)])))
            << "value " << v[static_cast<std::size_t>(i)];
        EXPECT_TRUE(SameBits(r.SmallCrit[i], OracleCriticalValue(dist, scale, a[static_cast<std::size_t>(i)])))
            << "level " << a[static_cast<std::size_t>(i)];
    }
    EXPECT_EQ(r.SmallStatus, QUORVANE_STATUS_OK);
    // Complete separation of {1, 2} and {3, 4, 5}: integer statistic 65.
    EXPECT_EQ(r.SmallStat, 65.0 * CXCVM(2, 3).Unit);
#endif
}

}  // namespace
