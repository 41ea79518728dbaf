"""Brute-force answers for small sizes: every lattice path, counted exactly.

Independent of the library: each of the C(m+n, m) orders of two samples is
walked with exact integers, and probabilities are exact fractions.
"""

from fractions import Fraction
from itertools import combinations
from math import comb, gcd


class ExactNull:
    """The exact null distribution of the integer statistic for sizes m, n.

    values: the attainable integer statistics, ascending.
    unit: the real value of one unit of the integer statistic (a Fraction).
    total: the number of paths, C(m+n, m).
    """

    def __init__(self, m, n):
        self.m, self.n = m, n
        lcm = m * n // gcd(m, n)
        self.step_m, self.step_n = lcm // m, lcm // n
        self.unit = Fraction(1, self.step_m * self.step_n * (m + n) ** 2)
        counts = {}
        for first in combinations(range(m + n), m):
            u = walk_positions(set(first), m + n, self.step_m, self.step_n)
            counts[u] = counts.get(u, 0) + 1
        self.values = sorted(counts)
        self.total = comb(m + n, m)
        assert sum(counts.values()) == self.total
        # tail[i]: paths whose statistic is at least values[i]
        self.tail = []
        running = 0
        for u in reversed(self.values):
            running += counts[u]
            self.tail.append(running)
        self.tail.reverse()

    def real(self, u):
        """The real statistic of integer statistic u, as a Fraction."""
        return u * self.unit

    def pvalue(self, u):
        """P(T >= u) for an attainable u, as the double nearest the fraction."""
        return float(Fraction(self.tail[self.values.index(u)], self.total))

    def critical(self, alpha):
        """The smallest attainable u whose tail probability (as a double) is at
        most alpha, or None when there is none."""
        for u, count in zip(self.values, self.tail):
            if float(Fraction(count, self.total)) <= alpha:
                return u
        return None


def walk_positions(first, size, step_m, step_n):
    """Integer statistic of a pooled order: positions in `first` are steps of
    the first sample."""
    running = u = 0
    for k in range(size):
        running += step_m if k in first else -step_n
        u += running * running
    return u


def statistic(x, y):
    """The exact real statistic (a Fraction) of two samples without ties
    between them."""
    m, n = len(x), len(y)
    lcm = m * n // gcd(m, n)
    pooled = sorted([(v, 0) for v in x] + [(v, 1) for v in y])
    first = {k for k, (_, which) in enumerate(pooled) if which == 0}
    u = walk_positions(first, m + n, lcm // m, lcm // n)
    return Fraction(u, (lcm // m) * (lcm // n) * (m + n) ** 2)


def tied_statistic_integer(x, y):
    """Integer statistic of samples that may share values: equal pooled
    values form one block, and every observation of a block counts with the
    running value at the block's end."""
    m, n = len(x), len(y)
    lcm = m * n // gcd(m, n)
    step_m, step_n = lcm // m, lcm // n
    running = u = 0
    for value in sorted(set(x) | set(y)):
        i, j = x.count(value), y.count(value)
        running += i * step_m - j * step_n
        u += (i + j) * running * running
    return u


def tied_unit(m, n):
    lcm = m * n // gcd(m, n)
    return Fraction(1, (lcm // m) * (lcm // n) * (m + n) ** 2)


class TiedNull:
    """The exact permutation null of the tied statistic: every one of the
    C(m+n, m) labellings of the pooled observations, walked with exact
    integers."""

    def __init__(self, x, y):
        self.m, self.n = len(x), len(y)
        pooled = list(x) + list(y)
        self.unit = tied_unit(self.m, self.n)
        self.observed = tied_statistic_integer(list(x), list(y))
        counts = {}
        for first in combinations(range(len(pooled)), self.m):
            chosen = set(first)
            a = [pooled[k] for k in range(len(pooled)) if k in chosen]
            b = [pooled[k] for k in range(len(pooled)) if k not in chosen]
            u = tied_statistic_integer(a, b)
            counts[u] = counts.get(u, 0) + 1
        self.counts = counts
        self.total = comb(len(pooled), self.m)
        assert sum(counts.values()) == self.total

    def tail(self, u):
        """P(U >= u) as an exact fraction."""
        return Fraction(sum(c for v, c in self.counts.items() if v >= u), self.total)
