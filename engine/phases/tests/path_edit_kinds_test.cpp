#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/tests/phase_test_scene.h"
#include "engine/prefs/gui_tx_record.h"

namespace corvex::test {
namespace {

constexpr int kSplice = 17, kBlend = 25, kLinearize = 45, kSetPath = 46, kAnimPath = 47, kRange = 4;

// A 100-frame shot; the camera has a solved (keyed) path turning about Z
// while it moves along a gently bent line, and two solved trackers.
class PathEditTest : public PhaseSceneTest {
protected:
    void SetUp() override {
        PhaseSceneTest::SetUp();
        UseShotOf(100);
        HearSolverLog();
        for (int f = 0; f < 100; f++) {
            HexKey k{};
            k.v[0] = f * 0.1;
            k.v[1] = 0.02 * std::sin(f * 0.3);
            k.v[2] = 2;
            k.v[3] = 0.01 * f;
            k.v[4] = 0.2;
            k.v[5] = -0.003 * f;
            k.flag = 2;
            app->SetObjHex(cam, f, k, 0);
        }
    }
    int Feed(int i, int slot, int from) {
        return app->SetPhaseInputID(i, slot, from < 0 ? 0 : app->GetPhaseID(from));
    }
    static Transform Rigid(double angle, const Vector& t) {
        Transform g(1.0);
        g.FromZXY(Vector(0.1, -0.2, angle));
        g.SetOffset(t);
        return g;
    }
    static Transform Scaled(Transform t, double s) {
        t.SetOffset(t.Offset() * s);
        return t;
    }
    static void ExpectNear(const Transform& a, const Transform& b, double tol) {
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) EXPECT_NEAR(a.r[i][j], b.r[i][j], tol);
            EXPECT_NEAR(a.t[i], b.t[i], tol);
        }
    }
};

// A further input that is input 0's solve moved rigidly and made at twice
// its scale over frames 50-99: spliced back (scale 0.5), it lands on input
// 0's path and trackers, continuous at the join.
TEST_F(PathEditTest, SpliceBringsAFurtherSolveIntoInputZerosFrame) {
    const double sigma = 0.5;
    const Transform g = Rigid(0.7, Vector(3, -1, 4));
    const int range = app->NewPhase(kRange);
    Get(range)->SetMainObj(cam);
    Get(range)->SetParI(0, 50);
    Get(range)->SetParI(1, 99);
    const int other = NewPlainPhase();
    Feed(other, 0, range);
    {
        auto o = Get(other);
        for (int f = 50; f < 100; f++) {
            Transform t0;
            ASSERT_EQ(app->GetObjSolveTrans(cam, f, t0, nullptr), 2);
            Transform tk = Scaled(t0 * g, 1 / sigma);
            o->SetObjSolveTrans(cam, f, tk, 2, 0);
        }
        for (TkInt t : {t0, t1}) o->SetTrackerSolvePos(t, (app->GetTrackerSolvePos(t) * g) * (1 / sigma), 1);
    }
    const int sp = app->NewPhase(kSplice);
    Get(sp)->Clicked(1);
    EXPECT_EQ(app->NPhaseInput(sp), 2);
    Feed(sp, 1, other);
    auto p = Get(sp);
    EXPECT_EQ(p->GetParI(1), 1);
    EXPECT_NEAR(static_cast<SpliceObjPhase*>(p.get())->DetermineScale(cam, 1, 50), sigma, 1e-9);
    ASSERT_EQ(p->RunMyself(), 1);
    for (int f : {50, 51, 75, 99}) {
        Transform got, want;
        p->GetObjSolveTrans(cam, f, got, nullptr);
        app->GetObjSolveTrans(cam, f, want, nullptr);
        ExpectNear(got, want, 1e-9);
    }
    for (TkInt t : {t0, t1}) {
        const Vector a = p->GetTrackerSolvePos(t), b = app->GetTrackerSolvePos(t);
        EXPECT_NEAR(a.x, b.x, 1e-9);
        EXPECT_NEAR(a.z, b.z, 1e-9);
    }
    EXPECT_EQ(p->GetShotStart(0), 0);
    EXPECT_EQ(p->GetObjLensMode(cam), 2);
    // Delete the last input; input 0 always stays.
    p->Clicked(2);
    p->Clicked(2);
    EXPECT_EQ(app->NPhaseInput(sp), 1);
    // One input only: nothing changes.
    p->ClearSolveData();
    ASSERT_EQ(p->RunMyself(), 1);
    HexKey a{}, b{};
    p->GetObjHex(cam, 60, a, 0);
    app->GetObjHex(cam, 60, b, 0);
    EXPECT_DOUBLE_EQ(a.v[0], b.v[0]);
}

