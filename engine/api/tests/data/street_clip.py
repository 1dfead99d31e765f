#!/usr/bin/python3
"""A rendered clip with its true camera: textured rectangles (a ground, two
walls, a back wall and four boxes, photographs of opencv-doc and
visp-images-data as their textures) ray-cast through a pinhole camera at 2x2
samples a pixel, grey noise added. Writes OUT/f0000.pgm ... and OUT/truth.txt,
the path as the road probe's ROAD_TRUTH reads it: "frame cx cy cz" then the
camera's x, y and z axes in the world (y up, the camera looking along -z).
Usage: street_clip.py KIND OUT FRAMES [FOCAL_PX [NOISE [BLUR [K1]]]], KIND one of
dolly (a walk forward), pan (a pan travelling 10 cm), truck (sideways,
turning to keep the boxes), crane (rising, tilting down); 960x540, focal
800 px and noise 1.5 grey levels unless given. BLUR (0 unless given) is the
shutter's share of a frame's time: that many of the path's poses over it,
five, are averaged. K1 (0 unless given) bends the image radially as OpenCV's
k1 does: what a pinhole shows u focal lengths from the centre shows at
u (1 + K1 |u|^2), so a negative K1 is a barrel."""
import math
import os
import sys

import cv2
import numpy as np

DOC = "/usr/share/doc/opencv-doc/examples/data/"
VISP = "/usr/share/visp-images-data/ViSP-images/"
TEXTURES = [
    VISP + "Solvay/Solvay_conference_1927_Version2_2126x1463.png", DOC + "building.jpg", DOC + "baboon.jpg",
    DOC + "fruits.jpg", VISP + "Klimt/Klimt.png", DOC + "home.jpg", DOC + "graf1.png", DOC + "aero1.jpg",
    DOC + "stuff.jpg", DOC + "starry_night.jpg", DOC + "messi5.jpg"
]


def turn(yaw, pitch, roll):
    """Camera to world: the rows are the camera's axes in the world."""
    cy, sy, cp, sp, cr, sr = (math.cos(yaw), math.sin(yaw), math.cos(pitch), math.sin(pitch),
                              math.cos(roll), math.sin(roll))
    ry = np.array([[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]])
    rx = np.array([[1, 0, 0], [0, cp, -sp], [0, sp, cp]])
    rz = np.array([[cr, -sr, 0], [sr, cr, 0], [0, 0, 1]])
    return (ry @ rx @ rz).T


class Quad:
    """A rectangle o + a u + b v (a, b in 0..1), its texture tiled at k texels a unit."""

    def __init__(self, o, u, v, texture, k):
        self.o, self.u, self.v = (np.array(x, float) for x in (o, u, v))
        self.texture = texture
        self.k = k
        self.n = np.cross(self.u, self.v)


def box(centre, size, texture, k):
    x, y, z = centre
    a, b, h = size
    return [
        Quad((x - a, y, z + b), (2 * a, 0, 0), (0, h, 0), texture, k),
        Quad((x + a, y, z - b), (-2 * a, 0, 0), (0, h, 0), texture + 1, k),
        Quad((x - a, y, z - b), (0, 0, 2 * b), (0, h, 0), texture + 2, k),
        Quad((x + a, y, z + b), (0, 0, -2 * b), (0, h, 0), texture + 3, k),
        Quad((x - a, y + h, z + b), (2 * a, 0, 0), (0, 0, -2 * b), texture + 4, k),
    ]


def street():
    quads = [
        Quad((-5, 0, 5), (10, 0, 0), (0, 0, -45), 0, 60),  # ground
        Quad((-5, 0, -40), (0, 0, 45), (0, 7, 0), 1, 80),  # left wall
        Quad((5, 0, 5), (0, 0, -45), (0, 7, 0), 5, 80),  # right wall
        Quad((-5, 0, -40), (10, 0, 0), (0, 7, 0), 2, 80),  # back wall
    ]
    quads += box((-2.5, 0, -10), (0.6, 0.6, 1.2), 3, 200)
    quads += box((2.2, 0, -16), (0.8, 0.5, 1.6), 6, 200)
    quads += box((-1.5, 0, -24), (0.7, 0.7, 2.0), 8, 200)
    quads += box((1.0, 0, -6), (0.4, 0.4, 0.8), 4, 300)
    return quads


