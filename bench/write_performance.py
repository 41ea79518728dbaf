#!/usr/bin/env python3
"""Write docs/performance.md from the JSON output of quorvane_bench.

Usage: write_performance.py BENCH.json OUTPUT.md [--heap-kept KEPT.json] [--baseline BASE.json]

KEPT.json: the tabulations run again with a heap that keeps freed memory.
BASE.json: an earlier run to compare with (bench/baseline.json: the same
benchmarks against the core before its merge and search were reworked).
"""

import argparse
import json

# (case, sizes, limit) -> checked against the measured value.
TIME_TARGETS = [
    ("Build", (50, 51), 3.0, "construction (50, 51) under 3 s"),
    ("Build", (100, 100), 0.6, "construction (100, 100) under 0.6 s"),
    ("Build", (200, 200), 15.0, "construction (200, 200) under 15 s"),
]
PEAK_TARGETS = [
    ((50, 51), 500.0, "peak heap (50, 51) under 500 MB"),
    ((200, 200), 1000.0, "peak heap (200, 200) under 1 GB"),
]
QUERY_TARGET = ((50, 51), 1e-3, "single query (50, 51) under 1 ms")
RATIO_LIMIT = 1.25

NOTES = """## Where the time goes

- Construction is the tabulation: one merge per lattice point below the split diagonal, each a counting
  pass over both inputs and a writing pass into one new array of exactly the merged size (one allocation
  per merge; `tests/perf` checks the count and the size of every allocation). Both passes are linear and
  largely bound by memory traffic: the functions of one row do not fit in the cache from about (50, 51) on. For
  strictly increasing inputs, as in every tabulation, both passes take one merged node per step (a value
  of one input, of the other, or of both with the frequencies added, the receiving function's first).
- Much of the rest of construction is the allocator's: every merge frees an array of several MB and allocates a
  larger one. With glibc's default settings freed memory at the top of the heap goes back to the system
  and is faulted in again (zeroed) by a later merge; the *heap kept* column shows the time without that
  (`GLIBC_TUNABLES=glibc.malloc.trim_threshold=17179869184:glibc.malloc.mmap_threshold=33554432`). A
  host that builds large tables can set these (or `mallopt`) for itself; the library keeps no global
  state and leaves the process's allocator alone. The benchmarks run one after another in one process,
  whose heap has grown by the time the large cases run; a fresh process that builds one large table
  pays more of these page faults than the *time* column shows.
- The equal-size variant tabulates half of the split diagonal and does about half the merges of the
  general tabulation of the same square.
- A query sums, in the order that fixes its rounding, the frequencies of almost every node that reaches
  the threshold together with some node of its partner, and searches one boundary per walked node. For
  the sizes with tens of millions of nodes that is a stream over hundreds of MB per query, and memory
  bandwidth sets the time. The searches start from the top of the shrinking window, where the boundary
  lies, instead of bisecting the whole window each time.
""".split("\n")

TO_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def seconds(run, key="real_time"):
    return run[key] * TO_SECONDS[run["time_unit"]]


def split_name(name):
    """'Build/50/51' -> ('Build', (50, 51)); 'Statistic/1000' -> ('Statistic', (1000,))."""
    parts = name.split("/")
    args = []
    for p in parts[1:]:
        if p.isdigit():
            args.append(int(p))
    return parts[0], tuple(args)


