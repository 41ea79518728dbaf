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


def hold(name):
    """A task that holds every thread of its worker (all its QUORVANE) until
    the dask Event `name` is set; it sets "holding <worker>" once it runs."""
    worker = distributed.get_worker()
    distributed.Event("holding " + worker.address).set()
    distributed.Event(name).wait()


def running_batch_tasks(dask_worker):
    """The batch tasks whose library call runs in this worker process."""
    return sum(len(flags) for flags in qd._running.values())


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

    def add_worker(self, threads=2, memory="4GiB", env=None, resources=None):
        """Start a worker process (with `resources`, such as "MEMORY=3e9",
        when given); returns its address once it has joined."""
        before = set(self.client.scheduler_info()["workers"])
        if env is None:
            # The workers import this module too, for the task_started hook.
            path = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
            env = dict(os.environ, PYTHONPATH=os.pathsep.join(path + [HERE]))
        process = self._start([DASK, "worker", "--scheduler-file", self.file, "--nthreads", str(threads),
                               "--memory-limit", memory, "--no-nanny", "--no-dashboard",
                               "--host", "127.0.0.1", "--name", "w%d" % len(self.processes)]
                              + (["--resources", resources] if resources else []), env)
        try:
            self.client.wait_for_workers(len(before) + 1, timeout=WAIT)
        except BaseException:
            raise RuntimeError("the worker did not join: %s" % self.log(process)) from None
        (address,) = set(self.client.scheduler_info()["workers"]) - before
        self.workers[address] = process
        return address

    def remove_worker(self, address):
        """Stop the worker (SIGTERM: it closes and leaves the cluster) and
        wait for its process to end and the scheduler to drop it."""
        process = self.workers.pop(address)
        process.terminate()
        try:
            process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        pause = threading.Event()
        for _ in range(WAIT * 20):
            if address not in self.client.scheduler_info()["workers"]:
                return
            pause.wait(0.05)
        raise RuntimeError("the scheduler still lists worker %s" % address)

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




def wine_reference():
    if "wine" not in _LOCAL:
        _LOCAL["wine"] = quorvane.cvm_batch(pd.read_csv(WINE), "class", adjust="holm", threads=LOCAL_THREADS)
    return _LOCAL["wine"]


PERMUTATION = dict(method="permutation", resamples=2000000)


def permutation_reference():
    """Wine by permutation with many resamples: tests that take a while."""
    if "permutation" not in _LOCAL:
        _LOCAL["permutation"] = quorvane.cvm_batch(pd.read_csv(WINE), "class", adjust="holm",
                                                   threads=LOCAL_THREADS, **PERMUTATION)
    return _LOCAL["permutation"]


def assert_partial(case, partial, want):
    """Finished rows as the local batch's, the others cancelled, and every
    adjusted p-value NaN (the family is incomplete)."""
    finished = (partial.status != "cancelled").to_numpy()
    case.assertTrue(finished.any(), "no finished row kept")
    case.assertFalse(finished.all(), "the batch was not interrupted")
    columns = [c for c in want.columns if c not in ("pvalue_adjusted", "pvalue_adjusted_bound")]
    assert_identical(case, partial.loc[finished, columns].reset_index(drop=True),
                     want.loc[finished, columns].reset_index(drop=True))
    case.assertEqual(partial.loc[~finished, ["column", "group_x", "group_y"]].values.tolist(),
                     want.loc[~finished, ["column", "group_x", "group_y"]].values.tolist())
    case.assertEqual(set(partial.loc[~finished, "method"]), {"none"})
    case.assertTrue(partial.pvalue_adjusted.isna().all())
    case.assertTrue(partial.pvalue_adjusted_bound.isna().all())
    # quorvane.last_partial() holds the same table, as after a local batch.
    case.assertIs(quorvane.last_partial(), partial)


