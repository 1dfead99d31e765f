#include "engine/mesh/mesh_texture.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/mesh/mesh_access.h"
#include "engine/mesh/mesh_paint.h"
#include "engine/mesh/texture_buffers.h"
#include "engine/roto/pnpoly.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/pool_scope.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::RunPython;
using corvex::test::TempDir;

// The pixel of texel (tx, ty) of a w x h texture, from the flip table.
void Expected(int code, int w, int h, int tx, int ty, int& x, int& y) {
    const int u = (code & 4) ? w - 1 - tx : tx;
    switch (code & 3) {
        case 0:
            x = u, y = h - 1 - ty;
            break;
        case 1:
            x = ty, y = u;
            break;
        case 2:
            x = w - 1 - u, y = ty;
            break;
        default:
            x = h - 1 - ty, y = w - 1 - u;
            break;
    }
}

// Distinct byte values per texel and channel.
unsigned char Val(int tx, int ty, int c) {
    return static_cast<unsigned char>(17 * tx + 53 * ty + 91 * c + 7);
}

void Drop(ImgBuffer* b) {
    if (b) b->OptRelease();
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")))
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// Prints "w h mode" then every pixel row from the top as channel bytes.
const char* kDump = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
print(im.size[0], im.size[1], im.mode)
for y in range(im.size[1]):
    print(' '.join(' '.join(str(c) for c in (p if isinstance(p, tuple) else (p,))) for p in
          [im.getpixel((x, y)) for x in range(im.size[0])]))
)";

struct Dump {
    int w = 0, h = 0;
    std::string mode;
    std::vector<std::vector<int>> rows;
};

Dump ReadWithPillow(const std::string& path) {
    Dump d;
    const std::string text = RunPython(kDump, {path});
    std::istringstream in(text);
    in >> d.w >> d.h >> d.mode;
    const int ch = d.mode == "RGBA" ? 4 : 3;
    for (int y = 0; y < d.h; y++) {
        std::vector<int> row(size_t(d.w * ch));
        for (int& v : row) in >> v;
        d.rows.push_back(row);
    }
    return d;
}

class MeshTextureTest : public corvex::test::FreshSceneTest {
protected:
    // A compact texture of w x h texels (RGBA or RGB rows padded to 4).
    void PutCompact(Mint m, int w, int h, bool rgba) {
        app->SetMeshTextureXRes(m, w);
        app->SetMeshTextureYRes(m, h);
        const int row = rgba ? 4 * w : (3 * w + 3) / 4 * 4;
        std::vector<unsigned char> b(size_t(row * h), 0);
        for (int ty = 0; ty < h; ty++)
            for (int tx = 0; tx < w; tx++)
                for (int c = 0; c < (rgba ? 4 : 3); c++)
                    b[size_t(ty * row + tx * (rgba ? 4 : 3) + c)] = Val(tx, ty, c);
        app->SetMeshCompactTexture(m, b.data(), int(b.size()));
    }
    void PutFull(Mint m, int w, int h, std::vector<FRGBA>& t) {
        app->SetMeshTextureXRes(m, w);
        app->SetMeshTextureYRes(m, h);
        app->SetMeshTextureData(m, t.data(), int(t.size() * sizeof(FRGBA)));
    }
};

// A texture one texel wide has RGB rows of 4 bytes, three of colour and one
// of padding, as long as RGBA rows: a one-column photograph (no alpha) read
// in and written out again comes back opaque with its colours, under a code
// that keeps the axes and under one that swaps a one-row image into it.
TEST_F(MeshTextureTest, OneTexelWideTexturesStayOpaque) {
    if (!corvex::test::PythonHas({"PIL"})) GTEST_SKIP() << "Pillow missing";
    TempDir dir;
    struct Case {
        int code, iw, ih;
    };
    for (const Case& k : {Case{0, 1, 3}, Case{1, 3, 1}, Case{0, 1, 1}}) {
        SCOPED_TRACE(std::to_string(k.code) + ": " + std::to_string(k.iw) + " x " + std::to_string(k.ih));
        const std::string in = dir.file("in" + std::to_string(k.code) + std::to_string(k.iw) + ".bmp");
        RunPython(R"(
import sys
from PIL import Image
w, h = int(sys.argv[2]), int(sys.argv[3])
im = Image.new("RGB", (w, h))
for y in range(h):
    for x in range(w):
        im.putpixel((x, y), (40 + 50 * (x + y), 200 - 30 * (x + y), 99))
im.save(sys.argv[1])
)",
                  {in, std::to_string(k.iw), std::to_string(k.ih)});
        const Mint m = app->NewMesh();
        app->SetMeshTextureFlip(m, k.code);
        app->SetMeshTextureFileName(m, in.c_str());
        ASSERT_EQ(app->ReadTextureFromFile(m), 1);
        ASSERT_EQ(app->GetMeshTextureXRes(m), 1);
        ImgBuffer* img = app->GetMeshCompactTextureImage(m);
        ASSERT_NE(img, nullptr);
        if (img->HasAlpha() == 1)
            for (int y = 0; y < img->Hei(); y++)
                for (int x = 0; x < img->Wid(); x++) {
                    unsigned char a = 0;
                    img->GetAlpha(x, y, 1, &a);
                    EXPECT_EQ(a, 255) << x << "," << y;
                }
        Drop(img);

        const std::string out = dir.file("out" + std::to_string(k.code) + std::to_string(k.iw) + ".tga");
        app->SetMeshTextureFileName(m, out.c_str());
        ASSERT_EQ(app->SaveTextureToFile(m), 1);
        const Dump d = ReadWithPillow(out);
        ASSERT_EQ(d.w, k.iw);
        ASSERT_EQ(d.h, k.ih);
        const int ch = d.mode == "RGBA" ? 4 : 3;
        for (int y = 0; y < d.h; y++)
            for (int x = 0; x < d.w; x++) {
                EXPECT_EQ(d.rows[size_t(y)][size_t(x * ch)], 40 + 50 * (x + y));
                EXPECT_EQ(d.rows[size_t(y)][size_t(x * ch + 1)], 200 - 30 * (x + y));
                EXPECT_EQ(d.rows[size_t(y)][size_t(x * ch + 2)], 99);
                if (ch == 4) {
                    EXPECT_EQ(d.rows[size_t(y)][size_t(x * ch + 3)], 255) << x << "," << y;
                }
            }
    }
}

