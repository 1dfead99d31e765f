// Saving a shot's prepared frames as a numbered sequence: frames 10-19 of a
// shot over a BMP sequence become out_0001 ... out_0010, read back by
// ImageMagick with the source's size and pixels, inline and on the pool; a
// name without a writer fails with a message; an unreadable frame costs the
// inline save the rest and the pooled save only itself; cancelling writes
// nothing; the roto matte and the green-screen key are saved as a matte or
// an alpha; an interlaced shot names every second frame; the render settings
// are parsed into the output settings.
#include "engine/prep/save_sequence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/movie_output.h"
#include "engine/images/reader.h"
#include "engine/images/still_images.h"
#include "engine/mesh/fraggle_buffer.h"
#include "engine/mesh/mesh_access.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"
#include "engine/prep/resample_filters.h"
#include "engine/prep/tests/prep_test_images.h"
#include "engine/scene/camera_projector.h"
#include "engine/scene/shot_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/recording_log.h"
#include "testsupport/refused_mallocs.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::RecordingLog;
using corvex::test::RunCommand;
using corvex::test::TempDir;

bool HaveMagick() {
    return RunCommand("command -v convert >/dev/null && command -v identify >/dev/null") == 0;
}

std::string Numbered(const char* stem, int n, const char* ext) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s_%04d.%s", stem, n, ext);
    return buf;
}

constexpr int kW = 24, kH = 14, kFrames = 20;

class SaveSequenceTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        BuildAllFilters();
        FlushReaderCache();
        // Frames plate_0000 ... plate_0019, each its own random picture.
        for (int f = 0; f < kFrames; f++) {
            std::vector<unsigned char> bgr(size_t(kW) * kH * 3);
            for (auto& c : bgr) c = static_cast<unsigned char>(corvex::test::Rng()() & 255);
            ImgBuffer* b = MakeGenericImgBuffer(kW, kH, nullptr, 1);
            for (int y = 0; y < kH; y++) b->SetPix(0, y, kW, &bgr[size_t(y) * kW * 3]);
            ASSERT_EQ(WriteStillImage(dir.file(Numbered("plate", f, "bmp")).c_str(), b, nullptr, 1.0), 1);
            b->OptRelease();
            frames.push_back(bgr);
        }
        shot = 0;
        app->SetShotName(shot, dir.file(Numbered("plate", 0, "bmp")).c_str());
        app->SetShotFrameCount(shot, kFrames);
        app->SetShotStart(shot, 10);
        app->SetShotEnd(shot, 19);
        app->ReloadShots();
        before = loggia;
        loggia = &log;
    }
    void TearDown() override {
        app->solveCancel = 0;
        FlushReaderCache();
        FreshSceneTest::TearDown();
        // Only once the scene is gone: its frame workers read the log as they go.
        loggia = before;
    }
    OutputMovieSpec Spec(const char* name) {
        OutputMovieSpec spec;
        spec.fileName = dir.file(name).c_str();
        spec.shot = shot;
        spec.imageWidth = kW;
        spec.imageHeight = kH;
        spec.scene = app;
        return spec;
    }
    // ImageMagick's reading of a written frame against source frame f.
    void ExpectFrame(const std::string& path, int f) {
        const std::string& name = path;
        std::string size, rgb;
        ASSERT_EQ(RunCommand("identify -format '%w %h' '" + path + "'", &size), 0) << name;
        EXPECT_EQ(size, std::to_string(kW) + " " + std::to_string(kH)) << name;
        ASSERT_EQ(RunCommand("convert '" + path + "' -depth 8 rgb:-", &rgb), 0) << name;
        std::string want(frames[f].size(), '\0');
        for (size_t i = 0; i < want.size(); i += 3) {
            want[i] = char(frames[f][i + 2]);
            want[i + 1] = char(frames[f][i + 1]);
            want[i + 2] = char(frames[f][i]);
        }
        EXPECT_TRUE(rgb == want) << name << " does not hold frame " << f;
    }

    TempDir dir;
    ShInt shot = 0;
    std::vector<std::vector<unsigned char>> frames;
    RecordingLog log;
    Loggia* before = nullptr;
};

