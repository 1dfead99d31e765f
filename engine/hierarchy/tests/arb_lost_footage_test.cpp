// Hierarchy tracking that loses the jointed box (testsupport/jointed_box.h):
// a light ramp, the object gone from the frames, unreadable frames and a shot
// with no readable frame. A step that cannot be measured, or whose figure of
// merit passes the lost limit, is a lost frame: frame error exactly 1.0, the
// locked pose, and during a run the run flag 2. Every frame not marked lost
// holds the true pose.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/hierarchy/arb_solver.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/jointed_box.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace arb_lost_footage_test {

using corvex::shotkit::MeshFootageFrame;

constexpr int kFrames = 20;

struct Outcome {
    std::vector<int> lost;      // frames whose root error is the lost mark
    std::vector<int> boneLost;  // the same for the bone
    int runFlag = 0;
};

class ArbLostFootageTest : public corvex::test::FreshSceneTest {
protected:
    void Build() { ASSERT_EQ(box.Build(*app, cam, dir.path(), kFrames, 640, 360), ""); }
    double WorldSize() { return app->GetObjWorldSize(cam); }
    void Unreadable(int from, int to) {
        for (int f = from; f <= to; f++) ASSERT_EQ(std::remove(box.files[size_t(f)].c_str()), 0) << f;
    }
    // Tracks every frame inside a run (the flag set as a tracker run sets
    // it); every frame is either lost or within rootBound of the world size
    // and bendBound degrees.
    Outcome Track(double rootBound = 0.006, double bendBound = 0.4) {
        app->runFlag.store(1);
        box.Track();
        Outcome o;
        o.runFlag = app->runFlag.load();
        app->runFlag.store(0);
        for (int f = 1; f < kFrames; f++) {
            const double e = app->GetObjArbFrameError(box.root, f), b = app->GetObjArbFrameError(box.bone, f);
            if (b == 1.0) o.boneLost.push_back(f);
            if (e == 1.0) {
                o.lost.push_back(f);
                continue;
            }
            EXPECT_GE(e, 0) << f;
            EXPECT_LT(e, 1) << f;
            EXPECT_LT(box.RootError(f), rootBound * WorldSize()) << "frame " << f << " stored as tracked";
            if (b == 1.0) continue;
            EXPECT_GE(b, 0) << f;
            EXPECT_LT(b, 1) << f;
            EXPECT_LT(box.BendError(f), bendBound) << "frame " << f << " stored as tracked";
        }
        return o;
    }
    static bool Has(const std::vector<int>& v, int f) {
        for (int x : v)
            if (x == f) return true;
        return false;
    }

    corvex::test::TempDir dir;
    corvex::shotkit::JointedBox box;
};

// The clean box: nothing lost, the run goes on, every error below the mark.
TEST_F(ArbLostFootageTest, CleanRunLosesNothing) {
    Build();
    const Outcome o = Track();
    EXPECT_TRUE(o.lost.empty());
    EXPECT_TRUE(o.boneLost.empty());
    EXPECT_EQ(o.runFlag, 1);
}

TEST_F(ArbLostFootageTest, ObjectGoneFromFrameTenIsLostFromThere) {
    box.alter = [](int f, MeshFootageFrame& fr) {
        if (f < 10) return;
        for (auto& p : fr.rgb) p = {26, 26, 26};
    };
    Build();
    const Outcome o = Track();
    for (int f = 10; f < kFrames; f++) EXPECT_TRUE(Has(o.lost, f)) << f;
    for (int f = 1; f < 10; f++) EXPECT_FALSE(Has(o.lost, f)) << f;
    EXPECT_EQ(o.runFlag, 2);
}

// The root's distance to the camera locked to the truth: the figure of merit
// then carries the distance term, whose weight grows with the square of the
// sample count and thinned the image's difference (tenfold here), so the
// frames the box had left were stored as tracked, the pose drifting off by
// up to 4.6 % of the world size. The image's own fit decides whether the
// object is lost.
TEST_F(ArbLostFootageTest, ALockedDistanceDoesNotHideTheObjectGone) {
    box.alter = [](int f, MeshFootageFrame& fr) {
        if (f < 10) return;
        for (auto& p : fr.rgb) p = {26, 26, 26};
    };
    Build();
    app->SetObjArbLocked(box.root, 6, 0, 1);
    for (int f = 0; f < kFrames; f++) app->SetObjArbLock(box.root, 6, f, Length(box.RootTruth(f).Offset()));
    const Outcome o = Track();
    for (int f = 10; f < kFrames; f++) EXPECT_TRUE(Has(o.lost, f)) << f;
    for (int f = 1; f < 10; f++) EXPECT_FALSE(Has(o.lost, f)) << f;
    EXPECT_EQ(o.runFlag, 2);
}

TEST_F(ArbLostFootageTest, UnreadableFramesAreLost) {
    Build();
    Unreadable(10, 19);
    const Outcome o = Track();
    for (int f = 10; f < kFrames; f++) EXPECT_TRUE(Has(o.lost, f)) << f;
    for (int f = 1; f < 10; f++) EXPECT_FALSE(Has(o.lost, f)) << f;
    EXPECT_EQ(o.runFlag, 2);
}

// Not even the key's frame reads: nothing is seen, so nothing is solved and
// no frame carries an error of 0.
TEST_F(ArbLostFootageTest, NoReadableFrameLosesEveryStep) {
    Build();
    Unreadable(0, kFrames - 1);
    const Outcome o = Track();
    EXPECT_EQ(int(o.lost.size()), kFrames - 1);
    EXPECT_EQ(o.runFlag, 2);
}

// A shot whose footage cannot be opened at all hands out a flat stand-in
// frame: matching it would "solve" every step at its start pose with error 0.
TEST_F(ArbLostFootageTest, ShotWithoutFootageLosesEveryStep) {
    Build();
    {
        UndoSuspender quiet(app);
        app->SetShotName(box.shot, (dir.path() + "/nothing.0001.bmp").c_str());
    }
    app->FlushShot(box.shot);
    ImgBuffer* img = app->BorrowImage(box.shot, 3, 0);
    ASSERT_NE(img, nullptr);
    EXPECT_NE(dynamic_cast<EmptyImgBuffer*>(img), nullptr);
    img->OptRelease();
    const Outcome o = Track();
    EXPECT_EQ(int(o.lost.size()), kFrames - 1);
    EXPECT_EQ(o.runFlag, 2);
}

// Gain 1 down to 0.75 over the run, 1.3 % a frame. The plain mean absolute
// difference does not follow a light change: the pose drifts from the first
// frames on (a few percent of the world size and degrees by frame 8), and
// the frames from where the difference passes the lost limit, about frame
// 10, are lost; no frame farther off is stored as tracked.
TEST_F(ArbLostFootageTest, LightRampFramesPastTheLimitAreLost) {
    box.alter = [](int f, MeshFootageFrame& fr) {
        const double gain = 1 - 0.25 * f / (kFrames - 1);
        for (auto& p : fr.rgb)
            for (auto& c : p) c = static_cast<unsigned char>(std::lround(c * gain));
    };
    Build();
    const Outcome o = Track(0.06, 8);
    EXPECT_EQ(o.runFlag, 2);
    for (int f = 12; f < kFrames; f++) EXPECT_TRUE(Has(o.lost, f)) << f;
    for (int f = 1; f <= 5; f++) EXPECT_FALSE(Has(o.lost, f)) << f;
}

}  // namespace arb_lost_footage_test
