// Vertex projection for camera views, the camera-space facing test, and the
// rasterizer tasks of the software wireframe.

#include "engine/mesh/mesh_projection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/lens/solver_lens_engine.h"
#include "engine/mesh/camera_pinhole.h"
#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_access.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/placeholders.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/camera_projector.h"
#include "engine/scenedb/cvxi.h"

namespace {

using mesh_pinhole::CameraPinhole;
using mesh_pinhole::FloatCopy;
using mesh_pinhole::Pinhole;
using mesh_pinhole::PinholeFactors;
using mesh_pinhole::ToCamera;

// Projects a mesh's vertices into a view and draws its wireframe from the result.
// MeshViewProjection::Project fills the work arrays in order: a vertex task chosen by the kind of
// camera writes points, camera-space positions and visibility bits, and the face check then reads
// the last two. DrawFraggleCWMesh passes the finished arrays to the span tasks, which queue lines
// and points in a FraggleBuffer. Tasks run on the pool or, without one, on the calling thread.
// Workers share bitmaps without locks, so a chunk that writes bits must start on a byte boundary.
constexpr float kMaxView = 30000.0f;
// With a negative term q the distorted radius r * (1 + q * r * r) stops growing where q * r * r =
// -1/3, and there the gain is 2/3. Beyond that point the image folds back over itself.
constexpr float kMinQuadraticGain = 0.6666667f;

int PoolThreads() { return task_server ? task_server->Threads() : 0; }

// Vertex chunks: n / (4 threads), at least 1024, else whole 64-vertex batches.
int VertexChunk(int n) {
    // With 100000 vertices and 8 threads c is 3125 and rounds to 3136. Both results are multiples
    // of 64, so no two chunks write into the same byte of the visibility bitmap.
    const int c = n / (4 * std::max(1, PoolThreads()));
    return c < 1024 ? 1024 : (c + 63) & ~63;
}

// Callers build their tasks as temporaries and read the arrays straight afterwards, so the pool's
// Run must have finished every chunk when it returns. Without a pool the whole range runs here as
// slot 0.
void RunOn(ParallelTask& task, int n, int chunk) {
    if (n <= 0) return;
    if (PoolThreads() > 0)
        task_server->Run(&task, 0, n, chunk);
    else
        task.Run(0, n, 0);
}

// Strides depend on the mode: two ints, two floats, or three floats with z. Project allocates
// three floats per vertex, which is room for the widest one.
void PutPoint(void* points, int mode, int i, float x, float y, float z) {
    if (mode == kMeshPointsInt) {
        auto* p = static_cast<int32_t*>(points) + 2 * i;
        p[0] = static_cast<int32_t>(std::lrint(x));
        p[1] = static_cast<int32_t>(std::lrint(y));
    } else if (mode == kMeshPointsFloat) {
        auto* p = static_cast<float*>(points) + 2 * i;
        p[0] = x;
        p[1] = y;
    } else {
        auto* p = static_cast<float*>(points) + 3 * i;
        p[0] = x;
        p[1] = y;
        p[2] = z;
    }
}

// Bits first .. first + count - 1 of a bitmap whose chunks start on a byte.
class BitWriter {
public:
    BitWriter(unsigned char* bits, int first) : bits_(bits), byte_(first >> 3), at_(first & 7) {
        // Keeps the bits below the starting position, so a range that starts inside a byte does
        // not clear its neighbours: first = 10 starts at bit 2 of byte 1 and preserves bits 0 and
        // 1.
        acc_ = bits_[byte_] & ((1u << at_) - 1);
    }
    void Put(bool v) {
        acc_ |= static_cast<unsigned>(v) << at_;
        if (++at_ == 8) Flush();
    }
    // Must be called after the last Put, or up to seven bits stay in the accumulator. It fills a
    // partial byte's upper bits from memory, and does nothing on a byte boundary, so the byte
    // after the range is not written.
    void Flush() {
        if (at_ == 0) return;
        if (at_ < 8) acc_ |= bits_[byte_] & ~((1u << at_) - 1) & 0xFF;
        bits_[byte_++] = static_cast<unsigned char>(acc_);
        acc_ = 0;
        at_ = 0;
    }

private:
    unsigned char* bits_;
    int byte_;
    int at_;
    unsigned acc_;
};

// (u, v) onto the view: vertex i's point and its bit, clear beyond the
// view's range (the comparisons also fail for NaN).
void PutView(BitWriter& bits, void* points, int mode, int i, float u, float v, float Z, const FPoint& scale,
             const FPoint& offset, bool valid) {
    const float x = u * scale.x + offset.x, y = v * scale.y + offset.y;
    valid = valid && x >= -kMaxView && x <= kMaxView && y >= -kMaxView && y <= kMaxView;
    bits.Put(valid);
    // The point is written even when its bit is clear, so readers have to test the bit before
    // using the coordinates.
    PutPoint(points, mode, i, x, y, Z);
}

// A buffer built before a larger pool has too few slots for its workers: the
// spans are then queued from the calling thread alone.
void RunSpans(ParallelTask& task, const FraggleBuffer& buf, int n) {
    // The slot passed to Run picks a worker's own part of the buffer, so a worker without a slot
    // must not take part. Chunks need no rounding here, as the span tasks only read the bitmaps.
    if (PoolThreads() > buf.Slots())
        task.Run(0, n, 0);
    else
        RunOn(task, n, std::max(1024, n / (4 * std::max(1, PoolThreads()))));
}

}  // namespace

