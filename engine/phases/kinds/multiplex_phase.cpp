// The Multiplex phase kind: up to two objects (with their trackers and the
// shots they are cameras of) passed through from an input of their own.

#include <memory>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/regular_phases.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scenedb/cvxi.h"

namespace {

constexpr int kObject1 = 0, kSource1 = 1, kObject2 = 2, kSource2 = 3;
constexpr const char* kGroup = "Multiplex Phase";
constexpr const char* kInputs = "0=Main|1=In1|2=In2";

GUITxSpec multiplex_phase_spec[4] = {
    {0, kGUIObject, {14, -2, 256 + kObject1, -1}, "object1", "Object1", "both", "0",
     "Object 1 that should be directed to a different input", kGroup},
    {0, kGUIChoice, {14, -2, 256 + kSource1, -1}, "src1", "1's Input", kInputs, "0",
     "Pull the data for object 1 from this input", kGroup},
    {0, kGUIObject, {14, -2, 256 + kObject2, -1}, "object2", "Object2", "both", "0",
     "Object 2 that should be directed to a different input", kGroup},
    {0, kGUIChoice, {14, -2, 256 + kSource2, -1}, "src2", "2's Input", kInputs, "0",
     "Pull the data for object 2 from this input", kGroup},
};

// The lowest-numbered camera whose shot is s in the regular scene.
Pint ShotCamera(CvxI* engine, ShInt s) {
    for (Pint o = 0; o < engine->NObj(); o++)
        if (engine->GetObjIsCamera(o) && engine->GetObjShot(o) == s) return o;
    return -1;
}

}  // namespace

MultiplexPhase* NewMultiplexPhase(CvxI* engine, int index) { return new MultiplexPhase(engine, index); }

TMuxPhase::TMuxPhase(MultiplexPhase* mux, int handle, int nodeClass) : src(mux->Src(handle, nodeClass)) {}
TMuxPhase::~TMuxPhase() { delete src; }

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

void MultiplexPhase::GetInputName(int i, RString& out) {
    if (i <= 0)
        out = "Main";
    else
        out.SPrintf("In%d", i);
}

Phase* MultiplexPhase::Src(int handle, int nodeClass) {
    Pint o = -1;
    if (nodeClass == kClassObject)
        o = handle;
    else if (nodeClass == kClassTracker)
        o = handle >= 0 ? GetTrackerObject(handle) : -1;
    else if (nodeClass == kClassShot)
        o = ShotCamera(engine, handle);
    const Pint o1 = GetParO(kObject1), o2 = GetParO(kObject2);
    int input = 0;
    if (o >= 0 && o == o1)
        input = GetParI(kSource1);
    else if (o >= 0 && o == o2)
        input = GetParI(kSource2);
    // An input outside the three slots, or an unconnected one, is the scene.
    Phase* in = input >= 0 && input < 3 && input < NInput() ? GetInput(input) : nullptr;
    return in ? in : NewLeafPhase(engine);
}

void MultiplexPhase::FetchKeyed(double* values, int* frames, int count, int flags, int nodeClass, int item,
                                int attribute) {
    if (nodeClass != kClassShot && nodeClass != kClassTracker && nodeClass != kClassObject) return;
    TMuxPhase mux(this, item, nodeClass);
    mux.src->FetchKeyed(values, frames, count, flags, nodeClass, item, attribute);
}

int MultiplexPhase::GetShotStart(ShInt s) {
    TMuxPhase mux(this, s, kClassShot);
    return mux.src->GetShotStart(s);
}

int MultiplexPhase::GetShotEnd(ShInt s) {
    TMuxPhase mux(this, s, kClassShot);
    return mux.src->GetShotEnd(s);
}

int MultiplexPhase::GetShotSkipFrame(ShInt s, int frame) {
    TMuxPhase mux(this, s, kClassShot);
    return mux.src->GetShotSkipFrame(s, frame);
}

int MultiplexPhase::GetShotEnableRolling(ShInt s) {
    TMuxPhase mux(this, s, kClassShot);
    return mux.src->GetShotEnableRolling(s);
}

double MultiplexPhase::GetShotRollingShutter(ShInt s) {
    TMuxPhase mux(this, s, kClassShot);
    return mux.src->GetShotRollingShutter(s);
}

int MultiplexPhase::GetShotStereo(ShInt s) {
    TMuxPhase mux(this, s, kClassShot);
    return mux.src->GetShotStereo(s);
}

int MultiplexPhase::GetShotStereoDominance(ShInt s) {
    TMuxPhase mux(this, s, kClassShot);
    return mux.src->GetShotStereoDominance(s);
}

int MultiplexPhase::GetShotStereoChanMode(int channel, ShInt s) {
    TMuxPhase mux(this, s, kClassShot);
    return mux.src->GetShotStereoChanMode(channel, s);
}

double MultiplexPhase::GetShotStereoChanWeight(int channel, ShInt s, int frame) {
    TMuxPhase mux(this, s, kClassShot);
    return mux.src->GetShotStereoChanWeight(channel, s, frame);
}

