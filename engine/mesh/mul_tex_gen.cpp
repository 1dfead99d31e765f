// Texture extraction: the generator of one shot, the per-mesh projection,
// the occlusion and texture passes and the image fetch filters.

#include "engine/mesh/mul_tex_gen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_links.h"
#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/prep/resample_filters.h"
#include "engine/roto/pnpoly.h"
#include "engine/roto/spliney.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kPrefTexFalloff = 238;
constexpr double kMaxTexFalloff = 10;
constexpr int kPrefTexDistWeight = 239;

void Log(const std::string& text) {
    if (loggia) loggia->ReportLogged(text.c_str());
}

// Runs f(i, slot) for i in 0 .. n-1 on the engine's pool, in chunks of
// ceil(n / (8 x threads)); inline with slot 0 without a pool.
template <class F>
class EachTask : public ParallelTask {
public:
    explicit EachTask(F& f) : f_(f) {}
    void Run(int first, int count, int slot) override {
        for (int i = first; i < first + count; i++) f_(i, slot);
    }

private:
    F& f_;
};

template <class F>
void ForEach(int n, F f) {
    if (n <= 0) return;
    EachTask<F> task(f);
    const int threads = task_server ? task_server->Threads() : 0;
    if (threads > 0)
        task_server->Run(&task, 0, n, (n + 8 * threads - 1) / (8 * threads));
    else
        task.Run(0, n, 0);
}

int InsideTriangle(const PoinT& q, const MTGVertex& a, const MTGVertex& b, const MTGVertex& c) {
    const PoinT poly[4] = {PoinT(a.ix, a.iy), PoinT(b.ix, b.iy), PoinT(c.ix, c.iy), PoinT(a.ix, a.iy)};
    return wn_PnPoly(q, poly, 3) != 0;
}

// Whether the ray from the camera centre along d meets the camera-space
// triangle in front of the centre. On 360-degree frames this stands for the
// image-space test: a face across the frame's seam reaches from one edge of
// the image to the other, and its image-space triangle covers the middle of
// the frame instead of the two ends it is seen at.
int RayThrough(const Vector& d, const MTGVertex& a, const MTGVertex& b, const MTGVertex& c) {
    const Vector A(a.x, a.y, a.z), B(b.x, b.y, b.z), C(c.x, c.y, c.z);
    const double s0 = Dot(d, Cross(A, B)), s1 = Dot(d, Cross(B, C)), s2 = Dot(d, Cross(C, A));
    if (!((s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0))) return 0;
    // The three sums to d . normal; the plane lies ahead when its offset agrees.
    return (s0 + s1 + s2) * Dot(A, Cross(B, C)) > 0;
}

// The corner weights of P, a point of the triangle's plane. Such a point
// is met exactly by its weights, so the least-squares weights of
// MixingCoefficients are these: solved here in the coordinate plane the
// triangle faces most, without the general solver's decomposition, which
// would dominate the per-pixel cost.
int PlaneWeights(const Vector& a, const Vector& b, const Vector& c, const Vector& n, const Vector& p,
                 Vector& w) {
    const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // Coordinates (i, j) of the plane kept: drop the normal's largest axis.
    auto pick = [&](const Vector& v, double& i, double& j) {
        if (az >= ax && az >= ay)
            i = v.x, j = v.y;
        else if (ay >= ax)
            i = v.z, j = v.x;
        else
            i = v.y, j = v.z;
    };
    double a0, a1, b0, b1, c0, c1, p0, p1;
    pick(a, a0, a1), pick(b, b0, b1), pick(c, c0, c1), pick(p, p0, p1);
    const double e1x = b0 - a0, e1y = b1 - a1, e2x = c0 - a0, e2y = c1 - a1;
    const double det = e1x * e2y - e1y * e2x;
    if (det == 0) return MixingCoefficients(a, b, c, p, &w);
    const double qx = p0 - a0, qy = p1 - a1;
    const double w1 = (qx * e2y - qy * e2x) / det, w2 = (e1x * qy - e1y * qx) / det;
    w = Vector(1 - w1 - w2, w1, w2);
    return 1;
}

}  // namespace

// ---- MTGMesh ----

