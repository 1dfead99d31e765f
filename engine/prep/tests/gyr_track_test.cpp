// The stabilizer's rotations and tracks: encoding, the closed-form and 360
// alignments against known rotations, the fixed windows against numpy, the
// unwrapping of pan and roll, and the actual and reference tracks of a
// synthetic tripod pan, which leave the trackers' locked flags alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/prep/gyr_active.h"
#include "engine/prep/gyr_prs.h"
#include "engine/prep/refer_builder.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

using corvex::test::Rng;
using corvex::test::RunPython;

namespace {

void ExpectRotation(const Transform& got, const Transform& want, double tol, const char* what) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(got.r[i][j], want.r[i][j], tol) << what << " " << i << j;
}

TEST(GyrPRS, EncodeDecodeAndProducts) {
    GyrPRS g;
    const Vector a(0.3, -0.2, 0.1);
    g.Encode(a, 1);
    Vector back;
    double scale = 0;
    g.Decode(back, &scale);
    EXPECT_NEAR(back.x, a.x, 1e-12);
    EXPECT_NEAR(back.y, a.y, 1e-12);
    EXPECT_NEAR(back.z, a.z, 1e-12);
    EXPECT_NEAR(scale, 1, 1e-12);
    // Pan turns about Y, tilt about X, roll about Z.
    GyrPRS pan, tilt, roll;
    pan.Encode(Vector(0.5, 0, 0), 1);
    tilt.Encode(Vector(0, 0.5, 0), 1);
    roll.Encode(Vector(0, 0, 0.5), 1);
    EXPECT_NEAR(pan.r[1][1], 1, 1e-15);
    EXPECT_NEAR(tilt.r[0][0], 1, 1e-15);
    EXPECT_NEAR(roll.r[2][2], 1, 1e-15);
    // A scaled rotation decodes to its angles and scale.
    g.Encode(a, 1.5);
    g.Decode(back, &scale);
    EXPECT_NEAR(scale, 1.5, 1e-12);
    EXPECT_NEAR(back.z, a.z, 1e-12);
    // LMul applies the first operand first.
    GyrPRS ab;
    ab.LMul(pan, roll);
    const Vector d(0.2, 0.3, -1);
    const Vector one = MapNoTrans(MapNoTrans(d, pan), roll), two = MapNoTrans(d, ab);
    EXPECT_NEAR(one.x, two.x, 1e-15);
    EXPECT_NEAR(one.z, two.z, 1e-15);
    GyrPRS id;
    id.SetIdentity();
    const PoinT f = id.FlatMap(Vector(0.2, -0.4, -2));
    EXPECT_NEAR(f.x, 0.1, 1e-15);
    EXPECT_NEAR(f.y, -0.2, 1e-15);
    EXPECT_EQ(id.FlatMap(Vector(1, 1, 0)), PoinT(0, 0));
}

// Directions of n random points within about 35 degrees of the view axis.
std::vector<Vector> Directions(int n) {
    std::uniform_real_distribution<double> u(-0.7, 0.7);
    std::vector<Vector> d;
    for (int i = 0; i < n; i++) d.push_back(Normalized(Vector(u(Rng()), u(Rng()), -1)));
    return d;
}

TEST(GyrActive, KeystoneRecoversPanTiltAndRoll) {
    const double fov0 = 0.9, fov1 = 0.8;
    const double k0 = 1 / std::tan(fov0 / 2), k1 = 1 / std::tan(fov1 / 2);
    const Vector cases[] = {Vector(0.07, 0, 0.15), Vector(-0.1, 0.04, -0.3), Vector(0, 0, 0),
                            Vector(0.2, -0.1, 0)};
    std::uniform_real_distribution<double> wt(0.5, 1.5);
    for (const Vector& angles : cases) {
        GyrPRS truth;
        truth.Encode(angles, 1);
        GyrActive x(nullptr);
        x.fov = fov0;
        x.otherFov = fov1;
        for (const Vector& d0 : Directions(25)) {
            const Vector d1 = MapNoTrans(d0, truth);
            // (u, v / aspect) with the direction along (u, -v / aspect, -k).
            const PoinT p0(-k0 * d0.x / d0.z, k0 * d0.y / d0.z), p1(-k1 * d1.x / d1.z, k1 * d1.y / d1.z);
            const TkInt t = x.trackers.Count();
            const double w = wt(Rng());
            x.trackers.Append(1, &t);
            x.points.Append(1, &p0);
            x.otherPoints.Append(1, &p1);
            x.weights.Append(1, &w);
        }
        GyrPRS out;
        x.AlignKeystone(out);
        ExpectRotation(out, truth, 1e-9, "keystone");
    }
    GyrActive empty(nullptr);
    GyrPRS out;
    empty.AlignKeystone(out);
    ExpectRotation(out, Transform(1), 0, "empty set");
}

