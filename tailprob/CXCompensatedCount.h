// A nonnegative count beyond 2^128 held in 12 bytes: a double and a float
// correction relative to it, about 77 significant bits.
#ifndef QUORVANE_CXCOMPENSATEDCOUNT_H
#define QUORVANE_CXCOMPENSATEDCOUNT_H

#include <cstdint>
#include <cstring>

// The value is High + Rel 2^(e - 64), High a double in [2^e, 2^(e+1)) and
// Rel a float of magnitude at most 2^11 (the rest of the sum below High's
// last place, in units of 2^(e - 64): powers of two formed from High's
// exponent bits, without a division). Sums and products are formed as pairs
// of doubles (the error of each double operation recovered exactly) and
// stored again with Rel rounded to 24 bits.
//
// The error bound. Let u = 2^-53. Storing a normalised pair (h, l), |l| at
// most half of h's last place, rounds only Rel: |l| <= 2^(e-53), so Rel is
// at most 2^11 and its rounding to 24 bits errs by at most 2^(11-24) units,
// 2^(e-77) <= 2^-77 h. A pair sum (TwoSum, then the rests added, then
// normalised) errs by at most 2u^2 of the sum (the rests are below u of the
// sum, and their one or two roundings below u of themselves); a pair product
// by at most 3u^2 (the doubles' product exact; the cross terms each below u
// of the product, rounded; the product of the rests, below u^2, left out).
// So a stored sum or product is within 2^-77 + 3u^2 < 2^-76 of the exact
// result of its stored inputs, relative. The dense windows sum a slot's k
// terms unpacked (AddRun, SumRuns) and round once: the doubles' sums exact,
// the k errors and rests (each below u of the slot's final sum, the counts
// being nonnegative) gathered with k roundings below u of the partial
// total, k^2 u^2 in all, then one storing: within 2^-77 + (k^2 + 3) u^2 of
// the exact sum of its inputs, below 2^-76 for k below 2^13. Sums and
// products of nonnegative terms carry their inputs' relative errors at
// most unchanged, so a count formed through d stored results in depth is
// within d 2^-76 of the exact count, relative (to first order; the second
// order adds below d^2 2^-152). A one-statistic count beyond 2^128 paths
// passes, along each path of its computation, one stored result a diagonal
// in the dense windows or one a source added in the node lists (m + n plus
// the number of blocks, at most 2(m + n), in all), then a few in the meeting.
// Long sums (Total, the meeting's CXSumOf) are formed unpacked as the
// windows' slots are: k terms within k^2 u^2, below 2^-66 for a million
// terms (Total sums in sixteen lanes: (k/16)^2 u^2). For m + n = 400, d is
// below 810, each stored result within 2^-76, and the count within 2^-65 of
// the exact one, relative; the p-value, the quotient by the exact total to
// 2^-100 and rounded once, is then within 0.5 + 2^-12 ulps of the exact
// ratio (an error eps of the count moves the ratio by at most eps 2^53
// ulps), and within 1 ulp for m + n below 2^18.
// Words of 4 bytes, so that arrays of counts take 12 bytes a count.
#if defined(__GNUC__)
#define QUORVANE_INLINE inline __attribute__((always_inline))
#else
#define QUORVANE_INLINE inline
#endif

class CXCompensatedCount {
public:
    // An unpacked value: Hi + Lo, |Lo| at most half of Hi's last place.
    struct CXPair {
        double Hi, Lo;
    };

    CXCompensatedCount() = default;
    QUORVANE_INLINE explicit CXCompensatedCount(int v) { Pack(static_cast<double>(v), 0.0); }
    QUORVANE_INLINE explicit CXCompensatedCount(CXPair p) { Pack(p.Hi, p.Lo); }

    QUORVANE_INLINE double High() const {
        double h;
        std::memcpy(&h, Word, sizeof h);
        return h;
    }
    QUORVANE_INLINE CXPair Unpacked() const {
        const double h = High();
        float r;
        std::memcpy(&r, Word + 2, sizeof r);
        return {h, static_cast<double>(r) * Unit(h)};
    }

