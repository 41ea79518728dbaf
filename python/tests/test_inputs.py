"""Data as users hand it over: values that a double cannot hold, missing
values among objects, tables as pandas reads them (through the module and
the command line alike) and byte counts. Answers come from exact rationals
and from every labelling of the pooled values, or from the command line."""

import json
import math
import os
import subprocess
import sys
import tempfile
import unittest
from decimal import Decimal
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402  (the suite needs numpy and pandas: missing ones fail)
import pandas as pd  # noqa: E402

import quorvane  # noqa: E402
from quorvane import _convert  # noqa: E402
from lattice_paths import TiedNull  # noqa: E402

TOP = os.path.dirname(os.path.dirname(HERE))
LONG_EPS = np.finfo(np.longdouble).eps
WIDE = np.finfo(np.longdouble).nmant > np.finfo(np.float64).nmant


def exact(value):
    """The exact value of a number as a Fraction (long doubles through their
    integer ratio)."""
    if isinstance(value, np.floating):
        return Fraction(*value.as_integer_ratio())
    return Fraction(value)


def exact_values(sample):
    return [exact(v) for v in (sample.tolist() if isinstance(sample, pd.Series) else list(sample))]


class ExactOrder(unittest.TestCase):
    """Values that round to the same double are distinct, and equal values of
    different types are ties: the statistic, the count of distinct values and
    the exact p-value are those of the exact values, labelled every way."""

    def cases(self):
        one = np.longdouble(1)
        cases = [
            ("a decimal below its double", [Decimal("0.1"), 2], [0.1, 5]),
            ("a fraction below its double", [Fraction(1, 10), 2], [0.1, 5]),
            ("thirds as fractions and as doubles", [Fraction(1, 3), Fraction(2, 3), 1],
             [1 / 3, Fraction(2, 3), 2, Fraction(1, 3)]),
            ("decimals of twenty digits", [Decimal("1.00000000000000000001"), Decimal("1.00000000000000000003"), 4],
             [Decimal("1.00000000000000000002"), 1.0, Decimal("1.00000000000000000001")]),
            ("equal values of four types tie", [Decimal("0.5"), Fraction(1, 4), 3], [0.5, 0.25, 1, Fraction(3)]),
            ("integers beyond 2**53 among fractions", [2**60 + 1, Fraction(2**61 + 1, 2), 2**60 + 3],
             [2**60, 2**60 + 1, Fraction(2**61 + 5, 2)]),
            ("decimals beyond the range of doubles", [Decimal("1e400"), Decimal("0E-99999"), 1, Decimal("1e401")],
             [Decimal("1e-500"), 2, Decimal("-1e400"), 0.0]),
            ("a Series of decimals", pd.Series([Decimal("2.5000000000000000001"), Decimal("2.5"), Decimal("7")],
                                               dtype=object), [2.5, Decimal("2.5000000000000000002"), 3]),
        ]
        if WIDE:
            cases += [
                ("long doubles within an ulp of 1", np.array([one + LONG_EPS, one + 3 * LONG_EPS, 2], np.longdouble),
                 np.array([1.0, 3.0])),
                ("long doubles against long doubles", np.array([one, one + 2 * LONG_EPS, one + 4 * LONG_EPS]),
                 np.array([one + LONG_EPS, one + 3 * LONG_EPS, one + 4 * LONG_EPS, one + 2 * LONG_EPS])),
                ("long doubles beside decimals", [np.longdouble("0.1"), Decimal("0.1"), 3],
                 [0.1, np.longdouble(1) / 10, Fraction(1, 10)]),
            ]
        return cases

    def test_against_every_labelling_of_the_exact_values(self):
        for label, x, y in self.cases():
            ex, ey = exact_values(x), exact_values(y)
            null = TiedNull(ex, ey)
            with self.subTest(label):
                r = quorvane.cvm_2samp(x, y)
                self.assertEqual(r.method, "exact")
                self.assertEqual(r.distinct, len(set(ex) | set(ey)))
                want = float(null.observed * null.unit)
                self.assertAlmostEqual(r.statistic, want, delta=4e-16 * want)
                self.assertEqual(r.pvalue, float(null.tail(null.observed)))
                swapped = quorvane.cvm_2samp(y, x)
                self.assertEqual((swapped.statistic, swapped.pvalue), (r.statistic, r.pvalue))

    def test_a_decimal_too_long_to_expand_is_refused(self):
        with self.assertRaisesRegex(ValueError, r"x\[1\] is a Decimal of exponent 999999999, beyond the range"):
            quorvane.cvm_2samp([1.0, Decimal("1e999999999")], [2.0, 3.0])

    def test_a_batch_ranks_each_column_exactly(self):
        values = [Decimal("0.1"), Decimal("0.30000000000000000001"), 0.1, 0.3, Decimal("0.3"), 2, Fraction(1, 10),
                  Decimal("0.2")]
        groups = ["a", "a", "b", "b", "c", "c", "a", "b"]
        frame = pd.DataFrame({"g": groups, "v": pd.Series(values, dtype=object)})
        table = quorvane.cvm_batch(frame, "g")
        self.assertEqual(len(table), 3)
        for row in table.itertuples():
            x = [exact(v) for v, g in zip(values, groups) if g == row.group_x]
            y = [exact(v) for v, g in zip(values, groups) if g == row.group_y]
            null = TiedNull(x, y)
            with self.subTest(pair=(row.group_x, row.group_y)):
                self.assertEqual(row.distinct, len(set(x) | set(y)))
                want = float(null.observed * null.unit)
                self.assertAlmostEqual(row.statistic, want, delta=4e-16 * want)
                self.assertEqual(row.pvalue, float(null.tail(null.observed)))

    def test_without_numpy_such_values_are_refused(self):
        code = ("import sys; sys.modules['numpy'] = None\n"
                "from decimal import Decimal\nfrom fractions import Fraction\nimport quorvane\n"
                "for x in ([Decimal('0.1'), 2.0], [1.0, Fraction(1, 3)]):\n"
                "    try:\n        quorvane.cvm_2samp(x, [0.1, 5.0])\n        print('accepted')\n"
                "    except ValueError as error:\n        print(error)\n"
                "print(quorvane.cvm_2samp([Decimal('0.5'), Fraction(1, 4)], [1.0, 2.0]).pvalue)\n")
        child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                               env=dict(os.environ, PYTHONPATH=os.path.dirname(HERE)))
        self.assertEqual(child.returncode, 0, child.stderr)
        lines = child.stdout.splitlines()
        self.assertRegex(lines[0], r"x\[0\] is a Decimal, which a double cannot hold; with numpy installed")
        self.assertRegex(lines[1], r"x\[1\] is a Fraction, which a double cannot hold")
        # Values that doubles hold exactly pass: 0.5 and 0.25 below both of y.
        self.assertEqual(float(lines[2]), quorvane.cvm_2samp([0.5, 0.25], [1.0, 2.0]).pvalue)


