/*
 * Runs the path filter and the two flatten kinds over a 100-frame shot with a known wobble, and
 * checks the smoothed, averaged or blended results frame by frame. A run reads the scene's solved
 * keys and keeps its result in the phase, so the app's getters still give the input to compare
 * with. Parameters must therefore be set before RunMyself, while modes, curves and locks are
 * answered straight from the parameters without a run. Failed runs are recognised by a zero return
 * and, for the flatten kinds, by the last message in the captured log.
 */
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

constexpr int kFilter = 16, kFlattenFOV = 19, kFlattenPath = 20;

// A 100-frame shot whose camera has a solved path (keys set as the solver
// sets them) and field of view on
// every frame: the position wobbles, the field of view alternates.
class FilterFlattenTest : public PhaseSceneTest {
protected:
    void SetUp() override {
        PhaseSceneTest::SetUp();
        UseShotOf(100);
        HearSolverLog();
        for (int f = 0; f < 100; f++) {
            Transform xf(1.0);
            xf.SetOffset(Vector(f * 0.1 + (f % 2 ? 0.05 : -0.05), 1, 2));
            app->SetObjSolveTrans(cam, f, xf, 2, 0);
            app->SetObjSolveFOV(cam, f, f % 2 ? 0.9 : 1.1, 2);
        }
    }
    // A missing value fails the test but does not stop it, so the caller carries on with whatever
    // is in v.
    double FOV(Phase* p, int f) {
        double v = 0;
        EXPECT_TRUE(p->GetObjFOV(cam, f, v)) << f;
        return v;
    }
};

TEST_F(FilterFlattenTest, FilterModeCurvesAndNames) {
    auto p = Get(app->NewPhase(kFilter));
    // The six path channels, parameters 0 to 5, are on by default and make up 63. Parameters 6 and
    // 7 start off and together add 64 and 128.
    EXPECT_EQ(p->GetObjFilterMode(cam), 63);
    EXPECT_EQ(p->GetObjFilterMode(moving), 63);  // every object, not the input's
    EXPECT_EQ(p->GetParI(9), 0);
    EXPECT_EQ(p->GetParI(10), 99);
    RString name;
    p->GetKindName(name);
    EXPECT_STREQ(name, "Filter Path");
    p->SetParI(7, 1);
    p->SetParI(6, 1);
    EXPECT_EQ(p->GetObjFilterMode(cam), 63 | 64 | 128);
    p->GetKindName(name);
    EXPECT_STREQ(name, "Filter Path, Distance, FOV");
    p->SetParI(6, 0);
    p->GetKindName(name);
    EXPECT_STREQ(name, "Filter Path, FOV");
    for (int i = 0; i < 8; i++) p->SetParI(i, 0);
    p->GetKindName(name);
    EXPECT_STREQ(name, "Filter (nothing!)");
    std::unique_ptr<Phase> show(new FilterPhase(app, -1));
    show->GetKindName(name);
    EXPECT_STREQ(name, "Filter Path/Dist/FOV");

    // The frequency is a curve over frames: a key at 50 leaves frame 0 at the default 5.0. It
    // applies to the main object only, so moving keeps the scene's value.
    p->SetParA(11, 50, 2.0);
    EXPECT_EQ(p->GetObjFilterFrequency(cam, 0), 5.0);
    EXPECT_EQ(p->GetObjFilterFrequency(cam, 50), 2.0);
    EXPECT_EQ(p->GetObjFilterFrequency(moving, 50), app->GetObjFilterFrequency(moving, 50));
    EXPECT_EQ(p->GetObjFilterStrength(cam, 3), 1.0);
    // These two switches decide whether the phase's curves replace the incoming ones. At 0 the key
    // at frame 50 remains stored but is no longer answered.
    p->SetParI(12, 0);
    p->SetParI(14, 0);
    EXPECT_EQ(p->GetObjFilterFrequency(cam, 50), app->GetObjFilterFrequency(cam, 50));
    EXPECT_EQ(p->GetObjFilterStrength(cam, 50), app->GetObjFilterStrength(cam, 50));
    // An older record keeps the incoming curves.
    while (p->NPar() > 14) p->DelPar(p->NPar() - 1);
    EXPECT_EQ(p->Upgrade(), 1);
    EXPECT_EQ(p->GetParI(12), 0);
    EXPECT_EQ(p->GetParA(11, 7), 5.0);
    EXPECT_EQ(p->Upgrade(), 0);
    // The axis setting picks a table; neither is rewritten.
    GUITxSpec *t0 = nullptr, *t1 = nullptr;
    EXPECT_EQ(p->GetUISpec(t0, 0), 18);
    EXPECT_EQ(p->GetUISpec(t1, 1), 18);
    EXPECT_STREQ(t0[6].attr, "ypos");
    EXPECT_EQ(t0[6].path[2], 257);
    EXPECT_STREQ(t1[6].attr, "zpos");
    EXPECT_EQ(t1[6].path[2], 258);
    // Asking again after the second call shows that the tables are separate; a single table
    // patched for each axis setting would now read zpos.
    EXPECT_STREQ(t0[6].attr, "ypos");
}

