#pragma once
// Crank: one solve run. Built from a phase (the solver's only view of the
// scene) and the engine's cancel flag, it copies what the solve needs into
// its working model of object, tracker, hold and lens traces, is worked on by
// the driver, and writes back through the same phase. Nothing of it outlives
// the run. Used by one thread; pool threads only read it.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/rrand48.h"
#include "engine/platform/tab.h"
#include "engine/platform/threads.h"
#include "engine/platform/timers.h"
#include "engine/scene/handles.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/numerics/cholesky.h"
#include "engine/solver/numerics/matrix.h"
#include "engine/solver/numerics/partial_cache.h"
#include "engine/solver/numerics/polish_cache.h"

class SolverLensEngine;
class Strident;

class CvxI;
class SolveLog;
struct CrossPredictCache;
struct EstimPntCache;
struct HexKey;
class Phase;

// Objects solved together in one pass of the solve core; the driver owns
// the stage list and frees each stage.
struct SolverStage {
    // 1 when a camera-only stage just before this one solved its cameras
    // from scratch, so they are refined here.
    int32_t camerasRefined = 0;
    Tab<ObjTrace*> members;  // not owned
};

// One (object index, frame) pair whose pose variables a frame block holds.
struct BlockMember {
    int32_t obj;
    int32_t frame;
};

// A group of the reduction cut table: for frame blocks of about `key`
// variables, pairs (frames, points): from that many frame blocks on, tile
// when there are at least that many points.
struct CutGroup {
    int32_t key = 0;
    std::vector<std::pair<int32_t, int32_t>> pairs;
};

// Ascending order of two int32_t, for qsort of the added-frame lists.
int compare8(const void* a, const void* b);

// A run again of a solve, told to the SolveLog that hears the engine's
// messages when it begins, and when it ends whether it was kept; a throw
// ends it thrown away.
class RunAgainTold {
public:
    explicit RunAgainTold(CvxI* app);
    ~RunAgainTold();
    RunAgainTold(const RunAgainTold&) = delete;
    RunAgainTold& operator=(const RunAgainTold&) = delete;
    void Kept() { kept_ = true; }

private:
    std::shared_ptr<SolveLog> log_;
    bool kept_ = false;
};

class Crank {
public:
    // cancel is the engine's flag (CvxI::solveCancel): 0 carry on, else stop
    // at the next poll; the solve writes 1 itself on failure.
    Crank(Phase* phase, std::atomic<int>* cancel);
    ~Crank();
    Crank(const Crank&) = delete;
    Crank& operator=(const Crank&) = delete;

    // ---- Diagnosis ----
    // Writes the whole working model as text to "write<n>.txt" in folder
    // (the user folder when null), n counting the process's dumps from 1;
    // nothing when the file cannot be made. lastDump is the n of this
    // solve's latest dump, 0 before its first.
    void WriteAll(const char* folder = nullptr);
    int32_t lastDump = 0;

    // ---- Messages and cancellation ----
    // printf-style line to the engine's message path, cut to 4095 bytes.
    // Names and report text go in as "%s" arguments, never as the format.
    void CrankMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void CrankPhase(const char* text);
    int PleaseCancel() const { return cancel ? cancel->load(std::memory_order_relaxed) : 0; }
    CvxI* Engine() const;

    // ---- Pre-solve checks ----
    // 1 when every active object passed; else 0 with the cancel flag at 1.
    int SanityCheck();
    int CheckStereoSanity(int obj);
    int SanityCheckObject(int obj);

