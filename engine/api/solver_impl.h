#pragma once
// The engine's side of a host's solve: turning a solved engine scene into the
// host's Solve record, and the diagnostics the host may ask of the scene.

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/corvexlib_records.h"
#include "engine/api/host_key_check.h"
#include "engine/scene/handles.h"

class CvxI;
class Reader;

namespace CorvexLib {

class CvxScene;
class HostGuard;

// What an entry point says when the process has begun to exit and the
// engine's state is gone.
constexpr const char* kEngineGoneText = "The engine has shut down: the process is exiting";
// Reported when a request finds the engine held by another.
constexpr const char* kEngineHeldText =
    "Can't access corvex object: another request holds the engine (a run, refine or export on another "
    "thread, or a Cleaner that still exists); one request at a time per process";
// Why a solve without its trackers cannot be refined or cleaned up.
constexpr const char* kNoTrackersToRebuild =
    "the solve holds none of its trackers (run trackFrameRange with Config::extractAutoTrackers set to "
    "keep them) and no point tracks were given";

// The engine's tracker id -> the host's point id, for trackers made from the
// host's point tracks.
using HostIdMap = std::map<int64_t, PointId>;

// Takes piece's frames first .. last (a solve of its own, in coordinates of
// its own) into solve beside solve's own: poses, lens, points and trackers
// (indices after solve's own; a host point solve holds already keeps
// solve's position), and the per-frame figures.
void MergePiece(Solve& solve, const Solve& piece, int first, int last);

// The key at the engine's normalised image coordinates (u, v) of a
// width x height frame in that frame's pixels, columns across and rows
// down, as a Solve hands its trackers' keys over (TrackerKeyframe).
TrackerKeyframe trackerKeyInPixels(int frame, double u, double v, int width, int height);

// The farthest any of keys (pixels) strays from their mean; 0 without any.
double KeysStrayFromTheirMean(const std::vector<std::pair<double, double>>& keys);

// The trackers of weighed that stand still to the pixel of the frame's own
// columns and rows over the shot of camera cam (keysStandStill, each key
// read by trackerKeyInPixels), as burnt into the frames (a logo, a time
// code); extent: the farthest any strays from its mean (pixels).
std::vector<TkInt> TrackersBurntIn(CvxI& app, Pint cam, const std::vector<TkInt>& weighed, double& extent);

// The cuts of the automatic track over frames first .. last
// (cutsOfTheTrack), of every tracker of camera cam, each read as its keys
// in pixels would be handed over (trackerKeyInPixels, trackedFramesOfKeys):
// a host reading the stored trackers finds the same cuts.
// Where frames are given, a tracker keyed on a frame pair whose windows
// there do not look alike (WindowsLookAlike) does not run on over it:
// blips link by position alone, and over a hard cut to another clip 14 of
// the 73 trackers on the last frame ran on into the next clip's first,
// each onto a blip of the other image that happened to lie near. Those
// trackers, at each cut found, go into unlike.
std::vector<int> CutsOfTheTrack(CvxI& app, Pint cam, int first, int last, const GreyFrames& frames = {},
                                std::vector<std::pair<TkInt, int>>* unlike = nullptr);

// Whether the window about (ax, ay) of frame a and the one about (bx, by)
// of frame b look alike: their grey levels (bias and gain taken out)
// correlate as a bridge over a cut must. Keys are host pixels of a width x
// height frame; a window leaving either frame is not judged (true).
bool WindowsLookAlike(const GreyFrame& a, double ax, double ay, const GreyFrame& b, double bx, double by,
                      double width, double height);

// The host's tracks of the static scene with each one keyed across a cut
// of cuts (ascending) that it does not bridge (HostTracksBridgingTheCut,
// in a frame of video's size) cut down to its run of keys between such
// cuts that holds the most (the earliest of equals); their names into
// cutDown, and for each cut the tracks bridge, its frame and their count
// into bridged. On the far side of a hard cut the host's tracker follows
// another shot, or slid onto a corner of it that looks like its own:
// handed over whole, its keys there pose that side's frames from a point
// of this one (the orbit cut, its layer's eight vertices each slid onto
// the next shot's nearest corner, was solved as one at a field of view of
// 0.5 degrees, 4.7 % and 8.1 % off the two sides' truth, as a success).
// Cut down, the first solve stands on one side as it does without them,
// and every other side is a piece of its own, solved on the host's keys
// within it. Over a whip pan the tracks that follow their points join the
// sides (HostTracksBridgingTheCut, judged on frames where given). Keys of
// weight 0 are no observations: only the others key a track on a run.
PointTracks TracksCutDownAtCuts(const PointTracks& tracks, const std::vector<int>& cuts,
                                const VideoProperties& video, std::vector<std::string>& cutDown,
                                std::vector<std::pair<int, int>>& bridged, const GreyFrames& frames = {});

// Whether anything was tracked on frame f: the run's own trackers (the
// first solve's counts) or a host's key of weight other than 0.
bool TrackedOn(const SolveMetrics& m, const PointTracks& tracks, int f);

class SolverImpl {
public:
    SolverImpl() = default;
    // Copies of the run's inputs; the caller's records are not read again.
    SolverImpl(const Config& config, const VideoProperties& video, const FrameCallback& frameCallback);

