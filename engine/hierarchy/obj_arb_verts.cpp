// Per-vertex and per-face data of a hierarchy object: the vertices of its
// stamped mesh that it drives, their weights, the faces they close, the
// don't-track list, the weight map settings and the per-frame errors.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "engine/hierarchy/arb_attrs.h"
#include "engine/mesh/gl_mesh_cache.h"
#include "engine/platform/loggia.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"

namespace {

// Keeps the vertices, weights and faces that tie a hierarchy object to one mesh, with a stamp of
// that mesh's id and its vertex and face counts. UpdateObjArbVFData builds and stores the lists
// and stamp together; later readers ask IsObjArbMeshStamp whether the indices still fit the mesh.
// The restamp and collect functions walk down the hierarchy on that same test. Weight map settings
// and per-frame errors are stored beside them, and GetObjArbCOG uses lists and stamp to average
// the vertices the object drives.
constexpr int kObj = kClassObject;

// A list of len-byte elements copied from src, made whole before any
// attribute is touched; null when there is no room for it.
ListHdr* MakeList(int type, const void* dflt, int len, const void* src, size_t count) {
    auto* list = new ListHdr(type, dflt, len);
    if (!list->Accommodate(int(count))) {
        delete list;
        return nullptr;
    }
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (count) std::memcpy(list->items, src, count * size_t(len));
    return list;
}

ListHdr* MakeIntList(const std::vector<int32_t>& items) {
    // The default element is -1, which cannot be taken for a vertex or face index.
    const int32_t dflt = -1;
    return MakeList(kTypeInt, &dflt, sizeof dflt, items.data(), items.size());
}

}  // namespace

int ObjectAccess::NObjArbVertIdxs(Pint o) const { return App().GetCount(kObj, o, kArbVertIdxs); }
int ObjectAccess::GetObjArbVertIdx(Pint o, int i) const { return App().GetI(kObj, o, kArbVertIdxs, i); }
int ObjectAccess::SetObjArbVertIdx(Pint o, int i, int v) { return App().SetI(v, kObj, o, kArbVertIdxs, i); }
// Weights pair with vertices by position: weight i belongs to the vertex at place i of the index
// list. An empty weight list counts as weight 1 for each vertex in GetObjArbCOG.
int ObjectAccess::NObjArbWeights(Pint o) const { return App().GetCount(kObj, o, kArbWeights); }
float ObjectAccess::GetObjArbVertWei(Pint o, int i) const { return App().GetF(kObj, o, kArbWeights, i); }
int ObjectAccess::SetObjArbVertWei(Pint o, int i, float w) { return App().SetF(w, kObj, o, kArbWeights, i); }
int ObjectAccess::NObjArbFaceIdxs(Pint o) const { return App().GetCount(kObj, o, kArbFaceIdxs); }
int ObjectAccess::GetObjArbFaceIdx(Pint o, int i) const { return App().GetI(kObj, o, kArbFaceIdxs, i); }
int ObjectAccess::SetObjArbFaceIdx(Pint o, int i, int f) { return App().SetI(f, kObj, o, kArbFaceIdxs, i); }
int ObjectAccess::NObjArbDontTrack(Pint o) const { return App().GetCount(kObj, o, kArbDontTrack); }
int ObjectAccess::GetObjArbDontTrack(Pint o, int i) const { return App().GetI(kObj, o, kArbDontTrack, i); }
int ObjectAccess::SetObjArbDontTrack(Pint o, int i, int v) {
    return App().SetI(v, kObj, o, kArbDontTrack, i);
}
void ObjectAccess::DropObjArbDontTrack(Pint o, int i) { App().Delete(1, kObj, o, kArbDontTrack, i); }

// Binary search, so the list must be ascending, as UpdateObjArbVFData stores it. In 2, 5, 9 a
// search for 6 ends at place 2: the result is -1 and insertAt receives 2. On a hit insertAt is
// left alone.
int ObjectAccess::FindObjArbVert(Pint o, int vertex, int* insertAt) const {
    int lo = 0, hi = NObjArbVertIdxs(o);
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (GetObjArbVertIdx(o, mid) < vertex)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < NObjArbVertIdxs(o) && GetObjArbVertIdx(o, lo) == vertex) return lo;
    if (insertAt) *insertAt = lo;
    return -1;
}

// Both lists go together so that no weight is left without its vertex. The stamp stays as it is.
void ObjectAccess::ClearObjArbVertData(Pint o) {
    CvxI& app = App();
    app.Delete(NObjArbVertIdxs(o), kObj, o, kArbVertIdxs, 0);
    app.Delete(NObjArbWeights(o), kObj, o, kArbWeights, 0);
}

