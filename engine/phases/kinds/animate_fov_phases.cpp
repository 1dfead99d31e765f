// Animate FOV and Animate Distance phase kinds: a hand-animated curve laid
// over one object's incoming field of view or camera distance, with an
// animated blend. Computed on every read; nothing is stored by running.

#include <cmath>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr double kDegToRad = 0.017453292519943295, kRadToDeg = 57.29577951308232;
// Bits 8 to 13 of a path key's type, one for each of the six key values. A set bit marks that
// value as not keyed.
constexpr int kNotKeyedBits = 0x3F00;
constexpr int kBlend = 0, kValue = 1;
constexpr int kFOVTrack = 2;
// Parameters 0 and 1 mean the same in both kinds, but 2 is the track choice here and the key type
// in the distance kind. The tables add 256 to these numbers to address them.
constexpr int kDistKeyType = 2, kDistTrack = 3, kDistScale = 4;

constexpr const char* kFOVGroup = "Animate FOV Phase";
constexpr const char* kDistGroup = "Animate Distance Phase";

// The row count is repeated in GetUISpec and must change with it. The two action rows carry the
// numbers 0 and 1, which Clicked tells apart.
GUITxSpec anim_fov_phase_spec[6] = {
    {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "cam", "0", "Change this camera", kFOVGroup},
    {0,
     kGUIChoice,
     {14, -2, 256 + kFOVTrack, -1},
     "seed",
     "Change track",
     "0=Solve|1=Seed",
     "0",
     "Change the solve FOV, or the seed FOV, track.",
     kFOVGroup},
    {0,
     kGUINumber,
     {14, -2, 256 + kBlend, -1},
     "weight",
     "Blending",
     "0.0 1.0 0.01",
     "0",
     "Animated blending factor between the existing scene(0) and the animated values below(1).",
     kFOVGroup},
    {0,
     kGUINumber,
     {14, -2, 256 + kValue, -1},
     "fov",
     "Field of View",
     "0.1 160.0 0.1",
     "45",
     "Animated field of view to be output (subject to blending)",
     kFOVGroup},
    {0,
     kGUIAction,
     {-1, -1, -1, -1},
     "setpos",
     "Set 1f FOV",
     "0",
     "",
     "On this frame, store the incoming FOV as a key here",
     kFOVGroup},
    {0,
     kGUIAction,
     {-1, -1, -1, -1},
     "setpos",
     "Set entire FOV",
     "1",
     "",
     "On all frames, store the entire incoming FOVs as keys",
     kFOVGroup},
};

// Rows are in display order, not parameter order, so a row is tied to its parameter by the
// 256-based number in its address. GetUISpec repeats the count of 8.
GUITxSpec anim_dist_phase_spec[8] = {
    {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "both", "0", "Change this object", kDistGroup},
    {0,
     kGUIChoice,
     {14, -2, 256 + kDistTrack, -1},
     "seed",
     "Change track",
     "0=Solve|1=Seed",
     "0",
     "Change the solve path, or the seed path.",
     kDistGroup},
    {0,
     kGUINumber,
     {14, -2, 256 + kBlend, -1},
     "weight",
     "Blending",
     "0.0 1.0 0.01",
     "0",
     "Animated blending factor between the existing scene(0) and the animated values below(1).",
     kDistGroup},
    {0,
     kGUIDistance,
     {14, -2, 256 + kValue, -1},
     "distance",
     "Distance",
     "0 1.0e10 0.1",
     "1",
     "Animated distance, either a value or a relative scaling factor",
     kDistGroup},
    {0,
     kGUIAction,
     {-1, -1, -1, -1},
     "setposscn",
     "Key from scene",
     "0",
     "",
     "Store distance key based on the scene pose",
     kDistGroup},
    {0,
     kGUIAction,
     {-1, -1, -1, -1},
     "setposinc",
     "Key from incoming",
     "1",
     "",
     "Store distance key based on the incoming phase",
     kDistGroup},
    {0,
     kGUICheck,
     {14, -2, 256 + kDistScale, -1},
     "scale",
     "Treat as scale",
     "",
     "1",
     "When set, the path is SCALED by the amount below, rather than being set exactly to it.",
     kDistGroup},
    {0,
     kGUIChoice,
     {14, -2, 256 + kDistKeyType, -1},
     "keyt",
     "Key type",
     "0=Spline|1=Linear",
     "0",
     "Use spline or linear keys",
     kDistGroup},
};

}  // namespace

