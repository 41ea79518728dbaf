/*
 * Checks the name and size of a picture and draws a two-sample test as two panels side by side.
 * Without cairo only the checks work, and drawing throws. With it, draw_plot opens a surface, draw
 * paints it white and splits it, and draw_ecdfs and draw_null fill the halves, passing their
 * padded data range to the painter's axes and mapping values with the same scale. The cairo
 * context keeps dashes and transforms from one call to the next, so code that changes them puts
 * them back. Cairo reports errors as status codes, which draw_plot turns into exceptions.
 */
#include "plot.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli_error.h"
#include "number_format.h"
#include "sample_reader.h"

#if QUORVANE_CLI_CAIRO
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#endif

namespace qvcli {

picture_format picture_format_of(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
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
    // from_chars skips no spaces and reports overflow as an error. The test against last comes
    // before the dereference, so a bare "900" is refused without reading past the text.
    bool ok = w.ec == std::errc() && w.ptr != first && w.ptr < last && (*w.ptr == 'x' || *w.ptr == 'X');
    if (ok) {
        const std::from_chars_result h = std::from_chars(w.ptr + 1, last, size.height);
        ok = h.ec == std::errc() && h.ptr == last && h.ptr != w.ptr + 1;
    }
    if (!ok || size.width < 200 || size.width > 10000 || size.height < 200 || size.height > 10000)
        throw usage_error("invalid argument " + quote_token(text) +
                          " for '--size': expected WIDTHxHEIGHT, each from 200 to 10000, such as 900x420");
    return size;
}

#if !QUORVANE_CLI_CAIRO

bool plot_available() { return false; }

void draw_plot(const plot_data&, picture_format, picture_size, const std::string&) {
    throw cli_error("plot is unavailable: this quorvane was built without cairo (Debian: libcairo2-dev)");
}

#else

bool plot_available() { return true; }

namespace {

struct rect {
    double x, y, w, h;
};

// Round tick steps (1, 2 or 5 times a power of ten) for about `want` ticks.
std::vector<double> ticks(double lo, double hi, int want) {
    std::vector<double> out;
    // An empty range, or a NaN bound, gets one tick and does not reach the logarithm.
    if (!(hi > lo)) return {lo};
    const double raw = (hi - lo) / want;
    // p is the power of ten at or below the raw step. For 0 to 7 with want 5, raw is 1.4 and p is
    // 1; a step of 1 is too small, so it becomes 2 and the ticks are 0, 2, 4 and 6.
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    double step = p;
    for (double k : {1.0, 2.0, 5.0, 10.0})
        if (k * p >= raw) {
            step = k * p;
            break;
        }
    // Starts at the first multiple of step not below lo. The small slack keeps a last tick that
    // repeated addition pushed just past hi, and a sum that should be zero is snapped to it for
    // the label.
    for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step)
        out.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
    return out;
}

std::string tick_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// A value with a few significant digits, for labels.
std::string short_number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

// Drawing helpers over a borrowed cairo context, which must outlive the painter and is not
// destroyed by it. The panels also use cr_ directly, for their own paths and dashes.
class painter {
public:
    explicit painter(cairo_t* cr) : cr_(cr) {
        cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, 11.0);
    }

    void colour(const double c[3]) { cairo_set_source_rgb(cr_, c[0], c[1], c[2]); }
    void colour(double r, double g, double b) { cairo_set_source_rgb(cr_, r, g, b); }

    void line(double x0, double y0, double x1, double y1, double width) {
        cairo_set_line_width(cr_, width);
        cairo_move_to(cr_, x0, y0);
        cairo_line_to(cr_, x1, y1);
        cairo_stroke(cr_);
    }

    // Text with its anchor: align 0 left, 0.5 centre, 1 right of x; y the
    // baseline.
    void text(const std::string& s, double x, double y, double align, double size = 11.0) {
        cairo_set_font_size(cr_, size);
        cairo_text_extents_t e;
        cairo_text_extents(cr_, s.c_str(), &e);
        cairo_move_to(cr_, x - align * e.x_advance, y);
        cairo_show_text(cr_, s.c_str());
    }

