// The shot settings dialog: the look at a shot's images with its aspect,
// squeeze and 360VR rules, the memory description, both panels driven
// through the test window layer, and the image-format presets with their file.

#include "engine/ui/shot_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/images/img_kinds.h"
#include "engine/images/ram_manager.h"
#include "engine/platform/loggia.h"
#include "engine/platform/rect.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/platform/window_geometry.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/butt.h"
#include "engine/ui/spinner.h"
#include "engine/ui/vu_cache.h"
#include "testsupport/bare_scene.h"
#include "testsupport/recording_log.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::ScriptedMessage;
using corvex::test::TestWindows;

constexpr UINT kCommand = 273;
// Packs a control id into the low 16 bits and a notification code into the bits above, so Cmd(5,
// 1) is 65541. The id must lie in 0 to 65535, or it spills into the code.
constexpr WPARAM Cmd(int id, int code = 0) { return WPARAM(id) | (WPARAM(code) << 16); }

// SetUp puts each of these ids into both panel templates, and the beforeInit hook then hangs a
// Spinner object on each window. A spinner id left out here gets neither the window nor the object
// from this fixture.
const int kSpinnerIds[] = {kSdRate,         kSdAspect,     kSdPixelAspect, kSdSqueeze,
                           kSdSensorAspect, kSdPlateWidth, kSdPlateHeight, kSdRangeAdjust,
                           kSdStart,        kSdEnd,        kSdTimeShift,   kSdRolling};
const int kButtIds[] = {kSdRate24, kSdRate25, kSdRate2997, kSdRate23976, kSdPlateUnits, kSdStereo};
// These get a bare window and no Butt object, so tests read them through the dialog-item calls.
// The last two ids end the panel: the tests send 1 for OK and 2 for cancel.
const int kButtonIds[] = {kSdProgressive,
                          kSdInterlaceEven,
                          kSdInterlaceOdd,
                          kSdFirstFields,
                          kSdSecondFields,
                          kSdAspect43,
                          kSdAspect169,
                          kSdAspect235,
                          kSdSquarePixels,
                          kSdPixelAspect2,
                          kSdProc8,
                          kSdProc16,
                          kSdProcHalf,
                          kSdProcFloat,
                          kSdStore8,
                          kSdStore16,
                          kSdStoreHalf,
                          kSdStoreFloat,
                          kSdKeepAlpha,
                          kSdMatchFrames,
                          kSdRollingEnable,
                          kSdPrepare,
                          kSdSeparateAlpha,
                          kSdMore,
                          1,
                          2};
const int kListIds[] = {kSdHiRez, kSdVRMode, kSdPresets, kSdRateList, kSdBitsList};

// Fixture that runs the real dialog code against TestWindows instead of a desktop. A test makes a
// shot with Shot or Named, lets a ShotDialog look at its images, and then opens a panel through
// Run. Control objects belong to the fixture, not to the panel, so a test can still read them
// after the panel has closed.
class ShotDialogTest : public corvex::test::FreshSceneTest {
protected:
    // The order matters for the presets: the variable must name the new file before
    // ForgetShotPresets drops what an earlier test loaded, so that the next load reads this test's
    // path. The file does not exist yet, so a test begins without saved presets.
    void SetUp() override {
        FreshSceneTest::SetUp();
        presetFile = dir.file("shotpreset.txt");
        setenv("CORVEX_SHOT_PRESETS", presetFile.c_str(), 1);
        ForgetShotPresets();
        // In both preferences -1 means the question is still open, 1 is a kept Yes and 0 a kept
        // No. Starting from -1 lets a look ask, whatever was answered before.
        SetPrefI(kPrefShotAutoSqueeze, -1);
        SetPrefI(kPrefShotAutoVR, -1);
        for (int tmpl : {kShotDialogFull, kShotDialogSimple}) {
            // The reference is needed: the loop fills the template stored in the test layer, where
            // a copy would be filled and lost. Both panels get the same full set of controls, so
            // one beforeInit hook serves both.
            auto& controls = windows.templates[uintptr_t(tmpl)].controls;
            for (int id : kSpinnerIds) controls.push_back({id, "Spinner"});
            for (int id : kButtIds) controls.push_back({id, "Button"});
            for (int id : kButtonIds) controls.push_back({id, "Button"});
            for (int id : kListIds) controls.push_back({id, "ComboBox"});
            controls.push_back({kSdMemory, "Static"});
        }
        // The name prompt has a single edit field. Its id tells the prompt from a panel in the
        // hooks below, as no panel template has it.
        windows.templates[uintptr_t(kShotPresetNameTemplate)].controls = {{kSdPresetName, "Edit"}};
        // What the real controls' window classes make.
        windows.beforeInit = [this](HWND d) {
            // The name prompt has no spinners or butts to equip, so it leaves here. It is also
            // kept out of dialogs, which lets dialogs.back() mean the newest panel even when a
            // prompt was opened later.
            if (GetDlgItem(d, kSdPresetName)) return;
            for (int id : kSpinnerIds) {
                HWND c = GetDlgItem(d, id);
                // The window holds just a raw pointer in its user data, while the vector owns the
                // object. Being on the heap, a Spinner keeps its address when the vector grows for
                // the next control or the next panel.
                spinners.push_back(std::make_unique<Spinner>(c));
                SetWindowLongPtr(c, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(spinners.back().get()));
            }
            for (int id : kButtIds) {
                HWND c = GetDlgItem(d, id);
                butts.push_back(std::make_unique<Butt>(c));
                SetWindowLongPtr(c, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(butts.back().get()));
            }
            dialogs.push_back(d);
        };
    }
    // Drops the loaded presets and the path, so neither reaches the next test, and leaves the base
    // class for last, the reverse of SetUp.
    void TearDown() override {
        ForgetShotPresets();
        unsetenv("CORVEX_SHOT_PRESETS");
        FreshSceneTest::TearDown();
    }

    // The new scene's shot on a placeholder that needs no file: width x
    // height, the reader's aspect (negative: a pixel aspect), frames at 24 fps.
    ShInt Shot(int width, int height, const char* aspect, int frames) {
        // The settings travel in the name itself: Shot(2048, 1152, "2", 10) gives
        // "empty_shot_2048_1152_2_10_24". The aspect is passed as text so that it stands in the
        // name exactly as the test wrote it.
        char name[128];
        std::snprintf(name, sizeof name, "empty_shot_%d_%d_%s_%d_24", width, height, aspect, frames);
        return Named(name, frames);
    }
    // The new scene's shot on the named images, its settings back to a new shot's.
    ShInt Named(const std::string& name, int frames) {
        // Each call takes over shot 0, so the cases of a loop share one shot, and a dialog made
        // for an earlier case sees the new images too. That is why settings a case may have
        // changed are put back one by one before ReloadShots. Start, rate and reference aspect are
        // not put back here; tests get them from LookAtFrame(1).
        const ShInt s = 0;
        app->SetShotName(s, name.c_str());
        app->SetShotFrameCount(s, frames);
        app->SetShotIntlc(s, 0);
        app->SetShotSqueeze(s, 1);
        app->SetShotPreVRMode(s, 0);
        app->SetShotStereo(s, 0);
        app->SetShotKeepAlpha(s, 0);
        app->SetShotEnableRolling(s, 0);
        app->ReloadShots();
        return s;
    }

    // Runs the dialog on the panel with the script, then during (while it is
    // open), then destroys it as the window layer would; returns its result.
    int Run(ShotDialog& sd, int full, std::vector<ScriptedMessage> script,
            std::function<void(HWND)> during = nullptr) {
        // The script is played to the panel first and during is called after it, with the panel
        // still open. A script that ends the panel leaves its result in r; one that runs out gives
        // the test layer's own value instead.
        windows.script.assign(script.begin(), script.end());
        windows.afterScript = during;
        // Remembers how many panels there were, since a run might end without making a new one.
        // Without the comparison below, the panel of an earlier run would get WM_DESTROY a second
        // time.
        const size_t made = dialogs.size();
        const int r = RunShotDialog(sd, nullptr, full);
        windows.afterScript = nullptr;
        // Closing work such as storing the window's place hangs on this message, so tests that
        // look at what a closed panel left behind depend on it.
        if (dialogs.size() > made) ShotInfoDlgProc(dialogs.back(), WM_DESTROY, 0, 0);
        return r;
    }

    // Step 0 is the newest undo step. With nothing to undo the result is an empty string, so a
    // comparison with an expected name fails plainly.
    std::string LastUndo() {
        RString name;
        return app->UndoType(name, 0) ? std::string(static_cast<const char*>(name)) : std::string();
    }

    corvex::test::TempDir dir;
    // The path that CORVEX_SHOT_PRESETS holds during a test. Nothing is there until a test saves a
    // preset.
    std::string presetFile;
    TestWindows windows;
    // Declared after windows, so these objects are destroyed before the window layer whose windows
    // point to them.
    std::vector<std::unique_ptr<Spinner>> spinners;
    std::vector<std::unique_ptr<Butt>> butts;
    // Panels in the order they were opened, name prompts left out; back() is the panel of the
    // latest Run.
    std::vector<HWND> dialogs;
};

// ---------------------------------------------------------------- the look

TEST_F(ShotDialogTest, FreshLookSetsRangeRateAndReferenceAspect) {
    struct Case {
        int width, height;
        const char* aspect;
        double refAspect;
    };
    // The "-1" gives square pixels, yet the first three sizes must get a standard aspect instead
    // of width over height: 1440 x 1080 is 1.333 by its pixels and becomes 16/9, 720 x 480 is 1.5
    // and 720 x 576 is 1.25, and both become 4/3. The last two keep their own ratio.
    for (const Case& c : {Case{1440, 1080, "-1", 16.0 / 9.0}, Case{720, 480, "-1", 4.0 / 3.0},
                          Case{720, 576, "-1", 4.0 / 3.0}, Case{1920, 1080, "-1", 1920.0 / 1080.0},
                          Case{1280, 720, "-1", 1280.0 / 720.0}}) {
        // The box texts pile up over the test, so they are emptied for each case to make the count
        // below that of one look.
        windows.boxTexts.clear();
        const ShInt s = Shot(c.width, c.height, c.aspect, 30);
        ShotDialog sd(app, s);
        // The checks below mean nothing without a look that worked. The ASSERT leaves the whole
        // test, not just this case, so later cases are then not tried.
        ASSERT_EQ(sd.LookAtFrame(1), 1) << c.width;
        EXPECT_NEAR(app->GetShotRefAspect(s), c.refAspect, 1e-12) << c.width << "x" << c.height;
        EXPECT_EQ(app->GetShotStart(s), 0);
        // Frames count from 0, so 30 images end at 29.
        EXPECT_EQ(app->GetShotEnd(s), 29);
        EXPECT_EQ(app->GetShotRate(s), 24);
        EXPECT_EQ(sd.imageCount, 30);
        EXPECT_EQ(sd.rawWidth, c.width);
        EXPECT_EQ(sd.rawHeight, c.height);
        EXPECT_EQ(sd.aspectWidth, c.width);
        EXPECT_EQ(sd.outputWidth, c.width);
        EXPECT_EQ(sd.sourcePixelType, 0);
        // Only 1440 x 1080 at 16/9 has pixels off square (4/3) and is wider
        // than 1000: asked about the squeeze, unanswered, nothing applied.
        EXPECT_EQ(windows.boxTexts.size(), c.width == 1440 ? 1u : 0u) << c.width;
        EXPECT_EQ(app->GetShotSqueeze(s), 1) << c.width;
    }
}

