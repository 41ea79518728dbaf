#!/usr/bin/env bash
# Builds the libFuzzer target with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer, halting on the first error; see
# tests/fuzz/CMakeLists.txt) and runs it for SECONDS seconds over a copy of
# the seed corpus.
# Fails on any crash, leak, sanitizer report or broken invariant.
#   usage: tests/fuzz/run.sh [SECONDS]     (default 60)
#   env:   FUZZ_BUILD (build directory, default build-fuzz), CXX_FUZZ (clang++),
#          CC_FUZZ (clang), JOBS (build jobs, default 4)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-60}"
build="${FUZZ_BUILD:-build-fuzz}"
cxx="${CXX_FUZZ:-clang++}"
mkdir -p "$build"

cc="${CC_FUZZ:-clang}"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

echo "fuzz: building $build/fuzz_entry with $cxx"
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" -DQUORVANE_FUZZ=ON \
  -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=OFF -DQUORVANE_PYTHON_TESTS=OFF -DQUORVANE_TOOLS=OFF \
  -DQUORVANE_EXAMPLES=OFF -DQUORVANE_INSTALL=OFF >"$build/configure.log" || { cat "$build/configure.log"; exit 1; }
grep -q 'fuzzer ON' "$build/configure.log" || { cat "$build/configure.log"; echo "fuzz: $cxx has no libFuzzer" >&2; exit 1; }
cmake --build "$build" -j "${JOBS:-4}" --target quorvane_fuzz_entry
cp "$build/tests/fuzz/quorvane_fuzz_entry" "$build/fuzz_entry"

# The committed corpus stays as it is: the run grows a copy.
work="$build/corpus"
rm -rf "$work" "$build/artifacts"
mkdir -p "$work" "$build/artifacts"
cp tests/fuzz/corpus/* "$work"/

echo "fuzz: running for ${seconds} s"
log="$build/fuzz.log"
set +e
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:allocator_may_return_null=1" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
"$build/fuzz_entry" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=512 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$work" >"$log" 2>&1
rc=$?
set -e
grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$log" || true
if [ "$rc" -ne 0 ]; then
  tail -n 60 "$log"
  echo "fuzz: FAILED (exit $rc); reproducer in $build/artifacts/" >&2
  exit "$rc"
fi
echo "fuzz: passed; corpus grew from $(ls tests/fuzz/corpus | wc -l) to $(ls "$work" | wc -l) inputs"
