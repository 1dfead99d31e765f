/*
 * Reads and writes object nodes in the scene database and keeps the links between objects
 * consistent. The plain accessors map to one attribute each, while relations are followed in two
 * ways: parent and shot are plain indices, hierarchy children and meshes are ids that are looked
 * up again on use. A hierarchy link has two sides, the child's parent id and the parent's sorted
 * child list, and InternalSetObjArbParent updates both. Cloning builds on these pieces: it copies
 * a node, strips the links copied with it, then makes new ones. Walks along parents are bounded by
 * the object count so that damaged scenes still end.
 */
#include "engine/scene/object_access.h"

#include <cstring>

#include "engine/platform/loggia.h"
#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kObj = kClassObject;

// Four-character configuration codes, first character in the high byte.
constexpr int FourCC(const char (&s)[5]) {
    // The cast to unsigned char keeps a character above 0x7F from sign-extending over the other
    // bytes. For example, "mest" gives 0x6D657374.
    return (static_cast<int>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<int>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<int>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<int>(static_cast<unsigned char>(s[3]));
}

// Render cameras sit on placeholder shots whose file name starts so.
constexpr char kEmptyShotPrefix[] = "empty_shot_";

// The name without a trailing "_digits" or "_".
void CloneBaseName(const RString& name, RString& base) {
    base = name;
    // Scans back over digits to the first other character and cuts there if it is an underscore.
    // "Cube_12" and "Cube_" both give "Cube", while "Cube12" stops at the "e" and stays whole. A
    // name of digits alone runs off the front and is also kept.
    for (int i = name.Len() - 1; i >= 0; i--) {
        int c = name.Char(i);
        if (c >= '0' && c <= '9') continue;
        if (c == '_') base.Substr(name, 0, i);
        return;
    }
}

}  // namespace

// ---- Key lists ----

void ObjectAccess::ReadKey(Pint o, int attr, int frame, int type, void* out, int len) const {
    const CvxI& app = App();
    // Clearing first means the caller gets zeros, not stale bytes, wherever Get writes nothing.
    std::memset(out, 0, size_t(len));
    int count = app.GetCount(kObj, o, attr);
    // A frame past the end reads the last key: with 10 keys, frame 25 becomes 9. An empty list
    // leaves the frame as it is.
    if (count > 0 && frame >= count) frame = count - 1;
    app.Get(type, out, len, kObj, o, attr, frame);
}

int ObjectAccess::WriteKey(Pint o, int attr, int frame, int type, const void* k, int len) {
    // Negative frames are refused with 0. Unlike ReadKey there is no clamping to the last key, so
    // a write keeps the frame it was given.
    if (frame < 0) return 0;
    return App().Set(type, k, len, kObj, o, attr, frame);
}

// ---- Plain attributes ----

#define OBJ_INT(get, set, attr)                                                 \
    int ObjectAccess::get(Pint o) const { return App().GetI3F(kObj, o, attr); } \
    int ObjectAccess::set(Pint o, int v) { return App().SetI(v, kObj, o, attr); }
// Both macros define a getter and a setter for one attribute, and the setter passes on the
// database's result. They differ in value type, and must match the attribute's stored type.
#define OBJ_DBL(get, set, attr)                                                  \
    double ObjectAccess::get(Pint o) const { return App().GetD(kObj, o, attr); } \
    int ObjectAccess::set(Pint o, double v) { return App().SetD(v, kObj, o, attr); }

