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
// of the line. The text is parsed while it is read, in one pass and bounded
// memory beyond the values themselves. Throws cli_error naming the file and
// line for anything that is not a finite number (at the first byte that
// cannot belong to a number, quoting at most 40 bytes of it), for an empty
// field between commas and for a file without numbers; and for a file shaped
// like a CSV table (two or more lines with numbers, each with the same number
// of comma-separated fields, more than one, and no trailing comma), which
// decimal commas, thousands separators and multi-column CSV files produce,
// with a pointer to --table. Commas are refused as well where they cannot
// all be separators: on a line that also separates numbers by spaces alone
// ("1,5 2,5"), and inside lines of a file of several lines unless every line
// but the last ends with a comma (a list wrapped over lines). A sample whose
// values would hold more than max_bytes (0: no bound) fails at the line
// where it grows past it.
std::vector<double> read_sample(const std::string& path, long long max_bytes = 0);

// The same rules on text already in memory; `name` is used in messages.
std::vector<double> parse_sample(const std::string& text, const std::string& name, long long max_bytes = 0);

// Parses one whole token as a double (an optional leading '+' allowed).
// Returns false unless all of it is a number; `out_of_range` is set for a
// number beyond the double range. Numbers below the double range read as
// their nearest double.
bool parse_double(const std::string& token, double& value, bool& out_of_range);
bool parse_double(const char* first, const char* last, double& value, bool& out_of_range);

// Why a token is not a finite value, in the words of every message that
// refuses one (sample files, tables, options): "not a number: 'x'", "out of
// the double range: '1e999'", "not a number (NaN): 'nan'" or "infinite
// value: 'inf'"; empty for a finite value. `parsed`, `out_of_range` and
// `value` are what parse_double gave for it.
std::string value_problem(const std::string& token, bool parsed, bool out_of_range, double value);

// A token as it is quoted in messages: at most 40 characters, control and
// non-ASCII bytes escaped.
std::string quote_token(const std::string& token);
// An operand (a file name) as it is quoted in messages: whole, control and
// non-ASCII bytes escaped.
std::string quote_operand(const std::string& operand);

}  // namespace qvcli

#endif
