// Clips: frames from memory images and from PGM/PPM files, their information,
// read failures, pre-process clips and the frame manager.

#include <gtest/gtest.h>

#include <cstdio>

#include "applib/flnt_clip.h"
#include "applib/flnt_exception.h"
#include "applib/tests/qt_gtest.h"
#include "testsupport/testsupport.h"

namespace {

// Builds an RGB test frame whose red sample is row * 7 + column + seed, so a swapped row and
// column or a wrong frame shows in the value. The pixel is always given as 8-bit, whatever type
// the image has.
Nubo::detail::CrnImage_Ptr clipFrame(int w, int h, int seed, int type = CRN_UINT8) {
    auto image = Nubo::detail::makeImage(CRN_RGB, type, w, h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            Crn_Pixel p{CRN_RGB,
                        CRN_UINT8,
                        {double((r * 7 + c + seed) % 256), double((r + seed) % 256), double(c % 256), 0}};
            crn_image_set_pix(image.get(), r, c, &p);
        }
    return image;
}

// Takes a fractional frame, so tests can ask for times between frames.
Prm::Context clipAt(double f) { return Prm::Context::atFrame(f); }

}  // namespace

// Covers the three outcomes of getImage: an image with status 0, no image with status 1 outside
// the clip, and an exception when reading the frame fails.
TEST(MemoryClip, GivesCopiesOfItsFramesAndItsInformation) {
    FLNT_MemoryClip clip(KQ::ClipID(3), "plate", {clipFrame(4, 3, 0), clipFrame(4, 3, 1)});
    EXPECT_EQ(clip.frameCount(Prm::View::INVALID), 2u);
    EXPECT_EQ(clip.baseInfo().width, 4);
    EXPECT_EQ(clip.baseInfo().height, 3);
    EXPECT_TRUE(clip.clipInfo().hasRGBChannels());
    EXPECT_EQ(clip.clipInfo().pixelType(), CRN_UINT8);
    EXPECT_TRUE(clip.clipInfo().firstFileName().isEmpty());
    // Starts at a value that getImage is not expected to report, so a call that leaves status
    // unset is noticed.
    int status = -1;
    // Time 1.7 falls within frame 1, the one made with seed 1; rounding to the nearest would ask
    // for frame 2, which does not exist.
    auto f1 = clip.getImage(clipAt(1.7), status, 0);
    ASSERT_TRUE(f1);
    EXPECT_EQ(status, 0);
    Crn_Pixel p;
    crn_image_get_pix(f1.get(), 2, 3, &p);
    // The sum is 18 here; frame 0 would give 17.
    EXPECT_EQ(p.channel[0], (2 * 7 + 3 + 1) % 256);
    // Writing into the copy leaves the clip's frame alone.
    crn_image_fill(f1.get(), 0);
    // A fresh request must still show 18, although the earlier image was filled with 0.
    auto again = clip.getImage(clipAt(1), status, 0);
    crn_image_get_pix(again.get(), 2, 3, &p);
    EXPECT_EQ(p.channel[0], 18);
    // One time before the first frame, one just past the last, and one too large for a 32-bit
    // frame number.
    for (double t : {-1.0, 2.0, 1e12}) {
        EXPECT_FALSE(clip.getImage(clipAt(t), status, 0)) << t;
        EXPECT_EQ(status, 1);
    }
    // A static context names no frame, so there is no image to give.
    EXPECT_FALSE(clip.getImage(Prm::Context::staticContext(), status, 0));
    clip.failFrame(0);
    EXPECT_THROW(clip.getImage(clipAt(0), status, 0), FLNT_Exception);
}

