// Tracker error data: the per-frame reprojection error of solved trackers,
// its three caches and the error mini-view's strip.

#include "engine/grapheditor/error_data.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "engine/grapheditor/channel_data.h"
#include "engine/grapheditor/tests/error_scene.h"
#include "engine/images/easy_dib.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/thing.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/testsupport.h"
#include "testsupport/vr_shot.h"

namespace corvex::test {
namespace {

TEST_F(ErrorSceneTest, TrackerRowsAreTheInjectedErrorsOnAnyThreadCount) {
    for (Pint o : {cam, obj}) {
        auto one = CacheRows(o, 1);
        auto eight = CacheRows(o, 8);
        auto inline_ = CacheRows(o, 0);
        ASSERT_EQ(one.size(), static_cast<size_t>(app->NTracker(o)));
        int counted = 0;
        for (auto& [t, row] : one) {
            for (int f = 0; f < kFrames; f++) {
                const double want = injected[t][f];
                if (want < 0) {
                    EXPECT_EQ(row[f], -1) << t << " " << f;
                } else {
                    EXPECT_NEAR(row[f], want, kPixelTol) << t << " " << f;
                    counted++;
                }
                EXPECT_EQ(row[f], eight[t][f]) << t << " " << f;  // bit for bit
                EXPECT_EQ(row[f], inline_[t][f]) << t << " " << f;
            }
        }
        EXPECT_GT(counted, 100);
    }
}

TEST_F(ErrorSceneTest, CurveIsLargestAndRmsOfTheInjected) {
    std::vector<float> first;  // the 1-thread curve, to the bit
    for (int threads : {1, 8}) {
        Pool(threads);
        ErrorCurve curve(app);
        ChannelData rms(0, 0, "rms"), big(0, 1, "max");
        rms.SetFrame(0, kFrames - 1);
        big.SetFrame(0, kFrames - 1);
        curve.SetData(cam, 0, kFrames - 1, 0, 0, &rms);
        curve.SetData(cam, 0, kFrames - 1, 0, 1, &big);
        EXPECT_EQ(curve.builds, 1);  // the second channel is served from the first build
        EXPECT_EQ(curve.nTrackers, app->NTracker(cam));
        for (int f = 0; f < kFrames; f++) {
            double sum = 0, largest = 0;
            int n = 0;
            for (int i = 0; i < app->NTracker(cam); i++) {
                double e = injected[app->Tracker(cam, i)][f];
                if (e < 0) continue;
                sum += e * e;
                largest = std::max(largest, e);
                n++;
            }
            double v = 0;
            ASSERT_EQ(rms.GetValue(f, v), n ? kMarkValue : kMarkNone) << f;
            EXPECT_NEAR(v, n ? std::sqrt(sum / n) : 0, kPixelTol) << f;
            ASSERT_EQ(big.GetValue(f, v), n ? kMarkValue : kMarkNone) << f;
            EXPECT_NEAR(v, largest, kPixelTol) << f;
        }
        std::vector<float> both(curve.rmsError.begin(), curve.rmsError.end());
        both.insert(both.end(), curve.maxError.begin(), curve.maxError.end());
        if (first.empty())
            first = both;
        else
            EXPECT_EQ(both, first);
    }
}

// An independent reprojection in numpy, from the stored positions, the true
// poses and fields of view, gives the same errors as the cache.
TEST_F(ErrorSceneTest, MatchesNumpyReprojection) {
    if (!PythonHas({"numpy"})) GTEST_SKIP() << "no numpy under /usr/bin/python3";
    auto rows = CacheRows(cam, 8);
    const shotkit::CameraTruth& c = truth.cameras[0];
    std::ostringstream in;
    in.precision(17);
    in << c.width << " " << c.aspect << "\n";
    for (const shotkit::TrackerTruth& tt : truth.trackers) {
        if (tt.object != cam) continue;
        for (int f = 0; f < kFrames; f++) {
            PoinT p;
            double fom;
            if (!(app->GetTrackerHistory(tt.tracker, f, p, fom, 0) & TrackValid)) continue;
            const Transform& C = c.pose[f];
            in << tt.tracker << " " << f << " " << p.x << " " << p.y << " " << c.fov[f];
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) in << " " << C.r[i][j];
            for (int j = 0; j < 3; j++) in << " " << C.t[j];
            in << " " << tt.pos.x << " " << tt.pos.y << " " << tt.pos.z << "\n";
        }
    }
    const char* script = R"(
import sys, numpy as np
lines = sys.stdin.read().split("\n")
W, a = map(float, lines[0].split())
d = np.array([list(map(float, l.split())) for l in lines[1:] if l.strip()])
R = d[:, 5:14].reshape(-1, 3, 3)
t = d[:, 14:17]
X = d[:, 17:20]
c = np.einsum("nj,nij->ni", X - t, R)          # (X - t) R^T
F = 1 / np.tan(d[:, 4] / 2)
q = np.stack([F * c[:, 0], -F * a * c[:, 1], -c[:, 2]], axis=1)
uv = q[:, :2] / q[:, 2:3]
e = np.hypot((d[:, 2] - uv[:, 0]) * 0.5 * W, (d[:, 3] - uv[:, 1]) / a * 0.5 * W)
for k in range(len(d)):
    print(int(d[k, 0]), int(d[k, 1]), repr(float(e[k])))
)";
    std::istringstream out(RunPython(script, {}, in.str()));
    int n = 0;
    TkInt t;
    int f;
    double e;
    while (out >> t >> f >> e) {
        EXPECT_NEAR(rows[t][f], e, 1e-6) << t << " " << f;
        n++;
    }
    EXPECT_GT(n, 500);
}