TEST_F(PathEditTest, SpliceRefusesMixedMoCapAndUnsolvedJoins) {
    const int other = NewPlainPhase();
    Get(other)->SetTrackerSolvePos(t0, Vector(1, 2, 3), 2);
    const int sp = app->NewPhase(kSplice);
    Feed(sp, 1, other);
    EXPECT_EQ(Get(sp)->RunMyself(), 0);
    EXPECT_EQ(said.back().rfind("Attempted splice of mo-cap and non-mo-cap tracker ", 0), 0u) << said.back();
    Get(sp)->SetMainObj(moving);  // no path anywhere
    EXPECT_EQ(Get(sp)->RunMyself(), 0);
    EXPECT_EQ(said.back(),
              "Splice failed: the objects is not valid on either the main input or the one being merged");
}

TEST_F(PathEditTest, BlendMixesPositionsRotationsFovAndTrackers) {
    const int in1 = NewPlainPhase();
    for (int f = 0; f < 100; f++) {
        HexKey k{};
        app->GetObjHex(cam, f, k, 0);
        k.v[0] += 2.0;
        k.v[3] = k.v[4] = 0;
        k.v[5] = M_PI / 2;
        Get(in1)->SetObjHex(cam, f, k, 0);
    }
    for (int f = 0; f < 100; f++)
        app->SetObjHex(
            cam, f,
            [&] {
                HexKey k{};
                app->GetObjHex(cam, f, k, 0);
                k.v[3] = k.v[4] = k.v[5] = 0;
                return k;
            }(),
            0);
    for (int f = 0; f < 100; f++) {
        app->SetObjSolveFOV(cam, f, 1.0, 2);
        Get(in1)->SetObjSolveFOV(cam, f, 0.6, 2);
    }
    Get(in1)->SetTrackerSolvePos(t0, Vector(3, 2, 3), 1);
    const int bl = app->NewPhase(kBlend);
    Feed(bl, 1, in1);
    auto p = Get(bl);
    RString name;
    p->GetInputName(1, name);
    EXPECT_STREQ(name, "In1");
    p->SetParA(0, 0, 0.5);
    ASSERT_EQ(p->RunMyself(), 1);
    HexKey k{}, k0{};
    p->GetObjHex(cam, 10, k, 0);
    app->GetObjHex(cam, 10, k0, 0);
    EXPECT_NEAR(k.v[0], k0.v[0] + 1.0, 1e-12);
    EXPECT_NEAR(k.v[5], M_PI / 4, 1e-12);  // half of the quarter turn
    EXPECT_NEAR(k.v[3], 0, 1e-12);
    double fov = 0;
    p->GetObjFOV(cam, 10, fov);
    EXPECT_NEAR(fov, 0.8, 1e-12);
    {
        // A new phase's factor is 0: In0's keys unchanged.
        const int zero = app->NewPhase(kBlend);
        Feed(zero, 1, in1);
        auto z = Get(zero);
        ASSERT_EQ(z->RunMyself(), 1);
        z->GetObjHex(cam, 40, k, 0);
        app->GetObjHex(cam, 40, k0, 0);
        EXPECT_EQ(k.v[0], k0.v[0]);
        EXPECT_EQ(k.v[5], 0);
    }
    EXPECT_NEAR(p->GetTrackerSolvePos(t0).x, 2.0, 1e-12);  // averaged half and half
    // Solve to Seed: the seed path is the blended solved path.
    HexKey s{};
    p->GetObjHex(cam, 10, s, 1);
    p->GetObjHex(cam, 10, k, 0);
    EXPECT_EQ(s.v[0], k.v[0]);
    EXPECT_EQ(p->GetObjLensMode(cam), 2);
    EXPECT_EQ(p->Upgrade(), 0);
}

