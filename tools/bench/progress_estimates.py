"""The estimates of the time left that the front ends show while a table
runs, against the time that was really left, at each tenth of the run.

The table is the 120 wine tests of many costs of bench/bench_batch.cpp (the
39 class pairs, each class against the other two, of each column the odd
rows against the even ones, the first third against the last and the first
quarter against the second, and for the first three columns the odd rows of
class_0 against the even rows of class_1), run through
CvMTestBatchProgressWork with the front ends' defaults (a budget of 1 GiB,
100000 resamples). Every report of the library is recorded with its time;
at each tenth of the run the estimate is the one the front ends' rule
(quorvane._progress.time_left, the rule of tools/progress_line.cpp too)
gives from the reports up to then, beside the plain elapsed (1 - f) / f.

    PYTHONPATH=python QUORVANE_LIBRARY=build/libquorvane.so \\
        /usr/bin/python3 tools/bench/progress_estimates.py examples/data/wine.csv [RUNS] [THREADS]
"""

import csv
import ctypes
import sys
import time

from quorvane import _native, _progress


def mixed_table(path):
    with open(path, newline="") as f:
        records = list(csv.reader(f))
    columns, rows = records[0][:-1], records[1:]
    values = [[float(v) for v in r[:-1]] for r in rows]
    labels = [r[-1] for r in rows]
    classes = [[k for k, c in enumerate(labels) if c == name] for name in sorted(set(labels))]
    n = len(rows)
    tests = []
    for c in range(len(columns)):
        for a in range(len(classes)):
            for z in range(a + 1, len(classes)):
                tests.append((c, classes[a], classes[z]))
        for a in range(len(classes)):
            tests.append((c, classes[a], [k for z in range(len(classes)) if z != a for k in classes[z]]))
        tests.append((c, list(range(1, n, 2)), list(range(0, n, 2))))
        tests.append((c, list(range(0, n // 3)), list(range(n - n // 3, n))))
        tests.append((c, list(range(0, n // 4)), list(range(n // 4, n // 2))))
    for c in range(3):
        tests.append((c, classes[0][1::2], classes[1][0::2]))
    data, sizes = [], []
    for c, x, y in tests:
        data += [values[r][c] for r in x] + [values[r][c] for r in y]
        sizes += [len(x), len(y)]
    return data, sizes


def run(data, sizes, threads):
    """[(seconds, done, work_done, work_total)] of every report, and the
    whole run's seconds."""
    count = len(sizes) // 2
    reports = []
    start = time.monotonic()

    def record(done, total, test, work_done, work_total, context):
        reports.append((time.monotonic() - start, done, work_done, work_total))

    callback = _progress.WORK_PROGRESS(record)
    lib = ctypes.CDLL(_native.library_path())
    f = lib.CvMTestBatchProgressWork
    I, D = ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_double)
    f.argtypes = [D, I, I, I, D, D, I, I, I, I, _progress.WORK_PROGRESS, ctypes.c_void_p, D, I]
    f.restype = None
    buffer = (ctypes.c_double * len(data))(*data)
    counts = (ctypes.c_int * len(sizes))(*sizes)
    results, info = (ctypes.c_double * (3 * count))(), (ctypes.c_int * (3 * count))()

    def ref(v, kind=ctypes.c_int):
        return ctypes.byref(kind(v))

    start = time.monotonic()
    f(buffer, counts, ref(count), ref(0), ref(float(1 << 30), ctypes.c_double), ref(0.0, ctypes.c_double),
      ref(threads), ref(100000), ref(0), None, callback, None, results, info)
    return reports, time.monotonic() - start


def main(argv):
    path = argv[1]
    runs = int(argv[2]) if len(argv) > 2 else 1
    threads = int(argv[3]) if len(argv) > 3 else 0
    data, sizes = mixed_table(path)
    print("| run | total s | " + " | ".join("%d/10" % k for k in range(1, 10)) + " |")
    print("|---|---|" + "---|" * 9)
    for r in range(runs):
        reports, total = run(data, sizes, threads)
        for name, rule in (("shown", _progress.time_left), ("plain", _plain)):
            ratios = []
            for k in range(1, 10):
                at = total * k / 10
                left = rule(at, _history([r for r in reports if r[0] <= at]))
                ratios.append("-" if left is None else "%.2f" % (left / (total - at)))
            print("| %d %s | %.1f | %s |" % (r + 1, name, total, " | ".join(ratios)))
        sys.stdout.flush()


def _history(reports):
    """The shares as the front ends keep them: at most one each 50 ms, the
    latest share standing for those between."""
    history = []
    for t, _, work, total in reports:
        if total > 0:
            if not history or t - history[-1][0] >= 0.05:
                history.append((t, work / total))
            else:
                history[-1] = (history[-1][0], work / total)
    return history


def _plain(elapsed, reports):
    f = reports[-1][1] if reports else 0.0
    return elapsed * (1 - f) / f if f > 0 else None


if __name__ == "__main__":
    main(sys.argv)
