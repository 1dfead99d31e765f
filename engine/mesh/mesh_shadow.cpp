// Shadow textures: the light frame aimed at the receiver, the texture size,
// the raster of the receiver and its casters, and the texture coordinates.

#include "engine/mesh/mesh_shadow.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/mesh/fraggle_buffer.h"
#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_projection.h"
#include "engine/mesh/padded_array.h"
#include "engine/platform/loggia.h"
#include "engine/platform/memhooks.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Largest sum of the two opposite extents that still counts as centred: frame units for a distant
// light, radians for a positional one.
constexpr double kCentred = 1e-6;
constexpr int kDistantPasses = 10;
constexpr int kAimPasses = 12;
constexpr int kDampedPasses = 8;
// Distant-light pixels stay well inside the rasterizer's 32-bit corners.
constexpr double kMaxPixel = 1e9;

int PoolThreads() { return task_server ? task_server->Threads() : 0; }

void Fail(const char* why, int light, Mint m) {
    char line[200];
    std::snprintf(line, sizeof line, "CreateShadowTexture: light %d, mesh %d: %s", light, m, why);
    if (loggia) loggia->ReportLogged(line);
}

// Points are row vectors here, so with the axes as rows p * f goes from the frame to the world and
// p * f.Inv() goes back.
Transform Frame(const Vector& x, const Vector& y, const Vector& z, const Vector& origin) {
    Transform f(1.0);
    f.SetRow(0, x);
    f.SetRow(1, y);
    f.SetRow(2, z);
    f.SetOffset(origin);
    return f;
}

// The receiver's stored vertices, scaled and placed at the frame.
std::vector<Vector> WorldVertices(MeshAccess& mesh, Mint m, int frame) {
    Transform net;
    mesh.GetMeshNetTrans(m, frame, net);
    const Vector s = mesh.GetMeshScale(m);
    std::vector<Vector> out(static_cast<size_t>(mesh.NMeshVertex(m)));
    for (size_t i = 0; i < out.size(); i++) {
        Vector v;
        mesh.GetMeshVertex(m, static_cast<int>(i), v);
        out[i] = Vector(v.x * s.x, v.y * s.y, v.z * s.z) * net;
    }
    return out;
}

struct Aim {
    Transform frame;
    double X = 0, Y = 0;  // half extents: frame units (distant) or tangents (positional)
    double nearDist = 0;
};

// Distant light travelling along d: the frame centred on the receiver.
void AimDistant(const std::vector<Vector>& v, const Vector& P, const Vector& d, Aim& aim) {
    const Vector x = ShadowFrameX(d), y = Normalized(Cross(d, x));
    double a = 0, b = 0;
    // Starts at the mean vertex as seen across the light direction. Only x and y offsets are
    // added, so the origin keeps the depth of P along d.
    for (const Vector& p : v) a += Dot(p - P, x), b += Dot(p - P, y);
    Vector origin = P + x * (a / v.size()) + y * (b / v.size());
    for (int pass = 0; pass < kDistantPasses; pass++) {
        aim.frame = Frame(x, y, d, origin);
        const Transform inv = aim.frame.Inv();
        double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
        for (const Vector& p : v) {
            const Vector c = p * inv;
            x0 = std::min(x0, c.x), x1 = std::max(x1, c.x);
            y0 = std::min(y0, c.y), y1 = std::max(y1, c.y);
        }
        // Both sides, so that a frame left off centre still covers the receiver.
        aim.X = std::max(x1, -x0);
        aim.Y = std::max(y1, -y0);
        if (std::fabs(x0 + x1) <= kCentred && std::fabs(y0 + y1) <= kCentred) break;
        // Moves the origin to the middle of the measured range: x from -1 to 3 shifts it by 1, and
        // the next pass measures -2 to 2. The last pass does not move it, so the extents belong to
        // the frame stored in aim.
        if (pass + 1 < kDistantPasses) origin += x * ((x0 + x1) / 2) + y * ((y0 + y1) / 2);
    }
    aim.nearDist = -1000000;
}

