// Printing doubles so that they read back exactly, as text and as JSON.
#ifndef QUORVANE_TOOLS_NUMBER_FORMAT_H
#define QUORVANE_TOOLS_NUMBER_FORMAT_H

#include <string>

namespace qvcli {

// The shortest decimal form that reads back to the same double; "inf",
// "-inf" and "nan" for the values that have no decimal form.
std::string shortest(double x);

// As shortest, but null for the values JSON cannot hold (infinities, NaN).
std::string json_number(double x);

// A JSON string literal with the necessary escapes.
std::string json_string(const std::string& s);

// A byte count for messages: "1 GiB", "512 MiB", "1500 bytes".
std::string byte_count(long long bytes);

}  // namespace qvcli

#endif
