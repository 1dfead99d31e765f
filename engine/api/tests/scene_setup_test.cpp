// Setting an engine scene up from a run's inputs: each input lands in the
// shot, the camera, the scene settings or the preferences, as one named undo
// step; sizes that describe no sensor are refused.

#include "engine/api/scene_setup.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/cvx_scene.h"
#include "engine/images/reader.h"
#include "engine/prefs/prefs.h"
#include "engine/roto/roto_splines.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/host_scene.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

using CorvexLib::Config;
using CorvexLib::ErrorCode;
using CorvexLib::ObjectMap;
using CorvexLib::Solve;

constexpr int kCcf1 = 0x63636631, kCcf3 = 0x63636633, kCcf4 = 0x63636634;

class SceneSetupTest : public HostSceneTest {
protected:
    // The set-up of a clip of w x h and 10 frames (with an alpha plane when asked).
    bool Run(const Solve::InputParameters& p) {
        errors.clear();
        auto cb = [](int, CorvexLib::FillVideoFrameRequest r) {
            if (r.alpha) r.alpha[0] = 255;
            return r.pixels != nullptr;
        };
        return CorvexLib::setup(p, *NewHostReader(p.video, cb), objects, *scene,
                                [this](ErrorCode c, const std::string& t) {
                                    errors.push_back({c, t});
                                });
    }
    static Solve::InputParameters Inputs(int w = 1920, int h = 1080, int hasAlpha = 0) {
        Solve::InputParameters p;
        p.video = HostClip(w, h, 10, hasAlpha);
        p.firstFrame = 0;
        p.lastFrame = 9;
        return p;
    }
    CvxI& App() { return *scene->cvxi; }
    ShInt Shot() { return App().GetObjShot(scene->cam()); }
    std::vector<std::string> UndoNames() { return corvex::test::UndoNames(App()); }

    ObjectMap objects;
    std::vector<std::pair<ErrorCode, std::string>> errors;
};

bool HasStep(const std::vector<std::string>& names, const std::string& step) {
    for (const std::string& n : names)
        if (n.rfind(step, 0) == 0) return true;
    return false;
}

TEST_F(SceneSetupTest, DefaultInputs) {
    ASSERT_TRUE(Run(Inputs()));
    CvxI& app = App();
    const Pint cam = scene->cam();
    const ShInt s = Shot();
    EXPECT_EQ(app.GetShotReaderType(s), kReaderTypeHostFed);
    EXPECT_EQ(app.GetI(kClassScene, 4), 0);
    EXPECT_EQ(app.GetObjCoCoName(cam), kCcf1);
    EXPECT_EQ(app.GetI(kClassScene, 95), 1);
    EXPECT_EQ(PrefI(81), 1);
    EXPECT_EQ(app.GetI(kClassScene, 94), 0);
    EXPECT_EQ(PrefI(284), 0);
    EXPECT_EQ(app.GetObjMinTrkPerFrm(cam), 12);
    EXPECT_EQ(app.GetObjMaxTrackerCount(cam), 120);
    EXPECT_EQ(app.GetShotSmallBlipSize(s), 7);
    EXPECT_EQ(app.GetShotBigBlipSize(s), 15);
    EXPECT_EQ(app.GetShotDoCorners(s), 0);
    EXPECT_EQ(app.GetObjLensMode(app.GetObjEffCamera(cam)), 1);
    EXPECT_EQ(app.GetSolverMode(cam), 0);
    EXPECT_EQ(app.GetShotStart(s), 0);
    EXPECT_EQ(app.GetShotEnd(s), 9);
    // No sensor size: the frames' own aspect stays, not 0 / 0.
    EXPECT_DOUBLE_EQ(app.GetShotRefAspect(s), 1920.0 / 1080.0);
    EXPECT_TRUE(std::isfinite(app.GetShotAspect(s)));
    EXPECT_TRUE(objects.empty());
    const std::vector<std::string> steps = UndoNames();
    for (const char* step :
         {"Set coordinate type", "Set tracking shot frame range", "Object Motion Configuration",
          "Set minimum trackers per frame and maximum tracker count", "Set do-corners mode", "Set lens mode",
          "Set solving mode"})
        EXPECT_TRUE(HasStep(steps, step)) << step;
    EXPECT_FALSE(HasStep(steps, "Set sensor size"));
    EXPECT_FALSE(HasStep(steps, "Set Lens Mode"));
    EXPECT_TRUE(errors.empty());
}

