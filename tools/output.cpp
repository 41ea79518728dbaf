/*
 * Turns values and names into the tool's JSON, CSV and aligned text. The functions share no state,
 * so they can be called in any order. The table layout pads cells as they come and escapes
 * nothing, so names go through printable before they reach it.
 */
#include "output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qvcli {

nlohmann::ordered_json json_number(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    return x;
}

std::string json_text(const nlohmann::ordered_json& value) {
    // Replacement of invalid UTF-8 instead of an exception: names in tables
    // come from the user's files.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        // A quote inside the field is doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string printable(const std::string& text) {
    std::string out;
    // Unsigned, because with a signed char the bytes of UTF-8 letters would be negative, fall
    // below 0x20 and be escaped.
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string text_table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> width;
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (width.size() <= c) width.push_back(0);
            width[c] = std::max(width[c], row[c].size());
        }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Pads to the column's widest cell plus two: in a column 6 wide, a cell of 2 gets 6
            // spaces. A row's last cell gets none.
            if (c + 1 < row.size()) line += std::string(width[c] - row[c].size() + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace qvcli
