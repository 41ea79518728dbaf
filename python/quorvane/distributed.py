"""Batches of Cramér–von Mises tests on a dask.distributed cluster.

`cvm_batch` takes what quorvane.cvm_batch takes (a pandas DataFrame, or an
array with group labels) or a dask DataFrame, and a distributed.Client. It
gives the table that one local quorvane.cvm_batch call gives: the same
columns, the same order, the same values to the last bit, with the
p-values adjusted over the whole family.

    >>> from distributed import Client                     # doctest: +SKIP
    >>> import quorvane.distributed
    >>> with Client("tcp://127.0.0.1:8786") as client:     # doctest: +SKIP
    ...     table = quorvane.distributed.cvm_batch(frame, "class", adjust="holm")

How the work is spread:
- A first, cheap pass (the asymptotic method, which checks every argument
  as the local batch does) and the library's planner (CvMTestBatchPlan)
  give each test's cost and which tests share an exact tabulation: those
  between the same two groups stay together in one task.
- The units are packed into tasks of balanced cost, the largest first onto
  the least loaded task, and the tasks are submitted largest first.
- Each task is one quorvane.cvm_batch call per pair of groups on one thread
  of its worker: a worker started with --nthreads k runs k tasks at a time
  on k cores.
- The memory budget of every exact computation is the same for all tests
  (so an answer does not depend on which worker computed it): by default
  the smallest worker share, half a worker's memory limit divided by its
  threads, at most quorvane.DEFAULT_MAX_MEMORY; a larger explicit
  max_memory is refused, naming the worker.

Before any work, every worker is asked (client.run) whether it imports
quorvane with the client's package and library versions; a worker that
does not is named in a WorkerEnvironmentError.

Progress is counted in tests done of N as tasks complete; `submit_batch`
returns a BatchJob whose futures may be cancelled with the client (or with
BatchJob.cancel): tasks not yet started never run and running ones stop
within a fraction of a second.

Run as a program, the module tests every numeric column of a CSV table
between every pair of groups on a cluster and writes the result as CSV:

    python3 -m quorvane.distributed --scheduler tcp://HOST:PORT \\
        --table wine.csv --group class --adjust holm
"""

import ctypes
import heapq
import itertools
import math
import threading
import uuid

import quorvane

__all__ = ["cvm_batch", "submit_batch", "BatchJob", "WorkerEnvironmentError", "worker_environment",
           "plan_tests"]

# How often a running task looks whether its future was cancelled, in seconds.
_CANCEL_POLL = 0.05
# Tasks per worker thread: a few, so that the scheduler can even out what
# the estimates miss and a lost worker costs little recomputation.
_TASKS_PER_THREAD = 4
# The part of a worker's memory limit that its exact tabulations may hold
# together; the rest is left to the process, the data and the results.
_MEMORY_FRACTION = 0.5


class WorkerEnvironmentError(RuntimeError):
    """A worker cannot run the tests: it lacks the quorvane package, or has a
    package or library version other than the client's."""


class BatchCancelled(Exception):
    """Raised inside a task whose future was cancelled while it ran."""


# ---------------------------------------------------------------- the workers

# Run on every worker by client.run. Defined from source so that it is
# pickled by value: a worker without the package can still run it and say so.
_PROBE_SOURCE = '''
def probe():
    import sys
    try:
        import quorvane
        from quorvane import _native
        library = ".".join(str(v) for v in _native.version())
        return {"package": quorvane.__version__, "library": library, "path": quorvane.library_path(),
                "python": sys.executable}
    except BaseException as error:
        return {"error": "%s: %s" % (type(error).__name__, error), "python": sys.executable}
'''


def _probe_function():
    namespace = {"__name__": "quorvane_worker_probe"}
    exec(_PROBE_SOURCE, namespace)
    return namespace["probe"]


def _client_versions():
    from quorvane import _native
    return quorvane.__version__, ".".join(str(v) for v in _native.version())


