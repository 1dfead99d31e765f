/*
 * Gives tools one common way to name, colour, hide, move and delete scene elements of different
 * kinds. A handle holds the scene pointer and an index, and passes its calls on to CvxI, where the
 * data lives. Placement goes through a local transform and a coordinate system, which the generic
 * code multiplies into a world transform and divides out again on writing. The CvxI methods at the
 * end store a single selection as a kind and a packed index, build handles from it on request, and
 * renumber it when elements are deleted. Handles are made with new, and whoever receives one has
 * to delete it.
 */
#include "engine/scene/thing.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/mesh/mesh_placement.h"
#include "engine/mesh/mesh_records.h"
#include "engine/platform/placeholders.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/roto/flex_curves.h"
#include "engine/roto/flex_things.h"
#include "engine/roto/roto_splines.h"
#include "engine/scene/display_axes.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"

namespace {

// Scene attributes of the single selection.
constexpr int kSceneThingKind = 2;
// Read together with the kind, which decides how the number is packed. A negative value means that
// nothing is stored here.
constexpr int kSceneThingIndex = 3;
// Preference "followSel": views examine the selected camera or object.
constexpr int kPrefFollowSel = 364;
// Colour preferences of a spline whose colour is unset.
constexpr int kColorSplineNoObject = 380;
constexpr int kColorSplineObject = 50;
// Key-type bits of a path key that mark axes the key does not constrain.
constexpr int kFreePositionBits = 0x700;
// Neither mask touches the low six bits, 0x3F, which SetLocalTrans keeps as the key's type.
constexpr int kFreeAngleBits = 0x3800;

// A pure translation, for elements that have a position but no rotation of their own.
Transform At(const Vector& p) {
    Transform t(1.0);
    t.SetOffset(p);
    return t;
}

// Sizes go through this after a change of axes, which may turn a component negative: a scale
// mapped to (1, -3, 2) is passed on as (1, 3, 2).
Vector Abs(const Vector& v) { return Vector(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)); }

// The coordinate system of a tracker's object: the object's transform, or
// the identity for a camera's trackers (their positions are world positions).
Transform ObjectFrame(CvxI& app, Pint o, int frame) {
    if (app.GetObjIsCamera(o)) return Transform(1.0);
    return app.GetObjTrans(o, frame);
}

}  // namespace

// ---- Generic operations ----

int Thing::ApplyTransform(int frame, double s, Transform& x) {
    // Products run from left to right, so W * x places the element in the world first and then
    // moves it by x.
    Transform W;
    GetWorldTrans(frame, W);
    Transform Wn = W * x;
    if (s != 1) {
        // The scaling is about the world origin and comes before x. An offset of (2, 0, 0) with s
        // = 2 and a shift of 1 along x becomes (4, 0, 0), then (5, 0, 0). The element's own scale
        // grows by the same factor.
        Wn.SetOffset((W.Offset() * s) * x);
        Vector scale = GetScale() * s;
        SetScale(scale);
    }
    SetWorldTrans(frame, Wn);
    return 0;
}

void Thing::GetWorldTrans(int frame, Transform& out) {
    Transform L, C;
    GetLocalTrans(frame, L);
    GetCoSys(frame, C);
    // Local first, then the coordinate system. SetWorldTrans relies on this order.
    out = L * C;
}

void Thing::SetWorldTrans(int frame, Transform& w) {
    Transform C;
    GetCoSys(frame, C);
    // Solves L * C = w for L. The coordinate system must be that of the same frame, or the element
    // would land elsewhere when it is read back.
    Transform L = w * C.Inv();
    SetLocalTrans(frame, L);
}

// The answer for kinds that do not override it; ObjThing looks at its path instead.
int Thing::HasKey(int) { return 0; }

// With the identity as coordinate system, local and world transforms are the same.
void Thing::GetCoSys(int, Transform& out) { out = Transform(1.0); }

