#include "commands.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "args.h"
#include "cli_error.h"
#include "library_call.h"
#include "number_format.h"
#include "output.h"
#include "plot.h"
#include "quorvane.h"
#include "report.h"
#include "sample_reader.h"
#include "table_reader.h"

namespace qvcli {

namespace {

using json = nlohmann::ordered_json;

std::string sizes_text(long long m, long long n) { return std::to_string(m) + " and " + std::to_string(n); }

// The fallback note on standard error, where the exact method did not answer.
void note_fallback(int status, int used, const limits& l) {
    // Callers have already sent the case of no method to fail_status, so any status but OK here
    // stands for an answer from another method.
    if (status == QUORVANE_STATUS_OK) return;
    std::fprintf(stderr, "quorvane: %s; using the %s method\n",
                 fallback_words(status, l.max_bytes, l.max_seconds).c_str(), method_name(used).c_str());
}

// The notes of one test: its fallback, when the exact method was tried, and
// a permutation test that the time limit stopped early.
void note_test(const test_row& r, const limits& l) {
    const bool cut_short = r.cut_short(l.resamples);
    if (r.fell_back()) note_fallback(r.fallback_status(), r.method, l);
    if (!cut_short) return;
    if (r.resamples > 0)
        std::fprintf(stderr,
                     "quorvane: the permutation test reached --max-time %s s after %d of %d resamples; its p-value "
                     "and standard error are those of the %d\n",
                     shortest(l.max_seconds).c_str(), r.resamples, l.resamples, r.resamples);
    else
        std::fprintf(stderr, "quorvane: the permutation test reached --max-time %s s before all %d resamples\n",
                     shortest(l.max_seconds).c_str(), l.resamples);
}

// The fallback field of the vector commands: null, or the status word.
json fallback_json(int status) {
    if (status == QUORVANE_STATUS_OK) return nullptr;
    return status_word(status);
}

// The CSV of the vector commands, as test's CSV has its fields: a header
// line, then one line per value with the sizes, its own fields, and the
// method, fallback (empty when none) and status; CRLF line ends.
std::string vector_csv(int m, int n, const std::vector<std::string>& names,
                       const std::vector<std::vector<double>>& columns, int used, int status) {
    std::string out = "m,n";
    for (const std::string& name : names) out += "," + name;
    out += ",method,fallback,status\r\n";
    const std::string tail = "," + method_name(used) + "," +
                             (status == QUORVANE_STATUS_OK ? std::string() : status_word(status)) + ",ok\r\n";
    const std::size_t count = columns.empty() ? 0 : columns[0].size();
    for (std::size_t i = 0; i < count; ++i) {
        out += std::to_string(m) + "," + std::to_string(n);
        for (const std::vector<double>& c : columns) out += "," + shortest(c[i]);
        out += tail;
    }
    return out;
}

// The header lines of the vector commands' text.
std::string sizes_header(int m, int n, int used, int status, const limits& l) {
    // The fallback line appears only when there was a fallback, whereas the JSON output has the
    // field in both cases, null when there was none.
    std::string out = "m: " + std::to_string(m) + "\nn: " + std::to_string(n) + "\nmethod: " + method_name(used) + "\n";
    if (status != QUORVANE_STATUS_OK)
        out += "fallback: " + status_word(status) + " (" + fallback_words(status, l.max_bytes, l.max_seconds) + ")\n";
    return out;
}

// JSON would win if both formats were set, but run_table refuses the pair and run_test refuses
// --csv without a table.
std::string render(const test_report& report, const settings& s) {
    if (s.json) return render_json(report);
    if (s.csv) return render_csv(report);
    return render_text(report);
}

// Bytes the data of the samples leave to the exact tabulation, or a
// cli_error when they use the whole of --max-memory. 0 means no bound.
long long budget_left(const limits& l, long long held, const std::string& what) {
    if (l.max_bytes == 0) return 0;
    // Equality must fail too: with a limit of 1000 and 1000 bytes held, the difference would be 0,
    // which the library would take as no bound.
    if (held >= l.max_bytes)
        throw cli_error(what + " need " + about_bytes(held) + " or more, beyond --max-memory " +
                        byte_count(l.max_bytes) + "; raise --max-memory");
    return l.max_bytes - held;
}

// Samples of two files, within the memory limit, and what is left of it for
// the library.
struct two_samples {
    std::vector<double> x, y;
    int m = 0, n = 0;
    double max_bytes = 0;  // as the library takes it; 0: no bound
};

// Reads X first, then Y within what X leaves of the limit, and returns both with their sizes as
// int, the type the library calls take. The limit in the result is the remainder after the
// samples, not the user's figure.
two_samples read_two(const settings& s, const limits& l, const char* cmd) {
    two_samples t;
    std::vector<double>& x = t.x;
    std::vector<double>& y = t.y;
    require_operands(s, 2, 2, cmd, "X Y");
    // Standard input can be read through only once, so the second sample would find nothing left.
    if (s.operands[0] == "-" && s.operands[1] == "-")
        throw usage_error("only one of the two samples can come from standard input");
    x = read_sample(s.operands[0], l.max_bytes);
    // X is charged by its capacity, which is what it really occupies, at 8 bytes a value. If that
    // uses up the limit, the floor of 1 keeps the remainder from turning into 0, which would lift
    // the bound for Y.
    y = read_sample(
        s.operands[1],
        l.max_bytes == 0 ? 0 : std::max<long long>(1, l.max_bytes - static_cast<long long>(x.capacity() * 8)));
    // Must come before the casts to int; it also keeps t.m + t.n below from overflowing and
    // refuses an empty sample.
    check_sizes(static_cast<long long>(x.size()), static_cast<long long>(y.size()));
    t.m = static_cast<int>(x.size());
    t.n = static_cast<int>(y.size());
    // The tie-aware statistic sorts copies of the samples: three times their
    // bytes in all.
    t.max_bytes = static_cast<double>(budget_left(l, 3 * 8 * static_cast<long long>(t.m + t.n), "the samples"));
    return t;
}

// What to try instead of the exact method, for samples with `distinct`
// values among `total`.
const char* use_instead(int distinct, long long total) {
    return distinct < total ? "use --method permutation" : "use --method asymptotic";
}

// The note of a report with asymptotic answers on tied samples, whose
// limit is the tie-free one.
void note_asymptotic_ties(test_report& report) {
    int tied = 0;
    for (const test_row& r : report.rows) tied += r.asymptotic_with_ties();
    if (tied == 0) return;
    std::string which = "the asymptotic p-value ignores the repeated values";
    if (report.rows.size() > 1)
        which = std::to_string(tied) + (tied == 1 ? " asymptotic p-value ignores the repeated values of its samples"
                                                  : " asymptotic p-values ignore the repeated values of their samples");
    report.notes.push_back(which +
                           ": the limit is that of samples without ties (the exact and permutation "
                           "methods count them)");
}

// Why the exact method did not answer two-sample tests whose permutation
// fallback the time limit cut short: their status is then TIME_LIMIT,
// whatever stopped the exact method, so the plan of the same tests tells it.
// BUDGET or OUT_OF_RANGE where the planner refused the exact method before
// any work, else the time limit. Each pair is (x, y).
std::vector<int> exact_reasons(const std::vector<std::vector<const std::vector<double>*>>& pairs, const limits& l,
                               double max_bytes) {
    std::vector<double> data;
    std::vector<int> sizes;
    for (const std::vector<const std::vector<double>*>& p : pairs)
        for (const std::vector<double>* x : p) {
            data.insert(data.end(), x->begin(), x->end());
            sizes.push_back(static_cast<int>(x->size()));
        }
    const int tests = static_cast<int>(pairs.size());
    std::vector<double> costs(2 * pairs.size());
    std::vector<int> plan(4 * pairs.size(), QUORVANE_STATUS_OK);
    CvMTestBatchPlan(data.data(), sizes.data(), &tests, &l.method, &max_bytes, &l.threads, &l.resamples, costs.data(),
                     plan.data());
    std::vector<int> reasons;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const int planned = plan[4 * i + 2];
        reasons.push_back(planned == QUORVANE_STATUS_BUDGET || planned == QUORVANE_STATUS_OUT_OF_RANGE
                              ? planned
                              : QUORVANE_STATUS_TIME_LIMIT);
    }
    return reasons;
}

// The report of one answered test: row r (its sizes set) with the library's
// results, distinct values, method and status.
command_output one_test_output(test_row r, const double results[3], int distinct, int used, int status, const limits& l,
                               const settings& s) {
    test_report report;
    report.omnibus = r.omnibus;
    report.files = s.operands;
    report.max_bytes = l.max_bytes;
    report.max_seconds = l.max_seconds;
    r.exact_first = l.method == QUORVANE_METHOD_AUTO;
    r.distinct = distinct;
    r.statistic = results[0];
    r.pvalue = results[1];
    r.standard_error = results[2];
    r.method = used;
    r.status = status;
    r.set_resamples(l.resamples);
    note_test(r, l);
    report.rows.push_back(r);
    note_asymptotic_ties(report);
    return {render(report, s), 0};
}

command_output run_two_samples(const settings& s) {
    if (s.json && s.csv) throw usage_error("--json and --csv exclude each other");
    const limits l = check_limits(s, true);
    const two_samples t = read_two(s, l, "test");
    const std::vector<double>&x = t.x, &y = t.y;
    const int m = t.m, n = t.n;
    const double max_bytes = t.max_bytes;

    double results[3] = {NAN, NAN, NAN};
    int distinct = 0, used = QUORVANE_METHOD_NONE, status = QUORVANE_STATUS_INTERNAL;
    call_library("testing", l.progress, [&](const int* cancel, progress_line& line) {
        CvMTestTwoSampleProgress(x.data(), &m, y.data(), &n, &l.method, &max_bytes, &l.max_seconds, &l.threads,
                                 &l.resamples, &l.seed, cancel, progress_line::on_work, &line, results, &distinct,
                                 &used, &status);
    });
    if (used == QUORVANE_METHOD_NONE)
        fail_status(status, sizes_text(m, n), l.max_bytes, l.max_seconds, use_instead(distinct, m + n));
    test_row r;
    r.m = m;
    r.n = n;
    r.exact_first = l.method == QUORVANE_METHOD_AUTO;
    r.method = used;
    r.status = status;
    r.pvalue = results[1];
    r.standard_error = results[2];
    r.set_resamples(l.resamples);
    if (r.fell_back() && r.cut_short(l.resamples)) r.exact_status = exact_reasons({{&x, &y}}, l, max_bytes)[0];
    return one_test_output(r, results, distinct, used, status, l, s);
}

// "59, 71 and 48": the sizes of an omnibus test in words.
std::string sizes_text(const std::vector<int>& sizes) {
    std::string out;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        out += (i == 0 ? "" : i + 1 == sizes.size() ? " and " : ", ") + std::to_string(sizes[i]);
    return out;
}

// The k-sample test of three or more sample files.
command_output run_k_samples(const settings& s) {
    if (s.json && s.csv) throw usage_error("--json and --csv exclude each other");
    const limits l = check_limits(s, true);
    int from_stdin = 0;
    for (const std::string& path : s.operands) from_stdin += path == "-";
    if (from_stdin > 1) throw usage_error("only one of the samples can come from standard input");
    // The samples pooled as they are read, group after group, as the library
    // takes them.
    std::vector<double> data;
    std::vector<int> sizes;
    long long total = 0;
    bool bad_size = false;
    for (const std::string& path : s.operands) {
        const long long held = static_cast<long long>(data.capacity() * 8);
        std::vector<double> x = read_sample(path, l.max_bytes == 0 ? 0 : std::max<long long>(1, l.max_bytes - held));
        total += static_cast<long long>(x.size());
        bad_size = bad_size || x.empty() || total > INT_MAX;
        sizes.push_back(static_cast<int>(std::min<std::size_t>(x.size(), INT_MAX)));
        if (!bad_size) data.insert(data.end(), x.begin(), x.end());
    }
    if (bad_size)
        throw cli_error("sizes out of the supported range: " + sizes_text(sizes) +
                        " (sizes are at least 1, and their sum is at most 2147483647)");
    const int k = static_cast<int>(sizes.size());
    // The statistic sorts copies of the pooled sample: three times its bytes.
    const double max_bytes = static_cast<double>(budget_left(l, 3 * 8 * total, "the samples"));
    double results[3] = {NAN, NAN, NAN};
    int distinct = 0, used = QUORVANE_METHOD_NONE, status = QUORVANE_STATUS_INTERNAL;
    call_library("testing", l.progress, [&](const int* cancel, progress_line&) {
        CvMTestKSample(data.data(), sizes.data(), &k, &l.method, &max_bytes, &l.max_seconds, &l.threads, &l.resamples,
                       &l.seed, cancel, results, &distinct, &used, &status);
    });
    if (used == QUORVANE_METHOD_NONE)
        fail_status(status, sizes_text(sizes), l.max_bytes, l.max_seconds, use_instead(distinct, total));
    test_row r;
    r.omnibus = true;
    r.sizes = sizes;
    return one_test_output(r, results, distinct, used, status, l, s);
}

char parse_delimiter(const std::string& text) {
    if (text.empty()) return 0;
    if (text == "tab" || text == "\\t" || text == "\t") return '\t';
    if (text.size() != 1 || text == "\"" || text == "\n" || text == "\r")
        throw usage_error("invalid argument " + quote_token(text) +
                          " for '--delimiter': expected one character other than a quote or a line end, or 'tab'");
    return text[0];
}

// What a table's row is in words: "COLUMN, X against Y", or for an omnibus
// row "COLUMN, omnibus of A, B, C".
std::string row_words(const test_row& r) {
    if (!r.omnibus) return printable(r.column) + ", " + printable(r.group_x) + " against " + printable(r.group_y);
    std::string out = printable(r.column) + ", omnibus of ";
    for (std::size_t i = 0; i < r.groups.size(); ++i) out += (i ? ", " : "") + printable(r.groups[i]);
    return out;
}

// On standard error, why each test that no method answered (but Ctrl-C)
// failed, in the words of a single test, the first few of them and a count.
void report_failed_tests(const std::vector<test_row>& rows, const limits& l) {
    const int shown_at_most = 5;
    int failed = 0;
    for (const test_row& r : rows) {
        if (r.method != QUORVANE_METHOD_NONE || r.status == QUORVANE_STATUS_CANCELLED) continue;
        if (failed++ >= shown_at_most) continue;
        long long total = r.m + r.n;
        if (r.omnibus) {
            total = 0;
            for (int size : r.sizes) total += size;
        }
        std::string why;
        try {
            fail_status(r.status, r.omnibus ? sizes_text(r.sizes) : sizes_text(r.m, r.n), l.max_bytes, l.max_seconds,
                        use_instead(r.distinct, total));
        } catch (const cli_error& e) {
            why = e.what();
        } catch (const interrupted&) {
            why = status_sentence(r.status);
        }
        std::fprintf(stderr, "quorvane: %s: %s\n", row_words(r).c_str(), why.c_str());
    }
    if (failed > 0)
        std::fprintf(stderr, "quorvane: %d of %zu tests gave no result%s; their rows have method none and the status\n",
                     failed, rows.size(), failed > shown_at_most ? " (the first 5 shown)" : "");
}

// The progress of a table: the omnibus tests counted first, then the
// batch's.
struct table_progress {
    progress_line* line;
    int before, total;
};

// The batch's progress after the omnibus tests: its tests counted after
// theirs, and the share of its planned work done.
extern "C" void table_batch_work(int done, int, int, double work_done, double work_total, void* context) {
    const table_progress* p = static_cast<const table_progress*>(context);
    p->line->work(p->before + done, p->total, work_done, work_total);
}

// Which adjusted p-values of the rows `family` are upper bounds. Both
// adjustments are continuous and never decrease as any p-value grows, so
// where some p-values are upper bounds (the permutation floor), the true
// adjusted value lies between the one with those p-values at 0 and the one
// computed; it is known exactly only where the two are equal.
std::vector<bool> adjusted_bounds(const test_report& report, const std::vector<std::size_t>& family,
                                  std::vector<double> pvalues, int adjust, const std::vector<double>& adjusted) {
    std::vector<bool> bound(family.size(), false);
    bool any = false;
    for (std::size_t j = 0; j < family.size(); ++j)
        if (report.rows[family[j]].pvalue_upper_bound()) {
            pvalues[j] = 0.0;
            any = true;
        }
    if (!any) return bound;
    const int count = static_cast<int>(family.size());
    std::vector<double> lowest(family.size(), NAN);
    CvMTestAdjust(pvalues.data(), &count, &adjust, lowest.data());
    for (std::size_t j = 0; j < family.size(); ++j) bound[j] = !(lowest[j] == adjusted[j]);
    return bound;
}

// Adjusts the p-values of the rows `family` as one family. Without every
// p-value of it there is no adjustment: over part of the family it would
// understate each one; the note says so.
void adjust_family(test_report& report, const std::vector<std::size_t>& family, int adjust, const char* which) {
    if (adjust == 0 || family.empty()) return;
    const int count = static_cast<int>(family.size());
    std::vector<double> pvalues, adjusted(family.size(), NAN);
    int answered = 0;
    for (std::size_t i : family) {
        pvalues.push_back(report.rows[i].pvalue);
        answered += report.rows[i].method != QUORVANE_METHOD_NONE;
    }
    std::vector<bool> bound(family.size(), false);
    if (answered == count) {
        CvMTestAdjust(pvalues.data(), &count, &adjust, adjusted.data());
        bound = adjusted_bounds(report, family, pvalues, adjust, adjusted);
    } else {
        report.notes.push_back(std::string("pvalue_adjusted is nan in every ") + which +
                               "row: " + std::to_string(answered) + " of " + std::to_string(count) + " " + which +
                               "tests have a p-value, and an adjustment needs the whole family");
    }
    for (std::size_t j = 0; j < family.size(); ++j) {
        report.rows[family[j]].pvalue_adjusted = adjusted[j];
        report.rows[family[j]].pvalue_adjusted_upper_bound = bound[j];
    }
}

// Per test, what the batch holds beside its samples: sizes, results, info,
// and the row of the report with its names.
const long long bookkeeping_per_test = 2 * 4 + 3 * 8 + 3 * 4 + static_cast<long long>(sizeof(test_row));

// A table's answers as the library wrote them: the batch of pairwise tests
// (sizes 2 a test, results 3, info 3) and the omnibus tests (results 3 and
// info 3 a column: distinct, method used, status).
struct table_answers {
    std::vector<int> sizes, info;
    std::vector<double> results;
    std::vector<std::vector<int>> omnibus_sizes;
    std::vector<double> omnibus_results;
    std::vector<int> omnibus_info;
};

test_row answer_row(const double* results, int distinct, int method, int status, const limits& l) {
    test_row r;
    r.distinct = distinct;
    r.statistic = results[0];
    r.pvalue = results[1];
    r.standard_error = results[2];
    r.method = method;
    r.status = status;
    r.exact_first = l.method == QUORVANE_METHOD_AUTO;
    r.set_resamples(l.resamples);
    return r;
}

// A row that no method answered still shows what its data give: the
// statistic (unless the samples were refused as bad input) and the count of
// distinct pooled values, from the library's k-sample test by the
// asymptotic method, which needs no tabulation; for two samples its
// statistic is that of CvMTestStatTies to the last bit.
void describe_unanswered(test_row& r, const std::vector<const std::vector<double>*>& samples) {
    if (r.method != QUORVANE_METHOD_NONE || r.status == QUORVANE_STATUS_BAD_ARGUMENT ||
        r.status == QUORVANE_STATUS_BAD_SIZES)
        return;
    std::vector<double> pooled;
    std::vector<int> sizes;
    for (const std::vector<double>* x : samples) {
        pooled.insert(pooled.end(), x->begin(), x->end());
        sizes.push_back(static_cast<int>(x->size()));
    }
    const int k = static_cast<int>(sizes.size()), method = QUORVANE_METHOD_ASYMPTOTIC, one = 1, resamples = 1, seed = 0;
    const double no_budget = 0.0, no_limit = 0.0;
    double results[3] = {NAN, NAN, NAN};
    int distinct = 0, used = QUORVANE_METHOD_NONE, status = QUORVANE_STATUS_INTERNAL;
    CvMTestKSample(pooled.data(), sizes.data(), &k, &method, &no_budget, &no_limit, &one, &resamples, &seed, nullptr,
                   results, &distinct, &used, &status);
    if (k == 2 && std::isnan(results[0])) {
        const int m = sizes[0], n = sizes[1];
        CvMTestStatTies(samples[0]->data(), &m, samples[1]->data(), &n, &results[0]);
    }
    if (!std::isnan(results[0])) r.statistic = results[0];
    if (distinct > 0) r.distinct = distinct;
}

// The rows, column by column: the omnibus row, then the pairs. The indices
// of each kind go to `omnibus_rows` and `pairwise_rows`.
void table_rows(const table_tests& table, const std::vector<table_test>& tests, const table_answers& a, const limits& l,
                test_report& report, std::vector<std::size_t>& omnibus_rows, std::vector<std::size_t>& pairwise_rows) {
    const std::size_t pairs_per_column = table.columns.empty() ? 0 : tests.size() / table.columns.size();
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        if (!a.omnibus_sizes.empty()) {
            test_row r = answer_row(&a.omnibus_results[3 * c], a.omnibus_info[3 * c], a.omnibus_info[3 * c + 1],
                                    a.omnibus_info[3 * c + 2], l);
            r.column = table.columns[c].name;
            r.omnibus = true;
            r.groups = table.groups;
            r.sizes = a.omnibus_sizes[c];
            describe_unanswered(r, table.columns[c].samples);
            omnibus_rows.push_back(report.rows.size());
            report.rows.push_back(std::move(r));
        }
        for (std::size_t i = c * pairs_per_column; i < (c + 1) * pairs_per_column; ++i) {
            test_row r = answer_row(&a.results[3 * i], a.info[3 * i], a.info[3 * i + 1], a.info[3 * i + 2], l);
            r.column = tests[i].column;
            r.group_x = tests[i].group_x;
            r.group_y = tests[i].group_y;
            r.m = a.sizes[2 * i];
            r.n = a.sizes[2 * i + 1];
            describe_unanswered(r, {tests[i].x, tests[i].y});
            pairwise_rows.push_back(report.rows.size());
            report.rows.push_back(std::move(r));
        }
    }
}

