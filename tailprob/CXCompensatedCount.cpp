#include "tailprob/CXCompensatedCount.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tailprob/CXPathTotal.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QUORVANE_COMPENSATED_AVX512 1
// The intrinsics' own header leaves lanes undefined on purpose.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

using Pair = CXCompensatedCount::CXPair;
using Run = CXCompensatedCount::CXUnpackedRun;

// One at a time; the vector kernels give the same bits (the same operations
// in the same order, products of doubles exact by either splitting or a
// fused multiply-add).
void AddRunScalar(Run sums, long long at, long long step, const CXCompensatedCount* in, long long n,
                  CXCompensatedCount w) {
    double* hi = sums.Hi + at;
    double* lo = sums.Lo + at;
    if (w == CXCompensatedCount(1)) {
        for (long long x = 0; x < n; ++x) CXCompensatedCount::Accumulate(hi[x * step], lo[x * step], in[x].Unpacked());
        return;
    }
    const Pair wt = w.Unpacked();
    for (long long x = 0; x < n; ++x)
        CXCompensatedCount::Accumulate(hi[x * step], lo[x * step], CXCompensatedCount::Term(in[x].Unpacked(), wt));
}

// Slots first..end - 1, one at a time, every term run's count in turn.
void SumSlotsScalar(CXCompensatedCount* out, long long first, long long end, const CXCompensatedCount::CXTermRun* runs,
                    int count) {
    for (long long x = first; x < end; ++x) {
        double hi = 0.0, lo = 0.0;
        for (int r = 0; r < count; ++r) {
            const CXCompensatedCount::CXTermRun& run = runs[r];
            if (x < run.At || x >= run.At + run.N) continue;
            const Pair v = run.In[x - run.At].Unpacked();
            CXCompensatedCount::Accumulate(
                hi, lo, run.W == CXCompensatedCount(1) ? v : CXCompensatedCount::Term(v, run.W.Unpacked()));
        }
        out[x] = CXCompensatedCount(CXCompensatedCount::Normal(hi, lo));
    }
}

// Lanes: Hi[j] + Lo[j] gets the counts x = j mod 16 of first..n - 1
// (first a multiple of 16).
void TotalScalar(const CXCompensatedCount* counts, long long first, long long n, double* hi, double* lo) {
    for (long long x = first; x < n; ++x) CXCompensatedCount::Accumulate(hi[x % 16], lo[x % 16], counts[x].Unpacked());
}

void PackRunScalar(CXCompensatedCount* out, Run sums, long long n) {
    for (long long x = 0; x < n; ++x) out[x] = CXCompensatedCount(CXCompensatedCount::Normal(sums.Hi[x], sums.Lo[x]));
}

#ifdef QUORVANE_COMPENSATED_AVX512
// Sixteen counts (48 words of 4 bytes) at a time: their doubles and floats
// gathered into registers by permutations of three loads, summed as pairs,
// and put back by the inverse permutations; the rest one at a time.
struct CXLanes {
    alignas(64) int HiLow[16], HiHigh[16], Rel[16], RelRest[16];
    alignas(64) int OutA[16], OutB[16], OutBHigh[16], OutC[16];
    unsigned short OutBMask = 0;
    CXLanes() {
        for (int x = 0; x < 16; ++x) {
            // Element j's double is words 3j and 3j + 1, its float 3j + 2.
            const int j = x / 2, half = x % 2;
            HiLow[x] = 3 * j + half;                   // in A:B
            HiHigh[x] = 3 * (j + 8) + half - 16;       // in B:C
            Rel[x] = x < 10 ? 3 * x + 2 : 0;           // in A:B
            RelRest[x] = x < 10 ? 0 : 3 * x + 2 - 32;  // in C
        }
        // Words w of the output: element j = w / 3, its double's half w % 3
        // (from the doubles of elements 0-7, H0, or 8-15, H1, two words each)
        // or its float (word j of R).
        for (int x = 0; x < 16; ++x) {
            int w = x, j = w / 3, r = w % 3;
            OutA[x] = r < 2 ? 2 * j + r : 16 + j;  // H0:R
            w = 16 + x;
            j = w / 3;
            r = w % 3;
            if (r == 2) {
                OutB[x] = 16 + j;  // H0:R
                OutBHigh[x] = 0;
            } else if (j < 8) {
                OutB[x] = 2 * j + r;
                OutBHigh[x] = 0;
            } else {
                OutB[x] = 0;
                OutBHigh[x] = 2 * (j - 8) + r;  // H1
                OutBMask = static_cast<unsigned short>(OutBMask | (1u << x));
            }
            w = 32 + x;
            j = w / 3;
            r = w % 3;
            OutC[x] = r < 2 ? 2 * (j - 8) + r : 16 + j;  // H1:R
        }
    }
};

