#include <cmath>

#include "engine/platform/jacobi.h"
#include "engine/solver/driver/pal_group.h"

namespace {

Vector Vec(const double* p) { return Vector(p[0], p[1], p[2]); }

void Put(double* d, const Vector& v) {
    d[0] = v.x;
    d[1] = v.y;
    d[2] = v.z;
}

// The rotation whose rows are u (from a towards b) and two perpendiculars.
Transform PairFrame(const Vector& a, const Vector& b) {
    const Vector u = Normalized(b - a);
    const Vector h = std::fabs(u.y) > std::fabs(u.z) ? Vector(0, 0, 1) : Vector(0, 1, 0);
    const Vector v = Normalized(Cross(u, h));
    const Vector w = Cross(u, v);
    Transform F(1.0);
    F.SetRow(0, u);
    F.SetRow(1, v);
    F.SetRow(2, w);
    F.NoTrans();
    return F;
}

// Starts that, applied before a base, turn about axis (rows of F: the
// axis first) in 10-degree steps; with flips also the half turn that
// reverses the axis.
void AppendTurns(Tab<Vector>& starts, const Transform& F, bool flips) {
    const Transform toFrame = F.Inv();
    starts.Reserve(starts.Count() + 360);
    for (int c = 0; c < 360; c += 10) {
        const double a = c * 0.017453292519943295;
        for (double flip : {0.0, M_PI}) {
            if (flip != 0 && !flips) continue;
            Transform turn;
            turn.FromXYZ(Vector(a, 0, flip));
            const Transform world = toFrame * turn * F;
            Vector angles;
            world.ToXYZ(angles);
            starts.Append(angles);
        }
    }
}

// The direction of a list of points that all lie on one line (within a
// thousandth of their extent), else false; coincident points have none.
bool LineOf(const Tab<Vector>& pts, Vector& dir) {
    const int n = pts.Count();
    if (n < 2) return false;
    auto farthest = [&](const Vector& from) {
        int k = 0;
        for (int i = 1; i < n; i++)
            if (Length(pts[i] - from) > Length(pts[k] - from)) k = i;
        return pts[k];
    };
    const Vector a = farthest(pts[0]), b = farthest(a);
    const double span = Length(b - a);
    if (!(span > 0)) return false;
    const Vector u = (b - a) / span;
    for (int i = 0; i < n; i++)
        if (!(Length(Cross(pts[i] - a, u)) <= 1e-3 * span)) return false;
    dir = u;
    return true;
}

}  // namespace

int PALGroup::SpecialCase(Tab<Vector>& starts, Transform& base) {
    if (elems.empty()) return 0;
    double S = 0;
    int n = 0;
    Tab<Vector> src, dst;
    for (const PALElem& e : elems) {
        if (e.isFar || e.isRow) continue;
        if (e.lockBits == -2) {
            const double d = Length(Vec(e.p) - Vec(e.q));
            if (e.twoPoint && d > 0 && e.dist > 0) {
                S += std::log(e.dist / d);
                n++;
            }
        } else if (!e.twoPoint && (e.lockBits & 7) == 7) {
            src.Append(Vec(e.p));
            dst.Append(Vec(e.q));
        }
    }
    const int k = src.Count();
    if (k >= 3) {
        hintFlags = -1;
        Vector srcLine, dstLine;
        const bool srcOnLine = LineOf(src, srcLine), dstOnLine = LineOf(dst, dstLine);
        Vector cs(0, 0, 0), cd(0, 0, 0);
        double s = 1;
        if (!EigenMatch(src, dst, cs, base, &s, cd)) {
            starts.Append(Vector(0, 0, 0));
            return 0;
        }
        Put(cP, cs);
        Put(cT, cd);
        startScale = s;
        if (!srcOnLine && !dstOnLine) {
            starts.Append(Vector(0, 0, 0));
            return 1;
        }
        // Points on one line fix no turn about it: the fit's turn is any of
        // them, so every turn is searched and the other constraints choose.
        const Vector axis = srcOnLine ? srcLine : MapNoTrans(dstLine, base.Flip());
        AppendTurns(starts, PairFrame(Vector(0, 0, 0), axis), false);
        return 1;
    }
    if (k == 2) {
        const Vector P1 = src[0], P2 = src[1], Q1 = dst[0], Q2 = dst[1];
        const double dP = Length(P1 - P2), dQ = Length(Q1 - Q2);
        if (dP != 0 && dQ != 0) {
            const Transform FP = PairFrame(P1, P2), FQ = PairFrame(Q1, Q2);
            const Transform toFrame = FP.Inv();
            base = toFrame * FQ;
            base.NoTrans();
            // Each start is applied before the base, so a turn about the pair's
            // own axis (x of its frame) is taken into the frame and back out:
            // the pair's direction then still meets the target's (or its
            // reverse, for the half turn about the frame's z).
            AppendTurns(starts, FP, true);
            Put(cP, (P1 + P2) * 0.5);
            Put(cT, (Q1 + Q2) * 0.5);
            startScale = n == 0 ? dQ / dP : std::exp((std::log(dQ / dP) + S) / (n + 1));
            return 1;
        }
    }
    if (k >= 1) {
        Put(cP, src[0]);
        Put(cT, dst[0]);
    }
    if (n > 0) startScale = std::exp(S / n);
    return 0;
}

