// SGI reading and writing: the line coder, round trips at 1 and 2 bytes a
// value, ImageMagick and oiiotool as peers, short writes and hostile files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/sgi_files.h"
#include "engine/images/still_images.h"
#include "engine/images/tests/image_file_fixtures.h"
#include "engine/images/tests/image_peers.h"
#include "testsupport/testsupport.h"

using corvex::test::ReadFile;
using corvex::test::RunCommand;
using corvex::test::TempDir;
using corvex::test::WriteFile;
using image_files::HaveMagick;
using image_files::PixelsOf;
using namespace image_peers;

namespace {

// Saves one image through the movie writer, with 1 for success and 0 for failure. In settings,
// "none" means plain lines and "sgi: 1" encoded ones.
int WriteSGI(const std::string& path, ImgBuffer* image, int alpha, const char* settings) {
    return image_files::WriteThrough<SGIMovieOutput>(path, image, alpha, settings);
}

// Returns null for a file that is refused; otherwise the caller releases the buffer.
ImgBuffer* Read(const std::string& path, int alphaWanted = 0, int depth = -1) {
    ReaderControl c;
    c.alphaWanted = alphaWanted;
    c.depthCode = depth;
    return GetSGIRGBBuffer(path.c_str(), c);
}

// The bytes pass through uint8_t first because char may be signed: 0xFF would otherwise become -1
// and spill ones into the higher bytes.
uint32_t BE32At(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}
int BE16At(const std::string& s, size_t at) { return uint8_t(s[at]) << 8 | uint8_t(s[at + 1]); }

// A 512-byte header for hand-made files.
std::string Header(int storage, int bpc, int dim, int w, int h, int channels, uint32_t colourMap = 0,
                   int magic = 474) {
    // Fields not set below stay zero. The parameters are not checked, so that the refusal tests
    // can build headers with impossible values.
    std::string s(512, '\0');
    // High byte first: 474 is stored as 1, 218.
    auto put16 = [&](size_t at, int v) {
        s[at] = char(v >> 8);
        s[at + 1] = char(v & 255);
    };
    put16(0, magic);
    s[2] = char(storage);
    s[3] = char(bpc);
    put16(4, dim);
    put16(6, w);
    put16(8, h);
    put16(10, channels);
    // Shifts of 24, 16, 8 and 0, so a colour map of 1 ends up in byte 107 alone.
    for (int i = 0; i < 4; i++) s[size_t(104 + i)] = char(colourMap >> (24 - 8 * i));
    return s;
}

std::string BE32(uint32_t v) {
    return {char(v >> 24), char(v >> 16 & 255), char(v >> 8 & 255), char(v & 255)};
}

// A 16-bit image made from 8-bit pixels with values that are not byte
// multiples; values gets its red, green, blue, top row first.
ImgBuffer* Buffer16(const std::vector<unsigned char>& bgr, int w, int h, std::vector<uint16_t>& values) {
    // The caller releases the buffer. values is appended to, so it should come in empty.
    ImgBuffer* b = MakeGenericImgBuffer16(w, h, nullptr, 1);
    std::vector<Pixel> row(static_cast<size_t>(w));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const unsigned char* p = &bgr[size_t(y * w + x) * 3];
            Pixel& q = row[size_t(x)];
            // A byte of 10 in the third column gives red 2572, green 2560 and blue 2550, so losing
            // the low byte or swapping channels shows.
            q = Pixel{uint16_t(p[2] * 257 + x % 3), uint16_t(p[1] * 256), uint16_t(p[0] * 255), 0};
            // Taken from the stored pixel, after the cast: a red sum past 65535 wraps (255 * 257 +
            // 1 becomes 0), and the expectation wraps with it.
            values.insert(values.end(), {q.r, q.g, q.b});
        }
        b->SetPix(0, y, w, row.data());
    }
    return b;
}