// The aspect handed to PinholeFactors is divided out again in scale_.x, so the distortion in Run
// works on u and v before that division. ParallelSLMeshVertex passes 1.0 instead and keeps the
// scale as given.
ParallelCMeshVertex::ParallelCMeshVertex(const Vector* dv, const FVectoR* fv, float quadratic, float aspect,
                                         const FPoint& scale, const FPoint& offset, const Transform& toCamera,
                                         const Transform& lensTrans, double nearDist, double anamorphDist,
                                         unsigned char* visible, float* camXYZ, void* points, int mode)
    : dv_(dv),
      fv_(fv),
      quadratic_(quadratic),
      aspect_(aspect),
      scale_(scale.x / aspect, scale.y),
      offset_(offset),
      toCamera_(toCamera),
      useFloat_(fv != nullptr || !city_models),
      anamorph_(static_cast<float>(anamorphDist)),
      visible_(visible),
      camXYZ_(camXYZ),
      points_(points),
      mode_(mode) {
    FloatCopy(toCamera, toCameraF_);
    PinholeFactors(factors_, aspect, lensTrans, nearDist);
}

void ParallelCMeshVertex::Run(int first, int count, int) {
    BitWriter bits(visible_, first);
    for (int i = first; i < first + count; i++) {
        float u, v, Z;
        bool valid = CameraPinhole(dv_, fv_, useFloat_, toCamera_, toCameraF_, factors_, anamorph_, camXYZ_,
                                   i, u, v, Z);
        if (quadratic_ != 0.0f) {
            // The gain uses the undistorted radius, so k is computed before u and v change. With a
            // term of -0.3, u = 1 and v = 0 give 0.7 and stay valid; u = 1.1 gives 0.637 and the
            // vertex is dropped. A positive term never folds.
            const float k = 1.0f + quadratic_ * (u * u + v * v);
            u *= k;
            v *= k;
            if (quadratic_ < 0.0f && k < kMinQuadraticGain) valid = false;
        }
        PutView(bits, points_, mode_, i, u, v, Z, scale_, offset_, valid);
    }
    bits.Flush();
}

void ParallelCMeshVertex::Perform(int n) { RunOn(*this, n, VertexChunk(n)); }

ParallelSLMeshVertex::ParallelSLMeshVertex(const Vector* dv, const FVectoR* fv, SolverLensEngine* lens,
                                           double focal, float aspect, const FPoint& scale,
                                           const FPoint& offset, const Transform& toCamera,
                                           const Transform& lensTrans, double nearDist, double anamorphDist,
                                           unsigned char* visible, float* camXYZ, void* points, int mode)
    : dv_(dv),
      fv_(fv),
      lens_(lens),
      focal_(focal),
      aspect_(aspect),
      scale_(scale),
      offset_(offset),
      toCamera_(toCamera),
      useFloat_(fv != nullptr || !city_models),
      anamorph_(static_cast<float>(anamorphDist)),
      visible_(visible),
      camXYZ_(camXYZ),
      points_(points),
      mode_(mode) {
    FloatCopy(toCamera, toCameraF_);
    PinholeFactors(factors_, 1.0, lensTrans, nearDist);
}