    // ---- Solve driver ----
    // The whole solve: checks, seeds, stages, write-back, post-solve work.
    // 1 for a finished solve, kRunPartial for one that left frames of a
    // solved object without a solution, 0 when checks failed or the run was
    // cancelled or failed.
    int DoCrank();
    // Logs each solved object's frames without a solution as ranges of
    // real frames; the number of objects with any.
    int ReportUnsolvedFrames();
    // The runs of o's solve frames where in holds, as real frame ranges
    // ("3-7, 12"), the first shown of them and how many more; count gets
    // the frames in them.
    static RString FrameRuns(const ObjTrace* o, const std::function<bool(int)>& in, int shown, int& count);
    // Logs each solved flat lens whose field of view ended narrower than any
    // real lens; the number of such lenses.
    int CollapsedLenses();
    // Logs each solved object whose points lie behind the cameras that see
    // them on more than a small share of their observations; their number.
    int PointsBehind();
    // Logs each solved object whose path turns more than a quarter turn
    // between neighbouring solved frames; their number.
    int FlippedPaths();
    // Logs each solved camera whose trackers, most of them, move between
    // their first and last frames as points at infinity under the solved
    // turns only with a lens other than the solved one; their number.
    int FarFieldLenses();
    // The lenses FarFieldLenses failed (lens index, the field of view their
    // far field fits, degrees), and whether this solve is already the one run
    // again (its DoCrank answers -1, with nothing written back, when it is
    // not to be kept).
    std::vector<std::pair<int, double>> farFieldFound;
    int32_t solvingAgain = 0;
    // Set on the run again when the first solve failed: a run again that
    // holds (every frame solved, no broken check, within a few times its
    // trackers' noise) is then kept even when it has not reached that noise.
    int32_t keepHeldAgain = 0;
    // A first solve that held (or passed above its trackers' jitter): the
    // run again is kept only when it also misses its trackers by less than
    // this (hpix); infinite when the first solve did not hold.
    double errorToBeat = HUGE_VAL;
    // On a run again finding the distortion: the first solve's error (hpix).
    double firstErrorHpix = 0;
    // On a run again finding the distortion after a first solve that passed
    // above its trackers' jitter: the most of that miss beyond the jitter
    // (sqrt(m * m - 1), m the miss over the jitter) it may leave; below 0
    // when nothing is asked.
    double excessOverJitterToBeat = -1;
    // The largest RMS error (hpix) of the objects the checks judge; 0 when
    // none is judged.
    double JudgedErrorHpix();
    // JudgedErrorHpix over the trackers not in aside: what a run again
    // without them must beat, measured on the same trackers.
    double JudgedErrorHpixWithout(const std::vector<TkInt>& aside);
    // The whole solve once more, in a fresh run of the same scene, for a
    // solve of a camera started automatically whose lens was found without
    // distortion and that failed, or passed above its trackers' jitter: that
    // lens has its quadratic distortion found too and starts from the field
    // of view its far field fits, when FarFieldLenses found one. Kept when it
    // passes every check and solves every frame (and, after a first solve
    // that held, meets the trackers better), or, after a failed first solve,
    // when it holds and meets them better (still a failure, but one the
    // clean-up can build on): its result, else -1 with nothing written back.
    // A lens found from scratch whose first solve passed above the jitter,
    // and still does after a kept run again, is then tried once more from
    // half its found field of view (a wide false minimum keeps every start
    // from there or wider), kept only when clearly better than the one
    // standing.
    int SolveAgainFindingDistortion(int firstPassed, bool firstAboveJitter = false);
    // The same for a moving camera started automatically through a known
    // lens: its start searches every field of view as well (a start through
    // the one known field of view can settle in a false minimum the whole
    // solve keeps, a few times above its trackers' noise), the lens held
    // known. Kept as SolveAgainFindingDistortion keeps its run. A run again
    // that passes and meets the trackers at least as well as a first solve
    // that passed, but not clearly better, while its path turns otherwise,
    // sets *untold: the trackers do not fix the path, and the first solve
    // fails.
    int SolveAgainFromEveryFov(int firstPassed, int* untold = nullptr);
    // A solve with tracker axis locks, of a camera or object started
    // automatically, that passed above its trackers' jitter: the whole solve
    // once more free of the locks and moved onto them afterwards. The start
    // pair's field of view is barely told by two nearby frames, and the
    // pre-alignment of a start distorted by it can turn the scene onto a
    // wrong branch the locks then hold it in, the locked trackers pulled off
    // their images. Kept when it passes, meets the trackers clearly better
    // and meets the locks no worse; its result, else -1 with nothing
    // written back.
    int SolveAgainFreeOfLocks(int firstPassed);
    // For each moving object started automatically: the whole solve once
    // more, that object's start taken on its other depth branch (a small or
    // distant object seen from two frames looks alike turned either way, and
    // the solve keeps the branch the start picked, its shape turned inside
    // out, a fraction above the trackers' noise or at it). Kept when it
    // passes every check and solves every frame (after a failed first
    // solve: when it holds) and meets that object's trackers clearly
    // better; its result, else -1 with nothing written back. A run again
    // that passes and meets them about as well while the object's path
    // turns otherwise sets *untold: the trackers do not fix the object's
    // shape, and the first solve fails.
    int SolveAgainFromMirroredStart(int firstPassed, int* untold);
    // For a camera whose lens was solved long (a narrow field of view): the
    // whole solve once more from a lens many times as long, nearly
    // orthographic. Kept when it passes and meets the camera's trackers
    // clearly better; its result, else -1 with nothing written back. One
    // that solves every frame and meets them about as well sets *untold:
    // the shot tells neither its relief nor its lens, and the first solve
    // fails.
    int SolveAgainFromAffineStart(int firstPassed, int* untold);
    // On a run again from an object's mirrored start: the object (-1: none)
    // whose error (hpix) must come below objectErrorToBeat.
    int objectToBeat = -1;
    double objectErrorToBeat = HUGE_VAL;
    // The RMS distance of the locked coordinates of unlinked trackers from
    // their locks, over every solved object's; -1 when there are none.
    double LockMiss() const;
    // On a run again free of the locks: the locks' miss it must not exceed
    // (-1: none to meet).
    double lockMissToBeat = -1;
    // Set by a run again that passed every check and solved every frame.
    int32_t passedAgain = 0;
    // After a run again that is not kept: the held mark back as the first
    // solve left it (held), and a stop that run raised itself withdrawn.
    void ForgetRunAgain(int held);
    // again's DoCrank, told to the engine's SolveLog as a run again, kept
    // when it answers 0 or more (its solution written back in this one's).
    int RunAgain(Crank& again);
    // Trackers that wreck a solve: on each judged object, those whose own
    // track jitters far above the typical tracker's (or, where none does,
    // whose miss of the solve is beyond missFactor times the typical one's,
    // with missFactor > 0), at most a share of its
    // trackers; each tracker handle once, worst first per object. Logs
    // nothing.
    int FindWreckers(std::vector<TkInt>& found, double missFactor);
    // For a solve that passed: the objects whose trackers miss it far above
    // the typical tracker's jitter while some tracks jump about; found gets
    // those tracks (empty when none is pulled).
    int PulledByWreckers(std::vector<TkInt>& found);
    // For a solve that passed: the 360-degree objects whose trackers miss it
    // far above the typical tracker's jitter, with trackers whose miss stands
    // out far beyond the typical one's; found gets those trackers. A
    // 360-degree lens has no distortion to blame, so a solve held off its
    // noise is held off by its trackers: trackers sliding off their features
    // bend it towards them, and the one that bends it most may hide the next
    // until it is set aside.
    int VRHeldOffByMisses(std::vector<TkInt>& found);
    // For a solve that passed above its trackers' steady jitter: the golden
    // (host's or user's) trackers whose miss stands out far beyond the
    // typical one's, where the scene's clean-up leaves golden trackers
    // alone; found gets them. Returns how many. A run again without them is
    // judged on the trackers left (SolveAgainWithoutWreckers' onTheRest).
    int GoldenMissingFarOut(std::vector<TkInt>& found);
    // Trackers a run sets aside (no observations) before its checks, and
    // how many runs of recovery led to it (0 for a first solve).
    std::vector<TkInt> setAside;
    int32_t setAsideRound = 0;
    // This run, or one it runs again from, set aside trackers by the closer
    // yard of misses.
    int32_t closerYardTaken = 0;
    // Each stereo start's point pairs: the two trackers and how far their
    // rays missed each other there under the start's pose (hpix). A track
    // kept off its twin by one offset on every frame shows there, where it
    // has no jitter to show and the solve it wrecks leaves it missing no
    // worse than any other tracker.
    struct StartPairMiss {
        int32_t rig;  // the left eye's object index
        TkInt left, right;
        double hpix;
    };
    std::vector<StartPairMiss> startPairMisses;
    // The pairs of startPairMisses that missed beyond factor times their
    // rig's typical pair, both trackers each, at most a share of each rig's
    // pairs.
    void StartStandOuts(std::vector<TkInt>& found, double factor) const;
    void SetAsideTrackers();
    // Logs, per object with trackers in list, format with the object's name,
    // how many of its trackers are listed, of how many, and their names.
    void ReportSetAside(const std::vector<TkInt>& list, const char* format);
    // A solve that failed its judgement (or passed, pulled off its noise),
    // once more in a fresh run without the trackers that wreck it (given, or
    // found; those this run set aside too), bounded in rounds. Kept as
    // SolveAgainFindingDistortion keeps its run: its result, else -1 with
    // nothing written back. onTheRest: after a first solve that passed, the
    // run again must meet the trackers left clearly better than the first
    // solve meets those same trackers (not merely all of them).
    int SolveAgainWithoutWreckers(int firstPassed, const std::vector<TkInt>* given, bool onTheRest = false);
    // setAside with found and every linked mate of found.
    std::vector<TkInt> WithLinkedMates(const std::vector<TkInt>& found) const;
    // One fresh run again without all; its result, else -1 with the engine's
    // held mark back at held. closer: all came from the closer yard of
    // misses (closerYardTaken of the run again); onTheRest as above.
    int RunAgainWithout(const std::vector<TkInt>& all, int firstPassed, int held, int closer,
                        bool onTheRest = false);
    // Objects of the solve with any frame left without a pose.
    int UnsolvedObjects() const;
    // Logs each solved camera that moves (not a tripod) whose solved
    // trackers, nearly all, move as points at infinity under the solved
    // turns and lens: nothing tells its path. Their number.
    int UntoldPaths();
    // Lenses still to be found on a camera that only turns and turns too
    // little to tell them; each is logged. The count.
    int UntoldLenses();
    // Logs each solved lens of a camera that moves (not a tripod) whose
    // field of view is solved while no solved object on it turns between any
    // two frames by more than its trackers' noise explains (pure translation
    // cannot tell a field of view); their number.
    int UnturnedLenses();
    // Logs each object solved from scratch (automatic or tripod) with solved
    // frames that too few solved trackers see to fix its pose there (six,
    // three for a camera that only turns); their number.
    int ThinFrames();
    // Such frames at an end of an object's solved frames, beyond which the
    // shot has only frames nothing is tracked on (a fade to or from black),
    // are the picture going: they are left unsolved, with a log line, and
    // their number returned. An object whose solved frames are all thin is
    // left as it is.
    int UnsolveFadedEnds();
    // Logs each object solved on a survey of stills from a calibration
    // target (every solved tracker pegged at its known point) whose RMS error
    // is above what a target's corners allow, or whose views leave its focal
    // length loose (a target seen nearly square on); their number.
    int TargetMisses();
    // Logs each stereo camera pair whose known inter-ocular distance is to
    // fix the scene's scale while its trackers and that distance tell the
    // scale only to more than a tolerated share (a baseline tiny against the
    // scene); their number.
    int UntoldStereoScales();
    // Logs each camera or moving object whose solved turn misses one of its
    // hard angle locks (the locks held in this solve) by more than a
    // rounding's worth on some frame; their number.
    int MissedHardAngleLocks();
    // Logs each camera or moving object whose solved distance misses its hard
    // distance lock by more than a rounding's worth on some frame; their
    // number.
    int MissedHardDistanceLocks();
    // Logs each camera or moving object whose solved position misses one of
    // its hard position locks by more than a rounding's worth of its world
    // size on some frame; their number.
    int MissedHardPositionLocks();
    // Logs each camera whose hold's far twins, on the frames outside the hold
    // they reach over, part from the trackers they were made from by more
    // than a few times those trackers' own noise: the camera moves there.
    // Their number.
    int FarTwinsOverMotion();
    // The three above judged as a solve held to its locks judges them, also
    // in a solve run free of them; the misses logged.
    int MissedHardPathLocks();
    // Logs each moving object locked on more frames than its own placement
    // can meet, whose locks stand in the world of a camera this solve places
    // with nothing to fix that world: the reason its solve failed. Their
    // number.
    int LocksInAFreeWorld();
    // The camera whose world moving object obj's locks stand in; -1 none.
    int LockCamera(int obj) const;
    // Logs why object obj's locks cannot all be met in the world of camera
    // cam, which nothing fixes (where beyondOnly, only if its locks reach
    // beyond what its own placement meets); 1 logged.
    int TellLocksInAFreeWorld(int obj, int cam, bool beyondOnly);
    // Sets the origin and size of each camera held to distance locks, where
    // nothing else sets them (or moves its whole solution in what the user's
    // other locks leave free), so its locks are met as well as they can be;
    // 0, logged and with the cancel flag raised, when its hard locks cannot
    // be met together.
    int MeetDistanceLocks();
    // Whether MeetDistanceLocks chooses object obj's origin or size, and which;
    // *moved, when given, is set where a move of the whole solution is chosen
    // that keeps the user's other locks met.
    bool ChoosesDistanceGauge(int obj, bool& scaleFree, bool& originFree, bool* moved = nullptr);
    // Warns of each camera or moving object held to angle locks, handed back
    // as passed, whose trackers miss it well beyond their noise; their number.
    int BentByAngleLocks();
    // The relative standard deviation of the scene's size (the spread of the
    // pair's solved points) that the solve's own normal equations and the
    // trackers' misses give; -1 when it cannot be had.
    double StereoScaleSpread(ObjTrace* left, ObjTrace* right);
    // The relative standard deviation of the focal length of o's lens that
    // the solve's own normal equations and the corners' misses give, for a
    // calibration target (every solved tracker pegged); HUGE_VAL when those
    // equations do not fix it at all, -1 when it cannot be had.
    double TargetFocalSpread(ObjTrace* o);
    // Counts each solved object whose trackers miss it by more than factor
    // times their own noise (the noise from each track's own jitter). With
    // whole: the RMS error against the trackers' RMS noise; without: the
    // typical (median) tracker's. Each object counted is logged.
    int LooseFits(double factor, int whole);
    // Counts each solved object whose RMS error is above factor times its
    // trackers' RMS noise (steady: from third differences, which a steady
    // acceleration of the image motion does not inflate).
    int AboveNoise(double factor, bool steady = false);
    // The same for object k alone.
    bool ObjectAboveNoise(int k, double factor, bool steady);
    // Object k's RMS error (hpix) as JudgedErrorHpix takes it; 0 when it is
    // not judged.
    double ObjectErrorHpix(int k);
    // The most any solved object's RMS error is of its trackers' steady RMS
    // noise (from third differences); 0 when none is judged.
    double MissOverSteadyNoise();
    // Warns of each solved camera that only turns (tripod) whose trackers
    // miss it well beyond their own steady noise: the camera seems to travel
    // (or, the lens solved, a wrong lens holds it). Returns how many.
    int TravellingTripods();
    // After the growth: readjusts from a shaken solution while the solve
    // stays well above its trackers' noise and each round gains; 0 when an
    // adjustment failed or on cancel.
    int Unstall();
    // One stage's seeding and growth; 0 when a seed failed or on cancel.
    int CrankShaft();
    // Automatic cameras, and moving objects before a disabled camera, that
    // nothing but their angle locks places, locked on some angles and not
    // all three, and automatic cameras locked on their positions alone where
    // those close what the rest leaves open: the locks are set aside for the start
    // and the growth (their indices returned), and put back, met and held
    // by HoldAngleLocksSetAside after it; 0 when an adjustment failed.
    std::vector<int> SetAngleLocksAside();
    // An automatic camera locked on its positions alone where they lie on
    // one line and nothing closes the turn about it: logs why, sets the
    // cancel flag and returns 1; 0 otherwise.
    int PositionsOnALine();
    int HoldAngleLocksSetAside(const std::vector<int>& objs);
    void PutAngleLocksBack(const std::vector<int>& objs);
    // Set while a whole solve is turned onto angle locks set aside: the
    // pre-alignment fits the turn to them where they leave part of it open.
    int turnOntoSomeAngles = 0;
    int PerformSeed(int obj);
    int PerformFullSeed(int obj);
    void PoseOtherStartFrame(int obj);
    int PostSolveTrackers();
    int PostSolve();
    void PostSelect();
    // Runs the stages in order; 0 as soon as one fails.
    int RunStages(Tab<SolverStage*>& stages);
    // One stage: every other trace switched off around CrankShaft.
    int RunStage(SolverStage* stage);
    // The stereo start of a pair's left eye; 1 on success.
    int DualStart(int obj);
    // The stereo start's frames (solve frames); 0 when no usable frame exists.
    int DualFrameSelect(int obj, int other, int& startFrame, int& endFrame);
    // Moves a started object onto the user's constraints by one similarity;
    // 1 when aligned or nothing was needed, 0 on failure.
    int PreAlign(int obj, int kind);

