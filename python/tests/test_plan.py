"""quorvane.plan_batch and quorvane.run_planned: the plan lists the batch's
tests as the batch answers them, and any split of the plan, run part by
part, gives the batch's table to the last bit."""

import ctypes
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import quorvane  # noqa: E402

WINE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "examples", "data", "wine.csv")


def tied_table(seed=4):
    """Tie-free and tied columns, sizes varied by missing values, three
    groups; small enough that every test runs exactly."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"c%d" % j: rng.normal(size=34) if j % 3 else np.round(rng.normal(size=34))
                          for j in range(12)})
    for j in range(0, 12, 4):
        frame.iloc[j:j + 2, j] = np.nan
    frame["g"] = np.repeat(["a", "b", "c"], [12, 12, 10])
    return frame


def bookkeeping_table():
    """One tie-free column of sizes 40 and 45 beside 600 small tied ones."""
    rng = np.random.default_rng(8)
    columns = {"big": rng.normal(size=85)}
    for j in range(600):
        columns["small%03d" % j] = np.where(np.arange(85) % 20 < 2, np.round(rng.normal(size=85)), np.nan)
    return pd.DataFrame(dict(columns, g=["p"] * 40 + ["q"] * 45))


def assert_identical(case, got, want):
    """The same columns, order, types and values to the last bit."""
    case.assertEqual(list(got.columns), list(want.columns))
    case.assertEqual(len(got), len(want))
    for name in want.columns:
        case.assertEqual(got[name].dtype, want[name].dtype, name)
        if want[name].dtype.kind == "f":
            np.testing.assert_array_equal(got[name].to_numpy().view(np.int64), want[name].to_numpy().view(np.int64),
                                          err_msg=name)
        else:
            case.assertEqual(got[name].tolist(), want[name].tolist(), name)


def run_in_parts(plan, parts, deal, **options):
    """The plan's rows dealt at random into `parts` calls, reassembled."""
    rng = np.random.default_rng(deal)
    owner = rng.integers(0, parts, size=len(plan))
    frames, order = [], []
    for p in range(parts):
        rows = np.flatnonzero(owner == p)
        if len(rows):
            frames.append(quorvane.run_planned(plan.iloc[rows], threads=1, **options))
            order.extend(rows)
    table = pd.concat(frames, ignore_index=True).iloc[np.argsort(order, kind="stable")].reset_index(drop=True)
    for name in table.columns:
        if len({str(f[name].dtype) for f in frames}) > 1:
            table[name] = pd.Series(table[name].tolist())
    return table


