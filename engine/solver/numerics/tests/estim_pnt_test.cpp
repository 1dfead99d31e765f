// Point triangulation and the general camera estimate, against the synthetic
// shot's truth.

#include "engine/solver/numerics/estim_pnt.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/solver/numerics/tests/pose_fixture.h"
#include "testsupport/number_exchange.h"
#include "testsupport/testsupport.h"

namespace pose_test {
namespace {

class EstimPntTest : public PoseTest {
protected:
    void SolveAllFrames() {
        for (int i = 0; i < Cam()->nframe; i++) SetTruePose(i);
    }
    int IndexOf(const PtTrace* t) const {
        for (int k = 0; k < Cam()->pt.Count(); k++)
            if (Cam()->pt[k] == t) return k;
        return -1;
    }
    // The first tracker that is neither far nor seen on fewer than n frames.
    int Ordinary(int n = 10) const {
        for (int k = 0; k < Cam()->pt.Count(); k++)
            if (!Cam()->pt[k]->isFar && Cam()->pt[k]->live_cnt >= n) return k;
        return -1;
    }
};

TEST_F(EstimPntTest, RecoversEveryPointFromExactTracks) {
    ShotKitOptions o = Orbit40();
    o.points.farCount = 4;
    o.cameras[0].lens.distort = -0.04;  // the observations are undistorted first
    Build(o);
    SolveAllFrames();
    EstimPntCache cache;
    int points = 0, far = 0;
    for (int k = 0; k < Cam()->pt.Count(); k++) {
        PtTrace* t = Cam()->pt[k];
        const TrackerTruth& tt = Truth(t);
        ASSERT_EQ(crank->EstimPnt(camObj, k, &cache), 1) << static_cast<const char*>(t->name);
        EXPECT_EQ(t->valid, 1);
        EXPECT_EQ(t->sampleFrame, t->fFirst);
        if (tt.far) {
            // Length exactly the far distance, along the true direction.
            EXPECT_NEAR(Length(V3(t->pos)), Cam()->wld_scale, 1e-9 * Cam()->wld_scale);
            EXPECT_LT(Length(Normalized(V3(t->pos)) - tt.pos), 1e-6);
            far++;
            continue;
        }
        // Relative to the point's distance from the camera path's middle.
        const Transform& mid = truth.cameras[0].pose[15];
        const double scale = Length(tt.pos - Vector(mid.t[0], mid.t[1], mid.t[2]));
        EXPECT_LT(Length(V3(t->pos) - tt.pos) / scale, 1e-6) << static_cast<const char*>(t->name);
        points++;
    }
    EXPECT_EQ(points, 40);
    EXPECT_EQ(far, 4);
}

// A moving object held relative to its camera: its points in its own space.
TEST_F(EstimPntTest, RecoversAMovingObjectsPoints) {
    Build(WithObject());
    ObjTrace* o = crank->object[truth.objects[0].object];
    ASSERT_TRUE(o);
    ASSERT_EQ(o->is_object, 1);
    for (int i = 0; i < o->nframe; i++) {
        TrueObjectPose(i, o->Rc[i], o->Pc[i]);
        o->SetCamValid(i, 1);
    }
    const int id = truth.objects[0].object;
    int n = 0;
    for (int k = 0; k < o->pt.Count(); k++) {
        PtTrace* t = o->pt[k];
        const TrackerTruth& tt = Truth(t);
        ASSERT_EQ(crank->EstimPnt(id, k, nullptr), 1);
        EXPECT_LT(Length(V3(t->pos) - tt.pos) / SceneDistance(15), 1e-6) << static_cast<const char*>(t->name);
        n++;
    }
    EXPECT_EQ(n, 40);
}

TEST_F(EstimPntTest, TwoSolvedFramesTriangulateOneDoesNot) {
    Build(Orbit40());
    const int k = Ordinary();
    ASSERT_GE(k, 0);
    PtTrace* t = Cam()->pt[k];
    const int a = t->fFirst, b = t->fLast;
    ASSERT_GT(b - a, 5);
    SetTruePose(a);
    EXPECT_EQ(crank->EstimPnt(camObj, k, nullptr), 0);
    EXPECT_EQ(t->valid, 0);
    SetTruePose(b);
    ASSERT_EQ(crank->EstimPnt(camObj, k, nullptr), 1);
    EXPECT_EQ(t->sampleFrame, a);
    EXPECT_LT(Length(V3(t->pos) - Truth(t).pos), 1e-4);
}

TEST_F(EstimPntTest, LocksRunawaysAndPointsBehindTheCamera) {
    Build(Orbit40());
    SolveAllFrames();
    const int k = Ordinary();
    PtTrace* t = Cam()->pt[k];
    const Vector truePos = Truth(t).pos;

    // A runaway is refused and left as it was.
    t->disable = 1;
    SetV3(t->pos, Vector(1, 2, 3));
    EXPECT_EQ(crank->EstimPnt(camObj, k, nullptr), 0);
    EXPECT_EQ(V3(t->pos), Vector(1, 2, 3));
    t->disable = 0;

    // Two locks: those components are the lock position, the free one solved.
    t->consMask = 1 | 4;
    SetV3(t->cons, Vector(7, 8, 9));
    ASSERT_EQ(crank->EstimPnt(camObj, k, nullptr), 1);
    EXPECT_EQ(t->pos.data[0], 7);
    EXPECT_EQ(t->pos.data[2], 9);

    // All three locks: the lock position even with no solved frame.
    for (int i = 0; i < Cam()->nframe; i++) Cam()->SetCamValid(i, 0);
    t->consMask = 7;
    t->valid = 0;
    ASSERT_EQ(crank->EstimPnt(camObj, k, nullptr), 1);
    EXPECT_EQ(V3(t->pos), Vector(7, 8, 9));
    EXPECT_EQ(t->sampleFrame, -1);
    EXPECT_EQ(t->valid, 1);

    // With every rotation negated the observations fit the same point, now
    // behind every camera: the solve succeeds and the point is refused.
    t->consMask = 0;
    t->valid = 0;
    SolveAllFrames();
    for (int i = 0; i < Cam()->nframe; i++) Cam()->Rc[i].Neg(Cam()->Rc[i]);
    EXPECT_EQ(crank->EstimPnt(camObj, k, nullptr), 0);
    EXPECT_EQ(t->valid, 0);
    SolveAllFrames();
    ASSERT_EQ(crank->EstimPnt(camObj, k, nullptr), 1);
    EXPECT_LT(Length(V3(t->pos) - truePos), 1e-4);
}

TEST_F(EstimPntTest, FarPointsNeedASolvedFrame) {
    Build(Orbit40());
    const int k = Ordinary();
    PtTrace* t = Cam()->pt[k];
    // A far tracker with no solved frame keeps its estimate.
    t->isFar = 1;
    SetV3(t->pos, Vector(0, 0, 5));
    for (int i = 0; i < Cam()->nframe; i++) Cam()->SetCamValid(i, 0);
    EXPECT_EQ(crank->EstimPnt(camObj, k, nullptr), 0);
    EXPECT_EQ(V3(t->pos), Vector(0, 0, 5));
}

// Points at infinity that nothing marks as far, seen from the orbit's
// travelling camera: their rays are parallel, so no depth along them fits
// better than another. Such a point is refused and left as it was, not put
// wherever the least squares lands (the point of its rays nearest the
// origin, beside the cameras).
TEST_F(EstimPntTest, UnmarkedPointsAtInfinityAreRefused) {
    for (const double noise : {0.0, 0.5}) {
        SCOPED_TRACE(::testing::Message() << "noise " << noise << " px");
        ShotKitOptions o = Orbit40();
        o.points.farCount = 4;
        o.points.markFar = false;
        o.noisePixels = noise;
        Build(o);
        SolveAllFrames();
        int refused = 0, placed = 0;
        for (int k = 0; k < Cam()->pt.Count(); k++) {
            PtTrace* t = Cam()->pt[k];
            ASSERT_EQ(t->isFar, 0);
            if (!Truth(t).far) {
                placed += crank->EstimPnt(camObj, k, nullptr);
                continue;
            }
            SetV3(t->pos, Vector(1, 2, 3));
            EXPECT_EQ(crank->EstimPnt(camObj, k, nullptr), 0) << static_cast<const char*>(t->name);
            EXPECT_EQ(t->valid, 0);
            EXPECT_EQ(V3(t->pos), Vector(1, 2, 3));
            refused++;
        }
        EXPECT_EQ(refused, 4);
        EXPECT_EQ(placed, 40);
    }
}

TEST_F(EstimPntTest, GeneralCameraProjectsTheEstimatedPoints) {
    Build(Orbit40());
    const int f = 12;
    ASSERT_GE(SetTruePoints(f), 12);
    Matrix P;
    ASSERT_EQ(crank->EstimGenCam(camObj, f, P), 1);
    ASSERT_EQ(P.rows, 3);
    ASSERT_EQ(P.cols, 4);
    const PtTrace* last = nullptr;
    for (PtTrace* t : Cam()->pt) {
        if (!t->valid) continue;
        const Vector X = V3(t->pos);
        double q[3];
        for (int r = 0; r < 3; r++) q[r] = P(r, 0) * X.x + P(r, 1) * X.y + P(r, 2) * X.z + P(r, 3);
        EXPECT_NEAR(q[0] / q[2], t->samples[f].x, 1e-6);
        EXPECT_NEAR(q[1] / q[2], t->samples[f].y, 1e-6);
        last = t;
    }
    const Vector X = V3(last->pos);
    EXPECT_GT(P(2, 0) * X.x + P(2, 1) * X.y + P(2, 2) * X.z + P(2, 3), 0);

    // Its split gives the true pose and focal factor.
    Matrix R(3, 3), S(3, 1);
    double focal = 0;
    crank->Orthogonalize(P, camObj, f, focal, R, S);
    EXPECT_NEAR(focal, TrueFocal(f), 1e-5);
    Cam()->Rc[f] = R;
    Cam()->Pc[f] = S;
    EXPECT_LT(CentreError(f) / SceneDistance(f), 1e-6);
    EXPECT_LT(RotationError(f), 1e-6);

    // Five trackers are not enough.
    int keep = 5;
    for (PtTrace* t : Cam()->pt)
        if (t->valid && keep-- <= 0) t->valid = 0;
    Matrix before(3, 4);
    EXPECT_EQ(crank->EstimGenCam(camObj, f, before), 0);
}

// Trackers on one plane do not determine a projection: any multiple of the
// plane's equation can be added to each row of the matrix, so the null
// vector taken is one of four and mostly none of the camera's (the frame
// estimate polished such a start into a pose turned round and reported it
// found). The estimate fails instead, for a plane
// along the axes and for one turned off them; a box of points still gives
// its projection.
TEST_F(EstimPntTest, GeneralCameraRefusesTrackersOnOnePlane) {
    const double turn[3][3] = {
        {1, 0, 0}, {0, std::cos(0.5), -std::sin(0.5)}, {0, std::sin(0.5), std::cos(0.5)}};
    for (bool flat : {true, false}) {
        for (bool turned : {false, true}) {
            SCOPED_TRACE(testing::Message() << (flat ? "plane" : "box") << (turned ? ", turned" : ""));
            ShotKitOptions o = Orbit40();
            if (flat) o.points.halfSize.z = 0;
            Build(o);
            const int f = 12;
            ASSERT_GE(SetTruePoints(f), 12);
            // Turning every point and every camera alike changes no image.
            if (turned)
                for (PtTrace* t : Cam()->pt) {
                    const Vector p = V3(t->pos);
                    SetV3(t->pos, Vector(turn[0][0] * p.x + turn[0][1] * p.y + turn[0][2] * p.z,
                                         turn[1][0] * p.x + turn[1][1] * p.y + turn[1][2] * p.z,
                                         turn[2][0] * p.x + turn[2][1] * p.y + turn[2][2] * p.z));
                }
            Matrix P(3, 4);
            P.Zero();
            EXPECT_EQ(crank->EstimGenCam(camObj, f, P), flat ? 0 : 1);
            if (flat) EXPECT_EQ(P.MaxAbs(nullptr), 0);
        }
    }
}

// The direct linear transform against numpy's singular value decomposition of
// the same rows: equal up to scale and sign.
TEST_F(EstimPntTest, GeneralCameraAgreesWithNumpy) {
    if (!corvex::test::PythonHas({"numpy"})) GTEST_SKIP() << "no numpy";
    Build(Orbit40());
    const int f = 21;
    SetTruePoints(f);
    Matrix P;
    ASSERT_EQ(crank->EstimGenCam(camObj, f, P), 1);
    std::vector<double> rows;
    for (PtTrace* t : Cam()->pt) {
        if (!t->valid) continue;
        for (int k = 0; k < 3; k++) rows.push_back(t->pos.data[k]);
        rows.push_back(t->samples[f].x);
        rows.push_back(t->samples[f].y);
    }
    const std::string out = corvex::test::RunPython(R"(
import sys, numpy as np
v = np.array(sys.stdin.read().split(), float).reshape(-1, 5)
A = []
for X, Y, Z, x, y in v:
    A.append([X, Y, Z, 1, 0, 0, 0, 0, -x * X, -x * Y, -x * Z, -x])
    A.append([0, 0, 0, 0, X, Y, Z, 1, -y * X, -y * Y, -y * Z, -y])
p = np.linalg.svd(np.array(A))[2][-1]
p = p / np.linalg.norm(p) * np.sign(p[11])
print(' '.join(repr(float(e)) for e in p))
)",
                                                    {}, corvex::test::NumbersLine(rows));
    const std::vector<double> ref = corvex::test::ParseNumbers(out);
    ASSERT_EQ(ref.size(), 12u);
    double norm = 0;
    for (int k = 0; k < 12; k++) norm += P.data[k] * P.data[k];
    const double s = (P.data[11] < 0 ? -1 : 1) / std::sqrt(norm);
    for (int k = 0; k < 12; k++) EXPECT_NEAR(P.data[k] * s, ref[k], 1e-9) << k;
}

}  // namespace
}  // namespace pose_test
