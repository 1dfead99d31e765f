// Poses and points through a 360-degree lens: the damped Gauss-Newton polish
// of one frame's pose, the rotation of a nodal camera from its far trackers,
// the rotation that best carries one frame's rays onto another's (for
// choosing start frames), and a tracker's position from its viewing lines.

#include <cfloat>
#include <cmath>

#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/cross_predict.h"
#include "engine/solver/numerics/estim_pnt.h"
#include "engine/solver/numerics/vr_rays.h"

namespace {

// A frame past the end of a tracker's samples counts as unseen, and so does a sample of weight
// zero, so callers can index samples[f] once this returns true.
bool Sampled(const PtTrace* t, int f) {
    return f >= 0 && f < static_cast<int>(t->samples.size()) && t->samples[f].weight != 0;
}

// The rotation Q = U V' nearest the least-squares map A with A d_i = r_i,
// d_i the rows of D (n x 3), the r_i stacked by components in rays (x block,
// y block, z block, `stride` apart). 0 when D drops a singular value (pinv
// result returned in code) or the SVD fails (code -1).
int NearestRotation(const Matrix& D, const Matrix& rays, int n, int stride, Matrix& pinv, Matrix& Q,
                    int& code) {
    pinv.Dim(3, n);
    code = D.PseudoInv(pinv, -1e-6);
    if (code != 0) return 0;
    Matrix A(3, 3), U(3, 3), W(3, 1), V(3, 3);
    for (int r = 0; r < 3; r++)
        for (int j = 0; j < 3; j++) {
            // Row r of A is the least-squares fit of the ray components in block r. Its entry j
            // sums pinv(j, i) against the i-th entry of that block.
            double s = 0;
            for (int i = 0; i < n; i++) s += pinv(j, i) * rays.data[r * stride + i];
            A(r, j) = s;
        }
    if (A.SVD(U, W, V) != -1) {
        code = -1;
        return 0;
    }
    Q.Dim(3, 3);
    // Leaving out the singular values W makes Q orthogonal, but its determinant may still be -1.
    // VREstimTrip tests for that with Det3.
    Q.MulT(U, V);
    return 1;
}

// Expansion along the first row of a row-major 3 x 3. For an orthogonal matrix the sign tells a
// rotation (+1) from a reflection (-1).
double Det3(const double* q) {
    return q[0] * (q[4] * q[8] - q[5] * q[7]) - q[1] * (q[3] * q[8] - q[5] * q[6]) +
           q[2] * (q[3] * q[7] - q[4] * q[6]);
}

}  // namespace

