// Flatten FOV and flatten path phase kinds: a stretch of a solved channel
// replaced by a constant (the incoming average, or a value given), with
// linear blends at both ends.

#include <algorithm>
#include <cmath>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Shared parameters of both kinds.
constexpr int kStart = 0, kStop = 1, kBlendIn = 2, kBlendOut = 3, kAuto = 4;
constexpr int kMaxBlend = 100;  // the blend rows' range is 0 to 100 frames
// Flatten FOV's manual field of view; Flatten Path's manual X, Y, Z and locks.
constexpr int kManualFOV = 5;
// X, Y and Z must stay consecutive, because the automatic average is written back as kManualX + a
// for a = 0 to 2. Index 5 is also kManualFOV; the two do not clash since they belong to different
// phase kinds.
constexpr int kManualX = 5, kManualY = 6, kManualZ = 7, kLockMode = 8;

constexpr const char* kFOVGroup = "Flatten FOV Phase";
constexpr const char* kPathGroup = "Flatten Path Phase";

// The group is an argument here because both kinds share these rows and each shows them under its
// own heading.
#define CORVEX_FLAT_ROW(kind, param, key, label, config, dflt, help, group) \
    { 0, kind, {14, -2, 256 + (param), -1}, key, label, config, dflt, help, group }
// Expands to four rows: the in button, the start frame, the stop frame and the out button. The
// table sizes 9 and 12 count them as four.
#define CORVEX_FLAT_RANGE(group)                                                        \
    {0,                                                                                 \
     kGUIAction,                                                                        \
     {-1, -1, -1, -1},                                                                  \
     "getf0",                                                                           \
     "Set 'in' frame",                                                                  \
     "0",                                                                               \
     "",                                                                                \
     "Store the current frame# as the starting frame",                                  \
     group},                                                                            \
        CORVEX_FLAT_ROW(kGUIFrame, kStart, "start", "Start Frame", "0 2000000000", "0", \
                        "Starting frame of the region to be set or added", group),      \
        CORVEX_FLAT_ROW(kGUIFrame, kStop, "stop", "End Frame", "0 2000000000", "0",     \
                        "Ending frame of the region to be set or added", group),        \
    {                                                                                   \
        0, kGUIAction, {-1, -1, -1, -1}, "getf1", "Set 'out' frame", "1", "",           \
            "Store the current frame# as the ending frame", group                       \
    }
// Expands to two rows. Their "0 100" range has to agree with kMaxBlend, which BlendWeight uses to
// limit stored counts.
#define CORVEX_FLAT_BLENDS(group)                                                                        \
    CORVEX_FLAT_ROW(kGUIInt, kBlendIn, "blendIn", "Blend at In", "0 100", "0",                           \
                    "Number of blending transition frames at the 'in' point. Set to zero for no blend.", \
                    group),                                                                              \
        CORVEX_FLAT_ROW(                                                                                 \
            kGUIInt, kBlendOut, "blendOut", "Blend at Out", "0 100", "0",                                \
            "Number of blending transition frames at the 'out' point. Set to zero for no blend.", group)

// Nine rows: the camera, four for the range, two for the blends, the automatic switch and the
// manual value. GetUISpec returns this same count.
GUITxSpec flatten_fov_phase_spec[9] = {
    {0,
     kGUIObject,
     {14, -2, 9, -1},
     "camera",
     "Camera",
     "cam",
     "0",
     "Change the FOV of this object",
     kFOVGroup},
    CORVEX_FLAT_RANGE(kFOVGroup),
    CORVEX_FLAT_BLENDS(kFOVGroup),
    CORVEX_FLAT_ROW(
        kGUICheck, kAuto, "auto", "Automatic", "", "1",
        "Flatten to the average FOV of the range of frames, otherwise, the the FOV to the value given "
        "next.",
        kFOVGroup),
    CORVEX_FLAT_ROW(kGUIAngle, kManualFOV, "fov", "Manual FOV", "0 200 0.05", "45",
                    "Field of view used if 'auto' is turned OFF", kFOVGroup),
};

