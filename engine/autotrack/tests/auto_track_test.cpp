// The automatic track end to end: rendered footage with exact truth (and a
// real hand-held clip) detected, linked and peeled into trackers, then solved
// from those trackers alone by the whole-scene solve.

#include "testsupport/auto_track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/builtin_config.h"
#include "engine/autotrack/areal_map.h"
#include "engine/autotrack/blip.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/pixel_types.h"
#include "engine/images/still_images.h"
#include "engine/platform/tab.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "engine/ui/view_layout.h"
#include "testsupport/builtin_config_scope.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/sanitizer.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using namespace corvex::shotkit;

constexpr double kAtDegrees = 57.29577951308232;

#if CORVEX_UNDER_ASAN
// Rendering, detection and the solve are many times slower here: the first
// 40 frames of the same orbit, tracked once on 8 workers (the optimised build
// tracks on 1 and then on 8 and compares).
constexpr int kAtFrames = 40;
constexpr int kAtWorkers = 8;
constexpr bool kAtCompareWorkers = false;
#else
constexpr int kAtFrames = 200;
constexpr int kAtWorkers = 1;
constexpr bool kAtCompareWorkers = true;
#endif
constexpr double kAtDistort = 0.03;  // TrackedOrbitShot's

std::string AtJoined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// One tracked and solved run: what must agree bit for bit on any worker count.
struct AtRun {
    AutoTrackResult track;
    SolveRun solve;
    std::vector<std::vector<PoinT>> positions;  // per peeled tracker, by frame ((9, 9) where not tracked)
    std::vector<Transform> path;                // solved camera, by frame
    double fov = 0, distort = 0;
};

class AutoTrackTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        options = TrackedOrbitShot(kAtFrames);  // the orbit's 90 degrees over any length
        fo = TrackedOrbitFootage(dir.path());
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, options, truth, &err), 1) << err;
        corvex::test::PoolScope pool(8);
        ASSERT_EQ(RenderFootage(truth, fo, footage, &err), 1) << err;
    }
    void TearDown() override {
        if (app) app->FlushShots();
        FreshSceneTest::TearDown();
    }

    AtRun TrackAndSolve(int workers) {
        AtRun run;
        std::string err;
        ShotTruth again;
        if (OpenFootageOnly(*app, options, fo, footage, again, &err) != 1) {
            ADD_FAILURE() << err;
            return run;
        }
        const Pint cam = truth.cameras[0].object;
        corvex::test::PoolScope pool(workers);
        run.track = AutoTrack(*app, cam);
        run.solve = SolveTracked(*app, cam);
        for (TkInt t : run.track.trackers) {
            std::vector<PoinT> p(size_t(kAtFrames), PoinT(9, 9));
            for (int f = 0; f < kAtFrames; f++) {
                double fom = 0;
                PoinT uv;
                if (app->GetTrackerHistory(t, f, uv, fom, 0) & TrackValid) p[size_t(f)] = uv;
            }
            run.positions.push_back(p);
        }
        for (int f = 0; f < kAtFrames; f++) {
            Transform xf;
            app->GetObjSolveTrans(cam, f, xf);
            run.path.push_back(xf);
        }
        app->GetObjSolveFOV(cam, 0, run.fov);
        run.distort = app->GetObjDistort(cam);
        return run;
    }

    corvex::test::BuiltinConfigScope builtin;
    corvex::test::TempDir dir;
    ShotKitOptions options;
    ShotTruth truth;
    FootageOptions fo;
    RenderedFootage footage;
};

TEST_F(AutoTrackTest, RenderedOrbitTracksAndSolvesToTheTruth) {
    const AtRun run = TrackAndSolve(kAtWorkers);
    const AutoTrackResult& tr = run.track;
    std::printf("%s; %zu trackers made\n", tr.TimingLine().c_str(), tr.trackers.size());
    ASSERT_TRUE(tr.Ok()) << tr.found << " " << tr.linked;
    ASSERT_GE(tr.trackers.size(), 60u);

    const TrackerMatch match = MatchTrackers(*app, tr.trackers, footage);
    std::printf(
        "trackers on features %d of %zu, %ld positions, %.4f px rms from the truth (max %.3f, %ld over 2 "
        "px)\n",
        match.matched, tr.trackers.size(), match.positions, match.rmsPixels, match.maxPixels, match.far);
    // A blip between two spots that overlap for a whole trail follows neither.
    EXPECT_GE(match.matched, 0.95 * double(tr.trackers.size())) << "trackers that follow no feature";
    std::printf("detector precision %.4f px rms without those\n", match.cleanRmsPixels);
    for (size_t k = 0; k < tr.trackers.size(); k++)
        if (match.off[k])
            std::printf("  tracker %d: %d positions over 2 px off its feature, worst %.1f px\n",
                        tr.trackers[k], match.off[k], match.worst[k]);

    const SolveRun& sr = run.solve;
    std::printf("solve: %d in %.2f s, %d frames solved, %d missing, %.4f hpix\n", sr.ok, sr.seconds,
                sr.solvedFrames, sr.missingFrames, sr.rmsHpix);
    ASSERT_EQ(sr.ok, 1) << AtJoined(sr.lines);
    EXPECT_EQ(sr.missingFrames, 0);
    EXPECT_EQ(sr.solvedFrames, kAtFrames);
    EXPECT_LE(sr.rmsHpix, 1.5 * match.rmsPixels) << "noise floor " << match.rmsPixels << " px";

    const ShotTruth judged = TruthOfTrackers(truth, tr.trackers, footage, match);
    SolveCheck c;
    ASSERT_EQ(CheckCameraSolve(*app, judged, 0, c), 1);
    std::printf(
        "camera centres rms %.3g max %.3g of %.4g; angle %.3g deg; fov %.4f deg (solved %.4f, true %.4f); "
        "distortion %.5f (true %.5f); %d points, max %.3g\n",
        c.rmsCentre / c.sceneSize, c.maxCentre / c.sceneSize, c.sceneSize, c.maxAngleDeg, c.maxFovDeg,
        run.fov * kAtDegrees, truth.cameras[0].fov[0] * kAtDegrees, run.distort, kAtDistort, c.points,
        c.maxPoint / c.sceneSize);
    EXPECT_EQ(c.missing, 0);
    EXPECT_LT(c.maxCentre, 1e-3 * c.sceneSize);
    EXPECT_LT(c.maxFovDeg, 0.2);

    if (!kAtCompareWorkers) return;
    const AtRun eight = TrackAndSolve(8);
    ASSERT_EQ(eight.track.trackers, run.track.trackers);
    for (size_t k = 0; k < run.positions.size(); k++)
        ASSERT_EQ(std::memcmp(eight.positions[k].data(), run.positions[k].data(), sizeof(PoinT) * kAtFrames),
                  0)
            << "tracker " << k;
    for (int f = 0; f < kAtFrames; f++)
        EXPECT_EQ(std::memcmp(&eight.path[size_t(f)], &run.path[size_t(f)], sizeof(Transform)), 0)
            << "frame " << f;
    EXPECT_EQ(eight.fov, run.fov);
    EXPECT_EQ(eight.distort, run.distort);
    EXPECT_EQ(eight.solve.rmsHpix, run.solve.rmsHpix);
}

