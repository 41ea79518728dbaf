#include "tailprob/CXCVMTailProb.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "tailprob/CXTabulationMonitor.h"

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
    : CXCVM(Smaller(m, n), Larger(m, n)), FreqFuncts(nullptr), FreqFunctCount(0), Total(0.0), Monitor(monitor) {
    if (!StatisticsFit(SizeM, SizeN)) throw std::overflow_error("sample sizes beyond the supported range");
    // A path total far beyond the double range is recognised without the
    // M * N additions of the rows; the rows settle the cases near the edge.
    double logTotal = 0.0;
    for (int k = 1; k <= SizeM && logTotal <= 710.0; ++k) logTotal += std::log((static_cast<double>(SizeN) + k) / k);
    if (logTotal > 710.0) throw std::overflow_error("sample sizes beyond the supported range");
    std::unique_ptr<double[]> row(new double[static_cast<std::size_t>(SizeM) + 1]);
    for (int k = 0; k <= SizeM; ++k) row[k] = 1.0;
    for (int j = 1; j <= SizeN; ++j)
        for (int k = 1; k <= SizeM; ++k) row[k] += row[k - 1];
    Total = row[SizeM];
    if (!(Total <= DBL_MAX)) throw std::overflow_error("sample sizes beyond the supported range");
}

CXCVMTailProb::~CXCVMTailProb() { delete[] FreqFuncts; }

int CXCVMTailProb::SplitTermCount() const { return 0; }

CXTailTable::CXTerm CXCVMTailProb::SplitTerm(int) const { return {0, 0, 0, 0.0}; }

std::vector<CXTailTable::CXTerm> CXCVMTailProb::SplitTerms() const {
    std::vector<CXTailTable::CXTerm> terms;
    const int count = SplitTermCount();
    for (int k = 0; k < count; ++k) terms.push_back(SplitTerm(k));
    return terms;
}

bool CXCVMTailProb::PrepareQueries(double queries) const { return Prepared.Prepare(*this, Monitor, queries); }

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

double CXCVMTailProb::operator()(double x) const {
    const double y = x / Unit;
    if (std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
    if (y >= 0x1p63) return 0.0;
    if (y < -0x1p63) return 1.0;
    return (*this)(ToInt(x)) / Total;
}

void CXCVMTailProb::AllocFreqFuncts(int count) {
    if (FreqFuncts != nullptr) throw std::logic_error("frequency functions are tabulated already");
    // Each function starts with one node; the budget is asked before anything
    // is allocated. new[] destroys the functions already built should a later
    // one fail.
    if (Monitor != nullptr) Monitor->Reserve(0, count);
    CXFreqFunct* funcs = new CXFreqFunct[static_cast<std::size_t>(count)];
    FreqFuncts = funcs;
    FreqFunctCount = count;
}

void CXCVMTailProb::MergeLeftAndShift(int k, long long d) {
    CXFreqFunct& f = FreqFuncts[k];
    const CXFreqFunct& left = FreqFuncts[k - 1];
    const long long count = f.MergedCount(left);
    if (Monitor != nullptr) Monitor->Reserve(f.Count, count);
    f.MergeShift(left, static_cast<int>(count), d);
}

void CXCVMTailProb::CopyDoubled(int k, int from) {
    // Assignment releases the old array before it allocates the new one, and
    // reuses it when the counts agree: the change alone is held extra.
    const long long change = static_cast<long long>(FreqFuncts[from].Count) - FreqFuncts[k].Count;
    if (Monitor != nullptr && change != 0) Monitor->Reserve(0, change);
    FreqFuncts[k] = FreqFuncts[from];
    FreqFuncts[k] *= 2;
}

void CXCVMTailProb::ReportRow(int done, int total) const {
    if (Monitor == nullptr) return;
    Monitor->Poll();
    Monitor->Progress(done, total);
}

bool CXCVMTailProb::RaiseThreshold(long long t, long long offset, long long& raised) {
    return !__builtin_add_overflow(t, offset, &raised);
}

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
    CXFreqFunct* f = FreqFuncts;
    auto sq = [](long long v) { return v * v; };

    // First row: one path to each (i, 0).
    long long s = 0;
    for (int i = 1; i <= m; ++i) {
        s += sq(static_cast<long long>(i) * StepM);
        f[i] += s;
    }
    // Rows j = 1..a: a full row while every column is below the diagonal,
    // then rows that stop one column earlier each time. F[k] receives the
    // paths of its left neighbour (already on row j) and then the square of
    // its own running value; merge and shift are one pass.
    for (int j = 1; j <= a; ++j) {
        const long long down = static_cast<long long>(j) * StepN;
        f[0] += sq(down);
        const int last = j <= a - m ? m : a - j;
        for (int k = 1; k <= last; ++k) MergeLeftAndShift(k, sq(static_cast<long long>(k) * StepM - down));
        ReportRow(j, a);
    }
}
