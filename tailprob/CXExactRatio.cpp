#include "tailprob/CXExactRatio.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace {
using U128 = unsigned __int128;

// An integer: its top 53 bits, the next one to round, the rest sticky.
double RoundedInteger(U128 a) {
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
}  // namespace

double CXExactRatio::operator()(unsigned __int128 a, unsigned __int128 b) const {
    if (a == 0) return 0.0;
    if (b == 1) return RoundedInteger(a);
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