// Reads one quantity in the axes the user sees. For an unknown `what` the vector stays as the
// caller passed it.
void Thing::GetForTool(int what, int frame, Vector& v) {
    switch (what) {
        case kToolSegments: {
            Mint m = Midx();
            if (m < 0)
                v = Vector();
            else
                app->GetMeshSegments(m, v);
            return;
        }
        case kToolScale: {
            Transform G;
            // Reading maps through the second result of GetAxes and writing, in SetForTool,
            // through the first. MapNoTrans leaves out any offset, since a size has no position.
            app->GetAxes(nullptr, &G, -1);
            v = Abs(MapNoTrans(GetScale(), G));
            return;
        }
        case kToolPosition:
        case kToolAngles: {
            Transform L;
            GetLocalTrans(frame, L);
            Vector pos, ang;
            app->ToUIForm(L, TestF(kThingIsCamera), pos, ang, -1);
            // Tools take the first two angles in swapped order: (10, 20, 30) goes out as (20, 10,
            // 30). SetForTool makes the same swap, which undoes this one.
            v = what == kToolPosition ? pos : Vector(ang.y, ang.x, ang.z);
            return;
        }
        default:
            return;
    }
}

void Thing::SetForTool(int what, int frame, Vector& v) {
    switch (what) {
        case kToolSegments: {
            Mint m = Midx();
            // An element without a mesh has no segments, so the value is dropped.
            if (m >= 0) app->SetMeshSegments(m, v);
            return;
        }
        case kToolScale: {
            Transform F;
            app->GetAxes(&F, nullptr, -1);
            Vector s = Abs(MapNoTrans(v, F));
            SetScale(s);
            return;
        }
        case kToolPosition:
        case kToolAngles: {
            int camera = TestF(kThingIsCamera);
            Transform L;
            GetLocalTrans(frame, L);
            Vector pos, ang;
            // Position and angles are both read first, one of them is replaced, and the pair is
            // turned back into a transform. That way setting a position keeps the rotation, and
            // the reverse.
            app->ToUIForm(L, camera, pos, ang, -1);
            if (what == kToolPosition)
                pos = v;
            else
                ang = Vector(v.y, v.x, v.z);
            app->FromUIForm(L, camera, pos, ang, -1);
            SetLocalTrans(frame, L);
            return;
        }
        default:
            return;
    }
}

// ---- TrackerAttrThing ----

int TrackerAttrThing::Color() const { return app->GetTrackerEffColor(index); }
void TrackerAttrThing::SetColor(int c) { app->SetTrackerColor(index, c); }
// The scene stores "shown" and handles speak of "hidden", so the value is inverted in both
// directions, here and in the other kinds.
int TrackerAttrThing::Hidden() const { return app->IsTrackerShown(index) ? 0 : 1; }
void TrackerAttrThing::SetHidden(int h) { app->SetTrackerShown(index, h ? 0 : 1); }
int TrackerAttrThing::Exportable() const { return app->GetTrackerExportable(index); }
void TrackerAttrThing::SetExportable(int v) { app->SetTrackerExportable(index, v); }

// ---- TrackerThing ----

void TrackerThing::GetName(RString& out) const { app->GetTrackerName(index, out); }
void TrackerThing::SetName(const char* name) { app->SetTrackerName(index, name); }

void TrackerThing::Kill() {
    Tab<int> one;
    // The delete call works on a list, so the one index is wrapped in a list of its own.
    one.Append(index);
    app->DeleteSelectedTrackers(&one);
}

namespace {

// Decides whether a tracker can be placed through its seed position. GetLocalTrans, SetLocalTrans
// and GetFlags all ask here, so that the flags agree with what a move does.
bool SeedLike(const CvxI& app, TkInt t) { return app.GetTrackerIsSeed(t) || app.GetTrackerAxisLock(t) == 7; }

}  // namespace

void TrackerThing::GetLocalTrans(int frame, Transform& out) {
    Vector p;
    // A solve takes precedence over the seed. The value 2 means a position per frame, other
    // nonzero values one position for all frames. With neither a solve nor a usable seed, p keeps
    // its default.
    int solved = app->GetTrackerIsSolved(index);
    if (solved == 2)
        app->GetTrackerIndividualPath(index, frame, &p);
    else if (solved)
        p = app->GetTrackerSolvePos(index);
    else if (SeedLike(*app, index))
        p = app->GetTrackerSeedPos(index);
    out = At(p);
}

void TrackerThing::SetLocalTrans(int, Transform& t) {
    // Just the offset is used, as a tracker has no rotation. For a tracker that is not seed-like
    // the call does nothing.
    if (SeedLike(*app, index)) app->SetTrackerSeedPos(index, t.Offset());
}

