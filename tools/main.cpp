// quorvane: the two-sample Cramer-von Mises test from the command line.
// Parses the command line, reads the data, calls the C library and formats
// its answers; the statistics and the choice of method are the library's.
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "args.h"
#include "cli_error.h"
#include "library_call.h"
#include "number_format.h"
#include "output.h"
#include "quorvane.h"
#include "quorvane_version.h"
#include "sample_reader.h"
#include "table_reader.h"

namespace qvcli {
namespace {

using json = nlohmann::ordered_json;

// Help that names the program before a command in its usage line.
class help_formatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App* app, std::string name) const override {
        if (app->get_parent() != nullptr) name = "quorvane " + name;
        return CLI::Formatter::make_usage(app, name);
    }
};

const char* const version_text = "quorvane (Quorvane) " QUORVANE_VERSION_STRING
                                 "\n"
                                 "The two-sample Cramer-von Mises test with exact p-values.\n";

const char* const general_footer =
    "Sample files hold numbers separated by whitespace, commas or newlines; '#'\n"
    "starts a comment that runs to the end of the line; '-' reads standard input.\n"
    "A file shaped like a CSV table (several lines of the same number of\n"
    "comma-separated fields) is refused: give it with 'quorvane test --table'.\n"
    "Every output names the method that gave the p-values.  While a long\n"
    "computation runs, a progress line is shown on standard error when that is\n"
    "a terminal; Ctrl-C stops it.\n"
    "\n"
    "In JSON, infinities and NaN, which JSON numbers cannot hold, are the strings\n"
    "\"Infinity\", \"-Infinity\" and \"NaN\"; every other number reads back exactly.\n"
    "\n"
    "Exit status: 0 on success, 2 on bad input or when no result can be given\n"
    "(nothing is then written to standard output), 130 when stopped by Ctrl-C.";

const char* const test_footer =
    "The statistic treats equal values as one block, so the answer does not depend\n"
    "on the order of the values or of the samples; the exact p-value is that of\n"
    "all C(m+n, m) ways to label the pooled values as the two samples.  --method\n"
    "auto answers exactly within --max-memory and --max-time, and beyond them by\n"
    "the permutation test when values repeat or the asymptotic p-value when none\n"
    "do; the output then says why.\n"
    "\n"
    "JSON keys: m, n, distinct (the number of distinct pooled values), statistic,\n"
    "pvalue, standard_error (of a permutation p-value, else 0), resamples (null\n"
    "unless permutation), method, fallback (null, or why the exact method did not\n"
    "answer: max-memory, max-time or out-of-range).  Infinities and NaN are the\n"
    "strings \"Infinity\", \"-Infinity\" and \"NaN\".\n"
    "\n"
    "With --table FILE --group COLUMN: one test for every numeric column (or those\n"
    "of --columns) and every pair of groups (or those of --groups), in one call\n"
    "that shares the work between tests.  The first row names the columns (with\n"
    "--no-header they are numbered from 1); fields may be quoted; empty cells and\n"
    "NA are missing; a UTF-8 byte-order mark and CRLF line ends are accepted.  A\n"
    "column is numeric when its first value is a number.  One row per test with\n"
    "column, group_x, group_y, m, n, distinct, statistic, pvalue, adjusted_pvalue\n"
    "(with --adjust), method, standard_error, resamples and fallback; --json\n"
    "prints a list of objects with those keys, --csv a table.";

const char* const pvalue_footer =
    "The exact method first rounds each value to the nearest multiple of the\n"
    "lattice unit of the statistic (an exact half rounds down).  The null is that\n"
    "of samples without repeated values.\n"
    "\n"
    "JSON keys: m, n, method, fallback, results (a list of objects with statistic\n"
    "and pvalue).  Infinities and NaN are the strings \"Infinity\", \"-Infinity\"\n"
    "and \"NaN\".";

