/*
 * Edits a shot's image-preparation settings through the settings interface, then checks the result
 * by typed reads, by counting stored keys, or by comparing text dumps of the whole scene. Plain
 * settings and keyed channels are driven from tables of member pointers, so one test body covers
 * many accessors. Levels, the region of interest, lens type changes and prep-set files have tests
 * of their own, because their fallbacks and side effects differ. Several tests build on state left
 * by their earlier steps, so the order of statements inside them matters.
 */
#include "engine/scene/shot_prep_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/lens/adv_lens_parms.h"
#include "engine/scene/color_curves.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/object_fixtures.h"
#include "testsupport/testsupport.h"

namespace {

// The prep pointer is the fixture's scene object seen as ShotPrepSettings, not a second object.
// Edits made through it therefore appear in Dump(), in undo and in raw reads through app.
class ShotPrepTest : public corvex::test::ObjectSceneTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, since the next line copies the app pointer.
        ObjectSceneTest::SetUp();
        prep = app;
    }
    void TearDown() override {
        ObjectSceneTest::TearDown();
    }
    // Counts keys in the stored list instead of asking the settings methods. An empty list and a
    // list holding one default key read back the same value, so only the count tells them apart.
    int NKey(int attr) {
        KeyAccessor k(1, app, kClassShot, shot, attr);
        return k.NKey();
    }
    ShotPrepSettings* prep = nullptr;
};

// One unkeyed integer setting: its accessors and the value to write. The name serves only to label
// failures.
struct StaticRow {
    const char* name;
    int (ShotPrepSettings::*get)(ShInt) const;
    int (ShotPrepSettings::*set)(ShInt, int);
    int value;
};

// Used by both the read-back test and the reset test, so a row added here is also required to
// return to its original state in ResetImgPrep.
const StaticRow kStatic[] = {
    {"subsample", &ShotPrepSettings::GetShotPreSubsample, &ShotPrepSettings::SetShotPreSubsample, 4},
    {"apply", &ShotPrepSettings::GetShotPreApply, &ShotPrepSettings::SetShotPreApply, 1},
    {"channel", &ShotPrepSettings::GetShotPreChannelize, &ShotPrepSettings::SetShotPreChannelize, 5},
    {"invert", &ShotPrepSettings::GetShotPreInvert, &ShotPrepSettings::SetShotPreInvert, 1},
    {"interp", &ShotPrepSettings::GetShotPreInterp, &ShotPrepSettings::SetShotPreInterp, 3},
    {"mirror", &ShotPrepSettings::GetShotPreMirror, &ShotPrepSettings::SetShotPreMirror, 2},
    {"vr", &ShotPrepSettings::GetShotPreVRMode, &ShotPrepSettings::SetShotPreVRMode, 1},
    {"lens type", &ShotPrepSettings::GetShotPreLensType, &ShotPrepSettings::SetShotPreLensType, 9},
};

TEST_F(ShotPrepTest, StaticSettingsReadBackUndoAndSurviveReload) {
    const std::string before = Dump();
    ShotPrepSettings* p = prep;  // member pointers through a local (see the object tests)
    // Begin and Accept bracket all the edits as one undo step. That is why a single UndoScene call
    // below must bring back the exact dump taken before them.
    app->Begin();
    for (const StaticRow& r : kStatic) EXPECT_EQ((p->*r.set)(shot, r.value), 1) << r.name;
    DRect pad;
    pad.left = 0.1;
    pad.top = 0.2;
    pad.right = 0.3;
    pad.bottom = 0.4;
    prep->SetShotPrePad(shot, pad);
    prep->SetShotPreLensName(shot, "Wide 18mm");
    prep->SetShotPreColorMapName(shot, "/luts/film.cube");
    app->Accept("Image Preparation");
    auto check = [this](const char* when) {
        SCOPED_TRACE(when);
        // Reads go through app and not prep, which was copied in SetUp and would not follow if the
        // reload gave app a different object.
        ShotPrepSettings& q = *app;
        ShotPrepSettings* qp = &q;
        for (const StaticRow& r : kStatic) EXPECT_EQ((qp->*r.get)(shot), r.value) << r.name;
        DRect got;
        q.GetShotPrePad(shot, got);
        EXPECT_EQ(got.left, 0.1);
        EXPECT_EQ(got.top, 0.2);
        EXPECT_EQ(got.right, 0.3);
        EXPECT_EQ(got.bottom, 0.4);
        RString name;
        q.GetShotPreLensName(shot, name);
        EXPECT_STREQ(name, "Wide 18mm");
        q.GetShotPreColorMapName(shot, name);
        EXPECT_STREQ(name, "/luts/film.cube");
    };
    check("after the edit");
    app->UndoScene(0);
    EXPECT_TRUE(Dump() == before);
    app->RedoScene();
    check("after redo");

    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // A size of 5 leaves room for four characters and the terminator, so "Wide 18mm" is cut to
    // "Wide" and the call returns 0. The byte at index 5 must keep its 'x', which shows that
    // nothing is written beyond the given size.
    EXPECT_EQ(prep->GetShotPreLensName(shot, buf, 5), 0);
    EXPECT_STREQ(buf, "Wide");
    EXPECT_EQ(buf[5], 'x');
    char whole[64];
    // A name that fits in the buffer is copied whole and reported with 1.
    EXPECT_EQ(prep->GetShotPreColorMapName(shot, whole, sizeof whole), 1);
    EXPECT_STREQ(whole, "/luts/film.cube");

    SaveAndReload();
    check("after reload");
}