TEST_F(SaveSequenceTest, FramesTenToNineteenBecomeOutOneToTen) {
    if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
    for (int threads : {0, 8}) {
        TempDir out;
        std::unique_ptr<preptest::PoolScope> pool(threads ? new preptest::PoolScope(threads) : nullptr);
        ParallelServer* saved = task_server;
        if (!threads) task_server = nullptr;
        OutputMovieSpec spec = Spec("out_0001.tga");
        spec.fileName = (out.path() + "/out_0001.tga").c_str();
        app->progressFrame = -1;
        app->progressFraction = -1;
        EXPECT_EQ(SaveGyroSeqImp(*app, &spec), 1) << threads;
        task_server = saved;
        // The progress shows a frame of the shot and its share done; written
        // in order, the last frame and 9 of its 10 frames before it.
        EXPECT_GE(app->progressFrame.load(), 10) << threads;
        EXPECT_LE(app->progressFrame.load(), 19) << threads;
        if (!threads) {
            EXPECT_EQ(app->progressFrame.load(), 19);
            EXPECT_FLOAT_EQ(app->progressFraction.load(), 0.9f);
        }
        for (int k = 1; k <= 10; k++) ExpectFrame(out.path() + "/" + Numbered("out", k, "tga"), 9 + k);
        EXPECT_NE(RunCommand("test -e '" + out.path() + "/out_0011.tga'"), 0);
        EXPECT_NE(RunCommand("test -e '" + out.path() + "/out_0000.tga'"), 0);
    }
    EXPECT_TRUE(log.shown.empty());
}

TEST_F(SaveSequenceTest, NoWriterForTheExtensionFailsWithAMessage) {
    for (const char* name : {"out_0001.xyz", "out_0001"}) {
        OutputMovieSpec spec = Spec(name);
        EXPECT_EQ(SaveGyroSeqImp(*app, &spec), 0) << name;
        ASSERT_FALSE(log.shown.empty()) << name;
        EXPECT_EQ(log.shown.back(), "ERROR: No image writer for the file type of " + dir.file(name) + "!");
    }
    std::string listing;
    RunCommand("ls '" + dir.path() + "' | grep -c '^out_'", &listing);
    EXPECT_EQ(listing, "0\n");
}

// A frame that cannot be read stops the inline save there; on the pool only
// that frame is lost. Either way the save reports failure.
TEST_F(SaveSequenceTest, AnUnreadableFrameFailsTheSave) {
    corvex::test::WriteFile(dir.file(Numbered("plate", 14, "bmp")), "BM truncated");
    for (int threads : {0, 4}) {
        TempDir out;
        std::unique_ptr<preptest::PoolScope> pool(threads ? new preptest::PoolScope(threads) : nullptr);
        ParallelServer* saved = task_server;
        if (!threads) task_server = nullptr;
        OutputMovieSpec spec = Spec("x");
        spec.fileName = (out.path() + "/out_0001.bmp").c_str();
        // The frame workers' read-ahead may log the unreadable frame at any time.
        log.Clear();
        EXPECT_EQ(SaveGyroSeqImp(*app, &spec), 0);
        task_server = saved;
        EXPECT_FALSE(log.Lines().empty());
        for (int k = 1; k <= 10; k++) {
            const bool there =
                RunCommand("test -s '" + out.path() + "/" + Numbered("out", k, "bmp") + "'") == 0;
            const bool expected = threads ? k != 5 : k < 5;
            EXPECT_EQ(there, expected) << "out_" << k << " threads " << threads;
        }
    }
}

// Names are kept for frames 0 to the last: a shot ending at INT_MAX needs one
// more than an array holds, so the save fails as when memory runs out and
// writes nothing.
TEST_F(SaveSequenceTest, AShotEndingAtTheLastIntFailsWithAMessage) {
    app->SetShotStart(shot, INT_MAX - 2);
    app->SetShotEnd(shot, INT_MAX);
    OutputMovieSpec spec = Spec("out_0001.bmp");
    EXPECT_EQ(SaveGyroSeqImp(*app, &spec), 0);
    ASSERT_FALSE(log.shown.empty());
    EXPECT_EQ(log.shown.back(), "ERROR: Not enough memory to save the sequence!");
    EXPECT_NE(RunCommand("test -e '" + dir.file("out_0001.bmp") + "'"), 0);
}

TEST_F(SaveSequenceTest, CancelledSaveWritesNothing) {
    app->solveCancel = 1;
    OutputMovieSpec spec = Spec("out_0001.bmp");
    EXPECT_EQ(SaveGyroSeqImp(*app, &spec), 0);
    app->solveCancel = 0;
    EXPECT_NE(RunCommand("test -e '" + dir.file("out_0001.bmp") + "'"), 0);
}

