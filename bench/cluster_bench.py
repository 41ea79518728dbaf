#!/usr/bin/python3
"""One batch on a dask cluster against one local batch on the same cores.

Starts a dask scheduler and WORKERS worker processes of THREADS threads on
127.0.0.1, every worker pinned (taskset) to the cores CORES; runs the local
batch (quorvane.cvm_batch with one thread per core) in a process pinned to
the same cores; then the same batch with quorvane.distributed.cvm_batch on
the cluster. Checks that both tables agree to the last bit and prints the
times and their ratio. Stops every process it started.

    cluster_bench.py [--tied 1500] [--free 0] [--cores 0-5] [--workers 3] [--threads 2]
                     [--rounds 3] [--table wine]

The two are run in turn, --rounds times, the order alternated each round
(the cluster stays up between rounds). The generated table has two groups
of 120 rows; each column leaves out values at random so that its sizes fall
between 60 and 120: `--tied` columns
of values rounded to whole numbers (ties), `--free` columns of unrounded
normal values (tie-free). `--table wine` runs examples/data/wine.csv
instead (39 tests).
"""
import argparse
import ctypes
import os
import pickle
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "python"))

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

LOCAL = r"""
import pickle, sys, time
import quorvane
frame = pickle.load(open(sys.argv[1], "rb"))
start = time.perf_counter()
table = quorvane.cvm_batch(frame, "group", threads=int(sys.argv[3]))
seconds = time.perf_counter() - start
pickle.dump((seconds, table), open(sys.argv[2], "wb"))
"""


def generated(tied, free, seed=2026):
    rng = np.random.default_rng(seed)
    rows = 120
    labels = np.array(["a"] * rows + ["b"] * rows)
    columns = {}
    for kind, count in (("tied", tied), ("free", free)):
        for j in range(count):
            values = rng.normal(size=2 * rows)
            if kind == "tied":
                values = np.round(values * rng.uniform(2, 8))
            for start in (0, rows):
                keep = rng.integers(60, rows + 1)
                values[start + keep:start + rows] = np.nan
            columns["%s%04d" % (kind, j)] = values
    frame = pd.DataFrame(columns)
    frame["group"] = labels
    return frame


def wine():
    frame = pd.read_csv(os.path.join(TOP, "examples", "data", "wine.csv"))
    return frame.rename(columns={"class": "group"})


def die_with_parent():
    ctypes.CDLL(None).prctl(1, signal.SIGTERM, 0, 0, 0)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tied", type=int, default=1500)
    parser.add_argument("--free", type=int, default=0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--table", choices=["generated", "wine"], default="generated")
    parser.add_argument("--cores", default="0-5")
    parser.add_argument("--workers", type=int, default=3)
    parser.add_argument("--threads", type=int, default=2)
    args = parser.parse_args(argv)
    import distributed
    import quorvane.distributed as qd

    frame = wine() if args.table == "wine" else generated(args.tied, args.free)
    cores = len(os.sched_getaffinity(0) if args.cores == "" else _cores(args.cores))
    scratch = tempfile.mkdtemp(prefix="quorvane-bench-")
    processes = []
    try:
        data, out = os.path.join(scratch, "frame.pickle"), os.path.join(scratch, "local.pickle")
        with open(data, "wb") as f:
            pickle.dump(frame, f)

        def run_local():
            subprocess.run(["taskset", "-c", args.cores, sys.executable, "-c", LOCAL, data, out, str(cores)],
                           check=True, env=dict(os.environ, PYTHONPATH=os.path.join(TOP, "python")))
            with open(out, "rb") as f:
                return pickle.load(f)

        file = os.path.join(scratch, "scheduler.json")
        env = dict(os.environ, PYTHONPATH=os.path.join(TOP, "python"))
        log = open(os.path.join(scratch, "cluster.log"), "wb")
        processes.append(subprocess.Popen(["dask", "scheduler", "--host", "127.0.0.1", "--port", "0",
                                           "--no-dashboard", "--scheduler-file", file], env=env, stdout=log,
                                          stderr=subprocess.STDOUT, preexec_fn=die_with_parent))
        for _ in range(600):
            if os.path.exists(file) and os.path.getsize(file):
                break
            try:
                processes[0].wait(timeout=0.1)
                raise RuntimeError("the scheduler exited")
            except subprocess.TimeoutExpired:
                pass
        for k in range(args.workers):
            processes.append(subprocess.Popen(["taskset", "-c", args.cores, "dask", "worker", "--scheduler-file",
                                               file, "--nthreads", str(args.threads), "--memory-limit", "4GiB",
                                               "--no-nanny", "--no-dashboard", "--host", "127.0.0.1"],
                                              env=env, stdout=log, stderr=subprocess.STDOUT,
                                              preexec_fn=die_with_parent))
        with distributed.Client(scheduler_file=file, timeout=120) as client:
            client.wait_for_workers(args.workers, timeout=120)
            same, ratios = True, []
            for round_ in range(args.rounds):
                times = {}
                for which in (("local", "cluster") if round_ % 2 == 0 else ("cluster", "local")):
                    if which == "local":
                        times["local"], local = run_local()
                    else:
                        start = time.perf_counter()
                        job = qd.submit_batch(frame, "group", client=client)
                        got = job.result()
                        times["cluster"] = time.perf_counter() - start
                same = same and identical(got, local)
                ratios.append(times["cluster"] / times["local"])
                methods = ", ".join("%s %d" % kv for kv in local.method.value_counts().items())
                print("round %d: tests %d (%s); cores %s (%d); %d workers x %d threads; %d tasks; local %.2f s, "
                      "cluster %.2f s, cluster / local %.3f" % (round_ + 1, len(local), methods, args.cores, cores,
                                                               args.workers, args.threads, len(job.futures),
                                                               times["local"], times["cluster"], ratios[-1]))
        print("cluster / local per round: %s" % ", ".join("%.3f" % r for r in ratios))
        print("identical to the last bit: %s" % ("yes" if same else "NO"))
        return 0 if same else 1
    finally:
        for p in reversed(processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        subprocess.run(["rm", "-rf", scratch])


def identical(got, want):
    return list(got.columns) == list(want.columns) and len(got) == len(want) and all(
        got[c].to_numpy().view(np.int64).tolist() == want[c].to_numpy().view(np.int64).tolist()
        if want[c].dtype.kind == "f" else got[c].tolist() == want[c].tolist() for c in want.columns)


def _cores(listing):
    out = set()
    for piece in listing.split(","):
        low, _, high = piece.partition("-")
        out.update(range(int(low), int(high or low) + 1))
    return out


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
