"""The k-sample test against a brute-force enumeration of every labelling in
exact rationals, against the two-sample test for two samples, under shuffles
of the data and of the groups, on bad input, and its omnibus rows in
cvm_batch."""

import math
import os
import random
import sys
import unittest
from decimal import Decimal
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import quorvane  # noqa: E402
from k_labellings import brute_force  # noqa: E402

TOP = os.path.dirname(os.path.dirname(HERE))
DATA = os.path.join(TOP, "examples", "data")


def draw(rng, sizes, values):
    """Groups of these sizes, each value drawn from `values` (few values give
    ties) or, for None, distinct reals."""
    if values is None:
        pool = rng.sample(range(1000), sum(sizes))
        out, start = [], 0
        for n in sizes:
            out.append([p / 7.0 for p in pool[start:start + n]])
            start += n
        return out
    return [[float(rng.choice(values)) for _ in range(n)] for n in sizes]


# name, sizes, values to draw from (None: no ties), seed
CASES = [
    ("three pairs, tie-free", (2, 2, 2), None, 1),
    ("three pairs, tied", (2, 2, 2), (1, 2, 3), 2),
    ("three unequal, tie-free", (1, 3, 4), None, 3),
    ("three unequal, tied", (3, 2, 4), (0, 1, 2), 4),
    ("three of three, two values", (3, 3, 3), (5, 6), 5),
    ("four groups, tie-free", (1, 2, 2, 3), None, 6),
    ("four groups, tied", (2, 1, 3, 2), (1, 2, 3, 4), 7),
    ("one value everywhere", (2, 3, 2), (4,), 8),
    ("singletons", (1, 1, 1, 1), None, 9),
]


class AgainstBruteForce(unittest.TestCase):
    def test_statistic_and_exact_pvalue(self):
        for name, sizes, values, seed in CASES:
            groups = draw(random.Random(seed), sizes, values)
            t, p = brute_force(groups)
            for method in ("exact", "auto"):
                with self.subTest(case=name, method=method):
                    r = quorvane.cvm_ksamp(*groups, method=method)
                    self.assertEqual((r.method, r.fallback, r.status), ("exact", None, "ok"))
                    self.assertTrue(math.isclose(r.statistic, float(t), rel_tol=1e-14, abs_tol=1e-300),
                                    (r.statistic, t))
                    self.assertEqual(r.pvalue, float(p))
                    self.assertEqual(r.sizes, sizes)
                    self.assertEqual((r.m, r.n), (None, None))
                    self.assertEqual(r.distinct, len(set(v for g in groups for v in g)))

    def test_permutation_near_the_exact_pvalue(self):
        # A fixed seed makes the answer a function of the data; 20000
        # resamples put it within a few standard errors of the exact one.
        for name, sizes, values, seed in CASES[:6]:
            groups = draw(random.Random(seed), sizes, values)
            _, p = brute_force(groups)
            with self.subTest(case=name):
                r = quorvane.cvm_ksamp(*groups, method="permutation", resamples=20000, seed=3)
                self.assertEqual((r.method, r.resamples), ("permutation", 20000))
                self.assertLess(abs(r.pvalue - float(p)), 5 * r.standard_error + 1e-4)
                again = quorvane.cvm_ksamp(*groups, method="permutation", resamples=20000, seed=3, threads=1)
                self.assertEqual(tuple(again), tuple(r))


class Invariances(unittest.TestCase):
    def test_two_samples_give_the_two_sample_test(self):
        rng = random.Random(11)
        for sizes, values in (((3, 4), None), ((3, 4), (1, 2, 3)), ((5, 5), (1, 2)), ((1, 6), None),
                              ((20, 23), (1, 2, 3, 4, 5))):
            x, y = draw(rng, sizes, values)
            for method in ("auto", "exact", "asymptotic"):
                with self.subTest(sizes=sizes, values=values, method=method):
                    k = quorvane.cvm_ksamp(x, y, method=method)
                    two = quorvane.cvm_2samp(x, y, method=method)
                    fields = [f for f in quorvane.CvMResult.FIELDS if f not in ("m", "n", "standard_error")]
                    self.assertEqual([getattr(k, f) for f in fields], [getattr(two, f) for f in fields])
                    self.assertEqual(k.sizes, (two.m, two.n))

    def test_order_of_values_and_of_groups(self):
        for name, sizes, values, seed in CASES:
            rng = random.Random(seed)
            groups = draw(rng, sizes, values)
            first = quorvane.cvm_ksamp(*groups)
            for _ in range(4):
                shuffled = [rng.sample(g, len(g)) for g in groups]
                rng.shuffle(shuffled)
                with self.subTest(case=name, order=[len(g) for g in shuffled]):
                    again = quorvane.cvm_ksamp(*shuffled)
                    self.assertEqual((again.statistic, again.pvalue, again.method),
                                     (first.statistic, first.pvalue, first.method))

    def test_values_a_double_cannot_hold_are_ranked_exactly(self):
        # The same order and ties in three forms: small ints, big ints that
        # round together as doubles, and Fractions and Decimals.
        big = 2 ** 60
        plain = [[1, 4], [2, 4, 5], [3, 1]]
        forms = {
            "big integers": [[big + 1, big + 4], [big + 2, big + 4, big + 5], [big + 3, big + 1]],
            "fractions": [[Fraction(1, 3), Fraction(4, 3)], [Fraction(2, 3), Fraction(4, 3), Fraction(5, 3)],
                          [Fraction(3, 3), Fraction(1, 3)]],
            "decimals": [[Decimal("0.1000000000000000001"), Decimal("0.1000000000000000004")],
                         [Decimal("0.1000000000000000002"), Decimal("0.1000000000000000004"),
                          Decimal("0.1000000000000000005")],
                         [Decimal("0.1000000000000000003"), Decimal("0.1000000000000000001")]],
        }
        expected = quorvane.cvm_ksamp(*plain)
        t, p = brute_force(plain)
        self.assertEqual(expected.pvalue, float(p))
        for name, groups in forms.items():
            with self.subTest(form=name):
                got = quorvane.cvm_ksamp(*[np.array(g, dtype=object) if name != "big integers" else g
                                           for g in groups])
                self.assertEqual(tuple(got), tuple(expected))
                self.assertEqual(got.distinct, 5)