// Without the green-screen key an alpha-only save writes the roto matte of
// the active object as grey pictures, and a picture without alpha of its own
// takes the matte as its alpha when the roto is more than the default
// spline; the output settings the save changed while writing read as before.
// A garbage spline over the left half of the image takes it from the camera.
TEST_F(SaveSequenceTest, WithoutTheKeyTheRotoMatteIsSavedAsThePictureOrTheAlpha) {
    if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
    app->SetShotScreenEnable(shot, 0);
    EXPECT_EQ(app->IsDefaultSpline(shot), 1);
    const PoinT a(-5, -5), b(0, 5);
    ASSERT_GE(app->NewSpline(shot, 2, &a, &b), 0);
    EXPECT_EQ(app->IsDefaultSpline(shot), 0);
    std::string want(size_t(kW) * kH, '\0');
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) want[size_t(y) * kW + x] = char(x < kW / 2 ? 0 : 255);

    OutputMovieSpec spec = Spec("matte_0001.bmp");
    spec.includeImages = 0;
    spec.includeAlpha = 1;
    ASSERT_EQ(SaveGyroSeqImp(*app, &spec), 1);
    EXPECT_EQ(spec.includeImages, 0);
    EXPECT_EQ(spec.includeAlpha, 1);
    EXPECT_EQ(spec.overlayMeshes, 0);
    for (int n = 1; n <= 10; n++) {
        std::string grey;
        const std::string path = dir.file(Numbered("matte", n, "bmp"));
        ASSERT_EQ(RunCommand("convert '" + path + "' -colorspace gray -depth 8 gray:-", &grey), 0) << path;
        EXPECT_TRUE(grey == want) << path << " is not the roto matte";
    }

    OutputMovieSpec keyed = Spec("roto_0001.tga");
    keyed.includeImages = 1;
    keyed.includeAlpha = 1;
    ASSERT_EQ(SaveGyroSeqImp(*app, &keyed), 1);
    for (int n = 1; n <= 10; n++) {
        std::string alpha;
        const std::string path = dir.file(Numbered("roto", n, "tga"));
        ASSERT_EQ(RunCommand("convert '" + path + "' -alpha extract -depth 8 gray:-", &alpha), 0) << path;
        EXPECT_TRUE(alpha == want) << path << " does not carry the roto matte as its alpha";
    }
    EXPECT_TRUE(log.shown.empty());
}

// A roto matte that cannot be made for want of memory for a spline's
// outline fails the save with a message: neither the matte pictures nor
// the alpha of the pictures are written without the spline. Large requests
// are refused from a range of sizes on while the save runs here; each save
// either fails so or writes the matte made with memory to spare.
TEST_F(SaveSequenceTest, AMatteWithoutMemoryFailsTheSave) {
    if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
    app->SetShotScreenEnable(shot, 0);
    // The left half of the image, drawn with many corners so that its
    // outline needs larger lists than most of the save.
    const Spline sp = app->NewSpline(shot, 0, nullptr, nullptr);
    app->SetSplinePtPos(sp, 1, 0, PoinT(1, 0), 1, 1);
    std::vector<PoinT> edge;
    for (int i = 0; i < 200; i++) edge.push_back({-5 + 5.0 * i / 200, -5});
    for (int i = 0; i < 200; i++) edge.push_back({0, -5 + 10.0 * i / 200});
    for (int i = 0; i < 200; i++) edge.push_back({-5.0 * i / 200, 5});
    for (int i = 0; i < 200; i++) edge.push_back({-5, 5 - 10.0 * i / 200});
    for (const PoinT& p : edge) {
        const int pt = app->AddSplinePt(sp);
        app->SetSplinePtCorner(sp, pt, 1);
        app->SetSplinePtPos(sp, pt, 0, p, 1, 0);
    }
    ASSERT_EQ(app->IsDefaultSpline(shot), 0);
    std::string want(size_t(kW) * kH, '\0');
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) want[size_t(y) * kW + x] = char(x < kW / 2 ? 0 : 255);
    struct Case {
        const char* name;
        int includeImages;
        const char* file;
        const char* extract;  // ImageMagick's way to the matte
    } cases[] = {
        {"matte pictures", 0, "matte_0001.bmp", "-colorspace gray"},
        {"matte as alpha", 1, "roto_0001.tga", "-alpha extract"},
    };
    ParallelServer* saved = task_server;
    task_server = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int failures = 0;
        for (size_t minBytes = 1 << 16; minBytes >= 4096; minBytes /= 2) {
            SCOPED_TRACE(testing::Message() << "requests of " << minBytes << " bytes on refused");
            TempDir out;
            OutputMovieSpec spec = Spec(c.file);
            spec.fileName = (out.path() + "/" + c.file).c_str();
            spec.includeImages = c.includeImages;
            spec.includeAlpha = 1;
            log.Clear();
            int ok;
            {
                corvex::test::RefusedReallocs shortOfMemory(minBytes);
                ok = SaveGyroSeqImp(*app, &spec);
            }
            if (!ok) {
                failures++;
                ASSERT_FALSE(log.shown.empty());
                EXPECT_EQ(log.shown.back(), "ERROR: Couldn't make the matte of a frame, aborting!");
                continue;
            }
            const std::string stem = std::string(c.file).substr(0, std::string(c.file).find('_'));
            const std::string ext = std::string(c.file).substr(std::string(c.file).rfind('.') + 1);
            for (int n = 1; n <= 10; n++) {
                std::string grey;
                const std::string path = out.path() + "/" + Numbered(stem.c_str(), n, ext.c_str());
                ASSERT_EQ(RunCommand("convert '" + path + "' " + c.extract + " -depth 8 gray:-", &grey), 0)
                    << path;
                EXPECT_TRUE(grey == want) << path << " is not the roto matte";
            }
        }
        EXPECT_GT(failures, 0);
    }
    task_server = saved;
}

