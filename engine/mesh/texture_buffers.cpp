// Texture accumulation: run buffers, the per-texel accumulator, hole fill
// and the read-out stored on the mesh.

#include "engine/mesh/texture_buffers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>

#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_texture.h"
#include "engine/scenedb/cvxi.h"

// ---- Run buffers ----

void MTGLineBuf::Reset() {
    // Both go together, since index holds positions in runs and would point at nothing once they
    // are gone.
    runs.clear();
    index.clear();
}

void MTGLineBuf::AddRun(int start, int end, int tri) {
    // Rows are at most 65535 wide, so every bound fits the 16-bit columns.
    start = std::max(start, 0);
    end = std::min(end, kMaxTextureSide);
    while (start < end) {
        // Setting the low six bits gives the last column of the block, so one more is the next
        // multiple of 64: [60, 130) becomes [60, 64), [64, 128) and [128, 130).
        const int stop = std::min(end, (start | 63) + 1);
        runs.push_back(MTGRun{uint16_t(start), uint16_t(stop), tri});
        start = stop;
    }
}

void MTGLineBuf::GenIndex() {
    if (runs.empty()) return;
    // Runs arrive in whatever order the scan-converting threads append them;
    // the triangle settles equal columns so that samples are taken in the
    // same order on any thread count.
    std::sort(runs.begin(), runs.end(), [](const MTGRun& a, const MTGRun& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.end != b.end ? a.end < b.end : a.tri < b.tri;
    });
    index.clear();
    int block = -1;
    for (size_t i = 0; i < runs.size(); i++) {
        // Positions are listed by order of occurrence, not by block number: runs starting at 3, 10
        // and 130 lie in blocks 0, 0 and 2 and give index {0, 2}. A reader must take the block
        // from the run itself.
        const int b = runs[i].start >> 6;
        if (b != block) index.push_back(int32_t(i)), block = b;
    }
}

// ---- Occlusion buffer ----

void MTGImagePixel::AddLink(int mesh, int tri, const FPoint& texel, float depth) {
    // The position is kept as a number because the reserve below may move the links and invalidate
    // iterators. Adding depth 2 to depths 1, 2, 2, 5 gives position 3.
    const size_t at = size_t(std::upper_bound(links.begin(), links.end(), depth,
                                              [](float d, const MTGLink& l) { return d < l.depth; }) -
                             links.begin());
    if (links.size() == links.capacity()) links.reserve(links.size() + 6);
    links.insert(links.begin() + std::ptrdiff_t(at), MTGLink{mesh, tri, texel, depth});
}

MTGImageBuffer::MTGImageBuffer(int w, int h) {
    if (w < 1 || h < 1 || w > kMaxTextureSide || h > kMaxTextureSide) return;
    try {
        pixels_.resize(size_t(w) * size_t(h));
    } catch (const std::bad_alloc&) {
        return;
    }
    // Set only once the pixels exist, so a refused or failed buffer keeps zero sizes. The product
    // is 64-bit because 65535 by 65535 exceeds an int.
    width = w, height = h, count = int64_t(w) * h;
}

void MTGImageBuffer::Reset() {
    for (MTGImagePixel& p : pixels_) p.links.clear();
    occluders = 0;
}

void ExpandByHalf(FPoint* c) {
    const double gx = (double(c[0].x) + c[1].x + c[2].x) / 3, gy = (double(c[0].y) + c[1].y + c[2].y) / 3;
    // Edges P2->P0, P0->P1, P1->P2 as a point and a direction, moved outward.
    double px[3], py[3], dx[3], dy[3];
    const int from[3] = {2, 0, 1}, to[3] = {0, 1, 2};
    for (int e = 0; e < 3; e++) {
        const FPoint a = c[from[e]], b = c[to[e]];
        dx[e] = double(b.x) - a.x, dy[e] = double(b.y) - a.y;
        const double len = std::hypot(dx[e], dy[e]);
        double nx = -dy[e], ny = dx[e];
        // An edge of zero length has no direction: its normal stays zero and the edge is not
        // moved.
        if (len > 0) nx /= len, ny /= len;
        const double mx = (double(a.x) + b.x) / 2, my = (double(a.y) + b.y) / 2;
        // The normal is turned away from the centroid, so corners may come in either winding.
        if ((gx - mx) * nx + (gy - my) * ny > 0) nx = -nx, ny = -ny;
        px[e] = a.x + 0.5 * nx, py[e] = a.y + 0.5 * ny;
    }
    // Corner k lies on edges (k) ending at it and (k + 1) starting from it.
    FPoint out[3];
    for (int k = 0; k < 3; k++) {
        const int e0 = k, e1 = (k + 1) % 3;
        const double den = dx[e0] * dy[e1] - dy[e0] * dx[e1];
        // Parallel edges never meet, as in a flat triangle, so the corner stays where it was.
        if (den == 0) {
            out[k] = c[k];
            continue;
        }
        // Solves for the step along the first moved edge at which it meets the second. For (0,0),
        // (4,0), (0,4) and corner 0, the edge starts at (-0.5, 4) with direction (0, -4); t is 18
        // / 16 = 1.125, which gives (-0.5, -0.5).
        const double t = ((px[e1] - px[e0]) * dy[e1] - (py[e1] - py[e0]) * dx[e1]) / den;
        out[k] = FPoint(float(px[e0] + t * dx[e0]), float(py[e0] + t * dy[e0]));
    }
    for (int k = 0; k < 3; k++) c[k] = out[k];
}