void TrackerThing::GetCoSys(int frame, Transform& out) {
    Pint o = app->GetTrackerObject(index);
    // A far tracker follows the position of its object but not its rotation, so the offset alone
    // is taken. Others get the object's full frame, or the identity under a camera.
    if (app->GetTrackerGotFar(index))
        out = At(app->GetObjTransPos(o, frame, kPathSolvedOrSeed));
    else
        out = ObjectFrame(*app, o, frame);
}

// The two values differ in the bit of value 2 alone, which is set when SetLocalTrans would have an
// effect.
int TrackerThing::GetFlags() { return SeedLike(*app, index) ? 914 : 912; }

// ---- SeedThing ----

void SeedThing::GetName(RString& out) const {
    app->GetTrackerName(index, out);
    out += " Seed";
}

void SeedThing::GetLocalTrans(int, Transform& out) { out = At(app->GetTrackerSeedDispPos(index)); }
void SeedThing::SetLocalTrans(int, Transform& t) { app->SetTrackerSeedPos(index, t.Offset()); }

void SeedThing::GetCoSys(int frame, Transform& out) {
    Pint o = app->GetTrackerObject(index);
    // Asks whether the tracker is wanted far, where TrackerThing asks whether it was solved so. A
    // seed can thus be placed before there is a solve.
    if (app->GetTrackerWantFar(index))
        out = At(app->GetObjTrans(o, frame).Offset());
    else
        out = ObjectFrame(*app, o, frame);
}

// ---- ExtraThing ----

void ExtraThing::GetName(RString& out) const { app->GetExtraName(index, out); }
void ExtraThing::SetName(const char* name) { app->SetExtraName(index, name); }
void ExtraThing::Kill() { app->KillExtra(index); }
int ExtraThing::Color() const { return app->GetExtraColor(index); }
void ExtraThing::SetColor(int c) { app->SetExtraColor(index, c); }
int ExtraThing::Hidden() const { return app->GetExtraShow(index) ? 0 : 1; }
void ExtraThing::SetHidden(int h) { app->SetExtraShow(index, h ? 0 : 1); }
int ExtraThing::Exportable() const { return app->GetExtraExportable(index); }
void ExtraThing::SetExportable(int v) { app->SetExtraExportable(index, v); }
// The position is looked up by frame, so a move made through SetLocalTrans must be given the frame
// it is meant for.
void ExtraThing::GetLocalTrans(int frame, Transform& out) { out = At(app->GetExtraPos(index, frame)); }
void ExtraThing::SetLocalTrans(int frame, Transform& t) { app->SetExtraPos(index, frame, t.Offset()); }

// ---- MeshThing ----

void MeshThing::GetName(RString& out) const { app->GetMeshName(index, out); }
void MeshThing::SetName(const char* name) { app->SetMeshName(index, name); }
void MeshThing::Kill() { app->KillMesh(index); }
int MeshThing::Color() const { return app->GetMeshColor(index); }
void MeshThing::SetColor(int c) { app->SetMeshColor(index, c); }
int MeshThing::Hidden() const { return app->GetMeshShow(index) ? 0 : 1; }
void MeshThing::SetHidden(int h) { app->SetMeshShow(index, h ? 0 : 1); }
int MeshThing::Exportable() const { return app->GetMeshExportable(index); }
void MeshThing::SetExportable(int v) { app->SetMeshExportable(index, v); }
Vector MeshThing::GetScale() { return app->GetMeshScale(index); }
void MeshThing::SetScale(Vector& v) { app->SetMeshScale(index, v); }
// A mesh's own transform does not depend on the frame. Its motion over time comes from the object
// it hangs on, through GetCoSys.
void MeshThing::GetLocalTrans(int, Transform& out) { out = app->GetMeshTrans(index); }
void MeshThing::SetLocalTrans(int, Transform& t) { app->SetMeshTrans(index, t); }

void MeshThing::GetCoSys(int frame, Transform& out) {
    Pint o = app->GetMeshObject(index);
    // A negative object number means the mesh belongs to no object and stands directly in world
    // coordinates.
    if (o < 0) {
        out = Transform(1.0);
        return;
    }
    out = app->GetObjTrans(o, frame);
    // As with far trackers, the object's rotation is dropped and its position kept.
    if (app->GetMeshIsFar(index)) out = At(out.Offset());
}

// The values differ by 64, a bit set when the mesh has a type number of 0 or more.
int MeshThing::GetFlags() { return app->GetMeshTypeNo(index) < 0 ? 926 : 990; }

// ---- ObjThing ----

