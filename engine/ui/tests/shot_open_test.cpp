// Putting images under shots: the timecode and number parsers (against an
// independent drop-frame count in Python), the file filters, the right eye
// of a stereo pair, frame matching when a shot's images change (on written
// numbered BMP sequences), the separate alpha sequence, choosing a scene or
// images, and the change-images question.

#include "engine/ui/shot_open.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/color_prefs.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/undo_records.h"
#include "engine/ui/prep_ui.h"
#include "engine/ui/shot_dialog.h"
#include "engine/ui/view_layout.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"

namespace shot_open_test {
namespace {

using corvex::test::ScriptedMessage;
using corvex::test::TempDir;
using corvex::test::TestWindows;

// ---------------------------------------------------------------- parsers

TEST(ShotTexts, AtoLLReadsASignAndDigitsOnly) {
    struct Case {
        const char* text;
        long want;
    };
    // The number may start with one minus sign and ends at the first character that is not a
    // digit, so "-0012x" gives -12. A plus sign, a space or a second minus before the digits gives
    // 0, as does a text without digits. The two longest values show that the result needs 64 bits,
    // down to the lowest one, whose positive counterpart does not fit.
    for (const Case& c : {Case{"-0012x", -12}, Case{"+5", 0}, Case{" 5", 0}, Case{"-", 0}, Case{"", 0},
                          Case{"x12", 0}, Case{"9000000000", 9000000000L},
                          Case{"-9223372036854775808", INT64_MIN}, Case{"0042", 42}, Case{"--3", 0}}) {
        EXPECT_EQ(atoLL(c.text), c.want) << c.text;
    }
    EXPECT_EQ(atoLL(nullptr), 0);
}

// One timecode text, the frame rate to read it at and the frame number expected. In this table a
// want of -1 means that the text or the rate is refused; the comparison with Python below relies
// on that to leave such rows out.
struct Timecode {
    const char* text;
    int rate;
    int want;
};
// A last separator unlike the others makes a drop-frame code; four equal parts joined by dots
// count like colons. At 30, "01:00:00;00" is 108000 less 2 numbers for each of the 54 minutes that
// are not tenth ones, so 107892. At 60 it is 216000 - 4 * 54 = 215784. A code that names a dropped
// number, such as "00:01:00;03" at 60, gives the last frame before the minute, 3599.
const Timecode kTimecodes[] = {
    {"01:00:00:00", 30, 108000},
    {"01:00:00;00", 30, 107892},
    {"00:01:00;02", 30, 1800},
    {"00:00:59:29", 30, 1799},
    {"-01:00:00:00", 24, -86400},
    {"12:00", 30, -1},
    {"", 30, -1},
    {"00:10:00;00", 30, 17982},
    {"10:00:00:00", 25, 900000},
    {"00:00:01:05", 24, 29},
    {"00.00.01.05", 24, 29},
    {"a0:00:00:00", 30, -1},
    // No rate, no frame count; a count beyond the int range is no frame.
    {"00:00:01:05", 0, -1},
    {"00:00:01;05", 0, -1},
    {"2147483647:00:00:00", 30, -1},
    // 59.94: four numbers a minute; 24 and 25 have no drop-frame count.
    {"01:00:00;00", 60, 215784},
    {"00:01:00;04", 60, 3600},
    {"00:01:00;00", 60, 3599},
    {"00:01:00;03", 60, 3599},
    {"00:10:00;00", 60, 35964},
    {"01:00:00;00", 24, 86400},
    {"01:00:00;00", 25, 90000},
    {"00:01:00;00", 25, 1500},
};

TEST(ShotTexts, TimecodeTable) {
    for (const Timecode& c : kTimecodes)
        EXPECT_EQ(ConvertTCtoFNO(c.text, c.rate), c.want) << c.text << " @" << c.rate;
    EXPECT_EQ(ConvertTCtoFNO(nullptr, 30), -1);
}

// The drop-frame count of 29.97 and 59.94 video: two (four) frame numbers
// dropped at every minute that is not a tenth one, none at other rates,
// written from the standard's definition rather than from the engine's
// arithmetic.
const char kDropFramePeer[] = R"(
import re, sys
def frames(tc, rate):
    m = re.fullmatch(r'(-?)(\d+)([^\d])(\d+)([^\d])(\d+)([^\d])(\d+)', tc)
    if not m or rate < 1:
        return -1
    neg, h, a, mi, b, s, c, f = m.groups()
    h, mi, s, f = int(h), int(mi), int(s), int(f)
    n = ((h * 60 + mi) * 60 + s) * rate + f
    drops = rate // 15 if rate % 30 == 0 else 0
    if not (a == b == c):
        minutes = 60 * h + mi
        n -= drops * (minutes - minutes // 10)
    return -n if neg else n
for line in sys.stdin:
    tc, rate = line.split()
    print(frames(tc, int(rate)))
)";

TEST(ShotTexts, TimecodesAgreeWithAnIndependentDropFrameCount) {
    // Text and rate of each code that both sides count. The texts must hold no blanks, because the
    // Python side splits each input line at white space.
    std::vector<std::pair<std::string, int>> cases;
    // Refused rows are left out, and so are the table's rows with a semicolon: some of them name
    // dropped numbers, where the two counts differ. For "00:01:00;00" at 60 the Python arithmetic
    // gives 3600 - 4 = 3596, while the table wants 3599. Three semicolon codes that name real
    // frames are put back by hand after this loop.
    for (const Timecode& c : kTimecodes)
        if (c.text[0] && c.rate > 0 && c.want != -1 && std::string(c.text).find(';') == std::string::npos)
            cases.emplace_back(c.text, c.rate);
    cases.emplace_back("01:00:00;00", 30);
    cases.emplace_back("00:01:00;02", 30);
    cases.emplace_back("00:10:00;00", 30);
    auto& rng = corvex::test::Rng();
    const int rates[] = {24, 25, 30, 48, 50, 60};
    for (int i = 0; i < 600; i++) {
        const bool drop = i % 2 == 0;
        // Even turns make drop-frame codes at 30 or 60 only, since 24 and 25 drop nothing. Among
        // the even turns those divisible by 3 get 60, so turn 6 is at 60 and turn 8 at 30. Odd
        // turns take one of the six rates at random.
        const int rate = drop ? (i % 3 == 0 ? 60 : 30) : rates[rng() % 6];
        // Two numbers a minute at 30 and four at 60; 0 at the other rates in the list. It is also
        // the first frame number that exists in a minute with drops, so it serves as the lower
        // bound for f below.
        const int drops = rate % 30 == 0 ? rate / 15 : 0;
        const int h = int(rng() % 24), m = int(rng() % 60), s = int(rng() % 60);
        int f = int(rng() % unsigned(rate));
        // Drop-frame codes never name the dropped numbers of a minute that is not a tenth one.
        if (drop && s == 0 && m % 10 != 0 && f < drops) f = drops;
        char text[48];
        // Only the separator before the frames changes, which is enough to make the code a
        // drop-frame one. Commas are mixed in with semicolons because the rule is that the
        // separators differ, not that one special character is used. The minus sign, put on about
        // one code in five, must negate the count after the drops are taken off.
        std::snprintf(text, sizeof text, "%s%02d:%02d:%02d%c%02d", rng() % 5 == 0 ? "-" : "", h, m, s,
                      drop ? (i % 4 == 0 ? ';' : ',') : ':', f);
        cases.emplace_back(text, rate);
    }
    // Both texts are built in the order of cases, so line n of the input, of the engine's results
    // and of Python's output belong to the same code. The order must stay the same for the line by
    // line comparison to mean anything.
    std::string input, want;
    for (const auto& [text, rate] : cases) {
        input += text + " " + std::to_string(rate) + "\n";
        want += std::to_string(ConvertTCtoFNO(text.c_str(), rate)) + "\n";
    }
    // All codes go through one Python process on its standard input, rather than one process for
    // each of the more than 600 codes.
    const std::string got = corvex::test::RunPython(kDropFramePeer, {}, input);
    std::istringstream a(got), b(want), in(input);
    std::string la, lb, li;
    int line = 0;
    // The engine's results drive the loop, so a peer that ends early stops the test with the line
    // it reached instead of leaving the remaining codes unchecked. The input is read in step only
    // to name the code in a failure.
    while (std::getline(b, lb)) {
        std::getline(in, li);
        ASSERT_TRUE(bool(std::getline(a, la))) << "the peer stopped at line " << line;
        EXPECT_EQ(lb, la) << li;
        line++;
    }
    EXPECT_EQ(line, int(cases.size()));
}

// ---------------------------------------------------------------- filters

std::vector<std::string> Pairs(const char* filter, int size) {
    // Splits a filter list, which is a run of zero-terminated texts, into its descriptions and
    // patterns in turn. Each step moves past a text and its zero: "A", zero, "*.a", zero, zero
    // gives {"A", "*.a"}. It ends at the empty text, or at size if that text is absent, so it does
    // not read past the array.
    std::vector<std::string> out;
    for (int at = 0; at < size && filter[at];) {
        out.emplace_back(filter + at);
        at += int(out.back().size()) + 1;
    }
    return out;
}

TEST(ShotFilters, DescriptionsAndPatterns) {
    const std::string still =
        "*.ari;*.bmp;*.cin;*.dng;*.dpx;*.exr;*.jpg;*.jpeg;*.png;*.psd;*.rgb;*.sgi;*.tga;*.tif;*.tiff";
    const std::string movie = "*.ifl;*.mxf;*.mov;*.braw;*.r3d;*.baff";
    // The rows shared by the shot list and the scene list, description first and pattern second.
    // Their order matters, since the comparison covers the whole list and the user sees the rows
    // in this order.
    const std::vector<std::string> types = {"Movie Files",
                                            movie,
                                            "Image Files",
                                            still,
                                            "Just Open It",
                                            "*.*",
                                            "ARRI Files",
                                            "*.ari",
                                            "Bitmap Files",
                                            "*.bmp",
                                            "Blackmagic RAW Files",
                                            "*.braw",
                                            "Cineon Files",
                                            "*.cin",
                                            "DNG Files",
                                            "*.dng",
                                            "OpenEXR Files",
                                            "*.exr",
                                            "IFL Files",
                                            "*.ifl",
                                            "JPEG Files",
                                            "*.jpg;*.jpeg",
                                            "MXF Files",
                                            "*.mxf",
                                            "Photoshop Files",
                                            "*.psd",
                                            "PNG Files",
                                            "*.png",
                                            "ProRes Files",
                                            "*.mov",
                                            "RED Movie Files",
                                            "*.r3d",
                                            "SGI RGB Files",
                                            "*.sgi;*.rgb",
                                            "SMPTE DPX Files",
                                            "*.dpx",
                                            "Targa Files",
                                            "*.tga",
                                            "TIFF Files",
                                            "*.tif;*.tiff"};
    // The combined row comes first because the first row is what a Windows file dialog offers
    // unless told otherwise. It joins the movie and still patterns, so a pattern added to one of
    // those texts is expected here too.
    std::vector<std::string> shot = {"Shot Files", movie + ";" + still};
    shot.insert(shot.end(), types.begin(), types.end());
    EXPECT_EQ(Pairs(kShotFileFilter, kShotFileFilterSize), shot);
    // The scene list has two rows of its own in front: one that takes scenes and images together,
    // and one for scenes alone.
    std::vector<std::string> scene = {"Image or Corvex Files", "*.cxi;" + movie + ";" + still, "Corvex Files",
                                      "*.cxi"};
    scene.insert(scene.end(), types.begin(), types.end());
    EXPECT_EQ(Pairs(kSceneOrImageFilter, kSceneOrImageFilterSize), scene);
    // The alpha list is spelled out in full because it cannot share the rows above: it offers no
    // movie types, and several of its patterns carry an extra bracketed entry after the
    // extensions.
    const std::vector<std::string> alpha = {"Image Files",     still,
                                            "Just Open It",    "*.*",
                                            "ARRI Files",      "*.ari",
                                            "Bitmap Files",    "*.bmp;[BMPf]",
                                            "Cineon Files",    "*.cin",
                                            "DNG Files",       "*.dng",
                                            "OpenEXR Files",   "*.exr",
                                            "JPEG Files",      "*.jpg;*.jpeg;[JPEG]",
                                            "Photoshop Files", "*.psd",
                                            "PNG Files",       "*.png;[PNGf]",
                                            "SGI RGB Files",   "*.sgi;*.rgb;[.SGI]",
                                            "SMPTE DPX Files", "*.dpx",
                                            "Targa Files",     "*.tga;[TPIC]",
                                            "TIFF Files",      "*.tif;*.tiff;[TIFF]"};
    EXPECT_EQ(Pairs(kAlphaFileFilter, kAlphaFileFilterSize), alpha);
    // Each list ends with an empty text.
    for (const auto& [f, n] : {std::pair<const char*, int>{kShotFileFilter, kShotFileFilterSize},
                               std::pair<const char*, int>{kSceneOrImageFilter, kSceneOrImageFilterSize},
                               std::pair<const char*, int>{kAlphaFileFilter, kAlphaFileFilterSize}}) {
        // The size counts both closing zeros, the one that ends the last pattern and the empty
        // text after it. Pairs stops at the first empty text, so it would give the same rows with
        // a size that is one short; only these two checks catch that.
        EXPECT_EQ(f[n - 1], 0);
        EXPECT_EQ(f[n - 2], 0);
    }
}

// ---------------------------------------------------------------- shots on files

constexpr int kW = 64, kH = 48;

// A numbered BMP sequence stem.%04d.bmp; the first file's path.
std::string WriteSequence(const std::string& dir, const char* stem, int first, int count, int w = kW,
                          int h = kH) {
    std::string firstPath;
    // One buffer serves all frames and is filled anew before each is written, so it must stay
    // alive until the loop is done. With a count of 0 no file is written and the returned path is
    // empty.
    ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
    for (int i = 0; i < count; i++) {
        // Each frame is one flat grey, 30 for the first, 37 for the second and so on. The
        // remainder keeps the level within 30 to 229, so it fits a byte: frame 29 gives 7 * 29 =
        // 203, which wraps to 3 and becomes 33. The first 200 frames all differ.
        std::vector<unsigned char> row(size_t(w) * 3, static_cast<unsigned char>(30 + (7 * i) % 200));
        for (int y = 0; y < h; y++) img->SetPix(0, y, w, row.data());
        char name[64];
        std::snprintf(name, sizeof name, "/%s.%04d.bmp", stem, first + i);
        // EXPECT rather than ASSERT, because a fatal googletest check returns without a value and
        // so cannot be used in a function that returns one. A failed write is reported and the
        // loop goes on.
        EXPECT_EQ(WriteStillImage((dir + name).c_str(), img, nullptr, 1.0), 1);
        if (i == 0) firstPath = dir + name;
    }
    img->OptRelease();
    return firstPath;
}

// Gives each test default preferences, a new scene and that scene's first camera and shot, with a
// temporary directory for the images it writes. Message boxes and file choosers are not set up
// here: a test that reaches them makes its own TestWindows, which supplies the answers and records
// what was asked.
class ShotFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        // Must come after ResetPrefs, which would otherwise put the default back. Tests that undo
        // several times count the message boxes, and a question about branching would add to them.
        SetPrefI(kPrefBranchAsked, 1);
        app = new CvxI(1);
        camera = app->NewScene();
        shot = app->GetObjShot(camera);
    }
    void TearDown() override {
        delete app;
        FreeLayouts();
    }
    // Undo after undo asks nothing about branching.
    static constexpr int kPrefBranchAsked = 387;
    static constexpr int kPrefUndoLimit = 24;
    // The shot on a sequence, frames 0 .. count - 1, without undo.
    void PutOn(ShInt s, const std::string& first, int count) {
        // Lasts until the method returns, so none of these changes becomes an undo step and the
        // tests can compare undo counts around the call they check. The end frame is inclusive: 4
        // images give the range 0 to 3.
        UndoSuspender quiet(app);
        app->SetShotName(s, first.c_str());
        app->SetShotFrameCount(s, count);
        app->SetShotStart(s, 0);
        app->SetShotEnd(s, count - 1);
        // Comes last, once the name, the count and the range agree with each other, so that the
        // shot is reloaded from its final settings.
        app->ReloadShots();
    }
    TempDir dir;
    CvxI* app = nullptr;
    Pint camera = -1;
    ShInt shot = -1;
};

