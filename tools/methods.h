// The p-value and critical-value computations behind the subcommands: the
// exact tabulation under a memory budget, with progress on a terminal, and
// the asymptotic p-value as its fallback.
#ifndef QUORVANE_TOOLS_METHODS_H
#define QUORVANE_TOOLS_METHODS_H

#include <vector>

namespace qvcli {

enum class method { automatic, exact, asymptotic };

// "auto", "exact" or "asymptotic".
const char* method_name(method m);

struct run_options {
    method how = method::automatic;
    long long max_bytes = 1LL << 30;  // budget of the exact tabulation; 0: none
    bool progress = false;            // report tabulation progress on standard error
};

struct pvalue_result {
    std::vector<double> pvalues;  // P(T >= t) for each t
    method used;                  // exact or asymptotic
};

struct critical_result {
    std::vector<double> values;         // critical value for each alpha
    std::vector<double> probabilities;  // P(T >= value) by the method used
    method used;
};

// Sizes must be valid (at least 1, sum within int). Throw cli_error when the
// chosen method cannot give a result (budget or range with --method exact,
// memory exhausted).
pvalue_result compute_pvalues(int m, int n, const std::vector<double>& t, const run_options& options);
critical_result compute_critical(int m, int n, const std::vector<double>& alphas, const run_options& options);

}  // namespace qvcli

#endif