// Each row names the getter, the setter and the attribute they share. A row that pairs the wrong
// attribute still compiles, so check all three when adding one.
OBJ_INT(GetObjParent, SetObjParent, kObjParent)
OBJ_INT(GetObjShot, SetObjShot, kObjShot)
OBJ_INT(GetObjOther, SetObjOther, kObjOther)
OBJ_INT(GetObjShow, SetObjShow, kObjShow)
OBJ_INT(GetObjColor, SetObjColor, kObjColor)
OBJ_DBL(GetObjWorldSize, SetObjWorldSize, kObjWorldSize)
OBJ_INT(GetObjLensMode, SetObjLensMode, kObjLensMode)
OBJ_DBL(GetObjDistort, SetObjDistort, kObjDistort)
OBJ_INT(GetObjCalcDistort, SetObjCalcDistort, kObjCalcDistort)
OBJ_INT(GetSolverMode, SetSolverMode, kObjSolverMode)
OBJ_INT(GetSolverEffort, SetSolverEffort, kObjSolverEffort)
OBJ_INT(GetSolverTransition, SetSolverTransition, kObjSolverTransition)
OBJ_DBL(GetSolverSceneError, SetSolverSceneError, kObjSolverSceneError)
OBJ_INT(GetSolverAutoMode, SetSolverAutoMode, kObjSolverAutoMode)
OBJ_INT(GetSolverStartAuto, SetSolverStartAuto, kObjSolverStartAuto)
OBJ_INT(GetSolverEndAuto, SetSolverEndAuto, kObjSolverEndAuto)
OBJ_INT(GetSolverStartFrame, SetSolverStartFrame, kObjSolverStartFrame)
OBJ_INT(GetSolverEndFrame, SetSolverEndFrame, kObjSolverEndFrame)
OBJ_INT(GetObjFilterSz, SetObjFilterSz, kObjFilterSz)
OBJ_DBL(AlphaValue, SetAlphaValue, kObjAlphaValue)
OBJ_INT(GetObjTkFilter, SetObjTkFilter, kObjTkFilter)
OBJ_INT(GetObjTkGap, SetObjTkGap, kObjTkGap)
OBJ_INT(GetObjTkWindow, SetObjTkWindow, kObjTkWindow)
OBJ_DBL(GetObjTkStrength, SetObjTkStrength, kObjTkStrength)
OBJ_INT(GetObjCoCoName, SetObjCoCoName, kObjCoCoName)
OBJ_DBL(GetObjWeight, SetObjWeight, kObjWeight)
OBJ_INT(GetSolverNoFarConvert, SetSolverNoFarConvert, kObjNoFarConvert)
OBJ_DBL(GetObjIdentiWeight, SetObjIdentiWeight, kObjIdentiWeight)
OBJ_INT(GetObjFilterMode, SetObjFilterMode, kObjFilterMode)
OBJ_INT(GetObjProjScnMode, SetObjProjScnMode, kObjProjScnMode)
OBJ_INT(GetObjProjScnHGrid, SetObjProjScnHGrid, kObjProjScnHGrid)
OBJ_INT(GetObjProjScnVGrid, SetObjProjScnVGrid, kObjProjScnVGrid)
OBJ_DBL(GetObjProjScnSDist, SetObjProjScnSDist, kObjProjScnSDist)
OBJ_INT(GetObjExportable, SetObjExportable, kObjExportable)
OBJ_INT(GetObjIsIndependent, SetObjIsIndependent, kObjIsIndependent)
OBJ_DBL(GetObjCubic, SetObjCubic, kObjCubic)
OBJ_DBL(GetObjQuartic, SetObjQuartic, kObjQuartic)
OBJ_DBL(GetObjEccentricity, SetObjEccentricity, kObjEccentricity)
OBJ_DBL(GetObjSquashFOV, SetObjSquashFOV, kObjSquashFOV)
OBJ_DBL(GetObjSquashSlope, SetObjSquashSlope, kObjSquashSlope)
OBJ_DBL(GetObjSolvedRolling, SetObjSolvedRolling, kObjSolvedRolling)
OBJ_INT(GetObjSolveWorkflow, SetObjSolveWorkflow, kObjSolveWorkflow)
OBJ_INT(GetObjAdvLensType, SetObjAdvLensType, kObjAdvLensType)
OBJ_INT(GetObjAnamorphDistanceMode, SetObjAnamorphDistanceMode, kObjAnamorphDistanceMode)
OBJ_INT(GetCheckFrame, SetCheckFrame, kObjCheckFrame)
OBJ_DBL(GetCheckLength, SetCheckLength, kObjCheckLength)

