/*
 * Ray traces a small fixed set of boxes from a camera moving on an arc, and answers which face a
 * pixel shows. The constructor fixes boxes and poses; after that Trace finds the nearest surface
 * along a ray and Level turns the face and hit point into a grey value. Render and FaceAt share
 * Trace and the same poses, so the face reported for a pixel agrees with the picture. Textures
 * come from hashed lattice values, so they depend on the seed and position alone.
 */
#include "testsupport/box_scene.h"

#include <algorithm>
#include <cmath>

#include "testsupport/rendered_footage.h"

namespace corvex::shotkit {

namespace {

uint64_t Mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Hashes the seed and lattice corner to a value from 0 up to but not including 1; the shift keeps
// 53 bits, as many as a double holds exactly.
double Lattice(uint64_t seed, int64_t i, int64_t j) {
    const uint64_t h = Mix(seed ^ Mix(uint64_t(i) * 0x632BE59BD9B4E019ull ^ Mix(uint64_t(j))));
    return double(h >> 11) / double(1ull << 53);
}

// Smooth value noise on a plane, values 0 .. 1, cells of one unit.
double Noise(uint64_t seed, double s, double t) {
    const double fs = std::floor(s), ft = std::floor(t);
    const int64_t i = int64_t(fs), j = int64_t(ft);
    double a = s - fs, b = t - ft;
    // Smoothstep weights have zero slope at 0 and 1, so neighbouring cells join without a crease:
    // 0.25 becomes 0.15625.
    a = a * a * (3 - 2 * a);
    b = b * b * (3 - 2 * b);
    const double v00 = Lattice(seed, i, j), v10 = Lattice(seed, i + 1, j);
    const double v01 = Lattice(seed, i, j + 1), v11 = Lattice(seed, i + 1, j + 1);
    return (v00 * (1 - a) + v10 * a) * (1 - b) + (v01 * (1 - a) + v11 * a) * b;
}

}  // namespace

BoxScene::BoxScene(const BoxSceneOptions& o) : options(o) {
    boxes = {{{-0.55, -0.35, 0}, {-0.05, 0.15, 0.5}},
             {{0.15, -0.45, 0}, {0.55, -0.05, 0.35}},
             {{0.05, 0.25, 0}, {0.45, 0.65, 0.6}},
             {{-0.45, 0.35, 0}, {-0.15, 0.65, 0.3}}};
    const Vector target{0, 0.05, 0.25};
    for (int f = 0; f < o.frames; f++) {
        const double t = o.frames > 1 ? double(f) / (o.frames - 1) : 0;
        // The arc is centred on the negative y side: a 50 degree turn runs from -115 to -65
        // degrees. A clip of one frame sits at the start of the arc, as t is then 0.
        const double a = (-0.5 * o.turnDeg + t * o.turnDeg) * M_PI / 180 - M_PI / 2;
        const Vector c{o.radius * std::cos(a), o.radius * std::sin(a), o.height_};
        Vector back = c - target;
        back = back / Length(back);
        // The cross product with the world's z axis keeps the camera level; it needs a back vector
        // that is not vertical.
        Vector right = Cross(Vector{0, 0, 1}, back);
        right = right / Length(right);
        const Vector up = Cross(back, right);
        Transform p(1.0);
        p.SetRow(0, right);
        p.SetRow(1, up);
        p.SetRow(2, back);
        p.SetOffset(c);
        pose.push_back(p);
    }
}

Vector BoxScene::Ray(int frame, double x, double y) const {
    const Transform& p = pose[size_t(frame)];
    const double cx = (x + 0.5 - options.width / 2.0) / options.focalPixels;
    const double cy = -(y + 0.5 - options.height / 2.0) / options.focalPixels;
    // Row 2 points backwards out of the camera, so the view direction subtracts it. The minus in
    // cy turns image rows, which run down, into the up axis.
    Vector d = p.Row(0) * cx + p.Row(1) * cy - p.Row(2);
    return d / Length(d);
}

// Slab test: for each box, t0 is the last entry into and t1 the first exit from its three pairs of
// planes, and the ray hits when t0 <= t1. The entry plane gives the side, 2 * axis plus 1 for the
// high side, so the top of box 2 is face 2 * 6 + 5 = 17. The sky leaves hit untouched.
int BoxScene::Trace(const Vector& o, const Vector& d, Vector& hit) const {
    double best = 1e30;
    int face = -2;
    for (size_t b = 0; b < boxes.size(); b++) {
        double t0 = -1e30, t1 = 1e30;
        int enter = -1;
        for (int k = 0; k < 3; k++) {
            const double lo = boxes[b].lo[k], hi = boxes[b].hi[k];
            if (std::fabs(d[k]) < 1e-15) {
                // A ray parallel to this slab and outside it cannot hit; t0 at 1e30 can never pass
                // the t0 < best test below.
                if (o[k] < lo || o[k] > hi) t0 = 1e30;
                continue;
            }
            double a = (lo - o[k]) / d[k], c = (hi - o[k]) / d[k];
            int side = 2 * k;  // entering through the low side
            if (a > c) std::swap(a, c), side = 2 * k + 1;
            if (a > t0) t0 = a, enter = side;
            t1 = std::min(t1, c);
        }
        // Requiring t0 > 0 drops boxes behind the origin and any box the origin lies inside.
        if (t0 <= t1 && t0 > 0 && t0 < best && enter >= 0) best = t0, face = int(b) * 6 + enter;
    }
    if (d.z < 0) {
        const double t = -o.z / d.z;
        if (t > 0 && t < best) best = t, face = -1;
    }
    if (face == -2) return face;
    hit = o + d * best;
    return face;
}

double BoxScene::Level(int face, const Vector& p) const {
    if (face == -2) return 0.35;  // sky
    if (face == -1) return 0.62;  // the plain ground
    // The texture runs along the two axes that span the face: for face 17 the axis is 2, so x and
    // y are used.
    const int axis = (face % 6) / 2;
    const double s = axis == 0 ? p.y : p.x, t = axis == 2 ? p.y : p.z;
    const uint64_t seed = Mix(options.seed * 131 + uint64_t(face));
    // Two octaves of smooth noise in cells of 4 and 1.6 cm: blobs a few
    // pixels to a few tens of pixels across at the camera's distance.
    const double n = 0.65 * Noise(seed, s / 0.04, t / 0.04) + 0.35 * Noise(seed + 1, s / 0.016, t / 0.016);
    return std::clamp(0.15 + 0.75 * n, 0.0, 1.0);
}

int BoxScene::FaceAt(int frame, double x, double y) const {
    Vector hit;
    const int f = Trace(pose[size_t(frame)].Offset(), Ray(frame, x, y), hit);
    return f >= 0 ? f : -1;
}

std::vector<int> BoxScene::FramesSeen(double share) const {
    std::vector<int> seen(size_t(Faces()), 0);
    constexpr int kGrid = 40;
    for (int f = 0; f < options.frames; f++) {
        std::vector<int> hits(size_t(Faces()), 0);
        for (int j = 0; j < kGrid; j++)
            for (int i = 0; i < kGrid; i++) {
                const int face =
                    FaceAt(f, (i + 0.5) * options.width / kGrid, (j + 0.5) * options.height / kGrid);
                if (face >= 0) hits[size_t(face)]++;
            }
        // The comparison adds 0 or 1 per frame. With 1600 rays a share of 0.01 needs 16 hits; a
        // share of 0 counts each frame for every face.
        for (int k = 0; k < Faces(); k++) seen[size_t(k)] += hits[size_t(k)] >= share * kGrid * kGrid;
    }
    return seen;
}

double BoxScene::PathLength() const {
    double length = 0;
    // Sums straight chords between frames, slightly less than the arc's length.
    for (size_t f = 1; f < pose.size(); f++) length += Length(pose[f].Offset() - pose[f - 1].Offset());
    return length;
}

std::string BoxScene::Render(std::vector<std::vector<uint8_t>>& grey) const {
    PatternFrameOptions po;
    po.width = options.width;
    po.height = options.height;
    po.samples = 2;
    po.noiseSigma = options.noiseSigma;
    po.pool = options.pool;
    const double w = options.width, h = options.height, F = options.focalPixels;
    // Camera-space viewing directions; the frame's pose turns them into the world.
    PatternRays rays;
    std::string error;
    // The rays do not depend on the pose, so they are traced once and reused for each frame.
    if (!TracePatternRays(
            po,
            [&](PoinT p, Vector& d) {
                const double x = (p.x + 1) * w / 2, y = (p.y + 1) * h / 2;
                d = Vector{(x - w / 2) / F, -(y - h / 2) / F, -1};
                d = d / Length(d);
                return 1;
            },
            rays, &error))
        return error;
    grey.clear();
    for (int f = 0; f < options.frames; f++) {
        const Transform& p = pose[size_t(f)];
        // Each frame gets its own seed; clips of neighbouring seeds share none up to 1000 frames.
        po.seed = options.seed * 1000 + uint64_t(f);
        grey.emplace_back();
        if (!RenderPatternFrame(
                po, rays,
                [&](const Vector& c) {
                    const Vector d = p.Row(0) * c.x + p.Row(1) * c.y + p.Row(2) * c.z;
                    Vector hit;
                    const int face = Trace(p.Offset(), d, hit);
                    return Level(face, hit);
                },
                "", &grey.back(), &error))
            return error;
    }
    return "";
}

}  // namespace corvex::shotkit
