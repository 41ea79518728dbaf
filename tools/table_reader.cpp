/*
 * Turns a delimited text table into two-sample tests. The bytes go line by line through libcsv,
 * whose callbacks collect the fields of a row and then store the row as a group id plus one number
 * per tested column. The first row fixes the column names, the group column and the tested
 * columns, and later rows are checked against them. Once the input has ended, each stored column
 * is split into one sample per chosen group, and the samples are paired into tests. An error
 * raised inside a callback waits in error_ until control is back outside libcsv.
 */
#include "table_reader.h"

#include <csv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "cli_error.h"
#include "number_format.h"
#include "sample_reader.h"
#include "value_blocks.h"

namespace qvcli {

namespace {

// The longest field accepted; libcsv would otherwise grow its buffer without
// bound on a stream without delimiters.
const std::size_t longest_field = 1 << 20;
// The most fields of one row.
const std::size_t longest_row = 1 << 16;

// The characters libcsv trims around an unquoted field. In a tab-separated table the tab is the
// delimiter, so it must not count as space too.
int space_only(unsigned char c) { return c == ' '; }
int space_or_tab(unsigned char c) { return c == ' ' || c == '\t'; }

// Compares without regard to case, but lowers only the letters of s, so tail must be given in
// lower case: "DATA.TSV" ends with ".tsv".
bool ends_with(const std::string& s, const std::string& tail) {
    if (s.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

// The match is exact: "na" and "N/A" are text, not missing. An unquoted cell of spaces arrives
// here already trimmed to empty.
bool is_missing(const std::string& cell) { return cell.empty() || cell == "NA"; }

std::string quote_name(const std::string& name) { return quote_token(name); }

class table_parser {
public:
    // Keeps a reference to options, which must therefore outlive the parser.
    explicit table_parser(const table_options& options)
        : opt_(options), name_(options.path == "-" ? std::string(stdin_name) : options.path) {
        // A delimiter given explicitly wins over the file's ending. Standard input has the path
        // "-", which has no ending, so it is read with commas unless told otherwise.
        const char delim = options.delimiter ? options.delimiter : ends_with(options.path, ".tsv") ? '\t' : ',';
        // CSV_STRICT makes a stray quote a parse error instead of part of the text, and
        // CSV_STRICT_FINI does the same for a quote still open when the input ends.
        if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI) != 0) throw std::bad_alloc();
        csv_set_delim(&parser_, static_cast<unsigned char>(delim));
        csv_set_space_func(&parser_, delim == '\t' ? space_only : space_or_tab);
    }
    ~table_parser() { csv_free(&parser_); }
    // The parser owns libcsv's buffer, which the destructor frees; a copy would free it a second
    // time.
    table_parser(const table_parser&) = delete;
    table_parser& operator=(const table_parser&) = delete;

    // Runs the whole read and may be called once: the line counter, the stored rows and the libcsv
    // state are not reset.
    table_tests read() {
        const bool is_stdin = opt_.path == "-";
        std::FILE* f = is_stdin ? stdin : std::fopen(opt_.path.c_str(), "rb");
        if (f == nullptr) throw cli_error(opt_.path + ": " + std::strerror(errno));
        // Closes the file on every way out, exceptions included, but leaves standard input open
        // because this function did not open it.
        struct closer {
            std::FILE* f;
            bool own;
            ~closer() {
                if (own) std::fclose(f);
            }
        } close_at_exit{f, !is_stdin};
        char buf[65536];
        std::size_t got;
        bool first_chunk = true;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
            std::size_t start = 0;
            // Skips a UTF-8 byte-order mark, which would otherwise become part of the first
            // column's name. fread returns fewer bytes than asked only at the end or on an error,
            // so the mark is never split between two chunks.
            if (first_chunk && got >= 3 && std::memcmp(buf, "\xEF\xBB\xBF", 3) == 0) start = 3;
            first_chunk = false;
            feed(buf + start, got - start);
        }
        // Checked before the parser is finished, so that a failed read is reported as such and not
        // as a quote left open by the cut-off text.
        if (std::ferror(f)) throw cli_error(name_ + ": " + std::strerror(errno));
        // A quote left open at the end is reported at the last line.
        if (ended_with_newline_) --line_;
        // Delivers the last row when the input does not end with a newline. That row goes through
        // the same callbacks, hence one more rethrow.
        if (csv_fini(&parser_, on_field, on_row, this) != 0) fail_parse();
        rethrow();
        return tests();
    }

private:
    // Feeds one line at a time, so that the callbacks know the line number.
    void feed(const char* data, std::size_t size) {
        // Each pass hands over the bytes up to and including the next newline, or the rest of the
        // chunk. "a,b\n1,2" goes in as 4 bytes and then 3; the unfinished second line continues
        // with the next chunk, and line_ stays the same meanwhile.
        while (size > 0) {
            const char* nl = static_cast<const char*>(std::memchr(data, '\n', size));
            const std::size_t part = nl ? static_cast<std::size_t>(nl - data) + 1 : size;
            // csv_parse stops early on an error, so a count below part means failure.
            if (csv_parse(&parser_, data, part, on_field, on_row, this) != part) fail_parse();
            rethrow();
            // entry_pos is the length so far of the field still being read. It is looked at
            // between pieces of at most 65536 bytes, so the buffer can pass the limit by no more
            // than one piece.
            if (parser_.entry_pos > longest_field)
                throw cli_error(where() + "a field of more than " + std::to_string(longest_field) + " bytes");
            // Counted only after the line was parsed, so errors from its callbacks carry its own
            // number. Newlines inside quoted fields count as well, so a row spread over several
            // lines is reported at the line where it ends.
            if (nl) ++line_;
            ended_with_newline_ = nl != nullptr;
            data += part;
            size -= part;
        }
    }