TEST_F(ShotDialogTest, SqueezeAndVRQuestionsKeepOnlyRealAnswers) {
    struct Case {
        int width, height;
        // "2" is the aspect of the whole image, which makes the pixels of 2048 x 1152 non-square.
        // "-1" is a pixel aspect, so 4000 x 2000 has square pixels in a 2:1 image and leads to the
        // 360VR question instead.
        const char* aspect;
        std::vector<int> answers;
        int asked;       // questions shown
        double squeeze;  // after the look
        int vrMode;
        int squeezePref, vrPref;
    };
    // Pixel aspect is image aspect times height over width. It is also the squeeze that makes the
    // pixels square, which is why a Yes stores this number.
    const double p = 2.0 * 1152 / 2048;  // 1.125
    for (const Case& c : {
             // Answer 6 is Yes and 7 is No: 6 applies the squeeze and keeps 1 in the preference,
             // while 7 leaves the squeeze at 1 and keeps 0. In both cases the other question's
             // preference must stay at -1.
             Case{2048, 1152, "2", {6}, 1, p, 0, 1, -1},
             Case{2048, 1152, "2", {7}, 1, 1, 0, 0, -1},
             // No box could be shown: no answer is recorded and nothing applied.
             Case{2048, 1152, "2", {}, 1, 1, 0, -1, -1},
             // Not wider than 1000 pixels: never asked.
             Case{960, 540, "2", {}, 0, 1, 0, -1, -1},
             Case{4000, 2000, "-1", {6}, 1, 1, 1, -1, 1},
             Case{4000, 2000, "-1", {7}, 1, 1, 0, -1, 0},
             Case{4000, 2000, "-1", {}, 1, 1, 0, -1, -1},
         }) {
        // An answer kept by the case before would decide this one without a box, so both questions
        // are opened again.
        SetPrefI(kPrefShotAutoSqueeze, -1);
        SetPrefI(kPrefShotAutoVR, -1);
        windows.boxTexts.clear();
        windows.boxAnswers.assign(c.answers.begin(), c.answers.end());
        const ShInt s = Shot(c.width, c.height, c.aspect, 10);
        ShotDialog sd(app, s);
        ASSERT_EQ(sd.LookAtFrame(1), 1);
        EXPECT_EQ(int(windows.boxTexts.size()), c.asked) << c.width;
        EXPECT_NEAR(app->GetShotSqueeze(s), c.squeeze, 1e-12) << c.width;
        EXPECT_EQ(app->GetShotPreVRMode(s), c.vrMode) << c.width;
        EXPECT_EQ(PrefI(kPrefShotAutoSqueeze), c.squeezePref) << c.width;
        EXPECT_EQ(PrefI(kPrefShotAutoVR), c.vrPref) << c.width;
    }
    // The texts as asked.
    SetPrefI(kPrefShotAutoSqueeze, -1);
    windows.boxTexts.clear();
    // The last case left no answers waiting, so this look and the 360VR one below show their box,
    // get no answer and leave the preferences open. Only the wording is of interest here.
    ShotDialog sd(app, Shot(2048, 1152, "2", 10));
    sd.LookAtFrame(1);
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    // rfind with position 0 finds the text only at the very start, so this checks a beginning and
    // leaves the rest of the message free. The aspect 1.125 is held exactly in a double, so two
    // decimals are a tie, which goes to the even digit: 1.12 and not 1.13.
    EXPECT_EQ(
        windows.boxTexts[0].rfind("The pixel aspect ratio is 1.12. When shots with non-square pixels", 0), 0u)
        << windows.boxTexts[0];
    SetPrefI(kPrefShotAutoVR, -1);
    windows.boxTexts.clear();
    ShotDialog vr(app, Shot(4000, 2000, "-1", 10));
    vr.LookAtFrame(1);
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(windows.boxTexts[0], kVRQuestion);
    EXPECT_STREQ(kVRQuestion,
                 "Is this a 360VR shot? This will be saved as an Image Input preference for future 2:1 "
                 "horizontal:vertical resolution shots.");

    // A kept Yes applies without asking again.
    SetPrefI(kPrefShotAutoSqueeze, 1);
    windows.boxTexts.clear();
    const ShInt s = Shot(2048, 1152, "2", 10);
    ShotDialog again(app, s);
    again.LookAtFrame(1);
    EXPECT_TRUE(windows.boxTexts.empty());
    EXPECT_NEAR(app->GetShotSqueeze(s), p, 1e-12);
}

// Real image files written by ImageMagick: a numbered 8-bit BMP sequence, a
// 16-bit SGI image and a TGA with alpha.
TEST_F(ShotDialogTest, LookAtRealImages) {
    const std::string convert = "convert -size ";
    // The arguments start with the size, as the command ends in "-size ". A call counts as done
    // when the shell returns 0. Because made stands before && each time, no further image is tried
    // once one has failed, and the test is then skipped instead of failing.
    auto make = [&](const std::string& args) {
        return corvex::test::RunCommand(convert + args + " 2>/dev/null") == 0;
    };
    bool made = true;
    for (int i = 1; i <= 5; i++)
        made = made && make("64x48 xc:gray50 '" + dir.file("plate.000" + std::to_string(i) + ".bmp") + "'");
    made = made &&
           make("40x30 xc:'rgb(10%,20%,30%)' -depth 16 -compress None '" + dir.file("deep.0001.sgi") + "'");
    made = made && make("40x30 xc:'rgba(10,20,30,0.5)' -depth 8 '" + dir.file("matte.0001.tga") + "'");
    if (!made) GTEST_SKIP() << "ImageMagick's convert is not available";

    struct Case {
        const char* file;
        // pixelType tells the depth stored in the file: 0 for the 8-bit files and 1 for the 16-bit
        // one. It is separate from the type the shot is processed in, which sets the byte count.
        int width, height, frames, pixelType;
        bool alpha;
        int pixelBytes;  // 8 bits a channel: the shot's processing type
    };
    // The byte counts follow the processing type, 8 bits for each of three channels, whatever the
    // file holds: the 16-bit image counts 40 x 30 x 3 = 3600 bytes, not 7200.
    for (const Case& c : {Case{"plate.0001.bmp", 64, 48, 5, 0, false, 64 * 48 * 3},
                          Case{"deep.0001.sgi", 40, 30, 1, 1, false, 40 * 30 * 3},
                          Case{"matte.0001.tga", 40, 30, 1, 0, true, 40 * 30 * 3}}) {
        // The frame count of 1 is just a start value. For the BMP files the look must find all
        // five numbered images itself and move the end frame to 4.
        const ShInt s = Named(dir.file(c.file), 1);
        ShotDialog sd(app, s);
        ASSERT_EQ(sd.LookAtFrame(1), 1) << c.file;
        EXPECT_EQ(sd.imageCount, c.frames) << c.file;
        EXPECT_EQ(app->GetShotEnd(s), c.frames - 1) << c.file;
        EXPECT_EQ(sd.rawWidth, c.width) << c.file;
        EXPECT_EQ(sd.rawHeight, c.height) << c.file;
        EXPECT_EQ(sd.outputWidth, c.width) << c.file;
        EXPECT_EQ(sd.sourcePixelType, c.pixelType) << c.file;
        EXPECT_EQ(sd.bytesPerImage, c.pixelBytes) << c.file;
        // The alpha plane is counted at one byte a pixel, 1200 for the TGA, even while the shot
        // does not keep it. Only bytesPerImage depends on keeping.
        EXPECT_EQ(sd.alphaBytesPerImage, c.alpha ? c.width * c.height : 0) << c.file;
        // Keeping the alpha makes the shot load it: its plane is counted.
        const int plain = sd.bytesPerImage;
        // For the TGA this goes from 3600 to 3600 + 1200 = 4800. The other two files have no
        // alpha, so their count must stay the same even with the setting on.
        app->SetShotKeepAlpha(s, 1);
        ASSERT_EQ(sd.LookAtFrame(0), 1);
        EXPECT_EQ(sd.bytesPerImage, plain + sd.alphaBytesPerImage) << c.file;
        // A stereo shot counts both eyes.
        app->SetShotStereo(s, 1);
        ASSERT_EQ(sd.LookAtFrame(0), 1);
        // By now alphaBytesPerImage covers both eyes as well, hence the half: for the TGA it is
        // 2400, and 2 x (3600 + 1200) = 9600.
        EXPECT_EQ(sd.bytesPerImage, 2 * (plain + sd.alphaBytesPerImage / 2)) << c.file;
        app->SetShotStereo(s, 0);
        app->SetShotKeepAlpha(s, 0);
    }
}

TEST(ShotDialogText, StarIfEqualMarksOnlyTheMatch) {
    TestWindows windows;
    HWND d = windows.MakeWindow("TestDialog", nullptr);
    HWND item = windows.MakeWindow("Button", d, 0, RECT{0, 0, 80, 20}, 7);
    ASSERT_NE(item, nullptr);
    struct Case {
        const char* before;
        int value;
        const char* after;
    };
    // The value is compared with 1 in each case. A match ends with exactly one star, whether or
    // not one was there, and no match takes an old star away. Empty text stays empty even on a
    // match, and a lone star becomes empty text.
    for (const Case& c :
         {Case{"16 bit", 1, "16 bit*"}, Case{"16 bit*", 1, "16 bit*"}, Case{"16 bit*", 0, "16 bit"},
          Case{"16 bit", 0, "16 bit"}, Case{"", 1, ""}, Case{"*", 0, ""}}) {
        SetDlgItemText(d, 7, c.before);
        StarIfEqual(d, 7, c.value, 1);
        char text[64];
        GetDlgItemText(d, 7, text, sizeof text);
        EXPECT_STREQ(text, c.after) << c.before << " " << c.value;
    }
}

