// New documents and new items: CvxI::NewScene, CvxI::NewShot and the object
// and camera defaults (CvxI::NewObj, CvxI::NewCamera).

#include <cstring>

#include "engine/autotrack/areal_map.h"
#include "engine/hierarchy/init_obj_arb.h"
#include "engine/mesh/mesh_records.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/prefs.h"
#include "engine/roto/roto_splines.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/machine_token.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/cleanup_params.h"
#include "engine/ui/room_manager.h"

namespace {

// Fills a scene store with starting values: a whole new document, or one more shot, object or
// camera. NewScene empties the store, writes the scene settings and then calls NewCamera, which
// makes an object, makes a shot and ties the two together. NewObj and NewShot append at the
// current item count, so the index they return is the count from before the call. Starting values
// come partly from preferences and partly from constants written here. The order matters: the
// class tables exist before items are added, and items are filled before the path, field of view
// and shot data derived from them are recomputed.
constexpr double kWideAspect = 16.0 / 9.0;
// Pi / 4, that is 45 degrees in radians: the field of view seeded at frame 0 of a new camera.
constexpr double kQuarterPi = 0.7853981633974483;

// Preferences a new document reads.
enum : int {
    kPrefAxes = 4,
    kPrefPlateWidth = 5,
    kPrefSave16 = 12,
    kPrefRangeAdjust = 13,
    kPrefConstrain = 17,
    kPrefMaxFramesPerPass = 28,
    kPrefSpinal = 48,  // 48-50 doubles, 51 int
    kPrefMatchFrameNumbers = 61,
    kPrefAutoPlace = 81,
    kPrefCorners = 84,
    kPrefEnableRolling = 114,
    kPrefRollingShutter = 115,
    kPrefProjScreen = 209,  // 209-211 ints, 212 double
    kPrefShutterAngle = 236,
    kPrefShutterPhase = 237,
    kPrefWorldSize = 255,
    kPrefArbEffortReg = 273,
    kPrefArbSlope = 274,
    kPrefArbEffortFine = 275,
    kPrefAutoClean = 284,
    kPrefMaxPointsPerPass = 343,
    kPrefStartThres = 355,  // 355-357
    kPrefJiggle = 366,      // 366-370
    kPrefGlitchMode = 371,
    kPrefSolverDriver = 374,  // 374, 375 ints, 376 double, 377 int
    kPrefNoFarConvert = 378,
    kPrefTripodJiggle = 385,
    kPrefNNModel = 405,
    kPrefNNBlipDensity = 406,
    kPrefNNMinAmplitude = 407,
    kPrefNNMinContrast = 408,
    kPrefNNTile = 409,  // 409-411
    kPrefLightInvariant = 416,
    kPrefKeepWorldSize = 492,
};

// Colour preferences.
enum : int {
    kColorCamera = 34,
    kColorObject = 35,
    kColorShadow = 84,
    kColorAmbient = 298,
};

// Shot attributes written here without a ShotAccess setter of their own.
enum : int {
    kShot5 = 5,
    kShotSplineRefs = 9,
    kShotBlipSettings = 11,
    kShotSkipFrames = 33,
    kShotArealMaps = 36,
    kShotAvgImgVel = 37,
    kShotCrossMaps = 73,
    kShotCrossBlips = 74,
    kShotUserAttrs = 103,
    kShotId = 105,
    kShotFile112 = 112,
    kShot122 = 122,
    kShotFile126 = 126,
    kShotFile127 = 127,
};

// Object attributes without an ObjectAccess setter.
enum : int {
    kObjTuning = 125,  // 125-136: per-object solver tuning
};

// The configuration value under glob/dcor names a new object's coarse configuration.
constexpr int kConfGlob = 0x676C6F62;
constexpr int kParamDcor = 0x64636F72;

// The default key (frame -1) of a new channel.
GenKey Key(double a, double b, double c, int type) { return MakeGenKey(a, b, c, -1, type); }

// Makes the attribute a key list and hands over dflt as its single element, by address and size.
// Key() gives that element frame -1, which keeps it apart from a key on a real frame such as 0.
void Channel(CvxI& app, int c, int i, int a, const GenKey& dflt) {
    app.SetList(kTypeGenKey, &dflt, sizeof dflt, c, i, a);
}

// The first "<pattern>" with k = 1, 2, ... that no object bears.
void FirstFreeObjName(const CvxI& app, const char* pattern, RString& out) {
    // The lowest free number wins, so gaps are reused: with Object01 and Object03 taken, the
    // result is Object02. "%02d" is a minimum width, so number 100 simply gives Object100. The
    // pattern must hold exactly one int conversion.
    for (int k = 1;; k++) {
        out.SPrintf(pattern, k);
        if (!app.ObjectNameExists(out)) return;
    }
}

}  // namespace

