#!/usr/bin/env bash
# Installs a build tree into a temporary prefix and builds consumers against
# the result as users would: a C program with pkg-config (run with nothing on
# the loader path), a C++ program with find_package(Quorvane). Builds the same
# C++ program with add_subdirectory of the source tree, configures the project
# once with GoogleTest hidden, and runs the installed tool and Python module.
# Only the public headers are installed, each compiles with -I PREFIX/include
# alone, and the README's C++ example compiles as written and runs.
#   run.sh BUILD_DIR CC CXX "SANITIZER FLAGS" SOURCE_DIR TOOLS(ON/OFF) "PUBLIC;HEADERS"
set -euo pipefail
build=$1
cc=$2
cxx=$3
sanitize=${4:-}
source_dir=$5
tools=${6:-ON}
public_headers=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

step() { echo "== $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
# The SONAME carries the major version of the project() line.
major=$(sed -n 's/^project(Quorvane VERSION \([0-9]*\)\..*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$major" ] || fail "no version in the project() line"
lib=libquorvane.so.$major
libdir=$(dirname "$(find "$prefix" -name "$lib" -path "*/lib*/$lib" -not -path '*/python/*' | head -1)")
[ -f "$prefix/include/quorvane.h" ] || fail "quorvane.h not installed"
[ -f "$prefix/include/quorvane/tailprob/CXCVMTailProb.h" ] || fail "C++ headers not installed"
soname=$(readelf -d "$libdir/$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "$lib" ] || fail "SONAME is '$soname'"

[ -f "$prefix/include/quorvane_version.h" ] || fail "quorvane_version.h not installed"
[ -f "$prefix/include/quorvane_export.h" ] || fail "quorvane_export.h not installed"
# Exactly the public headers under include/quorvane/: an internal header that
# is installed would be a promise, a public one that is not a broken include.
[ -n "$public_headers" ] || fail "no list of public headers given"
expected=$(tr ';' '\n' <<<"$public_headers" | sort)
installed=$(cd "$prefix/include/quorvane" && find . -type f | sed 's|^\./||' | sort)
[ "$expected" = "$installed" ] || {
  diff <(echo "$expected") <(echo "$installed") >&2
  fail "the headers under include/quorvane/ are not the public ones (< missing, > not public)"
}
step "each public header alone, with -I $prefix/include"
for rel in $expected; do
  echo "#include <quorvane/$rel>" | "$cxx" -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I "$prefix/include" -x c++ - ||
    fail "<quorvane/$rel> does not compile on its own"
done
echo "#include <quorvane.h>" | "$cc" -std=c99 -pedantic -fsyntax-only -Wall -Wextra -Werror -I "$prefix/include" -x c - ||
  fail "<quorvane.h> does not compile as C"

step "C consumer with pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs quorvane) || fail "pkg-config does not know quorvane"
# shellcheck disable=SC2086
"$cc" $sanitize -o "$work/c_consumer" "$here/c_consumer.c" $flags -lm
env -u LD_LIBRARY_PATH "$work/c_consumer" || fail "C consumer"

# pkg-config puts PREFIX/include on the path and nothing else.
read -r -a cflags <<<"$(pkg-config --cflags quorvane)"
[ ${#cflags[@]} -eq 1 ] && [ "${cflags[0]#-I}" != "${cflags[0]}" ] &&
  [ "$(realpath "${cflags[0]#-I}")" = "$(realpath "$prefix/include")" ] ||
  fail "pkg-config --cflags gives ${cflags[*]}"

step "C++ consumer with -I $prefix/include alone"
# shellcheck disable=SC2086
"$cxx" -std=c++17 $sanitize -I "$prefix/include" -o "$work/cxx_consumer" "$here/cmake_consumer/main.cpp" \
  -L "$libdir" -Wl,-rpath,"$libdir" -lquorvane || fail "build"
env -u LD_LIBRARY_PATH "$work/cxx_consumer" || fail "C++ consumer"

step "the README's C++ example"
# The first cpp block after the "## C++" heading, as it stands.
sed -n '/^## C++$/,/^## /p' "$source_dir/README.md" | sed -n '/^```cpp$/,/^```$/{/^```/d;p}' >"$work/readme.cpp"
grep -q "main" "$work/readme.cpp" || fail "no C++ program in the README's C++ section"
# shellcheck disable=SC2086
"$cxx" -std=c++17 $sanitize -Wall -Wextra -Werror -o "$work/readme" "$work/readme.cpp" $flags ||
  { cat -n "$work/readme.cpp"; fail "the README's C++ example does not compile"; }
env -u LD_LIBRARY_PATH "$work/readme" || fail "the README's C++ example"

step "C++ consumer with find_package"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$here/cmake_consumer" -B "$work/consumer" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" \
  >"$work/configure.log" || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/consumer" >"$work/build.log" || { cat "$work/build.log"; fail "build"; }
env -u LD_LIBRARY_PATH "$work/consumer/consumer" || fail "C++ consumer"

step "C++ consumer with add_subdirectory"
cmake -S "$here/subdir_consumer" -B "$work/subdir" "${generator[@]}" -DQUORVANE_SOURCE_DIR="$source_dir" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS="$sanitize" \
  >"$work/subdir-configure.log" 2>&1 || { cat "$work/subdir-configure.log"; fail "configure with add_subdirectory"; }
cmake --build "$work/subdir" -j 4 >"$work/subdir-build.log" || { cat "$work/subdir-build.log"; fail "build"; }
env -u LD_LIBRARY_PATH "$work/subdir/consumer" || fail "add_subdirectory consumer"

step "configure without GoogleTest"
cmake -S "$source_dir" -B "$work/no-gtest" "${generator[@]}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DQUORVANE_TESTS=ON >"$work/no-gtest.log" 2>&1 || { cat "$work/no-gtest.log"; fail "configure without GoogleTest"; }
grep -q "GoogleTest not found" "$work/no-gtest.log" || { cat "$work/no-gtest.log"; fail "no message about GoogleTest"; }
grep -q "tests OFF" "$work/no-gtest.log" || { cat "$work/no-gtest.log"; fail "tests not off"; }

if [ "$tools" = ON ]; then
  step "installed tool"
  out=$("$prefix/bin/quorvane" pvalue 2 3 0.43333333333333333 --json)
  echo "$out"
  case "$out" in *'"method":"exact"'*'"pvalue":0.2}'*) ;; *) fail "installed tool" ;; esac
fi

python=/usr/bin/python3  # Debian's interpreter, as the build's Python tests use
[ -x "$python" ] || python=$(command -v python3 || true)
if [ -z "$sanitize" ] && [ -n "$python" ]; then
  step "installed Python module"
  out=$(cd "$work" && env -u QUORVANE_LIBRARY PYTHONPATH="$prefix/share/quorvane/python" "$python" -c \
    'import os, quorvane; r = quorvane.cvm_2samp([1, 2], [3, 4, 5]); here = os.path.dirname(quorvane.__file__)
print(r.pvalue, r.method, quorvane.__version__, os.path.isfile(os.path.join(here, "py.typed")), quorvane.library_path())')
  echo "$out"
  [ "${out%% *}" = "0.2" ] || fail "installed Python module"
  version=$(sed -n 's/^project(Quorvane VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
  read -r _ _ py_version typed _ <<<"$out"
  [ "$py_version" = "$version" ] || fail "the installed module says version '$py_version', the project $version"
  [ "$typed" = "True" ] || fail "py.typed is not installed beside the module"
  case "$out" in *"$prefix/share/quorvane/python/quorvane/$lib") ;; *) fail "module loaded another library" ;; esac
fi
echo "install test passed"
