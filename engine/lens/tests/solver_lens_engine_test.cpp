#include "engine/lens/solver_lens_engine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(SolverLensEngineTest, DefaultModelIsTheIdentity) {
    SolverLensModel m;
    SolverLensEngine e(m, 1.5);
    EXPECT_EQ(e.undistorted, 1);
    EXPECT_EQ(e.quadOnly, 1);
    EXPECT_EQ(e.plainQuad, 1);
    int ok = 0;
    EXPECT_EQ(e.LensApply(PoinT(0.3, -0.7), 2, &ok), PoinT(0.3, -0.7));
    EXPECT_EQ(ok, 1);
    // Eccentricity and squash field of view alone change nothing.
    m.eccSq = 0.25;
    m.squashFocal = 3;
    EXPECT_EQ(LensModelIsDistorted(m), 0);
}

TEST(SolverLensEngineTest, QuadraticLensAppliesAndRemoves) {
    SolverLensModel m;
    m.distort = 0.08;
    m.center = PoinT(0.01, -0.02);
    SolverLensEngine e(m, 16.0 / 9.0);
    EXPECT_EQ(e.undistorted, 0);
    EXPECT_EQ(e.quadOnly, 1);
    EXPECT_EQ(e.plainQuad, 0);
    PoinT p(0.4, -0.3);
    int ok = 0;
    PoinT d = e.LensApply(p, 1.2, &ok);
    double g = 1 + 0.08 * (16.0 / 9.0 * 16.0 / 9.0 * 0.16 + 0.09);
    EXPECT_NEAR(d.x, g * 0.4 + 0.01, 1e-15);
    EXPECT_NEAR(d.y, g * -0.3 - 0.02, 1e-15);
    EXPECT_EQ(ok, 1);
    PoinT back = e.LensRemove(d, 1.2, &ok);
    EXPECT_NEAR(back.x, p.x, 1e-10);
    EXPECT_NEAR(back.y, p.y, 1e-10);
    EXPECT_EQ(ok, 1);
}

TEST(SolverLensEngineTest, ZoomRelativeDistortionRoundTripsAtAnyFocalFactor) {
    SolverLensModel m;
    m.distort = 0.3;
    m.zoomDistort = 1;
    SolverLensEngine e(m, 1.0);
    for (double c : {0.5, 1.0, 3.0}) {
        PoinT d = e.LensApply(PoinT(0.2, 0.5), c, nullptr);
        PoinT back = e.LensRemove(d, c, nullptr);
        EXPECT_NEAR(back.x, 0.2, 1e-9) << c;
        EXPECT_NEAR(back.y, 0.5, 1e-9) << c;
    }
}

TEST(SolverLensEngineTest, NegativeLensBeyondItsFold) {
    SolverLensModel m;
    m.distort = -0.1;
    SolverLensEngine e(m, 1.0);
    int ok = 1;
    PoinT far(2, 0);  // 1 - 0.1 * 4 = 0.6 < 2/3
    PoinT out = e.LensApply(far, 1, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_NEAR(out.x, 1.2, 1e-15);
    double g = std::sqrt(-1 / (3 * -0.1));
    PoinT r = LensRemove(PoinT(3, 0), -0.1, 1.0);
    EXPECT_NEAR(r.x, g, 1e-12);
}

TEST(SolverLensEngineTest, TypesWithoutAModelRefuseToMap) {
    for (int type : {0, 13, -1}) {
        SolverLensModel m;
        m.distort = 0.1;  // a classic model installed first must not leak through
        SolverLensEngine e(m, 1.0);
        e.model.lensType = type;
        e.MUpdated();
        int ok = 1;
        EXPECT_EQ(e.LensApply(PoinT(0.1, 0.2), 1, &ok), PoinT(0.1, 0.2)) << type;
        EXPECT_EQ(ok, 0) << type;
        ok = 1;
        EXPECT_EQ(e.LensRemove(PoinT(0.1, 0.2), 1, &ok), PoinT(0.1, 0.2)) << type;
        EXPECT_EQ(ok, 0) << type;
    }
    SolverLensModel fish;
    fish.lensType = 9;
    EXPECT_EQ(LensModelIsDistorted(fish), 1);
}

}  // namespace
