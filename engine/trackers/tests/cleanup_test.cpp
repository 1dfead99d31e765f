// The tracker clean-up after a solve, on shot-kit orbits whose truth is
// exact and on small hand-made scenes: what each examination finds, what the
// fixes change in the scene, what the report says, and that none of it
// depends on the number of pool threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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
#include "engine/trackers/cleanup.h"
#include "engine/trackers/tracker_record.h"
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
    for (int bit : {kFixFarish, kFixShort, kFixHighError, kFixPercentage, kFixUnsolvedBehind,
                    kFixClearBlips, kFixAutoOnly})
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

class CleanupShotTest : public corvex::test::FreshSceneTest {
protected:
    void TearDown() override {
        if (app) app->messageCallback = nullptr;
        task_server = saved;
        corvex::test::FreshSceneTest::TearDown();
    }
    void Build(const ShotKitOptions& o) {
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, o, truth, &err), 1) << err;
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
    // The engine pool for the clean-up and the solve; 0 workers: none.
    void Pool(int threads) {
        pool.reset(threads > 0 ? new ParallelServer(threads) : nullptr);
        task_server = pool.get();
    }
    int Solve() {
        lines.clear();
        app->messageCallback = [this](const char* t) { lines.push_back(t); };
        app->solveCancel = 0;
        app->solvePhase = -1;
        app->phaseRerun = 2;
        const int r = app->SolveScene();
        app->messageCallback = nullptr;
        return r;
    }
    std::string Log() const {
        std::string s;
        for (const std::string& l : lines) s += l + "\n";
        return s;
    }
    // Moves the stored position of a share of the world trackers' tracked
    // frames (outliers left alone) by pixels in a random direction.
    FrameSet MoveFrames(double share, double pixels, uint64_t seed) {
        const CameraTruth& ct = truth.cameras[0];
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> uni(0, 1);
        FrameSet moved;
        UndoSuspender quiet(app);
        for (const TrackerTruth& tt : truth.trackers) {
            if (tt.owner >= 0 || tt.outlier) continue;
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
    static FrameSet Listed(const CleanupResults& r) {
        FrameSet s;
        for (const CleanupBadFrame& b : r.badFrames) s.insert({b.tracker, b.frame});
        return s;
    }

    ShotTruth truth;
    std::vector<RUID> ids;  // of truth.trackers, as built
    Pint cam = 0;
    std::vector<std::string> lines;
    std::unique_ptr<ParallelServer> pool;
    ParallelServer* saved = task_server;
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
        std::printf("%s: rms %.4f hpix (floor %.4f), centres max %.3g of %.4g; %d trackers deleted, %d "
                    "of them outliers\n",
                    clean ? "cleaned" : "plain", c.rmsHpix, floor, c.maxCentre / c.sceneSize, c.sceneSize,
                    gone, outliersGone);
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

}  // namespace corvex::cleanuptest