// On standard error: how many tests fell back, and how many permutation
// tests the time limit cut short.
void note_table(const test_report& report, const limits& l) {
    // A fallback is known of finished tests only: after Ctrl-C the count is
    // of those, not of the whole table.
    int fallbacks = 0, cut_short = 0, finished = 0;
    for (const test_row& r : report.rows) {
        fallbacks += r.fell_back();
        cut_short += r.cut_short(l.resamples);
        finished += r.method != QUORVANE_METHOD_NONE || r.status != QUORVANE_STATUS_CANCELLED;
    }
    if (fallbacks > 0 && finished == static_cast<int>(report.rows.size()))
        std::fprintf(stderr,
                     "quorvane: %d of %d tests beyond the limits of the exact computation; the method and "
                     "fallback fields say which\n",
                     fallbacks, finished);
    else if (fallbacks > 0)
        std::fprintf(stderr,
                     "quorvane: %d of the %d finished tests beyond the limits of the exact computation; the method "
                     "and fallback fields say which\n",
                     fallbacks, finished);
    if (cut_short > 0)
        std::fprintf(stderr,
                     "quorvane: %d permutation test%s reached --max-time %s s before all %d resamples; the "
                     "resamples field says how many each counted\n",
                     cut_short, cut_short == 1 ? "" : "s", shortest(l.max_seconds).c_str(), l.resamples);
}

