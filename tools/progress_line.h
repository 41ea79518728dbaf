// A progress line on standard error while a long library call runs: what
// runs, how long it has run, and, where the library counts finished tests,
// "k of N tests"; where it reports its planned work done, the share done
// ("45% done") with an estimate of the time left from that share, else from
// the tests.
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
    //   "quorvane: WHAT: 3 of 40 tests, 0:07 elapsed, about 1:33 left", or
    //   with the work done
    //   "quorvane: WHAT: 3 of 40 tests, 12% done, 0:07 elapsed, about 0:51 left"
    //   (one test: "quorvane: WHAT: 12% done, 0:07 elapsed, about 0:51 left").
    // Nothing for a call shorter than a second, nothing when not `show`.
    progress_line(std::string what, bool show);
    // Erases the line, if one was written.
    ~progress_line();
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

    // done of total tests are finished; safe from any thread.
    void count(int done, int total);
    // done of total tests are finished and work_done of work_total of the
    // planned work; safe from any thread.
    void work(int done, int total, double work_done, double work_total);
    // The QuorvaneWorkProgress callback of CvMTestBatchProgressWork, with a
    // progress_line as its context.
    static void on_work(int done, int total, int test, double work_done, double work_total, void* line);

    // The line for these figures (the forms above), for tests of the format;
    // a fraction below 0 is unknown.
    static std::string text(const std::string& what, int done, int total, double elapsed_seconds,
                            double fraction = -1.0);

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
    std::atomic<double> fraction_{-1.0};  // of the planned work done; below 0: unknown
    std::chrono::steady_clock::time_point start_;
    std::thread thread_;
};

}  // namespace qvcli

#endif
