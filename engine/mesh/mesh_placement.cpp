// Where a mesh is: its net transform (far meshes follow only their object's
// position), world vertices and boxes, pivot editing, the stored boxes and
// texture ranges, deleting faces and vertices without renumbering,
// illumination keys, the file stamp and the texture reset.

#include "engine/mesh/mesh_placement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_geometry.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Works between three coordinate levels: stored vertices, those multiplied by the mesh's scale,
// and world space, reached through the net transform that GetMeshNetTrans builds and the setters
// invert. Points stand on the left of a product, so in A * B the effect of A comes first. Edits of
// a whole list read the store's list, build a complete replacement and hand it over with SetTree,
// and the stored box or range is then brought into line. Deletions gather what they need to know
// about the old lists before their first change. The remaining methods read and write keys or
// single attributes of the same mesh.
constexpr int kMesh = kClassMesh;
constexpr int kPrefPivotSnap = 289;

// 1/v per component, 0 for a zero component.
Vector Reciprocal(const Vector& v) {
    // A scale of 0 along an axis has no inverse, and the 0 keeps infinities out of the vertices:
    // scale (2, 0, 4) gives (0.5, 0, 0.25).
    return Vector(v.x != 0 ? 1 / v.x : 0, v.y != 0 ? 1 / v.y : 0, v.z != 0 ? 1 / v.z : 0);
}

// A new list of n elements copied from src; null when out of memory.
ListHdr* NewList(int type, const void* dflt, int len, const void* src, int n) {
    // With n of 0 or less the result is a valid empty list and src is never read, so the data() of
    // an empty vector may be passed.
    auto* list = new ListHdr(type, dflt, len);
    if (n > 0) {
        if (!list->Accommodate(n)) {
            delete list;
            return nullptr;
        }
        std::memcpy(list->items, src, size_t(n) * size_t(len));
        list->count = n;
    }
    return list;
}

// The pointer leads into the store's own list and can be null, so the loops test it before
// reading. Edits copy from it into a separate vector before SetTree replaces the list.
const Vector* VertexPtr(const CvxI& app, Mint m) {
    return static_cast<const Vector*>(
        app.GetQuickListPtr(kTypeVector, sizeof(Vector), kMesh, m, kMeshAttrVertices, 0));
}

}  // namespace

// ---- Net transform ----

void MeshAccess::GetMeshNetTrans(Mint m, int frame, Transform& out) {
    // Set before the check, so the caller has a defined transform even when the mesh is refused. A
    // mesh whose object index is out of range ends up with just its own transform.
    out = Transform(1.0);
    if (!MeshCheck(m, "GetMeshNetTrans")) return;
    out = GetMeshTrans(m);
    const Pint o = GetMeshObject(m);
    if (o < 0 || o >= App().NObj()) return;
    const Transform ot = App().GetObjTrans(o, frame);
    // The object's rotation never reaches a far mesh. With the mesh at offset (10, 0, 0) and the
    // object at (5, 0, 0) the net offset is (15, 0, 0), however the object is turned.
    if (GetMeshIsFar(m))
        out.SetOffset(out.Offset() + ot.Offset());
    else
        out = out * ot;
}

// Solves GetMeshNetTrans for the mesh's own transform: net = own * ot gives own = t * ot.Inv(),
// and for a far mesh the offsets are subtracted. The two methods must branch alike, or a transform
// that is set would not be read back. A locked mesh is left as it is.
void MeshAccess::SetMeshNetTrans(Mint m, int frame, const Transform& t) {
    if (!MeshCheck(m, "SetMeshNetTrans") || !MeshUnlocked(m)) return;
    Transform own = t;
    const Pint o = GetMeshObject(m);
    if (o >= 0 && o < App().NObj()) {
        const Transform ot = App().GetObjTrans(o, frame);
        if (GetMeshIsFar(m))
            own.SetOffset(t.Offset() - ot.Offset());
        else
            own = t * ot.Inv();
    }
    SetMeshTrans(m, own);
}