def worker_environment(client):
    """Check every worker of the client's cluster once.

    Returns {worker address: {"nthreads", "memory_limit", "package",
    "library", "path"}}. Raises WorkerEnvironmentError naming each worker
    that cannot import quorvane or has a package or library version other
    than this client's, and when the cluster has no workers.
    """
    reports = client.run(_probe_function(), on_error="return")
    info = client.scheduler_info()["workers"]
    if not info:
        raise WorkerEnvironmentError("the cluster at %s has no workers" % client.scheduler.address)
    package, library = _client_versions()
    problems, out = [], {}
    for address in sorted(info):
        report = reports.get(address)
        if report is None:
            problems.append("worker %s did not answer the check" % address)
            continue
        if isinstance(report, BaseException):
            problems.append("worker %s failed the check: %s: %s" % (address, type(report).__name__, report))
            continue
        if "error" in report:
            problems.append("worker %s (%s) cannot import quorvane: %s"
                            % (address, report["python"], report["error"]))
            continue
        if (report["package"], report["library"]) != (package, library):
            problems.append("worker %s has quorvane %s with library %s (%s), this client quorvane %s with library %s"
                            % (address, report["package"], report["library"], report["path"], package, library))
            continue
        out[address] = dict(report, nthreads=int(info[address]["nthreads"]),
                            memory_limit=int(info[address].get("memory_limit") or 0))
    if problems:
        raise WorkerEnvironmentError("; ".join(problems) + ". Install the same quorvane on every worker "
                                     "(see docs/cluster.md)")
    return out


def _worker_share(worker):
    """Bytes of exact tabulation that one task on this worker may hold (0 for
    a worker without a memory limit)."""
    if worker["memory_limit"] <= 0:
        return 0
    share = int(worker["memory_limit"] * _MEMORY_FRACTION) // max(worker["nthreads"], 1)
    return max(share >> 20, 1) << 20  # whole MiB, so that the budget reads plainly


def _budget(max_memory, workers):
    """The one memory budget of every exact computation of the batch."""
    limited = {a: _worker_share(w) for a, w in workers.items() if _worker_share(w) > 0}
    if isinstance(max_memory, str) and max_memory == "auto":
        if not limited:
            return quorvane.DEFAULT_MAX_MEMORY
        return min(quorvane.DEFAULT_MAX_MEMORY, min(limited.values()))
    # Checked and turned into bytes as the local batch reads it.
    requested = _bytes_of(max_memory)
    if requested is None:
        return max_memory  # not a budget: the planning pass says why
    for address in sorted(limited):
        if requested == 0 or requested > limited[address]:
            w = workers[address]
            raise ValueError("max_memory: %s is more than a task's share on worker %s (memory limit %s over %d "
                             "threads gives %s per task); choose max_memory='auto' or at most that share"
                             % ("no limit" if requested == 0 else _describe(requested), address,
                                _describe(w["memory_limit"]), w["nthreads"], _describe(limited[address])))
    return max_memory


def _bytes_of(max_memory):
    """Bytes of a max_memory argument as quorvane.cvm_batch reads it (0 for no
    limit), or None for one it refuses (it then says why)."""
    from . import _convert
    try:
        return int(_convert.max_memory(max_memory))
    except (TypeError, ValueError, OverflowError):
        return None


def _is_label(value):
    """Whether `by` or `columns` is one label rather than a sequence."""
    return isinstance(value, (str, bytes, tuple)) or not hasattr(value, "__len__")


def _describe(count):
    for unit, shift in (("GiB", 30), ("MiB", 20), ("KiB", 10)):
        if count >= 1 << shift and count % (1 << shift) == 0:
            return "%d %s" % (count >> shift, unit)
    return "%d bytes" % count


# ---------------------------------------------------------------- costs

_PLAN_ARGUMENTS = None


def _plan_function():
    """The library's batch planner, with its argument types."""
    from . import _native
    global _PLAN_ARGUMENTS
    function = _native.function("CvMTestBatchPlan")
    if _PLAN_ARGUMENTS is None:
        i, d = ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_double)
        _PLAN_ARGUMENTS = [d, i, i, i, d, i, i, d, i]
    function.argtypes, function.restype = _PLAN_ARGUMENTS, None
    return function


_METHOD_CODES = {"auto": 0, "exact": 1, "permutation": 2, "asymptotic": 3}
_EXACT = 1