TEST(GyrActive, VRFitRecoversARotation) {
    const double aspect = 2;
    GyrPRS truth;
    truth.Encode(Vector(0.3, -0.15, 0.2), 1);
    GyrActive x(nullptr);
    x.aspect = aspect;
    std::uniform_real_distribution<double> u(-1, 1);
    auto toPoint = [&](const Vector& d) {
        const double lon = std::atan2(d.x, -d.z), lat = std::asin(-d.y);
        return PoinT(lon / M_PI, lat / (M_PI / 2) / aspect);
    };
    for (int i = 0; i < 30; i++) {
        const Vector d0 = VRAlign::PntDir(PoinT(u(Rng()) * 0.9, u(Rng()) * 0.6));
        const PoinT p0 = toPoint(d0), p1 = toPoint(MapNoTrans(d0, truth));
        const double w = 1;
        const TkInt t = i;
        x.trackers.Append(1, &t);
        x.points.Append(1, &p0);
        x.otherPoints.Append(1, &p1);
        x.weights.Append(1, &w);
    }
    GyrPRS out;
    x.AlignVR(out);
    ExpectRotation(out, truth, 1e-6, "360 fit");
}

TEST(GyrActive, IntersectKeepsCommonTrackersInOrder) {
    GyrActive a(nullptr), b(nullptr), x(nullptr);
    for (TkInt t : {1, 3, 4, 7}) {
        const PoinT p(t, 0);
        const double w = t;
        a.trackers.Append(1, &t);
        a.points.Append(1, &p);
        a.weights.Append(1, &w);
    }
    for (TkInt t : {0, 3, 7, 9}) {
        const PoinT p(0, t);
        const double w = 0;
        b.trackers.Append(1, &t);
        b.points.Append(1, &p);
        b.weights.Append(1, &w);
    }
    b.fov = 0.5;
    EXPECT_EQ(x.Intersect(a, b), 0);
    ASSERT_EQ(x.trackers.Count(), 2);
    EXPECT_EQ(x.trackers[1], 7);
    EXPECT_EQ(x.points[1], PoinT(7, 0));
    EXPECT_EQ(x.otherPoints[1], PoinT(0, 7));
    EXPECT_EQ(x.weights[0], 3);
    EXPECT_EQ(x.otherFov, 0.5);
    EXPECT_EQ(x.Intersect(a, a), 1);
}

TEST(ReferBuilder, UnwrapContinuesPastPi) {
    Tab<Vector> t;
    const double raw[] = {3.0, 3.1, 3.18 - 2 * M_PI, 3.28 - 2 * M_PI, 3.1};
    for (double v : raw) {
        Vector e(v, 0.5, -v);
        t.Append(1, &e);
    }
    UnwrapGyroTrack(t, 0, 4);
    const double want[] = {3.0, 3.1, 3.18, 3.28, 3.1};
    for (int i = 0; i < 5; i++) {
        EXPECT_NEAR(t[i].x, want[i], 1e-12) << i;
        EXPECT_NEAR(t[i].z, -want[i], 1e-12) << i;
        EXPECT_EQ(t[i].y, 0.5);
    }
}

class GyrTrackTest : public corvex::test::FreshSceneTest {};

