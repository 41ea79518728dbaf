// Large buffers of plain words, straight from the operating system.
#ifndef QUORVANE_CXPAGEBUFFER_H
#define QUORVANE_CXPAGEBUFFER_H

#include <cstddef>

// A buffer of at least 16 MiB is mapped from the system where it can be (its
// pages go back to the system when it is freed, and on Linux it may be given
// huge pages, which take a fraction of the page faults of small ones: most
// of the cost of a tabulation that touches gigabytes on many threads). A
// smaller one, or any where mapping is not available, comes from operator
// new, which reuses the memory of the buffers freed before it (mapping a few
// megabytes anew for every tabulation costs more than it saves). The contents start undefined; the alignment is at least 16 bytes.
// Allocation failure throws std::bad_alloc.
class CXPageBuffer {
public:
    CXPageBuffer() = default;
    explicit CXPageBuffer(std::size_t bytes);
    ~CXPageBuffer();
    CXPageBuffer(CXPageBuffer&& other) noexcept;
    CXPageBuffer& operator=(CXPageBuffer&& other) noexcept;
    CXPageBuffer(const CXPageBuffer&) = delete;
    CXPageBuffer& operator=(const CXPageBuffer&) = delete;

    void* Data() const { return Start; }
    std::size_t Bytes() const { return Size; }
    explicit operator bool() const { return Start != nullptr; }
    // Frees the buffer; it is empty afterwards.
    void Reset();

    static const std::size_t kMapBytes = std::size_t(16) << 20;

private:
    void* Start = nullptr;
    std::size_t Size = 0;
    bool Mapped = false;
};

#endif
