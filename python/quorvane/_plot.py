"""A picture of one test: the two empirical distribution functions with their
largest gap, and the null distribution of the statistic in bins with the
observed value and its p-value. matplotlib is imported only here, when
called."""

from __future__ import annotations

import ctypes
import math
import textwrap
from typing import Any, Optional, Sequence

from . import _convert, _native
from ._convert import ArgumentTypeError, np
from ._native import int_ref as _int
from ._status import DEFAULT_MAX_MEMORY, DEFAULT_RESAMPLES, DEFAULT_SEED, NAN_POLICIES

# The null panel's bins: equal ones, a 200th of the statistic whose limiting
# upper tail is 1e-4 wide (the command line's `plot` uses the same rule).
_BINS = 200
_BULK_ALPHA = 1e-4
# The panel (inches) at which the text takes matplotlib's default sizes;
# smaller panels get smaller text, so that titles, keys and labels still fit.
_PANEL_INCHES = (2.6, 1.9)


def plot(x: Any, y: Any, ax: Optional[Sequence[Any]] = None, *, method: str = "auto",
         labels: Optional[Sequence[str]] = None, nan_policy: str = "propagate", max_memory: Any = DEFAULT_MAX_MEMORY,
         max_time: Optional[float] = None, threads: int = 0, resamples: int = DEFAULT_RESAMPLES,
         seed: int = DEFAULT_SEED):
    """Draw the test of x against y in two panels and return their Axes.

    Left: the empirical distribution functions of x and y, with the value
    where they lie farthest apart marked. Right: the null distribution of
    the statistic T in 200 equal bins (exact where its tabulation fits in
    max_memory, else the asymptotic one, as the title says), one bin edge at
    the observed statistic so that the red bins at and above it hold the
    p-value's tail, P(T >= statistic); a null whose attainable values lie
    more than a bin apart (small samples) is one bar centred on each value. Each panel's key stands above it,
    between the title and the axes, so that it never covers the data.

    x, y: one-dimensional samples as for cvm_2samp.
    nan_policy: as for cvm_2samp, whose rule plot follows: "propagate"
        (default: a sample with a missing value has no statistic and no
        p-value, and the picture says so in both panels instead of drawing
        them), "omit" (missing values are left out of the test and of the
        picture) or "raise" (ValueError).
    ax: None (default) draws into a new figure of two panels side by side,
        laid out by matplotlib's constrained layout; else a pair (sequence)
        of matplotlib Axes, the ECDF panel first and the null distribution
        second. Give their figure `layout="constrained"` too, for instance
        `fig, ax = plt.subplots(2, 1, layout="constrained")`, so that the
        keys and titles of stacked panels keep clear of each other.
    method, max_memory, max_time, threads, resamples, seed: as for cvm_2samp
        (the p-value is that of cvm_2samp with these; one at the permutation
        floor, pvalue_bound "upper", is given as the bound it is, "< 1e-05").
    labels: the names of the two samples in the key; by default the `name`
        of a pandas Series, else "x" and "y"; two equal names by default are
        told apart as "NAME (first)" and "NAME (second)".

    Returns the tuple (ecdf_axes, null_axes); `ecdf_axes.figure` is the
    figure, to save with savefig.
    """
    from ._tests import cvm_2samp

    if np is None:
        raise RuntimeError("plot needs numpy")
    labels = _labels(x, y, labels)
    nan_policy = _convert.choice(nan_policy, "nan_policy", NAN_POLICIES)
    if ax is None:
        import matplotlib.pyplot as plt
        figure, axes = plt.subplots(1, 2, figsize=(11, 4.6), layout="constrained")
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
    exact = [_convert.exact_array(x, "x"), _convert.exact_array(y, "y")]
    for name, (values, _) in zip("xy", exact):
        if values.ndim != 1:
            raise ValueError("%s must be one-dimensional for plot, not of shape %s" % (name, values.shape))
    result = cvm_2samp(x, y, method, nan_policy=nan_policy, max_memory=max_memory, max_time=max_time,
                       threads=threads, resamples=resamples, seed=seed)
    if result.method == "none":  # a missing value under "propagate"
        _draw_untested(ecdf_ax, null_ax, labels)
        return ecdf_ax, null_ax
    # The test ran on exact values; the picture places them as doubles.
    shown = []
    for values, missing in exact:
        keep = np.ones(values.shape, dtype=bool) if missing is None else ~missing
        as_float = np.array([float(v) for v in values[keep].tolist()], dtype=np.float64)
        shown.append(as_float[~np.isnan(as_float)])
    _draw_ecdfs(ecdf_ax, shown[0], shown[1], labels, _Text(ecdf_ax))
    ranked = _convert.joint_doubles(exact)
    samples = [np.ascontiguousarray(r[~np.isnan(r)]) for r in ranked]
    _draw_null(null_ax, samples[0], samples[1], result, max_memory, threads, _Text(null_ax))
    return ecdf_ax, null_ax


