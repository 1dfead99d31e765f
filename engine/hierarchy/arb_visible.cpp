// The hierarchy tracker's visibility grid: ownership of mesh vertices by
// hierarchy objects, projection in 64-vertex blocks, back faces, rasterising
// same-owner faces, the garbage and alpha masks, and sample finding.

#include "engine/hierarchy/arb_visible.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "engine/hierarchy/arb_frag_buffer.h"
#include "engine/images/img_buffer.h"
#include "engine/mesh/camera_pinhole.h"
#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/primitives.h"
#include "engine/platform/geometry_kernels.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/roto/spliney.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kPrefArbMargin = 290;
// The margin's range and factory value, a fraction of the image height.
constexpr double kMinArbMargin = 0.001, kMaxArbMargin = 0.1;
// A child owns a vertex only with a weight above 254.5 / 255.
constexpr double kOwnWeight = 254.5 / 255.0;
// Cell coordinates past this limit make a vertex unusable, and a face with an unusable vertex is
// not drawn.
constexpr float kMaxCell = 30000.0f;

int PoolWorkers() { return task_server ? task_server->Threads() : 0; }

// The pool, or one inline range when it has no workers.
void RunOn(ParallelTask& task, int n, int chunk) {
    if (n <= 0) return;
    if (PoolWorkers() > 0)
        task_server->Run(&task, 0, n, chunk);
    else
        task.Run(0, n, 0);
}

// Projects vertices into three parallel arrays: camera-space position (four floats each), a usable
// bit, and cell x, cell y and depth. The projection is stored even for unusable vertices, so
// readers have to check the bit first.
class ParallelArbMeshVertex : public ParallelTask {
public:
    ParallelArbMeshVertex(const ArbVisible& v, const Vector* dv, const FVectoR* fv, const Transform& toCam,
                          float* camXYZ, unsigned char* usable, float* proj)
        : v_(v),
          dv_(dv),
          fv_(fv),
          T_(toCam),
          useFloat_(fv != nullptr || !city_models),
          cam_(camXYZ),
          usable_(usable),
          proj_(proj) {
        mesh_pinhole::FloatCopy(T_, F_);
        factors_[0] = static_cast<float>(v.projScale[0]);
        factors_[1] = static_cast<float>(v.projScale[1]);
        factors_[2] = static_cast<float>(v.projScale[2]);
        factors_[3] = static_cast<float>(v.nearDist);
    }

    // first is a multiple of 64: each block owns its 8 bytes of usable bits.
    void Run(int first, int count, int) override {
        const float anam = static_cast<float>(v_.anamorph);
        const float* g = v_.gridScale;
        for (int i = first; i < first + count; i++) {
            float u, v, Z;
            bool ok =
                mesh_pinhole::CameraPinhole(dv_, fv_, useFloat_, T_, F_, factors_, anam, cam_, i, u, v, Z);
            // Puts cell centres on whole numbers: with gridW 100, u = -1 gives -0.5, the left edge
            // of cell 0, and u = 1 gives 99.5.
            const float cx = u * g[0] + g[2], cy = v * g[1] + g[3];
            // The comparisons also fail for NaN.
            ok = ok && cx >= -kMaxCell && cx <= kMaxCell && cy >= -kMaxCell && cy <= kMaxCell;
            const unsigned char bit = static_cast<unsigned char>(1u << (i & 7));
            if (ok)
                usable_[i >> 3] |= bit;
            else
                usable_[i >> 3] &= static_cast<unsigned char>(~bit);
            float* q = proj_ + 3 * static_cast<int64_t>(i);
            q[0] = cx, q[1] = cy, q[2] = Z;
        }
    }

private:
    const ArbVisible& v_;
    const Vector* dv_;
    const FVectoR* fv_;
    Transform T_;
    float F_[12];
    float factors_[4];
    bool useFloat_;
    float* cam_;
    unsigned char* usable_;
    float* proj_;
};

inline bool Usable(const unsigned char* bits, int i) { return (bits[i >> 3] >> (i & 7)) & 1; }

