// The reader cache and OpenReader, image lists and numbered sequences (read
// against ImageMagick), type detection, still writers and name arithmetic.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/images/bmp_files.h"
#include "engine/images/cineon_files.h"
#include "engine/images/dpx_files.h"
#include "engine/images/image_lists.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/reader.h"
#include "engine/images/sequence_names.h"
#include "engine/images/still_images.h"
#include "engine/images/tests/image_file_fixtures.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"
#include "testsupport/bounded_run.h"
#include "testsupport/recording_log.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"

using corvex::test::ReadFile;
using corvex::test::RecordingLog;
using corvex::test::RunCommand;
using corvex::test::TempDir;
using corvex::test::WriteFile;
using image_files::HaveMagick;
using image_files::PixelsOf;
using image_files::RandomBGR;

namespace {

// A reader of a file that counts its deletions.
class Counted : public Reader {
public:
    explicit Counted(int* deaths) : deaths(deaths) {}
    ~Counted() override {
        ++*deaths;
        // Deleting under the cache lock would deadlock here.
        CachedReaders();
    }
    int Open(RString&) override { return 1; }
    int Wid() override { return 1; }
    int Hei() override { return 1; }
    double Rate() override { return 24; }
    double Aspect() override { return 1; }
    int Len() override { return 1; }
    int Type() override { return 'i'; }
    ImgBuffer* GetImage(int, ReaderControl&) override { return nullptr; }
    int* deaths;
};

Counted* Marked(const std::string& path, int* deaths) {
    auto* r = new Counted(deaths);
    r->SetMark(path.c_str());
    r->SetCache(&reader_cache);
    return r;
}

void Touch(const std::string& path, long seconds) {
    struct utimbuf t {
        seconds, seconds
    };
    ASSERT_EQ(utime(path.c_str(), &t), 0);
}

class ReaderCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefs(0);
        FlushReaderCache();
    }
    void TearDown() override {
        FlushReaderCache();
        ResetPrefs(0);
    }
    TempDir dir;
};

TEST_F(ReaderCacheTest, KeepsThreeNewestOnePerName) {
    int deaths = 0;
    std::vector<std::string> files;
    for (int i = 0; i < 4; i++) {
        files.push_back(dir.file("f" + std::to_string(i) + ".bmp"));
        WriteFile(files.back(), "x");
    }
    std::vector<Counted*> rs;
    for (int i = 0; i < 4; i++) rs.push_back(Marked(files[size_t(i)], &deaths));
    for (auto* r : rs) ReaderCache::Release(r);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(CachedReaders(), (std::vector<Reader*>{rs[3], rs[2], rs[1]}));
    // Same reader twice: one entry.
    ReaderCache::Release(rs[2]);
    EXPECT_EQ(CachedReaders().size(), 3u);
    // A newer reader of a cached name displaces the older one.
    Counted* again = Marked(files[1], &deaths);
    ReaderCache::Release(again);
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(CachedReaders(), (std::vector<Reader*>{again, rs[3], rs[2]}));
    // A reader whose file vanished is deleted, not kept.
    Counted* gone = Marked(dir.file("gone.bmp"), &deaths);
    ReaderCache::Release(gone);
    EXPECT_EQ(deaths, 3);
    FlushReaderCache();
    EXPECT_EQ(deaths, 6);
    EXPECT_TRUE(CachedReaders().empty());
}

TEST_F(ReaderCacheTest, SecondReleaseAfterTheFileChangedTakesItOutFirst) {
    int deaths = 0;
    const std::string path = dir.file("twice.bmp"), other = dir.file("other.bmp");
    WriteFile(path, "x");
    WriteFile(other, "x");
    Touch(path, 1000000);
    Counted* r = Marked(path, &deaths);
    Counted* keep = Marked(other, &deaths);
    ReaderCache::Release(r);
    ReaderCache::Release(keep);
    Touch(path, 2000000);
    // The second release finds the reader cached and its file changed: it
    // leaves the list before it is deleted, so nothing cached dangles.
    ReaderCache::Release(r);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(CachedReaders(), (std::vector<Reader*>{keep}));
    // The next open of that name searches the list and opens anew.
    RString name(path.c_str());
    Reader* fresh = OpenReader(name);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->Type(), '0');  // "x" is no image
    delete fresh;
    FlushReaderCache();
    EXPECT_EQ(deaths, 2);
}

