#include "tailprob/CXCriticalValue.h"

#include <cmath>
#include <limits>

bool CXCriticalValue::Find(const CXCVMTailProb& p, double alpha, long long& u) const {
    if (std::isnan(alpha)) return false;
    if (const CXTailTable* table = p.PreparedTable()) {
        // The same answer as the bisections below: the first attainable value
        // whose probability is at most alpha (none for a negative alpha).
        if (!(0.0 <= alpha)) return false;
        const int k = table->FirstAtMost(alpha, p.Total);
        if (k > table->Size) return false;
        u = table->Values[k];
        return true;
    }
    // Every statistic lies in 0..(M+N) * Lcm^2, which the tail object
    // guarantees to be below 2^63.
    const long long top = static_cast<long long>(p.SizeM + p.SizeN) * p.Lcm * p.Lcm;  // count(top) is 0
    // The very probability the p-value functions give for t.
    auto prob = [&](long long t) { return p.Probability(t); };
    long long lo = 0, hi = top;
    if (!(prob(hi) <= alpha)) return false;
    if (prob(lo) <= alpha) {
        hi = lo;
    } else {
        // prob(lo) > alpha >= prob(hi)
        while (hi - lo > 1) {
            p.PollStop();  // each count walks the nodes: a stop request is seen between them
            const long long mid = lo + (hi - lo) / 2;
            if (prob(mid) <= alpha)
                hi = mid;
            else
                lo = mid;
        }
    }
    const long long first = hi;
    const double count = p(first);
    if (count == 0.0) return false;
    // The count stays the same from `first` up to the attainable value that
    // carries it, the smallest one at or above `first`.
    return p.NextAttainable(first, u);
}

double CXCriticalValue::operator()(const CXCVMTailProb& p, double alpha) const {
    if (std::isnan(alpha)) return std::numeric_limits<double>::quiet_NaN();
    long long u = 0;
    if (!Find(p, alpha, u)) return std::numeric_limits<double>::infinity();
    // The real value must round back onto u, so that the probability of the
    // returned value is the one that was compared with alpha. That holds for
    // ToDouble(u) unless the lattice integers outgrow the double's precision;
    // then the nearest doubles are searched for the smallest one that rounds
    // to u or above (whose probability is at most that of u).
    double x = p.ToDouble(u);
    const long long back = p.ToInt(x);
    if (back < u) {
        for (int step = 0; step < 64 && p.ToInt(x) < u; ++step) x = std::nextafter(x, HUGE_VAL);
    } else if (back > u) {
        for (int step = 0; step < 64; ++step) {
            const double lower = std::nextafter(x, -HUGE_VAL);
            if (p.ToInt(lower) < u) break;
            x = lower;
        }
    }
    return x;
}
