"""The words of the vocabulary shared with the command line (methods,
statuses, reasons), the library's limits checked once, and the exceptions
for calls that gave no answer."""

from . import _convert, _native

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



# What a test of a batch that gave no answer reports as its reason.
_STATUS_WORDS = {
    _native.STATUS_BAD_SIZES: "sizes out of range", _native.STATUS_OUT_OF_RANGE: "beyond the exact range",
    _native.STATUS_BUDGET: "memory budget", _native.STATUS_NO_MEMORY: "memory exhausted",
    _native.STATUS_INTERNAL: "internal failure", _native.STATUS_TIME_LIMIT: "time limit",
    _native.STATUS_BAD_ARGUMENT: "bad argument",
}

