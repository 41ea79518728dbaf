#include "progress_line.h"

#include <cstdio>

namespace qvcli {

progress_line::progress_line(std::string what, bool show)
    : what_(std::move(what)), start_(std::chrono::steady_clock::now()) {
    if (show) thread_ = std::thread([this] { run(); });
}

progress_line::~progress_line() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    wake_.notify_one();
    thread_.join();
    if (shown_) {
        // Carriage return and erase to the end of the line.
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void progress_line::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (long seconds = 1;; ++seconds) {
        if (wake_.wait_until(lock, start_ + std::chrono::seconds(seconds), [this] { return done_; })) return;
        std::fprintf(stderr, "\rquorvane: %s: %ld s", what_.c_str(), seconds);
        std::fflush(stderr);
        shown_ = true;
    }
}

}  // namespace qvcli
