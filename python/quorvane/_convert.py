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
import decimal
import fractions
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


# A byte count: a decimal number (no sign, no exponent) and, after optional
# spaces, an optional unit K, M, G or T (any case, powers of 1024), each
# optionally followed by "i" and then "B"; "B" alone is bytes. The command
# line reads the same grammar (tests/byte_sizes.tsv holds the cases).
_BYTES = re.compile(r"([0-9]+(?:\.[0-9]+)?)(?: *(?:([KMGT])I?B?|B))?", re.IGNORECASE | re.ASCII)
_LARGEST_BUDGET = 2**63 - 1


def byte_count(text, name):
    """The whole bytes that `text` names (a fraction of a byte counts as a
    whole one, so only a number that is 0 means no limit). ValueError naming
    `name` for anything else and beyond 2**63 - 1 bytes."""
    match = _BYTES.fullmatch(text)
    if not match:
        raise ValueError("%s must be a byte count such as 1073741824, '512M', '1.5 GiB' or '4G' (powers of 1024; "
                         "0 for no limit), not %r" % (name, text))
    power = " KMGT".index((match.group(2) or " ").upper())
    exact = fractions.Fraction(match.group(1)) * (1 << (10 * power))
    count = math.ceil(exact)
    if count > _LARGEST_BUDGET:
        raise ValueError("%s must be at most %d bytes, not %r" % (name, _LARGEST_BUDGET, text))
    return count


def max_memory(value):
    """The budget in bytes as a float for the C layer (0: none)."""
    if value is None:
        return 0.0
    if isinstance(value, str):
        return float(byte_count(value, "max_memory"))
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
# Decimals are ranked as exact fractions up to this decimal exponent either
# way (ten times the range of doubles), so that one such as 1E+999999999 is
# refused rather than expanded into a billion digits.
_DECIMAL_EXPONENTS = 4000


def is_missing(value):
    """Whether one element is a missing value: None, NaN (a float, a numpy
    float or a Decimal) or pandas' NA."""
    if value is None:
        return True
    if isinstance(value, float) or (np is not None and isinstance(value, np.floating)):
        return bool(value != value)
    if isinstance(value, decimal.Decimal):
        return value.is_nan()
    pd = _pandas()
    return pd is not None and value is pd.NA


def exact_number(value, where):
    """One real number (not missing) held exactly: a float when a double
    holds it exactly (infinities too), else a Python int or a Fraction of
    its exact value; these compare exactly with floats and with each other.
    Refuses what is no real number, and a real number of a type whose exact
    value is unknown when a double does not hold it."""
    if _is_bool(value) or isinstance(value, (str, bytes, bytearray, complex)) or (
            np is not None and isinstance(value, np.complexfloating)):
        return number(value, where)  # refuses it, naming the kind
    if isinstance(value, float):
        return value
    if hasattr(value, "__index__"):
        value = operator.index(value)
        return float(value) if abs(value) <= _EXACT_INTEGERS else value
    if isinstance(value, decimal.Decimal):
        if value.is_infinite() or value.is_zero():
            return float(value)
        if abs(value.adjusted()) > _DECIMAL_EXPONENTS:
            raise ValueError("%s is a Decimal of exponent %d, beyond the range of exponents ranked exactly (%d "
                             "either way)" % (where, value.adjusted(), _DECIMAL_EXPONENTS))
        # Decimals compare exactly with floats.
        return float(value) if float(value) == value else fractions.Fraction(value)
    if np is not None and isinstance(value, np.floating):
        if not np.isfinite(value):
            return float(value)
        with np.errstate(over="ignore"):
            rounded = float(value)
        # numpy compares a double with a wider float exactly.
        return rounded if rounded == value else fractions.Fraction(*value.as_integer_ratio())
    if isinstance(value, numbers.Rational):
        try:
            rounded = float(value)
        except OverflowError:
            rounded = None
        return rounded if rounded == value else fractions.Fraction(value.numerator, value.denominator)
    rounded = number(value, where)
    if isinstance(value, numbers.Real) and not rounded == value:
        raise ValueError("%s is a %s that a double cannot hold exactly, and its exact value is unknown here; "
                         "give it as a float, an integer, a Fraction or a Decimal" % (where, _type_name(value)))
    return rounded


def _where(name, shape, i):
    if len(shape) == 1:
        return "%s[%d]" % (name, i)
    return "%s[%s]" % (name, ", ".join(str(k) for k in _unravel(i, shape)))


def _either(a, b):
    """The union of two masks of missing values, either of them None."""
    if a is None or b is None:
        return b if a is None else a
    return a | b


