// Node lists for tests: build a frequency function from (value, frequency)
// pairs, read one back, and draw random strictly increasing lists.
#ifndef QUORVANE_TESTS_NODELISTS_H
#define QUORVANE_TESTS_NODELISTS_H

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "freqfunct/CXFreqFunct.h"

namespace nodelists {

using NodeList = std::vector<std::pair<long long, double>>;

// A function holding exactly the given nodes, in the given order.
inline CXFreqFunct Make(const NodeList& nodes) {
    CXFreqFunct f(static_cast<int>(nodes.size()));
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        f[static_cast<int>(k) + 1].Value = nodes[k].first;
        f[static_cast<int>(k) + 1].Freq = nodes[k].second;
    }
    return f;
}

// Nodes 1..Count of f.
inline NodeList Nodes(const CXFreqFunct& f) {
    NodeList out;
    for (int k = 1; k <= f.Count; ++k) out.push_back({f[k].Value, f[k].Freq});
    return out;
}

// A random function of 1..maxCount nodes with strictly increasing values
// drawn from [lo, lo + span) and whole frequencies 1..maxFreq.
inline NodeList RandomNodes(std::mt19937_64& rng, int maxCount, long long lo, long long span, int maxFreq) {
    std::uniform_int_distribution<int> count(1, maxCount);
    std::uniform_int_distribution<long long> value(lo, lo + span - 1);
    std::uniform_int_distribution<int> freq(1, maxFreq);
    const int c = count(rng);
    std::vector<long long> values;
    for (int k = 0; k < c; ++k) values.push_back(value(rng));
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    NodeList out;
    for (long long v : values) out.push_back({v, static_cast<double>(freq(rng))});
    return out;
}

}  // namespace nodelists

#endif
