// Matte sequences beside the footage: naming, finding and merging.
#include "engine/images/separate_alpha.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/images/image_lists.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/shot_cache.h"
#include "engine/images/still_images.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/bare_scene.h"
#include "testsupport/testsupport.h"

using corvex::test::TempDir;
using corvex::test::WriteFile;

namespace {

// Index of the string preference with the matte suffix. The tests store it with its extension, as
// in "_alpha.bmp".
constexpr int kPrefAlphaSuffix = 234;

// A w x h BMP whose every pixel is (blue, green, red) = (b, g, 9).
void WriteFlat(const std::string& path, int w, int h, unsigned char b, unsigned char g) {
    // The three colours differ, so a test can tell which channel a matte was read from.
    ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
    std::vector<unsigned char> row;
    for (int x = 0; x < w; x++) row.insert(row.end(), {b, g, 9});
    for (int y = 0; y < h; y++) img->SetPix(0, y, w, row.data());
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on without
    // the file.
    ASSERT_EQ(WriteStillImage(path.c_str(), img, nullptr, 1.0), 1);
    img->OptRelease();
}

// Preferences are shared by the whole process, so they are reset on both sides of each test. The
// movie and DNG tests set no suffix themselves and rely on the one that ResetPrefs puts back.
class SeparateAlphaTest : public ::testing::Test {
protected:
    void SetUp() override { ResetPrefs(0); }
    void TearDown() override { ResetPrefs(0); }
    TempDir dir;
};

TEST(SeparateAlphaNames, DigitsAndColumns) {
    struct {
        const char* text;
        const char* trimmed;
    } trims[] = {{"clip0123", "clip"}, {"0123", ""}, {"clip", "clip"}};
    for (const auto& t : trims) {
        RString out;
        // The return value is the length of what is left: 4 for "clip0123", 0 when the text is
        // digits throughout.
        EXPECT_EQ(SeparateAlpha::TrimDigits(t.text, out), int(std::string(t.trimmed).size()));
        EXPECT_STREQ(out, t.trimmed);
    }
    // An impossible start value, so that a length which was never written cannot pass for a
    // result.
    int len = -5;
    // "A001_C002_" takes ten characters, so the seven-digit run starts at column 10; the shorter
    // runs before it are passed over.
    EXPECT_EQ(SeparateAlpha::DNGSeqColumn("A001_C002_0123456.dng", &len), 10);
    EXPECT_EQ(len, 7);
    EXPECT_EQ(SeparateAlpha::DNGSeqColumn("A001_C002.dng", &len), -1);  // runs of 3 do not count
    // A run of four counts even at the start of the name, with a shorter run after it.
    EXPECT_EQ(SeparateAlpha::DNGSeqColumn("0123_C002.dng", &len), 0);
    EXPECT_EQ(len, 4);
}

TEST_F(SeparateAlphaTest, MatteSequenceIsMergedAndEndsWithItsFiles) {
    // The suffix is split around the frame number: shot.0001.bmp pairs with shot_alpha.0001.bmp,
    // hence the prefix "shot_alpha." and suffix ".bmp" checked below.
    SetPrefS(kPrefAlphaSuffix, "_alpha.bmp");
    for (int n = 1; n <= 5; n++) WriteFlat(dir.file("shot.000" + std::to_string(n) + ".bmp"), 4, 3, 50, 60);
    for (int n = 1; n <= 3; n++)
        WriteFlat(dir.file("shot_alpha.000" + std::to_string(n) + ".bmp"), 4, 3, 1, (unsigned char)(n * 40));
    SetPrefI(60, 0);
    IFLReader reader;
    RString name(dir.file("shot.0001.bmp").c_str());
    ASSERT_EQ(reader.Open(name), 1);
    ASSERT_EQ(reader.Len(), 5);

    SeparateAlpha sa;
    // The second argument selects the naming scheme: these tests pass 1 for numbered stills, 2 for
    // DNG names and 3 for a movie. The last one names a matte file outright, or is empty to search
    // by suffix.
    ASSERT_EQ(sa.InitSeparateAlpha(name, 1, ""), 1);
    EXPECT_EQ(sa.kind, 1);
    EXPECT_EQ(sa.named, 0);
    EXPECT_EQ(std::string(sa.prefix), dir.file("shot_alpha."));
    EXPECT_STREQ(sa.suffix, ".bmp");
    // The highest number found among the mattes, not among the five footage files; its text form
    // keeps the zero padding.
    EXPECT_EQ(sa.maxNumber, 3);
    EXPECT_STREQ(sa.maxNumberText, "0003");
    ReaderControl rc;
    rc.depthCode = 0;
    for (int f = 0; f < 5; f++) {
        // ImageName hands over a malloc'ed string, which is freed as soon as the matte name has
        // been worked out.
        char* file = reader.ImageName(f);
        RString alphaFile;
        const int has = sa.CheckSeparateAlpha(f, file, alphaFile);
        std::free(file);
        ImgBuffer* img = reader.GetImage(f, rc);
        ASSERT_NE(img, nullptr);
        if (f < 3) {
            ASSERT_EQ(has, 1) << f;
            // Frames count from 0 but the files from 1, so frame 2 takes matte 0003.
            EXPECT_EQ(std::string(alphaFile), dir.file("shot_alpha.000" + std::to_string(f + 1) + ".bmp"));
            ASSERT_EQ(sa.AddAlphaToImage(alphaFile, img), 1);
            unsigned char a[4];
            img->GetAlpha(0, 2, 4, a);
            // Alpha comes from the matte's green: 40, 80 and 120 for the three frames, where blue
            // would give 1 and red 9.
            for (unsigned char v : a) EXPECT_EQ(v, (f + 1) * 40) << f;
        } else {
            // Past the end of the matte files: no matte, not another frame's.
            EXPECT_EQ(has, 0) << f;
        }
        img->OptRelease();
    }
    // A matte of another size is refused.
    WriteFlat(dir.file("odd.bmp"), 5, 3, 1, 1);
    ImgBuffer* img = reader.GetImage(0, rc);
    EXPECT_EQ(sa.AddAlphaToImage(dir.file("odd.bmp").c_str(), img), 0);
    // The refused matte leaves the image as it was, without alpha.
    EXPECT_EQ(img->HasAlpha(), -1);
    EXPECT_EQ(sa.AddAlphaToImage(dir.file("none.bmp").c_str(), img), 0);
    img->OptRelease();
}

TEST_F(SeparateAlphaTest, NamedAndMissingSequences) {
    for (int n = 1; n <= 2; n++) WriteFlat(dir.file("c_00" + std::to_string(n) + ".bmp"), 2, 2, 0, 0);
    WriteFlat(dir.file("matte7.bmp"), 2, 2, 0, 0);
    WriteFlat(dir.file("matte9.bmp"), 2, 2, 0, 0);
    SeparateAlpha named;
    ASSERT_EQ(named.InitSeparateAlpha(dir.file("c_001.bmp").c_str(), 1, dir.file("matte7.bmp").c_str()), 1);
    EXPECT_EQ(named.named, 1);
    // The highest number and not a count: mattes 7 and 9 exist, 8 does not.
    EXPECT_EQ(named.maxNumber, 9);
    SeparateAlpha none;
    EXPECT_EQ(none.InitSeparateAlpha(dir.file("c_001.bmp").c_str(), 1, ""), 0);  // no c__alpha files
    EXPECT_EQ(none.kind, 0);
    RString out;
    // An object whose setup failed can still be asked, and answers that there is no matte.
    EXPECT_EQ(none.CheckSeparateAlpha(0, dir.file("c_001.bmp").c_str(), out), 0);
    SeparateAlpha missing;
    // The named matte does not exist on disk.
    EXPECT_EQ(missing.InitSeparateAlpha(dir.file("c_001.bmp").c_str(), 1, dir.file("gone1.bmp").c_str()), 0);
    SeparateAlpha noDigits;
    WriteFlat(dir.file("plain.bmp"), 2, 2, 0, 0);
    // The file exists, but its name has no digits to build a sequence from.
    EXPECT_EQ(noDigits.InitSeparateAlpha(dir.file("c_001.bmp").c_str(), 1, dir.file("plain.bmp").c_str()), 0);
    SetPrefS(kPrefAlphaSuffix, "");
    EXPECT_EQ(none.InitSeparateAlpha(dir.file("c_001.bmp").c_str(), 1, ""), 0);
    EXPECT_EQ(none.InitSeparateAlpha("", 1, ""), 0);
}

TEST_F(SeparateAlphaTest, MovieFramesMapFromTheFirstNumber) {
    // Neither the movie nor the mattes hold real image data: setup and lookup go by file names
    // alone.
    WriteFile(dir.file("clip.mov"), "movie");
    for (int n = 1; n <= 3; n++) WriteFile(dir.file("clip_alpha0" + std::to_string(n) + ".png"), "x");
    SeparateAlpha sa;
    ASSERT_EQ(sa.InitSeparateAlpha(dir.file("clip.mov").c_str(), 3, ""), 1);
    // Width and start come from the lowest matte, clip_alpha01. Frame f then maps to numStart + f,
    // padded to two digits: frame 0 to 01, frame 2 to 03.
    EXPECT_EQ(sa.numDigits, 2);
    EXPECT_EQ(sa.numStart, 1);
    RString out;
    EXPECT_EQ(sa.CheckSeparateAlpha(0, dir.file("clip.mov").c_str(), out), 1);
    EXPECT_EQ(std::string(out), dir.file("clip_alpha01.png"));
    EXPECT_EQ(sa.CheckSeparateAlpha(2, dir.file("clip.mov").c_str(), out), 1);
    // Frame 120 needs number 121, which outgrows the two digits without being cut. The name is
    // filled in even though the answer is 0, so callers must go by the return value.
    EXPECT_EQ(sa.CheckSeparateAlpha(120, dir.file("clip.mov").c_str(), out), 0);
    EXPECT_EQ(std::string(out), dir.file("clip_alpha121.png"));
}

TEST_F(SeparateAlphaTest, DNGSequencesBothForms) {
    WriteFile(dir.file("A001_C002_0123456_alpha.png"), "x");
    SeparateAlpha first;
    ASSERT_EQ(first.InitSeparateAlpha(dir.file("A001_C002_0123456.dng").c_str(), 2, ""), 1);
    RString out;
    EXPECT_EQ(first.CheckSeparateAlpha(0, dir.file("A001_C002_0123456.dng").c_str(), out), 1);
    // The matte carries the number of the DNG name passed in. Again the name is built although no
    // such file exists.
    EXPECT_EQ(first.CheckSeparateAlpha(1, dir.file("A001_C002_0123457.dng").c_str(), out), 0);
    EXPECT_EQ(std::string(out), dir.file("A001_C002_0123457_alpha.png"));
    // The suffix before the number: B001_alpha_0000100.png.
    WriteFile(dir.file("B001_alpha_0000100.png"), "x");
    SeparateAlpha second;
    // Only the form with the suffix ahead of the number is on disk here, so setup has to try that
    // one too.
    ASSERT_EQ(second.InitSeparateAlpha(dir.file("B001_0000100.dng").c_str(), 2, ""), 1);
    EXPECT_EQ(second.CheckSeparateAlpha(0, dir.file("B001_0000100.dng").c_str(), out), 1);
    EXPECT_EQ(std::string(out), dir.file("B001_alpha_0000100.png"));
    SeparateAlpha noNumber;
    // "01" is too short a run to be a sequence number, so there is nothing to pair a matte by.
    EXPECT_EQ(noNumber.InitSeparateAlpha(dir.file("B01.dng").c_str(), 2, ""), 0);
}

}  // namespace

