"""The two-sample Cramér–von Mises test, with exact p-values.

A thin layer over the Quorvane C library, loaded with ctypes: no compiled
extension, and numpy is optional (numpy arrays and scalars are accepted
wherever numbers are).

    >>> import quorvane
    >>> r = quorvane.cvm_2samp([1, 2], [3, 4, 5])
    >>> r.pvalue, r.method
    (0.2, 'exact')

The library is looked for in this order: the path in the environment
variable QUORVANE_LIBRARY; beside the package; in the build tree of the
source checkout; on the system (ctypes.util.find_library, then
libquorvane.so.1).

Methods: "exact" counts the exact null distribution; its memory need grows
quickly with the sizes and is bounded by `max_memory`. "asymptotic" uses the
limiting distribution with a finite-sample standardisation. "auto" (the
default) gives the exact result unless the budget, or the range of the exact
computation, stops it, and the asymptotic one then. Every result says which
method gave it.

Bad input raises ValueError; running out of memory raises MemoryError, and
BudgetExceeded (a MemoryError) when method="exact" meets the budget.
"""

import ctypes
import math
import numbers
import operator
import re
import warnings
from typing import NamedTuple

from . import _native

__all__ = [
    "cvm_2samp", "pvalue", "critical_value", "CvMResult", "PValue", "PValues",
    "CriticalValue", "CriticalValues", "BudgetExceeded", "TiesWarning",
    "DEFAULT_MAX_MEMORY", "METHODS", "library_path", "__version__",
]

__version__ = "1.0.0"

DEFAULT_MAX_MEMORY = 1 << 30
"""Default memory budget of the exact computation, in bytes (1 GiB)."""

METHODS = ("auto", "exact", "asymptotic")
"""The accepted values of the `method` arguments."""

_INT_MAX = 2**31 - 1


class BudgetExceeded(MemoryError):
    """The exact computation would need more memory than `max_memory` allows."""


class TiesWarning(UserWarning):
    """A value occurs in both samples; the exact distribution assumes none does."""


class CvMResult(NamedTuple):
    """Result of cvm_2samp.

    statistic: the Cramér–von Mises statistic T of the two samples.
    pvalue: P(T >= statistic) under the null hypothesis.
    method: "exact" or "asymptotic", the method that gave the p-value.
    m, n: the sizes of the first and the second sample.
    """

    statistic: float
    pvalue: float
    method: str
    m: int
    n: int


class PValue(float):
    """A p-value (a float) that records, in `method`, the method that gave it."""

    method: str

    def __new__(cls, value, method):
        self = super().__new__(cls, value)
        self.method = method
        return self

    def __reduce__(self):
        return (PValue, (float(self), self.method))

    def __repr__(self):
        return "PValue(%r, method=%r)" % (float(self), self.method)


class PValues(list):
    """A list of p-values that records, in `method`, the method that gave them."""

    def __init__(self, values, method):
        super().__init__(float(v) for v in values)
        self.method = method

    def __repr__(self):
        return "PValues(%s, method=%r)" % (list.__repr__(self), self.method)


class CriticalValue(float):
    """A critical value (a float) with `probability`, P(T >= value) by the
    method that gave it, and `method`."""

    method: str
    probability: float

    def __new__(cls, value, probability, method):
        self = super().__new__(cls, value)
        self.probability = float(probability)
        self.method = method
        return self

    def __reduce__(self):
        return (CriticalValue, (float(self), self.probability, self.method))

    def __repr__(self):
        return "CriticalValue(%r, probability=%r, method=%r)" % (float(self), self.probability, self.method)


class CriticalValues(list):
    """A list of critical values with `probabilities`, P(T >= value) for each,
    and `method`."""

    def __init__(self, values, probabilities, method):
        super().__init__(float(v) for v in values)
        self.probabilities = [float(p) for p in probabilities]
        self.method = method

    def __repr__(self):
        return "CriticalValues(%s, probabilities=%r, method=%r)" % (
            list.__repr__(self), self.probabilities, self.method)


def library_path():
    """Return the path from which the Quorvane library was loaded."""
    return _native.library_path()


