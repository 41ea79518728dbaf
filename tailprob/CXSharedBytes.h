// Bytes held by one tabulation under a monitor's budget, from any thread.
#ifndef QUORVANE_CXSHAREDBYTES_H
#define QUORVANE_CXSHAREDBYTES_H

#include <mutex>

#include "tailprob/CXHeldBytes.h"

// The library's holder behind a lock. Whatever is still held is released at
// the end.
class CXSharedBytes {
public:
    explicit CXSharedBytes(CXTabulationMonitor* monitor) : Held(monitor) {}
    void Reserve(long long bytes);
    void Release(long long bytes);

private:
    CXHeldBytes Held;
    std::mutex Lock;
};

#endif
