// DPX reading and writing, against oiiotool and ImageMagick, and hostile files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/images/dpx_files.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/images/tests/image_file_fixtures.h"
#include "engine/images/tests/scan_peers.h"
#include "testsupport/testsupport.h"

using corvex::test::ReadFile;
using corvex::test::Rng;
using corvex::test::RunCommand;
using corvex::test::TempDir;
using corvex::test::WriteFile;
using image_files::HaveMagick;
using scan_peers::HaveOiio;
using scan_peers::OiioSamples;
using scan_peers::Quote;
using scan_peers::Samples16;
using scan_peers::SamplesF;

namespace {

ImgBuffer* Read(const std::string& path, int alpha = 1, int depth = -1, double exposure = 0) {
    ReaderControl c;
    c.alphaWanted = alpha;
    c.depthCode = depth;
    c.exposure = exposure;
    return GetDPXBuffer(path.c_str(), c);
}

// The reason a file is refused ("" when it reads).
std::string Refusal(const std::string& path) {
    DPXReader r;
    ReaderControl c;
    c.alphaWanted = 1;
    ImgBuffer* b = r.GetBuffer(path.c_str(), c);
    if (b) b->OptRelease();
    return b ? "" : r.error;
}

int Write(const std::string& path, ImgBuffer* image, const char* settings, int alpha, int big = 0) {
    swap_dpx_output = big;
    const int ok = image_files::WriteThrough<DPXMovieOutput>(path, image, alpha, settings);
    swap_dpx_output = 0;
    return ok;
}

// Random 16-bit (or float) pixels with a random alpha plane.
ImgBuffer* RandomImage(int depth, int w, int h) {
    ImgBuffer* b = MakeRequestedBuffer(w, h, depth, depth);
    std::vector<Pixel> line(static_cast<size_t>(w));
    std::vector<FPixel> fline(static_cast<size_t>(w));
    std::vector<unsigned char> a(static_cast<size_t>(w));
    b->SetAlphaMode(1);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            line[size_t(x)] = {uint16_t(Rng()()), uint16_t(Rng()()), uint16_t(Rng()()), 0};
            // Short binary fractions: printed exactly by the peers.
            fline[size_t(x)] = {float(Rng()() % 256) / 16.0f, float(Rng()() % 256) / 64.0f - 1.0f,
                                float(Rng()() % 256) / 256.0f};
            a[size_t(x)] = static_cast<unsigned char>(Rng()());
        }
        if (depth == kDepthFloat)
            b->SetPix(0, y, w, fline.data());
        else
            b->SetPix(0, y, w, line.data());
        b->SetAlpha(0, y, w, a.data());
    }
    return b;
}

// A hand-made header of one element: little-endian unless big.
std::string Header(int descriptor, int bits, int packing, uint32_t w, uint32_t h, bool big = false) {
    std::string s(2048, '\xff');
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++) s[size_t(at + i)] = char(big ? v >> (24 - 8 * i) : v >> (8 * i));
    };
    auto put16 = [&](int at, uint32_t v) {
        for (int i = 0; i < 2; i++) s[size_t(at + i)] = char(big ? v >> (8 - 8 * i) : v >> (8 * i));
    };
    std::memcpy(&s[0], big ? "SDPX" : "XPDS", 4);
    put32(660, 0);
    put16(768, 0);
    put16(770, 1);
    put32(772, w);
    put32(776, h);
    put32(780, 0);
    s[800] = char(descriptor);
    s[803] = char(bits);
    put16(804, uint32_t(packing));
    put16(806, 0);
    put32(808, 2048);
    put32(812, 0);
    return s;
}
std::string Word32(uint32_t v, bool big = false) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[size_t(i)] = char(big ? v >> (24 - 8 * i) : v >> (8 * i));
    return s;
}

// The code value of depth bits that a 16-bit sample holds.
int Code(double v16, int bits) { return int(v16) >> (16 - bits); }

