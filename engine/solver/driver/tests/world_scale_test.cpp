// World sizes: the 1-2-5 series, snapping, the solved box, far trackers and
// the stereo scale activation.

#include "engine/solver/driver/world_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/tests/model_fixture.h"
#include "testsupport/testsupport.h"

using namespace corvex::test;

namespace {

// Checks world sizing by hand-placing camera paths and tracker positions instead of running a
// solve. The fixture makes two shots with one camera each, both starting at size 10; a test then
// calls Build() and edits the resulting objects before asking for a size or a rescale. Expected
// sizes come from snapping a measured extent to the 1-2-5 series. QuickRange, the rank selection
// helper, is checked separately without the fixture.
class WorldScaleTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        UndoSuspender quiet(app);
        int a = AddTestShot(*app, 10);
        camA = AddTestObject(*app, a, true, "Left");
        int b = AddTestShot(*app, 10);
        camB = AddTestObject(*app, b, true, "Right");
        // Eleven trackers, so that ranks 3 and 7 lie symmetrically about the middle rank 5 in the
        // box test.
        for (int i = 0; i < 11; i++) AddTrack(*app, camA, Span(0, 9));
        AddTrack(*app, camB, Span(0, 9));
        app->SetObjWorldSize(camA, 10);
        app->SetObjWorldSize(camB, 10);
    }
    // Writes the position and marks the frame valid together, so a path can be built one frame at
    // a time.
    void Place(ObjTrace* o, int f, Vector p) {
        SetV3(o->Pc[f], p);
        o->SetCamValid(f, 1);
    }

    // Object handles, used after Build() as indices into the object list.
    Pint camA = 0, camB = 0;
};

TEST_F(WorldScaleTest, SeriesOfSizes) {
    Crank& c = Build();
    ASSERT_EQ(c.worldScaleList.Count(), 63);
    char text[64];
    // Compared as 15 digits of text because the smallest entry carries rounding error: a literal
    // 1e-10 would print differently.
    std::snprintf(text, sizeof text, "%.15g", c.worldScaleList[0]);
    EXPECT_STREQ(text, "9.99999999999996e-11");
    EXPECT_EQ(c.worldScaleList[62], 5e10);
    // Three entries per decade with 1 at index 30, so index 60 is 1e10 and index 62 is 5e10.
    EXPECT_EQ(c.worldScaleList[30], 1);
    EXPECT_EQ(c.worldScaleList[31], 2);
    EXPECT_EQ(c.worldScaleList[32], 5);
    EXPECT_EQ(c.worldScaleList[33], 10);
    for (int i = 1; i < 63; i++) EXPECT_LT(c.worldScaleList[i - 1], c.worldScaleList[i]);

    const struct {
        double h, size;
    } snaps[] = {
        {7, 5}, {7.1, 10}, {20, 20}, {3.17, 5}, {3.16, 2}, {1e12, 5e10}, {1e-12, c.worldScaleList[0]}};
    // The switch between neighbours is at their geometric mean: sqrt(5 x 10) = 7.07 separates 7
    // from 7.1, and sqrt(2 x 5) = 3.162 separates 3.16 from 3.17. Values beyond either end take
    // the end entry.
    for (const auto& s : snaps) EXPECT_EQ(c.SnapWorldScale(s.h), s.size) << s.h;
}

TEST_F(WorldScaleTest, SolvedBoxSetsTheSize) {
    Crank& c = Build();
    ObjTrace* a = c.object[camA];
    Place(a, 0, Vector(0, 0, 0));
    Place(a, 3, Vector(7, 0, 0));
    c.CheckWorldScale(camA);
    EXPECT_EQ(a->wld_scale, 5);
    Place(a, 4, Vector(7.1, 0, 0));
    c.CheckWorldScale(camA);
    EXPECT_EQ(a->wld_scale, 10);
    // With the size fixed, an extent of 700, which would otherwise snap to 500, leaves 10 in
    // place.
    c.fixedWorldScale = 1;
    Place(a, 5, Vector(700, 0, 0));
    c.CheckWorldScale(camA);
    EXPECT_EQ(a->wld_scale, 10);
}

TEST_F(WorldScaleTest, TrackersBoundTheBoxByTheirMiddle) {
    Crank& c = Build();
    ObjTrace* a = c.object[camA];
    // Two solved trackers and no frames: both are corners.
    a->pt[0]->valid = a->pt[1]->valid = 1;
    SetV3(a->pt[0]->pos, Vector(0, 0, 0));
    SetV3(a->pt[1]->pos, Vector(0, 0, 180));
    c.CheckWorldScale(camA);
    EXPECT_EQ(a->wld_scale, 200);
    // Eleven: ranks 3 and 7 of each axis bound the box.
    for (int i = 0; i < 11; i++) {
        a->pt[i]->valid = 1;
        // Tracker 10 is an outlier at 1e6; it takes the top rank, so it cannot stretch the box.
        SetV3(a->pt[i]->pos, Vector(i == 10 ? 1e6 : i, 0, 0));
    }
    // Starts inside out, so the first merged point replaces both bounds.
    double box[6] = {1e30, 1e30, 1e30, -1e30, -1e30, -1e30};
    a->MergeObjectPath(box, 0);
    EXPECT_EQ(box[0], 3);
    EXPECT_EQ(box[3], 7);
}