TEST(ShotPreferenceRule, LibraryWithoutBoxesLeavesTheQuestionOpen) {
    // This test has no fixture, and so neither a fresh scene nor a window layer; the preferences
    // have to be put in a known state by hand.
    ResetPrefs(0);
    SetPrefI(kPrefShotAutoSqueeze, -1);
    // 0 is what a kept No returns as well, so the caller simply does not apply anything. The
    // difference shows in the preference: it stays at -1, and the question can still be asked
    // later.
    EXPECT_EQ(AskShotPreference(kPrefShotAutoSqueeze, "?", nullptr), 0);
    EXPECT_EQ(PrefI(kPrefShotAutoSqueeze), -1);
    SetPrefI(kPrefShotAutoSqueeze, 1);
    EXPECT_EQ(AskShotPreference(kPrefShotAutoSqueeze, "?", nullptr), 1);
    SetPrefI(kPrefShotAutoSqueeze, 0);
    EXPECT_EQ(AskShotPreference(kPrefShotAutoSqueeze, "?", nullptr), 0);
    // A squeeze is wanted for non-square pixels in an image wider than 1000. 2048 x 1152 at 2.0
    // has pixel aspect 1.125 and qualifies, 960 is too narrow, 2048/1152 means square pixels, and
    // a size of 0 x 0 must be answered without a result from dividing by zero.
    EXPECT_TRUE(WantsSqueeze(2048, 1152, 2.0));
    EXPECT_FALSE(WantsSqueeze(960, 540, 2.0));
    EXPECT_FALSE(WantsSqueeze(2048, 1152, 2048.0 / 1152));
    EXPECT_FALSE(WantsSqueeze(0, 0, 2.0));
    // The ratio has to be exactly 2:1, so a single extra column is enough for a no. A height of 0
    // is a no as well.
    EXPECT_TRUE(WantsVR(4000, 2000));
    EXPECT_FALSE(WantsVR(4001, 2000));
    EXPECT_FALSE(WantsVR(100, 0));
}

// A legal frame whose pixels fit an int can pass 2 GiB with its alpha plane
// or its stereo pair: a 16-bit 16384 x 16384 frame (1.5 GiB of pixels, a
// quarter more of alpha) makes 3.5 GiB an image as a loaded pair. The counts
// passed an int and wrapped, and the description said all frames fit. A
// frame without pixels stands in, reporting the sizes such a frame has.
TEST_F(ShotDialogTest, ImagesPastTwoGiBAreCountedWhole) {
    constexpr int kSide = 16384;
    struct Large : EmptyImgBuffer {
        Large() : EmptyImgBuffer(kSide, kSide) {}
        // 2^28 pixels of 6 bytes are 1610612736, which an int still holds. With the alpha plane's
        // 268435456 it is 1879048192, still within an int; doubling for stereo gives 3758096384,
        // past the limit of 2147483647.
        int PixelBytes() override { return kSide * kSide * 6; }
        int AlphaBytes() override { return kSide * kSide; }
    } frame;
    // The first factor is widened before multiplying, so the expected values are themselves worked
    // out in 64 bits.
    const int64_t pixels = int64_t(kSide) * kSide * 6, alpha = int64_t(kSide) * kSide;
    const ShInt s = Shot(kSide, kSide, "-1", 100);
    ShotDialog sd(app, s);
    struct Case {
        int keepAlpha, stereo;
        int64_t bytes, alphaBytes;
    };
    // The alpha count is reported in each case, but goes into bytes only when alpha is kept.
    // Stereo doubles both numbers.
    for (const Case& c : {Case{0, 0, pixels, alpha}, Case{1, 0, pixels + alpha, alpha},
                          Case{0, 1, 2 * pixels, 2 * alpha}, Case{1, 1, 2 * (pixels + alpha), 2 * alpha}}) {
        SCOPED_TRACE(testing::Message() << "keep alpha " << c.keepAlpha << ", stereo " << c.stereo);
        app->SetShotKeepAlpha(s, c.keepAlpha);
        app->SetShotStereo(s, c.stereo);
        sd.CountImageBytes(&frame);
        EXPECT_EQ(sd.bytesPerImage, c.bytes);
        EXPECT_EQ(sd.alphaBytesPerImage, c.alphaBytes);
    }
    // The RAM manager is shared with the other tests, so its limit is saved here and put back as
    // soon as the text has been made.
    const int64_t maximum = ramgr.MaximumSize();
    // The described cache is the maximum less the holdback, so the holdback is added on top to
    // make the text say a round 8192 MB.
    ramgr.SetMaximumSize(8192 * 1048576LL + ramgr.Holdback());
    sd.outputWidth = sd.outputHeight = kSide;
    RString text;
    sd.MemText(text);
    ramgr.SetMaximumSize(maximum);
    const std::string said(text);
    // The last case left a stereo pair with alpha: 3758096384 / 1048576 = 3584 MB an image. 8192 /
    // 3584 is 2.28, and only whole frames count, so two fit.
    EXPECT_NE(said.find(" frames, 3584.0 MB each, "), std::string::npos) << said;
    EXPECT_NE(said.find("; Cache 8192 MB (2 frames fit)"), std::string::npos) << said;
    app->SetShotStereo(s, 0);
    app->SetShotKeepAlpha(s, 0);
}

TEST_F(ShotDialogTest, MemoryDescription) {
    const ShInt s = Shot(1920, 1080, "-1", 100);
    ShotDialog sd(app, s);
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    const int64_t maximum = ramgr.MaximumSize();
    ramgr.SetMaximumSize(400 * 1048576LL + ramgr.Holdback());
    // Overrides the look's count with a round 8 MB: 100 frames make 800 MB, and a 400 MB cache
    // holds 400 / 8 = 50 of them. With 1 MB an image, further down, the 100 MB total is below the
    // cache and the text changes to "all frames fit".
    sd.bytesPerImage = 8 * 1048576;
    sd.outputWidth = 1920;
    sd.outputHeight = 1080;
    RString text;
    sd.MemText(text);
    EXPECT_STREQ(text,
                 "Images 1920 x 1080, aspect 1.778\r100 frames, 8.0 MB each, 24 fps\r"
                 "Images 800 MB; Cache 400 MB (50 frames fit)");
    sd.bytesPerImage = 1048576;
    sd.MemText(text);
    EXPECT_NE(std::string(text).find("Images 100 MB; Cache 400 MB (all frames fit)"), std::string::npos)
        << text;
    // Pixel-aspect suffixes.
    app->SetShotAspect(s, 2 * 1920.0 / 1080);
    // The suffix compares the aspect with the image's own 1.778. Twice that is 3.556 and gives a
    // pixel aspect of 2, written without decimals; 1.5 times gives 2.667 and is written "1.500".
    // Square pixels, as in the first text, have no suffix.
    sd.MemText(text);
    EXPECT_EQ(std::string(text).rfind("Images 1920 x 1080, aspect 3.556 pa 2\r", 0), 0u) << text;
    app->SetShotAspect(s, 1.5 * 1920.0 / 1080);
    sd.MemText(text);
    EXPECT_EQ(std::string(text).rfind("Images 1920 x 1080, aspect 2.667 pa 1.500\r", 0), 0u) << text;
    // Field-interlaced: frames count two images each.
    app->SetShotIntlc(s, 1);
    // The setter above changes the store and not this dialog object, so its images per frame are
    // set by hand. The range 0 to 199 then holds 200 images, which are 100 frames.
    sd.imagesPerFrame = 2;
    app->SetShotEnd(s, 199);
    sd.MemText(text);
    EXPECT_NE(std::string(text).find("\r100 frames,"), std::string::npos) << text;
    ramgr.SetMaximumSize(maximum);
}