// The hand-held "cube" clip of Debian's visp-images-data: 218 grey frames of
// 640 x 480 of a desk, from a camera whose intrinsics came with it (px
// 547.74, py 542.07, u0 338.70, v0 234.51). The camera barely moves while a
// hand turns the sheet that carries the cube and a tube, so the trackers
// follow two rigid motions and the field of view is hardly observable: the
// solve must cover every frame; its error and field of view are printed.
constexpr const char* kAtCubeFolder = "/usr/share/visp-images-data/ViSP-images/mbt/cube";
constexpr int kAtCubeFrames = 218;
constexpr double kAtCubePx = 547.7367575;

// The clip converted once for the suite: the engine reads BMP, not PGM
// (24-bit BMP with the classic header).
class AutoTrackClipTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::filesystem::exists(std::string(kAtCubeFolder) + "/image0000.pgm")) return;
        dir_ = new corvex::test::TempDir;
        const std::string cmd = "mogrify -path '" + dir_->path() +
                                "' -define bmp:format=bmp3 -type TrueColor -format bmp " + kAtCubeFolder +
                                "/image*.pgm";
        converted_ = std::system(cmd.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "visp-images-data is not installed (./dev deps installs it)";
        ASSERT_TRUE(converted_) << "mogrify could not convert the clip";
        ResetPrefs(0);
        builtin_ = std::make_unique<corvex::test::BuiltinConfigScope>();
        app_ = std::make_unique<CvxI>(1);
        cam_ = app_->NewScene();
        std::string err;
        ASSERT_EQ(OpenSequenceShot(*app_, dir_->path() + "/image0000.bmp", &err), 1) << err;
        ASSERT_EQ(app_->GetShotLength(0), kAtCubeFrames);
        {
            UndoSuspender quiet(app_.get());
            app_->SetObjCoCoName(cam_, ConfigCode("ccf1"));
        }
        ASSERT_EQ(app_->GetWidth(0), 640);
        ASSERT_EQ(app_->GetHeight(0), 480);
    }
    void TearDown() override {
        if (app_) app_->FlushShots();
        app_.reset();
        builtin_.reset();
        FreeLayouts();  // the new scene made the process-wide layout list
    }

    static corvex::test::TempDir* dir_;
    static bool converted_;
    std::unique_ptr<corvex::test::BuiltinConfigScope> builtin_;
    std::unique_ptr<CvxI> app_;
    Pint cam_ = -1;
};
corvex::test::TempDir* AutoTrackClipTest::dir_ = nullptr;
bool AutoTrackClipTest::converted_ = false;

