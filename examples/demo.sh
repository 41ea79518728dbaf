#!/usr/bin/env bash
# The demonstration of `make demo`: the test on published measurements, then
# the critical values for the same sizes.
#   bash examples/demo.sh BUILD     BUILD: a build directory holding tools/quorvane
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
quorvane=$build/tools/quorvane
if [ ! -x "$quorvane" ]; then
  echo "demo: $quorvane not found; build first (make build)" >&2
  exit 2
fi
data=$here/data

echo "== Iris petal length, setosa against versicolor (Fisher 1936; 50 plants each)"
echo "\$ quorvane test examples/data/iris-setosa-petal-length.txt examples/data/iris-versicolor-petal-length.txt"
"$quorvane" test "$data/iris-setosa-petal-length.txt" "$data/iris-versicolor-petal-length.txt"
echo "(no length occurs in both species and the samples do not overlap: the p-value is"
echo " the smallest possible one, 2 / C(100, 50), to the rounding of counts beyond 2^53)"
echo

echo "== Iris sepal width, versicolor against virginica (50 plants each)"
echo "\$ quorvane test examples/data/iris-versicolor-sepal-width.txt examples/data/iris-virginica-sepal-width.txt"
"$quorvane" test "$data/iris-versicolor-sepal-width.txt" "$data/iris-virginica-sepal-width.txt" 2>&1
echo "(the widths are recorded to 1 mm, so equal values occur in both samples and the"
echo " warning above is expected: the exact distribution assumes continuous data)"
echo

echo "== Critical values for sizes 50 and 50"
echo "\$ quorvane critical 50 50 --alpha 0.1,0.05,0.01,0.001"
"$quorvane" critical 50 50 --alpha 0.1,0.05,0.01,0.001
