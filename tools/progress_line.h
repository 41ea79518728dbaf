// A progress line on standard error while a long library call runs: what
// runs, how long it has run, and, where the library counts finished tests,
// "k of N tests"; where it reports its planned work done, the share done
// ("45% done") with an estimate of the time left from the pace of that share
// over the latter half of the time elapsed (see time_left), else from the
// tests.
#ifndef QUORVANE_TOOLS_PROGRESS_LINE_H
#define QUORVANE_TOOLS_PROGRESS_LINE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvcli {

// A share of the planned work done at a time.
struct share_at {
    double seconds = 0.0, fraction = 0.0;
};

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

    // The estimate of the seconds left, or below 0 for none: `fraction` of
    // the work done after `elapsed` seconds, and `earlier` the last share
    // reported at or before half of them (0 at 0 s when none was). The pace
    // is that of the latter half, from `earlier` to now: the planned work
    // runs faster than its early pace once every thread has its jobs, so
    // the average pace from the start overstates the time left. Below 5%
    // of the work there is no estimate; a pace of nothing over the latter
    // half falls back to the average pace.
    static double time_left(double elapsed, double fraction, share_at earlier);
    // The share at or before `seconds` among `history` (ascending times).
    static share_at share_before(const std::vector<share_at>& history, double seconds);

    // The line for these figures (the forms above), for tests of the format;
    // a fraction below 0 is unknown; `earlier` as for time_left.
    static std::string text(const std::string& what, int done, int total, double elapsed_seconds,
                            double fraction = -1.0, share_at earlier = {});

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
    std::vector<share_at> history_;        // the shares reported, at most one each 50 ms (under mutex_)
    std::chrono::steady_clock::time_point start_;
    std::thread thread_;
};

}  // namespace qvcli

#endif
