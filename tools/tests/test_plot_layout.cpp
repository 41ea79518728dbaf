// The layout of `quorvane plot` on its own: at every size from the least on,
// with the texts that real samples and long file names give, no two texts
// (or key swatches) overlap, none leaves the picture, and none enters a
// panel's frame, with the extents measured by cairo as the drawing uses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../cli_error.h"
#include "../plot.h"
#include "quorvane.h"

namespace {

using qvcli::box;

// Builds the plot data of two samples with the real statistic but a fixed p-value, since these
// tests look at layout and text. max_bytes goes on to tabulate_null.
qvcli::plot_data Data(std::vector<double> x, std::vector<double> y, std::string xname, std::string yname,
                      double max_bytes) {
    qvcli::plot_data d;
    d.x = std::move(x);
    d.y = std::move(y);
    d.x_name = std::move(xname);
    d.y_name = std::move(yname);
    // Sizes come from d because x and y have been moved from. They need names of their own, as the
    // statistic function takes them by address.
    const int m = static_cast<int>(d.x.size()), n = static_cast<int>(d.y.size());
    // The statistic is filled in before tabulate_null, which is given the whole of d.
    CvMTestStatTies(d.x.data(), &m, d.y.data(), &n, &d.statistic);
    d.pvalue = 0.0123456789;
    d.pvalue_method = "exact";
    qvcli::tabulate_null(d, max_bytes, 1, nullptr);
    return d;
}

std::vector<double> Sequence(int count, double from, double step) {
    std::vector<double> v;
    for (int k = 0; k < count; ++k) v.push_back(from + step * k + 0.37 * std::sin(k * 1.7));
    return v;
}

// Every box a picture holds besides the frames: texts and swatches, with
// their names for messages.
struct Named {
    std::string Name;
    box Box;
};

// Lists the texts of one panel, each followed by its swatch if it has one; the panel's name goes
// into the label so that a failure says which side it is on.
std::vector<Named> Boxes(const qvcli::panel_layout& p, const std::string& panel) {
    std::vector<Named> out;
    for (const qvcli::placed_text& t : p.texts) {
        out.push_back({panel + " '" + t.text + "'", t.bounds});
        // A text without a key swatch has a swatch box of no width, which is not worth comparing.
        if (t.swatch_box.w > 0) out.push_back({panel + " swatch of '" + t.text + "'", t.swatch_box});
    }
    return out;
}

TEST(PlotLayout, NothingOverlapsAtAnySize) {
    struct Case {
        const char* Name;
        qvcli::plot_data Data;
    };
    const std::string longName = "a_sample_file_with_a_rather_long_name_and_no_spaces_in_it_at_all.txt";
    // Each case strains the layout in its own way: ties, names much wider than a small picture
    // with samples that barely overlap, a large pair under a memory limit of 1e6, and axis numbers
    // with many digits.
    const std::vector<Case> cases = {
        {"tied, exact", Data({1, 2, 2, 3, 4, 4, 5, 6}, {2, 3, 3, 5, 6, 7, 7, 8, 9}, "x.txt", "y.txt", 0)},
        {"long names, far statistic",
         Data(Sequence(40, 0, 1), Sequence(45, 30, 1), "/some/folder/" + longName, longName + ".second", 0)},
        {"asymptotic with a note", Data(Sequence(300, 0, 0.5), Sequence(310, 3, 0.5), "first.csv", "second.csv", 1e6)},
        {"huge values", Data(Sequence(12, 1e9, 3e7), Sequence(13, 1.2e9, 3e7), "x", "y", 0)},
    };
    // From the least size accepted, 400x300, to the greatest, 10000x10000, with very tall and very
    // flat pictures between, where one direction is scarce while the other has room to spare.
    const std::vector<qvcli::picture_size> sizes = {{400, 300},  {500, 300},    {640, 300},  {800, 600},
                                                    {900, 420},  {1600, 1200},  {400, 2000}, {4000, 300},
                                                    {1000, 320}, {10000, 10000}};
    const qvcli::text_measure measure = qvcli::cairo_measure();
    for (const Case& c : cases) {
        // Stops the test at once, since a table with unequal columns would make the later checks
        // meaningless.
        ASSERT_EQ(c.Data.edges.size(), c.Data.tails.size()) << c.Name;
        // What the panels say does not depend on the picture's size, so it is made once per case
        // and laid out anew for each size.
        const qvcli::panel_spec a = qvcli::ecdf_spec(c.Data), b = qvcli::null_spec(c.Data);
        for (const qvcli::picture_size& s : sizes) {
            const std::string at =
                std::string(c.Name) + " at " + std::to_string(s.width) + "x" + std::to_string(s.height) + ": ";
            const qvcli::picture_layout l = qvcli::lay_out(a, b, s, measure);
            const box picture{0, 0, static_cast<double>(s.width), static_cast<double>(s.height)};
            // Both panels go into one list, so the pairwise check below also finds a text of the
            // left panel running into one of the right.
            std::vector<Named> all = Boxes(l.left, "left");
            const std::vector<Named> right = Boxes(l.right, "right");
            all.insert(all.end(), right.begin(), right.end());
            for (const box& f : {l.left.frame, l.right.frame}) {
                EXPECT_GT(f.w, 50) << at << "frame too narrow";
                EXPECT_GT(f.h, 50) << at << "frame too low";
                EXPECT_TRUE(f.inside(picture)) << at << "frame outside the picture";
            }
            EXPECT_FALSE(l.left.frame.overlaps(l.right.frame)) << at << "frames overlap";
            // A single tick would give a reader no scale.
            EXPECT_GE(l.left.xticks.size(), 2u) << at;
            EXPECT_GE(l.right.xticks.size(), 2u) << at;
            for (std::size_t i = 0; i < all.size(); ++i) {
                EXPECT_TRUE(all[i].Box.inside(picture)) << at << all[i].Name << " leaves the picture";
                // Each box is held against both frames, its own panel's included: titles, tick
                // labels and keys belong outside the plotting area.
                EXPECT_FALSE(all[i].Box.overlaps(l.left.frame)) << at << all[i].Name << " enters the left frame";
                EXPECT_FALSE(all[i].Box.overlaps(l.right.frame)) << at << all[i].Name << " enters the right frame";
                // Starting at i + 1 looks at each pair once and never compares a box with itself.
                for (std::size_t j = i + 1; j < all.size(); ++j)
                    EXPECT_FALSE(all[i].Box.overlaps(all[j].Box)) << at << all[i].Name << " overlaps " << all[j].Name;
            }
        }
    }
}

// The key shows a file's last path component, unless both are equal: then the paths as given are
// kept, and if these are equal too, "(first)" and "(second)" tell them apart. "-" reads as
// standard input.
TEST(PlotLayout, TheKeyNamesTheFiles) {
    struct Case {
        const char* X;
        const char* Y;
        const char* WantX;
        const char* WantY;
    };
    const Case cases[] = {{"x.txt", "y.txt", "x.txt (m = 3)", "y.txt (n = 4)"},
                          {"/data/run 1/before.csv", "../after.csv", "before.csv (m = 3)", "after.csv (n = 4)"},
                          {"-", "second", "standard input (m = 3)", "second (n = 4)"},
                          {"a/x.txt", "b/x.txt", "a/x.txt (m = 3)", "b/x.txt (n = 4)"},
                          {"x.txt", "x.txt", "x.txt (first) (m = 3)", "x.txt (second) (n = 4)"},
                          {"-", "-", "standard input (first) (m = 3)", "standard input (second) (n = 4)"}};
    for (const Case& c : cases) {
        // Samples of different sizes, 3 and 4, so that swapped counts would show.
        const qvcli::plot_data d = Data({1, 2, 3}, {1.5, 2.5, 3.5, 4.5}, c.X, c.Y, 0);
        const qvcli::panel_spec s = qvcli::ecdf_spec(d);
        // An assertion and not an expectation, because the next lines index the keys.
        ASSERT_GE(s.keys.size(), 2u) << c.X;
        EXPECT_EQ(s.keys[0].text, c.WantX);
        EXPECT_EQ(s.keys[1].text, c.WantY);
    }
}

TEST(PlotLayout, TheKeyGivesAPermutationFloorAsABound) {
    // The floor 1/(R+1) of a permutation p-value reads "< bound", the bound
    // rounded up (never below the floor); any other p-value "= p".
    struct Case {
        double PValue;
        const char* Method;
        bool Bound;
        const char* Want;
    };
    // 1/9999 is 0.00010001, which ordinary rounding to two digits would turn into 0.0001, a bound
    // below the value itself; rounded up it is 0.00011. Likewise 1/3 gives 0.34. 2/100001 is not
    // the floor, so it is shown with "=".
    const Case cases[] = {{1.0 / 100001, "permutation", true, ") < 1e-05 (permutation)"},
                          {1.0 / 100, "permutation", true, ") < 0.01 (permutation)"},
                          {1.0 / 9999, "permutation", true, ") < 0.00011 (permutation)"},
                          {1.0 / 3, "permutation", true, ") < 0.34 (permutation)"},
                          {2.0 / 100001, "permutation", false, ") = 2e-05 (permutation)"},
                          {0.0123456789, "exact", false, ") = 0.01235 (exact)"}};
    for (const Case& c : cases) {
        qvcli::plot_data d = Data({1, 2, 2, 3}, {2, 3, 4, 4, 5}, "x", "y", 0);
        // Replaces the fixed p-value set by Data before null_spec writes the key's text from it.
        d.pvalue = c.PValue;
        d.pvalue_method = c.Method;
        d.pvalue_upper_bound = c.Bound;
        const qvcli::panel_spec s = qvcli::null_spec(d);
        ASSERT_GE(s.keys.size(), 2u) << c.Want;
        const std::string& text = s.keys[1].text;
        // Guards the subtraction below, which would wrap around for a text shorter than the wanted
        // ending.
        ASSERT_GE(text.size(), std::string(c.Want).size()) << text;
        // Only the 11 characters of the beginning and the ending are compared, since the observed
        // statistic stands between them.
        EXPECT_EQ(text.substr(0, 11), "p = P(T >= ") << text;
        EXPECT_EQ(text.substr(text.size() - std::string(c.Want).size()), c.Want) << text;
        if (c.Bound) {
            const std::string bound = text.substr(text.find(" < ") + 3);
            // Reads the printed bound back as a number, so the check covers the text a user sees.
            // stod stops at the space before the method.
            EXPECT_GE(std::stod(bound), c.PValue) << text;
        }
    }
}

TEST(PlotLayout, SizesBelowTheLeastAreRefused) {
    struct Case {
        const char* Text;
        bool Accepted;
    };
    // Each limit is tried on both sides: 400 and 399 wide, 300 and 299 high, 10000 and 10001. A
    // capital X is accepted as separator, a missing height is not.
    const Case cases[] = {{"400x300", true},     {"399x300", false},   {"400x299", false}, {"200x200", false},
                          {"10000x10000", true}, {"10001x400", false}, {"900X420", true},  {"900x", false}};
    for (const Case& c : cases) {
        // Stays true unless usage_error is thrown; an exception of another type leaves the loop
        // and fails the test.
        bool accepted = true;
        try {
            qvcli::parse_picture_size(c.Text);
        } catch (const qvcli::usage_error&) {
            accepted = false;
        }
        EXPECT_EQ(accepted, c.Accepted) << c.Text;
    }
}

TEST(PlotLayout, BinEdgesHoldTheObservedStatistic) {
    // Equal bins of a 200th of the bulk's end, one edge at the statistic,
    // from 0 or below to beyond the end, whether the statistic lies inside
    // the bulk or far beyond it.
    struct Case {
        double Statistic, End;
    };
    // The statistic lies inside the bulk, at 0, far beyond the end, exactly at the end, and closer
    // to 0 than one bin width.
    const Case cases[] = {{0.4567, 1.6}, {0.0, 1.6}, {9.5, 1.6}, {1.6, 1.6}, {0.001, 0.5}};
    for (const Case& c : cases) {
        const std::vector<double> e = qvcli::null_edges(c.Statistic, c.End);
        // An end of 1.6 gives bins of 0.008. With the statistic 0.4567 as an edge, 58 bins further
        // down lies -0.0073, the first edge at or below 0.
        const double width = c.End / 200;
        ASSERT_GE(e.size(), 2u) << c.Statistic;
        EXPECT_LE(e.front(), 0.0) << c.Statistic;
        // Together with the line above: the first edge is at most 0 but less than one bin below
        // it, so no empty bin is put in front. The factor leaves room for rounding.
        EXPECT_GT(e.front(), -width * 1.000001) << c.Statistic;
        EXPECT_GT(e.back(), c.End) << c.Statistic;
        // The last edge is past the end, by no more than two bins.
        EXPECT_LE(e.back(), c.End + 2 * width * 1.000001) << c.Statistic;
        bool at = false;
        for (std::size_t i = 0; i < e.size(); ++i) {
            // Compared exactly, without a tolerance: the edge has to be the statistic itself, or
            // rounding could put the observed value in the bin below.
            at = at || e[i] == c.Statistic;
            if (i > 0) {
                EXPECT_NEAR(e[i] - e[i - 1], width, width * 1e-9) << c.Statistic << " edge " << i;
            }
        }
        // A statistic more than one bin beyond the end, such as 9.5 with an end of 1.6, is not
        // expected among the edges.
        EXPECT_EQ(at, c.Statistic <= c.End + width) << c.Statistic;
    }
}

// The tie-aware statistic from its definition: m n / (m+n)^2 times the sum,
// over the distinct pooled values v, of the count at v times the squared
// difference of the two distribution functions at v.
double StatisticByDefinition(const std::vector<double>& x, const std::vector<double>& y) {
    // The map is ordered, so the loop meets the pooled values in increasing order and f and g are
    // the distribution functions at each value. Tied values share one entry and are added in one
    // step.
    std::map<double, std::pair<int, int>> counts;
    for (double v : x) ++counts[v].first;
    for (double v : y) ++counts[v].second;
    const double m = static_cast<double>(x.size()), n = static_cast<double>(y.size());
    double f = 0, g = 0, sum = 0;
    for (const auto& c : counts) {
        f += c.second.first / m;
        g += c.second.second / n;
        // For x = 1, 2 and y = 3, 4 the squared differences are 0.25, 1, 0.25 and 0, so the sum is
        // 1.5 and the statistic 4/16 * 1.5 = 0.375.
        sum += (c.second.first + c.second.second) * (f - g) * (f - g);
    }
    return m * n / ((m + n) * (m + n)) * sum;
}

// The statistic of every labelling of the pooled values as groups of the
// sizes of x and y, each equally likely.
std::vector<double> EveryLabelling(const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> pooled = x;
    pooled.insert(pooled.end(), y.begin(), y.end());
    std::vector<double> out, a, b;
    // walk(k) gives the k-th pooled value to a, then to b, and recurses after each. It is a
    // std::function because a lambda cannot call itself by name.
    std::function<void(std::size_t)> walk = [&](std::size_t k) {
        // Neither group can pass its size, so once all values are given out both are exactly full.
        if (k == pooled.size()) {
            out.push_back(StatisticByDefinition(a, b));
            return;
        }
        if (a.size() < x.size()) {
            a.push_back(pooled[k]);
            walk(k + 1);
            // Undoes the push, so that the second choice starts from the same groups as the first.
            a.pop_back();
        }
        if (b.size() < y.size()) {
            b.push_back(pooled[k]);
            walk(k + 1);
            b.pop_back();
        }
    };
    // Tied values are still labelled separately, so equal statistics appear as often as they are
    // likely. Sizes m and n give (m+n)! / (m! n!) results: 6 for 2 and 2, 24310 for 8 and 9.
    walk(0);
    return out;
}

TEST(PlotLayout, NullBarsHoldTheAttainableValues) {
    // Each bar holds the share of labellings whose statistic lies in it; the
    // bars of few, far-apart values are centred on them; the bars at or
    // above the observed statistic, and only those, are the tail.
    struct Case {
        std::vector<double> X, Y;
        bool Centred;  // far-apart values: one bar centred on each
    };
    // The small samples have few attainable values. The last two have far more, and their bars are
    // bins in which several values can fall.
    const Case cases[] = {{{1, 2}, {3, 4}, true},
                          {{1, 2, 3}, {4, 5, 6}, true},
                          {{1, 2}, {3, 4, 5}, true},
                          {{1, 2, 2}, {2, 3}, true},
                          {{1, 3, 5, 7, 9, 11}, {2, 4, 6, 13, 14, 15, 16}, false},
                          {{1, 2, 2, 3, 4, 4, 5, 6}, {2, 3, 3, 5, 6, 7, 7, 8, 9}, false}};
    for (const Case& c : cases) {
        const qvcli::plot_data d = Data(c.X, c.Y, "x", "y", 0);
        const std::string name = "sizes " + std::to_string(c.X.size()) + ", " + std::to_string(c.Y.size());
        // Ties the library's statistic to the definition first; otherwise a difference in the bars
        // could come from either.
        ASSERT_NEAR(d.statistic, StatisticByDefinition(c.X, c.Y), 1e-12) << name;
        const std::vector<double> all = EveryLabelling(c.X, c.Y);
        const double each = 1.0 / static_cast<double>(all.size()), slack = 1e-9;
        ASSERT_FALSE(d.bars.empty()) << name;
        // Starts with the probability that lies past the last bar, so that the sum can reach 1.
        double total = d.beyond;
        for (const qvcli::null_bar& b : d.bars) {
            double mass = 0;
            std::vector<double> inside;
            // Both limits are lowered by the same slack, so a value that equals an edge up to
            // rounding falls in the bar above it, and where two bars meet it is counted once.
            for (double t : all)
                if (t >= b.lo - slack && t < b.hi - slack) {
                    mass += each;
                    inside.push_back(t);
                }
            EXPECT_NEAR(b.mass, mass, 1e-12) << name << " bar at " << b.lo;
            if (c.Centred) {
                ASSERT_FALSE(inside.empty()) << name << " bar at " << b.lo;
                // A centred bar has its value in the middle and so starts below it. Its lower edge
                // would put the bar of the observed statistic outside the tail, so the centre
                // decides.
                const double centre = (b.lo + b.hi) / 2;
                for (double t : inside) EXPECT_NEAR(t, centre, 1e-12) << name << " bar at " << b.lo;
                EXPECT_EQ(b.tail, centre >= d.statistic - slack) << name << " bar at " << b.lo;
            } else {
                // Here the observed statistic is expected at an edge, so a bar belongs to the tail
                // when it starts at or above it.
                EXPECT_EQ(b.tail, b.lo >= d.statistic - slack) << name << " bar at " << b.lo;
            }
            total += b.mass;
        }
        EXPECT_NEAR(total, 1.0, 1e-12) << name;
        double tail = 0;
        for (const qvcli::null_bar& b : d.bars)
            if (b.tail) tail += b.mass;
        // Counted directly from the labellings. For 1, 2 against 3, 4 two of six reach the
        // observed 0.375 and the other four give 0.125, so the tail is 1/3.
        double want = 0;
        for (double t : all)
            if (t >= d.statistic - slack) want += each;
        EXPECT_NEAR(tail + d.beyond, want, 1e-12) << name << ": the tail bars hold P(T >= observed)";
    }
}

}  // namespace
