#!/usr/bin/python3
"""OpenCV's pyramidal KLT from the first frame of a numbered PGM clip: the
first frame's good features (goodFeaturesToTrack, refined by cornerSubPix),
each followed frame to frame by calcOpticalFlowPyrLK and kept while the
backward flow returns within half a pixel; a track lost once stays lost. On
each frame a track is kept, the first frame's (2 HALF + 1)-pixel pattern
around the corner is also matched by findTransformECC in translation only,
started from KLT's position.
Prints "c id x y" for each corner, then for each later frame on which its
track is kept "k id frame x y" (KLT) and, where ECC converged,
"e id frame x y" (pixels, pixel centres at whole numbers).
Usage: klt_first_frame.py PATTERN FIRST COUNT CORNERS MARGIN MIN_DISTANCE HALF:
files PATTERN % n for n from FIRST, COUNT of them; at most CORNERS corners
at least MARGIN pixels inside the frame and MIN_DISTANCE apart."""
import sys

import cv2
import numpy as np

pattern, first, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
corners_wanted, margin, min_distance = int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
half = int(sys.argv[7])
frames = [cv2.imread(pattern % (first + i), cv2.IMREAD_GRAYSCALE) for i in range(count)]
if any(f is None for f in frames):
    sys.exit("cannot read the clip")
h, w = frames[0].shape
mask = np.zeros((h, w), np.uint8)
mask[margin:h - margin, margin:w - margin] = 255
corners = cv2.goodFeaturesToTrack(frames[0], maxCorners=corners_wanted, qualityLevel=0.01,
                                  minDistance=min_distance, mask=mask, blockSize=5)
corners = cv2.cornerSubPix(frames[0], corners, (5, 5), (-1, -1),
                           (cv2.TERM_CRITERIA_EPS | cv2.TERM_CRITERIA_COUNT, 30, 0.01))
points = corners.reshape(-1, 2).astype(np.float32)
grey = [f.astype(np.float32) for f in frames]
patterns = [cv2.getRectSubPix(grey[0], (2 * half + 1, 2 * half + 1), (float(x), float(y))) for x, y in points]
ecc = (cv2.TERM_CRITERIA_EPS | cv2.TERM_CRITERIA_COUNT, 100, 1e-5)
for i, (x, y) in enumerate(points):
    print("c", i, "%.4f" % x, "%.4f" % y)
lk = dict(winSize=(21, 21), maxLevel=3,
          criteria=(cv2.TERM_CRITERIA_EPS | cv2.TERM_CRITERIA_COUNT, 30, 0.01))
live = list(range(len(points)))
last = points.copy()
for f in range(1, count):
    if not live:
        break
    prev = last[live].reshape(-1, 1, 2)
    nxt, st, _ = cv2.calcOpticalFlowPyrLK(frames[f - 1], frames[f], prev, None, **lk)
    back, st2, _ = cv2.calcOpticalFlowPyrLK(frames[f], frames[f - 1], nxt, None, **lk)
    fb = np.linalg.norm((back - prev).reshape(-1, 2), axis=1)
    kept = []
    for k, i in enumerate(live):
        x, y = nxt[k, 0]
        if st[k, 0] and st2[k, 0] and fb[k] < 0.5 and 0 <= x < w and 0 <= y < h:
            last[i] = (x, y)
            print("k", i, f, "%.4f" % x, "%.4f" % y)
            kept.append(i)
    live = kept
    for i in kept:
        # The trackers' own problem (the first frame's pattern, no frame to frame drift).
        n, m = 2 * half + 1, 6
        region = cv2.getRectSubPix(grey[f], (n + 2 * m, n + 2 * m), tuple(map(float, last[i])))
        warp = np.float32([[1, 0, m], [0, 1, m]])
        try:
            _, warp = cv2.findTransformECC(patterns[i], region, warp, cv2.MOTION_TRANSLATION, ecc, None, 1)
        except cv2.error:
            continue
        print("e", i, f, "%.4f" % (last[i][0] + warp[0, 2] - m), "%.4f" % (last[i][1] + warp[1, 2] - m))
