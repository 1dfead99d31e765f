// A frame's general 3 x 4 projection from trackers with known positions (the
// direct linear transform), and its split into a rotation, a camera centre
// and a focal factor.

#include <cmath>

#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/lens_refresh.h"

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

double Crank::Orthogonalize(const Matrix& P, int, int, double refFocal, Matrix& R, Matrix& S) {
    // P ~ l diag(f, -f a, -1) [Rw | -Rw S] with l > 0 once the sign puts the
    // points in front; the row lengths give l and f, the aspect drops out.
    double len[3];
    for (int i = 0; i < 3; i++) len[i] = std::sqrt(P(i, 0) * P(i, 0) + P(i, 1) * P(i, 1) + P(i, 2) * P(i, 2));
    if (len[2] == 0 || len[0] == 0 || len[1] == 0) return refFocal;
    const double l = len[2];
    const double f = len[0] / l;
    Matrix B(3, 3), U(3, 3), W(3, 1), V(3, 3);
    for (int j = 0; j < 3; j++) {
        B(0, j) = P(0, j) / len[0];
        B(1, j) = -P(1, j) / len[1];
        B(2, j) = -P(2, j) / len[2];
    }
    // The nearest rotation to the three scaled rows.
    if (B.SVD(U, W, V) != -1) return refFocal;
    R.DimAtLeast(3, 3);
    R.MulT(U, V);
    double det = R(0, 0) * (R(1, 1) * R(2, 2) - R(1, 2) * R(2, 1)) -
                 R(0, 1) * (R(1, 0) * R(2, 2) - R(1, 2) * R(2, 0)) +
                 R(0, 2) * (R(1, 0) * R(2, 1) - R(1, 1) * R(2, 0));
    if (det < 0) {
        for (int i = 0; i < 3; i++) U(i, 2) = -U(i, 2);
        R.MulT(U, V);
    }
    // Centre: the null space of P, -M^-1 p4.
    Matrix M(3, 3), Mi(3, 3), p4(3, 1);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) M(i, j) = P(i, j);
        p4.data[i] = P(i, 3);
    }
    Mi.Inv3x3(M);
    S.DimAtLeast(3, 1);
    S.Mul(Mi, p4);
    S.Neg(S);
    return f > 0 ? f : refFocal;
}