MTGMesh::MTGMesh(MulTexGen* g, Mint m, Mint target, ShInt shot) : gen(g), mesh(m) {
    CvxI& app = *g->app;
    RString nm;
    app.GetMeshName(m, nm);
    name = static_cast<const char*>(nm);
    blocking = app.GetMeshTextureBlockingMode(m);
    garbage = app.GetMeshTextureGarbageMask(m);
    filter = app.GetMeshTextureFilter(m);
    creates =
        (target < 0 || target == m) && app.GetMeshTextureCreate(m) != 0 && app.GetMeshTextureShot(m) == shot
            ? 1
            : 0;
    spherical = g->spherical;
    aspect = g->aspect;
    tiltCos = std::cos((1 - app.GetMeshTextureTiltLimit(m)) * M_PI / 2);
    // Stored as given: held to its range of 0 to 10 (no number: the factory 5).
    // Unheld, no number made every weight no number, a huge falloff every
    // weight 0 and a hugely negative one every weight infinite.
    falloff = PrefDWithin(kPrefTexFalloff, 0, kMaxTexFalloff);
    mode = app.GetMeshTextureWantAlpha(m);
    useAlpha = g->keepAlpha && mode != 1 ? 1 : 0;
    texWidth = app.GetMeshTextureXRes(m);
    texHeight = app.GetMeshTextureYRes(m);
    if (creates) {
        accum = std::make_unique<MTGTextureBuffer>(m, texWidth, texHeight, useAlpha, mode);
        if (!accum->Valid()) {
            char text[200];
            std::snprintf(text, sizeof text, "%s: texture resolution %d x %d refused for extraction",
                          name.c_str(), texWidth, texHeight);
            Log(text);
            accum.reset();
            creates = 0;
        }
    }

    // The geometry does not change during a run: read it once.
    const int nv = app.NMeshVertex(m);
    const Vector s = app.GetMeshScale(m);
    record.resize(size_t(nv));
    for (int i = 0; i < nv; i++) {
        Vector v;
        app.GetMeshVertex(m, i, v);
        record[size_t(i)] = Vector(v.x * s.x, v.y * s.y, v.z * s.z);
    }
    if (app.MeshHasTextureCoords(m)) {
        texCoords.resize(size_t(nv));
        for (int i = 0; i < nv; i++) app.GetMeshTextureCoord(m, i, texCoords[size_t(i)]);
    }
    const int nf = app.NMeshFace(m);
    faces.reserve(size_t(nf) * 3);
    for (int i = 0; i < nf; i++) {
        Face f;
        app.GetMeshFace(m, i, f);
        // A face naming a vertex the mesh does not have is left out.
        if (f.p < 0 || f.p >= nv || f.q < 0 || f.q >= nv || f.r < 0 || f.r >= nv) continue;
        faces.push_back(f.p), faces.push_back(f.q), faces.push_back(f.r);
    }
    verts.resize(size_t(nv));
}

// The frame's normalised coordinates of a camera-space point: longitude and
// latitude of dir on 360-degree shots, else p through the pinhole (the
// anamorphic distance dividing the vertical) and the lens; false where it
// has none.
bool MTGMesh::FrameCoords(const Vector& dir, const Vector& p, double& nx, double& ny) const {
    if (spherical) {
        nx = std::atan2(dir.x, -dir.z) / M_PI;
        ny = 2 * (M_PI / 2 - std::atan2(dir.y, std::sqrt(dir.x * dir.x + dir.z * dir.z))) / M_PI - 1;
        return true;
    }
    const double px = h * p.x, py = -aspect * h * p.y, t = -p.z;
    if (!(t > 0) || !(t + anamorph > 0)) return false;
    int ok = 0;
    const PoinT d = gen->lens.LensApply(PoinT(px / t, py / (t + anamorph)), h, &ok);
    if (!ok) return false;
    nx = d.x, ny = d.y;
    return true;
}

int MTGMesh::Build(int frame, ImgBuffer*) {
    CvxI& app = *gen->app;
    tris.clear();
    usable = 0;
    if (!app.GetMeshTextureEnable(mesh, frame)) return 0;
    if (!app.GetObjTrans(gen->camera, frame, camTrans)) return 0;
    double fov = 0;
    if (!spherical) {
        app.GetObjFOV(gen->camera, frame, fov);
        if (!(fov > 0) || !(fov < M_PI)) return 0;
        h = 1 / std::tan(fov / 2);
    }
    projection = Transform(0.0);
    projection.r[0][0] = h, projection.r[1][1] = -aspect * h, projection.r[2][2] = -1;
    Transform net;
    app.GetMeshNetTrans(mesh, frame, net);
    meshToCam = net * camTrans.Inv();
    anamorph = app.GetObjAnamorphDistance(gen->camera, frame);
    const double W = gen->width, H = gen->height;

    for (size_t i = 0; i < record.size(); i++) {
        MTGVertex& r = verts[i];
        const Vector c = record[i] * meshToCam;
        r.x = float(c.x), r.y = float(c.y), r.z = float(c.z);
        r.valid = 0;
        double nx = 0, ny = 0;
        if (!FrameCoords(c, c, nx, ny)) continue;
        // Beyond a million pixels off the frame a vertex only stretches its
        // faces over rows and columns that are clipped away.
        if (!(std::fabs(nx) < 1e6) || !(std::fabs(ny) < 1e6)) continue;
        r.valid = 1;
        r.ix = float((nx + 1) / 2 * W - 0.5);
        r.iy = float((ny + 1) / 2 * H - 0.5);
        if (!texCoords.empty()) {
            r.tx = float(texCoords[i].x * texWidth);
            r.ty = float(texCoords[i].y * texHeight);
        } else {
            r.tx = float((nx + 1) / 2 * texWidth);
            r.ty = float((ny + 1) / 2 * texHeight);
        }
    }

    const int distWeight = gen->distWeight;
    const double size = gen->worldSize;
    for (size_t f = 0; f + 2 < faces.size(); f += 3) {
        const MTGVertex &a = verts[size_t(faces[f])], &b = verts[size_t(faces[f + 1])],
                        &c = verts[size_t(faces[f + 2])];
        if (!a.valid || !b.valid || !c.valid) continue;
        MTGTriangle t;
        t.v[0] = faces[f], t.v[1] = faces[f + 1], t.v[2] = faces[f + 2];
        const FVectoR A(a.x, a.y, a.z), B(b.x, b.y, b.z), C(c.x, c.y, c.z);
        FVectoR n = Cross(B - A, C - A);
        const float nl = std::sqrt(Dot(n, n));
        if (nl > 0) n *= 1.0f / nl;
        FVectoR g = A + B + C;
        const float gl = std::sqrt(Dot(g, g));
        if (gl > 0) g *= 1.0f / gl;
        const float nc = Dot(n, g);
        t.n[0] = n.x, t.n[1] = n.y, t.n[2] = n.z;
        t.viewCos = std::fabs(nc);
        double w = std::exp(-falloff * (1 - double(nc) * nc));
        if (distWeight) {
            double depth;
            if (spherical) {
                const Vector m((double(a.x) + b.x + c.x) / 3, (double(a.y) + b.y + c.y) / 3,
                               (double(a.z) + b.z + c.z) / 3);
                depth = Length(m);
            } else {
                depth = -(double(a.z) + b.z + c.z) / 3;
            }
            w *= depth > 0 ? size / depth : 0;
        }
        t.weight = float(w);
        tris.push_back(t);
    }
    usable = 1;
    return 1;
}