TEST(SGIFiles, LineCoder) {
    // A packet starts with a count: with the high bit set that many literal values follow, with it
    // clear one value is repeated, and a zero ends the line. Counts stop at 127, so 200 equal
    // bytes become runs of 127 and 73. A run needs three equal values; a pair stays in the
    // literal, as 0x82, 5, 5 shows.
    struct Case {
        const char* what;
        std::vector<unsigned char> line, packed;
    } cases[] = {
        {"200 equal", std::vector<unsigned char>(200, 9), {127, 9, 73, 9, 0}},
        {"1 2 3 3 3", {1, 2, 3, 3, 3}, {0x82, 1, 2, 3, 3, 0}},
        {"two bytes", {5, 5}, {0x82, 5, 5, 0}},
        {"one byte", {7}, {0x81, 7, 0}},
        {"literal, run, literal", {1, 4, 4, 4, 4, 2}, {0x81, 1, 4, 4, 0x81, 2, 0}},
        {"two equal do not make a run", {1, 1, 2, 2, 3}, {0x85, 1, 1, 2, 2, 3, 0}},
    };
    for (const auto& c : cases) {
        // Ample room for short lines too: one byte encodes to three and gets four. EncodeLine
        // returns the size used, and resize trims to it.
        std::vector<unsigned char> out(c.line.size() * 2 + 2);
        out.resize(SGIBucket::EncodeLine(c.line.data(), int(c.line.size()), out.data()));
        EXPECT_EQ(out, c.packed) << c.what;
    }
    // 130 different values: literals of 127 and 3.
    std::vector<unsigned char> distinct(130);
    for (int i = 0; i < 130; i++) distinct[size_t(i)] = static_cast<unsigned char>(i);
    std::vector<unsigned char> out(300);
    out.resize(SGIBucket::EncodeLine(distinct.data(), 130, out.data()));
    // A header and 127 values, a header and 3 values, then the closing zero: 133 bytes, with the
    // second header at index 128.
    ASSERT_EQ(out.size(), 1u + 127 + 1 + 3 + 1);
    EXPECT_EQ(out[0], 0x80 | 127);
    EXPECT_EQ(out[128], 0x83);
    // Two bytes a value: headers and values are big-endian 16-bit.
    const uint16_t wide[] = {0x1234, 0x1234, 0x1234, 0xABCD};
    std::vector<unsigned char> out16(20);
    // The returned size counts bytes, not 16-bit values: the run takes four, the literal four and
    // the closing zero two, ten in all.
    out16.resize(SGIBucket::EncodeLine16(wide, 4, out16.data()));
    EXPECT_EQ(out16, (std::vector<unsigned char>{0, 3, 0x12, 0x34, 0, 0x81, 0xAB, 0xCD, 0, 0}));
}

TEST(SGIFiles, RoundTripsAtOneAndTwoBytesAValue) {
    TempDir dir;
    // Widths 1 and 2 are too short for a run, and 130 goes beyond the 127 values one packet can
    // hold.
    for (int w : {1, 2, 130}) {
        const int h = 4;
        auto bgr = RunnyBGR(w, h);
        auto a = RandomPlane(w, h);
        ImgBuffer* img8 = Buffer8(bgr, w, h);
        // One alpha plane goes on both images, so the 16-bit files must carry 8-bit alpha there
        // and back unchanged.
        SetAlphaPlane(img8, a);
        std::vector<uint16_t> values;
        ImgBuffer* img16 = Buffer16(bgr, w, h, values);
        SetAlphaPlane(img16, a);
        for (const char* settings : {"none", "sgi: 1"})
            for (int alpha : {0, 1}) {
                const std::string what = std::to_string(w) + settings + std::to_string(alpha);
                const std::string path = dir.file("r.sgi");
                ASSERT_EQ(WriteSGI(path, img8, alpha, settings), 1) << what;
                // Alpha is asked for even when none was written; HasAlpha then has to answer -1.
                ImgBuffer* back = Read(path, 1);
                ASSERT_NE(back, nullptr) << what;
                EXPECT_EQ(back->Is16Bit(), 0);
                EXPECT_EQ(PixelsOf(back), bgr) << what;
                EXPECT_EQ(back->HasAlpha(), alpha ? 1 : -1);
                if (alpha) {
                    EXPECT_EQ(AlphaOf(back), a) << what;
                }
                back->OptRelease();

                ASSERT_EQ(WriteSGI(path, img16, alpha, settings), 1) << what;
                // Byte 3 of the header is the number of bytes a value, so the file itself is known
                // to be 16-bit, not just the buffer read from it.
                EXPECT_EQ(ReadFile(path)[3], 2);
                back = Read(path, 1);
                ASSERT_NE(back, nullptr) << what;
                EXPECT_EQ(back->Is16Bit(), 1);
                EXPECT_EQ(Pixels16(back), values) << what;
                if (alpha) {
                    EXPECT_EQ(AlphaOf(back), a) << what;
                }
                back->OptRelease();
            }
        img8->OptRelease();
        img16->OptRelease();
    }
}

