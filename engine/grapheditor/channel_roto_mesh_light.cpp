/*
 * Presents splines, their points, meshes and lights as graph-editor channels: Fetch fills one
 * record per channel with a value and a mark for each frame, and SetValue and DeleteKey carry
 * edits back to the scene. Mesh and light colours go through a KeyAccessor on a numbered
 * attribute, while switches and positions use direct scene calls. Fetch clips to the node's shot,
 * and edits on frames that fail InRange are dropped. Edits set bits in changeMask; for spline
 * points, Precalculate must run before a batch of edits and Postcalculate after it.
 */
#include "engine/grapheditor/channel_roto_mesh_light.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "engine/grapheditor/channel_offsets.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"

namespace {

// The channel number is added unchanged, so mesh red, channel 1, is attribute 69 and blue is 71.
// Channel 0, the texture switch, does not use this base.
constexpr int kMeshIllum = 68;   // + channel 1-3
constexpr int kLightIllum = 12;  // + channel 0-2

// One row describes one channel, and the channel number is the row's index. Reordering the rows
// would therefore detach names and colours from the channel tests in Fetch, SetValue and
// DeleteKey.
struct Info {
    const char* name;
    const char* shortId;
    int colour;
    int range;
};

constexpr Info kMeshInfo[4] = {
    {"Texture Enable", "mshtexena", 176, 0},
    {"Red", "meshr", 333, 17},
    {"Green", "meshg", 334, 17},
    {"Blue", "meshb", 335, 17},
};

constexpr Info kLightInfo[6] = {
    {"Red", "liter", 333, 17}, {"Green", "liteg", 334, 17}, {"Blue", "liteb", 335, 17},
    {"X", "litepx", 336, 5},   {"Y", "litepy", 337, 5},     {"Z", "litepz", 339, 5},
};

// Closes the gaps left by absent channels, in place and in order: {a, null, b} becomes {a, b} and
// 2 is returned. Afterwards a position in out is no longer a channel number; each record was given
// its own channel when it was made.
int Squeeze(Tab<ChannelData*>& out) {
    int n = 0;
    for (int i = 0; i < out.Count(); i++)
        if (out[i]) out[n++] = out[i];
    out.SetCount(n);
    return n;
}

// Narrows the request to the shot: 0-30 on a shot spanning 10-50 becomes 10-30. A request wholly
// outside ends with first above last, as 60-80 becomes 60-50.
void Clip(CvxI* scene, ShInt s, int& first, int& last) {
    first = std::max(first, scene->GetShotStart(s));
    last = std::min(last, scene->GetShotEnd(s));
}

ChannelData* Record(ChannelNode* n, int c, const char* id, int first, int last) {
    ChannelData* d = new ChannelData(n->itemId, c, id);
    d->SetColor(n->ChannelColor(c));
    d->SetFrame(first, last);
    return d;
}

void SetPlace(int k, int cls, int idx, int& kind, int& nodeClass, int& index) {
    kind = k;
    nodeClass = cls;
    index = idx;
}

// Gives -1 when the frame has no key, so a caller can tell that apart from a key's type.
int KeyTypeAt(CvxI* scene, int cls, int item, int attr, int frame) {
    KeyAccessor keys(1, scene, cls, item, attr);
    const int k = keys.KeyIdx(frame);
    return k < 0 ? -1 : keys.GetKeyType(k);
}

// Changes a key that exists already; on a frame without one it does nothing and creates no key.
void SetKeyTypeAt(CvxI* scene, int cls, int item, int attr, int frame, int type) {
    KeyAccessor keys(1, scene, cls, item, attr);
    const int k = keys.KeyIdx(frame);
    if (k >= 0) keys.SetKeyType(k, type);
}

}  // namespace

// ---- RotoFork ----

RotoFork::RotoFork(Gredit* e, ShInt s) : ChannelNode(e), shot(s) {
    if (!scene) return;
    // The scene numbers its splines across all shots, so this list maps child positions to spline
    // indices. If splines 0, 1 and 2 belong to shots 0, 1 and 0, the fork of shot 0 holds {0, 2}:
    // NewChild(1) opens spline 2, and SplineIdx(2) gives 1. The list is filled once, here.
    const int n = scene->TNSpline();
    for (int i = 0; i < n; i++)
        if (scene->GetSplineShot(i) == s) splines.Append(i);
}