// Scale comes first and the net transform second; SetMeshVertexWorld undoes them in the opposite
// order. A refused mesh yields the origin.
void MeshAccess::GetMeshVertexWorld(Mint m, int i, Vector& out, int frame) {
    out = Vector(0, 0, 0);
    if (!MeshCheck(m, "GetMeshVertexWorld")) return;
    Transform net;
    GetMeshNetTrans(m, frame, net);
    Vector v;
    GetMeshVertex(m, i, v);
    out = Mul(v, GetMeshScale(m)) * net;
}

void MeshAccess::SetMeshVertexWorld(Mint m, int i, const Vector& w, int frame) {
    if (!MeshElemCheck(m, kMeshAttrVertices, i, "SetMeshVertexWorld")) return;
    Transform net;
    GetMeshNetTrans(m, frame, net);
    // On an axis with scale 0 the stored coordinate becomes 0, since no value there could reach
    // the requested world position.
    SetMeshVertex(m, i, Mul(w * net.Inv(), Reciprocal(GetMeshScale(m))));
}

// Transforms every vertex instead of the corners of the stored box, so the result stays tight when
// the mesh is rotated. The extra transform acts after the net one. A mesh without vertices returns
// EmptyMeshBox() unchanged.
void MeshAccess::GetMeshWorldBBox(Mint m, int frame, const Transform& extra, BBox& out) {
    out = EmptyMeshBox();
    if (!MeshCheck(m, "GetMeshWorldBBox")) return;
    Transform net;
    GetMeshNetTrans(m, frame, net);
    const Transform M = net * extra;
    const Vector s = GetMeshScale(m);
    const int n = NMeshVertex(m);
    const Vector* v = VertexPtr(App(), m);
    for (int i = 0; v && i < n; i++) {
        const Vector w = Mul(v[i], s) * M;
        for (int a = 0; a < 3; a++) {
            if (w[a] < out.lo[a]) out.lo[a] = w[a];
            if (w[a] > out.hi[a]) out.hi[a] = w[a];
        }
    }
}

// Shifts the stored coordinates, which are unscaled, so d must be unscaled too. The mesh's
// transform is not adjusted here: SetMeshPivotWorld makes up for the shift itself.
void MeshAccess::MeshOffsetVertices(Mint m, const Vector& d) {
    if (!MeshCheck(m, "MeshOffsetVertices")) return;
    const int n = NMeshVertex(m);
    const Vector* v = VertexPtr(App(), m);
    std::vector<Vector> moved(static_cast<size_t>(n > 0 ? n : 0));
    for (int i = 0; v && i < n; i++) moved[size_t(i)] = v[i] + d;
    const Vector zero(0, 0, 0);
    ListHdr* list = NewList(kTypeVector, &zero, sizeof zero, moved.data(), n);
    // Without memory both the vertices and the box stay as they were, so they still agree.
    if (!list) return;
    App().SetTree(list, kMesh, m, kMeshAttrVertices);
    // A pure shift moves the box by the same d, so no second pass over the vertices is needed. The
    // result is as exact as the stored box was before.
    BBox b;
    GetMeshBoundBox(m, b);
    b.lo += d;
    b.hi += d;
    SetMeshBoundBox(m, b);
}

