// Tabulation observer of the tool: enforces the memory budget and, on a
// terminal, shows how many rows of the lattice are done.
#ifndef QUORVANE_TOOLS_PROGRESS_MONITOR_H
#define QUORVANE_TOOLS_PROGRESS_MONITOR_H

#include <chrono>

#include "tailprob/CXTabulationMonitor.h"

namespace qvcli {

class progress_monitor : public CXTabulationMonitor {
public:
    // show: whether progress may be written to standard error at all. Nothing
    // is written until a second has passed since construction.
    progress_monitor(long long max_bytes, bool show);
    ~progress_monitor() override;
    progress_monitor(const progress_monitor&) = delete;
    progress_monitor& operator=(const progress_monitor&) = delete;

    void Progress(int rows_done, int rows_total) override;
    // Erases the progress line, if one was written.
    void finish();

private:
    bool show_;
    bool shown_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace qvcli

#endif
