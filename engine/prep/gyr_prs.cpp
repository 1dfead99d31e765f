/*
 * Turns pan, tilt and roll into a rotation and back, swapping pan and tilt at the ZXY calls, and
 * chains or projects such rotations.
 */
#include "engine/prep/gyr_prs.h"

#include <cmath>

void GyrPRS::Encode(const Vector& angles, double scale) {
    FromZXY(Vector{angles.y, angles.x, angles.z});
    if (scale != 1)
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < 3; j++) r[i][j] *= scale;
}

void GyrPRS::Decode(Vector& angles, double* scale) const {
    Transform m = *this;
    const double d = Length(m.Row(0));
    if (std::fabs(d - 1) > 1e-10)
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) m.r[i][j] /= d;
    Vector a;
    m.ToZXY(a);
    angles = Vector{a.y, a.x, a.z};
    if (scale) *scale = d;
}

void GyrPRS::LMul(const Transform& a, const Transform& b) {
    // Built in a local, so a or b may be this same object.
    Transform p;
    for (int i = 0; i < 3; i++) p.SetRow(i, MapNoTrans(a.Row(i), b));
    *static_cast<Transform*>(this) = p;
}

PoinT GyrPRS::FlatMap(const Vector& d) const {
    Vector m = MapNoTrans(d, *this);
    if (m.z == 0) return {0, 0};
    // A mapped (1, 2, -4) gives k = 0.25 and the point (0.25, 0.5).
    const double k = -1 / m.z;
    return {m.x * k, m.y * k};
}
