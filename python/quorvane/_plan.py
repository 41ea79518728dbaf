"""A batch's tests listed and planned without running them, and any part of
a planned batch run on its own: what a local batch and a batch spread over
processes or machines share, so that both answer alike."""

from __future__ import annotations

import itertools
import math
from typing import Any, Optional, Sequence

from . import _convert, _native
from ._convert import np
from ._native import double_ref as _double, int_pointer as _int_pointer, int_ref as _int
from ._results import BatchRow
from ._status import DEFAULT_MAX_MEMORY, DEFAULT_RESAMPLES, DEFAULT_SEED, NAN_POLICIES, _Limits, words
from ._tables import _batch_groups, _batch_table, _label_mask

OMNIBUS_CHOICES = ("first", "only", "none")

PLAN_COLUMNS = ("column", "group_x", "group_y", "m", "n", "distinct", "bytes", "work", "method", "fallback",
                "status", "group")
"""The columns of plan_batch's table (and x, y with samples=True)."""


def listed_tests(data, by, columns, groups, nan_policy):
    """The tests of a batch: each chosen column between each pair of chosen
    groups, columns in table order. Returns (names, pairs): names holds
    (column, group_x, group_y), pairs holds (x, y, skip), the two samples
    under the NaN policy and whether the test must give NaN (a missing value
    under "propagate"). A group without values in a column is refused."""
    labels, table = _batch_table(data, by, columns)
    chosen = _batch_groups(labels, groups)
    masks = {g: _label_mask(labels, g) for g in chosen}
    return pairwise_tests(table, chosen, masks, nan_policy)


def pairwise_tests(table, chosen, masks, nan_policy):
    """listed_tests on a table already read: (column, values) pairs, the
    chosen groups and each group's row mask."""
    names, pairs = [], []
    for name, values in table:
        for a, b in itertools.combinations(chosen, 2):
            parts = []
            for g in (a, b):
                x, has_nan = _convert.check_values(np.ascontiguousarray(values[masks[g]]),
                                                   "column %r, group %r" % (name, g), nan_policy)
                if len(x) == 0:
                    raise ValueError("column %r has no values in group %r" % (name, g))
                parts.append(x)
                parts.append(has_nan)
            names.append((name, a, b))
            pairs.append((parts[0], parts[2], parts[1] or parts[3]))
    return names, pairs


def omnibus_samples(name, values, chosen, masks, nan_policy):
    """The samples of a column's omnibus test, one per chosen group, under
    the NaN policy, and whether the test must give NaN (a missing value
    under "propagate"). A group without values in the column is refused."""
    samples, skip = [], False
    for g in chosen:
        x, has_nan = _convert.check_values(np.ascontiguousarray(values[masks[g]]), "column %r, group %r" % (name, g),
                                           nan_policy)
        if len(x) == 0:
            raise ValueError("column %r has no values in group %r" % (name, g))
        samples.append(x)
        skip = skip or has_nan
    return samples, skip


def _planned(pairs, limits, resamples):
    """Per test (bytes, work, distinct, method code, status code, group) from
    CvMTestBatchPlan; tests marked skip are not sent and plan as failures."""
    count = len(pairs)
    out = {"bytes": np.zeros(count, dtype=np.int64), "work": np.zeros(count), "distinct": np.zeros(count, dtype=np.int64),
           "used": np.full(count, _native.METHOD_NONE, dtype=np.int64),
           "code": np.full(count, _native.STATUS_BAD_ARGUMENT, dtype=np.int64), "group": np.arange(count)}
    send = np.array([k for k, (_, _, skip) in enumerate(pairs) if not skip], dtype=np.int64)
    tests = len(send)
    if tests:
        flat = np.concatenate([sample for k in send for sample in pairs[k][:2]]).astype(np.float64, copy=False)
        sizes = np.array([len(sample) for k in send for sample in pairs[k][:2]], dtype=np.intc)
        costs = np.zeros(2 * tests, dtype=np.float64)
        plan = np.zeros(4 * tests, dtype=np.intc)
        _native.function("CvMTestBatchPlan")(
            _convert.pointer(flat), _int_pointer(sizes), _int(tests), _int(limits.code), _double(limits.budget),
            _int(limits.threads), _int(resamples), _convert.pointer(costs), _int_pointer(plan))
        out["bytes"][send] = costs[0::2].astype(np.int64)
        out["work"][send] = costs[1::2]
        out["distinct"][send] = plan[0::4]
        out["used"][send] = plan[1::4]
        out["code"][send] = plan[2::4]
        out["group"][send] = send[plan[3::4]]
    return out


