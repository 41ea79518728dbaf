// Bytes held under a monitor's budget for as long as their holder lives.
#ifndef QUORVANE_CXHELDBYTES_H
#define QUORVANE_CXHELDBYTES_H

class CXTabulationMonitor;

// Reserve asks the monitor for bytes (its CXBudgetExceeded leaves the holder
// as it was); Release gives some back early; the destructor gives back what
// is still held, on every exit, exceptions included. Without a monitor
// (null) it only counts. Keep() hands what is held over to the caller: it
// stays accounted after the holder ends.
class CXHeldBytes {
public:
    explicit CXHeldBytes(CXTabulationMonitor* monitor);
    ~CXHeldBytes();
    CXHeldBytes(const CXHeldBytes&) = delete;
    CXHeldBytes& operator=(const CXHeldBytes&) = delete;

    void Reserve(long long bytes);
    void Release(long long bytes);
    void Keep();
    long long Held() const { return Bytes; }

private:
    CXTabulationMonitor* Monitor;
    long long Bytes;
};

#endif