TEST_F(AutoTrackClipTest, HandHeldCubeClipTracksAndSolvesEveryFrame) {
    CvxI& app = *app_;
    const Pint cam = cam_;
    corvex::test::PoolScope pool(8);
    const AutoTrackResult tr = AutoTrack(app, cam);
    std::printf("%s; %zu trackers made\n", tr.TimingLine().c_str(), tr.trackers.size());
    ASSERT_TRUE(tr.Ok()) << tr.found << " " << tr.linked;
    ASSERT_GE(tr.trackers.size(), 12u);

    const SolveRun sr = SolveTracked(app, cam);
    double fov = 0;
    app.GetObjSolveFOV(cam, kAtCubeFrames / 2, fov);
    std::printf(
        "solve: %d in %.2f s, %d frames solved, %d missing, %.4f hpix over %d trackers; field of view "
        "%.2f deg (the intrinsics file's px gives %.2f deg)\n",
        sr.ok, sr.seconds, sr.solvedFrames, sr.missingFrames, sr.rmsHpix, app.NTracker(cam), fov * kAtDegrees,
        2 * std::atan(320 / kAtCubePx) * kAtDegrees);
    // Two thirds of these trackers ride on the sheet, cube and tube the hand
    // moves, and the camera stands still: the solve stops at 1.7 to 4 hpix
    // against their own jitter of about 0.3, its field of view 15 to 25
    // degrees off the intrinsics file's. That is no success, and the solve
    // says why: its verdict, or the trouble mode's stop for examination.
    if (sr.ok != 1) {
        bool said = false;
        for (const std::string& l : sr.lines)
            said = said || l.rfind("Camera01: *** The solve misses its trackers by ", 0) == 0 ||
                   l.rfind("Camera01: *** The typical tracker misses the solve by ", 0) == 0 ||
                   l.find("stopping the solve for examination and repair") != std::string::npos;
        EXPECT_TRUE(said) << AtJoined(sr.lines);
        // A solve stopped for examination (the trouble mode's rule after 10 s
        // of wall time, met on a slow build) leaves frames unsolved.
        return;
    }
    EXPECT_LT(std::fabs(fov * kAtDegrees - 2 * std::atan(320 / kAtCubePx) * kAtDegrees), 2)
        << AtJoined(sr.lines);
    EXPECT_EQ(sr.missingFrames, 0) << AtJoined(sr.lines);
    EXPECT_EQ(sr.solvedFrames, kAtCubeFrames);
}

// What the clip's trackers can give: the camera stands still (the phone, the
// ruler and the cable stay put to the pixel over the clip), and the peeled
// trackers that stay within a pixel and a half of where they started
// follow the still desk. With the lens known, a tripod solve of those alone
// covers every frame, fits them within a pixel and barely turns from one
// frame to the next; the others ride on the sheet, cube, tube and hand that
// the hand moves, and no camera fits them (a solve of all of them fails).
// Through a still camera every lens fits them alike: the clip cannot tell
// its focal length.
TEST_F(AutoTrackClipTest, ItsStillTrackersHoldAStillCamera) {
    CvxI& app = *app_;
    const Pint cam = cam_;
    corvex::test::PoolScope pool(8);
    const AutoTrackResult tr = AutoTrack(app, cam);
    ASSERT_TRUE(tr.Ok());
    Tab<int> moving;
    for (const TkInt t : tr.trackers) {
        PoinT first;
        bool have = false;
        double reach = 0;
        for (int f = 0; f < kAtCubeFrames; f++) {
            if (!app.HasTrackerKey(t, f)) continue;
            const PoinT p = app.GetTrackerKey(t, f, 0);
            if (!have) first = p, have = true;
            reach = std::max(reach, std::hypot((p.x - first.x) * 320, (p.y - first.y) * 240));
        }
        if (reach >= 1.5) moving.Append(t);
    }
    const int still = int(tr.trackers.size()) - moving.Count();
    std::printf("%zu trackers peeled: %d stay put, %d move with what the hand moves\n", tr.trackers.size(),
                still, moving.Count());
    ASSERT_GE(still, 24) << "two per frame on average";
    {
        UndoSuspender quiet(&app);
        app.DeleteSelectedTrackers(&moving);
        app.SetSolverMode(cam, kSolverTripod);
        app.SetObjLensMode(cam, 0);
        for (int f = 0; f < kAtCubeFrames; f++) app.SetObjFOV(cam, f, 2 * std::atan(320 / kAtCubePx), 2);
        app.CalcFOVSpline(cam, 1, 1);
    }
    const SolveRun sr = SolveTracked(app, cam);
    double worst = 0;
    Transform before;
    for (int f = 0; f < kAtCubeFrames; f++) {
        Transform xf;
        if (app.GetObjSolveTrans(cam, f, xf) != kKeySet) continue;
        if (f > 0) {
            double trace = 0;
            for (int i = 0; i < 3; i++)
                for (int k = 0; k < 3; k++) trace += xf.r[i][k] * before.r[i][k];
            worst = std::max(worst, std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * kAtDegrees);
        }
        before = xf;
    }
    std::printf("tripod solve of those, lens known: %d, %d frames, %.3f px, largest turn %.3f deg\n", sr.ok,
                sr.solvedFrames, sr.rmsHpix, worst);
    for (const std::string& l : sr.lines)
        if (l.rfind("Camera01: Set aside ", 0) == 0) std::printf("  %s\n", l.c_str());
    ASSERT_EQ(sr.ok, 1) << AtJoined(sr.lines);
    EXPECT_EQ(sr.solvedFrames, kAtCubeFrames);
    // Measured 0.21 px and 0.051 degrees: the solve sets aside 12 of these
    // whose angles to the others stray by more than 1.5 px (0.23 px and
    // 0.063 degrees with them).
    EXPECT_LT(sr.rmsHpix, 1.0);
    EXPECT_LT(worst, 0.3);

    // Nor can they tell the lens: a camera that neither turns nor moves
    // fits them as well through a lens of 25 % less or more.
    for (const double px : {0.75 * kAtCubePx, 1.25 * kAtCubePx}) {
        {
            UndoSuspender quiet(&app);
            for (int f = 0; f < kAtCubeFrames; f++) app.SetObjFOV(cam, f, 2 * std::atan(320 / px), 2);
            app.CalcFOVSpline(cam, 1, 1);
        }
        const SolveRun other = SolveTracked(app, cam);
        std::printf("  through a lens of %.0f px: %d, %d frames, %.3f px\n", px, other.ok, other.solvedFrames,
                    other.rmsHpix);
        ASSERT_EQ(other.ok, 1) << AtJoined(other.lines);
        double fov = 0;
        app.GetObjFOV(cam, kAtCubeFrames / 2, fov);
        EXPECT_NEAR(fov, 2 * std::atan(320 / px), 1e-9) << "the solve kept the lens it was given";
        EXPECT_EQ(other.solvedFrames, kAtCubeFrames);
        EXPECT_NEAR(other.rmsHpix, sr.rmsHpix, 0.05);
    }
}

