/*
 * Fills shot and object records in an engine store field by field, with undo recording suspended
 * while each builder writes. A shot has to exist before objects are added to it, and its camera
 * before its moving objects, because a moving object looks up that camera as its parent.
 * ObjectSceneTest follows this order in SetUp and keeps the two indices for the tests.
 * SaveAndReload replaces the engine behind app, so a pointer a test took from the old one is dead
 * afterwards.
 */
#include "testsupport/object_fixtures.h"

#include <cstring>

#include "engine/scene/color_curves.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/shot_prep_settings.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/bare_scene.h"
#include "testsupport/testsupport.h"

namespace corvex::test {

namespace {

// Stores a list of exactly one key, so the channel starts out holding its default.
void Channel(CvxI& app, int c, int i, int a, const GenKey& dflt) {
    app.SetList(kTypeGenKey, &dflt, sizeof dflt, c, i, a);
}

}  // namespace

void EnsureSceneClasses(CvxI& app) {
    UndoSuspender quiet(&app);
    // Tables that already have the node-table type are skipped, so a repeated call leaves their
    // records alone. Both builders rely on this and call it each time.
    for (int c = 0; c < kClassCount; c++)
        if (app.GetSafeType(c) != kNodeTable) app.Sprout(c);
}

int AddTestShot(CvxI& app, int frames) {
    EnsureSceneClasses(app);
    UndoSuspender quiet(&app);
    int s = AddBareShot(app, "", frames);
    app.SetD(1.5, kClassShot, s, 1);
    app.SetI(0, kClassShot, s, 10);
    app.SetD(36, kClassShot, s, 14);
    for (int a = 29; a <= 32; a++) app.SetD(0, kClassShot, s, a);
    app.SetI(1, kClassShot, s, 120);

    // ResetImgPrep creates the keyed preprocessor channels with their defaults.
    app.InitVidevi(kClassShot, s);
    app.ResetImgPrep(s);
    app.ResetShotPreAdvLensParms(s);
    return s;
}

int AddTestObject(CvxI& app, int shot, bool camera, const char* name) {
    EnsureSceneClasses(app);
    UndoSuspender quiet(&app);
    // The count before sprouting is the new record's index: with two objects present the new one
    // is number 2.
    int o = app.NObj();
    app.Sprout(kClassObject, o);
    app.SetRUID(CreateNewRUID(), kClassObject, o, kObjID);
    app.SetObjName(o, name);
    app.SetObjShot(o, shot);
    app.SetObjShow(o, 1);
    app.SetObjColor(o, 0x00FF00);
    // Object 0 gets 100 and a later one copies its predecessor, so the sizes agree unless a test
    // changes one in between.
    app.SetObjWorldSize(o, o == 0 ? 100 : app.GetObjWorldSize(o - 1));

    HexKey hex;
    // The keys are handed to SetList as raw bytes, so the padding is cleared along with the
    // fields.
    std::memset(&hex, 0, sizeof hex);
    hex.type = kPathCornerAll;
    app.SetList(kTypePathKey, &hex, sizeof hex, kClassObject, o, kObjSolvePath);
    app.SetList(kTypePathKey, &hex, sizeof hex, kClassObject, o, kObjSeedPath);
    // The tracker list gets one entry of -1 rather than being left without entries.
    int noTracker = -1;
    app.SetList(kTypeInt, &noTracker, sizeof noTracker, kClassObject, o, kObjTrackers);
    FovKey fov = {0.0, 0, 1};
    app.SetList(kTypeFovKey, &fov, sizeof fov, kClassObject, o, kObjSolveFOV);
    app.SetList(kTypeFovKey, &fov, sizeof fov, kClassObject, o, kObjSeedFOV);

    app.SetObjLensMode(o, 1);
    app.SetObjAdvLensType(o, 1);
    char zero = 0;
    app.SetList(kTypeChar, &zero, 1, kClassObject, o, kObjAdvLensParmMode);
    app.ResetLensDistortion(o, -1);
    app.ResetObjAdvLensParms(o, 1);
    PoinT mid(0.5, 0.5);
    app.SetList(kTypePoint, &mid, sizeof mid, kClassObject, o, kObjCheckEnds);

    app.SetSolverMode(o, 0);
    app.SetSolverEffort(o, 0);
    app.SetSolverTransition(o, 3);
    app.SetSolverSceneError(o, 0);
    app.SetSolverAutoMode(o, 0);
    app.SetSolverStartAuto(o, 1);
    app.SetSolverEndAuto(o, 1);
    app.SetSolverStartFrame(o, 0);
    app.SetSolverEndFrame(o, 30);
    app.SetObjFilterSz(o, 0);
    app.SetSolverNoFarConvert(o, 0);
    app.SetObjExportable(o, 1);
    app.SetObjIsIndependent(o, 0);
    app.Sprout(kClassObject, o, kObjTrackLimits);
    app.SetObjMinTrackLength(o, 12);
    app.SetObjMaxTrackerCount(o, 120);
    app.SetObjMinTrkPerFrm(o, 12);
    CoarseCoef coarse;
    std::memset(&coarse, 0, sizeof coarse);
    app.SetList(kTypeTwentyDouble, &coarse, sizeof coarse, kClassObject, o, kObjMotEst);
    app.SetAlphaValue(o, 0);
    app.SetObjTkFilter(o, 7);
    app.SetObjTkGap(o, 4);
    app.SetObjTkWindow(o, 4);
    app.SetObjTkStrength(o, 1);
    app.SetObjWeight(o, 1);
    app.SetObjIdentiWeight(o, 0);
    app.SetObjOther(o, -1);
    int lockDefault = 0;
    app.SetList(kTypeInt, &lockDefault, sizeof lockDefault, kClassObject, o, kObjAxisLock);
    app.ResetSoftWeights(o);
    app.ResetFiltering(o);
    app.SetCheckFrame(o, -1);
    app.SetList(kTypeInt, &lockDefault, sizeof lockDefault, kClassObject, o, kObjCheckType);
    app.SetCheckLength(o, 10);
    app.Sprout(kClassObject, o, kObjUserAttrs);
    app.SetObjProjScnMode(o, 0);
    app.SetObjProjScnHGrid(o, 10);
    app.SetObjProjScnVGrid(o, 10);
    app.SetObjProjScnSDist(o, -2);
    app.SetObjProjScnTarget(o, 0);
    RUID none = 0;
    app.SetRUID(0, kClassObject, o, kObjArbParentID);
    app.SetList(kTypeLongID, &none, sizeof none, kClassObject, o, kObjArbMeshes);
    app.SetList(kTypeLongID, &none, sizeof none, kClassObject, o, kObjArbChildren);
    GenKey chan = MakeGenKey(0, 0, 0, -1, 1);
    Channel(app, kClassObject, o, kObjAnamorphDistance, chan);
    app.SetObjAnamorphDistanceMode(o, 0);
    Channel(app, kClassObject, o, kObjFocusDistance, chan);

    // A copy of the zeroed key keeps its type word, so a moving object needs just the flag to be
    // seeded at the origin.
    HexKey first = hex;
    first.flag = kKeySet;
    if (camera) {
        first.v[1] = -100;
        first.v[2] = 10;
    }
    app.SetObjHex(o, 0, first, kPathSeed);
    if (camera) {
        app.SetObjParent(o, o);
        app.SetObjSeedFOV(o, 0, 0.7853981633974483, kKeySet);
        app.CalcFOVSpline(o, 1, 0);
    } else {
        // The parent is looked up in the shot, so this gives the right answer only once the shot's
        // camera has been added.
        app.SetObjParent(o, app.GetShotCamera(shot));
    }
    // The path spline is computed last because it depends on the seed key set above, just as the
    // field of view's follows its own key.
    app.CalcPathSpline(o, 1, 0);
    return o;
}

}  // namespace corvex::test

