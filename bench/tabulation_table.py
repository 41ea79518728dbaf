#!/usr/bin/python3
"""The tabulation table of `make bench`.

Runs bench/tabulation_bench.cpp once per configuration (one process each, so
that the peak resident memory is that configuration's alone): the former
tabulation kept in bench/BaselineTabulation.cpp, then the engine on 1, 2, 4
and 8 threads and on all cores, then the engine on all cores under a 256 MB
and a 1 GiB budget. Times are the best of several passes where a pass is
short. Writes the table to stdout and, unless --no-write, to
docs/performance.md.

    tabulation_table.py BENCH_BINARY OUTPUT.md [--quick] [--no-write]
"""
import datetime
import json
import os
import platform
import subprocess
import sys

SIZES = [(25, 26), (50, 51), (60, 61), (80, 82), (100, 102), (200, 200), (3, 1000), (3, 2000), (10, 500)]
QUICK_SIZES = [(25, 26), (50, 51), (60, 61), (3, 1000), (10, 500)]
THREADS = [1, 2, 4, 8, 0]  # 0: one per core
QUICK_THREADS = [1, 0]
BUDGETS = [256 * 2**20, 2**30]
QUICK_BUDGETS = [256 * 2**20]
SLACK_MB = 64


def run(binary, m, n, mode, threads, budget, repeat):
    out = subprocess.run([binary, str(m), str(n), mode, str(threads), str(budget), str(repeat)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def measure(binary, m, n, mode, threads=1, budget=0):
    """One pass; passes under two seconds are repeated and the best taken."""
    r = run(binary, m, n, mode, threads, budget, 1)
    if r["status"] == "ok" and r["best_s"] < 2.0:
        again = run(binary, m, n, mode, threads, budget, 5 if r["best_s"] < 0.2 else 3)
        if again["best_s"] < r["best_s"]:
            again["rss_mb"] = max(again["rss_mb"], r["rss_mb"])
            r = again
    return r


def fmt_time(s):
    if s >= 1.0:
        return "%.2f s" % s
    return "%.1f ms" % (s * 1e3)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    quick = "--quick" in sys.argv
    write = "--no-write" not in sys.argv
    binary, output = args[0], args[1]
    sizes = QUICK_SIZES if quick else SIZES
    threads = QUICK_THREADS if quick else THREADS
    budgets = QUICK_BUDGETS if quick else BUDGETS
    cores = os.cpu_count()

    rows = []
    for (m, n) in sizes:
        print("sizes (%d, %d) ..." % (m, n), file=sys.stderr, flush=True)
        base = measure(binary, m, n, "baseline")
        eng = {t: measure(binary, m, n, "engine", t) for t in threads}
        bud = {b: run(binary, m, n, "engine", 0, b, 1) for b in budgets}
        rows.append(((m, n), base, eng, bud))

    lines = []
    lines.append("# Performance of the tabulation")
    lines.append("")
    lines.append("Written by `make bench` (`bench/run.sh`, `bench/tabulation_table.py`); do not edit by hand.")
    lines.append("")
    lines.append("- Run: %s, %s, %d cores (shared with other work, so times are noisy; each figure is the best of "
                 "up to 5 passes where a pass takes under 2 s, else one pass)%s." %
                 (datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat(),
                  platform.processor() or platform.machine(), cores, ", quick run" if quick else ""))
    lines.append("- Each configuration runs in a process of its own (`quorvane_tabulation_bench`): the construction "
                 "of the tail-probability object the p-value entry point builds for the sizes, wall-clock.")
    lines.append("- Baseline: a row-by-row tabulation without the wave engine (a counting pass, a fresh "
                 "array and a writing pass per merge), kept in `bench/BaselineTabulation.cpp` and measured in the "
                 "same run. Ratios are baseline time over engine time.")
    lines.append("- Peak RSS: the process's peak resident memory (`getrusage`), program and libraries included.")
    lines.append("- Identical: every node (value and frequency bits) of every configuration has the same digest as "
                 "the baseline's.")
    lines.append("")
    head = "| sizes | nodes | baseline | " + " | ".join(
        ("all %d" % cores if t == 0 else "%d thr" % t) for t in threads) + \
        " | peak RSS baseline | peak RSS 1 thr | peak RSS all | identical |"
    lines.append(head)
    lines.append("|" + "---|" * (head.count("|") - 1))
    for (m, n), base, eng, bud in rows:
        cells = ["(%d, %d)" % (m, n), "{:,}".format(base["nodes"]), fmt_time(base["best_s"])]
        for t in threads:
            e = eng[t]
            cells.append("%s (%.1f×)" % (fmt_time(e["best_s"]), base["best_s"] / e["best_s"]))
        same = all(eng[t]["digest"] == base["digest"] and eng[t]["status"] == "ok" for t in threads)
        same = same and all(b["digest"] == base["digest"] for b in bud.values() if b["status"] == "ok")
        cells += ["%.0f MB" % base["rss_mb"], "%.0f MB" % eng[threads[0]]["rss_mb"],
                  "%.0f MB" % eng[0]["rss_mb"], "yes" if same else "NO"]
        lines.append("| " + " | ".join(cells) + " |")
    lines.append("")
    # bench/ties_table.py replaces this line with the tied rows of quorvane_bench_ties.
    lines.append("Tied samples (iris, wine): see quorvane_bench_ties.")
    lines.append("")
    lines.append("## Under a budget (all cores)")
    lines.append("")
    lines.append("The budget bounds every byte the tabulation allocates; a tabulation that cannot fit is refused, "
                 "where its working arrays alone exceed the budget before any work. Peak RSS must stay within the "
                 "budget plus %d MB." % SLACK_MB)
    lines.append("")
    lines.append("| sizes | budget | outcome | time | peak RSS | accounted peak | within budget + %d MB |" % SLACK_MB)
    lines.append("|---|---|---|---:|---:|---:|---|")
    for (m, n), base, eng, bud in rows:
        for b in budgets:
            r = bud[b]
            limit = b / 2**20 + SLACK_MB
            lines.append("| (%d, %d) | %s | %s | %s | %.0f MB | %.0f MB | %s |" % (
                m, n, "256 MB" if b == 256 * 2**20 else "1 GiB", "exact" if r["status"] == "ok" else r["status"],
                fmt_time(r["best_s"]) if r["times"] else "-", r["rss_mb"], r["accounted_mb"],
                "yes" if r["rss_mb"] <= limit else "NO"))
    lines.append("")
    lines.append("## Targets on this machine")
    lines.append("")
    by = {s: (base, eng) for s, base, eng, bud in rows}

    def ratio(s, t):
        base, eng = by[s]
        return base["best_s"] / eng[t]["best_s"]

    def check(text, ok):
        lines.append("- %s: %s" % (text, "met" if ok else "NOT met"))

    for s in [(25, 26), (50, 51), (60, 61)]:
        if s in by and 1 in threads:
            check("one thread at least 3× the baseline at %s: %.1f×" % (str(s), ratio(s, 1)), ratio(s, 1) >= 3.0)
    if 1 in threads:
        worse = [s for s in by if by[s][1][1]["rss_mb"] > by[s][0]["rss_mb"]]
        check("one thread, peak RSS no more than the baseline's at every size%s" %
              ("" if not worse else " (more at " + ", ".join(str(s) for s in worse) + ")"), not worse)
    if (80, 82) in by:
        check("all cores, (80, 82) at least 8× the baseline: %.1f×" % ratio((80, 82), 0), ratio((80, 82), 0) >= 8.0)
    if (100, 102) in by:
        t = by[(100, 102)][1][0]["best_s"]
        check("all cores, (100, 102) under 15 s: %s" % fmt_time(t), t < 15.0)
    if (60, 61) in by:
        t = by[(60, 61)][1][0]["best_s"]
        check("all cores, (60, 61) under 1.3 s: %s" % fmt_time(t), t < 1.3)
    over = [(s, b) for s, base, eng, bud in rows for b in budgets if bud[b]["rss_mb"] > b / 2**20 + SLACK_MB]
    check("peak RSS within the budget plus %d MB at every size and budget" % SLACK_MB, not over)
    lines.append("")
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if write:
        with open(output, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