TEST_F(ErrorSceneTest, TrackerCacheReuse) {
    TkErrorCache cache(app);
    ChannelData d(0, 10, "trkerr");
    auto ask = [&](TkInt t, int first, int last) {
        d.SetFrame(first, last);
        cache.SetData(t, first, last, &d);
    };
    const TkInt a = app->Tracker(cam, 0), b = app->Tracker(cam, 5), c = app->Tracker(cam, 9);
    ask(a, 0, 39);
    ask(b, 0, 39);
    ask(c, 0, 39);
    EXPECT_EQ(cache.builds, 1);
    EXPECT_EQ(cache.rowsComputed, 3);
    for (int k = 1; k < cache.trackerIds.Count(); k++)
        EXPECT_LT(cache.trackerIds[k - 1], cache.trackerIds[k]);
    // Any order, any sub-range: found again, none computed twice.
    for (TkInt t : {c, a, b, c, a}) ask(t, 5, 20);
    EXPECT_EQ(cache.builds, 1);
    EXPECT_EQ(cache.rowsComputed, 3);
    double v = 0;
    ASSERT_EQ(d.GetValue(6, v), injected[a][6] < 0 ? kMarkNone : kMarkValue);
    if (injected[a][6] >= 0) {
        EXPECT_NEAR(v, injected[a][6], kPixelTol);
    }

    // Widening by one frame rebuilds (and empties).
    app->SetShotEnd(truth.cameras[0].shot, 40);
    ask(a, 0, 40);
    EXPECT_EQ(cache.builds, 2);
    EXPECT_EQ(cache.trackers.Count(), 1);
    // An accepted transaction rebuilds; an open one rebuilds on every request.
    app->Begin();
    app->SetTrackerName(b, "Renamed");
    ask(a, 0, 39);
    ask(a, 0, 39);
    EXPECT_EQ(cache.builds, 4);
    app->Accept("Rename");
    ask(a, 0, 39);
    ask(a, 0, 39);
    EXPECT_EQ(cache.builds, 5);
    // Another object's tracker: emptied, rebuilt for that object.
    ask(app->Tracker(obj, 0), 0, 39);
    EXPECT_EQ(cache.builds, 6);
    EXPECT_EQ(cache.object, obj);
    EXPECT_EQ(cache.trackers.Count(), 1);
}