    [[noreturn]] void fail_parse() {
        // Both codes mean that the field buffer could not grow, which is a matter of memory and
        // not of the table's text.
        if (csv_error(&parser_) == CSV_ENOMEM || csv_error(&parser_) == CSV_ETOOBIG) throw std::bad_alloc();
        throw cli_error(where() +
                        "malformed quoted field (a quote inside an unquoted field, text after a "
                        "closing quote, or a quote that is never closed)");
    }

    // Exceptions must not pass through libcsv's C frames: the callbacks keep
    // the first one and the feeding loop rethrows it.
    void rethrow() {
        if (error_) {
            // error_ is emptied before the throw, while the local copy keeps the exception alive.
            std::exception_ptr e = error_;
            error_ = nullptr;
            std::rethrow_exception(e);
        }
    }

    // Called by libcsv for each field. s points into libcsv's own buffer, which the next field
    // overwrites, so the bytes are copied into row_.
    static void on_field(void* s, std::size_t len, void* self) {
        table_parser* p = static_cast<table_parser*>(self);
        // libcsv goes on calling back for the rest of the piece after a failure; these calls are
        // ignored so that the first error is the one reported.
        if (p->error_) return;
        try {
            // A row longer than the header (or than any sensible table) fails
            // at once, so that a line that never ends holds bounded memory.
            // (Rows a little too long are counted whole, for an exact message.)
            const std::size_t limit = p->names_.empty() ? longest_row : p->names_.size() + longest_row;
            if (p->row_.size() >= limit)
                throw cli_error(p->where() + "more than " + std::to_string(limit) + " fields" +
                                (p->names_.empty() ? std::string(" on one line")
                                                   : std::string(", where ") +
                                                         (p->opt_.header ? "the header has " : "the first row has ") +
                                                         std::to_string(p->names_.size())));
            p->row_.emplace_back(static_cast<const char*>(s), len);
        } catch (...) {
            p->error_ = std::current_exception();
        }
    }

    // Called by libcsv at the end of each row. Blank lines do not get here, because libcsv skips
    // them, so a row has at least one field.
    static void on_row(int, void* self) {
        table_parser* p = static_cast<table_parser*>(self);
        if (p->error_) return;
        try {
            p->end_row();
        } catch (...) {
            p->error_ = std::current_exception();
        }
        // Cleared whether or not end_row threw, so the next row starts empty.
        p->row_.clear();
    }

    std::string where() const { return name_ + ":" + std::to_string(line_) + ": "; }
    // Needs names_ to be filled, so it can be used only after start has run.
    std::string column_where(std::size_t c) const { return where() + "column " + quote_name(names_[c]) + ": "; }

