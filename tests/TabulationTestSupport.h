// Helpers of the tests that run tabulations on threads: the threads of this
// process, and a tabulating variant for two sizes.
#ifndef QUORVANE_TESTS_TABULATIONTESTSUPPORT_H
#define QUORVANE_TESTS_TABULATIONTESTSUPPORT_H

#include <dirent.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tailprob/CXCVMTailProb_EQ.h"
#include "tailprob/CXCVMTailProb_NE1.h"
#include "tailprob/CXCVMTailProb_NE2.h"

namespace tabtest {

// Threads of this process, from /proc.
inline int ProcessThreads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// The threads of this process before a test: a first thread is started and
// joined, so that helper threads a runtime starts with the first one (as a
// sanitizer does) are counted already.
inline int ThreadsBefore() {
    std::thread([] {}).join();
    return ProcessThreads();
}

// The thread count once exiting threads are gone: a joined thread may still
// be listed for a moment while the kernel finishes its exit.
inline int SettledThreads(int expected) {
    int n = ProcessThreads();
    for (int i = 0; i < 2000 && n != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = ProcessThreads();
    }
    return n;
}

// The tabulating variant for the sizes (never the enumeration of few values).
inline std::unique_ptr<CXCVMTailProb> Build(int m, int n, CXTabulationMonitor* mon) {
    if (m == n) return std::make_unique<CXCVMTailProb_EQ>(m, mon);
    if ((m + n) % 2 != 0) return std::make_unique<CXCVMTailProb_NE2>(m, n, mon);
    return std::make_unique<CXCVMTailProb_NE1>(m, n, mon);
}

}  // namespace tabtest

#endif
