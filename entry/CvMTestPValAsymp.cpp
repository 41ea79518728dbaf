// The asymptotic p-value entry point: no tabulation, so every size pair with a
// sum in the 32-bit range is answered.
#include "entry/NullArguments.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "tailprob/CXCVMAsymptotic.h"

extern "C" void CvMTestPValAsymp(const int* m, const int* n, const double* values, const int* count, double* results) {
    if (!quorvane::VectorGiven(m, n, values, count, results)) return;
    const int sizeM = *m;
    const int sizeN = *n;
    if (!quorvane::SizesValid(sizeM, sizeN)) {
        quorvane::FillNaN(count, results);
        return;
    }
    // Nothing allocates here; the guard only keeps the no-exception promise.
    try {
        const CXCVMAsymptotic p(sizeM, sizeN);
        const int c = *count;
        for (int i = 0; i < c; ++i) results[i] = p(values[i]);
    } catch (...) {
        quorvane::FillNaN(count, results);
    }
}
