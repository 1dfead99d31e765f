"""Independent model of where a box's shadow falls on a flat receiver, in numpy.

Reads from stdin: texture width and height, the light kind (1 distant, else
positional) and the light's stored position (a direction towards the light for
a distant light), then four receiver corners as x y z u v (world position and
the texture coordinate the engine gave it; the receiver is the plane z = 0
over the corners' x and y range), then the box's lowest and highest corner.

Each texel is mapped back to its point on the receiver through the homography
the four corners define (texel centres as the engine's raster places them), and
a ray from that point towards the light is tested against the box. Prints one
line per stored texture row (row 0 first), a character per texel: 1 shadowed,
0 lit, 2 no verdict (off the receiver, or within a texel of a shadow edge).
"""
import sys
import numpy as np

w_ = [float(t) for t in sys.stdin.read().split()]
w, h, kind = int(w_[0]), int(w_[1]), int(w_[2])
P = np.array(w_[3:6])
corners = np.array(w_[6:26]).reshape(4, 5)
lo, hi = np.array(w_[26:29]), np.array(w_[29:32])
distant = kind == 1

# Homography from (u, v) to the receiver's (x, y).
A = []
for x, y, _, u, v in corners:
    A.append([u, v, 1, 0, 0, 0, -x * u, -x * v, -x])
    A.append([0, 0, 0, u, v, 1, -y * u, -y * v, -y])
Hm = np.linalg.svd(np.array(A))[2][-1].reshape(3, 3)

tx, r = np.meshgrid(np.arange(w), np.arange(h))
if distant:
    # Raster column u w - 0.5, row (1 - v) h - 0.5 from the top.
    u, v = (tx + 0.5) / w, (r + 0.5) / h
else:
    u, v = tx / w, (r + 1.0) / h
q = np.stack([u, v, np.ones_like(u)], -1) @ Hm.T
px, py = q[..., 0] / q[..., 2], q[..., 1] / q[..., 2]
xr = (corners[:, 0].min(), corners[:, 0].max())
yr = (corners[:, 1].min(), corners[:, 1].max())
on = (px >= xr[0]) & (px <= xr[1]) & (py >= yr[0]) & (py <= yr[1])

pts = np.stack([px, py, np.zeros_like(px)], -1)
d = np.broadcast_to(P / np.linalg.norm(P), pts.shape) if distant else P - pts
with np.errstate(divide="ignore", invalid="ignore"):
    t1 = (lo - pts) / d
    t2 = (hi - pts) / d
tn = np.nanmax(np.minimum(t1, t2), -1)
tf = np.nanmin(np.maximum(t1, t2), -1)
hit = (tn <= tf) & (tf > 1e-9)
if not distant:
    hit &= tn < 1
state = hit.astype(int)

# No verdict off the receiver and wherever a neighbour differs.
code = np.where(on, state, 2)
pad = np.pad(code, 1, mode="edge")
for dy in (-1, 0, 1):
    for dx in (-1, 0, 1):
        nb = pad[1 + dy:1 + dy + h, 1 + dx:1 + dx + w]
        code = np.where(nb != state, 2, code)
for row in code:
    print("".join(str(c) for c in row))
