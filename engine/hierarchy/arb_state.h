#pragma once
// A hierarchy channel state: X, Y, Z and the three YXZ angles (radians).

#include "engine/platform/transform.h"

inline void ArbStateToTransform(const double state[6], Transform& t) {
    t = Transform(1.0);
    t.FromYXZ(Vector(state[3], state[4], state[5]));
    t.SetOffset(Vector(state[0], state[1], state[2]));
}

// Any scale of t is ignored; channel 6 is not written.
inline void ArbTransformToState(const Transform& t, double state[6]) {
    state[0] = t.t[0];
    state[1] = t.t[1];
    state[2] = t.t[2];
    Vector a;
    t.ToYXZ(a);
    state[3] = a.x;
    state[4] = a.y;
    state[5] = a.z;
}