#undef OBJ_INT
#undef OBJ_DBL

int ObjectAccess::GetObjMinTrackLength(Pint o) const { return App().GetI(kObj, o, kObjTrackLimits, 0); }
// The three limits share one list attribute: element 0 is the minimum track length, 1 the maximum
// tracker count and 2 the minimum per frame. The element numbers are part of the stored layout.
int ObjectAccess::SetObjMinTrackLength(Pint o, int v) { return App().SetI(v, kObj, o, kObjTrackLimits, 0); }
int ObjectAccess::GetObjMaxTrackerCount(Pint o) const { return App().GetI(kObj, o, kObjTrackLimits, 1); }
int ObjectAccess::SetObjMaxTrackerCount(Pint o, int v) { return App().SetI(v, kObj, o, kObjTrackLimits, 1); }
int ObjectAccess::GetObjMinTrkPerFrm(Pint o) const { return App().GetI(kObj, o, kObjTrackLimits, 2); }
int ObjectAccess::SetObjMinTrkPerFrm(Pint o, int v) { return App().SetI(v, kObj, o, kObjTrackLimits, 2); }

RUID ObjectAccess::GetObjProjScnTarget(Pint o) const { return App().GetRUID(kObj, o, kObjProjScnTarget); }
int ObjectAccess::SetObjProjScnTarget(Pint o, RUID id) {
    return App().SetRUID(id, kObj, o, kObjProjScnTarget);
}

PoinT ObjectAccess::GetObjLensCenter(Pint o) const {
    PoinT p;
    App().GetP(p, kObj, o, kObjLensCenter);
    return p;
}

int ObjectAccess::SetObjLensCenter(Pint o, const PoinT& v) { return App().SetP(v, kObj, o, kObjLensCenter); }

// ---- Counting, identity, names ----

int ObjectAccess::NObj() const { return App().GetCount(kObj); }

RUID ObjectAccess::GetObjID(Pint o) const { return App().GetRUID(kObj, o, kObjID); }

Pint ObjectAccess::FindObj(RUID id) const { return App().FindIndexByRUID(id, kObj, kObjID); }

void ObjectAccess::GetObjName(Pint o, RString& out) const { App().GetRS(out, kObj, o, kObjName); }

char* ObjectAccess::GetObjName(Pint o, char* buf, int size) const {
    if (!buf || size <= 0) return buf;
    // The buffer starts as an empty string, so it is terminated even if GetS writes nothing.
    buf[0] = 0;
    App().GetS(buf, size, kObj, o, kObjName);
    return buf;
}

int ObjectAccess::SetObjName(Pint o, const char* name) {
    return App().SetS(name ? name : "", kObj, o, kObjName);
}

// Compares exactly, case included, against every object. CloneObjDeep relies on this to pick a
// free name; null text matches nothing.
int ObjectAccess::ObjectNameExists(const char* text) const {
    if (!text) return 0;
    RString name;
    for (int o = 0, n = NObj(); o < n; o++) {
        GetObjName(o, name);
        if (std::strcmp(name, text) == 0) return 1;
    }
    return 0;
}

// ---- Relations ----

int ObjectAccess::GetObjIsCamera(Pint o) const { return GetObjParent(o) == o ? 1 : 0; }

// Climbs the parent links until an object is its own parent, which is what marks a camera. If
// object 3 has parent 1 and object 1 has parent 1, the result is 1. A parent out of range, or a
// circle such as 2 to 3 to 2, gives -1.
Pint ObjectAccess::GetObjEffCamera(Pint o) const {
    int n = NObj();
    // A chain longer than the object count has met a circle.
    for (int steps = 0; steps <= n; steps++) {
        if (o < 0 || o >= n) return -1;
        Pint p = GetObjParent(o);
        if (p == o) return o;
        o = p;
    }
    return -1;
}

