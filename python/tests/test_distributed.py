"""Batches on a real dask cluster: a scheduler and worker processes on
127.0.0.1, started here and stopped at the end. Every result is compared
bit for bit with one local quorvane.cvm_batch call on the same data."""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest
from concurrent.futures import CancelledError

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import dask.dataframe as dd  # noqa: E402
import distributed  # noqa: E402

import quorvane  # noqa: E402
import quorvane.distributed as qd  # noqa: E402

TOP = os.path.dirname(os.path.dirname(HERE))
WINE = os.path.join(TOP, "examples", "data", "wine.csv")
PACKAGE = os.path.join(TOP, "python", "quorvane")
DASK = shutil.which("dask") or "/usr/bin/dask"
# Bounds on waits for the cluster's processes: far above what they need,
# there only so that a fault fails the suite instead of hanging it.
WAIT = 120
LOCAL_THREADS = 4


def announce_start(number):
    """task_started hook: sets the dask Event named after this worker."""
    worker = distributed.get_worker()
    distributed.Event("started " + worker.address).set()


def _die_with_parent():
    """In the child before exec: end with the test process, even when that is
    killed before it can stop its cluster (Linux prctl PR_SET_PDEATHSIG)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM, 0, 0, 0)


class Cluster:
    """A dask scheduler and worker processes on the loopback interface, each
    its own OS process; every process started is stopped by close()."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quorvane-cluster-")
        self.file = os.path.join(self.dir, "scheduler.json")
        self.processes = []
        self.workers = {}  # address: process
        self.client = None
        try:
            self.scheduler = self._start([DASK, "scheduler", "--host", "127.0.0.1", "--port", "0",
                                          "--no-dashboard", "--scheduler-file", self.file], os.environ)
            self._wait_for_file()
            self.client = distributed.Client(scheduler_file=self.file, timeout=WAIT)
        except BaseException:
            self.close()
            raise

    def _start(self, command, env):
        log = open(os.path.join(self.dir, "log-%d" % len(self.processes)), "wb")
        process = subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, start_new_session=True, preexec_fn=_die_with_parent)
        log.close()
        self.processes.append(process)
        return process

    def _wait_for_file(self):
        # The scheduler writes its address once it listens; until then,
        # wait on the process itself, which also notices it dying.
        for _ in range(WAIT * 10):
            if os.path.exists(self.file) and os.path.getsize(self.file) > 0:
                return
            try:
                code = self.scheduler.wait(timeout=0.1)
                raise RuntimeError("the dask scheduler exited with %d: %s" % (code, self.log(self.scheduler)))
            except subprocess.TimeoutExpired:
                pass
        raise RuntimeError("the dask scheduler wrote no address")

    def log(self, process):
        with open(os.path.join(self.dir, "log-%d" % self.processes.index(process)), "rb") as f:
            return f.read().decode(errors="replace")[-3000:]

    def add_worker(self, threads=2, memory="4GiB", env=None):
        """Start a worker process; returns its address once it has joined."""
        before = set(self.client.scheduler_info()["workers"])
        if env is None:
            # The workers import this module too, for the task_started hook.
            path = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
            env = dict(os.environ, PYTHONPATH=os.pathsep.join(path + [HERE]))
        process = self._start([DASK, "worker", "--scheduler-file", self.file, "--nthreads", str(threads),
                               "--memory-limit", memory, "--no-nanny", "--no-dashboard",
                               "--host", "127.0.0.1", "--name", "w%d" % len(self.processes)], env)
        try:
            self.client.wait_for_workers(len(before) + 1, timeout=WAIT)
        except BaseException:
            raise RuntimeError("the worker did not join: %s" % self.log(process)) from None
        (address,) = set(self.client.scheduler_info()["workers"]) - before
        self.workers[address] = process
        return address

    def remove_worker(self, address):
        """Retire the worker and wait for its process to end."""
        self.client.retire_workers([address], close_workers=True)
        process = self.workers.pop(address)
        try:
            process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def kill_worker(self, address):
        process = self.workers.pop(address)
        process.send_signal(signal.SIGKILL)
        process.wait()

    def close(self):
        if self.client is not None:
            self.client.close()
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


CLUSTER = None


def setUpModule():
    global CLUSTER
    CLUSTER = Cluster()
    try:
        for _ in range(2):
            CLUSTER.add_worker()
    except BaseException:
        CLUSTER.close()
        raise


