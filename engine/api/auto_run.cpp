#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/api/corvexlib_solver.h"
#include "engine/api/cvx_scene.h"
#include "engine/api/host_data.h"
#include "engine/api/host_guard.h"
#include "engine/api/host_key_check.h"
#include "engine/api/instance_lending.h"
#include "engine/api/nodal_check.h"
#include "engine/api/scene_setup.h"
#include "engine/api/solver_frame_reader.h"
#include "engine/api/solver_impl.h"
#include "engine/autotrack/blip.h"
#include "engine/autotrack/blip_filters.h"
#include "engine/images/reader.h"
#include "engine/images/tracker_images.h"
#include "engine/phases/phase.h"
#include "engine/platform/rrand48.h"
#include "engine/platform/timers.h"
#include "engine/prefs/config_db.h"
#include "engine/roto/roto_splines.h"
#include "engine/scene/camera_projector.h"
#include "engine/scene/object_lens.h"
#include "engine/scene/object_solver.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/solver/driver/hold_prep_tool.h"
#include "engine/trackers/cleanup.h"
#include "engine/trackers/cleanup_outliers.h"
#include "engine/trackers/cleanup_params.h"

namespace CorvexLib {

namespace {

// A copy of the whole scene tree, to put back when a trial is not kept.
NodeTab* CloneSceneTree(CvxI& app) {
    NodeTab* live = app.SwapRoot(nullptr);
    NodeTab* kept = live ? static_cast<NodeTab*>(live->Clone()) : nullptr;
    app.SwapRoot(live);
    return kept;
}

constexpr int kSceneTextCleared = 76;  // scene-wide text setting emptied before each solve
constexpr int kTrackedOutcome = 4;
constexpr int kAxisLockHolds = 0x100;

// The first frame the host's callback could not give; INT_MAX while none.
using FailedFrame = std::shared_ptr<std::atomic<int>>;

// The longest blip trail of frames first to last: frames from its first
// blip to its last, skipped frames between them counted, as peeling
// measures a trail against the least length of a tracker.
int LongestTrail(CvxI& app, ShInt shot, int first, int last) {
    int longest = 0;
    for (int f = first; f <= last; f++) {
        if (app.GetShotSkipFrame(shot, f)) continue;
        const int n = app.NBlip(shot, f);
        for (int i = 0; i < n; i++) {
            Blip b;
            if (!app.GetBlip(shot, f, i, b) || b.previous >= 0 || !BlipFinite(b)) continue;
            int j = f + 1, m = b.following;
            while (m >= 0 && j <= last) {
                if (app.GetShotSkipFrame(shot, j)) {
                    j++;
                    continue;
                }
                Blip next;
                if (!app.GetBlip(shot, j, m, next) || !BlipFinite(next)) break;
                m = next.following;
                j++;
            }
            longest = std::max(longest, j - f);
        }
    }
    return longest;
}

// Why the blips gave no tracker when every trail was too short: the longest
// one, and how far from one frame to the next the camera's motion setting
// looks for the image's motion (the search of its areal map), with the
// host's setting that looks further. Empty when some trail was long enough
// or there were no blips: something else stopped peeling.
std::string ShortTrailsReason(CvxI& app, ShInt shot, Pint cam, int first, int last, int needed) {
    const int longest = LongestTrail(app, shot, first, last);
    if (longest <= 0 || longest >= needed) return {};
    std::string why = ": no feature point was followed over the " + std::to_string(needed) +
                      " frames a tracker needs (the longest trail has " + std::to_string(longest) + ")";
    constexpr int kMotionMode = ConfigCode("mest"), kSearch = ConfigCode("schx"), kName = ConfigCode("name");
    constexpr int kArealSearch = 2;  // the motion mode whose map searches schx
    const int conf = app.GetObjCoCoName(cam);
    const char* name = ::config.GetS(conf, kName);
    const double search = ::config.GetD(conf, kSearch);
    const int width = app.GetWidth(shot);
    if (app.GetShotMotEstMode(shot) != kArealSearch || !name || !(search > 0) || width <= 0) return why;
    auto pixels = [width](double extent) {
        return std::to_string(std::lround(std::min(extent, 1e6) * width / 2));
    };
    why += std::string(". \"") + name + "\" looks for the image's motion up to " + pixels(search) +
           " px from one frame to the next";
    const char* further = nullptr;
    double furthest = search;
    for (int motion = 0; objectMotionName(motion); motion++) {
        const int code = objectMotionConfig(motion);
        if (!code || ::config.GetI(code, kMotionMode) != kArealSearch) continue;
        const double reach = ::config.GetD(code, kSearch);
        if (reach > furthest) furthest = reach, further = objectMotionName(motion);
    }
    if (further)
        why += std::string("; a clip that moves further needs \"") + further + "\" (up to " +
               pixels(furthest) + " px)";
    return why;
}

// The host's callback, noting the earliest frame it fails and stopping the
// frame runs then: the run fails anyway, and readers would only ask for the
// missing frame again and again. It may be called from several reading
// threads at once.
FrameCallback NotingFailures(const FrameCallback& inner, const FailedFrame& failed, CvxI* engine) {
    if (!inner) return inner;
    return [inner, failed, engine](int frame, FillVideoFrameRequest request) {
        if (inner(frame, request)) return true;
        int seen = failed->load();
        while (frame < seen && !failed->compare_exchange_weak(seen, frame)) {
        }
        engine->progressStop = 1;
        return false;
    };
}

void Stage(const Callbacks& callbacks, const char* text) {
    if (callbacks.stageDescription) callbacks.stageDescription(text);
}

void Log(CvxI& app, const std::string& line) {
    if (app.messageCallback) app.messageCallback(line.c_str());
}

void DebugSave(const Config& config, int stage, CvxScene& scene, const Callbacks& callbacks) {
    if (config.debugScenePath.empty() || config.debugSaveStage != stage) return;
    saveSceneFile(config.debugScenePath, scene, callbacks.errorReporting);
}

// A run that may not stand saves the host's debug scene aside, and settle
// puts it in the host's place only when its solve is the one handed over:
// the host's file always shows the solve that stands.
class DebugAside {
public:
    explicit DebugAside(Config& config)
        : config_(config), path_(config.debugScenePath), aside_(path_.empty() ? path_ : path_ + ".again") {
        config_.debugScenePath = aside_;
    }
    ~DebugAside() {
        config_.debugScenePath = path_;
        if (!aside_.empty()) std::remove(aside_.c_str());
    }
    DebugAside(const DebugAside&) = delete;
    DebugAside& operator=(const DebugAside&) = delete;
    // After each run: keep says whether its solve replaces the one before.
    void settle(bool keep) {
        if (aside_.empty()) return;
        if (!keep || std::rename(aside_.c_str(), path_.c_str()) != 0) std::remove(aside_.c_str());
    }

private:
    Config& config_;
    const std::string path_;
    const std::string aside_;
};

// A setting of the SolverImpl for one run again, put back however the run
// ends: a Solver runs again with the same SolverImpl, and a run that threw
// would leave the next request held through a lens or cut host tracks.
template <class T>
class ForOneRun {
public:
    ForOneRun(T& setting, T value) : setting_(setting), was_(setting) { setting_ = value; }
    ~ForOneRun() { setting_ = was_; }
    ForOneRun(const ForOneRun&) = delete;
    ForOneRun& operator=(const ForOneRun&) = delete;

private:
    T& setting_;
    const T was_;
};

// A save takes its own save-time settings back through the undo records it
// makes, and the run's grouped step records nothing (it keeps the whole tree
// instead), so the settings would stay. The step is closed before the save
// and opened again after it.
void DebugSaveInStep(const Config& config, int stage, CvxScene& scene, const Callbacks& callbacks,
                     int& mondo) {
    if (config.debugScenePath.empty() || config.debugSaveStage != stage) return;
    CvxI& app = *scene.cvxi;
    if (mondo) app.MondoAccept("Auto-track");
    DebugSave(config, stage, scene, callbacks);
    mondo = app.MondoBegin();
}

// Relays the host's stop request and the stage's progress while a long
// engine step runs; stopped and joined before the step's result is read.
std::unique_ptr<PeriodicTimer> StageRelay(CvxI* engine, const Config& config, const Callbacks& callbacks,
                                          float start, float end) {
    engine->progressFraction = 0.0f;
    const int64_t interval = config.progressInterval;
    return std::make_unique<PeriodicTimer>(interval, [engine, &callbacks, start, end] {
        blipProgressCallback(engine, callbacks.cancel, callbacks.progress, start, end);
    });
}

// The fewest trackers the automatic track left on a frame it tracked,
// those of aside not counted; INT_MAX without any such frame.
int FewestTrackedWithout(CvxI& app, ShInt shot, const std::vector<TkInt>& aside) {
    const int first = app.GetShotStart(shot), last = app.GetShotEnd(shot);
    std::map<int, int> perFrame;
    for (Pint o = 0; o < app.NObj(); o++)
        for (int i = 0; i < app.NTracker(o); i++) {
            const TkInt t = app.Tracker(o, i);
            const bool setAside = std::find(aside.begin(), aside.end(), t) != aside.end();
            for (int f = first; f <= last; f++)
                if (app.GetTrackerOutcome(t, f) & kTrackedOutcome) perFrame[f] += setAside ? 0 : 1;
        }
    int fewest = INT_MAX;
    for (const auto& [frame, n] : perFrame) fewest = std::min(fewest, n);
    return fewest;
}

void TrackedCounts(CvxI& app, ShInt shot, SolveMetrics& metrics) {
    const int first = app.GetShotStart(shot), last = app.GetShotEnd(shot);
    for (Pint o = 0; o < app.NObj(); o++)
        for (int i = 0; i < app.NTracker(o); i++) {
            const TkInt t = app.Tracker(o, i);
            for (int f = first; f <= last; f++)
                if (app.GetTrackerOutcome(t, f) & kTrackedOutcome) metrics.trackedPerFrame[f]++;
        }
    if (metrics.trackedPerFrame.empty()) {
        metrics.trackedCountRange = {-1, -1};
        metrics.trackedCountMean = -1.0;
        return;
    }
    int lo = INT_MAX, hi = INT_MIN;
    double sum = 0;
    for (const auto& [frame, n] : metrics.trackedPerFrame) {
        lo = std::min(lo, n);
        hi = std::max(hi, n);
        sum += n;
    }
    metrics.trackedCountRange = {lo, hi};
    metrics.trackedCountMean = sum / double(metrics.trackedPerFrame.size());
}

// A tripod solve is kept when its trackers miss it by no more than this
// many times what they miss the 3-D solve by: both fit within the trackers'
// noise, and the shot shows no parallax that needs the camera to move.
constexpr double kNodalErrorRatio = 1.5;
// A nodal trial's lens distortion stands only where the typical tracker
// misses it by at most this share of what it misses the turn without it by:
// the demo's pan through a lens of distortion 0.05 misses by a tenth, and
// 12 frames of a rendered pan through a lens without any by 0.8.
constexpr double kDistortionGain = 0.5;
// Between frames far apart the image motion of a shot that may be nodal
// fits a turning camera to within this many times the trackers' noise (the
// 90th percentile of the misfits against their median).
constexpr double kNodalMotionRatio = 4.0;
// A tripod solve holds for the shot only when nine trackers in ten miss it
// by no more than this many times the typical tracker does.
constexpr double kNodalTailShare = 0.9;
constexpr double kNodalTailRatio = 3.0;
// A tripod solve that sets movers aside must keep at least this many
// trackers, and the trackers it sets aside must not move as still points
// seen from a camera that travels (parallax): when one travel explains this
// share of them, on the typical frame pair, to within this tolerance, the
// shot has parallax.
constexpr int kMinStillTrackers = 20;
constexpr int kLensKnown = 0;        // the camera's stored lens mode for a lens given
// A solve through a given or found lens that misses its trackers by this
// many times their steady jitter is solved again from a barrel
// (solveAgainFromABarrel): the kit's orbit through a barrel before its far
// field, its lens given and handed over 32-36 degrees off, missed them by
// 4.4-6.2 times (73 degrees off, where the crank's run again found the
// distortion from the false path, by 3.5), the real castle clips and the
// cube solved right by 1.1-1.9.
constexpr double kBarrelJitterTimes = 3;
// The barrels, in turn (the quadratic distortion over the radius in half
// image heights); a run again from one replaces the solve when it misses
// the trackers by at most this share of the solve's error. From -0.02 the
// kit's orbit through -0.02 and -0.03 lands within 0.14 degrees on every
// seed the road hands over; from -0.01 one of them came back no better and
// from -0.03 failed (and -0.025 failed, -0.04 landed right too); through
// -0.05, its lens found, -0.02 fails and -0.04 lands within 0.3 degrees.
constexpr double kBarrelStarts[] = {-0.02, -0.04};
constexpr double kBarrelClearlyBetter = 0.8;
constexpr int kLensSolvedFixed = 1;  // one lens for the shot, solved
constexpr int kLensZoom = 2;         // a lens a frame, solved
constexpr int kLensGuessed = 3;      // one lens for the shot, solved from a guess
constexpr int kSeedFovKey = 2;       // the flag of a field of view set before the solve, as the set-up's
constexpr double kTravelShare = 0.75;
constexpr double kTravelTolerancePixels = 1.5;
// However many movers there are, this many trackers that follow one travel
// on every frame pair are parallax (or one thing that only slides, which
// no 2-D test tells from it: the run then fails rather than guess).
constexpr int kMinTravelGroup = 8;
// The tripod fit over the trackers it keeps is at their noise when the
// typical one misses it by no more than this many times the typical one's
// own jitter, or by no more than the floor (pixels): the errors of real
// trackers drift slowly, which their jitter does not show. Their image
// motion between frame pairs fits a turn no worse than the tripod solve's
// own tail allows (a pair's misfit holds both frames' errors): where few
// trackers span a pair, its fit is judged on the few.
constexpr double kStillNoiseRatio = 3.0;
constexpr double kStillFloorPixels = 0.5;
// The worst of the frame pairs (its one-in-ten misfit) is held to a real
// tracker's error, not to the typical tracker's floor: over tens of pairs
// one takes the keys a hand half covers or a key that slips. Frames 40-89 of
// the still cube clip fit a turn to 0.03 px on the typical pair and 0.57 px
// on the worst; refused as no tripod shot, they were solved as a camera
// turning 40 degrees about the cube the hand moves.
constexpr double kStillPairFloorPixels = 1.5;
// A tripod trial's camera stands still where its largest turn moves a point
// at the image centre less than this (pixels): the least turn at which
// trackers standing still in the image are no points of the scene. Its
// trackers are burnt into the frames where their typical jitter is under
// this (pixels): a logo's are 0.00, the real trackers of the still cube
// clip, of the mire clip and of the dotted cube's 0.11-0.19.
constexpr double kStillCameraTurnPixels = 10.0;
constexpr double kBurntInJitterPixels = 0.03;
// ... and they are taken for an overlay only where they gather in a part of
// the frame, their box at most this share of it (the castle clip's logo:
// about 0.01): the trackers of a rendered still scene, every frame the same
// pixels, spread about the things moving before it.
constexpr double kOverlayAreaShare = 0.25;
// Scene setting: the solve stops once an object's error exceeds it (hpix; 0 never).
constexpr int kSceneStopOnHpix = 104;

}  // namespace

namespace {

// The engine a stop is latched for; only one private scene lives at a time.
std::atomic<const CvxI*> gStoppedEngine{nullptr};

}  // namespace

void requestEngineStop(CvxI* engine) {
    if (!engine) return;
    gStoppedEngine.store(engine);
    engine->solveCancel = 1;
    engine->progressStop = 1;
}

bool hostStopLatched(const CvxI* engine) { return engine && gStoppedEngine.load() == engine; }

void clearHostStop(const CvxI* engine) {
    const CvxI* expected = engine;
    gStoppedEngine.compare_exchange_strong(expected, nullptr);
}

void blipProgressCallback(CvxI* engine, const std::function<bool()>& cancel,
                          const std::function<void(float)>& progress, float start, float end) {
    if (!engine) return;
    if (cancel && cancel()) requestEngineStop(engine);
    if (progress) progress(start + (end - start) * engine->progressFraction.load());
}

void releaseReader(Reader* reader) {
    if (!reader) return;
    if (reader->GetCache())
        ReaderCache::Release(reader);
    else
        delete reader;
}

bool RunCrank(CvxI* engine, int mode, bool* partial) {
    if (!engine) return false;
    CvxI& app = *engine;
    // Without a single tracker the scene solve has nothing to fit and would
    // still answer success, leaving the paths as they were.
    if (app.TNTracker() == 0) {
        Log(app, "Nothing to solve: the scene has no trackers");
        return false;
    }
    app.Begin();
    app.SetS("", 0, kSceneTextCleared);
    // A first solve asks the scene solve for its first-solve treatment; a
    // refine starts from what the scene holds.
    app.initialSolve = mode;
    // The trial placement draws from the process-wide generator: started
    // afresh, the same scene solves the same way whatever ran before it.
    ransed = RRand48(RRand48::kDefaultSeed);
    // A stop asked for before the solve starts holds: the flags below are
    // the solver's own and are cleared for it.
    if (hostStopLatched(engine)) {
        app.Accept("Cranked");
        return false;
    }
    app.solveCancel = 0;
    app.progressStop = 0;
    const int r = app.SolveScene();
    app.Accept("Cranked");
    if (partial) *partial = r == kRunPartial;
    return r != 0 && app.solveCancel.load() == 0 && !hostStopLatched(engine);
}

namespace {

// How far the trackers miss a solve: the typical one (the median) and the
// one in ten (kNodalTailShare); infinite without any. A tracker the solve
// left unsolved misses it without end; how many did, of how many judged.
struct Misfit {
    double typical = HUGE_VAL, tail = HUGE_VAL;
    size_t unsolved = 0, judged = 0;
};
Misfit TypicalAndTail(std::vector<double> misses) {
    Misfit m;
    m.judged = misses.size();
    for (double x : misses)
        if (!std::isfinite(x)) m.unsolved++;
    if (misses.empty()) return m;
    std::sort(misses.begin(), misses.end());
    m.typical = misses[misses.size() / 2];
    m.tail = misses[std::min(misses.size() - 1, size_t(kNodalTailShare * double(misses.size())))];
    return m;
}

// The share of the frame that the box about the trackers' mean positions
// covers (0..1); 0 without any.
double SpreadShare(CvxI& app, Pint cam, const std::vector<TkInt>& trackers) {
    const ShInt shot = app.GetObjShot(cam);
    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
    for (TkInt t : trackers) {
        PoinT sum(0, 0);
        int n = 0;
        for (int f = app.GetShotStart(shot); f <= app.GetShotEnd(shot); f++) {
            PoinT uv;
            if (!ValidPosition(app, t, f, uv)) continue;
            sum += uv;
            n++;
        }
        if (n == 0) continue;
        x0 = std::min(x0, sum.x / n), x1 = std::max(x1, sum.x / n);
        y0 = std::min(y0, sum.y / n), y1 = std::max(y1, sum.y / n);
    }
    // Normalised positions span 2 across and down the frame.
    return x1 >= x0 ? std::min(1.0, (x1 - x0) / 2) * std::min(1.0, (y1 - y0) / 2) : 0;
}

// The typical tracker's own jitter in pixels (the median); 0 without trackers.
double TypicalJitter(CvxI& app, Pint cam, const std::vector<TkInt>& trackers) {
    std::vector<double> jitter = TrackerJitter(app, cam, trackers);
    if (jitter.empty()) return 0;
    std::nth_element(jitter.begin(), jitter.begin() + long(jitter.size() / 2), jitter.end());
    return jitter[jitter.size() / 2];
}

}  // namespace

// A camera that only turns shows no parallax, and its 3-D solve is then
// free to trade the focal length for made-up depth and travel: it meets its
// trackers with a wrong lens, and nothing in its own error says so. The same
// trackers are solved again as a tripod shot (rotation only, with the lens's
// distortion and without it: a pure rotation determines the distortion, which
// the made-up depth would otherwise soak up, but a short one hardly tells it
// from the focal length); when that solve holds and
// misses its trackers hardly more than the 3-D one, the shot is nodal and the
// tripod solve stands. Otherwise the scene goes back to the 3-D solve. The
// trial's log reaches the host only when it is kept. True when the camera
// is now solved as a tripod.
bool SolveNodalIfNoParallax(CvxI* engine, Pint cam, bool solved3d, bool& partial) {
    CvxI& app = *engine;
    if (app.GetSolverMode(cam) != kSolverAutomatic || app.NObj() != 1 || !app.GetObjIsCamera(cam))
        return false;
    const double error3d = solved3d ? app.GetSolverSceneError(cam) : 0.0;
    RString name;
    app.GetObjName(cam, name);
    const std::string who = static_cast<const char*>(name);
    char line[480];

    // The tripod solve is tried only where the image motion allows a turning
    // camera: elsewhere it would only spend seconds failing. A 3-D solve that
    // failed because every tracker moved as such a camera would move it has
    // said so itself: through a given lens, a few times the trackers' noise
    // of parallax (a camera a few centimetres off its pan's axis) is still a
    // tripod shot's. A lens still to find would take that parallax up (a
    // rendered pan travelling 1/2400 to 1/600 of its distance came back
    // 1-1.7 % off its lens): there the measure below stands.
    const bool turning = !solved3d && app.solvePathUntold != 0 && app.GetObjLensMode(cam) == kLensKnown;
    const NodalMisfit misfit = MeasureNodalMisfit(app, cam);
    const double stored = app.GetSolverSceneError(cam);
    const double noise =
        stored > 0 && std::isfinite(stored) ? std::min(stored, misfit.typicalPixels) : misfit.typicalPixels;
    if (!turning && (misfit.pairs == 0 || !(misfit.worstPixels <= kNodalMotionRatio * noise))) {
        if (misfit.pairs > 0) {
            std::snprintf(line, sizeof line,
                          "%s: parallax: frames %d and %d miss a camera turning about its centre by %.2f px "
                          "(trackers' noise %.2f px)",
                          who.c_str(), misfit.firstFrame, misfit.secondFrame, misfit.worstPixels, noise);
            Log(app, line);
        }
        return false;
    }

    const std::vector<TkInt> weighed = WeighedTrackers(app, cam);
    std::vector<TkInt> candidates;
    for (int i = 0; i < app.NTracker(cam); i++)
        if (!app.IsZWT(app.Tracker(cam, i))) candidates.push_back(app.Tracker(cam, i));
    // A 3-D solve that failed before it solved a tracker (a short pan: no
    // two frames show the perspective to start from) weighed none to judge
    // the trial by. It is judged over every tracker it is given then, and,
    // with no 3-D error to be held to, as a turning camera is: at the
    // trackers' noise (the image-motion measure above passes a pan that
    // travels, whose every frame pair misses a turn alike), with the
    // trackers it sets aside following no one travel. Refused, 9 frames of
    // a pan through a given lens were a clip a tripod solve meets by 0.38
    // hpix, on its true turns; judged on its tail alone, the real castle
    // clip's first 9 frames, the camera circling, were a tripod shot.
    const bool unweighed = !solved3d && weighed.empty();
    const std::vector<TkInt>& judgedOn = unweighed ? candidates : weighed;

    // The 3-D solve is kept aside whole; the trial records nothing, so the
    // undo history never holds a step of a tree that is thrown away.
    UndoSuspender quiet(&app);
    NodeTab* kept = CloneSceneTree(app);
    if (!kept) return false;

    std::vector<std::string> trial;
    const std::function<void(const char*)> hook = app.messageCallback;
    // Captured whether or not the host listens: the decision reads these lines.
    app.messageCallback = [&trial](const char* text) { trial.push_back(text ? text : ""); };
    app.SetSolverMode(cam, kSolverTripod);
    // A growth step that leaves the turning camera beyond what it may miss
    // its trackers by ends the trial there.
    const double stopOn = app.GetD(kClassScene, kSceneStopOnHpix);
    if (solved3d) {
        const double limit = kNodalErrorRatio * error3d;
        app.SetD(stopOn > 0 ? std::min(stopOn, limit) : limit, kClassScene, kSceneStopOnHpix);
    }
    uTimer timer;
    timer.Start();
    // The turning camera is solved without its lens distortion and with it.
    // A short turn hardly tells the distortion from the focal length: freed
    // where a lens has none, it takes up the trackers' noise and a little
    // parallax (12 frames of a rendered pan turning 11 degrees came back
    // with 940 px for 800, 805 px without it). The distortion stands only
    // where it meets the trackers far better.
    // Judged tracker by tracker over every tracker the 3-D solve weighed: a
    // minority of near points that no rotation explains (or that the tripod
    // solve gave up) must not hide behind a majority of far ones.
    auto trackerMisfit = [&] { return TypicalAndTail(TrackerMisfits(app, cam, judgedOn)); };
    std::unique_ptr<NodeTab> start(CloneSceneTree(app));
    bool plainPartial = false;
    const bool plainOk = start && RunCrank(engine, 1, &plainPartial);
    const Misfit plainMisfit = plainOk ? trackerMisfit() : Misfit();
    std::unique_ptr<NodeTab> plain(plainOk ? CloneSceneTree(app) : nullptr);
    std::vector<std::string> plainTrial;
    plainTrial.swap(trial);
    if (start) {
        delete app.SwapRoot(start.release());
        app.editSerial++;
        if (!hostStopLatched(engine)) app.solveCancel = 0;
    }
    app.SetObjCalcDistort(cam, app.GetObjCalcDistort(cam) | kCalcDistortion);
    bool trialPartial = false;
    bool ok = !hostStopLatched(engine) && RunCrank(engine, 1, &trialPartial);
    Misfit m = ok ? trackerMisfit() : Misfit();
    // A run that leaves trackers unsolved misses them without end.
    const bool distortionStands =
        ok && std::isfinite(m.tail) &&
        (!std::isfinite(plainMisfit.tail) || m.typical <= kDistortionGain * plainMisfit.typical);
    // After a stop the host asked for neither run stands.
    if (plain && !distortionStands && !hostStopLatched(engine)) {
        delete app.SwapRoot(plain.release());
        app.editSerial++;
        if (!hostStopLatched(engine)) app.solveCancel = 0;
        trial.swap(plainTrial);
        trialPartial = plainPartial;
        ok = true;
        m = plainMisfit;
    }
    const double seconds = timer.Read();
    const double errorTripod = app.GetSolverSceneError(cam);
    const double typical = m.typical, tail = m.tail;
    // Let past the image-motion measure, the turning camera must meet its
    // trackers at their noise: a still camera before a board moved by hand
    // met them typically by 0.8 px, four times their jitter.
    // Unweighed, the floor alone holds: on a short clip turning fast the
    // trackers' jitter takes up the image's own motion (1.10 px on 9 frames
    // of a pan turning 30 degrees, its noise 0.3), and three times it let a
    // pan travelling 1/40 of its distance through at typically 2.03 px, its
    // turns 1.6 degrees off.
    const bool atNoise =
        unweighed ? typical <= kStillFloorPixels
                  : !turning || typical <= std::max(kStillFloorPixels,
                                                    kStillNoiseRatio * TypicalJitter(app, cam, weighed));
    bool keep = ok && std::isfinite(errorTripod) &&
                (!solved3d || errorTripod <= kNodalErrorRatio * error3d) && std::isfinite(tail) &&
                tail <= kNodalTailRatio * typical && atNoise;
    // Let past the image-motion measure, the 3-D solve said nothing tells
    // its travel, but it may have lost the trackers that do: near points
    // before a far field it could not place. The tripod solve sets aside the
    // trackers whose angles to the others change; where one travel explains
    // them, they are still points seen from a camera that travels (an orbit
    // of 84 units at 120 over 15 near points before 135 far ones, its lens
    // given, was handed over as a tripod, its centres 98 % of the path off),
    // judged as the tripod trial that sets movers aside judges them.
    bool travelled = false;
    if (keep && (turning || unweighed)) {
        const std::vector<TkInt> still = WeighedTrackers(app, cam);
        std::vector<TkInt> movers;
        for (TkInt t : candidates)
            if (std::find(still.begin(), still.end(), t) == still.end()) movers.push_back(t);
        const TravelFit travel =
            movers.empty() ? TravelFit() : MeasureCommonTravel(app, cam, movers, kTravelTolerancePixels);
        if (travel.pairs > 0 && (travel.share >= kTravelShare || travel.group >= kMinTravelGroup)) {
            keep = false;
            travelled = true;
            std::snprintf(
                line, sizeof line,
                "%s: a tripod solve meets the trackers by %.3f hpix, but the %zu it sets aside move "
                "as still points seen from a travelling camera do (one travel explains %.0f%% of "
                "them on the typical frame pair; %d of %d follow one on every pair): the shot shows "
                "parallax",
                who.c_str(), errorTripod, movers.size(), 100 * travel.share, travel.group, travel.judged);
        }
    }
    // Trackers burnt into the frames (a logo, a time code) stand still in
    // the image whatever the camera does: a trial that holds the camera
    // still on such trackers, setting the others aside, tells nothing of the
    // camera, as the tripod trial that sets movers aside judges it. Kept,
    // the castle clip with a logo 2 px lower than where the 3-D solve sets
    // it aside was handed over as a camera that never moves, at 0.00 px.
    bool burntIn = false;
    double turnPixels = 0, stillJitter = 0;
    size_t stillCount = 0, asideCount = 0;
    if (keep) {
        const std::vector<TkInt> still = WeighedTrackers(app, cam);
        for (TkInt t : candidates) asideCount += std::find(still.begin(), still.end(), t) == still.end();
        stillCount = still.size();
        if (asideCount > 0) {
            const ShInt shot = app.GetObjShot(cam);
            turnPixels = SolvedTurnPixels(app, cam, app.GetShotStart(shot), app.GetShotEnd(shot));
            stillJitter = TypicalJitter(app, cam, still);
            burntIn = turnPixels < kStillCameraTurnPixels && stillJitter < kBurntInJitterPixels &&
                      SpreadShare(app, cam, still) <= kOverlayAreaShare;
        }
        keep = !burntIn;
    }
    app.messageCallback = hook;
    if (keep) {
        delete kept;
        app.SetD(stopOn, kClassScene, kSceneStopOnHpix);
        partial = trialPartial;
        for (const std::string& l : trial) Log(app, l);
        if (solved3d)
            std::snprintf(
                line, sizeof line,
                "%s: no parallax: turning about its centre the camera meets its trackers by %.3f hpix "
                "(one in ten by %.2f px or more, typically %.2f), the 3-D solve by %.3f; solved as a "
                "tripod (nodal) shot",
                who.c_str(), errorTripod, tail, typical, error3d);
        else
            std::snprintf(
                line, sizeof line,
                "%s: the 3-D solve failed, but turning about its centre the camera meets its trackers "
                "by %.3f hpix (one in ten by %.2f px or more, typically %.2f): solved as a tripod (nodal) "
                "shot",
                who.c_str(), errorTripod, tail, typical);
    } else {
        delete app.SwapRoot(kept);
        app.editSerial++;
        // The trial's own failure is no stop the host asked for.
        if (!hostStopLatched(engine)) app.solveCancel = 0;
        if (travelled) {
            // Said above.
        } else if (burntIn) {
            std::snprintf(line, sizeof line,
                          "%s: a tripod solve holds the camera still on %zu trackers (its turn moves a point "
                          "%.1f px) that stand still to the pixel (their jitter %.3f px), as burnt into the "
                          "frames: the %zu set aside may be the scene seen from a camera that moves behind "
                          "them, and %s (%.1f s)",
                          who.c_str(), stillCount, turnPixels, stillJitter, asideCount,
                          solved3d ? "the 3-D solve stands" : "the 3-D solve's failure stands", seconds);
        } else if (ok && m.judged == 0)
            // A 3-D solve that failed before it solved a tracker leaves
            // nothing to judge the trial by.
            std::snprintf(line, sizeof line,
                          "%s: a tripod solve meets the trackers by %.3f hpix, but the 3-D solve weighed no "
                          "tracker to judge it by: %s (%.1f s)",
                          who.c_str(), errorTripod,
                          solved3d ? "the 3-D solve stands" : "the 3-D solve's failure stands", seconds);
        else if (ok && !std::isfinite(tail))
            // Misses without end are trackers the tripod solve left unsolved:
            // their figure would read "inf px".
            std::snprintf(line, sizeof line,
                          "%s: a tripod solve meets the trackers by %.3f hpix, but leaves %zu of the %zu %s "
                          "unsolved: they fit no camera turning about its centre (%.1f s)",
                          who.c_str(), errorTripod, m.unsolved, m.judged,
                          unweighed ? "it is given" : "the 3-D solve weighed", seconds);
        else if (ok && !atNoise)
            std::snprintf(line, sizeof line,
                          "%s: a tripod solve meets the trackers by %.3f hpix, but misses the typical one by "
                          "%.2f px, beyond their noise: the shot shows parallax (%.1f s)",
                          who.c_str(), errorTripod, typical, seconds);
        else if (ok && solved3d)
            std::snprintf(line, sizeof line,
                          "%s: a tripod solve meets the trackers by %.3f hpix against the 3-D solve's %.3f, "
                          "one in ten misses by %.2f px or more against a typical %.2f: the shot shows "
                          "parallax (%.1f s)",
                          who.c_str(), errorTripod, error3d, tail, typical, seconds);
        else if (ok)
            std::snprintf(
                line, sizeof line,
                "%s: a tripod solve meets the trackers by %.3f hpix, but one in ten misses by %.2f px "
                "or more against a typical %.2f: the shot shows parallax (%.1f s)",
                who.c_str(), errorTripod, tail, typical, seconds);
        else
            std::snprintf(line, sizeof line,
                          "%s: the trackers do not fit a camera turning about its centre (%.1f s)",
                          who.c_str(), seconds);
    }
    Log(app, line);
    return keep;
}

// A camera that only turns while things move in front of it (a hand moving
// what it films) fails a 3-D solve: the movers do not fit any camera. Solved
// as a tripod shot, the solver sets aside the trackers whose angles to the
// others change and holds the camera on the rest. That answer is kept only
// when the solve passes its checks, enough trackers remain, their fit is at
// their own noise, and the trackers set aside do not all move as still
// points seen from a travelling camera would (then the shot has parallax and
// the tripod answer would hide it). Tried only after the 3-D solve failed;
// otherwise the scene goes back to it. A tripod solve that fails only for
// want of a lens makes why say so. True when the camera is now solved as a
// tripod.
bool SolveTripodSettingMoversAside(CvxI* engine, Pint cam, bool& partial, std::string& why, NodeTab* before3d,
                                   bool after3d, std::string* untold) {
    CvxI& app = *engine;
    why.clear();
    if (untold) untold->clear();
    if (app.GetSolverMode(cam) != kSolverAutomatic || app.NObj() != 1 || !app.GetObjIsCamera(cam))
        return false;
    // Trackers are set aside through a lens that is known or a focal length
    // still to find, never through distortion still to find.
    if (app.GetObjCalcDistort(cam) & kCalcDistortion) return false;
    RString name;
    app.GetObjName(cam, name);
    const std::string who = static_cast<const char*>(name);

    UndoSuspender quiet(&app);
    NodeTab* kept = CloneSceneTree(app);
    if (!kept) return false;
    // The trial starts where the 3-D solve started, with every tracker it had.
    if (before3d) {
        delete app.SwapRoot(static_cast<NodeTab*>(before3d->Clone()));
        app.editSerial++;
    }
    std::vector<TkInt> candidates;
    for (int i = 0; i < app.NTracker(cam); i++)
        if (!app.IsZWT(app.Tracker(cam, i))) candidates.push_back(app.Tracker(cam, i));
    if (int(candidates.size()) < kMinStillTrackers) {
        delete app.SwapRoot(kept);
        app.editSerial++;
        return false;
    }

    std::vector<std::string> trial;
    const std::function<void(const char*)> hook = app.messageCallback;
    // Captured whether or not the host listens: the decision reads these lines.
    app.messageCallback = [&trial](const char* text) { trial.push_back(text ? text : ""); };
    app.SetSolverMode(cam, kSolverTripod);
    uTimer timer;
    timer.Start();
    bool trialPartial = false;
    const bool ok = RunCrank(engine, 1, &trialPartial);
    const double seconds = timer.Read();
    app.messageCallback = hook;
    // The solver names how many trackers it set aside.
    const std::string aside = who + ": Set aside ";
    int setAsideCount = 0, ofCount = 0;
    for (const std::string& l : trial)
        if (l.rfind(aside, 0) == 0 &&
            std::sscanf(l.c_str() + aside.size(), "%d of %d", &setAsideCount, &ofCount) != 2)
            setAsideCount = 0;
    const bool setAside = setAsideCount > 0;

    const std::vector<TkInt> still = WeighedTrackers(app, cam);
    std::vector<TkInt> movers;
    for (TkInt t : candidates)
        if (std::find(still.begin(), still.end(), t) == still.end()) movers.push_back(t);
    char line[640];
    bool keep = false;
    // The travel is judged through the solved turns, which a wrong focal
    // length bends: a lens the trial found itself cannot vouch for them (an
    // orbit over a far field solved as a tripod through a wrong lens leaves
    // its near trackers following no one travel).
    const bool lensKnown = app.GetObjLensMode(cam) == kLensKnown;
    if (ok && setAside && !lensKnown) {
        std::snprintf(line, sizeof line,
                      "%s: a tripod solve with %d moving trackers set aside holds through a lens it found "
                      "itself, which cannot tell the movers from parallax: the 3-D solve's failure stands "
                      "(%.1f s)",
                      who.c_str(), setAsideCount, seconds);
    } else if (ok && setAside && int(still.size()) >= kMinStillTrackers) {
        const Misfit fit = TypicalAndTail(TrackerMisfits(app, cam, still));
        const double typical = fit.typical, tail = fit.tail;
        const NodalMisfit motion = MeasureNodalMisfit(app, cam, &still, false);
        const TravelFit travel = MeasureCommonTravel(app, cam, movers, kTravelTolerancePixels);
        const double noise = TypicalJitter(app, cam, still);
        // The tail is held to the floor as the typical tracker is: where the
        // fit is far under a pixel, one in ten a few times the typical miss
        // is still no parallax.
        const bool atNoise =
            std::isfinite(tail) && tail <= std::max(kStillFloorPixels, kNodalTailRatio * typical) &&
            motion.pairs > 0 && typical <= std::max(kStillFloorPixels, kStillNoiseRatio * noise) &&
            motion.worstPixels <= std::max({kStillPairFloorPixels, kNodalMotionRatio * motion.typicalPixels,
                                            std::sqrt(2.0) * tail});
        // Parallax when one travel explains most of them on the typical
        // pair, or when a group of them follows it on every pair: near
        // still points seen from a camera that travels over a far field do,
        // among things that move on their own.
        const bool parallax =
            travel.pairs == 0 || travel.share >= kTravelShare || travel.group >= kMinTravelGroup;
        keep = atNoise && !parallax;
        // The travel is judged through the trial's turns. Where its camera
        // does not turn and the trackers it keeps stand still to the pixel,
        // with no real tracker's jitter, gathered in a part of the frame,
        // they are burnt into the frames (a logo, a time code), and the
        // movers may be the scene seen from a camera that turns and travels
        // behind them, which no one travel explains. The trial is not kept
        // then: before a 3-D solve, that solve decides (it sets trackers
        // standing still aside); after one that failed, its failure stands.
        // Kept after it, the castle clip with a logo moved by 2 px from
        // where the 3-D solve finds the camera was handed over as a camera
        // that never moves, at 0.00 px, as a success.
        const ShInt shot = app.GetObjShot(cam);
        const double turnPixels = SolvedTurnPixels(app, cam, app.GetShotStart(shot), app.GetShotEnd(shot));
        const bool overlaid = (keep || atNoise) && turnPixels < kStillCameraTurnPixels &&
                              noise < kBurntInJitterPixels &&
                              SpreadShare(app, cam, still) <= kOverlayAreaShare;
        const bool burntIn = keep && overlaid;
        keep = keep && !burntIn;
        // Where the group is the only parallax (the still trackers meet the
        // turning camera at their noise, the other movers follow no one
        // travel), it is parallax or one thing that slides without turning:
        // points of a rigid thing that slides move in the image as still
        // points seen from a camera that travels the other way do. A 3-D
        // solve still decides (it may take a mover for the scene, as the
        // castel clip's castle against its still room); where it fails, this
        // is its reason. The hand-moved cube clip on KLT's tracks of every
        // second frame, its lens given, held the camera on 161 trackers at
        // 0.16 px and set 421 aside, 12 of them on the sheet the hand slides
        // up the desk following one travel: it was refused for the 3-D
        // solve's typical miss of 4.94 hpix, which told nothing of the sheet.
        const bool groupAlone = atNoise && !overlaid && travel.pairs > 0 && travel.share < kTravelShare &&
                                travel.group >= kMinTravelGroup;
        if (groupAlone && untold) {
            char text[640];
            std::snprintf(text, sizeof text,
                          "%s: *** A camera that only turns meets %zu trackers at their noise (typically "
                          "%.2f px), but of the %zu it sets aside %d follow one travel on every frame pair "
                          "and the other %d judged follow none: the shot shows parallax, or those %d move "
                          "together as one thing that slides without turning, which the tracks do not tell "
                          "apart: the shot is not solved (a camera known only to turn may be declared a "
                          "tripod shot)",
                          who.c_str(), still.size(), typical, movers.size(), travel.group,
                          travel.judged - travel.group, travel.group);
            *untold = (after3d ? "The 3-D solve failed. Tried as a tripod shot: " : "") + std::string(text);
        }
        // Without a mover seen on enough pairs there is no group to count.
        const std::string group = travel.judged > 0
                                      ? "; " + std::to_string(travel.group) + " of " +
                                            std::to_string(travel.judged) + " follow one on every pair"
                                      : "; none is seen on enough pairs to follow one on every pair";
        if (burntIn) {
            std::snprintf(line, sizeof line,
                          "%s: %s, a tripod solve holds the camera still on %zu trackers "
                          "(its turn moves a point %.1f px) that stand still to the pixel (their jitter %.3f "
                          "px), as burnt into the frames: the %zu set aside may be the scene seen from a "
                          "camera that moves behind them, and %s (%.1f s)",
                          who.c_str(), after3d ? "after the 3-D solve failed" : "tried before a 3-D solve",
                          still.size(), turnPixels, noise, movers.size(),
                          after3d ? "the 3-D solve's failure stands" : "the 3-D solve decides", seconds);
        } else if (keep) {
            std::snprintf(
                line, sizeof line,
                "%s: %s%zu trackers keep their mutual angles and a camera "
                "turning about its centre meets them typically by %.2f px (one in ten by %.2f px or "
                "more; their own noise %.2f px); the %zu set aside follow no one travel (one explains "
                "%.0f%% of them on the typical frame pair%s): solved as a "
                "tripod (nodal) shot with things moving in front of it",
                who.c_str(), after3d ? "the 3-D solve failed, but " : "tried before a 3-D solve, ",
                still.size(), typical, tail, noise, movers.size(), 100 * travel.share, group.c_str());
        } else if (travel.pairs == 0)
            // No share or group was measured: the figures would say nothing.
            std::snprintf(line, sizeof line,
                          "%s: a tripod solve keeps %zu trackers, but the %zu it sets aside cannot be judged "
                          "(%s): parallax cannot be ruled out (%.1f s)",
                          who.c_str(), still.size(), movers.size(),
                          travel.stillPairs > 0
                              ? ("on the " + std::to_string(travel.stillPairs) +
                                 " frame pairs that share enough of them, too few move to show a travel")
                                    .c_str()
                              : "no frame pair shares enough of them",
                          seconds);
        else if (groupAlone)
            std::snprintf(
                line, sizeof line,
                "%s: a tripod solve keeps %zu trackers, but %d of the %zu it sets aside follow one travel "
                "on every frame pair (one explains %.0f%% of them on the typical frame pair): the shot "
                "shows parallax, or those %d move together as one thing that slides without turning, "
                "which nothing tells apart (%.1f s)",
                who.c_str(), still.size(), travel.group, movers.size(), 100 * travel.share, travel.group,
                seconds);
        else if (parallax)
            std::snprintf(
                line, sizeof line,
                "%s: a tripod solve keeps %zu trackers, but the trackers it sets aside move as still "
                "points seen from a travelling camera do (one travel explains %.0f%% of them on the "
                "typical frame pair%s): the shot shows parallax (%.1f s)",
                who.c_str(), still.size(), 100 * travel.share, group.c_str(), seconds);
        else
            std::snprintf(line, sizeof line,
                          "%s: a tripod solve keeps %zu trackers, but they miss it typically by %.2f px (one "
                          "in ten by %.2f px or more; their own noise %.2f px), %s: no tripod shot (%.1f s)",
                          who.c_str(), still.size(), typical, tail, noise,
                          DescribeNodalMotion(motion).c_str(), seconds);
    } else if (setAside && !ok) {
        // The movers set aside, the trackers that remain may still fail for
        // want of a lens: that is the shot's answer to give the host.
        for (const std::string& l : trial)
            if (l.find("*** ") != std::string::npos &&
                l.find("cannot tell its field of view") != std::string::npos) {
                why = "The 3-D solve failed. Tried as a tripod shot with " + std::to_string(setAsideCount) +
                      " of " + std::to_string(ofCount) + " trackers set aside as moving: " + l;
                break;
            }
        std::snprintf(line, sizeof line,
                      "%s: a tripod solve with the moving trackers set aside fails%s (%.1f s)", who.c_str(),
                      after3d ? " too" : "", seconds);
    } else {
        std::snprintf(line, sizeof line, "%s: no tripod solve with moving trackers set aside holds (%.1f s)",
                      who.c_str(), seconds);
    }
    if (keep) {
        delete kept;
        partial = trialPartial;
        for (const std::string& l : trial) Log(app, l);
    } else {
        delete app.SwapRoot(kept);
        app.editSerial++;
        if (!hostStopLatched(engine)) app.solveCancel = 0;
    }
    Log(app, line);
    return keep;
}

namespace {

// A free lens lands near the given one when the given one is right: within
// this share of its focal length. A short sub-clip tells its lens far worse
// than the whole clip: COLMAP gives the dotted cube's frames 55-79 706 px
// where the whole clip gives 615.5, and the free run there lands 5.4 % off
// the whole clip's lens on its way to the true path.
constexpr double kFreeLensNearShare = 0.2;
// A solve again replaces the first only when it misses the trackers by at
// most this share of the first's error.
constexpr double kRescueClearlyBetter = 0.8;

}  // namespace

// A 3-D solve through a given lens that passed while it misses its trackers
// by more than their jitter can sit in a false minimum of that lens that its
// run again from every field of view finds again: the real dotted-cube clip
// at double size through COLMAP's lens turned 13 degrees where the camera
// turns 38, at 1.38 hpix, while the same start with the lens free meets the
// trackers at 0.35 and finds that lens within 0.5 %. The solve is run once
// more from the scene as the 3-D solve took it (before3d), its lens free;
// where that passes, lands within kFreeLensNearShare of the given lens and
// meets the trackers clearly better, its solution is refined through the
// given lens again and kept when that passes and stays clearly better. True
// when it replaced the first solve; the first solve stands otherwise.
bool RescueThroughAFreeLens(CvxI* engine, Pint cam, NodeTab* before3d, bool& partial) {
    CvxI& app = *engine;
    if (!before3d || !app.solveAboveJitter || app.GetObjLensMode(cam) != kLensKnown ||
        app.GetSolverMode(cam) != kSolverAutomatic || hostStopLatched(engine))
        return false;
    const ShInt shot = app.GetObjShot(cam);
    const int first = app.GetShotStart(shot), last = app.GetShotEnd(shot), middle = (first + last) / 2;
    double given = 0;
    app.GetObjFOV(cam, middle, given);
    if (!(given > 0 && given < M_PI)) return false;
    const double firstError = app.GetSolverSceneError(cam);
    RString name;
    app.GetObjName(cam, name);
    UndoSuspender quiet(&app);
    NodeTab* kept = CloneSceneTree(app);
    if (!kept) return false;
    const int firstHeld = app.solveHeld;
    const double firstMiss = app.solveMissOverJitter;
    auto restore = [&](const char* why, double found, double error) {
        delete app.SwapRoot(kept);
        app.editSerial++;
        app.solveHeld = firstHeld;
        app.solveAboveJitter = 1;
        app.solveMissOverJitter = firstMiss;
        // A stop the host asked for needs no reason.
        if (!why) return false;
        char line[400];
        std::snprintf(
            line, sizeof line,
            "%s: solved with its lens free the camera %s (%.1f degrees for the given %.1f, %.2f hpix "
            "against %.2f): the solve through the given lens stands",
            static_cast<const char*>(name), why, found * 180 / M_PI, given * 180 / M_PI, error, firstError);
        Log(app, line);
        return false;
    };
    Log(app, static_cast<const char*>(name) +
                 std::string(": the solve through the given lens misses its trackers by more than their "
                             "jitter: solving again with the lens free"));
    delete app.SwapRoot(static_cast<NodeTab*>(before3d->Clone()));
    app.editSerial++;
    app.SetObjLensMode(cam, kLensSolvedFixed);
    bool freePartial = false;
    const bool freeOk = RunCrank(engine, 1, &freePartial);
    if (hostStopLatched(engine)) return restore(nullptr, 0, 0);
    double found = 0;
    app.GetObjFOV(cam, middle, found);
    const double freeError = app.GetSolverSceneError(cam);
    const double focalShare =
        found > 0 && found < M_PI ? std::tan(given / 2) / std::tan(found / 2) - 1 : HUGE_VAL;
    if (!freeOk || freePartial) return restore("is not solved", found, freeError);
    if (!(std::fabs(focalShare) <= kFreeLensNearShare))
        return restore("finds another lens", found, freeError);
    if (!(freeError <= kRescueClearlyBetter * firstError))
        return restore("meets its trackers no better", found, freeError);
    app.SetObjLensMode(cam, kLensKnown);
    for (int f = first; f <= last; f++) app.SetObjFOV(cam, f, given, 2);
    app.CalcFOVSpline(cam, 1, 1);
    app.SetSolverMode(cam, kSolverRefine);
    bool heldPartial = false;
    const bool heldOk = RunCrank(engine, 0, &heldPartial);
    app.SetSolverMode(cam, kSolverAutomatic);
    const double heldError = app.GetSolverSceneError(cam);
    if (!heldOk || heldPartial || !(heldError <= kRescueClearlyBetter * firstError))
        return restore("refined through the given lens again does not hold", found, heldError);
    delete kept;
    partial = false;
    app.solveAboveJitter = 0;
    char line[400];
    std::snprintf(
        line, sizeof line,
        "%s: solved with its lens free the camera finds %.1f degrees for the given %.1f at %.2f "
        "hpix; refined through the given lens from there it meets its trackers by %.2f hpix against "
        "the first solve's %.2f: it replaces the first solve",
        static_cast<const char*>(name), found * 180 / M_PI, given * 180 / M_PI, freeError, heldError,
        firstError);
    Log(app, line);
    return true;
}

CameraVerdict JudgeTurningCamera(CvxI* engine, Pint cam, bool solved3d, bool& partial, std::string& why,
                                 NodeTab* before3d, std::string* untold) {
    why.clear();
    if (untold) untold->clear();
    if (SolveNodalIfNoParallax(engine, cam, solved3d, partial)) return CameraVerdict::Nodal;
    if (solved3d) return CameraVerdict::Solved3d;
    if (hostStopLatched(engine)) return CameraVerdict::Failed;
    return SolveTripodSettingMoversAside(engine, cam, partial, why, before3d, true, untold)
               ? CameraVerdict::TripodWithMovers
               : CameraVerdict::Failed;
}

namespace {

// A moving camera's solved lens is told by its trackers only as far as
// their parallax reaches: on a short clip with a hundred trackers lenses
// far apart fit them within a percent of each other's error, and the
// solve's choice among them would be handed over as a success. The lens is
// solved again from two disjoint parts of the trackers (halves, or of a big
// scene a few hundred of them), each part refined on its own from the scene
// as solved, over several splits: half the rms log ratio of the two parts'
// focal lengths gives how closely the whole set tells its lens. The
// rendered clips' lenses come out within 0.1-3.2 % by this measure, the
// real castle clip's within 15 % while its still room's trackers were held
// as points of the scene: a lens told no closer than kMostLensSpread is no
// answer to give.
constexpr int kLensSplits = 8;
// Halves of the solve's 6 trackers a frame are judged: a lens found from
// fewer than 24 trackers went unjudged, and files 5-19 of the rendered
// castle clip handed over 859 px for 700 from 12 (halves of 6 tell it to
// 22.5 %), where halves of 6 to 10 tell its other short sub-clips' right
// lenses to 3.8-4.7 %. Fewer tell no lens, and a lens to be found from them
// is refused: files 11-25 of that clip at two and three times its size
// handed over 602 and 768 px for 700 from 9 trackers while they went
// unjudged.
constexpr int kLensTellingTrackers = 12;
constexpr double kMostLensSpread = 0.08;  // of the focal length, one standard deviation
// Each part is refined alone from the scene as solved, so the two parts of
// a split land on either side of the whole set's lens, near it, wherever
// that set's minimum is a minimum of the halves' sum. Where the parts of
// every split move the lens the same way, the whole set's lens is not where
// its trackers lead, however closely the parts agree with each other:
// frames 2-26 of the real castel clip handed over 332 px for 615 (turns 4.7
// degrees off) while every one of the parts found 337-405 px (their mean
// 9.7 % above it, their spread 5.7 %), and frames 4-23 461 px (5.9 % and
// 7.8 %). The solves of the road's tests and of the castle and castel
// sub-clips of 12-30 frames that stay handed over have their parts' mean
// within 4.3 % of the whole set's lens (the rendered castle's files 4-23,
// 643 px for 700); its files 10-21, 651 px, at 6.3 % are refused.
constexpr double kMostLensBias = 0.05;  // the parts' mean log ratio to the whole set's focal length
// Of a big scene a part has at most this many trackers, so that a refine
// costs what a scene of that many does; it is judged as a half would be.
// Errors of real trackers are not independent, and a small part does not
// vary as much more than a half as its size would say (the castle clip's
// KLT tracks: two parts of 149 of 902 differ by 14.8 % rms, halves by 10.4
// %, 1.4 times where independent errors give 1.7): scaled to the whole set
// by its size, a part would pass lenses the whole set hardly tells.
constexpr size_t kLensPartMost = 150;
// After half the splits a spread this far inside or outside the limit (a
// factor) is the verdict.
constexpr double kLensClearFactor = 2.0;

// A focal length in pixels as the lens check prints it: whole pixels, or
// two figures of one under 10 px (a field of view near 180 degrees), which
// whole pixels would print as lenses "of 0 to 1 px".
std::string LensPixels(double px) {
    char text[32];
    std::snprintf(text, sizeof text, px >= 10 ? "%.0f" : "%.2g", px);
    return text;
}

// The camera's path is told by its trackers only as far as their spread
// over the scene reaches: on one small box the blip trackers of the
// rendered castle clip at three times its size (28 of them, lens given) fit
// a path 5.6 degrees off as well as the true one. From the same parts as
// the lens: the largest angle on any frame between the two parts' turns
// from their first frame; half its rms over the splits tells the turns.
// Right solves of the road's clips come out at 0.02-1.6 degrees (the
// rendered castle clip's 174 KLT tracks 1.55, their solve 1.09 degrees off
// the truth), the castle at three times its size (OpenCV's cubic resize) at
// 3.9-6.1, 1.9-5.6 degrees off. Parts of fewer than 12 trackers are too thin
// to fix a path: 13 trackers of a short sub-clip solved right (0.38
// degrees) give parts 7 degrees apart.
constexpr int kPathTellingTrackers = 24;
constexpr double kMostPathSpreadDeg = 2.5;

// What the parts of a camera's trackers tell of its solve.
// LensPulled: the lens moves further without the keys standing out
// beyond kOutlierFactor medians than its trackers tell it, or the trackers
// meet a lens kLongerProbe times as long better than the solve's.
enum class Told { Yes, NotTheLens, NotThePath, LensPulled };

// The largest angle between two paths' turns from the first frame both
// solved, over the frames both solved; negative when they share fewer
// than two.
double PathsApartDeg(const std::vector<std::optional<Transform>>& a,
                     const std::vector<std::optional<Transform>>& b) {
    const Transform* a0 = nullptr;
    const Transform* b0 = nullptr;
    double most = -1;
    for (size_t f = 0; f < a.size() && f < b.size(); f++) {
        if (!a[f] || !b[f]) continue;
        if (!a0) {
            a0 = &*a[f];
            b0 = &*b[f];
            continue;
        }
        most = std::max(most, TurnsApartDeg(&a[f]->r[0][0], &a0->r[0][0], &b[f]->r[0][0], &b0->r[0][0]));
    }
    return most;
}

// Trackers burnt into the frames (a logo, a time code) stand still to the
// pixel whatever the camera does; where they are many, they can hold a 3-D
// solve's camera still while the scene turns past them, and the parts of
// the trackers, each holding some of them, agree on that still camera: the
// castle clip with a shorter logo (21 of the 38 trackers kept) was handed
// over turning 0.5 degrees where the camera turns 51, 26 % of the path off.
// A group of this many at least, within kBurntInStillPixels of their mean
// over kBurntInFrames frames or more, gathered in kOverlayAreaShare of the
// frame, is judged however far the solved camera turns: the camera is
// refined without them, and where the path it then takes turns more than
// kMostPathSpreadDeg from the solve's, or cannot be refined, the trackers
// burnt in held it. Held only almost still, the shorter logo's solve turned
// 1.3 degrees (15.8 px) and the logo 2 px over's 3.5 (42 px), past the
// still camera's 10 px, and were handed over 17-23 % of the path and 25.5
// degrees off; refined without the logo they turned 13.7 and 19.2 degrees
// away.
constexpr int kBurntInGroup = 4;
constexpr double kBurntInStillPixels = 0.05;
constexpr int kBurntInFrames = 10;

}  // namespace

std::vector<TkInt> TrackersBurntIn(CvxI& app, Pint cam, const std::vector<TkInt>& weighed, double& extent) {
    const ShInt shot = app.GetObjShot(cam);
    const int width = app.GetWidth(shot), height = app.GetHeight(shot);
    std::vector<TkInt> out;
    extent = 0;
    if (width <= 0 || height <= 0) return out;
    // In the frame's own columns and rows, as the cut rule reads a key: a
    // row measured through the shot's aspect is 1 / pixel aspect of a
    // column, and the two disagreed on one logo wherever pixels are not square.
    std::vector<std::pair<double, double>> pixels;
    for (TkInt t : weighed) {
        pixels.clear();
        for (int f = app.GetShotStart(shot); f <= app.GetShotEnd(shot); f++) {
            PoinT uv;
            if (!ValidPosition(app, t, f, uv)) continue;
            const TrackerKeyframe key = trackerKeyInPixels(f, uv.x, uv.y, width, height);
            pixels.emplace_back(key.x, key.y);
        }
        if (!keysStandStill(pixels)) continue;
        out.push_back(t);
        extent = std::max(extent, KeysStrayFromTheirMean(pixels));
    }
    return out;
}

namespace {

// Whether trackers burnt into the frames hold the solved camera still (see
// kBurntInGroup), with the reason in why. The scene is left as it came.
bool BurntInHoldsTheCamera(CvxI* engine, Pint cam, const std::vector<TkInt>& weighed, std::string& why) {
    CvxI& app = *engine;
    const ShInt shot = app.GetObjShot(cam);
    const int first = app.GetShotStart(shot), last = app.GetShotEnd(shot);
    double extent = 0;
    const std::vector<TkInt> burnt = TrackersBurntIn(app, cam, weighed, extent);
    if (int(burnt.size()) < kBurntInGroup || burnt.size() == weighed.size()) return false;
    const double turnPixels = SolvedTurnPixels(app, cam, first, last);
    if (SpreadShare(app, cam, burnt) > kOverlayAreaShare) return false;
    UndoSuspender quiet(&app);
    NodeTab* kept = CloneSceneTree(app);
    if (!kept) return false;
    std::vector<std::optional<Transform>> solved, without;
    for (int f = first; f <= last; f++) {
        Transform pose;
        solved.push_back(app.GetObjSolveTrans(cam, f, pose) == kKeySet ? std::optional<Transform>(pose)
                                                                       : std::nullopt);
    }
    const std::function<void(const char*)> hook = app.messageCallback;
    app.messageCallback = nullptr;
    for (TkInt t : burnt) app.SetIsZWT(t, 1);
    app.editSerial++;
    app.SetSolverMode(cam, kSolverRefine);
    bool refinePartial = false;
    const bool refined = RunCrank(engine, 0, &refinePartial);
    for (int f = first; refined && f <= last; f++) {
        Transform pose;
        without.push_back(app.GetObjSolveTrans(cam, f, pose) == kKeySet ? std::optional<Transform>(pose)
                                                                        : std::nullopt);
    }
    const double apart = refined ? PathsApartDeg(solved, without) : -1;
    delete app.SwapRoot(kept);
    app.editSerial++;
    app.messageCallback = hook;
    if (!hostStopLatched(engine)) app.solveCancel = 0;
    if (hostStopLatched(engine) || (apart >= 0 && apart <= kMostPathSpreadDeg)) return false;
    RString name;
    app.GetObjName(cam, name);
    char line[600];
    std::snprintf(
        line, sizeof line,
        "%s: *** %zu of the %zu trackers the solve keeps stand still to the pixel (within %.2f px) in a part "
        "of the frame, as burnt into the frames (a logo, a time code), and hold the camera still (its turn "
        "moves a point %.1f px): %s, so they hardly fix its path. Track more of the scene, away from the "
        "overlay.",
        static_cast<const char*>(name), burnt.size(), weighed.size(), extent, turnPixels,
        apart >= 0 ? ("refined without them, it turns up to " + std::to_string(int(std::lround(apart))) +
                      " degrees away")
                         .c_str()
                   : "without them the camera is not solved");
    why = line;
    Log(app, why);
    return true;
}

// The clean-up's keys standing out go by the larger of kOutlierFactor
// medians and the settings' share (the worst 2 %), so that a clean clip's
// noise tail stays; where a longer tail stands between the two, what
// remains still pulls a loose lens. Refined once more without every key
// beyond kOutlierFactor medians (a few percent of the keys, which taken at
// random would move it by a fraction of its parts' spread), a lens its
// trackers tell moves by no more than kMostTailMove, or half that spread
// where it is more: the road's solves that stand moved by 0.0-2.4 %. One
// that moves further is where those keys pulled it, not where the
// trackers lead: the rendered castle clip with OpenCV's KLT tracks as the
// host's was handed over at 759 px for 700 (1.4 degrees off, its parts
// telling it to 5.0 %), and moved 5.2 % to 719 px; the kit's orbit
// through a barrel of -0.05 before its far field first found 1268 px for
// 1029 (told to 6.4 %) and moved 8.9 %.
constexpr double kMostTailMove = 0.03;

// The field of view at frame of the camera refined without every key
// beyond kOutlierFactor medians of the solve as it stands, with the
// outlying pass's figures in tail; false where none goes or the refine
// does not pass. The scene is left as it came. freeLens: the lens given
// to the solve is found by the refine, which runs even where no key goes.
bool LensWithoutTheTail(CvxI* engine, Pint cam, int frame, bool goldenToo, double& fov, OutlyingFrames& tail,
                        bool freeLens = false) {
    CvxI& app = *engine;
    UndoSuspender quiet(&app);
    NodeTab* kept = CloneSceneTree(app);
    if (!kept) return false;
    const std::function<void(const char*)> hook = app.messageCallback;
    app.messageCallback = nullptr;
    RString report;
    tail = FixOutlyingFrames(app, cam, report, goldenToo, true);
    bool ok = false;
    fov = 0;
    if (tail.fixed > 0 || freeLens) {
        app.editSerial++;
        if (freeLens) app.SetObjLensMode(cam, kLensSolvedFixed);
        app.SetSolverMode(cam, kSolverRefine);
        bool refinePartial = false;
        ok = RunCrank(engine, 0, &refinePartial) && !refinePartial;
        app.GetObjFOV(cam, frame, fov);
        ok = ok && fov > 0 && fov < M_PI;
    }
    delete app.SwapRoot(kept);
    app.editSerial++;
    app.messageCallback = hook;
    if (!hostStopLatched(engine)) app.solveCancel = 0;
    return ok;
}

// The parts each start from the whole set's lens, and a refine moves the
// lens only as far as the trackers pull it: where they hardly pull it at
// all, every part stays near the lens it started from and the parts agree
// on a lens nothing tells. A shot that shows its trackers next to no
// perspective fits ever longer lenses, the camera drawn back to match: the
// kit's orbit with its host tracks sliding over a hard cut was handed over
// at 72,555 px (0.506 degrees) as told to 0.0 %; orbits 8,000 and 12,000
// units out through lenses of 0.86 and 0.57 degrees over a box 10 and 20
// deep (60 tracks, a turn of 20 degrees) at 23,082, 25,393 and 40,649 px,
// their turns 5.6, 23.8 and 35 degrees off, as told to 1.8, 1.4 and 1.7 %.
// So the camera is refined once more through a lens kLongerProbe times as
// long: a lens its trackers tell to kMostLensSpread (one deviation) meets
// them worse there by (log kLongerProbe / kMostLensSpread)^2 = 16 times the
// variance of a key's miss, or more; one that meets them about as well, or
// better, is not told by them. Only the longer side is probed: a shorter
// lens adds perspective, which a shot without it shows.
constexpr double kLongerProbe = 1.3771277643359572;  // exp(4 * kMostLensSpread)

// The squared misses (pixels) of trackers on the camera's solved frames
// first .. last, summed, and how many keys were summed.
void KeyMisses(CvxI* engine, Pint cam, const std::vector<TkInt>& trackers, int first, int last, double& sumSq,
               long& keys) {
    CvxI& app = *engine;
    const ShInt shot = app.GetObjShot(cam);
    const double width = app.GetWidth(shot), aspect = app.GetShotAspect(shot);
    sumSq = 0;
    keys = 0;
    for (int f = first; f <= last; f++) {
        Transform pose;
        if (app.GetObjSolveTrans(cam, f, pose) != kKeySet) continue;
        Map3DUV map(engine);
        map.SetOverall(Transform(1.0), f, cam);
        // A 360-degree image has no lens to make longer.
        if (map.IsVR()) {
            keys = 0;
            return;
        }
        for (TkInt t : trackers) {
            PoinT tracked, projected;
            double merit = 0;
            Vector world;
            if (!app.GetTrackerIsSolved(t) || !(app.GetTrackerHistory(t, f, tracked, merit, 0) & TrackValid))
                continue;
            if (!app.GetPointWorldPos(t, f, world) || !map.ToUV(world, &projected)) continue;
            const double dx = (tracked.x - projected.x) * 0.5 * width;
            const double dy = (tracked.y - projected.y) / aspect * 0.5 * width;
            sumSq += dx * dx + dy * dy;
            keys++;
        }
    }
}

// How many variances of a key's miss (one axis) the trackers meet the
// camera worse when it is refined through a lens kLongerProbe times as long
// as its solve's (negative: better), with the probe's RMS miss in pixels;
// false where the probe could not be measured. The scene, the solve's
// flags and the trial placement's generator are left as they came.
bool LongerLensRise(CvxI* engine, Pint cam, const std::vector<TkInt>& weighed, double& rise, double& rms,
                    double& solvedRms) {
    CvxI& app = *engine;
    const ShInt shot = app.GetObjShot(cam);
    const int first = app.GetShotStart(shot), last = app.GetShotEnd(shot);
    double sum0 = 0, sum1 = 0;
    long keys0 = 0, keys1 = 0;
    KeyMisses(engine, cam, weighed, first, last, sum0, keys0);
    if (keys0 <= 0 || !(sum0 > 0)) return false;
    UndoSuspender quiet(&app);
    NodeTab* kept = CloneSceneTree(app);
    if (!kept) return false;
    const std::function<void(const char*)> hook = app.messageCallback;
    app.messageCallback = nullptr;
    const RRand48 drawn = ransed;
    const int held = app.solveHeld, little = app.startLittlePerspective, above = app.solveAboveJitter,
              untold = app.solvePathUntold;
    const double miss = app.solveMissOverJitter, other = app.solveOtherPathDeg;
    app.SetObjLensMode(cam, kLensKnown);
    for (int f = first; f <= last; f++) {
        double fov = 0;
        app.GetObjFOV(cam, f, fov);
        if (!(fov > 0 && fov < M_PI)) continue;
        // A lens given is the seed's; the solved keys say the same.
        const double longer = 2 * std::atan(std::tan(fov / 2) / kLongerProbe);
        app.SetObjSeedFOV(cam, f, longer, 2);
        app.SetObjSolveFOV(cam, f, longer, 2);
    }
    app.CalcFOVSpline(cam, 1, 1);
    app.CalcFOVSpline(cam, 0, 1);
    // Each frame's camera drawn back along its axis so that its points at
    // their mean depth keep their image: what is left to the refine is the
    // perspective the longer lens takes away. A camera turning about its
    // centre keeps it: only its turns shrink with the longer lens.
    const int mode = app.GetSolverMode(cam);
    const bool tripod = mode == kSolverTripod || mode == kSolverRefineTripod;
    for (int f = first; f <= last && !tripod; f++) {
        Transform pose;
        int type = 0;
        const int flag = app.GetObjSolveTrans(cam, f, pose, &type);
        if (flag != kKeySet) continue;
        const Vector back = pose.Row(2), centre = pose.Offset();
        const double length = std::sqrt(back.x * back.x + back.y * back.y + back.z * back.z);
        double depth = 0;
        int seen = 0;
        for (TkInt t : weighed) {
            PoinT tracked;
            double merit = 0;
            Vector world;
            if (!app.GetTrackerIsSolved(t) ||
                !(app.GetTrackerHistory(t, f, tracked, merit, 0) & TrackValid) ||
                !app.GetPointWorldPos(t, f, world))
                continue;
            depth -= ((world.x - centre.x) * back.x + (world.y - centre.y) * back.y +
                      (world.z - centre.z) * back.z) /
                     length;
            seen++;
        }
        if (seen == 0 || !(depth > 0) || !(length > 0)) continue;
        const double pull = (kLongerProbe - 1) * depth / seen / length;
        pose.SetOffset({centre.x + pull * back.x, centre.y + pull * back.y, centre.z + pull * back.z});
        app.SetObjSolveTrans(cam, f, pose, flag, type);
    }
    app.CalcPathSpline(cam, 0, 1);
    app.SetSolverMode(cam, tripod ? kSolverRefineTripod : kSolverRefine);
    app.editSerial++;
    // The probe's own checks are not the question, and no run again of it
    // either: how well it meets the trackers is.
    {
        // Put back however the refine ends: left set, every later solve of
        // the Solver would run nothing again.
        const ForOneRun<int32_t> once(app.solveRunsNoneAgain, 1);
        RunCrank(engine, 0);
    }
    const bool stopped = hostStopLatched(engine);
    if (!stopped) KeyMisses(engine, cam, weighed, first, last, sum1, keys1);
    delete app.SwapRoot(kept);
    app.editSerial++;
    app.messageCallback = hook;
    if (!stopped) app.solveCancel = 0;
    ransed = drawn;
    app.solveHeld = held;
    app.startLittlePerspective = little;
    app.solveAboveJitter = above;
    app.solvePathUntold = untold;
    app.solveMissOverJitter = miss;
    app.solveOtherPathDeg = other;
    // A probe that left keys unmet is no lens that fits as well.
    if (stopped || keys1 < keys0 || !std::isfinite(sum1)) return false;
    // Each key's miss has two axes, each of about half its mean square.
    rise = (sum1 - sum0) / (sum0 / (2.0 * double(keys0)));
    rms = std::sqrt(sum1 / double(keys1));
    solvedRms = std::sqrt(sum0 / double(keys0));
    return true;
}

// Whether the camera's solve is told by its trackers: its lens when one was
// solved (never from fewer than kLensTellingTrackers), its path when it has
// kPathTellingTrackers weighed trackers or more (Told::Yes when neither is
// judged); otherwise which is not,
// with the reason in why. A shot whose 3-D solve started from frames picked
// without the perspective the start asks for (littlePerspective) does not
// tell its lens, whatever halves of its trackers say: perspective is what
// tells a moving camera's field of view, and on the dotted-cube clip's first
// 25 frames both the engine's trackers (715 px) and OpenCV's KLT tracks (317
// px) gave halves agreeing within 4 % on lenses far from its 615 px. The
// scene is left as it came. fewToJudge says the path went unjudged for want
// of trackers. tailFree: for Told::LensPulled, the field of view the camera
// refined without those keys found, else 0.
// Logs how the longer lens's probe met the trackers (LongerLensRise) of a
// camera refined, or turning about its centre (tripod), through a lens of
// focal f (half widths; pixels a half width); where that lens meets them as
// well or better, the failure too, in why, and true: they do not tell it.
bool LongerLensTellsNothing(CvxI& app, const char* name, bool tripod, double f, double pixels, double rise,
                            double probeRms, double solvedRms, std::string& why) {
    const double most = std::pow(std::log(kLongerProbe) / kMostLensSpread, 2);
    char line[600];
    std::snprintf(line, sizeof line,
                  "%s: %s through a lens %.2f times as long (%s px) the camera meets its trackers by %.3f px "
                  "against the solve's %.3f px (%.1f times a key's variance %s)",
                  name, tripod ? "turning about its centre" : "refined", kLongerProbe,
                  LensPixels(f * kLongerProbe * pixels).c_str(), probeRms, solvedRms, std::fabs(rise),
                  rise >= 0 ? "worse" : "better");
    Log(app, line);
    if (rise >= most) return false;
    std::snprintf(
        line, sizeof line,
        "%s: *** %s through a lens %.2f times as long (%s px for the solve's %s px), the camera meets "
        "its trackers %s (%.3f px against %.3f px): %s, so this shot hardly tells its field of view. "
        "Give the lens, or solve with a known field of view.",
        name, tripod ? "Turning about its centre" : "Refined", kLongerProbe,
        LensPixels(f * kLongerProbe * pixels).c_str(), LensPixels(f * pixels).c_str(),
        rise < 0 ? "better" : "about as well", probeRms, solvedRms,
        tripod ? "its turns do not tell how long the lens is"
               : "they do not tell how long the lens is, however closely their parts agree");
    why = line;
    Log(app, why);
    return true;
}

Told TrackersTell(CvxI* engine, Pint cam, bool littlePerspective, bool tailLeft, bool goldenToo,
                  std::string& why, bool& fewToJudge, double& tailFree) {
    CvxI& app = *engine;
    why.clear();
    fewToJudge = false;
    tailFree = 0;
    if (app.NObj() != 1 || !app.GetObjIsCamera(cam) || app.InStereoPair(cam)) return Told::Yes;
    const int mode = app.GetSolverMode(cam);
    const bool tripod = mode == kSolverTripod || mode == kSolverRefineTripod;
    if (mode != kSolverAutomatic && mode != kSolverRefine && !tripod) return Told::Yes;
    const ShInt shot = app.GetObjShot(cam);
    const int first = app.GetShotStart(shot), last = app.GetShotEnd(shot);
    const int middle = (first + last) / 2;
    RString name;
    app.GetObjName(cam, name);
    const double pixels = app.GetWidth(shot) / 2.0;
    // Focal lengths in units of the half image width: 1 / tan(fov / 2).
    auto focal = [](double fov) { return 1 / std::tan(fov / 2); };
    // A zoom is judged on the middle frame's lens.
    const int lensMode = app.GetObjLensMode(cam);
    double whole = 0;
    app.GetObjFOV(cam, middle, whole);
    const bool lensSolved =
        (lensMode == kLensSolvedFixed || lensMode == kLensZoom || lensMode == kLensGuessed) && whole > 0 &&
        whole < M_PI;
    // A camera turning about its centre tells its lens by the perspective
    // of its turns alone, which a long lens hardly shows: the dotted cube's
    // centre sixth, 64 x 48 through 6.0 degrees, its KLT tracks moving as
    // a turning camera's would, was handed over at 2.3 degrees. It is held
    // to the longer lens's probe; its parts are not split.
    if (tripod) {
        if (!lensSolved || hostStopLatched(engine)) return Told::Yes;
        double rise = 0, probeRms = 0, solvedRms = 0;
        if (!LongerLensRise(engine, cam, WeighedTrackers(app, cam), rise, probeRms, solvedRms))
            return Told::Yes;
        return LongerLensTellsNothing(app, static_cast<const char*>(name), true, focal(whole), pixels, rise,
                                      probeRms, solvedRms, why)
                   ? Told::NotTheLens
                   : Told::Yes;
    }
    if (lensSolved && littlePerspective) {
        char line[400];
        std::snprintf(line, sizeof line,
                      "%s: *** The solve started from frames that show little perspective (no frame pair "
                      "shows the parallax the start asks for), so this shot hardly tells its field of view "
                      "(%s px found). Give the lens, or solve with a known field of view.",
                      static_cast<const char*>(name), LensPixels(focal(whole) * pixels).c_str());
        why = line;
        Log(app, why);
        return Told::NotTheLens;
    }
    const std::vector<TkInt> weighed = WeighedTrackers(app, cam);
    if (lensSolved && int(weighed.size()) < kLensTellingTrackers) {
        char line[400];
        std::snprintf(
            line, sizeof line,
            "%s: *** The solve keeps %zu trackers, fewer than the %d whose parts could tell its field "
            "of view (%s px found). Give the lens, or solve with a known field of view.",
            static_cast<const char*>(name), weighed.size(), kLensTellingTrackers,
            LensPixels(focal(whole) * pixels).c_str());
        why = line;
        Log(app, why);
        return Told::NotTheLens;
    }
    if (BurntInHoldsTheCamera(engine, cam, weighed, why)) return Told::NotThePath;
    const bool pathJudged = int(weighed.size()) >= kPathTellingTrackers;
    fewToJudge = !pathJudged;
    if (!lensSolved && !pathJudged) return Told::Yes;

    UndoSuspender quiet(&app);
    NodeTab* kept = CloneSceneTree(app);
    if (!kept) return Told::Yes;
    const std::function<void(const char*)> hook = app.messageCallback;
    app.messageCallback = nullptr;
    double sumSq = 0, lo = HUGE_VAL, hi = 0, pathSumSq = 0, pathMost = 0, biasSum = 0;
    int splits = 0, pathSplits = 0;
    size_t part = 0;  // a part's trackers, the last split's mean
    // Of a big scene each part takes every stride-th tracker of its half.
    const size_t n = weighed.size();
    const size_t stride = std::max<size_t>(1, n / (2 * kLensPartMost));
    // Two halves differ by twice the whole set's spread: a half varies twice
    // as much as the whole set, and the difference of two twice again.
    auto spreadOf = [&] { return std::sqrt(sumSq / splits) / 2; };
    auto pathSpreadOf = [&] { return std::sqrt(pathSumSq / pathSplits) / 2; };
    auto clear = [](double spread, double most) {
        return spread * kLensClearFactor <= most || spread >= kLensClearFactor * most;
    };
    // After half the splits a verdict that is clear is kept as it stands.
    bool lensDone = !lensSolved, pathDone = !pathJudged;
    for (int split = 0; split < kLensSplits && !hostStopLatched(engine); split++) {
        if (split == kLensSplits / 2) {
            lensDone = lensDone || (splits == split && clear(spreadOf(), kMostLensSpread));
            pathDone = pathDone || (pathSplits == split && clear(pathSpreadOf(), kMostPathSpreadDeg));
            if (lensDone && pathDone) break;
        }
        double half[2] = {0, 0};
        size_t members[2] = {0, 0};
        std::vector<std::optional<Transform>> paths[2];
        for (int side = 0; side < 2; side++) {
            delete app.SwapRoot(static_cast<NodeTab*>(kept->Clone()));
            app.editSerial++;
            // A fixed scatter of the trackers over the parts, another for each split.
            const uint64_t spread = 2654435761u + 40503u * uint64_t(split);
            for (size_t i = 0; i < n; i++) {
                const uint64_t key = ((i + 1) * spread) >> 13;
                if (int(key % 2) == side && (key / 2) % stride == 0)
                    members[side]++;
                else
                    app.SetIsZWT(weighed[i], 1);
            }
            app.SetSolverMode(cam, kSolverRefine);
            // The parts' own checks are not the question: their lens and path are.
            RunCrank(engine, 0);
            double fov = 0;
            app.GetObjFOV(cam, middle, fov);
            half[side] = fov > 0 && fov < M_PI ? focal(fov) : 0;
            for (int f = first; !pathDone && f <= last; f++) {
                Transform pose;
                paths[side].push_back(app.GetObjSolveTrans(cam, f, pose) == kKeySet
                                          ? std::optional<Transform>(pose)
                                          : std::nullopt);
            }
            if (!hostStopLatched(engine)) app.solveCancel = 0;
        }
        if (members[0] == 0 || members[1] == 0) continue;
        part = (members[0] + members[1]) / 2;
        if (!lensDone && half[0] > 0 && half[1] > 0) {
            splits++;
            sumSq += std::pow(std::log(half[0] / half[1]), 2);
            biasSum += (std::log(half[0]) + std::log(half[1])) / 2 - std::log(focal(whole));
            lo = std::min({lo, half[0], half[1]});
            hi = std::max({hi, half[0], half[1]});
        }
        const double apart = pathDone ? -1 : PathsApartDeg(paths[0], paths[1]);
        if (apart >= 0) {
            pathSplits++;
            pathSumSq += apart * apart;
            pathMost = std::max(pathMost, apart);
        }
    }
    delete app.SwapRoot(kept);
    app.editSerial++;
    app.messageCallback = hook;
    char line[480];
    if (lensSolved && splits >= kLensSplits / 2) {
        const double spreadShare = spreadOf();
        std::snprintf(line, sizeof line,
                      "%s: parts of %zu of the %zu trackers the solve keeps give lenses of %s to %s px (the "
                      "whole set %s px, %d splits): they tell its focal length to %.1f %%",
                      static_cast<const char*>(name), part, weighed.size(), LensPixels(lo * pixels).c_str(),
                      LensPixels(hi * pixels).c_str(), LensPixels(focal(whole) * pixels).c_str(), splits,
                      100 * spreadShare);
        Log(app, line);
        if (spreadShare > kMostLensSpread) {
            std::snprintf(
                line, sizeof line,
                "%s: *** Parts of %zu of the %zu trackers the solve keeps give lenses of %s to %s px: "
                "they tell the focal length only to %.1f %% (%s px found), so this shot hardly tells "
                "its field of view. Give the lens, or solve with a known field of view.",
                static_cast<const char*>(name), part, weighed.size(), LensPixels(lo * pixels).c_str(),
                LensPixels(hi * pixels).c_str(), 100 * spreadShare,
                LensPixels(focal(whole) * pixels).c_str());
            why = line;
            Log(app, why);
            return Told::NotTheLens;
        }
        const double bias = biasSum / splits;
        if (!(std::fabs(bias) <= kMostLensBias)) {
            std::snprintf(
                line, sizeof line,
                "%s: *** Parts of %zu of the %zu trackers the solve keeps, each refined alone, give "
                "lenses of %s to %s px, on average %.1f %% %s the whole set's %s px: the solve's lens "
                "is not where its trackers lead, so this shot hardly tells its field of view. Give "
                "the lens, or solve with a known field of view.",
                static_cast<const char*>(name), part, weighed.size(), LensPixels(lo * pixels).c_str(),
                LensPixels(hi * pixels).c_str(), 100 * std::fabs(std::expm1(bias)),
                bias > 0 ? "above" : "below", LensPixels(focal(whole) * pixels).c_str());
            why = line;
            Log(app, why);
            return Told::NotTheLens;
        }
        double without = 0;
        OutlyingFrames tail;
        if (tailLeft && !hostStopLatched(engine) &&
            LensWithoutTheTail(engine, cam, middle, goldenToo, without, tail)) {
            const double moved = std::log(focal(without) / focal(whole));
            std::snprintf(line, sizeof line,
                          "%s: refined without the %d keys beyond %.2f hpix (%.0f times the median miss) the "
                          "camera finds %s px for the solve's %s px",
                          static_cast<const char*>(name), tail.fixed, tail.threshold, kOutlierFactor,
                          LensPixels(focal(without) * pixels).c_str(),
                          LensPixels(focal(whole) * pixels).c_str());
            Log(app, line);
            const double most = std::max(spreadShare / 2, kMostTailMove);
            if (!(std::fabs(moved) <= most)) {
                std::snprintf(
                    line, sizeof line,
                    "%s: *** Refined without the %d keys that miss the solve by over %.0f times the "
                    "median, the camera finds %s px for the solve's %s px (%.1f %%, over %.1f %%): those "
                    "keys pull the lens, so this shot hardly tells its field of view. Give the lens, or "
                    "solve with a known field of view.",
                    static_cast<const char*>(name), tail.fixed, kOutlierFactor,
                    LensPixels(focal(without) * pixels).c_str(), LensPixels(focal(whole) * pixels).c_str(),
                    100 * std::fabs(std::expm1(moved)), 100 * most);
                why = line;
                Log(app, why);
                tailFree = without;
                return Told::LensPulled;
            }
        }
        // After the tail: a lens its outlying keys pull may be solved again
        // from the lens found without them.
        double rise = 0, probeRms = 0, solvedRms = 0;
        if (!hostStopLatched(engine) && LongerLensRise(engine, cam, weighed, rise, probeRms, solvedRms)) {
            if (LongerLensTellsNothing(app, static_cast<const char*>(name), false, focal(whole), pixels, rise,
                                       probeRms, solvedRms, why)) {
                // Better through a longer lens, the solve's is not where its
                // trackers lead: a missing distortion may hold it there, and
                // the runs from barrels are waited for as for a lens pulled.
                return rise < 0 ? Told::LensPulled : Told::NotTheLens;
            }
        }
    }
    if (pathJudged && pathSplits >= kLensSplits / 2) {
        const double spreadDeg = pathSpreadOf();
        std::snprintf(line, sizeof line,
                      "%s: parts of %zu of the %zu trackers the solve keeps give paths that turn up to %.1f "
                      "degrees apart (%d splits): they tell its turns to %.2f degrees",
                      static_cast<const char*>(name), part, weighed.size(), pathMost, pathSplits, spreadDeg);
        Log(app, line);
        if (spreadDeg > kMostPathSpreadDeg) {
            std::snprintf(
                line, sizeof line,
                "%s: *** Parts of %zu of the %zu trackers the solve keeps give paths that turn up to "
                "%.1f degrees apart: they tell the camera's turns only to %.1f degrees, so these "
                "trackers hardly fix its path. Track more of the scene.",
                static_cast<const char*>(name), part, weighed.size(), pathMost, spreadDeg);
            why = line;
            Log(app, why);
            return Told::NotThePath;
        }
    }
    return Told::Yes;
}

// A piece of a clip worth a solve of its own: as many frames as a trail needs.
constexpr int kMinPieceFrames = 12;
// Pieces solved beyond the first, at most.
constexpr int kMostExtraPieces = 3;

// The longest run of frames first .. last without a camera pose that is not
// yet tried and holds a trail's worth of frames, the frames left unsolved on
// purpose (leftAlone) bounding runs as solved ones do; false when none.
bool UnsolvedRun(const Solve& solve, int first, int last, const std::vector<std::pair<int, int>>& tried,
                 const std::vector<std::pair<int, int>>& leftAlone, int& runFirst, int& runLast) {
    auto taken = [&](int f) {
        for (const auto& [a, b] : leftAlone)
            if (f >= a && f <= b) return true;
        return solve.cameraPath.count(f) != 0;
    };
    int best = 0;
    for (int f = first; f <= last;) {
        if (taken(f)) {
            f++;
            continue;
        }
        int g = f;
        while (g + 1 <= last && !taken(g + 1)) g++;
        const bool seen = std::find(tried.begin(), tried.end(), std::make_pair(f, g)) != tried.end();
        if (!seen && g - f + 1 >= kMinPieceFrames && g - f + 1 > best) {
            best = g - f + 1;
            runFirst = f;
            runLast = g;
        }
        f = g + 1;
    }
    return best > 0;
}

}  // namespace

bool TrackedOn(const SolveMetrics& m, const PointTracks& tracks, int f) {
    const auto n = m.trackedPerFrame.find(f);
    if (n != m.trackedPerFrame.end() && n->second > 0) return true;
    for (const auto& [object, points] : tracks)
        for (const auto& [id, point] : points) {
            const auto key = point.second.find(f);
            if (key != point.second.end() && key->second.second != 0) return true;
        }
    return false;
}

namespace {

// The host's keys on frames first .. last only.
PointTracks TracksWithin(const PointTracks& tracks, int first, int last) {
    PointTracks out;
    for (const auto& [object, points] : tracks)
        for (const auto& [id, point] : points) {
            std::pair<std::string, PointTrack> kept{point.first, {}};
            for (const auto& [f, key] : point.second)
                if (f >= first && f <= last) kept.second.emplace(f, key);
            if (!kept.second.empty()) out[object].emplace(id, std::move(kept));
        }
    return out;
}

int SolvedSamples(const SolveMetrics& m, int first, int last) {
    long n = 0;
    for (const auto& [object, perFrame] : m.solvedPerObjectFrame)
        for (const auto& [f, count] : perFrame)
            if (f >= first && f <= last) n += count;
    return int(std::min<long>(n, INT_MAX));
}

// The solved counts per frame over every object, as the first solve's were taken.
void SolvedCounts(SolveMetrics& m) {
    std::map<int, long> perFrame;
    for (const auto& [object, counts] : m.solvedPerObjectFrame)
        for (const auto& [f, count] : counts) perFrame[f] += count;
    if (!perFrame.empty()) {
        long lo = LONG_MAX, hi = LONG_MIN, sum = 0;
        for (const auto& [f, n] : perFrame) lo = std::min(lo, n), hi = std::max(hi, n), sum += n;
        m.solvedCountRange = {int32_t(std::min<long>(lo, INT_MAX)), int32_t(std::min<long>(hi, INT_MAX))};
        m.solvedCountMean = double(sum) / double(perFrame.size());
    }
}

}  // namespace

// Takes piece's frames first .. last (a solve of their own, in their own
// coordinates) into solve: poses, lens, points and trackers (indices after
// solve's own), and the per-frame figures.
void MergePiece(Solve& solve, const Solve& piece, int first, int last) {
    SolveMetrics& m = solve.metrics;
    const SolveMetrics& pm = piece.metrics;
    const int frames0 = SolvedSamples(m, INT_MIN, INT_MAX), frames1 = SolvedSamples(pm, first, last);
    for (const auto& [f, pose] : piece.cameraPath)
        if (f >= first && f <= last) solve.cameraPath[f] = pose;
    for (const auto& [f, mm] : piece.focalLengthsMM)
        if (f >= first && f <= last && piece.cameraPath.count(f)) solve.focalLengthsMM[f] = mm;
    for (const auto& [id, path] : piece.objectPaths)
        for (const auto& [f, pose] : path)
            if (f >= first && f <= last) solve.objectPaths[id][f] = pose;
    for (const auto& [id, points] : piece.points) {
        PointsData& into = solve.points[id];
        // A host point holds one position: solved in both pieces, it keeps
        // the first piece's, and the piece's own is left out. Kept, it would
        // be a point of no tracker and no host point, which a host stores
        // as an engine tracker's point that has none.
        std::vector<char> taken(points.positions.size(), 0);
        for (const auto& [pid, k] : points.indexOfPoint)
            if (k < taken.size() && into.indexOfPoint.count(pid)) taken[k] = 1;
        std::vector<uint64_t> at(points.positions.size(), 0);
        for (size_t k = 0; k < points.positions.size(); k++) {
            if (taken[k]) continue;
            at[k] = into.positions.size();
            into.positions.push_back(points.positions[k]);
        }
        for (const auto& [pid, k] : points.indexOfPoint)
            if (k < taken.size() && !taken[k]) into.indexOfPoint.emplace(pid, at[k]);
        const auto trackers = piece.autoTrackers.find(id);
        if (trackers == piece.autoTrackers.end()) continue;
        for (const auto& [k, tracker] : trackers->second)
            if (k < taken.size() && !taken[k]) solve.autoTrackers[id][at[k]] = tracker;
    }
    for (const auto& [object, perFrame] : pm.solvedPerObjectFrame)
        for (const auto& [f, count] : perFrame)
            if (f >= first && f <= last) m.solvedPerObjectFrame[object][f] = count;
    for (const auto& [f, e] : pm.errorPerFrame)
        if (f >= first && f <= last) m.errorPerFrame[f] = e;
    for (const auto& [f, n] : pm.trackedPerFrame)
        if (f >= first && f <= last) m.trackedPerFrame[f] = n;
    if (frames0 + frames1 > 0)
        m.rmsError = std::sqrt((m.rmsError * m.rmsError * frames0 + pm.rmsError * pm.rmsError * frames1) /
                               double(frames0 + frames1));
    m.peeledTrackers += pm.peeledTrackers;
    m.addedTrackers += pm.addedTrackers;
    m.cleanedTrackers += pm.cleanedTrackers;
    SolvedCounts(m);
}

namespace {

std::string Ranges(const std::map<int, Transform>& path) {
    std::string text;
    for (auto it = path.begin(); it != path.end();) {
        const int a = it->first;
        int b = a;
        while (++it != path.end() && it->first == b + 1) b = it->first;
        if (!text.empty()) text += ", ";
        text += a == b ? std::to_string(a) : std::to_string(a) + "-" + std::to_string(b);
    }
    return text;
}

}  // namespace

// A clip that a gap breaks (frames that show nothing to track: black,
// unreadable content) leaves the first solve with the side it started on.
// The longest run of frames beyond it that a trail fits in is solved again
// as a piece of its own, by its own road over just those frames, and its
// frames are handed over beside the first piece's: each piece in its own
// coordinates, since no tracker joins them. The record names each frame's
// piece (Solve::cameraPieces), it stays partial only while frames are left
// without a pose (a gap; a cut leaves none) and the log names both pieces'
// frames. What the piece's own run reports goes to the log, not to the
// host's error callable: the host's result is the first piece's, with the
// second added or not.
// The callables come contained (HostGuard::callbacks()).
std::string SolverImpl::solveFurtherPieces(int firstFrame, int lastFrame, const PointTracks& pointTracks,
                                           const Callbacks& hostCallbacks, Solve& solve) {
    const std::function<void(const std::string&)> logger = hostCallbacks.solveLogger;
    auto log = [&logger](const std::string& line) {
        if (logger) logger(line);
    };
    std::vector<std::pair<int, int>> tried;
    // Frames left unsolved because their trackers do not fix their path:
    // no piece is looked for on them again.
    std::vector<std::pair<int, int>> leftAlone;
    // Why the first solve's frames were left so.
    std::string firstRefused;
    // One piece's frames a-b solved by a road of their own into own, quiet
    // to the host; false when it solved nothing there, why then the piece's
    // run's first report. untold: it was refused because another path
    // meets its trackers as well.
    auto solvePiece = [&](int a, int b, Solve& own, std::string& why, bool& untold) {
        Callbacks quiet;
        quiet.cancel = hostCallbacks.cancel;
        quiet.solveLogger = logger;
        // Shared: a guard's callables may outlive it inside a cached reader.
        const auto first = std::make_shared<std::string>();
        quiet.errorReporting = [logger, first](ErrorCode, const std::string& text) {
            if (first->empty()) *first = text;
            if (logger) logger("The piece's run: " + text);
        };
        HostGuard guard(quiet);
        // No one scene holds the pieces: the host's debug scene stays the first piece's.
        DebugAside aside(config);
        // The castle clip cut to the castel clip: the castle side, which
        // its blips leave with 4-5 trackers on a frame, failed as a piece
        // where the same frames alone are tracked again with corners and
        // solved. Each piece starts from the corners the first one stands on.
        const bool corners = config.findCorners;
        std::string failureLine;
        const PointTracks tracks = TracksWithin(pointTracks, a, b);
        int result = runTrackingAgainWithCorners(a, b, tracks, quiet, guard, own, failureLine);
        // A piece is refused as a whole road is: far above its trackers'
        // jitter it is solved again from a barrel, and refused where that
        // finds another path meeting them as well. Frame 40 of the dotted
        // cube made black, the host's KLT tracks, the lens given: frames
        // 0-39 came back 7.2 degrees and 3.0 % of the path off COLMAP's
        // camera as a solved piece, where those frames alone are refused.
        // Those runs go only as far as their 3-D solve, and none replaces
        // the piece: the road over two pieces took twice as long with whole
        // runs, each with no clear gain.
        untold = false;
        if (result == 0 && endedFarAboveJitter && !own.partial && !guard.stopped()) {
            result = solveAgainFromABarrel(a, b, tracks, quiet, guard, own, true);
            untold = result == 1;
        }
        config.findCorners = corners;
        aside.settle(false);
        why = result == 0 ? std::string() : *first;
        if (why.empty() && result != 0) why = failureLine;
        return result == 0 && !own.cameraPath.empty();
    };
    // The first solve chose its start pair over the whole clip, frames
    // beyond the gap included, and that pair may start its side on a false
    // camera: frame 40 of the dotted cube made black, the host's KLT tracks
    // started frames 41-79 from frames 54 and 64 and landed 9.9 degrees off
    // at 0.51 px, where those frames alone start from 59 and 69 and land
    // within 0.3 degrees at 0.48. The side it stands on is solved again as
    // a piece of its own, as every further piece is, and replaces it when it
    // solves every one of those frames and meets its trackers better. Only
    // on the host's tracks alone: both runs then fit the same keys. Tracked
    // again, the piece's trackers are others, and their fit tells nothing
    // of the first's (the castle clip, frames 20-21 dropped: frames 0-19
    // tracked again met theirs by 0.42 px against 0.45 and turned 0.97
    // degrees off, the first solve within 0.7). Only where frames beyond
    // it make a piece too: a frame or two the picture leaves, at a fade,
    // split nothing, unless the first solve stands far above its trackers'
    // jitter: partial, it was never solved again from a barrel as a whole
    // clip is (frames 0-50 of the dotted cube, frame 40 black: frames 0-39
    // were handed over 7.2 degrees and 3.0 % of the path off COLMAP's
    // camera, frames 40-50 too few for a piece). Where the piece's road is
    // refused because another path meets those keys as well, they do not
    // fix the first solve's path either: its frames are left unsolved.
    const auto& path = solve.cameraPath;
    int restFirst = 0, restLast = 0;
    if (!config.autoTrack && !path.empty() &&
        int(path.size()) == path.rbegin()->first - path.begin()->first + 1 &&
        (UnsolvedRun(solve, firstFrame, lastFrame, tried, leftAlone, restFirst, restLast) ||
         endedFarAboveJitter) &&
        !(hostCallbacks.cancel && hostCallbacks.cancel())) {
        const int a = path.begin()->first, b = path.rbegin()->first;
        const std::string range = std::to_string(a) + "-" + std::to_string(b);
        log("Frames " + range +
            " are solved apart from the rest: solving them again as a piece of their own");
        Solve own;
        std::string why;
        bool untold = false;
        bool every = solvePiece(a, b, own, why, untold) && !own.partial;
        for (int f = a; f <= b && every; f++) every = own.cameraPath.count(f) != 0;
        for (const auto& [id, objectPath] : solve.objectPaths)
            for (int f = a; f <= b && every; f++)
                every =
                    objectPath.count(f) == 0 || (own.objectPaths.count(id) && own.objectPaths[id].count(f));
        char line[300];
        if (every && own.metrics.rmsError > 0 && own.metrics.rmsError < solve.metrics.rmsError) {
            std::snprintf(line, sizeof line,
                          "Frames %s solved as a piece of their own meet their trackers by %.3f px against "
                          "%.3f: that piece replaces them",
                          range.c_str(), own.metrics.rmsError, solve.metrics.rmsError);
            // Everything the first solve solved lies on those frames; its
            // figures of the frames it left unsolved (their blips, their
            // zero solved trackers, which tell the host why) stay.
            std::map<int, double> lens;
            for (const auto& [f, mm] : solve.focalLengthsMM)
                if (f < a || f > b) lens.emplace(f, mm);
            solve.clear(false);
            solve.focalLengthsMM = std::move(lens);
            SolveMetrics& m = solve.metrics;
            for (auto& [object, perFrame] : m.solvedPerObjectFrame)
                perFrame.erase(perFrame.lower_bound(a), perFrame.upper_bound(b));
            m.errorPerFrame.erase(m.errorPerFrame.lower_bound(a), m.errorPerFrame.upper_bound(b));
            m.trackedPerFrame.erase(m.trackedPerFrame.lower_bound(a), m.trackedPerFrame.upper_bound(b));
            m.rmsError = 0;
            m.peeledTrackers = m.addedTrackers = m.cleanedTrackers = 0;
            solve.trackerSize = own.trackerSize;
            solve.trackerAspect = own.trackerAspect;
            MergePiece(solve, own, a, b);
        } else if (untold) {
            // The first solve fit the same keys on those frames: its path
            // is no more fixed by them, and they are left unsolved as the
            // road leaves frames it cannot solve.
            log("Frames " + range + " are left unsolved: solved as a piece of their own, " + why);
            leftAlone.push_back({a, b});
            firstRefused = why;
            std::map<int, double> lens;
            for (const auto& [f, mm] : solve.focalLengthsMM)
                if (f < a || f > b) lens.emplace(f, mm);
            solve.clear(false);
            solve.focalLengthsMM = std::move(lens);
            solve.partial = true;
            SolveMetrics& m = solve.metrics;
            for (auto& [object, perFrame] : m.solvedPerObjectFrame)
                for (auto it = perFrame.lower_bound(a); it != perFrame.upper_bound(b); ++it) it->second = 0;
            m.errorPerFrame.erase(m.errorPerFrame.lower_bound(a), m.errorPerFrame.upper_bound(b));
            m.rmsError = 0;
            SolvedCounts(m);
        } else {
            std::snprintf(line, sizeof line, "Frames %s solved as a piece of their own: %s", range.c_str(),
                          every ? "no better, the first solve's frames stand"
                                : "not all solved, the first solve's frames stand");
        }
        if (!untold) log(line);
    }
    // Each piece's frames by its first: a cut leaves no unsolved frame
    // between two pieces, and the frames of all of them would read as one.
    std::map<int, std::string> pieces;
    if (!solve.cameraPath.empty()) pieces[solve.cameraPath.begin()->first] = Ranges(solve.cameraPath);
    // Each frame's piece by the piece's first frame, numbered at the end.
    std::map<int, int> pieceOf;
    for (const auto& [f, pose] : solve.cameraPath) pieceOf[f] = solve.cameraPath.begin()->first;
    for (int piece = 0; piece < kMostExtraPieces; piece++) {
        if (hostCallbacks.cancel && hostCallbacks.cancel()) return std::string();
        int a = 0, b = 0;
        if (!UnsolvedRun(solve, firstFrame, lastFrame, tried, leftAlone, a, b)) break;
        tried.push_back({a, b});
        // The gap's own frames are no part of the piece: solved with them
        // it is partial, and a partial solve is never checked again through
        // a free lens or from a barrel, as a whole clip is. The dotted cube
        // with frame 40 black on the host's KLT tracks: frames 0-40 came back
        // 7.2 degrees off COLMAP's camera as a solved piece.
        const int untrimmedFirst = a, untrimmedLast = b;
        while (a <= b && !TrackedOn(solve.metrics, pointTracks, a)) a++;
        while (b >= a && !TrackedOn(solve.metrics, pointTracks, b)) b--;
        if (b - a + 1 < kMinPieceFrames) {
            log("Frames " + std::to_string(untrimmedFirst) + "-" + std::to_string(untrimmedLast) +
                " are not solved with the rest, and too few of them hold trackers for a piece of their own");
            continue;
        }
        const std::string range = std::to_string(a) + "-" + std::to_string(b);
        log("Frames " + range + " are not solved with the rest: solving them as a piece of their own");
        Solve own;
        std::string why;
        bool untold = false;
        if (!solvePiece(a, b, own, why, untold)) {
            log("Frames " + range + " could not be solved as a piece of their own" +
                (why.empty() ? std::string() : ": " + why) + (untold ? ": they are left unsolved" : ""));
            continue;
        }
        MergePiece(solve, own, a, b);
        std::map<int, Transform> frames;
        for (const auto& [f, pose] : own.cameraPath)
            if (f >= a && f <= b) frames.emplace(f, pose);
        if (!frames.empty()) pieces[frames.begin()->first] = Ranges(frames);
        for (const auto& [f, pose] : frames) pieceOf[f] = frames.begin()->first;
    }
    if (pieces.size() > 1) {
        std::map<int, int32_t> number;
        for (const auto& [first, frames] : pieces) number.emplace(first, int32_t(number.size()));
        solve.cameraPieces.clear();
        for (const auto& [f, first] : pieceOf) solve.cameraPieces[f] = number[first];
        // Each piece's solve posed the objects in its own coordinates too.
        solve.objectPieces.clear();
        for (const auto& [id, path] : solve.objectPaths)
            for (const auto& [f, pose] : path) {
                const auto piece = solve.cameraPieces.find(f);
                if (piece != solve.cameraPieces.end()) solve.objectPieces[id][f] = piece->second;
            }
        // The pieces may leave no frame unsolved (a hard cut): partial says
        // only that some path misses frames.
        bool missing = false;
        for (int f = firstFrame; f <= lastFrame && !missing; f++) missing = !solve.cameraPath.count(f);
        for (const auto& [id, path] : solve.objectPaths)
            for (int f = firstFrame; f <= lastFrame && !missing; f++) missing = !path.count(f);
        solve.partial = missing;
        std::string text;
        for (const auto& [first, frames] : pieces) text += (text.empty() ? "" : "; ") + frames;
        log("The camera is solved in pieces, each by its own solve and in its own coordinates (no tracker "
            "joins them): frames " +
            text);
    }
    return solve.cameraPath.empty() ? firstRefused : std::string();
}

namespace {

// The solve needs 6 trackers on a frame to fix the camera there; a track
// that leaves a frame fewer than twice that gave the solve too little.
constexpr int kTrackersToPose = 6;
constexpr int kFewTrackedOnAFrame = 2 * kTrackersToPose;

// Whether a cut lies between two frames holding on and next trackers, of
// which across run on from one to the other (see cutsOfTheTrack).
bool CutBetween(int on, int next, int across) {
    const int fewer = std::min(on, next);
    return fewer >= kFewTrackedOnAFrame && across < kTrackersToPose && 10 * across < fewer;
}

}  // namespace

double KeysStrayFromTheirMean(const std::vector<std::pair<double, double>>& keys) {
    if (keys.empty()) return 0;
    double sx = 0, sy = 0;
    for (const auto& [x, y] : keys) sx += x, sy += y;
    const double mx = sx / double(keys.size()), my = sy / double(keys.size());
    double most = 0;
    for (const auto& [x, y] : keys) most = std::max(most, std::hypot(x - mx, y - my));
    return most;
}

bool keysStandStill(const std::vector<std::pair<double, double>>& keys) {
    return int(keys.size()) >= kBurntInFrames && KeysStrayFromTheirMean(keys) <= kBurntInStillPixels;
}

TrackedFrames trackedFramesOfKeys(const std::vector<TrackerKeyframe>& keys) {
    TrackedFrames tracker;
    std::vector<std::pair<double, double>> pixels;
    pixels.reserve(keys.size());
    for (const TrackerKeyframe& key : keys) {
        tracker.frames.push_back(key.frame);
        pixels.emplace_back(key.x, key.y);
    }
    std::vector<int>& frames = tracker.frames;
    if (!std::is_sorted(frames.begin(), frames.end())) std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    tracker.still = keysStandStill(pixels);
    return tracker;
}

// A hard cut to another shot, or to one that nothing of this one's image
// follows into: on the orbit turned upside down at frame 30, 57 trackers on
// frame 29 and on 30, one of them running on over the cut. Trackers burnt
// into the frames (a logo) run on over a cut as over any frame, and the
// orbit's cut with a logo in its corner went unfound, its host tracks
// handed over whole across it: they are counted apart as well.
std::vector<int> cutsOfTheTrack(const std::vector<TrackedFrames>& trackers) {
    std::map<int, int> on, across, movingOn, movingAcross;
    for (const TrackedFrames& tracker : trackers) {
        const std::vector<int>& keyed = tracker.frames;
        for (size_t k = 0; k < keyed.size(); k++) {
            const int f = keyed[k];
            const bool runsOn = k + 1 < keyed.size() && keyed[k + 1] == f + 1;
            on[f]++;
            across[f] += runsOn;
            if (tracker.still) continue;
            movingOn[f]++;
            movingAcross[f] += runsOn;
        }
    }
    const auto cutAfter = [](const std::map<int, int>& count, std::map<int, int>& running, int f) {
        const auto here = count.find(f), next = count.find(f + 1);
        return here != count.end() && next != count.end() &&
               CutBetween(here->second, next->second, running[f]);
    };
    std::vector<int> cuts;
    for (const auto& [f, n] : on)
        if (cutAfter(on, across, f) || cutAfter(movingOn, movingAcross, f)) cuts.push_back(f);
    return cuts;
}

std::vector<int> CutsOfTheTrack(CvxI& app, Pint cam, int first, int last, const GreyFrames& frames,
                                std::vector<std::pair<TkInt, int>>* unlike) {
    if (last <= first) return {};
    const ShInt shot = app.GetObjShot(cam);
    const int width = app.GetWidth(shot), height = app.GetHeight(shot);
    std::vector<TrackedFrames> trackers;
    trackers.reserve(size_t(std::max(app.NTracker(cam), 0)));
    // Each tracker's keys in pixels, by frame.
    std::vector<std::map<int, std::pair<double, double>>> pixels;
    std::vector<TkInt> ids;
    std::vector<TrackerKeyframe> keys;
    for (int i = 0; i < app.NTracker(cam); i++) {
        const TkInt t = app.Tracker(cam, i);
        keys.clear();
        for (int f = first; f <= last; f++) {
            if (!app.HasTrackerKey(t, f)) continue;
            const PoinT p = app.GetTrackerKey(t, f, 0);
            keys.push_back(trackerKeyInPixels(f, p.x, p.y, width, height));
        }
        trackers.push_back(trackedFramesOfKeys(keys));
        // A frame of no size has no pixel to stand still to.
        if (width <= 0 || height <= 0) trackers.back().still = false;
        ids.push_back(t);
        pixels.emplace_back();
        for (const TrackerKeyframe& k : keys) pixels.back()[k.frame] = {k.x, k.y};
    }
    const std::vector<int> plain = cutsOfTheTrack(trackers);
    if (!frames || width <= 0 || height <= 0) return plain;
    // Frame pairs on which half the trackers or more run on are no cut
    // however their windows look: only the others are judged, each frame
    // read once.
    std::map<int, int> on, across;
    for (const TrackedFrames& tracker : trackers)
        for (size_t k = 0; k < tracker.frames.size(); k++) {
            on[tracker.frames[k]]++;
            across[tracker.frames[k]] +=
                k + 1 < tracker.frames.size() && tracker.frames[k + 1] == tracker.frames[k] + 1;
        }
    std::vector<std::vector<size_t>> unlikeAt(size_t(last - first + 1));
    std::unique_ptr<BWImage, void (*)(BWImage*)> here(nullptr, FreeBWImage), next(nullptr, FreeBWImage);
    int nextFrame = INT_MIN;
    bool judged = false;
    for (int f = first; f < last; f++) {
        const auto a = on.find(f), b = on.find(f + 1);
        if (a == on.end() || b == on.end()) continue;
        const int fewer = std::min(a->second, b->second);
        if (fewer < kFewTrackedOnAFrame || 2 * across[f] >= fewer ||
            std::binary_search(plain.begin(), plain.end(), f))
            continue;
        if (nextFrame == f) {
            here = std::move(next);
        } else {
            here.reset(app.GetBWImage(shot, f));
        }
        next.reset(app.GetBWImage(shot, f + 1));
        nextFrame = f + 1;
        if (!here || !next) continue;
        const GreyFrame g0{here->width, here->height, here->stride, here->pixels};
        const GreyFrame g1{next->width, next->height, next->stride, next->pixels};
        for (size_t i = 0; i < trackers.size(); i++) {
            const auto p = pixels[i].find(f), q = pixels[i].find(f + 1);
            if (p == pixels[i].end() || q == pixels[i].end()) continue;
            if (!WindowsLookAlike(g0, p->second.first, p->second.second, g1, q->second.first,
                                  q->second.second, width, height)) {
                unlikeAt[size_t(f - first)].push_back(i);
                judged = true;
            }
        }
    }
    if (!judged) return plain;
    // A tracker that does not look alike over a pair runs on no further.
    std::vector<TrackedFrames> split;
    split.reserve(trackers.size());
    std::vector<std::vector<int>> endsAfter(trackers.size());
    for (size_t f = 0; f < unlikeAt.size(); f++)
        for (const size_t i : unlikeAt[f]) endsAfter[i].push_back(first + int(f));
    for (size_t i = 0; i < trackers.size(); i++) {
        TrackedFrames run;
        run.still = trackers[i].still;
        size_t e = 0;
        for (const int f : trackers[i].frames) {
            run.frames.push_back(f);
            if (e < endsAfter[i].size() && endsAfter[i][e] == f) {
                split.push_back(run);
                run.frames.clear();
                e++;
            }
        }
        if (!run.frames.empty()) split.push_back(run);
    }
    const std::vector<int> cuts = cutsOfTheTrack(split);
    if (unlike)
        for (const int cut : cuts)
            if (cut >= first && cut < last)
                for (const size_t i : unlikeAt[size_t(cut - first)]) unlike->emplace_back(ids[i], cut);
    return cuts;
}

PointTracks TracksCutDownAtCuts(const PointTracks& tracks, const std::vector<int>& cuts,
                                const VideoProperties& video, std::vector<std::string>& cutDown,
                                std::vector<std::pair<int, int>>& bridged, const GreyFrames& frames) {
    PointTracks out = tracks;
    constexpr uint32_t kStaticScene = 0;
    const auto scene = out.find(kStaticScene);
    if (scene == out.end() || cuts.empty()) return out;
    std::vector<std::set<PointId>> bridging;
    for (const int cut : cuts) {
        bridging.push_back(
            HostTracksBridgingTheCut(tracks, cut, video.width, video.height, video.pixelAspect, frames));
        if (!bridging.back().empty()) bridged.emplace_back(cut, int(bridging.back().size()));
    }
    for (auto& [id, point] : scene->second) {
        // The cuts this track does not bridge; the run of frame f: the
        // number of them before it.
        std::vector<int> own;
        for (size_t c = 0; c < cuts.size(); c++)
            if (!bridging[c].count(id)) own.push_back(cuts[c]);
        const auto runOf = [&own](int f) {
            return std::lower_bound(own.begin(), own.end(), f) - own.begin();
        };
        PointTrack& keys = point.second;
        // Keys of weight 0 observe nothing: they neither key a track on a
        // run nor count towards the run it keeps.
        std::map<std::ptrdiff_t, int> counts;
        for (const auto& [f, key] : keys)
            if (key.second != 0) counts[runOf(f)]++;
        if (counts.size() < 2) continue;
        std::ptrdiff_t kept = counts.begin()->first;
        for (const auto& [run, n] : counts)
            if (n > counts[kept]) kept = run;
        for (auto it = keys.begin(); it != keys.end();)
            it = runOf(it->first) == kept ? std::next(it) : keys.erase(it);
        cutDown.push_back(point.first);
    }
    return out;
}

namespace {

using HeldReports = std::vector<std::pair<ErrorCode, std::string>>;

// The run's record replaced by one that hands no camera over, only what
// was asked and measured, failed with error.
void EndWithoutASolve(Solve& solve, ErrorCode error) {
    Solve none;
    none.inputParameters = solve.inputParameters;
    none.metrics = solve.metrics;
    none.error = error;
    solve = std::move(none);
}

// The host's callables with its error reports held back. The list is
// shared: a guard's callables may outlive it inside a cached reader.
Callbacks HoldingReports(const Callbacks& host, const std::shared_ptr<HeldReports>& held) {
    Callbacks quiet = host;
    quiet.errorReporting = [held](ErrorCode code, const std::string& text) { held->push_back({code, text}); };
    return quiet;
}

// A run again, its reports to the host held back until it is judged.
struct RunAgain {
    explicit RunAgain(const Callbacks& host)
        : held(std::make_shared<HeldReports>()), quiet(HoldingReports(host, held)) {}
    std::shared_ptr<HeldReports> held;
    HostGuard quiet;
    Solve again;
    int result = 0;
    // Its solve replaces the one before: its debug scene put in the host's
    // place, the reports held through it passed on.
    void handOver(DebugAside& aside, Solve& solve, HostGuard& guard) {
        aside.settle(true);
        solve = std::move(again);
        for (const auto& [code, text] : *held) guard.report(code, text);
    }
    // A stop, asked for or met, ends the run as any stop does: handed over.
    bool stopped(DebugAside& aside, Solve& solve, HostGuard& guard) {
        if (result != 2 && !quiet.stopped()) return false;
        handOver(aside, solve, guard);
        return true;
    }
};

}  // namespace

// Keys that slide off their features, each step of the host's tracker
// sound, pull a solve through a given lens into a false minimum that no
// start leaves and that the clean-up's outlying keys do not tell: the dotted
// cube's first 40 frames on OpenCV's KLT tracks, the lens given, settled 7.1
// degrees and 3 % of the path off COLMAP's camera at 0.30 px, and a bundle
// adjustment of the same keys refined from that solve without every key a
// pixel off COLMAP's camera stays there (7.1 degrees). Their worst tracks
// run along the frame's edge, whose window KLT sees clipped, and slide up to
// 15 px. Each ended where it slides off its first key's pattern (110 of the
// 650 tracks, 952 of 21,249 keys), the camera lands within 0.37 degrees and
// 0.95 % (from half a pixel to two, and windows of 15 to 31 pixels, within
// 0.31-0.36 degrees and 0.87-1.02 %, OpenCV's own search doing the check).
// Tried only where the clip would be refused otherwise: before the runs
// from barrels it ran on the castel clip's KLT tracks too, which the road
// solves, and took 6 minutes there under load, no better.
int SolverImpl::solveAgainWithHostKeysChecked(int firstFrame, int lastFrame, const PointTracks& pointTracks,
                                              const Callbacks& hostCallbacks, HostGuard& guard, Solve& solve,
                                              bool& replaced) {
    replaced = false;
    const Callbacks& contained = guard.callbacks();
    auto say = [&](const std::string& line) {
        if (contained.solveLogger) contained.solveLogger(line);
    };
    // The first run's figures, for the runs from barrels should this one not stand.
    const bool firstLensRefused = lensRefused, firstPathRefused = pathRefused, firstUnjudged = pathUnjudged;
    const std::string firstLensPulled = lensPulled;
    const int firstFewest = fewestOfTheScene;
    const bool firstFar = endedFarAboveJitter;
    const double firstMiss = endedMissOverJitter, firstOtherDeg = endedOtherPathDeg;
    const double firstOtherHpix[2] = {endedOtherPathHpix[0], endedOtherPathHpix[1]};
    const double firstError = solve.metrics.rmsError;
    auto restore = [&] {
        lensRefused = firstLensRefused;
        pathRefused = firstPathRefused;
        pathUnjudged = firstUnjudged;
        lensPulled = firstLensPulled;
        fewestOfTheScene = firstFewest;
        endedFarAboveJitter = firstFar;
        endedMissOverJitter = firstMiss;
        endedOtherPathDeg = firstOtherDeg;
        endedOtherPathHpix[0] = firstOtherHpix[0];
        endedOtherPathHpix[1] = firstOtherHpix[1];
    };

    DebugAside aside(config);
    RunAgain run(hostCallbacks);
    hostKeyCheck = HostKeyCheck();
    {
        const ForOneRun<bool> checked(checkHostKeys, true);
        run.result = runGuarded(firstFrame, lastFrame, pointTracks, run.quiet, run.again);
    }
    if (run.stopped(aside, solve, guard)) return 2;
    const int r = run.result;
    const Solve& again = run.again;
    char line[600];
    if (hostKeyCheck.cut == 0) {
        aside.settle(false);
        restore();
        std::snprintf(line, sizeof line,
                      "The solve misses its trackers (%.3f px) far beyond their jitter; none of the %d host "
                      "tracks checked slides off its first key's pattern",
                      firstError, hostKeyCheck.tracks);
        say(line);
        return 0;
    }
    const int n = std::snprintf(
        line, sizeof line,
        "The solve misses its trackers (%.3f px) far beyond their jitter: %d of the %d host tracks checked "
        "slide off their first key's pattern by %.1f px or more; solved again with each ended there (%d of "
        "%d keys dropped), the camera ",
        firstError, hostKeyCheck.cut, hostKeyCheck.tracks, kSlidPixels, hostKeyCheck.keysCut,
        hostKeyCheck.keys);
    const size_t rest = n > 0 && size_t(n) < sizeof line ? sizeof line - size_t(n) : 0;
    char* tail = line + (sizeof line - rest);
    // Fewer keys alone meet the solve a little better: it must be clearly
    // better, as a run again from a barrel must, and within its jitter.
    const bool within = r == 0 && !again.partial && endedMissOverJitter < kBarrelJitterTimes &&
                        again.metrics.rmsError <= kBarrelClearlyBetter * firstError;
    if (rest > 0) {
        if (r != 0 || again.partial)
            std::snprintf(tail, rest, "%s",
                          r != 0 ? "is not solved" : "is left without a pose on some frames");
        else if (endedMissOverJitter > 0)
            std::snprintf(tail, rest, "meets its trackers by %.3f px against %.3f, %.1f times their jitter%s",
                          again.metrics.rmsError, firstError, endedMissOverJitter,
                          within ? ": it replaces the first solve" : ": no clear gain");
        else
            std::snprintf(tail, rest, "meets its trackers by %.3f px against %.3f, within their jitter%s",
                          again.metrics.rmsError, firstError,
                          within ? ": it replaces the first solve" : ": no clear gain");
    }
    say(line);
    if (!within) {
        aside.settle(false);
        restore();
        return 0;
    }
    run.handOver(aside, solve, guard);
    replaced = true;
    return 0;
}

// A host gives a focal length, never a distortion: through a strong barrel
// the solve through the given lens alone, a pinhole, can settle on a false
// path that its distortion found later, from no distortion, never leaves.
// The kit's orbit through a barrel of -0.02 (8 % at the frame's corners)
// before a textured far field came back 32 degrees off at 1.10 px, handed
// over, while the whole road started from a barrel of -0.02 finds the
// distortion and the path within 0.1 degrees at 0.25-0.37 px (COLMAP
// through the same focal length, its radial term found from none, lands 70
// degrees off; as a pinhole 32). A lens found from none can settle so too:
// through -0.05, whose fold lies inside the frame, the kit's orbit came
// back 23-47 % long and 78-83 degrees off, handed over, and from a barrel
// of -0.04 lands within 0.7 % of the lens and 0.3 degrees. Each barrel in
// turn starts the road again; the first run that passes, solves every
// frame and meets its trackers clearly better replaces the solve. Where
// none does and one failed because another path meets the trackers as
// well, the first solve is refused, unless the host's tracks, each ended
// where it slides off its first key's pattern, solve the clip: the dotted
// cube's first 40 frames on OpenCV's KLT tracks, its lens given, were handed
// over 7.1 degrees and 3 % of the path off COLMAP's camera, the barrel of
// -0.04 finding a path 3.9 degrees otherwise at 0.60 hpix against 0.65, and
// no start reaches the peer's camera on every key.
int SolverImpl::solveAgainFromABarrel(int firstFrame, int lastFrame, const PointTracks& pointTracks,
                                      const Callbacks& hostCallbacks, HostGuard& guard, Solve& solve,
                                      bool refuseOnly) {
    const Callbacks& contained = guard.callbacks();
    auto say = [&](const std::string& line) {
        if (contained.solveLogger) contained.solveLogger(line);
    };
    barrelReplaced = false;
    const double firstError = solve.metrics.rmsError;
    const double firstMiss = endedMissOverJitter;
    const bool firstUnjudged = pathUnjudged;
    const int firstUnjudgedTrackers = unjudgedTrackers;
    // A run again whose solve failed because another path met the trackers
    // as well: the first solve's path, reached again from the barrel, is
    // no more fixed by them.
    char otherPath[400] = "";
    DebugAside aside(config);
    for (const double barrel : kBarrelStarts) {
        char line[400];
        std::snprintf(line, sizeof line,
                      "The solve misses its trackers (%.3f px) far beyond their jitter: solving again "
                      "from a barrel of %g, the distortion found as well",
                      firstError, barrel);
        say(line);
        RunAgain run(hostCallbacks);
        {
            const ForOneRun<double> from(startDistortion, barrel);
            const ForOneRun<bool> verdictOnly(barrelVerdictOnly, refuseOnly);
            run.result = runGuarded(firstFrame, lastFrame, pointTracks, run.quiet, run.again);
        }
        if (run.stopped(aside, solve, guard)) return 2;
        const int r = run.result;
        const Solve& again = run.again;
        const double error = again.metrics.rmsError;
        // A run again that meets the trackers within their jitter has left
        // the false path, though one tracker it misses may hold its error
        // up: through -0.02 before the far field, its lens given, from a
        // barrel of -0.02 the orbit met them at 2.0 times their jitter (the
        // first solve 4.4) and landed within 0.3 degrees, at 0.90 px
        // against 1.11, two thirds of it one tracker's.
        const bool withinJitter = endedMissOverJitter < kBarrelJitterTimes && error < firstError;
        if (r == 0 && !refuseOnly && !again.partial &&
            (error <= kBarrelClearlyBetter * firstError || withinJitter)) {
            if (error <= kBarrelClearlyBetter * firstError)
                std::snprintf(line, sizeof line,
                              "Solved again from a barrel of %g, the camera meets its trackers by %.3f px "
                              "against %.3f: it replaces the first solve",
                              barrel, error, firstError);
            else
                std::snprintf(line, sizeof line,
                              "Solved again from a barrel of %g, the camera meets its trackers by %.3f px "
                              "against %.3f, by %.1f times their jitter against %.1f: it replaces the first "
                              "solve",
                              barrel, error, firstError, endedMissOverJitter, firstMiss);
            say(line);
            run.handOver(aside, solve, guard);
            barrelReplaced = true;
            return 0;
        }
        aside.settle(false);
        if (r == 1 && endedOtherPathDeg > 0 && !otherPath[0])
            std::snprintf(otherPath, sizeof otherPath,
                          "*** Solved again from a barrel of %g, the camera meets its trackers as well on "
                          "another path (%.2f hpix against %.2f) that turns up to %.1f degrees otherwise: "
                          "the trackers do not fix the camera's path, and the solve has failed",
                          barrel, endedOtherPathHpix[0], endedOtherPathHpix[1], endedOtherPathDeg);
        if (r == 3)
            std::snprintf(line, sizeof line,
                          "Solved again from a barrel of %g, the 3-D solve passes: it finds no other path",
                          barrel);
        else if (r != 0 || again.partial)
            std::snprintf(line, sizeof line, "Solved again from a barrel of %g, the camera is %s", barrel,
                          r != 0 ? "not solved" : "left without a pose on some frames");
        else
            std::snprintf(
                line, sizeof line,
                "Solved again from a barrel of %g, the camera meets its trackers by %.3f px against "
                "%.3f: no clear gain",
                barrel, error, firstError);
        say(line);
    }
    // The run with the host's slid keys ended, the last try before a
    // refusal: 2 stopped, 0 it replaced the solve, -1 it did not.
    auto withoutSlidKeys = [&]() {
        bool replaced = false;
        if (solveAgainWithHostKeysChecked(firstFrame, lastFrame, pointTracks, hostCallbacks, guard, solve,
                                          replaced) == 2)
            return 2;
        if (!replaced) return -1;
        barrelReplaced = true;
        return 0;
    };
    if (otherPath[0]) {
        // Where the host's tracks slide off their features, the keys that
        // slid may be what shapes both paths.
        if (!pointTracks.empty())
            if (const int r = withoutSlidKeys(); r >= 0) return r;
        // Handed over, it would be a path the trackers do not fix.
        say(otherPath);
        guard.report(SolveFailed, otherPath);
        EndWithoutASolve(solve, SolveFailed);
        return 1;
    }
    // Far above their jitter, the host's tracks may slide where the key
    // check cannot see it: along an edge a window matches anywhere. Where
    // they are also too few for their parts to judge the path, nothing
    // vouches for it: the castle clip's centre third (213 x 160) kept 18 KLT
    // tracks, half of them 2-7 px off under the true cameras, and a path 23
    // degrees and 31 % off met them at 0.755 px, 5.1 times their jitter (the
    // check ended 9 of them, and without those keys the camera went
    // unsolved). There is no tracking again with corners: the run with the
    // slid keys ended is the last try.
    if (firstUnjudged && !config.autoTrack && !pointTracks.empty()) {
        if (const int r = withoutSlidKeys(); r >= 0) return r;
        char line[480];
        std::snprintf(line, sizeof line,
                      "*** The solve misses its trackers by %.3f px, %.1f times their jitter, and keeps %d "
                      "host trackers, fewer than the %d whose parts could judge its path: these trackers "
                      "hardly fix the camera's path, and the solve has failed. Track more of the scene.",
                      firstError, firstMiss, firstUnjudgedTrackers, kPathTellingTrackers);
        say(line);
        guard.report(SolveFailed, line);
        EndWithoutASolve(solve, SolveFailed);
        return 1;
    }
    say("The first solve stands");
    return 0;
}

// A first solve whose lens the keys standing out pulled (those beyond
// kOutlierFactor medians that the clean-up's share left) is refused: the
// camera refined without them moved further than its trackers tell. That
// refine is only a refine of the pulled solve. The whole road is run again
// through the field of view it found, held as given, and judged by the
// checks a given lens gets (the start from every field of view, the parts
// of its trackers on the path); where it passes them, the camera is
// refined once more with its lens free and without every key beyond
// kOutlierFactor medians of that solve, and the run replaces the first
// solve only where that lens lands within kMostTailMove of the one it was
// run through. The castle clip's KLT tracks as the host's found 759 px
// for 700 (1.4 degrees off), 719 px without the tail; run through 719 px
// every check passed, the lens set free came back at 713 px, and the path
// within 0.8 degrees and 0.5 % of the truth (a scipy bundle adjustment of
// the keys the road keeps finds 754 px, 723 px without those beyond 4
// medians). Run again from 719 px with the lens found by the solve, it
// landed at 759 px once more.
bool SolverImpl::solveAgainFromTheTailFreeLens(int firstFrame, int lastFrame, const PointTracks& pointTracks,
                                               const Callbacks& hostCallbacks, HostGuard& guard,
                                               double tailFreeFov, Solve& solve, bool& stopped) {
    stopped = false;
    const Callbacks& contained = guard.callbacks();
    auto say = [&](const std::string& line) {
        if (contained.solveLogger) contained.solveLogger(line);
    };
    const double pixels = video.width / 2.0;
    auto focal = [](double fov) { return 1 / std::tan(fov / 2); };
    const std::string from = LensPixels(focal(tailFreeFov) * pixels);
    say("The keys standing out pull the lens: solving again through the " + from +
        " px the camera refined without them finds");
    DebugAside aside(config);
    RunAgain run(hostCallbacks);
    {
        const ForOneRun<double> through(startFov, tailFreeFov);
        run.result = runGuarded(firstFrame, lastFrame, pointTracks, run.quiet, run.again);
    }
    if (run.stopped(aside, solve, guard)) {
        stopped = true;
        return false;
    }
    const int r = run.result;
    char line[400];
    if (r != 0 || run.again.partial) {
        const std::string why = run.held->empty() ? run.quiet.failureLine() : run.held->front().second;
        std::snprintf(line, sizeof line, "Solved again through %s px, the camera is %s%s%s", from.c_str(),
                      r != 0 ? "not solved" : "left without a pose on some frames", why.empty() ? "" : ": ",
                      why.c_str());
        say(line);
        aside.settle(false);
        return false;
    }
    const double moved =
        endedTailFreeFov > 0 ? std::log(focal(endedTailFreeFov) / focal(tailFreeFov)) : HUGE_VAL;
    const std::string found = endedTailFreeFov > 0 ? LensPixels(focal(endedTailFreeFov) * pixels) : "";
    if (!(std::fabs(moved) <= kMostTailMove)) {
        if (endedTailFreeFov > 0)
            std::snprintf(
                line, sizeof line,
                "Solved again through %s px, the camera refined with its lens free and without the "
                "keys standing out finds %s px (%.1f %% away, over %.1f %%): the first solve stands",
                from.c_str(), found.c_str(), 100 * std::fabs(std::expm1(moved)), 100 * kMostTailMove);
        else
            std::snprintf(line, sizeof line,
                          "Solved again through %s px, the camera refined with its lens free and without the "
                          "keys standing out does not pass: the first solve stands",
                          from.c_str());
        say(line);
        aside.settle(false);
        return false;
    }
    std::snprintf(line, sizeof line,
                  "Solved again through %s px, the camera passes every check, and refined with its lens free "
                  "and without the keys standing out finds %s px: it replaces the first solve",
                  from.c_str(), found.c_str());
    say(line);
    run.handOver(aside, solve, guard);
    return true;
}

namespace {

// The run's passes work each in an engine scene of its own, one after the
// other. Between them the engine stays kept for the run's thread: a request
// on another thread is refused for the whole run, where it would otherwise
// take the engine from the next pass and fail the run.
class KeptEngine {
public:
    explicit KeptEngine(std::shared_ptr<CorvexInstance> instance) : instance_(std::move(instance)) {
        kept_ = !instance_ || InstanceLending::keep(*instance_);
    }
    ~KeptEngine() {
        if (instance_ && kept_) InstanceLending::unkeep(*instance_);
    }
    KeptEngine(const KeptEngine&) = delete;
    KeptEngine& operator=(const KeptEngine&) = delete;
    // False when a scene holds the engine or another thread's request keeps it.
    bool kept() const { return kept_; }

private:
    std::shared_ptr<CorvexInstance> instance_;
    bool kept_ = false;
};

}  // namespace

// An automatic track of blips alone finds little on flat-shaded or sparse
// surfaces, whose corners carry what there is to track: where it leaves a
// frame too few trackers and the solve fails, or its trackers hardly fix
// the camera's path, the road tracks again with corners as well, and so do
// the runs of any frames left unsolved (a piece beyond a gap or a cut).
// Each run's reports are held until that is decided: the first run's are
// the answer when the second fails too, unless the second solved the
// camera and only its lens is not told, which the first's did not reach:
// giving the lens is then what solves the clip (half-size frames of the
// rendered castle clip: "fewer than 6 solved trackers" first, the lens told
// to 19.8 % with corners, solved with it given). config.findCorners is left
// as the run that stands had it.
int SolverImpl::runTrackingAgainWithCorners(int firstFrame, int lastFrame, const PointTracks& pointTracks,
                                            const Callbacks& hostCallbacks, HostGuard& guard, Solve& solve,
                                            std::string& failureLine) {
    int result = 0;
    if (config.autoTrack && !config.findCorners && config.runMode != 3) {
        auto held = std::make_shared<HeldReports>(), heldAgain = std::make_shared<HeldReports>();
        HostGuard quiet(HoldingReports(hostCallbacks, held));
        result = runGuarded(firstFrame, lastFrame, pointTracks, quiet, solve);
        failureLine = quiet.failureLine();
        const bool firstLensRefused = lensRefused;
        const std::string firstLensPulled = lensPulled;
        const double firstLensPulledFrom = lensPulledFrom;
        const bool firstFarAboveJitter = endedFarAboveJitter;
        const double firstMissOverJitter = endedMissOverJitter;
        // Trackers burnt into the frames are no points of the scene: the
        // castle clip's logo, 27 trackers on every frame, hid frames of 4.
        const int tracked = solve.metrics.trackedPerFrame.empty() ? 0 : solve.metrics.trackedCountRange.first;
        const int fewest = std::min(tracked, fewestOfTheScene);
        const bool failedThin = result == 1 && solve.error == SolveFailed && !quiet.stopped() &&
                                (fewest < kFewTrackedOnAFrame || pathRefused);
        // A solve on too few trackers for their parts to judge its path
        // (files 11-40 of the rendered castle clip at twice its size kept 22
        // blips, their path 1.3 degrees off, where with corners 86 tell it
        // and it lands within 0.11) is tracked again too, and the run with
        // corners replaces it only where its own parts judge its path.
        const bool unjudged = result == 0 && pathUnjudged && !quiet.stopped();
        if (failedThin || unjudged) {
            const Callbacks& contained = guard.callbacks();
            if (contained.solveLogger)
                contained.solveLogger(
                    unjudged ? std::string("The automatic track keeps too few trackers to tell the camera's "
                                           "path: tracking again with corners as well")
                    : fewest < kFewTrackedOnAFrame
                        ? "The automatic track left a frame with " + std::to_string(fewest) +
                              (fewest < tracked ? " trackers of the scene" : " trackers") +
                              " and the solve failed: tracking again with corners as well"
                        : std::string("The automatic track's trackers hardly fix the camera's path: tracking "
                                      "again with corners as well"));
            HostGuard quietAgain(HoldingReports(hostCallbacks, heldAgain));
            Solve withCorners;
            config.findCorners = true;
            DebugAside aside(config);
            const int again = runGuarded(firstFrame, lastFrame, pointTracks, quietAgain, withCorners);
            const bool onlyTheLens = failedThin && again == 1 && lensRefused && !firstLensRefused;
            const bool replaces =
                unjudged ? again == 0 && !pathUnjudged && !quietAgain.stopped() : again != 1 || onlyTheLens;
            aside.settle(replaces);
            std::string said;
            if (replaces) {
                solve = std::move(withCorners);
                result = again;
                held.swap(heldAgain);
                failureLine = quietAgain.failureLine();
                if (unjudged)
                    said =
                        "Tracked with corners as well, its trackers tell the path: that solve is the answer";
                else if (onlyTheLens)
                    said =
                        "Tracked with corners as well, the camera is solved but its trackers do not tell the "
                        "lens: that is the reason given";
            } else {
                config.findCorners = false;
                endedFarAboveJitter = firstFarAboveJitter;
                endedMissOverJitter = firstMissOverJitter;
                lensPulled = firstLensPulled;
                lensPulledFrom = firstLensPulledFrom;
                if (unjudged) {
                    said = "Tracked with corners as well, the path is told no better: the first solve stands";
                } else {
                    const std::string why =
                        heldAgain->empty() ? quietAgain.failureLine() : heldAgain->front().second;
                    said = "Tracked with corners as well, the solve fails too" +
                           (why.empty() ? std::string() : ": " + why);
                }
            }
            if (!said.empty() && contained.solveLogger) contained.solveLogger(said);
        }
        for (const auto& [code, text] : *held) guard.report(code, text);
        return result;
    }
    result = runGuarded(firstFrame, lastFrame, pointTracks, guard, solve);
    failureLine = guard.failureLine();
    return result;
}

int SolverImpl::runAuto(int firstFrame, int lastFrame, const PointTracks& pointTracks,
                        const Callbacks& hostCallbacks, Solve& solve) {
    HostGuard guard(hostCallbacks);
    // Refused as a pass's own scene would refuse it, before anything runs.
    const KeptEngine kept(CorvexInstance::instance());
    if (!kept.kept()) {
        guard.report(GeneralError, kEngineHeldText);
        throw std::runtime_error("Can't access corvex object.");
    }
    // The host's configuration comes back however the run ends.
    struct Restore {
        Config& config;
        const bool corners;
        ~Restore() { config.findCorners = corners; }
    } restore{config, config.findCorners};
    std::string failureLine;
    barrelsMayFollow = true;
    int result = runTrackingAgainWithCorners(firstFrame, lastFrame, pointTracks, hostCallbacks, guard, solve,
                                             failureLine);
    barrelsMayFollow = false;
    std::string pulled = result == 0 ? lensPulled : std::string();
    const double pulledFrom = result == 0 ? lensPulledFrom : 0;
    if (result == 0 && endedFarAboveJitter && !solve.partial && !guard.stopped()) {
        result = solveAgainFromABarrel(firstFrame, lastFrame, pointTracks, hostCallbacks, guard, solve);
        if (barrelReplaced) pulled.clear();
    }
    if (result == 0 && !pulled.empty() && pulledFrom > 0 && !guard.stopped()) {
        bool stopped = false;
        if (solveAgainFromTheTailFreeLens(firstFrame, lastFrame, pointTracks, hostCallbacks, guard,
                                          pulledFrom, solve, stopped))
            pulled.clear();
        if (stopped) result = 2;
    }
    // The first solve stands with a lens its tail pulled: refused.
    if (result == 0 && !pulled.empty()) {
        guard.report(SolveFailed, pulled);
        EndWithoutASolve(solve, SolveFailed);
        lensRefused = true;
        result = 1;
    }
    if (result == 0 && solve.partial && !guard.stopped() && !solve.cameraPath.empty()) {
        const std::string none =
            solveFurtherPieces(firstFrame, lastFrame, pointTracks, guard.callbacks(), solve);
        // A stop the host asked for while the pieces were solved, or a host
        // callable that threw, ends the run as any stop does: the pieces
        // solved so far are no answer.
        if (guard.stopped()) {
            if (guard.faulted()) guard.report(Cancelled, guard.faultText() + "; the run was stopped");
            EndWithoutASolve(solve, Cancelled);
            result = 2;
        } else if (!none.empty()) {
            // The first solve's frames left unsolved and no piece beside them.
            guard.report(SolveFailed, none);
            EndWithoutASolve(solve, SolveFailed);
            result = 1;
        }
    }
    // Every failure reaches the host once, with a reason.
    if (result == 1 && guard.reports() == 0) {
        std::string why = solve.metrics.failureSummary();
        if (why.empty()) why = failureLine;
        if (why.empty()) why = "The solve failed and the solver gave no reason";
        guard.report(SolveFailed, why);
    }
    return result;
}

int SolverImpl::runGuarded(int firstFrame, int lastFrame, const PointTracks& pointTracks, HostGuard& guard,
                           Solve& solve) {
    lensRefused = false;
    lensPulled.clear();
    lensPulledFrom = 0;
    endedTailFreeFov = 0;
    pathRefused = false;
    pathUnjudged = false;
    unjudgedTrackers = 0;
    fewestOfTheScene = INT_MAX;
    endedFarAboveJitter = false;
    endedMissOverJitter = HUGE_VAL;
    endedOtherPathDeg = 0;
    const Callbacks& callbacks = guard.callbacks();
    // A host may hand the same record to run after run: the stages add to
    // its figures and the extraction keys only the frames it solved, so
    // whatever the last run left would pass for this one's.
    solve.clear(true);
    solve.inputParameters.video = video;
    solve.inputParameters.firstFrame = firstFrame;
    solve.inputParameters.lastFrame = lastFrame;
    solve.inputParameters.config = config;
    const std::string refusal = checkRunInputs(video, config, firstFrame, lastFrame, pointTracks);
    if (!refusal.empty()) {
        solve.error = GeneralError;
        guard.report(GeneralError, refusal);
        return 1;
    }
    std::shared_ptr<CorvexInstance> instance = CorvexInstance::instance();
    if (!instance) {
        solve.error = GeneralError;
        guard.report(GeneralError, kEngineGoneText);
        return 1;
    }
    CvxScene scene(instance, callbacks.errorReporting);
    if (!scene.cvxi) throw std::runtime_error("No cxi object.");
    CvxI* engine = scene.cvxi;
    CvxI& app = *engine;
    const Pint cam = scene.cam();
    guard.attach(engine);
    // The frame runs' stop flag is not the scene's: an earlier request may
    // have left it raised.
    app.progressStop = 0;

    solve.error = NoError;
    solve.partial = false;

    const FailedFrame failedFrame = std::make_shared<std::atomic<int>>(INT_MAX);
    const std::string shotName = video.fileName.empty() ? dummyFilename() : video.fileName;
    auto* reader =
        new SolverFrameReader(NotingFailures(guard.frames(frameCallback), failedFrame, engine),
                              videoForRange(video, std::max(lastFrame, lastKeyedFrame(pointTracks, nullptr))),
                              config.dumpFrameImages, !config.readOneFrameAtATime);
    reader->SetMark(RString(shotName.c_str()));
    reader->SetCache(&reader_cache);
    bool readerOwned = true;

    ObjectMap objects;
    HostIdMap trackerPoints;
    const bool moving = !config.movingObjectAlphas.empty();
    // A clean-up after the solve is followed by a refine, which takes the
    // last band as the moving objects' refine does.
    const bool refines = moving || config.cleanupTrackers;
    const float solveEnd = refines ? 80.0f : 100.0f, addEnd = refines ? 90.0f : 100.0f;
    bool partial = false;

    // A frame the host could not give leaves a hole in what the stages saw:
    // the run fails, naming the frame.
    auto frameMissing = [&] {
        const int f = failedFrame->load();
        if (f == INT_MAX) return false;
        std::string text = "Frame " + std::to_string(f) + " could not be read from the host's clip";
        if (guard.faulted()) text += ": " + guard.faultText();
        if (callbacks.errorReporting) callbacks.errorReporting(FrameUnavailable, text);
        return true;
    };

    auto run = [&]() -> int {
        if (!setup(solve.inputParameters, *reader, objects, scene, callbacks.errorReporting)) {
            readerOwned = false;  // a failed set-up has disposed of it
            frameMissing();
            return 1;
        }
        // The scene now owns the reader: its shot releases it.
        readerOwned = false;

        app.messageCallback = guard.messageLog();

        const ShInt shot = app.activeShot;
        int mondo = app.MondoBegin();
        app.ResetBlips(shot, -1);
        app.DeleteLeadenTrackers(shot);
        app.RedrAll(0);

        int tracked = 0;
        if (config.autoTrack) {
            std::unique_ptr<PeriodicTimer> relay = StageRelay(engine, config, callbacks, 0.0f, 50.0f);
            Stage(callbacks, "Blipping");
            solve.metrics.smallBlipSize = app.GetShotSmallBlipSize(shot);
            solve.metrics.bigBlipSize = app.GetShotBigBlipSize(shot);
            solve.metrics.smallBlipDensity = app.GetShotSmallBlipDens(shot);
            solve.metrics.bigBlipDensity = app.GetShotBigBlipDens(shot);
            int b = BlipRange(app.GetShotStart(shot), app.GetShotEnd(shot), config, solve.metrics, scene);
            if (b == 0 && frameMissing()) b = 1;
            if (b == 0) DebugSaveInStep(config, 1, scene, callbacks, mondo);
            app.SetSplinesChanged(0);
            app.RedrAll(0);
            if (b != 0) {
                relay->stop();
                if (mondo) app.MondoAccept("Auto-track");
                return b;
            }
            Stage(callbacks, "Peeling");
            const int before = app.TNTracker();
            for (Pint o = 0; o < app.NObj(); o++)
                if (app.GetObjShot(o) == shot) app.MaxiPeel(o);
            solve.metrics.peeledTrackers = app.TNTracker() - before;
            if (app.GetFineTuneAuto() && app.GetObjShot(cam) == shot)
                tracked = app.PerformFineTuning(nullptr, cam, 0, 0) ? 0 : 1;
            relay->stop();
        }

        app.RedrAll(0);
        if (!scene.cancelled()) DebugSaveInStep(config, 2, scene, callbacks, mondo);
        TrackedCounts(app, shot, solve.metrics);
        // Trackers burnt into the frames (a logo) are on every frame and
        // make a thin track of the scene look well filled.
        if (config.autoTrack && !config.findCorners) {
            std::vector<TkInt> weighing;
            for (int i = 0; i < app.NTracker(cam); i++)
                if (!app.IsZWT(app.Tracker(cam, i))) weighing.push_back(app.Tracker(cam, i));
            double extent = 0;
            const std::vector<TkInt> burnt = TrackersBurntIn(app, cam, weighing, extent);
            if (int(burnt.size()) >= kBurntInGroup && burnt.size() < weighing.size() &&
                SpreadShare(app, cam, burnt) <= kOverlayAreaShare)
                fewestOfTheScene = FewestTrackedWithout(app, shot, burnt);
        }
        if (mondo) app.MondoAccept("Auto-track");
        if (tracked != 0) return tracked;
        if (frameMissing()) return 1;

        // The cut rule runs on the engine's own trackers whether or not the
        // host hands tracks over: without it a tracker that ran on over a
        // hard cut onto a blip of the other image joined the two shots, and
        // the road refused them as one camera.
        const bool hosted = !pointTracks.empty();
        if (hosted || app.TNTracker() > 0) {
            const PointTracks* given = &pointTracks;
            PointTracks checked;
            if (hosted && checkHostKeys) {
                checked = pointTracks;
                std::unique_ptr<BWImage, void (*)(BWImage*)> grey(nullptr, FreeBWImage);
                const GreyFrames frames = [&](int f, GreyFrame& g) {
                    grey.reset(app.GetBWImage(shot, f));
                    if (!grey) return false;
                    g = GreyFrame{grey->width, grey->height, grey->stride, grey->pixels};
                    return true;
                };
                hostKeyCheck = CutWhereHostTracksSlide(checked, video.width, video.height, frames,
                                                       [&] { return scene.cancelled(); });
                grey.reset();
                if (scene.cancelled()) return 2;
                if (frameMissing()) return 1;
                // Nothing slides: the run again would be the run before.
                if (hostKeyCheck.cut == 0) return 1;
                given = &checked;
            }
            std::vector<std::string> cutDown;
            std::vector<std::pair<int, int>> bridged;
            // The cuts are found and the bridges over them judged on the
            // frames either side.
            std::unique_ptr<BWImage, void (*)(BWImage*)> cutFrame(nullptr, FreeBWImage);
            const GreyFrames cutFrames = [&](int f, GreyFrame& g) {
                cutFrame.reset(app.GetBWImage(shot, f));
                if (!cutFrame) return false;
                g = GreyFrame{cutFrame->width, cutFrame->height, cutFrame->stride, cutFrame->pixels};
                return true;
            };
            std::vector<std::pair<TkInt, int>> unlike;
            const std::vector<int> cuts =
                CutsOfTheTrack(app, cam, std::max(firstFrame, app.GetShotStart(shot)),
                               std::min(lastFrame, app.GetShotEnd(shot)), cutFrames, &unlike);
            // A tracker that runs on over a cut onto another image joins two
            // shots by a point of neither: it keeps the side it holds the
            // most keys on (the earlier of equals).
            if (!unlike.empty()) {
                const int from = std::max(firstFrame, app.GetShotStart(shot));
                const int to = std::min(lastFrame, app.GetShotEnd(shot));
                for (const auto& [t, cut] : unlike) {
                    int before = 0, after = 0;
                    for (int f = from; f <= to; f++)
                        if (app.HasTrackerKey(t, f)) (f <= cut ? before : after)++;
                    const int locked = app.GetTrackerDone(t);
                    app.SetTrackerDone(t, 0);
                    if (before >= after)
                        app.DeleteTrackerKeyRange(t, cut + 1, to, 0);
                    else
                        app.DeleteTrackerKeyRange(t, from, cut, 0);
                    app.SetTrackerDone(t, locked);
                }
                std::set<int> at;
                for (const auto& [t, cut] : unlike) at.insert(cut);
                std::string frames;
                for (const int f : at) frames += (frames.empty() ? "" : ", ") + std::to_string(f);
                Log(app, "The automatic track cuts after frame " + frames + ": " +
                             std::to_string(unlike.size()) +
                             " of its trackers run on over it onto a frame that does not look alike, and end "
                             "there");
            }
            const PointTracks handed =
                hosted ? TracksCutDownAtCuts(*given, cuts, video, cutDown, bridged, cutFrames)
                       : PointTracks();
            cutFrame.reset();
            if (scene.cancelled()) return 2;
            if (frameMissing()) return 1;
            for (const auto& [f, n] : bridged)
                Log(app, "The automatic track cuts after frame " + std::to_string(f) + ", but " +
                             std::to_string(n) +
                             " of the host's tracks follow one turn of the camera over it (a whip pan): "
                             "they join both sides");
            if (!cutDown.empty()) {
                std::string frames, names;
                for (const int f : cuts) frames += (frames.empty() ? "" : ", ") + std::to_string(f);
                for (const std::string& name : cutDown)
                    if (!name.empty()) names += (names.empty() ? " (" : ", ") + name;
                Log(app, "The automatic track cuts after frame " + frames +
                             ": hardly a tracker runs on over the cut, so the host's " +
                             std::to_string(cutDown.size()) + " tracks keyed on both sides" +
                             (names.empty() ? "" : names + ")") +
                             " join nothing there: each is solved on its longest run of frames between cuts");
            }
            if (hosted) {
                const int added =
                    addPointTracksToScene(handed, objects, scene, trackerPoints, config.pointTrackWeight);
                if (added != 0) return added;
            }
        }
        if (config.runMode == 3) return 0;
        if (app.TNTracker() == 0) {
            const int first = app.GetShotStart(shot), last = app.GetShotEnd(shot);
            const int trail = app.GetObjMinTrackLength(cam);
            const std::string range = std::to_string(first) + "-" + std::to_string(last);
            // A clip shorter than a trail's minimum length can give no tracker at all.
            const std::string why =
                last - first + 1 < trail
                    ? "Nothing to solve: the clip's " + std::to_string(last - first + 1) + " frames (" +
                          range + ") are fewer than the " + std::to_string(trail) +
                          " an automatic tracker's trail needs, and no point tracks were given"
                    : "Nothing to solve: no trackers were found in frames " + range +
                          " and no point tracks were given" +
                          ShortTrailsReason(app, shot, cam, first, last, trail);
            if (callbacks.errorReporting) callbacks.errorReporting(SolveFailed, why);
            return 1;
        }

        if (app.GetObjShot(cam) == shot && app.GetObjIsCamera(cam) &&
            (app.GetSolverAxisLockStatus(cam) & kAxisLockHolds)) {
            app.Begin();
            {
                HoldPrepTool tool(engine);
                tool.Prepare(nullptr, cam, app.curFrame);
            }
            app.Accept("Hold Prep Tool");
            app.RedrAll(0);
        }
        if (scene.cancelled()) return 2;

        // The instance is lent from run to run: the flag is this run's.
        app.startFromStoredDistortion = 0;
        if (startDistortion != 0 && app.GetObjIsCamera(cam)) {
            app.SetObjDistort(cam, startDistortion);
            app.SetObjCalcDistort(cam, app.GetObjCalcDistort(cam) | kCalcDistortion);
            app.startFromStoredDistortion = 1;
        }
        // The lens found before, held as given.
        const bool throughTheTailFreeLens =
            startFov > 0 && app.GetObjIsCamera(cam) && app.GetObjLensMode(cam) == kLensSolvedFixed;
        if (throughTheTailFreeLens) {
            app.SetObjLensMode(cam, kLensKnown);
            for (int f = app.GetShotStart(shot); f <= app.GetShotEnd(shot); f++)
                app.SetObjFOV(cam, f, startFov, kSeedFovKey);
            app.CalcFOVSpline(cam, 1, 1);
        }
        Stage(callbacks, "Solving");
        bool ok = false;
        // The 3-D solve that stands started without the perspective its start asks for.
        bool littlePerspective = false;
        // A first solve that held but was pulled off its trackers' noise (a
        // few trackers on things that move do it) is what the clean-up is
        // for: the road goes on, and the refine from the trackers the
        // clean-up keeps decides. The trials below solve again, so the
        // verdict is read first.
        bool onward = false;
        // Trackers the first solve's still-tracker check set aside, where
        // the run again without them stood.
        int stillSetAside = 0;
        {
            std::unique_ptr<PeriodicTimer> relay = StageRelay(engine, config, callbacks, 50.0f, solveEnd);
            // The scene as the 3-D solve takes it, for a tripod trial after it fails.
            std::unique_ptr<NodeTab> before3d;
            if (app.GetSolverMode(cam) == kSolverAutomatic && app.NObj() == 1)
                before3d.reset(CloneSceneTree(app));
            // With the lens given, a shot whose camera only turns while
            // things move in front of it is found by the tripod trial in a
            // fraction of what a failing 3-D solve costs: it is tried first,
            // and kept only on its own checks (the still trackers at their
            // noise, the movers following no one travel).
            bool tripodFirst = false;
            if (before3d && app.GetObjIsCamera(cam) && app.GetObjLensMode(cam) == kLensKnown &&
                !scene.cancelled()) {
                std::string unused;
                tripodFirst = SolveTripodSettingMoversAside(engine, cam, partial, unused, nullptr, false);
            }
            if (tripodFirst) ok = true;
            if (!tripodFirst) ok = RunCrank(engine, 1, &partial);
            // What the solve's own check of its start found, before any trial
            // below solves again.
            auto notePaths = [&] {
                endedOtherPathDeg = ok || tripodFirst ? 0 : app.solveOtherPathDeg;
                endedOtherPathHpix[0] = app.solveOtherPathHpix[0];
                endedOtherPathHpix[1] = app.solveOtherPathHpix[1];
            };
            notePaths();
            // A piece's run again from a barrel asks only whether its 3-D
            // solve fails on another path meeting the trackers as well.
            if (barrelVerdictOnly && ok) {
                relay->stop();
                return 3;
            }
            littlePerspective = !tripodFirst && app.startLittlePerspective != 0;
            // A lens held through the run again was found with it free: the
            // solve with it free from this start is the first run's, not a
            // rescue (and two fifths of the run again's time).
            if (ok && !tripodFirst && !partial && failedFrame->load() == INT_MAX && !throughTheTailFreeLens)
                RescueThroughAFreeLens(engine, cam, before3d.get(), partial);
            double stillExtent = 0, turnPixels = 0;
            // The turn of a solve that did not pass tells little of what
            // stands still against it; but one that failed may have been
            // pulled off the scene by trackers burnt into the frames (a time
            // code, a logo), which stand still to the pixel however the
            // camera moves (a still camera's real trackers stray a pixel or
            // more). The castle clip with a logo 2 px lower than where the
            // 3-D solve passes failed with its 27 trackers held as points,
            // and with corners solved right without them.
            const std::vector<TkInt> standing =
                !tripodFirst && before3d && !scene.cancelled() && failedFrame->load() == INT_MAX
                    ? TrackersStandingStill(app, cam, stillExtent, turnPixels, !ok)
                    : std::vector<TkInt>();
            if (!standing.empty()) {
                // The first solve stays if the one without them does not pass.
                NodeTab* first = CloneSceneTree(app);
                const int firstHeld = app.solveHeld;
                const bool firstPartial = partial;
                RString name;
                app.GetObjName(cam, name);
                char line[400];
                std::snprintf(
                    line, sizeof line,
                    "%s: %zu trackers stand still in the image (within %.2f px) while the solved camera "
                    "turns far enough to move a point %.0f px or more: they are no points of the scene, and "
                    "the 3-D solve runs again without them",
                    static_cast<const char*>(name), standing.size(), stillExtent, turnPixels);
                Log(app, line);
                delete app.SwapRoot(static_cast<NodeTab*>(before3d->Clone()));
                app.editSerial++;
                for (TkInt t : standing) app.SetIsZWT(t, 1);
                if (!hostStopLatched(engine)) app.solveCancel = 0;
                const bool again = RunCrank(engine, 1, &partial);
                if (again || !first) {
                    ok = again;
                    littlePerspective = app.startLittlePerspective != 0;
                    if (again) stillSetAside = int(standing.size());
                    notePaths();
                    delete first;
                } else if (!scene.cancelled()) {
                    delete app.SwapRoot(first);
                    app.editSerial++;
                    app.solveHeld = firstHeld;
                    partial = firstPartial;
                    Log(app, std::string(static_cast<const char*>(name)) +
                                 ": the solve without them does not pass: the first solve stands");
                } else {
                    delete first;
                }
            }
            const bool held = !ok && app.solveHeld != 0;
            if (!tripodFirst && !scene.cancelled() && failedFrame->load() == INT_MAX) {
                std::string why, untold;
                ok = JudgeTurningCamera(engine, cam, ok, partial, why, before3d.get(), &untold) !=
                     CameraVerdict::Failed;
                // A tripod trial that names what the shot cannot tell is the answer.
                onward = !ok && held && why.empty() && config.cleanupTrackers && !scene.cancelled();
                if (onward)
                    Log(app,
                        "The first solve held but missed its trackers: the trackers are cleaned up and "
                        "the camera refined from those kept");
                else if (!ok && !why.empty() && !scene.cancelled())
                    guard.report(SolveFailed, why);
                // Where nothing else follows, the movers' trial's reading of
                // the shot says more than the 3-D solve's own failure.
                else if (!ok && !onward && !untold.empty() && !scene.cancelled())
                    guard.report(SolveFailed, untold);
            }
            relay->stop();
        }
        if (scene.cancelled()) return 2;
        if (frameMissing() || (!ok && !onward)) return 1;

        const int more = addManyTrackers(engine, config, shot, solve.metrics, callbacks, solveEnd, addEnd);
        if (more != 0) return more;

        const bool cleaned = config.cleanupTrackers;
        // The solve that passed, for a refine from the kept trackers that no
        // longer does: in a nearly nodal shot every tracker's perspective
        // shift is small, and the clean-up deletes the far-ish ones. It
        // keeps those the solve made far, which tell nothing of the travel,
        // or none at all, or too few on the frames the turn leaves them (a
        // rendered pan travelling 1/300 of its distance came back refused,
        // its first solve within 0.4 % of the lens and 0.2 degrees of every
        // turn).
        std::unique_ptr<NodeTab> passed;
        const bool passedPartial = partial;
        // High-error trackers the clean-up kept for the camera's solve.
        int spared = 0;
        // The camera's keys standing out went only as far as the settings' share.
        bool tailLeft = false;
        if (cleaned && ok && !onward && !moving) passed.reset(CloneSceneTree(app));
        if (cleaned) {
            const int before = app.TNTracker();
            uTimer timer;
            timer.Start();
            Log(app, "Starting tracker cleanup...");
            app.Begin();
            // The host's own tracks are golden, and the factory clean-up
            // leaves golden trackers alone. Where the first solve held but
            // missed its trackers, leaving them alone leaves the solve
            // refused: this run's clean-up takes every tracker.
            const int fixesAt = kScnCleanup + 5;
            const int fixes = app.GetI(kClassScene, fixesAt);
            const bool widen = onward && !pointTracks.empty() && (fixes & kFixAutoOnly);
            if (widen) {
                app.SetI(fixes & ~kFixAutoOnly, kClassScene, fixesAt);
                Log(app,
                    "The first solve held on the host's tracks but missed them: the clean-up takes the "
                    "host's tracks too");
            }
            for (Pint o = 0; o < app.NObj(); o++) {
                RString report;
                app.CleanupWithoutUI(o, report);
                // Where the settings fix no bad frames, the keys that stand
                // far out against the solve still go before the refine: a
                // few sliding corners or jumps pull a loose lens or a still
                // camera by more than the clip's bounds. The host's own
                // tracks are golden, but their keys slide as well (KLT's
                // did, and pulled 15 of the castle's frames 1.6 degrees
                // off): theirs go too, in this scene only.
                if (o == cam) spared = app.cleanupSpared;
                const OutlyingFrames outlying = FixOutlyingFrames(app, o, report, !pointTracks.empty());
                if (o == cam) tailLeft = outlying.shareCapped;
                Log(app, static_cast<const char*>(report));
            }
            if (widen) app.SetI(fixes, kClassScene, fixesAt);
            app.Accept("Cleaned trackers");
            timer.Stop();
            solve.metrics.cleanedTrackers = before - app.TNTracker();
            solve.metrics.cleanupSeconds = timer.Average();
            char seconds[64];
            std::snprintf(seconds, sizeof seconds, "%f", solve.metrics.cleanupSeconds);
            Log(app, "Tracker cleanup removed " + std::to_string(solve.metrics.cleanedTrackers) +
                         " trackers (" + seconds + " sec)");
        }

        auto clearBlipsAndName = [&] {
            app.Begin();
            app.ResetBlips(shot, -1);
            app.Accept("Clear all blips");
            if (shotName == dummyFilename()) {
                app.Begin();
                app.SetShotName(shot, "");
                app.Accept("Clear shot name");
            }
        };
        clearBlipsAndName();

        // The clean-up deleted trackers and frames the solved camera was
        // fitted to: the camera returned, and every figure describing it,
        // must come from the trackers that remain, so it is refined from
        // them as the moving objects are.
        if ((moving || cleaned) && !scene.cancelled()) {
            Stage(callbacks, "Refining");
            if (moving) {
                app.Begin();
                for (Pint o = 0; o < app.NObj(); o++)
                    if (o != cam) app.SetSolverMode(o, 1);
                app.Accept("Set solving mode for moving objects");
            }
            if (cleaned) {
                const int mode = app.GetSolverMode(cam);
                const int refine = mode == kSolverAutomatic ? kSolverRefine
                                   : mode == kSolverTripod  ? kSolverRefineTripod
                                                            : mode;
                if (refine != mode) {
                    app.Begin();
                    app.SetSolverMode(cam, refine);
                    app.Accept("Set solving mode for the camera");
                }
            }
            {
                std::unique_ptr<PeriodicTimer> relay = StageRelay(engine, config, callbacks, addEnd, 100.0f);
                bool refinedPartial = false;
                ok = RunCrank(engine, 0, &refinedPartial);
                partial = refinedPartial;
                relay->stop();
            }
            if (scene.cancelled()) return 2;
            if (!ok && passed && !frameMissing()) {
                RString name;
                app.GetObjName(cam, name);
                Log(app, std::string(static_cast<const char*>(name)) +
                             ": the refine from the trackers the clean-up keeps does not pass: the solve "
                             "before the clean-up stands, with every tracker it was solved from");
                delete app.SwapRoot(passed.release());
                app.editSerial++;
                if (!hostStopLatched(engine)) app.solveCancel = 0;
                clearBlipsAndName();
                solve.metrics.cleanedTrackers = 0;
                spared = 0;
                partial = passedPartial;
                ok = true;
            }
            if (!ok) return 1;
        }
        // Refines the camera again from the scene as it now stands, the
        // trackers set aside; where that does not pass, `before` (the scene
        // of the refine before) is put back. True where the new refine stands.
        auto refineAgain = [&](NodeTab* before, const RString& name) {
            const bool beforePartial = partial;
            std::unique_ptr<PeriodicTimer> relay = StageRelay(engine, config, callbacks, addEnd, 100.0f);
            bool againPartial = false;
            const bool again = RunCrank(engine, 0, &againPartial);
            relay->stop();
            if (scene.cancelled()) {
                delete before;
                return false;
            }
            if (again) {
                partial = againPartial;
                delete before;
                return true;
            }
            delete app.SwapRoot(before);
            app.editSerial++;
            if (!hostStopLatched(engine)) app.solveCancel = 0;
            partial = beforePartial;
            Log(app, std::string(static_cast<const char*>(name)) +
                         ": the refine without them does not pass: the refine before stands");
            return false;
        };
        // Trackers standing still while the camera turns (how: on what
        // terms) are no points of the scene: the camera is refined again
        // without them.
        auto refineWithoutStill = [&](const std::vector<TkInt>& standing, double stillExtent,
                                      double turnPixels, const char* how) {
            RString name;
            app.GetObjName(cam, name);
            char line[400];
            std::snprintf(
                line, sizeof line,
                "%s: %zu trackers stand still in the image (within %.2f px) %s far enough to move a "
                "point %.0f px or more: they are no points of the scene, and the camera is refined "
                "again without them",
                static_cast<const char*>(name), standing.size(), stillExtent, how, turnPixels);
            Log(app, line);
            NodeTab* refined = CloneSceneTree(app);
            for (TkInt t : standing) app.SetIsZWT(t, 1);
            app.editSerial++;
            refineAgain(refined, name);
        };
        // After a first solve that held but missed its trackers only those
        // burnt into the frames were set aside; the refine from the kept
        // trackers has passed, and what stands still in the image while its
        // camera turns is no point of the scene either. The castel clip at
        // 1.5 times its size missed its trackers by 4.1 hpix with the still
        // room held as points, and the refine kept 23 of the room's
        // trackers and came out 5.2 degrees off the castle's path (1.6
        // without them). The refine stands if the one without them does not
        // pass.
        if (onward && ok && cleaned && !moving && !scene.cancelled() && !frameMissing()) {
            double stillExtent = 0, turnPixels = 0;
            const std::vector<TkInt> standing = TrackersStandingStill(app, cam, stillExtent, turnPixels);
            if (!standing.empty()) {
                refineWithoutStill(standing, stillExtent, turnPixels, "while the refined camera turns");
                if (scene.cancelled()) return 2;
            }
        }
        // A corner that an edge uncovers slides with the edge and then
        // stands as the room behind does: measured over its whole life it
        // strays beyond the still room's noise, and the first solve held it
        // as a point of the scene. The refine from the kept trackers tells
        // its sliding keys, which stand far out against it: without them it
        // stands still while the camera turns, and joins the still trackers
        // set aside before. Castel frames 4-23, the lens given, kept one
        // sliding 3.5 px over its first 6 of 20 keys and then standing within
        // 0.15 px, and were handed over 3.0 degrees off the depth frames'
        // path (0.7 without it). Only where the first solve set still ones
        // aside: alone a few trackers near a turn's pivot stand as still.
        // The refine stands if the one without them does not pass.
        if (stillSetAside > 0 && !onward && ok && cleaned && !moving && !scene.cancelled() &&
            !frameMissing()) {
            double stillExtent = 0, turnPixels = 0;
            std::vector<TkInt> standing;
            {
                // The keys standing far out are left out of the measure only,
                // in a scene put back after it; no tracker goes with them, so
                // the trackers found are the same in the scene put back.
                NodeTab* refined = CloneSceneTree(app);
                if (refined) {
                    UndoSuspender quiet(&app);
                    const int fixesAt = kScnCleanup + 5;
                    app.SetI(app.GetI(kClassScene, fixesAt) & ~kFixShort, kClassScene, fixesAt);
                    const int trackers = app.TNTracker();
                    RString unused;
                    FixOutlyingFrames(app, cam, unused, !pointTracks.empty());
                    if (app.TNTracker() == trackers)
                        standing =
                            TrackersStandingStill(app, cam, stillExtent, turnPixels, false, stillSetAside);
                    delete app.SwapRoot(refined);
                    app.editSerial++;
                }
            }
            if (!standing.empty()) {
                refineWithoutStill(standing, stillExtent, turnPixels,
                                   "but for their keys that stand far out against the refine, while the "
                                   "camera turns");
                if (scene.cancelled()) return 2;
            }
        }
        // The clean-up keeps back high-error trackers that the solve it
        // judged needs (within a few times that solve's median, where
        // outliers pull it, or without which frames would go); the refine
        // from the kept ones is no longer pulled, and the error limit alone
        // is applied once more against it. Every second frame of the castel
        // clip, its lens given, kept 13 so, one of them on the box's edge
        // against the poster behind (sliding 3.7 px, then still) that the
        // refine missed by 5.4 times the typical tracker: the path was handed
        // over 3.0 degrees off the depth frames' path (0.9 without it). Not
        // where the refine misses its trackers far beyond their jitter: a
        // false minimum is told by the trackers it misses, and the run again
        // from a barrel is for it (the kit's orbit through a barrel of -0.03,
        // its lens given, came back 77 degrees off with them deleted). The
        // refine before stands where the one after does not pass.
        if (spared > 0 && ok && cleaned && !moving && app.solveMissOverJitter < kBarrelJitterTimes &&
            !scene.cancelled() && !frameMissing()) {
            RString name;
            app.GetObjName(cam, name);
            // The refine before, should the one after not pass.
            NodeTab* refined = nullptr;
            int cleanedAgain = 0;
            {
                Cleanup judge(&app);
                judge.params.LoadFromScene(&app);
                judge.params.fixes &= kFixHighError | kFixAutoOnly | kFixSelectedOnly;
                const Tab<int> doomed = judge.Examine(cam) ? judge.TrackersToDelete() : Tab<int>();
                if (doomed.Count() > 0) {
                    Log(app, std::string(static_cast<const char*>(name)) + ": the clean-up kept " +
                                 std::to_string(spared) + " high-error trackers for the solve it judged; " +
                                 std::to_string(doomed.Count()) +
                                 " miss the refine beyond its error limit: they are deleted and the camera "
                                 "refined again");
                    refined = CloneSceneTree(app);
                    app.Begin();
                    judge.Fix();
                    app.Accept("Cleaned trackers");
                    cleanedAgain = doomed.Count();
                }
            }
            if (refined) {
                if (refineAgain(refined, name)) solve.metrics.cleanedTrackers += cleanedAgain;
                if (scene.cancelled()) return 2;
            }
        }
        // Read before the parts' refines, which solve again.
        endedMissOverJitter = app.solveMissOverJitter;
        endedFarAboveJitter =
            app.solveMissOverJitter >= kBarrelJitterTimes && app.GetObjIsCamera(cam) &&
            (app.GetObjLensMode(cam) == kLensKnown || app.GetObjLensMode(cam) == kLensSolvedFixed) &&
            !(app.GetObjCalcDistort(cam) & kCalcDistortion);

        {
            // The parts' refines poll the host's stop as every solve does.
            std::unique_ptr<PeriodicTimer> relay = StageRelay(engine, config, callbacks, 100.0f, 100.0f);
            std::string why;
            bool fewToJudge = false;
            double tailFree = 0;
            const Told told = TrackersTell(engine, cam, littlePerspective, tailLeft, !pointTracks.empty(),
                                           why, fewToJudge, tailFree);
            pathUnjudged = told == Told::Yes && fewToJudge;
            unjudgedTrackers = pathUnjudged ? int(WeighedTrackers(app, cam).size()) : 0;
            relay->stop();
            // A first solve far above its trackers' jitter is solved again
            // from barrels, which may find the lens and path its tail
            // pulled it from (the kit's orbit through a barrel of -0.05
            // before its far field first found 1268 px for 1029): the
            // verdict waits for them.
            if (told == Told::LensPulled && barrelsMayFollow && endedFarAboveJitter) {
                lensPulled = why;
                lensPulledFrom = tailFree;
            } else if (told != Told::Yes) {
                if (scene.cancelled()) return 2;
                guard.report(SolveFailed, why);
                lensRefused = told == Told::NotTheLens || told == Told::LensPulled;
                pathRefused = told == Told::NotThePath;
                return 1;
            }
            if (scene.cancelled()) return 2;
            if (throughTheTailFreeLens) {
                // The lens set free once more, refined without every key beyond
                // kOutlierFactor medians of this solve.
                const ShInt camShot = app.GetObjShot(cam);
                const int middle = (app.GetShotStart(camShot) + app.GetShotEnd(camShot)) / 2;
                OutlyingFrames tail;
                double fov = 0;
                if (LensWithoutTheTail(engine, cam, middle, !pointTracks.empty(), fov, tail, true))
                    endedTailFreeFov = fov;
                if (scene.cancelled()) return 2;
            }
        }

        DebugSave(config, 4, scene, callbacks);
        const bool extracted = getFinalSolve(scene, config.extractAutoTrackers, trackerPoints, solve);
        if (scene.cancelled()) return 2;
        if (frameMissing()) return 1;
        return extracted ? 0 : 1;
    };

    int result = 1;
    try {
        result = run();
    } catch (...) {
        guard.attach(nullptr);
        app.startFromStoredDistortion = 0;
        app.messageCallback = nullptr;
        app.progressStop = 0;
        if (readerOwned) releaseReader(reader);
        throw;
    }
    guard.attach(nullptr);
    app.startFromStoredDistortion = 0;
    // The hook holds the host's logger: it goes with the run.
    app.messageCallback = nullptr;
    app.progressStop = 0;
    if (readerOwned) releaseReader(reader);

    const int failed = failedFrame->load();
    // A stage that gave up because the host asked to stop was stopped, not failed.
    if (result == 1 && failed == INT_MAX && hostStopLatched(engine)) result = 2;
    // A callable that threw (other than a frame the run failed on) stopped
    // the run: it ends cancelled, with what was thrown.
    if (guard.faulted() && result != 1) {
        result = 2;
        guard.report(Cancelled, guard.faultText() + "; the run was stopped");
    }
    solve.partial = result == 0 && partial;
    if (result == 2)
        solve.error = Cancelled;
    else if (result == 1)
        solve.error = failed != INT_MAX ? FrameUnavailable : SolveFailed;
    return result;
}

}  // namespace CorvexLib