// Marks the faces to draw on meshes that hide their back faces. It reads the usable bits and
// camera positions, so the vertex pass has to be complete first; a face with an unusable vertex is
// left unmarked.
class ParallelArbBackhand : public ParallelTask {
public:
    ParallelArbBackhand(const MeshFace* faces, const unsigned char* usable, const float* camXYZ, int invert,
                        unsigned char* front)
        : faces_(faces), usable_(usable), cam_(camXYZ), invert_(invert), front_(front) {}
    // first is a multiple of 8: each range owns whole bytes of face bits.
    void Run(int first, int count, int) override {
        for (int f = first; f < first + count; f++) {
            const MeshFace& face = faces_[f];
            const unsigned char bit = static_cast<unsigned char>(1u << (f & 7));
            bool set = false;
            if (Usable(usable_, face.p) && Usable(usable_, face.q) && Usable(usable_, face.r))
                set = VisibleFacet(
                          cam_ + 4 * static_cast<int64_t>(face.p), cam_ + 4 * static_cast<int64_t>(face.q),
                          cam_ + 4 * static_cast<int64_t>(face.r), invert_, nullptr, nullptr) <= 0.0f;
            if (set)
                front_[f >> 3] |= bit;
            else
                front_[f >> 3] &= static_cast<unsigned char>(~bit);
        }
    }

private:
    const MeshFace* faces_;
    const unsigned char* usable_;
    const float* cam_;
    int invert_;
    unsigned char* front_;
};

// Hands the buffer the faces whose three vertices share one owner; a face that spans two owners,
// such as one across a joint, is left out. Without a front bitmap the usable bits decide, as both
// sides are then shown.
class ParallelArbFaceLift : public ParallelTask {
public:
    ParallelArbFaceLift(ArbFragBuffer* frags, const MeshFace* faces, const unsigned char* front,
                        const unsigned char* usable, const float* proj, const int32_t* owner)
        : frags_(frags), faces_(faces), front_(front), usable_(usable), proj_(proj), owner_(owner) {}
    void Run(int first, int count, int slot) override {
        for (int f = first; f < first + count; f++) {
            const MeshFace& face = faces_[f];
            const bool drawn =
                front_ ? ((front_[f >> 3] >> (f & 7)) & 1) != 0
                       : Usable(usable_, face.p) && Usable(usable_, face.q) && Usable(usable_, face.r);
            if (!drawn) continue;
            const int32_t o = owner_[face.p];
            if (owner_[face.q] != o || owner_[face.r] != o) continue;
            frags_->Triangle(Point(face.p), Point(face.q), Point(face.r), o, f, slot);
        }
    }

private:
    FVectoR Point(int i) const {
        const float* q = proj_ + 3 * static_cast<int64_t>(i);
        return {q[0], q[1], q[2]};
    }
    ArbFragBuffer* frags_;
    const MeshFace* faces_;
    const unsigned char* front_;
    const unsigned char* usable_;
    const float* proj_;
    const int32_t* owner_;
};

// Drops cells by the image's alpha: polarity 1 drops alpha below 128, polarity 2 drops 128 and
// above. Only the object is cleared, so depth and face remain. Each range writes its own rows.
class ArbAlphaTask : public ParallelTask {
public:
    ArbAlphaTask(ArbVisible& v, ImgBuffer* img, int polarity) : v_(v), img_(img), polarity_(polarity) {}
    void Run(int first, int count, int) override {
        for (int r = first; r < first + count; r++)
            for (int c = 0; c < v_.gridW; c++) {
                int x, y;
                v_.GridToImage(c, r, x, y);
                // A frame smaller than the shot is read only where it exists.
                if (x < 0 || y < 0 || x >= img_->Wid() || y >= img_->Hei()) continue;
                unsigned char a = 0;
                img_->GetAlpha(x, y, 1, &a);
                if ((polarity_ == 1 && a < 128) || (polarity_ == 2 && a >= 128))
                    v_.frags->At(c, r).object = -1;
            }
    }

private:
    ArbVisible& v_;
    ImgBuffer* img_;
    int polarity_;
};

