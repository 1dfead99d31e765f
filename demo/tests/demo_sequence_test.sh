#!/usr/bin/env bash
# The demo refuses a sequence it cannot track before running anything: a gap
# names the missing frame, an unread format names the file and the formats
# read, an option it does not know prints the usage.
set -u
demo=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 - "$dir" <<'PY'
import struct, sys
def bmp(path, w=8, h=8):
    row = (w * 3 + 3) & ~3
    data = bytes(row * h)
    head = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    open(path, "wb").write(head + info + data)
for n in (1, 2, 3, 5, 6):
    bmp(f"{sys.argv[1]}/shot_{n:03d}.bmp")
open(f"{sys.argv[1]}/grey.0001.pgm", "wb").write(b"P5\n8 8\n255\n" + bytes(64))
PY
fail=0
expect() {  # expected text, demo arguments...
    local want=$1; shift
    local out
    out=$("$demo" "$@" 2>&1)
    local rc=$?
    if [ $rc -eq 0 ] || ! grep -qF -- "$want" <<<"$out"; then
        echo "FAILED: corvex_demo $* (rc $rc) should say: $want"
        echo "$out" | head -5
        fail=1
    fi
}
expect "has a gap: frame 4 (shot_004.bmp) is missing, and shot_005.bmp follows it" --sequence "$dir/shot_001.bmp" "$dir/out.cxi"
expect "has a gap: frame 4 (shot_004.bmp) is missing, and shot_003.bmp comes before it" --sequence "$dir/shot_006.bmp"
expect "cannot read $dir/grey.0001.pgm: the engine reads BMP (.bmp)" --sequence "$dir/grey.0001.pgm"
expect "$dir/none_001.bmp: no such image file" --sequence "$dir/none_001.bmp"
expect "usage: corvex_demo" --frobnicate
[ -e "$dir/out.cxi" ] && { echo "FAILED: a refused sequence wrote a scene"; fail=1; }
exit $fail
