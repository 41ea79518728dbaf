/*
 * Keeps one status line on standard error up to date from a background thread while the work it
 * describes reports from elsewhere. Reports store their figures in atomics, then set changed_
 * under mutex_ and wake run, which formats the figures with text and redraws. The thread exists
 * only when the line is to be shown, so a joinable thread_ doubles as the test for that. The
 * destructor sets done_, joins the thread and then erases the line.
 */
#include "progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qvcli {

namespace {

// Seconds as m:ss, or h:mm:ss from an hour on.
std::string clock_text(double seconds) {
    const long s = seconds > 0 ? static_cast<long>(seconds) : 0;
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

progress_line::progress_line(std::string what, bool show)
    : what_(std::move(what)), start_(std::chrono::steady_clock::now()) {
    if (show) thread_ = std::thread([this] { run(); });
}

progress_line::~progress_line() {
    if (!thread_.joinable()) return;
    {
        // Set under the mutex, so run cannot check done_, miss the change and then sleep through
        // the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    wake_.notify_one();
    thread_.join();
    // Read without the lock, since run, its only writer, has been joined.
    if (shown_) {
        // Carriage return and erase to the end of the line.
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void progress_line::count(int done, int total) {
    total_.store(total);
    finished_.store(done);
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changed_ = true;
    }
    wake_.notify_one();
}

void progress_line::work(int done, int total, double work_done, double work_total) {
    total_.store(total);
    finished_.store(done);
    const bool known = work_total > 0 && work_done >= 0;
    const double fraction = known ? std::min(1.0, work_done / work_total) : -1.0;
    if (known) fraction_.store(fraction);
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changed_ = true;
        // The clock is read under the mutex, so history_ stays in ascending time, as the search in
        // share_before requires.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        // Reports at 0.00, 0.03 and 0.06 s leave two entries: the second only replaces the first
        // one's fraction, keeping its time.
        if (known && (history_.empty() || seconds - history_.back().seconds >= 0.05))
            history_.push_back({seconds, fraction});
        else if (known)
            history_.back().fraction = fraction;
    }
    wake_.notify_one();
}

double progress_line::time_left(double elapsed, double fraction, share_at earlier) {
    const double least_share = 0.05;
    // The negated comparisons also turn away NaN.
    if (!(fraction >= least_share) || !(elapsed > 0)) return -1.0;
    double pace = 0.0;
    // With half done at 20 s and 0.2 at 10 s, the pace is 0.03 a second, leaving about 17 s; the
    // average pace would give 20.
    if (elapsed > earlier.seconds) pace = (fraction - earlier.fraction) / (elapsed - earlier.seconds);
    if (!(pace > 0)) pace = fraction / elapsed;
    return std::max(0.0, (1 - fraction) / pace);
}

share_at progress_line::share_before(const std::vector<share_at>& history, double seconds) {
    const auto after = std::upper_bound(history.begin(), history.end(), seconds,
                                        [](double t, const share_at& s) { return t < s.seconds; });
    return after == history.begin() ? share_at{} : *(after - 1);
}

void progress_line::on_work(int done, int total, int, double work_done, double work_total, void* line) {
    static_cast<progress_line*>(line)->work(done, total, work_done, work_total);
}

std::string progress_line::text(const std::string& what, int done, int total, double elapsed, double fraction,
                                share_at earlier) {
    std::string line = "quorvane: " + what + ": ";
    if (total > 1 || (total == 1 && fraction < 0))
        line += std::to_string(done) + " of " + std::to_string(total) + " tests, ";
    const bool share = fraction >= 0 && total > 0 && done < total;
    if (share) {
        // Whole percents, never 100% before the end.
        char percent[32];
        std::snprintf(percent, sizeof percent, "%d%% done, ", std::min(99, static_cast<int>(100 * fraction)));
        line += percent;
    }
    line += clock_text(elapsed) + " elapsed";
    const double left = share ? time_left(elapsed, fraction, earlier) : -1.0;
    // The tests serve only when the share is unknown: 3 of 40 after 7.5 s gives 7.5 * 37 / 3 =
    // 92.5, shown as 1:33.
    if (left >= 0)
        line += ", about " + clock_text(std::ceil(left)) + " left";
    else if (!share && total > 0 && done > 0 && done < total)
        line += ", about " + clock_text(std::ceil(elapsed * (total - done) / done)) + " left";
    return line;
}

void progress_line::run() {
    using clock = std::chrono::steady_clock;
    // Held except during the waits, which keeps history_ and the flags steady while a line is
    // drawn.
    std::unique_lock<std::mutex> lock(mutex_);
    // First drawn after a second; then at each whole second, and when a
    // count changes, but not more than four times a second.
    if (wake_.wait_until(lock, start_ + std::chrono::seconds(1), [this] { return done_; })) return;
    for (;;) {
        changed_ = false;
        const clock::time_point drawn = clock::now();
        const double elapsed = std::chrono::duration<double>(drawn - start_).count();
        const std::string line = text(what_, finished_.load(), total_.load(), elapsed, fraction_.load(),
                                      share_before(history_, elapsed / 2));
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
        shown_ = true;
        const clock::time_point second = start_ + std::chrono::duration_cast<clock::duration>(
                                                      std::chrono::duration<double>(std::floor(elapsed) + 1));
        if (wake_.wait_until(lock, second, [this] { return done_ || changed_; }) && done_) return;
        // Ignores changed_, so a burst of reports ends in one redraw.
        if (wake_.wait_until(lock, drawn + std::chrono::milliseconds(250), [this] { return done_; })) return;
    }
}

}  // namespace qvcli
