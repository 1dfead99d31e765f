// Tracker modes, constraints and solve status phase kinds. Each changes only
// what its getters answer for the trackers its input reports selected; the
// scene stays untouched and nothing runs.

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Overrides what the solver-facing getters say about selected trackers: their flags, weight,
// constraints, seed position and solve status. Each getter reads its parameter when asked, then
// answers from the panel, from the scene through engine, or from the input through In().
// Unselected trackers get the input's answer, except for axis polarity, which is applied without a
// selection test. No results are stored between calls, so a parameter change shows in the next
// answer. Related getters have to agree on when they override, for example a weight and whether it
// is animated.
constexpr const char* kModeGroup = "Tracker Mode Phase";
constexpr const char* kConstrainGroup = "Tracker Constraints Phase";
constexpr const char* kSolveGroup = "Tracker Solve Mode Phase";
// The unnumbered entries count on from -1: No is 0, Yes is 1 and Main is 2, the codes ThreeWay
// tests for.
constexpr const char* kFlagChoices = "-1=Unchanged|No|Yes|Main";

// Tracker Modes' parameters.
constexpr int kModeSeed = 0, kModeGolden = 1, kModeZWT = 2, kModePegged = 3, kModeFar = 4;
// The weight mode is the last of the parameters that Construct sets to -1 in one loop, so a new
// mode belongs before it and the weight stays outside.
constexpr int kModeWeightMode = 5, kModeWeight = 6;
// Tracker Constraints'.
constexpr int kConSeed = 0, kConPegged = 1, kConAxis = 2, kConPosMode = 3, kConX = 4, kConY = 5, kConZ = 6;
// GetTrackerAxisPolarity and Construct reach the three polarities as kConPolarity + i, so they
// have to stay adjacent and in X, Y, Z order.
constexpr int kConLinks = 7, kConPolarity = 8;  // 8, 9, 10: X, Y, Z
// Tracker Solve Status' action.
constexpr int kUnsolve = 0, kSolve = 1, kSolveAtSeed = 2, kSeedAtSolve = 3;

#define CORVEX_PARAM(kind, param, key, label, config, help, group) \
    { 0, kind, {14, -2, 256 + (param), -1}, key, label, config, "0", help, group }

// The golden row calls choice 2 Original where the others say Main; the code is the same and also
// reads the scene.
GUITxSpec trk_mode_phase_spec[7] = {
    CORVEX_PARAM(kGUIChoice, kModeSeed, "isSeed", "Is Seed?", kFlagChoices,
                 "Whether the tracker is considered a seed or not. Given: on this panel. Main: from the main "
                 "Coordinate System panel",
                 kModeGroup),
    CORVEX_PARAM(kGUIChoice, kModeGolden, "isGolden", "Is Golden?", "-1=Unchanged|No|Yes|Original",
                 "Whether the tracker is 'golden' or not, won't be converted to far even if that is allowed. "
                 "Given: on this panel. ",
                 kModeGroup),
    CORVEX_PARAM(
        kGUIChoice, kModeZWT, "isZWT", "Is ZWT?", kFlagChoices,
        "Is a zero-weighted-tracker (ZWT)? Doesn't affect solve. Given: on this panel. Main: from the "
        "main Tracker panel",
        kModeGroup),
    CORVEX_PARAM(
        kGUIChoice, kModePegged, "isPegged", "Is Pegged?", kFlagChoices,
        "Whether the tracker is pegged exactly to its coordinates. Given: on this panel. Main: from the "
        "main Coordinate System panel",
        kModeGroup),
    CORVEX_PARAM(
        kGUIChoice, kModeFar, "wantFar", "Is Far?", kFlagChoices,
        "Whether the tracker is solved as a 'far' (away) tracker. Given: on this panel. Main: from the "
        "main Coordinate System panel",
        kModeGroup),
    CORVEX_PARAM(kGUIChoice, kModeWeightMode, "weimd", "Weight Mode", "-1=Unchanged|0=Given|1=Main",
                 "What weight to use: unchanged(input), given here, or Tracker panel", kModeGroup),
    CORVEX_PARAM(kGUINumber, kModeWeight, "weight", "Weight", "0 10 0.01",
                 "Selected trackers' weight in the solve, subject to weight mode", kModeGroup),
};

