// Command-line values and the spelling of options: GNU-style long options,
// abbreviated to any unambiguous prefix, mixed with operands that may be
// negative numbers.
#ifndef QUORVANE_TOOLS_ARGS_H
#define QUORVANE_TOOLS_ARGS_H

#include <string>
#include <vector>

namespace qvcli {

// What the normalisation needs to know of one long option.
struct option_name {
    std::string name;  // without the leading "--"
    bool takes_value;
    char short_name = 0;  // a one-letter alias ("-o"), or 0
};

// Rewrites the arguments of one command so that a strict parser reads them:
// every long option spelled in full as "--name" or "--name=value" (a value
// that was the next argument joins it; a one-letter alias "-o FILE" or
// "-oFILE" becomes its long option), "-h" kept, and every operand after a
// single "--" in its original order. "-", negative numbers ("-1", "-.5",
// "-inf") and everything after "--" are operands. Throws usage_error for an
// unknown or ambiguous option, a missing value and a value given to a flag.
std::vector<std::string> normalise_arguments(const std::vector<std::string>& args,
                                             const std::vector<option_name>& options);

// A sample size: a decimal integer from 1 to 2^31 - 1. Throws cli_error.
long long parse_size(const std::string& text, const char* what);
// Both sizes at least 1 and their sum within a 32-bit signed integer.
void check_sizes(long long m, long long n);
// A byte count: a decimal number (digits, optionally a point and more
// digits), then optionally spaces and a unit, K, M, G or T (powers of 1024),
// each optionally followed by "i" and then by "B", or "B" alone; letters in
// either case. A fraction of a byte counts as a whole one, so only 0 gives
// 0 (no limit). Throws usage_error naming `option` for anything else and for
// 2^63 bytes or more.
long long parse_bytes(const std::string& text, const char* option);
// Seconds: a finite number of at least 0. Throws usage_error.
double parse_seconds(const std::string& text, const char* option);
// A whole number from `least` to 2^31 - 1. Throws usage_error.
int parse_count(const std::string& text, const char* option, int least);
// Any 32-bit signed integer. Throws usage_error.
int parse_int(const std::string& text, const char* option);
// A comma-separated list of levels in [0, 1]. Throws cli_error.
std::vector<double> parse_alphas(const std::string& text);
// A statistic value: any number but NaN. Throws cli_error.
double parse_statistic(const std::string& text);
// A comma-separated list of names, none empty. Throws usage_error.
std::vector<std::string> parse_names(const std::string& text, const char* option);

}  // namespace qvcli

#endif
