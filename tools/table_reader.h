// Reading a table with a group column and turning it into two-sample tests:
// every tested column against every pair of groups.
#ifndef QUORVANE_TOOLS_TABLE_READER_H
#define QUORVANE_TOOLS_TABLE_READER_H

#include <string>
#include <vector>

namespace qvcli {

struct table_options {
    std::string path;                  // "-" is standard input
    std::string group;                 // the group column: a name, or a number from 1 without a header
    std::vector<std::string> groups;   // the groups to compare; empty: every group
    std::vector<std::string> columns;  // the columns to test; empty: every numeric column
    bool header = true;                // the first row names the columns
    char delimiter = 0;                // 0: tab for a .tsv file, else comma
    bool missing_error = false;        // refuse empty and NA cells instead of leaving them out
    long long max_bytes = 0;           // the most bytes the table's values may hold; 0: no bound
};

// One test: a column's values in two groups, in the order of the rows. The
// values live in the table_tests that holds the test.
struct table_test {
    std::string column;
    std::string group_x, group_y;
    const std::vector<double>* x;
    const std::vector<double>* y;
};

// A tested column's samples, one per chosen group in the order of
// table_tests::groups.
struct table_column {
    std::string name;
    std::vector<const std::vector<double>*> samples;
};

// The tests of a table and the values they read: one sample per tested
// column and group, shared by every test of that column and group.
struct table_tests {
    std::vector<std::vector<std::vector<double>>> samples;  // [tested column][group]
    std::vector<std::string> groups;                        // the chosen groups, in test order
    std::vector<table_column> columns;                      // the tested columns, in test order
    std::vector<table_test> tests;                          // each column's pairs, column after column
    long long bytes = 0;                                    // what the samples hold
};

// Reads the table (RFC 4180 quoting, a UTF-8 byte-order mark and CRLF line
// ends accepted) while parsing it, and returns its tests: for each tested
// column in table order (or the order of `columns`), each pair of groups in
// the order they first occur (or the order of `groups`). A column is numeric
// when its first value that is not missing is a number. Throws cli_error,
// naming the file, line and column, for a row with the wrong number of
// fields, a cell of a tested column that is no finite number, a missing cell
// under `missing_error`, a group or column that does not exist or is named
// twice (in the header, in `groups` or in `columns`), a group without values
// in a tested column, and for a table whose values would hold more than
// `max_bytes`.
table_tests read_table(const table_options& options);

}  // namespace qvcli

#endif