    // The whole automatic run over first .. last in a private scene of the
    // process-wide instance, filling solve as it goes. 0 done, 1 failed,
    // 2 cancelled; solve.error and solve.partial say the same to the host.
    // The inputs are checked first; the host's callables run contained
    // (HostGuard), and a failed run has reported once through
    // errorReporting: its own message, else the failure summary, else the
    // solver's first line saying what failed, else its last log line.
    // Throws std::runtime_error "No cxi object."
    // when the scene has none.
    int runAuto(int firstFrame, int lastFrame, const PointTracks& pointTracks, const Callbacks& callbacks,
                Solve& solve);
    // After a partial run, the longest runs of unsolved frames solved as
    // pieces of their own and added to solve, with solve.cameraPieces
    // naming each frame's piece (see auto_run.cpp); a piece whose trackers
    // do not fix its path is left unsolved. Why, where that leaves no frame
    // solved; empty otherwise.
    std::string solveFurtherPieces(int firstFrame, int lastFrame, const PointTracks& pointTracks,
                                   const Callbacks& callbacks, Solve& solve);
    // runGuarded, and where the automatic track without corners left the
    // solve too few trackers, the same again with corners (see
    // auto_run.cpp); failureLine: the solver's failure line of the run that
    // stands.
    int runTrackingAgainWithCorners(int firstFrame, int lastFrame, const PointTracks& pointTracks,
                                    const Callbacks& hostCallbacks, HostGuard& guard, Solve& solve,
                                    std::string& failureLine);
    // The run itself, with the host's callables already contained.
    int runGuarded(int firstFrame, int lastFrame, const PointTracks& pointTracks, HostGuard& guard,
                   Solve& solve);
    // After a run that ended far above its trackers' jitter through a given
    // lens or one lens it found: the run again from a few barrels, the
    // distortion found too, the first that passes and meets the trackers
    // clearly better taking solve's place. The result of the run that stands
    // (2 when the host stopped a run again). refuseOnly (a piece): each run
    // again ends where its 3-D solve passes, and none takes solve's place;
    // solve is only refused (1) where one finds another path meeting the
    // trackers as well.
    int solveAgainFromABarrel(int firstFrame, int lastFrame, const PointTracks& pointTracks,
                              const Callbacks& hostCallbacks, HostGuard& guard, Solve& solve,
                              bool refuseOnly = false);
    // After a run whose lens the keys standing out pulled (its verdict
    // left to runAuto): the run again through the field of view the camera
    // refined without them found (radians), held as given, taking solve's
    // place where it passes every check and, refined with its lens free and
    // without its own keys standing out, lands within kMostTailMove of that
    // field of view. True when it did; the host's stop ends it with stopped
    // set and solve the run again's.
    bool solveAgainFromTheTailFreeLens(int firstFrame, int lastFrame, const PointTracks& pointTracks,
                                       const Callbacks& hostCallbacks, HostGuard& guard, double tailFreeFov,
                                       Solve& solve, bool& stopped);
    // A solve on the host's tracks that misses them far beyond their jitter
    // may sit where keys sliding off their features pulled it: the run again
    // with every host track ended where it slides off its first key's
    // pattern (CutWhereHostTracksSlide) replaces it when it passes, solves
    // every frame and meets its trackers within their jitter and clearly
    // better than the first (replaced). Otherwise the first run's figures
    // stand again. 2 when stopped, else 0. The last try before the runs from
    // barrels refuse the clip for a path its trackers do not fix.
    int solveAgainWithHostKeysChecked(int firstFrame, int lastFrame, const PointTracks& pointTracks,
                                      const Callbacks& hostCallbacks, HostGuard& guard, Solve& solve,
                                      bool& replaced);

    // Blip detection and linking over first .. last of the current shot,
    // timed, with the blip and image-speed statistics into metrics. 0 done,
    // 1 no engine object, 2 cancelled.
    static int BlipRange(int firstFrame, int lastFrame, const Config& config, SolveMetrics& metrics,
                         CvxScene& scene);

    // More trackers on every solved object in batches of at most 500,
    // within the configuration's count and time budget per object. 0 done,
    // 2 cancelled.
    static int addManyTrackers(CvxI* engine, const Config& config, ShInt shot, SolveMetrics& metrics,
                               const Callbacks& callbacks, float progressStart, float progressEnd);

    // The shot name of a clip that has none.
    static std::string dummyFilename();

