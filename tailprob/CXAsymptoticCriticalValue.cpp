#include "tailprob/CXAsymptoticCriticalValue.h"

#include <cmath>
#include <limits>

double CXAsymptoticCriticalValue::InverseUpperTail(double alpha) {
    // UpperTail is 1 at 0, non-increasing, and 0 beyond about 152 (below the
    // smallest double), so [0, 256] brackets every level in (0, 1).
    double lo = 0.0, hi = 256.0;  // UpperTail(lo) > alpha >= UpperTail(hi)
    for (int step = 0; step < 2000; ++step) {
        const double mid = lo + (hi - lo) / 2;
        if (!(mid > lo && mid < hi)) break;
        if (CXCVMAsymptotic::UpperTail(mid) <= alpha)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

double CXAsymptoticCriticalValue::operator()(const CXCVMAsymptotic& p, double alpha) const {
    const double inf = std::numeric_limits<double>::infinity();
    if (std::isnan(alpha)) return std::numeric_limits<double>::quiet_NaN();
    if (!(alpha > 0.0)) return inf;
    if (!(p.Variance > 0.0)) return alpha >= 1.0 ? p.Mean : std::nextafter(p.Mean, inf);
    const double scale = std::sqrt(45.0 * p.Variance);
    // T* = (t - Mean) / scale + 1/6, so t = (T* - 1/6) * scale + Mean.
    const double x = alpha >= 1.0 ? 0.0 : InverseUpperTail(alpha);
    const double t = (x - 1.0 / 6.0) * scale + p.Mean;
    if (alpha >= 1.0) return t;
    // The mapping rounds; settle on the smallest double with p <= alpha near
    // t: widen a bracket from t by doubling steps, then bisect it.
    double lo, hi;  // p(lo) > alpha >= p(hi)
    double delta = std::fabs(t) * 0x1p-52 + std::numeric_limits<double>::denorm_min();
    if (p(t) > alpha) {
        lo = t;
        hi = t + delta;
        while (p(hi) > alpha) {
            lo = hi;
            delta *= 2;
            hi = t + delta;
        }
    } else {
        hi = t;
        lo = t - delta;
        while (p(lo) <= alpha) {
            hi = lo;
            delta *= 2;
            lo = t - delta;
        }
    }
    for (;;) {
        const double mid = lo + (hi - lo) / 2;
        if (!(mid > lo && mid < hi)) break;
        if (p(mid) <= alpha)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}