class MissingAmongObjects(unittest.TestCase):
    """None, NaN, Decimal NaN and pandas' NA among objects are missing values,
    under each nan_policy as NaN in a float array is."""

    MARKERS = [("pd.NA", pd.NA), ("None", None), ("float NaN", math.nan), ("numpy NaN", np.float64("nan")),
               ("Decimal NaN", Decimal("NaN"))]

    def test_each_marker_under_each_policy(self):
        y = [2.0, 5.0, 6.5]
        for label, marker in self.MARKERS:
            for container in ("list", "Series"):
                values = [1.0, marker, 3.0, Decimal("4.5")]
                x = values if container == "list" else pd.Series(values, dtype=object)
                with self.subTest(label, container=container):
                    omitted = quorvane.cvm_2samp(x, y, nan_policy="omit")
                    kept = quorvane.cvm_2samp([1.0, 3.0, 4.5], y)
                    self.assertEqual((omitted.statistic, omitted.pvalue, omitted.m), (kept.statistic, kept.pvalue, 3))
                    propagated = quorvane.cvm_2samp(x, y)
                    self.assertTrue(math.isnan(propagated.pvalue))
                    self.assertEqual((propagated.method, propagated.status), ("none", "bad_argument"))
                    with self.assertRaisesRegex(ValueError, r"x\[1\] is NaN or missing"):
                        quorvane.cvm_2samp(x, y, nan_policy="raise")

    def test_a_batch_column_of_objects_with_na_equals_its_float_column(self):
        iris = pd.read_csv(os.path.join(TOP, "examples", "data", "iris_species.csv"))
        floats = iris.sepal_width.copy()
        floats.iloc[[3, 60, 140]] = np.nan
        objects = pd.Series([pd.NA if math.isnan(v) else v for v in floats], dtype=object)
        got = quorvane.cvm_batch(pd.DataFrame({"species": iris.species, "w": objects}), "species")
        want = quorvane.cvm_batch(pd.DataFrame({"species": iris.species, "w": floats}), "species")
        for field in ("m", "n", "statistic", "pvalue", "method"):
            self.assertEqual(list(got[field]), list(want[field]), field)


