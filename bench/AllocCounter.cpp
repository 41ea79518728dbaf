#include "AllocCounter.h"

#include <cstdlib>
#include <new>

// Each block carries its requested size in a header of one maximal alignment
// unit, so that a release knows how many bytes it returns. The benchmarks run
// on one thread; the counters are plain.
namespace {

constexpr std::size_t kHeader = alignof(std::max_align_t);

long long gAllocations = 0;
long long gLive = 0;
long long gPeak = 0;
long long gLargest = 0;
long long gBase = 0;  // bytes held at the last Reset

void* Allocate(std::size_t size) {
    void* raw = std::malloc(size + kHeader);
    if (raw == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(raw) = size;
    ++gAllocations;
    gLive += static_cast<long long>(size);
    if (gLive > gPeak) gPeak = gLive;
    if (static_cast<long long>(size) > gLargest) gLargest = static_cast<long long>(size);
    return static_cast<char*>(raw) + kHeader;
}

void Release(void* p) {
    if (p == nullptr) return;
    void* raw = static_cast<char*>(p) - kHeader;
    gLive -= static_cast<long long>(*static_cast<std::size_t*>(raw));
    std::free(raw);
}

}  // namespace

namespace benchalloc {

void Reset() {
    gAllocations = 0;
    gBase = gLive;
    gPeak = gLive;
    gLargest = 0;
}

Snapshot Read() { return Snapshot{gAllocations, gLive - gBase, gPeak - gBase, gLargest}; }

}  // namespace benchalloc

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