    void end_row() {
        // names_ is empty only before the first row. Without a header, that row goes on below and
        // is stored as data too.
        if (names_.empty()) {
            start(opt_.header);
            if (opt_.header) return;
        }
        // Must come before row_ is indexed: group_col_ and the column indexes are below
        // names_.size(), not necessarily below the length of this row.
        if (row_.size() != names_.size())
            throw cli_error(where() + std::to_string(row_.size()) + " field" + (row_.size() == 1 ? "" : "s") +
                            ", where " + (opt_.header ? "the header has " : "the first row has ") +
                            std::to_string(names_.size()));
        // A row without a group is still stored, with -1, so that the group ids and the columns
        // stay equally long and row r means the same in all of them.
        int group = -1;
        const std::string& label = row_[group_col_];
        if (is_missing(label)) {
            if (opt_.missing_error)
                throw cli_error(column_where(group_col_) +
                                "missing group (empty or NA); --missing omit leaves "
                                "such rows out");
        } else {
            // Ids are given in order of first occurrence and index group_names_: the labels b, a,
            // b become 0, 1, 0.
            auto it = group_ids_.find(label);
            if (it == group_ids_.end()) {
                it = group_ids_.emplace(label, static_cast<int>(group_names_.size())).first;
                group_names_.push_back(label);
                names_bytes_ += name_bytes(label);
            }
            group = it->second;
        }
        // Runs after a new group name was counted and before anything of the row is stored, so the
        // bound is kept and not merely noticed once passed.
        check_room_for_row();
        row_group_.push_back(group);
        // Each tested column gets exactly one value here unless an exception ends the reading.
        for (std::size_t k = 0; k < tested_.size(); ++k) {
            column& col = tested_[k];
            const std::string& cell = row_[col.index];
            double v = std::numeric_limits<double>::quiet_NaN();
            // A missing cell leaves the column's state alone, so leading gaps do not decide
            // whether a column is numeric.
            if (is_missing(cell)) {
                if (opt_.missing_error)
                    throw cli_error(column_where(col.index) +
                                    "missing value (empty or NA); --missing omit leaves such cells out");
            } else {
                bool out_of_range = false;
                const bool parsed = parse_double(cell, v, out_of_range);
                // Text that parses to NaN is refused like other text, since NaN marks a missing
                // value in the stored column.
                const bool ok = parsed && !std::isnan(v);
                const std::string problem = column_where(col.index) + value_problem(cell, parsed, out_of_range, v) +
                                            "; choose the columns to test with --columns";
                if (!ok && col.state == column::unknown && !col.chosen) {
                    // Text so far: a text column (not tested) unless a number
                    // follows, which makes this cell an error.
                    if (col.first_bad.empty()) col.first_bad = problem;
                    // A value is stored even for text, to keep the column aligned with the rows
                    // should it be looked at row by row.
                    col.values.push_back(v);
                    continue;
                }
                // Reached for a column already known to be numeric, or one named by --columns,
                // where text is never accepted.
                if (!ok) throw cli_error(problem);
                if (!col.first_bad.empty()) throw cli_error(col.first_bad);
                // Infinity parses as a number, so it is refused separately, even in a column not
                // chosen by name. It comes after the check above so that the earlier bad cell is
                // reported first.
                if (std::isinf(v)) throw cli_error(problem);
                col.state = column::numeric;
            }
            col.values.push_back(v);
        }
    }

    // A group name in the group table and the map that finds it.
    static long long name_bytes(const std::string& name) { return 2 * static_cast<long long>(name.size()) + 128; }

    // Before a data row is stored: the blocks after it, the group names, and
    // room for the samples of one column, which are made from its blocks
    // while they are still held, must fit in the bound.
    void check_room_for_row() const {
        if (opt_.max_bytes <= 0) return;
        // Uses the size after one more push, because the blocks may have to grow to take this row.
        long long bytes = row_group_.bytes_after_push() + names_bytes_;
        long long largest = 0;
        for (const column& col : tested_) {
            const long long after = col.values.bytes_after_push();
            bytes += after;
            largest = std::max(largest, after);
        }
        // Columns are turned into samples one at a time and then released, so only one is held
        // twice, at worst the largest. With 4000 bytes of group ids and names and two columns of
        // 8000, the need is 20000 + 8000 = 28000.
        if (bytes + largest > opt_.max_bytes) fail_held();
    }
    [[noreturn]] void fail_held() const {
        throw cli_error(where() + "the values read, with the samples the tests are made of, need more than " +
                        byte_count(opt_.max_bytes) +
                        " (--max-memory); raise --max-memory, or test fewer columns with --columns");
    }

    // Returns an index from 0. With a header, wanted is a column name and must match exactly;
    // without one, it is a number from 1, so "2" gives 1.
    std::size_t find_column(const std::string& wanted, const char* option) const {
        if (opt_.header) {
            for (std::size_t c = 0; c < names_.size(); ++c)
                if (names_[c] == wanted) return c;
            std::string all;
            for (std::size_t c = 0; c < names_.size(); ++c) all += (c ? ", " : "") + names_[c];
            throw cli_error(where() + option + ": no column " + quote_name(wanted) + " (the columns are: " + all + ")");
        }
        char* end = nullptr;
        errno = 0;
        const long k = std::strtol(wanted.c_str(), &end, 10);
        // strtol alone would let several bad inputs through: an empty text also ends at '\0', "2x"
        // stops at the x, and a number too large only sets errno. k < 1 is tested before the cast,
        // which would turn a negative number into a huge one.
        if (wanted.empty() || *end != '\0' || errno != 0 || k < 1 || static_cast<std::size_t>(k) > names_.size())
            throw cli_error(where() + option + ": no column " + quote_name(wanted) + "; without a header, columns " +
                            "are numbered 1 to " + std::to_string(names_.size()));
        return static_cast<std::size_t>(k - 1);
    }

