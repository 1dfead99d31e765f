#include "engine/scene/object_paths.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/scene/object_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/object_fixtures.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::AddTestObject;

constexpr double kDeg = M_PI / 180;

HexKey Key(double x, double y, double z, int type = kPathCornerAll, int flag = kKeySet) {
    HexKey k;
    std::memset(&k, 0, sizeof k);
    k.v[0] = x;
    k.v[1] = y;
    k.v[2] = z;
    k.flag = flag;
    k.type = type;
    return k;
}

class ObjectPathsTest : public corvex::test::ObjectSceneTest {
protected:
    void SetUp() override {
        ObjectSceneTest::SetUp();
        obj = AddTestObject(*app, shot, false, "Object01");
    }
    HexKey Seed(int frame) {
        HexKey k;
        app->GetObjHex(obj, frame, k, kPathSeed);
        return k;
    }
    Pint obj = -1;
};

TEST_F(ObjectPathsTest, CornerKeysInterpolateLinearlyAndHoldAfterTheLast) {
    app->SetObjHex(obj, 10, Key(10, 2, 0), kPathSeed);
    app->CalcPathSpline(obj, 1, 0);
    EXPECT_EQ(app->GetCount(kClassObject, obj, kObjSeedPath), 100);
    for (int f : {1, 5, 9}) {
        EXPECT_DOUBLE_EQ(Seed(f).v[0], f) << f;
        EXPECT_DOUBLE_EQ(Seed(f).v[1], 0.2 * f) << f;
        EXPECT_EQ(Seed(f).flag, kKeyComputed);
    }
    for (int f : {11, 50, 99}) EXPECT_EQ(Seed(f).v[0], 10) << f;
    EXPECT_EQ(Seed(0).flag, kKeySet);
    EXPECT_EQ(Seed(10).flag, kKeySet);
}

TEST_F(ObjectPathsTest, SmoothMiddleKeyMatchesANaturalSpline) {
    app->SetObjHex(obj, 5, Key(10, 0, 0, 0), kPathSeed);
    app->SetObjHex(obj, 10, Key(0, 0, 0), kPathSeed);
    app->CalcPathSpline(obj, 1, 0);
    if (corvex::test::PythonHas({"scipy"})) {
        std::string out = corvex::test::RunPython(
            "from scipy.interpolate import CubicSpline\n"
            "s = CubicSpline([0, 5, 10], [0, 10, 0], bc_type='natural')\n"
            "print(' '.join(repr(float(s(f))) for f in range(11)))\n");
        std::istringstream in(out);
        for (int f = 0; f <= 10; f++) {
            double want = 0;
            in >> want;
            EXPECT_NEAR(Seed(f).v[0], want, 1e-12) << f;
        }
    }
    EXPECT_GT(Seed(4).v[0], 8);  // curved: a straight line would give 8
    // A corner at the middle key splits the curve into two straight segments.
    app->SetObjHex(obj, 5, Key(10, 0, 0, kPathCornerAll), kPathSeed);
    app->CalcPathSpline(obj, 1, 0);
    EXPECT_DOUBLE_EQ(Seed(4).v[0], 8);
    EXPECT_DOUBLE_EQ(Seed(7).v[0], 6);
}

TEST_F(ObjectPathsTest, KeyThatDoesNotConstrainAnAxis) {
    app->SetObjHex(obj, 5, Key(99, 3, 4, kPathCornerAll | 0x100), kPathSeed);
    app->SetObjHex(obj, 10, Key(10, 0, 0), kPathSeed);
    app->CalcPathSpline(obj, 1, 0);
    HexKey k = Seed(5);
    EXPECT_DOUBLE_EQ(k.v[0], 5);  // x from the neighbours
    EXPECT_DOUBLE_EQ(k.v[1], 3);
    EXPECT_DOUBLE_EQ(k.v[2], 4);
    EXPECT_EQ(k.flag, kKeySet);
}

