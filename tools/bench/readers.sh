#!/usr/bin/env bash
# Speed of the command's readers on 10^7 values, against a plain pass over
# the same bytes (wc -l) measured in the same run; best of three runs each.
# The times are of whole runs with the asymptotic method, so they include the
# library's ranking of the pooled sample (most of the time at this size).
#   bash tools/bench/readers.sh BUILD     BUILD: a build directory holding tools/quorvane
set -euo pipefail
build=${1:-build}
quorvane=$build/tools/quorvane
[ -x "$quorvane" ] || { echo "readers: $quorvane not found; build first" >&2; exit 2; }
python=/usr/bin/python3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
count=${QUORVANE_READER_VALUES:-10000000}

# One value a line (a sample file) and the same values as a two-column table.
"$python" - "$dir" "$count" <<'PY'
import random, sys
d, count = sys.argv[1], int(sys.argv[2])
r = random.Random(1)
with open(d + "/sample.txt", "w") as s, open(d + "/table.csv", "w") as t:
    t.write("g,v\n")
    for k in range(count):
        v = "%.6f" % r.random()
        s.write(v + "\n")
        t.write(("A," if k % 2 else "B,") + v + "\n")
PY
printf '0.5\n0.25\n0.75\n' >"$dir/small.txt"

best() {  # best wall time in seconds of three runs of a command
  local b=
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N)
    "$@" >/dev/null
    e=$(date +%s.%N)
    b=$("$python" -c "import sys; t=float(sys.argv[2])-float(sys.argv[1]); b=sys.argv[3]; print(t if not b else min(t, float(b)))" "$s" "$e" "$b")
  done
  echo "$b"
}

base_sample=$(best wc -l "$dir/sample.txt")
sample=$(best "$quorvane" test "$dir/sample.txt" "$dir/small.txt" --method asymptotic)
base_table=$(best wc -l "$dir/table.csv")
table=$(best "$quorvane" test --table "$dir/table.csv" --group g --method asymptotic)
echo "readers on $count values, $(nproc) cores, best of 3 (wall seconds; ratio to wc -l of the same file)"
"$python" -c "
import sys
bs, s, bt, t = map(float, sys.argv[1:])
print('sample file   %.2f s   wc -l %.3f s   ratio %.1f' % (s, bs, s / bs))
print('table         %.2f s   wc -l %.3f s   ratio %.1f' % (t, bt, t / bt))
" "$base_sample" "$sample" "$base_table" "$table"
