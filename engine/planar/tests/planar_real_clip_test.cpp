// The planar tracker on a real clip: the "mire-2" sequence of Debian's
// visp-images-data, a hand-held box whose top carries a black card with four
// small white dots at the corners of a rectangle and a large one in the
// middle, seen by a moving camera (384 x 288 grey). The tracker is keyed on
// the four small dots at the first frame; on every later frame each dot's
// own centroid, measured in the frame, is the truth its corner must follow.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/planar/zp_image.h"
#include "engine/planar/zplanar.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/pool_scope.h"
#include "testsupport/recording_log.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/sanitizer.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

// The camera's shot takes the clip's files as its frames 0 .. count - 1.
bool AttachClip(CvxI& app, Pint cam, const std::vector<std::string>& files) {
    const ShInt s = app.GetObjShot(cam);
    {
        UndoSuspender quiet(&app);
        app.SetShotFrameCount(s, int(files.size()));
        app.SetShotEnd(s, int(files.size()) - 1);
    }
    return corvex::shotkit::AttachSequence(app, s, files);
}

}  // namespace

namespace planar_real_clip_test {

#ifndef CORVEX_UNDER_ASAN
#define CORVEX_UNDER_ASAN 0
#endif

constexpr const char* kMire = "/usr/share/visp-images-data/ViSP-images/mire-2";
// Every third frame of the clip from image.0001: about 3 pixels a step.
constexpr int kStep = 3, kFrames = CORVEX_UNDER_ASAN ? 5 : 24;
constexpr int kW = 384, kH = 288;

struct Grey {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    int At(int x, int y) const { return px[size_t(y) * w + x]; }
};

// An 8-bit binary PGM; empty when it cannot be read.
Grey ReadPgm(const std::string& path) {
    Grey g;
    std::ifstream f(path, std::ios::binary);
    std::string magic, max;
    if (!(f >> magic >> g.w >> g.h >> max) || magic != "P5" || max != "255" || g.w <= 0 || g.h <= 0)
        return {};
    f.get();
    g.px.resize(size_t(g.w) * g.h);
    if (!f.read(reinterpret_cast<char*>(g.px.data()), std::streamsize(g.px.size()))) return {};
    return g;
}

// The weighted centroid (pixels) of the bright dot within 12 pixels of p,
// found twice so that it is centred on the dot; false without one.
bool DotCentroid(const Grey& g, PoinT& p) {
    for (int pass = 0; pass < 3; pass++) {
        double sx = 0, sy = 0, sw = 0;
        for (int y = int(p.y) - 12; y <= int(p.y) + 12; y++)
            for (int x = int(p.x) - 12; x <= int(p.x) + 12; x++) {
                if (x < 0 || y < 0 || x >= g.w || y >= g.h || std::hypot(x - p.x, y - p.y) > 12) continue;
                const double w = g.At(x, y) - 128.0;
                if (w <= 0) continue;
                sx += w * x, sy += w * y, sw += w;
            }
        if (sw == 0) return false;
        p = PoinT(sx / sw, sy / sw);
    }
    return true;
}

PoinT ToUV(const PoinT& px) { return PoinT((px.x + 0.5) * 2 / kW - 1, (px.y + 0.5) * 2 / kH - 1); }
PoinT ToPixel(const PoinT& uv) { return PoinT((uv.x + 1) * kW / 2 - 0.5, (uv.y + 1) * kH / 2 - 0.5); }

class PlanarRealClipTest : public corvex::test::FreshSceneTest {
protected:
    static void SetUpTestSuite() {
        if (!std::filesystem::exists(std::string(kMire) + "/image.0001.pgm")) return;
        dir_ = new corvex::test::TempDir;
        // The engine reads BMP, not PGM.
        std::string cmd = "set -e; ";
        for (int f = 0; f < kFrames; f++) {
            char line[512];
            std::snprintf(
                line, sizeof line,
                "convert %s/image.%04d.pgm -define bmp:format=bmp3 -type TrueColor %s/clip.%04d.bmp; ", kMire,
                1 + kStep * f, dir_->path().c_str(), f + 1);
            cmd += line;
        }
        converted_ = std::system(cmd.c_str()) == 0;
        for (int f = 0; f < kFrames && converted_; f++) {
            char name[64];
            std::snprintf(name, sizeof name, "/image.%04d.pgm", 1 + kStep * f);
            grey_.push_back(ReadPgm(kMire + std::string(name)));
            std::snprintf(name, sizeof name, "/clip.%04d.bmp", f + 1);
            files_.push_back(dir_->path() + name);
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        grey_.clear();
        files_.clear();
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "visp-images-data is not installed (./dev deps installs it)";
        ASSERT_TRUE(converted_) << "convert could not turn the clip into BMP files";
        FreshSceneTest::SetUp();
        ASSERT_TRUE(AttachClip(*app, cam, files_));
        for (const Grey& g : grey_) ASSERT_EQ(g.w, kW);
    }

    // Keys the four small dots at frame 0 (TL, TR, BL, BR).
    TkInt NewPlanar(int motion) {
        const PoinT guess[4] = {{85, 179}, {215, 167}, {93, 266}, {242, 248}};
        TkInt t = app->NewTracker(cam);
        app->SetTrackerType(t, kTrackerPlanar);
        app->SetPlanarMotionType(t, motion);
        app->SetPlanarDetail(t, 1);
        app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerSearchDefault(t, PoinT(0.06, 0.06));
        for (int i = 0; i < 4; i++) {
            PoinT p = guess[i];
            EXPECT_TRUE(DotCentroid(grey_[0], p)) << i;
            app->SetPlanarKeyCorner(i, t, 0, ToUV(p));
        }
        return t;
    }
    // Tracks the first frames; the distances of the corners to their dots.
    std::vector<double> Track(TkInt t, int frames = kFrames) {
        std::vector<double> err;
        for (int f = 0; f < frames; f++) {
            EXPECT_EQ(app->RunPlanarTracker(t, f, nullptr, nullptr, 0), f == 0 ? 15 : 7) << f;
            PoinT uv[4];
            app->GetPlanarCorners(t, f, nullptr, nullptr, uv);
            for (int i = 0; i < 4 && f > 0; i++) {
                const PoinT got = ToPixel(uv[i]);
                PoinT dot = got;
                if (!DotCentroid(grey_[size_t(f)], dot)) {
                    ADD_FAILURE() << "no dot near corner " << i << " of frame " << f;
                    continue;
                }
                err.push_back(std::hypot(got.x - dot.x, got.y - dot.y));
            }
        }
        return err;
    }
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 1e9 : v[v.size() / 2];
    }

