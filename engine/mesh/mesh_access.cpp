// The mesh record: creation, cloning and deletion, the plain fields, the
// per-vertex and per-face lists, clearing, and the selections.

#include "engine/mesh/mesh_access.h"

#include <cstdio>
#include <cstring>

#include "engine/mesh/gl_mesh_cache.h"
#include "engine/mesh/mesh_records.h"
#include "engine/platform/loggia.h"
#include "engine/platform/placeholders.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kMesh = kClassMesh;
constexpr int kPrefShadowLevel = 22;
// Attribute of a shot record that holds its RUID; GetMeshIlluminationShot searches the shots by
// it.
constexpr int kShotIDAttr = 105;

// With no loggia the text is dropped, and the refusing method still returns its fallback value.
void LogRefusal(const char* text) {
    if (loggia) loggia->ReportLogged(text);
}

}  // namespace

// The store calls (GetI, SetTree, Delete and so on) are reached through the derived object. The
// downcast is valid because the object is a CvxI; a MeshAccess standing alone would make it
// undefined behaviour.
CvxI& MeshAccess::App() { return static_cast<CvxI&>(*this); }
const CvxI& MeshAccess::App() const { return static_cast<const CvxI&>(*this); }

// ---- Checks ----

int MeshAccess::MeshCheck(Mint m, const char* op) const {
    // Valid handles run from 0 to n - 1, so with no mesh table every handle is refused. op is the
    // name of the calling method, so the log tells which call was given the bad handle.
    const int n = NMesh();
    if (m >= 0 && m < n) return 1;
    char text[160];
    // snprintf cuts the text to the buffer and still terminates it, so a long op shortens the
    // message instead of overrunning it.
    std::snprintf(text, sizeof text, "%s: there is no mesh %d (the scene has %d); nothing done.", op, m, n);
    LogRefusal(text);
    return 0;
}

// The gate for the element setters. It runs before EnsureMeshList, so a refused index does not
// create a list as a side effect.
int MeshAccess::MeshElemCheck(Mint m, int attr, int i, const char* op) const {
    if (!MeshCheck(m, op)) return 0;
    const int n = MeshListCount(m, attr);
    // i == n is let through on purpose: it is the slot just past the end, by which a setter
    // appends. For a list of 3, indices 0 to 3 pass and 4 is refused. A missing list counts as 0,
    // so there only index 0 passes.
    if (i >= 0 && i <= n) return 1;
    char text[160];
    std::snprintf(text, sizeof text, "%s: index %d is outside mesh %d's list of %d; nothing done.", op, i, m,
                  n);
    LogRefusal(text);
    return 0;
}

// The strict form of MeshElemCheck: the element must already be there, so i == n is refused. The
// selection setters use it, since selecting a vertex or face must not bring one into being.
int MeshAccess::MeshElemExists(Mint m, int attr, int i, const char* op) const {
    if (!MeshCheck(m, op)) return 0;
    const int n = MeshListCount(m, attr);
    if (i >= 0 && i < n) return 1;
    char text[160];
    std::snprintf(text, sizeof text, "%s: index %d is outside mesh %d's list of %d; nothing done.", op, i, m,
                  n);
    LogRefusal(text);
    return 0;
}

// A missing list, or a node of another type, counts as 0, so callers need not tell an absent list
// from an empty one. The mesh handle is not checked here; callers do that first.
int MeshAccess::MeshListCount(Mint m, int attr) const {
    return App().GetSafeType(kMesh, m, attr) == kNodeList ? App().GetCount(kMesh, m, attr) : 0;
}

// Creates the list only when none is there; an existing list keeps its elements and its own
// default. dflt and len describe one element, so len must be the size that belongs to type.
void MeshAccess::EnsureMeshList(Mint m, int attr, int type, const void* dflt, int len) {
    if (App().GetSafeType(kMesh, m, attr) != kNodeList) App().SetList(type, dflt, len, kMesh, m, attr);
}

// Returns 1 when the mesh may be changed, otherwise reports the lock and returns 0. It reads the
// record without checking m, so callers put MeshCheck before it.
int MeshAccess::MeshUnlocked(Mint m) {
    if (!App().GetI(kMesh, m, kMeshAttrLock)) return 1;
    App().ReportLocked();
    return 0;
}

// ---- Creation and deletion ----

int MeshAccess::NMesh() const { return App().GetSafeType(kMesh) == kNodeTable ? App().GetCount(kMesh) : 0; }

// An exact, case-sensitive comparison over the whole mesh table. A null name counts as not taken.
int MeshAccess::MeshNameExists(const char* name) const {
    if (!name) return 0;
    RString other;
    for (Mint m = 0, n = NMesh(); m < n; m++) {
        App().GetRS(other, kMesh, m, kMeshAttrName);
        if (std::strcmp(other, name) == 0) return 1;
    }
    return 0;
}

