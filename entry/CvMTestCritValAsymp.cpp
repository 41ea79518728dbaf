// Critical values of the asymptotic distribution: no tabulation, so every
// size pair with a sum in the 32-bit range is answered.
#include "entry/NullArguments.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "tailprob/CXAsymptoticCriticalValue.h"
#include "tailprob/CXCVMAsymptotic.h"

extern "C" void CvMTestCritValAsymp(const int* m, const int* n, const double* alphas, const int* count,
                                    double* results) {
    if (!quorvane::VectorGiven(m, n, alphas, count, results)) return;
    const int sizeM = *m;
    const int sizeN = *n;
    if (!quorvane::SizesValid(sizeM, sizeN)) {
        quorvane::FillNaN(count, results);
        return;
    }
    // Nothing allocates here; the guard only keeps the no-exception promise.
    try {
        const CXCVMAsymptotic p(sizeM, sizeN);
        const CXAsymptoticCriticalValue crit;
        const int c = *count;
        for (int i = 0; i < c; ++i) results[i] = crit(p, alphas[i]);
    } catch (...) {
        quorvane::FillNaN(count, results);
    }
}
