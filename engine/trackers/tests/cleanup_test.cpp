// The tracker clean-up after a solve, on shot-kit orbits whose truth is
// exact and on small hand-made scenes: what each examination finds, what the
// fixes change in the scene, what the report says, and that none of it
// depends on the number of pool threads.

#include "engine/trackers/cleanup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/object_solver.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/node.h"
#include "engine/trackers/cleanup_outliers.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::cleanuptest {

using namespace corvex::shotkit;
using FrameSet = std::set<std::pair<int, int>>;  // (tracker, frame)

// The fixes with every deleting and fixing category off.
constexpr int kNoFixes = 0;

// ---- Settings ----

class CleanupParamsTest : public corvex::test::FreshSceneTest {};

TEST_F(CleanupParamsTest, FactoryValuesMatchThePreferenceDefaults) {
    CleanupParams p;
    p.threshold = 9;
    p.fixes = 1;
    p.Reset();
    EXPECT_EQ(p.threshold, 2.0);
    EXPECT_EQ(p.badFraction, 0.3);
    EXPECT_EQ(p.errorLimit, 2.0);
    EXPECT_EQ(p.minFrames, 6);
    EXPECT_EQ(p.farShift, 5.0);
    EXPECT_EQ(static_cast<uint32_t>(p.fixes), 0xFFFFFEBAu);
    EXPECT_EQ(p.showing, 0);
    // Every bit but 0x1, 0x4, 0x40 and 0x100.
    for (int bit : {kFixBadFrames, kFixFarishMakeFar, kFixSelectedOnly, kFixByDisabling})
        EXPECT_EQ(p.fixes & bit, 0) << bit;
    for (int bit : {kFixFarish, kFixShort, kFixHighError, kFixPercentage, kFixUnsolvedBehind, kFixClearBlips,
                    kFixAutoOnly})
        EXPECT_EQ(p.fixes & bit, bit) << bit;

    // The store's factory preferences are the record's factory values, with
    // the types each preference has.
    CleanupParams fromPrefs;
    fromPrefs.threshold = -1;
    fromPrefs.LoadFromPrefs();
    EXPECT_EQ(fromPrefs.threshold, p.threshold);
    EXPECT_EQ(fromPrefs.badFraction, p.badFraction);
    EXPECT_EQ(fromPrefs.errorLimit, p.errorLimit);
    EXPECT_EQ(fromPrefs.minFrames, p.minFrames);
    EXPECT_EQ(fromPrefs.farShift, p.farShift);
    EXPECT_EQ(fromPrefs.fixes, p.fixes);
    EXPECT_EQ(fromPrefs.showing, p.showing);
    const int types[] = {4, 4, 4, 3, 4, 3, 3};
    for (int i = 0; i < 7; i++) EXPECT_EQ(PrefType(277 + i), types[i]) << 277 + i;
}

TEST_F(CleanupParamsTest, PreferencesAndSceneRoundTrip) {
    CleanupParams a;
    a.threshold = 3.25;
    a.badFraction = 0.45;
    a.errorLimit = 1.5;
    a.minFrames = 11;
    a.farShift = 7.5;
    a.fixes = 0x123;
    a.showing = 0x2A;

    const int undos = prefs->UndoCount();
    a.SaveToPrefs();
    EXPECT_EQ(prefs->UndoCount(), undos);  // no undo step in the preference store
    EXPECT_EQ(PrefD(277), 3.25);
    EXPECT_EQ(PrefD(278), 0.45);
    EXPECT_EQ(PrefD(279), 1.5);
    EXPECT_EQ(PrefI(280), 11);
    EXPECT_EQ(PrefD(281), 7.5);
    EXPECT_EQ(PrefI(282), 0x123);
    EXPECT_EQ(PrefI(283), 0x2A);
    CleanupParams b;
    b.LoadFromPrefs();
    EXPECT_EQ(b.threshold, a.threshold);
    EXPECT_EQ(b.minFrames, a.minFrames);
    EXPECT_EQ(b.fixes, a.fixes);
    EXPECT_EQ(b.showing, a.showing);

    // The scene: attributes 86-92 in field order, then 93 = 1, each write an
    // undo step of the open transaction.
    app->Begin();
    app->SetI(0, kClassScene, kScnCleanupPresent);
    app->Accept("zero");
    app->Begin();
    a.SaveToScene(app);
    EXPECT_EQ(app->GetD(kClassScene, 86), 3.25);
    EXPECT_EQ(app->GetD(kClassScene, 87), 0.45);
    EXPECT_EQ(app->GetD(kClassScene, 88), 1.5);
    EXPECT_EQ(app->GetI(kClassScene, 89), 11);
    EXPECT_EQ(app->GetD(kClassScene, 90), 7.5);
    EXPECT_EQ(app->GetI(kClassScene, 91), 0x123);
    EXPECT_EQ(app->GetI(kClassScene, 92), 0x2A);
    EXPECT_EQ(app->GetI(kClassScene, 93), 1);
    CleanupParams c;
    c.LoadFromScene(app);
    EXPECT_EQ(c.threshold, a.threshold);
    EXPECT_EQ(c.badFraction, a.badFraction);
    EXPECT_EQ(c.errorLimit, a.errorLimit);
    EXPECT_EQ(c.minFrames, a.minFrames);
    EXPECT_EQ(c.farShift, a.farShift);
    EXPECT_EQ(c.fixes, a.fixes);
    EXPECT_EQ(c.showing, a.showing);
    app->Cancel();
    EXPECT_EQ(app->GetI(kClassScene, 93), 0);
    c.LoadFromScene(app);
    EXPECT_EQ(c.fixes, -326);  // the new scene's values, from the factory preferences
}

TEST_F(CleanupParamsTest, ANewSceneTakesThePreferences) {
    CleanupParams a;
    a.threshold = 4.5;
    a.minFrames = 3;
    a.fixes = 0x7;
    a.SaveToPrefs();
    app->NewScene();
    CleanupParams b;
    b.LoadFromScene(app);
    EXPECT_EQ(b.threshold, 4.5);
    EXPECT_EQ(b.minFrames, 3);
    EXPECT_EQ(b.fixes, 0x7);
    EXPECT_EQ(app->GetI(kClassScene, kScnCleanupPresent), 1);
}

// ---- Results ----

TEST(CleanupResultsTest, MergeAddsFrameCountsAndAppendsListsInOrder) {
    CleanupResults a, b;
    a.usedThreshold = 1.5;
    a.validFrames = 10;
    a.unsolvedCount = 1;
    a.behindCount = 2;
    a.badFrameCount = 7;
    a.shortLived.Append(3);
    a.AddBadFrame(3, 4);
    b.usedThreshold = 9;
    b.validFrames = 5;
    b.unsolvedCount = 4;
    b.behindCount = 1;
    b.shortCount = 2;
    b.shortLived.Append(8);
    b.shortLived.Append(9);
    b.farish.Append(5);
    b.highError.Append(6);
    b.badFrameTrackers.Append(8);
    b.unsolvedBehind.Append(7);
    b.AddBadFrame(8, 1);
    b.AddBadFrame(8, 2);
    a.Merge(&b);
    EXPECT_EQ(a.usedThreshold, 1.5);
    EXPECT_EQ(a.validFrames, 15);
    EXPECT_EQ(a.unsolvedCount, 5);
    EXPECT_EQ(a.behindCount, 3);
    EXPECT_EQ(a.badFrameCount, 7);
    EXPECT_EQ(a.shortCount, 0);
    ASSERT_EQ(a.shortLived.Count(), 3);
    EXPECT_EQ(a.shortLived[0], 3);
    EXPECT_EQ(a.shortLived[1], 8);
    EXPECT_EQ(a.shortLived[2], 9);
    ASSERT_EQ(a.badFrames.Count(), 3);
    EXPECT_EQ(a.badFrames[1].tracker, 8);
    EXPECT_EQ(a.badFrames[2].frame, 2);
    EXPECT_EQ(a.farish.Count(), 1);
    EXPECT_EQ(a.highError.Count(), 1);
    EXPECT_EQ(a.badFrameTrackers.Count(), 1);
    EXPECT_EQ(a.unsolvedBehind.Count(), 1);

    a.Clear();
    EXPECT_EQ(a.usedThreshold, 0);
    EXPECT_EQ(a.validFrames + a.unsolvedCount + a.behindCount + a.badFrameCount, 0);
    EXPECT_EQ(a.badFrames.Count() + a.shortLived.Count() + a.farish.Count() + a.highError.Count() +
                  a.badFrameTrackers.Count() + a.unsolvedBehind.Count(),
              0);
}

