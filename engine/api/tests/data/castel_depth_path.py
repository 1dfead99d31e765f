# The camera path of visp-images-data's castle clip (mbt-depth/castel) as its
# own depth frames give it, with no structure from motion. The camera stands
# still and the castle is moved before it: this is the camera's path relative
# to the castle, as the consensus of the solvePnPRansac below gives it. The
# corners
# of the first colour frame get their 3-D points from that frame's depth image
# (each depth sample moved into the colour camera by depth_M_color and
# projected, the nearest one kept), OpenCV's KLT follows the corners (with a
# forward-backward check), and solvePnPRansac then solvePnPRefineLM place
# every frame's camera on them, through the clip's calibrated lens.
#
# Usage: castel_depth_path.py FOLDER
# Prints a line a frame: "frame cx cy cz" and the camera's x, y and z axes (9
# numbers), in the first frame's camera (metres; OpenCV's axes, x right, y
# down, z ahead); the axes are the engine's (y up, looking along -z). Then
# "points N inliers M rms R" on standard error.
import sys

import cv2
import numpy as np

folder = sys.argv[1]
frames = 30
# chateau.xml and chateau_depth.xml of the clip.
kc = np.array([[615.1674804688, 0, 312.1889953613], [0, 615.1675415039, 243.4373779297], [0, 0, 1]])
kd = np.array([[476.0536193848, 0, 311.4845581055], [0, 476.0534973145, 246.2832336426], [0, 0, 1]])
depth_to_colour = np.linalg.inv(np.loadtxt(folder + "/depth_M_color.txt"))
# Depth samples are 1/8 mm: that puts the castle 26 cm away, as its framing does.
unit = 0.000125

grey = [cv2.imread("%s/castel/image_%04d.pgm" % (folder, f), cv2.IMREAD_GRAYSCALE) for f in range(frames)]
h, w = grey[0].shape

with open(folder + "/castel/depth_image_0000.bin", "rb") as f:
    dh, dw = np.frombuffer(f.read(8), dtype="<u4")
    z = np.frombuffer(f.read(), dtype="<u2").reshape(int(dh), int(dw)).astype(np.float64) * unit
v, u = np.nonzero(z > 0)
zz = z[v, u]
pd = np.stack([(u - kd[0, 2]) / kd[0, 0] * zz, (v - kd[1, 2]) / kd[1, 1] * zz, zz, np.ones_like(zz)])
pc = (depth_to_colour @ pd)[:3]
uv = kc @ pc
uv = uv[:2] / uv[2]
nearest = np.full((h, w), np.inf)
ui, vi = np.round(uv[0]).astype(int), np.round(uv[1]).astype(int)
inside = (ui >= 0) & (ui < w) & (vi >= 0) & (vi < h)
np.minimum.at(nearest, (vi[inside], ui[inside]), pc[2][inside])

# Corners on smooth depth only: a 3 x 3 window with 4 samples or more, 1 cm deep at most.
points, corners = [], []
for x, y in cv2.goodFeaturesToTrack(grey[0], 2000, 0.01, 6).reshape(-1, 2):
    xi, yi = int(round(x)), int(round(y))
    win = nearest[max(0, yi - 1):yi + 2, max(0, xi - 1):xi + 2]
    win = win[np.isfinite(win)]
    if len(win) < 4 or win.max() - win.min() > 0.01:
        continue
    d = np.median(win)
    points.append([(x - kc[0, 2]) / kc[0, 0] * d, (y - kc[1, 2]) / kc[1, 1] * d, d])
    corners.append([x, y])
points = np.array(points)
at = np.array(corners, dtype=np.float32)

lk = dict(winSize=(21, 21), maxLevel=3, criteria=(cv2.TERM_CRITERIA_EPS | cv2.TERM_CRITERIA_COUNT, 30, 0.01))
alive = np.ones(len(at), bool)
print(0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, -1.0)
for f in range(1, frames):
    nxt, st, _ = cv2.calcOpticalFlowPyrLK(grey[f - 1], grey[f], at.reshape(-1, 1, 2), None, **lk)
    back, st2, _ = cv2.calcOpticalFlowPyrLK(grey[f], grey[f - 1], nxt, None, **lk)
    fb = np.linalg.norm((back - at.reshape(-1, 1, 2)).reshape(-1, 2), axis=1)
    alive &= (st.ravel() == 1) & (st2.ravel() == 1) & (fb < 0.5)
    at = nxt.reshape(-1, 2)
    obj, img = points[alive], at[alive].astype(np.float64)
    ok, rv, tv, inl = cv2.solvePnPRansac(obj, img, kc, None, reprojectionError=1.5, iterationsCount=500)
    if not ok or inl is None:
        sys.exit("frame %d: no camera" % f)
    inl = inl.ravel()
    rv, tv = cv2.solvePnPRefineLM(obj[inl], img[inl], kc, None, rv, tv)
    proj, _ = cv2.projectPoints(obj[inl], rv, tv, kc, None)
    rms = np.sqrt(np.mean(np.sum((proj.reshape(-1, 2) - img[inl]) ** 2, axis=1)))
    r = cv2.Rodrigues(rv)[0]
    axes = r * np.array([[1.0], [-1.0], [-1.0]])
    print(f, *(-r.T @ tv.ravel()), *axes.ravel())
    print(f, "points", int(alive.sum()), "inliers", len(inl), "rms %.3f" % rms, file=sys.stderr)