// Reads a peer's file and checks every sample against oiiotool's decoding
// of it, by code value; returns our samples.
std::vector<double> ExpectPeerCodes(const std::string& path, int channels, int bits,
                                    const std::string& what) {
    const std::vector<double> peer = OiioSamples(path);
    ImgBuffer* b = Read(path);
    EXPECT_NE(b, nullptr) << what << ": " << Refusal(path);
    if (!b) return {};
    const bool alpha = channels == 4;
    EXPECT_EQ(b->HasAlpha(), alpha ? 1 : -1) << what;
    std::vector<double> ours = bits == 32 ? SamplesF(b) : Samples16(b, alpha);
    if (bits == 32 && alpha) {
        // Float files give colour as floats and alpha as a byte.
        std::vector<double> with;
        std::vector<unsigned char> a(size_t(b->Wid()));
        for (int y = 0; y < b->Hei(); y++) {
            b->GetAlpha(0, y, b->Wid(), a.data());
            for (int x = 0; x < b->Wid(); x++) {
                const size_t at = (size_t(y) * size_t(b->Wid()) + size_t(x)) * 3;
                with.insert(with.end(), ours.begin() + long(at), ours.begin() + long(at) + 3);
                with.push_back(a[size_t(x)]);
            }
        }
        ours = with;
    }
    b->OptRelease();
    EXPECT_EQ(ours.size(), peer.size()) << what;
    if (ours.size() != peer.size()) return {};
    for (size_t i = 0; i < ours.size(); i++) {
        const bool isAlpha = alpha && i % 4 == 3;
        double want = peer[i], got = ours[i];
        if (bits == 32 && isAlpha) {
            want = std::nearbyint(peer[i] * 255.0);
        } else if (bits == 32) {
            // oiiotool prints nine decimals: equal to the print's rounding.
            if (std::fabs(got - want) <= 5.01e-10) got = want;
        } else if (isAlpha) {
            want = bits == 8 ? peer[i] : double(int(peer[i]) >> 8);
        } else if (bits == 8) {
            got = double(int(ours[i]) >> 8);
        } else {
            want = Code(peer[i], bits);
            got = Code(ours[i], bits);
        }
        EXPECT_EQ(got, want) << what << " sample " << i;
        if (got != want) return {};
    }
    return ours;
}

TEST(DPXPeers, OiiotoolFilesReadToTheirCodeValuesInBothByteOrders) {
    if (!HaveOiio()) GTEST_SKIP() << "no oiiotool";
    TempDir dir;
    struct Case {
        const char* type;
        int channels, bits;
    } cases[] = {{"uint10", 3, 10}, {"uint12", 3, 12}, {"uint12", 4, 12}, {"uint16", 3, 16},
                 {"uint16", 4, 16}, {"uint8", 4, 8},   {"float", 3, 32},  {"float", 4, 32}};
    for (const auto& c : cases) {
        const std::string what = std::string(c.type) + "x" + std::to_string(c.channels);
        std::vector<double> first;
        for (const char* endian : {"little", "big"}) {
            // This oiiotool writes big-endian float pixels as garbage (its own
            // reader agrees); ImageMagick's files cover that case.
            if (c.bits == 32 && std::string(endian) == "big") continue;
            const std::string path = dir.file(what + endian + ".dpx");
            ASSERT_EQ(RunCommand("oiiotool --pattern noise:type=uniform:min=0:max=1:seed=7 37x5 " +
                                 std::to_string(c.channels) + " -d " + c.type + " --attrib oiio:Endian " +
                                 endian + " -o " + Quote(path)),
                      0);
            const std::vector<double> ours = ExpectPeerCodes(path, c.channels, c.bits, what + endian);
            ASSERT_FALSE(ours.empty()) << what << endian;
            if (first.empty())
                first = ours;
            else
                EXPECT_EQ(ours, first) << what << ": byte orders differ";
        }
    }
}

TEST(DPXPeers, ImageMagickFilesReadToTheirCodeValues) {
    // This ImageMagick writes big-endian DPX only; oiiotool decodes its files
    // for the comparison.
    if (!HaveMagick() || !HaveOiio()) GTEST_SKIP() << "no ImageMagick or oiiotool";
    TempDir dir;
    const int w = 37, h = 5;
    struct Case {
        int bits;
        bool alpha;
    } cases[] = {{8, true}, {10, false}, {12, false}, {12, true}, {16, false}, {16, true}, {32, false}};
    for (const auto& c : cases) {
        const int ch = c.alpha ? 4 : 3;
        std::string src(size_t(w * h * ch * 2), '\0');
        for (auto& byte : src) byte = char(Rng()());
        WriteFile(dir.file("src.raw"), src);
        const std::string what = "im" + std::to_string(c.bits) + (c.alpha ? "a" : "");
        const std::string path = dir.file(what + ".dpx");
        const std::string depth = c.bits == 32 ? "-define quantum:format=floating-point -depth 32"
                                               : "-depth " + std::to_string(c.bits);
        ASSERT_EQ(RunCommand("convert -size 37x5 -depth 16 " + std::string(c.alpha ? "rgba:" : "rgb:") +
                             Quote(dir.file("src.raw")) + " " + depth + " " + Quote(path)),
                  0);
        EXPECT_FALSE(ExpectPeerCodes(path, ch, c.bits, what).empty()) << what;
    }
}

