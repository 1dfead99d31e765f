/*
 * Presents the regular scene through the same Phase interface that pipeline stages have, so code
 * written for a Phase can work straight on the scene. The shared base answers questions about
 * identity, inputs and run state with fixed values, because no phase record stands behind it, and
 * declares the data getters once for both views. The derived classes add their names, Run and the
 * setters, and it is there that they differ: one drops what it is given, the other carries it out.
 * Neither class adds a data member.
 */
#pragma once
// The two views of the regular scene itself, without a phase record:
// LeafPhase reads the scene and ignores every write (it ends every input
// chain); PassThruPhase reads and writes the scene (what a solve without a
// pipeline runs on). Both are stateless; any number may exist at once.

#include "engine/phases/phase.h"

// The getters both views share: each asks the regular-scene accessor of the
// same name.
class SceneViewPhase : public Phase {
public:
    // The -1 goes where a phase with a record passes its own index, and GetIndex below answers the
    // same number.
    explicit SceneViewPhase(CvxI* engine) : Phase(engine, -1) {}

    void Construct() override {}
    int Upgrade() override { return 0; }
    void GetCategory(RString& out) override { out = ""; }
    // Hands back a null table together with a count of 0, so a caller that loops by the count
    // never touches the pointer. In phases that have a table, the return value is the number of
    // its entries.
    int GetUISpec(GUITxSpec*& table, int) override {
        table = nullptr;
        return 0;
    }
    int GetKind() override { return -1; }
    // Here 0 means no id, while the kind and the index use -1 for none. Do not test one with the
    // other's value.
    RUID GetID() override { return 0; }
    int GetIndex() override { return -1; }
    int IsRoot() override { return 0; }
    // No inputs, so a walk up a chain ends at this view. A loop bounded by NInput never gets as
    // far as the null that GetInput returns.
    int NInput() override { return 0; }
    Phase* GetInput(int) override { return nullptr; }
    // The scene's data is there without a run, so the view counts as run from the start.
    int HasBeenRun() override { return 1; }
    // Succeeds without doing any work. PassThruPhase overrides Run but not this, so on that view
    // too RunMyself solves nothing and only Run does.
    int RunMyself() override { return 1; }
    // Says yes to every code below 100 and no from 100 up: 99 gives 1 and 100 gives 0.
    // PassThruPhase overrides this for codes that depend on settings.
    int TestSF(int code) override { return code < 100 ? 1 : 0; }

