"""Long calls stop when asked: Ctrl-C in a child process, measured, and the
time limit."""

import ctypes
import os
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import quorvane  # noqa: E402

# The child sends itself SIGINT once the library call has begun: the module
# runs each call in a worker thread named "quorvane <function>", which lives
# exactly while the library works, so no clock decides when the signal comes.
# The child starts with SIGINT at its default (a parent started with SIGINT
# ignored would pass that on, and Python then raises no KeyboardInterrupt).
# pandas is loaded first: an interrupted batch hands back its finished rows as
# a DataFrame, and loading pandas is no part of stopping.
CHILD = """
import os, signal, threading, time, quorvane, pandas
sent = []
def interrupt_once_running():
    while not any(t.name.startswith("quorvane ") for t in threading.enumerate()):
        time.sleep(0.001)
    sent.append(time.monotonic())
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=interrupt_once_running, daemon=True).start()
try:
    {call}
    print("finished", flush=True)
except quorvane.BatchInterrupted as error:
    assert "cancelled" in list(error.partial.status), list(error.partial.status)
    print("interrupted %.6f" % (time.monotonic() - sent[0]), flush=True)
except KeyboardInterrupt:
    print("interrupted %.6f" % (time.monotonic() - sent[0]), flush=True)
# The module still works: the worker was joined and nothing is held.
print(float(quorvane.pvalue(2, 3, 0.43333333333333335, method="exact")), flush=True)
"""

# Calls that run for seconds on one thread (about 5 s each for the exact
# ones here, the permutation tests tens of seconds).
LONG_CALLS = [
    'quorvane.pvalue(250, 250, [0.05 * k for k in range(1, 41)], method="exact", max_memory=None, threads=1)',
    'quorvane.critical_value(250, 250, 0.05, method="exact", max_memory=None, threads=1)',
    'quorvane.cvm_2samp([float(i % 7) for i in range(3000)], [float(i % 5) for i in range(3000)], '
    'method="permutation", resamples=5 * 10**7, threads=1)',
    'quorvane.cvm_batch([[float(i % 7)] for i in range(4000)], [i % 2 for i in range(4000)], '
    'method="permutation", resamples=5 * 10**7, threads=1)',
]


def default_sigint():
    signal.signal(signal.SIGINT, signal.SIG_DFL)


class CtrlC(unittest.TestCase):
    def test_sigint_stops_a_long_call(self):
        for call in LONG_CALLS:
            with self.subTest(call=call):
                child = subprocess.run([sys.executable, "-c", CHILD.format(call=call)], capture_output=True,
                                       text=True, timeout=300, preexec_fn=default_sigint,
                                       env=dict(os.environ, PYTHONPATH=os.path.dirname(HERE)))
                self.assertEqual(child.returncode, 0, child.stderr)
                lines = child.stdout.split()
                self.assertEqual(lines[0], "interrupted", child.stdout)
                self.assertEqual(lines[2], "0.2")
                stopped = float(lines[1])
                # A call that ignored the signal would run to its end and
                # print "finished"; how soon it stopped is a figure, not a check.
                print("%s: stopped %.3f s after SIGINT" % (call[:40], stopped), file=sys.stderr)


class TimeLimit(unittest.TestCase):
    def test_auto_falls_back_and_exact_refuses(self):
        # The whole table of 200 and 201 takes minutes (200 and 200, half a
        # second here, would be too near the limit on a faster machine).
        got = quorvane.pvalue(200, 201, [0.5, 1.0], max_time=0.2, max_memory=None)
        self.assertEqual((got.method, got.fallback), ("asymptotic", "time_limit"))
        lib = ctypes.CDLL(quorvane.library_path())
        expected = (ctypes.c_double * 2)()
        lib.CvMTestPValAsymp(ctypes.byref(ctypes.c_int(200)), ctypes.byref(ctypes.c_int(201)),
                             (ctypes.c_double * 2)(0.5, 1.0), ctypes.byref(ctypes.c_int(2)), expected)
        self.assertEqual(list(got), list(expected))
        # One statistic at 200 and 201 takes many seconds.
        with self.assertRaisesRegex(quorvane.TimeLimitExceeded, "200 and 201 would take more than 0.2 s"):
            quorvane.pvalue(200, 201, 0.5, method="exact", max_time=0.2, max_memory=None)
        # Sizes 300 and 310 with 111 distinct values, p near 8e-4: the exact tabulation of this
        # one statistic runs for seconds (6.5 s on 15 cores).
        tied = quorvane.cvm_2samp([float(i % 100) for i in range(300)], [float(i % 103 + 8) for i in range(310)],
                                  max_time=0.2, max_memory=None, resamples=2000)
        self.assertEqual((tied.method, tied.fallback, tied.resamples), ("permutation", "time_limit", 2000))


if __name__ == "__main__":
    unittest.main()