TEST(DPXPeers, OurFilesReadByOiiotoolAndImageMagickWithEqualCodeValues) {
    if (!HaveOiio() || !HaveMagick()) GTEST_SKIP() << "no oiiotool or ImageMagick";
    TempDir dir;
    struct Case {
        const char* what;
        int depth;
        const char* settings;
        int alpha, bits;
        const char* magickDepth;
    } cases[] = {
        {"10b RGB", kDepth16, "dpx: 1", 0, 10, "10"},    {"16b RGB", kDepth16, "none", 0, 16, "16"},
        {"16b RGBA", kDepth16, "none", 1, 16, "16"},     {"8b RGBA", kDepth8, "none", 1, 8, "8"},
        {"32b F RGB", kDepthFloat, "none", 0, 32, "32"}, {"32b F RGBA", kDepthFloat, "none", 1, 32, "32"}};
    for (const auto& c : cases) {
        ImgBuffer* img = RandomImage(c.depth, 37, 5);
        const std::vector<double> src = c.bits == 32 ? SamplesF(img) : Samples16(img, false);
        std::vector<unsigned char> alpha(37 * 5);
        for (int y = 0; y < 5; y++) img->GetAlpha(0, y, 37, &alpha[size_t(y) * 37]);
        for (int big : {0, 1}) {
            const std::string path = dir.file(std::string("ours") + std::to_string(c.bits) +
                                              std::to_string(c.alpha) + std::to_string(big) + ".dpx");
            ASSERT_EQ(Write(path, img, c.settings, c.alpha, big), 1) << c.what;
            EXPECT_EQ(ReadFile(path).substr(820, std::strlen(c.what) + 1), std::string(c.what) + '\0');
            std::string info;
            ASSERT_EQ(RunCommand("identify -format '%m %w %h %z' " + Quote(path), &info), 0) << c.what;
            EXPECT_EQ(info, std::string("DPX 37 5 ") + c.magickDepth) << c.what;
            const std::vector<double> peer = OiioSamples(path);
            const size_t ch = c.alpha ? 4 : 3;
            ASSERT_EQ(peer.size(), 37 * 5 * ch) << c.what;
            for (size_t p = 0; p < 37 * 5; p++) {
                for (size_t k = 0; k < 3; k++) {
                    const double s = src[p * 3 + k], v = peer[p * ch + k];
                    if (c.bits == 32)
                        ASSERT_EQ(float(v), float(s)) << c.what << " " << p;
                    else if (c.bits == 8)
                        ASSERT_EQ(v, double(int(s) >> 8)) << c.what << " " << p;
                    else
                        ASSERT_EQ(Code(v, c.bits), Code(s, c.bits)) << c.what << " " << p;
                }
                if (!c.alpha) continue;
                const double a = peer[p * 4 + 3];
                const double byte = c.bits == 32  ? std::nearbyint(a * 255.0)
                                    : c.bits == 8 ? a
                                                  : double(int(a) >> 8);
                ASSERT_EQ(byte, alpha[p]) << c.what << " alpha " << p;
            }
            // ImageMagick's reading, by code value.
            if (c.bits != 32) {
                const std::string map = c.alpha ? "rgba:" : "rgb:";
                ASSERT_EQ(
                    RunCommand("convert " + Quote(path) + " -set colorspace sRGB -depth 16 -endian MSB " +
                               map + Quote(dir.file("im.raw"))),
                    0);
                const std::string im = ReadFile(dir.file("im.raw"));
                ASSERT_EQ(im.size(), 37 * 5 * ch * 2) << c.what;
                const int bits = c.bits;
                for (size_t p = 0; p < 37 * 5; p++)
                    for (size_t k = 0; k < 3; k++) {
                        const size_t i = p * ch + k;
                        const double v16 = (uint8_t(im[2 * i]) << 8) | uint8_t(im[2 * i + 1]);
                        ASSERT_EQ(std::nearbyint(v16 * ((1 << bits) - 1) / 65535.0),
                                  Code(src[p * 3 + k], bits))
                            << c.what << " " << p;
                    }
            }
            ImgBuffer* back = Read(path);
            ASSERT_NE(back, nullptr);
            const std::vector<double> ours = c.bits == 32 ? SamplesF(back) : Samples16(back, false);
            for (size_t i = 0; i < ours.size(); i++)
                if (c.bits == 32)
                    ASSERT_EQ(float(ours[i]), float(src[i]));
                else
                    ASSERT_EQ(Code(ours[i], c.bits), Code(src[i], c.bits)) << c.what << i;
            back->OptRelease();
        }
        img->OptRelease();
    }
}

