/*
 * Connects solver code to the regular scene by handing calls on to the engine. The getters shared
 * by both views keep no copy, so a read gives what the scene holds at that moment. The read-write
 * view adds setters that go straight to the engine, and its Run hands the view itself to a Crank,
 * so that the solver can read and write the scene through one object. The engine pointer must be
 * set and must outlive the view, since the forwarders use it without a check.
 */
#include "engine/phases/regular_phases.h"

#include <memory>

#include "engine/lens/solver_lens_model.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/keyed_fetch.h"
#include "engine/trackers/tracker_record.h"

// Created with new and returned bare; nothing here keeps the pointer or deletes it, so that duty
// passes to the caller along with the result.
LeafPhase* NewLeafPhase(CvxI* engine) { return new LeafPhase(engine); }
PassThruPhase* NewPassThru(CvxI* engine) { return new PassThruPhase(engine); }

// ---- Getters shared by both views ----

int SceneViewPhase::GetWantConstraints() { return engine->GetWantConstraints(); }
int SceneViewPhase::GetShotStart(ShInt s) { return engine->GetShotStart(s); }
int SceneViewPhase::GetShotEnd(ShInt s) { return engine->GetShotEnd(s); }
int SceneViewPhase::GetShotSkipFrame(ShInt s, int frame) { return engine->GetShotSkipFrame(s, frame); }
int SceneViewPhase::GetShotEnableRolling(ShInt s) { return engine->GetShotEnableRolling(s); }
double SceneViewPhase::GetShotRollingShutter(ShInt s) { return engine->GetShotRollingShutter(s); }
int SceneViewPhase::GetShotStereo(ShInt s) { return engine->GetShotStereo(s); }
int SceneViewPhase::GetShotStereoDominance(ShInt s) { return engine->GetShotStereoDominance(s); }
Pint SceneViewPhase::OtherStereo(Pint o) { return engine->OtherStereo(o); }
int SceneViewPhase::InStereoPair(Pint o) { return engine->InStereoPair(o); }
Pint SceneViewPhase::DominantStereo(Pint o) { return engine->DominantStereo(o); }
Pint SceneViewPhase::StereoLeft(Pint o) { return engine->StereoLeft(o); }
Pint SceneViewPhase::StereoRight(Pint o) { return engine->StereoRight(o); }

// six is the caller's buffer, handed on as a bare pointer with no length, so it must be large
// enough for what the engine writes. The engine's int result comes back unchanged.
int SceneViewPhase::GetShotStereoActuals(Pint c, int f, double* six) {
    return engine->GetShotStereoActuals(c, f, six);
}

