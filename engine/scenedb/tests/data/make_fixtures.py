#!/usr/bin/python3
# Writes the damaged and hostile node-table files the loader must handle
# (see node_file_hostile_test.cpp for the expected result of each): damage
# before the last record is refused cleanly; damage after it (in the gzip
# trailer) loads the scene and is counted.
import gzip
import os
import struct
import zlib

here = os.path.dirname(os.path.abspath(__file__))


def i32(*values):
    return b"".join(struct.pack("<i", v) for v in values)


def gz(name, raw):
    with open(os.path.join(here, name), "wb") as f:
        f.write(gzip.compress(raw, mtime=0))


small = i32(1, 3, 4, 42)  # root table holding one int datum 42

gz("count_beyond_data.cxi", i32(1, 1, 0x7FFFFFFF, 0, 0))
gz("list_count_beyond_data.cxi", i32(1, 2, 23, 1572, 0x7FFFFFFF) + bytes(1572) + bytes(10))
gz("datum_size_beyond_data.cxi", i32(1, 5, 0x7FFFFFFF) + b"abc")
gz("negative_type_code.cxi", i32(1, -3, 4, 0))
gz("zero_element_length.cxi", i32(1, 2, 3, 0, 5))
gz("negative_element_length.cxi", i32(1, 2, 3, -1, 5))
gz("huge_element_length.cxi", i32(1, 2, 3, 0x7FFFFFFF, 1))
gz("negative_child_count.cxi", i32(1, 1, -2))
gz("negative_element_count.cxi", i32(1, 2, 3, 4, -1, 0))
gz("negative_datum_size.cxi", i32(1, 3, -4))
gz("deep_nesting.cxi", i32(1, 1) * 150 + i32(0))
gz("short_root.cxi", b"\x01\x00")

ok = gzip.compress(small, mtime=0)
bad_crc = bytearray(ok)
bad_crc[-8] ^= 0xFF  # first byte of the CRC-32
with open(os.path.join(here, "bad_crc.cxi"), "wb") as f:
    f.write(bad_crc)
bad_len = bytearray(ok)
bad_len[-1] ^= 0x01  # the stored length
with open(os.path.join(here, "bad_length.cxi"), "wb") as f:
    f.write(bad_len)
with open(os.path.join(here, "cut_trailer.cxi"), "wb") as f:
    f.write(ok[:-4])

# Two deflate blocks, the first holding the root's count and its first child:
# the second block's type is made invalid, so the stream breaks before the
# last record.
first = zlib.compressobj(9, zlib.DEFLATED, -15)
part = first.compress(i32(2, 3, 4, 42)) + first.flush(zlib.Z_FULL_FLUSH)
rest = first.compress(i32(3, 4, 7)) + first.flush()
rest = bytes([rest[0] | 0x06]) + rest[1:]
raw = i32(2, 3, 4, 42, 3, 4, 7)
header = b"\x1f\x8b\x08\x00" + b"\x00" * 4 + b"\x02\xff"
trailer = struct.pack("<II", zlib.crc32(raw), len(raw))
with open(os.path.join(here, "damaged_before_last_record.cxi"), "wb") as f:
    f.write(header + part + rest + trailer)
with open(os.path.join(here, "not_gzip.cxi"), "wb") as f:
    f.write(b"hello world, this is not a scene\n")


# Scenes that the open's record upgrade walked for hours: an old version and
# a list of elements of no bytes counted near 2^31 (shot eccentricity keys,
# object field-of-view keys); refused at load. A list of another type under
# the same attribute loads and the upgrade leaves it alone.
def settings(version):
    return i32(1, 14) + i32(0) * 13 + i32(4, 8) + struct.pack("<d", version)


def one_record(attrs_before, last):
    return i32(1, 1, 1, attrs_before + 1) + i32(0) * attrs_before + last


gz("old_shot_eccentricity_count.cxi",
   i32(2) + settings(1900.0) + one_record(125, i32(2, 24, 0, 0x7FFFFFFF)))
gz("old_object_fov_count.cxi",
   i32(4) + settings(2000.0) + i32(0, 0) + one_record(10, i32(2, 11, 0, 0x7FFFFFFF)))
gz("short_element_for_type.cxi", i32(1, 2, 24, 4, 1) + bytes(8))
gz("list_beyond_file.cxi", i32(1, 2, 3, 4, 0x10000000) + bytes(64))
gz("old_shot_eccentricity_chars.cxi",
   i32(2) + settings(1900.0) + one_record(125, i32(2, 22, 1, 50000) + bytes(50001)))
# 25000 shots that are no records, in 162 bytes: each shot would start a
# frame fetcher of its own; the open refuses the scene.
gz("null_shots.cxi", i32(2) + settings(1900.0) + i32(1, 25000) + i32(0) * 25000)
# A shot of an old generation whose last frame is near 2^31: the ladder makes
# its frame count from that frame, and the stereo reset walked every one of
# the two billion frames' axis-lock words although the list holds none.
gz("old_shot_two_billion_frames.cxi",
   i32(2) + settings(1900.0) + i32(1, 1, 1, 60) + i32(0) * 3 + i32(3, 4, 2147483000) + i32(0) * 56)
