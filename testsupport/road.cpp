#include "testsupport/road.h"

#include <vector>

#include "engine/autotrack/fruitful.h"
#include "engine/platform/timers.h"
#include "engine/scenedb/cvxi.h"

namespace corvex::shotkit {

namespace {

// The camera's solved trackers that weigh in the solve, and the truth of
// those that follow a feature.
RoadSolve Judge(CvxI& app, const ShotTruth& truth, const RenderedFootage& footage, const SolveRun& run) {
    RoadSolve s;
    s.run = run;
    const Pint cam = truth.cameras[0].object;
    std::vector<TkInt> weighed;
    for (int i = 0; i < app.NTracker(cam); i++) {
        const TkInt t = app.Tracker(cam, i);
        if (!app.IsZWT(t)) weighed.push_back(t);
    }
    s.trackers = static_cast<int>(weighed.size());
    const TrackerMatch match = MatchTrackers(app, weighed, footage);
    for (int k : match.feature) s.sliding += k >= 0 && footage.features[size_t(k)].sliding;
    if (!run.ok) return s;
    const ShotTruth judged = TruthOfTrackers(truth, weighed, footage, match);
    s.judged = CheckCameraSolve(app, judged, 0, s.check);
    return s;
}

}  // namespace

RoadResult RunRoad(CvxI& app, const ShotTruth& truth, const RenderedFootage& footage, const RoadOptions& options) {
    RoadResult r;
    const Pint cam = truth.cameras[0].object;
    r.track = AutoTrack(app, cam);
    if (!r.track.Ok()) return r;
    r.floorPixels = MatchTrackers(app, r.track.trackers, footage).rmsPixels;
    r.first = Judge(app, truth, footage, SolveTracked(app, cam));
    if (!r.first.run.ok) return r;

    uTimer timer;
    if (options.moreTrackers > 0) {
        timer.Start();
        const int before = app.NTracker(cam);
        Tab<PoinT> lasso;
        Fruitful more(&app, cam, app.GetShotStart(app.GetObjShot(cam)), lasso);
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
        r.added = app.NTracker(cam) - before;
        r.moreSeconds = timer.Read();
    }
    if (options.cleanup) {
        timer.Start();
        const int before = app.NTracker(cam);
        app.Begin();
        RString report;
        app.CleanupWithoutUI(cam, report);
        r.report = static_cast<const char*>(report);
        // As the scene solve's first-solve clean-up: the next solve refines.
        const int mode = app.GetSolverMode(cam);
        if (mode == kSolverAutomatic) app.SetSolverMode(cam, kSolverRefine);
        if (mode == kSolverTripod) app.SetSolverMode(cam, kSolverRefineTripod);
        app.Accept("Clean up trackers");
        r.deleted = before - app.NTracker(cam);
        r.cleanupSeconds = timer.Read();
    }
    r.final = Judge(app, truth, footage, SolveTracked(app, cam));
    return r;
}

}  // namespace corvex::shotkit