// Checks the reader against files and pixel values from an independent program, so an error shared
// by this library's own writer and reader cannot hide.
TEST(ImageFileClip, ReadsFilesThatImageMagickWrote) {
    corvex::test::TempDir dir;
    // Skipping ends the test here, so a machine without the tool reports a skip instead of a
    // failure.
    if (corvex::test::RunCommand("command -v convert >/dev/null") != 0) GTEST_SKIP() << "ImageMagick missing";
    // A 16-bit gradient and an 8-bit one, frames 7 and 8 of the pattern.
    ASSERT_EQ(
        corvex::test::RunCommand("convert -size 5x4 -depth 16 gradient:red-blue " + dir.file("f0007.ppm")),
        0);
    ASSERT_EQ(
        corvex::test::RunCommand("convert -size 5x4 -depth 16 gradient:green-black " + dir.file("f0008.ppm")),
        0);
    // The sequence starts at file number 7 and claims 3 frames: clip frame 0 is f0007, frame 1 is
    // f0008, and frame 2 would be f0009, which is not written.
    FLNT_ImageFileClip clip(KQ::ClipID(1), "files", QString::fromStdString(dir.file("f%04d.ppm")), 7, 3);
    EXPECT_EQ(clip.frameCount(Prm::View::INVALID), 3u);
    EXPECT_EQ(clip.baseInfo().width, 5);
    EXPECT_EQ(clip.baseInfo().height, 4);
    EXPECT_EQ(clip.clipInfo().pixelType(), CRN_UINT16);
    EXPECT_EQ(clip.clipInfo().firstFileName(), QString::fromStdString(dir.file("f0007.ppm")));
    EXPECT_EQ(clip.clipInfo().path().staticValue().toPath(), QString::fromStdString(dir.file("f%04d.ppm")));
    int status = -1;
    for (int f = 0; f < 2; ++f) {
        auto image = clip.getImage(clipAt(f), status, 0);
        ASSERT_TRUE(image);
        // ImageMagick's own reading of the same pixels.
        std::string txt;
        // The fx values run from 0 to 1; multiplying by 65535, adding 0.5 and cutting to an
        // integer gives the nearest 16-bit sample. ImageMagick names the pixel as column 2, row 3.
        ASSERT_EQ(corvex::test::RunCommand(
                      "convert " + dir.file(f == 0 ? "f0007.ppm" : "f0008.ppm") +
                          " -depth 16 -format '%[fx:int(65535*u.p{2,3}.r+0.5)] "
                          "%[fx:int(65535*u.p{2,3}.g+0.5)] %[fx:int(65535*u.p{2,3}.b+0.5)]' info:",
                      &txt),
                  0);
        Crn_Pixel p;
        // The same pixel, but here the row comes first.
        crn_image_get_pix(image.get(), 3, 2, &p);
        EXPECT_EQ(txt, std::to_string(int(p.channel[0])) + " " + std::to_string(int(p.channel[1])) + " " +
                           std::to_string(int(p.channel[2])));
    }
    // Frame 9 has no file: reading it is a failure of the clip, not "no frame".
    EXPECT_THROW(clip.getImage(clipAt(2), status, 0), FLNT_Exception);
    // Frame 3 lies past the claimed count, so this is an ordinary "no frame" without an exception.
    EXPECT_FALSE(clip.getImage(clipAt(3), status, 0));
}

// File numbers as printf writes them, also for sequences numbered from
// before 0 (a minus sign counts in the width) and past the padding.
TEST(ImageFileClip, FileNumbersAsPrintfWritesThem) {
    const char* const patterns[] = {"f%04d.ppm", "f%d.ppm", "f%02d.ppm", "f%08d.ppm"};
    // Chosen around the edges: -1 steps through 0 to 1, 9999 grows to five digits at the next
    // frame, and -12 under %04d becomes -012.
    const int firsts[] = {-1001, -12, -1, 0, 1, 1001, 9999, 123456};
    for (const char* pattern : patterns)
        for (int first : firsts) {
            // A count of 0 is enough, since only the file names are checked and no such files
            // exist.
            FLNT_ImageFileClip clip(KQ::ClipID(1), "files", QString::fromLatin1(pattern), first, 0);
            for (int frame : {0, 1, 2}) {
                char want[64];
                // The C library's own formatting is the reference, so the expected names are not
                // worked out by hand.
                std::snprintf(want, sizeof want, pattern, first + frame);
                EXPECT_EQ(clip.fileOfFrame(frame).toStdString(), want)
                    << pattern << " " << first << "+" << frame;
            }
        }
}