void ParallelSLMeshVertex::Run(int first, int count, int) {
    BitWriter bits(visible_, first);
    for (int i = first; i < first + count; i++) {
        float u, v, Z;
        bool valid = CameraPinhole(dv_, fv_, useFloat_, toCamera_, toCameraF_, factors_, anamorph_, camXYZ_,
                                   i, u, v, Z);
        int ok = 1;
        // All workers call the same lens object, so LensApply must tolerate concurrent calls. ok
        // is set to 1 anew for each vertex, so one failure does not carry over to the next.
        const PoinT d = lens_->LensApply(PoinT(u, v), focal_, &ok);
        valid = valid && ok;
        u = static_cast<float>(d.x);
        v = static_cast<float>(d.y);
        PutView(bits, points_, mode_, i, u, v, Z, scale_, offset_, valid);
    }
    bits.Flush();
}

void ParallelSLMeshVertex::Perform(int n) { RunOn(*this, n, VertexChunk(n)); }

ParallelVRMeshVertex::ParallelVRMeshVertex(const Vector* dv, const FVectoR* fv, const FPoint& zoom,
                                           const FPoint& offset, const Transform& toCamera, int width,
                                           int height, unsigned char* visible, float* camXYZ, void* points,
                                           int mode)
    : dv_(dv),
      fv_(fv),
      zoom_(zoom),
      offset_(offset),
      toCamera_(toCamera),
      width_(width),
      height_(height),
      visible_(visible),
      camXYZ_(camXYZ),
      points_(points),
      mode_(mode) {}

// Maps directions onto a full 360 by 180 degree image. There is no near distance or view range
// here, because vertices behind the camera have a place in the image too.
void ParallelVRMeshVertex::Run(int first, int count, int) {
    BitWriter bits(visible_, first);
    const auto& r = toCamera_.r;
    const auto& t = toCamera_.t;
    for (int i = first; i < first + count; i++) {
        // The float vertices are used whenever they exist; dv_ is read only without them.
        const Vector v = fv_ ? Vector(fv_[i].x, fv_[i].y, fv_[i].z) : dv_[i];
        const double cx = v.x * r[0][0] + v.y * r[1][0] + v.z * r[2][0] + t[0];
        const double cy = v.x * r[0][1] + v.y * r[1][1] + v.z * r[2][1] + t[1];
        const double cz = v.x * r[0][2] + v.y * r[1][2] + v.z * r[2][2] + t[2];
        float* c = camXYZ_ + 4 * i;
        c[0] = static_cast<float>(cx), c[1] = static_cast<float>(cy), c[2] = static_cast<float>(cz),
        c[3] = 0.0f;
        const float fx = c[0], fy = c[1], fz = c[2];
        // Straight ahead is -z and gives azimuth 0, the middle column. Azimuth runs from -pi to pi
        // across the width, so the seam lies directly behind the camera.
        const float azimuth = std::atan2(fx, -fz);
        const float elevation = std::atan2(fy, std::sqrt(fx * fx + fz * fz));
        // The 0.5 shifts from pixel edges to pixel centres: in a 4096 by 2048 image the direction
        // (0, 0, -1) lands at 2047.5, 1023.5.
        const double bx = (static_cast<double>(azimuth) + M_PI) * (1.0 / (2.0 * M_PI)) * width_ - 0.5;
        const double by = (M_PI / 2 - static_cast<double>(elevation)) * (1.0 / M_PI) * height_ - 0.5;
        const float x = static_cast<float>(bx) * zoom_.x + offset_.x;
        const float y = static_cast<float>(by) * zoom_.y + offset_.y;
        // The third value is the distance from the camera, which is meaningful in every direction,
        // while depth along one axis would change sign behind the camera.
        PutPoint(points_, mode_, i, x, y, std::sqrt(fx * fx + fy * fy + fz * fz));
        // Every direction lies on the image; a vertex that is no number has
        // none, and would be drawn and picked where its NaN converts (0, 0).
        bits.Put(std::isfinite(x) && std::isfinite(y));
    }
    bits.Flush();
}