    static corvex::test::TempDir* dir_;
    static bool converted_;
    static std::vector<Grey> grey_;
    static std::vector<std::string> files_;
};
corvex::test::TempDir* PlanarRealClipTest::dir_ = nullptr;
bool PlanarRealClipTest::converted_ = false;
std::vector<Grey> PlanarRealClipTest::grey_;
std::vector<std::string> PlanarRealClipTest::files_;

TEST_F(PlanarRealClipTest, ThreeDTrackerFollowsTheDots) {
    TkInt t = NewPlanar(1);
    std::vector<double> err = Track(t);
    ASSERT_FALSE(err.empty());
    const double worst = *std::max_element(err.begin(), err.end());
    RecordProperty("median_px", std::to_string(Median(err)));
    RecordProperty("max_px", std::to_string(worst));
    // The dots are not exactly a rectangle's corners and the lens bends the
    // card a little: about half a pixel.
    EXPECT_LT(Median(err), 0.8) << ::testing::PrintToString(err);
    EXPECT_LT(worst, 1.6) << ::testing::PrintToString(err);

    // The share of the unchanged card the auto-mask takes away at the last
    // frame (the edges of the dots, blurred differently at the two frames),
    // reported beside the figures above.
    app->SetEnableAutoMask(t, 1);
    ZPlanar z(app, t);
    std::unique_ptr<ZPImage> m(z.AutoMask(kFrames - 1, 130, 90));
    ASSERT_TRUE(m);
    double zeros = 0;
    for (int y = 0; y < m->height; y++)
        for (int x = 0; x < m->width; x++) zeros += m->At(x, y, 0) == 0;
    RecordProperty("automask_share", std::to_string(zeros / (130 * 90)));
}

// The clip's camera slows down sharply after the first step, so the
// predicted search centre at frame 2 lies about 14 pixels from the dots; the
// auto-mask takes the dots' blurred edges out of the reference, which leaves
// a false minimum near the prediction. The tracker must still land on the
// dots.
TEST_F(PlanarRealClipTest, ThreeDTrackerWithAutoMaskRecoversFromAMispredictedStep) {
    TkInt t = NewPlanar(1);
    app->SetEnableAutoMask(t, 1);
    std::vector<double> err = Track(t, 3);
    ASSERT_EQ(err.size(), 8u);
    const double worst = *std::max_element(err.begin(), err.end());
    RecordProperty("median_px", std::to_string(Median(err)));
    RecordProperty("max_px", std::to_string(worst));
    EXPECT_LT(Median(err), 0.8) << ::testing::PrintToString(err);
    EXPECT_LT(worst, 1.6) << ::testing::PrintToString(err);
}

// With the auto-mask on, the whole clip as well. The main frame is blurred
// by the camera's motion and the dots are not quite a rectangle's corners,
// so the mask cuts edges of the dots even where the track is right, and the
// masked answer alone drifts by pixels; the fit of the whole plane must
// bring it back.
TEST_F(PlanarRealClipTest, ThreeDTrackerWithAutoMaskFollowsTheDots) {
    TkInt t = NewPlanar(1);
    app->SetEnableAutoMask(t, 1);
    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    std::vector<double> err = Track(t);
    loggia = before;
    EXPECT_TRUE(log.Shows("the auto-mask is set aside for the frame"));
    ASSERT_FALSE(err.empty());
    const double worst = *std::max_element(err.begin(), err.end());
    RecordProperty("median_px", std::to_string(Median(err)));
    RecordProperty("max_px", std::to_string(worst));
    EXPECT_LT(Median(err), 0.8) << ::testing::PrintToString(err);
    EXPECT_LT(worst, 1.6) << ::testing::PrintToString(err);
}

}  // namespace planar_real_clip_test

