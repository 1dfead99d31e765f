// The trial grid of a planar tracker step, its decoding and containment,
// the masked figure of merit and the optimisers' objectives.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "engine/planar/planar_varmet.h"
#include "engine/planar/zmask_compare.h"
#include "engine/planar/zp_image.h"
#include "engine/planar/zplanar.h"
#include "engine/planar/zwarper.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::FreshSceneTest;

class ZPlanarSearchTest : public FreshSceneTest {
protected:
    // A tracked 2D or 3D plane at frame 0 of the 1920 x 1080 shot.
    TkInt NewPlanar(int motion, const PoinT& search) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerType(t, kTrackerPlanar);
        app->SetPlanarMotionType(t, motion);
        app->SetTrackerEnable(t, 0, 1);
        Vector c[4] = {{-0.2, -0.1, 1}, {0.2, -0.1, 1}, {-0.2, 0.1, 1}, {0.2, 0.1, 1}};
        app->SetPlanarCorners(t, 0, c);
        app->SetTrackerHistory(t, 0, 7, PoinT(0, 0), 0, 1);
        app->SetTrackerSearchDefault(t, search);
        return t;
    }
};

TEST_F(ZPlanarSearchTest, GridCountsFollowTheTolerancesAndSteps) {
    struct Case {
        int motion;
        PoinT search;
        double rot, scale;
        int nU, nV, nRot, nScale;
    } cases[] = {
        {6, {0.2, 0.005}, 2.5 * M_PI / 180, 0.015, 97, 1, 5, 7},
        {0, {0.2, 0.005}, 2.5 * M_PI / 180, 0.015, 97, 1, 1, 1},
        {6, {0.005, 0.2}, 0, 0, 1, 55, 1, 1},
    };
    for (const Case& c : cases) {
        TkInt t = NewPlanar(c.motion, c.search);
        app->SetPlanarSearchRotate(t, 1, c.rot);
        app->SetPlanarSearchScale(t, 1, c.scale);
        ZPlanar z(app, t);
        ASSERT_EQ(z.width, 1920);
        ASSERT_EQ(z.Setup2DSearch(1), 1);
        EXPECT_EQ(z.nPosU, c.nU);
        EXPECT_EQ(z.nPosV, c.nV);
        EXPECT_EQ(z.nRot, c.nRot);
        EXPECT_EQ(z.nScale, c.nScale);
        if (c.nRot == 5) {
            EXPECT_NEAR(z.rotStep, 1.25 * M_PI / 180, 1e-15);
        }
        EXPECT_NEAR(z.posStepU, 4.0 / 1920, 1e-15);
        // The middle trial is the shape itself.
        Vector mid[4];
        z.DecodeQTrial((z.TotalQ() - 1) / 2, mid);
        EXPECT_NEAR(mid[3].x, 0.2, 1e-12);
        EXPECT_NEAR(mid[3].y, 0.1, 1e-12);
        // The automatic region holds every corner of the widest trial.
        EXPECT_LE(z.searchBox.minU, -0.2 - c.search.x / 2 + 1e-12);
        EXPECT_GE(z.searchBox.maxV, 0.1 + c.search.y / 2 - 1e-12);
    }
    // 3D takes rotation and scale whatever the motion bits.
    TkInt t = NewPlanar(1, PoinT(0.2, 0.1));
    ZPlanar z(app, t);
    ZPlanarPose pose;
    ASSERT_EQ(z.Setup3DSearch(1, pose), 1);
    EXPECT_EQ(z.nRot, 5);
    EXPECT_EQ(z.nScale, 7);
    ZPlanarPose first, centre;
    EXPECT_EQ(z.Decode3DQTrial((z.Total3DQ() - 1) / 2, pose, centre), 0);
    EXPECT_EQ(centre.px, pose.px);
    EXPECT_EQ(centre.height, pose.height);
    z.Decode3DQTrial(0, pose, first);
    EXPECT_NEAR(first.px, pose.px - (z.nPosU - 1) / 2 * z.posStepU, 1e-15);
    EXPECT_NEAR(first.roll, pose.roll - 2 * z.rotStep, 1e-15);
    EXPECT_LT(first.height, pose.height);
    EXPECT_EQ(z.Decode3DQTrial(z.Total3DQ(), pose, first), 1);
    // No prediction, no region.
    TkInt lone = app->NewTracker(cam);
    app->SetTrackerType(lone, kTrackerPlanar);
    app->SetPlanarMotionType(lone, 0);
    ZPlanar none(app, lone);
    EXPECT_EQ(none.Setup2DSearch(3), 0);
}

