#!/usr/bin/env bash
# The demo refuses a sequence it cannot track before running anything: a gap
# names the missing frame, an unread format names the file and the formats
# read, a scene or table it could not write names its folder, an option it
# does not know prints the usage, a TMPDIR that is not there is named. An
# unpadded sequence (f0 .. f47) runs whole from any of its files, and
# --sequence runs the sequence alone.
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
import os
os.mkdir(f"{sys.argv[1]}/unpadded")
for n in range(48):
    bmp(f"{sys.argv[1]}/unpadded/f{n}.bmp", 16, 16)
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
expect "cannot write the scene file $dir/none/out.cxi: the folder $dir/none does not exist" \
  --sequence "$dir/unpadded/f0.bmp" "$dir/none/out.cxi"
expect "cannot write the camera table $dir/none/cam.txt: the folder $dir/none does not exist" \
  --sequence "$dir/unpadded/f0.bmp" --camera "$dir/none/cam.txt" "$dir/out.cxi"
expect "--focal wants a positive number (pixels of the image width), not \"wide\"" \
  --sequence "$dir/unpadded/f0.bmp" --focal wide
expect "--camera, --focal and --sensor go with --sequence" --focal 700
TMPDIR="$dir/none" expect "no folder for temporary files (TMPDIR): No such file or directory"
[ -e "$dir/out.cxi" ] && { echo "FAILED: a refused sequence wrote a scene"; fail=1; }

# Blank frames track to nothing, so the run fails, but only after reading all
# 48 frames from f10.bmp's sequence, with no synthetic demo before it.
out=$("$demo" --sequence "$dir/unpadded/f10.bmp" --focal 12 "$dir/blank.cxi" 2>&1)
rc=$?
if [ $rc -eq 0 ] || ! grep -qF "image sequence $dir/unpadded/f0.bmp: 48 frames of 16 x 16" <<<"$out" ||
  ! grep -qF "the lens given: 12.00 px" <<<"$out" || grep -q "synthetic\|footage" <<<"$out"; then
  echo "FAILED: the unpadded sequence (rc $rc):"
  echo "$out" | head -20
  fail=1
fi
# The castle clip of Debian's visp-images-data, as a user runs it: with the
# lens given and unknown, every outcome says what it is. A success writes a
# table of every frame; anything short of one prints why and marks its table.
castle=/usr/share/visp-images-data/ViSP-images/mbt-depth/Castle-simu/Images
if [ -d "$castle" ] && command -v convert >/dev/null; then
  mkdir -p "$dir/castle"
  i=1
  for f in "$castle"/Image_*.pgm; do
    convert "$f" -type TrueColor "BMP3:$dir/castle/$(printf 'f%04d.bmp' $i)"
    i=$((i + 1))
  done
  for lens in "--focal 700" ""; do
    # shellcheck disable=SC2086
    out=$("$demo" --sequence "$dir/castle/f0001.bmp" $lens --camera "$dir/castle.txt" "$dir/castle.cxi" 2>&1)
    rc=$?
    head=$(head -n 1 "$dir/castle.txt" 2>/dev/null)
    if grep -q "^trackFrameRange succeeded in .*: 40 camera poses of 40 frames" <<<"$out"; then
      ok=$([ $rc -eq 0 ] && [[ "$head" == "# Solved camera of "*", 40 frames" ]] && echo 1)
    elif grep -q "^trackFrameRange FAILED" <<<"$out"; then
      ok=$([ $rc -ne 0 ] && grep -q "^  why it is not a success:" <<<"$out" &&
        [[ "$head" == "# PARTIAL (the solve failed): camera of "* ]] && grep -q "^# Reason: ." "$dir/castle.txt" && echo 1)
    else
      ok=$([ $rc -ne 0 ] && grep -q "^  error SolveFailed: ." <<<"$out" && [[ "$head" == "# No solved camera of "* ]] &&
        echo 1)
    fi
    if [ "$ok" != 1 ]; then
      echo "FAILED: the castle clip (lens: ${lens:-unknown}, rc $rc) does not say what its result is:"
      echo "$out" | tail -8
      head -n 3 "$dir/castle.txt"
      fail=1
    fi
    echo "castle clip, lens ${lens:-unknown}: $(grep '^trackFrameRange' <<<"$out")"
  done
  # A hard cut from the castle clip to the real castel clip (nothing in
  # common, the lens unknown): each side is solved in its own coordinates.
  # The outcome is a camera in two pieces, and the demo says so and names
  # each piece's frames (it once said only that the solve did not pass its
  # checks).
  castel=/usr/share/visp-images-data/ViSP-images/mbt-depth/castel/castel
  if [ -f "$castel/image_0029.pgm" ]; then
    mkdir -p "$dir/cut"
    cp "$dir"/castle/f*.bmp "$dir/cut/"
    for k in $(seq 0 29); do
      convert "$castel/$(printf 'image_%04d.pgm' "$k")" -type TrueColor "BMP3:$dir/cut/$(printf 'f%04d.bmp' $((41 + k)))"
    done
    out=$("$demo" --sequence "$dir/cut/f0001.bmp" --camera "$dir/cut.txt" "$dir/cut.cxi" 2>&1)
    rc=$?
    pieces="the camera is solved in 2 pieces, each in its own coordinates (nothing tracked joins them): Frames 0-39; Frames 40-69"
    head=$(head -n 1 "$dir/cut.txt" 2>/dev/null)
    if [ $rc -eq 0 ] || ! grep -q "^trackFrameRange gave a camera IN PIECES in .*: 70 camera poses of 70 frames" <<<"$out" ||
      ! grep -qxF "    $pieces" <<<"$out" || grep -q "did not pass its checks" <<<"$out" ||
      [[ "$head" != "# IN 2 PIECES (each in its own coordinates): camera of "*", 70 of 70 frames solved" ]] ||
      ! grep -qxF "# Reason: $pieces" "$dir/cut.txt"; then
      echo "FAILED: the castle clip cut to the castel clip (rc $rc) does not say it is in pieces:"
      echo "$out" | grep -v "^  stage" | tail -6
      head -n 2 "$dir/cut.txt"
      fail=1
    fi
    echo "castle cut to castel: $(grep '^trackFrameRange' <<<"$out")"
  fi
fi
exit $fail
