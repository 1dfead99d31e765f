// The supervised tracking run: one tracker at one frame (keys, off frames,
// locked and hand-animated trackers, the edge stop, automatic keys and the
// mix-zone blend), the predictions it searches from, one frame for a set of
// trackers (the player-direction rule, collecting, the same result on any
// worker count, with herd prediction too), re-centring keyed spots, keys laid
// from a solved point, and a rendered shot tracked from one key per tracker.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/pattern_bulk_cache.h"
#include "engine/trackers/tracker_record.h"
#include "engine/trackers/tracker_run.h"
#include "engine/trackers/tests/pattern_frames.h"
#include "engine/ui/cam_view.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"

namespace corvex::test {
namespace {

constexpr int kRunFound = TrackProcessed | TrackEnabled | TrackValid;  // 7
constexpr int kRunKeyed = kRunFound | TrackKeyed;                      // 15
constexpr int kRunEdge = kRunFound | TrackEdgeMatch;                   // 23
constexpr int kRunLost = TrackProcessed | TrackEnabled;                // 3
constexpr int kRunOff = TrackProcessed;                                // 1

// One history entry as the run wrote it (raw).
struct RunEntry {
    int status;
    PoinT uv;
    double fom;
};

// Frames of the smooth texture moved by a known offset per frame.
class RunFrameTest : public PatternFrameTest {
protected:
    void SetUp() override {
        PatternFrameTest::SetUp();
        SetPrefI(78, 10);
    }
    void TearDown() override {
        SetPrefI(78, 10);
        PatternFrameTest::TearDown();
    }
    // The texture's offset in pixels at frame f.
    static PoinT Shift(int f) { return PoinT(2.5 * std::sin(f / 6.0) + 0.13 * f, 1.7 * std::cos(f / 9.0) - 1.7); }
    void Moving(int frames, int W = kW, int H = kH) {
        UseFrames(frames, [](int f, double x, double y) {
            const PoinT s = Shift(f);
            return SmoothTexture(x - s.x, y - s.y);
        }, W, H);
        SetGrid(4, 0);
    }
    // Where a texture point seen at pixel (x, y) on frame a is on frame f.
    PoinT Truth(double x, double y, int a, int f) const {
        const PoinT d = Shift(f) - Shift(a);
        return PoinT(x + d.x, y + d.y);
    }
    // A pattern tracker of the camera, on from frame 0, keyed at frame at
    // pixel (x, y), with half extents in pixels.
    TkInt Pattern(double x, double y, int at, double halfPattern = 6, double halfSearch = 5) {
        const TkInt t = app->NewTracker(cam);
        app->SetTrackerType(t, kTrackerPattern);
        app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerSizeUVDefault(t, PoinT(2 * halfPattern / width, 2 * halfPattern / height));
        app->SetTrackerSearchDefault(t, PoinT(2 * halfSearch / width, 2 * halfSearch / height));
        app->SetTrackerKey(t, at, PoinT(U(x), V(y)), 1);
        return t;
    }
    RunEntry Entry(TkInt t, int f) {
        RunEntry e{};
        e.status = app->GetTrackerHistory(t, f, e.uv, e.fom, 1);
        return e;
    }
    // Runs frames first .. last (either order) with RunTrackers on the list;
    // the automatic keys counted.
    int Track(std::vector<TkInt> list, int first, int last) {
        Tab<TkInt> tab;
        for (TkInt t : list) tab.Append(t);
        int keys = 0;
        const int step = last >= first ? 1 : -1;
        for (int f = first; f != last + step; f += step) keys += app->RunTrackers(2, f, &tab);
        return keys;
    }
    double PixelError(const PoinT& got, const PoinT& want) const {
        return std::hypot(X(got) - want.x, Y(got) - want.y);
    }
};

// A keyed frame takes its key without a search, being off wins over the
// key, and a locked tracker is read, never written.
TEST_F(RunFrameTest, KeysOffFramesAndLockedTrackers) {
    Moving(8);
    const TkInt t = Pattern(40, 40, 0);
    const PoinT key5(U(43.25), V(37.5));
    app->SetTrackerKey(t, 5, key5, 1);
    EXPECT_EQ(app->RunTracker(t, 5, nullptr, nullptr, 0), kRunKeyed);
    RunEntry e = Entry(t, 5);
    EXPECT_EQ(e.status, kRunKeyed);
    EXPECT_NEAR(e.uv.x, key5.x, 1e-6);
    EXPECT_NEAR(e.uv.y, key5.y, 1e-6);
    EXPECT_EQ(e.fom, 0);

    app->SetTrackerEnable1F(t, 5, 0);
    ASSERT_EQ(app->GetTrackerEnable(t, 5), 0);
    EXPECT_EQ(app->RunTracker(t, 5, nullptr, nullptr, 0), kRunOff);
    e = Entry(t, 5);
    EXPECT_EQ(e.status & (TrackValid | TrackKeyed | TrackEnabled), 0);
    EXPECT_EQ(e.uv, PoinT(0, 0));

    // Locked: the status read back (with the enable folded in for an
    // unlocked reader), nothing written.
    EXPECT_EQ(app->RunTracker(t, 0, nullptr, nullptr, 0), kRunKeyed);
    app->SetTrackerDone(t, 1);
    const std::string before(static_cast<const char*>(app->DumpText()));
    EXPECT_EQ(app->RunTracker(t, 1, nullptr, nullptr, 0), 0);
    EXPECT_EQ(app->RunTracker(t, 0, nullptr, nullptr, 0), kRunKeyed);
    EXPECT_EQ(std::string(static_cast<const char*>(app->DumpText())), before);
}

// From one key the tracker follows the texture frame by frame (status 7,
// figure of merit kept) to a few hundredths of a pixel; no prediction at all
// gives status 3 at (0, 0).
TEST_F(RunFrameTest, FollowsTheMotionFromOneKey) {
    Moving(24);
    const TkInt t = Pattern(44.3, 37.8, 0);
    EXPECT_EQ(Track({t}, 0, 23), 0);
    for (int f = 1; f < 24; f++) {
        const RunEntry e = Entry(t, f);
        EXPECT_EQ(e.status, kRunFound) << f;
        EXPECT_LT(PixelError(e.uv, Truth(44.3, 37.8, 0, f)), 0.05) << f;
        EXPECT_GE(e.fom, 0) << f;
    }
    // A tracker without a key has no reference: lost.
    const TkInt bare = app->NewTracker(cam);
    app->SetTrackerType(bare, kTrackerPattern);
    app->SetTrackerEnable(bare, 0, 1);
    EXPECT_EQ(app->RunTracker(bare, 3, nullptr, nullptr, 0), kRunLost);
    const RunEntry e = Entry(bare, 3);
    EXPECT_EQ(e.status, kRunLost);
    EXPECT_EQ(e.uv, PoinT(0, 0));
}

}  // namespace
}  // namespace corvex::test
