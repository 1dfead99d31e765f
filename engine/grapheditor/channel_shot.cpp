/*
 * Turns a shot's skip marks and preprocessor settings into graph-editor curves, and writes edits
 * of those curves back to the scene. ChannelShot builds the child nodes by index; the filter,
 * colour and region nodes share the clipping, record creation, frame mapping and change bits of
 * ShotPrepNode. On the way out, Fetch has Records clip the span and allocate one record per
 * channel, puts a value and a mark for the frames in it, and packs the table with Squeeze. On the
 * way in, an edit is checked for channel and frame, noted in changeMask, mapped to a settings
 * frame and handed to the scene. Values are read anew from the scene on each call, while the
 * camera and the field shift are taken once, at construction.
 */
#include "engine/grapheditor/channel_shot.h"

#include <algorithm>
#include <cmath>

#include "engine/grapheditor/channel_offsets.h"
#include "engine/grapheditor/channel_roto_mesh_light.h"
#include "engine/grapheditor/channel_shot_lens.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/shot_prep_settings.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Natural log of 2. Gamma divides by it and the gamma case of SetValue multiplies by it; both need
// the same constant, or a gamma typed in would read back as another number.
constexpr double kLn2 = 0.6931471805599453;

// One row describes one channel, and the row's position is the channel number. Moving a row gives
// its name, id and colour to another channel.
struct Info {
    const char* name;
    const char* shortId;
    int colour;
    int range;
};

// The range column is not what the editor gets for these channels: GetChannelRangeIndex answers 39
// from the header, so a new range has to be entered there as well.
constexpr Info kFilterInfo[5] = {
    {"Blur", "fltblur", 371, 39},          {"High-Pass", "flthipass", 374, 39},
    {"Denoise", "fltdenoise", 375, 39},    {"Luma Blur", "fltlublur", 372, 39},
    {"Chroma Blur", "fltcrblur", 373, 39},
};
// Runs parallel to kFilterInfo, and the switch cases in SetValue and DeleteKey follow the same
// order. All of them have to change together.
constexpr int kFilterAttr[5] = {kPreBlur, kPreHiPass, kPreDenoise, kPreLumaBlur, kPreChromaBlur};

constexpr Info kColorInfo[7] = {
    {"Color", "shcolor", 154, 15},     {"Hue", "shhue", 155, 16},   {"Low", "shlow", 158, 17},
    {"Mid", "shmid", 157, 17},         {"High", "shhigh", 156, 17}, {"Gamma", "shgamma", 159, 18},
    {"Exposure", "shexpose", 210, 29},
};
// Low, Mid and High share one track name because they are stored as one key of three numbers.
// Gamma is derived from that key too but keeps a name of its own.
constexpr const char* kColorTrack[7] = {"Color", "Hue", "Levels", "Levels", "Levels", "Gamma", "Exposure"};
// The keyed attribute behind each colour channel (the levels for 2-5).
constexpr int kColorAttr[7] = {kPreColor, kPreHue, kPreLevel, kPreLevel, kPreLevel, kPreLevel, kPreExposure};

constexpr Info kRoiInfo[5] = {
    {"U Center", "shroicx", 171, 24}, {"V Center", "shroicy", 172, 24}, {"U Size", "shroisx", 173, 25},
    {"V Size", "shroisy", 174, 25},   {"Margin", "shroimarg", 175, 3},
};

// N is deduced from the table passed in, so the check follows the table when rows are added. For a
// five-row table 0 to 4 pass, while -1 and 5 fail.
template <int N>
bool In(int c, const Info (&)[N]) {
    return c >= 0 && c < N;
}

// The frame is a settings frame, already shifted by the caller. comps has to be the count of
// numbers the attribute stores: 3 for the levels, 2 for each half of the region, 1 for the rest.
// The result is -1 when the frame holds no key of its own, even if a value can be interpolated
// there.
int KeyTypeAt(CvxI* scene, int comps, ShInt shot, int attr, int frame) {
    KeyAccessor keys(comps, scene, kClassShot, shot, attr);
    const int k = keys.KeyIdx(frame);
    return k < 0 ? -1 : keys.GetKeyType(k);
}

