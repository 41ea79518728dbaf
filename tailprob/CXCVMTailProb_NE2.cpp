#include "tailprob/CXCVMTailProb_NE2.h"

#include <stdexcept>

#include "freqfunct/CXTailConvolution.h"

CXCVMTailProb_NE2::CXCVMTailProb_NE2(int m, int n) : CXCVMTailProb_NE2(m, n, nullptr) {}

CXCVMTailProb_NE2::CXCVMTailProb_NE2(int m, int n, CXTabulationMonitor* monitor) : CXCVMTailProb(m, n, monitor) {
    // The pairing across the step after the split needs an odd total; an
    // even one would count a wrong tail without a word.
    if ((SizeM + SizeN) % 2 == 0) throw std::invalid_argument("sizes with an even total");
    TabulateFreqFuncts((SizeM + SizeN) / 2);
}

CXCVMTailProb_NE2::~CXCVMTailProb_NE2() {}

CXCVMTailProb::CXFootprint CXCVMTailProb_NE2::Footprint(int m, int n, const CXTabulationMonitor* monitor) {
    const int small = m < n ? m : n, large = m < n ? n : m;
    return DiagonalFootprint(small, large, (small + large) / 2, PathTotal(small, large), monitor);
}

double CXCVMTailProb_NE2::operator()(double x) const { return CXCVMTailProb::operator()(x); }

// Every path leaves the split diagonal by one step; the mirrored rest ends on
// the same diagonal, so each count is a sum of convolutions of tabulated
// pairs at the unchanged threshold, mirror pairs computed once and doubled.
double CXCVMTailProb_NE2::operator()(long long t) const {
    if (const CXTailTable* table = PreparedTable()) return table->Count(t);
    const CXTailConvolution conv;
    const CXFreqFunct* f = FreqFuncts;
    const int m = SizeM;
    double x;
    if (m % 2 != 0) {
        x = conv(f[m], f[0], t);
        for (int i = m - 1; i >= (m + 1) / 2; --i) {
            x += conv(f[i], f[m - 1 - i], t);
            x += conv(f[i], f[m - i], t);
        }
        x = x * 2.0;
        return conv(f[(m - 1) / 2], t) + x;
    }
    x = 0.0;
    for (int i = m - 1; i >= m / 2; --i) {
        x += conv(f[i + 1], f[m - 1 - i], t);
        x += conv(f[i], f[m - 1 - i], t);
    }
    x = x * 2.0;
    return conv(f[m / 2], t) + x;
}

int CXCVMTailProb_NE2::SplitTermCount() const { return SizeM + 1; }

// The doubled pairs in the order of the count, then the one self-pair.
CXTailTable::CXTerm CXCVMTailProb_NE2::SplitTerm(int k) const {
    const int m = SizeM;
    if (k == m) return {m / 2, m / 2, 0, 1.0};  // (M - 1) / 2 for odd M
    if (m % 2 != 0) {
        if (k == 0) return {m, 0, 0, 2.0};
        const int i = m - 1 - (k - 1) / 2;
        if ((k - 1) % 2 == 0) return {i, m - 1 - i, 0, 2.0};
        return {i, m - i, 0, 2.0};
    }
    const int i = m - 1 - k / 2;
    if (k % 2 == 0) return {i + 1, m - 1 - i, 0, 2.0};
    return {i, m - 1 - i, 0, 2.0};
}
