/*
 * Turns the words of a command line into a canonical list of options and operands, and the text of
 * single values into checked numbers and lists. normalise_arguments works first, on the raw
 * arguments, resolving long names through find_option and telling negative numbers from options
 * through looks_numeric. The value parsers run later and independently, each on one string, and
 * share no state. They hand back a value only after the whole text has been accepted, and
 * otherwise throw. Sizes, levels and statistic values fail with cli_error, the other values with
 * usage_error.
 */
#include "args.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <vector>

#include "cli_error.h"
#include "sample_reader.h"

namespace qvcli {

namespace {

// The option that `name` spells in full or abbreviates unambiguously.
const option_name& find_option(const std::string& name, const std::vector<option_name>& options) {
    const option_name* found = nullptr;
    int matches = 0;
    for (const option_name& o : options) {
        // A full spelling wins at once, even after longer names have matched as prefixes. With
        // "group" and "groups" in the list, "--group" is therefore accepted, while "--grou" counts
        // two matches and is ambiguous.
        if (o.name == name) return o;
        // The empty name, as in "--=x", is a prefix of every option, so it is kept out here and
        // ends as unrecognized.
        if (!name.empty() && o.name.compare(0, name.size(), name) == 0) {
            found = &o;
            ++matches;
        }
    }
    if (matches == 1) return *found;
    if (matches > 1) throw usage_error("option '--" + name + "' is ambiguous");
    throw usage_error("unrecognized option '--" + name + "'");
}

// A negative number is an operand, not a cluster of short options: "-1",
// "-.5", "-1e-3", and also "-inf".
bool looks_numeric(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') return false;
    double value = 0.0;
    bool out_of_range = false;
    // A number too large or too small for a double still has the form of a number, so it counts as
    // an operand and its reader can report the range.
    return parse_double(arg, value, out_of_range) || out_of_range;
}

// Reads a whole decimal integer. On overflow from_chars leaves v at 0, so callers must test ok
// before they trust the value.
long long parse_integer(const std::string& text, bool& ok) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    long long v = 0;
    const std::from_chars_result r = std::from_chars(first, last, v);
    // from_chars takes a minus but no plus, hence the skipped '+' above. Without the last
    // condition "+-5" would pass as -5. The test for an empty range comes first because *first may
    // not be read when the text is "" or "+".
    ok = first != last && r.ptr == last && r.ec == std::errc() && !(*first == '-' && text[0] == '+');
    return v;
}

}  // namespace

std::vector<std::string> normalise_arguments(const std::vector<std::string>& args,
                                             const std::vector<option_name>& options) {
    std::vector<std::string> out, operands;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The numeric test comes before the option lookup, so "-1" is an operand even if an option
        // had the alias '1'. The empty check must stay ahead of arg[0] != '-'; an empty argument
        // is an operand too.
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-' || looks_numeric(arg)) {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "-h") {
            out.push_back(arg);
            continue;
        }
        if (arg.compare(0, 2, "--") != 0) {
            const option_name* alias = nullptr;
            for (const option_name& o : options)
                if (o.short_name != 0 && o.short_name == arg[1]) alias = &o;
            if (alias == nullptr) throw usage_error("invalid option -- '" + arg.substr(1, 1) + "'");
            const std::string full = "--" + alias->name;
            if (!alias->takes_value) {
                // Flags can't be clustered: a letter after a flag's alias is reported as an
                // invalid option, not read as a second flag.
                if (arg.size() > 2) throw usage_error("invalid option -- '" + arg.substr(2, 1) + "'");
                out.push_back(full);
            } else if (arg.size() > 2) {
                // The rest of the argument is the value as it stands. With 'o' an alias of
                // "output", "-o=a" gives "--output==a", whose value is "=a".
                out.push_back(full + "=" + arg.substr(2));
            } else if (i + 1 < args.size()) {
                // The next argument is consumed whatever it looks like, even "--" or another
                // option's name, and ++i keeps the loop from reading it again.
                out.push_back(full + "=" + args[++i]);
            } else {
                throw usage_error("option '-" + arg.substr(1, 1) + "' requires an argument");
            }
            continue;
        }
        // Only the first '=' separates name and value, so "--groups=a=b" has the value "a=b".
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const option_name& o = find_option(name, options);
        const std::string full = "--" + o.name;
        if (o.takes_value) {
            if (eq != std::string::npos) {
                out.push_back(full + "=" + arg.substr(eq + 1));
            } else if (i + 1 < args.size()) {
                out.push_back(full + "=" + args[++i]);
            } else {
                throw usage_error("option '" + full + "' requires an argument");
            }
        } else {
            if (eq != std::string::npos) throw usage_error("option '" + full + "' doesn't allow an argument");
            out.push_back(full);
        }
    }
    // The separator is written even without operands. It keeps the parser that follows from
    // reading an operand such as "-1" as an option.
    out.push_back("--");
    out.insert(out.end(), operands.begin(), operands.end());
    return out;
}