    // ---- Automatic start ----
    // 1 when the object has a first solution (start frame posed, trackers
    // estimated); 0 when it could not start.
    int AutoStart(int obj);

    // ---- Growth ----
    // 1 when growth ran to its end; 0 on a failed adjustment or cancel.
    int Grow();
    // Collapses the per-frame field of view of a fixed lens to its mean.
    void ClampLens(LensTrace* l);
    // Frames added to one object this cycle at pass 0 (strictest) .. 2.
    int GrowMoreFrames(int obj, int pass, int fovKnown);
    // Frames added walking from `from` in direction dir (+1 or -1) while
    // budget lasts; the budget left is written back.
    int GrowThisWay(int obj, int from, int dir, int pass, int fovKnown, int crossHold, int& budget);
    // The run [first, last] of posed frames around seed; returns 1 when the
    // walks out of it should cross into the other kind of hold region.
    int GrowSeed(int obj, int seed, int& first, int& last);
    // Frames added to an object of a shot of unordered stills.
    int GrowSurvey(int obj, int pass, int fovKnown);
    // The posed frame sharing most trackers with frame (least image motion
    // among ties), or -1 when none is posed.
    int PickSeed(int obj, int frame, int tripodLike);
    // Trackers added to one object; the negated count when Max points/pass
    // stopped it.
    int GrowMorePoints(int obj, int pass);
    // Trackers given their linked tracker's position, over all objects.
    int GrowMoreLinks();
    // The text listing every object's frames added this cycle, as runs of
    // displayed frame numbers; cut at 256 characters.
    std::string AddedFramesList();

