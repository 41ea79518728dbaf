"""Tests of the Python module against brute force and the C library itself."""

import array
import ctypes
import math
import os
import random
import resource
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import quorvane  # noqa: E402
from quorvane import _native  # noqa: E402
from lattice_paths import ExactNull, TiedNull, statistic  # noqa: E402

SMALL_SIZES = [(1, 1), (1, 4), (2, 3), (3, 3), (4, 4), (3, 5), (4, 6), (5, 7), (6, 6), (2, 9)]
SANITIZED = bool(os.environ.get("QUORVANE_SANITIZE"))


class C:
    """The C library called directly, without the module's own code."""

    lib = ctypes.CDLL(os.environ["QUORVANE_LIBRARY"]) if os.environ.get("QUORVANE_LIBRARY") else None

    @classmethod
    def _five(cls, name, m, n, values):
        count = len(values)
        inputs = (ctypes.c_double * max(count, 1))(*values)
        results = (ctypes.c_double * max(count, 1))()
        getattr(cls.lib, name)(ctypes.byref(ctypes.c_int(m)), ctypes.byref(ctypes.c_int(n)), inputs,
                               ctypes.byref(ctypes.c_int(count)), results)
        return list(results[:count])

    @classmethod
    def pvalues(cls, m, n, values):
        return cls._five("CvMTestPVal", m, n, values)

    @classmethod
    def asymptotic(cls, m, n, values):
        return cls._five("CvMTestPValAsymp", m, n, values)

    @classmethod
    def statistic_ties(cls, x, y):
        result = ctypes.c_double()
        cls.lib.CvMTestStatTies((ctypes.c_double * len(x))(*x), ctypes.byref(ctypes.c_int(len(x))),
                                (ctypes.c_double * len(y))(*y), ctypes.byref(ctypes.c_int(len(y))),
                                ctypes.byref(result))
        return result.value

    @classmethod
    def pvalues_ties(cls, x, y, values):
        count = len(values)
        results = (ctypes.c_double * max(count, 1))()
        cls.lib.CvMTestPValTies((ctypes.c_double * len(x))(*x), ctypes.byref(ctypes.c_int(len(x))),
                                (ctypes.c_double * len(y))(*y), ctypes.byref(ctypes.c_int(len(y))),
                                (ctypes.c_double * max(count, 1))(*values), ctypes.byref(ctypes.c_int(count)),
                                results)
        return list(results[:count])

    @classmethod
    def statistic(cls, x, y):
        result = ctypes.c_double()
        cls.lib.CvMTestStat((ctypes.c_double * len(x))(*x), ctypes.byref(ctypes.c_int(len(x))),
                            (ctypes.c_double * len(y))(*y), ctypes.byref(ctypes.c_int(len(y))),
                            ctypes.byref(result))
        return result.value


@unittest.skipIf(C.lib is None, "QUORVANE_LIBRARY is not set")
class AgainstBruteForce(unittest.TestCase):
    """Every attainable value of small sizes, against all lattice paths."""

    def test_pvalues_at_every_attainable_value(self):
        for m, n in SMALL_SIZES:
            null = ExactNull(m, n)
            with self.subTest(m=m, n=n):
                got = quorvane.pvalue(m, n, [float(null.real(u)) for u in null.values])
                self.assertEqual(got.method, "exact")
                self.assertEqual(list(got), [null.pvalue(u) for u in null.values])

    def test_critical_values_at_levels_around_every_probability(self):
        for m, n in SMALL_SIZES:
            null = ExactNull(m, n)
            smallest = null.pvalue(null.values[-1])
            levels = [1.0, 0.5, 0.1, 0.05, 0.01, smallest, smallest / 2, 0.0]
            levels += [null.pvalue(u) for u in null.values]
            with self.subTest(m=m, n=n):
                got = quorvane.critical_value(m, n, levels)
                self.assertEqual(got.method, "exact")
                for alpha, value, prob in zip(levels, got, got.probabilities):
                    u = null.critical(alpha)
                    if u is None:
                        self.assertEqual((value, prob), (math.inf, 0.0), alpha)
                    else:
                        self.assertAlmostEqual(value, float(null.real(u)), delta=4e-16 * value, msg=alpha)
                        self.assertEqual(prob, null.pvalue(u), alpha)

    def test_cvm_2samp_on_random_samples(self):
        rng = random.Random(20261222)
        for m, n in [(2, 3), (4, 6), (5, 7), (6, 6), (1, 9)]:
            null = ExactNull(m, n)
            for _ in range(5):
                x = [rng.uniform(-5, 5) for _ in range(m)]
                y = [rng.uniform(-5, 5) for _ in range(n)]
                exact = statistic(x, y)
                u = exact / null.unit
                with self.subTest(x=x, y=y):
                    r = quorvane.cvm_2samp(x, y)
                    self.assertEqual((r.m, r.n, r.method), (m, n, "exact"))
                    self.assertAlmostEqual(r.statistic, float(exact), delta=4e-16 * float(exact))
                    self.assertEqual(r.pvalue, null.pvalue(u))

    def test_complete_separation_gives_one_fifth(self):
        r = quorvane.cvm_2samp([1, 2], [3, 4, 5])
        self.assertEqual(r.pvalue, 0.2)  # 2 of the 10 orders are as extreme
        self.assertAlmostEqual(r.statistic, 13 / 30, delta=1e-16)
        self.assertEqual(quorvane.cvm_2samp([3, 4, 5], [1, 2]).pvalue, 0.2)


