#include "statistic/CXCvMTest.h"

#include <algorithm>

#include "statistic/CXSampleRanker.h"

CXCvMTest::CXCvMTest(int m, int n) : CXCVM(m, n) { Ranks = new int[static_cast<unsigned>(SizeM + SizeN)] - 1; }

// Ranks is one before the allocation; GCC cannot see that Ranks + 1 restores it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
CXCvMTest::~CXCvMTest() { delete[](Ranks + 1); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

double CXCvMTest::ComputeStatistic(const double* pooled) {
    const int total = SizeM + SizeN;
    for (int k = 1; k <= total; ++k) Ranks[k] = k;
    std::sort(Ranks + 1, Ranks + 1 + total, CXSampleRanker(pooled));
    return ComputeStatistic(static_cast<const int*>(Ranks));
}

double CXCvMTest::ComputeStatistic(const int* order) const {
    const int total = SizeM + SizeN;
    long long c = 0;
    double s = 0.0;
    for (int k = 1; k <= total; ++k) {
        if (order[k] <= SizeM)
            c += StepM;
        else
            c -= StepN;
        // |c| never exceeds Lcm. While it stays within MaxExactStep the square
        // fits in 64 bits; beyond, it is formed in 128 bits. Both conversions
        // to double round to nearest, so the two paths agree wherever both apply.
        if (c <= MaxExactStep && c >= -MaxExactStep)
            s += static_cast<double>(c * c);
        else
            s += static_cast<double>(static_cast<__int128>(c) * c);
    }
    return s * Unit;
}
