// The frame description: what it reads at a frame, its fields, its copies
// and references, and which changes keep two descriptions equivalent.
#include "engine/images/frame_desc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/prefs/prefs.h"
#include "engine/prep/color_map.h"
#include "engine/prep/color_map_manager.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

// Modes 1 and 2 pack two fields into each source frame, so the source is index / 2 and the field
// comes from the index parity, with mode 2 reversing the order: index 7 gives frame 3 in both, but
// field 1 in mode 1 and field 0 in mode 2. In modes 0, 3 and 4 the index is itself the source, and
// only mode 4 reports field 1 here.
TEST(WhichFieldDesc, FieldAndSourceByMode) {
    struct Row {
        int mode, index, field, source;
    };
    const Row rows[] = {
        {1, 7, 1, 3}, {2, 7, 0, 3}, {4, 7, 1, 7}, {0, 7, 0, 7}, {3, 7, 0, 7}, {1, 6, 0, 3}, {2, 6, 1, 3},
    };
    for (const Row& r : rows) {
        int src = -1;
        EXPECT_EQ(WhichFieldDesc(r.index, r.mode, &src), r.field) << r.mode;
        EXPECT_EQ(src, r.source) << r.mode;
        // The source pointer is optional; passing null must not alter the field returned.
        EXPECT_EQ(WhichFieldDesc(r.index, r.mode, nullptr), r.field);
    }
}

// Pins the global raw_caching to 0 for each test and puts the old value back afterwards, so a test
// that turns it on cannot influence the next one.
class FrameDescTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        savedRaw = raw_caching;
        raw_caching = 0;
    }
    void TearDown() override {
        raw_caching = savedRaw;
        FreshSceneTest::TearDown();
    }
    // Both descriptions of source frame 2 (index 4 or 5 in the field modes).
    int Equiv(const std::function<void()>& change, int interlaceA, int interlaceB) {
        // Modes 1 and 2 halve the index, so 4 lands on frame 2; in the other modes 2 is already
        // the frame.
        auto index = [](int mode) { return mode == 1 || mode == 2 ? 4 : 2; };
        app->SetShotIntlc(0, interlaceA);
        FrameDesc a(*app, 0, index(interlaceA), kFrameDescFull);
        change();
        app->SetShotIntlc(0, interlaceB);
        FrameDesc b(*app, 0, index(interlaceB), kFrameDescFull);
        EXPECT_EQ(a.frame, 2);
        EXPECT_EQ(b.frame, 2);
        return a.Equiv(b);
    }
    int savedRaw = 0;
};

TEST_F(FrameDescTest, ReadsTheShotAtTheSourceFrame) {
    app->SetShotIntlc(0, 1);
    // The parameters are keyed at 3, the source frame of index 7 in mode 1, not at the index
    // itself.
    app->SetShotPreHue(0, 3, 30);
    app->SetShotPreBlur(0, 3, -2);  // clamped to 0
    app->SetShotPreEccentricity(0, 3, -2);
    FrameDesc d(*app, 0, 7, kFrameDescFull);
    EXPECT_EQ(d.frame, 3);
    EXPECT_EQ(d.fieldCount, 2);
    EXPECT_EQ(d.hue, 30);
    EXPECT_EQ(d.blur, 0);
    // The square keeps the sign of the eccentricity: -2 becomes -4, not 4.
    EXPECT_EQ(d.eccSquare, -4);
    EXPECT_EQ(d.needsWarp, 0);  // eccentricity alone does not ask for a warp
    EXPECT_EQ(d.outWidth, 0);
    EXPECT_EQ(d.outAspect, app->GetShotAspect(0));
    EXPECT_EQ(d.roi.right, 1);

    // With 0x80 set, the output width and aspect come from the stabiliser settings; before this
    // the width stayed 0 and the aspect was the shot's own.
    app->SetGyroMode(0, 0x80);
    app->SetGyroOutHRes(0, 640);
    FrameDesc r(*app, 0, 7, kFrameDescFull);
    EXPECT_EQ(r.outWidth, 640);
    EXPECT_EQ(r.outAspect, app->GetGyroOutAspect(0));
    // Without raw caching every kind is the complete description.
    FrameDesc raw(*app, 0, 7, kFrameDescRaw), prep(*app, 0, 7, kFrameDescPrepare);
    EXPECT_EQ(raw.Equiv(r), 1);
    EXPECT_EQ(prep.Equiv(r), 1);
    EXPECT_EQ(raw.hue, 30);
}

