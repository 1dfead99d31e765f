// The planar tracker run on rendered footage of a textured plane moving
// through known corners, and the run's keyed, auto-keyed and failing frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/planar/zp_image.h"
#include "engine/planar/zplanar_pose.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/sanitizer.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::shotkit::PlaneCorners;
using corvex::shotkit::TurnedRectangle;
using corvex::test::FreshSceneTest;
using corvex::test::PoolScope;

#ifndef CORVEX_UNDER_ASAN
#define CORVEX_UNDER_ASAN 0
#endif

// Fewer frames under the address sanitizer, which slows the search tenfold.
constexpr int kW = 640, kH = 480, kFrames = CORVEX_UNDER_ASAN ? 3 : 6;

// Affine motion for 2D trackers (the bilinear plane is then exact), a
// perspective pose path for 3D ones.
std::vector<PlaneCorners> Path(int is3D) {
    std::vector<PlaneCorners> out;
    const double A = double(kW) / kH;
    for (int f = 0; f < kFrames; f++) {
        PlaneCorners c;
        if (is3D) {
            ZPlanarPose p;
            p.px = 0.01 * f;
            p.py = -0.006 * f;
            p.pitch = 0.25 + 0.02 * f;
            p.yaw = -0.15 + 0.015 * f;
            p.roll = 0.008 * f;
            p.height = 0.55 * (1 + 0.004 * f);
            p.aspect = 1.3;
            p.rscale = 0.8;
            Vector v[4];
            PoinT uv[4];
            ZDecodePose(p, A, v, uv);
            for (int i = 0; i < 4; i++) c[i] = uv[i];
        } else {
            c = TurnedRectangle(110, 80, 0.008 * f, 1 + 0.004 * f, 3.0 * f, -2.0 * f, kW, kH);
        }
        out.push_back(c);
    }
    return out;
}

class PlanarRunTest : public FreshSceneTest {
protected:
    void Attach(int is3D) {
        truth = Path(is3D);
        corvex::shotkit::PlaneFootageOptions o;
        o.width = kW;
        o.height = kH;
        o.folder = folder.path();
        o.noiseSigma = 1;
        std::vector<std::string> files;
        std::string error;
        ASSERT_TRUE(corvex::shotkit::RenderPlaneFootage(o, truth, files, &error)) << error;
        ASSERT_TRUE(corvex::shotkit::AttachSequence(*app, app->GetObjShot(cam), files));
        int w = 0, h = 0;
        app->GetDim(app->GetObjShot(cam), w, h);
        ASSERT_EQ(w, kW);
        ASSERT_NEAR(app->GetShotAspect(app->GetObjShot(cam)), double(kW) / kH, 1e-9);
    }
    TkInt NewPlanar(int motion) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerType(t, kTrackerPlanar);
        app->SetPlanarMotionType(t, motion);
        app->SetPlanarDetail(t, 1);
        app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerSearchDefault(t, PoinT(0.03, 0.03));
        for (int i = 0; i < 4; i++) app->SetPlanarKeyCorner(i, t, 0, truth[0][i]);
        return t;
    }
    // Tracks frames 0 .. kFrames - 1; the corners' pixel errors of frames 1 on.
    std::vector<double> Track(TkInt t, std::vector<PoinT>* corners = nullptr) {
        std::vector<double> err;
        for (int f = 0; f < kFrames; f++) {
            const int status = app->RunPlanarTracker(t, f, nullptr, nullptr, 0);
            EXPECT_EQ(status, f == 0 ? 15 : 7) << f;
            PoinT uv[4];
            app->GetPlanarCorners(t, f, nullptr, nullptr, uv);
            for (int i = 0; i < 4 && f > 0; i++) {
                err.push_back(
                    std::hypot((uv[i].x - truth[f][i].x) * kW / 2, (uv[i].y - truth[f][i].y) * kH / 2));
                if (corners) corners->push_back(uv[i]);
            }
        }
        return err;
    }
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

    corvex::test::TempDir folder;
    std::vector<PlaneCorners> truth;
};

TEST_F(PlanarRunTest, TwoDTrackerFollowsTheTrueCorners) {
    Attach(0);
    TkInt t = NewPlanar(6);
    std::vector<PoinT> one, eight;
    std::vector<double> err;
    {
        PoolScope pool(1);
        err = Track(t, &one);
    }
    EXPECT_LT(Median(err), 0.1) << ::testing::PrintToString(err);
    RecordProperty("median_px", std::to_string(Median(err)));
    EXPECT_LT(*std::max_element(err.begin(), err.end()), 0.5);
    {
        PoolScope pool(8);
        Track(t, &eight);
    }
    EXPECT_EQ(one, eight);
}

