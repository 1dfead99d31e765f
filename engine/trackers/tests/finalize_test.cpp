// Finalizing trackers: the smoothing weights against numpy's Blackman
// window, a noisy known path smoothed toward the truth, short gaps bridged
// by the fitted curve and long ones left, the history written back with the
// tracker locked, one undo step that restores everything, and the library's
// dialog that starts nothing.

#include "engine/trackers/finalize.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/platform/window_dialog.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tests/tracker_fixture.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/number_exchange.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

constexpr int kFinStored = TrackProcessed | TrackEnabled | TrackValid;

class FinalizeTest : public TrackerTest {
protected:
    // A tracker on the camera with the given (frame, u, v) samples, fom 0.5.
    TkInt PathTracker(const std::vector<TrackerKey>& samples) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerEnable(t, 0, 1);
        for (const TrackerKey& k : samples)
            app->SetTrackerHistory(t, k.frame, kFinStored, PoinT(k.u, k.v), 0.5, 1);
        return t;
    }
    static FinalizeSettings Settings(int halfWidth, int gap, int window, double strength) {
        FinalizeSettings s;
        s.halfWidth = halfWidth;
        s.largestGap = gap;
        s.fitWindow = window;
        s.strength = strength;
        s.first = 0;
        s.last = 99;
        return s;
    }
    int Status(TkInt t, int f, PoinT& uv, double& fom) { return app->GetTrackerHistory(t, f, uv, fom, 1); }
};

// Each output of the filter at the centre of a run is the weighted mean of
// an impulse: the weights, normalised, must be numpy's Blackman window of
// 2c + 1 taps without its zero ends.
TEST_F(FinalizeTest, SmoothingWeightsAreTheBlackmanWindow) {
    if (!PythonHas({"numpy"})) GTEST_SKIP() << "python3-numpy missing";
    std::istringstream lines(RunPython(R"(
import numpy as np
for n in range(1, 8):
    w = np.blackman(2 * n + 3)[1:-1]
    print(" ".join(repr(x) for x in w / w.sum()))
)"));
    for (int n = 1; n <= 7; n++) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << n;
        std::vector<double> want = ParseNumbers(line);
        ASSERT_EQ(int(want.size()), 2 * n + 1);
        for (int j = 0; j <= 2 * n; j++) {
            Tab<TrackerKey> path, out;
            for (int f = 0; f <= 2 * n; f++)
                path.Append(TrackerKey{f + 10, f == j ? 1.0f : 0.0f, f == j ? -2.0f : 0.0f});
            app->TrkFilter(path, n, n, 1.0, out);
            ASSERT_EQ(out.Count(), 1);
            EXPECT_EQ(out[0].frame, n + 10);
            EXPECT_NEAR(out[0].u, want[j], 1e-7) << n << " " << j;
            EXPECT_NEAR(out[0].v, -2 * want[j], 2e-7) << n << " " << j;
        }
    }
}

// The window narrows toward the ends and at a break in the frames: a path
// of frames 10-20 (half-width 7) keeps its end samples and smooths frame 11
// over three samples and frame 15 over eleven; half-width 0 and strength 0
// keep every sample.
TEST_F(FinalizeTest, FilterWindowFollowsTheRunOfFrames) {
    Tab<TrackerKey> path;
    for (int f = 10; f <= 20; f++) path.Append(TrackerKey{f, float((f - 10) * (f - 10)), 0});
    auto filtered = [&](int i, int n, double s) {
        Tab<TrackerKey> out;
        app->TrkFilter(path, i, n, s, out);
        return out[0].u;
    };
    EXPECT_EQ(filtered(0, 7, 1), path[0].u);
    EXPECT_EQ(filtered(10, 7, 1), path[10].u);
    // Three samples 0, 1, 4 with weights w1 1 w1, w1 = 0.42 - 0.5 cos(pi/2) + 0.08 cos(pi) = 0.34.
    EXPECT_NEAR(filtered(1, 7, 1), (0.34 * 0 + 1 + 0.34 * 4) / 1.68, 1e-6);
    // Frame 15 sees all eleven samples: a parabola's weighted mean lies
    // above its centre value; frame 16 sees nine.
    EXPECT_GT(filtered(5, 7, 1), 25.0f);
    for (int i = 0; i < path.Count(); i++) {
        EXPECT_EQ(filtered(i, 0, 1), path[i].u);
        EXPECT_EQ(filtered(i, 7, 0), path[i].u);
    }
    // A break in the frames ends the window there.
    Tab<TrackerKey> broken;
    for (int f : {0, 1, 2, 4, 5, 6}) broken.Append(TrackerKey{f, float(f), 0});
    Tab<TrackerKey> out;
    app->TrkFilter(broken, 2, 3, 1, out);
    EXPECT_EQ(out[0].u, 2.0f);
}

