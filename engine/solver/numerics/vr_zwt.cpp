// Zero-weighted trackers of a 360-degree shot. The image is equirectangular
// (longitude across, latitude down) and no lens applies, so the point is
// found from viewing rays: the least-squares closest point to all rays, and
// the error is an angle.

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/phases/phase.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/zwt_triangulation.h"

namespace {

// The unit camera-space direction of an equirectangular sample; the image
// centre looks down -Z.
Vector SphereDirection(const PoinT& p) {
    const double lon = (p.x + 1) * M_PI - M_PI;
    const double lat = (p.y + 1) * M_PI / 2 - M_PI / 2;
    return Vector(std::cos(lat) * std::sin(lon), -std::sin(lat), -std::cos(lat) * std::cos(lon));
}

Vector Unit(const Vector& v) {
    const double l = Length(v);
    return v * (l != 0 ? 1 / l : 0);
}

}  // namespace

void Phase::RunVRZWT(TkInt tracker) {
    if (!engine) return;
    const Pint object = GetTrackerObject(tracker);
    const Pint camera = GetObjParent(object);
    const ShInt shot = GetObjShot(camera);
    if (!GetObjHasHistory(object, 1)) return;

    const int start = GetShotStart(shot), end = GetShotEnd(shot);
    const int far = GetTrackerWantFar(tracker);
    const double worldSize = GetObjWorldSize(object);
    const int weightAnimated = IsTrackerWeightAnimated(tracker);
    const double weight = weightAnimated ? 0 : GetTrackerWeight(tracker, start);

    // Each observation keeps (u, v) in tracked, its pose (near) or object
    // transform (far) in M, and its weight.
    std::vector<ZwtObservation> obs;
    obs.reserve(ZwtReserve(start, end, 1));
    Matrix A(3, 3), b(3, 1), J(2, 3), r(2, 1);
    A.Zero();
    b.Zero();
    int rows = 0;
    Vector S(0, 0, 0);
    // In 64 bits, so that a shot ending at INT_MAX ends the walk there.
    for (int64_t g = start; g <= end; g++) {
        const int f = int(g);
        ZwtObservation o;
        double merit = 0;
        if (!(GetTrackerHistory(tracker, f, o.tracked, merit) & 4)) continue;
        Transform To;
        if (!GetObjTrans(object, f, To, nullptr)) continue;
        o.frame = f;
        o.weight = weightAnimated ? GetTrackerWeight(tracker, f) : weight;
        const double w = o.weight;
        const Vector d = SphereDirection(o.tracked);
        if (far) {
            S += MapNoTrans(d, To) * w;
            o.M = To;
            obs.push_back(o);
            continue;
        }
        // The camera's placement in the coordinates the point is solved in.
        Transform T = To;
        if (camera != object) {
            Transform Tc;
            if (!GetObjTrans(camera, f, Tc, nullptr)) continue;
            T = Tc * To.Inv();
        }
        const Vector D = MapNoTrans(d, T), O = T.Offset();
        // Two directions across the ray; the auxiliary axis keeps away from D.
        const Vector aux = std::fabs(D.z) > 0.7 ? Vector(1, 0, 0) : Vector(0, 0, 1);
        const Vector e1 = Unit(Cross(D, aux));
        const Vector e2 = Unit(Cross(D, e1));
        for (int c = 0; c < 3; c++) {
            J(0, c) = w * e1[c];
            J(1, c) = w * e2[c];
        }
        r(0, 0) = w * Dot(e1, O);
        r(1, 0) = w * Dot(e2, O);
        A.TMulAcc2Dot(J, J);
        b.TMulAcc2Dot(J, r);
        rows += 2;
        o.M = T;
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
        // Locks are soft pulls toward the reference, each weighted by the
        // number of rows before it.
        for (int c = 0; c < 3; c++) {
            if (!(lock.bits & (1 << c))) continue;
            const double n = rows;
            A(c, c) += n * n;
            b(c, 0) += n * n * ((lock.bits & 8) ? 0 : lock.ref[c]);
            rows++;
        }
        Matrix Xm(3, 1);
        if (rows <= 3 || A.Axb(Xm, b, -1e-6, nullptr) != 0) {
            ZwtWriteUnsolved(*this, &tracker, 1);
            return;
        }
        X = Vector(Xm);
    }

    // RMS sine of the angle between predicted and observed rays. The closest
    // point to the rays' lines may lie behind them, where the sine falls back
    // towards 0: a ray that sees the point at 90 degrees or more counts 1, as
    // the automatic start's error does, so such a point shows its miss.
    double E = 0, W = 0;
    for (const ZwtObservation& o : obs) {
        const Transform inv = o.M.Inv();
        const Vector p = far ? MapNoTrans(X, inv) : X * inv;
        const Vector d = SphereDirection(o.tracked);
        const double norms = Dot(p, p) * Dot(d, d);
        const Vector c = Cross(p, d);
        const double w2 = o.weight * o.weight;
        const double s2 = norms == 0 ? 0 : Dot(p, d) <= 0 ? 1 : Dot(c, c) / norms;
        E += w2 * s2;
        W += w2;
    }
    const double error = obs.empty() ? 0 : (W != 0 ? std::sqrt(E / W) / M_PI : E);
    ZwtWriteSolved(*this, &tracker, 1, X, error, far);
}