TEST_F(ReaderCacheTest, ReusedUntilTheFileChanges) {
    const int w = 4, h = 3;
    ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
    std::vector<unsigned char> row(w * 3, 77);
    for (int y = 0; y < h; y++) img->SetPix(0, y, w, row.data());
    std::string path = dir.file("still.bmp");
    ASSERT_EQ(WriteStillImage(path.c_str(), img, nullptr, 1.0), 1);
    img->OptRelease();
    SetPrefI(60, 0);
    Touch(path, 1000000);
    RString name(path.c_str());
    Reader* first = OpenReader(name);
    ASSERT_EQ(first->Type(), 'i');
    EXPECT_EQ(first->Len(), 1);
    ReaderCache::Release(first);
    Reader* second = OpenReader(name);
    EXPECT_EQ(second, first);
    ReaderCache::Release(second);
    Touch(path, 2000000);
    Reader* third = OpenReader(name);
    EXPECT_TRUE(CachedReaders().empty());  // the stale one was taken out and deleted
    EXPECT_EQ(third->Type(), 'i');
    ReaderCache::Release(third);
    ResetPrefs(0);
}

TEST_F(ReaderCacheTest, PlaceholderAndNullNames) {
    struct Case {
        const char* name;
        int type, w, h, len;
        double aspect, rate;
    } cases[] = {
        {"", '0', 1920, 1080, 10, 1920.0 / 1080.0, 0},
        {"empty_shot_1280_720_1.5_50_25", 'e', 1280, 720, 50, 1.5, 25},
        {"empty_shot_1920_1080_1.77778_100_24", 'e', 1920, 1080, 100, 1.77778, 24},
        {"/some/folder/empty_shot_1440_1080_-1_10_30", 'e', 1440, 1080, 10, 1440.0 / 1080.0, 30},
        {"empty_shot_1280_720", '0', 1920, 1080, 10, 1920.0 / 1080.0, 0},
        // An aspect or rate no shot can use is left at its default.
        {"empty_shot_1280_720_nan_50_nan", 'e', 1280, 720, 50, 16.0 / 9.0, 24},
        {"empty_shot_1280_720_inf_50_inf", 'e', 1280, 720, 50, 16.0 / 9.0, 24},
        {"empty_shot_1280_720_-inf_50_-25", 'e', 1280, 720, 50, 16.0 / 9.0, 24},
        {"empty_shot_1280_720_0_50_1e-320", 'e', 1280, 720, 50, 16.0 / 9.0, 24},
        {"empty_shot_1280_720_-1e-320_50_25", 'e', 1280, 720, 50, 16.0 / 9.0, 25},
    };
    for (const auto& c : cases) {
        RString name(c.name);
        Reader* r = OpenReader(name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->Type(), c.type) << c.name;
        EXPECT_EQ(r->Wid(), c.w) << c.name;
        EXPECT_EQ(r->Hei(), c.h) << c.name;
        EXPECT_EQ(r->Len(), c.len) << c.name;
        EXPECT_NEAR(r->Aspect(), c.aspect, 1e-9) << c.name;
        if (c.rate) {
            EXPECT_EQ(r->Rate(), c.rate) << c.name;
        }
        if (c.type == 'e') {
            EXPECT_EQ(r->VerifyMark(), 1) << c.name;
        }
        if (r->GetCache())
            ReaderCache::Release(r);
        else
            delete r;
    }
    // Existing files the engine cannot read: a movie and a broken image.
    for (const char* f : {"clip.mov", "broken.bmp", "photo.jpg"}) {
        WriteFile(dir.file(f), "not an image");
        RString name(dir.file(f).c_str());
        Reader* r = OpenReader(name);
        EXPECT_EQ(r->Type(), '0') << f;
        ReaderCache::Release(r);
    }
}

// Readers of one type letter leave the cache; the others stay cached.
TEST_F(ReaderCacheTest, FlushOfOneTypeLeavesTheOthers) {
    EmptyReader* fed = NewEmptyReader(8, 8, 1.0, 3, 24, kReaderTypeHostFed);
    EmptyReader* kept = NewEmptyReader(8, 8, 1.0, 3, 24, 'e');
    fed->SetMark(RString("empty_shot_8_8_1_3_24_a"));
    kept->SetMark(RString("empty_shot_8_8_1_3_24_b"));
    ReaderCache::Release(fed);
    ReaderCache::Release(kept);
    ASSERT_EQ(CachedReaders().size(), 2u);
    FlushReaderCacheOfType(kReaderTypeHostFed);
    ASSERT_EQ(CachedReaders().size(), 1u);
    EXPECT_EQ(CachedReaders()[0], kept);
    FlushReaderCacheOfType(kReaderTypeHostFed);
    EXPECT_EQ(CachedReaders().size(), 1u);
}

TEST_F(ReaderCacheTest, MetadataSideFileCarriesValuesDown) {
    WriteFile(dir.file("shot_meta.txt"), "Camera\tLens\t\nA\t35\n\t50\n");
    int deaths = 0;
    Counted r(&deaths);
    r.CheckForMetadataFile(dir.file("shot.dpx").c_str());
    ASSERT_EQ(r.frameMeta.size(), 2u);
    ImgBuffer* img = MakeGenericImgBuffer(1, 1, nullptr, 1);
    r.AddAnyMetadata(img, 1);
    EXPECT_STREQ(img->MetaValue("Camera"), "A");
    EXPECT_STREQ(img->MetaValue("Lens"), "50");
    r.AddAnyMetadata(img, 0);
    EXPECT_STREQ(img->MetaValue("Lens"), "35");
    r.AddAnyMetadata(img, 2);  // past the side file: nothing changes
    EXPECT_EQ(img->NMeta(), 2);
    img->OptRelease();
}

