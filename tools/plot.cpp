/*
 * Builds a two-panel picture, the empirical distribution functions on the left and the null
 * distribution of the statistic on the right, and writes it as SVG, PNG or PDF. tabulate_null
 * fills the plot data with edges, tails or listed values and has make_bars turn them into bars;
 * ecdf_spec and null_spec derive words, ranges and legend keys from that data, and lay_out turns
 * the two specs into positions with the help of a text measure. draw_plot then runs specs, layout
 * and drawing through cairo, so the null must be tabulated before it is called. Without cairo, the
 * layout still works with estimated text sizes, but drawing throws.
 */
#include "plot.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli_error.h"
#include "library_call.h"
#include "number_format.h"
#include "quorvane.h"
#include "sample_reader.h"

#if QUORVANE_CLI_CAIRO
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#endif

namespace qvcli {

picture_format picture_format_of(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    // The last dot of the whole path counts, not that of the last component: "out.d/plot" yields
    // "d/plot", which matches no format and is refused.
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
    // which bytes above 0x7F would give where char is signed.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "svg") return picture_format::svg;
    if (ext == "png") return picture_format::png;
    if (ext == "pdf") return picture_format::pdf;
    throw usage_error("invalid argument " + quote_token(path) +
                      " for '--output': the name must end in .svg, .png or .pdf, which chooses the format");
}

picture_size parse_picture_size(const std::string& text) {
    picture_size size;
    const char* first = text.data();
    const char* last = first + text.size();
    const std::from_chars_result w = std::from_chars(first, last, size.width);
    // For "900x420" the first number stops at the x. The test w.ptr < last comes before the
    // dereference, so "900" alone fails without reading past the end; a number too large for the
    // type fails through ec.
    bool ok = w.ec == std::errc() && w.ptr != first && w.ptr < last && (*w.ptr == 'x' || *w.ptr == 'X');
    if (ok) {
        const std::from_chars_result h = std::from_chars(w.ptr + 1, last, size.height);
        // The second number must run to the end of the text and have digits, so "900x" and
        // "900x420px" are both refused.
        ok = h.ec == std::errc() && h.ptr == last && h.ptr != w.ptr + 1;
    }
    if (!ok || size.width > 10000 || size.height > 10000)
        throw usage_error("invalid argument " + quote_token(text) +
                          " for '--size': expected WIDTHxHEIGHT, such as 900x420, each at most 10000");
    if (size.width < least_picture_width || size.height < least_picture_height)
        throw usage_error("invalid argument " + quote_token(text) + " for '--size': the picture must be at least " +
                          std::to_string(least_picture_width) + "x" + std::to_string(least_picture_height) +
                          " for its text to fit");
    return size;
}

void check_picture_folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // A bare file name lies in the current folder, so there is nothing to check; "/a.png" has its
    // slash at 0 and is checked against the root instead of an empty name.
    if (slash == std::string::npos) return;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
        throw cli_error(path + ": cannot write the picture: the folder " + quote_token(folder) + " does not exist");
    if (!S_ISDIR(st.st_mode))
        throw cli_error(path + ": cannot write the picture: " + quote_token(folder) + " is not a folder");
}

std::vector<double> null_edges(double statistic, double bulk_end) {
    // A bulk_end that is NaN, infinite or not positive falls back to the statistic, or to 1 when
    // the statistic is smaller, so the width stays positive.
    const double end = bulk_end > 0.0 && std::isfinite(bulk_end) ? bulk_end : std::max(statistic, 1.0);
    const double width = end / 200.0;
    const long long below = static_cast<long long>(std::ceil(statistic / width));
    // Edges are counted from the statistic, so that it falls on an edge whenever it is in range.
    // With statistic 0.505 and bulk_end 2 the width is 0.01, below is 51 and above is 150: 202
    // edges from -0.005 to 2.005. A statistic beyond the bulk makes above negative and the edges
    // stop near the bulk's end; the max keeps at least two edges, hence one bin.
    const long long above = std::max(static_cast<long long>(std::floor((end - statistic) / width)) + 1, -below + 1);
    std::vector<double> edges;
    for (long long k = -below; k <= above; ++k) edges.push_back(statistic + width * static_cast<double>(k));
    return edges;
}

namespace {

// The exact list of attainable statistics and their probabilities into
// d.values and d.probs, when it is short and fits a small budget of its
// own (so that a long null is refused within milliseconds); false otherwise.
bool list_null(plot_data& d, double max_bytes) {
    const int m = static_cast<int>(d.x.size()), n = static_cast<int>(d.y.size());
    // A max_bytes below 1, including the 0 that stands for no limit, still gets listed_bytes here;
    // a smaller limit given by the user is respected.
    const double budget = max_bytes >= 1.0 && max_bytes < listed_bytes ? max_bytes : listed_bytes;
    int capacity = 0, count = 0, status = QUORVANE_STATUS_INTERNAL;
    // The first call passes zero capacity and null arrays and serves to learn the count; the
    // second fills arrays of exactly that size. Status starts as an internal error, so it reads as
    // success only if the library sets it.
    CvMTestNullDistTies(d.x.data(), &m, d.y.data(), &n, &capacity, &budget, nullptr, nullptr, &count, &status);
    if (status != QUORVANE_STATUS_OK || count < 1 || count > listed_values) return false;
    d.values.assign(static_cast<std::size_t>(count), NAN);
    d.probs.assign(static_cast<std::size_t>(count), NAN);
    capacity = count;
    CvMTestNullDistTies(d.x.data(), &m, d.y.data(), &n, &capacity, &budget, d.values.data(), d.probs.data(), &count,
                        &status);
    if (status == QUORVANE_STATUS_OK && count == capacity) return true;
    // make_bars chooses its method by whether d.values is empty, so a half-filled list must not
    // survive a failure.
    d.values.clear();
    d.probs.clear();
    return false;
}

}  // namespace