@unittest.skipIf(C.lib is None, "QUORVANE_LIBRARY is not set")
class AgainstTheCLibrary(unittest.TestCase):
    def test_ten_thousand_statistic_values(self):
        rng = random.Random(7)
        t = [rng.uniform(-0.1, 2.0) for _ in range(10000)]
        got = quorvane.pvalue(20, 30, t)
        self.assertEqual(len(got), 10000)
        self.assertEqual(list(got), C.pvalues(20, 30, t))
        self.assertEqual(list(quorvane.pvalue(20, 30, t, method="asymptotic")), C.asymptotic(20, 30, t))

    def test_ten_thousand_sample_values(self):
        rng = random.Random(8)
        x = [rng.gauss(0, 1) for _ in range(5000)]
        y = [rng.gauss(0.05, 1) for _ in range(5000)]
        r = quorvane.cvm_2samp(x, y)
        self.assertEqual(r.statistic, C.statistic(x, y))
        # C(10000, 5000) is beyond the double range: no exact result exists.
        self.assertEqual(r.method, "asymptotic")
        self.assertEqual(r.pvalue, C.asymptotic(5000, 5000, [r.statistic])[0])

    def test_ties_follow_the_tie_aware_c_functions(self):
        x, y = [1.0, 2.0, 2.0, 3.0], [2.0, 3.0, 4.0]
        r = quorvane.cvm_2samp(x, y)
        self.assertEqual(r.statistic, C.statistic_ties(x, y))
        self.assertEqual(r.pvalue, C.pvalues_ties(x, y, [r.statistic])[0])
        self.assertEqual((r.method, r.distinct), ("exact", 4))