void MTGMesh::ResetRows(int rows) {
    const int need = std::max(texHeight, gen->height);
    if (int(rows_.size()) < need) rows_.resize(size_t(need));
    if (lockCount_ < need) {
        locks_.reset(new std::mutex[size_t(need)]);
        lockCount_ = need;
    }
    for (int i = 0; i < rows && i < int(rows_.size()); i++) rows_[size_t(i)].Reset();
}

void MTGMesh::ListJobs(int rows) {
    ForEach(rows, [&](int r, int) { rows_[size_t(r)].GenIndex(); });
    jobs_.clear();
    for (int r = 0; r < rows; r++)
        for (size_t j = 0; j < rows_[size_t(r)].index.size(); j++) jobs_.push_back(Job{r, int(j)});
}

void MTGMesh::MakeRunImg(int x0, int x1, int row, int tri) { RunImg(x0, x1, row, tri, spherical); }

void MTGMesh::RunImg(int x0, int x1, int row, int tri, bool wrap) {
    const int W = gen->width;
    if (row < 0 || row >= gen->height) return;
    const int a = std::max(x0, 0), b = std::min(x1, W);
    if (a >= b) return;
    std::lock_guard<std::mutex> hold(locks_[size_t(row)]);
    MTGLineBuf& line = rows_[size_t(row)];
    if (wrap && b - a >= W / 2) {
        // So wide a run wraps across the seam: it covers the two outer ends.
        line.AddRun(b - 1, W, tri);
        if (x0 > 0) line.AddRun(0, x0 - 1, tri);
    } else {
        line.AddRun(a, b, tri);
    }
}

void MTGMesh::MakeRunTex(int x0, int x1, int row, int tri) {
    if (row < 0 || row >= texHeight) return;
    const int a = std::max(x0, 0), b = std::min(x1, texWidth);
    if (a >= b) return;
    std::lock_guard<std::mutex> hold(locks_[size_t(row)]);
    rows_[size_t(row)].AddRun(a, b, tri);
}

namespace {

// Rows of the half-unit-grown triangle: for each row y from ceil(top) the
// left and right x, given to emit(y, xl, xr).
template <class T, class Emit>
void ScanTriangle(const FPoint* c, int rows, int cols, Emit emit) {
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int i, int j) { return c[i].y < c[j].y; });
    const T xt = c[order[0]].x, yt = c[order[0]].y, xm = c[order[1]].x, ym = c[order[1]].y,
            xb = c[order[2]].x, yb = c[order[2]].y;
    if (!(yb > yt)) return;
    const T xs = xt + (xb - xt) * (ym - yt) / (yb - yt);
    const T lm = std::min(xs, xm), rm = std::max(xs, xm);
    // Rows and columns are clipped a little outside the target, so that a
    // far-flung corner costs nothing and every x converts to an int. An edge
    // x that is no number (a corner past the float range, as the half-unit
    // growth makes of a sliver's sharp corner, or a texture coordinate that
    // is none) has no int and covers nothing.
    const T lo = -1, hi = T(rows) + 1, xl0 = -2, xr0 = T(cols) + 2;
    auto out = [&](T y, T xl, T xr) {
        if (std::isnan(xl) || std::isnan(xr)) return;
        emit(y, std::clamp(xl, xl0, xr0), std::clamp(xr, xl0, xr0));
    };
    T y = std::max(T(std::ceil(yt)), lo);
    for (; y < ym && y < hi; y += 1) {
        const T u = (y - yt) / (ym - yt);
        out(y, xt + u * (lm - xt), xt + u * (rm - xt));
    }
    for (; y < yb && y < hi; y += 1) {
        const T u = (y - ym) / (yb - ym);
        out(y, lm + u * (xb - lm), rm + u * (xb - rm));
    }
}

}  // namespace

