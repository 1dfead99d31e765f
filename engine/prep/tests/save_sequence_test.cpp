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

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/movie_output.h"
#include "engine/images/reader.h"
#include "engine/images/still_images.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/prefs.h"
#include "engine/prep/resample_filters.h"
#include "engine/prep/tests/prep_test_images.h"
#include "engine/scene/shot_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/recording_log.h"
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
        loggia = before;
        app->solveCancel = 0;
        FlushReaderCache();
        FreshSceneTest::TearDown();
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
        EXPECT_EQ(SaveGyroSeqImp(*app, &spec), 1) << threads;
        task_server = saved;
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
        log.shown.clear();
        EXPECT_EQ(SaveGyroSeqImp(*app, &spec), 0);
        task_server = saved;
        EXPECT_FALSE(log.shown.empty());
        for (int k = 1; k <= 10; k++) {
            const bool there =
                RunCommand("test -s '" + out.path() + "/" + Numbered("out", k, "bmp") + "'") == 0;
            const bool expected = threads ? k != 5 : k < 5;
            EXPECT_EQ(there, expected) << "out_" << k << " threads " << threads;
        }
    }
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
