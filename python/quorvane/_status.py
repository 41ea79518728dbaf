"""The words of the vocabulary shared with the command line (methods,
statuses), the library's limits checked once, and the exceptions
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

STATUS_WORDS = ("ok", "bad_sizes", "out_of_range", "budget", "no_memory", "internal", "cancelled",
                "time_limit", "bad_argument")
"""The status words, indexed by the library's status codes: the values of
`status` and `fallback` (the same words as the command line's JSON and CSV)."""

METHOD_WORDS = ("exact", "permutation", "asymptotic", "none")
"""The values of `method` in results ("none": no method answered)."""

_METHOD_CODES = {"auto": _native.METHOD_AUTO, "exact": _native.METHOD_EXACT,
                 "permutation": _native.METHOD_PERMUTATION, "asymptotic": _native.METHOD_ASYMPTOTIC}
_METHOD_NAMES = {_native.METHOD_EXACT: "exact", _native.METHOD_PERMUTATION: "permutation",
                 _native.METHOD_ASYMPTOTIC: "asymptotic"}
# The statuses of an answered call whose exact method did not answer: why
# another method did.
_FALLBACKS = (_native.STATUS_BUDGET, _native.STATUS_TIME_LIMIT, _native.STATUS_OUT_OF_RANGE)
_ADJUST_CODES = {"holm": _native.ADJUST_HOLM, "bh": _native.ADJUST_BH}


def status_word(status):
    """The word of a status code (a code the module does not know gives
    "internal": the library answered with something it never documents)."""
    status = int(status)
    return STATUS_WORDS[status] if 0 <= status < len(STATUS_WORDS) else "internal"


def answered(used, status):
    """Whether a call with this method used and status gave an answer."""
    return int(used) in _METHOD_NAMES and (int(status) == _native.STATUS_OK or int(status) in _FALLBACKS)


def words(used, status):
    """(method, fallback, status) words of one call's outcome, as results
    carry them: an answer has status "ok" and, when the exact method did not
    give it, the fallback word why; no answer has method "none" and the
    status word why."""
    if answered(used, status):
        fallback = None if int(status) == _native.STATUS_OK else status_word(status)
        return _METHOD_NAMES[int(used)], fallback, "ok"
    return "none", None, status_word(status)


class BudgetExceeded(MemoryError):
    """The exact computation would need more memory than `max_memory` allows."""


class TimeLimitExceeded(TimeoutError):
    """The exact computation would take longer than `max_time` allows."""


class BatchInterrupted(KeyboardInterrupt):
    """Ctrl-C stopped a call of many tests. `partial` holds its result with
    the finished tests answered and the others marked "cancelled" (a
    DataFrame or list of rows for cvm_batch, a CvMResult for cvm_2samp);
    quorvane.last_partial() returns the same object. Adjusted p-values
    (cvm_batch's adjust=) are NaN in every row of it, the finished ones
    too: the adjustment is over the whole family, which is incomplete."""

    def __init__(self, partial, cancelled, total):
        super().__init__("interrupted: %d of %d tests finished, %d cancelled; the partial result is in the "
                         "exception's .partial and in quorvane.last_partial()" % (total - cancelled, total, cancelled))
        self.partial = partial



def _failure(status, sizes, what):
    """The exception for a call that gave no answer; `sizes` are those of
    its samples, two or more."""
    sizes = tuple(int(size) for size in sizes)
    m = ", ".join("%d" % size for size in sizes[:-1])  # "%s and %d" % (m, n): the sizes in words
    n = sizes[-1]
    if status == _native.STATUS_BUDGET:
        return BudgetExceeded("the exact computation for sizes %s and %d needs more than %s of memory; "
                              "raise max_memory or choose another method" % (m, n, what["budget"]))
    if status == _native.STATUS_TIME_LIMIT:
        return TimeLimitExceeded("the exact computation for sizes %s and %d would take more than %s s; "
                                 "raise max_time or choose another method" % (m, n, what["seconds"]))
    if status == _native.STATUS_OUT_OF_RANGE:
        return ValueError("sizes %s and %d are beyond the range of the exact computation; "
                          "choose another method" % (m, n))
    if status == _native.STATUS_BAD_SIZES:
        return ValueError("sizes %s and %d are out of the supported range" % (m, n))
    if status == _native.STATUS_BAD_ARGUMENT:
        return ValueError("the library refused an argument of the %s call" % what["call"])
    if status == _native.STATUS_NO_MEMORY:
        return MemoryError("memory exhausted during the %s call for sizes %s and %d" % (what["call"], m, n))
    if status == _native.STATUS_CANCELLED:
        return KeyboardInterrupt()
    return RuntimeError("internal failure in the Quorvane library during the %s call (status %d)"
                        % (what["call"], status))


def _outcome(used, status, sizes, what):
    """(method, fallback) words of an answered call, or raise."""
    if answered(used, status):
        return words(used, status)[:2]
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
