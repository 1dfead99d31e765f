// Damped Gauss-Newton refinement of one frame's pose (and, where the lens
// asks for it, its focal value) against the image error of the object's
// estimated trackers; the error itself; and the re-expression of a scene
// around a polished first frame.
//
// Variables, in order: three rotation increments; unless a tripod, three
// position components in units of the far distance D; the per-frame focal
// value when it is solved.

#include <algorithm>
#include <cmath>

#include "engine/lens/partia_lens.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/lens_refresh.h"

namespace {

constexpr int kAdvParmCols = 24;

// The frame's projection in the polish's form: q = Rs P' + t with
// Rs = diag(s) R (the camera's rotation first for kind 2) and
// s = (f, -f a, -1); positions divided by scale.
struct FrameProjection {
    FrameProjection(const ObjTrace* o, int frame, double scale) : obj(o) {
        const LensTrace* L = o->lens;
        f = L->sclrat[frame] * L->gscl;
        s[0] = f, s[1] = -f * L->aspect, s[2] = -1;
        D = scale;
        const Matrix& R = o->Rc[frame];
        const Matrix& T = o->Pc[frame];
        Matrix M(3, 3);
        t.Zero();
        Tf.Zero();
        Rcs.Zero();
        if (o->is_object == 0) {
            M = R;
            Tf = T;
        } else if (o->is_object == 2 && L->camera) {
            const ObjTrace* K = L->camera;
            M.Mul(K->Rc[frame], R);
            Matrix d(3, 1), e(3, 1);
            d.Sub(T, K->Pc[frame]);
            e.Mul(K->Rc[frame], d);
            for (int i = 0; i < 3; i++) {
                t.data[i] = s[i] * e.data[i] / D;
                for (int j = 0; j < 3; j++) Rcs(i, j) = s[i] * K->Rc[frame](i, j);
            }
        } else {
            M = R;
            for (int i = 0; i < 3; i++) t.data[i] = s[i] * T.data[i] / D;
        }
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) Rs(i, j) = s[i] * M(i, j);
    }
    // P' of a tracker: kind 0 relative to the camera (a far point has none).
    void Local(const PtTrace* tk, Matrix& P) const {
        for (int i = 0; i < 3; i++)
            P.data[i] = (tk->pos.data[i] - (obj->is_object == 0 && !tk->isFar ? Tf.data[i] : 0)) / D;
    }

    const ObjTrace* obj;
    double f = 1, D = 1;
    double s[3];
    Matrix Rs{3, 3}, Rcs{3, 3}, t{3, 1}, Tf{3, 1};
};

// The lens of a polish: the lens trace's evaluator while a polish runs, else
// a local engine at the frame.
struct PolishLens {
    PolishLens(const LensTrace* L, int frame) : lens(L), refresh(L), pl(L->partiaLens) {
        if (!pl) refresh.At(frame);
        int cols = 1;
        if (pl) {
            const PartiaLensInputs& in = pl->lens;
            for (int c : {in.gsCol, in.quadCol, in.cubeCol, in.quartCol, in.ctrCol + 1, in.eccCol,
                          in.sqslpCol, in.sqfovCol})
                cols = std::max(cols, c + 1);
        } else {
            cols = kAdvParmCols;
        }
        parm.Dim(2, cols);
    }
    // Distorts (u, v) at frame i; L (2 x 2, row-major) its derivative when wanted.
    PoinT Apply(int i, PoinT uv, double f, double* L) {
        PoinT out;
        double dbuf[4] = {1, 0, 0, 1}, fbuf[2] = {0, 0};
        MStrident<2, 2> d(dbuf, 2);
        MStrident<2, 1> fov(fbuf, 1);
        Strident row(parm.data, 2, parm.cols, parm.cols);
        if (pl) {
            pl->Eval(i, uv, out, d, row, fov, L ? 0 : 1);
        } else if (L && lens->advLensType != 1) {
            refresh.eng.Eval(i, uv, out, f, d, row);
        } else {
            out = refresh.eng.LensApply(uv, f, nullptr);
            if (L) {
                // The engine evaluates no classic-lens derivatives: central
                // differences, far finer than a polish step resolves.
                const double h = 1e-7;
                for (int c = 0; c < 2; c++) {
                    const PoinT e(c == 0 ? h : 0, c == 1 ? h : 0);
                    const PoinT a = refresh.eng.LensApply(uv + e, f, nullptr);
                    const PoinT b = refresh.eng.LensApply(uv - e, f, nullptr);
                    dbuf[c] = (a.x - b.x) / (2 * h);
                    dbuf[2 + c] = (a.y - b.y) / (2 * h);
                }
            }
        }
        if (L)
            for (int k = 0; k < 4; k++) L[k] = dbuf[k];
        return out;
    }

