#pragma once
// Conforming Euler triples to a reference, so that animated angles do not jump
// by whole turns or flip to the equivalent solution from one frame to the next.
// Triples here are in degrees; the extraction and construction of triples
// (radians) are members of Transform.

#include "engine/platform/transform.h"

// Transform::ToZXY and ToYXZ (radians) of only the angles parts asks for
// (bit 0 the first, 1 the second, 2 the third), each the same to the bit;
// the others 0. An angle's arctangent is most of an extraction's cost.
void ToZXYParts(const Transform& t, unsigned parts, Vector& out);
void ToYXZParts(const Transform& t, unsigned parts, Vector& out);

// Order codes as stored with objects: 1 XYZ, 2 ZYX, 3 YXZ, anything else ZXY.
enum EulerOrder { kEulerXYZ = 1, kEulerZYX = 2, kEulerYXZ = 3, kEulerZXY = 4 };

// The triple describing the same rotation as v in that order that lies nearest
// ref. At a gimbal pole the first-applied angle takes the reference's value.
Vector ConformXYZ(const Vector& v, const Vector& ref);
Vector ConformZYX(const Vector& v, const Vector& ref);
Vector ConformZXY(const Vector& v, const Vector& ref);
Vector ConformYXZ(const Vector& v, const Vector& ref);
Vector ConformDegrees(int order, const Vector& v, const Vector& ref);
