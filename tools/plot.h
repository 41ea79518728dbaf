// Pictures of a two-sample test: the two empirical distribution functions
// with their largest gap, and the null distribution of the statistic in bins
// with the observed value and its p-value. Drawn with cairo on its SVG, PNG
// or PDF surface; a build without cairo says that plot is unavailable.
#ifndef QUORVANE_TOOLS_PLOT_H
#define QUORVANE_TOOLS_PLOT_H

#include <functional>
#include <string>
#include <vector>

namespace qvcli {

enum class picture_format { svg, png, pdf };

struct picture_size {
    int width = 900;
    int height = 420;
};

// The smallest picture whose text can be laid out without overlaps.
constexpr int least_picture_width = 400;
constexpr int least_picture_height = 300;

// The format of a file name by its extension (.svg, .png, .pdf, in any
// case); usage_error for any other.
picture_format picture_format_of(const std::string& path);
// "WxH", the width from 400 and the height from 300, each up to 10000;
// usage_error otherwise.
picture_size parse_picture_size(const std::string& text);
// cli_error naming the folder when the folder of `path` does not exist or is
// no folder, before anything is computed.
void check_picture_folder(const std::string& path);

// A bar of the null panel: the probability `mass` drawn over [lo, hi), in
// the tail colour when it belongs to the p-value's tail.
struct null_bar {
    double lo = 0, hi = 0, mass = 0;
    bool tail = false;
};

struct plot_data {
    std::vector<double> x, y;          // the samples
    std::string x_name, y_name;        // their names in the legend (the files)
    double statistic = 0.0;            // T of the tie-aware statistic
    double pvalue = 0.0;               // its p-value
    std::string pvalue_method;         // "exact", "permutation" or "asymptotic"
    bool pvalue_upper_bound = false;   // the permutation floor: the true p-value lies below it
    std::vector<double> edges, tails;  // the null: tails[i] = P(T >= edges[i]), edges ascending
    bool exact_null = true;            // else the asymptotic null
    std::string null_note;             // why the null is asymptotic ("" when exact)
    // The attainable statistics and their probabilities, when the exact
    // list is short; empty otherwise (the null is then in edges and tails).
    std::vector<double> values, probs;
    std::vector<null_bar> bars;       // what the null panel draws, from the above
    double beyond_at = 0, beyond = 0;  // P(T >= beyond_at) = beyond, right of the bars
};

// The bin edges of the null panel: equal bins of a 200th of the statistic
// whose limiting upper tail is 1e-4 (`bulk_end`), one edge at the observed
// statistic so that the bins at and above it hold the p-value's tail, from
// 0 or below to just beyond bulk_end. Python's picture uses the same rule.
std::vector<double> null_edges(double statistic, double bulk_end);

// Fills the null of the samples of d and its bars. A short exact null
// (at most `listed_values` attainable statistics, listed within a budget of
// its own) is kept in d.values and d.probs; otherwise d.edges and d.tails
// hold the exact tails at the edges within max_bytes (as the library takes
// it) on `threads` threads, else (beyond the budget or the exact range) the
// asymptotic ones, with the reason in d.null_note. Throws interrupted when
// cancelled and cli_error when the library gives no answer at all.
void tabulate_null(plot_data& d, double max_bytes, int threads, const int* cancel);
constexpr int listed_values = 65536;
constexpr double listed_bytes = 4.0 * 1024 * 1024;

// The bars of d from its null (called by tabulate_null). Where every two
// attainable values lie at least a bin apart, one bar a bin wide centred on
// each value; else one bar for each bin of the edges that holds any
// probability: [edges[i], edges[i+1]) with the exact mass of the values in
// it when they are listed, else tails[i] - tails[i+1]. A bar is in the tail
// when its value, or its bin's lower edge, is at or above the statistic.
void make_bars(plot_data& d);

// ---------------------------------------------------------------------------
// Layout: every text of the picture, placed so that no two overlap and none
// leaves the picture or enters a panel's frame, from the measured extents
// of the texts.

struct box {
    double x = 0, y = 0, w = 0, h = 0;  // top left corner, width, height
    bool overlaps(const box& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
    bool inside(const box& o) const { return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h; }
};

struct text_extent {
    double width = 0, ascent = 0, descent = 0;
};
// The extent of a text at a font size (in the picture's units).
using text_measure = std::function<text_extent(const std::string& text, double size)>;

// A line of a panel's key above its frame: a swatch (line, dashed line or
// filled square) in a colour, then its text.
enum class swatch { none, line, dashed, square };
struct key_entry {
    std::string text;
    swatch mark = swatch::none;
    double colour[3] = {0, 0, 0};
};

// What a panel shows, before layout.
struct panel_spec {
    std::string title, xlabel, ylabel;
    std::vector<key_entry> keys;
    double xlo = 0, xhi = 1, ylo = 0, yhi = 1;  // data ranges of the axes
};

struct placed_text {
    std::string text;
    double size = 11;
    double x = 0, y = 0;    // start of the baseline (for vertical text, its lower end, reading upwards)
    bool vertical = false;  // rotated a quarter turn anticlockwise
    box bounds;
    int key = -1;    // the key entry it belongs to, or -1
    box swatch_box;  // of a key entry with a swatch
};

struct panel_layout {
    box frame;
    std::vector<double> xticks, yticks;
    std::vector<placed_text> texts;  // titles, keys, tick labels, axis labels
};

struct picture_layout {
    double width = 0, height = 0;
    panel_layout left, right;
};

// Lays out two panels side by side on a picture of `size`: font sizes grow
// with the picture, titles and keys wrap at spaces and shrink until they fit
// their panel, tick labels are thinned until they do not touch.
picture_layout lay_out(const panel_spec& left, const panel_spec& right, picture_size size, const text_measure& measure);

// The colours of the null panel, as fractions of full intensity: bins at or
// above the observed statistic (those that make up the p-value) in
// `tail_colour`, the others in `null_colour`.
constexpr double null_colour[3] = {0.5, 0.5, 0.5};
constexpr double tail_colour[3] = {0.75, 0.125, 0.125};

// Whether this build can draw.
bool plot_available();

// The measure of cairo's sans-serif font, as draw_plot uses it.
text_measure cairo_measure();

// The specs of the two panels for d.
panel_spec ecdf_spec(const plot_data& d);
panel_spec null_spec(const plot_data& d);

// Draws the two panels into `path`. Throws cli_error when the file cannot be
// written or when plot is unavailable.
void draw_plot(const plot_data& d, picture_format format, picture_size size, const std::string& path);

}  // namespace qvcli

#endif
