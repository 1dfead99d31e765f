// Ray, normal, closest-point, soft-selection and selection-centre queries of
// one mesh. The whole-mesh searches split their faces (or vertices) over the
// engine's pool; each thread slot keeps its own cache-line record and the
// records are merged on the calling thread.

#include "engine/mesh/mesh_queries.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_geometry.h"
#include "engine/mesh/mesh_links.h"
#include "engine/mesh/mesh_ray_tree.h"
#include "engine/mesh/vtx_finder.h"
#include "engine/platform/loggia.h"
#include "engine/platform/parallel_server.h"
#include "engine/scene/object_lens.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/write_serial.h"

namespace {

constexpr int kMesh = kClassMesh;
constexpr int kFloorIntersect = 1024;
constexpr int kFloorClosest = 128;

// The scale cofactors that carry a normal through a componentwise scale s.
Vector Cofactors(const Vector& s) { return Vector(s.y * s.z, s.x * s.z, s.x * s.y); }

const Vector* RecordVertices(const CvxI& app, Mint m) {
    return static_cast<const Vector*>(
        app.GetQuickListPtr(kTypeVector, sizeof(Vector), kMesh, m, kMeshAttrVertices, 0));
}

const Face* RecordFaces(const CvxI& app, Mint m) {
    return static_cast<const Face*>(
        app.GetQuickListPtr(kTypeFace, sizeof(Face), kMesh, m, kMeshAttrFaces, 0));
}

bool FaceUsable(const Face& f, int nv) {
    return f.p >= 0 && f.p < nv && f.q >= 0 && f.q < nv && f.r >= 0 && f.r < nv;
}

// A mesh's positions at a frame in scaled mesh coordinates: the frame's
// display cache when a vertex-animation file or hierarchy deformation poses
// it, so that ray casts see the mesh as drawn; a static mesh reads its record
// in doubles (the display cache would hold the same positions as floats).
void FramePositions(CvxI& app, Mint m, int frame, std::vector<Vector>& out) {
    const int n = app.NMeshVertex(m);
    if (GMCache* c = app.GetGMCache(m, frame)) {
        c->LoadVertices(0);
        // The flags and count are read after LoadVertices. A cache with another vertex count than
        // the record is passed over, because the record's faces index these positions.
        if ((c->flags & (GMCache::kDeformed | GMCache::kVtxCached)) && c->nVerts == n) {
            out.resize(static_cast<size_t>(n));
            for (int i = 0; i < n; i++) out[static_cast<size_t>(i)] = c->Vtx(i);
            return;
        }
    }
    const Vector* v = RecordVertices(app, m);
    const Vector s = app.GetMeshScale(m);
    out.resize(static_cast<size_t>(v ? n : 0));
    for (int i = 0; v && i < n; i++) out[static_cast<size_t>(i)] = Mul(v[i], s);
}

// The pool's chunk for n items, never below floor.
int ChunkFor(int n, int floor) {
    const int threads = ParallelServer::numThreads();
    // About four chunks a thread: 100000 items on 8 threads give 3125 each, while 10000 would give
    // 312 and are raised to a floor of 1024. Without threads the range stays whole.
    const int even = threads > 0 ? n / (4 * threads) : n;
    return std::max(floor, even);
}

void RunSplit(ParallelTask& task, int n, int floor) {
    if (n <= 0) return;
    // With no pool the work runs here as slot 0, so a record list needs at least that one element.
    if (task_server)
        task_server->Run(&task, 0, n, ChunkFor(n, floor));
    else
        task.Run(0, n, 0);
}

// Best hit of one thread slot. The alignment keeps two slots off one cache line; face stays -1
// until a hit is stored.
struct alignas(64) HitRecord {
    Vector normal;
    double t = 1e10;
    int face = -1;
};

// Whether a (distance, face) result beats the current one: a smaller distance,
// or on an exact tie the lower face, so the answer is the same for any split.
bool Beats(double t, int face, double curT, int curFace) { return RayHitBeats(t, face, curT, curFace); }

class MeshIntersectTask : public ParallelTask {
public:
    const Vector* pos;
    int nv;
    const Face* faces;
    Vector origin, dir;
    HitRecord* records;

