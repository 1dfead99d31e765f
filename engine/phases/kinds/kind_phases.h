#pragma once
// The 52 phase kinds. Each is a BasePhase that changes what flows through it
// by overriding single operations and does its own work in RunMyself; the
// factory makes them by kind number through their New functions.

#include <atomic>
#include <vector>

#include "engine/mesh/mesh_geometry.h"
#include "engine/phases/base_phase.h"
#include "engine/platform/tab.h"

// What a kind that cannot run yet answers to RunMyself: one line on the
// solver log naming the kind, and 0, which stops the pipeline there.
int UnbuiltKindRun(Phase* phase);

// Helpers the setting kinds share (solver_setting_phases.cpp).
// The engine's active object, -1 when it names none.
Pint ActiveObject(CvxI* engine);
// The other camera of o's stereo pair as the phase sees it; -1 for none and
// for o below 0.
Pint StereoPartnerOf(Phase* phase, Pint o);
// The engine's current frame into parameter param, as one undo step.
void StoreCurrentFrame(Phase* phase, int param, const char* undoName = "Set frame from current");
// Clamps the start and end frame parameters to the main object's shot.
void ClampFrameParams(Phase* phase, int startParam, int endParam);
// The steps of that clamp on a start and an end frame for a shot of length
// frames.
void ClampFrameRange(int length, int& start, int& end);
// One line on the solver log, the first time said is raised, that the phase's
// mode value is none it knows and its locks pass through unchanged.
void ReportUnknownMode(Phase* phase, std::atomic<bool>& said, int mode);

// The stereo kinds act on one camera pair, named by either of its cameras
// (the main object); queries about other shots get the input's answers.
// The pair's two shots, asked through the phase; 0 when its main object is
// not in a stereo pair.
int StereoPairShots(Phase* phase, ShInt& a, ShInt& b);
// 1 when the phase's pair is affected and s is one of its shots.
int StereoPairHasShot(Phase* phase, ShInt s);
// The main object of a new phase: the effective camera of the active object,
// none without one.
void SetMainToActiveCamera(Phase* phase, CvxI* engine);
// How a tracker solved in two inputs combines, for the splice and blend
// kinds: input k's state stK and far flag farK against input 0's.
enum class TrackerJoin { kKeep, kTake, kMixedMoCap, kMerge };
TrackerJoin JoinTracker(int st0, int stK, int far0, int farK);
// The first (end false) or last frame of shot s over input 0 (in0) and every
// input slot of the phase: the span of a kind that joins several solves.
int ShotSpanOfInputs(Phase* phase, Phase* in0, ShInt s, bool end);
// Queues "<lead><tracker's name>" on the solver log.
void SayTrackerMessage(Phase* phase, const char* lead, TkInt t);
// The stored-tracker buttons: flash the stored trackers that still exist, or
// select them in the scene in place of the active object's selection.
void FlashStoredTrackers(Phase* phase, CvxI* engine);
void ReselectStoredTrackers(Phase* phase, CvxI* engine, const char* undoName = "Reselect the stored trackers");
// Empties the stored list and stores every tracker selected on the active
// object, however many; returns how many (slide_heading_phases.cpp).
int StoreSelectedTrackers(Phase* phase, CvxI* engine);

#define CORVEX_PHASE_KIND(Class, Number)                          \
    class Class : public BasePhase {                              \
    public:                                                       \
        using BasePhase::BasePhase;                               \
        int GetKind() override { return Number; }                 \
        int RunMyself() override { return UnbuiltKindRun(this); } \
    };

// Kinds whose parameter tables are built with the library.
#define CORVEX_TABLED_PHASE_KIND(Class, Number)                   \
    class Class : public BasePhase {                              \
    public:                                                       \
        using BasePhase::BasePhase;                               \
        int GetKind() override { return Number; }                 \
        int GetUISpec(GUITxSpec*& table, int axisMode) override;  \
        int RunMyself() override { return UnbuiltKindRun(this); } \
    };

