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
            if (first || solveHeld)
                CleanUpFirstSolve(*this);
            else
                EnqueueMessage("*** The initial solve failed: trackers were not cleaned up.");
        }
        initialSolve = GetI(kClassScene, kScnAutoPlace);
    }

    std::unique_ptr<PassThruPhase> p(NewPassThru(this));
    int r = p->Run();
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