// Two solves of a camera panning through two whole turns, 0.2 radians apart:
// the blend's keys keep input 0's continuous angles (a path spline or filter
// through keys a turn apart would spin the camera between them).
TEST_F(PathEditTest, BlendKeepsTheAnglesOfATurningPathContinuous) {
    const int in1 = NewPlainPhase();
    const auto pan = [](int f) { return 4 * M_PI * f / 99; };
    for (int f = 0; f < 100; f++) {
        HexKey k{};
        app->GetObjHex(cam, f, k, 0);
        k.v[3] = 0.3;
        k.v[5] = pan(f);
        app->SetObjHex(cam, f, k, 0);
        k.v[5] += 0.2;
        Get(in1)->SetObjHex(cam, f, k, 0);
    }
    const int bl = app->NewPhase(kBlend);
    Feed(bl, 1, in1);
    auto p = Get(bl);
    p->SetParA(0, 0, 0.5);
    ASSERT_EQ(p->RunMyself(), 1);
    for (int f = 0; f < 100; f++) {
        HexKey k{};
        p->GetObjHex(cam, f, k, 0);
        EXPECT_NEAR(k.v[3], 0.3, 1e-9) << f;
        EXPECT_NEAR(k.v[4], 0.2, 1e-9) << f;
        EXPECT_NEAR(k.v[5], pan(f) + 0.1, 1e-9) << f;
    }
}

// The blend reads every kind's angles as ZXY (as it builds them), so a
// moving object's blended key must keep the blended rotation where its tilt
// lands on a pole: there only one combination of pan and roll is fixed, and
// the wrong order's rule for it turns the object.
TEST_F(PathEditTest, BlendKeepsAMovingObjectsRotationAtATiltPole) {
    const int in1 = NewPlainPhase();
    for (int f = 0; f < 100; f++) {
        HexKey k{};
        k.v[3] = M_PI / 2;
        k.v[4] = 0.3;
        k.v[5] = 0.1 + 0.01 * f;
        k.flag = 2;
        app->SetObjHex(moving, f, k, 0);
        k.v[5] += 0.4;
        Get(in1)->SetObjHex(moving, f, k, 0);
    }
    const int bl = app->NewPhase(kBlend);
    Feed(bl, 1, in1);
    auto p = Get(bl);
    p->SetMainObj(moving);
    p->SetParA(0, 0, 0.5);
    ASSERT_EQ(p->RunMyself(), 1);
    for (int f = 0; f < 100; f++) {
        HexKey h0{}, hk{}, k{};
        app->GetObjHex(moving, f, h0, 0);
        Get(in1)->GetObjHex(moving, f, hk, 0);
        p->GetObjHex(moving, f, k, 0);
        Transform a0, ak, q, want, got;
        a0.FromZXY(Vector(h0.v[3], h0.v[4], h0.v[5]));
        ak.FromZXY(Vector(hk.v[3], hk.v[4], hk.v[5]));
        Vector qa;
        (ak * a0.Inv()).ToZXY(qa);
        q.FromZXY(qa * 0.5);
        want = q * a0;
        got.FromZXY(Vector(k.v[3], k.v[4], k.v[5]));
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) EXPECT_NEAR(got.r[i][j], want.r[i][j], 1e-9) << f;
    }
}

