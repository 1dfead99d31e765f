// The per-mesh drawing cache: identity and verification, vertices of a frame,
// normals, centroids, facing bits, index lists, and the instance's table.

#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_ray_tree.h"
#include "engine/mesh/vtx_cache.h"
#include "engine/platform/memhooks.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/write_serial.h"

namespace {

// Count of one of the mesh's lists; 0 when it has none.
int ListCount(const CvxI& app, Mint m, int attr) {
    // The attribute's type is asked first, so a mesh that stores something other than a list there
    // counts as 0 and GetCount is not called on it.
    return app.GetSafeType(kClassMesh, m, attr) == kNodeList ? app.GetCount(kClassMesh, m, attr) : 0;
}

// Rounds up to a multiple of 64 by adding 63 and clearing the low six bits: 0 stays 0, 1 gives 64,
// 64 stays 64, 65 gives 128.
inline int Pad64(int n) { return (n + 63) & ~63; }

// Zeroed, 64-byte aligned, room for the padded count; null without memory.
template <class T>
T* TryNewArray(int n, int per = 1) {
    // Three faces of four int32_t (n = 3, per = 4) take 64 * 4 * 4 = 1024 bytes. The product is
    // widened to size_t first so that it is not computed in int.
    const size_t bytes = (static_cast<size_t>(Pad64(n)) * per * sizeof(T) + 63) & ~size_t{63};
    // An empty list still gets 64 bytes. Null therefore means no memory, and a non-null pointer
    // can mark an array as loaded even for a mesh with no vertices or faces.
    void* p = _aligned_malloc(bytes ? bytes : 64, 64);
    if (p) std::memset(p, 0, bytes ? bytes : 64);
    return static_cast<T*>(p);
}

// Without memory the load that asked throws std::bad_alloc and leaves its
// array missing (the next load tries again): callers that can say they ran
// out of memory catch it; elsewhere it ends the process, as aborting did.
template <class T>
T* NewArray(int n, int per = 1) {
    T* p = TryNewArray<T>(n, per);
    if (!p) throw std::bad_alloc();
    return p;
}

template <class T>
void Release(T*& p) {
    // Freeing null does nothing, so arrays that were not loaded need no test. The pointer is
    // cleared because the loads take a non-null one as already built.
    _aligned_free(p);
    p = nullptr;
}

// Owns an array until it is handed over.
template <class T>
struct Held {
    T* p;
    explicit Held(T* q) : p(q) {}
    ~Held() { _aligned_free(p); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    // Clearing p makes the destructor's free harmless; from here the receiver owns the array.
    T* Give() {
        T* q = p;
        p = nullptr;
        return q;
    }
};

// The cross product a x b; its direction follows the order of the face's corners. (1,0,0) and
// (0,1,0) give (0,0,1), swapped they give (0,0,-1).
inline FVectoR FaceCross(const FVectoR& a, const FVectoR& b) {
    return FVectoR(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Faces a pool worker takes at a time: whole 64-face blocks, at least 1024.
int FaceChunk(int faces) {
    const int threads = task_server ? std::max(1, task_server->Threads()) : 1;
    // Aims at eight chunks a thread. With 8 threads, 100000 faces give 100000 / 64 = 1562, padded
    // to 1600; 10000 faces give 156, raised to 1024. The whole blocks of 64 must stay:
    // BuildFaceCheck's workers share 32-bit words otherwise.
    return Pad64(std::max(1024, faces / (8 * threads)));
}

// Callers build the task on their stack and use its results straight after, so they rely on the
// pool's Run returning only when all chunks are done. Without a pool the same work runs on the
// calling thread.
void RunFaces(ParallelTask& task, int faces) {
    if (faces <= 0) return;
    if (task_server)
        task_server->Run(&task, 0, faces, FaceChunk(faces));
    else
        task.Run(0, faces, 0);
}

// Fills fCentroids[i] and fNormals[i] from face i's corners. Each face writes its own two elements
// and the vertices are only read, so chunks may run in any order. Both output arrays must exist
// before it runs.
class ParallelGMFaceNormal : public ParallelTask {
public:
    ParallelGMFaceNormal(const GMCache& c, const int32_t* faces, float sign)
        : c_(c), faces_(faces), sign_(sign) {}
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) {
            // Four integers a face, as Faces() lays them out: flags at 0, the corners at 1 to 3,
            // already forced into the vertex range.
            const int32_t* f = faces_ + 4 * i;
            FVectoR e1, e2;
            // Edges are subtracted in double and narrowed afterwards. Far from the origin the
            // order matters: 10000000.25 and 10000000 become the same float, which would lose the
            // 0.25 between them.
            if (c_.dVerts) {
                const Vector &a = c_.dVerts[f[1]], &b = c_.dVerts[f[2]], &d = c_.dVerts[f[3]];
                const Vector s = Vector((a.x + b.x + d.x) * 0.33333334f, (a.y + b.y + d.y) * 0.33333334f,
                                        (a.z + b.z + d.z) * 0.33333334f);
                c_.fCentroids[i] = FVectoR(float(s.x), float(s.y), float(s.z));
                e1 = FVectoR(float(b.x - a.x), float(b.y - a.y), float(b.z - a.z));
                e2 = FVectoR(float(d.x - a.x), float(d.y - a.y), float(d.z - a.z));
            } else {
                const FVectoR &a = c_.fVerts[f[1]], &b = c_.fVerts[f[2]], &d = c_.fVerts[f[3]];
                c_.fCentroids[i] = FVectoR((a.x + b.x + d.x) * 0.33333334f, (a.y + b.y + d.y) * 0.33333334f,
                                           (a.z + b.z + d.z) * 0.33333334f);
                e1 = FVectoR(b.x - a.x, b.y - a.y, b.z - a.z);
                e2 = FVectoR(d.x - a.x, d.y - a.y, d.z - a.z);
            }
            FVectoR n = FaceCross(e1, e2);
            const float len2 = n.x * n.x + n.y * n.y + n.z * n.z;
            // Zero stays in force for a face without area, whose normal is then (0,0,0) instead of
            // a division by zero.
            float k = 0.0f;
            // The reciprocal root is an estimate good to about 12 bits, so normals are only nearly
            // unit length. A cross product (0,0,4) has len2 = 16 and k near 0.25, giving about
            // (0,0,1), or (0,0,-1) with a sign of -1.
            if (len2 > 0.0f) k = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(len2))) * sign_;
            // An overflowing square length gives a zero estimate; a NaN stays NaN.
            c_.fNormals[i] = FVectoR(n.x * k, n.y * k, n.z * k);
        }
    }

private:
    const GMCache& c_;
    const int32_t* faces_;
    float sign_;
};