TEST_F(PlanarRunTest, ThreeDTrackerFollowsTheTrueCorners) {
    Attach(1);
    TkInt t = NewPlanar(1);
    std::vector<PoinT> one, eight;
    std::vector<double> err;
    {
        PoolScope pool(1);
        err = Track(t, &one);
    }
    EXPECT_LT(Median(err), 0.1) << ::testing::PrintToString(err);
    RecordProperty("median_px", std::to_string(Median(err)));
    {
        PoolScope pool(8);
        Track(t, &eight);
    }
    EXPECT_EQ(one, eight);
}

TEST_F(PlanarRunTest, KeysAutoKeysAndFailures) {
    Attach(0);
    TkInt t = NewPlanar(0);
    app->SetTrackerAutoKey(t, 2);
    int keys = 0;
    EXPECT_EQ(app->RunPlanarTracker(t, 0, &keys, nullptr, 0), 15);
    EXPECT_EQ(keys, 0);
    EXPECT_EQ(app->RunPlanarTracker(t, 1, &keys, nullptr, 0), 7);
    EXPECT_EQ(app->RunPlanarTracker(t, 2, &keys, nullptr, 0), 15);
    EXPECT_EQ(keys, 1);
    EXPECT_TRUE(app->IsPlanarKeyCornerKeyed(3, t, 2));
    EXPECT_EQ(app->GetPlanarRefFrame(t, 3), 2);

    // A search polygon that no trial fits in fails the frame.
    TkInt p = NewPlanar(0);
    app->RunPlanarTracker(p, 0, nullptr, nullptr, 0);
    const PoinT tiny[4] = {{0, 0}, {0.01, 0}, {0, 0.01}, {0.01, 0.01}};
    for (int i = 0; i < 4; i++) app->SetPlanarSearchCorner(i, p, 1, tiny[i]);
    EXPECT_EQ(app->RunPlanarTracker(p, 1, nullptr, nullptr, 0), 1);
    PoinT uv;
    double fom = 1;
    EXPECT_EQ(app->GetTrackerHistory(p, 1, uv, fom, 1) & ~TrackEnabled, 1);
    EXPECT_EQ(uv, PoinT(0, 0));
    // A disabled frame stores status 1 and keeps the frame's corners.
    Vector before[4], after[4];
    app->GetPlanarCorners(p, 0, before, nullptr, nullptr);
    app->SetTrackerEnable(p, 0, 0);
    EXPECT_EQ(app->RunPlanarTracker(p, 0, nullptr, nullptr, 0), 1);
    app->GetPlanarCorners(p, 0, after, nullptr, nullptr);
    EXPECT_EQ(before[3], after[3]);
    // The plane's average colour: grey, inside the texture's range.
    Vector rgb;
    ASSERT_EQ(app->ComputeAveragePlanarColor(t, 0, rgb), 1);
    EXPECT_EQ(rgb.x, rgb.y);
    EXPECT_EQ(rgb.y, rgb.z);
    EXPECT_GT(rgb.x, 0.15);
    EXPECT_LT(rgb.x, 0.85);
    std::unique_ptr<ZPImage> flat(app->GetPlanarImage(t, 0, 40, 30, 1));
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->width, 40);
    // A keyed corner a billion pixels out, or NaN: the next frame is lost,
    // its image box saturated instead of converted past the int range.
    for (double bad : {1e12, std::nan(""), 3e9}) {
        TkInt w = NewPlanar(0);
        PoinT c = truth[0][3];
        c.x = bad;
        app->SetPlanarKeyCorner(3, w, 0, c);
        EXPECT_EQ(app->RunPlanarTracker(w, 0, nullptr, nullptr, 0), 15);
        EXPECT_EQ(app->RunPlanarTracker(w, 1, nullptr, nullptr, 0), 1) << bad;
    }
    // A locked tracker is not written.
    app->SetTrackerDone(t, 1);
    app->RunPlanarTracker(t, 3, nullptr, nullptr, 0);
    app->GetTrackerHistory(t, 3, uv, fom, 1);
    EXPECT_EQ(uv, PoinT(0, 0));
}

// A 3D key whose top right corner lies 15 frame widths out, or a billion,
// puts a corner a hair in front of the camera's plane: its rectified
// raster would be sized in proportion (tens of millions of pixels, minutes of
// warping) or past the int range. The next frame is lost at once, and the
// plane's image and colour at the key are refused.
TEST_F(PlanarRunTest, ACornerFarOutRefusesItsRasterAtOnce) {
    Attach(1);
    for (double far : {30.0, 1e6, 1e12}) {
        TkInt t = NewPlanar(1);
        PoinT c = truth[0][1];
        c.x = far;
        app->SetPlanarKeyCorner(1, t, 0, c);
        EXPECT_EQ(app->RunPlanarTracker(t, 0, nullptr, nullptr, 0), 15);
        EXPECT_EQ(app->RunPlanarTracker(t, 1, nullptr, nullptr, 0), 1) << far;
        EXPECT_EQ(std::unique_ptr<ZPImage>(app->GetPlanarImage(t, 0, 0, 0, 1)), nullptr) << far;
        Vector rgb(1, 1, 1);
        EXPECT_EQ(app->ComputeAveragePlanarColor(t, 0, rgb), 0) << far;
        EXPECT_EQ(rgb, Vector(0, 0, 0));
        // A size the caller gives is the caller's: the image is made.
        EXPECT_NE(std::unique_ptr<ZPImage>(app->GetPlanarImage(t, 0, 40, 30, 1)), nullptr) << far;
    }
}