// Trials are numbered by int: a grid with more trials than that fails the
// set-up (the frame is lost) instead of overflowing its counts.
TEST_F(ZPlanarSearchTest, GridTooLargeToNumberFailsTheSetUp) {
    struct Case {
        PoinT search;
        double rot, scale;
        int ok;
    } cases[] = {
        {{2, 2}, 0, 0, 1},                // the whole frame: 961 x 541 positions
        {{1e7, 1e7}, 0.04, 0.015, 0},     // one position count past the int range
        {{2, 2}, 3.0, 1.0, 0},            // counts that fit, a product that does not
        {{0.1, 0.1}, 1e12, 0.015, 0},     // the rotation count past the int range
        {{0.1, 0.1}, 0.04, 1e300, 1},     // 277001 scales: under two billion trials
        {{0.1, 0.1}, 0.04, HUGE_VAL, 0},  // an infinite scale range
    };
    for (int motion : {6, 1})
        for (const Case& c : cases) {
            TkInt t = NewPlanar(motion, c.search);
            app->SetPlanarSearchRotate(t, 1, c.rot);
            app->SetPlanarSearchScale(t, 1, c.scale);
            ZPlanar z(app, t);
            ZPlanarPose pose;
            const int ok = motion == 1 ? z.Setup3DSearch(1, pose) : z.Setup2DSearch(1);
            EXPECT_EQ(ok, c.ok) << motion << " " << c.search.x << " " << c.rot << " " << c.scale;
            if (ok) {
                EXPECT_GT(z.TotalQ(), 0);
                EXPECT_EQ(double(z.TotalQ()), double(z.nPosU) * z.nPosV * z.nRot * z.nScale);
            }
        }
}

// The allowances may be set below half a step (their range starts at 0): a
// rotation or scale range of 0.4 steps then passes the allowance but rounds
// to no steps either side. That is a single trial at no rotation and no
// scale, as below the allowance, and not a step of range / 0, which made
// every trial's corners and the optimiser's start no number.
TEST_F(ZPlanarSearchTest, AllowanceBelowHalfAStepGivesOneTrialNotAnInfiniteStep) {
    // The fixture resets the preferences before every test.
    SetPrefD(230, 0.3);
    SetPrefD(231, 0.3);
    const double rot = 0.4 * PrefD(227), scale = std::pow(1 + PrefD(228), 0.4) - 1;
    for (int motion : {6, 1}) {
        SCOPED_TRACE(motion);
        TkInt t = NewPlanar(motion, PoinT(0.1, 0.1));
        app->SetPlanarSearchRotate(t, 1, rot);
        app->SetPlanarSearchScale(t, 1, scale);
        ZPlanar z(app, t);
        ZPlanarPose pose;
        ASSERT_EQ(motion == 1 ? z.Setup3DSearch(1, pose) : z.Setup2DSearch(1), 1);
        EXPECT_EQ(z.nRot, 1);
        EXPECT_EQ(z.rotStep, 0);
        EXPECT_EQ(z.nScale, 1);
        EXPECT_EQ(z.logScaleStep, 0);
        const int mid = (z.TotalQ() - 1) / 2;
        if (motion == 1) {
            ZPlanarPose trial;
            z.Decode3DQTrial(mid, pose, trial);
            EXPECT_EQ(trial.roll, pose.roll);
            EXPECT_EQ(trial.height, pose.height);
        } else {
            Vector c[4];
            z.DecodeQTrial(mid, c);
            EXPECT_NEAR(c[3].x, 0.2, 1e-12);
            EXPECT_NEAR(c[3].y, 0.1, 1e-12);
            // The optimiser's start, all variables 0, is the shape itself.
            const double v[4] = {0, 0, 0, 0};
            z.VarMet2DFOM(v, nullptr, nullptr, nullptr, RecT{0, 0, 0, 0}, c);
            EXPECT_NEAR(c[0].x, -0.2, 1e-12);
            EXPECT_NEAR(c[0].y, -0.1, 1e-12);
        }
    }
}

