#!/usr/bin/env python3
"""Write docs/performance.md from the JSON output of quorvane_bench.

Usage: write_performance.py BENCH.json OUTPUT.md
"""

import json
import sys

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


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        data = json.load(f)
    runs = {}
    for run in data["benchmarks"]:
        if run.get("run_type") == "aggregate":
            continue
        runs[split_name(run["name"])] = run

    ctx = data.get("context", {})
    out = []
    out.append("# Performance")
    out.append("")
    out.append("Measured by `make bench` (`bench/run.sh`): Google Benchmark, Release build, one thread.")
    out.append("This page is written by `bench/write_performance.py` from the benchmark output; do not edit it by hand.")
    out.append("")
    out.append(f"- Run: {ctx.get('date', '?')} on {ctx.get('host_name', '?')}, "
               f"{ctx.get('num_cpus', '?')} CPUs at {ctx.get('mhz_per_cpu', '?')} MHz, "
               f"library build type {ctx.get('library_build_type', '?')}.")
    out.append("- Peak heap: the most bytes held at once through `operator new`, counted by the benchmark binary. "
               "Node peak: the library's own accounting (`CXTabulationMonitor::PeakBytes`, node arrays only). "
               "A node is 16 bytes.")
    out.append("- Ratio: peak heap over the live nodes at the end plus the largest single array.")
    out.append("")

    out.append("## Construction of the tail-probability object")
    out.append("")
    out.append("| sizes | nodes | live MB | peak heap MB | node peak MB | largest array MB | ratio | allocations | time |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    builds = sorted((k[1], r) for k, r in runs.items() if k[0] == "Build")
    for sizes, r in builds:
        out.append(f"| ({sizes[0]}, {sizes[1]}) | {int(r['nodes']):,} | {r['live_MB']:.1f} | {r['peak_MB']:.1f} | "
                   f"{r['node_peak_MB']:.1f} | {r['largest_MB']:.2f} | {r['peak_ratio']:.3f} | "
                   f"{int(r['allocs']):,} | {fmt_time(seconds(r))} |")
    out.append("")

    out.append("## A single probability query")
    out.append("")
    out.append("Mean over 16 statistic values from 0.02 to 0.92 on a built object.")
    out.append("")
    out.append("| sizes | time per query | allocations |")
    out.append("|---|---:|---:|")
    for sizes, r in sorted((k[1], r) for k, r in runs.items() if k[0] == "Query"):
        out.append(f"| ({sizes[0]}, {sizes[1]}) | {fmt_time(seconds(r))} | {int(r['allocs'])} |")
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

    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