// Reverting to the saved file: the scene opened again has the same id, and
// the caches built on the discarded edits must not answer for it.
TEST_F(ErrorSceneTest, CachesRebuildWhenTheSavedSceneIsOpenedAgain) {
    TempDir dir;
    app->fileName = dir.file("errors.cxi").c_str();
    ASSERT_EQ(app->PerformSave(0), 1);
    const TkInt t = app->Tracker(cam, 1);
    TkErrorCache cache(app);
    ErrorCurve curve(app);
    auto rows = [&](TkErrorCache& c, ErrorCurve& e) { return ErrorAndLargest(c, e, t, cam); };
    const std::vector<double> saved = rows(cache, curve);
    // Ten pixels to the right on every frame, not saved.
    app->Begin();
    for (int f = 0; f < kFrames; f++) {
        PoinT p;
        double fom = 0;
        const int status = app->GetTrackerHistory(t, f, p, fom, 1);
        app->SetTrackerHistory(t, f, status, p + PoinT(20.0 / truth.cameras[0].width, 0), fom, 1);
    }
    app->Accept("Move tracker");
    ASSERT_NE(rows(cache, curve), saved);
    ErrorViewer viewer(app);
    ASSERT_EQ(viewer.Reusable(app), 1);

    app->changeCount = 0;  // the edits are discarded
    ASSERT_EQ(app->PerformOpen(dir.file("errors.cxi").c_str(), 0), 1);
    app->activeObj = cam;
    EXPECT_EQ(rows(cache, curve), saved);
    EXPECT_EQ(viewer.Reusable(app), 0);
}

// A request while a transaction is open (a spinner or a curve being
// dragged) sees the tentative values; once the change is abandoned the
// caches must answer for the values the scene holds again.
TEST_F(ErrorSceneTest, CachesRebuildAfterAnAbandonedChange) {
    app->Accept("Solved scene");  // the fixture's edits, so that the cancel keeps them
    const TkInt t = app->Tracker(cam, 1);
    TkErrorCache cache(app);
    ErrorCurve curve(app);
    auto rows = [&] { return ErrorAndLargest(cache, curve, t, cam); };
    const std::vector<double> held = rows();
    Scene::SetCurrent(app);
    ErrorViewer* before = GlobalErrorViewer();
    ASSERT_NE(before, nullptr);
    const double heldPeak = before->peakError;
    app->Begin();
    for (int f = 0; f < kFrames; f++) {
        PoinT p;
        double fom = 0;
        const int status = app->GetTrackerHistory(t, f, p, fom, 1);
        app->SetTrackerHistory(t, f, status, p + PoinT(20.0 / truth.cameras[0].width, 0), fom, 1);
    }
    ASSERT_NE(rows(), held);
    ErrorViewer* during = GlobalErrorViewer();
    ASSERT_NE(during, nullptr);
    ASSERT_GT(during->peakError, heldPeak + 5);
    app->Cancel();
    EXPECT_EQ(rows(), held);
    ErrorViewer* after = GlobalErrorViewer();
    ASSERT_NE(after, nullptr);
    EXPECT_DOUBLE_EQ(after->peakError, heldPeak);
    Scene::SetCurrent(nullptr);
}

TEST_F(ErrorSceneTest, CurveReuseAndNoSolvedPath) {
    ErrorCurve curve(app);
    ChannelData d(0, 0, "rms");
    d.SetFrame(0, 39);
    curve.SetData(cam, 0, 39, 0, 0, &d);
    curve.SetData(cam, 3, 30, 0, 1, &d);
    EXPECT_EQ(curve.builds, 1);
    curve.SetData(cam, 3, 30, 1, 1, &d);  // another tracker choice
    EXPECT_EQ(curve.builds, 2);
    EXPECT_EQ(curve.nTrackers, 0);  // nothing selected
    app->Begin();
    app->SetTrackerName(app->Tracker(cam, 0), "Renamed");
    app->Accept("Rename");
    curve.SetData(cam, 3, 30, 1, 1, &d);
    EXPECT_EQ(curve.builds, 3);

    // Without a solved path nothing is listed and the data stays as made.
    app->DeleteObjHistory(obj);
    ChannelData e(0, 0, "rms");
    e.SetFrame(0, 39);
    e.Put(4, 7.5, kMarkKey);
    curve.SetData(obj, 0, 39, 0, 0, &e);
    EXPECT_EQ(curve.nTrackers, 0);
    double v = 0;
    EXPECT_EQ(e.GetValue(4, v), kMarkKey);
    EXPECT_DOUBLE_EQ(v, 7.5);
}

