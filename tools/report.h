// The answers of the test command as one report, rendered as text, JSON or
// CSV with the same field names everywhere.
#ifndef QUORVANE_TOOLS_REPORT_H
#define QUORVANE_TOOLS_REPORT_H

#include <cmath>
#include <string>
#include <vector>

namespace qvcli {

// One test as the library answered it: two samples, or an omnibus test of
// several.
struct test_row {
    std::string column, group_x, group_y;  // tables only; the pair of a two-sample test
    bool omnibus = false;                  // the k-sample test of `groups` (tables) or of the files
    std::vector<std::string> groups;       // an omnibus row's groups (tables only)
    std::vector<int> sizes;                // an omnibus test's sample sizes; m and n unused
    int m = 0, n = 0, distinct = 0;
    double statistic = NAN, pvalue = NAN, standard_error = NAN;
    double pvalue_adjusted = NAN;  // with an adjustment
    bool pvalue_adjusted_upper_bound = false;  // pvalue_adjusted is computed from a p-value that is a bound
    int method = -1;               // a QUORVANE_METHOD_ code; QUORVANE_METHOD_NONE when none answered
    int status = 0;                // the library's status for the test
    int exact_status = -1;         // why the exact method did not answer, where `status` says another
                                   // thing (a permutation fallback cut short); -1: `status` says it
    int resamples = 0;             // of the permutation test (read only when it answered); -1: not known
    bool exact_first = true;       // the method was auto, so the exact one was tried first

    // A fallback: --method auto, and the exact method did not answer.
    bool fell_back() const;
    // Why the exact method did not answer (with fell_back()).
    int fallback_status() const { return exact_status >= 0 ? exact_status : status; }
    // A permutation test that the time limit stopped before `asked` resamples.
    bool cut_short(int asked) const;

    // The resamples behind a permutation answer: `asked`, or, where the
    // time limit cut the test short (status TIME_LIMIT), the number R' that
    // its standard error sqrt(p (1 - p) / R') tells (-1 when it tells none,
    // at p = 1).
    void set_resamples(int asked);

    // The p-value is the permutation floor 1/(R+1): no resample reached the
    // statistic, so the true p-value lies below it.
    bool pvalue_upper_bound() const;

    // The asymptotic method answered samples with repeated values: its
    // p-value is that of the tie-free limit, which ignores the ties.
    bool asymptotic_with_ties() const;
};

struct test_report {
    bool table = false;    // rows of a table (with column and groups), else one test
    bool omnibus = false;  // with the fields test, groups (tables) and sizes: omnibus rows may be among them
    int adjust = 0;        // QUORVANE_ADJUST_ code, 0 for none
    std::vector<std::string> files;  // one test of sample files: their names, as given
    std::vector<test_row> rows;
    std::vector<std::string> notes;  // lines after the rows in text ("note: ..."); JSON and CSV carry NaN alone
    long long max_bytes = 0;         // the limits the tests ran under (--max-memory, --max-time), for the
    double max_seconds = 0;          // words of a fallback in text
};

// The words of the report's fields, each as it appears in every format;
// null fields are empty here.
std::string fallback_word(const test_row& r);   // empty unless the exact method was tried and another answered
std::string status_word_of(const test_row& r);  // ok, or why no method answered

std::string render_text(const test_report& report);
std::string render_json(const test_report& report);
std::string render_csv(const test_report& report);

}  // namespace qvcli

#endif
