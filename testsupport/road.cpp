#include "testsupport/road.h"

#include <vector>

#include "engine/autotrack/fruitful.h"
#include "engine/platform/timers.h"
#include "engine/scenedb/cvxi.h"

namespace corvex::shotkit {

namespace {

// The object's trackers that weigh in the solve.
std::vector<TkInt> Weighed(CvxI& app, Pint object) {
    std::vector<TkInt> weighed;
    for (int i = 0; i < app.NTracker(object); i++) {
        const TkInt t = app.Tracker(object, i);
        if (!app.IsZWT(t)) weighed.push_back(t);
    }
    return weighed;
}

// The solve, judged by the truth of the weighed trackers that follow a
// feature when there is a truth.
RoadSolve Judge(CvxI& app, Pint object, const ShotTruth* truth, const RenderedFootage* footage,
                const SolveRun& run) {
    RoadSolve s;
    s.run = run;
    const std::vector<TkInt> weighed = Weighed(app, object);
    s.trackers = static_cast<int>(weighed.size());
    const ShInt shot = app.GetObjShot(object);
    double fov = 0;
    app.GetObjSolveFOV(object, (app.GetShotStart(shot) + app.GetShotEnd(shot)) / 2, fov);
    s.fovDeg = fov * 57.29577951308232;
    if (!truth || !footage) return s;
    const TrackerMatch match = MatchTrackers(app, weighed, *footage);
    for (int k : match.feature) s.sliding += k >= 0 && footage->features[size_t(k)].sliding;
    if (!run.ok) return s;
    const ShotTruth judged = TruthOfTrackers(*truth, weighed, *footage, match);
    s.judged = CheckCameraSolve(app, judged, 0, s.check);
    return s;
}

RoadResult Road(CvxI& app, Pint object, const ShotTruth* truth, const RenderedFootage* footage,
                const RoadOptions& options) {
    RoadResult r;
    r.track = AutoTrack(app, object);
    if (!r.track.Ok()) return r;
    if (footage) r.floorPixels = MatchTrackers(app, r.track.trackers, *footage).rmsPixels;
    r.first = Judge(app, object, truth, footage, SolveTracked(app, object));
    if (!r.first.run.ok) return r;

    uTimer timer;
    if (options.moreTrackers > 0) {
        timer.Start();
        const int before = app.NTracker(object);
        Tab<PoinT> lasso;
        Fruitful more(&app, object, app.GetShotStart(app.GetObjShot(object)), lasso);
        more.GetCam();
        more.ResetParms();
        more.npnt = options.moreTrackers;
        // As the host gives it: the shot's frame range, not the play range.
        more.interestStart = more.firstFrame;
        more.interestStop = more.lastFrame;
        more.WorldSize();
        more.GetTrails();
        r.usable = more.UpdateUsable();
        app.MondoBegin();
        more.Commit();
        app.MondoAccept("Add many more trackers");
        r.added = app.NTracker(object) - before;
        r.moreSeconds = timer.Read();
    }
    if (options.cleanup) {
        timer.Start();
        const int before = app.NTracker(object);
        app.Begin();
        RString report;
        app.CleanupWithoutUI(object, report);
        r.report = static_cast<const char*>(report);
        // As the scene solve's first-solve clean-up: the next solve refines.
        const int mode = app.GetSolverMode(object);
        if (mode == kSolverAutomatic) app.SetSolverMode(object, kSolverRefine);
        if (mode == kSolverTripod) app.SetSolverMode(object, kSolverRefineTripod);
        app.Accept("Clean up trackers");
        r.deleted = before - app.NTracker(object);
        r.cleanupSeconds = timer.Read();
    }
    r.final = Judge(app, object, truth, footage, SolveTracked(app, object));
    return r;
}

}  // namespace

RoadResult RunRoad(CvxI& app, const ShotTruth& truth, const RenderedFootage& footage, const RoadOptions& options) {
    return Road(app, truth.cameras[0].object, &truth, &footage, options);
}

RoadResult RunRoad(CvxI& app, Pint object, const RoadOptions& options) {
    return Road(app, object, nullptr, nullptr, options);
}

}  // namespace corvex::shotkit
