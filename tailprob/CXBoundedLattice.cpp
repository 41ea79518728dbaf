/*
 * Lays out the points where blocks end and works out, for each, the range, stride and path count
 * of the sums before and after it. Diagonals sets the point ranges and offsets, Allocate sizes the
 * arrays, the constructor fills Shift, and only then can the two passes run, since both read
 * Shift. From their results KeptBound limits how many open values a point can hold between two
 * thresholds, without tabulating anything.
 */
#include "tailprob/CXBoundedLattice.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <numeric>
#include <utility>

#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWindowStride.h"

namespace {
// Bytes of the per-point planning arrays.
constexpr long long kBytesPerPoint = 9 * static_cast<long long>(sizeof(long long));
}  // namespace

// Entry 0 of blocks is not a block, so K is the size less one. The blocks from entry 1 on must add
// up to m + n, which leaves the last diagonal a single point.
CXBoundedLattice::CXBoundedLattice(int m, int n, long long stepM, long long stepN, std::vector<int> blocks,
                                   CXBoundedTailProb::ECounts kind, CXTabulationMonitor* monitor)
    : M(m),
      N(n),
      K(static_cast<int>(blocks.size()) - 1),
      Blocks(std::move(blocks)),
      Split(0),
      WideNodes(false),
      Mirrored(false),
      Widest(1),
      MaxBlock(0),
      MinU(0),
      MaxU(0),
      Monitor(monitor),
      BoundBytes(0) {
    Diagonals();
    Allocate();
    for (int k = 1; k <= K; ++k)
        for (int i = Lo[k]; i <= Hi[k]; ++i) {
            // The squared deviation counts once per member of the block: with stepM = 3, stepN =
            // 2, i = 2, Diag 3 and a block of 2, v is 6 - 2 = 4 and Shift is 32.
            const long long v = static_cast<long long>(i) * stepM - static_cast<long long>(Diag[k] - i) * stepN;
            Shift[At(k, i)] = static_cast<long long>(Blocks[k]) * (v * v);
        }
    BackwardPass();
    ForwardPass();
    // Index 0 is the single point of diagonal 0, so its rest covers whole paths.
    MinU = MinRest[0];
    MaxU = MaxRest[0];
    Mirrored = K == M + N;  // no ties: every block of one
    WideNodes = kind == CXBoundedTailProb::Exact128 && NeedWideNodes();
}

CXBoundedLattice::~CXBoundedLattice() {
    if (Monitor != nullptr) Monitor->ReleaseBytes(BoundBytes);
}

void CXBoundedLattice::Diagonals() {
    Diag.assign(static_cast<std::size_t>(K) + 1, 0);
    Lo.assign(Diag.size(), 0);
    Hi.assign(Diag.size(), 0);
    Offset.assign(Diag.size() + 1, 0);
    for (int k = 1; k <= K; ++k) {
        Diag[k] = Diag[k - 1] + Blocks[k];
        // Both i <= M and Diag - i <= N must hold: with M = 3 and N = 2, diagonal 4 has the points
        // 2 and 3.
        Lo[k] = std::max(0, Diag[k] - N);
        Hi[k] = std::min(Diag[k], M);
    }
    for (int k = 0; k <= K; ++k) Offset[k + 1] = Offset[k] + (Hi[k] - Lo[k] + 1);
    for (int k = 0; k <= K; ++k) Widest = std::max(Widest, Hi[k] - Lo[k] + 1);
    for (int k = 1; k <= K; ++k) MaxBlock = std::max(MaxBlock, Blocks[k]);
    // The halves meet at the block end nearest the middle.
    const long long total = static_cast<long long>(M) + N;
    Split = 0;
    // Doubling avoids halves for an odd total, and the strict comparison keeps the earlier of two
    // equally near ends: of 3 and 7 in 10, it takes 3.
    for (int k = 1; k <= K; ++k)
        if (std::llabs(2LL * Diag[k] - total) < std::llabs(2LL * Diag[Split] - total)) Split = k;
}

void CXBoundedLattice::Allocate() {
    const long long points = Points();
    // The arrays of the points, asked of the budget before they exist.
    const long long bytes = points * kBytesPerPoint + 4 * static_cast<long long>(sizeof(int)) * (K + 2);
    // Reserved before BoundBytes is set, so a refusal by exception leaves nothing to give back.
    // kBytesPerPoint stands for the nine arrays below and must grow with them.
    if (Monitor != nullptr) Monitor->ReserveBytes(bytes);
    BoundBytes = bytes;
    const std::size_t P = static_cast<std::size_t>(points);
    try {
        Shift.assign(P, 0);
        MinRest.assign(P, 0);
        MaxRest.assign(P, 0);
        MinPre.assign(P, 0);
        MaxPre.assign(P, 0);
        Stride.assign(P, 0);
        Paths.assign(P, 0.0);
        BackStride.assign(P, 0);
        BackPaths.assign(P, 0.0);
    } catch (...) {
        // The destructor does not run when the constructor throws, so the reservation is returned
        // here.
        if (Monitor != nullptr) Monitor->ReleaseBytes(BoundBytes);
        BoundBytes = 0;
        throw;
    }
}