// One keyed channel. The attr field is the attribute whose keys NKey counts, and reset is the
// value read when no edit is in force. The keyComesBack flag says whether deleting all keys leaves
// a default key at frame 0 or an empty list.
struct ChannelRow {
    const char* name;
    double (ShotPrepSettings::*get)(ShInt, int);
    int (ShotPrepSettings::*set)(ShInt, int, double);
    int (ShotPrepSettings::*del)(ShInt, int, int);
    int (ShotPrepSettings::*idx)(ShInt, int);
    int attr;
    double reset;
    bool keyComesBack;
};

// Builds the four accessor names by token pasting: Blur gives GetShotPreBlur, SetShotPreBlur,
// DeleteShotPreBlurKey and ShotPreBlurKeyIdx. A channel whose methods do not follow this pattern
// cannot use the macro.
#define ROW(Name, attr, reset, back)                                                                     \
    {                                                                                                    \
#Name, &ShotPrepSettings::GetShotPre##Name, &ShotPrepSettings::SetShotPre##Name,                 \
            &ShotPrepSettings::DeleteShotPre##Name##Key, &ShotPrepSettings::ShotPre##Name##KeyIdx, attr, \
            reset, back                                                                                  \
    }

const ChannelRow kChannels[] = {
    ROW(Blur, 28, 0, false),
    ROW(LumaBlur, 113, 0, false),
    ROW(ChromaBlur, 114, 0, false),
    ROW(HiPass, 65, 0, false),
    ROW(Denoise, 117, 0, false),
    ROW(Color, 19, 1, true),
    ROW(Hue, 20, 0, true),
    ROW(Distort, 23, 0, true),
    ROW(Scale, 24, 1, true),
    ROW(Cubic, 70, 0, true),
    ROW(Exposure, 76, 0, true),
    ROW(Quartic, 119, 0, true),
    ROW(VerticalScale, 124, 1, true),
    ROW(Eccentricity, 125, 1, true),
};

#undef ROW

TEST_F(ShotPrepTest, KeyedChannels) {
    ShotPrepSettings* p = prep;
    for (const ChannelRow& r : kChannels) {
        SCOPED_TRACE(r.name);
        // An untouched channel already has a key at frame 0 with the reset value, and later frames
        // read that same value.
        EXPECT_EQ((p->*r.get)(shot, 40), r.reset);
        EXPECT_EQ((p->*r.idx)(shot, 0), 0);
        (p->*r.set)(shot, 10, r.reset + 4);
        // Frame 5 lies halfway between the key at 0 and the new one at 10. For Color that is 1 and
        // 5, giving 3.
        EXPECT_DOUBLE_EQ((p->*r.get)(shot, 5), r.reset + 2);
        EXPECT_EQ((p->*r.idx)(shot, 10), 1);
        // A frame without a key of its own gives a negative index, even between two keys.
        EXPECT_LT((p->*r.idx)(shot, 9), 0);
        (p->*r.del)(shot, 10, 0);
        EXPECT_EQ((p->*r.get)(shot, 10), r.reset);
        (p->*r.set)(shot, 30, 7);
        (p->*r.del)(shot, 0, kDeleteAllKeys);
        // The delete-all call names frame 0 but also removes the key at 30. Both outcomes read as
        // the reset value afterwards, so the branches compare key counts.
        if (r.keyComesBack) {
            EXPECT_EQ(NKey(r.attr), 1);
            EXPECT_EQ((p->*r.idx)(shot, 0), 0);
        } else {
            EXPECT_EQ(NKey(r.attr), 0);
        }
        EXPECT_EQ((p->*r.get)(shot, 30), r.reset);
    }
}

