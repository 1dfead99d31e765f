// Distortion phase kinds: which lens-distortion values a camera's solve
// starts from, and which of them it calculates. Neither runs anything.

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scene/object_lens.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Value modes.
constexpr int kModeNone = 0;
// Modes differ in two ways: whose value is used (OwnValue) and whether it is calculated
// (ApplyMode). Set is own value, not calculated; Refine is incoming value, calculated; Seeded is
// own value, calculated; Lock is incoming value, not calculated.
constexpr int kModeSet = 1;
constexpr int kModeRefine = 2;
constexpr int kModeSeeded = 3;
constexpr int kModeLock = 4;

// Set Distortion's parameters.
constexpr int kQuadMode = 0, kQuadVal = 1, kCubeMode = 2, kCubeVal = 3, kQuarMode = 4, kQuarVal = 5;
// One centre mode governs both coordinates. With these the layout has nine parameters, the count
// Upgrade tests for.
constexpr int kCentreMode = 6, kCentreU = 7, kCentreV = 8;
// Set Anamorphic's.
constexpr int kEccenMode = 0, kEccenVal = 1, kSlopeMode = 2, kSlopeVal = 3, kSqFOVMode = 4, kSqFOVVal = 5;
// A switch with no value beside it. Its choices are its own (1 turns on, 2 turns off), not the
// value modes above.
constexpr int kZoom = 6;

// The entries stand in the order of the kMode constants, since the chosen position is stored as
// the mode. Reordering either one alone would change what stored phases do.
constexpr const char* kModes = "0=---|Set|Refine|Seeded|Lock";
// A macro rather than a constant so that the compiler can join it to another literal, as the
// Center row does with its own opening sentence.
#define CORVEX_MODE_HELP                                                                                \
    "---: no change to value or mode; Set: set and keep value; Refine: calculate from incoming value; " \
    "Seeded: calculate from this seed; Lock: lock at incoming value."
constexpr const char* kDistortGroup = "Set Distortion Phase";
constexpr const char* kAnamorphGroup = "Set Anamorphic Phase";

// One camera row and one row for each of the nine parameters. GetUISpec repeats the total.
GUITxSpec set_distort_phase_spec[10] = {
    {0, kGUIObject, {14, -2, 9, -1}, "camera", "Camera", "cam", "0", "Change this object", kDistortGroup},
    {0,
     kGUIChoice,
     {14, -2, 256 + kQuadMode, -1},
     "quadmode",
     "Quadratic",
     kModes,
     "0",
     CORVEX_MODE_HELP,
     kDistortGroup},
    {0,
     kGUINumber,
     {14, -2, 256 + kQuadVal, -1},
     "quadval",
     "**2 Value",
     "-1.0 1.0 0.001",
     "0",
     "Force to this quadratic distortion, or calculate starting from this value.",
     kDistortGroup},
    {0,
     kGUIChoice,
     {14, -2, 256 + kCubeMode, -1},
     "cubemode",
     "Cubic",
     kModes,
     "0",
     CORVEX_MODE_HELP,
     kDistortGroup},
    {0,
     kGUINumber,
     {14, -2, 256 + kCubeVal, -1},
     "cubeval",
     "**3 Value",
     "-1.0 1.0 0.001",
     "0",
     "Force to this cubic distortion value, or calculate starting from this value.",
     kDistortGroup},
    {0,
     kGUIChoice,
     {14, -2, 256 + kQuarMode, -1},
     "quarmode",
     "Quartic",
     kModes,
     "0",
     CORVEX_MODE_HELP,
     kDistortGroup},
    {0,
     kGUINumber,
     {14, -2, 256 + kQuarVal, -1},
     "quarval",
     "**4 Value",
     "-1.0 1.0 0.001",
     "0",
     "Force to this quartic distortion value, or calculate starting from this value.",
     kDistortGroup},
    {0,
     kGUIChoice,
     {14, -2, 256 + kCentreMode, -1},
     "centermode",
     "Center",
     kModes,
     "0",
     "Rarely necessary or feasible. " CORVEX_MODE_HELP,
     kDistortGroup},
    {0,
     kGUINumber,
     {14, -2, 256 + kCentreU, -1},
     "ctruval",
     "U Center",
     "-1.0 1.0 0.001",
     "0",
     "Horizontal coordinate to force, or seed to calculate starting from.",
     kDistortGroup},
    {0,
     kGUINumber,
     {14, -2, 256 + kCentreV, -1},
     "ctrvval",
     "V Center",
     "-1.0 1.0 0.001",
     "0",
     "",
     kDistortGroup},
};

