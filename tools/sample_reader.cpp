#include "sample_reader.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_error.h"
#include "number_format.h"
#include "value_blocks.h"

namespace qvcli {

const char* const stdin_name = "(standard input)";

namespace {

// Bytes of a token that is no number kept for its message (one more than
// quote_token shows, so that the message marks it as cut).
const std::size_t bad_token_shown = 41;
// The longest token read as a number; digits beyond this are no sensible datum.
const std::size_t longest_number = 4096;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Bytes that can occur in a number: digits, signs, the point, exponents and
// the letters of "inf", "infinity" and "nan" (which the parser then names).
bool may_be_in_number(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
           c == '.';
}

// The sample-file grammar as a byte-at-a-time state machine, so that a file
// is parsed while it is read and an endless stream of bad bytes fails early.
class sample_parser {
public:
    sample_parser(const std::string& name, long long max_bytes) : name_(name), max_bytes_(max_bytes) {}

    void feed(const char* data, std::size_t size) {
        for (std::size_t k = 0; k < size; ++k) {
            // A UTF-8 byte-order mark at the very start is no datum.
            if (bom_ >= 0) {
                if (static_cast<unsigned char>(data[k]) == utf8_bom[bom_]) {
                    if (++bom_ == 3) bom_ = -1;
                    continue;
                }
                const int seen = bom_;
                bom_ = -1;
                for (int i = 0; i < seen; ++i) step(static_cast<char>(utf8_bom[i]));
            }
            step(data[k]);
        }
    }

    std::vector<double> finish() {
        if (bom_ > 0) {
            const int seen = bom_;
            bom_ = -1;
            for (int i = 0; i < seen; ++i) step(static_cast<char>(utf8_bom[i]));
        }
        if (!token_.empty()) end_token();
        end_line();
        if (values_.empty()) throw cli_error(name_ + ": empty sample: no numbers");
        std::vector<double> sample = values_.to_vector();
        values_.clear();
        if (lines_with_numbers_ >= 2 && comma_rows_ == lines_with_numbers_ && same_fields_ && first_fields_ >= 2)
            throw cli_error(
                name_ + ": looks like a table: " + std::to_string(lines_with_numbers_) + " lines of " +
                std::to_string(first_fields_) +
                " comma-separated fields each (decimal commas, thousands separators or several columns); a sample "
                "file holds one sample, so write one number per line, or use 'quorvane test --table " +
                name_ + " --group COLUMN' for a table");
        // Commas between the numbers of some line of a file of several
        // lines, which is no list wrapped over lines (every line but the last
        // ending with a comma): decimal commas or thousands separators, where
        // reading each comma as a separator would change the data.
        const long unwrapped = lines_without_trailing_comma_ - (last_line_trailing_comma_ ? 0 : 1);
        if (lines_with_numbers_ >= 2 && inner_comma_rows_ >= 1 && unwrapped > 0)
            throw cli_error(name_ + ":" + std::to_string(first_inner_comma_row_) +
                            ": commas inside a line of a file of several lines (decimal commas, thousands "
                            "separators or several columns?); a sample file holds one sample: write one number "
                            "per line, or all on one line separated by commas, or use 'quorvane test --table " +
                            name_ + " --group COLUMN' for a table");
        if (lines_with_numbers_ >= 2 && tab_rows_ == lines_with_numbers_ && same_fields_ && first_fields_ >= 2)
            throw cli_error(
                name_ + ": looks like a table: " + std::to_string(lines_with_numbers_) + " lines of " +
                std::to_string(first_fields_) +
                " tab-separated fields each; a sample file holds one sample, so write one number per line, or use "
                "'quorvane test --table " +
                name_ + " --group COLUMN --delimiter tab' for a table");
        return sample;
    }

private:
    void step(char c) {
        if (in_comment_) {
            if (c == '\n') {
                in_comment_ = false;
                end_line();
            }
            return;
        }
        if (!token_.empty()) {
            if (!(is_space(c) || c == ',' || c == '\n' || c == '#')) {
                if (!may_be_in_number(c)) bad_ = true;
                token_ += c;
                if (bad_ && token_.size() >= bad_token_shown) fail_not_a_number();
                if (token_.size() > longest_number)
                    throw cli_error(where() + "a field of more than " + std::to_string(longest_number) +
                                    " bytes: " + quote_token(token_));
                return;
            }
            end_token();
        }
        if (c == '\t' && fields_ > 0) tab_after_number_ = true;
        if (c == '\n') {
            end_line();
        } else if (c == '#') {
            in_comment_ = true;
        } else if (c == ',') {
            // A comma must follow a number: an empty field is a missing
            // value, and skipping it would silently shorten the sample.
            if (field_open_) throw cli_error(where() + "empty field before ','");
            field_open_ = true;
            ++commas_;
        } else if (!is_space(c)) {
            // A number after another on this line: the gap was a comma or
            // spaces alone; a line with both reads like decimal commas.
            if (fields_ > 0) {
                if (field_open_) {
                    comma_gap_ = true;
                } else {
                    space_gap_ = true;
                }
                if (comma_gap_ && space_gap_)
                    throw cli_error(where() +
                                    "commas and spaces both separate numbers on this line (decimal commas, such as "
                                    "'1,5 2,5'?); write one number per line, or separate all numbers alike, or use "
                                    "'quorvane test --table " +
                                    name_ + " --group COLUMN' for a table");
            }
            bad_ = !may_be_in_number(c);
            token_ += c;
            if (bad_ && token_.size() >= bad_token_shown) fail_not_a_number();
        }
    }