def exact_array(value, name):
    """(values, missing) of a sample or table: `values` a numpy array of any
    dimension holding every value exactly, `missing` a boolean array of the
    values that are missing (masked in a numpy masked array; NA, None or
    NaN among objects; NA in a pandas column) or None.

    `values` is float64 unless some value is one that a double cannot hold:
    an integer beyond 2**53 in magnitude or beyond the range of doubles, a
    Decimal, a Fraction or a long double that no double equals. Then it is
    an integer, long double or object array of the exact values (Python
    floats, ints and Fractions; see `joint_doubles`). Refuses mappings,
    DataFrames, strings, scalars, and arrays of booleans, complex numbers,
    strings, dates or objects that are no real numbers.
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
        if kind == "f" and isinstance(dtype, np.dtype):
            return _exact_floats(value.to_numpy()), None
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
                values, none = _exact_objects(np.asarray(value, dtype=object), name)
                return values, _either(missing, none)
        if kind in "iu":
            return _exact_integers(arr), missing
        return _exact_floats(arr), missing
    if kind == "O":
        values, none = _exact_objects(arr, name)
        return values, _either(missing, none)
    raise ArgumentTypeError("%s must hold real numbers, not %s values" % (name, arr.dtype))


def _exact_integers(arr):
    """An integer array as float64 when every value is a double exactly, else
    unchanged."""
    if arr.size and (int(arr.max()) > _EXACT_INTEGERS or int(arr.min()) < -_EXACT_INTEGERS):
        return np.ascontiguousarray(arr)
    return np.ascontiguousarray(arr, dtype=np.float64)


def _exact_floats(arr):
    """A float array as float64 when every value is a double exactly, else
    unchanged (a long double array)."""
    if arr.dtype.itemsize <= 8:
        return np.ascontiguousarray(arr, dtype=np.float64)
    with np.errstate(over="ignore", invalid="ignore"):
        rounded = arr.astype(np.float64)
        exact = bool(((rounded == arr) | ~np.isfinite(arr)).all())
    return np.ascontiguousarray(rounded if exact else arr)


def _exact_objects(arr, name):
    """(values, missing) of an object array of numbers: `values` float64
    when every value is a double exactly, else an object array of exact
    values (see `exact_number`); None, NaN and pandas' NA are missing."""
    shape = arr.shape
    exact, missing, inexact = [], [], False
    for i, v in enumerate(arr.ravel().tolist()):
        if is_missing(v):
            exact.append(math.nan)
            missing.append(True)
            continue
        v = exact_number(v, _where(name, shape, i))
        inexact = inexact or not isinstance(v, float)
        exact.append(v)
        missing.append(False)
    mask = np.array(missing, dtype=bool).reshape(shape)
    mask = mask if mask.any() else None
    if inexact:
        out = np.empty(len(exact), dtype=object)
        out[:] = exact
        return out.reshape(shape), mask
    return np.array(exact, dtype=np.float64).reshape(shape), mask


def joint_doubles(parts):
    """float64 arrays of the (values, missing) pairs of `exact_array`, with
    NaN where a value is missing.

    The test depends only on the order of the pooled values and on their
    ties. When some value is one that a double cannot hold, every finite
    value of all parts is replaced by its rank among the distinct values of
    all of them, found by exact comparisons: every order and every tie
    between any two values of any parts is kept exactly, where rounding to
    doubles would make distinct values equal. Infinities and NaN stay as
    they are.
    """
    if all(values.dtype == np.float64 for values, _ in parts):
        return [_with_missing(values, missing) for values, missing in parts]
    kept = []
    for values, missing in parts:
        keep = np.ones(values.shape, dtype=bool) if missing is None else ~missing
        if values.dtype.kind == "f":
            keep &= np.isfinite(values)
        elif values.dtype.kind == "O":
            keep &= np.array([not (isinstance(v, float) and not math.isfinite(v)) for v in values.ravel().tolist()],
                             dtype=bool).reshape(values.shape)
        kept.append(keep)
    kinds = {values.dtype.kind for values, _ in parts}
    if kinds <= set("i") or kinds <= set("u") or kinds <= set("f"):
        # numpy orders these exactly, in their common type.
        common = np.result_type(*[values.dtype for values, _ in parts])
        pooled = [values[keep].astype(common) for (values, _), keep in zip(parts, kept)]
        _, inverse = np.unique(np.concatenate(pooled), return_inverse=True)
        ranks = inverse.reshape(-1) + 1.0
    else:
        # Python ints, floats and Fractions compare exactly with each other.
        pooled = [_exact_list(values[keep]) for (values, _), keep in zip(parts, kept)]
        rank = {v: float(k) for k, v in enumerate(sorted(set(v for piece in pooled for v in piece)), 1)}
        ranks = np.array([rank[v] for piece in pooled for v in piece], dtype=np.float64)
    out, start = [], 0
    for (values, missing), keep, piece in zip(parts, kept, pooled):
        column = np.full(values.shape, np.nan)
        column[keep] = ranks[start:start + len(piece)]
        start += len(piece)
        infinite = ~keep if missing is None else ~keep & ~missing
        if infinite.any():
            column[infinite] = [float(v) for v in values[infinite].tolist()]
        out.append(column)
    return out


def _exact_list(values):
    """The values of a one-dimensional array as Python ints, floats and
    Fractions of their exact values."""
    if values.dtype.kind == "f" and values.dtype.itemsize > 8:
        return [exact_number(v, "value") for v in values]
    return values.tolist()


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
        if is_missing(v):
            values[i] = math.nan
        elif isinstance(v, (numbers.Real, decimal.Decimal)) and not _is_bool(v) and not isinstance(v, float):
            if not isinstance(exact_number(v, "%s[%d]" % (name, i)), float):
                what = "an integer beyond 2**53" if hasattr(v, "__index__") else "a %s" % _type_name(v)
                raise ValueError("%s[%d] is %s, which a double cannot hold; with numpy installed such values are "
                                 "ranked exactly" % (name, i, what))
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
            raise ValueError("%s[%s] is NaN or missing" % (name, first_index(nan)))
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
                raise ValueError("%s[%d] is NaN or missing" % (name, i))
            has_nan = True
        elif math.isinf(v):
            raise ValueError("%s[%d] is infinite" % (name, i))
    if has_nan and policy == "omit":
        return array.array("d", [v for v in buffer if not math.isnan(v)]), False
    return buffer, has_nan