TEST(CleanupResultsTest, BadFramesGrowByAtLeast256) {
    CleanupResults r;
    r.AddBadFrame(0, 0);
    EXPECT_EQ(r.badFrames.Capacity(), 256);
    for (int i = 1; i < 256; i++) r.AddBadFrame(0, i);
    EXPECT_EQ(r.badFrames.Capacity(), 256);
    r.AddBadFrame(0, 256);
    EXPECT_EQ(r.badFrames.Capacity(), 512);
    while (r.badFrames.Count() < 1000) r.AddBadFrame(1, r.badFrames.Count());
    EXPECT_EQ(r.badFrames.Capacity(), 768 + 288);  // 768 + 3/8 of 768
    EXPECT_EQ(r.badFrames[999].frame, 999);
}

// ---- Solved orbits ----

class CleanupShotTest : public corvex::test::ShotKitSceneTest {
protected:
    void Build(const ShotKitOptions& o) {
        ShotKitSceneTest::Build(o);
        if (HasFatalFailure()) return;
        cam = truth.cameras[0].object;
        // As the automatic run leaves them: made from blips, so not golden.
        UndoSuspender quiet(app);
        for (const TrackerTruth& tt : truth.trackers) app->SetTrackerBlipAndFrame(tt.tracker, 0, 0);
        ids.clear();
        for (const TrackerTruth& tt : truth.trackers) ids.push_back(app->GetTrackerID(tt.tracker));
    }
    // The truth of the trackers still in the scene, renumbered as deletions
    // left them; deleted returns how many of them were outliers.
    ShotTruth Surviving(int* deletedOutliers = nullptr, int* deleted = nullptr) const {
        ShotTruth left = truth;
        left.trackers.clear();
        int outliers = 0, gone = 0;
        for (size_t i = 0; i < truth.trackers.size(); i++) {
            const TkInt t = app->GetTrackerByID(ids[i]);
            if (t < 0) {
                gone++;
                if (truth.trackers[i].outlier) outliers++;
                continue;
            }
            left.trackers.push_back(truth.trackers[i]);
            left.trackers.back().tracker = t;
        }
        if (deletedOutliers) *deletedOutliers = outliers;
        if (deleted) *deleted = gone;
        return left;
    }
    // Moves the stored position of a share of the tracked frames of the world
    // trackers, or of a moving object's (outliers left alone), by pixels in a
    // random direction.
    FrameSet MoveFrames(double share, double pixels, uint64_t seed, int owner = -1) {
        const CameraTruth& ct = truth.cameras[0];
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> uni(0, 1);
        FrameSet moved;
        UndoSuspender quiet(app);
        for (const TrackerTruth& tt : truth.trackers) {
            if (tt.owner != owner || tt.outlier) continue;
            for (int f = ct.first; f <= ct.last; f++) {
                if (!tt.stored[f] || uni(rng) >= share) continue;
                TrackHist h{};
                app->Get(kTypeSnsHist, &h, sizeof h, kClassTracker, tt.tracker, kTkHistory, f);
                const double a = uni(rng) * 2 * M_PI;
                h.u += static_cast<float>(pixels * std::cos(a) * 2 / ct.width);
                h.v += static_cast<float>(pixels * std::sin(a) * 2 * ct.aspect / ct.width);
                app->Set(kTypeSnsHist, &h, sizeof h, kClassTracker, tt.tracker, kTkHistory, f);
                moved.insert({tt.tracker, f});
            }
        }
        return moved;
    }
    // The error in hpix of every valid frame of every solved tracker of the
    // camera, from the solved camera, lens and points by the shot kit's own
    // projection rules (not the clean-up's transform chain). Behind: none.
    std::vector<std::pair<std::pair<int, int>, double>> IndependentErrors() {
        const CameraTruth& ct = truth.cameras[0];
        SolverLensModel model;
        app->GetObjLensModel(cam, 0, model);
        SolverLensEngine lens(model, ct.aspect);
        std::vector<std::pair<std::pair<int, int>, double>> out;
        for (int i = 0, n = app->NTracker(cam); i < n; i++) {
            const TkInt t = app->Tracker(cam, i);
            if (app->GetTrackerIsSolved(t) != 1) continue;
            const Vector p = app->GetTrackerSolvePos(t);
            const bool far = app->GetTrackerGotFar(t) != 0;
            for (int f = ct.first; f <= ct.last; f++) {
                TrackHist h{};
                if (f >= app->GetCount(kClassTracker, t, kTkHistory)) break;
                app->Get(kTypeSnsHist, &h, sizeof h, kClassTracker, t, kTkHistory, f);
                if (!(h.status & TrackValid)) continue;
                Transform pose;
                if (!app->GetObjSolveTrans(cam, f, pose)) continue;
                double fov = 0;
                app->GetObjFOV(cam, f, fov);
                const Vector c = WorldToCamera(pose, p, far);
                const double F = 1 / std::tan(fov / 2);
                const double qz = -c.z;
                if (qz <= 0) continue;
                const PoinT ideal(F * c.x / qz, -F * ct.aspect * c.y / qz);
                const PoinT d = lens.LensApply(ideal, F, nullptr);
                const double du = h.u - d.x, dv = (h.v - d.y) / ct.aspect;
                out.push_back({{t, f}, ct.width * 0.5 * std::sqrt(du * du + dv * dv)});
            }
        }
        return out;
    }
    // Every valid key of the solved trackers.
    FrameSet ValidKeys() {
        FrameSet out;
        for (const TrackerTruth& tt : truth.trackers)
            for (int f = truth.cameras[0].first; f <= truth.cameras[0].last; f++) {
                TrackHist h{};
                if (f >= app->GetCount(kClassTracker, tt.tracker, kTkHistory)) break;
                app->Get(kTypeSnsHist, &h, sizeof h, kClassTracker, tt.tracker, kTkHistory, f);
                if (h.status & TrackValid) out.insert({tt.tracker, f});
            }
        return out;
    }
    static FrameSet Listed(const CleanupResults& r) {
        FrameSet s;
        for (const CleanupBadFrame& b : r.badFrames) s.insert({b.tracker, b.frame});
        return s;
    }

    std::vector<RUID> ids;  // of truth.trackers, as built
};

ShotKitOptions SmallOrbit(double noise, int frames = 40, int points = 60) {
    ShotKitOptions o = OrbitShot(frames, points, noise);
    return o;
}

TEST_F(CleanupShotTest, AnHpixThresholdListsExactlyTheMovedFrames) {
    Build(SmallOrbit(0.3));
    Pool(8);
    ASSERT_EQ(Solve(), 1) << Log();
    const FrameSet moved = MoveFrames(0.02, 5, 7);
    ASSERT_GT(moved.size(), 30u);
    for (int threads : {0, 1, 8}) {
        SCOPED_TRACE(threads);
        Pool(threads);
        Cleanup c(app);
        c.params.Reset();
        c.params.fixes = (c.params.fixes & ~kFixPercentage) | kFixBadFrames;
        c.params.threshold = 2.5;
        ASSERT_EQ(c.Examine(cam), 1);
        EXPECT_EQ(c.results.usedThreshold, 2.5);
        EXPECT_EQ(Listed(c.results), moved);
        EXPECT_EQ(c.results.badFrameCount, static_cast<int>(moved.size()));
        // A tracker's pairs come together and in frame order.
        for (int i = 1; i < c.results.badFrames.Count(); i++) {
            const CleanupBadFrame& a = c.results.badFrames[i - 1];
            const CleanupBadFrame& b = c.results.badFrames[i];
            if (a.tracker == b.tracker) {
                EXPECT_LT(a.frame, b.frame);
            }
        }
        std::set<int> withBad;
        for (const auto& m : moved) withBad.insert(m.first);
        std::set<int> listed(c.results.badFrameTrackers.begin(), c.results.badFrameTrackers.end());
        EXPECT_EQ(listed, withBad);
        EXPECT_EQ(c.results.unsolvedBehind.Count(), 0);
        EXPECT_EQ(c.TrackersToDelete().Count(), 0);  // nothing short, high-error or far-ish
    }
}

