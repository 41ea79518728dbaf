"""Checking arguments and turning data into arrays of doubles for the C layer.

With numpy, every array-like becomes one C-contiguous float64 array without a
Python loop over its elements (numpy arrays, pandas Series, and anything
with the buffer protocol: memoryview, array.array, ...). Python sequences
are converted by numpy too, and only scanned element by element when they
hold something other than plain numbers, to name the offending element.
Without numpy the same rules hold, element by element.
"""

import array
import collections.abc
import ctypes
import math
import numbers
import operator
import re
import sys

try:
    import numpy as np
except ImportError:  # numpy is optional for the module
    np = None

INT_MAX = 2**31 - 1

_D = ctypes.POINTER(ctypes.c_double)


class ArgumentTypeError(TypeError, ValueError):
    """An argument of the wrong kind. A TypeError, as scientific Python
    reports wrong kinds; also a ValueError, which this module raised for all
    bad input before it told the two apart."""


def _type_name(value):
    return type(value).__name__


def _is_bool(value):
    return isinstance(value, bool) or (np is not None and isinstance(value, np.bool_))


def _pandas():
    return sys.modules.get("pandas")


def _is_dataframe(value):
    pd = _pandas()
    return pd is not None and isinstance(value, pd.DataFrame)


def _is_series(value):
    pd = _pandas()
    return pd is not None and isinstance(value, pd.Series)


# ---------------------------------------------------------------- scalars

def size(value, name):
    """A sample size: an integer of at least 1 (booleans are no sizes)."""
    if _is_bool(value) or not hasattr(value, "__index__"):
        raise ArgumentTypeError("%s must be an integer, not %s" % (name, _type_name(value)))
    value = operator.index(value)
    if value < 1:
        raise ValueError("%s must be at least 1, not %d" % (name, value))
    return value


def sizes(m, n):
    m, n = size(m, "m"), size(n, "n")
    if m + n > INT_MAX:
        raise ValueError("m + n must be at most %d, not %d" % (INT_MAX, m + n))
    return m, n


def number(value, where):
    """A real number as a float; booleans, complex numbers and strings are no
    numbers."""
    if isinstance(value, (str, bytes, bytearray, complex)) or _is_bool(value) or (
            np is not None and isinstance(value, np.complexfloating)):
        raise ArgumentTypeError("%s must be a real number, not %s %r" % (where, _type_name(value), value))
    try:
        return float(value)
    except OverflowError:
        # A real number beyond the range of doubles (such as 10**400): beyond
        # every finite double, on its side.
        return math.inf if value > 0 else -math.inf
    except (TypeError, ValueError):
        raise ArgumentTypeError("%s must be a real number, not %s" % (where, _type_name(value))) from None


def count_argument(value, name, least):
    """An integer argument such as threads or resamples."""
    if _is_bool(value) or not hasattr(value, "__index__"):
        raise ArgumentTypeError("%s must be an integer, not %s" % (name, _type_name(value)))
    value = operator.index(value)
    if value < least:
        raise ValueError("%s must be at least %d, not %d" % (name, least, value))
    if value > INT_MAX:
        raise ValueError("%s must be at most %d, not %d" % (name, INT_MAX, value))
    return value


def seed(value):
    if _is_bool(value) or not hasattr(value, "__index__"):
        raise ArgumentTypeError("seed must be an integer, not %s" % _type_name(value))
    value = operator.index(value)
    if not -2**31 <= value <= INT_MAX:
        raise ValueError("seed must be a 32-bit signed integer, not %d" % value)
    return value


_BYTES = re.compile(r"\s*(\d+)\s*([KMGT]?)(?:i?B)?\s*", re.IGNORECASE)


def max_memory(value):
    """The budget in bytes as a float for the C layer (0: none)."""
    if value is None:
        return 0.0
    if isinstance(value, str):
        match = _BYTES.fullmatch(value)
        if not match:
            raise ValueError("max_memory must be a byte count such as 1073741824, '512M' or '4G', not %r" % value)
        return float(int(match.group(1)) << (10 * " KMGT".index(match.group(2).upper() or " ")))
    if _is_bool(value) or not isinstance(value, numbers.Real):
        raise ArgumentTypeError("max_memory must be a number of bytes, not %s" % _type_name(value))
    value = number(value, "max_memory")
    if math.isnan(value) or value < 0 or 0 < value < 1:
        raise ValueError("max_memory must be 0 (no limit) or at least one byte, not %r" % value)
    return value