int RotoFork::ScratchInfo(int& kind, int& nodeClass, int& index, int&) {
    SetPlace(6, kClassShot, shot, kind, nodeClass, index);
    return 1;
}

ChannelNode* RotoFork::NewChild(int i) {
    if (i < 0 || i >= splines.Count()) return nullptr;
    return new ChannelRoto(editor, splines[i]);
}

int RotoFork::SplineIdx(Spline s) const {
    for (int i = 0; i < splines.Count(); i++)
        if (splines[i] == s) return i;
    return -1;
}

// ---- ChannelRoto ----

void ChannelRoto::GetName(RString& out) { scene->GetSplineName(spline, out); }

int ChannelRoto::SetName(const char* name) {
    // Nothing renamed, nothing claimed.
    if (!name) return 0;
    scene->SetSplineName(spline, name);
    return 1;
}

int ChannelRoto::DeleteUnderlying() {
    scene->KillSpline(spline);
    return 1;
}

int ChannelRoto::IsEnabled(int frame) { return InRange(frame) ? scene->GetSplineEnable(spline, frame) : 0; }

void ChannelRoto::SetEnable(int frame, int on) {
    if (InRange(frame)) scene->SetSplineEnable(spline, frame, on);
}

int ChannelRoto::GetTrackEnable(int, int frame) { return scene->GetSplineEnable(spline, frame); }

int ChannelRoto::ScratchInfo(int& kind, int& nodeClass, int& index, int&) {
    SetPlace(255, kClassSpline, spline, kind, nodeClass, index);
    return 1;
}

int ChannelRoto::NChild() { return scene->NSplinePt(spline); }

ChannelNode* ChannelRoto::NewChild(int i) {
    if (i < 0 || i >= NChild()) return nullptr;
    return new ChannelRotoPoint(editor, spline, i);
}

int ChannelRoto::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(9, 1, c); }
ShInt ChannelRoto::GetShot() { return scene->GetSplineShot(spline); }

int ChannelRoto::Fetch(int first, int last, Tab<ChannelData*>& out) {
    Clip(scene, GetShot(), first, last);
    out.SetCount(1);
    out[0] = Record(this, 0, "rotena", first, last);
    for (int f : Frames(first, last))
        out[0]->Put(f, scene->GetSplineEnable(spline, f) ? 1.0 : 0.0,
                    scene->SplineEnableKeyIdx(spline, f) >= 0 ? kMarkKey : kMarkValue);
    return 1;
}

void ChannelRoto::SetValue(int c, int frame, double v) {
    if (!InRange(frame)) return;
    // The bounds keep the shift valid, since shifting a 32-bit value by 32 or more, or by a
    // negative count, is undefined.
    if (c >= 0 && c < 32) changeMask |= 1u << c;
    // Fetch draws the switch as 1 or 0, and an edited value is cut at the middle: 0.7 turns it on,
    // 0.3 turns it off. A NaN fails the comparison and so counts as off.
    if (c == 0) scene->SetSplineEnable(spline, frame, v >= 0.5);
}

void ChannelRoto::DeleteKey(int c, int frame) {
    if (!InRange(frame)) return;
    if (c >= 0 && c < 32) changeMask |= 1u << c;
    if (c == 0) scene->DeleteSplineEnableKey(spline, frame, 0);
}

// ---- ChannelRotoPoint ----

void ChannelRotoPoint::GetName(RString& out) {
    if (point == 0) {
        out = "Origin";
    } else if (point == 1) {
        out = "Scale/Rotate";
    } else {
        char name[24];
        // Points 0 and 1 have names of their own, so the numbering starts at the third: point 2 is
        // shown as "Point1".
        std::snprintf(name, sizeof name, "Point%d", point - 1);
        out = name;
    }
}

