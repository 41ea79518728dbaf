// The output forms: JSON values, CSV fields and aligned text tables.
#ifndef QUORVANE_TOOLS_OUTPUT_H
#define QUORVANE_TOOLS_OUTPUT_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qvcli {

// A double as JSON, which has no infinities and no NaN: a number where it is
// finite (reading back to the same double), else one of the strings
// "Infinity", "-Infinity" and "NaN", so that a reader can tell them apart.
nlohmann::ordered_json json_number(double x);

// One line of JSON text.
std::string json_text(const nlohmann::ordered_json& value);

// One CSV field, quoted where it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text);

// A name from the user's data for text output: line ends, tabs and other
// control bytes escaped (\n, \r, \t, \xNN), bytes that are no part of
// well-formed UTF-8 as \xNN, and backslashes doubled, so that each row stays
// one line, no byte moves the terminal and no two names print alike.
std::string printable(const std::string& text);

// A name from the user's data for JSON and CSV, which hold text: as it is
// when it is well-formed UTF-8 without a backslash; otherwise with every
// backslash doubled and every byte that is no part of well-formed UTF-8 as
// \xNN. Two names never give the same text, and the bytes can be recovered.
std::string data_name(const std::string& text);

// Rows of cells as text columns two spaces apart, the first row a header;
// numbers and names are left-aligned.
std::string text_table(const std::vector<std::vector<std::string>>& rows);

}  // namespace qvcli

#endif