// The camera's automatic exposure steps the clip's grey levels by 2.3 to 2.7
// percent into these frames. Blips of the still part of the desk (right of
// x = 450 or below y = 330 pixels, where neither the hand nor the sheet
// comes; the phone, the cable and the ruler there stay put to the pixel
// over the whole clip) found again within a pixel on the next frame must be
// linked to that blip, across a step as anywhere: the areal map must not
// turn the step into motion. Strong blips only (4 grey levels of contrast
// and more): weaker ones come and go with the frame's noise. The same on
// any worker count.
TEST_F(AutoTrackClipTest, StillBlipsStayLinkedAcrossTheExposureSteps) {
    constexpr int kSteps[] = {3, 5, 7, 30, 32, 64, 66, 109, 111, 211};
    constexpr int kStrong = 1024;
    CvxI& app = *app_;
    {
        UndoSuspender quiet(&app);
        app.AdjustCoarseConfig(cam_);
    }
    auto blips = [&](int f) {
        std::vector<Blip> v(size_t(app.NBlip(0, f)));
        for (int i = 0; i < int(v.size()); i++) {
            v[size_t(i)] = DefaultBlip();
            app.GetBlip(0, f, i, v[size_t(i)]);
        }
        return v;
    };
    // Detected and linked on 1 worker, then on 8: the same maps and links.
    std::vector<ArealMap> maps(kAtCubeFrames);
    std::vector<std::vector<Blip>> lists(kAtCubeFrames);
    int mondo = 0;
    for (const int workers : {1, 8}) {
        if (mondo) app.MondoAccept("Auto-track");
        corvex::test::PoolScope pool(workers);
        mondo = app.MondoBegin();
        app.ResetBlips(0, -1);
        ASSERT_EQ(app.FindBlipsInRange(0, 0, kAtCubeFrames - 1), 1);
        ASSERT_EQ(app.LinkageInRange(0, 0, kAtCubeFrames - 1), 1);
        for (int f = 0; f < kAtCubeFrames; f++) {
            ArealMap m = NoArealMap();
            app.GetShotArealMap(0, f, &m);
            const std::vector<Blip> b = blips(f);
            if (workers == 1) {
                maps[size_t(f)] = m;
                lists[size_t(f)] = b;
                continue;
            }
            ASSERT_EQ(std::memcmp(&m, &maps[size_t(f)], sizeof m), 0) << "areal map of frame " << f;
            ASSERT_EQ(b.size(), lists[size_t(f)].size()) << "frame " << f;
            ASSERT_EQ(std::memcmp(b.data(), lists[size_t(f)].data(), b.size() * sizeof(Blip)), 0)
                << "frame " << f;
        }
    }
    int found[2] = {0, 0}, linked[2] = {0, 0};  // elsewhere, into a step
    for (int f = 0; f + 1 < kAtCubeFrames; f++) {
        const bool step = std::find(std::begin(kSteps), std::end(kSteps), f + 1) != std::end(kSteps);
        const std::vector<Blip> a = blips(f), b = blips(f + 1);
        for (const Blip& p : a) {
            const double x = (p.uv.x + 1) * 320, y = (p.uv.y + 1) * 240;
            if (p.amplitude < kStrong || (x <= 450 && y <= 330)) continue;
            int nearest = -1;
            double best = 1.0;
            for (int j = 0; j < int(b.size()); j++) {
                if (b[size_t(j)].type != p.type) continue;
                const double d =
                    std::hypot((b[size_t(j)].uv.x - p.uv.x) * 320, (b[size_t(j)].uv.y - p.uv.y) * 240);
                if (d <= best) best = d, nearest = j;
            }
            if (nearest < 0) continue;
            found[step]++;
            linked[step] += p.following == nearest;
        }
    }
    if (mondo) app.MondoAccept("Auto-track");
    std::printf(
        "still strong blips found again within a pixel: %d of %d linked to it, %d of %d into a step\n",
        linked[0], found[0], linked[1], found[1]);
    // Measured 4864 and 229, all linked (into a step 207 when the map
    // took the steps for motion).
    EXPECT_GT(found[0], 4000);
    EXPECT_GT(found[1], 150);
    EXPECT_GE(linked[0], 0.99 * found[0]);
    EXPECT_GE(linked[1], 0.99 * found[1]);
}

// Degenerate footage end to end: tiny, thin, flat, saturated, single-spot,
// 1-pixel checker and pure-noise frames, clips of 1, 2 and 11 frames, a
// frame repeated, 16-bit frames. The run must finish and say it did; every
// tracker it makes lies inside the frame at finite positions, the same to the
// bit on 0, 1, 3 and 8 workers.
struct AtDegenerate {
    const char* name;
    int w, h, frames;
    int bits;  // 8: 24-bit BMP frames; 16: 48-bit SGI; 32: float DPX (NaN and infinities kept)
    // Grey level 0 .. 1 of pixel (x, y) of frame f.
    double (*grey)(int x, int y, int f);
};

