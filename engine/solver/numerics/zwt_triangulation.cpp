/*
 * Turns the frames on which a tracker was seen into one 3D position and an error, as steps that a
 * caller strings together. ZwtAcceptFrame reduces a frame to an undistorted image point and a
 * matrix M. Near points then go through ZwtAddLinearRows, the caller's solve, ZwtRefine and
 * ZwtInFront, while far ones only sum directions for ZwtFarPosition. Transforms act on row
 * vectors, so products read left to right. A near point needs ReadAlpha on its side before the
 * first ZwtAcceptFrame, and results are written back under the engine's track lock.
 */
#include "engine/solver/numerics/zwt_triangulation.h"

#include <algorithm>
#include <cmath>

#include "engine/lens/solver_lens_engine.h"
#include "engine/lens/solver_lens_model.h"
#include "engine/scenedb/cvxi.h"

namespace {

// Column r of the 3x3 part: component r of the image of X is a_r . X + t_r.
Vector Column(const Transform& M, int r) { return Vector(M.r[0][r], M.r[1][r], M.r[2][r]); }

// Zero maps to zero, so a point at zero depth yields zeroed rows instead of infinities.
double Inverse(double v) { return v != 0 ? 1 / v : 0; }

void PutRow(Matrix& J, int row, const Vector& v) {
    J(row, 0) = v.x;
    J(row, 1) = v.y;
    J(row, 2) = v.z;
}

}  // namespace

// Each initializer uses members set before it (object, camera, shot, aspect). Initializers run in
// the order of declaration in the class, so that order must be kept there. An unanimated weight is
// read once, at the start frame.
ZwtSide::ZwtSide(Phase& phase, TkInt tracker, int start)
    : phase(phase),
      tracker(tracker),
      object(phase.GetTrackerObject(tracker)),
      camera(phase.GetObjParent(object)),
      shot(phase.GetObjShot(camera)),
      aspect(phase.GetShotAspect(shot)),
      weightAnimated(phase.IsTrackerWeightAnimated(tracker)),
      weight(weightAnimated ? 0 : phase.GetTrackerWeight(tracker, start)) {}

double ZwtSide::Weight(int f) const { return weightAnimated ? phase.GetTrackerWeight(tracker, f) : weight; }

// With at most one key the value read at start serves for every frame, and Alpha does not query
// again.
void ZwtSide::ReadAlpha(int start) {
    alpha = phase.GetObjAnamorphDistance(camera, start);
    alphaKeyed = phase.ObjAnamorphDistanceNumKey(camera) > 1;
}

double ZwtSide::Alpha(int f) {
    if (alphaKeyed) alpha = phase.GetObjAnamorphDistance(camera, f);
    return alpha;
}

// A capacity hint, capped at 1048576 frames so that a huge shot range does not claim memory up
// front. Frames 1 to 100 with two per side give 200, and a reversed range gives 0.
size_t ZwtReserve(int start, int end, int perSide) {
    const int64_t frames = int64_t(end) - start + 1;
    return frames > 0 ? size_t(std::min<int64_t>(frames, int64_t(1) << 20)) * size_t(perSide) : 0;
}

int ZwtAcceptFrame(ZwtSide& side, int f, int far, SolverLensEngine& lens, ZwtObservation& obs) {
    Phase& phase = side.phase;
    double merit = 0;
    if (!(phase.GetTrackerHistory(side.tracker, f, obs.tracked, merit) & 4)) return 0;
    Transform T;
    if (!phase.GetObjTrans(side.object, f, T, nullptr)) return 0;
    Transform Tc;
    // A far point needs only the object's own rotation, so a missing camera transform matters just
    // for near points on a moving object.
    if (!far && side.camera != side.object && !phase.GetObjTrans(side.camera, f, Tc, nullptr)) return 0;

    obs.frame = f;
    obs.weight = side.Weight(f);
    double fov = 0;
    phase.GetObjFOV(side.camera, f, fov);
    // The focal factor in units of half the image width: a field of view of 90 degrees gives 1 /
    // tan 45 = 1.
    const double k = 1 / std::tan(fov / 2);
    obs.focal = k;
    // The lens may be animated, so it is prepared for every frame.
    SolverLensModel model;
    phase.GetObjLensModel(side.camera, f, model);
    lens.Build(model, side.aspect);
    obs.undistorted = lens.LensRemove(obs.tracked, k, nullptr);
    Transform P;
    // Projection before the division by depth. The camera looks along -z, so the third component
    // is positive in front. With k = 1 and aspect 2 the camera point (1, 1, -2) becomes (1, -2,
    // 2), which is image point (0.5, -1).
    P.SetDiag(Vector(k, -k * side.aspect, -1));

    if (!far) {
        // A moving object's point is solved in the object's own coordinates.
        obs.M = side.camera == side.object ? T.Inv() * P : T * Tc.Inv() * P;
        obs.alpha = side.Alpha(f);
        return 1;
    }
    obs.M = T.Inv() * P;
    // Undoes P at depth 1: (0.5, -1) from the example above gives (0.5, 0.5, -1), the same ray. It
    // is then normalised, so that the weight alone sets its share of the sum.
    const Vector ray(obs.undistorted.x / k, obs.undistorted.y / (-k * side.aspect), -1);
    obs.direction = MapNoTrans(ray * Inverse(Length(ray)), T) * obs.weight;
    return 1;
}