class ParallelGMWldFaceNormal : public ParallelTask {
public:
    // The rotation is narrowed to float once here, so the workers need nothing from t. No
    // translation is taken, as normals are directions.
    ParallelGMWldFaceNormal(const FVectoR* n, float* out, const Transform& t) : n_(n), out_(out) {
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) r_[i][j] = static_cast<float>(t.r[i][j]);
    }
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) {
            const FVectoR& n = n_[i];
            // Row vector times matrix: output j sums n's components against column j of r_. Any
            // scale held in r_ would carry over to the lengths, since nothing is normalised
            // afterwards.
            for (int j = 0; j < 3; j++) out_[3 * i + j] = n.x * r_[0][j] + n.y * r_[1][j] + n.z * r_[2][j];
        }
    }

private:
    const FVectoR* n_;
    float* out_;
    float r_[3][3];
};

class ParallelGMFaceCheck : public ParallelTask {
public:
    ParallelGMFaceCheck(const GMCache& c, const FVectoR& eye) : c_(c), eye_(eye) {}
    // Chunks are whole 64-face blocks, so no word is written by two workers.
    void Run(int first, int count, int) override {
        for (int i = first; i < first + count; i++) {
            const FVectoR& p = c_.fCentroids[i];
            const FVectoR& n = c_.fNormals[i];
            // The normal's component along the line from eye to centroid. With the centroid at the
            // origin, normal (0,0,1) and eye (0,0,5), d is -5 and the face looks at the eye.
            const float d = (p.x - eye_.x) * n.x + (p.y - eye_.y) * n.y + (p.z - eye_.z) * n.z;
            // Edge-on faces and those with a zero normal give 0 and count as facing. Bits are only
            // ever set here, so the words must be zeroed beforehand. Face 70 is bit 6 of word 2,
            // the same split Facing() reads.
            if (d <= 0.0f) c_.facing[i >> 5] |= 1u << (i & 31);
        }
    }

private:
    const GMCache& c_;
    FVectoR eye_;
};

