/*
 * Cuts a pooled sample into ascending blocks of equal values and counts the first-sample members
 * of each. Both constructors end in Build, which sorts indices rather than values, so that an
 * index still tells its sample. CheckedSizes stands apart: it validates block sizes supplied by a
 * caller and touches no object.
 */
#include "statistic/CXTieBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "statistic/CXSampleRanker.h"

CXTieBlocks::CXTieBlocks(const double* pooled, int m, int n) : SizeM(m), SizeN(n), Count(0), HasNaN(false) {
    Build(pooled);
}

CXTieBlocks::CXTieBlocks(const double* x, int m, const double* y, int n) : SizeM(m), SizeN(n), Count(0), HasNaN(false) {
    // Tested before Build does so again, because a negative size would turn into a wrong
    // allocation length and copy range below.
    if (m < 1 || n < 1) throw std::invalid_argument("sample sizes below 1");
    std::vector<double> pooled(static_cast<std::size_t>(m) + n + 1, 0.0);
    std::copy(x, x + m, pooled.begin() + 1);
    std::copy(y, y + n, pooled.begin() + 1 + m);
    Build(pooled.data());
}

void CXTieBlocks::Build(const double* pooled) {
    if (SizeM < 1 || SizeN < 1) throw std::invalid_argument("sample sizes below 1");
    const int total = SizeM + SizeN;
    std::vector<int> order(static_cast<std::size_t>(total) + 1, 0);
    for (int k = 1; k <= total; ++k) order[static_cast<std::size_t>(k)] = k;
    // The ranker puts NaN after every number, so the numbers come first.
    std::sort(order.begin() + 1, order.end(), CXSampleRanker(pooled));
    Sizes.assign(1, 0);
    Firsts.assign(1, 0);
    Count = 0;
    HasNaN = false;
    for (int k = 1; k <= total; ++k) {
        const int index = order[static_cast<std::size_t>(k)];
        const double v = pooled[index];
        if (std::isnan(v)) {
            HasNaN = true;
            break;
        }
        // At k = 1 the short circuit avoids comparing with unused slot 0. First sample 1, 2 and
        // second 2, 3, 3 give Sizes 1, 2, 2 and Firsts 1, 1, 0 from slot 1 on; -0.0 and 0.0 share
        // a block.
        if (k == 1 || !(v == pooled[order[static_cast<std::size_t>(k) - 1]])) {
            Sizes.push_back(0);
            Firsts.push_back(0);
            ++Count;
        }
        ++Sizes.back();
        if (index <= SizeM) ++Firsts.back();
    }
}

void CXTieBlocks::CheckedSizes(const int* blocks, int count, long long total, std::vector<int>& sizes) {
    if (count < 1 || count > total) throw std::invalid_argument("block count outside 1..m+n");
    sizes.assign(static_cast<std::size_t>(count) + 1, 0);
    long long sum = 0;
    for (int k = 1; k <= count; ++k) {
        const int b = blocks[k];
        if (b < 1) throw std::invalid_argument("a block of no observations");
        sum += b;
        // Leaving with sum above total makes the test after the loop throw: for total 5, sizes 2
        // and 4 stop at 6.
        if (sum > total) break;
        sizes[static_cast<std::size_t>(k)] = b;
    }
    if (sum != total) throw std::invalid_argument("block sizes do not add up to m + n");
}
