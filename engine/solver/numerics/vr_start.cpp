// The automatic start's figure of merit through a 360-degree lens: every
// tracker seen on both start frames is triangulated from its two rays and
// scored by the angles at which both cameras see the point.

#include <cmath>

#include "engine/solver/numerics/auto_cranker.h"
#include "engine/solver/numerics/vr_rays.h"

namespace {

Vector Ray(const PoinT& s) {
    double m[3];
    vr::SampleRay(s.x, s.y, m);
    return Vector(m[0], m[1], m[2]);
}

Vector UnitOf(const Vector& v) {
    const double l = Length(v);
    return v * (l != 0 ? 1 / l : 0);
}

}  // namespace

double AutoCranker::VREval1(const Vector& p, const Vector& m) {
    const Vector q = UnitOf(p);
    if (Dot(q, m) <= 0) return 1.0;
    const double md[3] = {m.x, m.y, m.z};
    double e1[3], e2[3];
    vr::TangentBasis(md, e1, e2);
    const double a = q.x * e1[0] + q.y * e1[1] + q.z * e1[2];
    const double b = q.x * e2[0] + q.y * e2[1] + q.z * e2[2];
    return a * a + b * b;
}

double AutoCranker::VREval(AutoConfig* c, int allFar) {
    const Vector t = Travel(c->az, c->el);
    Transform R;
    R.FromZXY(Vector(c->ang[0], c->ang[1], c->ang[2]));
    const Transform Ri = R.Inv();
    const size_t n = ptA.size();
    work.resize(n);
    double err = 0;
    for (size_t i = 0; i < n; i++) {
        const Vector r1 = Ray(ptA[i]), r2 = Ray(ptB[i]);
        const Vector d2 = MapNoTrans(r2, Ri);
        Vector X;
        if (allFar || (i < isFar.size() && isFar[i])) {
            X = UnitOf(r1 + d2);
            err += VREval1(X, r1) + VREval1(MapNoTrans(X, R), r2);
        } else {
            // Midpoint of closest approach of s r1 and t + u d2.
            const double a = Dot(d2, d2), b = Dot(r1, r1), cc = Dot(d2, r1);
            const double D = a * b - cc * cc;
            const double iD = D != 0 ? 1 / D : 0;
            const double rt = Dot(r1, t), dt = Dot(d2, t);
            const double s = (a * rt - dt * cc) * iD;
            const double u = (cc * rt - b * dt) * iD;
            X = (s * r1 + t + u * d2) * 0.5;
            err += VREval1(X, r1) + VREval1(MapNoTrans(X - t, R), r2);
        }
        work[i] = X;
    }
    return n ? std::sqrt(err / static_cast<double>(n)) : 0;
}