void ObjectAccess::ChangeObjShot(Pint o, ShInt shot) {
    // A camera stays on its shot. As the recursion also comes through here, a camera among the
    // children stops the move for its own branch.
    if (GetObjIsCamera(o)) return;
    SetObjShot(o, shot);
    // The parent must be the camera of the new shot, or GetObjEffCamera would still lead to the
    // old one. Without a camera there, the parent becomes -1.
    SetObjParent(o, GetShotCamera(shot));
    // Snapshot: a child's own move does not touch this list, but stay safe.
    Tab<Pint> children;
    // The loop below skips children that are not found, and a child that is also above o, since
    // recursing into that one would go round a damaged loop.
    for (int i = 0, n = NObjArbChildren(o); i < n; i++) children.Append(GetObjArbChild(o, i));
    for (Pint c : children)
        if (c >= 0 && c != o && !IsArbChildOf(o, c)) ChangeObjShot(c, shot);
}

void ObjectAccess::GetObjShotDims(Pint o, int& width, int& height) {
    App().GetDim(GetObjShot(o), width, height);
}

Pint ObjectAccess::GetShotCamera(ShInt shot) const {
    // The lowest index wins if several cameras share the shot.
    for (int o = 0, n = NObj(); o < n; o++)
        if (GetObjShot(o) == shot && GetObjIsCamera(o)) return o;
    return -1;
}

int ObjectAccess::GetShotMotEstMode(ShInt shot) const {
    Pint cam = GetShotCamera(shot);
    // A shot without a camera has no configuration: the plain mode.
    if (cam < 0) return 0;
    // The setting is looked up under the configuration name held by the shot's camera, with the
    // code "mest" as the key.
    return config.GetI(GetObjCoCoName(cam), FourCC("mest"));
}

double ObjectAccess::GetObjNearDistance(Pint o) const { return App().GetPerspNear(GetObjWorldSize(o)); }

int ObjectAccess::GetObjIsRenderCamera(Pint o) const {
    if (!GetObjIsCamera(o)) return 0;
    RString file, folder, name, ext;
    App().GetShotName(GetObjShot(o), file);
    // The test applies to the bare file name, so a folder that starts with the prefix does not
    // count. sizeof includes the terminating zero; less one, it compares the 11 characters of the
    // prefix.
    file.SplitPath(nullptr, &folder, &name, &ext);
    return std::strncmp(name, kEmptyShotPrefix, sizeof kEmptyShotPrefix - 1) == 0 ? 1 : 0;
}

// ---- Cloning ----

Pint ObjectAccess::CloneObj(Pint o, int shallow) {
    Tab<RUID> cloned;
    return CloneObjDeep(o, shallow, cloned);
}

