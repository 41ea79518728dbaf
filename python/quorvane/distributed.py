"""Batches of Cramér–von Mises tests on a dask.distributed cluster.

`cvm_batch` takes what quorvane.cvm_batch takes (a pandas DataFrame, or an
array with group labels) or a dask DataFrame, and a distributed.Client. It
gives the table that one local quorvane.cvm_batch call with the same
arguments gives: the same columns, order and values to the last bit, with
the p-values adjusted over the whole family.

    >>> from distributed import Client                     # doctest: +SKIP
    >>> import quorvane.distributed
    >>> with Client("tcp://127.0.0.1:8786") as client:     # doctest: +SKIP
    ...     table = quorvane.distributed.cvm_batch(frame, "class", adjust="holm")

How the work is spread:
- quorvane.plan_batch gives each test's bytes, work, method and sharing
  group, under the local batch's budget (default
  quorvane.DEFAULT_MAX_MEMORY per test); a dask DataFrame is planned column
  by column on the workers.
- Tests that share a tabulation stay in one task; tasks of balanced work
  are submitted costliest first, each running its tests with
  quorvane.run_planned on one thread.
- Each task asks for the dask resources QUORVANE=1 and MEMORY=<the bytes
  it will hold, plus a margin>. A worker gets QUORVANE (one per thread)
  only once it has passed the environment check (a worker plugin, run on
  every worker as it joins), and MEMORY, unless it was started with its
  own (dask worker --resources MEMORY=...), from its memory limit. So a
  worker runs only what fits its memory, and big tests go where the memory
  is. A test that no checked worker can hold is refused before any work.

Ctrl-C, BatchJob.cancel(), a lost scheduler or a task that cannot be run
raise quorvane.BatchInterrupted, whose `partial` holds every finished row
and marks the others "cancelled" (their adjusted p-values NaN: the family
is incomplete). Running tasks stop through the library's cancel flag.

Run as a program, the module tests every numeric column of a CSV table
between every pair of groups on a cluster and writes the result as CSV:

    python3 -m quorvane.distributed --scheduler tcp://HOST:PORT \\
        --table wine.csv --group class --adjust holm
"""

import ctypes
from concurrent.futures import CancelledError
import heapq
import itertools
import math
import threading
import uuid
import warnings

import quorvane
from quorvane._batch import _keep_partial, adjusted_bounds as _adjusted_bounds
from quorvane._status import _Limits
from quorvane._tables import refuse_repeated_columns

__all__ = ["cvm_batch", "submit_batch", "BatchJob", "WorkerEnvironmentError", "ClusterMemoryError",
           "worker_environment", "CHECKED", "MEMORY"]

CHECKED = "QUORVANE"
"""The resource a worker holds (one per thread) once it passed the check."""

MEMORY = "MEMORY"
"""The resource of a worker's bytes for tests, and of a task's need."""

# The part of a worker's memory limit its MEMORY resource offers when the
# worker was not started with one; the rest is the process's own.
MEMORY_FRACTION = 0.75
# A task's need beyond its tabulation: the process's working memory for the
# task's samples, results and the batch's records.
_MARGIN = 32 << 20
# Tasks per worker thread: a few, so that uneven estimates even out and a
# lost worker costs little recomputation.
_TASKS_PER_THREAD = 4
# A unit (tests sharing a tabulation) holding this share of the biggest
# worker's memory or more is a task of its own.
_BIG_SHARE = 1 / 16
# Tasks pending per checked worker thread.
_WINDOW = 2
# How long result() waits on the futures at a time: a lost scheduler or a
# Ctrl-C is seen within one slice.
_SLICE = 0.1


class WorkerEnvironmentError(RuntimeError):
    """No worker of the cluster can run the tests: none imports quorvane with
    the client's version and answers a known test as the client does."""


class ClusterMemoryError(MemoryError):
    """A test needs more memory than any checked worker offers."""


# ---------------------------------------------------------------- the check

