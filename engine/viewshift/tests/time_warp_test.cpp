/*
 * Checks how a time warp picks a source frame for an output frame, for modes -1 to 5. The fixture
 * adds a second camera, tests give the two cameras shot ranges and solved paths, and a warp is
 * made by mode, built from the arguments and then asked for frames. Modes -1 to 3 compute the
 * answer from frame numbers and the control value, while 4 and 5 compare the two cameras'
 * positions or headings. Ranges and paths are set before Build, which reads them.
 */
#include "engine/viewshift/time_warp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class TimeWarpTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        other = app->NewCamera();
    }
    // Shot of camera c covering first..last.
    void Range(Pint c, int first, int last) {
        // Moving the end first keeps a range that shifts upwards, such as 0..5 to
        // INT_MAX-3..INT_MAX, from being inverted between the two calls.
        const ShInt s = app->GetObjShot(c);
        app->SetShotEnd(s, last);
        app->SetShotStart(s, first);
    }
    // `at` is a plain function pointer, so a lambda passed here cannot capture anything.
    void Path(Pint c, int first, int last, Vector (*at)(int)) {
        for (int f = first; f <= last; f++) {
            Transform xf(1.0);
            xf.SetOffset(at(f));
            app->SetObjSolveTrans(c, f, xf, kKeySet, 0);
        }
    }
    // The warp goes on reading `a` after Build, so the arguments must outlive it. `mode` must be
    // one that Make knows, because the null check records a failure without stopping the call.
    std::unique_ptr<VSTimeWarp> Built(int mode, ViewShiftArgs& a) {
        std::unique_ptr<VSTimeWarp> w(VSTimeWarp::Make(mode));
        EXPECT_TRUE(w);
        EXPECT_EQ(w->Build(app, &a), 1);
        return w;
    }
    Pint other = -1;
};

TEST_F(TimeWarpTest, FormulaKinds) {
    Range(cam, 0, 199);
    Range(other, 0, 100);
    ViewShiftArgs a;
    a.srcCam = app->GetObjID(cam);
    a.viewCam = app->GetObjID(other);
    a.limitSrc = 1;

    // Halves round to the even frame: in mode 1, view 1 of 0..100 scales to 0.5 and gives 0, while
    // view 3 scales to 1.5 and gives 2. Mode 2 takes the control value as the frame itself and
    // mode 3 adds it to the view frame, so 10 - 2.5 = 7.5 gives 8. The 1e300 rows need the clamp
    // to come before the conversion to int, which could not hold such a value.
    struct Case {
        int mode;
        int srcFirst, srcLast;
        double frameControl;
        int view, want;
    } cases[] = {
        {-1, 10, 20, 0, 5, 10},   {-1, 10, 20, 0, 15, 15},   {-1, 10, 20, 0, 25, 20},
        {0, 100, 199, 0, 0, 100}, {0, 100, 199, 0, 99, 199}, {0, 100, 150, 0, 99, 150},
        {1, 0, 50, 0, 50, 25},    {1, 0, 50, 0, 1, 0},       {1, 0, 50, 0, 3, 2},
        {1, 0, 50, 0, 100, 50},   {2, 0, 50, 12.5, 7, 12},   {2, 0, 50, 13.5, 7, 14},
        {2, 0, 50, 80, 7, 50},    {2, 0, 50, -1e300, 7, 0},  {3, 0, 50, -2, 10, 8},
        {3, 0, 50, -2.5, 10, 8},  {3, 0, 50, 1e300, 10, 50},
    };
    for (const Case& c : cases) {
        a.srcFrames[0] = c.srcFirst;
        a.srcFrames[1] = c.srcLast;
        a.frameControl = c.frameControl;
        auto w = Built(c.mode, a);
        // No view frames have been set yet, so the range is that of the viewing camera's shot.
        EXPECT_EQ(w->FirstViewFrame(), 0);
        EXPECT_EQ(w->LastViewFrame(), 100);
        EXPECT_EQ(w->RecordsSourceFrames(), 0);
        EXPECT_EQ(w->SourceFrame(c.view), c.want) << c.mode << " " << c.view << " " << c.frameControl;
    }
    // Scaled over a single output frame gives the first source frame.
    a.viewFrames[0] = a.viewFrames[1] = 40;
    a.srcFrames[0] = 5;
    a.srcFrames[1] = 50;
    // First and last output frame are both 40, so the span that mode 1 scales by is zero and
    // cannot be divided by.
    auto single = Built(1, a);
    EXPECT_EQ(single->FirstViewFrame(), 40);
    EXPECT_EQ(single->LastViewFrame(), 40);
    EXPECT_EQ(single->SourceFrame(40), 5);
}

TEST_F(TimeWarpTest, MissingObjectFailsEveryKind) {
    ViewShiftArgs a;
    a.srcCam = app->GetObjID(cam);
    // An ID that no object in the scene has.
    a.viewCam = 12345;
    for (int mode = -1; mode <= 5; mode++) {
        std::unique_ptr<VSTimeWarp> w(VSTimeWarp::Make(mode));
        ASSERT_TRUE(w);
        EXPECT_EQ(w->Build(app, &a), 0) << mode;
        EXPECT_EQ(w->FirstViewFrame(), -1);
    }
    // Modes 6 and 7 come from NewVSTimeWarpDisjoint instead.
    EXPECT_EQ(VSTimeWarp::Make(6), nullptr);
}