// An anamorphic lens whose parameters are keyed is read frame by frame, the
// shot's squeeze with it: the exact tracks of a squeezed shot, measured
// through the true path and lens, have no frame off by a pixel.
TEST_F(CleanupShotTest, AKeyedAnamorphicLensKeepsTheShotsSqueeze) {
    ShotKitOptions o = SmallOrbit(0);
    ShotLens& lens = o.cameras[0].lens;
    lens.lensMode = 0;
    lens.squeeze = 2;
    for (int type : {3, 5}) {
        SCOPED_TRACE(type);
        lens.type = type;
        if (type == 3)
            lens.adv = {0.06, 0.01, 0.004, 0, 0, 0, 0, 0, 0, 0.04, -0.01, 0.003};
        else
            lens.adv = {0.06, 0.01, 0.004};
        Build(o);
        if (HasFatalFailure()) return;
        const CameraTruth& ct = truth.cameras[0];
        {
            UndoSuspender quiet(app);
            for (int f = ct.first; f <= ct.last; f++) app->SetObjSolveTrans(cam, f, ct.pose[f], 2, 0);
            for (const TrackerTruth& tt : truth.trackers) app->SetTrackerSolvePos(tt.tracker, tt.pos, 1);
            // Keyed at both ends, and a hair off after the shot: animated, the
            // same lens on every frame.
            for (int f : {ct.first, ct.last}) app->SetObjAdvLensParm(0, cam, f, lens.adv[0]);
            app->SetObjAdvLensParm(0, cam, ct.last + 1000, lens.adv[0] + 1e-9);
        }
        ASSERT_EQ(app->ObjHasAnimatedAdvLensDistortion(cam), 1);
        ASSERT_EQ(app->GetShotSqueeze(ct.shot), 2);
        Cleanup c(app);
        c.params.Reset();
        c.params.fixes = (c.params.fixes & ~kFixPercentage) | kFixBadFrames;
        c.params.threshold = 1;
        ASSERT_EQ(c.Examine(cam), 1);
        EXPECT_EQ(c.results.badFrameCount, 0);
    }
}

// A moving object's trackers are judged through the object's path and its
// camera's.
TEST_F(CleanupShotTest, AMovingObjectsMovedFramesAreFound) {
    ShotKitOptions o = SmallOrbit(0.3);
    MovingObject m;
    m.points = 24;
    m.halfSize = Vector{10, 10, 10};
    m.start = Vector{-20, 0, 10};
    m.end = Vector{20, 10, 10};
    o.objects.push_back(m);
    Build(o);
    Pool(8);
    ASSERT_EQ(Solve(), 1) << Log();
    const Pint obj = truth.objects[0].object;
    const FrameSet moved = MoveFrames(0.03, 5, 11, 0);
    ASSERT_GT(moved.size(), 10u);
    Cleanup c(app);
    c.params.Reset();
    c.params.fixes = (c.params.fixes & ~kFixPercentage) | kFixBadFrames;
    c.params.threshold = 2.5;
    ASSERT_EQ(c.Examine(obj), 1);
    EXPECT_EQ(c.shot, truth.cameras[0].shot);
    EXPECT_EQ(Listed(c.results), moved);
    EXPECT_EQ(c.results.unsolvedBehind.Count(), 0);
    EXPECT_EQ(c.results.farishCount, 0);
}

// Factory settings: 2 % of the frames by the histogram of 0.05 hpix bins.
// The threshold is recomputed here from errors of an independent projection.
TEST_F(CleanupShotTest, FactoryPercentageFollowsTheHistogramRule) {
    Build(SmallOrbit(0.5));
    Pool(8);
    ASSERT_EQ(Solve(), 1) << Log();
    MoveFrames(0.01, 3, 9);
    std::vector<std::pair<std::pair<int, int>, double>> errors = IndependentErrors();
    std::vector<double> sorted;
    for (const auto& e : errors) sorted.push_back(e.second);
    std::sort(sorted.rbegin(), sorted.rend());
    const double quota = std::nearbyint(sorted.size() * 2.0 * 0.01);
    const double expected = std::floor(sorted[static_cast<size_t>(quota)] * 20) / 20;

    Cleanup c(app);
    c.params.Reset();
    ASSERT_EQ(c.Examine(cam), 1);
    std::printf("frames %d, threshold %.2f hpix, %d bad frames (%.2f %%)\n", c.results.validFrames,
                c.results.usedThreshold, c.results.badFrameCount,
                100.0 * c.results.badFrameCount / c.results.validFrames);
    EXPECT_EQ(c.results.validFrames, static_cast<int>(errors.size()));
    EXPECT_DOUBLE_EQ(c.results.usedThreshold, expected);
    EXPECT_GT(c.results.badFrameCount, quota);
    EXPECT_LT(c.results.badFrameCount, quota * 1.5);
    // The bad frames are those above the threshold (errors within rounding
    // of it left out of the comparison).
    const FrameSet listed = Listed(c.results);
    int compared = 0;
    for (const auto& e : errors) {
        if (std::fabs(e.second - expected) < 1e-9) continue;
        EXPECT_EQ(listed.count(e.first) == 1, e.second > expected) << e.first.first << " " << e.first.second;
        compared++;
    }
    EXPECT_GT(compared, 0);
    // Bad frames are not fixed under the factory settings, yet their trackers are listed.
    EXPECT_GT(c.results.badFrameTrackers.Count(), 0);
    RString report;
    c.ReportString(report);
    EXPECT_EQ(std::string(static_cast<const char*>(report)).find("bad frames"), std::string::npos);

    c.params.threshold = 100;  // the quota is every frame: the running sum never exceeds it
    ASSERT_EQ(c.Examine(cam), 1);
    EXPECT_EQ(c.results.usedThreshold, 0);
    EXPECT_EQ(c.results.badFrameCount, c.results.validFrames);

    // A percentage that is no number (a damaged scene's setting) judges no
    // frame, as an hpix threshold of no number does. As a quota it was never
    // exceeded either: every frame was bad, every tracker high-error, and the
    // solve's automatic clean-up deleted them all.
    c.params.threshold = std::numeric_limits<double>::quiet_NaN();
    ASSERT_EQ(c.Examine(cam), 1);
    EXPECT_EQ(c.results.badFrameCount, 0);
    const int highError = c.results.highErrorCount;
    EXPECT_LT(highError, app->NTracker(cam) / 10);
    c.params.fixes &= ~kFixPercentage;
    ASSERT_EQ(c.Examine(cam), 1);
    EXPECT_EQ(c.results.badFrameCount, 0);
    EXPECT_EQ(c.results.highErrorCount, highError);
}