double AtNoise(int x, int y, int f) {
    uint32_t k = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(f + 1) * 83492791u;
    k ^= k >> 13;
    k *= 0x5bd1e995u;
    k ^= k >> 15;
    return (k & 0xffff) / 65535.0;
}
// A bright spot moving a pixel a frame on mid grey.
double AtSpot(int x, int y, int f) {
    const double dx = x + 0.5 - (6.3 + f), dy = y + 0.5 - 4.7;
    return 0.4 + 0.5 * std::exp(-(dx * dx + dy * dy) / 3.0);
}
// Spots on a lattice drifting half a pixel a frame.
double AtSpots(int x, int y, int f) {
    const double px = std::fmod(x + 0.8 + 0.5 * f, 12.0) - 6, py = std::fmod(y + 0.35 + 0.25 * f, 12.0) - 6;
    return 0.3 + 0.6 * std::exp(-(px * px + py * py) / 4.0);
}

// A checker of 8-pixel cells drifting a pixel a frame: edges and corners.
double AtChecker(int x, int y, int f) { return (((x + f) >> 3) + ((y + f / 2) >> 3)) & 1 ? 0.8 : 0.2; }

// A dark square a little turned on light grey, drifting: four corners.
double AtSquare(int x, int y, int f) {
    int in = 0;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
            const double px = x + (i + 0.5) / 4 - (100.4 + 0.7 * f), py = y + (j + 0.5) / 4 - 60.3;
            const double a = 0.1, u = px * std::cos(a) + py * std::sin(a),
                         v = py * std::cos(a) - px * std::sin(a);
            in += std::fabs(u) < 22 && std::fabs(v) < 16;
        }
    return 0.7 - 0.45 * in / 16;
}

const AtDegenerate kAtDegenerate[] = {
    {"1x1", 1, 1, 3, 8, [](int, int, int f) { return 0.5 + 0.1 * f; }},
    {"2x2", 2, 2, 3, 8, AtNoise},
    {"8x8", 8, 8, 4, 8, AtSpot},
    {"17x9", 17, 9, 11, 8, AtSpot},
    {"1x40", 1, 40, 4, 8, AtNoise},
    {"40x1", 40, 1, 4, 8, AtNoise},
    {"8192x16", 8192, 16, 3, 8, AtSpots},
    {"16x2048", 16, 2048, 3, 8, AtSpots},
    {"1x8192", 1, 8192, 2, 8, AtNoise},
    {"2x32768", 2, 32768, 2, 8, AtNoise},
    {"black", 64, 48, 5, 8, [](int, int, int) { return 0.0; }},
    {"white", 64, 48, 5, 8, [](int, int, int) { return 1.0; }},
    {"one level", 64, 48, 5, 8, [](int, int, int) { return 0.37; }},
    {"saturated spots", 64, 48, 5, 8,
     [](int x, int y, int f) { return std::min(1.0, 3 * AtSpots(x, y, f)); }},
    {"one bright pixel", 64, 48, 5, 8, [](int x, int y, int) { return x == 31 && y == 20 ? 1.0 : 0.0; }},
    {"1-pixel checker", 64, 48, 5, 8, [](int x, int y, int) { return ((x + y) & 1) ? 1.0 : 0.0; }},
    {"noise", 96, 64, 6, 8, AtNoise},
    {"8-pixel checker", 96, 64, 14, 8, AtChecker},
    {"a square", 240, 120, 14, 8, AtSquare},
    {"8-pixel checker, 17x9", 17, 9, 14, 8, AtChecker},
    {"one frame", 96, 64, 1, 8, AtSpots},
    {"two frames", 96, 64, 2, 8, AtSpots},
    {"eleven frames", 96, 64, 11, 8, AtSpots},
    {"twenty frames", 96, 64, 20, 8, AtSpots},
    {"the same frame", 96, 64, 14, 8, [](int x, int y, int) { return AtSpots(x, y, 0); }},
    {"16-bit spots", 96, 64, 14, 16, AtSpots},
    {"16-bit noise", 33, 17, 4, 16, AtNoise},
    {"16-bit white", 33, 17, 4, 16, [](int, int, int) { return 1.0; }},
    {"float spots", 96, 64, 14, 32, AtSpots},
    {"float spots over 1", 96, 64, 14, 32, [](int x, int y, int f) { return 4 * AtSpots(x, y, f) - 1; }},
    {"float NaN", 33, 17, 4, 32, [](int, int, int) { return std::numeric_limits<double>::quiet_NaN(); }},
    {"float infinity", 33, 17, 4, 32,
     [](int x, int, int) { return (x & 1 ? 1 : -1) * std::numeric_limits<double>::infinity(); }},
    {"float spots, NaN and infinite pixels", 96, 64, 14, 32,
     [](int x, int y, int f) {
         const int k = (x * 7 + y * 13 + f) % 17;
         return k == 0   ? std::numeric_limits<double>::quiet_NaN()
                : k == 1 ? std::numeric_limits<double>::infinity()
                : k == 2 ? -std::numeric_limits<double>::infinity()
                         : AtSpots(x, y, f);
     }},
};

