#pragma once
// BasePhase: the base of every stored phase kind. A getter answers from the
// phase's own override in its record when there is one, and otherwise asks
// input 0 the same question; a setter stores into the phase's own record
// only, never into the scene. A chain of phases is a chain of overlays that
// ends in a LeafPhase.
//
// Override columns of the record are tables indexed by the item they speak
// about (shot, object or tracker index); an entry counts only when it holds
// the value type listed in base_phase.cpp. Setters that store for an item
// first write the item's id into the family's marker column (32, 64, 96).

#include "engine/phases/phase.h"

// Override columns of a phase record.
enum PhaseColumn : int {
    kColShotMark = 32,
    kColShotRate = 33,
    kColShotBias = 34,
    kColStereoFixed = 42,  // + channel 0..5
    kColObjMark = 64,
    kColStartFrame = 65,
    kColEndFrame = 66,
    kColSceneError = 67,
    kColPath = 68,  // table per object, path keys by frame
    kColFOV = 69,   // table per object, FOV keys by frame
    kColDistort = 70,
    kColCubic = 71,
    kColQuartic = 72,
    kColLensCenter = 73,
    kColEccentricity = 74,
    kColSquashFOV = 75,
    kColSquashSlope = 76,
    kColSolvedRolling = 77,
    kColAnamorph = 78,  // key list per object
    kColTrkMark = 96,
    kColAxisLock = 97,
    kColSeedPos = 98,
    kColLink = 99,
    kColSolvePos = 100,
    kColSolved = 101,
    kColError = 102,
    kColWantFar = 103,
    kColGotFar = 104,
    kColIndividualPath = 105,  // table per tracker, path points by frame
    kColWeightFactor = 106,
    kColZWT = 107,
    kColAdvLens = 128,  // + parameter 0..127, key list per object
};

class BasePhase : public Phase {
public:
    // With index >= 0, input 0 is the phase on the record's first slot (with
    // its own chain) or a LeafPhase; with index -1 there is none.
    BasePhase(CvxI* engine, int index) : BasePhase(engine, index, 0) {}
    // The same with the phase on input slot inputSlot as input 0.
    BasePhase(CvxI* engine, int index, int inputSlot);
    ~BasePhase() override;

