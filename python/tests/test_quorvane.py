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
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import quorvane  # noqa: E402
from quorvane import _native  # noqa: E402
from lattice_paths import ExactNull, statistic  # noqa: E402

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

    def test_ties_follow_the_c_library(self):
        x, y = [1.0, 2.0, 2.0, 3.0], [2.0, 3.0, 4.0]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", quorvane.TiesWarning)
            r = quorvane.cvm_2samp(x, y)
        self.assertEqual(r.statistic, C.statistic(x, y))
        self.assertEqual(r.pvalue, C.pvalues(4, 3, [r.statistic])[0])


@unittest.skipIf(C.lib is None, "QUORVANE_LIBRARY is not set")
class Methods(unittest.TestCase):
    def test_auto_under_a_small_budget_reports_the_asymptotic_method(self):
        t = [0.1, 0.3, 1.0]
        got = quorvane.pvalue(60, 61, t, max_memory="1M")
        self.assertEqual(got.method, "asymptotic")
        self.assertEqual(list(got), C.asymptotic(60, 61, t))
        r = quorvane.cvm_2samp(list(range(60)), [i + 0.5 for i in range(61)], max_memory=1 << 20)
        self.assertEqual(r.method, "asymptotic")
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
        for m, n, budget in [(60, 61, "1K"), (100, 102, "64M")]:
            got = quorvane.critical_value(m, n, [0.1, 0.05, 0.01, 0.001], max_memory=budget)
            self.assertEqual(got.method, "asymptotic")
            for alpha, value, prob in zip([0.1, 0.05, 0.01, 0.001], got, got.probabilities):
                with self.subTest(m=m, alpha=alpha):
                    self.assertEqual(prob, C.asymptotic(m, n, [value])[0])
                    self.assertLessEqual(prob, alpha)
                    below = math.nextafter(value, 0.0)
                    self.assertGreater(C.asymptotic(m, n, [below])[0], alpha)
        edge = quorvane.critical_value(5, 7, [1.0, 0.0], method="asymptotic")
        self.assertEqual((list(edge), edge.probabilities), ([0.0, math.inf], [1.0, 0.0]))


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

    def test_numpy_arrays_when_numpy_is_there(self):
        try:
            import numpy
        except ImportError:
            self.skipTest("numpy is not installed")
        got = quorvane.pvalue(numpy.int32(2), numpy.int64(3), numpy.array([0.43333333333333335, 0.0]))
        self.assertEqual(list(got), [0.2, 1.0])
        self.assertEqual(quorvane.pvalue(2, 3, numpy.float64(0.43333333333333335)), 0.2)
        self.assertEqual(quorvane.cvm_2samp(numpy.array([1.0, 2.0]), numpy.array([3.0, 4.0, 5.0])).pvalue, 0.2)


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
        ("pvalue", (3, 3, [0.1, None]), {}, r"t\[1\] must be a real number, not NoneType"),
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
        ("cvm_2samp", ([1.0, math.nan], [2.0]), {}, r"x\[1\] is NaN"),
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
    """Stands in for the C library to inject the failures it reports: NaN
    results and status codes."""

    def __init__(self, status=0, nan=False):
        self.status, self.nan = status, nan
        real = _native.library()
        self.CvMTestStat = self._wrap(real.CvMTestStat, result_index=4)
        self.CvMTestPValAsymp = self._wrap(real.CvMTestPValAsymp, result_index=4)
        self.CvMTestPValBudget = self._budgeted(real.CvMTestPValBudget)
        self.CvMTestCritValBudget = self._budgeted(real.CvMTestCritValBudget)

    def _wrap(self, function, result_index):
        def call(*args):
            function(*args)
            if self.nan:
                ctypes.cast(args[result_index], ctypes.POINTER(ctypes.c_double))[0] = math.nan
        return call

    def _budgeted(self, function):
        def call(m, n, values, count, budget, results, status):
            function(m, n, values, count, budget, results, status)
            if self.status:
                ctypes.cast(status, ctypes.POINTER(ctypes.c_int))[0] = self.status
                for i in range(ctypes.cast(count, ctypes.POINTER(ctypes.c_int))[0]):
                    results[i] = math.nan
            elif self.nan:
                results[0] = math.nan
        return call