// Every flip code, both compact layouts and the full form go out to BMP and
// Targa, are read by Pillow in the table's orientation, and come back in.
TEST_F(MeshTextureTest, FlipCodesSurviveFilesInTheTablesOrientation) {
    if (!corvex::test::PythonHas({"PIL"})) GTEST_SKIP() << "Pillow missing";
    TempDir dir;
    const int w = 5, h = 3;
    struct Case {
        const char* form;  // "rgb", "rgba", "full"
        const char* ext;
    };
    for (const Case& k : {Case{"rgb", "bmp"}, Case{"rgb", "tga"}, Case{"rgba", "tga"}, Case{"full", "bmp"},
                          Case{"full", "tga"}})
        for (int code = 0; code < 8; code++) {
            SCOPED_TRACE(std::string(k.form) + "." + k.ext + " code " + std::to_string(code));
            const Mint m = app->NewMesh();
            app->SetMeshTextureFlip(m, code);
            const bool rgba = std::string(k.form) == "rgba";
            if (std::string(k.form) == "full") {
                std::vector<FRGBA> t(size_t(w * h));
                for (int ty = 0; ty < h; ty++)
                    for (int tx = 0; tx < w; tx++)
                        t[size_t(ty * w + tx)] = FRGBA{Val(tx, ty, 0) / 255.0f, Val(tx, ty, 1) / 255.0f,
                                                       Val(tx, ty, 2) / 255.0f, 1};
                PutFull(m, w, h, t);
            } else {
                PutCompact(m, w, h, rgba);
                if (!rgba) {
                    ASSERT_EQ(app->GetMeshCompactTextureSize(m), 16 * h);
                }
            }
            const std::string file = dir.file(std::string("t") + std::to_string(m) + "." + k.ext);
            app->SetMeshTextureFileName(m, file.c_str());
            ASSERT_EQ(app->SaveTextureToFile(m), 1);

            const Dump d = ReadWithPillow(file);
            const bool swapped = code & 1;
            ASSERT_EQ(d.w, swapped ? h : w);
            ASSERT_EQ(d.h, swapped ? w : h);
            EXPECT_EQ(d.mode, rgba ? "RGBA" : "RGB");
            const int ch = rgba ? 4 : 3;
            for (int ty = 0; ty < h; ty++)
                for (int tx = 0; tx < w; tx++) {
                    int x, y;
                    Expected(code, w, h, tx, ty, x, y);
                    for (int c = 0; c < ch; c++)
                        EXPECT_EQ(d.rows[size_t(y)][size_t(x * ch + c)], Val(tx, ty, c))
                            << "texel " << tx << "," << ty << " channel " << c;
                }

            // Read back under the same code: the same texels as compact bytes.
            const Mint back = app->NewMesh();
            app->SetMeshTextureFlip(back, code);
            app->SetMeshTextureFileName(back, file.c_str());
            ASSERT_EQ(app->ReadTextureFromFile(back), 1);
            EXPECT_EQ(app->GetMeshTextureXRes(back), w);
            EXPECT_EQ(app->GetMeshTextureYRes(back), h);
            EXPECT_EQ(app->GetMeshTextureSize(back), 0);
            const int row = rgba ? 4 * w : 16;
            ASSERT_EQ(app->GetMeshCompactTextureSize(back), row * h);
            const auto* b = static_cast<const unsigned char*>(app->GetMeshCompactTexture(back));
            for (int ty = 0; ty < h; ty++)
                for (int tx = 0; tx < w; tx++)
                    for (int c = 0; c < ch; c++) EXPECT_EQ(b[ty * row + tx * ch + c], Val(tx, ty, c));
        }
    // Nothing but the written files is left in the folder.
    EXPECT_EQ(FilesIn(dir.path()).size(), 40u);
}

