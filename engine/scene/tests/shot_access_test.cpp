/*
 * Checks how a shot's stored settings turn into derived values, and how the table of per-shot
 * caches follows the shot list. The first group writes raw attributes on a bare shot and reads the
 * results back through the accessors. The cache group works on small files in a temporary
 * directory and calls ReloadShots to bring the table in line before it looks at entries. Cache and
 * reader pointers are compared by identity, so reuse and replacement can be told apart even when
 * the contents would match. Edits that swap or add shots sit between MustReloadShots(0) and
 * MustReloadShots(1) in one transaction, and undo and redo must then refresh the table themselves.
 */
#include "engine/scene/shot_access.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/images/img_buffer.h"
#include "engine/images/reader.h"
#include "engine/images/shot_cache.h"
#include "engine/platform/text_utils.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/bare_scene.h"
#include "testsupport/testsupport.h"

namespace {

using corvex::test::AddBareShot;
using corvex::test::BareSceneTest;
using corvex::test::TempDir;
using corvex::test::WriteFile;

using ShotAccessTest = BareSceneTest;

// Modes 1 and 2 double the length and differ only in start parity; 3 and 4 keep the length and
// differ the same way. With 50 frames, mode 2 gives a length of 100 and parity 1, while mode 4
// gives 50 and parity 1.
TEST_F(ShotAccessTest, InterlaceModes) {
    ShInt s = AddBareShot(*app, "", 50);
    struct Case {
        int mode, doubleLength, parity;
    } cases[] = {{0, 1, 0}, {1, 2, 0}, {2, 2, 1}, {3, 1, 0}, {4, 1, 1}};
    for (const Case& c : cases) {
        app->SetShotIntlc(s, c.mode);
        EXPECT_EQ(app->GetDoubleLength(s), c.doubleLength) << c.mode;
        EXPECT_EQ(app->GetStartParity(s), c.parity) << c.mode;
        EXPECT_EQ(app->GetShotLength(s), 50 * c.doubleLength) << c.mode;
    }
}

TEST_F(ShotAccessTest, DerivedValues) {
    ShInt s = AddBareShot(*app, "", 10);
    app->Set16BitSrcShot(s, 1);
    // With the source flag at 1, an output value of -1 reads back as 1, not -1. An explicit 0 is
    // returned as 0 even though the source flag is still 1.
    app->Set16BitOutShot(s, -1);
    EXPECT_EQ(app->Get16BitOutShot(s), 1);
    app->Set16BitOutShot(s, 0);
    EXPECT_EQ(app->Get16BitOutShot(s), 0);

    app->SetShotBackPlateWidth(s, 36);
    app->SetShotSqueeze(s, 2);
    // Attributes 29 and 31 add to the full width: 1 + 0.25 + 0.25 = 1.5, so a 36 wide plate with
    // squeeze 2 has an effective width of 108.
    app->SetD(0.25, kClassShot, s, 29);
    app->SetD(0.25, kClassShot, s, 31);
    EXPECT_DOUBLE_EQ(app->GetShotEffBackPlateWidth(s), 1.5 * 36 * 2);

    EXPECT_EQ(app->AlphaSensitive(s), 0);
    EXPECT_EQ(app->MustLoadAlpha(s), 0);
    app->SetI(5, kClassShot, s, 26);
    EXPECT_EQ(app->MustLoadAlpha(s), 1);
    // Back to 0, so that the alpha levels alone must account for the next two results.
    app->SetI(0, kClassShot, s, 26);
    app->SetShotAlphaLevels(s, 2);
    EXPECT_EQ(app->AlphaSensitive(s), 1);
    EXPECT_EQ(app->MustLoadAlpha(s), 1);
}

TEST_F(ShotAccessTest, RegenAspect) {
    ShInt s = AddBareShot(*app, "", 10);
    app->ReloadShots();
    // No padding: all three aspects follow the given one.
    app->SetShotAspect(s, 2.0);
    // The second argument picks the direction: 1 derives the source and reference aspects from the
    // shot aspect, 0 derives the source and shot aspects from the reference aspect.
    app->RegenAspect(s, 1);
    EXPECT_DOUBLE_EQ(app->GetShotSrcAspect(s), 2.0);
    EXPECT_DOUBLE_EQ(app->GetShotRefAspect(s), 2.0);
    // The raw size of the (null) reader is recorded as the saved size.
    EXPECT_EQ(app->GetShotSavedWidth(s), 1920);
    EXPECT_EQ(app->GetShotSavedHeight(s), 1080);

    // Padding 0.5 wide: r = 1.5.
    app->SetD(0.25, kClassShot, s, 29);
    app->SetD(0.25, kClassShot, s, 31);
    // Attribute 25 decides which aspect the given 2.0 describes. At 1 the reference stays 2.0 and
    // the source widens to 2.0 * 1.5 = 3.0; at 0 both shrink to 2.0 / 1.5.
    app->SetI(1, kClassShot, s, 25);
    app->RegenAspect(s, 1);
    EXPECT_DOUBLE_EQ(app->GetShotSrcAspect(s), 3.0);
    EXPECT_DOUBLE_EQ(app->GetShotRefAspect(s), 2.0);
    app->SetI(0, kClassShot, s, 25);
    app->RegenAspect(s, 1);
    EXPECT_DOUBLE_EQ(app->GetShotSrcAspect(s), 2.0 / 1.5);
    EXPECT_DOUBLE_EQ(app->GetShotRefAspect(s), 2.0 / 1.5);

    // From the reference aspect.
    app->SetShotRefAspect(s, 1.5);
    // Attribute 25 is still 0 here, so the shot aspect is 1.5 * 1.5 = 2.25. Once it is 1, the shot
    // aspect becomes 1.5 / 1.5 = 1.0.
    app->RegenAspect(s, 0);
    EXPECT_DOUBLE_EQ(app->GetShotSrcAspect(s), 1.5);
    EXPECT_DOUBLE_EQ(app->GetShotAspect(s), 1.5 * 1.5);
    app->SetI(1, kClassShot, s, 25);
    app->RegenAspect(s, 0);
    EXPECT_DOUBLE_EQ(app->GetShotAspect(s), 1.0);
    // The stabiliser's output aspect wins when its mode says so.
    app->SetI(0x80, kClassShot, s, 45);
    app->SetD(2.39, kClassShot, s, 54);
    app->RegenAspect(s, 0);
    EXPECT_DOUBLE_EQ(app->GetShotAspect(s), 2.39);
    EXPECT_DOUBLE_EQ(app->GetShotSrcAspect(s), 1.5);
}

TEST_F(ShotAccessTest, FrameNumberTextUsesTheShotBias) {
    ShInt s = AddBareShot(*app, "", 100);
    app->ReloadShots();
    // Preference 16 at 1 makes shown numbers one higher than frame indexes: "12" is frame 11 and
    // frame 11 prints as "12". Text that is no number gives -1.
    SetPrefI(16, 1);
    EXPECT_EQ(app->String2F(s, "12"), 11);
    RString t;
    app->F2String(11, s, t);
    EXPECT_STREQ(t, "12");
    EXPECT_EQ(app->String2F(s, "x"), -1);
    // At the ends of the int range the shown number passes it: the text is
    // that number, and it reads back as the frame (the sum overflowed, and a
    // number past the int was cut to its low 32 bits).
    app->F2String(INT_MAX, s, t);
    EXPECT_STREQ(t, "2147483648");
    EXPECT_EQ(app->String2F(s, t), INT_MAX);
    app->F2String(INT_MIN, s, t);
    EXPECT_STREQ(t, "-2147483647");
    EXPECT_EQ(app->String2F(s, t), INT_MIN);
    // Numbers too large for an int stop at the nearest end of the range, however many digits they
    // have.
    EXPECT_EQ(app->String2F(s, "99999999999"), INT_MAX);
    EXPECT_EQ(app->String2F(s, "-99999999999999999999999"), INT_MIN);
    // Returns the shot's bias and also stores it in the global gBiasFrameNum.
    EXPECT_EQ(app->SetgBiasFrameNum(s), 1);
    EXPECT_EQ(gBiasFrameNum, 1);
    // Matching the images' own numbering takes the reader's suggestion (0 here).
    app->SetShotMatchFrameNumbers(s, 1);
    EXPECT_EQ(app->String2F(s, "12"), 12);
    // The global outlives this test, so it is put back for the tests that run after it in the same
    // process.
    gBiasFrameNum = 0;
}

TEST_F(ShotAccessTest, NameIntoABufferIsCutToItsSize) {
    ShInt s = AddBareShot(*app, "/a/rather/long/folder/shot.0001.dpx", 10);
    char buf[16];
    // The fill makes a write past the eighth byte visible. A size of 8 leaves room for seven
    // characters and the terminator, and the return value is 0 when the name was cut, 1 when it
    // fitted.
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(app->GetShotName(s, buf, 8), 0);
    EXPECT_STREQ(buf, "/a/rath");
    EXPECT_EQ(buf[8], 'z');  // nothing written past the given size
    char whole[64];
    EXPECT_EQ(app->GetShotName(s, whole, sizeof whole), 1);
    EXPECT_STREQ(whole, "/a/rather/long/folder/shot.0001.dpx");
}

TEST_F(ShotAccessTest, SplineReferences) {
    ShInt s = AddBareShot(*app, "", 10);
    // ReRef inserts at the given position and shifts later entries up: 4, then 2 4, then 2 4 9.
    // DeRef at position 1 returns the removed 4 and closes the gap, leaving 2 9.
    app->ReRef(s, 0, 4);
    app->ReRef(s, 0, 2);
    app->ReRef(s, 2, 9);
    EXPECT_EQ(app->NSpline(s), 3);
    EXPECT_EQ(app->SplRef(s, 0), 2);
    EXPECT_EQ(app->SplRef(s, 1), 4);
    EXPECT_EQ(app->SplRef(s, 2), 9);
    EXPECT_EQ(app->SplRef(s, 3), -1);  // the list's default
    EXPECT_EQ(app->DeRef(s, 1), 4);
    EXPECT_EQ(app->NSpline(s), 2);
    EXPECT_EQ(app->SplRef(s, 1), 9);
}

// Supplies files that really exist on disk. Their content is just the word "frame", which is
// enough here because these tests look at file presence, name and write time, not at pixels.
class ShotCacheTableTest : public BareSceneTest {
protected:
    std::string File(const char* name) {
        std::string p = dir.file(name);
        WriteFile(p, "frame");
        return p;
    }
    TempDir dir;
};

TEST_F(ShotCacheTableTest, SwappedShotsKeepTheirCaches) {
    ShInt a = AddBareShot(*app, File("a.dpx").c_str(), 10);
    ShInt b = AddBareShot(*app, File("b.dpx").c_str(), 20);
    app->ReloadShots();
    ShotCache* ca = app->GetShotCache(a);
    ShotCache* cb = app->GetShotCache(b);
    ASSERT_TRUE(ca && cb);
    Reader* ra = ca->reader;
    EXPECT_EQ(app->ShotHasReader(a), 1);
    EXPECT_EQ(app->ShotHasReader(b), 1);

    app->Begin();
    // The edit lies between the 0 and 1 calls inside the recorded transaction. Further down the
    // test never calls ReloadShots after UndoScene or RedoScene, so those calls must leave the
    // table up to date.
    app->MustReloadShots(0);
    app->SwapWithNext(kClassShot, 0);
    app->MustReloadShots(1);
    app->ReloadShots();
    app->Accept("Swap shots");

    // The very same caches, now in the other entries, with their shot indexes fixed.
    EXPECT_EQ(app->GetShotCache(0), cb);
    EXPECT_EQ(app->GetShotCache(1), ca);
    EXPECT_EQ(ca->shot, 1);
    EXPECT_EQ(cb->shot, 0);
    EXPECT_EQ(ca->reader, ra);  // not reopened
    RString file;
    app->GetShotReaderFile(1, file);
    EXPECT_EQ(std::string(file), dir.file("a.dpx"));

    // Undo swaps them back, again without new caches.
    app->UndoScene(0);
    EXPECT_EQ(app->GetShotCache(0), ca);
    EXPECT_EQ(app->GetShotCache(1), cb);
    app->RedoScene();
    EXPECT_EQ(app->GetShotCache(0), cb);
    EXPECT_EQ(app->GetShotCache(1), ca);
}

TEST_F(ShotCacheTableTest, ChangedFileGetsANewCache) {
    ShInt a = AddBareShot(*app, File("a.dpx").c_str(), 10);
    ShInt b = AddBareShot(*app, File("b.dpx").c_str(), 10);
    app->ReloadShots();
    ShotCache* cb = app->GetShotCache(b);
    app->SetShotName(a, File("c.dpx").c_str());
    // The open reader no longer matches the shot's name, so it stops counting as a reader before
    // any reload. The reload then replaces it and leaves the other shot's cache alone.
    EXPECT_EQ(app->ShotHasReader(a), 0);
    app->ReloadShots();
    EXPECT_EQ(app->GetShotCache(b), cb);
    EXPECT_EQ(app->ShotHasReader(a), 1);
    RString file;
    app->GetShotReaderFile(a, file);
    EXPECT_EQ(std::string(file), dir.file("c.dpx"));
}

TEST_F(ShotCacheTableTest, TouchedFileGetsANewReader) {
    std::string path = File("a.dpx");
    ShInt a = AddBareShot(*app, path.c_str(), 10);
    app->ReloadShots();
    Reader* before = app->GetShotCache(a)->reader;
    // A different last-write time makes the mark fail.
    ASSERT_EQ(corvex::test::RunCommand("touch -d '2001-02-03 04:05:06' '" + path + "'"), 0);
    EXPECT_EQ(app->ShotHasReader(a), 0);
    app->ReloadShots();
    EXPECT_EQ(app->ShotHasReader(a), 1);
    EXPECT_NE(app->GetShotCache(a)->reader, before);
}

TEST_F(ShotCacheTableTest, UndoingAnAddedShotReloadsOnce) {
    AddBareShot(*app, File("a.dpx").c_str(), 10);
    app->ReloadShots();
    ShotCache* first = app->GetShotCache(0);

    app->Begin();
    app->MustReloadShots(0);
    // The new record is an ordinary recorded edit.
    app->Sprout(kClassShot, 1);
    app->SetRUID(CreateNewRUID(), kClassShot, 1, 105);
    app->SetShotName(1, File("b.dpx").c_str());
    app->SetShotEnd(1, 9);
    app->MustReloadShots(1);
    app->ReloadShots();
    app->Accept("New shot");
    ASSERT_EQ(app->NShotCache(), 2);

    // Counted after the set-up, so only undo and redo are measured. The transaction holds several
    // edits (new record, RUID, name, end frame), yet each direction may reload just once.
    int reloads = app->ShotReloadCount();
    app->UndoScene(0);
    EXPECT_EQ(app->ShotReloadCount(), reloads + 1);
    EXPECT_EQ(app->NShot(), 1);
    EXPECT_EQ(app->NShotCache(), 1);
    EXPECT_EQ(app->GetShotCache(0), first);

    app->RedoScene();
    EXPECT_EQ(app->ShotReloadCount(), reloads + 2);
    EXPECT_EQ(app->NShot(), 2);
    EXPECT_EQ(app->NShotCache(), 2);
    EXPECT_EQ(app->GetShotCache(0), first);
}

TEST_F(ShotCacheTableTest, ShotsWithoutFootage) {
    // A missing file, an empty name and a placeholder all get a cache. The
    // missing one has every default setting, so its frames are prepared as
    // a user's would be.
    ShInt missing = app->NewShot();
    {
        // The block ends the suspender as soon as the three setters are done. Start 0 and end 9
        // are both included, which gives the 10 frames expected below.
        UndoSuspender quiet(app);
        app->SetShotName(missing, dir.file("gone.dpx").c_str());
        app->SetShotStart(missing, 0);
        app->SetShotEnd(missing, 9);
    }
    ShInt none = AddBareShot(*app, "", 10);
    // The name itself carries the raw size, 1280 by 720. It has its own reader type and counts as
    // having a reader although no such file exists.
    ShInt placeholder = AddBareShot(*app, "empty_shot_1280_720_1.5_50_25", 50);
    app->ReloadShots();
    for (ShInt s : {missing, none}) {
        EXPECT_EQ(app->GetRawWidth(s), 1920);
        EXPECT_EQ(app->GetRawHeight(s), 1080);
        EXPECT_EQ(app->GetRawLength(s), 10);
        EXPECT_EQ(app->GetShotReaderType(s), '0');
        EXPECT_EQ(app->GetShotActualLength(s), 10);
        EXPECT_EQ(app->ShotHasReader(s), 0);
    }
    EXPECT_EQ(app->GetRawWidth(placeholder), 1280);
    EXPECT_EQ(app->GetRawHeight(placeholder), 720);
    EXPECT_EQ(app->GetRawLength(placeholder), 50);
    EXPECT_EQ(app->GetShotReaderType(placeholder), 'e');
    EXPECT_EQ(app->ShotHasReader(placeholder), 1);

    // Outside the table.
    EXPECT_EQ(app->GetRawWidth(7), 0);
    EXPECT_EQ(app->GetRawLength(-1), 0);
    EXPECT_EQ(app->ValidateShot(9, 0), 0);
    Tab<char> flags;
    // The marker shows that a call for a shot outside the table returns 0 and leaves the caller's
    // flags untouched.
    flags.Append('x');
    EXPECT_EQ(app->GetShotCached(9, flags), 0);
    EXPECT_EQ(flags.Count(), 1);

    // Frames of a shot without footage: the empty 1920 x 1080 image.
    int w = 0, h = 0;
    app->GetDim(missing, w, h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    EXPECT_EQ(app->GetWidth(missing), 1920);
    EXPECT_EQ(app->GetHeight(missing), 1080);
    EXPECT_DOUBLE_EQ(app->GetShotPixAspect(missing), 16.0 / 9.0 * 1080 / 1920);
    // The borrowed buffer is given back with OptRelease, so its width is read before that.
    ImgBuffer* img = app->BorrowImage(missing, 3, 0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->Wid(), 1920);
    img->OptRelease();
    // Alpha inside the image depends on preference 403: it is 0 when the low 24 bits of that
    // colour are all zero, otherwise 1. The point at x = 1.5 lies outside the -1 to 1 image and
    // gives 0 either way.
    double inside = (ColorPref(403) & 0xFFFFFF) ? 1.0 : 0.0;
    EXPECT_EQ(app->FetchAlpha(missing, 0, PoinT(0, 0)), inside);
    EXPECT_EQ(app->FetchAlpha(missing, 0, PoinT(1.5, 0)), 0.0);
    DRect roi;
    app->GetShotROI(missing, 0, roi);
    // Across the width, 2 units cover 1920 pixels, so half a pixel is 1/1920. The region runs from
    // the centre of the first pixel to the centre of the last.
    EXPECT_DOUBLE_EQ(roi.left, -1 + 1.0 / 1920);
    EXPECT_DOUBLE_EQ(roi.top, -1 + 1.0 / 1080);
    EXPECT_DOUBLE_EQ(roi.right, 1 - 1.0 / 1920);
    EXPECT_DOUBLE_EQ(roi.bottom, 1 - 1.0 / 1080);
    // Frames 0 and 3 were prepared and cached; the flags run to the last one.
    EXPECT_EQ(app->GetShotCached(missing, flags), 4);
    ASSERT_EQ(flags.Count(), 4);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(flags[3], 1);
}

TEST_F(ShotCacheTableTest, MissingFileKeepsItsRememberedSize) {
    ShInt s = AddBareShot(*app, dir.file("gone.dpx").c_str(), 40);
    app->SetShotSavedWidth(s, 2048);
    app->SetShotSavedHeight(s, 858);
    SetPrefI(485, 1);
    app->ReloadShots();
    EXPECT_EQ(app->GetRawWidth(s), 2048);
    EXPECT_EQ(app->GetRawHeight(s), 858);
    EXPECT_EQ(app->GetRawLength(s), 40);
    SetPrefI(485, 0);
    // FlushShot rebuilds the entry at once, without ReloadShots, and the new entry ignores the
    // remembered 2048 because preference 485 is now 0.
    app->FlushShot(s);
    EXPECT_EQ(app->GetRawWidth(s), 1920);
}

TEST_F(ShotCacheTableTest, FlushShotAndFlushShots) {
    AddBareShot(*app, File("a.dpx").c_str(), 10);
    AddBareShot(*app, File("b.dpx").c_str(), 10);
    app->ReloadShots();
    ShotCache* b = app->GetShotCache(1);
    // Flushing one shot replaces its entry immediately and keeps the others. FlushShots instead
    // leaves the table empty until the next ReloadShots.
    app->FlushShot(0);
    EXPECT_NE(app->GetShotCache(0), nullptr);
    EXPECT_EQ(app->GetShotCache(1), b);
    EXPECT_EQ(app->ShotHasReader(0), 1);
    app->FlushShot(5);  // outside the table: nothing
    app->FlushShots();
    EXPECT_EQ(app->NShotCache(), 0);
    EXPECT_EQ(app->GetShotCache(0), nullptr);
    // Shots deleted from the store leave the table on the next reload.
    app->ReloadShots();
    app->Delete(1, kClassShot, 0);
    app->ReloadShots();
    EXPECT_EQ(app->NShotCache(), 1);
}

}  // namespace