// Appends a record and fills in its fields, so that later reads find a node of the right type. The
// new handle is the old mesh count, which is why the count is taken before the record is sprouted.
// -1 means that the table or the record could not be made.
Mint MeshAccess::NewMesh() {
    CvxI& app = App();
    if (app.GetSafeType(kMesh) != kNodeTable && !app.Sprout(kMesh)) return -1;
    const Mint m = NMesh();
    if (!app.Sprout(kMesh, m)) return -1;
    app.SetRUID(CreateNewRUID(), kMesh, m, kMeshAttrID);

    const Vector zero(0, 0, 0), zUp(0, 0, 1), ones(1, 1, 1);
    const PoinT origin(0, 0);
    // As a signed 32-bit value opaqueBlack is -16777216: the top byte is 0xff and the three colour
    // bytes are 0. It is the same default that GetMeshVertexColor falls back to.
    const int32_t none = -1, off = 0, opaqueBlack = int32_t(0xff000000u);
    const Face noFace{0, -1, -1, -1};
    app.SetS("Unknown", kMesh, m, kMeshAttrName);
    // Writing the field directly is right here because no object lists this mesh yet. Later
    // changes have to go through SetMeshObject, which keeps the object's side in step.
    app.SetI(-1, kMesh, m, kMeshAttrObject);
    app.SetI(1, kMesh, m, kMeshAttrShow);
    app.SetV(ones, kMesh, m, kMeshAttrScale);
    app.SetI(0, kMesh, m, kMeshAttrBackFace);
    app.SetI(0, kMesh, m, kMeshAttrNormalInvert);
    app.SetI(0xff00ff, kMesh, m, kMeshAttrColor);
    const Transform identity(1.0);
    app.Set(kTypeXform, &identity, sizeof identity, kMesh, m, kMeshAttrTrans);
    // The element passed to SetList is the list's default, which a read past the end returns. It
    // should match the fallback in the getter of the same list, or a missing list and a short one
    // would read differently.
    app.SetList(kTypeVector, &zero, sizeof zero, kMesh, m, kMeshAttrVertices);
    app.SetList(kTypeFace, &noFace, sizeof noFace, kMesh, m, kMeshAttrFaces);
    app.SetV(zero, kMesh, m, kMeshAttrBoxLo);
    app.SetV(zero, kMesh, m, kMeshAttrBoxHi);
    app.SetS("Custom", kMesh, m, kMeshAttrType);
    app.SetList(kTypeVector, &zUp, sizeof zUp, kMesh, m, kMeshAttrNormals);
    app.SetList(kTypePoint, &origin, sizeof origin, kMesh, m, kMeshAttrTexCoords);
    app.SetP(origin, kMesh, m, kMeshAttrTexLo);
    app.SetP(origin, kMesh, m, kMeshAttrTexHi);
    // Each selection is held twice: a list of selected indices, where -1 means none, and a list of
    // flags by element number, where 0 means not selected. SetSelFlag and ClearSel keep the two in
    // step.
    app.SetList(kTypeInt, &none, sizeof none, kMesh, m, kMeshAttrSelVtx);
    app.SetList(kTypeInt, &off, sizeof off, kMesh, m, kMeshAttrSelVtxFlags);
    app.SetList(kTypeInt, &none, sizeof none, kMesh, m, kMeshAttrSelFace);
    app.SetList(kTypeInt, &off, sizeof off, kMesh, m, kMeshAttrSelFaceFlags);
    app.SetI(-1, kMesh, m, kMeshAttrTextureObj);
    app.SetI(-1, kMesh, m, kMeshAttrTextureFrame);
    app.SetI(0, kMesh, m, kMeshAttrShadow);
    app.SetS("", kMesh, m, kMeshAttrFile);
    app.SetS("", kMesh, m, kMeshAttrFileStamp);
    app.SetD(1.0, kMesh, m, kMeshAttrOpacity);
    ResetMeshTexture(m, -1);
    const VertexTrackerLink noLink{-1, -1, -1};
    app.SetList(kTypeVertexTrackerLink, &noLink, sizeof noLink, kMesh, m, kMeshAttrLinks);
    const char noStroke[64] = {};
    app.SetList(kTypeStrokeHeader, noStroke, sizeof noStroke, kMesh, m, kMeshAttrStrokes);
    app.SetList(kTypePoint, &origin, sizeof origin, kMesh, m, kMeshAttrStrokePoints);
    app.SetI(-1, kMesh, m, kMeshAttrTypeNo);
    app.SetV(Vector(5, 5, 5), kMesh, m, kMeshAttrSegments);
    app.SetI(0, kMesh, m, kMeshAttrFar);
    TripleLink noTriple;
    // Setting all bytes to 0xff makes the integer fields read -1, meaning that the link names
    // nothing.
    std::memset(&noTriple, 0xff, sizeof noTriple);
    app.SetList(kTypeTripleLink, &noTriple, sizeof noTriple, kMesh, m, kMeshAttrTriLinks);
    app.Sprout(kMesh, m, kMeshAttrUser);
    app.SetList(kTypeInt, &opaqueBlack, sizeof opaqueBlack, kMesh, m, kMeshAttrVertexColors);
    app.SetI(0, kMesh, m, kMeshAttrShowVertices);
    app.SetRUID(0, kMesh, m, kMeshAttrPinShot);
    app.SetI(-1, kMesh, m, kMeshAttrPinFrame);
    app.SetI(3, kMesh, m, kMeshAttrPinFlags);
    app.SetList(kTypeVector, &zero, sizeof zero, kMesh, m, kMeshAttrPinPoints);
    app.SetList(kTypePoint, &origin, sizeof origin, kMesh, m, kMeshAttrPinImage);
    // A new mesh starts unlocked; otherwise the SetMeshScale and SetMeshObject calls that usually
    // follow, as in StoreGridMesh, would be refused.
    app.SetI(0, kMesh, m, kMeshAttrLock);
    app.SetS("", kMesh, m, kMeshAttrDeDupeFile);
    app.SetI(0, kMesh, m, kMeshAttrDeDupeState);
    // The default of -1 stands for "no original number", the same answer the getters give when the
    // list is missing.
    for (int a : {kMeshAttrOrigVtx, kMeshAttrOrigNorm, kMeshAttrOrigTex})
        app.SetList(kTypeInt, &none, sizeof none, kMesh, m, a);
    app.SetI(0, kMesh, m, kMeshAttrLitTexture);
    app.SetI(1, kMesh, m, kMeshAttrExportable);
    const GenKey full = MakeGenKey(1.0, 0, 0, -1, kKeyCorner);
    for (int a : {kMeshAttrIllumRed, kMeshAttrIllumGreen, kMeshAttrIllumBlue})
        app.SetList(kTypeGenKey, &full, sizeof full, kMesh, m, a);
    app.SetRUID(0, kMesh, m, kMeshAttrIllumShot);
    // The preference is copied at creation, so changing it later affects new meshes and leaves
    // existing ones as they are.
    app.SetD(PrefD(kPrefShadowLevel), kMesh, m, kMeshAttrShadowLevel);
    app.SetS("", kMesh, m, kMeshAttrVtxCache);
    app.SetI(1, kMesh, m, kMeshAttrVtxCacheAxes);
    app.SetI(0, kMesh, m, kMeshAttrVtxCacheOffset);
    return m;
}

// Copies the whole record of src to the end of the mesh table. The copy starts with the ID,
// object, lock and name of the source, and the steps below replace those that must differ. Returns
// the new handle, or -1 when src is missing or the copy could not be stored.
Mint MeshAccess::CloneMesh(Mint src) {
    if (!MeshCheck(src, "CloneMesh")) return -1;
    CvxI& app = App();
    const Pint obj = GetMeshObject(src);
    const Mint n = NMesh();
    NodeHdr* node = app.GetTree(kMesh, src);
    NodeHdr* copy = node ? node->Clone() : nullptr;
    if (!copy || !app.SetTree(copy, kMesh, n)) return -1;
    // The copied tree still carries the source's ID, and two meshes sharing one could not be told
    // apart by it.
    app.SetRUID(CreateNewRUID(), kMesh, n, kMeshAttrID);
    // The copied object field is reset before SetMeshObject runs. Otherwise that call would take
    // obj for the old owner and try to drop mesh n from an object it was never added to.
    app.SetI(-1, kMesh, n, kMeshAttrObject);
    if (obj >= 0) {
        // SetMeshObject refuses a locked mesh, and the clone inherits the lock. The lock is lifted
        // for the attachment and then put back, so the clone of a locked mesh ends up locked too.
        const int lock = GetMeshLock(n);
        SetMeshLock(n, 0);
        SetMeshObject(n, obj);
        SetMeshLock(n, lock);
    }

    // The base name: trailing digits after an underscore are cut with it.
    RString name;
    GetMeshName(src, name);
    // cut is the length to keep. "Wall_12" gives cut 4 and the base "Wall". "Wall12" stops at the
    // letter l, so cut stays at 6 and the whole name is kept. A name made of digits alone is also
    // kept whole.
    int cut = name.Len();
    for (int i = name.Len() - 1; i >= 0; i--) {
        const char c = name.Char(i);
        if (c >= '0' && c <= '9') continue;
        if (c == '_') cut = i;
        break;
    }
    RString base;
    for (int i = 0; i < cut; i++) base.AddChar(name.Char(i));
    RString trial;
    // Takes the lowest free number: cloning "Wall_1" tries "Wall_1", which is taken, then
    // "Wall_2". The loop ends because the scene has a finite number of names and each k gives a
    // new one.
    for (int k = 1;; k++) {
        trial.SPrintf("%s_%d", static_cast<const char*>(base), k);
        if (!MeshNameExists(trial)) break;
    }
    SetMeshName(n, trial);
    return n;
}

// Deletes one mesh record. Meshes above m move down by one, so whatever holds a mesh index has to
// follow: here the drawing caches, the edit mesh and the mesh selection. Handles above m that a
// caller still holds are stale afterwards.
void MeshAccess::KillMesh(Mint m) {
    if (!MeshCheck(m, "KillMesh")) return;
    CvxI& app = App();
    // The lock is cleared first because SetMeshObject refuses locked meshes and would leave the
    // object still listing a mesh that is about to go. A locked mesh is therefore deleted like an
    // unlocked one.
    app.SetI(0, kMesh, m, kMeshAttrLock);
    // Detaching must come before the record is deleted: the owner is read from the record, and m
    // must still mean this mesh.
    SetMeshObject(m, -1);
    app.Delete(1, kMesh, m);
    // The drawing caches are kept per mesh index: they move down with the records.
    if (m < app.meshCaches.Count()) {
        // The table owns its caches, so the cache is freed before its slot is removed. The table
        // may be shorter than the list of meshes, hence the test, and a slot may be null, which
        // delete accepts.
        delete app.meshCaches[m];
        app.meshCaches.Delete(m, 1);
    }

    // The edit mesh is an index too. After deleting mesh 3, edit mesh 5 becomes 4, edit mesh 3
    // becomes -1 (none), and edit mesh 2 stays.
    const int edit = app.GetI(kClassScene, kMeshSceneEditMesh);
    if (edit == m)
        app.SetI(-1, kClassScene, kMeshSceneEditMesh);
    else if (edit > m)
        app.SetI(edit - 1, kClassScene, kMeshSceneEditMesh);

    // Runs from the end so that a deletion does not shift entries still to be visited. With {1, 3,
    // 6} selected, deleting mesh 3 turns 6 into 5, removes 3 and leaves 1, giving {1, 5}. The
    // order stays ascending, as the binary search in IsMeshSelected needs.
    for (int i = NMeshSelected() - 1; i >= 0; i--) {
        const int v = MeshSelected(i);
        if (v == m)
            app.Delete(1, kClassScene, kMeshSceneSelection, i);
        else if (v > m)
            app.SetI(v - 1, kClassScene, kMeshSceneSelection, i);
    }
}