namespace {

// Whether a face of a 360-degree frame lies across the seam, the shorter way
// round its corners' columns: then its corners left of the middle are moved
// one frame width right, so that it is one triangle again.
bool AcrossSeam(FPoint* c, int width) {
    const float half = float(width) / 2;
    float lo = c[0].x, hi = c[0].x, wlo = 0, whi = 0;
    for (int k = 0; k < 3; k++) {
        const float x = c[k].x, w = x < half ? x + float(width) : x;
        lo = std::min(lo, x), hi = std::max(hi, x);
        wlo = k ? std::min(wlo, w) : w, whi = k ? std::max(whi, w) : w;
    }
    if (!(whi - wlo < hi - lo)) return false;
    for (int k = 0; k < 3; k++)
        if (c[k].x < half) c[k].x += float(width);
    return true;
}

}  // namespace

bool MTGMesh::TexelsAcrossSeam(FPoint* c) const {
    return spherical && texCoords.empty() && AcrossSeam(c, texWidth);
}

void MTGMesh::Accumulate(int tri, MTGTriangle& t, MTGImageBuffer*) {
    FPoint c[3];
    for (int k = 0; k < 3; k++) c[k] = FPoint(verts[size_t(t.v[k])].ix, verts[size_t(t.v[k])].iy);
    const int W = gen->width;
    // A face across the seam is scanned whole and its runs folded back onto
    // both ends of the frame; the wide-run rule would take the middle rows of
    // such a face, whose runs end on an edge drawn across the frame, for runs
    // of the frame's middle.
    const bool across = spherical && AcrossSeam(c, W);
    ExpandByHalf(c);
    ScanTriangle<float>(c, gen->height, across ? 2 * W : W, [&](float y, float xl, float xr) {
        const int x0 = int(std::lround(xl)), x1 = int(std::lround(xr)) + 1, row = int(std::lround(y));
        if (!across) {
            MakeRunImg(x0, x1, row, tri);
            return;
        }
        RunImg(x0, x1, row, tri, false);
        RunImg(x0 - W, x1 - W, row, tri, false);
    });
}

void MTGMesh::AccumulateTexture(int tri, MTGTriangle& t) {
    if (t.viewCos < tiltCos) return;
    FPoint c[3];
    for (int k = 0; k < 3; k++) c[k] = FPoint(verts[size_t(t.v[k])].tx, verts[size_t(t.v[k])].ty);
    // Without texture coordinates the texels are the frame's own projection,
    // seam and all: a face across it is folded back as in the image.
    const bool across = TexelsAcrossSeam(c);
    ExpandByHalf(c);
    // Texel (tx, ty) is sampled at its centre (tx + 0.5, ty + 0.5): scanning
    // the triangle moved by half a texel lists the texels whose centres it
    // covers.
    for (FPoint& p : c) p = FPoint(p.x - 0.5f, p.y - 0.5f);
    ScanTriangle<double>(c, texHeight, across ? 2 * texWidth : texWidth, [&](double y, double xl, double xr) {
        const int x0 = int(std::ceil(xl)), x1 = int(std::floor(xr)) + 1;
        MakeRunTex(x0, x1, int(y), tri);
        if (across) MakeRunTex(x0 - texWidth, x1 - texWidth, int(y), tri);
    });
}

void MTGMesh::Accumulate(MTGImageBuffer* buf) {
    const int rows = gen->height;
    ResetRows(rows);
    ForEach(int(tris.size()), [&](int i, int) { Accumulate(i, tris[size_t(i)], buf); });
    ListJobs(rows);
    ForEach(int(jobs_.size()),
            [&](int j, int) { RunGenBlock(jobs_[size_t(j)].row, jobs_[size_t(j)].block, buf); });
    if (!jobs_.empty()) buf->occluders++;
}

void MTGMesh::RunGenBlock(int row, int block, MTGImageBuffer* buf) {
    const MTGLineBuf& line = rows_[size_t(row)];
    const size_t from = size_t(line.index[size_t(block)]);
    const size_t to =
        size_t(block) + 1 < line.index.size() ? size_t(line.index[size_t(block) + 1]) : line.runs.size();
    for (size_t i = from; i < to; i++) {
        const MTGRun& r = line.runs[i];
        for (int x = r.start; x < r.end; x++) GenPoint(x, row, r.tri, tris[size_t(r.tri)], buf);
    }
}

void MTGMesh::GenPoint(int x, int y, int tri, MTGTriangle& t, MTGImageBuffer* buf) {
    if (x < 0 || y < 0 || x >= gen->width || y >= gen->height) return;
    const double nx = 2 * (x + 0.5) / gen->width - 1, ny = 2 * (y + 0.5) / gen->height - 1;
    Vector d;
    if (spherical) {
        const double A = nx * M_PI, B = ny * M_PI / 2;
        d = Vector(std::sin(A) * std::cos(B), -std::sin(B), -std::cos(A) * std::cos(B));
    } else {
        int ok = 0;
        const PoinT u = gen->lens.LensRemove(PoinT(nx, ny), h, &ok);
        if (!ok) return;
        d = Normalized(Vector(u.x / h, -u.y / (h * aspect), -1));
    }
    const Vector N(t.n[0], t.n[1], t.n[2]);
    const MTGVertex &a = verts[size_t(t.v[0])], &b = verts[size_t(t.v[1])], &c = verts[size_t(t.v[2])];
    const Vector V0(a.x, a.y, a.z), V1(b.x, b.y, b.z), V2(c.x, c.y, c.z);
    const double nd = Dot(N, d);
    if (nd == 0) return;
    const double s = Dot(V0, N) / nd;
    if (!(s > 0)) return;
    Vector w;
    if (!PlaneWeights(V0, V1, V2, N, s * d, w)) return;
    const FPoint texel(float(w.x * a.tx + w.y * b.tx + w.z * c.tx),
                       float(w.x * a.ty + w.y * b.ty + w.z * c.ty));
    buf->AddLink(x, y, listPos, tri, texel, float(s));
}