// Positional light at P: the frame turned until the receiver's angular range
// is centred on its -z axis. 0 when no direction to the receiver exists.
int AimPositional(const std::vector<Vector>& v, const Vector& P, const Vector& G, Aim& aim) {
    aim.nearDist = 0.001 * Length(P - G);
    Vector s(0, 0, 0);
    for (const Vector& p : v) {
        const double l = Length(p - P);
        // Unit vectors make each vertex count by its direction and not its distance. A vertex
        // exactly at the light has no direction and is left out.
        if (l > 0) s += (p - P) / l;
    }
    // Directions that cancel out give no starting axis; the negated comparison also catches NaN.
    if (!(Length(s) > 0)) return 0;
    // The frame looks along -z, so z points away from the receiver.
    Vector z = -s / Length(s), x = ShadowFrameX(z), y = Normalized(Cross(z, x));
    for (int pass = 0; pass < kAimPasses; pass++) {
        aim.frame = Frame(x, y, z, P);
        const Transform inv = aim.frame.Inv();
        double a0 = HUGE_VAL, a1 = -HUGE_VAL, e0 = HUGE_VAL, e1 = -HUGE_VAL;
        int behind = 0;
        for (const Vector& p : v) {
            const Vector c = p * inv;
            const double l = Length(c);
            if (!(l > 0)) continue;
            const double n = 1 / l;
            // Angles are measured from -z and are positive towards -x and -y. That sign lets the
            // tangents of the middle angles serve directly as the new z axis: a vertex at (-1, 0,
            // -1) has angle 45 degrees, giving f along (1, 0, 1), whose opposite points at the
            // vertex.
            const double a = std::atan2(-n * c.x, -n * c.z), e = std::atan2(-n * c.y, -n * c.z);
            a0 = std::min(a0, a), a1 = std::max(a1, a);
            e0 = std::min(e0, e), e1 = std::max(e1, e);
            if (c.z > 0) behind++;
        }
        if (a0 > a1) return 0;
        aim.X = std::max(a1, -a0);
        aim.Y = std::max(e1, -e0);
        // The extents describe the frame measured: a last pass does not turn it.
        if ((std::fabs(a0 + a1) <= kCentred && std::fabs(e0 + e1) <= kCentred) || pass + 1 == kAimPasses)
            break;
        double jx = std::tan((a0 + a1) / 2), jy = std::tan((e0 + e1) / 2);
        // The first eight turns go only three quarters of the way to damp overshoot, since turning
        // the frame changes both angular ranges at once. Passes 8 to 10 take the full step and
        // pass 11 only measures.
        if (pass < kDampedPasses) jx *= 0.75, jy *= 0.75;
        Vector f = Normalized(Vector(jx, jy, 1));
        // The tangents always give an f with positive z, which cannot express a turn to the other
        // side, so more than three vertices behind the light flip it.
        if (behind > 3) f = -f;
        z = Normalized(MapNoTrans(f, aim.frame));
        x = ShadowFrameX(z);
        y = Normalized(Cross(z, x));
    }
    // A receiver reaching a right angle from the axis has no perspective view.
    if (!(aim.X < M_PI / 2 && aim.Y < M_PI / 2)) return 0;
    // Up to here X and Y are angles; the projection and the aspect ratio need tangents.
    aim.X = std::tan(aim.X);
    aim.Y = std::tan(aim.Y);
    return 1;
}

// The longer side for the shorter side n: nearest to ratio x n, raised to a
// multiple of 4.
int64_t LongSide(double ratio, int n) { return (std::llround(ratio * n) + 3) & ~int64_t{3}; }

}  // namespace

Vector ShadowFrameX(const Vector& z) {
    const Vector c = Cross(Vector(0, 0, 1), z);
    // The cross product is (-z.y, z.x, 0), so two components decide whether it vanishes, and a
    // zero vector is never normalized.
    return c.x == 0 && c.y == 0 ? Vector(1, 0, 0) : Normalized(c);
}