@unittest.skipIf(C.lib is None, "QUORVANE_LIBRARY is not set")
class Methods(unittest.TestCase):
    def test_a_permutation_test_cut_short_by_the_time_limit(self):
        # Far more resamples than a tenth of a second allows: the answer is
        # that of the first R' resamples, and the result says R' (the same
        # answer without a limit) and why the exact method did not answer:
        # the planner's budget, not the permutation test's time limit; a
        # forced permutation test names no exact method.
        rng = random.Random(6)
        values = [rng.randint(0, 30) for _ in range(120)]
        x, y = values[:60], values[60:]
        limits = dict(resamples=2000000000, max_time=0.1)
        for name, options, fallback in [("budget", dict(max_memory="64K"), "budget"),
                                        ("forced", dict(method="permutation"), None)]:
            with self.subTest(name):
                cut = quorvane.cvm_2samp(x, y, **options, **limits)
                self.assertEqual((cut.method, cut.fallback, cut.status), ("permutation", fallback, "ok"))
                self.assertLess(cut.resamples, 2000000000)
                again = quorvane.cvm_2samp(x, y, "permutation", resamples=cut.resamples)
                self.assertEqual((again.pvalue, again.standard_error), (cut.pvalue, cut.standard_error))
        # The same through a batch.
        import numpy as np
        frame = quorvane.cvm_batch(np.array(values, dtype=float).reshape(-1, 1), ["AB"[i >= 60] for i in range(120)],
                                   max_memory="64K", **limits)
        self.assertEqual((frame.method[0], frame.fallback[0]), ("permutation", "budget"))
        self.assertLess(frame.resamples[0], 2000000000)
        # Samples wholly apart: no resample reaches the statistic, so the
        # p-value is the floor 1/(R' + 1) of the resamples counted, a bound.
        apart = quorvane.cvm_2samp([1.0] * 40 + [2.0] * 40, [3.0] * 40 + [4.0] * 40, max_memory="64K", **limits)
        self.assertEqual((apart.pvalue, apart.pvalue_bound), (1 / (apart.resamples + 1), "upper"))
        # Five levels at 4000 a sample fit the default budget and take the
        # exact method far longer than a millisecond: the time limit stopped it.
        rng = random.Random(7)
        slow = quorvane.cvm_2samp([rng.randint(1, 5) for _ in range(4000)], [rng.randint(1, 5) for _ in range(4001)],
                                  resamples=2000000000, max_time=0.001)
        self.assertEqual((slow.method, slow.fallback), ("permutation", "time_limit"))
        self.assertLess(slow.resamples, 2000000000)

    def test_auto_under_a_small_budget_reports_the_asymptotic_method(self):
        t = [0.1, 0.3, 1.0]
        got = quorvane.pvalue(60, 61, t, max_memory="1M")
        self.assertEqual(got.method, "asymptotic")
        self.assertEqual(list(got), C.asymptotic(60, 61, t))
        # A p-value near 0.27: the exact p-value of this one statistic needs more than 1 MiB (one near 1,
        # such as a shift of 0.5, is found within it).
        r = quorvane.cvm_2samp(list(range(60)), [i + 4.5 for i in range(61)], max_memory=1 << 20)
        self.assertEqual(r.method, "asymptotic")
        # The shift of 0.5: exact within 1 MiB (the answer of no budget),
        # asymptotic within 1 KiB.
        x, y = list(range(60)), [i + 0.5 for i in range(61)]
        r = quorvane.cvm_2samp(x, y, max_memory=1 << 20)
        self.assertEqual((r.method, r.pvalue), ("exact", quorvane.pvalue(60, 61, r.statistic, max_memory=None)))
        r = quorvane.cvm_2samp(x, y, max_memory=1 << 10)
        self.assertEqual((r.method, r.fallback), ("asymptotic", "budget"))
        self.assertEqual(r.pvalue, C.asymptotic(60, 61, [r.statistic])[0])
        self.assertEqual(quorvane.pvalue(60, 61, 0.3, max_memory=1024).method, "asymptotic")

    def test_exact_under_the_same_budget_stops(self):
        with self.assertRaisesRegex(quorvane.BudgetExceeded, "60 and 61 needs more than 1 MiB"):
            quorvane.pvalue(60, 61, 0.3, method="exact", max_memory="1M")
        with self.assertRaises(MemoryError):  # BudgetExceeded is a MemoryError
            quorvane.critical_value(60, 61, 0.05, method="exact", max_memory=1 << 20)
        # A correct call afterwards: nothing was left behind.
        self.assertEqual(quorvane.pvalue(2, 3, 0.43333333333333335, method="exact"), 0.2)

    def test_budget_forms_agree(self):
        def method(budget):
            return quorvane.pvalue(30, 31, 0.3, max_memory=budget).method

        # The least budget in bytes under which the exact tabulation succeeds.
        lo, hi = 1, 1 << 30
        self.assertEqual((method(lo), method(hi)), ("asymptotic", "exact"))
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if method(mid) == "exact":
                hi = mid
            else:
                lo = mid
        need = hi
        kib = -(-need // 1024)
        for budget, expected in [(need, "exact"), (need - 1, "asymptotic"), (str(need), "exact"),
                                 ("%dK" % kib, "exact"), ("%dK" % (kib - 1), "asymptotic"),
                                 ("%d KiB" % kib, "exact"), ("%dkB" % (kib - 1), "asymptotic"),
                                 ("1M", "exact" if need <= 1 << 20 else "asymptotic"),
                                 ("1G", "exact"), ("1GiB", "exact"), (None, "exact"), (0, "exact")]:
            with self.subTest(budget=budget):
                self.assertEqual(method(budget), expected)

    def test_sizes_beyond_the_exact_range(self):
        self.assertEqual(quorvane.pvalue(10**6, 10**6, 0.5).method, "asymptotic")
        with self.assertRaisesRegex(ValueError, "beyond the range of the exact computation"):
            quorvane.pvalue(10**6, 10**6, 0.5, method="exact")

    def test_asymptotic_method_on_request(self):
        got = quorvane.pvalue(5, 7, [0.2, 0.5], method="asymptotic")
        self.assertEqual((got.method, list(got)), ("asymptotic", C.asymptotic(5, 7, [0.2, 0.5])))
        r = quorvane.cvm_2samp([1, 2], [3, 4, 5], method="asymptotic")
        self.assertEqual((r.method, r.pvalue), ("asymptotic", C.asymptotic(2, 3, [r.statistic])[0]))

    def test_asymptotic_critical_values_are_the_boundary_of_the_tail(self):
        levels = [0.1, 0.05, 0.01, 0.001]
        for m, n, budget in [(60, 61, "1K"), (100, 102, "64M")]:
            got = quorvane.critical_value(m, n, levels, max_memory=budget)
            self.assertEqual((got.method, got.fallback), ("asymptotic", "budget"))
            for alpha, value, prob in zip(levels, got, got.probabilities):
                with self.subTest(m=m, alpha=alpha):
                    self.assertEqual(prob, C.asymptotic(m, n, [value])[0])
                    self.assertLessEqual(prob, alpha)
                    below = math.nextafter(value, 0.0)
                    self.assertGreater(C.asymptotic(m, n, [below])[0], alpha)
        edge = quorvane.critical_value(5, 7, [1.0, 0.0], method="asymptotic")
        self.assertEqual(edge.probabilities, [1.0, 0.0])
        self.assertEqual(edge[1], math.inf)
        self.assertEqual(C.asymptotic(5, 7, [edge[0]])[0], 1.0)


@unittest.skipIf(C.lib is None, "QUORVANE_LIBRARY is not set")
class Shapes(unittest.TestCase):
    def test_a_number_gives_a_float_a_sequence_a_list(self):
        p = quorvane.pvalue(2, 3, 0.43333333333333335)
        self.assertIsInstance(p, float)
        self.assertEqual((p, p.method), (0.2, "exact"))
        for t in ([0.43333333333333335, 0.0], (0.43333333333333335, 0.0), array.array("d", [0.43333333333333335, 0.0]),
                  (v for v in [0.43333333333333335, 0.0])):
            with self.subTest(kind=type(t).__name__):
                got = quorvane.pvalue(2, 3, t)
                self.assertIsInstance(got, list)
                self.assertEqual(list(got), [0.2, 1.0])
        c = quorvane.critical_value(2, 3, 0.2)
        self.assertIsInstance(c, float)
        self.assertEqual((c.probability, c.method), (0.2, "exact"))
        self.assertEqual(list(quorvane.pvalue(2, 3, [])), [])
        self.assertEqual(quorvane.pvalue(2, 3, [math.inf, -math.inf]), [0.0, 1.0])

    def test_results_survive_pickling_and_copying(self):
        # Results cross process boundaries (multiprocessing) and get copied.
        import copy
        import pickle
        results = [quorvane.pvalue(2, 3, 0.43333333333333335), quorvane.pvalue(2, 3, [0.43333333333333335, 0.0]),
                   quorvane.critical_value(2, 3, 0.2), quorvane.critical_value(2, 3, [0.2, 1.0]),
                   quorvane.cvm_2samp([1, 2], [3, 4, 5])]
        for r in results:
            for clone in (pickle.loads(pickle.dumps(r)), copy.copy(r), copy.deepcopy(r)):
                with self.subTest(result=repr(r)):
                    self.assertEqual(type(clone), type(r))
                    self.assertEqual(repr(clone), repr(r))

    def test_numpy_scalars_and_arrays(self):
        import numpy  # the suite needs numpy: a missing numpy fails here
        got = quorvane.pvalue(numpy.int32(2), numpy.int64(3), numpy.array([0.43333333333333335, 0.0]))
        self.assertEqual(list(got), [0.2, 1.0])
        self.assertEqual(quorvane.pvalue(2, 3, numpy.float64(0.43333333333333335)), 0.2)
        self.assertEqual(quorvane.cvm_2samp(numpy.array([1.0, 2.0]), numpy.array([3.0, 4.0, 5.0])).pvalue, 0.2)


@unittest.skipIf(C.lib is None, "QUORVANE_LIBRARY is not set")
class WithoutNumpy(unittest.TestCase):
    """numpy is optional: a child that cannot import it gets the same results."""

    CALLS = ("quorvane.cvm_2samp([1, 2, 2, 3], [2, 3, 4])",
             "quorvane.cvm_2samp(array.array('d', [1, 2, 2, 3]), memoryview(array.array('i', [2, 3, 4])))",
             "quorvane.cvm_2samp([1, math.nan, 5, 2, 3], [2, 3, 4], nan_policy='omit')",
             "quorvane.cvm_2samp([1, math.nan], [2, 3])",
             "quorvane.pvalue(5, 7, [0.1, 0.3])", "quorvane.critical_value(5, 7, [0.05, 0.5])",
             "list(quorvane.adjust([0.125, 0.5, 0.25], 'bh'))")

    def test_the_same_results_without_numpy(self):
        code = ("import sys; sys.modules['numpy'] = None\n"
                "import array, math, quorvane\n"
                "assert quorvane._convert.np is None\n"
                + "".join("print(repr(%s))\n" % call for call in self.CALLS)
                + "try:\n    quorvane.cvm_2samp([1.0, True], [2.0])\n"
                  "except TypeError as e:\n    print(e)\n")
        child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                               env=dict(os.environ, PYTHONPATH=os.path.dirname(HERE)))
        self.assertEqual(child.returncode, 0, child.stderr)
        lines = child.stdout.splitlines()
        self.assertEqual(len(lines), len(self.CALLS) + 1)
        for call, line in zip(self.CALLS, lines):
            with self.subTest(call=call):
                expected = repr(eval(call, {"quorvane": quorvane, "array": array, "math": math}))
                self.assertEqual(line, expected.replace("array([", "[").replace("])", "]"))
        self.assertEqual(lines[-1], "x[1] must be a real number, not bool True")


