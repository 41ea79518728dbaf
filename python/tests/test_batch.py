"""The batch function against single tests, the adjustments against their
definitions, pickling, and the dask example."""

import math
import os
import pickle
import random
import subprocess
import sys
import unittest
from fractions import Fraction
from io import StringIO

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402  (the suite needs numpy, pandas and dask: missing ones fail)
import pandas as pd  # noqa: E402
import distributed  # noqa: E402,F401

import quorvane  # noqa: E402
from lattice_paths import tied_statistic_integer, tied_unit  # noqa: E402

TOP = os.path.dirname(os.path.dirname(HERE))
DATA = os.path.join(TOP, "examples", "data")


def table(name):
    """iris_species.csv (Fisher's iris) or wine.csv (Forina et al.), as shipped
    in examples/data."""
    return pd.read_csv(os.path.join(DATA, name))


def holm(pvalues):
    """Holm's step-down adjustment, from its definition, in exact rationals:
    the k-th smallest p times (count - k + 1), made non-decreasing, capped at 1."""
    order = sorted(range(len(pvalues)), key=lambda i: pvalues[i])
    out, running = [None] * len(pvalues), Fraction(0)
    for rank, i in enumerate(order):
        running = max(running, min(Fraction(1), Fraction(pvalues[i]) * (len(pvalues) - rank)))
        out[i] = running
    return out


def benjamini_hochberg(pvalues):
    """The Benjamini-Hochberg adjustment from its definition: the least, over
    the k-th smallest p and above, of p * count / k, capped at 1."""
    order = sorted(range(len(pvalues)), key=lambda i: pvalues[i])
    count = len(pvalues)
    out = [None] * count
    for rank, i in enumerate(order):
        out[i] = min(min(Fraction(1), Fraction(pvalues[j]) * count / (r + 1))
                     for r, j in enumerate(order) if r >= rank)
    return out