// ---- Accumulator ----

MTGTextureBuffer::MTGTextureBuffer(Mint m, int w, int h, int alpha, int md)
    : mesh(m), useAlpha(alpha), mode(md) {
    if (w < 1 || h < 1 || w > kMaxTextureSide || h > kMaxTextureSide) return;
    // The store takes a full texture of at most INT32_MAX bytes: a larger
    // one could be accumulated over every frame but never saved.
    if (int64_t(w) * h * int64_t(sizeof(FRGBA)) > INT32_MAX) return;
    try {
        tex_.assign(size_t(w) * size_t(h), MTGTexturePixel{});
    } catch (const std::bad_alloc&) {
        return;
    }
    // The byte limit allows 134217727 texels, so this product fits an int; 16384 by 8192 is one
    // texel too many and was refused above.
    width = w, height = h, count = w * h;
}

void MTGTextureBuffer::AddRGB(int x, int y, const FPixel& c, float alpha, float weight) {
    // At does no range check: x and y must lie inside a buffer that is Valid().
    double* p = At(x, y).p;
    const float a = alpha / 255.0f;
    if (mode == 2) {
        const double score = useAlpha ? double(weight * a) : double(weight);
        // The strict comparison keeps the earlier of two equal samples. A score of zero never gets
        // in, so such a sample leaves the texel empty.
        if (score > p[7]) {
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
            if (useAlpha) p[3] = a;
            p[7] = score;
        }
    } else if (mode == 1) {
        // Alpha plays no part in this mode. The weighted sums of the colours and of their squares
        // are all Net needs for the spread, so no samples have to be kept.
        p[0] += weight * c.r, p[1] += weight * c.g, p[2] += weight * c.b;
        p[4] += weight * c.r * c.r, p[5] += weight * c.g * c.g, p[6] += weight * c.b * c.b;
        p[7] += weight;
    } else if (!useAlpha) {
        p[0] += weight * c.r, p[1] += weight * c.g, p[2] += weight * c.b;
        p[7] += weight;
    } else {
        // Colour is weighted by opacity too, and p3 sums that combined weight. A fully transparent
        // sample adds no colour but still raises p7, so the texel counts as filled.
        const float k = weight * a;
        p[0] += k * c.r, p[1] += k * c.g, p[2] += k * c.b;
        p[3] += k;
        p[7] += weight;
    }
}

void MTGTextureBuffer::Net(int x, int y, FRGBA& out) const {
    const double* p = At(x, y).p;
    out = FRGBA{0, 0, 0, 0};
    if (p[7] == 0) return;
    if (mode == 2) {
        if (!useAlpha)
            out = FRGBA{float(p[0]), float(p[1]), float(p[2]), 1};
        else if (p[3] != 0)
            out = FRGBA{float(p[0]), float(p[1]), float(p[2]), float(p[3])};
    } else if (mode == 1) {
        // The variances of the three channels are added and the root goes into alpha. Red samples
        // 10 and 20 of weight 1, with equal green and blue, give p0 = 30, p4 = 500, w = 2: mean
        // 15, variance (1000 - 900) / 4 = 25, alpha 5.
        const double w = p[7];
        const double var =
            ((w * p[4] - p[0] * p[0]) + (w * p[5] - p[1] * p[1]) + (w * p[6] - p[2] * p[2])) / (w * w);
        // One sample or identical samples leave a sum that rounding can
        // push just below zero: no spread.
        out = FRGBA{float(p[0] / w), float(p[1] / w), float(p[2] / w), float(var > 0 ? std::sqrt(var) : 0.0)};
    } else if (!useAlpha) {
        out = FRGBA{float(p[0] / p[7]), float(p[1] / p[7]), float(p[2] / p[7]), 1};
    } else if (p[3] != 0) {
        // Dividing by p3 rather than p7 keeps transparent samples from darkening the colour: red
        // 200 at full alpha plus a transparent sample still reads 200. With p3 at zero the texel
        // stays all zero.
        out = FRGBA{float(p[0] / p[3]), float(p[1] / p[3]), float(p[2] / p[3]), 1};
    }
}

