// Autoplace, Align and Run ZWTs phase kinds: each runs one part of a full
// solve on the scene as its input presents it, into its own record.

#include <memory>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scene/autoplace.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"

namespace {

constexpr const char* kAutoplaceGroup = "Autoplace Phase";
constexpr const char* kAlignGroup = "Align Phase";
constexpr const char* kRunZWTGroup = "RunZWT Phase";

constexpr int kTwoRows = 2;

// Each kind's one parameter.
constexpr int kParOnlySelected = 0;
constexpr int kParEnforce = 0;
constexpr int kParAllObjects = 0;

// Solver modes.
constexpr int kModeRefine = 1;
constexpr int kModeTripod = 2;
constexpr int kModeRefineTripod = 3;
constexpr int kModeDisabled = 7;

GUITxSpec autoplace_phase_spec[kTwoRows] = {
    {0, kGUIObject, {14, -2, 9, -1}, "camera", "Camera", "cam", "0",
     "Autoplace this camera and attached objects", kAutoplaceGroup},
    {0, kGUICheck, {14, -2, 256 + kParOnlySelected, -1}, "onlysel", "Only selected", "", "0",
     "Autoplace using only the selected trackers as a guide", kAutoplaceGroup},
};

GUITxSpec align_phase_spec[kTwoRows] = {
    {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "both", "0",
     "Align this object (and maybe its stereo twin)", kAlignGroup},
    {0, kGUICheck, {14, -2, 256 + kParEnforce, -1}, "enforce", "Enforce", "", "0",
     "Enforce constraints, rather than trying solely to match them.", kAlignGroup},
};

GUITxSpec run_zwt_phase_spec[kTwoRows] = {
    {0, kGUICheck, {14, -2, 256 + kParAllObjects, -1}, "allobj", "All objects", "", "0",
     "Run ZWTs on ALL objects, or just the select one? If it is a camera, ZWTs will be recalculated for all "
     "attached moving objects.",
     kRunZWTGroup},
    {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "both", "0",
     "Run ZWT on this camera and attached objects", kRunZWTGroup},
};

}  // namespace

AutoplacePhase* NewAutoplacePhase(CvxI* engine, int index) { return new AutoplacePhase(engine, index); }
AlignPhase* NewAlignPhase(CvxI* engine, int index) { return new AlignPhase(engine, index); }
RunZWTPhase* NewRunZWTPhase(CvxI* engine, int index) { return new RunZWTPhase(engine, index); }

// ---- Autoplace ----

void AutoplacePhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(engine->GetObjEffCamera(ActiveObject(engine)));
    SetParI(kParOnlySelected, 0);
}

int AutoplacePhase::GetUISpec(GUITxSpec*& table, int) {
    table = autoplace_phase_spec;
    return kTwoRows;
}

int AutoplacePhase::RunMyself() {
    // The placer reads and writes through this phase, so its locks, seeds,
    // selection and scene transform land in this phase's record. The library
    // has no main window: a refusal shows no box.
    Autoplace placer(this);
    Pint camera = MainObj();
    return placer.Place(camera, nullptr, GetParI(kParOnlySelected));
}

// ---- Align ----

void AlignPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(ActiveObject(engine));
    SetParI(kParEnforce, 0);
}

int AlignPhase::GetUISpec(GUITxSpec*& table, int) {
    table = align_phase_spec;
    return kTwoRows;
}

int AlignPhase::RunMyself() {
    running = 1;
    std::unique_ptr<Crank> crank(new Crank(this, &engine->solveCancel));
    const int result = crank->DoCrank();
    running = 0;
    return result;
}

int AlignPhase::TestSF(int code) {
    // No zero-weighted trackers, mocap, lights, flexes, textures, placement,
    // filtering or optimisation after seeding; the alignment itself runs.
    if (code >= 1 && code <= 8) return 0;
    return code < 100 ? 1 : 0;
}

int AlignPhase::GetSolverMode(Pint o) {
    const Pint m = MainObj();
    const Pint partner = StereoPartnerOf(this, m);
    const int incoming = BasePhase::GetSolverMode(o);
    if (o >= 0 && (o == m || o == partner))
        return incoming == kModeTripod || incoming == kModeRefineTripod ? kModeRefineTripod : kModeRefine;
    return running ? kModeDisabled : incoming;
}

// ---- Run ZWTs ----

void RunZWTPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(ActiveObject(engine));
    SetParI(kParAllObjects, 0);
}

int RunZWTPhase::GetUISpec(GUITxSpec*& table, int) {
    table = run_zwt_phase_spec;
    return kTwoRows;
}

int RunZWTPhase::RunMyself() {
    // A camera's update covers the objects riding on it.
    if (GetParI(kParAllObjects)) {
        for (Pint i = 0; i < NObj(); i++)
            if (GetObjIsCamera(i)) UpdateZWT(i);
    } else {
        const Pint m = MainObj();
        if (m >= 0) UpdateZWT(m);
    }
    return 1;
}