namespace {

// The settings record of a new scene, in its fixed order; the rooms, mesh
// and view parts follow in NewScene.
void WriteSceneSettings(CvxI& app) {
    // These helpers take the attribute first and the value second, the reverse of the store
    // setters they call, so that the list below reads as attribute and value.
    auto i = [&](int attr, int v) { app.SetI(v, kClassScene, attr); };
    auto d = [&](int attr, double v) { app.SetD(v, kClassScene, attr); };
    auto s = [&](int attr, const char* v) { app.SetS(v, kClassScene, attr); };
    auto id = [&](int attr, RUID v) { app.SetRUID(v, kClassScene, attr); };
    auto table = [&](int attr) { app.Sprout(kClassScene, attr); };

    id(kScnId, CreateNewRUID());
    i(kScnTrackerCounter, 1);
    app.SetTrackOnlySel(0);
    i(kScnSelKind, -1);
    // Indexes count from 0, so "none" has to be -1; a 0 here would name the first item.
    i(kScnSelIndex, -1);
    i(kScnAxes, PrefI(kPrefAxes));
    i(kScnActiveObj, 0);
    i(kScnBlipView, 0);
    app.SetExportFileName("");
    app.SetExportFileType("");
    i(kScnSelSpline, -1);
    app.SetWantConstraints(PrefI(kPrefConstrain));
    app.SetEditMesh(-1);
    d(kScnVersion, version_double);
    app.SetSpinalWeight(PrefD(kPrefSpinal));
    app.SetSpinalDragTime(PrefD(kPrefSpinal + 1));
    app.SetSpinalDoneTime(PrefD(kPrefSpinal + 2));
    app.SetSpinalUpdAll(PrefI(kPrefSpinal + 3));
    app.ResetHoldTool();
    table(kScnKeySelection);
    app.SetSceneInfo("");
    // One moment for both stamps: the modification time is the creation time.
    app.SetSceneTime(1);
    RString created, modified;
    app.GetSceneTimes(created, modified);
    // The creation stamp is read back as text and stored again, so the two strings are identical.
    // The modified string is only there because GetSceneTimes fills both.
    s(kScnModified, created);
    table(kScn38);
    i(kScnSplinesChanged, 0);
    table(kScnLayouts);
    table(kScnLayoutPanes);
    s(kScnLayoutName, "Quad");
    app.SetRunTextureAfterSolve(0);
    i(kScnView66, -1);
    i(kScnView67, -1);
    table(kScnUserAttrs);
    table(kScnRooms);
    i(kScnActiveRoom, -1);
    id(kScnHighWater, RUID_high_water);
    table(kScnSelectedPhases);
    id(kScnRootPhase, 0);
    i(kScnView75, 9);
    s(kScnSolverLog, "");
    table(kScnExportMultiple);
    // One text per preference entry, at the same position in the scene's table; with no entries
    // the table just stays empty.
    for (int k = 0, n = PrefCount(kPrefSceneTexts); k < n; k++)
        app.SetS(PrefListS(kPrefSceneTexts, k), kClassScene, kScnExportMultiple, k);
    id(kScnPlanarTracker, 0);
    i(kScnPlanarSpline, -1);
    app.SetNextNoteNumber(1);
    app.SetSceneAmbient(ColorPref(kColorAmbient));
    app.SetSceneMeshDeDupeMode(-1);
    i(kScnArbDir, 0);
    app.SetSceneArbEffortReg(PrefI(kPrefArbEffortReg));
    app.SetSceneArbSlope(PrefD(kPrefArbSlope));
    app.SetSceneArbEffortFine(PrefI(kPrefArbEffortFine));
    CleanupParams cleanup;
    cleanup.LoadFromPrefs();
    cleanup.SaveToScene(&app);
    i(kScnCleanupPresent, 1);
    i(kScnAutoCleanup, PrefI(kPrefAutoClean));
    i(kScnAutoPlace, PrefI(kPrefAutoPlace));
    table(kScnViewCaches);
    i(kScnView98, -1);
    // Creator and last writer start out as the same installation. The first CreatorID call may
    // read or create the identity file; the second answers from memory.
    id(kScnCreatorId, CreatorID());
    id(kScnWriterId, CreatorID());
    app.SetSceneShadowColor(ColorPref(kColorShadow));
    // Four neighbouring preferences are read by offset: 374 and 375 as ints, 376 as a double and
    // 377 as an int. The getter has to follow the type of each slot.
    i(kScnSolver102, PrefI(kPrefSolverDriver));
    i(kScnSolver103, PrefI(kPrefSolverDriver + 1));
    d(kScnSolver104, PrefD(kPrefSolverDriver + 2));
    i(kScnSolver105, PrefI(kPrefSolverDriver + 3));
    s(kScnLastFileName, "");
    i(kScn107, 1);
    i(kScnSolver109, PrefI(kPrefKeepWorldSize));
}

}  // namespace

