#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "tailprob/CXCriticalValue.h"

extern "C" void CvMTestCritVal(const int* m, const int* n, const double* alphas, const int* count, double* results) {
    const int sizeM = *m;
    const int sizeN = *n;
    if (!quorvane::SizesValid(sizeM, sizeN)) {
        quorvane::FillNaN(count, results);
        return;
    }
    try {
        quorvane::WithTailProb(sizeM, sizeN, nullptr, [&](const CXCVMTailProb& p) {
            const CXCriticalValue crit;
            const int c = *count;
            for (int i = 0; i < c; ++i) results[i] = crit(p, alphas[i]);
        });
    } catch (...) {
        quorvane::FillNaN(count, results);
    }
}