// Choices count on from -1, so Un-solve is 0 and Seed@Solve is 3, in the order of the action
// constants.
GUITxSpec trk_solve_phase_spec[1] = {
    CORVEX_PARAM(
        kGUIChoice, 0, "mode", "Action", "-1=Unchanged|Un-solve|Solve|Solve@Seed|Seed@Solve",
        "Update the solve status of the selected trackers, making them no longer solved, solved at the "
        "incoming coordinates, or solved at their seed coordinates",
        kSolveGroup),
};

// Tracker Constraints' table for axis setting 0, then the rows that the
// other settings change: the panel shows the user's Y and Z while the
// parameters keep the engine's axes. Kept as separate tables so that asking
// for one never rewrites what another thread reads.
#define CORVEX_CONSTRAIN_TABLE(ypos, yparam, zpos, zparam, zrange, ypol, ypolparam, zpol, zpolparam, axes,   \
                               posm)                                                                         \
    {                                                                                                        \
        CORVEX_PARAM(kGUIChoice, kConAxis, "axismode", "Axis Locks", axes,                                   \
                     "Axis constraint mode for the tracker(s). Main: from the main Coordinate System panel", \
                     kConstrainGroup),                                                                       \
            CORVEX_PARAM(                                                                                    \
                kGUIChoice, kConLinks, "unlink", "Change links?", "0=Unchanged|1=Remove|2=Main",             \
                "Remove all links from the selected trackers, or restore them to the values on the "         \
                "main Coordinate System panel",                                                              \
                kConstrainGroup),                                                                            \
            CORVEX_PARAM(kGUIChoice, kConPosMode, "posmode", "Replace Vals", posm,                           \
                         "What seed coordinates to replace with the values on this panel", kConstrainGroup), \
            CORVEX_PARAM(kGUIDistance, kConX, "xpos", "X", "-1.0e10 1.0e10 0.1",                             \
                         "X coordinate for the seed position", kConstrainGroup),                             \
            CORVEX_PARAM(kGUIDistance, yparam, ypos, "Y", "-1.0e10 1.0e10 0.1",                              \
                         "Y coordinate for the seed position", kConstrainGroup),                             \
            CORVEX_PARAM(kGUIDistance, zparam, zpos, "Z", zrange, "Z coordinate for the seed position",      \
                         kConstrainGroup),                                                                   \
            CORVEX_PARAM(kGUIChoice, kConPolarity, "xpol", "X Polarity", "-1=Unchanged|None|X>0|X<0|Main",   \
                         "Require the tracker's X value to be <0 or >0. Main: from main Coordinate System "  \
                         "panel.",                                                                           \
                         kConstrainGroup),                                                                   \
            CORVEX_PARAM(                                                                                    \
                kGUIChoice, ypolparam, ypol, "Y Polarity", "-1=Unchanged|None|Y>0|Y<0|Main",                 \
                "Require the tracker's Y value to be <0 or >0. Main: from the main Coordinate System "       \
                "panel.",                                                                                    \
                kConstrainGroup),                                                                            \
            CORVEX_PARAM(                                                                                    \
                kGUIChoice, zpolparam, zpol, "Z Polarity", "-1=Unchanged|None|Z>0|Z<0|Main",                 \
                "Require the tracker's Z value to be <0 or >0. Main: from the main Coordinate System "       \
                "panel.",                                                                                    \
                kConstrainGroup),                                                                            \
            CORVEX_PARAM(                                                                                    \
                kGUIChoice, kConSeed, "isSeed", "Is Seed?", kFlagChoices,                                    \
                "Whether the tracker is considered a seed or not. Given: on this panel. Main: from the "     \
                "main Coordinate System panel",                                                              \
                kConstrainGroup),                                                                            \
            CORVEX_PARAM(                                                                                    \
                kGUIChoice, kConPegged, "isPegged", "Is Pegged?", kFlagChoices,                              \
                "Whether the tracker is pegged exactly to its coordinates. Given: on this panel. Main: "     \
                "from the main Coordinate System panel",                                                     \
                kConstrainGroup),                                                                            \
    }