    int GetWantConstraints() override;
    int GetShotStart(ShInt s) override;
    // The end frame belongs to the shot. A shot of frames 0 to 9 answers 9, which is why
    // CalcTrackerIndividualPath adds 1 to it to get its loop bound.
    int GetShotEnd(ShInt s) override;
    int GetShotSkipFrame(ShInt s, int frame) override;
    int GetShotEnableRolling(ShInt s) override;
    double GetShotRollingShutter(ShInt s) override;
    int GetShotStereo(ShInt s) override;
    int GetShotStereoDominance(ShInt s) override;
    Pint OtherStereo(Pint o) override;
    int InStereoPair(Pint o) override;
    Pint DominantStereo(Pint o) override;
    Pint StereoLeft(Pint o) override;
    Pint StereoRight(Pint o) override;
    int GetShotStereoActuals(Pint camera, int frame, double* six) override;
    int GetShotStereoChanMode(int channel, ShInt s) override;
    double GetShotStereoChanWeight(int channel, ShInt s, int frame) override;
    int GetStereoAxisLock(ShInt s, int frame) override;
    int GetObjLensMode(Pint o) override;
    int GetObjCalcDistort(Pint o) override;
    int GetObjAdvLensType(Pint o) override;
    // The parameter number comes before the object here and in the calls like it, while other
    // getters take the object first. A Pint can be passed as an int, so keep an eye on the order.
    int GetObjAdvLensParmMode(int parm, Pint o) override;
    int ObjAdvLensParmNumKey(int parm, Pint o) override;
    int ObjAdvLensParmKeyIdx(int parm, Pint o, int frame) override;
    int ObjAdvLensParmKeyFrame(int parm, Pint o, int key) override;
    int GetObjAnamorphDistanceMode(Pint o) override;
    int ObjAnamorphDistanceNumKey(Pint o) override;
    int ObjAnamorphDistanceKeyIdx(Pint o, int frame) override;
    int ObjAnamorphDistanceKeyFrame(Pint o, int key) override;
    double GetObjIdentiWeight(Pint o) override;
    double GetObjDistanceConstraint(Pint o, int frame) override;
    int GetObjFilterMode(Pint o) override;
    double GetObjFilterFrequency(Pint o, int frame) override;
    double GetObjFilterStrength(Pint o, int frame) override;
    int GetSolverMode(Pint o) override;
    int GetSolverAutoMode(Pint o) override;
    int GetSolverEffort(Pint o) override;
    int GetSolverStartAuto(Pint o) override;
    int GetSolverEndAuto(Pint o) override;
    double GetObjWorldSize(Pint o) override;
    double GetObjWeight(Pint o) override;
    int GetSolverNoFarConvert(Pint o) override;
    int GetSolverTransition(Pint o) override;
    int GetSolverAxisLockStatus(Pint o) override;
    int GetSolverAxisLock(Pint o, int frame) override;
    double GetSoftLockWeight(int axis, Pint o, int frame) override;
    // values and frames run in parallel: values[i] is the answer for frames[i], so both need count
    // entries. nodeClass, item and attribute together name the channel that is asked for.
    void FetchKeyed(double* values, int* frames, int count, int flags, int nodeClass, int item,
                    int attribute) override;
    // Claims no channel. A phase kind that answers some channels itself returns a nonzero number
    // here, as SoftLockPhase does in the tests.
    int KeyedOverrides(double*, int*, int, int, int) override { return 0; }
    // The field of view comes back through fov, and the return value is the key status of the
    // frame. Compare it with kKeySet to tell a real key from a computed value.
    int GetObjFOV(Pint o, int frame, double& fov) override;
    int GetObjSeedFOV(Pint o, int frame, double& fov) override;
    int GetObjSeedFOVKeyType(Pint o, int frame) override;
    int GetTrackerIsSeed(TkInt t) override;
    int TrackerIsGolden(TkInt t) override;
    double GetTrackerDist(TkInt t) override;
    int GetTrackerIsPegged(TkInt t) override;
    int GetTrackerHistory(TkInt t, int frame, PoinT& pos, double& merit) override;
    int GetTrackerAxisPolarity(TkInt t) override;
    // An answer of 0 means there is no position, as for an unsolved tracker, so look at the return
    // value before using out.
    int GetPointWorldPos(TkInt t, int frame, Vector& out) override;
    // This overload gives just the transform, and the next one also reports a status. By the C++
    // hiding rule, a class that overrides one of the two hides the other for calls made through
    // its own type.
    Transform GetObjTrans(Pint o, int frame) override;
    int GetObjTrans(Pint o, int frame, Transform& out, int* flag) override;
    int GetObjSeedTrans(Pint o, int frame, Transform& out, int* flag) override;
    int GetObjSolveTrans(Pint o, int frame, Transform& out, int* flag) override;
    int GetObjXFKey(Pint o, int frame, OldTransformKey& out, int mode) override;
    double GetShotRate(ShInt s) override;
    double GetShotBiasTime(ShInt s) override;
    int GetSolverStartFrame(Pint o) override;
    int GetSolverEndFrame(Pint o) override;
    double GetSolverSceneError(Pint o) override;
    int GetObjHasHistory(Pint o, int list) override;
    int GetObjHasFOVHistory(Pint o) override;
    // mode picks the path: kPathSolved, kPathSeed, or kPathSolvedOrSeed, which falls back to the
    // seed key. The return value is the status of the key found.
    int GetObjHex(Pint o, int frame, HexKey& out, int mode) override;
    int GetObjSolveFOV(Pint o, int frame, double& fov) override;
    int GetObjSolveFOVKeyType(Pint o, int frame) override;
    // Can fail: for a stored lens type that has no model the answer is 0, so the return value must
    // be checked before the model is used.
    int GetObjLensModel(Pint o, int frame, SolverLensModel& out) override;
    double GetObjDistort(Pint o) override;
    double GetObjCubic(Pint o) override;
    double GetObjQuartic(Pint o) override;
    PoinT GetObjLensCenter(Pint o) override;
    double GetObjEccentricity(Pint o) override;
    double GetObjSquashFOV(Pint o) override;
    double GetObjSquashSlope(Pint o) override;
    double GetObjSolvedRolling(Pint o) override;
    double GetObjAdvLensParm(int parm, Pint o, int frame) override;
    double GetObjAnamorphDistance(Pint o, int frame) override;
    int NSelected() override;
    // i counts from 0 up to NSelected() - 1.
    TkInt Selected(int i) override;
    int IsSelected(TkInt t) override;
    int GetTrackerAxisLock(TkInt t) override;
    Vector GetTrackerSeedPos(TkInt t) override;
    TkInt GetTrackerLink(TkInt t) override;
    Vector GetTrackerSolvePos(TkInt t) override;
    int GetTrackerIndividualPath(TkInt t, int frame, Vector* out) override;
    // One more than the last frame the path covers, not a count of keys: a single key at frame 2
    // gives 3.
    int GetTrackerIndividualPathLength(TkInt t) override;
    double GetTrackerError(TkInt t) override;
    int GetTrackerIsSolved(TkInt t) override;
    int GetTrackerWantFar(TkInt t) override;
    int GetTrackerGotFar(TkInt t) override;
    int IsZWT(TkInt t) override;
    double GetTrackerWeight(TkInt t, int frame) override;
    int IsTrackerWeightAnimated(TkInt t) override;
    double GetShotStereoChanValue(int channel, ShInt s, int frame) override;
    // Numbers keys from 1 and answers 0 for a frame without a key, so the result also works as a
    // yes-or-no test.
    int ShotStereoChanValueKeyIdx(int channel, ShInt s, int frame) override;
};

