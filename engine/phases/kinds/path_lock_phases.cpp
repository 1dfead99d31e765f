// Path lock phase kinds: the per-axis path locks of one object over a frame
// range, and how hard they hold.

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr const char* kChgGroup = "Change Path Lock Phase";
constexpr const char* kTypeGroup = "Path Lock Type Phase";

// The counts follow from the table macros: one object row, one mode row, four range rows and eight
// axis rows make 14, and the change kind adds Solve to Seed for 15. GetUISpec returns these
// numbers, so a row added to a macro needs its count raised here. An initializer longer than the
// array does not compile, while a shorter one leaves zeroed rows at the end.
constexpr int kChgPathLockRows = 15;
constexpr int kPathLockTypeRows = 14;

// Parameters: the mode, one check box per axis (1 X .. 8 distance), the
// frame range and, for the change kind only, Solve to Seed.
constexpr int kParMode = 0;
// Axis a is parameter 1 + a here and bit a in the solver's lock mask. Tilt, for instance, is
// parameter 4, so its axis number is 3 and its mask bit is 8.
constexpr int kParFirstAxis = 1;
constexpr int kAxes = 8;
constexpr int kParStart = 9;
constexpr int kParStop = 10;
constexpr int kParSolveToSeed = 11;
// One more than the highest parameter number, 11. Upgrade compares the stored count with it, so a
// new parameter for the change kind must raise it.
constexpr int kChgParams = 12;

// These values are the positions in the mode row's choice list, "0=Clear|Add|Restore", so the list
// and the constants must keep the same order.
constexpr int kLockClear = 0;
constexpr int kLockAdd = 1;
constexpr int kLockRestore = 2;
// First entry of the type kind's own choice list. Its second entry, Restore, has no constant:
// GetSoftLockWeight takes whatever is not 0 as Restore.
constexpr int kMakeHard = 0;

// A row refers to parameter n as 256 + n, so the Start Frame row, parameter 9, carries 265. The
// object row is written out separately because it holds a plain 9 in that place, which is not
// parameter 9.
#define CORVEX_LOCK_ROW(group, kind, param, key, label, config, dflt, help) \
    { 0, kind, {14, -2, 256 + (param), -1}, key, label, config, dflt, help, group }
// The button string is the number that Clicked tests: "0" stores the start frame and "1" the end
// frame. Buttons have no parameter, hence the four -1 entries.
#define CORVEX_LOCK_BUTTON(group, key, label, button, help) \
    { 0, kGUIAction, {-1, -1, -1, -1}, key, label, button, "", help, group }
// The table default is off for each axis, but a newly constructed phase has X, Y and Z on, because
// ConstructLockDefaults writes the parameters itself.
#define CORVEX_LOCK_AXIS(group, param, key, label, help) \
    CORVEX_LOCK_ROW(group, kGUICheck, param, key, label, "", "0", help)

// The rows after the mode row. yParam/yKey sit on the row labelled "Y Axis",
// zParam/zKey on the "Z Axis" row: internal Y and Z, or swapped when the
// scene's displayed Y axis is the internal Z axis.
#define CORVEX_LOCK_RANGE(group)                                                                  \
    CORVEX_LOCK_BUTTON(group, "getf0", "Set 'in' frame", "0",                                      \
                       "Store the current frame# as the starting frame"),                          \
        CORVEX_LOCK_ROW(group, kGUIFrame, kParStart, "start", "Start Frame", "0 2000000000", "0",    \
                        "Starting frame of the region to be set or added"),                       \
        CORVEX_LOCK_ROW(group, kGUIFrame, kParStop, "stop", "End Frame", "0 2000000000", "0",        \
                        "Ending frame of the region to be set or added"),                         \
        CORVEX_LOCK_BUTTON(group, "getf1", "Set 'out' frame", "1",                                 \
                           "Store the current frame# as the ending frame")