class Errors(unittest.TestCase):
    """Bad input raises ValueError naming the argument, before any C call."""

    CASES = [
        # (function, args, kwargs, message)
        ("pvalue", (0, 3, 0.1), {}, r"m must be at least 1, not 0"),
        ("pvalue", (3, -2, 0.1), {}, r"n must be at least 1, not -2"),
        ("pvalue", (1.5, 3, 0.1), {}, r"m must be an integer, not float"),
        ("pvalue", ("3", 3, 0.1), {}, r"m must be an integer, not str"),
        ("pvalue", (True, 3, 0.1), {}, r"m must be an integer, not bool"),
        ("pvalue", (2**31 - 1, 1, 0.1), {}, r"m \+ n must be at most 2147483647"),
        ("pvalue", (3, 3, math.nan), {}, r"^t is NaN"),
        ("pvalue", (3, 3, [0.1, math.nan]), {}, r"t\[1\] is NaN"),
        ("pvalue", (3, 3, "0.1"), {}, r"t must be a real number, not str"),
        ("pvalue", (3, 3, [0.1, None]), {}, r"t\[1\] is NaN or missing"),
        ("pvalue", (3, 3, 0.1), {"method": "fast"}, r"method must be one of 'auto', 'exact', 'asymptotic'"),
        ("pvalue", (3, 3, 0.1), {"max_memory": -1}, r"max_memory must be 0 \(no limit\) or at least one byte"),
        ("pvalue", (3, 3, 0.1), {"max_memory": math.nan}, r"max_memory must be 0 \(no limit\) or at least one byte"),
        ("pvalue", (3, 3, 0.1), {"max_memory": 0.5}, r"max_memory must be 0 \(no limit\) or at least one byte"),
        ("pvalue", (3, 3, 0.1), {"max_memory": "lots"}, r"max_memory must be a byte count"),
        ("pvalue", (3, 3, 0.1), {"max_memory": [1]}, r"max_memory must be a number of bytes"),
        ("critical_value", (3, 3, 1.5), {}, r"alpha must lie between 0 and 1, not 1.5"),
        ("critical_value", (3, 3, [0.1, -0.1]), {}, r"alpha\[1\] must lie between 0 and 1"),
        ("critical_value", (3, 3, math.nan), {}, r"alpha must lie between 0 and 1, not nan"),
        ("critical_value", (0, 3, 0.1), {}, r"m must be at least 1"),
        ("cvm_2samp", ([], [1.0]), {}, r"x is empty"),
        ("cvm_2samp", ([1.0], []), {}, r"y is empty"),
        ("cvm_2samp", ([1.0, math.nan], [2.0]), {"nan_policy": "raise"}, r"x\[1\] is NaN"),
        ("cvm_2samp", ([1.0], [2.0]), {"nan_policy": "ignore"}, r"nan_policy must be one of"),
        ("cvm_2samp", ([1.0], [2.0]), {"resamples": 0}, r"resamples must be at least 1"),
        ("cvm_2samp", ([1.0], [2.0]), {"threads": -1}, r"threads must be at least 0"),
        ("cvm_2samp", ([1.0], [2.0]), {"max_time": -1.0}, r"max_time must be 0 \(no limit\) or a positive"),
        ("cvm_2samp", ([1.0], [2.0]), {"seed": 2**31}, r"seed must be a 32-bit signed integer"),
        ("pvalue", (3, 3, 0.1), {"method": "permutation"}, r"method must be one of 'auto', 'exact', 'asymptotic'"),
        ("cvm_2samp", ([1.0], [2.0, -math.inf]), {}, r"y\[1\] is infinite"),
        ("cvm_2samp", ([1.0, "2"], [3.0]), {}, r"x\[1\] must be a real number, not str"),
        ("cvm_2samp", ([1.0, 1j], [3.0]), {}, r"x\[1\] must be a real number, not complex"),
        ("cvm_2samp", (1.0, [3.0]), {}, r"x must be a sequence of numbers, not float"),
        ("cvm_2samp", ([1.0], None), {}, r"y must be a sequence of numbers, not NoneType"),
        ("cvm_2samp", ([1.0], [2.0]), {"method": None}, r"method must be one of"),
    ]

    def test_every_bad_argument(self):
        for name, args, kwargs, message in self.CASES:
            with self.subTest(function=name, args=args, kwargs=kwargs):
                with self.assertRaisesRegex(ValueError, message):
                    getattr(quorvane, name)(*args, **kwargs)


