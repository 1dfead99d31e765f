// Stabilizer application: one tracker's position and key at a frame through
// the point warp (a table of cases, failed warps and frames where the
// tracker is off among them), a whole synthetic shot re-mapped on 1 and 8
// threads with locks kept and undo, and the autoscale of a still view.
#include "engine/prep/gyro_apply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/images/frame_desc.h"
#include "engine/platform/parallel_server.h"
#include "engine/prep/roi_alyzer.h"
#include "engine/prep/tests/neutral_frame_desc.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/tracker_fixtures.h"

namespace {

constexpr int kTracked = TrackProcessed | TrackEnabled | TrackValid;

// One tracker at frame 3: how it is set up, through which geometry, and
// what it holds afterwards (status as read back, folded with the enable).
struct Row {
    const char* name;
    int on;      // tracker enabled at the frame
    int status;  // stored history status
    PoinT pos;   // stored position
    int key;     // a key at the frame
    PoinT keyPos;
    int broken;  // geometry that cannot map points with x <= 0
    int wantStatus;
    PoinT wantPos;
    PoinT wantKey;
};

const Row kRows[] = {
    {"tracked", 1, kTracked, {0.6, -0.3}, 0, {}, 0, kTracked, {0.5, -0.3}, {}},
    {"key on the position", 1, kTracked, {0.6, -0.3}, 1, {0.6, -0.3}, 0, kTracked, {0.5, -0.3}, {0.5, -0.3}},
    {"key elsewhere", 1, kTracked, {0.6, -0.3}, 1, {0.24, 0.1}, 0, kTracked, {0.5, -0.3}, {0.2, 0.1}},
    // The position of a frame where the tracker is off stays, as it was.
    {"off at the frame", 0, kTracked, {0.6, -0.3}, 0, {}, 0, TrackValidOff, {0.6, -0.3}, {}},
    {"off, with a key", 0, kTracked, {0.6, -0.3}, 1, {0.6, 0}, 0, TrackValidOff, {0.6, -0.3}, {0.5, 0}},
    // A failed warp leaves the point where it was, no longer tracked: never (0, 0) as a position.
    {"failed warp",
     1,
     kTracked,
     {-0.3, 0.2},
     1,
     {-0.3, 0.2},
     1,
     TrackProcessed | TrackEnabled,
     {-0.3, 0.2},
     {-0.3, 0.2}},
    {"failed warp, key maps",
     1,
     kTracked,
     {-0.3, 0.2},
     1,
     {0.5, 0.25},
     1,
     TrackProcessed | TrackEnabled,
     {-0.3, 0.2},
     {1, 0.5}},
    {"nothing tracked", 1, 0, {0, 0}, 0, {}, 0, TrackEnabled, {0, 0}, {}},
};

class GyroApplyTest : public corvex::test::FreshSceneTest {
protected:
    // Pads of a tenth of the width left and right: source UV x maps to x / 1.2.
    FrameDesc Padded() {
        FrameDesc fd = preptest::NeutralFrameDesc(*app, 2);
        fd.pad = DRect{0.1, 0, 0.1, 0};
        return fd;
    }
};

TEST_F(GyroApplyTest, OneTrackerAtOneFrame) {
    FrameDesc fd = Padded();
    ROIalyzer pad(fd, 0, 1000, 500, 0);
    ROIalyzer broken(fd, 0, 1000, 500, 0);
    // A projective map with depth x: points at x <= 0 have no image.
    broken.padUVToFinUV = Transform(1.0);
    broken.padUVToFinUV.r[0][2] = 1;
    broken.padUVToFinUV.r[2][2] = 0;
    const int frame = 3;
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        const TkInt t = corvex::test::AddTestTracker(*app, cam);
        if (r.on) app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerHistory(t, frame, r.status, r.pos, 0.75, 1);
        if (r.key) app->SetTrackerKey(t, frame, r.keyPos, 1);
        // The frames around are not touched.
        app->SetTrackerHistory(t, frame + 1, kTracked, r.pos, 0.5, 1);
        const ROIalyzer& g = r.broken ? broken : pad;
        const int flags = r.broken ? kWarpStab : kWarpPad;
        ApplyGyroToTracker(*app, t, frame, g, flags);
        PoinT uv;
        double fom = 0;
        EXPECT_EQ(app->GetTrackerHistory(t, frame, uv, fom, 1), r.wantStatus);
        EXPECT_NEAR(uv.x, r.wantPos.x, 1e-6);
        EXPECT_NEAR(uv.y, r.wantPos.y, 1e-6);
        EXPECT_FLOAT_EQ(fom, 0.75);
        if (r.key) {
            const PoinT k = app->GetTrackerKey(t, frame, 1);
            EXPECT_NEAR(k.x, r.wantKey.x, 1e-6);
            EXPECT_NEAR(k.y, r.wantKey.y, 1e-6);
        } else {
            EXPECT_LT(app->TrackerKeyIdx(t, frame, nullptr), 0);
        }
        // Positions are stored as floats.
        const PoinT around = app->GetTrackerPos(t, frame + 1, 1);
        EXPECT_FLOAT_EQ(around.x, r.pos.x);
        EXPECT_FLOAT_EQ(around.y, r.pos.y);
    }
}