def tearDownModule():
    if CLUSTER is not None:
        CLUSTER.close()


def generated_table(seed=5):
    """A few hundred tests of three groups: rounded (tied) and unrounded
    (tie-free) columns, with missing values so that sizes differ between
    columns and some tie-free columns have equal sizes."""
    rng = np.random.default_rng(seed)
    rows = {"a": 48, "b": 41, "c": 36}
    labels = np.repeat(list(rows), list(rows.values()))
    count = len(labels)
    columns = {}
    for j in range(40):
        values = np.round(rng.normal(size=count) * 2, 0)  # integers: heavy ties
        values[rng.random(count) < 0.15] = np.nan
        columns["tied%02d" % j] = values
    for j in range(30):
        values = np.round(rng.gamma(2.0, size=count), 1)  # one decimal: some ties
        columns["rounded%02d" % j] = values
    for j in range(30):
        values = rng.normal(size=count)
        # Half of the tie-free columns keep every row: equal sizes, one tabulation.
        if j % 2:
            values[rng.random(count) < 0.2] = np.nan
        columns["free%02d" % j] = values
    frame = pd.DataFrame(columns)
    frame.insert(3, "group", labels[rng.permutation(count)])
    return frame


_LOCAL = {}


def generated_reference():
    """The local batch of generated_table() with adjust="holm", computed once
    for the tests that compare with it."""
    if "generated" not in _LOCAL:
        _LOCAL["generated"] = quorvane.cvm_batch(generated_table(), "group", adjust="holm", threads=LOCAL_THREADS)
    return _LOCAL["generated"]


def assert_identical(case, got, want):
    """The same columns, order, types and values to the last bit."""
    case.assertEqual(list(got.columns), list(want.columns))
    case.assertEqual(len(got), len(want))
    for name in want.columns:
        case.assertEqual(got[name].dtype, want[name].dtype, name)
        if want[name].dtype.kind == "f":
            # Bit patterns, so that -0.0, NaN payloads and the last bit count.
            np.testing.assert_array_equal(got[name].to_numpy().view(np.int64), want[name].to_numpy().view(np.int64),
                                          err_msg=name)
        else:
            case.assertEqual(got[name].tolist(), want[name].tolist(), name)