// The solver step: solves the scene as its input presents it and keeps the
// solution in its own record.
class SolverPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 1; }
    int RunMyself() override;
    int TestSF(int code) override;
    int GetWantConstraints() override;
    int GetSolverEffort(Pint o) override;
    int GetObjSolveFOV(Pint o, int frame, double& fov) override;
    int GetObjSolveFOVKeyType(Pint o, int frame) override;
};

// Passes its input through with the solve of every object that is not kept
// removed and the refine solver modes made from-scratch ones.
class CleanStart : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int Upgrade() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 2; }
    // 1 when the object's solve passes through unchanged (its input's solver
    // mode is Disabled, Individual Mocap or ArboTrack).
    int Keep(Pint o);
    // Keep of the tracker's object.
    int KeepTracker(TkInt t);

    int GetSolverMode(Pint o) override;
    double GetSolverSceneError(Pint o) override;
    int GetObjHasHistory(Pint o, int withSeed) override;
    int GetObjHasFOVHistory(Pint o) override;
    int GetObjHex(Pint o, int frame, HexKey& out, int which) override;
    int GetObjSolveFOV(Pint o, int frame, double& fov) override;
    double GetObjDistort(Pint o) override;
    double GetObjCubic(Pint o) override;
    double GetObjQuartic(Pint o) override;
    double GetObjSolvedRolling(Pint o) override;
    PoinT GetObjLensCenter(Pint o) override;
    double GetObjEccentricity(Pint o) override;
    double GetObjSquashFOV(Pint o) override;
    double GetObjSquashSlope(Pint o) override;
    double GetObjAdvLensParm(int parm, Pint o, int frame) override;
    int GetTrackerAxisLock(TkInt t) override;
    Vector GetTrackerSolvePos(TkInt t) override;
    int GetTrackerIndividualPath(TkInt t, int frame, Vector* out) override;
    int GetTrackerIndividualPathLength(TkInt t) override;
    double GetTrackerError(TkInt t) override;
    int GetTrackerIsSolved(TkInt t) override;
    int GetTrackerGotFar(TkInt t) override;

private:
    // The object and its effective camera are both kept.
    int LensKept(Pint o);
};
// Gives one object a solver mode, optionally disabling or restoring the others.
class SolverModePhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 3; }
    int GetSolverMode(Pint o) override;
};

// Gives one camera's shot, and its stereo partner's, a solve frame range.
class FrameRangePhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 4; }
    void VerifyParams() override;
    void Clicked(int button) override;
    int GetShotStart(ShInt s) override;
    int GetShotEnd(ShInt s) override;

private:
    // 1 when s is the main camera's shot or its stereo partner's.
    int Affects(ShInt s);
    // The stored range clipped to shot s.
    void Range(ShInt s, int& start, int& end);
};

// Gives one object its seeding options.
class SolverOptPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int Upgrade() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 12; }
    void VerifyParams() override;
    void Clicked(int button) override;
    int GetSolverAutoMode(Pint o) override;
    int GetSolverEffort(Pint o) override;
    int GetSolverStartAuto(Pint o) override;
    int GetSolverEndAuto(Pint o) override;
    double GetObjWeight(Pint o) override;
    int GetSolverNoFarConvert(Pint o) override;
    int GetSolverTransition(Pint o) override;
    int GetSolverStartFrame(Pint o) override;
    int GetSolverEndFrame(Pint o) override;
};

// Gives a camera, and its stereo partner, a lens mode and a seed field of view.
class LensModePhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 7; }
    int GetObjLensMode(Pint o) override;
    int GetObjSeedFOV(Pint o, int frame, double& fov) override;

private:
    // 1 for the main camera and its stereo partner.
    int Affects(Pint o);
};

// Switches rolling-shutter compensation of one camera's shot.
class RollShutPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 43; }
    int GetShotEnableRolling(ShInt s) override;
    double GetShotRollingShutter(ShInt s) override;

private:
    ShInt MainShot();
};

// Picks a coordinate system for one camera, into its own record.
class AutoplacePhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 11; }
    int RunMyself() override;
};