TEST(SGIFiles, HeaderAndBottomRowFirst) {
    TempDir dir;
    const int w = 3, h = 2;
    auto bgr = RunnyBGR(w, h);
    ImgBuffer* img = Buffer8(bgr, w, h);
    ASSERT_EQ(WriteSGI(dir.file("p.sgi"), img, 0, "none"), 1);
    const std::string f = ReadFile(dir.file("p.sgi"));
    // A plain file is the header and the planes, with no offset tables and no padding of the
    // 3-byte lines: 512 + 18 bytes.
    ASSERT_EQ(f.size(), 512u + 3 * w * h);
    EXPECT_EQ(BE16At(f, 0), 474);
    EXPECT_EQ(f[2], 0);
    EXPECT_EQ(f[3], 1);
    EXPECT_EQ(BE16At(f, 4), 3);
    EXPECT_EQ(BE16At(f, 6), w);
    EXPECT_EQ(BE16At(f, 8), h);
    EXPECT_EQ(BE16At(f, 10), 3);
    // The largest value a sample can take, which follows the bytes a value: 255 here, 65535 for
    // the float image below.
    EXPECT_EQ(BE32At(f, 16), 255u);
    // The file's first red line is the image's bottom row.
    for (int x = 0; x < w; x++) EXPECT_EQ(uint8_t(f[512 + size_t(x)]), bgr[size_t((h - 1) * w + x) * 3 + 2]);
    img->OptRelease();

    // A float image with alpha: two bytes a value, four channels, 65535.
    ImgBuffer* fl = MakeGenericFloatImgBuffer(w, h, 1.0f, nullptr, 1);
    std::vector<FPixel> frow(size_t(w), FPixel{0.25f, 0.5f, 0.75f});
    for (int y = 0; y < h; y++) fl->SetPix(0, y, w, frow.data());
    SetAlphaPlane(fl, RampPlane(w, h));
    ASSERT_EQ(WriteSGI(dir.file("f.sgi"), fl, 1, "sgi: 1"), 1);
    const std::string g = ReadFile(dir.file("f.sgi"));
    EXPECT_EQ(g[2], 1);
    EXPECT_EQ(g[3], 2);
    EXPECT_EQ(BE16At(g, 10), 4);
    EXPECT_EQ(BE32At(g, 16), 65535u);
    fl->OptRelease();
}

TEST(SGIFiles, AlphaModes) {
    TempDir dir;
    ImgBuffer* img = Buffer8(RunnyBGR(4, 4), 4, 4);
    SetAlphaPlane(img, RampPlane(4, 4));
    ASSERT_EQ(WriteSGI(dir.file("four.sgi"), img, 1, "none"), 1);
    ASSERT_EQ(WriteSGI(dir.file("three.sgi"), img, 0, "none"), 1);
    img->OptRelease();
    // HasAlpha tells three cases apart: 0 when alpha was not asked for, whatever the file holds; 1
    // when it was asked for and found; -1 when it was asked for and the file has none.
    struct Case {
        const char* file;
        int wanted, mode;
    } cases[] = {{"four.sgi", 0, 0}, {"four.sgi", 1, 1}, {"three.sgi", 1, -1}, {"three.sgi", 0, 0}};
    for (const auto& c : cases) {
        ImgBuffer* b = Read(dir.file(c.file), c.wanted);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->HasAlpha(), c.mode) << c.file << c.wanted;
        b->OptRelease();
    }
}