class FakeLibrary:
    """Stands in for the C library to inject what it reports: a status, the
    method that answered, NaN results. Each function runs the real one first."""

    # name: (index of the results, of method_used, of status) among the arguments
    LAYOUT = {"CvMTestTwoSample": (11, 13, 14), "CvMTestPValAuto": (9, 10, 11), "CvMTestCritValAuto": (9, 11, 12)}

    def __init__(self, status, used, nan=False):
        real = _native.library()
        for name, (results, used_at, status_at) in self.LAYOUT.items():
            setattr(self, name, self._wrap(getattr(real, name), results, used_at, status_at, status, used, nan))
        # The plan, which tells why the exact method did not answer a
        # permutation test cut short, is the real one.
        self.CvMTestBatchPlan = real.CvMTestBatchPlan

    @staticmethod
    def _wrap(function, results, used_at, status_at, status, used, nan):
        def call(*args):
            function(*args)
            ctypes.cast(args[status_at], ctypes.POINTER(ctypes.c_int))[0] = status
            ctypes.cast(args[used_at], ctypes.POINTER(ctypes.c_int))[0] = used
            if nan:
                ctypes.cast(args[results], ctypes.POINTER(ctypes.c_double))[0] = math.nan
        return call


@unittest.skipIf(C.lib is None, "QUORVANE_LIBRARY is not set")
class ReportedFailures(unittest.TestCase):
    """What the module makes of each status the C layer reports."""

    CALLS = [
        ("cvm_2samp", lambda **kw: quorvane.cvm_2samp([1, 2], [3, 4, 5], **kw)),
        ("pvalue", lambda **kw: quorvane.pvalue(5, 7, 0.3, **kw)),
        ("critical_value", lambda **kw: quorvane.critical_value(5, 7, 0.05, **kw)),
    ]

    def run_with(self, fake, call):
        original = _native.library
        _native.library = lambda: fake
        try:
            return call()
        finally:
            _native.library = original

    def test_statuses_without_an_answer_raise(self):
        n = _native
        cases = [(n.STATUS_NO_MEMORY, MemoryError, "memory exhausted"),
                 (n.STATUS_BUDGET, quorvane.BudgetExceeded, "needs more than 1 GiB of memory"),
                 (n.STATUS_TIME_LIMIT, quorvane.TimeLimitExceeded, "would take more than 2 s"),
                 (n.STATUS_OUT_OF_RANGE, ValueError, "beyond the range of the exact computation"),
                 (n.STATUS_BAD_SIZES, ValueError, "out of the supported range"),
                 (n.STATUS_BAD_ARGUMENT, ValueError, "refused an argument"),
                 (n.STATUS_INTERNAL, RuntimeError, "internal failure"),
                 (99, RuntimeError, r"internal failure .*\(status 99\)")]
        for status, error, message in cases:
            for name, call in self.CALLS:
                with self.subTest(status=status, call=name):
                    with self.assertRaisesRegex(error, message):
                        self.run_with(FakeLibrary(status, n.METHOD_NONE),
                                      lambda: call(method="exact", max_time=2))

    def test_statuses_with_an_answer_name_the_method_and_the_reason(self):
        n = _native
        for status, reason in [(n.STATUS_OK, None), (n.STATUS_BUDGET, "budget"),
                               (n.STATUS_TIME_LIMIT, "time_limit"), (n.STATUS_OUT_OF_RANGE, "out_of_range")]:
            for used, method in [(n.METHOD_EXACT, "exact"), (n.METHOD_ASYMPTOTIC, "asymptotic"),
                                 (n.METHOD_PERMUTATION, "permutation")]:
                for name, call in self.CALLS:
                    with self.subTest(status=status, used=used, call=name):
                        got = self.run_with(FakeLibrary(status, used), call)
                        self.assertEqual((got.method, got.fallback), (method, reason))

    def test_nan_from_an_answered_call_is_an_error(self):
        for name, call in self.CALLS:
            with self.subTest(call=name):
                with self.assertRaisesRegex(RuntimeError, "gave NaN"):
                    self.run_with(FakeLibrary(_native.STATUS_OK, _native.METHOD_EXACT, nan=True), call)

    @unittest.skipIf(SANITIZED, "an address-space limit defeats the sanitizer's shadow memory")
    def test_real_exhaustion_without_a_budget(self):
        # A child with 600 MiB of address space asks for a tabulation of
        # several GiB with no budget (two values: the whole table): the
        # library runs out and says so.
        code = ("import quorvane\n"
                "try:\n"
                "    quorvane.pvalue(100, 102, [0.3, 0.4], max_memory=None)\n"
                "except MemoryError as e:\n"
                "    print('MemoryError:', e)\n")
        limit = 600 << 20

        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=240,
                               preexec_fn=limit_memory, env=dict(os.environ, PYTHONPATH=os.path.dirname(HERE)))
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertIn("MemoryError: memory exhausted", child.stdout)