    // The first row: the header, or the first data row without one.
    void start(bool header) {
        if (header) {
            names_ = row_;
            // A name given to two columns would make --group and --columns
            // ambiguous, and the results could not say which was tested.
            std::unordered_map<std::string, std::size_t> first;
            for (std::size_t c = 0; c < names_.size(); ++c) {
                // emplace keeps the first entry, so on a repeated name it still holds the earlier
                // position: the header a,b,a reports columns 1 and 3.
                const auto it = first.emplace(names_[c], c);
                if (!it.second)
                    throw cli_error(where() + "columns " + std::to_string(it.first->second + 1) + " and " +
                                    std::to_string(c + 1) + " are both named " + quote_name(names_[c]) +
                                    "; give each column its own name, or read the table with --no-header and name "
                                    "columns by their numbers (the header row is then data)");
            }
        } else {
            // The numbers serve as names from here on, in error messages and in the results.
            for (std::size_t c = 0; c < row_.size(); ++c) names_.push_back(std::to_string(c + 1));
        }
        group_col_ = find_column(opt_.group, "--group");
        // Without --columns every column but the group column is a candidate, and those that turn
        // out to hold text are dropped in tests.
        if (opt_.columns.empty()) {
            for (std::size_t c = 0; c < names_.size(); ++c)
                if (c != group_col_) tested_.push_back(column(c, false));
        } else {
            for (const std::string& wanted : opt_.columns) {
                const std::size_t c = find_column(wanted, "--columns");
                if (c == group_col_)
                    throw cli_error(where() + "--columns: " + quote_name(wanted) + " is the group column");
                // Compared by position and not by spelling, so without a header "2" and "02" count
                // as the same column.
                for (const column& earlier : tested_)
                    if (earlier.index == c)
                        throw cli_error(where() + "--columns: column " + quote_name(names_[c]) + " named twice");
                tested_.push_back(column(c, true));
            }
        }
    }