// ---- New scene ----

Pint CvxI::NewScene() {
    // Undo records describe the store that is about to be emptied, so they go first. The suspender
    // below then keeps the filling of the new scene from being recorded.
    FlushUndo();
    Pint cam;
    {
        UndoSuspender quiet(this);
        // Set to 0 before anything is created, because the camera and shot made below become
        // object 0 and shot 0. NewObj reads activeShot while it runs.
        activeObj = 0;
        curFrame = 0;
        activeShot = 0;

        Clear();
        // Every class gets its table here, since the item functions sprout children such as
        // (kClassObject, n) beneath them and take their index from the class count.
        for (int c = 0; c < kClassCount; c++) Sprout(c);
        WriteSceneSettings(*this);

        {
            RoomManager rooms(this);
            rooms.ReloadRoomsFromPrefs();
            rooms.SaveRoomsToScene();
        }

        int32_t noMesh = -1;
        SetList(kTypeInt, &noMesh, sizeof noMesh, kClassScene, kScnSelectedMeshes);
        ResetMeshTextureSceneDefaults();
        LoadPerspFromPrefs(1 | 2 | 4);
        ResetFineTune();

        // May be -1 when the object could not be made; the rest of the scene is still set up and
        // that value is returned to the caller.
        cam = NewCamera();

        ReadLayouts(0);
        LayoutToCXI(0);

        RoomManager rooms(this);
        RString active;
        // The active room is remembered by name across the reload, because an index could point at
        // a different room once the list has been read again.
        rooms.ActiveRoom(active);
        rooms.ReloadRoomsFromPrefs();
        rooms.RestoreActiveRoom(active);
        // If no room is active after the restore, the first one is taken, and this happens before
        // saving so that the scene records it.
        if (activeRoom < 0) activeRoom = 0;
        rooms.SaveRoomsToScene();
    }
    // Nothing of the old document is left to save.
    changeCount = 0;
    ReloadShots();
    // A new scene has no trackers, so no tracker cache outlives the old document.
    FlushTrackers();
    return cam;
}

// ---- New shot ----

