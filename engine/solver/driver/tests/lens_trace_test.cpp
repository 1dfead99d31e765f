// The lens side of the working model: frames, fields of view, keyed
// parameters, activation and the driven parameters without a driver value.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/lens/adv_lens_parms.h"
#include "engine/lens/partia_lens.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/tests/model_fixture.h"
#include "engine/solver/numerics/strident.h"

using namespace corvex::test;

namespace {

// Gives each test a 31-frame shot with one camera tracked on frames 0 to 30. Tests edit the scene
// first, then call Build and read the camera's lens as lens[0] of the model it returns.
class LensTraceTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        UndoSuspender quiet(app);
        shot = AddTestShot(*app, 31);
        cam = AddTestObject(*app, shot, true, "Cam");
        AddTrack(*app, cam, Span(0, 30));
    }
    // Mode 2 gives tweened keys, mode 3 a value per frame in anim, and mode 4 a parameter driven
    // through the lens's driver. Keys are pairs of scene frame and value.
    void Keys(int parm, int mode, std::vector<std::pair<int, double>> keys) {
        UndoSuspender quiet(app);
        app->SetObjAdvLensType(cam, 2);
        app->ResetObjAdvLensParm(parm, cam);
        for (auto [f, v] : keys) app->SetObjAdvLensParm(parm, cam, f, v);
        app->SetObjAdvLensParmMode(parm, cam, mode);
    }

    int shot = 0;
    Pint cam = 0;
};

TEST_F(LensTraceTest, KnownLensWithSeedFieldOfView) {
    {
        UndoSuspender quiet(app);
        app->SetObjLensMode(cam, 0);
        app->SetObjSeedFOV(cam, 0, M_PI / 2, kKeySet);
        app->CalcFOVSpline(cam, 1, 0);
    }
    Crank& c = Build();
    LensTrace* L = c.lens[0];
    EXPECT_EQ(L->lens_mode, 0);
    EXPECT_EQ(L->anyLensValid, 31);
    for (int i = 0; i < L->nframe; i++) EXPECT_NEAR(L->sclrat[i], 1, 1e-12) << i;
}

TEST_F(LensTraceTest, FullSphereShotIsKnownWithoutDistortion) {
    {
        UndoSuspender quiet(app);
        app->SetShotPreVRMode(shot, 1);
        app->SetObjCalcDistort(cam, 0x7F);
    }
    Crank& c = Build();
    LensTrace* L = c.lens[0];
    EXPECT_EQ(L->isVR, 1);
    EXPECT_EQ(L->lens_mode, 0);
    // None of the four terms may be solved for, although seven distortion bits were switched on
    // above.
    EXPECT_EQ(L->find_quadratic + L->find_cubic + L->find_center + L->find_squashfov, 0);
}

TEST_F(LensTraceTest, KeyedParameterTweensAndValues) {
    {
        UndoSuspender quiet(app);
        app->SetShotStart(shot, 5);
        app->SetShotEnd(shot, 25);
        // With start 5, end 25 and this 5, the model gets five frames: 5, 10, 15, 20 and 25.
        // Indices into the model are not scene frames: index 2 is frame 15.
        app->SetI(5, kClassShot, shot, 122);
    }
    Keys(0, 2, {{10, 1.0}, {20, 3.0}});
    Crank& c = Build();
    LensTrace* L = c.lens[0];
    ASSERT_EQ(L->realFrame, (std::vector<int32_t>{5, 10, 15, 20, 25}));
    ASSERT_EQ(L->nparam, NumAdvLensSolveParm(2));
    ParmTrace* p = L->params[0];
    ASSERT_EQ(p->nkey, 2);
    ASSERT_EQ(p->tween.size(), 5u);
    // Each pair is the key at or before the frame and the fraction of the way to the next. Frame
    // 15 lies halfway from key 10 to key 20, giving {0, 0.5}; frame 5 falls back on key 0, and
    // frame 25 stays on key 1 with no fraction.
    const std::pair<int, float> want[] = {{0, 0}, {0, 0}, {0, 0.5f}, {1, 0}, {1, 0}};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(p->tween[i].pkidx, want[i].first) << i;
        EXPECT_EQ(p->tween[i].nfactor, want[i].second) << i;
    }
    // 1 + 0.5 * (3 - 1) = 2. Before the first key and after the last, the nearest key's value
    // holds.
    EXPECT_EQ(p->Value(2), 2.0);
    EXPECT_EQ(p->Value(0), 1.0);
    EXPECT_EQ(p->Value(4), 3.0);
    EXPECT_EQ(L->hasAnimatedDistortion, 1);
    EXPECT_EQ(L->model.advParm[0], NominalAdvLensParmValue(2, 0));  // solved: starts nominal
}