TEST_F(ErrorSceneTest, ViewerWholeObjectAndSelections) {
    ErrorCurve curve(app);
    ChannelData rms(0, 0, "rms");
    rms.SetFrame(0, kFrames - 1);
    curve.SetData(cam, 0, kFrames - 1, 0, 0, &rms);
    for (int threads : {0, 8}) {
        Pool(threads);
        ErrorViewer v(app);
        v.GetTrackers();
        v.ErrorCalc();
        v.Examine();
        EXPECT_EQ(v.wholeObject, 1);
        EXPECT_EQ(v.hasData, 1);
        ASSERT_EQ(v.nFrames, kFrames);
        for (int i = 0; i < kFrames; i++) {
            double want = 0;
            if (rms.GetValue(i, want) == kMarkValue)
                EXPECT_NEAR(v.errorForFrame(i), want, 1e-5) << i;
            else
                EXPECT_TRUE(std::isnan(v.errorForFrame(i))) << i;
        }
        EXPECT_TRUE(std::isnan(v.errorForFrame(-1)));
        EXPECT_TRUE(std::isnan(v.errorForFrame(kFrames)));
        EXPECT_GT(v.scaleTop, 0.5);
        EXPECT_GE(v.peakError, v.scaleTop);
    }

    // "errvuSole" on with 2 of 5 selected: nothing is shown.
    prefs->SetI(1, 270);
    app->ClearSelection();
    app->SetSelected(app->Tracker(cam, 1), 1);
    app->SetSelected(app->Tracker(cam, 2), 1);
    ASSERT_EQ(app->NSelected(), 2);
    ErrorViewer sole(app);
    sole.GetTrackers();
    sole.ErrorCalc();
    sole.Examine();
    EXPECT_EQ(sole.nTrackers, 0);
    EXPECT_EQ(sole.hasData, 0);
    for (int i = -1; i <= kFrames; i++) EXPECT_TRUE(std::isnan(sole.errorForFrame(i))) << i;
    prefs->SetI(0, 270);
}

// In count mode (an object without a solved path) each frame counts the
// trackers linking it to the next; a strip column over several frames shows
// the smallest count among them.
TEST_F(ErrorSceneTest, CountModeAndStripColumns) {
    app->DeleteObjHistory(cam);
    ErrorViewer v(app);
    v.GetTrackers();
    EXPECT_EQ(v.countMode, 1);
    v.ErrorCalc();
    v.Examine();
    std::vector<int> want(kFrames, 0);
    for (int i = 0; i < app->NTracker(cam); i++) {
        TkInt t = app->Tracker(cam, i);
        for (int f = 0; f + 1 < kFrames; f++) {
            PoinT p;
            double fom;
            if ((app->GetTrackerHistory(t, f, p, fom, 1) & TrackValid) &&
                (app->GetTrackerHistory(t, f + 1, p, fom, 1) & TrackValid))
                want[f]++;
        }
    }
    for (int f = 0; f < kFrames; f++) EXPECT_EQ(v.frameSum[f], want[f]) << f;
    EXPECT_EQ(v.frameSum[kFrames - 1], 0);
    for (int threads : {1, 8}) {  // each pool thread counts into its own row
        Pool(threads);
        ErrorViewer w(app);
        w.GetTrackers();
        w.ErrorCalc();
        for (int f = 0; f < kFrames; f++) EXPECT_EQ(w.frameSum[f], want[f]) << threads << " " << f;
    }
    Pool(0);

    // 40 frames over 8 columns: five frames a column. Column 0 holds the
    // current frame's dots.
    EasyDIB dib(8, 64, nullptr);
    v.Render(&dib);
    const int back = ColorPref(313);
    bool mixed = false;
    for (int x = 1; x < 8; x++) {
        int smallest = 1 << 30, largest = 0;
        for (int f = 5 * x; f < 5 * x + 5; f++)
            smallest = std::min(smallest, want[f]), largest = std::max(largest, want[f]);
        mixed |= smallest != largest;
        const int B = static_cast<int>(smallest * 64 / v.scaleTop);
        if (B >= 1) {
            EXPECT_NE(dib.GetPix(x, 63 - (B - 1)), back) << x;
        }
        if (B + 1 < 64) {
            EXPECT_EQ(dib.GetPix(x, 63 - (B + 1)), back) << x;
        }
    }
    EXPECT_TRUE(mixed);
}