// Gives the mesh a new origin and orientation while its vertices keep their world positions. A
// turned pivot rewrites the vertices through R; a merely moved one shifts them and may snap to the
// box or to a vertex.
void MeshAccess::SetMeshPivotWorld(Mint m, int frame, const Transform& P) {
    if (!MeshCheck(m, "SetMeshPivotWorld")) return;
    // A locked mesh refuses the whole edit rather than rewriting its vertices
    // and then having its transform refused.
    if (!MeshUnlocked(m)) return;
    CvxI& app = App();
    Transform N;
    GetMeshNetTrans(m, frame, N);
    // Takes scaled vertices from the old pivot's space to the new one's. Since R * P equals N, v *
    // s * N stays the same world point once P becomes the net transform.
    const Transform R = N * P.Inv();
    const Vector s = GetMeshScale(m), sInv = Reciprocal(s);
    const int n = NMeshVertex(m);
    Vector a;
    R.ToXYZ(a);
    // R.ToXYZ yields the rotation as angles; a length up to 1e-6 is rounding noise and counts as
    // no rotation, which keeps the snapping branch available.
    if (Length(a) > 1e-6) {
        const Vector* v = VertexPtr(app, m);
        std::vector<Vector> out(static_cast<size_t>(n > 0 ? n : 0));
        // R works on scaled coordinates, so the scale is applied before it and divided out again
        // for storage.
        for (int i = 0; v && i < n; i++) out[size_t(i)] = Mul(Mul(v[i], s) * R, sInv);
        const Vector zero(0, 0, 0);
        if (ListHdr* list = NewList(kTypeVector, &zero, sizeof zero, out.data(), n))
            app.SetTree(list, kMesh, m, kMeshAttrVertices);
        if (MeshHasVertexNormals(m)) {
            const int nn = MeshListCount(m, kMeshAttrNormals);
            const auto* nv = static_cast<const Vector*>(
                app.GetQuickListPtr(kTypeVector, sizeof(Vector), kMesh, m, kMeshAttrNormals, 0));
            std::vector<Vector> normals(static_cast<size_t>(nn));
            for (int i = 0; nv && i < nn; i++) {
                Vector q = Mul(MapNoTrans(Mul(nv[i], s), R), sInv);
                const double l = Length(q);
                // A zero normal is stored as it is, because dividing by its length would give NaN.
                if (l != 0) q = q / l;
                normals[size_t(i)] = q;
            }
            const Vector zUp(0, 0, 1);
            if (ListHdr* list = NewList(kTypeVector, &zUp, sizeof zUp, normals.data(), nn))
                app.SetTree(list, kMesh, m, kMeshAttrNormals);
        }
        // Rotation changes which vertices are outermost, so the box is measured again from the new
        // list rather than shifted.
        CalcMeshBoundBox(m);
        SetMeshNetTrans(m, frame, P);
        FlushGMC(m);
        return;
    }

    // Only the origin moves: the offset in unscaled vertex coordinates that
    // brings the new pivot to the origin, snapped to the box and to vertices.
    const Vector t = P.Offset() * N.Inv();
    Vector d(s.x != 0 ? -t.x / s.x : 0, s.y != 0 ? -t.y / s.y : 0, s.z != 0 ? -t.z / s.z : 0);
    const double k = PrefD(kPrefPivotSnap);
    BBox B;
    GetMeshBoundBox(m, B);
    Vector tol;
    for (int ax = 0; ax < 3; ax++) {
        // Where the box would lie on this axis after the shift. The high side is tried first, then
        // the low side, then the middle, and the first within tolerance is moved exactly onto 0.
        // With k = 0.05, a box from 0 to 10 and d = -9.8, hi is 0.2 and the tolerance 0.5, so d
        // becomes -10. An axis without extent has tolerance 0 and does not snap.
        const double lo = B.lo[ax] + d[ax], hi = B.hi[ax] + d[ax];
        tol[ax] = (B.hi[ax] - B.lo[ax]) * k;
        if (tol[ax] > std::fabs(hi))
            d[ax] -= hi;
        else if (tol[ax] > std::fabs(lo))
            d[ax] -= lo;
        else if (tol[ax] > std::fabs((lo + hi) / 2))
            d[ax] -= (lo + hi) / 2;
    }
    // Looks for the vertex nearest to the new origin, measured after the box snapping, among those
    // within tolerance on all three axes.
    const Vector* v = VertexPtr(app, m);
    double best = 1e20;
    int found = -1;
    for (int i = 0; v && i < n; i++) {
        const Vector q = v[i] + d;
        if (std::fabs(q.x) < tol.x && std::fabs(q.y) < tol.y && std::fabs(q.z) < tol.z && Length(q) < best) {
            best = Length(q);
            found = i;
        }
    }
    // A vertex wins over the box: d is replaced on every axis, so that vertex lands exactly on the
    // origin. The value is copied out here, before MeshOffsetVertices replaces the list v points
    // into.
    if (found >= 0) d = -v[found];
    MeshOffsetVertices(m, d);
    FlushGMC(m);
    Transform net = P;
    // Snapping may have changed d, so the offset comes from d and not from P. The new origin was
    // -d in old coordinates; with scale 2, d = (-3, 0, 0) and an unrotated N at (10, 0, 0), the
    // pivot goes to (16, 0, 0) and the vertices stay in place in the world.
    net.SetOffset(-Mul(s, d) * N);
    SetMeshNetTrans(m, frame, net);
}