ShInt CvxI::NewShot() {
    // Set to 0 while the attributes are being written and to 1 just before the ReloadShots at the
    // end, so the reload is asked for once the shot is complete.
    MustReloadShots(0);
    const ShInt s = NShot();
    Sprout(kClassShot, s);
    SetRUID(CreateNewRUID(), kClassShot, s, kShotId);

    SetShotName(s, "");
    SetShotRefAspect(s, kWideAspect);
    SetShotSrcAspect(s, kWideAspect);
    SetShotAspect(s, kWideAspect);
    SetShotIntlc(s, 0);
    SetShotStart(s, 0);
    // The end frame is inclusive: frames 0 to 9 make the count of 10 set on the next line. Change
    // start, end and count together.
    SetShotEnd(s, 9);
    SetShotFrameCount(s, 10);
    SetShotRate(s, 30.0);
    SetShotBiasTime(s, 0.0);
    SetShotSync(s, 0);
    SetI(10, kClassShot, s, kShot5);
    SetShotHiRez(s, 4);
    SetShotSupvFilterType(s, 0);
    SetShotStereo(s, 0);
    SetShotHandHeld(s, 0);
    Sprout(kClassShot, s, kShotBlipSettings);
    // Blip tables share their index with the shots, and a merge sorts the two together, so each
    // new shot needs its own table at the same index s.
    Sprout(kClassBlip, s);
    ResetBlipSettings(s, -1);
    // SetList takes an address and a size, which is why single values like this one need a named
    // variable of exactly the stored type.
    int32_t noSpline = -1;
    SetList(kTypeInt, &noSpline, sizeof noSpline, kClassShot, s, kShotSplineRefs);
    SetShotAlphaLevels(s, 0);
    SetShotKeepAlpha(s, 0);
    SetShotDoCorners(s, PrefI(kPrefCorners));
    SetShotIsSurvey(s, 0);
    SetShotEnableRolling(s, PrefI(kPrefEnableRolling));
    SetShotRollingShutter(s, PrefD(kPrefRollingShutter));
    Set16BitSrcShot(s, PrefI(kPrefSave16));
    Set16BitOutShot(s, -1);
    SetShotRangeAdjust(s, PrefD(kPrefRangeAdjust));
    SetShotBackPlateWidth(s, PrefD(kPrefPlateWidth));
    SetShotSqueeze(s, 1.0);
    SetShotScreenDefaults(s);
    SetShotMatchFrameNumbers(s, PrefI(kPrefMatchFrameNumbers));
    // These two preferences are ints while the shot stores doubles, so only whole numbers can come
    // from the preferences.
    SetShotShutterAngle(s, static_cast<double>(PrefI(kPrefShutterAngle)));
    SetShotShutterPhase(s, static_cast<double>(PrefI(kPrefShutterPhase)));
    SetShotRenderFile(s, "");
    SetShotRenderSettings(s, "");
    SetShotRenderCompression(s, "");
    SetShotBatchMode(s, 0);
    SetShotPreviewFile(s, "");
    SetShotPreviewSettings(s, "");
    SetShotPreviewCompression(s, "");

    Channel(*this, kClassShot, s, kPreLevel, Key(0, 0.5, 1, 0));
    Channel(*this, kClassShot, s, kPreROI, Key(0, 0, 0, 0));
    Channel(*this, kClassShot, s, kPreROI2, Key(1, 1, 0, 0));
    for (int a : {kPreHue, kPreExposure, kPreDistort, kPreCubic, kPreQuartic, kPreBlur, kPreLumaBlur,
                  kPreChromaBlur, kPreHiPass, kPreDenoise})
        Channel(*this, kClassShot, s, a, Key(0, 0, 0, kKeyCorner));
    // These channels start at 1 in their first component, where the group above starts at 0.
    // Moving a channel from one loop to the other changes its starting value in every new shot.
    for (int a : {kPreColor, kPreScale, kPreVerticalScale, kPreEccentricity})
        Channel(*this, kClassShot, s, a, Key(1, 0, 0, kKeyCorner));
    InitVidevi(kClassShot, s);
    ResetImgPrep(s);
    ResetShotPreAdvLensParms(s);

    char notSkipped = 0;
    SetList(kTypeChar, &notSkipped, 1, kClassShot, s, kShotSkipFrames);
    const ArealMap none = NoArealMap();
    SetList(kTypeArealMap, &none, sizeof none, kClassShot, s, kShotArealMaps);
    SetList(kTypeArealMap, &none, sizeof none, kClassShot, s, kShotCrossMaps);
    PoinT still(0, 0);
    SetList(kTypePoint, &still, sizeof still, kClassShot, s, kShotAvgImgVel);
    Sprout(kClassShot, s, kShotCrossBlips);
    GyroReset(s, 1);
    ResetStereoGeometry(s, 1);
    Sprout(kClassShot, s, kShotUserAttrs);
    SetS("", kClassShot, s, kShotFile112);
    SetS("", kClassShot, s, kShotFile126);
    SetS("", kClassShot, s, kShotFile127);
    SetShotArbChan(s, 4);
    SetShotArbAlphaPolarity(s, 0);
    SetShotLensflowState(s, "");
    SetI(1, kClassShot, s, kShot122);
    SetShotAlphaName(s, "");
    SetShotNNName(s, PrefS(kPrefNNModel));
    SetShotNNTileWidth(s, PrefI(kPrefNNTile));
    SetShotNNTileHeight(s, PrefI(kPrefNNTile + 1));
    SetShotNNTilesPerBatch(s, PrefI(kPrefNNTile + 2));
    SetShotNNMinAmplitude(s, PrefD(kPrefNNMinAmplitude));
    SetShotNNMinContrast(s, PrefD(kPrefNNMinContrast));
    SetShotNNBlipDensity(s, PrefD(kPrefNNBlipDensity));
    SetShotLightInvariantTracking(s, PrefI(kPrefLightInvariant));
    SetShotSavedWidth(s, 0);
    SetShotSavedHeight(s, 0);

    RegenAspect(s, 0);
    MustReloadShots(1);
    ReloadShots();
    return s;
}

