/*
 * Supplies the graph-editor curves for a shot's lens, its stabilization and the resulting rotation
 * and edges. The lens and stabilization nodes read scene attributes, convert them to display units
 * in Fetch and undo the conversion in SetValue, so the two methods have to change together. The
 * third node computes its curves frame by frame from a frame description and has no stored keys
 * behind them. In each Fetch, Clip narrows the span first, Record then allocates a record carrying
 * that span, and the frame loops fill it. Accepted edits set the channel's bit in changeMask last,
 * after the scene call.
 */
#include "engine/grapheditor/channel_shot_lens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/grapheditor/channel_offsets.h"
#include "engine/images/frame_desc.h"
#include "engine/lens/adv_lens_parms.h"
#include "engine/prep/gyr_prs.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Angles are kept in radians and shown in degrees. The two constants are reciprocals, so a value
// that is fetched and set again returns to itself apart from rounding.
constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;
// These numbers have to lead KeyAccessor to the same keys that the scene's own get, set and delete
// calls use, because the key types go through the accessor and most edits go through those calls.
constexpr int kAttrFixFov = 51;
constexpr int kAttrFixMotion = 48;
constexpr int kAttrFixScale = 49;
constexpr int kAttrFixRotate = 50;
constexpr int kAttrFreq = 46;
// First of a run of attributes, one per advanced parameter: channel 8 uses 160, channel 9 uses
// 161, and so on up to 287 for channel 135.
constexpr int kAttrAdvLens = 160;

struct Info {
    const char* name;
    const char* shortId;
    int colour;
    int range;
};

constexpr Info kLensInfo[8] = {
    {"Field of View", "shfov", 150, 9},        {"Focal Length", "shflen", 151, 14},
    {"Quadratic Distort", "shdist", 152, 12},  {"Cubic Distort", "shcubic", 208, 28},
    {"Quartic Distort", "shquartic", 341, 38}, {"Scale", "shscale", 153, 13},
    {"Vertical Scale", "shvscale", 345, 13},   {"Eccentricity", "sheccentric", 346, 13},
};
// Stored attribute of classic channels 2-7 and their display scale.
constexpr int kClassicAttr[6] = {23, 70, 119, 24, 124, 125};
// Fetch multiplies by these, and SetValue divides again with its literal 0.001 for channels 2 to
// 4: a stored 0.025 is shown as 25. A new scale has to be entered in both places.
constexpr double kClassicScale[6] = {1000, 1000, 1000, 1, 1, 1};

constexpr Info kStabInfo[5] = {
    {"Delta U", "shdx", 160, 19},    {"Delta V", "shdy", 161, 19},        {"Delta Rot", "shdr", 162, 20},
    {"Delta Zoom", "shds", 163, 21}, {"Cut Frequency", "shfrq", 340, 33},
};
// Delta U and Delta V name the same attribute because the motion is one key of two numbers.
constexpr int kStabAttr[5] = {kAttrFixMotion, kAttrFixMotion, kAttrFixRotate, kAttrFixScale, kAttrFreq};

constexpr Info kResInfo[7] = {
    {"U Rot", "shtrku", 164, 22},     {"V Rot", "shtrkv", 165, 22},    {"Roll Rot", "shtrkr", 166, 22},
    {"Left Edge", "shle", 167, 23},   {"Right Edge", "shre", 168, 23}, {"Top Edge", "shte", 169, 23},
    {"Bottom Edge", "shbe", 170, 23},
};

// After packing, a record's position is no longer its channel number; the number given to it at
// creation is what identifies it. With a lens type other than 1 and two advanced parameters,
// channels 0, 1, 8 and 9 end up at positions 0 to 3.
int Squeeze(Tab<ChannelData*>& out) {
    int n = 0;
    for (int i = 0; i < out.Count(); i++)
        if (out[i]) out[n++] = out[i];
    out.SetCount(n);
    return n;
}

void Clip(CvxI* scene, ShInt s, int& first, int& last) {
    first = std::max(first, scene->GetShotStart(s));
    last = std::min(last, scene->GetShotEnd(s));
}

// Takes the base class so that the three nodes can share it. The span has to be clipped already,
// since it is set on the record here.
ChannelData* Record(ChannelNode* n, int c, const char* id, int first, int last) {
    ChannelData* d = new ChannelData(n->itemId, c, id);
    d->SetColor(n->ChannelColor(c));
    d->SetFrame(first, last);
    return d;
}

