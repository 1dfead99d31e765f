// Mesh picking in a camera view: the eight-corner quick reject, the vertex
// projection of the view, and the edge and vertex-dot hit tasks.

#include "engine/mesh/mesh_hit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/lens/solver_lens_engine.h"
#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_projection.h"
#include "engine/mesh/padded_array.h"
#include "engine/platform/memhooks.h"
#include "engine/scene/camera_projector.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/screen_geometry.h"

namespace {

// The margin in pixels around the projected box that a click may fall in.
constexpr int kBoxMargin = 6;
// Start values of the projected extent, inverted (min at 2^30, max at -2^30): while no corner has
// been projected, the range test in HitCamMesh accepts no click.
constexpr int64_t kNoExtent = int64_t{1} << 30;

int PoolThreads() { return task_server ? task_server->Threads() : 0; }

// chunk matters to the pool alone; without threads the whole range runs as slot 0. An empty range
// starts nothing, so the zeroed results read as no hit.
void RunOn(ParallelTask& task, int n, int chunk) {
    if (n <= 0) return;
    if (PoolThreads() > 0)
        task_server->Run(&task, 0, n, chunk);
    else
        task.Run(0, n, 0);
}

// Zeroed because the tasks OR into their slot's record. A failed allocation aborts, so the
// constructors need no null check; the destructors free it with _aligned_free.
MeshHitResult* NewResults(int slots) {
    auto* r = static_cast<MeshHitResult*>(_aligned_malloc(sizeof(MeshHitResult) * slots, 64));
    if (!r) std::abort();
    std::memset(static_cast<void*>(r), 0, sizeof(MeshHitResult) * slots);
    return r;
}

int AnyHit(const MeshHitResult* r, int slots) {
    int hit = 0;
    for (int i = 0; i < slots; i++) hit |= r[i].hit;
    return hit ? 1 : 0;
}

// The classic model with only its quadratic term about the centre, which the
// pinhole task applies itself.
bool PlainQuadratic(const SolverLensModel& m) {
    return m.lensType == 1 && m.cubic == 0 && m.quartic == 0 && m.center.x == 0 && m.center.y == 0 &&
           m.eccSq == 1 && m.squashSlope == 1 && !m.zoomDistort;
}

// Points lie as x, y pairs: vertex 3 is at elements 6 and 7.
inline POINT At(const int32_t* points, int i) { return POINT{points[2 * i], points[2 * i + 1]}; }

}  // namespace

ParallelCHitTest::ParallelCHitTest(const MeshFace* faces, const unsigned char* faceVisible,
                                   const unsigned char* visible, const int32_t* points, POINT click)
    : faces_(faces),
      faceVisible_(faceVisible),
      visible_(visible),
      points_(points),
      click_(click),
      results_(NewResults(PoolSlots())),
      slots_(PoolSlots()) {}

ParallelCHitTest::~ParallelCHitTest() { _aligned_free(results_); }

// Gathers into a local and writes the slot once per chunk, so threads seldom touch the shared
// array. The final OR keeps the answers of earlier chunks run on the same slot.
void ParallelCHitTest::Run(int first, int count, int slot) {
    int hit = 0;
    for (int i = first; i < first + count; i++) {
        const MeshFace& f = faces_[i];
        if (faceVisible_
                ? !MeshVisible(faceVisible_, i)
                : !(MeshVisible(visible_, f.p) && MeshVisible(visible_, f.q) && MeshVisible(visible_, f.r)))
            continue;
        const POINT a = At(points_, f.p), b = At(points_, f.q), c = At(points_, f.r);
        // Flag bits 0, 1 and 2 stand for the edges p-q, q-r and r-p: flags 5 tests p-q and r-p and
        // leaves q-r out.
        if (f.flags & 1) hit |= HitLine(a, b, click_);
        if (f.flags & 2) hit |= HitLine(b, c, click_);
        if (f.flags & 4) hit |= HitLine(c, a, click_);
    }
    results_[slot].hit |= hit;
}

