"""Progress of batches, and the finished tests of an interrupted one. The
interruptions come from the progress function itself, at a count it has
seen, so nothing depends on timing."""

import ctypes
import os
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

import quorvane  # noqa: E402

CHILD_ENV = dict(os.environ, PYTHONPATH=os.path.dirname(HERE))


def three_tests():
    """Three permutation tests of about two seconds each on one thread, run one
    after another: when the first is counted the next has just begun, so an
    interruption then finds one test finished and two not."""
    values = [float(i % 7) for i in range(300)] + [float(i % 5) for i in range(300)] + \
        [float(i % 6) for i in range(300)]
    return pd.DataFrame({"v": values, "g": ["a"] * 300 + ["b"] * 300 + ["c"] * 300})


LONG = dict(method="permutation", resamples=3 * 10**6, threads=1)


class Counts(unittest.TestCase):
    def test_a_function_sees_the_counts_up_to_the_total(self):
        data = pd.read_csv(os.path.join(os.path.dirname(os.path.dirname(HERE)), "examples", "data",
                                        "iris_species.csv"))
        seen = []
        frame = quorvane.cvm_batch(data, "species", progress=lambda done, total: seen.append((done, total)))
        self.assertEqual(seen[-1], (12, 12))
        self.assertEqual({total for _, total in seen}, {12})
        self.assertEqual([done for done, _ in seen], sorted(done for done, _ in seen))
        pd.testing.assert_frame_equal(frame, quorvane.cvm_batch(data, "species"))

    def test_true_shows_a_line_or_a_bar_on_standard_error(self):
        # Standard error is a pipe here: the last state stays on a line of
        # its own, so what is printed next starts a line; the bar counts
        # tests and shows no rate of a share of the work.
        script = ("import quorvane, sys\n{block}\n"
                  "quorvane.cvm_batch([[1.0], [2.0], [3.0], [4.0]], ['a', 'a', 'b', 'b'], progress=True)\n"
                  "print('next', file=sys.stderr)\n")
        for label, block, expected in [("without tqdm", "sys.modules['tqdm'] = None", "quorvane: 1/1 tests"),
                                       ("with tqdm", "import tqdm", "1/1 tests")]:
            with self.subTest(label):
                child = subprocess.run([sys.executable, "-c", script.format(block=block)], capture_output=True,
                                       timeout=120)
                err = child.stderr.decode("utf-8")
                self.assertEqual(child.returncode, 0, err)
                self.assertIn(expected, err)
                # The bytes as written: a carriage return would leave "next"
                # after the cleared bar on the same line.
                self.assertRegex(err, r"tests[^\r\n]*\nnext\n$")
                self.assertNotRegex(err, r"/s\b|/100")
                self.assertEqual(child.stdout, b"")

    def test_one_test_with_progress_is_the_direct_call(self):
        x, y = [1.0, 2.0, 2.0, 5.0], [3.0, 4.0, 5.0]
        for method in ("exact", "permutation", "asymptotic"):
            with self.subTest(method=method):
                seen = []
                watched = quorvane.cvm_2samp(x, y, method, progress=lambda done, total: seen.append((done, total)))
                self.assertEqual(repr(watched), repr(quorvane.cvm_2samp(x, y, method)))
                self.assertEqual(seen[-1], (1, 1))

    def test_an_error_of_the_progress_function_stops_the_batch_and_passes_on(self):
        def broken(done, total):
            raise ValueError("display failed at %d of %d" % (done, total))

        with self.assertRaisesRegex(ValueError, r"display failed at 0 of 3"):  # the first call, at the start
            quorvane.cvm_batch(three_tests(), "g", progress=broken, **LONG)
        # The library returned before the error passed on: the module still answers.
        self.assertEqual(float(quorvane.pvalue(2, 3, 0.43333333333333335, method="exact")), 0.2)

    def test_bad_progress_argument(self):
        with self.assertRaisesRegex(TypeError, "progress must be True, False, None or a function"):
            quorvane.cvm_batch([[1.0], [2.0]], ["a", "b"], progress="yes")