// Ends a script or a stored scene sets: counts of frames and of megabytes an
// int does not hold are told as they are, and such images do not fit.
TEST_F(ShotDialogTest, MemoryDescriptionPastTheIntRange) {
    const ShInt s = Shot(1920, 1080, "-1", 100);
    ShotDialog sd(app, s);
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    sd.outputWidth = 1920;
    sd.outputHeight = 1080;
    // Ranges include both ends: -1 to INT_MAX - 1 holds 2^31 frames, and INT_MIN to INT_MAX holds
    // 2^32, halved when a frame has two images. In the last case the frame count fits an int, but
    // 10000000 x 230 MB = 2300000000 MB does not.
    const struct {
        const char* name;
        int start, end, perFrame;
        int64_t bytes;
        const char* frames;
        const char* images;
    } cases[] = {
        {"2^31 frames", -1, INT_MAX - 1, 1, 1048576, "\r2147483648 frames,", "Images 2147483648 MB;"},
        {"2^32 frames", INT_MIN, INT_MAX, 1, 1048576, "\r4294967296 frames,", "Images 4294967296 MB;"},
        {"2^32 fields", INT_MIN, INT_MAX, 2, 1048576, "\r2147483648 frames,", "Images 2147483648 MB;"},
        {"2^31 MB", 0, 9999999, 1, 230 * 1048576LL, "\r10000000 frames,", "Images 2300000000 MB;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->SetShotStart(s, c.start);
        app->SetShotEnd(s, c.end);
        sd.imagesPerFrame = c.perFrame;
        sd.bytesPerImage = c.bytes;
        RString text;
        sd.MemText(text);
        const std::string t(text);
        EXPECT_NE(t.find(c.frames), std::string::npos) << t;
        EXPECT_NE(t.find(c.images), std::string::npos) << t;
        // Guards against a wrapped total: 2^32 cut to 32 bits is 0, which would seem to fit into
        // any cache.
        EXPECT_EQ(t.find("all frames fit"), std::string::npos) << t;
    }
}

// ---------------------------------------------------------------- the panels

TEST_F(ShotDialogTest, InterlaceDoublesAndHalvesRangeAndRate) {
    const ShInt s = Shot(1920, 1080, "-1", 100);
    ShotDialog sd(app, s);
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    ASSERT_EQ(app->GetShotEnd(s), 99);
    const int undos = app->UndoCount();
    // Even-first turns 0..99 at 24 into 0..199 at 48, as each field becomes an image of its own.
    // Second fields uses one image a frame again and halves both back, and progressive then
    // changes the mode alone.
    EXPECT_EQ(Run(sd, 1,
                  {{kCommand, Cmd(kSdInterlaceEven), 0},
                   {kCommand, Cmd(kSdSecondFields), 0},
                   {kCommand, Cmd(kSdProgressive), 0},
                   {kCommand, Cmd(kShotDialogOK), 0}}),
              kShotDialogOK);
    // Checked through the undo steps: mode 1 first, then 4, then 0.
    EXPECT_EQ(app->GetShotIntlc(s), 0);
    EXPECT_EQ(app->GetShotStart(s), 0);
    EXPECT_EQ(app->GetShotEnd(s), 99);
    EXPECT_EQ(app->GetShotRate(s), 24);
    EXPECT_EQ(sd.imageCount, 100);
    // Range, rate and mode change together on each click, so three clicks must give three undo
    // steps. The undos below rely on that to go back one whole click at a time.
    EXPECT_EQ(app->UndoCount(), undos + 3);
    EXPECT_EQ(LastUndo(), "Shot interlace");
    app->UndoScene(0);  // back to second fields: one image per frame, 0..99 still
    EXPECT_EQ(app->GetShotIntlc(s), 4);
    EXPECT_EQ(app->GetShotEnd(s), 99);
    EXPECT_EQ(app->GetShotRate(s), 24);
    app->UndoScene(0);  // back to interlaced, even first
    EXPECT_EQ(app->GetShotIntlc(s), 1);
    EXPECT_EQ(app->GetShotStart(s), 0);
    EXPECT_EQ(app->GetShotEnd(s), 199);
    EXPECT_EQ(app->GetShotRate(s), 48);

    // Without undo in between: a range 10..20 becomes 20..41 and back 10..20.
    ShotDialog sd2(app, Shot(1920, 1080, "-1", 100));
    ASSERT_EQ(sd2.LookAtFrame(1), 1);
    app->SetShotStart(sd2.shot, 10);
    app->SetShotEnd(sd2.shot, 20);
    // This script does not end the panel, yet the change stays: it was stored at the click, and OK
    // is not needed for it.
    Run(sd2, 1, {{kCommand, Cmd(kSdInterlaceOdd), 0}});
    EXPECT_EQ(app->GetShotStart(sd2.shot), 20);
    // Frame n owns the images 2n and 2n + 1, so the start goes to 2 x 10 = 20 and the end to 2 x
    // 20 + 1 = 41, the second field of frame 20. On the way back, halving without remainder gives
    // 10 and 20 again.
    EXPECT_EQ(app->GetShotEnd(sd2.shot), 41);
    EXPECT_EQ(sd2.imageCount, 200);
    EXPECT_EQ(sd2.imagesPerFrame, 2);
    EXPECT_EQ(GetSpinner(dialogs.back(), kSdEnd)->maximum, 199);
    Run(sd2, 1, {{kCommand, Cmd(kSdProgressive), 0}});
    EXPECT_EQ(app->GetShotStart(sd2.shot), 10);
    EXPECT_EQ(app->GetShotEnd(sd2.shot), 20);
    EXPECT_EQ(app->GetShotRate(sd2.shot), 24);
}

TEST_F(ShotDialogTest, FullPanelShowsTheShot) {
    const ShInt s = Shot(2048, 1152, "2", 40);
    windows.boxAnswers = {6};
    ShotDialog sd(app, s);
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    sd.shotName = "plate";
    app->SetShotRate(s, 23.976);
    app->SetShotBackPlateWidth(s, 24.89);
    HWND seen = nullptr;
    // The handle is used after Run has returned. That works because the test layer keeps answering
    // for the window and the fixture still owns its Spinner and Butt objects.
    windows.afterInit = [&](HWND d) { seen = d; };
    EXPECT_EQ(Run(sd, 1, {}), 2) << "the script ran out";
    ASSERT_NE(seen, nullptr);
    char title[256];
    GetWindowText(seen, title, sizeof title);
    EXPECT_STREQ(title, "plate Settings (40 Frames)");
    EXPECT_EQ(GetSpinner(seen, kSdRate)->value, 23.976);
    EXPECT_EQ(GetSpinner(seen, kSdAspect)->value, 2.0);
    EXPECT_EQ(GetSpinner(seen, kSdSqueeze)->value, 1.125);
    EXPECT_NEAR(GetSpinner(seen, kSdPixelAspect)->value, 1.125, 1e-12);
    // The sensor aspect is the image aspect with the squeeze taken out: 2.0 / 1.125 = 1.778. The
    // plate height comes from it, not from the image aspect: 24.89 / 1.778 is about 14.0.
    EXPECT_NEAR(GetSpinner(seen, kSdSensorAspect)->value, 2.0 / 1.125, 1e-12);
    EXPECT_NEAR(GetSpinner(seen, kSdPlateHeight)->value, 24.89 / (2.0 / 1.125), 1e-9);
    EXPECT_EQ(GetSpinner(seen, kSdEnd)->value, 39);
    EXPECT_EQ(GetSpinner(seen, kSdEnd)->maximum, 39);
    EXPECT_EQ(GetButt(seen, kSdRate23976)->check, 1);
    EXPECT_EQ(GetButt(seen, kSdRate24)->check, 0);
    EXPECT_EQ(GetButt(seen, kSdRate23976)->checkable, 1);
    EXPECT_STREQ(GetButt(seen, kSdPlateUnits)->OptionText(1), "in");
    EXPECT_STREQ(GetButt(seen, kSdStereo)->text, "Stereo off");
    EXPECT_EQ(IsDlgButtonChecked(seen, kSdProgressive), 1u);
    EXPECT_EQ(windows.Items(GetDlgItem(seen, kSdVRMode)),
              (std::vector<std::string>{"None", "Present", "Remove", "Apply"}));
    EXPECT_EQ(windows.Items(GetDlgItem(seen, kSdHiRez)).size(), 9u);
    EXPECT_EQ(windows.Items(GetDlgItem(seen, kSdPresets)),
              (std::vector<std::string>{"Apply Image Format Preset", "Save As...", "Delete preset"}));
    // The panel's tips.
    EXPECT_EQ(windows.tips[GetDlgItem(seen, kSdStart)], "First frame of the shot to be solved for");
    EXPECT_EQ(windows.tips[GetDlgItem(seen, kSdRate2997)], "NTSC 29.97 frame rate. ");
    EXPECT_EQ(windows.tips[GetDlgItem(seen, kSdPrepare)], "Open the image preprocessor to modify the images");
    RString mem;
    GetWindowRString(seen, kSdMemory, mem);
    EXPECT_EQ(std::string(mem).rfind("Images 2048 x 1152, aspect 2.000 pa 1.125\r40 frames,", 0), 0u) << mem;

    // Only the exact stored double checks the 23.976 button.
    app->SetShotRate(s, 23.9761);
    // Opened a second time so that the button is worked out afresh for the new rate. The two rates
    // differ by 0.0001, far less than the eye sees in the spinner.
    Run(sd, 1, {});
    EXPECT_EQ(GetButt(dialogs.back(), kSdRate23976)->check, 0);
}

// Plate sizes are shown in the unit preference 29 scales to millimetres: its
// factory 1.0 gives millimetres (the unit button on "mm"), 25.4 inches; a
// value past its range 1 to 26 is held there, one of no number is the factory's.
TEST_F(ShotDialogTest, PlateUnitIsThePreferenceScaling) {
    const ShInt s = Shot(2048, 1152, "2", 40);
    app->SetShotBackPlateWidth(s, 25.4);
    // The factory case has to stay first: the others write the preference and nothing puts it back
    // between cases. With a plate of 25.4 mm the spinner must show 25.4, then 1, 25.4, 25.4 / 26 =
    // 0.977, and 25.4 again.
    const struct {
        bool set;  // false: the factory value stands
        double pref, unit;
    } cases[] = {{false, 0, 1.0}, {true, 25.4, 25.4}, {true, 0, 1.0}, {true, 1000, 26}, {true, NAN, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set ? std::to_string(c.pref) : "factory");
        if (c.set) SetPrefD(kPrefPlateUnits, c.pref);
        const double unit = c.unit;
        // Answers the squeeze question of the first look. That Yes is kept in the preference, so
        // later rounds need no answer.
        windows.boxAnswers = {6};
        ShotDialog sd(app, s);
        // Checked before the look, since the scale is taken from the preference when the dialog
        // object is made.
        EXPECT_EQ(sd.plateUnitScale, unit);
        ASSERT_EQ(sd.LookAtFrame(1), 1);
        HWND seen = nullptr;
        windows.afterInit = [&](HWND d) { seen = d; };
        Run(sd, 1, {});
        ASSERT_NE(seen, nullptr);
        EXPECT_NEAR(GetSpinner(seen, kSdPlateWidth)->value, 25.4 / unit, 1e-12);
        EXPECT_EQ(GetButt(seen, kSdPlateUnits)->option, unit > 10 ? 1 : 0);
    }
}

TEST_F(ShotDialogTest, SimplifiedPanelLists) {
    const ShInt s = Shot(1920, 1080, "-1", 10);
    ShotDialog sd(app, s);
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    struct Case {
        const char* rates;
        double rate;
        std::vector<std::string> items;
        int selected;
    };
    // An empty list shows just the shot's rate, with a star. Negative entries are left out, a word
    // that is no number is listed as 0 fps, and a rate not found is added at the end with a star
    // and selected. Of two equal entries the later one is selected. 29.9705 is near enough to
    // 29.97 to select it without an entry of its own.
    for (const Case& c : {
             Case{"", 24, {"24 fps*"}, 0},
             Case{"24 -25 24.0", 24, {"24 fps", "24 fps"}, 1},
             Case{"23.976 24 x 30", 29.97, {"23.976 fps", "24 fps", "0 fps", "30 fps", "29.97 fps*"}, 4},
             Case{"23.976 24 25 29.97 30",
                  29.9705,
                  {"23.976 fps", "24 fps", "25 fps", "29.97 fps", "30 fps"},
                  3},
         }) {
        SetPrefS(kPrefStdFrameRates, c.rates);
        app->SetShotRate(s, c.rate);
        HWND seen = nullptr;
        windows.afterInit = [&](HWND d) { seen = d; };
        Run(sd, 0, {});
        ASSERT_NE(seen, nullptr);
        HWND list = GetDlgItem(seen, kSdRateList);
        EXPECT_EQ(windows.Items(list), c.items) << c.rates;
        EXPECT_EQ(windows.controls[list].selection, c.selected) << c.rates;
        char title[256];
        GetWindowText(seen, title, sizeof title);
        EXPECT_EQ(std::string(title), std::string(sd.shotName) + " Simplified Settings (10 Frames)");
        // The simplified panel ends this tip with a full stop and a space, which the full panel's
        // tip does not have, so the two texts are checked separately.
        EXPECT_EQ(windows.tips[GetDlgItem(seen, kSdPrepare)],
                  "Open the image preprocessor to modify the images. ");
        EXPECT_EQ(windows.Items(GetDlgItem(seen, kSdBitsList)),
                  (std::vector<std::string>{"8 bit*", "16 bit", "Half", "Float"}));
    }
    // Choosing a rate from the list and the bit depth; "More..." ends with 2.
    SetPrefS(kPrefStdFrameRates, "24 25 30");
    app->SetShotRate(s, 24);
    // The last hook holds a reference to a variable of the loop above, which is gone by now, so it
    // must be removed before another panel opens.
    windows.afterInit = nullptr;
    EXPECT_EQ(Run(sd, 0, {},
                  [&](HWND d) {
                      // This sets the list's selection without telling the dialog; the command
                      // with code 1 after it is what makes the dialog read the list. Entry 2 is
                      // "30 fps" and entry 3 of the other list is "Float".
                      SendDlgItemMessage(d, kSdRateList, 334, 2, 0);
                      ShotInfoDlgProc(d, kCommand, Cmd(kSdRateList, 1), 0);
                      SendDlgItemMessage(d, kSdBitsList, 334, 3, 0);
                      ShotInfoDlgProc(d, kCommand, Cmd(kSdBitsList, 1), 0);
                      ShotInfoDlgProc(d, kCommand, Cmd(kSdMore), 0);
                  }),
              kShotDialogMore);
    EXPECT_EQ(app->GetShotRate(s), 30);
    EXPECT_EQ(app->Get16BitSrcShot(s), 3);
    EXPECT_EQ(LastUndo(), "Set bits per channel");
    // A closed dialog must not keep its window handle, since later calls on the same object would
    // take the panel to be open.
    EXPECT_EQ(sd.window, nullptr);
}

TEST_F(ShotDialogTest, SpinnerEditsAreOneUndoUnitEach) {
    const ShInt s = Shot(1920, 1080, "-1", 50);
    ShotDialog sd(app, s);
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    Run(sd, 1, {}, [&](HWND d) {
        // Puts the value into the spinner first and sends the message second, as the dialog reads
        // the value from the control. The id goes into the low word and the phase of the edit into
        // the high word.
        auto spin = [&](int id, double v, int word) {
            GetSpinner(d, id)->value = v;
            ShotInfoDlgProc(d, kSpinnerMessage, WPARAM(id) | (WPARAM(word) << 16), 0);
        };
        const int undos = app->UndoCount();
        // A drag: begin, two changes, end.
        spin(kSdAspect, 1.9, kSpinBegin);
        spin(kSdAspect, 2.0, kSpinChange);
        spin(kSdAspect, 2.1, kSpinChange);
        spin(kSdAspect, 2.2, kSpinEnd);
        // The whole drag counts as one step, however many changes it had. The pixel aspect spinner
        // follows along: 2.2 x 1080 / 1920 = 1.2375.
        EXPECT_EQ(app->UndoCount(), undos + 1);
        EXPECT_EQ(LastUndo(), "Aspect");
        EXPECT_NEAR(app->GetShotRefAspect(s), 2.2, 1e-12);
        EXPECT_NEAR(GetSpinner(d, kSdPixelAspect)->value, 2.2 * 1080 / 1920, 1e-12);
        // A typed value is begin, change and end at once.
        struct Case {
            int id;
            double v;
            const char* name;
        };
        // The cases run on one shot, one after another, so their order is part of the test. The
        // start of 60 is held at the end frame, which is still 49 at that moment.
        for (const Case& c :
             {Case{kSdRate, 30, "Frame rate"}, Case{kSdStart, 60, "Start frame"},
              Case{kSdEnd, 70, "End frame"}, Case{kSdPlateWidth, 36, "Plate width"},
              Case{kSdRolling, 0.25, "Rolling Shutter"}, Case{kSdSqueeze, 2, "Anamorphic squeeze"},
              Case{kSdRangeAdjust, 1.5, "Range Adjust"}}) {
            spin(c.id, c.v, 7);
            EXPECT_EQ(LastUndo(), c.name);
        }
        EXPECT_EQ(app->GetShotRate(s), 30);
        EXPECT_EQ(app->GetShotStart(s), 49) << "clamped to the end frame";
        EXPECT_EQ(app->GetShotEnd(s), 49) << "clamped to the last image";
        EXPECT_EQ(app->GetShotBackPlateWidth(s), 36);
        EXPECT_EQ(app->GetShotRollingShutter(s), 0.25);
        EXPECT_EQ(app->GetShotRangeAdjust(s), 1.5);
        // The squeeze keeps the sensor aspect: 2.2 / 1 before, so 4.4 after.
        EXPECT_NEAR(app->GetShotSqueeze(s), 2, 1e-12);
        EXPECT_NEAR(app->GetShotRefAspect(s), 4.4, 1e-12);
        // Plate height in inches.
        Butt* units = GetButt(d, kSdPlateUnits);
        // Setting the option alone changes the control; the dialog takes over the new unit with
        // the command that follows.
        units->SetOption(1);
        ShotInfoDlgProc(d, kCommand, Cmd(kSdPlateUnits), 0);
        EXPECT_EQ(sd.plateUnitScale, 25.4);
        spin(kSdPlateHeight, 1, 7);
        // The height is typed in the shown unit, while the store keeps millimetres. The sensor
        // aspect is 4.4 / 2 = 2.2, so 1 inch of height makes 2.2 inches of width, stored as 55.88.
        EXPECT_NEAR(app->GetShotBackPlateWidth(s), 4.4 / 2 * 25.4, 1e-9);
        EXPECT_NEAR(GetSpinner(d, kSdPlateWidth)->value, 4.4 / 2, 1e-9);
        // An abandoned drag takes its changes back.
        const double before = app->GetShotRefAspect(s);
        const int count = app->UndoCount();
        spin(kSdAspect, 3, kSpinBegin);
        spin(kSdAspect, 3.5, kSpinChange);
        // Abandoning goes back to the state at the begin message and leaves no undo step behind,
        // as if the drag had never started.
        spin(kSdAspect, 3.5, kSpinAbandon);
        EXPECT_EQ(app->GetShotRefAspect(s), before);
        EXPECT_EQ(app->UndoCount(), count);
        // The time shift changes nothing in the store.
        spin(kSdTimeShift, 5, 7);
        EXPECT_EQ(sd.timeShift, 5);
    });
}

TEST_F(ShotDialogTest, ButtonsStoreOneStepEach) {
    const ShInt s = Shot(1920, 1080, "-1", 20);
    ShotDialog sd(app, s);
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    Run(sd, 1, {}, [&](HWND d) {
        struct Case {
            int id;
            const char* name;
            double rate, refAspect, squeeze;
        };
        const double square = 1920.0 / 1080;
        // The clicks build on each other, so each row holds the full state expected by then. The
        // 2.0 pixel aspect button works as a switch: its first click sets squeeze 2 and twice the
        // image's own ratio, not twice the 2.35 set before, and its second goes back to squeeze 1
        // and square pixels.
        for (const Case& c : {
                 Case{kSdRate25, "Set rate", 25, square, 1},
                 Case{kSdRate23976, "Set rate", 23.976, square, 1},
                 Case{kSdAspect43, "Set aspect", 23.976, 4.0 / 3.0, 1},
                 Case{kSdAspect235, "Set aspect", 23.976, 2.35, 1},
                 Case{kSdPixelAspect2, "Set 2.0 pixel aspect", 23.976, 2 * square, 2},
                 Case{kSdPixelAspect2, "Set 2.0 pixel aspect", 23.976, square, 1},
                 Case{kSdAspect169, "Set aspect", 23.976, 16.0 / 9.0, 1},
                 Case{kSdSquarePixels, "Set aspect", 23.976, square, 1},
             }) {
            ShotInfoDlgProc(d, kCommand, Cmd(c.id), 0);
            EXPECT_EQ(LastUndo(), c.name) << c.id;
            EXPECT_EQ(app->GetShotRate(s), c.rate) << c.id;
            EXPECT_NEAR(app->GetShotRefAspect(s), c.refAspect, 1e-12) << c.id;
            EXPECT_NEAR(app->GetShotSqueeze(s), c.squeeze, 1e-12) << c.id;
        }
        EXPECT_EQ(GetButt(d, kSdRate23976)->check, 1);
        // Stereo eye: off and left, or off and right after a left eye.
        ShotInfoDlgProc(d, kCommand, Cmd(kSdStereo), 0);
        EXPECT_EQ(app->GetShotStereo(s), 1);
        EXPECT_STREQ(GetButt(d, kSdStereo)->text, "Left");
        EXPECT_EQ(LastUndo(), "Stereo Mode");
        ShotInfoDlgProc(d, kCommand, Cmd(kSdStereo), 0);
        EXPECT_EQ(app->GetShotStereo(s), 0);
        // Storage above the processing type returns to "same as processing".
        ShotInfoDlgProc(d, kCommand, Cmd(kSdProcFloat), 0);
        ShotInfoDlgProc(d, kCommand, Cmd(kSdStoreFloat), 0);
        // Storage may equal the processing type, so float stays here. Going down to 16-bit
        // processing afterwards would leave storage above it.
        EXPECT_EQ(app->Get16BitOutShot(s), 3);
        EXPECT_EQ(LastUndo(), "Set float-out shot");
        ShotInfoDlgProc(d, kCommand, Cmd(kSdProc16), 0);
        EXPECT_EQ(app->Get16BitSrcShot(s), 1);
        EXPECT_EQ(app->GetI(1, s, 77), -1) << "stored as the same as processing";
        EXPECT_EQ(app->Get16BitOutShot(s), 1) << "the same as processing";
        EXPECT_EQ(LastUndo(), "Set 16bit shot");
        // Lists act on a selection change only.
        const int hiRez = app->GetShotHiRez(s);
        SendDlgItemMessage(d, kSdHiRez, 334, 7, 0);
        ShotInfoDlgProc(d, kCommand, Cmd(kSdHiRez, 3), 0);
        // Code 3 is no selection change, so the shot keeps its value although the list already
        // stands on another entry. The same message with code 1 then stores it.
        EXPECT_EQ(app->GetShotHiRez(s), hiRez);
        ShotInfoDlgProc(d, kCommand, Cmd(kSdHiRez, 1), 0);
        EXPECT_EQ(app->GetShotHiRez(s), 8);
        EXPECT_EQ(app->GetShotSupvFilterType(s), 2);
        SendDlgItemMessage(d, kSdVRMode, 334, 3, 0);
        ShotInfoDlgProc(d, kCommand, Cmd(kSdVRMode, 1), 0);
        EXPECT_EQ(app->GetShotPreVRMode(s), 3);
        EXPECT_EQ(LastUndo(), "Change VR Mode");
        // Check boxes store their state.
        struct Box {
            int id;
            const char* name;
            // Reads the setting that belongs to the box, so one loop can check three different
            // getters.
            std::function<int()> stored;
        };
        for (const Box& b :
             {Box{kSdMatchFrames, "Set match-frame status", [&] { return app->GetShotMatchFrameNumbers(s); }},
              Box{kSdRollingEnable, "Set rolling-shutter enable",
                  [&] { return app->GetShotEnableRolling(s); }},
              Box{kSdKeepAlpha, "Set keep-alpha status", [&] { return app->GetShotKeepAlpha(s); }}}) {
            for (int on : {1, 0}) {
                // A command message sent by hand does not flip the box as a real click would. The
                // state is therefore set first, and the dialog stores what it finds.
                CheckDlgButton(d, b.id, on);
                ShotInfoDlgProc(d, kCommand, Cmd(b.id), 0);
                EXPECT_EQ(b.stored(), on) << b.name;
                EXPECT_EQ(LastUndo(), b.name);
            }
        }
    });
}

TEST_F(ShotDialogTest, StereoPairKeepsItsRangeAndEyes) {
    const ShInt left = Shot(1920, 1080, "-1", 30);
    ShotDialog sd(app, left);
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    const ShInt right = corvex::test::AddBareShot(*app, "empty_shot_1920_1080_-1_30_24", 30);
    app->ReloadShots();
    // The eyes have to be neighbours, left before right, for the pair to be found by
    // OtherStereoShot below. The new shot must therefore come right after the first.
    ASSERT_EQ(right, left + 1);
    // Both eyes start with the same range, so a difference after the edits could come only from an
    // edit that reached one of them alone.
    app->SetShotStart(right, app->GetShotStart(left));
    app->SetShotEnd(right, app->GetShotEnd(left));
    app->SetShotStereo(left, 1);
    app->SetShotStereo(right, 2);
    ASSERT_EQ(app->OtherStereoShot(left), right);
    Run(sd, 1, {}, [&](HWND d) {
        auto spin = [&](int id, double v) {
            GetSpinner(d, id)->value = v;
            ShotInfoDlgProc(d, kSpinnerMessage, WPARAM(id) | (WPARAM(7) << 16), 0);
        };
        spin(kSdStart, 4);
        spin(kSdEnd, 20);
        // The panel belongs to the left shot, yet its edits must reach the right one too;
        // otherwise the two eyes would cover different frames.
        EXPECT_EQ(app->GetShotStart(right), 4);
        EXPECT_EQ(app->GetShotEnd(right), 20);
    });
    // The shot after a left eye toggles between off and right.
    ShotDialog other(app, right);
    Run(other, 1, {}, [&](HWND d) {
        // The step depends on the shot before it. With a left eye in front this shot goes from 2
        // to 0 and back to 2, while a shot without one goes between 0 and 1.
        ShotInfoDlgProc(d, kCommand, Cmd(kSdStereo), 0);
        EXPECT_EQ(app->GetShotStereo(right), 0);
        ShotInfoDlgProc(d, kCommand, Cmd(kSdStereo), 0);
        EXPECT_EQ(app->GetShotStereo(right), 2);
        EXPECT_STREQ(GetButt(d, kSdStereo)->text, "Right");
    });
}

TEST_F(ShotDialogTest, OkAsksBeforeFlushingAndCancelEndsWithZero) {
    const ShInt s = Shot(1920, 1080, "-1", 20);
    ShotDialog sd(app, s);
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    EXPECT_EQ(Run(sd, 1, {{kCommand, Cmd(2), 0}}), kShotDialogCancel);
    EXPECT_EQ(sd.window, nullptr);
    sd.timeShiftEnabled = 1;
    windows.afterInit = [&](HWND d) {
        EXPECT_EQ(GetSpinner(d, kSdTimeShift)->enabled, 1);
        // No spinner message is sent for this value, so the dialog can learn of it only by reading
        // the spinner at OK.
        GetSpinner(d, kSdTimeShift)->value = -7;
    };
    EXPECT_EQ(Run(sd, 1, {{kCommand, Cmd(1), 0}}), kShotDialogOK);
    EXPECT_EQ(sd.timeShift, -7);
    // Ten frames in the cache, then a range of three: seven would be
    // flushed. More than three ask, and only OK goes on.
    for (int f = 0; f < 10; f++) app->ShotPrefetch(s, f);
    // Prefetching does its work in the background, so this waits for all ten frames, for at most
    // 500 x 10 ms = 5 seconds. The ASSERT after it tells a slow load from a real fault in the
    // flush count.
    for (int wait = 0; wait < 500; wait++) {
        int cached = 0;
        for (int f = 0; f < 10; f++) cached += app->IsCached(s, f) ? 1 : 0;
        if (cached == 10) break;
        usleep(10000);
    }
    for (int f = 0; f < 10; f++) ASSERT_TRUE(app->IsCached(s, f)) << f;
    app->SetShotEnd(s, 2);
    SetPrefI(kPrefNoFlushMsg, 0);
    windows.boxTexts.clear();
    windows.boxAnswers = {2};
    // The value the test layer returns when a script runs out with the panel still open. It must
    // differ from the dialog's own results; an earlier empty script returned 2, which "More..."
    // returns too.
    windows.unended = 9;
    EXPECT_EQ(Run(sd, 1, {{kCommand, Cmd(1), 0}}), 9) << "declined: the dialog stays open";
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(
        windows.boxTexts[0],
        "7 frames will be flushed from the cache. Proceed?\r(To hide this popup, see the preference in the "
        "'Image Input' section)");
    // Counting flushes nothing: asked again.
    EXPECT_TRUE(app->IsCached(s, 9));
    windows.boxAnswers = {1};
    EXPECT_EQ(Run(sd, 1, {{kCommand, Cmd(1), 0}}), kShotDialogOK);
    EXPECT_EQ(windows.boxTexts.size(), 2u);
    SetPrefI(kPrefNoFlushMsg, 1);
    windows.boxTexts.clear();
    EXPECT_EQ(Run(sd, 1, {{kCommand, Cmd(1), 0}}), kShotDialogOK);
    EXPECT_TRUE(windows.boxTexts.empty());
}

TEST_F(ShotDialogTest, OpensWhereItWasLeft) {
    ShotDialog sd(app, Shot(1920, 1080, "-1", 10));
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    // The placement store is shared by all panels of this window id and outlives the test, so it
    // is emptied here and again at the end, together with the sticky position.
    VuCache& state = vucache.Cache(kShotDialogWindowId, 0);
    state.Flush();
    sticky_x = sticky_y = 0;
    RECT at{};
    // Takes the place while the panel opens, before the later move, so it shows where the dialog
    // put itself.
    windows.afterInit = [&](HWND d) { GetWindowRect(d, &at); };
    // Nowhere remembered: where the window layer made it.
    Run(sd, 1, {}, [](HWND d) { MoveWindow(d, 50, 60, 400, 300, 1); });
    EXPECT_EQ(at.left, 0);
    // Closing keeps the place both in the window state and as the last one.
    EXPECT_EQ(sticky_x, 50);
    EXPECT_EQ(sticky_y, 60);
    RecT place;
    ASSERT_EQ(state.GetDlgPlacement(place), 1);
    EXPECT_EQ(place.left, 50);
    EXPECT_EQ(place.top, 60);
    Run(sd, 1, {});
    // (The placement manager keeps a floating window's title bar on the screen.)
    ASSERT_EQ(state.GetDlgPlacement(place), 1);
    EXPECT_EQ(at.left, place.left);
    EXPECT_EQ(at.top, place.top);
    EXPECT_EQ(at.left, 50);
    EXPECT_EQ(at.right - at.left, 400) << "the size is kept";
    // Without a saved placement, the last closing place.
    state.Flush();
    // A place unlike the 50, 60 used before, so the result shows which of the two sources was
    // used. The simplified panel is opened this time, and it follows the same rule.
    sticky_x = 70;
    sticky_y = 80;
    windows.afterInit = [&](HWND d) {
        GetWindowRect(d, &at);
        state.Flush();  // so that closing saves nothing new below
    };
    Run(sd, 0, {});
    EXPECT_EQ(at.left, 70);
    EXPECT_EQ(at.top, 80);
    state.Flush();
    sticky_x = sticky_y = 0;
}

// ---------------------------------------------------------------- presets

class ShotPresetsTest : public ShotDialogTest {
protected:
    // Saves the shot's settings under name through list 1327's "Save As...".
    int SaveAs(ShotDialog& sd, const char* name) {
        // Loads the presets if they are not loaded yet, so that the count n is right when the list
        // entry is worked out.
        ShotDialog::GetPresets();
        Tab<int> codes;
        const int n = presets->Locate(ConfigCode("SHOT"), codes);
        windows.script.clear();
        // Fills in the name and presses OK while the prompt is still opening, which is why the
        // script can stay empty. The hook holds just the pointer to name; that is enough, as it is
        // removed again before this method returns.
        windows.afterInit = [name](HWND d) {
            if (GetDlgItem(d, kSdPresetName)) {
                SetDlgItemText(d, kSdPresetName, name);
                SendMessage(d, kCommand, Cmd(1), 0);
            }
        };
        sd.window = nullptr;
        // Entry 0 is the list's heading and 1 to n are the presets, so "Save As..." is n + 1 and
        // "Delete preset" n + 2.
        sd.PresetSelected(n + 1);
        windows.afterInit = nullptr;
        // Returns the number of presets afterwards. A caller tells by it whether a record was
        // added, or one was overwritten or nothing saved.
        return presets->Locate(ConfigCode("SHOT"), codes);
    }
};

TEST_F(ShotPresetsTest, SaveMatchApplyAndDelete) {
    const ShInt s = Shot(1920, 1080, "-1", 20);
    ShotDialog sd(app, s);
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    app->SetShotBackPlateWidth(s, 24.576);
    app->SetShotRate(s, 23.976);
    // The result is the place of the matching preset or -1 for none. A null pointer is passed when
    // the preset's code is not wanted.
    EXPECT_EQ(sd.GetEquivalentPreset(nullptr), -1);
    ASSERT_EQ(SaveAs(sd, "HD"), 1);
    int code = 0;
    EXPECT_EQ(sd.GetEquivalentPreset(&code), 0);
    EXPECT_EQ(code, ShotPresetCode(0));
    const std::string text = corvex::test::ReadFile(presetFile);
    EXPECT_EQ(text.rfind("config 'u000'\n", 0), 0u) << text;
    for (const char* line : {"SHOT 1\n", "name \"HD\"\n", "type 1397247828\n", "aspc 1.77777777778\n",
                             "bkpw 24.576\n", "sqez 1\n", "frps 23.976\n", "roll 0\n", "itlc 0\n"})
        EXPECT_NE(text.find(std::string("\n") + line), std::string::npos) << line << text;
    // Ten lines are the config line and nine values, so an extra or doubled key is noticed as
    // well. "roll" is 0 because the shot's rolling compensation is off.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10) << text;

    // "hd" over "HD" asks, and OK overwrites the same record.
    windows.boxTexts.clear();
    windows.boxAnswers = {1};
    app->SetShotRate(s, 25);
    EXPECT_EQ(SaveAs(sd, "hd"), 1);
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(windows.boxTexts[0], "Configuration already exists, overwrite?");
    // The new rate is stored under the old code and the name takes the new spelling, so names are
    // compared without regard to case.
    EXPECT_EQ(presets->GetD(ShotPresetCode(0), ConfigCode("frps")), 25);
    EXPECT_STREQ(presets->GetS(ShotPresetCode(0), ConfigCode("name")), "hd");
    // Cancel saves nothing.
    windows.boxAnswers = {2};
    app->SetShotRate(s, 30);
    EXPECT_EQ(SaveAs(sd, "HD"), 1);
    EXPECT_EQ(presets->GetD(ShotPresetCode(0), ConfigCode("frps")), 25);

    // A second preset, then apply the first through the list: one undo step.
    app->SetShotRate(s, 24);
    app->SetShotEnableRolling(s, 1);
    app->SetShotRollingShutter(s, 0.3);
    app->SetShotIntlc(s, 3);
    EXPECT_EQ(SaveAs(sd, "Rolling"), 2);
    EXPECT_EQ(presets->GetD(ShotPresetCode(1), ConfigCode("roll")), 0.3);
    const int undos = app->UndoCount();
    // Presets are listed by hash bucket. The first record's code falls in bucket 31 and the next
    // one's in 32, which makes "hd" entry 1.
    sd.PresetSelected(1);  // "hd"
    EXPECT_EQ(app->UndoCount(), undos + 1);
    EXPECT_EQ(LastUndo(), "Preset configuration");
    EXPECT_EQ(app->GetShotRate(s), 25);
    EXPECT_EQ(app->GetShotEnableRolling(s), 0);
    EXPECT_EQ(app->GetShotRollingShutter(s), 0.3) << "compensation off keeps the value";
    EXPECT_EQ(app->GetShotIntlc(s), 0);
    // Rolling compensation off matches a preset with "roll" 0, whatever the value.
    EXPECT_EQ(sd.GetEquivalentPreset(&code), 0);

    // Delete the matching preset: asked, and the file rewritten.
    windows.boxTexts.clear();
    windows.boxAnswers = {6};
    // There are two presets, so deleting is entry 4. The one deleted is the preset that matches
    // the shot, here "hd", which was just applied; its code u000 must then be gone from the file.
    sd.PresetSelected(4);  // entry n + 2
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(windows.boxTexts[0], "Delete current preset?");
    Tab<int> codes;
    EXPECT_EQ(presets->Locate(ConfigCode("SHOT"), codes), 1);
    EXPECT_EQ(corvex::test::ReadFile(presetFile).find("u000"), std::string::npos);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(corvex::test::RunCommand("test $(ls -A '" + dir.path() + "' | wc -l) -eq 1"), 0);
}

// A preset written by hand may name only some values. One without a usable
// aspect (missing, 0, negative or not a number) leaves the shot's aspect as
// it is, instead of making it 0, while its other values still apply.
TEST_F(ShotPresetsTest, PresetWithoutAUsableAspectKeepsTheShots) {
    const ShInt s = Shot(1920, 1080, "-1", 20);
    ShotDialog sd(app, s);
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    const double aspect = app->GetShotAspect(s);
    ASSERT_GT(aspect, 1.7);
    ShotDialog::GetPresets();
    const int code = ShotPresetCode(0);
    const struct {
        const char* name;
        bool has;
        double value;
        double want;
    } cases[] = {
        {"no aspect", false, 0, aspect},
        {"aspect 0", true, 0, aspect},
        {"negative aspect", true, -1.5, aspect},
        {"aspect NaN", true, std::nan(""), aspect},
        {"aspect infinite", true, HUGE_VAL, aspect},
        {"aspect 2.35", true, 2.35, 2.35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        presets->Clear();
        // The "SHOT" value marks a record as a preset. Without it Locate does not find the record,
        // and entry 1 of the list would not be this preset.
        presets->SetD(code, ConfigCode("SHOT"), 1);
        presets->SetS(code, ConfigCode("name"), "30 fps");
        presets->SetD(code, ConfigCode("frps"), 30);
        // For the first case the key is left out altogether, which is not the same as storing a 0.
        if (c.has) presets->SetD(code, ConfigCode("aspc"), c.value);
        app->SetShotRate(s, 24);
        // Puts back the shot's own aspect for each case and has the derived values worked out
        // again, so that no case sees what another applied.
        app->SetShotRefAspect(s, aspect);
        app->RegenAspect(s, 0);
        sd.PresetSelected(1);
        EXPECT_EQ(app->GetShotRate(s), 30);
        EXPECT_NEAR(app->GetShotAspect(s), c.want, 1e-12);
    }
}

// Nor does a hand-written rate, squeeze, back-plate width or rolling-shutter
// value of no number, infinite, or (but the rolling value) not above 0 reach
// the shot, where the lens and the solve would take it: the shot keeps its
// own, and the preset's other values still apply.
TEST_F(ShotPresetsTest, PresetValuesNoShotCanHaveKeepTheShots) {
    const ShInt s = Shot(1920, 1080, "-1", 20);
    ShotDialog sd(app, s);
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    ShotDialog::GetPresets();
    const int code = ShotPresetCode(0);
    const double nan = std::nan(""), inf = HUGE_VAL;
    const struct {
        const char* key;
        double value;
        bool usable;
    } cases[] = {
        {"frps", 30, true},   {"frps", nan, false},  {"frps", inf, false},  {"frps", -inf, false},
        {"frps", -24, false}, {"frps", 0, false},    {"sqez", 1.5, true},   {"sqez", nan, false},
        {"sqez", inf, false}, {"sqez", 0, false},    {"sqez", -2, false},   {"bkpw", 20, true},
        {"bkpw", nan, false}, {"bkpw", -inf, false}, {"bkpw", 0, false},    {"roll", -0.5, true},
        {"roll", nan, false}, {"roll", inf, false},  {"roll", -inf, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << " " << c.value);
        presets->Clear();
        presets->SetD(code, ConfigCode("SHOT"), 1);
        // An interlace value that is fine in each case. Finding 2 in the shot afterwards shows
        // that the preset was applied, and that just the unusable value was passed over.
        presets->SetD(code, ConfigCode("itlc"), 2);
        presets->SetD(code, ConfigDB::MultiFix(c.key), c.value);
        app->SetShotRate(s, 24);
        app->SetShotSqueeze(s, 1);
        app->SetShotBackPlateWidth(s, 36);
        app->SetShotRollingShutter(s, 0.25);
        app->SetShotEnableRolling(s, 1);
        app->SetShotIntlc(s, 0);
        app->RegenAspect(s, 0);
        const double aspect = app->GetShotAspect(s);
        sd.PresetSelected(1);
        // Gives the value the shot should have: the preset's for the key of this case if it is
        // usable, and otherwise the shot's own. A rolling value of -0.5 is usable, since that one
        // may be negative.
        auto want = [&](const char* k, double own) {
            return std::strcmp(c.key, k) == 0 && c.usable ? c.value : own;
        };
        EXPECT_EQ(app->GetShotRate(s), want("frps", 24));
        EXPECT_EQ(app->GetShotSqueeze(s), want("sqez", 1));
        EXPECT_EQ(app->GetShotBackPlateWidth(s), want("bkpw", 36));
        EXPECT_EQ(app->GetShotRollingShutter(s), want("roll", 0.25));
        // Compensation was on before and must stay on, both for a usable value other than 0 and
        // for one that is ignored.
        EXPECT_EQ(app->GetShotEnableRolling(s), 1);
        EXPECT_EQ(app->GetShotIntlc(s), 2);
        // The effective width is a derived value, so this finds a bad number that slipped into the
        // calculation even when the stored settings look right.
        EXPECT_TRUE(std::isfinite(app->GetShotEffBackPlateWidth(s)));
        EXPECT_EQ(app->GetShotAspect(s), aspect);
    }
}

// Each value of a preset matches within its own tolerance; a missing key reads as 0.
TEST_F(ShotPresetsTest, MatchTolerances) {
    const ShInt s = Shot(1920, 1080, "-1", 20);
    ShotDialog sd(app, s);
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    app->SetShotBackPlateWidth(s, 20);
    app->SetShotSqueeze(s, 1.5);
    app->SetShotRate(s, 25);
    // With compensation off the shot counts as 0 when matched against "roll". It has to be on for
    // the 0.5 to be compared at all.
    app->SetShotEnableRolling(s, 1);
    app->SetShotRollingShutter(s, 0.5);
    app->SetShotIntlc(s, 2);
    const double aspect = app->GetShotAspect(s);
    ShotDialog::GetPresets();
    const int code = ShotPresetCode(0);
    struct Case {
        const char* key;
        double delta;
        bool matches;
    };
    // Each pair of cases lies just inside and just outside a limit: 0.001 for the aspect and
    // squeeze, 0.01 for plate width and rate, 0.0001 for the rolling value and 0.5 for the
    // interlace mode. Signs are mixed, so the distance has to count in both directions.
    for (const Case& c :
         {Case{"aspc", 0.0009, true}, Case{"aspc", 0.0011, false}, Case{"bkpw", 0.009, true},
          Case{"bkpw", -0.011, false}, Case{"sqez", -0.0009, true}, Case{"sqez", 0.0011, false},
          Case{"frps", 0.009, true}, Case{"frps", 0.011, false}, Case{"roll", 0.00009, true},
          Case{"roll", -0.00011, false}, Case{"itlc", 0.4, true}, Case{"itlc", 0.6, false}}) {
        presets->Clear();
        const std::pair<const char*, double> values[] = {{"aspc", aspect}, {"bkpw", 20},  {"sqez", 1.5},
                                                         {"frps", 25},     {"roll", 0.5}, {"itlc", 2}};
        // Only the key of this case is shifted and the others match exactly, so a failure points
        // to one tolerance.
        for (const auto& [key, v] : values)
            presets->SetD(code, ConfigDB::MultiFix(key), v + (std::strcmp(key, c.key) == 0 ? c.delta : 0));
        presets->SetD(code, ConfigCode("SHOT"), 1);
        EXPECT_EQ(sd.GetEquivalentPreset(nullptr), c.matches ? 0 : -1) << c.key << " " << c.delta;
    }
    // Missing keys read as 0: a preset of the marker alone is no match here.
    presets->Clear();
    presets->SetD(code, ConfigCode("SHOT"), 1);
    EXPECT_EQ(sd.GetEquivalentPreset(nullptr), -1);
    int found = 12345;
    EXPECT_EQ(sd.GetEquivalentPreset(&found), -1);
    EXPECT_EQ(found, 12345) << "untouched without a match";
}

TEST_F(ShotPresetsTest, NamesAreWrittenPrintableAndListedInBucketOrder) {
    const ShInt s = Shot(1920, 1080, "-1", 20);
    ShotDialog sd(app, s);
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    ASSERT_EQ(SaveAs(sd, "Say \"cheese\" \xC3\xA9t\xC3\xA9"), 1);
    // Quotes would end the name early in the file, so each becomes an underscore. Each byte
    // outside printable ASCII becomes one too, and as an accented e is two bytes in UTF-8, two
    // underscores stand for one letter.
    EXPECT_NE(corvex::test::ReadFile(presetFile).find("name \"Say _cheese_ __t__\"\n"), std::string::npos);

    // u004 falls in bucket 27, u000 in 31: listed first.
    const int shotKey = ConfigCode("SHOT");
    EXPECT_EQ(unsigned(ShotPresetCode(4) ^ shotKey) % 71, 27u);
    EXPECT_EQ(unsigned(ShotPresetCode(0) ^ shotKey) % 71, 31u);
    presets->Clear();
    // Stored with u000 first, so the list below can show "four" first only through the bucket
    // order.
    for (int n : {0, 4}) {
        presets->SetD(ShotPresetCode(n), shotKey, 1);
        presets->SetS(ShotPresetCode(n), ConfigCode("name"), n ? "four" : "zero");
    }
    ASSERT_EQ(ShotDialog::CopyBack(), 1);
    HWND seen = nullptr;
    windows.afterInit = [&](HWND d) { seen = d; };
    Run(sd, 1, {});
    EXPECT_EQ(windows.Items(GetDlgItem(seen, kSdPresets)),
              (std::vector<std::string>{"Apply Image Format Preset", "four", "zero", "Save As...",
                                        "Delete preset"}));
    // "u1000" keeps its last four characters.
    EXPECT_EQ(ShotPresetCode(1000), ConfigCode("1000"));
    // All 1001 codes taken: said, and nothing saved.
    for (int n = 0; n <= 1000; n++) presets->SetD(ShotPresetCode(n), shotKey, 1);
    // The number of presets alone would not show a record written in part, so all entries are
    // counted before and after.
    const int entries = presets->EntryCount();
    windows.boxTexts.clear();
    EXPECT_EQ(SaveAs(sd, "one too many"), 1001);
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(windows.boxTexts[0], "Too many presets, not saved");
    EXPECT_EQ(presets->EntryCount(), entries);
}

TEST_F(ShotPresetsTest, MissingFilesAndUnwritablePaths) {
    const ShInt s = Shot(1920, 1080, "-1", 20);
    ShotDialog sd(app, s);
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    // Neither the variable's file nor a program-folder file: said once per load.
    windows.boxTexts.clear();
    ShotDialog::GetPresets();
    ShotDialog::GetPresets();
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(windows.boxTexts[0], "Could not find shotpresets?!");
    // A missing file does not stop a save: the store starts out empty and the file is made with
    // the first preset.
    EXPECT_EQ(SaveAs(sd, "first"), 1);
    EXPECT_NE(corvex::test::ReadFile(presetFile).find("name \"first\""), std::string::npos);

    // A path under a regular file cannot be written: logged, result 0, and
    // the store keeps the change.
    corvex::test::RecordingLog log;
    // The logger is a global and log lives on this stack, so the old one must be back before the
    // test returns. No ASSERT stands in between, as it would leave the test early with the global
    // pointing to a dead object.
    Loggia* before = loggia;
    loggia = &log;
    // Treats the preset file as if it were a folder. Opening such a path fails for any user, while
    // one barred by permissions alone could still be written by root.
    const std::string blocked = presetFile + "/shotpreset.txt";
    setenv("CORVEX_SHOT_PRESETS", blocked.c_str(), 1);
    EXPECT_EQ(ShotDialog::CopyBack(), 0);
    EXPECT_TRUE(log.Shows("Shot presets not saved")) << (log.shown.empty() ? "" : log.shown.back());
    app->SetShotRate(s, 50);
    sd.window = nullptr;
    windows.script = {{kCommand, Cmd(1), 0}};
    windows.afterInit = [](HWND d) {
        if (GetDlgItem(d, kSdPresetName)) SetDlgItemText(d, kSdPresetName, "second");
    };
    // The result tells whether the file was written. The store holds the new preset all the same,
    // so it has 2 records now while the file has 1.
    EXPECT_EQ(sd.SaveAsNewPreset(), 0);
    Tab<int> codes;
    EXPECT_EQ(presets->Locate(ConfigCode("SHOT"), codes), 2);
    loggia = before;
    setenv("CORVEX_SHOT_PRESETS", presetFile.c_str(), 1);
    EXPECT_EQ(corvex::test::ReadFile(presetFile).find("second"), std::string::npos);
    // A declined name prompt saves nothing.
    windows.script = {{kCommand, Cmd(2), 0}};
    // The hook still fills in "second", but the prompt is cancelled. The result is 0 as for a
    // failed write, so a caller cannot tell the two apart by it.
    EXPECT_EQ(sd.SaveAsNewPreset(), 0);
}

// Run by the next test in a process of its own: applies the first preset of
// the file in CORVEX_SHOT_PRESETS to a fresh shot and prints its settings.
TEST_F(ShotPresetsTest, ChildAppliesPreset) {
    // The variable is set by the parent test alone. In a normal run of the suite this test
    // therefore skips itself.
    const char* out = std::getenv("CORVEX_PRESET_CHILD_OUT");
    if (!out) GTEST_SKIP() << "run by AppliedInANewProcess";
    // SetUp has already pointed the preset variable at this process's own empty folder, so the
    // parent passes its path under another name. What is loaded is forgotten after the switch, so
    // the next load reads the parent's file.
    setenv("CORVEX_SHOT_PRESETS", std::getenv("CORVEX_PRESET_CHILD_FILE"), 1);
    ForgetShotPresets();
    // The size differs from the parent's 2048 x 1152, so matching values can come only from the
    // preset and not from the images.
    const ShInt s = Shot(1280, 720, "-1", 20);
    ShotDialog sd(app, s);
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    ShotDialog::GetPresets();
    Tab<int> codes;
    ASSERT_EQ(presets->Locate(ConfigCode("SHOT"), codes), 1);
    sd.PresetSelected(1);
    char text[256];
    // Must stay the same as the format in the parent test, as the two texts are compared as
    // strings. Twelve digits are also what the preset file keeps of a number.
    std::snprintf(text, sizeof text, "%.12g %.12g %.12g %.12g %d %.12g %d", app->GetShotAspect(s),
                  app->GetShotBackPlateWidth(s), app->GetShotSqueeze(s), app->GetShotRate(s),
                  app->GetShotEnableRolling(s), app->GetShotRollingShutter(s), app->GetShotIntlc(s));
    corvex::test::WriteFile(out, text);
}

TEST_F(ShotPresetsTest, AppliedInANewProcess) {
    const ShInt s = Shot(2048, 1152, "2", 20);
    // Yes to the squeeze question, so the saved preset has a squeeze of 1.125 and an aspect of 2,
    // neither of which a fresh shot of the child would have.
    windows.boxAnswers = {6};
    ShotDialog sd(app, s);
    ASSERT_EQ(sd.LookAtFrame(1), 1);
    app->SetShotBackPlateWidth(s, 22.3);
    app->SetShotRate(s, 29.97);
    app->SetShotEnableRolling(s, 1);
    app->SetShotRollingShutter(s, 0.3125);
    app->SetShotIntlc(s, 2);
    ASSERT_EQ(SaveAs(sd, "anamorphic"), 1);
    char want[256];
    std::snprintf(want, sizeof want, "%.12g %.12g %.12g %.12g %d %.12g %d", app->GetShotAspect(s),
                  app->GetShotBackPlateWidth(s), app->GetShotSqueeze(s), app->GetShotRate(s),
                  app->GetShotEnableRolling(s), app->GetShotRollingShutter(s), app->GetShotIntlc(s));
    char self[4096];
    // Finds this test program through Linux's /proc so that it can start itself. readlink writes
    // no ending zero, so one byte is held back and the zero is added below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    const std::string out = dir.file("child.txt");
    const std::string command = "CORVEX_PRESET_CHILD_FILE='" + presetFile + "' CORVEX_PRESET_CHILD_OUT='" +
                                out + "' '" + std::string(self) +
                                "' --gtest_filter=ShotPresetsTest.ChildAppliesPreset > /dev/null 2>&1";
    // An exit code of 0 is not enough by itself, since a skipped child returns it too. The proof
    // is the file compared next, which the child writes as its last act.
    ASSERT_EQ(corvex::test::RunCommand(command), 0);
    EXPECT_EQ(corvex::test::ReadFile(out), want);
}

}  // namespace
