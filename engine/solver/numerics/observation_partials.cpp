// One tracker observation linearised for the bundle: its weighted residual
// and the derivative blocks by the tracker's position, the object's pose, the
// pose of the camera a world-posed object is seen through, and the lens.
//
// Position variables are positions divided by the object's world size; the
// rotation variables are small rotations w applied as R <- FromXYZ(w) R, or
// the tilt, pan and roll angles themselves for an object that keeps them.

#include <cmath>

#include "engine/lens/partia_lens.h"
#include "engine/lens/solver_lens_engine.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/partial_cache.h"

namespace {

using M3 = double[9];

// c = a b for row-major 3 x 3.
void Mul3(const double* a, const double* b, double* c) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            c[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

// y = a x.
void MulV3(const double* a, const double* x, double* y) {
    for (int i = 0; i < 3; i++) y[i] = a[3 * i] * x[0] + a[3 * i + 1] * x[1] + a[3 * i + 2] * x[2];
}

// The elementary rotations of Transform::XRot, YRot, ZRot (as stored by
// rows) and, with deriv, their derivatives by the angle.
void Elem(int axis, double a, bool deriv, double* m) {
    const double c = std::cos(a), s = std::sin(a);
    const double cc = deriv ? -s : c, ss = deriv ? c : s;
    for (int k = 0; k < 9; k++) m[k] = 0;
    if (!deriv) m[4 * axis] = 1;
    if (axis == 0) {
        m[4] = cc, m[5] = ss, m[7] = -ss, m[8] = cc;
    } else if (axis == 1) {
        m[0] = cc, m[2] = -ss, m[6] = ss, m[8] = cc;
    } else {
        m[0] = cc, m[1] = ss, m[3] = -ss, m[4] = cc;
    }
}

// Derivative by angle k (tilt, pan, roll) of RfromTPR(angles, object).
void DRfromTPR(const double* ang, int object, int k, double* dR) {
    double a[9], b[9], c[9], ab[9], abc[9];
    if (!object) {
        // Z(roll) X(tilt) Y(pan) X90'.
        Elem(2, ang[2], k == 2, a);
        Elem(0, ang[0], k == 0, b);
        Elem(1, ang[1], k == 1, c);
        Mul3(a, b, ab);
        Mul3(ab, c, abc);
        // X90 has rows (1,0,0), (0,0,-1), (0,1,0); its transpose is its inverse.
        static const double flip[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
        Mul3(abc, flip, dR);
    } else {
        // Y(roll) X(tilt) Z(pan), transposed: Rc is the column form of the
        // world rotation.
        Elem(1, ang[2], k == 2, a);
        Elem(0, ang[0], k == 0, b);
        Elem(2, ang[1], k == 1, c);
        Mul3(a, b, ab);
        Mul3(ab, c, abc);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) dR[3 * i + j] = abc[3 * j + i];
    }
}

// The 2 x 3 undistorted rows of Y: d(u, v)/dq times Y.
void RowsOf(const double* Y, double wA, double wB, double u, double v, double* out) {
    for (int j = 0; j < 3; j++) {
        out[j] = wA * (Y[j] - u * Y[6 + j]);
        out[3 + j] = wB * (Y[3 + j] - v * Y[6 + j]);
    }
}

// Rows of K A for K = diag(k0, k1, -1).
void RowsOfK(const double* K, const double* A, double wA, double wB, double u, double v, double* out) {
    double Y[9];
    for (int j = 0; j < 3; j++) {
        Y[j] = K[0] * A[j];
        Y[3 + j] = K[1] * A[3 + j];
        Y[6 + j] = -A[6 + j];
    }
    RowsOf(Y, wA, wB, u, v, out);
}

// Zeroes column c of a two-row block of width w.
void ZeroCol(double* b, int w, int c) { b[c] = b[w + c] = 0; }

void MaskPose(const ObjTrace* o, int f, int enable, double* pose, int w) {
    if (enable && !o->pathZap.empty()) {
        int z = o->pathZap[f];
        if (!o->pathLock.empty() && w == 6)
            for (int k = 0; k < 3; k++)
                if (z & (1 << k)) ZeroCol(pose, w, 3 + k);
        if (!o->rotateLock.empty())
            for (int k = 0; k < 3; k++)
                if (z & (8 << k)) ZeroCol(pose, w, k);
    }
    if (o->RollHeld(f)) ZeroCol(pose, w, 2);
}

const double* Data(const Matrix& m) { return m.data; }

bool Held(const ObjTrace* o, int f) { return !o->holdCol.empty() && o->holdCol[f] >= 0; }

}  // namespace

void ObjTrace::RotationPartials(int frame, const double* v, double* out) const {
    const ObjTrace* cam = lens ? lens->camera : nullptr;
    double t[9];
    if (!Rca.empty()) {
        double dR[9], col[3];
        for (int k = 0; k < 3; k++) {
            DRfromTPR(Rca[frame].data, is_object, k, dR);
            MulV3(dR, v, col);
            for (int i = 0; i < 3; i++) t[3 * i + k] = col[i];
        }
        if (is_object == 0 || !cam) {
            for (int k = 0; k < 9; k++) out[k] = t[k];
            return;
        }
    } else {
        double m[3];
        MulV3(Data(Rc[frame]), v, m);
        // Skew(m): out w = w x m.
        t[0] = 0, t[1] = m[2], t[2] = -m[1];
        t[3] = -m[2], t[4] = 0, t[5] = m[0];
        t[6] = m[1], t[7] = -m[0], t[8] = 0;
        if (is_object != 2 || !cam) {
            for (int k = 0; k < 9; k++) out[k] = t[k];
            return;
        }
    }
    Mul3(Data(cam->Rc[frame]), t, out);
}

void ObjTrace::RotationPartials(int frame, const Matrix& v, Matrix& out) const {
    RotationPartials(frame, v.data, out.data);
}

bool Crank::Partials(int object, int f, int tracker, SolverLensEngine* engine, PartialCache* cache) {
    ObjTrace* o = this->object[object];
    PtTrace* t = o->pt[tracker];
    if (!t->valid) return false;
    const PtSample& obs = t->samples[f];
    if (obs.weight == 0) return false;
    if (o->frameBlk[f] < 0 || o->frameCol[f] < 0) return false;
    LensTrace* L = o->lens;
    ObjTrace* cam = L->camera;
    if (o->is_object == 2 && !cam) return false;

    const double s = 1.0 / o->wld_scale;
    const double F = L->sclrat[f] * L->gscl;
    const double K[2] = {F, -F * L->aspect};
    const double* X = t->pos.data;
    const double* R = o->Rc[f].data;
    const double* T = o->Pc[f].data;
    const bool far = t->isFar != 0;

    double d[3], M[9], b[3] = {0, 0, 0}, KR[9], q[3];
    if (o->is_object == 0) {
        for (int i = 0; i < 3; i++) d[i] = far ? s * X[i] : s * (X[i] - T[i]);
        for (int k = 0; k < 9; k++) M[k] = R[k];
    } else if (o->is_object == 1) {
        for (int i = 0; i < 3; i++) d[i] = s * X[i];
        for (int k = 0; k < 9; k++) M[k] = R[k];
        for (int i = 0; i < 3; i++) b[i] = s * T[i];
    } else {
        const double* Rm = cam->Rc[f].data;
        const double* Tm = cam->Pc[f].data;
        for (int i = 0; i < 3; i++) d[i] = s * X[i];
        Mul3(Rm, R, M);
        double dt[3] = {T[0] - Tm[0], T[1] - Tm[1], T[2] - Tm[2]};
        MulV3(Rm, dt, b);
        for (int i = 0; i < 3; i++) b[i] *= s;
    }
    // M := K M, b := K b.
    for (int j = 0; j < 3; j++) {
        KR[j] = K[0] * M[j];
        KR[3 + j] = K[1] * M[3 + j];
        KR[6 + j] = -M[6 + j];
    }
    b[0] *= K[0];
    b[1] *= K[1];
    b[2] = -b[2];
    MulV3(KR, d, q);
    for (int i = 0; i < 3; i++) q[i] += b[i];

    // Projection, with the anamorphic distance on the vertical axis.
    const double wA = 1.0 / q[2];
    const double u = wA * q[0];
    double wB = wA, v = wA * q[1];
    double ana[2] = {0, 0};
    const bool anamorphic = L->anaDist && !far;
    if (anamorphic) {
        double dist = L->anaDist->Value(f);
        wB = 1.0 / (dist * s + q[2]);
        v = wB * q[1];
        ana[1] = -v * wB * s;
    }

    // Undistorted rows: point, pose, camera pose.
    double pt[6], pose[12] = {}, cpose[12] = {};
    RowsOf(KR, wA, wB, u, v, pt);
    const int pw = o->tripod ? 3 : 6;
    {
        double rp[9], Y[9];
        o->RotationPartials(f, d, rp);
        for (int j = 0; j < 3; j++) {
            Y[j] = K[0] * rp[j];
            Y[3 + j] = K[1] * rp[3 + j];
            Y[6 + j] = -rp[6 + j];
        }
        double rows[6];
        RowsOf(Y, wA, wB, u, v, rows);
        for (int j = 0; j < 3; j++) {
            pose[j] = rows[j];
            pose[pw + j] = rows[3 + j];
        }
    }
    if (!o->tripod) {
        double rows[6] = {0, 0, 0, 0, 0, 0};
        if (o->is_object == 0) {
            if (!far)
                for (int k = 0; k < 6; k++) rows[k] = -pt[k];
        } else if (o->is_object == 1) {
            static const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            RowsOfK(K, I, wA, wB, u, v, rows);
        } else {
            RowsOfK(K, cam->Rc[f].data, wA, wB, u, v, rows);
        }
        for (int j = 0; j < 3; j++) {
            pose[3 + j] = rows[j];
            pose[pw + 3 + j] = rows[3 + j];
        }
    }
    // Point masks, after the camera's position rows took the unmasked point.
    if (!o->freeze.empty() && o->freeze[f]) {
        for (int k = 0; k < 6; k++) pt[k] = 0;
    } else {
        for (int k = 0; k < 3; k++)
            if (t->pegMask & (1 << k)) ZeroCol(pt, 3, k);
    }
    MaskPose(o, f, enable_constraints, pose, pw);

    bool camPose = false;
    const int cw = cam && cam->tripod ? 3 : 6;
    if (o->is_object == 2 && cam->active && cam->camValid[f] && cam->frameCol[f] >= 0) {
        camPose = true;
        const double* Rm = cam->Rc[f].data;
        const double* Tm = cam->Pc[f].data;
        if (!cam->tripod) {
            double rows[6];
            RowsOfK(K, Rm, wA, wB, u, v, rows);
            for (int j = 0; j < 3; j++) {
                cpose[3 + j] = -rows[j];
                cpose[cw + 3 + j] = -rows[3 + j];
            }
        }
        double RX[3], w3[3], rp[9], Y[9], rows[6];
        MulV3(R, X, RX);
        for (int i = 0; i < 3; i++) w3[i] = s * (RX[i] + T[i] - Tm[i]);
        cam->RotationPartials(f, w3, rp);
        for (int j = 0; j < 3; j++) {
            Y[j] = K[0] * rp[j];
            Y[3 + j] = K[1] * rp[3 + j];
            Y[6 + j] = -rp[6 + j];
        }
        RowsOf(Y, wA, wB, u, v, rows);
        for (int j = 0; j < 3; j++) {
            cpose[j] = rows[j];
            cpose[cw + j] = rows[3 + j];
        }
        MaskPose(cam, f, enable_constraints, cpose, cw);
    }

    // Lens.
    const bool zoom = L->isZoom && L->fovCol[f] >= 0;
    const int gdNum = L->gdCol >= 0 ? L->gdNum : 0;
    Strident lensRow(cache->lensRow().data, 2, gdNum, gdNum > 0 ? gdNum : 1);
    const bool fa = L->faCol[f] >= 0 && L->faNum > 0;
    double fov[2] = {0, 0};
    MStrident<2, 1> fovRow(fov, 1);
    double dd[4];
    MStrident<2, 2> dmat(dd, 2);
    PoinT out;
    const PoinT undist(u, v);
    if (L->partiaLens) {
        lensRow.Zero();
        L->partiaLens->Eval(f, undist, out, dmat, lensRow, fovRow, 0);
    } else {
        double parm[2 * 32] = {};
        const int np = L->nparam < 32 ? L->nparam : 32;
        Strident params(parm, 2, np, np > 0 ? np : 1);
        engine->Eval(f, undist, out, F, dmat, params);
        L->ExpandAdvPartials(f, params, lensRow);
        if (fa) {
            L->ExpandAdvFAPartials(f, params, cache->faRow());
        }
        const double du = dd[0] * u + dd[1] * v, dv = dd[2] * u + dd[3] * v;
        if (L->gsCol >= 0) {
            lensRow(0, L->gsCol) = du / L->gscl;
            lensRow(1, L->gsCol) = dv / L->gscl;
        }
        if (zoom) {
            fov[0] = du / L->sclrat[f];
            fov[1] = dv / L->sclrat[f];
        }
    }
    if (!L->lensLock.empty() && L->lensLock[f] != 0 && L->lensWeight[f] == 0) {
        if (L->gsCol >= 0 && gdNum > 0) lensRow(0, L->gsCol) = lensRow(1, L->gsCol) = 0;
        fov[0] = fov[1] = 0;
    }

    double r[2] = {obs.x - out.x, obs.y - out.y};

    // Chain the undistorted rows through the lens.
    Strident ptV(pt, 2, 3, 3), poseV(pose, 2, pw, pw), cposeV(cpose, 2, cw, cw), anaV(ana, 2, 1, 1);
    ptV.LMul2x2InPlace(dmat);
    poseV.LMul2x2InPlace(dmat);
    if (camPose) cposeV.LMul2x2InPlace(dmat);
    if (anamorphic) {
        anaV.LMul2x2InPlace(dmat);
        if (L->anaDist->faSlot < 0) {
            if (gdNum > 0) L->ExpandParmPartials(L->anaDist, f, anaV, 0, lensRow);
        } else if (fa) {
            L->ExpandFAParmPartials(L->anaDist, f, anaV, 0, cache->faRow());
        }
    }

    // Rolling shutter: the row of the observation is exposed later by
    // rolling x (y + 1) / 2 frames, moving the point along its image velocity.
    if (L->shutCol >= 0 && gdNum > 0) {
        const PtSample* sm = t->samples.data();
        const bool nOk = f + 1 < L->nframe && f + 1 < t->nframe && sm[f + 1].weight != 0;
        const bool pOk = f > 0 && sm[f - 1].weight != 0;
        double hx = 0, hy = 0;
        const bool useP = obs.y < 0 ? pOk : (!nOk && pOk);
        const bool useN = obs.y < 0 ? (!pOk && nOk) : nOk;
        if (useP) {
            hx = obs.x - sm[f - 1].x;
            hy = obs.y - sm[f - 1].y;
        } else if (useN) {
            hx = sm[f + 1].x - obs.x;
            hy = sm[f + 1].y - obs.y;
        }
        const double k = 0.5 * L->rolling;
        const double D = 1 + k * hy;
        const double gx = hx / D, gy = hy / D;
        r[0] -= k * obs.y * gx;
        r[1] -= k * obs.y * gy;
        // d(k y h / D) / d rolling = 0.5 y h / D^2 = g (0.5 y / D).
        const double c = obs.y * 0.5 / D;
        lensRow(0, L->shutCol) = gx * c;
        lensRow(1, L->shutCol) = gy * c;
    }

    // Weights: the horizontal row also carries the aspect.
    const double w = obs.weight * o->partialMultiplier;
    const double w0 = L->aspect * w, w1 = w;
    ptV.Scale2RowsInPlace(w0, w1);
    poseV.Scale2RowsInPlace(w0, w1);
    if (camPose) cposeV.Scale2RowsInPlace(w0, w1);
    if (gdNum > 0) lensRow.Scale2RowsInPlace(w0, w1);
    Strident faV;
    if (fa) {
        faV.Clone(Strident(cache->faRow().data, 2, L->faNum, cache->faRow().cols));
        faV.Scale2RowsInPlace(w0, w1);
    }
    fovRow.Scale2RowsInPlace(w0, w1);
    r[0] *= w0;
    r[1] *= w1;

    // Hand-over (views are re-pointed: Strident assignment copies elements).
    // A held frame keeps its rotation in the frame block and sends
    // its position to the hold's global columns.
    Strident frameViews[4], globViews[3];
    int frameCols[4], globCols[3];
    int nf = 0, ng = 0;
    const bool held = Held(o, f);
    frameViews[nf].Clone(Strident(pose, 2, held ? 3 : pw, pw));
    frameCols[nf++] = o->frameCol[f];
    if (held) {
        globViews[ng].Clone(Strident(pose + 3, 2, 3, pw));
        globCols[ng++] = o->holdCol[f];
    }
    if (camPose) {
        const bool cheld = Held(cam, f);
        frameViews[nf].Clone(Strident(cpose, 2, cheld ? 3 : cw, cw));
        frameCols[nf++] = cam->frameCol[f];
        if (cheld) {
            globViews[ng].Clone(Strident(cpose + 3, 2, 3, cw));
            globCols[ng++] = cam->holdCol[f];
        }
    }
    if (zoom) {
        frameViews[nf].Clone(fovRow);
        frameCols[nf++] = L->fovCol[f];
    }
    if (fa) {
        frameViews[nf].Clone(faV);
        frameCols[nf++] = L->faCol[f];
    }
    if (L->gdCol >= 0 && gdNum > 0) {
        globViews[ng].Clone(lensRow);
        globCols[ng++] = L->gdCol;
    }
    Strident rV(r, 2, 1, 1);
    JtJAccum(o->frameBlk[f], frameViews, frameCols, nf, ptV, t->pCol, globViews, globCols, ng, rV,
             cache->scratchOnly ? nullptr : cache);
    return true;
}