// Normals of a static frame: the stored ones scaled, else smoothed.
void LoadStaticNormals(GMCache& c) {
    // A stored list shorter than the vertex list is not used in part here; the whole mesh is
    // smoothed instead.
    if (ListCount(*c.inst, c.mesh, kMeshAttrNormals) >= c.nVerts && c.nVerts > 0) {
        // LoadVertices comes here only while vNormals is null, so this assignment loses no earlier
        // array.
        c.vNormals = NewArray<FVectoR>(c.nVerts);
        for (int i = 0; i < c.nVerts; i++) {
            Vector n;
            c.inst->GetMeshVertexNormal(c.mesh, i, n);
            // A normal follows the inverse transpose of the scale.
            Vector s(n.x * c.scale.y * c.scale.z, n.y * c.scale.x * c.scale.z, n.z * c.scale.x * c.scale.y);
            // Multiplying by the other two scales, not dividing by each one, keeps a zero scale
            // from dividing by zero. With scale (2,1,1), the normal (1,1,0) becomes (1,2,0) before
            // it is brought to unit length. A zero result is left as it is.
            const double len = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
            if (len > 0) s = Vector(s.x / len, s.y / len, s.z / len);
            c.vNormals[i] = FVectoR(float(s.x), float(s.y), float(s.z));
        }
        return;
    }
    c.SmoothNormals();
}

}  // namespace

GMCache::GMCache(CvxI* app, Mint m, int fr) : inst(app), mesh(m) {
    meshID = app->GetMeshID(m);
    cacheID = CreateNewRUID();
    // Precision is settled here for the cache's life: the loads look at flags, not at the
    // preference, and fill either dVerts or fVerts accordingly.
    flags = city_models ? kDoubles : 0;
    nVerts = app->NMeshVertex(m);
    nVertsPadded = Pad64(nVerts);
    nFaces = app->NMeshFace(m);
    nFacesPadded = Pad64(nFaces);
    scale = app->GetMeshScale(m);
    normalInvert = app->GetMeshNormalInvert(m);
    app->GetMeshVtxCache(m, cacheFile);
    if (cacheFile.Len() > 0) {
        flags |= kVtxCached;
        app->GetMeshName(m, meshName);
        cacheAxisMode = app->GetMeshVtxCacheAxisMode(m);
        cacheFrameOffset = app->GetMeshVtxCacheFrameOffset(m);
    }
    if (app->IsDeformed(m)) flags |= kDeformed;
    storeSerial = StoreWriteSerial();
    // -1 stands for a mesh whose shape does not depend on the frame. Verify then accepts any
    // frame, LoadVertices skips DeformMesh and GetBBox can use the stored box.
    frame = flags & (kDeformed | kVtxCached) ? fr : -1;
    // An inverted box, lo above hi, until GetBBox computes the real one.
    box.lo = Vector(FLT_MAX, FLT_MAX, FLT_MAX);
    box.hi = Vector(-FLT_MAX, -FLT_MAX, -FLT_MAX);
}

GMCache::~GMCache() {
    Release(dVerts);
    Release(fVerts);
    Release(vNormals);
    Release(texCoords);
    Release(colours);
    Release(fIndices);
    Release(wIndices);
    Release(fNormals);
    Release(fCentroids);
    Release(facing);
    Release(faces_);
    // The tree is an object made with new, unlike the aligned arrays above. boundBuffer is left
    // alone because the cache does not own it.
    delete rayTree;
}