void ParallelVRMeshVertex::Perform(int n) { RunOn(*this, n, VertexChunk(n)); }

// Marks faces turned towards the camera. It needs the finished output of a vertex task, since it
// reads both the visibility bits and the camera-space positions.
void ParallelCFaceCheck::Run(int first, int count, int) {
    for (int i = first; i < first + count; i++) {
        const MeshFace& f = faces_[i];
        // A face with any hidden corner keeps its clear bit, so a set face bit also vouches for
        // all three corners; ParallelCWFragl relies on that.
        if (!MeshVisible(visible_, f.p) || !MeshVisible(visible_, f.q) || !MeshVisible(visible_, f.r))
            continue;
        const float* a = camXYZ_ + 4 * f.p;
        const float* b = camXYZ_ + 4 * f.q;
        const float* c = camXYZ_ + 4 * f.r;
        const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                      e1[0] * e2[1] - e1[1] * e2[0]};
        if (invert_)
            for (float& k : n) k = -k;
        // The camera sits at the origin, so the sign of centre times normal tells the side.
        // Corners (0, 0, -5), (1, 0, -5) and (0, 1, -5) have normal (0, 0, 1) and d = -5, hence
        // visible. An edge-on face with d = 0 counts as visible, and a NaN fails the test.
        float d = 0.0f;
        for (int k = 0; k < 3; k++) d += (a[k] + b[k] + c[k]) * 0.33333334f * n[k];
        // Bits are only ever set, so the bitmap must start zeroed, as NewWork leaves it.
        if (d <= 0.0f) faceVisible_[i >> 3] |= static_cast<unsigned char>(1u << (i & 7));
    }
}

void ParallelCFaceCheck::Perform(int n) {
    const int c = std::max(1024, n / (8 * std::max(1, PoolThreads())));
    // Rounded up to a multiple of 8 because the OR above reads and rewrites a whole byte, which
    // two workers must not do at once.
    RunOn(*this, n, (c + 7) & ~7);
}

void ParallelCWFragl::Run(int first, int count, int slot) {
    for (int i = first; i < first + count; i++) {
        const MeshFace& f = faces_[i];
        // The face bitmap, when present, already covers the corners. Without it back faces are
        // drawn as well and the three corners are tested here.
        if (faceVisible_
                ? !MeshVisible(faceVisible_, i)
                : !(MeshVisible(visible_, f.p) && MeshVisible(visible_, f.q) && MeshVisible(visible_, f.r)))
            continue;
        const int32_t* a = points_ + 2 * f.p;
        const int32_t* b = points_ + 2 * f.q;
        const int32_t* c = points_ + 2 * f.r;
        // A limit of 0 turns the test off. In a buffer 4000 wide the limit is 3000, so a face with
        // corners at x = 10 and x = 3990 is skipped instead of being drawn across the whole image.
        if (maxExtent_ && (std::abs(a[0] - b[0]) > maxExtent_ || std::abs(a[0] - c[0]) > maxExtent_ ||
                           std::abs(b[0] - c[0]) > maxExtent_))
            continue;
        const POINT pa = {a[0], a[1]}, pb = {b[0], b[1]}, pc = {c[0], c[1]};
        const int colour = static_cast<int>(colour_);
        // Each flag bit belongs to one edge: 1 for p to q, 2 for q to r, 4 for r to p. Unflagged
        // edges are not drawn.
        if (f.flags & 1) buf_->Line(pa, pb, colour, FraggleBuffer::kWire, slot);
        if (f.flags & 2) buf_->Line(pb, pc, colour, FraggleBuffer::kWire, slot);
        if (f.flags & 4) buf_->Line(pc, pa, colour, FraggleBuffer::kWire, slot);
    }
}

void ParallelCWFragl::Perform(int n) { RunSpans(*this, *buf_, n); }

void ParallelCWVtxFragl::Run(int first, int count, int slot) {
    for (int i = first; i < first + count; i++) {
        if (!MeshVisible(visible_, i)) continue;
        const POINT p = {points_[2 * i], points_[2 * i + 1]};
        const uint32_t c =
            colours_ ? static_cast<uint32_t>(SwapRandB(colours_[i])) | (colour_ & 0xFF000000u) : colour_;
        buf_->PoinT(p, size_, static_cast<int>(c), FraggleBuffer::kWire, slot);
    }
}

