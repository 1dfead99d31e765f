// A frame's general 3 x 4 projection from trackers with known positions (the
// direct linear transform), and its split into a rotation, a camera centre
// and a focal factor: a direct decomposition refined by damped Gauss-Newton
// steps on 14 values (the 3 x 3 part, three translation terms, two focal
// scales) that weigh the trackers' reprojection against soft constraints
// making the 3 x 3 part a rotation and the focal scales agree with the aspect.

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/lens_refresh.h"

namespace {

// Whether the trackers the estimate uses at the frame span space. On one
// plane n . X = d they leave the projection undetermined: adding any
// multiple of (n, -d) to a row of the matrix changes no image, so the null
// space has four dimensions and the vector taken is mostly none of the
// camera's.
bool OffOnePlane(const ObjTrace* o, int frame) {
    std::vector<Vector> p;
    Vector mean(0, 0, 0);
    for (const PtTrace* t : o->pt) {
        if (!t->valid || frame >= static_cast<int>(t->samples.size()) || t->samples[frame].weight == 0)
            continue;
        p.push_back(V3(t->pos));
        mean += p.back();
    }
    if (p.empty()) return false;
    mean *= 1.0 / double(p.size());
    Matrix M(static_cast<int64_t>(p.size()), 3);
    for (size_t i = 0; i < p.size(); i++) {
        const Vector d = p[i] - mean;
        M(int64_t(i), 0) = d.x, M(int64_t(i), 1) = d.y, M(int64_t(i), 2) = d.z;
    }
    // Relative to the largest spread: only rounding is left off a plane.
    return M.Rank(-1e-9) == 3;
}

}  // namespace

int Crank::EstimGenCam(int obj, int frame, Matrix& out) {
    if (obj < 0 || obj >= nobject || !object[obj]) return 0;
    ObjTrace* o = object[obj];
    if (frame < 0 || frame >= o->nframe) return 0;
    const int np = o->pt.Count();
    if (np < 6) return 0;
    Matrix A(2 * static_cast<int64_t>(np), 12), x(12, 1);
    A.Zero();
    LensRefresh lr(o->lens);
    lr.At(frame);
    int rows = 0;
    const PtTrace* last = nullptr;
    for (PtTrace* t : o->pt) {
        if (!t->valid || frame >= static_cast<int>(t->samples.size()) || t->samples[frame].weight == 0)
            continue;
        PoinT u = lr.eng.LensRemove(PoinT(t->samples[frame].x, t->samples[frame].y), 1.0, nullptr);
        const double X = t->pos.data[0], Y = t->pos.data[1], Z = t->pos.data[2];
        double* r0 = A.data + rows * 12;
        double* r1 = r0 + 12;
        const double p[4] = {X, Y, Z, 1};
        for (int k = 0; k < 4; k++) {
            r0[k] = p[k];
            r0[8 + k] = -u.x * p[k];
            r1[4 + k] = p[k];
            r1[8 + k] = -u.y * p[k];
        }
        rows += 2;
        last = t;
    }
    if (rows < 12) return 0;
    if (!OffOnePlane(o, frame)) return 0;
    A.DimDown(rows, 12);
    if (A.NullVec(x) < 0) return 0;
    x.Reshape(3, 4);
    const double depth =
        x(2, 0) * last->pos.data[0] + x(2, 1) * last->pos.data[1] + x(2, 2) * last->pos.data[2] + x(2, 3);
    if (depth < 0) x.Neg(x);
    x.Print("General transform matrix", 1.0);
    out.DimAtLeast(3, 4);
    out = x;
    return 1;
}

void Crank::FindCenter(const Matrix& P, Matrix& out) {
    Matrix M(3, 3), Mi(3, 3), p4(3, 1);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) M(i, j) = P(i, j);
        p4.data[i] = P(i, 3);
    }
    Mi.Inv3x3(M);
    out.DimAtLeast(3, 1);
    out.Mul(Mi, p4);
    out.Neg(out);
}

namespace {

// Value index of row r, column c of the 3 x 3 part (stored by columns).
inline int Q(int r, int c) { return 3 * c + r; }

double RowDot(const double* q, int r, const double* X) {
    return q[Q(r, 0)] * X[0] + q[Q(r, 1)] * X[1] + q[Q(r, 2)] * X[2];
}

}  // namespace