int ParallelCHitTest::Perform(int n) {
    // About eight chunks per thread, but at least 1024 faces in one: 100000 faces on 4 threads
    // give 3125, 10000 give 1024. The inner max keeps the divisor nonzero without a pool.
    RunOn(*this, n, std::max(1024, n / (8 * std::max(1, PoolThreads()))));
    return AnyHit(results_, slots_);
}

ParallelCWVtxHitTest::ParallelCWVtxHitTest(const int32_t* points, const unsigned char* visible, int dotSize,
                                           POINT click)
    : points_(points),
      visible_(visible),
      dotSize_(dotSize),
      click_(click),
      results_(NewResults(PoolSlots())),
      slots_(PoolSlots()) {}

ParallelCWVtxHitTest::~ParallelCWVtxHitTest() { _aligned_free(results_); }

void ParallelCWVtxHitTest::Run(int first, int count, int slot) {
    int hit = 0;
    for (int i = first; i < first + count; i++)
        if (MeshVisible(visible_, i)) hit |= HitPoint(click_, At(points_, i));
    results_[slot].hit |= hit;
}

int ParallelCWVtxHitTest::Perform(int n) {
    // Four chunks per thread here: 100000 vertices on 4 threads give 6250.
    RunOn(*this, n, std::max(1024, n / (4 * std::max(1, PoolThreads()))));
    return AnyHit(results_, slots_);
}

void ProjectCamViewVertices(CvxI& app, Pint cam, int frame, Map3DCamView* view, const GMCache& cache,
                            unsigned char* visible, float* camXYZ, void* points, int mode) {
    const int nv = cache.nVerts;
    const float zx = static_cast<float>(view->ZoomX()), zy = static_cast<float>(view->ZoomY());
    const float ox = static_cast<float>(view->OffsX()), oy = static_cast<float>(view->OffsY());
    const float w = static_cast<float>(view->ImgW()), h = static_cast<float>(view->ImgH());
    if (view->IsVR()) {
        ParallelVRMeshVertex(cache.dVerts, cache.fVerts, FPoint(zx, zy), FPoint(zx / 2 + ox, zy / 2 + oy),
                             view->V, view->SrcW(), view->SrcH(), visible, camXYZ, points, mode)
            .Perform(nv);
        return;
    }
    const FPoint scale(w / 2 * zx, h / 2 * zy);
    // The half pixel taken off and the half zoom step added cancel out: width 1920, zoom 2 and
    // view offset 10 give 959.5 * 2 + 1 + 10 = 1930, the middle of the zoomed image plus the
    // offset.
    const FPoint offset((w / 2 - 0.5f) * zx + (zx / 2 + ox), (h / 2 - 0.5f) * zy + (zy / 2 + oy));
    SolverLensModel model;
    app.GetObjLensModel(cam, frame, model);
    const double anamorph = app.GetObjAnamorphDistance(cam, frame);
    if (PlainQuadratic(model)) {
        ParallelCMeshVertex(cache.dVerts, cache.fVerts, static_cast<float>(model.distort),
                            static_cast<float>(view->aspect), scale, offset, view->V, view->L,
                            view->NearDist(), anamorph, visible, camXYZ, points, mode)
            .Perform(nv);
    } else {
        // The task holds the engine by pointer, so it has to live until Perform returns.
        SolverLensEngine lens(model, view->aspect);
        ParallelSLMeshVertex(cache.dVerts, cache.fVerts, &lens, view->k, static_cast<float>(view->aspect),
                             scale, offset, view->V, view->L, view->NearDist(), anamorph, visible, camXYZ,
                             points, mode)
            .Perform(nv);
    }
}