// Rotation and scale allowances below half a step (their range starts at 0)
// with tolerances of 0.4 steps: each rounds to a single trial, and the frame
// is tracked exactly as with the factory allowances, above the tolerances.
TEST_F(PlanarRunTest, AllowancesBelowHalfAStepStillTrack) {
    Attach(0);
    for (int motion : {2, 4, 6}) {
        std::vector<PoinT> got[2];
        for (int low = 0; low < 2; low++) {
            SetPrefD(230, low ? 0.3 : 1.5);
            SetPrefD(231, low ? 0.3 : 1.5);
            // Made after the trackers before it, on a higher layer: none hides it.
            TkInt t = NewPlanar(motion);
            app->SetPlanarSearchRotate(t, 1, 0.4 * PrefD(227));
            app->SetPlanarSearchScale(t, 1, std::pow(1 + PrefD(228), 0.4) - 1);
            ASSERT_EQ(app->RunPlanarTracker(t, 0, nullptr, nullptr, 0), 15);
            ASSERT_EQ(app->RunPlanarTracker(t, 1, nullptr, nullptr, 0), 7) << motion << " " << low;
            PoinT uv[4];
            app->GetPlanarCorners(t, 1, nullptr, nullptr, uv);
            got[low].assign(uv, uv + 4);
        }
        EXPECT_EQ(got[0], got[1]) << motion;
    }
}

// A whole-frame search at a 1-pixel position step with lighting on is 43
// million warped trials, about half an hour a frame. The host's stop reaches
// the trial loop: raised before the frame or during its search, the run ends
// within moments, and what the frame held (a track of an earlier run) stays.
TEST_F(PlanarRunTest, StopEndsAHugeSearchAndKeepsTheFrame) {
    Attach(0);
    SetPrefD(226, 1);
    struct Case {
        int threads;
        int delayMs;  // -1: raised before the run
    } cases[] = {{8, -1}, {8, 300}, {0, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.threads << " threads, stop at " << c.delayMs << " ms");
        PoolScope pool(c.threads);
        TkInt t = NewPlanar(6);
        app->SetPlanarLighting(t, 1);
        app->SetTrackerSearchDefault(t, PoinT(2, 2));
        ASSERT_EQ(app->RunPlanarTracker(t, 0, nullptr, nullptr, 0), 15);
        Vector held[4] = {{-0.3, -0.2, 1}, {0.3, -0.2, 1}, {-0.3, 0.2, 1}, {0.3, 0.2, 1}};
        app->SetTrackerHistory(t, 1, 7, PoinT(0.1, -0.05), 0.01, 1);
        app->SetPlanarCorners(t, 1, held);
        const int outcome = app->GetTrackerOutcome(t, 1);
        PoinT uvBefore, uv;
        double fomBefore = 0, fom = 0;
        const int before = app->GetTrackerHistory(t, 1, uvBefore, fomBefore, 1);
        ASSERT_NE(before & 4, 0);
        app->progressStop = c.delayMs < 0 ? 1 : 0;
        std::thread stopper([&] {
            if (c.delayMs < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
            app->progressStop = 1;
        });
        const auto start = std::chrono::steady_clock::now();
        const int status = app->RunPlanarTracker(t, 1, nullptr, nullptr, 0);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stopper.join();
        app->progressStop = 0;
        EXPECT_LT(took, 30);
        EXPECT_EQ(status, outcome);
        EXPECT_EQ(app->GetTrackerHistory(t, 1, uv, fom, 1), before);
        EXPECT_EQ(uv, uvBefore);
        EXPECT_EQ(fom, fomBefore);
        Vector now[4];
        app->GetPlanarCorners(t, 1, now, nullptr, nullptr);
        for (int i = 0; i < 4; i++) EXPECT_EQ(now[i], held[i]) << i;
    }
}

// A grid of more trials than the pool is handed at a time (65 x 49 positions,
// 5 rotations, 7 scales) goes to it in parts: it tracks the true corners, the
// same on one thread and on eight.
TEST_F(PlanarRunTest, GridHandedInPartsTracksAsOnOneThread) {
    Attach(0);
    TkInt t = NewPlanar(6);
    app->SetTrackerSearchDefault(t, PoinT(0.4, 0.4));
    std::vector<PoinT> one, eight;
    std::vector<double> err;
    {
        PoolScope pool(1);
        err = Track(t, &one);
    }
    EXPECT_LT(Median(err), 0.1) << ::testing::PrintToString(err);
    {
        PoolScope pool(8);
        Track(t, &eight);
    }
    EXPECT_EQ(one, eight);
}

}  // namespace