int ChannelRotoPoint::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    SetPlace(255, kClassSplineKey, spline, kind, nodeClass, index);
    // All points of a spline report the same class and index; sub tells them apart.
    sub = point;
    return 1;
}

void ChannelRotoPoint::ChannelName(int c, RString& out) { out = c == 0 ? "U" : c == 1 ? "V" : "???"; }
void ChannelRotoPoint::TrackName(int c, RString& out) {
    if (c == 0 || c == 1)
        out = "Pos";
    else
        out = "???";
}
// The second argument equals the number of channels this node type has, here U and V, and the
// first is different for each node type in this code.
int ChannelRotoPoint::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(10, 2, c); }
int ChannelRotoPoint::GetChannelColorIndex(int c) { return c == 0 ? 177 : c == 1 ? 178 : 0; }
ShInt ChannelRotoPoint::GetShot() { return scene->GetSplineShot(spline); }

int ChannelRotoPoint::Fetch(int first, int last, Tab<ChannelData*>& out) {
    const ShInt s = GetShot();
    Clip(scene, s, first, last);
    const double shotAspect = scene->GetShotAspect(s);
    out.SetCount(2);
    out[0] = Record(this, 0, "rotptu", first, last);
    out[1] = Record(this, 1, "rotptv", first, last);
    for (int f : Frames(first, last)) {
        const PoinT p = scene->GetSplinePtPos(spline, point, f, 1);
        // A point is keyed as a whole, so U and V share one mark, and DeleteKey on either channel
        // removes the key for both.
        const int mark = scene->IsSplinePtKeyed(spline, point, f) ? kMarkKey : kMarkValue;
        // U is x divided by the shot's aspect, and SetValue multiplies it back: with an aspect of
        // 1.5, x = 0.75 is drawn as 0.5, and entering 0.5 stores 0.75. V is y unchanged.
        out[0]->Put(f, p.x / shotAspect, mark);
        out[1]->Put(f, p.y, mark);
    }
    return 2;
}

// SetValue scales U by this stored aspect and does not ask the scene again, so this has to run
// before the edits; otherwise x is scaled by whatever value aspect held before.
void ChannelRotoPoint::Precalculate() { aspect = scene->GetShotAspect(GetShot()); }

void ChannelRotoPoint::SetValue(int c, int frame, double v) {
    if (!InRange(frame) || !std::isfinite(v)) return;
    if (c >= 0 && c < 32) changeMask |= 1u << c;
    if (c != 0 && c != 1) return;
    // The position is written back whole, so the current one is read first to preserve the
    // coordinate that is not being edited.
    PoinT p = scene->GetSplinePtPos(spline, point, frame, 1);
    if (c == 0)
        p.x = v * aspect;
    else
        p.y = v;
    scene->SetSplinePtPos(spline, point, frame, p, 0, 1);
}

void ChannelRotoPoint::DeleteKey(int c, int frame) {
    if (!InRange(frame)) return;
    if (c >= 0 && c < 32) changeMask |= 1u << c;
    if (c == 0 || c == 1) scene->KillSplineKey(spline, point, frame);
}

void ChannelRotoPoint::Postcalculate() {
    // One re-interpolation for the whole batch of edits.
    if (changeMask) scene->RecalcRotoSpline(spline, point);
    // Clearing the mask makes a further call without new edits skip the recalculation.
    changeMask = 0;
}

// ---- ChannelMesh ----

void ChannelMesh::GetName(RString& out) { scene->GetMeshName(mesh, out); }

int ChannelMesh::SetName(const char* name) {
    if (!name) return 0;
    scene->SetMeshName(mesh, name);
    return 1;
}

int ChannelMesh::DeleteUnderlying() {
    scene->KillMesh(mesh);
    return 1;
}