    // ---- Far trackers, tripod start, gap patching ----
    int MakeAllFar(int obj);
    // A camera that only turns keeps the angle between the rays of any two
    // trackers on the still world: trackers whose angles to the others
    // change far beyond their noise ride on things that move. Sets aside
    // (no observations) the fewest trackers that leave every compared pair
    // agreeing; returns how many. Flat lenses that do not zoom and whose
    // distortion is not to be found.
    int SetAsideMovers(int obj);
    int TripodStart(int obj);
    int PatchGaps(int obj);
    // The tripod start through a 360-degree lens: one frame, samples as directions.
    int VRTripodStart(int obj);

    // ---- Solver stages ----
    // Fills the empty list; 0 when the link-master order does not settle.
    int FindStages(Tab<SolverStage*>& stages);
    // Appends the stage, or frees it when every member is ignored.
    void AddToStages(SolverStage* stage, Tab<SolverStage*>& stages);
    void ShowStages(Tab<SolverStage*>& stages);

    // ---- Snapshots ----
    void Save();
    void Restore();

    // ---- Pose forms: object < 0 every object, frame < 0 every valid frame ----
    void ToSolvingFormat(int object, int frame);
    void ToEstimateFormat(int object, int frame);

    // ---- Locks, weights and relations ----
    int NetSoftLock(int obj);
    void SetupWeightMultipliers();
    int LinkMaster(int obj);
    int IsDominant(int obj);
    // Must-hold mask (4 position, 2 orientation, 1 scale open) of an object
    // over frame -1 (whole shot), -2 (solved so far) or the pair frame, offset.
    int MustNail(int obj, int frame, int offset, int* partial);