// The key travels with the parameter and only the label stays in place. "ypos" therefore means
// parameter 2 in both tables, while the row labelled "Y Axis" edits parameter 3 under the key
// "zpos" in the swapped one.
#define CORVEX_LOCK_AXES(group, yParam, yKey, zParam, zKey)                                        \
    CORVEX_LOCK_AXIS(group, 1, "xpos", "X Axis", "Suppress or reintroduce X constraint"),           \
        CORVEX_LOCK_AXIS(group, yParam, yKey, "Y Axis", "Suppress or reintroduce Y constraint"),    \
        CORVEX_LOCK_AXIS(group, zParam, zKey, "Z Axis", "Suppress or reintroduce Z constraint"),    \
        CORVEX_LOCK_AXIS(group, 4, "tilt", "Tilt Axis", "Suppress or reintroduce TILT constraint"), \
        CORVEX_LOCK_AXIS(group, 5, "pan", "Pan Axis", "Suppress or reintroduce PAN constraint"),    \
        CORVEX_LOCK_AXIS(group, 6, "roll", "Roll Axis", "Suppress or reintroduce ROLL constraint"), \
        CORVEX_LOCK_AXIS(group, 7, "fov", "FOV",                                                   \
                         "Suppress or reintroduce FOV constraint. CAMERAS only!"),                 \
        CORVEX_LOCK_AXIS(group, 8, "distance", "Object Distance",                                  \
                         "Suppress or reintroduce object distance constraint")

#define CORVEX_LOCK_OBJECT(group)                                                                  \
    {0, kGUIObject, {14, -2, 9, -1}, "object", "Object", "both", "0",                              \
     "Change path locks on this object", group}

#define CORVEX_CHG_TABLE(yParam, yKey, zParam, zKey)                                               \
    {                                                                                              \
        CORVEX_LOCK_OBJECT(kChgGroup),                                                             \
            CORVEX_LOCK_ROW(kChgGroup, kGUIChoice, kParMode, "mode", "Mode", "0=Clear|Add|Restore", \
                            "1",                                                                   \
                            "What to do to the path locks. If restoring, they come from the "      \
                            "overall scene"),                                                      \
            CORVEX_LOCK_RANGE(kChgGroup),                                                          \
            CORVEX_LOCK_ROW(kChgGroup, kGUICheck, kParSolveToSeed, "solve2seed", "Solve to Seed",  \
                            "", "0",                                                               \
                            "Copy the solved path to the seed path for these frames, to serve as " \
                            "the lock path"),                                                      \
            CORVEX_LOCK_AXES(kChgGroup, yParam, yKey, zParam, zKey)                                \
    }

#define CORVEX_TYPE_TABLE(yParam, yKey, zParam, zKey)                                              \
    {                                                                                              \
        CORVEX_LOCK_OBJECT(kTypeGroup),                                                            \
            CORVEX_LOCK_ROW(kTypeGroup, kGUIChoice, kParMode, "mode", "Mode",                      \
                            "0=Make Hard Lock|Restore", "0",                                       \
                            "What to do to the path locks. Either force them to be hard, or if "   \
                            "being restored, they are restored to what is called for from the "    \
                            "Solver Locking panel."),                                              \
            CORVEX_LOCK_RANGE(kTypeGroup), CORVEX_LOCK_AXES(kTypeGroup, yParam, yKey, zParam, zKey) \
    }

// One constant table per axis setting: the panel, the script bindings and
// the tracker-update workers may ask for a table at the same time, so no
// call rewrites a table another caller is reading.
GUITxSpec chg_path_lock_phase_spec[kChgPathLockRows] = CORVEX_CHG_TABLE(2, "ypos", 3, "zpos");
// Passing 3, "zpos" before 2, "ypos" is the whole difference from the plain table. The row count
// and the order of the labels are the same, so a caller can switch tables without renumbering
// rows.
GUITxSpec chg_path_lock_phase_spec_swapped[kChgPathLockRows] = CORVEX_CHG_TABLE(3, "zpos", 2, "ypos");
GUITxSpec path_lock_type_phase_spec[kPathLockTypeRows] = CORVEX_TYPE_TABLE(2, "ypos", 3, "zpos");
GUITxSpec path_lock_type_phase_spec_swapped[kPathLockTypeRows] = CORVEX_TYPE_TABLE(3, "zpos", 2, "ypos");

#undef CORVEX_LOCK_ROW
#undef CORVEX_LOCK_BUTTON
#undef CORVEX_LOCK_AXIS
#undef CORVEX_LOCK_RANGE
#undef CORVEX_LOCK_AXES
#undef CORVEX_LOCK_OBJECT
#undef CORVEX_CHG_TABLE
#undef CORVEX_TYPE_TABLE