// oiiotool's file of a 5 x 3 picture with the orientation 1 (right to left,
// top to bottom; little-endian): the picture is its lines' pixels in reverse,
// as oiiotool and ImageMagick show it, in every kind of buffer. Made by
//   oiiotool in.png -d uint10 --orientation 2 -o dpx_right_to_left.dpx
// from a 16-bit picture of the 10-bit codes of Code below as stored, each
// widened as c << 6 | c >> 4.
TEST(DPXFiles, RightToLeftLinesReadMirrored) {
    // Stored line y, pixel x: read as pixel 4 - x.
    const auto Code = [](int x, int y, int k) {
        return k == 0 ? 100 + 150 * x + 7 * y : k == 1 ? 1000 - 200 * x - 30 * y : 40 * x + 300 * y;
    };
    const std::string path = std::string(CORVEX_TEST_DATA) + "/dpx_right_to_left.dpx";
    for (int depth : {kDepth16, kDepth8, kDepthFloat}) {
        SCOPED_TRACE(depth);
        ImgBuffer* b = Read(path, 0, depth);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->Wid(), 5);
        ASSERT_EQ(b->Hei(), 3);
        const std::vector<double> got = Samples16(b, false);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 5; x++)
                for (int k = 0; k < 3; k++) {
                    const int c = Code(4 - x, y, k);
                    const double want = depth == kDepth8 ? (c >> 2) * 257 : (c << 6) | (c >> 4);
                    EXPECT_NEAR(got[size_t(3 * (5 * y + x) + k)], want, depth == kDepthFloat ? 1 : 0)
                        << x << "," << y << " channel " << k;
                }
        b->OptRelease();
    }
    // The alpha plane turns with its line: 8-bit RGBA pixels (r, g, b, a) =
    // (10 i, 1, 2, 100 + i), i = 0 to 2, stored right to left.
    std::string rgba = Header(51, 8, 0, 3, 1);
    rgba[768] = 1;
    for (int i = 0; i < 3; i++) rgba += {char(10 * i), 1, 2, char(100 + i)};
    TempDir hand;
    WriteFile(hand.file("rgba.dpx"), rgba);
    ImgBuffer* b = Read(hand.file("rgba.dpx"), 1, kDepth8);
    ASSERT_NE(b, nullptr);
    unsigned char bgr[9], a[3];
    b->GetPix(0, 0, 3, bgr);
    b->GetAlpha(0, 0, 3, a);
    EXPECT_EQ(std::vector<int>({bgr[2], bgr[5], bgr[8], a[0], a[1], a[2]}),
              std::vector<int>({20, 10, 0, 102, 101, 100}));
    b->OptRelease();
    // oiiotool's own upright picture of the file.
    if (HaveOiio()) {
        TempDir dir;
        const std::string upright = dir.file("upright.dpx");
        ASSERT_EQ(RunCommand("oiiotool " + Quote(path) + " --reorient -o " + Quote(upright)), 0);
        ImgBuffer* ours = Read(path, 0, kDepth16);
        ASSERT_NE(ours, nullptr);
        EXPECT_EQ(Samples16(ours, false), OiioSamples(upright));
        ours->OptRelease();
    }
}