def fmt_time(s):
    if s >= 1.0:
        return f"{s:.2f} s"
    if s >= 1e-3:
        return f"{s * 1e3:.1f} ms"
    return f"{s * 1e6:.1f} µs"


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for run in data["benchmarks"]:
        if run.get("run_type") == "aggregate":
            continue
        runs[split_name(run["name"])] = run
    return data, runs


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("bench")
    ap.add_argument("output")
    ap.add_argument("--heap-kept")
    ap.add_argument("--baseline")
    opt = ap.parse_args()
    data, runs = load(opt.bench)
    kept = load(opt.heap_kept)[1] if opt.heap_kept else {}
    base_data, base = load(opt.baseline) if opt.baseline else ({}, {})

    def other_time(table, key):
        r = table.get(key)
        return fmt_time(seconds(r)) if r is not None else "—"

    ctx = data.get("context", {})
    cpu = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    out = []
    out.append("# Performance")
    out.append("")
    out.append("Measured by `make bench` (`bench/run.sh`): Google Benchmark, Release build, one thread.")
    out.append("This page is written by `bench/write_performance.py` from the benchmark output; do not edit it by hand.")
    out.append("")
    out.append(f"- Run: {ctx.get('date', '?')}, {cpu}, {ctx.get('num_cpus', '?')} CPUs at "
               f"{ctx.get('mhz_per_cpu', '?')} MHz (shared with other work). Quorvane built as Release; "
               f"times are wall-clock for one pass on one thread.")
    out.append("- Peak heap: the most bytes held at once through `operator new`, counted by the benchmark binary. "
               "Node peak: the library's own accounting (`CXTabulationMonitor::PeakBytes`, node arrays only). "
               "A node is 16 bytes.")
    out.append("- Ratio: peak heap over the live nodes at the end plus the largest single array.")
    out.append("")

    out.append("## Construction of the tail-probability object")
    out.append("")
    out.append("Time: this run. Heap kept: the same with a heap that keeps freed memory (see below). "
               "Before: the core as it was before its merge and search were reworked (commit 57c0e11), "
               "measured once by the same benchmarks (`bench/baseline.json`).")
    out.append("")
    out.append("| sizes | nodes | live MB | peak heap MB | node peak MB | largest array MB | ratio | allocations "
               "| time | heap kept | before |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    builds = sorted((k[1], r) for k, r in runs.items() if k[0] == "Build")
    for sizes, r in builds:
        key = ("Build", sizes)
        out.append(f"| ({sizes[0]}, {sizes[1]}) | {int(r['nodes']):,} | {r['live_MB']:.1f} | {r['peak_MB']:.1f} | "
                   f"{r['node_peak_MB']:.1f} | {r['largest_MB']:.2f} | {r['peak_ratio']:.3f} | "
                   f"{int(r['allocs']):,} | {fmt_time(seconds(r))} | {other_time(kept, key)} | "
                   f"{other_time(base, key)} |")
    out.append("")

    general = sorted((k[1], r) for k, r in runs.items() if k[0] == "BuildGeneral")
    if general:
        out.append("Equal sizes, reduced tabulation (half of the split diagonal) against the general one of the "
                   "same square:")
        out.append("")
        out.append("| sizes | reduced: nodes | time | general: nodes | time | ratio of times |")
        out.append("|---|---:|---:|---:|---:|---:|")
        for sizes, g in general:
            r = runs.get(("Build", (sizes[0], sizes[0])))
            if r is None:
                continue
            out.append(f"| ({sizes[0]}, {sizes[0]}) | {int(r['nodes']):,} | {fmt_time(seconds(r))} | "
                       f"{int(g['nodes']):,} | {fmt_time(seconds(g))} | {seconds(r) / seconds(g):.2f} |")
        out.append("")

    out.append("## A single probability query")
    out.append("")
    out.append("Mean over 16 statistic values from 0.02 to 0.92 on a built object.")
    out.append("")
    out.append("| sizes | time per query | allocations | before |")
    out.append("|---|---:|---:|---:|")
    for sizes, r in sorted((k[1], r) for k, r in runs.items() if k[0] == "Query"):
        out.append(f"| ({sizes[0]}, {sizes[1]}) | {fmt_time(seconds(r))} | {int(r['allocs'])} | "
                   f"{other_time(base, ('Query', sizes))} |")
    out.append("")

    out.append("## The statistic")
    out.append("")
    out.append("Two samples of half the values each, through `CvMTestStat`.")
    out.append("")
    out.append("| values | time | peak heap MB |")
    out.append("|---:|---:|---:|")
    for sizes, r in sorted((k[1], r) for k, r in runs.items() if k[0] == "Statistic"):
        out.append(f"| {sizes[0]:,} | {fmt_time(seconds(r))} | {r['peak_MB']:.2f} |")
    out.append("")

    out.append("## Targets")
    out.append("")
    out.append("| target | measured | met |")
    out.append("|---|---:|---|")

    def row(label, measured, ok):
        out.append(f"| {label} | {measured} | {'yes' if ok else 'no'} |")

    for case, sizes, limit, label in TIME_TARGETS:
        r = runs.get((case, sizes))
        if r is None:
            out.append(f"| {label} | not run | — |")
        else:
            s = seconds(r)
            row(label, fmt_time(s), s < limit)
    for sizes, limit, label in PEAK_TARGETS:
        r = runs.get(("Build", sizes))
        if r is None:
            out.append(f"| {label} | not run | — |")
        else:
            row(label, f"{r['peak_MB']:.1f} MB", r["peak_MB"] < limit)
    sizes, limit, label = QUERY_TARGET
    r = runs.get(("Query", sizes))
    if r is None:
        out.append(f"| {label} | not run | — |")
    else:
        row(label, fmt_time(seconds(r)), seconds(r) < limit)
    worst = max((r["peak_ratio"] for _, r in builds), default=None)
    if worst is not None:
        row(f"peak heap within {RATIO_LIMIT}× of live nodes plus the largest array (every size)",
            f"{worst:.3f} at most", worst <= RATIO_LIMIT)
    out.append("")

    r = runs.get(("Query", QUERY_TARGET[0]))
    b = runs.get(("Build", QUERY_TARGET[0]))
    if r is not None and b is not None and seconds(r) >= QUERY_TARGET[1]:
        nodes = int(b["nodes"])
        out.append(f"The query target is not met: at {QUERY_TARGET[0]} the table holds {nodes:,} nodes "
                   f"({b['live_MB']:.0f} MB) and a query adds the frequencies of nearly all of them one by one, "
                   "in the order that fixes the rounding of the result; see below.")
        out.append("")
    out.extend(NOTES)
    with open(opt.output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