// 1 when a key was there to take the type.
int SetKeyTypeAt(CvxI* scene, int comps, ShInt shot, int attr, int frame, int type) {
    KeyAccessor keys(comps, scene, kClassShot, shot, attr);
    const int k = keys.KeyIdx(frame);
    if (k < 0) return 0;
    keys.SetKeyType(k, type);
    return 1;
}

// Packs the non-null records to the front in their old order and returns how many remain: {A,
// null, B} becomes {A, B} and 2. Writing in place works because n never runs ahead of i.
int Squeeze(Tab<ChannelData*>& out) {
    int n = 0;
    for (int i = 0; i < out.Count(); i++)
        if (out[i]) out[n++] = out[i];
    out.SetCount(n);
    return n;
}

}  // namespace

// ---- ChannelShot ----

ChannelShot::ChannelShot(Gredit* e, ShInt s) : ChannelNode(e), shot(s) {
    // Without a scene the camera stays at -1, which GetName takes to mean that there is no camera
    // name to fetch.
    if (scene) camera = scene->GetShotCamera(s);
}

void ChannelShot::GetName(RString& out) {
    out = "";
    if (camera >= 0) scene->GetObjName(camera, out);
    out += " Shot";
}

int ChannelShot::ScratchInfo(int&, int& nodeClass, int& index, int& sub) {
    nodeClass = kClassShot;
    index = shot;
    sub = -1;
    return 1;
}

// The case numbers are the child indices and have to cover exactly 0 to NChild() - 1, here 0 to 6.
// Each call allocates a new node and keeps no pointer to it in this class; other indices give
// null.
ChannelNode* ChannelShot::NewChild(int i) {
    switch (i) {
        case 0:
            return new ChannelShotFilter(editor, shot);
        case 1:
            return new ChannelShotLens(editor, shot);
        case 2:
            return new ChannelShotColor(editor, shot);
        case 3:
            return new ChannelShotROI(editor, shot);
        case 4:
            return new ChannelShotStab(editor, shot);
        case 5:
            return new ChannelShotRes(editor, shot);
        case 6:
            return new RotoFork(editor, shot);
        default:
            return nullptr;
    }
}

void ChannelShot::ChannelName(int c, RString& out) { out = c == 0 ? "Skip Frame" : "???"; }

// The first number is distinct for each node class in this file (3, 20, 5 and 6), and the second
// equals the class's NChannel, so adding a channel means raising it here too.
int ChannelShot::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(3, 1, c); }

int ChannelShot::Fetch(int first, int last, Tab<ChannelData*>& out) {
    // Frames outside the shot are not sampled: a request for 0 to 500 on a shot running from 10 to
    // 99 is cut to 10 to 99.
    first = std::max(first, scene->GetShotStart(shot));
    last = std::min(last, scene->GetShotEnd(shot));
    out.SetCount(1);
    out[0] = new ChannelData(itemId, 0, "shskip");
    out[0]->SetColor(ChannelColor(0));
    out[0]->SetFrame(first, last);
    for (int f : Frames(first, last)) {
        // Each frame gets a point, 0 or 1, but only a skipped frame is marked as a key, so the
        // keys shown are exactly the frames that DeleteKey can clear.
        const bool skipped = scene->GetShotSkipFrame(shot, f) != 0;
        out[0]->Put(f, skipped ? 1 : 0, skipped ? kMarkKey : kMarkValue);
    }
    return 1;
}

void ChannelShot::SetValue(int c, int frame, double) {
    // Refusing before changeMask is touched means that a rejected edit leaves no sign of a change.
    if (c != 0 || !InRange(frame)) return;
    changeMask |= 1u;
    // The channel is a row of marks: setting a value at a frame keys it,
    // whatever the value; only deleting the key clears the mark.
    scene->SetShotSkipFrame(shot, frame, 1);
}

