"""Many tests in one call of the library."""

import ctypes
import itertools
import math

from . import _convert, _native
from ._convert import np
from ._native import int_ref as _int, double_ref as _double, ints as _ints, int_pointer as _int_pointer
from ._results import BatchRow
from ._status import (ADJUSTMENTS, DEFAULT_MAX_MEMORY, DEFAULT_RESAMPLES, DEFAULT_SEED, NAN_POLICIES,
                      _ADJUST_CODES, _METHOD_NAMES, _REASONS, _STATUS_WORDS, _Limits)
from ._tables import _batch_groups, _batch_table, _label_mask

def _run_batch(pairs, limits, resamples, seed):
    """One CvMTestBatch call for the (x, y, skip) triples in `pairs`.

    Tests marked skip (NaN under nan_policy="propagate") and tests with an
    empty sample are not sent and give NaN with method None. Returns a dict
    of numpy arrays (lists without numpy) by field; "failed" marks tests
    without an answer, "status" holds the library's status of each.
    """
    count = len(pairs)
    send = [k for k, (x, y, skip) in enumerate(pairs) if not skip and len(x) and len(y)]
    data = [part for k in send for part in pairs[k][:2]]
    if np is not None:
        flat = np.concatenate(data) if data else np.empty(0)
        sizes = np.array([len(part) for part in data], dtype=np.intc)
    else:
        flat = _convert.real_list([v for part in data for v in part], "data")
        sizes = (ctypes.c_int * max(len(data), 1))(*[len(part) for part in data])
    tests = len(send)
    results, info = _convert.empty(3 * tests), _ints(3 * tests)
    if tests:
        cancel = ctypes.c_int(0)
        _native.call("CvMTestBatch", _convert.pointer(flat), _int_pointer(sizes), _int(tests), _int(limits.code),
                     _double(limits.budget), _double(limits.seconds), _int(limits.threads), _int(resamples),
                     _int(seed), ctypes.byref(cancel), _convert.pointer(results), _int_pointer(info), cancel=cancel)
    fields = {"statistic": [math.nan] * count, "pvalue": [math.nan] * count, "stderr": [math.nan] * count,
              "m": [len(x) for x, _, _ in pairs], "n": [len(y) for _, y, _ in pairs], "distinct": [0] * count,
              "method": [None] * count, "reason": [None] * count, "failed": [False] * count,
              "status": [_native.STATUS_OK] * count}
    for j, k in enumerate(send):
        distinct, used, status = info[3 * j], info[3 * j + 1], info[3 * j + 2]
        fields["status"][k] = int(status)
        fields["distinct"][k] = int(distinct)
        if used in _METHOD_NAMES and status in (_native.STATUS_OK,) + tuple(_REASONS):
            fields["method"][k] = _METHOD_NAMES[int(used)]
            fields["reason"][k] = _REASONS.get(int(status))
            fields["statistic"][k] = float(results[3 * j])
            fields["pvalue"][k] = float(results[3 * j + 1])
            fields["stderr"][k] = float(results[3 * j + 2])
        elif status == _native.STATUS_CANCELLED:
            raise KeyboardInterrupt()
        else:
            fields["failed"][k] = True
            fields["reason"][k] = _STATUS_WORDS.get(int(status), "status %d" % status)
    if np is not None:
        for key in ("statistic", "pvalue", "stderr"):
            fields[key] = np.array(fields[key], dtype=np.float64)
        for key in ("m", "n", "distinct", "status"):
            fields[key] = np.array(fields[key], dtype=np.int64)
        for key in ("method", "reason"):
            fields[key] = np.array(fields[key], dtype=object)
        fields["failed"] = np.array(fields["failed"], dtype=bool)
    return fields




def _adjusted(values, how):
    if len(values) > _convert.INT_MAX:
        raise ValueError("pvalues holds more than %d values" % _convert.INT_MAX)
    out = _convert.empty(len(values))
    if len(values):
        _native.function("CvMTestAdjust")(_convert.pointer(values), _int(len(values)), _int(_ADJUST_CODES[how]),
                                          _convert.pointer(out))
    return out if np is not None else list(out)


def cvm_batch(data, by, *, columns=None, groups=None, nan_policy="omit", method="auto",
              max_memory=DEFAULT_MAX_MEMORY, max_time=None, threads=0, resamples=DEFAULT_RESAMPLES,
              seed=DEFAULT_SEED, adjust=None):
    """Many two-sample tests at once: each chosen column, between each pair
    of groups, in one call of the library (tests share work and run on
    several threads).

    data: a pandas DataFrame, or a two-dimensional array-like with one row
        per observation and one column per variable (numpy needed).
    by: the group of each row: the label of a column of the DataFrame, or a
        sequence with one group label per row.
    columns: the columns to test (labels of the DataFrame, indices of an
        array); default every numeric column but the group column.
    groups: the groups to compare, every pair of them in the given order;
        default every group, in order of first appearance.
    nan_policy: "omit" (default: missing values are dropped, as the command
        line's table test does), "propagate" (a test with NaN gives NaN) or
        "raise".
    method, max_memory, max_time, threads, resamples, seed: as for cvm_2samp.
        A test that meets a limit under a forced method gives NaN and says
        why in `reason`; the other tests are not affected.
    adjust: None, "holm" or "bh": adds the column pvalue_adjusted, adjusted
        over every test of the batch.

    Returns a pandas DataFrame with one row per column and pair of groups
    (column, group_x, group_y, m, n, distinct, statistic, pvalue, stderr,
    method, reason, pvalue_adjusted), or a list of BatchRow when pandas is
    not installed. Inputs and results pickle, so batches can be spread over
    processes or machines (see examples/dask_batch.py).
    """
    if np is None:
        raise RuntimeError("cvm_batch needs numpy")
    nan_policy = _convert.choice(nan_policy, "nan_policy", NAN_POLICIES)
    limits = _Limits(method, max_memory, max_time, threads)
    resamples = _convert.count_argument(resamples, "resamples", 1)
    seed = _convert.seed(seed)
    if adjust is not None:
        _convert.choice(adjust, "adjust", ADJUSTMENTS)
    labels, table = _batch_table(data, by, columns)
    chosen = _batch_groups(labels, groups)
    masks = {g: _label_mask(labels, g) for g in chosen}
    tests, pairs = [], []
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
            tests.append((name, a, b))
            pairs.append((parts[0], parts[2], parts[1] or parts[3]))
    out = _run_batch(pairs, limits, resamples, seed)
    adjusted = out["pvalue"] * math.nan
    if adjust is not None and len(pairs):
        adjusted = _adjusted(out["pvalue"], adjust)
    rows = []
    for k, (name, a, b) in enumerate(tests):
        permutation = out["method"][k] == "permutation"
        rows.append(BatchRow(name, a, b, int(out["m"][k]), int(out["n"][k]), int(out["distinct"][k]),
                             float(out["statistic"][k]), float(out["pvalue"][k]),
                             float(out["stderr"][k]) if permutation else (0.0 if out["method"][k] else math.nan),
                             out["method"][k], out["reason"][k], float(adjusted[k])))
    pd = _convert._pandas()
    if pd is None:
        try:
            import pandas as pd
        except ImportError:
            return rows
    frame = pd.DataFrame(rows, columns=list(BatchRow._fields))
    if adjust is None:
        frame = frame.drop(columns=["pvalue_adjusted"])
    return frame

