#include "tailprob/CXBoundedTailProb.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "statistic/CXTieBlocks.h"
#include "tailprob/CXCVMTailProb.h"
#include "tailprob/CXHeldBytes.h"
#include "tailprob/CXPageBuffer.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWorkerPool.h"

namespace {

using U128 = unsigned __int128;

int Smaller(int m, int n) { return m > n ? n : m; }
int Larger(int m, int n) { return m > n ? m : n; }

long long Clamp(__int128 v) {
    if (v < LLONG_MIN) return LLONG_MIN;
    if (v > LLONG_MAX) return LLONG_MAX;
    return static_cast<long long>(v);
}

U128 Gcd(U128 a, U128 b) {
    while (b != 0) {
        const U128 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// C(m + n, m) in 128 bits, or false when it is 2^128 or more. Each step
// C(n + k, k) = C(n + k - 1, k - 1) (n + k) / k is exact; dividing k out of
// the factors first keeps the product from overflowing before the result does.
bool ExactBinomial(int m, int n, U128& out) {
    U128 c = 1;
    for (int k = 1; k <= m; ++k) {
        U128 num = static_cast<U128>(n) + static_cast<U128>(k);
        U128 den = static_cast<U128>(k);
        U128 g = Gcd(c, den);
        U128 part = c / g;
        den /= g;
        num /= den;  // den divides num here, since C(n + k, k) is an integer
        if (__builtin_mul_overflow(part, num, &c)) return false;
    }
    out = c;
    return true;
}

// C(m + n, m) rounded once to the nearest long double (a tie to the even
// mantissa): exact in 32-bit limbs by the same steps as ExactBinomial, each
// multiplication by n + k followed by the exact division by k. Infinite
// beyond the long double range.
long double LongBinomial(int m, int n) {
    std::vector<std::uint32_t> c(1, 1);
    for (int k = 1; k <= m; ++k) {
        const std::uint64_t f = static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(k);
        std::uint64_t carry = 0;
        for (std::uint32_t& w : c) {
            const std::uint64_t v = static_cast<std::uint64_t>(w) * f + carry;
            w = static_cast<std::uint32_t>(v);
            carry = v >> 32;
        }
        while (carry != 0) {
            c.push_back(static_cast<std::uint32_t>(carry));
            carry >>= 32;
        }
        std::uint64_t rest = 0;
        for (std::size_t i = c.size(); i-- > 0;) {
            const std::uint64_t v = (rest << 32) | c[i];
            c[i] = static_cast<std::uint32_t>(v / static_cast<std::uint64_t>(k));
            rest = v % static_cast<std::uint64_t>(k);
        }
        while (c.size() > 1 && c.back() == 0) c.pop_back();
    }
    // Its top 64 bits, the next one to round, the rest sticky.
    const int words = static_cast<int>(c.size());
    int top = 31;
    while (((c.back() >> top) & 1) == 0) --top;
    const long long bits = 32LL * (words - 1) + top + 1;
    auto bit = [&](long long at) { return at < 0 ? 0U : (c[static_cast<std::size_t>(at / 32)] >> (at % 32)) & 1U; };
    std::uint64_t mant = 0;
    for (long long at = bits - 1; at >= bits - 64; --at) mant = (mant << 1) | bit(at);
    const long long drop = bits > 64 ? bits - 64 : 0;
    if (bits < 64) mant >>= 64 - bits;
    bool round = drop > 0 && bit(drop - 1) != 0, sticky = false;
    for (long long at = drop - 2; at >= 0 && !sticky; --at) sticky = bit(at) != 0;
    if (round && (sticky || (mant & 1) != 0)) {
        if (++mant == 0) return std::ldexp(1.0L, static_cast<int>(drop + 64));
    }
    return std::ldexp(static_cast<long double>(mant), static_cast<int>(drop));
}

// Dense windows: slots summed at a time (a thread's staging chunk), and the
// bytes of a diagonal's bookkeeping per point (its window, its chunk or
// tile entries) and per open run of a source.
constexpr long long kWindowChunk = 4096;
constexpr long long kWindowBytesPerPoint = 64;
constexpr long long kRunBytes = 48;

// Bytes of the per-point planning arrays.
constexpr long long kBytesPerPoint = 9 * static_cast<long long>(sizeof(long long));
// Bytes accounted for each point of a diagonal being tabulated (its list's
// header and two bucket counts), and once per tabulation.
constexpr long long kListHeaderBytes = 48;
constexpr long long kFixedBytes = 4096;
// Bytes per thread of a tabulation's per-worker bookkeeping (scratch, staging
// and progress slots, the pool's thread), and per threshold of a call
// (thresholds sorted, counts, p-values).
constexpr long long kThreadBytes = 512;
constexpr long long kAskedBytes = 48;
// The header of a vector.
constexpr long long kVectorBytes = static_cast<long long>(sizeof(std::vector<long long>));

// Raised in a worker that stops because another one failed.
struct CXSiblingFailed {};

// Bytes held by one tabulation under the monitor's budget, from any thread:
// the library's holder behind a lock. Whatever is still held is released at
// the end.
class CXSharedBytes {
public:
    explicit CXSharedBytes(CXTabulationMonitor* monitor) : Held(monitor) {}
    void Reserve(long long bytes) {
        const std::lock_guard<std::mutex> hold(Lock);
        Held.Reserve(bytes);
    }
    void Release(long long bytes) {
        const std::lock_guard<std::mutex> hold(Lock);
        Held.Release(bytes);
    }

private:
    CXHeldBytes Held;
    std::mutex Lock;
};

// The open partial statistics of one point, ascending, and their counts:
// a node list holds its values; a dense window holds none, its value x being
// Base + x Step (some of its counts may be 0).
template <class Count>
struct CXList {
    std::unique_ptr<long long[]> Values;
    std::unique_ptr<Count[]> Own;  // the counts, unless they lie in a diagonal's buffer
    Count* Counts = nullptr;
    long long Size = 0;
    long long Base = 0, Step = 0;
    long long Value(long long x) const { return Values ? Values[x] : Base + x * Step; }
    static constexpr long long kNodeBytes = static_cast<long long>(sizeof(long long) + sizeof(Count));
};

// Copies n words to memory that is not read again soon (a diagonal of at
// least kStreamBytes, far beyond the cache): on x86 by stores that bypass
// the cache, which spares reading every line before it is written; then
// fenced, so that the words are seen by the threads that read them after the
// pool's join.
constexpr long long kStreamBytes = 16LL << 20;

template <class Word>
void StreamOut(Word* to, const Word* from, long long n) {
    if (n <= 0) return;
#if defined(__SSE2__)
    char* d = reinterpret_cast<char*>(to);
    const char* s = reinterpret_cast<const char*>(from);
    std::size_t bytes = static_cast<std::size_t>(n) * sizeof(Word);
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
    std::copy(from, from + n, to);
#endif
}

// into[x] += in[x] w for x below n: the innermost loop of the dense
// windows. For 64-bit words it is compiled for the vector units of several
// x86 generations, the best one chosen when the library is loaded.
template <class Word>
void AddRun(Word* into, const Word* in, long long n, Word w) {
    if (w == Word(1)) {
        for (long long x = 0; x < n; ++x) into[x] += in[x];
    } else {
        for (long long x = 0; x < n; ++x) into[x] += in[x] * w;
    }
}
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif
void AddRun(std::uint64_t* __restrict into, const std::uint64_t* __restrict in, long long n, std::uint64_t w) {
    if (w == 1) {
        for (long long x = 0; x < n; ++x) into[x] += in[x];
    } else {
        for (long long x = 0; x < n; ++x) into[x] += in[x] * w;
    }
}

// Index of the first value at least v in a dense window (Size when none).
template <class Count>
long long FirstAtLeast(const CXList<Count>& l, long long v) {
    if (v <= l.Base) return 0;
    if (l.Step == 0 || l.Size <= 1) return l.Size;  // one value, below v
    const __int128 x = (static_cast<__int128>(v) - l.Base + l.Step - 1) / l.Step;
    return x >= l.Size ? l.Size : static_cast<long long>(x);
}

// A worker's merge buffer, kept for the whole tabulation.
template <class Count>
struct CXScratch {
    std::unique_ptr<long long[]> Values;
    std::unique_ptr<Count[]> Counts;
    long long Capacity = 0;
};

}  // namespace

CXBoundedTailProb::CXBoundedTailProb(int m, int n, const int* blocks, int blockCount, CXTabulationMonitor* monitor)
    : CXCVM(Smaller(m, n), Larger(m, n)),
      Storage(AnyStorage),
      NodesStored(0),
      PeakNodes(0),
      ThreadsUsed(0),
      Monitor(monitor),
      Kind(Rounded),
      TotalWord(0),
      TotalDouble(0.0),
      TotalLong(0.0L),
      MinU(0),
      MaxU(0),
      BoundBytes(0),
      K(0),
      Split(0),
      WideNodes(false),
      Mirrored(false) {
    if (!CXCVMTailProb::StatisticsFit(SizeM, SizeN))
        throw std::overflow_error("sample sizes beyond the supported range");
    const long long total = static_cast<long long>(SizeM) + SizeN;
    if (blocks == nullptr || blockCount == 0) {
        if (total > INT_MAX - 1) throw std::overflow_error("sample sizes beyond the supported range");
        K = static_cast<int>(total);
        Blocks.assign(static_cast<std::size_t>(K) + 1, 1);
        Blocks[0] = 0;
    } else {
        CXTieBlocks::CheckedSizes(blocks, blockCount, total, Blocks);
        K = blockCount;
    }

    if (ExactBinomial(SizeM, SizeN, TotalWord)) {
        Kind = (TotalWord >> 64) == 0 ? Exact64 : Exact128;
        TotalDouble = Ratio(TotalWord, 1);
    } else {
        // Beyond 2^128 the total is a double, by Pascal rows as the full
        // tabulation forms it; far beyond the double range is recognised
        // without the rows.
        double logTotal = 0.0;
        for (int k = 1; k <= SizeM && logTotal <= 710.0; ++k)
            logTotal += std::log((static_cast<double>(SizeN) + k) / k);
        if (logTotal > 710.0) {
            // Beyond the double range counts are long doubles, where those
            // reach further (an exponent of 15 bits), the total rounded once.
            if (std::numeric_limits<long double>::max_exponent <= std::numeric_limits<double>::max_exponent)
                throw std::overflow_error("sample sizes beyond the supported range");
            const double ln2 = std::log(2.0);
            const double limit = (std::numeric_limits<long double>::max_exponent - 64) * ln2;
            double logLong = 0.0;
            for (int k = 1; k <= SizeM && logLong <= limit; ++k)
                logLong += std::log((static_cast<double>(SizeN) + k) / k);
            if (logLong > limit) throw std::overflow_error("sample sizes beyond the supported range");
            TotalLong = LongBinomial(SizeM, SizeN);
            TotalDouble = std::numeric_limits<double>::infinity();
            Kind = Extended;
        } else {
            std::vector<double> row(static_cast<std::size_t>(SizeM) + 1, 1.0);
            for (int j = 1; j <= SizeN; ++j)
                for (int k = 1; k <= SizeM; ++k) row[k] += row[k - 1];
            TotalDouble = row[static_cast<std::size_t>(SizeM)];
            TotalLong = TotalDouble;
            Kind = Rounded;
            if (!(TotalDouble <= DBL_MAX)) {
                // Just past the double range by the rows' rounding.
                TotalLong = LongBinomial(SizeM, SizeN);
                TotalDouble = std::numeric_limits<double>::infinity();
                Kind = Extended;
            }
        }
    }
    Plan();
}

CXBoundedTailProb::~CXBoundedTailProb() {
    if (Monitor != nullptr) Monitor->ReleaseBytes(BoundBytes);
}

void CXBoundedTailProb::Plan() {
    const int M = SizeM, N = SizeN;
    Diag.assign(static_cast<std::size_t>(K) + 1, 0);
    Lo.assign(Diag.size(), 0);
    Hi.assign(Diag.size(), 0);
    Offset.assign(Diag.size() + 1, 0);
    for (int k = 1; k <= K; ++k) {
        Diag[k] = Diag[k - 1] + Blocks[k];
        Lo[k] = std::max(0, Diag[k] - N);
        Hi[k] = std::min(Diag[k], M);
    }
    for (int k = 0; k <= K; ++k) Offset[k + 1] = Offset[k] + (Hi[k] - Lo[k] + 1);
    // The halves meet at the block end nearest the middle.
    const long long total = static_cast<long long>(M) + N;
    Split = 0;
    for (int k = 1; k <= K; ++k)
        if (std::llabs(2LL * Diag[k] - total) < std::llabs(2LL * Diag[Split] - total)) Split = k;
    const long long points = Offset[K + 1];
    // The arrays below, asked of the budget before they exist.
    const long long bytes = points * kBytesPerPoint + 4 * static_cast<long long>(sizeof(int)) * (K + 2);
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
        if (Monitor != nullptr) Monitor->ReleaseBytes(BoundBytes);
        BoundBytes = 0;
        throw;
    }
    for (int k = 1; k <= K; ++k)
        for (int i = Lo[k]; i <= Hi[k]; ++i) {
            const long long v = static_cast<long long>(i) * StepM - static_cast<long long>(Diag[k] - i) * StepN;
            Shift[static_cast<std::size_t>(Offset[k] + i - Lo[k])] = static_cast<long long>(Blocks[k]) * (v * v);
        }
    // Backward: the least and greatest rest, the stride of the sums from a
    // point (its own term included) and the block paths to the end. The end
    // point has no rest.
    BackPaths[static_cast<std::size_t>(Offset[K])] = 1.0;
    for (int k = K - 1; k >= 0; --k) {
        const int b = Blocks[k + 1];
        for (int i = Lo[k]; i <= Hi[k]; ++i) {
            long long lo = LLONG_MAX, hi = LLONG_MIN, g = 0, first = 0;
            double paths = 0.0;
            bool any = false;
            for (int j = std::max(i, Lo[k + 1]); j <= std::min(i + b, Hi[k + 1]); ++j) {
                const std::size_t at = static_cast<std::size_t>(Offset[k + 1] + j - Lo[k + 1]);
                const long long from = Shift[at] + MinRest[at];
                if (!any) first = from;
                any = true;
                g = std::gcd(g, std::gcd(BackStride[at], from - first < 0 ? first - from : from - first));
                lo = std::min(lo, from);
                hi = std::max(hi, Shift[at] + MaxRest[at]);
                paths += BackPaths[at];
            }
            const std::size_t here = static_cast<std::size_t>(Offset[k] + i - Lo[k]);
            MinRest[here] = lo;
            MaxRest[here] = hi;
            BackStride[here] = g;
            BackPaths[here] = paths;
        }
    }
    // Forward: the range of partial sums, their stride and the number of
    // block paths into each point.
    Paths[0] = 1.0;
    for (int k = 1; k <= K; ++k) {
        const int b = Blocks[k];
        for (int i = Lo[k]; i <= Hi[k]; ++i) {
            long long lo = LLONG_MAX, hi = LLONG_MIN, g = 0, first = 0;
            double paths = 0.0;
            bool any = false;
            for (int s = std::max(i - b, Lo[k - 1]); s <= std::min(i, Hi[k - 1]); ++s) {
                const std::size_t at = static_cast<std::size_t>(Offset[k - 1] + s - Lo[k - 1]);
                if (!any) first = MinPre[at];
                any = true;
                g = std::gcd(g, std::gcd(Stride[at], MinPre[at] - first < 0 ? first - MinPre[at] : MinPre[at] - first));
                lo = std::min(lo, MinPre[at]);
                hi = std::max(hi, MaxPre[at]);
                paths += Paths[at];
            }
            const std::size_t here = static_cast<std::size_t>(Offset[k] + i - Lo[k]);
            MinPre[here] = lo + Shift[here];
            MaxPre[here] = hi + Shift[here];
            Stride[here] = g;
            Paths[here] = paths;
        }
    }
    MinU = MinRest[0];
    MaxU = MaxRest[0];
    Mirrored = K == SizeM + SizeN;  // no ties: every block of one
    // Node counts need 128 bits only where a half has 2^64 labellings into
    // (or out of) one of its points; doubles tell, rounding towards wide.
    WideNodes = false;
    if (Kind == Exact128) {
        std::vector<double> row(static_cast<std::size_t>(M) + 1, 0.0);
        auto pascal = [&](int rows) {
            std::fill(row.begin(), row.end(), 0.0);
            row[0] = 1.0;
            for (int r = 1; r <= rows; ++r)
                for (int c = std::min(r, M); c >= 1; --c)
                    row[static_cast<std::size_t>(c)] += row[static_cast<std::size_t>(c - 1)];
            return *std::max_element(row.begin(), row.end());
        };
        const double most = std::max(pascal(Diag[Split]), pascal(SizeM + SizeN - Diag[Split]));
        WideNodes = !(most < 1.8e19);
    }
}

namespace {
// Values kept at a point: those v in [vMin, vMax], congruent to vMin modulo
// stride, with v + otherMax >= tLo and v + otherMin < tHi; in a node list no
// more than the paths that bring them, in a dense window every slot of that
// range.
long long KeptBound(long long vMin, long long vMax, long long stride, double paths, long long otherMin,
                    long long otherMax, long long tLo, long long tHi, bool dense) {
    const __int128 lo = std::max<__int128>(static_cast<__int128>(tLo) - otherMax, vMin);
    const __int128 hi = std::min<__int128>(static_cast<__int128>(tHi) - otherMin - 1, vMax);
    if (lo > hi) return 0;
    __int128 values = 1;
    if (stride > 0) {
        const __int128 g = stride;
        const __int128 first = vMin + (lo - vMin + g - 1) / g * g;
        values = first > hi ? 0 : (hi - first) / g + 1;
    }
    if (!dense && paths < static_cast<double>(values)) values = static_cast<__int128>(paths);
    return static_cast<long long>(values);
}
}  // namespace

long long CXBoundedTailProb::ForwardBound(long long at, long long tLo, long long tHi, bool dense) const {
    const std::size_t p = static_cast<std::size_t>(at);
    return KeptBound(MinPre[p], MaxPre[p], Stride[p], Paths[p], MinRest[p], MaxRest[p], tLo, tHi, dense);
}

long long CXBoundedTailProb::BackwardBound(long long at, long long tLo, long long tHi, long long beforeMin,
                                           long long beforeMax, bool dense) const {
    const std::size_t p = static_cast<std::size_t>(at);
    return KeptBound(MinRest[p] + Shift[p], MaxRest[p] + Shift[p], BackStride[p], BackPaths[p], beforeMin, beforeMax,
                     tLo, tHi, dense);
}

long long CXBoundedTailProb::PlannedBytes(long long tLo, long long tHi, int thresholds) const {
    if (tLo <= MinU) tLo = MinU + 1;
    if (tHi > MaxU) tHi = MaxU;
    if (tLo > tHi || thresholds <= 0) return 0;
    // No more distinct thresholds than values in [tLo, tHi].
    const __int128 span = static_cast<__int128>(tHi) - tLo + 1;
    const int q = span < thresholds ? static_cast<int>(span) : thresholds;
    bool dense = false;
    return ChooseStorage(tLo, tHi, q, thresholds, dense);
}

long long CXBoundedTailProb::PlannedBytes(const long long* t, int count) const {
    if (t == nullptr || count <= 0) return 0;
    std::vector<long long> open;
    for (int i = 0; i < count; ++i)
        if (t[i] > MinU && t[i] <= MaxU) open.push_back(t[i]);
    if (open.empty()) return 0;
    std::sort(open.begin(), open.end());
    open.erase(std::unique(open.begin(), open.end()), open.end());
    bool dense = false;
    return ChooseStorage(open.front(), open.back(), static_cast<int>(open.size()), count, dense);
}

long long CXBoundedTailProb::ChooseStorage(long long tLo, long long tHi, int q, int asked, bool& dense,
                                           long long* capacities) const {
    // Dense windows take no value words and are summed without merges, many
    // times faster than node lists; they win unless their empty slots make
    // them much larger. The choice is made for one thread, so that it is the
    // same on every thread count.
    const int threads = Monitor != nullptr ? std::max(1, Monitor->ThreadCount()) : 1;
    const long long wordBytes = WordBytes(), countBytes = CountBytes();
    auto all = [&](bool windows, int on, long long* caps) {
        return StorageBytes(tLo, tHi, windows, on, caps) + UpFrontBytes(q, asked, windows, on, countBytes, wordBytes);
    };
    // Planning itself holds its spans, before the tabulation holds anything.
    if (Storage != AnyStorage) {
        dense = Storage == DenseWindows;
        return std::max(PlanBytes(), all(dense, threads, dense ? capacities : nullptr));
    }
    const long long listed = all(false, 1, nullptr);
    const long long windows = all(true, 1, capacities);
    dense = windows <= 2 * listed;
    return std::max(PlanBytes(), threads == 1 ? (dense ? windows : listed) : all(dense, threads, nullptr));
}

long long CXBoundedTailProb::UpFrontBytes(int q, int asked, bool dense, int threads, long long countBytes,
                                          long long wordBytes) const {
    return SetUpBytes(countBytes, wordBytes) + ThresholdBytes(q, asked, countBytes, wordBytes) +
           (dense ? WindowBytes(threads, wordBytes) : MergeBytes(threads)) + threads * kThreadBytes;
}

long long CXBoundedTailProb::ThresholdBytes(int q, int asked, long long countBytes, long long wordBytes) const {
    int widest = 1;
    for (int k = 0; k <= K; ++k) widest = std::max(widest, Hi[k] - Lo[k] + 1);
    const long long Q = q;
    // A diagonal's sure counts by how many thresholds they reach (two per
    // point are set-up bytes), and without ties the folded counts of three
    // diagonals by the same buckets; the pairs of the split's points; the
    // sums over the tabulation; the call's thresholds, counts and p-values.
    return (Q - 1) * widest * countBytes + (Mirrored ? 3 * (Q + 1) * widest * wordBytes : 0) +
           Q * (Hi[Split] - Lo[Split] + 1) * countBytes + (3 * Q + 1) * countBytes + 8 * Q +
           static_cast<long long>(asked) * kAskedBytes;
}

long long CXBoundedTailProb::MergeBytes(int threads) const {
    // A worker merges the open runs of a point's sources (a block's reach at
    // most), with a position in each.
    int widest = 1, maxBlock = 0;
    for (int k = 0; k <= K; ++k) widest = std::max(widest, Hi[k] - Lo[k] + 1);
    for (int k = 1; k <= K; ++k) maxBlock = std::max(maxBlock, Blocks[k]);
    const long long sources = std::min(maxBlock, widest) + 1;
    return static_cast<long long>(threads) * sources * kRunBytes;
}

namespace {
// At most Count open values of a point, all in [Lo, Hi] (none when Count is 0).
struct CXSpan {
    long long Count = 0;
    long long Lo = 0, Hi = -1;
};

// The open values of a point are described by up to kSpans spans, by where
// they begin in the point's window: fewer where the lattice is large (a plan
// then takes about kSpanWork span steps at most).
constexpr int kSpans = 32;
constexpr double kSpanWork = 4e6;

// Values base + x stride (x any integer; stride 0: base alone) in [lo, hi].
__int128 LatticeCount(__int128 lo, __int128 hi, __int128 base, long long stride) {
    if (lo > hi) return 0;
    if (stride <= 0) return lo <= base && base <= hi ? 1 : 0;
    // Divisions in 64 bits where the operands fit (the usual case).
    auto quotient = [stride](__int128 a) {
        return a >= LLONG_MIN && a <= LLONG_MAX ? static_cast<__int128>(static_cast<long long>(a) / stride)
                                                : a / stride;
    };
    __int128 x = quotient(lo - base);  // rounded towards zero: step up to the first at or above lo
    if (base + x * stride < lo) ++x;
    const __int128 first = base + x * stride;
    return first > hi ? 0 : quotient(hi - first) + 1;
}

// The open values of a point: its own window [wLo, wHi] (values after its
// term h is added), the lattice base and stride of its values, and the spans
// of its sources with their own lattices. A value there is a source's open
// value plus h: a source's span, moved by h and cut to the window, adds no
// more than its count and the values of its lattice there to the span of the
// point where it begins; a span of the point holds no more values than its
// lattice has between its ends.
struct CXSpanStep {
    __int128 WLo, WHi, H;
    __int128 Base;
    long long Stride;
    int Spans;
    CXSpan* Out;  // Spans of them, empty on entry
    void Add(const CXSpan* spans, __int128 sourceBase, long long sourceStride) {
        if (WLo > WHi) return;
        const __int128 width = WHi - WLo + 1;
        for (int x = 0; x < Spans; ++x) {
            const CXSpan& s = spans[x];
            if (s.Count == 0) continue;
            const __int128 lo = std::max(s.Lo + H, WLo), hi = std::min(s.Hi + H, WHi);
            if (lo > hi) continue;  // else both lie in the window, so in 64 bits
            const __int128 values = LatticeCount(lo, hi, sourceBase + H, sourceStride);
            if (values == 0) continue;
            CXSpan& o = Out[Spans == 1 ? 0 : static_cast<int>((lo - WLo) * Spans / width)];
            if (o.Count == 0) {
                o.Lo = static_cast<long long>(lo);
                o.Hi = static_cast<long long>(hi);
            } else {
                o.Lo = std::min(o.Lo, static_cast<long long>(lo));
                o.Hi = std::max(o.Hi, static_cast<long long>(hi));
            }
            o.Count += static_cast<long long>(std::min<__int128>(s.Count, values));
        }
    }
    // The nodes of a list, at most `cap`, and the slots of a dense window
    // over the spans, at most `denseCap`; merged, the sources' values that
    // land in the window, at most `cap` too (a merge buffer holds them all
    // before equal values are gathered).
    void Finish(long long cap, long long denseCap, long long& nodes, long long& slots, long long& merged) {
        nodes = 0;
        merged = 0;
        __int128 lo = 0, hi = -1;
        for (int x = 0; x < Spans; ++x) {
            CXSpan& o = Out[x];
            if (o.Count == 0) continue;
            merged = o.Count > LLONG_MAX - merged ? LLONG_MAX : merged + o.Count;
            o.Count = std::min<long long>(
                o.Count, static_cast<long long>(std::min<__int128>(LatticeCount(o.Lo, o.Hi, Base, Stride), LLONG_MAX)));
            nodes += o.Count;
            lo = hi < lo ? o.Lo : std::min<__int128>(lo, o.Lo);
            hi = std::max<__int128>(hi, o.Hi);
        }
        nodes = std::min(nodes, cap);
        merged = std::min(merged, cap);
        slots =
            nodes == 0 ? 0 : static_cast<long long>(std::min<__int128>(denseCap, LatticeCount(lo, hi, Base, Stride)));
    }
};
}  // namespace

long long CXBoundedTailProb::StorageBytes(long long tLo, long long tHi, bool dense, int threads,
                                          long long* capacities) const {
    if (tLo <= MinU) tLo = MinU + 1;
    if (tHi > MaxU) tHi = MaxU;
    if (tLo > tHi) return 0;
    // Dense windows: the most slots of a diagonal by half and parity, the
    // capacities of the four buffers.
    long long most[4] = {0, 0, 0, 0};
    const long long wordBytes = WordBytes();
    const long long nodeBytes = dense ? wordBytes : wordBytes + 8;
    long long before = 1, peak = 1, scratch = 0;
    // Without ties one half runs, to the mirror of the split diagonal, with
    // the folded counts of three diagonals (two words per point). A node list
    // is merged in a worker's scratch first, sized for every source value that
    // lands in its window (equal ones not yet gathered); a window is summed
    // in place.
    // The open values of a point are spanned from those of its sources
    // (prev, `spans` by point of the diagonal before; cur, this one): a list
    // holds no more than the sources' values that land in its window, a
    // window no more slots than the span of those.
    const int last = Mirrored ? SizeM + SizeN - Split : Split;
    const int spans = SpanCount();
    // Both at the widest diagonal's size from the start (PlanBytes).
    int widest = 1;
    for (int k = 0; k <= K; ++k) widest = std::max(widest, Hi[k] - Lo[k] + 1);
    std::vector<CXSpan> prev, cur;
    prev.reserve(static_cast<std::size_t>(widest) * static_cast<std::size_t>(spans));
    cur.reserve(prev.capacity());
    prev.resize(static_cast<std::size_t>(spans));
    prev[0].Count = 1;
    prev[0].Lo = prev[0].Hi = 0;
    const auto spansOf = [spans](std::vector<CXSpan>& v, int idx) {
        return v.data() + static_cast<std::size_t>(idx) * static_cast<std::size_t>(spans);
    };
    for (int k = 1; k <= last; ++k) {
        long long nodes = 0;
        cur.assign(static_cast<std::size_t>(Hi[k] - Lo[k] + 1) * static_cast<std::size_t>(spans), CXSpan());
        for (int i = Lo[k]; i <= Hi[k]; ++i) {
            const std::size_t at = static_cast<std::size_t>(Offset[k] + i - Lo[k]);
            CXSpanStep step{std::max<__int128>(static_cast<__int128>(tLo) - MaxRest[at], MinPre[at]),
                            std::min<__int128>(static_cast<__int128>(tHi) - MinRest[at] - 1, MaxPre[at]),
                            Shift[at],
                            MinPre[at],
                            Stride[at],
                            spans,
                            spansOf(cur, i - Lo[k])};
            for (int s = std::max(i - Blocks[k], Lo[k - 1]); s <= std::min(i, Hi[k - 1]); ++s) {
                const std::size_t from = static_cast<std::size_t>(Offset[k - 1] + s - Lo[k - 1]);
                step.Add(spansOf(prev, s - Lo[k - 1]), MinPre[from], Stride[from]);
            }
            long long list = 0, slots = 0, merged = 0;
            step.Finish(ForwardBound(static_cast<long long>(at), tLo, tHi, false),
                        ForwardBound(static_cast<long long>(at), tLo, tHi, true), list, slots, merged);
            const long long bound = dense ? slots : list;
            if (!dense) scratch = std::max(scratch, merged);
            nodes += bound;
        }
        prev.swap(cur);
        peak = std::max(peak, before + nodes);
        before = nodes;
        most[k & 1] = std::max(most[k & 1], nodes);
    }
    if (dense) peak = std::max(peak, most[0] + most[1]);
    if (Mirrored) {
        if (capacities != nullptr) std::copy(most, most + 4, capacities);
        return peak * nodeBytes + threads * scratch * nodeBytes;
    }
    // The forward lists of the split stay while the backward half runs; its
    // partners are bounded by the sums before each point.
    const long long kept = before;
    before = 1;
    prev.assign(static_cast<std::size_t>(spans), CXSpan());
    prev[0].Count = 1;
    prev[0].Lo = prev[0].Hi = 0;
    for (int k = K - 1; k >= Split; --k) {
        long long nodes = 0;
        cur.assign(static_cast<std::size_t>(Hi[k] - Lo[k] + 1) * static_cast<std::size_t>(spans), CXSpan());
        for (int i = Lo[k]; i <= Hi[k]; ++i) {
            const std::size_t at = static_cast<std::size_t>(Offset[k] + i - Lo[k]);
            const long long bmin = MinPre[at] - Shift[at], bmax = MaxPre[at] - Shift[at];
            CXSpanStep step{std::max<__int128>(static_cast<__int128>(tLo) - bmax, MinRest[at] + Shift[at]),
                            std::min<__int128>(static_cast<__int128>(tHi) - bmin - 1, MaxRest[at] + Shift[at]),
                            Shift[at],
                            MinRest[at] + Shift[at],
                            BackStride[at],
                            spans,
                            spansOf(cur, i - Lo[k])};
            for (int s = std::max(i, Lo[k + 1]); s <= std::min(i + Blocks[k + 1], Hi[k + 1]); ++s) {
                const std::size_t from = static_cast<std::size_t>(Offset[k + 1] + s - Lo[k + 1]);
                step.Add(spansOf(prev, s - Lo[k + 1]), MinRest[from] + Shift[from], BackStride[from]);
            }
            long long list = 0, slots = 0, merged = 0;
            step.Finish(BackwardBound(static_cast<long long>(at), tLo, tHi, bmin, bmax, false),
                        BackwardBound(static_cast<long long>(at), tLo, tHi, bmin, bmax, true), list, slots, merged);
            const long long bound = dense ? slots : list;
            if (!dense) scratch = std::max(scratch, merged);
            nodes += bound;
        }
        prev.swap(cur);
        peak = std::max(peak, kept + before + nodes);
        before = nodes;
        most[2 + (k & 1)] = std::max(most[2 + (k & 1)], nodes);
    }
    // The buffer of the split's parity stays through the backward half.
    if (dense) peak = std::max(peak, most[Split & 1] + most[2] + most[3]);
    if (capacities != nullptr) std::copy(most, most + 4, capacities);
    return peak * nodeBytes + threads * scratch * nodeBytes;
}

int CXBoundedTailProb::SpanCount() const {
    double work = 0;
    for (int k = 1; k <= K; ++k) work += static_cast<double>(Hi[k] - Lo[k] + 1) * (Blocks[k] + 1);
    return static_cast<int>(std::max(1.0, std::min<double>(kSpans, kSpanWork / work)));
}

long long CXBoundedTailProb::PlanBytes() const {
    int widest = 1;
    for (int k = 0; k <= K; ++k) widest = std::max(widest, Hi[k] - Lo[k] + 1);
    return 2LL * widest * SpanCount() * static_cast<long long>(sizeof(CXSpan)) + kFixedBytes;
}

long long CXBoundedTailProb::WindowBytes(int threads, long long wordBytes) const {
    int widest = 0, maxBlock = 0;
    for (int k = 0; k <= K; ++k) widest = std::max(widest, Hi[k] - Lo[k] + 1);
    for (int k = 1; k <= K; ++k) maxBlock = std::max(maxBlock, Blocks[k]);
    // A staging chunk per thread; per point of a diagonal its window and the
    // open runs of its sources (at most the block's reach, at most the points
    // of the diagonal before), and the chunks or tiles to sum.
    const long long sources = std::min(maxBlock, widest) + 1;
    return static_cast<long long>(threads) * kWindowChunk * wordBytes +
           static_cast<long long>(widest) * (kWindowBytesPerPoint + sources * kRunBytes);
}

long long CXBoundedTailProb::SetUpBytes(long long countBytes, long long wordBytes) const {
    int widest = 0, maxBlock = 0;
    for (int k = 0; k <= K; ++k) widest = std::max(widest, Hi[k] - Lo[k] + 1);
    for (int k = 1; k <= K; ++k) maxBlock = std::max(maxBlock, Blocks[k]);
    // The completions and the kept partners of every point, a Pascal row,
    // the block weights as counts and as node words, and the list headers
    // and bucket counts of three diagonals.
    const long long rows = static_cast<long long>(maxBlock) + 1;
    return kFixedBytes + Offset[K + 1] * (2 * countBytes + 16) + (static_cast<long long>(SizeM) + 1) * countBytes +
           rows * (maxBlock + 2) / 2 * (countBytes + wordBytes) + 2 * rows * kVectorBytes +
           3 * (kListHeaderBytes + 2 * countBytes) * widest;
}

template <class Node, class Count>
void CXBoundedTailProb::Tabulate(const std::vector<long long>& open, int asked, std::vector<Count>& counts) {
    using List = CXList<Node>;
    bool dense = false;
    long long capacity[4] = {0, 0, 0, 0};  // of the window buffers
    const int q = static_cast<int>(open.size());
    CXSharedBytes held(Monitor);
    held.Reserve(PlanBytes());
    ChooseStorage(open.front(), open.back(), q, asked, dense, capacity);
    held.Release(PlanBytes());
    const long long nodeBytes = dense ? static_cast<long long>(sizeof(Node)) : List::kNodeBytes;
    const long long tLo = open.front(), tHi = open.back();
    const int M = SizeM;
    const int threads = Monitor != nullptr ? std::max(1, Monitor->ThreadCount()) : 1;
    const long long slice = Monitor != nullptr && Monitor->SliceNodes > 0 ? Monitor->SliceNodes : 65536;
    const std::size_t P = static_cast<std::size_t>(Offset[K + 1]);

    // Completions of each point, C(m + n - d, M - i), by Pascal rows from
    // the end, and the weights C(b, c) of every block size.
    const long long countBytes = static_cast<long long>(sizeof(Count));
    int maxBlock = 0;
    for (int k = 1; k <= K; ++k) maxBlock = std::max(maxBlock, Blocks[k]);
    // Everything but the nodes at once, by the plan's own rule.
    held.Reserve(UpFrontBytes(q, asked, dense, threads, countBytes, static_cast<long long>(sizeof(Node))));
    std::vector<Count> comp(P);
    {
        std::vector<Count> row(static_cast<std::size_t>(M) + 1, Count(0));
        row[0] = Count(1);
        int r = 0;
        for (int k = K; k >= 0; --k) {
            const int want = SizeM + SizeN - Diag[k];
            for (; r < want; ++r)
                for (int c = M; c >= 1; --c) row[static_cast<std::size_t>(c)] += row[static_cast<std::size_t>(c - 1)];
            for (int i = Lo[k]; i <= Hi[k]; ++i)
                comp[static_cast<std::size_t>(Offset[k] + i - Lo[k])] = row[static_cast<std::size_t>(M - i)];
        }
    }
    // weight[b][c] = C(b, c), rows 0..maxBlock.
    std::vector<std::vector<Count>> weight(static_cast<std::size_t>(maxBlock) + 1);
    for (int b = 0; b <= maxBlock; ++b) {
        std::vector<Count>& w = weight[static_cast<std::size_t>(b)];
        w.assign(static_cast<std::size_t>(b) + 1, Count(1));
        for (int c = 1; c < b; ++c)
            w[static_cast<std::size_t>(c)] = weight[static_cast<std::size_t>(b - 1)][static_cast<std::size_t>(c - 1)] +
                                             weight[static_cast<std::size_t>(b - 1)][static_cast<std::size_t>(c)];
    }
    std::vector<std::vector<Node>> nodeWeight(weight.size());
    for (std::size_t b = 0; b < weight.size(); ++b) {
        nodeWeight[b].reserve(weight[b].size());
        for (const Count& c : weight[b]) nodeWeight[b].push_back(Node(c));
    }
    // The backward half's partners: for each point after the split, the
    // least and greatest sum before it (its own term excluded) over the
    // prefixes the forward half left open, and how many labellings those are.
    std::vector<long long> partnerMin(P, LLONG_MAX), partnerMax(P, LLONG_MIN);
    std::vector<Count> partners(P, Count(0));

    // Sure counts by how many thresholds they reach: bucket r holds paths
    // whose U reaches open[0..r-1] and no further threshold.
    std::vector<Count> sure(static_cast<std::size_t>(q) + 1, Count(0));
    std::vector<Count> paired(static_cast<std::size_t>(q), Count(0));
    std::vector<List> ahead, behind, cur;
    std::vector<CXScratch<Node>> scratch(static_cast<std::size_t>(threads));
    std::vector<long long> stored(static_cast<std::size_t>(threads), 0);
    // Progress in diagonals: the forward half's, then the backward one's;
    // without ties the one half to the mirror of the split.
    const int rows = Mirrored ? SizeM + SizeN - Split : K;
    int reported = 0;
    // Parts of a diagonal are logical workers, each with its own scratch,
    // taking points in turn; the pool runs them on its threads.
    CXWorkerPool pool(threads);
    NodesStored = 0;
    PeakNodes = 1;
    ThreadsUsed = 1;
    struct CXTail {
        long long Begin, End;
        const long long* Values;
        const Node* Counts;
        Node Weight;
    };
    // A source's open run in a dense window, and a window: values Base + x
    // Step (First + x Step) for x below Size.
    struct CXRun {
        long long Base, Step, Size;
        const Node* Counts;
        Node Weight;
    };
    static_assert(sizeof(CXRun) <= kRunBytes, "the plan counts kRunBytes per run");
    struct CXWindow {
        long long First, Step, Size;
    };
    std::vector<std::unique_ptr<Node[]>> staging(static_cast<std::size_t>(threads));
    auto release = [&](std::vector<List>& lists) {
        for (List& l : lists)
            if (l.Size > 0) {
                if (l.Own) held.Release(l.Size * nodeBytes);  // else its buffer holds the bytes
                l = List();
            }
    };
    // Dense windows of a diagonal lie in one of two buffers per half, by the
    // diagonal's parity: 0 and 1 forward, 2 and 3 backward.
    struct CXBuffer {
        CXPageBuffer Data;
        long long Capacity = 0;
        Node* Words() const { return static_cast<Node*>(Data.Data()); }
    };
    CXBuffer buffers[4];
    for (int b = 0; b < 4; ++b) buffers[b].Capacity = capacity[b];
    auto allocate = [&](CXBuffer& buffer) {
        held.Reserve(buffer.Capacity * nodeBytes);
        try {
            buffer.Data = CXPageBuffer(static_cast<std::size_t>(buffer.Capacity) * sizeof(Node));
        } catch (...) {
            held.Release(buffer.Capacity * nodeBytes);
            throw;
        }
    };
    auto freeBuffer = [&](CXBuffer& buffer) {
        if (!buffer.Data) return;
        buffer.Data.Reset();
        held.Release(buffer.Capacity * nodeBytes);
    };
    auto start = [&](std::vector<List>& lists, std::size_t at) {
        held.Reserve(nodeBytes);
        if (!dense) {
            lists[at].Values.reset(new long long[1]);
            lists[at].Values[0] = 0;
        }
        lists[at].Own.reset(new Node[1]);
        lists[at].Counts = lists[at].Own.get();
        lists[at].Counts[0] = Node(1);
        lists[at].Size = 1;
    };

    // One half: from the lists `old` on diagonal `from` to diagonal `to`,
    // forward (a point takes the points below it, i - c of the diagonal
    // before) or backward (i + c of the diagonal after). At each point the
    // final U is the list's value plus a partner sum in [lower, upper]; a
    // value that reaches a threshold with every partner is folded with the
    // point's multiplier (its partners' count), one that reaches none with any
    // is dropped. `keep` nodes are held besides (the other half's lists).
    // With prevOut, the lists of the diagonal before `to` are kept there;
    // with sureOut, the counts of the prefixes into each point of `to` that
    // are folded (before the multiplier; q + 1 per point, by how many
    // thresholds they reach) are left there, carried along diagonal by
    // diagonal from where they were folded. The
    // sure counts of diagonals beyond sureThrough (forward) are not kept.
    auto runHalf = [&](std::vector<List>& old, int from, int to, bool forward, const long long* lower,
                       const long long* upper, const Count* multiplier, long long keep, std::vector<List>* prevOut,
                       std::vector<Node>* sureOut, int sureThrough, CXBuffer* pair) {
        long long oldNodes = 0;
        for (const List& l : old) oldNodes += l.Size;
        const int stepDir = forward ? 1 : -1;
        for (int k = from + stepDir; forward ? k <= to : k >= to; k += stepDir) {
            const int ks = k - stepDir;  // the source diagonal
            const int b = forward ? Blocks[k] : Blocks[k + 1];
            const int width = Hi[k] - Lo[k] + 1;
            cur.clear();
            cur.resize(static_cast<std::size_t>(width));
            std::vector<Count> buckets(static_cast<std::size_t>(width) * (static_cast<std::size_t>(q) + 1), Count(0));
            std::vector<Node> fold(sureOut != nullptr ? buckets.size() : 0, Node(0));
            Node* const foldMass = sureOut != nullptr ? fold.data() : nullptr;
            const std::vector<Node>& w = nodeWeight[static_cast<std::size_t>(b)];

            // What the builds of a point share: its place, its partners'
            // count and bounds, its sure counts, the sources' range.
            struct CXPoint {
                int I, SLo, SHi;
                long long At, H, Mn, Mx, LowV, HighV;
                Count Mult;
                Count* Bucket;
                Node* Folded;
            };
            auto locate = [&](int idx) {
                CXPoint pt;
                pt.I = Lo[k] + idx;
                pt.At = Offset[k] + idx;
                const std::size_t p = static_cast<std::size_t>(pt.At);
                pt.Mult = multiplier[p];
                pt.H = Shift[p];
                pt.Mn = lower[p];
                pt.Mx = upper[p];
                pt.Bucket = buckets.data() + static_cast<std::size_t>(idx) * (static_cast<std::size_t>(q) + 1);
                pt.Folded = foldMass != nullptr
                                ? foldMass + static_cast<std::size_t>(idx) * (static_cast<std::size_t>(q) + 1)
                                : nullptr;
                // Source values below LowV can reach no threshold; from HighV
                // on they reach every one.
                pt.LowV = Clamp(static_cast<__int128>(tLo) - pt.Mx - pt.H);
                pt.HighV = Clamp(static_cast<__int128>(tHi) - pt.Mn - pt.H);
                pt.SLo = forward ? std::max(pt.I - b, Lo[ks]) : std::max(pt.I, Lo[ks]);
                pt.SHi = forward ? std::min(pt.I, Hi[ks]) : std::min(pt.I + b, Hi[ks]);
                return pt;
            };
            auto build = [&](int idx, int slot) {
                const CXPoint pt = locate(idx);
                const Count mult = pt.Mult;
                if (mult == Count(0)) return;  // no partner: nothing here can count
                const int i = pt.I, sLo = pt.SLo, sHi = pt.SHi;
                const long long at = pt.At, h = pt.H, mn = pt.Mn, mx = pt.Mx, lowV = pt.LowV, highV = pt.HighV;
                const std::size_t p = static_cast<std::size_t>(at);
                Count* bucket = pt.Bucket;
                Node* folded = pt.Folded;
                CXTail src[64];
                std::vector<CXTail> many;
                CXTail* tails = src;
                if (sHi - sLo + 1 > 64) {
                    many.resize(static_cast<std::size_t>(sHi - sLo + 1));
                    tails = many.data();
                }
                int count = 0;
                long long total = 0;
                Node allReach(0);
                for (int s = sLo; s <= sHi; ++s) {
                    const List& l = old[static_cast<std::size_t>(s - Lo[ks])];
                    if (l.Size == 0) continue;
                    const long long* v = l.Values.get();
                    const long long a = std::lower_bound(v, v + l.Size, lowV) - v;
                    const long long e = std::lower_bound(v + a, v + l.Size, highV) - v;
                    const Node wt = w[static_cast<std::size_t>(forward ? i - s : s - i)];
                    if (e < l.Size) {
                        Node sum(0);
                        for (long long x = e; x < l.Size; ++x) sum += l.Counts[static_cast<std::size_t>(x)];
                        allReach += sum * wt;
                    }
                    if (a < e) {
                        tails[count++] = {a, e, v, l.Counts, wt};
                        total += e - a;
                    }
                }
                bucket[q] += Count(allReach) * mult;
                if (folded != nullptr) folded[q] += allReach;
                if (count == 0) return;
                const long long cap = std::min(
                    total, forward ? KeptBound(MinPre[p], MaxPre[p], Stride[p], Paths[p], mn, mx, tLo, tHi, false)
                                   : BackwardBound(at, tLo, tHi, mn, mx, false));
                CXScratch<Node>& sc = scratch[static_cast<std::size_t>(slot)];
                if (sc.Capacity < cap) {
                    // The old buffer goes before the new one comes: the two
                    // are never held at once.
                    const long long was = sc.Capacity;
                    sc.Values.reset();
                    sc.Counts.reset();
                    sc.Capacity = 0;
                    held.Release(was * nodeBytes);
                    held.Reserve(cap * nodeBytes);
                    try {
                        sc.Values.reset(new long long[static_cast<std::size_t>(cap)]);
                        sc.Counts.reset(new Node[static_cast<std::size_t>(cap)]);
                    } catch (...) {
                        sc.Values.reset();
                        held.Release(cap * nodeBytes);
                        throw;
                    }
                    sc.Capacity = cap;
                }
                long long kept = 0, work = 0;
                int reached = 0;  // thresholds at or below s + mn, for the current s
                long long* outV = sc.Values.get();
                Node* outC = sc.Counts.get();
                auto emit = [&](long long s, Node c) {
                    if (q > 1) {
                        while (reached < q && open[static_cast<std::size_t>(reached)] <= s + mn) ++reached;
                        if (reached == q || open[static_cast<std::size_t>(reached)] > s + mx) {
                            bucket[reached] += Count(c) * mult;
                            if (folded != nullptr) folded[reached] += c;
                            return;
                        }
                    }
                    if (kept >= cap) throw std::logic_error("node bound exceeded");
                    outV[kept] = s;
                    outC[kept] = c;
                    ++kept;
                };
                auto check = [&]() {
                    if (++work < slice) return;
                    work = 0;
                    if (pool.Aborted()) throw CXSiblingFailed();
                    if (Monitor != nullptr) Monitor->Poll();
                };
                if (count == 1) {
                    const CXTail& t = tails[0];
                    for (long long x = t.Begin; x < t.End; ++x) {
                        emit(t.Values[x] + h, t.Counts[x] * t.Weight);
                        check();
                    }
                } else if (count == 2 && q == 1 && tails[0].Weight == Node(1) && tails[1].Weight == Node(1)) {
                    // Two sources without weights and one threshold (every
                    // merged value is kept): the merge without branches on
                    // the values.
                    const CXTail& A = tails[0];
                    const CXTail& B = tails[1];
                    long long x = A.Begin, y = B.Begin;
                    while (x < A.End && y < B.End) {
                        const long long vx = A.Values[x], vy = B.Values[y];
                        const bool fromA = vx <= vy, fromB = vy <= vx;
                        if (kept >= cap) throw std::logic_error("node bound exceeded");
                        outV[kept] = (fromA ? vx : vy) + h;
                        outC[kept] = (fromA ? A.Counts[x] : Node(0)) + (fromB ? B.Counts[y] : Node(0));
                        ++kept;
                        x += fromA;
                        y += fromB;
                        check();
                    }
                    for (; x < A.End; ++x) {
                        emit(A.Values[x] + h, A.Counts[x]);
                        check();
                    }
                    for (; y < B.End; ++y) {
                        emit(B.Values[y] + h, B.Counts[y]);
                        check();
                    }
                } else if (count == 2) {
                    const CXTail& A = tails[0];
                    const CXTail& B = tails[1];
                    long long x = A.Begin, y = B.Begin;
                    while (x < A.End && y < B.End) {
                        const long long vx = A.Values[x], vy = B.Values[y];
                        if (vx < vy) {
                            emit(vx + h, A.Counts[x] * A.Weight);
                            ++x;
                        } else if (vy < vx) {
                            emit(vy + h, B.Counts[y] * B.Weight);
                            ++y;
                        } else {
                            emit(vx + h, A.Counts[x] * A.Weight + B.Counts[y] * B.Weight);
                            ++x;
                            ++y;
                        }
                        check();
                    }
                    for (; x < A.End; ++x) {
                        emit(A.Values[x] + h, A.Counts[x] * A.Weight);
                        check();
                    }
                    for (; y < B.End; ++y) {
                        emit(B.Values[y] + h, B.Counts[y] * B.Weight);
                        check();
                    }
                } else {
                    // Smallest head first, found by a scan of the heads (a
                    // block has few sources); equal values are gathered in
                    // ascending source order.
                    std::vector<long long> pos(static_cast<std::size_t>(count));
                    for (int s = 0; s < count; ++s) pos[static_cast<std::size_t>(s)] = tails[s].Begin;
                    for (;;) {
                        long long best = LLONG_MAX;
                        for (int s = 0; s < count; ++s)
                            if (pos[static_cast<std::size_t>(s)] < tails[s].End)
                                best = std::min(best, tails[s].Values[pos[static_cast<std::size_t>(s)]]);
                        if (best == LLONG_MAX) break;
                        Node c(0);
                        for (int s = 0; s < count; ++s) {
                            long long& x = pos[static_cast<std::size_t>(s)];
                            if (x < tails[s].End && tails[s].Values[x] == best) {
                                c += tails[s].Counts[x] * tails[s].Weight;
                                ++x;
                            }
                        }
                        emit(best + h, c);
                        check();
                    }
                }
                if (kept == 0) return;
                List& out = cur[static_cast<std::size_t>(idx)];
                held.Reserve(kept * nodeBytes);
                try {
                    out.Values.reset(new long long[static_cast<std::size_t>(kept)]);
                    out.Own.reset(new Node[static_cast<std::size_t>(kept)]);
                } catch (...) {
                    out.Values.reset();
                    held.Release(kept * nodeBytes);
                    throw;
                }
                std::memcpy(out.Values.get(), outV, static_cast<std::size_t>(kept) * sizeof(long long));
                out.Counts = out.Own.get();
                std::copy(outC, outC + kept, out.Counts);
                out.Size = kept;
                stored[static_cast<std::size_t>(slot)] += kept;
            };

            // The same point in a dense window: every source's open run is
            // added, weighted, into the slots by value / stride. The open runs
            // of a point's sources (their shifted values), and with allReach
            // the weighted counts above the window summed into it.
            auto gather = [&](const CXPoint& pt, std::vector<CXRun>& runs, Node* allReach, long long& first,
                              long long& last) {
                runs.clear();
                first = LLONG_MAX;
                last = LLONG_MIN;
                for (int s = pt.SLo; s <= pt.SHi; ++s) {
                    const List& l = old[static_cast<std::size_t>(s - Lo[ks])];
                    if (l.Size == 0) continue;
                    long long a = FirstAtLeast(l, pt.LowV), e = FirstAtLeast(l, pt.HighV);
                    const Node wt = w[static_cast<std::size_t>(forward ? pt.I - s : s - pt.I)];
                    if (allReach != nullptr && e < l.Size) {
                        Node sum(0);
                        for (long long x = e; x < l.Size; ++x) sum += l.Counts[static_cast<std::size_t>(x)];
                        *allReach += sum * wt;
                    }
                    while (a < e && l.Counts[static_cast<std::size_t>(a)] == Node(0)) ++a;
                    while (e > a && l.Counts[static_cast<std::size_t>(e - 1)] == Node(0)) --e;
                    if (a == e) continue;
                    if (runs.capacity() == 0) runs.reserve(static_cast<std::size_t>(pt.SHi - pt.SLo + 1));
                    runs.push_back({l.Value(a) + pt.H, l.Step, e - a, l.Counts + a, wt});
                    first = std::min(first, l.Value(a) + pt.H);
                    last = std::max(last, l.Value(e - 1) + pt.H);
                }
            };
            // First pass, by point: the sure counts, the window and the open
            // runs of the sources (no more than the points of the diagonal
            // before, within the planned bookkeeping).
            std::vector<CXWindow> windows(dense ? static_cast<std::size_t>(width) : 0);
            std::vector<std::vector<CXRun>> pointRuns(dense ? static_cast<std::size_t>(width) : 0);
            auto measure = [&](int idx, int) {
                const CXPoint pt = locate(idx);
                if (pt.Mult == Count(0)) return;  // no partner: nothing here can count
                std::vector<CXRun>& runs = pointRuns[static_cast<std::size_t>(idx)];
                Node allReach(0);
                long long first = 0, last = 0;
                gather(pt, runs, &allReach, first, last);
                pt.Bucket[q] += Count(allReach) * pt.Mult;
                if (pt.Folded != nullptr) pt.Folded[q] += allReach;
                if (runs.empty()) return;
                long long g = 0;
                for (const CXRun& r : runs) {
                    if (r.Size > 1) g = std::gcd(g, r.Step);
                    g = std::gcd(g, r.Base - first);
                }
                windows[static_cast<std::size_t>(idx)] = {first, g, g == 0 ? 1 : (last - first) / g + 1};
            };
            // Second pass: the sums of slots c0..c1 - 1 of a point, in
            // ascending source order for every slot.
            // Slots summed at a time: fewer where the monitor asks for small
            // slices (tests split even small lattices finely).
            const long long chunkSlots = std::min(kWindowChunk, std::max(1LL, slice));
            // Diagonals beyond the cache are written past it (set below).
            bool streamed = false;
            std::vector<long long> sinceLook(dense ? static_cast<std::size_t>(threads) : 0, 0);
            auto fill = [&](int idx, long long c0, long long c1, int slot) {
                const CXWindow& win = windows[static_cast<std::size_t>(idx)];
                const long long g = win.Step;
                const std::vector<CXRun>& runs = pointRuns[static_cast<std::size_t>(idx)];
                // The sums are formed in the thread's staging area, which
                // stays in cache, then written out past the cache.
                // (Small diagonals stay in cache: their sums are formed in
                // place.)
                std::unique_ptr<Node[]>& stage = staging[static_cast<std::size_t>(slot)];
                if (streamed && !stage) stage.reset(new Node[static_cast<std::size_t>(chunkSlots)]);
                Node* const slots = streamed ? stage.get() : cur[static_cast<std::size_t>(idx)].Counts + c0;
                std::fill(slots, slots + (c1 - c0), Node(0));
                for (const CXRun& run : runs) {
                    const long long at0 = g == 0 ? 0 : (run.Base - win.First) / g;
                    const long long step = g == 0 || run.Size == 1 ? 1 : run.Step / g;
                    const long long x0 = c0 <= at0 ? 0 : (c0 - at0 + step - 1) / step;
                    const long long x1 = c1 <= at0 ? 0 : std::min(run.Size, (c1 - at0 + step - 1) / step);
                    if (x0 >= x1) continue;
                    const Node* in = run.Counts + x0;
                    const long long n = x1 - x0;
                    if (step == 1) {
                        AddRun(slots + (at0 + x0 - c0), in, n, run.Weight);
                    } else {
                        Node* into = slots + (at0 + x0 * step - c0);
                        for (long long x = 0; x < n; ++x) into[x * step] += in[x] * run.Weight;
                    }
                }
                if (streamed) StreamOut(cur[static_cast<std::size_t>(idx)].Counts + c0, slots, c1 - c0);
                long long& work = sinceLook[static_cast<std::size_t>(slot)];
                work += (c1 - c0) * static_cast<long long>(runs.size() + 1);
                if (work >= slice) {
                    work = 0;
                    if (pool.Aborted()) throw CXSiblingFailed();
                    if (Monitor != nullptr) Monitor->Poll();
                }
            };
            // The index of the first slot of a window at or above value v.
            auto slotAtLeast = [](const CXWindow& win, long long v) {
                if (v <= win.First) return 0LL;
                if (win.Step == 0) return win.Size;
                const __int128 x = (static_cast<__int128>(v) - win.First + win.Step - 1) / win.Step;
                return x >= win.Size ? win.Size : static_cast<long long>(x);
            };

            // Threads only where the diagonal has enough work for them.
            int use = 1;
            if (threads > 1 && oldNodes >= 4 * slice)
                use = static_cast<int>(std::min<long long>({threads, width, oldNodes / (2 * slice)}));
            use = std::max(1, use);
            std::atomic<int> nextPoint(0);
            auto part = [&](int slot) {
                for (int i = nextPoint.fetch_add(1); i < width && !pool.Aborted(); i = nextPoint.fetch_add(1))
                    dense ? measure(i, slot) : build(i, slot);
            };
            pool.Run(use, part);
            ThreadsUsed = std::max(ThreadsUsed, std::min(use, pool.Capacity()));
            if (dense) {
                // The windows lie one after another in the buffer of the
                // diagonal's parity (allocated at its first use, at the most
                // its diagonals plan, so that its pages are mapped once),
                // then their sums are formed on the threads.
                CXBuffer& buffer = pair[k & 1];
                long long total = 0;
                for (int idx = 0; idx < width; ++idx) {
                    const CXWindow& win = windows[static_cast<std::size_t>(idx)];
                    if (win.Size == 0) continue;
                    if (!buffer.Data) allocate(buffer);
                    if (total + win.Size > buffer.Capacity) throw std::logic_error("window bound exceeded");
                    List& out = cur[static_cast<std::size_t>(idx)];
                    out.Counts = buffer.Words() + total;
                    out.Size = win.Size;
                    out.Base = win.First;
                    out.Step = win.Step;
                    total += win.Size;
                }
                if (total > 0) {
                    stored[0] += total;
                    streamed = total * static_cast<long long>(sizeof(Node)) >= kStreamBytes;
                    // Tiles of source values: a point's slots whose values
                    // less its shift fall in one tile read the same stretch
                    // of every source, so a tile's points, one after another,
                    // find their shared sources in cache. Where the tiles
                    // would be too sparse, chunks of one point each.
                    long long uMin = LLONG_MAX, uMax = LLONG_MIN, gMin = 0;
                    for (int idx = 0; idx < width; ++idx) {
                        const CXWindow& win = windows[static_cast<std::size_t>(idx)];
                        if (win.Size == 0) continue;
                        const long long h = Shift[static_cast<std::size_t>(Offset[k] + idx)];
                        uMin = std::min(uMin, win.First - h);
                        uMax = std::max(uMax, win.First + (win.Size - 1) * win.Step - h);
                        if (win.Size > 1) gMin = gMin == 0 ? win.Step : std::min(gMin, win.Step);
                    }
                    // (Steps of heavily tied values can come near 2^63.)
                    const __int128 tileWidth = static_cast<__int128>(chunkSlots) * std::max(1LL, gMin);
                    const __int128 tileCount = (static_cast<__int128>(uMax) - uMin) / tileWidth + 1;
                    const bool tiled = tileCount <= 4 * (total / chunkSlots + 1);
                    // Untiled, chunk c is chunk c - chunksBefore[idx] of the
                    // point idx whose chunks it falls among.
                    std::vector<long long> chunksBefore(tiled ? 0 : static_cast<std::size_t>(width) + 1, 0);
                    if (!tiled)
                        for (int idx = 0; idx < width; ++idx)
                            chunksBefore[static_cast<std::size_t>(idx) + 1] =
                                chunksBefore[static_cast<std::size_t>(idx)] +
                                (windows[static_cast<std::size_t>(idx)].Size + chunkSlots - 1) / chunkSlots;
                    const long long tasks =
                        tiled ? static_cast<long long>(tileCount) : chunksBefore[static_cast<std::size_t>(width)];
                    const int fillers = static_cast<int>(
                        std::min<long long>(threads, std::max<long long>(1, std::min(tasks, total / slice + 1))));
                    std::atomic<long long> nextTask(0);
                    auto fillPart = [&](int slot) {
                        for (long long c = nextTask.fetch_add(1); c < tasks && !pool.Aborted();
                             c = nextTask.fetch_add(1)) {
                            if (!tiled) {
                                const int idx =
                                    static_cast<int>(std::upper_bound(chunksBefore.begin(), chunksBefore.end(), c) -
                                                     chunksBefore.begin() - 1);
                                const long long c0 = (c - chunksBefore[static_cast<std::size_t>(idx)]) * chunkSlots;
                                fill(idx, c0, std::min(windows[static_cast<std::size_t>(idx)].Size, c0 + chunkSlots),
                                     slot);
                                continue;
                            }
                            const __int128 u0 = uMin + c * tileWidth;
                            for (int idx = 0; idx < width; ++idx) {
                                const CXWindow& win = windows[static_cast<std::size_t>(idx)];
                                if (win.Size == 0) continue;
                                const long long h = Shift[static_cast<std::size_t>(Offset[k] + idx)];
                                const long long c0 = slotAtLeast(win, Clamp(u0 + h));
                                const long long c1 = slotAtLeast(win, Clamp(u0 + tileWidth + h));
                                if (c0 < c1) fill(idx, c0, c1, slot);
                            }
                        }
                    };
                    pool.Run(fillers, fillPart);
                    ThreadsUsed = std::max(ThreadsUsed, std::min(fillers, pool.Capacity()));
                }
            }

            // Sure counts in point order (rounded sums then do not depend on
            // which thread built which point).
            for (int idx = 0; idx < width && (!forward || k <= sureThrough); ++idx)
                for (int r = 0; r <= q; ++r)
                    sure[static_cast<std::size_t>(r)] +=
                        buckets[static_cast<std::size_t>(idx) * (static_cast<std::size_t>(q) + 1) +
                                static_cast<std::size_t>(r)];
            if (sureOut != nullptr) {
                // Folded here, or folded before and carried from the sources.
                const std::size_t w1 = static_cast<std::size_t>(q) + 1;
                std::vector<Node> next(fold);
                for (int idx = 0; idx < width; ++idx) {
                    const int i = Lo[k] + idx;
                    const int sLo = forward ? std::max(i - b, Lo[ks]) : std::max(i, Lo[ks]);
                    const int sHi = forward ? std::min(i, Hi[ks]) : std::min(i + b, Hi[ks]);
                    for (int s2 = sLo; s2 <= sHi; ++s2) {
                        const Node wt = w[static_cast<std::size_t>(forward ? i - s2 : s2 - i)];
                        const std::size_t src = static_cast<std::size_t>(s2 - Lo[ks]) * w1;
                        for (std::size_t r = 0; r < w1; ++r)
                            next[static_cast<std::size_t>(idx) * w1 + r] += (*sureOut)[src + r] * wt;
                    }
                }
                sureOut->swap(next);
            }
            long long curNodes = 0;
            for (const List& l : cur) curNodes += l.Size;
            PeakNodes = std::max(PeakNodes, keep + oldNodes + curNodes);
            if (k == to && prevOut != nullptr)
                prevOut->swap(old);
            else
                release(old);
            old.swap(cur);
            cur.clear();
            oldNodes = curNodes;
            if (Monitor != nullptr) {
                Monitor->Poll();
                reported = forward ? k : Split + (K - k);
                Monitor->Progress(reported, rows);
            }
            if (oldNodes == 0) {
                // Every path of this half is decided: the lists of the last
                // diagonal are empty.
                old.clear();
                old.resize(static_cast<std::size_t>(Hi[to] - Lo[to] + 1));
                if (prevOut != nullptr && k != to) {
                    release(*prevOut);
                    prevOut->clear();
                    prevOut->resize(static_cast<std::size_t>(Hi[to - stepDir] - Lo[to - stepDir] + 1));
                }
                return;
            }
        }
    };

    // Pairs of a value of f and one of g whose sum less h reaches t, weighted
    // by their counts: for s ascending, the partners r >= t + h - s are a
    // growing suffix of g.
    auto pairsAtLeast = [](const List& f, const List& g, long long t, long long h) {
        const __int128 need = static_cast<__int128>(t) + h;
        long long y = g.Size;
        Count suffix(0), sum(0);
        if (!f.Values && !g.Values && f.Size > 1 && g.Size > 1 && f.Step == g.Step) {
            // Two windows of one stride s: f's slot x and g's slot y reach
            // the threshold together when x + y >= k0, so the partners of
            // x are g's slots from k0 - x on, a suffix that grows by one
            // slot as x grows.
            const __int128 gap = need - f.Base - g.Base;
            const __int128 k = gap >= 0 ? (gap + f.Step - 1) / f.Step : -((-gap) / f.Step);
            const long long k0 = k > LLONG_MAX / 2      ? LLONG_MAX / 2
                                 : k < -(LLONG_MAX / 2) ? -(LLONG_MAX / 2)
                                                        : static_cast<long long>(k);
            // x below k0 - (G - 1) have no partner; from k0 on every slot of g.
            long long x = std::max(0LL, k0 - (g.Size - 1));
            const long long xAll = std::max(x, std::min(f.Size, k0));
            if (x < xAll) {
                for (long long yy = std::max(0LL, k0 - x); yy < g.Size; ++yy)
                    suffix += Count(g.Counts[static_cast<std::size_t>(yy)]);
                sum += Count(f.Counts[static_cast<std::size_t>(x)]) * suffix;
                for (++x; x < xAll; ++x) {
                    suffix += Count(g.Counts[static_cast<std::size_t>(k0 - x)]);
                    sum += Count(f.Counts[static_cast<std::size_t>(x)]) * suffix;
                }
            }
            if (xAll < f.Size) {
                Count all(0), rest(0);
                for (long long yy = 0; yy < g.Size; ++yy) all += Count(g.Counts[static_cast<std::size_t>(yy)]);
                for (long long xx = xAll; xx < f.Size; ++xx) rest += Count(f.Counts[static_cast<std::size_t>(xx)]);
                sum += rest * all;
            }
            return sum;
        }
        if (!f.Values && !g.Values) {
            // Two windows: their values step by their strides.
            long long fv = f.Base, gv = g.Base + (g.Size - 1) * g.Step;
            for (long long x = 0; x < f.Size; ++x, fv += f.Step) {
                while (y > 0 && static_cast<__int128>(gv) + fv >= need) {
                    --y;
                    gv -= g.Step;
                    suffix += Count(g.Counts[static_cast<std::size_t>(y)]);
                }
                const Node c = f.Counts[static_cast<std::size_t>(x)];
                if (c != Node(0)) sum += Count(c) * suffix;
            }
            return sum;
        }
        for (long long x = 0; x < f.Size; ++x) {
            while (y > 0 && static_cast<__int128>(g.Value(y - 1)) + f.Value(x) >= need) {
                --y;
                suffix += Count(g.Counts[static_cast<std::size_t>(y)]);
            }
            sum += Count(f.Counts[static_cast<std::size_t>(x)]) * suffix;
        }
        return sum;
    };

    // The pairs of the points of the split, on the threads: pair(i, into)
    // writes point i's count for each threshold; they are added in point
    // order (rounded sums then do not depend on the threads).
    auto pairPoints = [&](auto&& pair) {
        const int width = Hi[Split] - Lo[Split] + 1;
        std::vector<Count> each(static_cast<std::size_t>(width) * static_cast<std::size_t>(q), Count(0));
        std::atomic<int> nextPoint(0);
        auto part = [&](int) {
            for (int idx = nextPoint.fetch_add(1); idx < width && !pool.Aborted(); idx = nextPoint.fetch_add(1)) {
                pair(Lo[Split] + idx, each.data() + static_cast<std::size_t>(idx) * static_cast<std::size_t>(q));
                if (Monitor != nullptr) Monitor->Poll();
            }
        };
        pool.Run(std::min(threads, width), part);
        for (int idx = 0; idx < width; ++idx)
            for (int j = 0; j < q; ++j)
                paired[static_cast<std::size_t>(j)] +=
                    each[static_cast<std::size_t>(idx) * static_cast<std::size_t>(q) + static_cast<std::size_t>(j)];
    };

    try {
        // The forward half, from the origin to the split.
        ahead.resize(1);
        start(ahead, 0);
        if (Mirrored) {
            // Without ties the sums from a point to the end are the partial
            // sums into its mirror image (M - i, N - j) of the forward half,
            // open and folded alike, so one half serves both sides. With an
            // odd total the mirror of the split diagonal is the next one; the
            // half runs on to it for its lists and folded counts only (its
            // sure counts would count again what the split's pairs count).
            const int last = SizeM + SizeN - Split;
            std::vector<Node> sureFrom(static_cast<std::size_t>(q) + 1, Node(0));  // the origin: nothing folded
            runHalf(ahead, 0, last, true, MinRest.data(), MaxRest.data(), comp.data(), 0,
                    last != Split ? &behind : nullptr, &sureFrom, Split, buffers);
            const std::vector<List>& atSplit = last != Split ? behind : ahead;
            const std::vector<List>& atMirror = ahead;
            const std::size_t w1 = static_cast<std::size_t>(q) + 1;
            pairPoints([&](int i, Count* into) {
                const List& f = atSplit[static_cast<std::size_t>(i - Lo[Split])];
                if (f.Size == 0) return;
                const int mi = SizeM - i;
                const List& g = atMirror[static_cast<std::size_t>(mi - Lo[last])];
                const std::size_t mp = static_cast<std::size_t>(mi - Lo[last]);
                const long long h = Shift[static_cast<std::size_t>(Offset[Split] + i - Lo[Split])];
                Count openCount(0);
                for (long long x = 0; x < f.Size; ++x) openCount += Count(f.Counts[static_cast<std::size_t>(x)]);
                Node sureAbove(0);
                for (int j = q - 1; j >= 0; --j) {
                    sureAbove += sureFrom[mp * w1 + static_cast<std::size_t>(j) + 1];
                    into[j] = openCount * Count(sureAbove) + pairsAtLeast(f, g, open[static_cast<std::size_t>(j)], h);
                }
            });
        } else {
            runHalf(ahead, 0, Split, true, MinRest.data(), MaxRest.data(), comp.data(), 0, nullptr, nullptr, Split,
                    buffers);
            freeBuffer(buffers[(Split - 1) & 1]);  // the diagonal before the split
            long long aheadNodes = 0;
            for (const List& l : ahead) aheadNodes += l.Size;
            if (aheadNodes > 0) {
                // The partners of the backward half, forward from the split.
                for (int i = Lo[Split]; i <= Hi[Split]; ++i) {
                    const List& l = ahead[static_cast<std::size_t>(i - Lo[Split])];
                    const std::size_t p = static_cast<std::size_t>(Offset[Split] + i - Lo[Split]);
                    if (l.Size == 0) continue;
                    // Sums before the point: its own term excluded.
                    partnerMin[p] = l.Value(0) - Shift[p];
                    partnerMax[p] = l.Value(l.Size - 1) - Shift[p];
                    Count c(0);
                    for (long long x = 0; x < l.Size; ++x) c += Count(l.Counts[static_cast<std::size_t>(x)]);
                    partners[p] = c;
                }
                for (int k = Split + 1; k <= K; ++k) {
                    const int b = Blocks[k];
                    const std::vector<Count>& w = weight[static_cast<std::size_t>(b)];
                    for (int i = Lo[k]; i <= Hi[k]; ++i) {
                        const std::size_t p = static_cast<std::size_t>(Offset[k] + i - Lo[k]);
                        for (int s = std::max(i - b, Lo[k - 1]); s <= std::min(i, Hi[k - 1]); ++s) {
                            const std::size_t from = static_cast<std::size_t>(Offset[k - 1] + s - Lo[k - 1]);
                            if (partners[from] == Count(0)) continue;
                            partnerMin[p] = std::min(partnerMin[p], partnerMin[from] + Shift[from]);
                            partnerMax[p] = std::max(partnerMax[p], partnerMax[from] + Shift[from]);
                            partners[p] += partners[from] * w[static_cast<std::size_t>(i - s)];
                        }
                    }
                }
                // The backward half, from the end to the split; its values are
                // the sums from a point to the end, the point's own term included.
                behind.resize(1);
                start(behind, 0);
                runHalf(behind, K, Split, false, partnerMin.data(), partnerMax.data(), partners.data(), aheadNodes,
                        nullptr, nullptr, K, buffers + 2);
                // Pairs at the split: U = s + r - (the point's term, in both).
                pairPoints([&](int i, Count* into) {
                    const std::size_t idx = static_cast<std::size_t>(i - Lo[Split]);
                    const List& f = ahead[idx];
                    const List& g = behind[idx];
                    if (f.Size == 0 || g.Size == 0) return;
                    const long long h = Shift[static_cast<std::size_t>(Offset[Split]) + idx];
                    for (int j = 0; j < q; ++j) into[j] = pairsAtLeast(f, g, open[static_cast<std::size_t>(j)], h);
                });
            }
        }
    } catch (...) {
        release(ahead);
        release(behind);
        release(cur);
        for (CXBuffer& b : buffers) freeBuffer(b);
        for (CXScratch<Node>& s : scratch)
            if (s.Capacity > 0) held.Release(s.Capacity * nodeBytes);
        throw;
    }
    release(ahead);
    release(behind);
    for (CXBuffer& b : buffers) freeBuffer(b);
    for (CXScratch<Node>& s : scratch)
        if (s.Capacity > 0) {
            held.Release(s.Capacity * nodeBytes);
            s = CXScratch<Node>();
        }
    for (long long s : stored) NodesStored += s;
    if (Monitor != nullptr && reported < rows) Monitor->Progress(rows, rows);  // the rest was decided early
    counts.assign(static_cast<std::size_t>(q), Count(0));
    Count above(0);
    for (int j = q - 1; j >= 0; --j) {
        above += sure[static_cast<std::size_t>(j) + 1];
        counts[static_cast<std::size_t>(j)] = above + paired[static_cast<std::size_t>(j)];
    }
}

void CXBoundedTailProb::ExactCounts(const long long* t, int count, unsigned __int128* counts) {
    if (Kind == Rounded || Kind == Extended) throw std::logic_error("counts beyond 2^128 are not exact");
    NodesStored = PeakNodes = 0;
    ThreadsUsed = 0;
    if (count <= 0) return;
    if (std::none_of(t, t + count, [&](long long v) { return v > MinU && v <= MaxU; })) {
        for (int i = 0; i < count; ++i) counts[i] = t[i] <= MinU ? TotalWord : 0;
        return;
    }
    std::vector<long long> open;
    open.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        if (t[i] > MinU && t[i] <= MaxU) open.push_back(t[i]);
    std::sort(open.begin(), open.end());
    open.erase(std::unique(open.begin(), open.end()), open.end());
    std::vector<U128> found(open.size());
    if (!open.empty()) {
        if (Kind == Exact64) {
            std::vector<std::uint64_t> c;
            Tabulate<std::uint64_t, std::uint64_t>(open, count, c);
            for (std::size_t j = 0; j < c.size(); ++j) found[j] = c[j];
        } else if (WideNodes) {
            Tabulate<U128, U128>(open, count, found);
        } else {
            Tabulate<std::uint64_t, U128>(open, count, found);
        }
    }
    for (int i = 0; i < count; ++i) {
        if (t[i] <= MinU)
            counts[i] = TotalWord;
        else if (t[i] > MaxU)
            counts[i] = 0;
        else
            counts[i] =
                found[static_cast<std::size_t>(std::lower_bound(open.begin(), open.end(), t[i]) - open.begin())];
    }
}

void CXBoundedTailProb::PValues(const long long* t, int count, double* p) {
    NodesStored = PeakNodes = 0;
    ThreadsUsed = 0;
    if (count <= 0) return;
    if (std::none_of(t, t + count, [&](long long v) { return v > MinU && v <= MaxU; })) {
        // Nothing to tabulate (and nothing allocated).
        for (int i = 0; i < count; ++i) p[i] = t[i] <= MinU ? 1.0 : 0.0;
        return;
    }
    if (Kind == Exact64 || Kind == Exact128) {
        std::vector<U128> c(static_cast<std::size_t>(count));
        ExactCounts(t, count, c.data());
        for (int i = 0; i < count; ++i) p[i] = Ratio(c[static_cast<std::size_t>(i)], TotalWord);
        return;
    }
    std::vector<long long> open;
    open.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        if (t[i] > MinU && t[i] <= MaxU) open.push_back(t[i]);
    std::sort(open.begin(), open.end());
    open.erase(std::unique(open.begin(), open.end()), open.end());
    // Counts as doubles, or as long doubles beyond the double range, whose
    // quotient is rounded to a double.
    std::vector<double> found;
    std::vector<long double> wide;
    if (Kind == Extended)
        Tabulate<long double, long double>(open, count, wide);
    else
        Tabulate<double, double>(open, count, found);
    for (int i = 0; i < count; ++i) {
        if (t[i] <= MinU) {
            p[i] = 1.0;
        } else if (t[i] > MaxU) {
            p[i] = 0.0;
        } else {
            const std::size_t at =
                static_cast<std::size_t>(std::lower_bound(open.begin(), open.end(), t[i]) - open.begin());
            const double r = Kind == Extended ? static_cast<double>(wide[at] / TotalLong) : found[at] / TotalDouble;
            p[i] = r < 0.0 ? 0.0 : (r > 1.0 ? 1.0 : r);
        }
    }
}

double CXBoundedTailProb::operator()(long long t) {
    double p = 0.0;
    PValues(&t, 1, &p);
    return p;
}

double CXBoundedTailProb::operator()(double x) {
    const double y = x / Unit;
    if (std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
    if (y >= 0x1p63) return 0.0;
    if (y < -0x1p63) return 1.0;
    return (*this)(ToInt(x));
}

double CXBoundedTailProb::Ratio(unsigned __int128 a, unsigned __int128 b) {
    if (a == 0) return 0.0;
    if (b == 1) {
        // An integer: its top 53 bits, the next one to round, the rest sticky.
        int top = 127;
        while (((a >> top) & 1) == 0) --top;
        if (top < 53) return static_cast<double>(static_cast<std::uint64_t>(a));
        const int drop = top - 52;
        std::uint64_t mant = static_cast<std::uint64_t>(a >> drop);
        const bool round = ((a >> (drop - 1)) & 1) != 0;
        const bool sticky = (a & ((static_cast<U128>(1) << (drop - 1)) - 1)) != 0;
        if (round && (sticky || (mant & 1) != 0)) ++mant;
        return std::ldexp(static_cast<double>(mant), drop);
    }
    if (a >= b) {
        if (a == b) return 1.0;
        throw std::invalid_argument("ratio above 1");
    }
    // Long division a / b < 1, one bit of the quotient per step: bit s has
    // weight 2^-s. r < b throughout; doubling it can pass 2^128, and then the
    // bit is 1 and 2r - b, taken modulo 2^128, is still exact.
    U128 r = a;
    std::uint64_t mant = 0;
    int bits = 0, step = 0;
    bool round = false;
    for (;;) {
        const bool carry = (r >> 127) != 0;
        r <<= 1;
        ++step;
        const bool bit = carry || r >= b;
        if (bit) r -= b;
        if (bits == 0 && !bit) continue;  // leading zeros
        if (bits < 53) {
            mant = (mant << 1) | (bit ? 1 : 0);
            ++bits;
            continue;
        }
        round = bit;
        break;
    }
    const bool sticky = r != 0;
    if (round && (sticky || (mant & 1) != 0)) ++mant;
    return std::ldexp(static_cast<double>(mant), -(step - 1));
}

template void CXBoundedTailProb::Tabulate<std::uint64_t, std::uint64_t>(const std::vector<long long>&, int,
                                                                        std::vector<std::uint64_t>&);
template void CXBoundedTailProb::Tabulate<std::uint64_t, U128>(const std::vector<long long>&, int, std::vector<U128>&);
template void CXBoundedTailProb::Tabulate<U128, U128>(const std::vector<long long>&, int, std::vector<U128>&);
template void CXBoundedTailProb::Tabulate<double, double>(const std::vector<long long>&, int, std::vector<double>&);
template void CXBoundedTailProb::Tabulate<long double, long double>(const std::vector<long long>&, int,
                                                                    std::vector<long double>&);