    // ---- Identity, graph, running ----
    void Construct() override {}
    void GetKindName(RString& out) override;
    void GetCategory(RString& out) override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return -1; }
    void GetName(RString& out) override;
    void GetDescription(RString& out) override;
    RUID GetID() override;
    int GetIndex() override { return index; }
    int IsRoot() override;
    int NInput() override;
    Phase* GetInput(int i) override;
    int Run() override;
    int HasBeenRun() override;
    int RunMyself() override { return 1; }
    int TestSF(int code) override { return code < 100 ? 1 : 0; }

    // ---- Getters that only ask input 0 ----
    int GetWantConstraints() override;
    int GetShotStart(ShInt s) override;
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
    int GetObjSeedFOV(Pint o, int frame, double& fov) override;
    int GetObjSeedFOVKeyType(Pint o, int frame) override;
    int GetTrackerIsSeed(TkInt t) override;
    int TrackerIsGolden(TkInt t) override;
    double GetTrackerDist(TkInt t) override;
    int GetTrackerIsPegged(TkInt t) override;
    int GetTrackerHistory(TkInt t, int frame, PoinT& pos, double& merit) override;
    int GetTrackerAxisPolarity(TkInt t) override;
    int IsTrackerWeightAnimated(TkInt t) override;

    // ---- Column getters ----
    double GetShotRate(ShInt s) override;
    double GetShotBiasTime(ShInt s) override;
    double GetShotStereoChanValue(int channel, ShInt s, int frame) override;
    int ShotStereoChanValueKeyIdx(int channel, ShInt s, int frame) override;
    int GetSolverStartFrame(Pint o) override;
    int GetSolverEndFrame(Pint o) override;
    double GetSolverSceneError(Pint o) override;
    double GetObjDistort(Pint o) override;
    double GetObjCubic(Pint o) override;
    double GetObjQuartic(Pint o) override;
    PoinT GetObjLensCenter(Pint o) override;
    double GetObjEccentricity(Pint o) override;
    double GetObjSquashFOV(Pint o) override;
    double GetObjSquashSlope(Pint o) override;
    double GetObjSolvedRolling(Pint o) override;
    int GetObjHasHistory(Pint o, int list) override;
    int GetObjHasFOVHistory(Pint o) override;
    double GetObjAdvLensParm(int parm, Pint o, int frame) override;
    double GetObjAnamorphDistance(Pint o, int frame) override;
    int NSelected() override;
    TkInt Selected(int i) override;
    int IsSelected(TkInt t) override;
    int GetTrackerAxisLock(TkInt t) override;
    Vector GetTrackerSeedPos(TkInt t) override;
    TkInt GetTrackerLink(TkInt t) override;
    Vector GetTrackerSolvePos(TkInt t) override;
    int GetTrackerIsSolved(TkInt t) override;
    double GetTrackerError(TkInt t) override;
    int GetTrackerWantFar(TkInt t) override;
    int GetTrackerGotFar(TkInt t) override;
    int IsZWT(TkInt t) override;
    double GetTrackerWeight(TkInt t, int frame) override;
    int GetTrackerIndividualPathLength(TkInt t) override;

    // ---- Keyed data (base_phase_keyed.cpp) ----
    void FetchKeyed(double* values, int* frames, int count, int flags, int nodeClass, int item,
                    int attribute) override;
    int KeyedOverrides(double*, int*, int, int, int) override { return 0; }
    int GetObjFOV(Pint o, int frame, double& fov) override;
    int GetPointWorldPos(TkInt t, int frame, Vector& out) override;
    Transform GetObjTrans(Pint o, int frame) override;
    int GetObjTrans(Pint o, int frame, Transform& out, int* flag) override;
    int GetObjSeedTrans(Pint o, int frame, Transform& out, int* flag) override;
    int GetObjSolveTrans(Pint o, int frame, Transform& out, int* flag) override;
    int GetObjXFKey(Pint o, int frame, OldTransformKey& out, int mode) override;
    void SetObjSolveTrans(Pint o, int frame, Transform& xf, int status, int keyType) override;
    void SetObjXFKey(Pint o, int frame, const OldTransformKey& key, int mode) override;
    int GetObjHex(Pint o, int frame, HexKey& out, int mode) override;
    int GetObjSolveFOV(Pint o, int frame, double& fov) override;
    int GetObjSolveFOVKeyType(Pint o, int frame) override;
    int GetObjLensModel(Pint o, int frame, SolverLensModel& out) override;
    int GetTrackerIndividualPath(TkInt t, int frame, Vector* out) override;
    void SetObjHex(Pint o, int frame, const HexKey& key, int mode) override;
    void SetObjSolveFOV(Pint o, int frame, double fov, int status) override;
    void SetObjSolveFOVKeyType(Pint o, int frame, int keyType) override;
    void SetTrackerIndividualPath(TkInt t, int frame, const Vector& p, int status) override;

    // ---- Column setters ----
    void ClearAllSolved(int, const std::vector<Pint>&) override {}
    void SetShotRate(ShInt s, double v) override;
    void SetShotBiasTime(ShInt s, double v) override;
    void SetShotStereoChanFixedValue(int channel, ShInt s, double v) override;
    void SetSolverStartFrame(Pint o, int v) override;
    void SetSolverEndFrame(Pint o, int v) override;
    void SetSolverSceneError(Pint o, double v) override;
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
    void DeleteObjHistory(Pint o) override;
    void DeleteObjFOVHistory(Pint o) override;
    void SetSelected(TkInt t, int on) override;
    void ClearSelection() override;
    void SetTrackerAxisLock(TkInt t, int bits) override;
    void SetTrackerSeedPos(TkInt t, const Vector& p) override;
    void SetTrackerLink(TkInt t, TkInt link) override;
    void SetTrackerSolvePos(TkInt t, const Vector& p, int state) override;
    void ClearTrackerIndividualPath(TkInt t) override;
    void SetTrackerError(TkInt t, double v) override;
    void SetTrackerWantFar(TkInt t, int v) override;
    void SetTrackerGotFar(TkInt t, int v) override;
    void SetIsZWT(TkInt t, int v) override;
    void ChopTrackerWeight(TkInt t, double factor) override;
    void CalcPathSpline(Pint o, int seed, int updateTrackers) override;
    void CalcFOVSpline(Pint o) override;
    void UpdateZWT(Pint o) override;
    void StereoPanSet(ShInt s, int first, int last, int side, int flags, int mode) override;

    // Write the item's id into its family's marker column unless it is there.
    void MarkShotRUID(ShInt s);
    void MarkObjRUID(Pint o);
    void MarkTrkRUID(TkInt t);

    // The view this phase overlays (owned).
    Phase* input0 = nullptr;

protected:
    Phase* In();
    // Run's own part, once the inputs are current: the "Working on" line,
    // ClearSolveData, RunMyself and, on success, the has-been-run flag.
    int RunOwnWork();
    // Value type code of the column entry for an item (0 when none).
    int EntryType(int column, int item) const;
    int EntryType(int column, int item, int sub) const;
};