long long parse_size(const std::string& text, const char* what) {
    bool ok = false;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    long long v = 0;
    const std::from_chars_result r = std::from_chars(first, last, v);
    // Unlike parse_integer, this leaves r.ec out: a number too long for 64 bits has all its digits
    // consumed, so it passes here and gets the range message below instead of "not an integer".
    ok = first != last && r.ptr == last && !(*first == '-' && text[0] == '+');
    if (!ok) throw cli_error(std::string(what) + ": not an integer: " + quote_token(text));
    if (r.ec == std::errc::result_out_of_range || v < 1 || v > INT_MAX)
        throw cli_error(std::string(what) + " out of the supported range: " + quote_token(text) +
                        " (sizes are at least 1, and m + n is at most 2147483647)");
    return v;
}

// Each size can pass parse_size while the pair fails, as 2147483647 and 1 do. The sum is formed in
// 64 bits, and callers rely on the bound when they narrow sizes and their sum to int.
void check_sizes(long long m, long long n) {
    if (m < 1 || n < 1 || m + n > INT_MAX)
        throw cli_error("sizes out of the supported range: " + std::to_string(m) + " and " + std::to_string(n) +
                        " (sizes are at least 1, and m + n is at most 2147483647)");
}

long long parse_bytes(const std::string& text, const char* option) {
    const std::string bad = "invalid argument " + quote_token(text) + " for '" + option +
                            "': expected a byte count such as 1073741824, 512M, 1.5GiB or 64 MB, 0 for no limit";
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t k = 0;
    const std::size_t whole_begin = k;
    while (k < text.size() && digit(text[k])) ++k;
    const std::size_t whole_end = k;
    std::size_t fraction_begin = k, fraction_end = k;
    if (k < text.size() && text[k] == '.') {
        fraction_begin = ++k;
        while (k < text.size() && digit(text[k])) ++k;
        fraction_end = k;
        // A point needs digits after it, so "1." is refused.
        if (fraction_end == fraction_begin) throw usage_error(bad);
    }
    // Digits must open the text, which refuses "", ".5", "+5", "-1" and a leading space.
    if (whole_end == whole_begin) throw usage_error(bad);
    const std::size_t number_end = k;
    while (k < text.size() && text[k] == ' ') ++k;
    std::string unit;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char may hold.
    for (; k < text.size(); ++k) unit += static_cast<char>(std::toupper(static_cast<unsigned char>(text[k])));
    int shift = 0;
    if (!unit.empty()) {
        const std::size_t u = std::string("KMGT").find(unit[0]);
        std::string rest = unit;
        if (u != std::string::npos) {
            // The position in "KMGT" gives the power of 1024: G is at 2, so the shift is 30.
            shift = 10 * static_cast<int>(u + 1);
            rest.erase(0, 1);
            if (!rest.empty() && rest[0] == 'I') rest.erase(0, 1);
        }
        if (rest != "" && rest != "B") throw usage_error(bad);
        if (u == std::string::npos && rest.empty()) throw usage_error(bad);
    } else if (number_end != text.size()) {
        throw usage_error(bad);  // spaces without a unit
    }
    // The count is whole * 2^shift + ceil(fraction * 2^shift), the fraction
    // multiplied digit by digit from its last one, exactly.
    const unsigned long long scale = 1ULL << shift;
    std::vector<unsigned long long> fraction;
    for (std::size_t i = fraction_begin; i < fraction_end; ++i) fraction.push_back(text[i] - '0');
    unsigned long long carry = 0;
    bool remainder = false;
    for (std::size_t i = fraction.size(); i-- > 0;) {
        // The carry stays below scale, so t is below 10 * 2^40 and can't overflow. For "1.5GiB"
        // the one digit gives t = 5 * 2^30 and a carry of 536870912, and the result is 1610612736.
        const unsigned long long t = fraction[i] * scale + carry;
        // A nonzero remainder at one digit means the exact product isn't whole. "0.1K" is 102.4
        // bytes: the carry is 102, and the remainder raises it to 103.
        remainder = remainder || t % 10 != 0;
        carry = t / 10;
    }
    const std::string too_large =
        "argument " + quote_token(text) + " for '" + option + "' is too large: at most 9223372036854775807 bytes";
    const unsigned long long limit = static_cast<unsigned long long>(LLONG_MAX);
    unsigned long long whole = 0;
    for (std::size_t i = whole_begin; i < whole_end; ++i) {
        const unsigned long long d = static_cast<unsigned long long>(text[i] - '0');
        // Tested before the multiplication, so whole * 10 + d never exceeds the limit.
        if (whole > (limit - d) / 10) throw usage_error(too_large);
        whole = whole * 10 + d;
    }
    // This must precede the shift below, which could otherwise lose high bits. "8388608T" is
    // exactly 2^63, and 8388608 is one more than limit >> 40.
    if (whole > (limit >> shift)) throw usage_error(too_large);
    const unsigned long long part = carry + (remainder ? 1 : 0);
    // The fraction can still tip the sum over: "9223372036854775807.5" passes the checks above but
    // rounds up to 2^63. Subtracting part from the limit avoids an overflow in the test itself.
    if ((whole << shift) > limit - part) throw usage_error(too_large);
    return static_cast<long long>((whole << shift) + part);
}

