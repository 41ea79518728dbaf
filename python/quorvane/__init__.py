"""The two-sample Cramér–von Mises test, with exact p-values.

A thin layer over the Quorvane C library, loaded with ctypes: it converts
arguments, calls the library and builds result objects. The statistics and
the choice of method live in the library, so every front end answers alike.

    >>> import quorvane
    >>> r = quorvane.cvm_2samp([1, 2], [3, 4, 5])
    >>> statistic, p = r
    >>> p, r.method
    (0.2, 'exact')

Tied values are treated as the data say: equal values form one block, the
statistic does not depend on the order of the input, and the exact p-value
counts all labellings of the pooled observations.

Methods: "exact" counts the exact null distribution; its memory and time
grow quickly with the sizes and are bounded by `max_memory` and `max_time`.
"permutation" draws random labellings of the pooled sample (seeded, the
same answer for any thread count). "asymptotic" uses the limiting
distribution with a finite-sample standardisation. "auto" (the default)
gives the exact result within the limits, else the permutation result when
values repeat, else the asymptotic one. Every result says which method gave
it and, in `reason`, why the exact method did not.

numpy is optional; with it, numpy arrays, pandas Series and anything with
the buffer protocol are handed to the library without a Python loop.
`cvm_batch` runs many tests at once and returns a pandas DataFrame when
pandas is installed.

Long calls run in a worker thread: Ctrl-C stops them within a fraction of a
second and raises KeyboardInterrupt.

The library is looked for in this order: the path in the environment
variable QUORVANE_LIBRARY; beside the package (where `pip install` puts
it); in the build tree of the source checkout; on the system.

Bad input raises TypeError (the wrong kind of argument; these errors are
ValueErrors too) or ValueError naming the argument; running out of memory
raises MemoryError, BudgetExceeded (a MemoryError) when method="exact"
meets the budget, and TimeLimitExceeded (a TimeoutError) when it meets the
time limit.
"""

import ctypes
import itertools
import math
import os
import re
from typing import NamedTuple

from . import _convert, _native
from ._convert import ArgumentTypeError, np

__all__ = [
    "cvm_2samp", "cvm_batch", "pvalue", "critical_value", "adjust", "CvMResult", "BatchRow", "PValue", "PValues",
    "CriticalValue", "CriticalValues", "BudgetExceeded", "TimeLimitExceeded", "ArgumentTypeError",
    "DEFAULT_MAX_MEMORY", "DEFAULT_RESAMPLES", "DEFAULT_SEED", "METHODS", "NAN_POLICIES", "ADJUSTMENTS",
    "library_path", "__version__",
]


def _read_version():
    """The version of the CMake project: written into _version.py when the
    package is built, read from the checkout's CMakeLists.txt otherwise."""
    try:
        from ._version import version
        return version
    except ImportError:
        pass
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    try:
        with open(os.path.join(top, "CMakeLists.txt"), encoding="utf-8") as f:
            match = re.search(r"project\(\s*Quorvane\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", f.read())
        if match:
            return match.group(1)
    except OSError:
        pass
    return "unknown"


__version__ = _read_version()

DEFAULT_MAX_MEMORY = 1 << 30
"""Default memory budget of the exact computation, in bytes (1 GiB)."""

DEFAULT_RESAMPLES = 100000
"""Default number of random labellings of the permutation test (the
library's own default)."""

DEFAULT_SEED = 0
"""Default seed of the permutation test, fixed so that reruns agree."""

METHODS = ("auto", "exact", "permutation", "asymptotic")
"""The accepted values of the `method` arguments."""

NAN_POLICIES = ("propagate", "omit", "raise")
"""The accepted values of `nan_policy`."""

ADJUSTMENTS = ("holm", "bh")
"""Multiple-testing adjustments: Holm (family-wise error rate) and
Benjamini-Hochberg (false discovery rate)."""

_METHOD_CODES = {"auto": _native.METHOD_AUTO, "exact": _native.METHOD_EXACT,
                 "permutation": _native.METHOD_PERMUTATION, "asymptotic": _native.METHOD_ASYMPTOTIC}
_METHOD_NAMES = {_native.METHOD_EXACT: "exact", _native.METHOD_PERMUTATION: "permutation",
                 _native.METHOD_ASYMPTOTIC: "asymptotic"}