ObjThing::ObjThing(CvxI* app, Pint o) : Thing(app, o), moving(app->GetObjIsCamera(o) ? 0 : 1) {}

void ObjThing::GetName(RString& out) const { app->GetObjName(index, out); }
void ObjThing::SetName(const char* name) { app->SetObjName(index, name); }
int ObjThing::Color() const { return app->GetObjColor(index); }
void ObjThing::SetColor(int c) { app->SetObjColor(index, c); }
int ObjThing::Hidden() const { return app->GetObjShow(index) ? 0 : 1; }
void ObjThing::SetHidden(int h) { app->SetObjShow(index, h ? 0 : 1); }
int ObjThing::Exportable() const { return app->GetObjExportable(index); }
void ObjThing::SetExportable(int v) { app->SetObjExportable(index, v); }

int ObjThing::HasKey(int frame) {
    HexKey k;
    // The call may report other states for a frame, and just kKeySet counts as a key.
    return app->GetObjHex(index, frame, k, kPathDisplayed) == kKeySet ? 1 : 0;
}

void ObjThing::GetLocalTrans(int frame, Transform& out) { app->GetObjDispTrans(index, frame, out); }

void ObjThing::SetLocalTrans(int frame, Transform& t) {
    // Seed paths are edited key by key even when affectWhole is on; the shift of the whole path
    // applies to the other kind of path.
    int seed = app->IsObjDispSeed(index);
    if (app->affectWhole && !seed) {
        Transform L;
        GetLocalTrans(frame, L);
        // x is the step from the present placement to the wanted one, since L * x = t. With the
        // object at 2 and a target of 5 along one axis it is a shift by 3, which then moves the
        // whole path.
        Transform x = L.Inv() * t;
        ApplyTransform(frame, 1, x);
        return;
    }
    HexKey k;
    // An existing key keeps the low six bits of its type, and a new key gets the default type.
    int type =
        app->GetObjHex(index, frame, k, kPathDisplayed) == kKeySet ? (k.type & 0x3F) : xfkey_default_keytype;
    app->SetObjDispTrans(index, frame, t, kKeySet, type);
    // The path is recomputed after the key is stored, so that the frames between keys follow the
    // change.
    app->CalcPathSpline(index, seed, 1);
}

int ObjThing::ApplyTransform(int frame, double s, Transform& x) {
    // The base version ends in SetLocalTrans. That calls ApplyTransform only while affectWhole is
    // on, so with it off one key is set and the two do not call each other in a circle.
    if (!app->affectWhole) return Thing::ApplyTransform(frame, s, x);
    return app->ApplyTransform(index, frame, s, x, 0, app->wholeAffectsMeshes);
}

void ObjThing::GetForTool(int what, int frame, Vector& v) {
    if (what != kToolPosition && what != kToolAngles) {
        Thing::GetForTool(what, frame, v);
        return;
    }
    // Position and angles come straight from the path values, v[0] to v[2] and v[3] to v[5],
    // instead of being worked out from a transform as in the base class.
    HexKey k;
    app->GetObjHex(index, frame, k, kPathDisplayed);
    if (what == kToolAngles) {
        v = Vector(k.v[4], k.v[3], k.v[5]);
        return;
    }
    // Positions are mapped to the user's axes with G, and SetForTool maps back with F. Angles are
    // passed on without a mapping, in the tools' swapped order.
    UIFixer fix(app, moving ? 0 : 1, -1);
    v = MapNoTrans(Vector(k.v[0], k.v[1], k.v[2]), fix.G);
}

