/*
 * Owns one block of raw memory, taken from mmap or operator new according to its size, and records
 * which, because Reset must free it the same way. The destructor and move assignment both free
 * through Reset.
 */
#include "tailprob/CXPageBuffer.h"

#include <new>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define QUORVANE_HAVE_MMAP 1
#endif

CXPageBuffer::CXPageBuffer(std::size_t bytes) : Size(bytes) {
    if (bytes == 0) return;
#ifdef QUORVANE_HAVE_MMAP
    if (bytes >= kMapBytes) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
#ifdef MADV_HUGEPAGE
            // A hint only: where huge pages are not to be had it changes nothing.
            madvise(p, bytes, MADV_HUGEPAGE);
#endif
            Start = p;
            Mapped = true;
            return;
        }
        // A refused mapping is reported at once; operator new is not tried in its place.
        throw std::bad_alloc();
    }
#endif
    Start = ::operator new(bytes);
}

CXPageBuffer::~CXPageBuffer() { Reset(); }

CXPageBuffer::CXPageBuffer(CXPageBuffer&& other) noexcept
    : Start(std::exchange(other.Start, nullptr)),
      Size(std::exchange(other.Size, 0)),
      Mapped(std::exchange(other.Mapped, false)) {}

CXPageBuffer& CXPageBuffer::operator=(CXPageBuffer&& other) noexcept {
    // Without this test a self-move would free the buffer and leave it empty.
    if (this != &other) {
        Reset();
        Start = std::exchange(other.Start, nullptr);
        Size = std::exchange(other.Size, 0);
        Mapped = std::exchange(other.Mapped, false);
    }
    return *this;
}

void CXPageBuffer::Reset() {
    if (Start == nullptr) return;
#ifdef QUORVANE_HAVE_MMAP
    if (Mapped) {
        // munmap needs the mapped length, so Size is cleared only afterwards.
        munmap(Start, Size);
    } else {
        ::operator delete(Start);
    }
#else
    ::operator delete(Start);
#endif
    Start = nullptr;
    Size = 0;
    Mapped = false;
}