// k is the node's child index in ChannelShot::NewChild: 1 for the lens, 4 for stabilization and 5
// for the results.
void Scratch(int k, ShInt shot, int& kind, int& nodeClass, int& index, int& sub) {
    kind = k;
    nodeClass = kClassShot;
    index = shot;
    sub = -1;
}

int KeyTypeAt(CvxI* scene, int comps, ShInt shot, int attr, int frame) {
    KeyAccessor keys(comps, scene, kClassShot, shot, attr);
    const int k = keys.KeyIdx(frame);
    return k < 0 ? -1 : keys.GetKeyType(k);
}

// Changes the type of an existing key only; a frame without a key is left as it is and none is
// created.
void SetKeyTypeAt(CvxI* scene, int comps, ShInt shot, int attr, int frame, int type) {
    KeyAccessor keys(comps, scene, kClassShot, shot, attr);
    const int k = keys.KeyIdx(frame);
    if (k >= 0) keys.SetKeyType(k, type);
}

}  // namespace

// ---- ChannelShotLens ----

ChannelShotLens::ChannelShotLens(Gredit* e, ShInt s) : ChannelNode(e), shot(s) {
    // Two separate images per frame give shift 1, one gives 0. The floor matters because a length
    // of 0 would give -1, and shifting by a negative count is undefined in C++.
    if (scene) fieldShift = std::max(0, scene->GetDoubleLength(s) - 1);
}

int ChannelShotLens::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    Scratch(1, shot, kind, nodeClass, index, sub);
    return 1;
}

// Asked of the scene each time and not cached, so the set of present channels follows a change of
// lens type at once.
int ChannelShotLens::LensType() { return scene->GetShotPreLensType(shot); }

void ChannelShotLens::ChannelName(int c, RString& out) {
    const char* name = nullptr;
    if (c >= 0 && c < 8)
        name = kLensInfo[c].name;
    else if (IsChannelPresent(c))
        name = AdvLensParmName(LensType(), c - 8);
    out = name ? name : "???";
}

int ChannelShotLens::IsChannelPresent(int c) {
    if (c == 0 || c == 1) return 1;
    // Channels 2 to 7 exist for type 1 only, and from 8 on there are as many as the type has
    // advanced parameters. A type other than 1 with three of them has channels 0, 1, 8, 9 and 10.
    const int type = LensType();
    if (c >= 2 && c < 8) return type == 1;
    return c >= 8 && c < 8 + NumAdvLensImgPreParm(type) ? 1 : 0;
}

double ChannelShotLens::ChanScale(int c) {
    const int type = LensType();
    // Two advanced parameters are angles held in radians: channel 30 of type 3 and channel 21 of
    // type 5. Fetch multiplies by this factor, SetValue divides by it, and the range lookup uses
    // it to pick the range for degrees.
    return (type == 3 && c == 30) || (type == 5 && c == 21) ? kDegPerRad : 1.0;
}

int ChannelShotLens::GetChannelRangeIndex(int c) {
    if (c >= 0 && c < 8) return kLensInfo[c].range;
    if (!IsChannelPresent(c)) return 0;
    return ChanScale(c) != 1.0 ? 42 : 41;
}

// 136 is the 8 fixed channels plus at most 128 advanced ones, the same size that Fetch gives its
// table.
int ChannelShotLens::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(4, 136, c); }

int ChannelShotLens::GetChannelColorIndex(int c) {
    if (c >= 0 && c < 8) return kLensInfo[c].colour;
    if (!IsChannelPresent(c)) return 0;
    // Advanced channels borrow the eight fixed colours in turn: channel 8 gets that of channel 0,
    // and channel 17 that of channel 1.
    return kLensInfo[(c - 8) % 8].colour;
}

int ChannelShotLens::KeyPlace(int c, int frame, int& attr, int& at) {
    // Most attributes are keyed by settings frame, and the field of view replaces this with the
    // tree frame itself. With a shift of 1, channel 10 at frame 11 gives attribute 162 at frame 5,
    // while channel 0 stays at frame 11. On a return of 0 attr is not set, so callers have to test
    // the result first.
    at = frame >> fieldShift;
    if (c == 0 || c == 1) {
        attr = kAttrFixFov;
        at = frame;
        return 1;
    }
    if (c >= 2 && c < 8) {
        attr = kClassicAttr[c - 2];
        return 1;
    }
    if (c >= 8 && IsChannelPresent(c)) {
        attr = kAttrAdvLens + c - 8;
        return 1;
    }
    return 0;
}