// The strip's bands: below rmsPoor good, up to rmsBad poor, above bad; a
// limit's row and the bar's top row blend by the share below them.
TEST_F(ErrorSceneTest, RenderBands) {
    prefs->SetD(1.05, 268);
    prefs->SetD(2.0, 269);
    app->curFrame = -100;  // no current-frame column
    ErrorViewer v(app);
    for (int k = 0; k < v.nFrames; k++) v.frameValue[k] = 3.05;
    v.scaleTop = 4.0;  // 40 rows: lower 10.5, upper 20, bar 30.5
    EasyDIB dib(4, 40, nullptr);
    v.Render(&dib);
    const int good = ColorPref(308), poor = ColorPref(309), bad = ColorPref(310), back = ColorPref(313);
    auto mix = [](int above, int below, double f) {
        int out = 0;
        for (int sh = 0; sh < 24; sh += 8) {
            int a = (above >> sh) & 0xff, b = (below >> sh) & 0xff;
            out |= static_cast<int>(std::lround(a + (b - a) * f)) << sh;
        }
        return out;
    };
    for (int x = 0; x < 4; x++)
        for (int j = 0; j < 40; j++) {
            int want = j < 10    ? good
                       : j == 10 ? mix(poor, good, 0.5)
                       : j < 20  ? poor
                       : j == 20 ? bad
                       : j < 30  ? bad
                       : j == 30 ? mix(back, bad, 0.5)
                                 : back;
            EXPECT_EQ(dib.GetPix(x, 39 - j), want) << x << " row " << j;
        }
    prefs->SetD(1.0, 268);

    // A figure-of-merit strip: one colour, no bands.
    v.fomMode = 1;
    v.Render(&dib);
    EXPECT_EQ(dib.GetPix(0, 39), ColorPref(315));
    EXPECT_EQ(dib.GetPix(0, 39 - 25), ColorPref(315));
    EXPECT_EQ(dib.GetPix(0, 0), back);
}

// One unsolved tracker selected: its figure of merit. Nothing selected and
// a hierarchy-tracking object as the scene's item: that object's error.
TEST_F(ErrorSceneTest, ViewerFomAndHierarchyModes) {
    TkInt t = app->NewTracker(cam);
    app->SetTrackerEnable(t, 0, 1);
    for (int f = 0; f < kFrames; f += 2) app->SetTrackerHistory(t, f, kStored, PoinT(0, 0), 0.01 * f, 1);
    app->ClearSelection();
    app->SetSelected(t, 1);
    ErrorViewer fom(app);
    fom.GetTrackers();
    fom.ErrorCalc();
    fom.Examine();
    EXPECT_EQ(fom.fomMode, 1);
    EXPECT_NEAR(fom.errorForFrame(10), 0.1, 1e-6);
    EXPECT_EQ(fom.errorForFrame(11), 0);  // no valid position there
    EXPECT_NEAR(fom.scaleTop, 0.38, 1e-6);

    app->ClearSelection();
    app->SetSolverMode(obj, 10);
    for (int f = 0; f < kFrames; f++) app->SetObjArbFrameError(obj, f, f == 7 ? -1.0 : 0.5 + f);
    ObjThing item(app, obj);
    app->SelectThing(&item);
    ErrorViewer arb(app);
    arb.GetTrackers();
    EXPECT_EQ(arb.arbObject, obj);
    EXPECT_EQ(arb.nTrackers, 0);
    arb.ErrorCalc();
    EXPECT_EQ(arb.arbMode, 1);
    EXPECT_EQ(arb.hasData, 1);
    EXPECT_NEAR(arb.errorForFrame(3), 3.5, 1e-6);
    EXPECT_EQ(arb.errorForFrame(7), 0);  // a negative error reads 0
}

