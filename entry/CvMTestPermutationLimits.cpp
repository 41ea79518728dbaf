// The permutation p-value within a time limit and a cancellation flag, with
// a status that says why an answer is short or missing.
#include <cmath>
#include <cstdint>
#include <limits>

#include "entry/ExactRun.h"
#include "entry/StatusPolicy.h"
#include "quorvane.h"
#include "statistic/CXTieBlocks.h"
#include "tailprob/CXPermutationTest.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const int kDefaultResamples = 100000;

// A sample that can be read: `size` values at `values` (none when size is 0
// or less), none of them NaN.
bool Readable(const double* values, int size) {
    if (size <= 0) return true;
    if (values == nullptr) return false;
    for (int i = 0; i < size; ++i)
        if (std::isnan(values[i])) return false;
    return true;
}

// The status of the call; writes results[0..2] (NaN unless OK or TIME_LIMIT).
int Answer(const double* x, const int* m, const double* y, const int* n, const int* resamples, const int* seed,
           const int* threads, const double* maxSeconds, const int* cancel, double* results) {
    results[0] = results[1] = results[2] = kNaN;
    if (m == nullptr || n == nullptr || !quorvane::SizesValid(*m, *n)) return QUORVANE_STATUS_BAD_SIZES;
    const int r = resamples == nullptr ? kDefaultResamples : *resamples;
    if (r < 1) return QUORVANE_STATUS_BAD_ARGUMENT;
    // Sizes whose statistic could leave 128 bits fail before the samples are read.
    if (!CXPermutationTest::SizesFit(*m, *n)) return QUORVANE_STATUS_OUT_OF_RANGE;
    if (!Readable(x, *m) || !Readable(y, *n)) return QUORVANE_STATUS_BAD_ARGUMENT;
    if (quorvane::Cancelled(cancel)) return QUORVANE_STATUS_CANCELLED;
    try {
        const CXTieBlocks blocks(x, *m, y, *n);
        CXPermutationTest test(blocks);
        test.CancelFlag = cancel;
        test.MaxSeconds = quorvane::TimeLimit(maxSeconds);
        const std::uint64_t s = static_cast<std::uint64_t>(static_cast<std::uint32_t>(seed == nullptr ? 0 : *seed));
        const CXPermutationTest::CXResult res = test(r, s, threads == nullptr ? 0 : *threads);
        results[0] = res.PValue;
        results[1] = res.StdError;
        results[2] = static_cast<double>(res.Resamples);
        return res.Complete ? QUORVANE_STATUS_OK : QUORVANE_STATUS_TIME_LIMIT;
    } catch (...) {
        results[0] = results[1] = results[2] = kNaN;
        return quorvane::StatusOfCurrentException();
    }
}

}  // namespace

extern "C" void CvMTestPValPermutationLimits(const double* x, const int* m, const double* y, const int* n,
                                             const int* resamples, const int* seed, const int* threads,
                                             const double* max_seconds, const int* cancel, double* results,
                                             int* status) {
    double local[3];
    const int code = Answer(x, m, y, n, resamples, seed, threads, max_seconds, cancel, results ? results : local);
    if (status != nullptr) *status = code;
}
