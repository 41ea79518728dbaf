"""numpy arrays, buffers and pandas objects against the list path, and the
refusal of everything that is no real number."""

import array
import math
import os
import pickle
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import numpy as np  # noqa: E402  (the suite needs numpy: a missing numpy fails)
import pandas as pd  # noqa: E402

import quorvane  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.dirname(HERE)), "examples", "data")


def iris():
    """Fisher's iris measurements (examples/data/iris_species.csv)."""
    return pd.read_csv(os.path.join(DATA, "iris_species.csv"))


def same(test, got, expected):
    """Two CvMResults agree in every field, NaN equal to NaN."""
    for field in quorvane.CvMResult.FIELDS:
        a, b = getattr(got, field), getattr(expected, field)
        if isinstance(a, float) and math.isnan(a):
            test.assertTrue(isinstance(b, float) and math.isnan(b), field)
        else:
            test.assertEqual(a, b, field)


class OneDimension(unittest.TestCase):
    """Every kind of one-dimensional input gives the result of plain lists."""

    def test_array_kinds_against_lists(self):
        frame = iris()
        x = frame.loc[frame.species == "versicolor", "sepal_width"].tolist()
        y = frame.loc[frame.species == "virginica", "sepal_width"].tolist()
        expected = quorvane.cvm_2samp(x, y)
        tenths_x, tenths_y = [round(v * 10) for v in x], [round(v * 10) for v in y]
        by_tenths = quorvane.cvm_2samp([v / 10 for v in tenths_x], [v / 10 for v in tenths_y])
        wide_x = np.zeros((len(x), 3))
        wide_x[:, 1] = x
        kinds = [
            ("float64", np.array(x), np.array(y), expected),
            ("float32 widened", np.array(x, dtype=np.float32).astype(np.float64), np.array(y), None),
            ("reversed view", np.array(x)[::-1], np.array(y)[::-1], expected),
            ("strided column", wide_x[:, 1], np.array(y), expected),
            ("array.array", array.array("d", x), array.array("d", y), expected),
            ("memoryview", memoryview(array.array("d", x)), memoryview(array.array("d", y)), expected),
            ("pandas Series", pd.Series(x), pd.Series(y), expected),
            ("tuple", tuple(x), tuple(y), expected),
            ("generator", (v for v in x), (v for v in y), expected),
        ]
        for label, a, b, want in kinds:
            with self.subTest(label):
                got = quorvane.cvm_2samp(a, b)
                if want is None:  # float32 values are other numbers: compare with their own lists
                    want = quorvane.cvm_2samp(list(map(float, a)), list(map(float, b)))
                same(self, got, want)
        # Integer arrays of every width: tenths as integers scale the data,
        # which leaves the rank-based test unchanged.
        for dtype in (np.int8, np.int16, np.int32, np.int64, np.uint8):
            with self.subTest(dtype=dtype.__name__):
                got = quorvane.cvm_2samp(np.array(tenths_x, dtype=dtype), np.array(tenths_y, dtype=dtype))
                self.assertEqual((got.pvalue, got.method, got.distinct),
                                 (by_tenths.pvalue, by_tenths.method, by_tenths.distinct))
                self.assertEqual(got.statistic, by_tenths.statistic)
                same(self, got, quorvane.cvm_2samp(tenths_x, tenths_y))
        with self.subTest("array.array of ints"):
            same(self, quorvane.cvm_2samp(array.array("i", tenths_x), array.array("i", tenths_y)),
                 quorvane.cvm_2samp(tenths_x, tenths_y))

    def test_iris_sepal_widths_in_both_orders(self):
        # 50 and 50 values with 16 distinct: the exact answer does not depend
        # on which sample comes first, nor on the order of the rows.
        frame = iris()
        x = frame.loc[frame.species == "versicolor", "sepal_width"].to_numpy()
        y = frame.loc[frame.species == "virginica", "sepal_width"].to_numpy()
        first = quorvane.cvm_2samp(x, y)
        self.assertEqual((first.method, first.distinct), ("exact", len(set(x) | set(y))))
        for a, b in [(y, x), (x[::-1], np.sort(y)), (np.sort(y)[::-1], x)]:
            again = quorvane.cvm_2samp(a, b)
            self.assertEqual((again.statistic, again.pvalue, again.method), (first.statistic, first.pvalue, "exact"))

    def test_nan_policies(self):
        x = [0.5, math.nan, 1.5, 2.5, 4.0]
        y = [1.0, 3.0, math.nan, 3.5]
        clean = quorvane.cvm_2samp([0.5, 1.5, 2.5, 4.0], [1.0, 3.0, 3.5])
        for label, a, b in [("list", x, y), ("numpy", np.array(x), np.array(y)),
                            ("Series", pd.Series(x), pd.Series(y)),
                            ("nullable Series", pd.Series([1, None, 3, 4, 8], dtype="Int64") / 2, pd.Series(y))]:
            with self.subTest(label):
                omitted = quorvane.cvm_2samp(a, b, nan_policy="omit")
                if label != "nullable Series":
                    same(self, omitted, clean)
                self.assertEqual((omitted.m, omitted.n), (4, 3))
                propagated = quorvane.cvm_2samp(a, b)
                self.assertTrue(math.isnan(propagated.statistic) and math.isnan(propagated.pvalue))
                self.assertEqual((propagated.method, propagated.status), ("none", "bad_argument"))
                with self.assertRaisesRegex(ValueError, r"x\[1\] is NaN"):
                    quorvane.cvm_2samp(a, b, nan_policy="raise")
        with self.assertRaisesRegex(ValueError, "x has no values that are not NaN"):
            quorvane.cvm_2samp([math.nan], [1.0], nan_policy="omit")


