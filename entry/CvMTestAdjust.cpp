// p-values adjusted for multiple testing: Holm's step-down adjustment of the
// family-wise error rate and the Benjamini-Hochberg step-up adjustment of the
// false discovery rate.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "quorvane.h"

namespace {

using U128 = unsigned __int128;

int BitLength(U128 x) {
    const auto high = static_cast<std::uint64_t>(x >> 64);
    const auto low = static_cast<std::uint64_t>(x);
    if (high != 0) return 128 - __builtin_clzll(high);
    return low != 0 ? 64 - __builtin_clzll(low) : 0;
}

// p k / j rounded once to the nearest double (ties to even), for p in
// (0, 1] and 1 <= j <= k. In doubles, p * k / j is rounded twice and can land
// beside the exact value, even for j = k, whose exact value is p itself.
// Here p = M 2^E with an integer M < 2^53, and the quotient of M k, shifted
// left to 127 bits, by j is an integer of at least 95 bits, whose rounding
// to 53 bits (the remainder as a sticky bit) is that of the exact value.
// The result is at least p, so it is never below the smallest subnormal.
double ExactRatio(double p, int k, int j) {
    int e = 0;
    const double fraction = std::frexp(p, &e);
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const U128 numerator = static_cast<U128>(mantissa) * static_cast<U128>(k);  // below 2^84
    const int shift = 127 - BitLength(numerator);
    const U128 scaled = numerator << shift;
    const U128 quotient = scaled / static_cast<U128>(j);
    const bool sticky = scaled % static_cast<U128>(j) != 0;
    // The value is (quotient + sticky part) 2^exponent; its last kept bit is
    // the 53rd, or the subnormals' last one.
    const int exponent = e - 53 - shift;
    const int last = std::max(exponent + BitLength(quotient) - 53, -1074);
    const int drop = last - exponent;  // from 42 to 127
    U128 kept = quotient >> drop;
    const U128 rest = quotient & ((static_cast<U128>(1) << drop) - 1);
    const U128 half = static_cast<U128>(1) << (drop - 1);
    if (rest > half || (rest == half && (sticky || (kept & 1) != 0))) ++kept;
    return std::ldexp(static_cast<double>(static_cast<std::uint64_t>(kept)), last);
}

// With the k valid p-values in ascending order p_(1) <= ... <= p_(k):
//   Holm: adj_(i) = max over j <= i of min(1, (k - j + 1) * p_(j))
//   BH:   adj_(i) = min over j >= i of min(1, p_(j) * k / j)
// Each product and quotient is rounded once, so neither adjustment ever
// gives less than p, and p k / k is p. Equal p-values get equal adjusted
// values whatever their order, since the running maximum (minimum) reaches
// over all of them.
void Adjust(const double* pvalues, int count, int how, double* results) {
    std::vector<double> p(pvalues, pvalues + count);  // results may be pvalues
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        if (p[i] >= 0.0 && p[i] <= 1.0) order.push_back(i);
    // Ties in input order, by a sort that allocates nothing of its own.
    std::sort(order.begin(), order.end(), [&](int a, int b) { return p[a] < p[b] || (p[a] == p[b] && a < b); });
    const int k = static_cast<int>(order.size());
    for (int i = 0; i < count; ++i) results[i] = __builtin_nan("");
    if (how == QUORVANE_ADJUST_HOLM) {
        double running = 0.0;
        for (int j = 1; j <= k; ++j) {
            const double v = std::min(1.0, static_cast<double>(k - j + 1) * p[order[j - 1]]);
            running = std::max(running, v);
            results[order[j - 1]] = running;
        }
    } else {
        double running = 1.0;
        for (int j = k; j >= 1; --j) {
            const double q = p[order[j - 1]];
            const double v = q == 0.0 ? 0.0 : std::min(1.0, ExactRatio(q, k, j));
            running = std::min(running, v);
            results[order[j - 1]] = running;
        }
    }
}

}  // namespace

extern "C" void CvMTestAdjust(const double* pvalues, const int* count, const int* how, double* results) {
    if (count == nullptr || results == nullptr) return;
    const int c = *count;
    if (c <= 0) return;
    // A null `how` is an unknown one; null p-values give nothing sound.
    const int method = how == nullptr || pvalues == nullptr ? 0 : *how;
    if (method != QUORVANE_ADJUST_HOLM && method != QUORVANE_ADJUST_BH) {
        for (int i = 0; i < c; ++i) results[i] = __builtin_nan("");
        return;
    }
    try {
        Adjust(pvalues, c, method, results);
    } catch (...) {
        // Only the copies can fail (memory); nothing sound can be said then.
        for (int i = 0; i < c; ++i) results[i] = __builtin_nan("");
    }
}