class Held:
    """Every thread of the given workers held by a task until release()."""

    def __init__(self, client, addresses):
        self.client, self.name = client, "release %s" % id(self)
        self.futures = []
        for address in addresses:
            threads = client.scheduler_info()["workers"][address]["nthreads"]
            self.futures.append(client.submit(hold, self.name, workers=[address], resources={qd.CHECKED: threads},
                                              pure=False))
            if not distributed.Event("holding " + address, client=client).wait(timeout=WAIT):
                raise RuntimeError("worker %s did not take the holding task" % address)
            distributed.Event("holding " + address, client=client).clear()

    def release(self):
        distributed.Event(self.name, client=self.client).set()
        distributed.wait(self.futures, timeout=WAIT)


class WorkerSets(unittest.TestCase):
    """Each worker set of its own (the module's workers retired meanwhile):
    wine and the generated batch bit for bit as the local batch."""

    SETS = [
        ("3 x (2 threads, 2.5GB)", [(2, "2.5GB", None)] * 3),
        ("3 x (1 thread, 1.5GB)", [(1, "1.5GB", None)] * 3),
        ("2 x (2 threads, 4GiB) + 1 x (2 threads, 1GB)", [(2, "4GiB", None)] * 2 + [(2, "1GB", None)]),
        ("the same with MEMORY resources", [(2, "4GiB", "MEMORY=3e9")] * 2 + [(2, "1GB", "MEMORY=7e8")]),
    ]

    def test_every_set_answers_as_the_local_batch(self):
        wine, generated = pd.read_csv(WINE), generated_table()
        module_workers = {a: CLUSTER.workers[a] for a in list(CLUSTER.workers)}
        for address in module_workers:
            CLUSTER.remove_worker(address)
        try:
            for name, workers in self.SETS:
                with self.subTest(name):
                    added = [CLUSTER.add_worker(threads=t, memory=m, resources=r) for t, m, r in workers]
                    try:
                        reports = qd.worker_environment(CLUSTER.client)
                        self.assertEqual(set(reports), set(added))
                        self.assertTrue(all(r["ok"] for r in reports.values()))
                        if workers[0][2]:
                            # Started with MEMORY: the worker's own figure stands.
                            self.assertEqual(sorted(r["memory"] for r in reports.values()), [7e8, 3e9, 3e9])
                        got = qd.cvm_batch(wine, "class", adjust="holm", client=CLUSTER.client)
                        assert_identical(self, got, wine_reference())
                        self.assertEqual(set(got.method), {"exact"})
                        got = qd.cvm_batch(generated, "group", adjust="holm", client=CLUSTER.client,
                                           max_memory="1G")
                        assert_identical(self, got, generated_reference())
                        # A second check keeps each worker's MEMORY and says whose it is.
                        again = qd.worker_environment(CLUSTER.client)
                        self.assertEqual({a: (r["memory"], r["own"]) for a, r in again.items()},
                                         {a: (r["memory"], bool(workers[0][2])) for a, r in reports.items()})
                        # No worker was lost on the way.
                        self.assertEqual(set(CLUSTER.client.scheduler_info()["workers"]), set(added))
                        self.assertTrue(all(CLUSTER.workers[a].poll() is None for a in added))
                    finally:
                        for address in added:
                            CLUSTER.remove_worker(address)
        finally:
            for _ in module_workers:
                CLUSTER.add_worker()

    def test_a_test_no_worker_holds_is_refused_before_any_work(self):
        # Workers that offer 200 MB each: wine's biggest exact tabulations
        # need more.
        frame = pd.read_csv(WINE)
        plan = quorvane.plan_batch(frame, "class")
        module_workers = list(CLUSTER.workers)
        for address in module_workers:
            CLUSTER.remove_worker(address)
        try:
            small = [CLUSTER.add_worker(threads=1, resources="MEMORY=2e8") for _ in range(2)]
            with self.assertRaises(qd.ClusterMemoryError) as caught:
                qd.cvm_batch(frame, "class", client=CLUSTER.client)
            message = str(caught.exception)
            self.assertTrue(any("the biggest worker, %s, offers MEMORY=190.7 MiB" % a in message for a in small),
                            message)
            k = int(plan.bytes.idxmax())
            self.assertGreater(plan.bytes[k], 2e8)
            self.assertIn("%r %r-%r" % (plan.column[k], plan.group_x[k], plan.group_y[k]), message)
            # An omnibus test asks for the whole budget.
            with self.assertRaises(qd.ClusterMemoryError) as caught:
                qd.cvm_batch(frame, "class", client=CLUSTER.client, omnibus="only", max_memory="512M")
            self.assertIn("the omnibus test of 'alcohol' over 'class_0', 'class_1', 'class_2' needs 544",
                          str(caught.exception))
            self.assertIn("(its exact computation up to the budget of 512 MiB and a margin)", str(caught.exception))
            # Nothing was submitted.
            self.assertFalse(any(str(key).startswith("quorvane-batch-")
                                 for key in CLUSTER.client.who_has()))
            for address in small:
                CLUSTER.remove_worker(address)
        finally:
            for _ in module_workers:
                CLUSTER.add_worker()