void ObjectAccess::ClearObjArbFaceData(Pint o) { App().Delete(NObjArbFaceIdxs(o), kObj, o, kArbFaceIdxs, 0); }

// With a selection, replaces vertices, weights and faces. With selected null, the stored vertices
// and weights stay, and only the faces and stamp are brought up to date for the mesh.
void ObjectAccess::UpdateObjArbVFData(Pint o, Mint mesh, const char* selected, const float* weights) {
    CvxI& app = App();
    const int n = app.NMeshVertex(mesh);
    const int m = app.NMeshFace(mesh);
    std::vector<char> sel(size_t(n > 0 ? n : 0), 0);
    std::vector<int32_t> idx;
    std::vector<float> picked;
    if (selected) {
        for (int i = 0; i < n; i++)
            if (selected[i]) {
                sel[size_t(i)] = 1;
                idx.push_back(i);
                // Without weights, picked stays empty and an empty list is stored, so weights of
                // an earlier selection do not survive.
                if (weights) picked.push_back(weights[i]);
            }
    } else {
        for (int i = 0, k = NObjArbVertIdxs(o); i < k; i++) {
            int v = GetObjArbVertIdx(o, i);
            // Stored indices may come from a mesh with more vertices, so those outside the present
            // range are passed over.
            if (v >= 0 && v < n) sel[size_t(v)] = 1;
        }
    }
    std::vector<int32_t> faces;
    for (int j = 0; j < m; j++) {
        Face f{};
        app.GetMeshFace(mesh, j, f);
        auto in = [&](int v) { return v >= 0 && v < n && sel[size_t(v)]; };
        // A face counts only if all three corners are driven: with vertices 0 and 1 selected, face
        // 0, 1, 2 is left out.
        if (in(f.p) && in(f.q) && in(f.r)) faces.push_back(j);
    }
    // Every list is made before any is stored: one without room leaves the
    // object's data as they were, rather than weights that no longer pair
    // with their vertices.
    std::unique_ptr<ListHdr> wl, vl;
    if (selected) {
        const float zero = 0.0f;
        wl.reset(MakeList(kTypeFloat, &zero, sizeof zero, picked.data(), picked.size()));
        vl.reset(MakeIntList(idx));
    }
    std::unique_ptr<ListHdr> fl(MakeIntList(faces));
    const int vertices = int(selected ? idx.size() : size_t(NObjArbVertIdxs(o)));
    auto notStored = [&] {
        if (!loggia) return;
        RString line;
        line.SPrintf("Vertex data not stored: no memory for the lists of %d vertices and %d faces", vertices,
                     int(faces.size()));
        loggia->ReportLogged(line);
    };
    if (!fl || (selected && (!wl || !vl))) return notStored();
    // The lists and the stamp are one change: a store that cannot be
    // recorded takes back those made before it, or the weights would be
    // left over the old vertices (or the faces and stamp over new ones).
    const int mark = app.pending.Count();
    // release() gives up ownership as each list is handed over. If the first store fails, the &&
    // skips the second, and vl is still freed by its unique_ptr.
    bool ok = !selected || (app.SetTree(wl.release(), kObj, o, kArbWeights) &&
                            app.SetTree(vl.release(), kObj, o, kArbVertIdxs));
    ok = ok && app.SetTree(fl.release(), kObj, o, kArbFaceIdxs);
    // Tested after the lists are stored, because the answer depends on them: with all three empty
    // any valid mesh matches, and the stamp is not rewritten.
    if (ok && !IsObjArbMeshStamp(o, mesh)) {
        SetObjArbMeshStamp(o, mesh);
        ok = mesh < 0 || IsObjArbMeshStamp(o, mesh);  // no mesh matches no stamp
    }
    if (ok) return;
    app.TakeBackSince(mark);
    notStored();
}

// ---- Stamp ----

void ObjectAccess::SetObjArbMeshStamp(Pint o, Mint mesh) {
    CvxI& app = App();
    const bool any = mesh >= 0;
    // A negative mesh writes 0 for the id and both counts, which GetObjArbMeshStamp reads as no
    // mesh.
    app.SetRUID(any ? app.GetMeshID(mesh) : 0, kObj, o, kArbMeshStamp);
    app.SetI(any ? app.NMeshVertex(mesh) : 0, kObj, o, kArbVertexCount);
    app.SetI(any ? app.NMeshFace(mesh) : 0, kObj, o, kArbFaceCount);
}