# Defined from source, so that cloudpickle sends the plugin by value: a
# worker without the package can still run it and say so.
_CHECK_SOURCE = '''
import sys
import distributed


class QuorvaneCheck(distributed.WorkerPlugin):
    """Checks a worker as it joins; grants it the resources of the batch's
    tasks only when it imports the client's quorvane and answers as it."""

    name = "quorvane-check"

    def __init__(self, expected, checked, memory, fraction):
        self.expected, self.checked, self.memory, self.fraction = expected, checked, memory, fraction
        self.report = None

    async def setup(self, worker):
        report = {"python": sys.executable, "nthreads": worker.state.nthreads}
        try:
            import quorvane.distributed
            seen = quorvane.distributed._answers()
            if seen != self.expected:
                raise RuntimeError("it has quorvane %s answering %r, the client quorvane %s answering %r"
                                   % (seen[0], seen[1:], self.expected[0], self.expected[1:]))
            grant = {self.checked: worker.state.nthreads}
            # MEMORY given by an earlier check is not the worker's own.
            own = worker.state.total_resources.get(self.memory)
            if own is None or own == getattr(worker, "quorvane_memory_grant", None):
                own = None
                grant[self.memory] = worker.quorvane_memory_grant = quorvane.distributed._offered(worker,
                                                                                                  self.fraction)
            await worker.set_resources(**grant)
            report.update(ok=True, memory=own if own is not None else grant[self.memory], own=own is not None)
        except BaseException as error:
            report.update(ok=False, error="%s: %s" % (type(error).__name__, error))
            if worker.state.total_resources.get(self.checked):
                # Passed an earlier check, not this one: no more tasks for it.
                await worker.set_resources(**{self.checked: 0})
        self.report = report


def report(dask_worker):
    plugin = dask_worker.plugins.get("quorvane-check")
    return None if plugin is None else plugin.report
'''


def _check_namespace():
    namespace = {"__name__": "quorvane_worker_check"}
    exec(_CHECK_SOURCE, namespace)
    return namespace


def _answers():
    """What a worker must share with the client: the package version and the
    bits of a known test's answer from its library."""
    r = quorvane.cvm_2samp([0.5, 1.25, 3.0, 3.0], [1.25, 2.0, 4.5])
    return quorvane.__version__, float(r.statistic).hex(), float(r.pvalue).hex(), r.method


def _offered(worker, fraction):
    """The MEMORY a checked worker offers: a share of its memory limit (of
    the machine's memory for a worker without a limit)."""
    limit = worker.memory_manager.memory_limit
    if not limit:
        import psutil
        limit = psutil.virtual_memory().total
    return int(limit * fraction)


def worker_environment(client):
    """Check every worker of the client's cluster, and every worker that
    joins it later, with a worker plugin: a worker that passes gets the
    resources the batch's tasks ask for; one that does not gets none, so
    it runs no task.

    Returns {worker address: report}: "ok", "nthreads", "memory" (its MEMORY
    resource) and "own" (whether the worker was started with it), or "error"
    saying why it failed. Warns naming every worker that failed; raises
    WorkerEnvironmentError when none passed.
    """
    namespace = _check_namespace()
    plugin = namespace["QuorvaneCheck"](_answers(), CHECKED, MEMORY, MEMORY_FRACTION)
    client.register_worker_plugin(plugin, name=plugin.name)
    reports = client.run(namespace["report"], on_error="return")
    out = {address: (r if isinstance(r, dict) else {"ok": False, "error": "%s: %s" % (type(r).__name__, r)})
           for address, r in reports.items() if r is not None}
    failed = ["worker %s (%s) failed the check: %s" % (a, r.get("python", "?"), r["error"])
              for a, r in sorted(out.items()) if not r["ok"]]
    if not any(r["ok"] for r in out.values()):
        if not out:
            raise WorkerEnvironmentError("the cluster at %s has no workers" % client.scheduler.address)
        raise WorkerEnvironmentError("no worker can run the tests: %s. Install the client's quorvane on the "
                                     "workers (see docs/cluster.md)" % "; ".join(failed))
    if failed:
        warnings.warn("%s; it runs no test" % "; ".join(failed), RuntimeWarning, stacklevel=3)
    return out


# ---------------------------------------------------------------- cancelling

# The cancel flags of the tasks running in this worker process, by job, and
# the jobs cancelled (a task of one starts with its flag set).
_flags_lock = threading.Lock()
_running = {}
_cancelled = set()


def _cancel_job(job):
    """On every worker (client.run): set the flag of each running task of
    the job, and of every later one."""
    with _flags_lock:
        _cancelled.add(job)
        for flag in _running.get(job, ()):
            flag.value = 1