TEST_F(FrameDescTest, StabiliserFields) {
    app->SetGyroFixRotate(0, 4, 0.2);  // not neutral: bit 1
    FrameDesc d(*app, 0, 4, kFrameDescFull);
    EXPECT_EQ(d.adjustFlags, 2);
    EXPECT_EQ(d.firstField.fixRotate, 0.2);
    // Scale and field of view were never set, so these are the neutral defaults: 1, and pi/4
    // radians (45 degrees).
    EXPECT_EQ(d.secondField.fixScale, 1);
    EXPECT_EQ(d.secondField.fixFOV, 0.7853981633974483);

    Tab<Vector> track;
    track.SetCount(10);
    // Each sample's x is 0.01 times its index, so the value found in a description tells which
    // index was read.
    for (int f = 0; f < 10; f++) track[f] = Vector(0.01 * f, 0, 0);
    app->SetGyroTrack(0, 0, track, 0, 9);
    app->SetGyroTrack(1, 0, track, 0, 9);
    app->SetGyroMode(0, 0x21);
    app->SetShotIntlc(0, 2);
    FrameDesc e(*app, 0, 4, kFrameDescFull);
    // Bit 1 remains from the rotation set above, and the stabiliser mode now adds bit 0: 2 + 1 =
    // 3.
    EXPECT_EQ(e.adjustFlags, 3);
    EXPECT_EQ(e.stabModeFlag, 1);
    EXPECT_DOUBLE_EQ(e.secondField.track0.x, 0.04);  // mode 2: the second field at 2f
    EXPECT_DOUBLE_EQ(e.firstField.track0.x, 0.05);
    FrameDesc copy(e);
    EXPECT_EQ(copy.Equiv(e), 1);
    // Index 5 is the first field's sample for source frame 2 in mode 2; a difference in that one
    // field is enough to break equivalence.
    app->SetGyroTrack(1, 0, 5, Vector(1, 1, 1));
    FrameDesc moved(*app, 0, 4, kFrameDescFull);
    EXPECT_EQ(moved.Equiv(e), 0);
}