TEST_F(MeshTextureTest, ImagesFollowTheStoredForms) {
    const Mint m = app->NewMesh();
    // Flip code 5: texel (tx, ty) at pixel (ty, W-1-tx) of an H x W image.
    app->SetMeshTextureFlip(m, 5);
    PutCompact(m, 4, 2, false);
    EXPECT_EQ(app->GetMeshCompactTextureSize(m), 12 * 2);
    ImgBuffer* img = app->GetMeshCompactTextureImage(m);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->Wid(), 2);
    EXPECT_EQ(img->Hei(), 4);
    EXPECT_EQ(img->HasAlpha(), -1);
    unsigned char bgr[3];
    img->GetPix(1, 4 - 1 - 2, 1, bgr);
    EXPECT_EQ(bgr[2], Val(2, 1, 0));
    EXPECT_EQ(bgr[0], Val(2, 1, 2));
    Drop(img);

    // A full texture of the wrong length gives no image, yet counts as a texture.
    std::vector<FRGBA> t(8, FRGBA{0.5f, 0.25f, 1, 1});
    app->SetMeshTextureData(m, t.data(), 7 * 16);
    EXPECT_EQ(app->GetMeshHasTexture(m), 1);
    EXPECT_EQ(app->GetMeshTextureImage(m), nullptr);

    // Alphas within 0.5/255 of 1 make no alpha plane; one further off does.
    t[3].a = float(1 - 0.4 / 255);
    app->SetMeshTextureData(m, t.data(), 8 * 16);
    EXPECT_EQ(app->MeshTextureHasAlpha(m), 0);
    img = app->GetMeshTextureImage(m);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->HasAlpha(), -1);
    Drop(img);
    t[3].a = float(1 - 0.6 / 255);
    app->SetMeshTextureData(m, t.data(), 8 * 16);
    EXPECT_EQ(app->MeshTextureHasAlpha(m), 1);
    img = app->GetMeshTextureImage(m);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->HasAlpha(), 1);

    // An image becomes the full form and empties the compact one.
    EXPECT_EQ(app->SetTextureFromImage(m, img), 1);
    EXPECT_EQ(app->GetMeshCompactTextureSize(m), 0);
    EXPECT_EQ(app->GetMeshTextureXRes(m), 4);
    EXPECT_EQ(app->GetMeshTextureYRes(m), 2);
    const auto* back = static_cast<const FRGBA*>(app->GetMeshTextureDataPtr(m));
    ASSERT_NE(back, nullptr);
    EXPECT_NEAR(back[0].g, 0.25f, 0.5 / 255);  // the default 8-bit image
    EXPECT_NEAR(back[3].a, 254 / 255.0f, 1e-6);
    EXPECT_EQ(back[2].a, 1.0f);
    Drop(img);
}

TEST_F(MeshTextureTest, ResolutionsWiderThanRunsCanHoldAreRefused) {
    const Mint m = app->NewMesh();
    app->SetMeshTextureXRes(m, 65536);
    app->SetMeshTextureYRes(m, 0);
    EXPECT_EQ(app->GetMeshTextureXRes(m), 1024);
    EXPECT_EQ(app->GetMeshTextureYRes(m), 1024);
    app->SetMeshTextureXRes(m, 65535);
    EXPECT_EQ(app->GetMeshTextureXRes(m), 65535);
    ImgBuffer* wide = MakeRequestedBuffer(65536, 1, 0, 0);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(app->SetTextureFromImage(m, wide), 0);
    EXPECT_EQ(app->SetCompactTextureFromImage(m, wide), 0);
    EXPECT_EQ(app->GetMeshHasTexture(m), 0);
    Drop(wide);
    MTGTextureBuffer buf(m, 65536, 2, 0, 2);
    EXPECT_EQ(buf.Valid(), 0);
}

// The store holds a full texture of at most 2^31 - 1 bytes (16 a texel): an
// accumulator past that (11586 x 11586 texels) would be filled over every
// frame and then dropped unsaved by a run that reports success, so it is
// refused before anything is allocated. The limit is the texel count, not a
// side.
TEST_F(MeshTextureTest, AccumulatorsPastTheStoresLimitAreRefused) {
    const Mint m = app->NewMesh();
    MTGTextureBuffer big(m, 11586, 11586, 0, 2);
    EXPECT_EQ(big.Valid(), 0);
    MTGTextureBuffer wide(m, 65535, 2, 0, 2);
    EXPECT_EQ(wide.Valid(), 1);
}