TEST_F(GyrTrackTest, FixedWindowsAreNumpysBlackmanAndHamming) {
    ReferBuilder rb(app, 0);
    rb.rate = 24;
    // An impulse well inside the sequence gives the window back, scaled.
    auto response = [&](int n, double f) {
        Tab<double> in, out;
        for (int i = 0; i < n; i++) {
            double v = i == n / 2 ? 1 : 0;
            in.Append(1, &v);
        }
        rb.FastFilter(in, f, out);
        std::vector<double> w;
        for (int i = 0; i < n; i++)
            if (out[i] != 0) w.push_back(out[i] / out[n / 2]);
        return w;
    };
    const std::vector<double> blackman = response(101, 4);  // 3 x 24 / 4 = 18 -> 19 taps, 4 x 19 < 101
    const std::vector<double> hamming = response(41, 4);    // 4 x 19 >= 41: 2 x 24 / 4 = 12 -> 13 taps
    ASSERT_EQ(blackman.size(), 19u);
    ASSERT_EQ(hamming.size(), 13u);
    std::istringstream ref(
        RunPython("import numpy as np\n"
                  "print(' '.join('%.17g' % v for v in np.blackman(19)))\n"
                  "print(' '.join('%.17g' % v for v in np.hamming(13)))\n"));
    for (double got : blackman) {
        double want = 0;
        ASSERT_TRUE(ref >> want);
        EXPECT_NEAR(got, want, 1e-12);
    }
    for (double got : hamming) {
        double want = 0;
        ASSERT_TRUE(ref >> want);
        EXPECT_NEAR(got, want, 1e-12);
    }
    // Near the ends the window is cut and the divisor shrinks: a constant stays.
    Tab<double> flat, out;
    for (int i = 0; i < 30; i++) {
        double v = 2.5;
        flat.Append(1, &v);
    }
    rb.FastFilter(flat, 4, out);
    for (int i = 0; i < 30; i++) EXPECT_NEAR(out[i], 2.5, 1e-12);
    Tab<double> freqs;
    for (int i = 0; i < 30; i++) {
        double f = 1 + i;
        freqs.Append(1, &f);
    }
    rb.Filter(flat, freqs, out);
    for (int i = 0; i < 30; i++) EXPECT_NEAR(out[i], 2.5, 1e-12);
}

// A shot rate of a billion frames a second (a script sets any) or a frequency
// key that is no number asked for a window past the int range (undefined):
// the window is then the longest the sequence allows, as for a rate just
// large enough to reach it; a negative rate leaves the samples as they are
// (it gave 0 / 0 everywhere).
TEST_F(GyrTrackTest, WildRatesAndFrequenciesTakeTheLongestWindow) {
    ReferBuilder rb(app, 0);
    Tab<double> in, longest, out;
    for (int i = 0; i < 40; i++) {
        double v = std::sin(0.3 * i) + 0.01 * i * i;
        in.Append(1, &v);
    }
    rb.rate = 1e4;  // 2 x 1e4 / 4 is past the 39 samples already
    rb.FastFilter(in, 4, longest);
    Tab<double> nan;
    for (int i = 0; i < 40; i++) {
        double f = i % 3 ? 4 : std::nan("");
        nan.Append(1, &f);
    }
    for (double rate : {1e9, 1e300, std::numeric_limits<double>::infinity()}) {
        rb.rate = rate;
        rb.FastFilter(in, 4, out);
        for (int i = 0; i < 40; i++) EXPECT_EQ(out[i], longest[i]) << rate << " " << i;
    }
    rb.rate = 1e4;
    rb.FastFilter(in, std::nan(""), out);
    for (int i = 0; i < 40; i++) EXPECT_EQ(out[i], longest[i]) << i;
    rb.Filter(in, nan, out);
    Tab<double> hamming;
    rb.rate = 1e9;
    rb.Filter(in, nan, hamming);
    for (int i = 0; i < 40; i++) {
        EXPECT_TRUE(std::isfinite(out[i])) << i;
        EXPECT_EQ(out[i], hamming[i]) << i;
    }
    rb.rate = -24;
    rb.FastFilter(in, 4, out);
    for (int i = 0; i < 40; i++) EXPECT_EQ(out[i], in[i]) << i;
}