void ObjThing::SetForTool(int what, int frame, Vector& v) {
    if (what != kToolPosition && what != kToolAngles) {
        Thing::SetForTool(what, frame, v);
        return;
    }
    int camera = moving ? 0 : 1;
    HexKey k;
    // All six values are loaded first, so that the half not being set keeps what it had.
    app->GetObjHex(index, frame, k, kPathDisplayed);
    int clear;
    if (what == kToolAngles) {
        k.v[3] = v.y;
        k.v[4] = v.x;
        k.v[5] = v.z;
        // These are the bits to drop from the key's type, because a value typed in now constrains
        // its axes. Setting angles on a type of 0x3F00 leaves 0x0700, so the position axes stay
        // free.
        clear = kFreeAngleBits;
    } else {
        UIFixer fix(app, camera, -1);
        Vector p = MapNoTrans(v, fix.F);
        k.v[0] = p.x;
        k.v[1] = p.y;
        k.v[2] = p.z;
        clear = kFreePositionBits;
    }
    int seed = app->IsObjDispSeed(index);
    // The same choice as in SetLocalTrans, stated the other way round: one key is written for a
    // seed path or when affectWhole is off.
    if (!app->affectWhole || seed) {
        k.type &= ~clear;
        k.flag = kKeySet;
        app->SetObjHex(index, frame, k, kPathDisplayed);
        app->CalcPathSpline(index, seed, 1);
        return;
    }
    Transform N(1.0);
    // The values in k.v are already mapped out of the user's axes, and the last argument is 0
    // where the base class passes -1.
    app->FromUIForm(N, camera, Vector(k.v[0], k.v[1], k.v[2]), Vector(k.v[3], k.v[4], k.v[5]), 0);
    Transform L;
    GetLocalTrans(frame, L);
    // From here on the edit is a move of the whole path by the difference between the old and the
    // new placement.
    Transform x = L.Inv() * N;
    ApplyTransform(frame, 1, x);
}

// ---- LightThing ----

void LightThing::GetName(RString& out) const {
    app->GetLightName(Lidx(), out);
    // A negative ray number stands for the light itself. Rays count from 0 but are shown from 1,
    // so ray 0 gives ".Ray1".
    if (Ridx() >= 0) {
        char ray[24];
        std::snprintf(ray, sizeof ray, ".Ray%d", Ridx() + 1);
        out += ray;
    }
}

void LightThing::SetName(const char* name) { app->SetLightName(Lidx(), name); }
void LightThing::Kill() { app->KillLight(Lidx()); }
int LightThing::Color() const { return app->GetLightColor(Lidx()); }
void LightThing::SetColor(int c) { app->SetLightColor(Lidx(), c); }
int LightThing::Hidden() const { return app->GetLightShow(Lidx()) ? 0 : 1; }
void LightThing::SetHidden(int h) { app->SetLightShow(Lidx(), h ? 0 : 1); }
int LightThing::Exportable() const { return app->GetLightExportable(Lidx()); }
void LightThing::SetExportable(int v) { app->SetLightExportable(Lidx(), v); }
void LightThing::GetLocalTrans(int frame, Transform& out) { out = At(app->GetLightPos(Lidx(), frame)); }
void LightThing::SetLocalTrans(int frame, Transform& t) { app->SetLightPos(Lidx(), frame, t.Offset()); }

// ---- ChecklineThing ----

ChecklineThing::ChecklineThing(CvxI* app, Pint o, int line, int end)
    : Thing(app,
            static_cast<int>((static_cast<uint32_t>(o) << 18) | (static_cast<uint32_t>(line & 0xFFFF) << 2) |
                             static_cast<uint32_t>((end + 1) & 3))) {}

void ChecklineThing::GetName(RString& out) const {
    Pint o = Pidx();
    app->GetObjName(o, out);
    char text[48];
    std::snprintf(text, sizeof text, ".Chk%d", Lidx() + 1);
    out += text;
    if (Ridx() == 0) out += ".start";
    if (Ridx() == 1) out += ".end";
    int t = app->GetCheckType(o, Lidx());
    int axis = t & 3;
    // Without an axis the name ends here, so the length note is not added either.
    if (axis == 0) return;
    // Swaps 2 and 3 when the user's axes call for it: 5 - 2 = 3 and 5 - 3 = 2. Axis 1 is the same
    // in both.
    if (app->GetAxes(nullptr, nullptr, -1) != 0 && axis >= 2) axis = 5 - axis;
    out += (t & 0x100) ? " on " : " ||";
    out += axis == 1 ? "X" : (axis == 2 ? "Y" : "Z");
    if (t & 0x200) out += " w/length";
}

void ChecklineThing::Kill() { app->DeleteCheck(Pidx(), Lidx()); }

// ---- SplineThing ----

Pint SplineThing::Pidx() const { return app->GetShotCamera(app->GetSplineShot(index)); }
void SplineThing::GetName(RString& out) const { app->GetSplineName(index, out); }
void SplineThing::SetName(const char* name) { app->SetSplineName(index, name); }
void SplineThing::Kill() { app->KillSpline(index); }

int SplineThing::Color() const {
    int c = app->GetSplineColor(index);
    // An unset colour is replaced on reading and not stored, so such a spline follows later
    // changes of the preferences.
    if (c != kSplineUnsetColor) return c;
    return ColorPref(app->GetSplineObj(index) < 0 ? kColorSplineNoObject : kColorSplineObject);
}