def plan_tests(data, by, *, columns=None, groups=None, nan_policy="omit", method="auto", max_memory=None,
               resamples=quorvane.DEFAULT_RESAMPLES, threads=0):
    """What each test of quorvane.cvm_batch(data, by, ...) would cost, from
    the library's planner, without running any.

    Returns a dict of lists in the order of the batch's tests: "work" (the
    planner's estimate, in units of about one node operation of the exact
    tabulation, or of the resamples, or of the statistic; only ratios mean
    anything), "bytes" (the most its exact tabulation would hold), "exact"
    (whether it is planned to run exactly), "budget" (whether the budget
    is planned to stop its exact method) and "group" (the index of the
    first test that shares its tabulation: tie-free tests of equal sizes,
    in either order, that run exactly; its own index otherwise). A group's
    work stands on its first test, 0 on the others. Tests not run (missing
    values under nan_policy="propagate") have work 0 and their own group.
    """
    import numpy as np
    from . import _convert, _native, _tables
    labels, table = _tables._batch_table(data, by, columns)
    chosen = _tables._batch_groups(labels, groups)
    masks = {g: _tables._label_mask(labels, g) for g in chosen}
    samples, sizes, sent = [], [], []
    count = 0
    for name, values in table:
        for a, b in itertools.combinations(chosen, 2):
            parts, skip = [], False
            for g in (a, b):
                x, has_nan = _convert.check_values(np.ascontiguousarray(values[masks[g]]),
                                                   "column %r, group %r" % (name, g), nan_policy)
                parts.append(x)
                skip = skip or has_nan or len(x) == 0
            if not skip:
                samples.extend(parts)
                sizes.extend(len(x) for x in parts)
                sent.append(count)
            count += 1
    out = {"work": [0.0] * count, "bytes": [0.0] * count, "exact": [False] * count, "group": list(range(count)),
           "budget": [False] * count}
    tests = len(sent)
    if tests:
        flat = np.ascontiguousarray(np.concatenate(samples), dtype=np.float64)
        size_array = np.array(sizes, dtype=np.intc)
        costs = np.zeros(2 * tests, dtype=np.float64)
        plan = np.zeros(4 * tests, dtype=np.intc)
        c_int, c_double = ctypes.c_int, ctypes.c_double
        i_ptr, d_ptr = ctypes.POINTER(c_int), ctypes.POINTER(c_double)
        _plan_function()(flat.ctypes.data_as(d_ptr), size_array.ctypes.data_as(i_ptr), ctypes.byref(c_int(tests)),
                         ctypes.byref(c_int(_METHOD_CODES.get(method, 0))),
                         ctypes.byref(c_double(_convert.max_memory(max_memory))), ctypes.byref(c_int(threads)),
                         ctypes.byref(c_int(resamples)), costs.ctypes.data_as(d_ptr), plan.ctypes.data_as(i_ptr))
        for j, k in enumerate(sent):
            out["bytes"][k] = float(costs[2 * j])
            out["work"][k] = float(costs[2 * j + 1])
            out["exact"][k] = int(plan[4 * j + 1]) == _EXACT
            out["budget"][k] = int(plan[4 * j + 2]) == _native.STATUS_BUDGET
            out["group"][k] = sent[int(plan[4 * j + 3])]
    return out


def _units(plan, tests):
    """The tests in units that stay in one task, with their costs: the
    tie-free tests of equal sizes between the same two groups that run
    exactly (they share one tabulation in one call), and every other test
    alone. A unit that lacks its group's first test still pays for the
    tabulation. Returns [(cost, [test indices])]."""
    groups_x, groups_y = plan["group_x"].tolist(), plan["group_y"].tolist()
    work, group = tests["work"], tests["group"]
    tabulation = {}
    for k, g in enumerate(group):
        tabulation[g] = max(tabulation.get(g, 0.0), work[k])
    units = {}
    for k in range(len(plan)):
        key = (repr(groups_x[k]), repr(groups_y[k]), group[k])
        units.setdefault(key, []).append(k)
    out = []
    for members in units.values():
        g = group[members[0]]
        leader = any(k == g for k in members)
        cost = sum(work[k] for k in members) + (0.0 if leader else tabulation[g])
        out.append((cost, members))
    return out