double Crank::OrthogStep(const Matrix& values, Matrix& step, int obj, int frame) {
    ObjTrace* o = object[obj];
    LensTrace* L = o->lens;
    const double* q = values.data;
    const int np = o->pt.Count();
    Matrix J(2 * static_cast<int64_t>(np) + 7, 14), r(2 * static_cast<int64_t>(np) + 7, 1);
    J.Zero();
    r.Zero();
    step.DimAtLeast(14, 1);
    step.Zero();
    LensRefresh lr(L);
    lr.At(frame);
    int rows = 0;
    for (PtTrace* t : o->pt) {
        if (!t->valid || frame >= static_cast<int>(t->samples.size()) || t->samples[frame].weight == 0)
            continue;
        const PoinT obs = lr.eng.LensRemove(PoinT(t->samples[frame].x, t->samples[frame].y), 1.0, nullptr);
        const double* X = t->pos.data;
        const double k = t->isFar ? 0 : 1;
        const double r0 = RowDot(q, 0, X), r1 = RowDot(q, 1, X), r2 = RowDot(q, 2, X);
        const double w = q[11] - r2, u = 1 / w;
        const double x = (q[12] * r0 + q[9]) * u, y = (q[13] * r1 + q[10]) * u;
        double* jx = J.data + rows * 14;
        double* jy = jx + 14;
        for (int c = 0; c < 3; c++) {
            jx[Q(0, c)] = q[12] * u * X[c];
            jx[Q(2, c)] = x * u * X[c];
            jy[Q(1, c)] = q[13] * u * X[c];
            jy[Q(2, c)] = y * u * X[c];
        }
        jx[9] = k * u;
        jx[11] = -k * x * u;
        jx[12] = r0 * u;
        jy[10] = k * u;
        jy[11] = -k * y * u;
        jy[13] = r1 * u;
        r.data[rows] = obs.x - x;
        r.data[rows + 1] = obs.y - y;
        rows += 2;
    }
    // The 3 x 3 part held near a rotation, the focal scales tied by the aspect.
    for (int k = 0; k < 3; k++) {
        double* j = J.data + rows * 14;
        double len2 = 0;
        for (int c = 0; c < 3; c++) {
            j[Q(k, c)] = 0.2 * q[Q(k, c)];
            len2 += q[Q(k, c)] * q[Q(k, c)];
        }
        r.data[rows++] = 0.1 * (1 - len2);
    }
    static const int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& pr : kPairs) {
        const int a = pr[0], b = pr[1];
        double* j = J.data + rows * 14;
        double dot = 0;
        for (int i = 0; i < 3; i++) {
            j[3 * a + i] = 0.1 * q[3 * b + i];
            j[3 * b + i] = 0.1 * q[3 * a + i];
            dot += q[3 * a + i] * q[3 * b + i];
        }
        r.data[rows++] = -0.1 * dot;
    }
    {
        double* j = J.data + rows * 14;
        j[12] = -0.1 * L->aspect;
        j[13] = -0.1;
        r.data[rows++] = 0.1 * (L->aspect * q[12] + q[13]);
    }
    J.DimDown(rows, 14);
    r.DimDown(rows, 1);
    double e = 0;
    for (int i = 0; i < rows; i++) e += r.data[i] * r.data[i];
    if (J.Axb(step, r, -1e-6, nullptr) < 0) {
        step.Zero();
        return 0;
    }
    return std::sqrt(e);
}

void Crank::Orthogonalize(Matrix& P, int obj, int frame, double& fov, Matrix& R, Matrix& T) {
    auto rowLen = [&](int i) { return std::sqrt(P(i, 0) * P(i, 0) + P(i, 1) * P(i, 1) + P(i, 2) * P(i, 2)); };
    // A projection with a zero row holds no camera: R and T stay as they are.
    const double s = rowLen(2);
    if (s == 0) return;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++) P(i, j) /= s;
    const double L0 = rowLen(0), L1 = rowLen(1), L2 = rowLen(2);
    if (L0 == 0 || L1 == 0) return;
    Matrix v(14, 1), trial(14, 1), step(14, 1), next(14, 1);
    for (int i = 0; i < 3; i++) v.data[9 + i] = P(i, 3);
    v.data[12] = L0;
    v.data[13] = -L1;
    const double k[3] = {1 / L0, -1 / L1, -1 / L2};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++) P(i, j) *= k[i];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) v.data[Q(r, c)] = P(r, c);

    double E = OrthogStep(v, step, obj, frame), lam = 1;
    for (int it = 0; it < 10000; it++) {
        if (Length(step) * lam <= 1e-6) break;
        // values + lam step (AddScaled would scale the values too).
        trial = v;
        trial.AccScaled(step, lam);
        const double E2 = OrthogStep(trial, next, obj, frame);
        if (E2 > E) {
            lam *= 0.3;
            continue;
        }
        E = E2;
        lam = std::min(1.0, 1.8 * lam);
        v = trial;
        step = next;
    }
    fov = v.data[12];
    Matrix Rq(3, 3), a(3, 1);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) Rq(r, c) = v.data[Q(r, c)];
    a.ToXYZ(Rq);
    R.DimAtLeast(3, 3);
    R.FromXYZ(a);
    const double t[3] = {v.data[9] / v.data[12], v.data[10] / v.data[13], -v.data[11]};
    T.DimAtLeast(3, 1);
    for (int i = 0; i < 3; i++) T.data[i] = -(R(0, i) * t[0] + R(1, i) * t[1] + R(2, i) * t[2]);
}
