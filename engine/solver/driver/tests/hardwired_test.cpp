// Hardwired coordinate constraints: which trackers hold the open freedoms of
// a solution, the start-up scale normalisation and the jiggles.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/tests/model_fixture.h"

using namespace corvex::test;

namespace {

class HardwiredTest : public ModelTest {
protected:
    // A camera over frames 0 .. 9 with n trackers tracked on every frame,
    // all valid, every frame posed at the origin.
    Crank& Make(int n, int frames = 10) {
        {
            UndoSuspender quiet(app);
            int shot = AddTestShot(*app, frames);
            cam = AddTestObject(*app, shot, true, "Cam");
            for (int i = 0; i < n; i++) AddTrack(*app, cam, Span(0, frames - 1));
        }
        Crank& c = Build();
        o = c.object[cam];
        PoseAllAtOrigin(o);
        return c;
    }
    // A new scene for the next case of a table (the first has one already).
    void Fresh(bool first) {
        if (first) return;
        TearDown();
        SetUp();
    }
    void Place(int i, Vector p) { SetV3(o->pt[i]->pos, p); }
    void Listen() {
        app->messageCallback = [this](const char* t) { messages.push_back(t); };
    }
    void TearDown() override {
        if (app) app->messageCallback = nullptr;
        ModelTest::TearDown();
    }

    Pint cam = 0;
    ObjTrace* o = nullptr;
    std::vector<std::string> messages;
};

TEST(SmallestDrop, AltitudeOntoTheLongestSide) {
    EXPECT_NEAR(SmallestDrop(Vector(0, 0, 0), Vector(3, 0, 0), Vector(0, 4, 0)), 2.4, 1e-12);
    EXPECT_NEAR(SmallestDrop(Vector(0, 0, 0), Vector(2, 0, 0), Vector(1, 5, 0)), 2 * 5 / std::sqrt(26.0),
                1e-12);
}

TEST_F(HardwiredTest, PositionAloneTakesTheTrackerNearestTheMedian) {
    Make(5);
    const Vector at[5] = {{-10, 0, 0}, {1, 1, 0}, {0, 0, 0.5}, {3, 2, 1}, {20, 8, 4}};
    for (int i = 0; i < 5; i++) Place(i, at[i]);
    o->AdjustHWNormal(4);
    EXPECT_EQ(o->hwire_nail, 4u);
    // Median (1, 1, 0.5): tracker 1 is nearest; the extremes are not taken.
    EXPECT_EQ(o->hwire_porig, 1);
    EXPECT_EQ(V3(o->hwire_orig), at[1]);
    EXPECT_EQ(o->hwire_dp1, -1);
    EXPECT_EQ(o->hwire_axis1, -1);
}

TEST_F(HardwiredTest, PositionAndScalePinAnExtremeAndTheSpan) {
    Make(6);
    for (int i = 0; i < 6; i++) Place(i, Vector(2.0 * i, 0.1 * i, 0));
    o->AdjustHWNormal(5);
    EXPECT_EQ(o->hwire_nail, 5u);
    // Six candidates along x, one trimmed from the end farther from the
    // median (the low one); the lowest and highest of the rest.
    EXPECT_EQ(o->hwire_porig, 1);
    EXPECT_EQ(o->hwire_dp1, 1);
    EXPECT_EQ(o->hwire_dp2, 5);
    EXPECT_NEAR(o->hwire_d, Length(Vector(8, 0.4, 0)), 1e-12);
}

TEST_F(HardwiredTest, TrimsFourTenthsAboveFiftyCandidatesElseTwoTenths) {
    // Inliers at x = 0, 1, 2, ... and outliers far above: only trimming the
    // larger share removes every outlier from the high end.
    const struct { int inliers, outliers, expectQ; } cases[] = {{31, 20, 30}, {40, 10, 39}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.inliers + k.outliers);
        Fresh(&k == cases);
        Make(k.inliers + k.outliers);
        for (int i = 0; i < k.inliers; i++) Place(i, Vector(i, 0.01 * i, 0));
        for (int i = 0; i < k.outliers; i++) Place(k.inliers + i, Vector(1000 + i, 0, 0));
        int p, q, r;
        ASSERT_EQ(o->FindNeededPoints(2, p, q, r), 1);
        EXPECT_EQ(p, 0);
        EXPECT_EQ(q, k.expectQ);
    }
}

