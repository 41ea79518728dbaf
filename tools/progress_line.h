// A progress line on standard error while a long library call runs: the
// library reports no progress through its C interface, so the line shows what
// runs and for how long.
#ifndef QUORVANE_TOOLS_PROGRESS_LINE_H
#define QUORVANE_TOOLS_PROGRESS_LINE_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qvcli {

class progress_line {
public:
    // Shows "quorvane: WHAT: N s" once a second, from the first second on,
    // when `show` (standard error is a terminal); nothing for a shorter call.
    progress_line(std::string what, bool show);
    // Erases the line, if one was written.
    ~progress_line();
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

private:
    void run();

    std::string what_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::thread thread_;
};

}  // namespace qvcli

#endif
