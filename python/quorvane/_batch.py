"""Many tests in one call of the library, with progress and with the finished
tests kept when the call is interrupted."""

from __future__ import annotations

import ctypes
import math
from typing import Any, Optional, Sequence

from . import _convert, _native
from ._convert import np
from ._native import double_ref as _double, int_pointer as _int_pointer, int_ref as _int, ints as _ints
from ._progress import Progress, ProgressArgument, check as _check_progress
from ._results import BatchRow
from ._status import (ADJUSTMENTS, DEFAULT_MAX_MEMORY, DEFAULT_RESAMPLES, DEFAULT_SEED, NAN_POLICIES, _ADJUST_CODES,
                      BatchInterrupted, _Limits, answered, status_word, words)
from ._plan import OMNIBUS_CHOICES, _planned, check_omnibus, omnibus_samples, pairwise_tests
from ._tables import _batch_groups, _batch_table, _label_mask

# The limits of _described's calls: the asymptotic method on one thread.
_ASYMPTOTIC = _Limits("asymptotic", 0, None, 1)

_last_partial = None


def last_partial():
    """The partial result of the last interrupted cvm_batch (or cvm_2samp of
    several tests), or None: finished tests with their answers, the others
    with status "cancelled". The same object as the `partial` attribute of
    the BatchInterrupted exception that the interruption raised."""
    return _last_partial


def _keep_partial(partial):
    global _last_partial
    _last_partial = partial


def permutation_bound(pvalue, resamples):
    """"upper" when a permutation p-value is its floor 1/(R + 1): no random
    labelling reached the observed statistic. p = (1 + k) / (1 + R) for the
    count k of those that did, so k is recovered exactly by rounding."""
    if math.isnan(pvalue):
        return None
    return "upper" if round(pvalue * (resamples + 1)) - 1 == 0 else None


def permutation_resamples(pvalue, standard_error, status, asked):
    """The resamples behind a permutation answer: `asked`, or where the time
    limit cut the test short (status TIME_LIMIT), the count R' that its
    standard error sqrt(p (1 - p) / R') tells, as the command line counts
    them (None where it tells none, at p = 1)."""
    if int(status) != _native.STATUS_TIME_LIMIT:
        return asked
    if not standard_error > 0:
        return None
    count = round(pvalue * (1 - pvalue) / (standard_error * standard_error))
    return count if 1 <= count <= asked else None


def cut_short_fallbacks(pairs, limits, resamples):
    """The fallback words of permutation answers that the time limit cut
    short, for the (x, y, skip) triples `pairs`. Their status says
    TIME_LIMIT whatever stopped the exact method, so the plan of the same
    tests tells it: "budget" or "out_of_range" where the planner refused the
    exact method before any work, else "time_limit"; None where the method
    was forced (no exact method was tried)."""
    if limits.code != _native.METHOD_AUTO:
        return [None] * len(pairs)
    if np is None:
        return ["time_limit"] * len(pairs)
    refused = (_native.STATUS_BUDGET, _native.STATUS_OUT_OF_RANGE)
    return [status_word(c) if c in refused else "time_limit" for c in _planned(pairs, limits, resamples)["code"]]


def _run_batch(pairs, limits, resamples, seed, progress=None, cancel=None, shown=None):
    """The tests of the (x, y, skip) triples in `pairs`, by CvMTestBatch.

    Tests marked skip (NaN under nan_policy="propagate") and tests with an
    empty sample are not sent: they give NaN with method "none" and status
    "bad_argument". Returns (fields, interrupted): a dict of numpy arrays
    (lists without numpy) by result field, plus "code" (the library's status
    of each test); `interrupted` is None, or the KeyboardInterrupt (Ctrl-C,
    or raised by the progress function) that stopped the call, every test
    without an answer then having status "cancelled". Other exceptions of
    the progress function stop the call and pass on. `cancel`, when given,
    is the ctypes.c_int flag the call watches (another thread may set it).
    `shown`, when given, is the Progress of a larger call (see cvm_batch),
    which counts these tests after its own and is left open.
    """
    send = _sent(pairs)
    tests = len(send)
    results = _convert.empty(3 * tests)
    info = _cancelled_info(tests)
    own = shown is None
    if own:
        shown = Progress(_check_progress(progress), tests)
    interrupted = None
    try:
        if tests:
            _send([pairs[k] for k in send], limits, resamples, seed, results, info, shown, cancel)
    except KeyboardInterrupt as error:
        # The library has returned: the tests it finished keep their results
        # and every other one is marked CANCELLED.
        interrupted = error
    finally:
        if own:
            shown.close()
    fields = _fields(pairs, send, results, info, resamples)
    cut = [k for k in send if fields["method"][k] == "permutation" and fields["code"][k] == _native.STATUS_TIME_LIMIT
           and fields["resamples"][k] != resamples]
    for k, word in zip(cut, cut_short_fallbacks([pairs[k] for k in cut], limits, resamples) if cut else []):
        fields["fallback"][k] = word
    return fields, interrupted


