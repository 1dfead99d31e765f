#include "engine/viewshift/time_warp_disjoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/loggia.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "engine/viewshift/tests/vs_test_meshes.h"
#include "testsupport/pool_scope.h"
#include "testsupport/recording_log.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/tracker_fixtures.h"

namespace {

class DisjointTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        other = app->NewCamera();
        UndoSuspender quiet(app);
        for (Pint c : {cam, other}) {
            const ShInt s = app->GetObjShot(c);
            app->SetShotEnd(s, 9);
            app->SetShotStart(s, 0);
            app->SetShotAspect(s, 4.0 / 3.0);
            for (int f = 0; f < 10; f++) app->SetObjFOV(c, f, 1.0, 0);
        }
    }
    void Pose(Pint c, const Vector& at) {
        UndoSuspender quiet(app);
        Transform t(1.0);
        t.SetOffset(at);
        for (int f = 0; f < 10; f++) app->SetObjSolveTrans(c, f, t, kKeySet, 0);
    }
    // A quad of half size h centred on the z axis at depth d, seen from both sides.
    Mint Square(double h, double d, const char* name) {
        const Mint m =
            vstest::MeshOf(*app, {Vector(-h, -h, -d), Vector(h, -h, -d), Vector(h, h, -d), Vector(-h, h, -d)},
                           {Face{7, 0, 1, 2}, Face{7, 0, 2, 3}});
        UndoSuspender quiet(app);
        app->SetMeshBackFace(m, 1);
        app->SetMeshName(m, name);
        return m;
    }
    // A rectangular spline on a shot for an object (-1: garbage), enabled
    // on frames first .. last only.
    Spline Rect(ShInt shot, Pint obj, double x, double y, int first, int last) {
        const PoinT a(-x, -y), b(x, y);
        const Spline s = app->NewSpline(shot, 2, &a, &b);
        UndoSuspender quiet(app);
        app->SetSplineObj(s, obj);
        app->SetSplineVisible(s, 1);
        for (int f = 0; f < 10; f++) app->SetSplineEnable(s, f, f >= first && f <= last);
        return s;
    }
    std::unique_ptr<VSTWDisjoint> Built(ViewShiftArgs& a) {
        std::unique_ptr<VSTWDisjoint> w(NewVSTimeWarpDisjoint());
        EXPECT_EQ(w->Build(app, &a), 1);
        return w;
    }
    Pint other = -1;
};

TEST_F(DisjointTest, WithoutRegionsTheNextFrameInOrder) {
    Pose(cam, Vector(0, 0, 0));
    ViewShiftArgs a;
    a.srcCam = a.viewCam = app->GetObjID(cam);
    struct Case {
        int mode, v, want;
    } cases[] = {{6, 3, 4}, {7, 3, 2}, {6, 9, 8}, {7, 0, 1}, {6, 0, 1}};
    for (const Case& c : cases) {
        a.timeMode = c.mode;
        auto w = Built(a);
        EXPECT_EQ(w->RecordsSourceFrames(), 1);
        EXPECT_EQ(w->SourceFrame(c.v), c.want) << c.mode << " " << c.v;
    }
}

// Source camera to the side: the removal mesh in front of the plane moves
// off the patch of plane it hides from the viewing camera. A garbage spline
// over both on frames 0-4.
TEST_F(DisjointTest, SplinesCountContainmentOutlinesOnlyCrossings) {
    Pose(cam, Vector(1.5, 0, 0));
    Pose(other, Vector(0, 0, 0));
    Square(20, 10, "plane");
    Square(0.3, 5, "rock");
    const Spline garbage = Rect(app->GetObjShot(cam), -1, 1.2, 0.9, 0, 4);
    Rect(app->GetObjShot(other), other, 0.2, 0.2, 0, 9);

    ViewShiftArgs a;
    a.srcCam = app->GetObjID(cam);
    a.viewCam = app->GetObjID(other);
    a.honorGarbage = 1;
    for (int mode : {6, 7}) {
        a.timeMode = mode;
        // The viewing spline's patch lies inside the garbage on 0-4.
        a.honorView = 1;
        a.removalMeshes = "";
        auto spl = Built(a);
        EXPECT_EQ(spl->byDirection, 1);
        EXPECT_EQ(spl->SourceFrame(2), 5) << mode;
        EXPECT_EQ(spl->viewSplines.Count(), 1);
        // The rock's outline patch lies inside it too, but crosses nothing.
        a.honorView = 0;
        a.removalMeshes = "rock";
        auto out = Built(a);
        EXPECT_EQ(out->SourceFrame(2), 0) << mode;
        EXPECT_EQ(out->viewOutlines.Count(), 1);
        EXPECT_GT(out->viewOutlines[0]->points.Count(), 3);
    }
    // Garbage everywhere: every candidate overlaps and the seed is taken.
    {
        UndoSuspender quiet(app);
        for (int f = 0; f < 10; f++) app->SetSplineEnable(garbage, f, 1);
    }
    a.timeMode = 6;
    a.honorView = 1;
    a.removalMeshes = "";
    auto all = Built(a);
    EXPECT_EQ(all->SourceFrame(2), 0);
    for (int n = 0; n < 10; n++) EXPECT_EQ(all->Disjoint(2, n), 0) << n;
    // Without the garbage splines honoured nothing is avoided.
    a.honorGarbage = 0;
    auto free = Built(a);
    EXPECT_EQ(free->SourceFrame(2), 0);
    EXPECT_EQ(free->Disjoint(2, 3), 1);
}

