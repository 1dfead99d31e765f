#pragma once
// Phase: one node of the solve pipeline and, at the same time, the solver's
// whole view of a scene. The solver reads shots, lenses, paths, fields of
// view and trackers only through the getters below and writes its solution
// only through the setters; what it sees depends on the class behind the
// pointer: LeafPhase (the regular scene, read only), PassThruPhase (the
// regular scene, read and write) or a BasePhase kind (its own overrides over
// its input 0).
//
// Structure (shots, objects, trackers, names, sizes) is the same in every
// view, so those questions are plain members that always answer from the
// regular scene; everything a phase may change is virtual.
//
// Phase objects are transient: made for one operation and deleted by whoever
// obtained them. Everything a phase keeps lives in its record (node class 14).

#include <cstdint>
#include <vector>

#include "engine/platform/rstring.h"
#include "engine/platform/transform.h"
#include "engine/scene/handles.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/ruid.h"

class CvxI;
struct GUITxSpec;
struct SolverLensModel;

// First attribute of a phase record's parameters: parameter i is child 256 + i.
constexpr int kPhaseParamBase = 256;

// Results of a run (Phase::Run, RunMyself and the scene solve): 0 failed,
// 1 done; a solve that left frames without a solution is done only in part.
constexpr int kRunPartial = 2;

class Phase {
public:
    Phase(CvxI* engine, int index) : engine(engine), index(index) {}
    virtual ~Phase() = default;
    Phase(const Phase&) = delete;
    Phase& operator=(const Phase&) = delete;

    // ---- Lifetime, identity, graph, running, panel ----
    virtual void Construct() = 0;
    virtual int Upgrade() { return 0; }
    virtual void GetKindName(RString& out) = 0;
    virtual void GetCategory(RString& out) { out = ""; }
    virtual int GetUISpec(GUITxSpec*& table, int axisMode) = 0;
    virtual int GetKind() = 0;
    virtual void GetName(RString& out) = 0;
    virtual void GetDescription(RString& out) = 0;
    virtual RUID GetID() = 0;
    virtual int GetIndex() = 0;
    virtual int IsRoot() = 0;
    virtual int NInput() = 0;
    virtual Phase* GetInput(int i) = 0;
    // "Source" for slot 0, "In<i>" for the others.
    virtual void GetInputName(int i, RString& out);
    // 0 failed, 1 done, kRunPartial when this run or an input's was partial.
    virtual int Run() = 0;
    virtual int HasBeenRun() = 0;
    virtual int RunMyself() = 0;
    // Clears the has-been-run flag and empties the per-entity override
    // columns of the phase's own record; an object without a record touches
    // nothing.
    virtual void ClearSolveData();
    // Copies this view of what the solver can change into the regular
    // scene, writing only values that differ.
    void SavePhaseToScene();
    virtual int TestSF(int code) = 0;
    virtual void VerifyParams() {}
    virtual void Clicked(int) {}
    virtual void RClicked(int) {}

    // ---- Main object and parameters (attribute 9 and 256 + i of the record) ----
    virtual Pint MainObj();
    virtual void SetMainObj(Pint o);
    virtual int NPar();
    virtual void GetParName(int i, RString& out, int axisMode);
    virtual int GetParInfo(int i, GUITxSpec& out, int axisMode);
    virtual double GetParSign(int i, int axisMode);
    virtual void DelPar(int i);
    virtual void AnimPar(int i, double value);
    virtual int IsAnimPar(int i);
    virtual void RescaleAnimPar(int i, double factor);
    virtual int GetParI(int i);
    virtual double GetParD(int i);
    virtual double GetParA(int i, int frame);
    virtual int IsKeyParA(int i, int frame);
    virtual void GetParS(int i, RString& out);
    virtual Pint GetParO(int i);
    virtual TkInt GetParT(int i);
    virtual Mint GetParM(int i);
    virtual void SetParI(int i, int value);
    virtual void SetParD(int i, double value);
    virtual void SetParA(int i, int frame, double value);
    virtual void DelKeyParA(int i, int frame, int flags);
    virtual void SetParS(int i, const char* value);
    virtual void SetParO(int i, Pint o);
    virtual void SetParT(int i, TkInt t);
    virtual void SetParM(int i, Mint m);
    virtual int GetParNSelected();
    virtual TkInt GetParSelected(int k);
    virtual int GetParIsSelected(TkInt t);
    virtual void SetParSelected(TkInt t, int on);
    virtual void SetParClearSelection();