class BadInput(unittest.TestCase):
    def test_refused(self):
        nan = float("nan")
        cases = [  # name, samples, keywords, exception, message
            ("no sample", [], {}, ValueError, r"two or more samples, not 0"),
            ("one sample", [[1.0, 2.0]], {}, ValueError, r"two or more samples, not 1"),
            ("an empty group", [[1.0], [], [2.0]], {}, ValueError, r"samples\[1\] is empty"),
            ("NaN under raise", [[1.0], [2.0, nan], [3.0]], {"nan_policy": "raise"}, ValueError,
             r"samples\[1\]\[1\] is NaN"),
            ("only NaN, omitted", [[1.0], [nan], [3.0]], {"nan_policy": "omit"}, ValueError,
             r"samples\[1\] has no values that are not NaN"),
            ("infinite", [[1.0], [2.0], [math.inf]], {}, ValueError, r"samples\[2\]\[0\] is infinite"),
            ("two dimensions", [[1.0], [[2.0, 3.0]], [3.0]], {}, ValueError, r"samples\[1\] must be one-dim"),
            ("text", [[1.0], ["a"], [3.0]], {}, TypeError, r"samples\[1\]"),
            ("a bad method", [[1.0], [2.0], [3.0]], {"method": "magic"}, ValueError, r"method"),
            ("a bad policy", [[1.0], [2.0], [3.0]], {"nan_policy": "drop"}, ValueError, r"nan_policy"),
            ("exact beyond the budget", [list(range(30)), [v + 0.5 for v in range(30)], list(range(31))],
             {"method": "exact", "max_memory": "1M"}, quorvane.BudgetExceeded, r"sizes 30, 30 and 31 .* 1 MiB"),
        ]
        for name, samples, keywords, error, message in cases:
            with self.subTest(case=name):
                with self.assertRaisesRegex(error, message):
                    quorvane.cvm_ksamp(*samples, **keywords)

    def test_nan_propagates_or_is_omitted(self):
        nan = float("nan")
        r = quorvane.cvm_ksamp([1.0, 2.0], [nan, 3.0], [4.0])
        self.assertTrue(math.isnan(r.statistic) and math.isnan(r.pvalue))
        self.assertEqual((r.method, r.status, r.sizes), ("none", "bad_argument", (2, 2, 1)))
        omitted = quorvane.cvm_ksamp([1.0, 2.0], [nan, 3.0], [4.0], nan_policy="omit")
        self.assertEqual(tuple(omitted), tuple(quorvane.cvm_ksamp([1.0, 2.0], [3.0], [4.0])))
        self.assertEqual(omitted.sizes, (2, 1, 1))

    def test_fallbacks_beyond_the_budget(self):
        rng = random.Random(5)
        tied = draw(rng, (30, 30, 31), (1, 2, 3, 4, 5, 6))
        free = draw(rng, (30, 30, 31), None)
        r = quorvane.cvm_ksamp(*tied, max_memory="1M", resamples=1000)
        self.assertEqual((r.method, r.fallback, r.resamples), ("permutation", "budget", 1000))
        r = quorvane.cvm_ksamp(*free, max_memory="1M")
        self.assertEqual((r.method, r.fallback), ("asymptotic", "budget"))
        self.assertTrue(0.0 <= r.pvalue <= 1.0)


