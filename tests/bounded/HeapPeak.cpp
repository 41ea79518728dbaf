#include "HeapPeak.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// Each block carries its requested size in a header of one maximal alignment
// unit, so that a release knows how many bytes it returns. The peak is raised
// by a compare-and-swap loop, so that no thread's high mark is lost.
namespace {

constexpr std::size_t kHeader = alignof(std::max_align_t);

std::atomic<long long> gLive(0), gBase(0), gPeak(0);

void* Allocate(std::size_t size) {
    void* raw = std::malloc(size + kHeader);
    if (raw == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(raw) = size;
    const long long now = gLive.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(raw) + kHeader;
}

void Release(void* p) noexcept {
    if (p == nullptr) return;
    void* raw = static_cast<char*>(p) - kHeader;
    gLive.fetch_sub(static_cast<long long>(*static_cast<std::size_t*>(raw)));
    std::free(raw);
}

void* AllocateOrNull(std::size_t size) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

namespace heappeak {

void Start() {
    const long long now = gLive.load();
    gBase = now;
    gPeak = now;
}
long long PeakBytes() { return gPeak.load() - gBase.load(); }
long long LiveBytes() { return gLive.load() - gBase.load(); }

}  // namespace heappeak

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