def command_line():
    """The command-line tool of this build, beside the library."""
    library = os.environ.get("QUORVANE_LIBRARY", os.path.join(TOP, "build", "libquorvane.so"))
    return os.path.join(os.path.dirname(os.path.abspath(library)), "tools", "quorvane")


# Tables as pandas reads them and the command line reads the same file:
# (label, CSV text, the frame handed to cvm_batch (None: read_csv of the
# text), cvm_batch's arguments, the command line's, and None where both
# answer or the pattern of the module's refusal).
TABLE_CASES = [
    ("a typing error among numbers", "g,v,w\na,1.5,1\na,2.5,2\nb,1.04x,3\nb,3,4\nb,4,5\n", None, {}, [],
     r"column 'v', row 2: '1.04x' is not a number"),
    ("a typing error in a chosen column", "g,v,w\na,1.5,1\na,2.5,2\nb,1.04x,3\nb,3,4\n", None,
     {"columns": ["v"]}, ["--columns", "v"], r"column 'v', row 2: '1.04x' is not a number"),
    ("text among numbers read as objects", "g,v\na,1\na,2\nb,x\nb,4\nb,5\n",
     lambda f: f.assign(v=pd.Series([1, 2, "x", 4, 5], dtype=object)), {}, [], r"column 'v', row 2: 'x'"),
    ("numbers held as objects", "g,v\na,1\na,2.5\nb,3\nb,4\nb,0.5\n",
     lambda f: f.assign(v=f.v.astype(object)), {}, [], None),
    ("numbers held as objects, one NA", "g,v\na,1\na,NA\nb,3\nb,4\nb,0.5\na,7\n",
     lambda f: f.assign(v=pd.Series([1, pd.NA, 3, 4, 0.5, 7], dtype=object)), {}, [], None),
    ("a text column is not tested", "g,v,name\na,1,ann\na,2,bob\nb,3,cy\nb,4,dee\n", None, {}, [], None),
    ("no numeric column", "g,name\na,ann\na,bob\nb,cy\nb,dee\n", None, {}, [],
     r"no numeric column to test besides the group column 'g'"),
    ("a group named twice", "g,v\na,1\na,2\nb,3\nb,4\n", None, {"groups": ["a", "a"]}, ["--groups", "a,a"],
     r"groups: group 'a' is named twice"),
    ("a column named twice", "g,v,w\na,1,1\na,2,2\nb,3,3\nb,4,4\n", None, {"columns": ["v", "w", "v"]},
     ["--columns", "v,w,v"], r"^columns: column 'v' named twice"),
    ("an infinite value", "g,v\na,1\na,inf\nb,3\nb,4\n", None, {}, [], r"column 'v', row 1: inf is infinite"),
    ("missing cells and a missing group", "g,v,w\na,1,NA\na,NA,2\nb,3,3\nb,4,4\n,5,5\na,6,6\n", None, {}, [], None),
    ("groups chosen", "g,v\na,1\na,2\nb,3\nb,4\nc,5\nc,0\n", None, {"groups": ["c", "a"]}, ["--groups", "c,a"],
     None),
]


