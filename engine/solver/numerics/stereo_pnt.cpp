// One 3-D position for a tracker and its linked tracker in the other eye of
// a stereo pair, from the samples of both on every frame where their cameras
// are solved: the pegged position, a far direction at the world size, or a
// reweighted linear triangulation.

#include <algorithm>
#include <cmath>

#include "engine/solver/driver/crank.h"
#include "engine/solver/driver/lens_trace.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/solver/numerics/lens_refresh.h"

namespace {

// One eye: its object, tracker and lens engine.
struct Eye {
    ObjTrace* o;
    PtTrace* t;
    LensTrace* L;
    LensRefresh* lr;
    bool Usable(int f) const {
        return f < o->nframe && f < static_cast<int>(t->samples.size()) && t->samples[f].weight != 0 &&
               o->camValid[f];
    }
    double Weight(int f) const { return t->samples[f].weight; }
    double AnaDistance(int f) const { return L->anaDist ? L->anaDist->Value(f) : 0.0; }
};

// The camera matrix Q (row-major; row 2 gives the depth) of an eye on f, and
// the centre O (centre form) or the offset V (offset form).
bool CameraMatrix(const Eye& e, int f, double s, double Q[9], double OV[3]) {
    const double k[3] = {s, -s * e.L->aspect, -1.0};
    const double* R = e.o->Rc[f].data;
    const double* T = e.o->Pc[f].data;
    double M[9];
    if (e.o->is_object == 2 && e.L->camera) {
        const double* RK = e.L->camera->Rc[f].data;
        const double* TK = e.L->camera->Pc[f].data;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                M[3 * i + j] = RK[3 * i] * R[j] + RK[3 * i + 1] * R[3 + j] + RK[3 * i + 2] * R[6 + j];
        const double d[3] = {T[0] - TK[0], T[1] - TK[1], T[2] - TK[2]};
        for (int i = 0; i < 3; i++) OV[i] = RK[3 * i] * d[0] + RK[3 * i + 1] * d[1] + RK[3 * i + 2] * d[2];
    } else {
        for (int i = 0; i < 9; i++) M[i] = R[i];
        for (int i = 0; i < 3; i++) OV[i] = T[i];
    }
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) Q[3 * i + j] = k[i] * M[3 * i + j];
    return e.o->is_object == 0;
}

double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void SetPos(PtTrace* t, const double X[3]) {
    for (int k = 0; k < 3; k++) t->pos.data[k] = X[k];
    t->valid = 1;
}

}  // namespace

