/*
 * Writes a minimal document straight into the node tables: first the scene node, then one shot
 * record for each AddBareShot call. AddBareShot adds to the class tables that MakeBareScene
 * sprouts, so the scene has to be made first. The fixture repeats this for each test with an
 * engine object of its own, after resetting the preferences.
 */
#include "testsupport/bare_scene.h"

#include "engine/autotrack/areal_map.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/ruid.h"
#include "engine/scenedb/cvxi.h"

namespace corvex::test {

void MakeBareScene(CvxI& app) {
    app.FlushShots();
    app.Clear();
    UndoSuspender quiet(&app);
    for (int c = 0; c < kClassCount; c++) app.Sprout(c);
    app.SetRUID(CreateNewRUID(), kClassScene, 71);
    app.SetI(0, kClassScene, 4);
    app.Sprout(kClassScene, 34);
    app.SetS("", kClassScene, 8);
    app.SetS("", kClassScene, 9);
    app.SetI(1, kClassScene, 80);
    // Stored after the scene's id was drawn, so the value written already reflects that draw.
    app.SetRUID(RUID_high_water, kClassScene, 72);
}

ShInt AddBareShot(CvxI& app, const char* name, int frames) {
    UndoSuspender quiet(&app);
    // The current count is the new shot's index: the first shot becomes 0, the second 1.
    ShInt s = app.NShot();
    app.Sprout(kClassShot, s);
    app.SetRUID(CreateNewRUID(), kClassShot, s, 105);
    app.SetShotName(s, name ? name : "");
    app.SetShotRefAspect(s, 16.0 / 9.0);
    app.SetShotSrcAspect(s, 16.0 / 9.0);
    app.SetShotAspect(s, 16.0 / 9.0);
    app.SetShotIntlc(s, 0);
    app.SetShotStart(s, 0);
    app.SetShotEnd(s, frames - 1);
    app.SetShotFrameCount(s, frames);
    app.SetShotRate(s, 24.0);
    app.SetShotSqueeze(s, 1.0);
    app.Sprout(kClassShot, s, 11);
    int32_t noSpline = -1;
    // List sizes are given in bytes, so this is a single 32-bit entry.
    app.SetList(kTypeInt, &noSpline, 4, kClassShot, s, 9);
    app.SetList(kTypeChar, nullptr, 1, kClassShot, s, 33);
    const ArealMap none = NoArealMap();
    app.SetList(kTypeArealMap, &none, sizeof none, kClassShot, s, 36);
    app.SetList(kTypeArealMap, &none, sizeof none, kClassShot, s, 73);
    app.SetList(kTypePoint, nullptr, 16, kClassShot, s, 37);
    app.Sprout(kClassShot, s, 74);
    app.SetShotStereo(s, 0);
    app.ResetStereoGeometry(s, 1);
    app.SetShotAlphaName(s, "");
    app.SetI(-1, kClassShot, s, 77);
    app.Sprout(kClassBlip, s);
    return s;
}

void BareSceneTest::SetUp() {
    ResetPrefs(0);
    app = new CvxI(1);
    MakeBareScene(*app);
}

void BareSceneTest::TearDown() {
    delete app;
    app = nullptr;
}

}  // namespace corvex::test
