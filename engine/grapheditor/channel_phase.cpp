/*
 * Presents a phase's animatable parameters as channels, with two forks below it: one child per
 * scene object, and one per left shot of a stereo pair. ChannelPhase keeps a list from channel
 * number to parameter number, made at construction, and nearly every method goes through it.
 * Names, signs and ranges come from a Phase built afresh for each call, since they depend on the
 * scene's axis setting. Values are read through KeyAccessor and written through the Phase, with
 * the same sign applied in both directions.
 */
#include "engine/grapheditor/channel_phase.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "engine/grapheditor/channel_offsets.h"
#include "engine/grapheditor/channel_stereo.h"
#include "engine/grapheditor/phase_view.h"
#include "engine/phases/phase.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Marks a phase without a colour of its own; GetColor then answers the preference colour, so this
// value is not shown as a colour.
constexpr int kUnsetPhaseColor = 0x818283;
constexpr int kParamColors[13] = {123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 209, 214, 215};

}  // namespace

// ---- ChannelPhase ----

ChannelPhase::ChannelPhase(Gredit* e, int ph) : ChannelNode(e), phase(ph) {
    // Only animatable parameters become channels. If those are 0, 2 and 5, channel 1 is parameter
    // 2, so scene calls need params[c] and not c. When no Phase can be built the list stays empty
    // and the node has no channels.
    std::unique_ptr<Phase> p = BuildPhase(scene, phase);
    if (!p) return;
    const int n = p->NPar();
    for (int i = 0; i < n; i++)
        if (p->IsAnimPar(i)) params.Append(i);
}

int ChannelPhase::Axes() { return scene->GetAxes(nullptr, nullptr, -1); }

void ChannelPhase::GetName(RString& out) { scene->GetPhaseName(phase, out); }

int ChannelPhase::SetName(const char* name) {
    if (name) scene->SetPhaseName(phase, name);
    return 1;
}

int ChannelPhase::DeleteUnderlying() {
    scene->DeletePhase(phase);
    return 1;
}

int ChannelPhase::GetColor() {
    const int c = scene->GetPhaseColor(phase);
    return c == kUnsetPhaseColor ? ColorPref(244) : c;
}

// Colouring a selected phase colours the whole selection. Colouring an unselected one first makes
// it the sole selection, so the other phases keep their colours.
void ChannelPhase::SetColor(int colour) {
    if (scene->IsPhaseSel(phase)) {
        const int n = scene->NSelPhase();
        for (int k = 0; k < n; k++) scene->SetPhaseColor(scene->SelPhase(k), colour);
        return;
    }
    scene->ClearPhaseSel();
    scene->SetPhaseSel(phase, 1);
    scene->SetPhaseColor(phase, colour);
}

int ChannelPhase::IsSelected() { return scene->IsPhaseSel(phase) ? 1 : 0; }

// Without extend the old selection is dropped first, so on = 0 then leaves nothing selected.
void ChannelPhase::SetSelected(int on, int extend) {
    if (!extend) scene->ClearPhaseSel();
    scene->SetPhaseSel(phase, on);
}

int ChannelPhase::ScratchInfo(int&, int& nodeClass, int& index, int& sub) {
    nodeClass = kClassPhase;
    index = phase;
    sub = -1;
    return 1;
}

ChannelNode* ChannelPhase::NewChild(int i) {
    if (i == 0) return new PhStereoFork(editor, phase);
    if (i == 1) return new PhChannelFork(editor, phase, 1);
    return nullptr;
}

void ChannelPhase::ChannelName(int c, RString& out) {
    out = "???";
    if (!Known(c)) return;
    if (std::unique_ptr<Phase> p = BuildPhase(scene, phase)) p->GetParName(params[c], out, Axes());
}

// Colours repeat every 13 channels, so channel 13 has the colour of channel 0.
int ChannelPhase::GetChannelColorIndex(int c) {
    const int r = c % 13;
    return r < 0 ? 0 : kParamColors[r];
}

// 34 is the general answer. Distance and angle are decided by kind alone; for the rest, the limits
// in the config text count, and just 0 to 1 gets index 3.
int ChannelPhase::RangeFromSpec(const GUITxSpec* spec) {
    if (!spec) return 34;
    if (spec->kind == kGUIDistance) return 5;
    if (spec->kind == kGUIAngle) return 7;
    // sscanf leaves a limit it cannot parse untouched, so missing or malformed text keeps these
    // wide values and falls through to 34. A text of "0 1" gives 3, "0 5" gives 34.
    double low = -1e10, high = 1e10;
    if (spec->config) std::sscanf(spec->config, "%lg%lg", &low, &high);
    return low == 0 && high == 1 ? 3 : 34;
}