@unittest.skipIf(C.lib is None, "QUORVANE_LIBRARY is not set")
class ReportedFailures(unittest.TestCase):
    """What the module makes of the failures the C layer reports."""

    def run_with(self, fake, call):
        original = _native.library
        _native.library = lambda: fake
        try:
            return call()
        finally:
            _native.library = original

    def test_nan_from_a_valid_call_raises_memory_error(self):
        calls = [
            lambda: quorvane.cvm_2samp([1, 2], [3, 4, 5]),
            lambda: quorvane.pvalue(5, 7, 0.3),
            lambda: quorvane.pvalue(5, 7, 0.3, method="asymptotic"),
            lambda: quorvane.critical_value(5, 7, 0.05),
        ]
        for call in calls:
            with self.subTest(call=call):
                with self.assertRaises(MemoryError):
                    self.run_with(FakeLibrary(nan=True), call)

    def test_status_codes(self):
        no_memory = FakeLibrary(status=_native.STATUS_NO_MEMORY)
        for method in ("auto", "exact"):
            with self.assertRaisesRegex(MemoryError, "memory exhausted"):
                self.run_with(no_memory, lambda: quorvane.pvalue(5, 7, 0.3, method=method))
        budget = FakeLibrary(status=_native.STATUS_BUDGET)
        got = self.run_with(budget, lambda: quorvane.pvalue(5, 7, 0.3))
        self.assertEqual((got.method, got), ("asymptotic", C.asymptotic(5, 7, [0.3])[0]))
        out_of_range = FakeLibrary(status=_native.STATUS_OUT_OF_RANGE)
        self.assertEqual(self.run_with(out_of_range, lambda: quorvane.critical_value(5, 7, 0.05)).method,
                         "asymptotic")

    @unittest.skipIf(SANITIZED, "an address-space limit defeats the sanitizer's shadow memory")
    def test_real_exhaustion_without_a_budget(self):
        # A child with 600 MiB of address space asks for a tabulation of
        # several GiB with no budget: the library runs out and says so.
        code = ("import quorvane\n"
                "try:\n"
                "    quorvane.pvalue(100, 102, 0.3, max_memory=None)\n"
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
    def test_shared_values_warn(self):
        cases = [
            ([1.0, 2.0, 3.0], [3.0, 4.0, 5.0], ["1 value occurs in both samples"]),
            ([1.0, 2.0, 3.0], [3.0, 4.0, 2.0], ["2 values occur in both samples"]),
            ([0.0, 2.0], [-0.0, 3.0], ["1 value occurs in both samples"]),
            ([1.0, 1.0], [2.0], []),  # ties within a sample only
            ([1.0, 2.0], [3.0], []),
        ]
        for x, y, expected in cases:
            with self.subTest(x=x, y=y):
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    quorvane.cvm_2samp(x, y)
                got = [str(w.message) for w in caught if issubclass(w.category, quorvane.TiesWarning)]
                self.assertEqual([g.split(";")[0] for g in got], expected)
                for g in got:
                    self.assertTrue(g.endswith("; the exact distribution assumes continuous data without ties"))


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
            os.symlink(os.path.realpath(os.environ["QUORVANE_LIBRARY"]), os.path.join(package, "libquorvane.so.1"))
            env = {k: v for k, v in os.environ.items() if k != "QUORVANE_LIBRARY"}
            child = self.where(top, env)
            self.assertEqual(child.stdout.strip(), os.path.join(package, "libquorvane.so.1"), child.stderr)

    def test_a_wrong_environment_variable_is_an_error(self):
        env = dict(os.environ, QUORVANE_LIBRARY="/nonexistent/libquorvane.so.1")
        child = self.where(os.path.dirname(HERE), env)
        self.assertNotEqual(child.returncode, 0)
        self.assertIn("QUORVANE_LIBRARY names '/nonexistent/libquorvane.so.1', which cannot be loaded",
                      child.stderr)


class Docstrings(unittest.TestCase):
    def test_everything_public_is_documented(self):
        for name in quorvane.__all__:
            obj = getattr(quorvane, name)
            if callable(obj):
                with self.subTest(name=name):
                    self.assertTrue((obj.__doc__ or "").strip())


if __name__ == "__main__":
    unittest.main()