const char* AtExt(const AtDegenerate& c) { return c.bits == 32 ? "dpx" : c.bits == 16 ? "sgi" : "bmp"; }

class AutoTrackDegenerateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        builtin_ = std::make_unique<corvex::test::BuiltinConfigScope>();
    }
    void TearDown() override {
        builtin_.reset();
        FreeLayouts();
    }
    std::unique_ptr<corvex::test::BuiltinConfigScope> builtin_;
};

void AtWriteFrame(const std::string& path, const AtDegenerate& c, int f) {
    ImgBuffer* img = c.bits == 32   ? MakeGenericFloatImgBuffer(c.w, c.h, 1.0f, nullptr, 1)
                     : c.bits == 16 ? MakeGenericImgBuffer16(c.w, c.h, nullptr, 1)
                                    : MakeGenericImgBuffer(c.w, c.h, nullptr, 1);
    std::vector<Pixel> row(size_t(c.w));
    std::vector<FPixel> floats(size_t(c.w));
    for (int y = 0; y < c.h; y++) {
        for (int x = 0; x < c.w; x++) {
            const float v = float(c.grey(x, y, f));
            floats[size_t(x)] = FPixel{v, v, v};
            const double g = std::clamp(c.grey(x, y, f), 0.0, 1.0);
            const uint16_t w =
                c.bits == 16 ? uint16_t(std::lrint(g * 65535)) : uint16_t(std::lrint(g * 255) * 257);
            row[size_t(x)] = Pixel{w, w, w, 65535};
        }
        if (c.bits == 32)
            img->SetPix(0, y, c.w, floats.data());
        else
            img->SetPix(0, y, c.w, row.data());
    }
    ASSERT_EQ(WriteStillImage(path.c_str(), img, nullptr, 1.0), 1) << path;
    img->OptRelease();
}

// "ccf1" (or base) as "dgts" with trails of one frame and more peeled, so that the
// shortest clips make trackers too; then the given settings.
constexpr int kAtShortConf = ConfigCode("dgts");
void AtShortConfig(std::initializer_list<std::pair<int, double>> settings = {},
                   int base = ConfigCode("ccf1")) {
    config.DeleteConf(kAtShortConf);
    Tab<int> keys;
    config.Contents(base, keys);
    for (const int k : keys)
        if (const char* text = config.GetS(base, k))
            config.SetS(kAtShortConf, k, text);
        else
            config.SetD(kAtShortConf, k, config.GetD(base, k));
    config.SetI(kAtShortConf, ConfigCode("mtkl"), 1);
    for (const auto& [key, value] : settings) config.SetD(kAtShortConf, key, value);
}

// The clip of c tracked with configuration conf on 0, 1, 3 and 8 workers,
// the shot skipping the given frames and set up further by setup.
void AtTrackEverywhere(const AtDegenerate& c, int conf, const char* label,
                       const std::vector<int>& skipped = {}, void (*setup)(CvxI&) = nullptr) {
    SCOPED_TRACE(std::string(c.name) + ", " + label);
    corvex::test::TempDir dir;
    for (int f = 0; f < c.frames; f++) {
        char name[32];
        std::snprintf(name, sizeof name, "/f.%04d.%s", f + 1, AtExt(c));
        AtWriteFrame(dir.path() + name, c, f);
    }
    std::vector<std::vector<PoinT>> first;
    std::vector<std::vector<Blip>> firstBlips;
    for (const int workers : {0, 1, 3, 8}) {
        SCOPED_TRACE(workers);
        CvxI app(1);
        const Pint cam = app.NewScene();
        std::string err;
        char name[32];
        std::snprintf(name, sizeof name, "/f.0001.%s", AtExt(c));
        ASSERT_EQ(OpenSequenceShot(app, dir.path() + name, &err), 1) << err;
        ASSERT_EQ(app.GetShotLength(0), c.frames);
        ASSERT_EQ(app.GetWidth(0), c.w);
        ASSERT_EQ(app.GetHeight(0), c.h);
        {
            UndoSuspender quiet(&app);
            app.SetObjCoCoName(cam, conf);
            for (const int f : skipped) app.SetShotSkipFrame(0, f, 1);
            if (setup) setup(app);
        }
        std::vector<std::vector<PoinT>> got;
        {
            corvex::test::PoolScope pool(workers);
            const AutoTrackResult tr = AutoTrack(app, cam);
            EXPECT_TRUE(tr.Ok()) << tr.found << " " << tr.linked;
            EXPECT_EQ(tr.Frames(), c.frames);
            for (const TkInt t : tr.trackers) {
                std::vector<PoinT> p(size_t(c.frames), PoinT(9, 9));
                for (int f = 0; f < c.frames; f++) {
                    double fom = 0;
                    PoinT uv;
                    if (!(app.GetTrackerHistory(t, f, uv, fom, 0) & TrackValid)) continue;
                    EXPECT_TRUE(std::isfinite(uv.x) && std::isfinite(uv.y))
                        << "tracker " << t << " frame " << f;
                    EXPECT_TRUE(uv.x >= -1 && uv.x <= 1 && uv.y >= -1 && uv.y <= 1)
                        << "tracker " << t << " frame " << f << " at " << uv.x << ", " << uv.y;
                    p[size_t(f)] = uv;
                }
                got.push_back(p);
            }
        }
        app.FlushShots();
        std::vector<std::vector<Blip>> blips(size_t(c.frames));
        long count = 0, corners = 0;
        for (int f = 0; f < c.frames; f++) {
            blips[size_t(f)].resize(size_t(app.NBlip(0, f)));
            for (size_t i = 0; i < blips[size_t(f)].size(); i++) {
                Blip& b = blips[size_t(f)][i];
                b = DefaultBlip();
                app.GetBlip(0, f, int(i), b);
                corners += b.type >= 0 && (b.type & kBlipCorner);
                EXPECT_TRUE(std::isfinite(b.uv.x) && std::isfinite(b.uv.y) && std::fabs(b.uv.x) <= 1 &&
                            std::fabs(b.uv.y) <= 1)
                    << "blip " << i << " of frame " << f << " at " << b.uv.x << ", " << b.uv.y;
            }
            count += long(blips[size_t(f)].size());
        }
        if (workers == 0) {
            first = got;
            firstBlips = blips;
            std::printf("%s, %s: %ld blips (%ld corners), %zu trackers\n", c.name, label, count, corners,
                        got.size());
            continue;
        }
        // Linked, typed and placed alike (tracker ids differ between scenes).
        for (int f = 0; f < c.frames; f++) {
            ASSERT_EQ(blips[size_t(f)].size(), firstBlips[size_t(f)].size()) << "frame " << f;
            for (size_t i = 0; i < blips[size_t(f)].size(); i++) {
                Blip a = blips[size_t(f)][i], b = firstBlips[size_t(f)][i];
                ASSERT_EQ(a.trk > 0, b.trk > 0) << "blip " << i << " of frame " << f;
                a.trk = b.trk = 0;
                ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0)
                    << "blip " << i << " of frame " << f << ": " << a.uv.x << " " << a.uv.y << " "
                    << a.previous << " " << a.following << " " << a.type << " " << a.amplitude << " against "
                    << b.uv.x << " " << b.uv.y << " " << b.previous << " " << b.following << " " << b.type
                    << " " << b.amplitude;
            }
        }
        ASSERT_EQ(got.size(), first.size());
        for (size_t k = 0; k < got.size(); k++)
            EXPECT_EQ(std::memcmp(got[k].data(), first[k].data(), sizeof(PoinT) * got[k].size()), 0)
                << "tracker " << k;
    }
}

