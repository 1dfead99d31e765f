#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/corvexlib_solver.h"
#include "engine/api/cvx_scene.h"
#include "engine/api/host_data.h"
#include "engine/api/host_guard.h"
#include "engine/api/projection.h"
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
std::optional<Solve> RefineScene(const Solve& solve, const PointTracks& tracks, HostGuard& guard);
std::optional<Solve> RefinePieces(const Solve& solve, const PointTracks& tracks, HostGuard& guard);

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
    if (!solve.cameraPieceFrames().empty()) return RefinePieces(solve, tracks, guard);
    return RefineScene(solve, tracks, guard);
}

// The reader of a scene rebuilt from solve: no frame callback, the video
// over every frame the solve and tracks key.
SolverFrameReader* RebuildReader(const Solve& solve, const PointTracks& tracks) {
    const Solve::InputParameters& parameters = solve.inputParameters;
    const std::string name =
        parameters.video.fileName.empty() ? SolverImpl::dummyFilename() : parameters.video.fileName;
    const int needed = std::max(parameters.lastFrame, lastKeyedFrame(tracks, &solve));
    auto* reader =
        new SolverFrameReader(FrameCallback(), videoForRange(parameters.video, needed),
                              parameters.config.dumpFrameImages, !parameters.config.readOneFrameAtATime);
    reader->SetMark(RString(name.c_str()));
    reader->SetCache(&reader_cache);
    return reader;
}

// The solve rebuilt in a scene of its own, refined and extracted.
std::optional<Solve> RefineScene(const Solve& solve, const PointTracks& tracks, HostGuard& guard) {
    const Callbacks& callbacks = guard.callbacks();
    const Solve::InputParameters& parameters = solve.inputParameters;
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

    SolverFrameReader* reader = RebuildReader(solve, tracks);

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
    // A callable that threw stopped the refine: it gives nothing.
    if (guard.faulted()) return std::nullopt;
    return result;
}

// The piece of each key of a tracker, where the camera has one there; -1
// when its keys are on no piece, -2 when they are on more than one.
int PieceOfKeys(const std::map<int, int32_t>& pieceOf, const std::vector<int>& frames) {
    int piece = -1;
    for (const int f : frames) {
        const auto at = pieceOf.find(f);
        if (at == pieceOf.end()) continue;
        if (piece >= 0 && piece != at->second) return -2;
        piece = at->second;
    }
    return piece;
}

// A host point solved and keyed on more than one piece, by object and
// point id: the piece whose coordinates its position is in, or
// kTryOnEachPiece while that is being found.
using SpanningPoints = std::map<std::pair<uint32_t, uint32_t>, int32_t>;
constexpr int32_t kTryOnEachPiece = -3;