int GMCache::Verify(int fr) const {
    const Vector s = inst->GetMeshScale(mesh);
    // Scale is compared as !(a == b), so a NaN component also fails and the cache is rebuilt.
    if (inst->GetMeshID(mesh) != meshID || inst->NMeshVertex(mesh) != nVerts ||
        inst->NMeshFace(mesh) != nFaces || inst->GetMeshNormalInvert(mesh) != normalInvert ||
        !(s.x == scale.x) || !(s.y == scale.y) || !(s.z == scale.z))
        return 0;
    // The poses that deform a mesh live in other records (its bones'), which
    // no mesh edit touches.
    if (!(flags & kDeformed) != !inst->IsDeformed(mesh)) return 0;
    // Any write to the store drops a deformed mesh's cache, even one unrelated to its bones.
    // Undeformed meshes skip this test and keep their arrays through such writes.
    if ((flags & kDeformed) && storeSerial != StoreWriteSerial()) return 0;
    return frame < 0 || frame == fr ? 1 : 0;
}

const int32_t* GMCache::Faces() {
    if (faces_) return faces_;
    faces_ = NewArray<int32_t>(nFaces, 4);
    // A direct pointer to the stored list spares a call for each face; when the store gives none,
    // the loop reads the faces singly through GetMeshFace.
    const auto* stored = static_cast<const MeshFace*>(
        nFaces > 0 ? inst->GetQuickListPtr(kTypeFace, sizeof(MeshFace), kClassMesh, mesh, kMeshAttrFaces, 0)
                   : nullptr);
    for (int i = 0; i < nFaces; i++) {
        MeshFace f;
        if (stored)
            f = stored[i];
        else
            inst->GetMeshFace(mesh, i, f);
        // A corner outside the vertex list would read outside the arrays: it
        // is drawn at vertex 0 instead.
        for (int32_t* c : {&f.p, &f.q, &f.r})
            if (*c < 0 || *c >= nVerts) *c = 0;
        faces_[4 * i] = f.flags;
        faces_[4 * i + 1] = f.p;
        faces_[4 * i + 2] = f.q;
        faces_[4 * i + 3] = f.r;
    }
    return faces_;
}

void GMCache::LoadVertices(int withNormals) {
    // Asking for normals after a load without them frees and reloads the positions too, so
    // pointers into dVerts or fVerts must not be held across such a call.
    if ((dVerts || fVerts) && (!withNormals || vNormals)) return;
    Release(dVerts);
    Release(fVerts);
    if (flags & kVtxCached) {
        if (const VtxCache* vc = vtxcachemgr.GetVtxCache(inst, cacheFile)) {
            // The file numbers vertices as the imported file did.
            MeshOriginalDesc maps;
            // The map is used only when it covers exactly this many vertices; with any other count
            // its entries would not match the arrays, and null is passed.
            const int* remap =
                inst->GetMeshOriginalMaps(mesh, maps, 0) && maps.nVertex == nVerts ? maps.vtxToOrig : nullptr;
            // The sum is made in 64 bits because an offset near INT_MAX plus a frame would
            // overflow int; it is then clamped back into range.
            const int64_t at = int64_t(cacheFrameOffset) + frame;
            const int cacheFrame = int(std::clamp<int64_t>(at, INT_MIN, INT_MAX));
            int produced;
            if (flags & kDoubles) {
                dVerts = NewArray<Vector>(nVerts);
                produced = vc->Produce(cacheFrame, meshName, nVerts, dVerts, remap, scale, cacheAxisMode);
            } else {
                fVerts = NewArray<FVectoR>(nVerts);
                produced = vc->Produce(cacheFrame, meshName, nVerts, fVerts, remap, scale, cacheAxisMode);
            }
            // Positions from the file are final: this path returns before the scaling and
            // DeformMesh below, scale having been handed to Produce.
            if (produced) {
                if (!withNormals || vNormals || frame < 0) {
                    if (withNormals && !vNormals) LoadStaticNormals(*this);
                    return;
                }
                // On a moving frame the stored normals belong to another shape, so they are
                // averaged from the faces as they now stand.
                SmoothNormals();
                return;
            }
            // A file cut or replaced under the cache: this load shows the
            // stored vertices, and the next asks the manager again, which
            // opens the file as it is then.
            Release(dVerts);
            Release(fVerts);
        } else {
            // A file the manager cannot supply leaves the stored vertices for
            // the rest of the cache's life.
            flags &= ~kVtxCached;
        }
    }
    const auto* stored =
        static_cast<const Vector*>(nVerts > 0 ? inst->GetQuickListPtr(kTypeVector, sizeof(Vector), kClassMesh,
                                                                      mesh, kMeshAttrVertices, 0)
                                              : nullptr);
    if (flags & kDoubles)
        dVerts = NewArray<Vector>(nVerts);
    else
        fVerts = NewArray<FVectoR>(nVerts);
    for (int i = 0; i < nVerts; i++) {
        Vector v;
        if (stored)
            v = stored[i];
        else
            inst->GetMeshVertex(mesh, i, v);
        // Scale comes before deformation, so DeformMesh receives scaled positions.
        v = Vector(v.x * scale.x, v.y * scale.y, v.z * scale.z);
        if (dVerts)
            dVerts[i] = v;
        else
            fVerts[i] = FVectoR(float(v.x), float(v.y), float(v.z));
    }
    if (frame >= 0) {
        if (dVerts)
            inst->DeformMesh(0, mesh, frame, dVerts, nVerts);
        else
            inst->DeformMesh(0, mesh, frame, fVerts, nVerts);
    }
    // Normals are made last because they are derived from the positions after deformation.
    if (!withNormals || vNormals) return;
    if (frame < 0) {
        LoadStaticNormals(*this);
        return;
    }
    SmoothNormals();
}

