// The engine scene of a host request and its host-fed shot: one scene at a
// time, the shot's settings from the clip, the frames the host's callback
// fills, and the periodic relay timer.

#include "engine/api/cvx_scene.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/instance_lending.h"
#include "engine/api/solver_frame_reader.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/reader.h"
#include "engine/platform/files.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/host_scene.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/test_windows.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

using corvex::test::TestWindows;
using CorvexLib::CvxScene;
using CorvexLib::FillVideoFrameRequest;
using CorvexLib::OptionalShotMetadata;
using CorvexLib::VideoProperties;

// Leaves the block as the engine made it.
CorvexLib::FrameCallback Blank() {
    return [](int, FillVideoFrameRequest r) { return r.pixels != nullptr; };
}

class HostShotTest : public HostSceneTest {
protected:
    // Opens a clip of the given geometry; the shot of the scene's camera.
    ShInt Open(const VideoProperties& v, CorvexLib::FrameCallback cb = Blank()) {
        OptionalShotMetadata meta;
        opened = scene->fileNew(*NewHostReader(v, std::move(cb)), false, meta);
        hadAlpha = meta && meta->hasAlpha;
        return scene->cvxi->GetObjShot(scene->cam());
    }
    // The first byte of frame 2's pixel (3, 7) in shot s; -1 for no frame.
    int LevelAt(ShInt s) {
        ImgBuffer* frame = scene->cvxi->BorrowImage(s, 2, 0);
        if (!frame) return -1;
        unsigned char px[3];
        frame->GetPix(3, 7, 1, px);
        frame->OptRelease();
        return px[0];
    }
    bool opened = false;
    bool hadAlpha = false;
};

using HostScene = HostInstanceTest;

TEST_F(HostScene, SecondSceneFailsUntilTheFirstIsGone) {
    {
        CvxScene first(instance, {});
        ASSERT_NE(first.cvxi, nullptr);
        EXPECT_TRUE(CorvexLib::InstanceLending::lent(*instance));
        std::vector<std::pair<CorvexLib::ErrorCode, std::string>> heard;
        try {
            CvxScene second(instance, [&](CorvexLib::ErrorCode code, const std::string& text) {
                heard.emplace_back(code, text);
            });
            FAIL() << "a second scene got the engine object";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Can't access corvex object.");
        }
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].first, CorvexLib::GeneralError);
        EXPECT_EQ(heard[0].second.rfind("Can't access corvex object: another request holds the engine", 0),
                  0u);
        EXPECT_NE(first.cvxi, nullptr);
    }
    EXPECT_FALSE(CorvexLib::InstanceLending::lent(*instance));
    CvxScene again(instance, {});
    EXPECT_NE(again.cvxi, nullptr);
}

