"""The calling conventions and the result fields of the module: arguments in
the places scientific Python has them, one vocabulary of words, integers and
masks read as the data say."""

import ctypes
import inspect
import math
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import quorvane  # noqa: E402
from lattice_paths import TiedNull, tied_statistic_integer, tied_unit  # noqa: E402


def brute_force(x, y):
    """(statistic, exact p-value) of two samples by every labelling, with
    exact comparisons of the values as given (Python ints stay whole)."""
    null = TiedNull(x, y)
    return float(null.observed * tied_unit(len(x), len(y))), float(null.tail(null.observed))


class Signature(unittest.TestCase):
    def test_method_is_third_and_the_rest_keyword_only(self):
        x, y = [1.0, 2.0, 2.0, 7.0], [2.0, 3.0, 4.0, 5.0, 6.0]
        by_position = quorvane.cvm_2samp(x, y, "exact")
        by_keyword = quorvane.cvm_2samp(x, y, method="exact")
        self.assertEqual(tuple(by_position), tuple(by_keyword))
        self.assertEqual((by_position.statistic, by_position.pvalue), brute_force(x, y))
        parameters = inspect.signature(quorvane.cvm_2samp).parameters
        self.assertEqual([p for p, v in parameters.items() if v.kind is v.POSITIONAL_OR_KEYWORD], ["x", "y", "method"])
        for name in ("axis", "nan_policy", "keepdims", "max_memory", "resamples", "seed", "progress"):
            self.assertIs(parameters[name].kind, inspect.Parameter.KEYWORD_ONLY, name)
        # A third positional argument read as an axis: a clear error.
        for axis in (0, 1, None):
            with self.assertRaisesRegex(TypeError, r"axis and nan_policy are keyword arguments"):
                quorvane.cvm_2samp(x, y, axis)

    def test_type_hints_and_the_typed_marker(self):
        for function in (quorvane.cvm_2samp, quorvane.cvm_batch, quorvane.pvalue, quorvane.critical_value,
                         quorvane.plot):
            hints = inspect.signature(function).parameters
            self.assertTrue(all(p.annotation is not inspect.Parameter.empty for p in hints.values()),
                            function.__name__)
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(quorvane.__file__), "py.typed")))

    def test_a_clean_namespace(self):
        self.assertEqual(dir(quorvane), sorted(quorvane.__all__))
        for name in quorvane.__all__:
            self.assertTrue(hasattr(quorvane, name), name)
        for name in ("np", "os", "re", "ctypes", "math", "itertools"):
            self.assertNotIn(name, dir(quorvane))
        namespace = {}
        exec("from quorvane import *", namespace)
        self.assertEqual(set(namespace) - {"__builtins__"}, set(quorvane.__all__))


class Words(unittest.TestCase):
    def test_status_words_are_the_librarys(self):
        lib = ctypes.CDLL(quorvane.library_path())
        for code, word in enumerate(quorvane.STATUS_WORDS):
            buffer = ctypes.create_string_buffer(16)
            lib.CvMTestStatusText(ctypes.byref(ctypes.c_int(code)), buffer, ctypes.byref(ctypes.c_int(16)), None,
                                  ctypes.byref(ctypes.c_int(0)))
            self.assertEqual(buffer.value.decode(), word)
        self.assertEqual(len(quorvane.STATUS_WORDS), 9)

    def test_fields_of_each_method(self):
        x, y = [1.0, 2.0, 2.0, 3.0, 5.0], [2.0, 4.0, 4.0, 6.0]
        exact = quorvane.cvm_2samp(x, y)
        self.assertEqual((exact.method, exact.fallback, exact.status, exact.resamples, exact.pvalue_bound),
                         ("exact", None, "ok", None, None))
        self.assertTrue(math.isnan(exact.standard_error))
        self.assertEqual((exact.statistic, exact.pvalue), brute_force(x, y))
        asymptotic = quorvane.cvm_2samp(x, y, "asymptotic")
        self.assertEqual((asymptotic.method, asymptotic.resamples), ("asymptotic", None))
        self.assertTrue(math.isnan(asymptotic.standard_error))
        permutation = quorvane.cvm_2samp(x, y, "permutation", resamples=999, seed=3)
        self.assertEqual((permutation.method, permutation.resamples, permutation.status), ("permutation", 999, "ok"))
        p = permutation.pvalue
        self.assertAlmostEqual(permutation.standard_error, math.sqrt(p * (1 - p) / 999), places=15)
        # Earlier names read the new fields.
        self.assertIs(permutation.stderr, permutation.standard_error)
        self.assertIs(exact.reason, exact.fallback)
        fell_back = quorvane.cvm_2samp([float(i % 40) for i in range(200)], [float(i % 41) for i in range(210)],
                                       max_memory=1 << 12, resamples=500)
        self.assertEqual((fell_back.method, fell_back.fallback, fell_back.status, fell_back.resamples),
                         ("permutation", "budget", "ok", 500))

    def test_resamples_alike_for_one_test_and_many(self):
        x = np.array([[1.0, 2.0], [2.0, 2.0], [3.0, 5.0], [4.0, 1.0]])
        y = np.array([[2.0, 3.0], [5.0, 3.0], [6.0, 4.0]])
        many = quorvane.cvm_2samp(x, y, "permutation", resamples=300)
        for j in range(2):
            one = quorvane.cvm_2samp(x[:, j], y[:, j], "permutation", resamples=300)
            self.assertEqual((many.resamples[j], many.pvalue_bound[j], many.status[j]),
                             (one.resamples, one.pvalue_bound, one.status))
            self.assertEqual(many.standard_error[j], one.standard_error)
        exact = quorvane.cvm_2samp(x, y)
        self.assertEqual(list(exact.resamples), [None, None])
        self.assertTrue(np.isnan(exact.standard_error).all())

    def test_pvalue_at_the_permutation_floor_is_an_upper_bound(self):
        # Of the C(20, 10) labellings only the observed one and its mirror
        # reach the statistic of two separated samples; 200 random ones of
        # this seed reach none, so p is the floor 1 / 201.
        low, high = [float(v) for v in range(10)], [float(v) for v in range(10, 20)]
        floor = quorvane.cvm_2samp(low, high, "permutation", resamples=200, seed=1)
        self.assertEqual((floor.pvalue, floor.pvalue_bound), (1 / 201, "upper"))
        mixed = quorvane.cvm_2samp(low[::2] + high[::2], low[1::2] + high[1::2], "permutation", resamples=200)
        self.assertGreater(mixed.pvalue, 1 / 201)
        self.assertIsNone(mixed.pvalue_bound)
        frame = quorvane.cvm_batch(pd.DataFrame({"v": low + high, "g": [0] * 10 + [1] * 10}), "g",
                                   method="permutation", resamples=200, seed=1)
        self.assertEqual((frame.pvalue[0], frame.pvalue_bound[0]), (1 / 201, "upper"))


