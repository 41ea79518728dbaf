#include "tailprob/CXCVMTailProb.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXHeldBytes.h"
#include "tailprob/CXQueryPreparation.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXWavefrontTabulation.h"

namespace {
int Smaller(int m, int n) { return m > n ? n : m; }
int Larger(int m, int n) { return m > n ? m : n; }
}  // namespace

bool CXCVMTailProb::StatisticsFit(int m, int n) {
    const CXCVM scale(m, n);
    const unsigned __int128 lcm = static_cast<unsigned __int128>(scale.Lcm);
    const unsigned __int128 bound = static_cast<unsigned __int128>(static_cast<long long>(m) + n) * lcm * lcm;
    return bound < (static_cast<unsigned __int128>(1) << 63);
}

CXCVMTailProb::CXCVMTailProb(int m, int n) : CXCVMTailProb(m, n, nullptr) {}

CXCVMTailProb::CXCVMTailProb(int m, int n, CXTabulationMonitor* monitor)
    : CXCVM(Smaller(m, n), Larger(m, n)),
      FreqFuncts(nullptr),
      FreqFunctCount(0),
      Total(0.0),
      Monitor(monitor),
      AllPaths(-1.0),
      Prepared(nullptr) {
    Total = PathTotal(SizeM, SizeN);
    Prepared = new CXQueryPreparation();
}

double CXCVMTailProb::PathTotal(int m, int n) {
    const int small = Smaller(m, n), large = Larger(m, n);
    if (small < 1) throw std::invalid_argument("sample sizes below 1");
    if (!StatisticsFit(small, large)) throw std::overflow_error("sample sizes beyond the supported range");
    // A path total far beyond the double range is recognised without the
    // M * N additions of the rows; the rows settle the cases near the edge.
    double logTotal = 0.0;
    for (int k = 1; k <= small && logTotal <= 710.0; ++k) logTotal += std::log((static_cast<double>(large) + k) / k);
    if (logTotal > 710.0) throw std::overflow_error("sample sizes beyond the supported range");
    // Below 2^53 every row entry is an exact integer, so the product formula
    // in exact integers gives the same double in `small` steps.
    unsigned __int128 exact = 1;
    for (int k = 1; k <= small && exact < (static_cast<unsigned __int128>(1) << 53); ++k)
        exact = exact * static_cast<unsigned __int128>(static_cast<long long>(large) + k) / static_cast<unsigned>(k);
    if (exact < (static_cast<unsigned __int128>(1) << 53)) return static_cast<double>(exact);
    std::unique_ptr<double[]> row(new double[static_cast<std::size_t>(small) + 1]);
    for (int k = 0; k <= small; ++k) row[k] = 1.0;
    for (int j = 1; j <= large; ++j)
        for (int k = 1; k <= small; ++k) row[k] += row[k - 1];
    const double total = row[small];
    if (!(total <= DBL_MAX)) throw std::overflow_error("sample sizes beyond the supported range");
    return total;
}

CXCVMTailProb::~CXCVMTailProb() {
    delete Prepared;
    delete[] FreqFuncts;
}

const CXTailTable* CXCVMTailProb::PreparedTable() const { return Prepared->Ready(); }

int CXCVMTailProb::SplitTermCount() const { return 0; }

CXTailTable::CXTerm CXCVMTailProb::SplitTerm(int) const { return {0, 0, 0, 0.0}; }

std::vector<CXTailTable::CXTerm> CXCVMTailProb::SplitTerms() const {
    std::vector<CXTailTable::CXTerm> terms;
    const int count = SplitTermCount();
    for (int k = 0; k < count; ++k) terms.push_back(SplitTerm(k));
    return terms;
}

bool CXCVMTailProb::PrepareQueries(double queries) const {
    if (PreparedTable() != nullptr) return true;
    // The terms are collected only where a table may be built.
    if (!(Total < 0x1p53) || FreqFuncts == nullptr || !(queries >= 1.0)) return false;
    return Prepared->Prepare(FreqFuncts, FreqFunctCount, Total, SplitTerms(), Monitor, queries);
}