// The raw history of every tracker of a camera: status, u, v per frame.
std::vector<double> Histories(CvxI& app, Pint cam, int frames) {
    std::vector<double> out;
    for (int i = 0; i < app.NTracker(cam); i++) {
        const TkInt t = app.Tracker(cam, i);
        for (int f = 0; f < frames; f++) {
            PoinT uv;
            double fom = 0;
            out.push_back(app.GetTrackerHistory(t, f, uv, fom, 1));
            out.push_back(uv.x);
            out.push_back(uv.y);
        }
    }
    return out;
}

TEST_F(GyroApplyTest, ShotOnOneAndEightThreadsWithLocksAndUndo) {
    corvex::shotkit::ShotKitOptions o;
    o.cameras[0].last = 19;
    o.points.count = 40;
    corvex::shotkit::ShotTruth truth;
    std::string err;
    ASSERT_EQ(corvex::shotkit::BuildSyntheticShot(*app, o, truth, &err), 1) << err;
    const ShInt shot = truth.cameras[0].shot;
    const Pint camera = truth.cameras[0].object;
    const int frames = 20, n = app->NTracker(camera);
    ASSERT_GT(n, 20);
    ASSERT_GT(app->GetRawWidth(shot), 0);
    app->SetShotPrePad(shot, DRect{0.1, 0, 0.1, 0});
    std::vector<int> locked(n);
    for (int i = 0; i < n; i++) {
        locked[i] = i % 5 == 0;
        app->SetTrackerDone(app->Tracker(camera, i), locked[i]);
    }
    // Tracker 1 is off over frames 5-7.
    const TkInt off = app->Tracker(camera, 1);
    app->SetTrackerEnable(off, 5, 0);
    app->SetTrackerEnable(off, 8, 1);
    ASSERT_EQ(app->GetTrackerEnable(off, 6), 0);
    ASSERT_EQ(app->GetTrackerEnable(off, 8), 1);
    // The set-up is its own undo step.
    app->Begin();
    app->Accept("Set up");
    const std::vector<double> before = Histories(*app, camera, frames);

    ParallelServer* saved = task_server;
    std::vector<std::vector<double>> results;
    for (int threads : {8, 1, 0}) {
        SCOPED_TRACE(threads);
        ParallelServer pool(threads ? threads : 1);
        task_server = threads ? &pool : nullptr;
        app->Begin();
        app->ApplyGyroToScene(shot, kWarpPad);
        app->Accept("Adjust trackers");
        task_server = saved;
        results.push_back(Histories(*app, camera, frames));
        for (int i = 0; i < n; i++) EXPECT_EQ(app->GetTrackerDone(app->Tracker(camera, i)), locked[i]) << i;
        // One undo step brings every tracker back as it was.
        app->UndoScene(0);
        EXPECT_EQ(Histories(*app, camera, frames), before);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
    // Tracked positions move in by the padding; off frames keep theirs.
    const std::vector<double>& after = results[0];
    int moved = 0;
    for (int i = 0; i < n; i++)
        for (int f = 0; f < frames; f++) {
            const size_t at = 3 * (size_t(i) * frames + f);
            if (i == 1 && f >= 5 && f <= 7) {
                EXPECT_EQ(after[at], before[at]) << f;
                EXPECT_EQ(after[at + 1], before[at + 1]) << f;
                EXPECT_EQ(after[at + 2], before[at + 2]) << f;
                ASSERT_EQ(int(before[at]), TrackValidOff);
                continue;
            }
            if (!(int(before[at]) & TrackValid)) continue;
            EXPECT_EQ(after[at], before[at]);
            EXPECT_NEAR(after[at + 1], before[at + 1] / 1.2, 1e-6) << i << " " << f;
            EXPECT_NEAR(after[at + 2], before[at + 2], 1e-6);
            moved++;
        }
    EXPECT_GT(moved, n * frames / 2);
}

// Each tracker's record goes into the open transaction (a clone put in its
// place) before the unrecorded per-frame edits. When the store could not
// keep one (no memory for the clone or for its undo record), the tracker
// was emptied (a clone that could not be made) or edited with nothing to
// take the edit back, so cancelling left it moved while the rest came back.
// Memory runs out at every point of that phase, behind pending records of
// every count (the frames themselves are worked on the pool's threads,
// which are never refused); cancelling then brings every tracker back.
TEST_F(GyroApplyTest, ATrackerTheStoreCannotRecordIsLeftAsItWas) {
    corvex::shotkit::ShotKitOptions o;
    o.cameras[0].last = 9;
    o.points.count = 12;
    corvex::shotkit::ShotTruth truth;
    std::string err;
    ASSERT_EQ(corvex::shotkit::BuildSyntheticShot(*app, o, truth, &err), 1) << err;
    const ShInt shot = truth.cameras[0].shot;
    const Pint camera = truth.cameras[0].object;
    const int frames = 10, n = app->NTracker(camera);
    ASSERT_GT(n, 6);
    app->SetShotPrePad(shot, DRect{0.1, 0, 0.1, 0});
    app->Begin();
    app->Accept("Set up");
    const std::vector<double> before = Histories(*app, camera, frames);
    ParallelServer* saved = task_server;
    ParallelServer pool(4);
    task_server = &pool;
    int refusedAny = 0;
    for (int filler = 0; filler < 24; filler++) {
        for (int pass = 0; pass < 3 * n; pass += 2) {
            SCOPED_TRACE(testing::Message() << filler << " records pending, " << pass << " reallocs granted");
            app->Begin();
            for (int k = 0; k < filler; k++) app->SetShotPrePad(shot, DRect{0.1, 0, 0.1, 0});
            {
                corvex::test::RefusedReallocs shortOfMemory(1, pass);
                app->ApplyGyroToScene(shot, kWarpPad);
                refusedAny += shortOfMemory.Refused() > 0;
            }
            app->Cancel();
            ASSERT_EQ(app->NTracker(camera), n);
            ASSERT_EQ(Histories(*app, camera, frames), before);
        }
    }
    task_server = saved;
    EXPECT_GT(refusedAny, 0);
}

TEST_F(GyroApplyTest, NoTrackersChangeNothing) {
    app->SetShotPrePad(0, DRect{0.1, 0, 0.1, 0});
    app->Begin();
    app->Accept("Set up");
    const int undos = app->UndoCount();
    app->Begin();
    app->ApplyGyroToScene(0, kWarpPad);
    app->Accept("Adjust trackers");
    EXPECT_EQ(app->UndoCount(), undos);
}

TEST_F(GyroApplyTest, StillViewKeepsOneUnitScale) {
    app->SetGyroFixScale(0, 4, 1.7);
    app->SetGyroFixScale(0, 7, 1.2);
    app->GyroAutoscale(0);
    EXPECT_EQ(app->GyroFixScaleKeyIdx(0, 0), 0);
    EXPECT_LT(app->GyroFixScaleKeyIdx(0, 4), 0);
    EXPECT_LT(app->GyroFixScaleKeyIdx(0, 7), 0);
    EXPECT_EQ(app->GetGyroFixScale(0, 5), 1);
    // The neutral point of interest is the final image's centre.
    const PoinT poi = app->GyroPOILocation(0, 2, nullptr, nullptr);
    EXPECT_NEAR(poi.x, 0, 1e-9);
    EXPECT_NEAR(poi.y, 0, 1e-9);
}

// The final view's footprint in source UV at a frame of shot 0.
DRect Footprint(CvxI& app, int frame) {
    FrameDesc fd(app, 0, frame, kFrameDescFull);
    ROIalyzer g(fd, 0, app.GetRawWidth(0), app.GetRawHeight(0), 0);
    DRect b;
    g.SourceBBoxUV(&b);
    return b;
}

double Reach(const DRect& b) { return std::max(std::max(-b.left, -b.top), std::max(b.right, b.bottom)); }

TEST_F(GyroApplyTest, AutoscaleZoomsARolledViewBackInside) {
    app->SetGyroFixRotate(0, 0, 0.15);
    ASSERT_GT(Reach(Footprint(*app, 3)), 1.01);
    app->GyroAutoscale(0);
    // One key at frame 0 covers every frame, just inside the source.
    EXPECT_EQ(app->GyroFixScaleKeyIdx(0, 0), 0);
    EXPECT_GT(app->GetGyroFixScale(0, 0), 1.01);
    for (int f = 1; f < 10; f++) EXPECT_LT(app->GyroFixScaleKeyIdx(0, f), 0) << f;
    for (int f = 0; f < 10; f++) {
        const double reach = Reach(Footprint(*app, f));
        EXPECT_LE(reach, 1 + 1e-9) << f;
        EXPECT_GT(reach, 0.99) << f;
    }
}

TEST_F(GyroApplyTest, AutoscaleKeysOnlyTheFramesThatNeedIt) {
    // Rolled at the end only; with mode bit 0x04 the keys go where the need is.
    app->SetGyroFixRotate(0, 0, 0);
    app->SetGyroFixRotate(0, 6, 0);
    app->SetGyroFixRotate(0, 9, 0.2);
    app->SetGyroMode(0, app->GetGyroMode(0) | 0x04);
    app->GyroAutoscale(0);
    EXPECT_EQ(app->GetGyroFixScale(0, 0), 1);
    EXPECT_GE(app->GyroFixScaleKeyIdx(0, 9), 0);
    for (int f = 1; f <= 6; f++) EXPECT_LT(app->GyroFixScaleKeyIdx(0, f), 0) << f;
    for (int f = 0; f < 10; f++) EXPECT_LE(Reach(Footprint(*app, f)), 1 + 1e-9) << f;
}

TEST_F(GyroApplyTest, AutoscaleGivesUpAtTheLargestZoom) {
    app->SetGyroFixRotate(0, 0, 0.3);
    app->SetGyroMaxScale(0, 1.05);
    app->GyroAutoscale(0);
    EXPECT_EQ(app->GetGyroFixScale(0, 0), 1.05);
    EXPECT_GT(Reach(Footprint(*app, 0)), 1);
}

}  // namespace