// With the key on, the key of each prepared frame is saved: as the picture
// of an alpha-only save (grey, black on the screen), or as the alpha of a
// picture that has none. ImageMagick reads the files back.
TEST_F(SaveSequenceTest, GreenScreenKeyIsSavedAsTheMatteOrTheAlpha) {
    if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
    constexpr int kScreen = 9;  // columns of pure green on the left of every frame
    for (int f = 10; f < kFrames; f++) {
        ImgBuffer* b = MakeGenericImgBuffer(kW, kH, nullptr, 1);
        std::vector<unsigned char> bgr(size_t(kW) * 3);
        for (int y = 0; y < kH; y++) {
            for (int x = 0; x < kW; x++) {
                const bool screen = x < kScreen;
                bgr[size_t(x) * 3] = screen ? 0 : 128;
                bgr[size_t(x) * 3 + 1] = screen ? 255 : 128;
                bgr[size_t(x) * 3 + 2] = screen ? 0 : 128;
            }
            b->SetPix(0, y, kW, bgr.data());
        }
        ASSERT_EQ(WriteStillImage(dir.file(Numbered("plate", f, "bmp")).c_str(), b, nullptr, 1.0), 1);
        b->OptRelease();
    }
    FlushReaderCache();
    app->ReloadShots();
    app->SetShotScreenEnable(shot, 1);
    app->SetShotScreenRadius(shot, 0);  // the key of each pixel alone

    std::string want(size_t(kW) * kH, '\0');
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) want[size_t(y) * kW + x] = char(x < kScreen ? 0 : 255);

    OutputMovieSpec spec = Spec("matte_0001.bmp");
    spec.includeImages = 0;
    spec.includeAlpha = 1;
    ASSERT_EQ(SaveGyroSeqImp(*app, &spec), 1);
    EXPECT_EQ(spec.includeImages, 0);
    EXPECT_EQ(spec.includeAlpha, 1);
    for (int n = 1; n <= 10; n++) {
        std::string grey;
        const std::string path = dir.file(Numbered("matte", n, "bmp"));
        ASSERT_EQ(RunCommand("convert '" + path + "' -colorspace gray -depth 8 gray:-", &grey), 0) << path;
        EXPECT_TRUE(grey == want) << path << " is not the key";
    }

    OutputMovieSpec keyed = Spec("keyed_0001.tga");
    keyed.includeImages = 1;
    keyed.includeAlpha = 1;
    ASSERT_EQ(SaveGyroSeqImp(*app, &keyed), 1);
    for (int n = 1; n <= 10; n++) {
        std::string alpha;
        const std::string path = dir.file(Numbered("keyed", n, "tga"));
        ASSERT_EQ(RunCommand("convert '" + path + "' -alpha extract -depth 8 gray:-", &alpha), 0) << path;
        EXPECT_TRUE(alpha == want) << path << " does not carry the key as its alpha";
    }
}

TEST_F(SaveSequenceTest, InterlacedShotNamesEverySecondFrame) {
    app->SetShotIntlc(shot, 1);
    OutputMovieSpec spec = Spec("out_0001.bmp");
    BaseMovieOutput* writer = NewOutputer("bmp");
    ASSERT_NE(writer, nullptr);
    char first[] = "out_0001.bmp";
    {
        SaveSeqTask task(app, &spec, writer, first, 0);
        ASSERT_EQ(task.names.Count(), 20);
        for (int i = 0; i < 20; i++) {
            if (i < 10 || (i - 10) % 2) {
                EXPECT_EQ(task.names[i], nullptr) << i;
            } else {
                ASSERT_NE(task.names[i], nullptr) << i;
                EXPECT_STREQ(task.names[i], Numbered("out", 1 + (i - 10) / 2, "bmp").c_str());
            }
        }
    }
    delete writer;
}

