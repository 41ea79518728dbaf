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
it and, in `fallback`, why the exact method did not. Field and attribute
names, and the words of `method`, `fallback` and `status`, are those of the
command line's JSON and CSV output.

numpy is optional; with it, numpy arrays, pandas Series and anything with
the buffer protocol are handed to the library without a Python loop.
`cvm_batch` runs many tests at once and returns a pandas DataFrame when
pandas is installed. `cvm_ksamp` tests three or more samples at once (the
k-sample statistic, exact where the budget allows), and `cvm_batch` puts
such an omnibus test before each column's pairs.

Long calls run in a worker thread: Ctrl-C stops them within a fraction of a
second and raises KeyboardInterrupt; an interrupted batch raises
BatchInterrupted, which keeps the finished tests (see `last_partial`).
`progress=True` shows how many tests are done. `plot` draws the two
empirical distribution functions and the null distribution (matplotlib).

The library is looked for in this order: the path in the environment
variable QUORVANE_LIBRARY; beside the package (where `pip install` puts
it); in the build tree of the source checkout; on the system.

Bad input raises TypeError (the wrong kind of argument; these errors are
ValueErrors too) or ValueError naming the argument; running out of memory
raises MemoryError, BudgetExceeded (a MemoryError) when method="exact"
meets the budget, and TimeLimitExceeded (a TimeoutError) when it meets the
time limit.
"""

from ._batch import cvm_batch, last_partial
from ._convert import ArgumentTypeError
from ._native import library_path, package_version as _package_version
from ._plan import plan_batch, run_planned
from ._plot import plot
from ._results import BatchRow, CriticalValue, CriticalValues, CvMResult, PValue, PValues
from ._status import (ADJUSTMENTS, DEFAULT_MAX_MEMORY, DEFAULT_RESAMPLES, DEFAULT_SEED, METHOD_WORDS, METHODS,
                      NAN_POLICIES, STATUS_WORDS, BatchInterrupted, BudgetExceeded, TimeLimitExceeded)
from ._tests import adjust, critical_value, cvm_2samp, cvm_ksamp, pvalue

__all__ = [
    "cvm_2samp", "cvm_ksamp", "cvm_batch", "plan_batch", "run_planned", "pvalue", "critical_value", "adjust", "plot",
    "last_partial",
    "CvMResult", "BatchRow", "PValue", "PValues", "CriticalValue", "CriticalValues",
    "BudgetExceeded", "TimeLimitExceeded", "BatchInterrupted", "ArgumentTypeError",
    "DEFAULT_MAX_MEMORY", "DEFAULT_RESAMPLES", "DEFAULT_SEED", "METHODS", "NAN_POLICIES", "ADJUSTMENTS",
    "METHOD_WORDS", "STATUS_WORDS", "library_path", "__version__",
]

__version__ = _package_version()


def __dir__():
    # The public names only, not the modules the package is made of.
    return sorted(__all__)