// Unit and InverseUnit of eight doubles of at least 0, formed on their bits:
// the exponent field, at least 64, less 64 or subtracted from 2110.
__attribute__((target("avx512f"))) inline __m512i ExponentOf(__m512d h) {
    const __m512i e = _mm512_and_si512(_mm512_castpd_si512(h), _mm512_set1_epi64(0x7ffLL << 52));
    return _mm512_max_epi64(e, _mm512_set1_epi64(64LL << 52));
}

__attribute__((target("avx512f"))) inline __m512d UnitOf(__m512d h) {
    return _mm512_castsi512_pd(_mm512_sub_epi64(ExponentOf(h), _mm512_set1_epi64(64LL << 52)));
}

__attribute__((target("avx512f"))) inline __m512d InverseUnitOf(__m512d h) {
    return _mm512_castsi512_pd(_mm512_sub_epi64(_mm512_set1_epi64(2110LL << 52), ExponentOf(h)));
}

// The words A:B:C of sixteen counts as the doubles of the first and last
// eight and the rests (Hi + Lo pairs).
struct CXSixteen {
    __m512d H0, L0, H1, L1;
};

// The permutations in registers, loaded once a call.
struct CXLaneRegisters {
    __m512i HiLow, HiHigh, Rel, RelRest, OutA, OutB, OutBHigh, OutC;
    __mmask16 OutBMask;
};

__attribute__((target("avx512f"))) inline CXLaneRegisters Registers(const CXLanes& t) {
    return {_mm512_load_si512(t.HiLow),    _mm512_load_si512(t.HiHigh), _mm512_load_si512(t.Rel),
            _mm512_load_si512(t.RelRest),  _mm512_load_si512(t.OutA),   _mm512_load_si512(t.OutB),
            _mm512_load_si512(t.OutBHigh), _mm512_load_si512(t.OutC),   static_cast<__mmask16>(t.OutBMask)};
}

__attribute__((target("avx512f"))) inline CXSixteen Unpack(const CXLaneRegisters& t, __m512i a, __m512i b, __m512i c) {
    CXSixteen s;
    s.H0 = _mm512_castsi512_pd(_mm512_permutex2var_epi32(a, t.HiLow, b));
    s.H1 = _mm512_castsi512_pd(_mm512_permutex2var_epi32(b, t.HiHigh, c));
    __m512i r = _mm512_permutex2var_epi32(a, t.Rel, b);
    r = _mm512_mask_permutexvar_epi32(r, static_cast<__mmask16>(0xFC00), t.RelRest, c);
    const __m512 rf = _mm512_castsi512_ps(r);
    const __m256 r0 = _mm512_castps512_ps256(rf);
    const __m256 r1 = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(rf), 1));
    s.L0 = _mm512_mul_pd(_mm512_cvtps_pd(r0), UnitOf(s.H0));
    s.L1 = _mm512_mul_pd(_mm512_cvtps_pd(r1), UnitOf(s.H1));
    return s;
}

__attribute__((target("avx512f"))) inline CXSixteen Load(const CXLaneRegisters& t, const void* at) {
    const __m512i* p = static_cast<const __m512i*>(at);
    return Unpack(t, _mm512_loadu_si512(p), _mm512_loadu_si512(p + 1), _mm512_loadu_si512(p + 2));
}