    // ---- World size ----
    void BuildWorldScales();
    void CheckWorldScale(int obj);
    // The series value for a box diagonal h.
    double SnapWorldScale(double h) const;
    int CheckStereoActivation(int camera);
    int CheckStereoObjActivation(int object);

    // ---- Bundle layout ----
    // Lays out the variables of the bundle's normal equations: frame blocks,
    // point columns, shared (L) columns, and allocates their arrays.
    void SetupBundle();
    // Frees every per-block matrix and table, the tile tables and the
    // per-thread copies; the layout is empty afterwards.
    void ReleaseBundle();
    // Next point columns for each active tracker of o; returns how many.
    int SetupPoints(ObjTrace* o, int shared);
    // Sorts list by PtTraceCompare and renumbers it in threes from first.
    void ReassignPoints(int first, Tab<PtTrace*>& list);
    void SetupShared(ObjTrace* o);
    // Appends a block of size (0 = still open); returns its index.
    int AddBlock(int size);
    // Closes the last block; size 0 removes it again.
    void FinishBlock(int size);
    void UpdateBRange(int blk, ObjTrace* o, int frame);
    void SetupLenses();
    void SetupHolds();
    void SetupStereo();
    void SetupArrays();
    PtTrace* FindTrackerByColumn(int col);
    // Worker threads of the engine's pool now (0 without a pool).
    static int PoolThreads();

    // ---- Frame-block elimination ----
    // Each returns 1, or 0 when a frame block's diagonal part cannot be
    // decomposed (the step must then fail, as for a failed factorisation).
    void ZeroBundle();
    int SerialStepCore();
    int ParallelStepCore();
    // The elimination on the layout's tiles or, without them, on tiles of
    // its own; pooled or on this thread, with the same result.
    int Eliminate(bool pooled);
    const std::vector<int32_t>& EliminationBounds();
    // Tile-by-tile elimination over allTiles tiles (the last is the L tile
    // when there are L columns); states null marks no empty tiles; timed
    // writes the reduction's timing entries.
    int TiledElimination(const int32_t* bounds, int allTiles, uint8_t* states, bool pooled, bool timed);
    void ZeroMatImpl(int start, int count, int thread);
    void SerBackSubst();
    void ParBackSubst();
    void BackSubstImpl(int start, int count, int thread);
    // Inverts block b's diagonal part with the given work matrices; 0 on failure.
    int InvertBlock(int b, Matrix* work);

    // ---- Reduction block size, tiles, tiled elimination ----
    void ReadCutset();
    void SetBlocksize();
    void BuildTiles();
    void MarkDDirty(int a, int b, int c, int d);
    int BundleReduce();
    // Timing log of a bundle step.
    void TimingStart();
    void TimingEntry(double value, const char* label);
    void TimingCheckpoint(const char* label);
    void TimingWrite();

