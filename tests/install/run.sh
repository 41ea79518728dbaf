#!/usr/bin/env bash
# Installs a build tree into a temporary prefix and builds two consumers
# against the result: a C program with pkg-config, a C++ program with
# find_package(Quorvane). Runs both, the installed tool and the installed
# Python module.
#   run.sh BUILD_DIR CC CXX "SANITIZER FLAGS"
set -euo pipefail
build=$1
cc=$2
cxx=$3
sanitize=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

step() { echo "== $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
libdir=$(dirname "$(find "$prefix" -name libquorvane.so.1 -path '*/lib*/libquorvane.so.1' -not -path '*/python/*' | head -1)")
[ -f "$prefix/include/quorvane.h" ] || fail "quorvane.h not installed"
[ -f "$prefix/include/quorvane/tailprob/CXCVMTailProb.h" ] || fail "C++ headers not installed"
soname=$(readelf -d "$libdir/libquorvane.so.1" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libquorvane.so.1" ] || fail "SONAME is '$soname'"

step "C consumer with pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs quorvane) || fail "pkg-config does not know quorvane"
# shellcheck disable=SC2086
"$cc" $sanitize -o "$work/c_consumer" "$here/c_consumer.c" $flags -Wl,-rpath,"$libdir" -lm
"$work/c_consumer" || fail "C consumer"

step "C++ consumer with find_package"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$here/cmake_consumer" -B "$work/consumer" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
  -DCMAKE_BUILD_RPATH="$libdir" >"$work/configure.log" || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/consumer" >"$work/build.log" || { cat "$work/build.log"; fail "build"; }
"$work/consumer/consumer" || fail "C++ consumer"

step "installed tool"
out=$("$prefix/bin/quorvane" pvalue 2 3 0.43333333333333333 --json)
echo "$out"
[ "$out" = '{"m":2,"n":3,"method":"exact","results":[{"statistic":0.43333333333333335,"pvalue":0.2}]}' ] ||
  fail "installed tool"

if [ -z "$sanitize" ] && command -v python3 >/dev/null; then
  step "installed Python module"
  out=$(cd "$work" && env -u QUORVANE_LIBRARY PYTHONPATH="$prefix/share/quorvane/python" python3 -c \
    'import quorvane; r = quorvane.cvm_2samp([1, 2], [3, 4, 5]); print(r.pvalue, r.method, quorvane.library_path())')
  echo "$out"
  [ "${out%% *}" = "0.2" ] || fail "installed Python module"
  case "$out" in *"$prefix/share/quorvane/python/quorvane/libquorvane.so.1") ;; *) fail "module loaded another library" ;; esac
fi
echo "install test passed"