namespace {

// This fixture brings up a bare scene and does not reset the preferences, so its test does that
// itself at both ends.
class ShotMatteTest : public corvex::test::BareSceneTest {
protected:
    TempDir dir;
};

TEST_F(ShotMatteTest, ShotReadsItsMatteAsAlpha) {
    ResetPrefs(0);
    SetPrefS(kPrefAlphaSuffix, "_alpha.bmp");
    for (int n = 1; n <= 3; n++) WriteFlat(dir.file("s.000" + std::to_string(n) + ".bmp"), 3, 2, 5, 5);
    for (int n = 1; n <= 2; n++)
        WriteFlat(dir.file("s_alpha.000" + std::to_string(n) + ".bmp"), 3, 2, 0, (unsigned char)(100 + n));
    ShInt s = corvex::test::AddBareShot(*app, dir.file("s.0001.bmp").c_str(), 3);
    // The suffix and all files are in place before the shots load, as the cache is expected to
    // know its mattes when first looked at.
    app->ReloadShots();
    ShotCache* cache = app->GetShotCache(s);
    ASSERT_NE(cache, nullptr);
    ASSERT_EQ(cache->GetReaderType(), 'i');
    EXPECT_EQ(cache->alpha.kind, 1);
    for (int f = 0; f < 3; f++) {
        ImgBuffer* img = cache->GetRawImage(f, 1);
        ASSERT_NE(img, nullptr);
        // Null when the frame has no matte, otherwise a malloc'ed string; free accepts both, so
        // one call below serves each frame.
        char* alphaName = cache->GetAlphaImageName(f);
        if (f < 2) {
            ASSERT_EQ(img->HasAlpha(), 1) << f;
            unsigned char a[3];
            img->GetAlpha(0, 1, 3, a);
            // The matte's green is 100 + n for file n, so frame 0 gives 101 and frame 1 gives 102.
            EXPECT_EQ(a[2], 101 + f);
            ASSERT_NE(alphaName, nullptr);
            EXPECT_EQ(std::string(alphaName), dir.file("s_alpha.000" + std::to_string(f + 1) + ".bmp"));
        } else {
            EXPECT_NE(img->HasAlpha(), 1);
            EXPECT_EQ(alphaName, nullptr);
        }
        std::free(alphaName);
        img->OptRelease();
        // Without alpha asked for, none is merged.
        ImgBuffer* plain = cache->GetRawImage(f, 0);
        // The frame was read with its matte just before, so this also shows that the merged alpha
        // does not stick to later reads.
        EXPECT_NE(plain->HasAlpha(), 1);
        plain->OptRelease();
    }
    ResetPrefs(0);
}

}  // namespace
