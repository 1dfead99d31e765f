// Blip linking: the frame pairing (first frame, skipped frames), mutual
// matching with its radius, margin, object and type rules, the trimmed image
// velocity, the stereo cross index, cancellation, and hand-made footage of a
// known motion linked in every prediction mode, alike on any worker count,
// inside a whole-tree transaction and under recorded undo.

#include "engine/autotrack/linkage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/autotrack/areal_map.h"
#include "engine/autotrack/blip_access.h"
#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/areal_maps.h"
#include "testsupport/auto_track.h"
#include "testsupport/builtin_config_scope.h"
#include "testsupport/pool_scope.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/road.h"
#include "testsupport/sanitizer.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::PoolScope;

constexpr int kLkConf = ConfigCode("ltst");

Blip LkBlip(float u, float v, int type = kBlipSmallDark, int obj = 0) {
    Blip b = DefaultBlip();
    b.uv = FPoint(u, v);
    b.type = int16_t(type);
    b.size = 7;
    b.amplitude = 1000;
    b.obj = int16_t(obj);
    // Link fields that linking must overwrite (or, where it must not, keep).
    b.previous = 77;
    b.following = 77;
    return b;
}

class LinkageTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        config.DeleteConf(kLkConf);
        app->SetObjCoCoName(cam, kLkConf);
        app->progressStop = 0;
    }
    void TearDown() override {
        config.DeleteConf(kLkConf);
        app->progressStop = 0;
        FreshSceneTest::TearDown();
    }
    void Mode(int mest) { config.SetI(kLkConf, ConfigCode("mest"), mest); }
    void SetFrame(int frame, const std::vector<Blip>& blips, ShInt s = 0) {
        app->ResetBlips(s, frame);
        for (const Blip& b : blips) app->AddBlip(s, frame, b);
    }
    Blip At(int frame, int i, ShInt s = 0) {
        Blip b = DefaultBlip();
        app->GetBlip(s, frame, i, b);
        return b;
    }
    std::vector<int> Following(int frame) {
        std::vector<int> out;
        for (int i = 0; i < app->NBlip(0, frame); i++) out.push_back(At(frame, i).following);
        return out;
    }
    std::vector<int> Previous(int frame) {
        std::vector<int> out;
        for (int i = 0; i < app->NBlip(0, frame); i++) out.push_back(At(frame, i).previous);
        return out;
    }
    PoinT Velocity(int frame) {
        PoinT v;
        app->GetShotAvgImgVel(0, frame, v);
        return v;
    }
    // Every blip list and velocity of frames 0 .. last, as bytes.
    std::vector<unsigned char> Snapshot(int last) {
        std::vector<unsigned char> out;
        for (int f = 0; f <= last; f++) {
            for (int i = 0; i < app->NBlip(0, f); i++) {
                const Blip b = At(f, i);
                const auto* p = reinterpret_cast<const unsigned char*>(&b);
                out.insert(out.end(), p, p + sizeof b);
            }
            const PoinT v = Velocity(f);
            const auto* p = reinterpret_cast<const unsigned char*>(&v);
            out.insert(out.end(), p, p + sizeof v);
        }
        return out;
    }
};

TEST_F(LinkageTest, FirstFrameAndSkippedFrames) {
    Mode(0);
    const float step = 0.001f;
    for (int f = 0; f <= 5; f++)
        if (f != 2 && f != 3) SetFrame(f, {LkBlip(0.1f + step * f, 0.2f)});
    app->SetShotSkipFrame(0, 2, 1);
    app->SetShotSkipFrame(0, 3, 1);
    for (int threads : {0, 8}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        PoolScope pool(threads);
        for (int f : {0, 1, 4, 5}) SetFrame(f, {LkBlip(0.1f + step * f, 0.2f)});
        app->SetShotAvgImgVel(0, 0, PoinT(5, 5));
        EXPECT_EQ(app->LinkageInRange(0, 0, 5), 1);
        EXPECT_EQ(At(0, 0).previous, 77) << "the first frame has no previous frame: nothing written";
        EXPECT_EQ(Velocity(0).x, 0) << "and no velocity, the old one cleared";
        EXPECT_EQ(At(0, 0).following, 0);
        EXPECT_EQ(At(1, 0).previous, 0);
        EXPECT_EQ(At(1, 0).following, 0) << "frame 4 links back over the skipped frames to frame 1";
        EXPECT_EQ(At(4, 0).previous, 0);
        EXPECT_NEAR(Velocity(4).x, double(0.1f + 4 * step) - double(0.1f + step), 1e-7);
        EXPECT_EQ(At(5, 0).previous, 0);
        EXPECT_EQ(At(5, 0).following, 77);
    }
    EXPECT_EQ(app->Linkage(0, 10, 0, nullptr), 0) << "past the shot's end";
    EXPECT_EQ(app->Linkage(0, 0, 0, nullptr), 0);
}