// cloned holds the objects this clone has copied or made: a hierarchy damaged
// into a loop (or listing a child twice) is copied once, not for ever.
Pint ObjectAccess::CloneObjDeep(Pint src, int shallow, Tab<RUID>& cloned) {
    // A camera is not copied but returned as it is. The callers below therefore compare the result
    // with what they passed in before linking it as a copy.
    if (GetObjIsCamera(src)) return src;
    CvxI& app = App();
    RUID srcId = GetObjID(src);
    // -1 tells the caller that this object has already been handled in the current clone.
    for (RUID id : cloned)
        if (id == srcId) return -1;
    if (cloned.Append(srcId) < 0) return -1;

    RString name, base, trial;
    GetObjName(src, name);
    CloneBaseName(name, base);
    // Takes the lowest free number. Cloning "Cube_2" tries "Cube_1" first, then "Cube_2" and so on
    // until a name is unused.
    for (int k = 1;; k++) {
        trial.SPrintf("%s_%d", static_cast<const char*>(base), k);
        if (!ObjectNameExists(trial)) break;
    }

    NodeHdr* node = app.GetTree(kObj, src);
    NodeHdr* copy = node ? node->Clone() : nullptr;
    if (!copy) return -1;
    // The copy goes at the end, so src and the other object indices held during the clone stay
    // valid.
    Pint d = NObj();
    if (!app.SetTree(copy, kObj, d)) return -1;
    // The copied tree still carries the source's id. It needs its own before any linking, because
    // the child lists are keyed by id and would take the copy for the source.
    RUID copyId = CreateNewRUID();
    app.SetRUID(copyId, kObj, d, kObjID);
    // Through a loop the copy itself becomes a descendant: it is not copied again.
    if (cloned.Append(copyId) < 0) return -1;
    // The copied parent, child, mesh and tracker links belong to the source. They are emptied here
    // and rebuilt below where the clone calls for it. The counts taken from src fit d because the
    // copy is still identical in those lists.
    app.SetRUID(0, kObj, d, kObjArbParentID);
    app.Delete(NObjArbChildren(src), kObj, d, kObjArbChildren, 0);
    app.Delete(NObjMesh(src), kObj, d, kObjArbMeshes, 0);
    app.Delete(app.GetCount(kObj, d, kObjTrackers), kObj, d, kObjTrackers, 0);

    // The copy becomes a sibling of the source. For a child cloned by recursion this is a
    // temporary place, and the caller then moves it under the copied parent.
    InternalSetObjArbParent(d, GetObjArbParent(src));
    SetObjName(d, trial);

    if (!shallow) {
        // The ids are gathered first because the loop changes the list: each child's copy joins
        // src's children before it is moved to d.
        Tab<RUID> childIds;
        for (int i = 0, n = NObjArbChildren(src); i < n; i++)
            childIds.Append(app.GetRUID(kObj, src, kObjArbChildren, i));
        for (RUID id : childIds) {
            Pint child = FindObj(id);
            // Ids that no longer resolve, and a source listed as its own child, are skipped.
            if (child < 0 || child == src) continue;
            Pint c2 = CloneObjDeep(child, 0, cloned);
            if (c2 >= 0 && c2 != child) InternalSetObjArbParent(c2, d);
        }
        // Each mesh of the source is cloned onto the copy (a locked copy is
        // unlocked for the move and locked again).
        Mint firstSrc = -1, firstCopy = -1;
        // Entry i of laterSrc and entry i of laterCopy are the same mesh before and after cloning,
        // so the two lists must grow together. The first pair is kept apart because it is
        // re-stamped differently.
        Tab<Mint> laterSrc, laterCopy;
        Tab<RUID> meshIds;
        for (int i = 0, n = NObjMesh(src); i < n; i++)
            meshIds.Append(app.GetRUID(kObj, src, kObjArbMeshes, i));
        for (RUID id : meshIds) {
            const Mint m = app.FindIndexByRUID(id, kClassMesh, kMeshAttrID);
            // A mesh that is missing or fails to clone is skipped, so the first pair is the first
            // mesh that was really copied, not necessarily list entry 0.
            if (m < 0) continue;
            const Mint c = app.CloneMesh(m);
            if (c < 0) continue;
            if (firstSrc < 0) {
                firstSrc = m;
                firstCopy = c;
            } else {
                laterSrc.Append(m);
                laterCopy.Append(c);
            }
            const int lock = app.GetMeshLock(c);
            app.SetMeshLock(c, 0);
            app.SetMeshObject(c, d);
            app.SetMeshLock(c, lock);
        }
        // The copied hierarchy's per-vertex data refer to the copied mesh.
        if (firstSrc >= 0) ArbMeshReStamp(d, firstSrc, firstCopy);
        // Bones may drive the root's other meshes: those whose data are valid
        // for one of them follow its copy, or they would drive the source's
        // mesh and the copy's would not move. Objects without data took the
        // first mesh above and are left alone here.
        for (int i = 0; i < laterSrc.Count(); i++) ReStampValidData(d, laterSrc[i], laterCopy[i]);

        Pint other = GetObjOther(src);
        // The partner is copied only if the link runs both ways.
        if (other >= 0 && other < NObj() && other != src && GetObjOther(other) == src) {
            // The link back is cut during the recursion so that cloning the partner does not turn
            // round and follow it to src. It is restored straight after, whatever the result. With
            // src 2 and partner 5 copied as 8 and 9, the pairs end up as 2 with 5 and 8 with 9.
            SetObjOther(other, -1);
            Pint o2 = CloneObjDeep(other, 0, cloned);
            SetObjOther(other, src);
            if (o2 >= 0 && o2 != other) {
                SetObjOther(d, o2);
                SetObjOther(o2, d);
            } else {
                // Without a new partner, the link copied from src would leave the copy pointing at
                // the source's partner.
                SetObjOther(d, -1);
            }
        }
    }
    return d;
}

