// The greatest common divisor of two 128-bit words.
#ifndef QUORVANE_CXWIDEGCD_H
#define QUORVANE_CXWIDEGCD_H

// Euclid's remainders; gcd(a, 0) = a.
struct CXWideGcd {
    unsigned __int128 operator()(unsigned __int128 a, unsigned __int128 b) const {
        while (b != 0) {
            const unsigned __int128 r = a % b;
            a = b;
            b = r;
        }
        return a;
    }
};

#endif
