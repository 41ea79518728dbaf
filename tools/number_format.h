// Printing doubles so that they read back exactly, and byte counts.
#ifndef QUORVANE_TOOLS_NUMBER_FORMAT_H
#define QUORVANE_TOOLS_NUMBER_FORMAT_H

#include <string>

namespace qvcli {

// The shortest decimal form that reads back to the same double; "inf",
// "-inf" and "nan" for the values that have no decimal form.
std::string shortest(double x);

// An upper bound of p read at a glance: p rounded up to two significant
// digits (the permutation floor 1/100001 reads "1e-05").
std::string bound_text(double p);

// A byte count for messages: "1 GiB", "512 MiB", "1500 bytes".
std::string byte_count(long long bytes);
// A byte count rounded for messages about needs: "2.2 GiB", "950 bytes".
std::string about_bytes(long long bytes);

}  // namespace qvcli

#endif