// The solve's piece as a solve of its own: its frames, the objects' poses
// on them, the points and trackers solved there with their keys, over a
// range from its first frame to its last. False with why when a point
// solved on its frames is also keyed on another piece's: one position
// cannot be in both pieces' coordinates, and which it is in the record
// does not say, unless spanning names its piece.
bool PieceAlone(const Solve& solve, const PointTracks& tracks, int32_t piece, const SpanningPoints& spanning,
                Solve& out, PointTracks& outTracks, std::string& why) {
    const std::map<int, int32_t>& pieceOf = solve.cameraPieces;
    const auto on = [&](int f) {
        const auto at = pieceOf.find(f);
        return at != pieceOf.end() && at->second == piece;
    };
    const auto elsewhere = [&](int f) {
        const auto at = pieceOf.find(f);
        return at != pieceOf.end() && at->second != piece;
    };
    out = Solve();
    out.trackerSize = solve.trackerSize;
    out.trackerAspect = solve.trackerAspect;
    out.inputParameters = solve.inputParameters;
    for (const auto& [f, pose] : solve.cameraPath)
        if (on(f)) out.cameraPath[f] = pose;
    if (out.cameraPath.empty()) return true;
    out.inputParameters.firstFrame = out.cameraPath.begin()->first;
    out.inputParameters.lastFrame = out.cameraPath.rbegin()->first;
    for (const auto& [f, mm] : solve.focalLengthsMM)
        if (on(f)) out.focalLengthsMM[f] = mm;
    for (const auto& [id, path] : solve.objectPaths) {
        std::map<int, Transform>& into = out.objectPaths[id];
        const auto objectPieces = solve.objectPieces.find(id);
        // An object's pieces are the camera's (RefinePieces refuses them
        // otherwise): a frame they leave out is of the camera's piece there.
        for (const auto& [f, pose] : path) {
            bool mine = on(f);
            if (objectPieces != solve.objectPieces.end()) {
                const auto at = objectPieces->second.find(f);
                if (at != objectPieces->second.end()) mine = at->second == piece;
            }
            if (mine) into[f] = pose;
        }
    }
    for (const auto& [id, points] : solve.points) {
        PointsData& into = out.points[id];
        const auto autos = solve.autoTrackers.find(id);
        const auto hosts = tracks.find(id);
        std::map<uint64_t, PointId> hostAt;
        for (const auto& [pid, k] : points.indexOfPoint) hostAt.emplace(k, pid);
        for (uint64_t k = 0; k < points.positions.size(); k++) {
            const auto host = hostAt.find(k);
            const AutoTracker* tracker = nullptr;
            if (autos != solve.autoTrackers.end()) {
                const auto entry = autos->second.find(k);
                if (entry != autos->second.end()) tracker = &entry->second;
            }
            int of = -1;
            if (host != hostAt.end()) {
                if (hosts == tracks.end() || !hosts->second.count(host->second)) continue;
                std::vector<int> frames;
                for (const auto& [f, key] : hosts->second.at(host->second).second) frames.push_back(f);
                of = PieceOfKeys(pieceOf, frames);
                if (of == -2) {
                    // One point in one piece's coordinates: its keys on the
                    // other pieces are set aside below.
                    const auto told = spanning.find({id, host->second.value});
                    if (told == spanning.end()) {
                        why = "the host's point \"" + hosts->second.at(host->second).first +
                              "\" is keyed on more than one of the camera's pieces, and its one position "
                              "cannot be in the coordinates of each";
                        return false;
                    }
                    of = told->second;
                    if (of == kTryOnEachPiece)
                        of = std::any_of(frames.begin(), frames.end(), on) ? piece : -1;
                }
            } else if (tracker) {
                std::vector<int> frames;
                for (const TrackerKeyframe& key : tracker->keyframes) frames.push_back(key.frame);
                of = PieceOfKeys(pieceOf, frames);
                // One the run set aside weighs in no piece: refined in none,
                // it is handed back as it was (SetAsideAcrossPieces).
                if (of == -2 && tracker->zeroWeighted) continue;
                if (of == -2) {
                    why =
                        "one of its trackers is keyed on more than one of the camera's pieces, and its "
                        "one position cannot be in the coordinates of each";
                    return false;
                }
            }
            if (of != piece) continue;
            const uint64_t at = into.positions.size();
            into.positions.push_back(points.positions[k]);
            if (host != hostAt.end()) {
                into.indexOfPoint.emplace(host->second, at);
            } else {
                AutoTracker kept = *tracker;
                kept.keyframes.clear();
                for (const TrackerKeyframe& key : tracker->keyframes)
                    if (!elsewhere(key.frame)) kept.keyframes.push_back(key);
                out.autoTrackers[id][at] = std::move(kept);
            }
        }
    }
    // The host's keys on the piece's frames: a track solved on another
    // piece is that piece's; one not solved is tried on every piece.
    outTracks.clear();
    for (const auto& [id, hostPoints] : tracks) {
        const auto solved = solve.points.find(id);
        const auto mine = out.points.find(id);
        for (const auto& [pid, point] : hostPoints) {
            const bool solvedAnywhere =
                solved != solve.points.end() && solved->second.indexOfPoint.count(pid);
            const bool solvedHere = mine != out.points.end() && mine->second.indexOfPoint.count(pid);
            if (solvedAnywhere && !solvedHere) continue;
            std::pair<std::string, PointTrack> kept{point.first, {}};
            for (const auto& [f, key] : point.second)
                if (!elsewhere(f)) kept.second.emplace(f, key);
            if (!kept.second.empty()) outTracks[id].emplace(pid, std::move(kept));
        }
    }
    return true;
}