class AgainstSingleTests(unittest.TestCase):
    def check_rows(self, frame, data, group, options):
        for row in frame.itertuples(index=False):
            x = data.loc[data[group] == row.group_x, row.column].dropna().tolist()
            y = data.loc[data[group] == row.group_y, row.column].dropna().tolist()
            single = quorvane.cvm_2samp(x, y, **options)
            with self.subTest(column=row.column, x=row.group_x, y=row.group_y):
                self.assertEqual((row.m, row.n, row.distinct), (single.m, single.n, single.distinct))
                self.assertEqual((row.statistic, row.pvalue, row.method, row.fallback),
                                 (single.statistic, single.pvalue, single.method, single.fallback))
                self.assertEqual((row.pvalue_bound, row.resamples, row.status),
                                 (single.pvalue_bound, single.resamples, single.status))
                np.testing.assert_equal(row.standard_error, single.standard_error)

    def test_iris_every_column_and_pair_exact(self):
        data = table("iris_species.csv")
        frame = quorvane.cvm_batch(data, "species")
        self.assertIsInstance(frame, pd.DataFrame)
        self.assertEqual(len(frame), 4 * 3)
        self.assertEqual(list(dict.fromkeys(frame.column)), list(data.columns[:4]))
        self.assertEqual(set(zip(frame.group_x, frame.group_y)),
                         {("setosa", "versicolor"), ("setosa", "virginica"), ("versicolor", "virginica")})
        self.assertEqual(set(frame.method), {"exact"})
        self.check_rows(frame, data, "species", {})

    def test_wine_chosen_columns_and_groups_by_permutation(self):
        data = table("wine.csv")
        options = dict(method="permutation", resamples=3000, seed=7)
        frame = quorvane.cvm_batch(data, "class", columns=["magnesium", "ash", "hue"],
                                   groups=["class_2", "class_0"], threads=3, **options)
        self.assertEqual(list(frame.column), ["magnesium", "ash", "hue"])
        self.assertEqual(set(zip(frame.group_x, frame.group_y)), {("class_2", "class_0")})
        self.check_rows(frame, data, "class", options)

    def test_missing_cells_omitted_propagated_refused(self):
        data = table("iris_species.csv").copy()
        data.loc[[0, 7, 60], "sepal_width"] = math.nan
        omitted = quorvane.cvm_batch(data, "species", columns=["sepal_width"])
        self.assertEqual(list(omitted.m[:2]), [48, 48])
        self.check_rows(omitted, data, "species", {})
        propagated = quorvane.cvm_batch(data, "species", columns=["sepal_width"], nan_policy="propagate")
        self.assertEqual([math.isnan(p) for p in propagated.pvalue], [True, True, True])
        with self.assertRaisesRegex(ValueError, r"column 'sepal_width', group 'setosa'\[0\] is NaN"):
            quorvane.cvm_batch(data, "species", columns=["sepal_width"], nan_policy="raise")

    def test_array_with_group_vector_equals_the_dataframe(self):
        data = table("iris_species.csv")
        from_frame = quorvane.cvm_batch(data, "species", columns=["petal_width", "sepal_length"])
        from_array = quorvane.cvm_batch(data.iloc[:, :4].to_numpy(), data.species.tolist(), columns=[3, 0])
        self.assertEqual(list(from_array.column), [3, 3, 3, 0, 0, 0])
        for field in ("group_x", "group_y", "m", "n", "distinct", "statistic", "pvalue", "method"):
            self.assertEqual(list(from_array[field]), list(from_frame[field]), field)
        series_groups = quorvane.cvm_batch(data[["petal_width"]], data.species)
        self.assertEqual(list(series_groups.pvalue), list(from_frame.pvalue[:3]))

    def test_adjustments_against_their_definitions(self):
        data = table("wine.csv")
        frame = quorvane.cvm_batch(data, "class", columns=["alcohol", "hue", "ash", "magnesium"],
                                   method="asymptotic", adjust="holm")
        p = list(frame.pvalue)
        self.assertEqual(list(frame.pvalue_adjusted), [float(v) for v in holm(p)])
        # Each p * count / k rounded once: the double nearest the exact value.
        self.assertEqual(list(quorvane.adjust(p, "bh")), [float(v) for v in benjamini_hochberg(p)])
        with_nan = p[:3] + [math.nan] + p[3:6]
        got = quorvane.adjust(with_nan, "holm")
        self.assertTrue(math.isnan(got[3]))
        self.assertEqual(list(got[:3]) + list(got[4:]), [float(v) for v in holm(p[:6])])

    def test_refusals_name_the_problem(self):
        data = table("iris_species.csv")
        cases = [
            (lambda: quorvane.cvm_batch(data, "kind"), ValueError, r"by: the DataFrame has no column 'kind'"),
            (lambda: quorvane.cvm_batch(data, "species", groups=["setosa", "rosea"]), ValueError,
             r"groups: there is no group 'rosea'"),
            (lambda: quorvane.cvm_batch(data, "species", groups=["setosa"]), ValueError,
             r"at least two groups"),
            (lambda: quorvane.cvm_batch(data, "species", columns=["petal_area"]), ValueError,
             r"columns: the DataFrame has no column 'petal_area'"),
            (lambda: quorvane.cvm_batch(data.assign(note="x"), "species", columns=["note"]), TypeError,
             r"column 'note' holds no numbers \(row 0: 'x'\); choose numeric columns with columns="),
            (lambda: quorvane.cvm_batch(data.assign(big=data.sepal_width > 3), "species", columns=["big"]), TypeError,
             r"column 'big' holds booleans"),
            (lambda: quorvane.cvm_batch(data.assign(sepal_width=math.nan), "species", columns=["sepal_width"]),
             ValueError, r"column 'sepal_width' has no values in group 'setosa'"),
            (lambda: quorvane.cvm_batch(data.iloc[:, :4].to_numpy(), data.species.tolist(), columns=[3, 0, -1]),
             ValueError, r"columns: column index 3 named twice"),
            (lambda: quorvane.cvm_batch(data.iloc[:, :4].to_numpy(), ["a", "b"]), ValueError,
             r"one group label for each of the 150 rows"),
            (lambda: quorvane.cvm_batch({"a": [1.0]}, "a"), TypeError, r"data must be a DataFrame"),
            (lambda: quorvane.cvm_batch(data, "species", adjust="bonferroni"), ValueError, r"adjust must be one of"),
        ]
        for call, error, message in cases:
            with self.subTest(message):
                with self.assertRaisesRegex(error, message):
                    call()

    def test_groups_that_print_alike_are_refused(self):
        # 1 and '1' are two groups that a printed table would show alike;
        # the batch refuses them, and answers once the groups are told apart
        # or chosen without the clash.
        x = [0.5, 1.5, 2.5, 3.0, 4.0, 5.5, 6.0, 7.5, 8.0]
        mixed = pd.DataFrame({"g": [1, 1, 1, "1", "1", "1", 2, 2, 2], "x": x})
        for name, call in [("cvm_batch", lambda: quorvane.cvm_batch(mixed, "g")),
                           ("plan_batch", lambda: quorvane.plan_batch(mixed, "g")),
                           ("a label vector", lambda: quorvane.cvm_batch(np.array(x).reshape(-1, 1), list(mixed.g)))]:
            with self.subTest(name):
                with self.assertRaisesRegex(ValueError, r"^by: the groups 1 and '1' print alike as 1; give the group "
                                                        r"labels one type"):
                    call()
        apart = quorvane.cvm_batch(mixed.assign(g=mixed.g.astype(str)), "g")
        self.assertEqual(list(zip(apart.group_x, apart.group_y)), [("1", "2")])
        chosen = quorvane.cvm_batch(mixed, "g", groups=[1, 2])
        self.assertEqual(list(zip(chosen.group_x, chosen.group_y, chosen.m, chosen.n)), [(1, 2, 3, 3)])


