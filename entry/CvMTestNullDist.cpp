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
#include "entry/StatusPolicy.h"
#include "entry/TailProbChoice.h"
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

// Walks the attainable integer statistics of p upwards, calling emit(u, c)
// with each value u and the number of paths at or above it, from the tail
// object's own search for the next attainable value and its count.
template <class Emit>
void WalkDistribution(const CXCVMTailProb& p, Emit&& emit) {
    // Every integer statistic is a sum of squares, so none lies below 0.
    long long u = 0;
    long long t = 0;
    int steps = 0;
    while (p.NextAttainable(t, u)) {
        if ((++steps & 255) == 0) p.PollStop();
        emit(u, p(u));
        if (u == LLONG_MAX) break;
        t = u + 1;
    }
}

// Stores one attainable value u with its paths, in ascending order of u.
void Store(const CXCVM& scale, double total, CXNullDistOut& out, long long& count, long long u, double paths) {
    if (count >= INT_MAX) throw std::overflow_error("more attainable values than an int can count");
    if (out.Capacity > 0 && count < out.Capacity) {
        out.Values[count] = scale.ToDouble(u);
        out.Probs[count] = paths / total;
    }
    ++count;
}

// The number of paths at every attainable value, from the split terms of
// the count: the paths whose statistic is exactly v are the weighted node
// pairs x, y of the terms with x + y - Offset = v. They are added into a
// dense histogram over the plan's stride, one term after another, nodes in
// ascending order, so the result does not depend on anything but the
// tables. Path counts below 2^53 are exact whole numbers. False when there
// are no terms, or the histogram would not fit in the budget or in memory
// (the caller then walks the values instead).
bool Histogram(const CXCVMTailProb& p, CXTabulationMonitor* monitor, CXNullDistOut& out, long long& count) {
    const std::vector<CXTailTable::CXTerm> terms = p.SplitTerms();
    if (terms.empty() || p.FreqFuncts == nullptr) return false;
    const CXTailTable::CXPlan plan = CXTailTable::Plan(p.FreqFuncts, terms);
    if (!plan.Possible || plan.Entries > (1LL << 31)) return false;
    const long long bytes = 8 * plan.Entries;
    try {
        if (monitor != nullptr) monitor->ReserveBytes(bytes);
    } catch (const std::bad_alloc&) {
        return false;  // the budget: the walk holds nothing
    }
    struct Release {
        CXTabulationMonitor* Monitor;
        long long Bytes;
        ~Release() {
            if (Monitor != nullptr) Monitor->ReleaseBytes(Bytes);
        }
    } release{monitor, bytes};
    std::vector<double> paths;
    try {
        paths.assign(static_cast<std::size_t>(plan.Entries), 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    long long visited = 0;
    for (const CXTailTable::CXTerm& term : terms) {
        const CXFreqFunct& f = p.FreqFuncts[term.First];
        const CXFreqFunct& g = p.FreqFuncts[term.Second];
        for (int i = 1; i <= f.Count; ++i) {
            const double wx = term.Weight * f[i].Freq;
            const long long x = f[i].Value - term.Offset - plan.Base;
            for (int j = 1; j <= g.Count; ++j)
                paths[static_cast<std::size_t>((x + g[j].Value) / plan.Stride)] += wx * g[j].Freq;
            if ((visited += g.Count) >= (1LL << 22)) {
                visited = 0;
                p.PollStop();
            }
        }
    }
    for (long long k = 0; k < plan.Entries; ++k)
        if (paths[static_cast<std::size_t>(k)] > 0.0)
            Store(p, p.Total, out, count, plan.Base + k * plan.Stride, paths[static_cast<std::size_t>(k)]);
    return true;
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

// The distribution of the tie-free walk of sizes m and n, by a forward pass
// over the whole lattice: row after row, the function of (i, j) is that of
// (i - 1, j) merged with that of (i, j - 1), every value then raised by the
// square of the running value there; the function of the end point holds
// the distribution. One row of functions is held at a time, its bytes with
// the monitor. The work is the nodes of every point, where pairing the split
// terms' nodes of a tail object costs their products (minutes from sizes
// near 30 on). Path counts below 2^53 are exact whole numbers, and so is
// their sum, C(m + n, m), the total; beyond, both are sums of the same
// rounded counts. Throws std::overflow_error for sizes beyond the exact
// range, as a tail object does.
void WholeLattice(int m, int n, CXTabulationMonitor* monitor, CXNullDistOut& out) {
    if (!CXCVMTailProb::StatisticsFit(m, n)) throw std::overflow_error("sample sizes beyond the supported range");
    CheckPathTotal(m, n);
    const CXCVM scale(m, n);
    const int rows = scale.SizeM;
    const int columns = scale.SizeN;
    const long long slotBytes = static_cast<long long>(sizeof(CXFreqFunct)) + CXFreqFunct::ArrayBytes(1);
    CXHeldBytes held(monitor);
    held.Reserve(slotBytes * (columns + 1LL));
    std::vector<CXFreqFunct> f(static_cast<std::size_t>(columns) + 1);
    auto square = [&](int i, int j) {
        const long long v = static_cast<long long>(i) * scale.StepM - static_cast<long long>(j) * scale.StepN;
        return v * v;
    };
    auto replace = [&](CXFreqFunct& target, long long newCount, auto&& change) {
        const long long oldBytes = CXFreqFunct::ArrayBytes(target.Count);
        held.Reserve(CXFreqFunct::ArrayBytes(newCount));
        change();
        held.Release(oldBytes);
    };
    long long work = 0;
    for (int i = 0; i <= rows; ++i) {
        if (i > 0) f[0] += square(i, 0);
        for (int j = 1; j <= columns; ++j) {
            CXFreqFunct& here = f[static_cast<std::size_t>(j)];
            const CXFreqFunct& left = f[static_cast<std::size_t>(j) - 1];
            if (i == 0) {
                replace(here, left.Count, [&] {
                    here = left;
                    here += square(0, j);
                });
            } else {
                const long long merged = here.MergedCount(left);
                replace(here, merged, [&] { here.MergeShift(left, static_cast<int>(merged), square(i, j)); });
            }
            if ((work += here.Count) >= (1LL << 20)) {
                work = 0;
                if (monitor != nullptr) monitor->Poll();
            }
        }
    }
    const CXFreqFunct& end = f[static_cast<std::size_t>(columns)];
    const double total = end.SumFreqs(1, end.Count);
    if (!(total <= DBL_MAX)) throw std::overflow_error("sample sizes beyond the supported range");
    long long count = 0;
    for (int k = 1; k <= end.Count; ++k) Store(scale, total, out, count, end[k].Value, end[k].Freq);
    out.Count = static_cast<int>(count);
    out.Fits = count <= out.Capacity;
}

// Writes the distribution of the tied tail object p into out: from the
// histogram of the split terms where it fits, else value by value, each
// probability then the difference of the counts at the value and at the next
// over the total (0 where rounded counts beyond 2^53 give a difference below
// 0).
void Distribution(const CXCVMTailProb& p, CXTabulationMonitor* monitor, CXNullDistOut& out) {
    long long count = 0;
    if (!Histogram(p, monitor, out, count)) {
        count = 0;
        bool any = false;
        long long last = 0;
        double previous = 0.0;  // paths at or above the value before
        WalkDistribution(p, [&](long long u, double atOrAbove) {
            if (any) {
                const double d = previous - atOrAbove;
                Store(p, p.Total, out, count, last, d > 0.0 ? d : 0.0);
            }
            any = true;
            last = u;
            previous = atOrAbove;
        });
        if (any) Store(p, p.Total, out, count, last, previous);
    }
    out.Count = static_cast<int>(count);
    out.Fits = count <= out.Capacity;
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

bool AnyNaN(const double* v, int count) {
    for (int i = 0; i < count; ++i)
        if (std::isnan(v[i])) return true;
    return false;
}

}  // namespace

extern "C" void CvMTestNullDist(const int* m, const int* n, const int* capacity, const double* max_bytes,
                                double* values, double* probs, int* count, int* status) {
    CXNullDistOut out{*capacity, values, probs};
    const int sizeM = *m;
    const int sizeN = *n;
    if (!quorvane::SizesValid(sizeM, sizeN)) {
        Finish(out, QUORVANE_STATUS_BAD_SIZES, count, status);
        return;
    }
    quorvane::ExactLimits limits;
    limits.MaxBytes = quorvane::BudgetBytes(max_bytes);
    const int code = quorvane::RunUnderLimits(limits, [&](CXTabulationMonitor* monitor) {
        WholeLattice(sizeM, sizeN, monitor, out);
    });
    Finish(out, code, count, status);
}

extern "C" void CvMTestNullDistTies(const double* x, const int* m, const double* y, const int* n, const int* capacity,
                                    const double* max_bytes, double* values, double* probs, int* count, int* status) {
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
            const CXCVMTailProb_Ties p(sizeM, sizeN, blocks.Sizes.data(), blocks.Count, monitor);
            Distribution(p, monitor, out);
        }
    });
    Finish(out, code, count, status);
}
