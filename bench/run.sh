#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench) and writes the tabulation
# table to stdout and docs/performance.md.
#
#   bash bench/run.sh           the full table (about 10 to 20 minutes), then
#                               rewrite docs/performance.md
#   bash bench/run.sh --quick   five sizes, one thread and all cores, one
#                               budget (about a minute); the page is kept, the
#                               table goes to build-bench/performance-quick.md
#                               (the one-statistic section alone:
#                               bash bench/run.sh --bounded)
#   bash bench/run.sh --planner one value through the planner beside both
#                               engines (about half an hour; the section of
#                               docs/performance.md is rewritten)
#   bash bench/run.sh --passes  the one-statistic tabulation as passes over
#                               groups of the split's points, planned from the
#                               bounds (about two minutes), then its open
#                               values by diagonal as slots, attainable sums
#                               and classes of sums the rests tell apart
#                               (about eight minutes, 1.6 GB; tables to stdout)
#   bash bench/run.sh --exact   one-statistic p-values beyond the double range
#                               and beyond 2^128 paths against an exact count
#                               modulo primes (about ten minutes; the section
#                               of docs/performance.md is rewritten; make
#                               bench-exact)
#   bash bench/run.sh --micro   Google Benchmark micro benchmarks of the
#                               statistic and the queries (further arguments go
#                               to that binary)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORVANE_BENCH_BUILD:-$root/build-bench}"
jobs="${JOBS:-4}"
mode=full
args=()
for a in "$@"; do
    case "$a" in
        --quick) mode=quick ;;
        --micro) mode=micro ;;
        --bounded) mode=bounded ;;
        --planner) mode=planner ;;
        --passes) mode=passes ;;
        --exact) mode=exact ;;
        *) args+=("$a") ;;
    esac
done

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DQUORVANE_BUILD_BENCH=ON -DQUORVANE_BUILD_TESTS=OFF >/dev/null
# One value through the planner beside both engines, as its own section of
# the page (the program prints the section with its heading).
planner_section() {
    "$build/bench/quorvane_planner_bench" >"$build/bench-planner.md"
    /usr/bin/python3 - "$root/docs/performance.md" "$build/bench-planner.md" <<'PY'
import re, sys
page, section = sys.argv[1], open(sys.argv[2]).read()
text = open(page).read()
text = re.sub(r"## One value: the planner beside both engines\n.*?(?=^## |\Z)", "", text, flags=re.S | re.M)
open(page, "w").write(text.rstrip() + "\n\n" + section)
PY
}

# The one-statistic p against an independent exact count, as its own
# section of the page (the program prints the section with its heading; it
# exits nonzero when a p is beyond 2 units in the last place, which the run
# reports without stopping).
exact_section() {
    local rc=0
    "$build/bench/quorvane_exact_check" >"$build/bench-exact.md" || rc=$?
    cat "$build/bench-exact.md"
    /usr/bin/python3 - "$root/docs/performance.md" "$build/bench-exact.md" <<'PY'
import re, sys
page, section = sys.argv[1], open(sys.argv[2]).read()
text = open(page).read()
text = re.sub(r"## Exact counts: the one-statistic p beside an independent count\n.*?(?=^## |\Z)", "", text,
              flags=re.S | re.M)
# Before the notes written by hand, which stay last.
notes = re.search(r"^## Notes written by hand\n", text, flags=re.M)
if notes:
    text = text[:notes.start()].rstrip() + "\n\n" + section.rstrip() + "\n\n" + text[notes.start():]
else:
    text = text.rstrip() + "\n\n" + section
open(page, "w").write(text)
PY
    [ "$rc" -eq 0 ] || echo "exact check: a p-value beyond 2 ulps of the exact ratio (see the table)" >&2
}

