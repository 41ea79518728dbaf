/*
 * Turns finished test results into text, JSON or CSV. Each renderer takes one ordered list of
 * names from field_names and looks up every row's value by name, so the three formats agree on
 * names and order. json_field decides what a value is and when it is null; text_field builds on it
 * for CSV and text, adding the forms that only a human reader sees. The test_row methods derive
 * facts such as bounds and fallbacks from the stored codes and numbers, so a row's method, status,
 * p-value, standard error and resamples must be settled before rendering.
 */
#include "report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "library_call.h"
#include "number_format.h"
#include "output.h"
#include "quorvane.h"

namespace qvcli {

namespace {

using json = nlohmann::ordered_json;

// True for a fallback answer too, whatever `status` holds: the method code alone decides.
bool answered(const test_row& r) { return r.method != QUORVANE_METHOD_NONE; }
bool permutation(const test_row& r) { return r.method == QUORVANE_METHOD_PERMUTATION; }
// Every code but Holm reads as "bh", including 0; field_names asks for this field only when an
// adjustment was made.
const char* adjustment_word(int how) { return how == QUORVANE_ADJUST_HOLM ? "holm" : "bh"; }

// The field names in the order of every format.
std::vector<std::string> field_names(const test_report& report) {
    // The flags of the report choose the names, not the rows, so all rows share one set. A table
    // with omnibus tests begins column, test, groups, group_x, group_y, sizes, m, n; a plain
    // two-sample test of files begins files, m, n.
    std::vector<std::string> names;
    if (report.table) names = {"column"};
    if (!report.table && !report.files.empty()) names = {"files"};
    if (report.omnibus) names.push_back("test");
    if (report.table && report.omnibus) names.push_back("groups");
    if (report.table) {
        names.push_back("group_x");
        names.push_back("group_y");
    }
    if (report.omnibus) names.push_back("sizes");
    // A table keeps m and n even with omnibus rows, since pairwise rows may stand beside them; a
    // single omnibus test has only sizes.
    if (report.table || !report.omnibus) {
        names.push_back("m");
        names.push_back("n");
    }
    for (const char* k : {"distinct", "statistic", "pvalue", "pvalue_bound", "standard_error", "resamples", "method",
                          "fallback", "status"})
        names.push_back(k);
    if (report.adjust != 0) {
        names.push_back("pvalue_adjusted");
        names.push_back("pvalue_adjusted_bound");
        names.push_back("adjustment");
    }
    return names;
}

// One field of a row as JSON (null where it has no value).
json json_field(const test_report& report, const test_row& r, const std::string& name) {
    if (name == "column") return data_name(r.column);
    if (name == "files") {
        json list = json::array();
        for (const std::string& f : report.files) list.push_back(data_name(f));
        return list;
    }
    if (name == "test") return r.omnibus ? "omnibus" : "pairwise";
    if (name == "groups") {
        json list = json::array();
        if (!r.omnibus) return json::array({data_name(r.group_x), data_name(r.group_y)});
        for (const std::string& g : r.groups) list.push_back(data_name(g));
        return list;
    }
    if (name == "sizes") return r.omnibus ? json(r.sizes) : json::array({r.m, r.n});
    // Must come before the four lookups below: an omnibus row has no pair, and its unused m and n
    // would otherwise show as 0 instead of null.
    if (r.omnibus && (name == "group_x" || name == "group_y" || name == "m" || name == "n")) return nullptr;
    if (name == "group_x") return data_name(r.group_x);
    if (name == "group_y") return data_name(r.group_y);
    if (name == "m") return r.m;
    if (name == "n") return r.n;
    if (name == "distinct") return r.distinct;
    if (name == "statistic") return json_number(r.statistic);
    if (name == "pvalue") return json_number(r.pvalue);
    // The bound is a field of its own, so that pvalue stays a plain number in JSON and CSV.
    if (name == "pvalue_bound") return r.pvalue_upper_bound() ? json("upper") : json(nullptr);
    if (name == "standard_error") return permutation(r) ? json_number(r.standard_error) : json(nullptr);
    // A count of -1 (not known) becomes null here, as does the count of any row that another
    // method answered.
    if (name == "resamples") return permutation(r) && r.resamples > 0 ? json(r.resamples) : json(nullptr);
    if (name == "method") return method_name(r.method);
    if (name == "fallback") return r.fell_back() ? json(fallback_word(r)) : json(nullptr);
    if (name == "status") return status_word_of(r);
    if (name == "pvalue_adjusted") return json_number(r.pvalue_adjusted);
    if (name == "pvalue_adjusted_bound")
        return r.pvalue_adjusted_upper_bound && !std::isnan(r.pvalue_adjusted) ? json("upper") : json(nullptr);
    if (name == "adjustment") return adjustment_word(report.adjust);
    return nullptr;
}

// One name of a list of names joined by commas (groups, files): quoted,
// with its quotes doubled, when it holds a comma or a quote, so that two
// lists never print alike.
std::string list_item(const std::string& name) {
    if (name.find_first_of(",\"") == std::string::npos) return name;
    std::string out = "\"";
    // Groups `a,b` and `c` join as "a,b",c while `a`, `b` and `c` join as a,b,c, which keeps the
    // two lists apart.
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// One field as a string: numbers in their shortest exact form, null as
// `null_text`. For text (`for_text`) names have their control characters
// escaped and a p-value that is an upper bound (the permutation floor, or
// an adjusted value computed from it) reads "< bound".
std::string text_field(const test_report& report, const test_row& r, const std::string& name, const char* null_text,
                       bool for_text) {
    // These text-only forms have to be tried before json_field, which would return the bare number
    // or the name as data.
    if (for_text && name == "pvalue" && r.pvalue_upper_bound()) return "< " + bound_text(r.pvalue);
    if (for_text && name == "pvalue_adjusted" && r.pvalue_adjusted_upper_bound && !std::isnan(r.pvalue_adjusted))
        return "< " + bound_text(r.pvalue_adjusted);
    if (for_text && name == "column") return printable(r.column);
    if (for_text && name == "group_x" && !r.omnibus) return printable(r.group_x);
    if (for_text && name == "group_y" && !r.omnibus) return printable(r.group_y);
    if (for_text && name == "files") {
        std::string out;
        for (const std::string& f : report.files) out += (out.empty() ? "" : ",") + list_item(printable(f));
        return out;
    }
    if (for_text && name == "groups") {
        std::string out;
        for (const std::string& g : r.omnibus ? r.groups : std::vector<std::string>{r.group_x, r.group_y})
            out += (out.empty() ? "" : ",") + list_item(printable(g));
        return out;
    }
    // Everything without a special text form, and every CSV field, goes through json_field, so the
    // rules for null are kept in one place.
    const json j = json_field(report, r, name);
    if (j.is_null()) return null_text;
    if (j.is_array()) {
        // groups and sizes: the items joined by commas (a CSV cell is quoted).
        std::string out;
        for (const json& item : j) {
            if (!out.empty()) out += ",";
            out += item.is_string() ? list_item(item.get<std::string>()) : item.dump();
        }
        return out;
    }
    if (j.is_string()) {
        const std::string& s = j.get_ref<const std::string&>();
        if (name == "statistic" || name == "pvalue" || name == "standard_error" || name == "pvalue_adjusted") {
            // json_number's strings for the values without a decimal form.
            return s == "NaN" ? "nan" : s == "Infinity" ? "inf" : "-inf";
        }
        return s;
    }
    // Only floating-point values need the shortest form; what remains for dump is integers.
    if (j.is_number_float()) return shortest(j.get<double>());
    return j.dump();
}

}  // namespace

// Needs the resample count that set_resamples leaves; with -1 it answers false. The negated
// comparison also turns away a NaN p-value.
bool test_row::pvalue_upper_bound() const {
    // The permutation p-value is (1 + k) / (1 + R) with k resamples at or
    // above the statistic; k = 0 is the floor.
    if (method != QUORVANE_METHOD_PERMUTATION || !(pvalue > 0.0) || resamples < 1) return false;
    // With R = 999, k = 0 gives p = 0.001 and 0.001 * 1000 rounds to 1, a bound; k = 1 gives 0.002
    // and 2, no bound. Rounding absorbs the error of the division, and adding 1 in double cannot
    // overflow an int.
    return std::llround(pvalue * (static_cast<double>(resamples) + 1.0)) == 1;
}

// Ties exist when there are fewer distinct values than values: m = 3, n = 4 and distinct = 6 give
// 6 < 7. The sum is a long long because the sizes together may exceed an int.
bool test_row::asymptotic_with_ties() const {
    if (method != QUORVANE_METHOD_ASYMPTOTIC) return false;
    long long values = 0;
    if (omnibus)
        for (int size : sizes) values += size;
    else
        values = static_cast<long long>(m) + n;
    return distinct < values;
}

// Call after method, status, pvalue and standard_error are filled in, as the count is worked out
// from them.
void test_row::set_resamples(int asked) {
    resamples = asked;
    if (method != QUORVANE_METHOD_PERMUTATION || status != QUORVANE_STATUS_TIME_LIMIT) return;
    const double v = standard_error * standard_error;
    // A zero or NaN standard error tells no count, and dividing by zero is avoided.
    if (!(v > 0.0)) {
        resamples = -1;
        return;
    }
    // Solves the standard error for R': p = 0.2 and an error of 0.04 give 0.16 / 0.0016 = 100
    // resamples. The range test comes before the cast, so NaN or a count above `asked` ends as -1.
    const double count = std::round(pvalue * (1.0 - pvalue) / v);
    resamples = count >= 1.0 && count <= asked ? static_cast<int>(count) : -1;
}

// An answered row with a status other than OK keeps in that status the reason an earlier method
// failed, which is what marks a fallback.
bool test_row::fell_back() const { return exact_first && answered(*this) && status != QUORVANE_STATUS_OK; }

bool test_row::cut_short(int asked) const {
    // An unknown count (-1) differs from `asked` and so counts as cut short; a test stopped with
    // all its resamples done does not.
    return permutation(*this) && status == QUORVANE_STATUS_TIME_LIMIT && resamples != asked;
}

std::string fallback_word(const test_row& r) {
    if (!r.fell_back()) return "";
    return status_word(r.fallback_status());
}

// A fallback still reads "ok" here; its reason appears under the fallback field.
std::string status_word_of(const test_row& r) { return answered(r) ? "ok" : status_word(r.status); }

std::string render_json(const test_report& report) {
    const std::vector<std::string> names = field_names(report);
    auto object = [&](const test_row& r) {
        json j = json::object();
        for (const std::string& k : names) j[k] = json_field(report, r, k);
        return j;
    };
    // A single test is one object, or null without rows; a table is always an array, even when
    // empty.
    if (!report.table) return json_text(report.rows.empty() ? json(nullptr) : object(report.rows[0]));
    json list = json::array();
    for (const test_row& r : report.rows) list.push_back(object(r));
    return json_text(list);
}

std::string render_csv(const test_report& report) {
    const std::vector<std::string> names = field_names(report);
    std::string out;
    for (std::size_t c = 0; c < names.size(); ++c) out += (c ? "," : "") + names[c];
    out += "\r\n";
    for (const test_row& r : report.rows) {
        // Null becomes an empty cell, and csv_field quotes on top of any quotes that list_item
        // added.
        for (std::size_t c = 0; c < names.size(); ++c)
            out += (c ? "," : "") + csv_field(text_field(report, r, names[c], "", false));
        out += "\r\n";
    }
    return out;
}

std::string render_text(const test_report& report) {
    const std::vector<std::string> names = field_names(report);
    bool any_permutation = false;
    for (const test_row& r : report.rows) any_permutation = any_permutation || permutation(r);
    if (!report.table) {
        // One test: a line per field that has a value.
        std::string out;
        if (report.rows.empty()) return out;
        const test_row& r = report.rows[0];
        for (const std::string& k : names) {
            const std::string v = text_field(report, r, k, "", true);
            // Null fields arrive as empty strings, so they get no line at all.
            if (v.empty()) continue;
            out += k + ": " + v;
            if (k == "fallback")
                out += " (" + fallback_words(r.fallback_status(), report.max_bytes, report.max_seconds) + ")";
            out += "\n";
        }
        for (const std::string& note : report.notes) out += "note: " + note + "\n";
        return out;
    }
    // A table: the columns of every format, but those that no row fills.
    bool any_pairwise = false;
    for (const test_row& r : report.rows) any_pairwise = any_pairwise || !r.omnibus;
    std::vector<std::string> shown;
    for (const std::string& k : names) {
        // Only a permutation answer can fill these, since bounds start from the permutation floor;
        // without one they would be columns of dashes.
        if ((k == "standard_error" || k == "resamples" || k == "pvalue_bound" || k == "pvalue_adjusted_bound") &&
            !any_permutation)
            continue;
        if ((k == "group_x" || k == "group_y" || k == "m" || k == "n") && !any_pairwise) continue;
        shown.push_back(k);
    }
    std::vector<std::vector<std::string>> rows = {shown};
    for (const test_row& r : report.rows) {
        std::vector<std::string> cells;
        // A dash marks null, so that an empty cell does not look like a missing column.
        for (const std::string& k : shown) cells.push_back(text_field(report, r, k, "-", true));
        rows.push_back(cells);
    }
    std::string out = text_table(rows);
    for (const std::string& note : report.notes) out += "note: " + note + "\n";
    return out;
}

}  // namespace qvcli