// The engine trackers the run set aside (zero-weighted) that are keyed on
// more than one piece, by object and index into its positions: a burnt-in
// logo runs on over a cut as over any frame. No piece's solve weighed them,
// so they join nothing, and their one position is in no piece's
// coordinates alone: each piece is refined without them, and they are
// handed back as they were, keys and all, still set aside.
std::map<std::pair<uint32_t, uint64_t>, const AutoTracker*> SetAsideAcrossPieces(const Solve& solve) {
    std::map<std::pair<uint32_t, uint64_t>, const AutoTracker*> out;
    for (const auto& [id, trackers] : solve.autoTrackers) {
        const auto points = solve.points.find(id);
        if (points == solve.points.end()) continue;
        std::set<uint64_t> hosts;
        for (const auto& [pid, k] : points->second.indexOfPoint) hosts.insert(k);
        for (const auto& [k, tracker] : trackers) {
            if (!tracker.zeroWeighted || k >= points->second.positions.size() || hosts.count(k)) continue;
            std::vector<int> frames;
            for (const TrackerKeyframe& key : tracker.keyframes) frames.push_back(key.frame);
            if (PieceOfKeys(solve.cameraPieces, frames) == -2) out[{id, k}] = &tracker;
        }
    }
    return out;
}

// How far, in pixels, each host point of the piece lands from its keys
// where the piece's solve places it (mean distance and keys counted), in
// the piece's own scene before anything is refined.
bool HostPointMisses(const Solve& solve, const PointTracks& tracks, HostGuard& guard,
                     std::map<std::pair<uint32_t, uint32_t>, std::pair<double, int>>& misses) {
    const Callbacks& callbacks = guard.callbacks();
    const Solve::InputParameters& parameters = solve.inputParameters;
    std::shared_ptr<CorvexInstance> instance = CorvexInstance::instance();
    if (!instance) {
        guard.report(GeneralError, kEngineGoneText);
        return false;
    }
    CvxScene scene(instance, callbacks.errorReporting);
    if (!scene.cvxi) throw std::runtime_error("No cxi object.");
    CvxI& app = *scene.cvxi;
    guard.attach(scene.cvxi);
    struct Closing {
        CvxI& app;
        HostGuard& guard;
        ~Closing() {
            app.messageCallback = nullptr;
            guard.attach(nullptr);
        }
    } closing{app, guard};
    SolverFrameReader* reader = RebuildReader(solve, tracks);
    ObjectMap objects;
    HostIdMap trackerPoints;
    setup(parameters, *reader, objects, scene, callbacks.errorReporting);
    addPointTracksToScene(tracks, objects, scene, trackerPoints, 1.0);
    if (!applySolveToScene(solve, trackerPoints, objects, scene, callbacks.errorReporting)) return false;
    const double halfW = 0.5 * parameters.video.width, halfH = 0.5 * parameters.video.height;
    for (const auto& [id, o] : objects)
        for (int i = 0; i < app.NTracker(o); i++) {
            const TkInt t = app.Tracker(o, i);
            const auto point = trackerPoints.find(int64_t(app.GetTrackerID(t)));
            if (point == trackerPoints.end()) continue;
            double sum = 0;
            int n = 0;
            for (int f = app.GetShotStart(app.activeShot); f <= app.GetShotEnd(app.activeShot); f++) {
                PoinT at;
                if (!app.HasTrackerKey(t, f) || !solve.cameraPath.count(f) ||
                    !GetPointPredUV(scene.cvxi, t, f, at))
                    continue;
                const PoinT key = app.GetTrackerKey(t, f, 0);
                sum += std::hypot((key.x - at.x) * halfW, (key.y - at.y) * halfH);
                n++;
            }
            if (n > 0) misses[{id, point->second.value}] = {sum / n, n};
        }
    return !guard.faulted();
}