    // Axes with ticks and labels over the data ranges.
    void axes(const rect& r, double xlo, double xhi, double ylo, double yhi, const std::string& xlabel,
              const std::string& ylabel, const std::string& title) {
        colour(0, 0, 0);
        cairo_set_line_width(cr_, 1.0);
        cairo_rectangle(cr_, r.x, r.y, r.w, r.h);
        cairo_stroke(cr_);
        for (double t : ticks(xlo, xhi, 5)) {
            // Divides by the range, so callers must pass xhi above xlo; the same holds for yhi and
            // ylo below.
            const double px = r.x + (t - xlo) / (xhi - xlo) * r.w;
            line(px, r.y + r.h, px, r.y + r.h + 4, 1.0);
            text(tick_text(t), px, r.y + r.h + 16, 0.5);
        }
        for (double t : ticks(ylo, yhi, 5)) {
            const double py = r.y + r.h - (t - ylo) / (yhi - ylo) * r.h;
            line(r.x - 4, py, r.x, py, 1.0);
            text(tick_text(t), r.x - 6, py + 4, 1.0);
        }
        text(xlabel, r.x + r.w / 2, r.y + r.h + 32, 0.5);
        // The label is drawn around a moved and rotated origin; without the restore the title and
        // what follows would be turned too.
        cairo_save(cr_);
        cairo_move_to(cr_, 0, 0);
        cairo_translate(cr_, r.x - 44, r.y + r.h / 2);
        cairo_rotate(cr_, -M_PI / 2);
        text(ylabel, 0, 0, 0.5);
        cairo_restore(cr_);
        text(title, r.x + r.w / 2, r.y - 10, 0.5, 12.0);
    }

    cairo_t* cr_;
};

// The empirical distribution function of `v` at z: the share of values <= z.
double ecdf(const std::vector<double>& sorted, double z) {
    // upper_bound finds the first value above z, so its index counts the values at or below: in 1,
    // 2, 2, 5 at z = 2 it is 3, giving 0.75. The sample must be sorted and not empty.
    return static_cast<double>(std::upper_bound(sorted.begin(), sorted.end(), z) - sorted.begin()) /
           static_cast<double>(sorted.size());
}

const double x_colour[3] = {0.12, 0.47, 0.71};
const double y_colour[3] = {0.85, 0.45, 0.05};