// ---- Boxes and ranges ----

void MeshAccess::CalcMeshBoundBox(Mint m) {
    if (!MeshCheck(m, "CalcMeshBoundBox")) return;
    BBox b = EmptyMeshBox();
    const int n = NMeshVertex(m);
    const Vector* v = VertexPtr(App(), m);
    for (int i = 0; v && i < n; i++)
        for (int a = 0; a < 3; a++) {
            if (v[i][a] < b.lo[a]) b.lo[a] = v[i][a];
            if (v[i][a] > b.hi[a]) b.hi[a] = v[i][a];
        }
    SetMeshBoundBox(m, b);
}

namespace {

void AccumulateRange(const PoinT* c, int n, PoinT& lo, PoinT& hi) {
    // The limits start inverted so that the first coordinate replaces both. With n = 0 they stay
    // inverted, lo above hi.
    lo = PoinT(1e10, 1e10);
    hi = PoinT(-1e10, -1e10);
    for (int i = 0; i < n; i++) {
        if (c[i].x < lo.x) lo.x = c[i].x;
        if (c[i].y < lo.y) lo.y = c[i].y;
        if (c[i].x > hi.x) hi.x = c[i].x;
        if (c[i].y > hi.y) hi.y = c[i].y;
    }
}

}  // namespace

void MeshAccess::CalcMeshTextureRange(Mint m) {
    if (!MeshCheck(m, "CalcMeshTextureRange")) return;
    const int n = MeshListCount(m, kMeshAttrTexCoords);
    const auto* c = static_cast<const PoinT*>(
        App().GetQuickListPtr(kTypePoint, sizeof(PoinT), kMesh, m, kMeshAttrTexCoords, 0));
    // Without coordinates the range already stored is kept.
    if (n == 0 || !c) return;
    PoinT lo, hi;
    AccumulateRange(c, n, lo, hi);
    App().SetP(lo, kMesh, m, kMeshAttrTexLo);
    App().SetP(hi, kMesh, m, kMeshAttrTexHi);
}

// Stretches the coordinates so that they fill 0 to 1 in both directions. Coordinates with u from
// 0.2 to 0.7 get a factor of 2, so u = 0.45 becomes 0.5.
void MeshAccess::CropMeshTextureCoords(Mint m) {
    if (!MeshCheck(m, "CropMeshTextureCoords")) return;
    // Measured afresh, since the stored range may be older than the coordinates and would then map
    // them outside 0 to 1.
    CalcMeshTextureRange(m);
    PoinT lo, hi;
    GetMeshTextureRange(m, lo, hi);
    const int n = MeshListCount(m, kMeshAttrTexCoords);
    const auto* c = static_cast<const PoinT*>(
        App().GetQuickListPtr(kTypePoint, sizeof(PoinT), kMesh, m, kMeshAttrTexCoords, 0));
    std::vector<PoinT> out(static_cast<size_t>(n));
    if (n > 0 && c) {
        // Coordinates that share one u or one v span nothing to stretch: they stay.
        if (hi.x == lo.x || hi.y == lo.y) return;
        const PoinT f(1 / (hi.x - lo.x), 1 / (hi.y - lo.y));
        for (int i = 0; i < n; i++) out[size_t(i)] = PoinT((c[i].x - lo.x) * f.x, (c[i].y - lo.y) * f.y);
        const PoinT origin(0, 0);
        if (ListHdr* list = NewList(kTypePoint, &origin, sizeof origin, out.data(), n))
            App().SetTree(list, kMesh, m, kMeshAttrTexCoords);
    }
    // The range is measured from the new coordinates, so rounding in the stretch shows up in it
    // too. With no coordinates the inverted limits are stored.
    AccumulateRange(out.data(), n, lo, hi);
    App().SetP(lo, kMesh, m, kMeshAttrTexLo);
    App().SetP(hi, kMesh, m, kMeshAttrTexHi);
}