    // ---- Point and frame pose estimates ----
    // Tracker index tk is into the object's tracker traces. 1 when the
    // estimate was written, 0 when the tracker is left as it was.
    int EstimPnt(int obj, int tk, EstimPntCache* cache);
    // The frame's general 3 x 4 projection (undistorted image coordinates at
    // focal factor 1) from the estimated trackers; 1 with out assigned.
    int EstimGenCam(int obj, int frame, Matrix& out);
    // Rotation R, camera centre T (estimation form) and horizontal focal
    // scale fov of a general projection P (scaled in place); R and T are left
    // as they are when P has a zero row.
    void Orthogonalize(Matrix& P, int obj, int frame, double& fov, Matrix& R, Matrix& T);
    // One Gauss-Newton step of Orthogonalize's 14 values: the length of the
    // residual vector at values, or 0 with step zero when it cannot be solved.
    double OrthogStep(const Matrix& values, Matrix& step, int obj, int frame);
    // The camera centre -(M^-1 p) of P = [M | p].
    void FindCenter(const Matrix& P, Matrix& out);
    // Single-frame pose from solved trackers alone, stored in solving form.
    int EstimChurch(int obj, int frame, int solveFov);
    // source >= 0 starts from that frame's pose instead of a closed form.
    int EstimObj(int obj, int frame, int source, int keepFocal);
    int Polish(int obj, int frame, int solveFocal);
    // 1 applied and converged, 0 applied (or nothing solvable), -1 too few rows.
    int PolishStep(double step, int obj, int frame, int solveFocal, PolishCache* cache, int reuse);
    double RMSErr(int obj, int frame, int mode);
    int AntiPolish(int obj, int frame);
    // A tripod camera's rotation on a frame from its two farthest-apart far
    // trackers (and the focal value when solveFocal); 1 when written.
    int EstimTrip(int obj, int frame, int solveFocal);
    // Through a 360-degree lens: a nodal camera's rotation from its far
    // trackers (position 0), and the single-frame pose from solved trackers
    // (solving form); 1 when written, 0 with the frame untouched.
    int VREstimTrip(int obj, int frame);
    int VREstimChurch(int obj, int frame);
    // One damped pose step: -1 nothing solvable, 1 applied and converged, 0 applied.
    int PolishVRStep(double step, int obj, int frame, PolishCache* cache, int reuse);
    // Weighted RMS sine of the angles between rays and predicted directions.
    double RMSVRErr(int obj, int frame, int mode);
    // Through a 360-degree lens; tracker indexes object obj's trackers.
    int EstimVRPnt(int obj, int tracker, EstimPntCache* cache);
    // One position for t1 (of objA) and its link t2 (of objB) in the other
    // eye; 1 when both were given it.
    int EstimStereoPnt(int objA, PtTrace* t1, int objB, PtTrace* t2, EstimPntCache* cache);
    // ---- end of point and frame pose estimates ----

    // ---- Start-frame selection (frames are trace frame indices) ----
    int CommonTrackers(int obj, int a, int b);
    int ActiveTrackers(int obj, int frame);
    // RMS error of the affine map fitted from the trackers at frame from to
    // those at frame to, or a negative code: -(count + 1) for three trackers
    // or fewer, -5 for a degenerate fit. count receives the trackers used.
    double CrossPredict(int obj, int from, int to, CrossPredictCache* cache, int& count);
    // Through a 360-degree lens: the RMS residual (units of pi radians) of the
    // rotation fitted from one frame's rays to the other's; -(count + 1) for
    // three trackers or fewer, -6 a degenerate fit, -5 a failed decomposition.
    double VRCrossPredict(int obj, int from, int to, CrossPredictCache* cache, int& count);
    int DetermineOtherFrame(int obj, int direction, int mask, double threshold, const uint8_t* held,
                            CrossPredictCache& cache, int from, int& other, int& count);
    int PickSomething(int obj, int& start, int& end);
    int AutoFrameSelect(int obj, int& start, int& end);

    // ---- Damped bundle step, net error, the adjustment driver ----
    // One Gauss-Newton step scaled by stepScale (which it may lower): 1
    // converged or stopped short (stepEnd says which), 0 done, -1 failed.
    int BundleStep(double& stepScale);
    // Adds the scaled increments to every solved value.
    void ApplyBundleDelta();
    // Weighted RMS of the image residuals of the bundle (with constraint
    // errors when withConstraints); stores tracker and object errors.
    double NetRMS(int withConstraints);
    double ParNetRMS(int withConstraints);
    double SerNetRMS(int withConstraints);
    void NetRMSCore(int f0, int n, int worker, ObjTrace* o, double e, double invAspectSq);
    void NetRMSVRCore(int f0, int n, int worker, ObjTrace* o, double e);
    // Stereo terms of the normal equations and their error.
    void InsertStereo();
    void ComputeStereoError(double* sumSq, double* sumW);
    // ---- Stereo constraints ----
    // All channel and hold rows of the pair whose left camera is obj at solve
    // frame i; the global terms go to diag and rhs, indexed from colL.
    void InsertStereoConstraint(int obj, int i, double* diag, double* rhs);
    // One scalar row: row ch of the 6 x 6 Jacobians of the dominant (Jd, at
    // column colD of block blk) and the secondary camera (Js, colS), with an
    // optional global unknown ucol (-1 none) of coefficient coef.
    void InsertStereoConstraint(int blk, int ch, const double* Jd, int colD, const double* Js, int colS,
                                double coef, int ucol, double resid, double weight, int tripod, double* diag,
                                double* rhs);
    // Zeroes the columns of J (rows x 6) of the pose unknowns t holds at frame i.
    void ClearLockedColumns(const ObjTrace* t, int i, double* J, int rows);
    void ComputeStereoError(int obj, double* sumSq, double* sumW);
    // A step moves each eye along the linearised distance row; the distance
    // is a sphere about the other eye, and a stiff row would let the step
    // turn the pair about it only in crawls. MarkStereoOffsets keeps the
    // eyes' positions before the step; FollowStereoDistance then gives each
    // distance-tied pair the distance the linear step predicts, along the
    // stepped direction (a second-order correction: nothing at a fixed point).
    void MarkStereoOffsets();
    void FollowStereoDistance();
    void InsertIdenticalFOV();
    void IdenticalFOVError(double* sumSq, double* sumW);
    // The pose agreement of the moving-object pair whose left object is obj.
    void InsertStereoObjConstraint(int obj, int i);
    // One group of its rows at frame i (0 position, 1 .. 3 the object's axes):
    // the blocks J (3 x 6) of camera A, camera B, object A and object B with
    // their columns and pose widths, and the residual; the frame block, or -1
    // when the pair adds nothing at i.
    int StereoObjRows(int obj, int i, int group, double J[4][18], double r[3], int cols[4], int widths[4]);
    // One group of three rows: the blocks J (3 x 6) of camera A, camera B,
    // object A and object B, each used over its own pose width only.
    void InsertStereoObjCns(int blk, const int cols[4], const int widths[4], const double* const J[4],
                            const double r[3]);
    void ComputeStereoObjError(int obj, double* sumSq, double* sumW);
    // 1: the adjustment ended and the solve may go on; 0: stop (cancel set).
    int Bundle();
    // One adjustment as Bundle runs it, with the distance locks as they stand.
    int BundleRun();
    void BundleStartMessage();
    void IterMessage(int iterations, double error, int mode);
    int CatchRunaways();
    int VRCatchRunaways();