// The piece each host point keyed on several pieces is in: the run solves
// it in each piece it is keyed in and keeps one position, which one the
// record does not say. It is the piece whose poses place it on its keys
// there (two of them at least), where it misses its keys on every other
// piece by far more. False with why where no piece is told so.
bool PiecesOfSpanningPoints(const Solve& solve, const PointTracks& tracks, const std::set<int32_t>& numbers,
                            HostGuard& guard, SpanningPoints& spanning, std::string& why) {
    std::map<std::pair<uint32_t, uint32_t>, std::string> names;
    for (const auto& [id, points] : solve.points) {
        const auto hosts = tracks.find(id);
        if (hosts == tracks.end()) continue;
        for (const auto& [pid, k] : points.indexOfPoint) {
            const auto host = hosts->second.find(pid);
            if (host == hosts->second.end()) continue;
            std::vector<int> frames;
            for (const auto& [f, key] : host->second.second) frames.push_back(f);
            if (PieceOfKeys(solve.cameraPieces, frames) != -2) continue;
            spanning[{id, pid.value}] = kTryOnEachPiece;
            names[{id, pid.value}] = host->second.first;
        }
    }
    if (spanning.empty()) return true;
    std::map<std::pair<uint32_t, uint32_t>, std::map<int32_t, std::pair<double, int>>> missesOf;
    for (const int32_t piece : numbers) {
        Solve alone;
        PointTracks aloneTracks;
        if (!PieceAlone(solve, tracks, piece, spanning, alone, aloneTracks, why)) return false;
        if (alone.cameraPath.empty()) continue;
        std::map<std::pair<uint32_t, uint32_t>, std::pair<double, int>> misses;
        if (!HostPointMisses(alone, aloneTracks, guard, misses)) {
            why = "the scene of the camera's piece " + std::to_string(piece) + " could not be built";
            return false;
        }
        for (const auto& [key, miss] : misses)
            if (spanning.count(key)) missesOf[key][piece] = miss;
    }
    // Placed on its keys: within a twentieth of the frame's width (a point
    // of a moving object solved on the hard-cut orbit misses by 6.6 px in
    // 640, by 105 on the other piece); by far: four times as far on every
    // other piece.
    const double fits = 0.05 * std::max(1, solve.inputParameters.video.width);
    for (auto& [key, piece] : spanning) {
        int32_t best = -1;
        double bestMiss = 0, nextMiss = -1;
        for (const auto& [p, miss] : missesOf[key]) {
            if (best < 0 || miss.first < bestMiss) {
                if (best >= 0) nextMiss = nextMiss < 0 ? bestMiss : std::min(nextMiss, bestMiss);
                best = p;
                bestMiss = miss.first;
            } else {
                nextMiss = nextMiss < 0 ? miss.first : std::min(nextMiss, miss.first);
            }
        }
        const bool told = best >= 0 && missesOf[key][best].second >= 2 && bestMiss <= fits &&
                          (nextMiss < 0 || nextMiss > 4 * bestMiss);
        if (!told) {
            why = "the host's point \"" + names[key] +
                  "\" is keyed on more than one of the camera's pieces, and its one position lies on its "
                  "keys in no one of them alone, so which piece's coordinates it is in cannot be told";
            return false;
        }
        piece = best;
        if (guard.callbacks().solveLogger)
            guard.callbacks().solveLogger("The host's point \"" + names[key] +
                                          "\" is keyed on more than one of the camera's pieces: it is "
                                          "refined in piece " +
                                          std::to_string(best) + ", where its solve places it on its keys");
    }
    return true;
}

