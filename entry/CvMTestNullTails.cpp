// The exact null distribution at evenly spaced edges: P(T >= edge) for a few
// hundred edges from one tabulation of the one-statistic engine, where the
// list of every attainable value would be too long to tabulate or to show.
#include <algorithm>
#include <cmath>
#include <vector>

#include "entry/ExactRun.h"
#include "entry/OneStatistic.h"
#include "quorvane.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXBoundedTailProb.h"
#include "tailprob/CXBudgetExceeded.h"

namespace {

// The most edges a call may ask for.
constexpr int kMostEdges = 65536;

// The edges asked for, as the caller gave them.
struct CXEdgeRequest {
    double Lo, Hi;  // NaN: the smallest or the largest attainable statistic
    int Count;
};

// A bound as the caller gave it, rounded onto p's lattice and brought into
// the attainable range; NaN stands for `otherwise`.
long long LatticeBound(const CXBoundedTailProb& p, double x, long long otherwise) {
    if (std::isnan(x)) return otherwise;
    return std::clamp(p.ToInt(x), p.MinStatistic(), p.MaxStatistic());
}

// The integer edges: lo + floor((hi - lo) i / (count - 1)), ascending.
std::vector<long long> Edges(const CXBoundedTailProb& p, const CXEdgeRequest& r) {
    const long long lo = LatticeBound(p, r.Lo, p.MinStatistic());
    const long long hi = std::max(lo, LatticeBound(p, r.Hi, p.MaxStatistic()));
    std::vector<long long> edges(static_cast<std::size_t>(r.Count), lo);
    const __int128 span = static_cast<__int128>(hi) - lo;
    for (int i = 1; i < r.Count; ++i)
        edges[static_cast<std::size_t>(i)] = lo + static_cast<long long>(span * i / (r.Count - 1));
    return edges;
}

// The edges that need the tabulation (strictly inside the attainable range:
// the others are 1 or 0 without it), counted once each.
int OpenEdges(const CXBoundedTailProb& p, const std::vector<long long>& edges, long long& lo, long long& hi) {
    int open = 0;
    long long last = p.MinStatistic();
    for (long long u : edges)
        if (u > p.MinStatistic() && u <= p.MaxStatistic() && u != last) {
            if (open == 0) lo = u;
            hi = u;
            last = u;
            ++open;
        }
    return open;
}

// Plans the tabulation of the edges on one thread against the budget (BUDGET
// before anything is tabulated), then counts them on as many of the limits'
// threads as the budget lets fit.
void TailsAtEdges(int m, int n, const CXTieBlocks& blocks, const CXEdgeRequest& r, CXTabulationMonitor* monitor,
                  double* values, double* tails) {
    const int threads = monitor->ThreadCount();
    monitor->Threads = 1;
    CXBoundedTailProb p(m, n, blocks.TieFree() ? nullptr : blocks.Sizes.data(), blocks.TieFree() ? 0 : blocks.Count,
                        monitor);
    const std::vector<long long> edges = Edges(p, r);
    long long lo = 0, hi = 0;
    const int open = OpenEdges(p, edges, lo, hi);
    if (open > 0) {
        const quorvane::BoundedPlan plan = quorvane::PlanOf(p, *monitor, lo, hi, open);
        if (monitor->MaxBytes > 0 && plan.Bytes(1) > monitor->MaxBytes) throw CXBudgetExceeded();
        monitor->Threads = quorvane::ThreadsThatFit(plan, threads, monitor->MaxBytes);
    }
    p.PValues(edges.data(), r.Count, tails);
    for (int i = 0; i < r.Count; ++i) values[i] = p.ToDouble(edges[static_cast<std::size_t>(i)]);
}

bool AnyNaN(const double* v, int count) {
    for (int i = 0; i < count; ++i)
        if (std::isnan(v[i])) return true;
    return false;
}

// The status of the arguments before any work: OK, BAD_SIZES or BAD_ARGUMENT.
int CheckArguments(const double* x, int m, const double* y, int n, const CXEdgeRequest& r) {
    if (!quorvane::SizesValid(m, n)) return QUORVANE_STATUS_BAD_SIZES;
    if (r.Count < 1 || r.Count > kMostEdges) return QUORVANE_STATUS_BAD_ARGUMENT;
    if (std::isinf(r.Lo) || std::isinf(r.Hi)) return QUORVANE_STATUS_BAD_ARGUMENT;
    if (r.Lo > r.Hi) return QUORVANE_STATUS_BAD_ARGUMENT;
    if (AnyNaN(x, m) || AnyNaN(y, n)) return QUORVANE_STATUS_BAD_ARGUMENT;
    return QUORVANE_STATUS_OK;
}

}  // namespace

extern "C" void CvMTestNullTails(const double* x, const int* m, const double* y, const int* n, const double* lo,
                                 const double* hi, const int* count, const double* max_bytes, const int* threads,
                                 const int* cancel, double* values, double* tails, int* status) {
    const int sizeM = *m, sizeN = *n;
    const CXEdgeRequest request{*lo, *hi, *count};
    int code = CheckArguments(x, sizeM, y, sizeN, request);
    if (code == QUORVANE_STATUS_OK) {
        quorvane::ExactLimits limits;
        limits.MaxBytes = quorvane::BudgetBytes(max_bytes);
        limits.Threads = quorvane::ThreadCount(threads);
        limits.Cancel = cancel;
        code = quorvane::RunUnderLimits(limits, [&](CXTabulationMonitor* monitor) {
            const CXTieBlocks blocks(x, sizeM, y, sizeN);
            TailsAtEdges(sizeM, sizeN, blocks, request, monitor, values, tails);
        });
    }
    if (code != QUORVANE_STATUS_OK && request.Count >= 1 && request.Count <= kMostEdges) {
        quorvane::FillNaN(&request.Count, values);
        quorvane::FillNaN(&request.Count, tails);
    }
    *status = code;
}
