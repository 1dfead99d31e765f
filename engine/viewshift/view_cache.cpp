#include "engine/viewshift/view_cache.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_geometry.h"
#include "engine/mesh/texture_buffers.h"
#include "engine/platform/parallel_server.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr QuadBox kEmptyBox{1e30, 1e30, -1e30, -1e30};

// step 5 of GrabMesh, one vertex per index: each writes only its own slots.
class LinearViewShiftVerts : public ParallelTask {
public:
    LinearViewShiftCache* cache;
    const Vector* dVerts;
    const FVectoR* fVerts;
    const FPoint* tex;
    Transform M;
    int base;

    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) {
            const Vector p = (dVerts ? dVerts[i] : Vector(fVerts[i])) * M;
            cache->verts[base + i] = p;
            cache->pts[base + i] = tex ? PoinT(tex[i].x, tex[i].y) : LinearViewShiftCache::Screen(p);
        }
    }
};

// Filing facets one after another, what reaches a node is the facets routed
// to it, in their order, whatever is filed elsewhere: so the subtrees below
// the top levels are each built from their own ordered lists, on the pool,
// in stores of their own, and come out as Insert alone makes them. The top
// levels route as Insert does once a node holds more than a block: split,
// every facet to its own list or to one or two quadrants by its box.
constexpr int kPooledFiling = 4096;

template <class Filer>
class PooledFilingTask : public ParallelTask {
public:
    PooledFilingTask(Filer& top, const BigEasyTab<QuadBox>& boxes) : top_(top), boxes_(boxes) {}

    // A node of more than kPooledFiling facets (so more than a block) is
    // routed, down to `levels` below; each node it stops at is one job.
    void Route(QuadNode* node, std::vector<int>&& items, int levels) {
        if (levels == 0 || items.size() <= size_t(kPooledFiling)) {
            jobs_.push_back(Job{node, std::move(items), std::make_unique<QuadStore>()});
            return;
        }
        node->split = 1;
        std::vector<int> to[4];
        for (const int f : items) {
            int q[2];
            const int k = Filer::Route(boxes_[f], node, q);
            if (k == 0) top_.AddToList(f, node);
            for (int i = 0; i < k; i++) to[q[i]].push_back(f);
        }
        items = std::vector<int>();
        for (int q = 0; q < 4; q++)
            if (!to[q].empty()) Route(top_.NewChild(node, q), std::move(to[q]), levels - 1);
    }

    void Run(int first, int count, int) override {
        const BigEasyTab<QuadBox>& boxes = boxes_;
        for (int j = first; j < first + count; j++) {
            Job& job = jobs_[size_t(j)];
            auto filer = QuadFiler(*job.store, [&boxes](int f) { return boxes[f]; });
            for (const int f : job.items) filer.Insert(f, job.node);
        }
    }

    int Jobs() const { return int(jobs_.size()); }
    void Adopt(QuadStore& into) {
        for (Job& job : jobs_) into.Adopt(*job.store);
    }

private:
    struct Job {
        QuadNode* node;
        std::vector<int> items;
        std::unique_ptr<QuadStore> store;
    };
    Filer& top_;
    const BigEasyTab<QuadBox>& boxes_;
    std::vector<Job> jobs_;
};

}  // namespace

// ---- Simple ----

SimpleViewShiftCache::SimpleViewShiftCache(CvxI* inst, int fr, const Transform& t)
    : instance(inst), frame(fr), cam(t) {}

void SimpleViewShiftCache::Build(Tab<Mint>& list) {
    kept.ZeroCount();
    memoryLost = 0;
    for (int i = 0; i < list.Count(); i++)
        if (instance->GetMeshShow(list[i]) && kept.Append(1, &list[i]) < 0) {
            kept.ZeroCount();
            memoryLost = 1;
            return;
        }
}

int SimpleViewShiftCache::Intersect(const Vector& ray, Vector& hit, Mint* mesh) {
    if (mesh) *mesh = -1;
    const Vector origin = Vector(0, 0, 0) * cam;
    const Vector dir = MapNoTrans(ray, cam);
    double best = -1;
    Mint won = -1;
    for (int i = 0; i < kept.Count(); i++) {
        const double d = instance->MeshIntersect(kept[i], frame, -1, origin, dir, nullptr, nullptr);
        if (d > 0 && (best < 0 || d < best)) {
            best = d;
            won = kept[i];
        }
    }
    if (best < 0) return 0;
    hit = ray * best;
    if (mesh) *mesh = won;
    return 1;
}

