"""Reading a batch's table: the columns to test and the group of each row."""

import decimal
import math
import numbers
import re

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
                     if c not in exclude and _numeric_column(data.iloc[:, i], c, False)]
            if not names:
                raise ValueError("data: no numeric column to test%s (columns: %s)"
                                 % (" besides the group column %r" % (by,) if exclude else "",
                                    ", ".join(repr(c) for c in data.columns)))
        else:
            names = list(_as_list(columns, "columns"))
            refuse_repeated_columns(names, repr)
            for c in names:
                if c not in data.columns:
                    raise ValueError("columns: the DataFrame has no column %r" % (c,))
                if c in exclude:
                    raise ValueError("columns: %r is the group column" % (c,))
                if c not in repeated:
                    _numeric_column(data[c], c, True)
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
        _refuse_infinities(table, data.index)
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
        refuse_repeated_columns(indices, lambda c: "index %d" % c)
    # Each column on its own: its values are ranked exactly when a double
    # cannot hold them (see _convert.joint_doubles).
    table = [(c, _convert.joint_doubles([(exact[:, c], None if missing is None else missing[:, c])])[0])
             for c in indices]
    _refuse_infinities(table, None)
    return labels, table


def refuse_repeated_columns(names, shown):
    """ValueError for a column chosen twice, as the command line refuses it:
    its tests would run twice and count twice in an adjustment."""
    for i, c in enumerate(names):
        if any(c == d for d in names[:i]):
            raise ValueError("columns: column %s named twice" % shown(c))


def _refuse_infinities(table, index):
    """ValueError naming the column and the row (its label in `index`, else
    its position) of the first infinite value of a tested column, as the
    command line names the line of its table."""
    for name, values in table:
        infinite = np.flatnonzero(np.isinf(values))
        if len(infinite):
            k = int(infinite[0])
            row = k if index is None else index[k]
            raise ValueError("column %r, row %r: %s is infinite; the test needs finite values (mark it missing, "
                             "or choose the columns to test with columns=)" % (name, row, values[k]))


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


# Text that the command line reads as a number (NaN aside).
_NUMBER_TEXT = re.compile(r"[+-]?(?:(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|inf(?:inity)?)",
                          re.IGNORECASE | re.ASCII)


def _numeric_column(series, label, chosen):
    """Whether a DataFrame column holds data to test.

    Columns of integers and floats do. A column of objects does when every
    cell that is not missing (None, NaN, NA) is a real number; it is a text
    column, left out by default, when no cell is a number or text that reads
    as one. Any other column of objects is refused, naming the row of the
    first cell that is no number: numbers held as text, or a typing error
    among numbers, would otherwise be left out without a word (the command
    line refuses such a column of its table too). A `chosen` column (named
    in columns=) must hold data."""
    kind = getattr(series.dtype, "kind", "O")
    if kind in "iuf" and str(series.dtype) != "boolean":
        return True
    if kind != "O":
        return chosen  # a chosen column is refused as it is read, naming its kind
    numbers_seen, as_text, other = False, None, None
    for row, cell in zip(series.index.tolist(), series.tolist()):
        if _convert.is_missing(cell):
            continue
        if isinstance(cell, (numbers.Real, decimal.Decimal)) and not _convert._is_bool(cell):
            numbers_seen = True
        elif isinstance(cell, str) and _NUMBER_TEXT.fullmatch(cell):
            as_text = as_text or (row, cell)
        else:
            other = other or (row, cell)
    if not numbers_seen and as_text is None:
        if chosen:
            where = "" if other is None else " (row %r: %r)" % other
            raise _convert.ArgumentTypeError("column %r holds no numbers%s; choose numeric columns with columns="
                                             % (label, where))
        return False
    if other is not None:
        raise ValueError("column %r, row %r: %r is not a number, where the column's other cells are numbers%s; "
                         "correct it or mark it missing (NA), or choose the columns to test with columns="
                         % ((label,) + other + (" (as text)" if as_text else "",)))
    if as_text is not None:
        raise ValueError("column %r holds numbers as text (row %r: %r); convert them with pandas.to_numeric, or "
                         "choose the columns to test with columns=" % ((label,) + as_text))
    return True


def _is_missing_label(label):
    return label is None or (isinstance(label, float) and math.isnan(label))


def _batch_groups(labels, groups):
    present = [g for g in dict.fromkeys(labels.tolist()) if not _is_missing_label(g)]
    if groups is None:
        chosen = present
    else:
        chosen = list(_as_list(groups, "groups"))
        for i, g in enumerate(chosen):
            if any(g == h for h in chosen[:i]):
                raise ValueError("groups: group %r is named twice; a group is not tested against itself" % (g,))
            if g not in present:
                raise ValueError("groups: there is no group %r (groups: %s)" % (g, ", ".join(repr(p) for p in present)))
    if len(chosen) < 2:
        raise ValueError("groups: a batch needs at least two groups, not %d" % len(chosen))
    _refuse_labels_printed_alike(chosen)
    return chosen


def _refuse_labels_printed_alike(chosen):
    """ValueError for two groups whose labels differ but print alike (such
    as 1 and '1'): a printed table could not tell their rows apart, as the
    command line never prints two names alike."""
    printed = {}
    for g in chosen:
        other = printed.setdefault(str(g), g)
        if other is not g:
            raise ValueError("by: the groups %r and %r print alike as %s; give the group labels one type (for "
                             "instance text: .astype(str)), or choose the groups with groups=" % (other, g, g))


def _label_mask(labels, group):
    mask = labels == group
    if isinstance(mask, np.ndarray) and mask.dtype == bool and mask.shape == labels.shape:
        return mask
    # Labels that do not compare elementwise (such as tuples): one by one.
    return np.fromiter((label == group for label in labels.tolist()), dtype=bool, count=len(labels))
