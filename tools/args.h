// Command-line parsing: GNU-style long options mixed with operands.
#ifndef QUORVANE_TOOLS_ARGS_H
#define QUORVANE_TOOLS_ARGS_H

#include <string>
#include <vector>

#include "methods.h"

namespace qvcli {

struct command_line {
    std::vector<std::string> operands;
    bool json = false;
    bool help = false;
    bool version = false;
    run_options run;
    bool alpha_given = false;
    std::string alpha;  // the text of --alpha
};

// Parses argv[first..argc-1]. Options may come before, between or after the
// operands; "--" ends them; "-" and negative numbers are operands; a long
// option may be abbreviated to any unambiguous prefix. --alpha is accepted
// only when `with_alpha`. Throws usage_error.
command_line parse_command_line(int argc, char** argv, int first, bool with_alpha);

// A sample size: a decimal integer. Throws cli_error.
long long parse_size(const std::string& text, const char* what);
// Both sizes at least 1 and their sum within a 32-bit signed integer.
void check_sizes(long long m, long long n);
// A byte count with an optional K, M, G or T suffix (powers of 1024), which
// may be followed by "B" or "iB". Throws usage_error.
long long parse_bytes(const std::string& text);
// A comma-separated list of levels in [0, 1]. Throws cli_error.
std::vector<double> parse_alphas(const std::string& text);
// A statistic value: any number but NaN. Throws cli_error.
double parse_statistic(const std::string& text);

}  // namespace qvcli

#endif