void MTGMesh::AccumulateTexture(MTGImageBuffer* buf) {
    if (!accum) return;
    const int rows = texHeight;
    ResetRows(rows);
    ForEach(int(tris.size()), [&](int i, int) { AccumulateTexture(i, tris[size_t(i)]); });
    ListJobs(rows);
    std::vector<ChkPointsCache> caches(static_cast<size_t>(PoolSlots()));
    ForEach(int(jobs_.size()), [&](int j, int slot) {
        RunChkPoint(jobs_[size_t(j)].row, jobs_[size_t(j)].block, buf, &caches[size_t(slot)]);
    });
    framesTaken++;
}

void MTGMesh::RunChkPoint(int row, int block, MTGImageBuffer* buf, ChkPointsCache* cache) {
    const MTGLineBuf& line = rows_[size_t(row)];
    const size_t from = size_t(line.index[size_t(block)]);
    const size_t to =
        size_t(block) + 1 < line.index.size() ? size_t(line.index[size_t(block) + 1]) : line.runs.size();
    for (size_t i = from; i < to; i++) {
        const MTGRun& r = line.runs[i];
        for (int x = r.start; x < r.end; x++) ChkPoint(x, row, r.tri, tris[size_t(r.tri)], buf, cache);
    }
}

void MTGMesh::ChkPoint(int tx, int ty, int tri, MTGTriangle& t, MTGImageBuffer* buf, ChkPointsCache* cache) {
    if (tx < 0 || ty < 0 || tx >= texWidth || ty >= texHeight) return;
    const MTGVertex &a = verts[size_t(t.v[0])], &b = verts[size_t(t.v[1])], &c = verts[size_t(t.v[2])];
    FPoint T[3] = {FPoint(a.tx, a.ty), FPoint(b.tx, b.ty), FPoint(c.tx, c.ty)};
    // The texel's centre, as GL and image tools sample it: texel tx of T
    // covers u in [tx / T, (tx + 1) / T).
    double cx = tx + 0.5;
    // A face folded across the seam holds the left half's texels one texture
    // width to the right.
    if (TexelsAcrossSeam(T) && cx < texWidth / 2.0) cx += texWidth;
    const double e1x = double(T[1].x) - T[0].x, e1y = double(T[1].y) - T[0].y;
    const double e2x = double(T[2].x) - T[0].x, e2y = double(T[2].y) - T[0].y;
    const double det = e1x * e2y - e1y * e2x;
    if (det == 0) return;
    const double px = cx - double(T[0].x), py = ty + 0.5 - double(T[0].y);
    const double s1 = (px * e2y - py * e2x) / det, s2 = (e1x * py - e1y * px) / det;
    const Vector V0(a.x, a.y, a.z), V1(b.x, b.y, b.z), V2(c.x, c.y, c.z);
    const Vector X = V0 + s1 * (V1 - V0) + s2 * (V2 - V0);
    const double r = Length(X);
    if (!(r > 0)) return;
    const Vector u = X * (1 / r);

    double nx = 0, ny = 0;
    if (!FrameCoords(u, X, nx, ny)) return;
    PoinT q((nx + 1) / 2 * gen->width - 0.5, (ny + 1) / 2 * gen->height - 0.5);
    // No fetch reads a sample this far out (the bilinear one stops here too),
    // and the occlusion test casts its pixels to ints.
    if (!(std::fabs(q.x) < 1e9) || !(std::fabs(q.y) < 1e9)) return;

    if (garbage) {
        const PoinT g(nx * aspect, ny);
        for (const auto& o : gen->outlines)
            if (o->Inside(g)) return;
    }
    if (buf->occluders > 0 && IsBlocked(tri, q, r, u, buf, PoinT(tx, ty), cache)) return;

    FPixel colour;
    float alpha = 255;
    if (!HLFetch(q, &colour, &alpha)) return;
    accum->AddRGB(tx, ty, colour, alpha, t.weight);
}

void MTGMesh::MergeCorn(const IPoint& p, MTGImageBuffer* buf, ChkPointsCache& list, int k) {
    if (p.x < 0 || p.y < 0 || p.x >= buf->width || p.y >= buf->height) return;
    const MTGImagePixel& px = buf->ImgPixelRef(p.x, p.y);
    for (const MTGLink& l : px.links) {
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const MTGBigLink& b) { return b.mesh == l.mesh && b.tri == l.tri; });
        if (it == list.end()) {
            list.push_back(MTGBigLink{l.mesh, l.tri, {-1, -1, -1, -1}});
            it = list.end() - 1;
        }
        it->depth[k] = l.depth;
    }
}