TEST_F(HardwiredTest, SpreadingAxisOnEqualExtents) {
    // Equal x and y extents larger than z sort along x; equal y and z larger
    // than x sort along y. The trackers at the ends of that axis are chosen.
    const struct {
        Vector a, b, c;
        int p, q;
    } cases[] = {
        {{0, 5, 0}, {10, 0, 1}, {5, 10, 0}, 0, 1},
        {{1, 0, 5}, {0, 10, 0}, {0, 5, 10}, 0, 1},
    };
    for (const auto& k : cases) {
        Fresh(&k == cases);
        Make(3);
        Place(0, k.a);
        Place(1, k.b);
        Place(2, k.c);
        int p, q, r;
        ASSERT_EQ(o->FindNeededPoints(2, p, q, r), 1);
        EXPECT_EQ(p, k.p);
        EXPECT_EQ(q, k.q);
    }
}

TEST_F(HardwiredTest, AgeDiscriminationFromTenCandidates) {
    for (int n : {9, 10}) {
        SCOPED_TRACE(n);
        Fresh(n == 9);
        Make(n, 12);
        // Lifetimes 3 .. n + 2 frames.
        for (int i = 0; i < n; i++)
            for (int f = i + 3; f < 12; f++) o->pt[i]->samples[f].weight = 0;
        Tab<int> list;
        for (int i = 0; i < n; i++) list.Append(i);
        o->AgeDiscrimination(list);
        if (n == 9) {
            EXPECT_EQ(list.Count(), 9);
        } else {
            // low = lifetime at 10 / 4 = 2 -> 5, high = at 30 / 4 = 7 -> 10.
            ASSERT_EQ(list.Count(), 6);
            for (int i = 0; i < 6; i++) EXPECT_EQ(list[i], i + 2);
        }
    }
}

TEST_F(HardwiredTest, FarTrackersAreNeverHardwiredOnANormalObject) {
    Make(4);
    for (int i = 0; i < 4; i++) Place(i, Vector(i, 0.2 * i * i, 0.1 * i));
    o->pt[0]->isFar = 1;
    o->pt[3]->isFar = 1;
    o->AdjustHWNormal(1);
    EXPECT_EQ(o->hwire_dp1, 1);
    EXPECT_EQ(o->hwire_dp2, 2);
}

TEST_F(HardwiredTest, TripodUsesFarTrackersAndDropsScale) {
    Make(5);
    o->tripod = 1;
    const Vector dir[5] = {{0, 0, 1}, {1, 0, 0}, {0.7, 0.7, 0.05}, {0, 1, 0.1}, {1, 1, 1}};
    for (int i = 0; i < 5; i++) {
        Place(i, dir[i]);
        o->pt[i]->isFar = i != 4;
    }
    // Lifetimes: tracker 0 the longest of the far ones.
    for (int i = 1; i < 4; i++) o->pt[i]->samples[9].weight = 0;
    o->AdjustHWTripod(1);
    EXPECT_EQ(o->hwire_nail, 0u);
    o->AdjustHWTripod(7);
    EXPECT_EQ(o->hwire_nail, 6u);
    EXPECT_EQ(o->hwire_porig, 0);
    // The far direction most nearly perpendicular to tracker 0's.
    EXPECT_EQ(o->hwire_plane1, 1);
    EXPECT_EQ(o->hwire_plane2, -1);
    EXPECT_EQ(o->hwire_plnd, 0);
    // unit(P(q) x P(p)) = (1, 0, 0) x (0, 0, 1).
    EXPECT_NEAR(Length(V3(o->hwire_plnrm) - Vector(0, -1, 0)), 0, 1e-12);
}

TEST_F(HardwiredTest, FailureKeepsThePreviousConstraintsAndSaysWhy) {
    Make(2);
    Listen();
    Place(0, Vector(1, 2, 3));
    Place(1, Vector(1, 2, 3));
    o->AdjustHWNormal(4);
    ASSERT_EQ(o->hwire_porig, 0);
    messages.clear();
    o->AdjustHWNormal(1);
    EXPECT_EQ(o->hwire_nail, 4u);
    EXPECT_EQ(o->hwire_dp1, -1);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Cam: all the solved trackers are at the same location?");
    EXPECT_EQ(messages[1], "Couldn't create needed temporary constraints");
}

TEST_F(HardwiredTest, ModifyHardwiredDropsOnlyForItsOwnTrackers) {
    Make(6);
    for (int i = 0; i < 6; i++) Place(i, Vector(i, 0.3 * i * i, 0.05 * i));
    o->AdjustHWNormal(6);
    ASSERT_EQ(o->hwire_nail, 6u);
    int unused = -1;
    for (int i = 0; i < 6 && unused < 0; i++)
        if (!o->UsedForHardwired(i)) unused = i;
    ASSERT_GE(unused, 0);
    const int axis = o->hwire_axis1;
    o->ModifyHardwired(unused);
    EXPECT_EQ(o->hwire_nail, 6u);
    EXPECT_EQ(o->hwire_axis1, axis);
    o->ModifyHardwired(axis);
    EXPECT_EQ(o->hwire_nail, 0u);
    EXPECT_EQ(o->hwire_axis1, -1);
    EXPECT_EQ(o->hwire_porig, -1);
}