# Why the exact method did not answer, when another one did.
_REASONS = {_native.STATUS_BUDGET: "memory budget", _native.STATUS_TIME_LIMIT: "time limit",
            _native.STATUS_OUT_OF_RANGE: "beyond the exact range"}
_ADJUST_CODES = {"holm": _native.ADJUST_HOLM, "bh": _native.ADJUST_BH}


class BudgetExceeded(MemoryError):
    """The exact computation would need more memory than `max_memory` allows."""


class TimeLimitExceeded(TimeoutError):
    """The exact computation would take longer than `max_time` allows."""


# ---------------------------------------------------------------- results

class CvMResult(tuple):
    """Result of cvm_2samp; unpacks as (statistic, pvalue).

    statistic: the Cramér–von Mises statistic T of the two samples.
    pvalue: P(T >= statistic) under the null hypothesis.
    method: "exact", "permutation" or "asymptotic", the method that gave the
        p-value (None where the data held NaN under nan_policy="propagate").
    reason: None, or why the exact method did not answer ("memory budget",
        "time limit", "beyond the exact range").
    m, n: the sizes of the first and the second sample (after NaN omission).
    distinct: the number of distinct values in the pooled sample.
    stderr: the standard error of a permutation p-value (0 otherwise).
    resamples: the number of random labellings of a permutation p-value
        (None otherwise).
    For samples of several dimensions every attribute is an array over the
    other axes.
    """

    _FIELDS = ("statistic", "pvalue", "method", "reason", "m", "n", "distinct", "stderr", "resamples")

    def __new__(cls, statistic, pvalue, method, reason, m, n, distinct, stderr, resamples):
        self = super().__new__(cls, (statistic, pvalue))
        self.method, self.reason, self.m, self.n = method, reason, m, n
        self.distinct, self.stderr, self.resamples = distinct, stderr, resamples
        return self

    statistic = property(lambda self: self[0], doc="The statistic T.")
    pvalue = property(lambda self: self[1], doc="P(T >= statistic) under the null hypothesis.")

    def __reduce__(self):
        return (CvMResult, tuple(getattr(self, f) for f in self._FIELDS))

    def __repr__(self):
        return "CvMResult(%s)" % ", ".join("%s=%r" % (f, getattr(self, f)) for f in self._FIELDS)


class PValue(float):
    """A p-value (a float) that records, in `method`, the method that gave it,
    and in `reason` why the exact method did not (None when it did)."""

    method: str

    def __new__(cls, value, method, reason=None):
        self = super().__new__(cls, value)
        self.method, self.reason = method, reason
        return self

    def __reduce__(self):
        return (PValue, (float(self), self.method, self.reason))

    def __repr__(self):
        return "PValue(%r, method=%r, reason=%r)" % (float(self), self.method, self.reason)


class PValues(list):
    """A list of p-values with `method` and `reason` as for PValue."""

    def __init__(self, values, method, reason=None):
        super().__init__(map(float, values))
        self.method, self.reason = method, reason

    def __reduce__(self):
        return (PValues, (list(self), self.method, self.reason))

    def __repr__(self):
        return "PValues(%s, method=%r, reason=%r)" % (list.__repr__(self), self.method, self.reason)


class CriticalValue(float):
    """A critical value (a float) with `probability`, P(T >= value) by the
    method that gave it, `method` and `reason`."""

    method: str
    probability: float

    def __new__(cls, value, probability, method, reason=None):
        self = super().__new__(cls, value)
        self.probability = float(probability)
        self.method, self.reason = method, reason
        return self

    def __reduce__(self):
        return (CriticalValue, (float(self), self.probability, self.method, self.reason))

    def __repr__(self):
        return "CriticalValue(%r, probability=%r, method=%r, reason=%r)" % (
            float(self), self.probability, self.method, self.reason)


class CriticalValues(list):
    """A list of critical values with `probabilities`, P(T >= value) for each,
    `method` and `reason`."""

    def __init__(self, values, probabilities, method, reason=None):
        super().__init__(map(float, values))
        self.probabilities = list(map(float, probabilities))
        self.method, self.reason = method, reason

    def __reduce__(self):
        return (CriticalValues, (list(self), self.probabilities, self.method, self.reason))

    def __repr__(self):
        return "CriticalValues(%s, probabilities=%r, method=%r, reason=%r)" % (
            list.__repr__(self), self.probabilities, self.method, self.reason)


