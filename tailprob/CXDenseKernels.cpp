/*
 * Adds scaled runs of 64-bit words, wrapping modulo 2^64, and copies bytes with stores that bypass
 * the cache.
 */
#include "tailprob/CXDenseKernels.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif
void AddWords(std::uint64_t* __restrict into, const std::uint64_t* __restrict in, long long n, std::uint64_t w) {
    if (w == 1) {
        for (long long x = 0; x < n; ++x) into[x] += in[x];
    } else {
        for (long long x = 0; x < n; ++x) into[x] += in[x] * w;
    }
}
}  // namespace

// The two runs must not overlap, because AddWords declares both pointers restrict.
void CXDenseKernels::AddRun(std::uint64_t* into, const std::uint64_t* in, long long n, std::uint64_t w) {
    AddWords(into, in, n, w);
}

void CXDenseKernels::StreamBytes(void* to, const void* from, std::size_t bytes) {
#if defined(__SSE2__)
    char* d = static_cast<char*>(to);
    const char* s = static_cast<const char*>(from);
    // The streaming store needs a target aligned to 16 bytes, so up to 15 bytes go ahead by
    // memcpy: an address ending in hex 9 gives 7, an aligned one 0.
    std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(d) & 15)) & 15;
    if (head > bytes) head = bytes;
    std::memcpy(d, s, head);
    d += head;
    s += head;
    bytes -= head;
    for (; bytes >= 16; bytes -= 16, d += 16, s += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    std::memcpy(d, s, bytes);
    _mm_sfence();
#else
    std::memcpy(to, from, bytes);
#endif
}
