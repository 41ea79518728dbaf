"""A picture of one test: the two empirical distribution functions with their
largest gap, and the null distribution of the statistic with the observed
value and its p-value. matplotlib is imported only here, when called."""

from __future__ import annotations

import ctypes
import math
from typing import Any, Optional, Sequence, Tuple

from . import _convert, _native
from ._convert import ArgumentTypeError, np
from ._native import int_ref as _int
from ._status import DEFAULT_MAX_MEMORY, DEFAULT_RESAMPLES, DEFAULT_SEED

# At most this many bars in the null panel: one for every attainable value
# when there are no more, else equal bins of the statistic's range.
_BARS = 200


def plot(x: Any, y: Any, ax: Optional[Sequence[Any]] = None, *, method: str = "auto",
         labels: Tuple[str, str] = ("x", "y"), max_memory: Any = DEFAULT_MAX_MEMORY, max_time: Optional[float] = None,
         threads: int = 0, resamples: int = DEFAULT_RESAMPLES, seed: int = DEFAULT_SEED):
    """Draw the test of x against y in two panels and return their Axes.

    Left: the empirical distribution functions of x and y, with the value
    where they lie farthest apart marked. Right: the null distribution of
    the statistic T (the exact one when the test's p-value is exact: the
    probability of every attainable value for these sizes and ties, grouped
    into bins when there are many; else the asymptotic one), with the
    observed statistic marked and the tail P(T >= statistic), the p-value,
    shaded.

    x, y: one-dimensional samples as for cvm_2samp; missing values are left
        out.
    ax: None (default) draws into a new figure of two panels side by side;
        else a pair (sequence) of matplotlib Axes, the ECDF panel first and
        the null distribution second, for instance
        `fig, ax = plt.subplots(2, 1); quorvane.plot(x, y, ax=ax)`.
    method, max_memory, max_time, threads, resamples, seed: as for cvm_2samp.
    labels: the names of the two samples in the legend.

    Returns the tuple (ecdf_axes, null_axes); `ecdf_axes.figure` is the
    figure, to save with savefig.
    """
    from ._tests import cvm_2samp

    if np is None:
        raise RuntimeError("plot needs numpy")
    if ax is None:
        import matplotlib.pyplot as plt
        figure, axes = plt.subplots(1, 2, figsize=(11, 4.2))
        ecdf_ax, null_ax = axes
    else:
        try:
            ecdf_ax, null_ax = ax
        except (TypeError, ValueError):
            raise ArgumentTypeError("ax must be None or a pair of matplotlib Axes (the ECDF panel, then the null "
                                    "distribution), not %s" % type(ax).__name__) from None
        for panel in (ecdf_ax, null_ax):
            if not hasattr(panel, "step") or not hasattr(panel, "bar"):
                raise ArgumentTypeError("ax must hold matplotlib Axes, not %s" % type(panel).__name__)
    if not (isinstance(labels, (tuple, list)) and len(labels) == 2):
        raise ArgumentTypeError("labels must be a pair of names, not %r" % (labels,))
    exact = [_convert.exact_array(x, "x"), _convert.exact_array(y, "y")]
    for name, (values, _) in zip("xy", exact):
        if values.ndim != 1:
            raise ValueError("%s must be one-dimensional for plot, not of shape %s" % (name, values.shape))
    result = cvm_2samp(x, y, method, nan_policy="omit", max_memory=max_memory, max_time=max_time, threads=threads,
                       resamples=resamples, seed=seed)
    # The test ran on exact values; the picture places them as doubles.
    shown = []
    for values, missing in exact:
        keep = np.ones(values.shape, dtype=bool) if missing is None else ~missing
        as_float = np.array([float(v) for v in values[keep].tolist()], dtype=np.float64)
        shown.append(as_float[~np.isnan(as_float)])
    _draw_ecdfs(ecdf_ax, shown[0], shown[1], labels)
    ranked = _convert.joint_doubles(exact)
    samples = [r[~np.isnan(r)] for r in ranked]
    _draw_null(null_ax, samples[0], samples[1], result, max_memory)
    return ecdf_ax, null_ax


def _ecdf(sample, at):
    return np.searchsorted(np.sort(sample), at, side="right") / len(sample)


def _draw_ecdfs(ax, x, y, labels):
    pooled = np.unique(np.concatenate([x, y]))
    fx, fy = _ecdf(x, pooled), _ecdf(y, pooled)
    span = pooled[-1] - pooled[0] if len(pooled) > 1 else 1.0
    edges = np.concatenate([[pooled[0] - 0.05 * span], pooled, [pooled[-1] + 0.05 * span]])
    for f, label in ((fx, labels[0]), (fy, labels[1])):
        ax.step(edges, np.concatenate([[0.0], f, [1.0]]), where="post", label="%s (n=%d)" % (label, len(
            x if f is fx else y)))
    gap = np.abs(fx - fy)
    k = int(np.argmax(gap))
    ax.vlines(pooled[k], min(fx[k], fy[k]), max(fx[k], fy[k]), colors="black", linestyles="dashed",
              label="largest gap %.3g at %.6g" % (gap[k], pooled[k]))
    ax.set_xlabel("value")
    ax.set_ylabel("empirical distribution function")
    ax.set_ylim(-0.02, 1.02)
    ax.legend(loc="lower right", fontsize="small")
    ax.set_title("Empirical distribution functions")


