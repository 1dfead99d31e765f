/*
 * Writes pixels into colour and grey half-float buffers in one format, reads them back in another
 * and compares the results with exact values. Integer formats pass through the buffer's scaling in
 * both directions while floats are stored as given, so the scaling in force at each write and read
 * decides the expected number. The fixture runs every case with the conversion instructions masked
 * off and again with them on.
 */
#include "engine/images/half_buffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/images/img_kinds.h"
#include "engine/images/tests/half_forms_test.h"
#include "engine/platform/cpu_features.h"

namespace {

class HalfBuffers : public HalfFormsTest {};

TEST_P(HalfBuffers, ScaledIntegerReadsAndWrites) {
    ImgBuffer* g = MakeGenericHalfImgBuffer(2, 1, 1.0f, nullptr, 1);
    // As red, green, blue: the first pixel is 1.0 throughout, the second is 4.0, -1.0 and minus
    // infinity. Bytes come back blue first, so b[3] is blue and b[5] is red.
    half one[6] = {{0x3C00}, {0x3C00}, {0x3C00}, {0x4400}, {0xBC00}, {0xFC00}};
    g->SetPix(0, 0, 2, one);
    unsigned char b[6];
    g->GetPix(0, 0, 2, b);
    EXPECT_EQ(b[0], 255);
    EXPECT_EQ(b[3], 0);    // blue -inf
    EXPECT_EQ(b[4], 0);    // green -1
    EXPECT_EQ(b[5], 255);  // red 4 clamps
    // The buffer holds no alpha, so a read must leave the caller's alpha values as they were.
    Pixel p[2] = {{0, 0, 0, 77}, {0, 0, 0, 78}};
    g->GetPix(0, 0, 2, p);
    EXPECT_EQ(p[0].r, 65535);
    EXPECT_EQ(p[0].a, 77);
    // With scaling 0.5 a stored 1.0 gives 127.5 as a byte and 32767.5 as 16 bits; both round to
    // the even neighbour, 128 and 32768. The identity table no longer fits, so another one has to
    // be in use.
    g->SetScaling(0.5f);
    EXPECT_NE(static_cast<GenericHalf*>(g)->ByteTable(), halfByteIdentity);
    g->GetPix(0, 0, 1, b);
    EXPECT_EQ(b[0], 128);
    g->GetPix(0, 0, 1, p);
    EXPECT_EQ(p[0].g, 32768);
    g->SetScaling(1.0f);
    EXPECT_EQ(static_cast<GenericHalf*>(g)->ByteTable(), halfByteIdentity);
    unsigned char w[6] = {0, 128, 255, 1, 2, 3};
    g->SetPix(0, 0, 1, w);
    half h[3];
    g->GetPix(0, 0, 1, h);
    EXPECT_EQ(h[0].bits, 0x3C00);  // red from the third byte
    EXPECT_EQ(h[1].bits, 0x3804);  // 128 / 255
    EXPECT_EQ(h[2].bits, 0);
    // Pure red reads as 0.25 grey from a colour buffer. Only the float read is accepted here: the
    // byte read returns 0 and leaves its output alone.
    FPixel f = {1.0f, 0.0f, 0.0f};
    g->SetPix(1, 0, 1, &f);
    float m;
    EXPECT_EQ(g->GetMonoPix(1, 0, 1, &m), 1);
    EXPECT_EQ(m, 0.25f);
    unsigned char mb = 5;
    EXPECT_EQ(g->GetMonoPix(0, 0, 1, &mb), 0);
    EXPECT_EQ(mb, 5);
    g->OptRelease();
}

TEST_P(HalfBuffers, MonoKeepsGreenAndScales) {
    ImgBuffer* m = MakeMonoHalfImgBuffer(5, 2, 3.0f, nullptr, 1);
    EXPECT_EQ(static_cast<MonoHalf*>(m)->RowStride(), 8);
    // Only the middle byte, green, is kept: 200 / 255 = 0.78431, and the nearest half is 1606 /
    // 2048 = 0.7841796875.
    unsigned char t[3] = {10, 200, 30};
    m->SetScaling(1.0f);
    m->SetPix(0, 0, 1, t);
    float v;
    m->GetMonoPix(0, 0, 1, &v);
    EXPECT_EQ(v, 0.7841796875f);
    // Floats bypass the scaling: 0.7 is stored as its nearest half, 1434 / 2048, and is not
    // divided by 7.
    m->SetScaling(7.0f);
    FPixel f = {0.1f, 0.7f, 0.2f};
    m->SetPix(1, 0, 1, &f);
    m->GetMonoPix(1, 0, 1, &v);
    EXPECT_EQ(v, 0.7001953125f);
    m->SetScaling(0.5f);
    // An integer write divides by the scaling, 1.0 / 0.5 = 2.0, and an integer read multiplies by
    // it again, which restores 65535.
    unsigned short s = 65535;
    m->SetMonoPix(2, 0, 1, &s);
    m->GetMonoPix(2, 0, 1, &v);
    EXPECT_EQ(v, 2.0f);
    unsigned short back = 0;
    m->GetMonoPix(2, 0, 1, &back);
    EXPECT_EQ(back, 65535);
    Pixel p = {0, 0, 0, 9};
    m->GetPix(2, 0, 1, &p);
    EXPECT_EQ(p.r, 65535);
    EXPECT_EQ(p.a, 9);
    m->SetScaling(1.0f);
    unsigned char bytes[5] = {0, 255, 128, 1, 254};
    m->SetMonoPix(0, 1, 5, bytes);
    unsigned char rb[5];
    m->GetMonoPix(0, 1, 5, rb);
    EXPECT_EQ(std::memcmp(rb, bytes, 5), 0);
    Pixel pw = {1, 65535, 1, 0};
    m->SetPix(4, 1, 1, &pw);
    m->GetMonoPix(4, 1, 1, &v);
    EXPECT_EQ(v, 1.0f);
    m->OptRelease();
}

// Both forms of every converting operation agree on a run of many values.
TEST_P(HalfBuffers, RunsMatchTheOtherForm) {
    const int w = 150;
    std::vector<unsigned char> bytes(3 * w);
    std::vector<Pixel> px(w);
    // Byte values wrap modulo 256, but the 16-bit ramps stay in range up to i = 149, where i * 437
    // is 65113.
    for (int i = 0; i < 3 * w; i++) bytes[i] = uint8_t(i * 31 + 7);
    for (int i = 0; i < w; i++) px[i] = {uint16_t(i * 437), uint16_t(65535 - i * 97), uint16_t(i * i), 0};
    auto run = [&](std::vector<uint16_t>& out) {
        ImgBuffer* g = MakeGenericHalfImgBuffer(w, 2, 0.75f, nullptr, 1);
        ImgBuffer* m = MakeMonoHalfImgBuffer(w, 2, 0.75f, nullptr, 1);
        g->SetPix(0, 0, w, bytes.data());
        g->SetPix(0, 1, w, px.data());
        m->SetPix(0, 0, w, bytes.data());
        m->SetPix(0, 1, w, px.data());
        std::vector<Pixel> got(w);
        std::vector<float> grey(w);
        for (ImgBuffer* b : {g, m})
            for (int y = 0; y < 2; y++) {
                b->GetPix(0, y, w, got.data());
                b->GetMonoPix(0, y, w, grey.data());
                for (int i = 0; i < w; i++) {
                    out.push_back(got[i].r);
                    out.push_back(got[i].b);
                    // Grey is recorded as raw bits, low word first, so a difference in the last
                    // place or in the sign of zero still shows.
                    uint32_t u;
                    std::memcpy(&u, &grey[i], 4);
                    out.push_back(uint16_t(u));
                    out.push_back(uint16_t(u >> 16));
                }
            }
        g->OptRelease();
        m->OptRelease();
    };
    std::vector<uint16_t> mine, other;
    run(mine);
    int keep = cpu_features;
    // Selects the form the fixture did not choose. Without the instructions there is no second
    // form, so other stays empty and the comparison is left out.
    cpu_features = GetParam() ? (saved & ~kCpuF16C) : saved;
    if (cpu_features & kCpuF16C || GetParam()) run(other);
    cpu_features = keep;
    if (!other.empty()) {
        EXPECT_EQ(mine, other);
    }
}

TEST_P(HalfBuffers, CloneOfBorrowerOwnsItsCopy) {
    // Five colour pixels need 15 halves, and a row takes 16. The buffer borrows this memory, so
    // the vector has to outlive it.
    std::vector<half> block(16 * 2);
    block[0].bits = 0x3C00;
    ImgBuffer* b = MakeGenericHalfImgBuffer(5, 2, 2.0f, block.data(), 0);
    b->SetFrame(3);
    b->MetaAdd("k", "v");
    ImgBuffer* c = b->Clone();
    EXPECT_EQ(c->GetScaling(), 2.0f);
    EXPECT_EQ(c->GetFrame(), 3);
    EXPECT_STREQ(c->MetaValue("k"), "v");
    EXPECT_EQ(c->HasAlpha(), -1);
    // Zeros written through the clone must not reach the borrowed block, whose first half stays
    // 1.0.
    half z[3] = {};
    c->SetPix(0, 0, 1, z);
    EXPECT_EQ(block[0].bits, 0x3C00);
    c->OptRelease();
    b->OptRelease();
}

INSTANTIATE_TEST_SUITE_P(Forms, HalfBuffers, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Instructions" : "Table"; });

}  // namespace