// Refines one object (and its stereo partner) to its constraints, every
// other object disabled while the solver runs.
class AlignPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 21; }
    int RunMyself() override;
    int TestSF(int code) override;
    int GetWantConstraints() override { return 1; }
    int GetSolverMode(Pint o) override;

    // 1 only while RunMyself runs the solver; never stored.
    int running = 0;
};

// Recomputes the zero-weighted trackers of one object or of every camera.
class RunZWTPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 23; }
    int RunMyself() override;
};

// Adds, clears or restores the hold bit of a camera over a frame range.
class HoldAdjPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    void GetKindName(RString& out) override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 18; }
    void Clicked(int button) override;
    int GetSolverAxisLockStatus(Pint o) override;
    int GetSolverAxisLock(Pint o, int frame) override;

private:
    std::atomic<bool> unknownModeSaid_{false};
};

// Clears, adds or restores an object's path locks over a frame range, and
// can make its solved path the lock (seed) path there.
class ChgPathLockPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int Upgrade() override;
    void GetKindName(RString& out) override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 9; }
    void Clicked(int button) override;
    int GetSolverAxisLockStatus(Pint o) override;
    int GetSolverAxisLock(Pint o, int frame) override;
    int GetObjHex(Pint o, int frame, HexKey& out, int mode) override;

private:
    std::atomic<bool> unknownModeSaid_{false};
};

// Makes an object's soft path locks hard over a frame range, or restores them.
class PathLockTypePhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    void GetKindName(RString& out) override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 30; }
    void Clicked(int button) override;
    double GetSoftLockWeight(int axis, Pint o, int frame) override;
    int KeyedOverrides(double* values, int* frames, int count, int flags, int nodeClass) override;
};
// The selection kinds store their selection as the phase's override, which
// replaces the upstream selection wholesale for everything downstream.
// Selects the stored trackers that still exist.
class TrackerSelectPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    void GetKindName(RString& out) override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 5; }
    int RunMyself() override;
    void Clicked(int button) override;
};
// Selects all of an object's trackers, or inverts its upstream selection.
class TrackerAdjSelectPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    void GetKindName(RString& out) override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 6; }
    int RunMyself() override;
};
// Suppresses or reintroduces the position locks (and distances) of an
// object's trackers.
class ChgPosLockPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    void GetKindName(RString& out) override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 8; }
    double GetTrackerDist(TkInt t) override;
    int GetTrackerAxisLock(TkInt t) override;
};
// Picks, value by value, the radial distortion and lens centre a camera's
// solve starts from and which of them it calculates.
class SetDistortPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int Upgrade() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 10; }
    int GetObjCalcDistort(Pint o) override;
    double GetObjDistort(Pint o) override;
    double GetObjCubic(Pint o) override;
    double GetObjQuartic(Pint o) override;
    PoinT GetObjLensCenter(Pint o) override;
};
// The tracker kinds change how the selected trackers look downstream; they
// run nothing.
// Seed, golden, ZWT, pegged, far and weight of the selected trackers.
class TrkModePhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int Upgrade() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 13; }
    int GetTrackerIsSeed(TkInt t) override;
    int TrackerIsGolden(TkInt t) override;
    int GetTrackerIsPegged(TkInt t) override;
    int GetTrackerWantFar(TkInt t) override;
    int IsZWT(TkInt t) override;
    double GetTrackerWeight(TkInt t, int frame) override;
    int IsTrackerWeightAnimated(TkInt t) override;
};
// Coordinate setup of the selected trackers (polarity: of every tracker).
class TrkConstrainPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 14; }
    int GetTrackerIsSeed(TkInt t) override;
    int GetTrackerIsPegged(TkInt t) override;
    int GetTrackerAxisPolarity(TkInt t) override;
    int GetTrackerAxisLock(TkInt t) override;
    Vector GetTrackerSeedPos(TkInt t) override;
    TkInt GetTrackerLink(TkInt t) override;
};
// Solve status of the selected trackers.
class TrkSolvePhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 15; }
    int GetTrackerIsSeed(TkInt t) override;
    Vector GetTrackerSeedPos(TkInt t) override;
    Vector GetTrackerSolvePos(TkInt t) override;
    int GetTrackerIndividualPathLength(TkInt t) override;
    int GetTrackerIsSolved(TkInt t) override;
};
// Filters an object's path, distance and field of view when run.
class FilterPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int Upgrade() override;
    void GetKindName(RString& out) override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 16; }
    int RunMyself() override;
    void VerifyParams() override;
    void Clicked(int button) override;
    int GetObjFilterMode(Pint o) override;
    double GetObjFilterFrequency(Pint o, int frame) override;
    double GetObjFilterStrength(Pint o, int frame) override;
};
// Joins further solves of one object, each brought into input 0's frame at
// its join frame, over input 0's path and trackers.
class SpliceObjPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 17; }
    int RunMyself() override;
    void Clicked(int button) override;
    int GetShotStart(ShInt s) override;
    int GetShotEnd(ShInt s) override;
    int GetObjLensMode(Pint o) override;
    // Splices input k into o's path and trackers: 1, or 0 on failure.
    int Splice(Pint o, int k);
    // The scale that brings input k's solve to input 0's at frame f.
    double DetermineScale(Pint o, int k, int f);
};
// Replaces part of a camera's field of view by a constant, with blends.
class FlattenFOVPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 19; }
    int RunMyself() override;
    void VerifyParams() override;
    void Clicked(int button) override;
    int GetObjLensMode(Pint o) override;
};
// Replaces part of an object's path position by a constant, with blends and
// optional solver locks.
class FlattenPathPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 20; }
    int RunMyself() override;
    void VerifyParams() override;
    void Clicked(int button) override;
    int GetSolverAxisLockStatus(Pint o) override;
    int GetSolverAxisLock(Pint o, int frame) override;