int ChannelShotLens::Fetch(int first, int last, Tab<ChannelData*>& out) {
    Clip(scene, shot, first, last);
    out.SetCount(136);
    // During filling the table is indexed by channel number. Channels that the lens type lacks
    // stay null, and Squeeze removes them at the end.
    for (ChannelData*& d : out) d = nullptr;
    const int type = LensType();
    // The cap keeps 8 + k inside the 136 entries whatever count the lens type reports.
    const int nAdv = std::min(128, NumAdvLensImgPreParm(type));
    const double w = scene->GetShotEffBackPlateWidth(shot);
    out[0] = Record(this, 0, kLensInfo[0].shortId, first, last);
    out[1] = Record(this, 1, kLensInfo[1].shortId, first, last);
    {
        KeyAccessor fovKeys(1, scene, kClassShot, shot, kAttrFixFov);
        for (int f : Frames(first, last)) {
            const double fov = fovKeys.GetDbl(f);
            const int mark = fovKeys.KeyIdx(f) >= 0 ? kMarkKey : kMarkValue;
            out[0]->Put(f, fov * kDegPerRad, mark);
            // Half the back plate width over the tangent of half the angle: a width of 36 and a
            // view of 90 degrees give 18. Both curves come from one key, hence the shared mark.
            out[1]->Put(f, w * 0.5 / std::tan(fov * 0.5), mark);
        }
    }
    if (type == 1) {
        for (int c = 2; c < 8; c++) {
            out[c] = Record(this, c, kLensInfo[c].shortId, first, last);
            KeyAccessor keys(1, scene, kClassShot, shot, kClassicAttr[c - 2]);
            for (int f : Frames(first, last)) {
                const int s = f >> fieldShift;
                // The second field of a frame shows its settings but not their key.
                const bool secondField = fieldShift == 1 && (f & 1);
                out[c]->Put(f, keys.GetDbl(s) * kClassicScale[c - 2],
                            keys.KeyIdx(s) >= 0 && !secondField ? kMarkKey : kMarkValue);
            }
        }
    }
    for (int k = 0; k < nAdv; k++) {
        const int c = 8 + k;
        char id[24];
        // k stays below 128, so the id needs at most 13 bytes with its terminator.
        std::snprintf(id, sizeof id, "shadvparm%d", k);
        out[c] = Record(this, c, id, first, last);
        const double scale = ChanScale(c);
        KeyAccessor keys(1, scene, kClassShot, shot, kAttrAdvLens + k);
        for (int f : Frames(first, last)) {
            const int s = f >> fieldShift;
            out[c]->Put(f, keys.GetDbl(s) * scale, keys.KeyIdx(s) >= 0 ? kMarkKey : kMarkValue);
        }
    }
    return Squeeze(out);
}

void ChannelShotLens::SetValue(int c, int frame, double v) {
    if (!InRange(frame) || !std::isfinite(v)) return;
    const int s = frame >> fieldShift;
    switch (c) {
        case 0:
            scene->SetGyroFixFOV(shot, frame, v * kRadPerDeg);
            break;
        case 1: {
            // A focal length of 0 or less has no field of view: refused, lens unchanged.
            if (!(v > 0)) return;
            const double w = scene->GetShotEffBackPlateWidth(shot);
            // Inverse of the focal length in Fetch: width 36 and focal length 18 give 2 * atan(1),
            // or 90 degrees. What gets stored is the field of view, so this edit moves the curve
            // of channel 0 as well.
            scene->SetGyroFixFOV(shot, frame, 2 * std::atan(w * 0.5 / v));
            break;
        }
        case 2:
            scene->SetShotPreDistort(shot, s, v * 0.001);
            break;
        case 3:
            scene->SetShotPreCubic(shot, s, v * 0.001);
            break;
        case 4:
            scene->SetShotPreQuartic(shot, s, v * 0.001);
            break;
        case 5:
            scene->SetShotPreScale(shot, s, v);
            break;
        case 6:
            scene->SetShotPreVerticalScale(shot, s, v);
            break;
        case 7:
            scene->SetShotPreEccentricity(shot, s, v);
            break;
        default:
            if (c < 8 || !IsChannelPresent(c)) return;
            // Divides by the factor that Fetch multiplied by, so 90 entered on an angle channel is
            // stored as about 1.5708.
            scene->SetShotPreAdvLensParm(c - 8, shot, s, v / ChanScale(c));
    }
    // The mask has 32 bits, and a shift of 32 or more is undefined, so channels from 32 up set
    // none. c cannot be negative here because the default case has returned for such numbers.
    if (c < 32) changeMask |= 1u << c;
}

