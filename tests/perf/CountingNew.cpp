/*
 * Replaces the global allocation operators so that a stretch of code can be measured for
 * allocations, releases, peak bytes and request sizes. Each form of new and delete here goes
 * through Allocate or Release, which update shared counters. Start resets the figures and opens
 * the recording, Stop closes it, and the query functions then read the results. Start must have
 * run before Sizes, which dereferences the log it creates.
 */
#include "CountingNew.h"

#include <cstdlib>
#include <new>

// Each block carries its requested size in a header of one maximal alignment
// unit, so that a release knows how many bytes it returns.
namespace {

// malloc returns maximally aligned memory, so shifting by one such unit keeps the caller's pointer
// aligned.
constexpr std::size_t kHeader = alignof(std::max_align_t);
constexpr std::size_t kCapacity = 1 << 20;

bool gRecording = false;
bool gOverflow = false;
long long gAllocations = 0, gReleases = 0;
long long gLive = 0, gBase = 0, gPeak = 0;
std::vector<std::size_t>* gSizes = nullptr;

void* Allocate(std::size_t size) {
    void* raw = std::malloc(size + kHeader);
    if (raw == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(raw) = size;
    // Counted even when not recording, so that releasing an older block later still balances.
    gLive += static_cast<long long>(size);
    if (gRecording) {
        ++gAllocations;
        if (gLive > gPeak) gPeak = gLive;
        // Growing the log would call operator new and re-enter this function, so sizes beyond the
        // capacity are dropped while the counters go on.
        if (gSizes->size() < gSizes->capacity())
            gSizes->push_back(size);
        else
            gOverflow = true;
    }
    return static_cast<char*>(raw) + kHeader;
}

void Release(void* p) noexcept {
    if (p == nullptr) return;
    void* raw = static_cast<char*>(p) - kHeader;
    gLive -= static_cast<long long>(*static_cast<std::size_t*>(raw));
    if (gRecording) ++gReleases;
    std::free(raw);
}

}  // namespace

namespace counting {

void Start() {
    if (gSizes == nullptr) {
        gSizes = new std::vector<std::size_t>();
        gSizes->reserve(kCapacity);
    }
    gSizes->clear();
    gOverflow = false;
    gAllocations = gReleases = 0;
    // Taken after the reserve, so the log's own buffer stays out of the figures.
    gBase = gPeak = gLive;
    gRecording = true;
}

void Stop() { gRecording = false; }
long long Allocations() { return gAllocations; }
long long Releases() { return gReleases; }
long long PeakBytes() { return gPeak - gBase; }
// Negative when older blocks are released: 500 live at Start, 100 allocated and 300 released give
// -200. It still moves after Stop.
long long LiveBytes() { return gLive - gBase; }
const std::vector<std::size_t>& Sizes() { return *gSizes; }
bool Overflowed() { return gOverflow; }

}  // namespace counting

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