void CXBoundedLattice::BackwardPass() {
    // The least and greatest rest, the stride of the sums from a point (its
    // own term included) and the block paths to the end. The end point has
    // no rest.
    BackPaths[static_cast<std::size_t>(Offset[K])] = 1.0;
    std::vector<long long> from;
    for (int k = K - 1; k >= 0; --k) {
        const int b = Blocks[k + 1];
        const std::size_t base = At(k + 1, Lo[k + 1]);
        const int count = Hi[k + 1] - Lo[k + 1] + 1;
        from.resize(static_cast<std::size_t>(count));
        for (int p = 0; p < count; ++p) from[p] = Shift[base + p] + MinRest[base + p];
        const CXWindowStride stride(from.data(), &BackStride[base], count, b + 1);
        for (int i = Lo[k]; i <= Hi[k]; ++i) {
            // A block of b moves i by 0 to b, so the window has at most b + 1 points: from i = 3
            // with b = 2 it is 3 to 5, cut to the next diagonal.
            const int a = std::max(i, Lo[k + 1]) - Lo[k + 1], z = std::min(i + b, Hi[k + 1]) - Lo[k + 1];
            long long lo = LLONG_MAX, hi = LLONG_MIN;
            double paths = 0.0;
            for (int p = a; p <= z; ++p) {
                lo = std::min(lo, from[p]);
                hi = std::max(hi, Shift[base + p] + MaxRest[base + p]);
                paths += BackPaths[base + p];
            }
            const std::size_t here = At(k, i);
            // The rest leaves out this point's own Shift, which is added when the diagonal before
            // reads it.
            MinRest[here] = lo;
            MaxRest[here] = hi;
            BackStride[here] = stride(a, z);
            BackPaths[here] = paths;
        }
    }
}

void CXBoundedLattice::ForwardPass() {
    // The range of partial sums, their stride and the number of block paths
    // into each point.
    Paths[0] = 1.0;
    for (int k = 1; k <= K; ++k) {
        const int b = Blocks[k];
        const std::size_t base = At(k - 1, Lo[k - 1]);
        const int count = Hi[k - 1] - Lo[k - 1] + 1;
        // MinPre already includes each source's Shift, so it serves directly where the backward
        // pass had to build a row of sums.
        const CXWindowStride stride(&MinPre[base], &Stride[base], count, b + 1);
        for (int i = Lo[k]; i <= Hi[k]; ++i) {
            const int a = std::max(i - b, Lo[k - 1]) - Lo[k - 1], z = std::min(i, Hi[k - 1]) - Lo[k - 1];
            long long lo = LLONG_MAX, hi = LLONG_MIN;
            double paths = 0.0;
            for (int p = a; p <= z; ++p) {
                lo = std::min(lo, MinPre[base + p]);
                hi = std::max(hi, MaxPre[base + p]);
                paths += Paths[base + p];
            }
            const std::size_t here = At(k, i);
            // Prefixes include the point's own Shift and rests do not, so adding the two counts
            // each term once.
            MinPre[here] = lo + Shift[here];
            MaxPre[here] = hi + Shift[here];
            Stride[here] = stride(a, z);
            Paths[here] = paths;
        }
    }
}

bool CXBoundedLattice::NeedWideNodes() const {
    // Node counts need 128 bits only where a half has 2^64 labellings into
    // (or out of) one of its points; doubles tell, rounding towards wide.
    std::vector<double> row(static_cast<std::size_t>(M) + 1, 0.0);
    auto pascal = [&](int rows) {
        std::fill(row.begin(), row.end(), 0.0);
        row[0] = 1.0;
        // Going down in c, each entry still adds its neighbour from the row before. Columns above
        // M are dropped: 4 rows with M = 2 leave 1, 4, 6, so the result is 6.
        for (int r = 1; r <= rows; ++r)
            for (int c = std::min(r, M); c >= 1; --c)
                row[static_cast<std::size_t>(c)] += row[static_cast<std::size_t>(c - 1)];
        return *std::max_element(row.begin(), row.end());
    };
    const double most = std::max(pascal(Diag[Split]), pascal(M + N - Diag[Split]));
    // The limit lies a little under 2^64, so rounding near it, or an infinite count, chooses wide
    // nodes.
    return !(most < 1.8e19);
}

long long CXBoundedLattice::KeptBound(long long vMin, long long vMax, long long stride, double paths,
                                      long long otherMin, long long otherMax, long long tLo, long long tHi,
                                      bool dense) {
    // A value stays open if its greatest total reaches tLo and its least stays below tHi. The
    // 128-bit type keeps these differences from overflowing.
    const __int128 lo = std::max<__int128>(static_cast<__int128>(tLo) - otherMax, vMin);
    const __int128 hi = std::min<__int128>(static_cast<__int128>(tHi) - otherMin - 1, vMax);
    if (lo > hi) return 0;
    __int128 values = 1;
    if (stride > 0) {
        const __int128 g = stride;
        // The first value on the stride's grid at or above lo: for values 10 to 50 with stride 6
        // and lo = 20 it is 22, and hi = 50 then gives 5 values, 22 to 46. A stride of 0 means one
        // value.
        const __int128 first = vMin + (lo - vMin + g - 1) / g * g;
        values = first > hi ? 0 : (hi - first) / g + 1;
    }
    // A list has no more distinct values than paths into its point, but a dense window also has
    // slots for values no path reaches.
    if (!dense && paths < static_cast<double>(values)) values = static_cast<__int128>(paths);
    return static_cast<long long>(values);
}

long long CXBoundedLattice::ForwardBound(long long at, long long tLo, long long tHi, bool dense) const {
    const std::size_t p = static_cast<std::size_t>(at);
    return KeptBound(MinPre[p], MaxPre[p], Stride[p], Paths[p], MinRest[p], MaxRest[p], tLo, tHi, dense);
}

long long CXBoundedLattice::BackwardBound(long long at, long long tLo, long long tHi, long long beforeMin,
                                          long long beforeMax, bool dense) const {
    const std::size_t p = static_cast<std::size_t>(at);
    // The rest lacks the point's own Shift, so it is added here, and beforeMin and beforeMax must
    // then leave that term out.
    return KeptBound(MinRest[p] + Shift[p], MaxRest[p] + Shift[p], BackStride[p], BackPaths[p], beforeMin, beforeMax,
                     tLo, tHi, dense);
}
