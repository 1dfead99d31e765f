#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/api/corvexlib_solver.h"
#include "engine/api/cvx_scene.h"
#include "engine/api/host_data.h"
#include "engine/api/host_guard.h"
#include "engine/api/scene_setup.h"
#include "engine/api/solver_frame_reader.h"
#include "engine/api/solver_impl.h"
#include "engine/images/reader.h"
#include "engine/platform/numeric_locale.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"

namespace CorvexLib {

namespace {

constexpr int kSolverModeAutomatic = 0;
constexpr int kSolverModeRefine = 1;
constexpr int kSolverModeTripod = 2;
constexpr int kSolverModeRefineTripod = 3;
constexpr int kSceneKeepWorldSize = 109;

// A tripod solve places its camera at one point on every frame, which no 3-D
// solve does; the run may have found the shot nodal without being told, and
// its inputs do not say so.
bool SolvedAsATripod(CvxI& app, Pint camera) {
    const ShInt shot = app.GetObjShot(camera);
    int solved = 0;
    Vector at{0, 0, 0};
    for (int f = app.GetShotStart(shot); f <= app.GetShotEnd(shot); f++) {
        Transform pose;
        if (app.GetObjSolveTrans(camera, f, pose) != kKeySet) continue;
        const Vector here = pose.Offset();
        if (solved++ == 0)
            at = here;
        else if (!(here.x == at.x && here.y == at.y && here.z == at.z))
            return false;
    }
    return solved > 1;
}

}  // namespace

namespace {

std::optional<Solve> RefineGuarded(const Solve& solve, const PointTracks& tracks, HostGuard& guard);

}  // namespace

std::optional<Solve> refineSolve(const Solve& solve, const PointTracks& tracks,
                                 const Callbacks& hostCallbacks) {
    const CNumericScope numbers;
    HostGuard guard(hostCallbacks);
    std::optional<Solve> result = RefineGuarded(solve, tracks, guard);
    // A refine that gives nothing says why, once.
    if (!result && guard.reports() == 0 && (guard.faulted() || !guard.stopped())) {
        std::string why = guard.faulted() ? guard.faultText() : guard.failureLine();
        if (why.empty()) why = "The refine failed and the solver gave no reason";
        guard.report(ProjectError, "Refining the solve failed: " + why);
    }
    return result;
}

namespace {

std::optional<Solve> RefineGuarded(const Solve& solve, const PointTracks& tracks, HostGuard& guard) {
    const Callbacks& callbacks = guard.callbacks();
    const Solve::InputParameters& parameters = solve.inputParameters;
    std::string refusal = checkRunInputs(parameters.video, parameters.config, parameters.firstFrame,
                                         parameters.lastFrame, tracks);
    if (refusal.empty()) refusal = checkSolveFinite(solve);
    // The solve is rebuilt from its trackers: without them the refine could
    // only fail later with a scene that has none.
    if (refusal.empty() && tracks.empty() &&
        std::all_of(solve.autoTrackers.begin(), solve.autoTrackers.end(),
                    [](const auto& object) { return object.second.empty(); }))
        refusal = std::string("Nothing to refine: ") + kNoTrackersToRebuild;
    if (!refusal.empty()) {
        guard.report(GeneralError, refusal);
        return std::nullopt;
    }
    std::shared_ptr<CorvexInstance> instance = CorvexInstance::instance();
    if (!instance) {
        guard.report(GeneralError, kEngineGoneText);
        return std::nullopt;
    }
    CvxScene scene(instance, callbacks.errorReporting);
    if (!scene.cvxi) throw std::runtime_error("No cxi object.");
    CvxI* engine = scene.cvxi;
    CvxI& app = *engine;
    guard.attach(engine);

    const std::string name = parameters.video.fileName.empty() ? SolverImpl::dummyFilename()
                                                               : parameters.video.fileName;
    const int needed = std::max(parameters.lastFrame, lastKeyedFrame(tracks, &solve));
    auto* reader =
        new SolverFrameReader(FrameCallback(), videoForRange(parameters.video, needed),
                              parameters.config.dumpFrameImages, !parameters.config.readOneFrameAtATime);
    reader->SetMark(RString(name.c_str()));
    reader->SetCache(&reader_cache);

    std::unique_ptr<PeriodicTimer> relay;
    // On every way out: the relay stopped before anything it reads goes, and
    // the hook that holds the host's logger cleared with the call.
    struct Closing {
        CvxI& app;
        std::unique_ptr<PeriodicTimer>& relay;
        HostGuard& guard;
        ~Closing() {
            if (relay) relay->stop();
            app.messageCallback = nullptr;
            guard.attach(nullptr);
        }
    } closing{app, relay, guard};

    ObjectMap objects;
    HostIdMap trackerPoints;
    // The shot opening hands the reader over whether it opens or not.
    setup(parameters, *reader, objects, scene, callbacks.errorReporting);
    addPointTracksToScene(tracks, objects, scene, trackerPoints, 1.0);
    applySolveToScene(solve, trackerPoints, objects, scene, callbacks.errorReporting);

    if (callbacks.solveLogger) {
        const std::function<void(const std::string&)> logger = callbacks.solveLogger;
        app.messageCallback = [logger](const char* text) { logger(text ? text : ""); };
    } else {
        app.messageCallback = nullptr;
    }

    if (app.GetShotCamera(app.activeShot) < 0) {
        if (callbacks.errorReporting) callbacks.errorReporting(ProjectError, "No camera in shot.");
        return std::nullopt;
    }

    if (callbacks.stageDescription) callbacks.stageDescription("Refining");
    app.Begin();
    // A tripod solve refined in 3-D has no parallax to place its camera by,
    // and the solver refuses it: it is refined as a tripod, also one the run
    // found nodal by itself.
    for (Pint o = 0; o < app.NObj(); o++) {
        const int mode = app.GetSolverMode(o);
        const bool tripod =
            mode == kSolverModeTripod || mode == kSolverModeRefineTripod ||
            (mode == kSolverModeAutomatic && app.GetObjIsCamera(o) && SolvedAsATripod(app, o));
        app.SetSolverMode(o, tripod ? kSolverModeRefineTripod : kSolverModeRefine);
    }
    app.Accept("Set solving mode to refine for all objects");
    // The solver holds a scene without a size constraint to its cameras'
    // world size, which the run set from its solve and the record does not
    // hold: from the default size the refine would rescale the solve.
    app.Begin();
    app.SetI(1, kClassScene, kSceneKeepWorldSize);
    app.Accept("Keep the world size of the solve");

    app.progressFraction = 0.0f;
    relay = std::make_unique<PeriodicTimer>(int64_t(parameters.config.progressInterval), [engine, &callbacks] {
        if (callbacks.cancel && callbacks.cancel()) requestEngineStop(engine);
        if (callbacks.progress) callbacks.progress(engine->progressFraction.load() * 100.0f);
    });

    if (scene.cancelled()) return std::nullopt;
    bool partial = false;
    if (!RunCrank(engine, 0, &partial)) return std::nullopt;
    Solve result;
    if (!SolverImpl().getFinalSolve(scene, true, trackerPoints, result)) return std::nullopt;
    result.inputParameters = parameters;
    result.partial = partial;
    // No tracker joins a camera's pieces, so no refine does: each stays in
    // coordinates of its own.
    for (const auto& [f, piece] : solve.cameraPieces)
        if (result.cameraPath.count(f)) result.cameraPieces[f] = piece;
    for (const auto& [id, pieces] : solve.objectPieces) {
        const auto path = result.objectPaths.find(id);
        if (path == result.objectPaths.end()) continue;
        for (const auto& [f, piece] : pieces)
            if (path->second.count(f)) result.objectPieces[id][f] = piece;
    }
    // A callable that threw stopped the refine: it gives nothing.
    if (guard.faulted()) return std::nullopt;
    return result;
}

}  // namespace

}  // namespace CorvexLib
