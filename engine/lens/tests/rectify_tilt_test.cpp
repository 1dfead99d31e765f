// The grid rectifier's tilt correction: the mirrored pairs about the centre
// cell, the clear area, the known tilt of a grid plane seen through a pinhole
// recovered, and the corrected points laid out as a face-on grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "engine/lens/rectify.h"
#include "engine/lens/tests/rectify_points_fixture.h"
#include "engine/roto/roto_splines.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/numerics/matrix.h"
#include "testsupport/tracker_fixtures.h"

namespace {

constexpr double kRtDeg = 0.017453292519943295;

class RectifyTiltTest : public RectifyPointsTest {
protected:
    // Nodes of a grid of unit cells on a plane turned by FromXYZ(angles) about
    // its centre at distance D, through a pinhole of 60 degrees; only those
    // seen on the image are measured.
    void MeasureTiltedPlane(const Vector& angles, double D, double S) {
        Transform Q;
        Q.FromXYZ(angles);
        const double k = r->aspect / std::tan(30 * kRtDeg);
        r->ClearTrackers();
        for (int j = -20; j <= 20; j++)
            for (int i = -30; i <= 30; i++) {
                const Vector c = Vector(i * S, -j * S, 0) * Q + Vector(0, 0, -D);
                const double x = k * c.x / -c.z, y = -k * c.y / -c.z;
                if (std::fabs(x / r->aspect) > 0.98 || std::fabs(y) > 0.98) continue;
                r->gridPoints.push_back({float(i), float(j)});
                r->imagePoints.push_back({float(x), float(y)});
            }
        r->FinalizeTrackers();
    }
    // RMS distance of the image points from the best affine map of their
    // grid coordinates: 0 for a face-on grid through a pinhole.
    double AffineMisfit() const {
        const int64_t n = static_cast<int64_t>(r->gridPoints.size());
        Matrix A(n, 3), bx(n, 1), by(n, 1), cx(3, 1), cy(3, 1), fx(n, 1), fy(n, 1);
        for (int64_t i = 0; i < n; i++) {
            A(i, 0) = 1;
            A(i, 1) = r->gridPoints[size_t(i)].x;
            A(i, 2) = r->gridPoints[size_t(i)].y;
            bx(i, 0) = r->imagePoints[size_t(i)].x;
            by(i, 0) = r->imagePoints[size_t(i)].y;
        }
        A.Axb(cx, bx, -1e-12, nullptr);
        A.Axb(cy, by, -1e-12, nullptr);
        fx.Mul(A, cx);
        fy.Mul(A, cy);
        double s = 0;
        for (int64_t i = 0; i < n; i++)
            s += std::pow(fx(i, 0) - bx(i, 0), 2) + std::pow(fy(i, 0) - by(i, 0), 2);
        return std::sqrt(s / n);
    }
    // The angles of the report's line, degrees.
    bool ReportedAngles(double out[3]) const {
        const std::string rep(r->report);
        const size_t at = rep.find("Grid T/P/R angles: ");
        if (at == std::string::npos) return false;
        const char* line = rep.c_str() + at;
        return std::sscanf(line, "Grid T/P/R angles: %lf, %lf, %lf deg", &out[0], &out[1], &out[2]) == 3;
    }
};

PoinT RtAffine(double gx, double gy) { return {0.12 * gx + 0.01, 0.11 * gy - 0.02}; }

TEST_F(RectifyTiltTest, MirroredPairsAboutTheCentreCell) {
    Measure(-2, 2, -1, 1, RtAffine);
    std::vector<RectiMirr> pairs;
    // Centre cell (0, 0): (i, j) with (-i, j) and (i, -j), (-i, j) with (-i, -j).
    ASSERT_EQ(r->FindMirrored(pairs, 0, 0, PoinT(0, 0)), 8);
    const int kinds[4] = {0, 0, 1, 1};
    const int cells[4][4] = {{1, 1, -1, 1}, {1, -1, -1, -1}, {1, 1, 1, -1}, {-1, 1, -1, -1}};
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(pairs[size_t(k)].kind, kinds[k]);
        const PoinT a = RtAffine(cells[k][0], cells[k][1]), b = RtAffine(cells[k][2], cells[k][3]);
        EXPECT_NEAR(pairs[size_t(k)].x1, a.x, 1e-6);
        EXPECT_NEAR(pairs[size_t(k)].y1, a.y, 1e-6);
        EXPECT_NEAR(pairs[size_t(k)].x2, b.x, 1e-6);
        EXPECT_NEAR(pairs[size_t(k)].y2, b.y, 1e-6);
    }
    // The offset moves every point along the grid before mapping.
    ASSERT_EQ(r->FindMirrored(pairs, 0, 0, PoinT(0.5, 0)), 8);
    EXPECT_NEAR(pairs[0].x1, RtAffine(1.5, 1).x, 1e-6);
    // Centre cell (1, 0): column 1 pairs with itself, column 2 with column 0;
    // for i = 3 only (-1, 1) and (-1, -1) are there, which pair as a column.
    ASSERT_EQ(r->FindMirrored(pairs, 1, 0, PoinT(0, 0)), 9);
    EXPECT_EQ(pairs[0].x1, pairs[0].x2);
    EXPECT_NEAR(pairs[4].x1, RtAffine(2, 1).x, 1e-6);
    EXPECT_NEAR(pairs[4].x2, RtAffine(0, 1).x, 1e-6);
    EXPECT_EQ(pairs[8].kind, 1);
    EXPECT_NEAR(pairs[8].y1, RtAffine(-1, 1).y, 1e-6);
    EXPECT_NEAR(pairs[8].y2, RtAffine(-1, -1).y, 1e-6);
}

