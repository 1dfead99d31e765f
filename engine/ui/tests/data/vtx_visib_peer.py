# A numpy z-buffer of a mesh seen by a pinhole camera at the origin looking
# down +z: vertices projected (x / z * f + c), faces turned toward the camera
# (centroid . normal <= 0) rasterised at integer pixel centres inside the
# triangle of their rounded vertex pixels, depth interpolated across the
# screen, the nearest kept. A vertex is visible when it is in front of the
# near limit, projects within 30000 pixels and inside the buffer, and the
# buffer at its rounded pixel is at least 0.99999 of its depth.
# stdin: "w h f cx cy near", then "v x y z" and "f a b c" lines.
# stdout: the visible vertex indices, one a line.
import sys

import numpy as np

head = sys.stdin.readline().split()
w, h = int(head[0]), int(head[1])
f, cx, cy, near = (float(t) for t in head[2:6])
verts, faces = [], []
for line in sys.stdin:
    t = line.split()
    if t and t[0] == 'v':
        verts.append([float(t[1]), float(t[2]), float(t[3])])
    elif t and t[0] == 'f':
        faces.append([int(t[1]), int(t[2]), int(t[3])])
P = np.array(verts, dtype=np.float64)
F = np.array(faces, dtype=np.int64).reshape(-1, 3)
z = P[:, 2]
safe = np.where(z == 0, 1.0, z)
px = P[:, 0] / safe * f + cx
py = P[:, 1] / safe * f + cy
valid = (z > near) & (np.abs(px) <= 30000) & (np.abs(py) <= 30000)
ix = np.floor(px + 0.5).astype(np.int64)
iy = np.floor(py + 0.5).astype(np.int64)

zbuf = np.full((h, w), 1e20, dtype=np.float64)
for a, b, c in F:
    if not (valid[a] and valid[b] and valid[c]):
        continue
    p0, p1, p2 = P[a], P[b], P[c]
    centre = (p0 + p1 + p2) / 3.0
    if np.dot(centre, np.cross(p1 - p0, p2 - p0)) > 0:
        continue
    xs = np.array([ix[a], ix[b], ix[c]], dtype=np.float64)
    ys = np.array([iy[a], iy[b], iy[c]], dtype=np.float64)
    zs = np.array([z[a], z[b], z[c]])
    x0, x1 = int(max(xs.min(), 0)), int(min(xs.max(), w - 1))
    y0, y1 = int(max(ys.min(), 0)), int(min(ys.max(), h - 1))
    if x0 > x1 or y0 > y1:
        continue
    gx, gy = np.meshgrid(np.arange(x0, x1 + 1, dtype=np.float64), np.arange(y0, y1 + 1, dtype=np.float64))
    det = (ys[1] - ys[2]) * (xs[0] - xs[2]) + (xs[2] - xs[1]) * (ys[0] - ys[2])
    if det == 0:
        continue
    l0 = ((ys[1] - ys[2]) * (gx - xs[2]) + (xs[2] - xs[1]) * (gy - ys[2])) / det
    l1 = ((ys[2] - ys[0]) * (gx - xs[2]) + (xs[0] - xs[2]) * (gy - ys[2])) / det
    l2 = 1 - l0 - l1
    inside = (l0 >= 0) & (l1 >= 0) & (l2 >= 0)
    depth = l0 * zs[0] + l1 * zs[1] + l2 * zs[2]
    region = zbuf[y0:y1 + 1, x0:x1 + 1]
    np.minimum(region, np.where(inside, depth, 1e20), out=region)

inbuf = valid & (ix >= 0) & (iy >= 0) & (ix < w) & (iy < h)
for v in np.nonzero(inbuf)[0]:
    if np.float32(zbuf[iy[v], ix[v]]) >= np.float32(0.99999) * np.float32(z[v]):
        print(v)