// The tweak (low, power, high) of the raw colour-spread statistic.
TEST(TweakAlpha, Table) {
    struct Case {
        Vector tweak;
        double a, want;
    } cases[] = {
        {Vector(0, 1, 1), -0.5, 1},     {Vector(0, 1, 1), 0, 1},       {Vector(0, 1, 1), 0.25, 0.75},
        {Vector(0, 1, 1), 1, 0},        {Vector(0, 1, 1), 2, 0},       {Vector(0.2, 2, 0.6), 0.4, 0.75},
        {Vector(0.2, 2, 0.6), 0.1, 1},  {Vector(0.2, 2, 0.6), 0.6, 0}, {Vector(0.3, 1, 0.3), 0.3, 1},
        {Vector(0.3, 1, 0.3), 0.31, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(TweakAlpha(c.tweak, c.a), c.want, 1e-12) << c.a;
}

TEST_F(MeshTextureTest, EnableChannel) {
    const Mint m = app->NewMesh();
    EXPECT_EQ(app->IsMeshTextureEnableAnimated(m), 0);
    EXPECT_EQ(app->GetMeshTextureEnable(m, 0), 1);
    EXPECT_EQ(app->GetMeshTextureEnable(m, 500), 1);
    EXPECT_EQ(app->GetMeshTextureEnable(m, -1), 0);
    app->SetMeshTextureEnable(m, 10, 0);
    EXPECT_EQ(app->IsMeshTextureEnableAnimated(m), 1);
    EXPECT_EQ(app->GetMeshTextureEnable(m, 9), 1);
    EXPECT_EQ(app->GetMeshTextureEnable(m, 10), 0);
    EXPECT_EQ(app->MeshTextureEnableKeyIdx(m, 10), 1);
    EXPECT_EQ(app->MeshTextureEnableKeyIdx(m, 11), -1);
    EXPECT_EQ(app->DeleteMeshTextureEnableKey(m, 11, 0), 0);
    EXPECT_EQ(app->DeleteMeshTextureEnableKey(m, 10, 0), 1);
    EXPECT_EQ(app->IsMeshTextureEnableAnimated(m), 0);
    EXPECT_EQ(app->DeleteMeshTextureEnableKey(m, 0, 8), 1);
    EXPECT_EQ(app->IsMeshTextureEnableAnimated(m), 1);  // empty
    EXPECT_EQ(app->GetMeshTextureEnable(m, 0), 0);
    EXPECT_EQ(app->GetMeshTextureEnable(m, 100), 0);
}

TEST_F(MeshTextureTest, UpdateMeshAlphaNeedsTheRawStatistic) {
    const Mint m = app->NewMesh();
    std::vector<FRGBA> t(4, FRGBA{0.1f, 0.2f, 0.3f, 1});
    PutFull(m, 2, 2, t);
    EXPECT_EQ(app->UpdateMeshAlpha(m), 0);
    EXPECT_EQ(app->PartialMeshAlpha(m), 0);
    std::vector<float> raw = {-1, 0.25f, 0.5f, 2};
    app->SetMeshTextureAlpha(m, raw.data(), 4 * 4);
    EXPECT_EQ(app->GetMeshTextureAlphaCount(m), 4);
    app->SetMeshTextureWantAlpha(m, 1);
    ASSERT_EQ(app->UpdateMeshAlpha(m), 1);
    const auto* got = static_cast<const FRGBA*>(app->GetMeshTextureDataPtr(m));
    EXPECT_FLOAT_EQ(got[0].a, 1);
    EXPECT_FLOAT_EQ(got[1].a, 0.75f);
    EXPECT_FLOAT_EQ(got[2].a, 0.5f);
    EXPECT_FLOAT_EQ(got[3].a, 0);
    EXPECT_FLOAT_EQ(got[1].g, 0.2f);
    app->SetMeshTextureWantAlpha(m, 2);
    ASSERT_EQ(app->UpdateMeshAlpha(m), 1);
    got = static_cast<const FRGBA*>(app->GetMeshTextureDataPtr(m));
    EXPECT_FLOAT_EQ(got[3].a, 2);
    EXPECT_EQ(app->GetMeshTextureAlphaCount(m), 4);
}

TEST_F(MeshTextureTest, TextureFileFailures) {
    TempDir dir;
    const Mint m = app->NewMesh();
    EXPECT_EQ(app->SaveTextureToFile(m), 0);  // no name
    app->SetMeshTextureFileName(m, dir.file("t.bmp").c_str());
    EXPECT_EQ(app->SaveTextureToFile(m), 0);  // no texture
    PutCompact(m, 3, 3, false);
    for (const std::string& bad : {dir.file("t.jpeg"), dir.file("t"), dir.path() + "/../t.bmp",
                                   dir.file("missing/t.bmp"), dir.file("t.bmp") + "/x.bmp"}) {
        SCOPED_TRACE(bad);
        if (bad == dir.file("t.bmp") + "/x.bmp") {
            FILE* f = std::fopen(dir.file("t.bmp").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fputs("old", f);
            std::fclose(f);
        }
        app->SetMeshTextureFileName(m, bad.c_str());
        EXPECT_EQ(app->SaveTextureToFile(m), 0);
    }
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"t.bmp"});
    app->SetMeshTextureFileName(m, dir.file("gone.tga").c_str());
    EXPECT_EQ(app->ReadTextureFromFile(m), 0);
    EXPECT_EQ(app->GetMeshCompactTextureSize(m), 36);
}

// ---- Accumulation buffers ----

TEST(MTGLineBuf, RunsAreCutAtBlocksAndIndexed) {
    MTGLineBuf row;
    row.AddRun(60, 200, 7);
    ASSERT_EQ(row.runs.size(), 4u);
    const int want[4][2] = {{60, 64}, {64, 128}, {128, 192}, {192, 200}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(row.runs[i].start, want[i][0]);
        EXPECT_EQ(row.runs[i].end, want[i][1]);
        EXPECT_EQ(row.runs[i].tri, 7);
    }
    row.AddRun(0, 10, 1);
    row.AddRun(65, 66, 2);
    row.AddRun(5, 5, 3);  // empty
    row.GenIndex();
    ASSERT_EQ(row.runs.size(), 6u);
    EXPECT_EQ(row.runs[0].start, 0);
    EXPECT_EQ(row.runs[1].start, 60);
    EXPECT_EQ(row.runs[2].start, 64);
    EXPECT_EQ(row.runs[3].start, 65);
    EXPECT_EQ(row.index, (std::vector<int32_t>{0, 2, 4, 5}));
    row.AddRun(65500, 70000, 4);  // past any representable row
    EXPECT_EQ(row.runs.back().end, 65535);
    row.Reset();
    EXPECT_TRUE(row.runs.empty() && row.index.empty());
}

TEST(MTGTextureBuffer, AccumulationModes) {
    // Best view: a later sample of equal score does not replace the first.
    MTGTextureBuffer best(0, 2, 1, 1, 2);
    best.AddRGB(0, 0, FPixel{1, 0, 0}, 255, 0.5f);
    best.AddRGB(0, 0, FPixel{0, 1, 0}, 255, 0.5f);
    best.AddRGB(0, 0, FPixel{0, 0, 1}, 127.5f, 0.9f);  // score 0.45
    FRGBA o;
    best.Net(0, 0, o);
    EXPECT_EQ(o.r, 1);
    EXPECT_EQ(o.g, 0);
    EXPECT_EQ(o.a, 1);
    best.Net(1, 0, o);
    EXPECT_EQ(o.a, 0);

    // Colour spread: identical samples give alpha 0, never a NaN.
    MTGTextureBuffer spread(0, 2, 1, 0, 1);
    for (int i = 0; i < 3; i++) spread.AddRGB(0, 0, FPixel{0.1f, 0.7f, 0.3f}, 255, 0.3f);
    spread.AddRGB(1, 0, FPixel{0, 0, 0}, 255, 1);
    spread.AddRGB(1, 0, FPixel{1, 0, 0}, 255, 1);
    spread.Net(0, 0, o);
    EXPECT_EQ(o.a, 0);
    EXPECT_NEAR(o.g, 0.7f, 1e-6);
    spread.Net(1, 0, o);
    EXPECT_NEAR(o.r, 0.5, 1e-6);
    EXPECT_NEAR(o.a, 0.5, 1e-6);  // the standard deviation of {0, 1}

    // Weighted average with alpha.
    MTGTextureBuffer avg(0, 1, 1, 1, 0);
    avg.AddRGB(0, 0, FPixel{1, 0, 0}, 255, 1);
    avg.AddRGB(0, 0, FPixel{0, 1, 0}, 0, 1);
    avg.Net(0, 0, o);
    EXPECT_FLOAT_EQ(o.r, 1);
    EXPECT_FLOAT_EQ(o.g, 0);
    EXPECT_FLOAT_EQ(o.a, 1);
}

TEST(MTGTextureBuffer, ExpandGrowsOneRing) {
    MTGTextureBuffer b(0, 7, 7, 0, 0);
    b.AddRGB(3, 3, FPixel{1, 0.5f, 0}, 255, 2);
    b.Expand();
    FRGBA o;
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 7; x++) {
            b.Net(x, y, o);
            const bool ring = std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1;
            // Diagonals come only through a filled texel above or below: none here.
            const bool want = (x == 3 && y == 3) || (ring && (x == 3 || y == 3));
            EXPECT_EQ(o.a != 0, want) << x << "," << y;
            if (want) {
                EXPECT_FLOAT_EQ(o.g, 0.5f);
            }
        }
    // A row of samples: the texels diagonal to its ends fill through the
    // texel above or below them.
    MTGTextureBuffer r(0, 5, 3, 0, 0);
    for (int x = 1; x <= 2; x++) r.AddRGB(x, 1, FPixel{1, 1, 1}, 255, 1);
    r.Expand();
    r.Net(0, 0, o);
    EXPECT_EQ(o.a, 0);  // below it (0, 1) is empty
    r.Net(1, 0, o);
    EXPECT_EQ(o.a, 1);
    r.Net(3, 0, o);
    EXPECT_EQ(o.a, 0);
    r.Net(3, 1, o);
    EXPECT_EQ(o.a, 1);
    r.Expand();
    r.Net(4, 1, o);
    EXPECT_EQ(o.a, 1);
}