def render(quads, textures, R, C, width, height, focal, samples=2, k1=0.0):
    w, h = width * samples, height * samples
    xs = (np.arange(w) + 0.5) / samples - width / 2
    ys = (np.arange(h) + 0.5) / samples - height / 2
    X, Y = np.meshgrid(xs, ys)
    X, Y = X / focal, Y / focal
    # The pinhole radius u that lands at each pixel's radius d = u (1 + k1 u^2), by Newton.
    d = np.sqrt(X * X + Y * Y)
    u = d.copy()
    for _ in range(20):
        u -= (u * (1 + k1 * u * u) - d) / (1 + 3 * k1 * u * u)
    bend = np.divide(u, d, out=np.ones_like(d), where=d > 0)
    rays = np.stack([X * bend, -Y * bend, -np.ones_like(X)], -1) @ R
    nearest = np.full((h, w), np.inf)
    image = np.full((h, w), 128.0, np.float32)
    for q in quads:
        with np.errstate(divide="ignore", invalid="ignore"):
            t = ((q.o - C) @ q.n) / (rays @ q.n)
        rel = C + rays * t[..., None] - q.o
        a = rel @ q.u / (q.u @ q.u)
        b = rel @ q.v / (q.v @ q.v)
        hit = (t > 1e-3) & (t < nearest) & (a >= 0) & (a <= 1) & (b >= 0) & (b <= 1)
        if not hit.any():
            continue
        tex = textures[q.texture % len(textures)]
        th, tw = tex.shape
        mx = (a * np.linalg.norm(q.u) * q.k) % (tw - 1)
        my = ((1 - b) * np.linalg.norm(q.v) * q.k) % (th - 1)
        sampled = cv2.remap(tex, mx.astype(np.float32), my.astype(np.float32), cv2.INTER_LINEAR,
                            borderMode=cv2.BORDER_REFLECT)
        image[hit] = sampled[hit]
        nearest[hit] = t[hit]
    return cv2.resize(image, (width, height), interpolation=cv2.INTER_AREA)


def pose(kind, s):
    if kind == "dolly":
        return (np.array([0.3 * math.sin(2 * s), 1.6 + 0.05 * math.sin(9 * s), 2.0 - 8.0 * s]),
                turn(0.12 * math.sin(3 * s), -0.05 + 0.03 * s, 0.01 * math.sin(5 * s)))
    if kind == "pan":
        return (np.array([0.1 * s, 1.6 + 0.02 * math.sin(3 * s), 0.03 * math.sin(2 * s)]),
                turn(0.5 - 1.0 * s, -0.05, 0))
    if kind == "truck":
        return (np.array([-2.5 + 5 * s, 1.8 + 0.3 * math.sin(3 * s), -1.0 * math.sin(2.5 * s)]),
                turn(0.15 - 0.3 * s, -0.1, 0))
    if kind == "crane":
        return (np.array([0.5 + 0.8 * math.sin(2 * s), 1.0 + 5 * s, 1.0 - 2 * s * s]),
                turn(0.05, -0.05 - 0.45 * s, 0))
    sys.exit("unknown kind " + kind)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    kind, out, frames = sys.argv[1], sys.argv[2], int(sys.argv[3])
    focal = float(sys.argv[4]) if len(sys.argv) > 4 else 800.0
    noise = float(sys.argv[5]) if len(sys.argv) > 5 else 1.5
    shutter = float(sys.argv[6]) if len(sys.argv) > 6 else 0.0
    k1 = float(sys.argv[7]) if len(sys.argv) > 7 else 0.0
    textures = []
    for path in TEXTURES:
        image = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
        if image is None:
            sys.exit("cannot read " + path)
        textures.append(image.astype(np.float32))
    os.makedirs(out, exist_ok=True)
    quads = street()
    rng = np.random.default_rng(7)
    lines = []
    for i in range(frames):
        C, R = pose(kind, i / max(1, frames - 1))
        if shutter > 0:
            # Poses over the shutter, centred on the frame's: the truth is the middle one.
            image = np.zeros((540, 960), np.float32)
            for k in range(5):
                Ck, Rk = pose(kind, (i + shutter * (k / 4 - 0.5)) / max(1, frames - 1))
                image += render(quads, textures, Rk, Ck, 960, 540, focal, k1=k1) / 5
        else:
            image = render(quads, textures, R, C, 960, 540, focal, k1=k1)
        image += rng.normal(0, noise, image.shape)
        cv2.imwrite("%s/f%04d.pgm" % (out, i), np.clip(np.rint(image), 0, 255).astype(np.uint8))
        lines.append("%d %.9f %.9f %.9f " % (i, *C) + " ".join("%.12f" % v for v in R.flatten()))
    with open(out + "/truth.txt", "w") as f:
        f.write("\n".join(lines) + "\n")


main()
