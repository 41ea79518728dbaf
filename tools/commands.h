// The commands: read the input, call the library, build the answer.
#ifndef QUORVANE_TOOLS_COMMANDS_H
#define QUORVANE_TOOLS_COMMANDS_H

#include <string>

#include "options.h"

namespace qvcli {

// What a command prints on standard output, and its exit status: 0;
// exit_some_failed for a table some of whose tests no method answered (their
// rows say why); exit_interrupted for a table stopped by Ctrl-C, which still
// prints the tests that had finished. Errors are thrown as cli_error or
// interrupted.
struct command_output {
    std::string text;
    int exit_status = 0;
};

command_output run_test(const settings& s);
command_output run_pvalue(const settings& s);
command_output run_critical(const settings& s);
command_output run_plot(const settings& s);

}  // namespace qvcli

#endif