TEST_F(ShotPrepTest, Levels) {
    double lo, mid, hi;
    EXPECT_EQ(prep->GetShotPreLevel(shot, 0, lo, mid, hi), 1);
    // The return value says whether the frame itself has a key. The three levels are filled in
    // either way, here from the key at frame 0.
    EXPECT_EQ(prep->GetShotPreLevel(shot, 33, lo, mid, hi), 0);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(mid, 0.5);
    EXPECT_EQ(hi, 1);

    prep->SetShotPreLevel(shot, 10, 0.1, 0.6, 0.9);
    EXPECT_EQ(prep->GetShotPreLevel(shot, 10, lo, mid, hi), 1);
    EXPECT_EQ(mid, 0.6);
    prep->GetShotPreLevel(shot, 5, lo, mid, hi);
    // Halfway between 0 at frame 0 and 0.1 at frame 10.
    EXPECT_DOUBLE_EQ(lo, 0.05);

    // Emptied by hand: the neutral levels, no key.
    app->Delete(2, kClassShot, shot, kPreLevel, 0);
    EXPECT_EQ(prep->GetShotPreLevel(shot, 10, lo, mid, hi), 0);
    EXPECT_EQ(mid, 0.5);
    prep->SetShotPreLevel(shot, 4, 0.2, 0.4, 0.8);
    prep->DeleteShotPreLevelKey(shot, 4, 0);
    EXPECT_EQ(prep->GetShotPreLevel(shot, 0, lo, mid, hi), 1);  // the default key back at frame 0
    EXPECT_EQ(hi, 1);
}

TEST_F(ShotPrepTest, RegionOfInterest) {
    DRect roi;
    EXPECT_EQ(prep->GetShotPreROI(shot, 0, roi), 1);
    EXPECT_EQ(roi.right, 1);
    app->Delete(1, kClassShot, shot, kPreROI, 0);
    // With the list gone the call reports no key but still fills in the full 0..1 rectangle, so
    // callers can use the result without testing the return value.
    EXPECT_EQ(prep->GetShotPreROI(shot, 0, roi), 0);
    EXPECT_EQ(roi.left, 0);
    EXPECT_EQ(roi.top, 0);
    EXPECT_EQ(roi.right, 1);
    EXPECT_EQ(roi.bottom, 1);

    DRect box;
    box.left = 0.1;
    box.top = 0.2;
    box.right = 0.7;
    box.bottom = 0.9;
    prep->SetShotPreROI(shot, 12, box);
    EXPECT_EQ(prep->GetShotPreROI(shot, 12, roi), 1);
    EXPECT_EQ(roi.top, 0.2);
    EXPECT_EQ(roi.bottom, 0.9);
    EXPECT_EQ(prep->GetShotPreROI(shot, 40, roi), 0);

    // Deleting the only key leaves one at frame 0 with the list's default.
    app->Delete(1, kClassShot, shot, kPreROI2, 0);
    prep->SetShotPreROI(shot, 12, box);
    prep->DeleteShotPreROIKey(shot, 12, 0);
    EXPECT_EQ(prep->GetShotPreROI(shot, 0, roi), 1);
    EXPECT_EQ(roi.left, 0);
    EXPECT_EQ(roi.right, 1);
    EXPECT_EQ(roi.bottom, 1);
}