TEST(SGIFiles, AShortWriteFailsTheSave) {
    // /dev/full opens like any file and then fails writes for lack of space, so the error turns up
    // only after a good open. It may surface as late as the flush or close, which therefore have
    // to be checked as well.
    ImgBuffer* img = Buffer8(RunnyBGR(300, 200), 300, 200);
    for (const char* settings : {"none", "sgi: 1"})
        for (int alpha : {0, 1})
            EXPECT_EQ(WriteSGI("/dev/full", img, alpha, settings), 0) << settings << alpha;
    // Raw frames: the name gets the extension, so it links to the full disk.
    TempDir dir;
    ASSERT_EQ(symlink("/dev/full", dir.file("full.sgi").c_str()), 0);
    SGIMovieOutput out;
    OutputMovieSpec spec;
    spec.fileName = dir.file("full.sgi").c_str();
    spec.imageWidth = 300;
    spec.imageHeight = 200;
    for (const char* settings : {"none", "sgi: 1"}) {
        spec.compression = settings;
        // Opening still succeeds; the failure has to come from ImageOut.
        ASSERT_EQ(out.Open(&spec), 1);
        // Raw frames have four bytes a pixel.
        std::vector<unsigned char> raw(300 * 200 * 4, 7);
        EXPECT_EQ(out.ImageOut(raw.data()), 0) << settings;
    }
    // Here the file cannot even be created, and the save reports the same 0.
    EXPECT_EQ(WriteSGI("/no/such/folder/x.sgi", img, 0, "none"), 0);
    img->OptRelease();
}