void ChannelShot::DeleteKey(int c, int frame) {
    if (c != 0 || !InRange(frame)) return;
    changeMask |= 1u;
    scene->SetShotSkipFrame(shot, frame, 0);
}

// ---- ShotPrepNode ----

ShotPrepNode::ShotPrepNode(Gredit* e, ShInt s) : ChannelNode(e), shot(s) {
    // A length of 1 gives shift 0 and a length of 2 gives shift 1, which sends tree frames 10 and
    // 11 to settings frame 5. Values outside 1 to 2 are clamped, and without a scene the shift
    // stays 0.
    if (scene) fieldShift = std::clamp(scene->GetDoubleLength(s) - 1, 0, 1);
}

void ShotPrepNode::Touch(int c) {
    // Shifting a 32-bit value by a negative count or by 32 and more is undefined in C++. The test
    // belongs here because the SetKeyType methods call Touch before they check the channel.
    if (c >= 0 && c < 32) changeMask |= 1u << c;
}

// k is the node's child index in ChannelShot::NewChild: 0 for the filters, 2 for colour and 3 for
// the region.
int ShotPrepNode::ScratchAt(int k, int& kind, int& nodeClass, int& index, int& sub) {
    kind = k;
    nodeClass = kClassShot;
    index = shot;
    sub = -1;
    return 1;
}

// first and last are changed in place, and callers loop over the clipped span afterwards, so this
// has to run before any loop over frames. ids needs n entries, one per channel in channel order.
// The new records are handed over through out, which is resized to n.
void ShotPrepNode::Records(int n, const char* const* ids, int& first, int& last, Tab<ChannelData*>& out) {
    first = std::max(first, scene->GetShotStart(shot));
    last = std::min(last, scene->GetShotEnd(shot));
    out.SetCount(n);
    for (int c = 0; c < n; c++) {
        out[c] = new ChannelData(itemId, c, ids[c]);
        out[c]->SetColor(ChannelColor(c));
        out[c]->SetFrame(first, last);
    }
}

// ---- ChannelShotFilter ----

void ChannelShotFilter::ChannelName(int c, RString& out) {
    out = In(c, kFilterInfo) ? kFilterInfo[c].name : "???";
}
int ChannelShotFilter::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(20, 5, c); }
int ChannelShotFilter::GetChannelColorIndex(int c) { return In(c, kFilterInfo) ? kFilterInfo[c].colour : 0; }

int ChannelShotFilter::Fetch(int first, int last, Tab<ChannelData*>& out) {
    const char* ids[5];
    for (int c = 0; c < 5; c++) ids[c] = kFilterInfo[c].shortId;
    Records(5, ids, first, last, out);
    for (int c = 0; c < 5; c++) {
        // One accessor per attribute serves the whole span; only the frame changes inside the
        // inner loop.
        KeyAccessor keys(1, scene, kClassShot, shot, kFilterAttr[c]);
        for (int f : Frames(first, last)) {
            const int s = SettingsFrame(f);
            // The second field of a frame shows its settings but not their key.
            const bool secondField = fieldShift == 1 && (f & 1);
            out[c]->Put(f, keys.GetDbl(s), keys.KeyIdx(s) >= 0 && !secondField ? kMarkKey : kMarkValue);
        }
    }
    return Squeeze(out);
}

void ChannelShotFilter::SetValue(int c, int frame, double v) {
    // The finite test has to come before the clamp: std::max(0.0, v) would turn a NaN into a
    // stored 0 and would let positive infinity through.
    if (!In(c, kFilterInfo) || !InRange(frame) || !std::isfinite(v)) return;
    Touch(c);
    // Both fields of a frame lead to the same settings key, so with a shift of 1 an edit at frame
    // 11 also changes what frame 10 shows.
    const int s = SettingsFrame(frame);
    v = std::max(0.0, v);
    switch (c) {
        case 0:
            scene->SetShotPreBlur(shot, s, v);
            break;
        case 1:
            scene->SetShotPreHiPass(shot, s, v);
            break;
        case 2:
            scene->SetShotPreDenoise(shot, s, v);
            break;
        case 3:
            scene->SetShotPreLumaBlur(shot, s, v);
            break;
        // Only channel 4 gets here, since In has already limited c to 0 to 4.
        default:
            scene->SetShotPreChromaBlur(shot, s, v);
            break;
    }
}