    void Run(int first, int count, int slot) override {
        const MeshRayHit best = TraceEveryFace(pos, nv, faces, first, count, origin, dir);
        HitRecord& r = records[slot];
        // A slot may run several chunks, so the chunk's best is compared with what the slot holds,
        // not written over it.
        if (RayHitBeats(best.t, best.face, r.t, r.face)) {
            r.normal = best.normal;
            r.t = best.t;
            r.face = best.face;
        }
    }
};

// Rewrites the positions in place, so pos must be a private copy. Chunks do not overlap and no
// record is needed, hence the unused slot.
class MeshIntADCTask : public ParallelTask {
public:
    const AnamorphicDistanceCompensator* adc;
    Vector* pos;
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) pos[i] = adc->Compensate(pos[i]);
    }
};

// A distance of 0 would make DoFace reject the faces it is given; ClosestOnMesh therefore puts the
// limit in every store before the task runs.
struct alignas(64) ClosestOnMeshStore {
    Vector point;
    Vector mix;
    double distance = 0;
    int face = -1;
};

class ClosestOnMeshTask : public ParallelTask {
public:
    const Vector* pos;
    int nv;
    const Face* faces;
    Vector query;
    ClosestOnMeshStore* stores;

    void Run(int first, int count, int slot) override {
        for (int i = first; i < first + count; i++) DoFace(i, stores[slot]);
    }

    // Finds the point of face i nearest to the query: the foot of the perpendicular on the face's
    // plane, or a point on an edge when the foot falls outside. For corners (0, 0, 0), (4, 0, 0),
    // (0, 4, 0) and query (2, -1, 3), h is 3, the foot (2, -1, 0) has weights 0.75, 0.5, -0.25,
    // and edge p0-p1 gives (2, 0, 0) with weights 0.5, 0.5, 0 at a distance of about 3.16.
    void DoFace(int i, ClosestOnMeshStore& s) const {
        const Face& f = faces[i];
        if (!FaceUsable(f, nv)) return;
        const Vector &p0 = pos[f.p], &p1 = pos[f.q], &p2 = pos[f.r];
        const Vector n = FaceNormal(p0, p1, p2);
        const double h = Dot(query - p0, n);
        // No point of a face is nearer than its plane, so a plane no closer than the best so far
        // ends the work before the costlier steps.
        if (s.distance <= std::fabs(h)) return;
        Vector x = query - h * n;
        Vector c;
        if (!MixingCoefficients(p0, p1, p2, x, &c)) return;
        // Outside the triangle the nearest point lies on an edge that faces
        // the foot (one whose opposite weight is negative); with two such
        // edges the nearer one is taken, since the most negative weight
        // alone can name the wrong edge of an obtuse triangle.
        if (c.x < 0 || c.y < 0 || c.z < 0) {
            // Edge e lies opposite corner e, matching the weight c[e] that turns negative beyond
            // it.
            const Vector* ends[3][2] = {{&p1, &p2}, {&p0, &p2}, {&p0, &p1}};
            double bestD = 0;
            Vector bestX, bestC;
            bool any = false;
            for (int e = 0; e < 3; e++) {
                if (!(c[e] < 0)) continue;
                const Vector& a = *ends[e][0];
                const Vector d = *ends[e][1] - a;
                const double l2 = Dot(d, d);
                // u is the place along the edge, 0 at the first end and 1 at the second. Clamping
                // keeps the point on the edge, and an edge without length takes its first end.
                const double u = std::clamp(l2 > 0 ? Dot(x - a, d) / l2 : 0.0, 0.0, 1.0);
                const Vector on = a + u * d;
                const double dd = Length(x - on);
                if (!any || dd < bestD) {
                    any = true;
                    bestD = dd;
                    bestX = on;
                    bestC = e == 0 ? Vector(0, 1 - u, u) : e == 1 ? Vector(1 - u, 0, u) : Vector(1 - u, u, 0);
                }
            }
            x = bestX;
            c = bestC;
        }
        const double d = Length(query - x);
        if (d < s.distance) {
            s.point = x;
            s.mix = c;
            s.distance = d;
            s.face = i;
        }
    }
};

// Sum and count are kept apart so that slots can be merged before the one division; a mean of
// means would weigh the slots alike.
struct alignas(64) CentreRecord {
    Vector sum;
    int count = 0;
};