// Outliers at 40 px and 2 % of frames moved by 5 px before the solve. The
// scene's automatic clean-up after its first solve deletes the high-error
// trackers (the outliers) and refines; a second clean-up in hpix fixes the
// bad frames, and a last solve lands at the noise floor, which the same shot
// solved without clean-up misses.
TEST_F(CleanupShotTest, CleanupAndResolveReachTheNoiseFloor) {
    ShotKitOptions o = SmallOrbit(0.3, 40, 60);
    o.outlierFraction = 0.05;
    o.outlierPixels = 40;
    Pool(8);
    SolveCheck plain, cleaned;
    double floor = 0;
    for (int clean : {0, 1}) {
        SCOPED_TRACE(clean);
        Build(o);
        const FrameSet moved = MoveFrames(0.02, 5, 3);
        // The floor: stored against exact positions where the clean-up is to leave them.
        double sum = 0;
        long n = 0;
        const CameraTruth& ct = truth.cameras[0];
        for (const TrackerTruth& tt : truth.trackers) {
            if (tt.outlier) continue;
            for (int f = ct.first; f <= ct.last; f++) {
                if (!tt.stored[f] || moved.count({tt.tracker, f})) continue;
                const double dx = (tt.observed[f].x - tt.exact[f].x) * ct.width / 2;
                const double dy = (tt.observed[f].y - tt.exact[f].y) * ct.width / (2 * ct.aspect);
                sum += dx * dx + dy * dy;
                n++;
            }
        }
        floor = std::sqrt(sum / n);
        CleanupParams p;
        p.Reset();
        // A first solve pulled by the outliers leaves good trackers at 1-3 hpix.
        p.errorLimit = 10;
        if (clean) {
            app->SetI(1, kClassScene, kScnAutoCleanup);
            p.SaveToScene(app);
            app->initialSolve = 1;
        }
        ASSERT_EQ(Solve(), 1) << Log();
        if (clean) {
            EXPECT_NE(Log().find("Tracker cleanup:"), std::string::npos) << Log();
            p.fixes = (p.fixes & ~kFixPercentage) | kFixBadFrames;
            p.threshold = 2.5;
            p.SaveToScene(app);
            RString report;
            app->Begin();
            app->CleanupWithoutUI(cam, report);
            app->Accept("Clean up trackers");
            std::printf("second clean-up:\n%s", static_cast<const char*>(report));
            ASSERT_EQ(Solve(), 1) << Log();
        }
        SolveCheck& c = clean ? cleaned : plain;
        int outliersGone = 0, gone = 0;
        const ShotTruth left = Surviving(&outliersGone, &gone);
        ASSERT_EQ(CheckCameraSolve(*app, left, 0, c), 1);
        std::printf(
            "%s: rms %.4f hpix (floor %.4f), centres max %.3g of %.4g; %d trackers deleted, %d "
            "of them outliers\n",
            clean ? "cleaned" : "plain", c.rmsHpix, floor, c.maxCentre / c.sceneSize, c.sceneSize, gone,
            outliersGone);
        if (clean) {
            int outliers = 0;
            for (const TrackerTruth& tt : truth.trackers) outliers += tt.outlier;
            EXPECT_EQ(outliersGone, outliers);
            EXPECT_EQ(gone, outliersGone);
            EXPECT_LE(c.rmsHpix, 1.2 * floor);
            EXPECT_LT(c.maxCentre, 1e-3 * c.sceneSize);
        }
    }
    EXPECT_GT(plain.rmsHpix, 1.2 * floor);
}

// ---- Edge cases on one solved orbit ----

class CleanupEdgeTest : public CleanupShotTest {
protected:
    void SetUp() override {
        CleanupShotTest::SetUp();
        ShotKitOptions o = SmallOrbit(0.3);
        o.points.farCount = 4;
        Build(o);
        Pool(8);
        ASSERT_EQ(Solve(), 1) << Log();
        Pool(0);
        for (const TrackerTruth& tt : truth.trackers) {
            bool all = !tt.far && !tt.outlier;
            for (int f = 0; f <= truth.cameras[0].last && all; f++) all = tt.stored[f] != 0;
            if (all) full.push_back(tt.tracker);
        }
        ASSERT_GE(full.size(), 16u);
    }
    // Keeps the stored TrackValid of t on frames first..first+count-1 only.
    void KeepValid(TkInt t, int first, int count) {
        UndoSuspender quiet(app);
        for (int f = 0; f <= truth.cameras[0].last; f++) {
            TrackHist h{};
            app->Get(kTypeSnsHist, &h, sizeof h, kClassTracker, t, kTkHistory, f);
            if (f >= first && f < first + count) continue;
            h.status &= ~TrackValid;
            app->Set(kTypeSnsHist, &h, sizeof h, kClassTracker, t, kTkHistory, f);
        }
    }
    // Moves t's stored position at f by 50 px: a certain bad frame.
    void Spoil(TkInt t, int f) {
        UndoSuspender quiet(app);
        TrackHist h{};
        app->Get(kTypeSnsHist, &h, sizeof h, kClassTracker, t, kTkHistory, f);
        h.u += static_cast<float>(50.0 * 2 / truth.cameras[0].width);
        app->Set(kTypeSnsHist, &h, sizeof h, kClassTracker, t, kTkHistory, f);
    }
    uint32_t Stored(TkInt t, int f) {
        TrackHist h{};
        app->Get(kTypeSnsHist, &h, sizeof h, kClassTracker, t, kTkHistory, f);
        return h.status;
    }
    // hpix mode at 2.5 with nothing fixed or deleted unless asked.
    static CleanupParams Hpix(int fixes = kNoFixes) {
        CleanupParams p;
        p.Reset();
        p.fixes = fixes;
        p.threshold = 2.5;
        p.errorLimit = 1e9;
        return p;
    }
    static bool In(const Tab<TkInt>& list, TkInt t) {
        return std::find(list.begin(), list.end(), t) != list.end();
    }
    static std::vector<int> Sorted(const Tab<TkInt>& list) {
        std::vector<int> v(list.begin(), list.end());
        std::sort(v.begin(), v.end());
        return v;
    }
    std::vector<int> Deleted(const std::vector<RUID>& before) const {
        std::vector<int> gone;
        for (size_t i = 0; i < before.size(); i++)
            if (app->GetTrackerByID(before[i]) < 0) gone.push_back(static_cast<int>(i));
        return gone;
    }
    std::vector<RUID> AllIds() const {
        std::vector<RUID> v;
        for (TkInt t = 0; t < app->TNTracker(); t++) v.push_back(app->GetTrackerID(t));
        return v;
    }
    std::vector<TkInt> full;  // world trackers tracked on every frame
};

// Short-lived: fewer than minFrames frames that are not bad. High-error: a bad
// share of at least badFraction, or a stored error of at least errorLimit.
// The report counts each deleted tracker once, on its first line.
TEST_F(CleanupEdgeTest, ShortLivedAndHighErrorBoundaries) {
    struct Row {
        int valid, bad;
        double storedError;  // hpix; 0 keeps the solve's
        bool isShort, high;
    } rows[] = {
        {6, 0, 0, false, false},      // exactly minFrames good frames
        {5, 0, 0, true, false},       // one fewer
        {10, 3, 0, false, true},      // 3 / 10 == badFraction
        {10, 2, 0, false, false},     //
        {10, 4, 0, false, true},      // 6 frames left that are not bad
        {5, 2, 0, true, true},        // both: deleted once, reported once
        {3, 3, 0, true, true},        // no good frame
        {40, 0, 3.0, false, true},    // stored error == errorLimit
        {40, 0, 2.99, false, false},  // just below
    };
    CleanupParams p = Hpix(kFixShort | kFixHighError);
    p.errorLimit = 3.0;
    const int rowCount = static_cast<int>(sizeof rows / sizeof rows[0]);
    for (int i = 0; i < rowCount; i++) {
        const TkInt t = full[i];
        KeepValid(t, 0, rows[i].valid);
        for (int k = 0; k < rows[i].bad; k++) Spoil(t, k);
        if (rows[i].storedError > 0) app->SetTrackerError(t, rows[i].storedError / 960.0);
    }
    Cleanup c(app);
    c.params = p;
    ASSERT_EQ(c.Examine(cam), 1);
    ASSERT_EQ(c.halfWidth, 960.0);
    int expectShort = 0, expectHigh = 0, expectHighOnly = 0;
    for (int i = 0; i < rowCount; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(In(c.results.shortLived, full[i]), rows[i].isShort);
        EXPECT_EQ(In(c.results.highError, full[i]), rows[i].high);
        EXPECT_EQ(In(c.results.badFrameTrackers, full[i]), rows[i].bad > 0);
        expectShort += rows[i].isShort;
        expectHigh += rows[i].high;
        expectHighOnly += rows[i].high && !rows[i].isShort;
    }
    EXPECT_EQ(c.results.shortCount, expectShort);
    EXPECT_EQ(c.results.highErrorCount, expectHigh);
    EXPECT_EQ(c.results.shortLived.Count(), expectShort);  // nothing else of the shot is short

    const Tab<int> doomed = c.TrackersToDelete();
    EXPECT_EQ(doomed.Count(), expectShort + expectHighOnly);
    for (int i = 1; i < doomed.Count(); i++) EXPECT_LT(doomed[i - 1], doomed[i]);
    RString report;
    c.ReportString(report);
    char want[200];
    std::snprintf(want, sizeof want, "Deleted %d short-lived trackers\nDeleted %d high-error trackers\n",
                  expectShort, expectHighOnly);
    EXPECT_EQ(std::string(static_cast<const char*>(report)), want);
    const std::vector<RUID> before = AllIds();
    c.Fix();
    EXPECT_EQ(static_cast<int>(Deleted(before).size()), expectShort + expectHighOnly);
    EXPECT_EQ(Deleted(before), std::vector<int>(doomed.begin(), doomed.end()));
}