// The omnibus tests of a table's columns, one after another, each on all
// threads, counted on `line` out of `total`; a set cancellation flag stops
// before the next one (those not run stay CANCELLED).
void run_omnibus_tests(const table_tests& table, const limits& l, double max_bytes, const int* cancel,
                       progress_line& line, int total, table_answers& a) {
    const int k = static_cast<int>(table.groups.size());
    std::size_t largest = 0;
    for (const std::vector<int>& sizes : a.omnibus_sizes) {
        std::size_t values = 0;
        for (int size : sizes) values += static_cast<std::size_t>(size);
        largest = std::max(largest, values);
    }
    std::vector<double> pooled;
    pooled.reserve(largest);
    for (std::size_t c = 0; c < a.omnibus_sizes.size() && __atomic_load_n(cancel, __ATOMIC_SEQ_CST) == 0; ++c) {
        pooled.clear();
        for (const std::vector<double>* x : table.columns[c].samples) pooled.insert(pooled.end(), x->begin(), x->end());
        CvMTestKSample(pooled.data(), a.omnibus_sizes[c].data(), &k, &l.method, &max_bytes, &l.max_seconds, &l.threads,
                       &l.resamples, &l.seed, cancel, &a.omnibus_results[3 * c], &a.omnibus_info[3 * c],
                       &a.omnibus_info[3 * c + 1], &a.omnibus_info[3 * c + 2]);
        line.count(static_cast<int>(c) + 1, total);
    }
}