TEST_F(ObjectPathsTest, AxisSplineTable) {
    struct Case {
        const char* name;
        int axis;
        std::vector<int> types;
        std::vector<double> frames, values;
        std::vector<double> expected;  // frames 0..n-1
    } cases[] = {
        {"no key takes part", 0, {0x100}, {2}, {5}, {0, 0, 0, 0}},
        {"one key holds", 1, {0}, {2}, {7}, {7, 7, 7, 7}},
        {"linear pair", 2, {4, 4}, {1, 3}, {1, 5}, {1, 1, 3, 5, 5}},
        {"other axis free", 0, {1, 0x201, 1}, {0, 2, 4}, {0, 100, 8}, {0, 50, 100, 54, 8}},
        {"first mark ignored", 0, {1, 0, 0}, {0, 2, 4}, {0, 2, 0}, {0, 1.375, 2, 1.375, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tab<int> types;
        Tab<double> frames, values, out;
        for (size_t i = 0; i < c.types.size(); i++) {
            types.Append(c.types[i]);
            frames.Append(c.frames[i]);
            values.Append(c.values[i]);
        }
        out.SetCount(static_cast<int>(c.expected.size()));
        ObjectAccess::CalcAxisSpline(c.axis, types, frames, values, out);
        for (size_t f = 0; f < c.expected.size(); f++)
            EXPECT_NEAR(out[static_cast<int>(f)], c.expected[f], 1e-12) << f;
    }
}

TEST_F(ObjectPathsTest, DeletePathKeysByAxis) {
    struct Case {
        int bits, range;
        int wantFlag, wantType;
        bool laterKeyGone;
    } cases[] = {
        {0x3F00, 0, kKeyNoValue, 0x3F3F, false},
        {0x0100, 0, kKeySet, 0x013F, false},
        {0x3F00, 4, kKeyNoValue, 0x3F3F, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "bits " << c.bits << " range " << c.range);
        app->SetObjHex(obj, 20, Key(1, 2, 3), kPathSeed);
        app->SetObjHex(obj, 30, Key(1, 2, 3), kPathSeed);
        app->DeletePathKeys(obj, 20, c.bits, c.range, 1);
        EXPECT_EQ(Seed(20).flag, c.wantFlag);
        EXPECT_EQ(Seed(20).type, c.wantType);
        EXPECT_EQ(Seed(30).flag, c.laterKeyGone ? kKeyNoValue : kKeySet);
        EXPECT_EQ(Seed(0).flag, kKeySet);
    }
    // Deleting past the stored frames copies nothing there.
    int before = app->GetCount(kClassObject, obj, kObjSeedPath);
    app->DeletePathKeys(obj, 500, 0x3F00, 0, 1);
    EXPECT_EQ(app->GetCount(kClassObject, obj, kObjSeedPath), before);
}

TEST_F(ObjectPathsTest, ReadModes) {
    app->SetObjHex(obj, 3, Key(7, 0, 0), kPathSeed);
    HexKey k;
    // No solved history: mode 2 reads the seed path, mode 2 writes it.
    EXPECT_EQ(app->GetObjHasHistory(obj, 0), 0);
    EXPECT_EQ(app->GetObjHasHistory(obj, 1), 1);
    EXPECT_EQ(app->GetObjHex(obj, 3, k, kPathSolvedOrSeed), kKeySet);
    EXPECT_EQ(k.v[0], 7);

    app->SetObjHex(obj, 4, Key(40, 0, 0, kPathCornerAll, kKeyComputed), kPathSolved);
    EXPECT_EQ(app->GetObjHasHistory(obj, 0), 1);
    // Frame 3 of the solved path has flag 0: the seed key and its flag come back.
    EXPECT_EQ(app->GetObjHex(obj, 3, k, kPathSolvedOrSeed), kKeySet);
    EXPECT_EQ(k.v[0], 7);
    EXPECT_EQ(app->GetObjHex(obj, 4, k, kPathSolvedOrSeed), kKeyComputed);
    EXPECT_EQ(k.v[0], 40);
    // Past the end of a list, its last element.
    EXPECT_EQ(app->GetObjHex(obj, 70, k, kPathSolved), kKeyComputed);
    EXPECT_EQ(k.v[0], 40);

    EXPECT_EQ(app->IsObjDispSeed(obj), 0);
    app->SetVF(kViewShowSeed, 1);
    EXPECT_EQ(app->IsObjDispSeed(obj), 1);
    EXPECT_EQ(app->GetObjHex(obj, 3, k, kPathDisplayed), kKeySet);
    app->SetVF(kViewShowSeed, 0);
    EXPECT_EQ(app->GetObjTransPos(obj, 4, kPathDisplayed).x, 40);

    app->DeleteObjHistoryRange(obj, 4, 4);
    EXPECT_EQ(app->GetObjHex(obj, 4, k, kPathSolved), kKeyNoValue);
    EXPECT_EQ(k.type, kPathCornerAll);
    app->DeleteObjHistory(obj);
    EXPECT_EQ(app->GetObjHasHistory(obj, 0), 0);
}

// A range running on to the int range's last frame (a shot ending there,
// whose solve clears its range first) empties every frame from its first
// without walking to INT_MAX: the writes grew the path frame by frame and
// the int counter never stopped.
TEST_F(ObjectPathsTest, DeletingHistoryToTheIntRangesEnd) {
    for (int f = 0; f < 10; f++)
        app->SetObjHex(obj, f, Key(f, 0, 0, kPathCornerAll, kKeyComputed), kPathSolved);
    HexKey k;
    app->DeleteObjHistoryRange(obj, 6, INT_MAX);
    EXPECT_EQ(app->GetCount(kClassObject, obj, kObjSolvePath), 10);
    for (int f : {6, 9, 10, 1 << 20, INT_MAX})
        EXPECT_EQ(app->GetObjHex(obj, f, k, kPathSolved), kKeyNoValue) << f;
    ASSERT_EQ(app->GetObjHex(obj, 5, k, kPathSolved), kKeyComputed);
    EXPECT_EQ(k.v[0], 5);
    // Starting past the stored frames: the frames between read no value.
    app->SetObjHex(obj, 9, Key(9, 0, 0, kPathCornerAll, kKeyComputed), kPathSolved);
    app->DeleteObjHistoryRange(obj, 13, INT_MAX);
    EXPECT_EQ(app->GetCount(kClassObject, obj, kObjSolvePath), 14);
    for (int f : {10, 13, INT_MAX}) EXPECT_EQ(app->GetObjHex(obj, f, k, kPathSolved), kKeyNoValue) << f;
    EXPECT_EQ(app->GetObjHex(obj, 9, k, kPathSolved), kKeyComputed);
}

TEST_F(ObjectPathsTest, TransformsRoundTripAndStayContinuousPast180) {
    for (bool camera : {false, true}) {
        SCOPED_TRACE(camera ? "camera" : "object");
        Pint o = camera ? cam : obj;
        int kind = camera ? 1 : 0;
        // The angle that turns the object about the world's z axis.
        int zi = camera ? 2 : 1;
        Vector a170, a190;
        a170[zi] = 170 * kDeg;
        a190[zi] = 190 * kDeg;
        Transform t170(1.0), t190(1.0);
        app->FromUIForm(t170, kind, Vector(1, 2, 3), a170, 0);
        app->FromUIForm(t190, kind, Vector(4, 5, 6), a190, 0);
        app->SetObjSeedTrans(o, 10, t170, kKeySet, kPathCornerAll);
        app->SetObjSeedTrans(o, 11, t190, kKeySet, kPathCornerAll);
        HexKey k;
        app->GetObjHex(o, 11, k, kPathSeed);
        EXPECT_NEAR(k.v[3 + zi], 190 * kDeg, 1e-9);
        EXPECT_NEAR(k.v[0], 4, 1e-12);

        Transform back;
        int type = 0;
        EXPECT_EQ(app->GetObjSeedTrans(o, 11, back, &type), kKeySet);
        EXPECT_EQ(type, kPathCornerAll);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) EXPECT_NEAR(back.r[i][j], t190.r[i][j], 1e-12);
        EXPECT_NEAR(back.t[2], 6, 1e-12);
    }
    Transform none;
    EXPECT_EQ(app->GetObjSolveTrans(obj, 3, none), kKeyNoValue);
    EXPECT_EQ(none, Transform(1.0));
    // No key is set before frame 0, down to the lowest int (whose look-back
    // used to start by overflowing).
    const int keys = app->GetCount(kClassObject, obj, kObjSeedPath);
    for (int f : {-1, INT_MIN}) EXPECT_EQ(app->SetObjSeedTrans(obj, f, Transform(1.0), kKeySet, 0), 0) << f;
    EXPECT_EQ(app->GetCount(kClassObject, obj, kObjSeedPath), keys);
    // Nor at the int range's last frame, which the store refuses. On an
    // object with no path its look-back reads one frame, where it used to
    // walk two billion (minutes).
    const Pint bare = app->NewObj(0);
    ASSERT_EQ(app->GetCount(kClassObject, bare, kObjSeedPath), 0);
    EXPECT_EQ(app->SetObjSeedTrans(bare, INT_MAX, Transform(1.0), kKeySet, 0), 0);
    EXPECT_EQ(app->GetCount(kClassObject, bare, kObjSeedPath), 0);
}

// Each key is conformed to the one before it; the conformed angles must still
// give the orientation that was set, also when the tilt is straight up or down
// (where only a sum or a difference of the other two angles is determined).
TEST_F(ObjectPathsTest, ConformedKeysKeepTheOrientationAtTheTiltPoles) {
    struct Case {
        const char* name;
        Vector before, at;  // display angles in degrees
    };
    const Case cases[] = {
        {"up", {80, 10, 40}, {90, 20, 0}},
        {"down", {-80, 10, 40}, {-90, 20, 0}},
        {"up, other side", {80, -150, 160}, {90, 0, 0}},
        {"down after a turn", {-85, 400, -300}, {-90, 15, 0}},
    };
    for (bool camera : {false, true}) {
        const Pint o = camera ? cam : obj;
        const int kind = camera ? 1 : 0;
        int frame = 4;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(camera ? "camera " : "object ") + c.name);
            frame += 10;
            Transform t0(1.0), t1(1.0);
            app->FromUIForm(t0, kind, Vector(0, 0, 0), c.before * kDeg, 0);
            app->FromUIForm(t1, kind, Vector(0, 0, 0), c.at * kDeg, 0);
            ASSERT_NE(app->SetObjSeedTrans(o, frame, t0, kKeySet, kPathCornerAll), 0);
            ASSERT_NE(app->SetObjSeedTrans(o, frame + 1, t1, kKeySet, kPathCornerAll), 0);
            Transform back;
            ASSERT_EQ(app->GetObjSeedTrans(o, frame + 1, back), kKeySet);
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) EXPECT_NEAR(back.r[i][j], t1.r[i][j], 1e-9) << i << j;
        }
    }
}