// In the best-view mode a filled texel copies its best neighbour's sample:
// its read-out is that colour and alpha, not a sum of several.
TEST(MTGTextureBuffer, BestViewFillCopiesTheBestNeighbour) {
    MTGTextureBuffer b(0, 3, 1, 1, 2);
    b.AddRGB(0, 0, FPixel{0.2f, 0.4f, 0.6f}, 255, 0.5f);
    b.AddRGB(2, 0, FPixel{0.9f, 0.8f, 0.7f}, 127.5f, 1.5f);
    b.Expand();
    FRGBA c;
    b.Net(1, 0, c);
    // Scores 0.5 and 1.5 x 0.5: the right-hand sample wins.
    EXPECT_FLOAT_EQ(c.r, 0.9f);
    EXPECT_FLOAT_EQ(c.g, 0.8f);
    EXPECT_FLOAT_EQ(c.b, 0.7f);
    EXPECT_FLOAT_EQ(c.a, 0.5f);
}

TEST_F(MeshTextureTest, SaveTextureStoresReadOutAndRawStatistic) {
    const Mint m = app->NewMesh();
    MTGTextureBuffer b(m, 3, 2, 0, 1);
    b.AddRGB(0, 0, FPixel{0, 0, 0}, 255, 1);
    b.AddRGB(0, 0, FPixel{0.5f, 0, 0}, 255, 1);
    b.AddRGB(2, 1, FPixel{0.2f, 0.2f, 0.2f}, 255, 1);
    ASSERT_EQ(SaveTexture(*app, b), 1);
    ASSERT_EQ(app->GetMeshTextureSize(m), 3 * 2 * 16);
    ASSERT_EQ(app->GetMeshTextureAlphaCount(m), 6);
    const auto* t = static_cast<const FRGBA*>(app->GetMeshTextureDataPtr(m));
    const auto* raw = static_cast<const float*>(app->GetMeshTextureAlphaPtr(m));
    EXPECT_NEAR(raw[0], 0.25, 1e-6);
    EXPECT_NEAR(t[0].a, 0.75, 1e-6);  // default tweak (0, 1, 1)
    EXPECT_NEAR(t[0].r, 0.25, 1e-6);
    EXPECT_EQ(raw[1], 0);
    EXPECT_EQ(t[1].a, 1);  // an empty texel: the tweak of 0
    // One sample: no spread, up to the single-precision products.
    EXPECT_NEAR(raw[5], 0, 1e-3);
    EXPECT_NEAR(t[5].a, 1, 1e-3);
    MTGTextureBuffer none(-1, 3, 2, 0, 1);
    EXPECT_EQ(SaveTexture(*app, none), 0);
}