TEST(DPXFiles, TenBitValuesAndOrientation) {
    TempDir dir;
    // Two lines of two pixels: 1023/512/0 and 512/1023/1.
    std::string file = Header(50, 10, 1, 2, 2, true);
    const uint32_t words[4] = {1023u << 22 | 512u << 12 | 0u << 2, 512u << 22 | 1023u << 12 | 1u << 2, 0,
                               1023u << 2};
    for (uint32_t w : words) file += Word32(w, true);
    WriteFile(dir.file("t.dpx"), file);
    ImgBuffer* b16 = Read(dir.file("t.dpx"), 0, kDepth16);
    ImgBuffer* b8 = Read(dir.file("t.dpx"), 0, kDepth8);
    ASSERT_NE(b16, nullptr);
    ASSERT_NE(b8, nullptr);
    Pixel p[2] = {};
    b16->GetPix(0, 0, 2, p);
    EXPECT_EQ(p[0].r, 65535);
    EXPECT_EQ(p[0].g, 32800);
    EXPECT_EQ(p[0].b, 0);
    EXPECT_EQ(p[1].b, 64);
    unsigned char bgr[6];
    b8->GetPix(0, 0, 2, bgr);
    EXPECT_EQ(bgr[2], 255);
    EXPECT_EQ(bgr[1], 128);
    EXPECT_EQ(b16->GetNativeDepth(), kDepth16);
    EXPECT_EQ(b16->HasAlpha(), -1);
    // Orientation 1 runs each line right to left.
    file[769] = 1;
    WriteFile(dir.file("up.dpx"), file);
    ImgBuffer* up = Read(dir.file("up.dpx"), 0, kDepth16);
    ASSERT_NE(up, nullptr);
    Pixel q[2] = {};
    up->GetPix(0, 0, 2, q);
    EXPECT_EQ(std::memcmp(&p[0], &q[1], sizeof(Pixel)), 0);
    EXPECT_EQ(std::memcmp(&p[1], &q[0], sizeof(Pixel)), 0);
    file[769] = 2;
    WriteFile(dir.file("two.dpx"), file);
    EXPECT_EQ(Refusal(dir.file("two.dpx")), "Unsupported image orientation");
    // The little-endian file of the same words reads the same.
    std::string little = Header(50, 10, 1, 2, 2);
    for (uint32_t w : words) little += Word32(w);
    WriteFile(dir.file("le.dpx"), little);
    ImgBuffer* le = Read(dir.file("le.dpx"), 0, kDepth16);
    ASSERT_NE(le, nullptr);
    EXPECT_EQ(Samples16(le, false), Samples16(b16, false));
    for (ImgBuffer* x : {b16, b8, up, le}) x->OptRelease();
}

TEST(DPXFiles, TwelveBitPackedAndFilledAndSignedSixteen) {
    TempDir dir;
    // Width 3 packed: 108 bits in 4 words; values 0x123 0x456 0x789 / 0xABC 0xDEF 0x001 / 0xFFF 0x800 0x7FF.
    const uint32_t v[9] = {0x123, 0x456, 0x789, 0xABC, 0xDEF, 0x001, 0xFFF, 0x800, 0x7FF};
    uint32_t words[4] = {};
    for (int i = 0; i < 9; i++)
        for (int bit = 0; bit < 12; bit++)
            if (v[i] >> bit & 1) words[(12 * i + bit) / 32] |= 1u << ((12 * i + bit) % 32);
    std::string file = Header(50, 12, 0, 3, 1);
    for (uint32_t w : words) file += Word32(w);
    WriteFile(dir.file("p.dpx"), file);
    ImgBuffer* b = Read(dir.file("p.dpx"));
    ASSERT_NE(b, nullptr) << Refusal(dir.file("p.dpx"));
    Pixel p[3];
    b->GetPix(0, 0, 3, p);
    const uint16_t* got = &p[0].r;
    for (int i = 0; i < 9; i++) {
        const uint16_t want = uint16_t(v[i] << 4 | v[i] >> 8);
        EXPECT_EQ((i % 3 == 0 ? p[i / 3].r : i % 3 == 1 ? p[i / 3].g : p[i / 3].b), want) << i;
    }
    (void)got;
    b->OptRelease();
    WriteFile(dir.file("short.dpx"), file.substr(0, file.size() - 4));
    EXPECT_NE(Refusal(dir.file("short.dpx")), "");
    // Filled: 12 bits at the top of 16.
    std::string filled = Header(50, 12, 1, 1, 1);
    filled += std::string("\x30\xAB\x00\x10\xF0\xFF", 6);
    WriteFile(dir.file("f.dpx"), filled);
    b = Read(dir.file("f.dpx"));
    ASSERT_NE(b, nullptr);
    b->GetPix(0, 0, 1, p);
    EXPECT_EQ(p[0].r, 0xAB3A);
    EXPECT_EQ(p[0].g, 0x1001);
    EXPECT_EQ(p[0].b, 0xFFFF);
    b->OptRelease();
    // Signed 16-bit: a value with the top bit set is 0, others double.
    std::string s = Header(50, 16, 0, 1, 1);
    s[780] = 1;
    s += std::string("\x34\x12\x00\x80\xff\x7f", 6);
    WriteFile(dir.file("s.dpx"), s);
    b = Read(dir.file("s.dpx"));
    ASSERT_NE(b, nullptr);
    b->GetPix(0, 0, 1, p);
    EXPECT_EQ(p[0].r, 0x2468);
    EXPECT_EQ(p[0].g, 0);
    EXPECT_EQ(p[0].b, 0xFFFE);
    b->OptRelease();
}

