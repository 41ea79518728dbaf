/*
 * Sorts indices rather than values, so that each sorted observation can still be traced to its
 * group, then cuts the order into runs of equal values in a single pass.
 */
#include "statistic/CXKSampleBlocks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "statistic/CXSampleRanker.h"

CXKSampleBlocks::CXKSampleBlocks(const double* pooled, const int* sizes, int k) : Groups(k), Count(0), HasNaN(false) {
    if (k < 1) throw std::invalid_argument("fewer than one group");
    long long total = 0;
    for (int i = 1; i <= k; ++i) {
        if (sizes[i] < 1) throw std::invalid_argument("a group of no observations");
        total += sizes[i];
        if (total > INT_MAX) throw std::invalid_argument("more observations than 32 bits count");
    }
    const int n = static_cast<int>(total);
    // group[r]: the group of pooled index r (1-based).
    std::vector<int> group(static_cast<std::size_t>(n) + 1, 0);
    // Sizes 2 and 1 fill slots 1..3 with 1, 1, 2.
    for (int i = 1, r = 1; i <= k; ++i)
        for (int j = 0; j < sizes[i]; ++j) group[static_cast<std::size_t>(r++)] = i;
    std::vector<int> order(static_cast<std::size_t>(n) + 1, 0);
    for (int r = 1; r <= n; ++r) order[static_cast<std::size_t>(r)] = r;
    // Shifts the base so that index r reads pooled[r - 1]; index 0 must never be read.
    const double* values = pooled - 1;
    // The ranker puts NaN after every number, so the numbers come first.
    std::sort(order.begin() + 1, order.end(), CXSampleRanker(values));
    Sizes.assign(1, 0);
    Members.clear();
    for (int r = 1; r <= n; ++r) {
        const int index = order[static_cast<std::size_t>(r)];
        const double v = values[index];
        // Everything after the first NaN is NaN too, so stopping here loses no number.
        if (std::isnan(v)) {
            HasNaN = true;
            break;
        }
        // The r == 1 test must come first, as order[0] is no observation. Values 3 | 1, 1 in two
        // groups give block sizes 2, 1 and members 0, 2, 1, 0.
        if (r == 1 || !(v == values[order[static_cast<std::size_t>(r) - 1]])) {
            Sizes.push_back(0);
            Members.resize(Members.size() + static_cast<std::size_t>(k), 0);
            ++Count;
        }
        ++Sizes.back();
        // Count already includes the current block, so its row starts at (Count - 1) * k.
        ++Members[static_cast<std::size_t>(Count - 1) * k + (group[static_cast<std::size_t>(index)] - 1)];
    }
}

bool CXKSampleBlocks::TieFree() const {
    if (HasNaN) return false;
    for (int v = 1; v <= Count; ++v)
        if (Sizes[static_cast<std::size_t>(v)] != 1) return false;
    return true;
}