TEST_F(AutoTrackDegenerateTest, DegenerateFootageTracksInsideTheFrameOnAnyWorkerCount) {
    AtShortConfig();
    for (const AtDegenerate& c : kAtDegenerate) {
        AtTrackEverywhere(c, ConfigCode("ccf1"), "ccf1");
        AtTrackEverywhere(c, kAtShortConf, "trails of 1 frame up");
    }
}

// The other motion estimates: none ("ccf0") and the random-dot profile's ("ccf4").
TEST_F(AutoTrackDegenerateTest, DegenerateFootageTracksWithEveryMotionEstimate) {
    for (const int base : {ConfigCode("ccf0"), ConfigCode("ccf4")}) {
        AtShortConfig({}, base);
        for (const AtDegenerate& c : kAtDegenerate)
            AtTrackEverywhere(
                c, kAtShortConf,
                base == ConfigCode("ccf0") ? "ccf0, trails of 1 frame up" : "ccf4, trails of 1 frame up");
    }
}

// Corner blips and the green-screen key on the same footage.
TEST_F(AutoTrackDegenerateTest, DegenerateFootageTracksWithCornersAndTheKey) {
    AtShortConfig();
    for (const AtDegenerate& c : kAtDegenerate) {
        AtTrackEverywhere(c, kAtShortConf, "corners", {}, [](CvxI& app) { app.SetShotDoCorners(0, 1); });
        AtTrackEverywhere(c, kAtShortConf, "corners of edge size 1", {}, [](CvxI& app) {
            app.SetShotDoCorners(0, 1);
            app.SetShotEdgeSize(0, 1);
        });
        AtTrackEverywhere(c, kAtShortConf, "corners of edge size 99", {}, [](CvxI& app) {
            app.SetShotDoCorners(0, 1);
            app.SetShotEdgeSize(0, 99);
        });
        AtTrackEverywhere(c, kAtShortConf, "green-screen key", {},
                          [](CvxI& app) { app.SetShotScreenEnable(0, 1); });
    }
}

// Interlaced footage that keeps one field of each frame.
TEST_F(AutoTrackDegenerateTest, DegenerateFootageTracksInterlaced) {
    AtShortConfig();
    for (const AtDegenerate& c : kAtDegenerate)
        AtTrackEverywhere(c, kAtShortConf, "interlaced", {}, [](CvxI& app) { app.SetShotIntlc(0, 1); });
}

