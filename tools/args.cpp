#include "args.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>

#include "cli_error.h"
#include "sample_reader.h"

namespace qvcli {

namespace {

struct option_spec {
    const char* name;
    bool takes_value;
};

const option_spec all_options[] = {
    {"alpha", true}, {"help", false}, {"json", false}, {"max-memory", true}, {"method", true}, {"version", false},
};

const option_spec& find_option(const std::string& name, bool with_alpha) {
    const option_spec* found = nullptr;
    int matches = 0;
    for (const option_spec& o : all_options) {
        if (!with_alpha && std::string(o.name) == "alpha") continue;
        const std::string full = o.name;
        if (full == name) return o;
        if (full.compare(0, name.size(), name) == 0) {
            found = &o;
            ++matches;
        }
    }
    if (matches == 1 && !name.empty()) return *found;
    if (matches > 1 && !name.empty()) throw usage_error("option '--" + name + "' is ambiguous");
    throw usage_error("unrecognized option '--" + name + "'");
}

// A negative number is an operand, not a cluster of short options: "-1",
// "-.5", "-1e-3", and also "-inf".
bool looks_numeric(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') return false;
    double value = 0.0;
    bool out_of_range = false;
    return parse_double(arg, value, out_of_range) || out_of_range;
}

method parse_method(const std::string& text) {
    if (text == "auto") return method::automatic;
    if (text == "exact") return method::exact;
    if (text == "asymptotic") return method::asymptotic;
    throw usage_error("invalid argument '" + text + "' for '--method': expected auto, exact or asymptotic");
}

}  // namespace

command_line parse_command_line(int argc, char** argv, int first, bool with_alpha) {
    command_line cl;
    bool options_done = false;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-' || looks_numeric(arg)) {
            cl.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "-h") {
            cl.help = true;
            continue;
        }
        if (arg.compare(0, 2, "--") != 0) throw usage_error("invalid option -- '" + arg.substr(1, 1) + "'");
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const option_spec& o = find_option(name, with_alpha);
        const std::string full = std::string("--") + o.name;
        std::string value;
        if (o.takes_value) {
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                throw usage_error("option '" + full + "' requires an argument");
            }
        } else if (eq != std::string::npos) {
            throw usage_error("option '" + full + "' doesn't allow an argument");
        }
        const std::string n = o.name;
        if (n == "help") {
            cl.help = true;
        } else if (n == "version") {
            cl.version = true;
        } else if (n == "json") {
            cl.json = true;
        } else if (n == "method") {
            cl.run.how = parse_method(value);
        } else if (n == "max-memory") {
            cl.run.max_bytes = parse_bytes(value);
        } else if (n == "alpha") {
            cl.alpha_given = true;
            cl.alpha = value;
        }
    }
    return cl;
}

long long parse_size(const std::string& text, const char* what) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    long long v = 0;
    const std::from_chars_result r = std::from_chars(first, last, v);
    if (first == last || r.ptr != last || (*first == '-' && text[0] == '+'))
        throw cli_error(std::string(what) + ": not an integer: " + quote_token(text));
    if (r.ec == std::errc::result_out_of_range || v < 1 || v > INT_MAX)
        throw cli_error(std::string(what) + " out of the supported range: " + quote_token(text) +
                        " (sizes are at least 1, and m + n is at most 2147483647)");
    return v;
}

void check_sizes(long long m, long long n) {
    if (m < 1 || n < 1 || m + n > INT_MAX)
        throw cli_error("sizes out of the supported range: " + std::to_string(m) + " and " + std::to_string(n) +
                        " (sizes are at least 1, and m + n is at most 2147483647)");
}

long long parse_bytes(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    unsigned long long v = 0;
    const std::from_chars_result r = std::from_chars(first, last, v);
    const std::string bad = "invalid argument " + quote_token(text) +
                            " for '--max-memory': expected a byte count such as 1073741824, 512M or 4G";
    if (r.ptr == first || r.ec != std::errc()) throw usage_error(bad);
    std::string suffix(r.ptr, last);
    int shift = 0;
    if (!suffix.empty()) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(suffix[0])));
        const std::string units = "KMGT";
        const std::size_t u = units.find(c);
        if (u != std::string::npos) {
            shift = 10 * static_cast<int>(u + 1);
            suffix.erase(0, 1);
            if (suffix == "iB" || suffix == "ib") suffix.clear();
        }
        if (suffix == "B" || suffix == "b") suffix.clear();
    }
    if (!suffix.empty()) throw usage_error(bad);
    if (v > (static_cast<unsigned long long>(LLONG_MAX) >> shift))
        throw usage_error("argument " + quote_token(text) + " for '--max-memory' is too large");
    return static_cast<long long>(v << shift);
}

std::vector<double> parse_alphas(const std::string& text) {
    std::vector<double> alphas;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t comma = text.find(',', pos);
        const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        double a = 0.0;
        bool out_of_range = false;
        if (item.empty()) throw cli_error("--alpha: empty level in " + quote_token(text));
        if (!parse_double(item, a, out_of_range) || std::isnan(a))
            throw cli_error("--alpha: not a number: " + quote_token(item));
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
    if (!parse_double(text, t, out_of_range)) {
        if (out_of_range) throw cli_error("statistic value out of the double range: " + quote_token(text));
        throw cli_error("statistic value: not a number: " + quote_token(text));
    }
    if (std::isnan(t)) throw cli_error("statistic value is NaN: " + quote_token(text));
    return t;
}

}  // namespace qvcli