AnimFOVPhase* NewAnimFOVPhase(CvxI* engine, int index) { return new AnimFOVPhase(engine, index); }
AnimDistPhase* NewAnimDistPhase(CvxI* engine, int index) { return new AnimDistPhase(engine, index); }

// ---- Animate FOV ----

void AnimFOVPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainToActiveCamera(this, engine);
    const int first = engine->GetShotStart(engine->activeShot);
    AnimPar(kBlend, 0.0);
    // The blend is keyed at 1 on the active shot's first frame, so a new phase puts its animated
    // value fully in place of the incoming one.
    SetParA(kBlend, first, 1.0);
    AnimPar(kValue, 45.0);
    SetParA(kValue, first, 45.0);
    SetParI(kFOVTrack, 0);
}

int AnimFOVPhase::GetUISpec(GUITxSpec*& table, int) {
    // The table is one static array shared by the phases of this kind, so a change made through
    // the pointer shows in all of them.
    table = anim_fov_phase_spec;
    return 6;
}

// The animated value over the incoming one: the blend when the input has a
// value, the animated value alone when it has none; a key either way.
static int AnimatedFOV(Phase* phase, int incomingFlag, double incoming, int frame, double& fov) {
    // Keys are kept in degrees as the user sees them, while fields of view travel between phases
    // in radians.
    const double a = phase->GetParA(kValue, frame) * kDegToRad;
    const double w = phase->GetParA(kBlend, frame);
    // With 1.0 coming in, 45 degrees (0.785) animated and a blend of 0.25, the result is 0.75 +
    // 0.196 = 0.946. The blend is not clamped here, so a value outside 0 to 1 extrapolates.
    fov = incomingFlag ? (1 - w) * incoming + w * a : a;
    // Values a script stored past every check give no field of view: the
    // frame stays as the input has it.
    if (!std::isfinite(fov)) {
        fov = incoming;
        return incomingFlag;
    }
    return 2;
}

int AnimFOVPhase::GetObjSolveFOV(Pint o, int frame, double& fov) {
    // Other objects and the other track pass through unchanged. The track must be exactly 0 here
    // and exactly 1 in the seed getter, so any other stored value leaves both tracks unedited.
    if (o != MainObj() || GetParI(kFOVTrack) != 0) return In()->GetObjSolveFOV(o, frame, fov);
    double v = 0;
    // Reading the input into a local keeps its value apart from the result, which AnimatedFOV
    // needs both for the blend and for falling back to the input.
    const int f = In()->GetObjSolveFOV(o, frame, v);
    return AnimatedFOV(this, f, v, frame, fov);
}

int AnimFOVPhase::GetObjSeedFOV(Pint o, int frame, double& fov) {
    if (o != MainObj() || GetParI(kFOVTrack) != 1) return In()->GetObjSeedFOV(o, frame, fov);
    double v = 0;
    const int f = In()->GetObjSeedFOV(o, frame, v);
    return AnimatedFOV(this, f, v, frame, fov);
}

int AnimFOVPhase::GetObjSolveFOVKeyType(Pint o, int frame) {
    // The edited track reports type 1 on each frame whatever the input's type, because its values
    // come from the animated curve and not from the incoming keys.
    return o == MainObj() && GetParI(kFOVTrack) == 0 ? 1 : In()->GetObjSolveFOVKeyType(o, frame);
}

int AnimFOVPhase::GetObjSeedFOVKeyType(Pint o, int frame) {
    return o == MainObj() && GetParI(kFOVTrack) == 1 ? 1 : In()->GetObjSeedFOVKeyType(o, frame);
}