class Adjustments(unittest.TestCase):
    def families(self):
        rng = random.Random(20270102)
        for trial in range(300):
            count = rng.randint(1, 60)
            kind = trial % 4
            if kind == 0:  # equal p-values: p count / count is p
                yield [rng.random()] * count
            elif kind == 1:  # a coarse grid: ties
                grid = rng.randint(1, 20)
                yield [rng.randint(0, grid) / grid for _ in range(count)]
            elif kind == 2:  # small p-values of every magnitude
                yield [rng.random() ** rng.randint(1, 60) for _ in range(count)]
            else:
                yield [rng.random() for _ in range(count)]

    def test_random_families_against_exact_rationals(self):
        # Each adjusted value is the double nearest its exact value, never below its p-value.
        for k, p in enumerate(self.families()):
            with self.subTest(family=k, p=p[:4]):
                got_holm, got_bh = quorvane.adjust(p, "holm"), quorvane.adjust(p, "bh")
                self.assertEqual(list(got_holm), [float(v) for v in holm(p)])
                self.assertEqual(list(got_bh), [float(v) for v in benjamini_hochberg(p)])
                self.assertTrue(all(a >= b >= q for a, b, q in zip(got_holm, got_bh, p)))


class AdjustedBounds(unittest.TestCase):
    def test_values_adjusted_from_bounds_are_bounds(self):
        # Columns whose groups lie apart (permutation p-values at the floor
        # 1/1000, bounds) beside overlapping ones, pairwise and omnibus. A
        # row's adjusted value is a bound exactly when some placing of the
        # bounded p-values below their floor changes it (the definitions in
        # exact rationals).
        rng = np.random.default_rng(12)
        shifts = [30, 30, 1.2, 0.8, 0.4, 0.0]
        frame = pd.DataFrame({"c%d" % j: np.concatenate([rng.normal(size=9), rng.normal(size=9) + s,
                                                         rng.normal(size=9) - s])
                              for j, s in enumerate(shifts)})
        frame["g"] = ["a"] * 9 + ["b"] * 9 + ["c"] * 9
        picker = random.Random(5)
        seen = set()
        for how, define in (("holm", holm), ("bh", benjamini_hochberg)):
            table = quorvane.cvm_batch(frame, "g", method="permutation", resamples=999, adjust=how,
                                       omnibus="first")
            self.assertEqual(list(table.columns[-3:]), ["pvalue_adjusted", "pvalue_adjusted_bound", "adjustment"])
            for kind in ("pairwise", "omnibus"):
                rows = table[table.test == kind]
                p = [Fraction(v) for v in rows.pvalue]
                floored = [b == "upper" for b in rows.pvalue_bound]
                self.assertEqual(floored, [float(v) == 1 / 1000 for v in p])
                computed = define(p)
                moved = [False] * len(p)
                for trial in range(40):
                    below = [Fraction(1, 10 ** 9) if trial == 0 else Fraction(picker.randint(1, 999), 999000)
                             for _ in p]
                    lowered = [b if f else v for v, f, b in zip(p, floored, below)]
                    moved = [m or a != c for m, a, c in zip(moved, define(lowered), computed)]
                with self.subTest(adjust=how, test=kind):
                    self.assertEqual(list(rows.pvalue_adjusted_bound), ["upper" if m else None for m in moved])
                    seen.update(moved)
        self.assertEqual(seen, {True, False})
        # Without a bound among the p-values, no adjusted value is one.
        exact = quorvane.cvm_batch(frame, "g", adjust="holm", omnibus="first")
        self.assertEqual(set(exact.pvalue_adjusted_bound), {None})


def three_slow_tests():
    """Three permutation tests of seconds each on one thread, run one after
    another: when the first is counted the next has just begun."""
    values = [float(i % 7) for i in range(300)] + [float(i % 5) for i in range(300)] + \
        [float(i % 6) for i in range(300)]
    return pd.DataFrame({"v": values, "g": ["a"] * 300 + ["b"] * 300 + ["c"] * 300})