// The equivalence rules, each as a change made between two descriptions.
TEST_F(FrameDescTest, EquivalenceTable) {
    struct Row {
        const char* name;
        std::function<void(CvxI*)> setup;   // before both descriptions
        std::function<void(CvxI*)> change;  // between them
        int interlaceA, interlaceB, equiv;
    };
    auto none = [](CvxI*) {};
    // Changing between progressive and mode 1 or 2 is harmless until something such as blur or
    // padding is active, whereas modes 3 and 4 differ even with no edit. Likewise an aspect change
    // counts only once blur, a lens or a stabiliser adjustment depends on it.
    const Row rows[] = {
        {"nothing", none, none, 0, 0, 1},
        {"fields 1 against 2", none, none, 1, 2, 1},
        {"progressive against fields, nothing active", none, none, 0, 1, 1},
        {"progressive against fields, blur active", [](CvxI* a) { a->SetShotPreBlur(0, 2, 1); }, none, 0, 1,
         0},
        {"progressive against fields, pad active",
         [](CvxI* a) {
             DRect p;
             p.left = 0.1;
             a->SetShotPrePad(0, p);
         },
         none, 0, 1, 0},
        {"fields against progressive", none, none, 1, 0, 1},
        {"first fields against progressive", none, none, 3, 0, 0},
        {"second against first fields", none, none, 4, 3, 0},
        {"aspect alone", none, [](CvxI* a) { a->SetShotAspect(0, 2.35); }, 0, 0, 1},
        {"aspect with blur", [](CvxI* a) { a->SetShotPreBlur(0, 2, 1); },
         [](CvxI* a) { a->SetShotAspect(0, 2.35); }, 0, 0, 0},
        {"aspect with a lens", [](CvxI* a) { a->SetShotPreDistort(0, 2, 0.01); },
         [](CvxI* a) { a->SetShotAspect(0, 2.35); }, 0, 0, 0},
        {"source aspect with a stabiliser adjustment", [](CvxI* a) { a->SetGyroFixScale(0, 2, 1.2); },
         [](CvxI* a) { a->SetShotSrcAspect(0, 1.5); }, 0, 0, 0},
        {"hue", none, [](CvxI* a) { a->SetShotPreHue(0, 2, 5); }, 0, 0, 0},
        {"exposure", none, [](CvxI* a) { a->SetShotPreExposure(0, 2, 1); }, 0, 0, 0},
        {"squeeze", none, [](CvxI* a) { a->SetShotSqueeze(0, 2); }, 0, 0, 0},
        {"range adjust", none, [](CvxI* a) { a->SetShotRangeAdjust(0, 0.5); }, 0, 0, 0},
        {"lens type", none, [](CvxI* a) { a->ChangeShotPreLensType(0, 2); }, 0, 0, 0},
        {"advanced parameter", [](CvxI* a) { a->ChangeShotPreLensType(0, 2); },
         [](CvxI* a) { a->SetShotPreAdvLensParm(0, 0, 2, 0.3); }, 0, 0, 0},
        {"back plate without a preset", none, [](CvxI* a) { a->SetShotBackPlateWidth(0, 12); }, 0, 0, 1},
        {"stabiliser output size", none, [](CvxI* a) { a->SetGyroMode(0, 0x80); }, 0, 0, 0},
        {"fix field of view alone", none, [](CvxI* a) { a->SetGyroFixFOV(0, 2, 1.0); }, 0, 0, 1},
        {"curves", none, [](CvxI* a) { a->SetShotPreKurveMode(0, 1); }, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Setup, change and interlace edits all fall between Begin and Accept, so a single undo
        // clears the row. Blur left over from one row would otherwise turn the "aspect alone"
        // result from 1 to 0.
        app->Begin();
        r.setup(app);
        EXPECT_EQ(Equiv([&] { r.change(app); }, r.interlaceA, r.interlaceB), r.equiv);
        app->Accept("case");
        app->UndoScene(0);
    }
}

TEST_F(FrameDescTest, RawKindCarriesNoPreparation) {
    raw_caching = 1;
    FrameDesc raw(*app, 0, 4, kFrameDescRaw), full(*app, 0, 4, kFrameDescFull);
    // These edits touch only preparation settings at the described frame, so the full description
    // must change while the raw one stays equivalent and reports neutral values.
    app->SetShotPreHue(0, 4, 40);
    app->SetShotPreDistort(0, 4, 0.1);
    app->SetShotPreKurveMode(0, 3);
    app->SetGyroFixScale(0, 4, 1.5);
    FrameDesc raw2(*app, 0, 4, kFrameDescRaw), full2(*app, 0, 4, kFrameDescFull);
    EXPECT_EQ(raw.Equiv(raw2), 1);
    EXPECT_EQ(full.Equiv(full2), 0);
    EXPECT_EQ(raw2.hue, 0);
    EXPECT_EQ(raw2.kurveMode, 0);
    EXPECT_EQ(raw2.adjustFlags, 0);
}

// The description holds a reference on its lookup table; copies add one.
TEST_F(FrameDescTest, ColourMapReferences) {
    // The manager's own first folder: an earlier test may have set the user folder.
    Tab<RString*> folders;
    ColorMapManager::ColorMapFolders(folders);
    ASSERT_GT(folders.Count(), 0);
    // The name is copied first because the strings in the list belong to the caller and are
    // deleted next.
    const std::string folder(*folders[0]);
    for (RString* f : folders) delete f;
    ColorMapManager* saved = colormap_manager;
    ColorMapManager manager;
    // The local manager takes the global's place so that the table loaded here stays out of the
    // shared one.
    colormap_manager = &manager;
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/look.cube";
    std::string text = "LUT_3D_SIZE 2\n";
    // A cube of size 2 needs 2 x 2 x 2 = 8 entries.
    for (int i = 0; i < 8; i++) text += "0.5 0.5 0.5\n";
    corvex::test::WriteFile(path, text);
    app->SetShotPreColorMapName(0, path.c_str());
    {
        FrameDesc d(*app, 0, 2, kFrameDescFull);
        ASSERT_TRUE(d.colorMap);
        // One reference is the manager's and one is d's; the copy below makes it three.
        EXPECT_EQ(d.colorMap->refCount, 2);
        FrameDesc copy(d);
        EXPECT_EQ(d.colorMap->refCount, 3);
        EXPECT_EQ(copy.Equiv(d), 1);
        // A reread makes another map: no longer the same table.
        manager.UpdateColorMap(path.c_str());
        FrameDesc later(*app, 0, 2, kFrameDescFull);
        // The file's contents have not changed, so equivalence goes by which table object is held,
        // not by its values.
        EXPECT_EQ(later.Equiv(d), 0);
        // The manager has let go of the old map, leaving d and copy as its holders, while later
        // refers to the new one.
        EXPECT_EQ(d.colorMap->refCount, 2);
    }
    // The inner block has already destroyed the descriptions, so their references are released
    // before the local manager goes away.
    colormap_manager = saved;
}

}  // namespace