class SeveralDimensions(unittest.TestCase):
    """Samples of several dimensions are one test per position of the other
    axes, each equal to the single test of that slice."""

    def setUp(self):
        frame = iris()
        self.columns = ["sepal_length", "sepal_width", "petal_length", "petal_width"]
        self.x = frame.loc[frame.species == "versicolor", self.columns].to_numpy()  # 50 x 4
        self.y = frame.loc[frame.species == "virginica", self.columns].to_numpy()

    def check(self, got, singles, shape):
        self.assertEqual(np.shape(got.statistic), shape)
        for index in np.ndindex(*shape):
            want = singles[index]
            with self.subTest(index=index):
                for field in quorvane.CvMResult.FIELDS:
                    value = np.asarray(getattr(got, field))[index]
                    expected = getattr(want, field)
                    if isinstance(expected, float) and math.isnan(expected):
                        self.assertTrue(math.isnan(value), field)
                    else:
                        self.assertEqual(value, expected, field)

    def test_axis_zero_and_one_against_single_tests(self):
        singles = {(j,): quorvane.cvm_2samp(self.x[:, j].tolist(), self.y[:, j].tolist()) for j in range(4)}
        self.check(quorvane.cvm_2samp(self.x, self.y), singles, (4,))
        self.check(quorvane.cvm_2samp(self.x.T, self.y.T, axis=1), singles, (4,))
        self.check(quorvane.cvm_2samp(np.asfortranarray(self.x.T), self.y.T, axis=-1), singles, (4,))

    def test_axis_none_tests_the_flattened_samples(self):
        flat = quorvane.cvm_2samp(self.x.ravel().tolist(), self.y[:, :2].ravel().tolist())
        got = quorvane.cvm_2samp(self.x, self.y[:, :2], axis=None)
        self.assertEqual((got.statistic, got.pvalue, got.method), (flat.statistic, flat.pvalue, flat.method))

    def test_three_dimensions_broadcast(self):
        stacked = np.stack([self.x, self.x[::-1] + 1.0])  # 2 x 50 x 4
        got = quorvane.cvm_2samp(stacked, self.y[np.newaxis], axis=1)  # y broadcasts over the first axis
        singles = {(k, j): quorvane.cvm_2samp(stacked[k, :, j].tolist(), self.y[:, j].tolist())
                   for k in range(2) for j in range(4)}
        self.check(got, singles, (2, 4))

    def test_nan_policies_per_slice(self):
        x = self.x.copy()
        x[3, 1] = math.nan
        singles = {(j,): quorvane.cvm_2samp(x[:, j].tolist(), self.y[:, j].tolist(), nan_policy="omit")
                   for j in range(4)}
        self.check(quorvane.cvm_2samp(x, self.y, nan_policy="omit"), singles, (4,))
        propagated = quorvane.cvm_2samp(x, self.y)
        self.assertTrue(math.isnan(propagated.pvalue[1]))
        self.assertEqual(propagated.pvalue[0], singles[(0,)].pvalue)
        with self.assertRaisesRegex(ValueError, r"x\[3\] is NaN"):
            quorvane.cvm_2samp(x, self.y, nan_policy="raise")

    def test_shape_errors(self):
        with self.assertRaisesRegex(ValueError, "axis 2 is out of range"):
            quorvane.cvm_2samp(self.x, self.y, axis=2)
        with self.assertRaisesRegex(ValueError, "do not broadcast"):
            quorvane.cvm_2samp(self.x, self.y[:, :3])
        with self.assertRaisesRegex(ValueError, "axis 1 is out of range for one-dimensional"):
            quorvane.cvm_2samp([1.0, 2.0], [3.0], axis=1)

    def test_results_pickle(self):
        r = quorvane.cvm_2samp(self.x, self.y)
        clone = pickle.loads(pickle.dumps(r))
        for field in quorvane.CvMResult.FIELDS:
            np.testing.assert_array_equal(getattr(clone, field), getattr(r, field))


