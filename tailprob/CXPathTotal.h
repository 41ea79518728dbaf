// The number of labellings C(m + n, m) in the widest form its size needs.
#ifndef QUORVANE_CXPATHTOTAL_H
#define QUORVANE_CXPATHTOTAL_H

#include <cstdint>
#include <vector>

#include "tailprob/CXBoundedTailProb.h"

// Exact in 128 bits below 2^128 (Kind Exact64 below 2^64, else Exact128);
// beyond, a double by Pascal rows as the full tabulation forms it (Rounded);
// beyond the double range a long double rounded once (Extended), where long
// doubles have a wider exponent. Throws std::overflow_error past all of them.
class CXPathTotal {
public:
    CXPathTotal(int m, int n);
    // Whether C(m + n, m), m the smaller size, lies within the reach above
    // (the long double range, or the double range where long doubles reach
    // no further), from its logarithm alone.
    static bool InRange(int m, int n);
    // C(m + n, m) exactly in 32-bit limbs, lowest first, by the same steps
    // as the 128-bit count: each multiplication by n + k followed by the
    // exact division by k.
    static std::vector<std::uint32_t> Limbs(int m, int n);

    CXBoundedTailProb::ECounts Kind;
    unsigned __int128 Word;  // exact while Kind is Exact64 or Exact128, else 0
    double Double;           // infinite beyond the double range
    long double Long;

private:
    void Beyond128(int m, int n);
    void BeyondDouble(int m, int n);
};

#endif
