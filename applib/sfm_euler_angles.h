#pragma once
// Euler angles as four values (three angles, then the order code). The order
// code packs the first axis, the parity, repetition and frame (static or
// rotating axes); code 0 is X then Y then Z about the static axes, that is
// M = Rz(z) * Ry(y) * Rx(x) for column vectors.

#include "applib/gavot_math.h"

namespace SFMEulerAngles {

// Order codes 0..23: code = ((axis * 2 + parity) * 2 + repeat) * 2 + frame,
// with axis 0 x, 1 y, 2 z; parity 1 odd; repeat 1 (x y x); frame 1 rotating.
constexpr int orderCode(int axis, int parity, int repeat, int frame) {
    return ((axis * 2 + parity) * 2 + repeat) * 2 + frame;
}

// Degrees to radians for the three angles; the order code is kept.
Gavot::Vector4 eul_to_radians(const Gavot::Vector4& degrees);
Gavot::Vector4 eul_to_degrees(const Gavot::Vector4& radians);
// The rotation of angles in radians, its order code in w.
Gavot::Matrix33 eul_to_matrix(const Gavot::Vector4& eul);
// Angles in radians of a rotation matrix for the order code; w holds the code.
Gavot::Vector4 eul_from_matrix(const Gavot::Matrix33& m, int order);

}  // namespace SFMEulerAngles