def _run_part(job, plan, rows, options):
    """One task: the plan's rows `rows` (all when None) by run_planned on one
    thread, stopped by the job's cancel flag."""
    flag = ctypes.c_int(0)
    with _flags_lock:
        _running.setdefault(job, []).append(flag)
        if job in _cancelled:
            flag.value = 1
    try:
        part = plan if rows is None else plan.iloc[rows]
        return quorvane.run_planned(part, threads=1, cancel=flag, **options)
    finally:
        with _flags_lock:
            _running[job] = [f for f in _running[job] if f is not flag]
            if not _running[job]:
                del _running[job]


# ---------------------------------------------------------------- packing

def _omnibus(plan):
    """Whether each row of the plan is an omnibus row (a numpy bool array)."""
    import numpy as np
    if "test" not in plan.columns:
        return np.zeros(len(plan), dtype=bool)
    return (plan["test"] == "omnibus").to_numpy()


def _units(plan, budget):
    """The tests in units that stay in one task (those sharing a tabulation):
    [(work, bytes, [rows])]. An omnibus test, which the library plans only
    as it runs, is a unit of its own holding at most the budget (`budget`
    bytes), and weighs more than any planned unit, so that it starts
    first."""
    members = {}
    for k, g in enumerate(plan["group"].tolist()):
        members.setdefault(g, []).append(k)
    omnibus = _omnibus(plan)
    work = plan["work"].to_numpy(dtype=float)
    held = plan["bytes"].to_numpy(dtype=float, na_value=0.0)
    heaviest = float(work[~omnibus].sum()) + 1.0
    return [(heaviest, float(budget), rows) if omnibus[rows[0]] else
            (float(work[rows].sum()), float(held[rows].sum()), rows) for rows in members.values()]


def _pack(items, bins):
    """Items (cost, payload) into at most `bins` bins: the largest first onto
    the least loaded. Returns [(cost, [payloads])], the costliest bin first."""
    heap = [(0.0, b, []) for b in range(max(1, min(bins, len(items))))]
    for cost, payload in sorted(items, key=lambda item: -item[0]):
        load, b, content = heapq.heappop(heap)
        content.append(payload)
        heapq.heappush(heap, (load + cost, b, content))
    return sorted(((load, content) for load, _, content in heap if content), key=lambda bin_: -bin_[0])


def _tasks(plan, threads, biggest, budget=0):
    """[(work, need in bytes, [rows])]: units holding a large share of the
    biggest worker's memory alone, and omnibus tests alone, the others
    packed into tasks of balanced work. `budget`: the most bytes an omnibus
    test's exact computation holds."""
    big, small = [], []
    omnibus = _omnibus(plan)
    for work, held, rows in _units(plan, budget):
        (big if held >= biggest * _BIG_SHARE or omnibus[rows[0]] else small).append((work, held, rows))
    tasks = [(work, held, rows) for work, held, rows in big]
    for load, content in _pack([(work, (held, rows)) for work, held, rows in small], threads * _TASKS_PER_THREAD):
        tasks.append((load, max(held for held, _ in content), sorted(k for _, rows in content for k in rows)))
    values = _values(plan)
    out = [(work, int(held) + _MARGIN + 64 * int(values[rows].sum()), rows) for work, held, rows in tasks]
    return sorted(out, key=lambda task: -task[0])


def _values(plan):
    """The values each test of the plan reads (a numpy int64 array)."""
    import numpy as np
    if "sizes" in plan.columns:
        return np.array([sum(sizes) for sizes in plan["sizes"]], dtype=np.int64)
    return (plan["m"] + plan["n"]).to_numpy(dtype=np.int64)


# ---------------------------------------------------------------- the job