// Takes the crossings of each row in pairs and clears the object of the cells between the two. An
// unpaired last crossing is ignored.
class ArbGarbageTask : public ParallelTask {
public:
    ArbGarbageTask(ArbVisible& v, const Tab<double>* rows) : v_(v), rows_(rows) {}
    void Run(int first, int count, int) override {
        for (int r = first; r < first + count; r++) {
            const Tab<double>& x = rows_[r];
            for (int k = 0; k + 1 < x.Count(); k += 2) {
                // Clamped to the row while still doubles: an outline far off
                // the frame gives crossings past the int range.
                const double a = std::max(std::ceil(x[k]), 0.0);
                const double b = std::min(std::floor(x[k + 1]), v_.gridW - 1.0);
                // Crossings 2.3 and 5.7 clear cells 3 to 5, while 2.3 and 2.7 hold no cell centre
                // and give 3 > 2. The negated test also skips NaN.
                if (!(a <= b)) continue;
                for (int c = static_cast<int>(a), end = static_cast<int>(b); c <= end; c++)
                    v_.frags->At(c, r).object = -1;
            }
        }
    }

private:
    ArbVisible& v_;
    const Tab<double>* rows_;
};

// Chunk sizes of the tasks: at least 1024, raised to a multiple of m.
int Chunk(int n, int per, int m) {
    // 100000 vertices with per 4 and 8 workers give 3125, raised to 3136 for m = 64. The multiple
    // keeps two ranges from writing the same byte of a bitmap.
    int c = std::max(1024, n / (per * std::max(1, PoolWorkers())));
    return (c + m - 1) / m * m;
}

}  // namespace

// Builds the whole grid in one go. The order matters: projection and grid scales first, then
// parentOf and meshOf, which Owners reads, then the meshes, then Render, and the masks last
// because they clear cells of the finished grid.
ArbVisible::ArbVisible(CvxI* app, int effort, Pint cam, int atFrame)
    : cvx(app), camera(cam), frame(atFrame), camToWorld(1.0), worldToCam(1.0) {
    CvxI& a = *cvx;
    objCount = a.NObj();
    meshCount = a.NMesh();
    shot = a.GetObjShot(camera);
    if (shot >= 0) {
        imageW = a.GetWidth(shot);
        imageH = a.GetHeight(shot);
        aspect = a.GetShotAspect(shot);
    }
    nearDist = a.GetPerspNear(a.GetObjWorldSize(camera));
    a.GetObjFOV(camera, frame, fov);
    camToWorld = a.GetObjTrans(camera, frame);
    anamorph = a.GetObjAnamorphDistance(camera, frame);
    worldToCam = camToWorld.Inv();
    focal = 1.0 / std::tan(fov / 2);
    projScale[0] = focal;
    // Negative because rows count downward while camera y points up; GridToZPointing undoes the
    // same factors.
    projScale[1] = -focal * aspect;
    projScale[2] = -1;
    slope = a.GetSceneArbSlope();

    // An effort below one makes no grid.
    if (effort >= 1 && imageW > 0 && imageH > 0) gridW = imageW / effort, gridH = imageH / effort;
    frags = new ArbFragBuffer(gridW, gridH);
    // The buffer's own size is read back, since the scales and bounds below have to match the
    // cells that exist.
    gridW = frags->Width();
    gridH = frags->Height();
    frags->Clear();
    if (effort >= 1) {
        // The preference is stored as given: a huge margin, or one of no
        // number, would round past the int range to the thinnest border.
        const double margin = PrefDWithin(kPrefArbMargin, kMinArbMargin, kMaxArbMargin);
        // An image 1080 high with margin 0.02 and effort 4 gives 2.7, so 3 cells. At least 1 keeps
        // the neighbours that FindSamples reads inside the grid.
        border = std::max(1, static_cast<int>(std::lround(imageH * (margin / 2) / effort)));
    }
    gridScale[0] = gridW / 2.0f;
    gridScale[1] = gridH / 2.0f;
    gridScale[2] = gridW / 2.0f - 0.5f;
    gridScale[3] = gridH / 2.0f - 0.5f;

    parentOf.assign(static_cast<size_t>(std::max(0, objCount)), -1);
    for (Pint o = 0; o < objCount; o++)
        if (a.IsArbObject(o)) parentOf[static_cast<size_t>(o)] = a.GetObjArbParent(o);
    // -1 marks an object without a mesh, which Owners relies on. If several meshes name one
    // object, the last one stays.
    meshOf.assign(static_cast<size_t>(std::max(0, objCount)), -1);
    for (Mint m = 0; m < meshCount; m++) {
        const Pint o = a.GetMeshObject(m);
        if (o >= 0 && o < objCount) meshOf[static_cast<size_t>(o)] = m;
    }
    if (gridW == 0 || gridH == 0) return;
    for (Mint m = 0; m < meshCount; m++)
        if (a.GetMeshShow(m)) BuildMesh(m, frame);
    frags->Render();

    const int splines = a.TNSpline();
    for (Spline s = 0; s < splines; s++)
        if (a.GetSplineShot(s) == shot && a.GetSplineObj(s) < 0 && !a.GetSplineIgnored(s) &&
            a.GetSplineEnable(s, frame))
            GarbageMask(s, frame);
    const int polarity = shot >= 0 ? a.GetShotArbAlphaPolarity(shot) : 0;
    if (polarity) AlphaMask(polarity, frame);
}