class MeshSelectedCenterTask : public ParallelTask {
public:
    const Vector* pos;
    int nv;
    const int* selected;
    CentreRecord* records;
    void Run(int first, int count, int slot) override {
        CentreRecord& r = records[slot];
        for (int i = first; i < first + count; i++) {
            const int v = selected[i];
            // An entry outside the vertex list adds to neither sum nor count, so it cannot pull
            // the centre; an entry listed twice counts twice.
            if (v < 0 || v >= nv) continue;
            r.sum += pos[v];
            r.count++;
        }
    }
};

// Positions are shifted for a viewer only when it exists, has an anamorphic distance and the mesh
// is not far; otherwise the plain positions serve.
bool Compensating(CvxI& app, Mint m, Pint view) {
    return view >= 0 && view < app.NObj() && !app.GetMeshIsFar(m) && app.ObjHasAnamorphDistance(view);
}

// The frame's ray tree, kept with its display cache. The cache goes when the
// mesh is edited through its accessors; any other write to the store is
// caught by the store's write serial, and the tree is rebuilt only if the
// positions or faces it was built on really differ.
const MeshRayTree* RayTreeFor(CvxI& app, Mint m, int frame, const Face* faces, int nf) {
    GMCache* c = app.GetGMCache(m, frame);
    if (!c) return nullptr;
    // Read before the positions are gathered: a write that comes in between leaves the tree with
    // an older serial, so the next call checks it again.
    const uint64_t serial = StoreWriteSerial();
    if (c->rayTree && c->rayTree->serial == serial) return c->rayTree;
    std::vector<Vector> pos;
    FramePositions(app, m, frame, pos);
    // The tree hangs on the cache record, so the pointer returned is borrowed and must not be kept
    // beyond the cache.
    if (!c->rayTree) c->rayTree = new MeshRayTree;
    if (c->rayTree->Empty() || !c->rayTree->BuiltOn(pos.data(), int(pos.size()), faces, nf))
        c->rayTree->Build(pos.data(), int(pos.size()), faces, nf);
    c->rayTree->serial = serial;
    return c->rayTree;
}

}  // namespace

Vector FaceNormal(const Vector& p0, const Vector& p1, const Vector& p2) {
    return Normalized(Cross(p1 - p0, p2 - p0));
}