void ParallelCWVtxFragl::Perform(int n) { RunSpans(*this, *buf_, n); }

namespace {

// The classic model with only its quadratic term about the centre: the
// pinhole task's own distortion handles it exactly.
bool PlainQuadratic(const SolverLensModel& m) {
    return m.lensType == 1 && m.cubic == 0 && m.quartic == 0 && m.center.x == 0 && m.center.y == 0 &&
           m.eccSq == 1 && m.squashSlope == 1 && !m.zoomDistort;
}

}  // namespace

MeshViewProjection::~MeshViewProjection() { Release(); }

// Frees the four work arrays, which this record owns, and merely forgets the cache and its face
// list, which it does not. It also clears outOfMemory, so Project has to set that flag after
// calling it.
void MeshViewProjection::Release() {
    _aligned_free(visible);
    _aligned_free(camXYZ);
    _aligned_free(points);
    _aligned_free(faceVisible);
    visible = nullptr;
    camXYZ = nullptr;
    points = nullptr;
    faceVisible = nullptr;
    cache = nullptr;
    faces = nullptr;
    nv = nf = 0;
    vr = false;
    outOfMemory = false;
}

namespace {

// Zeroed, 64-byte aligned, for the count padded to 64; null without memory.
template <class T>
T* NewWork(int n, int per) {
    // 100 vertices with 3 floats each are padded to 128, giving 1536 bytes.
    const size_t bytes = (static_cast<size_t>((n + 63) & ~63) * per * sizeof(T) + 63) & ~size_t{63};
    // A count of 0 still gets a real block, so null means only that memory ran out. Project
    // depends on this when a mesh has vertices but no faces.
    void* p = _aligned_malloc(bytes ? bytes : 64, 64);
    if (p) std::memset(p, 0, bytes ? bytes : 64);
    return static_cast<T*>(p);
}

}  // namespace

// Returns true with all arrays filled, or false with nothing held. After false, outOfMemory
// separates a lack of memory from a mesh that has nothing to project.
bool MeshViewProjection::Project(CvxI& app, Mint m, int frame, Map3DCamView* view, int mode) {
    // A record projected before starts again empty.
    Release();
    if (!view || m < 0 || m >= app.NMesh()) return false;
    const Pint obj = view->VuObj();
    const Pint cam = app.GetObjEffCamera(obj);
    Transform net;
    app.GetMeshNetTrans(m, frame, net);
    // The mesh's net transform goes into the view first; the camera matrices are read from the
    // view only further down.
    view->SetOverall(net, frame, obj);
    cache = app.GetGMCache(m, frame);
    if (!cache) return false;
    // Without memory the cache throws and leaves its arrays missing: no
    // projection.
    try {
        // Both lists are loaded inside the try block, so the later call to FaceList finds the list
        // already made.
        cache->LoadVertices(0);
        cache->FaceList();
    } catch (const std::bad_alloc&) {
        Release();
        outOfMemory = true;
        return false;
    }
    nv = cache->nVerts;
    nf = cache->nFaces;
    if (nv == 0) {
        Release();
        return false;
    }
    visible = NewWork<unsigned char>(nv, 1);
    camXYZ = NewWork<float>(nv, 4);
    points = NewWork<float>(nv, 3);
    // When back faces are to be shown, faceVisible stays null, and that null is what tells the
    // drawing task to test corners instead.
    const bool hideBack = !app.GetMeshBackFace(m);
    if (hideBack) faceVisible = NewWork<unsigned char>(nf, 1);
    // Without memory for the work arrays: nothing to draw, and nothing kept.
    if (!visible || !camXYZ || !points || (hideBack && !faceVisible)) {
        Release();
        outOfMemory = true;
        return false;
    }

    const float zx = static_cast<float>(view->ZoomX()), zy = static_cast<float>(view->ZoomY());
    const float ox = static_cast<float>(view->OffsX()), oy = static_cast<float>(view->OffsY());
    const float w = static_cast<float>(view->ImgW()), h = static_cast<float>(view->ImgH());
    vr = view->IsVR() != 0;
    if (vr) {
        // The half zoom cancels the half pixel subtracted in the task, so the image's left edge
        // falls exactly on ox.
        ParallelVRMeshVertex(cache->dVerts, cache->fVerts, FPoint(zx, zy), FPoint(zx / 2 + ox, zy / 2 + oy),
                             view->V, view->SrcW(), view->SrcH(), visible, camXYZ, points, mode)
            .Perform(nv);
    } else {
        const FPoint scale(w / 2 * zx, h / 2 * zy);
        // Adds up to w / 2 * zx + ox, the middle of the image. With w = 1920, zx = 0.5 and ox = 10
        // the scale is 480 and the offset 490, so lens-corrected u from -1 to 1 covers 10 to 970.
        const FPoint offset((w / 2 - 0.5f) * zx + (zx / 2 + ox), (h / 2 - 0.5f) * zy + (zy / 2 + oy));
        SolverLensModel model;
        app.GetObjLensModel(cam, frame, model);
        const double anamorph = app.GetObjAnamorphDistance(cam, frame);
        // A lens with any further term goes through the full solver engine, which is called once
        // per vertex.
        if (PlainQuadratic(model)) {
            ParallelCMeshVertex(cache->dVerts, cache->fVerts, static_cast<float>(model.distort),
                                static_cast<float>(view->aspect), scale, offset, view->V, view->L,
                                view->NearDist(), anamorph, visible, camXYZ, points, mode)
                .Perform(nv);
        } else {
            SolverLensEngine lens(model, view->aspect);
            ParallelSLMeshVertex(cache->dVerts, cache->fVerts, &lens, view->k,
                                 static_cast<float>(view->aspect), scale, offset, view->V, view->L,
                                 view->NearDist(), anamorph, visible, camXYZ, points, mode)
                .Perform(nv);
        }
    }
    faces = cache->FaceList();
    // Comes after the vertex pass has returned, because it reads that pass's results.
    if (faceVisible)
        ParallelCFaceCheck(faces, faceVisible, visible, camXYZ, app.GetMeshNormalInvert(m)).Perform(nf);
    return true;
}