// Values 0 to 7 are a bit mask in the engine's axes: X is 1, Y is 2, Z is 4, so 5 means X and Z.
// The 8 for Main lies outside the mask.
constexpr const char* kAxesZUp = "-1=Unchanged|0=None|7=All|1=X|2=Y|4=Z|3=X,Y|5=X,Z|6=Y,Z|8=Main";
// Only the labels trade places: the user's Y is the engine's Z, so Y carries 4 and "X,Y" carries
// 5. The stored mask keeps its meaning when the axis setting changes.
constexpr const char* kAxesYUp = "-1=Unchanged|0=None|7=All|1=X|4=Y|2=Z|5=X,Y|3=X,Z|6=Y,Z|8=Main";
// Here 0 is the unchanged choice and there is no -1, unlike the axis locks, where 0 means that no
// axis is locked.
constexpr const char* kPosZUp = "0=Unchanged|7=All|1=X|2=Y|4=Z|3=X,Y|5=X,Z|6=Y,Z|8=From Main";
constexpr const char* kPosYUp = "0=Unchanged|7=All|1=X|4=Y|2=Z|5=X,Y|3=X,Z|6=Y,Z|8=From Main";

// Indexed by axis setting as GetUISpec maps it. The last two tables differ only in the final
// number of the Z range, -1.0 against 1.0. In both, the row labelled Y edits kConZ and the row
// labelled Z edits kConY, and the polarity rows swap 9 and 10 to match.
GUITxSpec trk_constrain_phase_spec[3][11] = {
    CORVEX_CONSTRAIN_TABLE("ypos", kConY, "zpos", kConZ, "-1.0e10 1.0e10 0.1 1.0", "ypol", 9, "zpol", 10,
                           kAxesZUp, kPosZUp),
    CORVEX_CONSTRAIN_TABLE("zpos", kConZ, "ypos", kConY, "-1.0e10 1.0e10 0.1 -1.0", "zpol", 10, "ypol", 9,
                           kAxesYUp, kPosYUp),
    CORVEX_CONSTRAIN_TABLE("zpos", kConZ, "ypos", kConY, "-1.0e10 1.0e10 0.1 1.0", "zpol", 10, "ypol", 9,
                           kAxesYUp, kPosYUp),
};

#undef CORVEX_CONSTRAIN_TABLE
#undef CORVEX_PARAM

// A three-way flag: given No or Yes, Main (or Original) the scene's value,
// any other value itself; the input's for -1 or an unselected tracker.
template <typename Input, typename Scene>
int ThreeWay(Phase* phase, TkInt t, int v, Input input, Scene scene) {
    // Input and scene come in as callables so that only the source that is needed gets asked. The
    // input is not consulted when the panel or the scene decides.
    if (v == -1 || !phase->IsSelected(t)) return input();
    if (v == 2) return scene();
    return v;
}

}  // namespace

TrkModePhase* NewTrkModePhase(CvxI* engine, int index) { return new TrkModePhase(engine, index); }
TrkConstrainPhase* NewTrkConstrainPhase(CvxI* engine, int index) {
    return new TrkConstrainPhase(engine, index);
}
TrkSolvePhase* NewTrkSolvePhase(CvxI* engine, int index) { return new TrkSolvePhase(engine, index); }

// ---- Tracker Modes ----

void TrkModePhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    // Covers the five flags and the weight mode, all of which use -1 for unchanged.
    for (int i = kModeSeed; i <= kModeWeightMode; i++) SetParI(i, -1);
    // Has no effect until the weight mode is set to Given.
    AnimPar(kModeWeight, 1.0);
}

int TrkModePhase::Upgrade() {
    // An animated weight marks a record that is already in the present form, so a repeated call
    // changes nothing.
    if (IsAnimPar(kModeWeight)) return 0;
    // The argument is evaluated before the call, so the old plain value is read first and then
    // becomes the animated parameter's starting value.
    AnimPar(kModeWeight, GetParD(kModeWeight));
    return 1;
}

int TrkModePhase::GetUISpec(GUITxSpec*& table, int) {
    table = trk_mode_phase_spec;
    return 7;
}

// For a selected tracker, a parameter of 0 answers 0 even if the input calls it a seed, and 2
// gives the scene's flag even if an upstream phase changed it.
int TrkModePhase::GetTrackerIsSeed(TkInt t) {
    return ThreeWay(
        this, t, GetParI(kModeSeed), [&] { return In()->GetTrackerIsSeed(t); },
        [&] { return engine->GetTrackerIsSeed(t); });
}

int TrkModePhase::TrackerIsGolden(TkInt t) {
    return ThreeWay(
        this, t, GetParI(kModeGolden), [&] { return In()->TrackerIsGolden(t); },
        [&] { return engine->TrackerIsGolden(t); });
}

int TrkModePhase::IsZWT(TkInt t) {
    return ThreeWay(
        this, t, GetParI(kModeZWT), [&] { return In()->IsZWT(t); }, [&] { return engine->IsZWT(t); });
}

