// Planar trackers that lose their plane say so: a frame whose figure of merit
// passes the lost limit, or whose plane has left the frame, is stored lost
// (status 1), never tracked (7); with lighting off a pattern whose brightness
// drifts from its reference is warned of. Rendered footage of a textured
// plane on a perspective path, with a gain ramp or the plane gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/planar/zplanar_pose.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/recording_log.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/sanitizer.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace planar_lost_test {

using corvex::shotkit::PlaneCorners;

#ifndef CORVEX_UNDER_ASAN
#define CORVEX_UNDER_ASAN 0
#endif

// Fewer frames under the address sanitizer, which slows the search tenfold;
// the ramps are as steep per frame as they need to be either way.
constexpr int kW = 640, kH = 480, kFrames = CORVEX_UNDER_ASAN ? 10 : 20;

// A perspective pose path (the planar benchmark's, twice as fast): the plane
// slides, pitches and yaws.
std::vector<PlaneCorners> Path() {
    std::vector<PlaneCorners> out;
    const double A = double(kW) / kH;
    for (int f = 0; f < kFrames; f++) {
        const double g = 2.0 * f;
        ZPlanarPose p;
        p.px = -0.15 + 0.005 * g;
        p.py = 0.03 - 0.0015 * g;
        p.pitch = 0.3 - 0.006 * g;
        p.yaw = -0.25 + 0.008 * g;
        p.roll = 0.004 * g;
        p.height = 0.5 * (1 + 0.003 * g);
        p.aspect = 1.3;
        p.rscale = 0.8;
        Vector v[4];
        PoinT uv[4];
        ZDecodePose(p, A, v, uv);
        PlaneCorners c;
        for (int i = 0; i < 4; i++) c[i] = uv[i];
        out.push_back(c);
    }
    return out;
}

class PlanarLostTest : public corvex::test::FreshSceneTest {
protected:
    void Attach(const std::vector<double>& gain, int goneFrom = -1) {
        truth = Path();
        corvex::shotkit::PlaneFootageOptions o;
        o.width = kW;
        o.height = kH;
        o.folder = folder.path();
        o.noiseSigma = 1;
        o.gain = gain;
        o.goneFrom = goneFrom;
        std::vector<std::string> files;
        std::string error;
        ASSERT_TRUE(corvex::shotkit::RenderPlaneFootage(o, truth, files, &error)) << error;
        const ShInt shot = app->GetObjShot(cam);
        ASSERT_TRUE(corvex::shotkit::AttachSequence(*app, shot, files));
        this->files = files;
        UndoSuspender quiet(app);
        app->SetShotFrameCount(shot, kFrames);
        app->SetShotStart(shot, 0);
        app->SetShotEnd(shot, kFrames - 1);
    }
    TkInt NewPlanar(int motion, int lighting) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerType(t, kTrackerPlanar);
        app->SetPlanarMotionType(t, motion);
        app->SetPlanarDetail(t, 1);
        if (lighting >= 0) app->SetPlanarLighting(t, lighting);
        app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerSearchDefault(t, PoinT(0.03, 0.03));
        for (int i = 0; i < 4; i++) app->SetPlanarKeyCorner(i, t, 0, truth[0][i]);
        return t;
    }
    struct Frame {
        int status = 0;
        double worst = 0;  // corner error in pixels (tracked frames)
    };
    std::vector<Frame> Track(TkInt t) {
        std::vector<Frame> out;
        for (int f = 0; f < kFrames; f++) {
            Frame fr;
            fr.status = app->RunPlanarTracker(t, f, nullptr, nullptr, 0);
            if (fr.status != 1) {
                PoinT uv[4];
                app->GetPlanarCorners(t, f, nullptr, nullptr, uv);
                for (int i = 0; i < 4; i++)
                    fr.worst = std::max(fr.worst, std::hypot((uv[i].x - truth[size_t(f)][i].x) * kW / 2,
                                                             (uv[i].y - truth[size_t(f)][i].y) * kH / 2));
            }
            out.push_back(fr);
        }
        return out;
    }
    static std::vector<double> Ramp(double to) {
        std::vector<double> g;
        for (int f = 0; f < kFrames; f++) g.push_back(1 + (to - 1) * f / (kFrames - 1));
        return g;
    }
    std::string Line(const char* fmt, TkInt t, int f) {
        char buf[160];
        std::snprintf(buf, sizeof buf, fmt, int(t), f);
        return buf;
    }

    corvex::test::TempDir folder;
    std::vector<PlaneCorners> truth;
    std::vector<std::string> files;
};