case "$mode" in
    exact)
        cmake --build "$build" -j "$jobs" --target quorvane_exact_check
        exact_section
        echo "rewrote the exact-count section of docs/performance.md"
        ;;
    micro)
        cmake --build "$build" -j "$jobs" --target quorvane_bench
        QUORVANE_BENCH_QUICK=1 "$build/bench/quorvane_bench" --benchmark_filter='Statistic|Query' "${args[@]}"
        ;;
    bounded)
        cmake --build "$build" -j "$jobs" --target quorvane_bounded_bench
        "$build/bench/quorvane_bounded_bench" "$root/examples/data/wine.csv" 2>/dev/null |
            /usr/bin/python3 "$root/bench/bounded_table.py" "$root/docs/performance.md"
        echo "rewrote the one-statistic section of docs/performance.md"
        ;;
    passes)
        cmake --build "$build" -j "$jobs" --target quorvane_bounded_passes quorvane_bounded_classes
        "$build/bench/quorvane_bounded_passes" --check
        "$build/bench/quorvane_bounded_passes"
        "$build/bench/quorvane_bounded_passes" --frontier
        "$build/bench/quorvane_bounded_classes" --check
        "$build/bench/quorvane_bounded_classes"
        ;;
    planner)
        cmake --build "$build" -j "$jobs" --target quorvane_planner_bench
        planner_section
        echo "rewrote the planner section of docs/performance.md"
        ;;
    quick)
        cmake --build "$build" -j "$jobs" --target quorvane_tabulation_bench quorvane_bench_queries
        /usr/bin/python3 "$root/bench/tabulation_table.py" "$build/bench/quorvane_tabulation_bench" \
            "$build/performance-quick.md" --quick
        echo "quick table in $build/performance-quick.md (docs/performance.md not rewritten)"
        # Queries and small samples, each case with its own same-run baseline.
        QUORVANE_BENCH_QUICK=1 "$build/bench/quorvane_bench_queries" \
            --benchmark_out="$build/bench-queries.json" --benchmark_out_format=json "${args[@]}"
        ;;
    full)
        cmake --build "$build" -j "$jobs" --target quorvane_tabulation_bench quorvane_bench_queries quorvane_bench_ties \
            quorvane_bounded_bench quorvane_bench_batch quorvane_bench_ksample
        # The page's last section, "Notes written by hand", is kept across
        # the run; every other section is written anew.
        /usr/bin/python3 - "$root/docs/performance.md" "$build/performance-notes.md" <<'PY'
import re, sys
text = open(sys.argv[1]).read() if __import__("os").path.exists(sys.argv[1]) else ""
found = re.search(r"^## Notes written by hand\n.*?(?=^## |\Z)", text, flags=re.S | re.M)
open(sys.argv[2], "w").write(found.group(0).rstrip("\n") + "\n" if found else "")
PY
        /usr/bin/python3 "$root/bench/tabulation_table.py" "$build/bench/quorvane_tabulation_bench" \
            "$root/docs/performance.md"
        echo "wrote docs/performance.md"
        # The tie-aware functions on real tied data beside their same-run
        # baselines.
        "$build/bench/quorvane_bench_ties" --benchmark_out="$build/bench-ties.json" --benchmark_out_format=json
        /usr/bin/python3 "$root/bench/ties_table.py" "$build/bench-ties.json" "$root/docs/performance.md"
        # One observed statistic: the bounded path beside the full
        # tabulations, on tie-free sizes and the wine table.
        "$build/bench/quorvane_bounded_bench" "$root/examples/data/wine.csv" 2>/dev/null |
            /usr/bin/python3 "$root/bench/bounded_table.py" "$root/docs/performance.md"
        # The wine table through the batch beside the tabulation at (59,71),
        # as its own section of the page.
        "$build/bench/quorvane_bench_batch" "$root/examples/data/wine.csv" 3 >"$build/bench-batch.md"
        /usr/bin/python3 - "$root/docs/performance.md" "$build/bench-batch.md" <<'PY'
import re, sys
page, table = sys.argv[1], open(sys.argv[2]).read()
text = open(page).read()
section = "## The wine table through the batch\n\n" + table
text = re.sub(r"## The wine table through the batch\n.*?(?=^## |\Z)", "", text, flags=re.S | re.M).rstrip() + "\n\n"
open(page, "w").write(text + section)
PY
        cmake --build "$build" -j "$jobs" --target quorvane_planner_bench
        planner_section
        cmake --build "$build" -j "$jobs" --target quorvane_exact_check
        exact_section
        /usr/bin/python3 - "$root/docs/performance.md" "$build/performance-notes.md" <<'PY'
import sys
page, notes = sys.argv[1], open(sys.argv[2]).read()
text = open(page).read().replace(
    "Written by `make bench` (`bench/run.sh`, `bench/tabulation_table.py`); do not edit by hand.",
    "Written by `make bench` (`bench/run.sh` and the scripts it runs): each full run rewrites every section "
    "but the last, \"Notes written by hand\", which it keeps as it is.")
open(page, "w").write(text.rstrip("\n") + "\n" + ("\n" + notes if notes else ""))
PY
        # The k-sample test: its exact null beside the permutation engine, and
        # the omnibus test of every wine column.
        "$build/bench/quorvane_bench_ksample" "$root/examples/data/wine.csv" | tee "$build/bench-ksample.md"
        # Queries and small samples, each case with its own same-run baseline.
        QUORVANE_BENCH_QUICK=0 "$build/bench/quorvane_bench_queries" \
            --benchmark_out="$build/bench-queries.json" --benchmark_out_format=json "${args[@]}"
        ;;
esac