void GMCache::BuildFaceNorms() {
    if (fNormals) return;
    // When reached from LoadVertices by way of SmoothNormals, this finds the positions present and
    // returns at once, which ends the recursion.
    LoadVertices(0);
    const int32_t* f = Faces();
    // Both or neither: a face normal without its centroid would be taken
    // as built.
    Held<FVectoR> normals(NewArray<FVectoR>(nFaces));
    fCentroids = NewArray<FVectoR>(nFaces);
    // Set after both allocations have succeeded, since a non-null fNormals is the test for both
    // arrays being built.
    fNormals = normals.Give();
    ParallelGMFaceNormal task(*this, f, normalInvert ? -1.0f : 1.0f);
    RunFaces(task, nFaces);
}

void GMCache::SmoothNormals() {
    BuildFaceNorms();
    const int32_t* f = Faces();
    // 32-bit counts: a vertex may be shared by more than 65535 faces.
    Held<int32_t> counts(NewArray<int32_t>(nVerts));
    int32_t* count = counts.p;
    // Normals made only once their counts have memory: zeroed normals
    // would be taken as loaded.
    if (!vNormals) vNormals = NewArray<FVectoR>(nVerts);
    // Needed even after a fresh allocation is ruled out: an existing array is reused and still
    // holds the previous normals, which would be added to the new sums.
    std::memset(static_cast<void*>(vNormals), 0, sizeof(FVectoR) * nVerts);
    // Runs on one thread because neighbouring faces add into the same vertices.
    for (int i = 0; i < nFaces; i++) {
        const FVectoR& n = fNormals[i];
        for (int k = 1; k <= 3; k++) {
            FVectoR& v = vNormals[f[4 * i + k]];
            v.x += n.x;
            v.y += n.y;
            v.z += n.z;
            count[f[4 * i + k]]++;
        }
    }
    const int stored = ListCount(*inst, mesh, kMeshAttrNormals);
    for (int i = 0; i < nVerts; i++) {
        if (count[i] > 0) {
            // A plain average: each face weighs the same whatever its area, and the result is not
            // brought back to unit length. Faces (1,0,0) and (0,1,0) give (0.5,0.5,0), about 0.71
            // long.
            const float k = 1.0f / static_cast<float>(count[i]);
            vNormals[i] = FVectoR(vNormals[i].x * k, vNormals[i].y * k, vNormals[i].z * k);
        } else if (i < stored) {
            Vector n;
            inst->GetMeshVertexNormal(mesh, i, n);
            vNormals[i] = FVectoR(float(n.x), float(n.y), float(n.z));
        } else {
            // The same default Nrm() gives when there are no normals.
            vNormals[i] = FVectoR(0, 0, 1);
        }
    }
}