TEST_F(RectifyTiltTest, ZeroAnglesLeaveThePointsInPlace) {
    Measure(-3, 3, -2, 2, RtAffine);
    const std::vector<RectifyFPoint> before = r->imagePoints;
    r->ApplyTilt(Vector(0, 0, 0));
    ASSERT_EQ(r->imagePoints.size(), before.size());
    for (size_t k = 0; k < before.size(); k++) {
        EXPECT_NEAR(r->imagePoints[k].x, before[k].x, 1e-6);
        EXPECT_NEAR(r->imagePoints[k].y, before[k].y, 1e-6);
    }
    // The identity rotation maps every point to itself.
    RectiTiltFinder f(r.get(), nullptr, 0, 1, 100, DRect{-3, -2, 3, 2});
    const PoinT p = f.Map(Transform(1.0), PoinT(0.3, -0.4));
    EXPECT_NEAR(p.x, 0.3, 1e-12);
    EXPECT_NEAR(p.y, -0.4, 1e-12);
    f.Setup(3);
    EXPECT_EQ(f.FOM(), 0);
}

TEST_F(RectifyTiltTest, RecoversAKnownTilt) {
    struct RtCase {
        Vector degrees;
    };
    const RtCase cases[] = {{{6, 0, 0}}, {{0, -5, 0}}, {{4, 3, 2}}};
    for (const RtCase& c : cases) {
        SCOPED_TRACE(c.degrees.x * 100 + c.degrees.y * 10 + c.degrees.z);
        r = std::make_unique<Rectify>(app, 0, nullptr);
        r->gridSpacing = 1;
        r->cameraDistance = 20;
        MeasureTiltedPlane(c.degrees * kRtDeg, 20, 1);
        const double misfit = AffineMisfit();
        ASSERT_EQ(r->CorrectTilt(), 1) << r->report;
        double got[3];
        ASSERT_TRUE(ReportedAngles(got)) << r->report;
        EXPECT_NEAR(got[0], c.degrees.x, 0.25) << r->report;
        EXPECT_NEAR(got[1], c.degrees.y, 0.25) << r->report;
        EXPECT_NEAR(got[2], c.degrees.z, 0.25) << r->report;
        EXPECT_NE(std::string(r->report).find("Physical grid spacing: 1 distance: 20\n"), std::string::npos);
        // The corrected points are a face-on grid: what perspective there was
        // has mostly gone.
        EXPECT_LT(AffineMisfit(), misfit * 0.2) << misfit;
    }
}