int MTGMesh::IsBlocked(int tri, PoinT& q, double r, const Vector& u, MTGImageBuffer* buf, const PoinT&,
                       ChkPointsCache* cache) {
    // Only the four pixels around this sample speak for it: a list kept from
    // earlier texels would make the answer depend on how the texels were
    // split over the threads.
    ChkPointsCache& list = *cache;
    list.clear();
    const int x0 = int(std::floor(q.x)), y0 = int(std::floor(q.y)), x1 = int(std::ceil(q.x)),
              y1 = int(std::ceil(q.y));
    MergeCorn(IPoint(x0, y0), buf, list, 0);
    MergeCorn(IPoint(x0, y1), buf, list, 1);
    MergeCorn(IPoint(x1, y0), buf, list, 2);
    MergeCorn(IPoint(x1, y1), buf, list, 3);

    auto inside = [&](const MTGVertex& a, const MTGVertex& b, const MTGVertex& c) {
        return spherical ? RayThrough(u, a, b, c) : InsideTriangle(q, a, b, c);
    };
    const MTGTriangle& own = tris[size_t(tri)];
    if (!inside(verts[size_t(own.v[0])], verts[size_t(own.v[1])], verts[size_t(own.v[2])])) return 1;

    for (const MTGBigLink& c : list) {
        if (c.mesh == listPos && c.tri == tri) continue;
        int k = 0;
        float lo = 0, hi = 0;
        for (float d : c.depth)
            if (d > 0) {
                lo = k ? std::min(lo, d) : d;
                hi = k ? std::max(hi, d) : d;
                k++;
            }
        if (k == 4 && r < lo) continue;
        const MTGMesh& other = *gen->meshes[size_t(c.mesh)];
        const MTGTriangle& ct = other.tris[size_t(c.tri)];
        const MTGVertex &a = other.verts[size_t(ct.v[0])], &b = other.verts[size_t(ct.v[1])],
                        &cc = other.verts[size_t(ct.v[2])];
        if (!inside(a, b, cc)) continue;
        if (k == 4 && hi < r) return 1;
        const Vector N(ct.n[0], ct.n[1], ct.n[2]);
        const double un = Dot(u, N);
        if (un == 0) return 0;
        const double s = Dot(Vector(a.x, a.y, a.z), N) / un;
        if (!(s > 0)) return 0;
        if (s < r - std::max(r, s) * 1e-5) return 1;
    }
    return 0;
}

// ---- Image fetch ----

int MTGMesh::HLFetch(const PoinT& q, FPixel* colour, float* alpha) {
    switch (filter) {
        case 1:
            return Lanc2Fetch(q, colour, alpha);
        case 2:
            return Lanc3Fetch(q, colour, alpha);
        case 3:
            return Mitch2Fetch(q, colour, alpha);
        default:
            return BiFetch(q, colour, alpha);
    }
}

int MTGMesh::BiFetch(const PoinT& q, FPixel* colour, float* alpha) {
    const int W = gen->width, H = gen->height;
    if (!(std::fabs(q.x) < 1e9) || !(std::fabs(q.y) < 1e9)) return 0;
    auto axis = [](double v, int n, int& i, double& f) {
        i = int(std::floor(v));
        f = v - i;
        if (i < -1 || i >= n) return 0;
        if (i == -1) i = 0, f = 0;
        if (i == n - 1) i = n - 2, f = 1;
        return 1;
    };
    int x, y;
    double fx, fy;
    if (!axis(q.x, W, x, fx) || !axis(q.y, H, y, fy)) return 0;
    const FPixel* p0 = &gen->pixels[size_t(y) * W + x];
    const FPixel* p1 = p0 + W;
    const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
    colour->r = float(w00 * p0[0].r + w10 * p0[1].r + w01 * p1[0].r + w11 * p1[1].r);
    colour->g = float(w00 * p0[0].g + w10 * p0[1].g + w01 * p1[0].g + w11 * p1[1].g);
    colour->b = float(w00 * p0[0].b + w10 * p0[1].b + w01 * p1[0].b + w11 * p1[1].b);
    if (useAlpha) {
        const unsigned char* a0 = &gen->alpha[size_t(y) * W + x];
        const unsigned char* a1 = a0 + W;
        *alpha = float(std::lround(w00 * a0[0] + w10 * a0[1] + w01 * a1[0] + w11 * a1[1]));
    } else {
        *alpha = 255;
    }
    return 1;
}

int MTGMesh::KernelFetch(const PoinT& q, int n, const float* table, FPixel* colour, float* alpha) {
    const int W = gen->width, H = gen->height;
    if (!table || !(std::fabs(q.x) < 1e7) || !(std::fabs(q.y) < 1e7)) return 0;
    const int X = int(std::lround(64 * q.x)), Y = int(std::lround(64 * q.y));
    const int back = n / 2 - 1;
    if (X < -64 * (back + 1) || Y < -64 * (back + 1)) return 0;
    const int x0 = (X >> 6) - back, y0 = (Y >> 6) - back;
    if (x0 >= W || y0 >= H) return 0;
    const int stride = n == 6 ? 40 : 16;
    const float* weights = table + size_t((Y & 63) * 64 + (X & 63)) * size_t(stride);
    FPixel taps[36];
    unsigned char alphaTaps[36];
    for (int r = 0; r < n; r++) {
        const int y = std::clamp(y0 + r, 0, H - 1);
        for (int c = 0; c < n; c++) {
            const int x = std::clamp(x0 + c, 0, W - 1);
            taps[r * n + c] = gen->pixels[size_t(y) * W + x];
            alphaTaps[r * n + c] = useAlpha ? gen->alpha[size_t(y) * W + x] : 255;
        }
    }
    float a = 255;
    *colour = LancMultF(taps, alphaTaps, &a, weights, n * n);
    *alpha = useAlpha ? a : 255.0f;
    return 1;
}

