// The whole exact null distribution: every attainable statistic with its
// probability, for two sizes or for two tied samples.
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include <vector>

#include "entry/ExactRun.h"
#include "entry/NullArguments.h"
#include "entry/StatusPolicy.h"
#include "entry/TailProbChoice.h"
#include "entry/WholeLatticeNull.h"
#include "quorvane.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXCVMTailProb_Ties.h"
#include "tailprob/CXHeldBytes.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXTailTable.h"

namespace {

// Where the distribution goes: the caller's arrays and their capacity.
struct CXNullDistOut {
    int Capacity;
    double* Values;
    double* Probs;
    int Count = 0;     // attainable values found
    bool Fits = true;  // Count <= Capacity (when arrays are written)
};

// Stores one attainable value u with its paths, in ascending order of u.
void Store(const CXCVM& scale, double total, CXNullDistOut& out, long long& count, long long u, double paths) {
    if (count >= INT_MAX) throw std::overflow_error("more attainable values than an int can count");
    if (out.Capacity > 0 && count < out.Capacity) {
        out.Values[count] = scale.ToDouble(u);
        out.Probs[count] = paths / total;
    }
    ++count;
}

// Sizes whose path total C(m + n, m) is far beyond the double range, from a
// sum of logarithms, before anything is tabulated (throws
// std::overflow_error); the tabulation's own total settles the sizes near
// the edge.
void CheckPathTotal(int m, int n) {
    const int lo = m < n ? m : n, hi = m < n ? n : m;
    double logTotal = 0.0;
    for (int k = 1; k <= lo && logTotal <= 710.0; ++k) logTotal += std::log((static_cast<double>(hi) + k) / k);
    if (logTotal > 710.0) throw std::overflow_error("sample sizes beyond the supported range");
}

// Every value of the distribution at the end of the walk into out, its
// probability the frequency over the frequencies' sum.
void StoreAll(const CXCVM& scale, const CXFreqFunct& end, CXNullDistOut& out) {
    const double total = end.SumFreqs(1, end.Count);
    if (!(total <= DBL_MAX)) throw std::overflow_error("sample sizes beyond the supported range");
    long long count = 0;
    for (int k = 1; k <= end.Count; ++k) Store(scale, total, out, count, end[k].Value, end[k].Freq);
    out.Count = static_cast<int>(count);
    out.Fits = count <= out.Capacity;
}

// The distribution of the tie-free walk of sizes m and n, by one forward
// pass over the whole lattice, planned before it runs (WholeLatticeNull):
// beyond the budget BUDGET before anything is tabulated.
void WholeLattice(int m, int n, CXTabulationMonitor* monitor, CXNullDistOut& out) {
    std::vector<CXFreqFunct> row;
    quorvane::WholeLatticeNull(m, n, monitor, row);
    const CXCVM scale(m, n);
    StoreAll(scale, row.back(), out);
}

// The sum of the weighted nodes of acc and of weight times the nodes of g,
// by value, into merged: acc's frequency first where a value is in both.
void WeightedMerge(const std::vector<CXFreqFunct::CXNode>& acc, const CXFreqFunct& g, double weight,
                   std::vector<CXFreqFunct::CXNode>& merged) {
    merged.clear();
    std::size_t a = 0;
    int k = 1;
    while (a < acc.size() || k <= g.Count) {
        if (k > g.Count || (a < acc.size() && acc[a].Value < g[k].Value)) {
            merged.push_back(acc[a++]);
        } else if (a >= acc.size() || g[k].Value < acc[a].Value) {
            merged.emplace_back(g[k].Value, weight * g[k].Freq);
            ++k;
        } else {
            merged.emplace_back(acc[a].Value, acc[a].Freq + weight * g[k].Freq);
            ++a;
            ++k;
        }
    }
}

// The distribution of the tied walk by a forward pass over the block ends:
// at block end k (blocks[k] observations of one value), the function of the
// point with i first-sample observations so far is the sum over c, the
// block's observations in the first sample, of C(b, c) times the function
// of i - c at the block end before (c ascending), every value then raised by
// b V^2, V the running value there. Points are updated in place, i
// descending, so one row of functions is held at a time, its bytes and the
// merge's scratch with the monitor. The function of (m, n) at the last block
// end holds the distribution; counts below 2^53 are exact whole numbers, and
// their sum is the total. Throws std::overflow_error beyond the exact range.
void TiedLattice(int m, int n, const CXTieBlocks& blocks, CXTabulationMonitor* monitor, CXNullDistOut& out) {
    if (!CXCVMTailProb::StatisticsFit(m, n)) throw std::overflow_error("sample sizes beyond the supported range");
    CheckPathTotal(m, n);
    const CXCVM scale(m, n);
    const long long slotBytes = static_cast<long long>(sizeof(CXFreqFunct)) + CXFreqFunct::ArrayBytes(1);
    CXHeldBytes held(monitor);
    held.Reserve(slotBytes * (m + 1LL));
    std::vector<CXFreqFunct> f(static_cast<std::size_t>(m) + 1, CXFreqFunct(0));
    f[0] = CXFreqFunct(1);  // the empty path: value 0, one path
    std::vector<CXFreqFunct::CXNode> acc, merged;
    int lo = 0, hi = 0, seen = 0;
    long long work = 0;
    for (int k = 1; k <= blocks.Count; ++k) {
        const int b = blocks.Sizes[static_cast<std::size_t>(k)];
        const int d = seen + b;
        const int newLo = std::max(0, d - n), newHi = std::min(d, m);
        std::vector<double> weight(static_cast<std::size_t>(b) + 1, 1.0);
        for (int c = 1; c <= b; ++c)
            weight[static_cast<std::size_t>(c)] = std::round(weight[static_cast<std::size_t>(c) - 1] * (b - c + 1) / c);
        for (int i = newHi; i >= newLo; --i) {
            acc.clear();
            for (int c = std::max(0, i - hi); c <= std::min(b, i - lo); ++c) {
                const CXFreqFunct& g = f[static_cast<std::size_t>(i - c)];
                // The merge's buffer, its bytes asked of the budget first.
                const std::size_t want = acc.size() + static_cast<std::size_t>(g.Count);
                if (merged.capacity() < want) {
                    held.Reserve(static_cast<long long>(sizeof(CXFreqFunct::CXNode) * (want - merged.capacity())));
                    merged.reserve(want);
                }
                WeightedMerge(acc, g, weight[static_cast<std::size_t>(c)], merged);
                acc.swap(merged);
                if ((work += static_cast<long long>(acc.size())) >= (1LL << 20)) {
                    work = 0;
                    if (monitor != nullptr) monitor->Poll();
                }
            }
            const long long v = static_cast<long long>(i) * scale.StepM - static_cast<long long>(d - i) * scale.StepN;
            const long long shift = static_cast<long long>(b) * (v * v);
            CXFreqFunct& here = f[static_cast<std::size_t>(i)];
            if (acc.size() > static_cast<std::size_t>(INT_MAX - 1))
                throw std::overflow_error("more attainable values than an int can count");
            const long long oldBytes = CXFreqFunct::ArrayBytes(here.Count);
            held.Reserve(CXFreqFunct::ArrayBytes(static_cast<long long>(acc.size())));
            here.ReSetNodesUnset(static_cast<int>(acc.size()));
            for (std::size_t t = 0; t < acc.size(); ++t)
                here[static_cast<int>(t) + 1] = {acc[t].Value + shift, acc[t].Freq};
            held.Release(oldBytes);
        }
        // Points left behind by the diagonal are read no more.
        for (int i = lo; i < newLo; ++i) {
            held.Release(CXFreqFunct::ArrayBytes(f[static_cast<std::size_t>(i)].Count));
            f[static_cast<std::size_t>(i)].ReSetNodes(0);
            held.Reserve(CXFreqFunct::ArrayBytes(0));
        }
        lo = newLo;
        hi = newHi;
        seen = d;
    }
    StoreAll(scale, f[static_cast<std::size_t>(m)], out);
}

// The common ending: the count, the status, NaN in the caller's arrays on
// any status but OK.
void Finish(CXNullDistOut& out, int code, int* count, int* status) {
    if (code == QUORVANE_STATUS_OK && out.Capacity > 0 && !out.Fits)
        code = QUORVANE_STATUS_BAD_ARGUMENT;
    else if (code != QUORVANE_STATUS_OK)
        out.Count = 0;
    if (code != QUORVANE_STATUS_OK && out.Capacity > 0) {
        quorvane::FillNaN(&out.Capacity, out.Values);
        quorvane::FillNaN(&out.Capacity, out.Probs);
    }
    *count = out.Count;
    *status = code;
}

// Whether the arrays and sizes are there: a null size is BAD_SIZES, a null
// array with a capacity of 1 or more BAD_ARGUMENT (NaN in the other).
bool NullDistGiven(const int* m, const int* n, const int* capacity, double* values, double* probs, int* count,
                   int* status) {
    int code = QUORVANE_STATUS_OK;
    if (*capacity > 0 && (values == nullptr || probs == nullptr))
        code = QUORVANE_STATUS_BAD_ARGUMENT;
    else if (m == nullptr || n == nullptr)
        code = QUORVANE_STATUS_BAD_SIZES;
    if (code == QUORVANE_STATUS_OK) return true;
    if (values != nullptr) quorvane::FillNaN(capacity, values);
    if (probs != nullptr) quorvane::FillNaN(capacity, probs);
    *count = 0;
    *status = code;
    return false;
}

bool AnyNaN(const double* v, int count) {
    for (int i = 0; i < count; ++i)
        if (std::isnan(v[i])) return true;
    return false;
}

}  // namespace