def plan_batch(data: Any, by: Any, *, columns: Optional[Sequence[Any]] = None,
               groups: Optional[Sequence[Any]] = None, nan_policy: str = "omit", method: str = "auto",
               max_memory: Any = DEFAULT_MAX_MEMORY, threads: int = 0, resamples: int = DEFAULT_RESAMPLES,
               samples: bool = False, omnibus: str = "none"):
    """The plan of cvm_batch(data, by, ...) with the same arguments, without
    running any test: what each test would cost and which tests would share
    an exact tabulation, from the library's planner.

    Returns a pandas DataFrame with one row per test, in the order of
    cvm_batch's rows: column, group_x, group_y, m, n, distinct (as in the
    batch's result); bytes, the most bytes its exact tabulation is planned to
    hold at once (whole bytes, pandas' nullable Int64; 0 when it runs none);
    work, its estimated work (a float: a tabulation's nodes, the permutation
    test's resamples times its values, the asymptotic p-value's values;
    only ratios between tests mean anything); method, fallback and status,
    the words the batch will give it (but where time runs out, the call is
    cancelled or memory runs out); group, the 0-based row of the first test
    sharing its tabulation (its own row when it shares none). A group's
    bytes and work stand on its first test and are 0 on the others. With
    samples=True the columns x and y hold each test's two samples as the
    library reads them (numpy float64 arrays), so that run_planned can run
    any part of the plan elsewhere.

    omnibus: as for cvm_batch ("none", "first" or "only"). With omnibus rows
    the table has cvm_batch's columns test, groups and sizes too; an
    omnibus row (the k-sample test of all the groups, which the library
    plans only as it runs it) has group_x, group_y, m, n, distinct and bytes
    missing (<NA>), work NaN, method, fallback and status None (but method
    "none" and status "bad_argument" for a NaN under "propagate"), and its
    own row as group; with samples=True its x holds the tuple of the
    groups' samples and y None. Its exact computation holds at most the
    budget.

    The budget counts the bookkeeping of the whole batch, as cvm_batch's
    does: a test whose tabulation fits only in a smaller batch is planned
    to fall back, and run_planned keeps it so.
    """
    if np is None:
        raise RuntimeError("plan_batch needs numpy")
    nan_policy = _convert.choice(nan_policy, "nan_policy", NAN_POLICIES)
    limits = _Limits(method, max_memory, None, threads)
    resamples = _convert.count_argument(resamples, "resamples", 1)
    omnibus = _convert.choice(omnibus, "omnibus", OMNIBUS_CHOICES)
    labels, table = _batch_table(data, by, columns)
    chosen = _batch_groups(labels, groups)
    check_omnibus(omnibus, chosen)
    masks = {g: _label_mask(labels, g) for g in chosen}
    names, pairs = pairwise_tests(table, chosen if omnibus != "only" else [], masks, nan_policy)
    planned = _planned(pairs, limits, resamples)
    said = [words(used, code) for used, code in zip(planned["used"], planned["code"])]
    rows = [{"column": c, "test": "pairwise", "groups": (a, b), "group_x": a, "group_y": b, "sizes": (len(x), len(y)),
             "m": len(x), "n": len(y), "distinct": int(planned["distinct"][k]), "bytes": int(planned["bytes"][k]),
             "work": float(planned["work"][k]), "method": said[k][0], "fallback": said[k][1], "status": said[k][2],
             "group": int(planned["group"][k]), "x": x, "y": y}
            for k, ((c, a, b), (x, y, _)) in enumerate(zip(names, pairs))]
    with_omnibus = omnibus != "none" and len(chosen) >= 3
    if with_omnibus:
        rows = _with_omnibus_rows(rows, table, chosen, masks, nan_policy)
    pd = _pandas()
    keys = list(PLAN_COLUMNS) + (["x", "y"] if samples else [])
    if with_omnibus:
        first = ["column", "test", "groups", "group_x", "group_y", "sizes"]
        keys = first + [k for k in keys if k not in first]
    frame = pd.DataFrame({key: _objects([r[key] for r in rows]) for key in keys})
    for key in ("m", "n", "distinct", "bytes", "group"):
        values = [r[key] for r in rows]
        nullable = key == "bytes" or (with_omnibus and key != "group")
        frame[key] = pd.array(values, dtype="Int64") if nullable else np.array(values, dtype=np.int64)
    frame["work"] = np.array([r["work"] for r in rows], dtype=np.float64)
    return frame