ArbVisible::~ArbVisible() { delete frags; }

// Gives each vertex the object it belongs to, or -1 for none. A mesh without an object gets
// objCount + mesh, 13 for mesh 3 among 10 objects, which no object index can equal.
void ArbVisible::Owners(Mint mesh, int nVerts, std::vector<int32_t>& owner) {
    CvxI& a = *cvx;
    const Pint o = a.GetMeshObject(mesh);
    if (o < 0 || o >= objCount) {
        owner.assign(static_cast<size_t>(nVerts), objCount + mesh);
        return;
    }
    owner.assign(static_cast<size_t>(nVerts), -1);
    // Each object is walked once, so a parent loop in a damaged scene ends.
    std::vector<char> seen(static_cast<size_t>(objCount), 0);
    // Breadth first from the mesh's object, so a child is handled after its parent and its claim
    // on a vertex replaces the parent's. A child with a mesh of its own is not entered, which also
    // leaves out what hangs below it.
    walk.assign(1, o);
    seen[static_cast<size_t>(o)] = 1;
    for (size_t head = 0; head < walk.size(); head++) {
        const int f = walk[head];
        for (Pint c = 0; c < objCount; c++)
            if (parentOf[static_cast<size_t>(c)] == f && meshOf[static_cast<size_t>(c)] == -1 &&
                !seen[static_cast<size_t>(c)]) {
                seen[static_cast<size_t>(c)] = 1;
                walk.push_back(c);
            }
        const int entries = a.NObjArbVertIdxs(f);
        if (entries <= 0 || !a.IsObjArbMeshStamp(f, mesh)) continue;
        // Without one weight for each entry, the listed vertices count as fully owned.
        const bool weighed = a.NObjArbWeights(f) == entries;
        for (int i = 0; i < entries; i++) {
            const int k = a.GetObjArbVertIdx(f, i);
            if (k < 0 || k >= nVerts) continue;
            // 0.999 passes the limit of about 0.998 and 0.99 does not; the negated form also turns
            // away NaN.
            if (weighed && !(a.GetObjArbVertWei(f, i) > kOwnWeight)) continue;
            owner[static_cast<size_t>(k)] = f;
        }
    }
    walk.clear();
    // Comes after the walk so that an untracked vertex loses whatever owner it was given.
    for (int i = 0, n = a.NObjArbDontTrack(o); i < n; i++) {
        const int k = a.GetObjArbDontTrack(o, i);
        if (k >= 0 && k < nVerts) owner[static_cast<size_t>(k)] = -1;
    }
}

void ArbVisible::BuildMesh(Mint mesh, int atFrame) {
    // The mesh cache and the work arrays throw where they find no memory.
    try {
        BuildMeshOf(mesh, atFrame);
    } catch (const std::bad_alloc&) {
        // The failure is recorded and the constructor goes on with the next mesh, so the grid may
        // lack this one.
        failed = kMeshLost;
    }
}