int MultiplexPhase::GetStereoAxisLock(ShInt s, int frame) {
    TMuxPhase mux(this, s, kClassShot);
    return mux.src->GetStereoAxisLock(s, frame);
}

double MultiplexPhase::GetShotRate(ShInt s) {
    TMuxPhase mux(this, s, kClassShot);
    return mux.src->GetShotRate(s);
}

double MultiplexPhase::GetShotBiasTime(ShInt s) {
    TMuxPhase mux(this, s, kClassShot);
    return mux.src->GetShotBiasTime(s);
}

double MultiplexPhase::GetShotStereoChanValue(int channel, ShInt s, int frame) {
    TMuxPhase mux(this, s, kClassShot);
    return mux.src->GetShotStereoChanValue(channel, s, frame);
}

int MultiplexPhase::ShotStereoChanValueKeyIdx(int channel, ShInt s, int frame) {
    TMuxPhase mux(this, s, kClassShot);
    return mux.src->ShotStereoChanValueKeyIdx(channel, s, frame);
}

Pint MultiplexPhase::OtherStereo(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->OtherStereo(o);
}

int MultiplexPhase::InStereoPair(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->InStereoPair(o);
}

Pint MultiplexPhase::DominantStereo(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->DominantStereo(o);
}

Pint MultiplexPhase::StereoLeft(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->StereoLeft(o);
}

Pint MultiplexPhase::StereoRight(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->StereoRight(o);
}

int MultiplexPhase::GetShotStereoActuals(Pint camera, int frame, double* six) {
    TMuxPhase mux(this, camera, kClassObject);
    return mux.src->GetShotStereoActuals(camera, frame, six);
}

int MultiplexPhase::GetObjLensMode(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjLensMode(o);
}

int MultiplexPhase::GetObjCalcDistort(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjCalcDistort(o);
}

int MultiplexPhase::GetObjAdvLensType(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjAdvLensType(o);
}

int MultiplexPhase::GetObjAdvLensParmMode(int parm, Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjAdvLensParmMode(parm, o);
}

int MultiplexPhase::ObjAdvLensParmNumKey(int parm, Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->ObjAdvLensParmNumKey(parm, o);
}

int MultiplexPhase::ObjAdvLensParmKeyIdx(int parm, Pint o, int frame) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->ObjAdvLensParmKeyIdx(parm, o, frame);
}

int MultiplexPhase::ObjAdvLensParmKeyFrame(int parm, Pint o, int key) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->ObjAdvLensParmKeyFrame(parm, o, key);
}

int MultiplexPhase::GetObjAnamorphDistanceMode(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjAnamorphDistanceMode(o);
}

int MultiplexPhase::ObjAnamorphDistanceNumKey(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->ObjAnamorphDistanceNumKey(o);
}

int MultiplexPhase::ObjAnamorphDistanceKeyIdx(Pint o, int frame) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->ObjAnamorphDistanceKeyIdx(o, frame);
}

int MultiplexPhase::ObjAnamorphDistanceKeyFrame(Pint o, int key) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->ObjAnamorphDistanceKeyFrame(o, key);
}

double MultiplexPhase::GetObjIdentiWeight(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjIdentiWeight(o);
}

double MultiplexPhase::GetObjDistanceConstraint(Pint o, int frame) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjDistanceConstraint(o, frame);
}

int MultiplexPhase::GetObjFilterMode(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjFilterMode(o);
}

double MultiplexPhase::GetObjFilterFrequency(Pint o, int frame) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjFilterFrequency(o, frame);
}

double MultiplexPhase::GetObjFilterStrength(Pint o, int frame) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjFilterStrength(o, frame);
}

int MultiplexPhase::GetSolverMode(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetSolverMode(o);
}

int MultiplexPhase::GetSolverAutoMode(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetSolverAutoMode(o);
}

int MultiplexPhase::GetSolverEffort(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetSolverEffort(o);
}

int MultiplexPhase::GetSolverStartAuto(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetSolverStartAuto(o);
}

int MultiplexPhase::GetSolverEndAuto(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetSolverEndAuto(o);
}

double MultiplexPhase::GetObjWorldSize(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjWorldSize(o);
}

double MultiplexPhase::GetObjWeight(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjWeight(o);
}

int MultiplexPhase::GetSolverNoFarConvert(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetSolverNoFarConvert(o);
}

int MultiplexPhase::GetSolverTransition(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetSolverTransition(o);
}

int MultiplexPhase::GetSolverAxisLockStatus(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetSolverAxisLockStatus(o);
}

int MultiplexPhase::GetSolverAxisLock(Pint o, int frame) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetSolverAxisLock(o, frame);
}

double MultiplexPhase::GetSoftLockWeight(int axis, Pint o, int frame) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetSoftLockWeight(axis, o, frame);
}