int ChannelPhase::GetChannelRangeIndex(int c) {
    if (!Known(c)) return 34;
    std::unique_ptr<Phase> p = BuildPhase(scene, phase);
    GUITxSpec spec{};
    if (!p || !p->GetParInfo(params[c], spec, Axes())) return 34;
    return RangeFromSpec(&spec);
}

int ChannelPhase::GetChannelOffsetIndex(int c) {
    // Each phase kind gets its own block after the fixed node kinds 0 to 22, so phases of one kind
    // share numbers. The remainder keeps long lists inside the block of 32: channel 33 shares the
    // number of channel 1.
    return chanOffsetAlloc.Assign(23 + scene->GetPhaseKind(phase), 32, c % 32);
}

// One bit per channel, kept in the scene's scratch store per phase and view. A missing entry reads
// as all ones, so a channel is on until it is switched off. Channels beyond the 32 bits always
// answer 1.
int ChannelPhase::PhaseMask(int base, int view, int c) {
    if (c < 0 || c > 31) return 1;
    // Must match the key in SetPhaseMask. Only the low byte of the view enters it: view 2 adds
    // 0xff02 to the base.
    const int key = base + 255 * 256 + (view & 0xff);
    int mask = -1;
    if (NodeScratch* s = scene->GetScratch(key, kClassPhase, phase, -1, -1)) mask = s->value;
    return (static_cast<uint32_t>(mask) >> c) & 1u;
}

void ChannelPhase::SetPhaseMask(int base, int view, int c, int on) {
    if (c < 0 || c > 31) return;
    const int key = base + 255 * 256 + (view & 0xff);
    // Starts from the same all-on default as PhaseMask, so that switching off one channel leaves
    // the rest on. The first clearing of channel 2 stores 0xfffffffb.
    uint32_t mask = 0xffffffffu;
    if (NodeScratch* s = scene->GetScratch(key, kClassPhase, phase, -1, -1))
        mask = static_cast<uint32_t>(s->value);
    if (on)
        mask |= 1u << c;
    else
        mask &= ~(1u << c);
    scene->SetScratchVal(key, static_cast<int>(mask), kClassPhase, phase, -1, -1);
}

// Drawn and included states use different bases, and so are separate masks that do not affect each
// other.
int ChannelPhase::IsChannelDrawn(int view, int c) { return PhaseMask(kScratchDrawn, view, c); }
void ChannelPhase::SetChannelDrawn(int view, int c, int on) { SetPhaseMask(kScratchDrawn, view, c, on); }
int ChannelPhase::IsTrackIncluded(int view, int c) { return PhaseMask(kScratchIncluded, view, c); }
void ChannelPhase::SetTrackIncluded(int view, int c, int on) { SetPhaseMask(kScratchIncluded, view, c, on); }

int ChannelPhase::Fetch(int first, int last, Tab<ChannelData*>& out) {
    // Emptied before the Phase is built, so a failure returns 0 with no old records left in the
    // table.
    out.ZeroCount();
    std::unique_ptr<Phase> p = BuildPhase(scene, phase);
    if (!p) return 0;
    const int n = params.Count();
    const int axes = Axes();
    out.SetCount(n);
    for (int c = 0; c < n; c++) {
        RString name;
        p->GetParName(params[c], name, axes);
        // Turns stored values into the direction shown under the current axis setting; it is
        // fetched once per parameter as it does not vary by frame.
        const double sign = p->GetParSign(params[c], axes);
        // Parameters belong to no shot: the span is taken as asked.
        ChannelData* d = new ChannelData(itemId, c, name);
        d->SetColor(ChannelColor(c));
        d->SetFrame(first, last);
        // By the record's frames: the span may end at INT_MAX, or be too long
        // for a record at all.
        KeyAccessor keys(1, scene, kClassPhase, phase, kPhaseParamBase + params[c]);
        for (int i = 0; i < d->values.Count(); i++) {
            const int f = first + i;
            d->Put(f, keys.GetDbl(f) * sign, keys.KeyIdx(f) >= 0 ? kMarkKey : kMarkValue);
        }
        out[c] = d;
    }
    return n;
}