// Works from cheap to costly: eight box corners first, then the projection of the vertices, then
// the edge and dot tests. 0 stands for a miss and for a mesh or view that cannot be tested.
int MeshAccess::HitCamMesh(Mint m, int frame, POINT click, Map3DCamView* view) {
    if (!view || !MeshCheck(m, "HitCamMesh")) return 0;
    // The mesh cache throws where it finds no memory: a mesh that cannot
    // be loaded is not hit.
    try {
        CvxI& app = App();
        Transform net;
        GetMeshNetTrans(m, frame, net);
        // Has to come before ToIP and the vertex projection, which work through the view state it
        // sets.
        view->SetOverall(net, frame, -1);
        const Pint cam = app.GetObjEffCamera(view->VuObj());

        GMCache* cache = nullptr;
        BBox box;
        // An animated mesh takes the box of this frame's vertices, so its cache is loaded at once;
        // any other mesh uses its stored box and loads the cache after the quick reject.
        if (IsAnimatedMesh(m)) {
            cache = app.GetGMCache(m, frame);
            if (!cache) return 0;
            cache->LoadVertices(0);
            cache->GetBBox(box);
        } else {
            GetMeshBoundBox(m, box);
        }
        // lo above hi marks an empty box. Tested before scaling, as a negative scale would make a
        // good box look empty; lo equal to hi, as in a flat mesh, goes on.
        if (box.lo.x > box.hi.x || box.lo.y > box.hi.y || box.lo.z > box.hi.z) return 0;
        if (!cache) {
            // A negative scale component swaps that axis's corners; the corner set is the same.
            const Vector s = GetMeshScale(m);
            box.lo = Vector(box.lo.x * s.x, box.lo.y * s.y, box.lo.z * s.z);
            box.hi = Vector(box.hi.x * s.x, box.hi.y * s.y, box.hi.z * s.z);
        }

        int behind = 0;
        int64_t minX = kNoExtent, minY = kNoExtent, maxX = -kNoExtent, maxY = -kNoExtent;
        for (int k = 0; k < 8; k++) {
            // Bits 0, 1 and 2 of k pick hi for x, y and z: k = 5 is (hi.x, lo.y, hi.z).
            const Vector c(k & 1 ? box.hi.x : box.lo.x, k & 2 ? box.hi.y : box.lo.y,
                           k & 4 ? box.hi.z : box.lo.z);
            IPoint at;
            int inFront = 1;
            if (view->ToIP(c, &at, &inFront)) {
                minX = std::min<int64_t>(minX, at.x), maxX = std::max<int64_t>(maxX, at.x);
                minY = std::min<int64_t>(minY, at.y), maxY = std::max<int64_t>(maxY, at.y);
            } else if (!inFront) {
                behind++;
            }
        }
        if (behind == 8) return 0;
        // With some corners behind the camera the extent covers just the others and may miss drawn
        // parts, so the reject is left out. Otherwise an extent of 100..200 takes clicks from 94
        // to 205.
        if (behind == 0 && !(click.x >= minX - kBoxMargin && click.x < maxX + kBoxMargin &&
                             click.y >= minY - kBoxMargin && click.y < maxY + kBoxMargin))
            return 0;

        if (!cache) {
            cache = app.GetGMCache(m, frame);
            if (!cache) return 0;
            cache->LoadVertices(0);
        }
        const int nv = cache->nVerts, nf = cache->nFaces;
        if (nv == 0) return 0;
        PaddedArray<unsigned char> visible(nv, 1);
        PaddedArray<float> camXYZ(nv, 4);
        PaddedArray<int32_t> points(nv, 2);
        ProjectCamViewVertices(app, cam, frame, view, *cache, visible.p, camXYZ.p, points.p, kMeshPointsInt);

        const MeshFace* faces = cache->FaceList();
        const bool hideBack = !GetMeshBackFace(m);
        PaddedArray<unsigned char> faceVisible(hideBack ? nf : 0, 1);
        // Reads visible and camXYZ, so it follows the projection. When back faces are shown there
        // is no bitmap, and the null passed to the hit task makes it test the three vertices
        // instead.
        if (hideBack)
            ParallelCFaceCheck(faces, faceVisible.p, visible.p, camXYZ.p, GetMeshNormalInvert(m)).Perform(nf);
        int hit = ParallelCHitTest(faces, hideBack ? faceVisible.p : nullptr, visible.p, points.p, click)
                      .Perform(nf);
        if (ShowMeshVertices(m)) {
            const int dot = static_cast<int>(app.GetPerspSmallPointSize());
            hit |= ParallelCWVtxHitTest(points.p, visible.p, dot, click).Perform(nv);
        }
        return hit;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}