// Columns named in any order, repeated names and empty names: each line's
// dictionary holds every named column once, the last repeat's value winning.
TEST_F(ReaderCacheTest, MetadataSideFileColumnsInAnyOrder) {
    WriteFile(dir.file("shot_meta.txt"), "z\ta\tz\t\tm\n1\t2\t3\t4\t5\n\t9\n");
    int deaths = 0;
    Counted r(&deaths);
    r.CheckForMetadataFile(dir.file("shot.dpx").c_str());
    ASSERT_EQ(r.frameMeta.size(), 2u);
    for (const MetaDict* d : r.frameMeta) {
        ASSERT_EQ(d->NElement(), 3);
        EXPECT_STREQ(d->Name(0), "a");
        EXPECT_STREQ(d->Name(1), "m");
        EXPECT_STREQ(d->Name(2), "z");
        EXPECT_STREQ(d->Value("z"), "3");
        EXPECT_STREQ(d->Value("m"), "5");
    }
    EXPECT_STREQ(r.frameMeta[0]->Value("a"), "2");
    EXPECT_STREQ(r.frameMeta[1]->Value("a"), "9");
}

// Values carry down, so a few kilobytes of wide header or long value and
// empty lines would make hundreds of megabytes of dictionaries. Such a file
// is refused whole, with a log line and before it is allocated: the child
// reads it with its address space capped at 64 MB above what it holds, and
// exits 0 when the dictionaries of an earlier side file are all it keeps.
[[noreturn]] void ReadSideFileUnderAddressCap(const std::string& good, const std::string& bomb,
                                              const std::string& line) {
    int deaths = 0;
    Counted r(&deaths);
    r.CheckForMetadataFile(good.c_str());
    if (r.frameMeta.size() != 2) std::_Exit(2);
    if (!corvex::test::CapAddressSpaceAbove(size_t(64) << 20)) std::_Exit(3);
    RecordingLog log;
    loggia = &log;
    r.CheckForMetadataFile(bomb.c_str());
    loggia = nullptr;
    const bool kept = r.frameMeta.size() == 2 && r.frameMeta[1]->Value("Lens") == std::string("50");
    std::_Exit(!kept ? 1 : log.shown != std::vector<std::string>{line} ? 4 : 0);
}

TEST_F(ReaderCacheTest, MetadataSideFileTooLargeToHoldIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WriteFile(dir.file("good_meta.txt"), "Camera\tLens\t\nA\t35\n\t50\n");
    std::string wide;
    for (int i = 0; i < 4000; i++)
        wide += std::string(wide.empty() ? "" : "\t") + char('a' + i / 676) + char('a' + i / 26 % 26) +
                char('a' + i % 26);
    struct Case {
        const char* what;
        std::string text;
        int columns, lines;
    } cases[] = {
        {"4000 columns, 700 empty lines", wide + "\n" + std::string(700, '\n'), 4000, 678},
        {"the same in reverse name order",
         std::string(wide.rbegin(), wide.rend()) + "\n" + std::string(700, '\n'), 4000, 678},
        {"a 19998-byte value carried down 14000 lines",
         "v\n" + std::string(19998, 'x') + "\n" + std::string(14000, '\n'), 1, 13359},
    };
    for (const Case& c : cases) {
        WriteFile(dir.file("bomb_meta.txt"), c.text);
        const std::string line = "Metadata file " + dir.file("bomb_meta.txt") + " not read: its " +
                                 std::to_string(c.columns) + " columns over its first " +
                                 std::to_string(c.lines) + " lines would take more than 256 MB";
        EXPECT_EXIT(ReadSideFileUnderAddressCap(dir.file("good.dpx"), dir.file("bomb.dpx"), line),
                    ::testing::ExitedWithCode(0), "")
            << c.what;
    }
}

// ---- Image lists and sequences ----

void WriteOurs(const std::string& path, int w, int h, unsigned char value) {
    ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
    std::vector<unsigned char> row(size_t(w) * 3, value);
    for (int y = 0; y < h; y++) img->SetPix(0, y, w, row.data());
    ASSERT_EQ(WriteStillImage(path.c_str(), img, nullptr, 1.0), 1);
    img->OptRelease();
}