void ParallelShadowFragl::Run(int first, int count, int slot) {
    for (int i = first; i < first + count; i++) {
        const MeshFace& f = faces_[i];
        if (!MeshVisible(visible_, f.p) || !MeshVisible(visible_, f.q) || !MeshVisible(visible_, f.r))
            continue;
        FragIIFVtx v[3];
        const int corner[3] = {f.p, f.q, f.r};
        for (int k = 0; k < 3; k++) {
            const float* p = points_ + 3 * corner[k];
            // The conversion to 32-bit pixels relies on the visibility bits: DrawShadowMesh sets
            // none for a distant-light vertex that is NaN or beyond kMaxPixel. Depth stays a
            // float.
            v[k] = {static_cast<int32_t>(std::lrint(p[0])), static_cast<int32_t>(std::lrint(p[1])), p[2]};
        }
        buf_->Triangle(v, static_cast<int>(colour_), FraggleBuffer::kLT, slot);
    }
}

// The last argument given to the server is a quarter of one thread's share but at least 1024:
// 100000 faces on 8 threads give 3125, 10000 faces give 1024. Without a usable pool all faces run
// here in slot 0.
void ParallelShadowFragl::Perform(int n) {
    if (n <= 0) return;
    // A pool grown past the buffer's slots is fed from the calling thread.
    if (PoolThreads() > 0 && PoolThreads() <= buf_->Slots())
        task_server->Run(this, 0, n, std::max(1024, n / (4 * PoolThreads())));
    else
        Run(0, n, 0);
}

void DrawShadowMesh(CvxI& app, Mint m, int frame, const Transform& lightFrame, int distant, int colour,
                    double xFactorOrFov, double yFactor, double nearDist, FraggleBuffer& raster) {
    const int w = raster.Width(), h = raster.Height();
    const float aspect = static_cast<float>(w) / static_cast<float>(h);
    Transform net;
    app.GetMeshNetTrans(m, frame, net);
    // Row vectors apply the left matrix first: mesh to world, then world to light.
    const Transform toLight = net * lightFrame.Inv();
    GMCache* cache = app.GetGMCache(m, frame);
    if (!cache) return;
    cache->LoadVertices(0);
    const int nv = cache->nVerts, nf = cache->nFaces;
    if (nv == 0 || nf == 0) return;
    PaddedArray<float> points(nv, 3);
    PaddedArray<unsigned char> visible(nv, 1);
    if (distant) {
        for (int i = 0; i < nv; i++) {
            const Vector c = cache->Vtx(i) * toLight;
            // Maps the scaled range -1 to 1 onto the raster, with the half pixel putting pixel
            // centres on whole numbers. For w = 256, scaled x of 1, 0 and -1 become -0.5, 127.5
            // and 255.5. The x axis is mirrored because this frame looks along +z.
            const float x = static_cast<float>((1 - xFactorOrFov * c.x) * w / 2 - 0.5);
            const float y = static_cast<float>((1 + yFactor * c.y) * h / 2 - 0.5);
            float* p = points.p + 3 * i;
            p[0] = x, p[1] = y, p[2] = static_cast<float>(c.z);
            // The comparisons also fail for NaN.
            if (std::fabs(x) <= kMaxPixel && std::fabs(y) <= kMaxPixel && std::fabs(p[2]) <= FLT_MAX)
                visible.p[i >> 3] |= static_cast<unsigned char>(1u << (i & 7));
        }
    } else {
        PaddedArray<float> camXYZ(nv, 4);
        // The caller passes 2 * atan(X), so F is 1 / X and a vertex at the half extent lands on
        // the edge of the view.
        const double F = 1 / std::tan(xFactorOrFov / 2);
        Transform lens(1.0);
        lens.r[0][0] = F;
        lens.r[1][1] = -F * aspect;
        lens.r[2][2] = -1;
        const float hw = static_cast<float>(w) / 2, hh = static_cast<float>(h) / 2;
        ParallelCMeshVertex(cache->dVerts, cache->fVerts, 0.0f, aspect, FPoint(hw, hh),
                            FPoint((hw - 0.5f) + 0.5f, (hh - 0.5f) + 0.5f), toLight, lens, nearDist, 0.0,
                            visible.p, camXYZ.p, points.p, kMeshPointsDepth)
            .Perform(nv);
    }
    ParallelShadowFragl(&raster, cache->FaceList(), points.p, visible.p, static_cast<uint32_t>(colour))
        .Perform(nf);
    raster.Render();
}

