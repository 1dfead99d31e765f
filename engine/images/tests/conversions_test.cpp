// The conversion rules between each storage kind and the outside forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/images/half_buffers.h"
#include "engine/images/img_kinds.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/pixel_kernels.h"
#include "engine/platform/tests/kernel_test_util.h"
#include "engine/prefs/prefs.h"

namespace {

struct Kind {
    const char* name;
    std::function<ImgBuffer*(int w, int h)> make;
};

std::vector<Kind> AllKinds() {
    return {
        {"Generic24", [](int w, int h) { return MakeGenericImgBuffer(w, h, nullptr, 1); }},
        {"Generic48", [](int w, int h) { return MakeGenericImgBuffer16(w, h, nullptr, 1); }},
        {"GenericFloat", [](int w, int h) { return MakeGenericFloatImgBuffer(w, h, 1.0f, nullptr, 1); }},
        {"GenericHalf", [](int w, int h) { return MakeGenericHalfImgBuffer(w, h, 1.0f, nullptr, 1); }},
        {"Mono24", [](int w, int h) { return MakeMonoImgBuffer(w, h, nullptr, 1); }},
        {"Mono48", [](int w, int h) { return MakeMonoImgBuffer16(w, h, nullptr, 1); }},
        {"MonoFloat", [](int w, int h) { return MakeMonoFloatImgBuffer(w, h, 1.0f, nullptr, 1); }},
        {"MonoHalf", [](int w, int h) { return MakeMonoHalfImgBuffer(w, h, 1.0f, nullptr, 1); }},
    };
}

// One write through one form and the values read back through another.
struct Rule {
    const char* what;
    std::function<ImgBuffer*()> make;
    std::function<void(ImgBuffer*)> write;
    std::function<std::vector<double>(ImgBuffer*)> read;
    std::vector<double> expect;
};

std::vector<double> ReadBytes(ImgBuffer* b) {
    unsigned char p[3];
    b->GetPix(0, 0, 1, p);
    return {double(p[0]), double(p[1]), double(p[2])};
}
std::vector<double> ReadPixel(ImgBuffer* b) {
    Pixel p = {1, 2, 3, 4444};
    b->GetPix(0, 0, 1, &p);
    return {double(p.r), double(p.g), double(p.b), double(p.a)};
}
std::vector<double> ReadFPixel(ImgBuffer* b) {
    FPixel p;
    b->GetPix(0, 0, 1, &p);
    return {p.r, p.g, p.b};
}
std::vector<double> ReadMonoF(ImgBuffer* b) {
    float f = -1;
    int r = b->GetMonoPix(0, 0, 1, &f);
    return {double(r), f};
}
std::vector<double> ReadMono8(ImgBuffer* b) {
    unsigned char v = 77;
    int r = b->GetMonoPix(0, 0, 1, &v);
    return {double(r), double(v)};
}
std::vector<double> ReadMono16(ImgBuffer* b) {
    unsigned short v = 77;
    int r = b->GetMonoPix(0, 0, 1, &v);
    return {double(r), double(v)};
}
std::function<void(ImgBuffer*)> WriteBytes(unsigned char b, unsigned char g, unsigned char r) {
    return [=](ImgBuffer* buf) {
        unsigned char p[3] = {b, g, r};
        buf->SetPix(0, 0, 1, p);
    };
}
std::function<void(ImgBuffer*)> WritePixel(uint16_t r, uint16_t g, uint16_t b) {
    return [=](ImgBuffer* buf) {
        Pixel p = {r, g, b, 9};
        buf->SetPix(0, 0, 1, &p);
    };
}
std::function<void(ImgBuffer*)> WriteFPixel(float r, float g, float b) {
    return [=](ImgBuffer* buf) {
        FPixel p = {r, g, b};
        buf->SetPix(0, 0, 1, &p);
    };
}
std::function<void(ImgBuffer*)> WriteMonoF(float v) {
    return [=](ImgBuffer* buf) mutable { buf->SetMonoPix(0, 0, 1, &v); };
}
std::function<void(ImgBuffer*)> WriteMono16(unsigned short v) {
    return [=](ImgBuffer* buf) mutable { buf->SetMonoPix(0, 0, 1, &v); };
}
std::function<void(ImgBuffer*)> WriteMono8(unsigned char v) {
    return [=](ImgBuffer* buf) mutable { buf->SetMonoPix(0, 0, 1, &v); };
}
std::function<ImgBuffer*()> G24() {
    return [] { return MakeGenericImgBuffer(3, 2, nullptr, 1); };
}
std::function<ImgBuffer*()> G48() {
    return [] { return MakeGenericImgBuffer16(3, 2, nullptr, 1); };
}
std::function<ImgBuffer*()> GF(float s) {
    return [=] { return MakeGenericFloatImgBuffer(3, 2, s, nullptr, 1); };
}
std::function<ImgBuffer*()> M24() {
    return [] { return MakeMonoImgBuffer(3, 2, nullptr, 1); };
}
std::function<ImgBuffer*()> M48() {
    return [] { return MakeMonoImgBuffer16(3, 2, nullptr, 1); };
}
std::function<ImgBuffer*()> MF(float s) {
    return [=] { return MakeMonoFloatImgBuffer(3, 2, s, nullptr, 1); };
}

const double k255 = 1.0f / 255.0f;  // the float nearest to 1/255
const double k65535 = 1.0f / 65535.0f;

TEST(Conversions, EveryRuleOfEveryKind) {
    const std::vector<Rule> rules = {
        // W and N between bytes and 16-bit values.
        {"W 255", G48(), WriteBytes(255, 0, 1), ReadPixel, {257, 0, 65535, 4444}},
        {"N 65535/65280/65279", G48(), WritePixel(65279, 65280, 65535), ReadBytes, {255, 255, 254}},
        {"N 256/255", G48(), WritePixel(255, 256, 0), ReadBytes, {0, 1, 0}},
        {"Generic24 Pixel low byte copies the high",
         G24(),
         WritePixel(0x12FF, 0xAB01, 0x0080),
         ReadPixel,
         {0x1212, 0xABAB, 0, 4444}},
        {"Generic24 F8",
         G24(),
         WriteBytes(0, 51, 255),
         ReadFPixel,
         {float(255 * float(k255)), float(51 * float(k255)), 0}},
        {"Generic24 Grey", G24(), WriteBytes(255, 0, 255), ReadMonoF, {1, 0.5}},
        {"Generic48 F16", G48(), WritePixel(65535, 0, 1), ReadFPixel, {1.0, 0, k65535}},
        {"Generic48 Grey", G48(), WritePixel(65535, 0, 65535), ReadMonoF, {1, 0.5}},
        {"Generic48 Q16 clamps", G48(), WriteFPixel(1.5f, -0.2f, 0.5f), ReadPixel, {65535, 0, 32768, 4444}},
        {"GenericFloat Q8", GF(1), WriteFPixel(1.0f, 0.5f, 0.0f), ReadBytes, {0, 128, 255}},
        {"GenericFloat Q8 edges", GF(1), WriteFPixel(0.25f, -0.1f, 1.2f), ReadBytes, {255, 0, 64}},
        {"GenericFloat scaled reads", GF(0.5f), WriteFPixel(2.0f, 1.0f, 0.0f), ReadBytes, {0, 128, 255}},
        {"GenericFloat raw floats", GF(0.5f), WriteFPixel(2.0f, 1.0f, -3.0f), ReadFPixel, {2, 1, -3}},
        {"GenericFloat F8 scaled",
         GF(0.5f),
         WriteBytes(255, 0, 0),
         ReadFPixel,
         {0, 0, (float)(255 * (1.0f / 127.5f))}},
        {"GenericFloat Grey raw", GF(2), WriteFPixel(1.0f, 0.0f, 1.0f), ReadMonoF, {1, 0.5}},
        {"GenericFloat Q16", GF(1), WriteFPixel(1.0f, 0.5f, 0.0f), ReadPixel, {65535, 32768, 0, 4444}},
        {"Mono24 Green", M24(), WriteBytes(10, 20, 30), ReadMono8, {1, 20}},
        {"Mono24 Replicate", M24(), WriteBytes(10, 20, 30), ReadBytes, {20, 20, 20}},
        {"Mono24 Pixel Green N", M24(), WritePixel(1, 0x1234, 3), ReadPixel, {0x1212, 0x1212, 0x1212, 4444}},
        {"Mono48 Green W", M48(), WriteBytes(10, 20, 30), ReadMono16, {1, 5140}},
        {"Mono48 Replicate N", M48(), WriteBytes(10, 20, 30), ReadBytes, {20, 20, 20}},
        {"Mono48 F16", M48(), WriteMono16(65535), ReadMonoF, {1, 1}},
        {"Mono48 mono bytes N", M48(), WriteMono16(65280), ReadMono8, {1, 255}},
        {"Mono48 mono bytes W", M48(), WriteMono8(128), ReadMono16, {1, 32896}},
        {"MonoFloat Q8", MF(1), WriteMonoF(0.5f), ReadMono8, {1, 128}},
        {"MonoFloat Q16 tie", MF(1), WriteMonoF(0.5f), ReadMono16, {1, 32768}},
        {"MonoFloat F16 scaled",
         MF(2),
         WriteMono16(65535),
         ReadMonoF,
         {1, (float)(65535 * (1.0f / 131070.0f))}},
        {"MonoFloat Green raw", MF(2), WriteFPixel(0.1f, 3.0f, 0.2f), ReadFPixel, {3, 3, 3}},
        {"MonoFloat Q16 scaled", MF(2), WriteMonoF(0.25f), ReadPixel, {32768, 32768, 32768, 4444}},
        {"Mono24 F8", M24(), WriteMono8(255), ReadMonoF, {1, 1}},
        {"Mono24 mono float Q8", M24(), WriteMonoF(1.7f), ReadMono8, {1, 255}},
        // Unsupported mono forms return 0 and leave the destination alone.
        {"Generic24 mono bytes", G24(), WriteBytes(1, 2, 3), ReadMono8, {0, 77}},
        {"Generic48 mono 16", G48(), WriteBytes(1, 2, 3), ReadMono16, {0, 77}},
        {"GenericFloat mono bytes", GF(1), WriteFPixel(1, 1, 1), ReadMono8, {0, 77}},
        {"GenericFloat set mono",
         GF(1),
         WriteFPixel(1, 1, 1),
         [](ImgBuffer* b) {
             float v = 0.5f;
             return std::vector<double>{double(b->SetMonoPix(0, 0, 1, &v)), ReadBytes(b)[0]};
         },
         {0, 255}},
    };
    for (const Rule& r : rules) {
        ImgBuffer* b = r.make();
        r.write(b);
        std::vector<double> got = r.read(b);
        ASSERT_EQ(got.size(), r.expect.size()) << r.what;
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_FLOAT_EQ(float(got[i]), float(r.expect[i])) << r.what << " [" << i << "]";
        b->OptRelease();
    }
}

TEST(Conversions, SixteenBitTripletsOnlyOnTheSixteenBitKind) {
    for (const Kind& k : AllKinds()) {
        ImgBuffer* b = k.make(2, 1);
        unsigned char zero[6] = {};
        b->SetPix(0, 0, 2, zero);
        unsigned short t[6] = {1, 2, 3, 65535, 0, 256};
        b->SetPix(0, 0, 2, t);
        unsigned short back[6] = {9, 9, 9, 9, 9, 9};
        b->GetPix(0, 0, 2, back);
        if (std::string(k.name) == "Generic48") {
            EXPECT_EQ(std::memcmp(back, t, sizeof t), 0);
            unsigned char bytes[6];
            b->GetPix(0, 0, 2, bytes);
            EXPECT_EQ(bytes[3], 255);  // B of pixel 1
            EXPECT_EQ(bytes[5], 1);
        } else {
            EXPECT_EQ(back[0], 9) << k.name;
            unsigned char bytes[6];
            b->GetPix(0, 0, 2, bytes);
            EXPECT_EQ(bytes[3], 0) << k.name;
        }
        b->OptRelease();
    }
}

// Bytes survive a round trip through every kind; reads into Pixel records
// leave the fourth channel alone; the whole run gets one rule.
TEST(Conversions, BytesRoundTripThroughEveryKind) {
    CheckCPUFeatures();
    const int w = 37;
    for (const Kind& k : AllKinds()) {
        ImgBuffer* b = k.make(w, 3);
        bool mono = b->IsMono();
        std::vector<unsigned char> in(3 * w), out(3 * w);
        for (int i = 0; i < 3 * w; i++) in[i] = uint8_t((i * 97 + 13) & 255);
        if (mono)
            for (int x = 0; x < w; x++) in[3 * x] = in[3 * x + 2] = in[3 * x + 1];
        for (int y = 0; y < 3; y++) b->SetPix(0, y, w, in.data());
        b->GetPix(0, 1, w, out.data());
        EXPECT_EQ(in, out) << k.name;
        std::vector<Pixel> px(w, Pixel{0, 0, 0, 4321});
        b->GetPix(0, 2, w, px.data());
        for (int x = 0; x < w; x++) {
            EXPECT_EQ(px[x].a, 4321) << k.name;
            if (b->FloatKind() != 1) {
                EXPECT_EQ(px[x].r, in[3 * x + 2] * 257) << k.name;
                EXPECT_EQ(px[x].b, in[3 * x] * 257) << k.name;
            }
        }
        b->OptRelease();
    }
}

// The one-step grey of the 8-bit kind is what the Pixel read and MakeGray
// give, for every run length and start (whole steps of 8 and the rest) and
// at the brightest bytes; every other kind has no such step and writes nothing.
TEST(Conversions, GreyRunsOfTheEightBitKindAsPixelsThenGrey) {
    const int w = 45;
    for (const Kind& k : AllKinds()) {
        ImgBuffer* b = k.make(w, 2);
        std::vector<unsigned char> in(3 * w);
        for (int i = 0; i < 3 * w; i++) in[i] = uint8_t(i < 12 ? 255 : (i * 151 + 7) & 255);
        b->SetPix(0, 1, w, in.data());
        const bool eightBit = std::string(k.name) == "Generic24";
        for (int x = 0; x < w; x++)
            for (int n : {0, 1, 7, 8, 9, 16, 23, 24, 33}) {
                if (x + n > w) continue;
                std::vector<unsigned short> got(size_t(n) + 1, 7), want(size_t(n) + 1, 7);
                std::vector<Pixel> px(size_t(n) + 1);
                b->GetPix(x, 1, n, px.data());
                MakeGray(px.data(), want.data(), n);
                ASSERT_EQ(b->GetGreyPix(x, 1, n, got.data()), eightBit ? 1 : 0) << k.name;
                if (eightBit)
                    EXPECT_EQ(got, want) << x << " + " << n;
                else
                    EXPECT_EQ(got, std::vector<unsigned short>(size_t(n) + 1, 7)) << k.name;
            }
        b->OptRelease();
    }
}

// The grey bytes of the 8-bit kind: a run of pixels with three equal
// channels gives the bytes GetPix gives, one a pixel, for every run length
// and start; one channel off anywhere in the run (each pixel, each channel)
// refuses it; every other kind has no such step. Both vector forms, on runs
// long enough for several of the wider form's steps and its tails, on rows
// with and without rows after them whose runs are asked for ahead.
TEST(Conversions, GreyBytesOfTheEightBitKindOnlyWhenEveryPixelIsGrey) {
    const int w = 101;
    const int saved = cpu_features;
    for (int flags : {saved, saved & ~int(kCpuAVX2)}) {
        const kerneltest::ScopedCpuFeatures form(flags);
        for (const Kind& k : AllKinds()) {
            ImgBuffer* b = k.make(w, 4);
            std::vector<unsigned char> in(3 * w);
            for (int x = 0; x < w; x++)
                in[3 * x] = in[3 * x + 1] = in[3 * x + 2] = uint8_t(x < 4 ? 255 : x * 37 + 5);
            b->SetPix(0, 1, w, in.data());
            b->SetPix(0, 3, w, in.data());
            const bool eightBit = std::string(k.name) == "Generic24";
            for (int row : {1, 3})
                for (int x = 0; x < w; x++)
                    for (int n : {0, 1, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 96, 97}) {
                        if (x + n > w) continue;
                        std::vector<unsigned char> got(size_t(n) + 1, 7), want(size_t(n) + 1, 7),
                            rgb(3 * size_t(n) + 3);
                        b->GetPix(x, row, n, rgb.data());
                        for (int i = 0; i < n; i++) want[size_t(i)] = rgb[3 * size_t(i)];
                        ASSERT_EQ(b->GetGreyBytes(x, row, n, got.data()), eightBit ? 1 : 0) << k.name;
                        if (eightBit) {
                            EXPECT_EQ(got, want) << row << ": " << x << " + " << n;
                        }
                    }
            if (eightBit)
                for (int at = 0; at < 3 * w; at++) {
                    std::vector<unsigned char> tinted = in;
                    tinted[size_t(at)] ^= 1;
                    b->SetPix(0, 0, w, tinted.data());
                    std::vector<unsigned char> got(static_cast<size_t>(w));
                    EXPECT_EQ(b->GetGreyBytes(0, 0, w, got.data()), 0) << "byte " << at;
                    const int x = at / 3;
                    // Runs that leave the tinted pixel out stay grey.
                    EXPECT_EQ(b->GetGreyBytes(x + 1, 0, w - x - 1, got.data()), 1) << "byte " << at;
                    if (x > 0) {
                        EXPECT_EQ(b->GetGreyBytes(0, 0, x, got.data()), 1) << "byte " << at;
                    }
                }
            b->OptRelease();
        }
    }
}

// A whole frame's grey bytes: the rows GetGreyBytes gives, each at its own
// place whatever order the kind reads them in, the padding past each row
// left alone; one channel off in the first, a middle or the last row (read
// first by a bottom-up block) refuses the frame; kinds without the step
// refuse every frame. Both vector forms.
TEST(Conversions, GreyFrameIsEveryRowsGreyBytes) {
    const int w = 67, h = 7;
    const size_t stride = 80;
    const int saved = cpu_features;
    for (int flags : {saved, saved & ~int(kCpuAVX2)}) {
        const kerneltest::ScopedCpuFeatures form(flags);
        for (const Kind& k : AllKinds()) {
            ImgBuffer* b = k.make(w, h);
            std::vector<unsigned char> want(stride * h, 7);
            for (int y = 0; y < h; y++) {
                std::vector<unsigned char> in(3 * w);
                for (int x = 0; x < w; x++) {
                    const auto v = uint8_t(x * 37 + y * 101 + 5);
                    in[3 * size_t(x)] = in[3 * size_t(x) + 1] = in[3 * size_t(x) + 2] = v;
                }
                b->SetPix(0, y, w, in.data());
                b->GetPix(0, y, w, in.data());
                for (int x = 0; x < w; x++) want[size_t(y) * stride + size_t(x)] = in[3 * size_t(x)];
            }
            const bool eightBit = std::string(k.name) == "Generic24";
            std::vector<unsigned char> got(stride * h, 7);
            ASSERT_EQ(b->GetGreyFrame(got.data(), stride), eightBit ? 1 : 0) << k.name;
            if (eightBit) {
                EXPECT_EQ(got, want);
                for (int row : {0, 3, h - 1}) {
                    std::vector<unsigned char> rgb(3 * w);
                    b->GetPix(0, row, w, rgb.data());
                    std::vector<unsigned char> tinted = rgb;
                    tinted[3 * 20 + 1] ^= 1;
                    b->SetPix(0, row, w, tinted.data());
                    EXPECT_EQ(b->GetGreyFrame(got.data(), stride), 0) << "row " << row;
                    b->SetPix(0, row, w, rgb.data());
                }
                EXPECT_EQ(b->GetGreyFrame(got.data(), stride), 1);
            }
            b->OptRelease();
        }
    }
}

TEST(Conversions, ConstantKinds) {
    ResetPrefsWithScreen(0);  // the factory "Empty images" colour, 31 grey
    ImgBuffer* e = MakeEmptyImgBuffer(4, 2);
    unsigned char bytes[6] = {1, 2, 3, 4, 5, 6};
    e->SetPix(0, 0, 2, bytes);
    e->GetPix(0, 0, 2, bytes);
    for (unsigned char c : bytes) EXPECT_EQ(c, 31);
    Pixel p[2] = {{0, 0, 0, 5}, {0, 0, 0, 6}};
    e->GetPix(0, 1, 2, p);
    EXPECT_EQ(p[1].g, 7967);
    EXPECT_EQ(p[1].a, 6);
    FPixel f;
    e->GetPix(0, 0, 1, &f);
    EXPECT_FLOAT_EQ(f.r, 31.0f / 255.0f);
    float m;
    EXPECT_EQ(e->GetMonoPix(0, 0, 1, &m), 1);
    EXPECT_FLOAT_EQ(m, 31.0f / 255.0f);
    unsigned char mb = 9;
    EXPECT_EQ(e->GetMonoPix(0, 0, 1, &mb), 0);
    EXPECT_EQ(e->HasAlpha(), -1);
    unsigned char a[2];
    e->GetAlpha(0, 0, 2, a);
    EXPECT_EQ(a[0], 255);
    e->OptRelease();

    ImgBuffer* k = MakeBlackImgBuffer(4, 2);
    Pixel q = {1, 2, 3, 4};
    k->GetPix(0, 0, 1, &q);
    EXPECT_EQ(q.a, 0);
    k->SetAlphaMode(1);
    EXPECT_EQ(k->HasAlpha(), 1);
    EXPECT_EQ(k->GetAlphaData(), nullptr);
    unsigned char ka[2] = {7, 7};
    k->GetAlpha(0, 0, 2, ka);
    EXPECT_EQ(ka[1], 0);
    EXPECT_EQ(k->GetMonoPix(0, 0, 1, &m), 1);
    EXPECT_EQ(m, 0.0f);
    k->OptRelease();
}

}  // namespace