TEST_F(ReaderCacheTest, ImageMagickSequenceReadsPixelExact) {
    if (!HaveMagick()) GTEST_SKIP() << "no ImageMagick";
    const int w = 6, h = 4;
    std::vector<std::vector<unsigned char>> frames;
    for (int n = 5; n <= 9; n++) {
        frames.push_back(RandomBGR(w, h));
        std::string rgb;
        for (size_t i = 0; i < frames.back().size(); i += 3)
            rgb += {char(frames.back()[i + 2]), char(frames.back()[i + 1]), char(frames.back()[i])};
        WriteFile(dir.file("raw.rgb"), rgb);
        char name[32];
        std::snprintf(name, sizeof name, "shot_%04d.bmp", n);
        ASSERT_EQ(RunCommand("convert -size 6x4 -depth 8 rgb:'" + dir.file("raw.rgb") +
                             "' -type TrueColor BMP3:'" + dir.file(name) + "'"),
                  0);
    }
    RString name(dir.file("shot_0005.bmp").c_str());
    Reader* r = OpenReader(name);
    ASSERT_EQ(r->Type(), 'i');
    EXPECT_EQ(r->Len(), 5);
    EXPECT_EQ(r->SuggStart(), 5);
    EXPECT_EQ(r->Wid(), w);
    EXPECT_EQ(r->Hei(), h);
    // "Write .IFL files" is on by default: the list names the shot.
    EXPECT_EQ(std::string(name), dir.file("shot_0005.ifl"));
    EXPECT_NE(ReadFile(dir.file("shot_0005.ifl")).find("shot_0009.bmp\n"), std::string::npos);
    ReaderControl c;
    c.depthCode = 0;
    for (int f = 0; f < 5; f++) {
        ImgBuffer* img = r->GetImage(f, c);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(PixelsOf(img), frames[size_t(f)]) << f;
        img->OptRelease();
    }
    char* n = r->ImageName(4);
    EXPECT_EQ(std::string(n), dir.file("shot_0009.bmp"));
    std::free(n);
    EXPECT_EQ(r->ImageName(5), nullptr);
    ReaderCache::Release(r);
    // A gap ends the sequence.
    std::remove(dir.file("shot_0007.bmp").c_str());
    IFLReader seq;
    RString again(dir.file("shot_0005.bmp").c_str());
    SetPrefI(60, 0);
    ASSERT_EQ(seq.Open(again), 1);
    EXPECT_EQ(seq.Len(), 2);
    EXPECT_EQ(std::string(again), dir.file("shot_0005.bmp"));
    ResetPrefs(0);
}

// A numbered sequence ends at its first missing number; when the footage
// goes on after the gap the log, and the user when the shot opens, are told
// which file is missing and which is not read. A sequence that simply ends
// says nothing.
TEST_F(ReaderCacheTest, AGapEndsTheSequenceAndIsLogged) {
    struct Case {
        std::vector<const char*> files;
        const char* opened;
        int frames;
        const char* missing;  // null: no log line
        const char* later;
    } cases[] = {
        {{"s_0005.bmp", "s_0006.bmp", "s_0007.bmp"}, "s_0005.bmp", 3, nullptr, nullptr},
        {{"s_0005.bmp", "s_0006.bmp", "s_0008.bmp", "s_0009.bmp"},
         "s_0005.bmp",
         2,
         "s_0007.bmp",
         "s_0008.bmp"},
        {{"s_0005.bmp", "s_0012.bmp", "s_0031.bmp"}, "s_0005.bmp", 1, "s_0006.bmp", "s_0012.bmp"},
        {{"a98.bmp", "a99.bmp", "a101.bmp"}, "a98.bmp", 2, "a100.bmp", "a101.bmp"},
        // Other names beside the sequence are not its frames.
        {{"s_0005.bmp", "s_0007.dpx", "s_0007.bmp.bak", "t_0007.bmp", "s_00x7.bmp", "s_0004.bmp"},
         "s_0005.bmp",
         1,
         nullptr,
         nullptr},
    };
    SetPrefI(60, 0);
    int n = 0;
    for (const Case& c : cases) {
        TempDir folder;
        for (const std::string f : c.files) {
            if (f.size() > 4 && f.compare(f.size() - 4, 4, ".bmp") == 0)
                WriteOurs(folder.file(f), 2, 2, 9);
            else
                WriteFile(folder.file(f), "x");
        }
        RecordingLog log;
        Loggia* before = loggia;
        loggia = &log;
        IFLReader seq;
        RString name(folder.file(c.opened).c_str());
        const int opened = seq.Open(name);
        loggia = before;
        ASSERT_EQ(opened, 1) << n;
        EXPECT_EQ(seq.Len(), c.frames) << n;
        if (!c.missing) {
            EXPECT_EQ(log.shown, std::vector<std::string>{}) << n;
        } else {
            ASSERT_EQ(log.shown.size(), 1u) << n;
            EXPECT_EQ(log.shown[0], "Image sequence " + folder.file(c.opened) + " ends after " +
                                        std::to_string(c.frames) + " frames: " + folder.file(c.missing) +
                                        " is missing, so " + folder.file(c.later) +
                                        " and the frames after it are not read");
        }
        // Opening the shot shows the same words once (Repair follows every open).
        corvex::test::TestWindows windows;
        EXPECT_EQ(seq.Repair(nullptr, name), 0) << n;
        EXPECT_EQ(seq.Repair(nullptr, name), 0) << n;
        EXPECT_EQ(windows.boxTexts, c.missing ? log.shown : std::vector<std::string>{}) << n;
        n++;
    }
}