def _sent(pairs):
    """The indices of the tests of `pairs` that go to the library: not
    marked skip, neither sample empty."""
    return [k for k, (x, y, skip) in enumerate(pairs) if not skip and len(x) and len(y)]


def _cancelled_info(tests):
    """The info array of `tests` tests, each CANCELLED until the library
    writes its outcome."""
    info = _ints(3 * tests)
    for j in range(tests):
        info[3 * j + 2] = _native.STATUS_CANCELLED
    return info


def _unsent_fields(pairs, resamples):
    """The fields of tests never sent (Ctrl-C came first): all cancelled."""
    send = _sent(pairs)
    return _fields(pairs, send, _convert.empty(3 * len(send)), _cancelled_info(len(send)), resamples)


def _send(tests, limits, resamples, seed, results, info, shown, cancel=None):
    """One library call for the (x, y, _) triples `tests`."""
    data = [sample for test in tests for sample in test[:2]]
    if np is not None:
        flat = np.concatenate(data)
        sizes = np.array([len(sample) for sample in data], dtype=np.intc)
    else:
        flat = _convert.real_list([v for sample in data for v in sample], "data")
        sizes = (ctypes.c_int * max(len(data), 1))(*[len(sample) for sample in data])
    cancel = ctypes.c_int(0) if cancel is None else cancel
    common = (_convert.pointer(flat), _int_pointer(sizes), _int(len(tests)), _int(limits.code),
              _double(limits.budget), _double(limits.seconds), _int(limits.threads), _int(resamples), _int(seed),
              ctypes.byref(cancel))
    if shown.active:
        _native.call("CvMTestBatchProgressWork", *common, shown.work_callback, None, _convert.pointer(results),
                     _int_pointer(info), cancel=cancel, poll=shown.show)
    else:
        _native.call("CvMTestBatch", *common, _convert.pointer(results), _int_pointer(info), cancel=cancel)


def _fields(pairs, send, results, info, resamples):
    count = len(pairs)
    fields = {"statistic": [math.nan] * count, "pvalue": [math.nan] * count, "standard_error": [math.nan] * count,
              "pvalue_bound": [None] * count, "resamples": [None] * count, "method": ["none"] * count,
              "fallback": [None] * count, "status": ["bad_argument"] * count,
              "m": [len(x) for x, _, _ in pairs], "n": [len(y) for _, y, _ in pairs], "distinct": [0] * count,
              "code": [_native.STATUS_BAD_ARGUMENT] * count}
    for j, k in enumerate(send):
        distinct, used, status = int(info[3 * j]), int(info[3 * j + 1]), int(info[3 * j + 2])
        fields["code"][k] = status
        fields["distinct"][k] = distinct
        fields["method"][k], fields["fallback"][k], fields["status"][k] = words(used, status)
        if answered(used, status):
            fields["statistic"][k] = float(results[3 * j])
            fields["pvalue"][k] = float(results[3 * j + 1])
            if fields["method"][k] == "permutation":
                fields["standard_error"][k] = float(results[3 * j + 2])
                counted = permutation_resamples(fields["pvalue"][k], fields["standard_error"][k], status, resamples)
                fields["resamples"][k] = counted
                fields["pvalue_bound"][k] = (None if counted is None
                                             else permutation_bound(fields["pvalue"][k], counted))
    if np is not None:
        for key in ("statistic", "pvalue", "standard_error"):
            fields[key] = np.array(fields[key], dtype=np.float64)
        for key in ("m", "n", "distinct", "code"):
            fields[key] = np.array(fields[key], dtype=np.int64)
        for key in ("method", "fallback", "status", "pvalue_bound", "resamples"):
            column = np.empty(count, dtype=object)
            column[:] = fields[key]
            fields[key] = column
    return fields


