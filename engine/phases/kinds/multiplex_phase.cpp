// The Multiplex phase kind: up to two objects (with their trackers and the
// shots they are cameras of) passed through from an input of their own.

#include <memory>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/regular_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Lets up to two objects be read from a different input than the rest of the scene. A forwarded
// getter builds a short-lived TMuxPhase, whose constructor asks Src to turn the handle of an
// object, tracker or shot into an owning object, and that into an input. The getter then runs on
// the view found, which is deleted on return. No choice is cached, so a changed parameter counts
// from the next call. Src reads the routing parameters and tracker owners on this phase itself, so
// those lookups must not be routed.
constexpr int kObject1 = 0, kSource1 = 1, kObject2 = 2, kSource2 = 3;
constexpr const char* kGroup = "Multiplex Phase";
// The numbers are the input slots that Src passes to GetInput, and the labels match what
// GetInputName returns, so the two have to change together.
constexpr const char* kInputs = "0=Main|1=In1|2=In2";

// Rows come in pairs, object then source, and their parameter numbers must agree with the ones
// Construct sets and Src reads. GetUISpec returns the row count as a bare 4, which must follow if
// a row is added.
GUITxSpec multiplex_phase_spec[4] = {
    {0,
     kGUIObject,
     {14, -2, 256 + kObject1, -1},
     "object1",
     "Object1",
     "both",
     "0",
     "Object 1 that should be directed to a different input",
     kGroup},
    {0,
     kGUIChoice,
     {14, -2, 256 + kSource1, -1},
     "src1",
     "1's Input",
     kInputs,
     "0",
     "Pull the data for object 1 from this input",
     kGroup},
    {0,
     kGUIObject,
     {14, -2, 256 + kObject2, -1},
     "object2",
     "Object2",
     "both",
     "0",
     "Object 2 that should be directed to a different input",
     kGroup},
    {0,
     kGUIChoice,
     {14, -2, 256 + kSource2, -1},
     "src2",
     "2's Input",
     kInputs,
     "0",
     "Pull the data for object 2 from this input",
     kGroup},
};

// The lowest-numbered camera whose shot is s in the regular scene.
Pint ShotCamera(CvxI* engine, ShInt s) {
    // Asks the engine directly, not this phase, so it does not lead back into Src. If cameras 0
    // and 4 share a shot the answer is 0, and routing only object 4 leaves that shot's queries on
    // Main.
    for (Pint o = 0; o < engine->NObj(); o++)
        if (engine->GetObjIsCamera(o) && engine->GetObjShot(o) == s) return o;
    return -1;
}

}  // namespace

MultiplexPhase* NewMultiplexPhase(CvxI* engine, int index) { return new MultiplexPhase(engine, index); }

TMuxPhase::TMuxPhase(MultiplexPhase* mux, int handle, int nodeClass) : src(mux->Src(handle, nodeClass)) {}
// Ownership of Src's result ends here, whether it came from GetInput or NewLeafPhase, so Src must
// hand out a view that nothing else deletes. No pointer to src may be kept past the life of the
// helper, which is why the getters use it as a local.
TMuxPhase::~TMuxPhase() { delete src; }

// Slots 0 to 2 are Main, In1 and In2. With both objects at -1 nothing matches in Src, so a new
// phase takes its routed data from Main until an object is picked.
void MultiplexPhase::Construct() {
    for (int slot = 0; slot < 3; slot++) engine->SetPhaseInputID(index, slot, 0);
    SetParO(kObject1, -1);
    SetParI(kSource1, 0);
    SetParO(kObject2, -1);
    SetParI(kSource2, 0);
}

int MultiplexPhase::GetUISpec(GUITxSpec*& table, int) {
    table = multiplex_phase_spec;
    return 4;
}

// Zero and negative numbers both read Main; 2 gives In2.
void MultiplexPhase::GetInputName(int i, RString& out) {
    if (i <= 0)
        out = "Main";
    else
        out.SPrintf("In%d", i);
}

