// Independent reference for tied samples: every one of the C(m+n, m)
// labellings of the pooled observations, enumerated one by one, with the
// statistic computed as an exact integer from the empirical distribution
// functions. Knows nothing of blocks, lattice steps or frequency functions.
#ifndef QUORVANE_TESTS_TIESORACLE_H
#define QUORVANE_TESTS_TIESORACLE_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <vector>

namespace tiesoracle {

// S = sum over all m+n observations z of (m n (F_m(z) - G_n(z)))^2 / (m n)
// rewritten in integers: sum over z of (i(z) n - j(z) m)^2, where i(z) and
// j(z) count the observations of each sample that are <= z. Then
// T = S / (m n (m+n)^2), and S / g^2 (g = gcd(m, n)) is the integer statistic
// on the lattice with steps n/g and m/g.
inline __int128 ExactS(const std::vector<double>& x, const std::vector<double>& y) {
    const __int128 m = static_cast<__int128>(x.size()), n = static_cast<__int128>(y.size());
    __int128 s = 0;
    auto add = [&](double z) {
        __int128 i = 0, j = 0;
        for (double v : x) i += v <= z;
        for (double v : y) j += v <= z;
        const __int128 d = i * n - j * m;
        s += d * d;
    };
    for (double z : x) add(z);
    for (double z : y) add(z);
    return s;
}

inline long long IntegerStatistic(const std::vector<double>& x, const std::vector<double>& y) {
    const long long g = std::gcd<long long>(static_cast<long long>(x.size()), static_cast<long long>(y.size()));
    return static_cast<long long>(ExactS(x, y) / (static_cast<__int128>(g) * g));
}

// Integer statistic -> number of labellings (choices of m of the pooled
// observations as the first sample) that attain it.
inline std::map<long long, std::uint64_t> Distribution(const std::vector<double>& pooled, int m) {
    const int total = static_cast<int>(pooled.size());
    std::map<long long, std::uint64_t> dist;
    std::vector<int> pick(static_cast<std::size_t>(total), 0);
    std::fill(pick.begin() + (total - m), pick.end(), 1);
    std::vector<double> x, y;
    do {
        x.clear();
        y.clear();
        for (int k = 0; k < total; ++k)
            (pick[static_cast<std::size_t>(k)] ? x : y).push_back(pooled[static_cast<std::size_t>(k)]);
        ++dist[IntegerStatistic(x, y)];
    } while (std::next_permutation(pick.begin(), pick.end()));
    return dist;
}

inline std::uint64_t CountAtLeast(const std::map<long long, std::uint64_t>& dist, long long t) {
    std::uint64_t c = 0;
    for (auto it = dist.lower_bound(t); it != dist.end(); ++it) c += it->second;
    return c;
}

}  // namespace tiesoracle

#endif