@unittest.skipIf(C.lib is None, "QUORVANE_LIBRARY is not set")
class Ties(unittest.TestCase):
    """Tied samples against every labelling of the pooled observations."""

    @staticmethod
    def patterns():
        rng = random.Random(20261223)
        yield "one value everywhere", [2.0] * 4, [2.0] * 5
        yield "ties within one sample", [1.0, 1.0, 1.0, 3.0], [2.0, 4.0, 5.0]
        yield "ties across both", [1.0, 2.0, 2.0, 3.0], [2.0, 3.0, 4.0]
        yield "one value repeated", [0.5, 7.0, 7.0, 1.5, 7.0], [7.0, 2.5, 7.0, 3.5, 9.0, 7.0]
        for k in range(8):
            m, n = rng.randint(1, 8), rng.randint(1, 8)
            levels = rng.randint(1, 5)
            yield ("random %d" % k, [float(rng.randint(1, levels)) for _ in range(m)],
                   [float(rng.randint(1, levels)) for _ in range(n)])

    def test_statistic_and_exact_pvalue_against_every_labelling(self):
        for label, x, y in self.patterns():
            null = TiedNull(x, y)
            with self.subTest(label, x=x, y=y):
                r = quorvane.cvm_2samp(x, y)
                self.assertEqual(r.method, "exact")
                self.assertEqual(r.distinct, len(set(x) | set(y)))
                self.assertAlmostEqual(r.statistic, float(null.observed * null.unit),
                                       delta=4e-16 * float(null.observed * null.unit))
                self.assertEqual(r.pvalue, float(null.tail(null.observed)))

    def test_the_order_of_the_input_does_not_matter(self):
        rng = random.Random(11)
        for label, x, y in self.patterns():
            first = quorvane.cvm_2samp(x, y)
            with self.subTest(label):
                for _ in range(3):
                    a, b = x[:], y[:]
                    rng.shuffle(a)
                    rng.shuffle(b)
                    for u, v in ((a, b), (b, a)):
                        again = quorvane.cvm_2samp(u, v)
                        self.assertEqual(tuple(again), tuple(first))

    def test_a_sample_against_itself(self):
        x = [1.0] * 30
        r = quorvane.cvm_2samp(x, x)
        self.assertEqual((r.statistic, r.pvalue), (0.0, 1.0))

    def test_permutation_test_near_the_exact_pvalue(self):
        x, y = [1.0, 2.0, 2.0, 3.0, 3.0, 5.0], [2.0, 3.0, 4.0, 4.0, 5.0, 6.0, 6.0]
        exact = float(TiedNull(x, y).tail(TiedNull(x, y).observed))
        r = quorvane.cvm_2samp(x, y, method="permutation", resamples=20000, seed=5)
        self.assertEqual((r.method, r.resamples), ("permutation", 20000))
        self.assertGreater(r.standard_error, 0.0)
        self.assertLess(abs(r.pvalue - exact), 4 * r.standard_error)
        for threads in (1, 2, 8):
            with self.subTest(threads=threads):
                again = quorvane.cvm_2samp(x, y, method="permutation", resamples=20000, seed=5, threads=threads)
                self.assertEqual((again.pvalue, again.standard_error), (r.pvalue, r.standard_error))
        extreme = quorvane.cvm_2samp([1.0] * 10, [2.0] * 10, method="permutation", resamples=200)
        self.assertGreaterEqual(extreme.pvalue, 1 / 201)  # never 0


