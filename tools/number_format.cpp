#include "number_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// %.1e rounds to nearest; where that is below p, one more in the second
// digit, so that the text stays a bound.
std::string bound_text(double p) {
    if (!(p > 0.0) || !std::isfinite(p)) return shortest(p);
    char text[32];
    std::snprintf(text, sizeof text, "%.1e", p);
    double bound = std::strtod(text, nullptr);
    if (bound < p) {  // rounded down: one more in the second digit
        const char* e = std::strchr(text, 'e');
        const double unit = std::pow(10.0, std::atoi(e + 1) - 1);
        std::snprintf(text, sizeof text, "%.1e", bound + unit);
        bound = std::strtod(text, nullptr);
    }
    return shortest(bound >= p ? bound : p);
}

std::string byte_count(long long bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    long long scale = 1;
    std::string unit = "bytes";
    // 1048576 becomes "1 MiB", but 1536 stays "1536 bytes". Testing i first keeps scale * 1024
    // from overflowing once scale has reached 2^60.
    for (int i = 0; i < 6 && bytes >= scale * 1024 && bytes % (scale * 1024) == 0; ++i) {
        scale *= 1024;
        unit = units[i];
    }
    if (unit == "bytes" && bytes == 1) unit = "byte";
    return std::to_string(bytes / scale) + " " + unit;
}

std::string about_bytes(long long bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return byte_count(bytes);
    double v = static_cast<double>(bytes) / 1024;
    int u = 0;
    while (v >= 1024 && u < 5) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    // One decimal below 10, none from there on: 1536 gives "1.5 KiB" and 20480 gives "20 KiB".
    std::snprintf(buf, sizeof buf, v < 10 ? "%.1f %s" : "%.0f %s", v, units[u]);
    return buf;
}

}  // namespace qvcli