// The pairwise tests whose permutation fallback was cut short: why the
// exact method did not answer them. (The k-sample test has no plan of its
// own; its rows keep the library's status.) pairwise_rows[j] is the row of
// tests[j].
void name_cut_short_reasons(const std::vector<table_test>& tests, const std::vector<std::size_t>& pairwise_rows,
                            const limits& l, double max_bytes, test_report& report) {
    std::vector<std::size_t> cut;
    std::vector<std::vector<const std::vector<double>*>> cut_pairs;
    for (std::size_t j = 0; j < pairwise_rows.size(); ++j) {
        const test_row& r = report.rows[pairwise_rows[j]];
        if (!r.fell_back() || !r.cut_short(l.resamples)) continue;
        cut.push_back(pairwise_rows[j]);
        cut_pairs.push_back({tests[j].x, tests[j].y});
    }
    if (cut.empty()) return;
    const std::vector<int> reasons = exact_reasons(cut_pairs, l, max_bytes);
    for (std::size_t k = 0; k < cut.size(); ++k) report.rows[cut[k]].exact_status = reasons[k];
}

command_output run_table(const settings& s) {
    if (!s.operands.empty()) throw usage_error("extra operand " + quote_operand(s.operands[0]) + " for 'test --table'");
    if (s.group.empty()) throw usage_error("--table needs --group COLUMN");
    if (s.json && s.csv) throw usage_error("--json and --csv exclude each other");
    table_options opt;
    opt.path = s.table;
    opt.group = s.group;
    if (!s.groups.empty()) opt.groups = parse_names(s.groups, "--groups");
    if (!s.columns.empty()) opt.columns = parse_names(s.columns, "--columns");
    opt.header = !s.no_header;
    opt.delimiter = parse_delimiter(s.delimiter);
    if (s.missing == "error")
        opt.missing_error = true;
    else if (s.missing != "omit")
        throw usage_error("invalid argument " + quote_token(s.missing) + " for '--missing': expected omit or error");
    int adjust = 0;
    if (s.adjust == "holm")
        adjust = QUORVANE_ADJUST_HOLM;
    else if (s.adjust == "bh")
        adjust = QUORVANE_ADJUST_BH;
    else if (!s.adjust.empty())
        throw usage_error("invalid argument " + quote_token(s.adjust) + " for '--adjust': expected holm or bh");
    const limits l = check_limits(s, true);
    opt.max_bytes = l.max_bytes;

    const std::string omnibus = s.omnibus.empty() ? "first" : s.omnibus;
    if (omnibus != "first" && omnibus != "only" && omnibus != "none")
        throw usage_error("invalid argument " + quote_token(s.omnibus) +
                          " for '--omnibus': expected first, only or none");

    const table_tests table = read_table(opt);
    const std::size_t group_count = table.groups.size();
    if (omnibus == "only" && group_count < 3)
        throw cli_error(s.table + ": --omnibus only needs three or more groups, and " +
                        (s.groups.empty() ? std::string("the table has two") : std::string("--groups names two")) +
                        "; their pairwise test is the test of both");
    const bool with_omnibus = omnibus != "none" && group_count >= 3;
    const bool with_pairs = omnibus != "only";
    const std::vector<table_test> no_tests;
    const std::vector<table_test>& tests = with_pairs ? table.tests : no_tests;
    const std::size_t omnibus_count = with_omnibus ? table.columns.size() : 0;
    // The batch's samples, one copy per test (a group's values appear in
    // every pair it belongs to), the pooled sample of the omnibus test being
    // run, and the bookkeeping of all tests, checked before any of it is
    // allocated; the library's blocks of equal values take about twice the
    // samples again.
    long long values = 0, pooled = 0;
    for (const table_test& t : tests) values += static_cast<long long>(t.x->size() + t.y->size());
    for (std::size_t c = 0; c < omnibus_count; ++c) {
        long long column_values = 0;
        for (const std::vector<double>* x : table.columns[c].samples)
            column_values += static_cast<long long>(x->size());
        pooled = std::max(pooled, column_values);
    }
    const std::size_t all_tests = tests.size() + omnibus_count;
    const long long held = table.bytes + 3 * 8 * std::max(values, pooled) + 8 * pooled +
                           bookkeeping_per_test * static_cast<long long>(all_tests);
    if (all_tests > static_cast<std::size_t>(INT32_MAX / 3) || (l.max_bytes > 0 && held >= l.max_bytes))
        throw cli_error(s.table + ": " +
                        (all_tests == 1 ? std::string("the test of this table needs ")
                                        : "the " + std::to_string(all_tests) + " tests of this table need ") +
                        about_bytes(held) + " or more for their samples, beyond --max-memory " +
                        byte_count(l.max_bytes) + "; choose fewer with --groups or --columns, or raise --max-memory");
    const double max_bytes = static_cast<double>(budget_left(l, held, "the samples of the table's tests"));

    const int count = static_cast<int>(tests.size());
    std::vector<double> data;
    table_answers answers;
    std::vector<int>& sizes = answers.sizes;
    data.reserve(static_cast<std::size_t>(values));
    sizes.reserve(2 * tests.size());
    for (const table_test& t : tests) {
        check_sizes(static_cast<long long>(t.x->size()), static_cast<long long>(t.y->size()));
        data.insert(data.end(), t.x->begin(), t.x->end());
        data.insert(data.end(), t.y->begin(), t.y->end());
        sizes.push_back(static_cast<int>(t.x->size()));
        sizes.push_back(static_cast<int>(t.y->size()));
    }
    answers.results.assign(3 * tests.size(), NAN);
    answers.info.assign(3 * tests.size(), 0);
    answers.omnibus_results.assign(3 * omnibus_count, NAN);
    answers.omnibus_info.assign(3 * omnibus_count, 0);
    answers.omnibus_sizes.resize(omnibus_count);
    for (std::size_t c = 0; c < omnibus_count; ++c) {
        for (const std::vector<double>* x : table.columns[c].samples)
            answers.omnibus_sizes[c].push_back(static_cast<int>(x->size()));
        answers.omnibus_info[3 * c + 1] = QUORVANE_METHOD_NONE;
        answers.omnibus_info[3 * c + 2] = QUORVANE_STATUS_CANCELLED;  // until its call answers
    }
    call_library("testing", l.progress, [&](const int* cancel, progress_line& line) {
        const int total = static_cast<int>(all_tests);
        line.count(0, total);
        run_omnibus_tests(table, l, max_bytes, cancel, line, total, answers);
        if (count == 0) return;
        table_progress progress{&line, static_cast<int>(omnibus_count), total};
        CvMTestBatchProgressWork(data.data(), sizes.data(), &count, &l.method, &max_bytes, &l.max_seconds, &l.threads,
                                 &l.resamples, &l.seed, cancel, table_batch_work, &progress, answers.results.data(),
                                 answers.info.data());
    });
    std::vector<double>().swap(data);

    test_report report;
    report.table = true;
    report.max_bytes = l.max_bytes;
    report.max_seconds = l.max_seconds;
    report.omnibus = with_omnibus;
    report.adjust = adjust;
    report.rows.reserve(all_tests);
    std::vector<std::size_t> omnibus_rows, pairwise_rows;
    table_rows(table, tests, answers, l, report, omnibus_rows, pairwise_rows);
    name_cut_short_reasons(tests, pairwise_rows, l, max_bytes, report);

    // Ctrl-C keeps the tests that had finished; the others are cancelled.
    // A test that no method answered is a row with its status, and the
    // others keep their answers.
    int cancelled = 0, failed = 0;
    for (const test_row& r : report.rows) {
        if (r.method != QUORVANE_METHOD_NONE) continue;
        if (r.status == QUORVANE_STATUS_CANCELLED)
            ++cancelled;
        else
            ++failed;
    }
    const bool stopped = cancelled > 0 && interrupt_seen();
    report_failed_tests(report.rows, l);
    // The pairwise tests are one family and the omnibus tests another.
    adjust_family(report, pairwise_rows, adjust, with_omnibus ? "pairwise " : "");
    adjust_family(report, omnibus_rows, adjust, "omnibus ");
    const int answered = static_cast<int>(all_tests) - cancelled - failed;
    const int rows = static_cast<int>(all_tests);
    note_table(report, l);
    note_asymptotic_ties(report);
    if (stopped) {
        std::fprintf(stderr, "quorvane: interrupted: %d of %d tests finished, the others are marked cancelled\n",
                     answered + failed, rows);
        return {render(report, s), exit_interrupted};
    }
    return {render(report, s), failed > 0 ? exit_some_failed : 0};
}

}  // namespace