TEST_F(ZPlanarSearchTest, UserPolygonRejectsACornerOutside) {
    TkInt t = NewPlanar(0, PoinT(0.1, 0.1));
    const PoinT poly[4] = {{-0.3, -0.2}, {0.3, -0.2}, {-0.3, 0.2}, {0.3, 0.2}};
    for (int i = 0; i < 4; i++) app->SetPlanarSearchCorner(i, t, 1, poly[i]);
    ZPlanar z(app, t);
    ASSERT_EQ(z.Setup2DSearch(1), 1);
    EXPECT_EQ(z.userSearch, 1);
    // Centres from which the shape touches the polygon's box: +-0.1 by +-0.1.
    EXPECT_NEAR(z.searchSize.x, 0.2, 1e-12);
    EXPECT_NEAR(z.searchSize.y, 0.2, 1e-12);
    Vector in[4] = {{-0.2, -0.1, 1}, {0.2, -0.1, 1}, {-0.2, 0.1, 1}, {0.2, 0.1, 1}};
    EXPECT_EQ(z.InContainer(in, 0), 1);
    in[2] = Vector(-0.31, 0.1, 1);
    EXPECT_EQ(z.InContainer(in, 0), 0);
}

TEST_F(ZPlanarSearchTest, MaskFigureOfMerit) {
    for (int planes : {2, 4}) {
        std::unique_ptr<ZPImage> a(NewZPImage(20, 6, planes)), b(NewZPImage(20, 6, planes));
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < a->planeStride; x++)
                for (int c = 0; c < planes; c++) {
                    const bool pad = x >= 20;
                    a->At(x, y, c) = pad ? 0 : (c == 0 ? 1 : 10);
                    b->At(x, y, c) = pad ? 0 : (c == 0 ? 1 : 14);
                }
        double w = 0;
        const RecT r{0, 0, 19, 5};
        EXPECT_DOUBLE_EQ(ZMaskFOM(a.get(), b.get(), r, &w), 4);
        EXPECT_EQ(w, 120);
        EXPECT_DOUBLE_EQ(ZParMaskFOM(a.get(), b.get(), r, &w), 4);
        EXPECT_EQ(ZMaskFOM(a.get(), a.get(), r, nullptr), 0);
        EXPECT_EQ(ZMaskFOM(a.get(), b.get(), RecT{3, 0, 3, 5}, nullptr), 0);
        ZMatchUniform(b.get(), a.get(), r, 1);
        EXPECT_EQ(ZMaskFOM(a.get(), b.get(), r, nullptr), 0);
        EXPECT_EQ(b->At(20, 0, 1), 0.0f);
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 20; x++) a->At(x, y, 0) = 0;
        // Without weight: the score of a comparison without a valid pixel.
        EXPECT_EQ(ZMaskFOM(a.get(), b.get(), r, &w), 1000);
        EXPECT_EQ(w, 0);
    }
}