// A shot that is not stereo, with no name given for the right eye, is turned down without a trace.
// The scene text, the undo steps, the pending records, the file choosers and the message boxes are
// all compared, so a change made before the refusal would show.
TEST_F(ShotFiles, NewScenesFirstShotOpensNoRightEye) {
    PutOn(shot, WriteSequence(dir.path(), "mono", 0, 4), 4);
    ASSERT_EQ(app->GetShotStereo(shot), 0);
    const RString before = app->DumpText();
    const int undos = app->UndoCount(), pending = app->PendingCount();
    // A value the call would not return here, so that the -1 checked below must have been written
    // by the call. The other right eye tests start from 7 for the same reason.
    ShInt right = 7;
    TestWindows windows;
    EXPECT_EQ(app->OpenRightShot(nullptr, shot, right, nullptr), -1);
    EXPECT_EQ(right, -1);
    EXPECT_STREQ(app->DumpText(), before);
    EXPECT_EQ(app->UndoCount(), undos);
    EXPECT_EQ(app->PendingCount(), pending);
    EXPECT_TRUE(windows.fileRequests.empty());
    EXPECT_TRUE(windows.boxTexts.empty());
}

// A difference of one frame, 100 against 101, is accepted in silence. With 102 the user is asked:
// answer 2 gives up with -1, and answer 1 goes on with the shorter count.
TEST_F(ShotFiles, RightEyeFrameCountsAskOnlyWhenTheyDifferByMoreThanOne) {
    PutOn(shot, WriteSequence(dir.path(), "left", 0, 100), 100);
    {
        UndoSuspender quiet(app);
        app->SetShotRate(shot, 30);
    }
    const std::string right101 = WriteSequence(dir.path(), "rightA", 0, 101);
    const std::string right102 = WriteSequence(dir.path(), "rightB", 0, 102);
    struct Case {
        std::string name;
        std::vector<int> answers;
        int want;
        const char* question;
    };
    for (const Case& c : {Case{right101, {}, 1, nullptr},
                          Case{right102, {2}, -1, "Stereo frame counts are L:100, R:102. Will use 100."},
                          Case{right102, {1}, 1, "Stereo frame counts are L:100, R:102. Will use 100."}}) {
        SCOPED_TRACE(c.name);
        TestWindows windows;
        windows.boxAnswers.assign(c.answers.begin(), c.answers.end());
        const int shots = app->NShot();
        // Made anew in each turn because the call rewrites it: a numbered BMP path goes in and the
        // path of the image list comes out.
        RString name = c.name.c_str();
        ShInt right = 7;
        // The call records its changes in a step that the caller opens and accepts. That makes the
        // right eye part of the caller's step, and it is why one UndoScene at the end of the turn
        // is enough to remove it.
        app->Begin();
        EXPECT_EQ(app->OpenRightShot(nullptr, shot, right, &name), c.want);
        app->Accept("right eye");
        if (c.question) {
            ASSERT_EQ(windows.boxTexts.size(), 1u);
            EXPECT_EQ(windows.boxTexts[0], c.question);
        } else {
            EXPECT_TRUE(windows.boxTexts.empty());
        }
        // Holds for the refused case too: the left shot is marked as the left eye although no
        // right eye was made. That case is not undone, so the next one starts from a shot that
        // already carries the mark.
        EXPECT_EQ(app->GetShotStereo(shot), 1);
        if (c.want < 0) {
            EXPECT_EQ(right, -1);
            EXPECT_EQ(app->NShot(), shots);
            continue;
        }
        ASSERT_EQ(app->NShot(), shots + 1);
        // The new shot is added at the end, so its index is the number of shots before the call.
        ASSERT_EQ(right, shots);
        EXPECT_EQ(app->GetShotStereo(right), 2);
        // The sequence is kept under the image list its reader wrote.
        RString stored;
        app->GetShotName(right, stored);
        EXPECT_STREQ(stored, name);
        EXPECT_TRUE(name.HasSuffix(".0000.ifl")) << name;
        // The frame count stays that of the files, 101 or 102. Only the range is cut to the frames
        // both eyes have, so the two values must not be derived from each other.
        EXPECT_EQ(app->GetShotFrameCount(right), c.name == right101 ? 101 : 102);
        // The end frame is the shorter eye's: 100 frames used.
        EXPECT_EQ(app->GetShotEnd(right), 99);
        EXPECT_EQ(app->GetShotEnd(shot), 99);
        EXPECT_EQ(app->GetShotRate(right), 30);
        EXPECT_NE(app->GetShotID(right), app->GetShotID(shot));
        RString camName;
        app->GetObjName(app->GetShotCamera(shot), camName);
        EXPECT_STREQ(camName, "LeftCam01");
        const Pint rightCam = app->GetShotCamera(right);
        app->GetObjName(rightCam, camName);
        EXPECT_STREQ(camName, "RightCam01");
        EXPECT_EQ(app->GetObjColor(rightCam), ColorPref(19));
        // Undo takes the right eye away as part of the caller's step.
        app->UndoScene(0);
        EXPECT_EQ(app->NShot(), shots);
    }
}