// Runs its passes in order, each on the output of those before: vertices, then facing where back
// faces are hidden, then faces into the buffer. An empty or missing cache adds nothing.
void ArbVisible::BuildMeshOf(Mint mesh, int atFrame) {
    CvxI& a = *cvx;
    GMCache* cache = a.GetGMCache(mesh, atFrame);
    if (!cache) return;
    cache->LoadVertices(0);
    const int nv = cache->nVerts, nf = cache->nFaces;
    if (nv <= 0 || nf <= 0 || (!cache->fVerts && !cache->dVerts)) return;
    Transform net;
    a.GetMeshNetTrans(mesh, atFrame, net);
    // Vectors multiply from the left here, so the mesh's own transform applies first and the
    // camera's second.
    const Transform toCam = net * worldToCam;

    std::vector<int32_t> owner;
    Owners(mesh, nv, owner);
    // 100 vertices become 128, giving 16 bytes of bits, so the last block of 64 has its full 8
    // bytes.
    const size_t padded = (static_cast<size_t>(nv) + 63) & ~size_t{63};
    std::vector<float> camXYZ(4 * padded), proj(3 * padded);
    std::vector<unsigned char> usable(padded / 8, 0);
    ParallelArbMeshVertex project(*this, cache->dVerts, cache->fVerts, toCam, camXYZ.data(), usable.data(),
                                  proj.data());
    RunOn(project, nv, Chunk(nv, 4, 64));

    const MeshFace* faces = cache->FaceList();
    std::vector<unsigned char> front;
    if (!a.GetMeshBackFace(mesh)) {
        front.assign((static_cast<size_t>(nf) + 7) / 8, 0);
        ParallelArbBackhand back(faces, usable.data(), camXYZ.data(), a.GetMeshNormalInvert(mesh),
                                 front.data());
        RunOn(back, nf, Chunk(nf, 8, 8));
    }
    ParallelArbFaceLift lift(frags, faces, front.empty() ? nullptr : front.data(), usable.data(), proj.data(),
                             owner.data());
    RunOn(lift, nf, Chunk(nf, 4, 1));
}

// Tests the 3 by 3 block, centre included. Cells off the grid read as -1, so a real object fails
// at the grid's edge.
bool ArbVisible::Surrounded(int object, int c, int r) const {
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
            if (CellObject(c + dx, r + dy) != object) return false;
    return true;
}

// Collects world-space points at cells inside the object where the depth is smooth. The allowed
// change grows with distance: a ray step of 0.01 and slope 2 give 0.02, so at depth 50 a side
// neighbour may differ by 1. Diagonal neighbours get the root of the summed squares.
void ArbVisible::FindSamples(int object, Tab<Vector>& out) const {
    out.SetCount(0);
    const Vector d = DerivZPointing();
    const double tx = std::fabs(d.x) * slope, ty = std::fabs(d.y) * slope, td = std::sqrt(tx * tx + ty * ty);
    for (int r = border; r <= gridH - border - 1; r++)
        for (int c = border; c <= gridW - border - 1; c++) {
            if (!Surrounded(object, c, r)) continue;
            const double z = CellDepth(c, r);
            auto within = [&](int dx, int dy, double t) {
                return std::fabs(CellDepth(c + dx, r + dy) - z) <= t * z;
            };
            if (!within(-1, 0, tx) || !within(1, 0, tx) || !within(0, -1, ty) || !within(0, 1, ty) ||
                !within(-1, -1, td) || !within(1, -1, td) || !within(-1, 1, td) || !within(1, 1, td))
                continue;
            out.Append(GridToSample(c, r));
        }
}

// Inverse of GridToImage: with an image 1920 wide and 480 columns, x = 101.5 gives column 25.
// Unlike FindSamples it tests neither depth nor the wider border.
int ArbVisible::VerifySample(int object, double x, double y) const {
    if (gridW <= 0 || gridH <= 0 || imageW <= 0 || imageH <= 0) return 0;
    const double cd = std::nearbyint((x + 0.5) * gridW / imageW - 0.5);
    const double rd = std::nearbyint((y + 0.5) * gridH / imageH - 0.5);
    // Checked while still doubles, so NaN and values past the int range are refused before the
    // casts; 1 to gridW - 2 leaves room for the 3 by 3 block.
    if (!(cd >= 1 && cd <= gridW - 2 && rd >= 1 && rd <= gridH - 2)) return 0;
    return Surrounded(object, static_cast<int>(cd), static_cast<int>(rd)) ? 1 : 0;
}

void ArbVisible::AlphaMask(int polarity, int atFrame) {
    ImgBuffer* img = cvx->BorrowImage(shot, atFrame, 0);
    if (!img) return;
    if (img->HasAlpha() == 1) {
        ArbAlphaTask task(*this, img, polarity);
        RunOn(task, gridH, 8);
    }
    // Gives back the borrowed image whether or not it had alpha.
    img->OptRelease();
}