const char* const critical_footer =
    "For each level alpha: the smallest statistic value t with P(T >= t) <= alpha\n"
    "for sample sizes M and N, and that probability (exact, when the exact method\n"
    "answers).  A critical value of inf (\"Infinity\" in JSON) means that no value\n"
    "is rare enough.\n"
    "\n"
    "JSON keys: m, n, method, fallback, results (a list of objects with alpha,\n"
    "critical_value and probability).  Infinities and NaN are the strings\n"
    "\"Infinity\", \"-Infinity\" and \"NaN\".";

// The values of every option, as text until they are checked.
struct settings {
    std::vector<std::string> operands;
    bool json = false;
    bool csv = false;
    bool version = false;
    std::string method = "auto";
    std::string max_memory = "1G";
    std::string max_time = "0";
    std::string threads = "0";
    std::string resamples = "100000";
    std::string seed = "0";
    std::string alpha = "0.1,0.05,0.01";
    std::string table, group, groups, columns, delimiter, missing = "omit", adjust;
    bool no_header = false;
};

// The checked limits of a computation.
struct limits {
    int method = QUORVANE_METHOD_AUTO;
    long long max_bytes = 1LL << 30;
    double max_seconds = 0.0;
    int threads = 0;
    int resamples = 100000;
    int seed = 0;
    bool progress = false;
};

// The options of one command, declared once here.
void add_common(CLI::App* app, settings& s) {
    app->add_flag("--json", s.json, "Print the results as JSON");
    app->add_option("--max-memory", s.max_memory,
                    "Memory limit of the exact computation; suffixes K, M, G, T (powers of 1024); 0 for none")
        ->type_name("BYTES")
        ->default_str("1G");
    app->add_option("--max-time", s.max_time,
                    "Time limit of the exact computation in seconds; over it, --method auto falls back; 0 for none")
        ->type_name("SECONDS")
        ->default_str("0");
    app->add_option("--threads", s.threads, "Worker threads; 0 for all cores; results do not depend on it")
        ->type_name("N")
        ->default_str("0");
    app->add_flag("--version", s.version, "Output version information and exit");
}

void add_test_options(CLI::App* app, settings& s) {
    app->add_option("--method", s.method, "auto, exact, permutation or asymptotic")
        ->type_name("METHOD")
        ->default_str("auto");
    app->add_option("--resamples", s.resamples, "Random labellings of the permutation test")
        ->type_name("R")
        ->default_str("100000");
    app->add_option("--seed", s.seed, "Seed of the permutation test; the same seed gives the same answer")
        ->type_name("S")
        ->default_str("0");
    app->add_option("--table", s.table, "Read a table with a group column instead of two sample files")
        ->type_name("FILE");
    app->add_option("--group", s.group, "With --table: the group column (a name, or a number with --no-header)")
        ->type_name("COLUMN");
    app->add_option("--groups", s.groups, "With --table: the groups to compare; default: all")->type_name("A,B,...");
    app->add_option("--columns", s.columns, "With --table: the columns to test; default: all numeric")
        ->type_name("C1,C2,...");
    app->add_flag("--no-header", s.no_header, "With --table: the first row holds data; columns are numbered");
    app->add_option("--delimiter", s.delimiter,
                    "With --table: the field delimiter, one character or 'tab'; default: comma, tab for .tsv")
        ->type_name("CHAR");
    app->add_option("--missing", s.missing, "With --table: omit or error, for empty and NA cells")
        ->type_name("HOW")
        ->default_str("omit");
    app->add_option("--adjust", s.adjust, "With --table: adjust p-values for the whole table, holm or bh")
        ->type_name("HOW");
    app->add_flag("--csv", s.csv, "With --table: print the results as CSV");
    app->add_option("SAMPLES", s.operands, "X Y: the two sample files ('-' is standard input)")->type_name("");
}

limits check_limits(const settings& s, bool with_permutation) {
    limits l;
    l.method = parse_method(s.method, with_permutation);
    l.max_bytes = parse_bytes(s.max_memory);
    l.max_seconds = parse_seconds(s.max_time, "--max-time");
    l.threads = parse_count(s.threads, "--threads", 0);
    if (with_permutation) {
        l.resamples = parse_count(s.resamples, "--resamples", 1);
        l.seed = parse_int(s.seed, "--seed");
    }
    l.progress = isatty(STDERR_FILENO) != 0;
    return l;
}

