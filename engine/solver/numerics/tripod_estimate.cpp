/*
 * Recovers one frame's camera rotation, and its focal scale if asked, from two far trackers. The
 * constructor gathers unit world directions, undistorted image points and weights into arrays that
 * share one index. FindScale picks the pair, searches for the scale and builds the rays, and
 * SetRot writes the result to the object and lens. EstimTrip keeps that order because SetRot reads
 * the pair and rays that only a successful FindScale leaves behind.
 */
#include "engine/solver/numerics/tripod_estimate.h"

#include <cmath>

#include "engine/lens/solver_lens_engine.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/lens_refresh.h"

namespace {

Vector Unit(const Vector& v) {
    const double l = std::sqrt(Dot(v, v));
    return l > 0 ? v * (1 / l) : v;
}

// Index of the point farthest from c; only a strictly larger distance
// replaces, so the first of equals wins and a point on c is never taken.
int Farthest(const Tab<PoinT>& pts, const PoinT& c) {
    int at = -1;
    double best = 0;
    for (int i = 0; i < pts.Count(); i++) {
        const double dx = pts[i].x - c.x, dy = pts[i].y - c.y;
        const double d = dx * dx + dy * dy;
        if (d > best) best = d, at = i;
    }
    return at;
}

}  // namespace

TripodEstimate::TripodEstimate(Crank* c, int o, int f, int find) : crank(c), obj(o), frame(f), findFov(find) {
    ObjTrace* ot = crank->object[obj];
    LensTrace* L = ot->lens;
    aspect = L->aspect;
    invAspect = 1 / aspect;
    double s0 = 1;
    // A known focal value also sets the scale at which LensRemove undistorts the points; when it
    // is to be found, they are undistorted at scale 1.
    if (!findFov) s0 = fovScale = L->sclrat[frame] * L->gscl;
    dirs.Reserve(ot->np);
    imgPts.Reserve(ot->np);
    weights.Reserve(ot->np);
    LensRefresh lens(L);
    lens.At(frame);
    SolverLensEngine& eng = lens.eng;
    for (PtTrace* t : ot->pt) {
        if (!t->valid || !t->isFar || frame >= static_cast<int>(t->samples.size())) continue;
        const PtSample& s = t->samples[frame];
        if (s.weight == 0) continue;
        dirs.Append(Unit(V3(t->pos)));
        const PoinT u = eng.LensRemove(PoinT(s.x, s.y), s0, nullptr);
        imgPts.Append(PoinT(u.x, u.y * invAspect));
        weights.Append(s.weight);
    }
    nUsed = dirs.Count();
}

double TripodEstimate::DotAngle(PoinT& p, PoinT& q, double s) {
    // The z of +1 here and of -1 in FindScale's rays give the same cosine, since the two z values
    // multiply to 1 either way.
    const Vector u = Unit(Vector(p.x / s, -p.y / s, 1));
    const Vector v = Unit(Vector(q.x / s, -q.y / s, 1));
    return Dot(u, v);
}

void TripodEstimate::Canonical(Vector& a, Vector& b, Transform& T) {
    const Vector u = Unit(a);
    const Vector w = Unit(Cross(u, b));
    const Vector v = Unit(Cross(w, u));
    T = Transform(1.0);
    T.SetRow(0, u);
    T.SetRow(1, v);
    T.SetRow(2, w);
    T.t[0] = T.t[1] = T.t[2] = 0;
}

int TripodEstimate::FindScale() {
    if (nUsed <= 0) return 0;
    double sw = 0, sx = 0, sy = 0;
    for (int i = 0; i < nUsed; i++) {
        sw += weights[i];
        sx += weights[i] * imgPts[i].x;
        sy += weights[i] * imgPts[i].y;
    }
    // Weights may cancel; an undefined centroid leaves no pair.
    if (sw == 0) return 0;
    // Two linear passes give a wide pair, not necessarily the widest. b cannot equal a, whose
    // distance to itself is 0.
    const int a = Farthest(imgPts, PoinT(sx / sw, sy / sw));
    if (a < 0) return 0;
    const int b = Farthest(imgPts, imgPts[a]);
    if (b < 0) return 0;
    PoinT& A = imgPts[a];
    PoinT& B = imgPts[b];
    const double target = Dot(dirs[a], dirs[b]);

    // The halving takes the cosine to rise with s, so hi is first raised and lo lowered until they
    // bracket the target. For points (1, 0) and (-1, 0) with target 0, the cosine is 0.92 at 5 and
    // -0.6 at 0.5; the midpoint 2.75 gives 0.77, so hi drops towards the answer, 1.
    double hi = 5, lo = 0.5;
    for (int k = 0; k < 10 && DotAngle(A, B, hi) < target; k++) hi *= 3;
    for (int k = 0; k < 10 && DotAngle(A, B, lo) > target; k++) lo *= 0.2;
    double s = 0;
    bool found = false;
    for (int k = 0; k < 31; k++) {
        s = (hi + lo) / 2;
        const double c = DotAngle(A, B, s);
        if (std::fabs(c - target) < 1e-6) {
            found = true;
            break;
        }
        if (c < target)
            lo = s;
        else
            hi = s;
    }
    if (!found) return 0;
    // With a known focal value the search must still succeed, but s is then dropped and the rays
    // use the lens's own scale.
    if (findFov) fovScale = s;
    pairA = a;
    pairB = b;
    rays.SetCount(0);
    rays.Reserve(nUsed);
    for (int i = 0; i < nUsed; i++)
        rays.Append(Unit(Vector(imgPts[i].x / fovScale, -imgPts[i].y / fovScale, -1)));
    return 1;
}

int TripodEstimate::SetRot() {
    ObjTrace* o = crank->object[obj];
    Transform T1, T2;
    Canonical(rays[pairA], rays[pairB], T1);
    Canonical(dirs[pairA], dirs[pairB], T2);
    // T2 takes the world pair to shared axes and the inverse of T1 takes those axes to the rays.
    // The first tracker is matched exactly, the second only within the pair's plane if a fixed
    // focal value leaves the angles different.
    const Transform M = T1.Inv() * T2;
    o->Rc[frame].TRotationOf(M);
    o->Pc[frame].Zero();
    if (findFov) o->lens->sclrat[frame] = fovScale / o->lens->gscl;
    return 1;
}

int Crank::EstimTrip(int obj, int frame, int solveFocal) {
    if (obj < 0 || obj >= nobject || !object[obj] || frame < 0 || frame >= object[obj]->nframe) return 0;
    TripodEstimate te(this, obj, frame, solveFocal);
    if (te.nUsed < 2 || !te.FindScale()) return 0;
    // Two trackers of one direction span no plane, so no rotation carries
    // the pair onto its rays: the frame of the pair would have zero rows.
    Transform world;
    TripodEstimate::Canonical(te.dirs[te.pairA], te.dirs[te.pairB], world);
    if (!(Length(world.Row(2)) > 0.5)) return 0;
    return te.SetRot();
}