// One camera row, three pairs of mode and value, and the zoom switch. The last row spells out its
// own choices instead of using kModes.
GUITxSpec set_anamorph_phase_spec[8] = {
    {0, kGUIObject, {14, -2, 9, -1}, "camera", "Camera", "cam", "0", "Change this object", kAnamorphGroup},
    {0,
     kGUIChoice,
     {14, -2, 256 + kEccenMode, -1},
     "eccenmode",
     "Eccentric",
     kModes,
     "0",
     CORVEX_MODE_HELP,
     kAnamorphGroup},
    {0,
     kGUINumber,
     {14, -2, 256 + kEccenVal, -1},
     "eccenval",
     "Ecc Value",
     "0.001 10.0 0.001",
     "0",
     "Force to this eccentricity, or calculate starting from this value.",
     kAnamorphGroup},
    {0,
     kGUIChoice,
     {14, -2, 256 + kSlopeMode, -1},
     "sqslpmode",
     "SqshSlope",
     kModes,
     "0",
     CORVEX_MODE_HELP,
     kAnamorphGroup},
    {0,
     kGUINumber,
     {14, -2, 256 + kSlopeVal, -1},
     "sqslpval",
     "Slope",
     "-10.0 10.0 0.001",
     "1",
     "Force to this squash slope value, or calculate starting from this value.",
     kAnamorphGroup},
    {0,
     kGUIChoice,
     {14, -2, 256 + kSqFOVMode, -1},
     "sqfovmode",
     "SqshFOV",
     kModes,
     "0",
     CORVEX_MODE_HELP,
     kAnamorphGroup},
    {0,
     kGUIAngle,
     {14, -2, 256 + kSqFOVVal, -1},
     "sqfovval",
     "FOV",
     "0 160.0 0.02",
     "60",
     "Force to this squash FOV value, or calculate starting from this value.",
     kAnamorphGroup},
    {0,
     kGUIChoice,
     {14, -2, 256 + kZoom, -1},
     "zoomdis",
     "ZoomDisto",
     "0=---|Set|Clear",
     "0",
     "---: no change to value or mode; Set: turn on; Clear: turn off.",
     kAnamorphGroup},
};

#undef CORVEX_MODE_HELP

// True for the modes in which the phase's stored value replaces the incoming one. In the others
// the stored value stays in its parameter but is not read by the getters.
bool OwnValue(int mode) { return mode == kModeSet || mode == kModeSeeded; }

// The calculate bit as a value mode leaves it.
int ApplyMode(int word, int mode, int bit) {
    // Touches one bit and leaves the rest of the word alone, so calls for different bits can be
    // chained. With bit 4, Set turns word 6 into 2 and Refine turns 2 into 6. No change, or a mode
    // not listed, returns the word as given.
    if (mode == kModeSet || mode == kModeLock) return word & ~bit;
    if (mode == kModeRefine || mode == kModeSeeded) return word | bit;
    return word;
}

// Gives the starting mode for a bit. Only Refine or no change can come out, and both keep the
// incoming value, so the number copied in beside it has no effect until the user picks Set or
// Seeded. Refine sets a bit that was set already, and no change leaves a clear bit clear.
int ModeOfBit(int word, int bit) { return (word & bit) ? kModeRefine : kModeNone; }