// The counts from first to end - 1 of sixteen at `at`, the others 0 (their
// words are not read).
__attribute__((target("avx512f"))) inline CXSixteen LoadPart(const CXLaneRegisters& t, std::uintptr_t at, int first,
                                                             int end) {
    const std::uint64_t words = ((1ULL << (3 * end)) - 1) ^ ((1ULL << (3 * first)) - 1);
    const void* p = reinterpret_cast<const void*>(at);
    const __m512i a = _mm512_maskz_loadu_epi32(static_cast<__mmask16>(words), p);
    const __m512i b =
        _mm512_maskz_loadu_epi32(static_cast<__mmask16>(words >> 16), reinterpret_cast<const void*>(at + 64));
    const __m512i c =
        _mm512_maskz_loadu_epi32(static_cast<__mmask16>(words >> 32), reinterpret_cast<const void*>(at + 128));
    return Unpack(t, a, b, c);
}

// Sixteen counts stored (the first `valid` of them where fewer, by masks).
__attribute__((target("avx512f"))) inline void Store(const CXLaneRegisters& t, void* at, __m512d h0, __m512d l0,
                                                     __m512d h1, __m512d l1, bool stream, int valid = 16) {
    const __m256 r0 = _mm512_cvtpd_ps(_mm512_mul_pd(l0, InverseUnitOf(h0)));
    const __m256 r1 = _mm512_cvtpd_ps(_mm512_mul_pd(l1, InverseUnitOf(h1)));
    const __m512i r =
        _mm512_castpd_si512(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(r0)), _mm256_castps_pd(r1), 1));
    const __m512i a = _mm512_castpd_si512(h0), c = _mm512_castpd_si512(h1);
    const __m512i outA = _mm512_permutex2var_epi32(a, t.OutA, r);
    __m512i outB = _mm512_permutex2var_epi32(a, t.OutB, r);
    outB = _mm512_mask_permutexvar_epi32(outB, t.OutBMask, t.OutBHigh, c);
    const __m512i outC = _mm512_permutex2var_epi32(c, t.OutC, r);
    __m512i* p = static_cast<__m512i*>(at);
    if (valid < 16) {
        const std::uint64_t words = (1ULL << (3 * valid)) - 1;
        _mm512_mask_storeu_epi32(p, static_cast<__mmask16>(words), outA);
        _mm512_mask_storeu_epi32(p + 1, static_cast<__mmask16>(words >> 16), outB);
        _mm512_mask_storeu_epi32(p + 2, static_cast<__mmask16>(words >> 32), outC);
        return;
    }
    if (stream) {
        _mm512_stream_si512(p, outA);
        _mm512_stream_si512(p + 1, outB);
        _mm512_stream_si512(p + 2, outC);
        return;
    }
    _mm512_storeu_si512(p, outA);
    _mm512_storeu_si512(p + 1, outB);
    _mm512_storeu_si512(p + 2, outC);
}

// (h, l) += (a, b) unnormalised, as Accumulate. The doubles being at least
// 0, the larger is known: the sum's error is (smaller - (s - larger))
// exactly (Fast2Sum), the same double TwoSum finds.
__attribute__((target("avx512f"))) inline void AccumulateInto(__m512d& h, __m512d& l, __m512d a, __m512d b) {
    const __m512d s = _mm512_add_pd(h, a);
    const __m512d err = _mm512_sub_pd(_mm512_min_pd(h, a), _mm512_sub_pd(s, _mm512_max_pd(h, a)));
    l = _mm512_add_pd(l, _mm512_add_pd(err, b));
    h = s;
}

// (h, l) (wh, wl) unnormalised, as Term: the product of the doubles exact by
// a fused multiply-add.
__attribute__((target("avx512f"))) inline void Times(__m512d& h, __m512d& l, __m512d wh, __m512d wl) {
    const __m512d p = _mm512_mul_pd(h, wh);
    const __m512d e = _mm512_fmsub_pd(h, wh, p);
    l = _mm512_add_pd(e, _mm512_add_pd(_mm512_mul_pd(h, wl), _mm512_mul_pd(l, wh)));
    h = p;
}

