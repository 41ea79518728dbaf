// Independent answers for the k-sample tests: the statistic as an exact
// rational from its definition, and every labelling of a small pooled sample
// counted by brute force.
#ifndef QUORVANE_TESTS_KSAMPLEORACLE_H
#define QUORVANE_TESTS_KSAMPLEORACLE_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace ksampleoracle {

using I128 = __int128;

inline I128 Gcd(I128 a, I128 b) {
    if (a < 0) a = -a;
    if (b < 0) b = -b;
    while (b != 0) {
        const I128 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// A non-negative rational in lowest terms.
struct Rational {
    I128 Num = 0, Den = 1;
    void Add(I128 num, I128 den) {
        const I128 g = Gcd(den, Den);
        const I128 l = den / g * Den;
        Num = Num * (l / Den) + num * (l / den);
        Den = l;
        const I128 h = Gcd(Num, Den);
        if (h > 1) {
            Num /= h;
            Den /= h;
        }
    }
};

// T = sum_i n_i sum_v (b_v / N) (F_i(v) - H(v))^2 straight from the
// definition: labels[r] is the group (0-based) of the r-th smallest pooled
// value, and values[r] that value (ascending; equal values form a block).
inline Rational Statistic(const std::vector<double>& values, const std::vector<int>& labels,
                          const std::vector<int>& sizes) {
    const int k = static_cast<int>(sizes.size());
    const I128 n = std::accumulate(sizes.begin(), sizes.end(), 0);
    std::vector<I128> c(static_cast<std::size_t>(k), 0);
    Rational t;
    std::size_t r = 0;
    while (r < values.size()) {
        std::size_t end = r;
        while (end < values.size() && values[end] == values[r]) ++c[static_cast<std::size_t>(labels[end++])];
        const I128 b = static_cast<I128>(end - r);
        const I128 cum = static_cast<I128>(end);
        // n_i (b / N) (c_i / n_i - C / N)^2 = b (N c_i - n_i C)^2 / (n_i N^3)
        for (int i = 0; i < k; ++i) {
            const I128 ni = sizes[static_cast<std::size_t>(i)];
            const I128 d = n * c[static_cast<std::size_t>(i)] - ni * cum;
            t.Add(b * d * d, ni * n * n * n);
        }
        r = end;
    }
    return t;
}

// The labels of each observation of groups given one after another, sorted
// with the values (ascending value; ties in any fixed order).
inline void SortedPool(const std::vector<std::vector<double>>& groups, std::vector<double>& values,
                       std::vector<int>& labels, std::vector<int>& sizes) {
    std::vector<std::pair<double, int>> all;
    sizes.clear();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        sizes.push_back(static_cast<int>(groups[i].size()));
        for (double v : groups[i]) all.push_back({v, static_cast<int>(i)});
    }
    std::sort(all.begin(), all.end());
    values.clear();
    labels.clear();
    for (const auto& e : all) {
        values.push_back(e.first);
        labels.push_back(e.second);
    }
}

// The distribution of T over every labelling of the sorted pooled values
// into groups of these sizes: T (as num / den in lowest terms) to the number
// of labellings.
inline std::map<std::pair<I128, I128>, std::uint64_t> Distribution(const std::vector<double>& values,
                                                                   const std::vector<int>& sizes) {
    std::map<std::pair<I128, I128>, std::uint64_t> dist;
    std::vector<int> left(sizes), labels(values.size(), 0);
    auto walk = [&](auto&& self, std::size_t r) -> void {
        if (r == values.size()) {
            const Rational t = Statistic(values, labels, sizes);
            ++dist[{t.Num, t.Den}];
            return;
        }
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (left[i] == 0) continue;
            --left[i];
            labels[r] = static_cast<int>(i);
            self(self, r + 1);
            ++left[i];
        }
    };
    walk(walk, 0);
    return dist;
}

// T times a scale (the real value of one unit of U inverted), which must be
// an integer.
inline I128 Scaled(const std::pair<I128, I128>& t, I128 scale) {
    const I128 g = Gcd(scale, t.second);
    if (t.second / g != 1) throw std::logic_error("not on the integer scale");
    return t.first * (scale / g);
}

}  // namespace ksampleoracle

#endif
