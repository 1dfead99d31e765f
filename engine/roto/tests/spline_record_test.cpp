// The spline record and its facade: the four shapes of a new spline, the
// handle frame of the points, keys with linear recalculation, names, cloning,
// killing and moving splines, the aspect change, the done lock, the enable
// channel, points added on the curve, the selection, and the time shift's
// re-interpolation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/platform/loggia.h"
#include "engine/roto/roto_splines.h"
#include "engine/roto/spliney.h"
#include "engine/scene/bin_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/recording_log.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/tracker_fixtures.h"

namespace {

constexpr double kFloat = 1e-6;  // positions are stored as 32-bit floats

class SplineRecordTest : public corvex::test::FreshSceneTest {
protected:
    std::vector<Spline> List(ShInt shot) {
        std::vector<Spline> out;
        for (int i = 0; i < app->NSpline(shot); i++) out.push_back(app->SplRef(shot, i));
        return out;
    }
    std::string Name(Spline s) {
        RString n;
        app->GetSplineName(s, n);
        return std::string(n);
    }
    void ExpectAt(Spline s, int pt, int frame, double x, double y, double tol = kFloat) {
        const PoinT p = app->GetSplinePtPos(s, pt, frame, 0);
        EXPECT_NEAR(p.x, x, tol) << "point " << pt << " frame " << frame;
        EXPECT_NEAR(p.y, y, tol) << "point " << pt << " frame " << frame;
    }
    // Every point's position at frames 0 .. frames - 1 (with whether it is
    // keyed there when frames is above 1), corner flag and selection.
    std::string Points(Spline s, int frames = 1) {
        std::string out;
        for (int pt = 0; pt < app->NSplinePt(s); pt++) {
            for (int f = 0; f < frames; f++) {
                const PoinT p = app->GetSplinePtPos(s, pt, f, 0);
                out += std::to_string(p.x) + "," + std::to_string(p.y) + ",";
                if (frames > 1) out += std::to_string(app->IsSplinePtKeyed(s, pt, f)) + ",";
            }
            out += std::to_string(app->GetSplinePtIsCorner(s, pt)) +
                   std::to_string(app->GetSplinePtSelected(s, pt)) + " ";
        }
        return out;
    }
};

TEST_F(SplineRecordTest, TheFourShapesOfANewSpline) {
    // A new scene's shot is 16:9 and carries the mode-1 spline of its camera.
    const double A = app->GetShotAspect(0);
    EXPECT_NEAR(A, 1.7778, 1e-4);
    ASSERT_EQ(app->TNSpline(), 1);
    EXPECT_EQ(app->GetSplineObj(0), cam);
    EXPECT_EQ(app->NSplinePt(0), 6);
    EXPECT_EQ(app->GetSplinePtPos(0, 0, 0, 1).x, 0);
    EXPECT_EQ(app->GetSplinePtPos(0, 1, 0, 1).x, 1);
    const double corners[4][2] = {{A, -1}, {A, 1}, {-A, 1}, {-A, -1}};
    for (int i = 0; i < 4; i++) {
        ExpectAt(0, 2 + i, 0, corners[i][0], corners[i][1]);
        EXPECT_EQ(app->GetSplinePtIsCorner(0, 2 + i), 1);
    }
    EXPECT_EQ(app->IsDefaultSpline(0), 1);
    // It covers every pixel of the frame, edge pixels too.
    Spliney whole(app, 0, 0, 0.001);
    for (double x : {-A * 1919 / 1920, 0.0, A * 1919 / 1920})
        for (double y : {-1079.0 / 1080, 0.0, 1079.0 / 1080})
            EXPECT_EQ(whole.Inside(PoinT(x, y)), 1) << x << "," << y;

    // Mode 2: a and b are opposite corners.
    const PoinT a(-0.5, -0.2), b(0.3, 0.4);
    const Spline r = app->NewSpline(0, 2, &a, &b);
    ASSERT_EQ(r, 1);
    EXPECT_NEAR(app->GetSplinePtPos(r, 0, 0, 1).x, -0.1, kFloat);
    EXPECT_NEAR(app->GetSplinePtPos(r, 0, 0, 1).y, 0.1, kFloat);
    EXPECT_NEAR(app->GetSplinePtPos(r, 1, 0, 1).x, 0.4, kFloat);
    EXPECT_NEAR(app->GetSplinePtPos(r, 1, 0, 1).y, 0, kFloat);
    EXPECT_NEAR(app->GetSplinePtPos(r, 4, 0, 1).y, 0.75, kFloat);
    ExpectAt(r, 2, 0, -0.5, -0.2);
    ExpectAt(r, 3, 0, 0.3, -0.2);
    ExpectAt(r, 4, 0, 0.3, 0.4);
    ExpectAt(r, 5, 0, -0.5, 0.4);
    EXPECT_EQ(app->GetSplineObj(r), -1);
    EXPECT_EQ(app->GetSplineColor(r), kSplineUnsetColor);
    EXPECT_EQ(List(0), (std::vector<Spline>{0, 1}));

    // Mode 3: a smooth circle through a and b.
    const PoinT c(0.9, -0.3), d(0.1, 0.5);
    const Spline o = app->NewSpline(0, 3, &c, &d);
    ExpectAt(o, 2, 0, c.x, c.y);
    ExpectAt(o, 4, 0, d.x, d.y);
    for (int pt = 2; pt < 6; pt++) EXPECT_EQ(app->GetSplinePtIsCorner(o, pt), 0);
    // Mode 0: the handles alone.
    const Spline h = app->NewSpline(0, 0, nullptr, nullptr);
    EXPECT_EQ(app->NSplinePt(h), 2);
    ExpectAt(h, 1, 0, A / 2, 0);
    // A spline on no shot takes the aspect 1.
    const Spline loose = app->NewSpline(-1, 1, nullptr, nullptr);
    EXPECT_EQ(app->GetSplineAspect(loose), 1.0);
    ExpectAt(loose, 2, 0, 1, -1);
    EXPECT_EQ(List(0), (std::vector<Spline>{0, 1, 2, 3}));
}

TEST_F(SplineRecordTest, TheHandlesCarryTheOutline) {
    const PoinT a(-0.5, -0.2), b(0.3, 0.4);
    const Spline s = app->NewSpline(0, 2, &a, &b);
    // Point 1 twice as far from point 0 doubles the outline about point 0;
    // no outline key changes.
    app->SetSplinePtPos(s, 1, 0, PoinT(-0.1 + 0.8, 0.1), 1, 0);
    ExpectAt(s, 2, 0, -0.1 - 0.8, 0.1 - 0.6);
    ExpectAt(s, 4, 0, -0.1 + 0.8, 0.1 + 0.6);
    EXPECT_NEAR(app->GetSplinePtPos(s, 4, 0, 1).x, 1, kFloat);
    EXPECT_NEAR(app->GetSplinePtPos(s, 4, 0, 1).y, 0.75, kFloat);
    // An absolute position set on an outline point reads back as set.
    app->SetSplinePtPos(s, 3, 0, PoinT(0.25, -0.7), 1, 0);
    ExpectAt(s, 3, 0, 0.25, -0.7);
    // A turned handle turns the outline: a quarter turn of u.
    app->SetSplinePtPos(s, 1, 0, PoinT(0, 0.4), 1, 1);
    const PoinT p0 = app->GetSplinePtPos(s, 0, 0, 0);
    const PoinT local = app->GetSplinePtPos(s, 4, 0, 1);
    ExpectAt(s, 4, 0, p0.x - 0.4 * local.y, p0.y + 0.4 * local.x);
}

// A spline shrunk onto point 0 at frame 20 (point 1 on point 0): there any
// stored outline value gives the same position, so the point keeps the value
// it had. Keying all points there, or stretching the shot's aspect, changes
// no position on any frame, and the shape is back once the handles part.
TEST_F(SplineRecordTest, HandlesOnOnePointKeepTheOutlinesValues) {
    const PoinT a(-0.5, -0.2), b(0.3, 0.4);
    const Spline s = app->NewSpline(0, 2, &a, &b);
    app->SetSplinePtPos(s, 1, 20, PoinT(0, 0), 1, 1);
    std::vector<PoinT> before;
    for (int f = 0; f <= 24; f++)
        for (int pt = 2; pt < 6; pt++) before.push_back(app->GetSplinePtPos(s, pt, f, 0));
    app->KeyAllSplinePts(s, 20);
    EXPECT_EQ(app->IsSplinePtKeyed(s, 4, 20), 1);
    const double was = app->GetShotAspect(0);
    app->SetShotAspect(0, was);
    app->ShotAspectChanging(0, was * 0.5);
    app->SetShotAspect(0, was);
    app->ShotAspectChanging(0, was * 2);
    size_t k = 0;
    for (int f = 0; f <= 24; f++)
        for (int pt = 2; pt < 6; pt++, k++) ExpectAt(s, pt, f, before[k].x, before[k].y);
    // The stored outline is the rectangle's still.
    EXPECT_NEAR(app->GetSplinePtPos(s, 4, 20, 1).x, 1, kFloat);
    EXPECT_NEAR(app->GetSplinePtPos(s, 4, 20, 1).y, 0.75, kFloat);
    app->SetSplinePtPos(s, 1, 20, PoinT(0.4, 0), 1, 1);
    ExpectAt(s, 4, 20, 0.3, 0.4);
}

TEST_F(SplineRecordTest, AKeyAtFrameTenFillsFramesOneToNine) {
    const PoinT a(-0.5, -0.2), b(0.3, 0.4);
    const Spline s = app->NewSpline(0, 2, &a, &b);
    app->SetSplinesChanged(0);
    app->SetSplinePtPos(s, 4, 10, PoinT(1.3, 0.9), 1, 0);
    EXPECT_EQ(app->HaveSplinesChanged(), 1);
    EXPECT_EQ(app->GetCount(kClassSplineKey, s, 4), 11);
    for (int pt : {0, 1, 2, 3, 5}) EXPECT_EQ(app->GetCount(kClassSplineKey, s, pt), 1) << pt;
    const PoinT k0 = app->GetSplinePtPos(s, 4, 0, 1), k10 = app->GetSplinePtPos(s, 4, 10, 1);
    for (int f = 1; f < 10; f++) {
        EXPECT_EQ(app->IsSplinePtKeyed(s, 4, f), 0) << f;
        const PoinT p = app->GetSplinePtPos(s, 4, f, 1);
        EXPECT_NEAR(p.x, k0.x + (k10.x - k0.x) * f / 10, kFloat) << f;
        EXPECT_NEAR(p.y, k0.y + (k10.y - k0.y) * f / 10, kFloat) << f;
    }
    EXPECT_EQ(app->IsSplinePtKeyed(s, 4, 10), 1);
    EXPECT_EQ(app->IsSplinePtKeyed(s, 4, 11), 0);
    // Past the list the last key holds; the other points read frame 0.
    ExpectAt(s, 4, 25, 1.3, 0.9);
    ExpectAt(s, 2, 25, -0.5, -0.2);
    EXPECT_EQ(app->IsSplineKeyed(s, 10), 1);
    EXPECT_EQ(app->IsSplineKeyed(s, 5), 0);

    // Killing the key at 10 leaves frame 0's value everywhere.
    app->KillSplineKey(s, 4, 10);
    EXPECT_EQ(app->IsSplinePtKeyed(s, 4, 10), 0);
    for (int f : {5, 10}) ExpectAt(s, 4, f, 0.3, 0.4);
    // Keying every point at frame 7 moves none of them.
    app->KeyAllSplinePts(s, 7);
    for (int pt = 0; pt < 6; pt++) {
        EXPECT_EQ(app->IsSplinePtKeyed(s, pt, 7), 1) << pt;
        EXPECT_EQ(app->IsSplinePtKeyed(s, pt, 0), 1) << pt;
    }
    ExpectAt(s, 4, 7, 0.3, 0.4);
    ExpectAt(s, 2, 7, -0.5, -0.2);
}

TEST_F(SplineRecordTest, NamesTakeTheFirstFreeNumber) {
    // The new scene's spline is "Spline1".
    EXPECT_EQ(Name(0), "Spline1");
    const Spline s2 = app->NewSpline(0, 1, nullptr, nullptr);
    EXPECT_EQ(Name(s2), "Spline2");
    EXPECT_EQ(Name(app->NewSpline(0, 1, nullptr, nullptr)), "Spline3");
    app->KillSpline(2);
    app->KillSpline(0);
    ASSERT_EQ(Name(0), "Spline2");
    EXPECT_EQ(Name(app->NewSpline(0, 1, nullptr, nullptr)), "Spline1");
    // Case matters.
    app->SetSplineName(0, "spline3");
    EXPECT_EQ(Name(app->NewSpline(0, 1, nullptr, nullptr)), "Spline2");
    EXPECT_EQ(Name(app->NewSpline(0, 1, nullptr, nullptr)), "Spline3");
    char cut[4];
    EXPECT_EQ(app->GetSplineName(0, cut, sizeof cut), 0);
    EXPECT_EQ(std::string(cut), "spl");
}

TEST_F(SplineRecordTest, KillingSplineTwoOfFiveRenumbersTheLists) {
    for (int i = 0; i < 4; i++) app->NewSpline(0, 1, nullptr, nullptr);
    const ShInt other = app->NewShot();
    // Spline 4 moves to the other shot: both lists follow the kill.
    app->ReparentSpline(4, other);
    EXPECT_EQ(List(0), (std::vector<Spline>{0, 1, 2, 3}));
    EXPECT_EQ(List(other), (std::vector<Spline>{4}));
    const int64_t id3 = app->GetSplineID(3);
    app->KillSpline(2);
    EXPECT_EQ(app->TNSpline(), 4);
    EXPECT_EQ(List(0), (std::vector<Spline>{0, 1, 2}));
    EXPECT_EQ(List(other), (std::vector<Spline>{3}));
    EXPECT_EQ(app->GetSplineID(2), id3);
    EXPECT_EQ(app->GetSplineShot(3), other);
}

TEST_F(SplineRecordTest, ACloneCopiesAllButItsIdAndName) {
    const PoinT a(-0.5, -0.2), b(0.3, 0.4);
    const Spline s = app->NewSpline(0, 2, &a, &b);
    app->SetSplineObj(s, cam);
    app->SetSplineInverted(s, 1);
    app->SetSplinePtPos(s, 3, 6, PoinT(0.6, -0.5), 1, 0);
    app->SetSplineEnable(s, 4, 0);
    app->SetSplinesChanged(0);
    const Spline c = app->CloneSpline(s);
    ASSERT_EQ(c, 2);
    EXPECT_EQ(app->HaveSplinesChanged(), 1);
    EXPECT_NE(app->GetSplineID(c), app->GetSplineID(s));
    EXPECT_EQ(Name(c), "Spline3");
    EXPECT_EQ(app->GetSplineObj(c), cam);
    EXPECT_EQ(app->GetSplineInverted(c), 1);
    EXPECT_EQ(app->GetSplineEnable(c, 5), 0);
    EXPECT_EQ(app->GetSplineEnable(c, 3), 1);
    for (int f : {0, 3, 6, 9})
        for (int pt = 0; pt < 6; pt++) {
            const PoinT p = app->GetSplinePtPos(s, pt, f, 0), q = app->GetSplinePtPos(c, pt, f, 0);
            EXPECT_EQ(p.x, q.x);
            EXPECT_EQ(p.y, q.y);
        }
    EXPECT_EQ(List(0), (std::vector<Spline>{0, 1, 2}));
    EXPECT_EQ(app->CloneSpline(7), -1);
}

TEST_F(SplineRecordTest, AMovedSplineTakesTheOtherShotsObject) {
    const Pint cam2 = app->NewCamera();
    const ShInt shot2 = app->GetObjShot(cam2);
    const Spline s = app->NewSpline(0, 1, nullptr, nullptr);
    app->SetSplineObj(s, cam);
    app->ReparentSpline(s, shot2);
    app->AdjustSplineObject(s);
    EXPECT_EQ(app->GetSplineObj(s), cam2);
    // A moving object without a stereo partner leaves the spline garbage.
    const Pint obj = app->NewObj(1);
    app->SetSplineObj(s, obj);
    app->AdjustSplineObject(s);
    EXPECT_EQ(app->GetSplineObj(s), -1);
    app->AdjustSplineObject(s);
    EXPECT_EQ(app->GetSplineObj(s), -1);
    // Reparenting onto its own shot changes nothing.
    app->SetSplinesChanged(0);
    app->ReparentSpline(s, shot2);
    EXPECT_EQ(app->HaveSplinesChanged(), 0);
}

TEST_F(SplineRecordTest, TheAspectChangeStretchesKeyedOutlinePoints) {
    const double from = 1.333, to = 1.778;
    app->SetShotAspect(0, from);
    const PoinT a(-0.5, -0.2), b(0.3, 0.4);
    const Spline s = app->NewSpline(0, 2, &a, &b);
    app->SetSplinePtPos(s, 3, 8, PoinT(0.9, -0.6), 1, 0);
    app->SetSplinePtPos(s, 0, 4, PoinT(0.05, 0.1), 1, 0);
    std::vector<PoinT> before;
    for (int pt = 0; pt < 6; pt++)
        for (int f = 0; f <= 8; f++) before.push_back(app->GetSplinePtPos(s, pt, f, 0));
    const PoinT h0 = app->GetSplinePtPos(s, 0, 4, 1), h1 = app->GetSplinePtPos(s, 1, 4, 1);
    app->SetShotAspect(0, to);
    app->ShotAspectChanging(0, from);
    for (int pt = 2; pt < 6; pt++)
        for (int f : {0, 8}) {
            if (!app->IsSplinePtKeyed(s, pt, f)) continue;
            const PoinT was = before[size_t(pt * 9 + f)];
            ExpectAt(s, pt, f, was.x * to / from, was.y, 1e-5);
        }
    // The handles keep their stored values.
    EXPECT_EQ(app->GetSplinePtPos(s, 0, 4, 1).x, h0.x);
    EXPECT_EQ(app->GetSplinePtPos(s, 1, 4, 1).x, h1.x);
    // The same aspect again changes nothing.
    const PoinT now = app->GetSplinePtPos(s, 3, 8, 1);
    app->ShotAspectChanging(0, to);
    EXPECT_EQ(app->GetSplinePtPos(s, 3, 8, 1).x, now.x);
    // The new scene's full-frame spline still covers the image.
    app->KillSpline(s);
    EXPECT_EQ(app->IsDefaultSpline(0), 1);
}

TEST_F(SplineRecordTest, ADoneSplineRefusesPointAndEnableEdits) {
    const PoinT a(-0.5, -0.2), b(0.3, 0.4);
    const Spline s = app->NewSpline(0, 2, &a, &b);
    app->SetSplineDone(s, 1);
    app->SetSplinePtPos(s, 2, 0, PoinT(0, 0), 1, 0);
    ExpectAt(s, 2, 0, -0.5, -0.2);
    app->SetSplinePtCorner(s, 2, 0);
    EXPECT_EQ(app->GetSplinePtIsCorner(s, 2), 1);
    EXPECT_EQ(app->AddSplinePt(s), -1);
    EXPECT_EQ(app->AddSplinePt(s, 2.5), -1);
    app->KillSplinePt(s, 3);
    EXPECT_EQ(app->NSplinePt(s), 6);
    app->SetSplineEnable(s, 5, 0);
    EXPECT_EQ(app->GetSplineEnable(s, 6), 1);
    EXPECT_EQ(app->DeleteSplineEnableKey(s, 0, 8), 0);
    app->KeyAllSplinePts(s, 3);
    EXPECT_EQ(app->IsSplinePtKeyed(s, 2, 3), 0);
    // Name, flags and object can still be set.
    app->SetSplineName(s, "Locked");
    EXPECT_EQ(Name(s), "Locked");
    app->SetSplineObj(s, cam);
    EXPECT_EQ(app->GetSplineObj(s), cam);
    app->SetSplineDone(s, 0);
    EXPECT_EQ(app->AddSplinePt(s), 6);
}

TEST_F(SplineRecordTest, TheEnableChannel) {
    const Spline s = 0;
    EXPECT_EQ(app->SplineEnableKeyIdx(s, 0), 0);
    EXPECT_LT(app->SplineEnableKeyIdx(s, 5), 0);
    app->SetSplinesChanged(0);
    app->SetSplineEnable(s, 5, 0);
    EXPECT_EQ(app->HaveSplinesChanged(), 1);
    app->SetSplineEnable(s, 9, 1);
    EXPECT_EQ(app->GetSplineEnable(s, 4), 1);
    EXPECT_EQ(app->GetSplineEnable(s, 5), 0);
    EXPECT_EQ(app->GetSplineEnable(s, 9), 1);
    EXPECT_EQ(app->IsSplineKeyed(s, 5), 1);
    // On everywhere again, but with three keys: no longer the default.
    EXPECT_EQ(app->IsDefaultSpline(0), 0);
    EXPECT_EQ(app->DeleteSplineEnableKey(s, 7, 0), 0);
    EXPECT_EQ(app->DeleteSplineEnableKey(s, 5, 4), 1);
    EXPECT_EQ(app->GetSplineEnable(s, 6), 1);
    EXPECT_EQ(app->IsDefaultSpline(0), 1);
}

// A frame before 0 (a script's frame can be anything) is refused with a log
// line: the point keys and the enable channel stay as they were, and later
// keys still go in.
TEST_F(SplineRecordTest, FramesBeforeTheFirstAreRefused) {
    const Spline s = app->NewSpline(0, 1, nullptr, nullptr);
    const double A = app->GetShotAspect(0);
    app->SetSplinePtPos(s, 2, 5, PoinT(0.5 * A, -0.5), 1, 0);
    app->SetSplineEnable(s, 10, 0);
    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    app->SetSplinePtPos(s, 2, -1, PoinT(0.1, 0.1), 1, 0);
    app->SetSplinePtPos(s, 0, -4, PoinT(0.3, 0.3), 1, 1);
    app->KeyAllSplinePts(s, -2);
    app->SetSplineEnable(s, -3, 1);
    loggia = before;
    EXPECT_TRUE(log.Shows("SetSplinePtPos: frame -1 is before the first frame"));
    EXPECT_TRUE(log.Shows("KeyAllSplinePts: frame -2 is before the first frame"));
    EXPECT_TRUE(log.Shows("SetSplineEnable: frame -3 is before the first frame"));
    EXPECT_EQ(app->GetCount(kClassSplineKey, s, 2), 6);
    for (int pt = 0; pt < 6; pt++) EXPECT_EQ(app->GetCount(kClassSplineKey, s, pt), pt == 2 ? 6 : 1) << pt;
    ExpectAt(s, 0, 0, 0, 0);
    ExpectAt(s, 2, 0, A, -1);
    ExpectAt(s, 2, 5, 0.5 * A, -0.5);
    ExpectAt(s, 2, 3, A - 0.3 * A, -0.7);
    BinAccessor enable(app, kClassSpline, s, kSplineEnable);
    ASSERT_EQ(enable.NKey(), 2);
    EXPECT_EQ(enable.GetKeyTime(0), 0);
    EXPECT_EQ(enable.GetKeyTime(1), 10);
    EXPECT_EQ(app->GetSplineEnable(s, 0), 1);
    EXPECT_EQ(app->GetSplineEnable(s, 12), 0);
    // The point still takes keys at real frames.
    app->SetSplinePtPos(s, 2, 7, PoinT(0.25, 0.5), 1, 0);
    ExpectAt(s, 2, 7, 0.25, 0.5);
}

// A point's corner flag and selection run parallel to its key lists, so
// killing a point is one change: when the store could not record one of
// its deletes (no room for the undo record), the ones before it stayed,
// every flag after the point then belonging to its neighbour. Memory runs
// out at every point, behind pending records of every count; the spline is
// then as before (the point still there) or as after.
TEST_F(SplineRecordTest, AKillTheStoreCannotRecordLeavesFlagsWithTheirPoints) {
    const PoinT a(-0.5, -0.2), b(0.3, 0.4);
    const Spline s = app->NewSpline(0, 2, &a, &b);
    app->SetSplinePtPos(s, 3, 5, PoinT(0.7, -0.2), 1, 0);
    app->SetSplinePtCorner(s, 4, 0);
    app->SetSplinePtSelected(s, 3, 1);
    app->Accept("Spline");
    auto state = [&] { return Points(s); };
    const std::string before = state();
    app->Begin();
    app->KillSplinePt(s, 3);
    const std::string after = state();
    app->Cancel();
    ASSERT_NE(before, after);
    int kept = 0, killed = 0;
    // The pending list keeps the room the new spline's many records took:
    // enough filler to reach its end.
    for (int filler = 0; filler < 160; filler++) {
        for (int pass = 0; pass < 8; pass++) {
            SCOPED_TRACE(testing::Message() << filler << " records pending, " << pass << " reallocs granted");
            app->Begin();
            for (int k = 0; k < filler; k++) app->SetSplineColor(s, k);
            {
                corvex::test::RefusedReallocs shortOfMemory(1, pass);
                app->KillSplinePt(s, 3);
            }
            if (app->NSplinePt(s) == 6) {
                kept++;
                EXPECT_EQ(state(), before);
            } else {
                killed++;
                EXPECT_EQ(state(), after);
            }
            app->Cancel();
        }
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(killed, 0);
}

// Adding a point writes its key list, corner flag and selection (and, on
// the curve, its keys) one after another: one change, as a kill is. Memory
// runs out at every point of the add, outlines included, behind pending
// records of every count; the spline is then as before, the add refused,
// or as after, the add done.
TEST_F(SplineRecordTest, AnAddWithoutMemoryLeavesTheSplineAsItWas) {
    const PoinT a(-0.5, -0.2), b(0.3, 0.4);
    const Spline s = app->NewSpline(0, 2, &a, &b);
    app->SetSplinePtPos(s, 3, 5, PoinT(0.7, -0.2), 1, 0);
    app->SetSplinePtCorner(s, 4, 0);
    app->SetSplinePtSelected(s, 3, 1);
    app->SetSplinePtSelected(s, 5, 1);
    app->Accept("Spline");
    constexpr int kFrames = 7;
    struct Case {
        const char* name;
        double t;  // negative: append
        int want;
    } cases[] = {{"on the curve", 3.5, 4}, {"appended", -1, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto add = [&] { return c.t < 0 ? app->AddSplinePt(s) : app->AddSplinePt(s, c.t); };
        const std::string before = Points(s, kFrames);
        app->Begin();
        ASSERT_EQ(add(), c.want);
        const std::string after = Points(s, kFrames);
        app->Cancel();
        ASSERT_NE(before, after);
        ASSERT_EQ(Points(s, kFrames), before);
        int refused = 0, added = 0;
        for (int filler = 0; filler < 160; filler++) {
            for (int pass = 0;; pass++) {
                SCOPED_TRACE(testing::Message()
                             << filler << " records pending, " << pass << " reallocs granted");
                app->Begin();
                for (int k = 0; k < filler; k++) app->SetSplineColor(s, k);
                int got, refusedHere = 0;
                {
                    corvex::test::RefusedReallocs shortOfMemory(1, pass);
                    got = add();
                    refusedHere = shortOfMemory.Refused();
                }
                if (got < 0) {
                    refused++;
                    EXPECT_EQ(Points(s, kFrames), before);
                } else {
                    added++;
                    EXPECT_EQ(got, c.want);
                    EXPECT_EQ(Points(s, kFrames), after);
                }
                app->Cancel();
                if (refusedHere == 0 || pass > 400) break;
            }
        }
        EXPECT_GT(refused, 0);
        EXPECT_GT(added, 0);
    }
}

TEST_F(SplineRecordTest, PointsAddedOnTheCurveAndKilled) {
    const PoinT a(-0.5, -0.2), b(0.3, 0.4);
    const Spline s = app->NewSpline(0, 2, &a, &b);
    app->SetSplinePtPos(s, 3, 5, PoinT(0.7, -0.2), 1, 0);
    // Halfway along the side from point 3 to point 4, at both of point 3's keys.
    std::vector<PoinT> want;
    for (int f : {0, 5}) want.push_back(app->GetSplineCurvePos(s, f, 3.5, 0));
    EXPECT_NEAR(want[0].x, 0.3, kFloat);
    EXPECT_NEAR(want[0].y, 0.1, kFloat);
    EXPECT_EQ(app->AddSplinePt(s, 3.5), 4);
    ASSERT_EQ(app->NSplinePt(s), 7);
    EXPECT_EQ(app->GetSplinePtIsCorner(s, 4), 0);
    EXPECT_EQ(app->GetSplinePtIsCorner(s, 5), 1);
    ExpectAt(s, 4, 0, want[0].x, want[0].y, 1e-5);
    ExpectAt(s, 4, 5, want[1].x, want[1].y, 1e-5);
    ExpectAt(s, 5, 0, 0.3, 0.4);
    // A smooth point on a straight side keeps the outline where it was.
    Spliney outline(app, s, 0, 0.001);
    EXPECT_EQ(outline.Inside(PoinT(0.29, 0.1)), 1);
    EXPECT_EQ(outline.Inside(PoinT(0.32, 0.1)), 0);
    // Refused: not on an outline point.
    EXPECT_EQ(app->AddSplinePt(s, 1.5), -1);
    EXPECT_EQ(app->AddSplinePt(s, 9.0), -1);
    // The handles stay; an outline point goes.
    app->KillSplinePt(s, 1);
    app->KillSplinePt(s, 0);
    EXPECT_EQ(app->NSplinePt(s), 7);
    app->KillSplinePt(s, 4);
    EXPECT_EQ(app->NSplinePt(s), 6);
    ExpectAt(s, 4, 0, 0.3, 0.4);
    // Appending gives a point without keys at the end.
    EXPECT_EQ(app->AddSplinePt(s), 6);
    EXPECT_EQ(app->IsSplinePtKeyed(s, 6, 0), 0);
    EXPECT_EQ(app->GetSplinePtIsCorner(s, 6), 0);
    // By length: a quarter of the way round the full-frame rectangle from
    // (A, -1), A + 1 along it, is 1 past (A, 1) on the bottom edge: (1, 1).
    const PoinT q = app->GetSplineCurvePos(0, 0, 0.25, 1);
    EXPECT_NEAR(q.x, 1, 1e-6);
    EXPECT_NEAR(q.y, 1, 1e-6);
}

// A point added after one that sits on its neighbour at some key frame
// (dropped from that frame's outline as a repeat) lies on the curve there
// too: on the side the two share, or, closing onto the first point, on that
// point.
TEST_F(SplineRecordTest, PointsAddedAfterARepeatedPointLieOnTheCurve) {
    const PoinT a(-0.5, -0.2), b(0.3, 0.4);
    struct Case {
        int onto, pt, frame;
        PoinT want;  // at the frame where pt sits on onto
    } cases[] = {
        {3, 4, 8, PoinT(-0.1, 0.1)},    // the side from (0.3, -0.2) to point 5
        {2, 5, 12, PoinT(-0.5, -0.2)},  // closes onto point 2: no length
    };
    for (const Case& c : cases) {
        const Spline s = app->NewSpline(0, 2, &a, &b);
        app->SetSplinePtPos(s, c.pt, c.frame, app->GetSplinePtPos(s, c.onto, c.frame, 1), 1, 1);
        Spliney there(app, s, c.frame, 0.001);
        ASSERT_EQ(there.Controls().Count(), 4) << c.pt;
        const PoinT first = app->GetSplineCurvePos(s, 0, c.pt + 0.5, 0);
        const int at = app->AddSplinePt(s, c.pt + 0.5);
        ASSERT_EQ(at, c.pt + 1);
        ExpectAt(s, at, 0, first.x, first.y, 1e-5);
        ExpectAt(s, at, c.frame, c.want.x, c.want.y, 1e-5);
    }
}

TEST_F(SplineRecordTest, TheSelectedSpline) {
    EXPECT_EQ(app->SelectedSpline(), -1);
    const Spline s = app->NewSpline(0, 1, nullptr, nullptr);
    app->SelectSpline(s);
    EXPECT_EQ(app->SelectedSpline(), s);
    app->SelectSpline(-1);
    EXPECT_EQ(app->SelectedSpline(), -1);
    app->SelectSpline(s);
    app->KillSpline(s);
    EXPECT_EQ(app->SelectedSpline(), -1);
}

// The selection names the same spline after a kill renumbers the later
// ones, and none once the selected one is gone, even with splines after it.
TEST_F(SplineRecordTest, AKillLeavesTheSelectionOnItsSpline) {
    while (app->TNSpline() < 4) app->NewSpline(0, 1, nullptr, nullptr);
    const int64_t id2 = app->GetSplineID(2);
    app->SelectSpline(2);
    app->KillSpline(0);
    ASSERT_EQ(app->SelectedSpline(), 1);
    EXPECT_EQ(app->GetSplineID(app->SelectedSpline()), id2);
    app->KillSpline(2);
    EXPECT_EQ(app->SelectedSpline(), 1);
    app->KillSpline(1);
    EXPECT_EQ(app->TNSpline(), 1);
    EXPECT_EQ(app->SelectedSpline(), -1);
    app->NewSpline(0, 1, nullptr, nullptr);
    EXPECT_EQ(app->SelectedSpline(), -1);
}

TEST_F(SplineRecordTest, TheTimeShiftReinterpolatesBetweenMovedKeys) {
    const PoinT a(-0.5, -0.2), b(0.3, 0.4);
    const Spline s = app->NewSpline(0, 2, &a, &b);
    app->SetSplinePtPos(s, 2, 10, PoinT(-0.9, -0.2), 1, 0);
    // Frame 4 is keyed too: after cutting the first 4 frames it is frame 0
    // and frames 1-5 run from it to the key at 10, now 6.
    app->SetSplinePtPos(s, 2, 4, PoinT(-0.5, 0.6), 1, 0);
    app->SetSplinesChanged(0);
    app->TimeShift(0, -4);
    EXPECT_EQ(app->HaveSplinesChanged(), 0);
    EXPECT_EQ(app->IsSplinePtKeyed(s, 2, 0), 1);
    EXPECT_EQ(app->IsSplinePtKeyed(s, 2, 6), 1);
    const PoinT k0 = app->GetSplinePtPos(s, 2, 0, 1), k6 = app->GetSplinePtPos(s, 2, 6, 1);
    for (int f = 1; f < 6; f++) {
        const PoinT p = app->GetSplinePtPos(s, 2, f, 1);
        EXPECT_NEAR(p.x, k0.x + (k6.x - k0.x) * f / 6, kFloat) << f;
        EXPECT_NEAR(p.y, k0.y + (k6.y - k0.y) * f / 6, kFloat) << f;
    }
}

}  // namespace