def _draw_untested(ecdf_ax, null_ax, labels):
    """Both panels of a test that has no statistic: a missing value under
    nan_policy="propagate"."""
    note = ("no statistic and no p-value: %s or %s holds missing values (nan_policy=\"propagate\"); "
            "nan_policy=\"omit\" leaves them out" % labels)
    for ax, title in ((ecdf_ax, "Empirical distribution functions"), (null_ax, "Null distribution of T")):
        text = _Text(ax)
        text.apply(ax)
        ax.set_xticks([])
        ax.set_yticks([])
        ax.set_title(title, fontsize=text.title)
        ax.text(0.5, 0.5, text.wrapped(note), transform=ax.transAxes, ha="center", va="center",
                fontsize=text.key, wrap=True)


def _labels(x, y, labels):
    if labels is None:
        names = []
        for sample, default in ((x, "x"), (y, "y")):
            name = getattr(sample, "name", None)
            names.append(default if name is None or not isinstance(name, (str, int, float)) else str(name))
        if names[0] == names[1]:  # two Series of one name
            names = [names[0] + " (first)", names[1] + " (second)"]
        return tuple(names)
    if isinstance(labels, str) or not (isinstance(labels, (tuple, list)) and len(labels) == 2):
        raise ArgumentTypeError("labels must be a pair of names, not %r" % (labels,))
    return tuple(str(label) for label in labels)


class _Text:
    """Font sizes (points) of a panel's texts and the width (characters) at
    which its key wraps: matplotlib's default size, or less on a panel
    smaller than _PANEL_INCHES."""

    def __init__(self, ax):
        import matplotlib
        position = ax.get_position()
        width, height = ax.figure.get_size_inches()
        panel = (width * position.width, height * position.height)
        base = float(matplotlib.rcParams["font.size"])
        scale = min(1.0, panel[0] / _PANEL_INCHES[0], panel[1] / _PANEL_INCHES[1])
        self.label = max(4.5, base * scale)
        self.title = self.label * 1.15
        self.tick = self.label * 0.9
        self.key = self.label * 0.82
        self.wrap = max(12, int(panel[0] * 72 / (0.56 * self.key)))

    def apply(self, ax):
        ax.tick_params(labelsize=self.tick)
        ax.xaxis.label.set_size(self.label)
        ax.yaxis.label.set_size(self.label)

    def wrapped(self, text):
        return "\n".join(textwrap.wrap(text, self.wrap, break_long_words=True, break_on_hyphens=False)) or text


def _key_above(ax, handles, title, text):
    """The key between the title and the axes, in one column, the title
    lifted above it by the key's height."""
    text.apply(ax)
    size = text.key
    legend = ax.legend(handles=handles, loc="lower left", bbox_to_anchor=(0.0, 1.01), borderaxespad=0.0,
                       fontsize=size, frameon=False, handlelength=1.8, borderpad=0.2, labelspacing=0.3)
    lines = sum(h.get_label().count("\n") + 1 for h in handles)
    # Each line of the key takes about 1.25 times its font size, entries
    # are 0.3 of it apart; then the key's padding.
    height = lines * size * 1.25 + (len(handles) - 1) * 0.3 * size + 0.4 * size + 3
    ax.set_title(title, pad=height + 3, fontsize=text.title)
    return legend


def _ecdf(sample, at):
    return np.searchsorted(np.sort(sample), at, side="right") / len(sample)