// Flatten Path's table for axis setting 0, 1 and the others: the panel shows
// the user's Y and Z while the parameters keep the engine's axes. Separate
// tables, so that asking for one never rewrites what another thread reads.
#define CORVEX_FLAT_PATH_TABLE(ykey, yparam, zkey, zparam, zrange)                                  \
    {                                                                                               \
        {0,                                                                                         \
         kGUIObject,                                                                                \
         {14, -2, 9, -1},                                                                           \
         "object",                                                                                  \
         "Object",                                                                                  \
         "both",                                                                                    \
         "0",                                                                                       \
         "Change the path of this object",                                                          \
         kPathGroup},                                                                               \
            CORVEX_FLAT_RANGE(kPathGroup),                                                          \
            CORVEX_FLAT_ROW(                                                                        \
                kGUIChoice, kLockMode, "mode", "Solver Locks?", "-1=Unchanged|0=Add|1=Entire", "0", \
                "Add a, or set up a, solver lock in the XYZ positions for this range of frames.",   \
                kPathGroup),                                                                        \
            CORVEX_FLAT_BLENDS(kPathGroup),                                                         \
            CORVEX_FLAT_ROW(                                                                        \
                kGUICheck, kAuto, "auto", "Automatic", "", "1",                                     \
                "Flatten to the average path of the range of frames, otherwise, the the path to "   \
                "the value given next.",                                                            \
                kPathGroup),                                                                        \
            CORVEX_FLAT_ROW(kGUIDistance, kManualX, "xpos", "Manual X", "-1.0e10 1.0e10 0.1", "0",  \
                            "X coordinate used if 'auto' is turned OFF", kPathGroup),               \
            CORVEX_FLAT_ROW(kGUIDistance, yparam, ykey, "Manual Y", "-1.0e10 1.0e10 0.1", "0",      \
                            "Y coordinate used if 'auto' is turned OFF", kPathGroup),               \
            CORVEX_FLAT_ROW(kGUIDistance, zparam, zkey, "Manual Z", zrange, "0",                    \
                            "Z coordinate used if 'auto' is turned OFF", kPathGroup),               \
    }

// The second and third tables exchange the Y and Z keys in the same way and differ only in the
// sign of the last number in the Manual Z range string. Each has 12 rows, the count GetUISpec
// returns.
GUITxSpec flatten_path_phase_spec[3][12] = {
    CORVEX_FLAT_PATH_TABLE("ypos", kManualY, "zpos", kManualZ, "-1.0e10 1.0e10 0.1 1.0"),
    CORVEX_FLAT_PATH_TABLE("zpos", kManualZ, "ypos", kManualY, "-1.0e10 1.0e10 0.1 -1.0"),
    CORVEX_FLAT_PATH_TABLE("zpos", kManualZ, "ypos", kManualY, "-1.0e10 1.0e10 0.1 1.0"),
};

#undef CORVEX_FLAT_PATH_TABLE
#undef CORVEX_FLAT_BLENDS
#undef CORVEX_FLAT_RANGE
#undef CORVEX_FLAT_ROW

// The working range: the phase's range clipped to the shot as it sees it.
void WorkingRange(Phase* p, Pint o, int& first, int& last) {
    // The shot limits come from the phase and not from the engine, so a range changed by an
    // earlier phase can be respected.
    const ShInt s = p->GetObjShot(o);
    // The later start and the earlier end win. When the stored range lies outside the shot, first
    // ends up beyond last: a shot of 0 to 100 with a range of 120 to 150 gives 120 and 100, and
    // the callers' loops then run over no frames.
    first = std::max(p->GetShotStart(s), p->GetParI(kStart));
    last = std::min(p->GetParI(kStop), p->GetShotEnd(s));
}

// How far frame f of first..last moves to the constant; the in-blend wins
// where the two overlap.
double BlendWeight(int f, int first, int last, int blendIn, int blendOut) {
    // The table's range: a stored count past it would overflow below.
    blendIn = std::clamp(blendIn, 0, kMaxBlend);
    // After clamping, a negative count behaves as 0, meaning no blend at this end, and the + 1 in
    // the divisors below can neither overflow nor reach zero.
    blendOut = std::clamp(blendOut, 0, kMaxBlend);
    // Here j is the number of frames since the start and i the number left before the end; both
    // are 0 or more for a frame inside the range.
    const int j = f - first, i = last - f;
    // Dividing by one more than the count makes the first frame move already and leaves the full
    // weight to the frame after the blend. With a range of 10 to 20 and a blend of 3, frames 10,
    // 11 and 12 get 1/4, 2/4 and 3/4, and frame 13 gets 1.
    if (j < blendIn) return double(j + 1) / (blendIn + 1);
    // Mirrors the blend at the start: in the same range, frames 18, 19 and 20 get 3/4, 2/4 and
    // 1/4. In a range shorter than the blend, such as 0 to 2 with both counts at 3, the test above
    // catches every frame, so the weight just rises and this line is not reached.
    if (i < blendOut) return double(i + 1) / (blendOut + 1);
    return 1.0;
}