void ChannelShotFilter::DeleteKey(int c, int frame) {
    if (!In(c, kFilterInfo) || !InRange(frame)) return;
    Touch(c);
    const int s = SettingsFrame(frame);
    switch (c) {
        case 0:
            scene->DeleteShotPreBlurKey(shot, s, 0);
            break;
        case 1:
            scene->DeleteShotPreHiPassKey(shot, s, 0);
            break;
        case 2:
            scene->DeleteShotPreDenoiseKey(shot, s, 0);
            break;
        case 3:
            scene->DeleteShotPreLumaBlurKey(shot, s, 0);
            break;
        default:
            scene->DeleteShotPreChromaBlurKey(shot, s, 0);
            break;
    }
}

int ChannelShotFilter::GetKeyType(int c, int frame) {
    // A refused request and a frame without a key both answer -1, so callers cannot tell the two
    // apart.
    if (!In(c, kFilterInfo) || !InRange(frame)) return -1;
    return KeyTypeAt(scene, 1, shot, kFilterAttr[c], SettingsFrame(frame));
}

void ChannelShotFilter::SetKeyType(int c, int frame, int type) {
    if (!InRange(frame)) return;
    Touch(c);
    if (In(c, kFilterInfo)) SetKeyTypeAt(scene, 1, shot, kFilterAttr[c], SettingsFrame(frame), type);
}

// ---- ChannelShotColor ----

int ChannelShotColor::Gamma(double low, double mid, double high, double& g) {
    // With low 0 and high 1, a mid of 0.5 gives 1, a mid of 0.25 gives 2 and a mid equal to high
    // gives 0. Equal low and high divide by zero, and a mid at or below low takes the log of zero
    // or less; floating point turns these into infinity or NaN, so the single test afterwards
    // catches them all.
    const double v = std::log((mid - low) / (high - low)) / -kLn2;
    if (!std::isfinite(v)) return 0;
    g = v;
    return 1;
}

void ChannelShotColor::ChannelName(int c, RString& out) {
    out = In(c, kColorInfo) ? kColorInfo[c].name : "???";
}
void ChannelShotColor::TrackName(int c, RString& out) { out = In(c, kColorInfo) ? kColorTrack[c] : "???"; }
// Low, mid, high and gamma all name Low as their primary because one stored key stands behind the
// four. IsTrackUsed keeps channel 2 and drops 3 to 5 to match.
int ChannelShotColor::GetChannelPrimary(int c) { return c >= kScChLow && c <= kScChGamma ? kScChLow : -1; }
int ChannelShotColor::GetChannelRangeIndex(int c) { return In(c, kColorInfo) ? kColorInfo[c].range : 0; }
int ChannelShotColor::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(5, 7, c); }
int ChannelShotColor::GetChannelColorIndex(int c) { return In(c, kColorInfo) ? kColorInfo[c].colour : 0; }

int ChannelShotColor::Fetch(int first, int last, Tab<ChannelData*>& out) {
    const char* ids[7];
    for (int c = 0; c < 7; c++) ids[c] = kColorInfo[c].shortId;
    Records(7, ids, first, last, out);
    // These three are single numbers with an attribute each. The levels are left out because their
    // three numbers come together, from one scene call per frame below.
    for (int c : {kScChColor, kScChHue, kScChExposure}) {
        KeyAccessor keys(1, scene, kClassShot, shot, kColorAttr[c]);
        for (int f : Frames(first, last)) {
            const int s = SettingsFrame(f);
            const bool secondField = fieldShift == 1 && (f & 1);
            out[c]->Put(f, keys.GetDbl(s), keys.KeyIdx(s) >= 0 && !secondField ? kMarkKey : kMarkValue);
        }
    }
    for (int f : Frames(first, last)) {
        double low, mid, high, g = 0;
        const int keyed = scene->GetShotPreLevel(shot, SettingsFrame(f), low, mid, high);
        const int mark = keyed ? kMarkKey : kMarkValue;
        out[kScChLow]->Put(f, low, mark);
        // Mid takes no direct edit in SetValue, so it is shown without a key mark; the key appears
        // on low, high and gamma.
        out[kScChMid]->Put(f, mid, kMarkValue);
        out[kScChHigh]->Put(f, high, mark);
        // Degenerate levels have no gamma: the frame carries no value.
        if (Gamma(low, mid, high, g)) out[kScChGamma]->Put(f, g, mark);
    }
    return Squeeze(out);
}