class BatchJob:
    """A batch submitted to a cluster: `futures` (one per task submitted so
    far), `tests` (N), `plan` (quorvane.plan_batch's table, without the
    samples), `workers` (the check's reports), `result()` to gather and
    assemble, `cancel()` to stop the work.

    Tasks are submitted costliest first, a few more than the checked
    workers' threads at a time, and the next one as each finishes: a task
    that asks for resources is not moved between workers once placed, so
    the cluster is kept evenly loaded by placing each task when a thread
    is about to be free."""

    def __init__(self, client, job, submit, rows, plan, adjust, workers, window):
        self.client, self.futures, self.plan, self.workers = client, [], plan, workers
        self.tests = len(plan)
        self._job, self._rows, self._adjust, self._submit, self._window = job, rows, adjust, submit, window
        self._parts, self._done = {}, set()
        self._stopped = False
        self._fill(set())

    def _fill(self, pending):
        """Submit tasks until `window` are pending; returns them."""
        while not self._stopped and len(pending) < self._window and len(self.futures) < len(self._rows):
            future = self._submit(len(self.futures))
            self.futures.append(future)
            pending.add(future)
        return pending

    def cancel(self):
        """Stop the work: tasks not started never run, running ones stop
        soon through their cancel flags."""
        self._stopped = True
        try:
            self.client.cancel(self.futures)
            self.client.run(_cancel_job, self._job, on_error="ignore")
        except Exception:  # a lost scheduler: nothing left to cancel through it
            pass

    def result(self, progress=None):
        """The table of the local batch. `progress` as for quorvane.cvm_batch:
        True shows the count of tests done, a function is called as
        progress(done, total) at the start and as each task finishes.

        Ctrl-C (which cancels the job), a cancelled job, a lost scheduler
        and a task that cannot be run raise quorvane.BatchInterrupted with
        the finished rows in `partial` and why the batch stopped in
        `reasons` ("interrupted", "the scheduler was lost", or the error of
        a task)."""
        import distributed
        from ._progress import Progress, check
        shown = Progress(check(progress), self.tests) if progress else None
        pending, failures = {f for f in self.futures if _number(f) not in self._done}, []
        try:
            if shown is not None:
                shown.show()
            while pending:
                if self.client.status != "running":
                    failures.append("the scheduler was lost")
                    break
                done = set()
                try:
                    done, pending = distributed.wait(pending, timeout=_SLICE, return_when="FIRST_COMPLETED")
                except (distributed.TimeoutError, TimeoutError):
                    pass
                except CancelledError:
                    done = {f for f in pending if f.cancelled()}
                    pending = pending - done
                for future in done:
                    why = self._take(_number(future), future)
                    if why:
                        failures.append(why)
                        self._stopped = True  # the batch cannot complete: no more work for it
                pending = self._fill(set(pending))
                if shown is not None:
                    shown.done = sum(len(self._rows[i]) for i in self._parts)
                    shown.show()
        except KeyboardInterrupt:
            self.cancel()
            failures.append("interrupted")
        finally:
            if shown is not None:
                shown.close()
            # The rows are here: the cluster need not keep them.
            for future in self.futures:
                try:
                    future.release()
                except Exception:  # a lost client: nothing is kept for it anyway
                    pass
        return self._table(failures)

    def _take(self, i, future):
        """Keep the rows of a finished task; the reason when it gave none."""
        self._done.add(i)
        try:
            part = future.result()
        except BaseException as error:  # cancelled, lost, or failed
            if self.client.status != "running":
                return "the scheduler was lost"
            return "task %d: %s: %s" % (i, type(error).__name__, error)
        self._parts[i] = part
        return None

    def _table(self, failures):
        import pandas as pd
        missing = [i for i in range(len(self._rows)) if i not in self._parts]
        frames = [self._parts[i] for i in sorted(self._parts)]
        positions = [k for i in sorted(self._parts) for k in self._rows[i]]
        if missing:
            unrun = sorted(k for i in missing for k in self._rows[i])
            flag = ctypes.c_int(1)
            frames.append(quorvane.run_planned(self.plan.iloc[unrun], cancel=flag))
            positions.extend(unrun)
        table = _assemble(pd, frames, positions, self.plan, self._adjust, complete=not missing)
        finished = ~table["status"].isin(["cancelled"])
        if missing or not finished.all():
            cancelled = int((~finished).sum())
            error = quorvane.BatchInterrupted(table, cancelled, len(table))
            reasons = list(dict.fromkeys(failures)) or ["cancelled"]
            more = " and %d more" % (len(reasons) - 3) if len(reasons) > 3 else ""
            # The batch's own words, but for where the partial result is kept.
            error.args = ("interrupted: %d of %d tests finished, %d cancelled (%s%s); the partial result is in the "
                          "exception's .partial" % (len(table) - cancelled, len(table), cancelled,
                                                    "; ".join(reasons[:3]), more),)
            error.reasons = reasons
            _keep_partial(table)
            raise error
        return table