def _with_omnibus_rows(rows, table, chosen, masks, nan_policy):
    """The planned pairwise `rows` with each column's omnibus row before its
    pairs; groups renumbered to the rows' new places."""
    pairs = len(chosen) * (len(chosen) - 1) // 2 if rows else 0
    out, place = [], {}
    for c, (name, values) in enumerate(table):
        samples, skip = omnibus_samples(name, values, chosen, masks, nan_policy)
        out.append({"column": name, "test": "omnibus", "groups": tuple(chosen), "group_x": None, "group_y": None,
                    "sizes": tuple(len(x) for x in samples), "m": None, "n": None, "distinct": None, "bytes": None,
                    "work": math.nan, "method": "none" if skip else None, "fallback": None,
                    "status": "bad_argument" if skip else None, "group": len(out), "x": tuple(samples), "y": None})
        for k in range(c * pairs, (c + 1) * pairs):
            place[k] = len(out)
            out.append(dict(rows[k]))
    for r in out:
        if r["test"] == "pairwise":
            r["group"] = place[r["group"]]
    return out


def check_omnibus(omnibus, chosen):
    if omnibus == "only" and len(chosen) < 3:
        raise ValueError("omnibus='only' needs three or more groups, not %d; their pairwise test is the test of "
                         "all groups" % len(chosen))


def _pandas():
    pd = _convert._pandas()
    if pd is None:
        import pandas as pd
    return pd


def _objects(values):
    column = np.empty(len(values), dtype=object)
    for i, value in enumerate(values):
        column[i] = value
    return column