class AgainstLocalBatch(unittest.TestCase):
    def test_forms_of_input(self):
        frame = pd.read_csv(WINE)
        measures = [c for c in frame.columns if c != "class"]
        small = dict(max_memory="128M", resamples=20000)
        cases = [
            ("frame, 128M", dict(data=frame, by="class", adjust="holm", **small)),
            ("chosen columns and groups", dict(data=frame, by="class", adjust="bh", columns=measures[:4],
                                               groups=["class_2", "class_0"])),
            ("array with labels", dict(data=frame[measures].to_numpy(), by=frame["class"].tolist(), adjust="bh",
                                       **small)),
            ("permutation", dict(data=frame, by="class", method="permutation", resamples=2000, seed=7)),
            ("generated, propagate", dict(data=generated_table(), by="group", nan_policy="propagate",
                                          adjust="bh")),
            # Omnibus rows: the k-sample tests of all groups, a family of
            # their own, at the permutation floor (adjusted values that are
            # bounds) and exact.
            ("omnibus first, permutation", dict(data=frame, by="class", adjust="holm", omnibus="first",
                                                method="permutation", resamples=999, seed=3)),
            ("omnibus only, chosen columns", dict(data=frame, by="class", adjust="bh", omnibus="only",
                                                  columns=measures[:6], **small)),
            ("omnibus first, propagate", dict(data=generated_table(), by="group", nan_policy="propagate",
                                              columns=["tied00", "rounded00", "free00", "free01"], omnibus="first",
                                              adjust="holm")),
        ]
        for name, arguments in cases:
            with self.subTest(name):
                want = quorvane.cvm_batch(threads=LOCAL_THREADS, **arguments)
                seen = []
                got = qd.cvm_batch(client=CLUSTER.client, progress=lambda d, n: seen.append((d, n)), **arguments)
                assert_identical(self, got, want)
                # Tests done of N, from none to all.
                self.assertEqual((seen[0], seen[-1]), ((0, len(want)), (len(want), len(want))))
                self.assertTrue(all(a[0] <= b[0] for a, b in zip(seen, seen[1:])), seen)
                if name == "frame, 128M":
                    self.assertIn("budget", set(got.fallback))
                if "omnibus" in name:
                    self.assertIn("omnibus", set(got.test))
                if name == "omnibus first, permutation":
                    self.assertEqual(set(got.pvalue_adjusted_bound), {"upper", None})
        for name, data, by, want in [("dask wine", dd.from_pandas(frame, npartitions=4), "class", wine_reference()),
                                     ("dask generated", dd.from_pandas(generated_table(), npartitions=3), "group",
                                      generated_reference())]:
            with self.subTest(name):
                assert_identical(self, qd.cvm_batch(data, by, adjust="holm", client=CLUSTER.client), want)
        with self.subTest("dask wine, omnibus first"):
            want = quorvane.cvm_batch(frame, "class", columns=measures[:3], adjust="bh", omnibus="first",
                                      threads=LOCAL_THREADS, **small)
            assert_identical(self, qd.cvm_batch(dd.from_pandas(frame, npartitions=3), "class", columns=measures[:3],
                                                adjust="bh", omnibus="first", client=CLUSTER.client, **small), want)

    def test_command_line(self):
        frame = pd.read_csv(WINE)
        want = quorvane.cvm_batch(frame, "class", columns=["hue", "proline"], adjust="bh", threads=LOCAL_THREADS)
        address = CLUSTER.client.scheduler.address
        command = [sys.executable, "-m", "quorvane.distributed", "--scheduler", address, "--table", WINE,
                   "--group", "class", "--columns", "hue,proline", "--adjust", "bh", "--resamples", "100000"]
        run = subprocess.run(command, capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, want.to_csv(index=False, float_format="%.17g"))
        bad = subprocess.run(command[:-2] + ["--resamples", "0"], capture_output=True, text=True, timeout=WAIT)
        self.assertEqual((bad.returncode, bad.stdout), (2, ""))
        self.assertTrue(bad.stderr.startswith("quorvane: resamples"), bad.stderr)

    def test_bad_arguments_as_the_local_batch_raises_them(self):
        frame = pd.read_csv(WINE)
        for name, arguments in [("no such group", dict(by="class", groups=["class_0", "class_9"])),
                                ("no such column", dict(by="class", columns=["colour"])),
                                ("a column named twice", dict(by="class", columns=["ash", "ash"])),
                                ("bad method", dict(by="class", method="fast")),
                                ("bad budget", dict(by="class", max_memory="lots")),
                                ("bad adjustment", dict(by="class", adjust="bonferroni")),
                                ("bad resamples", dict(by="class", method="permutation", resamples=0))]:
            with self.subTest(name):
                with self.assertRaises(ValueError) as local:
                    quorvane.cvm_batch(frame, **arguments)
                with self.assertRaises(ValueError) as cluster:
                    qd.cvm_batch(frame, client=CLUSTER.client, **arguments)
                self.assertEqual(str(cluster.exception), str(local.exception))
        with self.subTest("a column named twice, dask frame"):
            with self.assertRaises(ValueError) as local:
                quorvane.cvm_batch(frame, "class", columns=["ash", "ash"])
            with self.assertRaises(ValueError) as cluster:
                qd.cvm_batch(dd.from_pandas(frame, npartitions=2), "class", columns=["ash", "ash"],
                             client=CLUSTER.client)
            self.assertEqual(str(cluster.exception), str(local.exception))