// Applies an edit to the whole selection when this mesh is part of it, and otherwise makes this
// mesh the selection and edits it alone. With meshes 2 and 5 selected, colouring 5 colours both,
// while colouring 7 leaves only 7 selected and coloured. The selection is copied first, so the
// loop runs over a fixed list whatever apply does to the scene.
template <class F>
void ChannelMesh::ForSelection(F apply) {
    if (scene->IsMeshSelected(mesh)) {
        Tab<Mint> sel;
        const int n = scene->NMeshSelected();
        for (int i = 0; i < n; i++) sel.Append(scene->MeshSelected(i));
        for (Mint m : sel) apply(m);
    } else {
        scene->ClearSelection();
        scene->SetMeshSelected(mesh, 1);
        apply(mesh);
    }
}

int ChannelMesh::GetColor() { return scene->GetMeshColor(mesh); }
void ChannelMesh::SetColor(int colour) {
    ForSelection([&](Mint m) { scene->SetMeshColor(m, colour); });
}
int ChannelMesh::IsVisible() { return scene->GetMeshShow(mesh); }
void ChannelMesh::SetVisible(int on) {
    ForSelection([&](Mint m) { scene->SetMeshShow(m, on); });
}
int ChannelMesh::IsSelected() { return scene->IsMeshSelected(mesh); }

void ChannelMesh::SetSelected(int on, int extend) {
    // Without extend everything is deselected first, even when on is 0.
    if (!extend) scene->ClearSelection();
    scene->SetMeshSelected(mesh, on);
}

int ChannelMesh::IsEnabled(int frame) {
    return InRange(frame) ? scene->GetMeshTextureEnable(mesh, frame) : 0;
}
void ChannelMesh::SetEnable(int frame, int on) {
    if (InRange(frame)) scene->SetMeshTextureEnable(mesh, frame, on);
}
int ChannelMesh::GetTrackEnable(int, int frame) { return scene->GetMeshTextureEnable(mesh, frame); }

int ChannelMesh::ScratchInfo(int& kind, int& nodeClass, int& index, int&) {
    SetPlace(255, kClassMesh, mesh, kind, nodeClass, index);
    return 1;
}

void ChannelMesh::ChannelName(int c, RString& out) { out = c >= 0 && c < 4 ? kMeshInfo[c].name : "???"; }

int ChannelMesh::IsChannelPresent(int c) {
    if (c == 0) return scene->IsMeshTextureEnableAnimated(mesh) ? 1 : 0;
    if (c >= 1 && c <= 3) return scene->IsMeshIlluminated(mesh) ? 1 : 0;
    return 0;
}

int ChannelMesh::GetChannelRangeIndex(int c) { return c >= 0 && c < 4 ? kMeshInfo[c].range : 0; }
int ChannelMesh::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(13, 4, c); }
int ChannelMesh::GetChannelColorIndex(int c) { return c >= 0 && c < 4 ? kMeshInfo[c].colour : 0; }

ShInt ChannelMesh::GetShot() {
    // The illumination shot wins over the texture shot, and the active shot is the last resort.
    // Fetch clips to this one shot, whereas FrameRange spans both of the mesh's shots.
    ShInt s = scene->GetMeshIlluminationShot(mesh);
    if (s < 0) s = scene->GetMeshTextureShot(mesh);
    return s < 0 ? scene->activeShot : s;
}

void ChannelMesh::FrameRange(int& first, int& last) {
    // A negative firstFrame means the range has not been worked out yet; afterwards the stored
    // pair is returned without asking the scene. lo and hi start out crossed, so the first shot
    // found replaces both: shots of 10-50 and 40-90 give 10-90.
    if (firstFrame < 0) {
        int lo = INT_MAX / 2, hi = -(INT_MAX / 2);
        for (ShInt s : {scene->GetMeshIlluminationShot(mesh), scene->GetMeshTextureShot(mesh)}) {
            if (s < 0 || s >= scene->NShot()) continue;
            lo = std::min(lo, scene->GetShotStart(s));
            hi = std::max(hi, scene->GetShotEnd(s));
        }
        // Still crossed means that neither shot index was usable. The range then runs from 0 to
        // the latest shot end, or 0-0 in a scene without shots.
        if (hi < lo) {
            lo = 0;
            hi = 0;
            for (ShInt s = 0; s < scene->NShot(); s++) hi = std::max(hi, scene->GetShotEnd(s));
        }
        firstFrame = lo;
        lastFrame = hi;
    }
    first = firstFrame;
    last = lastFrame;
}