// A noisy sampled curve comes out closer to the curve than it went in, and
// the result is what the tracker's history holds afterwards.
TEST_F(FinalizeTest, NoisyPathIsSmoothedTowardTheTruth) {
    std::normal_distribution<double> noise(0, 0.004);
    std::vector<TrackerKey> samples;
    auto truth = [](int f) { return PoinT(0.1 * std::sin(f / 40.0), -0.2 + 0.004 * f); };
    for (int f = 0; f <= 99; f++) {
        const PoinT p = truth(f);
        samples.push_back(TrackerKey{f, float(p.x + noise(Rng())), float(p.y + noise(Rng()))});
    }
    const TkInt t = PathTracker(samples);
    app->SetSelected(t, 1);
    ASSERT_EQ(app->FinalizeTrackers(Settings(7, 4, 4, 1.0)), 1);
    double before = 0, after = 0;
    for (int f = 8; f <= 91; f++) {
        PoinT uv;
        double fom;
        ASSERT_TRUE(Status(t, f, uv, fom) & TrackValid);
        const PoinT p = truth(f);
        before += std::pow(samples[f].u - p.x, 2) + std::pow(samples[f].v - p.y, 2);
        after += std::pow(uv.x - p.x, 2) + std::pow(uv.y - p.y, 2);
    }
    EXPECT_LT(after, 0.25 * before) << std::sqrt(before / 84) << " -> " << std::sqrt(after / 84);
}

// Gaps up to the largest gap are filled on the quadratic through the samples
// around them (exact for a quadratic path); one frame more stays open.
TEST_F(FinalizeTest, ShortGapsAreBridgedAndLongOnesLeft) {
    struct Case {
        int missing;  // frames missing after frame 20
        int largestGap;
        bool bridged;
    };
    auto u = [](int f) { return 0.0004 * (f - 18) * (f - 18) - 0.3; };
    auto v = [](int f) { return 0.01 * f - 0.5; };
    for (const Case& c :
         {Case{3, 4, true}, Case{3, 3, false}, Case{2, 3, true}, Case{4, 4, false}, Case{0, 4, true}}) {
        SCOPED_TRACE(testing::Message() << c.missing << " missing, largest gap " << c.largestGap);
        std::vector<TrackerKey> samples;
        for (int f = 10; f <= 40; f++)
            if (f <= 20 || f > 20 + c.missing) samples.push_back(TrackerKey{f, float(u(f)), float(v(f))});
        const TkInt t = PathTracker(samples);
        app->ClearSelection();
        app->SetSelected(t, 1);
        app->FinalizeTrackers(Settings(0, c.largestGap, 4, 1.0));
        for (int f = 21; f <= 20 + c.missing; f++) {
            PoinT uv;
            double fom;
            const int status = Status(t, f, uv, fom);
            EXPECT_EQ((status & TrackValid) != 0, c.bridged) << f;
            if (!c.bridged) continue;
            EXPECT_NEAR(uv.x, u(f), 1e-6) << f;
            EXPECT_NEAR(uv.y, v(f), 1e-6) << f;
        }
    }
}

