/*
 * Checks image buffers that wrap another buffer, either placed as a rectangle in a larger or
 * smaller view or stretched as one field of a frame, and the alpha bitmaps that buffers hand out.
 * The sources carry their own coordinates as colours, so a value read through a view tells which
 * source pixel it came from. A view takes over the source it is given: the tests release just the
 * view, unless they detached the source first. Bitmap blocks belong to the caller, who frees them
 * with std::free.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/images/img_kinds.h"
#include "engine/images/img_views.h"
#include "testsupport/bounded_run.h"

namespace {

// A w x h 8-bit buffer whose pixel (x, y) reads (B x, G y, R 100 + x).
ImgBuffer* Numbered(int w, int h) {
    ImgBuffer* b = MakeGenericImgBuffer(w, h, nullptr, 1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Red is blue plus 100, so swapped channels would show; it stays within a byte up to
            // column 155.
            unsigned char p[3] = {uint8_t(x), uint8_t(y), uint8_t(100 + x)};
            b->SetPix(x, y, 1, p);
        }
    return b;
}

TEST(ImgCapsule, ClipsZeroFillsAndWritesOnlyTheSource) {
    ImgBuffer* v = EncapsulateImgBuffer(Numbered(4, 4), 8, 8, 2, 2);
    unsigned char row[24];
    // Filled with 9 first, so the zeros checked below must have been written by GetPix and not
    // left over.
    std::memset(row, 9, sizeof row);
    v->GetPix(0, 0, 8, row);
    for (unsigned char c : row) EXPECT_EQ(c, 0);
    // View row 3 is source row 3 - 2 = 1, and view columns 2 to 5 are source columns 0 to 3.
    v->GetPix(0, 3, 8, row);
    for (int x = 0; x < 8; x++) {
        bool in = x >= 2 && x < 6;
        EXPECT_EQ(row[3 * x], in ? x - 2 : 0) << x;
        EXPECT_EQ(row[3 * x + 1], in ? 1 : 0) << x;
    }
    unsigned char w[24];
    std::memset(w, 200, sizeof w);
    // The write spans all 8 columns, yet just the middle four have a source pixel to land in;
    // source row 0 must keep its values.
    v->SetPix(0, 3, 8, w);
    ImgBuffer* src = v->GetSource();
    unsigned char s[12];
    src->GetPix(0, 1, 4, s);
    for (unsigned char c : s) EXPECT_EQ(c, 200);
    src->GetPix(0, 0, 4, s);
    EXPECT_EQ(s[3], 1);
    int l, t, r, b;
    v->GetRect(l, t, r, b);
    EXPECT_EQ(l, 2);
    // The right edge is exclusive: 2 + 4 = 6.
    EXPECT_EQ(r, 6);
    float m[8];
    // The mono call returns 0 for a row that misses the source and 1 for a row that crosses it.
    EXPECT_EQ(v->GetMonoPix(0, 0, 8, m), 0);
    EXPECT_EQ(v->GetMonoPix(0, 3, 8, m), 1);
    EXPECT_EQ(m[0], 0.0f);
    v->OptRelease();

    // With a negative offset the view is a window into the source: view (0, 0) shows source (1,
    // 1), and view (1, 1) shows source (2, 2).
    ImgBuffer* n = EncapsulateImgBuffer(Numbered(4, 4), 2, 2, -1, -1);
    n->GetPix(0, 0, 2, row);
    EXPECT_EQ(row[0], 1);
    EXPECT_EQ(row[1], 1);
    n->GetPix(0, 1, 2, row);
    EXPECT_EQ(row[3], 2);
    EXPECT_EQ(row[4], 2);
    n->OptRelease();
}

TEST(ImgCapsule, WithoutSourceIsAnAllZeroImage) {
    ImgBuffer* v = EncapsulateImgBuffer(nullptr, 3, 2, 0, 0);
    EXPECT_EQ(v->IsValid(), 0);
    EXPECT_EQ(v->HasAlpha(), -1);
    EXPECT_EQ(v->GetScaling(), 1.0f);
    Pixel p[3];
    std::memset(p, 0xff, sizeof p);
    v->GetPix(0, 0, 3, p);
    EXPECT_EQ(p[2].a, 0);
    unsigned short ms[3];
    EXPECT_EQ(v->GetMonoPix(0, 0, 3, ms), 0);
    ImgBuffer* c = v->Clone();
    EXPECT_EQ(c->Wid(), 3);
    c->OptRelease();
    v->OptRelease();
}

TEST(ImgCapsule, OwnsItsSourceUntilDetached) {
    ImgBuffer* src = Numbered(2, 2);
    src->MetaAdd("k", "v");
    auto* v = EncapsulateImgBuffer(src, 4, 4, 1, 1);
    EXPECT_STREQ(v->MetaValue("k"), "v");
    // After detaching, deleting the view must leave the source alone, and the test releases it by
    // itself.
    EXPECT_EQ(v->DetachSource(), src);
    delete v;
    unsigned char p[3];
    src->GetPix(1, 1, 1, p);  // still alive
    EXPECT_EQ(p[0], 1);
    src->OptRelease();
    // Deep clone: the clone's source is a copy.
    ImgBuffer* w = EncapsulateImgBuffer(Numbered(2, 2), 4, 4, 1, 1);
    w->SetFrame(8);
    ImgBuffer* c = w->Clone();
    EXPECT_NE(c->GetSource(), w->GetSource());
    EXPECT_EQ(c->GetFrame(), 8);
    c->GetPix(2, 2, 1, p);
    EXPECT_EQ(p[0], 1);
    c->OptRelease();
    w->OptRelease();
}

TEST(FieldBuffer, RowsMapToFieldRows) {
    struct Case {
        int parity, top, bottom;
        std::vector<int> fieldRow;
    };
    // With parity 1 the first field row sits on frame row 1, so frame row 0 lies outside the
    // rectangle but still repeats field row 0. With parity 0 the last field row sits on frame row
    // 4, which puts the bottom at 5, and row 5 repeats it.
    for (const Case& c : {Case{1, 1, 6, {0, 0, 0, 1, 1, 2}}, Case{0, 0, 5, {0, 0, 1, 1, 2, 2}}}) {
        ImgBuffer* f = EncapsulateFieldBuffer(Numbered(2, 3), c.parity, 2, 6);
        int l, t, r, b;
        f->GetRect(l, t, r, b);
        EXPECT_EQ(t, c.top);
        EXPECT_EQ(b, c.bottom);
        for (int y = 0; y < 6; y++) {
            unsigned char p[3];
            f->GetPix(1, y, 1, p);
            EXPECT_EQ(p[1], c.fieldRow[y]) << "parity " << c.parity << " row " << y;
        }
        f->OptRelease();
    }
    ImgBuffer* src = Numbered(4, 3);
    src->SetAlphaMode(1);
    for (int y = 0; y < 3; y++) {
        unsigned char a[4] = {uint8_t(10 * y), uint8_t(10 * y), uint8_t(10 * y), uint8_t(255)};
        src->SetAlpha(0, y, 4, a);
    }
    ImgBuffer* f0 = EncapsulateFieldBuffer(src, 0, 4, 6);
    EXPECT_DOUBLE_EQ(f0->GetAlpha(PoinT(3.0, 4.6)), 1.0);
    // Frame row 4.6 falls in row 4, which shows field row 2, whose alpha is 20.
    EXPECT_DOUBLE_EQ(f0->GetAlpha(PoinT(1.0, 4.6)), 20 / 255.0);
    f0->OptRelease();
    ImgBuffer* s1 = Numbered(4, 3);
    s1->SetAlphaMode(1);
    for (int y = 0; y < 3; y++) {
        unsigned char a[4] = {uint8_t(10 * y), 0, 0, 0};
        s1->SetAlpha(0, y, 4, a);
    }
    ImgBuffer* f1 = EncapsulateFieldBuffer(s1, 1, 4, 6);
    // Alpha is not blended between field rows: 2.5 still reads field row 0, and 3.5 reads field
    // row 1.
    EXPECT_DOUBLE_EQ(f1->GetAlpha(PoinT(0, 2.5)), 0.0);
    EXPECT_DOUBLE_EQ(f1->GetAlpha(PoinT(0, 3.5)), 10 / 255.0);
    f1->OptRelease();
}

TEST(AlphaDIB, PlaneRowsBottomUpWithPadding) {
    ImgBuffer* b = MakeGenericImgBuffer(3, 2, nullptr, 1);
    b->SetAlphaMode(1);
    unsigned char r0[3] = {10, 20, 30}, r1[3] = {40, 50, 60};
    b->SetAlpha(0, 0, 3, r0);
    b->SetAlpha(0, 1, 3, r1);
    BITMAPINFOHEADER h;
    void* bits = nullptr;
    ASSERT_EQ(b->GetAlphaDIB(h, &bits), 1);
    EXPECT_EQ(h.biWidth, 3);
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biBitCount, 24);
    auto* p = static_cast<unsigned char*>(bits);
    const unsigned char first[9] = {40, 40, 40, 50, 50, 50, 60, 60, 60};
    const unsigned char second[9] = {10, 10, 10, 20, 20, 20, 30, 30, 30};
    EXPECT_EQ(std::memcmp(p, first, 9), 0);
    // Three pixels take 9 bytes, padded to a multiple of 4, so the second row starts at byte 12.
    EXPECT_EQ(std::memcmp(p + 12, second, 9), 0);
    std::free(bits);
    b->OptRelease();
}

// The scratch row is allocated after the block: when only the row fails
// (here in a child whose address space is capped, for a 100000000 x 0 buffer
// whose block is one byte), nothing is handed over, so a caller that takes 0
// for "no bitmap" and fetches another keeps no block. Exits 0 when so.
[[noreturn]] void AlphaDIBUnderAddressCap() {
    // Made before the cap, so that just the allocations inside GetAlphaDIB meet it. Even at one
    // byte a pixel the row needs 100000000 bytes, well over 32 MiB.
    ImgBuffer* b = MakeEmptyImgBuffer(100000000, 0);
    if (!corvex::test::CapAddressSpaceAbove(size_t(32) << 20)) std::_Exit(2);
    BITMAPINFOHEADER h;
    // Starts out non-null, so the null tested at the end must come from GetAlphaDIB.
    void* bits = &h;
    const int ok = b->GetAlphaDIB(h, &bits);
    std::_Exit(ok == 0 && bits == nullptr ? 0 : 1);
}

TEST(AlphaDIB, AFailedRowHandsNoBlockOver) {
    // This style runs the statement in a freshly started copy of the test program, so the cap
    // never touches the process running the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(AlphaDIBUnderAddressCap(), ::testing::ExitedWithCode(0), "");
}

TEST(AlphaDIB, WithoutPlaneAndOverCapsules) {
    ImgBuffer* b = MakeGenericImgBuffer(2, 1, nullptr, 1);
    // Without an alpha plane the colour decides: black gives 0, and a green of just 1 already
    // gives 255.
    unsigned char px[6] = {0, 0, 0, 0, 1, 0};
    b->SetPix(0, 0, 2, px);
    BITMAPINFOHEADER h;
    void* bits = nullptr;
    b->GetAlphaDIB(h, &bits);
    auto* p = static_cast<unsigned char*>(bits);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[3], 255);
    std::free(bits);
    // A 2 x 1 source placed at (1, 1) of a 4 x 3 view: everything else shows 0.
    ImgBuffer* v = EncapsulateImgBuffer(b, 4, 3, 1, 1);
    v->GetAlphaDIB(h, &bits);
    p = static_cast<unsigned char*>(bits);
    std::vector<int> seen;
    for (int row = 0; row < 3; row++)
        for (int x = 0; x < 4; x++) seen.push_back(p[row * 12 + 3 * x]);
    // The lit source pixel (1, 0) lands at view (2, 1), which is index 4 + 2 = 6. From here on the
    // view owns b.
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0}));
    std::free(bits);
    v->OptRelease();
}

}  // namespace
