// quorvane: the two-sample Cramer-von Mises test from the command line.
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "args.h"
#include "cli_error.h"
#include "methods.h"
#include "number_format.h"
#include "quorvane.h"
#include "sample_reader.h"

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "unknown"
#endif

namespace qvcli {
namespace {

const char* const general_help =
    "Usage: quorvane COMMAND [OPTION]... ARGUMENT...\n"
    "The two-sample Cramer-von Mises test, with exact p-values.\n"
    "\n"
    "Commands:\n"
    "  test X Y                  test whether the samples in files X and Y come from\n"
    "                              the same continuous distribution ('-' reads\n"
    "                              standard input)\n"
    "  pvalue M N T...           P(T >= t) for sizes M and N, for each value t\n"
    "  critical M N [--alpha A,B,...]\n"
    "                            critical values for sizes M and N at each level\n"
    "                              (default 0.1,0.05,0.01)\n"
    "\n"
    "Options of every command:\n"
    "      --json                print the results as one JSON object\n"
    "      --method=METHOD       auto (default), exact or asymptotic: auto gives the\n"
    "                              exact result unless the exact computation would\n"
    "                              exceed the memory limit, and the asymptotic one\n"
    "                              then\n"
    "      --max-memory=BYTES    memory limit of the exact computation; suffixes K,\n"
    "                              M, G, T (powers of 1024); 0 for none; default 1G\n"
    "  -h, --help                display this help and exit\n"
    "      --version             output version information and exit\n"
    "\n"
    "Sample files hold numbers separated by whitespace, commas or newlines; '#'\n"
    "starts a comment that runs to the end of the line.  Every output names the\n"
    "method that gave the p-values.  While a long exact computation runs, its\n"
    "progress is shown on standard error when that is a terminal.\n"
    "\n"
    "Exit status: 0 on success, 2 on bad input or when no result can be given\n"
    "(nothing is then written to standard output).\n";

const char* const test_help =
    "Usage: quorvane test [OPTION]... X Y\n"
    "Read two samples from the files X and Y ('-' is standard input) and print\n"
    "their sizes, the Cramer-von Mises statistic T and the p-value P(T >= T\n"
    "observed) under the hypothesis that both come from the same continuous\n"
    "distribution.\n"
    "\n"
    "Numbers are separated by whitespace, commas or newlines; '#' starts a\n"
    "comment.  A value that occurs in both samples draws a warning: the exact\n"
    "distribution assumes continuous data, without ties.\n"
    "\n"
    "JSON keys: m, n, statistic, pvalue, method, shared_values (the number of\n"
    "distinct values found in both samples).\n"
    "\n"
    "      --json                print one JSON object\n"
    "      --method=METHOD       auto (default), exact or asymptotic\n"
    "      --max-memory=BYTES    memory limit of the exact computation (default 1G)\n"
    "  -h, --help                display this help and exit\n";

const char* const pvalue_help =
    "Usage: quorvane pvalue [OPTION]... M N T...\n"
    "Print P(T >= t) for each statistic value t, for sample sizes M and N.\n"
    "The exact method first rounds each value to the nearest multiple of the\n"
    "lattice unit of the statistic (an exact half rounds down).\n"
    "\n"
    "JSON keys: m, n, method, results (a list of objects with statistic and\n"
    "pvalue).\n"
    "\n"
    "      --json                print one JSON object\n"
    "      --method=METHOD       auto (default), exact or asymptotic\n"
    "      --max-memory=BYTES    memory limit of the exact computation (default 1G)\n"
    "  -h, --help                display this help and exit\n";

const char* const critical_help =
    "Usage: quorvane critical [OPTION]... M N\n"
    "Print, for each level alpha, the smallest statistic value t with\n"
    "P(T >= t) <= alpha for sample sizes M and N, and that probability.  Exact\n"
    "critical values are attainable statistic values; 'inf' (null in JSON) means\n"
    "that no value is rare enough.  Asymptotic critical values are found by\n"
    "bisection on the limiting tail.\n"
    "\n"
    "JSON keys: m, n, method, results (a list of objects with alpha,\n"
    "critical_value and probability).\n"
    "\n"
    "      --alpha=A,B,...       levels between 0 and 1 (default 0.1,0.05,0.01)\n"
    "      --json                print one JSON object\n"
    "      --method=METHOD       auto (default), exact or asymptotic\n"
    "      --max-memory=BYTES    memory limit of the exact computation (default 1G)\n"
    "  -h, --help                display this help and exit\n";

const char* const version_text = "quorvane (Quorvane) " QUORVANE_VERSION
                                 "\n"
                                 "The two-sample Cramer-von Mises test with exact p-values.\n";

std::string pad(const std::string& s, std::size_t width) {
    return s.size() >= width ? s + "  " : s + std::string(width + 2 - s.size(), ' ');
}

// The number of distinct values that occur in both samples.
std::size_t shared_values(std::vector<double> x, std::vector<double> y) {
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    std::size_t count = 0, i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        if (x[i] < y[j]) {
            ++i;
        } else if (y[j] < x[i]) {
            ++j;
        } else {
            ++count;
            const double v = x[i];
            while (i < x.size() && x[i] == v) ++i;
            while (j < y.size() && y[j] == v) ++j;
        }
    }
    return count;
}

void require_operands(const command_line& cl, std::size_t least, std::size_t most, const char* command) {
    if (cl.operands.size() < least) throw usage_error(std::string("missing operand for '") + command + "'");
    if (cl.operands.size() > most)
        throw usage_error(std::string("extra operand ") + quote_token(cl.operands[most]) + " for '" + command + "'");
}

std::string run_test(const command_line& cl) {
    require_operands(cl, 2, 2, "test");
    if (cl.operands[0] == "-" && cl.operands[1] == "-")
        throw usage_error("only one of the two samples can come from standard input");
    const std::vector<double> x = read_sample(cl.operands[0]);
    const std::vector<double> y = read_sample(cl.operands[1]);
    check_sizes(static_cast<long long>(x.size()), static_cast<long long>(y.size()));
    const int m = static_cast<int>(x.size());
    const int n = static_cast<int>(y.size());

    const std::size_t ties = shared_values(x, y);
    if (ties > 0)
        std::fprintf(stderr,
                     "quorvane: warning: %zu value%s occur%s in both samples; the exact distribution assumes "
                     "continuous data without ties\n",
                     ties, ties == 1 ? "" : "s", ties == 1 ? "s" : "");

    double t = 0.0;
    CvMTestStat(x.data(), &m, y.data(), &n, &t);
    if (std::isnan(t)) throw cli_error("memory exhausted");
    const pvalue_result r = compute_pvalues(m, n, {t}, cl.run);
    const double p = r.pvalues[0];

    if (cl.json)
        return "{\"m\":" + std::to_string(m) + ",\"n\":" + std::to_string(n) + ",\"statistic\":" + json_number(t) +
               ",\"pvalue\":" + json_number(p) + ",\"method\":" + json_string(method_name(r.used)) +
               ",\"shared_values\":" + std::to_string(ties) + "}\n";
    return "sizes: " + std::to_string(m) + " " + std::to_string(n) + "\nstatistic: " + shortest(t) +
           "\np-value: " + shortest(p) + "\nmethod: " + method_name(r.used) + "\n";
}

std::string run_pvalue(const command_line& cl) {
    require_operands(cl, 3, static_cast<std::size_t>(-1), "pvalue");
    const long long mm = parse_size(cl.operands[0], "M");
    const long long nn = parse_size(cl.operands[1], "N");
    check_sizes(mm, nn);
    std::vector<double> t;
    for (std::size_t i = 2; i < cl.operands.size(); ++i) t.push_back(parse_statistic(cl.operands[i]));
    const int m = static_cast<int>(mm), n = static_cast<int>(nn);
    const pvalue_result r = compute_pvalues(m, n, t, cl.run);

    std::string out;
    if (cl.json) {
        out = "{\"m\":" + std::to_string(m) + ",\"n\":" + std::to_string(n) +
              ",\"method\":" + json_string(method_name(r.used)) + ",\"results\":[";
        for (std::size_t i = 0; i < t.size(); ++i)
            out += std::string(i ? "," : "") + "{\"statistic\":" + json_number(t[i]) +
                   ",\"pvalue\":" + json_number(r.pvalues[i]) + "}";
        return out + "]}\n";
    }
    out = "sizes: " + std::to_string(m) + " " + std::to_string(n) + "\nmethod: " + method_name(r.used) + "\n";
    out += pad("statistic", 24) + "P(T >= statistic)\n";
    for (std::size_t i = 0; i < t.size(); ++i) out += pad(shortest(t[i]), 24) + shortest(r.pvalues[i]) + "\n";
    return out;
}

std::string run_critical(const command_line& cl) {
    require_operands(cl, 2, 2, "critical");
    const long long mm = parse_size(cl.operands[0], "M");
    const long long nn = parse_size(cl.operands[1], "N");
    check_sizes(mm, nn);
    const std::vector<double> alphas = parse_alphas(cl.alpha_given ? cl.alpha : "0.1,0.05,0.01");
    const int m = static_cast<int>(mm), n = static_cast<int>(nn);
    const critical_result r = compute_critical(m, n, alphas, cl.run);

    std::string out;
    if (cl.json) {
        out = "{\"m\":" + std::to_string(m) + ",\"n\":" + std::to_string(n) +
              ",\"method\":" + json_string(method_name(r.used)) + ",\"results\":[";
        for (std::size_t i = 0; i < alphas.size(); ++i)
            out += std::string(i ? "," : "") + "{\"alpha\":" + json_number(alphas[i]) +
                   ",\"critical_value\":" + json_number(r.values[i]) +
                   ",\"probability\":" + json_number(r.probabilities[i]) + "}";
        return out + "]}\n";
    }
    out = "sizes: " + std::to_string(m) + " " + std::to_string(n) + "\nmethod: " + method_name(r.used) + "\n";
    out += pad("alpha", 8) + pad("critical value", 24) + "P(T >= critical value)\n";
    for (std::size_t i = 0; i < alphas.size(); ++i)
        out += pad(shortest(alphas[i]), 8) + pad(shortest(r.values[i]), 24) + shortest(r.probabilities[i]) + "\n";
    return out;
}

int write_stdout(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "quorvane: write error: %s\n", std::strerror(errno));
        return 2;
    }
    return 0;
}