TEST_F(LensTraceTest, SecondKeyActivatesOnTheFourthFrameOrPastTheMiddle) {
    Keys(0, 2, {{10, 1.0}, {30, 3.0}});
    {
        Crank& c = Build();
        LensTrace* L = c.lens[0];
        ParmTrace* p = L->params[0];
        L->SetLensValid(10, 1);
        EXPECT_EQ(p->key[0].valid, 1);
        // Frame 10 sits on the first key and does not count towards the second. Frames 11 to 13
        // are three, and 14 is the fourth; all lie before the middle at 20, so only the count can
        // activate the key here.
        for (int f = 11; f <= 13; f++) L->SetLensValid(f, 1);
        EXPECT_EQ(p->key[1].valid, 0);
        L->SetLensValid(14, 1);
        EXPECT_EQ(p->key[1].valid, 1);
        // Both keys are valid by now, so each takes one column from 7 on, and the next free column
        // comes back.
        EXPECT_EQ(p->AssignCols(7), 9);
        EXPECT_EQ(p->key[0].pgcol, 7);
        EXPECT_EQ(p->key[1].pgcol, 8);
    }
    // A fresh model starts with no active keys. Build destroys the earlier one, so its pointers
    // are confined to the block above.
    Crank& c = Build();
    LensTrace* L = c.lens[0];
    L->SetLensValid(10, 1);
    L->SetLensValid(22, 1);  // 60% of the way
    EXPECT_EQ(L->params[0]->key[1].valid, 1);
}

// A driven value whose driver has no keys, and the driver itself, give no
// value and add nothing, instead of reading a key that is not there.
TEST_F(LensTraceTest, DrivenParameterWithoutDriverValueFailsCleanly) {
    Keys(1, 4, {{0, 0.5}, {30, 0.9}});
    Crank& c = Build();
    LensTrace* L = c.lens[0];
    ASSERT_NE(L->driver, nullptr);
    EXPECT_EQ(L->driver->nkey, 0);
    EXPECT_EQ(L->driver->nDriven, 1);
    ParmTrace* driven = L->params[1];
    EXPECT_EQ(driven->advmode, 4);
    EXPECT_EQ(driven->nspline, 2);
    // Starts at 1 so that the check proves Value cleared it.
    int has = 1;
    EXPECT_EQ(L->driver->Value(3, &has), 0);
    EXPECT_EQ(has, 0);
    has = 1;
    EXPECT_EQ(driven->Value(3, &has), 0);
    EXPECT_EQ(has, 0);
    L->SetLensValid(3, 1);  // activation of a driver without keys
    SolverLensModel m;
    L->GetAdvLensModel(3, m);
    EXPECT_EQ(m.advParm[1], NominalAdvLensParmValue(2, 1));
    Matrix d(2, 8), out(2, 4);
    d.Zero();
    d(0, 1) = 1;
    Strident so(out);
    L->ExpandAdvPartials(3, Strident(d), so);
    for (int64_t i = 0; i < out.count; i++) EXPECT_EQ(out.data[i], 0);
    // The driven spline runs over the normalised key frames.
    EXPECT_EQ(driven->driven_x[0], 0);
    EXPECT_EQ(driven->driven_x[1], 1);
    // Key frames 0 and 30 map to 0 and 1, so the slope is (0.9 - 0.5) / 1 = 0.4. Past the last key
    // it is 0.
    EXPECT_NEAR(driven->dDriven(0.5), 0.4, 1e-12);
    EXPECT_EQ(driven->dDriven(1.5), 0);
}

TEST_F(LensTraceTest, PerFrameParameterCarriesTheLastActiveValue) {
    Keys(2, 3, {{0, 0.25}});
    Crank& c = Build();
    LensTrace* L = c.lens[0];
    ParmTrace* p = L->params[2];
    ASSERT_EQ(p->anim.size(), 31u);
    EXPECT_EQ(p->faSlot, 0);
    EXPECT_EQ(L->faNum, 1);
    L->SetLensValid(4, 1);
    // The offset must come before frame 9 is activated, because activation copies the value frame
    // 4 has at that moment.
    p->OffsetFrame(4, 1);
    L->SetLensValid(9, 1);
    EXPECT_EQ(p->anim[9].val, p->anim[4].val);
    EXPECT_EQ(p->anim[9].valid, 1);
    // One per-frame parameter takes one column, so 20 leads to 21; the 3 is stored as the frame's
    // block.
    EXPECT_EQ(L->AssignFAParamQColumns(9, 3, 20), 21);
    EXPECT_EQ(L->faBlk[9], 3);
}

}  // namespace

// The bundle's classic-lens evaluator follows the lens: none for an advanced
// lens, the quadratic one once a quadratic term is present, the full one for a
// cubic term; dropping it (or tearing the model down) frees it.
TEST_F(LensTraceTest, DerivativeEvaluatorFollowsTheLensKind) {
    Crank& c = Build();
    LensTrace* L = c.lens[0];
    L->MakePartiaLens();
    ASSERT_NE(L->partiaLens, nullptr);
    EXPECT_NE(dynamic_cast<NullPartiaLens*>(L->partiaLens), nullptr);
    L->model.distort = 0.05;
    // The kind is chosen from the model's terms at the time of the call, so a changed term needs
    // another call.
    L->MakePartiaLens();
    EXPECT_NE(dynamic_cast<QuadPartiaLens*>(L->partiaLens), nullptr);
    L->model.cubic = 0.01;
    L->MakePartiaLens();
    EXPECT_NE(dynamic_cast<MaxiPartiaLens*>(L->partiaLens), nullptr);
    L->DropPartiaLens();
    EXPECT_EQ(L->partiaLens, nullptr);
    L->advLensType = 2;
    L->MakePartiaLens();
    EXPECT_EQ(L->partiaLens, nullptr);
    L->advLensType = 1;
    L->MakePartiaLens();  // left for the model's teardown to free
    EXPECT_NE(L->partiaLens, nullptr);
}