class BatchRow(NamedTuple):
    """One test of cvm_batch (its rows when pandas is not installed)."""

    column: object
    group_x: object
    group_y: object
    m: int
    n: int
    distinct: int
    statistic: float
    pvalue: float
    stderr: float
    method: str
    reason: str
    pvalue_adjusted: float


def library_path():
    """Return the path from which the Quorvane library was loaded."""
    return _native.library_path()


# ---------------------------------------------------------------- C calls

def _int(value):
    return ctypes.byref(ctypes.c_int(value))


def _double(value):
    return ctypes.byref(ctypes.c_double(value))


def _ints(count):
    if np is not None:
        return np.zeros(count, dtype=np.intc)
    return (ctypes.c_int * max(count, 1))()


def _int_pointer(buffer):
    if np is not None and isinstance(buffer, np.ndarray):
        return buffer.ctypes.data_as(ctypes.POINTER(ctypes.c_int))
    return ctypes.cast(buffer, ctypes.POINTER(ctypes.c_int))


def _failure(status, sizes, what):
    """The exception for a call that gave no answer."""
    m, n = sizes
    if status == _native.STATUS_BUDGET:
        return BudgetExceeded("the exact computation for sizes %d and %d needs more than %s of memory; "
                              "raise max_memory or choose another method" % (m, n, what["budget"]))
    if status == _native.STATUS_TIME_LIMIT:
        return TimeLimitExceeded("the exact computation for sizes %d and %d would take more than %s s; "
                                 "raise max_time or choose another method" % (m, n, what["seconds"]))
    if status == _native.STATUS_OUT_OF_RANGE:
        return ValueError("sizes %d and %d are beyond the range of the exact computation; "
                          "choose another method" % (m, n))
    if status == _native.STATUS_BAD_SIZES:
        return ValueError("sizes %d and %d are out of the supported range" % (m, n))
    if status == _native.STATUS_BAD_ARGUMENT:
        return ValueError("the library refused an argument of the %s call" % what["call"])
    if status == _native.STATUS_NO_MEMORY:
        return MemoryError("memory exhausted during the %s call for sizes %d and %d" % (what["call"], m, n))
    if status == _native.STATUS_CANCELLED:
        return KeyboardInterrupt()
    return RuntimeError("internal failure in the Quorvane library during the %s call (status %d)"
                        % (what["call"], status))


def _outcome(used, status, sizes, what):
    """(method name, reason) of an answered call, or raise."""
    if used in _METHOD_NAMES and status in (_native.STATUS_OK,) + tuple(_REASONS):
        return _METHOD_NAMES[used], _REASONS.get(status)
    raise _failure(status, sizes, what)


class _Limits:
    """The common arguments of the best-method functions, checked."""

    def __init__(self, method, max_memory, max_time, threads, methods=METHODS):
        self.method = _convert.choice(method, "method", methods)
        self.code = _METHOD_CODES[self.method]
        self.budget = _convert.max_memory(max_memory)
        self.seconds = _convert.max_time(max_time)
        self.threads = _convert.count_argument(threads, "threads", 0)

    def what(self, call):
        return {"budget": _convert.describe_bytes(int(self.budget)), "seconds": "%g" % self.seconds, "call": call}


def _check_nan_free(values, name, scalar):
    if np is not None and isinstance(values, np.ndarray):
        nan = np.isnan(values)
        if nan.any():
            raise ValueError((name if scalar else "%s[%s]" % (name, _convert.first_index(nan))) + " is NaN")
        return
    for i, v in enumerate(values):
        if math.isnan(v):
            raise ValueError((name if scalar else "%s[%d]" % (name, i)) + " is NaN")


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