    QUORVANE_INLINE CXCompensatedCount& operator+=(const CXCompensatedCount& o) {
        Pack(Sum(Unpacked(), o.Unpacked()));
        return *this;
    }
    friend QUORVANE_INLINE CXCompensatedCount operator+(const CXCompensatedCount& a, const CXCompensatedCount& b) {
        return CXCompensatedCount(Sum(a.Unpacked(), b.Unpacked()));
    }
    friend QUORVANE_INLINE CXCompensatedCount operator*(const CXCompensatedCount& a, const CXCompensatedCount& b) {
        return CXCompensatedCount(Product(a.Unpacked(), b.Unpacked()));
    }
    // Equal as stored (both words): counts are compared with 0 and 1 only.
    friend bool operator==(const CXCompensatedCount& a, const CXCompensatedCount& b) {
        return std::memcmp(a.Word, b.Word, sizeof a.Word) == 0;
    }
    friend bool operator!=(const CXCompensatedCount& a, const CXCompensatedCount& b) { return !(a == b); }

    // Sums of a run of slots being formed, unpacked: slot x is Hi[x] + Lo[x],
    // Hi the error-free sum of the terms' doubles and Lo the sum of their
    // errors and rests, normalised and rounded to a count once, by PackRun.
    struct CXUnpackedRun {
        double* Hi;
        double* Lo;
    };
    // Slots at .. at + n - 1 set to 0.
    static void ZeroRun(CXUnpackedRun sums, long long at, long long n);
    // Slot at + x step gets in[x] w added, for x below n (the dense windows'
    // innermost loop; w = 1 adds in[x] itself).
    static void AddRun(CXUnpackedRun sums, long long at, long long step, const CXCompensatedCount* in, long long n,
                       CXCompensatedCount w);
    // out[x] = slot x rounded to a count, for x below n; with stream, by
    // stores that bypass the cache, fenced.
    static void PackRun(CXCompensatedCount* out, CXUnpackedRun sums, long long n, bool stream);
    // Counts In[x] W for slots At + x, x below N.
    struct CXTermRun;
    // out[x] for x below n: the terms of the runs that reach slot x, in the
    // order of the runs, summed as AddRun sums them and rounded as PackRun
    // does (the same bits), the sums held in registers; with stream, stored
    // past the cache.
    static void SumRuns(CXCompensatedCount* out, long long n, const CXTermRun* runs, int count, bool stream);

    // counts[0] + ... + counts[n - 1]: sixteen lanes (lane j the counts
    // x = j mod 16, as Accumulate sums them), then the lanes in order, one
    // rounding to a count at the end.
    static CXCompensatedCount Total(const CXCompensatedCount* counts, long long n);

    // C(m + n, m) as a pair of doubles (within 2^-104 relative), from its
    // exact digits; infinite beyond the double range.
    static CXPair Binomial(int m, int n);
    // a / b rounded to a double, for 0 <= a, 0 < b: the quotient of the pairs
    // to about 2^-100 relative, rounded once; clamped to [0, 1].
    static double Ratio(const CXCompensatedCount& a, CXPair b);

    // Error-free sums and products of doubles, and the pair arithmetic.
    static QUORVANE_INLINE CXPair TwoSum(double a, double b) {
        const double s = a + b;
        const double bb = s - a;
        return {s, (a - (s - bb)) + (b - bb)};
    }
    static QUORVANE_INLINE CXPair Normal(double hi, double lo) {
        const double s = hi + lo;
        return {s, lo - (s - hi)};
    }
    static QUORVANE_INLINE CXPair TwoProduct(double a, double b);
    static QUORVANE_INLINE CXPair Sum(CXPair a, CXPair b) {
        const CXPair s = TwoSum(a.Hi, b.Hi);
        return Normal(s.Hi, s.Lo + (a.Lo + b.Lo));
    }
    // a b as a pair not yet normalised: the doubles' product exact, the
    // cross terms rounded (a.Lo b.Lo, below 2^-106 a b, left out).
    static QUORVANE_INLINE CXPair Term(CXPair a, CXPair b) {
        const CXPair p = TwoProduct(a.Hi, b.Hi);
        return {p.Hi, p.Lo + (a.Hi * b.Lo + a.Lo * b.Hi)};
    }
    static QUORVANE_INLINE CXPair Product(CXPair a, CXPair b) {
        const CXPair t = Term(a, b);
        return Normal(t.Hi, t.Lo);
    }
    // (hi, lo) += t unnormalised: hi's sum error-free, its error and t.Lo
    // gathered in lo.
    static QUORVANE_INLINE void Accumulate(double& hi, double& lo, CXPair t) {
        const CXPair s = TwoSum(hi, t.Hi);
        hi = s.Hi;
        lo = lo + (s.Lo + t.Lo);
    }

private:
    std::uint32_t Word[3];