// A solve pulled off by outliers leaves its sound trackers above the total
// error limit as well: the limit takes the outliers and keeps the rest (the
// best by error), and the report says how many it kept.
TEST_F(CleanupEdgeTest, TotalErrorLimitKeepsTheSoundTrackersOfAPulledSolve) {
    std::vector<TkInt> solved, outliers;
    for (TkInt t = 0; t < app->TNTracker(); t++)
        if (app->GetTrackerIsSolved(t) == 1) solved.push_back(t);
    ASSERT_GE(solved.size(), 16u);
    {
        UndoSuspender quiet(app);
        for (size_t i = 0; i < solved.size(); i++) {
            const bool outlier = i % 5 == 0;
            app->SetTrackerError(solved[i], (outlier ? 40.0 : 2.5 + 0.01 * i) / 960.0);
            if (outlier) outliers.push_back(solved[i]);
        }
    }
    Cleanup c(app);
    c.params = Hpix(kFixHighError);
    c.params.errorLimit = 2.0;
    ASSERT_EQ(c.Examine(cam), 1);
    EXPECT_EQ(c.results.highErrorCount, static_cast<int>(solved.size()));
    const Tab<int> doomed = c.TrackersToDelete();
    EXPECT_EQ(std::vector<int>(doomed.begin(), doomed.end()),
              std::vector<int>(outliers.begin(), outliers.end()));
    EXPECT_EQ(c.results.spared.Count(), static_cast<int>(solved.size() - outliers.size()));
    RString report;
    c.ReportString(report);
    char want[200];
    std::snprintf(
        want, sizeof want,
        "Deleted %d high-error trackers\nKept %d high-error trackers the solve needs, the best by error\n",
        static_cast<int>(outliers.size()), static_cast<int>(solved.size() - outliers.size()));
    EXPECT_EQ(std::string(static_cast<const char*>(report)), want);
    const std::vector<RUID> before = AllIds();
    c.Fix();
    EXPECT_EQ(Deleted(before).size(), outliers.size());
}

TEST_F(CleanupEdgeTest, FarTrackersAreNeverFarish) {
    std::vector<TkInt> far;
    for (const TrackerTruth& tt : truth.trackers)
        if (tt.far) far.push_back(tt.tracker);
    ASSERT_EQ(far.size(), 4u);
    for (TkInt t : far) ASSERT_EQ(app->GetTrackerGotFar(t), 1);
    const TkInt noGood = full[0];
    KeepValid(noGood, 0, 8);
    for (int f = 0; f < 8; f++) Spoil(noGood, f);

    Cleanup c(app);
    c.params = Hpix();
    ASSERT_EQ(c.Examine(cam), 1);
    EXPECT_EQ(c.results.farishCount, 0);  // a 90-degree orbit moves every point enough

    c.params.farShift = 1e9;
    ASSERT_EQ(c.Examine(cam), 1);
    for (TkInt t : far) EXPECT_FALSE(In(c.results.farish, t)) << t;
    EXPECT_FALSE(In(c.results.farish, noGood));
    EXPECT_EQ(c.results.farishCount, c.solved.Count() - 4 - 1);

    // Make-far without the far-ish bit: nothing made far or deleted, no line.
    c.params.fixes = kFixFarishMakeFar;
    EXPECT_EQ(c.TrackersToDelete().Count(), 0);
    RString report;
    c.ReportString(report);
    EXPECT_EQ(std::string(static_cast<const char*>(report)), "");
    c.Fix();
    EXPECT_EQ(app->GetTrackerWantFar(full[1]), 0);

    // Both bits: made far, and a far-ish tracker deleted as short-lived is
    // reported as deleted, not as made far.
    c.params.fixes = kFixFarish | kFixFarishMakeFar | kFixShort;
    c.params.minFrames = 39;
    KeepValid(full[2], 0, 20);
    ASSERT_EQ(c.Examine(cam), 1);
    ASSERT_TRUE(In(c.results.farish, full[2]));
    ASSERT_TRUE(In(c.results.shortLived, full[2]));
    const int shortOnes = c.results.shortCount;
    report = "";
    c.ReportString(report);
    char want[200];
    int farAndKept = 0;
    for (TkInt t : c.results.farish) farAndKept += !In(c.results.shortLived, t);
    std::snprintf(want, sizeof want, "Deleted %d short-lived trackers\nMade %d far-ish trackers far\n",
                  shortOnes, farAndKept);
    EXPECT_EQ(std::string(static_cast<const char*>(report)), want);
    const RUID kept = app->GetTrackerID(full[1]);
    c.Fix();
    EXPECT_EQ(app->GetTrackerWantFar(app->GetTrackerByID(kept)), 1);
}

// Unsolved trackers come first, then trackers never in front of the camera;
// frames the solve did not reach are no evidence either way.
TEST_F(CleanupEdgeTest, BehindUnsolvedAndUnsolvedFrames) {
    const TkInt behind = full[0], unsolved = full[1], gap = full[2];
    // Far back along the cameras' mean viewing direction: behind every one of them.
    Vector ahead;
    Transform first, mid, last;
    for (int f = 0; f <= truth.cameras[0].last; f++) {
        Transform pose;
        ASSERT_TRUE(app->GetObjSolveTrans(cam, f, pose));
        ahead = ahead - pose.Row(2);  // cameras look down their -z axis
    }
    ASSERT_TRUE(app->GetObjSolveTrans(cam, 0, first));
    ASSERT_TRUE(app->GetObjSolveTrans(cam, 20, mid));
    ASSERT_TRUE(app->GetObjSolveTrans(cam, truth.cameras[0].last, last));
    const double span = Length(last.Offset() - first.Offset());
    {
        UndoSuspender quiet(app);
        app->SetTrackerSolvePos(behind, mid.Offset() - Normalized(ahead) * (10 * span), 1);
        app->SetTrackerSolvePos(unsolved, Vector(), 0);
        for (int f = 10; f < 20; f++) app->SetObjSolveTrans(cam, f, Transform(), kKeyNoValue, 0);
    }
    KeepValid(gap, 10, 10);

    Cleanup c(app);
    c.params.Reset();
    ASSERT_EQ(c.Examine(cam), 1);
    for (int f = 10; f < 20; f++) ASSERT_EQ(c.frameSolved[f], 0) << f;
    ASSERT_EQ(c.results.unsolvedBehind.Count(), 2);
    EXPECT_EQ(c.results.unsolvedBehind[0], unsolved);
    EXPECT_EQ(c.results.unsolvedBehind[1], behind);
    EXPECT_EQ(c.results.unsolvedCount, 1);
    EXPECT_EQ(c.results.behindCount, 1);
    EXPECT_FALSE(In(c.results.badFrameTrackers, behind));
    // Every valid frame of the solved trackers counts, the behind ones and the unreached ones too.
    int valid = 0;
    for (int i = 0; i < app->NTracker(cam); i++) {
        const TkInt t = app->Tracker(cam, i);
        if (app->GetTrackerIsSolved(t) != 1) continue;
        for (int f = 0; f <= truth.cameras[0].last; f++) valid += (Stored(t, f) & TrackValid) != 0;
    }
    EXPECT_EQ(c.results.validFrames, valid);
    for (const Tab<TkInt>* list :
         {&c.results.shortLived, &c.results.highError, &c.results.farish, &c.results.badFrameTrackers})
        EXPECT_FALSE(In(*list, gap));

    RString report;
    c.ReportString(report);
    EXPECT_EQ(std::string(static_cast<const char*>(report)),
              "Deleted 2 unsolved/behind trackers\n"
              "Deleted 0 short-lived trackers\n"
              "Deleted 0 high-error trackers\n"
              "Deleted 0 far-ish trackers\n"
              "Blips cleared (can't Peel or Add Many after this)\n");
    const std::vector<RUID> before = AllIds();
    c.Fix();
    EXPECT_EQ(Deleted(before), (std::vector<int>{std::min(behind, unsolved), std::max(behind, unsolved)}));
}