def _pack(items, bins):
    """Items (cost, payload) into at most `bins` bins: the largest first onto
    the least loaded. Returns [(cost, [payloads])], the costliest bin first."""
    heap = [(0.0, b, []) for b in range(max(1, min(bins, len(items))))]
    for cost, payload in sorted(items, key=lambda item: -item[0]):
        load, b, content = heapq.heappop(heap)
        content.append(payload)
        heapq.heappush(heap, (load + cost, b, content))
    return sorted(((load, content) for load, _, content in heap if content), key=lambda bin_: -bin_[0])


# ---------------------------------------------------------------- tasks

def _watch_cancel(worker, key, thread_id, state):
    """Runs beside a task: when the task's future is cancelled, interrupt the
    task's library call as Ctrl-C would (the library sees its cancel flag)."""
    while not state["done"].wait(_CANCEL_POLL):
        task = worker.state.tasks.get(key)
        if task is None or task.state in ("cancelled", "released", "forgotten"):
            with state["lock"]:
                if state["in_call"]:
                    state["interrupted"] = True
                    ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(thread_id),
                                                               ctypes.py_object(KeyboardInterrupt))
            return


def _run_task(number, calls, options, labels, frame, started):
    """One task on a worker: a local batch for each (columns, group_x,
    group_y) of `calls` over `frame`; `labels` are the groups of its rows,
    or the label of its group column. Returns the result frames in the
    order of `calls`."""
    import distributed
    if started is not None:
        started(number)
    worker = distributed.get_worker()
    key = worker.get_current_task()
    state = {"done": threading.Event(), "lock": threading.Lock(), "in_call": False, "interrupted": False}
    watcher = threading.Thread(target=_watch_cancel, args=(worker, key, threading.get_ident(), state),
                               name="quorvane cancel watch", daemon=True)
    watcher.start()
    out = []
    try:
        try:
            with state["lock"]:
                state["in_call"] = True
            for columns, a, b, refused in calls:
                # The tests that the whole batch's budget refuses run with a
                # budget that refuses them too (a task holds less
                # bookkeeping than the whole batch, so its own budget could
                # still let them in).
                out.append(quorvane.cvm_batch(frame, labels, columns=columns, groups=[a, b], threads=1,
                                              **(dict(options, max_memory=1) if refused else options)))
            with state["lock"]:
                state["in_call"] = False
                # An interruption asked for just before now is not wanted any more.
                ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(threading.get_ident()), None)
        except KeyboardInterrupt:
            if state["interrupted"]:
                raise BatchCancelled("task %d was cancelled" % number) from None
            raise
    finally:
        state["done"].set()
        watcher.join()
    return out


def _plan_part(options, frame, labels, columns, groups, threads=0):
    """The plan of a batch or of a part of it: the local batch with the
    asymptotic method (which checks every argument as the batch does and
    has the columns of its result) and the library's cost of each test."""
    table = quorvane.cvm_batch(frame, labels, columns=columns, groups=groups, threads=threads,
                               **dict(options, method="asymptotic"))
    costs = plan_tests(frame, labels, columns=columns, groups=groups, nan_policy=options["nan_policy"],
                       method=options["method"], max_memory=options["max_memory"], resamples=options["resamples"],
                       threads=threads)
    return table, costs


def _concat_parts(*parts):
    import pandas as pd
    return pd.concat(parts) if len(parts) != 1 else parts[0]


def _unique_labels(part):
    import pandas as pd
    return list(pd.unique(part))


# ---------------------------------------------------------------- the job