int ChannelMesh::Fetch(int first, int last, Tab<ChannelData*>& out) {
    Clip(scene, GetShot(), first, last);
    out.SetCount(4);
    // The texture switch always gets a record, animated or not (its row shows
    // the switch's state); the colour channels only when present.
    out[0] = Record(this, 0, kMeshInfo[0].shortId, first, last);
    for (int c = 1; c < 4; c++)
        out[c] = IsChannelPresent(c) ? Record(this, c, kMeshInfo[c].shortId, first, last) : nullptr;
    for (int f : Frames(first, last))
        out[0]->Put(f, scene->GetMeshTextureEnable(mesh, f) ? 1.0 : 0.0,
                    scene->MeshTextureEnableKeyIdx(mesh, f) >= 0 ? kMarkKey : kMarkValue);
    for (int c = 1; c <= 3; c++) {
        if (!out[c]) continue;
        // One accessor serves all frames of a channel. Frames without a key also get a value from
        // it, marked as a plain value.
        KeyAccessor keys(1, scene, kClassMesh, mesh, kMeshIllum + c);
        for (int f : Frames(first, last))
            out[c]->Put(f, keys.GetDbl(f), keys.KeyIdx(f) >= 0 ? kMarkKey : kMarkValue);
    }
    return Squeeze(out);
}

void ChannelMesh::SetValue(int c, int frame, double v) {
    if (!InRange(frame)) return;
    if (c != 0 && !std::isfinite(v)) return;  // the illumination stores it; 0 is on/off
    if (c >= 0 && c < 32) changeMask |= 1u << c;
    if (c == 0)
        scene->SetMeshTextureEnable(mesh, frame, v >= 0.5);
    else if (c >= 1 && c <= 3)
        KeyAccessor(1, scene, kClassMesh, mesh, kMeshIllum + c).SetKeyDbl(frame, v);
}

void ChannelMesh::DeleteKey(int c, int frame) {
    if (!InRange(frame)) return;
    if (c >= 0 && c < 32) changeMask |= 1u << c;
    if (c == 0)
        scene->DeleteMeshTextureEnableKey(mesh, frame, 0);
    else if (c >= 1 && c <= 3)
        KeyAccessor(1, scene, kClassMesh, mesh, kMeshIllum + c).DeleteKeys(frame, 0, 0);
}

int ChannelMesh::GetKeyType(int c, int frame) {
    // The switch, channel 0, answers -1, just as a colour channel does on a frame without a key.
    if (c < 1 || c > 3 || !InRange(frame)) return -1;
    return KeyTypeAt(scene, kClassMesh, mesh, kMeshIllum + c, frame);
}

void ChannelMesh::SetKeyType(int c, int frame, int type) {
    if (c >= 1 && c <= 3 && InRange(frame))
        SetKeyTypeAt(scene, kClassMesh, mesh, kMeshIllum + c, frame, type);
}

// ---- ChannelLight ----

void ChannelLight::GetName(RString& out) { scene->GetLightName(light, out); }

int ChannelLight::SetName(const char* name) {
    if (!name) return 0;
    scene->SetLightName(light, name);
    return 1;
}

int ChannelLight::DeleteUnderlying() {
    scene->KillLight(light);
    return 1;
}

int ChannelLight::GetColor() { return scene->GetLightColor(light); }
void ChannelLight::SetColor(int colour) { scene->SetLightColor(light, colour); }
int ChannelLight::IsVisible() { return scene->GetLightShow(light); }
void ChannelLight::SetVisible(int on) { scene->SetLightShow(light, on); }

int ChannelLight::IsSelected() {
    Thing* t = scene->SelectedThing();
    // The kind is tested before the index because things of different kinds may carry the same
    // number. The result is taken before the delete, as t is gone after it; with nothing selected
    // t is null, which delete accepts.
    const int yes = t && t->Kind() == kThingLight && t->Lidx() == light;
    delete t;
    return yes ? 1 : 0;
}