TEST_F(ShotFiles, RightEyeOnImagesThatCannotBeReadIsNotMade) {
    PutOn(shot, WriteSequence(dir.path(), "left", 0, 4), 4);
    TestWindows windows;
    // The path lies in the test's own directory but nothing is written there, so opening it must
    // fail. The failure shows only in the -1 and the unchanged number of shots; no message box is
    // expected.
    RString name = dir.file("missing.0000.bmp").c_str();
    ShInt right = 7;
    const int shots = app->NShot();
    EXPECT_EQ(app->OpenRightShot(nullptr, shot, right, &name), -1);
    EXPECT_EQ(right, -1);
    EXPECT_EQ(app->NShot(), shots);
    EXPECT_TRUE(windows.boxTexts.empty());
}

// A shot on 0-based numbers 100 .. 109 that matches its frame numbers.
class FrameMatching : public ShotFiles {
protected:
    // The base set-up has to run first, since it makes the scene and the shot used here. The old
    // images carry the numbers 100 to 109 and sit on shot frames 0 to 9, and the other tests
    // compare their new sequences against that.
    void SetUp() override {
        ShotFiles::SetUp();
        PutOn(shot, WriteSequence(dir.path(), "old", 100, 10), 10);
        UndoSuspender quiet(app);
        app->SetShotMatchFrameNumbers(shot, 1);
        tracker = app->NewTracker(camera);
        // This single key at frame 4 is the probe for time shifts. If it is still at 4 the
        // animation was left alone; a shift by 5 moves it to 9.
        app->SetTrackerKey(tracker, 4, PoinT(0.1, 0.2), 0);
        app->ReloadShots();
    }
    // The record after the shot's images became the sequence.
    ChgMatchFrameInfo After(const std::string& first, int count) {
        // Changes the same shot that the earlier record describes, so a test has to build its
        // before record ahead of this call. Only the name and the count change; start and end keep
        // the old range, which is the state TryToMatchFrames has to correct.
        UndoSuspender quiet(app);
        app->SetShotName(shot, first.c_str());
        app->SetShotFrameCount(shot, count);
        // Drops what the shot holds of the old images, so that the record is built from the new
        // ones.
        app->FlushShot(shot);
        ChgMatchFrameInfo after;
        after.Build(app, shot);
        return after;
    }
    // 1 when the tracker has a position key at the frame.
    int Keyed(int frame) { return app->TrackerKeyIdx(tracker, frame, nullptr) >= 0 ? 1 : 0; }
    TkInt tracker = -1;
};

