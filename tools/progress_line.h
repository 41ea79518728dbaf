// A progress line on standard error while a long library call runs: what
// runs, how long it has run, and, where the library counts finished tests,
// "k of N tests" with an estimate of the time left.
#ifndef QUORVANE_TOOLS_PROGRESS_LINE_H
#define QUORVANE_TOOLS_PROGRESS_LINE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qvcli {

class progress_line {
public:
    // When `show` (standard error is a terminal), shows from the first second
    // on, redrawn each second and when a count changes:
    //   "quorvane: WHAT: 0:07 elapsed", or with counts
    //   "quorvane: WHAT: 3 of 40 tests, 0:07 elapsed, about 1:33 left".
    // Nothing for a call shorter than a second, nothing when not `show`.
    progress_line(std::string what, bool show);
    // Erases the line, if one was written.
    ~progress_line();
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

    // done of total tests are finished; safe from any thread.
    void count(int done, int total);

    // The line for these figures (the form above), for tests of the format.
    static std::string text(const std::string& what, int done, int total, double elapsed_seconds);

private:
    void run();

    std::string what_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool shown_ = false;
    bool changed_ = false;  // a count came since the last drawing
    std::atomic<int> finished_{0};
    std::atomic<int> total_{0};
    std::chrono::steady_clock::time_point start_;
    std::thread thread_;
};

}  // namespace qvcli

#endif