// Two samples alone in the fit window are joined by a straight line; the
// gap's samples follow the sample before it in the output.
TEST_F(FinalizeTest, TwoSupportingSamplesGiveAStraightLine) {
    Tab<TrackerKey> path, out;
    path.Append(TrackerKey{0, 5, 5});
    path.Append(TrackerKey{10, 0, 0});
    path.Append(TrackerKey{13, 0.3f, -0.6f});
    path.Append(TrackerKey{30, 5, 5});
    app->TrkGapFill(path, 1, 3, 2, out);
    ASSERT_EQ(out.Count(), 3);
    EXPECT_EQ(out[0].frame, 10);
    EXPECT_EQ(out[1].frame, 11);
    EXPECT_EQ(out[2].frame, 12);
    EXPECT_NEAR(out[1].u, 0.1, 1e-6);
    EXPECT_NEAR(out[1].v, -0.2, 1e-6);
    EXPECT_NEAR(out[2].u, 0.2, 1e-6);
    EXPECT_NEAR(out[2].v, -0.4, 1e-6);
}

// Write-back: every written frame carries the valid bit and its old figure
// of merit, the enable state is frozen into the status bits, the tracker is
// locked; a first frame after the last writes nothing and still locks.
TEST_F(FinalizeTest, HistoryIsWrittenBackAndTheTrackerLocked) {
    std::vector<TrackerKey> samples;
    for (int f = 0; f <= 30; f++)
        if (f < 12 || f > 14) samples.push_back(TrackerKey{f, 0.01f * f, -0.01f * f});
    const TkInt t = PathTracker(samples);
    app->SetTrackerEnable(t, 50, 0);
    app->SetSelected(t, 1);
    app->FinalizeTrackers(Settings(3, 4, 4, 1.0));
    EXPECT_EQ(app->GetTrackerDone(t), 1);
    for (int f = 0; f <= 30; f++) {
        PoinT uv;
        double fom;
        const int status = Status(t, f, uv, fom);
        EXPECT_EQ(status & (TrackValid | TrackEnabled), TrackValid | TrackEnabled) << f;
        if (f < 12 || f > 14) {
            EXPECT_NEAR(fom, 0.5, 1e-6) << f;
        }
        EXPECT_NEAR(uv.x, 0.01 * f, 1e-6) << f;  // a straight path stays put
    }
    PoinT uv;
    double fom;
    EXPECT_EQ(Status(t, 60, uv, fom) & TrackEnabled, 0);

    const TkInt u = PathTracker(samples);
    const std::string before = Dump();
    app->SetTrackerDone(u, 0);
    app->TrkFinalize(u, 7, 4, 4, 1.0, 40, 10);
    EXPECT_EQ(app->GetTrackerDone(u), 1);
    app->SetTrackerDone(u, 0);
    EXPECT_EQ(Dump(), before);
}

// The whole run is one undo step named "Finalize Trackers"; undoing it puts
// the trackers, their locks and the object's settings back.
TEST_F(FinalizeTest, OneUndoStepRestoresEverything) {
    std::vector<TrackerKey> samples;
    for (int f = 0; f <= 40; f++)
        if (f % 9) samples.push_back(TrackerKey{f, float(std::sin(f * 0.7) * 0.1), 0.02f * f});
    app->Begin();
    const TkInt a = PathTracker(samples), b = PathTracker(samples);
    app->SetSelected(a, 1);
    app->SetSelected(b, 1);
    app->Accept("Make trackers");
    const std::string before = Dump();
    const int steps = app->UndoCount();
    ASSERT_EQ(app->FinalizeTrackers(Settings(5, 2, 3, 0.6)), 2);
    EXPECT_NE(Dump(), before);
    EXPECT_EQ(app->GetObjTkFilter(cam), 5);
    EXPECT_EQ(app->GetObjTkGap(cam), 2);
    EXPECT_EQ(app->GetObjTkWindow(cam), 3);
    EXPECT_EQ(app->GetObjTkStrength(cam), 0.6);
    ASSERT_EQ(app->UndoCount(), steps + 1);
    RString name;
    ASSERT_TRUE(app->UndoType(name, 0));
    EXPECT_STREQ(name, "Finalize Trackers");
    app->UndoScene(0);
    EXPECT_EQ(Dump(), before);
}