class AgainstLocalBatch(unittest.TestCase):
    def test_wine_every_form_of_input(self):
        # Under a budget of 128 MiB exact wine tests whose tabulations need
        # more fall back; between the two smaller
        # cultivars a few columns get exact answers under the default.
        frame = pd.read_csv(WINE)
        measures = [c for c in frame.columns if c != "class"]
        small = dict(max_memory="128M", resamples=20000)
        cases = [
            ("frame holm", dict(data=frame, by="class", adjust="holm", **small)),
            ("exact, chosen columns and groups", dict(data=frame, by="class", adjust="bh", columns=measures[:4],
                                                      groups=["class_2", "class_0"])),
            ("array with labels", dict(data=frame[measures].to_numpy(), by=frame["class"].tolist(), adjust="bh",
                                       **small)),
            ("permutation", dict(data=frame, by="class", method="permutation", resamples=2000, seed=7)),
        ]
        for name, arguments in cases:
            with self.subTest(name):
                want = quorvane.cvm_batch(threads=LOCAL_THREADS, **arguments)
                # The progress display of the local batch, on standard error.
                got = qd.cvm_batch(client=CLUSTER.client, progress=name == "permutation", **arguments)
                assert_identical(self, got, want)
                if name.startswith("exact"):
                    self.assertEqual(set(got.method), {"exact"})
                if name == "frame holm":
                    # Tests beyond the budget fall back and say so; the rest are exact.
                    self.assertIn("budget", set(got.fallback))
                    self.assertLessEqual(set(got.fallback), {"budget", None})
                    wine_holm = want
        with self.subTest("dask DataFrame"):
            got = qd.cvm_batch(dd.from_pandas(frame, npartitions=4), "class", adjust="holm", client=CLUSTER.client,
                               **small)
            assert_identical(self, got, wine_holm)

    def test_command_line(self):
        frame = pd.read_csv(WINE)
        want = quorvane.cvm_batch(frame, "class", columns=["hue", "proline"], adjust="bh", max_memory="128M",
                                  resamples=20000, threads=LOCAL_THREADS)
        address = CLUSTER.client.scheduler.address
        command = [sys.executable, "-m", "quorvane.distributed", "--scheduler", address, "--table", WINE,
                   "--group", "class", "--columns", "hue,proline", "--adjust", "bh", "--max-memory", "128M",
                   "--resamples", "20000"]
        run = subprocess.run(command, capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, want.to_csv(index=False, float_format="%.17g"))
        bad = subprocess.run(command[:-2] + ["--resamples", "0"], capture_output=True, text=True, timeout=WAIT)
        self.assertEqual((bad.returncode, bad.stdout), (2, ""))
        self.assertTrue(bad.stderr.startswith("quorvane: resamples"), bad.stderr)

    def test_generated_batch(self):
        frame = generated_table()
        for name, arguments in [("omit, holm", dict(adjust="holm")),
                                ("propagate, bh", dict(nan_policy="propagate", adjust="bh"))]:
            with self.subTest(name):
                if name == "omit, holm":
                    want = generated_reference()
                else:
                    want = quorvane.cvm_batch(frame, "group", threads=LOCAL_THREADS, **arguments)
                self.assertEqual(len(want), 100 * 3)
                self.assertGreater((want.method == "exact").sum(), 100)
                seen = []
                got = qd.cvm_batch(frame, "group", client=CLUSTER.client, progress=lambda d, n: seen.append((d, n)),
                                   **arguments)
                assert_identical(self, got, want)
                # Tests done of N, from none to all, one step per task.
                self.assertEqual(seen[0], (0, len(want)))
                self.assertEqual(seen[-1], (len(want), len(want)))
                self.assertTrue(all(a[0] < b[0] for a, b in zip(seen, seen[1:])), seen)
                self.assertTrue(all(n == len(want) for _, n in seen))
        with self.subTest("dask DataFrame"):
            got = qd.cvm_batch(dd.from_pandas(frame, npartitions=3), "group", adjust="holm", client=CLUSTER.client)
            assert_identical(self, got, generated_reference())

    def test_budget_counts_the_whole_batch_bookkeeping(self):
        # In one batch the budget also holds the batch's own records of all
        # its tests, so a test whose tabulation fits in a small batch can
        # fall back in the whole one. Here: one tie-free column of sizes 40
        # and 45 beside 600 small ones, under the largest budget at which
        # the whole batch still refuses the big test's tabulation (found by
        # bisection on the planner), a budget at which a task of fewer
        # tests would let it in.
        rng = np.random.default_rng(8)
        columns = {"big": rng.normal(size=85)}
        for j in range(600):
            columns["small%03d" % j] = np.where(np.arange(85) % 20 < 2, np.round(rng.normal(size=85)), np.nan)
        frame = pd.DataFrame(dict(columns, g=["p"] * 40 + ["q"] * 45))
        low, high = 1, quorvane.DEFAULT_MAX_MEMORY  # refused at low, exact at high
        self.assertTrue(qd.plan_tests(frame, "g", max_memory=high)["exact"][0])
        while high - low > 1:
            middle = (low + high) // 2
            if qd.plan_tests(frame, "g", max_memory=middle)["exact"][0]:
                high = middle
            else:
                low = middle
        alone = qd.plan_tests(frame, "g", columns=["big"], max_memory=low)
        self.assertTrue(alone["exact"][0], "the test alone fits where the whole batch refuses it")
        want = quorvane.cvm_batch(frame, "g", max_memory=low, threads=LOCAL_THREADS)
        self.assertEqual((want.method[0], want.fallback[0]), ("asymptotic", "budget"))
        got = qd.cvm_batch(frame, "g", max_memory=low, client=CLUSTER.client)
        assert_identical(self, got, want)

    def test_bad_arguments_as_the_local_batch_raises_them(self):
        frame = pd.read_csv(WINE)
        for name, arguments in [("no such group", dict(by="class", groups=["class_0", "class_9"])),
                                ("no such column", dict(by="class", columns=["colour"])),
                                ("bad method", dict(by="class", method="fast")),
                                ("bad resamples", dict(by="class", method="permutation", resamples=0))]:
            with self.subTest(name):
                with self.assertRaises(ValueError) as local:
                    quorvane.cvm_batch(frame, **arguments)
                with self.assertRaises(ValueError) as cluster:
                    qd.cvm_batch(frame, client=CLUSTER.client, **arguments)
                self.assertEqual(str(cluster.exception), str(local.exception))