TEST_F(ShotPrepTest, ResetRestoresTheFactoryState) {
    app->Begin();
    const std::string fresh = Dump();
    ShotPrepSettings* p = prep;
    // The dumps can match only because no advanced lens parameter is written here: ResetImgPrep
    // leaves those alone, as the next test shows.
    for (const StaticRow& r : kStatic) (p->*r.set)(shot, r.value);
    prep->SetShotPreBlur(shot, 5, 2);
    prep->SetShotPreExposure(shot, 9, 1.5);
    prep->DeleteShotPreColorKey(shot, 0, kDeleteAllKeys);
    prep->SetShotPreLevel(shot, 3, 0.1, 0.2, 0.3);
    DRect box;
    box.left = box.top = 0.3;
    prep->SetShotPreROI(shot, 3, box);
    prep->SetShotPreLensName(shot, "x");
    // Curve control points are part of what the reset must restore, along with the plain settings
    // and the keyed lists.
    app->SetShotPreKurveCP(shot, 2, 0, 4, 0.3, 0.3);
    prep->ResetImgPrep(shot);
    app->Accept("Reset");
    EXPECT_TRUE(Dump() == fresh);
}

TEST_F(ShotPrepTest, ResetLeavesAdvancedParametersAlone) {
    prep->ChangeShotPreLensType(shot, 2);
    prep->SetShotPreAdvLensParm(0, shot, 0, 0.3);
    prep->ResetImgPrep(shot);
    EXPECT_EQ(prep->GetShotPreLensType(shot), 1);
    EXPECT_EQ(prep->GetShotPreAdvLensParm(0, shot, 0), 0.3);
}

TEST_F(ShotPrepTest, LensTypeChanges) {
    prep->ChangeShotPreLensType(shot, 8);
    ASSERT_EQ(prep->GetShotPreNumAdvLensParm(shot), 14);
    // Each parameter gets its own value, 0.1 for slot 0 up to 1.4 for slot 13, so a value found in
    // another slot later identifies where it came from.
    for (int p = 0; p < 14; p++) prep->SetShotPreAdvLensParm(p, shot, 0, 0.1 * (p + 1));
    prep->SetShotPreAdvLensParm(3, shot, 8, 2);

    prep->ChangeShotPreLensType(shot, 3);
    EXPECT_EQ(prep->GetShotPreLensType(shot), 3);
    // Going from type 8 to type 3 duplicates the first nine parameters and moves the rest up by
    // nine. Slot 3 (0.4) appears in 3 and 12, and slot 9 (1.0) ends up in 18.
    for (int p = 0; p < 9; p++) {
        EXPECT_DOUBLE_EQ(prep->GetShotPreAdvLensParm(p, shot, 0), 0.1 * (p + 1)) << p;
        EXPECT_DOUBLE_EQ(prep->GetShotPreAdvLensParm(p + 9, shot, 0), 0.1 * (p + 1)) << p;
    }
    for (int p = 9; p < 14; p++)
        EXPECT_DOUBLE_EQ(prep->GetShotPreAdvLensParm(p + 9, shot, 0), 0.1 * (p + 1)) << p;
    // Slot 12 is the copy of slot 3, so it brings both keys, at frames 0 and 8.
    EXPECT_EQ(prep->ShotPreAdvLensParmNumKey(12, shot), 2);
    // The copies are deep: a key on one does not reach the other.
    prep->SetShotPreAdvLensParm(12, shot, 20, 9);
    EXPECT_EQ(prep->ShotPreAdvLensParmNumKey(3, shot), 2);

    // Returning to type 8 does not undo the duplication. Its parameters go back to their nominal
    // values without keys, and slot 14, the first one past its fourteen, is removed.
    prep->ChangeShotPreLensType(shot, 8);
    for (int p = 0; p < 14; p++) {
        EXPECT_EQ(prep->ShotPreAdvLensParmNumKey(p, shot), 0) << p;
        EXPECT_EQ(prep->GetShotPreAdvLensParm(p, shot, 0), NominalAdvLensParmValue(8, p)) << p;
    }
    EXPECT_EQ(app->GetSafeType(kClassShot, shot, kPreAdvLensParm + 14), 0);

    // Whether values survive depends on the pair of types: 6 to 2 keeps parameter 2, while 2 to 11
    // replaces it with 0.
    prep->ChangeShotPreLensType(shot, 6);
    prep->SetShotPreAdvLensParm(2, shot, 0, 0.25);
    prep->ChangeShotPreLensType(shot, 2);
    EXPECT_EQ(prep->GetShotPreAdvLensParm(2, shot, 0), 0.25);
    prep->ChangeShotPreLensType(shot, 11);
    EXPECT_EQ(prep->GetShotPreAdvLensParm(2, shot, 0), 0);
    EXPECT_EQ(prep->GetShotPreAdvLensParm(5, shot, 0), 1);
}

