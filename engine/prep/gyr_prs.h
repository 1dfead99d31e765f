#pragma once
// GyrPRS: a camera rotation of the stabilizer as a Transform (rotation part
// only, row vectors, offset zero), with its encoding as (pan, tilt, roll)
// angles in radians: pan about Y, tilt about X, roll about Z, roll applied
// first.

#include "engine/platform/transform.h"

class GyrPRS : public Transform {
public:
    GyrPRS() = default;
    explicit GyrPRS(const Transform& t) : Transform(t) {}

    // Rotation of the angles (x pan, y tilt, z roll); a scale other than 1
    // multiplies the first two rows.
    void Encode(const Vector& angles, double scale);
    // The angles back, the rows first divided by the first row's length when
    // that differs from 1 by more than 1e-10 (written to scale when given).
    void Decode(Vector& angles, double* scale) const;
    // This = a then b, offset zero.
    void LMul(const Transform& a, const Transform& b);
    // d through the rotation, projected onto the image plane z = -1; (0, 0)
    // when the mapped z is 0.
    PoinT FlatMap(const Vector& d) const;
};
