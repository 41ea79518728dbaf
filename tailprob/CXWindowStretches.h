// The stretches of the nonzero counts of a dense window, and the sums of its
// counts from each block of slots on: the sums of the next diagonal, the
// counts that reach every threshold and the ends of the open runs skip the
// zeros of sparse windows with them.
#ifndef QUORVANE_CXWINDOWSTRETCHES_H
#define QUORVANE_CXWINDOWSTRETCHES_H

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "tailprob/CXBoundedFootprint.h"
#include "tailprob/CXBoundedLattice.h"
#include "tailprob/CXCompensatedCount.h"

// Whether dense windows keep their stretches and block sums: where a block
// holds 8 observations or more on average (few levels, whose windows have
// long runs of zeros). Among small blocks the windows are nearly full and
// the bookkeeping costs more than it saves (three times the time of the
// wine table on one thread).
inline bool StretchesPay(const CXBoundedLattice& lattice) {
    return static_cast<long long>(lattice.M) + lattice.N >= 8LL * lattice.K;
}

template <class Node>
struct CXWindowStretches {
    static constexpr long long kZeroGap = CXBoundedFootprint::kZeroGap;
    static constexpr long long kSumBlock = CXBoundedFootprint::kSumBlock;
    // Block sums change the order in which a tail is added up: not for
    // double or compensated counts, whose rounded sums keep their order.
    static constexpr bool kTailSums =
        !std::is_same<Node, double>::value && !std::is_same<Node, CXCompensatedCount>::value;

    // Slots [out[2j], out[2j + 1]) of counts[0..size) hold every nonzero
    // count; a stretch ends where more than kZeroGap zeros follow.
    static void Find(const Node* counts, long long size, std::vector<long long>& out) {
        for (int pass = 0; pass < 2; ++pass) {
            long long n = 0, begin = -1, last = -1;
            auto close = [&]() {
                if (pass == 1) {
                    out[static_cast<std::size_t>(2 * n)] = begin;
                    out[static_cast<std::size_t>(2 * n + 1)] = last + 1;
                }
                ++n;
            };
            for (long long x = 0; x < size; ++x) {
                if (counts[static_cast<std::size_t>(x)] == Node(0)) continue;
                if (begin >= 0 && x - last > kZeroGap) {
                    close();
                    begin = -1;
                }
                if (begin < 0) begin = x;
                last = x;
            }
            if (begin >= 0) close();
            if (pass == 0) out.assign(static_cast<std::size_t>(2 * n), 0);
        }
    }

    // tail[b]: the sum of the counts from slot b kSumBlock on, each block's
    // own sum added to the sum of those above it (none without kTailSums).
    static void BlockSums(const Node* counts, long long size, std::vector<Node>& tail) {
        const long long blocks = kTailSums ? (size + kSumBlock - 1) / kSumBlock : 0;
        tail.assign(static_cast<std::size_t>(blocks), Node(0));
        Node above(0);
        for (long long bk = blocks - 1; bk >= 0; --bk) {
            Node sum(0);
            for (long long x = bk * kSumBlock; x < std::min(size, (bk + 1) * kSumBlock); ++x)
                sum += counts[static_cast<std::size_t>(x)];
            above = sum + above;
            tail[static_cast<std::size_t>(bk)] = above;
        }
    }

    // The first of the n stretches st that ends after slot x (n when none).
    static long long After(const long long* st, long long n, long long x) {
        long long j0 = 0, j1 = n;
        while (j0 < j1) {
            const long long mid = j0 + (j1 - j0) / 2;
            if (st[2 * mid + 1] <= x)
                j0 = mid + 1;
            else
                j1 = mid;
        }
        return j0;
    }

    // The sum of counts[e..size): the rest of e's block, then the sum from
    // the next block on.
    static Node TailFrom(const Node* counts, long long size, const std::vector<Node>& tail, long long e) {
        Node sum(0);
        const long long bk = e / kSumBlock;
        for (long long x = e; x < std::min(size, (bk + 1) * kSumBlock); ++x) sum += counts[static_cast<std::size_t>(x)];
        if (bk + 1 < static_cast<long long>(tail.size())) sum += tail[static_cast<std::size_t>(bk) + 1];
        return sum;
    }
};

#endif