TEST_F(FrameMatching, RecordsOfWrittenSequences) {
    ChgMatchFrameInfo before;
    before.Build(app, shot);
    EXPECT_EQ(before.hasImageName, 1);
    // The number of the first file, which ties shot frame 0 to the numbering on disk. The start
    // and end frames below are counted from it, so shot frame 9 is file 109.
    EXPECT_EQ(before.biasFrame, 100);
    EXPECT_EQ(before.startFrame, 0);
    EXPECT_EQ(before.endFrame, 9);
    EXPECT_EQ(before.length, 10);
    EXPECT_EQ(before.timecode.Len(), 0);
    EXPECT_EQ(before.timecodeFrame, 0);
    const ChgMatchFrameInfo after = After(WriteSequence(dir.path(), "early", 95, 15), 15);
    EXPECT_EQ(after.biasFrame, 95);
    EXPECT_EQ(after.length, 15);
}

// The results checked in these tests follow one pattern. 2 means the timing was settled and the
// range covers all the new images, 1 means it was adjusted but the range covers only part of them,
// and 0 means nothing was changed. In the EditShot tests below, settled timing also keeps the
// settings dialog from opening.
TEST_F(FrameMatching, TenMoreFramesAtTheEndExtendTheRangeInOneStep) {
    ChgMatchFrameInfo before;
    before.Build(app, shot);
    ChgMatchFrameInfo after = After(WriteSequence(dir.path(), "longer", 100, 20), 20);
    TestWindows windows;
    // The answers are the Windows button values: 1 is OK and 2 is Cancel, and the alpha tests use
    // 6 for Yes.
    windows.boxAnswers = {1};
    ShotDialog sd(app, shot);
    const int undos = app->UndoCount();
    EXPECT_EQ(app->TryToMatchFrames(nullptr, before, after, sd, 0), 2);
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(
        windows.boxTexts[0],
        "The frame numbers line up on the first frame; the shot is extended at the end by 10 frames. We'll "
        "extend the shot range to include the new frames. \r\n \r\nTo do it differently, click Cancel then "
        "adjust the Time Shift Animation and Start/End frame controls on the upcoming Shot Settings panel.");
    EXPECT_EQ(app->GetShotStart(shot), 0);
    EXPECT_EQ(app->GetShotEnd(shot), 19);
    EXPECT_EQ(Keyed(4), 1) << "nothing is time-shifted";
    ASSERT_EQ(app->UndoCount(), undos + 1);
    RString text;
    app->UndoType(text, 0);
    EXPECT_STREQ(text, "Timing adjustments");
}

// The old first number less the new one gives the shift, 100 - 95 = 5. Both sequences end at 109,
// so nothing is added at the end. The key moves from 4 to 9 and stays on the image with number
// 104, and the range becomes 0 to 14.
TEST_F(FrameMatching, NumbersStartingFiveEarlierTimeShiftTheAnimation) {
    ChgMatchFrameInfo before;
    before.Build(app, shot);
    ChgMatchFrameInfo after = After(WriteSequence(dir.path(), "early", 95, 15), 15);
    TestWindows windows;
    windows.boxAnswers = {1};
    ShotDialog sd(app, shot);
    EXPECT_EQ(app->TryToMatchFrames(nullptr, before, after, sd, 0), 2);
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(
        windows.boxTexts[0],
        "Based on the frame numbers, the new shot has 5 frames added at the beginning, and 0 frames added at "
        "the end. Since the shot previously included all frames, we'll time-shift the animation 5 frames to "
        "match, and adjust the frame range to include all frames of the new shot. \r\n \r\nTo do it "
        "differently, click Cancel then adjust the Time Shift Animation and Start/End frame controls on the "
        "upcoming Shot Settings panel.");
    EXPECT_EQ(Keyed(9), 1);
    EXPECT_EQ(Keyed(4), 0);
    EXPECT_EQ(app->GetShotStart(shot), 0);
    EXPECT_EQ(app->GetShotEnd(shot), 14);
    // The shift has been applied to the scene, so none may be left in the dialog's data; otherwise
    // the same shift could be applied a second time from there.
    EXPECT_EQ(sd.timeShift, 0);
}

// Cancelling leaves the scene alone: the key stays at 4, the end at 9 and no undo step is added.
// The computed shift of 5 is handed over in sd, so the settings dialog can start from it.
TEST_F(FrameMatching, CancelLeavesTheShiftForTheSettingsDialog) {
    ChgMatchFrameInfo before;
    before.Build(app, shot);
    ChgMatchFrameInfo after = After(WriteSequence(dir.path(), "early", 95, 15), 15);
    TestWindows windows;
    windows.boxAnswers = {2};
    ShotDialog sd(app, shot);
    const int undos = app->UndoCount();
    EXPECT_EQ(app->TryToMatchFrames(nullptr, before, after, sd, 0), 0);
    EXPECT_EQ(sd.timeShift, 5);
    EXPECT_EQ(Keyed(4), 1);
    EXPECT_EQ(app->GetShotEnd(shot), 9);
    EXPECT_EQ(app->UndoCount(), undos);
}