def _number(future):
    """The task number in a batch task's key."""
    return int(future.key.rsplit("-", 1)[1])


def _assemble(pd, frames, positions, plan, how, complete):
    """The task results in the order of the local batch; p-values adjusted
    over each family (the pairwise rows, and the omnibus rows) when every
    test has a p-value, NaN in every row otherwise, as the local batch
    adjusts them."""
    import numpy as np
    if frames:
        order = np.argsort(np.asarray(positions, dtype=np.int64), kind="stable")
        table = pd.concat(frames, ignore_index=True).iloc[order].reset_index(drop=True)
        for name in table.columns:
            # A column typed differently by two tasks (one without any value
            # of a kind) is typed from all values, as one batch types it.
            if len({str(f[name].dtype) for f in frames}) > 1:
                table[name] = pd.Series(table[name].tolist())
    else:
        table = quorvane.run_planned(plan, cancel=ctypes.c_int(1))
    if how is not None:
        pvalues = table["pvalue"].to_numpy(dtype=np.float64)
        bounds = table["pvalue_bound"].to_numpy(dtype=object)
        adjusted, adjusted_bounds = pvalues * math.nan, np.full(len(table), None, dtype=object)
        complete = complete and not table["status"].isin(["cancelled"]).any()
        omnibus = _omnibus(table)
        for family in (np.flatnonzero(~omnibus), np.flatnonzero(omnibus)):
            if complete and len(family) and not np.isnan(pvalues[family]).any():
                adjusted[family] = quorvane.adjust(pvalues[family], how)
                adjusted_bounds[family] = _adjusted_bounds(pvalues[family], bounds[family], how, adjusted[family])
        table["pvalue_adjusted"] = adjusted
        table["pvalue_adjusted_bound"] = pd.Series(list(adjusted_bounds), index=table.index, dtype=object)
        table["adjustment"] = how
    return table


def _is_dask_frame(data):
    try:
        import dask.dataframe as dd
    except ImportError:
        return False
    return isinstance(data, dd.DataFrame)


def submit_batch(data, by, *, columns=None, groups=None, nan_policy="omit", method="auto",
                 max_memory=quorvane.DEFAULT_MAX_MEMORY, max_time=None, resamples=quorvane.DEFAULT_RESAMPLES,
                 seed=quorvane.DEFAULT_SEED, adjust=None, omnibus="none", client=None):
    """Plan a batch and submit its first tasks; returns a BatchJob at once
    (its result() submits the others as tasks finish). Arguments as for
    cvm_batch."""
    import distributed
    if client is None:
        client = distributed.get_client()
    if adjust is not None and adjust not in quorvane.ADJUSTMENTS:
        raise ValueError("adjust must be one of %s, not %r" % (", ".join(map(repr, quorvane.ADJUSTMENTS)), adjust))
    workers = worker_environment(client)
    options = dict(method=method, max_memory=max_memory, max_time=max_time, resamples=resamples, seed=seed)
    planning = dict(columns=columns, groups=groups, nan_policy=nan_policy, method=method, max_memory=max_memory,
                    resamples=resamples, omnibus=omnibus)
    # The run options checked here, as the local batch checks them.
    quorvane.run_planned(quorvane.plan_batch([[0.0], [1.0]], ["x", "y"], samples=True).iloc[0:0], **options)
    if _is_dask_frame(data):
        source = _DaskSource(client, data, by, planning)
    else:
        source = _LocalSource(data, by, planning)
    plan = source.plan
    checked = {a: r for a, r in workers.items() if r["ok"]}
    biggest = max(checked, key=lambda a: checked[a]["memory"])
    threads = sum(r["nthreads"] for r in checked.values())
    budget = _Limits(method, max_memory, None, 0).budget or checked[biggest]["memory"]
    tasks = _tasks(plan, threads, checked[biggest]["memory"], budget)
    beyond = [(need, rows) for _, need, rows in tasks if need > checked[biggest]["memory"]]
    if beyond:
        need, rows = max(beyond, key=lambda task: task[0])
        omnibus = _omnibus(plan)
        k = max(rows, key=lambda r: budget if omnibus[r] else plan["bytes"].iloc[r])
        if omnibus[k]:
            what = "the omnibus test of %r over %s" % (plan["column"].iloc[k], ", ".join(map(repr, plan["groups"].iloc[k])))
            held = "its exact computation up to the budget of %s" % _describe(int(budget))
        else:
            what = "test %r %r-%r" % (plan["column"].iloc[k], plan["group_x"].iloc[k], plan["group_y"].iloc[k])
            held = "its exact tabulation %s" % _describe(int(plan["bytes"].iloc[k]))
        raise ClusterMemoryError(
            "%s needs %s (%s and a margin); the biggest worker, %s, offers %s=%s. Start workers with more "
            "memory (dask worker --resources %s=...) or lower max_memory"
            % (what, _describe(need), held, biggest, MEMORY, _describe(checked[biggest]["memory"]), MEMORY))
    job = uuid.uuid4().hex

    def submit(number):
        work, need, rows = tasks[number]
        return client.submit(_run_part, job, *source.task_data(rows), options, resources={CHECKED: 1, MEMORY: need},
                             priority=len(tasks) - number, key="quorvane-batch-%s-%d" % (job, number))

    return BatchJob(client, job, submit, [rows for _, _, rows in tasks], plan, adjust, workers, _WINDOW * threads)