    // ---- Scene view: getters ----
    virtual int GetWantConstraints() = 0;
    virtual int GetShotStart(ShInt s) = 0;
    virtual int GetShotEnd(ShInt s) = 0;
    virtual int GetShotSkipFrame(ShInt s, int frame) = 0;
    virtual int GetShotEnableRolling(ShInt s) = 0;
    virtual double GetShotRollingShutter(ShInt s) = 0;
    virtual int GetShotStereo(ShInt s) = 0;
    virtual int GetShotStereoDominance(ShInt s) = 0;
    virtual Pint OtherStereo(Pint o) = 0;
    virtual int InStereoPair(Pint o) = 0;
    virtual Pint DominantStereo(Pint o) = 0;
    virtual Pint StereoLeft(Pint o) = 0;
    virtual Pint StereoRight(Pint o) = 0;
    virtual int GetShotStereoActuals(Pint camera, int frame, double* six) = 0;
    virtual int GetShotStereoChanMode(int channel, ShInt s) = 0;
    virtual double GetShotStereoChanWeight(int channel, ShInt s, int frame) = 0;
    virtual int GetStereoAxisLock(ShInt s, int frame) = 0;
    virtual int GetObjLensMode(Pint o) = 0;
    virtual int GetObjCalcDistort(Pint o) = 0;
    virtual int GetObjAdvLensType(Pint o) = 0;
    virtual int GetObjAdvLensParmMode(int parm, Pint o) = 0;
    virtual int ObjAdvLensParmNumKey(int parm, Pint o) = 0;
    virtual int ObjAdvLensParmKeyIdx(int parm, Pint o, int frame) = 0;
    virtual int ObjAdvLensParmKeyFrame(int parm, Pint o, int key) = 0;
    virtual int GetObjAnamorphDistanceMode(Pint o) = 0;
    virtual int ObjAnamorphDistanceNumKey(Pint o) = 0;
    virtual int ObjAnamorphDistanceKeyIdx(Pint o, int frame) = 0;
    virtual int ObjAnamorphDistanceKeyFrame(Pint o, int key) = 0;
    virtual double GetObjIdentiWeight(Pint o) = 0;
    virtual double GetObjDistanceConstraint(Pint o, int frame) = 0;
    virtual int GetObjFilterMode(Pint o) = 0;
    virtual double GetObjFilterFrequency(Pint o, int frame) = 0;
    virtual double GetObjFilterStrength(Pint o, int frame) = 0;
    virtual int GetSolverMode(Pint o) = 0;
    virtual int GetSolverAutoMode(Pint o) = 0;
    virtual int GetSolverEffort(Pint o) = 0;
    virtual int GetSolverStartAuto(Pint o) = 0;
    virtual int GetSolverEndAuto(Pint o) = 0;
    virtual double GetObjWorldSize(Pint o) = 0;
    virtual double GetObjWeight(Pint o) = 0;
    virtual int GetSolverNoFarConvert(Pint o) = 0;
    virtual int GetSolverTransition(Pint o) = 0;
    virtual int GetSolverAxisLockStatus(Pint o) = 0;
    virtual int GetSolverAxisLock(Pint o, int frame) = 0;
    virtual double GetSoftLockWeight(int axis, Pint o, int frame) = 0;
    virtual void FetchKeyed(double* values, int* frames, int count, int flags, int nodeClass, int item,
                            int attribute) = 0;
    virtual int KeyedOverrides(double* values, int* frames, int count, int flags, int nodeClass) = 0;
    virtual int GetObjFOV(Pint o, int frame, double& fov) = 0;
    virtual int GetObjSeedFOV(Pint o, int frame, double& fov) = 0;
    virtual int GetObjSeedFOVKeyType(Pint o, int frame) = 0;
    virtual int GetTrackerIsSeed(TkInt t) = 0;
    virtual int TrackerIsGolden(TkInt t) = 0;
    virtual double GetTrackerDist(TkInt t) = 0;
    virtual int GetTrackerIsPegged(TkInt t) = 0;
    virtual int GetTrackerHistory(TkInt t, int frame, PoinT& pos, double& merit) = 0;
    virtual int GetTrackerAxisPolarity(TkInt t) = 0;
    virtual int GetPointWorldPos(TkInt t, int frame, Vector& out) = 0;
    virtual Transform GetObjTrans(Pint o, int frame) = 0;
    virtual int GetObjTrans(Pint o, int frame, Transform& out, int* flag) = 0;
    virtual int GetObjSeedTrans(Pint o, int frame, Transform& out, int* flag) = 0;
    virtual int GetObjSolveTrans(Pint o, int frame, Transform& out, int* flag) = 0;
    virtual int GetObjXFKey(Pint o, int frame, OldTransformKey& out, int mode) = 0;
    virtual void SetObjSolveTrans(Pint o, int frame, Transform& xf, int status, int keyType) = 0;
    virtual void SetObjXFKey(Pint o, int frame, const OldTransformKey& key, int mode) = 0;
    virtual double GetShotRate(ShInt s) = 0;
    virtual double GetShotBiasTime(ShInt s) = 0;
    virtual int GetSolverStartFrame(Pint o) = 0;
    virtual int GetSolverEndFrame(Pint o) = 0;
    virtual double GetSolverSceneError(Pint o) = 0;
    virtual int GetObjHasHistory(Pint o, int list) = 0;
    virtual int GetObjHasFOVHistory(Pint o) = 0;
    virtual int GetObjHex(Pint o, int frame, HexKey& out, int mode) = 0;
    virtual int GetObjSolveFOV(Pint o, int frame, double& fov) = 0;
    virtual int GetObjSolveFOVKeyType(Pint o, int frame) = 0;
    // 0 when the object's lens type names no model (the type is passed on as stored).
    virtual int GetObjLensModel(Pint o, int frame, SolverLensModel& out) = 0;
    virtual double GetObjDistort(Pint o) = 0;
    virtual double GetObjCubic(Pint o) = 0;
    virtual double GetObjQuartic(Pint o) = 0;
    virtual PoinT GetObjLensCenter(Pint o) = 0;
    virtual double GetObjEccentricity(Pint o) = 0;
    virtual double GetObjSquashFOV(Pint o) = 0;
    virtual double GetObjSquashSlope(Pint o) = 0;
    virtual double GetObjSolvedRolling(Pint o) = 0;
    virtual double GetObjAdvLensParm(int parm, Pint o, int frame) = 0;
    virtual double GetObjAnamorphDistance(Pint o, int frame) = 0;
    virtual int NSelected() = 0;
    virtual TkInt Selected(int i) = 0;
    virtual int IsSelected(TkInt t) = 0;
    virtual int GetTrackerAxisLock(TkInt t) = 0;
    virtual Vector GetTrackerSeedPos(TkInt t) = 0;
    virtual TkInt GetTrackerLink(TkInt t) = 0;
    virtual Vector GetTrackerSolvePos(TkInt t) = 0;
    virtual int GetTrackerIndividualPath(TkInt t, int frame, Vector* out) = 0;
    virtual int GetTrackerIndividualPathLength(TkInt t) = 0;
    virtual double GetTrackerError(TkInt t) = 0;
    virtual int GetTrackerIsSolved(TkInt t) = 0;
    virtual int GetTrackerWantFar(TkInt t) = 0;
    virtual int GetTrackerGotFar(TkInt t) = 0;
    virtual int IsZWT(TkInt t) = 0;
    virtual double GetTrackerWeight(TkInt t, int frame) = 0;
    virtual int IsTrackerWeightAnimated(TkInt t) = 0;
    virtual double GetShotStereoChanValue(int channel, ShInt s, int frame) = 0;
    virtual int ShotStereoChanValueKeyIdx(int channel, ShInt s, int frame) = 0;