// Returns the view that answers for a handle, owned by the caller. With Object1 = 3 and its source
// 2, a tracker on object 3 is read from slot 2, while one on object 5, in neither parameter, is
// read from slot 0. A moving object routed alone does not take its shot along, because a shot
// follows its camera.
Phase* MultiplexPhase::Src(int handle, int nodeClass) {
    Pint o = -1;
    // GetTrackerObject is not among the getters forwarded below and must stay out of them: a
    // forwarded version would call Src again, without end. Negative tracker handles are not looked
    // up and count as having no owner.
    if (nodeClass == kClassObject)
        o = handle;
    else if (nodeClass == kClassTracker)
        o = handle >= 0 ? GetTrackerObject(handle) : -1;
    else if (nodeClass == kClassShot)
        o = ShotCamera(engine, handle);
    const Pint o1 = GetParO(kObject1), o2 = GetParO(kObject2);
    int input = 0;
    // The o >= 0 test matters because an unset parameter holds -1, as does a handle without an
    // owner; otherwise the two would match and pick that parameter's source. If both parameters
    // name the same object, the first one wins.
    if (o >= 0 && o == o1)
        input = GetParI(kSource1);
    else if (o >= 0 && o == o2)
        input = GetParI(kSource2);
    // An input outside the three slots, or an unconnected one, is the scene.
    Phase* in = input >= 0 && input < 3 && input < NInput() ? GetInput(input) : nullptr;
    // The leaf is made anew for each call because the caller deletes whatever it gets; a shared
    // one would be gone after the first getter.
    return in ? in : NewLeafPhase(engine);
}

void MultiplexPhase::FetchKeyed(double* values, int* frames, int count, int flags, int nodeClass, int item,
                                int attribute) {
    // Other node classes return with values unwritten. Without this test Src would find no owner
    // for them and read them from slot 0.
    if (nodeClass != kClassShot && nodeClass != kClassTracker && nodeClass != kClassObject) return;
    TMuxPhase mux(this, item, nodeClass);
    mux.src->FetchKeyed(values, frames, count, flags, nodeClass, item, attribute);
}

// Every forwarded getter: the view chosen for its handle answers.
#define CORVEX_MUX(Ret, Name, Params, Args, handle, nodeClass) \
    Ret MultiplexPhase::Name Params {                          \
        TMuxPhase mux(this, handle, nodeClass);                \
        return mux.src->Name Args;                             \
    }

// The handle is named apart from the arguments because its position varies: GetShotStereoChanMode
// has its channel before s. The parentheses let a list with commas pass as one macro argument.
// GetShotStereoActuals takes a camera, so it is routed as an object and not as a shot. The result
// is computed before mux is destroyed, so src is alive throughout the call. A new getter must name
// the class its handle belongs to, or Src would compare, say, a tracker number with the object
// parameters.
CORVEX_MUX(int, GetShotStart, (ShInt s), (s), s, kClassShot)
CORVEX_MUX(int, GetShotEnd, (ShInt s), (s), s, kClassShot)
CORVEX_MUX(int, GetShotSkipFrame, (ShInt s, int frame), (s, frame), s, kClassShot)
CORVEX_MUX(int, GetShotEnableRolling, (ShInt s), (s), s, kClassShot)
CORVEX_MUX(double, GetShotRollingShutter, (ShInt s), (s), s, kClassShot)
CORVEX_MUX(int, GetShotStereo, (ShInt s), (s), s, kClassShot)
CORVEX_MUX(int, GetShotStereoDominance, (ShInt s), (s), s, kClassShot)
CORVEX_MUX(int, GetShotStereoChanMode, (int channel, ShInt s), (channel, s), s, kClassShot)
CORVEX_MUX(double, GetShotStereoChanWeight, (int channel, ShInt s, int frame), (channel, s, frame), s,
           kClassShot)
