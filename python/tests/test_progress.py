"""Progress of batches, and the finished tests of an interrupted one. The
interruptions come from the progress function itself, at a count it has
seen, so nothing depends on timing."""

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
        script = ("import quorvane, sys\n{block}\n"
                  "quorvane.cvm_batch([[1.0], [2.0], [3.0], [4.0]], ['a', 'a', 'b', 'b'], progress=True)\n")
        for label, block, expected in [("without tqdm", "sys.modules['tqdm'] = None", "quorvane: 1/1 tests"),
                                       ("with tqdm", "import tqdm", "quorvane")]:
            with self.subTest(label):
                child = subprocess.run([sys.executable, "-c", script.format(block=block)], capture_output=True,
                                       text=True, timeout=120)
                self.assertEqual(child.returncode, 0, child.stderr)
                self.assertIn(expected, child.stderr)
                self.assertEqual(child.stdout, "")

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


if __name__ == "__main__":
    unittest.main()