def _ksample_call(samples, limits, resamples, seed, cancel=None, poll=None):
    """One CvMTestKSample call on the checked samples (float64 buffers, none
    empty). Returns (results, distinct, method used, status) as the library
    gives them; Ctrl-C raises KeyboardInterrupt. `cancel`, when given, is
    the ctypes.c_int flag the call watches (another thread may set it);
    `poll` is called between the waits for it, as by _native.call."""
    sizes = [len(x) for x in samples]
    if np is not None:
        data = np.ascontiguousarray(np.concatenate(samples), dtype=np.float64)
        counts = np.array(sizes, dtype=np.intc)
    else:
        data = _convert.real_list([v for x in samples for v in x], "samples")
        counts = (ctypes.c_int * len(sizes))(*sizes)
    results = (ctypes.c_double * 3)()
    distinct, used, status = ctypes.c_int(0), ctypes.c_int(-1), ctypes.c_int(-1)
    cancel = ctypes.c_int(0) if cancel is None else cancel
    _native.call("CvMTestKSample", _convert.pointer(data), _int_pointer(counts), _int(len(sizes)), _int(limits.code),
                 _double(limits.budget), _double(limits.seconds), _int(limits.threads), _int(resamples), _int(seed),
                 ctypes.byref(cancel), results, ctypes.byref(distinct), ctypes.byref(used), ctypes.byref(status),
                 cancel=cancel, poll=poll)
    return list(results), distinct.value, used.value, status.value


def _omnibus_row(name, groups, samples, skip, limits, resamples, seed, cancelled, cancel=None, poll=None):
    """The omnibus BatchRow of one column: the k-sample test of `samples`
    (one a group), NaN with status "bad_argument" when `skip` (a NaN under
    nan_policy="propagate"), "cancelled" when `cancelled`."""
    sizes = tuple(len(x) for x in samples)
    statistic = p = se = math.nan
    bound = count = fallback = None
    distinct, method, status = 0, "none", "cancelled" if cancelled else "bad_argument"
    if not skip and not cancelled:
        results, distinct, used, code = _ksample_call(samples, limits, resamples, seed, cancel, poll)
        method, fallback, status = words(used, code)
        if answered(used, code):
            statistic, p = results[0], results[1]
            if method == "permutation":
                se = results[2]
                count = permutation_resamples(p, se, code, resamples)
                bound = None if count is None else permutation_bound(p, count)
    return BatchRow(name, None, None, None, None, distinct, statistic, p, bound, se, count, method, fallback, status,
                    math.nan, None, None, "omnibus", tuple(groups), sizes)


def adjusted_bounds(pvalues, bounds, how, adjusted):
    """The bound of each adjusted p-value: "upper" where it is computed from
    p-values that are upper bounds (bounds[i] == "upper") and would be lower
    were they lower, else None. Both adjustments are continuous and never
    decrease as any p-value grows, so the true adjusted value lies between
    the one with the bounded p-values at 0 and the one computed: it is known
    exactly only where the two are equal."""
    marked = [b == "upper" for b in bounds]
    if not any(marked):
        return [None] * len(marked)
    lowest = _adjusted(np.where(marked, 0.0, np.asarray(pvalues, dtype=np.float64)), how)
    return [None if low == a or math.isnan(a) else "upper" for low, a in zip(lowest, adjusted)]


def _adjusted(values, how):
    if len(values) > _convert.INT_MAX:
        raise ValueError("pvalues holds more than %d values" % _convert.INT_MAX)
    out = _convert.empty(len(values))
    if len(values):
        _native.function("CvMTestAdjust")(_convert.pointer(values), _int(len(values)), _int(_ADJUST_CODES[how]),
                                          _convert.pointer(out))
    return out if np is not None else list(out)


