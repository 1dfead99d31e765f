"""Independent model of the visibility grid's span rules, in numpy.

Reads triangles written by the test (records of 12 little-endian words: three
float32 (x, y, depth) corners, int32 object, face and slot) and writes the
expected cells (int32 object, int32 face, float32 depth per cell, rows from the
top) after resolving them: slot by slot, each slot's triangles in order.

With --project focal aspect near the corners are camera-space points instead,
projected first by the grid's pinhole rules in single precision; a triangle
with an unusable corner is not drawn.
"""
import math
import sys

import numpy as np

f32 = np.float32


class Model:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.obj = np.full((h, w), -1, np.int32)
        self.face = np.full((h, w), -1, np.int32)
        self.depth = np.full((h, w), f32(1e20), np.float32)

    def span(self, left, right, obj, face):
        row = round(float(left[1]))  # left.y is a whole row here
        if row < 0 or row >= self.h:
            return
        x0 = max(0, math.ceil(float(left[0])))
        x1 = min(self.w - 1, math.floor(float(right[0])))
        if x0 > x1:
            return
        lx, lz, rx, rz = float(left[0]), float(left[2]), float(right[0]), float(right[2])

        def depth_at(x):
            return lz + (rz - lz) * (x - lx) / (rx - lx)

        if x0 == x1:
            if lx == rx:
                z, step = f32(min(lz, rz)), f32(0)
            else:
                z, step = f32(min(depth_at(x0), depth_at(x1))), f32(0)
        else:
            z0, z1 = depth_at(x0), depth_at(x1)
            z, step = f32(z0), f32((z1 - z0) / (x1 - x0))
        for x in range(x0, x1 + 1):
            if self.depth[row, x] > z:
                self.obj[row, x], self.face[row, x], self.depth[row, x] = obj, face, z
            z = f32(z + step)

    @staticmethod
    def at_row(a, b, y):
        t = (y - float(a[1])) / (float(b[1]) - float(a[1]))
        return (f32(float(a[0]) + (float(b[0]) - float(a[0])) * t), f32(y),
                f32(float(a[2]) + (float(b[2]) - float(a[2])) * t))

    def triangle(self, pts, obj, face):
        p0, p1, p2 = pts
        if p0[1] > p1[1]:
            p0, p1 = p1, p0
        if p0[1] > p2[1]:
            p0, p2 = p2, p0
        if p1[1] > p2[1]:
            p1, p2 = p2, p1
        if p0[1] == p1[1] and p0[0] > p1[0]:
            p0, p1 = p1, p0
        if p1[1] == p2[1] and p1[0] > p2[0]:
            p1, p2 = p2, p1
        y0, y1, y2 = float(p0[1]), float(p1[1]), float(p2[1])
        if y2 < 0 or y0 >= self.h:
            return
        if y0 == y2:
            if math.floor(y0) != y0:
                return
            for a, b in ((p0, p1), (p0, p2), (p1, p2)):
                self.span(a, b, obj, face)
            return
        if y0 == y1:
            parts = [(y2, (p0, p2), (p1, p2))]
        elif y1 == y2:
            parts = [(y2, (p0, p1), (p0, p2))]
        else:
            xm = float(p0[0]) + (float(p2[0]) - float(p0[0])) * (y1 - y0) / (y2 - y0)
            if float(p1[0]) > xm:
                parts = [(y1, (p0, p2), (p0, p1)), (y2, (p0, p2), (p1, p2))]
            else:
                parts = [(y1, (p0, p1), (p0, p2)), (y2, (p1, p2), (p0, p2))]
        i = math.ceil(y0)
        for end, le, re in parts:
            while i < end:
                if 0 <= i < self.h:
                    self.span(self.at_row(*le, i), self.at_row(*re, i), obj, face)
                i += 1


def project(p, focal, aspect, near, w, h):
    """A camera-space point to (cell x, cell y, depth), or None when unusable."""
    sx, sy, sz = f32(focal), f32(-focal * aspect), f32(-1)
    X, Y, Z = f32(p[0] * sx), f32(p[1] * sy), f32(p[2] * sz)
    if not Z > f32(near):
        return None
    d = Z if Z != 0 else f32(1)
    u, v = f32(X / d), f32(Y / d)
    cx = f32(f32(u * f32(w / 2.0)) + f32(w / 2.0 - 0.5))
    cy = f32(f32(v * f32(h / 2.0)) + f32(h / 2.0 - 0.5))
    if not (-30000 <= cx <= 30000 and -30000 <= cy <= 30000):
        return None
    return (cx, cy, Z)


def main():
    args = sys.argv[1:]
    proj = None
    if '--project' in args:
        i = args.index('--project')
        proj = tuple(float(a) for a in args[i + 1:i + 4])
        args = args[:i] + args[i + 4:]
    src, w, h, out = args[0], int(args[1]), int(args[2]), args[3]
    raw = np.fromfile(src, dtype='<u4').reshape(-1, 12)
    flt = raw[:, :9].view('<f4').reshape(-1, 3, 3)
    ints = raw[:, 9:12].view('<i4')
    m = Model(w, h)
    order = sorted(range(len(raw)), key=lambda k: (int(ints[k, 2]), k))
    for k in order:
        pts = [tuple(f32(c) for c in v) for v in flt[k]]
        if proj:
            pts = [project(p, proj[0], proj[1], proj[2], w, h) for p in pts]
            if any(p is None for p in pts):
                continue
        m.triangle(pts, int(ints[k, 0]), int(ints[k, 1]))
    cells = np.zeros((h, w), dtype=[('o', '<i4'), ('f', '<i4'), ('d', '<f4')])
    cells['o'], cells['f'], cells['d'] = m.obj, m.face, m.depth
    cells.tofile(out)


if __name__ == '__main__':
    main()
