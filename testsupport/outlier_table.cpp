/*
 * Builds a synthetic shot in which some trackers are outliers, solves it and measures the camera
 * against the known truth. The solve may delete trackers, so their names are recorded beforehand
 * and the truth is rebuilt afterwards from the names still present. CheckCameraSolve then sees
 * only that reduced truth.
 */
#include "testsupport/outlier_table.h"

#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"

namespace corvex::shotkit {

ShotKitOptions OutlierOrbit(const OutlierRun& run) {
    ShotKitOptions o = OrbitShot(run.frames, run.trackers, 0.5, run.seed);
    o.outlierFraction = run.share;
    o.outlierPixels = run.pixels;
    return o;
}

int RunOutlierSolve(CvxI& app, const OutlierRun& run, OutlierOutcome& out) {
    out = OutlierOutcome();
    ShotTruth truth;
    if (!BuildSyntheticShot(app, OutlierOrbit(run), truth)) return 0;
    {
        UndoSuspender quiet(&app);
        app.SetI(run.cleanup ? 1 : 0, kClassScene, kScnAutoCleanup);
        app.SetI(0, kClassScene, kScnAutoPlace);
        // The kit's trackers are supervised ones, which the factory scope
        // (automatic trackers only) leaves alone: every tracker is cleaned.
        const int fixes = kScnCleanup + 5;
        app.SetI(app.GetI(kClassScene, fixes) & ~0x400, kClassScene, fixes);
    }
    std::vector<std::string> names;
    for (const TrackerTruth& t : truth.trackers) {
        RString n;
        app.GetTrackerName(t.tracker, n);
        names.push_back(static_cast<const char*>(n));
        if (!t.outlier) out.good++;
    }
    // The callback holds a reference to the caller's outcome, so it is removed after the solve; a
    // later message would otherwise write into an object that may be gone.
    app.messageCallback = [&out](const char* t) { out.log.push_back(t); };
    app.Begin();
    app.initialSolve = 1;
    app.solveCancel = 0;
    app.solvePhase = -1;
    app.phaseRerun = 2;
    out.answer = app.SolveScene();
    app.Accept("Cranked");
    app.messageCallback = nullptr;

    // Deleting trackers renumbers the rest: the truth follows them by name.
    std::vector<TrackerTruth> kept;
    for (int t = 0; t < app.TNTracker(); t++) {
        RString n;
        app.GetTrackerName(t, n);
        // Entry i of names belongs to entry i of truth.trackers. The first match ends the search,
        // so each remaining tracker is counted at most once.
        for (size_t i = 0; i < names.size(); i++)
            if (names[i] == static_cast<const char*>(n)) {
                kept.push_back(truth.trackers[i]);
                kept.back().tracker = t;
                if (kept.back().outlier)
                    out.outliersKept++;
                else
                    out.goodKept++;
                break;
            }
    }
    truth.trackers = kept;
    out.checked = CheckCameraSolve(app, truth, 0, out.check);
    return 1;
}

}  // namespace corvex::shotkit