    // ---- Scene view: setters and recomputations ----
    // Objects in asDisabled are cleared as Disabled ones are, whatever their
    // stored mode (a solve sets aside objects it cannot use).
    virtual void ClearAllSolved(int mode, const std::vector<Pint>& asDisabled) = 0;
    virtual void SetShotRate(ShInt s, double v) = 0;
    virtual void SetShotBiasTime(ShInt s, double v) = 0;
    virtual void SetSolverStartFrame(Pint o, int v) = 0;
    virtual void SetSolverEndFrame(Pint o, int v) = 0;
    virtual void SetSolverSceneError(Pint o, double v) = 0;
    virtual void SetObjHex(Pint o, int frame, const HexKey& key, int mode) = 0;
    virtual void SetObjSolveFOV(Pint o, int frame, double fov, int status) = 0;
    virtual void SetObjSolveFOVKeyType(Pint o, int frame, int keyType) = 0;
    virtual void DeleteObjHistory(Pint o) = 0;
    virtual void DeleteObjFOVHistory(Pint o) = 0;
    virtual void SetObjDistort(Pint o, double v) = 0;
    virtual void SetObjCubic(Pint o, double v) = 0;
    virtual void SetObjQuartic(Pint o, double v) = 0;
    virtual void SetObjLensCenter(Pint o, PoinT v) = 0;
    virtual void SetObjEccentricity(Pint o, double v) = 0;
    virtual void SetObjSquashFOV(Pint o, double v) = 0;
    virtual void SetObjSquashSlope(Pint o, double v) = 0;
    virtual void SetObjSolvedRolling(Pint o, double v) = 0;
    virtual void ResetObjAdvLensParm(int parm, Pint o) = 0;
    virtual void SetObjAdvLensParm(int parm, Pint o, int frame, double v) = 0;
    virtual void ResetObjAnamorphDistance(Pint o) = 0;
    virtual void SetObjAnamorphDistance(Pint o, int frame, double v) = 0;
    virtual void SetSelected(TkInt t, int on) = 0;
    virtual void ClearSelection() = 0;
    virtual void SetTrackerAxisLock(TkInt t, int bits) = 0;
    virtual void SetTrackerSeedPos(TkInt t, const Vector& p) = 0;
    virtual void SetTrackerLink(TkInt t, TkInt link) = 0;
    virtual void SetTrackerSolvePos(TkInt t, const Vector& p, int state) = 0;
    virtual void SetTrackerIndividualPath(TkInt t, int frame, const Vector& p, int status) = 0;
    virtual void ClearTrackerIndividualPath(TkInt t) = 0;
    virtual void SetTrackerError(TkInt t, double v) = 0;
    virtual void SetTrackerWantFar(TkInt t, int v) = 0;
    virtual void SetTrackerGotFar(TkInt t, int v) = 0;
    virtual void SetIsZWT(TkInt t, int v) = 0;
    virtual void ChopTrackerWeight(TkInt t, double factor) = 0;
    virtual void SetShotStereoChanFixedValue(int channel, ShInt s, double v) = 0;
    virtual void CalcPathSpline(Pint o, int seed, int updateTrackers) = 0;
    virtual void CalcFOVSpline(Pint o) = 0;
    virtual void UpdateZWT(Pint o) = 0;