int run(int argc, char** argv) {
    if (argc < 2) throw usage_error("missing command");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") return write_stdout(general_help);
    if (command == "--version") return write_stdout(version_text);
    if (command.size() > 0 && command[0] == '-') {
        // Only --help and --version stand before a command.
        command_line cl = parse_command_line(argc, argv, 1, true);
        if (cl.help) return write_stdout(general_help);
        if (cl.version) return write_stdout(version_text);
        throw usage_error("missing command before " + quote_token(command));
    }
    const char* help = nullptr;
    std::string (*runner)(const command_line&) = nullptr;
    if (command == "test") {
        help = test_help;
        runner = run_test;
    } else if (command == "pvalue") {
        help = pvalue_help;
        runner = run_pvalue;
    } else if (command == "critical") {
        help = critical_help;
        runner = run_critical;
    } else if (command == "help") {
        return write_stdout(general_help);
    } else {
        throw usage_error("unknown command " + quote_token(command));
    }
    command_line cl = parse_command_line(argc, argv, 2, command == "critical");
    if (cl.help) return write_stdout(help);
    if (cl.version) return write_stdout(version_text);
    cl.run.progress = isatty(STDERR_FILENO) != 0;
    return write_stdout(runner(cl));
}

}  // namespace
}  // namespace qvcli

int main(int argc, char** argv) {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    // The tabulation frees and allocates arrays of many megabytes over and
    // over. Keeping freed memory in the heap instead of returning it to the
    // system spares page faults and zeroing (a third of the time at 200 and
    // 200); this process does nothing else, so holding the peak is harmless.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, -1);
#endif
    try {
        return qvcli::run(argc, argv);
    } catch (const qvcli::usage_error& e) {
        std::fprintf(stderr, "quorvane: %s\nTry 'quorvane --help' for more information.\n", e.what());
    } catch (const qvcli::cli_error& e) {
        if (e.placed())
            std::fprintf(stderr, "%s\n", e.what());
        else
            std::fprintf(stderr, "quorvane: %s\n", e.what());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "quorvane: memory exhausted\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane: %s\n", e.what());
    }
    return 2;
}
