#include "entry/BatchCost.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <limits>
#include <numeric>
#include <vector>

#include "statistic/CXCVM.h"
#include "tailprob/CXCVMTailProb.h"

namespace {

// One diagonal of block ends: the points with Lo..Hi first-sample
// observations among the first D pooled ones.
struct Diagonal {
    long long D;
    int Lo, Hi;
};

// Smallest or largest of a[i - b .. i] (clamped to the previous diagonal's
// range) for every i of the next diagonal, by one monotone queue.
void SlidingExtreme(const std::vector<long long>& prev, const Diagonal& from, const Diagonal& to, int b, bool largest,
                    std::vector<long long>& out) {
    out.assign(static_cast<std::size_t>(to.Hi - to.Lo + 1), 0);
    std::deque<int> q;  // indices into prev (first-sample counts), values monotone
    int next = from.Lo;
    auto better = [&](long long x, long long y) { return largest ? x >= y : x <= y; };
    for (int i = to.Lo; i <= to.Hi; ++i) {
        while (next <= std::min(i, from.Hi)) {
            const long long v = prev[static_cast<std::size_t>(next - from.Lo)];
            while (!q.empty() && better(v, prev[static_cast<std::size_t>(q.back() - from.Lo)])) q.pop_back();
            q.push_back(next);
            ++next;
        }
        while (!q.empty() && q.front() < i - b) q.pop_front();
        out[static_cast<std::size_t>(i - to.Lo)] = prev[static_cast<std::size_t>(q.front() - from.Lo)];
    }
}

// log C(a, b) from a table of log a! (lgamma(a + 1), a = 0 .. total).
double LogChoose(const std::vector<double>& logFactorial, long long a, long long b) {
    const auto at = [&](long long k) { return logFactorial[static_cast<std::size_t>(k)]; };
    return at(a) - at(b) - at(a - b);
}

quorvane::CostEstimate Estimate(int m, int n, const int* blocks, int count, double lo, double hi) {
    const CXCVM scale(m, n);
    if (!CXCVMTailProb::StatisticsFit(m, n)) return {0.0, 0.0};
    const int k = blocks == nullptr ? m + n : count;
    const int smaller = std::min(m, n);
    if (static_cast<double>(k) * (smaller + 1.0) > 1e6) {
        // Too many points to walk for an estimate: the points themselves.
        const double points = static_cast<double>(m + 1) * (n + 1.0);
        return {points, 32.0 * (smaller + 1.0)};
    }
    auto size = [&](int j) { return blocks == nullptr ? 1 : blocks[j]; };
    std::vector<Diagonal> diag(static_cast<std::size_t>(k) + 1);
    diag[0] = {0, 0, 0};
    for (int j = 1; j <= k; ++j) {
        const long long d = diag[static_cast<std::size_t>(j) - 1].D + size(j);
        diag[static_cast<std::size_t>(j)] = {d, static_cast<int>(std::max(0LL, d - n)),
                                             static_cast<int>(std::min<long long>(m, d))};
    }
    auto square = [&](long long d, int i) {
        const long long v = i * scale.StepM - (d - i) * scale.StepN;
        return v * v;
    };
    // Smallest and largest partial statistic from the start (through block j)
    // and still to come after block j, per point; and the stride: every value
    // of a point is congruent to its smallest modulo the gcd of the offsets
    // between the smallest values of the points merged into one.
    std::vector<std::vector<long long>> fMin(k + 1), fMax(k + 1), rMin(k + 1), rMax(k + 1);
    fMin[0] = fMax[0] = {0};
    long long stride = 0;
    for (int j = 1; j <= k; ++j) {
        const Diagonal& from = diag[static_cast<std::size_t>(j) - 1];
        const Diagonal& to = diag[static_cast<std::size_t>(j)];
        SlidingExtreme(fMin[j - 1], from, to, size(j), false, fMin[j]);
        SlidingExtreme(fMax[j - 1], from, to, size(j), true, fMax[j]);
        for (int i = from.Lo + 1; i <= from.Hi; ++i) {
            const long long d = fMin[j - 1][static_cast<std::size_t>(i - from.Lo)] -
                                fMin[j - 1][static_cast<std::size_t>(i - 1 - from.Lo)];
            stride = std::gcd(stride, d < 0 ? -d : d);
        }
        for (int i = to.Lo; i <= to.Hi; ++i) {
            const long long add = size(j) * square(to.D, i);
            fMin[j][static_cast<std::size_t>(i - to.Lo)] += add;
            fMax[j][static_cast<std::size_t>(i - to.Lo)] += add;
        }
    }
    if (stride == 0) stride = 1;
    rMin[k] = rMax[k] = {0};
    for (int j = k - 1; j >= 0; --j) {
        // The rest after block j starts with block j + 1.
        const Diagonal& at = diag[static_cast<std::size_t>(j)];
        const Diagonal& up = diag[static_cast<std::size_t>(j) + 1];
        std::vector<long long> withMin(rMin[j + 1]), withMax(rMax[j + 1]);
        for (int i = up.Lo; i <= up.Hi; ++i) {
            const long long add = size(j + 1) * square(up.D, i);
            withMin[static_cast<std::size_t>(i - up.Lo)] += add;
            withMax[static_cast<std::size_t>(i - up.Lo)] += add;
        }
        // Point i of diagonal j reaches i .. i + b of diagonal j + 1.
        const int b = size(j + 1);
        rMin[j].assign(static_cast<std::size_t>(at.Hi - at.Lo + 1), 0);
        rMax[j].assign(static_cast<std::size_t>(at.Hi - at.Lo + 1), 0);
        for (int i = at.Lo; i <= at.Hi; ++i) {
            long long lo2 = LLONG_MAX, hi2 = LLONG_MIN;
            for (int c = std::max(0, up.Lo - i); c <= std::min(b, up.Hi - i); ++c) {
                lo2 = std::min(lo2, withMin[static_cast<std::size_t>(i + c - up.Lo)]);
                hi2 = std::max(hi2, withMax[static_cast<std::size_t>(i + c - up.Lo)]);
            }
            rMin[j][static_cast<std::size_t>(i - at.Lo)] = lo2;
            rMax[j][static_cast<std::size_t>(i - at.Lo)] = hi2;
        }
    }
    std::vector<double> logFactorial(static_cast<std::size_t>(m) + static_cast<std::size_t>(n) + 1);
    for (std::size_t a = 0; a < logFactorial.size(); ++a)
        logFactorial[a] = quorvane::LogFactorial(static_cast<double>(a));
    quorvane::CostEstimate e{0.0, 0.0};
    double previous = 0.0, listed = 0.0, windows = 0.0;
    for (int j = 1; j <= k; ++j) {
        const Diagonal& at = diag[static_cast<std::size_t>(j)];
        double nodes = 0.0, slots = 0.0;
        for (int i = at.Lo; i <= at.Hi; ++i) {
            const std::size_t x = static_cast<std::size_t>(i - at.Lo);
            const double g = static_cast<double>(stride);
            const double sLo = std::max(static_cast<double>(fMin[j][x]), lo - static_cast<double>(rMax[j][x]));
            const double sHi = std::min(static_cast<double>(fMax[j][x]), hi - static_cast<double>(rMin[j][x]));
            const double span = sHi >= sLo ? std::floor((sHi - sLo) / g) + 1.0 : 0.0;
            if (span <= 0.0) continue;
            const double logPaths = LogChoose(logFactorial, at.D, i);
            nodes += logPaths < std::log(span) ? std::exp(logPaths) : span;
            slots += span;
        }
        listed += nodes;
        windows += slots;
        e.Bytes = std::max(e.Bytes, 16.0 * (nodes + previous));
        previous = nodes;
    }
    // A node of a list costs about four slots of a dense window (a merge
    // against an addition); the tabulation takes the cheaper storage.
    e.Work = std::min(4.0 * listed, windows);
    return e;
}

}  // namespace

double quorvane::LogFactorial(double a) {
#if defined(__GLIBC__) || defined(__APPLE__)
    int sign = 0;
    return lgamma_r(a + 1, &sign);
#else
    return std::lgamma(a + 1);
#endif
}

quorvane::CostEstimate quorvane::EstimateBoundedTabulation(int m, int n, const int* blocks, int count, double lo,
                                                           double hi) {
    return Estimate(m, n, blocks, count, lo, hi);
}