TEST_F(FilterFlattenTest, FrameRangeCheck) {
    // The end is capped at the last frame, 99, and the start may not pass the end: 50 to 20
    // becomes 20 to 20. A negative end is left alone and pulls the start down with it, so 10 to -3
    // gives -3 twice.
    struct Case {
        int start, end, wantStart, wantEnd;
    } cases[] = {{-5, 10, 0, 10}, {50, 20, 20, 20}, {150, 200, 99, 99}, {10, -3, -3, -3}};
    for (int kind : {kFilter, kFlattenFOV, kFlattenPath}) {
        auto p = Get(app->NewPhase(kind));
        // The filter keeps its range in parameters 9 and 10, after the channel switches; the
        // flatten kinds keep theirs in 0 and 1.
        const int s = kind == kFilter ? 9 : 0;
        for (const Case& c : cases) {
            p->SetParI(s, c.start);
            p->SetParI(s + 1, c.end);
            p->VerifyParams();
            EXPECT_EQ(p->GetParI(s), c.wantStart) << kind << " " << c.start;
            EXPECT_EQ(p->GetParI(s + 1), c.wantEnd) << kind << " " << c.end;
        }
    }
}

// With only FOV on the run filters the field of view of the main object's
// camera and leaves the path; with only path channels, the reverse.
TEST_F(FilterFlattenTest, FilterRunsTheChosenFilters) {
    auto p = Get(app->NewPhase(kFilter));
    p->SetMainObj(cam);
    for (int i = 0; i < 6; i++) p->SetParI(i, 0);
    p->SetParI(7, 1);
    ASSERT_EQ(p->RunMyself(), 1);
    double spread = 0;
    // The raw values are 0.1 away from 1.0, so staying under 0.05 needs real smoothing. Twenty
    // frames at each end are left out, where a filter has few neighbours on one side.
    for (int f = 20; f < 80; f++) spread = std::max(spread, std::fabs(FOV(p.get(), f) - 1.0));
    EXPECT_LT(spread, 0.05);
    HexKey in{}, out{};
    app->GetObjHex(cam, 40, in, 2);
    p->GetObjHex(cam, 40, out, 2);
    EXPECT_EQ(out.v[0], in.v[0]);

    auto q = Get(app->NewPhase(kFilter));
    q->SetMainObj(cam);
    ASSERT_EQ(q->RunMyself(), 1);
    q->GetObjHex(cam, 41, out, 2);
    EXPECT_LT(std::fabs(out.v[0] - 4.1), 0.02);  // the wobble smoothed out
    // The default channels leave the field of view out, so odd frame 41 must still show its raw
    // 0.9 exactly.
    EXPECT_EQ(FOV(q.get(), 41), 0.9);
    q->SetMainObj(-1);
    EXPECT_EQ(q->RunMyself(), 0);
}