TEST(MixingCoefficients, WeightsAndDegenerateTriangles) {
    Vector w(9, 9, 9);
    ASSERT_EQ(MixingCoefficients(PoinT(0, 0), PoinT(2, 0), PoinT(0, 4), PoinT(0.5, 1), &w), 1);
    EXPECT_NEAR(w.x, 0.5, 1e-12);
    EXPECT_NEAR(w.y, 0.25, 1e-12);
    EXPECT_NEAR(w.z, 0.25, 1e-12);
    Vector keep(9, 9, 9);
    EXPECT_EQ(MixingCoefficients(FPoint(0, 0), FPoint(1, 1), FPoint(2, 2), FPoint(0, 1), &keep), 0);
    EXPECT_EQ(keep.x, 9);
}

TEST(MTGImageBuffer, LinksInDepthOrderAndWideFramesRefused) {
    MTGImageBuffer b(4, 3);
    ASSERT_EQ(b.Valid(), 1);
    b.AddLink(2, 1, 0, 10, FPoint(1, 1), 5);
    b.AddLink(2, 1, 1, 11, FPoint(2, 2), 3);
    b.AddLink(2, 1, 2, 12, FPoint(3, 3), 5);
    b.AddLink(2, 1, 3, 13, FPoint(4, 4), 4);
    const std::vector<MTGLink>& l = b.ImgPixelRef(2, 1).links;
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0].tri, 11);
    EXPECT_EQ(l[1].tri, 13);
    EXPECT_EQ(l[2].tri, 10);  // equal depths keep their arrival order
    EXPECT_EQ(l[3].tri, 12);
    b.Reset();
    EXPECT_TRUE(b.ImgPixelRef(2, 1).links.empty());
    EXPECT_EQ(MTGImageBuffer(65536, 2).Valid(), 0);
    EXPECT_EQ(MTGImageBuffer(2, 65536).Valid(), 0);
    EXPECT_EQ(MTGImageBuffer(65535, 1).Valid(), 1);
}

TEST(ExpandByHalf, EdgesMoveOutByHalf) {
    FPoint c[3] = {FPoint(0, 0), FPoint(10, 0), FPoint(0, 10)};
    ExpandByHalf(c);
    const float far = float(10 + 0.5 * std::sqrt(2.0) + 0.5);
    EXPECT_NEAR(c[0].x, -0.5, 1e-5);
    EXPECT_NEAR(c[0].y, -0.5, 1e-5);
    EXPECT_NEAR(c[1].x, far, 1e-5);
    EXPECT_NEAR(c[1].y, -0.5, 1e-5);
    EXPECT_NEAR(c[2].x, -0.5, 1e-5);
    EXPECT_NEAR(c[2].y, far, 1e-5);
    // The other winding grows the same way.
    FPoint d[3] = {FPoint(0, 0), FPoint(0, 10), FPoint(10, 0)};
    ExpandByHalf(d);
    EXPECT_NEAR(d[1].y, far, 1e-5);
    EXPECT_NEAR(d[2].x, far, 1e-5);
}