class Plan(unittest.TestCase):
    def test_rows_against_the_data_and_the_batch(self):
        frame = pd.read_csv(WINE)
        cases = [("wine", frame, "class", {}), ("wine 128M", frame, "class", dict(max_memory="128M")),
                 ("wine permutation", frame, "class", dict(method="permutation", resamples=500)),
                 ("tied, propagate", tied_table(), "g", dict(nan_policy="propagate"))]
        for name, data, by, options in cases:
            with self.subTest(name):
                plan = quorvane.plan_batch(data, by, samples=True, **options)
                batch = quorvane.cvm_batch(data, by, **options)
                self.assertEqual(list(plan.columns), list(quorvane._plan.PLAN_COLUMNS) + ["x", "y"])
                # Bytes are whole numbers; work an estimate.
                self.assertEqual((str(plan.bytes.dtype), plan.work.dtype.kind), ("Int64", "f"))
                for k, row in enumerate(plan.itertuples()):
                    x = data.loc[data[by] == row.group_x, row.column].to_numpy()
                    y = data.loc[data[by] == row.group_y, row.column].to_numpy()
                    if options.get("nan_policy") != "propagate":
                        x, y = x[~np.isnan(x)], y[~np.isnan(y)]
                    np.testing.assert_array_equal(row.x, x)
                    np.testing.assert_array_equal(row.y, y)
                    self.assertEqual((row.m, row.n), (len(x), len(y)))
                    skipped = np.isnan(x).any() or np.isnan(y).any()
                    self.assertEqual(row.distinct, 0 if skipped else len(np.unique(np.concatenate([x, y]))))
                    # What the batch did with it is what the plan said.
                    done = batch.iloc[k]
                    self.assertEqual((row.column, row.group_x, row.group_y, row.method, row.fallback, row.status),
                                     (done.column, done.group_x, done.group_y, done.method, done.fallback,
                                      done.status))
                    self.assertEqual(row.bytes > 0, row.method == "exact" and row.group == k)
                if name == "wine 128M":
                    self.assertIn("budget", set(plan.fallback))

    def test_omnibus_rows_as_the_batch_gives_them(self):
        frame = tied_table()
        for omnibus in ("first", "only"):
            for policy in ("omit", "propagate"):
                with self.subTest(omnibus=omnibus, nan_policy=policy):
                    plan = quorvane.plan_batch(frame, "g", omnibus=omnibus, nan_policy=policy, samples=True)
                    batch = quorvane.cvm_batch(frame, "g", omnibus=omnibus, nan_policy=policy)
                    self.assertEqual(list(plan.columns[:6]), ["column", "test", "groups", "group_x", "group_y",
                                                              "sizes"])
                    self.assertEqual([tuple(r) for r in plan[["column", "test", "groups", "group_x", "group_y",
                                                              "sizes"]].itertuples(index=False)],
                                     [tuple(r) for r in batch[["column", "test", "groups", "group_x", "group_y",
                                                               "sizes"]].itertuples(index=False)])
                    pairwise = plan[plan.test == "pairwise"].reset_index(drop=True)
                    alone = quorvane.plan_batch(frame, "g", nan_policy=policy)
                    self.assertEqual(pairwise[["bytes", "work", "method", "status"]].values.tolist(),
                                     alone[["bytes", "work", "method", "status"]].values.tolist()
                                     if omnibus == "first" else [])
                    if omnibus == "first":  # the sharing groups led by the same tests
                        rows = np.flatnonzero(plan.test == "pairwise")
                        self.assertEqual([int(np.searchsorted(rows, g)) for g in pairwise.group], alone.group.tolist())
                    for k, row in enumerate(plan.itertuples()):
                        if row.test == "pairwise":
                            self.assertEqual(plan.test[row.group], "pairwise")
                            continue
                        self.assertEqual(row.group, k)
                        self.assertTrue(pd.isna(row.bytes) and np.isnan(row.work))
                        groups = [frame.loc[frame.g == g, row.column].to_numpy() for g in ("a", "b", "c")]
                        if policy == "omit":
                            groups = [x[~np.isnan(x)] for x in groups]
                        self.assertEqual(row.sizes, tuple(len(x) for x in groups))
                        for got, x in zip(row.x, groups):
                            np.testing.assert_array_equal(got, x)
                        self.assertEqual(row.status == "bad_argument", any(np.isnan(x).any() for x in groups))
                    # Run whole, and row by row on one thread, as the batch.
                    assert_identical(self, quorvane.run_planned(plan), batch)
                    assert_identical(self, run_in_parts(plan, 4, 2), batch)
        with self.assertRaises(ValueError) as batch:
            quorvane.cvm_batch(frame, "g", groups=["a", "b"], omnibus="only")
        with self.assertRaises(ValueError) as plan:
            quorvane.plan_batch(frame, "g", groups=["a", "b"], omnibus="only")
        self.assertEqual(str(plan.exception), str(batch.exception))

    def test_sharing_groups(self):
        frame = tied_table()
        plan = quorvane.plan_batch(frame, "g")
        self.assertEqual(set(plan.method), {"exact"})
        # The independent partition: tests without repeated pooled values
        # and with the same sizes in either order form one group, led by the
        # first of them; its bytes and work stand on that first test.
        leaders = {}
        for k, row in enumerate(plan.itertuples()):
            x = frame.loc[frame.g == row.group_x, row.column].dropna()
            y = frame.loc[frame.g == row.group_y, row.column].dropna()
            tie_free = len(np.unique(np.concatenate([x, y]))) == len(x) + len(y)
            key = (min(len(x), len(y)), max(len(x), len(y))) if tie_free else ("alone", k)
            self.assertEqual(row.group, leaders.setdefault(key, k), row)
            if row.group != k:
                self.assertEqual((row.bytes, row.work), (0.0, 0.0))
        self.assertLess(plan.group.nunique(), len(plan))

    def test_bad_arguments_as_the_batch_refuses_them(self):
        frame = pd.read_csv(WINE)
        for name, arguments in [("no such group", dict(groups=["class_0", "class_9"])),
                                ("no such column", dict(columns=["colour"])), ("bad method", dict(method="fast")),
                                ("bad budget", dict(max_memory="lots")), ("bad resamples", dict(resamples=0)),
                                ("a column named twice", dict(columns=["ash", "hue", "ash"]))]:
            with self.subTest(name):
                with self.assertRaises(ValueError) as batch:
                    quorvane.cvm_batch(frame, "class", **arguments)
                with self.assertRaises(ValueError) as plan:
                    quorvane.plan_batch(frame, "class", **arguments)
                self.assertEqual(str(plan.exception), str(batch.exception))