def _draw_ecdfs(ax, x, y, labels, text):
    from matplotlib.lines import Line2D
    pooled = np.unique(np.concatenate([x, y]))
    fx, fy = _ecdf(x, pooled), _ecdf(y, pooled)
    span = pooled[-1] - pooled[0] if len(pooled) > 1 else 1.0
    edges = np.concatenate([[pooled[0] - 0.05 * span], pooled, [pooled[-1] + 0.05 * span]])
    handles = []
    for f, label, size in ((fx, labels[0], len(x)), (fy, labels[1], len(y))):
        (line,) = ax.step(edges, np.concatenate([[0.0], f, [1.0]]), where="post",
                          label=text.wrapped("%s (%s = %d)" % (label, "m" if f is fx else "n", size)))
        handles.append(line)
    gap = np.abs(fx - fy)
    k = int(np.argmax(gap))
    ax.vlines(pooled[k], min(fx[k], fy[k]), max(fx[k], fy[k]), colors="black", linestyles="dashed")
    handles.append(Line2D([], [], color="black", linestyle="dashed",
                          label=text.wrapped("largest gap %.4g at %.6g" % (gap[k], pooled[k]))))
    ax.set_xlim(edges[0], edges[-1])
    ax.set_xlabel("value")
    ax.set_ylabel("share at or below")
    ax.set_ylim(-0.02, 1.02)
    _key_above(ax, handles, "Empirical distribution functions", text)


def _null_edges(statistic, bulk_end):
    """Equal bins of a 200th of bulk_end, one edge at the observed
    statistic, from 0 or below to just beyond bulk_end."""
    end = bulk_end if bulk_end > 0 and math.isfinite(bulk_end) else max(statistic, 1.0)
    width = end / _BINS
    below = math.ceil(statistic / width)
    above = max(math.floor((end - statistic) / width) + 1, -below + 1)
    return statistic + width * np.arange(-below, above + 1, dtype=np.float64)


def _bulk_end(m, n):
    """The statistic beyond which the limiting upper tail is below 1e-4."""
    alpha = np.array([_BULK_ALPHA])
    result = np.empty(1)
    _native.function("CvMTestCritValAsymp")(_int(m), _int(n), _convert.pointer(alpha), _int(1),
                                            _convert.pointer(result))
    return float(result[0])


def _null_tails(x, y, edges, max_memory, threads):
    """(P(T >= edges[i]), note): exact from one tabulation within
    max_memory, else asymptotic with the reason in the note."""
    tails = np.empty(len(edges))
    status, cancel = ctypes.c_int(-1), ctypes.c_int(0)
    _native.call("CvMTestNullTails", _convert.pointer(x), _int(len(x)), _convert.pointer(y), _int(len(y)),
                 _convert.pointer(edges), _int(len(edges)), _native.double_ref(_convert.max_memory(max_memory)),
                 _int(threads), ctypes.byref(cancel), _convert.pointer(tails), ctypes.byref(status), cancel=cancel)
    reasons = {_native.STATUS_BUDGET: "asymptotic: the exact null needs more than max_memory",
               _native.STATUS_OUT_OF_RANGE: "asymptotic: sizes beyond the exact range",
               _native.STATUS_NO_MEMORY: "asymptotic: memory ran out for the exact null"}
    if status.value == _native.STATUS_OK:
        return tails, None
    if status.value == _native.STATUS_CANCELLED:
        raise KeyboardInterrupt
    if status.value not in reasons:
        raise RuntimeError("the library gave no null distribution: status %d" % status.value)
    _native.function("CvMTestPValAsymp")(_int(len(x)), _int(len(y)), _convert.pointer(edges), _int(len(edges)),
                                         _convert.pointer(tails))
    return tails, reasons[status.value]


# The exact null is listed value by value when it has at most this many
# attainable values within a budget of its own (so that a long null is
# refused in milliseconds); the command line's `plot` uses the same rule.
_LISTED_VALUES = 65536
_LISTED_BYTES = 4.0 * 1024 * 1024


def _null_list(x, y, max_memory):
    """(values, probs) of the exact null when the list is short, else None."""
    limit = _convert.max_memory(max_memory)
    budget = _native.double_ref(limit if 1.0 <= limit < _LISTED_BYTES else _LISTED_BYTES)
    count, status = ctypes.c_int(0), ctypes.c_int(-1)
    listing = _native.function("CvMTestNullDistTies")
    listing(_convert.pointer(x), _int(len(x)), _convert.pointer(y), _int(len(y)), _int(0), budget, None, None,
            ctypes.byref(count), ctypes.byref(status))
    if status.value != _native.STATUS_OK or not 1 <= count.value <= _LISTED_VALUES:
        return None
    values, probs = np.empty(count.value), np.empty(count.value)
    capacity = count.value
    listing(_convert.pointer(x), _int(len(x)), _convert.pointer(y), _int(len(y)), _int(capacity), budget,
            _convert.pointer(values), _convert.pointer(probs), ctypes.byref(count), ctypes.byref(status))
    if status.value != _native.STATUS_OK or count.value != capacity:
        return None
    return values, probs


