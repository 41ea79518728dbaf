/*
 * Computes p-values and critical values for two sample sizes, exactly where possible and
 * asymptotically otherwise. Both compute functions work alike: unless the asymptotic method was
 * asked for, run_exact builds the tail object and a callback fills the results. A computation
 * stopped by the budget or the range goes to fall_back, which either throws or returns, and
 * returning leads on to the asymptotic code.
 */
#include "methods.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "cli_error.h"
#include "entry/TailProbChoice.h"
#include "number_format.h"
#include "progress_monitor.h"
#include "quorvane.h"
#include "tailprob/CXBudgetExceeded.h"
#include "tailprob/CXCriticalValue.h"

namespace qvcli {

const char* method_name(method m) {
    switch (m) {
        case method::exact:
            return "exact";
        case method::asymptotic:
            return "asymptotic";
        default:
            return "auto";
    }
}

namespace {

// The outcomes the compute functions can act on; exhausted memory is not among them, because
// run_exact throws for it under either method.
enum class exact_status { ok, budget, out_of_range };

// Builds the exact tail object under the budget and hands it to `use`.
template <class Use>
exact_status run_exact(int m, int n, const run_options& options, Use&& use) {
    progress_monitor monitor(options.max_bytes, options.progress);
    try {
        // The tail object is reached only through the reference in this callback, so `use` has to
        // copy its numbers out before it returns. Exceptions from `use` meet the same handlers as
        // those of the tabulation.
        quorvane::WithTailProb(m, n, &monitor, [&](const CXCVMTailProb& p) {
            monitor.finish();
            use(p);
        });
    } catch (const CXBudgetExceeded&) {
        return exact_status::budget;
    } catch (const std::overflow_error&) {
        return exact_status::out_of_range;
    } catch (const std::bad_alloc&) {
        throw cli_error(
            "memory exhausted during the exact computation; with a --max-memory below the "
            "memory available, --method auto uses the asymptotic p-value instead");
    }
    return exact_status::ok;
}

// Decides what a stopped exact computation means under the chosen method:
// true to fall back to the asymptotic p-value, or a cli_error.
bool fall_back(exact_status status, int m, int n, const run_options& options) {
    const std::string sizes = std::to_string(m) + " and " + std::to_string(n);
    if (status == exact_status::budget) {
        if (options.how == method::exact)
            throw cli_error("the exact computation for sizes " + sizes + " needs more than " +
                            byte_count(options.max_bytes) +
                            " of memory; raise --max-memory or use --method asymptotic");
        // Only method::automatic gets this far: exact has thrown above, and the callers skip this
        // function for asymptotic. The note goes to standard error to keep it out of the answer on
        // standard output.
        std::fprintf(stderr,
                     "quorvane: the exact computation needs more than %s of memory; using the asymptotic "
                     "method\n",
                     byte_count(options.max_bytes).c_str());
        return true;
    }
    if (options.how == method::exact)
        throw cli_error("sizes " + sizes + " are beyond the range of the exact computation; use --method asymptotic");
    std::fprintf(stderr,
                 "quorvane: sizes %s are beyond the range of the exact computation; using the asymptotic "
                 "method\n",
                 sizes.c_str());
    return true;
}

std::vector<double> asymptotic_pvalues(int m, int n, const std::vector<double>& t) {
    std::vector<double> p(t.size());
    if (t.empty()) return p;
    const int count = static_cast<int>(t.size());
    CvMTestPValAsymp(&m, &n, t.data(), &count, p.data());
    // A NaN for a statistic that is not itself NaN is taken as exhausted memory; a NaN that was
    // passed in may come back as NaN.
    for (std::size_t i = 0; i < t.size(); ++i)
        if (std::isnan(p[i]) && !std::isnan(t[i])) throw cli_error("memory exhausted");
    return p;
}

double asymptotic_pvalue(int m, int n, double t) { return asymptotic_pvalues(m, n, {t})[0]; }

// The smallest statistic value t with asymptotic P(T >= t) <= alpha, found by
// bisection down to adjacent doubles; the tail is non-increasing in t.
double asymptotic_critical(int m, int n, double alpha) {
    if (alpha >= 1.0) return 0.0;
    // Written as a negation so that a NaN level ends here as well, along with zero and negative
    // ones.
    if (!(alpha > 0.0)) return std::numeric_limits<double>::infinity();
    double lo = 0.0, hi = 1.0;
    // Doubles hi until its tail is small enough, keeping in lo the last point that was too likely.
    // For a critical value of 2.5 it tries 1, 2 and 4 and leaves lo = 2 and hi = 4.
    while (asymptotic_pvalue(m, n, hi) > alpha) {
        lo = hi;
        hi *= 2.0;
        if (std::isinf(hi)) return hi;
    }
    // hi moves only to points that meet the level, so it is the end to return. The loop stops when
    // no double lies between the two.
    while (std::nextafter(lo, hi) < hi) {
        const double mid = lo + (hi - lo) / 2.0;
        if (mid <= lo || mid >= hi) break;
        if (asymptotic_pvalue(m, n, mid) <= alpha)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

}  // namespace

pvalue_result compute_pvalues(int m, int n, const std::vector<double>& t, const run_options& options) {
    pvalue_result r;
    if (options.how != method::asymptotic) {
        std::vector<double> p(t.size());
        // The callback writes to a local vector that reaches r only on success, so numbers from a
        // stopped run cannot mix with asymptotic ones.
        const exact_status status = run_exact(m, n, options, [&](const CXCVMTailProb& tail) {
            for (std::size_t i = 0; i < t.size(); ++i) p[i] = tail(t[i]);
        });
        if (status == exact_status::ok) {
            r.pvalues = p;
            r.used = method::exact;
            return r;
        }
        fall_back(status, m, n, options);
    }
    r.pvalues = asymptotic_pvalues(m, n, t);
    r.used = method::asymptotic;
    return r;
}

critical_result compute_critical(int m, int n, const std::vector<double>& alphas, const run_options& options) {
    critical_result r;
    if (options.how != method::asymptotic) {
        std::vector<double> values(alphas.size()), probs(alphas.size());
        const exact_status status = run_exact(m, n, options, [&](const CXCVMTailProb& tail) {
            const CXCriticalValue crit;
            for (std::size_t i = 0; i < alphas.size(); ++i) {
                values[i] = crit(tail, alphas[i]);
                // The probability is what the p-value computation gives for
                // the printed value.
                probs[i] = tail(values[i]);
            }
        });
        if (status == exact_status::ok) {
            r.values = values;
            r.probabilities = probs;
            r.used = method::exact;
            return r;
        }
        fall_back(status, m, n, options);
    }
    // The push_back calls rely on r still being empty, which holds because the exact results were
    // kept in locals.
    for (double a : alphas) {
        const double v = asymptotic_critical(m, n, a);
        r.values.push_back(v);
        r.probabilities.push_back(std::isinf(v) ? 0.0 : asymptotic_pvalue(m, n, v));
    }
    r.used = method::asymptotic;
    return r;
}

}  // namespace qvcli