private:
    std::atomic<bool> toldMode_{false};  // an unknown lock mode is logged once
};
// Selects an object's trackers by a type test, alone, added or required.
class SelTkByTypePhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 22; }
    int RunMyself() override;
};
// Replaces an object's distance constraints by the solved distances.
class TrackerKeepDistPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 24; }
    double GetTrackerDist(TkInt t) override;
};
// Mixes two solves of one object by an animated factor.
class BlendPathPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int Upgrade() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 25; }
    void GetInputName(int i, RString& out) override;
    int RunMyself() override;
    int GetShotStart(ShInt s) override;
    int GetShotEnd(ShInt s) override;
    int GetObjLensMode(Pint o) override;
    int GetObjSeedFOV(Pint o, int frame, double& fov) override;
    int GetObjSeedFOVKeyType(Pint o, int frame) override;
    int GetObjHex(Pint o, int frame, HexKey& out, int mode) override;
    // Blends input k with input 0 for o: 1, or 0 on failure.
    int Blend(Pint o, int k);
};
class MultiplexPhase;
// Holds, for one forwarded query, the view of the input chosen for a shot,
// tracker or object (node class 1, 2 or 3); destroys it on every way out.
class TMuxPhase {
public:
    TMuxPhase(MultiplexPhase* mux, int handle, int nodeClass);
    ~TMuxPhase();
    TMuxPhase(const TMuxPhase&) = delete;
    TMuxPhase& operator=(const TMuxPhase&) = delete;
    Phase* src = nullptr;
};
// Passes up to two named objects (their trackers and shots too) through from
// the input chosen for each, everything else from the main input.
class MultiplexPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 26; }
    void GetInputName(int i, RString& out) override;
    // A new view of the input chosen for the handle of the node class; the
    // caller deletes it. (The handles are all ints, so one function takes the
    // class instead of one overload per handle type.)
    Phase* Src(int handle, int nodeClass);
    void FetchKeyed(double* values, int* frames, int count, int flags, int nodeClass, int item,
                    int attribute) override;
    int GetShotStart(ShInt s) override;
    int GetShotEnd(ShInt s) override;
    int GetShotSkipFrame(ShInt s, int frame) override;
    int GetShotEnableRolling(ShInt s) override;
    double GetShotRollingShutter(ShInt s) override;
    int GetShotStereo(ShInt s) override;
    int GetShotStereoDominance(ShInt s) override;
    int GetShotStereoChanMode(int channel, ShInt s) override;
    double GetShotStereoChanWeight(int channel, ShInt s, int frame) override;
    int GetStereoAxisLock(ShInt s, int frame) override;
    double GetShotRate(ShInt s) override;
    double GetShotBiasTime(ShInt s) override;
    double GetShotStereoChanValue(int channel, ShInt s, int frame) override;
    int ShotStereoChanValueKeyIdx(int channel, ShInt s, int frame) override;
    Pint OtherStereo(Pint o) override;
    int InStereoPair(Pint o) override;
    Pint DominantStereo(Pint o) override;
    Pint StereoLeft(Pint o) override;
    Pint StereoRight(Pint o) override;
    int GetShotStereoActuals(Pint camera, int frame, double* six) override;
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
    int GetObjFOV(Pint o, int frame, double& fov) override;
    int GetObjSeedFOV(Pint o, int frame, double& fov) override;
    int GetObjSeedFOVKeyType(Pint o, int frame) override;
    int GetSolverStartFrame(Pint o) override;
    int GetSolverEndFrame(Pint o) override;
    double GetSolverSceneError(Pint o) override;
    int GetObjHasHistory(Pint o, int list) override;
    int GetObjHasFOVHistory(Pint o) override;
    int GetObjHex(Pint o, int frame, HexKey& out, int mode) override;
    int GetObjSolveFOV(Pint o, int frame, double& fov) override;
    int GetObjSolveFOVKeyType(Pint o, int frame) override;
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
    int GetTrackerIsSeed(TkInt t) override;
    int TrackerIsGolden(TkInt t) override;
    double GetTrackerDist(TkInt t) override;
    int GetTrackerIsPegged(TkInt t) override;
    int GetTrackerHistory(TkInt t, int frame, PoinT& pos, double& merit) override;
    int GetTrackerAxisPolarity(TkInt t) override;
    int GetPointWorldPos(TkInt t, int frame, Vector& out) override;
    int GetTrackerAxisLock(TkInt t) override;
    Vector GetTrackerSeedPos(TkInt t) override;
    TkInt GetTrackerLink(TkInt t) override;
    Vector GetTrackerSolvePos(TkInt t) override;
    int GetTrackerIndividualPath(TkInt t, int frame, Vector* out) override;
    int GetTrackerIndividualPathLength(TkInt t) override;
    double GetTrackerError(TkInt t) override;
    int GetTrackerIsSolved(TkInt t) override;
    int GetTrackerWantFar(TkInt t) override;
    int GetTrackerGotFar(TkInt t) override;
    int IsZWT(TkInt t) override;
    double GetTrackerWeight(TkInt t, int frame) override;
    int IsTrackerWeightAnimated(TkInt t) override;
};
// Scales a moving object so its stored trackers stand still, or move at a
// constant velocity, over a range of frames.
class ObjMotAnlPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 27; }
    int RunMyself() override;
    void Clicked(int button) override;
};
// Scales a moving object so its stored trackers come closest to a world
// target (a camera tracker or coordinates) on chosen axes.
class MObjMatchPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 28; }
    int RunMyself() override;
    void Clicked(int button) override;
    void UpdInfo();
};
// The ray cast from a camera through a tracker onto a mesh, shared by the
// drop and seed kinds. The working arrays hold one mesh at one frame, as
// MeshSetup left them.
class MeshDropPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    // The mesh's world transform at the frame as this phase sees its object.
    void GetMeshNetTrans(Mint m, int frame, Transform& out);
    void MeshSetup(Mint m, int frame);
    // Distance along the world ray to the nearest face, -1.0 for none.
    double MeshIntersect(const Vector& origin, const Vector& direction);
    // 1 and the world hit of the tracker's ray on the frame, else 0.
    int Intersect(Mint m, TkInt t, int frame, Vector& out);