TEST_F(FilterFlattenTest, FlattenFOVBlendsAndAverage) {
    auto p = Get(app->NewPhase(kFlattenFOV));
    EXPECT_EQ(p->GetParI(2), 3);
    EXPECT_DOUBLE_EQ(p->GetParD(5), M_PI / 4);
    // Frames 10-19, blend 3 at both ends, to the manual 0.5 from a constant 1.
    for (int f = 0; f < 100; f++) app->SetObjSolveFOV(cam, f, 1.0, 2);
    p->SetParI(0, 10);
    p->SetParI(1, 19);
    p->SetParI(4, 0);
    p->SetParD(5, 0.5);
    ASSERT_EQ(p->RunMyself(), 1);
    // A blend of 3 steps by 1/4 and reaches full weight on the fourth frame. Frame 10 thus moves a
    // quarter of the way from 1.0 to 0.5, to 0.875; the loop below turns each result back into its
    // weight.
    const double want[10] = {0.25, 0.5, 0.75, 1, 1, 1, 1, 0.75, 0.5, 0.25};
    for (int k = 0; k < 10; k++) EXPECT_DOUBLE_EQ((1.0 - FOV(p.get(), 10 + k)) / 0.5, want[k]) << k;
    EXPECT_EQ(FOV(p.get(), 9), 1.0);
    EXPECT_EQ(FOV(p.get(), 20), 1.0);
    EXPECT_EQ(p->GetObjLensMode(cam), 2);

    // Three frames with blend 5 at both ends: the in-blend wins.
    auto q = Get(app->NewPhase(kFlattenFOV));
    q->SetParI(0, 30);
    q->SetParI(1, 32);
    q->SetParI(2, 5);
    q->SetParI(3, 5);
    q->SetParI(4, 0);
    q->SetParD(5, 0.5);
    ASSERT_EQ(q->RunMyself(), 1);
    // The weights rise 1/6, 2/6, 3/6 and never reach 1, because the range ends before the blend
    // does. An out-blend winning would make them fall instead.
    for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ((1.0 - FOV(q.get(), 30 + k)) / 0.5, (k + 1) / 6.0);

    // Automatic: the average, stored; a range off the shot is clipped.
    for (int f = 0; f < 100; f++) app->SetObjSolveFOV(cam, f, f % 2 ? 0.9 : 1.1, 2);
    auto r = Get(app->NewPhase(kFlattenFOV));
    // Clipping leaves frames 90 to 99, five at 0.9 and five at 1.1, so the average is 1.0.
    // Parameter 4 keeps its default here, which selects the average over the manual value.
    r->SetParI(0, 90);
    r->SetParI(1, 150);
    r->SetParI(2, 0);
    r->SetParI(3, 0);
    ASSERT_EQ(r->RunMyself(), 1);
    EXPECT_NEAR(r->GetParD(5), 1.0, 1e-12);
    for (int f = 90; f < 100; f++) EXPECT_NEAR(FOV(r.get(), f), 1.0, 1e-12);
    double v = 0;
    // Frame 120 is inside the requested range but past the shot, so it must not answer the
    // flattened 1.0. No value or a different one both pass.
    EXPECT_FALSE(r->GetObjFOV(cam, 120, v) && v != 0 && std::fabs(v - 1.0) < 1e-12);
    // An empty range fails with its message.
    r->SetParI(0, 60);
    r->SetParI(1, 50);
    r->ClearSolveData();
    // The run does not repair a reversed range. VerifyParams would have collapsed it to the single
    // frame 50, so it is deliberately not called before this.
    EXPECT_EQ(r->RunMyself(), 0);
    EXPECT_EQ(said.back(), "Flatten FOV with no valid FOVs");
}

