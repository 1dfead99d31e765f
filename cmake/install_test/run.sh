#!/usr/bin/env bash
# Installs the build tree under a fresh prefix, builds the host program of this
# folder against it with find_package(Corvex), runs them, checks the pkg-config
# file, the libraries' RUNPATHs and that the installed libraries export only
# their interfaces.
# run.sh BUILD_DIR GENERATOR MAKE_PROGRAM CXX CXX_FLAGS
set -euo pipefail
build=$1 generator=$2 make=$3 cxx=$4 flags=$5
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/corvex-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
cmake -S "$here" -B "$work/build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
mkdir -p "$work/user"
# With 1, 4 and 15 of the processors this process may use (fewer when it has fewer).
for n in 1 4 15; do
  cpus=$(/usr/bin/python3 -c "import os; print(','.join(map(str, sorted(os.sched_getaffinity(0))[:$n])))")
  CORVEX_USER_FOLDER=$work/user taskset -c "$cpus" "$work/build/host"
done
mkdir -p "$work/user2"
CORVEX_USER_FOLDER=$work/user2 "$work/build/foreign_transform_host"

fail=0
# The README's host example, built as it stands there with pkg-config.
awk '/<!-- host example/ {on = 1; next} on && /^```cpp/ {code = 1; next} code && /^```/ {exit} code {print}' \
  "$here/../../README.md" >"$work/example.cpp"
pc_dir=$(dirname "$(find "$prefix" -name corvex.pc -print -quit)")
if ! "$cxx" -std=c++20 $flags "$work/example.cpp" -o "$work/example" \
  $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs corvex) \
  -Wl,-rpath,"$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable=libdir corvex)" 2>"$work/example.log"; then
  echo "install: the README's host example does not build:"; cat "$work/example.log"; fail=1
else
  out=$(env -u LD_LIBRARY_PATH CORVEX_USER_FOLDER=$work/user "$work/example" 2>&1) && rc=0 || rc=$?
  if [ $rc -ne 1 ] || ! grep -q "^Nothing to solve: no trackers were found in frames 0-19" <<<"$out"; then
    echo "install: the README's host example (rc $rc) printed: $out"; fail=1
  fi
fi
lib=$(find "$prefix" -name libcorvex.so -print -quit)
pc=$(find "$prefix" -name corvex.pc -print -quit)
[ -n "$lib" ] && [ -n "$pc" ] || { echo "install: libcorvex.so or corvex.pc missing"; find "$prefix"; exit 1; }
# The pkg-config file must point into this prefix.
pcvar() { PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable="$1" corvex; }
if [ ! -f "$(pcvar libdir)/libcorvex.so" ] || [ ! -f "$(pcvar includedir)/engine/api/corvexlib.h" ] ||
  [ "$(realpath "$(pcvar prefix)")" != "$(realpath "$prefix")" ]; then
  echo "install: corvex.pc gives prefix $(pcvar prefix), libdir $(pcvar libdir), includedir $(pcvar includedir)"
  fail=1
fi

# Only names of the interface may be exported: no unmangled name but the
# linker's own, and every C++ name in the interface's classes and functions.
check_exports() {  # library, pattern of the interface's demangled names
  local so=$1 allowed=$2 plain mangled
  plain=$(nm -D --defined-only "$so" | awk '{print $3}' | grep -v '^_Z' |
    grep -vxE '_init|_fini|_edata|_end|__bss_start' || true)
  if [ -n "$plain" ]; then
    echo "install: $(basename "$so") exports unmangled names:" $plain
    fail=1
  fi
  mangled=$(nm -DC --defined-only "$so" | cut -d' ' -f3- | grep -vE "$allowed" || true)
  if [ -n "$mangled" ]; then
    echo "install: $(basename "$so") exports names outside its interface:"
    echo "$mangled" | head -n 20
    fail=1
  fi
  echo "install: $(basename "$so") exports $(nm -D --defined-only "$so" | wc -l) names"
}
# No empty RUNPATH entry (the loader would search the current folder), in the
# build tree or under the prefix.
for so in $(find "$build" "$prefix" -name '*.so*' -type f -not -path '*/CMakeFiles/*'); do
  runpath=$(readelf -d "$so" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  if [ -n "$runpath" ] && grep -qE '^:|::|:$' <<<"$runpath"; then
    echo "install: $so has RUNPATH '$runpath' with an empty entry"
    fail=1
  fi
done

# The Python module and its bridge library, installed together: it imports
# from the prefix with nothing but its folder on the module path.
mod=$(find "$prefix" -name project.so -print -quit)
if [ -z "$mod" ] || [ ! -f "$(dirname "$mod")/libsnakelink.so" ]; then
  echo "install: project.so or libsnakelink.so beside it missing"
  fail=1
else
  preload=""
  case "$flags" in *sanitize=address*)
    preload="$("$cxx" -print-file-name=libasan.so):$("$cxx" -print-file-name=libubsan.so)" ;;
  esac
  out=$(cd / && env -u LD_LIBRARY_PATH LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 \
    PYTHONPATH="$(dirname "$mod")" /usr/bin/python3 -c "import project; print(project.bridge)" 2>&1) || true
  if [ "$out" != snakelink ]; then
    echo "install: import project from the prefix: $out"
    fail=1
  fi
fi

check_exports "$lib" '^((typeinfo|typeinfo name|vtable) for )?(CorvexLib|Transform|Vector|FVectoR|PoinT|IPoint)(::|\b)|^(MapNoTrans|IntersectRays)\(|^operator (new|delete)|^(_init|_fini|_edata|_end|__bss_start)$'
trivex=$(find "$prefix" -name libtrivex.so -print -quit)
if [ -n "$trivex" ]; then
  check_exports "$trivex" '^((typeinfo|typeinfo name|vtable|VTT|(non-)?virtual thunk to) for )?(Trivex|TrackMeshCommand::SetMesh)(::|\b)|^((non-)?virtual thunk to )(Trivex|TrackMeshCommand::SetMesh)::|^(_init|_fini|_edata|_end|__bss_start)$'
fi
exit $fail
