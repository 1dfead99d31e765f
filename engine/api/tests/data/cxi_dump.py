"""Reads an engine scene file with nothing but the standard library and
prints its trackers: a check of the writer that shares no code with it.

The file is a gzip stream of one node table: an int32 child count, then per
child an int32 code (0 none, 1 table, 2 list, else a datum of that type) and
its record; a list is element type, element length, count, the default
element and the elements; a datum is its size and its bytes.

Output, one line each (names as UTF-8 hex):
  tracker <index> <object> <name-hex> <solved x> <y> <z>
  key <index> <frame> <u> <v>
  valid <index> <frame> <u> <v>
"""
import gzip
import struct
import sys


def parse(b):
    pos = 0

    def take(n):
        nonlocal pos
        if n < 0 or pos + n > len(b):
            raise ValueError("record past the end at byte %d" % pos)
        out = b[pos:pos + n]
        pos += n
        return out

    def i32():
        return struct.unpack("<i", take(4))[0]

    def table():
        kids = []
        for _ in range(i32()):
            code = i32()
            if code == 0:
                kids.append(None)
            elif code == 1:
                kids.append(("T", table()))
            elif code == 2:
                etype, length, count = i32(), i32(), i32()
                take(length)
                items = take(length * count)
                kids.append(("L", etype, [items[k * length:(k + 1) * length] for k in range(count)]))
            else:
                kids.append(("D", code, take(i32())))
        return kids

    root = table()
    if pos != len(b):
        raise ValueError("%d bytes after the root table" % (len(b) - pos))
    return root


def attr(record, index):
    return record[index] if index < len(record) else None


def main(path):
    root = parse(gzip.open(path).read())
    trackers = root[2][1] if len(root) > 2 and root[2] else []
    for i, rec in enumerate(trackers):
        if rec is None:
            continue
        a = rec[1]
        name = attr(a, 0)
        name = name[2].split(b"\0")[0] if name else b""
        obj = struct.unpack("<i", attr(a, 13)[2][:4])[0] if attr(a, 13) else -1
        solved = struct.unpack("<3d", attr(a, 20)[2][:24]) if attr(a, 20) else (0.0, 0.0, 0.0)
        print("tracker %d %d %s %.17g %.17g %.17g" % ((i, obj, name.hex() or "-") + solved))
        keys = attr(a, 2)
        if keys and keys[0] == "L" and keys[1] == 8:
            for item in keys[2]:
                frame, u, v = struct.unpack("<iff", item[:12])
                print("key %d %d %.9g %.9g" % (i, frame, u, v))
        history = attr(a, 3)
        if history and history[0] == "L" and history[1] == 9:
            for frame, item in enumerate(history[2]):
                status, u, v = struct.unpack("<iff", item[:12])
                if status & 4:
                    print("valid %d %d %.9g %.9g" % (i, frame, u, v))


if __name__ == "__main__":
    main(sys.argv[1])
