// Solve and Clean Start phase kinds.

#include <cstring>
#include <memory>

#include "engine/lens/adv_lens_parms.h"
#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/object_lens.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"

namespace {

// Defines two phases for solving: one runs the solver with its own set of options, the other
// presents its input as if it had not been solved yet. SolverPhase copies its defaults from
// preferences and the engine at creation, then answers the solver's queries from its own
// parameters. CleanStart deletes nothing; its getters return neutral values in place of earlier
// results, and pass the input through for objects whose solver mode is disabled, individual mocap
// or arbo track. Those getters rest on the same Keep test, so that position, error and solved
// state agree with one another.
constexpr const char* kSolveGroup = "Solver Phase";
constexpr const char* kCleanGroup = "Clean Start Phase";

// Solve's parameters.
enum SolveParam : int {
    kParAutoplace = 0,
    kParFilter = 1,
    kParZWT = 2,
    kParMoCap = 3,
    kParLights = 4,
    kParFlexes = 5,
    kParTextures = 6,
    kParConstrain = 7,
    kParPostAlign = 8,
    kParSure = 9,
};
// Must equal the number of SolveParam entries, since it sizes the array in Construct and bounds
// the loop that writes it.
constexpr int kSolveParams = 10;

// Clean Start's one parameter.
constexpr int kParUnlock = 0;

constexpr int kSolverPhaseRows = 10;
constexpr int kCleanStartRows = 1;

#define CORVEX_SOLVE_CHECK(param, key, label, help) \
    { 0, kGUICheck, {14, -2, 256 + (param), -1}, key, label, "", "0", help, kSolveGroup }

// Rows are in panel order, not parameter order. Each one names its parameter, so rows can be moved
// without changing what they edit.
GUITxSpec solver_phase_spec[kSolverPhaseRows] = {
    CORVEX_SOLVE_CHECK(kParSure, "sure", "Slow/Sure",
                       "Slow but sure --- more effort finding an initial seed"),
    CORVEX_SOLVE_CHECK(kParAutoplace, "autoplace", "Autoplace", "Run autoplace after completing solve"),
    CORVEX_SOLVE_CHECK(kParConstrain, "wantcns", "Constrain", "Apply constraints to scene, see Solver panel"),
    CORVEX_SOLVE_CHECK(kParPostAlign, "postalign", "Post-align",
                       "Run alignment to constraints after solve. Relevant only if 'constrain' is off."),
    CORVEX_SOLVE_CHECK(kParFilter, "filter", "Filter", "Filter path, distance, and/or FOV, see Solver panel"),
    CORVEX_SOLVE_CHECK(kParZWT, "zwt", "Run ZWTs", "Run ZWTs after completing solve"),
    CORVEX_SOLVE_CHECK(kParTextures, "texture", "Run textures", "Run textures after completing solve"),
    CORVEX_SOLVE_CHECK(kParMoCap, "mo-cap", "Run motion-capture",
                       "Run motion-capture solve for tracker paths after completing solve"),
    CORVEX_SOLVE_CHECK(kParLights, "light", "Run lights", "Run light calculations after completing solve"),
    CORVEX_SOLVE_CHECK(kParFlexes, "flex", "Run flexes", "Run flexes after completing solve"),
};

#undef CORVEX_SOLVE_CHECK

GUITxSpec clean_start_spec[kCleanStartRows] = {
    {0,
     kGUICheck,
     {14, -2, 256 + kParUnlock, -1},
     "unlock",
     "Unlock trackers",
     "",
     "0",
     "If checked, all tracker locks to coordinate values are removed.",
     kCleanGroup},
};

// Solver modes.
constexpr int kModeAutomatic = 0;
constexpr int kModeRefine = 1;
constexpr int kModeTripod = 2;
constexpr int kModeRefineTripod = 3;
constexpr int kModeDisabled = 7;
constexpr int kModeIndividualMocap = 9;
constexpr int kModeArboTrack = 10;

// The classic lens model.
constexpr int kLensClassic = 1;

}  // namespace

SolverPhase* NewSolverPhase(CvxI* engine, int index) { return new SolverPhase(engine, index); }
CleanStart* NewCleanStart(CvxI* engine, int index) { return new CleanStart(engine, index); }

// ---- Solve ----

void SolverPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    int value[kSolveParams];
    // Any nonzero preference becomes 1, matching a check box.
    value[kParAutoplace] = PrefI(81) != 0 ? 1 : 0;
    value[kParFilter] = 1;
    value[kParZWT] = 1;
    value[kParMoCap] = 1;
    value[kParLights] = 1;
    value[kParFlexes] = 1;
    // This and the constraint flag are copied once. GetWantConstraints then answers from the
    // phase's copy, so later changes to the engine's setting do not reach this phase.
    value[kParTextures] = engine->GetRunTextureAfterSolve();
    value[kParConstrain] = engine->GetWantConstraints();
    value[kParPostAlign] = 1;
    value[kParSure] = 0;
    // Every element of value must be set above, because the loop writes all ten.
    for (int i = 0; i < kSolveParams; i++) SetParI(i, value[i]);
}

