// The Grab FOV/Distort phase kind: one camera's field of view and, on its
// own switch, its distortion values from input 0; everything else from the
// held input 1.

#include <algorithm>
#include <memory>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

// These are parameter indexes, and the two switches are independent: either one can be grabbed
// while the other still comes from input 1.
constexpr int kGrabFOV = 0, kGrabDistort = 1;
constexpr const char* kGroup = "Grab FOV Phase";

GUITxSpec grab_fov_phase_spec[3] = {
    {0,
     kGUIObject,
     {14, -2, 9, -1},
     "object",
     "Object",
     "cam",
     "0",
     "Blend FOVs for this camera, between the two inputs",
     kGroup},
    {0,
     kGUICheck,
     {14, -2, 256 + kGrabFOV, -1},
     "grabfov",
     "Grab FOV?",
     "cam",
     "0",
     "Grab the FOV from the first input? Sets lens mode to Known",
     kGroup},
    {0,
     kGUICheck,
     {14, -2, 256 + kGrabDistort, -1},
     "grabdistort",
     "Grab distort?",
     "",
     "0",
     "Grab the distortion value from the first input? Clears calculate distortion",
     kGroup},
};

}  // namespace

GrabFOVPhase* NewGrabFOVPhase(CvxI* engine, int index) { return new GrabFOVPhase(engine, index); }

// Both inputs start at the same phase and both switches start on, so the user has to connect a
// different source before the grab brings in other values.
void GrabFOVPhase::Construct() {
    engine->SetPhaseInputID(index, 0, 0);
    engine->SetPhaseInputID(index, 1, 0);
    SetMainObj(ActiveObject(engine));
    SetParI(kGrabFOV, 1);
    SetParI(kGrabDistort, 1);
}

int GrabFOVPhase::GetUISpec(GUITxSpec*& table, int) {
    table = grab_fov_phase_spec;
    return 3;
}

void GrabFOVPhase::GetInputName(int i, RString& out) { out = i == 0 ? "Main input" : "FOV input"; }

// The test for a negative index matters because an unset main object is negative too: without it,
// asking about "no object" would match and be sent to input 0.
bool GrabFOVPhase::GrabsFOV(Pint o) { return o >= 0 && o == MainObj() && GetParI(kGrabFOV) != 0; }
bool GrabFOVPhase::GrabsDistort(Pint o) { return o >= 0 && o == MainObj() && GetParI(kGrabDistort) != 0; }

// Limits a frame to the shot as input 0 knows it, so a frame outside reads the nearest end: with a
// shot of 10 to 50, frame 5 reads 10 and frame 70 reads 50. The shot itself is looked up through
// this phase, from its main object, which callers have already checked with GrabsFOV.
int GrabFOVPhase::Clamped(Phase* first, int frame) {
    const ShInt s = GetObjShot(MainObj());
    return std::min(std::max(frame, first->GetShotStart(s)), first->GetShotEnd(s));
}

// Mode 0 is the "Known" lens mode that the panel's help text promises. The grabbed values are thus
// presented as given, not as something still to be solved.
int GrabFOVPhase::GetObjLensMode(Pint o) { return GrabsFOV(o) ? 0 : In()->GetObjLensMode(o); }

// Answering 0 turns off the calculation of distortion, in step with the distortion values below
// being taken from input 0.
int GrabFOVPhase::GetObjCalcDistort(Pint o) { return GrabsDistort(o) ? 0 : In()->GetObjCalcDistort(o); }

// The grabbed field-of-view reads: input 0's solved track at the clamped frame.
int GrabFOVPhase::GetObjSeedFOV(Pint o, int frame, double& fov) {
    if (!GrabsFOV(o)) return In()->GetObjSeedFOV(o, frame, fov);
    // GetInput hands over a phase that has to be released, so it is held in a unique_ptr for the
    // length of the call. The pointer from In() is used directly and must not be deleted here.
    std::unique_ptr<Phase> first(GetInput(0));
    // The seed is input 0's solved value, not its seed, so what was solved there becomes the
    // starting value here. The return value is passed on and tells whether a value was found.
    return first->GetObjSolveFOV(o, Clamped(first.get(), frame), fov);
}

