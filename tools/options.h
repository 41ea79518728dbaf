// The command line: every option declared once, the help generated from the
// declarations, and the checked limits of a computation.
#ifndef QUORVANE_TOOLS_OPTIONS_H
#define QUORVANE_TOOLS_OPTIONS_H

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "args.h"

namespace qvcli {

// The values of every option, as text until they are checked.
struct settings {
    std::vector<std::string> operands;
    bool json = false;
    bool csv = false;
    bool version = false;
    std::string method = "auto";
    std::string max_memory = "1G";
    std::string max_time = "0";
    std::string threads = "0";
    std::string resamples = "100000";
    std::string seed = "0";
    std::string alpha = "0.1,0.05,0.01";
    std::string table, group, groups, columns, delimiter, missing = "omit", adjust;
    std::string omnibus;  // test --table: first, only or none; empty: first
    std::string output;   // plot: the picture file
    std::string size = "900x420";
    bool no_header = false;
};

// The checked limits of a computation.
struct limits {
    int method = 0;                   // a QUORVANE_METHOD_ code
    long long max_bytes = 1LL << 30;  // 0: none
    double max_seconds = 0.0;
    int threads = 0;
    int resamples = 100000;
    int seed = 0;
    bool progress = false;  // standard error is a terminal
};

// The program's options and commands, bound to one settings object.
struct command_line {
    settings values;
    CLI::App app{"The two-sample and k-sample Cramer-von Mises tests, with exact p-values.", "quorvane"};
    CLI::App* test = nullptr;
    CLI::App* pvalue = nullptr;
    CLI::App* critical = nullptr;
    CLI::App* plot = nullptr;

    command_line();
    command_line(const command_line&) = delete;
    command_line& operator=(const command_line&) = delete;

    // The command named by args[0], or null.
    CLI::App* find_command(const std::string& name) const;
    // Parses the arguments after the command name (already normalised) into
    // values. Throws usage_error for what CLI11 refuses, for an option given
    // twice and for an empty option value, naming the option.
    void parse(CLI::App* command, const std::vector<std::string>& normalised);
};

extern const char* const version_text;

// The limits of `s` checked; `with_permutation` for the commands with
// samples. Throws usage_error naming the option.
limits check_limits(const settings& s, bool with_permutation);

// Operand count of a command, or usage_error.
void require_operands(const settings& s, std::size_t least, std::size_t most, const char* command,
                      const char* operands);

// The long options of a command as the argument normaliser needs them.
std::vector<option_name> long_options(const CLI::App* app);

}  // namespace qvcli

#endif