void ChannelShotColor::SetValue(int c, int frame, double v) {
    if (!In(c, kColorInfo) || !InRange(frame) || !std::isfinite(v)) return;
    Touch(c);
    const int s = SettingsFrame(frame);
    double low, mid, high, g;
    switch (c) {
        case kScChColor:
            scene->SetShotPreColor(shot, s, v);
            break;
        case kScChHue:
            scene->SetShotPreHue(shot, s, v);
            break;
        case kScChLow:
            // The setter stores all three levels at once, so the other two are read first and
            // written back. Gamma follows from the result: levels 0, 0.25, 1 have gamma 2, and
            // raising low to 0.2 makes it 4, because mid now lies at 0.05 / 0.8 of the span.
            scene->GetShotPreLevel(shot, s, low, mid, high);
            scene->SetShotPreLevel(shot, s, v, mid, high);
            break;
        case kScChHigh:
            scene->GetShotPreLevel(shot, s, low, mid, high);
            scene->SetShotPreLevel(shot, s, low, mid, v);
            break;
        case kScChGamma: {
            scene->GetShotPreLevel(shot, s, low, mid, high);
            // Gamma is called only to learn whether the current levels have one; the old value in
            // g is not used.
            if (!Gamma(low, mid, high, g) || !std::isfinite(v)) break;
            // Inverse of Gamma: with low 0.2, high 1 and v 1 the factor is 0.5 and mid becomes
            // 0.6. A strongly negative v overflows the exponential, and the finite test below then
            // leaves the levels as they were.
            const double m = low + (high - low) * std::exp(-kLn2 * v);
            if (std::isfinite(m)) scene->SetShotPreLevel(shot, s, low, m, high);
            break;
        }
        case kScChExposure:
            scene->SetShotPreExposure(shot, s, v);
            break;
        default:  // mid: edited through gamma
            break;
    }
}

void ChannelShotColor::DeleteKey(int c, int frame) {
    if (!In(c, kColorInfo) || !InRange(frame)) return;
    Touch(c);
    const int s = SettingsFrame(frame);
    // The final branch serves low, mid, high and gamma alike. They share a key, so deleting it on
    // one channel removes it from all four.
    if (c == kScChColor)
        scene->DeleteShotPreColorKey(shot, s, 0);
    else if (c == kScChHue)
        scene->DeleteShotPreHueKey(shot, s, 0);
    else if (c == kScChExposure)
        scene->DeleteShotPreExposureKey(shot, s, 0);
    else
        scene->DeleteShotPreLevelKey(shot, s, 0);
}

int ChannelShotColor::GetKeyType(int c, int frame) {
    if (!In(c, kColorInfo) || !InRange(frame)) return -1;
    const int comps = kColorAttr[c] == kPreLevel ? 3 : 1;
    return KeyTypeAt(scene, comps, shot, kColorAttr[c], SettingsFrame(frame));
}

void ChannelShotColor::SetKeyType(int c, int frame, int type) {
    if (!InRange(frame)) return;
    Touch(c);
    if (!In(c, kColorInfo)) return;
    const int comps = kColorAttr[c] == kPreLevel ? 3 : 1;
    SetKeyTypeAt(scene, comps, shot, kColorAttr[c], SettingsFrame(frame), type);
}

// ---- ChannelShotROI ----