protected:
    // The run's common checks: the mesh, the input's selected trackers, all
    // on one object, and that object's shot range. 0 after the message.
    int Prepare(Mint& mesh, std::vector<TkInt>& trackers, int& first, int& last);

    int faceCount = 0;
    int vertexCount = 0;
    std::vector<Vector> vertices;  // scaled mesh coordinates
    Vector meshScale;
    std::vector<Face> faces;
    Transform inverseNet;  // world to mesh coordinates
};
// Drops the selected trackers onto a mesh on every frame, as animated
// individual paths.
class DropOnMeshPhase : public MeshDropPhase {
public:
    using MeshDropPhase::MeshDropPhase;
    void Construct() override;
    int Upgrade() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 29; }
    int RunMyself() override;
};
// Sets, channel by channel, the pair's stereo-solving mode.
class StereoModePhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 31; }
    int GetShotStereoChanMode(int channel, ShInt s) override;
};
// Adds, removes or restores stereo axis and hold locks over a frame range.
class StereoLockPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    void GetKindName(RString& out) override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 32; }
    void Clicked(int button) override;
    int GetShotStereoChanMode(int channel, ShInt s) override;
    int GetStereoAxisLock(ShInt s, int frame) override;
    // The lock bits the check boxes choose.
    int LockMask();
};
// Re-places one camera of the pair from the other and the stereo values.
class StereoDuplPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 33; }
    int RunMyself() override;
    void Clicked(int button) override;
};
// Animates the pair's stereo lock values, blended with the incoming ones.
class StereoValuePhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int Upgrade() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 34; }
    int KeyedOverrides(double* values, int* frames, int count, int flags, int nodeClass) override;
    double GetShotStereoChanValue(int channel, ShInt s, int frame) override;