CORVEX_MUX(int, GetStereoAxisLock, (ShInt s, int frame), (s, frame), s, kClassShot)
CORVEX_MUX(double, GetShotRate, (ShInt s), (s), s, kClassShot)
CORVEX_MUX(double, GetShotBiasTime, (ShInt s), (s), s, kClassShot)
CORVEX_MUX(double, GetShotStereoChanValue, (int channel, ShInt s, int frame), (channel, s, frame), s,
           kClassShot)
CORVEX_MUX(int, ShotStereoChanValueKeyIdx, (int channel, ShInt s, int frame), (channel, s, frame), s,
           kClassShot)
CORVEX_MUX(Pint, OtherStereo, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, InStereoPair, (Pint o), (o), o, kClassObject)
CORVEX_MUX(Pint, DominantStereo, (Pint o), (o), o, kClassObject)
CORVEX_MUX(Pint, StereoLeft, (Pint o), (o), o, kClassObject)
CORVEX_MUX(Pint, StereoRight, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, GetShotStereoActuals, (Pint camera, int frame, double* six), (camera, frame, six), camera,
           kClassObject)
CORVEX_MUX(int, GetObjLensMode, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, GetObjCalcDistort, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, GetObjAdvLensType, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, GetObjAdvLensParmMode, (int parm, Pint o), (parm, o), o, kClassObject)
CORVEX_MUX(int, ObjAdvLensParmNumKey, (int parm, Pint o), (parm, o), o, kClassObject)
CORVEX_MUX(int, ObjAdvLensParmKeyIdx, (int parm, Pint o, int frame), (parm, o, frame), o, kClassObject)
CORVEX_MUX(int, ObjAdvLensParmKeyFrame, (int parm, Pint o, int key), (parm, o, key), o, kClassObject)
CORVEX_MUX(int, GetObjAnamorphDistanceMode, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, ObjAnamorphDistanceNumKey, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, ObjAnamorphDistanceKeyIdx, (Pint o, int frame), (o, frame), o, kClassObject)
CORVEX_MUX(int, ObjAnamorphDistanceKeyFrame, (Pint o, int key), (o, key), o, kClassObject)
CORVEX_MUX(double, GetObjIdentiWeight, (Pint o), (o), o, kClassObject)
CORVEX_MUX(double, GetObjDistanceConstraint, (Pint o, int frame), (o, frame), o, kClassObject)
CORVEX_MUX(int, GetObjFilterMode, (Pint o), (o), o, kClassObject)
CORVEX_MUX(double, GetObjFilterFrequency, (Pint o, int frame), (o, frame), o, kClassObject)
CORVEX_MUX(double, GetObjFilterStrength, (Pint o, int frame), (o, frame), o, kClassObject)
CORVEX_MUX(int, GetSolverMode, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, GetSolverAutoMode, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, GetSolverEffort, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, GetSolverStartAuto, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, GetSolverEndAuto, (Pint o), (o), o, kClassObject)
CORVEX_MUX(double, GetObjWorldSize, (Pint o), (o), o, kClassObject)
CORVEX_MUX(double, GetObjWeight, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, GetSolverNoFarConvert, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, GetSolverTransition, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, GetSolverAxisLockStatus, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, GetSolverAxisLock, (Pint o, int frame), (o, frame), o, kClassObject)
CORVEX_MUX(double, GetSoftLockWeight, (int axis, Pint o, int frame), (axis, o, frame), o, kClassObject)
CORVEX_MUX(int, GetObjFOV, (Pint o, int frame, double& fov), (o, frame, fov), o, kClassObject)
CORVEX_MUX(int, GetObjSeedFOV, (Pint o, int frame, double& fov), (o, frame, fov), o, kClassObject)
CORVEX_MUX(int, GetObjSeedFOVKeyType, (Pint o, int frame), (o, frame), o, kClassObject)
CORVEX_MUX(int, GetSolverStartFrame, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, GetSolverEndFrame, (Pint o), (o), o, kClassObject)
CORVEX_MUX(double, GetSolverSceneError, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, GetObjHasHistory, (Pint o, int list), (o, list), o, kClassObject)
CORVEX_MUX(int, GetObjHasFOVHistory, (Pint o), (o), o, kClassObject)
CORVEX_MUX(int, GetObjHex, (Pint o, int frame, HexKey& out, int mode), (o, frame, out, mode), o, kClassObject)
CORVEX_MUX(int, GetObjSolveFOV, (Pint o, int frame, double& fov), (o, frame, fov), o, kClassObject)
CORVEX_MUX(int, GetObjSolveFOVKeyType, (Pint o, int frame), (o, frame), o, kClassObject)
CORVEX_MUX(int, GetObjLensModel, (Pint o, int frame, SolverLensModel& out), (o, frame, out), o, kClassObject)
CORVEX_MUX(double, GetObjDistort, (Pint o), (o), o, kClassObject)
CORVEX_MUX(double, GetObjCubic, (Pint o), (o), o, kClassObject)
CORVEX_MUX(double, GetObjQuartic, (Pint o), (o), o, kClassObject)
CORVEX_MUX(PoinT, GetObjLensCenter, (Pint o), (o), o, kClassObject)
CORVEX_MUX(double, GetObjEccentricity, (Pint o), (o), o, kClassObject)
CORVEX_MUX(double, GetObjSquashFOV, (Pint o), (o), o, kClassObject)
CORVEX_MUX(double, GetObjSquashSlope, (Pint o), (o), o, kClassObject)
CORVEX_MUX(double, GetObjSolvedRolling, (Pint o), (o), o, kClassObject)
CORVEX_MUX(double, GetObjAdvLensParm, (int parm, Pint o, int frame), (parm, o, frame), o, kClassObject)
CORVEX_MUX(double, GetObjAnamorphDistance, (Pint o, int frame), (o, frame), o, kClassObject)
CORVEX_MUX(int, GetTrackerIsSeed, (TkInt t), (t), t, kClassTracker)
CORVEX_MUX(int, TrackerIsGolden, (TkInt t), (t), t, kClassTracker)
CORVEX_MUX(double, GetTrackerDist, (TkInt t), (t), t, kClassTracker)
CORVEX_MUX(int, GetTrackerIsPegged, (TkInt t), (t), t, kClassTracker)
CORVEX_MUX(int, GetTrackerHistory, (TkInt t, int frame, PoinT& pos, double& merit), (t, frame, pos, merit), t,
           kClassTracker)