    // The reprojection error of frame as the extraction measures it; 0
    // without an engine.
    double reprojectionError(CvxI* engine, int frame) const;

    // Fills solve from the scene's current shot: the camera's pose on every
    // frame where it has one (frames without one are left out: the camera
    // was not solved there), its focal length where it has a field of view,
    // every object's path and solved points, and with extractAutoTrackers the
    // engine's own trackers with their keys; then the metrics. False, solve
    // untouched, without an engine object or camera or when a stop was
    // already requested; false, with what was extracted so far, when a stop
    // arrives during the extraction.
    bool getFinalSolve(CvxScene& scene, bool extractAutoTrackers, const HostIdMap& hostIds, Solve& solve);
    // Mean distance (normalised image units) between the keys of object 0's
    // trackers at frame and where their solved points project; 0 when none
    // is keyed there or a keyed one has no solved position.
    static double reprojectionDistance(CvxI* engine, int frame);

    VideoProperties video;
    FrameCallback frameCallback;
    Config config;
    // The last runGuarded solved the camera and failed only because its
    // trackers do not tell the lens.
    bool lensRefused = false;
    // ... or only because its trackers hardly fix the camera's path.
    bool pathRefused = false;
    // The last runGuarded solved the camera through a lens that the keys
    // standing out pull further than its trackers tell it, the verdict left
    // to runAuto (barrelsMayFollow): the reason, empty where none.
    std::string lensPulled;
    // ... and the field of view (radians) the camera refined without those
    // keys found: 0 where none.
    double lensPulledFrom = 0;
    // runGuarded leaves a pulled lens's verdict to runAuto, whose solves
    // again from barrels may replace the solve.
    bool barrelsMayFollow = false;
    // The last solveAgainFromABarrel replaced the solve.
    bool barrelReplaced = false;
    // The last runGuarded solved the camera with too few trackers for their
    // parts to judge its path; how many it weighed then.
    bool pathUnjudged = false;
    int unjudgedTrackers = 0;
    // The fewest trackers the last runGuarded's automatic track left on a
    // frame, those burnt into the frames (a logo: no points of the scene)
    // not counted; INT_MAX where it found none burnt in.
    int fewestOfTheScene = INT_MAX;
    // The last runGuarded solved the camera through a given lens or one lens
    // it found, its distortion not asked for, and its last solve still
    // missed the trackers by several times their jitter.
    bool endedFarAboveJitter = false;
    // How many times their jitter the last runGuarded's solve missed its
    // trackers: 0 where it met them within their jitter, HUGE_VAL where no
    // solve was measured.
    double endedMissOverJitter = HUGE_VAL;
    // The last runGuarded's 3-D solve failed because a run again met its
    // trackers as well on a path turning this many degrees otherwise (0
    // where none did), and the two errors (hpix, the run again's first).
    double endedOtherPathDeg = 0;
    double endedOtherPathHpix[2] = {0, 0};
    // runGuarded ends the host's tracks where they slide off their first
    // key's pattern before adding them, and fails at once where none does;
    // hostKeyCheck holds what the last such check found.
    bool checkHostKeys = false;
    HostKeyCheck hostKeyCheck;
    // Non-zero: runGuarded starts the camera's lens from this quadratic
    // distortion, found by the solve as well.
    double startDistortion = 0;
    // runGuarded ends where its 3-D solve passes, returning 3: a piece's run
    // again from a barrel asks only whether that solve fails on another path.
    bool barrelVerdictOnly = false;
    // Above 0: runGuarded solves the camera whose lens is to be found
    // through this field of view (radians), as given, ...
    double startFov = 0;
    // ... and with its solve judged, the field of view the camera refined
    // with its lens free and without every key beyond kOutlierFactor medians
    // finds: 0 where that refine does not pass.
    double endedTailFreeFov = 0;
};

// One solve of the engine's scene in one undo step "Cranked": mode 1 a
// first solve, 0 a refine. True when it succeeded with no stop request.
// partial (when given) learns whether the solver left frames unsolved.
bool RunCrank(CvxI* engine, int mode, bool* partial = nullptr);

// A stop request of the host becomes the engine's; then the stage's
// progress start + (end - start) x the engine's fraction goes to the host.
void blipProgressCallback(CvxI* engine, const std::function<bool()>& cancel,
                          const std::function<void(float)>& progress, float start, float end);

// Back to its reader cache, or destroyed when it has none.
void releaseReader(Reader* reader);

// The engine's stop flags raised: the solver's and the frame runs', and the
// host's stop latched for the engine (the solver clears its own flag when it
// ends, so that flag alone forgets a stop by the time the run looks).
void requestEngineStop(CvxI* engine);
// Whether a stop was latched for engine since its scene started.
bool hostStopLatched(const CvxI* engine);
// Forgets the latched stop of engine (a new private scene starts).
void clearHostStop(const CvxI* engine);

}  // namespace CorvexLib
