// Strides of windows of consecutive points of one diagonal.
#ifndef QUORVANE_CXWINDOWSTRIDE_H
#define QUORVANE_CXWINDOWSTRIDE_H

#include <numeric>
#include <utility>
#include <vector>

// The stride of the values of one diagonal's points over windows of
// consecutive points: gcd of their strides and of the differences of their
// least values (those of neighbours generate the same gcd as those to the
// first). A sparse table of gcds over runs of 2^l points answers a window of
// up to `widest` points with two lookups; gcd is idempotent, so the runs may
// overlap.
class CXWindowStride {
public:
    // least, stride: count points' least values and strides (both held by
    // the caller while the object is used); windows of up to widest points.
    CXWindowStride(const long long* least, const long long* stride, int count, int widest) {
        std::vector<long long> e(static_cast<std::size_t>(count));
        for (int p = 0; p < count; ++p)
            e[p] = p == 0 ? stride[0] : std::gcd(stride[p], Distance(least[p], least[p - 1]));
        Runs.push_back(std::move(e));
        for (int span = 2; span <= widest && span <= count; span *= 2) {
            const std::vector<long long>& last = Runs.back();
            std::vector<long long> next(static_cast<std::size_t>(count - span + 1));
            for (int p = 0; p + span <= count; ++p) next[p] = std::gcd(last[p], last[p + span / 2]);
            Runs.push_back(std::move(next));
        }
        Stride = stride;
    }
    // Points a..b (0-based, a <= b).
    long long operator()(int a, int b) const {
        if (a == b) return Stride[a];
        int level = 0;
        while ((2 << level) <= b - a) ++level;  // 2^level <= b - a < 2^(level + 1)
        const std::vector<long long>& run = Runs[level];
        return std::gcd(Stride[a], std::gcd(run[a + 1], run[b - (1 << level) + 1]));
    }

private:
    std::vector<std::vector<long long>> Runs;  // Runs[l][p]: gcd of e[p .. p + 2^l - 1]
    const long long* Stride;

    static long long Distance(long long x, long long y) { return x < y ? y - x : x - y; }
};

#endif
