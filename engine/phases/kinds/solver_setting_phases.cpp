// Solver mode, frame range and seeding phase kinds: each answers a few of
// the solver's per-object questions for the object it names and passes every
// other question through.

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/phase_messages.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Answers solver queries by overriding the per-object and per-shot getters of a phase, mixing
// three sources: values stored in the phase's own parameters, the answer coming from its input,
// and the main interface's value read from the engine. Construct connects input 0, picks the
// active object as the main object and seeds the parameters. GetUISpec then hands out a static
// table whose rows edit those same parameters by number. After that the getters only read, so the
// answers follow the parameters directly. Frame parameters are also written by Clicked and pulled
// into the shot by VerifyParams, both through shared helpers.
constexpr const char* kModeGroup = "Solver Mode Phase";
constexpr const char* kRangeGroup = "Frame Range Phase";
constexpr const char* kOptGroup = "SolverOpt Phase";

// The row counts size the tables below and are also what GetUISpec returns, so a row added to a
// table needs its count raised too. A count larger than the initializer would leave zero-filled
// rows at the end.
constexpr int kSolverModeRows = 18;
constexpr int kFrameRangeRows = 5;
constexpr int kSolverOptRows = 14;

// Solver modes.
constexpr int kModeUnchanged = -1;
// Negative modes are instructions to this phase, not solver modes: GetSolverMode replaces them
// with a looked-up value before it answers for the main object.
constexpr int kModeRestore = -2;
constexpr int kModeRefine = 1;
constexpr int kModeRefineTripod = 3;
constexpr int kModeDisabled = 7;
constexpr int kModeStereo = 8;
constexpr int kModeIndividualMocap = 9;

// Set Solver Mode's parameters and the isolate choices.
constexpr int kParMode = 0;
constexpr int kParIsolate = 1;
constexpr int kIsolate = 1;
constexpr int kRestoreAll = 2;

// Set Frame Range's parameters.
constexpr int kParStart = 0;
constexpr int kParStop = 1;

// Solver Seeding's parameters ("sure" came last, after the others).
enum OptParam : int {
    // These numbers are positions in the phase's stored parameter list, so renumbering one would
    // make existing phases read another setting's value. A new parameter goes at the end, with
    // kOptParams raised and Upgrade extended to fill it in.
    kOptDirHint = 0,
    kOptStartAuto = 1,
    kOptEndAuto = 2,
    kOptStart = 3,
    kOptStop = 4,
    kOptWeightMode = 5,
    kOptWeight = 6,
    kOptTransMode = 7,
    kOptTransition = 8,
    kOptNoFar = 9,
    kOptSure = 10,
};
constexpr int kOptParams = 11;