int SolverPhase::GetUISpec(GUITxSpec*& table, int) {
    table = solver_phase_spec;
    return kSolverPhaseRows;
}

int SolverPhase::RunMyself() {
    // The solver reads the scene through this phase and writes the solution
    // through its setters, so the result lands in this phase's record.
    std::unique_ptr<Crank> crank(new Crank(this, &engine->solveCancel));
    // The Crank lives for this one call and is freed on any exit; its result is returned
    // unchanged.
    return crank->DoCrank();
}

// Codes 1 to 7 and 9 read a check box, and 8 is on regardless. Other codes below 100 are on and
// the rest off, so 42 gives 1 and 100 gives 0. Constrain and Slow/Sure are not reachable here;
// they have their own getters below.
int SolverPhase::TestSF(int code) {
    switch (code) {
        case 1:
            return GetParI(kParZWT);
        case 2:
            return GetParI(kParMoCap);
        case 3:
            return GetParI(kParLights);
        case 4:
            return GetParI(kParFlexes);
        case 5:
            return GetParI(kParTextures);
        case 6:
            return GetParI(kParAutoplace);
        case 7:
            return GetParI(kParFilter);
        case 8:
            return 1;
        case 9:
            return GetParI(kParPostAlign);
        default:
            return code < 100 ? 1 : 0;
    }
}

int SolverPhase::GetWantConstraints() { return GetParI(kParConstrain); }

// A checked Slow/Sure overrides the inherited effort for every object; unchecked, the inherited
// value stands.
int SolverPhase::GetSolverEffort(Pint o) {
    int sure = GetParI(kParSure);
    return sure != 0 ? sure : BasePhase::GetSolverEffort(o);
}

// A known lens reports its seed field of view as the solved one. The mode is
// read through the pipeline, so that a lens mode changed upstream decides,
// not the regular scene's.
int SolverPhase::GetObjSolveFOV(Pint o, int frame, double& fov) {
    if (GetObjLensMode(GetObjEffCamera(o)) == 0) return GetObjSeedFOV(o, frame, fov);
    return BasePhase::GetObjSolveFOV(o, frame, fov);
}

// Uses the same test as GetObjSolveFOV, so that a field of view and its key type come from the
// same source, seed or solved.
int SolverPhase::GetObjSolveFOVKeyType(Pint o, int frame) {
    if (GetObjLensMode(GetObjEffCamera(o)) == 0) return GetObjSeedFOVKeyType(o, frame);
    return BasePhase::GetObjSolveFOVKeyType(o, frame);
}

// ---- Clean Start ----

void CleanStart::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetParI(kParUnlock, 0);
}

// Gives a phase without parameters the default, unlock off, and returns 1. With a parameter
// present it returns 0 and leaves the user's setting alone, so a second call changes nothing.
int CleanStart::Upgrade() {
    if (NPar() > 0) return 0;
    SetParI(kParUnlock, 0);
    return 1;
}

int CleanStart::GetUISpec(GUITxSpec*& table, int) {
    table = clean_start_spec;
    return kCleanStartRows;
}

int CleanStart::Keep(Pint o) {
    // The input's mode, not the mapped one this phase shows.
    int mode = BasePhase::GetSolverMode(o);
    return mode == kModeDisabled || mode == kModeIndividualMocap || mode == kModeArboTrack ? 1 : 0;
}

int CleanStart::KeepTracker(TkInt t) { return Keep(GetTrackerObject(t)); }

// Lens values are reset unless both the object and its effective camera are kept. A disabled
// object under a camera that is to be solved afresh therefore still loses them.
int CleanStart::LensKept(Pint o) { return Keep(o) && Keep(GetObjEffCamera(o)) ? 1 : 0; }

int CleanStart::GetSolverMode(Pint o) {
    int mode = BasePhase::GetSolverMode(o);
    // A refine mode starts from an earlier solution, which this phase hides, so it becomes the
    // matching mode that starts anew: 1 becomes 0 and 3 becomes 2. Other modes pass unchanged.
    if (mode == kModeRefine) return kModeAutomatic;
    if (mode == kModeRefineTripod) return kModeTripod;
    return mode;
}

double CleanStart::GetSolverSceneError(Pint o) { return Keep(o) ? BasePhase::GetSolverSceneError(o) : 0.0; }