void MeshAccess::DeleteSelectedMeshes() {
    // The handles are copied out first because the selection is emptied before the deletions
    // start.
    Tab<int> doomed;
    for (int i = 0, n = NMeshSelected(); i < n; i++) doomed.Append(MeshSelected(i));
    ClearMeshSelection();
    // Highest handle first, relying on the selection being ascending. With {2, 5}, deleting 2
    // first would move mesh 5 to 4, and the next call would delete the wrong mesh.
    for (int i = doomed.Count() - 1; i >= 0; i--) KillMesh(doomed[i]);
}

// Throws away the drawing cache of one mesh. The slot stays, set to null, so that the table
// remains aligned with the mesh indices. A handle outside the table is ignored without a log
// entry, so callers may flush a mesh that has no cache yet.
void MeshAccess::FlushGMC(Mint m) {
    CvxI& app = App();
    if (m < 0 || m >= app.meshCaches.Count()) return;
    delete app.meshCaches[m];
    app.meshCaches[m] = nullptr;
}

// Undo and redo change records without passing through the setters that flush, and may change
// which mesh an index means. The caches of all meshes are therefore dropped, not just those of
// meshes known to have changed.
void CvxI::AfterUndoRedo() {
    for (int i = 0; i < meshCaches.Count(); i++) {
        delete meshCaches[i];
        meshCaches[i] = nullptr;
    }
    // Records taken back or replayed can add or remove trackers; the caches
    // must stay one per tracker and the selection must be that of the store.
    ReloadTrackers();
}

// ---- Plain fields ----

