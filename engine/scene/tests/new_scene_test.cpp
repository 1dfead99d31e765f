/*
 * Creates scenes with CvxI::NewScene and reads the result back, by attribute number or through the
 * named getters, to hold the defaults of the scene record, shot, camera, spline and objects to
 * fixed values. The fixture gives a test reset preferences and an empty document, and the test
 * calls NewScene itself, because preferences are read when a record is made and have to be set
 * before that. Later tests build on a new scene with more shots, objects and cameras, undo and
 * redo, and a save and load compared by text dump. Preferences, the configuration store and the id
 * high-water mark belong to the process, not to the document, so a test that changes the
 * configuration removes its entries again.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/prefs/color_prefs.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/prefs.h"
#include "engine/roto/roto_splines.h"
#include "engine/scene/key_accessor.h"
#include "engine/scene/machine_token.h"
#include "engine/scene/scene_schema.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/view_layout.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::RunCommand;
using corvex::test::TempDir;

// The operands are floating point on purpose: 16 / 9 in integers would give 1.
constexpr double kWide = 16.0 / 9.0;
constexpr int kConfGlob = 0x676C6F62;   // "glob"
constexpr int kParamDcor = 0x64636F72;  // "dcor"

// Packs four characters with the first in the top byte, so "tst1" gives 0x74737431, the same
// layout as the two constants above. It reads s[0] to s[3] without looking for the terminator, so
// the string must hold four characters. The unsigned char casts keep a character above 0x7F from
// being sign-extended over the other bytes.
int FourCC(const char* s) {
    return (static_cast<unsigned char>(s[0]) << 24) | (static_cast<unsigned char>(s[1]) << 16) |
           (static_cast<unsigned char>(s[2]) << 8) | static_cast<unsigned char>(s[3]);
}

// The text dump of one subtree of the document.
std::string DumpNode(CvxI& app, int p0, int p1) {
    NodeHdr* node = app.GetTree(p0, p1);
    // A missing subtree gives an empty string, so two missing nodes would compare as equal. A
    // caller that compares dumps has to check as well that one of them is not empty.
    if (!node) return "";
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    node->Dump(f, "");
    // Closing the stream flushes it and settles buf and len, so this must come before the string
    // is built from them.
    std::fclose(f);
    std::string out(buf, len);
    // open_memstream allocates the buffer with malloc and leaves it to the caller. The string
    // above has its own copy by now.
    std::free(buf);
    return out;
}

// The document starts without a scene, so each test can choose its preferences before it calls
// NewScene. The fixture owns app.
class NewSceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Preferences outlive a test, so they are reset here to keep one test's values out of the
        // next one's defaults.
        ResetPrefs(0);
        app = new CvxI(1);
    }
    void TearDown() override {
        delete app;
        // The process-wide layout list that NewScene makes sure of.
        FreeLayouts();
    }

    std::string Dump() { return std::string(static_cast<const char*>(app->DumpText())); }

    CvxI* app = nullptr;
};

// ---- The scene-settings record ----

TEST_F(NewSceneTest, SettingsRecordHoldsItsDefaultsAndThePreferencesOfTheMoment) {
    // Non-factory preference values prove the record reads them when it is made.
    SetPrefI(4, 2);
    SetPrefI(17, 1);
    // Distinctive values show which preference feeds which attribute: 3.5 is expected back in
    // attribute 23, 7.5 in 84, 0.45 in 87 and 2.25 in 104.
    SetPrefD(48, 3.5);
    SetPrefI(51, 1);
    SetPrefI(273, 21);
    SetPrefD(274, 7.5);
    SetPrefD(278, 0.45);
    SetPrefI(284, 1);
    SetPrefI(374, 321);
    SetPrefD(376, 2.25);
    SetPrefI(492, 1);
    SetPrefD(35, 777);
    SetPrefD(56, 0.05);
    SetPrefD(69, 12.5);
    SetPrefD(491, 2);
    // NewScene returns the index of the camera it made, which is 0 in a fresh scene. The
    // preferences above must be set by now, as the record copies them during this call.
    ASSERT_EQ(app->NewScene(), 0);

    struct IntCase {
        int attr, value;
    };
    const IntCase ints[] = {
        {0, 1},
        {1, 0},
        {2, -1},
        {3, -1},
        {4, 2},
        {6, 0},
        {7, 0},
        {10, -1},
        {11, 1},
        {12, -1},
        {26, 1},
        {27, 2},
        {28, 1},
        {29, 1},
        {30, 6},
        {31, 3},
        {32, 0},
        {62, 0},
        {66, -1},
        {67, -1},
        {75, 9},
        {79, -1},
        {80, 1},
        {82, 0},
        {83, 21},
        {85, 8},
        {89, 6},
        {91, -326},
        {92, 0},
        {93, 1},
        {94, 1},
        {95, -1},
        {96, -1},
        {98, -1},
        {102, 321},
        {103, 0},
        {105, 0},
        {107, 1},
        {109, 1},
        {54, 0},
        {55, 8},
        {81, ColorPref(298)},
        {101, ColorPref(84)},
    };
    // Type and value are checked separately. An attribute nobody wrote has type kNodeNull, so the
    // type tells a stored 0 from no value at all.
    for (const IntCase& c : ints) {
        EXPECT_EQ(app->GetType(kClassScene, c.attr), kTypeInt) << c.attr;
        EXPECT_EQ(app->GetI(kClassScene, c.attr), c.value) << c.attr;
    }
    // The table row for attribute 81 compares with this same ColorPref call and would pass with
    // any colour. This line fixes the colour itself.
    EXPECT_EQ(ColorPref(298), 0x323232);
    // Written 0, then raised by the camera's new roto spline.
    EXPECT_EQ(app->GetI(kClassScene, 39), 1);
    EXPECT_EQ(ColorPref(84), 0x101010);

    struct DblCase {
        int attr;
        double value;
    };
    const DblCase dbls[] = {{13, 2023.04}, {15, 777},  {22, 5}, {23, 3.5}, {24, 1},     {25, 5},
                            {33, 0.3},     {56, 0.05}, {57, 1}, {60, 0.2}, {61, 12.5},  {84, 7.5},
                            {86, 2},       {87, 0.45}, {88, 2}, {90, 5},   {104, 2.25}, {108, 2}};
    for (const DblCase& c : dbls) {
        EXPECT_EQ(app->GetType(kClassScene, c.attr), kTypeDouble) << c.attr;
        EXPECT_DOUBLE_EQ(app->GetD(kClassScene, c.attr), c.value) << c.attr;
    }

    // These exist as empty tables. The type check tells them from the attributes further down that
    // were never made.
    for (int attr : {34, 38, 40, 41, 68, 73, 77, 97}) {
        EXPECT_EQ(app->GetType(kClassScene, attr), kNodeTable) << attr;
        EXPECT_EQ(app->GetCount(kClassScene, attr), 0) << attr;
    }
    // Attributes a new scene leaves unwritten.
    for (int attr : {5, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 64})
        EXPECT_EQ(app->GetType(kClassScene, attr), kNodeNull) << attr;
    // The record has its full length although some attributes are null, so an unwritten attribute
    // still keeps its number.
    EXPECT_EQ(app->GetCount(kClassScene), kScnAttrCount);

    RString text;
    const std::pair<int, const char*> strings[] = {{8, ""}, {9, ""}, {42, "Quad"}, {76, ""}, {106, ""}};
    for (const auto& [attr, value] : strings) {
        app->GetRS(text, kClassScene, attr);
        EXPECT_STREQ(text, value) << attr;
    }
    app->GetRS(text, kClassScene, 35);
    EXPECT_STREQ(text, kSceneInfoMarker);

    Vector tex;
    app->GetV(tex, kClassScene, 65);
    EXPECT_EQ(tex.x, 0);
    EXPECT_EQ(tex.y, 1);
    EXPECT_EQ(tex.z, 1);
    EXPECT_EQ(app->GetType(kClassScene, 63), kNodeList);
    EXPECT_EQ(app->GetCount(kClassScene, 63), 0);
    // The list has no elements, yet element 0 reads as -1, the value used for none, instead of 0,
    // which would be a valid index.
    EXPECT_EQ(app->GetI(kClassScene, 63, 0), -1);
    EXPECT_EQ(app->GetRUID(kClassScene, 74), 0);
    EXPECT_EQ(app->GetRUID(kClassScene, 78), 0);
    // The rooms step leaves the active room at 0 when no room was restored.
    EXPECT_EQ(app->GetType(kClassScene, 69), kNodeTable);
    EXPECT_EQ(app->GetI(kClassScene, 70), 0);
}

TEST_F(NewSceneTest, SceneIdComesFirstAndInstallationIdsAreTheCreators) {
    app->NewScene();
    // Ids ascend as they are handed out, so comparing them shows the order in which the records
    // were made: scene, camera, shot.
    RUID sceneId = app->GetRUID(kClassScene, kScnId);
    EXPECT_GT(sceneId, 0);
    // The camera's record is made before its shot.
    EXPECT_LT(sceneId, app->GetObjID(0));
    EXPECT_LT(app->GetObjID(0), app->GetShotID(0));
    // The live mark can move on after the scene has stored its copy, so the stored value is only
    // bounded: not above the live mark, not below the scene's own id.
    EXPECT_LE(app->GetRUID(kClassScene, kScnHighWater), RUID_high_water);
    EXPECT_GE(app->GetRUID(kClassScene, kScnHighWater), sceneId);
    EXPECT_NE(CreatorID(), 0);
    EXPECT_EQ(app->GetSceneCreatorID(), CreatorID());
    EXPECT_EQ(app->GetSceneWriterID(), CreatorID());
}

TEST_F(NewSceneTest, CreationAndModificationTimesAreOneLocalStamp) {
    app->NewScene();
    RString created, modified;
    app->GetSceneTimes(created, modified);
    // Equal text calls for one clock reading used twice. Two readings could fall on either side of
    // a second and differ now and then.
    EXPECT_STREQ(created, modified);
    // Local time, then GMT: '9' stands for any digit.
    const std::string form = "9999-99-99T99:99:99 (9999-99-99T99:99:99GMT)";
    const std::string got = static_cast<const char*>(created);
    // Asserted rather than expected, because the loop indexes got by the length of form, 44
    // characters.
    ASSERT_EQ(got.size(), form.size()) << got;
    for (size_t i = 0; i < form.size(); i++) {
        if (form[i] == '9')
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(got[i]))) << got;
        else
            EXPECT_EQ(got[i], form[i]) << got;
    }
}

TEST_F(NewSceneTest, ExportListCopiesPreference113InOrder) {
    app->NewScene();
    EXPECT_EQ(app->GetCount(kClassScene, kScnExportMultiple), 0);
    {
        // The preferences are edited like a document with undo of its own, separate from app's.
        // The suspender covers just these two writes and ends with the block.
        UndoSuspender quiet(prefs);
        prefs->SetS("Filmbox", kPrefSceneTexts, 0);
        prefs->SetS("Alembic", kPrefSceneTexts, 1);
    }
    // The list is copied when a scene is made, so the new preferences show up only after another
    // NewScene.
    app->NewScene();
    ASSERT_EQ(app->GetCount(kClassScene, kScnExportMultiple), 2);
    RString name;
    app->GetRS(name, kClassScene, kScnExportMultiple, 0);
    EXPECT_STREQ(name, "Filmbox");
    app->GetRS(name, kClassScene, kScnExportMultiple, 1);
    EXPECT_STREQ(name, "Alembic");
}

// ---- The first shot, camera and spline ----

TEST_F(NewSceneTest, HoldsOneShotOneCameraAndTheShotsMatte) {
    Pint cam = app->NewScene();
    EXPECT_EQ(app->NShot(), 1);
    EXPECT_EQ(app->NObj(), 1);
    // A camera is its own parent, while an attached moving object has its camera as parent.
    EXPECT_EQ(app->GetObjParent(cam), cam);
    EXPECT_EQ(app->GetObjShot(cam), 0);
    RString name;
    app->GetObjName(cam, name);
    EXPECT_STREQ(name, "Camera01");
    EXPECT_EQ(app->GetObjColor(cam), ColorPref(34));
    EXPECT_EQ(app->GetShotCamera(0), cam);

    HexKey seed;
    EXPECT_EQ(app->GetObjHex(cam, 0, seed, kPathSeed), kKeySet);
    EXPECT_EQ(seed.v[0], 0);
    EXPECT_EQ(seed.v[1], -100);
    EXPECT_EQ(seed.v[2], 10);
    double fov = 0;
    app->GetObjSeedFOV(cam, 0, fov);
    EXPECT_DOUBLE_EQ(fov, 0.7853981633974483);

    // The shot's default roto spline: a whole-image rectangle owned by the camera.
    ASSERT_EQ(app->TNSpline(), 1);
    EXPECT_EQ(app->GetSplineObj(0), cam);
    EXPECT_EQ(app->GetSplineShot(0), 0);
    EXPECT_EQ(app->NSplinePt(0), 6);
    ASSERT_EQ(app->NSpline(0), 1);
    EXPECT_EQ(app->SplRef(0, 0), 0);
    RotoKey corner;
    app->Get(kTypeRotokey, &corner, sizeof corner, kClassSplineKey, 0, 2, 0);
    EXPECT_EQ(corner.keyed, 1);
    // The rectangle covers the whole image, so this corner sits at x = 16/9, about 1.778, and y =
    // -1: x is scaled by the aspect ratio. The key stores floats, hence the cast of the expected
    // value.
    EXPECT_FLOAT_EQ(corner.x, static_cast<float>(kWide));
    EXPECT_FLOAT_EQ(corner.y, -1);

    // One entry for each class number, in order. The scene is a single record, so its entry is the
    // attribute count, not a number of items. A class added at the end without an entry here is
    // silently expected to be empty, because missing initialisers become 0.
    const int counts[kClassCount] = {kScnAttrCount, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0};
    for (int c = 0; c < kClassCount; c++) {
        EXPECT_EQ(app->GetType(c), kNodeTable) << c;
        EXPECT_EQ(app->GetCount(c), counts[c]) << c;
    }
    EXPECT_EQ(app->GetType(kClassBlip, 0), kNodeTable);
    EXPECT_EQ(app->NShotCache(), 1);
    EXPECT_EQ(app->activeObj, 0);
    EXPECT_EQ(app->activeShot, 0);
}

TEST_F(NewSceneTest, ShotDefaults) {
    // Set before NewScene, as the shot takes these over when it is made: 36.0 returns as the back
    // plate width, 0.6 as the rolling shutter value and 64 as the tile width.
    SetPrefD(5, 36.0);
    SetPrefI(84, 1);
    SetPrefD(115, 0.6);
    SetPrefS(405, "tiny");
    SetPrefI(409, 64);
    SetPrefD(408, 0.125);
    app->NewScene();
    const ShInt s = 0;
    RString text;
    app->GetShotName(s, text);
    EXPECT_STREQ(text, "");
    EXPECT_DOUBLE_EQ(app->GetShotAspect(s), kWide);
    EXPECT_DOUBLE_EQ(app->GetShotSrcAspect(s), kWide);
    EXPECT_DOUBLE_EQ(app->GetShotRefAspect(s), kWide);
    EXPECT_EQ(app->GetShotStart(s), 0);
    EXPECT_EQ(app->GetShotEnd(s), 9);
    // Both end frames belong to the shot: 9 - 0 + 1 = 10.
    EXPECT_EQ(app->GetShotFrameCount(s), 10);
    EXPECT_DOUBLE_EQ(app->GetShotRate(s), 30.0);
    EXPECT_EQ(app->GetShotHiRez(s), 4);
    EXPECT_EQ(app->GetI(kClassShot, s, 5), 10);
    EXPECT_EQ(app->GetI(kClassShot, s, 122), 1);
    EXPECT_EQ(app->GetShotArbChan(s), 4);
    EXPECT_EQ(app->GetI(kClassShot, s, 77), -1);
    EXPECT_DOUBLE_EQ(app->GetShotBackPlateWidth(s), 36.0);
    EXPECT_DOUBLE_EQ(app->GetShotSqueeze(s), 1.0);
    EXPECT_EQ(app->GetShotDoCorners(s), 1);
    EXPECT_DOUBLE_EQ(app->GetShotRollingShutter(s), 0.6);
    EXPECT_EQ(app->GetType(kClassShot, s, 137), kTypeDouble);
    EXPECT_DOUBLE_EQ(app->GetShotShutterAngle(s), 180.0);
    EXPECT_DOUBLE_EQ(app->GetShotShutterPhase(s), -90.0);
    app->GetShotNNName(s, text);
    EXPECT_STREQ(text, "tiny");
    EXPECT_EQ(app->GetShotNNTileWidth(s), 64);
    EXPECT_DOUBLE_EQ(app->GetShotNNMinContrast(s), 0.125);
    EXPECT_EQ(app->GetShotLightInvariantTracking(s), 1);
    EXPECT_EQ(app->GetShotSavedWidth(s), 0);

    // Detection settings: both halves of the blip reset, thresholds untouched.
    EXPECT_EQ(app->GetShotBigBlipSize(s), 7);
    EXPECT_DOUBLE_EQ(app->GetShotBigBlipDens(s), 0.001);
    EXPECT_DOUBLE_EQ(app->GetShotSmallBlipDens(s), 0.002);
    EXPECT_DOUBLE_EQ(app->GetShotSmallBlipMatch(s), 1.0 / 36);
    EXPECT_DOUBLE_EQ(app->GetShotBigBlipMargin(s), 1.0 / 360);
    EXPECT_EQ(app->GetType(kClassShot, s, 11), kNodeTable);
    EXPECT_DOUBLE_EQ(app->GetShotEdgeThreshold(s), 0.024414807580797754);
    EXPECT_EQ(app->GetShotEdgeIntersectDistance(s), 18);
    EXPECT_DOUBLE_EQ(app->GetShotEdgeCurvature(s), 33.75);

    // Keyed preprocessor channels read their default key at any frame.
    for (int frame : {-3, 0, 5, 1000}) {
        // The shot runs from 0 to 9, so the four frames lie before it, on its first frame, inside
        // it and far past its end.
        double lo, mid, hi;
        app->GetShotPreLevel(s, frame, lo, mid, hi);
        EXPECT_EQ(lo, 0);
        EXPECT_EQ(mid, 0.5);
        EXPECT_EQ(hi, 1);
        DRect roi;
        app->GetShotPreROI(s, frame, roi);
        EXPECT_EQ(roi.left, 0);
        EXPECT_EQ(roi.top, 0);
        EXPECT_EQ(roi.right, 1);
        EXPECT_EQ(roi.bottom, 1);
        EXPECT_EQ(app->GetShotPreColor(s, frame), 1);
        EXPECT_EQ(app->GetShotPreScale(s, frame), 1);
        EXPECT_EQ(app->GetShotPreVerticalScale(s, frame), 1);
        EXPECT_EQ(app->GetShotPreEccentricity(s, frame), 1);
        EXPECT_EQ(app->GetShotPreHue(s, frame), 0);
        EXPECT_EQ(app->GetShotPreBlur(s, frame), 0);
        EXPECT_EQ(app->GetShotPreDenoise(s, frame), 0);
        EXPECT_EQ(app->GetShotPreExposure(s, frame), 0);
    }
    for (int a : {21, 22, 72, 20, 76, 23, 70, 119, 28, 113, 114, 65, 117, 19, 24, 124, 125}) {
        EXPECT_EQ(app->GetType(kClassShot, s, a), kNodeList) << a;
        GenKey k;
        // Reads the list's default element directly instead of an entry. Its frame is -1, unlike
        // the stabiliser keys below, which sit at frame 0.
        app->GetDefault(kTypeGenKey, &k, sizeof k, kClassShot, s, a);
        EXPECT_EQ(k.frame, -1) << a;
        EXPECT_EQ(k.type, (a == 21 || a == 22 || a == 72) ? 0 : 1) << a;
    }

    // Stabiliser: one key at frame 0 on each keyed setting, no tracks.
    const std::pair<int, double> gyro[] = {{46, 4}, {49, 1}, {50, 0}, {51, 0.7853981633974483}};
    for (const auto& [attr, value] : gyro) {
        KeyAccessor k(1, app, kClassShot, s, attr);
        // Asserted, since the next line reads the time of key 0 and needs it to exist.
        ASSERT_EQ(k.NKey(), 1) << attr;
        EXPECT_EQ(k.GetKeyTime(0), 0) << attr;
        EXPECT_DOUBLE_EQ(app->GetD(kClassShot, s, attr, 0), value) << attr;
    }
    EXPECT_EQ(app->GetCount(kClassShot, s, 48), 1);
    EXPECT_EQ(app->GetI(kClassShot, s, 52), 1920);
    EXPECT_DOUBLE_EQ(app->GetGyroOutAspect(s), kWide);
    EXPECT_EQ(app->GetType(kClassShot, s, 56), kNodeList);
    EXPECT_EQ(app->GetCount(kClassShot, s, 56), 0);
}

// ---- Undo and ids ----

TEST_F(NewSceneTest, RecordsNoUndoAndEmptiesTheHistory) {
    app->NewScene();
    // Leaves one real step in the history first. Without it the zero counts after the second
    // NewScene would prove nothing.
    app->Begin();
    app->SetShotRate(0, 24);
    app->Accept("Rate");
    ASSERT_EQ(app->UndoCount(), 1);
    app->NewScene();
    EXPECT_EQ(app->UndoCount(), 0);
    EXPECT_EQ(app->RedoCount(), 0);
    EXPECT_EQ(app->PendingCount(), 0);
    EXPECT_EQ(app->undoSuspend, 0);
    EXPECT_EQ(app->changeCount, 0);
    std::string before = Dump();
    // With the history empty this has to do nothing. A surviving "Rate" step would write an old
    // value into a scene it was never recorded for.
    app->UndoScene(0);
    EXPECT_EQ(Dump(), before);
    EXPECT_DOUBLE_EQ(app->GetShotRate(0), 30.0);
}

TEST_F(NewSceneTest, ASecondSceneReplacesTheFirstWithLargerIds) {
    app->NewScene();
    // The camera brings a shot of its own, so index 1 is valid for both active settings below and
    // the next scene has something to reset.
    app->NewCamera();
    // Taken before the second scene is made, so any id above it must have been handed out
    // afterwards.
    RUID last = RUID_high_water;
    app->activeObj = 1;
    app->activeShot = 1;
    app->NewScene();
    EXPECT_EQ(app->NShot(), 1);
    EXPECT_EQ(app->NObj(), 1);
    EXPECT_EQ(app->activeObj, 0);
    EXPECT_EQ(app->activeShot, 0);
    EXPECT_GT(app->GetSceneID(), last);
    EXPECT_GT(app->GetShotID(0), last);
}

// ---- Shots ----

TEST_F(NewSceneTest, ShotsAppendWithAscendingIdsAndEqualDefaults) {
    app->NewScene();
    // Both shots are made inside one Begin and Accept, which is why a single UndoScene further
    // down goes from three shots back to one.
    app->Begin();
    ShInt a = app->NewShot();
    ShInt b = app->NewShot();
    app->Accept("New Shots");
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_LT(app->GetShotID(0), app->GetShotID(a));
    EXPECT_LT(app->GetShotID(a), app->GetShotID(b));
    EXPECT_EQ(app->NShotCache(), 3);
    EXPECT_EQ(app->GetType(kClassBlip, b), kNodeTable);
    // Apart from its id, the second shot is a copy of the first.
    std::string first = DumpNode(*app, kClassShot, a);
    {
        // The id is overwritten with undo suspended. If it were recorded, it would be the newest
        // step, and the UndoScene below would take back the id instead of the two shots.
        UndoSuspender quiet(app);
        app->SetRUID(app->GetShotID(a), kClassShot, b, 105);
    }
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(DumpNode(*app, kClassShot, b), first);

    // The shot list change undoes as one step and the caches follow.
    app->UndoScene(0);
    EXPECT_EQ(app->NShot(), 1);
    EXPECT_EQ(app->NShotCache(), 1);
    app->RedoScene();
    EXPECT_EQ(app->NShot(), 3);
    EXPECT_EQ(app->NShotCache(), 3);
}

// ---- Objects and cameras ----

TEST_F(NewSceneTest, ObjectNamesTakeTheFirstFreeNumber) {
    app->NewScene();
    Pint a = app->NewObj(1);
    Pint b = app->NewObj(1);
    RString name;
    app->GetObjName(a, name);
    EXPECT_STREQ(name, "Object01");
    app->GetObjName(b, name);
    EXPECT_STREQ(name, "Object02");
    // Frees the name Object01 while Object02 stays. Numbering by count would now give Object02
    // again and clash, so the lowest unused number has to be found among the names in use.
    ASSERT_EQ(app->DeleteObj(a), 1);
    Pint c = app->NewObj(1);
    app->GetObjName(c, name);
    EXPECT_STREQ(name, "Object01");
}

TEST_F(NewSceneTest, AttachedObjectDefaults) {
    SetPrefD(356, 0.002);
    SetPrefI(343, 77);
    SetPrefI(371, 0);
    SetPrefD(212, 3);
    SetPrefI(378, 1);
    app->NewScene();
    // Set on the camera before the object is made: the object takes its world size from the
    // camera, so 42 is expected there too.
    app->SetObjWorldSize(0, 42);
    Pint o = app->NewObj(1);
    ASSERT_EQ(o, 1);
    EXPECT_EQ(app->GetObjParent(o), 0);
    EXPECT_EQ(app->GetObjShot(o), 0);
    EXPECT_EQ(app->GetObjColor(o), ColorPref(35));
    EXPECT_DOUBLE_EQ(app->GetObjWorldSize(o), 42);
    HexKey seed;
    EXPECT_EQ(app->GetObjHex(o, 0, seed, kPathSeed), kKeySet);
    // A moving object is seeded at zero, whereas the scene's camera starts at 0, -100, 10.
    for (double v : seed.v) EXPECT_EQ(v, 0);
    EXPECT_EQ(seed.type, kPathCornerAll);
    EXPECT_EQ(app->GetSolverEndFrame(o), 30);
    EXPECT_EQ(app->GetSolverTransition(o), 3);
    EXPECT_EQ(app->GetSolverNoFarConvert(o), 1);
    EXPECT_EQ(app->GetObjMaxTrackerCount(o), 120);
    EXPECT_EQ(app->GetObjTkFilter(o), 7);
    EXPECT_EQ(app->GetObjOther(o), -1);
    EXPECT_EQ(app->GetCheckFrame(o), -1);
    EXPECT_DOUBLE_EQ(app->GetObjProjScnSDist(o), -3);
    EXPECT_EQ(app->GetObjProjScnHGrid(o), 32);
    EXPECT_DOUBLE_EQ(app->GetD(kClassObject, o, 126), 0.002);
    EXPECT_EQ(app->GetI(kClassObject, o, 128), 77);
    EXPECT_EQ(app->GetType(kClassObject, o, 129), kTypeInt);
    EXPECT_EQ(app->GetType(kClassObject, o, 135), kTypeInt);
    EXPECT_EQ(app->GetType(kClassObject, o, 136), kTypeDouble);
    // The hierarchy block: pivot identity, limits, bone mode 2, links empty.
    Transform pivot;
    app->Get(kTypeXform, &pivot, sizeof pivot, kClassObject, o, 67);
    EXPECT_EQ(pivot.r[0][0], 1);
    EXPECT_EQ(pivot.r[1][1], 1);
    EXPECT_DOUBLE_EQ(app->GetD(kClassObject, o, 71), -2.0943951023931953);
    EXPECT_DOUBLE_EQ(app->GetD(kClassObject, o, 79), 8.726646259971648);
    EXPECT_EQ(app->GetI(kClassObject, o, 114), 2);
    EXPECT_DOUBLE_EQ(app->GetD(kClassObject, o, 110), 0.5);
    EXPECT_EQ(app->GetType(kClassObject, o, 106), kNodeList);
    // This link is separate from the parent checked above: o has parent 0 and still no hierarchy
    // parent, shown as -1.
    EXPECT_EQ(app->GetObjArbParent(o), -1);
    // Hierarchy links work on new objects.
    Pint child = app->NewObj(1);
    app->SetObjArbParent(child, o);
    EXPECT_EQ(app->NObjArbChildren(o), 1);
    EXPECT_EQ(app->GetObjArbChild(o, 0), child);

    // Without attaching, the caller sets the parent.
    Pint loose = app->NewObj(0);
    // Index 0 is also the scene's camera, so this value alone does not tell an unset parent from a
    // real one.
    EXPECT_EQ(app->GetObjParent(loose), 0);
    EXPECT_EQ(app->GetObjHasHistory(loose, 1), 0);
}

TEST_F(NewSceneTest, NewCameraGetsItsOwnShotMatteAndCoarseConfiguration) {
    app->NewScene();
    const int conf = FourCC("tst1");
    // The global entry names a configuration, and the entries stored under that name hold its
    // settings. NewCamera has to follow both steps to arrive at 11 and 20.
    config.SetI(kConfGlob, kParamDcor, conf);
    config.SetI(conf, FourCC("bbsz"), 11);
    config.SetI(conf, FourCC("mtkl"), 20);
    Pint cam = app->NewCamera();
    // The store outlives the test, so the entries go right after the one call that needs them and
    // before the first assertion, which could otherwise leave the test early and let later cameras
    // pick them up.
    config.Chuck(kConfGlob, kParamDcor);
    config.DeleteConf(conf);

    ASSERT_EQ(cam, 1);
    EXPECT_EQ(app->NShot(), 2);
    EXPECT_EQ(app->GetObjShot(cam), 1);
    EXPECT_EQ(app->GetObjParent(cam), cam);
    EXPECT_EQ(app->GetObjCoCoName(cam), conf);
    RString name;
    app->GetObjName(cam, name);
    EXPECT_STREQ(name, "Camera02");
    EXPECT_EQ(app->GetObjMinTrackLength(cam), 20);
    // The configuration reaches the camera's new shot, not the active one.
    EXPECT_EQ(app->GetShotBigBlipSize(1), 11);
    EXPECT_EQ(app->GetShotBigBlipSize(0), 7);
    ASSERT_EQ(app->TNSpline(), 2);
    EXPECT_EQ(app->GetSplineShot(1), 1);
    EXPECT_EQ(app->GetSplineObj(1), cam);
    app->GetRS(name, kClassSpline, 1, kSplineName);
    EXPECT_STREQ(name, "Spline2");
    // Entry 0 in the second shot's list is spline 1 of the scene: a position in a shot's list and
    // a scene-wide spline number are different things.
    EXPECT_EQ(app->SplRef(1, 0), 1);
}

// ---- The scene file ----

TEST_F(NewSceneTest, SavedAndLoadedSceneDumpsTheSame) {
    app->NewScene();
    app->NewCamera();
    app->NewObj(1);
    TempDir dir;
    // Level 0 stores the data uncompressed and 9 compresses the most. Both must still be valid
    // gzip files and load to the same scene.
    for (int level : {0, 9}) {
        std::string path = dir.file("new" + std::to_string(level) + ".cxi");
        ASSERT_EQ(app->SaveLevel(path.c_str(), level), 1) << save_error_message;
        EXPECT_EQ(RunCommand("gzip -t '" + path + "' 2>&1"), 0) << path;
        CvxI back(1);
        ASSERT_EQ(back.Load(path.c_str()), 1) << load_error_message;
        // The dump contains ids too, as the shot comparison above had to even them out first, so
        // equal text means the ids came through the file unchanged.
        EXPECT_EQ(std::string(static_cast<const char*>(back.DumpText())), Dump());
    }
}

}  // namespace