CORVEX_MUX(int, GetTrackerAxisPolarity, (TkInt t), (t), t, kClassTracker)
CORVEX_MUX(int, GetPointWorldPos, (TkInt t, int frame, Vector& out), (t, frame, out), t, kClassTracker)
CORVEX_MUX(int, GetTrackerAxisLock, (TkInt t), (t), t, kClassTracker)
CORVEX_MUX(Vector, GetTrackerSeedPos, (TkInt t), (t), t, kClassTracker)
CORVEX_MUX(TkInt, GetTrackerLink, (TkInt t), (t), t, kClassTracker)
CORVEX_MUX(Vector, GetTrackerSolvePos, (TkInt t), (t), t, kClassTracker)
CORVEX_MUX(int, GetTrackerIndividualPath, (TkInt t, int frame, Vector* out), (t, frame, out), t,
           kClassTracker)
CORVEX_MUX(int, GetTrackerIndividualPathLength, (TkInt t), (t), t, kClassTracker)
CORVEX_MUX(double, GetTrackerError, (TkInt t), (t), t, kClassTracker)
CORVEX_MUX(int, GetTrackerIsSolved, (TkInt t), (t), t, kClassTracker)
CORVEX_MUX(int, GetTrackerWantFar, (TkInt t), (t), t, kClassTracker)
CORVEX_MUX(int, GetTrackerGotFar, (TkInt t), (t), t, kClassTracker)
CORVEX_MUX(int, IsZWT, (TkInt t), (t), t, kClassTracker)
CORVEX_MUX(double, GetTrackerWeight, (TkInt t, int frame), (t, frame), t, kClassTracker)
CORVEX_MUX(int, IsTrackerWeightAnimated, (TkInt t), (t), t, kClassTracker)

#undef CORVEX_MUX
