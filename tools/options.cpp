/*
 * Defines the command line: the subcommands, their options and help texts, and the first checks of
 * what was typed. The constructor binds the options of every subcommand to one shared settings
 * object, mostly as plain text. main finds the command, has its arguments normalised with the
 * names from long_options, and calls parse, which refuses repeated or empty options before CLI11
 * fills the settings. Only then can check_limits turn the texts into numbers and require_operands
 * count the operands.
 */
#include "options.h"

#include <unistd.h>

#include "args.h"
#include "cli_error.h"
#include "library_call.h"
#include "quorvane.h"
#include "quorvane_version.h"
#include "sample_reader.h"

namespace qvcli {

namespace {

// Help that names the program before a command in its usage line.
class help_formatter : public CLI::Formatter {
public:
    // A subcommand has a parent, so its usage line reads "quorvane test" instead of "test"; the
    // top-level app has none and keeps the name it was given.
    std::string make_usage(const CLI::App* app, std::string name) const override {
        if (app->get_parent() != nullptr) name = "quorvane " + name;
        return CLI::Formatter::make_usage(app, name);
    }
};

const char* const general_footer =
    "Sample files hold numbers separated by whitespace, commas or newlines; '#'\n"
    "starts a comment that runs to the end of the line; '-' reads standard input.\n"
    "A file that reads like decimal commas, thousands separators or a CSV table\n"
    "is refused: give a table with 'quorvane test --table'.\n"
    "Every output names the method that gave the p-values.  While a long\n"
    "computation runs, a progress line is shown on standard error when that is\n"
    "a terminal; Ctrl-C stops it (a table keeps the tests already finished).\n"
    "\n"
    "--max-memory bounds what the command holds: the data read, the samples of a\n"
    "table's tests and the exact tabulation, which gets what the data leave.\n"
    "\n"
    "In JSON, infinities and NaN, which JSON numbers cannot hold, are the strings\n"
    "\"Infinity\", \"-Infinity\" and \"NaN\"; every other number reads back exactly.\n"
    "\n"
    "Exit status: 0 on success; 1 when a table is printed but some of its tests\n"
    "gave no result (their rows have method none and the status that says why);\n"
    "2 on bad input or when no result can be given (nothing is then written to\n"
    "standard output); 130 when stopped by Ctrl-C (a table prints its rows).";

// The field names listed here are a promise to scripts, so they must change together with the code
// that prints them. The '< 1e-05' follows from the default of 100000 resamples: the floor is
// 1/100001, about 0.0000099999, which bound_text rounds up to 1e-05.
const char* const test_footer =
    "The statistic treats equal values as one block, so the answer does not depend\n"
    "on the order of the values or of the samples; the exact p-value is that of\n"
    "all C(m+n, m) ways to label the pooled values as the two samples.  --method\n"
    "auto answers exactly within --max-memory and --max-time, and beyond them by\n"
    "the permutation test when values repeat or the asymptotic p-value when none\n"
    "do; the output then says why.\n"
    "\n"
    "Fields (JSON keys, CSV and text headers): files (the sample files, for a\n"
    "test of files), column, group_x, group_y (tables only), m, n, distinct\n"
    "(distinct pooled values), statistic, pvalue,\n"
    "pvalue_bound (\"upper\" when no resample reached the statistic, so the true\n"
    "p-value lies below the permutation floor 1/(R+1); text shows '< 1e-05'),\n"
    "standard_error (of a permutation p-value, else null), resamples (null unless\n"
    "permutation), method (exact, permutation, asymptotic or none), fallback\n"
    "(null, or why the exact method did not answer: budget, time_limit or\n"
    "out_of_range), status (ok, or why no method answered, such as cancelled),\n"
    "and with --adjust pvalue_adjusted, pvalue_adjusted_bound (\"upper\" when the\n"
    "adjusted value is computed from p-values that are bounds and would be lower\n"
    "were they lower; text shows '< 0.0001') and adjustment (holm or bh).  --json\n"
    "prints an object (a list of them for a table), --csv a header line and a\n"
    "line per test.\n"
    "\n"
    "With three or more sample files: the k-sample test of all of them, whose\n"
    "statistic is sum_i n_i sum_v (b_v/N) (F_i(v) - H(v))^2 over the distinct\n"
    "pooled values v (b_v of the N observations at v, F_i the distribution\n"
    "function of sample i, H that of the pooled sample); for two samples it is\n"
    "the two-sample statistic.  Its exact p-value is that of every labelling of\n"
    "the pooled values as groups of the given sizes.  Fields: test (omnibus),\n"
    "sizes (the sample sizes in file order) in place of m and n, then as above.\n"
    "\n"
    "With --table FILE --group COLUMN: one test for every numeric column (or those\n"
    "of --columns) and every pair of groups (or those of --groups), in one call\n"
    "that shares the work between tests.  The first row names the columns, each\n"
    "name once (with --no-header they are numbered from 1); fields may be quoted;\n"
    "empty cells and NA are missing; a UTF-8 byte-order mark and CRLF line ends\n"
    "are accepted.  A column whose every value is text is not tested; a column\n"
    "with any number is tested, and every other value in it must then be a\n"
    "finite number or missing (a text cell, nan or inf is an error naming its\n"
    "line; Python's cvm_batch leaves NaN out under its default nan_policy).  --json\n"
    "prints a list of objects, --csv a table.  A test that no method answers is a\n"
    "row with its status; the others keep their answers.  --adjust needs every\n"
    "p-value of the table: when a test has none (it failed, or Ctrl-C came\n"
    "first), pvalue_adjusted is NaN in every row and the text says so.\n"
    "\n"
    "With three or more groups, --omnibus first (the default) puts before each\n"
    "column's pairwise rows its omnibus row: the k-sample test of all the groups\n"
    "at once.  Such a table has the fields test (omnibus or pairwise), groups\n"
    "(the groups of the row's test: all of them, or the pair) and sizes (their\n"
    "sizes) besides the others; an omnibus row has group_x, group_y, m and n\n"
    "null.  --omnibus only gives the omnibus rows alone (three or more groups\n"
    "needed), none the pairwise rows alone (the table of two groups).  --adjust adjusts the pairwise rows as\n"
    "one family, as without omnibus rows, and the omnibus rows (one a column)\n"
    "as a family of their own.  Omnibus tests run one after another, each on\n"
    "every thread, before the pairwise tests.";

// This command is given sizes and statistic values but no samples, so it cannot know of repeated
// values; hence the null without them.
const char* const pvalue_footer =
    "The exact method first rounds each value to the nearest multiple of the\n"
    "lattice unit of the statistic (an exact half rounds down).  The null is that\n"
    "of samples without repeated values.\n"
    "\n"
    "JSON keys: m, n, method, fallback, status, results (a list of objects with\n"
    "statistic and pvalue).";

// The statistic takes finitely many values, so the probability reached can lie well below alpha.
// With sizes 2 and 2 there are 6 labellings, and 2 of them share the largest value, so no value
// has a probability below 1/3: at alpha 0.05 the critical value is inf.
const char* const critical_footer =
    "For each level alpha: the smallest statistic value t with P(T >= t) <= alpha\n"
    "for sample sizes M and N, and that probability (exact, when the exact method\n"
    "answers).  A critical value of inf (\"Infinity\" in JSON) means that no value\n"
    "is rare enough.\n"
    "\n"
    "JSON keys: m, n, method, fallback, status, results (a list of objects with\n"
    "alpha, critical_value and probability).";

const char* const plot_footer =
    "Two panels: the empirical distribution functions of X and Y with their\n"
    "largest gap marked, and the null distribution of the statistic in 200 bins\n"
    "(for samples with repeated values, the null given those values) with the\n"
    "observed statistic and its p-value (that of 'quorvane test', a permutation\n"
    "p-value at its floor given as the bound it is: '< 1e-05').  The null is\n"
    "exact where it fits in --max-memory, else asymptotic; the picture says\n"
    "which, and which method gave the p-value.  Attainable values a bin apart\n"
    "or more (small samples) get one bar each, centred on the value.  The\n"
    "format follows the extension of --output: .svg, .png or .pdf; the size is\n"
    "at least 400x300.";

// Binds an option to a string, not a number, so that range and unit errors can be raised later in
// the tool's own words. The type is only the placeholder that help prints after the name. Returns
// the option so that a caller can chain default_str.
CLI::Option* value_option(CLI::App* app, const std::string& name, std::string& into, const std::string& help,
                          const std::string& type) {
    return app->add_option(name, into, help)->type_name(type);
}

// Used by test, pvalue and critical; plot registers the few of these that it takes by itself. The
// commands can share one settings object because a run has at most one subcommand.
void add_common(CLI::App* app, settings& s) {
    app->add_flag("--json", s.json, "Print the results as JSON");
    value_option(app, "--max-memory", s.max_memory,
                 "Memory limit of the data and the exact computation: bytes, or with a unit K, M, G or T (powers "
                 "of 1024; KiB, KB and k alike), such as 512M or 1.5 GiB; 0 for none",
                 "BYTES")
        ->default_str("1G");
    // default_str changes only what help displays. The value used when the option is absent is the
    // initial value of the settings member, so the two must be kept equal.
    value_option(app, "--max-time", s.max_time,
                 "Time limit of the exact computation in seconds; over it, --method auto falls back; 0 for none",
                 "SECONDS")
        ->default_str("0");
    value_option(app, "--threads", s.threads, "Worker threads; 0 for all cores; results do not depend on it", "N")
        ->default_str("0");
    app->add_flag("--version", s.version, "Output version information and exit");
}

// Kept apart from add_common because these options need samples: pvalue and critical register a
// --method of their own whose help leaves permutation out.
void add_sample_method_options(CLI::App* app, settings& s) {
    value_option(app, "--method", s.method, "auto, exact, permutation or asymptotic", "METHOD")->default_str("auto");
    value_option(app, "--resamples", s.resamples, "Random labellings of the permutation test", "R")
        ->default_str("100000");
    value_option(app, "--seed", s.seed, "Seed of the permutation test; the same seed gives the same answer", "S")
        ->default_str("0");
}

// Options for tables and for sample files are registered side by side, and nothing here ties them
// together: --group without --table passes this stage.
void add_test_options(CLI::App* app, settings& s) {
    add_sample_method_options(app, s);
    value_option(app, "--table", s.table, "Read a table with a group column instead of two sample files", "FILE");
    value_option(app, "--group", s.group, "With --table: the group column (a name, or a number with --no-header)",
                 "COLUMN");
    // Arrives as one string with its commas still in it, like --columns and --alpha; the binding
    // does no splitting.
    value_option(app, "--groups", s.groups, "With --table: the groups to compare, each once; default: all", "A,B,...");
    value_option(app, "--columns", s.columns, "With --table: the columns to test, each once; default: all numeric",
                 "C1,C2,...");
    app->add_flag("--no-header", s.no_header, "With --table: the first row holds data; columns are numbered");
    value_option(app, "--delimiter", s.delimiter,
                 "With --table: the field delimiter, one character or 'tab'; default: comma, tab for .tsv", "CHAR");
    value_option(app, "--missing", s.missing, "With --table: omit or error, for empty and NA cells", "HOW")
        ->default_str("omit");
    value_option(app, "--adjust", s.adjust,
                 "With --table: adjust p-values, holm or bh: the pairwise tests as one family, the omnibus tests as "
                 "another",
                 "HOW");
    value_option(app, "--omnibus", s.omnibus,
                 "With --table and three or more groups: first (an omnibus test of all groups before each column's "
                 "pairs), only (the omnibus tests alone) or none (the pairs alone)",
                 "WHEN")
        ->default_str("first");
    app->add_flag("--csv", s.csv, "Print the results as CSV: a header line and a line per test");
    // Takes however many operands there are, in the order typed. The empty type name keeps CLI11
    // from printing a type after SAMPLES in the help.
    app->add_option("SAMPLES", s.operands,
                    "X Y [Z...]: the sample files ('-' is standard input, for one of them); three or more give the "
                    "k-sample test")
        ->type_name("");
}

}  // namespace

// The pieces are joined by the compiler, so QUORVANE_VERSION_STRING has to be a string literal.
const char* const version_text = "quorvane (Quorvane) " QUORVANE_VERSION_STRING
                                 "\n"
                                 "The two-sample and k-sample Cramer-von Mises tests with exact p-values.\n";

// The options keep references into `values`, so the app and the settings must stay together in
// this object for as long as parsing can happen.
command_line::command_line() {
    settings& s = values;
    // Set before the subcommands are added, because a CLI11 subcommand copies its parent's
    // formatter when it is created; set later, it would not reach their usage lines.
    app.formatter(std::make_shared<help_formatter>());
    app.footer(general_footer);
    app.add_flag("--version", s.version, "Output version information and exit");
    // No subcommand is allowed too; a missing one is reported by main in its own words before
    // parsing starts.
    app.require_subcommand(0, 1);
    test = app.add_subcommand(
        "test", "Test whether the samples in files X, Y, ... (or the groups of a table) come from one distribution");
    add_common(test, s);
    add_test_options(test, s);
    // Replaces the general footer, which the subcommand inherited from the app on creation.
    test->footer(test_footer);

    pvalue = app.add_subcommand("pvalue", "P(T >= t) for sizes M and N, for each value t");
    add_common(pvalue, s);
    value_option(pvalue, "--method", s.method, "auto, exact or asymptotic", "METHOD")->default_str("auto");
    pvalue->add_flag("--csv", s.csv, "Print the results as CSV: a header line and a line per value");
    // One positional receives sizes and values alike: "60 61 0.5" fills operands with M at index
    // 0, N at index 1 and the statistic values from index 2 on.
    pvalue->add_option("OPERANDS", s.operands, "M N T...: the sizes and the statistic values")->type_name("");
    pvalue->footer(pvalue_footer);

    critical = app.add_subcommand("critical", "Critical values for sizes M and N at each level");
    add_common(critical, s);
    value_option(critical, "--method", s.method, "auto, exact or asymptotic", "METHOD")->default_str("auto");
    value_option(critical, "--alpha", s.alpha, "Levels between 0 and 1", "A,B,...")->default_str("0.1,0.05,0.01");
    critical->add_flag("--csv", s.csv, "Print the results as CSV: a header line and a line per level");
    critical->add_option("SIZES", s.operands, "M N: the sample sizes")->type_name("");
    critical->footer(critical_footer);

    // Has no --method, --max-time, --threads, --resamples or --seed, so for a plot those settings
    // keep their initial values.
    plot = app.add_subcommand("plot", "Draw the distribution functions of X and Y and the null distribution");
    value_option(plot, "-o,--output", s.output, "The picture file: .svg, .png or .pdf", "FILE");
    value_option(plot, "--size", s.size, "Width and height in points (pixels for PNG)", "WxH")->default_str("900x420");
    value_option(plot, "--max-memory", s.max_memory,
                 "Memory limit of the data and the exact null distribution: bytes, or with a unit K, M, G or T "
                 "(powers of 1024), such as 512M; 0 for none",
                 "BYTES")
        ->default_str("1G");
    plot->add_flag("--version", s.version, "Output version information and exit");
    plot->add_option("SAMPLES", s.operands, "X Y: the two sample files ('-' is standard input)")->type_name("");
    plot->footer(plot_footer);

    // An option given twice is an error, not the last one winning.
    for (CLI::App* c : {test, pvalue, critical, plot})
        for (CLI::Option* o : c->get_options())
            if (o->get_items_expected_min() > 0 && o->get_positional() == false)
                o->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// Compares whole names, so an abbreviation such as "crit" is not found. The null result is what
// main turns into its "unknown command" error.
CLI::App* command_line::find_command(const std::string& name) const {
    for (CLI::App* c : {test, pvalue, critical, plot})
        if (c->get_name() == name) return c;
    return nullptr;
}

// Expects each option as a single element, "--name" or "--name=value", with the operands after a
// "--": anything before that mark is taken for an option name. Throws usage_error on bad input and
// lets CLI11's call for help through.
void command_line::parse(CLI::App* command, const std::vector<std::string>& normalised) {
    // Options given more than once, and empty values, are refused by name
    // before CLI11 sees them (its messages would not name the option).
    std::vector<std::string> seen;
    for (const std::string& a : normalised) {
        // What follows are operands, which may repeat: the same file given twice is not an option
        // given twice.
        if (a == "--") break;
        // In "--alpha=0.1" the '=' is at index 7, so the name is "--alpha". Without a '=' find
        // returns npos, and substr then yields the whole element, as for "--json".
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        // Asking for help twice does no harm, so it is left out of the check for repeats.
        if (name == "-h" || name == "--help") continue;
        for (const std::string& earlier : seen)
            if (earlier == name) throw usage_error("option '" + name + "' given more than once");
        seen.push_back(name);
        // Catches "--seed=": the '=' is at index 6 and the size is 7, so nothing follows it.
        if (eq != std::string::npos && eq + 1 == a.size())
            throw usage_error("option '" + name + "' needs a value; it was given an empty one");
    }
    // A copy, because CLI11 consumes the vector it parses and the argument is const.
    std::vector<std::string> rest = normalised;
    // Put first so that the reversal leaves it last, where CLI11 starts reading: {"--json", "--",
    // "a"} for test becomes {"a", "--", "--json", "test"}.
    rest.insert(rest.begin(), command->get_name());
    std::reverse(rest.begin(), rest.end());  // CLI11 takes its arguments last first
    try {
        app.parse(rest);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is itself a ParseError, so this handler must stand first; otherwise --help
        // would end as a usage error instead of reaching main, which prints the command's help.
        throw;
    } catch (const CLI::ParseError& e) {
        throw usage_error(e.what());
    }
}

// Converts the texts in a fixed order, so with several bad values the first one in this order is
// the one reported.
limits check_limits(const settings& s, bool with_permutation) {
    limits l;
    l.method = parse_method(s.method, with_permutation);
    l.max_bytes = parse_bytes(s.max_memory, "--max-memory");
    l.max_seconds = parse_seconds(s.max_time, "--max-time");
    l.threads = parse_count(s.threads, "--threads", 0);
    // Without permutation the command has no --resamples or --seed, and both fields keep the
    // defaults of the limits struct.
    if (with_permutation) {
        l.resamples = parse_count(s.resamples, "--resamples", 1);
        l.seed = parse_int(s.seed, "--seed");
    }
    // Looks at standard error, where the progress line goes, so redirecting standard output to a
    // file does not turn it off.
    l.progress = isatty(STDERR_FILENO) != 0;
    return l;
}

// Both bounds are inclusive. `operands` is the usage pattern shown after the command's name when
// too few are given.
void require_operands(const settings& s, std::size_t least, std::size_t most, const char* command,
                      const char* operands) {
    if (s.operands.size() < least)
        throw usage_error(std::string("missing operand for '") + command + "': quorvane " + command + " " + operands);
    // Names the first operand too many: with most = 2 and three operands that is operands[2],
    // which exists because the size is above `most`.
    if (s.operands.size() > most)
        throw usage_error(std::string("extra operand ") + quote_operand(s.operands[most]) + " for '" + command + "'");
}

// Builds the table that main hands to normalise_arguments: long name, whether it takes a value,
// and its one-letter form or 0. "-o,--output" gives {"output", true, 'o'}, and the flag "--json"
// gives {"json", false, 0}. Positionals have no long name and so add no entry.
std::vector<option_name> long_options(const CLI::App* app) {
    std::vector<option_name> out;
    for (const CLI::Option* o : app->get_options()) {
        // Only the first short name is used. The help option is entered without one although it
        // has -h, which parse accepts as it stands.
        const char alias = o->get_snames().empty() ? 0 : o->get_snames()[0][0];
        for (const std::string& name : o->get_lnames())
            out.push_back({name, o->get_items_expected_min() > 0, name == "help" ? char(0) : alias});
    }
    return out;
}

}  // namespace qvcli