// Shots a script or a stored scene makes 2^31 frames long or more: the
// kinds that keep a table per frame cannot count one, so they fail to build
// as without an object; a short range at the top of the int range builds.
TEST_F(TimeWarpTest, PerFrameKindsRefuseRangesPastAnIntsCount) {
    // -1..INT_MAX-1 is 2^31 frames, one more than an int can count. The last row has only four
    // source and two view frames, but a loop counter stepped past its end would overflow.
    const struct {
        const char* name;
        int srcFirst, srcLast, viewFirst, viewLast, built;
    } cases[] = {
        {"long source", -1, INT_MAX - 1, 0, 5, 0},
        {"long view", 0, 5, INT_MIN, INT_MAX, 0},
        {"at the top", INT_MAX - 3, INT_MAX, INT_MAX - 1, INT_MAX, 1},
    };
    ViewShiftArgs a;
    a.srcCam = app->GetObjID(cam);
    a.viewCam = app->GetObjID(other);
    for (const auto& c : cases) {
        Range(cam, c.srcFirst, c.srcLast);
        Range(other, c.viewFirst, c.viewLast);
        // The widest limits, so that the shot's own range decides the view frames.
        a.viewFrames[0] = INT_MIN;
        a.viewFrames[1] = INT_MAX;
        for (int mode : {4, 5}) {
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
            std::unique_ptr<VSTimeWarp> w(VSTimeWarp::Make(mode));
            ASSERT_TRUE(w);
            EXPECT_EQ(w->Build(app, &a), c.built);
        }
    }
}

TEST_F(TimeWarpTest, DistancePicksAndWalksTheSourcePath) {
    Range(cam, 0, 20);
    Range(other, 0, 5);
    // The source camera moves 1 along x per frame; the viewing one sits
    // still near x = 7.2.
    Path(cam, 0, 20, [](int f) { return Vector(f, 0, 0); });
    // The 0.5 offset in y counts towards the separation: frame 7 is about 0.54 away and frame 8
    // about 0.94.
    Path(other, 0, 5, [](int) { return Vector(7.2, 0.5, 0); });
    ViewShiftArgs a;
    a.srcCam = app->GetObjID(cam);
    a.viewCam = app->GetObjID(other);
    auto w = Built(4, a);
    EXPECT_EQ(w->RecordsSourceFrames(), 1);
    EXPECT_EQ(w->SourceFrame(0), 7);  // nearest
    a.distance = 100;                 // beyond every separation: the nearest too
    EXPECT_EQ(w->SourceFrame(1), 7);
    // Frame 9 is about 1.87 away and frame 10 about 2.84, the first past 2.5. The new distance
    // takes effect without another Build.
    a.distance = 2.5;  // leading: first frame ahead farther than 2.5
    EXPECT_EQ(w->SourceFrame(2), 10);
    // A negative distance walks back from the nearest frame: 5 is about 2.26 away, 4 about 3.24.
    a.distance = -2.5;  // following
    EXPECT_EQ(w->SourceFrame(3), 4);

    // At the end of the source range a lead falls back to the backward scan.
    Path(other, 0, 5, [](int) { return Vector(19.6, 0, 0); });
    a.distance = 3;
    // From the nearest frame, 20, there is nothing ahead. Going back, 17 is 2.6 away and 16 is
    // 3.6, the first past 3.
    auto end = Built(4, a);
    EXPECT_EQ(end->SourceFrame(0), 16);
}

TEST_F(TimeWarpTest, DistanceOnOneShotStaysInsideALimitedSource) {
    Range(cam, 0, 30);
    Path(cam, 0, 30, [](int f) { return Vector(f, 0, 0); });
    ViewShiftArgs a;
    a.srcCam = a.viewCam = app->GetObjID(cam);
    a.limitSrc = 1;
    a.srcFrames[0] = 5;
    a.srcFrames[1] = 10;
    auto w = Built(4, a);
    for (int v = 0; v <= 30; v++) {
        const int s = w->SourceFrame(v);
        EXPECT_GE(s, 5) << v;
        EXPECT_LE(s, 10) << v;
    }
    // Frame 10 is the nearest that the limit allows to the camera's position at 30.
    EXPECT_EQ(w->SourceFrame(30), 10);
}

TEST_F(TimeWarpTest, SameDirectionFollowsTheHeading) {
    Range(cam, 0, 20);
    Range(other, 0, 2);
    // The source camera pans about y, 3 degrees a frame.
    for (int f = 0; f <= 20; f++) {
        Transform r;
        r.YRot(f * 3 * M_PI / 180);
        app->SetObjSolveTrans(cam, f, r, kKeySet, 0);
    }
    for (int f = 0; f <= 2; f++) {
        Transform r;
        r.YRot((12 + 2 * f) * M_PI / 180);
        app->SetObjSolveTrans(other, f, r, kKeySet, 0);
    }
    ViewShiftArgs a;
    a.srcCam = app->GetObjID(cam);
    a.viewCam = app->GetObjID(other);
    auto w = Built(5, a);
    // The cast is unchecked and relies on mode 5 making this type.
    auto* sd = static_cast<VSTimeWarpSameDirection*>(w.get());
    // Build has already found the match for the first output frame: 12 degrees is source frame 4
    // at 3 degrees a frame.
    EXPECT_EQ(sd->current, 4);
    EXPECT_LT(sd->Cmp(4, 0), sd->Cmp(3, 0));
    EXPECT_EQ(w->SourceFrame(0), 4);
    EXPECT_EQ(w->SourceFrame(1), 5);  // 14 degrees: nearer 15 than 12
    // 16 degrees is 1 from frame 5 (15) and 2 from frame 6 (18).
    EXPECT_EQ(w->SourceFrame(2), 5);
}

}  // namespace
