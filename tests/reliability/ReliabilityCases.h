// Sizes, inputs and independent expectations shared by the reliability tests.
#ifndef QUORVANE_TESTS_RELIABILITYCASES_H
#define QUORVANE_TESTS_RELIABILITYCASES_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "../LatticeOracle.h"
#include "statistic/CXCVM.h"

namespace reliability {

// The three ways the exact computation is organised, chosen by the sizes.
enum class Variant { Equal, UnequalEven, OddTotal };

inline const char* VariantName(Variant v) {
    switch (v) {
        case Variant::Equal:
            return "equal sizes";
        case Variant::UnequalEven:
            return "unequal, even total";
        default:
            return "odd total";
    }
}

inline Variant VariantOf(int m, int n) {
    if (m == n) return Variant::Equal;
    return ((m + n) & 1) != 0 ? Variant::OddTotal : Variant::UnequalEven;
}

struct Sizes {
    int M;
    int N;
};

// Small and moderate sizes of every variant, both orders of unequal sizes.
inline const std::vector<Sizes>& FaultSizes() {
    static const std::vector<Sizes> sizes = {
        {1, 1}, {2, 2}, {5, 5}, {8, 8}, {13, 13}, {18, 18},  // equal
        {2, 4}, {4, 2}, {3, 9}, {6, 8}, {10, 14}, {12, 16},  // unequal, even total
        {1, 2}, {3, 2}, {5, 8}, {8, 9}, {14, 11}, {13, 16},  // odd total
    };
    return sizes;
}

// Statistic values: out of range on both sides, ordinary ones, infinities, NaN.
inline std::vector<double> StatisticValues() {
    const double inf = std::numeric_limits<double>::infinity();
    return {-1.0, 0.0, 0.02, 0.1, 0.25, 0.5, 1.0, inf, -inf, std::nan("")};
}

// Levels: below 0, 0, ordinary ones, 1 and above, NaN.
inline std::vector<double> Levels() { return {-0.1, 0.0, 0.01, 0.05, 0.1, 0.5, 1.0, 2.0, std::nan("")}; }

// Two samples of the given sizes with distinct values, interleaved unevenly.
inline void Samples(int m, int n, std::vector<double>& x, std::vector<double>& y) {
    x.resize(static_cast<std::size_t>(m));
    y.resize(static_cast<std::size_t>(n));
    std::uint32_t s = 12345u + static_cast<std::uint32_t>(m) * 31u + static_cast<std::uint32_t>(n);
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return static_cast<double>(s >> 8) / 16777216.0;
    };
    for (int i = 0; i < m; ++i) x[static_cast<std::size_t>(i)] = next();
    for (int i = 0; i < n; ++i) y[static_cast<std::size_t>(i)] = next() + 0.25;
}

inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// P(T >= x) from the full-lattice count, the value rounded onto the lattice
// as the library documents it.
inline double OraclePValue(const std::map<long long, std::uint64_t>& dist, const CXCVM& scale, double x) {
    if (std::isnan(x)) return std::nan("");
    const double total = static_cast<double>(oracle::TotalPaths(dist));
    return static_cast<double>(oracle::CountAtLeast(dist, scale.ToInt(x))) / total;
}

// The smallest attainable statistic whose tail probability is at most alpha;
// +inf when there is none, NaN for a NaN level.
inline double OracleCriticalValue(const std::map<long long, std::uint64_t>& dist, const CXCVM& scale, double alpha) {
    if (std::isnan(alpha)) return std::nan("");
    const double total = static_cast<double>(oracle::TotalPaths(dist));
    for (const auto& entry : dist) {
        const double p = static_cast<double>(oracle::CountAtLeast(dist, entry.first)) / total;
        if (p <= alpha) return static_cast<double>(entry.first) * scale.Unit;
    }
    return std::numeric_limits<double>::infinity();
}

}  // namespace reliability

#endif