TEST_F(ZPlanarSearchTest, ObjectivesReadEachVariableByItsBit) {
    int slots[3];
    struct Case {
        int motion, n, rot, scale, asp;
    } cases[] = {{0, 2, -1, -1, -1}, {2, 3, -1, 2, -1}, {4, 3, 2, -1, -1}, {6, 4, 2, 3, -1},
                 {14, 5, 2, 3, 4},   {8, 3, -1, -1, 2}, {10, 4, -1, 2, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(Planar2DVars(c.motion, slots), c.n) << c.motion;
        EXPECT_EQ(slots[0], c.rot);
        EXPECT_EQ(slots[1], c.scale);
        EXPECT_EQ(slots[2], c.asp);
    }
    TkInt t = NewPlanar(8, PoinT(0.1, 0.1));
    app->SetPlanarSearchHAspect(t, 1, 0.5);
    ZPlanar z(app, t);
    ASSERT_EQ(z.Setup2DSearch(1), 1);
    double v[3] = {0, 0, 0};
    Vector c[4];
    EXPECT_EQ(z.VarMet2DFOM(v, nullptr, nullptr, nullptr, RecT{}, c), 0);
    EXPECT_NEAR(c[1].x, 0.2, 1e-12);
    EXPECT_NEAR(c[2].y, 0.1, 1e-12);
    // Motion type 8 alone: the aspect variable stretches the shape.
    v[2] = 1;
    z.VarMet2DFOM(v, nullptr, nullptr, nullptr, RecT{}, c);
    EXPECT_NEAR(c[1].x - c[0].x, 0.4 * 1.2, 1e-12);

    ZPlanar p(app, NewPlanar(1, PoinT(0.1, 0.1)));
    ZPlanarPose bad;
    bad.pitch = std::numeric_limits<double>::quiet_NaN();
    bad.height = 0.3;
    EXPECT_EQ(p.VarMet3DFOM(&bad, nullptr, nullptr, nullptr, RecT{}), 1000);
}

// The optimisers' memo answers only for the same bits of the same count of
// variables, forgets its oldest point past its size, and nothing once cleared.
TEST(PlanarFomMemoTest, AnswersOnlyForTheSameBits) {
    PlanarFomMemo memo;
    const double a[3] = {0.25, -1.5, 0.0}, negZero[3] = {0.25, -1.5, -0.0};
    double f = -1;
    EXPECT_FALSE(memo.Find(a, 3, &f));
    memo.Put(a, 3, 7.5);
    ASSERT_TRUE(memo.Find(a, 3, &f));
    EXPECT_EQ(f, 7.5);
    EXPECT_FALSE(memo.Find(negZero, 3, &f));
    const double nan[2] = {std::numeric_limits<double>::quiet_NaN(), 1};
    memo.Put(nan, 2, 1000);
    EXPECT_TRUE(memo.Find(nan, 2, &f));
    EXPECT_EQ(f, 1000);
    for (int k = 0; k < PlanarFomMemo::kSize - 1; k++) {
        const double v[3] = {double(k + 10), 0, 0};
        memo.Put(v, 3, k);
    }
    EXPECT_FALSE(memo.Find(a, 3, &f)) << "the oldest point is forgotten";
    const double last[3] = {double(PlanarFomMemo::kSize - 2 + 10), 0, 0};
    ASSERT_TRUE(memo.Find(last, 3, &f));
    EXPECT_EQ(f, PlanarFomMemo::kSize - 2);
    memo.Clear();
    EXPECT_FALSE(memo.Find(last, 3, &f));
    const double many[9] = {};
    memo.Put(many, 9, 1);
    EXPECT_FALSE(memo.Find(many, 9, &f)) << "more variables than it keeps";
}

TEST(ZThresholdTest, DifferencesAndThresholds) {
    std::unique_ptr<ZPImage> a(NewZPImage(3, 1, 2)), b(NewZPImage(3, 1, 2));
    const float av[3] = {20, 19.99f, 25}, w[3] = {1, 0.5f, 0.25f};
    for (int x = 0; x < 3; x++) {
        a->At(x, 0, 0) = w[x];
        b->At(x, 0, 0) = 0.5f;
        a->At(x, 0, 1) = av[x];
        b->At(x, 0, 1) = 10;
    }
    const double o[4] = {0, 0, 0, 0};
    std::unique_ptr<ZPImage> d(ZThresDifference(a.get(), b.get(), 10, o));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->At(0, 0, 0), 0.5f);
    EXPECT_EQ(d->At(1, 0, 0), 0.0f);
    EXPECT_EQ(d->At(2, 0, 0), 0.125f);
    std::unique_ptr<ZPImage> other(NewZPImage(3, 1, 4));
    EXPECT_EQ(ZThresDifference(a.get(), other.get(), 10, o), nullptr);
    EXPECT_EQ(ZFindBestOffset(1, a.get(), b.get(), 10), 0.0);
    std::unique_ptr<ZPImage> m(NewZPImage(3, 1, 1)), n(NewZPImage(3, 1, 1));
    const float mv[3] = {0.5f, 0.49f, std::numeric_limits<float>::quiet_NaN()};
    for (int x = 0; x < 3; x++) m->At(x, 0, 0) = n->At(x, 0, 0) = mv[x];
    ZThresholdOver(m.get(), 0.5f);
    ZThresholdUnder(n.get(), 0.5f);
    EXPECT_EQ(m->At(0, 0, 0), 1.0f);
    EXPECT_EQ(m->At(1, 0, 0), 0.0f);
    EXPECT_EQ(m->At(2, 0, 0), 0.0f);
    EXPECT_EQ(n->At(0, 0, 0), 0.0f);
    EXPECT_EQ(n->At(1, 0, 0), 1.0f);
    EXPECT_EQ(n->At(2, 0, 0), 0.0f);
    EXPECT_EQ(m->At(5, 0, 0), 0.0f);
}

TEST(PlanarTrialBestTest, SlotsAreAlignedAndStartEmpty) {
    PlanarTrialBest* s = NewTrialBest(8);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 64, 0u);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(s[i].fom, 1e10);
        EXPECT_EQ(s[i].trial, -1);
        EXPECT_EQ(s[i].scratch, nullptr);
    }
    s[3].scratch = NewZPImage(4, 4, 2);
    FreeTrialBest(s, 8);
}

}  // namespace