class BatchJob:
    """A batch submitted to a cluster: `futures` (one per task), `tests` (N),
    `max_memory` (the budget every exact computation had), `result()` to
    gather and assemble, `cancel()` to stop the work."""

    def __init__(self, client, futures, positions, counts, tests, adjust, max_memory, template):
        self.client = client
        self.futures = futures
        self.tests = tests
        self.max_memory = max_memory
        self._positions, self._counts = positions, counts
        self._adjust, self._template = adjust, template

    def cancel(self):
        """Cancel every task: those not started never run, running ones stop."""
        self.client.cancel(self.futures)

    def result(self, progress=None):
        """The table of the local batch. `progress` as for quorvane.cvm_batch:
        True shows the count of tests done of all, a function is called as
        progress(done, total) at the start and as each task finishes.
        Ctrl-C cancels the tasks; a cancelled job raises
        concurrent.futures.CancelledError."""
        import distributed
        import pandas as pd
        from ._progress import Progress, check
        shown = Progress(check(progress), self.tests) if progress else None
        done, parts = 0, [None] * len(self.futures)
        index = {f.key: i for i, f in enumerate(self.futures)}
        try:
            if shown is not None:
                shown.show()
            for future in distributed.as_completed(self.futures):
                i = index[future.key]
                parts[i] = future.result()
                done += self._counts[i]
                if shown is not None:
                    shown.done = done
                    shown.show()
        except BaseException:
            self.cancel()
            raise
        finally:
            if shown is not None:
                shown.close()
        frames = [frame for task in parts for frame in task]
        positions = [p for task in self._positions for p in task]
        return _assemble(pd, frames, positions, self._template, self._adjust)


def _assemble(pd, frames, positions, template, how):
    """The task results in the order of the local batch, adjusted over all."""
    import numpy as np
    if not frames:
        return template
    order = np.argsort(np.asarray(positions, dtype=np.int64), kind="stable")
    table = pd.concat(frames, ignore_index=True).iloc[order].reset_index(drop=True)
    for name in table.columns:
        # Columns whose type differs between tasks (such as one task without
        # any value of a kind) are typed from all values, as one batch types them.
        if len({str(f[name].dtype) for f in frames}) > 1:
            table[name] = pd.Series(table[name].tolist())
    if how is not None and "pvalue_adjusted" in table.columns:
        table["pvalue_adjusted"] = quorvane.adjust(table["pvalue"].to_numpy(), how)
    return table


def _is_dask_frame(data):
    try:
        import dask.dataframe as dd
    except ImportError:
        return False
    return isinstance(data, dd.DataFrame)


def submit_batch(data, by, *, columns=None, groups=None, nan_policy="omit", method="auto", max_memory="auto",
                 max_time=None, resamples=quorvane.DEFAULT_RESAMPLES, seed=quorvane.DEFAULT_SEED, adjust=None,
                 client=None, task_started=None):
    """Plan a batch and submit its tasks; returns a BatchJob at once.

    Arguments as for cvm_batch. `task_started`, when given, is called on the
    worker with the task's number as each task starts (for monitoring; it
    must be importable or picklable by value on the workers).
    """
    import distributed
    if client is None:
        client = distributed.get_client()
    workers = worker_environment(client)
    budget = _budget(max_memory, workers)
    options = dict(nan_policy=nan_policy, method=method, max_memory=budget, max_time=max_time,
                   resamples=resamples, seed=seed, adjust=adjust)
    # The options checked, with the local batch's messages, on one tiny test
    # (the method apart, so that a forced method costs nothing here).
    tiny = ([[0.0], [1.0]], ["x", "y"])
    quorvane.cvm_batch(*tiny, threads=1, **dict(options, method="asymptotic"))
    quorvane.cvm_batch(*tiny, threads=1, **dict(options, resamples=1))
    if _is_dask_frame(data):
        source = _DaskSource(client, data, by, columns, groups, options)
    else:
        source = _LocalSource(data, by, columns, groups, options)
    plan = source.plan
    tests = len(plan)
    threads = sum(w["nthreads"] for w in workers.values())
    bins = _pack(_units(plan, source.costs), threads * _TASKS_PER_THREAD)
    columns_of = plan["column"].tolist()
    groups_x, groups_y = plan["group_x"].tolist(), plan["group_y"].tolist()
    futures, positions, counts = [], [], []
    job = uuid.uuid4().hex
    for number, (load, content) in enumerate(bins):
        tests_of_task = sorted(k for members in content for k in members)
        calls, order = [], []
        # One call per pair of groups; within it, the columns in table order.
        by_pair = {}
        for k in tests_of_task:
            by_pair.setdefault((repr(groups_x[k]), repr(groups_y[k])), []).append(k)
        for ks in by_pair.values():
            for refused in (False, True):
                chosen = [k for k in ks if source.costs["budget"][k] == refused]
                if chosen:
                    calls.append(([columns_of[k] for k in chosen], groups_x[ks[0]], groups_y[ks[0]], refused))
                    order.extend(chosen)
        wanted = list(dict.fromkeys(c for cs, _, _, _ in calls for c in cs))
        labels, frame = source.task_data(wanted)
        futures.append(client.submit(_run_task, number, calls, dict(options), labels, frame, task_started,
                                     priority=len(bins) - number, key="quorvane-batch-%s-%d" % (job, number)))
        positions.append(order)
        counts.append(len(order))
    template = plan.iloc[0:0]
    return BatchJob(client, futures, positions, counts, tests, adjust, budget, template)


