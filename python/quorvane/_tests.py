"""Single tests, p-values, critical values and adjustments."""

from __future__ import annotations

import ctypes
import math
from typing import Any, Optional, Sequence, Union

from . import _convert, _native
from ._convert import ArgumentTypeError, np
from ._native import int_ref as _int, double_ref as _double
from ._batch import (_adjusted, _keep_partial, _ksample_call, _run_batch, cut_short_fallbacks, permutation_bound,
                     permutation_resamples)
from ._progress import ProgressArgument, check as _check_progress
from ._results import CriticalValue, CriticalValues, CvMResult, PValue, PValues
from ._status import (ADJUSTMENTS, BatchInterrupted, DEFAULT_MAX_MEMORY, DEFAULT_RESAMPLES, DEFAULT_SEED, NAN_POLICIES, _Limits,
                      _failure, _outcome)

def _check_nan_free(values, name, scalar):
    if np is not None and isinstance(values, np.ndarray):
        nan = np.isnan(values)
        if nan.any():
            raise ValueError((name if scalar else "%s[%s]" % (name, _convert.first_index(nan))) + " is NaN or missing")
        return
    for i, v in enumerate(values):
        if math.isnan(v):
            raise ValueError((name if scalar else "%s[%d]" % (name, i)) + " is NaN or missing")


def _floats(buffer):
    """(list of floats, whether any is NaN) of a float64 buffer."""
    if np is not None and isinstance(buffer, np.ndarray):
        return buffer.tolist(), bool(np.isnan(buffer).any())
    values = list(buffer)
    return values, any(math.isnan(v) for v in values)


def _values(value, name):
    """(float64 buffer, was_scalar) of a number or a sequence of numbers."""
    if _convert.is_scalar(value):
        x = _convert.number(value, name)
        return (np.array([x]) if np is not None else _convert.real_list([x], name)), True
    return _convert.doubles(value, name), False


# ---------------------------------------------------------------- tests