class WorkersComeAndGo(unittest.TestCase):
    def test_workers_joining_mid_batch(self):
        # The module's workers held: the batch cannot advance until a
        # worker without the package and a small one have joined.
        frame = pd.read_csv(WINE)
        good = sorted(CLUSTER.workers)
        held = Held(CLUSTER.client, good)
        joined = []
        try:
            job = qd.submit_batch(frame, "class", adjust="holm", client=CLUSTER.client)
            env = dict(os.environ, PYTHONPATH=HERE)
            env.pop("QUORVANE_LIBRARY", None)
            joined.append(CLUSTER.add_worker(threads=1, env=env))
            joined.append(CLUSTER.add_worker(threads=1, memory="900MB"))
            self.assertFalse(any(f.done() for f in job.futures))
            with self.assertWarns(RuntimeWarning) as warned:
                reports = qd.worker_environment(CLUSTER.client)
            self.assertIn("worker %s" % joined[0], str(warned.warning))
            self.assertIn("ModuleNotFoundError", reports[joined[0]]["error"])
            self.assertTrue(reports[joined[1]]["ok"])
            held.release()
            got = job.result()
        finally:
            held.release()
            for address in joined:
                CLUSTER.remove_worker(address)
        assert_identical(self, got, wine_reference())

    def test_killed_worker(self):
        victim = CLUSTER.add_worker()
        others = sorted(a for a in CLUSTER.workers if a != victim)
        held = Held(CLUSTER.client, others)
        try:
            # Tests that take a while, so that the victim is seen running one.
            job = qd.submit_batch(pd.read_csv(WINE), "class", adjust="holm", client=CLUSTER.client, **PERMUTATION)
            pause = threading.Event()
            for _ in range(WAIT * 20):
                if CLUSTER.client.run(running_batch_tasks, workers=[victim])[victim]:
                    break
                pause.wait(0.05)
            self.assertTrue(CLUSTER.client.run(running_batch_tasks, workers=[victim])[victim])
            CLUSTER.kill_worker(victim)
            held.release()
            got = job.result()
        finally:
            held.release()
            if victim in CLUSTER.workers:
                CLUSTER.remove_worker(victim)
        self.assertNotIn(victim, CLUSTER.client.scheduler_info()["workers"])
        assert_identical(self, got, permutation_reference())

    def test_the_only_worker_big_enough_lost_and_another_joining(self):
        # Small workers that offer 200 MB cannot hold wine's biggest exact
        # tests; the big worker that can is killed while it runs one, and
        # those tests wait until another big worker has joined and been
        # checked.
        frame = pd.read_csv(WINE)
        module_workers = list(CLUSTER.workers)
        for address in module_workers:
            CLUSTER.remove_worker(address)
        added = []
        try:
            added += [CLUSTER.add_worker(threads=1, resources="MEMORY=2e8") for _ in range(2)]
            victim = CLUSTER.add_worker(threads=2)
            job = qd.submit_batch(frame, "class", adjust="holm", client=CLUSTER.client)
            self.assertTrue(any(need > 2e8 for _, need, _ in qd._tasks(job.plan, 4, 3e9)))
            pause = threading.Event()
            for _ in range(WAIT * 20):
                if CLUSTER.client.run(running_batch_tasks, workers=[victim])[victim]:
                    break
                pause.wait(0.05)
            self.assertTrue(CLUSTER.client.run(running_batch_tasks, workers=[victim])[victim])
            CLUSTER.kill_worker(victim)
            added.append(CLUSTER.add_worker(threads=2))
            got = job.result()
        finally:
            for address in added:
                if address in CLUSTER.workers:
                    CLUSTER.remove_worker(address)
            for _ in module_workers:
                CLUSTER.add_worker()
        assert_identical(self, got, wine_reference())

    def test_a_worker_failing_a_later_check_gets_no_more_tasks(self):
        def granted():
            return {a: w["resources"].get(qd.CHECKED) for a, w in CLUSTER.client.scheduler_info()["workers"].items()}

        qd.worker_environment(CLUSTER.client)
        threads = {a: w["nthreads"] for a, w in CLUSTER.client.scheduler_info()["workers"].items()}
        self.assertEqual(granted(), threads)
        namespace = qd._check_namespace()
        other = namespace["QuorvaneCheck"](("0.0.1",) + qd._answers()[1:], qd.CHECKED, qd.MEMORY, qd.MEMORY_FRACTION)
        CLUSTER.client.register_worker_plugin(other, name=other.name)
        try:
            self.assertEqual(set(granted().values()), {0})
            reports = CLUSTER.client.run(namespace["report"])
            self.assertTrue(all("it has quorvane %s" % quorvane.__version__ in r["error"] for r in reports.values()))
        finally:
            qd.worker_environment(CLUSTER.client)
        self.assertEqual(granted(), threads)