int SceneViewPhase::GetShotStereoChanMode(int c, ShInt s) { return engine->GetShotStereoChanMode(c, s); }
double SceneViewPhase::GetShotStereoChanWeight(int c, ShInt s, int frame) {
    return engine->GetShotStereoChanWeight(c, s, frame);
}
int SceneViewPhase::GetStereoAxisLock(ShInt s, int frame) { return engine->GetStereoAxisLock(s, frame); }
int SceneViewPhase::GetObjLensMode(Pint o) { return engine->GetObjLensMode(o); }
int SceneViewPhase::GetObjCalcDistort(Pint o) { return engine->GetObjCalcDistort(o); }
int SceneViewPhase::GetObjAdvLensType(Pint o) { return engine->GetObjAdvLensType(o); }
// The parameter number comes before the object in this family of calls. SavePhaseToScene copies a
// parameter when its mode is 1, 2 or 3.
int SceneViewPhase::GetObjAdvLensParmMode(int p, Pint o) { return engine->GetObjAdvLensParmMode(p, o); }
// Upper bound for the key argument of ObjAdvLensParmKeyFrame: with 3 keys, the valid ones are 0 to
// 2. With an answer of 0 there is no key to ask about, and SavePhaseToScene reads the value at the
// shot's start instead.
int SceneViewPhase::ObjAdvLensParmNumKey(int p, Pint o) { return engine->ObjAdvLensParmNumKey(p, o); }
int SceneViewPhase::ObjAdvLensParmKeyIdx(int p, Pint o, int frame) {
    return engine->ObjAdvLensParmKeyIdx(p, o, frame);
}
int SceneViewPhase::ObjAdvLensParmKeyFrame(int p, Pint o, int key) {
    return engine->ObjAdvLensParmKeyFrame(p, o, key);
}
int SceneViewPhase::GetObjAnamorphDistanceMode(Pint o) { return engine->GetObjAnamorphDistanceMode(o); }
int SceneViewPhase::ObjAnamorphDistanceNumKey(Pint o) { return engine->ObjAnamorphDistanceNumKey(o); }
int SceneViewPhase::ObjAnamorphDistanceKeyIdx(Pint o, int frame) {
    return engine->ObjAnamorphDistanceKeyIdx(o, frame);
}
int SceneViewPhase::ObjAnamorphDistanceKeyFrame(Pint o, int key) {
    return engine->ObjAnamorphDistanceKeyFrame(o, key);
}
double SceneViewPhase::GetObjIdentiWeight(Pint o) { return engine->GetObjIdentiWeight(o); }
double SceneViewPhase::GetObjDistanceConstraint(Pint o, int frame) {
    return engine->GetObjDistanceConstraint(o, frame);
}
int SceneViewPhase::GetObjFilterMode(Pint o) { return engine->GetObjFilterMode(o); }
// Frequency and strength are asked per frame, while the filter mode above is asked for the object
// as a whole.
double SceneViewPhase::GetObjFilterFrequency(Pint o, int frame) {
    return engine->GetObjFilterFrequency(o, frame);
}
double SceneViewPhase::GetObjFilterStrength(Pint o, int frame) {
    return engine->GetObjFilterStrength(o, frame);
}
int SceneViewPhase::GetSolverMode(Pint o) { return engine->GetSolverMode(o); }
int SceneViewPhase::GetSolverAutoMode(Pint o) { return engine->GetSolverAutoMode(o); }
int SceneViewPhase::GetSolverEffort(Pint o) { return engine->GetSolverEffort(o); }
int SceneViewPhase::GetSolverStartAuto(Pint o) { return engine->GetSolverStartAuto(o); }
int SceneViewPhase::GetSolverEndAuto(Pint o) { return engine->GetSolverEndAuto(o); }
double SceneViewPhase::GetObjWorldSize(Pint o) { return engine->GetObjWorldSize(o); }
double SceneViewPhase::GetObjWeight(Pint o) { return engine->GetObjWeight(o); }
int SceneViewPhase::GetSolverNoFarConvert(Pint o) { return engine->GetSolverNoFarConvert(o); }
int SceneViewPhase::GetSolverTransition(Pint o) { return engine->GetSolverTransition(o); }
int SceneViewPhase::GetSolverAxisLockStatus(Pint o) { return engine->GetSolverAxisLockStatus(o); }
int SceneViewPhase::GetSolverAxisLock(Pint o, int frame) { return engine->GetSolverAxisLock(o, frame); }
double SceneViewPhase::GetSoftLockWeight(int axis, Pint o, int frame) {
    return engine->GetSoftLockWeight(axis, o, frame);
}
// The leading :: in the body selects the free function. Without it, lookup would stop at this
// member, which has no engine parameter, and the call wouldn't compile. values and frames are the
// caller's buffers and are passed on with count as they are.
void SceneViewPhase::FetchKeyed(double* values, int* frames, int count, int flags, int nodeClass, int item,
                                int attribute) {
    ::FetchKeyed(*engine, values, frames, count, flags, nodeClass, item, attribute);
}
// The angle comes back through fov, apart from the int result. Setting fov beforehand, as
// SavePhaseToScene does for the solved FOV, gives it a known value in case the engine leaves it
// alone.
int SceneViewPhase::GetObjFOV(Pint o, int frame, double& fov) { return engine->GetObjFOV(o, frame, fov); }
int SceneViewPhase::GetObjSeedFOV(Pint o, int frame, double& fov) {
    return engine->GetObjSeedFOV(o, frame, fov);
}
int SceneViewPhase::GetObjSeedFOVKeyType(Pint o, int frame) { return engine->GetObjSeedFOVKeyType(o, frame); }
int SceneViewPhase::GetTrackerIsSeed(TkInt t) { return engine->GetTrackerIsSeed(t); }
int SceneViewPhase::TrackerIsGolden(TkInt t) { return engine->TrackerIsGolden(t); }
double SceneViewPhase::GetTrackerDist(TkInt t) { return engine->GetTrackerDist(t); }
int SceneViewPhase::GetTrackerIsPegged(TkInt t) { return engine->GetTrackerIsPegged(t); }
// The engine's call has a fifth argument, fixed at 0 here, so code that reads through the view
// can't choose another value for it.
int SceneViewPhase::GetTrackerHistory(TkInt t, int frame, PoinT& pos, double& merit) {
    return engine->GetTrackerHistory(t, frame, pos, merit, 0);
}
int SceneViewPhase::GetTrackerAxisPolarity(TkInt t) { return engine->GetTrackerAxisPolarity(t); }
int SceneViewPhase::GetPointWorldPos(TkInt t, int frame, Vector& out) {
    return engine->GetPointWorldPos(t, frame, out);
}
// Gives the transform alone. The overload below fills out instead, passes back the engine's int
// result and takes a flag pointer.
Transform SceneViewPhase::GetObjTrans(Pint o, int frame) { return engine->GetObjTrans(o, frame); }
int SceneViewPhase::GetObjTrans(Pint o, int frame, Transform& out, int* flag) {
    return engine->GetObjTrans(o, frame, out, flag);
}
int SceneViewPhase::GetObjSeedTrans(Pint o, int frame, Transform& out, int* flag) {
    return engine->GetObjSeedTrans(o, frame, out, flag);
}
int SceneViewPhase::GetObjSolveTrans(Pint o, int frame, Transform& out, int* flag) {
    return engine->GetObjSolveTrans(o, frame, out, flag);
}
int SceneViewPhase::GetObjXFKey(Pint o, int frame, OldTransformKey& out, int mode) {
    return engine->GetObjXFKey(o, frame, out, mode);
}
double SceneViewPhase::GetShotRate(ShInt s) { return engine->GetShotRate(s); }
double SceneViewPhase::GetShotBiasTime(ShInt s) { return engine->GetShotBiasTime(s); }
int SceneViewPhase::GetSolverStartFrame(Pint o) { return engine->GetSolverStartFrame(o); }
int SceneViewPhase::GetSolverEndFrame(Pint o) { return engine->GetSolverEndFrame(o); }
double SceneViewPhase::GetSolverSceneError(Pint o) { return engine->GetSolverSceneError(o); }
int SceneViewPhase::GetObjHasHistory(Pint o, int list) { return engine->GetObjHasHistory(o, list); }
int SceneViewPhase::GetObjHasFOVHistory(Pint o) { return engine->GetObjHasFOVHistory(o); }
// mode is handed on as given. SavePhaseToScene passes kPathSolved and zeroes the key first, so a
// field the engine doesn't fill still has known content.
int SceneViewPhase::GetObjHex(Pint o, int frame, HexKey& out, int mode) {
    return engine->GetObjHex(o, frame, out, mode);
}
int SceneViewPhase::GetObjSolveFOV(Pint o, int frame, double& fov) {
    return engine->GetObjSolveFOV(o, frame, fov);
}
int SceneViewPhase::GetObjSolveFOVKeyType(Pint o, int frame) {
    return engine->GetObjSolveFOVKeyType(o, frame);
}
int SceneViewPhase::GetObjLensModel(Pint o, int frame, SolverLensModel& out) {
    return engine->GetObjLensModel(o, frame, out);
}
double SceneViewPhase::GetObjDistort(Pint o) { return engine->GetObjDistort(o); }
double SceneViewPhase::GetObjCubic(Pint o) { return engine->GetObjCubic(o); }
double SceneViewPhase::GetObjQuartic(Pint o) { return engine->GetObjQuartic(o); }
PoinT SceneViewPhase::GetObjLensCenter(Pint o) { return engine->GetObjLensCenter(o); }
double SceneViewPhase::GetObjEccentricity(Pint o) { return engine->GetObjEccentricity(o); }
double SceneViewPhase::GetObjSquashFOV(Pint o) { return engine->GetObjSquashFOV(o); }
double SceneViewPhase::GetObjSquashSlope(Pint o) { return engine->GetObjSquashSlope(o); }
double SceneViewPhase::GetObjSolvedRolling(Pint o) { return engine->GetObjSolvedRolling(o); }
// Works at a frame, not at a key index. To read key k, first turn it into a frame with
// ObjAdvLensParmKeyFrame; if key 2 stands on frame 50, the call needs 50.
double SceneViewPhase::GetObjAdvLensParm(int p, Pint o, int frame) {
    return engine->GetObjAdvLensParm(p, o, frame);
}
double SceneViewPhase::GetObjAnamorphDistance(Pint o, int frame) {
    return engine->GetObjAnamorphDistance(o, frame);
}
int SceneViewPhase::NSelected() { return engine->NSelected(); }
// i is a position in the selection and the result a tracker index, which is what IsSelected takes.
// With two trackers selected, i runs over 0 and 1.
TkInt SceneViewPhase::Selected(int i) { return engine->Selected(i); }
int SceneViewPhase::IsSelected(TkInt t) { return engine->IsSelected(t); }
int SceneViewPhase::GetTrackerAxisLock(TkInt t) { return engine->GetTrackerAxisLock(t); }
Vector SceneViewPhase::GetTrackerSeedPos(TkInt t) { return engine->GetTrackerSeedPos(t); }
TkInt SceneViewPhase::GetTrackerLink(TkInt t) { return engine->GetTrackerLink(t); }
Vector SceneViewPhase::GetTrackerSolvePos(TkInt t) { return engine->GetTrackerSolvePos(t); }
// The index is named frame, but SavePhaseToScene walks it from 0 up to the path length, without
// adding the shot's start frame.
int SceneViewPhase::GetTrackerIndividualPath(TkInt t, int frame, Vector* out) {
    return engine->GetTrackerIndividualPath(t, frame, out);
}
int SceneViewPhase::GetTrackerIndividualPathLength(TkInt t) {
    return engine->GetTrackerIndividualPathLength(t);
}
double SceneViewPhase::GetTrackerError(TkInt t) { return engine->GetTrackerError(t); }
int SceneViewPhase::GetTrackerIsSolved(TkInt t) { return engine->GetTrackerIsSolved(t); }
int SceneViewPhase::GetTrackerWantFar(TkInt t) { return engine->GetTrackerWantFar(t); }
int SceneViewPhase::GetTrackerGotFar(TkInt t) { return engine->GetTrackerGotFar(t); }
int SceneViewPhase::IsZWT(TkInt t) { return engine->IsZWT(t); }
double SceneViewPhase::GetTrackerWeight(TkInt t, int frame) { return engine->GetTrackerWeight(t, frame); }
int SceneViewPhase::IsTrackerWeightAnimated(TkInt t) { return engine->IsTrackerWeightAnimated(t); }
double SceneViewPhase::GetShotStereoChanValue(int c, ShInt s, int frame) {
    return engine->GetShotStereoChanValue(c, s, frame);
}
// A negative answer means the channel has no key on that frame; SavePhaseToScene relies on this to
// decide which scene keys to delete.
int SceneViewPhase::ShotStereoChanValueKeyIdx(int c, ShInt s, int frame) {
    return engine->ShotStereoChanValueKeyIdx(c, s, frame);
}