TEST_F(SaveSequenceTest, OutputSettingsFromTheShot) {
    struct Case {
        const char* settings;
        const char* compression;
        int images, alpha, meshes;
        const char* extra;
        const char* wantCompression;
    };
    const Case cases[] = {
        {"", "", 1, 0, 0, "", "none"},
        {"imp: 0,1,0,<matte pass>", "rle", 0, 1, 0, "matte pass", "rle"},
        {"imp: 1,0,1,<>", "", 1, 0, 1, "", "none"},
        {"garbage", "", 1, 0, 0, "", "none"},
    };
    SetPrefS(300, "none");
    int w = 0, h = 0;
    app->GetDim(shot, w, h);
    app->SetShotRenderFile(shot, "/tmp/render_0001.dpx");
    for (const Case& c : cases) {
        app->SetShotRenderSettings(shot, c.settings);
        app->SetShotRenderCompression(shot, c.compression);
        OutputMovieSpec spec;
        RetrieveOutputSpec(*app, shot, spec);
        EXPECT_STREQ(spec.fileName, "/tmp/render_0001.dpx");
        EXPECT_STREQ(spec.compression, c.wantCompression) << c.settings;
        EXPECT_EQ(spec.includeImages, c.images) << c.settings;
        EXPECT_EQ(spec.includeAlpha, c.alpha) << c.settings;
        EXPECT_EQ(spec.overlayMeshes, c.meshes) << c.settings;
        EXPECT_STREQ(spec.extraName, c.extra) << c.settings;
        EXPECT_EQ(spec.shot, shot);
        EXPECT_EQ(spec.scene, app);
        EXPECT_EQ(spec.imageWidth, w);
        EXPECT_EQ(spec.imageHeight, h);
        EXPECT_DOUBLE_EQ(spec.pixelAspect, app->GetShotPixAspect(shot));
        EXPECT_DOUBLE_EQ(spec.rate, app->GetShotRate(shot));
    }
}

}  // namespace

namespace overlay {

// A w x h layer (twice the frame) as MeshOverlayTask reads it: bottom row
// first; (x, y) counted from the top.
struct Layer {
    Layer(int w, int h) : w(w), h(h), px(size_t(w) * h, 0) {}
    void Put(int x, int y, uint32_t c) { px[size_t(h - 1 - y) * w + x] = c; }
    int w, h;
    std::vector<uint32_t> px;
};

ImgBuffer* Frame(int w, int h, unsigned char b, unsigned char g, unsigned char r) {
    ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
    std::vector<unsigned char> row(size_t(w) * 3);
    for (int x = 0; x < w; x++) row[3 * x] = b, row[3 * x + 1] = g, row[3 * x + 2] = r;
    for (int y = 0; y < h; y++) img->SetPix(0, y, w, row.data());
    return img;
}

unsigned char At(ImgBuffer* img, int x, int y, int ch) {
    unsigned char p[3];
    img->GetPix(x, y, 1, p);
    return p[ch];
}

// Full cover replaces the colour; no cover leaves it; one centre sample at
// half alpha blends by 2 x 128 / 2550; the layer's last column is never
// sampled; with alpha, coverage and the input's alpha add up.
TEST(MeshOverlayTaskTest, BlendsTheNineSamplesByTheirAlpha) {
    const int w = 4, h = 3;
    Layer full(2 * w, 2 * h), none(2 * w, 2 * h), one(2 * w, 2 * h);
    for (int y = 0; y < 2 * h; y++)
        for (int x = 0; x < 2 * w; x++) full.Put(x, y, 0xFF102030);
    // Output pixel (1, 1) centres on layer column 2 and top row 3.
    one.Put(2, 3, 0x80FF0000);
    // Seen only by a pixel past the image's right edge.
    one.Put(2 * w - 1, 3, 0xFF00FF00);
    for (Layer* l : {&full, &none, &one}) {
        ImgBuffer* src = Frame(w, h, 40, 80, 120);
        ImgBuffer* out = MakeGenericImgBuffer(w, h, nullptr, 1);
        MeshOverlayTask(l->px.data(), l->w, nullptr, src, out, w, h).Run(0, h, 0);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int want[3] = {40, 80, 120};
                if (l == &full) want[0] = 0x30, want[1] = 0x20, want[2] = 0x10;
                if (l == &one && x == 1 && y == 1) {
                    const double cover = 256.0 / 2550;
                    want[0] = int(std::lround(40 * (1 - cover)));
                    want[1] = int(std::lround(80 * (1 - cover)));
                    want[2] = int(std::lround(120 * (1 - cover) + 256.0 * 255 / 2550));
                }
                for (int ch = 0; ch < 3; ch++) EXPECT_EQ(At(out, x, y, ch), want[ch]) << x << ", " << y;
            }
        src->OptRelease();
        out->OptRelease();
    }
    // With alpha planes: input alpha 0 under one half sample gives the
    // layer's colour at its coverage; input alpha 255 stays opaque.
    for (int in : {0, 255}) {
        ImgBuffer* src = Frame(w, h, 40, 80, 120);
        src->SetAlphaMode(1);
        std::vector<unsigned char> a(w, static_cast<unsigned char>(in));
        for (int y = 0; y < h; y++) src->SetAlpha(0, y, w, a.data());
        ImgBuffer* out = MakeGenericImgBuffer(w, h, nullptr, 1);
        out->SetAlphaMode(1);
        MeshOverlayTask(one.px.data(), one.w, nullptr, src, out, w, h).Run(0, h, 0);
        unsigned char got[w];
        out->GetAlpha(0, 1, w, got);
        const double cover = 256.0 / 2550;
        EXPECT_EQ(got[1], in ? 255 : int(std::lround(255 * cover)));
        EXPECT_EQ(got[0], in);
        if (!in) {
            EXPECT_EQ(At(out, 1, 1, 2), 255);  // 256 x 255 / (2550 cover)
        }
        src->OptRelease();
        out->OptRelease();
    }
}