// Tries the sources of the null in order: the short exact list, then exact tails at the edges
// under the user's memory limit, then the asymptotic tails. Needs d.x, d.y and d.statistic set; it
// replaces edges, tails, values, probs, bars, exact_null and null_note.
void tabulate_null(plot_data& d, double max_bytes, int threads, const int* cancel) {
    const int m = static_cast<int>(d.x.size()), n = static_cast<int>(d.y.size()), one = 1;
    const double alpha = 1e-4;
    // The bulk ends at the asymptotic critical value for a tail of 1e-4, so about that much
    // probability is left to the right of the bins. Should no value be written, the NaN sends
    // null_edges to its fallback.
    double bulk_end = NAN;
    CvMTestCritValAsymp(&m, &n, &alpha, &one, &bulk_end);
    d.edges = null_edges(d.statistic, bulk_end);
    d.tails.assign(d.edges.size(), NAN);
    // list_null can return before it touches these arrays, so values of an earlier call are
    // dropped here; otherwise make_bars would draw them.
    d.values.clear();
    d.probs.clear();
    if (list_null(d, max_bytes)) {
        d.exact_null = true;
        d.null_note.clear();
        make_bars(d);
        return;
    }
    const int count = static_cast<int>(d.edges.size());
    int status = QUORVANE_STATUS_INTERNAL;
    // Fills d.tails with P(T >= edge) for each edge, from which make_bars takes differences. This
    // call gets the user's own memory limit, not the small budget of list_null, and can be stopped
    // through cancel.
    CvMTestNullTails(d.x.data(), &m, d.y.data(), &n, d.edges.data(), &count, &max_bytes, &threads, cancel,
                     d.tails.data(), &status);
    d.exact_null = status == QUORVANE_STATUS_OK;
    switch (status) {
        case QUORVANE_STATUS_OK:
            d.null_note.clear();
            make_bars(d);
            return;
        case QUORVANE_STATUS_CANCELLED:
            // A cancelled computation ends the command's work here instead of falling back to the
            // asymptotic null, which the user did not ask for.
            throw interrupted{};
        case QUORVANE_STATUS_BUDGET:
            d.null_note = "asymptotic: the exact null needs more than --max-memory";
            break;
        case QUORVANE_STATUS_OUT_OF_RANGE:
            d.null_note = "asymptotic: sizes beyond the exact range";
            break;
        case QUORVANE_STATUS_NO_MEMORY:
            d.null_note = "asymptotic: memory ran out for the exact null";
            break;
        default:
            throw cli_error("the library gave no null distribution for sizes " + std::to_string(m) + " and " +
                            std::to_string(n) + ": " + status_sentence(status) + " (" + status_word(status) + ")");
    }
    // Reached only with null_note set and exact_null false, which null_spec turns into the title
    // and a legend line. The asymptotic values overwrite whatever the exact attempt left in
    // d.tails.
    CvMTestPValAsymp(&m, &n, d.edges.data(), &count, d.tails.data());
    make_bars(d);
}

// Rebuilds d.bars, and beyond and beyond_at with them, from the listed values if there are any,
// else from d.tails. In the second case d.edges must not be empty and d.tails must be as long as
// it.
void make_bars(plot_data& d) {
    d.bars.clear();
    const double width = d.edges.size() > 1 ? d.edges[1] - d.edges[0] : 1.0;
    // An edge at the statistic: values a rounding below it belong above.
    const double slack = width * 1e-6, level = d.statistic - slack;
    if (!d.values.empty()) {
        bool apart = true;
        // Assumes the list ascends. With neighbours at least one bin width apart, each value can
        // have a bar of its own, centred on it, without overlap; a single value passes too.
        // Otherwise the list is summed into the bins.
        for (std::size_t k = 1; k < d.values.size(); ++k) apart = apart && d.values[k] - d.values[k - 1] >= width;
        if (apart) {
            for (std::size_t k = 0; k < d.values.size(); ++k)
                d.bars.push_back({d.values[k] - width / 2, d.values[k] + width / 2, d.probs[k], d.values[k] >= level});
            // The list is complete, so no probability lies beyond the last bar, and the zero keeps
            // the legend line about it away.
            d.beyond_at = d.values.back();
            d.beyond = 0.0;
            return;
        }
        // The exact tail at each edge, added from the far end of the list.
        d.tails.assign(d.edges.size(), 0.0);
        double above = 0.0;
        // Edges and values are walked downwards together, so each probability is added once. With
        // values 0.1, 0.104 and 0.2 of probability 0.5, 0.3 and 0.2 and edges 0, 0.1 and 0.2, the
        // tails become 1, 1 and 0.2.
        std::size_t k = d.values.size();
        for (std::size_t i = d.edges.size(); i-- > 0;) {
            while (k > 0 && d.values[k - 1] >= d.edges[i] - slack) above += d.probs[--k];
            // Rounding in the sum may carry it slightly over 1.
            d.tails[i] = std::min(above, 1.0);
        }
    }
    std::size_t last = 0;
    for (std::size_t i = 0; i + 1 < d.edges.size(); ++i) {
        const double mass = d.tails[i] - d.tails[i + 1];
        // Written as a negation so that a NaN is skipped as well as an empty bin. In the example
        // above the bin from 0 to 0.1 has no mass and the one from 0.1 to 0.2 has 0.8.
        if (!(mass > 0.0)) continue;
        d.bars.push_back({d.edges[i], d.edges[i + 1], mass, d.edges[i] >= level});
        last = i;
    }
    // The upper edge of the last bar drawn; what the tail still holds there is reported in the
    // legend by null_spec. In the example that is 0.2 at 0.2. The min guards the case of a single
    // edge.
    const std::size_t after = std::min(last + 1, d.edges.size() - 1);
    d.beyond_at = d.edges[after];
    d.beyond = d.tails[after];
}