int TrkModePhase::GetTrackerIsPegged(TkInt t) {
    return ThreeWay(
        this, t, GetParI(kModePegged), [&] { return In()->GetTrackerIsPegged(t); },
        [&] { return engine->GetTrackerIsPegged(t); });
}

// Looks at its own parameter alone; a golden setting on the same panel does not alter this answer.
int TrkModePhase::GetTrackerWantFar(TkInt t) {
    return ThreeWay(
        this, t, GetParI(kModeFar), [&] { return In()->GetTrackerWantFar(t); },
        [&] { return engine->GetTrackerWantFar(t); });
}

// ThreeWay does not fit here: in this mode 0 means the panel's weight rather than No, and 1 means
// the scene's. The panel's weight is evaluated at the frame asked for, so it can vary over the
// shot.
double TrkModePhase::GetTrackerWeight(TkInt t, int frame) {
    const int m = GetParI(kModeWeightMode);
    if (m == -1 || !IsSelected(t)) return In()->GetTrackerWeight(t, frame);
    if (m == 0) return GetParA(kModeWeight, frame);
    if (m == 1) return engine->GetTrackerWeight(t, frame);
    // Reached only by a mode other than the -1, 0 and 1 the panel offers.
    return 0.0;
}

// Takes the same branches as GetTrackerWeight, so the answer describes the source that the weight
// really comes from. A new weight mode has to be added to both.
int TrkModePhase::IsTrackerWeightAnimated(TkInt t) {
    const int m = GetParI(kModeWeightMode);
    if (m == -1 || !IsSelected(t)) return In()->IsTrackerWeightAnimated(t);
    if (m == 0) return IsAnimPar(kModeWeight);
    if (m == 1) return engine->IsTrackerWeightAnimated(t);
    return 0;
}

// ---- Tracker Constraints ----

void TrkConstrainPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetParI(kConSeed, -1);
    SetParI(kConPegged, -1);
    SetParI(kConAxis, -1);
    // Zero, not -1, is the unchanged value for the position mode, and likewise for the links
    // below.
    SetParI(kConPosMode, 0);
    SetParD(kConX, 0.0);
    SetParD(kConY, 0.0);
    SetParD(kConZ, 0.0);
    SetParI(kConLinks, 0);
    // Sets parameters 8, 9 and 10, the X, Y and Z polarities.
    for (int i = 0; i < 3; i++) SetParI(kConPolarity + i, -1);
}

int TrkConstrainPhase::GetUISpec(GUITxSpec*& table, int axisMode) {
    // Any setting other than 0 or 1, negative ones included, gets the third table, so the index
    // stays within the array.
    table = trk_constrain_phase_spec[axisMode == 0 ? 0 : axisMode == 1 ? 1 : 2];
    return 11;
}

int TrkConstrainPhase::GetTrackerIsSeed(TkInt t) {
    return ThreeWay(
        this, t, GetParI(kConSeed), [&] { return In()->GetTrackerIsSeed(t); },
        [&] { return engine->GetTrackerIsSeed(t); });
}

int TrkConstrainPhase::GetTrackerIsPegged(TkInt t) {
    return ThreeWay(
        this, t, GetParI(kConPegged), [&] { return In()->GetTrackerIsPegged(t); },
        [&] { return engine->GetTrackerIsPegged(t); });
}

// The panel's mask replaces the input's and is not merged with it: an input lock of 2 (Y) with a
// setting of 5 gives 5, so Y is no longer locked.
int TrkConstrainPhase::GetTrackerAxisLock(TkInt t) {
    const int m = GetParI(kConAxis);
    if (m == -1 || !IsSelected(t)) return In()->GetTrackerAxisLock(t);
    return m == 8 ? engine->GetTrackerAxisLock(t) : m;
}

Vector TrkConstrainPhase::GetTrackerSeedPos(TkInt t) {
    // The input's position is the base, because axes outside the mask keep its coordinates. With
    // mode 5, an input of (1, 2, 3) and panel values of X 10 and Z 30, the result is (10, 2, 30).
    Vector p = In()->GetTrackerSeedPos(t);
    const int m = GetParI(kConPosMode);
    if (m == 0 || !IsSelected(t)) return p;
    // Has to be handled before the bit tests: 8 has none of the three axis bits and would
    // otherwise return the input's position.
    if (m == 8) return engine->GetTrackerSeedPos(t);
    if (m & 1) p.x = GetParD(kConX);
    if (m & 2) p.y = GetParD(kConY);
    if (m & 4) p.z = GetParD(kConZ);
    return p;
}