def cvm_batch(data: Any, by: Any, *, columns: Optional[Sequence[Any]] = None, groups: Optional[Sequence[Any]] = None,
              nan_policy: str = "omit", method: str = "auto", max_memory: Any = DEFAULT_MAX_MEMORY,
              max_time: Optional[float] = None, threads: int = 0, resamples: int = DEFAULT_RESAMPLES,
              seed: int = DEFAULT_SEED, adjust: Optional[str] = None, progress: ProgressArgument = None,
              omnibus: str = "none"):
    """Many two-sample tests at once: each chosen column, between each pair
    of groups, in one call of the library (tests share work and run on
    several threads).

    data: a pandas DataFrame, or a two-dimensional array-like with one row
        per observation and one column per variable (numpy needed).
    by: the group of each row: the label of a column of the DataFrame, or a
        sequence with one group label per row.
    columns: the columns to test (labels of the DataFrame, indices of an
        array); default every numeric column but the group column: columns
        of integers or floats, and columns of objects whose every cell that
        is not missing is a number (a column of text alone is left out).
        A column of objects with text among its numbers, or numbers held as
        text, is refused (ValueError) naming the row label of the first
        such cell, as the command line refuses such a column of its table.
        Column labels must be unique among the columns tested, and each
        column is named once (ValueError otherwise).
    groups: the groups to compare, each named once, every pair of them in
        the given order; default every group, in order of first appearance.
        Two groups whose labels print alike (1 and "1") are refused
        (ValueError), so that every printed row names its groups.
    nan_policy: "omit" (default, as the command line's table test does:
        missing cells here and there do not void a column's tests; missing
        values are NaN, masked, NA, or None among objects), "propagate" (a
        test with a missing value gives NaN, method "none", status
        "bad_argument") or "raise". (cvm_2samp propagates by default, as
        scientific Python's tests do.)
    method, max_memory, max_time, threads, resamples, seed: as for cvm_2samp.
        A test that meets a limit under a forced method gives NaN, method
        "none" and the status word why; the other tests are not affected.
    adjust: None, "holm" or "bh": adds the columns pvalue_adjusted, adjusted
        over every pairwise test of the batch (the omnibus tests are a
        family of their own), pvalue_adjusted_bound ("upper" where the
        adjusted value is computed from p-values at their permutation floor,
        upper bounds themselves, and would be lower were they lower; else
        None) and adjustment (the method's word). When any
        test of a family has no p-value (NaN: interrupted, no method
        answered, or NaN propagated), pvalue_adjusted is NaN in its every row.
    omnibus: "none" (default) gives the pairwise rows alone, the table of
        earlier versions and of quorvane.distributed; with three or more
        groups "first" puts before each column's pairwise rows its omnibus
        row, the k-sample test of all the groups (as cvm_ksamp gives it),
        the table of the command line's default --omnibus first; "only"
        gives the omnibus rows alone (three or more groups needed). The omnibus tests run one
        after another after the pairwise batch; progress counts the pairwise
        tests. A table with omnibus rows has the columns test ("omnibus" or
        "pairwise"), groups (the tuple of the row's groups) and sizes (their
        sizes) besides the others, and an omnibus row has group_x, group_y,
        m and n missing (None; m and n are then pandas' nullable integers).
    progress: True shows the count of tests done (a tqdm bar when tqdm is
        installed, else a line on standard error); a function is called as
        progress(done, total) on the calling thread, with 0 first and then
        whenever tests have finished. An exception it raises stops the batch
        and passes on (a KeyboardInterrupt acts as Ctrl-C).

    Returns a pandas DataFrame with one row per column and pair of groups
    (column, group_x, group_y, m, n, distinct, statistic, pvalue,
    pvalue_bound, standard_error, resamples, method, fallback, status, and
    with adjust=, pvalue_adjusted, pvalue_adjusted_bound and adjustment;
    with omnibus rows test,
    groups and sizes too), or a list of BatchRow when
    pandas is not installed. Inputs and results pickle, so batches can be
    spread over processes or machines.

    Ctrl-C stops the batch soon and raises BatchInterrupted (a
    KeyboardInterrupt) whose `partial` attribute holds the same table with
    the finished tests answered and the others marked "cancelled". Its
    adjusted p-values are NaN in every row, the finished ones too: the
    family is incomplete, and an adjustment over the finished tests alone
    would understate it. quorvane.last_partial() returns it too.
    """
    if np is None:
        raise RuntimeError("cvm_batch needs numpy")
    nan_policy = _convert.choice(nan_policy, "nan_policy", NAN_POLICIES)
    limits = _Limits(method, max_memory, max_time, threads)
    resamples = _convert.count_argument(resamples, "resamples", 1)
    seed = _convert.seed(seed)
    if adjust is not None:
        _convert.choice(adjust, "adjust", ADJUSTMENTS)
    omnibus = _convert.choice(omnibus, "omnibus", OMNIBUS_CHOICES)
    progress = _check_progress(progress)
    labels, table = _batch_table(data, by, columns)
    chosen = _batch_groups(labels, groups)
    check_omnibus(omnibus, chosen)
    masks = {g: _label_mask(labels, g) for g in chosen}
    tests, pairs = pairwise_tests(table, chosen if omnibus != "only" else [], masks, nan_policy)
    with_omnibus = omnibus != "none" and len(chosen) >= 3
    # As on the command line: each column's omnibus test first, one after
    # another, then the pairwise batch; the progress counts them all.
    shown = Progress(progress, (len(table) if with_omnibus else 0) + len(_sent(pairs)))
    try:
        omnibus_rows, interrupted = [], None
        if with_omnibus:
            omnibus_rows, interrupted = _omnibus_rows(table, chosen, masks, nan_policy, limits, resamples, seed, shown)
        if interrupted is None:
            shown.before = len(omnibus_rows)
            out, interrupted = _run_batch(pairs, limits, resamples, seed, shown=shown)
        else:
            out = _unsent_fields(pairs, resamples)
    finally:
        shown.close()
    adjusted, bounds = out["pvalue"] * math.nan, [None] * len(pairs)
    # A family with a test that has no p-value (interrupted, or no method
    # answered) is incomplete: no row gets an adjusted value, as on the
    # command line.
    complete = interrupted is None and not np.isnan(out["pvalue"]).any()
    if adjust is not None and len(pairs) and complete:
        adjusted = _adjusted(out["pvalue"], adjust)
        bounds = adjusted_bounds(out["pvalue"], out["pvalue_bound"], adjust, adjusted)
    rows = []
    for k, (name, a, b) in enumerate(tests):
        rows.append(BatchRow(name, a, b, int(out["m"][k]), int(out["n"][k]), int(out["distinct"][k]),
                             float(out["statistic"][k]), float(out["pvalue"][k]), out["pvalue_bound"][k],
                             float(out["standard_error"][k]), out["resamples"][k], out["method"][k],
                             out["fallback"][k], out["status"][k], float(adjusted[k]), bounds[k], adjust))
        rows[-1] = _described(rows[-1], pairs[k][:2])
    if with_omnibus:
        rows = _with_omnibus(rows, omnibus_rows, chosen, adjust, interrupted)
        if interrupted is not None:  # an incomplete batch has no adjusted p-values
            rows = [r._replace(pvalue_adjusted=math.nan, pvalue_adjusted_bound=None) for r in rows]
    result = _frame(rows, adjust)
    if interrupted is not None:
        _keep_partial(result)
        raise BatchInterrupted(result, sum(r.status == "cancelled" for r in rows), len(rows)) from None
    return result