    // The biased exponent of a double of at least 0.
    static QUORVANE_INLINE std::uint64_t Exponent(double h) {
        std::uint64_t b;
        std::memcpy(&b, &h, sizeof b);
        return (b >> 52) & 0x7ff;
    }
    static QUORVANE_INLINE double Power(std::uint64_t biased) {
        const std::uint64_t b = biased << 52;
        double d;
        std::memcpy(&d, &b, sizeof d);
        return d;
    }
    // 2^(e - 64) for High in [2^e, 2^(e+1)), and its inverse; 0 for High
    // below 2^-958 (0 for counts), whose rest is 0.
    static QUORVANE_INLINE double Unit(double h) {
        const std::uint64_t e = Exponent(h);
        return Power(e > 64 ? e - 64 : 0);
    }
    static QUORVANE_INLINE double InverseUnit(double h) {
        const std::uint64_t e = Exponent(h);
        return Power(2110 - (e > 64 ? e : 64));
    }
    QUORVANE_INLINE void Pack(double hi, double lo) {
        std::memcpy(Word, &hi, sizeof hi);
        const float r = static_cast<float>(lo * InverseUnit(hi));
        std::memcpy(Word + 2, &r, sizeof r);
    }
    QUORVANE_INLINE void Pack(CXPair p) { Pack(p.Hi, p.Lo); }
};

static_assert(sizeof(CXCompensatedCount) == 12, "a compensated count takes 12 bytes");

struct CXCompensatedCount::CXTermRun {
    long long At;
    const CXCompensatedCount* In;
    long long N;
    CXCompensatedCount W;
};

// A sum of compensated counts held unpacked while it is formed: Hi the
// error-free sum of the terms' doubles, Lo their errors and rests (as
// Accumulate); normalised and rounded to a count once when done. The
// meeting's sums of pairs and of suffixes.
class CXCompensatedSum {
public:
    using CXPair = CXCompensatedCount::CXPair;
    CXCompensatedSum() = default;
    QUORVANE_INLINE explicit CXCompensatedSum(int v) : Value{static_cast<double>(v), 0.0} {}

    QUORVANE_INLINE CXCompensatedSum& operator+=(const CXCompensatedCount& c) {
        CXCompensatedCount::Accumulate(Value.Hi, Value.Lo, c.Unpacked());
        return *this;
    }
    QUORVANE_INLINE CXCompensatedSum& operator+=(const CXCompensatedSum& o) {
        CXCompensatedCount::Accumulate(Value.Hi, Value.Lo, o.Value);
        return *this;
    }
    friend QUORVANE_INLINE CXCompensatedSum operator*(const CXCompensatedCount& c, const CXCompensatedSum& s) {
        return CXCompensatedSum(CXCompensatedCount::Term(c.Unpacked(), s.Value));
    }
    friend QUORVANE_INLINE CXCompensatedSum operator*(const CXCompensatedSum& a, const CXCompensatedSum& b) {
        return CXCompensatedSum(CXCompensatedCount::Term(a.Value, b.Value));
    }
    QUORVANE_INLINE explicit operator CXCompensatedCount() const {
        return CXCompensatedCount(CXCompensatedCount::Normal(Value.Hi, Value.Lo));
    }

private:
    CXPair Value{0.0, 0.0};
    QUORVANE_INLINE explicit CXCompensatedSum(CXPair v) : Value(v) {}
};

// The type in which sums of counts are formed: the counts' own, but unpacked
// pairs for compensated counts.
template <class Count>
struct CXSumOf {
    using Type = Count;
};
template <>
struct CXSumOf<CXCompensatedCount> {
    using Type = CXCompensatedSum;
};

// a b = Hi + Lo exactly (unless the product leaves the double range), by
// Dekker's splitting into halves of 26 bits; a factor beyond 2^995 is split
// at a scale of 2^-28, so that the splitting cannot overflow.
QUORVANE_INLINE CXCompensatedCount::CXPair CXCompensatedCount::TwoProduct(double a, double b) {
    constexpr double kSplit = 134217729.0;  // 2^27 + 1
    constexpr double kLarge = 0x1p995;
    double scale = 1.0;
    if (a > kLarge || a < -kLarge) {
        a *= 0x1p-28;
        scale = 0x1p28;
    } else if (b > kLarge || b < -kLarge) {
        b *= 0x1p-28;
        scale = 0x1p28;
    }
    const double p = a * b;
    const double ta = kSplit * a, tb = kSplit * b;
    const double ah = ta - (ta - a), al = a - ah;
    const double bh = tb - (tb - b), bl = b - bh;
    return {p * scale, (((ah * bh - p) + ah * bl + al * bh) + al * bl) * scale};
}

#endif