float* GMCache::CreateWorldFaceNormals(const Transform& t) {
    BuildFaceNorms();
    float* out = NewArray<float>(nFaces, 3);
    ParallelGMWldFaceNormal task(fNormals, out, t);
    RunFaces(task, nFaces);
    return out;
}

void GMCache::BuildFaceCheck(const Vector& eye) {
    BuildFaceNorms();
    // 65 faces are padded to 128 and take 4 words.
    const int words = (nFacesPadded + 31) / 32;
    if (!facing) facing = NewArray<uint32_t>(words);
    // The array is kept between calls, so bits set for the last eye have to go before the workers
    // add those for this one.
    std::memset(facing, 0, sizeof(uint32_t) * words);
    ParallelGMFaceCheck task(*this, FVectoR(float(eye.x), float(eye.y), float(eye.z)));
    RunFaces(task, nFaces);
}

void GMCache::LoadTexture() {
    if (texCoords) return;
    texCoords = NewArray<FPoint>(nVerts);
    // Vertices past the end of a shorter stored list keep the (0,0) the array was zeroed to.
    const int n = std::min(nVerts, ListCount(*inst, mesh, kMeshAttrTexCoords));
    for (int i = 0; i < n; i++) {
        PoinT p;
        inst->GetMeshTextureCoord(mesh, i, p);
        texCoords[i] = FPoint(float(p.x), float(p.y));
    }
}

void GMCache::LoadColor() {
    // Colours already given through SetColors also count as loaded and are not replaced by the
    // mesh's own.
    if (colours) return;
    colours = NewArray<int32_t>(nVerts);
    const int n = std::min(nVerts, inst->MeshHasVertexColors(mesh));
    for (int i = 0; i < n; i++) colours[i] = inst->GetMeshVertexColor(mesh, i);
    colourComponents = 3;
}

void GMCache::SetColors(const int* c, int components) {
    if (!colours) colours = NewArray<int32_t>(nVerts);
    // c must hold nVerts entries. Null leaves the present colours, or zeros in a new array, and
    // changes only the component count.
    if (c) std::memcpy(colours, c, sizeof(int32_t) * nVerts);
    colourComponents = components;
}

void GMCache::LoadFIndices() {
    if (fIndices) return;
    const int32_t* f = Faces();
    // At the limit of 65536 vertices the highest index is 65535, which still fits 16 bits. Readers
    // of the untyped fIndices must ask ShortIndices() for the width.
    if (ShortIndices()) {
        auto* ix = NewArray<uint16_t>(nFaces, 3);
        for (int i = 0; i < nFaces; i++)
            for (int k = 0; k < 3; k++) ix[3 * i + k] = static_cast<uint16_t>(f[4 * i + 1 + k]);
        fIndices = ix;
    } else {
        auto* ix = NewArray<int32_t>(nFaces, 3);
        for (int i = 0; i < nFaces; i++)
            for (int k = 0; k < 3; k++) ix[3 * i + k] = f[4 * i + 1 + k];
        fIndices = ix;
    }
}