    // ---- Observation partials and the normal equations ----
    // One tracker observation of object at frame: false when it adds nothing.
    // engine holds the frame's lens model when the lens has no PartiaLens;
    // cache gives the scratch rows and, unless scratchOnly, takes the point
    // and global sums.
    bool Partials(int object, int frame, int tracker, SolverLensEngine* engine, PartialCache* cache);
    // Adds one observation's two-row blocks: frame views at columns of frame
    // block blk, the point at pCol, global views at absolute columns.
    void JtJAccum(int blk, Strident* frameViews, int* frameCols, int nFrame, Strident& pt, int pCol,
                  Strident* globViews, int* globCols, int nGlob, Strident& resid, PartialCache* cache);
    // The same for an object seen through a 360-degree lens.
    bool VRPartials(int object, int frame, int tracker, PartialCache* cache);
    // Accumulates blocks first .. first + count - 1 into partialCaches[chunk].
    void PartialsBlock(int first, int count, int chunk);
    void ParallelPartials();
    void AccumPartials();
    // The normal equations of the current solution, the bundle zeroed first:
    // every observation's partials (on threads threads), then the
    // constraints, soft locks, object distances and stereo pairs.
    void FillNormalEquations(int threads);
    // Eliminates the frame blocks into the reduced system (the pool's way when
    // threads is non-zero); 0 when a block could not be inverted.
    int ReduceNormalEquations(int threads);
    // The fixed chunk count of the partial stage (a function of the layout's
    // size only), with every chunk's cache sized and cleared of its mark.
    int PartialChunks();
    // Adds the chunks' caches in chunk order into the reduced system, then mirrors.
    void MergePartials();
    // Global x point half of the reduced matrix from the point x global half.
    void MirrorPointGlobal();

    // ---- Soft locks and distance terms: sumW null adds to the equations,
    // else adds the squared errors and weights to the two sums ----
    void ApplySoftLocks(double* sumSq, double* sumW);
    void ApplyObjectDistanceConstraints(double* sumSq, double* sumW);
    void FixZeroVars();

    // ---- Coordinate constraints ----
    void InsertConstraint(int col1, Matrix& g1, int col2, Matrix& g2, double r);
    // obj < 0: every object, inserted; else that object's error only.
    double InsertConstraints(int obj, double* sumSq, double* count);

    // ---- Seeding from scene data ----
    // The previous solution of one object: trackers, path, field of view.
    void UsePresolved(int obj);
    // The seed path and seed field of view; 1.
    int UseSeedPath(int obj);
    // A path as starting values only; source 1 seed, 2 solved with seed fall-back.
    void UseExistingPath(int obj, int source);
    // Places the seed trackers of the frame that sees most of them (of the
    // frames seeing nearly as many, the one with the most perspective) and
    // poses it from them: -1 posed, else how many were placed (0 none).
    int UseSeedPoints(int obj);
    // Turns a fresh start by -90 degrees about X.
    void FixInitialAlignment(int obj, int frame);
    void CullFrozenPoints(int obj);

    // ---- Write-back of the solution ----
    // Writes every object's path, error and trackers, then every lens, into
    // the scene through the phase; fills far_converts, madezwt and unsolved.
    void BackLoad();
    // One object; returns how many trackers it converted to far.
    int BackLoadObj(int obj);
    // The re-alignment of an object's solution onto its start pose (identity
    // when the coordinate system is fixed by the scene).
    void FinalMapping(int obj, Transform& out);
    void BackLoadObjCW(int obj, const Transform& map);
    void BackLoadObjOC(int obj, const Transform& map);
    void BackLoadObjOW(int obj, const Transform& map, const Transform& camMap);
    // The empty key on every frame of o without a pose.
    void WriteUnposedKeys(const ObjTrace* o);
    // Moves the angles of a solved key by whole turns to follow previous.
    void DeSpin(ObjTrace* o, int frame, HexKey& key, HexKey& previous);
    void BackLoadLens(LensTrace* l);
    void BackSplitStereoTripod();

