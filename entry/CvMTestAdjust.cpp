// p-values adjusted for multiple testing: Holm's step-down adjustment of the
// family-wise error rate and the Benjamini-Hochberg step-up adjustment of the
// false discovery rate.
#include <algorithm>
#include <vector>

#include "quorvane.h"

namespace {

// With the k valid p-values in ascending order p_(1) <= ... <= p_(k):
//   Holm: adj_(i) = max over j <= i of min(1, (k - j + 1) * p_(j))
//   BH:   adj_(i) = min over j >= i of min(1, p_(j) * k / j)
// Equal p-values get equal adjusted values whatever their order, since the
// running maximum (minimum) reaches over all of them.
void Adjust(const double* pvalues, int count, int how, double* results) {
    std::vector<double> p(pvalues, pvalues + count);  // results may be pvalues
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        if (p[i] >= 0.0 && p[i] <= 1.0) order.push_back(i);
    // Ties in input order, by a sort that allocates nothing of its own.
    std::sort(order.begin(), order.end(), [&](int a, int b) { return p[a] < p[b] || (p[a] == p[b] && a < b); });
    const int k = static_cast<int>(order.size());
    for (int i = 0; i < count; ++i) results[i] = __builtin_nan("");
    if (how == QUORVANE_ADJUST_HOLM) {
        double running = 0.0;
        for (int j = 1; j <= k; ++j) {
            const double v = std::min(1.0, static_cast<double>(k - j + 1) * p[order[j - 1]]);
            running = std::max(running, v);
            results[order[j - 1]] = running;
        }
    } else {
        double running = 1.0;
        for (int j = k; j >= 1; --j) {
            const double v = std::min(1.0, p[order[j - 1]] * k / j);
            running = std::min(running, v);
            results[order[j - 1]] = running;
        }
    }
}

}  // namespace

extern "C" void CvMTestAdjust(const double* pvalues, const int* count, const int* how, double* results) {
    if (count == nullptr || results == nullptr) return;
    const int c = *count;
    if (c <= 0) return;
    // A null `how` is an unknown one; null p-values give nothing sound.
    const int method = how == nullptr || pvalues == nullptr ? 0 : *how;
    if (method != QUORVANE_ADJUST_HOLM && method != QUORVANE_ADJUST_BH) {
        for (int i = 0; i < c; ++i) results[i] = __builtin_nan("");
        return;
    }
    try {
        Adjust(pvalues, c, method, results);
    } catch (...) {
        // Only the copies can fail (memory); nothing sound can be said then.
        for (int i = 0; i < c; ++i) results[i] = __builtin_nan("");
    }
}