TEST_F(FrameMatching, NumbersThatDoNotOverlapChangeNothing) {
    ChgMatchFrameInfo before;
    before.Build(app, shot);
    ChgMatchFrameInfo after = After(WriteSequence(dir.path(), "later", 300, 10), 10);
    TestWindows windows;
    ShotDialog sd(app, shot);
    const int undos = app->UndoCount();
    EXPECT_EQ(app->TryToMatchFrames(nullptr, before, after, sd, 0), 0);
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_EQ(
        windows.boxTexts[0],
        "The frame numbers (old: 100...109, new: 300...309) indicate that these shots don't overlap. You "
        "should examine the situation and adjust the Time-Shift Animation, Start Frame, and/or End Frame "
        "values on the Shot Settings panel, which that will appear next.");
    EXPECT_EQ(app->UndoCount(), undos);
    EXPECT_EQ(Keyed(4), 1);
    // Without timecodes the timecode way does not apply either.
    EXPECT_EQ(app->TryToMatchFrames(nullptr, before, after, sd, 1), 0);
    EXPECT_EQ(windows.boxTexts.size(), 1u);
}

TEST_F(FrameMatching, RangeCasesAndTheirResults) {
    // (start, end) before, new first number and length; result, new range, time shift.
    struct Case {
        // The last field tells whether the key at frame 4 is expected to move. The new range s to
        // t is counted in frames of the new sequence, after any shift.
        int start, end, first, length;
        int result, s, t;
        bool shifted;
    };
    // In the sixth row two frames are added in front, so 2 to 6 becomes 4 to 8. In the seventh the
    // old start was the first frame and stays at 0 to take in the added ones, while the end moves
    // from 6 to 8. In the fifth both old ends lie past the new last frame, 5, so the whole new
    // shot is used.
    const Case cases[] = {
        {0, 9, 100, 10, 2, 0, 9, false},  // nothing to do, no question
        {0, 6, 100, 20, 1, 0, 6, false},  // extended, the end left for the user
        {0, 9, 100, 6, 2, 0, 5, false},   // shortened at the end
        {2, 4, 100, 6, 1, 2, 4, false},   // shortened, the end inside the new shot
        {8, 9, 100, 6, 2, 0, 5, false},   // shortened past the old start
        {2, 6, 98, 12, 1, 4, 8, true},    // shifted by 2: start and end stay inside
        {0, 6, 98, 12, 1, 0, 8, true},    // the start kept at the beginning
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " to " << c.first << "+" << c.length);
        {
            UndoSuspender quiet(app);
            app->SetShotStart(shot, c.start);
            app->SetShotEnd(shot, c.end);
        }
        ChgMatchFrameInfo before;
        before.Build(app, shot);
        before.length = 10;
        // The records are made by hand rather than from written files. Starting from a copy leaves
        // the first number and the length as the only differences, so each row tests the matching
        // alone.
        ChgMatchFrameInfo after = before;
        after.biasFrame = c.first;
        after.length = c.length;
        TestWindows windows;
        windows.boxAnswers = {1};
        ShotDialog sd(app, shot);
        EXPECT_EQ(app->TryToMatchFrames(nullptr, before, after, sd, 0), c.result);
        EXPECT_EQ(app->GetShotStart(shot), c.s);
        EXPECT_EQ(app->GetShotEnd(shot), c.t);
        EXPECT_EQ(Keyed(4), c.shifted ? 0 : 1);
        // Only the row with the same first number and length passes without a message; each of the
        // others asks once.
        EXPECT_EQ(windows.boxTexts.size(), c.first == 100 && c.length == 10 ? 0u : 1u);
        // Takes the row's adjustments back so that the next one starts with the key at frame 4,
        // which the line after this confirms. The unchanged row is left out, as it makes no step
        // of its own to undo.
        if (app->UndoCount() > 0 && c.result > 0 && !(c.first == 100 && c.length == 10)) app->UndoScene(0);
        EXPECT_EQ(Keyed(4), 1);
    }
}

// Frame numbers near the int's end (a sequence numbered there: the reader
// cuts larger numbers to the int's range) line up as any others: shifted
// by 2 as the 100 -> 98 row above. The sum of a number and a length once
// wrapped, and the shots were told they do not overlap.
TEST_F(FrameMatching, NumbersNearTheIntsEndLineUp) {
    // With INT_MAX - 9 the last of the ten numbers is INT_MAX itself, and only the number after it
    // is out of range. With INT_MAX the last number, nine higher, is already out of range.
    // Overflow of a signed int is undefined, so such sums need a wider type.
    for (const int top : {INT_MAX - 9, INT_MAX}) {
        SCOPED_TRACE(top);
        {
            UndoSuspender quiet(app);
            app->SetShotStart(shot, 2);
            app->SetShotEnd(shot, 6);
        }
        ChgMatchFrameInfo before;
        before.Build(app, shot);
        before.biasFrame = top;
        before.length = 10;
        ChgMatchFrameInfo after = before;
        // Starts two earlier and is two longer, so both sequences end on the same number. The
        // range 2 to 6 should therefore move to 4 to 8 with nothing added at the end.
        after.biasFrame = top - 2;
        after.length = 12;
        TestWindows windows;
        windows.boxAnswers = {1};
        ShotDialog sd(app, shot);
        EXPECT_EQ(app->TryToMatchFrames(nullptr, before, after, sd, 0), 1);
        ASSERT_EQ(windows.boxTexts.size(), 1u);
        EXPECT_EQ(windows.boxTexts[0].find("don't overlap"), std::string::npos) << windows.boxTexts[0];
        EXPECT_EQ(app->GetShotStart(shot), 4);
        EXPECT_EQ(app->GetShotEnd(shot), 8);
        EXPECT_EQ(Keyed(4), 0);
        if (app->UndoCount() > 0) app->UndoScene(0);
    }
    // Not overlapping at the end: told so with the numbers as they are.
    ChgMatchFrameInfo before;
    before.Build(app, shot);
    // The old numbers end at INT_MAX - 11 and the new ones start at INT_MAX, so there is a real
    // gap. The message has to print 2147483656 as the new last number, which a 32-bit sum would
    // turn negative.
    before.biasFrame = INT_MAX - 20;
    before.length = 10;
    ChgMatchFrameInfo after = before;
    after.biasFrame = INT_MAX;
    after.length = 10;
    TestWindows windows;
    ShotDialog sd(app, shot);
    EXPECT_EQ(app->TryToMatchFrames(nullptr, before, after, sd, 0), 0);
    ASSERT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_NE(windows.boxTexts[0].find("(old: 2147483627...2147483636, new: 2147483647...2147483656)"),
              std::string::npos)
        << windows.boxTexts[0];
}

// Both records keep the same first file number, so a shift can come only from the timecodes, which
// the last argument of 1 selects. At 30 frames a second the codes are frames 108010 and 108006,
// which gives a shift of 4 and moves the key to 8. The 14 new frames reach exactly as far as the
// 10 old ones.
TEST_F(FrameMatching, TimecodesLineUpShotsWithoutFrameNumbers) {
    ChgMatchFrameInfo before;
    before.Build(app, shot);
    before.timecode = "01:00:00:10";
    before.timecodeFrame = ConvertTCtoFNO(before.timecode, 30);
    ChgMatchFrameInfo after = before;
    after.timecode = "01:00:00:06";
    after.timecodeFrame = ConvertTCtoFNO(after.timecode, 30);
    after.length = 14;
    TestWindows windows;
    windows.boxAnswers = {1};
    ShotDialog sd(app, shot);
    EXPECT_EQ(app->TryToMatchFrames(nullptr, before, after, sd, 1), 2);
    EXPECT_EQ(Keyed(8), 1);
    EXPECT_EQ(app->GetShotEnd(shot), 13);
    // The same old record is compared again, now with a code an hour later. 216000 lies far beyond
    // the old frames, so the result is 0 and the message names the codes and lengths instead of
    // frame numbers.
    after.timecode = "02:00:00:00";
    after.timecodeFrame = ConvertTCtoFNO(after.timecode, 30);
    EXPECT_EQ(app->TryToMatchFrames(nullptr, before, after, sd, 1), 0);
    ASSERT_EQ(windows.boxTexts.size(), 2u);
    EXPECT_EQ(
        windows.boxTexts[1],
        "The timecodes (old: 01:00:00:10 for 10f, new: 02:00:00:00 for 14f) indicate that these shots don't "
        "overlap. The timecodes may be wrong or unhelpful. You should examine the situation and adjust the "
        "Time-Shift Animation, Start Frame, and/or End Frame values on the Shot Settings panel, which that "
        "will appear next.");
}