void ChannelPhase::SetValue(int c, int frame, double v) {
    if (!Known(c) || !InRange(frame) || !std::isfinite(v)) return;
    if (c < 32) changeMask |= 1u << c;
    std::unique_ptr<Phase> p = BuildPhase(scene, phase);
    if (!p) return;
    // Multiplying by the sign again undoes Fetch's factor when that is 1 or -1: with -1, a typed
    // -3 is stored as 3 and shown as -3.
    p->SetParA(params[c], frame, v * p->GetParSign(params[c], Axes()));
}

void ChannelPhase::DeleteKey(int c, int frame) {
    if (!Known(c) || !InRange(frame)) return;
    if (c < 32) changeMask |= 1u << c;
    if (std::unique_ptr<Phase> p = BuildPhase(scene, phase)) p->DelKeyParA(params[c], frame, 0);
}

// Keys are looked up under the parameter's number, not the channel's; a frame without a key of its
// own answers -1.
int ChannelPhase::GetKeyType(int c, int frame) {
    if (!Known(c) || !InRange(frame)) return -1;
    KeyAccessor keys(1, scene, kClassPhase, phase, kPhaseParamBase + params[c]);
    const int k = keys.KeyIdx(frame);
    return k < 0 ? -1 : keys.GetKeyType(k);
}

void ChannelPhase::SetKeyType(int c, int frame, int type) {
    if (!Known(c) || !InRange(frame)) return;
    KeyAccessor keys(1, scene, kClassPhase, phase, kPhaseParamBase + params[c]);
    const int k = keys.KeyIdx(frame);
    if (k >= 0) keys.SetKeyType(k, type);
}

// ---- PhChannelFork ----

void PhChannelFork::GetFQName(RString& out) {
    // The fork adds no level to the full name: below a parent it answers the parent's, and its own
    // name serves only when it has none.
    if (parent)
        parent->GetFQName(out);
    else
        GetName(out);
}

int PhChannelFork::ScratchInfo(int&, int& nodeClass, int& index, int& sub) {
    nodeClass = kClassPhase;
    index = phase;
    // Sets the fork's scratch entry apart from the phase node's, which has the same class and
    // index but sub -1.
    sub = 64;
    return 1;
}

// Counted from the scene on each call, so the children follow objects being added or removed.
// Other fork types, or no scene, have none.
int PhChannelFork::NChild() { return forkType == 1 && scene ? scene->NObj() : 0; }

ChannelNode* PhChannelFork::NewChild(int i) {
    if (forkType != 1 || i < 0 || i >= NChild()) return nullptr;
    return new PhChannelObject(editor, phase, i);
}

int PhChannelFork::FetchKeys(int, int, Tab<ChannelKeyList*>& out) { return NoKeys(this, out); }

// ---- PhStereoFork ----

PhStereoFork::PhStereoFork(Gredit* e, int ph) : ChannelNode(e), phase(ph) {
    // Listed once at construction; child indices and both Locate methods refer to this list, so
    // they agree with each other for the node's life.
    ListStereoLeftShots(scene, leftShots);
}

int PhStereoFork::ScratchInfo(int& kind, int& nodeClass, int& index, int& sub) {
    // Here it is kind that separates the entry from the phase node's, as class, index and sub are
    // the same.
    kind = 224;
    nodeClass = kClassPhase;
    index = phase;
    sub = -1;
    return 1;
}

ChannelNode* PhStereoFork::NewChild(int i) {
    if (i < 0 || i >= leftShots.Count()) return nullptr;
    return new PhChannelStereo(editor, phase, leftShots[i]);
}

int PhStereoFork::FetchKeys(int, int, Tab<ChannelKeyList*>& out) { return NoKeys(this, out); }

// Answers the index NewChild takes for this left shot, or -1 if the shot is not in the list.
int PhStereoFork::Locate(ShInt s) {
    for (int i = 0; i < leftShots.Count(); i++)
        if (leftShots[i] == s) return i;
    return -1;
}

// Finds the first left shot that uses this camera; cameras of right shots are not searched for.
// sub is written on a match and otherwise left as it was. A negative camera is refused first, so
// it cannot match a shot whose lookup also answers a negative number.
int PhStereoFork::Locate(Pint camera, int& sub) {
    if (camera < 0) return -1;
    for (int i = 0; i < leftShots.Count(); i++)
        if (scene->GetShotCamera(leftShots[i]) == camera) {
            sub = 0;
            return i;
        }
    return -1;
}