def cvm_2samp(x: Any, y: Any, method: str = "auto", *, axis: Optional[int] = 0, nan_policy: str = "propagate",
              keepdims: bool = False, max_memory: Any = DEFAULT_MAX_MEMORY, max_time: Optional[float] = None,
              threads: int = 0, resamples: int = DEFAULT_RESAMPLES, seed: int = DEFAULT_SEED,
              progress: ProgressArgument = None) -> CvMResult:
    """Two-sample Cramér–von Mises test of x and y.

    x, y: samples of finite real numbers, neither empty: sequences, numpy
        arrays (masked arrays too), pandas Series or anything with the buffer
        protocol. Arrays of several dimensions are tested along `axis`; the
        other axes broadcast against each other and the result holds one
        test for each position. The test depends only on the order of the
        pooled values and their ties, and that is kept exactly: values that
        a double cannot hold (integers beyond 2**53, such as large int64 ids
        or 10**400; Decimal and Fraction values; numpy long doubles) are
        ranked exactly first, by exact comparisons.
    method: "auto" (default), "exact", "permutation" or "asymptotic" (see
        the module help). A forced method never falls back.
    axis: the axis along which samples run (default 0); None tests the two
        samples flattened.
    nan_policy: "propagate" (default, as in scientific Python's tests: a
        sample with a missing value gives NaN, method "none", status
        "bad_argument"), "omit" (missing values are dropped) or "raise"
        (ValueError). Missing values are NaN, the masked values of a masked
        array, the NA of a pandas column, and None, NaN and pandas' NA among
        objects. (cvm_batch omits them by default, as a table's test does.)
    keepdims: keep the tested axis in the result, with length 1 (every
        attribute is then an array, also for one-dimensional samples).
    max_memory: memory budget of the exact computation in bytes, or a string
        of the command line's --max-memory: a decimal number, optional
        spaces, and an optional unit K, M, G or T (any case, powers of 1024),
        optionally followed by "i" and/or "B", such as "512M", "1.5 GiB" or
        "4gb" ("3B" is three bytes); 0 or None for no limit.
    max_time: time limit of the exact computation in seconds; None or 0 for
        no limit. Over either limit, method="auto" falls back.
    threads: worker threads of the computation; 0 (default) for all cores.
        Results do not depend on it.
    resamples, seed: of the permutation test.
    progress: as for cvm_batch; the count is of tests (one for two
        one-dimensional samples: the display shows the call running).

    Only x, y and method may be given by position; the rest are keyword
    arguments (earlier versions took axis and nan_policy third and fourth).

    Returns a CvMResult, which unpacks as (statistic, pvalue) and carries
    pvalue_bound, standard_error, resamples, method, fallback, status, the
    sizes m and n, and the number of distinct values.

    >>> import quorvane
    >>> statistic, p = quorvane.cvm_2samp([1.0, 2.0, 2.0], [2.0, 3.0, 4.0, 5.0])
    >>> round(statistic, 6), p, 4 / 35   # 4 of the 35 labellings are as extreme
    (0.517007, 0.11428571428571428, 0.11428571428571428)

    Raises TypeError or ValueError for bad input, MemoryError when memory
    runs out, BudgetExceeded or TimeLimitExceeded when method="exact" meets a
    limit, KeyboardInterrupt on Ctrl-C (BatchInterrupted, with the finished
    tests, for samples of several dimensions).
    """
    if not isinstance(method, str) and (method is None or hasattr(method, "__index__")):
        raise ArgumentTypeError("method must be one of 'auto', 'exact', 'permutation', 'asymptotic', not %r; axis "
                                "and nan_policy are keyword arguments: cvm_2samp(x, y, axis=%r)" % (method, method))
    nan_policy = _convert.choice(nan_policy, "nan_policy", NAN_POLICIES)
    limits = _Limits(method, max_memory, max_time, threads)
    resamples = _convert.count_argument(resamples, "resamples", 1)
    seed = _convert.seed(seed)
    progress = _check_progress(progress)
    if not isinstance(keepdims, (bool, type(None))) and not (np is not None and isinstance(keepdims, np.bool_)):
        raise ArgumentTypeError("keepdims must be True or False, not %s" % type(keepdims).__name__)
    keepdims = bool(keepdims)
    if axis is not None and _is_axis_argument_bad(axis):
        raise ArgumentTypeError("axis must be an integer or None, not %s" % type(axis).__name__)
    if np is None:
        if keepdims:
            raise RuntimeError("keepdims needs numpy")
        if axis not in (None, 0, -1):
            raise ValueError("axis %r is out of range for one-dimensional samples" % axis)
        return _one_test(_convert.real_list(x, "x"), _convert.real_list(y, "y"), nan_policy, limits, resamples,
                         seed, progress)
    xa, ya = _convert.joint_doubles([_convert.exact_array(x, "x"), _convert.exact_array(y, "y")])
    if axis is None:
        ndim = max(xa.ndim, ya.ndim)
        got = _one_test(xa.ravel(), ya.ravel(), nan_policy, limits, resamples, seed, progress)
        return _with_shape(got, (1,) * ndim) if keepdims else got
    if xa.ndim == 1 and ya.ndim == 1:
        if axis not in (0, -1):
            raise ValueError("axis %r is out of range for one-dimensional samples" % axis)
        got = _one_test(xa, ya, nan_policy, limits, resamples, seed, progress)
        return _with_shape(got, (1,)) if keepdims else got
    return _many_tests(xa, ya, axis, nan_policy, limits, resamples, seed, keepdims, progress)


def _is_axis_argument_bad(axis):
    return isinstance(axis, bool) or not hasattr(axis, "__index__") or (
        np is not None and isinstance(axis, np.bool_))


def _with_shape(result, shape):
    """A single test's result with every field an array of `shape`."""
    fields = []
    for name in CvMResult.FIELDS:
        value = getattr(result, name)
        if name in ("statistic", "pvalue", "standard_error"):
            fields.append(np.full(shape, value, dtype=np.float64))
        elif name in ("m", "n", "distinct"):
            fields.append(np.full(shape, value, dtype=np.int64))
        else:
            column = np.empty(shape, dtype=object)
            column.fill(value)
            fields.append(column)
    return CvMResult(*fields)