// Disabling a bad frame leaves a one-frame gap where the tracker goes on in
// its tracking direction, and switches it off for good on the shot's end;
// a locked tracker is unlocked only while it is patched.
TEST_F(CleanupEdgeTest, BadFramePatchesByDisabling) {
    const int last = truth.cameras[0].last;
    const TkInt forward = full[0], backward = full[1], locked = full[2];
    {
        UndoSuspender quiet(app);
        app->SetTrackerBackward(backward, 1);
        app->SetTrackerEnable(backward, last, 1);  // on from the end back
        app->SetTrackerKey(locked, 15, app->GetTrackerPos(locked, 15, 1), 1);
        app->SetTrackerDone(locked, 1);
    }
    ASSERT_GE(app->TrackerKeyIdx(locked, 15, nullptr), 0);
    for (int f : {20, last}) Spoil(forward, f);
    Spoil(backward, 20);
    Spoil(locked, 15);
    ASSERT_EQ(app->GetTrackerEnable(backward, 19), 1);

    Cleanup c(app);
    c.params = Hpix(kFixBadFrames | kFixByDisabling);
    ASSERT_EQ(c.Examine(cam), 1);
    ASSERT_EQ(c.results.badFrameCount, 4);
    c.Fix();
    EXPECT_EQ(app->GetTrackerEnable(forward, 19), 1);
    EXPECT_EQ(app->GetTrackerEnable(forward, 20), 0);
    EXPECT_EQ(app->GetTrackerEnable(forward, 21), 1);
    EXPECT_EQ(app->GetTrackerEnable(forward, last - 1), 1);
    EXPECT_EQ(app->GetTrackerEnable(forward, last), 0);
    EXPECT_EQ(Stored(forward, 20), static_cast<uint32_t>(TrackProcessed));
    EXPECT_EQ(Stored(forward, last), static_cast<uint32_t>(TrackProcessed));
    EXPECT_EQ(app->GetTrackerEnable(backward, 21), 1);
    EXPECT_EQ(app->GetTrackerEnable(backward, 20), 0);
    EXPECT_EQ(app->GetTrackerEnable(backward, 19), 1);
    EXPECT_EQ(app->GetTrackerDone(locked), 1);
    EXPECT_EQ(Stored(locked, 15), static_cast<uint32_t>(TrackProcessed));
    EXPECT_LT(app->TrackerKeyIdx(locked, 15, nullptr), 0);
    EXPECT_EQ(app->GetTrackerEnable(locked, 16), 1);
    // Nothing else of them changed.
    EXPECT_NE(Stored(forward, 19) & TrackValid, 0u);
    EXPECT_NE(Stored(locked, 14) & TrackValid, 0u);
}

// Clearing instead keeps the status bits other than valid and keyed, and
// leaves the enables alone.
TEST_F(CleanupEdgeTest, BadFramePatchesByClearing) {
    const TkInt t = full[3];
    const uint32_t before = Stored(t, 12);
    Spoil(t, 12);
    Cleanup c(app);
    c.params = Hpix(kFixBadFrames);
    ASSERT_EQ(c.Examine(cam), 1);
    ASSERT_EQ(c.results.badFrameCount, 1);
    PoinT uv = app->GetTrackerPos(t, 12, 1);
    c.Fix();
    EXPECT_EQ(Stored(t, 12), (before | TrackEnabled) & ~(TrackValid | TrackKeyed));
    EXPECT_EQ(app->GetTrackerEnable(t, 12), 1);
    EXPECT_EQ(app->GetTrackerPos(t, 12, 1).x, uv.x);  // the position is kept
    ASSERT_EQ(c.Examine(cam), 1);
    EXPECT_EQ(c.results.badFrameCount, 0);
}

// Without pool threads, with one and with eight: the same findings, the
// lists in another order at most, and the same trackers to delete.
TEST_F(CleanupEdgeTest, ThreadCountsFindTheSame) {
    for (int i = 0; i < 12; i++) {
        KeepValid(full[i], 0, 3 + i);
        for (int k = 0; k < i % 4; k++) Spoil(full[i], k);
    }
    for (int i = 12; i < 16; i++) app->SetTrackerError(full[i], 5.0 / 960);
    struct Found {
        double threshold;
        int valid, bad, unsolved, behind;
        std::vector<int> badFrames, lists[5], doomed;
    };
    std::vector<Found> found;
    for (int threads : {0, 1, 8}) {
        SCOPED_TRACE(threads);
        Pool(threads);
        Cleanup c(app);
        c.params.Reset();
        c.params.threshold = 3;  // percent
        ASSERT_EQ(c.Examine(cam), 1);
        Found f{c.results.usedThreshold,
                c.results.validFrames,
                c.results.badFrameCount,
                c.results.unsolvedCount,
                c.results.behindCount,
                {},
                {},
                {}};
        for (const CleanupBadFrame& b : c.results.badFrames)
            f.badFrames.push_back(b.tracker * 1000 + b.frame);
        std::sort(f.badFrames.begin(), f.badFrames.end());
        const Tab<TkInt>* lists[5] = {&c.results.badFrameTrackers, &c.results.farish, &c.results.shortLived,
                                      &c.results.highError, &c.results.unsolvedBehind};
        for (int k = 0; k < 5; k++) f.lists[k] = Sorted(*lists[k]);
        const Tab<int> doomed = c.TrackersToDelete();
        f.doomed.assign(doomed.begin(), doomed.end());
        found.push_back(f);
        if (threads == 0) {
            // Short: the first four; high-error: three by their bad share
            // (one of them short too) and four by their stored error.
            EXPECT_EQ(f.doomed.size(), 9u);
            // In tracker order without threads.
            for (int k = 1; k < c.results.shortLived.Count(); k++)
                EXPECT_LT(c.results.shortLived[k - 1], c.results.shortLived[k]);
        }
    }
    for (size_t i = 1; i < found.size(); i++) {
        EXPECT_EQ(found[i].threshold, found[0].threshold);
        EXPECT_EQ(found[i].valid, found[0].valid);
        EXPECT_EQ(found[i].bad, found[0].bad);
        EXPECT_EQ(found[i].unsolved, found[0].unsolved);
        EXPECT_EQ(found[i].behind, found[0].behind);
        EXPECT_EQ(found[i].badFrames, found[0].badFrames);
        for (int k = 0; k < 5; k++) EXPECT_EQ(found[i].lists[k], found[0].lists[k]) << k;
        EXPECT_EQ(found[i].doomed, found[0].doomed);
    }
}

