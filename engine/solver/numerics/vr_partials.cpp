// One tracker observation of a 360-degree lens linearised for the bundle:
// the error is the predicted direction's offset from the observed ray on the
// sphere's tangent plane there, so no lens columns take part. Variables are
// those of the flat observation partials (positions over the world size,
// small world-side rotations or the object's angles).

#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/partial_cache.h"
#include "engine/solver/numerics/strident.h"
#include "engine/solver/numerics/vr_rays.h"

namespace {

void ZeroCol(double* b, int w, int c) { b[c] = b[w + c] = 0; }

void MaskPose(const ObjTrace* o, int f, int enable, double* pose, int w) {
    if (enable && !o->pathZap.empty()) {
        const int z = o->pathZap[f];
        if (!o->pathLock.empty() && w == 6)
            for (int k = 0; k < 3; k++)
                if (z & (1 << k)) ZeroCol(pose, w, 3 + k);
        if (!o->rotateLock.empty())
            for (int k = 0; k < 3; k++)
                if (z & (8 << k)) ZeroCol(pose, w, k);
    }
    if (o->RollHeld(f)) ZeroCol(pose, w, 2);
}

bool Held(const ObjTrace* o, int f) { return !o->holdCol.empty() && o->holdCol[f] >= 0; }

// Row k of the block g_k A for the two direction rows g (2 x 3) and a 3 x w
// matrix A (row-major), written at column c0 of a block of width w.
void RowsTimes(const double g[2][3], const double* A, int acols, double scale, double* out, int w, int c0) {
    for (int k = 0; k < 2; k++)
        for (int j = 0; j < acols; j++)
            out[k * w + c0 + j] =
                scale * (g[k][0] * A[j] + g[k][1] * A[acols + j] + g[k][2] * A[2 * acols + j]);
}

}  // namespace

bool Crank::VRPartials(int object, int f, int tracker, PartialCache* cache) {
    ObjTrace* o = this->object[object];
    PtTrace* t = o->pt[tracker];
    if (!t->valid) return false;
    const PtSample& obs = t->samples[f];
    if (obs.weight == 0) return false;
    if (o->frameBlk[f] < 0 || o->frameCol[f] < 0) return false;
    ObjTrace* cam = o->lens->camera;
    if (o->is_object == 2 && !cam) return false;

    const double* X = t->pos.data;
    const double* R = o->Rc[f].data;
    const double* T = o->Pc[f].data;
    const bool far = o->is_object == 0 && t->isFar;
    const double ws = o->wld_scale;

    double m[3], e[2][3], p[3] = {0, 0, 0};
    vr::SampleRay(obs, m);
    vr::TangentBasis(m, e[0], e[1]);
    vr::CameraPoint(o, f, X, far, p);
    const double len = std::sqrt(vr::Dot3(p, p));
    // A tracker predicted at the camera centre has no direction to compare.
    if (len == 0) return false;
    double g[2][3];
    vr::DirectionRow(p, e[0], g[0]);
    vr::DirectionRow(p, e[1], g[1]);
    double r[2] = {-vr::Dot3(e[0], p) / len, -vr::Dot3(e[1], p) / len};

    // Point: p changes by Q dX with Q = R, or RK R through the camera.
    double Q[9];
    if (o->is_object == 2)
        vr::Mul33(cam->Rc[f].data, R, Q);
    else
        for (int k = 0; k < 9; k++) Q[k] = R[k];
    double pt[6];
    RowsTimes(g, Q, 3, ws, pt, 3, 0);

    const int pw = o->tripod ? 3 : 6;
    double pose[12] = {}, cpose[12] = {};
    {
        double v[3], rp[9];
        for (int i = 0; i < 3; i++) v[i] = o->is_object == 0 && !far ? X[i] - T[i] : X[i];
        o->RotationPartials(f, v, rp);
        RowsTimes(g, rp, 3, 1.0, pose, pw, 0);
    }
    if (!o->tripod) {
        if (o->is_object == 0) {
            if (!far)
                for (int k = 0; k < 2; k++)
                    for (int j = 0; j < 3; j++) pose[k * pw + 3 + j] = -pt[3 * k + j];
        } else if (o->is_object == 1) {
            static const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
            RowsTimes(g, I, 3, ws, pose, pw, 3);
        } else {
            RowsTimes(g, cam->Rc[f].data, 3, ws, pose, pw, 3);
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
        if (!cam->tripod) RowsTimes(g, Rm, 3, -ws, cpose, cw, 3);
        double RX[3], v[3], rp[9];
        vr::MulV(R, X, RX);
        for (int i = 0; i < 3; i++) v[i] = RX[i] + T[i] - Tm[i];
        cam->RotationPartials(f, v, rp);
        RowsTimes(g, rp, 3, 1.0, cpose, cw, 0);
        MaskPose(cam, f, enable_constraints, cpose, cw);
    }

    // Both rows alike: the tangent axes carry no aspect.
    const double w = obs.weight * o->partialMultiplier;
    for (double& v : pt) v *= w;
    for (double& v : pose) v *= w;
    for (double& v : cpose) v *= w;
    r[0] *= w;
    r[1] *= w;

    Strident frameViews[2], globViews[2];
    int frameCols[2], globCols[2];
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
    Strident ptV(pt, 2, 3, 3), rV(r, 2, 1, 1);
    JtJAccum(o->frameBlk[f], frameViews, frameCols, nf, ptV, t->pCol, globViews, globCols, ng, rV,
             cache->scratchOnly ? nullptr : cache);
    return true;
}