TEST_F(ReaderCacheTest, ListsPadRefuseAndRepeat) {
    WriteOurs(dir.file("big.bmp"), 8, 6, 200);
    WriteOurs(dir.file("small.bmp"), 4, 2, 100);
    // Padded: the smaller frame comes back centred on a canvas of the largest size.
    WriteFile(dir.file("pad.ifl"), "; PAD\n" + dir.file("big.bmp") + "\n" + dir.file("small.bmp") + "\r\n");
    IFLReader pad;
    RString name(dir.file("pad.ifl").c_str());
    ASSERT_EQ(pad.Open(name), 1);
    EXPECT_EQ(pad.Wid(), 8);
    EXPECT_EQ(pad.Hei(), 6);
    EXPECT_EQ(pad.padMode, 1);
    ReaderControl c;
    c.depthCode = 0;
    ImgBuffer* small = pad.GetImage(1, c);
    ASSERT_NE(small, nullptr);
    ASSERT_EQ(small->Wid(), 8);
    unsigned char px[3];
    small->GetPix(2, 2, 1, px);
    EXPECT_EQ(px[0], 100);
    small->GetPix(1, 2, 1, px);
    EXPECT_EQ(px[0], 0);
    small->GetPix(2, 4, 1, px);
    EXPECT_EQ(px[0], 0);
    small->OptRelease();
    // Without directives a larger frame is refused as an empty frame.
    WriteFile(dir.file("plain.ifl"), dir.file("small.bmp") + "\n" + dir.file("big.bmp") + "\n");
    IFLReader plain;
    RString plainName(dir.file("plain.ifl").c_str());
    ASSERT_EQ(plain.Open(plainName), 1);
    ImgBuffer* big = plain.GetImage(1, c);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->Wid(), 4);
    EXPECT_EQ(big->Hei(), 2);
    big->OptRelease();
    ImgBuffer* past = plain.GetImage(7, c);
    ASSERT_NE(past, nullptr);
    EXPECT_EQ(past->Wid(), 4);
    past->OptRelease();
    // One name: that image for every frame.
    WriteFile(dir.file("one.ifl"), "; a comment\n" + dir.file("small.bmp") + "\n");
    IFLReader one;
    RString oneName(dir.file("one.ifl").c_str());
    ASSERT_EQ(one.Open(oneName), 1);
    for (int f : {0, 1, 100}) {
        ImgBuffer* img = one.GetImage(f, c);
        ASSERT_NE(img, nullptr);
        img->GetPix(0, 0, 1, px);
        EXPECT_EQ(px[0], 100) << f;
        img->OptRelease();
    }
    // Unreadable lists and first images fail.
    WriteFile(dir.file("empty.ifl"), "; PAD\n");
    for (const char* bad : {"empty.ifl", "missing.ifl"}) {
        IFLReader r;
        RString n(dir.file(bad).c_str());
        EXPECT_EQ(r.Open(n), 0) << bad;
    }
}

TEST_F(ReaderCacheTest, MovedListIsFoundButNotRewrittenUnasked) {
    TempDir other;
    WriteOurs(other.file("a_001.bmp"), 2, 2, 10);
    WriteOurs(other.file("a_002.bmp"), 2, 2, 20);
    const std::string list = "/nowhere/gone/a_001.bmp\n/nowhere/gone/a_002.bmp\n";
    WriteFile(other.file("a.ifl"), list);
    IFLReader r;
    RString name(other.file("a.ifl").c_str());
    ASSERT_EQ(r.Open(name), 1);
    EXPECT_EQ(r.repairState, 1);
    EXPECT_EQ(std::string(r.names[1]), other.file("a_002.bmp"));
    EXPECT_EQ(r.SuggStart(), 1);
    // The library build's message box gives no answer: the list stays as the user wrote it.
    EXPECT_EQ(r.Repair(nullptr, name), 0);
    EXPECT_EQ(ReadFile(other.file("a.ifl")), list);
}