// First proves that the writer and reader agree, then feeds the reader content it must refuse with
// a message.
TEST(ImageFileClip, RoundTripsItsOwnFilesAndRefusesDamagedOnes) {
    corvex::test::TempDir dir;
    auto frame = clipFrame(6, 5, 3);
    ASSERT_TRUE(writeNetpbm(*frame, QString::fromStdString(dir.file("a0.ppm"))));
    auto back = readNetpbm(QString::fromStdString(dir.file("a0.ppm")));
    ASSERT_TRUE(back);
    // 18 bytes are the 6 pixels of 3 samples in a row; any padding after them is not compared.
    for (int r = 0; r < 5; ++r)
        ASSERT_EQ(std::memcmp(crn_image_row(back.get(), r), crn_image_row(frame.get(), r), 18), 0);
    const std::string bytes = corvex::test::ReadFile(dir.file("a0.ppm"));
    // The cases cover one missing data byte, no data at all, a size that would need 30 billion
    // bytes, the text format, a maximum above 65535 and an empty file.
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"short", bytes.substr(0, bytes.size() - 1)}, {"header only", "P6\n6 5\n255\n"},
        {"huge", "P6\n100000 100000\n255\n"},         {"ascii", "P3\n1 1\n255\n1 2 3\n"},
        {"bad maximum", "P5\n1 1\n70000\n\x01\x02"},  {"empty", ""},
    };
    for (const auto& c : cases) {
        corvex::test::WriteFile(dir.file("bad.ppm"), c.content);
        // Declared inside the loop, so a message from an earlier case cannot satisfy the check.
        QString error;
        EXPECT_FALSE(readNetpbm(QString::fromStdString(dir.file("bad.ppm")), &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    // A clip whose first file is unreadable has no frames.
    FLNT_ImageFileClip none(KQ::ClipID(2), "none", QString::fromStdString(dir.file("bad.ppm")), 0, 4);
    // The file still holds the last case's content, which is empty; the 4 frames asked for do not
    // count.
    EXPECT_EQ(none.frameCount(Prm::View::INVALID), 0u);
}

TEST(FrameManager, FindsClipsAndPreProcessClipsByIdAndMakesImages) {
    FLNT_FrameManager frames;
    auto clip = boost::make_shared<FLNT_MemoryClip>(KQ::ClipID(9), "plate", std::vector{clipFrame(2, 2, 0)});
    frames.addClip(clip);
    EXPECT_EQ(frames.clip(KQ::ClipID(9)), clip);
    EXPECT_FALSE(frames.clip(KQ::ClipID(8)));
    auto matte = frames.createImage(CRN_GREY, CRN_UINT8, 3, 2);
    ASSERT_TRUE(matte);
    EXPECT_EQ(matte->width, 3);
    // Three one-byte pixels are padded to a row of 4 bytes.
    EXPECT_EQ(matte->stride, 4u);
    Fol::TrackPreProcessClips pre;
    EXPECT_FALSE(pre.preProcessClip(4294967281u));
    // The key is above 2147483647, so it has to be kept as an unsigned number.
    pre.setPreProcessClip(4294967281u, boost::make_shared<FLNT_PreProcessClip>(KQ::ClipID(10), clip, true));
    auto p = pre.preProcessClip(4294967281u);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->needsPreProcessing());
    EXPECT_EQ(p->frameCount(Prm::View::INVALID), 1u);
    int status = -1;
    EXPECT_TRUE(p->getImage(clipAt(0), status, 0));
    // With 1 as the second argument view 3 falls back to the default view; with 0 it is kept.
    EXPECT_EQ(clip->clipInfo().remapViewIfRequired(Prm::View(3), 1), Prm::View::defaultViewId());
    EXPECT_EQ(clip->clipInfo().remapViewIfRequired(Prm::View(3), 0), Prm::View(3));
}