int ObjectAccess::IsObjArbMeshStamp(Pint o, Mint mesh) const {
    const CvxI& app = App();
    if (mesh < 0) return 0;
    // An object without data has no index that could be wrong, so it fits any valid mesh. Callers
    // that need real data must check for it themselves, as CollectObjArbDataFor does.
    if (NObjArbVertIdxs(o) == 0 && NObjArbWeights(o) == 0 && NObjArbFaceIdxs(o) == 0) return 1;
    // The id alone is not enough, since a mesh can be edited and keep its id. Data stamped at 100
    // vertices no longer match once the mesh has 101.
    return app.GetMeshID(mesh) == app.GetRUID(kObj, o, kArbMeshStamp) &&
           app.NMeshVertex(mesh) == app.GetI(kObj, o, kArbVertexCount) &&
           app.NMeshFace(mesh) == app.GetI(kObj, o, kArbFaceCount);
}

Mint ObjectAccess::GetObjArbMeshStamp(Pint o) const {
    const CvxI& app = App();
    RUID id = app.GetRUID(kObj, o, kArbMeshStamp);
    Mint m = id ? app.FindIndexByRUID(id, kClassMesh, 53) : -1;
    // A mesh found by id is returned only while its counts still agree; otherwise the result is
    // -1, as for no stamp.
    return m >= 0 && IsObjArbMeshStamp(o, m) ? m : -1;
}

// Moves matching stamps in the whole branch to newMesh and returns how many were set. Objects
// without data match too, so they are stamped and counted. The old mesh must still have its
// stamped counts when this runs.
int ObjectAccess::ArbMeshReStamp(Pint o, Mint oldMesh, Mint newMesh) {
    int n = 0;
    if (IsObjArbMeshStamp(o, oldMesh)) {
        SetObjArbMeshStamp(o, newMesh);
        n++;
    }
    for (int i = 0, k = NObjArbChildren(o); i < k; i++) {
        Pint c = GetObjArbChild(o, i);
        if (c >= 0 && c != o && !IsArbChildOf(o, c)) n += ArbMeshReStamp(c, oldMesh, newMesh);
    }
    return n;
}

void ObjectAccess::ReStampValidData(Pint o, Mint oldMesh, Mint newMesh) {
    const CvxI& app = App();
    // The id comparison is what differs from ArbMeshReStamp: an object without data passes the
    // stamp test for any mesh, but is restamped here only if it really names oldMesh.
    if (app.GetRUID(kObj, o, kArbMeshStamp) == app.GetMeshID(oldMesh) && IsObjArbMeshStamp(o, oldMesh))
        SetObjArbMeshStamp(o, newMesh);
    for (int i = 0, k = NObjArbChildren(o); i < k; i++) {
        Pint c = GetObjArbChild(o, i);
        if (c >= 0 && c != o && !IsArbChildOf(o, c)) ReStampValidData(c, oldMesh, newMesh);
    }
}

// Appends to out without clearing it, an object before its children. Children with meshes of their
// own are not entered, nor is anything below them; the starting object is exempt from that test.
void ObjectAccess::CollectObjArbDataFor(Pint o, Mint mesh, Tab<Pint>& out) const {
    const bool holds = NObjArbVertIdxs(o) > 0 || NObjArbWeights(o) > 0 || NObjArbFaceIdxs(o) > 0;
    if (holds && IsObjArbMeshStamp(o, mesh)) out.Append(o);
    for (int i = 0, k = NObjArbChildren(o); i < k; i++) {
        Pint c = GetObjArbChild(o, i);
        if (c >= 0 && c != o && !IsArbChildOf(o, c) && NObjMesh(c) == 0) CollectObjArbDataFor(c, mesh, out);
    }
}

// ---- Weight map settings ----

void ObjectAccess::GetObjArbVtxWeightFileName(Pint o, RString& name, RString& stamp) const {
    App().GetRS(name, kObj, o, kArbWeightFile);
    App().GetRS(stamp, kObj, o, kArbWeightStamp);
}

namespace {

void ArbFileStampText(const char* path, RString& out) {
    struct stat st {};
    // A null path or a file that cannot be examined gets the current time instead of a
    // modification time.
    time_t when = (path && stat(path, &st) == 0) ? st.st_mtime : time(nullptr);
    struct tm local {
    }, utc{};
    localtime_r(&when, &local);
    gmtime_r(&when, &utc);
    char a[256], b[256];
    // strftime returns 0 when the text does not fit and leaves the buffer undefined, so it is
    // ended by hand before SPrintf reads it.
    if (!strftime(a, sizeof a, "%Y-%m-%dT%H:%M:%S", &local)) a[0] = 0;
    if (!strftime(b, sizeof b, " (%Y-%m-%dT%H:%M:%SGMT)", &utc)) b[0] = 0;
    out.SPrintf("%s%s", a, b);
}

}  // namespace

