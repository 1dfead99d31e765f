#pragma once
// Transforms for the hierarchy tests.

#include <gtest/gtest.h>

#include "engine/platform/transform.h"

namespace arbtest {

inline Transform Pose(double x, double y, double z, double a, double b, double c) {
    Transform t(1.0);
    t.FromYXZ(Vector(a, b, c));
    t.SetOffset(Vector(x, y, z));
    return t;
}

inline void ExpectXf(const Transform& got, const Transform& want, double tol = 1e-9) {
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) EXPECT_NEAR(got.r[i][j], want.r[i][j], tol) << i << "," << j;
        EXPECT_NEAR(got.t[i], want.t[i], tol) << i;
    }
}

}  // namespace arbtest
