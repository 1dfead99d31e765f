// The split of a general 3 x 4 camera into a rotation, a centre and a focal
// scale, refined against the frame's trackers, on a synthetic orbit.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/solver/numerics/tests/pose_fixture.h"

namespace pose_test {
namespace {

class OrthogonalizeTest : public PoseTest {
protected:
    // P = [K R | K t] of the true pose on frame f, K = diag(F, -aspect F, -1).
    Matrix TrueCamera(int f, Matrix& R, Matrix& C) {
        SetTruePose(f);
        R = Cam()->Rc[f];
        C = Cam()->Pc[f];
        const double F = TrueFocal(f), a = Cam()->lens->aspect;
        const double k[3] = {F, -a * F, -1};
        Matrix P(3, 4);
        for (int i = 0; i < 3; i++) {
            double t = 0;
            for (int j = 0; j < 3; j++) {
                P(i, j) = k[i] * R(i, j);
                t -= R(i, j) * C.data[j];
            }
            P(i, 3) = k[i] * t;
        }
        return P;
    }
    // P split into frame f's true focal scale and rotation (to 1e-6) and its
    // centre (to centreTol of the scene's distance).
    void ExpectTruePose(Matrix& P, int f, Matrix& R0, Matrix& C0, double centreTol) {
        Matrix R(3, 3), T(3, 1);
        double fov = 0;
        crank->Orthogonalize(P, camObj, f, fov, R, T);
        EXPECT_NEAR(fov, TrueFocal(f), 1e-6 * TrueFocal(f));
        Matrix d(3, 3);
        d.Sub(R, R0);
        EXPECT_LT(d.MaxAbs(nullptr), 1e-6);
        EXPECT_LT(Dist(T, C0), centreTol * SceneDistance(f));
    }
    static double Orthonormality(const Matrix& R) {
        Matrix RRt(3, 3);
        RRt.MulT(R, R);
        double e = 0;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) e = std::max(e, std::fabs(RRt(i, j) - (i == j ? 1 : 0)));
        return e;
    }
    static double Det(const Matrix& R) {
        return R(0, 0) * (R(1, 1) * R(2, 2) - R(1, 2) * R(2, 1)) -
               R(0, 1) * (R(1, 0) * R(2, 2) - R(1, 2) * R(2, 0)) +
               R(0, 2) * (R(1, 0) * R(2, 1) - R(1, 1) * R(2, 0));
    }
};

TEST_F(OrthogonalizeTest, AnExactCameraSplitsIntoItsPoseAtAnyScale) {
    Build(Orbit40());
    const int f = 9;
    ASSERT_GE(SetTruePoints(f), 12);
    Matrix R0(3, 3), C0(3, 1);
    for (double scale : {1.0, 3.7, 0.02}) {
        SCOPED_TRACE(scale);
        Matrix P = TrueCamera(f, R0, C0);
        for (int k = 0; k < 12; k++) P.data[k] *= scale;
        ExpectTruePose(P, f, R0, C0, 1e-5);
    }
}

// A camera matrix whose 3 x 3 part is no longer a scaled rotation (as a
// direct linear transform of noisy points gives) is pulled back onto the
// pose that the trackers show.
TEST_F(OrthogonalizeTest, TheRefinementMendsADistortedCamera) {
    Build(Orbit40());
    const int f = 21;
    ASSERT_GE(SetTruePoints(f), 12);
    Matrix R0(3, 3), C0(3, 1);
    Matrix P = TrueCamera(f, R0, C0);
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) P(i, j) *= 1 + 0.02 * u(rng);
    Matrix R(3, 3), T(3, 1);
    double fov = 0;
    crank->Orthogonalize(P, camObj, f, fov, R, T);
    EXPECT_LT(Orthonormality(R), 1e-12);
    EXPECT_NEAR(Det(R), 1, 1e-12);
    EXPECT_NEAR(fov, TrueFocal(f), 1e-4 * TrueFocal(f));
    Matrix d(3, 3);
    d.Sub(R, R0);
    EXPECT_LT(d.MaxAbs(nullptr), 1e-4);
    EXPECT_LT(Dist(T, C0), 1e-3 * SceneDistance(f));

    // With no tracker on the frame only the constraints act: the result is
    // still a rotation, near the distorted one.
    for (PtTrace* t : Cam()->pt) t->valid = 0;
    Matrix P2 = TrueCamera(f, R0, C0);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) P2(i, j) *= 1 + 0.02 * u(rng);
    crank->Orthogonalize(P2, camObj, f, fov, R, T);
    EXPECT_LT(Orthonormality(R), 1e-12);
    EXPECT_NEAR(Det(R), 1, 1e-12);
    d.Sub(R, R0);
    EXPECT_LT(d.MaxAbs(nullptr), 0.05);
}

// Far from a scaled rotation the full step can overshoot; the shortened
// trials must then lie along the step from the values, not be the values and
// step shrunk together (one such camera came out with 2.2 times its focal
// scale). Every element of P is off by up to 40 or 80 per cent.
TEST_F(OrthogonalizeTest, AShortenedStepStaysAlongTheStep) {
    Build(Orbit40());
    for (int f : {4, 9, 21}) {
        ASSERT_GE(SetTruePoints(f), 12);
        for (double amp : {0.4, 0.8})
            for (uint64_t seed = 0; seed < 4; seed++) {
                SCOPED_TRACE(testing::Message() << "frame " << f << " amp " << amp << " seed " << seed);
                Matrix R0(3, 3), C0(3, 1);
                Matrix P = TrueCamera(f, R0, C0);
                std::mt19937_64 rng(seed);
                std::uniform_real_distribution<double> u(-1, 1);
                for (int k = 0; k < 12; k++) P.data[k] *= 1 + amp * u(rng);
                ExpectTruePose(P, f, R0, C0, 1e-6);
            }
    }
}

TEST_F(OrthogonalizeTest, CentreOfAGeneralCameraAndAZeroRow) {
    Build(Orbit40());
    Matrix R0(3, 3), C0(3, 1);
    const Matrix P = TrueCamera(4, R0, C0);
    Matrix C(3, 1);
    crank->FindCenter(P, C);
    EXPECT_LT(Dist(C, C0), 1e-9 * SceneDistance(4));
    // A projection with a zero row holds no camera: nothing is written.
    Matrix Z(3, 4), R(3, 3), T(3, 1);
    Z.Zero();
    R.Zero();
    T.Zero();
    double fov = -1;
    crank->Orthogonalize(Z, camObj, 4, fov, R, T);
    EXPECT_EQ(R.MaxAbs(nullptr), 0);
    EXPECT_EQ(fov, -1);
}

}  // namespace
}  // namespace pose_test