    // ---- Utility operations: they work through this phase's own getters and
    // setters, so they act on whatever view they are called on ----
    // Scales o about the origin by s, then applies T, as this view presents
    // it (see ApplyTransform in phase.cpp); always 0.
    virtual int ApplyTransform(Pint o, int frame, double s, const Transform& T, int mode);
    // The one other object o's trackers link to; -1 for none or several.
    virtual Pint IndirectFrom(Pint o);
    virtual void FilterPathTrack(Pint o, int first, int last);
    virtual void FilterDistanceTrack(Pint o, int first, int last);
    virtual void FilterFOVTrack(Pint o, int first, int last);
    virtual void CalcTrackerIndividualPath(TkInt t);
    // Zero-weighted tracker triangulation from this view's solved paths
    // (defined with the solver numerics). RunZWT dispatches to the stereo
    // pair form when the tracker has a partner and to the 360-degree form on
    // a 360-degree shot; a negative partner is looked up.
    virtual void RunZWT(TkInt t);
    virtual void RunVRZWT(TkInt t);
    virtual void RunStereoZWT(TkInt t, TkInt partner);
    virtual void StereoPanSet(ShInt s, int first, int last, int side, int flags, int mode) = 0;

    // ---- Structure: always the regular scene ----
    ShInt GetObjShot(Pint o);
    int NObj();
    double GetShotAspect(ShInt s);
    int NShot();
    int GetWidth(ShInt s);
    int GetHeight(ShInt s);
    int GetShotLength(ShInt s);
    int GetShotIsSurvey(ShInt s);
    int GetShotSync(ShInt s);
    Pint GetShotCamera(ShInt s);
    void GetObjName(Pint o, RString& out);
    Pint GetObjParent(Pint o);
    Pint GetObjEffCamera(Pint o);
    int GetObjIsCamera(Pint o);
    int TNTracker();
    int NTracker(Pint o);
    TkInt Tracker(Pint o, int j);
    Pint GetTrackerObject(TkInt t);
    void GetTrackerName(TkInt t, RString& out);
    TkInt OppiTracker(TkInt t);

    // ---- On the phase itself ----
    // Empties the table or list at attr of the own record in one deletion;
    // an empty column is left alone.
    void ResetNodeList(int attr);
    // Union of the object's path axis locks over its shot, with bits 12-23
    // the axes whose lock varies.
    int RegenerateSolverAxisLockStatus(Pint o);
    // The tracker's world position from its solve position at the frame; 1.
    int SolvePosToWorld(TkInt t, int frame, Vector& out);

    CvxI* engine;  // null only in an object made to ask a kind's identity
    int index;     // record index in node class 14; -1 without a record

protected:
    // True when the object stands for a stored record of an engine.
    bool HasRecord() const { return engine && index >= 0; }
};

// Brings every spinner parameter of the phase back into its table row's range
// (a value that is not a finite number takes the row's default; animated keys
// alike), then runs the kind's own VerifyParams; the number of values changed.
// Pasting and opening call it: outside text must not size a kind's loops.
int VerifyPhaseParams(Phase* phase);
