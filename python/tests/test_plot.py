"""The picture of a test: rendered to real files, its bins against every
labelling of small samples, and its texts measured for overlaps."""

import ctypes
import itertools
import math
import os
import re
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import matplotlib  # noqa: E402
import numpy as np  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

import quorvane  # noqa: E402
from lattice_paths import TiedNull  # noqa: E402


def bars(ax, colour):
    """(left edge, width, area) of the bars of a colour."""
    return [(p.get_x(), p.get_width(), p.get_width() * p.get_height()) for p in ax.patches
            if matplotlib.colors.same_color(p.get_facecolor(), colour)]


def asymptotic_critical_value(m, n, alpha):
    """The library's asymptotic critical value, through its C function."""
    lib = quorvane._native.library()
    a, result = ctypes.c_double(alpha), ctypes.c_double()
    lib.CvMTestCritValAsymp(ctypes.byref(ctypes.c_int(m)), ctypes.byref(ctypes.c_int(n)), ctypes.byref(a),
                            ctypes.byref(ctypes.c_int(1)), ctypes.byref(result))
    return result.value


class Drawing(unittest.TestCase):
    X, Y = [1.0, 2.0, 2.0, 4.0], [2.0, 3.0, 5.0]

    def expected_bins(self, x, y):
        """The bars of the null by enumeration of every labelling, as
        {left end: (probability, in the tail)}, and their width: a 200th of
        the asymptotic 1e-4 critical value. Attainable values at least a bin
        apart get a bar each, centred on the value; else the bins, one edge
        at the observed statistic, from 0 or below to beyond that value,
        hold the values from their lower edge to below their upper one."""
        null = TiedNull(x, y)
        statistic = float(null.observed * null.unit)
        end = asymptotic_critical_value(len(x), len(y), 1e-4)
        width = end / 200
        slack = Fraction(width) * Fraction(1, 10 ** 6)
        values = sorted(null.counts)
        if all((b - a) * null.unit >= Fraction(width) for a, b in zip(values, values[1:])):
            return {float(u * null.unit) - width / 2: (Fraction(null.counts[u], null.total), u >= null.observed)
                    for u in values}, width
        below = math.ceil(statistic / width)
        above = max(math.floor((end - statistic) / width) + 1, -below + 1)
        edges = [statistic + width * k for k in range(-below, above + 1)]
        bins = {}
        for lo, hi in zip(edges, edges[1:]):
            count = sum(c for u, c in null.counts.items() if Fraction(lo) - slack <= u * null.unit < Fraction(hi) - slack)
            if count:
                bins[lo] = (Fraction(count, null.total), lo >= statistic - width * 1e-6)
        return bins, width

    def test_the_null_bins_are_the_exact_distribution(self):
        cases = [("tied", self.X, self.Y), ("tie-free", [0.1, 0.5, 0.9, 1.3, 2.2, 2.4], [0.3, 0.35, 1.0, 5.0, 6]),
                 ("far statistic", [1, 2, 3, 4, 5], [6, 7, 8, 9, 10, 11]), ("two and two", [1, 2], [3, 4]),
                 ("three and three", [1, 2, 3], [4, 5, 6]), ("binned", list(range(1, 10)), [2.5, 3.5, 11, 12, 13, 14])]
        for name, x, y in cases:
            with self.subTest(name):
                ecdf_ax, null_ax = quorvane.plot(x, y)
                expected, width = self.expected_bins(x, y)
                drawn = {left: (area, False) for left, _, area in bars(null_ax, "tab:gray")}
                drawn.update({left: (area, True) for left, _, area in bars(null_ax, "tab:red")})
                self.assertEqual(len(drawn), len(expected))
                for (left, (area, red)), (edge, (probability, tail)) in zip(sorted(drawn.items()),
                                                                            sorted(expected.items())):
                    self.assertAlmostEqual(left, edge, places=12)
                    self.assertAlmostEqual(area, float(probability), places=12)
                    self.assertEqual(red, tail, left)
                for _, w, _ in bars(null_ax, "tab:gray") + bars(null_ax, "tab:red"):
                    self.assertAlmostEqual(w, width, places=12)
                plt.close(ecdf_ax.figure)

    def test_the_largest_gap(self):
        ecdf_ax, _ = quorvane.plot(self.X, self.Y)
        # Found by hand: at 2, 3/4 against 1/3.
        segments = [s for c in ecdf_ax.collections for s in c.get_segments()]
        self.assertEqual(len(segments), 1)
        (x0, y0), (x1, y1) = segments[0]
        self.assertEqual((x0, x1), (2.0, 2.0))
        self.assertAlmostEqual(abs(y1 - y0), 3 / 4 - 1 / 3, places=15)
        plt.close(ecdf_ax.figure)

    def test_files_render(self):
        rng = np.random.default_rng(5)
        cases = [("small tied", self.X, self.Y), ("binned exact", rng.normal(size=30), rng.normal(size=35)),
                 ("asymptotic", rng.normal(size=3000), rng.normal(size=3000) + 0.03)]
        with tempfile.TemporaryDirectory() as work:
            for label, x, y in cases:
                with self.subTest(label):
                    figure = Figure(figsize=(8, 3), layout="constrained")
                    axes = figure.subplots(1, 2)
                    got = quorvane.plot(x, y, ax=axes)
                    self.assertEqual(list(got), list(axes))
                    png, svg = os.path.join(work, "t.png"), os.path.join(work, "t.svg")
                    figure.savefig(png)
                    figure.savefig(svg)
                    with open(png, "rb") as f:
                        head = f.read(24)
                    self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
                    width, height = int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
                    self.assertEqual((width, height), (800, 300))
                    root = ElementTree.parse(svg).getroot()
                    self.assertTrue(root.tag.endswith("svg"))
                    expected = "Asymptotic" if label == "asymptotic" else "Exact"
                    self.assertTrue(got[1].get_title().startswith(expected), got[1].get_title())

    def test_bins_hold_the_whole_probability(self):
        # Tie-free samples: the probability beyond the last bin is the
        # exact p-value of its right edge for the sizes alone.
        rng = np.random.default_rng(6)
        for m, n in ((12, 14), (30, 35), (59, 71)):
            with self.subTest(m=m, n=n):
                x, y = rng.normal(size=m), rng.normal(size=n)
                _, null_ax = quorvane.plot(x, y)
                self.assertEqual(null_ax.get_ylabel(), "probability density")
                drawn = bars(null_ax, "tab:gray") + bars(null_ax, "tab:red")
                right = max(left + w for left, w, _ in drawn)
                beyond = quorvane.pvalue(m, n, right)
                self.assertEqual(beyond.method, "exact")
                beyond = float(beyond)
                tail = sum(area for _, _, area in bars(null_ax, "tab:red"))
                self.assertAlmostEqual(tail + beyond, quorvane.cvm_2samp(x, y).pvalue, places=9)
                self.assertAlmostEqual(sum(area for _, _, area in drawn) + beyond, 1.0, places=9)
                plt.close(null_ax.figure)

    def test_the_key_names_the_samples(self):
        import pandas as pd
        x, y = pd.Series([1.0, 2.0, 2.5], name="before"), pd.Series([2.0, 3.0, 3.5, 4.0], name="after")
        cases = [("Series names", x, y, {}, ("before (m = 3)", "after (n = 4)")),
                 ("labels", x, y, {"labels": ("left", "right")}, ("left (m = 3)", "right (n = 4)")),
                 ("one Series name", x, y.rename("before"), {}, ("before (first) (m = 3)", "before (second) (n = 4)")),
                 ("plain lists", list(x), list(y), {}, ("x (m = 3)", "y (n = 4)"))]
        for name, a, b, options, want in cases:
            with self.subTest(name):
                ecdf_ax, _ = quorvane.plot(a, b, **options)
                texts = [t.get_text() for t in ecdf_ax.get_legend().get_texts()]
                self.assertEqual(tuple(texts[:2]), want)
                plt.close(ecdf_ax.figure)
        with self.assertRaisesRegex(TypeError, "labels must be a pair of names"):
            quorvane.plot(x, y, labels="ab")

    def test_a_permutation_floor_reads_as_a_bound(self):
        # No resample reaches the statistic of samples set wholly apart, so
        # the permutation p-value is its floor 1/(R + 1) and the key gives it
        # as an upper bound ("< floor", rounded up); other p-values as "= p".
        apart = ([1.0] * 15 + [2.0] * 15, [3.0] * 15 + [4.0] * 15)
        near = ([1.0, 2.0, 2.0, 4.0, 5.0], [2.0, 3.0, 5.0, 6.0])
        cases = [("forced, 99 resamples", apart, dict(method="permutation", resamples=99), 1 / 100, "< 0.01"),
                 ("forced, 9998 resamples", apart, dict(method="permutation", resamples=9998), 1 / 9999,
                  "< 0.00011"),
                 ("budget fallback", apart, dict(max_memory="1K"), 1 / (quorvane.DEFAULT_RESAMPLES + 1), "< 1e-05"),
                 ("above the floor", near, dict(method="permutation", resamples=99), None, "= "),
                 ("exact", near, {}, None, "= ")]
        for name, (x, y), options, floor, shown in cases:
            with self.subTest(name):
                result = quorvane.cvm_2samp(x, y, **options)
                if floor is not None:
                    self.assertEqual((result.method, result.pvalue), ("permutation", floor))
                else:
                    self.assertGreater(result.pvalue, 1 / 100)
                _, null_ax = quorvane.plot(x, y, **options)
                texts = [t.get_text().replace("\n", " ") for t in null_ax.get_legend().get_texts()]
                want = "p = P(T >= %.4g) %s" % (result.statistic, shown)
                if floor is None:
                    want += "%.4g" % result.pvalue
                self.assertEqual(texts[1], "%s (%s)" % (want, result.method))
                plt.close(null_ax.figure)

    def test_missing_values_follow_the_rule_of_cvm_2samp(self):
        # The picture of the samples without their missing values is the
        # picture under "omit"; "propagate" (the default, as for cvm_2samp)
        # draws no test, and "raise" refuses, each as cvm_2samp answers.
        import pandas as pd
        clean = [1.0, 2.0, 2.0, 4.0]
        holes = [("NaN", [1.0, math.nan, 2.0, 2.0, 4.0]), ("None", [1.0, None, 2.0, 2.0, 4.0]),
                 ("masked", np.ma.masked_array([1.0, 9.0, 2.0, 2.0, 4.0], mask=[0, 1, 0, 0, 0])),
                 ("pandas NA", pd.Series([1.0, pd.NA, 2.0, 2.0, 4.0], dtype="Float64"))]
        for name, x in holes:
            for policy in ("propagate", "omit", "raise", None):
                with self.subTest(name, nan_policy=policy):
                    options = {} if policy is None else {"nan_policy": policy}
                    if policy == "raise":
                        with self.assertRaises(ValueError) as refused:
                            quorvane.cvm_2samp(x, self.Y, **options)
                        with self.assertRaisesRegex(ValueError, "^%s$" % re.escape(str(refused.exception))):
                            quorvane.plot(x, self.Y, **options)
                        continue
                    ecdf_ax, null_ax = quorvane.plot(x, self.Y, **options)
                    if policy == "omit":
                        want_ecdf, want_null = quorvane.plot(clean, self.Y)
                        self.assertEqual([line.get_xydata().tolist() for line in ecdf_ax.get_lines()],
                                         [line.get_xydata().tolist() for line in want_ecdf.get_lines()])
                        self.assertEqual(bars(null_ax, "tab:red"), bars(want_null, "tab:red"))
                        plt.close(want_ecdf.figure)
                    else:
                        self.assertEqual(quorvane.cvm_2samp(x, self.Y, **options).method, "none")
                        # Nothing drawn, and each panel says why.
                        for ax in (ecdf_ax, null_ax):
                            self.assertEqual((len(ax.get_lines()), len(ax.patches), ax.get_legend()), (0, 0, None))
                            said = " ".join(t.get_text() for t in ax.texts).replace("\n", " ")
                            self.assertIn("no statistic and no p-value", said)
                            self.assertIn('nan_policy="omit" leaves them out', said)
                    plt.close(ecdf_ax.figure)
        with self.assertRaisesRegex(ValueError, "nan_policy"):
            quorvane.plot(clean, self.Y, nan_policy="drop")

    def test_ax_must_be_a_pair(self):
        figure = Figure()
        with self.assertRaisesRegex(TypeError, "ax must be None or a pair of matplotlib Axes"):
            quorvane.plot(self.X, self.Y, ax=figure.subplots())
        with self.assertRaisesRegex(TypeError, "ax must hold matplotlib Axes"):
            quorvane.plot(self.X, self.Y, ax=("a", "b"))

    def test_matplotlib_is_loaded_only_by_plot(self):
        import subprocess
        child = subprocess.run([sys.executable, "-c", "import sys, quorvane; quorvane.cvm_2samp([1, 2], [3]); "
                                "print('matplotlib' in sys.modules)"], capture_output=True, text=True, timeout=120,
                               env=dict(os.environ, PYTHONPATH=os.path.dirname(HERE)))
        self.assertEqual(child.stdout.strip(), "False", child.stderr)