    const LensTrace* lens;
    LensRefresh refresh;
    const PartiaLens* pl;
    Matrix parm;
};

}  // namespace

int Crank::PolishStep(double step, int obj, int frame, int solveFocal, PolishCache* cache, int reuse) {
    ObjTrace* o = object[obj];
    LensTrace* L = o->lens;
    int posMask = 0, rotMask = 0;
    if (want_constraints && !o->pathIsLocked.empty()) {
        if (!o->pathLock.empty()) posMask = o->pathIsLocked[frame] & 7;
        if (!o->rotateLock.empty()) rotMask = o->pathIsLocked[frame] & 56;
    }
    if (o->RollHeld(frame)) rotMask |= 32;
    if (!o->at_hold.empty() && o->at_hold[frame]) posMask = 7;
    const bool tripod = o->tripod != 0;
    const int n = 3 + (tripod ? 0 : 3) + (solveFocal ? 1 : 0);
    const double D = o->wld_scale;
    Matrix& JtJ = cache->a;
    Matrix& Jtr = cache->b;
    Matrix& x = cache->step;

    if (!reuse) {
        JtJ.DimAtLeast(n, n);
        JtJ.DimDown(n, n);
        Jtr.DimAtLeast(n, 1);
        Jtr.DimDown(n, 1);
        x.DimAtLeast(n, 1);
        x.DimDown(n, 1);
        JtJ.Zero();
        Jtr.Zero();
        FrameProjection fp(o, frame, D);
        PolishLens lens(L, frame);
        const double a = L->aspect;
        const double p = L->anaDist ? L->anaDist->Value(frame) : 0;
        Matrix P(3, 1), dR(3, 3), rot(3, 1), J(2, n), r(2, 1);
        int rows = 0;
        for (PtTrace* tk : o->pt) {
            if (!tk->valid || frame >= static_cast<int>(tk->samples.size())) continue;
            const PtSample& obs = tk->samples[frame];
            const double w = obs.weight;
            if (w == 0) continue;
            fp.Local(tk, P);
            double q[3];
            for (int i = 0; i < 3; i++)
                q[i] = fp.Rs(i, 0) * P.data[0] + fp.Rs(i, 1) * P.data[1] + fp.Rs(i, 2) * P.data[2] +
                       fp.t.data[i];
            if (q[2] == 0) continue;
            double qv = q[2];
            if (p != 0 && !tk->isFar) qv = q[2] + p / D;
            if (qv == 0) continue;
            const double u = q[0] / q[2], v = q[1] / qv;
            J.Zero();
            // Rotation: dRs = diag(s) dR.
            o->RotationPartials(frame, P, dR);
            for (int c = 0; c < 3; c++) {
                if (rotMask & (8 << c)) continue;
                const double d0 = fp.s[0] * dR(0, c), d1 = fp.s[1] * dR(1, c), d2 = fp.s[2] * dR(2, c);
                J(0, c) = (d0 - u * d2) / q[2];
                J(1, c) = (d1 - v * d2) / qv;
            }
            if (!tripod) {
                for (int c = 0; c < 3; c++) {
                    if (posMask & (1 << c)) continue;
                    if (o->is_object == 0) {
                        if (tk->isFar) continue;
                        J(0, 3 + c) = (u * fp.Rs(2, c) - fp.Rs(0, c)) / q[2];
                        J(1, 3 + c) = (v * fp.Rs(2, c) - fp.Rs(1, c)) / qv;
                    } else if (o->is_object == 1) {
                        const double dq[3] = {c == 0 ? fp.s[0] : 0, c == 1 ? fp.s[1] : 0,
                                              c == 2 ? fp.s[2] : 0};
                        J(0, 3 + c) = (dq[0] - u * dq[2]) / q[2];
                        J(1, 3 + c) = (dq[1] - v * dq[2]) / qv;
                    } else {
                        J(0, 3 + c) = (fp.Rcs(0, c) - u * fp.Rcs(2, c)) / q[2];
                        J(1, 3 + c) = (fp.Rcs(1, c) - v * fp.Rcs(2, c)) / qv;
                    }
                }
            }
            double Ld[4];
            const PoinT dist = lens.Apply(frame, PoinT(u, v), fp.f, Ld);
            const int pose = n - (solveFocal ? 1 : 0);
            for (int c = 0; c < pose; c++) {
                const double ju = J(0, c), jv = J(1, c);
                J(0, c) = Ld[0] * ju + Ld[1] * jv;
                J(1, c) = Ld[2] * ju + Ld[3] * jv;
            }
            if (solveFocal) {
                // The exact derivative by the per-frame value: (u, v) grows with it.
                const double sr = L->sclrat[frame];
                J(0, n - 1) = (u * Ld[0] + v * Ld[1]) / sr;
                J(1, n - 1) = (u * Ld[2] + v * Ld[3]) / sr;
            }
            r.data[0] = obs.x - dist.x;
            r.data[1] = obs.y - dist.y;
            for (int c = 0; c < n; c++) {
                J(0, c) *= w * a;
                J(1, c) *= w;
            }
            r.data[0] *= w * a;
            r.data[1] *= w;
            JtJ.TMulAcc2Dot(J, J);
            Jtr.TMulAcc2Dot(J, r);
            rows += 2;
        }
        if (rows < n) return -1;
        if (JtJ.Axb(x, Jtr, -1e-6, nullptr) < 0) return 0;
    }

    const double m = x.MaxAbs(nullptr);
    if (!tripod)
        for (int c = 0; c < 3; c++) o->Pc[frame].data[c] += step * D * x.data[3 + c];
    Matrix r(3, 1), Q(3, 3), R(3, 3);
    for (int c = 0; c < 3; c++) r.data[c] = step * x.data[c];
    if (!o->Rca.empty()) {
        o->Rca[frame] += r;
        RfromTPR(o->Rc[frame], o->Rca[frame], o->is_object);
    } else {
        Q.FromXYZ(r);
        R.Mul(Q, o->Rc[frame]);
        o->Rc[frame] = R;
    }
    if (solveFocal) L->sclrat[frame] += step * x.data[n - 1];
    return m * step < 1e-6 ? 1 : 0;
}