// ---- Deleting without renumbering ----

namespace {

// The hierarchy objects whose per-vertex data hold for m. Removing faces
// moves no vertex, so their data stay right; only the face counts of their
// stamp and their lists of closed faces need to follow, or the stamp would
// fail and the bones stop driving the mesh.
Tab<Pint> ArbDataHolders(const CvxI& app, Mint m) {
    Tab<Pint> holders;
    const Pint o = app.GetMeshObject(m);
    if (o >= 0 && o < app.NObj()) app.CollectObjArbDataFor(o, m, holders);
    return holders;
}

void ArbFacesRemoved(CvxI& app, Mint m, const Tab<Pint>& holders) {
    for (Pint o : holders) app.UpdateObjArbVFData(o, m, nullptr, nullptr);
}

}  // namespace

void MeshAccess::DeleteFacet(Mint m, int f) {
    if (!MeshElemExists(m, kMeshAttrFaces, f, "DeleteFacet")) return;
    CvxI& app = App();
    // Collected before the face goes, while the data still match the mesh; ArbFacesRemoved then
    // updates exactly these objects.
    const Tab<Pint> holders = ArbDataHolders(app, m);
    app.Delete(1, kMesh, m, kMeshAttrFaces, f);
    // The flag list may be shorter than the face list, and a face beyond its end has no flag to
    // remove.
    if (f < MeshListCount(m, kMeshAttrSelFaceFlags)) app.Delete(1, kMesh, m, kMeshAttrSelFaceFlags, f);
    // Runs from the end so that a deletion does not shift entries still to be visited. Faces above
    // f have moved down by one: deleting face 5 turns the selection 2, 5, 7 into 2, 6.
    for (int i = MeshListCount(m, kMeshAttrSelFace) - 1; i >= 0; i--) {
        const int e = IntListElem(m, kMeshAttrSelFace, i);
        if (e == f)
            app.Delete(1, kMesh, m, kMeshAttrSelFace, i);
        else if (e > f)
            app.SetI(e - 1, kMesh, m, kMeshAttrSelFace, i);
    }
    ArbFacesRemoved(app, m, holders);
}

void MeshAccess::DeleteSelectedFaces(Mint m) {
    if (!MeshCheck(m, "DeleteSelectedFaces") || NSelMeshFace(m) == 0) return;
    CvxI& app = App();
    const Tab<Pint> holders = ArbDataHolders(app, m);
    const int n = NMeshFace(m);
    const int flags = MeshListCount(m, kMeshAttrSelFaceFlags);
    auto notDeleted = [&] {
        if (!loggia) return;
        RString line;
        line.SPrintf("Faces of mesh %d not deleted: the store could not record the change", m);
        loggia->ReportLogged(line);
    };
    Tab<Face> kept;
    for (int i = 0; i < n; i++) {
        // A face past the end of the flag list counts as not selected and is kept.
        if (i < flags && IntListElem(m, kMeshAttrSelFaceFlags, i)) continue;
        Face f;
        GetMeshFace(m, i, f);
        // Nothing has been changed up to here, so running out of memory needs no undoing.
        if (kept.Append(f) < 0) return notDeleted();
    }
    // The clear and the kept faces are one change: a list the store cannot
    // make or record takes the clear back, or the mesh would be left with no
    // faces (or a face selection over faces it no longer has).
    const int mark = app.pending.Count();
    ClearMeshFaces(m);
    const Face none{0, -1, -1, -1};
    // The replacement is made only if the clear really emptied the selection and took one flag per
    // face: 10 faces and 12 flags must leave 2. Otherwise the list stays null and the change is
    // taken back below.
    ListHdr* list = MeshListCount(m, kMeshAttrSelFace) == 0 &&
                            MeshListCount(m, kMeshAttrSelFaceFlags) == flags - std::min(n, flags)
                        ? NewList(kTypeFace, &none, sizeof none, kept.begin(), kept.Count())
                        : nullptr;
    if (!list || !app.SetTree(list, kMesh, m, kMeshAttrFaces)) {
        app.TakeBackSince(mark);
        return notDeleted();
    }
    ArbFacesRemoved(app, m, holders);
}