// (h, l) normalised, as Normal.
__attribute__((target("avx512f"))) inline void Normalise(__m512d& h, __m512d& l) {
    const __m512d s = _mm512_add_pd(h, l);
    l = _mm512_sub_pd(l, _mm512_sub_pd(s, h));
    h = s;
}

// Sources are read in order, mostly from beyond the cache, two or more at a
// time: fetched this many bytes ahead (twice the time of the loads alone,
// on one thread, without).
constexpr int kAhead = 2048;

// The three cache lines that sixteen counts (192 bytes) take, kAhead bytes
// past `at`.
inline void FetchAhead(const CXCompensatedCount* at) {
    const char* ahead = reinterpret_cast<const char*>(at) + kAhead;
    _mm_prefetch(ahead, _MM_HINT_T0);
    _mm_prefetch(ahead + 64, _MM_HINT_T0);
    _mm_prefetch(ahead + 128, _MM_HINT_T0);
}

__attribute__((target("avx512f"))) void AddRunAvx512(Run sums, long long at, const CXCompensatedCount* in, long long n,
                                                     CXCompensatedCount w) {
    static const CXLanes table;
    const CXLaneRegisters lanes = Registers(table);
    const bool one = w == CXCompensatedCount(1);
    const Pair wt = w.Unpacked();
    const __m512d wh = _mm512_set1_pd(wt.Hi), wl = _mm512_set1_pd(wt.Lo);
    double* hi = sums.Hi + at;
    double* lo = sums.Lo + at;
    long long x = 0;
    for (; x + 16 <= n; x += 16) {
        FetchAhead(in + x);
        CXSixteen s = Load(lanes, in + x);
        if (!one) {
            Times(s.H0, s.L0, wh, wl);
            Times(s.H1, s.L1, wh, wl);
        }
        __m512d h0 = _mm512_loadu_pd(hi + x), h1 = _mm512_loadu_pd(hi + x + 8);
        __m512d l0 = _mm512_loadu_pd(lo + x), l1 = _mm512_loadu_pd(lo + x + 8);
        AccumulateInto(h0, l0, s.H0, s.L0);
        AccumulateInto(h1, l1, s.H1, s.L1);
        _mm512_storeu_pd(hi + x, h0);
        _mm512_storeu_pd(hi + x + 8, h1);
        _mm512_storeu_pd(lo + x, l0);
        _mm512_storeu_pd(lo + x + 8, l1);
    }
    AddRunScalar(sums, at + x, 1, in + x, n - x, w);
}

// Packed by sixteen; streamed, the head up to a line of 64 bytes (at most
// fifteen counts, since 3 is prime to 16) and the rest one at a time.
__attribute__((target("avx512f"))) void PackRunAvx512(CXCompensatedCount* out, Run sums, long long n, bool stream) {
    static const CXLanes table;
    const CXLaneRegisters lanes = Registers(table);
    long long x = 0;
    if (stream) {
        while (x < n && (reinterpret_cast<std::uintptr_t>(out + x) & 63) != 0) ++x;
        PackRunScalar(out, sums, x);
    }
    for (; x + 16 <= n; x += 16) {
        __m512d h0 = _mm512_loadu_pd(sums.Hi + x), h1 = _mm512_loadu_pd(sums.Hi + x + 8);
        __m512d l0 = _mm512_loadu_pd(sums.Lo + x), l1 = _mm512_loadu_pd(sums.Lo + x + 8);
        Normalise(h0, l0);
        Normalise(h1, l1);
        Store(lanes, out + x, h0, l0, h1, l1, stream);
    }
    PackRunScalar(out + x, {sums.Hi + x, sums.Lo + x}, n - x);
    if (stream) _mm_sfence();
}