// Up to three levels routed here (at most 64 subtrees, none routed further
// once it holds kPooledFiling facets or fewer, so that a job's store is not
// mostly empty chunks), the rest on the pool.
template <class Filer>
void LinearViewShiftCache::PooledFiling(Filer& filer, VSQuadNode* top, int count) {
    PooledFilingTask<Filer> task(filer, boxes);
    std::vector<int> all(static_cast<size_t>(count));
    for (int f = 0; f < count; f++) all[size_t(f)] = f;
    task.Route(top, std::move(all), 3);
    // The subtrees' nodes hang from the tree already: their stores join the
    // cache's even when a worker's filing throws.
    try {
        task_server->Run(&task, 0, task.Jobs(), 1);
    } catch (...) {
        task.Adopt(store);
        throw;
    }
    task.Adopt(store);
}

// ---- Linear ----

LinearViewShiftCache::LinearViewShiftCache(CvxI* inst, int fr, const Transform& t, double f, double a)
    : instance(inst),
      frame(fr),
      cam(t),
      camInv(t.Inv()),
      fov(f),
      aspect(a),
      uvMode(f <= 0 ? 1 : 0),
      bounds(kEmptyBox),
      screen(kEmptyBox) {}

LinearViewShiftCache::~LinearViewShiftCache() { delete[] removed; }

void LinearViewShiftCache::Build(Tab<Mint>& list) {
    if (uvMode) {
        screen = QuadBox{-1, -1, 1, 1};
    } else {
        const double t = std::tan(0.5 * fov * 1.02), ty = t / aspect;
        screen = QuadBox{-t, -ty, t, ty};
        const double s = std::sqrt(1 + t * t), s2 = std::sqrt(1 + ty * ty);
        planes[0] = Vector(1, 0, -t) / s;
        planes[1] = Vector(-1, 0, -t) / s;
        planes[2] = Vector(0, 1, -ty) / s2;
        planes[3] = Vector(0, -1, -ty) / s2;
    }
    needClip = 0;
    memoryLost = 0;
    // Part of the scene would let rays through what they should meet: a
    // cache that ran out of memory holds nothing.
    auto lost = [this] {
        verts.ZeroCount();
        pts.ZeroCount();
        faces.Truncate(0);
        normals.Truncate(0);
        boxes.Truncate(0);
        meshes.Truncate(0);
        root = nullptr;
        memoryLost = 1;
    };
    for (int i = 0; i < list.Count(); i++)
        if (instance->GetMeshShow(list[i]) && !GrabMesh(list[i])) return lost();
    // Texture space has no clip planes: its facets stay whole, and
    // IntersectUV itself refuses points behind the camera.
    if (needClip && !uvMode && !DoClipping()) return lost();

    bounds = kEmptyBox;
    for (int f = 0; f < faces.Count(); f++) {
        const QuadBox& b = boxes[f];
        bounds.x0 = std::min(bounds.x0, b.x0);
        bounds.y0 = std::min(bounds.y0, b.y0);
        bounds.x1 = std::max(bounds.x1, b.x1);
        bounds.y1 = std::max(bounds.y1, b.y1);
    }
    if (faces.Count() == 0 || !(bounds.x0 <= bounds.x1) || !(bounds.y0 <= bounds.y1))
        bounds = QuadBox{-1, -1, 1, 1};
    // The quadtree's chunks throw where they find no memory, on the pool
    // too (the pool throws what a range threw here): a tree short of
    // facets would let rays through them.
    try {
        auto filer = QuadFiler(store, [this](int f) { return boxes[f]; });
        root = filer.Root(bounds);
        if (task_server && task_server->Threads() > 0 && faces.Count() > kPooledFiling) {
            PooledFiling(filer, root, faces.Count());
            return;
        }
        for (int f = 0; f < faces.Count(); f++) filer.Insert(f, root);
    } catch (const std::bad_alloc&) {
        lost();
    }
}