namespace {

// Red, green and blue from 0 to 1. ecdf_spec copies these into the legend keys and draw_ecdfs
// strokes with them, so a curve and its key cannot drift apart.
const double x_colour[3] = {0.12, 0.47, 0.71};
const double y_colour[3] = {0.85, 0.45, 0.05};
const double gap_colour[3] = {0.1, 0.1, 0.1};

// A value with a few significant digits, for labels.
std::string short_number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

std::string tick_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// Round tick steps (1, 2 or 5 times a power of ten) for about `want` ticks.
std::vector<double> ticks(double lo, double hi, int want) {
    std::vector<double> out;
    // Also catches NaN bounds, for which the logarithm below would be meaningless.
    if (!(hi > lo)) return {lo};
    const double raw = (hi - lo) / want;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    double step = p;
    for (double k : {1.0, 2.0, 5.0, 10.0})
        if (k * p >= raw) {
            step = k * p;
            break;
        }
    // For -0.02 to 1.02 and six ticks, raw is about 0.173, the step becomes 0.2 and the ticks are
    // 0, 0.2 up to 1. The small tolerance keeps a last tick that repeated addition has pushed just
    // past hi, and the test for near zero avoids labels such as -0 or 1e-17.
    for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step)
        out.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return out;
}

// The empirical distribution function of a sorted sample at z: the share of
// values <= z.
double ecdf(const std::vector<double>& sorted, double z) {
    // The sample must be sorted and not empty; upper_bound steps past all values equal to z, so
    // ties at z count in full.
    return static_cast<double>(std::upper_bound(sorted.begin(), sorted.end(), z) - sorted.begin()) /
           static_cast<double>(sorted.size());
}

// The largest gap between the two functions, at the end of a block of equal
// values: its size and where.
std::pair<double, double> largest_gap(const plot_data& d) {
    std::vector<double> xs = d.x, ys = d.y, pooled = d.x;
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    pooled.insert(pooled.end(), d.y.begin(), d.y.end());
    std::sort(pooled.begin(), pooled.end());
    // Both functions are constant between pooled values, so looking at these points finds the
    // maximum. The start at -1 lets the first point in, and the strict comparison keeps the
    // smallest z among equal gaps: samples {1, 2} and {2, 3} give 0.5 at 1, although 2 has the
    // same gap.
    double gap = -1.0, at = pooled.front();
    for (double z : pooled) {
        const double g = std::fabs(ecdf(xs, z) - ecdf(ys, z));
        if (g > gap) {
            gap = g;
            at = z;
        }
    }
    return {gap, at};
}

// The name of a sample file for the legend: its last path component.
std::string file_name(const std::string& path) {
    if (path == "-") return "standard input";
    const std::size_t slash = path.rfind('/');
    // A path ending in a slash has an empty last component and is shown whole.
    return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

}  // namespace

panel_spec ecdf_spec(const plot_data& d) {
    panel_spec s;
    s.title = "Empirical distribution functions";
    s.xlabel = "value";
    s.ylabel = "share at or below";
    std::vector<double> pooled = d.x;
    pooled.insert(pooled.end(), d.y.begin(), d.y.end());
    std::sort(pooled.begin(), pooled.end());
    double lo = pooled.front(), hi = pooled.back();
    // When all values are equal the range would be zero, and the mapping to the frame divides by
    // it; a padding of 1 on each side prevents that.
    const double pad = hi > lo ? (hi - lo) * 0.05 : 1.0;
    s.xlo = lo - pad;
    s.xhi = hi + pad;
    // A little room below 0 and above 1 keeps the flat ends of the curves off the frame's border.
    s.ylo = -0.02;
    s.yhi = 1.02;
    // The files by their last component, by their paths when those agree,
    // and as first and second when the paths agree too.
    std::string xn = file_name(d.x_name), yn = file_name(d.y_name);
    if (xn == yn) {
        // Files a/s.txt and b/s.txt are told apart by their full paths here, while standard input
        // keeps its readable name.
        xn = d.x_name == "-" ? xn : d.x_name;
        yn = d.y_name == "-" ? yn : d.y_name;
    }
    if (xn == yn) {
        xn += " (first)";
        yn += " (second)";
    }
    key_entry kx{xn + " (m = " + std::to_string(d.x.size()) + ")", swatch::line, {}};
    key_entry ky{yn + " (n = " + std::to_string(d.y.size()) + ")", swatch::line, {}};
    std::copy(x_colour, x_colour + 3, kx.colour);
    std::copy(y_colour, y_colour + 3, ky.colour);
    const std::pair<double, double> gap = largest_gap(d);
    key_entry kg{"largest gap " + short_number(gap.first) + " at " + short_number(gap.second), swatch::dashed, {}};
    std::copy(gap_colour, gap_colour + 3, kg.colour);
    s.keys = {kx, ky, kg};
    return s;
}