// ---- Check lines ----

int ObjectAccess::NCheck(Pint o) const { return App().GetCount(kObj, o, kObjCheckEnds) / 2; }

int ObjectAccess::NewCheck(Pint o) {
    int n = NCheck(o);
    App().SetP(PoinT(-0.2, 0.5), kObj, o, kObjCheckEnds, 2 * n);
    App().SetP(PoinT(0.2, 0.5), kObj, o, kObjCheckEnds, 2 * n + 1);
    App().SetI(0, kObj, o, kObjCheckType, n);
    return n;
}

void ObjectAccess::GetCheckEnd(Pint o, int line, int end, PoinT& out) const {
    App().GetP(out, kObj, o, kObjCheckEnds, 2 * line + end);
}

int ObjectAccess::SetCheckEnd(Pint o, int line, int end, const PoinT& p) {
    return App().SetP(p, kObj, o, kObjCheckEnds, 2 * line + end);
}

void ObjectAccess::DeleteCheck(Pint o, int line) {
    // Both ends go together, so the pairs after them stay aligned and later lines move down one.
    // CheckLineDeleted is called when the type entry was removed too, and gets the old line
    // number.
    App().Delete(2, kObj, o, kObjCheckEnds, 2 * line);
    if (App().Delete(1, kObj, o, kObjCheckType, line)) App().CheckLineDeleted(o, line);
}

int ObjectAccess::GetCheckType(Pint o, int line) const { return App().GetI(kObj, o, kObjCheckType, line); }

int ObjectAccess::SetCheckType(Pint o, int line, int type) {
    return App().SetI(type, kObj, o, kObjCheckType, line);
}

// ---- Motion estimates ----

void ObjectAccess::GetObjMotEst(Pint o, int frame, CoarseCoef& out) const {
    // A frame without a stored estimate reads as all zeros if Get leaves the output alone.
    std::memset(&out, 0, sizeof out);
    App().Get(kTypeTwentyDouble, &out, sizeof out, kObj, o, kObjMotEst, frame);
}

int ObjectAccess::SetObjMotEst(Pint o, int frame, const CoarseCoef& c) {
    return App().Set(kTypeTwentyDouble, &c, sizeof c, kObj, o, kObjMotEst, frame);
}

void ObjectAccess::ResetObjMotEst(Pint o) {
    int n = App().GetCount(kObj, o, kObjMotEst);
    if (n > 0) App().Delete(n, kObj, o, kObjMotEst, 0);
}

