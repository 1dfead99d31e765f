#include "engine/api/scene_setup.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/api/cvx_scene.h"
#include "engine/images/reader.h"
#include "engine/platform/loggia.h"
#include "engine/platform/tab.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/prefs.h"
#include "engine/roto/roto_splines.h"
#include "engine/scenedb/cvxi.h"

namespace CorvexLib {

namespace {

constexpr int kPrefAutoplace = 81;
constexpr int kPrefCorners = 84;
constexpr int kPrefAutoclean = 284;
constexpr int kSceneCoordinateMode = 4;
constexpr int kSceneAutoclean = 94;
constexpr int kSceneAutoplace = 95;
constexpr int kCodeCcft = 0x63636674;                   // 'ccft': the mark of a motion configuration
constexpr int kCodeName = 0x6E616D65;                   // 'name'
constexpr double kPerAlphaLevel = 0.00392156862745098;  // 1 / 255

const char* const kMotionNames[] = {"Normal Motion", "Crash Pan", "Low Detail", "Random Dot"};

// Both zero: the frames decide the aspect. Both positive and finite: the
// sensor decides. Anything else cannot describe a sensor.
bool UsableSensor(double w, double h) {
    if (w == 0 && h == 0) return true;
    return std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0;
}

void Refuse(const ErrorCallback& error, const char* text) {
    if (loggia) loggia->ReportLogged(text);
    if (error) error(GeneralError, text);
}

}  // namespace

const char* objectMotionName(int objectMotion) {
    return objectMotion >= 0 && objectMotion < 4 ? kMotionNames[objectMotion] : nullptr;
}

int objectMotionConfig(int objectMotion) {
    const char* wanted = objectMotionName(objectMotion);
    if (!wanted) return 0;
    Tab<int> codes;
    ::config.Locate(kCodeCcft, codes);
    for (int i = 0; i < codes.Count(); i++) {
        const char* name = ::config.GetS(codes[i], kCodeName);
        if (name && std::strcmp(name, wanted) == 0) return codes[i];
    }
    return 0;
}

std::map<int, int> coordinateAxisTypeToMode() { return {{0, 0}, {1, 1}, {2, 2}}; }

int objectAlpha(CvxI* const& engine, const Pint& object, const Pint& camera) {
    if (object == camera) return 0;
    // A level k is stored as k / 255, which times 255 lands a hair below k
    // for 24 levels (33 gives 32.999...); the hair is no level of its own.
    return int(engine->AlphaValue(object) * 255.0 + 1e-6);
}

VeltraCamera corvexCameraToVeltra(const CorvexCamera& camera) {
    VeltraCamera out;
    const Transform& p = camera.pose;
    for (int k = 0; k < 3; k++) {
        out.matrix[0 * 4 + k] = p.r[0][k];
        out.matrix[1 * 4 + k] = -p.r[1][k];
        out.matrix[2 * 4 + k] = -p.r[2][k];
        out.matrix[3 * 4 + k] = p.t[k];
    }
    out.matrix[3] = out.matrix[7] = out.matrix[11] = 0;
    out.matrix[15] = 1;
    out.focalLengthXPixels = camera.focalLengthXPixels;
    out.focalLengthYPixels = camera.focalLengthYPixels;
    out.width = camera.width;
    out.height = camera.height;
    return out;
}

bool setup(const Solve::InputParameters& parameters, Reader& reader, ObjectMap& objects, CvxScene& scene,
           const ErrorCallback& error) {
    if (!scene.cvxi) return false;
    CvxI& app = *scene.cvxi;
    const Config& config = parameters.config;
    const double sensorW = parameters.video.sensorWidthMM, sensorH = parameters.video.sensorHeightMM;
    if (!UsableSensor(sensorW, sensorH)) {
        char text[200];
        std::snprintf(text, sizeof text, "Unusable sensor size %g x %g mm: give both sizes, or neither",
                      sensorW, sensorH);
        Refuse(error, text);
        delete &reader;
        return false;
    }

    OptionalShotMetadata metadata;
    if (!scene.fileNew(reader, config.readOneFrameAtATime, metadata)) return false;
    const Pint cam = scene.cam();

    const std::map<int, int> modes = coordinateAxisTypeToMode();
    const auto mode = modes.find(config.coordinateType);
    if (mode != modes.end()) {
        app.Begin();
        app.SetI(mode->second, kClassScene, kSceneCoordinateMode);
        app.Accept("Set coordinate type");
    }

    const ShInt shot = app.GetObjShot(cam);
    if (config.setRamCache) {
        SetPrefD(kPrefRamCacheGB, double(config.ramCacheGB));
        ReloadLivePrefs();
    }

    // Without a sensor size the aspect stays the one the frames gave.
    if (sensorW != 0 || sensorH != 0) {
        app.Begin();
        app.SetShotBackPlateWidth(shot, sensorW);
        // The pixel aspect lives in the reference aspect alone: a squeeze would
        // widen the back plate that focal lengths are measured on, so that a
        // focal length in mm would no longer be f / sensor width x frame width
        // pixels, and only for frames wider than 1000 pixels (not their proxies).
        const double previous = app.GetShotAspect(shot);
        app.SetShotRefAspect(shot, sensorW / sensorH);
        app.RegenAspect(shot, 0);
        // The new scene's full-frame spline was drawn for the frames' own
        // aspect; left so, it covers only their middle.
        app.ShotAspectChanging(shot, previous);
        app.Accept("Set sensor size");
    }

    app.Begin();
    app.SetShotStart(shot, parameters.firstFrame);
    app.SetShotEnd(shot, parameters.lastFrame);
    app.Accept("Set tracking shot frame range");

    if (const int code = objectMotionConfig(config.objectMotion)) {
        app.Begin();
        app.SetObjCoCoName(cam, code);
        app.AdjustCoarseConfig(cam);
        app.Accept("Object Motion Configuration");
    }

    SetPrefI(kPrefAutoplace, config.autoPlace ? 1 : 0);
    if (app.GetI(kClassScene, kSceneAutoplace) != (config.autoPlace ? 1 : 0)) {
        app.Begin();
        app.SetI(config.autoPlace ? 1 : 0, kClassScene, kSceneAutoplace);
        app.Accept("Update autoplace setting");
    }
    SetPrefI(kPrefAutoclean, 0);
    if (app.GetI(kClassScene, kSceneAutoclean) != 0) {
        app.Begin();
        app.SetI(0, kClassScene, kSceneAutoclean);
        app.Accept("Update autoclean setting");
    }

    if ((!config.movingObjectAlphas.empty() || config.alphaMaskAlways) && metadata && metadata->hasAlpha) {
        app.Begin();
        app.SetShotAlphaLevels(shot, config.movingObjectAlphas.empty() ? 2 : 256);
        app.SetAlphaValue(cam, config.cameraAlphaZero ? 0.0 : 1.0);
        objects[0] = cam;
        for (uint32_t level : config.movingObjectAlphas) {
            const Pint o = app.NewObj(1);
            objects[level] = o;
            app.SetAlphaValue(o, level * kPerAlphaLevel);
        }
        // Each kill renumbers the later splines: take the list's first each time.
        while (app.NSpline(shot) > 0) {
            const int before = app.NSpline(shot);
            app.KillSpline(app.SplRef(shot, 0));
            if (app.NSpline(shot) >= before) app.DeRef(shot, 0);
        }
        app.Accept("Setup alpha masking");
    }

    app.Begin();
    app.SetObjMinTrkPerFrm(cam, config.minTrackersPerFrame);
    app.SetObjMaxTrackerCount(cam, config.maxTrackerCount);
    app.SetShotSmallBlipSize(shot, config.smallBlipSize);
    app.SetShotBigBlipSize(shot, config.bigBlipSize);
    app.Accept("Set minimum trackers per frame and maximum tracker count");

    app.Begin();
    app.SetShotDoCorners(shot, config.findCorners ? 1 : 0);
    app.Accept("Set do-corners mode");
    SetPrefI(kPrefCorners, config.findCorners ? 1 : 0);

    app.Begin();
    app.SetObjLensMode(app.GetObjEffCamera(cam), config.lensMode + 1);
    app.Accept("Set lens mode");

    app.Begin();
    app.SetSolverMode(cam, config.cameraSolveDisabled ? 7 : config.tripodSolve ? 2 : 0);
    app.Accept("Set solving mode");

    if (config.solveFocalLength) return true;

    app.Begin();
    const double fov = app.FLen2FOV(cam, config.focalLengthMM);
    app.SetObjLensMode(cam, 0);
    for (int f = app.GetShotStart(shot); f <= app.GetShotEnd(shot); f++) app.SetObjFOV(cam, f, fov, 2);
    app.CalcFOVSpline(cam, 1, 1);
    app.Accept("Set Lens Mode");
    return true;
}

}  // namespace CorvexLib