void GMCache::LoadWIndices() {
    if (wIndices) return;
    const int32_t* f = Faces();
    int pairs = 0;
    // The low three flag bits mark the edges to draw. This count sizes the array, so it must test
    // the same bits as the loop below.
    for (int i = 0; i < nFaces; i++) pairs += (f[4 * i] & 1) + ((f[4 * i] >> 1) & 1) + ((f[4 * i] >> 2) & 1);
    const bool shorts = ShortIndices();
    void* ix = shorts ? static_cast<void*>(NewArray<uint16_t>(pairs, 2)) : NewArray<int32_t>(pairs, 2);
    int at = 0;
    for (int i = 0; i < nFaces; i++) {
        const int32_t* c = f + 4 * i + 1;
        for (int e = 0; e < 3; e++) {
            if (!((f[4 * i] >> e) & 1)) continue;
            // Edge e runs from corner e to the next, the last back to the first. Flags of 5 set
            // bits 0 and 2 and give the pairs p-q and r-p. An edge flagged in two faces is listed
            // twice.
            const int a = c[e], b = c[(e + 1) % 3];
            if (shorts) {
                static_cast<uint16_t*>(ix)[at] = static_cast<uint16_t>(a);
                static_cast<uint16_t*>(ix)[at + 1] = static_cast<uint16_t>(b);
            } else {
                static_cast<int32_t*>(ix)[at] = a;
                static_cast<int32_t*>(ix)[at + 1] = b;
            }
            at += 2;
        }
    }
    wIndices = ix;
    nWireSegments = pairs;
}

void GMCache::GetBBox(BBox& out) {
    if (!boxComputed) {
        // A mesh that does not move needs only its stored box scaled, without loading any
        // vertices.
        if (frame < 0) {
            BBox stored;
            inst->GetMeshBoundBox(mesh, stored);
            const Vector a(stored.lo.x * scale.x, stored.lo.y * scale.y, stored.lo.z * scale.z);
            // With x from -1 to 3 and a scale of -2, a.x is 2 and b.x is -6; the minimum and
            // maximum below turn that into -6 to 2.
            const Vector b(stored.hi.x * scale.x, stored.hi.y * scale.y, stored.hi.z * scale.z);
            // A negative scale component exchanges that axis's corners.
            box.lo = Vector(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z));
            box.hi = Vector(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z));
        } else {
            // On a moving frame the stored box does not follow the shape, so the box is measured
            // from that frame's positions, which already include the scale.
            LoadVertices(0);
            if (dVerts)
                VectorBBox(dVerts, nVerts, box);
            else
                FVectorBBox(fVerts, nVerts, box);
        }
        boxComputed = 1;
    }
    out = box;
}

Vector GMCache::Vtx(int i) const {
    // The accessors load nothing: an index out of range or an array not yet built gives a default
    // value.
    if (i < 0 || i >= nVerts) return Vector(0, 0, 0);
    if (dVerts) return dVerts[i];
    if (fVerts) return Vector(fVerts[i].x, fVerts[i].y, fVerts[i].z);
    return Vector(0, 0, 0);
}

Vector GMCache::Nrm(int i) const {
    if (!vNormals || i < 0 || i >= nVerts) return Vector(0, 0, 1);
    return Vector(vNormals[i].x, vNormals[i].y, vNormals[i].z);
}

FPoint GMCache::Tex(int i) const { return texCoords && i >= 0 && i < nVerts ? texCoords[i] : FPoint(0, 0); }

int GMCache::Color(int i) const { return colours && i >= 0 && i < nVerts ? colours[i] : 0; }

GMCache* CvxI::GetGMCache(Mint m, int fr) {
    const int n = NMesh();
    if (m < 0 || m >= n) return nullptr;
    // After meshes were removed, the caches beyond the new count are deleted before the table is
    // shortened, as the table holds plain pointers.
    while (meshCaches.Count() > n) {
        delete meshCaches[meshCaches.Count() - 1];
        meshCaches.SetCount(meshCaches.Count() - 1);
    }
    if (meshCaches.Count() < n) {
        const int old = meshCaches.Count();
        // Without room for the mesh's slot there is no cache to hand out.
        if (!meshCaches.SetCount(n)) return nullptr;
        // New slots must be null, because the lines below test and delete whatever the slot holds.
        for (int i = old; i < n; i++) meshCaches[i] = nullptr;
    }
    GMCache*& slot = meshCaches[m];
    // When this test fails the old cache is destroyed, so a pointer returned earlier for this mesh
    // must not be used after a call that asks for another frame or follows an edit.
    if (slot && slot->Verify(fr)) return slot;
    delete slot;
    slot = new GMCache(this, m, fr);
    return slot;
}