private:
    // The object serves one run: its complaint is logged once.
    bool toldNotPair_ = false;
};
// Takes one camera's field of view and (separately) its lens distortion from
// input 0; everything else flows through from input 1, the held input.
class GrabFOVPhase : public BasePhase {
public:
    GrabFOVPhase(CvxI* engine, int index) : BasePhase(engine, index, 1) {}
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 35; }
    void GetInputName(int i, RString& out) override;
    int GetObjLensMode(Pint o) override;
    int GetObjSeedFOV(Pint o, int frame, double& fov) override;
    int GetObjSeedFOVKeyType(Pint o, int frame) override;
    int GetObjSolveFOV(Pint o, int frame, double& fov) override;
    int GetObjSolveFOVKeyType(Pint o, int frame) override;
    int GetObjHasFOVHistory(Pint o) override;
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

private:
    bool GrabsFOV(Pint o);
    bool GrabsDistort(Pint o);
    // A frame inside the main object's shot as input 0 presents it.
    int Clamped(Phase* first, int frame);
};
// Drops the selected trackers onto a mesh on one frame, as locked seed
// positions, and makes their object solve from seed points.
class SeedFromMeshPhase : public MeshDropPhase {
public:
    using MeshDropPhase::MeshDropPhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 36; }
    int RunMyself() override;
    void Clicked(int button) override;
    int GetSolverMode(Pint o) override;
    int GetTrackerIsSeed(TkInt t) override;
    int GetTrackerIsPegged(TkInt t) override;

private:
    // 1 when this phase's run gave the selected tracker a seed.
    int Seeded(TkInt t);
};
// Scales the scene (or a moving object) to a camera or object travel
// between two frames.
class CamTravelPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 37; }
    int RunMyself() override;
    void Clicked(int button) override;
};
// Scales the scene to a camera height above the ground plane on one frame.
class CamHeightPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 38; }
    int RunMyself() override;
    void Clicked(int button) override;
};
// Scales the scene (or a moving object) to a camera-to-tracker distance on
// one frame.
class CamTkDisPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 39; }
    int RunMyself() override;
    void Clicked(int button) override;
};
// Slides the scene (or a moving object's coordinates) so the mean of the
// stored solved trackers lands on a wanted point.
class SlidePosnPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 40; }
    int RunMyself() override;
    void Clicked(int button) override;
};
// Turns the scene about the vertical through two stored trackers' midpoint
// so the line between them takes a heading.
class SetTkHeadingPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 41; }
    int RunMyself() override;
    void VerifyParams() override;
    void Clicked(int button) override;
    void UpdInfo();
};
// Turns the scene about the camera so the horizon through two stored camera
// trackers is level.
class SetHorizonPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 42; }
    int RunMyself() override;
    void Clicked(int button) override;
    void UpdInfo();
};
// Scales an object (or its camera) so two stored trackers lie a given
// distance apart, optionally as a distance constraint too.
class Tk2TkDisPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int Upgrade() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 44; }
    int RunMyself() override;
    void Clicked(int button) override;
    double GetTrackerDist(TkInt t) override;
    TkInt GetTrackerLink(TkInt t) override;

