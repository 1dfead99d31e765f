#!/usr/bin/python3
"""Point tracks of a numbered PGM clip by OpenCV's pyramidal KLT, as a host
program would make them: corners by goodFeaturesToTrack, followed frame to
frame by calcOpticalFlowPyrLK and kept only where the backward flow returns
within half a pixel; new corners fill the image where no track runs.
Prints one line per key: track frame x y (pixels from the top-left corner,
pixel centres at whole numbers plus one half).
Usage: klt_tracks.py PATTERN COUNT [MIN_LENGTH [FIRST [STEP]]]: files PATTERN % n
for n from FIRST (1 unless given) by STEP (1 unless given), COUNT of them;
frames count 0 .. COUNT - 1 in that order."""
import sys

import cv2
import numpy as np

pattern, count = sys.argv[1], int(sys.argv[2])
min_length = int(sys.argv[3]) if len(sys.argv) > 3 else 12
first = int(sys.argv[4]) if len(sys.argv) > 4 else 1  # the number of the clip's first file
step = int(sys.argv[5]) if len(sys.argv) > 5 else 1  # every step-th file
frames = [cv2.imread(pattern % (first + i * step), cv2.IMREAD_GRAYSCALE) for i in range(count)]
lk = dict(winSize=(21, 21), maxLevel=3,
          criteria=(cv2.TERM_CRITERIA_EPS | cv2.TERM_CRITERIA_COUNT, 30, 0.01))
tracks = []  # each a list of (frame, x, y)
live = []    # indices of tracks still followed
for f, image in enumerate(frames):
    if f > 0 and live:
        prev = np.float32([tracks[t][-1][1:] for t in live]).reshape(-1, 1, 2)
        nxt, st, _ = cv2.calcOpticalFlowPyrLK(frames[f - 1], image, prev, None, **lk)
        back, st2, _ = cv2.calcOpticalFlowPyrLK(image, frames[f - 1], nxt, None, **lk)
        fb = np.linalg.norm((back - prev).reshape(-1, 2), axis=1)
        kept = []
        h, w = image.shape
        for k, t in enumerate(live):
            x, y = nxt[k, 0]
            if st[k, 0] and st2[k, 0] and fb[k] < 0.5 and 0 <= x < w and 0 <= y < h:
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
    if len(t) < min_length:
        continue
    for f, x, y in t:
        print(n, f, "%.4f" % (x + 0.5), "%.4f" % (y + 0.5))
    n += 1