// DPX sequences from ImageMagick carry their time codes in their headers;
// changing a shot's images to one whose frame numbers lie elsewhere lines the
// two up by those codes: 01:00:00:10 is four frames after the new first code.
std::string WriteTimecodedDPX(const std::string& dir, const char* stem, int first, int count,
                              int firstFrames) {
    std::string firstPath;
    for (int i = 0; i < count; i++) {
        char name[64], code[32];
        std::snprintf(name, sizeof name, "/%s.%04d.dpx", stem, first + i);
        // firstFrames counts from one hour at 24 frames a second: 10 gives 01:00:00:10 and 26
        // gives 01:00:01:02. The minutes are fixed at 00, so the count has to stay below 1440.
        std::snprintf(code, sizeof code, "01:00:%02d:%02d", (firstFrames + i) / 24, (firstFrames + i) % 24);
        const std::string path = dir + name;
        // Each image is made by its own run of the tool. If one fails the function returns an
        // empty path, which the caller checks before it uses the sequence.
        if (corvex::test::RunCommand(
                "convert -size 16x12 xc:'rgb(120,130,140)' -depth 10 -define dpx:television.time.code=" +
                std::string(code) + " '" + path + "'") != 0)
            return "";
        if (i == 0) firstPath = path;
    }
    return firstPath;
}