double SegmentDistance(double px, double py, const IPoint& a, const IPoint& b) {
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

// A triangle 3 units in front of the shot's camera, shown, opaque, in
// 0x00336699; at gets its corners' pixels.
void TriangleAhead(CvxI* app, ShInt shot, IPoint* at) {
    const Pint camera = app->GetShotCamera(shot);
    Transform pose;
    pose.FromXYZ(Vector(0.1, 0.05, 0));
    pose.SetOffset(Vector(1, 2, 3));
    app->SetObjSeedTrans(camera, 10, pose, kKeySet, kPathCornerAll);
    app->CalcPathSpline(camera, 1, 0);
    app->SetObjSeedFOV(camera, 10, 1.0, kKeySet);
    app->CalcFOVSpline(camera, 1, 0);
    const Transform t = app->GetObjTrans(camera, 10);
    const Vector corners[3] = {Vector(-0.9, -0.3, -3) * t, Vector(0.8, -0.35, -3) * t,
                               Vector(0.1, 0.3, -3) * t};
    const Mint m = app->NewMesh();
    for (int i = 0; i < 3; i++) app->SetMeshVertex(m, i, corners[i]);
    app->SetMeshFace(m, 0, Face{7, 0, 1, 2});
    app->SetMeshBackFace(m, 1);
    app->SetMeshColor(m, 0x00336699);
    app->SetMeshShow(m, 1);
    app->SetMeshOpacity(m, 1.0);
    app->SetVF(16, 0);  // wireframes, not solid meshes
    Map3DShotView view(app, camera, 1);
    view.SetOverall(Transform(1.0), 10, camera);
    for (int i = 0; i < 3; i++) ASSERT_EQ(view.ToIP(corners[i], &at[i], nullptr), 1);
}

double EdgeDistance(int x, int y, const IPoint* at) {
    double d = 1e9;
    for (int e = 0; e < 3; e++) d = std::min(d, SegmentDistance(x, y, at[e], at[(e + 1) % 3]));
    return d;
}

// A triangle in front of the camera saved on black, with alpha: its edges
// show in the mesh's colour along the projected edges and nowhere else,
// and the alpha is the coverage.
TEST_F(SaveSequenceTest, MeshesAreDrawnOverBlackWithTheirCoverageAsAlpha) {
    if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
    IPoint at[3];
    TriangleAhead(app, shot, at);
    OutputMovieSpec spec = Spec("mesh_0001.tga");
    spec.includeImages = 0;
    spec.includeAlpha = 1;
    spec.overlayMeshes = 1;
    ASSERT_EQ(SaveGyroSeqImp(*app, &spec), 1) << (log.shown.empty() ? "" : log.shown.back());
    std::string rgba;
    const std::string path = dir.file(Numbered("mesh", 1, "tga"));
    ASSERT_EQ(RunCommand("convert '" + path + "' -depth 8 rgba:-", &rgba), 0) << path;
    ASSERT_EQ(rgba.size(), size_t(kW) * kH * 4);
    int lit = 0;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            const auto* p = reinterpret_cast<const unsigned char*>(&rgba[(size_t(y) * kW + x) * 4]);
            const double d = EdgeDistance(x, y, at);
            if (p[3] == 0) {
                EXPECT_EQ(p[0] | p[1] | p[2], 0) << x << ", " << y;
                EXPECT_GT(d, 0.4) << x << ", " << y;
                continue;
            }
            lit++;
            EXPECT_LT(d, 2.0) << x << ", " << y;
            // Over a transparent black frame the colour is the mesh's own and
            // the alpha its coverage.
            EXPECT_NEAR(p[0], 0x99, 1);
            EXPECT_NEAR(p[1], 0x66, 1);
            EXPECT_NEAR(p[2], 0x33, 1);
        }
    EXPECT_GT(lit, 20);
    // And every edge shows along its length.
    for (int e = 0; e < 3; e++)
        for (double t = 0.1; t < 0.95; t += 0.1) {
            const IPoint &a = at[e], &b = at[(e + 1) % 3];
            const double x = a.x + t * (b.x - a.x), y = a.y + t * (b.y - a.y);
            int near = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int u = int(std::lround(x)) + dx, v = int(std::lround(y)) + dy;
                    if (u >= 0 && v >= 0 && u < kW && v < kH) near += rgba[(size_t(v) * kW + u) * 4 + 3] != 0;
                }
            EXPECT_GT(near, 0) << "edge " << e << " at " << t;
        }
}