void CreateShadowUV(CvxI& app, Mint m, int frame, const Transform& lightFrame, int distant, double scaleOrFov,
                    double aspect) {
    Transform Q;
    if (distant) {
        // With the rest of Q zero, the divisor c.z is the constant -1, which mirrors x as the
        // distant branch of DrawShadowMesh does. A scaled x of 0.5 gives u = 0.25, a quarter of
        // the way across, where its pixel lies.
        Q.r[0][0] = scaleOrFov;
        Q.r[1][1] = -scaleOrFov * aspect;
        Q.t[2] = -1;
    } else {
        const double F = 1 / std::tan(scaleOrFov / 2);
        Q.r[0][0] = F;
        Q.r[1][1] = -F * aspect;
        Q.r[2][2] = -1;
    }
    Transform net;
    app.GetMeshNetTrans(m, frame, net);
    const Transform M = net * lightFrame.Inv() * Q;
    const Vector s = app.GetMeshScale(m);
    for (int i = 0, n = app.NMeshVertex(m); i < n; i++) {
        Vector v;
        app.GetMeshVertex(m, i, v);
        // Stored vertices are unscaled, so the scale comes before the matrix, as in WorldVertices.
        const Vector c = Vector(v.x * s.x, v.y * s.y, v.z * s.z) * M;
        const double z = c.z == 0 ? 1 : c.z;
        // Raster rows run downwards while v runs upwards, hence the opposite sign for y. A zero
        // divisor was replaced by 1 above.
        app.SetMeshTextureCoord(m, i, PoinT(c.x / z * 0.5 + 0.5, c.y / z * -0.5 + 0.5));
    }
}