class Interrupted(unittest.TestCase):
    def test_ctrl_c_keeps_the_finished_rows(self):
        # A progress function that raises KeyboardInterrupt acts as Ctrl-C.
        def interrupt(done, total):
            if done:
                raise KeyboardInterrupt

        want = permutation_reference()
        with self.assertRaises(quorvane.BatchInterrupted) as caught:
            qd.cvm_batch(pd.read_csv(WINE), "class", adjust="holm", client=CLUSTER.client, progress=interrupt,
                         **PERMUTATION)
        assert_partial(self, caught.exception.partial, want)
        self.assertEqual(caught.exception.reasons, ["interrupted"])

    def test_cancel_stops_running_tasks(self):
        # Permutation tests with the most resamples: each would run for
        # many minutes on its one thread.
        rng = np.random.default_rng(3)
        frame = pd.DataFrame({"x%d" % j: rng.normal(size=131) for j in range(8)})
        frame["group"] = ["p"] * 66 + ["q"] * 65
        job = qd.submit_batch(frame, "group", client=CLUSTER.client, method="permutation", resamples=2**31 - 1)
        pause = threading.Event()
        try:
            for _ in range(WAIT * 20):
                if all(CLUSTER.client.run(running_batch_tasks).values()):
                    break
                pause.wait(0.05)
            self.assertTrue(all(CLUSTER.client.run(running_batch_tasks).values()))
            job.cancel()
            with self.assertRaises(quorvane.BatchInterrupted) as caught:
                job.result()
            self.assertEqual(set(caught.exception.partial.status), {"cancelled"})
            # The running library calls see their flags and end, far sooner
            # than they would finish.
            for _ in range(WAIT * 20):
                if not any(CLUSTER.client.run(running_batch_tasks).values()):
                    break
                pause.wait(0.05)
            self.assertFalse(any(CLUSTER.client.run(running_batch_tasks).values()))
        finally:
            job.cancel()

    def test_lost_scheduler_keeps_the_finished_rows(self):
        want = permutation_reference()
        cluster = Cluster()
        try:
            # One thread: the batch's four tasks run one after another.
            cluster.add_worker(threads=1)
            first = threading.Event()
            outcome = []

            def run():
                try:
                    outcome.append(qd.cvm_batch(pd.read_csv(WINE), "class", adjust="holm", client=cluster.client,
                                                progress=lambda done, total: done and first.set(), **PERMUTATION))
                except BaseException as error:
                    outcome.append(error)
                finally:
                    first.set()

            thread = threading.Thread(target=run)
            thread.start()
            self.assertTrue(first.wait(timeout=WAIT))
            cluster.scheduler.kill()
            cluster.scheduler.wait()
            thread.join(timeout=WAIT)
            self.assertFalse(thread.is_alive())
            self.assertIsInstance(outcome[0], quorvane.BatchInterrupted, outcome)
            self.assertEqual(outcome[0].reasons, ["the scheduler was lost"])
            self.assertIn("the scheduler was lost", str(outcome[0]))
            assert_partial(self, outcome[0].partial, want)
        finally:
            cluster.close()