int MTGMesh::Lanc2Fetch(const PoinT& q, FPixel* colour, float* alpha) {
    return KernelFetch(q, 4, flanc2_filter, colour, alpha);
}
int MTGMesh::Lanc3Fetch(const PoinT& q, FPixel* colour, float* alpha) {
    return KernelFetch(q, 6, flanc3_filter, colour, alpha);
}
int MTGMesh::Mitch2Fetch(const PoinT& q, FPixel* colour, float* alpha) {
    return KernelFetch(q, 4, fmitch2_filter, colour, alpha);
}

int MTGMesh::SaveTexture() { return accum ? ::SaveTexture(*gen->app, *accum) : 0; }

// ---- MulTexGen ----

MulTexGen::MulTexGen(CvxI* a, ShInt s, std::atomic<int>* c, std::atomic<double>* p)
    : app(a),
      shot(s),
      occlusion(a->GetWidth(s), a->GetHeight(s)),
      cancel(c),
      percent(p),
      lens(a->GetShotAspect(s)) {
    BuildAllFilters();
    camera = app->GetShotCamera(s);
    worldSize = camera >= 0 ? app->GetObjWorldSize(camera) : 1;
    // The size scales every weight of the run alike and so cancels from each
    // texel; one that is not a positive number would weigh every sample as
    // nothing, below nothing or no number.
    if (!(worldSize > 0) || !std::isfinite(worldSize)) worldSize = 1;
    distWeight = PrefI(kPrefTexDistWeight);
    width = app->GetWidth(s);
    height = app->GetHeight(s);
    first = app->GetShotStart(s);
    last = app->GetShotEnd(s);
    aspect = app->GetShotAspect(s);
    keepAlpha = app->GetShotKeepAlpha(s);
    spherical = app->GetShotPreVRMode(s) & 1;
    if (camera >= 0) {
        SolverLensModel model;
        app->GetObjLensModel(camera, 0, model);
        lens.Build(model, aspect);
        lensAnimated =
            app->ObjHasAnimatedLensDistortion(camera) || app->ObjHasAnimatedAdvLensDistortion(camera);
    }
}

MulTexGen::~MulTexGen() = default;

int MulTexGen::Build(Mint t) {
    target = t;
    targetPos = -1;
    meshes.clear();
    const int n = app->NMesh();
    for (Mint m = 0; m < n; m++) {
        meshes.push_back(std::make_unique<MTGMesh>(this, m, t, shot));
        meshes.back()->listPos = int(meshes.size()) - 1;
        if (m == t) targetPos = int(meshes.size()) - 1;
    }
    return 1;
}

int MulTexGen::ReadFrame(int frame) {
    ImgBuffer* img = app->BorrowImage(shot, frame, 0);
    char text[300];
    if (!img) {
        std::snprintf(text, sizeof text, "Texture extraction: frame %d of shot %d could not be read", frame,
                      shot);
        failure = text;
        return 0;
    }
    if (dynamic_cast<EmptyImgBuffer*>(img)) {
        // The stand-in of a shot without footage is no frame to take colour from.
        img->OptRelease();
        std::snprintf(text, sizeof text, "Texture extraction: shot %d has no footage", shot);
        failure = text;
        return 0;
    }
    const int w = img->Wid(), hh = img->Hei();
    if (w != width || hh != height) {
        img->OptRelease();
        std::snprintf(text, sizeof text,
                      "Texture extraction: frame %d of shot %d is %d x %d, the shot is %d x %d", frame, shot,
                      w, hh, width, height);
        failure = text;
        return 0;
    }
    pixels.resize(size_t(width) * height);
    alpha.assign(size_t(width) * height, 255);
    for (int y = 0; y < height; y++) img->GetPix(0, y, width, &pixels[size_t(y) * width]);
    if (keepAlpha && img->HasAlpha() == 1)
        for (int y = 0; y < height; y++) img->GetAlpha(0, y, width, &alpha[size_t(y) * width]);
    img->OptRelease();
    return 1;
}

void MulTexGen::LoadSplines(int frame) {
    outlines.clear();
    const int n = app->NSpline(shot);
    for (int i = 0; i < n; i++) {
        const Spline sp = app->SplRef(shot, i);
        if (app->GetSplineObj(sp) >= 0 || app->GetSplineIgnored(sp) || !app->GetSplineEnable(sp, frame))
            continue;
        outlines.push_back(std::make_unique<Spliney>(app, sp, frame, 0.001));
        // Without its outline the garbage would be taken into the texture.
        if (outlines.back()->Failed()) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "Texture extraction: out of memory for a garbage matte's outline at frame %d",
                          frame);
            failure = text;
            return;
        }
    }
}