// Removes the vertex and its entries in the parallel lists but leaves the faces' corner indices
// alone. An index k at or above v afterwards means the vertex that was at k + 1, so a caller that
// keeps such faces must allow for it.
void MeshAccess::DeleteRawVertex(Mint m, int v) {
    if (!MeshElemExists(m, kMeshAttrVertices, v, "DeleteRawVertex")) return;
    const int nv = NMeshVertex(m);
    Tab<int> lists;
    for (int a : {kMeshAttrNormals, kMeshAttrTexCoords, kMeshAttrVertexColors})
        if (MeshListCount(m, a) > 0) lists.Append(a);
    // These lists follow the vertices only when they have one entry for each, which must be judged
    // against the count before the deletion; that is why the lists are chosen first.
    for (int a : {kMeshAttrOrigVtx, kMeshAttrOrigNorm, kMeshAttrOrigTex})
        if (MeshListCount(m, a) == nv) lists.Append(a);
    App().Delete(1, kMesh, m, kMeshAttrVertices, v);
    for (int a : lists)
        if (v < MeshListCount(m, a)) App().Delete(1, kMesh, m, a, v);
}

// ---- Illumination ----

Vector MeshAccess::GetMeshIllumination(Mint m, int frame) {
    Vector v(1, 1, 1);
    if (!MeshCheck(m, "GetMeshIllumination")) return v;
    // Each channel has its own key track, and the attribute numbers of the three must be
    // consecutive. Negative values read as 0, while values above 1 are passed on for bright
    // lights.
    for (int c = 0; c < 3; c++) {
        KeyAccessor k(1, &App(), kMesh, m, kMeshAttrIllumRed + c);
        const double g = k.GetDbl(frame);
        v[c] = g < 0 ? 0 : g;
    }
    return v;
}

int MeshAccess::GetMeshIlluminationColor(Mint m, int frame) {
    const Vector v = GetMeshIllumination(m, frame);
    int out = 0;
    // A channel above 1 (a bright light) saturates: its low 8 bits would
    // draw 1.2 as 50.
    for (int c = 0; c < 3; c++) out |= int(std::min(std::lrint(v[c] * 255), 255L)) << (8 * c);
    return out;
}

// Stores the channels as given; the limit at 0 applies on reading, in GetMeshIllumination.
void MeshAccess::SetMeshIllumination(Mint m, int frame, const Vector& c) {
    if (!MeshCheck(m, "SetMeshIllumination")) return;
    for (int i = 0; i < 3; i++) {
        KeyAccessor k(1, &App(), kMesh, m, kMeshAttrIllumRed + i);
        k.SetKeyDbl(frame, c[i]);
    }
}

void MeshAccess::SetMeshIlluminationColor(Mint m, int frame, int colour) {
    SetMeshIllumination(
        m, frame,
        Vector((colour & 0xff) / 255.0, ((colour >> 8) & 0xff) / 255.0, ((colour >> 16) & 0xff) / 255.0));
}

// With the keys gone IsMeshIlluminated answers 0, and GetMeshNetColor returns to the mesh's plain
// colour.
void MeshAccess::ClearMeshIllumination(Mint m) {
    if (!MeshCheck(m, "ClearMeshIllumination")) return;
    for (int i = 0; i < 3; i++) {
        KeyAccessor k(1, &App(), kMesh, m, kMeshAttrIllumRed + i);
        k.DeleteKeys(0, kDeleteAllKeys, 0);
    }
}