// Slots x..x + valid - 1 (valid at most 16) summed in registers: every term
// run that reaches them adds its part (the counts outside it read as 0, which
// add nothing: x + 0 = x and the error terms are 0); then normalised and
// stored.
__attribute__((target("avx512f"))) inline void SumGroup(const CXLaneRegisters& lanes, CXCompensatedCount* out,
                                                        long long x, int valid,
                                                        const CXCompensatedCount::CXTermRun* runs, int count,
                                                        bool stream) {
    __m512d h0 = _mm512_setzero_pd(), l0 = h0, h1 = h0, l1 = h0;
    bool none = true;
    for (int r = 0; r < count; ++r) {
        const CXCompensatedCount::CXTermRun& run = runs[r];
        const long long first = std::max(x, run.At), end = std::min(x + valid, run.At + run.N);
        if (first >= end) continue;
        CXSixteen s;
        if (end - first == 16) {
            FetchAhead(run.In + (x - run.At));
            s = Load(lanes, run.In + (x - run.At));
        } else {
            // The address of slot x's count, outside the run where first > x
            // (only the run's own words are read).
            const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(run.In) +
                                      static_cast<std::uintptr_t>(x - run.At) * sizeof(CXCompensatedCount);
            s = LoadPart(lanes, at, static_cast<int>(first - x), static_cast<int>(end - x));
        }
        if (!(run.W == CXCompensatedCount(1))) {
            const Pair wt = run.W.Unpacked();
            const __m512d wh = _mm512_set1_pd(wt.Hi), wl = _mm512_set1_pd(wt.Lo);
            Times(s.H0, s.L0, wh, wl);
            Times(s.H1, s.L1, wh, wl);
        }
        if (none) {
            // Added to 0 the terms are themselves (0 + a = a, error 0).
            h0 = s.H0, l0 = s.L0, h1 = s.H1, l1 = s.L1;
            none = false;
            continue;
        }
        AccumulateInto(h0, l0, s.H0, s.L0);
        AccumulateInto(h1, l1, s.H1, s.L1);
    }
    Normalise(h0, l0);
    Normalise(h1, l1);
    Store(lanes, out + x, h0, l0, h1, l1, stream, valid);
}

// Sixteen slots at a time; streamed, the head up to a line of 64 bytes (at
// most fifteen counts, since 3 is prime to 16) and the rest by masks.
__attribute__((target("avx512f"))) void SumRunsAvx512(CXCompensatedCount* out, long long n,
                                                      const CXCompensatedCount::CXTermRun* runs, int count,
                                                      bool stream) {
    static const CXLanes table;
    const CXLaneRegisters lanes = Registers(table);
    long long x = 0;
    if (stream) {
        while (x < n && (reinterpret_cast<std::uintptr_t>(out + x) & 63) != 0) ++x;
        if (x > 0) SumGroup(lanes, out, 0, static_cast<int>(x), runs, count, false);
    }
    for (; x + 16 <= n; x += 16) SumGroup(lanes, out, x, 16, runs, count, stream);
    if (x < n) SumGroup(lanes, out, x, static_cast<int>(n - x), runs, count, false);
    if (stream) _mm_sfence();
}

// Sixteen lanes in four registers; the rest one at a time into its lanes.
__attribute__((target("avx512f"))) void TotalAvx512(const CXCompensatedCount* counts, long long n, double* hi,
                                                    double* lo) {
    static const CXLanes table;
    const CXLaneRegisters lanes = Registers(table);
    __m512d h0 = _mm512_setzero_pd(), l0 = h0, h1 = h0, l1 = h0;
    long long x = 0;
    for (; x + 16 <= n; x += 16) {
        FetchAhead(counts + x);
        const CXSixteen s = Load(lanes, counts + x);
        AccumulateInto(h0, l0, s.H0, s.L0);
        AccumulateInto(h1, l1, s.H1, s.L1);
    }
    _mm512_storeu_pd(hi, h0);
    _mm512_storeu_pd(hi + 8, h1);
    _mm512_storeu_pd(lo, l0);
    _mm512_storeu_pd(lo + 8, l1);
    TotalScalar(counts, x, n, hi, lo);
}
#endif

}  // namespace