double Crank::RMSErr(int obj, int frame, int mode) {
    ObjTrace* o = object[obj];
    LensTrace* L = o->lens;
    if (L->isVR) return RMSVRErr(obj, frame, mode);
    FrameProjection fp(o, frame, 1.0);
    PolishLens lens(L, frame);
    const double a = L->aspect;
    const double p = L->anaDist ? L->anaDist->Value(frame) : 0;
    Matrix P(3, 1);
    double E = 0, W = 0;
    for (PtTrace* tk : o->pt) {
        if (!tk->valid || frame >= static_cast<int>(tk->samples.size())) continue;
        const PtSample& obs = tk->samples[frame];
        const double w = obs.weight;
        if (w == 0) continue;
        fp.Local(tk, P);
        double q[3];
        for (int i = 0; i < 3; i++)
            q[i] = fp.Rs(i, 0) * P.data[0] + fp.Rs(i, 1) * P.data[1] + fp.Rs(i, 2) * P.data[2] + fp.t.data[i];
        if (q[2] == 0) continue;
        double qv = q[2];
        if (p != 0 && !tk->isFar) qv = q[2] + p;
        if (qv == 0) continue;
        const PoinT dist = lens.Apply(frame, PoinT(q[0] / q[2], q[1] / qv), fp.f, nullptr);
        const double ex = w * (obs.x - dist.x), ey = w * (obs.y - dist.y) / a;
        E += ex * ex + ey * ey;
        W += w * w;
    }
    return W > 0 ? std::sqrt(E / W) : 0;
}