// Each row changes some inputs from their defaults and names what must follow.
TEST_F(SceneSetupTest, InputsToSettings) {
    struct Case {
        const char* what;
        int motion, coordinate;
        bool tripod, disabled;
        int lensMode;
        bool corners, autoPlace;
        int first, last;
        int wantCoCo, wantMode, wantSolver;
    } cases[] = {
        {"crash pan, tripod", 1, 2, true, false, 2, true, false, 2, 7, kCcf3, 2, 2},
        {"random dot, disabled wins", 3, 1, true, true, 0, false, true, 0, 9, kCcf4, 1, 7},
        {"unknown motion and coordinates", 9, 5, false, false, 1, false, true, 1, 8, kCcf1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Solve::InputParameters p = Inputs();
        p.config.objectMotion = c.motion;
        p.config.coordinateType = c.coordinate;
        p.config.tripodSolve = c.tripod;
        p.config.cameraSolveDisabled = c.disabled;
        p.config.lensMode = uint8_t(c.lensMode);
        p.config.findCorners = c.corners;
        p.config.autoPlace = c.autoPlace;
        p.config.minTrackersPerFrame = 20;
        p.config.maxTrackerCount = 300;
        p.config.smallBlipSize = 5;
        p.config.bigBlipSize = 21;
        p.firstFrame = c.first;
        p.lastFrame = c.last;
        ASSERT_TRUE(Run(p));
        CvxI& app = App();
        const Pint cam = scene->cam();
        const ShInt s = Shot();
        EXPECT_EQ(app.GetObjCoCoName(cam), c.wantCoCo);
        EXPECT_EQ(app.GetI(kClassScene, 4), c.wantMode);
        EXPECT_EQ(app.GetSolverMode(cam), c.wantSolver);
        EXPECT_EQ(app.GetObjLensMode(app.GetObjEffCamera(cam)), c.lensMode + 1);
        EXPECT_EQ(app.GetShotDoCorners(s), c.corners ? 1 : 0);
        EXPECT_EQ(PrefI(84), c.corners ? 1 : 0);
        EXPECT_EQ(app.GetI(kClassScene, 95), c.autoPlace ? 1 : 0);
        EXPECT_EQ(PrefI(81), c.autoPlace ? 1 : 0);
        EXPECT_EQ(app.GetShotStart(s), c.first);
        EXPECT_EQ(app.GetShotEnd(s), c.last);
        EXPECT_EQ(app.GetObjMinTrkPerFrm(cam), 20);
        EXPECT_EQ(app.GetObjMaxTrackerCount(cam), 300);
        EXPECT_EQ(app.GetShotSmallBlipSize(s), 5);
        EXPECT_EQ(app.GetShotBigBlipSize(s), 21);
        EXPECT_EQ(HasStep(UndoNames(), "Set coordinate type"), c.coordinate >= 0 && c.coordinate <= 2);
    }
}

TEST_F(SceneSetupTest, KnownFocalLengthOnEveryFrame) {
    Solve::InputParameters p = Inputs();
    p.config.solveFocalLength = false;
    p.config.focalLengthMM = 50;
    p.firstFrame = 1;
    p.lastFrame = 8;
    ASSERT_TRUE(Run(p));
    CvxI& app = App();
    const Pint cam = scene->cam();
    EXPECT_EQ(app.GetObjLensMode(cam), 0);
    const double fov = app.FLen2FOV(cam, 50);
    for (int f = 1; f <= 8; f++) {
        double got = 0;
        ASSERT_TRUE(app.GetObjFOV(cam, f, got));
        EXPECT_DOUBLE_EQ(got, fov) << f;
    }
    EXPECT_NEAR(app.FOV2FLen(cam, fov), 50, 1e-9);
    EXPECT_TRUE(HasStep(UndoNames(), "Set Lens Mode"));
}

TEST_F(SceneSetupTest, SensorSizeSetsBackPlateAndAspect) {
    struct Case {
        int w, h;
        double sw, sh, squeeze;
    } cases[] = {
        {1920, 1080, 36, 24, 1.0},  // tall pixels: the aspect alone says so, no squeeze
        {960, 540, 36, 24, 1.0},    // the same at half size
        {1920, 1080, 16, 9, 1.0},   // square pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        Solve::InputParameters p = Inputs(c.w, c.h);
        p.video.sensorWidthMM = c.sw;
        p.video.sensorHeightMM = c.sh;
        ASSERT_TRUE(Run(p));
        CvxI& app = App();
        EXPECT_EQ(app.GetShotBackPlateWidth(Shot()), c.sw);
        EXPECT_DOUBLE_EQ(app.GetShotRefAspect(Shot()), c.sw / c.sh);
        EXPECT_NEAR(app.GetShotSqueeze(Shot()), c.squeeze, 1e-12);
        EXPECT_NEAR(app.GetShotPixAspect(Shot()), c.sw / c.sh * c.h / c.w, 1e-12);
        EXPECT_TRUE(HasStep(UndoNames(), "Set sensor size"));
    }
}

// A known focal length in mm on the sensor's sizes is one camera matrix in
// pixels, fx = f / sensor width x frame width and fy = f / sensor height x
// frame height (fy / fx the pixel aspect), whatever the frame's size: a
// proxy of a clip with wide pixels has the lens of the clip, and the focal
// length handed back is the one given.
TEST_F(SceneSetupTest, KnownFocalLengthIsOneCameraMatrixAtAnySize) {
    constexpr double kFocalMM = 35;
    const struct {
        int w, h;
        double sw, sh;
    } cases[] = {
        {1920, 1080, 36, 20.25},  // square pixels
        {1440, 1080, 36, 20.25},  // 4:3 wide pixels showing 16:9
        {720, 540, 36, 20.25},    // its half-size proxy
        {1920, 1080, 36, 24},     // tall pixels
        {481, 480, 36, 27},       // squeezed 1.33 times
    };
    // What each lens became: fx, fy, the field of view, the pixel aspect.
    std::vector<std::array<double, 4>> made;
    std::string peerInput;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " on " + std::to_string(c.sw) + "x" +
                     std::to_string(c.sh) + " mm");
        Solve::InputParameters p = Inputs(c.w, c.h);
        p.video.sensorWidthMM = c.sw;
        p.video.sensorHeightMM = c.sh;
        p.config.solveFocalLength = false;
        p.config.focalLengthMM = kFocalMM;
        ASSERT_TRUE(Run(p));
        CvxI& app = App();
        const Pint cam = scene->cam();
        Transform lens;
        app.GetLensTrans(cam, 0, lens);
        const double fx = lens.r[0][0] * c.w / 2, fy = -lens.r[1][1] * c.h / 2;
        EXPECT_NEAR(fx, kFocalMM / c.sw * c.w, 1e-9 * c.w);
        EXPECT_NEAR(fy, kFocalMM / c.sh * c.h, 1e-9 * c.h);
        double fov = 0;
        ASSERT_TRUE(app.GetObjFOV(cam, 0, fov));
        EXPECT_NEAR(fov, 2 * std::atan(0.5 * c.sw / kFocalMM), 1e-12);
        EXPECT_NEAR(app.FOV2FLen(cam, fov), kFocalMM, 1e-9);
        made.push_back({fx, fy, fov, app.GetShotPixAspect(Shot())});
        char line[256];
        std::snprintf(line, sizeof line, "%.17g %.17g %d %d %.17g %.17g\n", fx, fy, c.w, c.h, c.sw, c.sh);
        peerInput += line;
    }

    // OpenCV reads each matrix on its aperture as that lens.
    if (!PythonHas({"cv2", "numpy"})) GTEST_SKIP() << "no cv2 for /usr/bin/python3";
    std::istringstream peer(
        RunPython("import sys, cv2, numpy as np\n"
                  "for line in sys.stdin:\n"
                  "    fx, fy, w, h, sw, sh = map(float, line.split())\n"
                  "    K = np.array([[fx, 0, w / 2], [0, fy, h / 2], [0, 0, 1]])\n"
                  "    fovx, fovy, f, pp, a = cv2.calibrationMatrixValues(K, (int(w), int(h)), sw, sh)\n"
                  "    print(repr(fovx), repr(f), repr(a))\n",
                  {}, peerInput));
    for (const auto& m : made) {
        double peerFovDeg = 0, peerFocal = 0, peerAspect = 0;
        ASSERT_TRUE(peer >> peerFovDeg >> peerFocal >> peerAspect);
        EXPECT_NEAR(peerFocal, kFocalMM, 1e-9) << "fx " << m[0];
        EXPECT_NEAR(peerFovDeg, m[2] * 180 / M_PI, 1e-9) << "fx " << m[0];
        EXPECT_NEAR(peerAspect, m[3], 1e-9) << "fx " << m[0] << ", fy " << m[1];
    }
}