class Interrupted(unittest.TestCase):
    def test_the_finished_tests_are_kept_and_the_rest_marked(self):
        data = three_tests()

        def stop(done, total):
            if done >= 1:
                raise KeyboardInterrupt

        with self.assertRaises(quorvane.BatchInterrupted) as caught:
            quorvane.cvm_batch(data, "g", progress=stop, adjust="holm", **LONG)
        self.assertIsInstance(caught.exception, KeyboardInterrupt)
        partial = caught.exception.partial
        self.assertIs(quorvane.last_partial(), partial)
        self.assertEqual(len(partial), 3)
        finished = partial[partial.status == "ok"]
        cancelled = partial[partial.status == "cancelled"]
        self.assertGreaterEqual(len(finished), 1)
        self.assertGreaterEqual(len(cancelled), 1)
        self.assertEqual(len(finished) + len(cancelled), 3)
        for row in finished.itertuples():
            x = data.v[data.g == row.group_x].tolist()
            y = data.v[data.g == row.group_y].tolist()
            single = quorvane.cvm_2samp(x, y, LONG["method"], resamples=LONG["resamples"])
            self.assertEqual((row.statistic, row.pvalue, row.method), (single.statistic, single.pvalue,
                                                                        single.method))
        self.assertEqual(set(cancelled.method), {"none"})
        self.assertTrue(cancelled.pvalue.isna().all())
        self.assertTrue(partial.pvalue_adjusted.isna().all())  # the family is incomplete

    def test_a_real_sigint_raises_with_the_partial_result(self):
        script = (
            "import os, signal, sys\n"
            "sys.path.insert(0, %r)\n"
            "import quorvane\n"
            "from test_progress import three_tests, LONG\n"
            "def stop(done, total):\n"
            "    if done >= 1:\n"
            "        os.kill(os.getpid(), signal.SIGINT)\n"
            "try:\n"
            "    quorvane.cvm_batch(three_tests(), 'g', progress=stop, **LONG)\n"
            "except quorvane.BatchInterrupted as error:\n"
            "    print(' '.join(error.partial.status))\n"
            "    print(quorvane.last_partial() is error.partial)\n" % HERE)
        # SIGINT at its default in the child, whatever the parent ignores.
        child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300, env=CHILD_ENV,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.assertEqual(child.returncode, 0, child.stderr)
        statuses, same = child.stdout.split("\n")[:2]
        self.assertIn("ok", statuses.split())  # tests finish in no set order
        self.assertIn("cancelled", statuses.split())
        self.assertEqual(same, "True")

    def test_several_dimensions_count_their_tests(self):
        x = np.array([[0.5, 1.0], [1.5, 2.0], [2.5, 2.0], [4.0, 0.0]])
        y = np.array([[1.0, 2.0], [2.0, 3.0], [3.5, 1.0]])
        seen = []
        got = quorvane.cvm_2samp(x, y, progress=lambda done, total: seen.append((done, total)))
        self.assertEqual(seen[-1], (2, 2))
        for j in range(2):
            self.assertEqual(got.pvalue[j], quorvane.cvm_2samp(x[:, j], y[:, j]).pvalue)


def wine_columns(column, first, second):
    """The values of one wine measurement in two classes, in file order."""
    frame = pd.read_csv(os.path.join(os.path.dirname(os.path.dirname(HERE)), "examples", "data", "wine.csv"))
    return (frame[column][frame["class"] == first].to_numpy(dtype=float),
            frame[column][frame["class"] == second].to_numpy(dtype=float))


