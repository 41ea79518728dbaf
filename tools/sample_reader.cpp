#include "sample_reader.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_error.h"

namespace qvcli {

const char* const stdin_name = "(standard input)";

namespace {

std::string read_all(std::FILE* f, const std::string& name) {
    std::string text;
    char buf[65536];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    if (std::ferror(f)) throw cli_error(name + ": " + std::strerror(errno));
    return text;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool parse_double(const std::string& token, double& value, bool& out_of_range) {
    out_of_range = false;
    const char* first = token.data();
    const char* last = first + token.size();
    if (first != last && *first == '+') ++first;
    // from_chars would take a second sign after '+' as part of the number.
    if (first == last || *first == '+' || (token[0] == '+' && *first == '-')) return false;
    const std::from_chars_result r = std::from_chars(first, last, value);
    if (r.ptr != last) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars reports underflow like overflow and leaves the value
        // alone; a number too small for a double reads as its nearest one
        // (0 or a denormal), as strtod gives it. Only overflow is an error.
        const std::string copy(first, last);
        const double near = std::strtod(copy.c_str(), nullptr);
        if (std::fabs(near) <= DBL_MIN) {
            value = near;
            return true;
        }
        out_of_range = true;
        return false;
    }
    return r.ec == std::errc();
}

std::string quote_token(const std::string& token) {
    std::string out = "'";
    std::size_t shown = 0;
    for (unsigned char c : token) {
        if (shown == 40) {
            out += "...";
            break;
        }
        if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
        ++shown;
    }
    return out + "'";
}

std::vector<double> parse_sample(const std::string& text, const std::string& name) {
    std::vector<double> values;
    std::size_t pos = 0;
    long line = 0;
    for (;;) {
        ++line;
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::size_t stop = text.find('#', pos);
        if (stop == std::string::npos || stop > end) stop = end;
        const std::string where = name + ":" + std::to_string(line) + ": ";
        // A comma must follow a number: an empty field is a missing value,
        // and skipping it would silently shorten the sample.
        bool field_open = true;  // no number since the line start or the last comma
        std::size_t i = pos;
        while (i < stop) {
            const char c = text[i];
            if (is_space(c)) {
                ++i;
                continue;
            }
            if (c == ',') {
                if (field_open) throw cli_error(where + "empty field before ','", true);
                field_open = true;
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < stop && !is_space(text[j]) && text[j] != ',') ++j;
            const std::string token = text.substr(i, j - i);
            double v = 0.0;
            bool out_of_range = false;
            if (!parse_double(token, v, out_of_range)) {
                if (out_of_range) throw cli_error(where + "out of the double range: " + quote_token(token), true);
                throw cli_error(where + "not a number: " + quote_token(token), true);
            }
            if (std::isnan(v)) throw cli_error(where + "not a number (NaN): " + quote_token(token), true);
            if (std::isinf(v)) throw cli_error(where + "infinite value: " + quote_token(token), true);
            values.push_back(v);
            field_open = false;
            i = j;
        }
        pos = end + 1;
        if (end == text.size()) break;
    }
    if (values.empty()) throw cli_error(name + ": empty sample: no numbers");
    return values;
}

std::vector<double> read_sample(const std::string& path) {
    if (path == "-") return parse_sample(read_all(stdin, stdin_name), stdin_name);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw cli_error(path + ": " + std::strerror(errno));
    std::string text;
    try {
        text = read_all(f, path);
    } catch (...) {
        std::fclose(f);
        throw;
    }
    std::fclose(f);
    return parse_sample(text, path);
}

}  // namespace qvcli