@unittest.skipIf(C.lib is None, "QUORVANE_LIBRARY is not set")
class LibraryLookup(unittest.TestCase):
    """The search order, each case in a fresh interpreter."""

    def where(self, package_parent, env):
        code = "import quorvane; print(quorvane.library_path())"
        child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                               env=dict(env, PYTHONPATH=package_parent), cwd=tempfile.gettempdir())
        return child

    def copy_package(self, directory):
        target = os.path.join(directory, "quorvane")
        os.mkdir(target)
        source = os.path.join(os.path.dirname(HERE), "quorvane")
        for name in os.listdir(source):
            if name.endswith(".py"):
                with open(os.path.join(source, name), "rb") as f, open(os.path.join(target, name), "wb") as g:
                    g.write(f.read())
        return target

    def test_environment_variable_first(self):
        child = self.where(os.path.dirname(HERE), os.environ)
        self.assertEqual(child.stdout.strip(), os.environ["QUORVANE_LIBRARY"], child.stderr)

    def test_beside_the_package(self):
        with tempfile.TemporaryDirectory() as top:
            package = self.copy_package(top)
            os.symlink(os.path.realpath(os.environ["QUORVANE_LIBRARY"]), os.path.join(package, _native._SONAME))
            env = {k: v for k, v in os.environ.items() if k != "QUORVANE_LIBRARY"}
            child = self.where(top, env)
            self.assertEqual(child.stdout.strip(), os.path.join(package, _native._SONAME), child.stderr)

    def test_a_wrong_environment_variable_is_an_error(self):
        env = dict(os.environ, QUORVANE_LIBRARY="/nonexistent/" + _native._SONAME)
        child = self.where(os.path.dirname(HERE), env)
        self.assertNotEqual(child.returncode, 0)
        self.assertIn("QUORVANE_LIBRARY names '/nonexistent/%s', which cannot be loaded" % _native._SONAME,
                      child.stderr)


class Docstrings(unittest.TestCase):
    @unittest.skipIf(C.lib is None, "QUORVANE_LIBRARY is not set")
    def test_the_examples_run(self):
        import doctest
        import importlib
        import pkgutil
        # The package and every module it is made of (the functions' examples
        # live in the modules that define them).
        modules = [quorvane] + [importlib.import_module("quorvane." + info.name)
                                for info in pkgutil.iter_modules(quorvane.__path__)]
        for module in modules:
            with self.subTest(module=module.__name__):
                failures, _ = doctest.testmod(module, extraglobs={"quorvane": quorvane})
                self.assertEqual(failures, 0)
        # The functions' own examples are found, not only the package's.
        self.assertGreater(sum(doctest.testmod(m, extraglobs={"quorvane": quorvane}).attempted for m in modules[1:]),
                           0)

    def test_everything_public_is_documented(self):
        for name in quorvane.__all__:
            obj = getattr(quorvane, name)
            if callable(obj):
                with self.subTest(name=name):
                    self.assertTrue((obj.__doc__ or "").strip())


if __name__ == "__main__":
    unittest.main()