// The defaults both kinds start with: X, Y and Z locked over the active
// object's shot.
void ConstructLockDefaults(Phase* phase, int mode) {
    // Shared by both Construct methods, which differ only in the mode they pass and in Solve to
    // Seed. With no active object the shot stays -1 and the range becomes frame 0 to frame 0,
    // which keeps the shot lookups from being made with a negative index.
    CvxI* engine = phase->engine;
    engine->SetPhaseInputID(phase->index, 0, 0);
    const Pint o = ActiveObject(engine);
    phase->SetMainObj(o);
    const ShInt shot = o >= 0 ? phase->GetObjShot(o) : -1;
    phase->SetParI(kParMode, mode);
    // Axes 0, 1 and 2 get 1, and axes 3 to 7 (tilt, pan, roll, FOV, distance) get 0.
    for (int a = 0; a < kAxes; a++) phase->SetParI(kParFirstAxis + a, a < 3 ? 1 : 0);
    phase->SetParI(kParStart, shot >= 0 ? engine->GetShotStart(shot) : 0);
    phase->SetParI(kParStop, shot >= 0 ? engine->GetShotEnd(shot) : 0);
}

// The main object inside the phase's frame range (both ends included).
bool InRange(Phase* phase, Pint o, int frame) {
    // The m >= 0 test matters when no object is set: an o of -1 would otherwise equal an m of -1
    // and count as a match. If the start frame lies after the end frame no frame qualifies, and if
    // they are equal exactly one does.
    const Pint m = phase->MainObj();
    return m >= 0 && o == m && frame >= phase->GetParI(kParStart) && frame <= phase->GetParI(kParStop);
}

}  // namespace

ChgPathLockPhase* NewChgPathLockPhase(CvxI* engine, int index) { return new ChgPathLockPhase(engine, index); }
PathLockTypePhase* NewPathLockTypePhase(CvxI* engine, int index) {
    return new PathLockTypePhase(engine, index);
}

// ---- Add/Clear Path Locks ----

void ChgPathLockPhase::Construct() {
    ConstructLockDefaults(this, kLockAdd);
    SetParI(kParSolveToSeed, 0);
}

// A list of fewer than 12 parameters has no Solve to Seed value. It is filled in as off, so such a
// phase leaves the seed path as it was. The result is 1 when a parameter was written and 0 when
// there was nothing to do.
int ChgPathLockPhase::Upgrade() {
    if (NPar() >= kChgParams) return 0;
    SetParI(kParSolveToSeed, 0);
    return 1;
}

void ChgPathLockPhase::GetKindName(RString& out) {
    // A negative index asks for the name of the kind as a whole, so the mode is not read. With a
    // real index the name tells what this phase is set to do.
    if (index < 0) {
        out = "Add/Clear Path Locks";
        return;
    }
    switch (GetParI(kParMode)) {
        case kLockClear:
            out = "Clear Path Locks";
            break;
        case kLockAdd:
            out = "Add Path Locks";
            break;
        case kLockRestore:
            out = "Restore Path Locks";
            break;
        // For a mode outside the three choices, out keeps whatever the caller had in it.
        default:
            break;
    }
}

int ChgPathLockPhase::GetUISpec(GUITxSpec*& table, int axes) {
    // Any nonzero axis setting selects the swapped table. The caller gets a pointer to the shared
    // table, not a copy, so writing through it would change what other callers read.
    table = axes == 0 ? chg_path_lock_phase_spec : chg_path_lock_phase_spec_swapped;
    return kChgPathLockRows;
}

void ChgPathLockPhase::Clicked(int button) { StoreCurrentFrame(this, button == 0 ? kParStart : kParStop); }

// Starts from the locks the base class reports and alters only the bits whose axes are checked.
// Take checked X, Y and Z (mask 7) and incoming locks 9, that is X and tilt: Clear gives 8, Add
// gives 15. Tilt survives both because its bit is outside the mask. Frames outside the range, and
// other objects, get the incoming locks unchanged.
int ChgPathLockPhase::GetSolverAxisLock(Pint o, int frame) {
    const int r = BasePhase::GetSolverAxisLock(o, frame);
    if (!InRange(this, o, frame)) return r;
    int mask = 0;
    for (int a = 0; a < kAxes; a++)
        if (GetParI(kParFirstAxis + a)) mask |= 1 << a;
    const int mode = GetParI(kParMode);
    switch (mode) {
        case kLockClear:
            return r & ~mask;
        case kLockAdd:
            return r | mask;
        case kLockRestore:
            // Replaces the masked bits of r with the scene's and keeps the rest. With r = 9, scene
            // locks 2 and mask 7, r ^ 2 is 11, masked to 3, and 9 ^ 3 is 10: Y from the scene,
            // tilt from r. Asking the engine and not the input is what undoes changes made by
            // earlier phases.
            return r ^ ((r ^ engine->GetSolverAxisLock(o, frame)) & mask);
        default:
            // A mode no choice stores (a script's) would otherwise take every
            // lock of the range away.
            ReportUnknownMode(this, unknownModeSaid_, mode);
            return r;
    }
}