// Draws the wire first and the vertices in a second pass. It throws bad_alloc when memory ran out,
// so a caller can tell an incomplete picture from an empty one.
void MeshAccess::DrawFraggleCWMesh(Mint m, int frame, Map3DCamView* view, FraggleBuffer* buf, int alphaBits) {
    CvxI& app = App();
    if (!buf) return;
    MeshViewProjection p;
    // Integer points are required: both span tasks read the array as pairs of int32.
    if (!p.Project(app, m, frame, view, kMeshPointsInt)) {
        // A mesh left out of the buffer for want of memory is not "nothing to draw".
        if (p.outOfMemory) throw std::bad_alloc();
        return;
    }
    const auto* points = static_cast<const int32_t*>(p.points);
    const bool selected = IsMeshSelected(m) != 0;
    const int bgr = selected ? ColorPref(21) : GetMeshNetColor(m, frame);
    // The alpha bits are merged in with OR, so they must lie outside the colour's own bits.
    const uint32_t colour = static_cast<uint32_t>(SwapRandB(bgr)) | static_cast<uint32_t>(alphaBits);
    // Faces wider than three quarters of the buffer wrap across the seam of a 360 image.
    const int maxExtent = p.vr ? (buf->Width() * 3) >> 2 : 0;
    ParallelCWFragl(buf, p.faces, p.faceVisible, points, p.visible, colour, maxExtent).Perform(p.nf);
    // The wire is rendered before any vertex is queued, which keeps the two passes apart in the
    // buffer. Lost is asked after each pass.
    buf->Render();
    // Edges the rasterizer dropped for want of memory leave the mesh in part.
    if (buf->Lost()) throw std::bad_alloc();

    if (!ShowMeshVertices(m)) return;
    const int32_t* vertexColours = nullptr;
    // A selected mesh shows its vertices in the selection colour too, so its own vertex colours
    // are neither loaded nor used.
    if (!selected && MeshHasVertexColors(m)) {
        p.cache->LoadColor();
        vertexColours = p.cache->colours;
    }
    const int size = static_cast<int>(app.GetPerspSmallPointSize());
    ParallelCWVtxFragl(buf, vertexColours, points, p.visible, colour, size).Perform(p.nv);
    buf->Render();
    if (buf->Lost()) throw std::bad_alloc();
}