TEST_F(ObjectPathsTest, PathEditsUndoExactlyAndSurviveReload) {
    const std::string before = Dump();
    app->Begin();
    app->SetObjHex(obj, 10, Key(10, -3, 2), kPathSeed);
    app->CalcPathSpline(obj, 1, 0);
    app->SetObjHex(obj, 12, Key(1, 1, 1, kPathCornerAll, kKeyComputed), kPathSolved);
    app->Accept("Set Key");
    HexKey k5 = Seed(5);
    RString text;
    app->UndoType(text, 0);
    EXPECT_STREQ(text, "Set Key");
    app->UndoScene(0);
    EXPECT_TRUE(Dump() == before);
    app->RedoScene();
    SaveAndReload();
    HexKey r5;
    app->GetObjHex(obj, 5, r5, kPathSeed);
    EXPECT_EQ(std::memcmp(&r5, &k5, sizeof r5), 0);
    EXPECT_EQ(app->GetObjTransPos(obj, 12, kPathSolved).z, 1);
}

TEST_F(ObjectPathsTest, ClearSeedKeepsAFreshFirstKey) {
    app->SetObjHex(cam, 40, Key(5, 5, 5), kPathSeed);
    app->CalcPathSpline(cam, 1, 0);
    app->ClearObjSeed(cam, -1, -1);
    HexKey k;
    app->GetObjHex(cam, 0, k, kPathSeed);
    EXPECT_EQ(k.flag, kKeySet);
    EXPECT_EQ(k.v[1], -100);
    EXPECT_EQ(k.v[2], 10);
    app->GetObjHex(cam, 40, k, kPathSeed);
    EXPECT_EQ(k.flag, kKeyComputed);
    EXPECT_EQ(k.v[0], 0);  // the spline now follows the only key
}