TEST_F(FrameMatching, ChangingImagesToDPXFilesLinesThemUpByTheirTimecodes) {
    if (corvex::test::RunCommand("convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
    // The old codes start at frame 10 and the new ones at frame 6, while the file numbers, 100 to
    // 109 and 500 to 513, have nothing in common. Only the codes can bring the two together.
    const std::string old = WriteTimecodedDPX(dir.path(), "tcold", 100, 10, 10);
    const std::string later = WriteTimecodedDPX(dir.path(), "tcnew", 500, 14, 6);
    ASSERT_FALSE(old.empty() || later.empty());
    PutOn(shot, old, 10);
    {
        UndoSuspender quiet(app);
        // The codes were written for 24 frames a second, so the shot must run at that rate for
        // them to be counted correctly: 86400 + 10 = 86410. At 30 the same text would be frame
        // 108010.
        app->SetShotRate(shot, 24);
    }
    ChgMatchFrameInfo before;
    before.Build(app, shot);
    EXPECT_STREQ(before.timecode, "01:00:00:10");
    EXPECT_EQ(before.timecodeFrame, 86410);
    TestWindows windows;
    windows.chosenFiles = {later};
    // Two answers, because two questions come up: first the message that the frame numbers do not
    // overlap, then the offer to line the shots up by their timecodes.
    windows.boxAnswers = {1, 1};
    EXPECT_EQ(app->EditShot(shot, nullptr, 1, 0), 1);
    ASSERT_FALSE(windows.boxTexts.empty());
    EXPECT_EQ(windows.boxTexts[0].substr(0, 70),
              "The frame numbers (old: 100...109, new: 500...513) indicate that these");
    EXPECT_TRUE(windows.dialogProcs.empty()) << "the settings dialog was shown";
    EXPECT_EQ(Keyed(8), 1) << "the animation is shifted by the timecodes' four frames";
    EXPECT_EQ(Keyed(4), 0);
    EXPECT_EQ(app->GetShotFrameCount(shot), 14);
    EXPECT_EQ(app->GetShotEnd(shot), 13);
}

// The undo texts from the oldest step on.
std::vector<std::string> UndoTexts(CvxI& app) {
    std::vector<std::string> out;
    // Index 0 is the newest step, so counting down from the last index lists the oldest first and
    // leaves the newest at the back. Steps for which UndoType reports no text are left out, so the
    // list can be shorter than UndoCount.
    for (int i = app.UndoCount() - 1; i >= 0; i--) {
        RString t;
        if (app.UndoType(t, i)) out.emplace_back(t);
    }
    return out;
}

TEST_F(FrameMatching, ChangingImagesToTenMoreFramesSkipsTheSettingsDialog) {
    TestWindows windows;
    windows.chosenFiles = {WriteSequence(dir.path(), "longer", 100, 20)};
    windows.boxAnswers = {1};
    const int undos = app->UndoCount();
    EXPECT_EQ(app->EditShot(shot, nullptr, 1, 0), 1);
    ASSERT_EQ(windows.fileRequests.size(), 1u);
    EXPECT_EQ(windows.fileRequests[0].title, "Select Image File");
    ASSERT_EQ(windows.boxTexts.size(), 1u) << "asked more than once";
    EXPECT_EQ(windows.boxTexts[0].substr(0, 60),
              "The frame numbers line up on the first frame; the shot is ex");
    EXPECT_TRUE(windows.dialogProcs.empty()) << "the settings dialog was shown";
    EXPECT_EQ(app->GetShotFrameCount(shot), 20);
    EXPECT_EQ(app->GetShotStart(shot), 0);
    EXPECT_EQ(app->GetShotEnd(shot), 19);
    EXPECT_EQ(Keyed(4), 1);
    const std::vector<std::string> texts = UndoTexts(*app);
    // Fatal because the checks below read the last text, which must not be done on an empty list.
    ASSERT_GT(int(texts.size()), undos);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Timing adjustments"), 1);
    EXPECT_EQ(texts.back(), "Validate shot");
    // Both validation records act now: before the change on undo, after it on redo.
    int before = 0, after = 0;
    // The undo list is searched through its accepted steps, and each of those through its records;
    // the casts skip entries of other types. The change of images has to sit between two
    // validation records, one with when at 0 and one with it set, and both must be marked as
    // needed.
    for (int i = 0; i < app->UndoCount(); i++)
        if (auto* step = dynamic_cast<AcceptUnit*>(app->undos.At(i)))
            for (int k = 0; k < step->list.Count(); k++)
                if (auto* r = dynamic_cast<UndoValidateShot*>(step->list.At(k))) {
                    EXPECT_EQ(r->needed, 1);
                    (r->when ? after : before)++;
                }
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    // Undoing every step of the change puts the old images back.
    while (app->UndoCount() > undos) app->UndoScene(0);
    RString name;
    app->GetShotName(shot, name);
    EXPECT_TRUE(name.Strpos("old.0100") >= 0) << name;
    EXPECT_EQ(app->GetShotFrameCount(shot), 10);
    EXPECT_EQ(app->GetShotEnd(shot), 9);
}

// With a limit of 0 an accepted step does not live on, so EditShot must not depend on a step it
// has handed over. A pointer kept to it would refer to freed memory.
TEST_F(FrameMatching, ChangingImagesWhileTheUndoLimitKeepsNoSteps) {
    // The first validation step is destroyed as soon as it is accepted; the
    // change goes on without it.
    SetPrefI(kPrefUndoLimit, 0);
    TestWindows windows;
    windows.chosenFiles = {WriteSequence(dir.path(), "longer", 100, 20)};
    windows.boxAnswers = {1};
    EXPECT_EQ(app->EditShot(shot, nullptr, 1, 0), 1);
    EXPECT_EQ(app->UndoCount(), 0);
    // The change itself must still have gone through: the new last frame is in place although
    // there is no step to undo.
    EXPECT_EQ(app->GetShotEnd(shot), 19);
}

TEST_F(FrameMatching, ChangingImagesToNumbersFiveEarlierShiftsTheAnimation) {
    TestWindows windows;
    windows.chosenFiles = {WriteSequence(dir.path(), "early", 95, 15)};
    windows.boxAnswers = {1};
    EXPECT_EQ(app->EditShot(shot, nullptr, 1, 0), 1);
    EXPECT_EQ(windows.boxTexts.size(), 1u);
    EXPECT_TRUE(windows.dialogProcs.empty());
    EXPECT_EQ(Keyed(9), 1);
    EXPECT_EQ(Keyed(4), 0);
    EXPECT_EQ(app->GetShotEnd(shot), 14);
}

TEST_F(FrameMatching, ChangingImagesToNumbersElsewhereLeavesItToTheSettingsDialog) {
    TestWindows windows;
    windows.chosenFiles = {WriteSequence(dir.path(), "later", 300, 10)};
    // The numbers do not overlap, so the settings dialog is expected to open and is ended with its
    // cancel button. That is why EditShot returns 0 here.
    windows.unended = kShotDialogCancel;
    EXPECT_EQ(app->EditShot(shot, nullptr, 1, 0), 0);
    // The first question is the matching's; the dialog may ask its own.
    ASSERT_GE(windows.boxTexts.size(), 1u);
    EXPECT_EQ(windows.boxTexts[0].substr(0, 70),
              "The frame numbers (old: 100...109, new: 300...309) indicate that these");
    EXPECT_EQ(windows.dialogProcs.size(), 1u) << "the settings dialog was not shown";
    EXPECT_EQ(Keyed(4), 1);
}

// The images are 96 by 54 instead of the usual 64 by 48, so the width shows that the size was read
// from the files. Seven images give an end frame of 6.
TEST_F(ShotFiles, OpeningImagesUnderAShotResetsItFromThem) {
    const std::string images = WriteSequence(dir.path(), "fresh", 0, 7, 96, 54);
    RString name = images.c_str();
    TestWindows windows;
    EXPECT_EQ(app->OpenShot(shot, nullptr, &name, 1), 1);
    EXPECT_EQ(app->GetShotFrameCount(shot), 7);
    EXPECT_EQ(app->GetShotEnd(shot), 6);
    EXPECT_EQ(app->GetRawWidth(shot), 96);
    RString text;
    app->UndoType(text, 0);
    EXPECT_STREQ(text, "Shot defaults");
}

// Images that exist but that no reader opens, written by outside programs:
// ImageMagick's greyscale DPX (descriptor 6) and OpenCV's default BMP for one
// channel (8 bits with a colour table).
TEST_F(ShotFiles, ImagesNoReaderOpensFailAndLeaveTheShotAsItWas) {
    const bool haveCv = corvex::test::PythonHas({"cv2", "numpy"});
    // Tests the full path, because the script below calls the tool by that path; finding convert
    // elsewhere would not help.
    const bool haveIm = corvex::test::RunCommand("test -x /usr/bin/convert") == 0;
    if (!haveCv || !haveIm) GTEST_SKIP() << "needs python3-opencv and ImageMagick";
    corvex::test::RunPython(R"(
import sys, subprocess, numpy as np, cv2
d = sys.argv[1]
for i in range(10):
    cv2.imwrite("%s/pal.%04d.bmp" % (d, i), ((np.arange(64 * 48) + 9 * i) % 256).astype(np.uint8).reshape(48, 64))
    subprocess.check_call(["/usr/bin/convert", "-size", "64x48", "gradient:", "-colorspace", "gray",
                           "%s/grey.%04d.dpx" % (d, i)])
)",
                            {dir.path()});
    // In a DPX header byte 800 is the descriptor of the first image element, and in a BMP header
    // byte 28 holds the low part of the bits per pixel. If the tools wrote another layout, the
    // messages expected below would not fit the files, so the test stops here.
    ASSERT_EQ(corvex::test::ReadFile(dir.file("grey.0000.dpx"))[800], 6) << "not a greyscale DPX";
    ASSERT_EQ(corvex::test::ReadFile(dir.file("pal.0000.bmp"))[28], 8) << "not an 8-bit BMP";
    const std::string plate = WriteSequence(dir.path(), "plate", 0, 5);
    PutOn(shot, plate, 5);
    {
        UndoSuspender quiet(app);
        // The range 1 to 3 is deliberately smaller than the five images. If a failed open put the
        // shot back to its defaults, the range would become 0 to 4 and the checks below would see
        // it.
        app->SetShotStart(shot, 1);
        app->SetShotEnd(shot, 3);
    }
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"grey.0000.dpx", "Unrecognized data format"},
        {"pal.0000.bmp", "BMP files of 8 bits per pixel are not read"},
    };
    for (const auto& c : cases) {
        const std::string file = dir.file(c.file);
        const std::string want = "Cannot open the images " + file + ": " + c.reason;
        // Both ways to new images are tried on each file: OpenShot with the name passed in, and
        // EditShot with the name picked in the file chooser. Each must leave the shot's name,
        // count, range and undo steps as they were.
        for (const bool edit : {false, true}) {
            TestWindows windows;
            const int undos = app->UndoCount();
            RString name = file.c_str();
            if (edit) {
                windows.chosenFiles = {file};
                EXPECT_EQ(app->EditShot(shot, nullptr, 1, 0), 0) << c.file;
            } else {
                EXPECT_EQ(app->OpenShot(shot, nullptr, &name, 1), 0) << c.file;
            }
            RString now;
            app->GetShotName(shot, now);
            EXPECT_STREQ(now, plate.c_str()) << c.file << (edit ? " edit" : " open");
            EXPECT_EQ(app->GetShotFrameCount(shot), 5) << c.file;
            EXPECT_EQ(app->GetShotStart(shot), 1) << c.file;
            EXPECT_EQ(app->GetShotEnd(shot), 3) << c.file;
            EXPECT_EQ(app->UndoCount(), undos) << c.file;
            bool said = false;
            // One of the boxes has to begin with the file and the reason. More text after that and
            // further boxes are allowed, since the two ways need not say the same things around
            // it.
            for (const std::string& t : windows.boxTexts) said = said || t.find(want) == 0;
            // Gathers what was shown so that a failure prints the real messages beside the
            // expected one.
            std::string shown;
            for (const std::string& t : windows.boxTexts) shown += "\n  " + t;
            EXPECT_TRUE(said) << c.file << (edit ? " edit" : " open") << ", boxes:" << shown;
        }
    }
    // The shot's own images still open.
    RString name = plate.c_str();
    TestWindows windows;
    EXPECT_EQ(app->OpenShot(shot, nullptr, &name, 1), 1);
}

// ---------------------------------------------------------------- alpha and choosing

