// Flex and curve records through FlexAccess: defaults and naming, clones,
// deletion with curve renumbering, the seed lock, the enable channel, keyed
// control points with natural-spline filling, whole-curve edits, points added
// on the curve, the selectable handles, the time shift's recalculation and
// the refusal of indices outside the counts.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/prefs/color_prefs.h"
#include "engine/roto/flex_records.h"
#include "engine/roto/flex_things.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/recording_log.h"
#include "testsupport/tracker_fixtures.h"

namespace {

// Checks the record calls on a fresh scene: each test builds its own flexes, curves and control
// points through app, edits them and reads them back. Nothing carries over between tests, so the
// indices that creation calls hand out can be written as literals. A flex owns curves by index and
// holds seeds and way points; a curve holds control points, each with its own list of frames, some
// keyed and the rest filled from the keys. Deletions shift later indices down, so the order of
// calls within a test matters.
constexpr double kCurvePtFloat = 1e-6;  // curve points are stored as 32-bit floats

class FlexRecordTest : public corvex::test::FreshSceneTest {
protected:
    // The record call fills an RString; copying it to std::string makes EXPECT_EQ compare
    // characters and print both names on failure.
    std::string FlexName(int f) {
        RString n;
        app->GetFlexName(f, n);
        return std::string(n);
    }
    std::string CurveName(int c) {
        RString n;
        app->GetCurveName(c, n);
        return std::string(n);
    }
    // The tolerance absorbs only the rounding of storage: 0.4 as a float is about 6e-9 off, far
    // inside 1e-6, so a wrongly interpolated frame still fails.
    void ExpectAt(int c, int pt, int frame, double x, double y) {
        const PoinT p = app->GetCurvePtPos(c, pt, frame);
        EXPECT_NEAR(p.x, x, kCurvePtFloat) << "point " << pt << " frame " << frame;
        EXPECT_NEAR(p.y, y, kCurvePtFloat) << "point " << pt << " frame " << frame;
    }
    int EnableKeys(int c) { return app->GetCount(kClassCurve, c, kCurveEnableKeys); }
};

TEST_F(FlexRecordTest, NewFlexAndCurveDefaults) {
    const int f = app->NewFlex();
    EXPECT_EQ(f, 0);
    EXPECT_EQ(FlexName(f), "Flex1");
    EXPECT_EQ(app->GetFlexVisible(f), 1);
    EXPECT_EQ(app->GetFlexObject(f), -1);
    EXPECT_EQ(app->GetFlexNSeed(f), 0);
    EXPECT_EQ(app->GetFlexNWay(f), 0);
    EXPECT_EQ(app->GetFlexWayCount(f), 32);
    EXPECT_EQ(app->GetFlexStartMode(f), 1);
    EXPECT_EQ(app->GetFlexEndMode(f), 1);
    EXPECT_EQ(app->GetFlexStartPresent(f), 0);
    EXPECT_EQ(app->GetFlexColor(f), 0x818283);
    EXPECT_EQ(app->GetFlexExportable(f), 1);
    EXPECT_EQ(app->GetFlexLock(f), 0);
    EXPECT_EQ(app->GetFlexStiffness(f), 1);
    EXPECT_EQ(app->GetFlexStretchiness(f), 1);
    EXPECT_EQ(app->GetFlexEndishness(f), 1);
    EXPECT_EQ(app->GetFlexHPixError(f), 0);
    EXPECT_NE(app->GetFlexID(f), 0);

    const int c = app->NewCurve(f);
    EXPECT_EQ(CurveName(c), "Curve1");
    EXPECT_EQ(app->GetCurveFlex(c), f);
    EXPECT_EQ(app->GetCurveCam(c), -1);
    EXPECT_EQ(app->GetCurveVisible(c), 1);
    EXPECT_EQ(app->GetCurveFilterSize(c), 3);
    EXPECT_EQ(app->GetCurveSearchWidth(c), 5);
    EXPECT_EQ(app->GetCurveSharpness(c), 1);
    // Exact comparison works here because 0.25 has an exact binary form.
    EXPECT_EQ(app->GetCurveReject(c), 0.25);
    // Each curve has one entry in the key class beside its own record; the two counts must stay
    // equal, or a curve index would reach another curve's keys.
    EXPECT_EQ(app->GetCount(kClassCurve), app->GetCount(kClassCurveKey));
    // Enabled on every frame by its one key, on from frame 0.
    ASSERT_EQ(EnableKeys(c), 1);
    for (int frame : {0, 1, 500}) EXPECT_EQ(app->GetCurveEnable(c, frame), 1);
    EXPECT_EQ(app->NCurve(f), 1);
    EXPECT_EQ(app->GetCurveNum(f, 0), c);
    // Asking for the curve just past the flex's last gives -1, not an error value that could be
    // taken for a curve.
    EXPECT_EQ(app->GetCurveNum(f, 1), -1);
}

TEST_F(FlexRecordTest, NamesIgnoreCaseForNewItemsAndNotForClones) {
    const int a = app->NewFlex(), b = app->NewFlex();
    // A case-sensitive search would find "Flex1" free again after this renaming.
    app->SetFlexName(a, "flex1");
    app->SetFlexName(b, "Flex2");
    const int c = app->NewFlex();
    EXPECT_EQ(FlexName(c), "Flex3");
    const int d = app->CloneFlex(c);
    EXPECT_EQ(FlexName(d), "Flex3_1");
    // The clone of "Flex3_1" is "Flex3_2", not "Flex3_1_1": a numeric ending is taken off before
    // the next free number is put on. The "_x" of "Road_x" below is no number, so it stays part of
    // the name.
    EXPECT_EQ(FlexName(app->CloneFlex(d)), "Flex3_2");
    app->SetFlexName(a, "Road_x");
    EXPECT_EQ(FlexName(app->CloneFlex(a)), "Road_x_1");
    EXPECT_NE(app->GetFlexID(d), app->GetFlexID(c));
    // Exact comparison: "flex3_3" does not take "Flex3_3".
    app->SetFlexName(b, "flex3_3");
    EXPECT_EQ(FlexName(app->CloneFlex(c)), "Flex3_3");

    const int k = app->NewCurve(-1);
    app->SetCurveName(k, "curve1");
    EXPECT_EQ(CurveName(app->NewCurve(-1)), "Curve2");
    // The inner call runs first and returns the new point's index, 0. With its single key at frame
    // 4 the point holds that position on earlier frames too, which is why the copy is checked at
    // frame 0.
    app->SetCurvePtPos(k, app->AddCurvePt(k, 0), 4, PoinT(0.25, -0.5), 1);
    const int copy = app->CloneCurve(k);
    EXPECT_EQ(CurveName(copy), "curve1_1");
    ASSERT_EQ(app->NCurvePt(copy), 1);
    EXPECT_EQ(app->IsCurvePtKeyed(copy, 0, 4), 1);
    ExpectAt(copy, 0, 0, 0.25, -0.5);
}

TEST_F(FlexRecordTest, DeletingAFlexDeletesItsCurvesAndRenumbersLaterOnes) {
    for (int i = 0; i < 3; i++) app->NewFlex();
    // The curves get indices 0 to 4 in the order c0, c1, none, c2, c1b, so flex 1 owns 1 and 4,
    // with curves of other owners between them. Removing 1 moves the other one down to 3 before it
    // is its turn.
    const int c0 = app->NewCurve(0), c1 = app->NewCurve(1), none = app->NewCurve(-1);
    const int c2 = app->NewCurve(2), c1b = app->NewCurve(1);
    app->SetCurveName(c0, "zero");
    app->SetCurveName(none, "none");
    app->SetCurveName(c2, "two");
    (void)c1;
    (void)c1b;
    app->DeleteFlex(1);
    ASSERT_EQ(app->NFlex(), 2);
    ASSERT_EQ(app->TNCurve(), 3);
    EXPECT_EQ(app->GetCount(kClassCurveKey), 3);
    EXPECT_EQ(CurveName(0), "zero");
    EXPECT_EQ(app->GetCurveFlex(0), 0);
    EXPECT_EQ(CurveName(1), "none");
    // A curve without a flex keeps -1; only owners above the deleted flex step down, as curve
    // "two" does from flex 2 to flex 1.
    EXPECT_EQ(app->GetCurveFlex(1), -1);
    EXPECT_EQ(CurveName(2), "two");
    EXPECT_EQ(app->GetCurveFlex(2), 1);
}

TEST_F(FlexRecordTest, ALockedFlexRefusesSeedEditsButClears) {
    const int f = app->NewFlex();
    app->AddFlexSeed(f, 0);
    app->SetFlexSeed(f, 0, Vector(1, 2, 3));
    EXPECT_EQ(app->AddFlexSeed(f, 1), 1);
    app->SetFlexSeed(f, 1, Vector(4, 5, 6));
    EXPECT_EQ(app->AddFlexSeed(f, 0), 0);  // inserted before the first
    EXPECT_EQ(app->GetFlexSeed(f, 1).x, 1);
    app->DeleteFlexSeed(f, 0);
    // The centre is the mean of the seeds (1, 2, 3) and (4, 5, 6): y is (2 + 5) / 2 = 3.5.
    // GetFlexCOG gives the same centre while there are no way points, with z (3 + 6) / 2 = 4.5.
    EXPECT_EQ(app->GetFlexSeedCOG(f).y, 3.5);
    EXPECT_EQ(app->GetFlexCOG(f).z, 4.5);

    app->SetFlexLock(f, 1);
    app->DeleteFlexSeed(f, 0);
    app->SetFlexSeed(f, 0, Vector(9, 9, 9));
    // A locked flex answers with the same -1 as an index out of range, so a caller can't tell the
    // two apart by the result.
    EXPECT_EQ(app->AddFlexSeed(f, 0), -1);
    EXPECT_EQ(app->GetFlexNSeed(f), 2);
    EXPECT_EQ(app->GetFlexSeed(f, 0).x, 1);
    app->ClearFlexSeed(f);
    EXPECT_EQ(app->GetFlexNSeed(f), 0);
    // With no seeds the centre is 0; a division by the count would give a NaN, which fails this
    // comparison.
    EXPECT_EQ(app->GetFlexSeedCOG(f).x, 0);
}

TEST_F(FlexRecordTest, EnableChannelKeys) {
    const int c = app->NewCurve(-1);
    // The curve starts with one key, on at frame 0; this adds a second, off at 10. A key's state
    // holds until the next key.
    app->SetCurveEnable(c, 10, 0);
    ASSERT_EQ(EnableKeys(c), 2);
    EXPECT_EQ(app->GetCurveEnable(c, 9), 1);
    EXPECT_EQ(app->GetCurveEnable(c, 10), 0);
    EXPECT_EQ(app->GetCurveEnable(c, 99), 0);
    // Turning frame 10 back on equals the state before it, so the key goes and the first one rules
    // every later frame again.
    app->SetCurveEnable(c, 10, 1);
    ASSERT_EQ(EnableKeys(c), 1);
    EXPECT_EQ(app->GetCurveEnable(c, 99), 1);
    // A state already in force adds nothing; a key between others goes in order.
    app->SetCurveEnable(c, 5, 1);
    EXPECT_EQ(EnableKeys(c), 1);
    app->SetCurveEnable(c, 20, 0);
    // The key at 20 is also off and becomes redundant for a moment, yet it must stay: once 15
    // turns the curve on, 20 is what turns it off again. Dropping it here would leave three keys
    // and frame 20 enabled.
    app->SetCurveEnable(c, 12, 0);
    app->SetCurveEnable(c, 15, 1);
    ASSERT_EQ(EnableKeys(c), 4);
    // Pairs of frame and expected state, taken on both sides of the keys at 12, 15 and 20 to catch
    // a change that lands one frame early or late.
    const int expect[][2] = {{11, 1}, {12, 0}, {14, 0}, {15, 1}, {19, 1}, {20, 0}};
    for (const auto& e : expect) EXPECT_EQ(app->GetCurveEnable(c, e[0]), e[1]) << e[0];
    // Rewriting a key to the state before it deletes it.
    app->SetCurveEnable(c, 12, 1);
    EXPECT_EQ(app->GetCurveEnable(c, 13), 1);
    // The keys left are 0 on, 15 on and 20 off. The one at 15 now repeats the state before it but
    // is not removed, since only the rewritten key is looked at.
    EXPECT_EQ(EnableKeys(c), 3);
}

TEST_F(FlexRecordTest, KeyedPointsFillByNaturalSpline) {
    const int c = app->NewCurve(-1);
    const int pt = app->AddCurvePt(c, 0);
    app->SetCurvePtPos(c, pt, 8, PoinT(0, 0), 0);  // a list of 9 frames
    // Killing a key takes away the key, not the frame: the list stays 9 long, as the count below
    // shows.
    app->KillCurveKey(c, pt, 8);
    // Keys are set with a last argument of 0 while more are to come, and with 1 on the last, after
    // which the frames between are expected to be filled.
    app->SetCurvePtPos(c, pt, 2, PoinT(0, 0), 0);
    app->SetCurvePtPos(c, pt, 6, PoinT(0.4, 0), 1);
    ASSERT_EQ(app->GetCount(kClassCurveKey, c, pt), 9);
    ExpectAt(c, pt, 0, 0, 0);
    ExpectAt(c, pt, 1, 0, 0);
    // Two keys give a straight line: a quarter of the way from frame 2 to 6 is 0.4 / 4 = 0.1.
    // Before the first key and after the last the nearest key's position holds.
    ExpectAt(c, pt, 3, 0.1, 0);
    ExpectAt(c, pt, 7, 0.4, 0);
    ExpectAt(c, pt, 8, 0.4, 0);
    ExpectAt(c, pt, 40, 0.4, 0);  // past the list: its last element
    EXPECT_EQ(app->IsCurvePtKeyed(c, pt, 2), 1);
    EXPECT_EQ(app->IsCurvePtKeyed(c, pt, 3), 0);
    EXPECT_EQ(app->IsCurvePtKeyed(c, -1, 6), 1);
    EXPECT_EQ(app->IsCurveKeyed(c, 7), 0);

    // Three keys: the natural spline through (0, 0), (4, 1), (8, 0) at frame 2.
    app->SetCurvePtPos(c, pt, 2, PoinT(0, 0), 0);
    app->KillCurveKey(c, pt, 6);
    app->SetCurvePtPos(c, pt, 0, PoinT(0, 0), 0);
    app->SetCurvePtPos(c, pt, 4, PoinT(1, 0), 0);
    app->SetCurvePtPos(c, pt, 8, PoinT(0, 0), 0);
    // This kill comes last and refills the frames. Until then frame 2 is a fourth knot at (0, 0)
    // and would pin the very value checked next.
    app->KillCurveKey(c, pt, 2);
    // Natural spline with knots 0, 4, 8: y2 at 4 is -3/16; value at 2 is
    // 0.5 - (y2 / 6) * (0.5^3 - 0.5) * 16 = 0.6875.
    ExpectAt(c, pt, 2, 0.6875, 0);

    // Killing the only key leaves every frame at (0, 0).
    const int q = app->AddCurvePt(c, 1);
    app->SetCurvePtPos(c, q, 5, PoinT(0.3, 0.2), 1);
    ExpectAt(c, q, 0, 0.3, 0.2);
    app->KillCurveKey(c, q, 5);
    for (int frame = 0; frame < 6; frame++) ExpectAt(c, q, frame, 0, 0);
}

TEST_F(FlexRecordTest, TransformTruncateAndKeyAll) {
    const int c = app->NewCurve(-1);
    app->AddCurvePt(c, 0);
    app->AddCurvePt(c, 1);
    app->SetCurvePtPos(c, 0, 0, PoinT(0.5, 0), 1);
    app->SetCurvePtPos(c, 1, 0, PoinT(0, -0.25), 1);
    app->SetCurvePtPos(c, 1, 6, PoinT(0, -0.25), 1);
    // A quarter turn takes (0.5, 0) to (0, 0.5) and (0, -0.25) to (0.25, 0), so positive angles
    // turn from x towards y. The frame is keyed in doing so, though neither point had a key there.
    app->TransformCurve(c, 3, PoinT(0, 0), 1, M_PI / 2);
    ExpectAt(c, 0, 3, 0, 0.5);
    ExpectAt(c, 1, 3, 0.25, 0);
    EXPECT_EQ(app->IsCurvePtKeyed(c, 0, 3), 1);
    app->TransformCurve(c, 3, PoinT(0.1, 0.2), 2, 0);
    // Scaling comes before the offset: (0, 0.5) x 2 + (0.1, 0.2) = (0.1, 1.2). The other order
    // would give (0.2, 1.4).
    ExpectAt(c, 0, 3, 0.1, 1.2);

    app->KeyAllCurvePts(c, 5);
    EXPECT_EQ(app->IsCurvePtKeyed(c, 0, 5), 1);
    EXPECT_EQ(app->IsCurvePtKeyed(c, 1, 5), 1);
    // The argument is the number of frames kept, so 0 to 3 stay and the keys at 5 and 6 go.
    app->TruncateCurve(c, 4);
    EXPECT_EQ(app->GetCount(kClassCurveKey, c, 0), 4);
    EXPECT_EQ(app->GetCount(kClassCurveKey, c, 1), 4);
    EXPECT_EQ(app->IsCurvePtKeyed(c, 1, 5), 0);
    app->KillCurvePt(c, 0);
    EXPECT_EQ(app->NCurvePt(c), 1);
    // Former point 1 has moved down to index 0. Its value comes from the second transform: (0.25,
    // 0) x 2 + (0.1, 0.2) = (0.6, 0.2).
    ExpectAt(c, 0, 3, 0.6, 0.2);
}

TEST_F(FlexRecordTest, PointsAddedOnTheCurve) {
    const int c = app->NewCurve(-1);
    // An empty curve: the new point goes first, keyed at (0, 0).
    EXPECT_EQ(app->AddCurvePt(c, 2, 0.5), 0);
    EXPECT_EQ(app->IsCurvePtKeyed(c, 0, 2), 1);
    app->SetCurvePtPos(c, 0, 0, PoinT(-0.5, 0), 1);
    app->SetCurvePtPos(c, 0, 2, PoinT(-0.5, 0), 1);
    app->AddCurvePt(c, 1);
    app->SetCurvePtPos(c, 1, 0, PoinT(0.5, 0), 1);
    app->SetCurvePtPos(c, 1, 4, PoinT(0.5, 0.4), 1);
    // Between the two at u = 0.25 on frame 0, keyed where point 1 is keyed.
    EXPECT_EQ(app->AddCurvePt(c, 0, 0.25), 1);
    ASSERT_EQ(app->NCurvePt(c), 3);
    ExpectAt(c, 1, 0, -0.25, 0);
    EXPECT_EQ(app->IsCurvePtKeyed(c, 1, 4), 1);
    // On frame 4 the neighbours stand at (-0.5, 0) and (0.5, 0.4), and a quarter of the way
    // between them is (-0.25, 0.1). The new point so follows the curve on its other keyed frames,
    // not just the one it was added on.
    ExpectAt(c, 1, 4, -0.25, 0.1);
    ExpectAt(c, 2, 4, 0.5, 0.4);
    // Beyond the end: appended after the last point.
    EXPECT_EQ(app->AddCurvePt(c, 0, 1.5), 3);
    // A u of 1.5 is held to the curve's end, not extrapolated: the new point lands on the last
    // one.
    ExpectAt(c, 3, 0, 0.5, 0);
}

TEST_F(FlexRecordTest, HandlesNameMoveAndDelete) {
    const int f = app->NewFlex();
    app->SetFlexName(f, "Rope");
    app->AddFlexSeed(f, 0);
    app->AddFlexSeed(f, 1);
    app->SetFlexSeed(f, 0, Vector(1, 0, 0));
    app->SetFlexSeed(f, 1, Vector(3, 0, 0));
    struct Named {
        int sub;
        const char* name;
    };
    // Sub-index 0 and up names a single point, counted from 1 in the name; -1 is the whole flex,
    // -2 its start and -3 its end.
    for (const Named& n :
         {Named{0, "Rope.Key1"}, Named{-1, "Rope"}, Named{-2, "Rope.Start"}, Named{-3, "Rope.End"}}) {
        RString out;
        FlexThing(app, f, n.sub).GetName(out);
        EXPECT_STREQ(out, n.name);
    }
    const int c = app->NewCurve(f);
    RString out;
    // The curve has no control points yet: the name is formed from the index alone.
    CurveThing(app, c, 2).GetName(out);
    EXPECT_STREQ(out, "Curve1.CP3");

    FlexThing whole(app, f, -1);
    EXPECT_EQ(whole.GetFlags(), 918);
    EXPECT_EQ(FlexThing(app, f, 0).GetFlags(), 18);
    EXPECT_EQ(FlexThing(app, f, -2).GetFlags(), 18);
    EXPECT_EQ(whole.Color(), ColorPref(107));
    whole.SetHidden(1);
    EXPECT_EQ(app->GetFlexVisible(f), 0);
    Transform t;
    whole.GetLocalTrans(0, t);
    EXPECT_EQ(t.Offset().x, 2);
    // Moving the whole flex takes its centre to the new offset.
    Transform moved(1.0);
    moved.SetOffset(Vector(2, 5, 0));
    whole.SetLocalTrans(0, moved);
    // The centre was (2, 0, 0), so the new offset shifts both seeds by (0, 5, 0) and their x stays
    // as it was.
    EXPECT_EQ(app->GetFlexSeed(f, 0).y, 5);
    EXPECT_EQ(app->GetFlexSeed(f, 1).x, 3);

    // With way points, moving moves them and leaves the seeds.
    app->SetFlexWay(f, 0, Vector(0, 0, 0));
    app->SetFlexWay(f, 1, Vector(0, 0, 2));
    EXPECT_EQ(whole.GetFlags(), 912);
    EXPECT_EQ(FlexThing(app, f, 0).GetFlags(), 0);
    moved.SetOffset(Vector(0, 0, 0));
    whole.SetLocalTrans(0, moved);
    // The way points' centre is (0, 0, 1); taking it to the origin shifts them by -1 in z, to -1
    // and 1.
    EXPECT_EQ(app->GetFlexWay(f, 0).z, -1);
    EXPECT_EQ(app->GetFlexWay(f, 1).z, 1);
    EXPECT_EQ(app->GetFlexSeed(f, 0).y, 5);
    FlexThing(app, f, 0).Kill();  // a way point is not deleted
    EXPECT_EQ(app->GetFlexNSeed(f), 2);

    // The handle keeps indices, not the point itself, so it can be made before the point exists.
    CurveThing point(app, c, 0);
    app->AddCurvePt(c, 0);
    point.Kill();
    EXPECT_EQ(app->NCurvePt(c), 0);
    CurveThing(app, c, -1).Kill();
    EXPECT_EQ(app->TNCurve(), 0);
    whole.Kill();
    EXPECT_EQ(app->NFlex(), 0);
}

TEST_F(FlexRecordTest, TimeShiftRecalculatesCurves) {
    const int c = app->NewCurve(-1);
    app->SetCurveCam(c, cam);
    app->AddCurvePt(c, 0);
    app->SetCurvePtPos(c, 0, 1, PoinT(0.2, 0), 0);
    app->SetCurvePtPos(c, 0, 5, PoinT(0.6, 0), 1);
    app->TimeShiftCurve(c, 2);
    EXPECT_EQ(app->IsCurvePtKeyed(c, 0, 3), 1);
    EXPECT_EQ(app->IsCurvePtKeyed(c, 0, 7), 1);
    // The frames put in front take the first key's position.
    ExpectAt(c, 0, 0, 0.2, 0);
    // The keys moved from 1 and 5 to 3 and 7, so frame 4 is a quarter of the way: 0.2 + 0.4 / 4 =
    // 0.3.
    ExpectAt(c, 0, 4, 0.3, 0);
}

TEST_F(FlexRecordTest, IndicesOutsideTheCountsAreRefusedWithALogLine) {
    const int f = app->NewFlex();
    const int c = app->NewCurve(f);
    app->AddCurvePt(c, 0);
    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    // The global log is swapped for a local one and put back below. Only EXPECT checks stand
    // between, because a failing ASSERT would return early and leave the global pointing at a
    // destroyed object.
    loggia = &log;
    app->SetFlexName(5, "x");
    app->SetFlexSeed(f, 3, Vector(1, 1, 1));
    app->SetFlexWay(-1, 0, Vector(1, 1, 1));
    app->DeleteFlexSeed(f, 0);
    // With no seeds the only index open to insertion is 0; the same rule refuses control point 5
    // below on a curve that has one.
    EXPECT_EQ(app->AddFlexSeed(f, 2), -1);
    app->SetCurvePtPos(c, 4, 0, PoinT(1, 1), 1);
    app->SetCurvePtPos(c, 0, -3, PoinT(1, 1), 1);
    app->KillCurvePt(c, 1);
    app->DeleteCurve(7);
    app->DeleteFlex(2);
    app->SetCurveEnable(3, 0, 0);
    EXPECT_EQ(app->CloneFlex(9), -1);
    EXPECT_EQ(app->CloneCurve(-2), -1);
    // Refused reads still return something usable: zero for positions, -1 for an index, an empty
    // name.
    EXPECT_EQ(app->GetFlexSeed(f, 0).x, 0);
    EXPECT_EQ(app->GetCurvePtPos(c, 9, 0).x, 0);
    EXPECT_EQ(app->GetFlexObject(4), -1);
    EXPECT_EQ(app->AddCurvePt(c, 5), -1);
    RString name;
    app->GetFlexName(3, name);
    EXPECT_STREQ(name, "");
    loggia = before;
    EXPECT_TRUE(log.Shows("SetFlexName: no flex 5 (there are 1)"));
    EXPECT_TRUE(log.Shows("SetFlexSeed: no seed 3 (there are 0)"));
    EXPECT_TRUE(log.Shows("SetCurvePtPos: no control point 4 (there are 1)"));
    EXPECT_TRUE(log.Shows("DeleteCurve: no curve 7"));
    EXPECT_EQ(app->NFlex(), 1);
    EXPECT_EQ(app->TNCurve(), 1);
    EXPECT_EQ(app->NCurvePt(c), 1);
    EXPECT_EQ(app->GetFlexNSeed(f), 0);
    EXPECT_EQ(app->GetFlexNWay(f), 0);
    // Neither the bad point index nor the negative frame may have grown the point's frame list.
    EXPECT_EQ(app->GetCount(kClassCurveKey, c, 0), 0);
}

}  // namespace
