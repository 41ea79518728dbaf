"""Result objects: they unpack, pickle and print their fields."""

from typing import NamedTuple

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