// Sensor sizes that change the shot's aspect from the frames' own keep the
// new scene's full-frame spline over the whole frame: drawn for the frames'
// aspect and left there, it covered only their middle, and the blips of the
// sides (a quarter of the width at 4:3 pixels) belonged to no object.
TEST_F(SceneSetupTest, SensorAspectKeepsTheWholeFrameInTheCamerasRegion) {
    const struct {
        int w, h;
        double sw, sh;
    } cases[] = {
        {1920, 1080, 36, 20.25},  // the frames' own aspect
        {481, 480, 36, 27},       // pixels 1.33 times as wide as tall
        {320, 480, 36, 27},       // twice as wide
        {1920, 1080, 36, 24},     // tall pixels
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " on " + std::to_string(c.sw) + "x" +
                     std::to_string(c.sh) + " mm");
        Solve::InputParameters p = Inputs(c.w, c.h);
        p.video.sensorWidthMM = c.sw;
        p.video.sensorHeightMM = c.sh;
        ASSERT_TRUE(Run(p));
        CvxI& app = App();
        const Pint cam = scene->cam();
        EXPECT_EQ(app.IsDefaultSpline(Shot()), 1);
        for (const PoinT q : {PoinT(0, 0), PoinT(-0.98, -0.98), PoinT(0.98, -0.98), PoinT(-0.98, 0.98),
                              PoinT(0.98, 0.98), PoinT(0.98, 0), PoinT(-0.98, 0)})
            for (int f : {0, 9})
                EXPECT_EQ(app.IsInsideActiveRegion(cam, f, q), 1) << q.x << ", " << q.y << " at " << f;
    }
}