// ---- The read-write view ----

int PassThruPhase::Run() {
    // Crank gets this view and the address of the engine's solveCancel, so a change to that
    // variable during the run can be seen from inside. The unique_ptr frees the Crank after
    // DoCrank has given its result, and also if it throws.
    std::unique_ptr<Crank> crank = std::make_unique<Crank>(this, &engine->solveCancel);
    return crank->DoCrank();
}

// Codes 5 and 6 are answered from the engine and must be tested before the range check, which
// would give 1 for both. Of the rest, 42 gives 1, 100 gives 0, and a negative code gives 1.
int PassThruPhase::TestSF(int code) {
    if (code == 5) return engine->GetRunTextureAfterSolve();
    if (code == 6) return engine->initialSolve;
    return code < 100 ? 1 : 0;
}

// xf is a non-const reference, so a caller can't pass a temporary and should allow for the engine
// changing it.
void PassThruPhase::SetObjSolveTrans(Pint o, int frame, Transform& xf, int status, int keyType) {
    engine->SetObjSolveTrans(o, frame, xf, status, keyType);
}
void PassThruPhase::SetObjXFKey(Pint o, int frame, const OldTransformKey& key, int mode) {
    engine->SetObjXFKey(o, frame, key, mode);
}
void PassThruPhase::ClearAllSolved(int mode, const std::vector<Pint>& asDisabled) {
    engine->ClearAllSolved(mode, asDisabled);
}
// Like the setters around it, this writes without comparing first, so an equal value still reaches
// the engine. SavePhaseToScene does its own comparison before it calls a setter of this kind.
void PassThruPhase::SetShotRate(ShInt s, double v) { engine->SetShotRate(s, v); }
void PassThruPhase::SetShotBiasTime(ShInt s, double v) { engine->SetShotBiasTime(s, v); }
void PassThruPhase::SetSolverStartFrame(Pint o, int v) { engine->SetSolverStartFrame(o, v); }
void PassThruPhase::SetSolverEndFrame(Pint o, int v) { engine->SetSolverEndFrame(o, v); }
void PassThruPhase::SetSolverSceneError(Pint o, double v) { engine->SetSolverSceneError(o, v); }
void PassThruPhase::SetObjHex(Pint o, int frame, const HexKey& key, int mode) {
    engine->SetObjHex(o, frame, key, mode);
}
void PassThruPhase::SetObjSolveFOV(Pint o, int frame, double fov, int status) {
    engine->SetObjSolveFOV(o, frame, fov, status);
}
void PassThruPhase::SetObjSolveFOVKeyType(Pint o, int frame, int keyType) {
    engine->SetObjSolveFOVKeyType(o, frame, keyType);
}
void PassThruPhase::DeleteObjHistory(Pint o) { engine->DeleteObjHistory(o); }
void PassThruPhase::DeleteObjFOVHistory(Pint o) { engine->DeleteObjFOVHistory(o); }
void PassThruPhase::SetObjDistort(Pint o, double v) { engine->SetObjDistort(o, v); }
void PassThruPhase::SetObjCubic(Pint o, double v) { engine->SetObjCubic(o, v); }
void PassThruPhase::SetObjQuartic(Pint o, double v) { engine->SetObjQuartic(o, v); }
void PassThruPhase::SetObjLensCenter(Pint o, PoinT v) { engine->SetObjLensCenter(o, v); }
void PassThruPhase::SetObjEccentricity(Pint o, double v) { engine->SetObjEccentricity(o, v); }
void PassThruPhase::SetObjSquashFOV(Pint o, double v) { engine->SetObjSquashFOV(o, v); }
void PassThruPhase::SetObjSquashSlope(Pint o, double v) { engine->SetObjSquashSlope(o, v); }
void PassThruPhase::SetObjSolvedRolling(Pint o, double v) { engine->SetObjSolvedRolling(o, v); }
// Comes before a series of SetObjAdvLensParm calls when a whole channel is replaced, as in
// SavePhaseToScene. Keys to be kept must be read out beforehand, since this view reads the same
// channel that is being reset.
void PassThruPhase::ResetObjAdvLensParm(int p, Pint o) { engine->ResetObjAdvLensParm(p, o); }
void PassThruPhase::SetObjAdvLensParm(int p, Pint o, int frame, double v) {
    engine->SetObjAdvLensParm(p, o, frame, v);
}
void PassThruPhase::ResetObjAnamorphDistance(Pint o) { engine->ResetObjAnamorphDistance(o); }
void PassThruPhase::SetObjAnamorphDistance(Pint o, int frame, double v) {
    engine->SetObjAnamorphDistance(o, frame, v);
}
void PassThruPhase::SetSelected(TkInt t, int on) { engine->SetSelected(t, on); }
void PassThruPhase::ClearSelection() { engine->ClearSelection(); }
void PassThruPhase::SetTrackerAxisLock(TkInt t, int bits) { engine->SetTrackerAxisLock(t, bits); }
void PassThruPhase::SetTrackerSeedPos(TkInt t, const Vector& p) { engine->SetTrackerSeedPos(t, p); }
void PassThruPhase::SetTrackerLink(TkInt t, TkInt link) { engine->SetTrackerLink(t, link); }
// state travels with the position, so moving a point without changing its state means reading
// GetTrackerIsSolved and passing that back.
void PassThruPhase::SetTrackerSolvePos(TkInt t, const Vector& p, int state) {
    engine->SetTrackerSolvePos(t, p, state);
}
// Writes one entry. To make a path shorter, call ClearTrackerIndividualPath first, or entries past
// the new end stay.
void PassThruPhase::SetTrackerIndividualPath(TkInt t, int frame, const Vector& p, int status) {
    engine->SetTrackerIndividualPath(t, frame, p, status);
}
void PassThruPhase::ClearTrackerIndividualPath(TkInt t) { engine->ClearTrackerIndividualPath(t); }
void PassThruPhase::SetTrackerError(TkInt t, double v) { engine->SetTrackerError(t, v); }
void PassThruPhase::SetTrackerWantFar(TkInt t, int v) { engine->SetTrackerWantFar(t, v); }
void PassThruPhase::SetTrackerGotFar(TkInt t, int v) { engine->SetTrackerGotFar(t, v); }
void PassThruPhase::SetIsZWT(TkInt t, int v) { engine->SetIsZWT(t, v); }
// Takes a factor and no frame, where GetTrackerWeight deals in the weight at one frame.
void PassThruPhase::ChopTrackerWeight(TkInt t, double factor) { engine->ChopTrackerWeight(t, factor); }
void PassThruPhase::SetShotStereoChanFixedValue(int c, ShInt s, double v) {
    engine->SetShotStereoChanFixedValue(c, s, v);
}
// seed and updateTrackers are left to the caller, in contrast to CalcFOVSpline below, which fixes
// its last two arguments at 0 and 1, the same values SavePhaseToScene passes.
void PassThruPhase::CalcPathSpline(Pint o, int seed, int updateTrackers) {
    engine->CalcPathSpline(o, seed, updateTrackers);
}
void PassThruPhase::CalcFOVSpline(Pint o) { engine->CalcFOVSpline(o, 0, 1); }

void PassThruPhase::UpdateZWT(Pint o) { engine->UpdateZWT(o); }

// Several ints stand in a row, so an exchanged pair would compile unnoticed; the order here is the
// one the engine's call takes.
void PassThruPhase::StereoPanSet(ShInt s, int first, int last, int side, int flags, int mode) {
    engine->StereoPanSet(s, first, last, side, flags, mode);
}
