"""Long calls stop when asked: Ctrl-C in a child process, measured, and the
time limit."""

import ctypes
import os
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import quorvane  # noqa: E402

# pandas is loaded before the call: an interrupted batch hands back its
# finished rows as a DataFrame, and loading pandas is no part of stopping.
CHILD = """
import time, quorvane, pandas
print("ready", flush=True)
try:
    {call}
    print("finished", flush=True)
except quorvane.BatchInterrupted as error:
    assert "cancelled" in list(error.partial.status), list(error.partial.status)
    print("interrupted", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
# The module still works: the worker was joined and nothing is held.
print(float(quorvane.pvalue(2, 3, 0.43333333333333335, method="exact")), flush=True)
"""

# Calls that run for seconds on one thread (pvalue(250, 250) of two values,
# the full tabulation, about 4 s here, the permutation tests tens of
# seconds), interrupted 1.5 s in.
LONG_CALLS = [
    'quorvane.pvalue(250, 250, [0.5, 0.6], method="exact", max_memory=None, threads=1)',
    'quorvane.critical_value(250, 250, 0.05, method="exact", max_memory=None, threads=1)',
    'quorvane.cvm_2samp([float(i % 7) for i in range(3000)], [float(i % 5) for i in range(3000)], '
    'method="permutation", resamples=5 * 10**7, threads=1)',
    'quorvane.cvm_batch([[float(i % 7)] for i in range(4000)], [i % 2 for i in range(4000)], '
    'method="permutation", resamples=5 * 10**7, threads=1)',
]


class CtrlC(unittest.TestCase):
    def test_sigint_stops_a_long_call_within_half_a_second(self):
        for call in LONG_CALLS:
            with self.subTest(call=call):
                with subprocess.Popen([sys.executable, "-c", CHILD.format(call=call)], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True,
                                      env=dict(os.environ, PYTHONPATH=os.path.dirname(HERE))) as child:
                    self.interrupt(child, call)

    def interrupt(self, child, call):
        try:
            self.assertEqual(child.stdout.readline().strip(), "ready")
            time.sleep(1.5)  # well into the computation
            self.assertIsNone(child.poll(), "the call ended before the signal")
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            line = child.stdout.readline().strip()
            stopped = time.monotonic() - sent
            self.assertEqual(line, "interrupted")
            self.assertEqual(child.stdout.readline().strip(), "0.2")
            self.assertEqual(child.wait(timeout=60), 0, child.stderr.read())
            print("%s: stopped %.3f s after SIGINT" % (call[:40], stopped), file=sys.stderr)
            self.assertLess(stopped, 0.5)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()


class TimeLimit(unittest.TestCase):
    def test_auto_falls_back_and_exact_refuses(self):
        got = quorvane.pvalue(200, 200, [0.5, 1.0], max_time=0.2, max_memory=None)
        self.assertEqual((got.method, got.fallback), ("asymptotic", "time_limit"))
        lib = ctypes.CDLL(quorvane.library_path())
        expected = (ctypes.c_double * 2)()
        lib.CvMTestPValAsymp(ctypes.byref(ctypes.c_int(200)), ctypes.byref(ctypes.c_int(200)),
                             (ctypes.c_double * 2)(0.5, 1.0), ctypes.byref(ctypes.c_int(2)), expected)
        self.assertEqual(list(got), list(expected))
        with self.assertRaisesRegex(quorvane.TimeLimitExceeded, "200 and 200 would take more than 0.2 s"):
            quorvane.pvalue(200, 200, 0.5, method="exact", max_time=0.2, max_memory=None)
        # Sizes 200 and 210 with 44 distinct values, p near 0.03: the exact tabulation of this one
        # statistic runs for seconds.
        tied = quorvane.cvm_2samp([float(i % 40) for i in range(200)], [float(i % 41 + 3) for i in range(210)],
                                  max_time=0.2, max_memory=None, resamples=2000)
        self.assertEqual((tied.method, tied.fallback, tied.resamples), ("permutation", "time_limit", 2000))


if __name__ == "__main__":
    unittest.main()
