// The supervised tracking run: one tracker at one frame (keys, off frames,
// locked and hand-animated trackers, the edge stop, automatic keys and the
// mix-zone blend), the predictions it searches from, one frame for a set of
// trackers (the player-direction rule, collecting, the same result on any
// worker count, with herd prediction too), re-centring keyed spots, keys laid
// from a solved point, and a rendered shot tracked from one key per tracker.

#include "engine/trackers/tracker_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/pattern_bulk_cache.h"
#include "engine/trackers/tests/feature_trackers.h"
#include "engine/trackers/tests/pattern_frames.h"
#include "engine/trackers/tracker_record.h"
#include "engine/ui/cam_view.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/test_windows.h"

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
    static PoinT Shift(int f) {
        return PoinT(2.5 * std::sin(f / 6.0) + 0.13 * f, 1.7 * std::cos(f / 9.0) - 1.7);
    }
    void Moving(int frames, int W = kW, int H = kH) {
        UseFrames(
            frames,
            [](int f, double x, double y) {
                const PoinT s = Shift(f);
                return SmoothTexture(x - s.x, y - s.y);
            },
            W, H);
        SetGrid(4, 0);
    }
    // Where a texture point seen at pixel (x, y) on frame a is on frame f.
    PoinT Truth(double x, double y, int a, int f) const {
        const PoinT d = Shift(f) - Shift(a);
        return PoinT(x + d.x, y + d.y);
    }
    // A pattern tracker of the camera, on at every frame, keyed at frame at
    // pixel (x, y), with half extents in pixels.
    TkInt Pattern(double x, double y, int at, double halfPattern = 6, double halfSearch = 5,
                  int backward = 0) {
        const TkInt t = app->NewTracker(cam);
        app->SetTrackerType(t, kTrackerPattern);
        app->SetTrackerBackward(t, backward);
        // The on/off channel runs in the tracking direction.
        app->SetTrackerEnable(t, backward ? app->GetShotEnd(0) : 0, 1);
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

// A tracking run asks for the frames ahead of it in each direction its
// trackers run, so that they are read while it searches; none the other way.
TEST_F(RunFrameTest, ReadsAheadInTheTrackersDirections) {
    Moving(24);
    const TkInt fwd = Pattern(44.3, 37.8, 0);
    const TkInt back = Pattern(40.5, 36.1, 23, 6, 5, 1);
    auto cachedSoon = [&](int f) {
        for (int i = 0; i < 500 && !app->IsCached(0, f); i++) usleep(10000);
        return app->IsCached(0, f) != 0;
    };
    Track({fwd}, 0, 10);
    EXPECT_TRUE(cachedSoon(11));
    EXPECT_TRUE(cachedSoon(12));
    EXPECT_FALSE(app->IsCached(0, 20));
    Tab<TkInt> both;
    both.Append(back);
    app->FlushShot(0);
    app->RunTrackers(2, 20, &both);
    EXPECT_TRUE(cachedSoon(19));
    EXPECT_TRUE(cachedSoon(18));
    EXPECT_FALSE(app->IsCached(0, 21));
}

// Auto-key spacing 10 from a key at 100: forward, frames 110, 120 and 130
// become keys (status 15 at the found position) and RunTrackers counts them;
// backward from 100 the keys fall at 90 and 80.
TEST_F(RunFrameTest, AutomaticKeysEverySpacingFrames) {
    Moving(131);
    struct Case {
        int backward, last;
        std::vector<int> keys;
    } cases[] = {{0, 130, {110, 120, 130}}, {1, 80, {90, 80}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.backward ? "backward" : "forward");
        const TkInt t = Pattern(44, 40, 100, 6, 5, c.backward);
        app->SetTrackerAutoKey(t, 10);
        EXPECT_EQ(Track({t}, 100, c.last), static_cast<int>(c.keys.size()));
        const int step = c.backward ? -1 : 1;
        for (int f = 100 + step; f != c.last + step; f += step) {
            const bool keyed = std::find(c.keys.begin(), c.keys.end(), f) != c.keys.end();
            const RunEntry e = Entry(t, f);
            EXPECT_EQ(e.status, keyed ? kRunKeyed : kRunFound) << f;
            EXPECT_EQ(app->TrackerKeyIdx(t, f, nullptr) >= 0, keyed) << f;
            EXPECT_LT(PixelError(e.uv, Truth(44, 40, 100, f)), 0.06) << f;
            if (keyed) {
                EXPECT_EQ(e.fom, 0) << f;
                const PoinT k = app->GetTrackerKeyFromIdx(t, app->TrackerKeyIdx(t, f, nullptr), 1);
                EXPECT_NEAR(k.x, e.uv.x, 1e-6);
                EXPECT_NEAR(k.y, e.uv.y, 1e-6);
            }
        }
        EXPECT_EQ(app->NTrackerKey(t), 1 + static_cast<int>(c.keys.size()));
    }
}

// Mix zone 5 between keys at 0 and 10, the key at 10 set 1.2 pixels right of
// the texture point it names: the second reference's match lies 1.2 pixels
// right of the first's, and within the zone the result moves from the main
// reference's match to the second's by the weight d / min(10, 6).
TEST_F(RunFrameTest, MixZoneBlendsTheTwoReferences) {
    Moving(11);
    const double x = 44, y = 40, off = 1.2;
    const TkInt t = Pattern(x, y, 0);
    const PoinT at10 = Truth(x, y, 0, 10);
    app->SetTrackerKey(t, 10, PoinT(U(at10.x + off), V(at10.y)), 1);
    app->SetTrackerMixZone(t, 5);
    Track({t}, 0, 9);
    const struct {
        int frame;
        double weight;  // of the main reference
    } cases[] = {{3, 1}, {4, 1}, {5, 5.0 / 6}, {6, 4.0 / 6}, {7, 0.5}, {8, 2.0 / 6}, {9, 1.0 / 6}};
    for (const auto& c : cases) {
        const RunEntry e = Entry(t, c.frame);
        EXPECT_EQ(e.status, kRunFound) << c.frame;
        const PoinT want = Truth(x, y, 0, c.frame);
        EXPECT_NEAR(X(e.uv) - want.x, off * (1 - c.weight), 0.05) << c.frame;
        EXPECT_NEAR(Y(e.uv) - want.y, 0, 0.05) << c.frame;
    }
}

// A border result of the main search gives the second reference's match
// weight 1, and the entry is still marked as an edge match (23). The main
// reference (frame 0) is flat and bright; from frame 7 on the picture is a
// still texture on a ramp that brightens to the right, so the main search
// runs into the right border of every window it tries, while the second
// reference (frame 10) finds its own copy in the middle.
TEST_F(RunFrameTest, BorderMatchInTheMixZoneTakesTheSecondReference) {
    UseFrames(11, [](int f, double x, double y) {
        return f < 7 ? 0.9 : 0.3 + 0.3 * (SmoothTexture(x, y) - 0.5) + 0.012 * x;
    });
    SetGrid(4, 0);
    const TkInt t = Pattern(40, 40, 0, 6, 4);
    app->SetTrackerKey(t, 10, PoinT(U(44), V(38)), 1);
    app->SetTrackerMixZone(t, 5);
    {
        UndoSuspender quiet(app);
        app->SetShotHandHeld(0, 3);
    }
    app->SetTrackerHistory(t, 7, kRunFound, PoinT(U(43), V(38.5)), 0, 1);
    EXPECT_EQ(app->RunTracker(t, 7, nullptr, nullptr, 0), kRunEdge);
    const RunEntry e = Entry(t, 7);
    EXPECT_EQ(e.status, kRunEdge);
    EXPECT_NEAR(X(e.uv), 44, 0.05);
    EXPECT_NEAR(Y(e.uv), 38, 0.05);
}

// The pattern box predicted within 1.5 pixels of the valid region's edge
// switches the tracker off there (status 1 from then on); with the
// cliffhanger attribute the search goes on.
TEST_F(RunFrameTest, EdgeStopUnlessCliffhanger) {
    UseFrames(6, [](int f, double x, double y) { return SmoothTexture(x + f, y); });
    SetGrid(4, 0);
    for (int cliff : {0, 1}) {
        SCOPED_TRACE(cliff ? "cliffhanger" : "plain");
        // Pattern half width 6: predicted at 10.2, 9.2, 8.2, then 7.2 < 7.5.
        const TkInt t = Pattern(11.2, 40, 0, 6, 3);
        app->SetTrackerCliffhanger(t, cliff);
        Track({t}, 0, 3);
        for (int f = 1; f <= 3; f++) {
            EXPECT_EQ(Entry(t, f).status, kRunFound) << f;
            EXPECT_NEAR(X(Entry(t, f).uv), 11.2 - f, 0.05) << f;
        }
        if (!cliff) {
            EXPECT_EQ(app->RunTracker(t, 4, nullptr, nullptr, 0), kRunOff);
            EXPECT_EQ(app->GetTrackerEnable(t, 4), 0);
            EXPECT_EQ(app->GetTrackerEnable(t, 3), 1);
            EXPECT_EQ(app->RunTracker(t, 5, nullptr, nullptr, 0), kRunOff);
            // Read back, an off frame without a position shows nothing.
            EXPECT_EQ(Entry(t, 4).status, 0);
            EXPECT_EQ(Entry(t, 4).uv, PoinT(0, 0));
        } else {
            EXPECT_NE(app->RunTracker(t, 4, nullptr, nullptr, 0), kRunOff);
            EXPECT_EQ(app->GetTrackerEnable(t, 4), 1);
        }
    }
}

// Directions 0 and 1 run only while the player tracks, and only in the
// direction it plays; direction 2 always runs. Spacing 1 makes every
// tracked frame an automatic key, so the result shows whether it ran.
TEST_F(RunFrameTest, PlayerDirectionRule) {
    Moving(4);
    const TkInt t = Pattern(44, 40, 0);
    app->SetTrackerAutoKey(t, 1);
    ASSERT_EQ(app->RunTracker(t, 0, nullptr, nullptr, 0), kRunKeyed);
    Tab<TkInt> list;
    list.Append(t);
    const struct {
        int playTracking;
        double rate;
        int direction, runs;
    } cases[] = {{0, 1, 0, 0}, {0, -1, 1, 0}, {1, -1, 0, 0}, {1, 1, 1, 0},
                 {1, 1, 0, 1}, {1, -1, 1, 1}, {0, -1, 2, 1}, {0, 1, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.playTracking << " " << c.rate << " " << c.direction);
        app->UnTrack(t, 1);
        app->DeleteTrackerKeyRange(t, 1, 3, 0);
        app->playTracking = c.playTracking;
        app->playRate = c.rate;
        EXPECT_EQ(app->RunTrackers(c.direction, 1, &list), c.runs);
        EXPECT_EQ(Entry(t, 1).status, c.runs ? kRunKeyed : TrackEnabled);
    }
    app->playTracking = 0;
    app->playRate = 0.001;
    // A negative frame is the current frame.
    app->curFrame = 2;
    EXPECT_EQ(app->RunTrackers(2, -1, &list), 1);
    EXPECT_EQ(Entry(t, 2).status, kRunKeyed);
}

// A hand-animated frame is filled from the keys (here a straight line
// between two), not searched; the status is the one read back.
TEST_F(RunFrameTest, HandAnimatedFramesAreInterpolated) {
    Moving(11);
    const TkInt t = Pattern(30, 30, 0);
    app->SetTrackerKey(t, 10, PoinT(U(50), V(40)), 1);
    app->SetTrackerHandAnim(t, 1, 1);
    ASSERT_EQ(app->GetTrackerHandAnim(t, 5), 1);
    const int status = app->RunTracker(t, 5, nullptr, nullptr, 0);
    EXPECT_TRUE(status & TrackValid);
    PoinT uv;
    double fom = 0;
    EXPECT_EQ(app->GetTrackerHistory(t, 5, uv, fom, 0), status);
    EXPECT_NEAR(X(uv), 40, 0.02);
    EXPECT_NEAR(Y(uv), 35, 0.02);
}

// Predictions from the tracker's own history with no images: hand-held mode
// 0 follows the line through two earlier valid frames, repeats a single
// one, and falls back to the last good frame within preference 78 frames
// (0: however old); a survey shot keeps a prediction for one frame only.
TEST_F(RunFrameTest, PredictionsFromTheHistory) {
    const ShInt s = 0;
    {
        UndoSuspender quiet(app);
        app->SetShotFrameCount(s, 100);
        app->SetShotEnd(s, 99);
    }
    struct Case {
        const char* what;
        int handHeld, survey, stay;
        std::vector<int> valid;  // frames with a valid entry at (f / 100, -f / 200)
        int frame;
        int ok;
        PoinT want;
    } cases[] = {
        {"line through two", 0, 0, 10, {7, 9}, 10, 1, PoinT(0.10, -0.05)},
        {"one repeated", 0, 0, 10, {9}, 10, 1, PoinT(0.09, -0.045)},
        {"three on a line", 0, 0, 10, {5, 8, 9}, 10, 1, PoinT(0.10, -0.05)},
        {"too old for the fit and the last good frame", 0, 0, 10, {3}, 20, 0, PoinT(0.03, -0.015)},
        {"old but within the preference", 1, 0, 10, {3}, 13, 1, PoinT(0.03, -0.015)},
        {"preference 0: however old", 1, 0, 0, {3}, 90, 1, PoinT(0.03, -0.015)},
        // Stored as given; a negative count is held to 0. It refused every
        // prediction, the parabola fit's too.
        {"negative preference: however old", 1, 0, -5, {3}, 90, 1, PoinT(0.03, -0.015)},
        {"negative preference, the fit", 0, 0, INT_MIN, {7, 9}, 10, 1, PoinT(0.10, -0.05)},
        {"survey, next frame", 1, 1, 10, {3}, 4, 1, PoinT(0.03, -0.015)},
        {"survey, lost for two frames", 1, 1, 10, {3}, 5, 0, PoinT(0.03, -0.015)},
        {"nothing before", 1, 0, 10, {}, 5, 0, PoinT(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            UndoSuspender quiet(app);
            app->SetShotHandHeld(s, c.handHeld);
            app->SetShotIsSurvey(s, c.survey);
        }
        SetPrefI(78, c.stay);
        const TkInt t = app->NewTracker(cam);
        app->SetTrackerEnable(t, 0, 1);
        for (int f : c.valid) app->SetTrackerHistory(t, f, kRunFound, PoinT(f / 100.0, -f / 200.0), 0, 1);
        PoinT p(9, 9);
        EXPECT_EQ(app->SearchPos(t, c.frame, p), c.ok);
        EXPECT_NEAR(p.x, c.want.x, 1e-6);
        EXPECT_NEAR(p.y, c.want.y, 1e-6);
    }
}

// Herd prediction: one or two others move the tracker by their mean
// displacement; three or more by the affine map fitted to them.
TEST_F(RunFrameTest, HerdPredictionFromTheOtherTrackers) {
    {
        UndoSuspender quiet(app);
        app->SetShotHandHeld(0, 2);
    }
    auto map = [](const PoinT& a) {
        return PoinT(1.02 * a.x - 0.03 * a.y + 0.01, 0.04 * a.x + 0.97 * a.y - 0.02);
    };
    const PoinT others[] = {PoinT(-0.5, -0.3), PoinT(0.4, -0.2), PoinT(0.1, 0.6), PoinT(-0.2, 0.3)};
    const TkInt own = app->NewTracker(cam);
    app->SetTrackerEnable(own, 0, 1);
    const PoinT ownQ(0.2, 0.1);
    app->SetTrackerHistory(own, 4, kRunFound, ownQ, 0, 1);
    PoinT p;
    EXPECT_EQ(app->HerdPredict(own, 5, p), 0);  // nobody else
    std::vector<TkInt> herd;
    for (const PoinT& a : others) {
        const TkInt k = app->NewTracker(cam);
        app->SetTrackerEnable(k, 0, 1);
        app->SetTrackerHistory(k, 4, kRunFound, a, 0, 1);
        app->SetTrackerHistory(k, 5, kRunFound, map(a), 0, 1);
        herd.push_back(k);
        PoinT mean(0, 0);
        for (size_t i = 0; i < herd.size(); i++) mean += map(others[i]) - others[i];
        mean = mean / double(herd.size());
        const PoinT want = herd.size() <= 2 ? ownQ + mean : map(ownQ);
        ASSERT_EQ(app->HerdPredict(own, 5, p), 1) << herd.size();
        EXPECT_NEAR(p.x, want.x, 1e-6) << herd.size();
        EXPECT_NEAR(p.y, want.y, 1e-6) << herd.size();
        EXPECT_EQ(app->SearchPos(own, 5, p), 1);
        EXPECT_NEAR(p.x, want.x, 1e-6) << herd.size();
    }
    // Without its own previous entry there is no herd prediction.
    EXPECT_EQ(app->HerdPredict(own, 7, p), 0);
    // GetTrkVel reads the same entries: u and v change from frame 4 to 5.
    double v = 0;
    EXPECT_EQ(app->GetTrkVel(herd[0], 5, 0, &v), 1);
    EXPECT_NEAR(v, map(others[0]).x - others[0].x, 1e-6);
    EXPECT_EQ(app->GetTrkVel(herd[0], 5, 1, &v), 1);
    EXPECT_NEAR(v, map(others[0]).y - others[0].y, 1e-6);
    EXPECT_EQ(app->GetTrkVel(herd[0], 6, 0, &v), 0);
    EXPECT_EQ(app->GetTrkVel(-1, 5, 0, &v), 0);
}

// Large motion (7 pixels right and 1 down a frame) that only herd prediction can follow with
// a 3-pixel search: half the trackers were tracked before with a wide search
// and are tracked again in the same run. What the herd reads is fixed before
// the frame's workers start, so the result is the same inline, on 1 worker
// and on 8, and the narrow trackers are found.
TEST_F(RunFrameTest, HerdPredictionIsTheSameOnAnyWorkerCount) {
    constexpr int W = 200, H = 96, kFrames = 9;
    UseFrames(
        kFrames, [](int f, double x, double y) { return SmoothTexture(x - 7 * f, y - f); }, W, H);
    SetGrid(4, 0);
    {
        UndoSuspender quiet(app);
        app->SetShotHandHeld(0, 2);
    }
    std::vector<TkInt> wide, narrow, all;
    for (int i = 0; i < 6; i++) {
        wide.push_back(Pattern(20 + 14 * (i % 3), 30 + 30 * (i / 3), 0, 6, 9));
        narrow.push_back(Pattern(27 + 14 * (i % 3), 40 + 20 * (i / 3), 0, 6, 3));
    }
    all = wide;
    all.insert(all.end(), narrow.begin(), narrow.end());
    Track(wide, 0, kFrames - 1);
    std::vector<std::string> dumps;
    for (int threads : {0, 1, 8}) {
        SCOPED_TRACE(threads);
        PoolScope pool(threads);
        for (TkInt t : all)
            for (int f = 1; f < kFrames; f++) {
                if (std::find(narrow.begin(), narrow.end(), t) != narrow.end()) app->UnTrack(t, f);
            }
        Track(all, 0, kFrames - 1);
        for (TkInt t : narrow) {
            for (int f = 1; f < kFrames; f++) {
                const RunEntry e = Entry(t, f);
                EXPECT_EQ(e.status, kRunFound) << t << " " << f;
            }
        }
        dumps.push_back(static_cast<const char*>(app->DumpText()));
    }
    EXPECT_EQ(dumps[0], dumps[1]);
    EXPECT_EQ(dumps[0], dumps[2]);
    for (size_t i = 0; i < narrow.size(); i++) {
        const double x0 = 27 + 14 * (i % 3), y0 = 40 + 20 * (i / 3);
        for (int f = 1; f < kFrames; f++)
            EXPECT_LT(PixelError(Entry(narrow[i], f).uv, PoinT(x0 + 7 * f, y0 + f)), 0.06) << i << " " << f;
    }
}

// Collecting: without a camera view showing the shot nothing is tracked;
// with one, the active object's trackers that are not locked, of the given
// direction (any for 2), and only the selected ones when the scene says so.
TEST_F(RunFrameTest, CollectsTheActiveObjectsTrackers) {
    Moving(3);
    const TkInt fwd = Pattern(30, 30, 0), back = Pattern(50, 40, 2, 6, 5, 1), locked = Pattern(60, 30, 0),
                other = Pattern(40, 50, 0);
    app->SetTrackerDone(locked, 1);
    for (TkInt t : {fwd, back, locked, other}) {
        app->SetTrackerAutoKey(t, 1);
        app->RunTracker(t, t == back ? 2 : 0, nullptr, nullptr, 0);
    }
    auto ran = [&](TkInt t) { return (Entry(t, 1).status & TrackValid) != 0; };
    auto reset = [&] {
        for (TkInt t : {fwd, back, other}) {
            app->UnTrack(t, 1);
            app->DeleteTrackerKeyRange(t, 1, 1, 0);
        }
    };
    EXPECT_EQ(app->RunTrackers(2, 1, nullptr), 0);
    EXPECT_FALSE(ran(fwd));
    corvex::test::TestWindows windows;
    windows.MakeCamView(app, 1)->SetObj(cam);
    EXPECT_EQ(app->RunTrackers(2, 1, nullptr), 3);
    EXPECT_TRUE(ran(fwd) && ran(back) && ran(other));
    EXPECT_FALSE(ran(locked));
    reset();
    app->playTracking = 1;
    app->playRate = 1;
    EXPECT_EQ(app->RunTrackers(0, 1, nullptr), 2);
    EXPECT_TRUE(ran(fwd) && ran(other));
    EXPECT_FALSE(ran(back));
    reset();
    app->playTracking = 0;
    app->SetTrackOnlySel(1);
    app->ClearSelection();
    app->SetSelected(other, 1);
    EXPECT_EQ(app->RunTrackers(2, 1, nullptr), 1);
    EXPECT_TRUE(ran(other));
    EXPECT_FALSE(ran(fwd) || ran(back));
    app->SetTrackOnlySel(0);
}

// Re-centring: a keyed, valid spot entry put beside its blob is moved onto
// it, key and entry (with the new figure of merit); an entry that is not
// keyed is left alone. The same on any worker count.
TEST_F(RunFrameTest, RefineTaskRecentresKeyedSpots) {
    const double cx[3] = {24.37, 48.81, 70.2}, cy = 40.6;
    UseFrames(1, [&](int, double x, double y) {
        double v = 0.6;
        for (double c : cx) v -= 0.6 - Blob(x, y, c, cy, 2.0, 0.6, 0.4);
        return v;
    });
    SetGrid(4, 0);
    for (int threads : {0, 8}) {
        SCOPED_TRACE(threads);
        PoolScope pool(threads);
        Tab<TkInt> list;
        for (int i = 0; i < 3; i++) {
            const TkInt t = app->NewTracker(cam);
            app->SetTrackerType(t, kTrackerBlackSpot);
            app->SetTrackerEnable(t, 0, 1);
            app->SetTrackerSizeUVDefault(t, PoinT(2 * 6.0 / width, 2 * 6.0 / height));
            const PoinT off(U(cx[i] + 1.3), V(cy - 0.8));
            if (i < 2) app->SetTrackerKey(t, 0, off, 1);
            app->SetTrackerHistory(t, 0, i < 2 ? kRunKeyed : kRunFound, off, 0.5, 1);
            list.Append(t);
        }
        RefineTrackerTask task(app, 0, &list, 3.0);
        if (task_server)
            task_server->Run(&task, 0, list.Count(), 1);
        else
            task.Run(0, list.Count(), 0);
        for (int i = 0; i < 3; i++) {
            const RunEntry e = Entry(list[i], 0);
            if (i < 2) {
                EXPECT_EQ(e.status, kRunKeyed);
                EXPECT_NEAR(X(e.uv), cx[i], 0.05) << i;
                EXPECT_NEAR(Y(e.uv), cy, 0.05) << i;
                EXPECT_NE(e.fom, 0.5);
                const PoinT k = app->GetTrackerKeyFromIdx(list[i], 0, 1);
                EXPECT_NEAR(k.x, e.uv.x, 1e-6);
                EXPECT_NEAR(k.y, e.uv.y, 1e-6);
            } else {
                EXPECT_NEAR(X(e.uv), cx[i] + 1.3, 1e-4);
                EXPECT_EQ(e.fom, 0.5f);
            }
        }
    }
}

// A rendered pan (textured patches and spots on a textured background, mild
// noise) tracked for 100 frames from one key per tracker at frame 0: every
// tracker stays within 0.1 pixel of the truth (median 0.03 or better), and
// the whole result is the same on 1 and on 8 workers.
class RunShotTest : public FreshSceneTest {
protected:
    // A shot-kit shot of frames 0 to last around points whose camera path is
    // keyed as solved with the truth.
    void BuildSolvedShot(uint64_t seed, int last, int points, shotkit::ShotTruth& truth) {
        shotkit::ShotKitOptions o;
        o.seed = seed;
        o.cameras[0].last = last;
        o.points.count = points;
        std::string err;
        ASSERT_EQ(shotkit::BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        const shotkit::CameraTruth& ct = truth.cameras[0];
        for (size_t f = 0; f < ct.pose.size(); f++)
            app->SetObjSolveTrans(ct.object, static_cast<int>(f), ct.pose[f], kKeySet, kPathCornerAll);
    }
};

TEST_F(RunShotTest, RenderedShotTrackedFromOneKeyOnAnyWorkerCount) {
    using namespace shotkit;
    constexpr int W = 640, H = 360, kFrames = 100;
    ShotKitOptions o;
    o.seed = 31;
    ShotCamera& c = o.cameras[0];
    c.width = W;
    c.last = kFrames - 1;
    c.path.kind = PathKind::Pan;
    c.path.height = 10;
    c.path.sweepDeg = 4;  // about half a pixel a frame
    o.points.count = 20;
    ShotTruth truth;
    std::string err;
    ASSERT_EQ(BuildSyntheticShot(*app, o, truth, &err), 1) << err;
    TempDir dir;
    FootageOptions fo;
    fo.seed = 5;
    fo.width = W;
    fo.height = H;
    fo.look = FeatureLook::Mix;
    fo.noiseSigma = 0.5;
    fo.blurSigma = 0.7;
    fo.lensGridStep = 32;  // no distortion: the lens inverse needs few exact nodes
    fo.folder = dir.path();
    RenderedFootage footage;
    PoolScope renderPool(8);
    ASSERT_EQ(RenderFootage(truth, fo, footage, &err), 1) << err;
    ASSERT_EQ(AttachFootage(*app, truth, fo, footage, &err), 1) << err;
    const ShInt shot = truth.cameras[0].shot;
    {
        UndoSuspender quiet(app);
        app->SetShotHiRez(shot, 4);
        app->SetShotSupvFilterType(shot, 1);
        app->SetShotLightInvariantTracking(shot, 0);
    }

    // Features seen whole on every frame, away from the edges and from each
    // other, become pattern trackers keyed at frame 0 on the truth.
    const double half = 7, search = 4;
    std::vector<const FeatureTruth*> used;
    for (const FeatureTruth& ft : footage.features) {
        bool ok = SeenWholeThroughout(ft, kFrames, 3 * half, W, H);
        for (const FeatureTruth* u : used)
            ok = ok && std::hypot(u->pixel[0].x - ft.pixel[0].x, u->pixel[0].y - ft.pixel[0].y) > 4 * half;
        if (ok) used.push_back(&ft);
    }
    ASSERT_GE(used.size(), 10u);
    Tab<TkInt> list;
    for (const FeatureTruth* ft : used) {
        const TkInt t = ft->tracker;
        app->ClearTrackerHistory(t);
        KeyPatternTracker(*app, t, ft->uv[0], half, search, W, H);
        list.Append(t);
    }

    std::vector<std::vector<RunEntry>> runs;
    for (int threads : {1, 8}) {
        PoolScope pool(threads);
        for (TkInt t : list) app->ClearTrackerHistory(t);
        for (int f = 0; f < kFrames; f++) EXPECT_EQ(app->RunTrackers(2, f, &list), 0);
        std::vector<RunEntry> all;
        for (TkInt t : list)
            for (int f = 0; f < kFrames; f++) {
                RunEntry e{};
                e.status = app->GetTrackerHistory(t, f, e.uv, e.fom, 1);
                all.push_back(e);
            }
        runs.push_back(all);
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t i = 0; i < runs[0].size(); i++) {
        EXPECT_EQ(runs[0][i].status, runs[1][i].status) << i;
        EXPECT_EQ(runs[0][i].uv, runs[1][i].uv) << i;
        EXPECT_EQ(runs[0][i].fom, runs[1][i].fom) << i;
    }
    std::vector<double> errors;
    double worst = 0;
    for (size_t k = 0; k < used.size(); k++)
        for (int f = 1; f < kFrames; f++) {
            const RunEntry& e = runs[0][k * kFrames + size_t(f)];
            EXPECT_EQ(e.status, kRunFound) << k << " " << f;
            const PoinT px((e.uv.x + 1) * W / 2 - 0.5, (e.uv.y + 1) * H / 2 - 0.5);
            const PoinT& want = used[k]->pixel[size_t(f)];
            errors.push_back(std::hypot(px.x - want.x, px.y - want.y));
            worst = std::max(worst, errors.back());
        }
    std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
    const double median = errors[errors.size() / 2];
    EXPECT_LT(worst, 0.1);
    EXPECT_LE(median, 0.03);
}

// Keys laid from the solved point: a tracker keyed at 10 and 30 with
// auto-key spacing 8 on a shot of frames 0 to 40 whose camera path is the
// truth gets keys at 2, 18, 26 and 38 forward (38, 22, 14 and 2 backward),
// each on the exact projection of its point and recorded in the history by
// the run; its own keys stay, and its zero-weighted flag is put back.
TEST_F(RunShotTest, KeysLaidFromTheSolvedPointEverySpacingFrames) {
    using namespace shotkit;
    ShotTruth truth;
    BuildSolvedShot(17, 40, 12, truth);
    if (HasFatalFailure()) return;
    struct Case {
        int backward;
        std::vector<int> laid;
    } cases[] = {{0, {2, 18, 26, 38}}, {1, {38, 22, 14, 2}}};
    int used = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.backward ? "backward" : "forward");
        const TrackerTruth* tt = nullptr;
        for (; used < int(truth.trackers.size()) && !tt; used++) {
            const TrackerTruth& cand = truth.trackers[size_t(used)];
            if (!cand.far && std::all_of(cand.stored.begin(), cand.stored.end(), [](uint8_t v) { return v; }))
                tt = &cand;
        }
        ASSERT_NE(tt, nullptr);
        const TkInt t = tt->tracker;
        if (c.backward) {
            // The conversion keys the run's end: only the two keys stay.
            app->ChangeTrackerDirection(t, 1);
            app->DeleteTrackerKeyRange(t, 0, 40, 1);
        }
        ASSERT_EQ(app->NTrackerKey(t), 0);
        const PoinT k10 = app->GetTrackerPos(t, 10, 1), k30 = app->GetTrackerPos(t, 30, 1);
        app->SetTrackerKey(t, 10, k10, 1);
        app->SetTrackerKey(t, 30, k30, 1);
        app->SetTrackerAutoKey(t, 8);
        ASSERT_EQ(app->IsZWT(t), 0);
        EXPECT_EQ(app->ZWTLikeKeying(t), 4);
        EXPECT_EQ(app->IsZWT(t), 0);
        ASSERT_EQ(app->NTrackerKey(t), 6);
        std::vector<int> frames;
        for (int i = 0; i < 6; i++) frames.push_back(app->GetTrackerKeyFrame(t, i));
        std::vector<int> want = c.laid;
        want.push_back(10);
        want.push_back(30);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(frames, want);
        PoinT own;
        app->GetTrackerKey(t, 10, own, 1);
        EXPECT_NEAR(own.x, k10.x, 1e-6);
        app->GetTrackerKey(t, 30, own, 1);
        EXPECT_NEAR(own.y, k30.y, 1e-6);
        for (int f : c.laid) {
            PoinT key;
            ASSERT_GE(app->GetTrackerKey(t, f, key, 0), 0) << f;
            EXPECT_NEAR(key.x, tt->exact[size_t(f)].x, 1e-5) << f;
            EXPECT_NEAR(key.y, tt->exact[size_t(f)].y, 1e-5) << f;
            PoinT uv;
            double fom = 0;
            EXPECT_EQ(app->GetTrackerHistory(t, f, uv, fom, 0), kRunKeyed) << f;
            EXPECT_NEAR(uv.x, key.x, 1e-6) << f;
        }
    }
}

// Zero-weighted trackers are recomputed after every tracked frame; in a
// parallel run that happens once the workers are done, in list order, so a
// tracker linked to another one being tracked reads a finished solve. The
// solves (each on its true point) are the same inline and on 8 workers.
TEST_F(RunShotTest, ZeroWeightedTrackersAfterEveryFrameOnAnyWorkerCount) {
    using namespace shotkit;
    ShotTruth truth;
    BuildSolvedShot(23, 20, 12, truth);
    if (HasFatalFailure()) return;
    Tab<TkInt> list;
    std::vector<const TrackerTruth*> zwt;
    for (const TrackerTruth& tt : truth.trackers) {
        if (tt.far || !std::all_of(tt.stored.begin(), tt.stored.end(), [](uint8_t v) { return v; })) continue;
        const TkInt t = tt.tracker;
        for (int f = 0; f <= 20; f++) app->SetTrackerKey(t, f, app->GetTrackerPos(t, f, 1), 1);
        app->SetIsZWT(t, 1);
        list.Append(t);
        zwt.push_back(&tt);
    }
    ASSERT_GE(list.Count(), 4);
    app->SetTrackerLink(list[0], list[1]);
    std::vector<std::vector<Vector>> solved;
    for (int threads : {0, 8}) {
        PoolScope pool(threads);
        for (TkInt t : list) app->SetTrackerSolvePos(t, Vector(0, 0, 0), 0);
        for (int f = 0; f <= 20; f++) app->RunTrackers(2, f, &list);
        solved.emplace_back();
        for (TkInt t : list) {
            EXPECT_EQ(app->GetTrackerIsSolved(t), 1) << t;
            solved.back().push_back(app->GetTrackerSolvePos(t));
        }
    }
    for (size_t i = 0; i < zwt.size(); i++) {
        EXPECT_EQ(solved[0][i].x, solved[1][i].x) << i;
        EXPECT_EQ(solved[0][i].y, solved[1][i].y) << i;
        EXPECT_EQ(solved[0][i].z, solved[1][i].z) << i;
        // The first is pinned to the one it is linked to.
        if (i > 0) {
            EXPECT_LT(Length(solved[0][i] - zwt[i]->pos), 1e-3 * Length(zwt[i]->pos)) << i;
        }
    }
}

// A frame whose file is cut short in the middle of the shot cannot be read:
// every tracker is lost at that frame only (its region is unknown, not an
// edge to stop at) and found again on the next one, tracking forward and
// backward, inline and on 8 workers.
TEST_F(RunShotTest, UnreadableFrameIsLostForThatFrameOnly) {
    using namespace shotkit;
    constexpr int W = 320, H = 240, kFrames = 24, kBad = 11;
    ShotKitOptions o;
    o.seed = 17;
    ShotCamera& c = o.cameras[0];
    c.width = W;
    c.last = kFrames - 1;
    c.path.kind = PathKind::Pan;
    c.path.height = 10;
    c.path.sweepDeg = 2;
    o.points.count = 20;
    ShotTruth truth;
    std::string err;
    ASSERT_EQ(BuildSyntheticShot(*app, o, truth, &err), 1) << err;
    TempDir dir;
    FootageOptions fo;
    fo.seed = 3;
    fo.width = W;
    fo.height = H;
    fo.look = FeatureLook::Mix;
    fo.lensGridStep = 32;
    fo.folder = dir.path();
    RenderedFootage footage;
    {
        PoolScope renderPool(8);
        ASSERT_EQ(RenderFootage(truth, fo, footage, &err), 1) << err;
    }
    ASSERT_EQ(AttachFootage(*app, truth, fo, footage, &err), 1) << err;
    const ShInt shot = truth.cameras[0].shot;
    {
        UndoSuspender quiet(app);
        app->SetShotHiRez(shot, 4);
        app->SetShotSupvFilterType(shot, 1);
    }
    std::error_code ec;
    std::filesystem::resize_file(footage.files[size_t(kBad)], 200, ec);
    ASSERT_FALSE(ec) << ec.message();

    const double half = 6, search = 4;
    // Two trackers each way, on features seen whole on every frame.
    std::vector<const FeatureTruth*> used;
    for (const FeatureTruth& ft : footage.features)
        if (used.size() < 4 && SeenWholeThroughout(ft, kFrames, 3 * half, W, H)) used.push_back(&ft);
    ASSERT_EQ(used.size(), 4u);
    for (int threads : {0, 8}) {
        PoolScope pool(threads);
        for (int backward : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << threads << " workers, backward " << backward);
            const int from = backward ? kFrames - 1 : 0, step = backward ? -1 : 1;
            Tab<TkInt> list;
            for (size_t i = size_t(2 * backward); i < size_t(2 * backward + 2); i++) {
                const TkInt t = used[i]->tracker;
                app->ClearTrackerHistory(t);
                app->SetTrackerType(t, kTrackerPattern);
                app->SetTrackerBackward(t, backward);
                app->SetTrackerEnable(t, from, 1);
                app->SetTrackerSizeUVDefault(t, PoinT(2 * half / W, 2 * half / H));
                app->SetTrackerSearchDefault(t, PoinT(2 * search / W, 2 * search / H));
                app->SetTrackerKey(t, from, used[i]->uv[size_t(from)], 1);
                list.Append(t);
            }
            for (int f = from; f >= 0 && f < kFrames; f += step) app->RunTrackers(2, f, &list);
            for (int k = 0; k < list.Count(); k++) {
                const TkInt t = list[k];
                const FeatureTruth& ft = *used[size_t(2 * backward + k)];
                for (int f = 0; f < kFrames; f++) {
                    PoinT uv;
                    double fom = 0;
                    const int status = app->GetTrackerHistory(t, f, uv, fom, 1);
                    if (f == from) continue;
                    if (f == kBad) {
                        EXPECT_EQ(status, kRunLost) << k << " " << f;
                        continue;
                    }
                    ASSERT_EQ(status, kRunFound) << k << " " << f;
                    EXPECT_EQ(app->GetTrackerEnable(t, f), 1) << k << " " << f;
                    const PoinT px((uv.x + 1) * W / 2 - 0.5, (uv.y + 1) * H / 2 - 0.5);
                    EXPECT_LT(std::hypot(px.x - ft.pixel[size_t(f)].x, px.y - ft.pixel[size_t(f)].y), 0.2)
                        << k << " " << f;
                }
            }
        }
    }
}

}  // namespace
}  // namespace corvex::test
