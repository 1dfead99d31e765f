// The engine's scene solve: through the phase graph when a phase is chosen or
// rooted, otherwise through a pass-through phase over the whole scene, with
// an optional first solve followed by tracker clean-up.

#include <memory>

#include "engine/phases/phase.h"
#include "engine/phases/regular_phases.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/cleanup.h"
#include "engine/trackers/cleanup_params.h"

namespace {

// The clean-up after a first solve: the trackers of object 0 cleaned against
// it, Automatic and Tripod turned into their refining modes, the report
// logged line by line.
void CleanUpFirstSolve(CvxI& app) {
    RString report;
    app.CleanupWithoutUI(0, report);
    const int mode = app.GetSolverMode(0);
    if (mode == kSolverAutomatic)
        app.SetSolverMode(0, kSolverRefine);
    else if (mode == kSolverTripod)
        app.SetSolverMode(0, kSolverRefineTripod);
    app.Accept("Clean up trackers");
    app.Begin();
    app.EnqueueMessage("Tracker cleanup:");
    const char* text = report;
    RString line;
    for (int start = 0, i = 0;; i++) {
        if (text[i] == '\n' || text[i] == '\0') {
            if (text[i] == '\n' || i > start) {
                RString part;
                part.Substr(report, start, i - start);
                line = "    ";
                line += part;
                app.EnqueueMessage(line);
            }
            if (text[i] == '\0') break;
            start = i + 1;
        }
    }
}

// A refine that misses its trackers by this many times their jitter may be
// a false minimum, told by the trackers it misses: they are not judged
// against it (as on the road).
constexpr double kFalseMinimumJitterTimes = 3;

// The clean-up keeps back high-error trackers the first solve needs (within
// a few times its median, where outliers pull it, or without which frames
// would go). The refine from the kept ones is no longer pulled, and the
// error limit alone is applied once more against it: on an orbit of 40
// trackers, 13 of them sliding 14-25 px through the middle third, 3 kept so
// missed the refine by 2.9-3.5 hpix for a median near 0.7, and held the
// field of view 0.55 degrees and the turns 0.58 off (0.03 and 0.08 without
// the sliders). The refine before stands where the one after does not pass.
// The solve's answer.
int JudgeSparedAgainstRefine(CvxI& app, int refined) {
    Cleanup judge(&app);
    judge.params.LoadFromScene(&app);
    judge.params.fixes &= kFixHighError | kFixAutoOnly | kFixSelectedOnly;
    const Tab<int> doomed = judge.Examine(0) ? judge.TrackersToDelete() : Tab<int>();
    if (doomed.Count() == 0) return refined;
    RString name, line;
    app.GetObjName(0, name);
    line.SPrintf(
        "%s: the clean-up kept %d high-error trackers for the first solve; %d miss the refine beyond its "
        "error limit: they are deleted and the camera refined again",
        static_cast<const char*>(name), app.cleanupSpared, doomed.Count());
    app.EnqueueMessage(line);
    // Recorded whatever the caller records, so that a refine that does not
    // pass can be taken back; one that passes is left as the caller would
    // have it: its records dropped where the caller suspended recording.
    struct Outer {
        CvxI& app;
        const int32_t suspend, mark;
        // Put back however the refine ends, a throw included.
        ~Outer() {
            app.undoSuspend = suspend;
            app.subMark = mark;
        }
    } outer{app, app.undoSuspend, app.subMark};
    app.undoSuspend = 0;
    app.SubStart();
    judge.Fix();
    const int again = std::unique_ptr<PassThruPhase>(NewPassThru(&app))->Run();
    if (again != 0) {
        if (outer.suspend)
            while (app.pending.Count() > app.subMark) delete app.pending.Take(app.pending.Count() - 1);
    } else {
        app.SubCancel();
    }
    if (again != 0) return again;
    line.SPrintf("%s: the refine without them does not pass: the refine before stands",
                 static_cast<const char*>(name));
    app.EnqueueMessage(line);
    return refined;
}

// A pose at the frame: solved, or computed from solved keys (a path phase
// that edited the solve keys some frames and interpolates the rest).
bool PosedAt(CvxI& app, Pint o, int frame) {
    HexKey k;
    return app.GetObjHex(o, frame, k, kPathSolved) != kKeyNoValue;
}

// A moving object's poses are relative to its camera's. On frames where the
// camera has no pose (disabled without a path, or set aside by the solve
// with its trackers all unusable) the object was placed on a camera the
// solve made up, and its solve is no whole success. Each such object is
// logged; the count of them.
int ObjectsOnTemporaryCameras(CvxI& app) {
    int found = 0;
    RString name, camName, line;
    for (Pint o = 0; o < app.NObj(); o++) {
        const int mode = app.GetSolverMode(o);
        if (app.GetObjIsCamera(o) || mode == kSolverDisabled || mode == kSolverMocap || mode == kSolverArbo)
            continue;
        const Pint cam = app.GetObjEffCamera(o);
        if (cam < 0 || cam == o) continue;
        const ShInt shot = app.GetObjShot(o);
        int posed = 0, bare = 0;
        for (int f = app.GetShotStart(shot); f <= app.GetShotEnd(shot); f++) {
            if (!PosedAt(app, o, f)) continue;
            posed++;
            if (!PosedAt(app, cam, f)) bare++;
        }
        if (bare == 0) continue;
        found++;
        app.GetObjName(o, name);
        app.GetObjName(cam, camName);
        line.SPrintf(
            "%s: *** solved on a temporary camera: %s has no solved pose on %d of its %d solved frames.",
            static_cast<const char*>(name), static_cast<const char*>(camName), bare, posed);
        app.EnqueueMessage(line);
    }
    return found;
}

}  // namespace