def cvm_batch(data, by, *, columns=None, groups=None, nan_policy="omit", method="auto",
              max_memory=quorvane.DEFAULT_MAX_MEMORY, max_time=None, resamples=quorvane.DEFAULT_RESAMPLES,
              seed=quorvane.DEFAULT_SEED, adjust=None, omnibus="none", client=None, progress=None):
    """Many two-sample tests on a dask cluster, as quorvane.cvm_batch gives them.

    data, by, columns, groups, nan_policy, method, max_memory, max_time,
        resamples, seed, adjust, omnibus: as for quorvane.cvm_batch (the
        same defaults, so the same answers; each omnibus test is a task of
        its own, asking for the memory of the whole budget). `data` may also be a dask DataFrame,
        whose `by` is then the label of its group column.
    client: a distributed.Client; default the current one.
    progress: True shows the count of tests done (as the local batch shows
        it); a function is called as progress(done, total) at the start and
        as each task finishes.

    Returns the DataFrame of quorvane.cvm_batch(data, by, ...). Raises what
    quorvane.cvm_batch raises for bad arguments, WorkerEnvironmentError when
    no worker passes the check, ClusterMemoryError (before any work) when a
    test needs more memory than any worker offers, and
    quorvane.BatchInterrupted (see BatchJob.result) when the batch could not
    finish.
    """
    job = submit_batch(data, by, columns=columns, groups=groups, nan_policy=nan_policy, method=method,
                       max_memory=max_memory, max_time=max_time, resamples=resamples, seed=seed, adjust=adjust,
                       omnibus=omnibus, client=client)
    return job.result(progress)


def _describe(count):
    for unit, shift in (("GiB", 30), ("MiB", 20), ("KiB", 10)):
        if count >= 1 << shift:
            return "%.4g %s" % (count / (1 << shift), unit)
    return "%d bytes" % count


# ---------------------------------------------------------------- data sources

class _LocalSource:
    """A pandas DataFrame or an array on the client: planned here, each task
    carrying its own tests' samples (in the task itself, so that the
    scheduler can run it again when a worker is lost)."""

    def __init__(self, data, by, planning):
        self.full = quorvane.plan_batch(data, by, samples=True, **planning)
        self.plan = self.full.drop(columns=["x", "y"])

    def task_data(self, rows):
        return self.full.iloc[rows].reset_index(drop=True), None


def _is_label(value):
    return isinstance(value, (str, bytes, tuple)) or not hasattr(value, "__len__")


def _first_labels(part):
    import pandas as pd
    return list(pd.unique(part))


def _plan_column(by, name, groups, planning, *parts):
    """On a worker: one column's tests planned from the partitions of that
    column and the group column."""
    import pandas as pd
    frame = pd.concat(parts) if len(parts) != 1 else parts[0]
    return quorvane.plan_batch(frame, by, samples=True, **dict(planning, columns=[name], groups=groups))


def _without_samples(plan):
    return plan.drop(columns=["x", "y"])