// Leaves frames first to last without estimates while later frames keep their positions. A
// negative first is raised to 0, and an empty range does nothing.
void ObjectAccess::ClearObjMotEst(Pint o, int first, int last) {
    if (first < 0) first = 0;
    if (last < first) return;
    CvxI& app = App();
    // A list here whose elements are not estimates (a damaged or hostile
    // scene) is left alone: clearing it would copy and fill elements of
    // whatever size it claims.
    const int node = app.GetType(kObj, o, kObjMotEst);
    // Type 0, where no list exists yet, is let through; the inserts below then work from a count
    // of 0.
    if (node != 0 && (node != kNodeList || app.GetType(kObj, o, kObjMotEst, 0) != kTypeTwentyDouble ||
                      app.GetLength(kObj, o, kObjMotEst) != int(sizeof(CoarseCoef))))
        return;
    int c = app.GetCount(kObj, o, kObjMotEst);
    int n = last - first + 1;
    if (first < c) {
        // Removes the part of the range that exists. With 4 entries and range 2 to 5, it drops 2
        // entries and the final insert adds 4 at index 2, giving 6 in all.
        int drop = c - first < n ? c - first : n;
        app.Delete(drop, kObj, o, kObjMotEst, first);
    } else if (first > c) {
        // Fills the gap up to first. With 3 entries and range 6 to 7, it adds 3 here and 2 at the
        // end, giving 8.
        app.Insert(first - c, kObj, o, kObjMotEst, c);
    }
    app.Insert(n, kObj, o, kObjMotEst, first);
}

void ObjectAccess::ClearShotObjMotEst(ShInt shot, int first, int last) {
    for (int o = 0, n = NObj(); o < n; o++)
        if (GetObjShot(o) == shot) ClearObjMotEst(o, first, last);
}

int ObjectAccess::DoesAlphaMatch(Pint o, double alpha) {
    int levels = App().GetShotAlphaLevels(GetObjShot(o));
    // With fewer than two levels everything matches, which also keeps the division below from
    // meeting zero.
    if (levels < 2) return 1;
    double v = AlphaValue(o);
    // Half the spacing between levels. Five levels give 0.125, so a value of 0.5 accepts 0.375 up
    // to but not including 0.625. The open upper end keeps neighbouring levels from both matching.
    double h = 0.5 / (levels - 1);
    return v - h <= alpha && alpha < v + h ? 1 : 0;
}

// ---- Hierarchy links ----
// Children (attribute 106) and meshes (105) are kept as ids, ascending, each once.

namespace {

// Position of id in the ascending id list at (3, o, attr): its index when
// present (found set), else where it belongs.
int FindSortedId(const CvxI& app, Pint o, int attr, RUID id, bool& found) {
    // Entries up to lo are below id and entries from hi on are not; -1 and the count stand for the
    // ends. In 10, 20, 30 the id 20 is found at 1, and 25 gives 2 with found false. An empty list
    // gives 0.
    int lo = -1, hi = app.GetCount(kObj, o, attr);
    int count = hi;
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        if (app.GetRUID(kObj, o, attr, mid) < id)
            lo = mid;
        else
            hi = mid;
    }
    found = hi < count && app.GetRUID(kObj, o, attr, hi) == id;
    return hi;
}

void AddSortedId(CvxI& app, Pint o, int attr, RUID id) {
    bool found = false;
    int at = FindSortedId(app, o, attr, id, found);
    if (found) return;
    // Room is made only inside the list; at the end, SetRUID on the index after the last entry
    // extends it. An id already present has returned above, which keeps entries unique.
    if (at < app.GetCount(kObj, o, attr)) app.Insert(1, kObj, o, attr, at);
    app.SetRUID(id, kObj, o, attr, at);
}

void DropSortedId(CvxI& app, Pint o, int attr, RUID id) {
    bool found = false;
    int at = FindSortedId(app, o, attr, id, found);
    // Dropping an id that is not in the list does nothing.
    if (found) app.Delete(1, kObj, o, attr, at);
}

constexpr int kMeshIDAttr = 53;

}  // namespace

RUID ObjectAccess::GetObjArbParentID(Pint o) const { return App().GetRUID(kObj, o, kObjArbParentID); }