// The value is stringized as a literal, so it has to be written as a plain number: a constant's
// name would put the name's text into the table. The rows made by one macro share a single
// parameter, which makes them alternatives of one choice.
#define CORVEX_MODE_RADIO(kind, label, value, help) \
    { 0, kind, {14, -2, 256 + kParMode, -1}, "mode", label, #value, #value, help, kModeGroup }
#define CORVEX_ISOLATE_RADIO(kind, label, value, help) \
    { 0, kind, {14, -2, 256 + kParIsolate, -1}, "isolate", label, #value, #value, help, kModeGroup }

// The order of the rows is display order only; the mode stored is the number in the row, which is
// why Stereo (8) can stand before Indirectly (6). The numbers must agree with the kMode constants
// that GetSolverMode tests.
GUITxSpec solver_mode_phase_spec[kSolverModeRows] = {
    {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "both", "0", "Change the mode of this object",
     kModeGroup},
    CORVEX_MODE_RADIO(kGUIRadio, "Disabled", 7,
                      "The object won't be solved for; any existing solution is unchanged."),
    CORVEX_MODE_RADIO(kGUIRadioJoin, "Automatic (3-D)", 0, "Normal automatic solving mode."),
    CORVEX_MODE_RADIO(kGUIRadioJoin, "Refine", 1,
                      "The object's solution will be refined starting from the current values, ie those "
                      "coming down the pipe.."),
    CORVEX_MODE_RADIO(kGUIRadioJoin, "Tripod", 2,
                      "A nodal tripod solution will be generated for the camera."),
    CORVEX_MODE_RADIO(kGUIRadioJoin, "Refine Tripod", 3,
                      "The incoming tripod solution will be refined further."),
    CORVEX_MODE_RADIO(kGUIRadioJoin, "From Seed Points", 4,
                      "The incoming tracker seed positions will be used to start the solve."),
    CORVEX_MODE_RADIO(kGUIRadioJoin, "From Path", 5,
                      "The incoming camera/object seed path will start the solve."),
    CORVEX_MODE_RADIO(kGUIRadioJoin, "Stereo", 8,
                      "Used for both cameras of a stereo shot to start using shared trackers"),
    CORVEX_MODE_RADIO(kGUIRadioJoin, "Indirectly", 6,
                      "Used for the non-dominant camera of a stereo shot; solves based on tracker "
                      "coordinates from an automatic solve on the dominant"),
    CORVEX_MODE_RADIO(kGUIRadioJoin, "Individual Mocap", 9, "Mocap solution for individual trackers."),
    CORVEX_MODE_RADIO(kGUIRadioJoin, "ArboTrack", 10,
                      "Arbo Tracking mode --- treated as disabled by the solver."),
    CORVEX_MODE_RADIO(kGUIRadioJoin, "Unchanged", -1,
                      "Leave this object's mode unchanged (possibly isolate others)."),
    CORVEX_MODE_RADIO(kGUIRadioJoin, "Restore to Main", -2,
                      "Set the solve mode to the value in the main user interface."),
    {0, kGUIHeader, {-1, -1, -1, -1}, "", "Objects affected:", "", "", "", kModeGroup},
    CORVEX_ISOLATE_RADIO(kGUIRadio, "Normal", 0, "This object's mode is set; others left unchanged."),
    CORVEX_ISOLATE_RADIO(kGUIRadioJoin, "Isolate", 1, "This object's mode is set; others are DISABLED."),
    CORVEX_ISOLATE_RADIO(kGUIRadioJoin, "Restore all", 2,
                         "Restore ALL object's modes to the main user interface values."),
};

#undef CORVEX_MODE_RADIO
#undef CORVEX_ISOLATE_RADIO

// The "0" and "1" in the two action rows match the button numbers that Clicked tells apart, 0 for
// the start frame and anything else for the end frame.
GUITxSpec frame_range_phase_spec[kFrameRangeRows] = {
    {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "cam", "0",
     "Change the mode of this shot: camera and all moving objects on it", kRangeGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "getf0", "Set 'in' frame", "0", "",
     "Store the current frame# as the starting frame", kRangeGroup},
    {0, kGUIFrame, {14, -2, 256 + kParStart, -1}, "start", "Start Frame", "0 2000000000", "0",
     "Starting frame in the region to be solved", kRangeGroup},
    {0, kGUIFrame, {14, -2, 256 + kParStop, -1}, "stop", "End Frame", "0 2000000000", "0",
     "Ending frame in the region to be solved", kRangeGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "getf1", "Set 'out' frame", "1", "",
     "Store the current frame# as the ending frame", kRangeGroup},
};

// Unchanged is -1 here, while 0 selects the value on this panel, so these lists need -1 as their
// neutral setting in Construct.
constexpr const char* kListGiven = "-1=Unchanged|0=Given|1=Main";

// The Start Auto and Ending Auto lists carry no explicit numbers and count from 0: Unchanged 0,
// Automatic 1, Given 2. Ending Auto has the extra entry Input at 3, so Main is 3 for the start but
// 4 for the end. The getters below depend on that difference, and inserting an entry would shift
// the meaning of stored values.
GUITxSpec solver_opt_phase_spec[kSolverOptRows] = {
    {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "both", "0", "Solver (seed) Options for this object",
     kOptGroup},
    {0, kGUIChoice, {14, -2, 256 + kOptDirHint, -1}, "dirhint", "Direction",
     "-1=Unchanged|0=Auto|1=Left|2=Right|3=Upwards|4=Downwards|5=Push In|6=Pull Back", "0",
     "The new desired solver direction hint for the object", kOptGroup},
    {0, kGUIChoice, {14, -2, 256 + kOptSure, -1}, "sure", "Effort", "-1=Unchanged|0=Normal|1=Slow/Sure", "0",
     "Slow but sure --- more effort finding an initial seed", kOptGroup},
    {0, kGUIChoice, {14, -2, 256 + kOptStartAuto, -1}, "stauto", "Start Auto",
     "Unchanged|Automatic|Given|Main", "0",
     "Source of the start seed frame number. Given: on this panel. Main: from the main Solve panel checkbox",
     kOptGroup},
    {0, kGUIFrame, {14, -2, 256 + kOptStart, -1}, "start", "Start Frame", "0 2000000000", "0",
     "Start seed frame in the region to be solved", kOptGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "getf0", "Set 'in' frame", "0", "",
     "Store the current frame# as the start seed frame", kOptGroup},
    {0, kGUIChoice, {14, -2, 256 + kOptEndAuto, -1}, "enauto", "Ending Auto",
     "Unchanged|Automatic|Given|Input|Main", "0",
     "Source of the end seed frame number. Given: on this panel. Main: from the main Solve panel checkbox",
     kOptGroup},
    {0, kGUIFrame, {14, -2, 256 + kOptStop, -1}, "stop", "End Frame", "0 2000000000", "0",
     "End seed frame in the region to be solved", kOptGroup},
    {0, kGUIAction, {-1, -1, -1, -1}, "getf1", "Set 'out' frame", "1", "",
     "Store the current frame# as the end seed frame", kOptGroup},
    {0, kGUIChoice, {14, -2, 256 + kOptWeightMode, -1}, "weimd", "Weight Mode", kListGiven, "0",
     "What weight to use: unchanged(input), given here, or solver panel", kOptGroup},
    {0, kGUINumber, {14, -2, 256 + kOptWeight, -1}, "weight", "Weight", "0 10 0.01", "0",
     "Object's weight in the solve, subject to weight mode", kOptGroup},
    {0, kGUIChoice, {14, -2, 256 + kOptTransMode, -1}, "trmd", "Trans. Mode", kListGiven, "0",
     "What transition value to use: unchanged(input), given here, or from solver panel", kOptGroup},
    {0, kGUIInt, {14, -2, 256 + kOptTransition, -1}, "transition", "Transition", "0 100", "0",
     "Transition value, blending as trackers appear or disappear, subject to the transition mode", kOptGroup},
    {0, kGUIChoice, {14, -2, 256 + kOptNoFar, -1}, "nfc", "No Far Convrt",
     "-1=Unchanged|0=Allow|1=Prohibit|2=Make ZWT|3=Disable|-2=Main", "0",
     "Permission for the solver to convert marginal trackers from normal to far?", kOptGroup},
};

}  // namespace

SolverModePhase* NewSolverModePhase(CvxI* engine, int index) { return new SolverModePhase(engine, index); }
FrameRangePhase* NewFrameRangePhase(CvxI* engine, int index) { return new FrameRangePhase(engine, index); }
SolverOptPhase* NewSolverOptPhase(CvxI* engine, int index) { return new SolverOptPhase(engine, index); }

// ---- Shared helpers ----

Pint ActiveObject(CvxI* engine) {
    // Gives -1 for a missing engine, no selection or an index past the object count, so callers
    // need to test only for a negative result.
    if (!engine) return -1;
    const Pint o = engine->activeObj;
    return o >= 0 && o < engine->NObj() ? o : -1;
}

// The sign test has to come first so that InStereoPair is never asked about an unset object. A
// result of -1 covers both no object and no pair.
Pint StereoPartnerOf(Phase* phase, Pint o) {
    if (o < 0 || !phase->InStereoPair(o)) return -1;
    return phase->OtherStereo(o);
}

// The parameter change sits between Begin and Accept so that it forms one named undo step. The
// redraw follows once the change is accepted.
void StoreCurrentFrame(Phase* phase, int param, const char* undoName) {
    CvxI* engine = phase->engine;
    if (!engine) return;
    engine->Begin();
    phase->SetParI(param, engine->curFrame);
    engine->Accept(undoName);
    engine->RedrAll(0);
}

// An inverted range collapses onto its end, not its start: with length 100, 50..20 becomes 20..20.
// The order of the tests matters: 150..120 first becomes 120..120, then the start drops to 99 and
// the end follows to 99. A range already inside the shot is left alone.
void ClampFrameRange(int length, int& start, int& end) {
    if (start < 0) start = 0;
    if (end < start) start = end;
    if (start >= length) start = length - 1;
    if (end < start) end = start;
    if (end >= length) end = length - 1;
}

// Works on copies and writes back only the values that changed, so checking a valid phase stores
// nothing. Without a main object there is no shot to measure against, and the parameters stay as
// they are.
void ClampFrameParams(Phase* phase, int startParam, int endParam) {
    const Pint m = phase->MainObj();
    if (m < 0) return;
    const int length = phase->GetShotLength(phase->GetObjShot(m));
    const int start0 = phase->GetParI(startParam), end0 = phase->GetParI(endParam);
    int start = start0, end = end0;
    ClampFrameRange(length, start, end);
    if (start != start0) phase->SetParI(startParam, start);
    if (end != end0) phase->SetParI(endParam, end);
}

// The exchange sets the flag and returns its former value in one atomic step, so when several
// threads meet an unknown mode together just one of them posts the message. Later calls with the
// same flag stay silent for as long as it is set.
void ReportUnknownMode(Phase* phase, std::atomic<bool>& said, int mode) {
    if (said.exchange(true)) return;
    RString name, msg;
    phase->GetName(name);
    msg.SPrintf("Phase %s: mode %d is not one it knows; its locks pass through unchanged.",
                static_cast<const char*>(name), mode);
    PostSolverMessage(phase->engine, msg);
}

// ---- Set Solver Mode ----

void SolverModePhase::Construct() {
    // The starting mode is the active object's value in the main interface, or 0 with no active
    // object, and isolation is off. A new phase therefore leaves other objects alone until the
    // user chooses otherwise.
    engine->SetPhaseInputID(index, 0, 0);
    const Pint o = ActiveObject(engine);
    SetMainObj(o);
    SetParI(kParMode, o >= 0 ? engine->GetSolverMode(o) : 0);
    SetParI(kParIsolate, 0);
}

int SolverModePhase::GetUISpec(GUITxSpec*& table, int) {
    table = solver_mode_phase_spec;
    return kSolverModeRows;
}

// Restore all is decided first and ignores both the mode and the main object. Otherwise the stored
// mode is resolved, given to the main object, and perhaps shared with its stereo partner. With
// mode 8 on camera 0 of pair 0 and 1, both answer 8. With mode 0 and Isolate, camera 0 answers 0
// and camera 1 answers 7.
int SolverModePhase::GetSolverMode(Pint o) {
    const int isolate = GetParI(kParIsolate);
    if (isolate == kRestoreAll) return engine->GetSolverMode(o);
    const Pint m = MainObj();
    const Pint partner = StereoPartnerOf(this, m);
    int v = GetParI(kParMode);
    // The lookup uses the object being asked about, not the main one. For the partner, Unchanged
    // thus yields its own incoming mode, and that value is what the test for shared modes sees.
    if (v == kModeUnchanged) v = In()->GetSolverMode(o);
    else if (v == kModeRestore) v = engine->GetSolverMode(o);
    // The test of m keeps an unset main object of -1 from matching a query for -1.
    if (m >= 0 && o == m) return v;
    // The refining and shared-tracker modes go to both cameras of a pair.
    if (partner >= 0 && o == partner &&
        (v == kModeRefine || v == kModeRefineTripod || v == kModeStereo || v == kModeIndividualMocap))
        return v;
    // With Isolate on and no main object set, every object queried ends here and is disabled.
    return isolate == kIsolate ? kModeDisabled : In()->GetSolverMode(o);
}

// ---- Set Frame Range ----

void FrameRangePhase::Construct() {
    // The main object is the camera behind the active object, since the range belongs to a shot
    // and not to one moving object. The stored range begins as the active shot's range in the
    // engine.
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(engine->GetObjEffCamera(ActiveObject(engine)));
    SetParI(kParStart, engine->GetShotStart(engine->activeShot));
    SetParI(kParStop, engine->GetShotEnd(engine->activeShot));
}

int FrameRangePhase::GetUISpec(GUITxSpec*& table, int) {
    table = frame_range_phase_spec;
    return kFrameRangeRows;
}

// Tidies the stored numbers for the panel. Range clamps again at each query, because the shot
// asked about may be the partner's, with a different length.
void FrameRangePhase::VerifyParams() { ClampFrameParams(this, kParStart, kParStop); }

void FrameRangePhase::Clicked(int button) { StoreCurrentFrame(this, button == 0 ? kParStart : kParStop); }

// A shot is affected if it is the main camera's or its stereo partner's, so both eyes get the same
// stored range. An unset main object or a negative shot matches nothing, which stops -1 from being
// taken as equal to another -1.
int FrameRangePhase::Affects(ShInt s) {
    const Pint m = MainObj();
    if (m < 0 || s < 0) return 0;
    if (s == GetObjShot(m)) return 1;
    const Pint other = OtherStereo(m);
    return other >= 0 && s == GetObjShot(other) ? 1 : 0;
}

void FrameRangePhase::Range(ShInt s, int& start, int& end) {
    start = GetParI(kParStart);
    end = GetParI(kParStop);
    // The solver sizes its per-frame arrays from this answer: it stays
    // within the shot even when the stored frames do not.
    ClampFrameRange(GetShotLength(s), start, end);
    // The clamp carries the start below 0 with an end below 0.
    if (start < 0) start = 0;
    // Raising the start can leave the end behind. Stored frames -5..-3 leave the clamp as -3..-3,
    // the start is raised to 0, and this line brings the end to 0 as well. A shot of length 0 goes
    // from -1..-1 to 0..0 in the same way.
    if (end < start) end = start;
}

// Start and end are separate queries, but both compute the whole range from the same parameters,
// so the two answers fit together. An unaffected shot gets the inherited answer.
int FrameRangePhase::GetShotStart(ShInt s) {
    if (!Affects(s)) return BasePhase::GetShotStart(s);
    int start = 0, end = 0;
    Range(s, start, end);
    return start;
}

int FrameRangePhase::GetShotEnd(ShInt s) {
    if (!Affects(s)) return BasePhase::GetShotEnd(s);
    int start = 0, end = 0;
    Range(s, start, end);
    return end;
}

// ---- Solver Seeding ----

void SolverOptPhase::Construct() {
    // Each source choice starts at its Unchanged setting, so a new phase changes no answer. The
    // frames, weight and transition are still filled from the engine, so switching a source to
    // Given starts from the main interface's value instead of an arbitrary one.
    engine->SetPhaseInputID(index, 0, 0);
    const Pint o = ActiveObject(engine);
    SetMainObj(o);
    SetParI(kOptDirHint, -1);
    // Unchanged is 0 for these two lists, not -1 as for the other choices.
    SetParI(kOptStartAuto, 0);
    SetParI(kOptEndAuto, 0);
    SetParI(kOptStart, o >= 0 ? engine->GetSolverStartFrame(o) : 0);
    SetParI(kOptStop, o >= 0 ? engine->GetSolverEndFrame(o) : 0);
    SetParI(kOptWeightMode, -1);
    SetParD(kOptWeight, o >= 0 ? engine->GetObjWeight(o) : 0.0);
    SetParI(kOptTransMode, -1);
    SetParI(kOptTransition, o >= 0 ? engine->GetSolverTransition(o) : 0);
    SetParI(kOptNoFar, -1);
    SetParI(kOptSure, -1);
}

// Parameter sets shorter than the present count lack the effort setting. It is filled with -1,
// Unchanged, so such a phase keeps answering as before. The result is 1 if something was added and
// 0 if the set was already complete.
int SolverOptPhase::Upgrade() {
    if (NPar() >= kOptParams) return 0;
    SetParI(kOptSure, -1);
    return 1;
}

int SolverOptPhase::GetUISpec(GUITxSpec*& table, int) {
    table = solver_opt_phase_spec;
    return kSolverOptRows;
}

void SolverOptPhase::VerifyParams() { ClampFrameParams(this, kOptStart, kOptStop); }

void SolverOptPhase::Clicked(int button) { StoreCurrentFrame(this, button == 0 ? kOptStart : kOptStop); }

// Declares two locals in the calling function, main and mine, so it can be used once per scope and
// must come before either is read. The flag mine is true only for a query about a main object that
// is actually set.
#define CORVEX_MAIN_ONLY(o)           \
    const Pint main = MainObj();      \
    const bool mine = main >= 0 && (o) == main

// The stored choice numbers are returned as they stand, so they have to be the solver's own hint
// numbers; only -1 is special and passes the query on.
int SolverOptPhase::GetSolverAutoMode(Pint o) {
    CORVEX_MAIN_ONLY(o);
    const int p = GetParI(kOptDirHint);
    return mine && p != -1 ? p : BasePhase::GetSolverAutoMode(o);
}

int SolverOptPhase::GetSolverEffort(Pint o) {
    CORVEX_MAIN_ONLY(o);
    const int p = GetParI(kOptSure);
    return mine && p != -1 ? p : BasePhase::GetSolverEffort(o);
}

// Automatic answers 1 and Given answers 0; with Given, GetSolverStartFrame supplies the panel's
// frame. The two functions read the same parameter and must agree on its numbering.
int SolverOptPhase::GetSolverStartAuto(Pint o) {
    CORVEX_MAIN_ONLY(o);
    const int p = GetParI(kOptStartAuto);
    if (!mine || p == 0) return BasePhase::GetSolverStartAuto(o);
    return p == 1 ? 1 : 0;
}

int SolverOptPhase::GetSolverEndAuto(Pint o) {
    CORVEX_MAIN_ONLY(o);
    const int p = GetParI(kOptEndAuto);
    if (!mine || p == 0) return BasePhase::GetSolverEndAuto(o);
    return p == 1 ? 1 : 0;
}

// Automatic and Unchanged both fall through to the inherited frame, as neither names a frame of
// its own.
int SolverOptPhase::GetSolverStartFrame(Pint o) {
    CORVEX_MAIN_ONLY(o);
    const int p = GetParI(kOptStartAuto);
    if (mine && p == 2) return GetParI(kOptStart);
    if (mine && p == 3) return engine->GetSolverStartFrame(o);
    return BasePhase::GetSolverStartFrame(o);
}

// Main is 4 here, against 3 for the start frame. Value 3, Input, has no branch and so takes the
// inherited frame.
int SolverOptPhase::GetSolverEndFrame(Pint o) {
    CORVEX_MAIN_ONLY(o);
    const int p = GetParI(kOptEndAuto);
    if (mine && p == 2) return GetParI(kOptStop);
    if (mine && p == 4) return engine->GetSolverEndFrame(o);
    return BasePhase::GetSolverEndFrame(o);
}

// Mode 0 uses the weight on this panel, 1 the main interface's, and -1 reaches the inherited
// answer. A given weight of 0 is a real value and is returned as such.
double SolverOptPhase::GetObjWeight(Pint o) {
    CORVEX_MAIN_ONLY(o);
    const int p = GetParI(kOptWeightMode);
    if (mine && p == 0) return GetParD(kOptWeight);
    if (mine && p == 1) return engine->GetObjWeight(o);
    return BasePhase::GetObjWeight(o);
}

int SolverOptPhase::GetSolverTransition(Pint o) {
    CORVEX_MAIN_ONLY(o);
    const int p = GetParI(kOptTransMode);
    if (mine && p == 0) return GetParI(kOptTransition);
    if (mine && p == 1) return engine->GetSolverTransition(o);
    return BasePhase::GetSolverTransition(o);
}

// Two negative values mean different things: -2 asks the engine, while -1 falls past both tests to
// the inherited answer. Values from 0 up are returned unaltered.
int SolverOptPhase::GetSolverNoFarConvert(Pint o) {
    CORVEX_MAIN_ONLY(o);
    const int p = GetParI(kOptNoFar);
    if (mine && p == -2) return engine->GetSolverNoFarConvert(o);
    if (mine && p >= 0) return p;
    return BasePhase::GetSolverNoFarConvert(o);
}

#undef CORVEX_MAIN_ONLY