// Over the footage: pixels away from the edges are the frame's own; the
// ones on them move towards the mesh's colour.
TEST_F(SaveSequenceTest, MeshesAreDrawnOverTheFootage) {
    if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
    IPoint at[3];
    TriangleAhead(app, shot, at);
    OutputMovieSpec spec = Spec("over_0001.bmp");
    spec.includeImages = 1;
    spec.overlayMeshes = 1;
    ASSERT_EQ(SaveGyroSeqImp(*app, &spec), 1) << (log.shown.empty() ? "" : log.shown.back());
    for (int n : {1, 10}) {
        std::string rgb;
        const std::string path = dir.file(Numbered("over", n, "bmp"));
        ASSERT_EQ(RunCommand("convert '" + path + "' -depth 8 rgb:-", &rgb), 0) << path;
        ASSERT_EQ(rgb.size(), size_t(kW) * kH * 3);
        const std::vector<unsigned char>& bgr = frames[9 + n];
        int changed = 0;
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                const size_t i = (size_t(y) * kW + x) * 3;
                const bool same = (unsigned char)rgb[i] == bgr[i + 2] &&
                                  (unsigned char)rgb[i + 1] == bgr[i + 1] &&
                                  (unsigned char)rgb[i + 2] == bgr[i];
                if (EdgeDistance(x, y, at) > 2.0) {
                    EXPECT_TRUE(same) << x << ", " << y << " in " << path;
                }
                changed += !same;
            }
        EXPECT_GT(changed, 20) << path;
    }
}

// A layer of twice the frame must fit the rasterizer's 16-bit spans: a
// wider shot fails the save instead of writing frames without their meshes.
TEST_F(SaveSequenceTest, AFrameTooWideForTheMeshLayerFailsTheSave) {
    const int wide = 16400;
    ImgBuffer* b = MakeGenericImgBuffer(wide, 2, nullptr, 1);
    std::vector<unsigned char> row(size_t(wide) * 3, 90);
    for (int y = 0; y < 2; y++) b->SetPix(0, y, wide, row.data());
    ASSERT_EQ(WriteStillImage(dir.file("wide_0000.bmp").c_str(), b, nullptr, 1.0), 1);
    b->OptRelease();
    app->SetShotName(shot, dir.file("wide_0000.bmp").c_str());
    app->SetShotFrameCount(shot, 1);
    app->SetShotStart(shot, 0);
    app->SetShotEnd(shot, 0);
    app->ReloadShots();
    OutputMovieSpec spec = Spec("wide_out_0001.bmp");
    spec.imageWidth = wide;
    spec.imageHeight = 2;
    spec.includeImages = 1;
    spec.overlayMeshes = 1;
    EXPECT_EQ(SaveGyroSeqImp(*app, &spec), 0);
    EXPECT_TRUE(log.Shows("ERROR: The frames are too large to draw meshes over, aborting!"));
    EXPECT_NE(access(dir.file("wide_out_0001.bmp").c_str(), F_OK), 0);
}

// A mesh layer that finds no memory fails the save saying so, not that the
// frames are too large (they fit), and writes no frame without its meshes.
TEST_F(SaveSequenceTest, AMeshLayerWithoutMemoryFailsTheSaveSayingSo) {
    OutputMovieSpec spec = Spec("layer_0001.tga");
    spec.includeImages = 1;
    spec.overlayMeshes = 1;
    ParallelServer* saved = task_server;
    task_server = nullptr;
    int ok = 1;
    {
        // The layer's pixels (twice the frame each way, 4 bytes each) are the
        // first request of their size.
        corvex::test::RefusedMallocs shortOfMemory(size_t(4) * kW * kH * sizeof(uint32_t), 0);
        ok = SaveGyroSeqImp(*app, &spec);
        EXPECT_GT(shortOfMemory.Refused(), 0);
    }
    task_server = saved;
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(log.Shows("ERROR: Out of memory for the meshes' layer, aborting!"));
    EXPECT_FALSE(log.Shows("ERROR: The frames are too large to draw meshes over, aborting!"));
    EXPECT_NE(access(dir.file("layer_0001.tga").c_str(), F_OK), 0);
}

