"""The cost of the Python module's conversion of arrays, as a ratio to the
bare C call in the same run.

cvm_2samp on 10^6 against 10^6 values, given as numpy float64 arrays, numpy
int32 arrays, strided views, array.array and a pandas Series, against the
library's statistic (CvMTestStatTies) called directly through ctypes on
ready float64 arrays. Each timing is the best of several repeats (other
builds share the machine). Run with Debian's interpreter:

    /usr/bin/python3 bench/python_arrays.py [--size N] [--repeats R]

with the module importable (PYTHONPATH=python, or installed) and the library
found as the module finds it.
"""

import argparse
import array
import ctypes
import os
import sys
import time

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python"))
import quorvane  # noqa: E402


def best(function, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=10**6, help="values in each sample (default 10^6)")
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args(argv)
    rng = np.random.default_rng(20261222)
    # Integers below 2^31 as doubles: the same values fit every input kind below.
    x = rng.integers(0, 2**31 - 1, args.size).astype(np.float64)
    y = rng.integers(0, 2**31 - 1, args.size).astype(np.float64) + 0.5

    lib = ctypes.CDLL(quorvane.library_path())
    D = ctypes.POINTER(ctypes.c_double)
    m, n, out = ctypes.c_int(len(x)), ctypes.c_int(len(y)), ctypes.c_double()
    px, py = x.ctypes.data_as(D), y.ctypes.data_as(D)

    def bare():
        lib.CvMTestStatTies(px, ctypes.byref(m), py, ctypes.byref(n), ctypes.byref(out))

    baseline = best(bare, args.repeats)
    wide = np.zeros((len(x), 2))
    wide[:, 0] = x
    cases = [
        ("numpy float64", x, y),
        ("numpy int64", x.astype(np.int64), (y - 0.5).astype(np.int64)),
        ("strided float64 view", wide[:, 0], y),
        ("array.array('d')", array.array("d", x.tobytes()), array.array("d", y.tobytes())),
        ("pandas Series", pd.Series(x), pd.Series(y)),
    ]
    print("cores: %d; sizes %d and %d; best of %d" % (os.cpu_count(), len(x), len(y), args.repeats))
    print("%-24s %9s %7s  %s" % ("input", "seconds", "ratio", "method"))
    print("%-24s %9.3f %7.2f" % ("bare C statistic", baseline, 1.0))
    for label, a, b in cases:
        result = quorvane.cvm_2samp(a, b)
        seconds = best(lambda: quorvane.cvm_2samp(a, b), args.repeats)
        print("%-24s %9.3f %7.2f  %s" % (label, seconds, seconds / baseline, result.method))
    print("(ratio: time of cvm_2samp over the bare C statistic call of the same run)")


if __name__ == "__main__":
    main(sys.argv[1:])
