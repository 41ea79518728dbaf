#include "entry/WholeLatticeNull.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "statistic/CXCVM.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXCVMTailProb.h"
#include "tailprob/CXHeldBytes.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWavefrontTabulation.h"

namespace {

// The whole lattice as a wave program: column j holds the point (d - j, j)
// after wave d. The first column shifts down its axis, a column's first
// update copies its left neighbour (the point (0, j)), every other update
// merges the point before it in its column with its left neighbour; each
// adds the square of the running value at the point. After the last wave
// column j holds (m, j), the last column the end point.
class CXLatticeProgram : public CXWavefrontTabulation::CXProgram {
public:
    explicit CXLatticeProgram(const CXCVM& scale) : Scale(scale) {}
    int Columns() const override { return Scale.SizeN + 1; }
    int Waves() const override { return Scale.SizeM + Scale.SizeN; }
    void Range(int wave, int& lo, int& hi) const override {
        lo = std::max(0, wave - Scale.SizeM);
        hi = std::min(wave, Scale.SizeN);
    }
    CXWavefrontTabulation::CXStep Step(int wave, int j) const override {
        const int i = wave - j;
        const long long v = static_cast<long long>(i) * Scale.StepM - static_cast<long long>(j) * Scale.StepN;
        const long long add = v * v;
        if (j == 0) return {CXWavefrontTabulation::Shift, add, 1.0, 1.0};
        if (i == 0) return {CXWavefrontTabulation::Copy, add, 1.0, 1.0};
        return {CXWavefrontTabulation::Merge, add, 1.0, 1.0};
    }

private:
    const CXCVM& Scale;
};

// Sizes whose path total C(m + n, m) is far beyond the double range, from a
// sum of logarithms; the pass's own total settles the sizes near the edge.
void CheckRange(int m, int n) {
    if (!CXCVMTailProb::StatisticsFit(m, n)) throw std::overflow_error("sample sizes beyond the supported range");
    const int lo = m < n ? m : n, hi = m < n ? n : m;
    double logTotal = 0.0;
    for (int k = 1; k <= lo && logTotal <= 710.0; ++k) logTotal += std::log((static_cast<double>(hi) + k) / k);
    if (logTotal > 710.0) throw std::overflow_error("sample sizes beyond the supported range");
}

// The output functions' objects, each at its origin, before the pass.
long long OutputBytes(const CXCVM& scale) {
    return (scale.SizeN + 1LL) * (static_cast<long long>(sizeof(CXFreqFunct)) + CXFreqFunct::ArrayBytes(1));
}

// The budget left for the pass beside the output functions (0: none).
long long RoomOf(const CXTabulationMonitor* monitor, long long output) {
    if (monitor == nullptr || monitor->MaxBytes <= 0) return 0;
    return std::max(1LL, monitor->MaxBytes - monitor->LiveBytes - output);
}

}  // namespace

long long quorvane::WholeLatticeNullBytes(int m, int n, CXTabulationMonitor* monitor) {
    CheckRange(m, n);
    const CXCVM scale(m, n);
    const CXLatticeProgram program(scale);
    const long long output = OutputBytes(scale);
    const int threads = monitor != nullptr ? monitor->ThreadCount() : 1;
    return output +
           CXWavefrontTabulation::Footprint(program, LLONG_MAX, threads, RoomOf(monitor, output), monitor).Bytes;
}

void quorvane::WholeLatticeNull(int m, int n, CXTabulationMonitor* monitor, std::vector<CXFreqFunct>& row) {
    CheckRange(m, n);
    const CXCVM scale(m, n);
    const CXLatticeProgram program(scale);
    const long long output = OutputBytes(scale);
    // The plan decides before anything is held or tabulated.
    if (monitor != nullptr && monitor->MaxBytes > 0) {
        const long long bytes = WholeLatticeNullBytes(m, n, monitor);
        if (monitor->LiveBytes + bytes > monitor->MaxBytes) throw CXBudgetExceeded();
    }
    CXHeldBytes held(monitor);
    held.Reserve(output);
    row.assign(static_cast<std::size_t>(scale.SizeN) + 1, CXFreqFunct());
    CXWavefrontTabulation engine(program, monitor);
    engine.Run(row.data());
}