class _DaskSource:
    """A dask DataFrame: each chosen column planned on a worker from its
    partitions (the plan with its samples stays there); a task takes its
    rows from the plans of their columns."""

    def __init__(self, client, data, by, planning):
        import numpy as np
        import pandas as pd
        from dask import delayed
        if not _is_label(by) or by not in data.columns:
            raise ValueError("by: a dask DataFrame needs the label of one of its columns (columns: %s)"
                             % ", ".join(repr(c) for c in data.columns))
        columns = planning.pop("columns")
        if columns is None:
            names = [c for c in data.columns if c != by and data.dtypes[c].kind in "iuf"
                     and str(data.dtypes[c]) != "boolean"]
        else:
            names = [columns] if _is_label(columns) else list(columns)
            refuse_repeated_columns(names, repr)
            for c in names:
                if c not in data.columns:
                    raise ValueError("columns: the DataFrame has no column %r" % (c,))
                if c == by:
                    raise ValueError("columns: %r is the group column" % (c,))
        groups = planning.pop("groups")
        labels = data[by].to_delayed()
        if groups is None:
            # Every group in order of first appearance, as the local batch takes them.
            firsts = client.compute([delayed(_first_labels)(p) for p in labels], sync=True)
            groups = [g for g in dict.fromkeys(itertools.chain.from_iterable(firsts))
                      if not (g is None or (isinstance(g, float) and math.isnan(g)))]
        self.columns = []
        for name in names:
            parts = client.compute(data[[name, by]].to_delayed())
            self.columns.append(client.submit(_plan_column, by, name, groups, planning, *parts, pure=False))
        if not names:
            # No column to test: the local batch's checks and empty table.
            empty = quorvane.plan_batch(pd.DataFrame({by: groups}), by, groups=groups, **planning)
            self.plan, self.start = empty, np.zeros(1, dtype=np.int64)
            return
        plans = client.gather([client.submit(_without_samples, f) for f in self.columns])
        self.start = np.cumsum([0] + [len(p) for p in plans])
        for offset, p in zip(self.start, plans):
            p["group"] += offset
        self.plan = pd.concat(plans, ignore_index=True)

    def task_data(self, rows):
        """The task's rows, from one column's plan (a future on the cluster)
        when they all lie in one, else from a task that joins them."""
        import numpy as np
        rows = np.asarray(rows)
        which = np.searchsorted(self.start, rows, side="right") - 1
        if (which == which[0]).all():
            return self.columns[which[0]], (rows - self.start[which[0]]).tolist()
        return self._client().submit(_join_rows, [(self.columns[c], (rows[which == c] - self.start[c]).tolist())
                                                  for c in dict.fromkeys(which.tolist())], pure=False), None

    def _client(self):
        return self.columns[0].client


def _join_rows(pieces):
    import pandas as pd
    return pd.concat([plan.iloc[rows] for plan, rows in pieces], ignore_index=True)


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
    parser.add_argument("--adjust", choices=quorvane.ADJUSTMENTS,
                        help="adjust p-values over the whole table: the pairwise tests as one family, the omnibus "
                             "tests as another")
    parser.add_argument("--omnibus", default="none", choices=("first", "only", "none"),
                        help="with three or more groups: first (each column's omnibus test of all groups before its "
                             "pairs), only (the omnibus tests alone) or none (the pairs alone, the default)")
    parser.add_argument("--method", default="auto", choices=quorvane.METHODS)
    parser.add_argument("--max-memory", default=str(quorvane.DEFAULT_MAX_MEMORY),
                        help="budget of each exact computation, as for the local batch (default: 1G)")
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
                              resamples=args.resamples, seed=args.seed, adjust=args.adjust, omnibus=args.omnibus,
                              client=client)
    except quorvane.BatchInterrupted as error:
        sys.stderr.write("quorvane: %s\n" % error)
        sys.stdout.write(error.partial.to_csv(index=False, float_format="%.17g"))
        return 130 if "interrupted" in getattr(error, "reasons", ()) else 1
    except (OSError, ValueError, TypeError, MemoryError, WorkerEnvironmentError, pd.errors.ParserError) as error:
        sys.stderr.write("quorvane: %s\n" % error)
        return 2
    sys.stdout.write(table.to_csv(index=False, float_format="%.17g"))
    return 0


if __name__ == "__main__":
    # The package's own module, not this copy run as __main__, so that the
    # tasks pickle by reference to it.
    from quorvane import distributed as _module
    raise SystemExit(_module.main())