command_output run_test(const settings& s) {
    if (!s.table.empty()) return run_table(s);
    for (const auto& [given, name] : {std::pair<bool, const char*>{!s.group.empty(), "--group"},
                                      {!s.groups.empty(), "--groups"},
                                      {!s.columns.empty(), "--columns"},
                                      {s.no_header, "--no-header"},
                                      {!s.delimiter.empty(), "--delimiter"},
                                      {s.missing != "omit", "--missing"},
                                      {!s.adjust.empty(), "--adjust"},
                                      {!s.omnibus.empty(), "--omnibus"}})
        if (given) throw usage_error(std::string(name) + " applies only with --table FILE");
    if (s.operands.size() >= 3) return run_k_samples(s);
    return run_two_samples(s);
}

command_output run_pvalue(const settings& s) {
    require_operands(s, 3, static_cast<std::size_t>(-1), "pvalue", "M N T...");
    if (s.json && s.csv) throw usage_error("--json and --csv exclude each other");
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
    call_library("tabulating", l.progress, [&](const int* cancel, progress_line&) {
        CvMTestPValAuto(&m, &n, t.data(), &count, &l.method, &max_bytes, &l.max_seconds, &l.threads, cancel, p.data(),
                        &used, &status);
    });
    if (used == QUORVANE_METHOD_NONE)
        fail_status(status, sizes_text(m, n), l.max_bytes, l.max_seconds, "use --method asymptotic");
    note_fallback(status, used, l);
    if (s.csv) return {vector_csv(m, n, {"statistic", "pvalue"}, {t, p}, used, status), 0};
    if (s.json) {
        json results = json::array();
        for (std::size_t i = 0; i < t.size(); ++i)
            results.push_back({{"statistic", json_number(t[i])}, {"pvalue", json_number(p[i])}});
        return {json_text({{"m", m},
                           {"n", n},
                           {"method", method_name(used)},
                           {"fallback", fallback_json(status)},
                           {"status", "ok"},
                           {"results", results}}),
                0};
    }
    std::vector<std::vector<std::string>> rows = {{"statistic", "pvalue"}};
    for (std::size_t i = 0; i < t.size(); ++i) rows.push_back({shortest(t[i]), shortest(p[i])});
    return {sizes_header(m, n, used, status, l) + text_table(rows), 0};
}

