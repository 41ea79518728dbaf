#include "entry/ExactPValues.h"
#include "entry/NullArguments.h"
#include "quorvane.h"

extern "C" void CvMTestPVal(const int* m, const int* n, const double* values, const int* count, double* results) {
    if (!quorvane::VectorGiven(m, n, values, count, results)) return;
    const int sizeM = *m;
    const int sizeN = *n;
    if (!quorvane::SizesValid(sizeM, sizeN)) {
        quorvane::FillNaN(count, results);
        return;
    }
    // The whole table's bits: below 2^53 paths the cheaper engine gives them,
    // beyond them only the table.
    quorvane::WholeTablePValues(sizeM, sizeN, values, *count, quorvane::ExactLimits(), results);
}