def _exact_null(x, y, max_memory):
    """(values, probabilities) of the exact null distribution of the pooled
    values of x and y, or None when it does not fit in max_memory: a size
    query, then the distribution."""
    budget = _native.double_ref(_convert.max_memory(max_memory))
    count, status = ctypes.c_int(0), ctypes.c_int(-1)
    common = (_convert.pointer(x), _int(len(x)), _convert.pointer(y), _int(len(y)))
    _native.call("CvMTestNullDistTies", *common, _int(0), budget, None, None, ctypes.byref(count),
                 ctypes.byref(status))
    if status.value != _native.STATUS_OK:
        return None
    values, probs = np.empty(count.value), np.empty(count.value)
    _native.call("CvMTestNullDistTies", *common, _int(count.value), budget, _convert.pointer(values),
                 _convert.pointer(probs), ctypes.byref(count), ctypes.byref(status))
    return (values, probs) if status.value == _native.STATUS_OK else None


def _exact_tail(x, y, values, max_memory):
    """P(T >= values[i]) exactly for the pooled values of x and y (one
    tabulation), or None when it does not fit in max_memory."""
    results = np.empty(len(values))
    status = ctypes.c_int(-1)
    _native.call("CvMTestPValTiesBudget", _convert.pointer(x), _int(len(x)), _convert.pointer(y), _int(len(y)),
                 _convert.pointer(values), _int(len(values)), _native.double_ref(_convert.max_memory(max_memory)),
                 _convert.pointer(results), ctypes.byref(status))
    return results if status.value == _native.STATUS_OK else None


def _edges(observed, end, width):
    """Bin edges of equal width from at most 0 to beyond `end`, one of them at
    the observed value, so that the shaded bins hold the p-value's tail."""
    below = math.ceil(observed / width)
    above = max(math.ceil((end - observed) / width), 1)
    return observed + width * np.arange(-below, above + 1, dtype=np.float64)


def _far_end(m, n):
    """The statistic beyond which the limiting upper tail is below 1e-4."""
    alpha = np.array([1e-4])
    result = np.empty(1)
    _native.function("CvMTestCritValAsymp")(_int(m), _int(n), _convert.pointer(alpha), _int(1),
                                            _convert.pointer(result))
    return float(result[0])


def _asymptotic_tail(m, n, values):
    results = np.empty(len(values))
    _native.function("CvMTestPValAsymp")(_int(m), _int(n), _convert.pointer(values), _int(len(values)),
                                         _convert.pointer(results))
    return results


def _draw_null(ax, x, y, result, max_memory):
    m, n = len(x), len(y)
    statistic, p = float(result.statistic), float(result.pvalue)
    x, y = np.ascontiguousarray(x), np.ascontiguousarray(y)
    end = max(statistic * 1.2, _far_end(m, n))
    null = tail = None
    if result.method == "exact" and math.comb(m + n, m) < 2**53:
        # Exact path counts: the whole distribution is one table.
        null = _exact_null(x, y, max_memory)
    elif result.method == "exact":
        # Beyond, the distribution is counted value by value, far more work
        # than the tails at the bin edges.
        tail = _exact_tail(x, y, np.append(_edges(statistic, end, end / _BARS), np.inf), max_memory)
    if null is not None or tail is not None:
        kind, title = "exact", "Exact null distribution of T"
    else:
        kind, title = "asymptotic", "Asymptotic null distribution of T"
    observed = statistic
    if null is not None:
        values, probs = null
        # The observed statistic as the library computed it is one of the
        # attainable values; the tail starts there.
        observed = values[int(np.argmin(np.abs(values - statistic)))]
    if null is not None and len(values) <= _BARS:
        # Few attainable values: one bar each, its exact probability.
        centres, heights = values, probs
        gaps = np.diff(centres)
        width = np.full(len(centres), 0.8 * float(gaps.min()) if len(gaps) else 0.02)
        in_tail = centres >= observed
        starts, align, ylabel = centres, "center", "P(T = t)"
    else:
        # Bins of equal width, each bar its probability over its width.
        edges = _edges(observed, end, end / _BARS)
        if null is not None:
            index = np.clip(np.searchsorted(edges, values, side="right") - 1, 0, len(edges) - 2)
            probability = np.bincount(index, weights=probs, minlength=len(edges) - 1)
        else:
            if tail is None:
                tail = _asymptotic_tail(m, n, np.append(edges, np.inf))
            probability = (tail[:-1] - tail[1:])[:len(edges) - 1]
            probability[-1] += tail[-2] - tail[-1]
        starts, width = edges[:-1], np.diff(edges)
        heights = probability / width
        in_tail = starts >= observed - 1e-12 * max(observed, 1.0)
        align, ylabel = "edge", "probability density"
    ax.bar(starts[~in_tail], heights[~in_tail], width=width[~in_tail], align=align, color="tab:gray",
           label="null distribution (%s)" % kind)
    ax.bar(starts[in_tail], heights[in_tail], width=width[in_tail], align=align, color="tab:red",
           label="P(T >= %.4g) = %.4g (%s)" % (statistic, p, result.method))
    ax.axvline(statistic, color="black", linestyle="dashed", label="observed T = %.4g" % statistic)
    ax.set_xlabel("statistic T")
    ax.set_ylabel(ylabel)
    ax.set_title(title)
    ax.legend(loc="upper right", fontsize="small")