// The scene's clean-up: the report written first says what the fixes then
// do, the settings go back to the scene, no transaction is opened, and a
// second run starts afresh without the trackers the first deleted.
TEST_F(CleanupEdgeTest, CleanupWithoutUIReportsFixesAndStoresTheSettings) {
    KeepValid(full[0], 0, 4);  // short-lived
    KeepValid(full[1], 0, 3);
    Spoil(full[2], 7);
    Spoil(full[3], 8);
    CleanupParams p = Hpix(kFixBadFrames | kFixShort | kFixHighError | kFixUnsolvedBehind | kFixFarish |
                           kFixClearBlips | kFixAutoOnly);
    p.errorLimit = 2;
    app->Begin();
    p.SaveToScene(app);
    app->SetI(0, kClassScene, kScnCleanupPresent);
    app->Accept("settings");
    const int undos = app->UndoCount();
    const std::vector<RUID> before = AllIds();
    RString report;
    ASSERT_EQ(app->transState, 0);
    EXPECT_EQ(app->CleanupWithoutUI(cam, report), 1);
    EXPECT_EQ(app->transState, 0);
    EXPECT_EQ(app->UndoCount(), undos);
    app->Accept("Clean up trackers");  // the caller's step
    EXPECT_EQ(app->UndoCount(), undos + 1);
    EXPECT_EQ(std::string(static_cast<const char*>(report)),
              "Deleted 0 unsolved/behind trackers\n"
              "Deleted 2 short-lived trackers\n"
              "Deleted 0 high-error trackers\n"
              "Deleted 0 far-ish trackers\n"
              "Deleted 2 bad frames (0.1%)\n"
              "Blips cleared (can't Peel or Add Many after this)\n");
    EXPECT_EQ(Deleted(before), (std::vector<int>{full[0], full[1]}));
    EXPECT_EQ(app->GetI(kClassScene, kScnCleanupPresent), 1);
    CleanupParams back;
    back.LoadFromScene(app);
    EXPECT_EQ(back.fixes, p.fixes);
    EXPECT_EQ(back.threshold, 2.5);
    const TkInt moved = app->GetTrackerByID(before[full[2]]);
    EXPECT_EQ(app->GetTrackerOutcome(moved, 7) & TrackValid, 0);

    report = "";
    app->Begin();
    EXPECT_EQ(app->CleanupWithoutUI(cam, report), 1);
    app->Accept("Clean up trackers");
    EXPECT_EQ(std::string(static_cast<const char*>(report)),
              "Deleted 0 unsolved/behind trackers\n"
              "Deleted 0 short-lived trackers\n"
              "Deleted 0 high-error trackers\n"
              "Deleted 0 far-ish trackers\n"
              "Deleted 0 bad frames (0.0%)\n"
              "Blips cleared (can't Peel or Add Many after this)\n");
    EXPECT_EQ(app->TNTracker(), static_cast<int>(before.size()) - 2);

    // Inside the caller's transaction, which a cancel undoes whole.
    KeepValid(app->GetTrackerByID(before[full[4]]), 0, 2);
    const int count = app->TNTracker();
    app->Begin();
    report = "";
    app->CleanupWithoutUI(cam, report);
    EXPECT_EQ(app->transState, 1);
    EXPECT_EQ(app->TNTracker(), count - 1);
    app->Cancel();
    app->ReloadTrackers();
    EXPECT_EQ(app->TNTracker(), count);
}

TEST_F(CleanupShotTest, AnUnsolvedObjectIsReportedAsNotFixed) {
    Build(SmallOrbit(0.3));
    const int n = app->TNTracker();
    Cleanup c(app);
    c.params.Reset();
    EXPECT_EQ(c.Examine(cam), 0);
    EXPECT_EQ(c.results.unsolvedCount, n);
    EXPECT_EQ(c.results.unsolvedBehind.Count(), n);
    EXPECT_EQ(c.results.validFrames + c.results.badFrameCount + c.results.shortCount, 0);
    EXPECT_EQ(c.TrackersToDelete().Count(), n);  // what a fix would delete, were the object solved
    RString report;
    c.ReportString(report);
    EXPECT_EQ(std::string(static_cast<const char*>(report)),
              "Nothing fixed: the camera/object is not solved\n");
    c.Fix();
    EXPECT_EQ(app->TNTracker(), n);
    report = "";
    EXPECT_EQ(app->CleanupWithoutUI(cam, report), 0);
    EXPECT_EQ(app->TNTracker(), n);
    // No such object: a clean failure.
    EXPECT_EQ(c.Examine(7), 0);
    EXPECT_EQ(c.results.unsolvedCount, 0);
    report = "";
    EXPECT_EQ(app->CleanupWithoutUI(-1, report), 0);
}

// Shot ends a script or a stored scene sets: a shot of 2^31 frames has
// tables no memory holds and fails as a clean-up without its camera does,
// losing no tracker; one ending at INT_MAX past every tracker's history is
// examined, and every tracker has too few frames in it.
TEST_F(CleanupShotTest, ShotsAtTheEndsOfTheIntRange) {
    Build(SmallOrbit(0.3));
    ASSERT_EQ(Solve(), 1) << Log();
    const int n = app->TNTracker();
    const ShInt shot = app->GetObjShot(cam);
    const struct {
        const char* name;
        int start, end, examined, shortLived;
    } cases[] = {
        {"2^31 frames", -1, INT_MAX - 1, 0, 0},
        {"ending at INT_MAX", INT_MAX - 2, INT_MAX, 1, n},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->SetShotStart(shot, c.start);
        app->SetShotEnd(shot, c.end);
        Cleanup clean(app);
        clean.params.Reset();
        clean.params.fixes |= kFixPercentage;
        EXPECT_EQ(clean.Examine(cam), c.examined);
        EXPECT_EQ(clean.results.validFrames + clean.results.badFrameCount, 0);
        EXPECT_EQ(clean.results.shortCount, c.shortLived);
        if (!c.examined) {
            clean.Fix();
            EXPECT_EQ(app->TNTracker(), n);
        }
    }
}

// A 360-degree shot: the error is the angle between the tracked direction and
// the solved point, in hpix (half the width per pi), and nothing is behind.
TEST_F(CleanupParamsTest, VRErrorIsTheAngleInHpix) {
    app->SetShotPreVRMode(0, 1);
    for (int f = 0; f <= 9; f++) app->SetObjSolveTrans(cam, f, Transform(1.0), kKeySet, 0);
    const TkInt t = corvex::test::AddSolvedTracker(*app, cam, Vector(0, 0, -10));
    const double hw = app->GetWidth(0) * 0.5;
    // u is longitude / pi, v latitude / (pi / 2).
    const struct {
        PoinT uv;
        double e;
    } cases[] = {{PoinT(0, 0), 0},         {PoinT(0.5, 0), hw / 2},   {PoinT(0.25, 0), hw / 4},
                 {PoinT(0, 0.25), hw / 8}, {PoinT(-0.25, 0), hw / 4}, {PoinT(1, 0), hw},
                 {PoinT(0, -0.5), hw / 4}};
    const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
    app->SetTrackerEnable(t, 0, 1);
    for (int f = 0; f < n; f++)
        app->SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid, cases[f].uv, 1, 1);
    Cleanup c(app);
    c.params.Reset();
    c.params.fixes = kFixBadFrames;  // every tracker in scope, hpix
    for (int f = 0; f < n; f++) {
        for (double side : {-1e-6, 1e-6}) {
            c.params.threshold = cases[f].e + side;
            ASSERT_EQ(c.Examine(cam), 1);
            EXPECT_EQ(c.results.behindCount, 0);
            EXPECT_EQ(c.results.validFrames, n);
            std::set<int> bad, want;
            for (const CleanupBadFrame& b : c.results.badFrames) bad.insert(b.frame);
            for (int g = 0; g < n; g++)
                if (cases[g].e > c.params.threshold) want.insert(g);
            EXPECT_EQ(bad, want) << "frame " << f << " side " << side;
        }
    }
}