void MTGTextureBuffer::Merge(MTGTexturePixel& into, const MTGTexturePixel& from) {
    // Adding all slots equals having put both texels' samples into one, which holds for the
    // summing modes only; mode 2 must not come through here.
    for (int i = 0; i < 8; i++) into.p[i] += from.p[i];
}

void MTGTextureBuffer::Expand() {
    struct Fill {
        int x, y;
        MTGTexturePixel acc;
    };
    // Fills are held back until the scan ends. Written at once, a filled texel would serve as a
    // neighbour for the next one and the colour would spread further than one ring.
    std::vector<Fill> fills;
    if (count >= 16) fills.reserve(size_t(count / 16));
    auto full = [&](int x, int y) { return At(x, y).p[7] != 0; };
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            if (full(x, y)) continue;
            MTGTexturePixel acc{};
            // A best-view texel holds one sample, not sums: the fill takes the
            // best-scoring neighbour (the first of equal ones) so that its
            // read-out is a real colour and alpha.
            auto take = [&](int nx, int ny) {
                if (!full(nx, ny)) return;
                if (mode != 2)
                    Merge(acc, At(nx, ny));
                else if (At(nx, ny).p[7] > acc.p[7])
                    acc = At(nx, ny);
            };
            if (x > 0) take(x - 1, y);
            if (x + 1 < width) take(x + 1, y);
            if (y > 0 && full(x, y - 1)) {
                take(x, y - 1);
                if (x > 0) take(x - 1, y - 1);
                if (x + 1 < width) take(x + 1, y - 1);
            }
            if (y + 1 < height && full(x, y + 1)) {
                take(x, y + 1);
                if (x > 0) take(x - 1, y + 1);
                if (x + 1 < width) take(x + 1, y + 1);
            }
            if (acc.p[7] != 0) fills.push_back(Fill{x, y, acc});
        }
    for (const Fill& f : fills) At(f.x, f.y) = f.acc;
}

// ---- Storing ----

int SaveTexture(CvxI& app, const MTGTextureBuffer& buf) {
    if (!buf.Valid() || buf.mesh < 0 || buf.mesh >= app.NMesh()) return 0;
    const int64_t bytes = int64_t(buf.count) * 16;
    if (bytes > INT32_MAX) return 0;
    const Vector tweak = app.GetMeshTextureAlphaTweak(buf.mesh);
    std::vector<FRGBA> texels;
    std::vector<float> raw;
    // Both arrays are allocated before the mesh is touched, so running out of memory leaves its
    // stored texture as it was.
    try {
        texels.resize(size_t(buf.count));
        raw.resize(size_t(buf.count));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (int y = 0, i = 0; y < buf.height; y++)
        for (int x = 0; x < buf.width; x++, i++) {
            buf.Net(x, y, texels[size_t(i)]);
            // Copied before the tweak and the strokes change the texel alpha, so the stored
            // statistic stays independent of both.
            raw[size_t(i)] = texels[size_t(i)].a;
            if (buf.mode == 1) texels[size_t(i)].a = float(TweakAlpha(tweak, raw[size_t(i)]));
        }
    app.Paint(buf.mesh, texels.data(), buf.width, buf.height, 0);
    app.SetMeshTextureData(buf.mesh, texels.data(), int(bytes));
    app.SetMeshTextureAlpha(buf.mesh, raw.data(), buf.count * 4);
    return 1;
}

// ---- Barycentric weights ----

int MixingCoefficients(const PoinT& p0, const PoinT& p1, const PoinT& p2, const PoinT& q, Vector* out) {
    const double d = (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x);
    if (d == 0) return 0;
    // Both weights are divided by the signed doubled area, so either winding works. For (0,0),
    // (4,0), (0,4) and q = (1,2), d = 16, w2 = 8 / 16 = 0.5, w1 = 4 / 16 = 0.25 and w0 is the
    // remaining 0.25. A point outside gets a negative weight.
    const double w2 = ((q.y - p0.y) * (p1.x - p0.x) - (q.x - p0.x) * (p1.y - p0.y)) / d;
    const double w1 = ((q.x - p0.x) * (p2.y - p0.y) - (q.y - p0.y) * (p2.x - p0.x)) / d;
    // A null out turns the call into a plain test for a degenerate triangle.
    if (out) *out = Vector(1 - w1 - w2, w1, w2);
    return 1;
}

int MixingCoefficients(const FPoint& p0, const FPoint& p1, const FPoint& p2, const FPoint& q, Vector* out) {
    return MixingCoefficients(PoinT(p0.x, p0.y), PoinT(p1.x, p1.y), PoinT(p2.x, p2.y), PoinT(q.x, q.y), out);
}