TEST_F(DisjointTest, MovingCameraSeedsByPosition) {
    UndoSuspender quiet(app);
    for (int f = 0; f < 10; f++) {
        Transform t(1.0);
        t.SetOffset(Vector(f, 0, 0));
        app->SetObjSolveTrans(cam, f, t, kKeySet, 0);
        t.SetOffset(Vector(6.2 + 0.01 * f, 0, 0));
        app->SetObjSolveTrans(other, f, t, kKeySet, 0);
    }
    ViewShiftArgs a;
    a.srcCam = app->GetObjID(cam);
    a.viewCam = app->GetObjID(other);
    a.timeMode = 6;
    auto w = Built(a);
    EXPECT_EQ(w->byDirection, 0);
    EXPECT_EQ(w->SourceFrame(0), 6);
    EXPECT_EQ(w->seed, 6);
}

// Memory running out for a spline's outline: before, the spline was taken
// as having no region, so a source frame whose garbage it was counted as
// disjoint (the frame inside the garbage chosen), and a lost viewing region
// made every frame disjoint. Now a source frame whose splines cannot all be
// outlined is passed over, and an output frame whose own regions cannot be
// outlined gets the seed frame, as when no frame is disjoint, each saying
// so in the log; with memory to spare the answer is the one without the
// shortage.
TEST_F(DisjointTest, AnOutlineWithoutMemoryIsNoRegionToSkip) {
    corvex::test::PoolScope inline_(0);
    Pose(cam, Vector(1.5, 0, 0));
    Pose(other, Vector(0, 0, 0));
    Square(20, 10, "plane");
    // The garbage of source frames 0-4, drawn with many corners so that its
    // outline needs larger lists than the rest of the choice.
    const ShInt src = app->GetObjShot(cam);
    const Spline garbage = app->NewSpline(src, 0, nullptr, nullptr);
    {
        UndoSuspender quiet(app);
        app->SetSplinePtPos(garbage, 1, 0, PoinT(1, 0), 1, 1);
        std::vector<PoinT> edge;
        for (int i = 0; i < 500; i++) edge.push_back({-1.2 + 2.4 * i / 500, -0.9});
        for (int i = 0; i < 500; i++) edge.push_back({1.2, -0.9 + 1.8 * i / 500});
        for (int i = 0; i < 500; i++) edge.push_back({1.2 - 2.4 * i / 500, 0.9});
        for (int i = 0; i < 500; i++) edge.push_back({-1.2, 0.9 - 1.8 * i / 500});
        for (const PoinT& p : edge) {
            const int pt = app->AddSplinePt(garbage);
            app->SetSplinePtCorner(garbage, pt, 1);
            app->SetSplinePtPos(garbage, pt, 0, p, 1, 0);
        }
        app->SetSplineObj(garbage, -1);
        app->SetSplineVisible(garbage, 1);
        for (int f = 0; f < 10; f++) app->SetSplineEnable(garbage, f, f <= 4);
    }
    Rect(app->GetObjShot(other), other, 0.2, 0.2, 0, 9);
    ViewShiftArgs a;
    a.srcCam = app->GetObjID(cam);
    a.viewCam = app->GetObjID(other);
    a.honorGarbage = 1;
    a.honorView = 1;
    a.timeMode = 6;
    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    ASSERT_EQ(Built(a)->SourceFrame(2), 5);
    int passedOver = 0, seeded = 0;
    for (size_t minBytes = 1 << 16; minBytes >= 16; minBytes /= 2) {
        SCOPED_TRACE(testing::Message() << "requests of " << minBytes << " bytes on refused");
        auto w = Built(a);
        log.Clear();
        int got, seed;
        {
            corvex::test::RefusedReallocs shortOfMemory(minBytes);
            got = w->SourceFrame(2);
            seed = w->seed;
        }
        if (log.Shows("Disjoint time warp: output frame 2 given source frame")) {
            EXPECT_EQ(got, seed);
            seeded++;
        } else {
            EXPECT_EQ(got, 5);
            passedOver += log.Shows("Disjoint time warp: source frame");
        }
    }
    EXPECT_GT(passedOver, 0);
    EXPECT_GT(seeded, 0);
    loggia = before;
}