def cvm_2samp(x, y, axis=0, nan_policy="propagate", method="auto", *, max_memory=DEFAULT_MAX_MEMORY,
              max_time=None, threads=0, resamples=DEFAULT_RESAMPLES, seed=DEFAULT_SEED):
    """Two-sample Cramér–von Mises test of x and y.

    x, y: samples of finite real numbers, neither empty: sequences, numpy
        arrays, pandas Series or anything with the buffer protocol. Arrays of
        several dimensions are tested along `axis`; the other axes broadcast
        against each other and the result holds one test for each position.
    axis: the axis along which samples run (default 0); None tests the two
        samples flattened.
    nan_policy: "propagate" (default: a sample with NaN gives NaN), "omit"
        (NaN values are dropped) or "raise" (ValueError).
    method: "auto" (default), "exact", "permutation" or "asymptotic" (see
        the module help). A forced method never falls back.
    max_memory: memory budget of the exact computation in bytes, or a string
        such as "512M" or "4G" (powers of 1024); 0 or None for no limit.
    max_time: time limit of the exact computation in seconds; None or 0 for
        no limit. Over either limit, method="auto" falls back.
    threads: worker threads of the computation; 0 (default) for all cores.
        Results do not depend on it.
    resamples, seed: of the permutation test.

    Returns a CvMResult, which unpacks as (statistic, pvalue) and carries the
    method, the reason the exact method did not answer, the sizes, the
    number of distinct values and, for the permutation test, the standard
    error and the number of resamples.

    >>> import quorvane
    >>> statistic, p = quorvane.cvm_2samp([1.0, 2.0, 2.0], [2.0, 3.0, 4.0, 5.0])
    >>> round(statistic, 6), p, 4 / 35   # 4 of the 35 labellings are as extreme
    (0.517007, 0.11428571428571428, 0.11428571428571428)

    Raises TypeError or ValueError for bad input, MemoryError when memory
    runs out, BudgetExceeded or TimeLimitExceeded when method="exact" meets a
    limit, KeyboardInterrupt on Ctrl-C.
    """
    nan_policy = _convert.choice(nan_policy, "nan_policy", NAN_POLICIES)
    limits = _Limits(method, max_memory, max_time, threads)
    resamples = _convert.count_argument(resamples, "resamples", 1)
    seed = _convert.seed(seed)
    if axis is None:
        if np is None:
            return _one_test(_convert.real_list(x, "x"), _convert.real_list(y, "y"), nan_policy, limits, resamples,
                             seed)
        return _one_test(_convert.real_array(x, "x").ravel(), _convert.real_array(y, "y").ravel(), nan_policy, limits,
                         resamples, seed)
    if _is_axis_argument_bad(axis):
        raise ArgumentTypeError("axis must be an integer or None, not %s" % type(axis).__name__)
    if np is None:
        if axis not in (0, -1):
            raise ValueError("axis %r is out of range for one-dimensional samples" % axis)
        return _one_test(_convert.real_list(x, "x"), _convert.real_list(y, "y"), nan_policy, limits, resamples, seed)
    xa, ya = _convert.real_array(x, "x"), _convert.real_array(y, "y")
    if xa.ndim == 1 and ya.ndim == 1:
        if axis not in (0, -1):
            raise ValueError("axis %r is out of range for one-dimensional samples" % axis)
        return _one_test(xa, ya, nan_policy, limits, resamples, seed)
    return _many_tests(xa, ya, axis, nan_policy, limits, resamples, seed)


def _is_axis_argument_bad(axis):
    return isinstance(axis, bool) or not hasattr(axis, "__index__") or (
        np is not None and isinstance(axis, np.bool_))


def _one_test(xs, ys, nan_policy, limits, resamples, seed):
    if len(xs) == 0:
        raise ValueError("x is empty")
    if len(ys) == 0:
        raise ValueError("y is empty")
    xs, x_nan = _convert.check_values(xs, "x", nan_policy)
    ys, y_nan = _convert.check_values(ys, "y", nan_policy)
    m, n = len(xs), len(ys)
    if x_nan or y_nan:
        return CvMResult(math.nan, math.nan, None, None, m, n, None, math.nan, None)
    for name, size in (("x", m), ("y", n)):
        if size == 0:
            raise ValueError("%s has no values that are not NaN" % name)
    _convert.sizes(m, n)
    results = (ctypes.c_double * 3)()
    distinct, used, status, cancel = ctypes.c_int(0), ctypes.c_int(-1), ctypes.c_int(-1), ctypes.c_int(0)
    _native.call("CvMTestTwoSample", _convert.pointer(xs), _int(m), _convert.pointer(ys), _int(n), _int(limits.code),
                 _double(limits.budget), _double(limits.seconds), _int(limits.threads), _int(resamples),
                 _int(seed), ctypes.byref(cancel), results, ctypes.byref(distinct), ctypes.byref(used),
                 ctypes.byref(status), cancel=cancel)
    name, reason = _outcome(used.value, status.value, (m, n), limits.what("two-sample test"))
    statistic, p, se = results[0], results[1], results[2]
    if math.isnan(statistic) or math.isnan(p):
        raise RuntimeError("the Quorvane library gave NaN for valid samples of sizes %d and %d" % (m, n))
    permutation = name == "permutation"
    return CvMResult(statistic, p, name, reason, m, n, distinct.value, se if permutation else 0.0,
                     resamples if permutation else None)