// The main object's status is worked out again because this phase can change its locks within the
// range. GetSolverAxisLock leaves other objects alone, so the base class can answer for them.
int ChgPathLockPhase::GetSolverAxisLockStatus(Pint o) {
    const Pint m = MainObj();
    if (m >= 0 && o == m) return RegenerateSolverAxisLockStatus(o);
    return BasePhase::GetSolverAxisLockStatus(o);
}

// Solve to Seed works here, by answering seed path requests with other data; no keys are copied.
// Requests for the solved or displayed path go straight to the base class. A solved-or-seed
// request goes there too if the object has history, and otherwise is handled as a seed request.
int ChgPathLockPhase::GetObjHex(Pint o, int frame, HexKey& out, int type) {
    if (type == kPathSolved || type == kPathDisplayed) return BasePhase::GetObjHex(o, frame, out, type);
    if (type == kPathSolvedOrSeed && GetObjHasHistory(o, 0)) return BasePhase::GetObjHex(o, frame, out, type);
    if (type == kPathSeed || type == kPathSolvedOrSeed) {
        const int mode = GetParI(kParMode);
        // Only Add and Restore act: an unknown mode leaves the seed path too.
        const bool acts = mode == kLockAdd || mode == kLockRestore;
        // All three conditions are needed: a mode that acts, the check box, and the main object
        // within the frame range. In Clear mode a ticked box therefore has no effect, and the
        // request falls through to the input.
        if (acts && GetParI(kParSolveToSeed) && InRange(this, o, frame)) {
            // Restore takes the scene's own seed path from the engine, bypassing what earlier
            // phases made of it. Add instead returns the solved path as seen at this phase, so
            // that the lock path becomes the solution.
            if (mode == kLockRestore) return engine->GetObjHex(o, frame, out, kPathSeed);
            return BasePhase::GetObjHex(o, frame, out, kPathSolved);
        }
    }
    return In()->GetObjHex(o, frame, out, type);
}

// ---- Path Lock Type ----

void PathLockTypePhase::Construct() { ConstructLockDefaults(this, kMakeHard); }

void PathLockTypePhase::GetKindName(RString& out) {
    if (index < 0) {
        out = "Path Lock Type";
        return;
    }
    // As in the change kind, an unlisted mode leaves out untouched, although GetSoftLockWeight
    // treats any nonzero mode as Restore.
    switch (GetParI(kParMode)) {
        case 0:
            out = "To Hard Locks";
            break;
        case 1:
            out = "Restore Lock Type";
            break;
        default:
            break;
    }
}

int PathLockTypePhase::GetUISpec(GUITxSpec*& table, int axes) {
    table = axes == 0 ? path_lock_type_phase_spec : path_lock_type_phase_spec_swapped;
    return kPathLockTypeRows;
}

void PathLockTypePhase::Clicked(int button) { StoreCurrentFrame(this, button == 0 ? kParStart : kParStop); }

// A weight of 0.0 is what makes a lock hard. Unchecked axes, other objects and frames outside the
// range keep the weight reported by the base class.
double PathLockTypePhase::GetSoftLockWeight(int axis, Pint o, int frame) {
    const double w = BasePhase::GetSoftLockWeight(axis, o, frame);
    // The axis bound must be tested before the check box is read. Axis 8 would otherwise read
    // parameter 1 + 8 = 9, the start frame, and take any nonzero frame for a ticked box.
    if (!InRange(this, o, frame) || axis < 0 || axis >= kAxes) return w;
    if (!GetParI(kParFirstAxis + axis)) return w;
    if (GetParI(kParMode) == kMakeHard) return 0.0;
    // Restore reads the scene's weight from the engine, so a hard lock forced by an earlier phase
    // is lifted here.
    return engine->GetSoftLockWeight(axis, o, frame);
}

// The soft-lock channels are answered frame by frame through
// GetSoftLockWeight rather than by copying keys.
int PathLockTypePhase::KeyedOverrides(double*, int*, int, int, int) { return 4; }