def cvm_batch(data, by, *, columns=None, groups=None, nan_policy="omit", method="auto", max_memory="auto",
              max_time=None, resamples=quorvane.DEFAULT_RESAMPLES, seed=quorvane.DEFAULT_SEED, adjust=None,
              client=None, progress=None, task_started=None):
    """Many two-sample tests on a dask cluster, as quorvane.cvm_batch gives them.

    data, by, columns, groups, nan_policy, method, max_time, resamples,
        seed, adjust: as for quorvane.cvm_batch. `data` may also be a dask
        DataFrame, whose `by` is then the label of its group column.
    max_memory: the budget of every exact computation; "auto" (default) is
        the smallest share of a task on any worker (half the worker's
        memory limit over its threads), at most quorvane.DEFAULT_MAX_MEMORY;
        a value above some worker's share raises ValueError naming it.
    client: a distributed.Client; default the current one.
    progress: True shows the count of tests done of all (as the local
        batch shows it); a function is called as progress(done, total) at
        the start and as each task finishes.
    task_started: see submit_batch.

    Returns the DataFrame of quorvane.cvm_batch(data, by, ...,
    max_memory=<the budget used>): the same columns, order and values.
    Raises WorkerEnvironmentError when a worker lacks the package or has
    another version, and what quorvane.cvm_batch raises for bad arguments.
    """
    job = submit_batch(data, by, columns=columns, groups=groups, nan_policy=nan_policy, method=method,
                       max_memory=max_memory, max_time=max_time, resamples=resamples, seed=seed, adjust=adjust,
                       client=client, task_started=task_started)
    return job.result(progress)


# ---------------------------------------------------------------- data sources

class _LocalSource:
    """A pandas DataFrame or an array on the client: planned here, each task
    carrying its own columns (in the task itself, so that the scheduler can
    run it again when a worker is lost)."""

    def __init__(self, data, by, columns, groups, options):
        import numpy as np
        import pandas as pd
        self.plan, self.costs = _plan_part(options, data, by, columns, groups)
        if isinstance(data, pd.DataFrame):
            frame = data
            if not (_is_label(by)):
                labels = by.to_numpy() if hasattr(by, "to_numpy") else by
            else:
                labels = data[by].to_numpy()
        else:
            frame = pd.DataFrame(np.asarray(data, dtype=np.float64).reshape(len(by), -1))
            labels = by
        if not isinstance(labels, np.ndarray):
            items = list(labels)
            labels = np.empty(len(items), dtype=object)
            for i, label in enumerate(items):
                labels[i] = label
        self.frame, self.labels = frame, labels

    def task_data(self, columns):
        return self.labels, self.frame[columns]