// Users' folder and file names through a numbered sequence, the list written
// for it, and that list read again in place and after its folder moved:
// frame 3 is the fourth file, its name whole.
TEST_F(ReaderCacheTest, UsersNamesSurviveTheWrittenListAndAMove) {
    namespace fs = std::filesystem;
    const struct {
        const char* folder;
        const char* head;  // the file name before its number
    } cases[] = {
        {"my shots/\xC3\xA9 100%", "img_"},
        {"a#b/%04d", "img_####_"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5 "},
        {"; PAD", "; RESIZE_"},
        {"-x/\"q\" 'r'", "-f."},
        {"dot./space ", "s p "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        TempDir root;
        const std::string old = root.file("old/") + c.folder + "/";
        const std::string moved = root.file("new/old/") + c.folder + "/";
        fs::create_directories(old);
        fs::create_directories(root.file("new"));
        std::vector<std::string> files;
        for (int n = 1; n <= 4; n++) {
            files.push_back(std::string(c.head) + "000" + std::to_string(n) + ".bmp");
            WriteOurs(old + files.back(), 2, 2, static_cast<unsigned char>(10 * n));
        }
        RString name((old + files[0]).c_str());
        Reader* r = OpenReader(name);
        ASSERT_EQ(r->Type(), 'i');
        ReaderCache::Release(r);
        const std::string list = std::string(c.head) + "0001.ifl";
        ASSERT_EQ(std::string(name), old + list);
        auto readFrame3 = [&](const std::string& folder) {
            IFLReader seq;
            RString open((folder + list).c_str());
            ASSERT_EQ(seq.Open(open), 1);
            ASSERT_EQ(seq.Len(), 4);
            char* n3 = seq.ImageName(3);
            EXPECT_EQ(std::string(n3), folder + files[3]);
            std::free(n3);
            ReaderControl rc;
            rc.depthCode = 0;
            ImgBuffer* img = seq.GetImage(3, rc);
            ASSERT_NE(img, nullptr);
            EXPECT_EQ(PixelsOf(img)[0], 40);
            img->OptRelease();
        };
        readFrame3(old);
        fs::rename(root.file("old"), root.file("new/old"));
        readFrame3(moved);
    }
}

// A list naming its images relative to itself (as a hand-made list does)
// reads them beside the list, wherever the program runs from; one in the
// working folder of the same name is not taken.
TEST_F(ReaderCacheTest, RelativeEntriesAreTheListsOwn) {
    namespace fs = std::filesystem;
    TempDir lists, elsewhere;
    fs::create_directories(lists.file("shots/frames"));
    fs::create_directories(elsewhere.file("frames"));
    for (int n = 1; n <= 2; n++) {
        const std::string f = "frames/a_00" + std::to_string(n) + ".bmp";
        WriteOurs(lists.file("shots/" + f), 2, 2, static_cast<unsigned char>(10 * n));
        WriteOurs(elsewhere.file(f), 2, 2, 200);
    }
    WriteFile(lists.file("shots/a.ifl"), "frames/a_001.bmp\nframes/a_002.bmp\n");
    const fs::path was = fs::current_path();
    fs::current_path(elsewhere.path());
    IFLReader seq;
    RString name(lists.file("shots/a.ifl").c_str());
    const int opened = seq.Open(name);
    ReaderControl rc;
    rc.depthCode = 0;
    ImgBuffer* img = opened ? seq.GetImage(1, rc) : nullptr;
    fs::current_path(was);
    ASSERT_EQ(opened, 1);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(PixelsOf(img)[0], 20);
    img->OptRelease();
    EXPECT_EQ(std::string(seq.names[0]), lists.file("shots/frames/a_001.bmp"));
    EXPECT_EQ(seq.repairState, 0);
    // Reading the list alone keeps its entries as written (the editor writes them back).
    IFLReader raw;
    ASSERT_EQ(raw.Read(lists.file("shots/a.ifl").c_str()), 1);
    EXPECT_EQ(std::string(raw.names[0]), "frames/a_001.bmp");
}

TEST_F(ReaderCacheTest, LongNamesAreNeverCut) {
    // A folder path well past 260 characters.
    std::string deep = dir.path();
    for (int i = 0; i < 6; i++) {
        deep += "/" + std::string(60, char('a' + i));
        ASSERT_EQ(RunCommand("mkdir -p '" + deep + "'"), 0);
    }
    WriteOurs(deep + "/s_9.bmp", 2, 2, 1);
    WriteOurs(deep + "/s_10.bmp", 2, 2, 2);
    SetPrefI(60, 0);
    IFLReader seq;
    RString name((deep + "/s_9.bmp").c_str());
    ASSERT_EQ(seq.Open(name), 1);
    EXPECT_EQ(seq.Len(), 2);
    EXPECT_EQ(std::string(seq.names[1]), deep + "/s_10.bmp");
    WriteFile(dir.file("long.ifl"), deep + "/s_10.bmp\n");
    IFLReader list;
    RString listName(dir.file("long.ifl").c_str());
    ASSERT_EQ(list.Open(listName), 1);
    EXPECT_EQ(std::string(list.names[0]), deep + "/s_10.bmp");
    ResetPrefs(0);
}

TEST(SequenceNames, FrameArithmetic) {
    struct Case {
        const char* in;
        const char* inc;
        const char* hinc;
        const char* hdec;  // null: unchanged, false
    } cases[] = {
        {"a99.dpx", "a100.dpx", "a100.dpx", "a98.dpx"},
        {"b.dpx", "b1.dpx", "b1.dpx", nullptr},
        {"c_0099.exr", "c_0100.exr", "c_0100.exr", "c_0098.exr"},
        {"d0.png", "d1.png", "d1.png", nullptr},
        {"/x.y/e_0009", "/x.y/e_0010", "/x.y/e_0010", "/x.y/e_0008"},
    };
    for (const auto& c : cases) {
        RString a(c.in), b(c.in), d(c.in);
        IncrementFileName(a);
        EXPECT_STREQ(a, c.inc) << c.in;
        IncrementHFileName(b);
        EXPECT_STREQ(b, c.hinc) << c.in;
        EXPECT_EQ(DecrementHFileName(d), c.hdec != nullptr) << c.in;
        EXPECT_STREQ(d, c.hdec ? c.hdec : c.in) << c.in;
    }
    RString down("f_0100.tga");
    EXPECT_TRUE(DecrementFileName(down));
    EXPECT_STREQ(down, "f_0099.tga");
    RString none("g0100");
    EXPECT_FALSE(DecrementFileName(none));
    // Nines that grow by a digit in a name far past any fixed buffer.
    std::string nines = "/" + std::string(500, 'q') + std::string(300, '9') + ".bmp";
    RString big(nines.c_str());
    IncrementFileName(big);
    EXPECT_EQ(std::string(big), "/" + std::string(500, 'q') + "1" + std::string(300, '0') + ".bmp");
}

// ---- Type detection and still writers ----

TEST(StillImages, SignaturesOfFilesWithoutExtension) {
    if (!HaveMagick()) GTEST_SKIP() << "no ImageMagick";
    TempDir dir;
    struct Case {
        const char* format;
        const char* type;
    } cases[] = {{"BMP3", ".bmp"}, {"SGI", ".sgi"},  {"DPX", ".dpx"},  {"CIN", ".cin"}, {"PSD", ".psd"},
                 {"PNG", ".png"},  {"JPEG", ".jpg"}, {"TIFF", ".tif"}, {"TGA", ""}};
    for (const auto& c : cases) {
        std::string path = dir.file(std::string("img_") + c.format);
        ASSERT_EQ(RunCommand("convert -size 5x3 xc:'#336699' -type TrueColor " + std::string(c.format) +
                             ":'" + path + "'"),
                  0)
            << c.format;
        EXPECT_STREQ(DetermineType(path.c_str()), c.type) << c.format;
    }
    // A BMP without extension reads as a BMP.
    ReaderControl rc;
    rc.depthCode = 0;
    ImgBuffer* img = GetStillImage(dir.file("img_BMP3").c_str(), rc);
    ASSERT_NE(img, nullptr);
    unsigned char px[3];
    img->GetPix(4, 2, 1, px);
    EXPECT_EQ(px[0], 0x99);
    EXPECT_EQ(px[1], 0x66);
    EXPECT_EQ(px[2], 0x33);
    img->OptRelease();
    // The extension decides first, whatever the case.
    EXPECT_STREQ(DetermineType("x.JPEG"), ".jpg");
    EXPECT_EQ(GetStillImage("x.JPEG", rc), nullptr);
    EXPECT_STREQ(DetermineType(dir.file("missing").c_str()), "");
}

TEST(StillImages, UnidentifiedFilesFromManyThreads) {
    TempDir dir;
    for (int i = 0; i < 8; i++)
        WriteFile(dir.file("u" + std::to_string(i)), "\x01\x02\x03\x04\x05\x06\x07\x08");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 200; k++)
                EXPECT_STREQ(DetermineType(dir.file("u" + std::to_string((t + k) % 8)).c_str()), "");
        });
    for (auto& th : threads) th.join();
}