TEST_F(PathEditTest, LinearizeOntoTheLineWithRamps) {
    const int i = app->NewPhase(kLinearize);
    auto p = Get(i);
    EXPECT_EQ(p->GetParI(2), 3);
    p->SetParI(0, 10);
    p->SetParI(1, 29);
    p->SetParI(2, 0);
    p->SetParI(3, 0);
    ASSERT_EQ(p->RunMyself(), 1);
    // Every keyed frame on one line (through frames 10 and 29), rotations kept.
    HexKey a{}, b{};
    p->GetObjHex(cam, 10, a, 0);
    p->GetObjHex(cam, 29, b, 0);
    const Vector d = Vector(b.v[0] - a.v[0], b.v[1] - a.v[1], b.v[2] - a.v[2]);
    for (int f = 11; f < 29; f++) {
        HexKey k{}, in{};
        p->GetObjHex(cam, f, k, 0);
        app->GetObjHex(cam, f, in, 0);
        const Vector r = Vector(k.v[0] - a.v[0], k.v[1] - a.v[1], k.v[2] - a.v[2]);
        const Vector c(r.y * d.z - r.z * d.y, r.z * d.x - r.x * d.z, r.x * d.y - r.y * d.x);
        EXPECT_LT(std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z), 1e-9) << f;
        EXPECT_EQ(k.v[3], in.v[3]);
        EXPECT_EQ(k.type & 7, 7);
    }
    // Ramps of 3: the first frames move 1/4, 2/4, 3/4 of the way.
    auto q = Get(app->NewPhase(kLinearize));
    q->SetParI(0, 10);
    q->SetParI(1, 29);
    ASSERT_EQ(q->RunMyself(), 1);
    for (int f = 10; f < 13; f++) {
        HexKey full{}, ramp{}, in{};
        p->GetObjHex(cam, f, full, 0);
        q->GetObjHex(cam, f, ramp, 0);
        app->GetObjHex(cam, f, in, 0);
        EXPECT_NEAR((ramp.v[1] - in.v[1]) / (full.v[1] - in.v[1]), (f - 9) / 4.0, 1e-6) << f;
    }
    q->SetParI(0, 60);
    q->SetParI(1, 50);
    q->ClearSolveData();
    EXPECT_EQ(q->RunMyself(), 0);
    EXPECT_EQ(said.back(), "Linearize Path with no valid positions");
}

TEST_F(PathEditTest, SetPathOneFrameChannelsAndCarry) {
    app->curFrame = 20;
    auto p = Get(app->NewPhase(kSetPath));
    HexKey k{};
    app->GetObjHex(cam, 20, k, 0);
    EXPECT_EQ(p->GetParI(0), 20);
    EXPECT_EQ(p->GetParD(1), k.v[0]);
    for (int e = 7; e <= 12; e++) p->SetParI(e, e == 7);
    p->SetParD(1, 9.0);
    p->SetParI(14, 1);
    ASSERT_EQ(p->RunMyself(), 1);
    HexKey out{};
    p->GetObjHex(cam, 20, out, 0);
    EXPECT_EQ(out.v[0], 9.0);
    EXPECT_EQ(out.v[1], k.v[1]);
    EXPECT_EQ(out.type & 1, 1);
    // A frame of the moving object, which has no solved key: only X keyed.
    const int q = app->NewPhase(kSetPath);
    Get(q)->SetMainObj(moving);
    for (int e = 8; e <= 12; e++) Get(q)->SetParI(e, 0);
    Get(q)->SetParI(0, 6);
    HexKey none{};
    ASSERT_NE(app->GetObjHex(moving, 6, none, 2), 2);
    ASSERT_EQ(Get(q)->RunMyself(), 1);
    Get(q)->GetObjHex(moving, 6, out, 0);
    EXPECT_EQ(out.flag, 2);
    EXPECT_EQ(out.type & 0x3F00, 0x3E00);
    Get(q)->SetMainObj(-1);
    Get(q)->ClearSolveData();
    EXPECT_EQ(Get(q)->RunMyself(), 0);
    EXPECT_EQ(said.back(), "No camera/object to set the path on");
    // Carry entire scene with no change of pose moves nothing.
    auto c = Get(app->NewPhase(kSetPath));
    c->SetParI(13, 1);
    ASSERT_EQ(c->RunMyself(), 1);
    Transform before, after;
    app->GetObjSolveTrans(cam, 70, before, nullptr);
    c->GetObjSolveTrans(cam, 70, after, nullptr);
    ExpectNear(after, before, 1e-9);
    const Vector tp = c->GetTrackerSolvePos(t1);
    EXPECT_NEAR(tp.y, 5.0, 1e-9);
    // The axis setting picks a table; labels stay, parameters swap.
    GUITxSpec* t = nullptr;
    EXPECT_EQ(c->GetUISpec(t, 1), 18);
    EXPECT_STREQ(t[5].name, "Y Position");
    EXPECT_EQ(t[5].path[2], 256 + 3);
    EXPECT_EQ(c->GetParSign(2, 1), -1.0);
}