int Crank::Polish(int obj, int frame, int solveFocal) {
    ObjTrace* o = object[obj];
    LensTrace* L = o->lens;
    if (((!o->pathIsLocked.empty() && want_constraints) || o->rollIsLocked) && !polishingStart) {
        const uint8_t was = o->camValid[frame];
        o->camValid[frame] = 1;
        if (o->rollIsLocked)
            o->EnforceRollLock(-1);
        else
            o->EnforceObjLocks(frame);
        o->camValid[frame] = was;
    }
    const bool angles = !o->Rca.empty();
    Matrix bestR = o->Rc[frame], bestP = o->Pc[frame], bestA(3, 1);
    if (angles) bestA = o->Rca[frame];
    double bestF = L->sclrat[frame];
    auto keep = [&]() {
        bestR = o->Rc[frame];
        bestP = o->Pc[frame];
        if (angles) bestA = o->Rca[frame];
        bestF = L->sclrat[frame];
    };
    auto restore = [&]() {
        o->Rc[frame] = bestR;
        o->Pc[frame] = bestP;
        if (angles) o->Rca[frame] = bestA;
        L->sclrat[frame] = bestF;
    };
    L->MakePartiaLens();
    double best = RMSErr(obj, frame, 1);
    double step = 1.0;
    int reuse = 0;
    for (int it = 0; it < 1000; it++) {
        const int r = L->isVR ? PolishVRStep(step, obj, frame, &polishCache, reuse)
                              : PolishStep(step, obj, frame, solveFocal, &polishCache, reuse);
        if (r > 0) {
            RMSErr(obj, frame, 1);
            L->DropPartiaLens();
            return 1;
        }
        if (r < 0) break;
        const double e = RMSErr(obj, frame, 0);
        if (e > best) {
            step *= 0.3;
            // Giving up or trying a shorter step, the polish goes on from the
            // best pose found: a failed polish leaves no worse pose behind.
            restore();
            if (step < 1e-5) break;
            reuse = 1;
        } else {
            step = std::min(2 * step, 1.0);
            keep();
            best = e;
            reuse = 0;
        }
    }
    L->DropPartiaLens();
    return 0;
}

int Crank::AntiPolish(int obj, int frame) {
    ObjTrace* o = object[obj];
    // The start stands in its own coordinates until the pre-alignment turns
    // it onto the locks: a lock forced on it here turned its camera away
    // from its points (locked on every angle, the start's first frame missed
    // its points by 0.39 of the image where it had met them).
    ToSolvingFormat(obj, frame);
    polishingStart = 1;
    const int ok = Polish(obj, frame, 0);
    polishingStart = 0;
    ToEstimateFormat(obj, frame);
    if (!ok) return 0;
    Matrix Q(3, 3), d(3, 1), e(3, 1), P(3, 1);
    for (int k = 0; k < 9; k++) {
        const double v = o->Rc[frame].data[k];
        Q.data[k] = v > 0.5 ? 1 : (v < -0.5 ? -1 : 0);
    }
    const Matrix& R = o->Rc[frame];
    const Matrix& T = o->Pc[frame];
    for (PtTrace* t : o->pt) {
        if (!t->valid) continue;
        d.Sub(t->pos, T);
        e.Mul(R, d);
        P.TMul(Q, e);
        t->pos = P;
    }
    o->Rc[frame] = Q;
    o->Pc[frame].Zero();
    if (!o->Rca.empty()) TPRfromR(o->Rca[frame], o->Rc[frame], o->is_object);
    return 1;
}
