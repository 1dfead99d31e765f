"""Independent model of the span rasterizer's rules, in numpy.

Reads primitives written by the test (records of 16 little-endian int32/float32
words) and writes the expected bitmap (uint32, rows from the top) and depth
(float32) after drawing them in order into a cleared buffer.
"""
import sys
import numpy as np

f32 = np.float32


def per(d, n):
    if n == 0:
        return 0.0
    return d * (1.0 / n) if n <= 255 else d / n


class Model:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.bits = np.zeros((h, w), np.uint32)
        self.depth = np.full((h, w), f32(1e20), np.float32)

    def span(self, x0, x1, y, z0, z1, colour, mode):
        if y < 0 or y >= self.h:
            return
        x0 = max(x0, 0)
        x1 = min(x1, self.w - 1)
        if x0 > x1:
            return
        n = x1 - x0
        if n == 0:
            z0, step = min(z0, z1), 0.0
        else:
            step = per(z1 - z0, n)
        z = f32(z0) + np.arange(n + 1, dtype=np.float32) * f32(step)
        d = self.depth[y, x0:x1 + 1]
        p = self.bits[y, x0:x1 + 1]
        if mode == 0:
            m = z < d
            d[m] = z[m]
            p[m] = colour
        elif mode & 1:
            p[z <= d] = colour
        elif mode & 4:
            p[:] = colour
        elif mode & 2:
            m = z < d
            d[m] = z[m]

    def triangle(self, v, colour, mode):
        v = list(v)
        v.sort(key=lambda t: t[1])  # stable
        T, M, B = v
        if B[1] < 0 or T[1] >= self.h:
            return
        if M[1] == T[1] and M[0] < T[0]:
            T, M = M, T
        (xT, yT, zT), (xM, yM, zM), (xB, yB, zB) = T, M, B
        zT, zM, zB = float(zT), float(zM), float(zB)
        rows = lambda n, y0: range(max(0, -y0), min(n, self.h - 1 - y0) + 1)
        if yT == yB:
            o = sorted([T, M, B], key=lambda t: t[0])
            self.span(o[0][0], o[1][0], yT, float(o[0][2]), float(o[1][2]), colour, mode)
            self.span(o[1][0], o[2][0], yT, float(o[1][2]), float(o[2][2]), colour, mode)
            return
        n = yB - yT
        sx, sz = per(float(xB - xT), n), per(zB - zT, n)
        if yT == yM:
            sx2, sz2 = per(float(xB - xM), n), per(zB - zM, n)
            for i in rows(n, yT):
                self.span(xT + int(round(i * sx)), xM + int(round(i * sx2)), yT + i,
                          zT + i * sz, zM + i * sz2, colour, mode)
            return
        if yM == yB:
            L, R = (M, B) if xM <= xB else (B, M)
            sl, szl = per(float(L[0] - xT), n), per(float(L[2]) - zT, n)
            sr, szr = per(float(R[0] - xT), n), per(float(R[2]) - zT, n)
            for i in rows(n, yT):
                self.span(xT + int(round(i * sl)), xT + int(round(i * sr)), yT + i,
                          zT + i * szl, zT + i * szr, colour, mode)
            return
        at = (f32(xB) - f32(xT)) * (f32(yM) - f32(yT)) / (f32(yB) - f32(yT)) + f32(xT)
        left = f32(xM) > at
        nu, nd = yM - yT, yB - yM
        su, szu = per(float(xM - xT), nu), per(zM - zT, nu)
        sd, szd = per(float(xB - xM), nd), per(zB - zM, nd)
        def put(xl, zl, xs, zs, y):
            if left:
                self.span(xl, xs, y, zl, zs, colour, mode)
            else:
                self.span(xs, xl, y, zs, zl, colour, mode)
        for i in rows(nu, yT):
            put(xT + int(round(i * sx)), zT + i * sz, xT + int(round(i * su)), zT + i * szu, yT + i)
        for j in range(0, nd):
            y = yB - j
            if 0 <= y < self.h:
                put(xB - int(round(j * sx)), zB - j * sz, xB - int(round(j * sd)), zB - j * szd, y)

    def line(self, a, b, colour, mode):
        (xa, ya, za), (xb, yb, zb) = a, b
        if abs(xb - xa) <= abs(yb - ya):
            if ya > yb:
                (xa, ya, za), (xb, yb, zb) = b, a
            if yb < 0 or ya >= self.h:
                return
            d = yb - ya
            sx, sz = per(float(xb - xa), d), per(float(zb) - float(za), d)
            for i in range(max(0, -ya), min(d, self.h - 1 - ya) + 1):
                x = xa + int(round(i * sx))
                z = float(za) + i * sz
                self.span(x, x, ya + i, z, z, colour, mode)
            return
        if ya == yb:
            if xa > xb:
                (xa, ya, za), (xb, yb, zb) = b, a
            self.span(xa, xb, ya, float(za), float(zb), colour, mode)
            return
        if xa > xb:
            (xa, ya, za), (xb, yb, zb) = b, a
        if xb < 0 or xa >= self.w:
            return
        d = xb - xa
        sy, sz = per(float(yb - ya), d), per(float(zb) - float(za), d)
        cols = range(max(0, -xa), min(d, self.w - 1 - xa) + 1)
        run = None
        for i in cols:
            row = ya + int(round(i * sy))
            if run is None:
                run = [i, i, row]
            elif row == run[2]:
                run[1] = i
            else:
                self.span(xa + run[0], xa + run[1], run[2], float(za) + run[0] * sz,
                          float(za) + run[1] * sz, colour, mode)
                run = [i, i, row]
        if run is not None:
            self.span(xa + run[0], xa + run[1], run[2], float(za) + run[0] * sz,
                      float(za) + run[1] * sz, colour, mode)

    def point(self, p, size, colour, mode):
        x, y, z = p
        z = float(z)
        if size < 2:
            self.span(x, x, y, z, z, colour, mode)
            return
        self.span(x, x, y - 1, z, z, colour, mode)
        self.span(x - 1, x + 1, y, z, z, colour, mode)
        self.span(x, x, y + 1, z, z, colour, mode)


def main():
    src, w, h, out_bits, out_depth = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
    raw = np.fromfile(src, dtype='<i4').reshape(-1, 16)
    fl = raw.view('<f4')
    m = Model(w, h)
    for r, q in zip(raw, fl):
        kind, colour, mode, size = int(r[0]), int(r[1]) & 0xFFFFFFFF, int(r[2]), int(r[3])
        v = [(int(r[4 + 3 * k]), int(r[5 + 3 * k]), f32(q[6 + 3 * k])) for k in range(3)]
        if kind == 0:
            m.triangle(v, colour, mode)
        elif kind == 1:
            m.line(v[0], v[1], colour, mode)
        else:
            m.point(v[0], size, colour, mode)
    m.bits.astype('<u4').tofile(out_bits)
    m.depth.astype('<f4').tofile(out_depth)


if __name__ == '__main__':
    main()