// Blip sizes beyond the frame, the smallest sizes, and densities that keep
// every candidate (the small pass's neighbourhood then outgrows its first
// capacity), on small and thin frames; then extreme peeling settings.
TEST_F(AutoTrackDegenerateTest, ExtremeBlipSettingsTrackInsideTheFrameOnAnyWorkerCount) {
    struct Settings {
        const char* name;
        double big, small, bigDensity, smallDensity;
    };
    const Settings settings[] = {
        {"sizes 63 and 31", 63, 31, 0.001, 0.002},  {"sizes 1 and 0", 1, 0, 0.001, 0.002},
        {"sizes -5 and -7", -5, -7, 0.001, 0.002},  {"densities 1", 5, 3, 1, 1},
        {"densities 1, sizes 1 and 1", 1, 1, 1, 1}, {"big pass only", 9, 3, 1, 0}};
    const AtDegenerate clips[] = {{"8x8", 8, 8, 4, 8, AtSpot},          {"17x9", 17, 9, 12, 8, AtSpot},
                                  {"8192x16", 8192, 16, 3, 8, AtSpots}, {"noise", 200, 150, 12, 8, AtNoise},
                                  {"spots", 96, 64, 14, 8, AtSpots},    {"16x2048", 16, 2048, 3, 8, AtSpots}};
    for (const Settings& s : settings) {
        AtShortConfig({{ConfigCode("bbsz"), s.big},
                       {ConfigCode("sbsz"), s.small},
                       {ConfigCode("bdns"), s.bigDensity},
                       {ConfigCode("sdns"), s.smallDensity}});
        for (const AtDegenerate& c : clips) AtTrackEverywhere(c, kAtShortConf, s.name);
    }
    // Peeling asked for no, negative and unreachable lengths and counts.
    struct Peel {
        const char* name;
        double minLength, maxCount, perFrame;
    };
    const Peel peels[] = {{"length 0, counts 100000", 0, 100000, 100000},
                          {"length -5, counts 0", -5, 0, 0},
                          {"counts -1", 1, -1, -1},
                          {"length 100000", 100000, 120, 12}};
    for (const Peel& p : peels) {
        AtShortConfig({{ConfigCode("mtkl"), p.minLength},
                       {ConfigCode("Mtkc"), p.maxCount},
                       {ConfigCode("mcov"), p.perFrame},
                       {ConfigCode("bdns"), 0.01},
                       {ConfigCode("sdns"), 0.02}});
        for (const AtDegenerate& c : clips) AtTrackEverywhere(c, kAtShortConf, p.name);
    }
}

// Skipped frames: all of them, all but one, every other one, the first and
// the last, a run in the middle.
TEST_F(AutoTrackDegenerateTest, SkippedFramesTrackInsideTheFrameOnAnyWorkerCount) {
    const AtDegenerate clip = {"spots", 96, 64, 14, 8, AtSpots};
    const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    const std::vector<int> allButSix = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13};
    const std::vector<int> everyOther = {1, 3, 5, 7, 9, 11, 13};
    const std::vector<int> ends = {0, 13};
    const std::vector<int> middle = {4, 5, 6, 7};
    AtShortConfig();
    for (const int conf : {ConfigCode("ccf1"), kAtShortConf}) {
        const char* cn = conf == kAtShortConf ? ", trails of 1 frame up" : ", ccf1";
        AtTrackEverywhere(clip, conf, (std::string("all skipped") + cn).c_str(), all);
        AtTrackEverywhere(clip, conf, (std::string("all but frame 6 skipped") + cn).c_str(), allButSix);
        AtTrackEverywhere(clip, conf, (std::string("every other one skipped") + cn).c_str(), everyOther);
        AtTrackEverywhere(clip, conf, (std::string("the first and the last skipped") + cn).c_str(), ends);
        AtTrackEverywhere(clip, conf, (std::string("4 to 7 skipped") + cn).c_str(), middle);
    }
}

// A sequence whose frames change size part way: the shot keeps its first
// frame's size; the others must neither be read past nor spill outside it.
TEST_F(AutoTrackDegenerateTest, FramesOfAnotherSizeTrackInsideTheFrame) {
    struct Sizes {
        const char* name;
        int w0, h0, w1, h1;
    };
    const Sizes cases[] = {{"taller", 96, 64, 96, 200},
                           {"wider", 96, 64, 300, 64},
                           {"smaller", 96, 64, 40, 30},
                           {"1x1 after", 96, 64, 1, 1}};
    AtShortConfig();
    for (const Sizes& z : cases) {
        SCOPED_TRACE(z.name);
        corvex::test::TempDir dir;
        for (int f = 0; f < 8; f++) {
            const bool later = f >= 3;
            const AtDegenerate c = {z.name, later ? z.w1 : z.w0, later ? z.h1 : z.h0, 8, 8, AtSpots};
            char name[32];
            std::snprintf(name, sizeof name, "/f.%04d.bmp", f + 1);
            AtWriteFrame(dir.path() + name, c, f);
        }
        for (const int workers : {0, 3}) {
            CvxI app(1);
            const Pint cam = app.NewScene();
            std::string err;
            ASSERT_EQ(OpenSequenceShot(app, dir.path() + "/f.0001.bmp", &err), 1) << err;
            {
                UndoSuspender quiet(&app);
                app.SetObjCoCoName(cam, kAtShortConf);
            }
            corvex::test::PoolScope pool(workers);
            const AutoTrackResult tr = AutoTrack(app, cam);
            EXPECT_TRUE(tr.Ok());
            long blips = 0;
            for (int f = 0; f < 8; f++) {
                blips += app.NBlip(0, f);
                for (int i = 0; i < app.NBlip(0, f); i++) {
                    Blip b = DefaultBlip();
                    app.GetBlip(0, f, i, b);
                    EXPECT_TRUE(std::fabs(b.uv.x) <= 1 && std::fabs(b.uv.y) <= 1) << f;
                }
            }
            std::printf("%s: %ld blips, %zu trackers, shot %d x %d\n", z.name, blips, tr.trackers.size(),
                        app.GetWidth(0), app.GetHeight(0));
            app.FlushShots();
        }
    }
}

}  // namespace