// Stores the full extent of the engine's active shot as the starting range for both kinds.
void SetRangeFromActive(Phase* p, CvxI* engine) {
    p->SetParI(kStart, engine->GetShotStart(engine->activeShot));
    p->SetParI(kStop, engine->GetShotEnd(engine->activeShot));
}

}  // namespace

FlattenFOVPhase* NewFlattenFOVPhase(CvxI* engine, int index) { return new FlattenFOVPhase(engine, index); }
FlattenPathPhase* NewFlattenPathPhase(CvxI* engine, int index) { return new FlattenPathPhase(engine, index); }

// ---- Flatten FOV ----

void FlattenFOVPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainToActiveCamera(this, engine);
    SetRangeFromActive(this, engine);
    SetParI(kBlendIn, 3);
    SetParI(kBlendOut, 3);
    SetParI(kAuto, 1);
    // This is a quarter of pi, 45 degrees in radians, which matches the 45 shown as the default in
    // the panel's table.
    SetParD(kManualFOV, 0.7853981633974483);
}

int FlattenFOVPhase::GetUISpec(GUITxSpec*& table, int) {
    table = flatten_fov_phase_spec;
    return 9;
}

// Picks the constant, then writes each frame of the working range as a mix of the incoming value
// and that constant. It reads from the input and writes to this phase's own track, so running it
// again does not flatten an already flattened result further.
int FlattenFOVPhase::RunMyself() {
    const Pint m = MainObj();
    if (m < 0) return 0;
    int first = 0, last = 0;
    // An empty range has two outcomes: in automatic mode no value is found and the run fails with
    // a message, while in manual mode no frame is written and the run still returns 1.
    WorkingRange(this, m, first, last);
    Phase* in = In();
    double c = GetParD(kManualFOV);
    if (GetParI(kAuto)) {
        double sum = 0;
        int n = 0;
        for (int f = first; f <= last; f++) {
            double fov = 0;
            // Frames without a field of view are left out of both the sum and the count, so they
            // do not pull the average toward zero.
            if (in->GetObjFOV(m, f, fov)) {
                sum += fov;
                n++;
            }
        }
        // Leaving here avoids a division by zero, and it happens before any frame has been written
        // or the manual value replaced.
        if (n == 0) {
            engine->EnqueueMessage("Flatten FOV with no valid FOVs");
            return 0;
        }
        c = sum / n;
        // The average is stored as the manual value, so switching automatic off later carries on
        // with the same constant.
        SetParD(kManualFOV, c);
    }
    const int bIn = GetParI(kBlendIn), bOut = GetParI(kBlendOut);
    for (int f = first; f <= last; f++) {
        double u = 0;
        // A frame with no incoming value takes the constant itself; the mix below then yields the
        // constant at any weight, which fills gaps in the range.
        if (!in->GetObjFOV(m, f, u)) u = c;
        // With an incoming 1.0, a constant of 0.8 and a weight of 1/4, the stored value is 1.0 -
        // 0.2 / 4 = 0.95.
        SetObjSolveFOV(m, f, u + (c - u) * BlendWeight(f, first, last, bIn, bOut), 2);
    }
    // The spline is recalculated once, after all frames are stored, so that it reflects the
    // complete set of new values.
    CalcFOVSpline(m);
    return 1;
}

void FlattenFOVPhase::VerifyParams() { ClampFrameParams(this, kStart, kStop); }

void FlattenFOVPhase::Clicked(int button) { StoreCurrentFrame(this, button == 0 ? kStart : kStop); }

int FlattenFOVPhase::GetObjLensMode(Pint o) {
    // The main object is tested for being present before the stereo calls, so a missing one is not
    // passed to them. Objects outside the pair keep the incoming lens mode.
    const Pint m = MainObj();
    // A zoom lens: the field of view now varies per frame, for the pair too.
    if (o == m || (m >= 0 && InStereoPair(m) && o == OtherStereo(m))) return 2;
    return In()->GetObjLensMode(o);
}

// ---- Flatten Path ----

void FlattenPathPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    SetMainObj(ActiveObject(engine));
    SetRangeFromActive(this, engine);
    SetParI(kBlendIn, 3);
    SetParI(kBlendOut, 3);
    SetParI(kAuto, 1);
    SetParD(kManualX, 0);
    SetParD(kManualY, 0);
    SetParD(kManualZ, 0);
    SetParI(kLockMode, -1);  // Unchanged, not the table's default
}

