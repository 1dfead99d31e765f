// DNG sequences: the naming helpers and the reader, driven with BMP stills
// (the reader takes any still format; DNG itself has no decoder here).
#include "engine/images/dng_seq.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/images/bmp_files.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/reader.h"
#include "engine/images/still_images.h"
#include "engine/images/tests/image_file_fixtures.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"
#include "testsupport/recording_log.h"
#include "testsupport/testsupport.h"

using corvex::test::RecordingLog;
using corvex::test::TempDir;
using corvex::test::WriteFile;
using image_files::PixelsOf;
using image_files::RandomBGR;

namespace {

TEST(DNGSeqNames, ColumnPatternMatchAndNumber) {
    struct Case {
        const char* name;
        int column;
        const char* pattern;
        int digits, number;
    } cases[] = {
        {"shot_0100", 5, "shot_####", 4, 100},
        {"A001_C005_0412AB_000050", 17, "A001_C005_0412AB_######", 6, 50},
        {"take12", -1, "take12", 0, 0},
        {"0001", 0, "####", 4, 1},
        {"x12345y678", 1, "x#####y678", 5, 12345},
        {"f_99999999999", 2, "f_###########", 11, 2147483647},  // beyond int: capped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DNGSeqColumn(c.name), c.column) << c.name;
        RString p(c.name);
        EXPECT_EQ(DNGSeqPattern(c.column, p), c.digits) << c.name;
        EXPECT_EQ(std::string(p), c.pattern) << c.name;
        EXPECT_EQ(DNGSeqFrameNumber(c.column, c.name), c.number) << c.name;
    }
    EXPECT_EQ(DNGSeqPatternMatch("shot_####", "shot_0101"), 1);
    EXPECT_EQ(DNGSeqPatternMatch("shot_####", "shot_10000"), 0);
    EXPECT_EQ(DNGSeqPatternMatch("shot_####", "Shot_0101"), 0);
    EXPECT_EQ(DNGSeqPatternMatch("shot_####", "shot_01a1"), 0);
    RString end("abc");
    EXPECT_EQ(DNGSeqPattern(3, end), 0);
}

class DNGSeqTest : public ::testing::Test {
protected:
    void SetUp() override { ResetPrefs(0); }
    void TearDown() override { ResetPrefs(0); }
    // A BMP still of the given size; returns its pixels.
    std::vector<unsigned char> Still(const std::string& name, int w, int h) {
        auto bgr = RandomBGR(w, h);
        ImgBuffer* b = MakeGenericImgBuffer(w, h, nullptr, 1);
        for (int y = 0; y < h; y++) b->SetPix(0, y, w, &bgr[size_t(y) * size_t(w) * 3]);
        EXPECT_EQ(WriteStillImage(dir.file(name).c_str(), b, nullptr, 1.0), 1);
        b->OptRelease();
        return bgr;
    }
    static bool IsBlank(ImgBuffer* b) { return dynamic_cast<EmptyImgBuffer*>(b) != nullptr; }
    TempDir dir;
};

TEST_F(DNGSeqTest, ListsTheFolderByNumberWithGaps) {
    Still("shot_0099.bmp", 4, 3);
    auto f100 = Still("shot_0100.bmp", 4, 3);
    auto f101 = Still("shot_0101.bmp", 4, 3);
    Still("shot_0103.bmp", 2, 2);  // another size
    Still("shot_10000.bmp", 4, 3);
    Still("shot_0102.txt.bmp", 4, 3);
    WriteFile(dir.file("shot_0102.dpx"), "not this one");
    DNGReader* r = NewDNGReader();
    RString name(dir.file("shot_0100.bmp").c_str());
    ASSERT_EQ(r->Open(name), 1);
    EXPECT_EQ(r->Type(), 'n');
    EXPECT_EQ(r->SuggStart(), 100);
    EXPECT_EQ(r->Len(), 4);
    EXPECT_EQ(r->Wid(), 4);
    EXPECT_EQ(r->Hei(), 3);
    EXPECT_DOUBLE_EQ(r->Aspect(), 4.0 / 3.0);
    EXPECT_EQ(r->Rate(), 0);
    EXPECT_EQ(r->numberDigits, 4);
    EXPECT_EQ(std::string(r->pattern), "shot_####");
    ReaderControl c;
    c.depthCode = 0;
    ImgBuffer* f0 = r->GetImage(0, c);
    ImgBuffer* f1 = r->GetImage(1, c);
    ASSERT_NE(f0, nullptr);
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(PixelsOf(f0), f100);
    EXPECT_EQ(PixelsOf(f1), f101);
    for (int frame : {-1, 2, 3, 4, 100}) {
        ImgBuffer* blank = r->GetImage(frame, c);
        ASSERT_NE(blank, nullptr) << frame;
        EXPECT_TRUE(IsBlank(blank)) << frame;
        EXPECT_EQ(blank->Wid(), 4);
        EXPECT_EQ(blank->Hei(), 3);
        blank->OptRelease();
    }
    char* n1 = r->ImageName(1);
    ASSERT_NE(n1, nullptr);
    EXPECT_EQ(std::string(n1), dir.file("shot_0101.bmp"));
    std::free(n1);
    EXPECT_EQ(r->ImageName(2), nullptr);
    EXPECT_EQ(r->ImageName(-1), nullptr);
    f0->OptRelease();
    f1->OptRelease();
    delete r;
}

TEST_F(DNGSeqTest, OneStillServesEveryFrameAndShortNumbersDoNotOpen) {
    auto only = Still("plate_000050.bmp", 3, 2);
    Still("take12.bmp", 3, 2);
    DNGReader* r = NewDNGReader();
    RString name(dir.file("plate_000050.bmp").c_str());
    ASSERT_EQ(r->Open(name), 1);
    EXPECT_EQ(r->Len(), 1);
    ReaderControl c;
    c.depthCode = 0;
    for (int frame : {0, 1, 57}) {
        ImgBuffer* b = r->GetImage(frame, c);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(PixelsOf(b), only) << frame;
        b->OptRelease();
    }
    delete r;
    DNGReader* t = NewDNGReader();
    RString take(dir.file("take12.bmp").c_str());
    EXPECT_EQ(t->Open(take), 0);
    RString missing(dir.file("gone_0001.bmp").c_str());
    EXPECT_EQ(t->Open(missing), 0);
    RString empty;
    EXPECT_EQ(t->Open(empty), 0);
    delete t;
}

TEST_F(DNGSeqTest, HugeGapsCostNoMemory) {
    Still("f_0000000001.bmp", 2, 2);
    Still("f_2000000000.bmp", 2, 2);
    DNGReader* r = NewDNGReader();
    RString name(dir.file("f_0000000001.bmp").c_str());
    ASSERT_EQ(r->Open(name), 1);
    EXPECT_EQ(r->Len(), 2000000000);
    EXPECT_EQ(r->files.size(), 2u);
    delete r;
    // Numbers whose index would make the length pass an int are no frames
    // (once the length wrapped negative).
    Still("g_0000000000.bmp", 2, 2);
    Still("g_2147483647.bmp", 2, 2);
    Still("g_9999999999.bmp", 2, 2);
    r = NewDNGReader();
    RString first(dir.file("g_0000000000.bmp").c_str());
    ASSERT_EQ(r->Open(first), 1);
    EXPECT_EQ(r->Len(), 1);
    EXPECT_EQ(r->files.size(), 1u);
    delete r;
}

TEST_F(DNGSeqTest, DNGFilesHaveNoDecoderAndOpenNothing) {
    WriteFile(dir.file("clip_0001.dng"), "II*\0 not decodable");
    RString name(dir.file("clip_0001.dng").c_str());
    DNGReader* r = NewDNGReader();
    RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    EXPECT_EQ(r->Open(name), 0);
    loggia = before;
    ASSERT_EQ(log.shown.size(), 1u);
    EXPECT_EQ(log.shown[0],
              "DNG sequence not opened: this build has no DNG decoder for " + dir.file("clip_0001.dng"));
    delete r;
    Reader* opened = IntOpenReader(name);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->Type(), '0');
    delete opened;
}

}  // namespace