TEST(DPXFiles, RefusedFilesNameTheirReason) {
    TempDir dir;
    const std::string px(64, '\0');
    auto with = [](std::string h, int at, std::string bytes) {
        return h.replace(size_t(at), bytes.size(), bytes);
    };
    const std::string ok = Header(50, 10, 1, 2, 2);
    struct Case {
        std::string bytes, reason;
    } cases[] = {
        {"", "Could not read header"},
        {ok.substr(0, 700), "Could not read header"},
        {ok.substr(0, 1000), "Could not read image info"},
        {ok.substr(0, 1500), "Could not read orientation data"},
        {with(ok, 0, "XPDX") + px, "Bad magic number, not a DPX file"},
        {with(ok, 660, Word32(1)) + px, "Image is encrypted"},
        {with(ok, 770, std::string("\x02\x00", 2)) + px, "More than 1 channel"},
        {Header(50, 8, 0, 2, 2) + px, "Unrecognized data format"},
        {Header(52, 10, 1, 2, 2) + px, "Unrecognized data format"},
        {Header(50, 10, 0, 2, 2) + px, "Unrecognized data format"},
        {with(ok, 780, Word32(1)) + px, "Pixels are signed"},
        {with(ok, 806, std::string("\x01\x00", 2)) + px, "Data is run-length-coded"},
        {Header(50, 10, 1, 0, 2) + px, "Image size does not fit the file"},
        {Header(50, 10, 1, 2, 0) + px, "Image size does not fit the file"},
        {Header(50, 10, 1, 0x80000000u, 2) + px, "Image size does not fit the file"},
        {Header(50, 10, 1, 2, 0xFFFFFFF0u) + px, "Image size does not fit the file"},
        {Header(51, 32, 0, 0x7FFFFFFF, 0x7FFFFFFF) + px, "Image size does not fit the file"},
        {Header(50, 10, 1, 1, 0x40000000) + px, "Image size does not fit the file"},
        {with(ok, 808, Word32(0xFFFFFF00u)) + px, "Image size does not fit the file"},
        {with(ok, 808, Word32(2100)) + px, "Image size does not fit the file"},
        {with(ok, 812, Word32(0x7FFFFFFF)) + px, "Image size does not fit the file"},
        {ok + px.substr(0, 15), "Image size does not fit the file"},
    };
    for (const auto& c : cases) {
        WriteFile(dir.file("bad.dpx"), c.bytes);
        EXPECT_EQ(Refusal(dir.file("bad.dpx")), c.reason) << c.reason;
    }
    EXPECT_EQ(Refusal(dir.file("missing.dpx")), "Could not open file");
    // An undefined padding and sign (all bits set) count as 0.
    WriteFile(dir.file("undef.dpx"), with(with(ok, 812, Word32(0xFFFFFFFFu)), 780, Word32(0xFFFFFFFFu)) + px);
    EXPECT_EQ(Refusal(dir.file("undef.dpx")), "");
}