#ifdef QUORVANE_COMPENSATED_AVX512
namespace {
bool Wide() {
    static const bool wide = __builtin_cpu_supports("avx512f");
    return wide;
}
}  // namespace
#endif

void CXCompensatedCount::ZeroRun(CXUnpackedRun sums, long long at, long long n) {
    if (n <= 0) return;
    std::memset(sums.Hi + at, 0, static_cast<std::size_t>(n) * sizeof(double));
    std::memset(sums.Lo + at, 0, static_cast<std::size_t>(n) * sizeof(double));
}

void CXCompensatedCount::AddRun(CXUnpackedRun sums, long long at, long long step, const CXCompensatedCount* in,
                                long long n, CXCompensatedCount w) {
#ifdef QUORVANE_COMPENSATED_AVX512
    if (step == 1 && Wide()) {
        AddRunAvx512(sums, at, in, n, w);
        return;
    }
#endif
    AddRunScalar(sums, at, step, in, n, w);
}

void CXCompensatedCount::SumRuns(CXCompensatedCount* out, long long n, const CXTermRun* runs, int count, bool stream) {
#ifdef QUORVANE_COMPENSATED_AVX512
    if (Wide()) {
        SumRunsAvx512(out, n, runs, count, stream);
        return;
    }
#endif
    SumSlotsScalar(out, 0, n, runs, count);
}

CXCompensatedCount CXCompensatedCount::Total(const CXCompensatedCount* counts, long long n) {
    double hi[16] = {}, lo[16] = {};
#ifdef QUORVANE_COMPENSATED_AVX512
    if (Wide())
        TotalAvx512(counts, n, hi, lo);
    else
#endif
        TotalScalar(counts, 0, n, hi, lo);
    double h = 0.0, l = 0.0;
    for (int j = 0; j < 16; ++j) Accumulate(h, l, {hi[j], lo[j]});
    return CXCompensatedCount(Normal(h, l));
}

void CXCompensatedCount::PackRun(CXCompensatedCount* out, CXUnpackedRun sums, long long n, bool stream) {
#ifdef QUORVANE_COMPENSATED_AVX512
    if (Wide()) {
        PackRunAvx512(out, sums, n, stream);
        return;
    }
#endif
    PackRunScalar(out, sums, n);
}

CXCompensatedCount::CXPair CXCompensatedCount::Binomial(int m, int n) {
    const std::vector<std::uint32_t> c = CXPathTotal::Limbs(m, n);
    if (c.size() * 32 > static_cast<std::size_t>(std::numeric_limits<double>::max_exponent) + 32)
        return {std::numeric_limits<double>::infinity(), 0.0};
    // Horner from the top limb in pairs of doubles: every step but the last
    // few is exact, and each of those is within 2^-105 relative.
    CXPair v{0.0, 0.0};
    for (std::size_t i = c.size(); i-- > 0;) {
        v = {v.Hi * 0x1p32, v.Lo * 0x1p32};
        v = Sum(v, {static_cast<double>(c[i]), 0.0});
    }
    if (!std::isfinite(v.Hi)) return {std::numeric_limits<double>::infinity(), 0.0};
    return v;
}

double CXCompensatedCount::Ratio(const CXCompensatedCount& a, CXPair b) {
    const CXPair x = a.Unpacked();
    if (!(x.Hi > 0.0)) return 0.0;
    // q1 = x / b to a double; the remainder x - q1 b in pairs, nearly exact
    // (it cancels the leading digits), gives the correction q2.
    const double q1 = x.Hi / b.Hi;
    const CXPair qb = Product({q1, 0.0}, b);
    const CXPair d = TwoSum(x.Hi, -qb.Hi);
    const double rest = d.Hi + (d.Lo + (x.Lo - qb.Lo));
    const double q = q1 + rest / b.Hi;
    return q < 0.0 ? 0.0 : (q > 1.0 ? 1.0 : q);
}
