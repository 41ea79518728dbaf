// Independent reference for the exact null distribution: a dynamic program over
// every point of the full lattice, with integer path counts and no split, no
// symmetry and no frequency-function machinery.
#ifndef QUORVANE_TESTS_LATTICEORACLE_H
#define QUORVANE_TESTS_LATTICEORACLE_H

#include <climits>
#include <cstdint>
#include <map>
#include <numeric>
#include <vector>

namespace oracle {

// Integer statistic -> number of paths from (0, 0) to (m, n) attaining it.
// The running value at (i, j) is i*L/m - j*L/n with L = lcm(m, n).
inline std::map<long long, std::uint64_t> Distribution(int m, int n) {
    const long long L = std::lcm<long long>(m, n);
    const long long sm = L / m, sn = L / n;
    std::vector<std::map<long long, std::uint64_t>> row(n + 1), prev;
    for (int i = 0; i <= m; ++i) {
        prev.swap(row);
        row.assign(n + 1, {});
        for (int j = 0; j <= n; ++j) {
            if (i == 0 && j == 0) {
                row[0][0] = 1;
                continue;
            }
            const long long r = i * sm - j * sn;
            const long long sq = r * r;
            if (i > 0)
                for (const auto& [v, c] : prev[j]) row[j][v + sq] += c;
            if (j > 0)
                for (const auto& [v, c] : row[j - 1]) row[j][v + sq] += c;
        }
    }
    return row[n];
}

// Number of paths whose statistic is at least t.
inline std::uint64_t CountAtLeast(const std::map<long long, std::uint64_t>& dist, long long t) {
    std::uint64_t c = 0;
    for (auto it = dist.lower_bound(t); it != dist.end(); ++it) c += it->second;
    return c;
}

inline std::uint64_t TotalPaths(const std::map<long long, std::uint64_t>& dist) {
    return CountAtLeast(dist, LLONG_MIN);
}

// Partial statistic -> number of paths from (0, 0) to the point (i, j) of the
// lattice of sizes (m, n), by walking every such path one by one: the sum of
// the squared running values over the points after the origin, (i, j)
// included. Meant for points with few paths.
inline std::map<long long, std::uint64_t> PartialDistribution(int m, int n, int i, int j) {
    const long long L = std::lcm<long long>(m, n);
    const long long sm = L / m, sn = L / n;
    std::map<long long, std::uint64_t> out;
    // Steps left to take of each kind, the current point and the sum so far.
    struct Walker {
        long long sm, sn;
        int ti, tj;
        std::map<long long, std::uint64_t>& out;
        void Go(int x, int y, long long sum) {
            if (x == ti && y == tj) {
                ++out[sum];
                return;
            }
            if (x < ti) {
                const long long r = (x + 1) * sm - y * sn;
                Go(x + 1, y, sum + r * r);
            }
            if (y < tj) {
                const long long r = x * sm - (y + 1) * sn;
                Go(x, y + 1, sum + r * r);
            }
        }
    };
    Walker w{sm, sn, i, j, out};
    w.Go(0, 0, 0);
    return out;
}

}  // namespace oracle

#endif