void ObjectAccess::SetObjArbVtxWeightFileName(Pint o, const char* path) {
    // The stamp records the file's time at this call; a later change to the file does not alter
    // it.
    RString stamp;
    ArbFileStampText(path, stamp);
    App().SetS(path ? path : "", kObj, o, kArbWeightFile);
    App().SetS(stamp, kObj, o, kArbWeightStamp);
}

int ObjectAccess::GetObjArbVtxWeightChan(Pint o) const { return App().GetI(kObj, o, kArbWeightChannel); }
void ObjectAccess::SetObjArbVtxWeightChan(Pint o, int c) { App().SetI(c, kObj, o, kArbWeightChannel); }

// ---- Errors ----

double ObjectAccess::GetObjArbFrameError(Pint o, int frame) const {
    return App().GetF(kObj, o, kArbFrameError, frame);
}

void ObjectAccess::SetObjArbFrameError(Pint o, int frame, double e) {
    App().SetF(float(e), kObj, o, kArbFrameError, frame);
}

// Stores and returns the root mean square of the errors over the shot's frames. Errors 3 and 4
// with one negative frame give sqrt((9 + 16) / 2), about 3.54. With no usable frame the total is
// 0, and that is stored as well.
double ObjectAccess::UpdateObjArbTotalError(Pint o) {
    CvxI& app = App();
    const int count = app.GetCount(kObj, o, kArbFrameError);
    double total = 0;
    if (count > 0) {
        const ShInt shot = GetObjShot(o);
        // Compared first, so a shot ending at INT_MAX cannot wrap.
        const int shotEnd = app.GetShotEnd(shot), end = shotEnd < count ? shotEnd + 1 : count;
        double sum = 0;
        int n = 0;
        // The range is cut to the stored frames, and end is exclusive: a shot ending at 9 stops at
        // 10 with 20 errors stored, but at 5 with only 5.
        for (int f = std::max(0, app.GetShotStart(shot)); f < end; f++) {
            double e = GetObjArbFrameError(o, f);
            // A negative value marks a frame without a usable error, so it enters neither the sum
            // nor the count.
            if (e < 0) continue;
            sum += e * e;
            n++;
        }
        if (n) total = std::sqrt(sum / n);
    }
    SetSolverSceneError(o, total);
    return total;
}

// ---- Centre of gravity ----

Vector ObjectAccess::GetObjArbCOG(Pint o, int frame) {
    CvxI& app = App();
    Vector sum(0, 0, 0);
    const Mint base = GetObjArbBaseMesh(o);
    if (base < 0) return sum;
    // The frame's drawing geometry: scaled, through any vertex cache and bone
    // deformation, so the centre follows the mesh as it moves.
    GMCache* cache = app.GetGMCache(base, frame);
    if (!cache) return sum;
    // Vertices may be held as doubles or floats; they are loaded only when neither is there, and
    // the test is repeated below in case loading brought none.
    if (!cache->dVerts && !cache->fVerts) cache->LoadVertices(0);
    const int n = cache->nVerts;
    if (n <= 0 || (!cache->dVerts && !cache->fVerts)) return sum;
    auto at = [cache](int i) { return cache->Vtx(i); };
    double divisor = 0;
    const int listed = NObjArbVertIdxs(o);
    // The listed vertices are used only when the base mesh belongs to another object and the stamp
    // still fits. An object's own mesh, or lists that no longer match, give the plain average of
    // all vertices.
    if (app.GetMeshObject(base) != o && IsObjArbMeshStamp(o, base) && listed > 0) {
        const int weighted = NObjArbWeights(o) > 0;
        for (int i = 0; i < listed; i++) {
            const int k = GetObjArbVertIdx(o, i);
            if (k < 0 || k >= n) continue;
            const double w = weighted ? GetObjArbVertWei(o, i) : 1.0;
            // A vertex at x = 0 with weight 1 and one at x = 10 with weight 3 give 30 / 4 = 7.5.
            sum += at(k) * w;
            divisor += w;
        }
    } else {
        for (int i = 0; i < n; i++) sum += at(i);
        divisor = n;
    }
    // Weights that add up to zero, or a list with no index in range, would divide by zero, so the
    // sum is returned as it is.
    return divisor != 0 ? sum / divisor : sum;
}