TEST_F(ShotPrepTest, AdvancedParameterChecksOnAPrepSet) {
    app->Sprout(kClassPrepSet, 0);
    // Writing the type straight into the record adds none of the parameters that go with it, which
    // gives the check below something to fill in.
    app->SetI(4, kClassPrepSet, 0, kPreLensType);
    EXPECT_GE(prep->CheckShotPreAdvLensParms(kClassPrepSet, 0, 1), 7);
    KeyAccessor ecc(1, app, kClassPrepSet, 0, kPreAdvLensParm + 3);
    EXPECT_EQ(ecc.GetDbl(10), 1);
    // Already at rest: a check changes nothing further.
    EXPECT_EQ(prep->CheckShotPreAdvLensParms(kClassPrepSet, 0, 0), 0);
}

// A prep-set file is outside bytes: entries of its set table that are not
// records (a number, a list) are no sets. They came in as "sets" whose every
// field read the entry's bytes (one claimed shot 5 and active) and that no
// write could give a shot, a kind or an id.
TEST_F(ShotPrepTest, PrepSetFileEntriesThatAreNoRecordsAreSkipped) {
    corvex::test::TempDir dir;
    const std::string path = dir.file("sets.cxi");
    {
        Scene f;
        // Declared after the scene, so it is destroyed before the scene it refers to.
        UndoSuspender q(&f);
        f.Sprout(kClassScene);
        f.SetD(2024.0, kClassScene, 13);
        f.Sprout(kClassPrepSet);
        // Entry 0 is a bare number and entry 2 a list of integers; only entry 1 is a real record.
        f.SetI(5, kClassPrepSet, 0);
        f.Sprout(kClassPrepSet, 1);
        f.SetS("grade", kClassPrepSet, 1, 1);
        f.SetI(4, kClassPrepSet, 1, 18);
        int32_t v = 9;
        f.SetList(kTypeInt, &v, sizeof v, kClassPrepSet, 2);
        f.Set(kTypeInt, &v, sizeof v, kClassPrepSet, 2, 0);
        ASSERT_TRUE(f.Save(path.c_str()));
    }
    // An unnamed set is present so that a bad entry, having no name either, would be caught if it
    // were matched to this one and overwrote it.
    const int unnamed = app->NewPrepSet(shot, "");
    app->SetI(3, kClassPrepSet, unnamed, 18);
    const int grade = app->NewPrepSet(shot, "grade");
    const int sets = app->NPrepSet();

    EXPECT_EQ(app->LoadPrepSetsFromFile(shot, 0, path.c_str()), 1);
    // The count stays the same because "grade" replaces the set of that name and the other two
    // entries add nothing.
    EXPECT_EQ(app->NPrepSet(), sets);
    for (int s = 0; s < app->NPrepSet(); s++) EXPECT_EQ(app->GetType(kClassPrepSet, s), kNodeTable) << s;
    EXPECT_EQ(app->GetI(kClassPrepSet, unnamed, 18), 3);
    EXPECT_EQ(app->GetPrepSetShot(unnamed), shot);
    EXPECT_EQ(app->GetI(kClassPrepSet, grade, 18), 4);  // the file's record replaced it
    EXPECT_EQ(app->GetPrepSetSelected(grade), 1);
    // The bare 5 in the file must not turn up as a set belonging to shot 5.
    EXPECT_EQ(app->GetCurrentPrepSet(5), -1);

    // A set table that is no table holds no sets.
    {
        Scene f;
        UndoSuspender q(&f);
        f.Sprout(kClassScene);
        f.SetD(2024.0, kClassScene, 13);
        int32_t v = 9;
        // Here the integer list takes the place of the whole set table, not of one entry.
        f.SetList(kTypeInt, &v, sizeof v, kClassPrepSet);
        f.Set(kTypeInt, &v, sizeof v, kClassPrepSet, 0);
        ASSERT_TRUE(f.Save(path.c_str()));
    }
    EXPECT_EQ(app->LoadPrepSetsFromFile(shot, 0, path.c_str()), 0);
    EXPECT_EQ(app->NPrepSet(), sets);
}

}  // namespace