void require_operands(const settings& s, std::size_t least, std::size_t most, const char* command) {
    if (s.operands.size() < least) throw usage_error(std::string("missing operand for '") + command + "'");
    if (s.operands.size() > most)
        throw usage_error(std::string("extra operand ") + quote_token(s.operands[most]) + " for '" + command + "'");
}

std::string sizes_text(long long m, long long n) { return std::to_string(m) + " and " + std::to_string(n); }

// The fallback note on standard error, where the exact method did not answer.
void note_fallback(int status, int used, const limits& l) {
    if (status == QUORVANE_STATUS_OK) return;
    std::fprintf(stderr, "quorvane: %s; using the %s method\n",
                 fallback_words(status, l.max_bytes, l.max_seconds).c_str(), method_name(used));
}

json fallback_json(int status) {
    if (status == QUORVANE_STATUS_OK) return nullptr;
    return fallback_code(status);
}

std::string run_two_samples(const settings& s) {
    require_operands(s, 2, 2, "test");
    const limits l = check_limits(s, true);
    if (s.operands[0] == "-" && s.operands[1] == "-")
        throw usage_error("only one of the two samples can come from standard input");
    const std::vector<double> x = read_sample(s.operands[0]);
    const std::vector<double> y = read_sample(s.operands[1]);
    check_sizes(static_cast<long long>(x.size()), static_cast<long long>(y.size()));
    const int m = static_cast<int>(x.size()), n = static_cast<int>(y.size());

    double results[3] = {NAN, NAN, NAN};
    int distinct = 0, used = QUORVANE_METHOD_NONE, status = QUORVANE_STATUS_INTERNAL;
    const double max_bytes = static_cast<double>(l.max_bytes);
    call_library("testing", l.progress, [&](const int* cancel) {
        CvMTestTwoSample(x.data(), &m, y.data(), &n, &l.method, &max_bytes, &l.max_seconds, &l.threads, &l.resamples,
                         &l.seed, cancel, results, &distinct, &used, &status);
    });
    if (used == QUORVANE_METHOD_NONE)
        fail_status(status, sizes_text(m, n), l.max_bytes, l.max_seconds,
                    distinct < m + n ? "permutation" : "asymptotic");
    note_fallback(status, used, l);
    const bool permutation = used == QUORVANE_METHOD_PERMUTATION;
    if (s.json) {
        json j = {{"m", m},
                  {"n", n},
                  {"distinct", distinct},
                  {"statistic", json_number(results[0])},
                  {"pvalue", json_number(results[1])},
                  {"standard_error", json_number(results[2])},
                  {"resamples", permutation ? json(l.resamples) : json(nullptr)},
                  {"method", method_name(used)},
                  {"fallback", fallback_json(status)}};
        return json_text(j);
    }
    std::string out = "sizes: " + std::to_string(m) + " " + std::to_string(n) + "\nstatistic: " + shortest(results[0]) +
                      "\np-value: " + shortest(results[1]) + "\nmethod: " + method_name(used) + "\n";
    if (permutation)
        out += "resamples: " + std::to_string(l.resamples) + "\nstandard error: " + shortest(results[2]) + "\n";
    if (status != QUORVANE_STATUS_OK) out += "fallback: " + fallback_words(status, l.max_bytes, l.max_seconds) + "\n";
    return out;
}

char parse_delimiter(const std::string& text) {
    if (text.empty()) return 0;
    if (text == "tab" || text == "\\t" || text == "\t") return '\t';
    if (text.size() != 1 || text == "\"" || text == "\n" || text == "\r")
        throw usage_error("invalid argument " + quote_token(text) +
                          " for '--delimiter': expected one character other than a quote or a line end, or 'tab'");
    return text[0];
}