def _one_test(xs, ys, nan_policy, limits, resamples, seed, progress=None):
    if len(xs) == 0:
        raise ValueError("x is empty")
    if len(ys) == 0:
        raise ValueError("y is empty")
    xs, x_nan = _convert.check_values(xs, "x", nan_policy)
    ys, y_nan = _convert.check_values(ys, "y", nan_policy)
    m, n = len(xs), len(ys)
    if x_nan or y_nan:
        return CvMResult(math.nan, math.nan, None, math.nan, None, "none", None, "bad_argument", m, n, 0)
    for name, size in (("x", m), ("y", n)):
        if size == 0:
            raise ValueError("%s has no values that are not NaN" % name)
    _convert.sizes(m, n)
    if progress:
        out, interrupted = _run_batch([(xs, ys, False)], limits, resamples, seed, progress)
        if interrupted is not None:
            raise interrupted
        code, used = int(out["code"][0]), out["method"][0]
        if out["status"][0] != "ok":
            raise _failure(code, (m, n), limits.what("two-sample test"))
        # Python numbers, as the direct call gives them.
        return CvMResult(*(out[f][0].item() if isinstance(out[f][0], np.generic) else out[f][0]
                           for f in CvMResult.FIELDS))
    results = (ctypes.c_double * 3)()
    distinct, used, status, cancel = ctypes.c_int(0), ctypes.c_int(-1), ctypes.c_int(-1), ctypes.c_int(0)
    _native.call("CvMTestTwoSample", _convert.pointer(xs), _int(m), _convert.pointer(ys), _int(n), _int(limits.code),
                 _double(limits.budget), _double(limits.seconds), _int(limits.threads), _int(resamples),
                 _int(seed), ctypes.byref(cancel), results, ctypes.byref(distinct), ctypes.byref(used),
                 ctypes.byref(status), cancel=cancel)
    name, fallback = _outcome(used.value, status.value, (m, n), limits.what("two-sample test"))
    statistic, p, se = results[0], results[1], results[2]
    if math.isnan(statistic) or math.isnan(p):
        raise RuntimeError("the Quorvane library gave NaN for valid samples of sizes %d and %d" % (m, n))
    if name == "permutation":
        count = permutation_resamples(p, se, status.value, resamples)
        if status.value == _native.STATUS_TIME_LIMIT and count != resamples:
            fallback = cut_short_fallbacks([(xs, ys, False)], limits, resamples)[0]
        return CvMResult(statistic, p, None if count is None else permutation_bound(p, count), se, count, name,
                         fallback, "ok", m, n, distinct.value)
    return CvMResult(statistic, p, None, math.nan, None, name, fallback, "ok", m, n, distinct.value)


def _many_tests(xa, ya, axis, nan_policy, limits, resamples, seed, keepdims, progress):
    """Samples of several dimensions: one batch call over every position of
    the other axes."""
    axis = int(axis)
    for name, arr in (("x", xa), ("y", ya)):
        if not -arr.ndim <= axis < arr.ndim:
            raise ValueError("axis %d is out of range for %s of %d dimensions" % (axis, name, arr.ndim))
    xa, ya = np.moveaxis(xa, axis, -1), np.moveaxis(ya, axis, -1)
    try:
        shape = np.broadcast_shapes(xa.shape[:-1], ya.shape[:-1])
    except ValueError:
        raise ValueError("x and y do not broadcast: shapes %s and %s without the axis %d"
                         % (xa.shape[:-1], ya.shape[:-1], axis)) from None
    if xa.shape[-1] == 0:
        raise ValueError("x is empty along axis %d" % axis)
    if ya.shape[-1] == 0:
        raise ValueError("y is empty along axis %d" % axis)
    xs = np.broadcast_to(xa, shape + xa.shape[-1:]).reshape(-1, xa.shape[-1])
    ys = np.broadcast_to(ya, shape + ya.shape[-1:]).reshape(-1, ya.shape[-1])
    pairs = []
    for k in range(xs.shape[0]):
        x, x_nan = _convert.check_values(np.ascontiguousarray(xs[k]), "x", nan_policy)
        y, y_nan = _convert.check_values(np.ascontiguousarray(ys[k]), "y", nan_policy)
        pairs.append((x, y, x_nan or y_nan))
    out, interrupted = _run_batch(pairs, limits, resamples, seed, progress)
    if keepdims:
        # The tested axis back where it was, with length 1.
        ndim = len(shape) + 1
        at = min(axis if axis >= 0 else max(ndim + axis, 0), ndim - 1)
        shape = shape[:at] + (1,) + shape[at:]
    result = CvMResult(*(out[f].reshape(shape) for f in CvMResult.FIELDS))
    if interrupted is not None:
        _keep_partial(result)
        raise BatchInterrupted(result, int((out["status"] == "cancelled").sum()), len(pairs)) from None
    for k, code in enumerate(out["code"]):
        if out["status"][k] != "ok" and not pairs[k][2]:
            raise _failure(code, (out["m"][k], out["n"][k]), limits.what("two-sample test"))
    return result


