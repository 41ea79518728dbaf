#include "number_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace qvcli {

std::string shortest(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    char buf[64];
    // Without a format argument to_chars gives the shortest representation
    // that round-trips, choosing between fixed and scientific notation.
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

std::string json_number(double x) {
    if (!std::isfinite(x)) return "null";
    return shortest(x);
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string byte_count(long long bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    long long scale = 1;
    std::string unit = "bytes";
    for (int i = 0; i < 6 && bytes >= scale * 1024 && bytes % (scale * 1024) == 0; ++i) {
        scale *= 1024;
        unit = units[i];
    }
    if (unit == "bytes" && bytes == 1) unit = "byte";
    return std::to_string(bytes / scale) + " " + unit;
}

}  // namespace qvcli