class BatchOmnibus(unittest.TestCase):
    def frame(self):
        return pd.read_csv(os.path.join(DATA, "iris_species.csv"))

    def test_rows_equal_single_tests(self):
        frame = self.frame()
        columns = ["petal_length", "sepal_width"]
        got = quorvane.cvm_batch(frame, "species", columns=columns, omnibus="first", resamples=2000)
        pairs = quorvane.cvm_batch(frame, "species", columns=columns, resamples=2000)
        species = ["setosa", "versicolor", "virginica"]
        self.assertEqual(list(got.test), ["omnibus", "pairwise", "pairwise", "pairwise"] * 2)
        omnibus = got[got.test == "omnibus"]
        for (_, row), column in zip(omnibus.iterrows(), columns):
            single = quorvane.cvm_ksamp(*[frame[column][frame.species == s].to_numpy() for s in species],
                                        resamples=2000)
            self.assertEqual(row.groups, tuple(species))
            self.assertEqual(row.sizes, single.sizes)
            self.assertTrue(pd.isna(row.m) and row.group_x is None)
            for field in ("statistic", "pvalue", "method", "fallback", "status", "distinct", "resamples"):
                self.assertEqual(row[field], getattr(single, field), field)
        # The pairwise rows are those of the batch without omnibus rows.
        pairwise = got[got.test == "pairwise"].reset_index(drop=True)
        self.assertEqual(list(pairwise.groups), [(x, y) for x, y in zip(pairwise.group_x, pairwise.group_y)])
        pd.testing.assert_frame_equal(pairwise[pairs.columns].astype({"m": "int64", "n": "int64"}), pairs)

    def test_choices_and_families(self):
        frame = self.frame()
        for how in ("holm", "bh"):
            with self.subTest(adjust=how):
                got = quorvane.cvm_batch(frame, "species", omnibus="first", adjust=how, resamples=2000)
                plain = quorvane.cvm_batch(frame, "species", adjust=how, resamples=2000)
                pairwise, omnibus = got[got.test == "pairwise"], got[got.test == "omnibus"]
                # The pairwise family adjusts as without omnibus rows; the
                # omnibus rows are a family of their own.
                self.assertEqual(list(pairwise.pvalue_adjusted), list(plain.pvalue_adjusted))
                self.assertEqual(list(omnibus.pvalue_adjusted), list(quorvane.adjust(omnibus.pvalue, how)))
        only = quorvane.cvm_batch(frame, "species", omnibus="only", resamples=2000)
        self.assertEqual(list(only.test), ["omnibus"] * 4)
        self.assertEqual(list(only.column), ["sepal_length", "sepal_width", "petal_length", "petal_width"])
        two = quorvane.cvm_batch(frame, "species", groups=["setosa", "virginica"], omnibus="first")
        self.assertNotIn("test", two.columns)
        self.assertEqual(list(two.columns), list(quorvane.cvm_batch(frame, "species",
                                                                    groups=["setosa", "virginica"]).columns))
        with self.assertRaisesRegex(ValueError, r"omnibus='only' needs three or more groups, not 2"):
            quorvane.cvm_batch(frame, "species", groups=["setosa", "virginica"], omnibus="only")
        with self.assertRaisesRegex(ValueError, r"omnibus"):
            quorvane.cvm_batch(frame, "species", omnibus="always")

    def test_an_interrupted_batch_keeps_the_tests_run_before(self):
        # As on the command line, the omnibus tests run first, one after
        # another, and the progress counts every test: stopped after the
        # first, that omnibus test keeps its answer and the rest, the pairs
        # too, are cancelled.
        seen = []

        def stop(done, total):
            seen.append((done, total))
            if done > 0:
                raise KeyboardInterrupt

        with self.assertRaises(quorvane.BatchInterrupted) as caught:
            quorvane.cvm_batch(self.frame(), "species", omnibus="first", adjust="holm", progress=stop, threads=1)
        partial = caught.exception.partial
        self.assertIs(partial, quorvane.last_partial())
        self.assertEqual(seen[-1], (1, len(partial)))
        omnibus = partial[partial.test == "omnibus"]
        self.assertEqual(len(omnibus), 4)
        self.assertEqual(list(omnibus.status), ["ok", "cancelled", "cancelled", "cancelled"])
        self.assertEqual(set(partial[partial.test == "pairwise"].status), {"cancelled"})
        self.assertTrue(partial.pvalue_adjusted.isna().all())

    def test_progress_counts_the_omnibus_tests_first(self):
        seen = []
        table = quorvane.cvm_batch(self.frame(), "species", omnibus="first", progress=lambda d, t: seen.append((d, t)),
                                   threads=1)
        self.assertEqual({t for _, t in seen}, {len(table)})
        self.assertEqual(seen[0][0], 0)
        self.assertEqual(seen[-1][0], len(table))
        done = [d for d, _ in seen]
        self.assertEqual(done, sorted(done))
        # Each omnibus test is counted on its own, before the pairs.
        omnibus = int((table.test == "omnibus").sum())
        self.assertTrue(set(range(omnibus + 1)) <= set(done), done)
        plan = quorvane.cvm_batch(self.frame(), "species", omnibus="first", threads=1)
        self.assertEqual(list(table.statistic), list(plan.statistic))

    def test_a_missing_value_under_propagate(self):
        frame = pd.DataFrame({"g": ["a", "b", "c", "a", "b", "c"], "v": [1.0, 2.0, 3.0, np.nan, 5.0, 6.0]})
        got = quorvane.cvm_batch(frame, "g", nan_policy="propagate", omnibus="first")
        self.assertEqual(list(got.status), ["bad_argument", "bad_argument", "bad_argument", "ok"])
        self.assertEqual(got.sizes[0], (2, 2, 2))


if __name__ == "__main__":
    unittest.main()