void ChannelShotLens::DeleteKey(int c, int frame) {
    if (!InRange(frame)) return;
    const int s = frame >> fieldShift;
    switch (c) {
        case 0:
        case 1:
            // Field of view and focal length share this key, so deleting it on either channel
            // removes it from both. It is addressed by tree frame, unlike the cases below.
            scene->DeleteGyroFixFOVKey(shot, frame, 0);
            break;
        case 2:
            scene->DeleteShotPreDistortKey(shot, s, 0);
            break;
        case 3:
            scene->DeleteShotPreCubicKey(shot, s, 0);
            break;
        case 4:
            scene->DeleteShotPreQuarticKey(shot, s, 0);
            break;
        case 5:
            scene->DeleteShotPreScaleKey(shot, s, 0);
            break;
        case 6:
            scene->DeleteShotPreVerticalScaleKey(shot, s, 0);
            break;
        case 7:
            scene->DeleteShotPreEccentricityKey(shot, s, 0);
            break;
        default:
            if (c < 8 || !IsChannelPresent(c)) return;
            scene->DeleteShotPreAdvLensParmKey(c - 8, shot, s, 0);
    }
    if (c < 32) changeMask |= 1u << c;
}

int ChannelShotLens::GetKeyType(int c, int frame) {
    int attr, at;
    // The order counts: KeyPlace fills attr and at, and they may be used only after it has
    // returned 1.
    if (!InRange(frame) || !KeyPlace(c, frame, attr, at)) return -1;
    return KeyTypeAt(scene, 1, shot, attr, at);
}

void ChannelShotLens::SetKeyType(int c, int frame, int type) {
    int attr, at;
    if (!InRange(frame) || !KeyPlace(c, frame, attr, at)) return;
    SetKeyTypeAt(scene, 1, shot, attr, at, type);
    if (c < 32) changeMask |= 1u << c;
}

// ---- ChannelShotStab ----

int ChannelShotStab::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    Scratch(4, shot, kind, nodeClass, index, sub);
    return 1;
}

void ChannelShotStab::ChannelName(int c, RString& out) { out = c >= 0 && c < 5 ? kStabInfo[c].name : "???"; }

void ChannelShotStab::TrackName(int c, RString& out) {
    // The two motion channels are one stored key and therefore go under one track name.
    if (c == 0 || c == 1)
        out = "Delta Pos";
    else
        ChannelName(c, out);
}

int ChannelShotStab::GetChannelRangeIndex(int c) { return c >= 0 && c < 5 ? kStabInfo[c].range : 0; }
int ChannelShotStab::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(7, 5, c); }
int ChannelShotStab::GetChannelColorIndex(int c) { return c >= 0 && c < 5 ? kStabInfo[c].colour : 0; }

int ChannelShotStab::Fetch(int first, int last, Tab<ChannelData*>& out) {
    Clip(scene, shot, first, last);
    out.SetCount(5);
    for (int c = 0; c < 5; c++) out[c] = Record(this, c, kStabInfo[c].shortId, first, last);
    for (int f : Frames(first, last)) {
        const PoinT m = scene->GetGyroFixMotion(shot, f);
        // One key lookup decides the mark for both U and V, which cannot be keyed apart.
        const int mm = scene->GyroFixMotionKeyIdx(shot, f) >= 0 ? kMarkKey : kMarkValue;
        out[0]->Put(f, m.x * kDegPerRad, mm);
        out[1]->Put(f, m.y * kDegPerRad, mm);
        // Motion and rotation are turned into degrees, while zoom and frequency are shown as
        // stored. All of them are read at the tree frame, with no field shift.
        out[2]->Put(f, scene->GetGyroFixRotate(shot, f) * kDegPerRad,
                    scene->GyroFixRotateKeyIdx(shot, f) >= 0 ? kMarkKey : kMarkValue);
        out[3]->Put(f, scene->GetGyroFixScale(shot, f),
                    scene->GyroFixScaleKeyIdx(shot, f) >= 0 ? kMarkKey : kMarkValue);
        out[4]->Put(f, scene->GetGyroFreq(shot, f),
                    scene->GyroFreqKeyIdx(shot, f) >= 0 ? kMarkKey : kMarkValue);
    }
    return 5;
}