std::string run_table(const settings& s) {
    if (!s.operands.empty()) throw usage_error("extra operand " + quote_token(s.operands[0]) + " for 'test --table'");
    if (s.group.empty()) throw usage_error("--table needs --group COLUMN");
    if (s.json && s.csv) throw usage_error("--json and --csv exclude each other");
    const limits l = check_limits(s, true);
    table_options t;
    t.path = s.table;
    t.group = s.group;
    if (!s.groups.empty()) t.groups = parse_names(s.groups, "--groups");
    if (!s.columns.empty()) t.columns = parse_names(s.columns, "--columns");
    t.header = !s.no_header;
    t.delimiter = parse_delimiter(s.delimiter);
    if (s.missing == "error")
        t.missing_error = true;
    else if (s.missing != "omit")
        throw usage_error("invalid argument " + quote_token(s.missing) + " for '--missing': expected omit or error");
    int adjust = 0;
    if (s.adjust == "holm")
        adjust = QUORVANE_ADJUST_HOLM;
    else if (s.adjust == "bh")
        adjust = QUORVANE_ADJUST_BH;
    else if (!s.adjust.empty())
        throw usage_error("invalid argument " + quote_token(s.adjust) + " for '--adjust': expected holm or bh");

    const std::vector<table_test> tests = read_table(t);
    std::vector<double> data;
    std::vector<int> sizes;
    for (const table_test& test : tests) {
        check_sizes(static_cast<long long>(test.x.size()), static_cast<long long>(test.y.size()));
        data.insert(data.end(), test.x.begin(), test.x.end());
        data.insert(data.end(), test.y.begin(), test.y.end());
        sizes.push_back(static_cast<int>(test.x.size()));
        sizes.push_back(static_cast<int>(test.y.size()));
    }
    const int count = static_cast<int>(tests.size());
    std::vector<double> results(3 * tests.size(), NAN);
    std::vector<int> info(3 * tests.size(), 0);
    const double max_bytes = static_cast<double>(l.max_bytes);
    call_library("testing " + std::to_string(count) + " pairs", l.progress, [&](const int* cancel) {
        CvMTestBatch(data.data(), sizes.data(), &count, &l.method, &max_bytes, &l.max_seconds, &l.threads, &l.resamples,
                     &l.seed, cancel, results.data(), info.data());
    });
    for (std::size_t i = 0; i < tests.size(); ++i)
        if (info[3 * i + 1] == QUORVANE_METHOD_NONE && info[3 * i + 2] == QUORVANE_STATUS_CANCELLED)
            throw interrupted{};
    for (std::size_t i = 0; i < tests.size(); ++i)
        if (info[3 * i + 1] == QUORVANE_METHOD_NONE) {
            try {
                fail_status(info[3 * i + 2], sizes_text(sizes[2 * i], sizes[2 * i + 1]), l.max_bytes, l.max_seconds,
                            info[3 * i] < sizes[2 * i] + sizes[2 * i + 1] ? "permutation" : "asymptotic");
            } catch (const cli_error& e) {
                throw cli_error(tests[i].column + ", " + tests[i].group_x + " against " + tests[i].group_y + ": " +
                                e.what());
            }
        }
    std::vector<double> pvalues(tests.size()), adjusted(tests.size(), NAN);
    for (std::size_t i = 0; i < tests.size(); ++i) pvalues[i] = results[3 * i + 1];
    if (adjust != 0) CvMTestAdjust(pvalues.data(), &count, &adjust, adjusted.data());
    int fallbacks = 0;
    for (std::size_t i = 0; i < tests.size(); ++i) fallbacks += info[3 * i + 2] != QUORVANE_STATUS_OK;
    if (fallbacks > 0)
        std::fprintf(stderr,
                     "quorvane: %d of %d tests beyond the limits of the exact computation; the method and "
                     "fallback fields say which\n",
                     fallbacks, count);

    auto method_of = [&](std::size_t i) { return info[3 * i + 1]; };
    if (s.json) {
        json list = json::array();
        for (std::size_t i = 0; i < tests.size(); ++i) {
            json j = {{"column", tests[i].column},
                      {"group_x", tests[i].group_x},
                      {"group_y", tests[i].group_y},
                      {"m", sizes[2 * i]},
                      {"n", sizes[2 * i + 1]},
                      {"distinct", info[3 * i]},
                      {"statistic", json_number(results[3 * i])},
                      {"pvalue", json_number(results[3 * i + 1])}};
            if (adjust != 0) j["adjusted_pvalue"] = json_number(adjusted[i]);
            j["method"] = method_name(method_of(i));
            j["standard_error"] = json_number(results[3 * i + 2]);
            j["resamples"] = method_of(i) == QUORVANE_METHOD_PERMUTATION ? json(l.resamples) : nullptr;
            j["fallback"] = fallback_json(info[3 * i + 2]);
            list.push_back(j);
        }
        return json_text(list);
    }
    std::vector<std::vector<std::string>> rows;
    if (s.csv) {
        rows.push_back({"column", "group_x", "group_y", "m", "n", "distinct", "statistic", "pvalue"});
        if (adjust != 0) rows.back().push_back("adjusted_pvalue");
        for (const char* key : {"method", "standard_error", "resamples", "fallback"}) rows.back().push_back(key);
    } else {
        rows.push_back({"column", "group_x", "group_y", "m", "n", "distinct", "statistic", "p-value"});
        if (adjust != 0) rows.back().push_back(adjust == QUORVANE_ADJUST_HOLM ? "holm" : "bh");
        rows.back().push_back("method");
    }
    bool any_permutation = false;
    for (std::size_t i = 0; i < tests.size(); ++i) {
        std::vector<std::string> row = {tests[i].column,
                                        tests[i].group_x,
                                        tests[i].group_y,
                                        std::to_string(sizes[2 * i]),
                                        std::to_string(sizes[2 * i + 1]),
                                        std::to_string(info[3 * i]),
                                        shortest(results[3 * i]),
                                        shortest(results[3 * i + 1])};
        if (adjust != 0) row.push_back(shortest(adjusted[i]));
        row.push_back(method_name(method_of(i)));
        const bool permutation = method_of(i) == QUORVANE_METHOD_PERMUTATION;
        any_permutation = any_permutation || permutation;
        if (s.csv) {
            row.push_back(shortest(results[3 * i + 2]));
            row.push_back(permutation ? std::to_string(l.resamples) : "");
            row.push_back(info[3 * i + 2] == QUORVANE_STATUS_OK ? "" : fallback_code(info[3 * i + 2]));
        }
        rows.push_back(row);
    }
    if (s.csv) {
        std::string out;
        for (const auto& row : rows) {
            for (std::size_t c = 0; c < row.size(); ++c) out += (c ? "," : "") + csv_field(row[c]);
            out += "\r\n";
        }
        return out;
    }
    std::string out = text_table(rows);
    if (any_permutation)
        out += "permutation p-values from " + std::to_string(l.resamples) +
               " resamples each; their standard errors are in --json and --csv\n";
    return out;
}

