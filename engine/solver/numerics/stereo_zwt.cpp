// Zero-weighted trackers of a stereo pair: a tracker and its partner in the
// other camera stand for one point, triangulated once from the observations
// of both cameras; both trackers receive the same result.

#include <cstdint>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/phases/phase.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/zwt_triangulation.h"

void Phase::RunStereoZWT(TkInt tracker, TkInt partner) {
    if (!engine) return;
    if (partner < 0) partner = OppiTracker(tracker);
    if (partner < 0) return;
    // The lead's settings (locks, seed, link, far) drive the triangulation:
    // the tracker its partner links to, else the partner.
    const TkInt lead = GetTrackerLink(partner) == tracker ? tracker : partner;
    const TkInt other = lead == tracker ? partner : tracker;
    const Pint objA = GetTrackerObject(lead), objB = GetTrackerObject(other);
    if (!GetObjHasHistory(objA, 1) || !GetObjHasHistory(objB, 1)) return;
    const ShInt shotA = GetObjShot(GetObjParent(objA));

    const int start = GetShotStart(shotA), end = GetShotEnd(shotA);
    const int far = GetTrackerWantFar(lead);
    const double worldSize = GetObjWorldSize(objA);
    ZwtSide sideA(*this, lead, start), sideB(*this, other, start);
    ZwtSide* const sides[2] = {&sideA, &sideB};
    if (!far) {
        sideA.ReadAlpha(start);
        sideB.ReadAlpha(start);
    }

    std::vector<ZwtObservation> obs;
    obs.reserve(ZwtReserve(start, end, 2));
    Matrix A(3, 3), b(3, 1);
    A.Zero();
    b.Zero();
    int rows = 0;
    Vector S(0, 0, 0);
    SolverLensEngine lens(sideA.aspect);
    // In 64 bits, so that a shot ending at INT_MAX ends the walk there.
    for (int64_t g = start; g <= end; g++) {
        const int f = int(g);
        for (uint8_t s = 0; s < 2; s++) {
            ZwtObservation o;
            if (!ZwtAcceptFrame(*sides[s], f, far, lens, o)) continue;
            o.side = s;
            if (far) {
                S += o.direction;
            } else {
                ZwtAddLinearRows(o, A, b);
                rows += 2;
            }
            obs.push_back(o);
        }
    }

    const TkInt pair[2] = {lead, other};
    const ZwtLock lock = ZwtReadLock(*this, lead, objA);
    Vector X;
    if (far) {
        if (obs.empty() || !ZwtFarPosition(S, lock, worldSize, X)) {
            ZwtWriteUnsolved(*this, pair, 2);
            return;
        }
    } else {
        Matrix Xm(3, 1);
        if (rows <= 3 || A.Axb(Xm, b, -1e-6, nullptr) != 0) {
            ZwtWriteUnsolved(*this, pair, 2);
            return;
        }
        X = Vector(Xm);
        lock.Apply(X);
        const double aspect[2] = {sideA.aspect, sideB.aspect};
        ZwtRefine(obs, aspect, lock, worldSize, X);
        if ((lock.bits & 7) != 7 && !ZwtInFront(obs, X)) {
            ZwtWriteUnsolved(*this, pair, 2);
            return;
        }
    }
    const double error = ZwtReprojectionError(obs, sides, far, X);
    ZwtWriteSolved(*this, pair, 2, X, error, far);
}