class LostWorker(unittest.TestCase):
    def test_killed_worker_gives_the_complete_result(self):
        frame = generated_table()
        want = generated_reference()
        victim = CLUSTER.add_worker()
        try:
            started = distributed.Event("started " + victim, client=CLUSTER.client)
            job = qd.submit_batch(frame, "group", adjust="holm", client=CLUSTER.client, task_started=announce_start)
            self.assertTrue(started.wait(timeout=WAIT), "no task started on the worker to be killed")
            CLUSTER.kill_worker(victim)
            got = job.result()
        finally:
            if victim in CLUSTER.workers:
                CLUSTER.remove_worker(victim)
        self.assertNotIn(victim, CLUSTER.client.scheduler_info()["workers"])
        assert_identical(self, got, want)


def executing_batch_tasks(dask_worker):
    """Keys of batch tasks whose function is running on a thread of the
    worker (the worker adds a thread's key as the function starts and
    removes it when the function has returned)."""
    return [key for key in list(dask_worker.active_threads.values()) if str(key).startswith("quorvane-batch-")]


class Cancel(unittest.TestCase):
    def test_cancelled_futures_stop_running_tasks(self):
        # Permutation tests with the most resamples: each would run for many
        # minutes on its one thread.
        rng = np.random.default_rng(3)
        frame = pd.DataFrame({"x%d" % j: rng.normal(size=131) for j in range(8)})
        frame["group"] = ["p"] * 66 + ["q"] * 65
        job = qd.submit_batch(frame, "group", client=CLUSTER.client, task_started=announce_start,
                              method="permutation", resamples=2**31 - 1)
        addresses = sorted(CLUSTER.workers)
        try:
            for address in addresses:
                self.assertTrue(distributed.Event("started " + address, client=CLUSTER.client).wait(timeout=WAIT))
            self.assertTrue(all(CLUSTER.client.run(executing_batch_tasks).values()))
            CLUSTER.client.cancel(job.futures)
            with self.assertRaises(CancelledError):
                job.result()
            # The running tasks end: their library calls see the cancel flag.
            # Polled, with a bound far below what the tasks would take.
            pause = threading.Event()
            for _ in range(WAIT * 10):
                if not any(CLUSTER.client.run(executing_batch_tasks).values()):
                    break
                pause.wait(0.1)
            self.assertFalse(any(CLUSTER.client.run(executing_batch_tasks).values()))
        finally:
            job.cancel()
            for address in addresses:
                distributed.Event("started " + address, client=CLUSTER.client).clear()


class WorkerEnvironment(unittest.TestCase):
    def check_refused(self, env, words):
        address = CLUSTER.add_worker(threads=1, env=env)
        try:
            frame = pd.read_csv(WINE)
            with self.assertRaises(qd.WorkerEnvironmentError) as caught:
                qd.cvm_batch(frame, "class", client=CLUSTER.client)
            message = str(caught.exception)
            self.assertIn("worker %s" % address, message)
            self.assertIn(words, message)
            # Only that worker is named.
            for other in CLUSTER.workers:
                if other != address:
                    self.assertNotIn(other, message)
        finally:
            CLUSTER.remove_worker(address)

    def test_worker_without_the_package(self):
        env = dict(os.environ, PYTHONPATH=tempfile.gettempdir())
        env.pop("QUORVANE_LIBRARY", None)
        self.check_refused(env, "cannot import quorvane: ModuleNotFoundError")

    def test_worker_with_another_version(self):
        other = tempfile.mkdtemp(prefix="quorvane-other-")
        try:
            shutil.copytree(PACKAGE, os.path.join(other, "quorvane"),
                            ignore=shutil.ignore_patterns("__pycache__", "_version.py"))
            with open(os.path.join(other, "quorvane", "_version.py"), "w") as f:
                f.write('version = "0.0.1"\n')
            self.check_refused(dict(os.environ, PYTHONPATH=other), "has quorvane 0.0.1")
        finally:
            shutil.rmtree(other)


