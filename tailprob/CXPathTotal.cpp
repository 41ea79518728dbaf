#include "tailprob/CXPathTotal.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "tailprob/CXExactRatio.h"
#include "tailprob/CXWideGcd.h"

namespace {

using U128 = unsigned __int128;

// C(m + n, m) in 128 bits, or false when it is 2^128 or more. Each step
// C(n + k, k) = C(n + k - 1, k - 1) (n + k) / k is exact; dividing k out of
// the factors first keeps the product from overflowing before the result does.
bool ExactBinomial(int m, int n, U128& out) {
    U128 c = 1;
    for (int k = 1; k <= m; ++k) {
        U128 num = static_cast<U128>(n) + static_cast<U128>(k);
        U128 den = static_cast<U128>(k);
        U128 g = CXWideGcd()(c, den);
        U128 part = c / g;
        den /= g;
        num /= den;  // den divides num here, since C(n + k, k) is an integer
        if (__builtin_mul_overflow(part, num, &c)) return false;
    }
    out = c;
    return true;
}

}  // namespace

std::vector<std::uint32_t> CXPathTotal::Limbs(int m, int n) {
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
    return c;
}

namespace {

// C(m + n, m) rounded once to the nearest long double (a tie to the even
// mantissa). Infinite beyond the long double range.
long double LongBinomial(int m, int n) {
    const std::vector<std::uint32_t> c = CXPathTotal::Limbs(m, n);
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

}  // namespace

CXPathTotal::CXPathTotal(int m, int n) : Kind(CXBoundedTailProb::Rounded), Word(0), Double(0.0), Long(0.0L) {
    if (ExactBinomial(m, n, Word)) {
        Kind = (Word >> 64) == 0 ? CXBoundedTailProb::Exact64 : CXBoundedTailProb::Exact128;
        Double = CXExactRatio()(Word, 1);
        return;
    }
    Word = 0;
    Beyond128(m, n);
}

void CXPathTotal::Beyond128(int m, int n) {
    // Beyond 2^128 the total is a double, by Pascal rows as the full
    // tabulation forms it; far beyond the double range is recognised
    // without the rows.
    double logTotal = 0.0;
    for (int k = 1; k <= m && logTotal <= 710.0; ++k) logTotal += std::log((static_cast<double>(n) + k) / k);
    if (logTotal > 710.0) {
        BeyondDouble(m, n);
        return;
    }
    std::vector<double> row(static_cast<std::size_t>(m) + 1, 1.0);
    for (int j = 1; j <= n; ++j)
        for (int k = 1; k <= m; ++k) row[k] += row[k - 1];
    Double = row[static_cast<std::size_t>(m)];
    Long = Double;
    Kind = CXBoundedTailProb::Rounded;
    if (!(Double <= DBL_MAX)) {
        // Just past the double range by the rows' rounding.
        Long = LongBinomial(m, n);
        Double = std::numeric_limits<double>::infinity();
        Kind = CXBoundedTailProb::Extended;
    }
}

bool CXPathTotal::InRange(int m, int n) {
    const bool wider = std::numeric_limits<long double>::max_exponent > std::numeric_limits<double>::max_exponent;
    const double limit = wider ? (std::numeric_limits<long double>::max_exponent - 64) * std::log(2.0) : 710.0;
    double logTotal = 0.0;
    for (int k = 1; k <= m && logTotal <= limit; ++k) logTotal += std::log((static_cast<double>(n) + k) / k);
    return logTotal <= limit;
}

void CXPathTotal::BeyondDouble(int m, int n) {
    // Beyond the double range counts are long doubles, where those reach
    // further (an exponent of 15 bits), the total rounded once.
    if (!InRange(m, n)) throw std::overflow_error("sample sizes beyond the supported range");
    Long = LongBinomial(m, n);
    Double = std::numeric_limits<double>::infinity();
    Kind = CXBoundedTailProb::Extended;
}