TEST_F(RectifyTiltTest, RefusalsLeaveTheGridAlone) {
    // No points: no centre.
    EXPECT_EQ(r->CorrectTilt(), 0);
    const char* none = "Couldn't find tracker closest to the center?Couldn't correct tilt.\n";
    EXPECT_NE(std::string(r->report).find(none), std::string::npos);
    // A camera distance or grid spacing of 0 measures no tilt.
    Measure(-3, 3, -2, 2, RtAffine);
    for (double* zero : {&r->cameraDistance, &r->gridSpacing}) {
        const double keep = *zero;
        *zero = 0;
        EXPECT_EQ(r->CorrectTilt(), 0);
        EXPECT_EQ(r->gridPoints.size(), 35u);
        *zero = keep;
    }
    EXPECT_NE(std::string(r->report).find("must be positive"), std::string::npos);
    // An active region that leaves out the centre (a garbage spline over
    // the middle of the image): every edge walk stays there, so the clear
    // area has no width.
    Measure(-3, 3, -2, 2, RtAffine);
    const PoinT a(-1.5, -0.9), b(1.5, 0.9);
    ASSERT_GE(app->NewSpline(0, 2, &a, &b), 0);
    DRect clear;
    r->FindCLSize(PoinT(0.2, 0.1), clear);
    EXPECT_EQ(clear.left, 0.2);
    EXPECT_EQ(clear.right, 0.2);
    EXPECT_EQ(clear.top, 0.1);
    EXPECT_EQ(clear.bottom, 0.1);
}

// The edge walks' active region: a new scene's whole-frame spline gives the
// camera the image and nothing beyond it, and a moving object nothing; a
// garbage spline drawn above it takes its inside from the camera.
TEST_F(RectifyTiltTest, ActiveRegionOfTheCamera) {
    EXPECT_EQ(app->IsInsideActiveRegion(cam, 0, PoinT(0, 0)), 1);
    EXPECT_EQ(app->IsInsideActiveRegion(cam, 0, PoinT(-1, 1)), 1);
    EXPECT_EQ(app->IsInsideActiveRegion(cam, 0, PoinT(1.01, 0)), 0);
    EXPECT_EQ(app->IsInsideActiveRegion(cam, 0, PoinT(0, std::nan(""))), 0);
    const Pint obj = app->NewObj(1);
    ASSERT_GE(obj, 0);
    EXPECT_EQ(app->IsInsideActiveRegion(obj, 0, PoinT(0, 0)), 0);
    const PoinT a(-0.2, -0.2), b(0.2, 0.2);
    ASSERT_GE(app->NewSpline(0, 2, &a, &b), 0);
    EXPECT_EQ(app->IsInsideActiveRegion(cam, 0, PoinT(0.5, 0.5)), 1);
    // (0.1 x aspect, 0.1) lies inside the garbage rectangle.
    EXPECT_EQ(app->IsInsideActiveRegion(cam, 0, PoinT(0.1, 0.1)), 0);
    EXPECT_EQ(app->IsInsideActiveRegion(obj, 0, PoinT(0.1, 0.1)), 0);
}

TEST_F(RectifyTiltTest, ClearAreaRunsToTheImageEdge) {
    // 0.12 of x per cell: the whole-frame spline's right edge lies at gx =
    // (X - 0.01) / 0.12, within the curves' reach. Its outline is on the
    // image edges, which a point test scales by (width - 1) / width so that
    // the edge pixels' centres fall inside: X = aspect x 1920 / 1919, and the
    // bottom edge at 1080 / 1079.
    Measure(-16, 16, -9, 9, RtAffine);
    DRect clear;
    r->FindCLSize(PoinT(0, 0), clear);
    const double X = r->aspect * 1920 / 1919, Y = 1080.0 / 1079;
    EXPECT_NEAR(clear.right, (X - 0.01) / 0.12, 1e-4);
    EXPECT_NEAR(clear.left, (-X - 0.01) / 0.12, 1e-4);
    EXPECT_NEAR(clear.bottom, (Y + 0.02) / 0.11, 1e-4);
    EXPECT_NEAR(clear.top, (-Y + 0.02) / 0.11, 1e-4);
}

}  // namespace
