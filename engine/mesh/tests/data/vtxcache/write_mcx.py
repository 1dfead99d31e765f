# Writes ramp.mcx beside this script: a 64-bit chunked vertex cache (big
# endian, 4-character tags and 32-bit values padded to 8 bytes) of 3 vertices
# over 4 frames at times 250, 500, 750, 1000 (first frame 1). Vertex v of
# frame f (0-based) is at (f + v, 10 f - v, 0.5 f * v).
#
#   /usr/bin/python3 write_mcx.py
import os
import struct

TIMES = [250, 500, 750, 1000]
VERTICES = 3


def tag4(t):
    return t.encode() + b"\0" * 4


def int32(v):
    return struct.pack(">i", v) + b"\0" * 4


def int64(v):
    return struct.pack(">q", v)


def string(s):
    b = s.encode() + b"\0"
    return b + b"\0" * (-len(b) % 8)


def chunk(tag, size, body):
    return tag4(tag) + int64(size) + body


head = b"CACHVRSN" + b"\0" * 4 + int64(8) + string("0.1")
head += chunk("STIM", 4, int32(TIMES[0])) + chunk("ETIM", 4, int32(TIMES[-1]))
out = tag4("FOR8") + int64(len(head)) + head
for f, t in enumerate(TIMES):
    coords = [c for v in range(VERTICES) for c in (f + v, 10 * f - v, 0.5 * f * v)]
    data = struct.pack(">%df" % len(coords), *coords)
    form = b"MYCHTIME" + b"\0" * 4 + int64(4) + int32(t)
    form += chunk("CHNM", 5, string("ramp"))
    form += chunk("SIZE", 4, int32(VERTICES))
    form += chunk("FVCA", len(data), data)
    out += tag4("FOR8") + int64(len(form)) + form

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "ramp.mcx"), "wb") as f:
    f.write(out)