// Set Distortion's parameters from mode 2 on, from the active object.
void FillCubicOnward(Phase* p, CvxI* engine) {
    // Fills parameters 2 to 8, leaving the quadratic pair to the caller. Construct and Upgrade
    // share it, so new and upgraded phases get the same starting modes. It reads from the engine,
    // not from the phase's input.
    const Pint a = ActiveObject(engine);
    const int calc = engine->GetObjCalcDistort(a);
    const PoinT centre = engine->GetObjLensCenter(a);
    p->SetParI(kCubeMode, ModeOfBit(calc, kCalcCubic));
    p->SetParD(kCubeVal, engine->GetObjCubic(a));
    p->SetParI(kQuarMode, ModeOfBit(calc, kCalcQuartic));
    p->SetParD(kQuarVal, engine->GetObjQuartic(a));
    p->SetParI(kCentreMode, ModeOfBit(calc, kCalcCenter));
    p->SetParD(kCentreU, centre.x);
    p->SetParD(kCentreV, centre.y);
}

}  // namespace

SetDistortPhase* NewSetDistortPhase(CvxI* engine, int index) { return new SetDistortPhase(engine, index); }
SetAnamorphPhase* NewSetAnamorphPhase(CvxI* engine, int index) { return new SetAnamorphPhase(engine, index); }

// ---- Set Distortion ----

void SetDistortPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainToActiveCamera(this, engine);
    // Values from the active object itself; the main object is its camera.
    const Pint a = ActiveObject(engine);
    // The quadratic pair is set here and not in FillCubicOnward, because Upgrade must keep the
    // pair it finds stored.
    SetParI(kQuadMode, ModeOfBit(engine->GetObjCalcDistort(a), kCalcDistortion));
    SetParD(kQuadVal, engine->GetObjDistort(a));
    FillCubicOnward(this, engine);
}

int SetDistortPhase::Upgrade() {
    // Nine or more parameters mean the present layout, so a second call changes nothing.
    if (NPar() >= 9) return 0;
    // The older layout: 0 a calculate switch, 1 the value, 2 use-this-value.
    const int calc = GetParI(0) != 0, use = GetParI(2) != 0;
    // Both switches are read before this, as slot 2 goes away and slot 0 is overwritten. The value
    // already sits in slot 1, which is kQuadVal, and slot 2 is free to become the cubic mode.
    DelPar(2);
    // The two switches map onto the modes: neither gives 0 (no change), use alone 1 (Set),
    // calculate alone 2 (Refine), both 3 (Seeded).
    SetParI(kQuadMode, 2 * calc + use);
    // The older layout had nothing for cubic, quartic and centre, so these come from the object
    // that is active when the upgrade runs.
    FillCubicOnward(this, engine);
    return 1;
}

int SetDistortPhase::GetUISpec(GUITxSpec*& table, int) {
    table = set_distort_phase_spec;
    return 10;
}

// Passes the input's word through the four modes in turn. Each changes only its own bit, so bits
// this phase has no mode for come through as they were. Objects other than the main one get the
// input's word.
int SetDistortPhase::GetObjCalcDistort(Pint o) {
    int c = In()->GetObjCalcDistort(o);
    if (o != MainObj()) return c;
    c = ApplyMode(c, GetParI(kQuadMode), kCalcDistortion);
    c = ApplyMode(c, GetParI(kCubeMode), kCalcCubic);
    c = ApplyMode(c, GetParI(kQuarMode), kCalcQuartic);
    return ApplyMode(c, GetParI(kCentreMode), kCalcCenter);
}

// The getters from here to GetObjLensCenter share one rule: the stored value answers only for the
// main object and only in Set or Seeded mode. In every other case the input's value passes
// through.
double SetDistortPhase::GetObjDistort(Pint o) {
    const double v = In()->GetObjDistort(o);
    return o == MainObj() && OwnValue(GetParI(kQuadMode)) ? GetParD(kQuadVal) : v;
}