// No tracker joins a camera's pieces, and each is in coordinates of its
// own: refined in one scene, no one size or origin holds them and each
// drifts off its own. Each piece is refined in a scene of its own, as the
// run solved it, and handed back beside the others as the run merged
// them, the pieces named as before.
std::optional<Solve> RefinePieces(const Solve& solve, const PointTracks& tracks, HostGuard& guard) {
    const Callbacks& callbacks = guard.callbacks();
    // Pieces are numbered from 0; the negative numbers mark a point's keys
    // on no piece or on several below, and a piece so numbered would be
    // taken for them.
    for (const auto& [f, piece] : solve.cameraPieces)
        if (piece < 0) {
            guard.report(GeneralError,
                         "The camera is solved in pieces and cannot be refined piece by piece: its piece " +
                             std::to_string(piece) + " (frame " + std::to_string(f) +
                             ") has a negative number, and the pieces are numbered from 0");
            return std::nullopt;
        }
    // Each piece is refined on its own frames only: a pose on a frame of no
    // piece would come back lost, the refine handed over as partial.
    for (const auto& [f, pose] : solve.cameraPath)
        if (!solve.cameraPieces.count(f)) {
            guard.report(GeneralError,
                         "The camera is solved in pieces and cannot be refined piece by piece: frame " +
                             std::to_string(f) + " of its path is in none of its pieces");
            return std::nullopt;
        }
    // An object's pose is in the coordinates of the camera's piece on its
    // frame: numbered otherwise it would be handed to no piece's scene.
    // Objects in id order, so that the one named does not depend on hashing.
    std::map<uint32_t, const std::map<int, int32_t>*> objectPieces;
    for (const auto& [id, pieces] : solve.objectPieces) objectPieces[id] = &pieces;
    for (const auto& [id, pieces] : objectPieces)
        for (const auto& [f, piece] : *pieces) {
            const auto camera = solve.cameraPieces.find(f);
            if (piece >= 0 && (camera == solve.cameraPieces.end() || camera->second == piece)) continue;
            const std::string which = "object " + std::to_string(id) + "'s piece " + std::to_string(piece) +
                                      " (frame " + std::to_string(f) + ")";
            guard.report(GeneralError,
                         "The camera is solved in pieces and cannot be refined piece by piece: " + which +
                             (piece < 0 ? " has a negative number, and the pieces are numbered from 0"
                                        : " is not the camera's piece " + std::to_string(camera->second) +
                                              " there, and an object's pieces are numbered as the camera's"));
            return std::nullopt;
        }
    // A pose of an object on a frame of no piece, its own or the camera's,
    // would be refined in none and come back lost, as the camera's would;
    // so would one where the camera has no pose, since a piece hands back
    // its camera's frames only. Kept unrefined, it would be in the piece's
    // coordinates from before the refine, beside refined neighbours.
    std::map<uint32_t, const std::map<int, Transform>*> objectPaths;
    for (const auto& [id, path] : solve.objectPaths) objectPaths[id] = &path;
    for (const auto& [id, path] : objectPaths)
        for (const auto& [f, pose] : *path) {
            const auto own = solve.objectPieces.find(id);
            const bool inAPiece =
                (own != solve.objectPieces.end() && own->second.count(f)) || solve.cameraPieces.count(f);
            if (inAPiece && solve.cameraPath.count(f)) continue;
            guard.report(GeneralError,
                         "The camera is solved in pieces and cannot be refined piece by piece: frame " +
                             std::to_string(f) + " of object " + std::to_string(id) + "'s path " +
                             (inAPiece ? "has no pose of the camera, and a piece poses an object on the "
                                         "camera's frames only"
                                       : "is in none of its pieces"));
            return std::nullopt;
        }
    std::set<int32_t> numbers;
    std::map<int32_t, std::vector<int>> framesOf;
    for (const auto& [f, piece] : solve.cameraPieces)
        if (solve.cameraPath.count(f)) {
            numbers.insert(piece);
            framesOf[piece].push_back(f);
        }
    // Refined on its own a piece of one frame has nothing to place its
    // camera by, and the solver would only say that the shot cannot tell
    // its field of view.
    for (const auto& [piece, frames] : framesOf)
        if (frames.size() == 1) {
            guard.report(GeneralError,
                         "The camera is solved in pieces and cannot be refined piece by piece: its piece " +
                             std::to_string(piece) + " has one frame only (frame " +
                             std::to_string(frames[0]) +
                             "), and a piece of one frame cannot be refined on its own");
            return std::nullopt;
        }
    std::optional<Solve> merged;
    std::map<int, int32_t> pieceOf;
    SpanningPoints spanning;
    {
        std::string why;
        const int reported = guard.reports();
        if (!PiecesOfSpanningPoints(solve, tracks, numbers, guard, spanning, why)) {
            // Said already where a scene could not be built.
            if (guard.stopped() || guard.faulted() || guard.reports() > reported) return std::nullopt;
            guard.report(GeneralError,
                         "The camera is solved in pieces and cannot be refined piece by piece: " + why);
            return std::nullopt;
        }
    }
    for (const int32_t piece : numbers) {
        // A stop asked for during one piece holds for the rest.
        if (guard.stopped()) return std::nullopt;
        Solve alone;
        PointTracks aloneTracks;
        std::string why;
        if (!PieceAlone(solve, tracks, piece, spanning, alone, aloneTracks, why)) {
            guard.report(GeneralError,
                         "The camera is solved in pieces and cannot be refined piece by piece: " + why);
            return std::nullopt;
        }
        if (alone.cameraPath.empty()) continue;
        const std::string frames = std::to_string(alone.inputParameters.firstFrame) + "-" +
                                   std::to_string(alone.inputParameters.lastFrame);
        if (callbacks.solveLogger)
            callbacks.solveLogger("Refining the camera's piece " + std::to_string(piece) + " (frames " +
                                  frames + ") on its own");
        std::optional<Solve> refined = RefineScene(alone, aloneTracks, guard);
        if (!refined) return std::nullopt;
        // Only the piece's own frames: between them the scene holds another
        // piece's frames, with nothing of this piece to pose them by.
        const auto mine = [&](int f) { return alone.cameraPath.count(f) != 0; };
        for (auto it = refined->cameraPath.begin(); it != refined->cameraPath.end();)
            it = mine(it->first) ? std::next(it) : refined->cameraPath.erase(it);
        for (auto it = refined->focalLengthsMM.begin(); it != refined->focalLengthsMM.end();)
            it = mine(it->first) ? std::next(it) : refined->focalLengthsMM.erase(it);
        for (auto& [id, path] : refined->objectPaths)
            for (auto it = path.begin(); it != path.end();)
                it = mine(it->first) ? std::next(it) : path.erase(it);
        SolveMetrics& m = refined->metrics;
        for (auto& [object, perFrame] : m.solvedPerObjectFrame)
            for (auto it = perFrame.begin(); it != perFrame.end();)
                it = mine(it->first) ? std::next(it) : perFrame.erase(it);
        for (auto it = m.errorPerFrame.begin(); it != m.errorPerFrame.end();)
            it = mine(it->first) ? std::next(it) : m.errorPerFrame.erase(it);
        for (auto it = m.trackedPerFrame.begin(); it != m.trackedPerFrame.end();)
            it = mine(it->first) ? std::next(it) : m.trackedPerFrame.erase(it);
        for (const auto& [f, pose] : refined->cameraPath) pieceOf[f] = piece;
        if (!merged)
            merged = std::move(*refined);
        else
            MergePiece(*merged, *refined, INT_MIN, INT_MAX);
    }
    if (!merged) {
        guard.report(GeneralError, "Nothing to refine: the camera's pieces name no frame of its path");
        return std::nullopt;
    }
    Solve& result = *merged;
    for (const auto& [at, tracker] : SetAsideAcrossPieces(solve)) {
        PointsData& points = result.points[at.first];
        result.autoTrackers[at.first][points.positions.size()] = *tracker;
        points.positions.push_back(solve.points.at(at.first).positions[at.second]);
    }
    result.inputParameters = solve.inputParameters;
    result.cameraPieces = pieceOf;
    result.objectPieces.clear();
    for (const auto& [id, path] : result.objectPaths)
        for (const auto& [f, pose] : path) {
            const auto piece = pieceOf.find(f);
            if (piece != pieceOf.end()) result.objectPieces[id][f] = piece->second;
        }
    // Partial as the solve was (a gap between pieces stays one), and where
    // a piece's refine left a frame of the solve without its pose.
    bool partial = solve.partial;
    for (const auto& [f, pose] : solve.cameraPath) partial = partial || !result.cameraPath.count(f);
    for (const auto& [id, path] : solve.objectPaths) {
        const auto now = result.objectPaths.find(id);
        for (const auto& [f, pose] : path)
            partial = partial || now == result.objectPaths.end() || !now->second.count(f);
    }
    result.partial = partial;
    return result;
}

}  // namespace

}  // namespace CorvexLib