TEST_F(FilterFlattenTest, FlattenPathKeepsRotationAndLocks) {
    // A rotation on every frame; frame 15 has no key.
    for (int f = 0; f < 100; f++) {
        // The whole key is read, changed and written back so that the fixture's position survives
        // beside the new rotation channel.
        HexKey k{};
        app->GetObjHex(cam, f, k, 0);
        k.v[3] = 0.1 * f;
        app->SetObjHex(cam, f, k, 0);
    }
    auto p = Get(app->NewPhase(kFlattenPath));
    EXPECT_EQ(p->GetParI(8), -1);
    p->SetParI(0, 10);
    p->SetParI(1, 19);
    p->SetParI(4, 0);
    p->SetParD(5, 50.0);
    p->SetParD(6, 1.0);
    p->SetParD(7, 2.0);
    ASSERT_EQ(p->RunMyself(), 1);
    for (int f = 10; f <= 19; f++) {
        HexKey in{}, out{};
        app->GetObjHex(cam, f, in, 2);
        p->GetObjHex(cam, f, out, 0);
        // The same ramp as for the field of view: 1/4 at frame 10, full from 13 to 16, 1/4 again
        // at 19. Frame 10 starts at x = 0.95 and moves a quarter of the way to 50, to 13.2125.
        const double t = f < 13 ? (f - 9) / 4.0 : f > 16 ? (20 - f) / 4.0 : 1.0;
        EXPECT_NEAR(out.v[0], in.v[0] + (50.0 - in.v[0]) * t, 1e-9) << f;
        EXPECT_DOUBLE_EQ(out.v[3], in.v[3]) << f;
        EXPECT_EQ(out.flag, 2);
        EXPECT_EQ(out.type & 0x7, 0x7);
    }
    // Locks: Add only on the range, Entire everywhere; an unknown mode
    // leaves the input's locks.
    p->SetParI(8, 0);
    EXPECT_EQ(p->GetSolverAxisLock(cam, 12) & 7, 7);
    EXPECT_EQ(p->GetSolverAxisLock(cam, 30) & 7, app->GetSolverAxisLock(cam, 30) & 7);
    p->SetParI(0, 40);
    p->SetParI(1, 20);
    // Frame 30 lies between the reversed ends yet gets no lock, so the range counts as empty and
    // is not swapped.
    EXPECT_EQ(p->GetSolverAxisLock(cam, 30), app->GetSolverAxisLock(cam, 30));
    p->SetParI(8, 1);
    // The range is still reversed here, which shows that this mode ignores it.
    EXPECT_EQ(p->GetSolverAxisLock(cam, 95) & 7, 7);
    EXPECT_NE(p->GetSolverAxisLockStatus(cam) & 7, 0);
    p->SetParI(8, 5);
    EXPECT_EQ(p->GetSolverAxisLock(cam, 95), app->GetSolverAxisLock(cam, 95));
    EXPECT_EQ(p->GetSolverAxisLock(moving, 95), app->GetSolverAxisLock(moving, 95));
}

TEST_F(FilterFlattenTest, FlattenPathAverageAndMissingKeys) {
    auto p = Get(app->NewPhase(kFlattenPath));
    p->SetParI(0, 20);
    p->SetParI(1, 29);
    p->SetParI(2, 0);
    p->SetParI(3, 0);
    // Averaging writes the target back into parameters 5 and 6. The mean of 0.1 * f is 2.45, and
    // the five upward and five downward wobbles cancel.
    ASSERT_EQ(p->RunMyself(), 1);
    // Average of x = f * 0.1 -/+ 0.05 over 20..29.
    EXPECT_NEAR(p->GetParD(5), 2.45, 1e-12);
    EXPECT_NEAR(p->GetParD(6), 1.0, 1e-12);
    auto q = Get(app->NewPhase(kFlattenPath));
    q->SetParI(0, 9);  // an empty range
    q->SetParI(1, 0);
    EXPECT_EQ(q->RunMyself(), 0);
    EXPECT_EQ(said.back(), "Flatten Path with no valid positions");
}

}  // namespace
}  // namespace corvex::test