class WorkShare(unittest.TestCase):
    """The share of the planned work, from CvMTestBatchProgressWork: what the
    library reports for one long tabulation, and how a line shows it."""

    def run_work(self, x, y, threads):
        from quorvane import _native, _progress
        lib = ctypes.CDLL(_native.library_path())  # a handle of its own: its declarations stay here
        f = lib.CvMTestBatchProgressWork
        I, D = ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_double)
        f.argtypes = [D, I, I, I, D, D, I, I, I, I, _progress.WORK_PROGRESS, ctypes.c_void_p, D, I]
        f.restype = None
        data = (ctypes.c_double * (len(x) + len(y)))(*x, *y)
        sizes = (ctypes.c_int * 2)(len(x), len(y))
        results, info = (ctypes.c_double * 3)(), (ctypes.c_int * 3)()
        seen = []
        shown = _progress.Progress(lambda done, total: None, 1)
        original = shown._from_library_work

        def record(done, total, test, work_done, work_total, context):
            original(done, total, test, work_done, work_total, context)
            seen.append((done, test, shown.fraction))

        callback = _progress.WORK_PROGRESS(record)

        def ref(v, kind=ctypes.c_int):
            return ctypes.byref(kind(v))

        f(data, sizes, ref(1), ref(0), ref(0.0, ctypes.c_double), ref(0.0, ctypes.c_double), ref(threads),
          ref(1000), ref(0), None, callback, None, results, info)
        self.history = list(shown.history)
        return seen, list(results), list(info)

    def test_one_long_tabulation_reports_a_fraction_done(self):
        x, y = wine_columns("alcohol", "class_0", "class_1")
        direct = quorvane.cvm_2samp(x, y)
        for threads in (1, 3):
            with self.subTest(threads=threads):
                seen, results, info = self.run_work(x, y, threads)
                self.assertEqual(info[1], 1)  # exact
                self.assertEqual(results[1], direct.pvalue)
                inside = [f for done, test, f in seen if test == -1 and done == 0 and 0.05 < f < 0.95]
                self.assertGreaterEqual(len(inside), 5, seen)
                fractions = [f for _, _, f in seen]
                self.assertEqual(fractions, sorted(fractions))
                # The shares kept for the estimate, in time order, end at the whole.
                times = [t for t, _ in self.history]
                self.assertEqual(times, sorted(times))
                self.assertTrue(all(b - a >= 0.05 for a, b in zip(times, times[1:])), times)
                self.assertEqual([f for _, f in self.history], sorted(f for _, f in self.history))
                self.assertAlmostEqual(self.history[-1][1], 1.0, places=9)
                self.assertEqual(seen[-1][:2], (1, 0))
                self.assertAlmostEqual(seen[-1][2], 1.0, places=9)

    def test_the_line_estimates_the_time_left_from_the_share(self):
        from quorvane._progress import _Line
        cases = [("share", 3, 40, 0.12, 7.0, "quorvane: 3/40 tests, 12% done, 7 s, about 51 s left"),
                 ("one test", 0, 1, 0.25, 3.0, "quorvane: 0/1 tests, 25% done, 3 s, about 9 s left"),
                 ("nothing done yet", 0, 5, 0.0, 2.0, "quorvane: 0/5 tests, 0% done, 2 s"),
                 ("never 100% before the end", 4, 5, 0.9995, 10.0, "quorvane: 4/5 tests, 99% done, 10 s, about 0 s left"),
                 ("counts alone", 3, 40, None, 6.0, "quorvane: 3/40 tests, 6 s, about 74 s left"),
                 ("finished", 40, 40, 1.0, 9.0, "quorvane: 40/40 tests, 9 s")]
        for label, done, total, fraction, elapsed, expected in cases:
            with self.subTest(label):
                self.assertEqual(_Line.text("tests", done, total, fraction, elapsed), expected)
        # With the shares reported: the pace of the latter half, 10% at 4 s
        # to 30% at 8 s, 5% a second for the 70% left.
        self.assertEqual(_Line.text("tests", 3, 40, 0.3, 8.0, [(1.0, 0.02), (4.0, 0.1), (8.0, 0.3)]),
                         "quorvane: 3/40 tests, 30% done, 8 s, about 14 s left")

    def test_time_left_from_the_pace_of_the_latter_half(self):
        from quorvane._progress import time_left
        cases = [("the latter half's pace", [(1, 0.02), (4, 0.1), (8, 0.3)], 8, 14),
                 ("nothing before the half: the pace from 0 at 0 s", [(5, 0.2)], 6, 24),
                 ("a stall falls back to the average pace", [(1, 0.1), (8, 0.1)], 8, 72),
                 ("below 5% of the work", [(1, 0.01), (2, 0.049)], 2, None),
                 ("nothing reported", [], 3, None),
                 ("all done", [(1, 0.5), (2, 1.0)], 2, 0)]
        for label, history, elapsed, expected in cases:
            with self.subTest(label):
                got = time_left(elapsed, history)
                if expected is None:
                    self.assertIsNone(got)
                else:
                    self.assertAlmostEqual(got, expected, places=9)


if __name__ == "__main__":
    unittest.main()