namespace {

// Sorting the pooled values brings equal ones together, so ties within one sample count as well as
// ties between the two.
bool tied(const plot_data& d) {
    std::vector<double> pooled = d.x;
    pooled.insert(pooled.end(), d.y.begin(), d.y.end());
    std::sort(pooled.begin(), pooled.end());
    return std::adjacent_find(pooled.begin(), pooled.end()) != pooled.end();
}

}  // namespace

panel_spec null_spec(const plot_data& d) {
    panel_spec s;
    if (d.exact_null)
        s.title = tied(d) ? "Exact null of T given the ties" : "Exact null distribution of T";
    else
        s.title = "Asymptotic null distribution of T";
    s.xlabel = "statistic T";
    s.ylabel = "probability density";
    // Starting from the statistic keeps the observed line inside the range even when it lies right
    // of the last bar.
    double top = 0.0, right = d.statistic;
    for (const null_bar& b : d.bars) {
        // Height is mass over width, a density, and draw_null must use the same formula or bars
        // would leave the frame.
        top = std::max(top, b.mass / (b.hi - b.lo));
        right = std::max(right, b.hi);
    }
    s.xlo = -0.03 * right;
    // The extra 1 applies when the statistic is 0 and no bar reaches further; without it the range
    // would have no width.
    s.xhi = right * 1.03 + (right > 0 ? 0.0 : 1.0);
    s.ylo = 0.0;
    s.yhi = top > 0.0 ? top * 1.08 : 1.0;
    key_entry observed{"observed T = " + short_number(d.statistic), swatch::dashed, {}};
    // A p-value at the permutation floor reads as the bound it is, as in
    // the test command's text.
    const std::string p = d.pvalue_upper_bound ? "< " + bound_text(d.pvalue) : "= " + short_number(d.pvalue);
    key_entry tail{
        "p = P(T >= " + short_number(d.statistic) + ") " + p + " (" + d.pvalue_method + ")", swatch::square, {}};
    std::copy(tail_colour, tail_colour + 3, tail.colour);
    s.keys = {observed, tail};
    if (!d.exact_null) s.keys.push_back({d.null_note, swatch::none, {}});
    if (d.beyond > 0.0)
        s.keys.push_back(
            {"P(T >= " + short_number(d.beyond_at) + ") = " + short_number(d.beyond) + " beyond the bins",
             swatch::none,
             {}});
    return s;
}

