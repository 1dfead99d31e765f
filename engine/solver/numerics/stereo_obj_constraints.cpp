// Pose agreement of a moving object tracked in both eyes of a stereo rig:
// the left-eye and right-eye traces describe one physical object, so their
// world poses must match at every frame.

#include <algorithm>
#include <cmath>

#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"

namespace {

// Rm^T v for a row-major 3 x 3 Rm.
void MulT(const double* R, const double* v, double* out) {
    for (int i = 0; i < 3; i++) out[i] = R[i] * v[0] + R[3 + i] * v[1] + R[6 + i] * v[2];
}

// World rotation (row-major) and position of a moving-object trace.
void WorldPose(const ObjTrace* X, const ObjTrace* cam, int i, double W[9], double p[3]) {
    const double* R = X->Rc[i].data;
    const double* P = X->Pc[i].data;
    if (X->is_object == 2 || !cam) {
        for (int k = 0; k < 9; k++) W[k] = R[k];
        for (int k = 0; k < 3; k++) p[k] = P[k];
        return;
    }
    const double* Rm = cam->Rc[i].data;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) W[3 * r + c] = Rm[r] * R[c] + Rm[3 + r] * R[3 + c] + Rm[6 + r] * R[6 + c];
    MulT(Rm, P, p);
    for (int k = 0; k < 3; k++) p[k] += cam->Pc[i].data[k];
}

bool FrameUsable(const ObjTrace* A, const ObjTrace* B, const ObjTrace* camA, const ObjTrace* camB, int i) {
    if (i >= A->nframe || i >= B->nframe || !A->camValid[i] || !B->camValid[i]) return false;
    for (const ObjTrace* c : {camA, camB})
        if (!c || ((i >= c->nframe || !c->camValid[i]) && c->seed_mode != 7)) return false;
    return true;
}

// -Rm^T S(v), S(v) w = w x v: the change of Rm^T v under a small turn w of
// the camera, Rm' = (I + [w]x) Rm.
void CameraTurn(const double* Rm, const double v[3], double out[9]) {
    const double S[9] = {0, v[2], -v[1], -v[2], 0, v[0], v[1], -v[0], 0};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            double m = 0;
            for (int q = 0; q < 3; q++) m += Rm[3 * q + r] * S[3 * q + c];
            out[3 * r + c] = -m;
        }
}

}  // namespace

int Crank::StereoObjRows(int obj, int i, int group, double J[4][18], double r[3], int cols[4],
                         int widths[4]) {
    ObjTrace* A = object[obj];
    if (A->stereo != 1 || !A->stereoActive || A->otherEye < 0 || A->otherEye >= nobject) return -1;
    ObjTrace* B = object[A->otherEye];
    if (!B) return -1;
    ObjTrace* camA = A->lens->camera;
    ObjTrace* camB = B->lens->camera;
    if (!FrameUsable(A, B, camA, camB, i)) return -1;
    const int blk = A->frameBlk[i];
    if (blk < 0) return -1;
    const double s = 1.0 / std::max({camA->wld_scale, camB->wld_scale, A->wld_scale, B->wld_scale});
    const ObjTrace* traces[4] = {camA, camB, A, B};
    for (int k = 0; k < 4; k++) {
        const ObjTrace* t = traces[k];
        const bool here = i < t->nframe && t->frameBlk[i] == blk && t->frameCol[i] >= 0;
        cols[k] = here ? t->frameCol[i] : -1;
        // A tripod pose has only its three rotation columns.
        widths[k] = t->tripod ? 3 : 6;
    }
    double WA[9], WB[9], pA[3], pB[3];
    WorldPose(A, camA, i, WA, pA);
    WorldPose(B, camB, i, WB, pB);
    std::fill(&J[0][0], &J[0][0] + 4 * 18, 0.0);

    if (group == 0) {
        // Position rows.
        for (int k = 0; k < 3; k++) r[k] = -s * (pA[k] - pB[k]);
        for (int side = 0; side < 2; side++) {
            const ObjTrace* X = side ? B : A;
            const ObjTrace* cam = side ? camB : camA;
            double* Jc = J[side];
            double* Jo = J[2 + side];
            const double sign = side ? -1.0 : 1.0;
            if (X->is_object == 1) {
                const double* Rm = cam->Rc[i].data;
                double turn[9];
                CameraTurn(Rm, X->Pc[i].data, turn);
                for (int row = 0; row < 3; row++) {
                    for (int c = 0; c < 3; c++) {
                        Jc[6 * row + c] = sign * turn[3 * row + c];
                        Jo[6 * row + 3 + c] = sign * Rm[3 * c + row];
                    }
                    Jc[6 * row + 3 + row] = sign;
                }
            } else {
                for (int row = 0; row < 3; row++) Jo[6 * row + 3 + row] = sign;
            }
        }
        for (int k = 0; k < 4; k++) {
            ClearLockedColumns(traces[k], i, J[k], 3);
            for (int row = 0; row < 3; row++)
                for (int c = 0; c < 6; c++) J[k][6 * row + c] *= s * (c >= 3 ? traces[k]->wld_scale : 1.0);
        }
        return blk;
    }

    // Rotation rows of the object's axis group - 1.
    const int e = group - 1;
    const double ek[3] = {e == 0 ? 1.0 : 0.0, e == 1 ? 1.0 : 0.0, e == 2 ? 1.0 : 0.0};
    for (int k = 0; k < 3; k++) r[k] = WB[3 * k + e] - WA[3 * k + e];
    for (int side = 0; side < 2; side++) {
        const ObjTrace* X = side ? B : A;
        const ObjTrace* cam = side ? camB : camA;
        double* Jc = J[side];
        double* Jo = J[2 + side];
        const double sign = side ? -1.0 : 1.0;
        // The change of R ek, seen from the camera: a world-posed object's
        // partials carry its camera's rotation (the observation's chain), so
        // Rm^T takes it off again there, and turns a camera-relative one's
        // into the world.
        double rp[9];
        X->RotationPartials(i, ek, rp);
        const double* Rm = cam->Rc[i].data;
        for (int row = 0; row < 3; row++)
            for (int c = 0; c < 3; c++) {
                double m = 0;
                for (int q = 0; q < 3; q++) m += Rm[3 * q + row] * rp[3 * q + c];
                Jo[6 * row + c] = sign * m;
            }
        if (X->is_object == 1) {
            const double* R = X->Rc[i].data;
            const double Rek[3] = {R[e], R[3 + e], R[6 + e]};
            double turn[9];
            CameraTurn(Rm, Rek, turn);
            for (int row = 0; row < 3; row++)
                for (int c = 0; c < 3; c++) Jc[6 * row + c] = sign * turn[3 * row + c];
        }
    }
    for (int k = 0; k < 4; k++) ClearLockedColumns(traces[k], i, J[k], 3);
    return blk;
}

