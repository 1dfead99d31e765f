#!/usr/bin/env bash
# corvex_demo --script runs one script file: its output statements on the
# standard output, its errors (with their lines) on the standard error and in
# the exit status; a missing file or a bad command line is refused.
set -u
demo=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
check() {  # what, expected status, expected stdout, text expected on stderr (or ""), script
    local what=$1 want_rc=$2 want_out=$3 want_err=$4
    printf '%s' "$5" >"$dir/s.fzl"
    local out err rc
    out=$("$demo" --script "$dir/s.fzl" 2>"$dir/err")
    rc=$?
    err=$(cat "$dir/err")
    if [ "$rc" != "$want_rc" ] || [ "$out" != "$want_out" ] || { [ -n "$want_err" ] && ! grep -qF -- "$want_err" <<<"$err"; }; then
        echo "FAILED: $what: status $rc (want $want_rc), output '$out' (want '$want_out'), errors: $err"
        fail=1
    fi
}
check "fib" 0 "6765" "" 'function fib(n) if (n < 2) return n end return fib(n - 1) + fib(n - 2) end
fib(20)'
check "output pieces" 0 "a1b" "" '"a" ; x = 1 x ; "b"'
check "run-time error" 1 "before" "Run-time error, line 2, Call to an undefined function 'nothere'" '"before"
nothere(1) "after"'
check "syntax error" 1 "" "Syntax error, line 1" 'x = = 1'
for args in "--script" "--script $dir/none.fzl" "--script $dir/s.fzl extra"; do
    # shellcheck disable=SC2086
    "$demo" $args >/dev/null 2>&1
    rc=$?
    if [ $rc -ne 2 ]; then
        echo "FAILED: corvex_demo $args should be refused (status $rc)"
        fail=1
    fi
done
exit $fail