void AnimFOVPhase::Clicked(int button) {
    const Pint m = MainObj();
    if (m < 0 || (button != 0 && button != 1)) return;
    const bool seed = GetParI(kFOVTrack) == 1;
    // Reads the input, not this phase's own getters; otherwise a new key would be taken from a
    // value that the current keys had already changed.
    auto incoming = [&](int f, double& v) {
        return seed ? In()->GetObjSeedFOV(m, f, v) : In()->GetObjSolveFOV(m, f, v);
    };
    if (button == 0) {
        double v = 0;
        // Leaves before Begin, so a frame without an incoming value opens no edit.
        if (!incoming(engine->curFrame, v)) return;
        engine->Begin();
        SetParA(kValue, engine->curFrame, v * kRadToDeg);
        engine->Accept("Set fov at current value");
    } else {
        const ShInt s = GetObjShot(m);
        engine->Begin();
        // The last frame of the shot is included. Frames where the input has no value are skipped,
        // so a key already there stays. One Begin and Accept pair encloses the whole shot.
        for (int f = GetShotStart(s); f <= GetShotEnd(s); f++) {
            double v = 0;
            if (incoming(f, v)) SetParA(kValue, f, v * kRadToDeg);
        }
        engine->Accept("Set fov from whole shot");
    }
    engine->RedrAll(0);
}

// ---- Animate Distance ----

void AnimDistPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(ActiveObject(engine));
    const int first = engine->GetShotStart(engine->activeShot);
    AnimPar(kBlend, 0.0);
    SetParA(kBlend, first, 1.0);
    AnimPar(kValue, 1.0);
    SetParA(kValue, first, 1.0);
    SetParI(kDistKeyType, 1);
    SetParI(kDistTrack, 0);
    // Scaling with a value of 1 multiplies the distance by one, so a new phase leaves the path
    // where it was, even at full blend.
    SetParI(kDistScale, 1);
}

int AnimDistPhase::GetUISpec(GUITxSpec*& table, int) {
    table = anim_dist_phase_spec;
    return 8;
}

// Finds the point distances are measured from: the effective camera's position as the given phase
// has it, or the origin for an object that is its own camera. On failure it returns 0 with p at
// the origin; GetObjHex accepts that, while Clicked stops.
int AnimDistPhase::Anchor(Phase* from, Pint o, int frame, int mode, Vector& p) {
    p = Vector(0, 0, 0);
    const Pint c = GetObjEffCamera(o);
    if (c == o) return 1;
    HexKey k{};
    if (!from->GetObjHex(c, frame, k, mode) || !k.flag) return 0;
    p = Vector(k.v[0], k.v[1], k.v[2]);
    return 1;
}