// Writes only the child's side of the link. InternalSetObjArbParent is the method that keeps the
// parent's list in step.
int ObjectAccess::InternalSetObjArbParentID(Pint o, RUID id) {
    return App().SetRUID(id, kObj, o, kObjArbParentID);
}

// An id of 0 means no parent and gives -1 without a search.
Pint ObjectAccess::GetObjArbParent(Pint o) const {
    RUID id = GetObjArbParentID(o);
    return id ? FindObj(id) : -1;
}

void ObjectAccess::SetObjArbParent(Pint o, Pint parent) {
    // ArbRefused can block the change here. Cloning calls the internal method directly and so
    // bypasses this check.
    if (ArbRefused(o)) return;
    InternalSetObjArbParent(o, parent);
}

void ObjectAccess::InternalSetObjArbParent(Pint o, Pint parent) {
    // A parent below the object (or the object itself) would close a loop
    // that every walk of the hierarchy would follow for ever.
    if (parent >= 0 && (parent == o || IsArbChildOf(parent, o))) {
        if (loggia) {
            RString msg;
            msg.SPrintf("Hierarchy parent %d refused for object %d: it would close a loop", parent, o);
            loggia->ReportLogged(msg);
        }
        return;
    }
    // The old parent has to be read before the id is overwritten, or its list would keep a stale
    // child. A negative parent makes the object a root with id 0.
    Pint old = GetObjArbParent(o);
    if (old >= 0) InternalDropArbChild(old, o);
    if (parent >= 0) InternalAddArbChild(parent, o);
    InternalSetObjArbParentID(o, parent >= 0 ? GetObjID(parent) : 0);
}

int ObjectAccess::NObjArbChildren(Pint o) const { return App().GetCount(kObj, o, kObjArbChildren); }

// The list is ordered by id, so i says nothing about the order in which children were added or
// their object indices.
Pint ObjectAccess::GetObjArbChild(Pint o, int i) const {
    return FindObj(App().GetRUID(kObj, o, kObjArbChildren, i));
}

void ObjectAccess::InternalAddArbChild(Pint parent, Pint child) {
    AddSortedId(App(), parent, kObjArbChildren, GetObjID(child));
}

void ObjectAccess::InternalDropArbChild(Pint parent, Pint child) {
    DropSortedId(App(), parent, kObjArbChildren, GetObjID(child));
}

// Starts at the object's parent, so an object outside a loop is not its own descendant. The step
// limit ends the climb in a damaged loop, with 0 if the ancestor was not met.
int ObjectAccess::IsArbChildOf(Pint o, Pint ancestor) const {
    if (ancestor < 0) return 0;
    int n = NObj();
    Pint p = GetObjArbParent(o);
    for (int steps = 0; p >= 0 && steps <= n; steps++) {
        if (p == ancestor) return 1;
        p = GetObjArbParent(p);
    }
    return 0;
}

int ObjectAccess::NObjMesh(Pint o) const { return App().GetCount(kObj, o, kObjArbMeshes); }

Mint ObjectAccess::GetObjMesh(Pint o, int i) const {
    return App().FindIndexByRUID(App().GetRUID(kObj, o, kObjArbMeshes, i), kClassMesh, kMeshIDAttr);
}

// Changes only the object's mesh list and leaves the mesh node untouched. The id must come from
// the attribute GetObjMesh searches, or the entry could not be turned back into a mesh.
void ObjectAccess::InternalAddMesh(Pint o, Mint mesh) {
    AddSortedId(App(), o, kObjArbMeshes, App().GetRUID(kClassMesh, mesh, kMeshIDAttr));
}

void ObjectAccess::InternalDropMesh(Pint o, Mint mesh) {
    DropSortedId(App(), o, kObjArbMeshes, App().GetRUID(kClassMesh, mesh, kMeshIDAttr));
}

int ObjectAccess::IsArbObject(Pint o) const { return GetSolverMode(o) == kSolverArbo ? 1 : 0; }