TEST(SGIFiles, WriterWritesTheImageItIsGivenAndRawFrames) {
    TempDir dir;
    auto bgr = RunnyBGR(3, 2);
    ImgBuffer* img = Buffer8(bgr, 3, 2);
    SGIMovieOutput out;
    OutputMovieSpec spec;
    spec.fileName = dir.file("shot_0099.tga").c_str();
    // Deliberately not the size of the image: the file must come out 3 x 2, not 640 x 480.
    spec.imageWidth = 640;
    spec.imageHeight = 480;
    ASSERT_EQ(out.Open(&spec), 1);
    ASSERT_EQ(out.ImageOut(dir.file("s.sgi").c_str(), img), 1);
    img->OptRelease();
    ImgBuffer* back = Read(dir.file("s.sgi"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Wid(), 3);
    EXPECT_EQ(PixelsOf(back), bgr);
    back->OptRelease();

    // A raw frame carries no size of its own, so the writer's width, height and alpha flag
    // describe it.
    out.width = 2;
    out.height = 2;
    out.writeAlpha = 1;
    // Raw frames run bottom row first, as red, green, blue, alpha. The pixel 1, 2, 3, 4 from the
    // second row therefore reads back at the top left as blue 3, green 2, red 1 with alpha 4.
    unsigned char raw[16] = {10, 20, 30, 40, 50, 60, 70, 80, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(out.ImageOut(raw), 1);
    // Each raw frame goes to the current name, which then steps on: the frame is in shot_0099 and
    // the next would be shot_0100, with the padding kept and .tga replaced by .sgi. Saving to an
    // explicit path above did not use up a number.
    EXPECT_EQ(std::string(out.fileName), dir.file("shot_0100.sgi"));
    back = Read(dir.file("shot_0099.sgi"), 1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(PixelsOf(back), (std::vector<unsigned char>{3, 2, 1, 7, 6, 5, 30, 20, 10, 70, 60, 50}));
    EXPECT_EQ(AlphaOf(back), (std::vector<unsigned char>{4, 8, 40, 80}));
    back->OptRelease();
}

TEST(SGIFiles, SettingsAndWriterAnswers) {
    SGIMovieOutput out;
    // Text that is not this writer's own falls back to this global, so the cases expect whatever
    // value it has when the test starts.
    const int32_t remembered = sgi_do_compress;
    struct Case {
        const char* text;
        int compress;
    } cases[] = {{"none", 0}, {"sgi: 1", 1}, {"sgi: 0", 0}, {"tga: 0", remembered}, {"", remembered}};
    for (const auto& c : cases) {
        out.Decode(c.text);
        EXPECT_EQ(out.compressSgi, c.compress) << c.text;
    }
    RString s("none");
    // With a null window handle the text stays as it was; with any other it is rewritten in the
    // writer's own form.
    out.Settings(nullptr, s);
    EXPECT_STREQ(s, "none");
    out.Settings(reinterpret_cast<HWND>(1), s);
    EXPECT_STREQ(s, "sgi: 0");
    EXPECT_EQ(sgi_do_compress, 0);
    // Settings also stored its choice in the global, so the earlier value is put back for the
    // tests that follow.
    sgi_do_compress = remembered;
    OutputMovieSpec spec;
    spec.includeAlpha = 1;
    EXPECT_EQ(out.CheckPersp(&spec), 1);
    // Alpha alone is not enough: without images there is nothing to write.
    spec.includeImages = 0;
    EXPECT_EQ(out.CheckPersp(&spec), 0);
    EXPECT_EQ(out.CheckImgPrep(&spec), 0);
    EXPECT_STREQ(out.Extension(), "sgi");
    // The caller owns the new writer and deletes it.
    BaseMovieOutput* w = NewOutputer("sgi");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->HasSettings(), 1);
    delete w;
}

TEST(SGIFiles, FilesWithoutExtensionAreKnownByTheirMagic) {
    TempDir dir;
    auto bgr = RunnyBGR(5, 3);
    ImgBuffer* img = Buffer8(bgr, 5, 3);
    ASSERT_EQ(WriteSGI(dir.file("s.rgb"), img, 0, "sgi: 1"), 1);
    img->OptRelease();
    // The rename takes the extension away, so only the file's first bytes can tell its type.
    // GetStillImage has to find the reader by the same route.
    ASSERT_EQ(std::rename(dir.file("s.rgb").c_str(), dir.file("noext").c_str()), 0);
    EXPECT_STREQ(DetermineType(dir.file("noext").c_str()), ".sgi");
    ReaderControl c;
    ImgBuffer* back = GetStillImage(dir.file("noext").c_str(), c);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(PixelsOf(back), bgr);
    back->OptRelease();
}

TEST(SGIFiles, OurFilesReadTheSameInImageMagickAndOiiotool) {
    if (!HaveMagick() || !HaveOiio()) GTEST_SKIP() << "no ImageMagick or oiiotool";
    TempDir dir;
    // 140 columns need more than one packet for a line without runs.
    const int w = 140, h = 6;
    auto bgr = RunnyBGR(w, h);
    ImgBuffer* img8 = Buffer8(bgr, w, h);
    std::vector<uint16_t> values;
    ImgBuffer* img16 = Buffer16(bgr, w, h, values);
    // The expected samples come from the source pixels and not from our reader, so a mistake
    // shared by our writer and reader would still be seen.
    const std::string rgb8 = RGBOf(bgr), rgb16 = BigEndian(values);
    for (const char* settings : {"none", "sgi: 1"}) {
        const std::string p8 = dir.file("ours8.sgi"), p16 = dir.file("ours16.sgi");
        ASSERT_EQ(WriteSGI(p8, img8, 0, settings), 1);
        ASSERT_EQ(WriteSGI(p16, img16, 0, settings), 1);
        EXPECT_EQ(MagickSamples(p8, dir.file("im8.raw")), rgb8) << settings;
        EXPECT_EQ(OiioSamples(p8), rgb8) << settings;
        EXPECT_EQ(MagickSamples(p16, dir.file("im16.raw"), "rgb", 16), rgb16) << settings;
        EXPECT_EQ(OiioSamples(p16, 16), rgb16) << settings;
        std::string depth;
        ASSERT_EQ(RunCommand("identify -format '%w %h %z' '" + p16 + "'", &depth), 0);
        EXPECT_EQ(depth, "140 6 16");
    }
    img8->OptRelease();
    img16->OptRelease();
}

TEST(SGIFiles, ImageMagickFilesReadRight) {
    if (!HaveMagick()) GTEST_SKIP() << "no ImageMagick";
    TempDir dir;
    // The convert command below spells the size out as 150x5, so the two have to change together.
    const int w = 150, h = 5;
    const std::string rgb = RGBOf(RunnyBGR(w, h));
    WriteFile(dir.file("in.rgb"), rgb);
    // ImageMagick encodes 8-bit files and writes 16-bit ones plain.
    for (int depth : {8, 16}) {
        const std::string path = dir.file("im.sgi");
        ASSERT_EQ(RunCommand("convert -size 150x5 -depth 8 rgb:'" + dir.file("in.rgb") + "' -depth " +
                             std::to_string(depth) + " -compress RLE '" + path + "'"),
                  0);
        // Byte 2 tells encoded from plain, which confirms that the loop covers both storage forms.
        EXPECT_EQ(ReadFile(path)[2], depth == 8 ? 1 : 0);
        ImgBuffer* b = Read(path);
        ASSERT_NE(b, nullptr) << depth;
        EXPECT_EQ(b->Is16Bit(), depth == 16 ? 1 : 0);
        // The 16-bit file was made from 8-bit input, so reduced to bytes it must give that input
        // back.
        EXPECT_EQ(RGBOf(PixelsOf(b)), rgb) << depth;
        if (depth == 16) {
            // Comparing with ImageMagick's own decoding covers the low bytes, which the check
            // above cannot see.
            EXPECT_EQ(BigEndian(Pixels16(b)), MagickSamples(path, dir.file("s.raw"), "rgb", 16));
        }
        b->OptRelease();
    }
}

TEST(SGIFiles, RefusedFiles) {
    TempDir dir;
    // 96 bytes, enough for each 4 x 3 header at one byte a value even with five channels (60), so
    // those files are refused for the header and not for missing data.
    const std::string plane(4 * 3 * 4 * 2, 'x');
    // An encoded 2 x 1 file whose one line sits at 536 with the given packets.
    auto encoded = [](const std::string& packets, uint32_t start = 536, uint32_t length = 0) {
        // The data begins at 536 because the 512-byte header is followed by three starts and three
        // lengths of four bytes each. All three channels point at the same line.
        std::string s = Header(1, 1, 3, 2, 1, 3);
        for (int z = 0; z < 3; z++) s += BE32(start);
        // A length of 0 stands for the true size of the packets; other values put a false one in
        // the table.
        for (int z = 0; z < 3; z++) s += BE32(length ? length : uint32_t(packets.size()));
        return s + packets;
    };
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"short header", Header(0, 1, 3, 4, 3, 3).substr(0, 500)},
        {"bad magic", Header(0, 1, 3, 4, 3, 3, 0, 475) + plane},
        {"two dimensions", Header(0, 1, 2, 4, 3, 3) + plane},
        {"one channel", Header(0, 1, 3, 4, 3, 1) + plane},
        {"five channels", Header(0, 1, 3, 4, 3, 5) + plane},
        {"colour map", Header(0, 1, 3, 4, 3, 3, 1) + plane},
        {"zero width", Header(0, 1, 3, 0, 3, 3) + plane},
        {"zero height", Header(1, 1, 3, 4, 0, 3) + plane},
        {"huge plain", Header(0, 2, 3, 65535, 65535, 4) + plane},
        {"huge encoded", Header(1, 2, 3, 65535, 65535, 4) + plane},
        {"plain planes short", Header(0, 1, 3, 4, 3, 3) + std::string(4 * 3 * 3 - 1, 'x')},
        {"line past the end", encoded("\x02\x07\x00", 0xFFFFFFF0u)},
        {"line inside the header table", encoded("\x02\x07\x00", 520)},
        {"a run past the line", encoded("\x03\x07\x00")},
        {"a literal past the line", encoded("\x83\x07\x07\x07\x00")},
        {"a literal past the data", encoded("\x82\x07")},
        {"a line that ends short", encoded("\x01\x07\x00")},
        {"a length too short for the line", encoded("\x02\x07\x00", 536, 1)},
    };
    for (const auto& c : cases) {
        WriteFile(dir.file("bad.sgi"), c.bytes);
        ImgBuffer* b = Read(dir.file("bad.sgi"), 1);
        EXPECT_EQ(b, nullptr) << c.what;
        // EXPECT does not stop the loop, so a buffer that came back against expectation is still
        // released.
        if (b) b->OptRelease();
    }
    // The hand-made encoded file itself is good, also with a stored length
    // larger than the line (the packets end it).
    for (uint32_t length : {3u, 1000000u}) {
        WriteFile(dir.file("good.sgi"), encoded("\x02\x07\x00", 536, length));
        ImgBuffer* b = Read(dir.file("good.sgi"));
        ASSERT_NE(b, nullptr) << length;
        // Two pixels of three channels, each filled by the same run of 7s.
        EXPECT_EQ(PixelsOf(b), std::vector<unsigned char>(6, 7));
        b->OptRelease();
    }
    EXPECT_EQ(Read(dir.file("missing.sgi")), nullptr);
}