# ---------------------------------------------------------------- validation

def _size(value, name):
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise ValueError("%s must be an integer, not %s" % (name, type(value).__name__))
    value = operator.index(value)
    if value < 1:
        raise ValueError("%s must be at least 1, not %d" % (name, value))
    return value


def _sizes(m, n):
    m, n = _size(m, "m"), _size(n, "n")
    if m + n > _INT_MAX:
        raise ValueError("m + n must be at most %d, not %d" % (_INT_MAX, m + n))
    return m, n


def _number(value, where):
    if isinstance(value, (str, bytes, bytearray, bool)) or isinstance(value, complex):
        raise ValueError("%s must be a real number, not %s %r" % (where, type(value).__name__, value))
    try:
        return float(value)
    except (TypeError, ValueError, OverflowError):
        raise ValueError("%s must be a real number, not %s" % (where, type(value).__name__)) from None


def _is_scalar(value):
    if isinstance(value, (str, bytes, bytearray)):
        return True  # rejected as a number later
    if getattr(value, "shape", None) == ():
        return True  # a numpy scalar or 0-d array
    try:
        iter(value)
    except TypeError:
        return True
    return False


def _values(value, name):
    """Return (list of floats, was_scalar)."""
    if _is_scalar(value):
        return [_number(value, name)], True
    return [_number(v, "%s[%d]" % (name, i)) for i, v in enumerate(value)], False


def _sample(values, name):
    if _is_scalar(values):
        raise ValueError("%s must be a sequence of numbers, not %s" % (name, type(values).__name__))
    out = []
    for i, v in enumerate(values):
        x = _number(v, "%s[%d]" % (name, i))
        if math.isnan(x):
            raise ValueError("%s[%d] is NaN" % (name, i))
        if math.isinf(x):
            raise ValueError("%s[%d] is infinite" % (name, i))
        out.append(x)
    if not out:
        raise ValueError("%s is empty" % name)
    if len(out) > _INT_MAX:
        raise ValueError("%s has more than %d values" % (name, _INT_MAX))
    return out


def _method(method):
    if method not in METHODS:
        raise ValueError("method must be one of %s, not %r" % (", ".join(repr(m) for m in METHODS), method))
    return method


_BYTES = re.compile(r"\s*(\d+)\s*([KMGT]?)(?:i?B)?\s*", re.IGNORECASE)


def _max_memory(value):
    """Return the budget in bytes as a float for the C layer (0: none)."""
    if value is None:
        return 0.0
    if isinstance(value, str):
        match = _BYTES.fullmatch(value)
        if not match:
            raise ValueError("max_memory must be a byte count such as 1073741824, '512M' or '4G', not %r" % value)
        return float(int(match.group(1)) << (10 * " KMGT".index(match.group(2).upper() or " ")))
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise ValueError("max_memory must be a number of bytes, not %s" % type(value).__name__)
    value = float(value)
    if math.isnan(value) or value < 0 or 0 < value < 1:
        raise ValueError("max_memory must be 0 (no limit) or at least one byte, not %r" % value)
    return value