class PartialFamilies(unittest.TestCase):
    def test_an_interrupted_family_has_no_adjusted_values(self):
        # The adjustment is of the whole family: with tests cancelled, no
        # adjusted value is known, in finished rows neither.
        data = three_slow_tests()

        def stop(done, total):
            if done >= 1:
                raise KeyboardInterrupt

        for how in ("holm", "bh"):
            with self.subTest(how):
                with self.assertRaises(quorvane.BatchInterrupted) as caught:
                    quorvane.cvm_batch(data, "g", method="permutation", resamples=3 * 10**6, threads=1, adjust=how,
                                       progress=stop)
                partial = caught.exception.partial
                finished = partial[partial.status == "ok"]
                self.assertGreaterEqual(len(finished), 1)
                # Every row, cancelled or not, counts the distinct values of its data.
                for row in partial.itertuples():
                    x, y = list(data.v[data.g == row.group_x]), list(data.v[data.g == row.group_y])
                    self.assertEqual(row.distinct, len(set(x + y)))
                self.assertGreaterEqual((partial.status == "cancelled").sum(), 1)
                self.assertTrue(finished.pvalue.notna().all())
                self.assertTrue(partial.pvalue_adjusted.isna().all())
                self.assertEqual(set(partial.adjustment), {how})
                # The whole family, run to its end, is adjusted.
                whole = quorvane.cvm_batch(data, "g", method="permutation", resamples=2000, threads=1, adjust=how)
                self.assertEqual(list(whole.pvalue_adjusted), list(quorvane.adjust(whole.pvalue, how)))
                self.assertTrue(whole.pvalue_adjusted.notna().all())


    def test_a_test_without_a_p_value_leaves_the_family_unadjusted(self):
        # A forced exact method beyond the budget leaves tests of the big
        # column unanswered; the small column's tests are answered. The family lacks
        # p-values, so no row is adjusted (as on the command line); without
        # the big column the same tests are adjusted by the definitions.
        rng = random.Random(5)
        rows = {"g": [], "small": [], "big": []}
        for i in range(240):
            rows["g"].append("abc"[i % 3])
            rows["small"].append(rng.random() if i < 15 else math.nan)
            rows["big"].append(rng.random())
        data = pd.DataFrame(rows)
        for how, reference in (("holm", holm), ("bh", benjamini_hochberg)):
            with self.subTest(how):
                got = quorvane.cvm_batch(data, "g", method="exact", max_memory="1M", adjust=how)
                self.assertTrue(got[got.column == "big"].pvalue.isna().any())
                # An unanswered row still shows its statistic and its
                # distinct values, from the data by their definitions.
                for row in got[got.pvalue.isna()].itertuples():
                    x = list(data.big[data.g == row.group_x])
                    y = list(data.big[data.g == row.group_y])
                    exact = tied_statistic_integer(x, y) * tied_unit(len(x), len(y))
                    self.assertAlmostEqual(row.statistic, float(exact), places=13)
                    self.assertEqual(row.distinct, len(set(x + y)))
                self.assertTrue(got[got.column == "small"].pvalue.notna().all())
                self.assertTrue(got.pvalue_adjusted.isna().all())
                small = quorvane.cvm_batch(data, "g", columns=["small"], method="exact", max_memory="1M",
                                           adjust=how)
                expected = reference(list(small.pvalue))
                self.assertEqual([Fraction(v) for v in small.pvalue_adjusted],
                                 [Fraction(float(e)) if e != 1 else Fraction(1) for e in expected])


class Pickling(unittest.TestCase):
    def test_inputs_and_results_pickle(self):
        data = table("wine.csv")
        options = dict(columns=["magnesium", "hue"], method="asymptotic", adjust="bh")
        frame = quorvane.cvm_batch(data, "class", **options)
        again = quorvane.cvm_batch(pickle.loads(pickle.dumps(data)), "class", **options)
        pd.testing.assert_frame_equal(pickle.loads(pickle.dumps(frame)), frame)
        pd.testing.assert_frame_equal(again, frame)
        row = quorvane.BatchRow(*frame.iloc[0])
        clone = pickle.loads(pickle.dumps(row))
        self.assertIsInstance(clone, quorvane.BatchRow)
        np.testing.assert_equal(tuple(clone), tuple(row))  # NaN standard errors equal too


class DaskExample(unittest.TestCase):
    def test_the_example_on_a_local_cluster_equals_one_local_batch(self):
        script = os.path.join(TOP, "examples", "dask_batch.py")
        child = subprocess.run([sys.executable, script, "--workers", "2", "--max-memory", "16M",
                                "--resamples", "4000"], capture_output=True, text=True, timeout=600,
                               env=dict(os.environ, PYTHONPATH=os.path.dirname(HERE)))
        self.assertEqual(child.returncode, 0, child.stderr)
        got = pd.read_csv(StringIO(child.stdout), float_precision="round_trip")
        local = quorvane.cvm_batch(table("wine.csv"), "class", max_memory="16M", resamples=4000, adjust="holm")
        self.assertEqual(len(got), 39)
        for field in ("column", "group_x", "group_y", "m", "n", "distinct", "method"):
            self.assertEqual(list(got[field]), list(local[field]), field)
        for field in ("statistic", "pvalue", "standard_error", "pvalue_adjusted"):
            np.testing.assert_array_equal(got[field].to_numpy(), local[field].to_numpy(), field)


if __name__ == "__main__":
    unittest.main()