void SplineThing::SetColor(int c) { app->SetSplineColor(index, c); }
int SplineThing::Hidden() const { return app->GetSplineVisible(index) ? 0 : 1; }
void SplineThing::SetHidden(int h) { app->SetSplineVisible(index, h ? 0 : 1); }

// ---- Selection ----

Thing* CvxI::SelectedThing() {
    // A lone selected tracker wins over a lone selected mesh, and both win over the stored pair.
    // With two trackers selected the first test fails and the search goes on. The caller owns the
    // result, which is null when there is nothing to return.
    if (NSelected() == 1) return new TrackerThing(this, Selected(0));
    if (NMeshSelected() == 1) return new MeshThing(this, MeshSelected(0));
    int kind = GetI(kClassScene, kSceneThingKind);
    int idx = GetI(kClassScene, kSceneThingIndex);
    if (idx < 0) return nullptr;
    switch (kind) {
        case kThingTracker:
            // The stored index is held against the present count, so a number past the end of the
            // list gives null instead of a handle.
            return idx < TNTracker() ? new TrackerThing(this, idx) : nullptr;
        case kThingSeed:
            return idx < TNTracker() ? new SeedThing(this, idx) : nullptr;
        case kThingExtra:
            return idx < NExtra() ? new ExtraThing(this, idx) : nullptr;
        case kThingMesh:
            return idx < NMesh() ? new MeshThing(this, idx) : nullptr;
        case kThingCamera:
        case kThingMovingObject:
            return idx < NObj() ? new ObjThing(this, idx) : nullptr;
        case kThingLight:
            // For the packed kinds the element's number sits in the high part, and that part is
            // compared with the count.
            return PackedHigh(idx) < NLight() ? new LightThing(this, idx) : nullptr;
        case kThingFlex:
            return PackedHigh(idx) < NFlex() ? new FlexThing(this, idx) : nullptr;
        case kThingCurve:
            return PackedHigh(idx) < TNCurve() ? new CurveThing(this, idx) : nullptr;
        case kThingCheckline: {
            // Takes the packing apart again: 262153 >> 18 is 1, the object, and (262153 >> 2) &
            // 0xFFFF is 2, the line.
            uint32_t o = static_cast<uint32_t>(idx) >> 18;
            if (o >= static_cast<uint32_t>(NObj())) return nullptr;
            return ((idx >> 2) & 0xFFFF) < NCheck(static_cast<Pint>(o)) ? new ChecklineThing(this, idx)
                                                                        : nullptr;
        }
        case kThingSpline:
            return idx < TNSpline() ? new SplineThing(this, idx) : nullptr;
        default:
            return nullptr;
    }
}

// Makes t the selection, or clears it for null. The handle is just read and stays with the caller.
void CvxI::SelectThing(Thing* t) {
    if (NSelected() > 0) {
        // Goes through the trackers of all objects and writes the flags directly. The reload after
        // the loop is needed because the selection list no longer matches the flags.
        for (TkInt k = 0, n = TNTracker(); k < n; k++)
            if (IsSelected(k)) SetI(0, kClassTracker, k, kTkSelected);
        MustReloadSelection();
    }
    if (NMeshSelected() > 0) ClearMeshSelection();
    if (!t) {
        ZapThing();
        return;
    }
    if (SelectedSpline() >= 0) SelectSpline(-1);
    GossipSelectionChanged();
    // Trackers of the active object are selected through their own flag, as meshes are below. A
    // tracker of another object falls through and is stored as kind and index.
    if (t->Kind() == kThingTracker && t->Tidx() >= 0 && GetTrackerObject(t->Tidx()) == activeObj) {
        for (TkInt k = 0, n = TNTracker(); k < n; k++) {
            int want = k == t->Tidx() ? 1 : 0;
            if ((IsSelected(k) ? 1 : 0) != want) SetSelected(k, want);
        }
        return;
    }
    if (t->Kind() == kThingMesh && t->Midx() >= 0) {
        SetMeshSelected(t->Midx(), 1);
        return;
    }
    SetI(t->Kind(), kClassScene, kSceneThingKind);
    SetI(t->Index(), kClassScene, kSceneThingIndex);
}