class _DaskSource:
    """A dask DataFrame: its chosen columns persisted on the cluster, planned
    there in one task, each task fetching its columns from the partitions."""

    def __init__(self, client, data, by, columns, groups, options):
        import pandas as pd
        from dask import delayed
        if not (_is_label(by)) or by not in data.columns:
            raise ValueError("by: a dask DataFrame needs the label of one of its columns (columns: %s)"
                             % ", ".join(repr(c) for c in data.columns))
        if columns is None:
            names = [c for c in data.columns if c != by and data.dtypes[c].kind in "iuf"
                     and str(data.dtypes[c]) != "boolean"]
        else:
            names = [columns] if _is_label(columns) else list(columns)
            for c in names:
                if c not in data.columns:
                    raise ValueError("columns: the DataFrame has no column %r" % (c,))
                if c == by:
                    raise ValueError("columns: %r is the group column" % (c,))
        self.client, self.by = client, by
        self.data = client.persist(data[names + [by]])
        if groups is None:
            # Every group in order of first appearance, as the local batch takes them.
            firsts = client.compute([delayed(_unique_labels)(p) for p in self.data[by].to_delayed()], sync=True)
            groups = [g for g in dict.fromkeys(itertools.chain.from_iterable(firsts))
                      if not (g is None or (isinstance(g, float) and math.isnan(g)))]
        # Planned in one task: whether the budget lets a test run exactly
        # depends on the bookkeeping of the whole batch.
        parts = [client.submit(_plan_part, dict(options), self._parts(names), by, names, groups, 1,
                               pure=False).result()] if names else []
        if not parts:  # no column to test: the local batch's empty table
            parts = [_plan_part(options, pd.DataFrame({by: groups}), by, None, groups)]
        self.plan = pd.concat([table for table, _ in parts], ignore_index=True)
        self.costs, offset = {"work": [], "bytes": [], "exact": [], "group": [], "budget": []}, 0
        for table, costs in parts:
            for key in ("work", "bytes", "exact", "budget"):
                self.costs[key].extend(costs[key])
            self.costs["group"].extend(g + offset for g in costs["group"])
            offset += len(table)

    def _parts(self, columns):
        parts = self.client.compute(self.data[list(columns) + [self.by]].to_delayed())
        return self.client.submit(_concat_parts, *parts, pure=False)

    def task_data(self, columns):
        return self.by, self._parts(columns)


# ---------------------------------------------------------------- command line

def main(argv=None):
    """python3 -m quorvane.distributed: a table's batch on a cluster, as CSV."""
    import argparse
    import sys
    parser = argparse.ArgumentParser(
        prog="python3 -m quorvane.distributed",
        description="Test every numeric column of a CSV table (or those of --columns) between every pair of "
                    "groups (or those of --groups) on a dask cluster; writes the result table as CSV.")
    parser.add_argument("--scheduler", required=True, metavar="ADDRESS", help="the scheduler, e.g. tcp://HOST:8786")
    parser.add_argument("--table", required=True, metavar="FILE", help="a CSV table with a header line")
    parser.add_argument("--group", required=True, metavar="COLUMN", help="the group column")
    parser.add_argument("--groups", metavar="A,B,...", help="the groups to compare; default: all")
    parser.add_argument("--columns", metavar="A,B,...", help="the columns to test; default: all numeric")
    parser.add_argument("--adjust", choices=quorvane.ADJUSTMENTS, help="adjust p-values over the whole table")
    parser.add_argument("--method", default="auto", choices=quorvane.METHODS)
    parser.add_argument("--max-memory", default="auto", help="budget of each exact computation (default: auto)")
    parser.add_argument("--max-time", type=float, default=None, help="time limit of each exact computation, s")
    parser.add_argument("--resamples", type=int, default=quorvane.DEFAULT_RESAMPLES)
    parser.add_argument("--seed", type=int, default=quorvane.DEFAULT_SEED)
    args = parser.parse_args(argv)
    import distributed
    import pandas as pd
    try:
        frame = pd.read_csv(args.table)
        split = (lambda text: None if text is None else text.split(","))
        with distributed.Client(args.scheduler, timeout=60) as client:
            table = cvm_batch(frame, args.group, columns=split(args.columns), groups=split(args.groups),
                              method=args.method, max_memory=args.max_memory, max_time=args.max_time,
                              resamples=args.resamples, seed=args.seed, adjust=args.adjust, client=client)
    except (OSError, ValueError, TypeError, WorkerEnvironmentError, pd.errors.ParserError) as error:
        sys.stderr.write("quorvane: %s\n" % error)
        return 2
    sys.stdout.write(table.to_csv(index=False, float_format="%.17g"))
    return 0


if __name__ == "__main__":
    # The package's own module, not this copy run as __main__, so that the
    # tasks pickle by reference to it.
    from quorvane import distributed as _module
    raise SystemExit(_module.main())