TEST_F(ObjectPathsTest, FilteredPositionUsesASymmetricBlackmanWindow) {
    for (int f = 0; f < 100; f++)
        app->SetObjHex(obj, f, Key(f * f, 0, 0, kPathCornerAll, kKeyComputed), kPathSeed);
    Vector p;
    ASSERT_EQ(app->GetObjFilteredPos(obj, 1, 5, p, 1), 1);
    // m = 1: weights 0.34, 1, 0.34 on frames 0, 1, 2.
    EXPECT_NEAR(p.x, (0.34 * 0 + 1 * 1 + 0.34 * 4) / 1.68, 1e-12);
    ASSERT_EQ(app->GetObjFilteredPos(obj, 0, 5, p, 1), 1);
    EXPECT_EQ(p.x, 0);  // no frame before the start: unfiltered
    ASSERT_EQ(app->GetObjFilteredPos(obj, 50, 2, p, 1), 1);
    double w[5], sum = 0, acc = 0;
    for (int i = 1; i <= 5; i++) {
        w[i - 1] = 0.42 - 0.5 * std::cos(2 * M_PI * i / 6) + 0.08 * std::cos(4 * M_PI * i / 6);
        sum += w[i - 1];
        acc += w[i - 1] * (48 + i - 1) * (48 + i - 1);
    }
    EXPECT_NEAR(p.x, acc / sum, 1e-9);
    app->SetObjHex(obj, 51, Key(0, 0, 0, kPathCornerAll, kKeyNoValue), kPathSeed);
    ASSERT_EQ(app->GetObjFilteredPos(obj, 50, 2, p, 1), 1);
    EXPECT_EQ(p.x, 2500);  // no valid frame ahead
    EXPECT_EQ(app->GetObjFilteredPos(obj, 51, 2, p, 1), 0);
}