int AnimDistPhase::GetObjHex(Pint o, int frame, HexKey& out, int mode) {
    if (o != MainObj()) return In()->GetObjHex(o, frame, out, mode);
    const bool seed = GetParI(kDistTrack) == 1;
    const bool history = GetObjHasHistory(o, 0) != 0;
    // Mode 2 means solved or seed, so history decides which track it reads. A seed edit therefore
    // shows in mode 2 only without history, and a solve edit only with it. Mode 3 matches neither
    // and passes through.
    const bool applies =
        seed ? (mode == 1 || (mode == 2 && !history)) : (mode == 0 || (mode == 2 && history));
    if (!applies) return In()->GetObjHex(o, frame, out, mode);
    double w = GetParA(kBlend, frame);
    const int h = In()->GetObjHex(o, frame, out, mode);
    // The input's key is copied before out is altered, so the frame can be handed back whole if
    // the result is not finite.
    const HexKey incoming = out;
    int kt = out.type;
    // Anything but a real key from the input starts with all six values marked as not keyed; the
    // position bits are cleared again further down.
    if (h != 2) kt |= xfkey_default_keytype | kNotKeyedBits;
    if (h == 0) {
        for (double& v : out.v) v = 0.0;
        // With no incoming pose there is nothing to blend with, so the animated result counts in
        // full.
        w = 1.0;
    }
    Vector p;
    Anchor(In(), o, frame, mode, p);  // a camera without a value: the origin
    const double dx = out.v[0] - p.x, dy = out.v[1] - p.y, dz = out.v[2] - p.z;
    const double dist = Length(Vector(dx, dy, dz));
    double d = GetParA(kValue, frame);
    // Turns an absolute distance into a factor on the offset: 10 wanted over 4 present gives 2.5.
    // At distance 0 there is no direction to move along, so the factor is 0 and the animated
    // position is the anchor itself.
    if (!GetParI(kDistScale)) d = dist != 0 ? d / dist : 0;
    // With the anchor at x = 2, the object at x = 6, a factor of 2.5 and a blend of 0.5, the moved
    // position is 2 + 2.5 * 4 = 12 and the result 6 + 3 = 9.
    out.v[0] = w * (p.x + d * dx) + (1 - w) * out.v[0];
    out.v[1] = w * (p.y + d * dy) + (1 - w) * out.v[1];
    out.v[2] = w * (p.z + d * dz) + (1 - w) * out.v[2];
    // As for the field of view: no number, no edit on this frame.
    if (!std::isfinite(out.v[0]) || !std::isfinite(out.v[1]) || !std::isfinite(out.v[2])) {
        out = incoming;
        return h;
    }
    out.flag = 2;
    // Clears the linear bits 0 to 2 and the not-keyed bits 8 to 10, which belong to position.
    // Rotation bits stay as they came: 0x3F00 becomes 0x3800, or 0x3807 with linear keys.
    kt &= ~0x707;
    if (GetParI(kDistKeyType) == 1) kt |= 0x7;
    out.type = kt;
    return 2;
}

void AnimDistPhase::Clicked(int button) {
    const Pint m = MainObj();
    if (m < 0 || (button != 0 && button != 1)) return;
    const int f = engine->curFrame;
    // The solve track is read in mode 2, not 0, so with BasePhase's rules an object that has only
    // a seed path can still be keyed.
    const int mode = GetParI(kDistTrack) == 1 ? 1 : 2;
    HexKey in{};
    if (!In()->GetObjHex(m, f, in, mode) || !in.flag) return;
    Vector pin;
    // Measuring from the origin in place of a camera without a value would key a wrong distance,
    // so the click does nothing.
    if (!Anchor(In(), m, f, mode, pin)) return;
    const double dIn = Length(Vector(in.v[0] - pin.x, in.v[1] - pin.y, in.v[2] - pin.z));
    const bool scale = GetParI(kDistScale) != 0;
    if (button == 1) {
        engine->Begin();
        // Measured against itself the incoming distance has scale 1; without scaling, the distance
        // itself is keyed.
        SetParA(kValue, f, scale ? 1.0 : dIn);
        engine->Accept("Set distance from incoming phase");
        engine->RedrAll(0);
        return;
    }
    HexKey sc{};
    // The scene pose comes from the engine, not from this phase's input. Its camera must come from
    // the same place, so the position is read here and not through Anchor, which asks a phase.
    if (!engine->GetObjHex(m, f, sc, 2) || !sc.flag) return;
    Vector ps(0, 0, 0);
    const Pint c = GetObjEffCamera(m);
    if (c != m) {
        HexKey ck{};
        if (!engine->GetObjHex(c, f, ck, 2) || !ck.flag) return;
        ps = Vector(ck.v[0], ck.v[1], ck.v[2]);
    }
    const double dScene = Length(Vector(sc.v[0] - ps.x, sc.v[1] - ps.y, sc.v[2] - ps.z));
    // A scale against no incoming distance has no value: nothing is keyed.
    if (scale && dIn == 0) return;
    engine->Begin();
    // A scene distance of 12 over an incoming distance of 4 keys a scale of 3, which brings the
    // object to the scene's distance at full blend.
    SetParA(kValue, f, scale ? dScene / dIn : dScene);
    engine->Accept("Set distance from scene position");
    engine->RedrAll(0);
}