void CvxI::ZapThing() {
    // With nothing stored, it returns before writing, so no needless change is made or announced.
    if (GetI(kClassScene, kSceneThingKind) == -1) return;
    SetI(-1, kClassScene, kSceneThingKind);
    SetI(-1, kClassScene, kSceneThingIndex);
    GossipSelectionChanged();
}

namespace {

// Whether a selection of kind `selected` names an element of the list that
// the deletion of a `deleted` element renumbers, and how its index packs it.
bool NamesDeletedList(int selected, int deleted, int& shift) {
    // The shift gives the place of the list number in the index: an index of 0 for a kind without
    // packing, bit 16 for the two-part kinds.
    switch (selected) {
        case kThingExtra:
        case kThingSpline:
            shift = 0;
            return deleted == selected;
        case kThingLight:
        case kThingFlex:
        case kThingCurve:
            shift = 16;
            return deleted == selected;
        case kThingCamera:
        case kThingMovingObject:
            shift = 0;
            // Cameras and moving objects are numbered in one list, so the deletion of either
            // renumbers both.
            return deleted == kThingCamera || deleted == kThingMovingObject;
        case kThingCheckline:
            // A check line carries its object's number from bit 18 up, so it is affected when an
            // object goes.
            shift = 18;
            return deleted == kThingCamera || deleted == kThingMovingObject;
        default:
            return false;
    }
}

}  // namespace

void CvxI::ThingDeleted(int kind, int gone) {
    const int idx = GetI(kClassScene, kSceneThingIndex);
    int shift = 0;
    // `shift` has a meaning only once NamesDeletedList has returned true, so the test must stay
    // ahead of its use.
    if (gone < 0 || idx < 0 || !NamesDeletedList(GetI(kClassScene, kSceneThingKind), kind, shift)) return;
    const int item = idx >> shift;
    if (item < gone) return;
    if (item == gone) {
        ZapThing();
        return;
    }
    // Lowers the list number by one and keeps the low part. With light 3 selected and light 1
    // deleted, 65536 is taken off: the index names light 2, with the same ray.
    SetI(idx - (1 << shift), kClassScene, kSceneThingIndex);
}

void CvxI::CheckLineDeleted(Pint o, int line) {
    const int idx = GetI(kClassScene, kSceneThingIndex);
    // Lines are numbered within their object, so a deletion under another object leaves the
    // selection as it is.
    if (GetI(kClassScene, kSceneThingKind) != kThingCheckline || idx < 0 || (idx >> 18) != o) return;
    const int at = (idx >> 2) & 0xFFFF;
    if (at < line) return;
    if (at == line) {
        ZapThing();
        return;
    }
    SetI(idx - (1 << 2), kClassScene, kSceneThingIndex);
}

int CvxI::AnythingSelected() {
    int n = NMeshSelected() + NSelected();
    // Returns the number of selected meshes and trackers, or else 1 or 0 for the stored selection.
    // The handle made for that test is deleted again.
    if (n) return n;
    Thing* t = SelectedThing();
    int found = t ? 1 : 0;
    delete t;
    return found;
}

int CvxI::SelectedThings(Tab<Thing*>& out, int all) {
    // Handles still in `out` are deleted first, so a list can be reused but must not hold pointers
    // that someone else owns.
    FreeSelectedThings(out);
    for (int i = 0, n = NMeshSelected(); i < n; i++)
        out.Append(new MeshThing(this, MeshSelected(i)));
    // Unless `all` is set, selected meshes hide the rest of the selection.
    if (out.Count() > 0 && !all) return out.Count();
    int nt = NSelected();
    if (nt > 0) {
        for (int i = 0; i < nt; i++) out.Append(new TrackerThing(this, Selected(i)));
    } else if (Thing* t = SelectedThing()) {
        out.Append(t);
    }
    return out.Count();
}

void CvxI::FreeSelectedThings(Tab<Thing*>& things) {
    // The handles are deleted before the list is emptied, since Free comes after the last use of
    // the pointers. Callers of SelectedThings need this call when they are done.
    for (Thing* t : things) delete t;
    things.Free();
}

Pint CvxI::GetRelevantObject() {
    if (!PrefI(kPrefFollowSel)) return activeObj;
    Thing* t = SelectedThing();
    Pint o = activeObj;
    // Other kinds of selection leave the active object as the answer. The handle is deleted after
    // its number has been copied.
    if (t && (t->Kind() == kThingCamera || t->Kind() == kThingMovingObject)) o = t->Oidx();
    delete t;
    return o;
}
