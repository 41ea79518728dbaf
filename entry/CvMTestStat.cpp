/*
 * Computes the test statistic of two samples for callers that pass plain pointers. The pointers
 * are checked before the sizes are read, and the sizes before any value is. A failed check or a
 * caught exception leaves NaN in the result, while a null result pointer ends the call with
 * nothing written.
 */
#include <cmath>
#include <limits>
#include <memory>

#include "entry/NullArguments.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "statistic/CXCvMTest.h"

extern "C" void CvMTestStat(const double* x, const int* m, const double* y, const int* n, double* result) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (result == nullptr) return;
    if (!quorvane::SamplesGiven(x, m, y, n)) {
        *result = nan;
        return;
    }
    const int sizeM = *m;
    const int sizeN = *n;
    if (!quorvane::SizesValid(sizeM, sizeN)) {
        *result = nan;
        return;
    }
    // No sound statistic exists when a value is not a number.
    for (int i = 0; i < sizeM; ++i)
        if (std::isnan(x[i])) {
            *result = nan;
            return;
        }
    for (int i = 0; i < sizeN; ++i)
        if (std::isnan(y[i])) {
            *result = nan;
            return;
        }
    try {
        CXCvMTest test(sizeM, sizeN);
        // The 1-based form: slot 0 is unused, index 1 is the first value.
        std::unique_ptr<double[]> pooled(new double[static_cast<std::size_t>(sizeM) + sizeN + 1]);
        pooled[0] = 0.0;
        for (int i = 0; i < sizeM; ++i) pooled[1 + i] = x[i];
        // Widening sizeM first keeps the index sum out of int range limits. The y values follow
        // directly after x: with sizeM = 3, y[0] goes to slot 4.
        for (int i = 0; i < sizeN; ++i) pooled[1 + static_cast<std::size_t>(sizeM) + i] = y[i];
        *result = test(pooled.get());
    } catch (...) {
        *result = nan;
    }
}