// ---- Paint strokes ----

class MeshPaintTest : public MeshTextureTest {
protected:
    std::vector<FRGBA> Blank(int n, float alpha) {
        return std::vector<FRGBA>(size_t(n), FRGBA{0.3f, 0.4f, 0.5f, alpha});
    }
};

TEST_F(MeshPaintTest, StrokeRecords) {
    const Mint m = app->NewMesh();
    EXPECT_EQ(app->StartStroke(m, 1, 0.1, 0.5, 1), 0);
    app->AddToStroke(m, PoinT(0.1, 0.1));
    app->AddToStroke(m, PoinT(0.2, 0.1));
    EXPECT_EQ(app->StartStroke(m, -1, 0.1, 0.5, 0), 1);
    for (int i = 0; i < 3; i++) EXPECT_EQ(app->AddToStroke(m, PoinT(0.5, 0.1 * i)), 1);
    StrokeHeader h;
    app->GetStrokeHeader(m, 1, h);
    EXPECT_EQ(h.start, 2);
    EXPECT_EQ(h.cnt, 3);
    EXPECT_FLOAT_EQ(h.dens, -1);
    EXPECT_EQ(app->IdentifyStroke(m, 4), 1);
    EXPECT_EQ(app->IdentifyStroke(m, 5), -1);
    app->DeleteStrokePos(m, 0);
    app->GetStrokeHeader(m, 0, h);
    EXPECT_EQ(h.cnt, 1);
    app->GetStrokeHeader(m, 1, h);
    EXPECT_EQ(h.start, 1);
    app->DeleteStroke(m, 0);
    EXPECT_EQ(app->NStroke(m), 1);
    EXPECT_EQ(app->NStrokePos(m), 3);
    app->GetStrokeHeader(m, 0, h);
    EXPECT_EQ(h.start, 0);
    PoinT p;
    app->GetStrokePos(m, 2, p);
    EXPECT_DOUBLE_EQ(p.y, 0.2);
    app->DeleteAllStrokes(m);
    EXPECT_EQ(app->NStroke(m), 0);
    EXPECT_EQ(app->NStrokePos(m), 0);
}

// A lone position paints a round spot: full strength to sharp x r, then a
// linear fall to 0 at r. A second pass at density 0.5 gives 0.75.
TEST_F(MeshPaintTest, SpotProfileAndRepeatedDensity) {
    const Mint m = app->NewMesh();
    const int w = 41, h = 41;
    app->StartStroke(m, 0.5, 0.25, 0.5, 1);  // r = 10.25 texels
    app->AddToStroke(m, PoinT(0.5, 0.5));    // texel (20, 20)
    std::vector<FRGBA> t = Blank(w * h, 0);
    app->Paint(m, t.data(), w, h, 0);
    EXPECT_FLOAT_EQ(t[20 * w + 20].a, 0.5f);
    app->Paint(m, t.data(), w, h, 1);
    EXPECT_FLOAT_EQ(t[20 * w + 20].a, 0.75f);
    const double r = 10.25;
    for (int x = 20; x < w; x++) {
        const double d = x - 20, q = d / r;
        const double s = q <= 0.5 ? 1 : (q < 1 ? (1 - q) / 0.5 : 0);
        const double once = 0.5 * s, want = once + (1 - once) * once;
        EXPECT_NEAR(t[20 * w + x].a, want, 1e-5) << x;
    }
    EXPECT_FLOAT_EQ(t[20 * w + 20].r, 0.3f);
    // Erasing at full strength clears.
    app->StartStroke(m, -1, 0.25, 0.5, 0);
    app->AddToStroke(m, PoinT(0.5, 0.5));
    app->Paint(m, t.data(), w, h, 1);
    EXPECT_EQ(t[20 * w + 20].a, 0);
    EXPECT_EQ(t[20 * w + 24].a, 0);
    // A position at (1, 1) is the last texel.
    std::vector<FRGBA> c = Blank(w * h, 0);
    app->DeleteAllStrokes(m);
    app->Paint(m, c.data(), w, h, 1);  // no strokes: nothing
    EXPECT_EQ(c[0].a, 0);
    app->StartStroke(m, 1, 0.01, 0.9, 1);
    app->AddToStroke(m, PoinT(1, 1));
    app->Paint(m, c.data(), w, h, 0);
    EXPECT_EQ(c[size_t(w * h - 1)].a, 1);
    EXPECT_EQ(c[size_t(w * h - 3)].a, 0);
}