TEST(DPXFiles, WriterKindsSizesAndSettings) {
    TempDir dir;
    struct Case {
        int depth;
        const char* settings;
        int alpha;
        const char* description;
        int bits, pixelBytes;
    } cases[] = {
        {kDepthFloat, "none", 1, "32b F RGBA", 32, 16},
        {kDepthFloat, "none", 0, "32b F RGB", 32, 12},
        {kDepth16, "dpx: 0", 1, "16b RGBA", 16, 8},
        {kDepth16, "none", 0, "16b RGB", 16, 6},
        {kDepth8, "none", 1, "8b RGBA", 8, 4},
        {kDepth8, "none", 0, "10b RGB", 10, 4},
        {kDepthFloat, "dpx: 1", 0, "10b RGB", 10, 4},
        {kDepthFloat, "junk", 0, "10b RGB", 10, 4},
        {kDepthFloat, "dpx: 1", 1, "32b F RGBA", 32, 16},
    };
    for (const auto& c : cases) {
        ImgBuffer* img = RandomImage(c.depth, 5, 3);
        const std::string path = dir.file("k.dpx");
        ASSERT_EQ(Write(path, img, c.settings, c.alpha), 1);
        const std::string f = ReadFile(path);
        EXPECT_EQ(f.size(), size_t(2048 + c.pixelBytes * 15)) << c.description;
        EXPECT_EQ(f.substr(0, 4), "XPDS");
        EXPECT_EQ(f.substr(820, std::strlen(c.description)), c.description);
        EXPECT_EQ(uint8_t(f[803]), c.bits) << c.description;
        EXPECT_EQ(Word32(uint32_t(f.size())), f.substr(16, 4));
        EXPECT_EQ(uint8_t(f[800]), c.alpha && c.bits != 10 ? 51 : 50);
        EXPECT_EQ(f.substr(8, 8), std::string("V1.0\0\xff\xff\xff", 8));
        EXPECT_EQ(f.substr(1664, 384), std::string(384, '\xff'));
        img->OptRelease();
    }
    DPXMovieOutput out;
    out.Decode("none");
    EXPECT_EQ(out.squish10, 0);
    out.Decode("dpx: 1");
    EXPECT_EQ(out.squish10, 1);
    RString settings("dpx: 0");
    out.Settings(nullptr, settings);  // no window: decoded only
    EXPECT_EQ(out.squish10, 0);
    EXPECT_EQ(std::string(settings), "dpx: 0");
    OutputMovieSpec spec;
    EXPECT_EQ(out.CheckPersp(&spec), 1);
    spec.includeAlpha = 1;
    EXPECT_EQ(out.CheckPersp(&spec), 0);
    EXPECT_EQ(out.CheckImgPrep(&spec), 1);
    spec.includeImages = 0;
    EXPECT_EQ(out.CheckImgPrep(&spec), 0);
    EXPECT_STREQ(out.Extension(), "dpx");
    EXPECT_EQ(out.HasSettings(), 1);
    DPXMovieOutput* made = static_cast<DPXMovieOutput*>(NewOutputer(".DPX"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->squish10, 1);
    delete made;
}

TEST(DPXFiles, EightBitAlphaAndFloatExposureRoundTrip) {
    TempDir dir;
    ImgBuffer* img = RandomImage(kDepth8, 6, 4);
    for (int big : {0, 1}) {
        ASSERT_EQ(Write(dir.file("a.dpx"), img, "none", 1, big), 1);
        ImgBuffer* back = Read(dir.file("a.dpx"));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(image_files::PixelsOf(back), image_files::PixelsOf(img)) << big;
        std::vector<unsigned char> a(6), b(6);
        for (int y = 0; y < 4; y++) {
            img->GetAlpha(0, y, 6, a.data());
            back->GetAlpha(0, y, 6, b.data());
            EXPECT_EQ(a, b) << big;
        }
        back->OptRelease();
    }
    img->OptRelease();
    ImgBuffer* f = RandomImage(kDepthFloat, 3, 2);
    ASSERT_EQ(Write(dir.file("f.dpx"), f, "none", 0), 1);
    ImgBuffer* lit = Read(dir.file("f.dpx"), 0, -1, 2.0);
    ASSERT_NE(lit, nullptr);
    EXPECT_FLOAT_EQ(lit->GetScaling(), 2.0f);
    EXPECT_EQ(SamplesF(lit), SamplesF(f));
    lit->OptRelease();
    f->OptRelease();
}

TEST(DPXFiles, RawFramesAreBigEndianTenBitAndStepTheName) {
    TempDir dir;
    DPXMovieOutput out;
    OutputMovieSpec spec;
    spec.fileName = dir.file("shot_0009.tga").c_str();
    spec.imageWidth = 2;
    spec.imageHeight = 2;
    ASSERT_EQ(out.Open(&spec), 1);
    // Bottom row first.
    unsigned char raw[16] = {1, 2, 3, 0, 4, 5, 6, 0, 255, 128, 0, 9, 10, 20, 30, 0};
    ASSERT_EQ(out.ImageOut(raw), 1);
    EXPECT_EQ(std::string(out.fileName), dir.file("shot_0010.dpx"));
    const std::string f = ReadFile(dir.file("shot_0009.dpx"));
    ASSERT_EQ(f.size(), 2048u + 16);
    EXPECT_EQ(f.substr(0, 4), "SDPX");
    EXPECT_EQ(f.substr(820, 10), std::string("8b RGB(A)\0", 10));
    EXPECT_EQ(f.substr(2048, 4), Word32(1023u << 22 | 514u << 12 | 0, true));
    ImgBuffer* b = Read(dir.file("shot_0009.dpx"), 0, kDepth8);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(image_files::PixelsOf(b),
              (std::vector<unsigned char>{0, 128, 255, 30, 20, 10, 3, 2, 1, 6, 5, 4}));
    b->OptRelease();
}

TEST(DPXFiles, StillImagesFindTheFormatByExtensionAndMagic) {
    TempDir dir;
    ImgBuffer* img = RandomImage(kDepth16, 4, 3);
    ASSERT_EQ(WriteStillImage(dir.file("s.dpx").c_str(), img, "none", 1.0), 1);
    std::rename(dir.file("s.dpx").c_str(), dir.file("noext").c_str());
    EXPECT_STREQ(DetermineType(dir.file("noext").c_str()), ".dpx");
    ReaderControl c;
    ImgBuffer* back = GetStillImage(dir.file("noext").c_str(), c);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Samples16(back, false), Samples16(img, false));
    back->OptRelease();
    img->OptRelease();
}

