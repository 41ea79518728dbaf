// The error types of the command-line tool: a message for standard error.
#ifndef QUORVANE_TOOLS_CLI_ERROR_H
#define QUORVANE_TOOLS_CLI_ERROR_H

#include <stdexcept>
#include <string>

namespace qvcli {

// A failure the user can act on; printed after "quorvane: ". Messages about
// input name their place first ("FILE:LINE: ...").
class cli_error : public std::runtime_error {
public:
    explicit cli_error(const std::string& message) : std::runtime_error(message) {}
};

// A mistake in the command line itself: the message is followed by a hint
// to read --help.
class usage_error : public cli_error {
public:
    explicit usage_error(const std::string& message) : cli_error(message) {}
};

}  // namespace qvcli

#endif