// Keys that stand out against the solve go even where the settings fix no
// bad frames; a clean solve's noise tail stays, and so do keys that miss
// together on one frame. The median miss of the orbit's 0.3-px noise is
// about 0.33 hpix: keys moved by 5 px lie past four medians, the 2 % tail
// of the noise does not.
TEST_F(CleanupShotTest, KeysStandingOutAgainstTheSolveAreFixedWhateverTheShare) {
    Build(SmallOrbit(0.3));
    Pool(8);
    ASSERT_EQ(Solve(), 1) << Log();
    auto valid = [this](const FrameSet& frames) {
        int n = 0;
        for (const auto& [t, f] : frames) {
            TrackHist h{};
            app->Get(kTypeSnsHist, &h, sizeof h, kClassTracker, t, kTkHistory, f);
            n += (h.status & TrackValid) != 0;
        }
        return n;
    };
    {
        SCOPED_TRACE("clean");
        const FrameSet before = ValidKeys();
        RString report;
        app->Begin();
        const OutlyingFrames o = FixOutlyingFrames(*app, cam, report);
        app->Accept("outliers");
        std::printf("clean: median %.3f hpix, threshold %.2f hpix, %d fixed\n", o.median, o.threshold,
                    o.fixed);
        EXPECT_GT(o.median, 0.2);
        EXPECT_LT(o.median, 0.5);
        EXPECT_GE(o.threshold, kOutlierFactor * o.median);
        EXPECT_EQ(o.fixed, 0);
        EXPECT_EQ(ValidKeys(), before);
        EXPECT_STREQ(static_cast<const char*>(report), "");
    }
    FrameSet moved = MoveFrames(0.01, 5, 3);
    ASSERT_GT(moved.size(), 15u);
    // A quarter of frame 10's keys moved together: that frame's camera is
    // what is off, so they stay.
    constexpr int kTogetherFrame = 10;
    FrameSet together;
    {
        UndoSuspender quiet(app);
        const CameraTruth& ct = truth.cameras[0];
        for (size_t i = 0; i < truth.trackers.size(); i += 4) {
            const TrackerTruth& tt = truth.trackers[i];
            if (!tt.stored[kTogetherFrame] || moved.count({tt.tracker, kTogetherFrame})) continue;
            TrackHist h{};
            app->Get(kTypeSnsHist, &h, sizeof h, kClassTracker, tt.tracker, kTkHistory, kTogetherFrame);
            h.u += static_cast<float>(5.0 * 2 / ct.width);
            app->Set(kTypeSnsHist, &h, sizeof h, kClassTracker, tt.tracker, kTkHistory, kTogetherFrame);
            together.insert({tt.tracker, kTogetherFrame});
        }
    }
    ASSERT_GE(together.size(), 10u);
    for (auto it = moved.begin(); it != moved.end();)
        if (it->second == kTogetherFrame)
            together.insert(*it), it = moved.erase(it);
        else
            ++it;
    {
        // With bad frames fixed by the settings the clean-up itself does it.
        CleanupParams settings;
        settings.LoadFromScene(app);
        const CleanupParams factory = settings;
        settings.fixes |= kFixBadFrames;
        app->Begin();
        settings.SaveToScene(app);
        RString report;
        EXPECT_EQ(FixOutlyingFrames(*app, cam, report).fixed, 0);
        factory.SaveToScene(app);
        app->Accept("settings");
        EXPECT_EQ(valid(moved), int(moved.size()));
    }
    std::string first;
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        Pool(threads);
        app->Begin();
        const FrameSet before = ValidKeys();
        RString report;
        const OutlyingFrames o = FixOutlyingFrames(*app, cam, report);
        const FrameSet after = ValidKeys();
        app->Accept("outliers");
        std::printf("%zu keys moved 5 px, %zu together: median %.3f hpix, threshold %.2f hpix, %d fixed\n",
                    moved.size(), together.size(), o.median, o.threshold, o.fixed);
        EXPECT_EQ(o.fixed, int(moved.size()));
        EXPECT_EQ(o.together, int(together.size()));
        EXPECT_EQ(valid(together), int(together.size())) << "keys that miss together stay";
        FrameSet gone;
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                            std::inserter(gone, gone.end()));
        EXPECT_EQ(gone, moved) << "exactly the moved keys go";
        const std::string text = static_cast<const char*>(report);
        EXPECT_NE(text.find("bad frames standing out against the solve"), std::string::npos) << text;
        if (first.empty())
            first = text;
        else
            EXPECT_EQ(text, first);
        // The settings stored in the scene are the factory's still.
        CleanupParams stored;
        stored.LoadFromScene(app);
        EXPECT_EQ(stored.fixes & kFixBadFrames, 0);
        app->UndoScene(1);
        EXPECT_EQ(ValidKeys(), before) << "one undo step";
    }
}

// A tail of keys standing out longer than the settings' share (6 % of the
// keys moved 5 px): the factory pass stops at the share and says it did;
// by the medians alone every key of the tail goes, but for those missing
// together on one frame, and nothing else.
TEST_F(CleanupShotTest, ATailLongerThanTheShareGoesWholeOnlyByTheMediansAlone) {
    for (const bool alone : {false, true}) {
        SCOPED_TRACE(alone);
        Build(SmallOrbit(0.3));
        Pool(8);
        ASSERT_EQ(Solve(), 1) << Log();
        const FrameSet moved = MoveFrames(0.06, 5, 5);
        const FrameSet before = ValidKeys();
        RString report;
        app->Begin();
        const OutlyingFrames o = FixOutlyingFrames(*app, cam, report, false, alone);
        app->Accept("outliers");
        const FrameSet after = ValidKeys();
        FrameSet gone;
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                            std::inserter(gone, gone.end()));
        std::printf("%zu keys moved 5 px: median %.3f hpix, threshold %.2f hpix, %d fixed, %d together\n",
                    moved.size(), o.median, o.threshold, o.fixed, o.together);
        EXPECT_TRUE(std::includes(moved.begin(), moved.end(), gone.begin(), gone.end()))
            << "only moved keys go";
        EXPECT_EQ(int(gone.size()), o.fixed);
        EXPECT_EQ(o.shareCapped, !alone);
        if (alone) {
            EXPECT_DOUBLE_EQ(o.threshold, kOutlierFactor * o.median);
            EXPECT_EQ(o.fixed + o.together, int(moved.size()));
        } else {
            EXPECT_GT(o.threshold, kOutlierFactor * o.median);
            EXPECT_LT(o.fixed + o.together, int(moved.size()) * 3 / 4) << "the share caps what goes";
        }
    }
}

// A host's own tracks are golden, which the factory scope leaves out: their
// keys standing out go only when the caller takes golden trackers too.
TEST_F(CleanupShotTest, GoldenTrackersKeysStandOutOnlyWhenTakenToo) {
    for (const bool goldenToo : {false, true}) {
        SCOPED_TRACE(goldenToo);
        Build(SmallOrbit(0.3));
        Pool(8);
        ASSERT_EQ(Solve(), 1) << Log();
        {
            UndoSuspender quiet(app);
            for (size_t i = 0; i < truth.trackers.size(); i += 2)
                app->SetTrackerGolden(truth.trackers[i].tracker);
        }
        const FrameSet moved = MoveFrames(0.01, 5, 3);
        int golden = 0;
        for (const auto& [t, f] : moved) golden += app->TrackerIsGolden(t);
        ASSERT_GT(golden, 3);
        ASSERT_LT(golden, int(moved.size()) - 3);
        RString report;
        app->Begin();
        const OutlyingFrames o = FixOutlyingFrames(*app, cam, report, goldenToo);
        app->Accept("outliers");
        EXPECT_EQ(o.fixed, goldenToo ? int(moved.size()) : int(moved.size()) - golden);
    }
}

}  // namespace corvex::cleanuptest