// A shot a script or a stored scene ends at INT_MAX: the last frame is
// counted once and nothing steps past it (the trackers' records end long
// before, so every column is 0).
TEST_F(ErrorSceneTest, ViewerOfAShotEndingAtIntMax) {
    const struct {
        const char* name;
        bool fom;
    } cases[] = {{"count mode", false}, {"figure of merit", true}};
    app->DeleteObjHistory(cam);
    TkInt lone = app->NewTracker(cam);
    app->SetTrackerEnable(lone, 0, 1);
    app->SetTrackerHistory(lone, 0, kStored, PoinT(0, 0), 0.5, 1);
    app->SetShotStart(app->activeShot, INT_MAX - 9);
    app->SetShotEnd(app->activeShot, INT_MAX);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->ClearSelection();
        if (c.fom) app->SetSelected(lone, 1);
        ErrorViewer v(app);
        ASSERT_EQ(v.nFrames, 10);
        v.GetTrackers();
        v.ErrorCalc();
        v.Examine();
        EXPECT_EQ(v.fomMode, c.fom ? 1 : 0);
        for (int k = 0; k < 10; k++) EXPECT_EQ(c.fom ? v.errorForFrame(k) : v.frameSum[k], 0) << k;
    }
}

// A shot a script or a stored scene starts below frame 0: a backward
// tracker's enabled span then opens at the shot's first frame, before any
// record. The frames below 0 link nothing, the others count as with a start
// at 0.
TEST_F(ErrorSceneTest, ViewerCountsNothingBeforeFrameZero) {
    app->DeleteObjHistory(cam);
    for (int i = 0; i < app->NTracker(cam); i += 2) app->SetTrackerBackward(app->Tracker(cam, i), 1);
    auto counts = [&](int threads) {
        Pool(threads);
        ErrorViewer v(app);
        v.GetTrackers();
        EXPECT_EQ(v.countMode, 1);
        v.ErrorCalc();
        std::vector<double> out(v.frameSum.begin(), v.frameSum.end());
        return out;
    };
    const std::vector<double> fromZero = counts(0);
    ASSERT_EQ(fromZero.size(), size_t(kFrames));
    app->SetShotStart(app->activeShot, -3);
    for (int threads : {0, 1, 8}) {
        SCOPED_TRACE(threads);
        const std::vector<double> below = counts(threads);
        ASSERT_EQ(below.size(), size_t(kFrames + 3));
        for (int k = 0; k < 3; k++) EXPECT_EQ(below[k], 0) << k - 3;
        for (int f = 0; f < kFrames; f++) EXPECT_EQ(below[f + 3], fromZero[f]) << f;
    }
}

TEST_F(ErrorSceneTest, RenderWithoutScaleOrFrames) {
    // No errors anywhere: scale 0, no bars; the current column has its dots.
    for (const shotkit::TrackerTruth& tt : truth.trackers)
        for (int f = 0; f < kFrames; f++)
            if (tt.stored[f]) app->SetTrackerHistory(tt.tracker, f, kStored, tt.exact[f], 0.5, 1);
    app->curFrame = 20;
    ErrorViewer v(app);
    v.GetTrackers();
    v.ErrorCalc();
    v.Examine();
    EXPECT_NEAR(v.scaleTop, 0, 1e-3);
    v.scaleTop = 0;
    EasyDIB dib(10, 12, nullptr);
    v.Render(&dib);
    const int back = ColorPref(313), high = ColorPref(312);
    for (int x = 0; x < 10; x++)
        for (int y = 0; y < 12; y++) {
            const int j = 11 - y;
            const int want = (x == 5 && j % 3 == 0) ? high : back;
            EXPECT_EQ(dib.GetPix(x, y), want) << x << " " << y;
        }

    // An empty range draws nothing at all.
    app->SetShotEnd(app->activeShot, -1);
    ErrorViewer empty(app);
    EXPECT_EQ(empty.nFrames, 0);
    empty.GetTrackers();
    empty.ErrorCalc();
    empty.Examine();
    for (int x = 0; x < 10; x++)
        for (int y = 0; y < 12; y++) dib.SetPix(x, y, 0x123456);
    empty.Render(&dib);
    EXPECT_EQ(dib.GetPix(3, 3), 0x123456);
    EXPECT_TRUE(std::isnan(empty.errorForFrame(0)));
}

