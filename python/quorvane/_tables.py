"""Reading a batch's table: the columns to test and the group of each row."""

import math

from . import _convert
from ._convert import ArgumentTypeError, np


def _batch_table(data, by, columns):
    """(group labels as an array, [(column name, float64 values)])."""
    pd = _convert._pandas()
    if pd is not None and isinstance(data, pd.DataFrame):
        if _convert.is_scalar(by) or isinstance(by, tuple):
            if by not in data.columns:
                raise ValueError("by: the DataFrame has no column %r (columns: %s)"
                                 % (by, ", ".join(repr(c) for c in data.columns)))
            if data.columns.duplicated().any() and list(data.columns).count(by) > 1:
                raise ValueError("by: the DataFrame has more than one column named %r; give its columns unique "
                                 "names" % (by,))
            labels = data[by].to_numpy()
            exclude = {by}
        else:
            labels = _label_vector(by, len(data))
            exclude = set()
        repeated = set(data.columns[data.columns.duplicated()])
        if columns is None:
            names = [c for i, c in enumerate(data.columns)
                     if c not in exclude and _numeric_column(data.iloc[:, i])]
        else:
            names = list(_as_list(columns, "columns"))
            for c in names:
                if c not in data.columns:
                    raise ValueError("columns: the DataFrame has no column %r" % (c,))
                if c in exclude:
                    raise ValueError("columns: %r is the group column" % (c,))
        for c in names:
            if c in repeated:
                raise ValueError("data: the DataFrame has more than one column named %r; give its columns unique "
                                 "names (df.columns = [...]) or choose others with columns=" % (c,))
        table = []
        for c in names:
            try:
                table.append((c, _convert.real_array(data[c], "column %r" % (c,))))
            except TypeError as error:
                raise ArgumentTypeError("%s; choose numeric columns with columns=" % error) from None
        return labels, table
    if isinstance(data, dict) or _convert.is_scalar(data):
        raise ArgumentTypeError("data must be a DataFrame or a two-dimensional array, not %s" % type(data).__name__)
    exact, missing = _convert.exact_array(data, "data")
    if exact.ndim == 1:
        exact = exact.reshape(-1, 1)
        missing = None if missing is None else missing.reshape(-1, 1)
    arr = exact
    if arr.ndim != 2:
        raise ValueError("data must have two dimensions (rows, columns), not %d" % arr.ndim)
    labels = _label_vector(by, arr.shape[0])
    if columns is None:
        indices = list(range(arr.shape[1]))
    else:
        indices = []
        for c in _as_list(columns, "columns"):
            if isinstance(c, bool) or not hasattr(c, "__index__"):
                raise ArgumentTypeError("columns of an array are integer indices, not %s" % type(c).__name__)
            if not -arr.shape[1] <= c < arr.shape[1]:
                raise ValueError("columns: index %d is out of range for %d columns" % (c, arr.shape[1]))
            indices.append(int(c) % arr.shape[1])
    # Each column on its own: its values are ranked exactly when a double
    # cannot hold them (see _convert.joint_doubles).
    return labels, [(c, _convert.joint_doubles([(exact[:, c], None if missing is None else missing[:, c])])[0])
                    for c in indices]


def _as_list(value, name):
    if isinstance(value, (str, bytes)) or _convert.is_scalar(value):
        return [value]
    return list(value)


def _label_vector(by, rows):
    if _convert.is_scalar(by):
        raise ArgumentTypeError("by must be a column label of a DataFrame or a sequence of group labels, not %s"
                                % type(by).__name__)
    if isinstance(by, np.ndarray):
        labels = by
    elif hasattr(by, "to_numpy"):
        labels = by.to_numpy()
    else:
        items = list(by)
        labels = np.empty(len(items), dtype=object)  # one label per row, even when labels are tuples
        for i, label in enumerate(items):
            labels[i] = label
    if labels.ndim != 1 or len(labels) != rows:
        raise ValueError("by must hold one group label for each of the %d rows, not %d" % (rows, labels.size))
    return labels


def _numeric_column(series):
    kind = getattr(series.dtype, "kind", "O")
    return kind in "iuf" and str(series.dtype) != "boolean"


def _is_missing_label(label):
    return label is None or (isinstance(label, float) and math.isnan(label))


def _batch_groups(labels, groups):
    present = [g for g in dict.fromkeys(labels.tolist()) if not _is_missing_label(g)]
    if groups is None:
        chosen = present
    else:
        chosen = list(dict.fromkeys(_as_list(groups, "groups")))
        for g in chosen:
            if g not in present:
                raise ValueError("groups: there is no group %r (groups: %s)" % (g, ", ".join(repr(p) for p in present)))
    if len(chosen) < 2:
        raise ValueError("groups: a batch needs at least two groups, not %d" % len(chosen))
    return chosen


def _label_mask(labels, group):
    mask = labels == group
    if isinstance(mask, np.ndarray) and mask.dtype == bool and mask.shape == labels.shape:
        return mask
    # Labels that do not compare elementwise (such as tuples): one by one.
    return np.fromiter((label == group for label in labels.tolist()), dtype=bool, count=len(labels))