class Refusals(unittest.TestCase):
    """Only real numbers are data; the error names the argument."""

    CASES = [
        # (label, call, exception, message)
        ("dict as sample", lambda: quorvane.cvm_2samp({1.0: 2.0, 3.0: 4.0}, [1.0]), TypeError,
         r"x must be a sequence of numbers, not a mapping \(dict\)"),
        ("dict as second sample", lambda: quorvane.cvm_2samp([1.0], {"a": 1}), TypeError, r"y must be .* mapping"),
        ("DataFrame as sample", lambda: quorvane.cvm_2samp(pd.DataFrame({"a": [1.0, 2.0]}), [1.0]), TypeError,
         r"x is a DataFrame: pass one of its columns"),
        ("complex array", lambda: quorvane.cvm_2samp(np.array([1 + 0j, 2 + 0j]), [1.0]), TypeError,
         r"x holds complex numbers \(complex128\)"),
        ("complex Series", lambda: quorvane.cvm_2samp([1.0], pd.Series([1j, 2j])), TypeError,
         r"y holds complex numbers"),
        ("boolean array", lambda: quorvane.cvm_2samp(np.array([True, False]), [1.0]), TypeError,
         r"x holds booleans"),
        ("boolean Series", lambda: quorvane.cvm_2samp(pd.Series([True, False]), [1.0]), TypeError,
         r"x holds booleans"),
        ("boolean buffer", lambda: quorvane.cvm_2samp([1.0], memoryview(np.array([True, False]))), TypeError,
         r"y holds booleans"),
        ("boolean among numbers", lambda: quorvane.cvm_2samp([1.0, True, 3.0], [1.0]), TypeError,
         r"x\[1\] is a boolean"),
        ("numpy boolean among numbers", lambda: quorvane.cvm_2samp([1.0], [2.0, np.True_]), TypeError,
         r"y\[1\] is a boolean"),
        ("strings", lambda: quorvane.cvm_2samp(np.array(["1", "2"]), [1.0]), TypeError, r"x must hold real numbers"),
        ("bytes", lambda: quorvane.cvm_2samp(b"\x01\x02", [1.0]), TypeError, r"x must be a sequence of numbers"),
        ("dates", lambda: quorvane.cvm_2samp(np.array(["2020-01-01"], dtype="datetime64[D]"), [1.0]), TypeError,
         r"x must hold real numbers"),
        ("bool size", lambda: quorvane.pvalue(True, 3, 0.1), TypeError, r"m must be an integer, not bool"),
        ("numpy bool size", lambda: quorvane.pvalue(3, np.True_, 0.1), TypeError, r"n must be an integer, not bool"),
        ("numpy bool critical size", lambda: quorvane.critical_value(np.bool_(False), 3, 0.1), TypeError,
         r"m must be an integer"),
        ("bool threads", lambda: quorvane.pvalue(3, 3, 0.1, threads=True), TypeError,
         r"threads must be an integer, not bool"),
        ("bool resamples", lambda: quorvane.cvm_2samp([1.0], [2.0], resamples=np.True_), TypeError,
         r"resamples must be an integer"),
        ("bool max_memory", lambda: quorvane.pvalue(3, 3, 0.1, max_memory=True), TypeError,
         r"max_memory must be a number of bytes"),
        ("bool axis", lambda: quorvane.cvm_2samp([1.0], [2.0], axis=False), TypeError, r"axis must be an integer"),
        ("complex statistic value", lambda: quorvane.pvalue(3, 3, np.array([0.1 + 1j])), TypeError,
         r"t holds complex numbers"),
        ("boolean statistic values", lambda: quorvane.pvalue(3, 3, np.array([True])), TypeError,
         r"t holds booleans"),
        ("bool statistic value", lambda: quorvane.pvalue(3, 3, True), TypeError, r"t must be a real number"),
        ("two-dimensional statistic values", lambda: quorvane.pvalue(3, 3, np.zeros((2, 2))), ValueError,
         r"t must be one-dimensional"),
    ]

    def test_every_refusal(self):
        for label, call, error, message in self.CASES:
            with self.subTest(label):
                with self.assertRaisesRegex(error, message):
                    call()


if __name__ == "__main__":
    unittest.main()
