#!/usr/bin/python3
"""Point tracks of two clips joined by a hard cut, as a host tracker that
predicts every track on over the cut makes them: OpenCV's pyramidal KLT
(as klt_tracks.py) on each side, and at the cut each live track's next key
predicted instead of found, then followed from there on the second clip.
The prediction is one motion for all: "homography" carries them by the
homography that takes the last frame's keys from the frame before (a planar
tracker's), "velocity" keeps each at its last velocity.
Prints one line per key: track frame x y (pixels from the top-left corner,
pixel centres at whole numbers plus one half).
Usage: klt_over_a_cut.py PATTERN_A FIRST_A PATTERN_B FIRST_B COUNT MODE: COUNT
frames of each, frames 0 .. COUNT - 1 the first clip's, COUNT .. 2 COUNT - 1
the second's."""
import sys

import cv2
import numpy as np

pattern_a, first_a, pattern_b, first_b = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
count, mode = int(sys.argv[5]), sys.argv[6]
frames = [cv2.imread(pattern_a % (first_a + i), cv2.IMREAD_GRAYSCALE) for i in range(count)]
frames += [cv2.imread(pattern_b % (first_b + i), cv2.IMREAD_GRAYSCALE) for i in range(count)]
lk = dict(winSize=(21, 21), maxLevel=3,
          criteria=(cv2.TERM_CRITERIA_EPS | cv2.TERM_CRITERIA_COUNT, 30, 0.01))
tracks, live = [], []
for f, image in enumerate(frames):
    h, w = image.shape
    if f > 0 and live:
        prev = np.float32([tracks[t][-1][1:] for t in live]).reshape(-1, 1, 2)
        if f == count:
            before = np.float32([tracks[t][-2][1:] if len(tracks[t]) > 1 else tracks[t][-1][1:]
                                 for t in live]).reshape(-1, 1, 2)
            if mode == "homography":
                H, _ = cv2.findHomography(before, prev, cv2.RANSAC, 1.0)
                nxt = cv2.perspectiveTransform(prev, H)
            else:
                nxt = prev + (prev - before)
            ok = [True] * len(live)
        else:
            nxt, st, _ = cv2.calcOpticalFlowPyrLK(frames[f - 1], image, prev, None, **lk)
            back, st2, _ = cv2.calcOpticalFlowPyrLK(image, frames[f - 1], nxt, None, **lk)
            fb = np.linalg.norm((back - prev).reshape(-1, 2), axis=1)
            ok = [bool(st[k, 0] and st2[k, 0] and fb[k] < 0.5) for k in range(len(live))]
        kept = []
        for k, t in enumerate(live):
            x, y = nxt[k, 0]
            if ok[k] and 0 <= x < w and 0 <= y < h:
                tracks[t].append((f, float(x), float(y)))
                kept.append(t)
        live = kept
    mask = np.full(image.shape, 255, np.uint8)
    for t in live:
        cv2.circle(mask, (int(tracks[t][-1][1]), int(tracks[t][-1][2])), 10, 0, -1)
    corners = cv2.goodFeaturesToTrack(image, maxCorners=400, qualityLevel=0.01, minDistance=10, mask=mask,
                                      blockSize=5)
    if corners is not None:
        corners = cv2.cornerSubPix(image, corners, (5, 5), (-1, -1),
                                   (cv2.TERM_CRITERIA_EPS | cv2.TERM_CRITERIA_COUNT, 30, 0.01))
        for c in corners.reshape(-1, 2):
            tracks.append([(f, float(c[0]), float(c[1]))])
            live.append(len(tracks) - 1)
n = 0
for t in tracks:
    if len(t) < 12:
        continue
    for f, x, y in t:
        print(n, f, "%.4f" % (x + 0.5), "%.4f" % (y + 0.5))
    n += 1