double ChannelShotROI::Margin(const DRect& r) {
    // r holds the centre in left and top and the half-extents in right and bottom, in an image
    // running from -1 to 1. A centre of 0.2 with half-width 0.5 leaves 0.3 on the right and 0.7 on
    // the left. The result turns negative when the region reaches past an edge.
    return std::min(
        {100.0, 1 - (r.left + r.right), 1 + r.left - r.right, 1 - (r.top + r.bottom), 1 + r.top - r.bottom});
}

void ChannelShotROI::ChannelName(int c, RString& out) { out = In(c, kRoiInfo) ? kRoiInfo[c].name : "???"; }
void ChannelShotROI::TrackName(int c, RString& out) { out = In(c, kRoiInfo) ? "ROI" : "???"; }
int ChannelShotROI::GetChannelRangeIndex(int c) { return In(c, kRoiInfo) ? kRoiInfo[c].range : 0; }
int ChannelShotROI::GetChannelOffsetIndex(int c) { return chanOffsetAlloc.Assign(6, 5, c); }
int ChannelShotROI::GetChannelColorIndex(int c) { return In(c, kRoiInfo) ? kRoiInfo[c].colour : 0; }

int ChannelShotROI::Fetch(int first, int last, Tab<ChannelData*>& out) {
    const char* ids[5];
    for (int c = 0; c < 5; c++) ids[c] = kRoiInfo[c].shortId;
    Records(5, ids, first, last, out);
    for (int f : Frames(first, last)) {
        DRect r;
        const int mark = scene->GetShotPreROI(shot, SettingsFrame(f), r) ? kMarkKey : kMarkValue;
        out[kRoiChCentreU]->Put(f, r.left, mark);
        out[kRoiChCentreV]->Put(f, r.top, mark);
        out[kRoiChSizeU]->Put(f, r.right, mark);
        out[kRoiChSizeV]->Put(f, r.bottom, mark);
        // Derived from the four numbers above, so it carries no key mark even on a keyed frame.
        out[kRoiChMargin]->Put(f, Margin(r), kMarkValue);
    }
    return Squeeze(out);
}

void ChannelShotROI::SetValue(int c, int frame, double v) {
    if (!In(c, kRoiInfo) || !InRange(frame)) return;
    // The margin takes no value (it keys the region as it is); the others store it.
    if (c != kRoiChMargin && !std::isfinite(v)) return;
    Touch(c);
    const int s = SettingsFrame(frame);
    DRect r;
    // The scene stores the region as a whole. Reading it first keeps the three numbers that this
    // channel does not change.
    scene->GetShotPreROI(shot, s, r);
    if (c == kRoiChCentreU)
        r.left = v;
    else if (c == kRoiChCentreV)
        r.top = v;
    else if (c == kRoiChSizeU)
        r.right = v;
    else if (c == kRoiChSizeV)
        r.bottom = v;
    scene->SetShotPreROI(shot, s, r);
}

void ChannelShotROI::DeleteKey(int c, int frame) {
    if (!In(c, kRoiInfo) || !InRange(frame)) return;
    Touch(c);
    scene->DeleteShotPreROIKey(shot, SettingsFrame(frame), 0);
}

int ChannelShotROI::GetKeyType(int c, int frame) {
    if (c < 0 || c > 3 || !InRange(frame)) return -1;
    const int s = SettingsFrame(frame);
    // The region is held in two attributes of two numbers each. The first one decides the type,
    // and the second is asked only when the first has no key at this frame. The margin, channel 4,
    // was refused above.
    const int t = KeyTypeAt(scene, 2, shot, kPreROI, s);
    return t >= 0 ? t : KeyTypeAt(scene, 2, shot, kPreROI2, s);
}

void ChannelShotROI::SetKeyType(int c, int frame, int type) {
    if (!InRange(frame)) return;
    Touch(c);
    if (c < 0 || c > 3) return;
    const int s = SettingsFrame(frame);
    // Both halves get the type so that the centre and size keys stay alike; a half without a key
    // here is left alone.
    SetKeyTypeAt(scene, 2, shot, kPreROI, s, type);
    SetKeyTypeAt(scene, 2, shot, kPreROI2, s, type);
}