bool CXCVMTailProb::NextAttainable(long long t, long long& value) const {
    if (const CXTailTable* table = PreparedTable()) {
        const long long* begin = table->Values + 1;
        const long long* at = std::lower_bound(begin, begin + table->Size, t);
        if (at == begin + table->Size) return false;
        value = *at;
        return true;
    }
    const int terms = SplitTermCount();
    if (terms == 0) {
        // Counts alone: the attainable value is the largest threshold that
        // keeps the count of t. Every statistic lies below (M+N) * Lcm^2.
        const double count = (*this)(t);
        if (count == 0.0) return false;
        long long lo = t, hi = static_cast<long long>(SizeM + SizeN) * Lcm * Lcm;
        while (hi - lo > 1) {
            const long long mid = lo + (hi - lo) / 2;
            if ((*this)(mid) < count)
                hi = mid;
            else
                lo = mid;
        }
        value = lo;
        return true;
    }
    bool found = false;
    __int128 best = 0;
    for (int k = 0; k < terms; ++k) {
        const CXTailTable::CXTerm term = SplitTerm(k);
        const CXFreqFunct& f = FreqFuncts[term.First];
        const CXFreqFunct& g = FreqFuncts[term.Second];
        // Nodes of f upwards, the first node of g that reaches t with them
        // downwards: the smallest pair sum at or above t for each node of f.
        int j = g.Count;
        for (int i = 1; i <= f.Count; ++i) {
            const __int128 x = static_cast<__int128>(f[i].Value) - term.Offset;
            if (x + g[j].Value < t) continue;
            while (j > 1 && x + g[j - 1].Value >= t) --j;
            const __int128 sum = x + g[j].Value;
            if (!found || sum < best) best = sum;
            found = true;
        }
    }
    if (found) value = static_cast<long long>(best);
    return found;
}

void CXCVMTailProb::PollStop() const {
    if (Monitor != nullptr) Monitor->Poll();
}