// Aims the light frame at the receiver, sizes a raster from the extents, draws receiver and
// casters, then writes coordinates and texture. The mesh is written to only after the raster is
// complete, so a return of 0 leaves its texture and coordinates as they were.
int MeshAccess::CreateShadowTexture(int light, Mint m, int frame, int size, int colour) {
    if (!MeshCheck(m, "CreateShadowTexture")) return 0;
    CvxI& app = App();
    if (light < 0 || light >= app.NLight()) {
        Fail("no such light", light, m);
        return 0;
    }
    if (size < 1 || size > FraggleBuffer::kMaxSide) {
        Fail("the texture size must be 1 .. 32767", light, m);
        return 0;
    }
    std::vector<Vector> v;
    try {
        v = WorldVertices(*this, m, frame);
    } catch (const std::bad_alloc&) {
        Fail("out of memory for the receiver's vertices", light, m);
        return 0;
    }
    if (v.empty()) {
        Fail("the receiver has no vertices", light, m);
        return 0;
    }
    // Coincident vertices would be sized by rounding noise alone.
    if (std::all_of(v.begin(), v.end(), [&](const Vector& p) { return p == v[0]; })) {
        Fail("the receiver has no extent", light, m);
        return 0;
    }
    const Vector P = app.GetLightPos(light, frame);
    const int distant = app.GetLightKind(light) == 1;
    Aim aim;
    if (distant) {
        // A distant light's position serves as a direction: light travels from P towards the world
        // origin. A position at the origin, an infinite one or NaN gives none.
        const double len = Length(P);
        if (!(len > 0 && len < HUGE_VAL)) {
            Fail("the distant light has no direction", light, m);
            return 0;
        }
        AimDistant(v, P, -P / len, aim);
    } else {
        BBox b;
        GetMeshBoundBox(m, b);
        const Vector s = GetMeshScale(m);
        Transform net;
        GetMeshNetTrans(m, frame, net);
        // The centre of the bounding box, scaled and placed in the world; AimPositional uses its
        // distance from the light only for the near limit.
        const Vector G =
            Vector((b.lo.x + b.hi.x) / 2 * s.x, (b.lo.y + b.hi.y) / 2 * s.y, (b.lo.z + b.hi.z) / 2 * s.z) *
            net;
        if (!AimPositional(v, P, G, aim)) {
            Fail("the receiver does not lie in one view from the light", light, m);
            return 0;
        }
    }

    // Five percent of the mean half extent goes on both axes: 3 and 1 become 3.1 and 1.1. A
    // receiver seen edge-on, with one extent 0, thereby still gets a positive size.
    const double margin = (aim.X + aim.Y) / 2 * 0.05;
    const double X = aim.X + margin, Y = aim.Y + margin;
    if (!(X > 0 && Y > 0 && X < HUGE_VAL && Y < HUGE_VAL)) {
        Fail("the receiver has no extent seen from the light", light, m);
        return 0;
    }
    // The shorter side gets the requested size. Extents 3.1 and 1.1 with size 256 give 721 before
    // rounding up, so the texture is 724 x 256.
    int64_t w = size, h = size;
    if (Y <= X)
        w = LongSide(X / Y, size);
    else
        h = LongSide(Y / X, size);
    // The product is tested in 64 bits because two sides within kMaxSide can still overflow an
    // int; W * H * 4 below relies on this.
    if (w > FraggleBuffer::kMaxSide || h > FraggleBuffer::kMaxSide || w * h * 4 > INT_MAX) {
        Fail("the texture would be too large", light, m);
        return 0;
    }
    const int W = static_cast<int>(w), H = static_cast<int>(h);
    // Distant: the y factor is the raster's own, so coordinates land where the receiver was drawn.
    const double xFactorOrFov = distant ? 1 / X : 2 * std::atan(X);
    const double yFactor = distant ? 1 / Y : 0;

    // This function owns the pixels, so each way out from here on has to free them.
    uint32_t* bits = static_cast<uint32_t*>(_aligned_malloc(static_cast<size_t>(w * h * 4), 64));
    if (!bits) {
        Fail("out of memory for the raster", light, m);
        return 0;
    }
    // The mesh caches throw where they find no memory: a texture missing
    // the receiver or a caster is no shadow texture.
    try {
        FraggleBuffer raster(bits, W, H, W);
        raster.Clear();
        // The receiver goes in first with colour 0, which leaves its depth for the casters to be
        // tested against.
        DrawShadowMesh(app, m, frame, aim.frame, distant, 0, xFactorOrFov, yFactor, aim.nearDist, raster);
        // The forced top byte keeps even a black shadow apart from the receiver's 0: colour
        // 0x102030 becomes 0xFF102030.
        const int caster = colour | static_cast<int>(0xFF000000u);
        // The receiver is not skipped: if it is shown and casts shadows, it is drawn again over
        // its own depths.
        for (Mint k = 0, n = NMesh(); k < n; k++)
            if (GetMeshShow(k) && GetMeshShadow(k, 2))
                DrawShadowMesh(app, k, frame, aim.frame, distant, caster, xFactorOrFov, yFactor, aim.nearDist,
                               raster);
        // A raster that lost its depth store or spans misses shadows.
        if (raster.Lost()) {
            _aligned_free(bits);
            Fail("out of memory for the raster", light, m);
            return 0;
        }
    } catch (const std::bad_alloc&) {
        _aligned_free(bits);
        Fail("out of memory for a mesh's vertices", light, m);
        return 0;
    }
    // The aspect has to repeat the drawing's ratio of y factor to x factor. For a distant light
    // that is (1 / Y) / (1 / X) = X / Y; for a positional one DrawShadowMesh takes it from the
    // raster's rounded sides.
    CreateShadowUV(app, m, frame, aim.frame, distant, xFactorOrFov, distant ? X / Y : double(W) / H);
    SetMeshTextureXRes(m, W);
    SetMeshTextureYRes(m, H);
    SetMeshCompactTexture(m, bits, W * H * 4);
    _aligned_free(bits);
    return 1;
}