def _described(row, samples):
    """A row that no method answered with what its data give, as on the
    command line: the statistic (unless its samples were refused as bad
    input) and the count of distinct pooled values, from the library's
    k-sample test by the asymptotic method, which needs no tabulation (for
    two samples its statistic is that of CvMTestStatTies to the last bit)."""
    if row.method != "none" or row.status in ("bad_argument", "bad_sizes") or not all(len(x) for x in samples):
        return row
    try:
        results, distinct, _, _ = _ksample_call(samples, _ASYMPTOTIC, 1, 0)
    except KeyboardInterrupt:  # a second Ctrl-C: the row stays as it is
        return row
    statistic = results[0] if not math.isnan(results[0]) else row.statistic
    return row._replace(statistic=statistic, distinct=distinct if distinct > 0 else row.distinct)


def _omnibus_rows(table, chosen, masks, nan_policy, limits, resamples, seed, shown):
    """The omnibus BatchRow of each column of `table`, one test after
    another, each counted on `shown` as it ends. Returns (rows,
    interrupted): Ctrl-C (or the progress function's KeyboardInterrupt)
    during a test marks it and the rest cancelled."""
    rows, interrupted = [], None
    for name, values in table:
        samples, skip = omnibus_samples(name, values, chosen, masks, nan_policy)
        try:
            rows.append(_omnibus_row(name, chosen, samples, skip, limits, resamples, seed, interrupted is not None,
                                     poll=shown.show if shown.active else None))
        except KeyboardInterrupt as error:
            interrupted = error
            rows.append(_omnibus_row(name, chosen, samples, skip, limits, resamples, seed, True))
        rows[-1] = _described(rows[-1], samples)
        if interrupted is None:
            shown.done = len(rows)
            try:
                shown.show()
            except KeyboardInterrupt as error:
                interrupted = error
    return rows, interrupted