// A dense grid with vertex colours whose arrays find no memory: the save
// fails with the overlay's message, and writes every frame with the grid once
// memory is back. Before, the mesh cache's refusal left the grid out of
// frames saved as a success, a refused colour list threw out of the save and
// a refused chunk of the rasterizer's spans ended the process.
TEST_F(SaveSequenceTest, MeshesWithoutMemoryFailTheSave) {
    // The colour list is 360000 bytes, the vertices, faces and work arrays
    // more: above a chunk of the rasterizer's spans (327680 bytes), which
    // the grid's edges need many of.
    constexpr int kSide = 300;
    constexpr size_t kChunkBytes = sizeof(Fraggle) * FraggleBuffer::kChunkSpans;
    const Pint camera = app->GetShotCamera(shot);
    app->SetObjSeedTrans(camera, 10, Transform(1.0), kKeySet, kPathCornerAll);
    app->CalcPathSpline(camera, 1, 0);
    app->SetObjSeedFOV(camera, 10, 1.0, kKeySet);
    app->CalcFOVSpline(camera, 1, 0);
    const Mint m = app->NewMesh();
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            const int i = y * kSide + x;
            app->SetMeshVertex(m, i, Vector(-1 + 2.0 * x / (kSide - 1), -0.6 + 1.2 * y / (kSide - 1), -3));
            app->SetMeshVertexColor(m, i, (x * 2) | (y * 2) << 8 | 0x400000);
        }
    int f = 0;
    for (int y = 0; y + 1 < kSide; y++)
        for (int x = 0; x + 1 < kSide; x++) {
            const int i = y * kSide + x;
            app->SetMeshFace(m, f++, Face{7, i, i + 1, i + kSide + 1});
            app->SetMeshFace(m, f++, Face{7, i, i + kSide + 1, i + kSide});
        }
    app->CalcMeshBoundBox(m);
    app->SetMeshShow(m, 1);
    app->SetShowMeshVertices(m, 1);
    app->SetMeshOpacity(m, 1.0);
    app->SetVF(16, 0);  // wireframes, not solid meshes
    ASSERT_NE(app->MeshHasVertexColors(m), 0);
    auto save = [&](const TempDir& out, int& ok, bool& threw) {
        OutputMovieSpec spec = Spec("grid_0001.tga");
        spec.fileName = (out.path() + "/grid_0001.tga").c_str();
        spec.includeImages = 0;
        spec.includeAlpha = 1;
        spec.overlayMeshes = 1;
        log.Clear();
        threw = false;
        try {
            ok = SaveGyroSeqImp(*app, &spec);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
    };
    auto frame = [](const TempDir& out, int n) {
        std::FILE* file = std::fopen((out.path() + "/" + Numbered("grid", n, "tga")).c_str(), "rb");
        std::string bytes;
        if (!file) return bytes;
        char buf[4096];
        for (size_t got; (got = std::fread(buf, 1, sizeof buf, file)) > 0;) bytes.append(buf, got);
        std::fclose(file);
        return bytes;
    };
    ParallelServer* saved = task_server;
    task_server = nullptr;
    TempDir whole;
    int ok = 0;
    bool threw = false;
    app->FlushGMC(m);
    save(whole, ok, threw);
    ASSERT_EQ(ok, 1);
    // The grid drew something: a frame on black with its alpha.
    const std::string first = frame(whole, 1);
    ASSERT_GT(first.size(), size_t(kW) * kH * 4);
    TempDir empty;
    app->SetMeshShow(m, 0);
    save(empty, ok, threw);
    ASSERT_EQ(ok, 1);
    ASSERT_NE(frame(empty, 1), first);
    app->SetMeshShow(m, 1);
    struct Case {
        const char* what;
        size_t refusedFrom;
        int minFailures;
    } cases[] = {
        // The cache's vertices and faces, the projection's arrays and the colours.
        {"the mesh's arrays", kChunkBytes + 1, 4},
        // And every chunk of spans: more than one a row bucket.
        {"the mesh's arrays and the rasterizer's chunks", kChunkBytes, 4 + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int failures = 0, refused = 1, pass = 0;
        for (; refused > 0 && pass < 200; pass++) {
            SCOPED_TRACE(testing::Message() << pass << " large requests let through");
            TempDir out;
            app->FlushGMC(m);
            {
                corvex::test::RefusedMallocs shortOfMemory(c.refusedFrom, pass);
                save(out, ok, threw);
                refused = shortOfMemory.Refused();
            }
            ASSERT_FALSE(threw) << "the save threw std::bad_alloc";
            if (refused == 0) {
                EXPECT_EQ(ok, 1);
                for (int n = 1; n <= 10; n++) EXPECT_EQ(frame(out, n), first) << n;
                break;
            }
            failures++;
            EXPECT_EQ(ok, 0);
            EXPECT_TRUE(log.Shows("ERROR: Couldn't draw the meshes over a frame, aborting!"));
            // The frames before the one that failed are whole; none is written
            // without its grid, and none after it.
            int written = 0;
            while (written < 10 && frame(out, written + 1) == first) written++;
            EXPECT_LT(written, 10);
            for (int n = written + 1; n <= 10; n++) EXPECT_EQ(frame(out, n), "") << n;
        }
        EXPECT_EQ(refused, 0);
        EXPECT_GE(failures, c.minFailures);
    }
    task_server = saved;
}

}  // namespace overlay