TEST(StillImages, WritersAndAlpha) {
    TempDir dir;
    EXPECT_NE(dynamic_cast<BMPMovieOutput*>(std::unique_ptr<BaseMovieOutput>(NewOutputer(".BMP")).get()),
              nullptr);
    EXPECT_NE(std::unique_ptr<BaseMovieOutput>(NewOutputer("bmp")), nullptr);
    EXPECT_EQ(NewOutputer("tiff"), nullptr);
    EXPECT_EQ(NewOutputer("png"), nullptr);
    EXPECT_EQ(NewOutputer(nullptr), nullptr);
    ImgBuffer* img = MakeGenericImgBuffer(3, 2, nullptr, 1);
    struct Case {
        int mode, bits;
    } cases[] = {{1, 32}, {0, 24}, {-1, 24}};
    for (const auto& c : cases) {
        img->SetAlphaMode(c.mode);
        std::string path = dir.file("a" + std::to_string(c.mode + 1) + ".bmp");
        ASSERT_EQ(WriteStillImage(path.c_str(), img, nullptr, 1.0), 1);
        EXPECT_EQ(static_cast<unsigned char>(ReadFile(path)[28]), c.bits) << c.mode;
    }
    EXPECT_EQ(WriteStillImage(dir.file("x.png").c_str(), img, nullptr, 1.0), 0);
    EXPECT_EQ(WriteStillImage(nullptr, img, nullptr, 1.0), 0);
    EXPECT_EQ(WriteStillImage(dir.file("nofolder/x.bmp").c_str(), img, nullptr, 1.0), 0);
    img->OptRelease();
}

