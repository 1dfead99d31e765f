#!/bin/bash
# import project: from the bridge library beside it, from a bootstrap already in
# the process, and failing with an ImportError and the two messages when
# neither is there.
# Arguments: python, the module's folder, snakelink's folder, the preloaded
# bootstrap's folder, whether the build has the sanitizers, the compiler.
set -u
py=$1 moddir=$2 linkdir=$3 bootdir=$4 sanitized=$5 cxx=$6
fail=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi; }

preload=""
if [ "$sanitized" = 1 ]; then
  preload="$("$cxx" -print-file-name=libasan.so):$("$cxx" -print-file-name=libubsan.so)"
  export ASAN_OPTIONS=detect_leaks=0
fi
run() {  # run ENV... -- CODE: python with the module's folder on its path
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  # From / : "python -c" searches the current folder first, which may hold the module.
  cd / && env -u LD_LIBRARY_PATH "${envs[@]}" LD_PRELOAD="$preload${extra_preload:+:$extra_preload}" PYTHONPATH="$moddir" "$py" -c "$1" 2>&1
}

extra_preload=""
# No environment beyond the module's folder: the bridge library sits beside it.
out=$(run -- "import project; print(project.bridge, project.productName())")
check "the bridge library's module, found beside the module" '[ "$out" = "snakelink Vantor" ]'
check "the bridge library is in the module's folder" '[ "$(realpath "$linkdir")" = "$(realpath "$moddir")" ]'
out=$(run com.vantor.python.unittest= -- "import project; print(project.bridge)")
check "an empty switch changes nothing" '[ "$out" = "snakelink" ]'

# Without the library (the module alone in a folder): the import fails with an
# ImportError that gives the loader's reason, after the two lines, and a second
# import tries again with the same handle.
alone=$(mktemp -d "${TMPDIR:-/tmp}/project-alone.XXXXXX")
trap 'rm -rf "$alone"' EXIT
cp "$moddir/project.so" "$alone/"
code='
import sys
for i in range(2):
    try:
        import project
        print("imported")
    except Exception as e:
        print("failed", type(e).__name__, e)
'
out=$(moddir=$alone run LD_LIBRARY_PATH=/nonexistent -- "$code")
echo "$out"
check "both imports fail with an ImportError" '[ $(grep -c "^failed ImportError " <<<"$out") = 2 ]'
check "the error gives the loader's reason" \
  '[ $(grep -c "^failed ImportError Failed to load snakelink library: .*snakelink" <<<"$out") = 2 ]'
check "the first line, once an import" '[ $(grep -c "^\*\*\* Failed to load snakelink library$" <<<"$out") = 2 ]'
check "the reason, quoted" '[ $(grep -c "^Reason: \".*snakelink.*\"$" <<<"$out") = 2 ]'

# A bootstrap already in the process: the library is never loaded, with or without the switch.
extra_preload="$bootdir/libsnakelink_process_bootstrap.so"
code='
import project
maps = open("/proc/self/maps").read()
print(project.bridge, "libsnakelink.so" in maps)
'
for sw in "" 1; do
  out=$(run com.vantor.python.unittest=$sw -- "$code")
  check "the process's bootstrap (switch '$sw')" '[ "$out" = "process False" ]'
done

# A bootstrap that throws: the import fails with an ImportError saying what
# it threw, and the interpreter goes on.
extra_preload="$bootdir/libsnakelink_throwing_bootstrap.so"
code='
try:
    import project
    print("imported")
except ImportError as e:
    print("failed", e)
print("alive")
'
out=$(run -- "$code")
echo "$out"
check "a throwing bootstrap fails the import, saying what it threw" \
  '[ "$(head -n 1 <<<"$out")" = "failed Bootstrap_project threw: bootstrap boom" ]'
check "the interpreter goes on" '[ "$(tail -n 1 <<<"$out")" = "alive" ]'
exit $fail
