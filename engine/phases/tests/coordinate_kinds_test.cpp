/*
 * Runs the phase kinds that scale, shift or turn a solved scene and compares the results with
 * positions worked out by hand. Each test creates a phase by kind number, sets its parameters by
 * index, calls RunMyself and reads the outcome through the phase, while the scene keeps its own
 * data. A repeated run comes after ClearSolveData, so that it starts from the scene again and not
 * from the previous result. Failure cases go through one helper, which reads the messages that
 * SetUp's callback collects.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/tests/phase_test_scene.h"
#include "engine/prefs/gui_tx_record.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"

namespace corvex::test {
namespace {

// Kind numbers as NewPhase takes them. They are not consecutive: 42 is followed by 50.
constexpr int kTravel = 37, kHeight = 38, kTkDis = 39, kSlide = 40, kHeading = 41, kHorizon = 42, kXform = 50;

// The camera of shot 0 (frames 0-9) stands at (f, 0, 4), unrotated; t0 and t1
// are solved on it at (1, 2, 3) and (-4, 5, 6); the moving object hangs
// under it.
class CoordKindTest : public PhaseSceneTest {
protected:
    // Moving one unit in x per frame at height 4 gives round numbers for the scale tests: the
    // travel from frame 0 to 9 is 9.
    void SetUp() override {
        PhaseSceneTest::SetUp();
        for (int f = 0; f < 10; f++) {
            Transform x(1.0);
            x.SetOffset(Vector(f, 0, 4));
            app->SetObjSolveTrans(cam, f, x, kKeySet, 0);
        }
        app->messageCallback = [this](const char* text) { said.push_back(text); };
    }
    void TearDown() override {
        // The callback writes to said through this, so it is removed before the base class takes
        // the scene down.
        app->messageCallback = nullptr;
        PhaseSceneTest::TearDown();
    }
    // Runs p and expects the refusal text, with nothing written.
    void Refuses(Phase* p, const char* text) {
        // Forgets earlier messages, so an old refusal with the same text cannot pass for a new
        // one.
        said.clear();
        // Drops results of an earlier run. Without this, the comparisons with the scene below
        // would fail on old output even when the refused run wrote nothing.
        p->ClearSolveData();
        EXPECT_EQ(p->RunMyself(), 0);
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back(), text);
        // The phase shows the scene's values just as long as it has none of its own, so equality
        // here means the refused run stored nothing for this tracker or this camera frame.
        EXPECT_EQ(p->GetTrackerSolvePos(t0), app->GetTrackerSolvePos(t0));
        EXPECT_EQ(p->GetObjTrans(cam, 3).Offset(), app->GetObjTrans(cam, 3).Offset());
    }
    // Compares each component with an absolute tolerance. The default leaves room for rounding in
    // the scale and rotation arithmetic.
    static void Near(const Vector& a, const Vector& b, double tol = 1e-9) {
        EXPECT_NEAR(a.x, b.x, tol);
        EXPECT_NEAR(a.y, b.y, tol);
        EXPECT_NEAR(a.z, b.z, tol);
    }
    std::vector<std::string> said;
};

// At frame 3 the camera is 4 high and 10 is wanted, so everything is multiplied by 2.5: t0 goes
// from (1, 2, 3) to (2.5, 5, 7.5). The path scales on all frames, not just the chosen one, so x =
// 9 on frame 9 becomes 22.5.
TEST_F(CoordKindTest, CameraHeightScalesAboutTheOrigin) {
    auto p = Get(app->NewPhase(kHeight));
    EXPECT_EQ(p->MainObj(), cam);
    EXPECT_EQ(p->GetParD(1), 10.0);
    p->SetParI(0, 3);
    ASSERT_EQ(p->RunMyself(), 1);
    Near(p->GetTrackerSolvePos(t0), Vector(2.5, 5, 7.5));
    Near(p->GetObjTrans(cam, 3).Offset(), Vector(7.5, 0, 10));
    Near(p->GetObjTrans(cam, 9).Offset(), Vector(22.5, 0, 10));

    p->SetParD(1, -10);
    Refuses(p.get(), "Camera and height have opposing signs!");
    // A wanted height of zero would collapse the scene.
    p->SetParD(1, 0);
    Refuses(p.get(), "A wanted value of zero would collapse the scene");
    Transform ground(1.0);
    app->SetObjSolveTrans(cam, 3, ground, kKeySet, 0);
    // Back to a valid height, so that the refusal comes from the camera at height 0 and not from
    // the wanted value.
    p->SetParD(1, 10);
    Refuses(p.get(), "Camera is on the ground plane, shift instead");
    p->SetMainObj(-1);
    Refuses(p.get(), "No camera to scale");
}

// This camera has a seed key at height 5 and no solved path. The default wanted height of 10 then
// gives a factor of 2, and (0, 1, 1) becomes (0, 2, 2).
TEST_F(CoordKindTest, CameraHeightFallsBackToTheSeedPath) {
    const Pint cam1 = app->NewCamera();
    const TkInt t = AddSolvedTracker(*app, cam1, Vector(0, 1, 1));
    HexKey seed{};
    seed.v[2] = 5;
    seed.flag = kKeySet;
    app->SetObjHex(cam1, 0, seed, kPathSeed);
    auto p = Get(app->NewPhase(kHeight));
    p->SetMainObj(cam1);
    p->SetParI(0, 0);
    ASSERT_EQ(p->RunMyself(), 1);
    Near(p->GetTrackerSolvePos(t), Vector(0, 2, 2));
}

TEST_F(CoordKindTest, TravelScalesTheObjectOrItsCamera) {
    // A moving object travelling (0,0,0) -> (0,3,4) between frames 2 and 6.
    for (int f = 0; f < 10; f++) {
        Transform x(1.0);
        // The start is offset so that the object passes the origin at frame 2. At frame 6 it is at
        // (0, 3, 4), a distance of 5.
        x.SetOffset(Vector(0, 0.75 * (f - 2), f - 2.0));
        app->SetObjSolveTrans(moving, f, x, kKeySet, 0);
    }
    app->SetTrackerSolvePos(t2, Vector(0, 0, 1), 1);
    auto p = Get(app->NewPhase(kTravel));
    // A new phase measures over the whole shot, frames 0 to 9.
    EXPECT_EQ(p->GetParI(0), 0);
    EXPECT_EQ(p->GetParI(1), 9);
    EXPECT_EQ(p->GetParD(2), 10.0);
    // The camera travels 9 from frame 0 to 9.
    p->SetParD(2, 18);
    ASSERT_EQ(p->RunMyself(), 1);
    // 18 wanted over a travel of 9 is a factor of 2.
    Near(p->GetTrackerSolvePos(t1), Vector(-8, 10, 12));

    // The object's 5 become 10: only the object, or with "Do CAMERA?" its camera too.
    p->ClearSolveData();
    p->SetMainObj(moving);
    p->SetParI(0, 2);
    p->SetParI(1, 6);
    p->SetParD(2, 10);
    ASSERT_EQ(p->RunMyself(), 1);
    Near(p->GetTrackerSolvePos(t2), Vector(0, 0, 2));
    // t0 belongs to the camera, so it stays in place while the object alone is scaled.
    Near(p->GetTrackerSolvePos(t0), Vector(1, 2, 3));
    p->ClearSolveData();
    p->SetParI(3, 1);
    ASSERT_EQ(p->RunMyself(), 1);
    Near(p->GetTrackerSolvePos(t0), Vector(2, 4, 6));

    // First and last frame are now both 2, so the distance is 0 and no factor can be formed.
    p->SetParI(1, 2);
    Refuses(p.get(), "The camera/object does not travel between the two frames");
    p->SetParI(1, 6);
    p->SetParD(2, 0);
    Refuses(p.get(), "A wanted value of zero would collapse the scene");
    p->SetMainObj(-1);
    Refuses(p.get(), "No camera/object to scale");
}

TEST_F(CoordKindTest, DistanceToTrackerStoresOneAndScales) {
    auto p = Get(app->NewPhase(kTkDis));
    RString text;
    p->GetParS(2, text);
    EXPECT_STREQ(text, "(no tracker set)");
    Refuses(p.get(), "Not exactly one tracker to measure to");
    app->SetSelected(t0, 1);
    // The button copies the scene's selection into the phase's own list. The run works from that
    // list, so later changes to the selection do not affect it.
    p->Clicked(0);
    ASSERT_EQ(p->GetParNSelected(), 1);
    RString name;
    app->GetTrackerName(t0, name);
    p->GetParS(2, text);
    EXPECT_STREQ(text, name);
    // Two selected: the warning, and the stored tracker stays.
    app->SetSelected(t1, 1);
    p->Clicked(0);
    EXPECT_EQ(p->GetParNSelected(), 1);
    EXPECT_EQ(p->GetParSelected(0), t0);

    // Frame 0: the camera at (0, 0, 4), t0 at (1, 2, 3): sqrt(6) apart.
    p->SetParI(0, 0);
    p->SetParD(1, 10);
    ASSERT_EQ(p->RunMyself(), 1);
    Vector w;
    ASSERT_TRUE(p->GetPointWorldPos(t0, 0, w));
    // Measured in the scaled result: camera and tracker have both moved, and the distance between
    // them must be the wanted 10.
    EXPECT_NEAR(Length(w - p->GetObjTrans(cam, 0).Offset()), 10, 1e-9);

    // A tracker on the moving object measures from its camera.
    Transform x(1.0);
    x.SetOffset(Vector(0, 0, 4));  // at the camera on frame 0 ...
    app->SetObjSolveTrans(moving, 0, x, kKeySet, 0);
    // t2 sits at the object's origin, which coincides with the camera on frame 0, so the distance
    // is 0.
    app->SetTrackerSolvePos(t2, Vector(0, 0, 0), 1);
    p->SetParClearSelection();
    p->SetParSelected(t2, 1);
    Refuses(p.get(), "Tracker is AT the camera");
    app->SetTrackerSolvePos(t2, Vector(0, 0, 0), 0);
    Refuses(p.get(), "Tracker has no position on that frame");
    // t2 is still in the list, so adding t1 makes two.
    p->SetParSelected(t1, 1);
    Refuses(p.get(), "Not exactly one tracker to measure to");
}

TEST_F(CoordKindTest, SlideMovesTheMeanOfTheSolvedTrackers) {
    auto p = Get(app->NewPhase(kSlide));
    Refuses(p.get(), "No solved trackers to work from");
    // An unsolved tracker. It counts in the stored list, hence the text with 3, but the mean
    // leaves it out.
    const TkInt loose = AddTestTracker(*app, cam);
    for (TkInt t : {t0, t1, loose}) app->SetSelected(t, 1);
    p->Clicked(0);
    RString text;
    p->GetParS(3, text);
    EXPECT_STREQ(text, "3 trackers");
    // The wanted place is (10, 20, 30). Taking off the mean (-1.5, 3.5, 4.5) gives a shift of
    // (11.5, 16.5, 25.5), which t0 and the whole camera path receive.
    p->SetParD(0, 10);
    p->SetParD(1, 20);
    p->SetParD(2, 30);
    ASSERT_EQ(p->RunMyself(), 1);
    // Mean of (1,2,3) and (-4,5,6) is (-1.5, 3.5, 4.5).
    Near(p->GetTrackerSolvePos(t0), Vector(12.5, 18.5, 28.5));
    Near(p->GetObjTrans(cam, 2).Offset(), Vector(13.5, 16.5, 29.5));
    // A tracker of another object mixes objects.
    app->SetTrackerSolvePos(t2, Vector(0, 0, 1), 1);
    p->SetParSelected(t2, 1);
    Refuses(p.get(), "Trackers must be on the same object");
    // Store with nothing selected empties the list.
    app->ClearSelection();
    p->Clicked(0);
    EXPECT_EQ(p->GetParNSelected(), 0);
    p->GetParS(3, text);
    EXPECT_STREQ(text, "0 trackers");
    // With axis setting 1 "Wanted Z" shows parameter 1 negated.
    GUITxSpec* table = nullptr;
    ASSERT_EQ(p->GetUISpec(table, 1), 7);
    EXPECT_STREQ(table[6].name, "Wanted Z");
    // The same table row points at another parameter under the other axis setting: 257 here and
    // 258 below.
    EXPECT_EQ(table[6].path[2], 257);
    // The arguments are the parameter number and the axis setting. The sign flips for display
    // under setting 1 and stays positive under setting 0.
    EXPECT_EQ(p->GetParSign(1, 1), -1.0);
    EXPECT_EQ(p->GetParSign(1, 0), 1.0);
    ASSERT_EQ(p->GetUISpec(table, 0), 7);
    EXPECT_EQ(table[6].path[2], 258);
}

// a and b are sqrt(2) apart on a diagonal with midpoint (0.5, 0.5, 0). Heading 0 must turn the
// line onto +X and leave both the length and the midpoint as they were.
TEST_F(CoordKindTest, HeadingTurnsAboutTheMidpoint) {
    const TkInt a = AddSolvedTracker(*app, cam, Vector(0, 0, 0));
    const TkInt b = AddSolvedTracker(*app, cam, Vector(1, 1, 0));
    auto p = Get(app->NewPhase(kHeading));
    Refuses(p.get(), "Need exactly two trackers to work from");
    app->SetSelected(a, 1);
    p->Clicked(0);
    EXPECT_EQ(p->GetParNSelected(), 0);  // one selected: nothing stored
    app->SetSelected(b, 1);
    p->Clicked(0);
    ASSERT_EQ(p->GetParNSelected(), 2);
    // The order in the list matters, because the heading runs from the first tracker to the
    // second.
    ASSERT_EQ(p->GetParSelected(0), a);
    RString na, nb, text, want;
    app->GetTrackerName(a, na);
    app->GetTrackerName(b, nb);
    p->GetParS(2, text);
    want.SPrintf("%s>%s", static_cast<const char*>(na), static_cast<const char*>(nb));
    EXPECT_STREQ(text, want);

    ASSERT_EQ(p->RunMyself(), 1);
    const Vector A = p->GetTrackerSolvePos(a), B = p->GetTrackerSolvePos(b);
    EXPECT_NEAR(B.x - A.x, std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(B.y - A.y, 0, 1e-12);
    Near((A + B) * 0.5, Vector(0.5, 0.5, 0), 1e-12);
    // Heading 90 degrees with "Reverse": from b to a along +Y.
    p->SetParI(1, 1);
    p->SetParD(0, M_PI / 2);
    // Called after the parameter changes and before the text is read, which then has to show the
    // names in reversed order.
    p->VerifyParams();
    p->GetParS(2, text);
    want.SPrintf("%s>%s", static_cast<const char*>(nb), static_cast<const char*>(na));
    EXPECT_STREQ(text, want);
    p->ClearSolveData();
    ASSERT_EQ(p->RunMyself(), 1);
    const Vector A2 = p->GetTrackerSolvePos(a), B2 = p->GetTrackerSolvePos(b);
    EXPECT_NEAR(A2.y - B2.y, std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(A2.x - B2.x, 0, 1e-12);

    // b is now 5 straight above a. A heading exists only in the ground plane, so two trackers that
    // differ just in height count as being at the same location.
    app->SetTrackerSolvePos(b, Vector(0, 0, 5), 1);
    Refuses(p.get(), "Trackers are at the same location");
    // Puts b back where it was, so the next refusal can only come from the far mark.
    app->SetTrackerSolvePos(b, Vector(1, 1, 0), 1);
    app->SetTrackerGotFar(b, 1);
    Refuses(p.get(), "Both must be solved as regular, not Far, trackers.");
    app->SetTrackerGotFar(b, 0);
    app->SetTrackerSolvePos(b, Vector(1, 1, 0), 0);
    Refuses(p.get(), "Need exactly two solved trackers to work from");
}

TEST_F(CoordKindTest, HorizonThroughTwoTrackersEndsLevel) {
    // A camera turned off level at frame 0.
    Transform c0;
    c0.FromZXY(Vector(0.3, -0.2, 0.7));
    c0.SetOffset(Vector(0, 0, 4));
    app->SetObjSolveTrans(cam, 0, c0, kKeySet, 0);
    const TkInt a = AddSolvedTracker(*app, cam, Vector(3, 9, 6));
    const TkInt b = AddSolvedTracker(*app, cam, Vector(-5, 7, 2));
    auto p = Get(app->NewPhase(kHorizon));
    p->SetParI(0, 0);
    EXPECT_EQ(p->GetParD(3), 0.5);
    app->SetSelected(a, 1);
    app->SetSelected(b, 1);
    p->Clicked(0);
    ASSERT_EQ(p->GetParNSelected(), 2);

    struct Case {
        double pointAt;
        double roll;
    };
    Vector leftDir, rightDir;
    // The first number picks which direction ends up straight ahead along +Y: 0 the left tracker,
    // 1 the right one, 0.5 the middle between them. The second is the roll. The rolled case has to
    // follow the level 0.5 case, whose directions it uses.
    for (Case k : {Case{0, 0}, Case{1, 0}, Case{0.5, 0}, Case{0.5, 0.2}}) {
        SCOPED_TRACE(k.pointAt);
        p->ClearSolveData();
        p->SetParD(3, k.pointAt);
        p->SetParD(1, k.roll);
        ASSERT_EQ(p->RunMyself(), 1);
        Vector A, B;
        ASSERT_TRUE(p->GetPointWorldPos(a, 0, A));
        ASSERT_TRUE(p->GetPointWorldPos(b, 0, B));
        const Vector c = p->GetObjTrans(cam, 0).Offset();
        // The scene turns about the camera, so the camera's position must not change.
        Near(c, Vector(0, 0, 4));
        const Vector uA = Normalized(A - c), uB = Normalized(B - c);
        if (k.roll == 0) {
            EXPECT_NEAR(A.z, 4, 1e-9);
            EXPECT_NEAR(B.z, 4, 1e-9);
        }
        // Left as seen from the camera with +Z up: the cross product points up.
        const bool aLeft = Cross(uB, uA).z > 0 || k.roll != 0;
        const Vector left = aLeft ? uA : uB, right = aLeft ? uB : uA;
        if (k.pointAt == 0) Near(left, Vector(0, 1, 0));
        if (k.pointAt == 1) Near(right, Vector(0, 1, 0));
        if (k.pointAt == 0.5 && k.roll == 0) {
            // The sum of two unit vectors points along the bisector of the angle between them,
            // whatever the distances of the trackers.
            Near(Normalized(uA + uB), Vector(0, 1, 0));
            // Kept for the rolled case, where left and right are told apart by the sign of x and
            // no longer by the cross product.
            leftDir = left;
            rightDir = right;
        }
        if (k.roll != 0) {
            // Raised left, lowered right.
            const Vector L = leftDir.x < 0 ? (uA.x < uB.x ? uA : uB) : (uA.x > uB.x ? uA : uB);
            const Vector R = (L == uA) ? uB : uA;
            // The directions are relative to the camera, so a positive z means above the camera's
            // height.
            EXPECT_GT(L.z, 1e-3);
            EXPECT_LT(R.z, -1e-3);
        }
    }
    // Stored order does not matter: the same with the trackers' ids swapped
    // is covered by the left/right test above; the degenerate line is refused.
    app->SetTrackerSolvePos(b, Vector(6, 18, 8), 1);  // on the line camera-a
    // Seen from the camera at (0, 0, 4), a lies along (3, 9, 2) and b along twice that, so the two
    // do not span a plane.
    Refuses(p.get(), "Camera and trackers are on one line, no horizon to set");
    app->SetTrackerSolvePos(b, Vector(3, 9, 6), 1);
    Refuses(p.get(), "Trackers are at the same location");
    app->SetTrackerSolvePos(t2, Vector(0, 0, 1), 1);
    p->SetParClearSelection();
    p->SetParSelected(t2, 1);
    p->SetParSelected(a, 1);
    Refuses(p.get(), "Trackers must be on the same *camera*");
}

TEST_F(CoordKindTest, TransformScenePivotsTheRotation) {
    const TkInt x = AddSolvedTracker(*app, cam, Vector(1, 0, 0));
    auto p = Get(app->NewPhase(kXform));
    EXPECT_EQ(p->MainObj(), cam);
    // The defaults, scale 1 and the pivot flag on, leave the scene as it is.
    EXPECT_EQ(p->GetParD(7), 1.0);
    EXPECT_EQ(p->GetParI(8), 1);
    struct Case {
        Vector pos;
        double pan, scale;
        int around;
        Vector want;
    };
    // With the flag at 1 the position is the pivot: a tracker at (1, 0, 0) stays put in a 90
    // degree pan about that point, and a pivot of (0, 0, 5) with no rotation moves nothing. With
    // the flag at 0 the position is a shift after the turn: the pan takes (1, 0, 0) to (0, 0, -1),
    // and adding (1, 0, 0) gives (1, 0, -1).
    const Case cases[] = {
        {Vector(0, 0, 0), 0, 1, 1, Vector(1, 0, 0)},  // a new phase changes nothing
        {Vector(0, 0, 0), 0, 2, 0, Vector(2, 0, 0)},
        {Vector(0, 0, 0), 0, 2, 1, Vector(2, 0, 0)},
        {Vector(1, 0, 0), M_PI / 2, 1, 1, Vector(1, 0, 0)},
        {Vector(1, 0, 0), M_PI / 2, 1, 0, Vector(1, 0, -1)},
        {Vector(0, 0, 5), 0, 1, 0, Vector(1, 0, 5)},
        {Vector(0, 0, 5), 0, 1, 1, Vector(1, 0, 0)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.want.z + 10 * k.around + 100 * k.scale);
        p->ClearSolveData();
        p->SetParD(1, k.pos.x);
        p->SetParD(2, k.pos.y);
        p->SetParD(3, k.pos.z);
        p->SetParD(5, k.pan);
        p->SetParD(7, k.scale);
        p->SetParI(8, k.around);
        ASSERT_EQ(p->RunMyself(), 1);
        Near(p->GetTrackerSolvePos(x), k.want, 1e-12);
    }
    // Tilt about X, roll about Z, applied after the pan.
    p->ClearSolveData();
    // Position and pan return to 0, while scale and flag keep the last case's 1 and 1, so just
    // tilt and roll act.
    p->SetParD(1, 0);
    p->SetParD(3, 0);
    p->SetParD(5, 0);
    p->SetParD(4, M_PI / 2);
    p->SetParD(6, M_PI / 2);
    ASSERT_EQ(p->RunMyself(), 1);
    Transform R;
    // The vector holds the angles by axis, in x, y, z order: tilt, pan, roll. The function's name
    // gives the order in which they are applied.
    R.FromYXZ(Vector(M_PI / 2, 0, M_PI / 2));
    Near(p->GetTrackerSolvePos(t0), MapNoTrans(Vector(1, 2, 3), R), 1e-12);

    GUITxSpec* table = nullptr;
    ASSERT_EQ(p->GetUISpec(table, 1), 10);
    EXPECT_STREQ(table[3].name, "Z Position");
    EXPECT_EQ(table[3].path[2], 258);
    // Under axis setting 1 the height shown as Z is parameter 2 with its sign reversed; under
    // setting 2 the sign stays.
    EXPECT_EQ(p->GetParSign(2, 1), -1.0);
    EXPECT_EQ(p->GetParSign(2, 2), 1.0);
    p->SetMainObj(-1);
    Refuses(p.get(), "No camera/object to scale");
}

}  // namespace
}  // namespace corvex::test