std::string run_test(const settings& s) {
    if (!s.table.empty()) return run_table(s);
    for (const auto& [given, name] : {std::pair<bool, const char*>{!s.group.empty(), "--group"},
                                      {!s.groups.empty(), "--groups"},
                                      {!s.columns.empty(), "--columns"},
                                      {s.no_header, "--no-header"},
                                      {!s.delimiter.empty(), "--delimiter"},
                                      {s.missing != "omit", "--missing"},
                                      {!s.adjust.empty(), "--adjust"},
                                      {s.csv, "--csv"}})
        if (given) throw usage_error(std::string(name) + " applies only with --table FILE");
    return run_two_samples(s);
}

std::string run_pvalue(const settings& s) {
    require_operands(s, 3, static_cast<std::size_t>(-1), "pvalue");
    const long long mm = parse_size(s.operands[0], "M");
    const long long nn = parse_size(s.operands[1], "N");
    check_sizes(mm, nn);
    std::vector<double> t;
    for (std::size_t i = 2; i < s.operands.size(); ++i) t.push_back(parse_statistic(s.operands[i]));
    const limits l = check_limits(s, false);
    const int m = static_cast<int>(mm), n = static_cast<int>(nn), count = static_cast<int>(t.size());
    std::vector<double> p(t.size(), NAN);
    int used = QUORVANE_METHOD_NONE, status = QUORVANE_STATUS_INTERNAL;
    const double max_bytes = static_cast<double>(l.max_bytes);
    call_library("tabulating", l.progress, [&](const int* cancel) {
        CvMTestPValAuto(&m, &n, t.data(), &count, &l.method, &max_bytes, &l.max_seconds, &l.threads, cancel, p.data(),
                        &used, &status);
    });
    if (used == QUORVANE_METHOD_NONE) fail_status(status, sizes_text(m, n), l.max_bytes, l.max_seconds, "asymptotic");
    note_fallback(status, used, l);
    if (s.json) {
        json results = json::array();
        for (std::size_t i = 0; i < t.size(); ++i)
            results.push_back({{"statistic", json_number(t[i])}, {"pvalue", json_number(p[i])}});
        return json_text({{"m", m},
                          {"n", n},
                          {"method", method_name(used)},
                          {"fallback", fallback_json(status)},
                          {"results", results}});
    }
    std::string out = "sizes: " + std::to_string(m) + " " + std::to_string(n) + "\nmethod: " + method_name(used) + "\n";
    if (status != QUORVANE_STATUS_OK) out += "fallback: " + fallback_words(status, l.max_bytes, l.max_seconds) + "\n";
    std::vector<std::vector<std::string>> rows = {{"statistic", "P(T >= statistic)"}};
    for (std::size_t i = 0; i < t.size(); ++i) rows.push_back({shortest(t[i]), shortest(p[i])});
    return out + text_table(rows);
}