int MeshAccess::IsMeshIlluminated(Mint m) {
    if (!MeshCheck(m, "IsMeshIlluminated")) return 0;
    for (int i = 0; i < 3; i++) {
        KeyAccessor k(1, &App(), kMesh, m, kMeshAttrIllumRed + i);
        // One key in any channel is enough; GetMeshNetColor then takes all three channels from the
        // illumination.
        if (k.NKey() > 0) return 1;
    }
    return 0;
}

int MeshAccess::GetMeshNetColor(Mint m, int frame) {
    return IsMeshIlluminated(m) ? GetMeshIlluminationColor(m, frame) : GetMeshColor(m);
}

// ---- File stamp ----

void MeshAccess::SetMeshFile(Mint m, const char* file, const char* stamp) {
    if (!MeshCheck(m, "SetMeshFile")) return;
    App().SetS(file ? file : "", kMesh, m, kMeshAttrFile);
    // A stamp from the caller is stored word for word. Without one, the current time is written as
    // local time followed by the same moment in GMT in parentheses.
    if (stamp) {
        App().SetS(stamp, kMesh, m, kMeshAttrFileStamp);
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{}, utc{};
    // The _r variants fill the caller's structs; localtime and gmtime may share one static buffer,
    // so the second call could overwrite the first.
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    char a[256], b[256];
    std::strftime(a, sizeof a, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(b, sizeof b, " (%Y-%m-%dT%H:%M:%SGMT)", &utc);
    RString text = a;
    text += b;
    App().SetS(text, kMesh, m, kMeshAttrFileStamp);
}

// ---- Texture reset ----

void MeshAccess::ResetMeshTexture(Mint m, int flags) {
    if (!MeshCheck(m, "ResetMeshTexture")) return;
    CvxI& app = App();
    if (flags & 1) {
        app.SetS("", kMesh, m, kMeshAttrTexFile);
        app.SetI(0, kMesh, m, kMeshAttrTexFlip);
        app.SetI(0, kMesh, m, kMeshAttrTexCreate);
        app.SetI(2, kMesh, m, kMeshAttrTexAlpha);
        app.SetI(0, kMesh, m, kMeshAttrTexGarbage);
        app.SetI(0, kMesh, m, kMeshAttrTexBlocking);
        app.SetI(1024, kMesh, m, kMeshAttrTexWidth);
        app.SetI(1024, kMesh, m, kMeshAttrTexHeight);
        app.SetI(0, kMesh, m, kMeshAttrTexFormat);
        app.SetI(1, kMesh, m, kMeshAttrTexFilter);
        app.SetI(-1, kMesh, m, kMeshAttrTexShot);
        app.SetS("", kMesh, m, kMeshAttrTexCompress);
        Vector tweak;
        // The scene's defaults are copied into the mesh at this moment, so a later change to them
        // does not alter a mesh that was already reset.
        app.GetV(tweak, kClassScene, kMeshSceneTexDefaults);
        app.SetV(tweak, kMesh, m, kMeshAttrTexAlphaTweak);
        app.Set(kTypeTexture, nullptr, 0, kMesh, m, kMeshAttrTexImage);
        app.Set(kTypeTextureAlpha, nullptr, 0, kMesh, m, kMeshAttrTexAlphaValues);
        const int32_t none = -1, onAtZero = int32_t(0x80000000u);
        // The list is set up with -1 as its default element, then a single key with just the top
        // bit set is written at index 0.
        app.SetList(kTypeEnableKey, &none, sizeof none, kMesh, m, kMeshAttrTexEnable);
        app.Set(kTypeEnableKey, &onAtZero, sizeof onAtZero, kMesh, m, kMeshAttrTexEnable, 0);
    }
    if (flags & 2) app.SetD(0.1, kMesh, m, kMeshAttrTexTilt);
    if (flags & 4) app.Set(kTypeTexture, nullptr, 0, kMesh, m, kMeshAttrTexCompact);
}

void MeshAccess::ResetMeshTextureSceneDefaults() {
    App().SetV(Vector(0, 1, 1), kClassScene, kMeshSceneTexDefaults);
}