double CXCVMTailProb::operator()(double x) const {
    const double y = x / Unit;
    if (std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
    if (y >= 0x1p63) return 0.0;
    if (y < -0x1p63) return 1.0;
    return Probability(ToInt(x));
}

double CXCVMTailProb::Probability(long long t) const {
    const double count = (*this)(t);
    const double p = count / Total;
    // Below 2^53 counts are exact and p is 1 only for every path; above,
    // only quotients this close to 1 can be rounded past it.
    if (!(p >= 1.0 - 0x1p-20)) return p;
    double all = AllPaths.load(std::memory_order_relaxed);
    if (all < 0.0) {
        all = (*this)(0LL);
        AllPaths.store(all, std::memory_order_relaxed);
    }
    if (count >= all) return 1.0;
    return p < 1.0 ? p : 1.0;
}

void CXCVMTailProb::AllocFreqFuncts(int count) {
    if (FreqFuncts != nullptr) throw std::logic_error("frequency functions are tabulated already");
    // The array with its element count and each function's first array; the
    // budget is asked before anything is allocated. new[] destroys the
    // functions already built should a later one fail.
    CXHeldBytes held(Monitor);
    held.Reserve(FunctionArrayBytes(count));
    FreqFuncts = new CXFreqFunct[static_cast<std::size_t>(count)];
    held.Keep();  // the functions stay with the object
    FreqFunctCount = count;
}

long long CXCVMTailProb::FunctionArrayBytes(int count) {
    return static_cast<long long>(count) * (static_cast<long long>(sizeof(CXFreqFunct)) + CXFreqFunct::ArrayBytes(1)) +
           static_cast<long long>(sizeof(std::size_t));
}

void CXCVMTailProb::MergeLeftAndShift(int k, long long d) {
    CXFreqFunct& f = FreqFuncts[k];
    const CXFreqFunct& left = FreqFuncts[k - 1];
    const long long count = f.MergedCount(left);
    const long long oldBytes = CXFreqFunct::ArrayBytes(f.Count);
    if (Monitor != nullptr) Monitor->ReserveBytes(CXFreqFunct::ArrayBytes(count));
    f.MergeShift(left, static_cast<int>(count), d);
    if (Monitor != nullptr) Monitor->ReleaseBytes(oldBytes);
}

void CXCVMTailProb::CopyDoubled(int k, int from) {
    // Assignment reuses the array when the counts agree.
    CXFreqFunct& f = FreqFuncts[k];
    const CXFreqFunct& g = FreqFuncts[from];
    if (f.Count != g.Count) {
        const long long oldBytes = CXFreqFunct::ArrayBytes(f.Count);
        if (Monitor != nullptr) Monitor->ReserveBytes(CXFreqFunct::ArrayBytes(g.Count));
        f = g;
        if (Monitor != nullptr) Monitor->ReleaseBytes(oldBytes);
    } else {
        f = g;
    }
    f *= 2;
}

void CXCVMTailProb::ReportRow(int done, int total) const {
    if (Monitor == nullptr) return;
    Monitor->Poll();
    Monitor->Progress(done, total);
}

bool CXCVMTailProb::RaiseThreshold(long long t, long long offset, long long& raised) {
    return !__builtin_add_overflow(t, offset, &raised);
}

long long CXCVMTailProb::CollapseLevel(long long offset) const { return CollapseLevelFor(Monitor, Total, offset); }

long long CXCVMTailProb::CollapseLevelFor(const CXTabulationMonitor* monitor, double total, long long offset) {
    if (monitor == nullptr || monitor->MaxThreshold == LLONG_MIN || !(total < 0x1p53)) return LLONG_MAX;
    long long level;
    if (!RaiseThreshold(monitor->MaxThreshold, offset, level)) return LLONG_MAX;
    return level;
}

void CXCVMTailProb::CheckFits(long long bytes) const {
    if (Monitor != nullptr && Monitor->MaxBytes > 0 && Monitor->LiveBytes + bytes > Monitor->MaxBytes)
        throw CXBudgetExceeded();
}

namespace {

// The general tabulation as a wave program: wave d holds the points (k, d - k)
// of anti-diagonal d, k = 0..min(d, M). The point (0, d) is the one path up
// the second axis, (d, 0) the one path along the first, and every other point
// merges the point below it (its own column) with the one to its left, then
// adds its squared running value.
class CXDiagonalProgram : public CXWavefrontTabulation::CXProgram {
public:
    CXDiagonalProgram(int m, int a, long long stepM, long long stepN) : M(m), A(a), StepM(stepM), StepN(stepN) {}
    int Columns() const override { return M + 1; }
    int Waves() const override { return A; }
    void Range(int wave, int& lo, int& hi) const override {
        lo = 0;
        hi = wave < M ? wave : M;
    }
    CXWavefrontTabulation::CXStep Step(int wave, int k) const override {
        const long long j = wave - k;
        const long long r = static_cast<long long>(k) * StepM - j * StepN;
        if (k == 0) return {CXWavefrontTabulation::Shift, r * r, 1.0, 1.0};
        if (j == 0) return {CXWavefrontTabulation::Copy, r * r, 1.0, 1.0};
        return {CXWavefrontTabulation::Merge, r * r, 1.0, 1.0};
    }

private:
    int M, A;
    long long StepM, StepN;
};

}  // namespace

void CXCVMTailProb::TabulateFreqFuncts(int a) {
    const int m = SizeM;
    if (a < m) throw std::invalid_argument("anti-diagonal below the smaller size");
    // Beyond the lattice (a > N) the rows run past (0, N) and the running
    // values grow past Lcm: every partial statistic must still fit in 64 bits.
    {
        const __int128 reach = static_cast<__int128>(a) * StepN;
        const __int128 maxRun = reach > Lcm ? reach : static_cast<__int128>(Lcm);
        if (static_cast<__int128>(a) * maxRun * maxRun >= (static_cast<__int128>(1) << 63))
            throw std::overflow_error("anti-diagonal beyond the supported range");
    }
    AllocFreqFuncts(m + 1);
    const CXDiagonalProgram program(m, a, StepM, StepN);
    CXWavefrontTabulation engine(program, Monitor);
    // The largest threshold a pair of functions is counted at, for the split
    // diagonal of the variants: with an even total the largest split value
    // squared is added (split point M), with an odd one nothing. Any other
    // diagonal is not collapsed.
    const long long split = static_cast<long long>(m) * (StepM + StepN) / 2;
    if (a == (SizeM + SizeN) / 2) engine.CollapseAt = CollapseLevel((SizeM + SizeN) % 2 == 0 ? split * split : 0);
    engine.Run(FreqFuncts);
}

CXCVMTailProb::CXFootprint CXCVMTailProb::DiagonalFootprint(int m, int n, int a, double total,
                                                            const CXTabulationMonitor* monitor) {
    const CXCVM scale(m, n);
    const CXDiagonalProgram program(m, a, scale.StepM, scale.StepN);
    const long long split = static_cast<long long>(m) * (scale.StepM + scale.StepN) / 2;
    const long long collapse =
        a == (m + n) / 2 ? CollapseLevelFor(monitor, total, (m + n) % 2 == 0 ? split * split : 0) : LLONG_MAX;
    const long long array = FunctionArrayBytes(m + 1);
    const int threads = monitor != nullptr ? monitor->ThreadCount() : 1;
    const long long room =
        monitor != nullptr && monitor->MaxBytes > 0 ? std::max(1LL, monitor->MaxBytes - monitor->LiveBytes - array) : 0;
    const CXWavefrontTabulation::CXFootprint run =
        CXWavefrontTabulation::Footprint(program, collapse, threads, room, nullptr);
    CXFootprint f;
    f.Bytes = array + run.Bytes;
    f.Work = run.Work;
    f.Threads = run.Threads;
    return f;
}
