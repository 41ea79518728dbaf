// Replacement of every form of the global operator new and delete, backed by
// malloc and free, with the counters of AllocControl.h.
#include "AllocControl.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Routes the forms of operator new through Allocate and those of delete through Release, so that
// one live count covers plain, array, nothrow and aligned requests. Arm resets the sequence number
// and the flag and sets the failure point before it raises armed; from then on Allocate numbers
// the requests and returns null for the matching one, which the throwing forms turn into
// std::bad_alloc. The counters are constant-initialised atomics, so they are ready for allocations
// made during static initialisation.
std::atomic<long long> live{0};
std::atomic<bool> armed{false};
std::atomic<long long> seen{0};
std::atomic<long long> failAt{0};
std::atomic<bool> fired{false};

// Null when the injected failure is due or malloc has nothing left.
void* Allocate(std::size_t size, std::size_t align) {
    if (armed.load(std::memory_order_relaxed)) {
        // fetch_add returns the old value, so numbering starts at 1 and concurrent threads get
        // distinct numbers. A failAt of 0 therefore matches no request, which gives pure counting.
        const long long k = seen.fetch_add(1, std::memory_order_relaxed) + 1;
        if (k == failAt.load(std::memory_order_relaxed)) {
            fired.store(true, std::memory_order_relaxed);
            // Leaves before malloc and before the live count is raised, so an injected failure
            // does not look like a leak.
            return nullptr;
        }
    }
    // malloc(0) may return null, which the callers would take for a failure.
    if (size == 0) size = 1;
    void* p = nullptr;
    // Memory from posix_memalign is released with free just like that from malloc, so Release
    // needs no record of the alignment.
    if (align <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, align, size) != 0) {
        p = nullptr;
    }
    if (p != nullptr) live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void* AllocateOrThrow(std::size_t size, std::size_t align) {
    void* p = Allocate(size, align);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void Release(void* p) noexcept {
    // Deleting null is legal and must not lower the live count.
    if (p == nullptr) return;
    live.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

namespace alloccontrol {

long long Live() { return live.load(); }

void Arm(long long k) {
    seen.store(0);
    fired.store(false);
    failAt.store(k);
    armed.store(true);
}

// Leaves seen and fired as they are, so that Seen and Fired can be read after the window is
// closed.
void Disarm() { armed.store(false); }
long long Seen() { return seen.load(); }
bool Fired() { return fired.load(); }

}  // namespace alloccontrol

void* operator new(std::size_t size) { return AllocateOrThrow(size, kPlain); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, kPlain); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, kPlain); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) {
    return AllocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