std::string run_critical(const settings& s) {
    require_operands(s, 2, 2, "critical");
    const long long mm = parse_size(s.operands[0], "M");
    const long long nn = parse_size(s.operands[1], "N");
    check_sizes(mm, nn);
    const std::vector<double> alphas = parse_alphas(s.alpha);
    const limits l = check_limits(s, false);
    const int m = static_cast<int>(mm), n = static_cast<int>(nn), count = static_cast<int>(alphas.size());
    std::vector<double> values(alphas.size(), NAN), probs(alphas.size(), NAN);
    int used = QUORVANE_METHOD_NONE, status = QUORVANE_STATUS_INTERNAL;
    const double max_bytes = static_cast<double>(l.max_bytes);
    call_library("tabulating", l.progress, [&](const int* cancel) {
        CvMTestCritValAuto(&m, &n, alphas.data(), &count, &l.method, &max_bytes, &l.max_seconds, &l.threads, cancel,
                           values.data(), probs.data(), &used, &status);
    });
    if (used == QUORVANE_METHOD_NONE) fail_status(status, sizes_text(m, n), l.max_bytes, l.max_seconds, "asymptotic");
    note_fallback(status, used, l);
    if (s.json) {
        json results = json::array();
        for (std::size_t i = 0; i < alphas.size(); ++i)
            results.push_back({{"alpha", json_number(alphas[i])},
                               {"critical_value", json_number(values[i])},
                               {"probability", json_number(probs[i])}});
        return json_text({{"m", m},
                          {"n", n},
                          {"method", method_name(used)},
                          {"fallback", fallback_json(status)},
                          {"results", results}});
    }
    std::string out = "sizes: " + std::to_string(m) + " " + std::to_string(n) + "\nmethod: " + method_name(used) + "\n";
    if (status != QUORVANE_STATUS_OK) out += "fallback: " + fallback_words(status, l.max_bytes, l.max_seconds) + "\n";
    std::vector<std::vector<std::string>> rows = {{"alpha", "critical value", "P(T >= critical value)"}};
    for (std::size_t i = 0; i < alphas.size(); ++i)
        rows.push_back({shortest(alphas[i]), shortest(values[i]), shortest(probs[i])});
    return out + text_table(rows);
}

int write_stdout(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "quorvane: write error: %s\n", std::strerror(errno));
        return 2;
    }
    return 0;
}