private:
    // The stored pair A, B (ascending ids), both existing: 1, else 0.
    int Pair(TkInt& a, TkInt& b);
};
// Moves a stretch of an object's path onto its least-squares line.
class LinearPathPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 45; }
    int RunMyself() override;
    void VerifyParams() override;
    void Clicked(int button) override;
    // Least-squares slope of points[i].axis against s[i].
    double Slope(Tab<double>& s, Tab<Vector>& points, int axis, double origin);
    // One refinement of a line direction through centre, in place.
    void Fit(Vector& direction, Tab<Vector>& points, const Vector& centre);
};
// Sets chosen channels of an object's pose on one frame, or carries the
// whole solve there.
class SetPathPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int Upgrade() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 46; }
    int RunMyself() override;
    void Clicked(int button) override;
};
// Replaces (or offsets) an object's seed or solved path by animated
// channels, blended with the incoming path; computed on every read.
class AnimPathPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 47; }
    void Clicked(int button) override;
    int GetObjHex(Pint o, int frame, HexKey& out, int mode) override;
};
// Lays a hand-animated field of view over a camera's seed or solved one.
class AnimFOVPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 48; }
    void Clicked(int button) override;
    int GetObjSeedFOV(Pint o, int frame, double& fov) override;
    int GetObjSeedFOVKeyType(Pint o, int frame) override;
    int GetObjSolveFOV(Pint o, int frame, double& fov) override;
    int GetObjSolveFOVKeyType(Pint o, int frame) override;
};
// Sets or scales an object's distance from its camera along the line of
// sight, on its seed or solved path.
class AnimDistPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 49; }
    void Clicked(int button) override;
    int GetObjHex(Pint o, int frame, HexKey& out, int mode) override;

private:
    // The point the distance is measured from, read through from in mode;
    // 0 when the camera has no value there.
    int Anchor(Phase* from, Pint o, int frame, int mode, Vector& p);
};
// Applies a given scale, rotation and offset to a camera or moving object.
class TransformScenePhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 50; }
    int RunMyself() override;
};
// The stored settings of one view shift: the phase table, two Details
// pages, and the right-clicks of the Details buttons.
class ViewShiftPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int Upgrade() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 51; }
    int RunMyself() override;
    void RClicked(int button) override;
    int GetParInfo(int i, GUITxSpec& out, int axisMode) override;
    // Details page 1 or 2; 0 rows for any other page.
    static int GetDetailsSpec(int page, GUITxSpec*& table);
    // 1 when the output file (parameter 0) may be written: a plain file name,
    // no device or special file, and none of the files the scene reads; else
    // 0 with the reason.
    int CheckOutputFile(RString& why);
    // How many frames a run of these settings writes.
    int OutputFrameCount();
};
// The same for the anamorphic eccentricity, squash slope and squash field
// of view, and the zoom-distortion switch.
class SetAnamorphPhase : public BasePhase {
public:
    using BasePhase::BasePhase;
    void Construct() override;
    int GetUISpec(GUITxSpec*& table, int axisMode) override;
    int GetKind() override { return 52; }
    int GetObjCalcDistort(Pint o) override;
    double GetObjEccentricity(Pint o) override;
    double GetObjSquashFOV(Pint o) override;
    double GetObjSquashSlope(Pint o) override;
};

#undef CORVEX_PHASE_KIND
#undef CORVEX_TABLED_PHASE_KIND