void ZwtAddLinearRows(const ZwtObservation& obs, Matrix& A, Matrix& b) {
    const Transform& M = obs.M;
    const double w = obs.weight, x = obs.undistorted.x, y = obs.undistorted.y;
    const Vector a0 = Column(M, 0), a1 = Column(M, 1), a2 = Column(M, 2);
    // x m2(X) = m0(X) and y (m2(X) + alpha) = m1(X), linear in X: the
    // anamorphic distance moves the vertical centre of projection only.
    Matrix J(2, 3), r(2, 1);
    // Multiplying out the depth makes the equations linear, but each error is then scaled by
    // depth. The solution is therefore a start for ZwtRefine, which works on true image errors.
    PutRow(J, 0, (a0 - a2 * x) * w);
    PutRow(J, 1, (a1 - a2 * y) * w);
    r(0, 0) = w * (x * M.t[2] - M.t[0]);
    r(1, 0) = w * (y * (M.t[2] + obs.alpha) - M.t[1]);
    A.TMulAcc2Dot(J, J);
    b.TMulAcc2Dot(J, r);
}

void ZwtLock::Apply(Vector& X) const {
    // Bits 0 to 2 choose the axes. Bit 3 sends them to zero instead of to the reference.
    for (int i = 0; i < 3; i++)
        if (bits & (1 << i)) X[i] = (bits & 8) ? 0 : ref[i];
}

ZwtLock ZwtReadLock(Phase& phase, TkInt tracker, Pint object) {
    ZwtLock lock;
    lock.bits = phase.GetTrackerAxisLock(tracker);
    lock.ref = phase.GetTrackerSeedPos(tracker);
    const TkInt link = phase.GetTrackerLink(tracker);
    if (link >= 0) {
        // A tracker of another object pins the point wherever that one is.
        if (phase.GetTrackerObject(link) != object) lock.bits = 7;
        lock.ref =
            phase.GetTrackerIsSolved(link) ? phase.GetTrackerSolvePos(link) : phase.GetTrackerSeedPos(link);
        // The linked position must win, so the bit that would replace it by zero is cleared.
        lock.bits &= ~8;
    }
    return lock;
}

int ZwtFarPosition(const Vector& S, const ZwtLock& lock, double worldSize, Vector& X) {
    X = Vector(0, 0, 0);
    const double length = Length(S);
    if (length == 0) return 0;
    Vector D = S * (worldSize / length);
    if (lock.Any()) {
        lock.Apply(D);
        const double l = Length(D);
        if (l == 0) return 0;
        // Locking changes the length, so the vector is scaled again: with worldSize 10, (6, 0, 8)
        // locked to x = 0 becomes (0, 0, 8), then (0, 0, 10). A nonzero locked coordinate is
        // scaled as well and so steers the direction rather than fixing the value.
        D *= worldSize / l;
    }
    X = D;
    return 1;
}