command_output run_critical(const settings& s) {
    require_operands(s, 2, 2, "critical", "M N");
    if (s.json && s.csv) throw usage_error("--json and --csv exclude each other");
    const long long mm = parse_size(s.operands[0], "M");
    const long long nn = parse_size(s.operands[1], "N");
    check_sizes(mm, nn);
    const std::vector<double> alphas = parse_alphas(s.alpha);
    const limits l = check_limits(s, false);
    const int m = static_cast<int>(mm), n = static_cast<int>(nn), count = static_cast<int>(alphas.size());
    std::vector<double> values(alphas.size(), NAN), probs(alphas.size(), NAN);
    int used = QUORVANE_METHOD_NONE, status = QUORVANE_STATUS_INTERNAL;
    const double max_bytes = static_cast<double>(l.max_bytes);
    call_library("tabulating", l.progress, [&](const int* cancel, progress_line&) {
        CvMTestCritValAuto(&m, &n, alphas.data(), &count, &l.method, &max_bytes, &l.max_seconds, &l.threads, cancel,
                           values.data(), probs.data(), &used, &status);
    });
    if (used == QUORVANE_METHOD_NONE)
        fail_status(status, sizes_text(m, n), l.max_bytes, l.max_seconds, "use --method asymptotic");
    note_fallback(status, used, l);
    if (s.csv)
        return {vector_csv(m, n, {"alpha", "critical_value", "probability"}, {alphas, values, probs}, used, status), 0};
    if (s.json) {
        json results = json::array();
        for (std::size_t i = 0; i < alphas.size(); ++i)
            results.push_back({{"alpha", json_number(alphas[i])},
                               {"critical_value", json_number(values[i])},
                               {"probability", json_number(probs[i])}});
        return {json_text({{"m", m},
                           {"n", n},
                           {"method", method_name(used)},
                           {"fallback", fallback_json(status)},
                           {"status", "ok"},
                           {"results", results}}),
                0};
    }
    std::vector<std::vector<std::string>> rows = {{"alpha", "critical_value", "probability"}};
    for (std::size_t i = 0; i < alphas.size(); ++i)
        rows.push_back({shortest(alphas[i]), shortest(values[i]), shortest(probs[i])});
    return {sizes_header(m, n, used, status, l) + text_table(rows), 0};
}