SolverPhase* NewSolverPhase(CvxI* engine, int index);
CleanStart* NewCleanStart(CvxI* engine, int index);
SolverModePhase* NewSolverModePhase(CvxI* engine, int index);
FrameRangePhase* NewFrameRangePhase(CvxI* engine, int index);
TrackerSelectPhase* NewTrackerSelectPhase(CvxI* engine, int index);
TrackerAdjSelectPhase* NewTrackerAdjSelectPhase(CvxI* engine, int index);
LensModePhase* NewLensModePhase(CvxI* engine, int index);
ChgPosLockPhase* NewChgPosLockPhase(CvxI* engine, int index);
ChgPathLockPhase* NewChgPathLockPhase(CvxI* engine, int index);
SetDistortPhase* NewSetDistortPhase(CvxI* engine, int index);
AutoplacePhase* NewAutoplacePhase(CvxI* engine, int index);
SolverOptPhase* NewSolverOptPhase(CvxI* engine, int index);
TrkModePhase* NewTrkModePhase(CvxI* engine, int index);
TrkConstrainPhase* NewTrkConstrainPhase(CvxI* engine, int index);
TrkSolvePhase* NewTrkSolvePhase(CvxI* engine, int index);
FilterPhase* NewFilterPhase(CvxI* engine, int index);
SpliceObjPhase* NewSpliceObjPhase(CvxI* engine, int index);
HoldAdjPhase* NewHoldAdjPhase(CvxI* engine, int index);
FlattenFOVPhase* NewFlattenFOVPhase(CvxI* engine, int index);
FlattenPathPhase* NewFlattenPathPhase(CvxI* engine, int index);
AlignPhase* NewAlignPhase(CvxI* engine, int index);
SelTkByTypePhase* NewSelTkByTypePhase(CvxI* engine, int index);
RunZWTPhase* NewRunZWTPhase(CvxI* engine, int index);
TrackerKeepDistPhase* NewKeepDistPhase(CvxI* engine, int index);
BlendPathPhase* NewBlendPathPhase(CvxI* engine, int index);
MultiplexPhase* NewMultiplexPhase(CvxI* engine, int index);
ObjMotAnlPhase* NewObjMotAnlPhase(CvxI* engine, int index);
MObjMatchPhase* NewMObjMatchPhase(CvxI* engine, int index);
DropOnMeshPhase* NewDropOnMeshPhase(CvxI* engine, int index);
PathLockTypePhase* NewPathLockTypePhase(CvxI* engine, int index);
StereoModePhase* NewStereoModePhase(CvxI* engine, int index);
StereoLockPhase* NewStereoLockPhase(CvxI* engine, int index);
StereoDuplPhase* NewStereoDuplPhase(CvxI* engine, int index);
StereoValuePhase* NewStereoValuePhase(CvxI* engine, int index);
GrabFOVPhase* NewGrabFOVPhase(CvxI* engine, int index);
SeedFromMeshPhase* NewSeedFromMeshPhase(CvxI* engine, int index);
CamTravelPhase* NewCamTravelPhase(CvxI* engine, int index);
CamHeightPhase* NewCamHeightPhase(CvxI* engine, int index);
CamTkDisPhase* NewCamTkDisPhase(CvxI* engine, int index);
SlidePosnPhase* NewSlidePosnPhase(CvxI* engine, int index);
SetTkHeadingPhase* NewSetTkHeadingPhase(CvxI* engine, int index);
SetHorizonPhase* NewSetHorizonPhase(CvxI* engine, int index);
RollShutPhase* NewRollShutPhase(CvxI* engine, int index);
Tk2TkDisPhase* NewTk2TkDisPhase(CvxI* engine, int index);
LinearPathPhase* NewLinearPathPhase(CvxI* engine, int index);
SetPathPhase* NewSetPathPhase(CvxI* engine, int index);
AnimPathPhase* NewAnimPathPhase(CvxI* engine, int index);
AnimFOVPhase* NewAnimFOVPhase(CvxI* engine, int index);
AnimDistPhase* NewAnimDistPhase(CvxI* engine, int index);
TransformScenePhase* NewTransformScenePhase(CvxI* engine, int index);
ViewShiftPhase* NewViewShiftPhase(CvxI* engine, int index);
SetAnamorphPhase* NewSetAnamorphPhase(CvxI* engine, int index);