// A gain ramp to 0.7: with lighting on (an offset match) the 3-D tracker
// holds its frames within half a pixel, unwarned, until the contrast change
// loses them; with lighting off (the default) each frame is within 0.1 px,
// or warned of, or lost.
TEST_F(PlanarLostTest, GainRampIsHeldOrWarnedOf) {
    if (CORVEX_UNDER_ASAN) GTEST_SKIP() << "a planar search over whole frames: too slow under the sanitizers";
    Attach(Ramp(0.7));
    for (int lighting : {1, -1}) {
        SCOPED_TRACE(lighting);
        corvex::test::RecordingLog log;
        Loggia* before = loggia;
        loggia = &log;
        const TkInt t = NewPlanar(1, lighting);
        EXPECT_EQ(app->GetPlanarLighting(t), lighting < 0 ? 0 : lighting);
        const std::vector<Frame> got = Track(t);
        loggia = before;
        int warned = 0;
        for (int f = 1; f < kFrames; f++) {
            const bool warn = log.Shows(Line("Planar tracker %d, frame %d: the pattern's brightness", t, f));
            warned += warn;
            if (lighting == 1) {
                // The offset match leaves the contrast change: lost where
                // it grows, else under half a pixel.
                if (got[size_t(f)].status == 7) {
                    EXPECT_LT(got[size_t(f)].worst, 0.5) << f;
                }
                EXPECT_FALSE(warn) << f;
            } else if (got[size_t(f)].status == 7 && !warn) {
                EXPECT_LT(got[size_t(f)].worst, 0.1) << "frame " << f << " off without a warning";
            }
        }
        if (lighting < 0) {
            EXPECT_GT(warned, 0);
        }
    }
}

// The 2-D tracker cannot follow a perspective path for long: the frames past
// what its model holds are stored lost, and no frame it stores as tracked is
// off by 4 px.
TEST_F(PlanarLostTest, TwoDTrackerPastItsModelIsLost) {
    if (CORVEX_UNDER_ASAN) GTEST_SKIP() << "a planar search over whole frames: too slow under the sanitizers";
    Attach({});
    const TkInt t = NewPlanar(14, 0);
    const std::vector<Frame> got = Track(t);
    int lost = 0;
    for (int f = 1; f < kFrames; f++) {
        if (got[size_t(f)].status == 1) {
            lost++;
            continue;
        }
        EXPECT_LT(got[size_t(f)].worst, 4.0) << "frame " << f << " stored as tracked";
    }
    EXPECT_GT(lost, 0);
}

// The plane is gone from the frames from a third of the way on: every frame
// from there is lost, with its reason in the log.
TEST_F(PlanarLostTest, VanishedPlaneIsLostFromThere) {
    if (CORVEX_UNDER_ASAN) GTEST_SKIP() << "a planar search over whole frames: too slow under the sanitizers";
    const int gone = kFrames / 3;
    Attach({}, gone);
    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    const TkInt t = NewPlanar(1, 0);
    const std::vector<Frame> got = Track(t);
    loggia = before;
    for (int f = 1; f < gone; f++) {
        EXPECT_EQ(got[size_t(f)].status, 7) << f;
        EXPECT_LT(got[size_t(f)].worst, 0.1) << f;
    }
    // The search finds the pattern nowhere and says so; once the last good
    // frame lies too far back there is no search to run at all.
    for (int f = gone; f < kFrames; f++) {
        EXPECT_EQ(got[size_t(f)].status, 1) << f;
        if (f < gone + 8) {
            EXPECT_TRUE(log.Shows(Line("Planar tracker %d, frame %d: figure of merit", t, f))) << f;
        }
    }
}

// Frames the shot cannot read are lost, and so is every frame of a shot
// whose footage cannot be opened (its flat stand-in is no frame to match).
TEST_F(PlanarLostTest, UnreadableFramesAreLost) {
    Attach({});
    for (int f = 3; f < kFrames; f++) ASSERT_EQ(std::remove(files[size_t(f)].c_str()), 0) << f;
    const TkInt t = NewPlanar(1, 0);
    const std::vector<Frame> got = Track(t);
    for (int f = 1; f < 3; f++) EXPECT_EQ(got[size_t(f)].status, 7) << f;
    for (int f = 3; f < kFrames; f++) EXPECT_EQ(got[size_t(f)].status, 1) << f;

    const ShInt shot = app->GetObjShot(cam);
    {
        UndoSuspender quiet(app);
        app->SetShotName(shot, (folder.path() + "/nothing.0001.bmp").c_str());
    }
    app->FlushShot(shot);
    for (int f = 1; f < 3; f++) EXPECT_EQ(app->RunPlanarTracker(t, f, nullptr, nullptr, 0), 1) << f;
}

}  // namespace planar_lost_test