    std::string where() const { return name_ + ":" + std::to_string(line_) + ": "; }

    [[noreturn]] void fail_not_a_number() const {
        throw cli_error(where() + value_problem(token_, false, false, 0.0));
    }

    void end_token() {
        double v = 0.0;
        bool out_of_range = false;
        const bool parsed = !bad_ && parse_double(token_.data(), token_.data() + token_.size(), v, out_of_range);
        const std::string problem = value_problem(token_, parsed, out_of_range, v);
        if (!problem.empty()) throw cli_error(where() + problem);
        // The values are held twice at the end, in their blocks and in the
        // sample made of them, and both must fit.
        if (max_bytes_ > 0 &&
            values_.bytes_after_push() + static_cast<long long>((values_.size() + 1) * sizeof(double)) > max_bytes_)
            throw cli_error(where() + "the values read, with the copy the command works on, need more than " +
                            byte_count(max_bytes_) + " (--max-memory); raise --max-memory");
        values_.push_back(v);
        token_.clear();
        bad_ = false;
        field_open_ = false;
        ++fields_;
    }

    // A line reads like a row of a CSV table when commas separate its
    // numbers and none follows the last one (a trailing comma continues a
    // list on the next line); like a row of a tab-separated table when a tab
    // follows a number on it.
    void end_line() {
        if (fields_ > 0) {
            if (lines_with_numbers_ == 0)
                first_fields_ = fields_;
            else if (fields_ != first_fields_)
                same_fields_ = false;
            if (commas_ > 0 && !field_open_) ++comma_rows_;
            const bool trailing = commas_ > 0 && field_open_;
            if (!trailing) ++lines_without_trailing_comma_;
            last_line_trailing_comma_ = trailing;
            if (comma_gap_ && inner_comma_rows_++ == 0) first_inner_comma_row_ = line_;
            if (tab_after_number_) ++tab_rows_;
            ++lines_with_numbers_;
        }
        comma_gap_ = space_gap_ = false;
        fields_ = 0;
        commas_ = 0;
        field_open_ = true;
        tab_after_number_ = false;
        ++line_;
    }

    static constexpr unsigned char utf8_bom[3] = {0xEF, 0xBB, 0xBF};
    int bom_ = 0;  // bytes of a leading byte-order mark seen; -1 once past the start
    std::string name_;
    value_blocks<double> values_;
    std::string token_;
    bool bad_ = false;
    bool in_comment_ = false;
    bool field_open_ = true;  // no number since the line start or the last comma
    long line_ = 1;
    long fields_ = 0;  // numbers on the current line
    long commas_ = 0;  // commas on the current line
    long lines_with_numbers_ = 0;
    long first_fields_ = 0;
    bool same_fields_ = true;                // every line with numbers holds first_fields_ of them
    long comma_rows_ = 0;                    // lines whose numbers commas separate, without a trailing comma
    long lines_without_trailing_comma_ = 0;  // lines with numbers that end without a comma
    bool last_line_trailing_comma_ = false;  // of the last line with numbers
    long inner_comma_rows_ = 0;              // lines with a comma between two numbers
    long first_inner_comma_row_ = 0;         // the first of them
    bool comma_gap_ = false;                 // on the current line: a comma between two numbers
    bool space_gap_ = false;                 // on the current line: spaces alone between two numbers
    long long max_bytes_ = 0;
    bool tab_after_number_ = false;  // on the current line
    long tab_rows_ = 0;              // lines with a tab after a number
};

}  // namespace

bool parse_double(const char* first, const char* last, double& value, bool& out_of_range) {
    out_of_range = false;
    const bool plus = first != last && *first == '+';
    if (plus) ++first;
    // from_chars would take a second sign after '+' as part of the number.
    if (first == last || *first == '+' || (plus && *first == '-')) return false;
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

bool parse_double(const std::string& token, double& value, bool& out_of_range) {
    return parse_double(token.data(), token.data() + token.size(), value, out_of_range);
}

std::string value_problem(const std::string& token, bool parsed, bool out_of_range, double value) {
    if (!parsed) return (out_of_range ? "out of the double range: " : "not a number: ") + quote_token(token);
    if (std::isnan(value)) return "not a number (NaN): " + quote_token(token);
    if (std::isinf(value)) return "infinite value: " + quote_token(token);
    return "";
}

namespace {

std::string quoted(const std::string& token, std::size_t most_shown) {
    std::string out = "'";
    std::size_t shown = 0;
    for (unsigned char c : token) {
        if (shown == most_shown) {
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

}  // namespace

std::string quote_token(const std::string& token) { return quoted(token, 40); }

std::string quote_operand(const std::string& operand) { return quoted(operand, operand.size()); }

std::vector<double> parse_sample(const std::string& text, const std::string& name, long long max_bytes) {
    sample_parser parser(name, max_bytes);
    parser.feed(text.data(), text.size());
    return parser.finish();
}

std::vector<double> read_sample(const std::string& path, long long max_bytes) {
    const bool is_stdin = path == "-";
    const std::string name = is_stdin ? stdin_name : path;
    std::FILE* f = is_stdin ? stdin : std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw cli_error(path + ": " + std::strerror(errno));
    struct closer {
        std::FILE* f;
        bool own;
        ~closer() {
            if (own) std::fclose(f);
        }
    } close_at_exit{f, !is_stdin};
    sample_parser parser(name, max_bytes);
    char buf[65536];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) parser.feed(buf, got);
    if (std::ferror(f)) throw cli_error(name + ": " + std::strerror(errno));
    return parser.finish();
}

}  // namespace qvcli
