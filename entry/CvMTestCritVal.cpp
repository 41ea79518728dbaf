/*
 * Looks up critical values at the given levels, using the exact tail probability that
 * AnswerExactly hands back.
 */
#include "entry/ExactRun.h"
#include "entry/NullArguments.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "tailprob/CXCriticalValue.h"

extern "C" void CvMTestCritVal(const int* m, const int* n, const double* alphas, const int* count, double* results) {
    if (!quorvane::VectorGiven(m, n, alphas, count, results)) return;
    const CXCriticalValue crit;
    // The lambda captures crit and alphas by reference, so it must not outlive this call.
    quorvane::AnswerExactly(
        m, n, count, results, [&](const CXCVMTailProb& p, int i) { return crit(p, alphas[i]); },
        quorvane::CountsPerLevel);
}