#define MESH_INT_FIELD(Get, Set, attr)                                                                \
    int MeshAccess::Get(Mint m) const { return MeshCheck(m, #Get) ? App().GetI(kMesh, m, attr) : 0; } \
    void MeshAccess::Set(Mint m, int v) {                                                             \
        if (MeshCheck(m, #Set)) App().SetI(v, kMesh, m, attr);                                        \
    }

// These getters return 0 for a missing mesh. The setters do not look at the lock; for SetMeshLock
// that is essential, as a locked mesh could not be unlocked otherwise.
MESH_INT_FIELD(GetMeshShow, SetMeshShow, kMeshAttrShow)
MESH_INT_FIELD(GetMeshBackFace, SetMeshBackFace, kMeshAttrBackFace)
MESH_INT_FIELD(GetMeshNormalInvert, SetMeshNormalInvert, kMeshAttrNormalInvert)
MESH_INT_FIELD(GetMeshColor, SetMeshColor, kMeshAttrColor)
MESH_INT_FIELD(GetMeshTextureFrame, SetMeshTextureFrame, kMeshAttrTextureFrame)
MESH_INT_FIELD(ShowMeshVertices, SetShowMeshVertices, kMeshAttrShowVertices)
MESH_INT_FIELD(GetMeshLock, SetMeshLock, kMeshAttrLock)
MESH_INT_FIELD(GetMeshDeDupeState, SetMeshDeDupeState, kMeshAttrDeDupeState)
MESH_INT_FIELD(GetMeshLitTexture, SetMeshLitTexture, kMeshAttrLitTexture)
MESH_INT_FIELD(GetMeshExportable, SetMeshExportable, kMeshAttrExportable)
// The vertex-cache settings decide which vertices the drawing cache serves.
#define MESH_INT_FIELD_FLUSH(Get, Set, attr)                                                          \
    int MeshAccess::Get(Mint m) const { return MeshCheck(m, #Get) ? App().GetI(kMesh, m, attr) : 0; } \
    void MeshAccess::Set(Mint m, int v) {                                                             \
        if (!MeshCheck(m, #Set)) return;                                                              \
        App().SetI(v, kMesh, m, attr);                                                                \
        FlushGMC(m);                                                                                  \
    }

MESH_INT_FIELD_FLUSH(GetMeshVtxCacheAxisMode, SetMeshVtxCacheAxisMode, kMeshAttrVtxCacheAxes)
MESH_INT_FIELD_FLUSH(GetMeshVtxCacheFrameOffset, SetMeshVtxCacheFrameOffset, kMeshAttrVtxCacheOffset)
#undef MESH_INT_FIELD
#undef MESH_INT_FIELD_FLUSH

void MeshAccess::SetMeshShadow(Mint m, int v) {
    // Stores the whole set of bits at once, replacing what was there. To change one bit, a caller
    // has to read the others and pass them in again.
    if (MeshCheck(m, "SetMeshShadow")) App().SetI(v, kMesh, m, kMeshAttrShadow);
}
// Returns the bits of the stored value that mask selects, not a plain 0 or 1. With 5 stored, mask
// 4 gives 4 and mask 2 gives 0.
int MeshAccess::GetMeshShadow(Mint m, int mask) const {
    return MeshCheck(m, "GetMeshShadow") ? (App().GetI(kMesh, m, kMeshAttrShadow) & mask) : 0;
}

// The type number reads -1 for a missing handle: that marks a custom mesh.
int MeshAccess::GetMeshTypeNo(Mint m) const {
    return MeshCheck(m, "GetMeshTypeNo") ? App().GetI(kMesh, m, kMeshAttrTypeNo) : -1;
}
void MeshAccess::SetMeshTypeNo(Mint m, int v) {
    if (MeshCheck(m, "SetMeshTypeNo")) App().SetI(v, kMesh, m, kMeshAttrTypeNo);
}

// A missing mesh reads -1, the value NewMesh stores, because 0 would be a valid object index.
Pint MeshAccess::GetMeshTextureObj(Mint m) const {
    return MeshCheck(m, "GetMeshTextureObj") ? App().GetI(kMesh, m, kMeshAttrTextureObj) : -1;
}
void MeshAccess::SetMeshTextureObj(Mint m, Pint o) {
    if (MeshCheck(m, "SetMeshTextureObj")) App().SetI(o, kMesh, m, kMeshAttrTextureObj);
}

int MeshAccess::GetMeshIsFar(Mint m) const {
    return MeshCheck(m, "GetMeshIsFar") ? App().GetI(kMesh, m, kMeshAttrFar) : 0;
}
// Unlike most plain fields this one respects the lock, as do the scale, the transform and the
// object. MeshCheck has to come first, since MeshUnlocked reads the record.
void MeshAccess::SetMeshIsFar(Mint m, int v) {
    if (MeshCheck(m, "SetMeshIsFar") && MeshUnlocked(m)) App().SetI(v, kMesh, m, kMeshAttrFar);
}

double MeshAccess::GetMeshOpacity(Mint m) const {
    return MeshCheck(m, "GetMeshOpacity") ? App().GetD(kMesh, m, kMeshAttrOpacity) : 0;
}
void MeshAccess::SetMeshOpacity(Mint m, double v) {
    if (MeshCheck(m, "SetMeshOpacity")) App().SetD(v, kMesh, m, kMeshAttrOpacity);
}
double MeshAccess::GetMeshShadowLevel(Mint m) const {
    return MeshCheck(m, "GetMeshShadowLevel") ? App().GetD(kMesh, m, kMeshAttrShadowLevel) : 0;
}
void MeshAccess::SetMeshShadowLevel(Mint m, double v) {
    if (MeshCheck(m, "SetMeshShadowLevel")) App().SetD(v, kMesh, m, kMeshAttrShadowLevel);
}

// The getter empties out before the check, so a missing mesh gives an empty string and not
// whatever the caller had there. The setter stores a null text as an empty string.
#define MESH_STRING_FIELD(Get, Set, attr)                                     \
    void MeshAccess::Get(Mint m, RString& out) const {                        \
        out = "";                                                             \
        if (MeshCheck(m, #Get)) App().GetRS(out, kMesh, m, attr);             \
    }                                                                         \
    void MeshAccess::Set(Mint m, const char* text) {                          \
        if (MeshCheck(m, #Set)) App().SetS(text ? text : "", kMesh, m, attr); \
    }

MESH_STRING_FIELD(GetMeshName, SetMeshName, kMeshAttrName)
MESH_STRING_FIELD(GetMeshType, SetMeshType, kMeshAttrType)
MESH_STRING_FIELD(GetMeshDeDupeFile, SetMeshDeDupeFile, kMeshAttrDeDupeFile)

void MeshAccess::GetMeshVtxCache(Mint m, RString& out) const {
    out = "";
    if (MeshCheck(m, "GetMeshVtxCache")) App().GetRS(out, kMesh, m, kMeshAttrVtxCache);
}

// Written out instead of using MESH_STRING_FIELD because a change of file must also drop the
// drawing cache, which may still hold vertices taken from the previous file.
void MeshAccess::SetMeshVtxCache(Mint m, const char* file) {
    if (!MeshCheck(m, "SetMeshVtxCache")) return;
    App().SetS(file ? file : "", kMesh, m, kMeshAttrVtxCache);
    FlushGMC(m);
}
#undef MESH_STRING_FIELD

// Fixed-buffer form for callers without an RString. A null buffer or a size below 1 is handed back
// untouched; otherwise the buffer holds an empty string even when the mesh is missing. buf is
// returned so that the call can be used inside an expression.
char* MeshAccess::GetMeshName(Mint m, char* buf, int size) const {
    if (!buf || size <= 0) return buf;
    buf[0] = 0;
    if (MeshCheck(m, "GetMeshName")) App().GetS(buf, size, kMesh, m, kMeshAttrName);
    return buf;
}

char* MeshAccess::GetMeshType(Mint m, char* buf, int size) const {
    if (!buf || size <= 0) return buf;
    buf[0] = 0;
    if (MeshCheck(m, "GetMeshType")) App().GetS(buf, size, kMesh, m, kMeshAttrType);
    return buf;
}

void MeshAccess::GetMeshSegments(Mint m, Vector& out) const {
    out = Vector(0, 0, 0);
    if (MeshCheck(m, "GetMeshSegments")) App().GetV(out, kMesh, m, kMeshAttrSegments);
}
void MeshAccess::SetMeshSegments(Mint m, const Vector& v) {
    if (MeshCheck(m, "SetMeshSegments")) App().SetV(v, kMesh, m, kMeshAttrSegments);
}

// 0 means no ID. The shot fields in the mesh record use it in the same sense.
RUID MeshAccess::GetMeshID(Mint m) const {
    return MeshCheck(m, "GetMeshID") ? App().GetRUID(kMesh, m, kMeshAttrID) : 0;
}

Pint MeshAccess::GetMeshObject(Mint m) const {
    return MeshCheck(m, "GetMeshObject") ? App().GetI(kMesh, m, kMeshAttrObject) : -1;
}

// Moves a mesh from one object to another and keeps both sides of the relation in step: the
// object's own record of its meshes, and the object field in the mesh. An obj of -1 detaches the
// mesh. Writing kMeshAttrObject elsewhere would let the two sides disagree.
void MeshAccess::SetMeshObject(Mint m, Pint obj) {
    if (!MeshCheck(m, "SetMeshObject")) return;
    CvxI& app = App();
    // The range is checked before anything changes, so a bad index leaves the mesh attached where
    // it was. Object 0 is valid; -1 is the one negative value accepted.
    if (obj >= app.NObj() || obj < -1) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "SetMeshObject: there is no object %d (the scene has %d); nothing done.", obj,
                      app.NObj());
        LogRefusal(text);
        return;
    }
    if (!MeshUnlocked(m)) return;
    const Pint old = GetMeshObject(m);
    // The old owner is dropped before the new one is added, so setting the same object again does
    // not list the mesh twice. The range test skips an old index that no longer names an object.
    if (old >= 0 && old < app.NObj()) app.InternalDropMesh(old, m);
    if (obj >= 0) app.InternalAddMesh(obj, m);
    app.SetI(obj, kMesh, m, kMeshAttrObject);
}

Vector MeshAccess::GetMeshScale(Mint m) const {
    Vector v(0, 0, 0);
    if (MeshCheck(m, "GetMeshScale")) App().GetV(v, kMesh, m, kMeshAttrScale);
    return v;
}

void MeshAccess::SetMeshScale(Mint m, const Vector& v) {
    if (MeshCheck(m, "SetMeshScale") && MeshUnlocked(m)) App().SetV(v, kMesh, m, kMeshAttrScale);
}

// Starts from identity, which is also the answer when the mesh is missing or the node is not of
// transform type. Without the type test, a node of another type would be read as a transform.
Transform MeshAccess::GetMeshTrans(Mint m) const {
    Transform t(1.0);
    if (MeshCheck(m, "GetMeshTrans") && App().GetType(kMesh, m, kMeshAttrTrans) == kTypeXform)
        App().Get(kTypeXform, &t, sizeof t, kMesh, m, kMeshAttrTrans);
    return t;
}

void MeshAccess::SetMeshTrans(Mint m, const Transform& t) {
    if (MeshCheck(m, "SetMeshTrans") && MeshUnlocked(m))
        App().Set(kTypeXform, &t, sizeof t, kMesh, m, kMeshAttrTrans);
}

// The box is a stored value, not worked out on reading. SetMeshVertex does not update it, so code
// that moves vertices calls CalcMeshBoundBox afterwards, as StoreGridMesh does.
void MeshAccess::GetMeshBoundBox(Mint m, BBox& out) const {
    out.lo = out.hi = Vector(0, 0, 0);
    if (!MeshCheck(m, "GetMeshBoundBox")) return;
    App().GetV(out.lo, kMesh, m, kMeshAttrBoxLo);
    App().GetV(out.hi, kMesh, m, kMeshAttrBoxHi);
}

void MeshAccess::SetMeshBoundBox(Mint m, const BBox& b) {
    if (!MeshCheck(m, "SetMeshBoundBox")) return;
    App().SetV(b.lo, kMesh, m, kMeshAttrBoxLo);
    App().SetV(b.hi, kMesh, m, kMeshAttrBoxHi);
}

void MeshAccess::GetMeshTextureRange(Mint m, PoinT& lo, PoinT& hi) const {
    lo = hi = PoinT(0, 0);
    if (!MeshCheck(m, "GetMeshTextureRange")) return;
    App().GetP(lo, kMesh, m, kMeshAttrTexLo);
    App().GetP(hi, kMesh, m, kMeshAttrTexHi);
}

void MeshAccess::GetMeshFile(Mint m, RString& file, RString& stamp) const {
    file = "";
    stamp = "";
    if (!MeshCheck(m, "GetMeshFile")) return;
    App().GetRS(file, kMesh, m, kMeshAttrFile);
    App().GetRS(stamp, kMesh, m, kMeshAttrFileStamp);
}

// The record holds the RUID of the shot, not its index, so the reference still names the same shot
// when shots are renumbered. The index is looked up on each call. -1 means that no shot is set or
// that the mesh is missing.
ShInt MeshAccess::GetMeshIlluminationShot(Mint m) const {
    if (!MeshCheck(m, "GetMeshIlluminationShot")) return -1;
    const RUID id = App().GetRUID(kMesh, m, kMeshAttrIllumShot);
    if (id == 0) return -1;
    return App().FindIndexByRUID(id, kClassShot, kShotIDAttr);
}

// A negative s clears the setting: it is stored as RUID 0, which the getter reads back as -1. A
// shot index at or past the count is refused and leaves the old setting in place.
void MeshAccess::SetMeshIlluminationShot(Mint m, ShInt s) {
    if (!MeshCheck(m, "SetMeshIlluminationShot")) return;
    if (s >= App().NShot()) {
        char text[160];
        std::snprintf(text, sizeof text, "SetMeshIlluminationShot: there is no shot %d; nothing done.", s);
        LogRefusal(text);
        return;
    }
    App().SetRUID(s >= 0 ? App().GetShotID(s) : 0, kMesh, m, kMeshAttrIllumShot);
}

// A mesh has a vertex cache when a file name is stored. The file itself is not opened or looked
// for here.
int MeshAccess::HasVertexCache(Mint m) const {
    if (!MeshCheck(m, "HasVertexCache")) return 0;
    RString file;
    App().GetRS(file, kMesh, m, kMeshAttrVtxCache);
    return file.Len() > 0 ? 1 : 0;
}

// Animated means that the vertices can differ from frame to frame, either from a vertex-cache file
// or by deformation. The conditional applies to the whole of the || expression.
int MeshAccess::IsAnimatedMesh(Mint m) {
    if (!MeshCheck(m, "IsAnimatedMesh")) return 0;
    return HasVertexCache(m) || App().IsDeformed(m) ? 1 : 0;
}

// ---- Lists ----

int MeshAccess::NMeshVertex(Mint m) const {
    return MeshCheck(m, "NMeshVertex") ? MeshListCount(m, kMeshAttrVertices) : 0;
}
int MeshAccess::NMeshFace(Mint m) const {
    return MeshCheck(m, "NMeshFace") ? MeshListCount(m, kMeshAttrFaces) : 0;
}

namespace {

// Reads element i of a list, or its default past the end (the store's rule);
// dflt fills the value when no list is there at all.
template <class T>
void ReadElem(const CvxI& app, Mint m, int attr, int type, int i, T& out, const T& dflt) {
    out = dflt;
    if (app.GetSafeType(kMesh, m, attr) == kNodeList) app.Get(type, &out, sizeof out, kMesh, m, attr, i);
}

}  // namespace

void MeshAccess::GetMeshVertex(Mint m, int i, Vector& v) const {
    v = Vector(0, 0, 0);
    if (MeshCheck(m, "GetMeshVertex"))
        ReadElem(App(), m, kMeshAttrVertices, kTypeVector, i, v, Vector(0, 0, 0));
}

// The pattern shared by the vertex, face, normal and texture-coordinate setters: check the index,
// make sure the list exists, write, then flush. The flush is needed because overwriting an element
// leaves the count unchanged, and the count is what the drawing cache compares.
void MeshAccess::SetMeshVertex(Mint m, int i, const Vector& v) {
    if (!MeshElemCheck(m, kMeshAttrVertices, i, "SetMeshVertex")) return;
    const Vector zero(0, 0, 0);
    EnsureMeshList(m, kMeshAttrVertices, kTypeVector, &zero, sizeof zero);
    App().Set(kTypeVector, &v, sizeof v, kMesh, m, kMeshAttrVertices, i);
    FlushGMC(m);
}

// A face that is not there reads with corners of -1, so a caller can tell it from a real face,
// whose corners are vertex indices from 0 up.
void MeshAccess::GetMeshFace(Mint m, int i, Face& f) const {
    const Face none{0, -1, -1, -1};
    f = none;
    if (MeshCheck(m, "GetMeshFace")) ReadElem(App(), m, kMeshAttrFaces, kTypeFace, i, f, none);
}

void MeshAccess::SetMeshFace(Mint m, int i, const Face& f) {
    if (!MeshElemCheck(m, kMeshAttrFaces, i, "SetMeshFace")) return;
    const Face none{0, -1, -1, -1};
    EnsureMeshList(m, kMeshAttrFaces, kTypeFace, &none, sizeof none);
    App().Set(kTypeFace, &f, sizeof f, kMesh, m, kMeshAttrFaces, i);
    FlushGMC(m);
}

// Normals are optional, and an empty list means the mesh has none. The test is for at least one,
// not for one per vertex.
int MeshAccess::MeshHasVertexNormals(Mint m) const {
    return MeshCheck(m, "MeshHasVertexNormals") && MeshListCount(m, kMeshAttrNormals) > 0 ? 1 : 0;
}

// Without a stored normal the answer is +Z, a unit vector, so callers can use the result without
// testing for zero length.
void MeshAccess::GetMeshVertexNormal(Mint m, int i, Vector& v) const {
    v = Vector(0, 0, 1);
    if (MeshCheck(m, "GetMeshVertexNormal"))
        ReadElem(App(), m, kMeshAttrNormals, kTypeVector, i, v, Vector(0, 0, 1));
}

void MeshAccess::SetMeshVertexNormal(Mint m, int i, const Vector& v) {
    if (!MeshElemCheck(m, kMeshAttrNormals, i, "SetMeshVertexNormal")) return;
    const Vector zUp(0, 0, 1);
    EnsureMeshList(m, kMeshAttrNormals, kTypeVector, &zUp, sizeof zUp);
    App().Set(kTypeVector, &v, sizeof v, kMesh, m, kMeshAttrNormals, i);
    FlushGMC(m);
}

int MeshAccess::MeshHasTextureCoords(Mint m) const {
    return MeshCheck(m, "MeshHasTextureCoords") && MeshListCount(m, kMeshAttrTexCoords) > 0 ? 1 : 0;
}

void MeshAccess::GetMeshTextureCoord(Mint m, int i, PoinT& p) const {
    p = PoinT(0, 0);
    if (MeshCheck(m, "GetMeshTextureCoord"))
        ReadElem(App(), m, kMeshAttrTexCoords, kTypePoint, i, p, PoinT(0, 0));
}

void MeshAccess::SetMeshTextureCoord(Mint m, int i, const PoinT& p) {
    if (!MeshElemCheck(m, kMeshAttrTexCoords, i, "SetMeshTextureCoord")) return;
    const PoinT origin(0, 0);
    EnsureMeshList(m, kMeshAttrTexCoords, kTypePoint, &origin, sizeof origin);
    App().Set(kTypePoint, &p, sizeof p, kMesh, m, kMeshAttrTexCoords, i);
    FlushGMC(m);
}

// Returns the number of colours, not 1 as the similar queries for normals and texture coordinates
// do. Test it for nonzero instead of comparing it with 1.
int MeshAccess::MeshHasVertexColors(Mint m) const {
    return MeshCheck(m, "MeshHasVertexColors") ? MeshListCount(m, kMeshAttrVertexColors) : 0;
}

// Reads without checking the mesh or the list, so callers must have done both. The int32_t gives
// the store exactly the four bytes that a kTypeInt element has.
int MeshAccess::IntListElem(Mint m, int attr, int i) const {
    int32_t v = 0;
    App().Get(kTypeInt, &v, sizeof v, kMesh, m, attr, i);
    return v;
}

// Shared writer for the integer lists. dflt matters only when the list has to be created here, and
// op is the public method's name, for the log. It does not flush the drawing cache, so a setter
// whose values are drawn does that itself.
void MeshAccess::SetIntListElem(Mint m, int attr, int i, int v, int dflt, const char* op) {
    if (!MeshElemCheck(m, attr, i, op)) return;
    const int32_t d = dflt;
    EnsureMeshList(m, attr, kTypeInt, &d, sizeof d);
    const int32_t value = v;
    App().Set(kTypeInt, &value, sizeof value, kMesh, m, attr, i);
}

// Without a list the vertex is opaque black. The guard is needed because IntListElem does not test
// that the list exists.
int MeshAccess::GetMeshVertexColor(Mint m, int i) const {
    if (!MeshCheck(m, "GetMeshVertexColor") ||
        App().GetSafeType(kMesh, m, kMeshAttrVertexColors) != kNodeList)
        return int(0xff000000u);
    return IntListElem(m, kMeshAttrVertexColors, i);
}
void MeshAccess::SetMeshVertexColor(Mint m, int i, int colour) {
    SetIntListElem(m, kMeshAttrVertexColors, i, colour, int(0xff000000u), "SetMeshVertexColor");
    // Runs even when the index was refused. That costs a rebuild at most, and FlushGMC does its
    // own range test on m.
    FlushGMC(m);
}

#define MESH_ORIG_NUM(Get, Set, attr)                                                         \
    int MeshAccess::Get(Mint m, int i) const {                                                \
        if (!MeshCheck(m, #Get) || App().GetSafeType(kMesh, m, attr) != kNodeList) return -1; \
        return IntListElem(m, attr, i);                                                       \
    }                                                                                         \
    void MeshAccess::Set(Mint m, int i, int n) { SetIntListElem(m, attr, i, n, -1, #Set); }

// Original numbers record which vertex, normal or texture coordinate of the source an element came
// from, with -1 for none. Several elements may carry the same number.
MESH_ORIG_NUM(GetMeshOrigVtxNum, SetMeshOrigVtxNum, kMeshAttrOrigVtx)
MESH_ORIG_NUM(GetMeshOrigNormNum, SetMeshOrigNormNum, kMeshAttrOrigNorm)
MESH_ORIG_NUM(GetMeshOrigTexNum, SetMeshOrigTexNum, kMeshAttrOrigTex)
#undef MESH_ORIG_NUM

namespace {

// The numbers count as present only when there is exactly one per vertex. 8 numbers for 8 vertices
// give 1, 5 numbers for 8 vertices give 0, and an empty mesh gives 0 although its counts are
// equal.
int OrigPresent(const MeshAccess& a, Mint m, int count, int vertices) {
    (void)a;
    (void)m;
    return count != 0 && count == vertices ? 1 : 0;
}

}  // namespace

int MeshAccess::MeshHasOriginalVertexNumbers(Mint m) const {
    if (!MeshCheck(m, "MeshHasOriginalVertexNumbers")) return 0;
    return OrigPresent(*this, m, MeshListCount(m, kMeshAttrOrigVtx), MeshListCount(m, kMeshAttrVertices));
}
int MeshAccess::MeshHasOriginalNormalNumbers(Mint m) const {
    if (!MeshCheck(m, "MeshHasOriginalNormalNumbers")) return 0;
    return OrigPresent(*this, m, MeshListCount(m, kMeshAttrOrigNorm), MeshListCount(m, kMeshAttrVertices));
}
int MeshAccess::MeshHasOriginalTextureNumbers(Mint m) const {
    if (!MeshCheck(m, "MeshHasOriginalTextureNumbers")) return 0;
    return OrigPresent(*this, m, MeshListCount(m, kMeshAttrOrigTex), MeshListCount(m, kMeshAttrVertices));
}

// Returns the highest original number plus one, which is the size an array indexed by original
// number needs. {0, 2, 2, 1} gives 3, even though it holds four entries. If the entries are all
// -1, the result is 0.
int MeshAccess::OriginalMax(Mint m, int attr) const {
    const int n = MeshListCount(m, attr);
    // The same rule as in OrigPresent: a list that does not match the vertex count is treated as
    // absent.
    if (n == 0 || n != MeshListCount(m, kMeshAttrVertices)) return 0;
    // One pointer to the first element replaces a store lookup per entry. It is used for reading
    // within this call and not kept.
    const auto* p = static_cast<const int32_t*>(App().GetQuickListPtr(kTypeInt, 4, kMesh, m, attr, 0));
    if (!p) return 0;
    int top = -1;
    for (int i = 0; i < n; i++)
        if (p[i] > top) top = p[i];
    return top + 1;
}

int MeshAccess::NumberOriginalVertices(Mint m) const {
    return MeshCheck(m, "NumberOriginalVertices") ? OriginalMax(m, kMeshAttrOrigVtx) : 0;
}
int MeshAccess::NumberOriginalNormals(Mint m) const {
    return MeshCheck(m, "NumberOriginalNormals") ? OriginalMax(m, kMeshAttrOrigNorm) : 0;
}
int MeshAccess::NumberOriginalTextures(Mint m) const {
    return MeshCheck(m, "NumberOriginalTextures") ? OriginalMax(m, kMeshAttrOrigTex) : 0;
}

int MeshAccess::NumMeshLink(Mint m) const {
    return MeshCheck(m, "NumMeshLink") ? MeshListCount(m, kMeshAttrLinks) : 0;
}

// ---- Clearing ----

void MeshAccess::ClearMeshList(Mint m, int attr) {
    // Removes the elements but leaves the list node, so the element type and default survive for
    // the next append. The flush happens even for an empty list.
    const int n = MeshListCount(m, attr);
    if (n > 0) App().Delete(n, kMesh, m, attr, 0);
    // The drawing cache checks only counts: a list emptied and refilled to
    // the same length would leave it stale.
    FlushGMC(m);
}

void MeshAccess::ClearMeshOriginalVertexNumbers(Mint m) {
    if (!MeshCheck(m, "ClearMeshOriginalVertexNumbers")) return;
    ClearMeshList(m, kMeshAttrOrigVtx);
    ClearMeshScratchData(m);
}
void MeshAccess::ClearMeshOriginalNormalNumbers(Mint m) {
    if (!MeshCheck(m, "ClearMeshOriginalNormalNumbers")) return;
    ClearMeshList(m, kMeshAttrOrigNorm);
    ClearMeshScratchData(m);
}
void MeshAccess::ClearMeshOriginalTextureNumbers(Mint m) {
    if (!MeshCheck(m, "ClearMeshOriginalTextureNumbers")) return;
    ClearMeshList(m, kMeshAttrOrigTex);
    ClearMeshScratchData(m);
}

// The original normal numbers go with the normals, as they would otherwise refer to normals that
// are gone. ClearMeshTextureCoords pairs its two lists in the same way.
void MeshAccess::ClearMeshVertexNormals(Mint m) {
    if (!MeshCheck(m, "ClearMeshVertexNormals")) return;
    ClearMeshList(m, kMeshAttrNormals);
    ClearMeshList(m, kMeshAttrOrigNorm);
    ClearMeshScratchData(m);
}

void MeshAccess::ClearMeshTextureCoords(Mint m) {
    if (!MeshCheck(m, "ClearMeshTextureCoords")) return;
    ClearMeshList(m, kMeshAttrTexCoords);
    ClearMeshList(m, kMeshAttrOrigTex);
    ClearMeshScratchData(m);
}

void MeshAccess::ClearMeshOriginals(Mint m) {
    if (!MeshCheck(m, "ClearMeshOriginals")) return;
    for (int a : {kMeshAttrOrigVtx, kMeshAttrOrigNorm, kMeshAttrOrigTex}) ClearMeshList(m, a);
    ClearMeshScratchData(m);
}

// The original numbers are held one per vertex, so all three lists lose their meaning with the
// vertices. Normals, texture coordinates, colours and the vertex selection stay; ClearMeshGeometry
// removes those as well.
void MeshAccess::ClearMeshVertices(Mint m) {
    if (!MeshCheck(m, "ClearMeshVertices")) return;
    ClearMeshList(m, kMeshAttrVertices);
    for (int a : {kMeshAttrOrigVtx, kMeshAttrOrigNorm, kMeshAttrOrigTex}) ClearMeshList(m, a);
    ClearMeshScratchData(m);
}

void MeshAccess::ClearMeshVertexColors(Mint m) {
    if (MeshCheck(m, "ClearMeshVertexColors")) ClearMeshList(m, kMeshAttrVertexColors);
}

void MeshAccess::ClearMeshFaces(Mint m) {
    if (!MeshCheck(m, "ClearMeshFaces")) return;
    // Counted before the faces are cleared, because the count decides how many selection flags to
    // remove below.
    const int faces = MeshListCount(m, kMeshAttrFaces);
    ClearMeshList(m, kMeshAttrFaces);
    // The selected faces no longer exist, so the index list is emptied together with the face
    // list.
    ClearMeshList(m, kMeshAttrSelFace);
    // The flag list may be shorter than the face list.
    const int flags = MeshListCount(m, kMeshAttrSelFaceFlags);
    // Taking the smaller count keeps the deletion inside the flag list: 10 faces with 6 flags
    // remove 6.
    if (flags > 0) App().Delete(faces < flags ? faces : flags, kMesh, m, kMeshAttrSelFaceFlags, 0);
}

// Empties the geometry but keeps the mesh itself with its name, object, scale and other fields.
// The vertex selection is cleared by its own call because ClearMeshVertices leaves it alone, while
// ClearMeshFaces already covers the face selection. Some lists are cleared twice, which does no
// harm since an empty list is skipped.
void MeshAccess::ClearMeshGeometry(Mint m) {
    if (!MeshCheck(m, "ClearMeshGeometry")) return;
    ClearMeshVertices(m);
    ClearMeshFaces(m);
    ClearSelMeshVtx(m);
    ClearMeshVertexNormals(m);
    ClearMeshTextureCoords(m);
    ClearMeshVertexColors(m);
    ClearMeshOriginals(m);
}

// ---- Selection inside a mesh ----

int MeshAccess::NSelMeshVtx(Mint m) const {
    return MeshCheck(m, "NSelMeshVtx") ? MeshListCount(m, kMeshAttrSelVtx) : 0;
}
// n is a position in the selection, not a vertex number: the result is the n-th selected vertex in
// ascending order, or -1 outside the selection.
int MeshAccess::GetSelMeshVtx(Mint m, int n) const {
    return MeshCheck(m, "GetSelMeshVtx") && n >= 0 && n < MeshListCount(m, kMeshAttrSelVtx)
               ? IntListElem(m, kMeshAttrSelVtx, n)
               : -1;
}
// Reads the flag list, so the answer needs no search. The flag list may be shorter than the vertex
// list; a vertex past its end counts as not selected.
int MeshAccess::IsMeshVtxSelected(Mint m, int v) const {
    return MeshCheck(m, "IsMeshVtxSelected") && v >= 0 && v < MeshListCount(m, kMeshAttrSelVtxFlags)
               ? IntListElem(m, kMeshAttrSelVtxFlags, v)
               : 0;
}
int MeshAccess::NSelMeshFace(Mint m) const {
    return MeshCheck(m, "NSelMeshFace") ? MeshListCount(m, kMeshAttrSelFace) : 0;
}
int MeshAccess::GetSelMeshFace(Mint m, int n) const {
    return MeshCheck(m, "GetSelMeshFace") && n >= 0 && n < MeshListCount(m, kMeshAttrSelFace)
               ? IntListElem(m, kMeshAttrSelFace, n)
               : -1;
}
int MeshAccess::IsMeshFaceSelected(Mint m, int f) const {
    return MeshCheck(m, "IsMeshFaceSelected") && f >= 0 && f < MeshListCount(m, kMeshAttrSelFaceFlags)
               ? IntListElem(m, kMeshAttrSelFaceFlags, f)
               : 0;
}

// Switches one element on or off in both forms of the selection. The index list is kept ascending
// and free of duplicates, which the binary search needs and GetSelMeshVtx and GetSelMeshFace
// expose as their order. The caller has already checked that element v exists.
void MeshAccess::SetSelFlag(Mint m, int listAttr, int flagAttr, int v, int on) {
    CvxI& app = App();
    const int32_t none = -1, off = 0;
    EnsureMeshList(m, listAttr, kTypeInt, &none, sizeof none);
    EnsureMeshList(m, flagAttr, kTypeInt, &off, sizeof off);
    // lo and hi stay just outside the open part of the search: entries up to lo are below v,
    // entries from hi on are above it. Starting at -1 and the count also covers an empty list,
    // where the loop does not run and hi is 0.
    int lo = -1, hi = MeshListCount(m, listAttr);
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        const int e = IntListElem(m, listAttr, mid);
        if (v < e)
            hi = mid;
        else if (e < v)
            lo = mid;
        else {
            // Found, so v is already selected: switching it on again changes nothing, and
            // switching it off clears the flag and removes the entry.
            if (!on) {
                app.SetI(0, kMesh, m, flagAttr, v);
                app.Delete(1, kMesh, m, listAttr, mid);
            }
            return;
        }
    }
    // Not found, so there is nothing to switch off.
    if (!on) return;
    app.SetI(1, kMesh, m, flagAttr, v);
    // hi is now the position of the first larger entry. For {2, 5, 9} and v = 7, the search looks
    // at 5, then at 9, and ends with hi = 2, giving {2, 5, 7, 9}. The slot is opened first and
    // then filled.
    app.Insert(1, kMesh, m, listAttr, hi);
    app.SetI(v, kMesh, m, listAttr, hi);
}

void MeshAccess::SetSelMeshVtx(Mint m, int v, int on) {
    if (MeshElemExists(m, kMeshAttrVertices, v, "SetSelMeshVtx"))
        SetSelFlag(m, kMeshAttrSelVtx, kMeshAttrSelVtxFlags, v, on);
}
void MeshAccess::SetSelMeshFace(Mint m, int f, int on) {
    if (MeshElemExists(m, kMeshAttrFaces, f, "SetSelMeshFace"))
        SetSelFlag(m, kMeshAttrSelFace, kMeshAttrSelFaceFlags, f, on);
}

// Resets just the flags that the index list names, so the cost follows the size of the selection
// and not that of the mesh. The flags have to be reset before the list is emptied, because the
// list is what tells which ones are set.
void MeshAccess::ClearSel(Mint m, int listAttr, int flagAttr) {
    const int n = MeshListCount(m, listAttr);
    const int flags = MeshListCount(m, flagAttr);
    for (int i = 0; i < n; i++) {
        const int v = IntListElem(m, listAttr, i);
        // An entry outside the flag list is passed over, so the write cannot lengthen that list or
        // hit a negative index.
        if (v >= 0 && v < flags) App().SetI(0, kMesh, m, flagAttr, v);
    }
    if (n > 0) App().Delete(n, kMesh, m, listAttr, 0);
}

void MeshAccess::ClearSelMeshVtx(Mint m) {
    if (MeshCheck(m, "ClearSelMeshVtx")) ClearSel(m, kMeshAttrSelVtx, kMeshAttrSelVtxFlags);
}
void MeshAccess::ClearSelMeshFace(Mint m) {
    if (MeshCheck(m, "ClearSelMeshFace")) ClearSel(m, kMeshAttrSelFace, kMeshAttrSelFaceFlags);
}

// ---- Selection of meshes ----

int MeshAccess::NMeshSelected() const {
    return App().GetSafeType(kClassScene, kMeshSceneSelection) == kNodeList
               ? App().GetCount(kClassScene, kMeshSceneSelection)
               : 0;
}

// n counts along the selection in ascending order of handle. -1 is returned outside it.
Mint MeshAccess::MeshSelected(int n) const {
    if (n < 0 || n >= NMeshSelected()) return -1;
    int32_t m = -1;
    App().Get(kTypeInt, &m, sizeof m, kClassScene, kMeshSceneSelection, n);
    return m;
}

// A mesh can be selected in two ways: as the selected Thing, or as an entry in the scene's
// selection list. Either one counts. m is not checked, and a handle that is not selected simply
// gives 0.
int MeshAccess::IsMeshSelected(Mint m) {
    if (Thing* t = App().SelectedThing()) {
        const int hit = t->Kind() == kThingMesh && t->Midx() == m;
        // SelectedThing hands over an object that must be freed here, so the result is taken
        // before the delete and returned after it.
        delete t;
        if (hit) return 1;
    }
    const int n = NMeshSelected();
    if (n == 0) return 0;
    const int first = MeshSelected(0), last = MeshSelected(n - 1);
    if (n == 1) return first == m ? 1 : 0;
    // The list is ascending, so a handle outside its first and last entries cannot be in it.
    if (m < first || m > last) return 0;
    if (m == first || m == last) return 1;
    // The ends have been compared already, so m lies strictly between the entries at lo and hi.
    // The loop keeps that true and stops when the two are neighbours; a list of two entries
    // therefore skips it.
    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        const int e = MeshSelected(mid);
        if (e == m) return 1;
        if (e < m)
            lo = mid;
        else
            hi = mid;
    }
    return 0;
}

// Adds or removes one mesh in the selection list, keeping it ascending and without duplicates.
// IsMeshSelected, KillMesh and DeleteSelectedMeshes depend on that order.
void MeshAccess::SetMeshSelected(Mint m, int on) {
    if (!MeshCheck(m, "SetMeshSelected")) return;
    CvxI& app = App();
    GossipSelectionChanged();
    // IsMeshSelected looks at the selected Thing as well as at the list, so both have to be dealt
    // with here.
    app.ZapThing();
    if (app.GetSafeType(kClassScene, kMeshSceneSelection) != kNodeList) {
        const int32_t none = -1;
        app.SetList(kTypeInt, &none, sizeof none, kClassScene, kMeshSceneSelection);
    }
    const int n = NMeshSelected();
    // at becomes the position of m if it is selected, or else the place where it belongs. For {1,
    // 4} and m = 3, at is 1, and inserting there gives {1, 3, 4}. Setting a state the mesh already
    // has leaves the list as it is.
    int at = 0;
    while (at < n && MeshSelected(at) < m) at++;
    const bool present = at < n && MeshSelected(at) == m;
    if (on && !present) {
        app.Insert(1, kClassScene, kMeshSceneSelection, at);
        app.SetI(m, kClassScene, kMeshSceneSelection, at);
    } else if (!on && present) {
        app.Delete(1, kClassScene, kMeshSceneSelection, at);
    }
}

void MeshAccess::ClearMeshSelection() {
    GossipSelectionChanged();
    const int n = NMeshSelected();
    if (n > 0) App().Delete(n, kClassScene, kMeshSceneSelection, 0);
}

// Builds the complement of the selection as a new list and puts it in place in one store
// operation, so the old selection is not edited while it is being read.
void MeshAccess::InvertMeshSelection() {
    CvxI& app = App();
    GossipSelectionChanged();
    Tab<int> inverse;
    const int n = NMeshSelected();
    // Walks the handles and the ascending selection side by side, so k only moves forward. With 5
    // meshes and {1, 3} selected, the result is {0, 2, 4}, again in ascending order.
    for (Mint m = 0, k = 0, total = NMesh(); m < total; m++) {
        while (k < n && MeshSelected(k) < m) k++;
        if (k < n && MeshSelected(k) == m) continue;
        inverse.Append(m);
    }
    const int32_t none = -1;
    auto* list = new ListHdr(kTypeInt, &none, sizeof none);
    // If there is no room for the entries, the new list is freed and the old selection stays. An
    // empty inverse skips the request and stores an empty list.
    if (inverse.Count() > 0 && !list->Accommodate(inverse.Count())) {
        delete list;
        return;
    }
    for (int i = 0; i < inverse.Count(); i++) {
        const int32_t v = inverse[i];
        std::memcpy(list->Elem(i), &v, sizeof v);
    }
    app.SetTree(list, kClassScene, kMeshSceneSelection);
}

// ---- Links ----

namespace {

// Deletes the links (store type type, list attr) that name shot and moves
// those of later shots down by one.
template <class Link>
void DropShotLinksIn(CvxI& app, Mint m, int attr, int type, ShInt shot) {
    // Backwards, because deleting entry i moves the later ones down. For shot 2, links to shots 1,
    // 2 and 4 become links to shots 1 and 3, matching the shot numbers after shot 2 is gone.
    for (int i = app.GetCount(kMesh, m, attr) - 1; i >= 0; i--) {
        Link l;
        app.Get(type, &l, sizeof l, kMesh, m, attr, i);
        if (l.shot == shot) {
            app.Delete(1, kMesh, m, attr, i);
        } else if (l.shot > shot) {
            l.shot--;
            app.Set(type, &l, sizeof l, kMesh, m, attr, i);
        }
    }
}

// Both kinds of link hold a shot index, so both lists must be treated together.
void DropShotLinks(CvxI& app, Mint m, ShInt shot) {
    DropShotLinksIn<VertexTrackerLink>(app, m, kMeshAttrLinks, kTypeVertexTrackerLink, shot);
    DropShotLinksIn<TripleLink>(app, m, kMeshAttrTriLinks, kTypeTripleLink, shot);
}

// The tracker a link names after the renumbering: -2 when it keeps its index.
int MapTracker(const Tab<int>& map, int t) {
    // map is indexed by the old tracker number and gives the new one, or -1 when the tracker is
    // gone. With {0, -1, 1}, tracker 0 gives -2 (keep), 1 gives -1 (delete) and 2 gives 1
    // (renumber). A number outside the map is kept.
    if (t < 0 || t >= map.Count()) return -2;
    return map[t] == t ? -2 : map[t];
}

template <class Link>
void MapTrackerLinksIn(CvxI& app, Mint m, int attr, int type, const Tab<int>& map) {
    // Backwards for the same reason as in DropShotLinksIn. Links that keep their number are not
    // written back, which avoids needless store operations.
    for (int i = app.GetCount(kMesh, m, attr) - 1; i >= 0; i--) {
        Link l{};
        app.Get(type, &l, sizeof l, kMesh, m, attr, i);
        const int to = MapTracker(map, l.tracker);
        if (to == -1) {
            app.Delete(1, kMesh, m, attr, i);
        } else if (to >= 0) {
            l.tracker = to;
            app.Set(type, &l, sizeof l, kMesh, m, attr, i);
        }
    }
}

}  // namespace

// A negative m means every mesh in the scene and is not an error, so it is sorted out before
// MeshCheck. Links to later shots are moved down as well, so calling this twice for one shot would
// shift them twice.
void MeshAccess::DeleteMeshLinks(ShInt shot, Mint m) {
    if (m >= 0) {
        if (MeshCheck(m, "DeleteMeshLinks")) DropShotLinks(App(), m, shot);
        return;
    }
    for (Mint i = 0, n = NMesh(); i < n; i++) DropShotLinks(App(), i, shot);
}

// Applies one tracker renumbering to the links of all meshes. It must run once per renumbering,
// since the links hold the new numbers afterwards and the map is indexed by the old ones.
void MeshAccess::DeleteMeshLinksTrkMap(Tab<int>& map) {
    for (Mint m = 0, n = NMesh(); m < n; m++) {
        MapTrackerLinksIn<VertexTrackerLink>(App(), m, kMeshAttrLinks, kTypeVertexTrackerLink, map);
        MapTrackerLinksIn<TripleLink>(App(), m, kMeshAttrTriLinks, kTypeTripleLink, map);
    }
}