// The library shows no dialog: the launch finalizes nothing and leaves a
// transaction its caller holds open with the caller's edit in it.
TEST_F(FinalizeTest, LaunchFinalInTheLibraryChangesNothing) {
    const TkInt t = TrackedTracker(0, 30);
    app->SetSelected(t, 1);
    app->Begin();
    app->SetTrackerName(t, "Kept");
    const std::string before = Dump();
    app->LaunchFinal();
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(app->GetTrackerDone(t), 0);
    app->Accept("Rename");
    EXPECT_EQ(Name(t), "Kept");
}

// A sample that is not a number (a damaged scene) is a gap, not a sample:
// the window never spreads it to its neighbours, which stay on the straight
// path, and the gap fill bridges it when it may. A range typed past the shot
// is the shot.
TEST_F(FinalizeTest, NonFiniteSamplesStayOutOfTheWindow) {
    auto u = [](int f) { return 0.01 * f - 0.3; };
    auto v = [](int f) { return -0.005 * f + 0.1; };
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        for (const int gap : {0, 4}) {
            SCOPED_TRACE(testing::Message() << bad << " largest gap " << gap);
            std::vector<TrackerKey> samples;
            for (int f = 0; f <= 60; f++) samples.push_back(TrackerKey{f, float(u(f)), float(v(f))});
            samples[30].u = bad;
            const TkInt t = PathTracker(samples);
            app->ClearSelection();
            app->SetSelected(t, 1);
            FinalizeSettings s = Settings(5, gap, 4, 1.0);
            s.first = INT_MIN;
            s.last = INT_MAX;
            app->FinalizeTrackers(s);
            for (int f = 0; f <= 60; f++) {
                PoinT uv;
                double fom;
                Status(t, f, uv, fom);
                if (f == 30 && gap == 0) continue;  // left as it was
                EXPECT_NEAR(uv.x, u(f), 1e-6) << f;
                EXPECT_NEAR(uv.y, v(f), 1e-6) << f;
            }
        }
}

// The dialog's fields are typed text, run here through its modal procedure:
// each value is held to its spinner's range before it becomes a whole number,
// and one that is no number keeps the object's setting (the frames: the
// shot's ends).
TEST_F(FinalizeTest, TypedDialogValuesAreHeldToTheirRanges) {
    const struct {
        const char* text[6];  // half-width, largest gap, fit window, strength, first, last
        int filter, gap, window;
        double strength;
    } cases[] = {
        {{"3e9", "3e9", "3e9", "1e300", "-1e300", "1e300"}, 100, 30, 30, 1.0},
        {{"inf", "inf", "inf", "inf", "-inf", "inf"}, 100, 30, 30, 1.0},
        {{"nan", "nan", "nan", "nan", "nan", "nan"}, 5, 2, 3, 0.6},
        {{"-5", "-5", "0", "-2", "0", "30"}, 0, 0, 1, 0.0},
    };
    const int ids[6] = {kFinalizeHalfWidth, kFinalizeGap,   kFinalizeWindow,
                        kFinalizeStrength,  kFinalizeFirst, kFinalizeLast};
    TestWindows windows;
    auto& controls = windows.templates[kFinalizeTemplate].controls;
    controls = {{kFinalizeLive, "Button"}, {kFinalizeCount, "Static"}};
    for (int id : ids) controls.push_back({id, "Edit"});
    // A zigzag that any smoothing pulls toward zero.
    auto u = [](int f) { return f % 2 ? 0.1 : -0.1; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text[0]);
        std::vector<TrackerKey> samples;
        for (int f = 0; f <= 30; f++) samples.push_back(TrackerKey{f, float(u(f)), 0.0f});
        // Accepted, so that the dialog's previews cannot take them back.
        app->Begin();
        const TkInt t = PathTracker(samples);
        app->ClearSelection();
        app->SetSelected(t, 1);
        app->SetObjTkFilter(cam, 5);
        app->SetObjTkGap(cam, 2);
        app->SetObjTkWindow(cam, 3);
        app->SetObjTkStrength(cam, 0.6);
        app->Accept("Set up");
        windows.afterInit = [&](HWND d) {
            for (int k = 0; k < 6; k++) SetDlgItemText(d, ids[k], c.text[k]);
        };
        windows.script = {{WM_COMMAND, kFinalizeOk, 0}};
        app->LaunchFinal();
        EXPECT_EQ(app->GetObjTkFilter(cam), c.filter);
        EXPECT_EQ(app->GetObjTkGap(cam), c.gap);
        EXPECT_EQ(app->GetObjTkWindow(cam), c.window);
        EXPECT_EQ(app->GetObjTkStrength(cam), c.strength);
        EXPECT_EQ(app->GetTrackerDone(t), 1);
        for (int f = 1; f < 30; f++) {
            PoinT uv;
            double fom;
            Status(t, f, uv, fom);
            ASSERT_TRUE(std::isfinite(uv.x)) << f;
            if (c.strength == 0)
                EXPECT_NEAR(uv.x, u(f), 1e-6) << f;
            else
                EXPECT_LT(std::fabs(uv.x), 0.09) << f;  // smoothed over the whole range
        }
    }
}

