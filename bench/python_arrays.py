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
    # Distinct integers as doubles: no value repeats (so the answer is the
    # asymptotic p-value, with no permutation test), and the same values fit
    # every input kind below.
    values = rng.permutation(4 * args.size)[:2 * args.size].astype(np.float64)
    x, y = values[:args.size].copy(), values[args.size:].copy()

    lib = ctypes.CDLL(quorvane.library_path())
    D = ctypes.POINTER(ctypes.c_double)
    m, n, out = ctypes.c_int(len(x)), ctypes.c_int(len(y)), ctypes.c_double()
    px, py = x.ctypes.data_as(D), y.ctypes.data_as(D)

    def bare():
        lib.CvMTestStatTies(px, ctypes.byref(m), py, ctypes.byref(n), ctypes.byref(out))

    I = ctypes.POINTER(ctypes.c_int)
    results, info = (ctypes.c_double * 3)(), (ctypes.c_int * 3)()
    method, threads, resamples, seed = ctypes.c_int(0), ctypes.c_int(0), ctypes.c_int(100000), ctypes.c_int(0)
    budget, seconds = ctypes.c_double(float(quorvane.DEFAULT_MAX_MEMORY)), ctypes.c_double(0.0)

    def bare_test():
        lib.CvMTestTwoSample(px, ctypes.byref(m), py, ctypes.byref(n), ctypes.byref(method), ctypes.byref(budget),
                             ctypes.byref(seconds), ctypes.byref(threads), ctypes.byref(resamples),
                             ctypes.byref(seed), None, results, ctypes.cast(info, I),
                             ctypes.cast(ctypes.byref(info, 4), I), ctypes.cast(ctypes.byref(info, 8), I))

    baseline = best(bare, args.repeats)
    whole = best(bare_test, args.repeats)
    wide = np.zeros((len(x), 2))
    wide[:, 0] = x
    cases = [
        ("numpy float64", x, y),
        ("numpy int64", x.astype(np.int64), y.astype(np.int64)),
        ("strided float64 view", wide[:, 0], y),
        ("array.array('d')", array.array("d", x.tobytes()), array.array("d", y.tobytes())),
        ("pandas Series", pd.Series(x), pd.Series(y)),
    ]
    print("cores: %d; sizes %d and %d; best of %d" % (os.cpu_count(), len(x), len(y), args.repeats))
    print("%-24s %9s %9s %9s  %s" % ("input", "seconds", "/ stat", "/ test", "method"))
    print("%-24s %9.3f %9.2f %9.2f" % ("bare C statistic", baseline, 1.0, baseline / whole))
    print("%-24s %9.3f %9.2f %9.2f" % ("bare C two-sample test", whole, whole / baseline, 1.0))
    for label, a, b in cases:
        result = quorvane.cvm_2samp(a, b)
        seconds = best(lambda: quorvane.cvm_2samp(a, b), args.repeats)
        print("%-24s %9.3f %9.2f %9.2f  %s" % (label, seconds, seconds / baseline, seconds / whole, result.method))
    print("(/ stat, / test: time over the bare C calls of CvMTestStatTies and of CvMTestTwoSample in this run)")


if __name__ == "__main__":
    main(sys.argv[1:])