int Crank::EstimStereoPnt(int objA, PtTrace* t1, int objB, PtTrace* t2, EstimPntCache*) {
    if (objA < 0 || objA >= nobject || objB < 0 || objB >= nobject || !object[objA] || !object[objB])
        return 0;
    if (!t1 || !t2 || t1->disable || t2->disable) return 0;
    ObjTrace* A = object[objA];
    ObjTrace* B = object[objB];
    const int nf = A->nframe;
    auto bothSeen = [&](int f) {
        return f < B->nframe && f < static_cast<int>(t1->samples.size()) &&
               f < static_cast<int>(t2->samples.size()) && t1->samples[f].weight != 0 &&
               t2->samples[f].weight != 0 && A->camValid[f] && B->camValid[f];
    };

    // Pegged: the constraint position, t1's first.
    for (PtTrace* peg : {t1, t2})
        if ((peg->pegMask & 7) == 7) {
            int first = -1;
            for (int f = 0; f < nf && first < 0; f++)
                if (bothSeen(f)) first = f;
            for (PtTrace* t : {t1, t2}) {
                SetPos(t, peg->cons.data);
                t->sampleFrame = first;
            }
            return 1;
        }

    LensRefresh lrA(A->lens), lrB(B->lens);
    const Eye eyes[2] = {{A, t1, A->lens, &lrA}, {B, t2, B->lens, &lrB}};

    if (t1->isFar) {
        double sum[3] = {0, 0, 0};
        int n = 0;
        for (int f = 0; f < nf; f++)
            for (const Eye& e : eyes) {
                if (!e.Usable(f)) continue;
                e.lr->At(f);
                const double s = e.lr->Focal(f), a = e.L->aspect;
                const PoinT u = e.lr->eng.LensRemove(PoinT(e.t->samples[f].x, e.t->samples[f].y), s, nullptr);
                const double w = e.Weight(f);
                const double v[3] = {w * u.x / s, -w * u.y / (s * a), -w};
                const double* R = e.o->Rc[f].data;
                for (int k = 0; k < 3; k++) sum[k] += R[k] * v[0] + R[3 + k] * v[1] + R[6 + k] * v[2];
                n++;
            }
        if (n == 0) return 0;
        const double len = std::sqrt(Dot3(sum, sum));
        if (len != 0)
            for (double& c : sum) c *= A->wld_scale / len;
        SetPos(t1, sum);
        SetPos(t2, sum);
        return 1;
    }

    double X[3] = {0, 0, 0};
    int neg = 0, first = -1, nPos = 0;
    double lo[3], hi[3], sumScale = 0;
    for (int pass = 0; pass < 3; pass++) {
        Matrix N(3, 3), g(3, 1), sol(3, 1);
        N.Zero();
        g.Zero();
        int rows = 0;
        neg = 0;
        first = -1;
        nPos = 0;
        sumScale = 0;
        for (int k = 0; k < 3; k++) lo[k] = hi[k] = 0;
        for (int f = 0; f < nf; f++) {
            bool ended = false;
            for (const Eye& e : eyes) {
                if (!e.Usable(f)) continue;
                const double w = e.Weight(f);
                const double d = e.AnaDistance(f);
                const double* P = e.o->Pc[f].data;
                for (int k = 0; k < 3; k++) {
                    lo[k] = nPos ? std::min(lo[k], P[k]) : P[k];
                    hi[k] = nPos ? std::max(hi[k], P[k]) : P[k];
                }
                nPos++;
                e.lr->At(f);
                const double s = e.lr->Focal(f), a = e.L->aspect;
                sumScale += s;
                double Q[9], OV[3];
                const bool centre = CameraMatrix(e, f, s, Q, OV);
                double wx, wy;
                if (pass == 0) {
                    wx = w * a;
                    wy = w;
                } else {
                    double z;
                    if (centre) {
                        const double dx[3] = {X[0] - OV[0], X[1] - OV[1], X[2] - OV[2]};
                        z = Dot3(Q + 6, dx);
                    } else {
                        z = Dot3(Q + 6, X) - OV[2];
                    }
                    if (z == 0) {
                        ended = true;
                        break;
                    }
                    if (z < 0) neg++;
                    if (d != 0) {
                        const double z2 = z + d;
                        if (z2 == 0) {
                            ended = true;
                            break;
                        }
                        if (z2 < 0) neg++;
                        wx = a * w / z;
                        wy = w / z2;
                    } else {
                        wy = w / z;
                        wx = a * wy;
                    }
                }
                const PoinT u = e.lr->eng.LensRemove(PoinT(e.t->samples[f].x, e.t->samples[f].y), s, nullptr);
                double rx[3], ry[3];
                for (int k = 0; k < 3; k++) {
                    rx[k] = wx * (Q[k] - u.x * Q[6 + k]);
                    ry[k] = wy * (Q[3 + k] - u.y * Q[6 + k]);
                }
                double bx, by;
                if (centre) {
                    bx = Dot3(rx, OV);
                    by = Dot3(ry, OV) + wy * u.y * d;
                } else {
                    bx = -wx * (u.x * OV[2] + s * OV[0]);
                    by = wy * (u.y * (d - OV[2]) + s * a * OV[1]);
                }
                for (int i = 0; i < 3; i++) {
                    for (int j = 0; j < 3; j++) N(i, j) += rx[i] * rx[j] + ry[i] * ry[j];
                    g.data[i] += bx * rx[i] + by * ry[i];
                }
                rows += 2;
            }
            if (ended) continue;
            if (first < 0 && bothSeen(f)) first = f;
        }
        if (rows < 4 || N.Axb(sol, g, -1e-6, nullptr) < 0) return 0;
        for (int k = 0; k < 3; k++) X[k] = sol.data[k];
    }

    for (int k = 0; k < 3; k++) {
        if (t1->pegMask & (1 << k)) X[k] = t1->cons.data[k];
        if (t2->pegMask & (1 << k)) X[k] = t2->cons.data[k];
    }
    if (neg) return 0;
    const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    if (extent != 0 && nPos != 0) {
        const double half = std::atan(1.0 / (sumScale / nPos));
        const double limit = A->lens->img_width * extent / (2 * half);
        double dist2 = 0;
        for (int k = 0; k < 3; k++) {
            const double c = X[k] - 0.5 * (lo[k] + hi[k]);
            dist2 += c * c;
        }
        if (std::sqrt(dist2) > limit) return 0;
    }
    for (PtTrace* t : {t1, t2}) {
        SetPos(t, X);
        t->sampleFrame = first;
    }
    return 1;
}