void Crank::InsertStereoObjConstraint(int obj, int i) {
    double J[4][18], r[3];
    int cols[4], widths[4];
    const double* Jp[4] = {J[0], J[1], J[2], J[3]};
    for (int group = 0; group < 4; group++) {
        const int blk = StereoObjRows(obj, i, group, J, r, cols, widths);
        if (blk < 0) return;
        InsertStereoObjCns(blk, cols, widths, Jp, r);
    }
}

void Crank::InsertStereoObjCns(int blk, const int cols[4], const int widths[4], const double* const J[4],
                               const double r[3]) {
    Matrix& D = blockDiag[blk];
    double* b = blockRhs[blk].data;
    for (int x = 0; x < 4; x++) {
        if (cols[x] < 0) continue;
        for (int y = 0; y < 4; y++) {
            if (cols[y] < 0) continue;
            for (int p = 0; p < widths[x]; p++)
                for (int q = 0; q < widths[y]; q++) {
                    double v = 0;
                    for (int row = 0; row < 3; row++) v += J[x][6 * row + p] * J[y][6 * row + q];
                    D(cols[x] + p, cols[y] + q) += v;
                }
        }
        for (int p = 0; p < widths[x]; p++) {
            double v = 0;
            for (int row = 0; row < 3; row++) v += J[x][6 * row + p] * r[row];
            b[cols[x] + p] += v;
        }
    }
}

void Crank::ComputeStereoObjError(int obj, double* sumSq, double* sumW) {
    ObjTrace* A = object[obj];
    if (A->stereo != 1 || !A->stereoActive || A->otherEye < 0 || A->otherEye >= nobject) return;
    ObjTrace* B = object[A->otherEye];
    if (!B) return;
    ObjTrace* camA = A->lens->camera;
    ObjTrace* camB = B->lens->camera;
    if (!camA || !camB) return;
    const double s = 1.0 / std::max({camA->wld_scale, camB->wld_scale, A->wld_scale, B->wld_scale});
    double sq = 0, w = 0;
    for (int i = 0; i < A->nframe; i++) {
        if (!FrameUsable(A, B, camA, camB, i)) continue;
        double WA[9], WB[9], pA[3], pB[3];
        WorldPose(A, camA, i, WA, pA);
        WorldPose(B, camB, i, WB, pB);
        for (int k = 0; k < 3; k++) sq += (s * (pA[k] - pB[k])) * (s * (pA[k] - pB[k]));
        for (int k = 0; k < 9; k++) sq += (WA[k] - WB[k]) * (WA[k] - WB[k]);
        w += 12;
    }
    *sumSq += sq;
    *sumW += w;
}
