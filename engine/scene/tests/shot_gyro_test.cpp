// The stabiliser settings of a shot, the keyed colour and lens settings of its
// preprocessor, and the whole-lens operations: neutral on a new shot, the
// keyed set/insert/delete/reset cases, and every setting through undo and a
// save and reload.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/lens/adv_lens_parms.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/object_fixtures.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

// Pi / 4, that is 45 degrees in radians. The tests compare it exactly with the default field of
// view, so it needs its full precision.
constexpr double kQuarterPi = 0.7853981633974483;

using NewShotTest = corvex::test::FreshSceneTest;

// One preprocessor channel and the value it must read on a new shot. Both member pointers take the
// shot and the frame; idx gives the index of the key at exactly that frame, or -1.
struct Neutral {
    const char* name;
    double (ShotPrepSettings::*get)(ShInt, int);
    int (ShotPrepSettings::*idx)(ShInt, int);
    double value;
};

// Builds the accessor names from one word: ROW(Hue, 0) refers to GetShotPreHue and
// ShotPreHueKeyIdx. A channel fits only if both of its functions follow this pattern.
#define ROW(Name, v) \
    { #Name, &ShotPrepSettings::GetShotPre##Name, &ShotPrepSettings::ShotPre##Name##KeyIdx, v }
const Neutral kNeutral[] = {
    ROW(Color, 1),   ROW(Hue, 0),   ROW(Exposure, 0),      ROW(Distort, 0),      ROW(Cubic, 0),
    ROW(Quartic, 0), ROW(Scale, 1), ROW(VerticalScale, 1), ROW(Eccentricity, 1),
};
#undef ROW

// A new shot reads neutral values at every frame; the reset leaves only its
// single key at frame 0.
TEST_F(NewShotTest, NewShotIsNeutral) {
    // The table holds pointers to members of ShotPrepSettings, so they are called through a
    // pointer to that base.
    ShotPrepSettings* p = app;
    for (const Neutral& n : kNeutral) {
        SCOPED_TRACE(n.name);
        // Covers a frame before the start, frame 0, frames within a short shot and one far past
        // it. The value must hold at all of them, while the absence of a key is asserted only away
        // from frame 0.
        for (int f : {-3, 0, 4, 9, 500}) {
            EXPECT_EQ((p->*n.get)(0, f), n.value);
            if (f != 0) {
                EXPECT_EQ((p->*n.idx)(0, f), -1);
            }
        }
    }
    EXPECT_EQ(app->GetGyroMode(0), 0);
    EXPECT_EQ(app->GetGyroFreq(0, 7), 4);
    EXPECT_EQ(app->GetGyroMaxScale(0), 2);
    EXPECT_EQ(app->GetGyroFixScale(0, 7), 1);
    EXPECT_EQ(app->GetGyroFixRotate(0, 7), 0);
    EXPECT_EQ(app->GetGyroFixFOV(0, 7), kQuarterPi);
    EXPECT_EQ(app->GetGyroFixMotion(0, 7).x, 0);
    EXPECT_EQ(app->GetGyroOutHRes(0), 1920);
    EXPECT_EQ(app->GetGyroOutVRes(0), 1080);
    EXPECT_DOUBLE_EQ(app->GetGyroOutAspect(0), 16.0 / 9.0);
    // Here the track number comes first and the shot second, the reverse of the order in the
    // getters above, where the shot leads.
    EXPECT_EQ(app->HasGyroTrack(0, 0), 0);
    EXPECT_EQ(app->HasGyroTrack(1, 0), 0);
    EXPECT_EQ(app->GyroFixScaleKeyIdx(0, 3), -1);
    EXPECT_EQ(app->ShotPreLensAtDefaults(0), 1);
    EXPECT_EQ(app->ShotHasPreLensDistortion(0), 0);
    EXPECT_EQ(app->ShotHasAnimatedPreLensDistortion(0), 0);
}

// Starts each test from a freshly reset stabiliser. The base SetUp has to run first because app
// and shot come from it, and the reset is a transaction of its own, so a later undo of a test's
// edit stops short of it.
class GyroTest : public corvex::test::ObjectSceneTest {
protected:
    void SetUp() override {
        ObjectSceneTest::SetUp();
        app->Begin();
        app->GyroReset(shot, 1);
        app->Accept("Reset Stabilizer");
    }
    // Counts the stored keys by attribute number, so the result does not depend on the channel
    // functions being tested.
    int NKey(int attr) {
        KeyAccessor k(1, app, kClassShot, shot, attr);
        return k.NKey();
    }
};

// Keyed channels of both families share one behaviour: set and insert in
// frame order, overwrite, delete at a frame, from a frame on, and all; a
// channel left empty gets its default back as one key at frame 0.
struct Channel {
    const char* name;
    // Used only to count keys through NKey. It must belong to the named channel, or the counts
    // would describe another one.
    int attr;
    double dflt;
    double (*get)(CvxI*, ShInt, int);
    void (*set)(CvxI*, ShInt, int, double);
    // Takes the shot, the frame and the delete flags. Returns 1 when the deletion emptied the
    // channel and the default key was put back, and 0 otherwise, also when there was no key to
    // delete.
    int (*del)(CvxI*, ShInt, int, int);
    int (*idx)(CvxI*, ShInt, int);
};

// The lambdas capture nothing, so they convert to the plain function pointers in Channel.
// GYRO(Freq, 46, 4) reaches GetGyroFreq, SetGyroFreq, DeleteGyroFreqKey and GyroFreqKeyIdx.
#define GYRO(Name, attr, d)                                                               \
    {                                                                                     \
#Name, attr, d, [](CvxI* a, ShInt s, int f) { return a->GetGyro##Name(s, f); },         \
     [](CvxI* a, ShInt s, int f, double v) { a->SetGyro##Name(s, f, v); },                   \
     [](CvxI* a, ShInt s, int f, int fl) { return a->DeleteGyro##Name##Key(s, f, fl); },     \
     [](CvxI* a, ShInt s, int f) { return a->Gyro##Name##KeyIdx(s, f); } \
    }
// Same shape for the preprocessor family, whose functions carry ShotPre in their names, such as
// DeleteShotPreHueKey.
#define PREP(Name, attr, d)                                                               \
    {                                                                                     \
#Name, attr, d, [](CvxI* a, ShInt s, int f) { return a->GetShotPre##Name(s, f); },      \
     [](CvxI* a, ShInt s, int f, double v) { a->SetShotPre##Name(s, f, v); },                \
     [](CvxI* a, ShInt s, int f, int fl) { return a->DeleteShotPre##Name##Key(s, f, fl); },  \
     [](CvxI* a, ShInt s, int f) { return a->ShotPre##Name##KeyIdx(s, f); } \
    }
// Holds only channels whose value is a single double. The stabiliser's motion is a point and is
// tested separately.
const Channel kChannels[] = {
    GYRO(FixRotate, 50, 0),     GYRO(FixScale, 49, 1), GYRO(FixFOV, 51, kQuarterPi),
    GYRO(Freq, 46, 4),          PREP(Color, 19, 1),    PREP(Hue, 20, 0),
    PREP(Exposure, 76, 0),      PREP(Distort, 23, 0),  PREP(Cubic, 70, 0),
    PREP(Quartic, 119, 0),      PREP(Scale, 24, 1),    PREP(VerticalScale, 124, 1),
    PREP(Eccentricity, 125, 1),
};
#undef GYRO
#undef PREP

TEST_F(GyroTest, KeyedChannelsSetInsertDeleteAndReset) {
    for (const Channel& c : kChannels) {
        SCOPED_TRACE(c.name);
        // Brings the channel to one default key at frame 0, whatever it held. The index and count
        // checks below all build on that key.
        c.del(app, shot, 0, kDeleteAllKeys);
        ASSERT_EQ(NKey(c.attr), 1);
        c.set(app, shot, 10, 3);
        // Set after the key at 10 but sorted before it: the keys are now 0, 5, 10, which puts
        // frame 5 at index 1 and frame 10 at index 2.
        c.set(app, shot, 5, 2);
        EXPECT_EQ(c.idx(app, shot, 5), 1);
        EXPECT_EQ(c.idx(app, shot, 10), 2);
        // A second value at a frame that already has a key replaces it, so the count stays at 3.
        c.set(app, shot, 10, 4);
        EXPECT_EQ(NKey(c.attr), 3);
        EXPECT_EQ(c.get(app, shot, 10), 4);
        c.set(app, shot, 20, 6);
        c.set(app, shot, 30, 7);
        EXPECT_EQ(c.del(app, shot, 20, kDeleteFromFrame), 0);  // 20 and 30 go, 0 5 10 stay
        EXPECT_EQ(NKey(c.attr), 3);
        EXPECT_EQ(c.idx(app, shot, 20), -1);
        EXPECT_EQ(c.del(app, shot, 7, 0), 0);  // no key there: nothing changes
        EXPECT_EQ(NKey(c.attr), 3);
        EXPECT_EQ(c.del(app, shot, 5, 0), 0);
        EXPECT_EQ(c.del(app, shot, 10, 0), 0);
        // The last key deleted: one key at frame 0 holding the default.
        EXPECT_EQ(c.del(app, shot, 0, 0), 1);
        EXPECT_EQ(NKey(c.attr), 1);
        EXPECT_EQ(c.idx(app, shot, 0), 0);
        // The only key is at frame 0, and its value holds for later frames too.
        EXPECT_EQ(c.get(app, shot, 50), c.dflt);
        EXPECT_EQ(c.del(app, shot, 0, kDeleteAllKeys), 1);
    }
}

TEST_F(GyroTest, FixMotionTracksModeAndReset) {
    app->SetGyroFixMotion(shot, 8, PoinT(0.1, -0.2));
    EXPECT_EQ(app->GyroFixMotionKeyIdx(shot, 8), 1);
    // Halfway between the key at 0, which is (0, 0), and the key at 8 the motion is linear: -0.2 /
    // 2 = -0.1.
    EXPECT_DOUBLE_EQ(app->GetGyroFixMotion(shot, 4).y, -0.1);
    EXPECT_EQ(app->DeleteGyroFixMotionKey(shot, 0, kDeleteAllKeys), 1);
    EXPECT_EQ(app->GetGyroFixMotion(shot, 8).x, 0);

    app->SetGyroMode(shot, 0x21);
    // The toggle flips only the given bit: 0x21 becomes 0xA1, and the second toggle restores 0x21.
    app->ToggleGyroMode(shot, 0x80);
    EXPECT_EQ(app->GetGyroMode(shot), 0xA1);
    app->ToggleGyroMode(shot, 0x80);
    EXPECT_EQ(app->GetGyroMode(shot), 0x21);

    Tab<Vector> values;
    values.SetCount(25);
    // Every entry encodes its own frame, so a value read back shows which element was stored.
    // Frame 15 must give y = -15.
    for (int f = 0; f < 25; f++) values[f] = Vector(f, -f, 0.5 * f);
    // Copies frames 10 to 20, both included, from the same positions in the table. The track then
    // runs to frame 20, a length of 21, and frames before 10 read as zero.
    app->SetGyroTrack(0, shot, values, 10, 20);
    EXPECT_EQ(app->HasGyroTrack(0, shot), 21);
    Vector v;
    app->GetGyroTrack(0, shot, 9, &v);
    EXPECT_EQ(v.x, 0);
    app->GetGyroTrack(0, shot, 15, &v);
    EXPECT_EQ(v.y, -15);
    app->GetGyroTrack(0, shot, 40, &v);  // past the end: zero
    EXPECT_EQ(v.z, 0);
    // A single write at frame 3 extends the empty track to four entries, frames 0 to 3.
    app->SetGyroTrack(1, shot, 3, Vector(1, 2, 3));
    EXPECT_EQ(app->HasGyroTrack(1, shot), 4);
    app->ClearGyroTrack(1, shot);
    EXPECT_EQ(app->HasGyroTrack(1, shot), 0);

    // Gives the reset an extra key to remove. Afterwards every keyed attribute in the list must be
    // down to one key at frame 0, and the mode and track 0 must be cleared as well.
    app->SetGyroFixScale(shot, 30, 1.4);
    app->GyroReset(shot, 0);
    for (int attr : {46, 48, 49, 50, 51}) {
        KeyAccessor k(1, app, kClassShot, shot, attr);
        EXPECT_EQ(k.NKey(), 1) << attr;
        EXPECT_EQ(k.GetKeyTime(0), 0) << attr;
    }
    EXPECT_EQ(app->GetGyroMode(shot), 0);
    EXPECT_EQ(app->HasGyroTrack(0, shot), 0);
}

TEST_F(GyroTest, EverySettingSurvivesUndoRedoAndReload) {
    const std::string before = Dump();
    // All the settings go into one transaction, so the single UndoScene below has to take every
    // one of them back.
    app->Begin();
    app->SetGyroMode(shot, 0x83);
    app->SetGyroMaxScale(shot, 1.5);
    app->SetGyroOutHRes(shot, 1280);
    app->SetGyroOutVRes(shot, 720);
    app->SetGyroOutAspect(shot, 1.25);
    app->SetGyroFixMotion(shot, 4, PoinT(0.01, 0.02));
    app->SetGyroFixRotate(shot, 6, 0.3);
    app->SetGyroFixScale(shot, 6, 1.2);
    app->SetGyroFixFOV(shot, 6, 0.9);
    app->SetGyroFreq(shot, 6, 2.5);
    app->SetGyroTrack(0, shot, 2, Vector(0.1, 0.2, 0.3));
    app->SetGyroTrack(1, shot, 2, Vector(0.4, 0.5, 0.6));
    app->SetShotPreColor(shot, 3, 0.7);
    app->SetShotPreHue(shot, 3, 12);
    app->SetShotPreExposure(shot, 3, -1);
    app->SetShotPreDistort(shot, 3, 0.05);
    app->SetShotPreCubic(shot, 3, 0.01);
    app->SetShotPreQuartic(shot, 3, 0.002);
    app->SetShotPreScale(shot, 3, 1.1);
    app->SetShotPreVerticalScale(shot, 3, 0.95);
    app->SetShotPreEccentricity(shot, 3, 1.05);
    app->Accept("Stabilize");
    const std::string edited = Dump();
    // Run after the edit, after redo and after reload, with the label naming the stage that
    // failed. Each keyed value is read at the frame where it was set, so no interpolation is
    // involved and exact comparison holds.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(app->GetGyroMode(shot), 0x83);
        EXPECT_EQ(app->GetGyroMaxScale(shot), 1.5);
        EXPECT_EQ(app->GetGyroOutHRes(shot), 1280);
        EXPECT_EQ(app->GetGyroOutVRes(shot), 720);
        EXPECT_EQ(app->GetGyroOutAspect(shot), 1.25);
        EXPECT_EQ(app->GetGyroFixMotion(shot, 4).y, 0.02);
        EXPECT_EQ(app->GetGyroFixRotate(shot, 6), 0.3);
        EXPECT_EQ(app->GetGyroFixScale(shot, 6), 1.2);
        EXPECT_EQ(app->GetGyroFixFOV(shot, 6), 0.9);
        EXPECT_EQ(app->GetGyroFreq(shot, 6), 2.5);
        Vector v;
        app->GetGyroTrack(1, shot, 2, &v);
        EXPECT_EQ(v.z, 0.6);
        EXPECT_EQ(app->GetShotPreColor(shot, 3), 0.7);
        EXPECT_EQ(app->GetShotPreHue(shot, 3), 12);
        EXPECT_EQ(app->GetShotPreExposure(shot, 3), -1);
        EXPECT_EQ(app->GetShotPreDistort(shot, 3), 0.05);
        EXPECT_EQ(app->GetShotPreCubic(shot, 3), 0.01);
        EXPECT_EQ(app->GetShotPreQuartic(shot, 3), 0.002);
        EXPECT_EQ(app->GetShotPreScale(shot, 3), 1.1);
        EXPECT_EQ(app->GetShotPreVerticalScale(shot, 3), 0.95);
        EXPECT_EQ(app->GetShotPreEccentricity(shot, 3), 1.05);
    };
    check("edited");
    app->UndoScene(0);
    const std::string undone = Dump();
    // The streamed part is evaluated only on failure. It then passes both dumps to Python,
    // separated by a zero byte, and prints at most 40 lines of their difference instead of the two
    // full texts.
    EXPECT_TRUE(undone == before) << corvex::test::RunPython(
        "import "
        "sys,difflib\na,b=sys.stdin.read().split('\\0')\nprint(''.join(list(difflib.unified_diff(a."
        "splitlines(1),b.splitlines(1)))[:40]))",
        {}, before + std::string(1, '\0') + undone);
    // Redo has to come before the save: the undone scene no longer holds the settings that the
    // last check looks for.
    app->RedoScene();
    EXPECT_TRUE(Dump() == edited);
    check("redone");
    SaveAndReload();
    check("reloaded");
}

TEST_F(GyroTest, LensDefaultsAndAnimation) {
    EXPECT_EQ(app->ShotPreLensAtDefaults(shot), 1);
    app->SetShotPreDistort(shot, 40, 0.02);  // 0 at frame 0, keyed elsewhere
    EXPECT_EQ(app->ShotPreLensAtDefaults(shot), 0);
    EXPECT_EQ(app->ShotHasPreLensDistortion(shot), 1);
    EXPECT_EQ(app->ShotHasAnimatedPreLensDistortion(shot), 1);
    // Removes the only key that differs from the default, so that the scale key set next is the
    // sole change when the defaults are tested again.
    app->DeleteShotPreDistortKey(shot, 40, 0);
    app->SetShotPreScale(shot, 40, 1.3);  // scale is not part of the test
    EXPECT_EQ(app->ShotPreLensAtDefaults(shot), 1);

    app->ChangeShotPreLensType(shot, 9);  // a fisheye at its nominal values
    EXPECT_EQ(app->ShotPreLensAtDefaults(shot), 1);
    // The two questions are independent: a lens type can bend the image by itself while all its
    // parameters still hold their defaults.
    EXPECT_EQ(app->ShotHasPreLensDistortion(shot), 1);
    app->ChangeShotPreLensType(shot, 2);
    const int n = app->GetShotPreNumAdvLensParm(shot);
    // The calls below use parameter 0, which exists only if this lens type has at least one.
    ASSERT_GT(n, 0);
    EXPECT_EQ(app->GetShotPreNumActualAdvLensParm(shot), n);
    EXPECT_EQ(app->ShotPreAdvLensAnyParmKey(shot, 12), 0);
    app->SetShotPreAdvLensParm(0, shot, 12, 0.1);
    // True when any of the lens parameters has a key at that frame; here it is the one just set on
    // parameter 0.
    EXPECT_EQ(app->ShotPreAdvLensAnyParmKey(shot, 12), 1);
    EXPECT_EQ(app->ShotPreAdvLensParmIsAnimated(0, shot), 0);  // one key holds still
    app->SetShotPreAdvLensParm(0, shot, 30, 0.2);
    EXPECT_EQ(app->ShotPreAdvLensParmIsAnimated(0, shot), 1);
    EXPECT_EQ(app->ShotHasAnimatedPreLensDistortion(shot), 1);
    EXPECT_EQ(app->ShotPreLensAtDefaults(shot), 0);
    // Deleting every key of an advanced parameter leaves it empty.
    EXPECT_EQ(app->DeleteShotPreAdvLensParmKey(0, shot, 0, kDeleteAllKeys), 0);
    EXPECT_EQ(app->ShotPreAdvLensParmNumKey(0, shot), 0);
}

TEST_F(GyroTest, RescaleCopyAndImport) {
    // A factor the model leaves alone changes nothing; others scale every key.
    for (int type = 2; type <= 12; type++) {
        app->ChangeShotPreLensType(shot, type);
        const int n = app->GetShotPreNumAdvLensParm(shot);
        for (int p = 0; p < n; p++) {
            // Two keys per parameter show that the rescale reaches the later key as well as the
            // one at frame 0.
            app->SetShotPreAdvLensParm(p, shot, 0, 0.2);
            app->SetShotPreAdvLensParm(p, shot, 9, 0.4);
        }
        app->ShotRescaleAdvLensDistortion(shot, 2);
        for (int p = 0; p < n; p++) {
            // The expected factor depends on both the lens type and the parameter. A parameter
            // whose factor is 1 must come through with 0.2 and 0.4 unchanged.
            const double f = AdvLensParmRescaleFactor(type, p, 2);
            EXPECT_DOUBLE_EQ(app->GetShotPreAdvLensParm(p, shot, 0), 0.2 * f) << type << " " << p;
            EXPECT_DOUBLE_EQ(app->GetShotPreAdvLensParm(p, shot, 9), 0.4 * f) << type << " " << p;
        }
    }

    // The camera's classic distortion as keys at frame 0, lens type 1.
    app->ChangeShotPreLensType(shot, 4);
    app->SetObjDistort(cam, 0.03);
    // This key must survive, since the import writes only the key at frame 0.
    app->SetShotPreDistort(shot, 7, 0.5);
    app->ImportGyroDistort(shot);
    EXPECT_EQ(app->GetShotPreLensType(shot), 1);
    EXPECT_EQ(app->GetShotPreDistort(shot, 0), 0.03);
    EXPECT_EQ(app->GetShotPreDistort(shot, 7), 0.5);

    // The object's advanced keys replace the shot's, element by element.
    app->SetObjAdvLensType(cam, 2);
    const int n = NumAdvLensImgPreParm(2);
    const GenKey dflt = MakeGenKey(0, 0, 0, -1, kKeyCorner);
    // Makes the attribute of parameter 1 a list of GenKey with a default, ready for the accessor
    // to add keys at frames 3 and 8.
    app->SetList(kTypeGenKey, &dflt, sizeof dflt, kClassObject, cam, kObjAdvLensParm + 1);
    KeyAccessor k(1, app, kClassObject, cam, kObjAdvLensParm + 1);
    k.SetKeyDbl(3, 0.11);
    k.SetKeyDbl(8, 0.22);
    app->ChangeShotPreLensType(shot, 2);
    // A key the object does not have. If the copy merged the keys instead of replacing them, it
    // would still be found at frame 50. The return value is the number of parameters of the lens
    // type.
    app->SetShotPreAdvLensParm(1, shot, 50, 9);
    EXPECT_EQ(app->ShotCopyObjAdvLensDistortion(shot, cam), n);
    EXPECT_EQ(app->ShotPreAdvLensParmNumKey(1, shot), app->ObjAdvLensParmNumKey(1, cam));
    EXPECT_EQ(app->GetShotPreAdvLensParm(1, shot, 8), 0.22);
    EXPECT_EQ(app->ShotPreAdvLensParmKeyIdx(1, shot, 50), -1);
}

}  // namespace

namespace {

using PrepSetUpgradeTest = corvex::test::ObjectSceneTest;

// Prep sets stored before the filters were keyed load as one key at frame 0.
TEST_F(PrepSetUpgradeTest, PlainFilterValuesBecomeOneKey) {
    app->Sprout(kClassPrepSet, 0);
    // Stores a plain number under an attribute that the upgrade must turn into a list of keys.
    app->SetD(2.5, kClassPrepSet, 0, kPreBlur);
    app->SetI(3, kClassPrepSet, 0, kPreHiPass);  // not a double: 0
    app->UpgradePrepSet(0, 2400);
    GenKey k, d;
    ASSERT_EQ(app->GetCount(kClassPrepSet, 0, kPreBlur), 1);
    app->Get(kTypeGenKey, &k, sizeof k, kClassPrepSet, 0, kPreBlur, 0);
    EXPECT_EQ(k.v[0], 2.5);
    EXPECT_EQ(k.frame, 0);
    EXPECT_EQ(k.type, 1);
    // The list's default is separate from its keys: the stored 2.5 goes into the key at frame 0,
    // while the default stays 0.
    app->GetDefault(kTypeGenKey, &d, sizeof d, kClassPrepSet, 0, kPreBlur);
    EXPECT_EQ(d.v[0], 0);
    EXPECT_EQ(d.frame, 0);
    app->Get(kTypeGenKey, &k, sizeof k, kClassPrepSet, 0, kPreHiPass, 0);
    EXPECT_EQ(k.v[0], 0);
    // This attribute was never written, yet the upgrade gives it a one-key list too.
    ASSERT_EQ(app->GetCount(kClassPrepSet, 0, kPreLumaBlur), 1);

    // Already lists: nothing changes.
    app->Set(kTypeGenKey, &k, sizeof k, kClassPrepSet, 0, kPreBlur, 1);
    app->UpgradePrepSet(0, 2400);
    EXPECT_EQ(app->GetCount(kClassPrepSet, 0, kPreBlur), 2);
}

}  // namespace
