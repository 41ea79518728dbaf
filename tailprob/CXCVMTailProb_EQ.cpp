#include "tailprob/CXCVMTailProb_EQ.h"

#include "freqfunct/CXTailConvolution.h"

CXCVMTailProb_EQ::CXCVMTailProb_EQ(int m) : CXCVMTailProb_EQ(m, nullptr) {}

CXCVMTailProb_EQ::CXCVMTailProb_EQ(int m, CXTabulationMonitor* monitor) : CXCVMTailProb(m, m, monitor) {
    TabulateFreqFuncts();
}

CXCVMTailProb_EQ::~CXCVMTailProb_EQ() {}

double CXCVMTailProb_EQ::operator()(double x) const { return CXCVMTailProb::operator()(x); }

void CXCVMTailProb_EQ::TabulateFreqFuncts() {
    const int m = SizeM;
    const int h = m / 2;
    AllocFreqFuncts(h + 1);
    CXFreqFunct* f = FreqFuncts;
    auto sq = [](long long v) { return v * v; };
    const int rows = m;  // phase 1 passes 1..h, then phase 2 rows h+1..m
    // Phase 1: rows 1..h, each up to the main diagonal. The diagonal point
    // (i, i) has two predecessors that mirror each other, so it is the left
    // neighbour doubled, and its running value is 0.
    if (h > 0) {
        f[0] += 1;
        for (int i = 1;; ++i) {
            CopyDoubled(i, i - 1);
            ReportRow(i, rows);
            if (i + 1 > h) break;
            f[0] += sq(i + 1);
            for (int j = 1; j <= i; ++j) MergeLeftAndShift(j, sq(static_cast<long long>(j) - i - 1));
        }
    }
    // Phase 2: rows h+1..M, each up to the split diagonal x + y = M.
    for (int y = h + 1; y <= m; ++y) {
        f[0] += sq(y);
        for (int x = 1; x <= m - y; ++x) MergeLeftAndShift(x, sq(static_cast<long long>(x) - y));
        ReportRow(y, rows);
    }
}

double CXCVMTailProb_EQ::operator()(long long t) const {
    if (const CXTailTable* table = PreparedTable()) return table->Count(t);
    const CXTailConvolution conv;
    const int m = SizeM;
    double e = 0.0;
    for (int i = 0; i <= (m + 1) / 2 - 1; ++i) {
        const long long off = static_cast<long long>(2 * i - m);
        long long thr;
        if (RaiseThreshold(t, off * off, thr)) e += conv(FreqFuncts[i], thr);
    }
    e = e * 2.0;
    if (m % 2 != 0) return e;
    return e + conv(FreqFuncts[m / 2], t);
}

int CXCVMTailProb_EQ::SplitTermCount() const { return (SizeM + 1) / 2 + (SizeM % 2 == 0 ? 1 : 0); }

// Term k < (M + 1) / 2 is the doubled self-convolution of F[k] raised by
// (2k - M)^2; for even M the last is the centre, once and unraised.
CXTailTable::CXTerm CXCVMTailProb_EQ::SplitTerm(int k) const {
    const int m = SizeM;
    if (k < (m + 1) / 2) {
        const long long off = static_cast<long long>(2 * k - m);
        return {k, k, off * off, 2.0};
    }
    return {m / 2, m / 2, 0, 1.0};
}
