// The innermost loops of the dense windows of a one-statistic tabulation.
#ifndef QUORVANE_CXDENSEKERNELS_H
#define QUORVANE_CXDENSEKERNELS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tailprob/CXCompensatedCount.h"

// Words written by the stores that bypass the cache: a diagonal of at least
// kStreamBytes, far beyond the cache.
struct CXDenseKernels {
    static constexpr long long kStreamBytes = 16LL << 20;

    // into[x] += in[x] w for x below n. For 64-bit words it is compiled for
    // the vector units of several x86 generations, the best one chosen when
    // the library is loaded. (Compensated counts are summed unpacked:
    // CXCompensatedCount::AddRun.)
    template <class Word>
    static void AddRun(Word* into, const Word* in, long long n, Word w) {
        if (w == Word(1)) {
            for (long long x = 0; x < n; ++x) into[x] += in[x];
        } else {
            for (long long x = 0; x < n; ++x) into[x] += in[x] * w;
        }
    }
    static void AddRun(std::uint64_t* into, const std::uint64_t* in, long long n, std::uint64_t w);

    // Sets n words to 0.
    template <class Word>
    static void Zero(Word* words, long long n) {
        std::fill(words, words + n, Word(0));
    }

    // words[0] + ... + words[n - 1], in index order.
    template <class Word>
    static Word Sum(const Word* words, long long n) {
        Word sum(0);
        for (long long x = 0; x < n; ++x) sum += words[x];
        return sum;
    }
    static CXCompensatedCount Sum(const CXCompensatedCount* words, long long n) {
        return CXCompensatedCount::Total(words, n);
    }

    // Copies n words to memory that is not read again soon: on x86 by stores
    // that bypass the cache, which spares reading every line before it is
    // written; then fenced, so that the words are seen by the threads that
    // read them after the pool's join.
    template <class Word>
    static void StreamOut(Word* to, const Word* from, long long n) {
        if (n > 0) StreamBytes(to, from, static_cast<std::size_t>(n) * sizeof(Word));
    }
    static void StreamBytes(void* to, const void* from, std::size_t bytes);
};

#endif