double parse_seconds(const std::string& text, const char* option) {
    double v = 0.0;
    bool out_of_range = false;
    // isfinite also turns away NaN, which the comparison v < 0.0 would let through.
    if (!parse_double(text, v, out_of_range) || !std::isfinite(v) || v < 0.0)
        throw usage_error("invalid argument " + quote_token(text) + " for '" + option +
                          "': expected a number of seconds, 0 for no limit");
    return v;
}

int parse_count(const std::string& text, const char* option, int least) {
    bool ok = false;
    const long long v = parse_integer(text, ok);
    // With least at 0 or below, the ok test is what refuses an overflowing number, since its v is
    // 0.
    if (!ok || v < least || v > INT_MAX)
        throw usage_error("invalid argument " + quote_token(text) + " for '" + option +
                          "': expected a whole number from " + std::to_string(least) + " to 2147483647");
    return static_cast<int>(v);
}

int parse_int(const std::string& text, const char* option) {
    bool ok = false;
    const long long v = parse_integer(text, ok);
    if (!ok || v < INT_MIN || v > INT_MAX)
        throw usage_error("invalid argument " + quote_token(text) + " for '" + option +
                          "': expected a whole number from -2147483648 to 2147483647");
    return static_cast<int>(v);
}

std::vector<double> parse_alphas(const std::string& text) {
    std::vector<double> alphas;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t comma = text.find(',', pos);
        const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        double a = 0.0;
        bool out_of_range = false;
        // Caught before parsing, so "", "0.05," and "0.05,,0.1" all fail here and the returned
        // list is never empty. Levels keep their order and duplicates.
        if (item.empty()) throw cli_error("--alpha: empty level in " + quote_token(text));
        const bool parsed = parse_double(item, a, out_of_range);
        if (!parsed || std::isnan(a))
            throw cli_error("--alpha: " + value_problem(item, parsed, out_of_range, a));
        // Infinite levels get past the NaN check and are refused here.
        if (!(a >= 0.0 && a <= 1.0)) throw cli_error("--alpha: level outside 0 to 1: " + quote_token(item));
        alphas.push_back(a);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return alphas;
}

double parse_statistic(const std::string& text) {
    double t = 0.0;
    bool out_of_range = false;
    const bool parsed = parse_double(text, t, out_of_range);
    // An infinite statistic is a value: P(T >= inf) is 0, P(T >= -inf) 1.
    if (!parsed || std::isnan(t)) throw cli_error("statistic value: " + value_problem(text, parsed, out_of_range, t));
    return t;
}

// Splits at every comma without quoting or trimming: spaces stay part of a name, and a name that
// contains a comma can't be given.
std::vector<std::string> parse_names(const std::string& text, const char* option) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t comma = text.find(',', pos);
        names.push_back(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (names.back().empty()) throw usage_error(std::string(option) + ": empty name in " + quote_token(text));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return names;
}

}  // namespace qvcli