// Frame 0 is the previous side, frame 1 the following side.
TEST_F(LinkageTest, MutualMatchingRules) {
    Mode(0);
    const float c = 0.0078125f, h = 0.0009765625f;  // exact: equal distances stay equal
    struct Case {
        const char* what;
        double radius, margin;
        std::vector<Blip> p, f;
        std::vector<int> forward;
    } cases[] = {
        {"equal distances with a margin", 1.0 / 36, 1.0 / 360,
         {LkBlip(c - h, 0), LkBlip(c + h, 0)}, {LkBlip(c, 0)}, {-1, -1}},
        {"equal distances without a margin: the first examined", 1.0 / 36, 0,
         {LkBlip(c - h, 0), LkBlip(c + h, 0)}, {LkBlip(c, 0)}, {0, -1}},
        {"partner exactly at the radius", 0.015625, 0, {LkBlip(0.25f, 0)}, {LkBlip(0.265625f, 0)}, {0}},
        {"partner beyond the radius", 0.015625, 0, {LkBlip(0.25f, 0)}, {LkBlip(0.2734375f, 0)}, {-1}},
        {"other object", 1.0 / 36, 0, {LkBlip(0.1f, 0, kBlipSmallDark, 0)},
         {LkBlip(0.1f, 0, kBlipSmallDark, 1)}, {-1}},
        {"incompatible types", 1.0 / 36, 0, {LkBlip(0.1f, 0, kBlipSmallDark)},
         {LkBlip(0.1f, 0, kBlipSmallBright)}, {-1}},
        {"big and small", 1.0 / 36, 0, {LkBlip(0.1f, 0, kBlipBigDark)}, {LkBlip(0.1f, 0, kBlipSmallDark)}, {-1}},
        {"type -1 finds any, but is not accepted back", 1.0 / 36, 0, {LkBlip(0.1f, 0, -1)},
         {LkBlip(0.1f, 0, kBlipSmallDark)}, {-1}},
        {"type -1 on both sides", 1.0 / 36, 0, {LkBlip(0.1f, 0, -1)}, {LkBlip(0.1f, 0, -1)}, {0}},
        {"matches are never revised", 1.0 / 36, 0, {LkBlip(0, 0), LkBlip(0.01f, 0)},
         {LkBlip(0.002f, 0), LkBlip(0.02f, 0)}, {0, -1}},
        {"a clear runner-up passes", 1.0 / 36, 1.0 / 360, {LkBlip(0, 0)},
         {LkBlip(0.002f, 0), LkBlip(0.02f, 0)}, {0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        app->SetShotSmallBlipMatch(0, k.radius);
        app->SetShotSmallBlipMargin(0, k.margin);
        SetFrame(0, k.p);
        SetFrame(1, k.f);
        int links = 0;
        for (int l : k.forward) links += l >= 0;
        EXPECT_EQ(app->Linkage(0, 1, 0, nullptr), links);
        EXPECT_EQ(Following(0), k.forward);
        std::vector<int> backward(k.f.size(), -1);
        for (size_t i = 0; i < k.forward.size(); i++)
            if (k.forward[i] >= 0) backward[k.forward[i]] = int(i);
        EXPECT_EQ(Previous(1), backward);
        for (size_t i = 0; i < k.p.size(); i++) EXPECT_EQ(At(0, int(i)).previous, 77) << "other fields kept";
        for (size_t j = 0; j < k.f.size(); j++) EXPECT_EQ(At(1, int(j)).following, 77);
    }
}

TEST_F(LinkageTest, VelocityIsAPlainMeanUpToSevenLinksThenTrimmed) {
    Mode(0);
    struct Case {
        std::vector<float> dx, dy;
        double wantX, wantY;
    } cases[] = {
        {{0.001f, 0.002f, 0.006f}, {-0.001f, 0, 0.004f}, 0.003, 0.001},
        // Eight: the two smallest and the two largest of each axis go.
        {{0.005f, 0.001f, 0.008f, 0.003f, 0.002f, 0.007f, 0.004f, 0.006f},
         {0.01f, -0.01f, 0, 0, 0, 0.001f, 0.002f, -0.002f},
         0.0045, 0.00025},
    };
    for (const Case& k : cases) {
        std::vector<Blip> p, f;
        for (size_t i = 0; i < k.dx.size(); i++) {
            const float u = -0.8f + 0.2f * i, v = 0.1f * (i % 3);
            p.push_back(LkBlip(u, v));
            f.push_back(LkBlip(u + k.dx[i], v + k.dy[i]));
        }
        SetFrame(0, p);
        SetFrame(1, f);
        ASSERT_EQ(app->Linkage(0, 1, 0, nullptr), int(k.dx.size()));
        EXPECT_NEAR(Velocity(1).x, k.wantX, 1e-7) << k.dx.size() << " links";
        EXPECT_NEAR(Velocity(1).y, k.wantY, 1e-7) << k.dx.size() << " links";
    }
    SetFrame(0, {});
    ASSERT_EQ(app->Linkage(0, 1, 0, nullptr), 0);
    EXPECT_EQ(Velocity(1).x, 0);
    EXPECT_EQ(Velocity(1).y, 0);
}

TEST_F(LinkageTest, StereoRightEyeObjectsCompareAsTheirLeftCounterpart) {
    Mode(0);
    const Pint right = app->NewCamera();
    const ShInt rs = app->GetObjShot(right);
    ASSERT_EQ(rs, 1);
    app->SetShotStart(rs, app->GetShotStart(0));
    app->SetShotEnd(rs, app->GetShotEnd(0));
    app->SetShotStereo(0, 1);
    app->SetShotStereo(rs, 2);
    ASSERT_EQ(app->InStereoShot(rs), 1);
    ASSERT_EQ(app->StereoLeft(right), cam);
    SetFrame(3, {LkBlip(0.1f, 0.1f, kBlipSmallDark, cam), LkBlip(-0.3f, 0.2f, kBlipSmallDark, right)});
    SetFrame(3, {LkBlip(0.105f, 0.1f, kBlipSmallDark, right), LkBlip(-0.3f, 0.2f, kBlipSmallDark, right)}, rs);
    EXPECT_EQ(app->LinkageInRange(rs, 3, 3), 1);
    int left[2] = {5, 5}, rightIdx[2] = {5, 5};
    ASSERT_EQ(app->GetShotCrossBlipIndexCount(0, 3), 2);
    ASSERT_EQ(app->GetShotCrossBlipIndexCount(rs, 3), 2);
    app->GetShotCrossBlipIndex(0, 3, left, 2);
    app->GetShotCrossBlipIndex(rs, 3, rightIdx, 2);
    EXPECT_EQ(left[0], 0) << "the right camera's blip compares as the left camera's";
    EXPECT_EQ(left[1], -1) << "a left-eye blip of the right camera matches nothing";
    EXPECT_EQ(rightIdx[0], 0);
    EXPECT_EQ(rightIdx[1], -1);
    EXPECT_EQ(At(3, 0).previous, -1) << "the same-eye passes ran first";
    EXPECT_EQ(At(3, 0, rs).previous, -1);
    EXPECT_EQ(At(3, 0).following, 77) << "the cross pass writes no blip field";
    EXPECT_EQ(At(3, 0, rs).following, 77);
}

// A range that starts before frame 0 links its frames from 0 on; the frames
// before 0 hold nothing, and their pass keeps the cross indices of the other
// frames.
TEST_F(LinkageTest, FramesBeforeZeroKeepTheStereoCrossIndices) {
    Mode(0);
    const Pint right = app->NewCamera();
    const ShInt rs = app->GetObjShot(right);
    app->SetShotStart(rs, app->GetShotStart(0));
    app->SetShotEnd(rs, app->GetShotEnd(0));
    app->SetShotStereo(0, 1);
    app->SetShotStereo(rs, 2);
    ASSERT_EQ(app->InStereoShot(rs), 1);
    for (const int f : {1, 3}) {
        SetFrame(f, {LkBlip(0.1f, 0.1f, kBlipSmallDark, cam)});
        SetFrame(f, {LkBlip(0.105f, 0.1f, kBlipSmallDark, right)}, rs);
    }
    EXPECT_EQ(app->LinkageInRange(rs, 1, 3), 1);
    for (const int last : {-1, 2}) {
        EXPECT_EQ(app->LinkageInRange(rs, -4, last), 1) << last;
        for (const ShInt s : {ShInt(0), rs}) {
            int cross = 5;
            ASSERT_EQ(app->GetShotCrossBlipIndexCount(s, 3), 1) << last;
            app->GetShotCrossBlipIndex(s, 3, &cross, 1);
            EXPECT_EQ(cross, 0) << last;
            ASSERT_EQ(app->GetShotCrossBlipIndexCount(s, 1), 1) << last;
        }
    }
}

TEST_F(LinkageTest, AStopIsReportedAsCancelled) {
    Mode(0);
    for (int f = 0; f <= 5; f++) SetFrame(f, {LkBlip(0.1f, 0.2f)});
    {
        PoolScope none(0);
        app->progressStop = 1;
        EXPECT_EQ(app->Link1InRange(0, 0, 0, 5), 0);
        EXPECT_EQ(app->progressFrame.load(), 0) << "the serial pass stops after the frame under way";
        EXPECT_EQ(app->LinkageInRange(0, 1, 5), 0);
        EXPECT_EQ(At(1, 0).previous, 0) << "what was linked before the stop stays";
        EXPECT_EQ(At(2, 0).previous, 77);
    }
    {
        PoolScope pool(8);
        EXPECT_EQ(app->LinkageInRange(0, 2, 5), 0) << "pool tasks pass over their frames";
        EXPECT_EQ(At(3, 0).previous, 77);
        app->progressStop = 0;
        EXPECT_EQ(app->LinkageInRange(0, 2, 5), 1);
        EXPECT_EQ(At(3, 0).previous, 0);
    }
}

TEST_F(LinkageTest, UnlinkClearsBothLinks) {
    SetFrame(2, {LkBlip(0.1f, 0.2f), LkBlip(0.3f, 0.2f)});
    app->UnlinkBlips(0, 2);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(At(2, i).previous, -1);
        EXPECT_EQ(At(2, i).following, -1);
        EXPECT_EQ(At(2, i).uv.x, i ? 0.3f : 0.1f);
    }
}

// ---- Hand-made footage of a known motion ----

class LinkageMotionTest : public LinkageTest {
protected:
    static constexpr int kFrames = 7;
    static constexpr int kBig = 40;
    static constexpr int kSmall = 120;

    // Links frames 0 to frames - 1 after build() on no pool, 1 and 8 workers;
    // check() judges each run, and every run must store the same links.
    template <class Build, class Check>
    void LinkOnEveryWorkerCount(int frames, Build build, Check check) {
        std::vector<unsigned char> first;
        for (int threads : {0, 1, 8}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads");
            PoolScope pool(threads);
            build();
            ASSERT_EQ(app->LinkageInRange(0, 0, frames - 1), 1);
            check();
            if (first.empty())
                first = Snapshot(frames - 1);
            else
                EXPECT_EQ(Snapshot(frames - 1), first);
        }
    }
    // Blips 0 .. texture - 1 and the spot after them keep their numbers from frame f - 1 to f.
    void ExpectTextureAndSpotLinked(int f, int texture) {
        for (int i = 0; i < texture; i++) EXPECT_EQ(At(f, i).previous, i) << "frame " << f;
        EXPECT_EQ(At(f, texture).previous, texture) << "the spot at frame " << f;
        EXPECT_EQ(At(f - 1, texture).following, texture) << "the spot at frame " << f - 1;
    }

    // Frame f's areal map from frame f - 1: every grid point moves by step.
    void UniformMap(int f, FPoint step) {
        const ArealMap m = corvex::shotkit::UniformArealMap(f - 1, step);
        app->SetShotArealMap(0, f, &m);
    }

    // Feature i of every frame is blip i; positions move by step (pixels) a
    // frame with a little noise. The big blips lead each list.
    void Footage(double stepX, double stepY, bool big) {
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> jitter(-0.02f, 0.02f), noise(-0.05f, 0.05f);
        const int w = app->GetWidth(0), hgt = app->GetHeight(0);
        const int n = (big ? kBig : 0) + kSmall;
        // A jittered grid, shuffled: blips stay well apart (beyond twice the
        // match radius) without a periodic pattern for the hypotheses.
        std::vector<FPoint> base;
        for (int r = 0; r < 10; r++)
            for (int c = 0; c < 16; c++)
                base.push_back(FPoint(-0.7f + 0.09f * c + jitter(rng), -0.65f + 0.14f * r + jitter(rng)));
        std::shuffle(base.begin(), base.end(), rng);
        base.resize(n);
        step = PoinT(stepX * 2 / w, stepY * 2 / hgt);
        for (int f = 0; f < kFrames; f++) {
            std::vector<Blip> list;
            for (int i = 0; i < n; i++) {
                const float u = float(base[i].x + f * step.x + noise(rng) * 2 / w);
                const float v = float(base[i].y + f * step.y + noise(rng) * 2 / hgt);
                Blip b = LkBlip(u, v, i < (big ? kBig : 0) ? kBlipBigBright : kBlipSmallDark);
                if (b.type == kBlipBigBright) {
                    b.size = 15;
                    b.amplitude = uint16_t(30000 - 300 * i);
                }
                list.push_back(b);
            }
            SetFrame(f, list);
            UniformMap(f, FPoint(float(step.x), float(step.y)));
        }
    }
    void ExpectKnownLinks(const char* what) {
        const int n = app->NBlip(0, 0);
        const int w = app->GetWidth(0), hgt = app->GetHeight(0);
        for (int f = 1; f < kFrames; f++) {
            for (int i = 0; i < n; i++) {
                ASSERT_EQ(At(f, i).previous, i) << what << " frame " << f << " blip " << i;
                ASSERT_EQ(At(f - 1, i).following, i) << what << " frame " << f << " blip " << i;
            }
            const PoinT v = Velocity(f);
            EXPECT_NEAR((v.x - step.x) * w / 2, 0, 0.02) << what << " frame " << f;
            EXPECT_NEAR((v.y - step.y) * hgt / 2, 0, 0.02) << what << " frame " << f;
        }
    }
    PoinT step;
};

TEST_F(LinkageMotionTest, EveryModeLinksEveryBlipAndFindsTheVelocity) {
    config.SetI(kLkConf, ConfigCode("enac"), 1);
    config.SetI(kLkConf, ConfigCode("n1st"), 10);
    config.SetI(kLkConf, ConfigCode("n2nd"), 50);
    config.SetI(kLkConf, ConfigCode("m1st"), 6);
    config.SetI(kLkConf, ConfigCode("mmat"), 4);
    config.SetI(kLkConf, ConfigCode("mxad"), 8);
    config.SetD(kLkConf, ConfigCode("adjd"), 0.1);
    config.SetD(kLkConf, ConfigCode("cdis"), 0.25);
    config.SetD(kLkConf, ConfigCode("mpan"), 0.15);
    config.SetD(kLkConf, ConfigCode("rctr"), 0.85);
    app->SetShotBigBlipSize(0, 15);
    app->SetShotBigBlipMatch(0, 0.0556);
    app->SetShotBigBlipMargin(0, 0.00278);
    struct Case {
        int mode;
        double stepX, stepY;  // pixels a frame
    } cases[] = {
        {0, 3, -2},
        {1, 31, -12},  // beyond the match radius (26.7 pixels): only a prediction links
        {2, 31, -12},
        {3, -28, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
        Mode(c.mode);
        Footage(c.stepX, c.stepY, c.mode == 1);
        std::vector<unsigned char> first;
        for (int threads : {0, 1, 8}) {
            PoolScope pool(threads);
            Footage(c.stepX, c.stepY, c.mode == 1);
            ASSERT_EQ(app->LinkageInRange(0, 0, kFrames - 1), 1);
            ExpectKnownLinks(threads ? "pool" : "serial");
            if (first.empty())
                first = Snapshot(kFrames - 1);
            else
                EXPECT_EQ(Snapshot(kFrames - 1), first) << threads << " threads";
        }
        if (c.mode == 1) {
            CoarseCoef est;
            app->GetObjMotEst(cam, 3, est);
            EXPECT_EQ(est.kind, 1);
            EXPECT_NEAR(est.cx[0], step.x, 0.0002);
            EXPECT_NEAR(est.cy[0], step.y, 0.0002);
        }
    }
}

// A spot that stands almost still over a texture the areal map follows: the
// map moves the spot 20 pixels a frame (inside the 26.7-pixel radius) where
// it moves 1, and from frame 2 on a blip lies just where the map looks for
// it. Through the map the spot would link to that blip; once its own step
// has left the map, it is looked for along that step and followed, while
// the texture's blips keep the map's links. The same on any worker count.
TEST_F(LinkageMotionTest, ASpotOffTheMapIsFollowedAlongItsOwnStep) {
    Mode(2);
    constexpr int kFrames = 6, kTexture = 24;
    const float px = 2.0f / float(app->GetWidth(0));
    const float mapStep = 20 * px, spotStep = 1 * px;
    const FPoint spot0(-0.5f, 0.0f);
    auto Build = [&] {
        for (int f = 0; f < kFrames; f++) {
            std::vector<Blip> list;
            // The texture: a grid well away from the spot and its decoys.
            for (int i = 0; i < kTexture; i++)
                list.push_back(
                    LkBlip(-0.6f + 0.2f * float(i % 6) + float(f) * mapStep, 0.3f + 0.15f * float(i / 6)));
            list.push_back(LkBlip(spot0.x + float(f) * spotStep, spot0.y));
            // Where the map puts the spot of the frame before.
            if (f >= 2) list.push_back(LkBlip(spot0.x + float(f - 1) * spotStep + mapStep, spot0.y));
            SetFrame(f, list);
            UniformMap(f, FPoint(mapStep, 0));
        }
    };
    LinkOnEveryWorkerCount(kFrames, Build, [&] {
        for (int f = 1; f < kFrames; f++) {
            ExpectTextureAndSpotLinked(f, kTexture);
            if (f >= 2) {
                EXPECT_EQ(At(f, kTexture + 1).previous, -1) << "the decoy at frame " << f;
            }
        }
    });
}

// The same spot and texture in 2:3 pulldown: frames 0, 1, 2, 2, 3, 3, 3, 4,
// 5, the repeats found again exactly where they stood and mapped as no
// motion. The spot moves 8 pixels a frame where the map moves 20. On a
// repeat, searched along its own step, the spot found a decoy standing 8
// pixels on, as near as the decoy's own place, and the two cancelled each
// other out: the spot was lost. After a repeat its last step was the stop,
// and through the map it linked to the decoy where the map puts it. Across
// the stops the spot keeps the step it took before them.
TEST_F(LinkageMotionTest, ASpotOffTheMapKeepsItsOwnStepAcrossFramesShownAgain) {
    Mode(2);
    constexpr int kTexture = 24;
    const int shown[] = {0, 1, 2, 2, 3, 3, 3, 4, 5};
    constexpr int kShown = int(std::size(shown));
    const float px = 2.0f / float(app->GetWidth(0));
    const float mapStep = 20 * px, spotStep = 8 * px;
    const FPoint spot0(-0.5f, 0.0f);
    auto Build = [&] {
        for (int f = 0; f < kShown; f++) {
            const int s = shown[f];
            std::vector<Blip> list;
            for (int i = 0; i < kTexture; i++)
                list.push_back(
                    LkBlip(-0.6f + 0.2f * float(i % 6) + float(s) * mapStep, 0.3f + 0.15f * float(i / 6)));
            list.push_back(LkBlip(spot0.x + float(s) * spotStep, spot0.y));
            // Where the map puts the spot of the frame before.
            if (s >= 2) list.push_back(LkBlip(spot0.x + float(s - 1) * spotStep + mapStep, spot0.y));
            // Where the spot's own step takes it, on a frame shown again.
            if (s == 2) list.push_back(LkBlip(spot0.x + float(s + 1) * spotStep + 0.25f * px, spot0.y));
            SetFrame(f, list);
            UniformMap(f, FPoint(f > 0 && shown[f - 1] == s ? 0 : mapStep, 0));
        }
    };
    LinkOnEveryWorkerCount(kShown, Build, [&] {
        for (int f = 1; f < kShown; f++) {
            EXPECT_EQ(At(f, kTexture).previous, kTexture) << "the spot at frame " << f;
            EXPECT_EQ(At(f - 1, kTexture).following, kTexture) << "the spot at frame " << f - 1;
        }
    });
}

// A spot that stands almost still among a texture's blips, which move 20
// pixels a frame as the map says: where the map puts the spot a texture blip
// lies 4 pixels off, nearer than the spot itself, and that blip's own
// predecessor links it. Through the map alone the spot never links; linked
// where it stands among the blips left unlinked, it starts a chain that its
// own step then follows. Every texture blip keeps the map's link, on any
// worker count.
TEST_F(LinkageMotionTest, ASpotAmongTheTexturesBlipsIsLinkedWhereItStands) {
    Mode(2);
    constexpr int kFrames = 6, kTexture = 60;
    const float px = 2.0f / float(app->GetWidth(0));
    const float pv = 2.0f / float(app->GetHeight(0));
    const float mapStep = 20 * px;
    // On the texture's lattice, 4 pixels below its row.
    const FPoint spot0(-0.8f + 30 * mapStep, 0.0f);
    auto Build = [&] {
        for (int f = 0; f < kFrames; f++) {
            std::vector<Blip> list;
            for (int i = 0; i < kTexture; i++) list.push_back(LkBlip(-0.8f + float(i + f) * mapStep, 4 * pv));
            list.push_back(LkBlip(spot0.x + float(f) * px, spot0.y));
            SetFrame(f, list);
            UniformMap(f, FPoint(mapStep, 0));
        }
    };
    LinkOnEveryWorkerCount(kFrames, Build, [&] {
        for (int f = 1; f < kFrames; f++) ExpectTextureAndSpotLinked(f, kTexture);
    });
}

// Where no link bears the map out, a still blip is not linked where it
// stands: a grid point whose match went wrong (a plain area, a hand moving
// by) moves its few blips 30 pixels (beyond the match radius) from where
// they stay, and they stay unlinked as the map's search leaves them. Seven
// texture blips bearing the map out are not enough; with the eighth the
// still blip is linked.
TEST_F(LinkageMotionTest, AStillBlipIsLinkedWhereItStandsOnlyWhereLinksBearTheMapOut) {
    Mode(2);
    constexpr int kFrames = 3;
    const float px = 2.0f / float(app->GetWidth(0));
    const float pv = 2.0f / float(app->GetHeight(0));
    const float mapStep = 30 * px;
    for (int borne : {7, 8}) {
        SCOPED_TRACE(::testing::Message() << borne << " texture blips");
        for (int f = 0; f < kFrames; f++) {
            std::vector<Blip> list;
            // Within grid point (4, 2), around (-0.1, 0): a still blip, and
            // texture blips 40 pixels apart that move as the map says.
            list.push_back(LkBlip(-0.1f, 0.0f));
            for (int i = 0; i < borne; i++)
                list.push_back(LkBlip(-0.17f + float(i % 4) * 40 * px + float(f) * mapStep,
                                      (i < 4 ? -30 : 30) * pv + float(i / 4) * 2 * pv));
            SetFrame(f, list);
            UniformMap(f, FPoint(mapStep, 0));
        }
        ASSERT_EQ(app->LinkageInRange(0, 0, kFrames - 1), 1);
        for (int f = 1; f < kFrames; f++) {
            for (int i = 1; i <= borne; i++) EXPECT_EQ(At(f, i).previous, i) << "frame " << f;
            EXPECT_EQ(At(f, 0).previous, borne == 8 ? 0 : -1) << "the still blip at frame " << f;
        }
    }
}

TEST_F(LinkageMotionTest, RecordedOnEightWorkersUndoesAndRedoes) {
    Mode(2);
    PoolScope pool(8);
    Footage(31, -12, false);
    app->Accept("Footage");
    const std::vector<unsigned char> before = Snapshot(kFrames - 1);

    app->MondoBegin();
    ASSERT_EQ(app->LinkageInRange(0, 0, kFrames - 1), 1);
    app->MondoAccept("Auto");
    ExpectKnownLinks("whole-tree transaction");
    const std::vector<unsigned char> direct = Snapshot(kFrames - 1);
    app->UndoScene(1);
    EXPECT_EQ(Snapshot(kFrames - 1), before);

    app->Begin();
    ASSERT_EQ(app->LinkageInRange(0, 0, kFrames - 1), 1);
    EXPECT_GT(app->PendingCount(), 2 * (kFrames - 1)) << "list replacements are recorded";
    app->Accept("Link");
    ExpectKnownLinks("recorded");
    EXPECT_EQ(Snapshot(kFrames - 1), direct) << "both store paths write the same";
    app->UndoScene(1);
    EXPECT_EQ(Snapshot(kFrames - 1), before);
    app->RedoScene();
    EXPECT_EQ(Snapshot(kFrames - 1), direct);
}

// ---- Rendered footage ----

// The kit's orbit over its textured ground at 1920 x 1080: the texture moves
// as the far field, about 19 pixels a frame, the spots about 2, among some
// 4,900 blips a frame. Where the map puts a spot a texture blip nearly always
// lies nearer than the spot itself; through the map alone 19 % of the spots'
// steps linked rightly and 25 % to another blip, and few chains lasted long
// enough for the own-step pass to follow. The spots' steps link, the same on
// 1 and 8 workers.
TEST_F(LinkageTest, SpotsOverATexturedGroundLinkAtFullSize) {
#if CORVEX_UNDER_ASAN
    GTEST_SKIP() << "detection at 1920 x 1080: too slow under the sanitizers";
#endif
    using namespace corvex::shotkit;
    constexpr int kFrames = 24;
    corvex::test::BuiltinConfigScope builtin;
    corvex::test::TempDir dir;
    const ShotKitOptions options = TrackedOrbitShot(kFrames);
    FootageOptions fo = TrackedOrbitFootage(dir.path());
    fo.backgroundContrast = 0.15;
    ShotTruth truth;
    RenderedFootage footage;
    std::string err;
    ASSERT_EQ(BuildSyntheticShot(*app, options, truth, &err), 1) << err;
    {
        PoolScope pool(8);
        ASSERT_EQ(RenderFootage(truth, fo, footage, &err), 1) << err;
    }
    std::vector<int> first;
    for (int workers : {1, 8}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        ShotTruth again;
        ASSERT_EQ(OpenFootageOnly(*app, options, fo, footage, again, &err), 1) << err;
        PoolScope pool(workers);
        const AutoTrackResult tr = AutoTrack(*app, again.cameras[0].object);
        ASSERT_TRUE(tr.Ok());
        const SpotLinkStats st = SpotLinks(*app, 0, footage, tr.first, tr.last);
        std::printf("%s\n", st.Line().c_str());
        EXPECT_GT(st.blipsPerFrame, 4000);
        EXPECT_GT(st.steps, 150 * (kFrames - 1));
        // Measured 95.2 % right and 2.3 % wrong: a chain starts a frame
        // after its spot's first, and over 200 frames 99.2 % and 0.4 %.
        EXPECT_GT(st.RightShare(), 0.93);
        EXPECT_LT(st.WrongShare(), 0.04);
        std::vector<int> links;
        for (int f = tr.first; f <= tr.last; f++) {
            const std::vector<int> p = Previous(f);
            links.insert(links.end(), p.begin(), p.end());
        }
        if (first.empty())
            first = links;
        else
            EXPECT_EQ(links, first);
        app->FlushShots();
    }
}

}  // namespace