void ArbVisible::GarbageMask(Spline spline, int atFrame) {
    Spliney outline(cvx, spline, atFrame, 0.001);
    GarbageMask(outline);
}

void ArbVisible::GarbageMask(const Spliney& outline) {
    if (gridH <= 0) return;
    // The pointer takes over the array from Crossing, which holds one table for each grid row. A
    // failed outline or a null array leaves the grid unmasked and is recorded in failed.
    std::unique_ptr<Tab<double>[]> rows(outline.Failed() ? nullptr : outline.Crossing(gridW, gridH, aspect));
    if (!rows) {
        failed = kGarbageLost;
        return;
    }
    ArbGarbageTask task(*this, rows.get());
    RunOn(task, gridH, 4);
}

PoinT ArbVisible::GridToUV(int c, int r) const {
    // Four columns have their centres at -0.75, -0.25, 0.25 and 0.75.
    return PoinT((c + 0.5) * 2 / gridW - 1, (r + 0.5) * 2 / gridH - 1);
}

PoinT ArbVisible::GridToImage(int c, int r) const {
    // Pixel centres are whole numbers too: with 4 pixels to a cell, cell 0 covers pixels 0 to 3
    // and its centre is 1.5.
    return PoinT((c + 0.5) * imageW / gridW - 0.5, (r + 0.5) * imageH / gridH - 0.5);
}

void ArbVisible::GridToImage(int c, int r, int& x, int& y) const {
    const PoinT p = GridToImage(c, r);
    // lround takes halves away from zero, so a centre at 1.5 reads pixel 2.
    x = static_cast<int>(std::lround(p.x));
    y = static_cast<int>(std::lround(p.y));
}

// z is -1, so multiplying by the depth gives the camera-space point; depth is thus measured along
// the view axis and not along the ray.
Vector ArbVisible::GridToZPointing(int c, int r) const {
    const PoinT uv = GridToUV(c, r);
    return Vector(uv.x / focal, -uv.y / (focal * aspect), -1);
}

// The change of the ray from one cell to the next, which is the same all over the grid, so
// FindSamples computes it once.
Vector ArbVisible::DerivZPointing() const {
    return Vector(2.0 / gridW / focal, -(2.0 / gridH) / (focal * aspect), 0);
}

Vector ArbVisible::GridToSample(int c, int r) const {
    const Vector ray = GridToZPointing(c, r);
    const double z = CellDepth(c, r);
    return Vector(ray.x * z, ray.y * z, ray.z * z) * camToWorld;
}

int ArbVisible::CellObject(int c, int r) const {
    if (c < 0 || r < 0 || c >= gridW || r >= gridH) return -1;
    return frags->Cells()[static_cast<int64_t>(r) * gridW + c].object;
}

float ArbVisible::CellDepth(int c, int r) const {
    if (c < 0 || r < 0 || c >= gridW || r >= gridH) return 1.0e20f;
    return frags->Cells()[static_cast<int64_t>(r) * gridW + c].depth;
}

int ArbVisible::CellFace(int c, int r) const {
    if (c < 0 || r < 0 || c >= gridW || r >= gridH) return -1;
    return frags->Cells()[static_cast<int64_t>(r) * gridW + c].face;
}

// Spreads mark from an item at or above threshold to the others linked with it. With next {1, 2,
// 0}, marks {5, 0, 0}, threshold 3 and mark 1, the result is {5, 1, 1}. Items that are below the
// threshold, already hold mark, have no link or link to themselves start nothing.
void Chainlink(const int* next, int n, signed char* marks, int threshold, int mark) {
    for (int i = 0; i < n; i++) {
        if (marks[i] < threshold || marks[i] == mark || next[i] < 0 || next[i] == i) continue;
        // A chain that leaves the items or never comes back to i stops after n
        // steps: only rings through i are followed. i itself is not marked.
        int j = next[i];
        for (int steps = 0; steps < n && j >= 0 && j < n && j != i; steps++) {
            marks[j] = static_cast<signed char>(mark);
            j = next[j];
        }
    }
}