int MultiplexPhase::GetObjFOV(Pint o, int frame, double& fov) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjFOV(o, frame, fov);
}

int MultiplexPhase::GetObjSeedFOV(Pint o, int frame, double& fov) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjSeedFOV(o, frame, fov);
}

int MultiplexPhase::GetObjSeedFOVKeyType(Pint o, int frame) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjSeedFOVKeyType(o, frame);
}

int MultiplexPhase::GetSolverStartFrame(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetSolverStartFrame(o);
}

int MultiplexPhase::GetSolverEndFrame(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetSolverEndFrame(o);
}

double MultiplexPhase::GetSolverSceneError(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetSolverSceneError(o);
}

int MultiplexPhase::GetObjHasHistory(Pint o, int list) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjHasHistory(o, list);
}

int MultiplexPhase::GetObjHasFOVHistory(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjHasFOVHistory(o);
}

int MultiplexPhase::GetObjHex(Pint o, int frame, HexKey& out, int mode) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjHex(o, frame, out, mode);
}

int MultiplexPhase::GetObjSolveFOV(Pint o, int frame, double& fov) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjSolveFOV(o, frame, fov);
}

int MultiplexPhase::GetObjSolveFOVKeyType(Pint o, int frame) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjSolveFOVKeyType(o, frame);
}

int MultiplexPhase::GetObjLensModel(Pint o, int frame, SolverLensModel& out) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjLensModel(o, frame, out);
}

double MultiplexPhase::GetObjDistort(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjDistort(o);
}

double MultiplexPhase::GetObjCubic(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjCubic(o);
}

double MultiplexPhase::GetObjQuartic(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjQuartic(o);
}

PoinT MultiplexPhase::GetObjLensCenter(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjLensCenter(o);
}

double MultiplexPhase::GetObjEccentricity(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjEccentricity(o);
}

double MultiplexPhase::GetObjSquashFOV(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjSquashFOV(o);
}

double MultiplexPhase::GetObjSquashSlope(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjSquashSlope(o);
}

double MultiplexPhase::GetObjSolvedRolling(Pint o) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjSolvedRolling(o);
}

double MultiplexPhase::GetObjAdvLensParm(int parm, Pint o, int frame) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjAdvLensParm(parm, o, frame);
}

double MultiplexPhase::GetObjAnamorphDistance(Pint o, int frame) {
    TMuxPhase mux(this, o, kClassObject);
    return mux.src->GetObjAnamorphDistance(o, frame);
}

int MultiplexPhase::GetTrackerIsSeed(TkInt t) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->GetTrackerIsSeed(t);
}

int MultiplexPhase::TrackerIsGolden(TkInt t) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->TrackerIsGolden(t);
}

double MultiplexPhase::GetTrackerDist(TkInt t) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->GetTrackerDist(t);
}

int MultiplexPhase::GetTrackerIsPegged(TkInt t) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->GetTrackerIsPegged(t);
}

int MultiplexPhase::GetTrackerHistory(TkInt t, int frame, PoinT& pos, double& merit) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->GetTrackerHistory(t, frame, pos, merit);
}

int MultiplexPhase::GetTrackerAxisPolarity(TkInt t) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->GetTrackerAxisPolarity(t);
}

int MultiplexPhase::GetPointWorldPos(TkInt t, int frame, Vector& out) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->GetPointWorldPos(t, frame, out);
}

int MultiplexPhase::GetTrackerAxisLock(TkInt t) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->GetTrackerAxisLock(t);
}

Vector MultiplexPhase::GetTrackerSeedPos(TkInt t) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->GetTrackerSeedPos(t);
}

TkInt MultiplexPhase::GetTrackerLink(TkInt t) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->GetTrackerLink(t);
}

Vector MultiplexPhase::GetTrackerSolvePos(TkInt t) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->GetTrackerSolvePos(t);
}

int MultiplexPhase::GetTrackerIndividualPath(TkInt t, int frame, Vector* out) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->GetTrackerIndividualPath(t, frame, out);
}

int MultiplexPhase::GetTrackerIndividualPathLength(TkInt t) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->GetTrackerIndividualPathLength(t);
}

double MultiplexPhase::GetTrackerError(TkInt t) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->GetTrackerError(t);
}

int MultiplexPhase::GetTrackerIsSolved(TkInt t) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->GetTrackerIsSolved(t);
}

int MultiplexPhase::GetTrackerWantFar(TkInt t) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->GetTrackerWantFar(t);
}

int MultiplexPhase::GetTrackerGotFar(TkInt t) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->GetTrackerGotFar(t);
}

int MultiplexPhase::IsZWT(TkInt t) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->IsZWT(t);
}

double MultiplexPhase::GetTrackerWeight(TkInt t, int frame) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->GetTrackerWeight(t, frame);
}

int MultiplexPhase::IsTrackerWeightAnimated(TkInt t) {
    TMuxPhase mux(this, t, kClassTracker);
    return mux.src->IsTrackerWeightAnimated(t);
}