def _describe_bytes(count):
    for unit, shift in (("GiB", 30), ("MiB", 20), ("KiB", 10)):
        if count >= (1 << shift) and count % (1 << shift) == 0:
            return "%d %s" % (count // (1 << shift), unit)
    return "%d byte%s" % (count, "" if count == 1 else "s")


# ---------------------------------------------------------------- C calls

def _doubles(values):
    return (ctypes.c_double * max(len(values), 1))(*values)


def _call_exact(function, m, n, values, budget):
    """Call a budgeted exact function; return (results, status)."""
    lib = _native.library()
    cm, cn, count = ctypes.c_int(m), ctypes.c_int(n), ctypes.c_int(len(values))
    inputs, results = _doubles(values), _doubles([0.0] * len(values))
    status = ctypes.c_int(-1)
    getattr(lib, function)(ctypes.byref(cm), ctypes.byref(cn), inputs, ctypes.byref(count),
                           ctypes.byref(ctypes.c_double(budget)), results, ctypes.byref(status))
    return list(results[:len(values)]), status.value


def _asymptotic_pvalues(m, n, values):
    lib = _native.library()
    cm, cn, count = ctypes.c_int(m), ctypes.c_int(n), ctypes.c_int(len(values))
    inputs, results = _doubles(values), _doubles([0.0] * len(values))
    lib.CvMTestPValAsymp(ctypes.byref(cm), ctypes.byref(cn), inputs, ctypes.byref(count), results)
    out = list(results[:len(values)])
    if any(math.isnan(p) for p in out):
        raise MemoryError("memory exhausted in the asymptotic p-value")
    return out


def _asymptotic_critical(m, n, alpha):
    """The smallest t with asymptotic P(T >= t) <= alpha, down to adjacent
    doubles; the tail is non-increasing in t."""
    if alpha >= 1.0:
        return 0.0
    if not alpha > 0.0:
        return math.inf

    def tail(t):
        return _asymptotic_pvalues(m, n, [t])[0]

    lo, hi = 0.0, 1.0
    while tail(hi) > alpha:
        lo, hi = hi, hi * 2.0
        if math.isinf(hi):
            return hi
    while math.nextafter(lo, hi) < hi:
        mid = lo + (hi - lo) / 2.0
        if mid <= lo or mid >= hi:
            break
        if tail(mid) <= alpha:
            hi = mid
        else:
            lo = mid
    return hi


def _exact_or_fallback(function, m, n, values, method, max_memory):
    """Run a budgeted exact function; return its results, or None when the
    method allows the asymptotic fallback and the exact one was stopped."""
    budget = _max_memory(max_memory)
    results, status = _call_exact(function, m, n, values, budget)
    if status == _native.STATUS_OK:
        return results
    if status == _native.STATUS_BUDGET:
        if method == "auto":
            return None
        raise BudgetExceeded("the exact computation for sizes %d and %d needs more than %s of memory; "
                             "raise max_memory or use method='asymptotic'" % (m, n, _describe_bytes(int(budget))))
    if status == _native.STATUS_OUT_OF_RANGE:
        if method == "auto":
            return None
        raise ValueError("sizes %d and %d are beyond the range of the exact computation; "
                         "use method='asymptotic'" % (m, n))
    if status == _native.STATUS_BAD_SIZES:
        raise ValueError("sizes %d and %d are out of the supported range" % (m, n))
    raise MemoryError("memory exhausted during the exact computation for sizes %d and %d" % (m, n))


def _pvalues(m, n, values, method, max_memory):
    """Return (p-values, method used) for validated arguments."""
    if method != "asymptotic":
        exact = _exact_or_fallback("CvMTestPValBudget", m, n, values, method, max_memory)
        if exact is not None:
            if any(math.isnan(p) for p in exact):
                raise MemoryError("memory exhausted during the exact computation")
            return exact, "exact"
    return _asymptotic_pvalues(m, n, values), "asymptotic"


# ---------------------------------------------------------------- public API

def cvm_2samp(x, y, method="auto", max_memory=DEFAULT_MAX_MEMORY):
    """Two-sample Cramér–von Mises test of x and y.

    x, y: sequences of finite real numbers, neither empty.
    method: "auto" (default), "exact" or "asymptotic" (see the module help).
    max_memory: memory budget of the exact computation in bytes, or a string
        such as "512M" or "4G" (powers of 1024); 0 or None for no limit.

    Returns a CvMResult (statistic, pvalue, method, m, n): the statistic T,
    P(T >= T observed) under the hypothesis that both samples come from the
    same continuous distribution, and the method that gave the p-value.

    Warns with TiesWarning when a value occurs in both samples: the exact
    distribution assumes continuous data. Raises ValueError for bad input,
    MemoryError when memory runs out, BudgetExceeded when method="exact" and
    the budget stops the computation.
    """
    xs, ys = _sample(x, "x"), _sample(y, "y")
    m, n = _sizes(len(xs), len(ys))
    method = _method(method)
    _max_memory(max_memory)
    shared = len(set(xs) & set(ys))
    if shared:
        warnings.warn("%d value%s occur%s in both samples; the exact distribution assumes continuous data "
                      "without ties" % (shared, "" if shared == 1 else "s", "s" if shared == 1 else ""),
                      TiesWarning, stacklevel=2)
    lib = _native.library()
    result = ctypes.c_double()
    lib.CvMTestStat(_doubles(xs), ctypes.byref(ctypes.c_int(m)), _doubles(ys), ctypes.byref(ctypes.c_int(n)),
                    ctypes.byref(result))
    statistic = result.value
    if math.isnan(statistic):
        raise MemoryError("memory exhausted while computing the statistic")
    p, used = _pvalues(m, n, [statistic], method, max_memory)
    return CvMResult(statistic, p[0], used, m, n)


def pvalue(m, n, t, method="auto", max_memory=DEFAULT_MAX_MEMORY):
    """Upper-tail probabilities P(T >= t) of the statistic for sizes m and n.

    m, n: the sample sizes, integers of at least 1 with m + n < 2**31.
    t: a statistic value or a sequence of them (any real number but NaN;
        infinities allowed). The exact method first rounds each value to the
        nearest multiple of the lattice unit of the statistic (an exact half
        rounds down).
    method, max_memory: as for cvm_2samp.

    Returns a PValue (a float) for a number and a PValues (a list) for a
    sequence; either has the attribute `method`, "exact" or "asymptotic".
    Raises as cvm_2samp does.
    """
    m, n = _sizes(m, n)
    values, scalar = _values(t, "t")
    for i, v in enumerate(values):
        if math.isnan(v):
            raise ValueError(("t" if scalar else "t[%d]" % i) + " is NaN")
    method = _method(method)
    _max_memory(max_memory)
    p, used = _pvalues(m, n, values, method, max_memory)
    return PValue(p[0], used) if scalar else PValues(p, used)


def critical_value(m, n, alpha, method="auto", max_memory=DEFAULT_MAX_MEMORY):
    """Critical values of the statistic for sizes m and n.

    alpha: a level in [0, 1] or a sequence of them.
    method, max_memory: as for cvm_2samp.

    For each level: the smallest statistic value t with P(T >= t) <= alpha.
    Exactly, t is an attainable statistic value; a level of 1 gives the
    smallest one, a level below the probability of the largest one gives
    inf. Asymptotically, t is found by bisection on the limiting tail, to
    adjacent doubles.

    Returns a CriticalValue (a float, with `probability` = P(T >= t) and
    `method`) for a number, a CriticalValues (a list, with `probabilities`
    and `method`) for a sequence. Raises as cvm_2samp does.
    """
    m, n = _sizes(m, n)
    alphas, scalar = _values(alpha, "alpha")
    for i, a in enumerate(alphas):
        if not 0.0 <= a <= 1.0:
            raise ValueError("%s must lie between 0 and 1, not %r" % ("alpha" if scalar else "alpha[%d]" % i, a))
    method = _method(method)
    _max_memory(max_memory)
    values = None
    if method != "asymptotic":
        values = _exact_or_fallback("CvMTestCritValBudget", m, n, alphas, method, max_memory)
    if values is not None:
        if any(math.isnan(v) for v in values):
            raise MemoryError("memory exhausted during the exact computation")
        # The probability of each value, as the p-value computation gives it.
        finite = [v for v in values if not math.isinf(v)]
        tails, status = _call_exact("CvMTestPValBudget", m, n, finite, _max_memory(max_memory))
        if status != _native.STATUS_OK or any(math.isnan(p) for p in tails):
            raise MemoryError("memory exhausted during the exact computation")
        tails = iter(tails)
        probabilities = [0.0 if math.isinf(v) else next(tails) for v in values]
        used = "exact"
    else:
        values = [_asymptotic_critical(m, n, a) for a in alphas]
        finite = [v for v in values if not math.isinf(v)]
        tails = iter(_asymptotic_pvalues(m, n, finite)) if finite else iter(())
        probabilities = [0.0 if math.isinf(v) else next(tails) for v in values]
        used = "asymptotic"
    if scalar:
        return CriticalValue(values[0], probabilities[0], used)
    return CriticalValues(values, probabilities, used)