// The read-only view: every setter does nothing.
class LeafPhase : public SceneViewPhase {
public:
    explicit LeafPhase(CvxI* engine) : SceneViewPhase(engine) {}

    void GetKindName(RString& out) override { out = "LeafKind"; }
    void GetName(RString& out) override { out = "LeafPhase"; }
    void GetDescription(RString& out) override { out = "Read-only Access to 'Regular' Scene"; }
    // Reports success at once. A 0 here would stop a run that works its way down from the end of
    // the chain.
    int Run() override { return 1; }

    // The setters return nothing, so a caller gets no sign that its value was dropped, and a read
    // straight after gives the scene's old value.
    void SetObjSolveTrans(Pint, int, Transform&, int, int) override {}
    void SetObjXFKey(Pint, int, const OldTransformKey&, int) override {}
    void ClearAllSolved(int, const std::vector<Pint>&) override {}
    void SetShotRate(ShInt, double) override {}
    void SetShotBiasTime(ShInt, double) override {}
    void SetSolverStartFrame(Pint, int) override {}
    void SetSolverEndFrame(Pint, int) override {}
    void SetSolverSceneError(Pint, double) override {}
    void SetObjHex(Pint, int, const HexKey&, int) override {}
    void SetObjSolveFOV(Pint, int, double, int) override {}
    void SetObjSolveFOVKeyType(Pint, int, int) override {}
    // Deleting, clearing and resetting are writes as well, so they leave the scene's data in
    // place.
    void DeleteObjHistory(Pint) override {}
    void DeleteObjFOVHistory(Pint) override {}
    void SetObjDistort(Pint, double) override {}
    void SetObjCubic(Pint, double) override {}
    void SetObjQuartic(Pint, double) override {}
    void SetObjLensCenter(Pint, PoinT) override {}
    void SetObjEccentricity(Pint, double) override {}
    void SetObjSquashFOV(Pint, double) override {}
    void SetObjSquashSlope(Pint, double) override {}
    void SetObjSolvedRolling(Pint, double) override {}
    void ResetObjAdvLensParm(int, Pint) override {}
    void SetObjAdvLensParm(int, Pint, int, double) override {}
    void ResetObjAnamorphDistance(Pint) override {}
    void SetObjAnamorphDistance(Pint, int, double) override {}
    void SetSelected(TkInt, int) override {}
    void ClearSelection() override {}
    void SetTrackerAxisLock(TkInt, int) override {}
    void SetTrackerSeedPos(TkInt, const Vector&) override {}
    void SetTrackerLink(TkInt, TkInt) override {}
    void SetTrackerSolvePos(TkInt, const Vector&, int) override {}
    // Phase::CalcTrackerIndividualPath is not overridden here. On this view it still reads the
    // keys and works out the spline, and every computed frame then ends in this empty body.
    void SetTrackerIndividualPath(TkInt, int, const Vector&, int) override {}
    void ClearTrackerIndividualPath(TkInt) override {}
    void SetTrackerError(TkInt, double) override {}
    void SetTrackerWantFar(TkInt, int) override {}
    void SetTrackerGotFar(TkInt, int) override {}
    void SetIsZWT(TkInt, int) override {}
    void ChopTrackerWeight(TkInt, double) override {}
    void SetShotStereoChanFixedValue(int, ShInt, double) override {}
    // A spline fill consists of writes to the frames between the keys, so there is nothing for
    // this view to do.
    void CalcPathSpline(Pint, int, int) override {}
    void CalcFOVSpline(Pint) override {}
    void UpdateZWT(Pint) override {}
    void StereoPanSet(ShInt, int, int, int, int, int) override {}
};