class ExactValues(unittest.TestCase):
    """The test depends only on the order of the values and their ties; it
    is kept exactly for integers that no double holds."""

    BASE = 2**60

    def cases(self):
        b = self.BASE
        # Neighbouring integers that a double cannot tell apart: as doubles
        # all but a few would tie.
        x, y = [b + 1, b + 3, b + 3, b + 8], [b + 2, b + 4, b + 5, b + 6, b + 7]
        return [
            ("int64", np.array(x, dtype=np.int64), np.array(y, dtype=np.int64), x, y),
            ("uint64 beyond int64", np.array([v + 2**63 for v in x], dtype=np.uint64),
             np.array([v + 2**63 for v in y], dtype=np.uint64), [v + 2**63 for v in x], [v + 2**63 for v in y]),
            ("Python ints beyond 64 bits", [10**400 + v for v in x], [10**400 + v for v in y],
             [10**400 + v for v in x], [10**400 + v for v in y]),
            ("ints beside floats", [0.5, b + 1, b + 1, 3.25], [b, b + 2, 1.5],
             [0.5, b + 1, b + 1, 3.25], [b, b + 2, 1.5]),
            ("Series of int64", pd.Series(x, dtype="int64"), pd.Series(y, dtype="int64"), x, y),
            ("nullable Int64 with NA", pd.Series(x + [None], dtype="Int64"), pd.Series(y, dtype="Int64"), x, y),
            ("masked int64", np.ma.array(x + [7], mask=[0, 0, 0, 0, 1]), np.array(y, dtype=np.int64), x, y),
            ("huge and small", [10**400, -(10**400), 2], [3, 10**399], [10**400, -(10**400), 2], [3, 10**399]),
        ]

    def test_against_every_labelling_of_the_exact_values(self):
        for label, x, y, exact_x, exact_y in self.cases():
            with self.subTest(label):
                got = quorvane.cvm_2samp(x, y, nan_policy="omit")
                self.assertEqual((got.statistic, got.pvalue), brute_force(exact_x, exact_y))
                self.assertEqual(got.distinct, len(set(exact_x) | set(exact_y)))

    def test_several_dimensions_and_batches(self):
        b = self.BASE
        x = np.array([[b + 1, b + 5], [b + 3, b + 2], [b + 3, b + 9]], dtype=np.int64)
        y = np.array([[b + 2, b + 5], [b + 4, b + 1]], dtype=np.int64)
        got = quorvane.cvm_2samp(x, y)
        for j in range(2):
            self.assertEqual((got.statistic[j], got.pvalue[j]),
                             brute_force([int(v) for v in x[:, j]], [int(v) for v in y[:, j]]))
        frame = pd.DataFrame({"id": pd.Series([b + v for v in (1, 3, 3, 8, 2, 4, 5, 6, 7)], dtype="int64"),
                              "g": list("xxxxyyyyy")})
        row = quorvane.cvm_batch(frame, "g").iloc[0]
        self.assertEqual((row.statistic, row.pvalue), brute_force([b + 1, b + 3, b + 3, b + 8],
                                                                  [b + 2, b + 4, b + 5, b + 6, b + 7]))

    def test_huge_numbers_are_real_numbers(self):
        self.assertEqual(float(quorvane.pvalue(3, 4, 10**400)), 0.0)
        got = quorvane.cvm_2samp([10**400, 1], [2.0, 3.0, 4.0])
        self.assertEqual(got.statistic, float(tied_statistic_integer([10**400, 1], [2, 3, 4]) * tied_unit(2, 3)))