// Hostile headers kept beside the tests. Each file is a header whose pixel
// data would be large: the test extends it with zeros (a sparse file) to the
// size the header asks for, so the file holds its pixels and only the sizes
// decide. Each once became a frame: a 300,000,000 x 1 packed PSD of 14 MB
// took 2.9 GB, a row stride past an int wrapped, and BMP, DPX and Cineon
// passed off a frame no buffer could hold as a blank picture.
TEST(StillImages, KeptHostileHeadersReadAsNoFrame) {
    TempDir dir;
    const int64_t plane = int64_t(3) * 65535 * 65535;
    const struct {
        const char* file;
        int64_t bytes;       // the size the header asks for
        const char* reason;  // the film-scan readers name it
    } kept[] = {
        {"psd_packed_row_past_16bit_count.psd", 40 + 3 * (2 + 2 * 32768), nullptr},
        {"psd_packed_300000000_wide.psd", 40 + 3 * (2 + 2 * 2343750), nullptr},
        {"psd_raw_row_stride_past_int.psd", 40 + int64_t(3) * 715827883, nullptr},
        {"bmp_row_stride_past_int.bmp", 54 + int64_t(2147483652), nullptr},
        {"dpx_row_stride_past_int.dpx", 2048 + int64_t(4) * 715827883, "Image size does not fit the file"},
        {"cineon_row_stride_past_int.cin", 2048 + int64_t(4) * 715827883, "Image size does not fit the file"},
        {"tga_block_past_int.tga", 18 + plane + 26, nullptr},
        {"sgi_block_past_int.sgi", 512 + plane, nullptr},
    };
    for (const auto& k : kept) {
        SCOPED_TRACE(k.file);
        const std::string path = dir.file(k.file);
        WriteFile(path, ReadFile(std::string(CORVEX_TEST_DATA) + "/" + k.file));
        ASSERT_EQ(truncate(path.c_str(), off_t(k.bytes)), 0);
        ReaderControl control;
        control.depthCode = -1;
        ImgBuffer* got = GetStillImage(path.c_str(), control);
        EXPECT_EQ(got, nullptr);
        if (got) got->OptRelease();
        if (!k.reason) continue;
        const std::string ext = path.substr(path.size() - 4);
        const char* why = nullptr;
        if (ext == ".dpx") {
            DPXReader r;
            EXPECT_EQ(r.GetBuffer(path.c_str(), control), nullptr);
            why = r.error;
        } else {
            CineonReader r;
            EXPECT_EQ(r.GetBuffer(path.c_str(), control), nullptr);
            why = r.error;
        }
        EXPECT_STREQ(why, k.reason);
    }
}

TEST(StillImages, DepthMapsAreWhiteNearBlackFar) {
    TempDir dir;
    BMPMovieOutput out;
    OutputMovieSpec spec;
    spec.fileName = dir.file("depth_01.bmp").c_str();
    spec.imageWidth = 2;
    spec.imageHeight = 2;
    ASSERT_EQ(out.Open(&spec), 1);
    float depth[4] = {0, 1, 0.5f, 0};  // top row first
    ASSERT_EQ(out.DepthOut(depth), 1);
    ReaderControl rc;
    rc.depthCode = 0;
    ImgBuffer* img = GetBMPBuffer(dir.file("depth_01.bmp").c_str(), rc);
    ASSERT_NE(img, nullptr);
    unsigned char px[6];
    img->GetPix(0, 0, 2, px);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[3], 0);
    img->GetPix(0, 1, 1, px);
    EXPECT_EQ(px[0], 127);
    img->OptRelease();
}

}  // namespace

namespace {

TEST(ImageLists, FailedSequenceLeavesNoListAndKeepsTheName) {
    ResetPrefs(0);
    TempDir dir;
    WriteFile(dir.file("a_01.bmp"), "not an image");
    IFLReader r;
    RString name(dir.file("a_01.bmp").c_str());
    EXPECT_EQ(r.Open(name), 0);
    EXPECT_EQ(std::string(name), dir.file("a_01.bmp"));
    EXPECT_TRUE(ReadFile(dir.file("a_01.ifl")).empty());
}

}  // namespace
