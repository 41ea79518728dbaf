#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench), runs them on one thread and
# writes docs/performance.md from their JSON output.
#
#   bash bench/run.sh           all cases, then rewrite docs/performance.md
#   bash bench/run.sh --quick   without the two largest tabulations; the
#                               results stay in build-bench, the page is kept
# Further arguments go to the benchmark binary (e.g. --benchmark_filter=Build).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUORVANE_BENCH_BUILD:-$root/build-bench}"
jobs="${JOBS:-4}"
quick=0
args=()
for a in "$@"; do
    if [[ "$a" == "--quick" ]]; then quick=1; else args+=("$a"); fi
done

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DQUORVANE_BUILD_BENCH=ON -DQUORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target quorvane_bench quorvane_bench_queries

json="$build/bench.json"
if [[ $quick -eq 1 ]]; then
    QUORVANE_BENCH_QUICK=1 "$build/bench/quorvane_bench" \
        --benchmark_out="$json" --benchmark_out_format=json "${args[@]}"
    echo "results in $json (docs/performance.md not rewritten by a quick run)"
else
    "$build/bench/quorvane_bench" --benchmark_out="$json" --benchmark_out_format=json "${args[@]}"
    # The tabulations once more with a heap that keeps freed memory (no
    # trimming, separate mappings only above 32 MB): the difference is the
    # time the allocator spends returning pages to the system and faulting
    # them back in, which a host can avoid by the same settings.
    kept="$build/bench-heap-kept.json"
    GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=17179869184 \
        "$build/bench/quorvane_bench" --benchmark_filter='^Build' \
        --benchmark_out="$kept" --benchmark_out_format=json >/dev/null
    python3 "$root/bench/write_performance.py" "$json" "$root/docs/performance.md" \
        --heap-kept "$kept" --baseline "$root/bench/baseline.json"
    echo "wrote docs/performance.md"
fi
# The tie-aware functions on real tied data beside their same-run baselines.
cmake --build "$build" -j "$jobs" --target quorvane_bench_ties && "$build/bench/quorvane_bench_ties" --benchmark_out="$build/bench-ties.json" --benchmark_out_format=json
# Queries and small samples, each case with its own same-run baseline.
queries_json="$build/bench-queries.json"
QUORVANE_BENCH_QUICK=$quick "$build/bench/quorvane_bench_queries" \
    --benchmark_out="$queries_json" --benchmark_out_format=json "${args[@]}"
