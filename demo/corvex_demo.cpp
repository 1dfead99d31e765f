// Shows what the engine can do today: builds a new scene the way the engine
// does for every new document, prints its shots, cameras and settings,
// writes it as a scene file, reads it back and checks that both agree.
//
// Usage: corvex_demo [scene file]   (default: corvex_demo.cxi in the temp folder)

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/prefs/prefs.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/view_layout.h"

namespace {

constexpr double kDegrees = 180 / 3.14159265358979323846;

void PrintShots(CvxI& app) {
    std::printf("shots: %d\n", app.NShot());
    for (ShInt s = 0; s < app.NShot(); s++)
        std::printf("  shot %d: frames %d..%d (%d), %.3g fps, aspect %.4f, id %lld\n", s, app.GetShotStart(s),
                    app.GetShotEnd(s), app.GetShotFrameCount(s), app.GetShotRate(s), app.GetShotAspect(s),
                    static_cast<long long>(app.GetShotID(s)));
}

void PrintObjects(CvxI& app) {
    std::printf("cameras and objects: %d\n", app.NObj());
    for (Pint o = 0; o < app.NObj(); o++) {
        RString name;
        app.GetObjName(o, name);
        Vector at = app.GetObjTransPos(o, 0, kPathSeed);
        double fov = 0;
        app.GetObjSeedFOV(o, 0, fov);
        std::printf("  %s: %s on shot %d, at (%g, %g, %g), field of view %.1f deg, world size %g\n",
                    static_cast<const char*>(name), app.GetObjIsCamera(o) ? "camera" : "moving object",
                    app.GetObjShot(o), at.x, at.y, at.z, fov * kDegrees, app.GetObjWorldSize(o));
    }
}

void PrintSettings(CvxI& app) {
    RString created, modified, layout;
    app.GetSceneTimes(created, modified);
    app.GetRS(layout, kClassScene, kScnLayoutName);
    std::printf("settings: version %.2f, scene id %lld, created %s\n", app.GetD(kClassScene, kScnVersion),
                static_cast<long long>(app.GetSceneID()), static_cast<const char*>(created));
    std::printf("  made by installation %lld, axis setting %d, viewport layout \"%s\"\n",
                static_cast<long long>(app.GetSceneCreatorID()), app.GetI(kClassScene, kScnAxes),
                static_cast<const char*>(layout));
}

}  // namespace

int main(int argc, char** argv) {
    std::string path =
        argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "corvex_demo.cxi").string();

    // What the engine object needs: the factory preferences.
    ResetPrefs(0);
    int status = 0;
    {
        CvxI app(1);
        app.NewScene();
        PrintShots(app);
        PrintObjects(app);
        PrintSettings(app);

        if (!app.Save(path.c_str())) {
            std::fprintf(stderr, "save failed: %s\n", save_error_message);
            return 1;
        }
        std::printf("scene written to %s\n", path.c_str());
        CvxI back(1);
        if (!back.Load(path.c_str())) {
            std::fprintf(stderr, "load failed: %s\n", load_error_message);
            return 1;
        }
        bool same = app.DumpText().Cmp(back.DumpText()) == 0;
        std::printf("read back: the stored and the reloaded scene %s\n", same ? "agree" : "DIFFER");
        status = same ? 0 : 1;
    }
    FreeLayouts();
    return status;
}