def _many_tests(xa, ya, axis, nan_policy, limits, resamples, seed):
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
    out = _run_batch(pairs, limits, resamples, seed)
    for k, (failed, status) in enumerate(zip(out["failed"], out["status"])):
        if failed:
            raise _failure(status, (out["m"][k], out["n"][k]), limits.what("two-sample test"))
    permutation = out["method"] == "permutation"
    return CvMResult(out["statistic"].reshape(shape), out["pvalue"].reshape(shape),
                     out["method"].reshape(shape), out["reason"].reshape(shape),
                     out["m"].reshape(shape), out["n"].reshape(shape), out["distinct"].reshape(shape),
                     np.where(permutation, out["stderr"], 0.0).reshape(shape),
                     np.where(permutation, resamples, 0).reshape(shape))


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


# What a test of a batch that gave no answer reports as its reason.
_STATUS_WORDS = {
    _native.STATUS_BAD_SIZES: "sizes out of range", _native.STATUS_OUT_OF_RANGE: "beyond the exact range",
    _native.STATUS_BUDGET: "memory budget", _native.STATUS_NO_MEMORY: "memory exhausted",
    _native.STATUS_INTERNAL: "internal failure", _native.STATUS_TIME_LIMIT: "time limit",
    _native.STATUS_BAD_ARGUMENT: "bad argument",
}


def pvalue(m, n, t, method="auto", max_memory=DEFAULT_MAX_MEMORY, max_time=None, threads=0):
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
    sequence; either has the attributes `method` and `reason`. Raises as
    cvm_2samp does.

    >>> quorvane.pvalue(2, 3, 0.43333333333333335)
    PValue(0.2, method='exact', reason=None)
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
    name, reason = _outcome(used.value, status.value, (m, n), limits.what("p-value"))
    results, nan = _floats(results)
    if nan:
        raise RuntimeError("the Quorvane library gave NaN p-values for sizes %d and %d" % (m, n))
    return PValue(results[0], name, reason) if scalar else PValues(results, name, reason)