class Packing(unittest.TestCase):
    def test_largest_first_onto_the_least_loaded(self):
        # Against every assignment of the items to three bins: the greedy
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

    def test_tasks_keep_sharing_groups_and_declare_their_bytes(self):
        biggest, budget = 3e9, 2**30
        for omnibus in ("none", "first", "only"):
            with self.subTest(omnibus=omnibus):
                plan = quorvane.plan_batch(generated_table(), "group", omnibus=omnibus)
                tasks = qd._tasks(plan, 6, biggest, budget)
                rows = sorted(k for _, _, members in tasks for k in members)
                self.assertEqual(rows, list(range(len(plan))))
                owner = {k: i for i, (_, _, members) in enumerate(tasks) for k in members}
                for k, g in enumerate(plan.group):
                    self.assertEqual(owner[k], owner[g])
                kinds = plan.test if "test" in plan.columns else pd.Series(["pairwise"] * len(plan))
                for work, need, members in tasks:
                    if (kinds.iloc[members] == "omnibus").any():
                        # An omnibus test alone, holding up to the budget,
                        # started before every planned task.
                        self.assertEqual(len(members), 1)
                        self.assertGreaterEqual(need, budget + qd._MARGIN)
                        self.assertGreater(work, plan.work.fillna(0).sum())
                        continue
                    self.assertGreaterEqual(need, plan.bytes.iloc[members].max() + qd._MARGIN)
                    if plan.bytes.iloc[members].sum() >= biggest * qd._BIG_SHARE:
                        self.assertEqual(plan.group.iloc[members].nunique(), 1)
                self.assertEqual(sum(len(m) for _, _, m in tasks if (kinds.iloc[m] == "omnibus").any()),
                                 int((kinds == "omnibus").sum()))


if __name__ == "__main__":
    unittest.main()