    Phase* phase;
    std::atomic<int>* cancel;
    uTimer timer;
    // This solve's own random generator, seeded at construction, so that a
    // solve repeats whatever ran before or beside it.
    RRand48 rng{RRand48::kDefaultSeed};
    Tab<double> worldScaleList;
    int32_t want_constraints = 0, enable_constraints = 0;
    int32_t maxIterations = 0;
    uint32_t fixedWorldScale = 0;
    int32_t stopOnIterations = 0;
    double stopOnHPix = 0;
    int32_t troubleMode = 0;
    int32_t nobject = 0;
    ObjTrace** object = nullptr;  // owned
    int32_t nlens = 0;
    LensTrace** lens = nullptr;  // owned
    int32_t max_img_width = 0;
    int32_t nraw = 0;
    PtTrace** raw = nullptr;  // not owning
    Tab<int32_t> far_converts, madezwt, unsolved;
    int32_t tBcol = 0, tLcol = 0;
    int32_t nblk = 0, colL = 0;
    // Per pool thread scratch: six matrices, three doubles, eight matrices.
    int32_t nscratch = 0;
    Matrix* scratch6 = nullptr;
    double* scratch3 = nullptr;
    Matrix* scratch8 = nullptr;
    CRITICAL_SECTION critA{nullptr}, critB{nullptr};
    int32_t latch_SVD = 0;
    double diagAdder = 0;
    double max_bundle_time = 0;
    int32_t reuse_bundle = 0;
    int32_t bundle_iterations = 0;
    // Why the last step returned 1, and why the last adjustment ended: the
    // callers only see 1 / 0, the log and later stages read these.
    enum StepEnd : int32_t {
        kStepNone = 0,
        kStepConverged,       // largest increment below 1e-7, applied
        kStepCancelled,       // cancel flag seen during a solve
        kStepAdvanceAndHope,  // not crisp, going on without this step
        kStepGaveUp,          // safer solve impossible or failed; cancel set
    };
    enum BundleEnd : int32_t {
        kBundleNone = 0,
        kBundleConverged,       // a step converged
        kBundleStalled,         // a step gained less than a part in a million
        kBundleScaleExhausted,  // step scale fell below 1e-7
        kBundleIterationCap,    // maxIterations steps taken
        kBundleStepStopped,     // a step returned 1 without converging (stepEnd)
        kBundleCancelled,       // cancel flag or time limit
        kBundleFailed,          // a step failed, or an error or iteration limit
        kBundleNoTrackers,      // an active frame without trackers
    };
    int32_t stepEnd = kStepNone;
    int32_t bundleEnd = kBundleNone;
    // Fraction of the scene in the adjustment, 0 .. 1.
    double solveProgress = 0;
    // The step's one-column scratch for the solvers and the net error's
    // per-worker (error, weight) sums.
    Matrix stepScratch;
    // Pre-step positions of the stereo pairs' eyes (6 a frame both eyes hold).
    std::vector<double> stereoOffsets;
    CholCache cholCache;
    struct ErrAccum {
        std::vector<double> sums;  // 2 per tracker
        int32_t used = 0;
    };
    std::vector<ErrAccum> errAccum;
    double prealign_fom = 0;
    // Bundle layout: per frame block its size, point band [start, end) and
    // members; the normal equations' block parts come from matrixPool.
    Tab<int32_t> blockSizes, blockPtStart, blockPtEnd;
    std::vector<std::vector<BlockMember>> blockMembers;
    int32_t nblkArrays = 0;  // entries of the per-block matrix arrays
    PoolMatrix* blockDiag = nullptr;
    PoolMatrix* blockDiagInv = nullptr;
    PoolMatrix* blockPtCoupling = nullptr;
    PoolMatrix* blockPtCouplingScaled = nullptr;
    PoolMatrix* blockLCoupling = nullptr;
    PoolMatrix* blockRhs = nullptr;
    PoolMatrix* blockDelta = nullptr;
    // Lower triangle of the point part; L rows in full.
    AlMatrix reducedMatrix;
    Matrix reducedRhs, reducedDelta;
    // Tile bounds of the elimination when the layout has no tile table.
    std::vector<int32_t> elimBounds;
    MatrixPool matrixPool;
    // Serial elimination's products D^-1 W, D^-1 G, D^-1 b and work matrices.
    Matrix blkProd[3];
    Matrix blkWork[4];

    int32_t nominal_blocksize = 0, reduce_block = 0;
    std::vector<CutGroup> cutTable;
    int32_t choNBlk = 0;
    std::vector<int32_t> tileBounds;
    std::vector<uint8_t> tileState;
    int32_t want_timing = 0;
    Tab<const char*> timingLabels;
    Tab<double> timingValues;
    uTimer stepTimer, reduceTimer;
    FILE* timingFile = nullptr;
    int32_t prior_timing_cols = -1;
    // ---- Frame pose polish ----
    // Work storage of every polish, overwritten by each.
    PolishCache polishCache;
    // Set while the automatic start's first frame is polished: its
    // coordinates are the start's own until the pre-alignment turns them
    // onto the locks, so the polish forces no lock on it.
    int32_t polishingStart = 0;
    // ---- end of frame pose polish ----

    // Each chunk's partial-derivative cache, over its six partialSums matrices.
    std::vector<PartialCache> partialCaches;
    std::vector<Matrix> partialSums;
};