TEST_F(SceneSetupTest, UnusableSensorSizesAreRefused) {
    const double nan = std::nan("");
    const double cases[][2] = {{36, 0}, {0, 24}, {-36, 24}, {36, -1}, {nan, 24}, {INFINITY, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c[0]) + " x " + std::to_string(c[1]));
        Solve::InputParameters p = Inputs();
        p.video.sensorWidthMM = c[0];
        p.video.sensorHeightMM = c[1];
        EXPECT_FALSE(Run(p));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].first, CorvexLib::GeneralError);
        EXPECT_NE(App().GetShotReaderType(Shot()), kReaderTypeHostFed);
    }
    CorvexLib::CvxScene none;
    SolverFrameReader reader;
    EXPECT_FALSE(CorvexLib::setup(Inputs(), reader, objects, none));
}

TEST_F(SceneSetupTest, RamCachePreference) {
    Solve::InputParameters p = Inputs();
    p.config.ramCacheGB = 3.5f;
    p.config.setRamCache = false;
    const double before = PrefD(kPrefRamCacheGB);
    ASSERT_TRUE(Run(p));
    EXPECT_EQ(PrefD(kPrefRamCacheGB), before);
    p.config.setRamCache = true;
    ASSERT_TRUE(Run(p));
    EXPECT_EQ(PrefD(kPrefRamCacheGB), 3.5);
    SetPrefD(kPrefRamCacheGB, before);
    ReloadLivePrefs();
}

TEST_F(SceneSetupTest, MovingObjectsFromAlphaLevels) {
    struct Case {
        bool clipAlpha, always, cameraZero;
        std::vector<uint32_t> levels;
        int wantLevels;  // shot alpha levels; 0: no masking set up
    } cases[] = {
        {true, false, false, {64, 128}, 256}, {true, false, true, {255}, 256}, {true, true, false, {}, 2},
        {false, true, false, {64}, 0},  // the clip has no alpha: nothing to mask with
        {true, false, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels.size() * 10 + c.clipAlpha);
        objects.clear();
        Solve::InputParameters p = Inputs(320, 240, c.clipAlpha ? 1 : 0);
        p.config.alphaMaskAlways = c.always;
        p.config.cameraAlphaZero = c.cameraZero;
        p.config.movingObjectAlphas.insert(c.levels.begin(), c.levels.end());
        ASSERT_TRUE(Run(p));
        CvxI& app = App();
        const Pint cam = scene->cam();
        if (!c.wantLevels) {
            EXPECT_TRUE(objects.empty());
            EXPECT_EQ(app.NObj(), 1);
            continue;
        }
        EXPECT_EQ(app.GetShotAlphaLevels(Shot()), c.wantLevels);
        EXPECT_EQ(app.AlphaValue(cam), c.cameraZero ? 0.0 : 1.0);
        ASSERT_EQ(objects.size(), c.levels.size() + 1);
        EXPECT_EQ(objects.at(0), cam);
        for (uint32_t v : c.levels) {
            const Pint o = objects.at(v);
            EXPECT_NE(o, cam);
            EXPECT_EQ(CorvexLib::objectAlpha(scene->cvxi, o, cam), int(v));
        }
        EXPECT_EQ(app.NSpline(Shot()), 0);
        EXPECT_TRUE(HasStep(UndoNames(), "Setup alpha masking"));
    }
}

TEST(SceneSetupTables, CoordinateTypesMapToThemselves) {
    const std::map<int, int> m = CorvexLib::coordinateAxisTypeToMode();
    EXPECT_EQ(m, (std::map<int, int>{{0, 0}, {1, 1}, {2, 2}}));
}

}  // namespace
}  // namespace corvex::test