// A second real clip, whose exposure changes: the "mbt/cube"
// sequence of Debian's visp-images-data, a still camera on a printed cube
// (640 x 480 grey). Its second frame repeats the first, and from the fourth
// the camera's automatic exposure darkens the picture by ten grey levels
// while the cube stands still. The 3-D tracker, at its factory settings, is
// keyed on one face at the first frame; the truth its corners must follow is
// the peer's path, OpenCV's frame-to-frame homography of the face (points
// tracked by pyramidal Lucas-Kanade, forward-backward checked, then refined
// by findTransformECC with MOTION_HOMOGRAPHY).

namespace planar_real_cube_test {

constexpr const char* kCube = "/usr/share/visp-images-data/ViSP-images/mbt/cube";
constexpr int kFrames = CORVEX_UNDER_ASAN ? 13 : 37;
constexpr int kW = 640, kH = 480;

// The face's corners (TL, TR, BL, BR, pixels) at the key frame, and the
// peer's corners every sixth frame from frame 6.
constexpr std::array<std::array<double, 2>, 4> kKey = {{{370, 250}, {425, 238}, {370, 330}, {422, 312}}};
constexpr std::array<std::array<std::array<double, 2>, 4>, 6> kPeer = {{
    {{{370.00, 249.95}, {425.00, 238.06}, {369.94, 330.07}, {421.94, 311.95}}},  // 6
    {{{369.97, 249.91}, {424.99, 238.02}, {370.00, 330.03}, {421.83, 311.90}}},  // 12
    {{{369.97, 249.89}, {425.01, 238.03}, {369.99, 330.07}, {421.82, 311.90}}},  // 18
    {{{369.97, 249.91}, {425.03, 238.04}, {369.98, 329.98}, {421.80, 311.89}}},  // 24
    {{{369.97, 249.87}, {425.04, 238.00}, {370.00, 330.00}, {421.74, 311.85}}},  // 30
    {{{370.02, 249.74}, {425.14, 237.85}, {370.13, 329.77}, {421.71, 311.60}}},  // 36
}};

PoinT ToUV(double x, double y) { return PoinT((x + 0.5) * 2 / kW - 1, (y + 0.5) * 2 / kH - 1); }
PoinT ToPixel(const PoinT& uv) { return PoinT((uv.x + 1) * kW / 2 - 0.5, (uv.y + 1) * kH / 2 - 0.5); }

class PlanarRealCubeTest : public corvex::test::FreshSceneTest {
protected:
    static void SetUpTestSuite() {
        if (!std::filesystem::exists(std::string(kCube) + "/image0000.pgm")) return;
        dir_ = new corvex::test::TempDir;
        // The engine reads BMP, not PGM.
        std::string cmd = "set -e; ";
        for (int f = 0; f < kFrames; f++) {
            char line[512];
            std::snprintf(
                line, sizeof line,
                "convert %s/image%04d.pgm -define bmp:format=bmp3 -type TrueColor %s/cube.%04d.bmp; ", kCube,
                f, dir_->path().c_str(), f + 1);
            cmd += line;
        }
        converted_ = std::system(cmd.c_str()) == 0;
        for (int f = 0; f < kFrames && converted_; f++) {
            char name[64];
            std::snprintf(name, sizeof name, "/cube.%04d.bmp", f + 1);
            files_.push_back(dir_->path() + name);
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        files_.clear();
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "visp-images-data is not installed (./dev deps installs it)";
        ASSERT_TRUE(converted_) << "convert could not turn the clip into BMP files";
        FreshSceneTest::SetUp();
        ASSERT_TRUE(AttachClip(*app, cam, files_));
        ASSERT_EQ(app->GetWidth(app->GetObjShot(cam)), kW);
    }

    static corvex::test::TempDir* dir_;
    static bool converted_;
    static std::vector<std::string> files_;
};
corvex::test::TempDir* PlanarRealCubeTest::dir_ = nullptr;
bool PlanarRealCubeTest::converted_ = false;
std::vector<std::string> PlanarRealCubeTest::files_;

// A figure of merit that grows with the exposure is no lost plane, nor is a
// first frame that repeats the key (and matches it exactly) a measure of
// the plane's noise: at its factory settings (3-D, lighting off) and matched
// with lighting on, 3-D or 2-D, the tracker holds every frame on the peer's
// corners; with lighting off the brightness drift is warned of.
TEST_F(PlanarRealCubeTest, TrackerHoldsTheFaceThroughAnExposureChange) {
    struct Case {
        const char* name;
        int motion;    // -1: the factory 3-D tracker
        int lighting;  // -1: the factory lighting (off)
    };
    const Case cases[] = {{"factory 3-D", -1, -1}, {"3-D, lighting on", 1, 1}, {"2-D, lighting on", 14, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TkInt t = app->NewTracker(cam);
        app->SetTrackerType(t, kTrackerPlanar);
        app->SetTrackerEnable(t, 0, 1);
        if (c.motion >= 0) app->SetPlanarMotionType(t, c.motion);
        if (c.lighting >= 0) app->SetPlanarLighting(t, c.lighting);
        if (c.motion < 0) {
            ASSERT_EQ(app->GetPlanarMotionType(t), 1);
        }
        if (c.lighting < 0) {
            ASSERT_EQ(app->GetPlanarLighting(t), 0);
        }
        for (int i = 0; i < 4; i++)
            app->SetPlanarKeyCorner(i, t, 0, ToUV(kKey[size_t(i)][0], kKey[size_t(i)][1]));

        corvex::test::RecordingLog log;
        Loggia* before = loggia;
        loggia = &log;
        std::vector<int> status;
        double worst = 0;
        for (int f = 0; f < kFrames; f++) {
            status.push_back(app->RunPlanarTracker(t, f, nullptr, nullptr, 0));
            if (f == 0 || f % 6 != 0 || status.back() != 7) continue;
            PoinT uv[4];
            app->GetPlanarCorners(t, f, nullptr, nullptr, uv);
            for (int i = 0; i < 4; i++) {
                const PoinT got = ToPixel(uv[i]);
                const auto& want = kPeer[size_t(f / 6 - 1)][size_t(i)];
                worst = std::max(worst, std::hypot(got.x - want[0], got.y - want[1]));
            }
        }
        loggia = before;
        RecordProperty(std::string("max_px ") + c.name, std::to_string(worst));
        EXPECT_EQ(status[0], 15);
        for (int f = 1; f < kFrames; f++) EXPECT_EQ(status[size_t(f)], 7) << "frame " << f;
        EXPECT_LT(worst, 0.75);
        EXPECT_EQ(log.Shows("the pattern's brightness has moved"), c.lighting < 0);
        EXPECT_FALSE(log.Shows("the frame is lost"));
    }
}

}  // namespace planar_real_cube_test