def _null_bars(statistic, edges, tails, listed):
    """(left, width, mass, in_tail, beyond_at, beyond): the bars of the null
    panel. Where every two attainable values lie at least a bin apart, one
    bar a bin wide centred on each; else one for each bin of the edges that
    holds any probability, with the exact mass of the listed values in it,
    or tails[i] - tails[i+1]. A bar is in the tail when its value, or its
    bin's lower edge, is at or above the statistic."""
    width = edges[1] - edges[0]
    slack = width * 1e-6
    if listed is not None:
        values, probs = listed
        if len(values) < 2 or float(np.min(np.diff(values))) >= width:
            return (values - width / 2, np.full(len(values), width), probs, values >= statistic - slack,
                    float(values[-1]), 0.0)
        # The exact tail at each edge, added from the far end of the list.
        above = np.concatenate([np.cumsum(probs[::-1])[::-1], [0.0]])
        tails = np.minimum(above[np.searchsorted(values, edges - slack, side="left")], 1.0)
    mass = tails[:-1] - tails[1:]
    held = np.flatnonzero(mass > 0)
    last = int(held[-1]) if len(held) else 0
    return (edges[:-1][held], np.full(len(held), width), mass[held], edges[:-1][held] >= statistic - slack,
            float(edges[last + 1]), float(tails[last + 1]))


def _bound_text(p):
    """An upper bound of p read at a glance, as the command line prints it:
    p rounded up to two significant digits (1/100001 reads "1e-05")."""
    bound = float("%.1e" % p)
    if bound < p:  # rounded down: one more in the second digit
        bound = float("%.1e" % (bound + 10.0 ** (int(("%.1e" % p).split("e")[1]) - 1)))
    return _shortest(bound if bound >= p else p)


def _shortest(v):
    """The shortest text that reads back to v, as the command line prints
    numbers: fixed or scientific notation, whichever is shorter (fixed on a
    tie)."""
    fixed = np.format_float_positional(v, trim="-")
    scientific = np.format_float_scientific(v, trim="-", exp_digits=2)
    return fixed if len(fixed) <= len(scientific) else scientific


def _tied(x, y):
    pooled = np.concatenate([x, y])
    return len(np.unique(pooled)) < len(pooled)


def _draw_null(ax, x, y, result, max_memory, threads, text):
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch
    statistic, p = float(result.statistic), float(result.pvalue)
    edges = _null_edges(statistic, _bulk_end(len(x), len(y)))
    listed = _null_list(x, y, max_memory)
    if listed is None:
        tails, note = _null_tails(x, y, edges, max_memory, threads)
    else:
        tails, note = None, None
    left, widths, mass, in_tail, beyond_at, beyond = _null_bars(statistic, edges, tails, listed)
    density = mass / widths
    for selected, colour in ((~in_tail, "tab:gray"), (in_tail, "tab:red")):
        ax.bar(left[selected], density[selected], width=widths[selected], align="edge", color=colour, linewidth=0)
    ax.axvline(statistic, color="black", linestyle="dashed")
    right = max(float((left + widths).max()) if len(left) else 0.0, statistic)
    ax.set_xlim(-0.03 * right, right * 1.03 if right > 0 else 1.0)
    top = float(density.max()) if len(density) else 0.0
    ax.set_ylim(0.0, top * 1.08 if top > 0 else 1.0)
    ax.set_xlabel("statistic T")
    ax.set_ylabel("probability density")
    # A p-value at the permutation floor reads as the bound it is.
    shown = "< " + _bound_text(p) if result.pvalue_bound == "upper" else "= %.4g" % p
    handles = [Line2D([], [], color="black", linestyle="dashed", label="observed T = %.4g" % statistic),
               Patch(color="tab:red", label=text.wrapped("p = P(T >= %.4g) %s (%s)" % (statistic, shown, result.method)))]
    if note is not None:
        handles.append(Line2D([], [], linestyle="none", label=text.wrapped(note)))
    if beyond > 0:
        handles.append(Line2D([], [], linestyle="none",
                              label=text.wrapped("P(T >= %.4g) = %.4g beyond the bins" % (beyond_at, beyond))))
    if note is None:
        title = "Exact null of T given the ties" if _tied(x, y) else "Exact null distribution of T"
    else:
        title = "Asymptotic null distribution of T"
    _key_above(ax, handles, title, text)