// Uses the same source and the same clamping as the seed value, so that the key type describes the
// very frame the value came from.
int GrabFOVPhase::GetObjSeedFOVKeyType(Pint o, int frame) {
    if (!GrabsFOV(o)) return In()->GetObjSeedFOVKeyType(o, frame);
    std::unique_ptr<Phase> first(GetInput(0));
    return first->GetObjSolveFOVKeyType(o, Clamped(first.get(), frame));
}

// While grabbing, this gives the same answer as GetObjSeedFOV, so seed and solution cannot
// disagree for the main camera.
int GrabFOVPhase::GetObjSolveFOV(Pint o, int frame, double& fov) {
    if (!GrabsFOV(o)) return In()->GetObjSolveFOV(o, frame, fov);
    std::unique_ptr<Phase> first(GetInput(0));
    return first->GetObjSolveFOV(o, Clamped(first.get(), frame), fov);
}

int GrabFOVPhase::GetObjSolveFOVKeyType(Pint o, int frame) {
    if (!GrabsFOV(o)) return In()->GetObjSolveFOVKeyType(o, frame);
    std::unique_ptr<Phase> first(GetInput(0));
    return first->GetObjSolveFOVKeyType(o, Clamped(first.get(), frame));
}

// The question concerns the whole object, so there is no frame to clamp.
int GrabFOVPhase::GetObjHasFOVHistory(Pint o) {
    if (!GrabsFOV(o)) return In()->GetObjHasFOVHistory(o);
    std::unique_ptr<Phase> first(GetInput(0));
    return first->GetObjHasFOVHistory(o);
}

// The distortion reads: input 0, the same operation.
#define CORVEX_GRAB_DISTORT(Ret, Name, Params, Args)  \
    Ret GrabFOVPhase::Name Params {                   \
        if (!GrabsDistort(o)) return In()->Name Args; \
        std::unique_ptr<Phase> first(GetInput(0));    \
        return first->Name Args;                      \
    }

// The macro's body tests a variable called o, so each parameter list below must use that name.
// Unlike the field of view reads, frames are passed on unclamped. Key counts, key indexes and key
// frames have to switch to input 0 together with the values, because an index from one input's key
// list means nothing in the other's.
CORVEX_GRAB_DISTORT(int, GetObjAdvLensType, (Pint o), (o))
CORVEX_GRAB_DISTORT(int, GetObjAdvLensParmMode, (int parm, Pint o), (parm, o))
CORVEX_GRAB_DISTORT(int, ObjAdvLensParmNumKey, (int parm, Pint o), (parm, o))
CORVEX_GRAB_DISTORT(int, ObjAdvLensParmKeyIdx, (int parm, Pint o, int frame), (parm, o, frame))
CORVEX_GRAB_DISTORT(int, ObjAdvLensParmKeyFrame, (int parm, Pint o, int key), (parm, o, key))
CORVEX_GRAB_DISTORT(int, GetObjAnamorphDistanceMode, (Pint o), (o))
CORVEX_GRAB_DISTORT(int, ObjAnamorphDistanceNumKey, (Pint o), (o))
CORVEX_GRAB_DISTORT(int, ObjAnamorphDistanceKeyIdx, (Pint o, int frame), (o, frame))
CORVEX_GRAB_DISTORT(int, ObjAnamorphDistanceKeyFrame, (Pint o, int key), (o, key))
CORVEX_GRAB_DISTORT(double, GetObjDistort, (Pint o), (o))
CORVEX_GRAB_DISTORT(double, GetObjCubic, (Pint o), (o))
CORVEX_GRAB_DISTORT(double, GetObjQuartic, (Pint o), (o))
CORVEX_GRAB_DISTORT(PoinT, GetObjLensCenter, (Pint o), (o))
CORVEX_GRAB_DISTORT(double, GetObjEccentricity, (Pint o), (o))
CORVEX_GRAB_DISTORT(double, GetObjSquashFOV, (Pint o), (o))
CORVEX_GRAB_DISTORT(double, GetObjSquashSlope, (Pint o), (o))
CORVEX_GRAB_DISTORT(double, GetObjSolvedRolling, (Pint o), (o))
CORVEX_GRAB_DISTORT(double, GetObjAdvLensParm, (int parm, Pint o, int frame), (parm, o, frame))
CORVEX_GRAB_DISTORT(double, GetObjAnamorphDistance, (Pint o, int frame), (o, frame))

#undef CORVEX_GRAB_DISTORT
