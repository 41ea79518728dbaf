// The whole exact null distribution: every attainable statistic with its
// probability, for two sizes or for two tied samples.
#include <climits>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "entry/ExactRun.h"
#include "entry/StatusPolicy.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXCVMTailProb_Ties.h"
#include "tailprob/CXTabulationMonitor.h"
#include "tailprob/CXTailTable.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Where the distribution goes: the caller's arrays and their capacity.
struct CXNullDistOut {
    int Capacity;
    double* Values;
    double* Probs;
    int Count = 0;     // attainable values found
    bool Fits = true;  // Count <= Capacity (when arrays are written)
};

// Walks the attainable integer statistics of p upwards, calling emit(u, c)
// with each value u and the number of paths at or above it. From the
// prepared table when there is one (one pass over it), else from the tail
// object's own search for the next attainable value and its count.
template <class Emit>
void WalkDistribution(const CXCVMTailProb& p, Emit&& emit) {
    if (const CXTailTable* table = p.PreparedTable()) {
        for (int k = 1; k <= table->Size; ++k) {
            if ((k & 4095) == 0) p.PollStop();
            emit(table->Values[k], table->Tails[k]);
        }
        return;
    }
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

// Writes the distribution of p into out. Each probability is the number of
// paths at exactly the value (the count at it less the count at the next
// value) over the path total; differences of rounded counts (totals beyond
// 2^53) that come out below 0 are 0.
void Distribution(const CXCVMTailProb& p, CXNullDistOut& out) {
    // The table answers the whole walk in one pass when it can be had; when
    // it cannot (storage, budget, totals beyond 2^53) the walk counts.
    try {
        p.PrepareQueries(std::numeric_limits<double>::max());
    } catch (const std::bad_alloc&) {
        // No room for the table: the walk below counts instead.
    }
    const bool write = out.Capacity > 0;
    long long count = 0;
    double previous = 0.0;  // paths at or above the value before
    auto emit = [&](long long u, double atOrAbove) {
        if (count >= INT_MAX) throw std::overflow_error("more attainable values than an int can count");
        if (write && count < out.Capacity) {
            out.Values[count] = p.ToDouble(u);
            if (count > 0) {
                const double d = previous - atOrAbove;
                out.Probs[count - 1] = d > 0.0 ? d / p.Total : 0.0;
            }
        }
        previous = atOrAbove;
        ++count;
    };
    WalkDistribution(p, emit);
    if (write && count > 0 && count <= out.Capacity) out.Probs[count - 1] = previous / p.Total;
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
    const int code = quorvane::RunExact(sizeM, sizeN, limits, [&](const CXCVMTailProb& p) { Distribution(p, out); });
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
            quorvane::WithTailProb(sizeM, sizeN, monitor, [&](const CXCVMTailProb& p) { Distribution(p, out); });
        } else {
            const CXCVMTailProb_Ties p(sizeM, sizeN, blocks.Sizes.data(), blocks.Count, monitor);
            Distribution(p, out);
        }
    });
    Finish(out, code, count, status);
}