// The frame row takes any number up to 2e9, and a phase stores path keys in a
// table by frame: a frame outside the shot would grow that table to the frame
// (16 GB at the row's top) for a key no frame shows, and carrying the scene
// would move it by a pose read from nowhere.
TEST_F(PathEditTest, SetPathRefusesAFrameOutsideTheShot) {
    for (int carry : {0, 1}) {
        for (int frame : {-1, 100, 1000000}) {
            const int i = app->NewPhase(kSetPath);
            auto p = Get(i);
            p->SetParI(0, frame);
            p->SetParI(13, carry);
            said.clear();
            EXPECT_EQ(p->RunMyself(), 0) << frame << " " << carry;
            ASSERT_FALSE(said.empty()) << frame;
            EXPECT_EQ(said.back(), "Set Path 1f frame is outside the shot");
            EXPECT_EQ(app->GetCount(kClassPhase, i, kColPath, cam), 0) << frame << " " << carry;
            Transform at, was;
            p->GetObjSolveTrans(cam, 50, at, nullptr);
            app->GetObjSolveTrans(cam, 50, was, nullptr);
            ExpectNear(at, was, 0);
        }
    }
    // The last frame of the shot is still one of its frames.
    auto p = Get(app->NewPhase(kSetPath));
    p->SetParI(0, 99);
    p->SetParD(1, 7.0);
    EXPECT_EQ(p->RunMyself(), 1);
    HexKey out{};
    p->GetObjHex(cam, 99, out, 0);
    EXPECT_EQ(out.v[0], 7.0);
}

TEST_F(PathEditTest, AnimatePathBlendsOffsetsAndTracks) {
    auto p = Get(app->NewPhase(kAnimPath));
    EXPECT_EQ(p->GetParA(0, 0), 1.0);
    for (int e = 8; e <= 12; e++) p->SetParI(e, 0);  // X only
    p->SetParA(1, 0, 10.0);
    p->SetParA(0, 0, 0.5);
    HexKey k{}, in{};
    app->GetObjHex(cam, 20, in, 0);
    ASSERT_EQ(p->GetObjHex(cam, 20, k, 0), 2);
    EXPECT_NEAR(k.v[0], 0.5 * in.v[0] + 5.0, 1e-12);
    EXPECT_EQ(k.v[1], in.v[1]);
    // Offsets on, blend 1, pan 90: the second angle grows by a quarter turn.
    p->SetParI(15, 1);
    p->SetParA(0, 0, 1.0);
    p->SetParI(7, 0);
    p->SetParI(10, 1);
    p->SetParA(4, 0, 90.0);
    p->GetObjHex(cam, 20, k, 0);
    EXPECT_NEAR(k.v[4], in.v[4] + M_PI / 2, 1e-12);
    // Solve track: seed reads pass through; mode 3 always does.
    HexKey seed{}, direct{};
    p->GetObjHex(cam, 20, seed, 1);
    app->GetObjHex(cam, 20, direct, 1);
    EXPECT_EQ(seed.v[4], direct.v[4]);
    p->GetObjHex(cam, 20, seed, 3);
    app->GetObjHex(cam, 20, direct, 3);
    EXPECT_EQ(seed.v[4], direct.v[4]);
    // Toggle twice restores the enables.
    p->Clicked(2);
    EXPECT_EQ(p->GetParI(10), 0);
    EXPECT_EQ(p->GetParI(7), 1);
    p->Clicked(2);
    EXPECT_EQ(p->GetParI(10), 1);
    // Key entire shot with offsets: zero keys on every keyed frame.
    p->Clicked(3);
    EXPECT_EQ(p->GetParA(4, 55), 0.0);
    EXPECT_TRUE(p->IsKeyParA(4, 55));
    GUITxSpec* t = nullptr;
    EXPECT_EQ(p->GetUISpec(t, 1), 21);
    EXPECT_STREQ(t[9].name, "Z Position");
    EXPECT_EQ(t[9].path[2], 256 + 2);
}

}  // namespace
}  // namespace corvex::test