// ---- New objects and cameras ----

Pint CvxI::NewObj(int attachToActive) {
    // The new index is the old object count. If the record cannot be sprouted the result is -1 and
    // no attribute is written, so callers must test for a negative index.
    const Pint n = NObj();
    if (!Sprout(kClassObject, n)) return -1;
    SetRUID(CreateNewRUID(), kClassObject, n, kObjID);

    RString name;
    FirstFreeObjName(*this, "Object%02d", name);
    SetObjName(n, name);
    // Only provisional for a camera: NewCamera moves the object to its own shot once that exists.
    SetObjShot(n, activeShot);
    SetObjShow(n, 1);
    SetObjColor(n, ColorPref(kColorObject));
    // The first object takes the preference; later ones copy the object just before them, which
    // need not be the active one. With sizes 100 and 250 present, a third object gets 250.
    SetObjWorldSize(n, n == 0 ? PrefD(kPrefWorldSize) : GetObjWorldSize(n - 1));

    HexKey noKey;
    // The whole record is zeroed because it is stored by address and size. Its flag stays 0, which
    // marks it as not set, and the same record serves both the solved and the seed path.
    std::memset(&noKey, 0, sizeof noKey);
    noKey.type = kPathCornerAll;
    SetList(kTypePathKey, &noKey, sizeof noKey, kClassObject, n, kObjSolvePath);
    SetList(kTypePathKey, &noKey, sizeof noKey, kClassObject, n, kObjSeedPath);
    int32_t noTracker = -1;
    SetList(kTypeInt, &noTracker, sizeof noTracker, kClassObject, n, kObjTrackers);
    FovKey noFov = {0.0, kKeyNoValue, kKeyCorner};
    SetList(kTypeFovKey, &noFov, sizeof noFov, kClassObject, n, kObjSolveFOV);
    SetList(kTypeFovKey, &noFov, sizeof noFov, kClassObject, n, kObjSeedFOV);

    SetObjLensMode(n, 1);
    SetObjAdvLensType(n, 1);
    char solveMode = 0;
    SetList(kTypeChar, &solveMode, 1, kClassObject, n, kObjAdvLensParmMode);
    ResetLensDistortion(n, -1);
    ResetObjAdvLensParms(n, 1);
    PoinT mid(0.5, 0.5);
    SetList(kTypePoint, &mid, sizeof mid, kClassObject, n, kObjCheckEnds);

    SetSolverMode(n, kSolverAutomatic);
    SetSolverEffort(n, 0);
    SetSolverTransition(n, 3);
    SetSolverSceneError(n, 0);
    SetSolverAutoMode(n, 0);
    SetSolverStartAuto(n, 1);
    SetSolverEndAuto(n, 1);
    SetSolverStartFrame(n, 0);
    SetSolverEndFrame(n, 30);
    SetObjFilterSz(n, 0);
    SetSolverNoFarConvert(n, PrefI(kPrefNoFarConvert));
    SetObjExportable(n, 1);
    SetObjIsIndependent(n, 0);

    Sprout(kClassObject, n, kObjTrackLimits);
    // A CoarseCoef is stored under the twenty-double list type, so the size of the struct and that
    // of the list's element have to agree.
    CoarseCoef still;
    std::memset(&still, 0, sizeof still);
    SetList(kTypeTwentyDouble, &still, sizeof still, kClassObject, n, kObjMotEst);
    ResetBlipSettings(n);
    SetObjCoCoName(n, config.GetI(kConfGlob, kParamDcor));

    SetAlphaValue(n, 0);
    SetObjTkFilter(n, 7);
    SetObjTkGap(n, 4);
    SetObjTkWindow(n, 4);
    SetObjTkStrength(n, 1);
    SetObjWeight(n, 1);
    SetObjIdentiWeight(n, 0);
    SetObjOther(n, -1);

    // Tuning attributes are addressed by offset from 125: 125-127 take preferences 355-357, 128
    // and 129 are ints, 130-134 take preferences 366-370, 135 is an int and 136 a double.
    // Inserting one shifts all that follow.
    for (int k = 0; k < 3; k++) SetD(PrefD(kPrefStartThres + k), kClassObject, n, kObjTuning + k);
    SetI(PrefI(kPrefMaxPointsPerPass), kClassObject, n, kObjTuning + 3);
    SetI(PrefI(kPrefMaxFramesPerPass), kClassObject, n, kObjTuning + 4);
    for (int k = 0; k < 5; k++) SetD(PrefD(kPrefJiggle + k), kClassObject, n, kObjTuning + 5 + k);
    SetI(PrefI(kPrefGlitchMode), kClassObject, n, kObjTuning + 10);
    SetD(PrefD(kPrefTripodJiggle), kClassObject, n, kObjTuning + 11);

    int32_t unlocked = 0;
    SetList(kTypeInt, &unlocked, sizeof unlocked, kClassObject, n, kObjAxisLock);
    ResetSoftWeights(n);
    ResetFiltering(n);

    SetCheckFrame(n, -1);
    // Reuses the variable from the axis lock only because a 0 of the same type is needed; the two
    // lists are unrelated.
    SetList(kTypeInt, &unlocked, sizeof unlocked, kClassObject, n, kObjCheckType);
    SetCheckLength(n, 10);

    Sprout(kClassObject, n, kObjUserAttrs);
    SetObjProjScnMode(n, PrefI(kPrefProjScreen));
    SetObjProjScnHGrid(n, PrefI(kPrefProjScreen + 1));
    SetObjProjScnVGrid(n, PrefI(kPrefProjScreen + 2));
    // The preference is stored with its sign reversed: a value of 50 becomes -50 on the object.
    SetObjProjScnSDist(n, -PrefD(kPrefProjScreen + 3));
    SetObjProjScnTarget(n, 0);

    InitObjArb(n, -1);

    // An attached object hangs under the effective camera of the active object, so activeObj must
    // be a valid index here. Without the flag no parent is set and no seed key is placed.
    if (attachToActive) {
        SetObjParent(n, GetObjEffCamera(activeObj));
        // Starts from the zeroed record and raises the flag, which turns it into a real key at
        // frame 0 with all values 0. The path spline is recomputed afterwards so that it includes
        // this key.
        HexKey seed = noKey;
        seed.flag = kKeySet;
        SetObjHex(n, 0, seed, kPathSeed);
        CalcPathSpline(n, 1, 1);
    }

    GenKey none = Key(0, 0, 0, kKeyCorner);
    Channel(*this, kClassObject, n, kObjAnamorphDistance, none);
    SetObjAnamorphDistanceMode(n, 0);
    Channel(*this, kClassObject, n, kObjFocusDistance, none);
    return n;
}