class GyrShotTest : public corvex::test::FreshSceneTest {
protected:
    void Build() {
        corvex::shotkit::ShotKitOptions o;
        o.cameras[0].path.kind = corvex::shotkit::PathKind::Pan;
        o.cameras[0].path.sweepDeg = 20;
        o.cameras[0].last = 24;
        o.points.count = 60;
        std::string err;
        ASSERT_EQ(corvex::shotkit::BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        shot = truth.cameras[0].shot;
        app->SetGyroFixFOV(shot, 0, truth.cameras[0].fov[0]);
    }
    corvex::shotkit::ShotTruth truth;
    ShInt shot = 0;
};

TEST_F(GyrShotTest, ActualTrackFollowsTheCameraAndLeavesLocksAlone) {
    Build();
    const Pint cam = truth.cameras[0].object;
    const int n = app->NTracker(cam);
    ASSERT_GT(n, 10);
    // Lock a few trackers; the rest stay unlocked.
    std::vector<int> locked(n);
    for (int i = 0; i < n; i++) {
        locked[i] = i % 5 == 0;
        app->SetTrackerDone(app->Tracker(cam, i), locked[i]);
    }
    app->MakeGyroTrack(shot);
    for (int i = 0; i < n; i++) EXPECT_EQ(app->GetTrackerDone(app->Tracker(cam, i)), locked[i]) << i;
    ASSERT_EQ(app->HasGyroTrack(0, shot), 25);
    ASSERT_EQ(app->HasGyroTrack(1, shot), 25);
    // Entry i is the turn from the first frame's camera to frame i's: R0 Ri^T.
    const std::vector<Transform>& pose = truth.cameras[0].pose;
    for (int f = 0; f <= 24; f++) {
        Vector e;
        app->GetGyroTrack(0, shot, f, &e);
        GyrPRS got;
        got.Encode(e, 1);
        Transform want = pose[0] * pose[f].Flip();
        want.NoTrans();
        ExpectRotation(got, want, 2e-5, "frame");
    }
}

TEST_F(GyrShotTest, LockedReferenceHoldsTheFirstFrame) {
    Build();
    const Pint cam = truth.cameras[0].object;
    for (int i = 0; i < app->NTracker(cam); i++) app->SetSelected(app->Tracker(cam, i), 1);
    app->SetGyroMode(shot, 0x21);
    app->MakeGyroTrack(shot);
    Vector first;
    app->GetGyroTrack(0, shot, 0, &first);
    EXPECT_NE(first.x, 0);  // selected trackers start from their mean direction
    for (int f = 0; f <= 24; f++) {
        Vector ref, act;
        app->GetGyroTrack(1, shot, f, &ref);
        app->GetGyroTrack(0, shot, f, &act);
        EXPECT_EQ(ref.x, first.x) << f;
        EXPECT_EQ(ref.y, first.y) << f;
        EXPECT_EQ(ref.z, act.z) << f;  // roll not stabilized: copied
    }
}

// Selected trackers that are all off at the first frame leave its set empty:
// the start direction is then straight ahead, not a half turn (the zero
// mean direction once gave a pan of minus pi), and the track from there
// follows the camera as it does from a full set.
TEST_F(GyrShotTest, AnEmptyFirstFrameStartsStraightAhead) {
    Build();
    const Pint cam = truth.cameras[0].object;
    for (int i = 0; i < app->NTracker(cam); i++) {
        const TkInt t = app->Tracker(cam, i);
        app->SetSelected(t, 1);
        PoinT uv;
        double fom = 0;
        app->GetTrackerHistory(t, 0, uv, fom, 0);
        app->SetTrackerHistory(t, 0, 0, uv, fom, 0);
    }
    app->MakeGyroTrack(shot);
    Vector first;
    app->GetGyroTrack(0, shot, 0, &first);
    EXPECT_EQ(first.x, 0);
    EXPECT_EQ(first.y, 0);
    EXPECT_EQ(first.z, 0);
    const std::vector<Transform>& pose = truth.cameras[0].pose;
    for (int f = 2; f <= 24; f++) {
        Vector e;
        app->GetGyroTrack(0, shot, f, &e);
        EXPECT_LT(std::fabs(e.x), 1) << f;  // no half turn in the pan
        GyrPRS got;
        got.Encode(e, 1);
        // Frame 1 is the first with trackers: the turn is measured from it.
        Transform want = pose[1] * pose[f].Flip();
        want.NoTrans();
        ExpectRotation(got, want, 2e-5, "frame");
    }
}

}  // namespace