def text_boxes(figure):
    """(name, extent) of every text of every Axes of a drawn figure: title,
    key, axis labels and the tick labels in view."""
    renderer = figure.canvas.get_renderer()
    boxes = []
    for k, ax in enumerate(figure.axes):
        named = [("title", ax.title), ("x label", ax.xaxis.label), ("y label", ax.yaxis.label),
                 ("key", ax.get_legend())]
        low, high = sorted(ax.get_xlim())
        named += [("x tick %s" % t.get_text(), t) for t, v in zip(ax.get_xticklabels(), ax.get_xticks())
                  if t.get_text() and low <= v <= high]
        low, high = sorted(ax.get_ylim())
        named += [("y tick %s" % t.get_text(), t) for t, v in zip(ax.get_yticklabels(), ax.get_yticks())
                  if t.get_text() and low <= v <= high]
        for name, artist in named:
            if artist is not None and artist.get_visible():
                boxes.append(("axes %d %s" % (k, name), artist.get_window_extent(renderer)))
    return boxes


def overlap(a, b):
    return a.x0 < b.x1 and b.x0 < a.x1 and a.y0 < b.y1 and b.y0 < a.y1


class Layout(unittest.TestCase):
    """No two texts of the picture overlap, none leaves the figure, and the
    keys stay off every panel's data, at 400x300, 800x600 and 1600x1200
    pixels, side by side and stacked as docs/python.md does."""

    def test_nothing_overlaps(self):
        rng = np.random.default_rng(7)
        long_name = "a_sample_with_a_long_name_and_no_spaces_at_all_" * 2
        samples = [("tied exact", [1.0, 2.0, 2.0, 4.0, 5.0, 5.0], [2.0, 3.0, 5.0, 7.0, 7.0], ("x", "y")),
                   ("long names", rng.normal(size=40), rng.normal(size=45) + 2.0, (long_name, long_name + "2")),
                   ("asymptotic", rng.normal(size=3000), rng.normal(size=3000), ("first", "second"))]
        shapes = [("400x300 side by side", (4, 3), (1, 2)), ("800x600 side by side", (8, 6), (1, 2)),
                  ("1600x1200 side by side", (16, 12), (1, 2)), ("800x600 stacked", (8, 6), (2, 1)),
                  ("docs' stacked", (6, 7), (2, 1)), ("1600x1200 stacked", (16, 12), (2, 1))]
        for (what, x, y, labels), (shape, inches, grid) in itertools.product(samples, shapes):
            with self.subTest(what + ", " + shape):
                figure = Figure(figsize=inches, dpi=100, layout="constrained")
                FigureCanvasAgg(figure)
                axes = figure.subplots(*grid)
                quorvane.plot(x, y, ax=axes, labels=labels)
                figure.canvas.draw()
                self.check(figure)
        with self.subTest("the default figure"):
            ecdf_ax, _ = quorvane.plot(samples[0][1], samples[0][2])
            ecdf_ax.figure.canvas.draw()
            self.check(ecdf_ax.figure)
            plt.close(ecdf_ax.figure)

    def check(self, figure):
        boxes = text_boxes(figure)
        width, height = figure.canvas.get_width_height()
        for name, box in boxes:
            self.assertTrue(box.x0 >= 0 and box.y0 >= 0 and box.x1 <= width and box.y1 <= height,
                            "%s leaves the figure: %s" % (name, box))
            if name.endswith(" key"):
                for k, ax in enumerate(figure.axes):
                    self.assertFalse(overlap(box, ax.get_window_extent()), "%s covers axes %d" % (name, k))
        for (a, box_a), (b, box_b) in itertools.combinations(boxes, 2):
            self.assertFalse(overlap(box_a, box_b), "%s overlaps %s" % (a, b))


if __name__ == "__main__":
    unittest.main()