namespace {

// The font sizes of a picture: the axis text and the titles.
struct fonts {
    double text, title;
};

fonts fonts_for(picture_size size) {
    // The sizes are relative to 900 by 420, and the tighter side decides: 1800x1260 scales by 2,
    // not 3, and gives text of 22. The clamp keeps text from 8 to 40.
    const double scale = std::min(size.width / 900.0, size.height / 420.0);
    const double text = std::clamp(11.0 * scale, 8.0, 40.0);
    return {text, text * 1.12};
}

// Lines of at most `width` from the words of `text`, a word too long for a
// line cut where it must be.
std::vector<std::string> wrap(const std::string& text, double size, double width, const text_measure& measure) {
    std::vector<std::string> lines;
    std::string line;
    auto fits = [&](const std::string& s) { return measure(s, size).width <= width; };
    std::size_t at = 0;
    // At the last word, space is set to the text's length and at moves one past it, which ends the
    // loop. An empty text yields no lines.
    while (at <= text.size()) {
        std::size_t space = text.find(' ', at);
        if (space == std::string::npos) space = text.size();
        std::string word = text.substr(at, space - at);
        at = space + 1;
        const std::string joined = line.empty() ? word : line + " " + word;
        if (fits(joined)) {
            line = joined;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        line.clear();
        while (!word.empty() && !fits(word)) {
            // A cut takes at least one char even if that is too wide, so the loop always advances.
            // If five letters fit, "ab cdefghij" gives "ab" and "cdefg", and "hij" starts the next
            // line, where further words can join it.
            std::size_t cut = 1;
            while (cut < word.size() && fits(word.substr(0, cut + 1))) ++cut;
            lines.push_back(word.substr(0, cut));
            word = word.substr(cut);
        }
        line = word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

placed_text horizontal(const std::string& text, double size, double x, double baseline, const text_measure& measure) {
    const text_extent e = measure(text, size);
    placed_text t;
    t.text = text;
    t.size = size;
    t.x = x;
    t.y = baseline;
    // y grows downwards and t.y is the baseline, so the box starts one ascent above it.
    t.bounds = {x, baseline - e.ascent, e.width, e.ascent + e.descent};
    return t;
}

// The lines of a panel's header (title, then keys) within `width`, from its
// top at y = 0; their total height in `height`.
std::vector<placed_text> header(const panel_spec& s, fonts f, double width, const text_measure& measure,
                                double& height) {
    std::vector<placed_text> out;
    // Line spacing comes from a fixed sample with a tall and a descending letter, so it does not
    // vary with the letters of each line.
    const text_extent probe = measure("Hg", f.title);
    double y = 0.0;
    for (const std::string& line : wrap(s.title, f.title, width, measure)) {
        y += probe.ascent;
        placed_text t = horizontal(line, f.title, 0.0, y, measure);
        t.x = (width - t.bounds.w) / 2;
        t.bounds.x = t.x;
        out.push_back(t);
        y += probe.descent + 0.15 * f.title;
    }
    y += 0.25 * f.text;
    const text_extent key = measure("Hg", f.text);
    for (std::size_t k = 0; k < s.keys.size(); ++k) {
        const key_entry& e = s.keys[k];
        const double indent = e.mark == swatch::none ? 0.0 : 2.2 * f.text;
        bool first = true;
        for (const std::string& line : wrap(e.text, f.text, width - indent, measure)) {
            y += key.ascent;
            placed_text t = horizontal(line, f.text, indent, y, measure);
            // Each line of a key carries its index, but only the first gets a swatch box;
            // draw_panel skips the lines whose box has no width.
            t.key = static_cast<int>(k);
            if (first && e.mark != swatch::none)
                t.swatch_box = {0.0, y - key.ascent * 0.75, 1.8 * f.text, key.ascent * 0.7};
            first = false;
            out.push_back(t);
            y += key.descent + 0.1 * f.text;
        }
    }
    height = y;
    return out;
}

// Moves finished lines as a block. header works from the origin because its height must be known
// before the frames can be placed; bounds and swatch boxes have to move along with the text.
void shift(std::vector<placed_text>& texts, double dx, double dy) {
    for (placed_text& t : texts) {
        t.x += dx;
        t.y += dy;
        t.bounds.x += dx;
        t.bounds.y += dy;
        t.swatch_box.x += dx;
        t.swatch_box.y += dy;
    }
}

std::vector<placed_text> tick_labels(const std::vector<double>& values, const text_measure& measure, double size) {
    std::vector<placed_text> out;
    for (double v : values) out.push_back(horizontal(tick_text(v), size, 0.0, 0.0, measure));
    return out;
}

// The widest y tick label of a range, for the space left of the frame.
double y_label_width(const panel_spec& s, double size, const text_measure& measure) {
    double w = 0.0;
    // axes picks the number of ticks only once the frame is known, and the frame's width depends
    // on this label width. Taking the widest label over several tick counts breaks that circle.
    for (int want = 2; want <= 6; ++want)
        for (double v : ticks(s.ylo, s.yhi, want)) w = std::max(w, measure(tick_text(v), size).width);
    return w;
}

// The frame of a panel, its ticks and their labels, and its axis labels.
void axes(const panel_spec& s, fonts f, const box& frame, double left, const text_measure& measure, panel_layout& out) {
    out.frame = frame;
    const double tick = 0.35 * f.text;
    const text_extent line = measure("Hg", f.text);
    // x ticks: the most, from 6 down, whose labels keep a gap between them.
    for (int want = 6; want >= 1; --want) {
        std::vector<double> t = ticks(s.xlo, s.xhi, want);
        std::vector<placed_text> labels = tick_labels(t, measure, f.text);
        bool ok = true;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const double px = frame.x + (t[i] - s.xlo) / (s.xhi - s.xlo) * frame.w;
            labels[i].x = px - labels[i].bounds.w / 2;
            labels[i].y = frame.y + frame.h + tick + 0.3 * f.text + line.ascent;
            labels[i].bounds.x = labels[i].x;
            labels[i].bounds.y = labels[i].y - line.ascent;
            labels[i].bounds.h = line.ascent + line.descent;
            if (i > 0 && labels[i].bounds.x < labels[i - 1].bounds.x + labels[i - 1].bounds.w + 0.8 * f.text)
                ok = false;
        }
        if (ok || want == 1) {
            out.xticks = t;
            out.texts.insert(out.texts.end(), labels.begin(), labels.end());
            break;
        }
    }
    // y ticks likewise, right-aligned beside the frame.
    for (int want = 6; want >= 1; --want) {
        std::vector<double> t = ticks(s.ylo, s.yhi, want);
        std::vector<placed_text> labels = tick_labels(t, measure, f.text);
        bool ok = true;
        for (std::size_t i = 0; i < t.size(); ++i) {
            // Values grow upwards and picture coordinates downwards, hence the subtraction from
            // the frame's bottom.
            const double py = frame.y + frame.h - (t[i] - s.ylo) / (s.yhi - s.ylo) * frame.h;
            labels[i].x = frame.x - tick - 0.3 * f.text - labels[i].bounds.w;
            // Centres the line on the tick: with ascent 9 and descent 2 the baseline sits 3.5
            // below py, and the box reaches 5.5 to either side.
            labels[i].y = py + (line.ascent - line.descent) / 2;
            labels[i].bounds.x = labels[i].x;
            labels[i].bounds.y = labels[i].y - line.ascent;
            labels[i].bounds.h = line.ascent + line.descent;
            // Labels climb with i, so the bottom of this one is compared with the top of the one
            // before.
            if (i > 0 && labels[i].bounds.y + labels[i].bounds.h + 0.3 * f.text > labels[i - 1].bounds.y) ok = false;
        }
        if (ok || want == 1) {
            out.yticks = t;
            out.texts.insert(out.texts.end(), labels.begin(), labels.end());
            break;
        }
    }
    // The axis labels: x below the tick labels, y upright at the left.
    placed_text xl = horizontal(s.xlabel, f.text, 0.0, 0.0, measure);
    xl.x = frame.x + (frame.w - xl.bounds.w) / 2;
    // These offsets plus one descent add up to the space that lay_out reserves as below; changing
    // one without the other pushes the label out of the picture or wastes room.
    xl.y = frame.y + frame.h + tick + 0.3 * f.text + (line.ascent + line.descent) + 0.4 * f.text + line.ascent;
    xl.bounds.x = xl.x;
    xl.bounds.y = xl.y - line.ascent;
    xl.bounds.h = line.ascent + line.descent;
    out.texts.push_back(xl);
    const text_extent ye = measure(s.ylabel, f.text);
    placed_text yl;
    yl.text = s.ylabel;
    yl.size = f.text;
    yl.vertical = true;
    yl.x = left + line.ascent;
    // The text is drawn turned by a quarter and reads upwards, so it starts at the bottom: half
    // its length below the frame's middle. Its ascent points left, which is why x lies one ascent
    // right of the edge.
    yl.y = frame.y + (frame.h + ye.width) / 2;
    yl.bounds = {left, yl.y - ye.width, line.ascent + line.descent, ye.width};
    out.texts.push_back(yl);
}

}  // namespace

// Works in a fixed order, because each size depends on the one before: the label space beside the
// frames gives their width, the panel width decides how the headers wrap, and the header height
// leaves the frame height.
picture_layout lay_out(const panel_spec& left, const panel_spec& right, picture_size size,
                       const text_measure& measure) {
    const fonts f = fonts_for(size);
    const double W = size.width, H = size.height;
    const double margin = 0.8 * f.text, between = 2.0 * f.text;
    const text_extent line = measure("Hg", f.text);
    const double tick = 0.35 * f.text;
    // Left of each frame: the upright label, a gap, the tick labels, the ticks.
    auto side = [&](const panel_spec& s) {
        return (line.ascent + line.descent) + 0.5 * f.text + y_label_width(s, f.text, measure) + tick + 0.3 * f.text;
    };
    const double side_l = side(left), side_r = side(right);
    // Both frames get the same width, whatever their labels need. At 900x420 the text is 11,
    // margin 8.8 and between 22; with 50 on each side for labels this gives (900 - 17.6 - 22 -
    // 100) / 2 = 380.2.
    const double frame_w = (W - 2 * margin - between - side_l - side_r) / 2;
    const double panel_l = side_l + frame_w, panel_r = side_r + frame_w;
    double head_l = 0, head_r = 0;
    std::vector<placed_text> top_l = header(left, f, panel_l, measure, head_l);
    std::vector<placed_text> top_r = header(right, f, panel_r, measure, head_r);
    // The taller header counts for both panels, so the two frames start at the same height.
    const double head = std::max(head_l, head_r) + 0.6 * f.text;
    // Below each frame: ticks, their labels, a gap and the axis label.
    const double below = tick + 0.3 * f.text + 2 * (line.ascent + line.descent) + 0.4 * f.text;
    const double frame_h = H - 2 * margin - head - below;
    picture_layout p;
    p.width = W;
    p.height = H;
    const double x_l = margin, x_r = margin + panel_l + between;
    shift(top_l, x_l, margin);
    shift(top_r, x_r, margin);
    axes(left, f, {x_l + side_l, margin + head, frame_w, frame_h}, x_l, measure, p.left);
    axes(right, f, {x_r + side_r, margin + head, frame_w, frame_h}, x_r, measure, p.right);
    p.left.texts.insert(p.left.texts.begin(), top_l.begin(), top_l.end());
    p.right.texts.insert(p.right.texts.begin(), top_r.begin(), top_r.end());
    return p;
}

#if !QUORVANE_CLI_CAIRO

bool plot_available() { return false; }

text_measure cairo_measure() {
    // An estimate by length, enough for lay_out to run without cairo: "Hg" at size 10 measures 12
    // wide, 8 up and 2 down.
    return [](const std::string& text, double size) {
        return text_extent{0.6 * size * static_cast<double>(text.size()), 0.8 * size, 0.2 * size};
    };
}

void draw_plot(const plot_data&, picture_format, picture_size, const std::string&) {
    throw cli_error("plot is unavailable: this quorvane was built without cairo (Debian: libcairo2-dev)");
}

#else

bool plot_available() { return true; }

namespace {

// Shared by cairo_measure and draw_text; a different font in one of them would make the measured
// boxes wrong for the drawn text.
void set_font(cairo_t* cr, double size) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

void colour(cairo_t* cr, const double c[3]) { cairo_set_source_rgb(cr, c[0], c[1], c[2]); }

void line(cairo_t* cr, double x0, double y0, double x1, double y1, double width) {
    cairo_set_line_width(cr, width);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

void draw_text(cairo_t* cr, const placed_text& t) {
    set_font(cr, t.size);
    cairo_save(cr);
    cairo_move_to(cr, t.x, t.y);
    if (t.vertical) {
        // Moving the origin to the text's start first makes the rotation turn about that point.
        // The save and restore around it keep the turn from reaching later drawing.
        cairo_translate(cr, t.x, t.y);
        cairo_rotate(cr, -M_PI / 2);
        cairo_move_to(cr, 0, 0);
    }
    cairo_show_text(cr, t.text.c_str());
    cairo_restore(cr);
}

// The frame, its ticks and every text of a panel, the key swatches included.
void draw_panel(cairo_t* cr, const panel_layout& l, const panel_spec& s, double unit) {
    const double black[3] = {0, 0, 0};
    colour(cr, black);
    cairo_set_line_width(cr, std::max(1.0, unit / 11));
    cairo_rectangle(cr, l.frame.x, l.frame.y, l.frame.w, l.frame.h);
    cairo_stroke(cr);
    // Must equal the tick length in axes, which places the labels just beyond it.
    const double tick = 0.35 * unit;
    for (double t : l.xticks) {
        const double px = l.frame.x + (t - s.xlo) / (s.xhi - s.xlo) * l.frame.w;
        line(cr, px, l.frame.y + l.frame.h, px, l.frame.y + l.frame.h + tick, 1.0);
    }
    for (double t : l.yticks) {
        const double py = l.frame.y + l.frame.h - (t - s.ylo) / (s.yhi - s.ylo) * l.frame.h;
        line(cr, l.frame.x - tick, py, l.frame.x, py, 1.0);
    }
    for (const placed_text& t : l.texts) {
        colour(cr, black);
        draw_text(cr, t);
        if (t.key < 0 || t.swatch_box.w <= 0) continue;
        // The key's index refers to the spec that was given to lay_out, so s has to be that same
        // spec.
        const key_entry& k = s.keys[static_cast<std::size_t>(t.key)];
        const box& b = t.swatch_box;
        colour(cr, k.colour);
        if (k.mark == swatch::square) {
            cairo_rectangle(cr, b.x + b.w * 0.25, b.y, b.w * 0.5, b.h);
            cairo_fill(cr);
        } else {
            const double dash[] = {0.4 * unit, 0.25 * unit};
            if (k.mark == swatch::dashed) cairo_set_dash(cr, dash, 2, 0.0);
            line(cr, b.x, b.y + b.h / 2, b.x + b.w, b.y + b.h / 2, std::max(1.5, unit / 6));
            // The dash pattern stays in the context until it is reset, and would otherwise show in
            // the strokes that follow.
            cairo_set_dash(cr, nullptr, 0, 0.0);
        }
    }
}

// Data inside a frame only.
void clip_to(cairo_t* cr, const box& frame) {
    // The save is left open on purpose of the clip: each caller must end with cairo_restore, or
    // everything drawn later is cut to this frame.
    cairo_save(cr);
    cairo_rectangle(cr, frame.x, frame.y, frame.w, frame.h);
    cairo_clip(cr);
}

void draw_ecdfs(cairo_t* cr, const panel_layout& l, const panel_spec& s, const plot_data& d, double unit) {
    std::vector<double> xs = d.x, ys = d.y, pooled = d.x;
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    pooled.insert(pooled.end(), d.y.begin(), d.y.end());
    std::sort(pooled.begin(), pooled.end());
    // Repeated values would only add steps of no height.
    pooled.erase(std::unique(pooled.begin(), pooled.end()), pooled.end());
    auto px = [&](double v) { return l.frame.x + (v - s.xlo) / (s.xhi - s.xlo) * l.frame.w; };
    auto py = [&](double f) { return l.frame.y + l.frame.h - (f - s.ylo) / (s.yhi - s.ylo) * l.frame.h; };
    clip_to(cr, l.frame);
    for (const auto* sample : {&xs, &ys}) {
        colour(cr, sample == &xs ? x_colour : y_colour);
        cairo_set_line_width(cr, std::max(1.5, unit / 6));
        double f = 0.0;
        cairo_move_to(cr, px(s.xlo), py(0.0));
        for (double z : pooled) {
            const double next = ecdf(*sample, z);
            // Across at the old height, then up at z. Sample {1, 2} runs at 0 to 1, rises to 0.5,
            // runs to 2 and rises to 1. A value that belongs only to the other sample leaves the
            // height unchanged.
            cairo_line_to(cr, px(z), py(f));
            cairo_line_to(cr, px(z), py(next));
            f = next;
        }
        cairo_line_to(cr, px(s.xhi), py(f));
        cairo_stroke(cr);
    }
    const std::pair<double, double> gap = largest_gap(d);
    const double fx = ecdf(xs, gap.second), fy = ecdf(ys, gap.second);
    colour(cr, gap_colour);
    const double dash[] = {0.4 * unit, 0.25 * unit};
    cairo_set_dash(cr, dash, 2, 0.0);
    line(cr, px(gap.second), py(fx), px(gap.second), py(fy), std::max(1.5, unit / 7));
    cairo_set_dash(cr, nullptr, 0, 0.0);
    cairo_restore(cr);
}

void draw_null(cairo_t* cr, const panel_layout& l, const panel_spec& s, const plot_data& d, double unit) {
    auto px = [&](double v) { return l.frame.x + (v - s.xlo) / (s.xhi - s.xlo) * l.frame.w; };
    auto py = [&](double f) { return l.frame.y + l.frame.h - (f - s.ylo) / (s.yhi - s.ylo) * l.frame.h; };
    clip_to(cr, l.frame);
    // Bars of the tail (at or above the observed statistic) in the tail
    // colour; every bar at least a pixel wide and high, so that none
    // vanishes, the far tail included.
    const double least = std::max(1.0, unit / 8);
    for (const null_bar& b : d.bars) {
        colour(cr, b.tail ? tail_colour : null_colour);
        const double x0 = px(b.lo), x1 = std::max(px(b.hi), x0 + 1.0);
        // The smaller y is the higher point, so min lifts a bar that would be too low to see. The
        // quarter unit added to the width below overlaps the next bar and hides the seam that
        // smoothed edges can leave.
        const double top = std::min(py(b.mass / (b.hi - b.lo)), py(0.0) - least);
        cairo_rectangle(cr, x0, top, x1 - x0 + 0.25, py(0.0) - top);
        cairo_fill(cr);
    }
    const double black[3] = {0, 0, 0};
    colour(cr, black);
    const double dash[] = {0.4 * unit, 0.25 * unit};
    cairo_set_dash(cr, dash, 2, 0.0);
    line(cr, px(d.statistic), l.frame.y, px(d.statistic), l.frame.y + l.frame.h, std::max(1.0, unit / 10));
    cairo_set_dash(cr, nullptr, 0, 0.0);
    cairo_restore(cr);
}

void draw(cairo_t* cr, const plot_data& d, picture_size size) {
    // An image surface starts out black and the vector formats start without a background, so the
    // white is painted first.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    const panel_spec a = ecdf_spec(d), b = null_spec(d);
    const picture_layout l = lay_out(a, b, size, cairo_measure());
    const double unit = fonts_for(size).text;
    // Data goes first and the panels after it, so frame lines and texts lie on top of curves and
    // bars.
    draw_ecdfs(cr, l.left, a, d, unit);
    draw_null(cr, l.right, b, d, unit);
    draw_panel(cr, l.left, a, unit);
    draw_panel(cr, l.right, b, unit);
}

[[noreturn]] void fail_write(const std::string& path, const std::string& why) {
    throw cli_error(path + ": cannot write the picture: " + why);
}

// The picture's file, written through cairo's stream interface so that every
// failed write, the last flush and the close included, is seen and named by
// the system's reason, in every format alike.
struct picture_file {
    std::FILE* file = nullptr;
    int error = 0;  // errno of the first failed write, 0 while none failed
    // Closes the file when an exception skips close(), which sets file to null after closing.
    ~picture_file() {
        if (file) std::fclose(file);
    }
    static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length) {
        picture_file* f = static_cast<picture_file*>(closure);
        // After one failure nothing more is written, so the first reason is kept. Clearing errno
        // before each write keeps an older value from being reported, and EIO stands in when the
        // system gives none.
        if (f->error != 0) return CAIRO_STATUS_WRITE_ERROR;
        errno = 0;
        if (std::fwrite(data, 1, length, f->file) != length) {
            f->error = errno != 0 ? errno : EIO;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        return CAIRO_STATUS_SUCCESS;
    }
    // Flushes and closes the file; the reason of the first failure, or "".
    std::string close() {
        errno = 0;
        if (std::fflush(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
        errno = 0;
        if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
        // Cleared even after a failed fclose, since the stream may not be used again and the
        // destructor must not close it twice.
        file = nullptr;
        return error != 0 ? std::strerror(error) : "";
    }
};

}  // namespace

text_measure cairo_measure() {
    return [](const std::string& text, double size) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
        cairo_t* cr = cairo_create(surface);
        set_font(cr, size);
        cairo_text_extents_t e;
        cairo_text_extents(cr, text.c_str(), &e);
        cairo_font_extents_t fe;
        cairo_font_extents(cr, &fe);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        // The advance and the font's ascent and descent, or the ink where it
        // reaches further.
        const double width = std::max(e.x_advance, e.x_bearing + e.width);
        // y_bearing is negative above the baseline: with -8 and a height of 10 the ink reaches 8
        // up and 2 down.
        return text_extent{width, std::max(fe.ascent, -e.y_bearing), std::max(fe.descent, e.height + e.y_bearing)};
    };
}

void draw_plot(const plot_data& d, picture_format format, picture_size size, const std::string& path) {
    check_picture_folder(path);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fail_write(path, std::strerror(EISDIR));
    // Declared before the surface's holder, so it is destroyed after it: destroying an unfinished
    // vector surface can still write through the pointer to out.
    picture_file out;
    errno = 0;
    // Opening for writing empties an existing file, so the checks that can refuse the path come
    // before it.
    out.file = std::fopen(path.c_str(), "wb");
    if (!out.file) fail_write(path, std::strerror(errno != 0 ? errno : EIO));
    cairo_surface_t* surface = nullptr;
    if (format == picture_format::png)
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.width, size.height);
    else if (format == picture_format::svg)
        surface = cairo_svg_surface_create_for_stream(picture_file::write, &out, size.width, size.height);
    else
        surface = cairo_pdf_surface_create_for_stream(picture_file::write, &out, size.width, size.height);
    struct holder {
        cairo_surface_t* s;
        cairo_t* cr = nullptr;
        ~holder() {
            if (cr) cairo_destroy(cr);
            cairo_surface_destroy(s);
        }
    } hold{surface};
    // A failed write is named by the system's reason; other failures by cairo's.
    auto check = [&](cairo_status_t status) {
        // Asked first, because cairo reports a failed stream only as a general write error.
        if (out.error != 0) fail_write(path, std::strerror(out.error));
        if (status != CAIRO_STATUS_SUCCESS) fail_write(path, cairo_status_to_string(status));
    };
    // Cairo returns an error object instead of null when creation fails, so the status has to be
    // read.
    check(cairo_surface_status(surface));
    hold.cr = cairo_create(surface);
    draw(hold.cr, d, size);
    check(cairo_status(hold.cr));
    cairo_destroy(hold.cr);
    // Null tells the holder that the context is already gone.
    hold.cr = nullptr;
    // A PNG is drawn in memory and reaches the file in this call; the vector formats may write
    // until the surface is finished below.
    if (format == picture_format::png) check(cairo_surface_write_to_png_stream(surface, picture_file::write, &out));
    cairo_surface_finish(surface);
    check(cairo_surface_status(surface));
    // Has to follow cairo_surface_finish, which can still write to the file; buffered data that
    // the system refuses shows up only now.
    const std::string failed = out.close();
    if (!failed.empty()) fail_write(path, failed);
}

#endif

}  // namespace qvcli