namespace corvex::test {

// The base fixture goes first, since the builders below dereference app.
void ObjectSceneTest::SetUp() {
    BareSceneTest::SetUp();
    shot = AddTestShot(*app, 100);
    cam = AddTestObject(*app, shot, true, "Camera01");
}

std::string ObjectSceneTest::Dump() { return std::string(static_cast<const char*>(app->DumpText())); }

// A failed ASSERT returns from this function only, so the calling test runs on. After a failed
// save app is still the old engine; after a failed load it is the new one.
void ObjectSceneTest::SaveAndReload() {
    TempDir dir;
    std::string path = dir.file("scene.cxi");
    ASSERT_EQ(app->SaveLevel(path.c_str(), 6), 1) << save_error_message;
    delete app;
    app = new CvxI(1);
    ASSERT_EQ(app->Load(path.c_str()), 1) << load_error_message;
}

HexKey PathKey(double x, double y, double z, double a, double b, double c, int flag, int type) {
    HexKey k;
    std::memset(&k, 0, sizeof k);
    k.v[0] = x;
    k.v[1] = y;
    k.v[2] = z;
    k.v[3] = a;
    k.v[4] = b;
    k.v[5] = c;
    k.flag = flag;
    k.type = type;
    return k;
}

}  // namespace corvex::test