double SetDistortPhase::GetObjCubic(Pint o) {
    const double v = In()->GetObjCubic(o);
    return o == MainObj() && OwnValue(GetParI(kCubeMode)) ? GetParD(kCubeVal) : v;
}

double SetDistortPhase::GetObjQuartic(Pint o) {
    const double v = In()->GetObjQuartic(o);
    return o == MainObj() && OwnValue(GetParI(kQuarMode)) ? GetParD(kQuarVal) : v;
}

PoinT SetDistortPhase::GetObjLensCenter(Pint o) {
    // Both coordinates switch together, so a stored U is never paired with an incoming V.
    const PoinT v = In()->GetObjLensCenter(o);
    return o == MainObj() && OwnValue(GetParI(kCentreMode)) ? PoinT(GetParD(kCentreU), GetParD(kCentreV)) : v;
}

// ---- Set Anamorphic ----

void SetAnamorphPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainToActiveCamera(this, engine);
    // As in Set Distortion, modes and values are read from the active object, while the main
    // object is set through SetMainToActiveCamera.
    const Pint a = ActiveObject(engine);
    const int calc = engine->GetObjCalcDistort(a);
    SetParI(kEccenMode, ModeOfBit(calc, kCalcEccentricity));
    SetParD(kEccenVal, engine->GetObjEccentricity(a));
    SetParI(kSlopeMode, ModeOfBit(calc, kCalcZoomSquashSlope));
    SetParD(kSlopeVal, engine->GetObjSquashSlope(a));
    SetParI(kSqFOVMode, ModeOfBit(calc, kCalcZoomSquashFOV));
    SetParD(kSqFOVVal, engine->GetObjSquashFOV(a));
    // Starts as Set or no change, never Clear: a clear flag needs no action to stay clear.
    SetParI(kZoom, (calc & kZoomAffectsDistortion) ? 1 : 0);
}

int SetAnamorphPhase::GetUISpec(GUITxSpec*& table, int) {
    table = set_anamorph_phase_spec;
    return 8;
}

// Same scheme as Set Distortion's version, on the three anamorphic bits, with the zoom flag
// handled last.
int SetAnamorphPhase::GetObjCalcDistort(Pint o) {
    int c = In()->GetObjCalcDistort(o);
    if (o != MainObj()) return c;
    c = ApplyMode(c, GetParI(kEccenMode), kCalcEccentricity);
    c = ApplyMode(c, GetParI(kSlopeMode), kCalcZoomSquashSlope);
    c = ApplyMode(c, GetParI(kSqFOVMode), kCalcZoomSquashFOV);
    // ApplyMode cannot serve here, because the numbers mean different things: 2 clears this flag,
    // while as a value mode 2 is Refine and would set it. 0 leaves the flag as it came in.
    const int zoom = GetParI(kZoom);
    if (zoom == 1) c |= kZoomAffectsDistortion;
    if (zoom == 2) c &= ~kZoomAffectsDistortion;
    return c;
}

// Eccentricity, squash slope and squash FOV each follow their own mode, so one can be forced while
// another is still calculated from the incoming value.
double SetAnamorphPhase::GetObjEccentricity(Pint o) {
    const double v = In()->GetObjEccentricity(o);
    return o == MainObj() && OwnValue(GetParI(kEccenMode)) ? GetParD(kEccenVal) : v;
}

double SetAnamorphPhase::GetObjSquashSlope(Pint o) {
    const double v = In()->GetObjSquashSlope(o);
    return o == MainObj() && OwnValue(GetParI(kSlopeMode)) ? GetParD(kSlopeVal) : v;
}

// The stored angle is returned just as the parameter holds it, with no conversion here or in
// Construct, so both sides must use the same unit.
double SetAnamorphPhase::GetObjSquashFOV(Pint o) {
    const double v = In()->GetObjSquashFOV(o);
    return o == MainObj() && OwnValue(GetParI(kSqFOVMode)) ? GetParD(kSqFOVVal) : v;
}