class TablesThroughBothFrontEnds(unittest.TestCase):
    def frame(self, text, build):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "table.csv")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            frame = pd.read_csv(path)
        return frame if build is None else build(frame)

    def test_the_module_answers_or_refuses_as_the_table_says(self):
        for label, text, build, kwargs, _, refusal in TABLE_CASES:
            frame = self.frame(text, build)
            with self.subTest(label):
                if refusal is None:
                    table = quorvane.cvm_batch(frame, "g", **kwargs)
                    self.assertGreater(len(table), 0)
                    self.assertEqual(set(table.status), {"ok"})
                else:
                    with self.assertRaisesRegex(ValueError, refusal):
                        quorvane.cvm_batch(frame, "g", **kwargs)

    def test_the_command_line_agrees(self):
        tool = command_line()
        if not os.path.isfile(tool):
            self.skipTest("this build has no command line (%s)" % tool)
        for label, text, build, kwargs, args, refusal in TABLE_CASES:
            with self.subTest(label), tempfile.TemporaryDirectory() as work:
                path = os.path.join(work, "table.csv")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                run = subprocess.run([tool, "test", "--table", path, "--group", "g", "--json"] + args,
                                     capture_output=True, text=True, timeout=120)
                if refusal is not None:
                    self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
                    self.assertEqual(run.stdout, "")
                    continue
                self.assertEqual(run.returncode, 0, run.stderr)
                rows = json.loads(run.stdout)
                table = quorvane.cvm_batch(self.frame(text, build), "g", **kwargs)
                self.assertEqual([(r["column"], r["group_x"], r["group_y"]) for r in rows],
                                 list(zip(table.column, table.group_x, table.group_y)))
                for field in ("m", "n", "distinct", "statistic", "pvalue", "method"):
                    self.assertEqual([r[field] for r in rows], list(table[field]), field)

    def test_refusals_name_the_line_and_the_row(self):
        # The command line names the file's line (header first, from 1); the
        # module the row label of the DataFrame.
        tool = command_line()
        cases = [("g,v\na,1.5\na,2.5\nb,1.04x\nb,3\n", r"column 'v', row 7: '1.04x'",
                  "t.csv:4: column 'v': not a number: '1.04x'"),
                 ("g,v\na,1.5\na,2.5\nb,-inf\nb,3\n", r"column 'v', row 7: -inf is infinite",
                  "t.csv:4: column 'v': infinite value: '-inf'")]
        for text, module, cli in cases:
            with self.subTest(module):
                with self.assertRaisesRegex(ValueError, module):
                    quorvane.cvm_batch(self.frame(text, None).set_axis([5, 6, 7, 8]), "g")
                if not os.path.isfile(tool):
                    continue
                with tempfile.TemporaryDirectory() as work:
                    path = os.path.join(work, "t.csv")
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(text)
                    run = subprocess.run([tool, "test", "--table", path, "--group", "g"], capture_output=True,
                                         text=True, timeout=120)
                self.assertEqual(run.returncode, 2)
                self.assertIn(cli, run.stderr)


def byte_table():
    """(text, bytes or None for an error) of tests/byte_sizes.tsv: comment
    lines starting with #, a header line, then one case a line, the text and
    its count of bytes or "error" separated by a tab; the text is taken as it
    stands (spaces kept)."""
    with open(os.path.join(TOP, "tests", "byte_sizes.tsv"), encoding="utf-8") as f:
        lines = [line for line in f.read().split("\n") if not line.startswith("#")]
    cases = []
    for line in lines[1:]:
        if not line:
            continue
        text, _, count = line.rpartition("\t")
        cases.append((text, None if count == "error" else int(count)))
    return cases


class ByteCounts(unittest.TestCase):
    def test_the_shared_table_of_byte_counts(self):
        cases = byte_table()
        self.assertGreater(len(cases), 0)
        for text, count in cases:
            with self.subTest(text=text):
                if count is None:
                    with self.assertRaisesRegex(ValueError, r"^max_memory must be"):
                        _convert.max_memory(text)
                else:
                    self.assertEqual(_convert.max_memory(text), float(count))

    def test_the_public_functions_take_and_refuse_them(self):
        refused = [text for text, count in byte_table() if count is None]
        for text in refused[:3]:
            with self.subTest(text=text), self.assertRaisesRegex(ValueError, r"max_memory must be"):
                quorvane.pvalue(3, 3, 0.5, max_memory=text)
        # A budget too small for the exact table makes auto fall back.
        self.assertEqual(quorvane.pvalue(60, 61, 0.3, max_memory="1 KiB").fallback, "budget")
        self.assertEqual(quorvane.pvalue(60, 61, 0.3, max_memory="1 kb").fallback, "budget")
        self.assertIsNone(quorvane.pvalue(60, 61, 0.3, max_memory="0").fallback)


if __name__ == "__main__":
    unittest.main()
