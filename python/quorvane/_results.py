"""Result objects: they unpack, pickle and print their fields. Attribute names
are the field names of the command line's JSON and CSV."""

from __future__ import annotations

from typing import Any, List, NamedTuple, Optional, Sequence


class CvMResult(tuple):
    """Result of cvm_2samp and cvm_ksamp; unpacks as (statistic, pvalue).

    statistic: the Cramér–von Mises statistic T of the samples.
    pvalue: P(T >= statistic) under the null hypothesis.
    pvalue_bound: "upper" when the permutation p-value is its floor
        1/(resamples + 1), no random labelling having reached the observed
        statistic, so that the true p-value lies below it; None otherwise.
    standard_error: the standard error of a permutation p-value; NaN for
        exact and asymptotic p-values, which have none.
    resamples: the number of random labellings of a permutation p-value
        (where max_time cut the test short, the R' it counted, which give
        the same p-value without a limit; None where its standard error
        tells none, at p = 1); None for other methods.
    method: "exact", "permutation" or "asymptotic", the method that gave the
        p-value, or "none" when none did (a sample held NaN under
        nan_policy="propagate": status "bad_argument").
    fallback: None, or the status word why the exact method did not answer
        when another did ("budget", "time_limit", "out_of_range"): the limit
        the planner hit first, whatever then cut a permutation test short.
    status: "ok", or the status word why no method answered.
    m, n: the sizes of the first and the second sample (after omission);
        None for cvm_ksamp.
    sizes: for cvm_ksamp, the tuple of the sizes of all samples (after
        omission); None for cvm_2samp.
    distinct: the number of distinct values in the pooled sample (0 when the
        samples were not read).
    For samples of several dimensions every attribute is a numpy array over
    the other axes (object arrays for the words, for pvalue_bound and for
    resamples).

    The names `stderr` and `reason` of earlier versions still read
    standard_error and fallback.
    """

    FIELDS = ("statistic", "pvalue", "pvalue_bound", "standard_error", "resamples", "method", "fallback", "status",
              "m", "n", "distinct")

    pvalue_bound: Any
    standard_error: Any
    resamples: Any
    method: Any
    fallback: Any
    status: Any
    m: Any
    n: Any
    distinct: Any

    sizes: Any

    def __new__(cls, statistic, pvalue, pvalue_bound, standard_error, resamples, method, fallback, status, m, n,
                distinct, sizes=None):
        self = super().__new__(cls, (statistic, pvalue))
        self.pvalue_bound, self.standard_error, self.resamples = pvalue_bound, standard_error, resamples
        self.method, self.fallback, self.status = method, fallback, status
        self.m, self.n, self.distinct = m, n, distinct
        self.sizes = sizes
        return self

    def _names(self):
        return self.FIELDS + (("sizes",) if self.sizes is not None else ())

    statistic = property(lambda self: self[0], doc="The statistic T.")
    pvalue = property(lambda self: self[1], doc="P(T >= statistic) under the null hypothesis.")
    stderr = property(lambda self: self.standard_error, doc="The earlier name of standard_error.")
    reason = property(lambda self: self.fallback, doc="The earlier name of fallback.")

    def __reduce__(self):
        return (CvMResult, tuple(getattr(self, f) for f in self._names()))

    def __repr__(self):
        return "CvMResult(%s)" % ", ".join("%s=%r" % (f, getattr(self, f)) for f in self._names())

    def _asdict(self) -> dict:
        """The fields by name, as for a named tuple (sizes too for a k-sample
        test)."""
        return {f: getattr(self, f) for f in self._names()}


class PValue(float):
    """A p-value (a float) that records, in `method`, the method that gave it,
    and in `fallback` the status word why the exact method did not (None
    when it did). `reason` is the earlier name of `fallback`."""

    method: str
    fallback: Optional[str]

    def __new__(cls, value, method, fallback=None):
        self = super().__new__(cls, value)
        self.method, self.fallback = method, fallback
        return self

    reason = property(lambda self: self.fallback, doc="The earlier name of fallback.")

    def __reduce__(self):
        return (PValue, (float(self), self.method, self.fallback))

    def __repr__(self):
        return "PValue(%r, method=%r, fallback=%r)" % (float(self), self.method, self.fallback)


class PValues(list):
    """A list of p-values with `method` and `fallback` as for PValue."""

    method: str
    fallback: Optional[str]

    def __init__(self, values: Sequence[float], method: str, fallback: Optional[str] = None):
        super().__init__(map(float, values))
        self.method, self.fallback = method, fallback

    reason = property(lambda self: self.fallback, doc="The earlier name of fallback.")

    def __reduce__(self):
        return (PValues, (list(self), self.method, self.fallback))

    def __repr__(self):
        return "PValues(%s, method=%r, fallback=%r)" % (list.__repr__(self), self.method, self.fallback)


class CriticalValue(float):
    """A critical value (a float) with `probability`, P(T >= value) by the
    method that gave it, `method` and `fallback` (as for PValue)."""

    method: str
    fallback: Optional[str]
    probability: float

    def __new__(cls, value, probability, method, fallback=None):
        self = super().__new__(cls, value)
        self.probability = float(probability)
        self.method, self.fallback = method, fallback
        return self

    reason = property(lambda self: self.fallback, doc="The earlier name of fallback.")

    def __reduce__(self):
        return (CriticalValue, (float(self), self.probability, self.method, self.fallback))

    def __repr__(self):
        return "CriticalValue(%r, probability=%r, method=%r, fallback=%r)" % (
            float(self), self.probability, self.method, self.fallback)


class CriticalValues(list):
    """A list of critical values with `probabilities`, P(T >= value) for each,
    `method` and `fallback`."""

    method: str
    fallback: Optional[str]
    probabilities: List[float]

    def __init__(self, values: Sequence[float], probabilities: Sequence[float], method: str,
                 fallback: Optional[str] = None):
        super().__init__(map(float, values))
        self.probabilities = list(map(float, probabilities))
        self.method, self.fallback = method, fallback

    reason = property(lambda self: self.fallback, doc="The earlier name of fallback.")

    def __reduce__(self):
        return (CriticalValues, (list(self), self.probabilities, self.method, self.fallback))

    def __repr__(self):
        return "CriticalValues(%s, probabilities=%r, method=%r, fallback=%r)" % (
            list.__repr__(self), self.probabilities, self.method, self.fallback)


class BatchRow(NamedTuple):
    """One test of cvm_batch (its rows when pandas is not installed). The
    fields are those of CvMResult, with the column and the two groups first
    and the adjusted p-value after them (NaN and None without adjustment),
    with its bound ("upper" when it is computed from p-values that are
    bounds and would be lower were they lower, else None);
    last, test ("omnibus" or "pairwise"), and for a batch with omnibus rows
    the groups and sizes of the row's test (None otherwise). An omnibus row
    has group_x, group_y, m and n None."""

    column: Any
    group_x: Any
    group_y: Any
    m: int
    n: int
    distinct: int
    statistic: float
    pvalue: float
    pvalue_bound: Optional[str]
    standard_error: float
    resamples: Optional[int]
    method: str
    fallback: Optional[str]
    status: str
    pvalue_adjusted: float
    pvalue_adjusted_bound: Optional[str]
    adjustment: Optional[str]
    test: str = "pairwise"
    groups: Any = None
    sizes: Any = None