def max_time(value):
    """The time limit in seconds as a float for the C layer (0: none)."""
    if value is None:
        return 0.0
    if _is_bool(value) or not isinstance(value, numbers.Real):
        raise ArgumentTypeError("max_time must be a number of seconds, not %s" % _type_name(value))
    value = number(value, "max_time")
    if math.isnan(value) or value < 0:
        raise ValueError("max_time must be 0 (no limit) or a positive number of seconds, not %r" % value)
    return 0.0 if math.isinf(value) else value


def choice(value, name, allowed):
    if not isinstance(value, str) or value not in allowed:
        raise ValueError("%s must be one of %s, not %r" % (name, ", ".join(repr(a) for a in allowed), value))
    return value


def describe_bytes(count):
    for unit, shift in (("GiB", 30), ("MiB", 20), ("KiB", 10)):
        if count >= (1 << shift) and count % (1 << shift) == 0:
            return "%d %s" % (count // (1 << shift), unit)
    return "%d byte%s" % (count, "" if count == 1 else "s")


# ---------------------------------------------------------------- arrays

def is_scalar(value):
    if isinstance(value, (str, bytes, bytearray)):
        return True  # refused as a number later
    if getattr(value, "shape", None) == ():
        return True  # a numpy scalar or 0-d array
    try:
        iter(value)
    except TypeError:
        return True
    return False


def _refuse_containers(value, name):
    """Mappings, DataFrames, strings and scalars are no samples."""
    if _is_dataframe(value):
        raise ArgumentTypeError("%s is a DataFrame: pass one of its columns (df[name]), or use cvm_batch to test "
                                "many columns" % name)
    if isinstance(value, collections.abc.Mapping):
        raise ArgumentTypeError("%s must be a sequence of numbers, not a mapping (%s)" % (name, _type_name(value)))
    if is_scalar(value):
        raise ArgumentTypeError("%s must be a sequence of numbers, not %s" % (name, _type_name(value)))


def _scan(items, name, shape):
    """Floats of `items` (a flat iterable), naming the first bad element."""
    out = []
    for i, v in enumerate(items):
        if shape is None or len(shape) == 1:
            where = "%s[%d]" % (name, i)
        else:
            where = "%s[%s]" % (name, ", ".join(str(k) for k in _unravel(i, shape)))
        out.append(number(v, where))
    return out


def _unravel(i, shape):
    index = []
    for extent in reversed(shape):
        index.append(i % extent)
        i //= extent
    return tuple(reversed(index))


# Every integer of at most this magnitude is a double exactly.
_EXACT_INTEGERS = 2**53


def exact_array(value, name):
    """(values, missing) of a sample or table: `values` a numpy array of any
    dimension holding every value exactly, `missing` a boolean array of the
    values that are missing (masked in a numpy masked array, NA in a pandas
    column) or None.

    `values` is float64 unless some value is an integer that a double
    cannot hold (beyond 2**53 in magnitude, or beyond the range of doubles);
    then it is an integer or object array of the exact values (see
    `joint_doubles`). Refuses mappings, DataFrames, strings, scalars, and
    arrays of booleans, complex numbers, strings, dates or objects that are
    no real numbers.
    """
    _refuse_containers(value, name)
    if _is_series(value):
        dtype = value.dtype
        kind = getattr(dtype, "kind", "O")
        if kind == "b" or str(dtype) == "boolean":
            raise ArgumentTypeError("%s holds booleans (%s); only real numbers are data" % (name, dtype))
        if kind == "c":
            raise ArgumentTypeError("%s holds complex numbers (%s); only real numbers are data" % (name, dtype))
        if kind in "iu":
            # Nullable integer columns: NA is missing; the integers stay exact.
            missing = value.isna().to_numpy(dtype=bool)
            exact = value.to_numpy(dtype=np.int64 if kind == "i" else np.uint64, na_value=0)
            return _exact_integers(exact), (missing if missing.any() else None)
        if kind == "f":
            # Nullable float columns give NaN where a value is missing.
            return np.ascontiguousarray(value.to_numpy(dtype=np.float64, na_value=np.nan)), None
        value = value.to_numpy(dtype=object)
    missing = None
    if np.ma.isMaskedArray(value):
        missing = np.ma.getmaskarray(value)
        value = np.ma.getdata(value)
        if not missing.any():
            missing = None
    from_python = False
    if isinstance(value, np.ndarray):
        arr = value
    else:
        try:
            arr = np.asarray(memoryview(value))
        except (TypeError, ValueError, NotImplementedError):
            from_python = True
            if not isinstance(value, collections.abc.Sized):
                value = list(value)
            try:
                arr = np.asarray(value)
            except (ValueError, TypeError, OverflowError):  # ragged nesting, integers beyond 64 bits
                arr = np.empty(len(value), dtype=object)
                arr[:] = list(value)
    kind = arr.dtype.kind
    if from_python and kind in "bcUS":
        _scan(np.asarray(value, dtype=object).ravel(), name, arr.shape)  # names the first bad element
    if kind == "b":
        raise ArgumentTypeError("%s holds booleans; only real numbers are data" % name)
    if kind == "c":
        raise ArgumentTypeError("%s holds complex numbers (%s); only real numbers are data" % (name, arr.dtype))
    if kind in "iuf":
        if from_python:
            # numpy reads True and False among numbers as 1 and 0.
            items = value if arr.ndim == 1 else np.asarray(value, dtype=object).ravel()
            for i, v in enumerate(items):
                if _is_bool(v):
                    where = "%s[%d]" % (name, i) if arr.ndim == 1 else name
                    raise ArgumentTypeError("%s is a boolean; only real numbers are data" % where)
            if kind == "f" and arr.size and bool((np.abs(arr) >= _EXACT_INTEGERS).any()):
                # Integers among floats were rounded to doubles: read them again exactly.
                return _exact_objects(np.asarray(value, dtype=object), name), missing
        if kind in "iu":
            return _exact_integers(arr), missing
        return np.ascontiguousarray(arr, dtype=np.float64), missing
    if kind == "O":
        return _exact_objects(arr, name), missing
    raise ArgumentTypeError("%s must hold real numbers, not %s values" % (name, arr.dtype))


def _exact_integers(arr):
    """An integer array as float64 when every value is a double exactly, else
    unchanged."""
    if arr.size and (int(arr.max()) > _EXACT_INTEGERS or int(arr.min()) < -_EXACT_INTEGERS):
        return np.ascontiguousarray(arr)
    return np.ascontiguousarray(arr, dtype=np.float64)


def _exact_objects(arr, name):
    """An object array of numbers: float64 when every value is a double
    exactly, else an object array of Python ints (integers kept whole) and
    floats."""
    shape = arr.shape
    exact, big = [], False
    for i, v in enumerate(arr.ravel()):
        if not _is_bool(v) and hasattr(v, "__index__") and not isinstance(v, (str, bytes)):
            v = operator.index(v)
            if abs(v) > _EXACT_INTEGERS:
                big = True
                exact.append(v)
                continue
        exact.append(number(v, "%s[%s]" % (name, ", ".join(str(k) for k in _unravel(i, shape)))
                            if len(shape) != 1 else "%s[%d]" % (name, i)))
    if big:
        out = np.empty(len(exact), dtype=object)
        out[:] = exact
        return out.reshape(shape)
    return np.array(exact, dtype=np.float64).reshape(shape)


def joint_doubles(parts):
    """float64 arrays of the (values, missing) pairs of `exact_array`, with
    NaN where a value is missing.

    The test depends only on the order of the pooled values and on their
    ties. When some value is an integer that a double cannot hold, every
    finite value of all parts is replaced by its rank among the distinct
    values of all of them: every order and every tie between any two values
    of any parts is kept exactly, where rounding to doubles would make
    distinct integers equal. Infinities and NaN stay as they are.
    """
    if all(values.dtype == np.float64 for values, _ in parts):
        return [_with_missing(values, missing) for values, missing in parts]
    kinds = {values.dtype.kind for values, _ in parts}
    finite = []
    for values, missing in parts:
        keep = np.ones(values.shape, dtype=bool) if missing is None else ~missing
        if values.dtype == np.float64:
            keep &= np.isfinite(values)
        finite.append(keep)
    if kinds <= set("i") or kinds <= set("u"):
        pieces = [values[keep] for (values, _), keep in zip(parts, finite)]
        _, inverse = np.unique(np.concatenate(pieces), return_inverse=True)
        out, start = [], 0
        for (values, missing), keep, piece in zip(parts, finite, pieces):
            ranks = np.full(values.shape, np.nan)
            ranks[keep] = inverse[start:start + len(piece)] + 1.0
            start += len(piece)
            out.append(ranks)
        return out
    # Python ints and floats compare exactly with each other.
    pooled = set()
    for (values, _), keep in zip(parts, finite):
        pooled.update(values[keep].ravel().tolist())
    rank = {v: float(k) for k, v in enumerate(sorted(pooled), 1)}
    out = []
    for (values, missing), keep in zip(parts, finite):
        ranks = np.full(values.shape, np.nan)
        flat = values.ravel().tolist()
        ravelled = keep.ravel()
        ranks.ravel()[:] = [rank[v] if k else (v if isinstance(v, float) else math.nan)
                            for v, k in zip(flat, ravelled)]
        if missing is not None:
            ranks[missing] = np.nan
        out.append(ranks)
    return out


def _with_missing(values, missing):
    if missing is None:
        return values
    out = np.array(values, dtype=np.float64)
    out[missing] = np.nan
    return out


def real_array(value, name):
    """`value` as a C-contiguous float64 numpy array of any dimension, missing
    values NaN; integers that a double cannot hold are replaced by their
    ranks (see `joint_doubles`)."""
    return np.ascontiguousarray(joint_doubles([exact_array(value, name)])[0])


def real_list(value, name):
    """Without numpy: `value` as an array.array of doubles (one dimension)."""
    _refuse_containers(value, name)
    try:
        view = memoryview(value)
    except TypeError:
        view = None
    if view is not None:
        if view.format == "?":
            raise ArgumentTypeError("%s holds booleans; only real numbers are data" % name)
        if view.format == "d" and view.ndim == 1:
            return array.array("d", view.tobytes())
        value = view.tolist()
    values = list(value)
    for i, v in enumerate(values):
        if not _is_bool(v) and hasattr(v, "__index__") and abs(operator.index(v)) > _EXACT_INTEGERS:
            raise ValueError("%s[%d] is an integer beyond 2**53, which a double cannot hold; with numpy installed "
                             "such integers are ranked exactly" % (name, i))
    return array.array("d", _scan(values, name, None))


def doubles(value, name):
    """A one-dimensional float64 buffer of `value` (numpy array when numpy is
    there)."""
    if np is not None:
        arr = real_array(value, name)
        if arr.ndim != 1:
            raise ValueError("%s must be one-dimensional, not of shape %s" % (name, arr.shape))
        return arr
    return real_list(value, name)


def pointer(buffer):
    """A `double *` to the data of a float64 buffer (numpy or array.array)."""
    if np is not None and isinstance(buffer, np.ndarray):
        return buffer.ctypes.data_as(_D)
    if len(buffer) == 0:
        return ctypes.cast((ctypes.c_double * 1)(), _D)
    return ctypes.cast((ctypes.c_double * len(buffer)).from_buffer(buffer), _D)


def empty(count):
    if np is not None:
        return np.empty(count, dtype=np.float64)
    return array.array("d", bytes(8 * count))


def first_index(mask):
    """The index (a tuple for several dimensions) of the first True of a
    numpy mask."""
    flat = int(np.flatnonzero(mask.ravel())[0])
    index = _unravel(flat, mask.shape)
    return "%d" % index[0] if len(index) == 1 else ", ".join(str(k) for k in index)


def check_values(buffer, name, policy):
    """Apply a NaN policy to one sample and refuse infinities.

    Returns (buffer, has_nan): NaN values removed under "omit"; under
    "propagate" the buffer is unchanged and has_nan tells whether the result
    must be NaN; "raise" refuses NaN.
    """
    if np is not None and isinstance(buffer, np.ndarray):
        if np.isfinite(buffer).all():  # one pass for the common case
            return buffer, False
        nan = np.isnan(buffer)
        has_nan = bool(nan.any())
        if has_nan and policy == "raise":
            raise ValueError("%s[%s] is NaN" % (name, first_index(nan)))
        inf = np.isinf(buffer)
        if inf.any():
            raise ValueError("%s[%s] is infinite" % (name, first_index(inf)))
        if has_nan and policy == "omit":
            return buffer[~nan], False
        return buffer, has_nan
    has_nan = False
    for i, v in enumerate(buffer):
        if math.isnan(v):
            if policy == "raise":
                raise ValueError("%s[%d] is NaN" % (name, i))
            has_nan = True
        elif math.isinf(v):
            raise ValueError("%s[%d] is infinite" % (name, i))
    if has_nan and policy == "omit":
        return array.array("d", [v for v in buffer if not math.isnan(v)]), False
    return buffer, has_nan