int FlattenPathPhase::GetUISpec(GUITxSpec*& table, int axisMode) {
    // Modes 0 and 1 have their own tables, and all remaining values share the third.
    table = flatten_path_phase_spec[axisMode == 0 ? 0 : axisMode == 1 ? 1 : 2];
    return 12;
}

// Works like the field of view version, on the three position values of each key, but it leaves
// gaps as gaps: a frame without a valid incoming key gets no key here.
int FlattenPathPhase::RunMyself() {
    const Pint m = MainObj();
    if (m < 0) return 0;
    int first = 0, last = 0;
    WorkingRange(this, m, first, last);
    Phase* in = In();
    double c[3] = {GetParD(kManualX), GetParD(kManualY), GetParD(kManualZ)};
    if (GetParI(kAuto)) {
        double sum[3] = {0, 0, 0};
        int n = 0;
        for (int f = first; f <= last; f++) {
            HexKey key{};
            if (!in->GetObjHex(m, f, key, 2) || !key.flag) continue;
            // Only the first three values of the key are averaged; they are the X, Y and Z that
            // the manual parameters stand for, in the engine's axes.
            for (int a = 0; a < 3; a++) sum[a] += key.v[a];
            n++;
        }
        // With no usable key in the range there is nothing to divide by, so the run ends before
        // any key or manual parameter is changed.
        if (n == 0) {
            engine->EnqueueMessage("Flatten Path with no valid positions");
            return 0;
        }
        for (int a = 0; a < 3; a++) {
            c[a] = sum[a] / n;
            SetParD(kManualX + a, c[a]);
        }
    }
    const int bIn = GetParI(kBlendIn), bOut = GetParI(kBlendOut);
    for (int f = first; f <= last; f++) {
        HexKey key{};
        if (!in->GetObjHex(m, f, key, 2) || !key.flag) continue;  // still counts for the blend
        // The weight depends on the frame number and not on how many keys were found. If frame 10
        // of a range starting there is missing, a blend of 3 still gives frame 11 a weight of 2/4.
        const double t = BlendWeight(f, first, last, bIn, bOut);
        // Only the position moves toward the constant; the remaining values of the key are written
        // back just as they were read.
        for (int a = 0; a < 3; a++) key.v[a] += (c[a] - key.v[a]) * t;
        key.flag = 2;
        // Sets the three low bits and clears bits 8 to 10, leaving the others alone: 0x738 becomes
        // 0x03F.
        key.type = (key.type | 0x7) & ~0x700;
        SetObjHex(m, f, key, 0);
    }
    // Comes after the loop because the path spline has to be built from the finished keys.
    CalcPathSpline(m, 0, 1);
    return 1;
}

void FlattenPathPhase::VerifyParams() { ClampFrameParams(this, kStart, kStop); }

void FlattenPathPhase::Clicked(int button) { StoreCurrentFrame(this, button == 0 ? kStart : kStop); }

// Starts from the incoming lock word and only ever adds to it. Nothing is stored: the word is
// worked out each time it is asked for, so a changed mode or range shows in the next answer.
int FlattenPathPhase::GetSolverAxisLock(Pint o, int frame) {
    const int r = In()->GetSolverAxisLock(o, frame);
    if (o != MainObj()) return r;
    switch (GetParI(kLockMode)) {
        case -1:
            return r;
        case 0:
            // The value 7 covers the three position locks, so an incoming 0x100 becomes 0x107 and
            // its other bit survives. Both end frames are included, and the stored range is used
            // as it is, without the clipping to the shot that WorkingRange does.
            return frame >= GetParI(kStart) && frame <= GetParI(kStop) ? r | 7 : r;
        case 1:
            // The "Entire" choice ignores the start and stop frames, which still limit the
            // flattening itself.
            return r | 7;
        default:
            // An unknown mode changes nothing (it would have wiped every lock).
            ReportUnknownMode(this, toldMode_, GetParI(kLockMode));
            return r;
    }
}

// The incoming status describes the incoming lock words, which the method above may have altered
// for the main object, so its status is regenerated. For other objects the words pass unchanged
// and the incoming status still fits.
int FlattenPathPhase::GetSolverAxisLockStatus(Pint o) {
    if (o != MainObj()) return In()->GetSolverAxisLockStatus(o);
    return RegenerateSolverAxisLockStatus(o);
}
