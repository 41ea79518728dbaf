#include "tailprob/CXCVMTailProb_NE1.h"

#include <stdexcept>

#include "freqfunct/CXTailConvolution.h"

CXCVMTailProb_NE1::CXCVMTailProb_NE1(int m, int n) : CXCVMTailProb_NE1(m, n, nullptr) {}

CXCVMTailProb_NE1::CXCVMTailProb_NE1(int m, int n, CXTabulationMonitor* monitor) : CXCVMTailProb(m, n, monitor) {
    // The pairing through the middle anti-diagonal needs one; an odd total
    // would count a wrong tail without a word.
    if ((SizeM + SizeN) % 2 != 0) throw std::invalid_argument("sizes with an odd total");
    TabulateFreqFuncts((SizeM + SizeN) / 2);
}

CXCVMTailProb_NE1::~CXCVMTailProb_NE1() {}

CXCVMTailProb::CXFootprint CXCVMTailProb_NE1::Footprint(int m, int n, const CXTabulationMonitor* monitor) {
    const int small = m < n ? m : n, large = m < n ? n : m;
    return DiagonalFootprint(small, large, (small + large) / 2, PathTotal(small, large), monitor);
}

double CXCVMTailProb_NE1::operator()(double x) const { return CXCVMTailProb::operator()(x); }

double CXCVMTailProb_NE1::operator()(long long t) const {
    if (const CXTailTable* table = PreparedTable()) return table->Count(t);
    const CXTailConvolution conv;
    const int m = SizeM;
    double sum = 0.0;
    // Split point i and its mirror m - i contribute equally; the split point
    // is counted in both halves, so its square raises the threshold.
    for (int i = m; i >= m / 2 + 1; --i) {
        const long long h = static_cast<long long>(2 * i - m) * (StepM + StepN);
        const long long s = h / 2;
        long long thr;
        if (RaiseThreshold(t, s * s, thr)) sum += conv(FreqFuncts[i], FreqFuncts[m - i], thr);
    }
    sum = sum * 2.0;
    if (m % 2 == 0) sum += conv(FreqFuncts[m / 2], t);
    return sum;
}

int CXCVMTailProb_NE1::SplitTermCount() const { return SizeM - SizeM / 2 + (SizeM % 2 == 0 ? 1 : 0); }

// Term k pairs split point i = M - k with its mirror, doubled, raised by the
// square of its split value; for even M the last is the middle point, once.
CXTailTable::CXTerm CXCVMTailProb_NE1::SplitTerm(int k) const {
    const int m = SizeM;
    if (k < m - m / 2) {
        const int i = m - k;
        const long long s = static_cast<long long>(2 * i - m) * (StepM + StepN) / 2;
        return {i, m - i, s * s, 2.0};
    }
    return {m / 2, m / 2, 0, 1.0};
}