int CleanStart::GetObjHasHistory(Pint o, int withSeed) {
    // The condition reads as (withSeed or Keep). Seed paths survive a clean start, so a question
    // that includes them goes to the input.
    return withSeed != 0 || Keep(o) ? BasePhase::GetObjHasHistory(o, withSeed) : 0;
}

int CleanStart::GetObjHasFOVHistory(Pint o) { return LensKept(o) ? BasePhase::GetObjHasFOVHistory(o) : 0; }

int CleanStart::GetObjHex(Pint o, int frame, HexKey& out, int which) {
    if (Keep(o) || which == kPathSeed) return BasePhase::GetObjHex(o, frame, out, which);
    // The solved path is hidden, so "solved or seed" has to mean the seed. Asking the input for
    // the original choice could bring the old solution back.
    if (which == kPathSolvedOrSeed) return In()->GetObjHex(o, frame, out, kPathSeed);
    // The key is cleared before its flag and type are set, so a caller that ignores the 0 result
    // reads no leftover data.
    std::memset(&out, 0, sizeof out);
    out.flag = kKeyNoValue;
    out.type = xfkey_default_keytype;
    return 0;
}

int CleanStart::GetObjSolveFOV(Pint o, int frame, double& fov) {
    if (LensKept(o)) return BasePhase::GetObjSolveFOV(o, frame, fov);
    // The output is written even on failure, so the caller's variable does not keep an old field
    // of view.
    fov = 0.0;
    return 0;
}

// Builds a getter that passes a kept lens through and otherwise returns Reset. The resets describe
// a lens with no effect: 0 for distortion terms and 1 for ratios. A lens getter left out of this
// list would still show the earlier solve's value.
#define CORVEX_LENS_GETTER(Ret, Name, Reset) \
    Ret CleanStart::Name(Pint o) { return LensKept(o) ? BasePhase::Name(o) : Reset; }

CORVEX_LENS_GETTER(double, GetObjDistort, 0.0)
CORVEX_LENS_GETTER(double, GetObjCubic, 0.0)
CORVEX_LENS_GETTER(double, GetObjQuartic, 0.0)
CORVEX_LENS_GETTER(double, GetObjSolvedRolling, 0.0)
CORVEX_LENS_GETTER(PoinT, GetObjLensCenter, PoinT(0, 0))
CORVEX_LENS_GETTER(double, GetObjEccentricity, 1.0)
CORVEX_LENS_GETTER(double, GetObjSquashFOV, kDefaultSquashFOV)
CORVEX_LENS_GETTER(double, GetObjSquashSlope, 1.0)

#undef CORVEX_LENS_GETTER

double CleanStart::GetObjAdvLensParm(int parm, Pint o, int frame) {
    if (LensKept(o)) return BasePhase::GetObjAdvLensParm(parm, o, frame);
    int type = GetObjAdvLensType(o);
    // The lens type itself is not reset, only its parameters. Models other than the classic one
    // have a nominal value for each parameter, which need not be 0.
    return type == kLensClassic ? 0.0 : NominalAdvLensParmValue(type, parm);
}

int CleanStart::GetTrackerAxisLock(TkInt t) {
    // A tracker linked to another keeps its locks: they tie it to that tracker.
    if (GetParI(kParUnlock) == 0 || GetTrackerLink(t) >= 0) return BasePhase::GetTrackerAxisLock(t);
    return 0;
}

Vector CleanStart::GetTrackerSolvePos(TkInt t) {
    return KeepTracker(t) ? BasePhase::GetTrackerSolvePos(t) : Vector(0, 0, 0);
}

int CleanStart::GetTrackerIndividualPath(TkInt t, int frame, Vector* out) {
    if (KeepTracker(t)) return BasePhase::GetTrackerIndividualPath(t, frame, out);
    // The caller may pass a null out to ask only whether a position exists.
    if (out) *out = Vector(0, 0, 0);
    return 0;
}

int CleanStart::GetTrackerIndividualPathLength(TkInt t) {
    return KeepTracker(t) ? BasePhase::GetTrackerIndividualPathLength(t) : 0;
}

double CleanStart::GetTrackerError(TkInt t) { return KeepTracker(t) ? BasePhase::GetTrackerError(t) : 0.0; }

// A cleared tracker reports 0 along with a zero position and error. Code that tests this first, as
// the slide and heading phases do, never takes the zero position for a real one.
int CleanStart::GetTrackerIsSolved(TkInt t) { return KeepTracker(t) ? BasePhase::GetTrackerIsSolved(t) : 0; }

int CleanStart::GetTrackerGotFar(TkInt t) {
    // With the solved state hidden, the answer falls back to the tracker's Far setting instead of
    // a plain 0.
    return KeepTracker(t) ? BasePhase::GetTrackerGotFar(t) : GetTrackerWantFar(t);
}