TEST(QuickRangeTest, AgreesWithSorting) {
    std::uniform_int_distribution<int> len(1, 40), val(-5, 5);
    for (int trial = 0; trial < 500; trial++) {
        int n = len(Rng());
        std::vector<double> v(n);
        for (double& x : v) x = val(Rng());
        std::vector<double> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        // Ranks may fall outside the data or come in either order; an output whose rank is out of
        // range must keep its preset value.
        int i1 = std::uniform_int_distribution<int>(-2, n + 1)(Rng());
        int i2 = std::uniform_int_distribution<int>(-2, n + 1)(Rng());
        double o1 = 1234, o2 = 5678;
        QuickRange(v.data(), n, i1, i2, o1, o2);
        EXPECT_EQ(o1, (i1 >= 0 && i1 < n) ? sorted[i1] : 1234);
        EXPECT_EQ(o2, (i2 >= 0 && i2 < n) ? sorted[i2] : 5678);
        std::sort(v.begin(), v.end());
        EXPECT_EQ(v, sorted);  // only permuted
    }
}

TEST_F(WorldScaleTest, FarTrackersFollowTheSize) {
    Crank& c = Build();
    ObjTrace* a = c.object[camA];
    PtTrace* t = a->pt[0];
    t->isFar = 1;
    t->valid = 1;
    // Length 10, matching the current size; going to 20 doubles each coordinate.
    SetV3(t->pos, Vector(6, 8, 0));
    SetV3(t->cons, Vector(0, 0, 0));
    a->UpdateWorldScale(20);
    EXPECT_EQ(a->wld_scale, 20);
    EXPECT_NEAR(t->pos.data[0], 12, 1e-12);
    EXPECT_NEAR(t->pos.data[1], 16, 1e-12);
    EXPECT_EQ(V3(t->cons), Vector(0, 0, 0));
}

TEST_F(WorldScaleTest, StereoPairSizeAndScale) {
    Crank& c = Build();
    ObjTrace* a = c.object[camA];
    ObjTrace* b = c.object[camB];
    a->stereo = 1, a->otherEye = camB;
    b->stereo = 2, b->otherEye = camA;
    // Size: the separation of the pair counts twelve times.
    Place(a, 0, Vector(0, 0, 0));
    Place(b, 0, Vector(0.3, 0, 0));
    // Without the factor of twelve, 0.3 would snap to 0.2. Checking one eye sizes both.
    c.CheckWorldScale(camA);
    EXPECT_EQ(a->wld_scale, 5);  // 12 x 0.3 = 3.6
    EXPECT_EQ(b->wld_scale, 5);

    // Scale: 0.5 apart, known distance 1: both doubled about the first common
    // frame of the camera with more valid frames.
    Place(a, 1, Vector(1, 1, 1));
    Place(b, 1, Vector(1.5, 1, 1));
    Place(a, 2, Vector(2, 1, 1));
    Place(b, 2, Vector(2.5, 1, 1));
    Place(a, 0, Vector(0, 0, 0));
    Place(b, 0, Vector(0.5, 0, 0));
    // A fourth valid frame against the other eye's three makes this camera supply the centre,
    // though frame 5 itself is not common to both.
    Place(b, 5, Vector(9, 9, 9));
    b->SetCamValid(5, 1);
    LensTrace* L = a->lens;
    L->sterConstraint = 1;
    L->chanMode[0] = 1;
    // The known distance is given per frame, here 1 throughout.
    L->chanValue[0].assign(L->nframe, 1.0);
    ASSERT_EQ(c.CheckStereoActivation(camA), 1);
    EXPECT_NEAR(Dist(a->Pc[1], b->Pc[1]), 1, 1e-12);
    EXPECT_NEAR(Dist(a->Pc[2], b->Pc[2]), 1, 1e-12);
    // Scaling about the other eye's frame 0 would have moved this point to 1.
    EXPECT_EQ(V3(b->Pc[0]), Vector(0.5, 0, 0));  // the centre stays
    EXPECT_EQ(a->IODadjusted, 1);
    EXPECT_EQ(b->IODadjusted, 1);
    a->stereoActive = 1;
    EXPECT_EQ(c.CheckStereoActivation(camA), 0);
}

}  // namespace