TEST_F(ShotFiles, SeparateAlphaIsSetAndClearedInOneStepEach) {
    PutOn(shot, WriteSequence(dir.path(), "plate", 0, 3), 3);
    const std::string alpha = WriteSequence(dir.path(), "matte", 0, 3);
    // A precondition for the later check of the camera's alpha value: the shot's spline still has
    // its default state when the matte is added.
    ASSERT_EQ(app->IsDefaultSpline(shot), 1);
    TestWindows windows;
    windows.chosenFiles = {alpha};
    windows.boxAnswers = {6};
    EXPECT_EQ(app->AddAlphaChannel(nullptr, shot), 1);
    ASSERT_EQ(windows.fileRequests.size(), 1u);
    EXPECT_EQ(windows.fileRequests[0].title, "Select Alpha Image Sequence");
    RString name;
    app->GetShotAlphaName(shot, name);
    // The alpha keeps the path as chosen, ending in .bmp, unlike a shot's own images, whose name
    // becomes that of an image list.
    EXPECT_STREQ(name, alpha.c_str());
    EXPECT_EQ(app->GetShotKeepAlpha(shot), 1);
    EXPECT_EQ(app->GetShotAlphaLevels(shot), 2);
    EXPECT_EQ(app->AlphaValue(camera), 1.0);
    RString text;
    app->UndoType(text, 0);
    EXPECT_STREQ(text, "Set separate alpha sequence");
    text.Clear();

    // The shot now has an alpha sequence, so the same call asks whether to remove it instead of
    // asking for a file. Yes clears the name and the flag that keeps alpha.
    windows.boxAnswers = {6};
    EXPECT_EQ(app->AddAlphaChannel(nullptr, shot), 1);
    EXPECT_EQ(windows.boxTexts.back(), "Remove the existing separate alpha sequence?");
    app->GetShotAlphaName(shot, name);
    EXPECT_EQ(name.Len(), 0);
    EXPECT_EQ(app->GetShotKeepAlpha(shot), 0);
    app->UndoType(text, 0);
    EXPECT_STREQ(text, "Clear separate alpha sequence");
    // Nothing chosen and nothing to clear.
    EXPECT_EQ(app->AddAlphaChannel(nullptr, shot), 0);
    // Undoes only the clearing, which brings the alpha name back. Had setting and clearing shared
    // one step, the name would be empty here.
    app->UndoScene(0);
    app->GetShotAlphaName(shot, name);
    EXPECT_STREQ(name, alpha.c_str());
}

TEST_F(ShotFiles, CancellingTheMatteQuestionChangesNothing) {
    PutOn(shot, WriteSequence(dir.path(), "plate", 0, 3), 3);
    TestWindows windows;
    windows.chosenFiles = {WriteSequence(dir.path(), "matte", 0, 3)};
    // A file is chosen and the question after it is cancelled. Choosing alone must not set the
    // name or leave an undo step behind.
    windows.boxAnswers = {2};
    const int undos = app->UndoCount();
    EXPECT_EQ(app->AddAlphaChannel(nullptr, shot), 0);
    EXPECT_EQ(app->UndoCount(), undos);
    RString name;
    app->GetShotAlphaName(shot, name);
    EXPECT_EQ(name.Len(), 0);
}

TEST_F(ShotFiles, OpenSomethingTellsScenesFromImages) {
    const std::string images = WriteSequence(dir.path(), "pick", 0, 2);
    TestWindows windows;
    struct Case {
        std::string chosen;
        int want;
        std::string name;
    };
    // The extension decides the kind, in upper or lower case, and the file need not exist: .CXI
    // gives 2, .Wdl gives 3, an image name gives 1 and no choice gives 0. For a readable sequence
    // the name becomes its image list, while a name that cannot be opened comes back as it was
    // chosen.
    for (const Case& c :
         {Case{dir.file("scene.CXI"), 2, dir.file("scene.CXI")},
          Case{dir.file("w.Wdl"), 3, dir.file("w.Wdl")}, Case{images, 1, dir.file("pick.0000.ifl")},
          Case{dir.file("missing.bmp"), 1, dir.file("missing.bmp")}, Case{"", 0, ""}}) {
        windows.chosenFiles = {c.chosen};
        RString name;
        EXPECT_EQ(app->OpenSomething(name, nullptr), c.want) << c.chosen;
        if (c.want) {
            EXPECT_STREQ(name, c.name.c_str());
        }
    }
    EXPECT_EQ(windows.fileRequests.back().title, "Select Scene or Image File");
}

TEST_F(ShotFiles, OpenShotWithoutAShotOnlyAsksForTheName) {
    const std::string images = WriteSequence(dir.path(), "named", 0, 2);
    TestWindows windows;
    windows.chosenFiles = {images};
    RString name;
    // An index of -1 means there is no shot to fill. The call then only hands back the chosen
    // name, so a caller can pick images before it makes the shot.
    EXPECT_EQ(app->OpenShot(-1, nullptr, &name, 0), 1);
    EXPECT_STREQ(name, dir.file("named.0000.ifl").c_str());
    ASSERT_EQ(windows.fileRequests.size(), 1u);
    EXPECT_EQ(windows.fileRequests[0].title, "Select Image File");
    // Emptied so that the second call does not start from the first call's result. The one
    // prepared file is used up by then, so the chooser returns nothing and the result is 0.
    name = "";
    EXPECT_EQ(app->OpenShot(-1, nullptr, &name, 0), 0) << "nothing chosen";
}

TEST(ChangeImagesQuestion, AnswersTheChosenReason) {
    ResetPrefs(0);
    CvxI app(1);
    app.NewScene();
    // Has to stay ahead of the TestWindows below, because once that exists there is a window layer
    // to show the question and the -1 could not be reached.
    EXPECT_EQ(app.GetChgShotMode(nullptr), -1) << "no window layer";
    TestWindows windows;
    windows.templates[kChgShotTemplate].controls = {{1, "Button"},
                                                    {2, "Button"},
                                                    {kChgShotSavedOutput, "Button"},
                                                    {kChgShotRendered, "Button"},
                                                    {kChgShotOther, "Button"}};
    // Presses OK without touching the radio buttons, so the result shows which one the dialog
    // selects by itself.
    windows.script = {ScriptedMessage{WM_COMMAND, 1, 0}};
    EXPECT_EQ(app.GetChgShotMode(nullptr), kChgShotOther);
    // Runs after the dialog has set its own selection, so this choice replaces the default and is
    // what OK reads.
    windows.afterInit = [](HWND d) {
        CheckRadioButton(d, kChgShotSavedOutput, kChgShotOther, kChgShotRendered);
    };
    windows.script = {ScriptedMessage{WM_COMMAND, 1, 0}};
    EXPECT_EQ(app.GetChgShotMode(nullptr), kChgShotRendered);
    // The id 0 lies outside the group, so the call clears the three buttons and checks none. OK
    // then returns its own value, 1, in place of a reason.
    windows.afterInit = [](HWND d) { CheckRadioButton(d, kChgShotSavedOutput, kChgShotOther, 0); };
    windows.script = {ScriptedMessage{WM_COMMAND, 1, 0}};
    EXPECT_EQ(app.GetChgShotMode(nullptr), 1);
    // Cleared so that the last run goes through the plain dialog again. Cancel returns 2 whatever
    // is selected, so a caller can tell it from the three reasons.
    windows.afterInit = nullptr;
    windows.script = {ScriptedMessage{WM_COMMAND, 2, 0}};
    EXPECT_EQ(app.GetChgShotMode(nullptr), 2);
    FreeLayouts();
}

}  // namespace
}  // namespace shot_open_test