def cvm_ksamp(*samples: Any, method: str = "auto", nan_policy: str = "propagate",
              max_memory: Any = DEFAULT_MAX_MEMORY, max_time: Optional[float] = None, threads: int = 0,
              resamples: int = DEFAULT_RESAMPLES, seed: int = DEFAULT_SEED) -> CvMResult:
    """k-sample Cramér–von Mises test: do the samples come from one
    distribution?

    samples: two or more one-dimensional samples of finite real numbers,
        none empty, of any kind that cvm_2samp takes. With groups of sizes
        n_1..n_k, N values in all, the statistic is
        T = sum_i n_i sum_v (b_v / N) (F_i(v) - H(v))**2 over the distinct
        pooled values v, b_v of the N values at v, F_i the empirical
        distribution function of sample i and H that of the pooled sample.
        It does not depend on the order of the values nor of the samples;
        for two samples it is that of cvm_2samp. Values that a double cannot
        hold are ranked exactly over the pooled values of all samples first,
        as cvm_2samp does.
    method: "auto" (default), "exact", "permutation" or "asymptotic", as for
        cvm_2samp. Exact is the conditional null of the pooled values, every
        labelling of the N values into groups of these sizes equally likely,
        ties included; its memory grows fast with the sizes and the number
        of samples (three groups of about 60 tied values go beyond 1 GiB),
        and beyond max_memory or max_time method="auto" gives the
        permutation test for tied values and the asymptotic p-value
        otherwise.
    nan_policy, max_memory, max_time, threads, resamples, seed: as for
        cvm_2samp (only method and the samples may be given by position).

    Returns a CvMResult, as cvm_2samp does, with m and n None and `sizes` the
    tuple of the samples' sizes.

    >>> import quorvane
    >>> r = quorvane.cvm_ksamp([1.0, 2.0], [3.0, 4.0], [5.0, 6.0])
    >>> r.pvalue, 6 / 90, r.method, r.sizes   # 6 of the 90 labellings are as extreme
    (0.06666666666666667, 0.06666666666666667, 'exact', (2, 2, 2))

    Raises TypeError or ValueError for bad input (fewer than two samples, an
    empty one, a sample of more than one dimension), and as cvm_2samp does.
    """
    if len(samples) < 2:
        raise ValueError("cvm_ksamp needs two or more samples, not %d" % len(samples))
    nan_policy = _convert.choice(nan_policy, "nan_policy", NAN_POLICIES)
    limits = _Limits(method, max_memory, max_time, threads)
    resamples = _convert.count_argument(resamples, "resamples", 1)
    seed = _convert.seed(seed)
    names = ["samples[%d]" % i for i in range(len(samples))]
    if np is None:
        parts = [_convert.real_list(x, name) for x, name in zip(samples, names)]
    else:
        exact = [_convert.exact_array(x, name) for x, name in zip(samples, names)]
        for (values, _), name in zip(exact, names):
            if values.ndim != 1:
                raise ValueError("%s must be one-dimensional, not of shape %s" % (name, values.shape))
        parts = _convert.joint_doubles(exact)
    checked, any_nan = [], False
    for part, name in zip(parts, names):
        if len(part) == 0:
            raise ValueError("%s is empty" % name)
        values, has_nan = _convert.check_values(part, name, nan_policy)
        checked.append(values)
        any_nan = any_nan or has_nan
    sizes = tuple(len(values) for values in checked)
    if any_nan:
        return CvMResult(math.nan, math.nan, None, math.nan, None, "none", None, "bad_argument", None, None, 0,
                         sizes)
    for name, size in zip(names, sizes):
        if size == 0:
            raise ValueError("%s has no values that are not NaN" % name)
    if sum(sizes) > _convert.INT_MAX:
        raise ValueError("the samples hold more than %d values together" % _convert.INT_MAX)
    results, distinct, used, status = _ksample_call(checked, limits, resamples, seed)
    name, fallback = _outcome(used, status, sizes, limits.what("k-sample test"))
    statistic, p, se = results[0], results[1], results[2]
    if math.isnan(statistic) or math.isnan(p):
        raise RuntimeError("the Quorvane library gave NaN for valid samples of sizes %s" % (sizes,))
    if name == "permutation":
        count = permutation_resamples(p, se, status, resamples)
        return CvMResult(statistic, p, None if count is None else permutation_bound(p, count), se, count, name,
                         fallback, "ok", None, None, distinct, sizes)
    return CvMResult(statistic, p, None, math.nan, None, name, fallback, "ok", None, None, distinct, sizes)


