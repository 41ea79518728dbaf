#include "entry/TailProbChoice.h"
#include "quorvane.h"

extern "C" void CvMTestPVal(const int* m, const int* n, const double* values, const int* count, double* results) {
    const int sizeM = *m;
    const int sizeN = *n;
    if (!quorvane::SizesValid(sizeM, sizeN)) {
        quorvane::FillNaN(count, results);
        return;
    }
    // Nothing may cross into the host: running out of memory, or sizes beyond
    // the supported range, leave NaN in every requested result.
    try {
        quorvane::WithTailProb(sizeM, sizeN, nullptr, [&](const CXCVMTailProb& p) {
            const int c = *count;
            for (int i = 0; i < c; ++i) results[i] = p(values[i]);
        });
    } catch (...) {
        quorvane::FillNaN(count, results);
    }
}