TkInt TrkConstrainPhase::GetTrackerLink(TkInt t) {
    const int m = GetParI(kConLinks);
    if (m == 0 || !IsSelected(t)) return In()->GetTrackerLink(t);
    // Remove answers -1, the negative value that stands for no link; Main restores the scene's
    // link.
    return m == 2 ? engine->GetTrackerLink(t) : -1;
}

int TrkConstrainPhase::GetTrackerAxisPolarity(TkInt t) {
    // Every tracker that passes, selected or not.
    int w = In()->GetTrackerAxisPolarity(t);
    // Fetched once before the loop, as any of the three axes may be set to Main.
    const int scene = engine->GetTrackerAxisPolarity(t);
    for (int i = 0; i < 3; i++) {
        // Each axis owns two bits of the word: bits 0 to 2 require a positive value, bits 4 to 6 a
        // negative one. For Y, i is 1, which gives 2 and 32.
        const int above = 1 << i, below = 1 << (i + 4);
        switch (GetParI(kConPolarity + i)) {
            case 0:
                // None drops both requirements for this axis and leaves the bits of the other two
                // alone.
                w &= ~(above | below);
                break;
            case 1:
                // Clearing the opposite bit keeps one axis from being required to be both positive
                // and negative. An input of 16 (X<0) with the X setting at 1 becomes 1.
                w = (w | above) & ~below;
                break;
            case 2:
                w = (w | below) & ~above;
                break;
            case 3:
                // Copies the scene's pair of bits for this axis only. For Z the mask is 4 + 64 =
                // 68: with w at 1 and a scene word of 66, the result is 1 + 64 = 65, and the
                // scene's Y bit stays out.
                w = (w & ~(above | below)) | (scene & (above | below));
                break;
            // The unchanged setting, -1, lands here and keeps the input's bits.
            default:
                break;
        }
    }
    return w;
}

// ---- Tracker Solve Status ----

void TrkSolvePhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    // Parameter 0, the action, is the only one this kind has; -1 lets all answers through.
    SetParI(0, -1);
}

int TrkSolvePhase::GetUISpec(GUITxSpec*& table, int) {
    table = trk_solve_phase_spec;
    return 1;
}

// Solve and Solve@Seed both answer 1, even where the input reports another nonzero status.
// Seed@Solve and Unchanged fall through to the input, since they do not alter the solved state.
int TrkSolvePhase::GetTrackerIsSolved(TkInt t) {
    const int a = GetParI(0);
    if (!IsSelected(t)) return In()->GetTrackerIsSolved(t);
    if (a == kUnsolve) return 0;
    if (a == kSolve || a == kSolveAtSeed) return 1;
    return In()->GetTrackerIsSolved(t);
}

Vector TrkSolvePhase::GetTrackerSolvePos(TkInt t) {
    const int a = GetParI(0);
    if (IsSelected(t)) {
        // An un-solved tracker gives the origin instead of the input's old position, in step with
        // GetTrackerIsSolved answering 0.
        if (a == kUnsolve) return Vector(0, 0, 0);
        // Plain Solve is not listed here: it marks the tracker solved but keeps the input's solve
        // position.
        if (a == kSolveAtSeed) return In()->GetTrackerSeedPos(t);
    }
    return In()->GetTrackerSolvePos(t);
}

int TrkSolvePhase::GetTrackerIsSeed(TkInt t) {
    // Seed@Solve turns the flag on only for trackers that the input reports solved; the rest keep
    // the input's flag.
    if (GetParI(0) == kSeedAtSolve && IsSelected(t) && In()->GetTrackerIsSolved(t) != 0) return 1;
    return In()->GetTrackerIsSeed(t);
}

Vector TrkSolvePhase::GetTrackerSeedPos(TkInt t) {
    // The counterpart of Solve@Seed: there the seed position is handed out as the solve position,
    // here the solve position as the seed.
    if (GetParI(0) == kSeedAtSolve && IsSelected(t)) return In()->GetTrackerSolvePos(t);
    return In()->GetTrackerSeedPos(t);
}

int TrkSolvePhase::GetTrackerIndividualPathLength(TkInt t) {
    // Un-solving also takes away the path length, so that the tracker shows no leftover from the
    // input's solve. The other actions leave the length as it was.
    if (GetParI(0) == kUnsolve && IsSelected(t)) return 0;
    return In()->GetTrackerIndividualPathLength(t);
}