TEST(DPXFiles, HostileFilesFailCleanly) {
    TempDir dir;
    struct Case {
        int depth;
        const char* settings;
        int alpha;
    } kinds[] = {
        {kDepth16, "dpx: 1", 0}, {kDepth16, "none", 1}, {kDepthFloat, "none", 0}, {kDepth8, "none", 1}};
    for (const auto& k : kinds) {
        ImgBuffer* img = RandomImage(k.depth, 9, 7);
        ASSERT_EQ(Write(dir.file("whole.dpx"), img, k.settings, k.alpha), 1);
        img->OptRelease();
        const std::string whole = ReadFile(dir.file("whole.dpx"));
        for (size_t n = 0; n < whole.size(); n += 10) {
            WriteFile(dir.file("cut.dpx"), whole.substr(0, n));
            ImgBuffer* b = Read(dir.file("cut.dpx"));
            EXPECT_EQ(b, nullptr) << n;
            if (b) b->OptRelease();
        }
        WriteFile(dir.file("cut.dpx"), whole.substr(0, whole.size() - 1));
        EXPECT_EQ(Read(dir.file("cut.dpx")), nullptr);
        // Random mutations must never crash or read outside a buffer.
        for (int i = 0; i < 500 / int(std::size(kinds)); i++) {
            std::string m = whole;
            const int changes = 1 + int(Rng()() % 8);
            for (int j = 0; j < changes; j++) {
                // Mostly the header, where the sizes are.
                const size_t at = Rng()() % 3 ? Rng()() % 2048 : Rng()() % m.size();
                m[at] = char(Rng()());
            }
            WriteFile(dir.file("mut.dpx"), m);
            for (int depth : {-1, 0}) {
                ImgBuffer* b = Read(dir.file("mut.dpx"), 1, depth);
                if (b) b->OptRelease();
            }
        }
    }
}

}  // namespace

// The television header's time code becomes the image's "timecode" entry:
// ImageMagick's files, and files of both byte orders with the drop-frame flag
// and with digits out of range.
TEST(DPXFiles, TimecodeFromTheTelevisionHeader) {
    TempDir dir;
    const auto timecodeOf = [](const std::string& path) {
        ImgBuffer* b = Read(path);
        if (!b) return std::string("unread");
        const std::string v = b->MetaPresent("timecode") ? b->MetaValue("timecode") : "none";
        b->OptRelease();
        return v;
    };
    if (HaveMagick()) {
        const std::string path = dir.file("im.dpx");
        ASSERT_EQ(RunCommand("convert -size 16x4 xc:'rgb(120,130,140)' -depth 10 -define "
                             "dpx:television.time.code=01:02:03:14 " +
                             Quote(path)),
                  0);
        EXPECT_EQ(timecodeOf(path), "01:02:03:14");
    }
    // Our own writer leaves the code undefined: no entry.
    ImgBuffer* image = RandomImage(kDepth16, 8, 4);
    const std::string ours = dir.file("ours.dpx");
    ASSERT_EQ(Write(ours, image, "none", 0), 1);
    image->OptRelease();
    EXPECT_EQ(timecodeOf(ours), "none");
    const std::string bytes = ReadFile(ours);
    ASSERT_GE(bytes.size(), 2048u);
    struct Case {
        uint32_t code;
        const char* want;
    } cases[] = {{0x23595929, "23:59:59:29"}, {0x10000042, "10:00:00;02"}, {0x00000000, "00:00:00:00"},
                 {0x0A000000, "none"},        {0x00600000, "none"},        {0x000000FF, "none"}};
    for (int big : {0, 1}) {
        const std::string base = dir.file(big ? "big.dpx" : "little.dpx");
        image = RandomImage(kDepth16, 8, 4);
        ASSERT_EQ(Write(base, image, "none", 0, big), 1);
        image->OptRelease();
        std::string file = ReadFile(base);
        for (const Case& c : cases) {
            for (int i = 0; i < 4; i++)
                file[size_t(1920 + i)] = char(big ? c.code >> (24 - 8 * i) : c.code >> (8 * i));
            const std::string path = dir.file("tc.dpx");
            WriteFile(path, file);
            EXPECT_EQ(timecodeOf(path), c.want) << std::hex << c.code << (big ? " big" : " little");
        }
    }
}
