// Lens mode and rolling shutter phase kinds: how one camera's lens and
// shutter reach the solver further down the pipeline.

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr const char* kLensGroup = "Lens Mode Phase";
constexpr const char* kRollGroup = "Rolling Shutter Phase";

// GetUISpec returns this count along with the table, so both must change together: a row too many
// does not compile, and a count too high leaves a zeroed row at the end.
constexpr int kLensModeRows = 8;
constexpr int kRollShutRows = 5;

// Set Lens Mode's one parameter: a lens mode, or one of the Known choices
// that also pick the seed field of view.
constexpr int kParLens = 0;
// The Known choices share one parameter with the plain modes 1, 2 and 3. The extra choices are
// negative, so they cannot collide with a mode that is passed on as it stands.
constexpr int kKnownAtSeed = 0;
constexpr int kKnownAtSolved = -1;
constexpr int kKnownAtMainSeed = -2;
constexpr int kRestoreToMain = -3;

// Rolling Shutter's parameters and modes.
constexpr int kParRollMode = 0;
constexpr int kParShutter = 1;
constexpr int kRollThis = 1;
constexpr int kRollMain = 2;

// The value is turned into text by its spelling, so it has to be passed as a literal: -1 gives
// "-1", while kKnownAtSolved would give that name as the text.
#define CORVEX_LENS_RADIO(kind, label, value, help) \
    { 0, kind, {14, -2, 256 + kParLens, -1}, "mode", label, #value, #value, help, kLensGroup }

GUITxSpec lens_mode_phase_spec[kLensModeRows] = {
    {0, kGUIObject, {14, -2, 9, -1}, "camera", "Camera", "cam", "0", "Change the lens mode of this camera",
     kLensGroup},
    CORVEX_LENS_RADIO(kGUIRadio, "Known @ Seed input", 0,
                      "Set the lens mode to Known, and use the incoming Seed FOV."),
    CORVEX_LENS_RADIO(kGUIRadioJoin, "Known @ Solved input", -1,
                      "Set the lens mode to Known, and use the incoming Solve FOV."),
    CORVEX_LENS_RADIO(kGUIRadioJoin, "Known @ main seed", -2,
                      "Set the lens mode to Known, and use the main user interface Seed FOV."),
    CORVEX_LENS_RADIO(kGUIRadioJoin, "Fixed, Unknown", 1, "Set the lens mode to Fixed, Unknown."),
    CORVEX_LENS_RADIO(kGUIRadioJoin, "Guess", 3,
                      "Set the lens mode to Guess (fixed, starting from the incoming seed)."),
    CORVEX_LENS_RADIO(kGUIRadioJoin, "Zoom Lens", 2, "Set the lens mode to Zoom."),
    CORVEX_LENS_RADIO(kGUIRadioJoin, "Restore to Main", -3,
                      "Set the lens mode to the setting from the main user interface."),
};

#undef CORVEX_LENS_RADIO

GUITxSpec roll_shut_phase_spec[kRollShutRows] = {
    {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "cam", "0",
     "Change the mode of this shot: camera and all moving objects on it", kRollGroup},
    {0, kGUIRadio, {14, -2, 256 + kParRollMode, -1}, "mode", "NO Rolling Shutter", "0", "0",
     "Turn rolling shutter compensation off", kRollGroup},
    {0, kGUIRadioJoin, {14, -2, 256 + kParRollMode, -1}, "mode", "Rolling Shutter, this", "1", "1",
     "Turn rolling shutter compensation on, at this value below", kRollGroup},
    {0, kGUIRadioJoin, {14, -2, 256 + kParRollMode, -1}, "mode", "Rolling Shutter, main", "2", "2",
     "Turn rolling shutter compensation on, at the value from the main shot setup panel", kRollGroup},
    {0, kGUINumber, {14, -2, 256 + kParShutter, -1}, "rollingShutter", "Shutter #", "-1.0 1.0 0.0005", "0.9",
     "This rolling shutter fraction is used in 'this' mode", kRollGroup},
};

}  // namespace

LensModePhase* NewLensModePhase(CvxI* engine, int index) { return new LensModePhase(engine, index); }
RollShutPhase* NewRollShutPhase(CvxI* engine, int index) { return new RollShutPhase(engine, index); }