    // Turns the stored rows into the result. It empties each column as it goes, so it can run only
    // once.
    table_tests tests() {
        // No names means that not even a first row came; names without rows means that the table
        // has a header and nothing else.
        if (names_.empty()) throw cli_error(name_ + ": empty table: no rows");
        if (row_group_.empty()) throw cli_error(name_ + ": the table has no data rows");
        const std::string group_name = quote_name(names_[group_col_]);
        // Group ids in test order; this order decides the samples of each column and which group
        // of a pair is x.
        std::vector<int> chosen;
        if (opt_.groups.empty()) {
            for (std::size_t g = 0; g < group_names_.size(); ++g) chosen.push_back(static_cast<int>(g));
        } else {
            for (const std::string& wanted : opt_.groups) {
                auto it = group_ids_.find(wanted);
                if (it == group_ids_.end())
                    throw cli_error(name_ + ": --groups: no group " + quote_name(wanted) + " in column " + group_name);
                for (int g : chosen)
                    if (g == it->second)
                        throw cli_error(name_ + ": --groups: group " + quote_name(wanted) +
                                        " named twice; a group is not tested against itself");
                chosen.push_back(it->second);
            }
        }
        if (chosen.size() < 2)
            throw cli_error(
                name_ + ": column " + group_name + " holds " +
                (chosen.empty() ? std::string("no group") : "only the group " + quote_name(group_names_[chosen[0]])) +
                "; a test needs two");
        // Indexed by group id, so that the loops over the rows need no search.
        std::vector<char> is_chosen(group_names_.size(), 0);
        for (int g : chosen) is_chosen[g] = 1;
        table_tests out;
        out.samples.reserve(tested_.size());  // the tests point into it
        for (int g : chosen) out.groups.push_back(group_names_[g]);
        bool any = false;
        // The bytes still held in blocks, lowered as columns are released, for the memory check of
        // each column.
        long long blocks = row_group_.bytes();
        for (const column& col : tested_) blocks += col.values.bytes();
        for (column& col : tested_) {
            // A column with nothing but missing cells is also unknown but has no first_bad. It is
            // not dropped here, and fails below because its groups have no values.
            if (col.state == column::unknown && !col.first_bad.empty()) {  // a text column
                // The size must be read before clear, here and at the end of the loop.
                blocks -= col.values.bytes();
                col.values.clear();
                continue;
            }
            any = true;
            // The values of each chosen group, in row order, each sample
            // allocated once at its size; the column's blocks go once they
            // are sorted out.
            std::vector<std::size_t> count(group_names_.size(), 0);
            {
                // Both cursors must advance on every row, also for rows not counted, or values
                // would be matched with the wrong groups.
                value_blocks<int>::cursor group(row_group_);
                value_blocks<double>::cursor value(col.values);
                for (std::size_t r = 0; r < row_group_.size(); ++r) {
                    const int g = group.next();
                    const double v = value.next();
                    // g is tested first because -1 must not index is_chosen.
                    if (g >= 0 && is_chosen[g] && !std::isnan(v)) ++count[g];
                }
            }
            long long bytes = 0;
            for (int g : chosen) {
                if (count[g] == 0)
                    throw cli_error(name_ + ": column " + quote_name(names_[col.index]) + ": group " +
                                    quote_name(group_names_[g]) + " has no values");
                bytes += static_cast<long long>(count[g] * sizeof(double));
            }
            // At this moment the column exists twice, in its blocks and in the samples about to be
            // allocated, next to the samples of earlier columns.
            if (opt_.max_bytes > 0 && blocks + names_bytes_ + out.bytes + bytes > opt_.max_bytes) fail_held();
            // One entry per group of the table, indexed by group id; groups not chosen keep an
            // empty vector.
            out.samples.emplace_back(group_names_.size());
            std::vector<std::vector<double>>& by_group = out.samples.back();
            for (int g : chosen) by_group[g].reserve(count[g]);
            {
                value_blocks<int>::cursor group(row_group_);
                value_blocks<double>::cursor value(col.values);
                for (std::size_t r = 0; r < row_group_.size(); ++r) {
                    const int g = group.next();
                    const double v = value.next();
                    // The condition must match that of the counting pass, so that each sample
                    // fills exactly what was reserved.
                    if (g >= 0 && is_chosen[g] && !std::isnan(v)) by_group[g].push_back(v);
                }
            }
            blocks -= col.values.bytes();
            col.values.clear();
            out.bytes += bytes;
            out.columns.push_back(table_column{names_[col.index], {}});
            for (int g : chosen) out.columns.back().samples.push_back(&by_group[g]);
            // Each pair once, the earlier group first: A, B, C give A-B, A-C and B-C, k(k-1)/2
            // tests for k groups.
            for (std::size_t a = 0; a < chosen.size(); ++a)
                for (std::size_t b = a + 1; b < chosen.size(); ++b)
                    out.tests.push_back(table_test{names_[col.index], group_names_[chosen[a]], group_names_[chosen[b]],
                                                   &by_group[chosen[a]], &by_group[chosen[b]]});
        }
        if (!any) throw cli_error(name_ + ": no numeric column to test besides the group column " + group_name);
        // The tests point to vectors held by out.samples. Moving a vector keeps its elements where
        // they are, so these pointers stay valid in the caller's result; a copy would still point
        // into the original.
        return out;
    }

    struct column {
        // A column leaves unknown at its first finite number and never goes back. One that ends
        // unknown with a first_bad is a text column.
        enum state_t { unknown, numeric };
        column(std::size_t i, bool c) : index(i), chosen(c) {}
        std::size_t index;
        bool chosen;  // named by --columns: must be numeric
        state_t state = unknown;
        std::string first_bad;        // the message for the first cell that is no number, while no number came
        value_blocks<double> values;  // one per data row, NaN where missing
    };

    const table_options& opt_;
    std::string name_;
    csv_parser parser_;
    std::exception_ptr error_;
    long line_ = 1;
    bool ended_with_newline_ = false;
    std::vector<std::string> row_;
    // Empty until the first row has been read, which end_row relies on to recognise that row.
    std::vector<std::string> names_;
    std::size_t group_col_ = 0;
    std::vector<column> tested_;
    value_blocks<int> row_group_;  // group of each data row, -1 where missing
    long long names_bytes_ = 0;    // what the group names hold, as name_bytes counts it
    // Indexed by group id; group_ids_ is the inverse and must grow together with it.
    std::vector<std::string> group_names_;
    std::unordered_map<std::string, int> group_ids_;
};

}  // namespace

table_tests read_table(const table_options& options) {
    table_parser parser(options);
    return parser.read();
}

}  // namespace qvcli
