#include "entry/ExactPValues.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "statistic/CXCVM.h"

namespace {

// Whether x lies on the lattice's 64-bit range, where it has a threshold.
bool OnLattice(const CXCVM& scale, double x) {
    const double y = x / scale.Unit;
    return !std::isnan(y) && y < 0x1p63 && y >= -0x1p63;
}

// P(T >= x) for an x off the lattice's range, as every engine gives it.
double OffLattice(const CXCVM& scale, double x) {
    const double y = x / scale.Unit;
    if (std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
    return y >= 0x1p63 ? 0.0 : 1.0;
}

}  // namespace

int quorvane::ExactPValues(CXExactPlanner::CXQuestion question, const double* values, int count,
                           const ExactLimits& limits, double* results) noexcept {
    int code;
    try {
        // Statistics beyond 64 bits are known before any value is read; the
        // planner says which engine, if any, reaches the sizes.
        if (!CXCVMTailProb::StatisticsFit(std::min(question.M, question.N), std::max(question.M, question.N)))
            throw std::overflow_error("sample sizes beyond the supported range");
        const CXCVM scale(std::min(question.M, question.N), std::max(question.M, question.N));
        std::vector<long long> thresholds;
        for (int i = 0; i < count; ++i)
            if (OnLattice(scale, values[i])) thresholds.push_back(scale.ToInt(values[i]));
        std::sort(thresholds.begin(), thresholds.end());
        thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
        CXExactPlanner::CXQuestion q = question;
        q.MaxBytes = limits.MaxBytes;
        q.Threads = limits.Threads;
        q.CountsPerThreshold = CountsPerPValue;
        // Without a threshold on the lattice any one serves: every answer is
        // known without counting, once the sizes are known to be in range.
        q.Thresholds = thresholds.empty() ? 1 : static_cast<int>(thresholds.size());
        q.Lo = thresholds.empty() ? 0 : thresholds.front();
        q.Hi = thresholds.empty() ? 0 : thresholds.back();
        std::vector<double> probs(thresholds.size());
        code = RunPlanned(
            q, limits,
            [&](const CXCVMTailProb& p) {
                if (count > 0) p.PrepareQueries(CountsPerPValue * count);
                for (int i = 0; i < count; ++i) {
                    if (i % 256 == 0) p.PollStop();
                    results[i] = p(values[i]);
                }
            },
            [&](CXBoundedTailProb& p) {
                if (!thresholds.empty())
                    p.PValues(thresholds.data(), static_cast<int>(thresholds.size()), probs.data());
                for (int i = 0; i < count; ++i) {
                    if (!OnLattice(scale, values[i])) {
                        results[i] = OffLattice(scale, values[i]);
                        continue;
                    }
                    const long long t = scale.ToInt(values[i]);
                    const auto at = std::lower_bound(thresholds.begin(), thresholds.end(), t);
                    results[i] = probs[static_cast<std::size_t>(at - thresholds.begin())];
                }
            });
    } catch (...) {
        code = StatusOfCurrentException();
    }
    if (code != QUORVANE_STATUS_OK) FillNaN(&count, results);
    return code;
}

int quorvane::WholeTablePValues(int m, int n, const double* values, int count, const ExactLimits& limits,
                                double* results) noexcept {
    CXExactPlanner::CXQuestion question;
    question.M = m;
    question.N = n;
    question.Beyond = CXExactPlanner::WholeTable;
    return ExactPValues(question, values, count, limits, results);
}