// The read-write view: every setter writes the regular scene.
class PassThruPhase : public SceneViewPhase {
public:
    explicit PassThruPhase(CvxI* engine) : SceneViewPhase(engine) {}

    void GetKindName(RString& out) override { out = "PassThruKind"; }
    void GetName(RString& out) override { out = "Overall Scene"; }
    void GetDescription(RString& out) override { out = "Access to 'Regular' Scene"; }
    // Solves the whole scene in place.
    int Run() override;
    // 5: the scene's run-texture-after-solve setting; 6: the engine's
    // initialSolve (after the first-solve treatment, the autoplace setting).
    int TestSF(int code) override;

    // xf is a non-const reference, so the caller needs a named Transform and cannot pass a
    // temporary.
    void SetObjSolveTrans(Pint o, int frame, Transform& xf, int status, int keyType) override;
    void SetObjXFKey(Pint o, int frame, const OldTransformKey& key, int mode) override;
    void ClearAllSolved(int mode, const std::vector<Pint>& asDisabled) override;
    void SetShotRate(ShInt s, double v) override;
    void SetShotBiasTime(ShInt s, double v) override;
    void SetSolverStartFrame(Pint o, int v) override;
    void SetSolverEndFrame(Pint o, int v) override;
    void SetSolverSceneError(Pint o, double v) override;
    void SetObjHex(Pint o, int frame, const HexKey& key, int mode) override;
    // status separates knots from filled frames. A computed value stored as kKeySet would count as
    // a knot in the next spline fill and would no longer be recomputed.
    void SetObjSolveFOV(Pint o, int frame, double fov, int status) override;
    // Type 1 marks a linear key, at which the spline fill ends one segment and starts the next.
    void SetObjSolveFOVKeyType(Pint o, int frame, int keyType) override;
    void DeleteObjHistory(Pint o) override;
    void DeleteObjFOVHistory(Pint o) override;
    void SetObjDistort(Pint o, double v) override;
    void SetObjCubic(Pint o, double v) override;
    void SetObjQuartic(Pint o, double v) override;
    void SetObjLensCenter(Pint o, PoinT v) override;
    void SetObjEccentricity(Pint o, double v) override;
    void SetObjSquashFOV(Pint o, double v) override;
    void SetObjSquashSlope(Pint o, double v) override;
    void SetObjSolvedRolling(Pint o, double v) override;
    void ResetObjAdvLensParm(int parm, Pint o) override;
    void SetObjAdvLensParm(int parm, Pint o, int frame, double v) override;
    void ResetObjAnamorphDistance(Pint o) override;
    void SetObjAnamorphDistance(Pint o, int frame, double v) override;
    void SetSelected(TkInt t, int on) override;
    void ClearSelection() override;
    void SetTrackerAxisLock(TkInt t, int bits) override;
    void SetTrackerSeedPos(TkInt t, const Vector& p) override;
    // A link of -1 means the tracker is linked to nothing.
    void SetTrackerLink(TkInt t, TkInt link) override;
    // state 1 stores the tracker as solved, and 0 leaves it without a usable position.
    void SetTrackerSolvePos(TkInt t, const Vector& p, int state) override;
    void SetTrackerIndividualPath(TkInt t, int frame, const Vector& p, int status) override;
    void ClearTrackerIndividualPath(TkInt t) override;
    void SetTrackerError(TkInt t, double v) override;
    void SetTrackerWantFar(TkInt t, int v) override;
    void SetTrackerGotFar(TkInt t, int v) override;
    void SetIsZWT(TkInt t, int v) override;
    void ChopTrackerWeight(TkInt t, double factor) override;
    void SetShotStereoChanFixedValue(int channel, ShInt s, double v) override;
    // seed matters on this view: BasePhase returns at once when it is set, since a phase keeps no
    // seed path, but the scene does hold one.
    void CalcPathSpline(Pint o, int seed, int updateTrackers) override;
    void CalcFOVSpline(Pint o) override;
    void UpdateZWT(Pint o) override;
    void StereoPanSet(ShInt s, int first, int last, int side, int flags, int mode) override;
};

// New views of the engine's regular scene; the caller deletes them.
LeafPhase* NewLeafPhase(CvxI* engine);
// The tests keep the result in a std::unique_ptr<Phase>, which takes care of the delete.
PassThruPhase* NewPassThru(CvxI* engine);
