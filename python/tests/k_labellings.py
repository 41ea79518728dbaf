"""The k-sample statistic from its definition, in exact rationals, and its
exact null by brute force over every labelling: the independent answer the
tests of both front ends check against."""

from collections import Counter
from fractions import Fraction


def statistic(groups):
    """T = sum_i n_i sum_v (b_v / N) (F_i(v) - H(v))^2 over the distinct pooled
    values v, in exact rationals, from its definition."""
    pooled = [v for g in groups for v in g]
    total = len(pooled)
    blocks = Counter(pooled)
    t = Fraction(0)
    for g in groups:
        below, pooled_below = 0, 0
        counts = Counter(g)
        for v in sorted(blocks):
            below += counts[v]
            pooled_below += blocks[v]
            gap = Fraction(below, len(g)) - Fraction(pooled_below, total)
            t += len(g) * Fraction(blocks[v], total) * gap * gap
    return t


def labellings(sizes):
    """Every sequence of group labels with these counts, each once."""
    left = list(sizes)
    total = sum(sizes)
    out, current = [], []

    def extend():
        if len(current) == total:
            out.append(tuple(current))
            return
        for g, n in enumerate(left):
            if n:
                left[g] -= 1
                current.append(g)
                extend()
                current.pop()
                left[g] += 1

    extend()
    return out


def brute_force(groups):
    """(T, P(T >= observed)) over every labelling of the pooled values as
    groups of the given sizes, exactly."""
    pooled = [v for g in groups for v in g]
    sizes = [len(g) for g in groups]
    observed = statistic(groups)
    hits = total = 0
    for labels in labellings(sizes):
        split = [[v for v, label in zip(pooled, labels) if label == g] for g in range(len(sizes))]
        hits += statistic(split) >= observed
        total += 1
    return observed, Fraction(hits, total)
