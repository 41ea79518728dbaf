#include "progress_monitor.h"

#include <cstdio>

namespace qvcli {

progress_monitor::progress_monitor(long long max_bytes, bool show)
    : CXTabulationMonitor(max_bytes), show_(show), shown_(false), start_(std::chrono::steady_clock::now()) {}

progress_monitor::~progress_monitor() { finish(); }

void progress_monitor::Progress(int rows_done, int rows_total) {
    if (!show_) return;
    // One clock reading per row: rows are few, and each is long when it matters.
    if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
    std::fprintf(stderr, "\rquorvane: tabulating: %d of %d rows", rows_done, rows_total);
    std::fflush(stderr);
    shown_ = true;
}

void progress_monitor::finish() {
    if (!shown_) return;
    // Carriage return and erase to the end of the line.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace qvcli