def _with_omnibus(rows, omnibus_rows, chosen, adjust, interrupted):
    """The pairwise `rows` with each column's omnibus row before its pairs,
    the omnibus rows adjusted as a family of their own (when the batch is
    complete)."""
    omnibus_p = np.array([r.pvalue for r in omnibus_rows], dtype=np.float64)
    if adjust is not None and interrupted is None and not np.isnan(omnibus_p).any():
        adjusted = _adjusted(omnibus_p, adjust)
        bounds = adjusted_bounds(omnibus_p, [r.pvalue_bound for r in omnibus_rows], adjust, adjusted)
        omnibus_rows = [r._replace(pvalue_adjusted=float(a), pvalue_adjusted_bound=b, adjustment=adjust)
                        for r, a, b in zip(omnibus_rows, adjusted, bounds)]
    elif adjust is not None:
        omnibus_rows = [r._replace(adjustment=adjust) for r in omnibus_rows]
    pairs = (len(chosen) * (len(chosen) - 1)) // 2 if rows else 0
    out = []
    for c, row in enumerate(omnibus_rows):
        out.append(row)
        out.extend(r._replace(groups=(r.group_x, r.group_y), sizes=(r.m, r.n)) for r in rows[c * pairs:(c + 1) * pairs])
    return out


def _frame(rows, adjust, with_omnibus=None):
    """The DataFrame of BatchRows (the rows themselves without pandas); the
    columns test, groups and sizes when `with_omnibus`, by default when an
    omnibus row is among them."""
    pd = _convert._pandas()
    if pd is None:
        try:
            import pandas as pd
        except ImportError:
            return rows
    frame = pd.DataFrame(rows, columns=list(BatchRow._fields))
    # Whole numbers and words as such, with None (not NaN) where there is none.
    frame["resamples"] = pd.Series([row.resamples for row in rows], index=frame.index, dtype=object)
    if adjust is None:
        frame = frame.drop(columns=["pvalue_adjusted", "pvalue_adjusted_bound", "adjustment"])
    if with_omnibus is None:
        with_omnibus = any(row.test == "omnibus" for row in rows)
    if not with_omnibus:
        return frame.drop(columns=["test", "groups", "sizes"])
    for key in ("m", "n"):
        frame[key] = pd.array([getattr(row, key) for row in rows], dtype="Int64")
    for key in ("groups", "sizes"):
        frame[key] = pd.Series([getattr(row, key) for row in rows], index=frame.index, dtype=object)
    # The order of the command line's table.
    first = ["column", "test", "groups", "group_x", "group_y", "sizes"]
    return frame[first + [c for c in frame.columns if c not in first]]