void draw_ecdfs(painter& p, const rect& r, const plot_data& d) {
    std::vector<double> xs = d.x, ys = d.y, pooled = d.x;
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    pooled.insert(pooled.end(), d.y.begin(), d.y.end());
    std::sort(pooled.begin(), pooled.end());
    // unique drops only neighbours, hence the sort before it. One entry per distinct value makes a
    // run of ties a single step.
    pooled.erase(std::unique(pooled.begin(), pooled.end()), pooled.end());
    double lo = pooled.front(), hi = pooled.back();
    // When the values are all equal, the pad of 1 keeps hi above lo, whose difference px and the
    // axes divide by.
    const double pad = hi > lo ? (hi - lo) * 0.05 : 1.0;
    lo -= pad;
    hi += pad;
    p.axes(r, lo, hi, 0.0, 1.0, "value", "share of the sample at or below", "Empirical distribution functions");
    auto px = [&](double v) { return r.x + (v - lo) / (hi - lo) * r.w; };
    auto py = [&](double f) { return r.y + r.h - f * r.h; };
    cairo_t* cr = p.cr_;
    for (const auto* s : {&xs, &ys}) {
        p.colour(s == &xs ? x_colour : y_colour);
        cairo_set_line_width(cr, 1.8);
        double f = 0.0;
        cairo_move_to(cr, px(lo), py(0.0));
        for (double z : pooled) {
            const double next = ecdf(*s, z);
            // Across at the old share, then up to the new one at z. Where z occurs only in the
            // other sample, both points coincide and the curve stays level.
            cairo_line_to(cr, px(z), py(f));
            cairo_line_to(cr, px(z), py(next));
            f = next;
        }
        cairo_line_to(cr, px(hi), py(f));
        cairo_stroke(cr);
    }
    // The largest gap between the two functions, at the end of a block of
    // equal values.
    double gap = -1.0, at = pooled.front();
    // Both functions are flat between pooled values, so looking at those values is enough. The
    // strict comparison keeps the smallest of several values with the same gap.
    for (double z : pooled) {
        const double g = std::fabs(ecdf(xs, z) - ecdf(ys, z));
        if (g > gap) {
            gap = g;
            at = z;
        }
    }
    const double fx = ecdf(xs, at), fy = ecdf(ys, at);
    p.colour(0.1, 0.1, 0.1);
    const double dash[] = {4.0, 3.0};
    cairo_set_dash(cr, dash, 2, 0.0);
    p.line(px(at), py(fx), px(at), py(fy), 1.5);
    cairo_set_dash(cr, nullptr, 0, 0.0);
    const double label_y = std::min(py(fx), py(fy)) - 6;
    p.text("largest gap " + short_number(gap) + " at " + short_number(at), px(at) + 6,
           std::max(label_y, r.y + 14), px(at) > r.x + r.w * 0.6 ? 1.0 : 0.0);
    // The legend.
    const double lx = r.x + r.w - 120, ly = r.y + r.h - 40;
    p.colour(x_colour);
    p.line(lx, ly, lx + 18, ly, 1.8);
    p.colour(0, 0, 0);
    p.text("X (m = " + std::to_string(d.x.size()) + ")", lx + 24, ly + 4, 0.0);
    p.colour(y_colour);
    p.line(lx, ly + 16, lx + 18, ly + 16, 1.8);
    p.colour(0, 0, 0);
    p.text("Y (n = " + std::to_string(d.y.size()) + ")", lx + 24, ly + 20, 0.0);
}

void draw_null(painter& p, const rect& r, const plot_data& d, bool tied) {
    // The far tail that holds less than 1e-4 of the probability is left out
    // (the observed statistic is always in view), so that the bulk of the
    // distribution is not squeezed against the axis.
    std::size_t shown = d.values.size();
    double beyond = 0.0;
    // Needs the values in ascending order. With last probabilities 0.0004, 0.00005 and 0.00002 the
    // final two go, 0.00007 together; the next would bring the sum to 0.00047. At least one value
    // stays.
    while (shown > 1 && beyond + d.probs[shown - 1] < 1e-4 && d.values[shown - 1] > d.statistic) {
        beyond += d.probs[shown - 1];
        --shown;
    }
    double lo = d.values.front(), hi = d.values[shown - 1];
    // The statistic can lie above the last value shown, and its line must still fall inside the
    // panel.
    hi = std::max(hi, d.statistic);
    const double pad = hi > lo ? (hi - lo) * 0.04 : 0.1;
    lo = std::max(0.0, lo - pad);
    hi += pad;
    const double top = *std::max_element(d.probs.begin(), d.probs.begin() + static_cast<long>(shown)) * 1.1;
    p.axes(r, lo, hi, 0.0, top, "statistic T", "probability",
           tied ? "Exact null of T given the tied values" : "Exact null distribution of T");
    auto px = [&](double v) { return r.x + (v - lo) / (hi - lo) * r.w; };
    auto py = [&](double f) { return r.y + r.h - f / top * r.h; };
    // One stroke per attainable value; the values at or above the observed
    // statistic (within rounding of the same lattice value) in the tail
    // colour.
    const double level = d.statistic * (1.0 - 1e-12);
    for (std::size_t k = 0; k < shown; ++k) {
        p.colour(d.values[k] >= level ? tail_colour : null_colour);
        p.line(px(d.values[k]), py(0.0), px(d.values[k]), py(d.probs[k]), 1.2);
    }
    if (shown < d.values.size()) {
        p.colour(0.3, 0.3, 0.3);
        p.text(std::to_string(d.values.size() - shown) + " values above " + short_number(d.values[shown - 1]) +
                   " not shown (together P = " + short_number(beyond) + ")",
               r.x + r.w - 6, r.y + 48, 1.0, 9.0);
    }
    p.colour(0, 0, 0);
    const double dash[] = {5.0, 3.0};
    cairo_set_dash(p.cr_, dash, 2, 0.0);
    p.line(px(d.statistic), r.y, px(d.statistic), r.y + r.h, 1.0);
    cairo_set_dash(p.cr_, nullptr, 0, 0.0);
    // In the right 40% of the panel the labels go to the left of the line, where there is more
    // room.
    const bool right = px(d.statistic) > r.x + r.w * 0.6;
    const double tx = px(d.statistic) + (right ? -6 : 6);
    p.text("T = " + short_number(d.statistic), tx, r.y + 16, right ? 1.0 : 0.0);
    p.text("p = " + short_number(d.pvalue), tx, r.y + 30, right ? 1.0 : 0.0);
}

