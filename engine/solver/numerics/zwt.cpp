// Zero-weighted trackers: the common entry and the triangulation of a
// perspective shot. The tracker takes no part in the solve; its position is
// computed afterwards from the solved paths, through the phase it is called
// on, so that it can be recomputed on any phase's view of the scene.

#include <cstdint>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/phases/phase.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/zwt_triangulation.h"

void Phase::RunZWT(TkInt tracker) {
    if (!engine) return;
    const TkInt partner = OppiTracker(tracker);
    if (partner >= 0) {
        RunStereoZWT(tracker, partner);
        return;
    }
    const Pint object = GetTrackerObject(tracker);
    const Pint camera = GetObjParent(object);
    const ShInt shot = GetObjShot(camera);
    if (!GetObjHasHistory(object, 1)) return;
    if (engine->GetShotPreVRMode(shot) & 1) {
        RunVRZWT(tracker);
        return;
    }

    const int start = GetShotStart(shot), end = GetShotEnd(shot);
    const int far = GetTrackerWantFar(tracker);
    const double worldSize = GetObjWorldSize(object);
    ZwtSide side(*this, tracker, start);
    if (!far) side.ReadAlpha(start);

    std::vector<ZwtObservation> obs;
    obs.reserve(ZwtReserve(start, end, 1));
    Matrix A(3, 3), b(3, 1);
    A.Zero();
    b.Zero();
    int rows = 0;
    Vector S(0, 0, 0);
    SolverLensEngine lens(side.aspect);
    // In 64 bits, so that a shot ending at INT_MAX ends the walk there.
    for (int64_t g = start; g <= end; g++) {
        const int f = int(g);
        ZwtObservation o;
        if (!ZwtAcceptFrame(side, f, far, lens, o)) continue;
        if (far) {
            S += o.direction;
        } else {
            ZwtAddLinearRows(o, A, b);
            rows += 2;
        }
        obs.push_back(o);
    }

    const ZwtLock lock = ZwtReadLock(*this, tracker, object);
    Vector X;
    if (far) {
        if (obs.empty() || !ZwtFarPosition(S, lock, worldSize, X)) {
            ZwtWriteUnsolved(*this, &tracker, 1);
            return;
        }
    } else {
        Matrix Xm(3, 1);
        if (rows <= 3 || A.Axb(Xm, b, -1e-6, nullptr) != 0) {
            ZwtWriteUnsolved(*this, &tracker, 1);
            return;
        }
        X = Vector(Xm);
        lock.Apply(X);
        const double aspect[2] = {side.aspect, side.aspect};
        ZwtRefine(obs, aspect, lock, worldSize, X);
        // Lines of sight that meet behind the cameras place nothing that was
        // seen; a point the user pinned on every axis stays where it is put.
        if ((lock.bits & 7) != 7 && !ZwtInFront(obs, X)) {
            ZwtWriteUnsolved(*this, &tracker, 1);
            return;
        }
    }
    ZwtSide* const sides[2] = {&side, &side};
    const double error = ZwtReprojectionError(obs, sides, far, X);
    ZwtWriteSolved(*this, &tracker, 1, X, error, far);
}