// A closed stroke fills its polygon however large; the open stroke along
// the same points paints only a band of width 2r.
TEST_F(MeshPaintTest, ClosedStrokeFillsItsPolygon) {
    const int w = 100, h = 80;
    const PoinT poly[] = {{0.1, 0.1}, {0.9, 0.15}, {0.7, 0.9}, {0.2, 0.7}, {0.1, 0.1}};
    for (int kind : {0, 1})
        for (int closed : {1, 0}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " closed " + std::to_string(closed));
            const Mint m = app->NewMesh();
            app->StartStroke(m, 1, 0.02, 0.5, kind);
            for (int i = 0; i < 4 + closed; i++) app->AddToStroke(m, poly[i]);
            std::vector<FRGBA> t = Blank(w * h, 0);
            app->Paint(m, t.data(), w, h, 0);
            // Texel (50, 40) is deep inside, texel (2, 70) outside.
            EXPECT_EQ(t[40 * w + 50].a, closed ? 1.0f : 0.0f);
            EXPECT_EQ(t[70 * w + 2].a, 0);
            if (kind == 1 && closed) {
                std::vector<PoinT> px;
                for (const PoinT& p : poly) px.push_back(PoinT(p.x * (w - 1), p.y * (h - 1)));
                int inside = 0;
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++)
                        if (wn_PnPoly(PoinT(x, y), px.data(), 4)) {
                            inside++;
                            EXPECT_EQ(t[size_t(y * w + x)].a, 1) << x << "," << y;
                        }
                EXPECT_GT(inside, 2000);
            }
        }
}

TEST_F(MeshPaintTest, SameAlphaOnAnyThreadCount) {
    const int w = 200, h = 150;
    const Mint m = app->NewMesh();
    const PoinT pts[] = {{0.1, 0.2}, {0.8, 0.1}, {0.6, 0.9}, {0.1, 0.2}};
    app->StartStroke(m, 0.7, 0.05, 0.3, 1);
    for (const PoinT& p : pts) app->AddToStroke(m, p);
    app->StartStroke(m, -0.6, 0.08, 0.2, 0);
    for (const PoinT& p : {PoinT(0, 0.5), PoinT(0.5, 0.6), PoinT(1, 0.4)}) app->AddToStroke(m, p);
    std::vector<std::vector<FRGBA>> out;
    for (int threads : {0, 1, 8}) {
        corvex::test::PoolScope pool(threads);
        std::vector<FRGBA> t = Blank(w * h, 0.25f);
        app->Paint(m, t.data(), w, h, 0);
        out.push_back(t);
    }
    for (size_t k = 1; k < out.size(); k++)
        EXPECT_EQ(std::memcmp(out[0].data(), out[k].data(), out[0].size() * sizeof(FRGBA)), 0) << k;
}

// Strokes from a hostile scene file: positions that are not numbers or lie
// far away, radii from nothing to huge, stretches outside the list.
TEST_F(MeshPaintTest, HostileStrokesPaintBoundedOrNothing) {
    const int w = 64, h = 64;
    const Mint m = app->NewMesh();
    const double nan = std::nan("");
    app->StartStroke(m, 1, 0.1, 0.5, 1);
    for (const PoinT& p : {PoinT(nan, 0.5), PoinT(1e300, -1e300), PoinT(0.5, 0.5)}) app->AddToStroke(m, p);
    app->StartStroke(m, 1, 1e30, 0.5, 0);
    app->AddToStroke(m, PoinT(0.5, 0.5));
    app->AddToStroke(m, PoinT(-1e20, 3));
    app->StartStroke(m, 1, 1e-30, 0.5, 1);
    app->AddToStroke(m, PoinT(-1e9, -1e9));
    app->AddToStroke(m, PoinT(1e9, 1e9));
    app->StartStroke(m, 1, nan, nan, 0);
    app->AddToStroke(m, PoinT(0.2, 0.2));
    StrokeHeader odd;
    std::memset(&odd, 0, sizeof odd);
    odd.dens = 1, odd.sz = 0.1f, odd.start = 1000000, odd.cnt = 5, odd.keyt = 1;
    app->SetStrokeHeader(m, app->NStroke(m), odd);
    odd.start = -5, odd.cnt = 2000000000;
    app->SetStrokeHeader(m, app->NStroke(m), odd);
    std::vector<FRGBA> t = Blank(w * h, 0);
    app->Paint(m, t.data(), w, h, 0);
    for (const FRGBA& c : t) {
        ASSERT_TRUE(c.a >= 0 && c.a <= 1) << c.a;
        ASSERT_EQ(c.r, 0.3f);
    }
}

}  // namespace

namespace {

// A mesh that does not create its texture cannot be extracted: the run says
// so (0). Over all meshes, with none creating, there is nothing to do and the
// run finishes (1). Neither leaves a transaction open or changes anything.
TEST_F(MeshTextureTest, CancellableRunReportsWhatItDid) {
    const Mint m = app->NewMesh();
    app->SetMeshName(m, "Wall");
    const int64_t before = app->Size();
    EXPECT_EQ(app->ComputeCancelableTexture(nullptr, m), 0);
    EXPECT_EQ(app->ComputeCancelableTexture(nullptr, -1), 1);
    EXPECT_EQ(app->transState, 0);
    EXPECT_EQ(app->Size(), before);
    EXPECT_EQ(app->backgroundWork.load(), 0);
}

}  // namespace