command_output run_plot(const settings& s) {
    if (s.output.empty()) throw usage_error("plot needs --output FILE (.svg, .png or .pdf)");
    const picture_format format = picture_format_of(s.output);
    const picture_size size = parse_picture_size(s.size);
    check_picture_folder(s.output);
    const limits l = check_limits(s, true);
    const two_samples t = read_two(s, l, "plot");
    const int m = t.m, n = t.n;
    const double max_bytes = t.max_bytes;

    plot_data d;
    d.x = t.x;
    d.y = t.y;
    d.x_name = s.operands[0];
    d.y_name = s.operands[1];
    // The p-value by the method rule (exact where it fits), then the null
    // at the bins' edges (exact where it fits, else asymptotic).
    double results[3] = {NAN, NAN, NAN};
    int distinct = 0, used = QUORVANE_METHOD_NONE, status = QUORVANE_STATUS_INTERNAL;
    call_library("tabulating", l.progress, [&](const int* cancel, progress_line&) {
        CvMTestTwoSample(t.x.data(), &m, t.y.data(), &n, &l.method, &max_bytes, &l.max_seconds, &l.threads,
                         &l.resamples, &l.seed, cancel, results, &distinct, &used, &status);
        if (used == QUORVANE_METHOD_NONE) return;
        d.statistic = results[0];
        d.pvalue = results[1];
        d.pvalue_method = method_name(used);
        test_row answer;
        answer.method = used;
        answer.status = status;
        answer.pvalue = results[1];
        answer.standard_error = results[2];
        answer.set_resamples(l.resamples);
        d.pvalue_upper_bound = answer.pvalue_upper_bound();
        tabulate_null(d, max_bytes, l.threads, cancel);
    });
    if (used == QUORVANE_METHOD_NONE) {
        if (status == QUORVANE_STATUS_CANCELLED) throw interrupted{};
        throw cli_error("no p-value for sizes " + sizes_text(m, n) + ": " + status_sentence(status) + " (" +
                        status_word(status) + ")");
    }
    draw_plot(d, format, size, s.output);
    return {"", 0};
}

}  // namespace qvcli