TEST_F(ObjectPathsTest, PathTransformFollowsTheMotion) {
    // A circle in the xy plane: the direction is the tangent, the bend gives the rest.
    for (int f = 0; f < 100; f++) {
        double a = f * 0.05;
        app->SetObjHex(obj, f, Key(10 * std::cos(a), 10 * std::sin(a), 0, kPathCornerAll, kKeyComputed),
                       kPathSeed);
    }
    Transform t;
    ASSERT_EQ(app->GetObjPathTransform(obj, 40, 0, t, 1), 1);
    Vector d = t.Row(0), r1 = t.Row(1), r2 = t.Row(2);
    EXPECT_NEAR(Length(d), 1, 1e-12);
    EXPECT_NEAR(Dot(d, r1), 0, 1e-12);
    EXPECT_NEAR(Dot(d, r2), 0, 1e-12);
    EXPECT_NEAR(Length(Cross(d, r1) - r2), 0, 1e-12);
    EXPECT_NEAR(Dot(d, Vector(-std::sin(2.0), std::cos(2.0), 0)), 1, 1e-3);
    EXPECT_NEAR(t.t[0], 10 * std::cos(2.0), 1e-12);

    // A straight, evenly paced path still gets a right-handed orthonormal frame.
    for (int f = 0; f < 100; f++)
        app->SetObjHex(obj, f, Key(f, 0, 0, kPathCornerAll, kKeyComputed), kPathSeed);
    ASSERT_EQ(app->GetObjPathTransform(obj, 40, 2, t, 1), 1);
    EXPECT_NEAR(Length(t.Row(0) - Vector(1, 0, 0)), 0, 1e-12);
    EXPECT_NEAR(Length(t.Row(1) - Vector(0, 0, 1)), 0, 1e-12);
    EXPECT_NEAR(Length(Cross(t.Row(0), t.Row(1)) - t.Row(2)), 0, 1e-12);
    EXPECT_EQ(t.t[0], 40);
    EXPECT_EQ(app->GetObjPathTransform(obj, 40, 2, t, 0), 0);  // no solved path
    EXPECT_EQ(t, Transform(1.0));
}

TEST_F(ObjectPathsTest, ProjectionScreenDistance) {
    app->SetObjWorldSize(obj, 50);
    app->SetObjProjScnSDist(obj, -2);
    EXPECT_EQ(app->GetObjEffProjScnSDist(obj, 0), 100);
    app->SetObjProjScnSDist(obj, 7);
    EXPECT_EQ(app->GetObjEffProjScnSDist(obj, 0), 7);

    // An extra point 30 units in front of a camera looking down -z from z = 40.
    int e = app->AddExtra();
    app->SetExtraPos(e, 0, Vector(0, 0, 10));
    Transform look(1.0);
    look.SetOffset(Vector(0, 0, 40));
    app->SetObjSeedTrans(cam, 5, look, kKeySet, kPathCornerAll);
    app->SetObjProjScnTarget(cam, app->GetExtraID(e));
    app->SetObjProjScnSDist(cam, 3);
    EXPECT_DOUBLE_EQ(app->GetObjEffProjScnSDist(cam, 5), 30);
    // Behind the camera: the stored distance applies.
    app->SetExtraPos(e, 0, Vector(0, 0, 90));
    EXPECT_DOUBLE_EQ(app->GetObjEffProjScnSDist(cam, 5), 3);

    // A tracker target counts at its solved world position, once it has one.
    TkInt t = app->NewTracker(cam);
    app->SetObjProjScnTarget(cam, app->GetTrackerID(t));
    EXPECT_DOUBLE_EQ(app->GetObjEffProjScnSDist(cam, 5), 3);
    app->SetTrackerSolvePos(t, Vector(0, 0, 15), 1);
    EXPECT_DOUBLE_EQ(app->GetObjEffProjScnSDist(cam, 5), 25);
}

}  // namespace