class Masks(unittest.TestCase):
    def test_masked_values_are_missing(self):
        x = np.ma.array([1.0, 9.0, 2.0, 3.0, 9.0], mask=[0, 1, 0, 0, 1])
        y = [2.5, 4.0, 0.5]
        omitted = quorvane.cvm_2samp(x, y, nan_policy="omit")
        self.assertEqual((omitted.statistic, omitted.pvalue, omitted.m), brute_force([1.0, 2.0, 3.0], y) + (3,))
        propagated = quorvane.cvm_2samp(x, y)
        self.assertTrue(math.isnan(propagated.pvalue))
        self.assertEqual((propagated.method, propagated.status), ("none", "bad_argument"))
        with self.assertRaisesRegex(ValueError, r"x\[1\] is NaN"):
            quorvane.cvm_2samp(x, y, nan_policy="raise")
        # A mask without masked values changes nothing.
        self.assertEqual(tuple(quorvane.cvm_2samp(np.ma.array([1.0, 2.0, 3.0]), y)),
                         tuple(quorvane.cvm_2samp([1.0, 2.0, 3.0], y)))


class KeepDims(unittest.TestCase):
    def test_the_tested_axis_kept_with_length_one(self):
        rng = np.random.default_rng(4)
        x, y = rng.integers(0, 6, (5, 3)).astype(float), rng.integers(0, 6, (4, 3)).astype(float)
        cases = [(0, x, y, 0), (1, x.T, y.T, 1), (-1, x.T, y.T, 1)]
        for axis, a, b, at in cases:
            with self.subTest(axis=axis):
                plain = quorvane.cvm_2samp(a, b, axis=axis)
                kept = quorvane.cvm_2samp(a, b, axis=axis, keepdims=True)
                for field in quorvane.CvMResult.FIELDS:
                    np.testing.assert_array_equal(getattr(kept, field),
                                                  np.expand_dims(getattr(plain, field), at), field)
        one = quorvane.cvm_2samp(x[:, 0], y[:, 0])
        kept = quorvane.cvm_2samp(x[:, 0], y[:, 0], keepdims=True)
        flat = quorvane.cvm_2samp(x, y, axis=None, keepdims=True)
        self.assertEqual((kept.pvalue.shape, flat.pvalue.shape), ((1,), (1, 1)))
        self.assertEqual((kept.pvalue[0], kept.method[0]), (one.pvalue, one.method))
        self.assertEqual(flat.statistic[0, 0], quorvane.cvm_2samp(x.ravel(), y.ravel()).statistic)


class Tables(unittest.TestCase):
    def test_repeated_column_names_are_a_clear_error(self):
        frame = pd.DataFrame([[1.0, 2.0, "a"], [2.0, 3.0, "b"], [3.0, 1.0, "a"], [4.0, 5.0, "b"]],
                             columns=["v", "v", "g"])
        with self.assertRaisesRegex(ValueError, r"more than one column named 'v'"):
            quorvane.cvm_batch(frame, "g")
        frame.columns = ["v", "g", "g"]
        with self.assertRaisesRegex(ValueError, r"by: .*more than one column named 'g'"):
            quorvane.cvm_batch(frame, "g")
        frame.columns = ["v", "w", "g"]
        got = quorvane.cvm_batch(frame, "g", columns=["w"])
        self.assertEqual((got.statistic[0], got.pvalue[0]), brute_force([2.0, 1.0], [3.0, 5.0]))

    def test_field_names_are_the_shared_ones(self):
        frame = pd.DataFrame({"v": [1.0, 2.0, 3.0, 4.0, 5.0], "g": list("aabbb")})
        plain = quorvane.cvm_batch(frame, "g")
        self.assertEqual(list(plain.columns), ["column", "group_x", "group_y", "m", "n", "distinct", "statistic",
                                               "pvalue", "pvalue_bound", "standard_error", "resamples", "method",
                                               "fallback", "status"])
        adjusted = quorvane.cvm_batch(frame, "g", adjust="bh")
        self.assertEqual(list(adjusted.columns[-3:]), ["pvalue_adjusted", "pvalue_adjusted_bound", "adjustment"])
        self.assertIsNone(adjusted.pvalue_adjusted_bound[0])
        self.assertEqual(adjusted.adjustment[0], "bh")
        self.assertIsNone(plain.resamples[0])


if __name__ == "__main__":
    unittest.main()
