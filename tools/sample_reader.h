// Reading a sample of numbers from a file or from standard input.
#ifndef QUORVANE_TOOLS_SAMPLE_READER_H
#define QUORVANE_TOOLS_SAMPLE_READER_H

#include <string>
#include <vector>

namespace qvcli {

// The name under which standard input appears in messages.
extern const char* const stdin_name;

// Reads the numbers of `path` ("-" is standard input): numbers separated by
// whitespace, commas or newlines; '#' starts a comment that runs to the end
// of the line. Throws cli_error naming the file and line for anything that is
// not a finite number, for an empty field between commas, and for a file
// without numbers.
std::vector<double> read_sample(const std::string& path);

// The same rules on text already in memory; `name` is used in messages.
std::vector<double> parse_sample(const std::string& text, const std::string& name);

// Parses one whole token as a double (an optional leading '+' allowed).
// Returns false unless all of it is a number; `out_of_range` is set for a
// number beyond the double range.
bool parse_double(const std::string& token, double& value, bool& out_of_range);

// A token as it is quoted in messages: at most 40 characters, control and
// non-ASCII bytes escaped.
std::string quote_token(const std::string& token);

}  // namespace qvcli

#endif
