// Pictures of a two-sample test: the two empirical distribution functions
// with their largest gap, and the exact null distribution of the statistic
// with the observed value and its p-value. Drawn with cairo on its SVG, PNG
// or PDF surface; a build without cairo says that plot is unavailable.
#ifndef QUORVANE_TOOLS_PLOT_H
#define QUORVANE_TOOLS_PLOT_H

#include <string>
#include <vector>

namespace qvcli {

enum class picture_format { svg, png, pdf };

struct picture_size {
    int width = 900;
    int height = 420;
};

// The format of a file name by its extension (.svg, .png, .pdf, in any
// case); usage_error for any other.
picture_format picture_format_of(const std::string& path);
// "WxH", each from 200 to 10000; usage_error otherwise.
picture_size parse_picture_size(const std::string& text);

struct plot_data {
    std::vector<double> x, y;           // the samples
    double statistic = 0.0;             // T of the tie-aware statistic
    double pvalue = 0.0;                // its exact p-value
    std::vector<double> values, probs;  // the exact null: attainable values and P(T = value)
};

// The colours of the null panel, as fractions of full intensity: one stroke
// per attainable value, in `tail_colour` for values at or above the observed
// statistic (those that make up the p-value), else in `null_colour`. The
// largest values, above the observed statistic, that together hold less
// than 1e-4 of the probability are left out, with a note that says so.
constexpr double null_colour[3] = {0.5, 0.5, 0.5};
constexpr double tail_colour[3] = {0.75, 0.125, 0.125};

// Whether this build can draw.
bool plot_available();

// Draws the two panels into `path`. Throws cli_error when the file cannot be
// written or when plot is unavailable.
void draw_plot(const plot_data& d, picture_format format, picture_size size, const std::string& path);

}  // namespace qvcli

#endif
