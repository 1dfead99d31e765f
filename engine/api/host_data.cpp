#include "engine/api/host_data.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/api/cvx_scene.h"
#include "engine/api/host_guard.h"
#include "engine/api/solver_frame_reader.h"
#include "engine/images/reader.h"
#include "engine/platform/loggia.h"
#include "engine/platform/rstring.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/camera_projector.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_access.h"
#include "engine/trackers/tracker_from_track.h"
#include "engine/trackers/tracker_record.h"

namespace CorvexLib {

namespace {

constexpr int kSolvedWhole = 1;     // a tracker's solve state: one position
constexpr int kSolvedFovKey = 2;    // key type of a solved field of view
constexpr int kSolvedPathFlag = 2;  // flag of a solved path key

// Closes a whole-tree transaction under its name on every way out, also when
// an exception leaves the step.
class MondoStep {
public:
    MondoStep(CvxI& app, const char* name) : app_(app), name_(name) { app_.MondoBegin(); }
    ~MondoStep() { app_.MondoAccept(name_); }
    MondoStep(const MondoStep&) = delete;
    MondoStep& operator=(const MondoStep&) = delete;

private:
    CvxI& app_;
    const char* name_;
};

// A tracker built from keys as the tracker builder does. A point without keys
// still yields a named, done tracker: the builder refuses an empty track, but
// the host expects one tracker per point.
TkInt BuildTracker(CvxI& app, Pint o, const TrackDescription& track, const TrackPointSource& next, double halfW,
                   double halfH, bool empty) {
    if (!empty) return createTrackerFromTrack(&app, o, track, next, halfW, halfH);
    const TkInt t = app.NewTracker(o);
    if (t < 0) return t;
    if (!track.name.empty()) app.SetTrackerName(t, track.name.c_str());
    app.SetTrackerType(t, track.type);
    app.SetTrackerDone(t, 1);
    return t;
}

// A tracker the solve made far is a direction from the camera, which the
// result holds as the point that direction reaches from the first frame's
// camera; seen from a camera that travels, that point misses the tracker.
// Each rebuilt camera tracker whose keys that direction meets, and the
// point clearly does not, is made far again.
constexpr double kFarClearlyBetter = 0.25;  // of the point's RMS miss
constexpr double kPointMissPixels = 1.0;   // a point missing by less stands

void RestoreFarTrackers(CvxI& app, Pint camera, const std::vector<TkInt>& trackers, CvxScene& scene) {
    if (trackers.empty()) return;
    const ShInt shot = app.GetObjShot(camera);
    const double halfW = app.GetWidth(shot) * 0.5, aspect = app.GetShotAspect(shot);
    const Vector origin = app.GetObjTransPos(camera, 0, kPathSolvedOrSeed);
    const auto miss = [halfW, aspect](const PoinT& a, const PoinT& b) {
        const double dx = (a.x - b.x) * halfW, dy = (a.y - b.y) / aspect * halfW;
        return dx * dx + dy * dy;
    };
    // The solved frames' projections, made once: each tracker is read only
    // over its own keys, since a long shot holds many short-lived trackers.
    const int start = app.GetShotStart(shot), end = app.GetShotEnd(shot);
    std::vector<std::unique_ptr<Map3DUV>> maps(size_t(std::max(end - start + 1, 0)));
    std::vector<Vector> centres(maps.size());
    for (int f = start; f <= end && !scene.cancelled(); f++) {
        Transform pose;
        if (app.GetObjSolveTrans(camera, f, pose) != kKeySet) continue;
        auto map = std::make_unique<Map3DUV>(&app);
        map->SetOverall(Transform(1.0), f, camera);
        maps[size_t(f - start)] = std::move(map);
        centres[size_t(f - start)] = app.GetObjTransPos(camera, f, kPathSolvedOrSeed);
    }
    for (const TkInt t : trackers) {
        if (scene.cancelled()) return;
        const int keys = app.NTrackerKey(t);
        if (keys == 0) continue;
        const Vector point = app.GetTrackerSolvePos(t), direction = point - origin;
        const TrackerHistoryReads history(app, t);
        double pointMiss = 0, farMiss = 0;
        long seen = 0;
        const int last = std::min(end, app.GetTrackerKeyFrame(t, keys - 1));
        for (int f = std::max(start, app.GetTrackerKeyFrame(t, 0)); f <= last; f++) {
            Map3DUV* map = maps[size_t(f - start)].get();
            if (!map) continue;
            PoinT tracked, asPoint, asFar;
            double merit = 0;
            if (!(history.Read(f, tracked, merit, 0) & TrackValid)) continue;
            if (!map->ToUV(point, &asPoint) || !map->ToUV(direction + centres[size_t(f - start)], &asFar))
                continue;
            pointMiss += miss(tracked, asPoint);
            farMiss += miss(tracked, asFar);
            seen++;
        }
        if (seen == 0) continue;
        const double pointRms = std::sqrt(pointMiss / double(seen)),
                     farRms = std::sqrt(farMiss / double(seen));
        if (pointRms <= kPointMissPixels || !(farRms < kFarClearlyBetter * pointRms)) continue;
        app.SetTrackerSolvePos(t, direction, kSolvedWhole);
        app.SetTrackerGotFar(t, 1);
    }
}

// A host pose's rows may carry the object's own scale (its points then come
// scaled already), but a path key holds only position and angles, and angles
// read off stretched rows turn the object: the rotation is kept without the
// scale. Rows of unit length are left exactly as given.
Transform WithoutRowScale(const Transform& pose) {
    Transform rigid = pose;
    for (int r = 0; r < 3; r++) {
        const double length = Length(pose.Row(r));
        if (length > 0 && std::fabs(length - 1) > 1e-12) rigid.SetRow(r, pose.Row(r) * (1 / length));
    }
    return rigid;
}

}  // namespace

Pint objectForHostId(unsigned id, Pint camera, CvxI& engine, ObjectMap& objects) {
    const auto held = objects.find(id);
    if (held != objects.end()) return held->second;
    const Pint o = id == 0 ? camera : engine.NewObj(1);
    objects[id] = o;
    engine.SetAlphaValue(o, id * (1.0 / 255));
    return o;
}

int addPointTracksToScene(const PointTracks& tracks, ObjectMap& objects, CvxScene& scene, HostIdMap& trackerPoints,
                          double defaultWeight) {
    if (!scene.cvxi) return 1;
    CvxI& app = *scene.cvxi;
    const Pint camera = scene.cam();
    const ShInt shot = app.GetObjShot(camera);
    const double halfW = app.GetWidth(shot) * 0.5, halfH = app.GetHeight(shot) * 0.5;
    MondoStep step(app, "Add Trackers From Point Tracks");
    // One pairing of the tracker caches for the whole import, not one per
    // track over every tracker made so far.
    TrackerMaking making(app);

    TrackDescription track;
    track.type = 0;
    track.defaultWeight = defaultWeight;
    track.size = 0.02;
    track.aspect = 1.0;
    for (const auto& [objectId, points] : tracks) {
        if (scene.cancelled()) return 2;
        const Pint o = objectForHostId(objectId, camera, app, objects);
        for (const auto& [pointId, point] : points) {
            if (scene.cancelled()) return 2;
            track.name = point.first;
            const PointTrack& keys = point.second;
            auto key = keys.begin();
            const TrackPointSource next = [&](TrackPoint& pt, double& weight) {
                if (key == keys.end()) return false;
                pt.frame = key->first;
                pt.x = key->second.first.first;
                pt.y = key->second.first.second;
                weight = key->second.second;
                ++key;
                return true;
            };
            const TkInt t = BuildTracker(app, o, track, next, halfW, halfH, keys.empty());
            // A refused track (frames off the shot, positions not finite)
            // leaves no tracker and so nothing to map; the builder logged why.
            if (t < 0) continue;
            trackerPoints[int64_t(app.GetTrackerID(t))] = pointId;
        }
    }
    return 0;
}

bool applySolveToScene(const Solve& solve, const HostIdMap& trackerPoints, ObjectMap& objects,
                       CvxScene& scene, const ErrorCallback& error) {
    if (!scene.cvxi) return false;
    // The scene keeps nothing that is not finite: one such angle would also
    // turn every later rotation of the path, unwrapped against it, into NaN.
    const std::string notFinite = checkSolveFinite(solve);
    if (!notFinite.empty()) {
        if (error) error(GeneralError, "The solve was not written: " + notFinite);
        return false;
    }
    CvxI& app = *scene.cvxi;
    const ShInt shot = app.activeShot;
    const Pint camera = app.GetShotCamera(shot);
    if (camera < 0 || camera != scene.cam()) return false;
    // Keys off the shot, which holds the clip's frames, are left out, as the
    // tracker builder leaves out a host track's: a host's timeline may run
    // past its clip, and a key at frame 10^9 would grow the per-frame tables
    // to gigabytes, which a host's process may not survive.
    const int frames = app.GetShotFrameCount(shot);
    const auto onShot = [frames](int frame) { return frame >= 0 && frame < frames; };
    const std::string offShot = checkSolveFrames(solve, frames);
    if (!offShot.empty() && loggia) {
        RString line;
        line.SPrintf("Host solve: keys off the shot are not imported, the first: %s", offShot.c_str());
        loggia->ReportLogged(line);
    }

    app.Begin();
    const auto firstLens = std::find_if(solve.focalLengthsMM.begin(), solve.focalLengthsMM.end(),
                                        [&onShot](const auto& entry) { return onShot(entry.first); });
    if (app.GetObjLensMode(camera) == 1 && firstLens != solve.focalLengthsMM.end()) {
        // A fixed lens solved once: its one value holds over the whole shot.
        const double fov = app.FLen2FOV(camera, firstLens->second);
        for (int f = app.GetShotStart(shot); f <= app.GetShotEnd(shot); f++)
            app.SetObjSolveFOV(camera, f, fov, kSolvedFovKey);
    }
    for (const auto& [frame, mm] : solve.focalLengthsMM)
        if (onShot(frame)) app.SetObjSolveFOV(camera, frame, app.FLen2FOV(camera, mm), kSolvedFovKey);
    app.Accept("Set Camera FOV");

    {
        MondoStep step(app, "Add Camera Poses");
        for (const auto& [frame, pose] : solve.cameraPath) {
            if (scene.cancelled()) break;
            if (onShot(frame))
                app.SetObjSolveTrans(camera, frame, WithoutRowScale(pose), kSolvedPathFlag,
                                     xfkey_default_keytype);
        }
    }

    {
        MondoStep step(app, "Add Moving Object Poses");
        for (const auto& [id, path] : solve.objectPaths) {
            if (scene.cancelled()) break;
            const Pint o = objectForHostId(id, camera, app, objects);
            for (const auto& [frame, pose] : path)
                if (onShot(frame))
                    app.SetObjSolveTrans(o, frame, WithoutRowScale(pose), kSolvedPathFlag,
                                         xfkey_default_keytype);
        }
    }

    {
        MondoStep step(app, "Set 3D Rigid Points");
        TrackerMaking making(app);
        TrackDescription track;
        track.defaultWeight = 1.0;
        track.size = solve.trackerSize;
        track.aspect = solve.trackerAspect;
        const double halfW = app.GetWidth(shot) * 0.5, halfH = app.GetHeight(shot) * 0.5;
        std::vector<TkInt> placed;  // the camera's trackers given a point
        for (const auto& [id, points] : solve.points) {
            if (scene.cancelled()) break;
            const Pint o = objectForHostId(id, camera, app, objects);
            std::set<uint64_t> used;
            for (int i = 0; i < app.NTracker(o); i++) {
                if (scene.cancelled()) break;
                const TkInt t = app.Tracker(o, i);
                const auto host = trackerPoints.find(int64_t(app.GetTrackerID(t)));
                if (host == trackerPoints.end()) continue;
                const auto index = points.indexOfPoint.find(host->second);
                if (index == points.indexOfPoint.end()) continue;
                app.SetTrackerSolvePos(t, points.positions.at(index->second), kSolvedWhole);
                used.insert(index->second);
                if (o == camera) placed.push_back(t);
            }

            const auto autos = solve.autoTrackers.find(id);
            if (autos == solve.autoTrackers.end()) continue;
            for (uint64_t i = 0; i < points.positions.size(); i++) {
                if (scene.cancelled()) break;
                if (used.count(i)) continue;
                const auto entry = autos->second.find(i);
                if (entry == autos->second.end() || entry->second.keyframes.empty()) continue;
                const AutoTracker& auto_ = entry->second;
                track.type = auto_.type;
                size_t k = 0;
                const TrackPointSource next = [&](TrackPoint& pt, double& weight) {
                    if (k == auto_.keyframes.size()) return false;
                    pt.frame = auto_.keyframes[k].frame;
                    pt.x = auto_.keyframes[k].x;
                    pt.y = auto_.keyframes[k].y;
                    weight = 1.0;
                    k++;
                    return true;
                };
                const TkInt t = createTrackerFromTrack(&app, o, track, next, halfW, halfH);
                if (t < 0) continue;
                app.SetTrackerBlipAndFrame(t, 0, auto_.keyframes.front().frame);
                app.SetTrackerSolvePos(t, points.positions[i], kSolvedWhole);
                app.SetTrackerError(t, auto_.error);
                if (auto_.zeroWeighted) app.SetIsZWT(t, 1);
                if (o == camera) placed.push_back(t);
            }
        }
        RestoreFarTrackers(app, camera, placed, scene);
    }
    return !scene.cancelled();
}

bool saveSceneFile(const std::string& path, CvxScene& scene, const ErrorCallback& error) {
    if (!scene.cvxi) return false;
    CvxI& app = *scene.cvxi;
    app.fileName = path.c_str();
    struct UnderName {
        CvxI& app;
        ~UnderName() { app.saveUnderNameOnly = 0; }
    } underName{app};
    app.saveUnderNameOnly = 1;
    if (app.PerformSave(0)) return true;
    if (error) error(ProjectFileError, "Failed to save Corvex project file to " + path);
    return false;
}

const char* const kHostDummyFileName = "c82e-901a-149d-481d-9a23-7071";

bool setupRebuiltScene(const Solve::InputParameters& parameters, ObjectMap& objects, CvxScene& scene,
                       const ErrorCallback& error, int lastKeyed) {
    if (!scene.cvxi) return false;
    std::string why;
    if (parameters.firstFrame < 0 || parameters.lastFrame < parameters.firstFrame)
        why = "The frame range " + std::to_string(parameters.firstFrame) + "-" +
              std::to_string(parameters.lastFrame) + " is empty or starts before frame 0";
    if (why.empty()) why = checkVideoProperties(parameters.video, parameters.lastFrame);
    if (!why.empty()) {
        if (error) error(GeneralError, why);
        return false;
    }
    const int needed = lastKeyed > parameters.lastFrame ? lastKeyed : parameters.lastFrame;
    auto* reader =
        new SolverFrameReader(FrameCallback{}, videoForRange(parameters.video, needed),
                              parameters.config.dumpFrameImages, !parameters.config.readOneFrameAtATime);
    const std::string& name = parameters.video.fileName;
    reader->SetMark(RString(name.empty() ? kHostDummyFileName : name.c_str()));
    reader->SetCache(&reader_cache);
    // The shot opening hands the reader to the reader cache, or deletes it
    // when the opening fails: it is not released a second time here.
    return setup(parameters, *reader, objects, scene);
}

}  // namespace CorvexLib
