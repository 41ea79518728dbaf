#include "statistic/CXSampleRanker.h"

bool CXSampleRanker::operator()(int a, int b) const {
    const double va = Values[a];
    const double vb = Values[b];
    if (va < vb) return true;
    if (vb < va) return false;
    // Equal, or at least one NaN.
    const bool na = va != va;
    const bool nb = vb != vb;
    if (na != nb) return nb;  // a number before a NaN
    return a < b;
}