extern "C" void CvMTestNullDist(const int* m, const int* n, const int* capacity, const double* max_bytes,
                                double* values, double* probs, int* count, int* status) {
    int unseenCount, unseenStatus;
    count = quorvane::OrLocal(count, unseenCount);
    status = quorvane::OrLocal(status, unseenStatus);
    const int none = 0;
    if (capacity == nullptr) capacity = &none;
    if (!NullDistGiven(m, n, capacity, values, probs, count, status)) return;
    CXNullDistOut out{*capacity, values, probs};
    const int sizeM = *m;
    const int sizeN = *n;
    if (!quorvane::SizesValid(sizeM, sizeN)) {
        Finish(out, QUORVANE_STATUS_BAD_SIZES, count, status);
        return;
    }
    quorvane::ExactLimits limits;
    limits.MaxBytes = quorvane::BudgetBytes(max_bytes);
    const int code = quorvane::RunUnderLimits(
        limits, [&](CXTabulationMonitor* monitor) { WholeLattice(sizeM, sizeN, monitor, out); });
    Finish(out, code, count, status);
}

extern "C" void CvMTestNullDistTies(const double* x, const int* m, const double* y, const int* n, const int* capacity,
                                    const double* max_bytes, double* values, double* probs, int* count, int* status) {
    int unseenCount, unseenStatus;
    count = quorvane::OrLocal(count, unseenCount);
    status = quorvane::OrLocal(status, unseenStatus);
    const int none = 0;
    if (capacity == nullptr) capacity = &none;
    if (!NullDistGiven(m, n, capacity, values, probs, count, status)) return;
    if (!quorvane::SamplesGiven(x, m, y, n)) {
        CXNullDistOut out{*capacity, values, probs};
        Finish(out, QUORVANE_STATUS_BAD_ARGUMENT, count, status);
        return;
    }
    CXNullDistOut out{*capacity, values, probs};
    const int sizeM = *m;
    const int sizeN = *n;
    if (!quorvane::SizesValid(sizeM, sizeN)) {
        Finish(out, QUORVANE_STATUS_BAD_SIZES, count, status);
        return;
    }
    if (AnyNaN(x, sizeM) || AnyNaN(y, sizeN)) {
        Finish(out, QUORVANE_STATUS_BAD_ARGUMENT, count, status);
        return;
    }
    quorvane::ExactLimits limits;
    limits.MaxBytes = quorvane::BudgetBytes(max_bytes);
    const int code = quorvane::RunUnderLimits(limits, [&](CXTabulationMonitor* monitor) {
        const CXTieBlocks blocks(x, sizeM, y, sizeN);
        if (blocks.TieFree()) {
            WholeLattice(sizeM, sizeN, monitor, out);
        } else {
            TiedLattice(sizeM, sizeN, blocks, monitor, out);
        }
    });
    Finish(out, code, count, status);
}