// Deselecting is left to the selection of something else: a tree-wide
// ClearSelection must not drop the scene's selected item.
void ChannelLight::SetSelected(int on, int) {
    if (!on) return;
    LightThing t(scene, light, -1);
    scene->SelectThing(&t);
}

int ChannelLight::ScratchInfo(int& kind, int& nodeClass, int& index, int&) {
    SetPlace(255, kClassLight, light, kind, nodeClass, index);
    return 1;
}

void ChannelLight::ChannelName(int c, RString& out) { out = c >= 0 && c < 6 ? kLightInfo[c].name : "???"; }

int ChannelLight::IsChannelPresent(int c) {
    if (c >= 0 && c <= 2) return scene->IsLightIlluminated(light) ? 1 : 0;
    // X, Y and Z share this one condition, so they are present or absent together. Fetch relies on
    // that when it tests only out[3] before filling out[4] and out[5] too.
    if (c >= 3 && c <= 5) return scene->GetLightTimeMode(light) == 0 && scene->NRay(light) != 0 ? 1 : 0;
    return 0;
}

int ChannelLight::GetChannelRangeIndex(int c) { return c >= 0 && c < 6 ? kLightInfo[c].range : 0; }
int ChannelLight::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(19, 6, c); }
int ChannelLight::GetChannelColorIndex(int c) { return c >= 0 && c < 6 ? kLightInfo[c].colour : 0; }

ShInt ChannelLight::GetShot() {
    const ShInt s = scene->GetLightShot(light);
    // A light that belongs to no shot is clipped to the active one.
    return s < 0 ? scene->activeShot : s;
}

int ChannelLight::Fetch(int first, int last, Tab<ChannelData*>& out) {
    Clip(scene, GetShot(), first, last);
    out.SetCount(6);
    for (int c = 0; c < 6; c++)
        out[c] = IsChannelPresent(c) ? Record(this, c, kLightInfo[c].shortId, first, last) : nullptr;
    for (int c = 0; c <= 2; c++) {
        if (!out[c]) continue;
        KeyAccessor keys(1, scene, kClassLight, light, kLightIllum + c);
        for (int f : Frames(first, last))
            out[c]->Put(f, keys.GetDbl(f), keys.KeyIdx(f) >= 0 ? kMarkKey : kMarkValue);
    }
    if (out[3])
        for (int f : Frames(first, last)) {
            const Vector p = scene->GetLightPos(light, f);
            // Positions are marked as plain values on every frame, since these three channels have
            // no keys here: SetValue and DeleteKey note them in changeMask but change nothing in
            // the scene.
            out[3]->Put(f, p.x, kMarkValue);
            out[4]->Put(f, p.y, kMarkValue);
            out[5]->Put(f, p.z, kMarkValue);
        }
    return Squeeze(out);
}

void ChannelLight::SetValue(int c, int frame, double v) {
    if (!InRange(frame) || !std::isfinite(v)) return;
    if (c >= 0 && c < 32) changeMask |= 1u << c;
    if (c >= 0 && c <= 2) KeyAccessor(1, scene, kClassLight, light, kLightIllum + c).SetKeyDbl(frame, v);
}

void ChannelLight::DeleteKey(int c, int frame) {
    if (!InRange(frame)) return;
    if (c >= 0 && c < 32) changeMask |= 1u << c;
    if (c >= 0 && c <= 2) KeyAccessor(1, scene, kClassLight, light, kLightIllum + c).DeleteKeys(frame, 0, 0);
}

int ChannelLight::GetKeyType(int c, int frame) {
    // Light colours start at channel 0, not at 1 as on a mesh, so red is attribute 12 + 0. The
    // position channels 3 to 5 have no key type and answer -1.
    if (c < 0 || c > 2 || !InRange(frame)) return -1;
    return KeyTypeAt(scene, kClassLight, light, kLightIllum + c, frame);
}

void ChannelLight::SetKeyType(int c, int frame, int type) {
    if (c >= 0 && c <= 2 && InRange(frame))
        SetKeyTypeAt(scene, kClassLight, light, kLightIllum + c, frame, type);
}
