#!/usr/bin/env bash
# The demonstration of `make demo`: the test on published measurements, with
# tied values in both orders, a table with a group column, then the critical
# values for the same sizes.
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
wine=$data/wine.csv

echo "== Iris petal length, setosa against versicolor (Fisher 1936; 50 plants each)"
echo "\$ quorvane test examples/data/iris-setosa-petal-length.txt examples/data/iris-versicolor-petal-length.txt"
"$quorvane" test "$data/iris-setosa-petal-length.txt" "$data/iris-versicolor-petal-length.txt"
echo "(no length occurs in both species and the samples do not overlap: the p-value is"
echo " the smallest possible one for these tie patterns)"
echo

echo "== Iris sepal width, versicolor against virginica (50 plants each), in both orders"
echo "\$ quorvane test examples/data/iris-versicolor-sepal-width.txt examples/data/iris-virginica-sepal-width.txt"
"$quorvane" test "$data/iris-versicolor-sepal-width.txt" "$data/iris-virginica-sepal-width.txt"
echo "\$ quorvane test examples/data/iris-virginica-sepal-width.txt examples/data/iris-versicolor-sepal-width.txt"
"$quorvane" test "$data/iris-virginica-sepal-width.txt" "$data/iris-versicolor-sepal-width.txt"
echo "(the widths are recorded to 1 mm, so values repeat; equal values count as one"
echo " block, so the answer does not depend on the order, and the exact p-value is that"
echo " of every labelling of these 100 values)"
echo

echo "== Wine magnesium between the three cultivars (Forina et al.; 178 wines), one table"
echo "\$ quorvane test --table examples/data/wine.csv --group class --columns magnesium --adjust holm"
"$quorvane" test --table "$wine" --group class --columns magnesium --adjust holm
echo

echo "== Critical values for sizes 50 and 50"
echo "\$ quorvane critical 50 50 --alpha 0.1,0.05,0.01,0.001"
"$quorvane" critical 50 50 --alpha 0.1,0.05,0.01,0.001