class Budget(unittest.TestCase):
    workers = {"tcp://127.0.0.1:1": {"nthreads": 2, "memory_limit": 4 << 30},
               "tcp://127.0.0.1:2": {"nthreads": 4, "memory_limit": 3 << 30},
               "tcp://127.0.0.1:3": {"nthreads": 1, "memory_limit": 0}}

    def test_one_budget_for_every_test(self):
        # Half the memory limit over the threads: 1 GiB, 384 MiB, no limit.
        self.assertEqual(qd._budget("auto", self.workers), 384 << 20)
        self.assertEqual(qd._budget("auto", {"a": self.workers["tcp://127.0.0.1:3"]}), quorvane.DEFAULT_MAX_MEMORY)
        self.assertEqual(qd._budget("300M", self.workers), "300M")
        # Above the share of the second worker, or no limit at all.
        for too_much, named in (("512M", 2), (1 << 30, 2), (0, 1), (None, 1)):
            with self.subTest(too_much):
                with self.assertRaises(ValueError) as caught:
                    qd._budget(too_much, self.workers)
                self.assertIn("worker tcp://127.0.0.1:%d " % named, str(caught.exception))

    def test_explicit_budget_above_a_share_is_refused_naming_the_worker(self):
        frame = pd.read_csv(WINE)
        with self.assertRaises(ValueError) as caught:
            qd.cvm_batch(frame, "class", client=CLUSTER.client, max_memory="2G")
        self.assertIn("max_memory", str(caught.exception))
        self.assertIn(sorted(CLUSTER.workers)[0], str(caught.exception))


class Packing(unittest.TestCase):
    def test_largest_first_onto_the_least_loaded(self):
        # Against every assignment of the items to two bins: the greedy
        # packing's larger load is within 4/3 of the best (Graham's bound).
        import itertools
        rng = np.random.default_rng(1)
        for trial in range(20):
            costs = list(rng.gamma(0.7, size=9))
            bins = qd._pack([(c, k) for k, c in enumerate(costs)], 3)
            got = max(load for load, _ in bins)
            self.assertEqual(sorted(k for _, content in bins for k in content), list(range(9)))
            best = min(max(sum(c for c, b in zip(costs, labels) if b == j) for j in range(3))
                       for labels in itertools.product(range(3), repeat=9))
            self.assertLessEqual(got, best * (4 / 3 - 1 / 9) + 1e-12)

    def test_tie_free_tests_of_equal_sizes_share(self):
        # Tie-free and tied columns, sizes varied by missing values, three
        # groups; small enough that every test runs exactly.
        rng = np.random.default_rng(4)
        labels = np.repeat(["a", "b", "c"], [12, 12, 10])
        frame = pd.DataFrame({"c%d" % j: rng.normal(size=34) if j % 3 else np.round(rng.normal(size=34))
                              for j in range(12)})
        for j in range(0, 12, 4):
            frame.iloc[j % 12:j % 12 + 2, j] = np.nan
        frame["g"] = labels
        local = quorvane.cvm_batch(frame, "g", method="asymptotic")
        tests = qd.plan_tests(frame, "g")
        self.assertTrue(all(tests["exact"]))
        # The independent partition: tests without repeated pooled values
        # and with the same sizes in either order form one group, led by
        # the first of them.
        leaders = {}
        for k, row in enumerate(local.itertuples()):
            x = frame.loc[frame.g == row.group_x, row.column].dropna()
            y = frame.loc[frame.g == row.group_y, row.column].dropna()
            tie_free = len(np.unique(np.concatenate([x, y]))) == len(x) + len(y)
            key = (min(len(x), len(y)), max(len(x), len(y))) if tie_free else ("alone", k)
            self.assertEqual(tests["group"][k], leaders.setdefault(key, k), row)
            if tests["group"][k] != k:
                self.assertEqual(tests["work"][k] * 1000 < tests["work"][tests["group"][k]], True)
        self.assertLess(len(set(tests["group"])), len(local))
        # Units keep to one pair of groups and one tabulation; one without
        # its group's first test pays for the tabulation itself.
        for cost, members in qd._units(local, tests):
            self.assertEqual(len({(local.group_x[k], local.group_y[k], tests["group"][k]) for k in members}), 1)
            leader = tests["group"][members[0]]
            self.assertGreaterEqual(cost, tests["work"][leader])


if __name__ == "__main__":
    unittest.main()