TEST(SGIFiles, CutAndMutatedFilesFailCleanly) {
    TempDir dir;
    ImgBuffer* img = Buffer8(RunnyBGR(37, 11), 37, 11);
    SetAlphaPlane(img, RampPlane(37, 11));
    std::vector<uint16_t> values;
    // The ramp is 39 bytes wide so that it serves as 13 pixels of three bytes.
    ImgBuffer* img16 = Buffer16(RampPlane(13 * 3, 9), 13, 9, values);
    for (ImgBuffer* src : {img, img16})
        for (const char* settings : {"none", "sgi: 1"}) {
            ASSERT_EQ(WriteSGI(dir.file("whole.sgi"), src, 1, settings), 1);
            const std::string whole = ReadFile(dir.file("whole.sgi"));
            // Cuts at every tenth byte fall in the header, the tables and the line data alike.
            for (size_t n = 0; n < whole.size(); n += 10) {
                WriteFile(dir.file("cut.sgi"), whole.substr(0, n));
                ImgBuffer* b = Read(dir.file("cut.sgi"), 1);
                // Only the last line's zero packet may go missing unnoticed.
                if (n + 2 < whole.size()) {
                    // A closing zero takes one byte, or two at 16 bits, so a cut of one or two
                    // bytes may read either way; anything shorter must be refused.
                    EXPECT_EQ(b, nullptr) << n;
                }
                if (b) b->OptRelease();
            }
            for (int i = 0; i < 500; i++) {
                // Each round starts again from the whole file, so damage does not pile up.
                WriteFile(dir.file("m.sgi"), Mutate(whole));
                // Alpha alternates and every third read asks for floats, so all four pairings come
                // round within six rounds. A damaged file may still read; the check is on how it
                // ends, not on the pixels.
                ExpectCleanRead(Read(dir.file("m.sgi"), i % 2, i % 3 == 0 ? kDepthFloat : -1), settings);
            }
        }
    img->OptRelease();
    img16->OptRelease();
}

}  // namespace