// Returns how far along dir the nearest hit lies, in lengths of dir, or -1 for none; normal and
// face are written just on a hit.
double MeshAccess::MeshIntersect(Mint m, int frame, Pint view, const Vector& origin, const Vector& dir,
                                 Vector* normal, int* face) {
    if (!MeshCheck(m, "MeshIntersect")) return -1;
    // The mesh cache and the work lists throw where they find no memory.
    try {
        CvxI& app = App();
        const int nf = NMeshFace(m);
        const Face* faces = RecordFaces(app, m);
        if (nf <= 0 || !faces) return -1;
        Transform T;
        GetMeshNetTrans(m, frame, T);
        const Transform Ti = T.Inv();
        // The ray goes into mesh coordinates instead of every vertex into the world. d is left
        // unnormalised, which keeps the ray parameter the same in both: if T doubles lengths, a
        // world hit 6 ahead is 3 away in the mesh along a d of length 0.5, and 3 / 0.5 is again 6.
        const Vector o = origin * Ti, d = MapNoTrans(dir, Ti);

        // Compensated positions depend on the viewer and the frame: those rays
        // test every face.
        MeshRayHit best;
        const MeshRayTree* tree = Compensating(app, m, view) ? nullptr : RayTreeFor(app, m, frame, faces, nf);
        // With no tree, or when Trace reports that it gave no answer, the query goes through all
        // faces instead.
        if (!tree || !tree->Trace(o, d, best)) {
            std::vector<Vector> pos;
            FramePositions(app, m, frame, pos);
            if (Compensating(app, m, view)) {
                AnamorphicDistanceCompensator adc(&app, view, m, nullptr, frame, 0);
                MeshIntADCTask comp;
                comp.adc = &adc;
                comp.pos = pos.data();
                RunSplit(comp, int(pos.size()), kFloorIntersect);
            }
            std::vector<HitRecord> records(static_cast<size_t>(PoolSlots()));
            MeshIntersectTask task;
            task.pos = pos.data();
            task.nv = int(pos.size());
            task.faces = faces;
            task.origin = o;
            task.dir = d;
            task.records = records.data();
            RunSplit(task, nf, kFloorIntersect);
            HitRecord merged = records[0];
            for (size_t k = 1; k < records.size(); k++)
                if (RayHitBeats(records[k].t, records[k].face, merged.t, merged.face)) merged = records[k];
            best.normal = merged.normal;
            best.t = merged.t;
            best.face = merged.face;
        }
        if (best.face < 0) return -1;
        if (normal) *normal = MapNoTrans(best.normal, T);
        if (face) *face = best.face;
        return best.t;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Meets the ray with the plane of one named face, in world coordinates. The meeting point may lie
// outside the triangle or behind the origin, as neither is tested; where there is none, origin
// comes back unchanged.
Vector MeshAccess::MeshIntersect(Mint m, int face, int frame, Pint view, const Vector& origin,
                                 const Vector& dir, Vector* normal, int snap) {
    if (normal) *normal = Vector(0, 0, 0);
    if (!MeshElemExists(m, kMeshAttrFaces, face, "MeshIntersect")) return origin;
    // The mesh cache and the work lists throw where they find no memory.
    try {
        CvxI& app = App();
        Face f;
        GetMeshFace(m, face, f);
        const int nv = NMeshVertex(m);
        if (!FaceUsable(f, nv)) return origin;
        std::vector<Vector> pos;
        FramePositions(app, m, frame, pos);
        Transform T;
        GetMeshNetTrans(m, frame, T);
        Vector p[3] = {pos[static_cast<size_t>(f.p)] * T, pos[static_cast<size_t>(f.q)] * T,
                       pos[static_cast<size_t>(f.r)] * T};

        const bool comp = Compensating(app, m, view);
        std::optional<AnamorphicDistanceCompensator> adc;
        if (comp) {
            adc.emplace(&app, view, Transform(1.0), frame);
            for (Vector& q : p) q = adc->Compensate(q);
        }
        const Vector n = FaceNormal(p[0], p[1], p[2]);
        if (normal) *normal = n;
        const double den = Dot(n, dir);
        // No meeting point: the ray runs along the plane, or the face has none.
        if (den == 0) return origin;
        // For the plane z = 0, origin (0, 0, 5) and dir (0, 0, -2), den is -2 and t is -5 / -2 =
        // 2.5, which puts h at z = 0. The finite test that follows stops an overflow or a corner
        // that is no number.
        const double t = Dot(p[0] - origin, n) / den;
        if (!std::isfinite(t)) return origin;
        Vector h = origin + t * dir;
        if (snap) {
            const double d0 = Length(h - p[0]), d1 = Length(h - p[1]), d2 = Length(h - p[2]);
            // Takes the nearest corner. On equal distances the third corner wins over the others
            // and the second over the first.
            if (d0 < d1)
                h = d2 <= d0 ? p[2] : p[0];
            else
                h = d2 > d1 ? p[1] : p[2];
            if (comp) h = adc->Decompensate(h);
        } else if (comp) {
            h = adc->Decompensate(h);
        }
        return h;
    } catch (const std::bad_alloc&) {
        if (normal) *normal = Vector(0, 0, 0);
        return origin;
    }
}

Vector MeshAccess::MeshNormal(Mint m, int face, int frame, const Vector& point, Vector* mix) {
    if (!MeshElemExists(m, kMeshAttrFaces, face, "MeshNormal")) return Vector(0, 0, 0);
    // The mesh cache and the work lists throw where they find no memory.
    try {
        CvxI& app = App();
        Face f;
        GetMeshFace(m, face, f);
        if (!FaceUsable(f, NMeshVertex(m))) return Vector(0, 0, 0);
        std::vector<Vector> pos;
        FramePositions(app, m, frame, pos);
        Transform T;
        GetMeshNetTrans(m, frame, T);
        const Vector p0 = pos[static_cast<size_t>(f.p)] * T, p1 = pos[static_cast<size_t>(f.q)] * T,
                     p2 = pos[static_cast<size_t>(f.r)] * T;
        const Vector n = FaceNormal(p0, p1, p2);
        // The stored normals do not follow a deformation, so a deformed mesh gets the flat face
        // normal, as does one without vertex normals. In both cases mix is left untouched.
        if (!MeshHasVertexNormals(m) || app.IsDeformed(m)) return n;
        // The point is dropped onto the face's plane first, so that the weights belong to a point
        // the corners can span.
        const Vector q = point - Dot(point - p0, n) * n;
        Vector c;
        MixingCoefficients(p0, p1, p2, q, &c);
        if (mix) *mix = c;
        // Normals under a scale take its cofactors, not the scale itself: for a scale of (2, 1, 1)
        // k is (1, 2, 2), so (1, 1, 0) turns into the direction (1, 2, 0), still square to a face
        // stretched along x.
        const Vector k = Cofactors(GetMeshScale(m));
        Vector sum;
        const int vs[3] = {f.p, f.q, f.r};
        for (int i = 0; i < 3; i++) {
            Vector ni;
            GetMeshVertexNormal(m, vs[i], ni);
            sum += c[i] * MapNoTrans(Mul(ni, k), T);
        }
        return Normalized(sum);
    } catch (const std::bad_alloc&) {
        return Vector(0, 0, 0);
    }
}

// The result is in scaled mesh coordinates, without the net transform. It comes from the stored
// vertex normal, or else from the faces round the vertex; a return of 0 leaves out at +z.
int MeshAccess::OneDecentNormal(Mint m, int vertex, Vector& out) {
    out = Vector(0, 0, 1);
    if (!MeshCheck(m, "OneDecentNormal")) return 0;
    const Vector k = Cofactors(GetMeshScale(m));
    if (MeshHasVertexNormals(m)) {
        Vector n;
        GetMeshVertexNormal(m, vertex, n);
        out = Normalized(Mul(n, k));
        return 1;
    }
    const int nv = NMeshVertex(m), nf = NMeshFace(m);
    const Vector* v = RecordVertices(App(), m);
    const Face* faces = RecordFaces(App(), m);
    Vector sum;
    int used = 0;
    for (int i = 0; v && faces && i < nf; i++) {
        const Face& f = faces[i];
        if (!FaceUsable(f, nv) || (f.p != vertex && f.q != vertex && f.r != vertex)) continue;
        sum += Normalized(Mul(FaceNormal(v[f.p], v[f.q], v[f.r]), k));
        used++;
    }
    if (used == 0) return 0;
    out = Normalized(sum);
    return 1;
}

// Averages the face normals round each vertex, a small face weighing as much as a large one. With
// any output table given it fills those and leaves the mesh alone; with none it stores the
// averages as the mesh's vertex normals.
void MeshAccess::CreateSmoothNormals(Mint m, Tab<Vector>* vertexNormals, Tab<int>* counts,
                                     Tab<Vector>* faceNormals) {
    if (!MeshCheck(m, "CreateSmoothNormals")) return;
    const int nv = NMeshVertex(m), nf = NMeshFace(m);
    if (nv <= 0) return;
    const Vector* v = RecordVertices(App(), m);
    const Face* faces = RecordFaces(App(), m);
    std::vector<Vector> sum(static_cast<size_t>(nv));
    std::vector<int> count(static_cast<size_t>(nv), 0);
    if (faceNormals) faceNormals->SetCount(nf);
    for (int i = 0; v && faces && i < nf; i++) {
        const Face& f = faces[i];
        Vector n;
        if (FaceUsable(f, nv)) n = FaceNormal(v[f.p], v[f.q], v[f.r]);
        if (faceNormals) (*faceNormals)[i] = n;
        if (!FaceUsable(f, nv)) continue;
        for (int c : {f.p, f.q, f.r}) {
            sum[static_cast<size_t>(c)] += n;
            count[static_cast<size_t>(c)]++;
        }
    }
    // Two faces with normals (1, 0, 0) and (0, 0, 1) give (0.5, 0, 0.5), a vector shorter than 1.
    // A vertex in no face is passed over, which avoids a division by 0.
    for (int i = 0; i < nv; i++)
        if (count[static_cast<size_t>(i)])
            sum[static_cast<size_t>(i)] = sum[static_cast<size_t>(i)] / count[static_cast<size_t>(i)];
    if (vertexNormals || counts || faceNormals) {
        if (vertexNormals) {
            vertexNormals->SetCount(nv);
            for (int i = 0; i < nv; i++) (*vertexNormals)[i] = sum[static_cast<size_t>(i)];
        }
        if (counts) {
            counts->SetCount(nv);
            for (int i = 0; i < nv; i++) (*counts)[i] = count[static_cast<size_t>(i)];
        }
        return;
    }
    const Vector zUp(0, 0, 1);
    // Freed here only when it cannot grow to nv elements; once SetTree has it, this function lets
    // go of it.
    auto* list = new ListHdr(kTypeVector, &zUp, sizeof zUp);
    if (!list->Accommodate(nv)) {
        delete list;
        return;
    }
    for (int i = 0; i < nv; i++) std::memcpy(list->Elem(i), &sum[static_cast<size_t>(i)], sizeof(Vector));
    list->count = nv;
    App().SetTree(list, kMesh, m, kMeshAttrNormals);
    ClearMeshOriginalNormalNumbers(m);
}

// Searches the stored vertices, unscaled and without a frame, so point and limit must be in those
// coordinates too. Returns -1, with the face in out at -1, when no face lies nearer than limit.
double MeshAccess::ClosestOnMesh(Mint m, const Vector& point, double limit, ClosestInfo* out) {
    if (out) out->face = -1;
    if (!MeshCheck(m, "ClosestOnMesh")) return -1;
    const int nv = NMeshVertex(m), nf = NMeshFace(m);
    const Vector* v = RecordVertices(App(), m);
    const Face* faces = RecordFaces(App(), m);
    if (!v || !faces || nf <= 0) return -1;
    std::vector<ClosestOnMeshStore> stores(static_cast<size_t>(PoolSlots()));
    // Starting each slot at the limit makes DoFace drop faces that are not nearer, and lets a slot
    // that found nothing lose the merge to a real hit.
    for (auto& s : stores) s.distance = limit;
    ClosestOnMeshTask task;
    task.pos = v;
    task.nv = nv;
    task.faces = faces;
    task.query = point;
    task.stores = stores.data();
    RunSplit(task, nf, kFloorClosest);
    ClosestOnMeshStore best = stores[0];
    for (size_t k = 1; k < stores.size(); k++)
        if (Beats(stores[k].distance, stores[k].face, best.distance, best.face)) best = stores[k];
    if (best.face < 0) return -1;
    if (out) {
        out->point = best.point;
        out->mix = best.mix;
        out->face = best.face;
    }
    return best.distance;
}

// Weights fall from 1 at the flagged vertices to 0 at radius, measured along face edges in scaled
// mesh coordinates. Take radius 4 and a chain with steps of 1, 2 and 5 from a flagged vertex:
// distances settle at 0, 1, 3 and 4, since 8 does not beat the starting 4, and the weights are 1,
// 0.75, 0.25 and 0.
void MeshAccess::SoftSelect(Mint m, const char* flags, double radius, float* weights) {
    if (!MeshCheck(m, "SoftSelect") || !flags || !weights) return;
    if (!(radius > 0)) {
        char text[120];
        std::snprintf(text, sizeof text, "SoftSelect: the radius must be above 0 (it is %g); nothing done.",
                      radius);
        if (loggia) loggia->ReportLogged(text);
        return;
    }
    const int nv = NMeshVertex(m), nf = NMeshFace(m);
    const Vector* v = RecordVertices(App(), m);
    const Face* faces = RecordFaces(App(), m);
    if (nv <= 0 || nf <= 0 || !v || !faces) return;
    const Vector s = GetMeshScale(m);
    std::vector<Vector> p(static_cast<size_t>(nv));
    for (int i = 0; i < nv; i++) p[static_cast<size_t>(i)] = Mul(v[i], s);
    const int* ring = GetMeshRepeatData(m, 0);
    // The caller's array holds distances until the last loop turns them into weights, so its
    // contents mean nothing to a reader before then.
    float* dist = weights;
    for (int i = 0; i < nv; i++) dist[i] = flags[i] ? 0.0f : float(radius);
    // A cycle of coincident vertices is one point: selected when any of them
    // is. The cycle then starts level, and a step that lowers one member can
    // only lower the rest; a twin left at the radius would otherwise pass a
    // longer distance round the cycle and lift a selected vertex.
    for (int i = 0; ring && i < nv; i++)
        if (flags[i])
            for (int k = ring[i], guard = 0; k >= 0 && k != i && guard < nv; k = ring[k], guard++)
                dist[k] = 0.0f;

    // Offers y the path through x and returns how many distances it changed, so that the outer
    // loop knows when to stop.
    auto step = [&](int x, int y) {
        if (!(dist[x] < dist[y])) return 0;
        const float cand =
            float(double(dist[x]) + Length(p[static_cast<size_t>(x)] - p[static_cast<size_t>(y)]));
        // The test is repeated on the value rounded to float: without a strict drop here, a very
        // short edge could report changes for ever.
        if (!(cand < dist[y])) return 0;
        dist[y] = cand;
        int changed = 1;
        // The whole cycle of coincident vertices takes the value.
        for (int k = ring ? ring[y] : -1, guard = 0; k >= 0 && k != y && guard < nv; k = ring[k], guard++)
            if (dist[k] != cand) {
                dist[k] = cand;
                changed++;
            }
        return changed;
    };
    // Passes repeat until one changes nothing, because a face early in the list may gain from a
    // distance lowered later.
    for (;;) {
        int changes = 0;
        for (int i = 0; i < nf; i++) {
            const Face& f = faces[i];
            if (!FaceUsable(f, nv)) continue;
            const int a = f.p, b = f.q, c = f.r;
            changes += step(a, b) + step(a, c) + step(b, a) + step(b, c) + step(c, a) + step(c, b);
        }
        if (changes == 0) break;
    }
    const float inv = 1.0f / float(radius);
    for (int i = 0; i < nv; i++) {
        const float w = 1.0f - dist[i] * inv;
        weights[i] = w < 0 ? 0.0f : w;
    }
}

// The centre is in scaled mesh coordinates at the frame, without the net transform, and is zero
// when nothing usable is selected.
Vector MeshAccess::GetMeshAvgSelected(Mint m, int frame) {
    if (!MeshCheck(m, "GetMeshAvgSelected")) return Vector(0, 0, 0);
    // The mesh cache and the work lists throw where they find no memory.
    try {
        const int ns = MeshListCount(m, kMeshAttrSelVtx);
        const auto* sel = static_cast<const int*>(
            App().GetQuickListPtr(kTypeInt, sizeof(int), kMesh, m, kMeshAttrSelVtx, 0));
        if (ns <= 0 || !sel) return Vector(0, 0, 0);
        std::vector<Vector> pos;
        FramePositions(App(), m, frame, pos);
        std::vector<CentreRecord> records(static_cast<size_t>(PoolSlots()));
        MeshSelectedCenterTask task;
        task.pos = pos.data();
        task.nv = int(pos.size());
        task.selected = sel;
        task.records = records.data();
        RunSplit(task, ns, kFloorIntersect);
        Vector sum;
        int count = 0;
        for (const auto& r : records) {
            sum += r.sum;
            count += r.count;
        }
        return count ? sum / count : Vector(0, 0, 0);
    } catch (const std::bad_alloc&) {
        return Vector(0, 0, 0);
    }
}

namespace {

// Part of an outline is no outline: the lists are left empty.
int LostOutline(Tab<FVectoR>& points, Tab<int>& lines) {
    points.ZeroCount();
    lines.ZeroCount();
    return 0;
}

}  // namespace

// Orders segments by their two point numbers and ignores the normals, so that all segments of one
// edge compare equal and end up side by side.
int OutlineSegCompare(const OutlineSeg& a, const OutlineSeg& b) {
    if (a.lo != b.lo) return a.lo < b.lo ? -1 : 1;
    if (a.hi != b.hi) return a.hi < b.hi ? -1 : 1;
    return 0;
}

// Gathers the flagged face edges in camera space, groups those joining the same two points, and
// keeps the ones on the mesh's silhouette or border. points gets camera-space positions and lines
// pairs of indices into them; a return of 0 leaves both empty.
int MeshAccess::OutlineLines(const Transform& toCamera, Mint m, int frame, Tab<FVectoR>& points,
                             Tab<int>& lines) {
    points.ZeroCount();
    lines.ZeroCount();
    if (!MeshCheck(m, "OutlineLines")) return 0;
    // The mesh cache's vertices and the lists below throw where they find
    // no memory.
    try {
        CvxI& app = App();
        GMCache* c = app.GetGMCache(m, frame);
        if (!c) return 0;
        c->LoadVertices(0);
        const int nv = c->nVerts;
        Transform net;
        GetMeshNetTrans(m, frame, net);
        const Transform M = net * toCamera;
        std::vector<Vector> cam(static_cast<size_t>(nv));
        for (int i = 0; i < nv; i++) cam[static_cast<size_t>(i)] = c->Vtx(i) * M;

        const int nf = NMeshFace(m);
        const Face* faces = RecordFaces(app, m);
        VtxFinder finder;
        std::vector<OutlineSeg> segs;
        for (int i = 0; faces && i < nf; i++) {
            const Face& f = faces[i];
            if (!FaceUsable(f, nv)) continue;
            const int corner[3] = {f.p, f.q, f.r};
            const Vector& v0 = cam[static_cast<size_t>(f.p)];
            const Vector n = FaceNormal(v0, cam[static_cast<size_t>(f.q)], cam[static_cast<size_t>(f.r)]);
            for (int e = 0; e < 3; e++) {
                if (!(f.flags >> e & 1)) continue;
                const Vector& a = cam[static_cast<size_t>(corner[e])];
                const Vector& b = cam[static_cast<size_t>(corner[(e + 1) % 3])];
                // Points are numbered by position rather than by vertex, so faces that meet at
                // doubled vertices still share an edge.
                const int ia = finder.Locate(&a, nullptr, nullptr), ib = finder.Locate(&b, nullptr, nullptr);
                if (ia < 0 || ib < 0) return 0;
                // Neighbours of like winding walk their shared edge in opposite directions, so one
                // of them gets its normal negated here; the minus in o below takes that back. Two
                // neighbours of unlike winding get the same sign, and the minus then makes up for
                // the reversed normal.
                const float s = ia > ib ? -1.0f : 1.0f;
                segs.push_back(OutlineSeg{
                    {s * float(n.x), s * float(n.y), s * float(n.z)}, std::min(ia, ib), std::max(ia, ib)});
            }
        }
        std::stable_sort(segs.begin(), segs.end(), [](const OutlineSeg& a, const OutlineSeg& b) {
            return OutlineSegCompare(a, b) < 0;
        });
        std::vector<FVectoR> all(static_cast<size_t>(finder.Count()));
        for (int i = 0; i < finder.Count(); i++) {
            const Vector p = finder.GetVtx(i);
            all[static_cast<size_t>(i)] = FVectoR(float(p.x), float(p.y), float(p.z));
        }
        std::vector<int> pairs;
        for (size_t i = 0; i < segs.size();) {
            size_t j = i + 1;
            while (j < segs.size() && OutlineSegCompare(segs[i], segs[j]) == 0) j++;
            // A border edge has one segment and a branching edge three or more; both are drawn
            // without a facing test. So is an edge flagged in just one of its two faces.
            bool outline = j - i != 2;
            if (!outline) {
                const FVectoR &pa = all[static_cast<size_t>(segs[i].lo)],
                              &pb = all[static_cast<size_t>(segs[i].hi)];
                const FVectoR mid((pa.x + pb.x) * 0.5f, (pa.y + pb.y) * 0.5f, (pa.z + pb.z) * 0.5f);
                const float* na = segs[i].n;
                const float* nb = segs[i + 1].n;
                const float u = mid.x * na[0] + mid.y * na[1] + mid.z * na[2];
                const float o = -(mid.x * nb[0] + mid.y * nb[1] + mid.z * nb[2]);
                // The camera is at the origin, so mid is also the line of sight. With mid (0, 0,
                // -5) and face normals (0, 0, 1) and (0, 0, -1), the second stored negated, u is
                // -5 and o is 5: one face looks towards the camera and one away, so the edge is
                // outline. A face seen edge-on counts too.
                outline = (u > 0 && o < 0) || (u < 0 && o > 0) || u == 0 || o == 0;
            }
            if (outline) {
                pairs.push_back(segs[i].lo);
                pairs.push_back(segs[i].hi);
            }
            i = j;
        }
        // Only the points some line uses, in their former order.
        std::vector<int> renumber(all.size(), -1);
        // 0 only marks a point as used; the next loop replaces it with the point's place in the
        // output. If the lines use points 1 and 4, those become 0 and 1.
        for (int p : pairs) renumber[static_cast<size_t>(p)] = 0;
        for (size_t i = 0; i < all.size(); i++)
            if (renumber[i] == 0) {
                renumber[i] = points.Count();
                if (points.Append(1, &all[i]) < 0) return LostOutline(points, lines);
            }
        for (int p : pairs) {
            const int k = renumber[static_cast<size_t>(p)];
            if (lines.Append(1, &k) < 0) return LostOutline(points, lines);
        }
        return 1;
    } catch (const std::bad_alloc&) {
        return LostOutline(points, lines);
    }
}