TEST_F(ErrorSceneTest, GlobalViewerFollowsTheCurrentEngine) {
    Scene::SetCurrent(nullptr);
    EXPECT_EQ(GlobalErrorViewer(), nullptr);
    Scene::SetCurrent(app);
    ErrorViewer* v = GlobalErrorViewer();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->engine, app);
    EXPECT_EQ(v->hasData, 1);
    EXPECT_EQ(GlobalErrorViewer(), v);
    app->Begin();
    app->SetTrackerName(app->Tracker(cam, 0), "Renamed");
    app->Accept("Rename");
    ErrorViewer* w = GlobalErrorViewer();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->changeCount, app->editSerial);
    EXPECT_EQ(app->NSelected(), 0);  // the viewer leaves the selection alone
    Scene::SetCurrent(nullptr);
}

// On a 360-degree shot all three caches measure the angle between the
// tracked and the projected directions: 90 degrees is W / 4, opposite
// directions W / 2.
class VRErrorTest : public ShotKitSceneTest {
protected:
    void TearDown() override {
        task_server = saved;
        ShotKitSceneTest::TearDown();
    }
};

TEST_F(VRErrorTest, OneAngleFormForAllThree) {
    shotkit::VRShotOptions o = shotkit::VRWalkShot(12, 0, 0);
    std::string err;
    ASSERT_EQ(shotkit::BuildVRShot(*app, o, truth, &err), 1) << err;
    const shotkit::CameraTruth& c = truth.cameras[0];
    const Pint cam = c.object;
    for (int f = 0; f < 12; f++) app->SetObjSolveTrans(cam, f, c.pose[f], kKeySet, kPathCornerAll);
    app->activeObj = cam;
    app->activeShot = c.shot;
    const double W = app->GetWidth(c.shot);
    // One tracker 90 degrees off (frames 0-5), then 180 degrees off (6-11).
    const Vector X(10, 5, 3);
    TkInt t = app->NewTracker(cam);
    app->SetTrackerEnable(t, 0, 1);
    app->SetTrackerSolvePos(t, X, 1);
    for (int f = 0; f < 12; f++) {
        Vector d = shotkit::WorldToCamera(c.pose[f], X, false);
        d = d * (1 / Length(d));
        Vector side = Cross(d, Vector(0, 1, 0));
        side = side * (1 / Length(side));
        app->SetTrackerHistory(t, f, kStored, shotkit::EquirectSample(f < 6 ? side : d * -1), 0.5, 1);
    }
    TkErrorCache cache(app);
    ErrorCurve curve(app);
    ChannelData row(0, 10, "trkerr"), big(0, 1, "max");
    row.SetFrame(0, 11);
    big.SetFrame(0, 11);
    cache.SetData(t, 0, 11, &row);
    curve.SetData(cam, 0, 11, 0, 1, &big);
    ErrorViewer v(app);
    v.GetTrackers();
    v.ErrorCalc();
    for (int f = 0; f < 12; f++) {
        const double want = f < 6 ? W / 4 : W / 2;
        double a = 0, b = 0;
        ASSERT_EQ(row.GetValue(f, a), kMarkValue) << f;
        ASSERT_EQ(big.GetValue(f, b), kMarkValue) << f;
        EXPECT_NEAR(a, want, 1e-3) << f;  // float storage of the samples
        EXPECT_NEAR(b, a, 1e-3) << f;
        EXPECT_NEAR(v.errorForFrame(f), a, 1e-3) << f;
    }
}

}  // namespace
}  // namespace corvex::test
