// A quotient of two exact counts rounded once to the nearest double.
#ifndef QUORVANE_CXEXACTRATIO_H
#define QUORVANE_CXEXACTRATIO_H

// a / b rounded once to the nearest double, a half to the even one, for
// a <= b (b >= 1) or b = 1 (a itself); throws std::invalid_argument for
// a > b > 1.
struct CXExactRatio {
    double operator()(unsigned __int128 a, unsigned __int128 b) const;
};

#endif