void MulTexGen::RunFrame(int frame) {
    int wanted = 0, masked = 0;
    if (target >= 0) {
        if (targetPos < 0) return;
        const MTGMesh& t = *meshes[size_t(targetPos)];
        wanted = t.creates && app->GetMeshTextureEnable(t.mesh, frame);
        masked = t.garbage;
    } else {
        for (const auto& m : meshes)
            if (m->creates && app->GetMeshTextureEnable(m->mesh, frame)) {
                wanted++;
                if (m->garbage) masked++;
            }
    }
    if (!wanted) return;
    if (!ReadFrame(frame)) return;
    if (lensAnimated) {
        SolverLensModel model;
        app->GetObjLensModel(camera, frame, model);
        lens.Build(model, aspect);
    }
    for (auto& m : meshes) {
        if (Cancelled()) return;
        m->Build(frame, nullptr);
    }
    if (masked) {
        LoadSplines(frame);
        if (!failure.empty()) return;
    }
    occlusion.Reset();
    for (auto& m : meshes) {
        if (Cancelled()) return;
        if (m->blocking && m->usable) m->Accumulate(&occlusion);
    }
    if (Cancelled()) return;
    for (auto& m : meshes) {
        if (Cancelled()) return;
        if (target >= 0 && m->listPos != targetPos) continue;
        if (m->usable && m->accum) m->AccumulateTexture(&occlusion);
    }
}

int MulTexGen::Run() {
    int creating = 0;
    for (const auto& m : meshes) creating += m->creates;
    char text[300];
    if (target >= 0 && (targetPos < 0 || !meshes[size_t(targetPos)]->creates)) {
        std::snprintf(text, sizeof text,
                      "Texture extraction: mesh %d does not create its texture from shot %d", target, shot);
        Log(text);
        return 0;
    }
    if (!creating) return 1;
    if (camera < 0) {
        std::snprintf(text, sizeof text, "Texture extraction: shot %d has no camera", shot);
        Log(text);
        return 0;
    }
    // The accumulator and the fetches assume 2 x 2 pixels; a smaller frame
    // contributes nothing.
    const int framesUsable = occlusion.Valid() && width >= 2 && height >= 2;
    if (!occlusion.Valid()) {
        std::snprintf(text, sizeof text, "Texture extraction: shot %d frames of %d x %d refused", shot, width,
                      height);
        Log(text);
    }
    // In 64 bits, so that a shot ending at INT_MAX ends the walk there.
    for (int64_t g = first; framesUsable && g <= last; g++) {
        const int f = int(g);
        RunFrame(f);
        if (Cancelled()) return 0;
        if (!failure.empty()) {
            Log(failure);
            return 0;
        }
        if (percent)
            percent->store((double(f) - first) * 100 / (double(last) - first + 1), std::memory_order_relaxed);
    }
    int processed = 0;
    for (const auto& m : meshes) processed |= m->framesTaken > 0;
    if (!processed) {
        // Nothing was seen: the stored textures and files stay as they were.
        std::snprintf(text, sizeof text, "Texture extraction: no frame of shot %d was taken; textures kept",
                      shot);
        Log(text);
        return target >= 0 ? 0 : 1;
    }
    for (auto& m : meshes) {
        if (target >= 0 && m->listPos != targetPos) continue;
        if (m->accum) {
            // A mesh that took no frame keeps its stored texture and file.
            if (!m->framesTaken) continue;
            m->accum->Expand();
            m->SaveTexture();
        }
        if (!app->GetMeshHasTexture(m->mesh)) continue;
        RString file;
        app->GetMeshTextureFileName(m->mesh, file);
        if (file.Len() > 0 && !app->SaveTextureToFile(m->mesh)) {
            std::snprintf(text, sizeof text, "Texture extraction: %s: the texture file could not be written",
                          m->name.c_str());
            Log(text);
        }
    }
    return 1;
}

// ---- Entry point ----

int MeshAccess::ComputeTextures(Mint m, std::atomic<int>* cancel, std::atomic<double>* percent) {
    CvxI& app = App();
    auto stopped = [&] { return cancel && cancel->load() != 0; };
    // The answer is what the run did: a stop that lands once the last shot
    // has stored its textures and written their files stops nothing, and a
    // cancelled answer would have the caller undo textures whose files stay.
    if (m < 0) {
        if (stopped()) return 0;
        int ok = 1;
        const int shots = app.NShot();
        for (ShInt s = 0; s < shots; s++) {
            MulTexGen gen(&app, s, cancel, percent);
            gen.Build(-1);
            if (!gen.Run()) ok = 0;
            if (s + 1 < shots && stopped()) return 0;
        }
        return ok;
    }
    if (!MeshCheck(m, "ComputeTextures")) return 0;
    ShInt s = GetMeshTextureShot(m);
    if (s < 0) {
        s = app.activeShot;
        if (s < 0 || s >= app.NShot()) {
            Log("ComputeTextures: no shot to extract from");
            return 0;
        }
        SetMeshTextureShot(m, s);
    }
    if (s >= app.NShot()) {
        Log("ComputeTextures: the texture shot does not exist");
        return 0;
    }
    if (stopped()) return 0;
    MulTexGen gen(&app, s, cancel, percent);
    gen.Build(m);
    return gen.Run();
}