class RunPlanned(unittest.TestCase):
    def test_parts_give_the_batch(self):
        frame = pd.read_csv(WINE)
        cases = [("wine", frame, "class", {}, 5), ("wine 128M", frame, "class", dict(max_memory="128M"), 7),
                 ("wine permutation", frame, "class", dict(method="permutation", resamples=2000, seed=3), 4),
                 ("tied, propagate", tied_table(), "g", dict(nan_policy="propagate"), 3)]
        for name, data, by, options, parts in cases:
            with self.subTest(name):
                want = quorvane.cvm_batch(data, by, **options)
                plan = quorvane.plan_batch(data, by, samples=True,
                                           **{k: v for k, v in options.items() if k != "seed"})
                run = {k: v for k, v in options.items() if k != "nan_policy"}
                assert_identical(self, run_in_parts(plan, parts, len(name), **run), want)

    def test_a_test_the_whole_batch_refuses_stays_refused(self):
        # The budget also holds the batch's records of all its tests, so a
        # test whose tabulation fits in a small call can fall back in the
        # whole batch: here the largest budget at which the whole batch
        # refuses the big test (found by bisection on the planner).
        frame = bookkeeping_table()
        low, high = 1, quorvane.DEFAULT_MAX_MEMORY  # refused at low, exact at high
        self.assertEqual(quorvane.plan_batch(frame, "g", max_memory=high).method[0], "exact")
        while high - low > 1:
            middle = (low + high) // 2
            if quorvane.plan_batch(frame, "g", max_memory=middle).method[0] == "exact":
                high = middle
            else:
                low = middle
        alone = quorvane.plan_batch(frame, "g", columns=["big"], max_memory=low)
        self.assertEqual(alone.method[0], "exact", "the test alone fits where the whole batch refuses it")
        want = quorvane.cvm_batch(frame, "g", max_memory=low)
        self.assertEqual((want.method[0], want.fallback[0]), ("asymptotic", "budget"))
        plan = quorvane.plan_batch(frame, "g", max_memory=low, samples=True)
        assert_identical(self, run_in_parts(plan, 3, 1, max_memory=low), want)

    def test_flag_set_before_the_call_runs_nothing(self):
        # Without samples: nothing is sent to the library. Tests that fail
        # on their input keep their planned status, the others are cancelled.
        plan = quorvane.plan_batch(tied_table(), "g", nan_policy="propagate")
        unrun = quorvane.run_planned(plan, cancel=ctypes.c_int(1))
        failing = plan.status == "bad_argument"
        self.assertTrue(failing.any() and not failing.all())
        self.assertEqual(unrun.status.tolist(), np.where(failing, "bad_argument", "cancelled").tolist())
        self.assertEqual(set(unrun.method), {"none"})
        self.assertTrue(unrun.pvalue.isna().all())
        with self.assertRaises(ValueError):
            quorvane.run_planned(plan, cancel=ctypes.c_int(0))


if __name__ == "__main__":
    unittest.main()