void draw(cairo_t* cr, const plot_data& d, picture_size size) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    painter p(cr);
    const double w = size.width, h = size.height;
    const double left = 62, right = 16, top = 34, bottom = 50, between = 70;
    // A width of 900 gives panels of (900 - 62 - 16 - 70) / 2 = 376. The smallest size
    // parse_picture_size lets through, 200 by 200, still leaves 26 by 116.
    const double pw = (w - left - right - between) / 2;
    const rect a{left, top, pw, h - top - bottom};
    const rect b{left + pw + between, top, pw, h - top - bottom};
    draw_ecdfs(p, a, d);
    std::vector<double> pooled = d.x;
    pooled.insert(pooled.end(), d.y.begin(), d.y.end());
    std::sort(pooled.begin(), pooled.end());
    const bool tied = std::adjacent_find(pooled.begin(), pooled.end()) != pooled.end();
    draw_null(p, b, d, tied);
}

[[noreturn]] void fail_write(const std::string& path, cairo_status_t status) {
    throw cli_error(path + ": cannot write the picture: " + cairo_status_to_string(status));
}

}  // namespace

void draw_plot(const plot_data& d, picture_format format, picture_size size, const std::string& path) {
    cairo_surface_t* surface = nullptr;
    if (format == picture_format::png)
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.width, size.height);
    else if (format == picture_format::svg)
        surface = cairo_svg_surface_create(path.c_str(), size.width, size.height);
    else
        surface = cairo_pdf_surface_create(path.c_str(), size.width, size.height);
    // Releases the context, then the surface, also when fail_write throws.
    struct holder {
        cairo_surface_t* s;
        cairo_t* cr = nullptr;
        ~holder() {
            if (cr) cairo_destroy(cr);
            cairo_surface_destroy(s);
        }
    } hold{surface};
    // Cairo hands back a surface in an error state rather than null, so the status is what tells a
    // failed create.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) fail_write(path, cairo_surface_status(surface));
    hold.cr = cairo_create(surface);
    draw(hold.cr, d, size);
    // An error stays in the context once it has occurred, so one check covers the whole drawing.
    if (cairo_status(hold.cr) != CAIRO_STATUS_SUCCESS) fail_write(path, cairo_status(hold.cr));
    cairo_destroy(hold.cr);
    hold.cr = nullptr;
    // The image surface lives in memory and reaches the file only here; the SVG and PDF surfaces
    // were given the path at creation.
    if (format == picture_format::png) {
        const cairo_status_t st = cairo_surface_write_to_png(surface, path.c_str());
        if (st != CAIRO_STATUS_SUCCESS) fail_write(path, st);
    }
    // Finishing writes out what SVG and PDF still hold back, so a failed write may show only in
    // the status read afterwards. The holder's destructor would drop it silently.
    cairo_surface_finish(surface);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) fail_write(path, cairo_surface_status(surface));
}

#endif

}  // namespace qvcli