// ---- Set Lens Mode ----

void LensModePhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    // The choice starts from the engine's own mode for the active object's camera. With no camera
    // (a negative id) it starts at 0.
    const Pint camera = engine->GetObjEffCamera(ActiveObject(engine));
    SetMainObj(camera);
    SetParI(kParLens, camera >= 0 ? engine->GetObjLensMode(camera) : 0);
}

int LensModePhase::GetUISpec(GUITxSpec*& table, int) {
    table = lens_mode_phase_spec;
    return kLensModeRows;
}

int LensModePhase::Affects(Pint o) {
    const Pint m = MainObj();
    // Negative ids are turned away first; otherwise an o of -1 would equal an unset main object of
    // -1 and count as affected.
    if (m < 0 || o < 0) return 0;
    return o == m || o == StereoPartnerOf(this, m) ? 1 : 0;
}

// Only the mode is decided here; which field of view goes with it is decided in GetObjSeedFOV. The
// choices 0, -1 and -2 therefore all report mode 0, and differ only in the seed they deliver.
int LensModePhase::GetObjLensMode(Pint o) {
    if (!Affects(o)) return BasePhase::GetObjLensMode(o);
    const int p = GetParI(kParLens);
    switch (p) {
        case kKnownAtSeed:
        case kKnownAtSolved:
        case kKnownAtMainSeed:
            return 0;
        case 1:
        case 2:
        case 3:
            return p;
        case kRestoreToMain:
            // Asks the engine rather than the base class, so the main setting comes back whatever
            // the phases before this one made of it.
            return engine->GetObjLensMode(o);
        default:
            // A value no button stores (a script's): the lens stays as it comes.
            return BasePhase::GetObjLensMode(o);
    }
}

// The other half of the Known choices. With -1, the solver asks for a seed and receives the
// input's solved field of view; with -2 it receives the engine's seed. Choice 0, the plain modes
// and unaffected cameras keep the incoming seed.
int LensModePhase::GetObjSeedFOV(Pint o, int frame, double& fov) {
    if (Affects(o)) {
        const int p = GetParI(kParLens);
        if (p == kKnownAtSolved) return In()->GetObjSolveFOV(o, frame, fov);
        if (p == kKnownAtMainSeed) return engine->GetObjSeedFOV(o, frame, fov);
    }
    return BasePhase::GetObjSeedFOV(o, frame, fov);
}

// ---- Rolling Shutter ----

void RollShutPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(engine->GetObjEffCamera(ActiveObject(engine)));
    // A new phase starts in mode 1 with the active shot's own shutter value, not with the "0" and
    // "0.9" texts of the table.
    SetParI(kParRollMode, kRollThis);
    SetParD(kParShutter, engine->GetShotRollingShutter(engine->activeShot));
}

int RollShutPhase::GetUISpec(GUITxSpec*& table, int) {
    table = roll_shut_phase_spec;
    return kRollShutRows;
}

// Looked up on each query rather than stored, so a changed main object takes effect at once. A
// result of -1 means that no shot is affected, and both queries below then pass the incoming value
// through.
ShInt RollShutPhase::MainShot() {
    const Pint m = MainObj();
    return m >= 0 ? GetObjShot(m) : -1;
}

int RollShutPhase::GetShotEnableRolling(ShInt s) {
    const ShInt mine = MainShot();
    if (mine < 0 || s != mine) return BasePhase::GetShotEnableRolling(s);
    // Both 'this' and 'main' switch compensation on; they differ only in the value that
    // GetShotRollingShutter picks.
    return GetParI(kParRollMode) != 0 ? 1 : 0;
}

double RollShutPhase::GetShotRollingShutter(ShInt s) {
    const double incoming = BasePhase::GetShotRollingShutter(s);
    const ShInt mine = MainShot();
    if (mine < 0 || s != mine) return incoming;
    switch (GetParI(kParRollMode)) {
        case kRollThis:
            return GetParD(kParShutter);
        case kRollMain:
            return engine->GetShotRollingShutter(s);
        default:
            // Mode 0 ends here: the value passes through unchanged, and it is GetShotEnableRolling
            // returning 0 that turns compensation off.
            return incoming;
    }
}
