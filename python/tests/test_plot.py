"""The picture of a test: rendered to real files, and its bars and marks
against every labelling of small samples."""

import os
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import matplotlib  # noqa: E402
import numpy as np  # noqa: E402

matplotlib.use("Agg")
from matplotlib.figure import Figure  # noqa: E402

import quorvane  # noqa: E402
from lattice_paths import TiedNull  # noqa: E402


def bars(ax, colour):
    return [(p.get_x() + p.get_width() / 2, p.get_height()) for p in ax.patches
            if matplotlib.colors.same_color(p.get_facecolor(), colour)]


class Drawing(unittest.TestCase):
    X, Y = [1.0, 2.0, 2.0, 4.0], [2.0, 3.0, 5.0]

    def test_the_null_bars_are_the_exact_distribution(self):
        ecdf_ax, null_ax = quorvane.plot(self.X, self.Y)
        null = TiedNull(self.X, self.Y)
        expected = {float(u * null.unit): c / null.total for u, c in null.counts.items()}
        drawn = bars(null_ax, "tab:gray") + bars(null_ax, "tab:red")
        self.assertEqual(len(drawn), len(expected))
        for (centre, height), (value, probability) in zip(sorted(drawn), sorted(expected.items())):
            self.assertAlmostEqual(centre, value, places=12)
            self.assertAlmostEqual(height, probability, places=12)
        # The shaded bars are the p-value's tail.
        observed = float(null.observed * null.unit)
        self.assertAlmostEqual(sum(h for _, h in bars(null_ax, "tab:red")), float(null.tail(null.observed)),
                               places=12)
        self.assertTrue(all(c >= observed - 1e-12 for c, _ in bars(null_ax, "tab:red")))
        # The largest gap of the two ECDFs, found by hand: at 2, 3/4 against 1/3.
        segments = [s for c in ecdf_ax.collections for s in c.get_segments()]
        self.assertEqual(len(segments), 1)
        (x0, y0), (x1, y1) = segments[0]
        self.assertEqual((x0, x1), (2.0, 2.0))
        self.assertAlmostEqual(abs(y1 - y0), 3 / 4 - 1 / 3, places=15)

    def test_files_render(self):
        rng = np.random.default_rng(5)
        cases = [("small tied", self.X, self.Y), ("binned exact", rng.normal(size=30), rng.normal(size=35)),
                 ("asymptotic", rng.normal(size=300), rng.normal(size=320) + 0.3)]
        with tempfile.TemporaryDirectory() as work:
            for label, x, y in cases:
                with self.subTest(label):
                    figure = Figure(figsize=(8, 3))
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

    def test_binned_bars_hold_the_whole_probability(self):
        rng = np.random.default_rng(6)
        # Sizes 12 and 14: the whole distribution from one table, binned;
        # 30 and 35: more paths than doubles count exactly, the tails at the
        # bin edges.
        for m, n in ((12, 14), (30, 35)):
            with self.subTest(m=m, n=n):
                x, y = rng.normal(size=m), rng.normal(size=n)
                _, null_ax = quorvane.plot(x, y)
                self.assertEqual(null_ax.get_ylabel(), "probability density")
                areas = [p.get_width() * p.get_height() for p in null_ax.patches]
                tail = sum(p.get_width() * p.get_height() for p in null_ax.patches
                           if matplotlib.colors.same_color(p.get_facecolor(), "tab:red"))
                self.assertAlmostEqual(tail, quorvane.cvm_2samp(x, y).pvalue, places=9)
                self.assertAlmostEqual(sum(areas), 1.0, places=9)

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


if __name__ == "__main__":
    unittest.main()
