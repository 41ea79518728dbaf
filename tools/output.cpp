/*
 * Turns values and names into the text that leaves the program: JSON, CSV fields, escaped names
 * and aligned tables. The helper utf8_length decides byte by byte what is well-formed; data_name
 * and printable both walk a name with it and write the bytes it refuses as hex escapes through
 * append_hex. The functions share no state and can be called in any order, but text_table and
 * csv_field do not escape control bytes, so names have to be passed through printable or data_name
 * first.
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
    // Names from the data come through data_name, well-formed; replacement
    // instead of an exception keeps any other text from ending the command.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    // Inner quotes are doubled inside the outer pair: a"b,c becomes "a""b,c".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

namespace {

// The length of the well-formed UTF-8 sequence at text[k] (no overlong
// forms, no surrogates, nothing beyond U+10FFFF), or 0 where there is none.
std::size_t utf8_length(const std::string& text, std::size_t k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        // The narrowed second byte does the refusing: E0 80 80 fails because 80 is below A0, and
        // ED A0 80, which would be U+D800, fails because A0 is above 9F.
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed; this also keeps the loop
    // below inside the string.
    if (k + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char b = static_cast<unsigned char>(text[k + i]);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

void append_hex(std::string& out, unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
}

}  // namespace

std::string data_name(const std::string& text) {
    bool plain = true;
    for (std::size_t k = 0; k < text.size() && plain;) {
        const std::size_t length = utf8_length(text, k);
        // A length of 0 leaves k where it is, but it also clears plain, which ends the loop.
        plain = length > 0 && text[k] != '\\';
        k += length;
    }
    if (plain) return text;
    std::string out;
    for (std::size_t k = 0; k < text.size();) {
        const std::size_t length = utf8_length(text, k);
        if (length == 0) {
            append_hex(out, static_cast<unsigned char>(text[k++]));
        } else {
            // Doubling keeps escapes apart from data: a raw byte FF becomes \xff, while a name
            // that spells out \xff becomes \\xff.
            if (text[k] == '\\') out += '\\';
            out.append(text, k, length);
            k += length;
        }
    }
    return out;
}

std::string printable(const std::string& text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (c >= 0x80) {
            const std::size_t length = utf8_length(text, k);
            if (length == 0) {
                append_hex(out, c);
            } else {
                out.append(text, k, length);
                // The loop's own ++k supplies the last step of the sequence.
                k += length - 1;
            }
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            append_hex(out, c);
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
            // The last cell of a row gets no padding, so lines carry no trailing blanks; rows may
            // differ in length.
            if (c + 1 < row.size()) line += std::string(width[c] - row[c].size() + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace qvcli
