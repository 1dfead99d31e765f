/*
 * Copies the engine's solved state out into a Solve for the host, and measures how far a frame's
 * tracker keys lie from their predictions. The extraction walks the active shot for focal lengths
 * and camera poses, then visits the objects for their paths, points and, on request, the trackers
 * the host did not supply. Points and trackers of one object are tied by a shared index, which
 * applySolveToScene relies on to rebuild them. Stop requests are polled along the way, so a false
 * result can come with a partly filled Solve.
 */
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/api/cvx_scene.h"
#include "engine/api/projection.h"
#include "engine/api/scene_setup.h"
#include "engine/api/solve_metrics.h"
#include "engine/api/solver_impl.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"

namespace CorvexLib {

namespace {

constexpr int kSolvedWhole = 1;  // a tracker's solve state: one position (2 is a per-frame path)

// The tracker's keys first .. last in pixels of a width x height frame;
// stops where a stop request arrives.
void AppendKeyframes(CvxScene& scene, TkInt t, int first, int last, int width, int height, AutoTracker& out) {
    CvxI& app = *scene.cvxi;
    // Keys are appended in ascending frame order; applySolveToScene takes the front one as the
    // tracker's starting frame.
    for (int f = first; f <= last; f++) {
        if (scene.cancelled()) return;
        if (!app.HasTrackerKey(t, f)) continue;
        const PoinT uv = app.GetTrackerKey(t, f, 0);
        out.keyframes.push_back(trackerKeyInPixels(f, uv.x, uv.y, width, height));
    }
}

}  // namespace

// Maps -1..1 across the frame to 0..width and 0..height: u = 0.5 at width 1920 gives 1.5 * 960 =
// 1440. The arithmetic is in single precision.
TrackerKeyframe trackerKeyInPixels(int frame, double u, double v, int width, int height) {
    TrackerKeyframe key;
    key.frame = frame;
    key.x = (float(u) + 1.0f) * (float(width) * 0.5f);
    key.y = (float(v) + 1.0f) * (float(height) * 0.5f);
    return key;
}

bool SolverImpl::getFinalSolve(CvxScene& scene, bool extractAutoTrackers, const HostIdMap& hostIds,
                               Solve& solve) {
    if (!scene.cvxi || scene.cam() < 0 || scene.cancelled()) return false;
    CvxI& app = *scene.cvxi;
    const Pint cam = scene.cam();
    const ShInt shot = app.activeShot;
    const int first = app.GetShotStart(shot), last = app.GetShotEnd(shot);
    // Cleared after the checks above, so a call refused there leaves the caller's solve as it was.
    solve.clear(false);

    for (int f = first; f <= last; f++) {
        double fov = 0;
        if (app.GetObjFOV(cam, f, fov)) solve.focalLengthsMM[f] = app.FOV2FLen(cam, fov);
    }
    if (app.messageCallback && !solve.focalLengthsMM.empty()) {
        const std::string line =
            "First frame focal length " + std::to_string(solve.focalLengthsMM.begin()->second) + " mm";
        app.messageCallback(line.c_str());
    }

    // Poses come from the solver's own keys only: the path the engine shows
    // falls back to the seed path, and splines fill the frames in between,
    // where the solver left a frame unsolved.
    for (int f = first; f <= last; f++) {
        Transform pose;
        if (app.GetObjSolveTrans(cam, f, pose) == kKeySet) solve.cameraPath[f] = pose;
    }

    bool firstAutoTracker = true;
    CvxI* engine = scene.cvxi;
    for (Pint o = 0; o < app.NObj() && !scene.cancelled(); o++) {
        const uint32_t id = uint32_t(objectAlpha(engine, o, cam));
        // Creates the object's entry even when none of its trackers turns out to be solved.
        PointsData& points = solve.points[id];
        if (o != cam) {
            std::map<int, Transform>& path = solve.objectPaths[id];
            for (int f = first; f <= last; f++) {
                Transform pose;
                if (app.GetObjSolveTrans(o, f, pose) == kKeySet) path[f] = pose;
            }
        }

        // Trackers given a point index, in order, with that index.
        std::vector<std::pair<TkInt, uint64_t>> indexed;
        for (int i = 0; i < app.NTracker(o) && !scene.cancelled(); i++) {
            const TkInt t = app.Tracker(o, i);
            if (app.GetTrackerIsSolved(t) != kSolvedWhole) continue;
            Vector position{0, 0, 0};
            // Frame 0 matters for a far tracker: its direction becomes a point as seen from that
            // frame's camera, and RestoreFarTrackers subtracts the same camera position to recover
            // the direction.
            if (o == cam)
                app.GetPointWorldPos(t, 0, position);
            else
                position = app.GetTrackerSolvePos(t);
            // The index counts stored positions, not trackers: solve states 1, 2, 1 give the first
            // and third trackers indices 0 and 1.
            const uint64_t k = points.positions.size();
            points.positions.push_back(position);
            indexed.emplace_back(t, k);
            const auto host = hostIds.find(int64_t(app.GetTrackerID(t)));
            if (host != hostIds.end()) points.indexOfPoint[host->second] = k;
        }

        if (!extractAutoTrackers) continue;
        const ShInt objShot = app.GetObjShot(o);
        const int width = app.GetWidth(objShot), height = app.GetHeight(objShot);
        for (const auto& [t, k] : indexed) {
            // Host trackers are already reachable through indexOfPoint.
            if (hostIds.count(int64_t(app.GetTrackerID(t)))) continue;
            AutoTracker& tracker = solve.autoTrackers[id][k];
            tracker.type = app.GetTrackerType(t);
            tracker.error = app.GetTrackerError(t);
            tracker.zeroWeighted = app.IsZWT(t) != 0;
            // An empty shot has no first frame to read aspect and size from; the tracker's entry
            // then stays without keyframes.
            if (first > last || scene.cancelled()) continue;
            // One aspect and size serve the whole solve, taken from the first tracker to get here,
            // whichever object it belongs to.
            if (firstAutoTracker) {
                solve.trackerAspect = app.GetTrackerAspect(t, first);
                solve.trackerSize = app.GetTrackerSize(t, first);
            }
            AppendKeyframes(scene, t, first, last, width, height, tracker);
            firstAutoTracker = false;
        }
    }

    computeSolveMetrics(engine, solve.metrics);
    // Paths without a single tracker under them are no solve, whatever the
    // camera's path holds.
    if (app.TNTracker() == 0) {
        if (app.messageCallback) app.messageCallback("No trackers: nothing to extract");
        return false;
    }
    return !scene.cancelled();
}

// Mean distance in the keys' own -1..1 units, not pixels: offsets (0.003, 0.004) and (0, 0.001)
// give (0.005 + 0.001) / 2 = 0.003. Zero also means there was nothing to measure.
double SolverImpl::reprojectionDistance(CvxI* engine, int frame) {
    CvxI& app = *engine;
    if (app.NObj() < 1 || app.NTracker(0) == 0) return 0;
    double sum = 0;
    int count = 0;
    for (int i = 0; i < app.NTracker(0); i++) {
        const TkInt t = app.Tracker(0, i);
        if (!app.HasTrackerKey(t, frame)) continue;
        Vector world;
        // A keyed tracker without a world position makes the whole frame's result 0, rather than
        // being left out of the mean.
        if (!app.GetPointWorldPos(t, frame, world)) return 0;
        const PoinT key = app.GetTrackerKey(t, frame, 0);
        PoinT predicted;
        GetPointPredUV(engine, t, frame, predicted);
        const double dx = key.x - predicted.x, dy = key.y - predicted.y;
        sum += std::sqrt(dx * dx + dy * dy);
        count++;
    }
    return count ? sum / count : 0;
}

}  // namespace CorvexLib
