#include "statistic/CXCvMTest.h"

#include <algorithm>
#include <cstddef>

#include "statistic/CXSampleRanker.h"

// One entry more than there are observations: slot 0 stays unused, so that
// Ranks[1] is the first entry and Ranks is the allocation itself.
CXCvMTest::CXCvMTest(int m, int n) : CXCVM(m, n) {
    Ranks = new int[static_cast<std::size_t>(SizeM) + SizeN + 1];
    Ranks[0] = 0;
}

CXCvMTest::~CXCvMTest() { delete[] Ranks; }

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
