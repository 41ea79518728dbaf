#include "tailprob/CXCompensatedCount.h"

#include <cmath>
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

void AddRunScalar(CXCompensatedCount* into, const CXCompensatedCount* in, long long n, CXCompensatedCount w) {
    using Pair = CXCompensatedCount::CXPair;
    if (w == CXCompensatedCount(1)) {
        for (long long x = 0; x < n; ++x)
            into[x] = CXCompensatedCount(CXCompensatedCount::Sum(into[x].Unpacked(), in[x].Unpacked()));
        return;
    }
    const Pair wt = w.Unpacked();
    for (long long x = 0; x < n; ++x)
        into[x] = CXCompensatedCount(
            CXCompensatedCount::Sum(into[x].Unpacked(), CXCompensatedCount::Product(in[x].Unpacked(), wt)));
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

__attribute__((target("avx512f"))) inline __m512d UnitOf(__m512d h) {
    const __m512i e = _mm512_and_si512(_mm512_srli_epi64(_mm512_castpd_si512(h), 52), _mm512_set1_epi64(0x7ff));
    const __m512i u = _mm512_sub_epi64(_mm512_max_epi64(e, _mm512_set1_epi64(64)), _mm512_set1_epi64(64));
    return _mm512_castsi512_pd(_mm512_slli_epi64(u, 52));
}

__attribute__((target("avx512f"))) inline __m512d InverseUnitOf(__m512d h) {
    const __m512i e = _mm512_and_si512(_mm512_srli_epi64(_mm512_castpd_si512(h), 52), _mm512_set1_epi64(0x7ff));
    const __m512i u = _mm512_sub_epi64(_mm512_set1_epi64(2110), _mm512_max_epi64(e, _mm512_set1_epi64(64)));
    return _mm512_castsi512_pd(_mm512_slli_epi64(u, 52));
}

// The words A:B:C of sixteen counts as the doubles of the first and last
// eight and the rests (Hi + Lo pairs).
struct CXSixteen {
    __m512d H0, L0, H1, L1;
};

__attribute__((target("avx512f"))) inline CXSixteen Load(const CXLanes& t, const void* at) {
    const __m512i* p = static_cast<const __m512i*>(at);
    const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 1), c = _mm512_loadu_si512(p + 2);
    CXSixteen s;
    s.H0 = _mm512_castsi512_pd(_mm512_permutex2var_epi32(a, _mm512_load_si512(t.HiLow), b));
    s.H1 = _mm512_castsi512_pd(_mm512_permutex2var_epi32(b, _mm512_load_si512(t.HiHigh), c));
    __m512i r = _mm512_permutex2var_epi32(a, _mm512_load_si512(t.Rel), b);
    r = _mm512_mask_permutexvar_epi32(r, static_cast<__mmask16>(0xFC00), _mm512_load_si512(t.RelRest), c);
    const __m512 rf = _mm512_castsi512_ps(r);
    const __m256 r0 = _mm512_castps512_ps256(rf);
    const __m256 r1 = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(rf), 1));
    s.L0 = _mm512_mul_pd(_mm512_cvtps_pd(r0), UnitOf(s.H0));
    s.L1 = _mm512_mul_pd(_mm512_cvtps_pd(r1), UnitOf(s.H1));
    return s;
}

__attribute__((target("avx512f"))) inline void Store(const CXLanes& t, void* at, __m512d h0, __m512d l0, __m512d h1,
                                                     __m512d l1) {
    const __m256 r0 = _mm512_cvtpd_ps(_mm512_mul_pd(l0, InverseUnitOf(h0)));
    const __m256 r1 = _mm512_cvtpd_ps(_mm512_mul_pd(l1, InverseUnitOf(h1)));
    const __m512i r =
        _mm512_castpd_si512(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(r0)), _mm256_castps_pd(r1), 1));
    const __m512i a = _mm512_castpd_si512(h0), c = _mm512_castpd_si512(h1);
    const __m512i outA = _mm512_permutex2var_epi32(a, _mm512_load_si512(t.OutA), r);
    __m512i outB = _mm512_permutex2var_epi32(a, _mm512_load_si512(t.OutB), r);
    outB = _mm512_mask_permutexvar_epi32(outB, static_cast<__mmask16>(t.OutBMask), _mm512_load_si512(t.OutBHigh), c);
    const __m512i outC = _mm512_permutex2var_epi32(c, _mm512_load_si512(t.OutC), r);
    __m512i* p = static_cast<__m512i*>(at);
    _mm512_storeu_si512(p, outA);
    _mm512_storeu_si512(p + 1, outB);
    _mm512_storeu_si512(p + 2, outC);
}

// (h, l) + (a, b) as pairs, normalised.
__attribute__((target("avx512f"))) inline void SumInto(__m512d& h, __m512d& l, __m512d a, __m512d b) {
    const __m512d s = _mm512_add_pd(h, a);
    const __m512d bb = _mm512_sub_pd(s, h);
    const __m512d err = _mm512_add_pd(_mm512_sub_pd(h, _mm512_sub_pd(s, bb)), _mm512_sub_pd(a, bb));
    const __m512d lo = _mm512_add_pd(err, _mm512_add_pd(l, b));
    h = _mm512_add_pd(s, lo);
    l = _mm512_sub_pd(lo, _mm512_sub_pd(h, s));
}

// (h, l) (wh, wl): the product of the doubles exact by a fused multiply-add.
__attribute__((target("avx512f"))) inline void Times(__m512d& h, __m512d& l, __m512d wh, __m512d wl) {
    const __m512d p = _mm512_mul_pd(h, wh);
    const __m512d e = _mm512_fmsub_pd(h, wh, p);
    l = _mm512_add_pd(e, _mm512_add_pd(_mm512_mul_pd(h, wl), _mm512_mul_pd(l, wh)));
    h = p;
}

__attribute__((target("avx512f"))) void AddRunAvx512(CXCompensatedCount* into, const CXCompensatedCount* in,
                                                     long long n, CXCompensatedCount w) {
    static const CXLanes lanes;
    const bool one = w == CXCompensatedCount(1);
    const CXCompensatedCount::CXPair wt = w.Unpacked();
    const __m512d wh = _mm512_set1_pd(wt.Hi), wl = _mm512_set1_pd(wt.Lo);
    long long x = 0;
    for (; x + 16 <= n; x += 16) {
        CXSixteen s = Load(lanes, in + x);
        if (!one) {
            Times(s.H0, s.L0, wh, wl);
            Times(s.H1, s.L1, wh, wl);
        }
        CXSixteen d = Load(lanes, into + x);
        SumInto(d.H0, d.L0, s.H0, s.L0);
        SumInto(d.H1, d.L1, s.H1, s.L1);
        Store(lanes, into + x, d.H0, d.L0, d.H1, d.L1);
    }
    AddRunScalar(into + x, in + x, n - x, w);
}
#endif

}  // namespace

void CXCompensatedCount::AddRun(CXCompensatedCount* into, const CXCompensatedCount* in, long long n,
                                CXCompensatedCount w) {
#ifdef QUORVANE_COMPENSATED_AVX512
    static const bool wide = __builtin_cpu_supports("avx512f");
    if (wide) {
        AddRunAvx512(into, in, n, w);
        return;
    }
#endif
    AddRunScalar(into, in, n, w);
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