int CvxI::SolveScene() {
    int s = solvePhase;
    if (s == -1) s = GetRootPhase();
    if (s >= 0) {
        if (phaseRerun == 1) {
            SetPhaseHasBeenRun(s, 0);
        } else if (phaseRerun == 2) {
            for (int i = 0; i < NPhase(); i++) SetPhaseHasBeenRun(i, 0);
        }
        std::unique_ptr<Phase> p(GetPhase(s));
        if (!p) return 0;
        int r = p->Run();
        p->SavePhaseToScene();
        if (r != 0 && ObjectsOnTemporaryCameras(*this) > 0) r = kRunPartial;
        const bool root = solvePhase < 0;
        if (r == 1)
            EnqueueMessage(root ? "Solved all phases from root." : "Solved a specific phase.");
        else if (r == kRunPartial)
            EnqueueMessage(root ? "*** Solved all phases from root in part: some frames are not solved."
                                : "*** Solved a specific phase in part: some frames are not solved.");
        else
            EnqueueMessage(root ? "Phases from root not solved." : "Specific phase not solved.");
        return r;
    }
    if (NPhase() > 0) EnqueueMessage("*** No root phases present, solving the whole scene.");

    // High-error trackers the first solve's clean-up kept back.
    int spared = 0;
    if (initialSolve) {
        if (GetI(kClassScene, kScnAutoCleanup) && NObj() == 1) {
            initialSolve = 0;
            const int first = std::unique_ptr<PassThruPhase>(NewPassThru(this))->Run();
            Accept("Initial solve");
            Begin();
            // The clean-up judges every tracker by its error against this
            // solve: against a wrecked one nearly all look bad and would be
            // deleted, and refining it would keep the wreck. One that holds
            // but was pulled off its trackers' noise by outliers is what the
            // clean-up is for. After a wreck the solve below starts afresh.
            if (first || solveHeld) {
                CleanUpFirstSolve(*this);
                spared = cleanupSpared;
            } else
                EnqueueMessage("*** The initial solve failed: trackers were not cleaned up.");
        }
        initialSolve = GetI(kClassScene, kScnAutoPlace);
    }

    std::unique_ptr<PassThruPhase> p(NewPassThru(this));
    int r = p->Run();
    p.reset();
    if (spared > 0 && r != 0 && solveMissOverJitter < kFalseMinimumJitterTimes && !solveCancel)
        r = JudgeSparedAgainstRefine(*this, r);
    if (r != 0 && ObjectsOnTemporaryCameras(*this) > 0) r = kRunPartial;
    if (r == 1)
        EnqueueMessage(NPhase() == 0 ? "Solved the scene."
                                     : "*** No root phases present, solved the whole scene.");
    else if (r == kRunPartial)
        EnqueueMessage(NPhase() == 0 ? "*** Solved the scene in part: some frames are not solved."
                                     : "*** No root phases present, solved the whole scene in part: some "
                                       "frames are not solved.");
    else
        EnqueueMessage("Scene not solved.");
    return r;
}