def run_planned(plan, *, method: str = "auto", max_memory: Any = DEFAULT_MAX_MEMORY, max_time: Optional[float] = None,
                threads: int = 0, resamples: int = DEFAULT_RESAMPLES, seed: int = DEFAULT_SEED, cancel=None):
    """Run the tests of a plan_batch(..., samples=True) table, or of any
    rows of it, in one call of the library; method, max_memory, resamples
    (and nan_policy, already applied) must be those of the plan.

    Each test gets the answer it has in the whole batch, to the last bit: a
    test planned to fall back on the budget falls back here too, though this
    smaller call would hold less bookkeeping. Omnibus rows run after the
    pairwise ones, one after another, as in cvm_batch.
    cancel: None, or a ctypes.c_int whose value, set to 1 from another
        thread, stops the call soon; the tests finished by then keep their
        answers and the others are marked "cancelled". A flag set before the
        call runs nothing (and then the samples are not needed): every test
        is marked "cancelled" but those planned to fail on their input.

    Returns the rows of cvm_batch's table for these tests, in the plan's
    order (without the adjustment columns; with test, groups and sizes when
    the plan has them).
    """
    limits = _Limits(method, max_memory, max_time, threads)
    resamples = _convert.count_argument(resamples, "resamples", 1)
    seed = _convert.seed(seed)
    kinds = plan["test"].to_numpy(dtype=object) if "test" in plan.columns else np.full(len(plan), "pairwise")
    pairwise = np.flatnonzero(kinds != "omnibus")
    omnibus = np.flatnonzero(kinds == "omnibus")
    part = plan.iloc[pairwise]
    refused = (part["fallback"] == "budget").to_numpy() | (part["status"] == "budget").to_numpy()
    out = _unrun(part)
    run = cancel is None or not cancel.value
    if run and ("x" not in plan.columns or "y" not in plan.columns):
        raise ValueError("plan: the table has no samples; plan the batch with plan_batch(..., samples=True)")
    if run and len(pairwise):
        from ._batch import _run_batch
        pairs = [(x, y, bool(np.isnan(x).any() or np.isnan(y).any())) for x, y in zip(part["x"], part["y"])]
        # The tests that the whole batch's budget refuses run with a budget
        # that refuses them too; the others with the plan's own.
        for rows, run_limits in ((np.flatnonzero(~refused), limits),
                                 (np.flatnonzero(refused), _Limits(method, 1, max_time, threads))):
            if len(rows):
                fields, _ = _run_batch([pairs[k] for k in rows], run_limits, resamples, seed, cancel=cancel)
                for key, value in out.items():
                    value[rows] = fields[key]
    rows = dict(zip(pairwise.tolist(), _pairwise_rows(part, out)))
    for k in omnibus.tolist():
        rows[k] = _omnibus_planned(plan.iloc[k], limits, resamples, seed, cancel)
    from ._batch import _frame
    return _frame([rows[k] for k in range(len(plan))], None, with_omnibus="test" in plan.columns)


def _omnibus_planned(row, limits, resamples, seed, cancel):
    """The BatchRow of one planned omnibus row: its k-sample test run unless
    the flag is set (then "cancelled") or the plan says it fails."""
    from ._batch import _omnibus_row
    failed = row["method"] == "none"
    stopped = cancel is not None and bool(cancel.value)
    samples = row["x"] if "x" in row.index and not (failed or stopped) else [[]] * len(row["groups"])
    r = _omnibus_row(row["column"], row["groups"], samples, failed, limits, resamples, seed, stopped and not failed,
                     cancel=cancel)
    return r._replace(sizes=tuple(int(v) for v in row["sizes"]))


def _unrun(plan):
    """Fields of pairwise tests that did not run: "cancelled", or the planned
    failure of a test that fails on its input."""
    count = len(plan)
    failed = (plan["method"] == "none").to_numpy() & (plan["status"] != "budget").to_numpy()
    status = np.where(failed, plan["status"].to_numpy(dtype=object), "cancelled").astype(object)
    nothing = np.empty(count, dtype=object)
    return {"statistic": np.full(count, math.nan), "pvalue": np.full(count, math.nan),
            "standard_error": np.full(count, math.nan), "pvalue_bound": nothing.copy(), "resamples": nothing.copy(),
            "method": np.full(count, "none", dtype=object), "fallback": nothing.copy(), "status": status,
            "m": plan["m"].to_numpy(dtype=np.int64), "n": plan["n"].to_numpy(dtype=np.int64),
            "distinct": np.where(failed, plan["distinct"].to_numpy(dtype=np.int64), 0)}


def _pairwise_rows(plan, out):
    omnibus = "test" in plan.columns
    rows = []
    for k, (name, a, b) in enumerate(zip(plan["column"], plan["group_x"], plan["group_y"])):
        m, n = int(out["m"][k]), int(out["n"][k])
        rows.append(BatchRow(name, a, b, m, n, int(out["distinct"][k]), float(out["statistic"][k]),
                             float(out["pvalue"][k]), out["pvalue_bound"][k], float(out["standard_error"][k]),
                             out["resamples"][k], out["method"][k], out["fallback"][k], out["status"][k], math.nan,
                             None, None, "pairwise", (a, b) if omnibus else None, (m, n) if omnibus else None))
    return rows