// Scenes made on many threads at once: never two at the same time, and each
// thread gets its turn once the holder is gone.
TEST_F(HostScene, ScenesOnManyThreadsNeverOverlap) {
    std::atomic<int> holders{0}, most{0}, made{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++)
        threads.emplace_back([&] {
            for (int k = 0; k < 20; k++) {
                try {
                    CvxScene s(instance, {});
                    const int now = ++holders;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    --holders;
                    ++made;
                } catch (const std::runtime_error&) {
                    ++refused;
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_GT(made.load(), 0);
    EXPECT_EQ(made.load() + refused.load(), 160);
    EXPECT_FALSE(CorvexLib::InstanceLending::lent(*instance));
}

TEST_F(HostScene, DefaultSceneRefusesEverything) {
    CvxScene none;
    EXPECT_FALSE(none.cancelled());
    EXPECT_FALSE(none.fileClose());
    SolverFrameReader reader;
    OptionalShotMetadata meta;
    EXPECT_FALSE(none.fileNew(reader, false, meta));  // the reader stays the caller's
    EXPECT_FALSE(meta.has_value());
}

TEST_F(HostShotTest, CancelledLatchesTheStopRequest) {
    EXPECT_FALSE(scene->cancelled());
    scene->cvxi->solveCancel = 1;
    EXPECT_TRUE(scene->cancelled());
    scene->cvxi->solveCancel = 0;
    EXPECT_TRUE(scene->cancelled());
}

// The shot's frame range, rate and aspects from the clip's geometry.
TEST_F(HostShotTest, ShotSettingsFollowTheClip) {
    struct Case {
        int w, h;
        double refAspect;
        double pixelAspect = 1;  // the host's word for its pixels
    } cases[] = {
        {1440, 1080, 16.0 / 9.0},  // anamorphic HD: the pixels are 4/3 wide
        {720, 486, 4.0 / 3.0},     // any 720-wide standard-definition frame
        {720, 576, 4.0 / 3.0},
        {1920, 1080, 1920.0 / 1080.0},  // else the reader's own aspect
        {4096, 2048, 2.0},
        {641, 479, 641.0 / 479.0},
        // A pixel aspect the host gives is the picture's, over any guess.
        {1920, 1080, 2 * 1920.0 / 1080.0, 2.0},
        {1440, 1080, 16.0 / 9.0, 4.0 / 3.0},
        {720, 480, 1.2 * 720.0 / 480.0, 1.2},  // wide-screen standard definition, not 4/3
        {720, 480, 0.9 * 720.0 / 480.0, 0.9},
        {640, 480, 0.9 * 640.0 / 480.0, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " pixel aspect " +
                     std::to_string(c.pixelAspect));
        VideoProperties v = HostClip(c.w, c.h, 7);
        v.pixelAspect = c.pixelAspect;
        const ShInt s = Open(v);
        ASSERT_TRUE(opened);
        CvxI& app = *scene->cvxi;
        EXPECT_EQ(app.GetShotStart(s), 0);
        EXPECT_EQ(app.GetShotEnd(s), 6);
        EXPECT_EQ(app.GetShotFrameCount(s), 7);
        EXPECT_EQ(app.GetShotRate(s), PrefD(327));
        EXPECT_DOUBLE_EQ(app.GetShotRefAspect(s), c.refAspect);
        if (c.pixelAspect != 1) EXPECT_NEAR(app.GetShotPixAspect(s), c.pixelAspect, 1e-12);
        // The start-up's preferences: never squeezed, never taken for 360VR.
        EXPECT_EQ(app.GetShotSqueeze(s), 1.0);
        EXPECT_EQ(app.GetShotPreVRMode(s), 0);
        EXPECT_EQ(app.GetShotReaderType(s), kReaderTypeHostFed);
        RString name;
        app.GetShotName(s, name);
        EXPECT_STREQ(name, "host_clip");
        EXPECT_FALSE(hadAlpha);
        // The new scene's full-frame spline follows the clip's aspect, wider
        // than its own or not.
        EXPECT_EQ(app.IsDefaultSpline(s), 1);
        EXPECT_NEAR(app.GetSplinePtPos(app.SplRef(s, 0), 2, 0, 0).x, app.GetShotAspect(s), 1e-5);
    }
}

// The squeeze and 360VR questions of a new scene's shot: only a real answer
// is kept as the preference; without one (no box shown) nothing is applied
// and the next shot asks again.
TEST_F(HostShotTest, SqueezeAndVRQuestionsKeepOnlyRealAnswers) {
    struct Case {
        int w, h;
        std::vector<int> answers;
        int asked;
        double squeeze;
        int vr, squeezePref, vrPref;
    } cases[] = {
        {1440, 1080, {}, 1, 1.0, 0, -1, -1},       {1440, 1080, {7}, 1, 1.0, 0, 0, -1},
        {1440, 1080, {6}, 1, 4.0 / 3.0, 0, 1, -1}, {4096, 2048, {}, 1, 1.0, 0, -1, -1},
        {4096, 2048, {6}, 1, 1.0, 1, -1, 1},       {4096, 2048, {7}, 1, 1.0, 0, -1, 0},
        {1920, 1080, {}, 0, 1.0, 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " answers " +
                     std::to_string(c.answers.size()));
        SetPrefI(496, -1);
        SetPrefI(344, -1);
        TestWindows windows;
        windows.boxAnswers.assign(c.answers.begin(), c.answers.end());
        const ShInt s = Open(HostClip(c.w, c.h, 3));
        ASSERT_TRUE(opened);
        CvxI& app = *scene->cvxi;
        EXPECT_EQ(int(windows.boxTexts.size()), c.asked);
        EXPECT_NEAR(app.GetShotSqueeze(s), c.squeeze, 1e-12);
        EXPECT_EQ(app.GetShotPreVRMode(s), c.vr);
        EXPECT_EQ(PrefI(496), c.squeezePref);
        EXPECT_EQ(PrefI(344), c.vrPref);
    }
    // The library's own window layer shows no box: the questions stay open.
    SetPrefI(496, -1);
    const ShInt s = Open(HostClip(1440, 1080, 3));
    ASSERT_TRUE(opened);
    EXPECT_EQ(PrefI(496), -1);
    EXPECT_EQ(scene->cvxi->GetShotSqueeze(s), 1.0);
}

TEST_F(HostShotTest, AnamorphicHDHasFourThirdsPixels) {
    const ShInt s = Open(HostClip(1440, 1080, 3));
    ASSERT_TRUE(opened);
    CvxI& app = *scene->cvxi;
    EXPECT_DOUBLE_EQ(app.GetShotRefAspect(s) / 1440 * 1080, 4.0 / 3.0);
}

TEST_F(HostShotTest, FailedFirstFrameLeavesAnEmptyScene) {
    std::atomic<int> calls{0};
    const ShInt s = Open(HostClip(64, 48, 5), [&](int, FillVideoFrameRequest) {
        ++calls;
        return false;
    });
    EXPECT_FALSE(opened);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_NE(scene->cvxi->GetShotReaderType(s), kReaderTypeHostFed);
    EXPECT_TRUE(CachedReaders().empty() || CachedReaders()[0]->Type() != kReaderTypeHostFed);
}

TEST_F(HostShotTest, ClipWithAlphaIsNoted) {
    Open(HostClip(32, 16, 2, 1), [](int, FillVideoFrameRequest r) {
        if (!r.alpha || !r.wantAlpha) return false;
        std::memset(r.alpha, 200, 32 * 16);
        return true;
    });
    EXPECT_TRUE(opened);
    EXPECT_TRUE(hadAlpha);
}

// Closing the scene takes the host-fed reader out of the reader cache: it
// would answer for any file name and call a host that has moved on.
TEST_F(HostShotTest, ClosingForgetsTheHostFedReader) {
    Open(HostClip(32, 16, 2));
    ASSERT_TRUE(opened);
    ImgBuffer* frame = scene->cvxi->BorrowImage(scene->cvxi->GetObjShot(scene->cam()), 1, 0);
    ASSERT_NE(frame, nullptr);
    frame->OptRelease();
    EXPECT_TRUE(scene->fileClose());
    for (Reader* r : CachedReaders()) EXPECT_NE(r->Type(), kReaderTypeHostFed);
    RString other("no_such_file.dpx");
    Reader* r = OpenReader(other);
    EXPECT_NE(r->Type(), kReaderTypeHostFed);
    delete r;
}

// A second clip opened in the same scene is read from its own host.
TEST_F(HostShotTest, ReopeningFeedsFromTheNewHost) {
    auto level = [](int v) {
        return [v](int, FillVideoFrameRequest r) {
            if (!r.pixels) return false;
            std::memset(r.pixels, v, 12 * 8);  // 4 x 8 pixels: rows of 12 bytes
            return true;
        };
    };
    for (int v : {40, 90}) {
        SCOPED_TRACE(v);
        const ShInt s = Open(HostClip(4, 8, 3), level(v));
        ASSERT_TRUE(opened);
        EXPECT_EQ(LevelAt(s), v);
        // The shot holds its reader; no earlier host's reader waits in the cache.
        for (Reader* r : CachedReaders()) EXPECT_NE(r->Type(), kReaderTypeHostFed);
    }
}

// Two host clips of one geometry under a name that is no file (a clip the
// host renders): with a disk cache folder set, nothing tells one clip's
// cached frames from the other's, so the second must be read from its host.
TEST_F(HostShotTest, ClipsWithoutAFileShareNoDiskCache) {
    TempDir dir;
    const std::string folder = dir.file("cache");
    ASSERT_TRUE(CreateDirectory(folder.c_str(), nullptr));
    // The instance's preferences outlive the test, whatever way it ends.
    struct DiskCacheOn {
        explicit DiskCacheOn(const std::string& folder) : keptMin(PrefD(192)) {
            prefs->GetRS(keptFolder, kPrefFolders, 9);
            Set(folder.c_str(), 0);  // cache shots of any size
        }
        ~DiskCacheOn() { Set(keptFolder, keptMin); }
        void Set(const char* folder, double least) {
            UndoSuspender quiet(prefs);
            prefs->SetS(folder, kPrefFolders, 9);
            SetPrefD(192, least);
        }
        RString keptFolder;
        double keptMin;
    } on(folder);
    for (int v : {40, 90}) {
        SCOPED_TRACE(v);
        const ShInt s = Open(HostClip(4, 8, 3), [v](int, FillVideoFrameRequest r) {
            if (!r.pixels) return false;
            std::memset(r.pixels, v, 12 * 8);
            return true;
        });
        ASSERT_TRUE(opened);
        EXPECT_EQ(LevelAt(s), v);
        EXPECT_TRUE(scene->fileClose());
    }
}

// ---- The reader itself ----

// The host's block: 8-bit blue, green, red, rows padded to 4 bytes, bottom row first.
uint8_t Pattern(int x, int y, int c) { return uint8_t(x * 7 + y * 13 + c * 50); }

CorvexLib::FrameCallback Painter(int width, int height) {
    return [width, height](int frame, FillVideoFrameRequest r) {
        if (!r.pixels) return false;
        const size_t row = (size_t(width) * 3 + 3) & ~size_t(3);
        for (int k = 0; k < height; k++)
            for (int x = 0; x < width; x++)
                for (int c = 0; c < 3; c++)
                    r.pixels[size_t(k) * row + size_t(x) * 3 + c] =
                        uint8_t(Pattern(x, height - 1 - k, c) + frame);
        return true;
    };
}

TEST(HostFrameReader, AnswersForAnyFileAndTheClipsGeometry) {
    SolverFrameReader r(nullptr, HostClip(1440, 1080, 12), false, false);
    EXPECT_EQ(r.SameFile(RString("anything")), 1);
    EXPECT_EQ(r.VerifyMark(), 1);
    RString n("x");
    EXPECT_EQ(r.Open(n), 1);
    EXPECT_EQ(r.Wid(), 1440);
    EXPECT_EQ(r.Hei(), 1080);
    EXPECT_EQ(r.Rate(), 0.0);
    EXPECT_DOUBLE_EQ(r.Aspect(), 1440.0 / 1080.0);
    EXPECT_EQ(r.Len(), 12);
    EXPECT_EQ(r.Type(), 'q');
    EXPECT_EQ(r.Threadable(), 0);
    EXPECT_EQ(r.ImageName(3), nullptr);
    EXPECT_EQ(r.SuggStart(), 0);
    SolverFrameReader parallel(nullptr, HostClip(8, 8, 1), false, true);
    EXPECT_EQ(parallel.Threadable(), 1);
}

// However many threads read at once, the host's callback runs at most
// callLimit times at once (the pool's thread count; 1 without parallel
// reads), a throwing call included.
TEST(HostFrameReader, CallsAtOnceStayWithinTheLimit) {
    for (const auto& [parallel, limit] : {std::pair<bool, int>{true, 1}, {true, 3}, {false, 4}}) {
        SCOPED_TRACE(limit);
        std::atomic<int> inside{0}, most{0}, calls{0};
        SolverFrameReader r(
            [&](int f, FillVideoFrameRequest) {
                const int now = ++inside;
                for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --inside;
                if (++calls % 5 == 0) throw std::runtime_error("no frame " + std::to_string(f));
                return true;
            },
            HostClip(8, 8, 40), false, parallel);
        r.callLimit = parallel ? limit : 1;
        std::vector<std::thread> readers;
        for (int t = 0; t < 8; t++)
            readers.emplace_back([&r, t] {
                for (int f = t; f < 40; f += 8) {
                    ReaderControl rc;
                    if (ImgBuffer* img = r.GetImage(f, rc)) img->OptRelease();
                }
            });
        for (std::thread& t : readers) t.join();
        EXPECT_EQ(calls.load(), 40);
        EXPECT_EQ(r.mostCallsAtOnce(), most.load());
        EXPECT_LE(most.load(), parallel ? limit : 1);
        EXPECT_GE(most.load(), 1);
    }
}

// The request the host sees, and the same pixels at every depth: the 8-bit
// frame is filled in place, deeper ones through the 8-bit staging block.
TEST(HostFrameReader, EveryDepthReadsTheHostsPixels) {
    const int w = 7, h = 5;  // rows of 21 bytes: padded to 24
    struct Case {
        int depthCode, requestDepth;
    } cases[] = {{0, 0}, {1, 1}, {3, 2}, {2, 0}, {-1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depthCode);
        FillVideoFrameRequest seen;
        auto paint = Painter(w, h);
        SolverFrameReader r(
            [&](int f, FillVideoFrameRequest q) {
                seen = q;
                return paint(f, q);
            },
            HostClip(w, h, 3), false, true);
        ReaderControl rc;
        rc.depthCode = c.depthCode;
        rc.exposure = 1.5;
        ImgBuffer* img = r.GetImage(2, rc);
        ASSERT_NE(img, nullptr);
        EXPECT_NE(seen.pixels, nullptr);
        EXPECT_EQ(seen.alpha, nullptr);
        EXPECT_FALSE(seen.wantAlpha);
        EXPECT_EQ(seen.depth, c.requestDepth);
        EXPECT_EQ(seen.exposure, 1.5);
        EXPECT_EQ(seen.width, w);
        EXPECT_EQ(seen.height, h);
        EXPECT_EQ(seen.rowBytes, 24u);
        EXPECT_EQ(img->HasAlpha(), -1);
        for (int y = 0; y < h; y++) {
            unsigned char row[3 * w];
            img->GetPix(0, y, w, row);
            for (int x = 0; x < w; x++)
                for (int ch = 0; ch < 3; ch++) ASSERT_EQ(row[3 * x + ch], uint8_t(Pattern(x, y, ch) + 2));
        }
        img->OptRelease();
    }
}

TEST(HostFrameReader, AlphaPlaneFollowsTheClipAndTheRequest) {
    struct Case {
        int hasAlpha, wanted, mode;
    } cases[] = {{1, 1, 1}, {1, 0, 0}, {0, 1, -1}, {2, 1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hasAlpha * 10 + c.wanted);
        bool gotAlpha = false;
        SolverFrameReader r(
            [&](int, FillVideoFrameRequest q) {
                gotAlpha = q.alpha != nullptr;
                if (q.alpha) std::memset(q.alpha, 77, 4 * 3);
                return true;
            },
            HostClip(4, 3, 1, c.hasAlpha), false, true);
        ReaderControl rc;
        rc.alphaWanted = c.wanted;
        ImgBuffer* img = r.GetImage(0, rc);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->HasAlpha(), c.mode);
        EXPECT_EQ(gotAlpha, c.mode == 1);
        if (c.mode == 1) {
            EXPECT_EQ(img->GetAlphaData()[11], 77);
        }
        img->OptRelease();
    }
}

TEST(HostFrameReader, RefusesWhatNoFrameCanHold) {
    struct Case {
        int w, h;
    } cases[] = {{0, 10}, {10, 0}, {-4, 8}, {1 << 20, 1 << 20}, {2147483647, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        int calls = 0;
        SolverFrameReader r(
            [&](int, FillVideoFrameRequest) {
                ++calls;
                return true;
            },
            HostClip(c.w, c.h, 1), false, true);
        ReaderControl rc;
        EXPECT_EQ(r.GetImage(0, rc), nullptr);
        EXPECT_EQ(calls, 0);
    }
    CorvexLib::HostFrameLayout layout;
    EXPECT_TRUE(CorvexLib::hostFrameLayout(HostClip(7, 5, 1, 1), layout));
    EXPECT_EQ(layout.rowBytes, 24u);
    EXPECT_EQ(layout.pixelBytes, 120u);
    EXPECT_EQ(layout.alphaBytes, 35u);
}

TEST(HostFrameReader, CopyRefusesAMismatchedFrame) {
    CorvexLib::HostFrameLayout layout;
    ASSERT_TRUE(CorvexLib::hostFrameLayout(HostClip(6, 4, 1), layout));
    std::vector<uint8_t> block(layout.pixelBytes, 9);
    ImgBuffer* other = MakeRequestedBuffer(6, 5, 1, 0);
    EXPECT_FALSE(CorvexLib::copyHostPixels(layout, block.data(), block.size(), other));
    other->OptRelease();
    ImgBuffer* same = MakeRequestedBuffer(6, 4, 1, 0);
    EXPECT_FALSE(CorvexLib::copyHostPixels(layout, block.data(), block.size() - 1, same));
    EXPECT_TRUE(CorvexLib::copyHostPixels(layout, block.data(), block.size(), same));
    unsigned char px[3];
    same->GetPix(5, 3, 1, px);
    EXPECT_EQ(px[0], 9);
    same->OptRelease();
}

TEST(HostFrameReader, FailedCallbackFailsTheRead) {
    SolverFrameReader r([](int, FillVideoFrameRequest) { return false; }, HostClip(8, 8, 1), false, true);
    ReaderControl rc;
    EXPECT_EQ(r.GetImage(0, rc), nullptr);
    SolverFrameReader none(nullptr, HostClip(8, 8, 1), false, true);
    ImgBuffer* img = none.GetImage(0, rc);
    EXPECT_NE(img, nullptr);
    if (img) img->OptRelease();
}

TEST(HostFrameReader, DumpsEachFrameAsABitmap) {
    TempDir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    SolverFrameReader r(Painter(5, 3), HostClip(5, 3, 1), true, true);
    ReaderControl rc;
    ImgBuffer* img = r.GetImage(-12, rc);
    ASSERT_EQ(chdir(old), 0);
    ASSERT_NE(img, nullptr);
    img->OptRelease();
    const std::string bytes = ReadFile(dir.file("solver_image_-12.bmp"));
    ASSERT_GE(bytes.size(), 54u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    if (PythonHas({"PIL"})) {
        const std::string out = RunPython(
            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
            "print(im.size[0], im.size[1], *im.getpixel((4, 0)))\n",
            {dir.file("solver_image_-12.bmp")});
        // Pixel (4, 0) of frame -12: red is channel 2 of the engine's blue-green-red bytes.
        auto at = [](int c) { return int(uint8_t(Pattern(4, 0, c) - 12)); };
        char expect[64];
        std::snprintf(expect, sizeof expect, "5 3 %d %d %d\n", at(2), at(1), at(0));
        EXPECT_EQ(out, expect);
    }
}

// ---- Footage through the callback against the same frames from files ----

TEST_F(HostShotTest, FedFramesMatchTheSameFramesFromFiles) {
    CvxI& app = *scene->cvxi;
    shotkit::ShotKitOptions o = shotkit::OrbitShot(6, 30, 0);
    o.cameras[0].width = 160;
    shotkit::ShotTruth truth;
    std::string err;
    ASSERT_EQ(shotkit::BuildSyntheticShot(app, o, truth, &err), 1) << err;
    TempDir dir;
    shotkit::FootageOptions fo;
    fo.folder = dir.path();
    fo.noiseSigma = 2;
    shotkit::RenderedFootage footage;
    ASSERT_EQ(shotkit::RenderFootage(truth, fo, footage, &err), 1) << err;
    ASSERT_EQ(shotkit::AttachFootage(app, truth, fo, footage, &err), 1) << err;
    const ShInt fileShot = truth.cameras[0].shot;
    const int w = footage.width, h = footage.height, frames = footage.frames;
    std::vector<std::vector<unsigned char>> fromFiles;
    for (int f = 0; f < frames; f++) {
        ImgBuffer* img = app.BorrowImage(fileShot, f, 0);
        ASSERT_NE(img, nullptr);
        ASSERT_EQ(img->Wid(), w);
        std::vector<unsigned char> px(size_t(w) * h * 3);
        for (int y = 0; y < h; y++) img->GetPix(0, y, w, px.data() + size_t(y) * w * 3);
        fromFiles.push_back(std::move(px));
        img->OptRelease();
    }

    // The host renders each frame itself and hands over its block.
    shotkit::FootageRenderer renderer(truth, fo);
    ASSERT_EQ(renderer.Ok(&err), 1) << err;
    std::mutex lock;
    auto feed = [&](int f, FillVideoFrameRequest r) {
        std::lock_guard<std::mutex> hold(lock);
        ImgBuffer* img = renderer.RenderImage(f);
        if (!img || !r.pixels) return false;
        const size_t row = (size_t(w) * 3 + 3) & ~size_t(3);
        for (int y = 0; y < h; y++) img->GetPix(0, y, w, r.pixels + size_t(h - 1 - y) * row);
        img->OptRelease();
        return true;
    };
    const ShInt s = Open(HostClip(w, h, frames), feed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(app.GetShotReaderType(s), kReaderTypeHostFed);
    for (int f = 0; f < frames; f++) {
        SCOPED_TRACE(f);
        ImgBuffer* img = app.BorrowImage(s, f, 0);
        ASSERT_NE(img, nullptr);
        std::vector<unsigned char> px(size_t(w) * h * 3);
        for (int y = 0; y < h; y++) img->GetPix(0, y, w, px.data() + size_t(y) * w * 3);
        img->OptRelease();
        EXPECT_TRUE(px == fromFiles[size_t(f)]);
    }
}

// ---- The periodic relay ----

TEST(PeriodicTimer, CallsAtItsIntervalUntilStopped) {
    std::atomic<int> calls{0};
    {
        CorvexLib::PeriodicTimer t(0, [&] { ++calls; });
        while (calls.load() < 1000) std::this_thread::yield();
        t.stop();
        const int atStop = calls.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(calls.load(), atStop);
    }
    calls = 0;
    CorvexLib::PeriodicTimer slow(50, [&] { ++calls; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    slow.stop();
    EXPECT_EQ(calls.load(), 0);
}

TEST(HostHelpers, LowerCaseAndLocale) {
    std::string s = "MiXeD Case 123 \xC3\x84";
    CorvexLib::Helpers::toLower(s);
    EXPECT_EQ(s, "mixed case 123 \xC3\x84");
    EXPECT_EQ(CorvexLib::Helpers::setLocale(LC_NUMERIC, "C"), "C");
    EXPECT_EQ(CorvexLib::Helpers::setLocale(LC_NUMERIC, "no_such_locale.XYZ"), "");
    EXPECT_EQ(SnoopMessage(nullptr, 0, 0, 0, nullptr), 0);
}

}  // namespace
}  // namespace corvex::test