void ChannelShotStab::SetValue(int c, int frame, double v) {
    if (c < 0 || c >= 5 || !InRange(frame) || !std::isfinite(v)) return;
    const double r = v * kRadPerDeg;
    switch (c) {
        case 0:
        case 1: {
            // The scene takes the motion as a pair, so the current one is read first and only the
            // edited half is replaced; writing v alone would lose the other.
            PoinT m = scene->GetGyroFixMotion(shot, frame);
            (c == 0 ? m.x : m.y) = r;
            scene->SetGyroFixMotion(shot, frame, m);
            break;
        }
        case 2:
            scene->SetGyroFixRotate(shot, frame, r);
            break;
        case 3:
            scene->SetGyroFixScale(shot, frame, v);
            break;
        default:
            scene->SetGyroFreq(shot, frame, v);
    }
    changeMask |= 1u << c;
}

void ChannelShotStab::DeleteKey(int c, int frame) {
    if (c < 0 || c >= 5 || !InRange(frame)) return;
    switch (c) {
        case 0:
        case 1:
            // Removes the key of the whole pair: deleting it on Delta U takes it from Delta V too.
            scene->DeleteGyroFixMotionKey(shot, frame, 0);
            break;
        case 2:
            scene->DeleteGyroFixRotateKey(shot, frame, 0);
            break;
        case 3:
            scene->DeleteGyroFixScaleKey(shot, frame, 0);
            break;
        default:
            scene->DeleteGyroFreqKey(shot, frame, 0);
    }
    changeMask |= 1u << c;
}

int ChannelShotStab::GetKeyType(int c, int frame) {
    if (c < 0 || c >= 5 || !InRange(frame)) return -1;
    // The motion holds two numbers per key, so its accessor needs 2 components; the other three
    // attributes need 1.
    return KeyTypeAt(scene, c <= 1 ? 2 : 1, shot, kStabAttr[c], frame);
}

void ChannelShotStab::SetKeyType(int c, int frame, int type) {
    if (c < 0 || c >= 5 || !InRange(frame)) return;
    SetKeyTypeAt(scene, c <= 1 ? 2 : 1, shot, kStabAttr[c], frame, type);
    changeMask |= 1u << c;
}

// ---- ChannelShotRes ----

int ChannelShotRes::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    Scratch(5, shot, kind, nodeClass, index, sub);
    return 1;
}

void ChannelShotRes::ChannelName(int c, RString& out) { out = c >= 0 && c < 7 ? kResInfo[c].name : "???"; }
int ChannelShotRes::GetChannelRangeIndex(int c) { return c >= 0 && c < 7 ? kResInfo[c].range : 0; }
int ChannelShotRes::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(8, 7, c); }
int ChannelShotRes::GetChannelColorIndex(int c) { return c >= 0 && c < 7 ? kResInfo[c].colour : 0; }

int ChannelShotRes::Fetch(int first, int last, Tab<ChannelData*>& out) {
    Clip(scene, shot, first, last);
    out.SetCount(7);
    for (int c = 0; c < 7; c++) out[c] = Record(this, c, kResInfo[c].shortId, first, last);
    const int width = scene->GetRawWidth(shot), height = scene->GetRawHeight(shot);
    const int interlace = scene->GetShotIntlc(shot);
    for (int f : Frames(first, last)) {
        // Rebuilt for each frame because the rotation and the box depend on it; the raw size and
        // the interlace setting are read once before the loop.
        FrameDesc desc(*scene, shot, f, kFrameDescFull);
        const int field = WhichFieldDesc(f, interlace, nullptr);
        ROIalyzer roi(desc, field, width, height, 0);
        DRect box;
        roi.SourceBBoxUV(&box);
        Vector a;
        GyrPRS(roi.stabRotation).Decode(a, nullptr);
        // Listed in the order of kResInfo, since the index is the channel number. Edges are
        // distances inward from an image running from -1 to 1: a box.left of -0.8 gives 0.2, and a
        // box.right of 1.1 gives -0.1, meaning that the box reaches past the edge.
        const double v[7] = {a.x * kDegPerRad, a.y * kDegPerRad, a.z * kDegPerRad, 1 + box.left,
                             1 - box.right,    1 + box.top,      1 - box.bottom};
        // These values are computed and not stored, so no frame is ever marked as a key.
        for (int c = 0; c < 7; c++) out[c]->Put(f, v[c], kMarkValue);
    }
    return 7;
}