// The same for a removal mesh's outline: before, an outline whose lines,
// tracing or carried points found no memory was taken as no region, so the
// source frames the rock still covers (0-4) were chosen. The rock is a disc
// of many rim points so that its lists are the large requests; each run
// lets `pass` of them through, until a run needs no more than that.
TEST_F(DisjointTest, AMeshOutlineWithoutMemoryIsNoRegionToSkip) {
    corvex::test::PoolScope inline_(0);
    {
        UndoSuspender quiet(app);
        for (int f = 0; f < 10; f++) {
            Transform t(1.0);
            t.SetOffset(Vector(f < 5 ? 0.3 + 0.01 * f : 1.5, 0, 0));
            app->SetObjSolveTrans(cam, f, t, kKeySet, 0);
            t.SetOffset(Vector(0.001 * f, 0, 0));
            app->SetObjSolveTrans(other, f, t, kKeySet, 0);
        }
    }
    Square(20, 10, "plane");
    constexpr int kRim = 2000;
    std::vector<Vector> v{Vector(0, 0, -5)};
    std::vector<Face> f;
    for (int i = 0; i < kRim; i++) {
        const double a = 2 * M_PI * i / kRim;
        v.push_back(Vector(0.3 * std::cos(a), 0.3 * std::sin(a), -5));
        f.push_back(Face{7, 0, 1 + i, 1 + (i + 1) % kRim});
    }
    const Mint rock = vstest::MeshOf(*app, v, f);
    {
        UndoSuspender quiet(app);
        app->SetMeshName(rock, "rock");
    }
    ViewShiftArgs a;
    a.srcCam = app->GetObjID(cam);
    a.viewCam = app->GetObjID(other);
    a.removalMeshes = "rock";
    a.timeMode = 6;
    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    {
        auto w = Built(a);
        ASSERT_EQ(w->SourceFrame(2), 5);
        ASSERT_EQ(w->seed, 0);
        ASSERT_EQ(w->viewOutlines.Count(), 1);
        ASSERT_GT(w->viewOutlines[0]->points.Count(), kRim / 2);
    }
    // Once refused, every later large request is: a frame passed over is
    // followed by every other, and then the answer is the seed, as when no
    // frame is disjoint. From 2 KB on, the output frame's view cache of the
    // plane (which sticks out of the view, so is clipped) is refused too:
    // before, its clipping crashed.
    for (const size_t minBytes : {size_t(8192), size_t(2048)}) {
        SCOPED_TRACE(testing::Message() << "requests of " << minBytes << " bytes on refused");
        int passedOver = 0, seeded = 0, geometry = 0, refused = 1, pass = 0;
        for (; refused > 0 && pass < 5000; pass++) {
            SCOPED_TRACE(testing::Message() << pass << " large requests let through");
            auto w = Built(a);
            log.Clear();
            int got;
            {
                corvex::test::RefusedReallocs shortOfMemory(minBytes, pass);
                got = w->SourceFrame(2);
                refused = shortOfMemory.Refused();
            }
            if (log.Shows("Disjoint time warp: output frame 2 given source frame 0: out of memory for the "
                          "geometry's view cache")) {
                EXPECT_EQ(got, 0);
                geometry++;
            } else if (log.Shows(
                           "Disjoint time warp: output frame 2 given source frame 0: out of memory for a "
                           "removal mesh's outline")) {
                EXPECT_EQ(got, 0);
                seeded++;
            } else if (log.Shows("Disjoint time warp: source frame 5 passed over: out of memory")) {
                EXPECT_EQ(got, 0);
                for (int f = 6; f < 10; f++)
                    EXPECT_TRUE(log.Shows("source frame " + std::to_string(f) + " passed over")) << f;
                passedOver++;
            } else {
                EXPECT_EQ(got, 5);
            }
        }
        EXPECT_EQ(refused, 0);
        EXPECT_GT(passedOver, 0);
        EXPECT_GT(seeded, 0);
        if (minBytes <= 2048) EXPECT_GT(geometry, 0);
    }
    loggia = before;
}

}  // namespace
