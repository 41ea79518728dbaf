// The method rule for sizes alone: the exact null distribution within the
// host's limits, else the asymptotic one.
#include "entry/ExactPValues.h"
#include "entry/ExactRun.h"
#include "entry/MethodRule.h"
#include "entry/NullArguments.h"
#include "entry/TailProbChoice.h"
#include "quorvane.h"
#include "tailprob/CXAsymptoticCriticalValue.h"
#include "tailprob/CXCVMAsymptotic.h"

namespace {

// The shared rule. exact(limits, c) runs the exact method under the limits
// and returns its status, asymptotic(a, c) answers from the limiting
// distribution, fail(c) writes NaN; c is the count, read once the method is
// settled.
template <class Exact, class Asymptotic, class Fail>
void AnswerByRule(const int* m, const int* n, const int* count, const int* method, const double* maxBytes,
                  const double* maxSeconds, const int* threads, const int* cancel, int* methodUsed, int* status,
                  Exact&& exact, Asymptotic&& asymptotic, Fail&& fail) {
    const int sizeM = *m;
    const int sizeN = *n;
    const int how = method == nullptr ? QUORVANE_METHOD_AUTO : *method;
    // Ends a call that no method answers: NaN through fail, then NONE and the code. It returns
    // void, so `return none(...)` both reports and leaves.
    auto none = [&](int code) {
        fail(*count);
        *methodUsed = QUORVANE_METHOD_NONE;
        *status = code;
    };
    // Sizes come first, so bad sizes are reported even when the method is unusable or a stop is
    // already requested.
    if (!quorvane::SizesValid(sizeM, sizeN)) return none(QUORVANE_STATUS_BAD_SIZES);
    // Sizes alone: no samples, so no permutation test; the tie-free null.
    quorvane::MethodDecision d = quorvane::DecideMethod(how, false, true, quorvane::kExactNotTried);
    // This first decision only picks where to start; a NONE brings its own status, passed on
    // before any work is done.
    if (d.Method == QUORVANE_METHOD_NONE) return none(d.Status);
    // Asked before either method starts, so a stop request already set also ends a purely
    // asymptotic call.
    if (quorvane::Cancelled(cancel)) return none(QUORVANE_STATUS_CANCELLED);

    if (d.Method == QUORVANE_METHOD_EXACT) {
        // The limits are read on this path alone: budget, time and threads have no effect on an
        // asymptotic answer.
        quorvane::ExactLimits limits;
        limits.MaxBytes = quorvane::BudgetBytes(maxBytes);
        limits.MaxSeconds = quorvane::TimeLimit(maxSeconds);
        limits.Threads = quorvane::ThreadCount(threads);
        limits.Cancel = cancel;
        const int outcome = exact(limits, *count);
        // The same rule is asked again, now with the outcome of the exact run. EXACT means the
        // results already stand; NONE replaces them with NaN; otherwise control falls through to
        // the asymptotic method, and d.Status from this second decision becomes the status of the
        // call.
        d = quorvane::DecideMethod(how, false, true, outcome);
        if (d.Method == QUORVANE_METHOD_EXACT) {
            *methodUsed = QUORVANE_METHOD_EXACT;
            *status = QUORVANE_STATUS_OK;
            return;
        }
        if (d.Method == QUORVANE_METHOD_NONE) return none(d.Status);
    }
    // An exception may come after some results are written; none() then overwrites them all with
    // NaN, so no partial answer is left.
    try {
        const CXCVMAsymptotic a(sizeM, sizeN);
        asymptotic(a, *count);
    } catch (...) {
        return none(quorvane::StatusOfCurrentException());
    }
    *methodUsed = QUORVANE_METHOD_ASYMPTOTIC;
    *status = d.Status;
}

}  // namespace

extern "C" void CvMTestPValAuto(const int* m, const int* n, const double* values, const int* count, const int* method,
                                const double* max_bytes, const double* max_seconds, const int* threads,
                                const int* cancel, double* results, int* method_used, int* status) {
    // Locals take the place of null outputs, so everything below can write method and status
    // unconditionally.
    int unseenMethod, unseenStatus;
    method_used = quorvane::OrLocal(method_used, unseenMethod);
    status = quorvane::OrLocal(status, unseenStatus);
    if (!quorvane::VectorGiven(m, n, values, count, results, nullptr, false, status)) {
        *method_used = QUORVANE_METHOD_NONE;
        return;
    }
    AnswerByRule(
        m, n, count, method, max_bytes, max_seconds, threads, cancel, method_used, status,
        [&](const quorvane::ExactLimits& limits, int c) {
            // The planner's engine; from 2^53 paths on one value keeps the
            // exact count rounded once, several the whole table's rounding.
            CXExactPlanner::CXQuestion question;
            question.M = *m;
            question.N = *n;
            // The same value asked alone and among others, say count 1 against 3, may thus differ
            // in its last bits from 2^53 paths on.
            question.Beyond = c == 1 ? CXExactPlanner::OneStatistic : CXExactPlanner::WholeTable;
            return quorvane::ExactPValues(question, values, c, limits, results);
        },
        [&](const CXCVMAsymptotic& a, int c) {
            for (int i = 0; i < c; ++i) results[i] = a(values[i]);
        },
        [&](int c) { quorvane::FillNaN(&c, results); });
}

extern "C" void CvMTestCritValAuto(const int* m, const int* n, const double* alphas, const int* count,
                                   const int* method, const double* max_bytes, const double* max_seconds,
                                   const int* threads, const int* cancel, double* results, double* probs,
                                   int* method_used, int* status) {
    int unseenMethod, unseenStatus;
    method_used = quorvane::OrLocal(method_used, unseenMethod);
    status = quorvane::OrLocal(status, unseenStatus);
    // Unlike the p-value call, this one has a second output, so probs is checked along with
    // results.
    if (!quorvane::VectorGiven(m, n, alphas, count, results, probs, true, status)) {
        *method_used = QUORVANE_METHOD_NONE;
        return;
    }
    AnswerByRule(
        m, n, count, method, max_bytes, max_seconds, threads, cancel, method_used, status,
        [&](const quorvane::ExactLimits& limits, int c) {
            // The callback fills both arrays from the tabulation while RunExact holds it; the
            // returned status is the outcome the rule judges.
            return quorvane::RunExact(*m, *n, limits, [&](const CXCVMTailProb& p) {
                quorvane::CriticalValuesWithProbs(p, alphas, c, results, probs, quorvane::ThreadCount(threads));
            });
        },
        [&](const CXCVMAsymptotic& a, int c) {
            const CXAsymptoticCriticalValue crit;
            for (int i = 0; i < c; ++i) {
                const double t = crit(a, alphas[i]);
                results[i] = t;
                // The probability is taken at the returned critical value, not copied from alpha,
                // as the exact path does.
                probs[i] = a(t);
            }
        },
        [&](int c) {
            // Both arrays are cleared together, so a failure never leaves a critical value beside
            // a missing probability.
            quorvane::FillNaN(&c, results);
            quorvane::FillNaN(&c, probs);
        });
}