def pvalue(m: int, n: int, t: Any, method: str = "auto", max_memory: Any = DEFAULT_MAX_MEMORY,
           max_time: Optional[float] = None, threads: int = 0) -> Union[PValue, PValues]:
    """Upper-tail probabilities P(T >= t) of the statistic for sizes m and n,
    under the null of samples without ties.

    m, n: the sample sizes, integers of at least 1 with m + n < 2**31.
    t: a statistic value or a sequence of them (any real number but NaN;
        infinities allowed). The exact method first rounds each value to the
        nearest multiple of the lattice unit of the statistic (an exact half
        rounds down).
    method: "auto", "exact" or "asymptotic" (the permutation test needs the
        samples: use cvm_2samp).
    max_memory, max_time, threads: as for cvm_2samp.

    Returns a PValue (a float) for a number and a PValues (a list) for a
    sequence; either has the attributes `method` and `fallback`. Raises as
    cvm_2samp does.

    >>> quorvane.pvalue(2, 3, 0.43333333333333335)
    PValue(0.2, method='exact', fallback=None)
    """
    m, n = _convert.sizes(m, n)
    values, scalar = _values(t, "t")
    _check_nan_free(values, "t", scalar)
    limits = _Limits(method, max_memory, max_time, threads, ("auto", "exact", "asymptotic"))
    count = len(values)
    results = _convert.empty(count)
    used, status, cancel = ctypes.c_int(-1), ctypes.c_int(-1), ctypes.c_int(0)
    _native.call("CvMTestPValAuto", _int(m), _int(n), _convert.pointer(values), _int(count), _int(limits.code),
                 _double(limits.budget), _double(limits.seconds), _int(limits.threads), ctypes.byref(cancel),
                 _convert.pointer(results), ctypes.byref(used), ctypes.byref(status), cancel=cancel)
    name, fallback = _outcome(used.value, status.value, (m, n), limits.what("p-value"))
    results, nan = _floats(results)
    if nan:
        raise RuntimeError("the Quorvane library gave NaN p-values for sizes %d and %d" % (m, n))
    return PValue(results[0], name, fallback) if scalar else PValues(results, name, fallback)


def critical_value(m: int, n: int, alpha: Any, method: str = "auto", max_memory: Any = DEFAULT_MAX_MEMORY,
                   max_time: Optional[float] = None, threads: int = 0) -> Union[CriticalValue, CriticalValues]:
    """Critical values of the statistic for sizes m and n.

    alpha: a level in [0, 1] or a sequence of them.
    method, max_memory, max_time, threads: as for pvalue.

    For each level: exactly, the smallest attainable statistic value t with
    P(T >= t) <= alpha, and that probability, both from one tabulation (a
    level of 1 gives the smallest attainable value, a level below the
    probability of the largest one gives inf with probability 0);
    asymptotically, the value whose limiting tail probability is alpha.

    Returns a CriticalValue (a float, with `probability`, `method` and
    `fallback`) for a number, a CriticalValues (a list, with `probabilities`,
    `method` and `fallback`) for a sequence. Raises as cvm_2samp does.

    >>> quorvane.critical_value(2, 3, 0.2).probability
    0.2
    """
    m, n = _convert.sizes(m, n)
    alphas, scalar = _values(alpha, "alpha")
    for i, a in enumerate(alphas):
        if not 0.0 <= a <= 1.0:
            raise ValueError("%s must lie between 0 and 1, not %r" % ("alpha" if scalar else "alpha[%d]" % i, a))
    limits = _Limits(method, max_memory, max_time, threads, ("auto", "exact", "asymptotic"))
    count = len(alphas)
    results, probs = _convert.empty(count), _convert.empty(count)
    used, status, cancel = ctypes.c_int(-1), ctypes.c_int(-1), ctypes.c_int(0)
    _native.call("CvMTestCritValAuto", _int(m), _int(n), _convert.pointer(alphas), _int(count), _int(limits.code),
                 _double(limits.budget), _double(limits.seconds), _int(limits.threads), ctypes.byref(cancel),
                 _convert.pointer(results), _convert.pointer(probs), ctypes.byref(used), ctypes.byref(status),
                 cancel=cancel)
    name, fallback = _outcome(used.value, status.value, (m, n), limits.what("critical-value"))
    (results, nan), (probs, nan_prob) = _floats(results), _floats(probs)
    if nan or nan_prob:
        raise RuntimeError("the Quorvane library gave NaN critical values for sizes %d and %d" % (m, n))
    if scalar:
        return CriticalValue(results[0], probs[0], name, fallback)
    return CriticalValues(results, probs, name, fallback)


def adjust(pvalues: Sequence[float], how: str = "holm"):
    """p-values adjusted for multiple testing: how="holm" (family-wise error
    rate) or "bh" (Benjamini-Hochberg false discovery rate). NaN values stay
    NaN and do not count among the tests. Returns a numpy array (a list
    without numpy).

    >>> [float(p) for p in quorvane.adjust([0.125, 0.5, 0.25], "holm")]
    [0.375, 0.5, 0.5]
    """
    return _adjusted(_convert.doubles(pvalues, "pvalues"), _convert.choice(how, "how", ADJUSTMENTS))