// Builds a camera as an object with a shot of its own, then overrides the name, shot, parent and
// colour that differ from a plain object. Returns the object index, or -1.
Pint CvxI::NewCamera() {
    // Passes 0 because in a new scene there is no active object to attach to yet. A failure
    // returns before NewShot, so no shot is left without a camera.
    const Pint c = NewObj(0);
    if (c < 0) return -1;
    const ShInt s = NewShot();
    // The coarse configuration also sets detection settings of the camera's
    // shot, which must be the new shot by then.
    SetObjShot(c, s);
    AdjustCoarseConfig(c);

    RString name;
    // Replaces the "Object" name given by NewObj, which becomes free again. Cameras are numbered
    // on their own: after Camera01 comes Camera02, however many plain objects exist.
    FirstFreeObjName(*this, "Camera%02d", name);
    SetObjName(c, name);
    SetObjShot(c, s);
    // A camera is its own parent, so code that walks up the parents must stop at an object that
    // points to itself.
    SetObjParent(c, c);
    SetObjShow(c, 1);
    SetObjColor(c, ColorPref(kColorCamera));

    HexKey seed;
    std::memset(&seed, 0, sizeof seed);
    // Only components 1 and 2 get a value; the others keep the 0 from memset. The flag must be set
    // as well, or the key would look like the unset default.
    seed.v[1] = -100;
    seed.v[2] = 10;
    seed.flag = kKeySet;
    seed.type = kPathCornerAll;
    SetObjHex(c, 0, seed, kPathSeed);
    CalcPathSpline(c, 1, 1);
    SetObjSeedFOV(c, 0, kQuarterPi, kKeySet);
    CalcFOVSpline(c, 1, 1);

    Spline matte = NewSpline(s, 1, nullptr, nullptr);
    // A negative index means no spline was made. The camera is still complete and its index is
    // returned either way.
    if (matte >= 0) SetSplineObj(matte, c);
    return c;
}