// Returns 1 when the applied change is below 1e-6, 0 when the pose moved further, and -1, with the
// pose untouched, when no step could be solved. With reuse set, the delta left in the cache is
// applied again at the new step length, on top of whatever pose the frame holds at that moment.
int Crank::PolishVRStep(double step, int obj, int frame, PolishCache* cache, int reuse) {
    ObjTrace* o = object[obj];
    const int H = o->tripod ? 3 : 6;
    int tl = 0, rl = 0;
    // Bits 0 to 2 hold the position axes and bits 3 to 5 (0x38) the rotation axes, in the order of
    // the unknowns. A held position frame locks all three position axes even when
    // enable_constraints is off.
    if (enable_constraints && !o->pathLock.empty() && !o->pathIsLocked.empty())
        tl = o->pathIsLocked[frame] & 7;
    if (!o->at_hold.empty() && o->at_hold[frame]) tl = 7;
    if (enable_constraints && !o->rotateLock.empty() && !o->pathIsLocked.empty())
        rl = o->pathIsLocked[frame] & 0x38;
    // 32 is 8 << 2, the bit tested below for the third rotation unknown.
    if (o->RollHeld(frame)) rl |= 32;

    Matrix& N = cache->a;
    Matrix& g = cache->b;
    Matrix& delta = cache->step;
    if (!reuse) {
        N.DimAtLeast(H, H);
        g.DimAtLeast(H, 1);
        delta.DimAtLeast(H, 1);
        N.Zero();
        g.Zero();
        int rows = 0;
        const double* R = o->Rc[frame].data;
        const ObjTrace* cam = o->lens->camera;
        if (o->is_object == 2 && !cam) return -1;
        for (PtTrace* t : o->pt) {
            if (!t->valid || !Sampled(t, frame)) continue;
            const double w = t->samples[frame].weight;
            const double* P = t->pos.data;
            const bool far = o->is_object == 0 && t->isFar;
            double m[3], e[2][3], p[3] = {0, 0, 0}, Jr[9], v[3];
            vr::SampleRay(t->samples[frame], m);
            // Both tangents are perpendicular to the observed ray, so a prediction lying exactly
            // along the ray has no component on either, and the two residuals vanish.
            vr::TangentBasis(m, e[0], e[1]);
            vr::CameraPoint(o, frame, P, far, p);
            const double len = std::sqrt(vr::Dot3(p, p));
            // A point at the camera centre has no direction, and the residual below would divide
            // by zero.
            if (len == 0) continue;
            // v is the vector the rotation acts on: the offset from the camera for a near point,
            // the bare position for a far one or for a point on an object.
            for (int i = 0; i < 3; i++) v[i] = o->is_object == 0 && !far ? P[i] - o->Pc[frame].data[i] : P[i];
            o->RotationPartials(frame, v, Jr);
            // The position's effect on p: -R, none, I or RK.
            double Mp[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
            if (o->is_object == 0) {
                if (!far)
                    for (int k = 0; k < 9; k++) Mp[k] = -R[k];
            } else if (o->is_object == 1) {
                Mp[0] = Mp[4] = Mp[8] = 1;
            } else {
                for (int k = 0; k < 9; k++) Mp[k] = cam->Rc[frame].data[k];
            }
            for (int k = 0; k < 2; k++) {
                double gk[3], row[6];
                vr::DirectionRow(p, e[k], gk);
                for (int j = 0; j < 3; j++) {
                    // The chain rule: the gradient of the direction error in p times column j of
                    // the rotation partials, which are stored by rows.
                    row[j] = w * (gk[0] * Jr[j] + gk[1] * Jr[3 + j] + gk[2] * Jr[6 + j]);
                    if (H == 6)
                        row[3 + j] =
                            o->wld_scale * w * (gk[0] * Mp[j] + gk[1] * Mp[3 + j] + gk[2] * Mp[6 + j]);
                }
                // A locked unknown gets a zero column, hence a zero row and column in N. The solve
                // drops that singular value and the unknown does not move.
                for (int j = 0; j < 3; j++) {
                    if (H == 6 && (tl & (1 << j))) row[3 + j] = 0;
                    if (rl & (8 << j)) row[j] = 0;
                }
                // The target component is zero, so the residual is minus the predicted one,
                // divided by len to make it a sine rather than a distance.
                const double res = -w * vr::Dot3(p, e[k]) / len;
                for (int i = 0; i < H; i++) {
                    for (int j = 0; j < H; j++) N(i, j) += row[i] * row[j];
                    g.data[i] += row[i] * res;
                }
            }
            rows += 2;
        }
        // Each tracker brings two rows, so a tripod needs two trackers and a free camera three.
        // Only a negative result is a failure here, because locked axes legitimately drop singular
        // values.
        if (rows < H || N.Axb(delta, g, -1e-6, nullptr) < 0) return -1;
    } else if (delta.rows != H) {
        return -1;
    }
    double mx = 0;
    for (int i = 0; i < H; i++) mx = std::max(mx, std::fabs(delta.data[i]));
    // Convergence is judged on the step as applied, after scaling, with positions still in units
    // of wld_scale.
    mx *= step;
    if (!o->tripod)
        for (int i = 0; i < 3; i++) o->Pc[frame].data[i] += delta.data[3 + i] * (o->wld_scale * step);
    Matrix dr(3, 1);
    for (int i = 0; i < 3; i++) dr.data[i] = delta.data[i] * step;
    // Where angles are stored they are the master copy, and the matrix is rebuilt from them.
    // Otherwise the small turn is multiplied onto the left of a copy of the old matrix.
    if (!o->Rca.empty()) {
        for (int i = 0; i < 3; i++) o->Rca[frame].data[i] += dr.data[i];
        RfromTPR(o->Rc[frame], o->Rca[frame], o->is_object);
    } else {
        Matrix turn(3, 3), was(o->Rc[frame]);
        turn.FromXYZ(dr);
        o->Rc[frame].Mul(turn, was);
    }
    return mx < 1e-6 ? 1 : 0;
}

// Fits the rotation that takes the far trackers' directions to their observed rays, in one closed
// step with no starting pose. On any return of 0 the frame's pose is left as it was.
int Crank::VREstimTrip(int obj, int frame) {
    if (obj < 0 || obj >= nobject || !object[obj]) return 0;
    ObjTrace* o = object[obj];
    if (frame < 0 || frame >= o->nframe) return 0;
    int n = 0;
    for (PtTrace* t : o->pt)
        if (t->valid && t->isFar && Sampled(t, frame)) n++;
    // A full 3 x 3 map needs three independent directions. Three or more that lie in one plane
    // pass this test but fail in NearestRotation.
    if (n < 3) return 0;
    Matrix D(n, 3), rays(3 * static_cast<int64_t>(n), 1), pinv, Q;
    int i = 0;
    for (PtTrace* t : o->pt) {
        if (!t->valid || !t->isFar || !Sampled(t, frame)) continue;
        double d[3] = {t->pos.data[0], t->pos.data[1], t->pos.data[2]}, m[3];
        vr::Unit3(d);
        vr::SampleRay(t->samples[frame], m);
        for (int c = 0; c < 3; c++) {
            D(i, c) = d[c];
            // With n = 3 the x components fill entries 0 to 2, y 3 to 5 and z 6 to 8.
            rays.data[c * n + i] = m[c];
        }
        i++;
    }
    int code = 0;
    if (!NearestRotation(D, rays, n, n, pinv, Q, code)) return 0;
    // A reflection can fit the rays but is no camera orientation.
    if (Det3(Q.data) < 0) return 0;
    o->Rc[frame] = Q;
    o->Pc[frame].Zero();
    return 1;
}

// Returns the misfit left after the best rotation, so a small value means the two frames differ by
// little more than a turn. Only samples are used, so trackers need no solved position. Failures
// are negative: -1 to -4 for 0 to 3 shared trackers, -5 and -6 for a failed fit.
double Crank::VRCrossPredict(int obj, int frameA, int frameB, CrossPredictCache* cache, int& count) {
    ObjTrace* o = object[obj];
    const int np = o->pt.Count();
    int n = 0;
    for (PtTrace* t : o->pt)
        if (Sampled(t, frameA) && Sampled(t, frameB)) n++;
    count = n;
    if (n < 4) return -(n + 1);
    Matrix& D = cache->A;
    Matrix& rays = cache->b;
    D.DimAtLeast(n, 3);
    // The blocks are np apart, not n: with 10 trackers of which 6 are shared, y starts at entry 10
    // and entries 6 to 9 go unused.
    rays.DimAtLeast(3 * static_cast<int64_t>(np), 1);
    int i = 0;
    for (PtTrace* t : o->pt) {
        if (!Sampled(t, frameA) || !Sampled(t, frameB)) continue;
        double a[3], b[3];
        vr::SampleRay(t->samples[frameA], a);
        vr::SampleRay(t->samples[frameB], b);
        for (int c = 0; c < 3; c++) {
            D(i, c) = a[c];
            rays.data[c * np + i] = b[c];
        }
        i++;
    }
    Matrix pinv, Q;
    int code = 0;
    if (!NearestRotation(D, rays, n, np, pinv, Q, code)) return code == -1 ? -5 : -6;
    double S = 0;
    for (int k = 0; k < n; k++) {
        double qa[3];
        vr::MulV(Q.data, D.data + 3 * k, qa);
        for (int c = 0; c < 3; c++) {
            const double e = rays.data[c * np + k] - qa[c];
            S += e * e;
        }
    }
    // At least four trackers keep the divisor positive. Residuals are chords between unit rays,
    // close to radians when small, and are divided by pi: S = 0.04 with n = 7 gives 0.1 / pi,
    // about 0.032.
    return std::sqrt(S / (n - 3)) / M_PI;
}

int Crank::EstimVRPnt(int obj, int tracker, EstimPntCache*) {
    if (obj < 0 || obj >= nobject || !object[obj]) return 0;
    ObjTrace* o = object[obj];
    if (tracker < 0 || tracker >= o->pt.Count()) return 0;
    PtTrace* t = o->pt[tracker];
    if (t->disable) return 0;
    const ObjTrace* cam = o->lens->camera;
    auto usable = [&](int f) { return o->camValid[f] && Sampled(t, f); };

    if (t->isFar) {
        double sum[3] = {0, 0, 0};
        int first = -1;
        for (int f = 0; f < o->nframe; f++) {
            if (!usable(f)) continue;
            double m[3], d[3];
            vr::SampleRay(t->samples[f], m);
            vr::TMulV(o->Rc[f].data, m, d);
            const double w = t->samples[f].weight;
            for (int i = 0; i < 3; i++) sum[i] += w * d[i];
            if (first < 0) first = f;
        }
        vr::Unit3(sum);
        // A far point is a direction only, stored at distance wld_scale from the origin.
        for (int i = 0; i < 3; i++) t->pos.data[i] = sum[i] * o->wld_scale;
        t->valid = 1;
        t->sampleFrame = first;
        return 1;
    }

    if (o->is_object == 2 && !cam) return 0;
    // Normal equations for the point P closest to all viewing lines, each line given by a point c
    // and a direction d in the coordinates P is solved in.
    Matrix N(3, 3), g(3, 1), P(3, 1);
    N.Zero();
    g.Zero();
    int rows = 0, first = -1;
    double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (int f = 0; f < o->nframe; f++) {
        if (!usable(f)) continue;
        const double* R = o->Rc[f].data;
        const double* T = o->Pc[f].data;
        for (int i = 0; i < 3; i++) {
            lo[i] = std::min(lo[i], T[i]);
            hi[i] = std::max(hi[i], T[i]);
        }
        double m[3], d[3], c[3];
        vr::SampleRay(t->samples[f], m);
        if (o->is_object == 0) {
            vr::TMulV(R, m, d);
            for (int i = 0; i < 3; i++) c[i] = T[i];
        } else if (o->is_object == 1) {
            vr::TMulV(R, m, d);
            // Solving R P + T = s m for P gives a line through -R'T along R'm.
            vr::TMulV(R, T, c);
            for (double& v : c) v = -v;
        } else {
            double KR[9];
            vr::Mul33(cam->Rc[f].data, R, KR);
            vr::TMulV(KR, m, d);
            const double* TK = cam->Pc[f].data;
            const double dt[3] = {TK[0] - T[0], TK[1] - T[1], TK[2] - T[2]};
            // Solving RK (R P + T - TK) = s m for P gives a line through R'(TK - T) along (RK
            // R)'m.
            vr::TMulV(R, dt, c);
        }
        double e[2][3];
        vr::TangentBasis(d, e[0], e[1], true);
        const double w = t->samples[f].weight;
        for (int k = 0; k < 2; k++) {
            // Both tangents are perpendicular to d, so distance along the line costs nothing and
            // only the offset across it counts.
            const double rhs = w * vr::Dot3(e[k], c);
            for (int i = 0; i < 3; i++) {
                for (int j = 0; j < 3; j++) N(i, j) += w * e[k][i] * w * e[k][j];
                g.data[i] += w * e[k][i] * rhs;
            }
        }
        rows += 2;
        if (first < 0) first = f;
    }
    // Two rows a ray, so at least two rays are needed.
    if (rows < 4) return 0;
    // Unlike the pose step, a dropped singular value is refused too: parallel rays leave the depth
    // open.
    if (N.Axb(P, g, -1e-6, nullptr) != 0) return 0;
    double p[3], m[3];
    if (!vr::CameraPoint(o, first, P.data, false, p)) return 0;
    vr::SampleRay(t->samples[first], m);
    // A line runs both ways, so the closest point may lie behind the camera. The first used frame
    // decides.
    if (vr::Dot3(p, m) <= 0) return 0;
    const double dc[3] = {P.data[0] - (lo[0] + hi[0]) / 2, P.data[1] - (lo[1] + hi[1]) / 2,
                          P.data[2] - (lo[2] + hi[2]) / 2};
    // Nearly parallel rays can meet very far off. With T.x from 0 to 4, the other axes equal and
    // wld_scale 1, a point at x = 13 is 11 from the middle and is refused.
    if (std::sqrt(vr::Dot3(dc, dc)) > 10 * o->wld_scale) return 0;
    t->pos = P;
    t->valid = 1;
    t->sampleFrame = first;
    return 1;
}