def critical_value(m, n, alpha, method="auto", max_memory=DEFAULT_MAX_MEMORY, max_time=None, threads=0):
    """Critical values of the statistic for sizes m and n.

    alpha: a level in [0, 1] or a sequence of them.
    method, max_memory, max_time, threads: as for pvalue.

    For each level: exactly, the smallest attainable statistic value t with
    P(T >= t) <= alpha, and that probability, both from one tabulation (a
    level of 1 gives the smallest attainable value, a level below the
    probability of the largest one gives inf with probability 0);
    asymptotically, the value whose limiting tail probability is alpha.

    Returns a CriticalValue (a float, with `probability`, `method` and
    `reason`) for a number, a CriticalValues (a list, with `probabilities`,
    `method` and `reason`) for a sequence. Raises as cvm_2samp does.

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
    name, reason = _outcome(used.value, status.value, (m, n), limits.what("critical-value"))
    (results, nan), (probs, nan_prob) = _floats(results), _floats(probs)
    if nan or nan_prob:
        raise RuntimeError("the Quorvane library gave NaN critical values for sizes %d and %d" % (m, n))
    if scalar:
        return CriticalValue(results[0], probs[0], name, reason)
    return CriticalValues(results, probs, name, reason)


def adjust(pvalues, how="holm"):
    """p-values adjusted for multiple testing: how="holm" (family-wise error
    rate) or "bh" (Benjamini-Hochberg false discovery rate). NaN values stay
    NaN and do not count among the tests. Returns a numpy array (a list
    without numpy).

    >>> [float(p) for p in quorvane.adjust([0.125, 0.5, 0.25], "holm")]
    [0.375, 0.5, 0.5]
    """
    return _adjusted(_convert.doubles(pvalues, "pvalues"), _convert.choice(how, "how", ADJUSTMENTS))


def _adjusted(values, how):
    if len(values) > _convert.INT_MAX:
        raise ValueError("pvalues holds more than %d values" % _convert.INT_MAX)
    out = _convert.empty(len(values))
    if len(values):
        _native.function("CvMTestAdjust")(_convert.pointer(values), _int(len(values)), _int(_ADJUST_CODES[how]),
                                          _convert.pointer(out))
    return out if np is not None else list(out)


# ---------------------------------------------------------------- batches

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


def _batch_table(data, by, columns):
    """(group labels as an array, [(column name, float64 values)])."""
    pd = _convert._pandas()
    if pd is not None and isinstance(data, pd.DataFrame):
        if _convert.is_scalar(by) or isinstance(by, tuple):
            if by not in data.columns:
                raise ValueError("by: the DataFrame has no column %r (columns: %s)"
                                 % (by, ", ".join(repr(c) for c in data.columns)))
            labels = data[by].to_numpy()
            exclude = {by}
        else:
            labels = _label_vector(by, len(data))
            exclude = set()
        if columns is None:
            names = [c for c in data.columns if c not in exclude and _numeric_column(data[c])]
        else:
            names = list(_as_list(columns, "columns"))
            for c in names:
                if c not in data.columns:
                    raise ValueError("columns: the DataFrame has no column %r" % (c,))
                if c in exclude:
                    raise ValueError("columns: %r is the group column" % (c,))
        table = []
        for c in names:
            try:
                table.append((c, _convert.real_array(data[c], "column %r" % (c,))))
            except TypeError as error:
                raise ArgumentTypeError("%s; choose numeric columns with columns=" % error) from None
        return labels, table
    if isinstance(data, dict) or _convert.is_scalar(data):
        raise ArgumentTypeError("data must be a DataFrame or a two-dimensional array, not %s" % type(data).__name__)
    arr = _convert.real_array(data, "data")
    if arr.ndim == 1:
        arr = arr.reshape(-1, 1)
    if arr.ndim != 2:
        raise ValueError("data must have two dimensions (rows, columns), not %d" % arr.ndim)
    labels = _label_vector(by, arr.shape[0])
    if columns is None:
        indices = list(range(arr.shape[1]))
    else:
        indices = []
        for c in _as_list(columns, "columns"):
            if isinstance(c, bool) or not hasattr(c, "__index__"):
                raise ArgumentTypeError("columns of an array are integer indices, not %s" % type(c).__name__)
            if not -arr.shape[1] <= c < arr.shape[1]:
                raise ValueError("columns: index %d is out of range for %d columns" % (c, arr.shape[1]))
            indices.append(int(c) % arr.shape[1])
    return labels, [(c, arr[:, c]) for c in indices]


def _as_list(value, name):
    if isinstance(value, (str, bytes)) or _convert.is_scalar(value):
        return [value]
    return list(value)


def _label_vector(by, rows):
    if _convert.is_scalar(by):
        raise ArgumentTypeError("by must be a column label of a DataFrame or a sequence of group labels, not %s"
                                % type(by).__name__)
    if isinstance(by, np.ndarray):
        labels = by
    elif hasattr(by, "to_numpy"):
        labels = by.to_numpy()
    else:
        items = list(by)
        labels = np.empty(len(items), dtype=object)  # one label per row, even when labels are tuples
        for i, label in enumerate(items):
            labels[i] = label
    if labels.ndim != 1 or len(labels) != rows:
        raise ValueError("by must hold one group label for each of the %d rows, not %d" % (rows, labels.size))
    return labels


def _numeric_column(series):
    kind = getattr(series.dtype, "kind", "O")
    return kind in "iuf" and str(series.dtype) != "boolean"


def _is_missing_label(label):
    return label is None or (isinstance(label, float) and math.isnan(label))


def _batch_groups(labels, groups):
    present = [g for g in dict.fromkeys(labels.tolist()) if not _is_missing_label(g)]
    if groups is None:
        chosen = present
    else:
        chosen = list(dict.fromkeys(_as_list(groups, "groups")))
        for g in chosen:
            if g not in present:
                raise ValueError("groups: there is no group %r (groups: %s)" % (g, ", ".join(repr(p) for p in present)))
    if len(chosen) < 2:
        raise ValueError("groups: a batch needs at least two groups, not %d" % len(chosen))
    return chosen


def _label_mask(labels, group):
    mask = labels == group
    if isinstance(mask, np.ndarray) and mask.dtype == bool and mask.shape == labels.shape:
        return mask
    # Labels that do not compare elementwise (such as tuples): one by one.
    return np.fromiter((label == group for label in labels.tolist()), dtype=bool, count=len(labels))
