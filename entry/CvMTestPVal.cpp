#include "entry/NullArguments.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"

extern "C" void CvMTestPVal(const int* m, const int* n, const double* values, const int* count, double* results) {
    if (!quorvane::VectorGiven(m, n, values, count, results)) return;
    quorvane::AnswerExactly(m, n, count, results, [&](const CXCVMTailProb& p, int i) { return p(values[i]); });
}