void LinearViewShiftCache::Insert(int facet, VSQuadNode* node) {
    auto filer = QuadFiler(store, [this](int f) { return boxes[f]; });
    filer.Insert(facet, node);
}

int LinearViewShiftCache::GrabMesh(Mint m) {
    const int nf = instance->NMeshFace(m);
    if (nf <= 0) return 1;
    const int back = instance->GetMeshBackFace(m);
    const double sign = instance->GetMeshNormalInvert(m) ? -1.0 : 1.0;
    // The mesh has faces, so it is one: no cache is no memory for one.
    GMCache* gm = instance->GetGMCache(m, frame);
    if (!gm) return 0;
    try {
        gm->LoadVertices(0);
        if (uvMode) gm->LoadTexture();
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const int nv = gm->nVerts;
    if (nv <= 0 || (!gm->dVerts && !gm->fVerts)) return 1;

    const int base = verts.Count();
    if (verts.Capacity() < base + nv) verts.Reserve((base + nv) + (base + nv) / 4);
    if (pts.Capacity() < base + nv) pts.Reserve((base + nv) + (base + nv) / 4);
    if (!verts.SetCount(base + nv) || !pts.SetCount(base + nv)) return 0;

    Transform net;
    instance->GetMeshNetTrans(m, frame, net);
    LinearViewShiftVerts task;
    task.cache = this;
    task.dVerts = gm->dVerts;
    task.fVerts = gm->fVerts;
    task.tex = uvMode ? gm->texCoords : nullptr;
    task.M = net * camInv;
    task.base = base;
    const int threads = ParallelServer::numThreads();
    if (task_server && task_server->Threads() > 0)
        task_server->Run(&task, 0, nv, std::max(1024, nv / (4 * std::max(threads, 1))));
    else
        task.Run(0, nv, 0);

    const auto* list = static_cast<const Face*>(
        instance->GetQuickListPtr(kTypeFace, sizeof(Face), kClassMesh, m, kMeshAttrFaces, 0));
    if (!list) return 1;
    for (int i = 0; i < nf; i++) {
        Face f = list[i];
        // A corner outside the vertex list names no vertex: the face is skipped.
        if (f.p < 0 || f.p >= nv || f.q < 0 || f.q >= nv || f.r < 0 || f.r >= nv) continue;
        f.p += base;
        f.q += base;
        f.r += base;
        const Vector &a = verts[f.p], &b = verts[f.q], &c = verts[f.r];
        if (a.z >= 0 || b.z >= 0 || c.z >= 0) needClip++;
        const Vector n = Normalized(Cross(b - a, c - a));
        if (!back && Dot(n, a) * sign > 0) continue;
        QuadBox box = kEmptyBox;
        for (int k : {f.p, f.q, f.r}) {
            box.x0 = std::min(box.x0, pts[k].x);
            box.y0 = std::min(box.y0, pts[k].y);
            box.x1 = std::max(box.x1, pts[k].x);
            box.y1 = std::max(box.y1, pts[k].y);
        }
        if (box.x0 < screen.x0 || box.x1 > screen.x1 || box.y0 < screen.y0 || box.y1 > screen.y1) needClip++;
        if (faces.Append(f) < 0 || normals.Append(n) < 0 || boxes.Append(box) < 0 || meshes.Append(m) < 0)
            return 0;
    }
    return 1;
}

int LinearViewShiftCache::Intersect(const Vector& ray, Vector& hit, Mint* mesh) {
    if (uvMode) return IntersectUV(ray, hit, mesh);
    if (mesh) *mesh = -1;
    if (ray.z == 0 || !root) return 0;
    const double u = ray.x / ray.z, v = ray.y / ray.z;
    if (!QuadBox{root->x0, root->y0, root->x1, root->y1}.Contains(u, v)) return 0;
    double best = 1e10;
    Mint won = -1;
    for (const VSQuadNode* n = root; n; n = QuadChildAt(n, u, v)) {
        for (const VSFaceBlock* b = n->items; b; b = b->next)
            for (int k = 0; k < VSFaceBlock::kSlots && b->slot[k] >= 0; k++) {
                const int f = b->slot[k];
                if (!boxes[f].Contains(u, v)) continue;
                const Vector& N = normals[f];
                const double d = Dot(N, ray);
                if (d == 0) continue;
                const Face& fc = faces[f];
                const Vector &A = verts[fc.p], &B = verts[fc.q], &C = verts[fc.r];
                const double t = Dot(N, A) / d;
                if (!(t >= 0 && t < best)) continue;
                const Vector P = ray * t;
                if (SameSide(B, A, N, C, P) && SameSide(C, A, N, B, P) && SameSide(C, B, N, A, P)) {
                    best = t;
                    won = meshes[f];
                }
            }
    }
    if (best >= 1e10) return 0;
    hit = ray * best;
    if (mesh) *mesh = won;
    return 1;
}

int LinearViewShiftCache::IntersectUV(const Vector& ray, Vector& hit, Mint* mesh) {
    if (mesh) *mesh = -1;
    if (!root) return 0;
    const double u = ray.x, v = ray.y;
    if (!QuadBox{root->x0, root->y0, root->x1, root->y1}.Contains(u, v)) return 0;
    double best = 1e10;
    for (const VSQuadNode* n = root; n; n = QuadChildAt(n, u, v)) {
        for (const VSFaceBlock* b = n->items; b; b = b->next)
            for (int k = 0; k < VSFaceBlock::kSlots && b->slot[k] >= 0; k++) {
                const int f = b->slot[k];
                if (!boxes[f].Contains(u, v)) continue;
                const Face& fc = faces[f];
                Vector w;
                if (!MixingCoefficients(pts[fc.p], pts[fc.q], pts[fc.r], PoinT(u, v), &w)) continue;
                if (w.x < 0 || w.x > 1 || w.y < 0 || w.y > 1 || w.z < 0 || w.z > 1) continue;
                const Vector P = verts[fc.p] * w.x + verts[fc.q] * w.y + verts[fc.r] * w.z;
                if (!(P.z < 0)) continue;
                const double len = Length(P);
                if (len < best) {
                    best = len;
                    hit = P;
                    if (mesh) *mesh = meshes[f];
                }
            }
    }
    return best < 1e10 ? 1 : 0;
}

// ---- VR ----

VRViewShiftCache::VRViewShiftCache(CvxI* inst, int frame, const Transform& cam)
    : instance(inst), faces(new LinearViewShiftCache*[6]) {
    const Vector angles[6] = {{0, 0, 0},        {0, M_PI / 2, 0}, {0, M_PI, 0}, {0, 3 * M_PI / 2, 0},
                              {M_PI / 2, 0, 0}, {-M_PI / 2, 0, 0}};
    for (int i = 0; i < 6; i++) {
        R[i].FromXYZ(angles[i]);
        // The faces are quarter turns: their entries are exactly 0 or +-1, so
        // a ray along a diagonal between two faces ties exactly and goes to
        // the lower face.
        for (auto& row : R[i].r)
            for (double& e : row) e = std::nearbyint(e);
        Rt[i] = R[i].Flip();
        faces[i] = new LinearViewShiftCache(inst, frame, R[i] * cam, kFaceFov, 1.0);
    }
}

VRViewShiftCache::~VRViewShiftCache() {
    for (int i = 0; i < 6; i++) delete faces[i];
    delete[] faces;
}

void VRViewShiftCache::Build(Tab<Mint>& meshes) {
    memoryLost = 0;
    for (int i = 0; i < 6; i++) {
        faces[i]->Build(meshes);
        memoryLost = memoryLost || faces[i]->memoryLost;
    }
}

int VRViewShiftCache::FaceFor(const Vector& ray) const {
    int best = 0;
    double bestD = 0;
    for (int i = 0; i < 6; i++) {
        const double d = Dot(ray, R[i].Row(2));
        if (i == 0 || d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

int VRViewShiftCache::Intersect(const Vector& ray, Vector& hit, Mint* mesh) {
    if (mesh) *mesh = -1;
    const int i = FaceFor(ray);
    Vector h;
    if (!faces[i]->Intersect(MapNoTrans(ray, Rt[i]), h, mesh)) return 0;
    hit = MapNoTrans(h, R[i]);
    return 1;
}
