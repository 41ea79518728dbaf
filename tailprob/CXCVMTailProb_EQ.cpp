#include "tailprob/CXCVMTailProb_EQ.h"

#include <algorithm>

#include "freqfunct/CXTailConvolution.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWavefrontTabulation.h"

CXCVMTailProb_EQ::CXCVMTailProb_EQ(int m) : CXCVMTailProb_EQ(m, nullptr) {}

CXCVMTailProb_EQ::CXCVMTailProb_EQ(int m, CXTabulationMonitor* monitor) : CXCVMTailProb(m, m, monitor) {
    TabulateFreqFuncts();
}

CXCVMTailProb_EQ::~CXCVMTailProb_EQ() {}

double CXCVMTailProb_EQ::operator()(double x) const { return CXCVMTailProb::operator()(x); }

namespace {

// The reduced tabulation as a wave program over the half x <= y of the square
// lattice: wave d holds the points (x, d - x), x = 0..d/2. The diagonal point
// (x, x) has two predecessors that mirror each other, so it is the point to
// its left, (x - 1, x), doubled, with running value 0; (0, y) is the one path
// up the second axis; every other point merges the point below it with the
// one to its left and adds (x - y)^2. After wave M the columns hold the
// points (k, M - k), k = 0..M/2.
class CXHalfSquareProgram : public CXWavefrontTabulation::CXProgram {
public:
    explicit CXHalfSquareProgram(int m) : M(m) {}
    int Columns() const override { return M / 2 + 1; }
    int Waves() const override { return M; }
    void Range(int wave, int& lo, int& hi) const override {
        lo = 0;
        hi = wave / 2;
    }
    CXWavefrontTabulation::CXStep Step(int wave, int x) const override {
        const long long y = wave - x;
        const long long r = x - y;
        if (x == 0) return {CXWavefrontTabulation::Shift, r * r, 1.0, 1.0};
        if (x == y) return {CXWavefrontTabulation::Copy, 0, 1.0, 2.0};
        return {CXWavefrontTabulation::Merge, r * r, 1.0, 1.0};
    }

private:
    int M;
};

}  // namespace

CXCVMTailProb::CXFootprint CXCVMTailProb_EQ::Footprint(int m, const CXTabulationMonitor* monitor) {
    const double total = PathTotal(m, m);
    const CXHalfSquareProgram program(m);
    const long long array = FunctionArrayBytes(m / 2 + 1);
    const int threads = monitor != nullptr ? monitor->ThreadCount() : 1;
    const long long room =
        monitor != nullptr && monitor->MaxBytes > 0 ? std::max(1LL, monitor->MaxBytes - monitor->LiveBytes - array) : 0;
    const CXWavefrontTabulation::CXFootprint run = CXWavefrontTabulation::Footprint(
        program, CollapseLevelFor(monitor, total, static_cast<long long>(m) * m), threads, room, nullptr);
    CXFootprint f;
    f.Bytes = array + run.Bytes;
    f.Work = run.Work;
    f.Threads = run.Threads;
    return f;
}

void CXCVMTailProb_EQ::TabulateFreqFuncts() {
    const int m = SizeM;
    AllocFreqFuncts(m / 2 + 1);
    const CXHalfSquareProgram program(m);
    CXWavefrontTabulation engine(program, Monitor);
    // The largest offset of a threshold: (2i - M)^2 at i = 0.
    engine.CollapseAt = CollapseLevel(static_cast<long long>(m) * m);
    engine.Run(FreqFuncts);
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