// Freezing the enable state covers every frame of the shot, however long
// and however short the tracker's data: on a long shot it must stay one
// history list of the shot's length made in one undo record, not a record
// a frame (a shot of millions of frames took gigabytes). The frozen entries
// read as the live ones did, entries past the shot stay, and undo puts the
// short history back.
TEST_F(FinalizeTest, FreezingALongShotIsOneListWrite) {
    constexpr int kFrames = 200000;
    const std::vector<int> probes{0, 10, 11, 12, 149999, 150000, kFrames - 1};
    for (const bool pastShot : {false, true}) {
        SCOPED_TRACE(pastShot);
        app->Begin();
        app->SetShotEnd(0, kFrames - 1);
        app->SetShotFrameCount(0, kFrames);
        const TkInt t = PathTracker({{10, 0.1f, 0.2f}, {11, 0.11f, 0.21f}});
        app->SetTrackerEnable(t, 11, 0);
        app->SetTrackerEnable(t, 150000, 1);
        if (pastShot) app->SetTrackerHistory(t, kFrames + 5, kFinStored, PoinT(0.5, 0.5), 0.25, 1);
        app->Accept("Make tracker");
        const int stored = app->GetCount(kClassTracker, t, kTkHistory);
        std::vector<int> live;
        for (int f : probes) {
            PoinT uv;
            double fom;
            live.push_back(Status(t, f, uv, fom));
        }
        EXPECT_EQ(live[0], TrackEnabled);
        EXPECT_EQ(live[2], TrackValidOff);
        app->Begin();
        const int before = app->pending.Count();
        app->PrepDone(t);
        int64_t held = 0;
        for (int i = before; i < app->pending.Count(); i++) held += app->pending.At(i)->Size();
        EXPECT_LE(app->pending.Count() - before, 2);
        // What undo keeps is the old history, not a record a frame.
        if (!pastShot) {
            EXPECT_LT(held, kFrames);
        }
        EXPECT_GE(app->GetCount(kClassTracker, t, kTkHistory), kFrames);
        app->SetTrackerDone(t, 1);
        for (size_t k = 0; k < probes.size(); k++) {
            PoinT uv;
            double fom;
            EXPECT_EQ(Status(t, probes[k], uv, fom), live[k]) << probes[k];
            if (probes[k] == 10) {
                EXPECT_EQ(uv.x, 0.1f);
                EXPECT_EQ(fom, 0.5f);
            }
        }
        if (pastShot) {
            PoinT uv;
            double fom;
            EXPECT_EQ(Status(t, kFrames + 5, uv, fom), kFinStored);
            EXPECT_EQ(fom, 0.25);
        }
        app->Cancel();
        EXPECT_EQ(app->GetCount(kClassTracker, t, kTkHistory), stored);
        EXPECT_EQ(app->GetTrackerDone(t), 0);
    }
}

}  // namespace
}  // namespace corvex::test