int EigenMatch(Tab<Vector>& src, Tab<Vector>& dst, Vector& cSrc, Transform& R, double* scale, Vector& cDst) {
    const int m = std::min(src.Count(), dst.Count());
    Vector cs(0, 0, 0), cd(0, 0, 0);
    for (int i = 0; i < m; i++) {
        cs += src[i];
        cd += dst[i];
    }
    if (m > 0) {
        cs = cs / m;
        cd = cd / m;
    }
    double ss = 0, sd = 0;
    for (int i = 0; i < m; i++) {
        src[i] = src[i] - cs;
        dst[i] = dst[i] - cd;
        ss += Dot(src[i], src[i]);
        sd += Dot(dst[i], dst[i]);
    }
    double s = 1;
    if (scale) {
        // Coincident sources leave the size unknown: keep it rather than divide by zero.
        s = ss > 0 ? std::sqrt(sd / ss) : 1;
        for (int i = 0; i < m; i++) src[i] = src[i] * s;
    }
    double M[3][3] = {};
    for (int i = 0; i < m; i++) {
        const double a[3] = {src[i].x, src[i].y, src[i].z};
        const double b[3] = {dst[i].x, dst[i].y, dst[i].z};
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) M[r][c] += a[r] * b[c];
    }
    const double xx = M[0][0], xy = M[0][1], xz = M[0][2];
    const double yx = M[1][0], yy = M[1][1], yz = M[1][2];
    const double zx = M[2][0], zy = M[2][1], zz = M[2][2];
    double N[16] = {xx + yy + zz, yz - zy,      zx - xz,      xy - yx,  //
                    yz - zy,      xx - yy - zz, xy + yx,      zx + xz,  //
                    zx - xz,      xy + yx,      yy - xx - zz, yz + zy,  //
                    xy - yx,      zx + xz,      yz + zy,      zz - xx - yy};
    double d[4], V[16];
    if (!JacobiEigen(N, 4, 4, d, V)) return 0;
    int pick = -1;
    double top = -1;
    for (int k = 0; k < 4; k++)
        if (d[k] > top) {
            top = d[k];
            pick = k;
        }
    if (pick < 0) return 0;
    const double q0 = V[0 * 4 + pick], q1 = V[1 * 4 + pick], q2 = V[2 * 4 + pick], q3 = V[3 * 4 + pick];
    // The quaternion's matrix turns src into dst as columns (dst = Q src);
    // points here are rows multiplied by the block, so the block is its
    // transpose, else the fit would hand back the inverse turn.
    const double Q[3][3] = {
        {q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 - q0 * q3), 2 * (q1 * q3 + q0 * q2)},
        {2 * (q2 * q1 + q0 * q3), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3, 2 * (q2 * q3 - q0 * q1)},
        {2 * (q3 * q1 - q0 * q2), 2 * (q3 * q2 + q0 * q1), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3}};
    R.SetIdentity();
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) R.r[i][j] = Q[j][i];
    R.NoTrans();
    cSrc = cs;
    cDst = cd;
    if (scale) *scale = s;
    return 1;
}

void SpecialAxb(Matrix& A, Matrix& x, Matrix& b) {
    for (int k = 0; k < 3; k++) {
        if (A(k, k) == 0) continue;
        const double f = A(3, k) / A(k, k);
        A(3, 3) -= f * A(k, 3);
        b.data[3] -= f * b.data[k];
    }
    if (A(3, 3) != 0)
        for (int k = 0; k < 3; k++) b.data[k] -= A(k, 3) / A(3, 3) * b.data[3];
    for (int k = 0; k < 4; k++) x.data[k] = A(k, k) != 0 ? b.data[k] / A(k, k) : 0;
}