// Up to six Gauss-Newton steps on the image error, starting from X. Locked axes keep the value X
// comes in with, so the lock is to be applied first.
void ZwtRefine(const std::vector<ZwtObservation>& obs, const double aspect[2], const ZwtLock& lock,
               double worldSize, Vector& X) {
    Matrix A(3, 3), b(3, 1), dX(3, 1), J(2, 3), r(2, 1);
    const int locked = lock.Any();
    for (int iteration = 0; iteration < 6; iteration++) {
        A.Zero();
        b.Zero();
        for (const ZwtObservation& o : obs) {
            const Transform& M = o.M;
            const Vector a0 = Column(M, 0), a1 = Column(M, 1), a2 = Column(M, 2);
            const double z = Dot(a2, X) + M.t[2];
            const double iz = Inverse(z);
            const double izy = o.alpha != 0 ? Inverse(z + o.alpha) : iz;
            const double xp = (Dot(a0, X) + M.t[0]) * iz;
            const double yp = (Dot(a1, X) + M.t[1]) * izy;
            // The aspect brings horizontal errors to the vertical unit, since P multiplies y by
            // it. The further factor of inverse depth makes distant views count less.
            const double sx = o.weight * aspect[o.side] * iz;
            const double sy = o.weight * izy;
            PutRow(J, 0, (a0 - a2 * xp) * (iz * sx));
            PutRow(J, 1, (a1 - a2 * yp) * (izy * sy));
            r(0, 0) = (o.undistorted.x - xp) * sx;
            r(1, 0) = (o.undistorted.y - yp) * sy;
            // A locked axis gets no column: its singular value is dropped
            // and its coordinate stays.
            for (int c = 0; c < 3; c++)
                if (locked & (1 << c)) J(0, c) = J(1, c) = 0;
            A.TMulAcc2Dot(J, J);
            b.TMulAcc2Dot(J, r);
        }
        const int dropped = A.Axb(dX, b, -1e-6, nullptr);
        // A failed solve, or one with no free direction left, as when all axes are locked, keeps
        // the current X.
        if (dropped < 0 || dropped == 3) return;
        const Vector step(dX);
        X += step;
        if (Length(step) < worldSize * 1e-8) return;
    }
}

bool ZwtInFront(const std::vector<ZwtObservation>& obs, const Vector& X) {
    for (const ZwtObservation& o : obs)
        if (!(Dot(Column(o.M, 2), X) + o.M.t[2] > 0)) return false;
    return true;
}

double ZwtReprojectionError(const std::vector<ZwtObservation>& obs, ZwtSide* const sides[2], int far,
                            const Vector& X) {
    if (obs.empty()) return 0;
    double E = 0, W = 0;
    SolverLensEngine lens(1.0);
    for (const ZwtObservation& o : obs) {
        const ZwtSide& side = *sides[o.side];
        // A far point is a direction, so the translation of M is left out.
        const Vector p = far ? MapNoTrans(X, o.M) : X * o.M;
        const double iz = Inverse(p.z);
        PoinT u(p.x * iz, p.y * iz);
        if (!far && o.alpha != 0) u.y = p.y * Inverse(p.z + o.alpha);
        SolverLensModel model;
        side.phase.GetObjLensModel(side.camera, o.frame, model);
        lens.Build(model, side.aspect);
        // The prediction is distorted again and compared with the tracked position itself, so the
        // error is in the image as it was tracked.
        const PoinT d = lens.LensApply(u, o.focal, nullptr);
        const double ex = o.weight * (d.x - o.tracked.x);
        // Dividing by the aspect puts the vertical error in the horizontal unit.
        const double ey = o.weight * (d.y - o.tracked.y) / side.aspect;
        E += ex * ex + ey * ey;
        W += o.weight * o.weight;
    }
    return W != 0 ? std::sqrt(E / W) : E;
}

void ZwtWriteSolved(Phase& phase, const TkInt* trackers, int n, const Vector& X, double error, int far) {
    // One lock spans the loop, so code that takes the same lock never sees only some of the
    // trackers updated.
    MyLockGuard<MyCSLock> guard(phase.engine->trackLock);
    for (int i = 0; i < n; i++) {
        phase.SetTrackerSolvePos(trackers[i], X, 1);
        phase.SetTrackerError(trackers[i], error);
        phase.SetTrackerGotFar(trackers[i], far);
    }
}

void ZwtWriteUnsolved(Phase& phase, const TkInt* trackers, int n) {
    MyLockGuard<MyCSLock> guard(phase.engine->trackLock);
    for (int i = 0; i < n; i++) {
        // The final 0 marks the tracker unsolved. Position and error are cleared with it, so no
        // earlier result lingers.
        phase.SetTrackerSolvePos(trackers[i], Vector(0, 0, 0), 0);
        phase.SetTrackerError(trackers[i], 0);
    }
}