TEST_F(HardwiredTest, OrientationBuildsAxisAndPlane) {
    Make(8);
    for (int i = 0; i < 8; i++) Place(i, Vector(i, 0.1 * ((i * 5) % 7), 0.2 * ((i * 3) % 5)));
    o->AdjustHWNormal(2);
    ASSERT_EQ(o->hwire_nail, 2u);
    const Vector a = V3(o->pt[o->hwire_axis1]->pos), b = V3(o->pt[o->hwire_axis2]->pos);
    const Vector u = (b - a) / Length(b - a);
    const Vector e1 = V3(o->hwire_perpax1), e2 = V3(o->hwire_perpax2), n = V3(o->hwire_plnrm);
    EXPECT_NEAR(Dot(u, e1), 0, 1e-12);
    EXPECT_NEAR(Dot(u, e2), 0, 1e-12);
    EXPECT_NEAR(Dot(e1, e2), 0, 1e-12);
    EXPECT_NEAR(Length(e1), 1, 1e-12);
    EXPECT_NEAR(Length(n), 1, 1e-12);
    EXPECT_EQ(o->hwire_plane1, o->hwire_axis1);
    const Vector c = V3(o->pt[o->hwire_plane2]->pos);
    EXPECT_NEAR(Dot(n, c - a), 0, 1e-12);
    EXPECT_EQ(o->hwire_along1, -1);
}

TEST_F(HardwiredTest, JigglePointsLeavesPeggedCoordinates) {
    Crank& c = Make(3);
    Place(0, Vector(1, 2, 3));
    Place(1, Vector(1, 2, 3));
    Place(2, Vector(3, 4, 0));
    o->wld_scale = 5;
    o->pt[0]->pegMask = 7;
    o->pt[1]->pegMask = 2;
    o->pt[2]->pegMask = 7;
    o->pt[2]->isFar = 1;
    o->JigglePoints(0);
    EXPECT_EQ(V3(o->pt[1]->pos), Vector(1, 2, 3));
    c.rng.Seed(7);
    o->JigglePoints(0.1);
    EXPECT_EQ(V3(o->pt[0]->pos), Vector(1, 2, 3));
    const Vector p1 = V3(o->pt[1]->pos);
    EXPECT_EQ(p1.y, 2);
    EXPECT_NE(p1.x, 1);
    EXPECT_LE(std::fabs(p1.x - 1), 0.5);
    EXPECT_LE(std::fabs(p1.z - 3), 0.5);
    // A far tracker keeps its direction at one world size.
    EXPECT_NEAR(Length(V3(o->pt[2]->pos) - Vector(3, 4, 0)), 0, 1e-12);
}

TEST_F(HardwiredTest, JiggleRotateKeepsALockedRoll) {
    Crank& c = Make(1);
    o->rollIsLocked = 1;
    Matrix ang(3, 1);
    for (int f = 0; f < o->nframe; f++) {
        ang.data[0] = 0.1, ang.data[1] = 0.2, ang.data[2] = 0.3;
        RfromTPR(o->Rc[f], ang, 0);
    }
    c.rng.Seed(3);
    o->JiggleRotate(0.01);
    for (int f = 0; f < o->nframe; f++) {
        TPRfromR(ang, o->Rc[f], 0);
        EXPECT_NEAR(ang.data[2], 0.3, 1e-12);
        EXPECT_LE(std::fabs(ang.data[0] - 0.1), 0.0175);
        EXPECT_GT(std::fabs(ang.data[0] - 0.1) + std::fabs(ang.data[1] - 0.2), 0);
    }
}

TEST_F(HardwiredTest, NormalizeScaleFitsTheSpreadIntoTheWorldSize) {
    Make(11);
    o->wld_scale = 10;
    o->seed_mode = 0;
    for (int i = 0; i < 11; i++) Place(i, Vector(10.0 * i, 1, 0));
    for (int f = 0; f < o->nframe; f++) SetV3(o->Pc[f], Vector(0, -f, 0));
    ASSERT_EQ(o->NormalizeObjectScale(), 1);
    // Elements ceil(2.2) = 3 and floor(8) = 8: D = 50; farthest camera 9;
    // scale min(0.6 x 10 / 50, 0.8 x 10 / 9) = 0.12.
    EXPECT_NEAR(o->pt[1]->pos.data[0], 1.2, 1e-12);
    EXPECT_NEAR(o->Pc[9].data[1], -9 * 0.12, 1e-12);
    o->seed_mode = 4;
    EXPECT_EQ(o->NormalizeObjectScale(), 1);
    EXPECT_NEAR(o->pt[1]->pos.data[0], 1.2, 1e-12);
}

}  // namespace