// The long options of a command as the argument normaliser needs them.
std::vector<option_name> long_options(const CLI::App* app) {
    std::vector<option_name> out;
    for (const CLI::Option* o : app->get_options())
        for (const std::string& name : o->get_lnames()) out.push_back({name, o->get_items_expected_min() > 0});
    return out;
}

int run(int argc, char** argv) {
    settings s;
    CLI::App app("The two-sample Cramer-von Mises test, with exact p-values.", "quorvane");
    app.formatter(std::make_shared<help_formatter>());
    app.footer(general_footer);
    app.add_flag("--version", s.version, "Output version information and exit");
    app.require_subcommand(0, 1);
    CLI::App* test = app.add_subcommand(
        "test", "Test whether the samples in files X and Y (or the groups of a table) come from one distribution");
    add_common(test, s);
    add_test_options(test, s);
    test->footer(test_footer);
    CLI::App* pvalue = app.add_subcommand("pvalue", "P(T >= t) for sizes M and N, for each value t");
    add_common(pvalue, s);
    pvalue->add_option("--method", s.method, "auto, exact or asymptotic")->type_name("METHOD")->default_str("auto");
    pvalue->add_option("OPERANDS", s.operands, "M N T...: the sizes and the statistic values")->type_name("");
    pvalue->footer(pvalue_footer);
    CLI::App* critical = app.add_subcommand("critical", "Critical values for sizes M and N at each level");
    add_common(critical, s);
    critical->add_option("--method", s.method, "auto, exact or asymptotic")->type_name("METHOD")->default_str("auto");
    critical->add_option("--alpha", s.alpha, "Levels between 0 and 1")
        ->type_name("A,B,...")
        ->default_str("0.1,0.05,0.01");
    critical->add_option("SIZES", s.operands, "M N: the sample sizes")->type_name("");
    critical->footer(critical_footer);

    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) throw usage_error("missing command");
    CLI::App* command = nullptr;
    if (args[0] == "help") return write_stdout(app.help());
    if (!args[0].empty() && args[0][0] == '-') {
        // Only --help and --version stand before a command.
        const std::vector<std::string> global = normalise_arguments(args, {{"help", false}, {"version", false}});
        for (const std::string& a : global) {
            if (a == "--help" || a == "-h") return write_stdout(app.help());
            if (a == "--version") return write_stdout(version_text);
        }
        throw usage_error("missing command before " + quote_token(args[0]));
    }
    for (CLI::App* c : {test, pvalue, critical})
        if (c->get_name() == args[0]) command = c;
    if (command == nullptr) throw usage_error("unknown command " + quote_token(args[0]));

    std::vector<std::string> rest = normalise_arguments({args.begin() + 1, args.end()}, long_options(command));
    rest.insert(rest.begin(), args[0]);
    std::reverse(rest.begin(), rest.end());  // CLI11 takes its arguments last first
    try {
        app.parse(rest);
    } catch (const CLI::CallForHelp&) {
        return write_stdout(command->help());
    } catch (const CLI::ParseError& e) {
        throw usage_error(e.what());
    }
    if (s.version) return write_stdout(version_text);
    if (command == test) return write_stdout(run_test(s));
    if (command == pvalue) return write_stdout(run_pvalue(s));
    return write_stdout(run_critical(s));
}

}  // namespace
}  // namespace qvcli

int main(int argc, char** argv) {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    // A tabulation frees and allocates large arrays; keeping freed memory in
    // the heap instead of returning it to the system spares page faults and
    // zeroing. This process does nothing else, so holding the peak is harmless.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, -1);
#endif
    try {
        return qvcli::run(argc, argv);
    } catch (const qvcli::interrupted&) {
        std::fprintf(stderr, "quorvane: interrupted\n");
        return qvcli::exit_interrupted;
    } catch (const qvcli::usage_error& e) {
        std::fprintf(stderr, "quorvane: %s\nquorvane: try 'quorvane --help' for more information\n", e.what());
    } catch (const qvcli::cli_error& e) {
        std::fprintf(stderr, "quorvane: %s\n", e.what());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "quorvane: memory exhausted\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane: %s\n", e.what());
    }
    return 2;
}
