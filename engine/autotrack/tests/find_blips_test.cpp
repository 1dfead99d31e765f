// Blip detection over a range: rendered spots found where they were put, the
// two passes and their merge, the strength threshold, polarity, skipped
// frames, stereo pairs, stop requests, thread counts and undo.
#include "engine/autotrack/find_blips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/autotrack/areal_map.h"
#include "engine/autotrack/blip_access.h"
#include "engine/autotrack/peak_scan.h"
#include "engine/images/img_buffer.h"
#include "engine/images/img_kinds.h"
#include "engine/images/still_images.h"
#include "engine/platform/cpu_features.h"
#include "engine/platform/kernel_dispatch.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/prefs.h"
#include "engine/roto/roto_splines.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "engine/ui/view_layout.h"
#include "testsupport/auto_track.h"
#include "testsupport/builtin_config_scope.h"
#include "testsupport/guarded_block.h"
#include "testsupport/pool_scope.h"
#include "testsupport/recording_log.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::PoolScope;
using corvex::test::RecordingLog;
using corvex::test::TempDir;

constexpr int FbCode(const char (&s)[5]) {
    return (int(static_cast<unsigned char>(s[0])) << 24) | (int(static_cast<unsigned char>(s[1])) << 16) |
           (int(static_cast<unsigned char>(s[2])) << 8) | int(static_cast<unsigned char>(s[3]));
}
constexpr int kFbConf = FbCode("fbts");

// A Gaussian spot: centre in pixel units (pixel x covers x .. x + 1), its
// width and its height above (or, negative, below) the background.
struct FbSpot {
    double x, y, sigma, height;
};

// An 8-bit grey frame of spots on a flat background.
std::vector<uint8_t> FbRender(int w, int h, const std::vector<FbSpot>& spots, double background) {
    std::vector<double> v(size_t(w) * h, background);
    for (const FbSpot& s : spots) {
        const int reach = int(std::ceil(4 * s.sigma)) + 1;
        for (int y = std::max(0, int(s.y) - reach); y < std::min(h, int(s.y) + reach + 1); y++)
            for (int x = std::max(0, int(s.x) - reach); x < std::min(w, int(s.x) + reach + 1); x++) {
                const double dx = x + 0.5 - s.x, dy = y + 0.5 - s.y;
                v[size_t(y) * w + x] += s.height * std::exp(-(dx * dx + dy * dy) / (2 * s.sigma * s.sigma));
            }
    }
    std::vector<uint8_t> out(v.size());
    for (size_t i = 0; i < v.size(); i++) out[i] = uint8_t(std::lrint(std::min(255.0, std::max(0.0, v[i]))));
    return out;
}

void FbWriteBmp(const std::string& path, int w, int h, const std::vector<uint8_t>& grey) {
    ImgBuffer* img = MakeGenericImgBuffer(w, h, nullptr, 1);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++)
            row[size_t(x) * 3] = row[size_t(x) * 3 + 1] = row[size_t(x) * 3 + 2] = grey[size_t(y) * w + x];
        img->SetPix(0, y, w, row.data());
    }
    ASSERT_EQ(WriteStillImage(path.c_str(), img, nullptr, 1.0), 1);
    img->OptRelease();
}

std::vector<Blip> FbBlips(CvxI* app, ShInt shot, int frame) {
    std::vector<Blip> out(size_t(app->NBlip(shot, frame)));
    for (size_t i = 0; i < out.size(); i++) app->GetBlip(shot, frame, int(i), out[i]);
    return out;
}

// Pixel position of a blip.
double FbPx(const Blip& b, int w) { return (b.uv.x + 1) * w / 2; }
double FbPy(const Blip& b, int h) { return (b.uv.y + 1) * h / 2; }

// The blips within radius pixels of (x, y).
std::vector<Blip> FbNear(const std::vector<Blip>& blips, int w, int h, double x, double y, double radius) {
    std::vector<Blip> out;
    for (const Blip& b : blips)
        if (std::hypot(FbPx(b, w) - x, FbPy(b, h) - y) <= radius) out.push_back(b);
    return out;
}

class FindBlipsTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->progressStop = 0;
        app->SetObjCoCoName(cam, kFbConf);
        config.DeleteConf(kFbConf);
        before = loggia;
        loggia = &log;
    }
    void TearDown() override {
        loggia = before;
        app->progressStop = 0;
        app->FlushShots();
        config.DeleteConf(kFbConf);
        if (addedStereo) config.DeleteConf(FbCode("ster"));
        FreshSceneTest::TearDown();
    }
    // Frames 0 .. n - 1 of the shot, frame f rendered from spots(f).
    void Footage(ShInt shot, int w, int h, int n, const std::function<std::vector<FbSpot>(int)>& spots,
                 double background = 100, double aspect = 0) {
        dirs.push_back(std::make_unique<TempDir>());
        for (int f = 0; f < n; f++) {
            char name[32];
            std::snprintf(name, sizeof name, "/spots.%04d.bmp", f + 1);
            FbWriteBmp(dirs.back()->path() + name, w, h, FbRender(w, h, spots(f), background));
        }
        {
            UndoSuspender quiet(app);
            app->SetShotName(shot, (dirs.back()->path() + "/spots.0001.bmp").c_str());
            app->SetShotStart(shot, 0);
            app->SetShotEnd(shot, n - 1);
            app->SetShotAspect(shot, aspect > 0 ? aspect : double(w) / h);
        }
        app->FlushShot(shot);
    }
    // Areal maps on (motion-estimation mode 2), for the camera and the stereo pairs.
    void ArealMaps() {
        config.SetI(kFbConf, FbCode("mest"), 2);
        config.SetD(kFbConf, FbCode("schx"), 0.05);
        if (!config.Contains(FbCode("ster"), FbCode("schx"))) {
            config.SetD(FbCode("ster"), FbCode("schx"), 0.2);
            config.SetD(FbCode("ster"), FbCode("schy"), 0.1);
            addedStereo = true;
        }
    }
    void Sizes(int big, int small, double bigDens, double smallDens) {
        app->SetShotBigBlipSize(0, big);
        app->SetShotSmallBlipSize(0, small);
        app->SetShotBigBlipDens(0, bigDens);
        app->SetShotSmallBlipDens(0, smallDens);
    }
    bool Logged(const std::string& text) { return log.Shows(text); }

    std::vector<std::unique_ptr<TempDir>> dirs;
    RecordingLog log;
    Loggia* before = nullptr;
    bool addedStereo = false;
};

// A lattice of bright and dark spots at sub-pixel offsets.
std::vector<FbSpot> FbLattice(int w, int h, double dx, double dy) {
    std::vector<FbSpot> spots;
    int k = 0;
    for (int y = 20; y < h - 16; y += 24)
        for (int x = 20; x < w - 16; x += 24, k++)
            spots.push_back(
                {x + 0.13 + 0.37 * (k % 3) + dx, y + 0.21 + 0.29 * (k % 4) + dy, 1.6, k % 2 ? 90.0 : -80.0});
    return spots;
}

TEST_F(FindBlipsTest, RenderedSpotsAreFoundNearTheirCentresWithTheirPolarity) {
    const int w = 200, h = 150;
    Footage(0, w, h, 2, [&](int f) { return FbLattice(w, h, 0.5 * f, 0.25 * f); });
    Sizes(7, 7, 0.001, 0.002);
    ArealMaps();
    ASSERT_EQ(app->FindBlipsInRange(0, 0, 1), 1);
    for (int f = 0; f < 2; f++) {
        const std::vector<Blip> blips = FbBlips(app, 0, f);
        const std::vector<FbSpot> truth = FbLattice(w, h, 0.5 * f, 0.25 * f);
        for (const FbSpot& s : truth) {
            const std::vector<Blip> near = FbNear(blips, w, h, s.x, s.y, 2.0);
            EXPECT_EQ(near.size(), 1u) << "spot at " << s.x << "," << s.y << " frame " << f;
            if (near.size() != 1u) continue;
            EXPECT_NEAR(FbPx(near[0], w), s.x, 0.25);
            EXPECT_NEAR(FbPy(near[0], h), s.y, 0.25);
            // Equal sizes: only the small pass runs.
            EXPECT_EQ(near[0].type, s.height > 0 ? kBlipSmallBright : kBlipSmallDark);
            EXPECT_EQ(near[0].size, 7);
            EXPECT_EQ(near[0].trk, -1);
            EXPECT_EQ(near[0].previous, -1);
            EXPECT_EQ(near[0].following, -1);
            EXPECT_GT(near[0].amplitude, 256);
            // The new shot's full-frame matte gives every blip the camera.
            EXPECT_EQ(near[0].obj, cam);
        }
        EXPECT_EQ(blips.size(), truth.size()) << "frame " << f;
    }
    // The first frame's map has no source; the second is against the first.
    ArealMap m;
    EXPECT_EQ(app->GetShotArealMap(0, 0, &m), 0);
    ASSERT_EQ(app->GetShotArealMap(0, 1, &m), 1);
    EXPECT_EQ(m.sourceFrame, 0);
}

// Frames whose grey bytes the areal maps read (mode 2) give the same blips
// as frames read as 16-bit images, on widths whose rows end in every part
// of the widening's steps (32, 16 and single bytes), with one pass and with
// two (the first making the grey image's rows as its filter reaches them).
TEST_F(FindBlipsTest, GreyBytesGiveTheBlipsOfTheFramesOwnImage) {
    for (const int w : {101, 115, 200})
        for (const bool twoPasses : {false, true}) {
            const int h = 90;
            Footage(0, w, h, 2, [&](int f) { return FbLattice(w, h, 0.5 * f, 0.25 * f); });
            if (twoPasses)
                Sizes(11, 5, 0.001, 0.002);
            else
                Sizes(7, 7, 0.001, 0.002);
            std::vector<Blip> plain[2];
            ASSERT_EQ(app->FindBlipsInRange(0, 0, 1), 1) << w;
            for (int f = 0; f < 2; f++) plain[f] = FbBlips(app, 0, f);
            ArealMaps();
            app->FlushShot(0);
            ASSERT_EQ(app->FindBlipsInRange(0, 0, 1), 1) << w;
            for (int f = 0; f < 2; f++) {
                const std::vector<Blip> grey = FbBlips(app, 0, f);
                ASSERT_FALSE(plain[f].empty()) << w;
                ASSERT_EQ(grey.size(), plain[f].size()) << "width " << w << " frame " << f;
                for (size_t i = 0; i < grey.size(); i++) {
                    EXPECT_EQ(grey[i].uv.x, plain[f][i].uv.x) << "width " << w << " blip " << i;
                    EXPECT_EQ(grey[i].uv.y, plain[f][i].uv.y) << "width " << w << " blip " << i;
                    EXPECT_EQ(grey[i].amplitude, plain[f][i].amplitude) << "width " << w << " blip " << i;
                    EXPECT_EQ(grey[i].type, plain[f][i].type) << "width " << w << " blip " << i;
                }
            }
            config.DeleteConf(kFbConf);
            app->SetObjCoCoName(cam, kFbConf);
        }
}

TEST_F(FindBlipsTest, WithoutRotoSplinesBlipsBelongToNoObject) {
    const int w = 120, h = 90;
    Footage(0, w, h, 1, [&](int) { return FbLattice(w, h, 0, 0); });
    while (app->NSpline(0) > 0) app->KillSpline(app->SplRef(0, 0));
    ASSERT_EQ(app->FindBlipsInRange(0, 0, 0), 1);
    const std::vector<Blip> blips = FbBlips(app, 0, 0);
    ASSERT_FALSE(blips.empty());
    for (const Blip& b : blips) EXPECT_EQ(b.obj, -1);
}

TEST_F(FindBlipsTest, PassesFollowSizesAndDensities) {
    const int w = 200, h = 150;
    Footage(0, w, h, 1, [&](int) { return FbLattice(w, h, 0, 0); });
    struct Case {
        int big, small;
        double bigDens, smallDens;
        std::vector<int> types;  // the types the list may hold; empty: no blips
    };
    const std::vector<Case> cases = {
        {7, 7, 0.001, 0.002, {0, 1}},                  // equal sizes: the small pass alone
        {7, 7, 0.001, 0, {0x4000, 0x4001}},            // no small density: the big pass
        {9, 5, 0.001, 0, {0x4000, 0x4001}},            // different sizes, small density 0
        {9, 5, 0, 0.002, {0, 1}},                      // no big density: the small pass
        {9, 5, 0.001, 0.002, {0, 1, 0x4000, 0x4001}},  // both passes
        {7, 7, 0, 0, {}},                              // nothing
        {9, 5, 0, 0, {}},
    };
    for (const Case& c : cases) {
        Sizes(c.big, c.small, c.bigDens, c.smallDens);
        app->FindPeaks(0, 0, nullptr);
        const std::vector<Blip> blips = FbBlips(app, 0, 0);
        EXPECT_EQ(app->CheckBlipList(0, 0), 1);
        EXPECT_EQ(blips.empty(), c.types.empty()) << c.big << "/" << c.small;
        bool sawSmall = false;
        for (const Blip& b : blips) {
            EXPECT_NE(std::find(c.types.begin(), c.types.end(), int(b.type)), c.types.end())
                << "type " << b.type << " for sizes " << c.big << "/" << c.small;
            // Big blips come first, then the small ones.
            sawSmall = sawSmall || !(b.type & kBlipBigFlag);
            EXPECT_FALSE(sawSmall && (b.type & kBlipBigFlag)) << "a big blip after a small one";
            // The vertical size follows the aspect; the stored size is the width.
            EXPECT_EQ(b.size, (b.type & kBlipBigFlag) ? (c.big | 1) : (c.small | 1));
        }
    }
}

TEST_F(FindBlipsTest, TheBigPassKeepsTheStrongestUpToItsTargetOn1920x1080) {
    // round(1920 * 0.001 * 1080) = 2074 big blips are asked for.
    const int w = 1920, h = 1080;
    auto frame = [&](int strong) {
        std::vector<FbSpot> spots;
        int k = 0;
        for (int y = 16; y + 16 <= h; y += 22)
            for (int x = 16; x + 16 <= w; x += 22, k++)
                if (k < strong)
                    spots.push_back({x + 0.5, y + 0.5, 1.5, 140});
                else if (k < strong + 400)
                    spots.push_back({x + 0.5, y + 0.5, 1.5, 12});
        return spots;
    };
    for (int strong : {2074, 2073, 300}) {
        Footage(
            0, w, h, 1, [&](int) { return frame(strong); }, 40);
        Sizes(7, 7, 0.001, 0);
        app->FindPeaks(0, 0, nullptr);
        const std::vector<Blip> blips = FbBlips(app, 0, 0);
        int strongKept = 0, weakKept = 0;
        for (const Blip& b : blips) (b.amplitude > 8000 ? strongKept : weakKept)++;
        EXPECT_EQ(strongKept, strong);
        if (strong == 2074) {
            EXPECT_EQ(weakKept, 0) << "the target is met by the strong spots alone";
        } else {
            // Short of the target: the weak spots (every one above 256) fill in.
            EXPECT_EQ(weakKept, 400) << strong << " strong spots";
        }
    }
}

// A target density beyond any count of pixels asks for every blip: each one
// above 256 is kept, as at a density of one a pixel, however large the
// density (its target is then past the range of any count).
TEST_F(FindBlipsTest, ADensityBeyondAnyCountKeepsEveryBlip) {
    const int w = 400, h = 300;
    std::vector<FbSpot> spots;
    int k = 0;
    for (int y = 16; y + 16 <= h; y += 22)
        for (int x = 16; x + 16 <= w; x += 22, k++)
            spots.push_back({x + 0.5, y + 0.5, 1.5, k % 3 ? 12.0 : 140.0});
    Footage(
        0, w, h, 1, [&](int) { return spots; }, 40);
    const double densities[] = {1, 1e14, 1e300, std::numeric_limits<double>::infinity()};
    for (const bool bigPass : {true, false})
        for (const double d : densities) {
            SCOPED_TRACE(testing::Message() << (bigPass ? "big" : "small") << " pass, density " << d);
            Sizes(7, 7, bigPass ? d : 0, bigPass ? 0 : d);
            app->FindPeaks(0, 0, nullptr);
            const std::vector<Blip> blips = FbBlips(app, 0, 0);
            int strong = 0, weak = 0;
            for (const Blip& b : blips) (b.amplitude > 8000 ? strong : weak)++;
            EXPECT_EQ(strong, int(spots.size() + 2) / 3);
            EXPECT_EQ(weak, int(spots.size()) - int(spots.size() + 2) / 3);
        }
}

TEST_F(FindBlipsTest, AStrongSmallBlipReplacesTheBigBlipUnderItAndAWeakOneDoesNot) {
    const int w = 240, h = 160;
    // A wide spot for the big pass, a narrow one on its centre, and a narrow
    // reference spot far away; the small pass keeps only the strongest one.
    auto scene = [&](double onTop) {
        return std::vector<FbSpot>{{80.5, 80.5, 4.0, 60}, {81.5, 80.5, 1.0, onTop}, {180.5, 80.5, 1.0, 70}};
    };
    const double aspect = double(w) / h;
    for (double onTop : {110.0, 25.0}) {
        Footage(
            0, w, h, 1, [&](int) { return scene(onTop); }, 60, aspect);
        // Small target: round(240 * 160 / 38400) = 1 blip.
        Sizes(15, 5, 0.001, 1.0 / 38400);
        app->FindPeaks(0, 0, nullptr);
        const std::vector<Blip> blips = FbBlips(app, 0, 0);
        std::vector<Blip> bigHere, smallHere;
        for (const Blip& b : FbNear(blips, w, h, 81, 80.5, 5.0))
            ((b.type & kBlipBigFlag) ? bigHere : smallHere).push_back(b);
        if (onTop > 100) {
            EXPECT_TRUE(bigHere.empty()) << "the big blip should have been replaced";
            ASSERT_EQ(smallHere.size(), 1u);
            EXPECT_EQ(smallHere[0].type, kBlipSmallBright);
            EXPECT_NEAR(FbPx(smallHere[0], w), 81.5, 0.6);
            EXPECT_EQ(blips.back().type, kBlipSmallBright);
        } else {
            ASSERT_EQ(bigHere.size(), 1u) << "a weak small blip must not replace the big one";
            EXPECT_EQ(bigHere[0].type, kBlipBigBright);
            EXPECT_TRUE(smallHere.empty());
            // The reference spot is the small pass's one blip.
            ASSERT_EQ(FbNear(blips, w, h, 180.5, 80.5, 1.0).size(), 1u);
        }
    }
}

TEST_F(FindBlipsTest, PolarityKeepsOnlyTheAskedBlips) {
    const int w = 200, h = 150;
    Footage(0, w, h, 1, [&](int) { return FbLattice(w, h, 0, 0); });
    Sizes(9, 5, 0.001, 0.002);
    struct Case {
        int polr;
        bool bright, dark;
    };
    for (const Case& c :
         {Case{1, true, false}, Case{-1, false, true}, Case{0, true, true}, Case{5, true, false}}) {
        config.SetI(kFbConf, FbCode("polr"), c.polr);
        app->FindPeaks(0, 0, nullptr);
        int bright = 0, dark = 0;
        for (const Blip& b : FbBlips(app, 0, 0)) (b.type & 1 ? bright : dark)++;
        EXPECT_EQ(bright > 0, c.bright) << "polr " << c.polr;
        EXPECT_EQ(dark > 0, c.dark) << "polr " << c.polr;
    }
}

TEST_F(FindBlipsTest, OfTwoEqualAdjacentMaximaOnlyTheLeftOneIsABlip) {
    const int w = 100, h = 80;
    // Centred on the edge between columns 49 and 50: two equal maxima in a row.
    Footage(0, w, h, 1, [&](int) { return std::vector<FbSpot>{{50.0, 40.5, 1.8, 120}}; });
    Sizes(7, 7, 0, 0.002);
    app->FindPeaks(0, 0, nullptr);
    const std::vector<Blip> blips = FbBlips(app, 0, 0);
    ASSERT_EQ(blips.size(), 1u);
    // The left pixel, moved half a pixel right by the flat-topped parabola.
    EXPECT_NEAR(FbPx(blips[0], w), 50.0, 1e-4);
    EXPECT_NEAR(FbPy(blips[0], h), 40.5, 1e-4);
}

TEST_F(FindBlipsTest, ASkippedFrameKeepsItsListAndTheNextMapSkipsIt) {
    const int w = 160, h = 120;
    Footage(0, w, h, 5, [&](int f) { return FbLattice(w, h, 0.4 * f, 0); });
    Sizes(7, 7, 0.001, 0.002);
    ArealMaps();
    app->SetShotSkipFrame(0, 2, 1);
    app->SetShotSkipFrame(0, 3, 1);
    Blip old = DefaultBlip();
    old.type = kBlipSmallBright;
    app->AddBlip(0, 3, old);  // an earlier list of a skipped frame stays as it was
    ASSERT_EQ(app->FindBlipsInRange(0, 0, 4), 1);
    EXPECT_GT(app->NBlip(0, 1), 0);
    EXPECT_EQ(app->CheckBlipList(0, 2), 1);
    EXPECT_EQ(app->NBlip(0, 2), 0);
    ASSERT_EQ(app->NBlip(0, 3), 1);
    Blip kept;
    ASSERT_EQ(app->GetBlip(0, 3, 0, kept), 1);
    EXPECT_EQ(std::memcmp(&kept, &old, sizeof old), 0);
    EXPECT_GT(app->NBlip(0, 4), 0);
    ArealMap m;
    ASSERT_EQ(app->GetShotArealMap(0, 4, &m), 1);
    EXPECT_EQ(m.sourceFrame, 1);
    EXPECT_EQ(app->GetShotArealMap(0, 2, &m), 0);
    EXPECT_EQ(app->GetShotArealMap(0, 3, &m), 0);
}

TEST_F(FindBlipsTest, StereoPairsMustShareSizeAndAspect) {
    const int w = 160, h = 120;
    const Pint right = app->NewCamera();
    const ShInt rs = app->GetObjShot(right);
    ASSERT_EQ(rs, 1);
    app->SetObjCoCoName(right, kFbConf);
    ArealMaps();
    for (double offset : {0.004, 0.006}) {
        log.shown.clear();
        app->ResetBlips(0, -1);
        app->ResetBlips(rs, -1);
        Footage(0, w, h, 3, [&](int f) { return FbLattice(w, h, 0.3 * f, 0); });
        Footage(
            rs, w, h, 3, [&](int f) { return FbLattice(w, h, 0.3 * f - 2, 0); }, 100, double(w) / h + offset);
        app->SetShotStereo(0, 1);
        app->SetShotStereo(rs, 2);
        ASSERT_EQ(app->InStereoShot(rs), 1);
        // Started from the right eye: the pair runs from its left shot.
        const int result = app->FindBlipsInRange(rs, 0, 2);
        ArealMap m;
        if (offset < 0.005) {
            EXPECT_EQ(result, 1);
            for (int f = 0; f < 3; f++) {
                EXPECT_GT(app->NBlip(0, f), 0);
                EXPECT_GT(app->NBlip(rs, f), 0);
                ASSERT_EQ(app->GetShotCrossMap(0, f, &m), 1) << "frame " << f;
                EXPECT_EQ(m.sourceFrame, f);
            }
            EXPECT_FALSE(Logged("Stereo shots must have identical size and aspect"));
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(Logged("Stereo shots must have identical size and aspect"));
            // The prepared empty lists and blank maps stay.
            for (int f = 0; f < 3; f++) {
                EXPECT_EQ(app->CheckBlipList(0, f), 1);
                EXPECT_EQ(app->NBlip(0, f), 0);
                EXPECT_EQ(app->NBlip(rs, f), 0);
            }
            EXPECT_EQ(app->GetShotCrossMap(0, 2, &m), 0);
            EXPECT_EQ(m.sourceFrame, -1);
            EXPECT_EQ(m.nx, 10);
            EXPECT_EQ(m.ny, 5);
        }
    }
}

TEST_F(FindBlipsTest, AStopBeforeTheRunLeavesThePreparedListsAndSaysSo) {
    const int w = 120, h = 90;
    Footage(0, w, h, 4, [&](int) { return FbLattice(w, h, 0, 0); });
    Blip old = DefaultBlip();
    old.type = kBlipBigDark;
    app->AddBlip(0, 1, old);
    for (int threads : {0, 4}) {
        PoolScope pool(threads);
        app->progressStop = 1;
        log.shown.clear();
        EXPECT_EQ(app->FindBlipsInRange(0, 0, 3), kFindBlipsStopped) << threads << " threads";
        EXPECT_TRUE(Logged("Blip detection stopped"));
        for (int f : {0, 2, 3}) {
            EXPECT_EQ(app->CheckBlipList(0, f), 1);
            EXPECT_EQ(app->NBlip(0, f), 0);
        }
        EXPECT_EQ(app->NBlip(0, 1), 1);
        ArealMap m;
        EXPECT_EQ(app->GetShotArealMap(0, 3, &m), 0);
    }
    // A failed solve's flag is not a stop request.
    app->progressStop = 0;
    app->solveCancel = 1;
    log.shown.clear();
    EXPECT_EQ(app->FindBlipsInRange(0, 0, 3), 1);
    app->solveCancel = 0;
    EXPECT_FALSE(Logged("Blip detection stopped"));
    EXPECT_GT(app->NBlip(0, 1), 1);
}

// Every blip list and areal map of the range, as bytes.
std::string FbSnapshot(CvxI* app, ShInt shot, int first, int last) {
    std::string out;
    for (int f = first; f <= last; f++) {
        for (const Blip& b : FbBlips(app, shot, f)) out.append(reinterpret_cast<const char*>(&b), sizeof b);
        ArealMap m;
        std::memset(&m, 0, sizeof m);
        app->GetShotArealMap(shot, f, &m);
        out.append(reinterpret_cast<const char*>(&m), sizeof m);
        out += '|';
    }
    return out;
}

// A range that starts before frame 0 (a shot whose start is negative)
// detects its frames from 0 on as any range does; the frames before 0 hold
// no list and no map, and running them touches no other frame's.
TEST_F(FindBlipsTest, FramesBeforeZeroTouchNoOtherFrame) {
    const int w = 160, h = 120, n = 8;
    Footage(0, w, h, n, [&](int f) { return FbLattice(w, h, 0.3 * f, 0.1 * f); });
    Sizes(7, 7, 0.001, 0.002);
    ArealMaps();
    ASSERT_EQ(app->FindBlipsInRange(0, 0, n - 1), 1);
    const std::string all = FbSnapshot(app, 0, 0, n - 1);
    for (int f = 0; f < n; f++) ASSERT_GT(app->NBlip(0, f), 0) << f;
    for (const int workers : {0, 1, 8}) {
        PoolScope pool(workers);
        ASSERT_EQ(app->FindBlipsInRange(0, -3, -1), 1) << workers;
        EXPECT_EQ(FbSnapshot(app, 0, 0, n - 1), all) << workers;
        ASSERT_EQ(app->FindBlipsInRange(0, -2, 3), 1) << workers;
        EXPECT_EQ(FbSnapshot(app, 0, 0, n - 1), all) << workers;
    }
    ArealMap m;
    EXPECT_EQ(app->GetShotArealMap(0, 0, &m), 0);
}

TEST_F(FindBlipsTest, ListsAreTheSameOnOneAndEightWorkersAndUndoable) {
    const int w = 200, h = 150, n = 10;
    Footage(0, w, h, n, [&](int f) { return FbLattice(w, h, 0.35 * f, -0.2 * f); });
    Sizes(9, 5, 0.001, 0.002);
    ArealMaps();
    std::string one;
    {
        PoolScope pool(1);
        ASSERT_EQ(app->FindBlipsInRange(0, 0, n - 1), 1);
        one = FbSnapshot(app, 0, 0, n - 1);
    }
    for (int f = 0; f < n; f++) EXPECT_GT(app->NBlip(0, f), 0);
    app->ResetBlips(0, -1);
    ASSERT_EQ(app->AnyBlips(0), 0);

    // On eight workers with undo recording on, inside one transaction.
    PoolScope pool(8);
    app->Begin();
    ASSERT_EQ(app->FindBlipsInRange(0, 0, n - 1), 1);
    app->Accept("Find blips");
    EXPECT_EQ(FbSnapshot(app, 0, 0, n - 1), one);
    app->UndoScene(1);
    for (int f = 0; f < n; f++) EXPECT_EQ(app->CheckBlipList(0, f), 0) << "frame " << f;
    app->RedoScene();
    EXPECT_EQ(FbSnapshot(app, 0, 0, n - 1), one);
}

// A run streams the frames through the shot cache: the frames it read in
// itself are given back once done with (their blocks serve the frames still
// to come), the ones the cache held before stay, and the blips and maps are
// those of a run over frames all cached beforehand, on 1 and 8 workers.
TEST_F(FindBlipsTest, ARunGivesBackTheFramesItReadInAndKeepsTheCachedOnes) {
    const int w = 200, h = 150, n = 12;
    Footage(0, w, h, n, [&](int f) { return FbLattice(w, h, 0.35 * f, -0.2 * f); });
    Sizes(9, 5, 0.001, 0.002);
    ArealMaps();
    auto cache = [&](int f) {
        ImgBuffer* img = app->BorrowImage(0, f, 0);
        ASSERT_NE(img, nullptr);
        img->OptRelease();
    };
    std::string all;
    {
        PoolScope pool(1);
        for (int f = 0; f < n; f++) cache(f);
        ASSERT_EQ(app->FindBlipsInRange(0, 0, n - 1), 1);
        all = FbSnapshot(app, 0, 0, n - 1);
        for (int f = 0; f < n; f++) EXPECT_EQ(app->IsCached(0, f), 1) << "frame " << f;
    }
    for (int threads : {1, 8}) {
        SCOPED_TRACE(::testing::Message() << threads << " workers");
        app->FlushShot(0);
        app->ResetBlips(0, -1);
        cache(4);
        PoolScope pool(threads);
        ASSERT_EQ(app->FindBlipsInRange(0, 0, n - 1), 1);
        EXPECT_EQ(FbSnapshot(app, 0, 0, n - 1), all);
        // On one worker each frame's read-ahead is served frames before its
        // step (on more, a read-ahead still queued may bring a frame back).
        EXPECT_EQ(app->IsCached(0, 4), 1);
        if (threads == 1) {
            for (int f = 0; f < n; f++) EXPECT_EQ(app->IsCached(0, f), f == 4 ? 1 : 0) << "frame " << f;
        }
    }
}

// Memory running out for an object's outline while the frames' blips are
// handed to their objects fails the run and names the frame: before, the
// frame kept blips that belonged to no object, and the run said done (the
// trails through it broke, fewer trackers, no word). With memory to spare
// for the outline the blips and their owners are those of a run without
// the shortage.
TEST_F(FindBlipsTest, ABlipPartitionWithoutMemoryFailsTheRun) {
    PoolScope inline_(0);
    const int w = 160, h = 120, n = 3;
    Footage(0, w, h, n, [&](int f) { return FbLattice(w, h, 0.3 * f, 0); });
    // A star owned by a second object over the middle of the frame, so
    // detailed that its outline's lists are larger than any list detection
    // itself asks for (its working blips, 4000 at a time), which the
    // shortage leaves alone.
    const Pint o1 = app->NewObj(1);
    const double a = app->GetShotAspect(0);
    const Spline s = app->NewSpline(0, 0, nullptr, nullptr);
    app->SetSplinePtPos(s, 1, 0, PoinT(1, 0), 1, 1);
    for (int i = 0; i < 20000; i++) {
        const double t = 2 * M_PI * i / 20000, r = i % 2 ? 0.5 : 0.8;
        const int pt = app->AddSplinePt(s);
        app->SetSplinePtCorner(s, pt, 1);
        app->SetSplinePtPos(s, pt, 0, PoinT(a * r * std::cos(t), r * std::sin(t)), 1, 0);
    }
    app->SetSplineObj(s, o1);
    ASSERT_EQ(app->FindBlipsInRange(0, 0, n - 1), 1);
    const std::string want = FbSnapshot(app, 0, 0, n - 1);
    std::vector<int> owners;
    for (const Blip& b : FbBlips(app, 0, 1)) owners.push_back(b.obj);
    ASSERT_NE(std::count(owners.begin(), owners.end(), o1), 0);
    ASSERT_NE(std::count(owners.begin(), owners.end(), cam), 0);
    int failures = 0;
    for (size_t minBytes = 1 << 22; minBytes >= 1 << 18; minBytes /= 2) {
        SCOPED_TRACE(testing::Message() << "requests of " << minBytes << " bytes on refused");
        app->ResetBlips(0, -1);
        log.shown.clear();
        int result;
        {
            corvex::test::RefusedReallocs shortOfMemory(minBytes);
            result = app->FindBlipsInRange(0, 0, n - 1);
        }
        if (!Logged("left unpartitioned")) {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(FbSnapshot(app, 0, 0, n - 1) == want);
            continue;
        }
        failures++;
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(
            Logged("Blip detection failed: the blips of 3 frame(s) from frame 0 on could not be given to "
                   "their objects (out of memory)"));
    }
    EXPECT_GT(failures, 0);
}

}  // namespace

namespace {

// The first frames of the hand-held "cube" clip of Debian's visp-images-data
// (real 640 x 480 footage) with the factory detection settings: every blip of
// every frame, hashed, as recorded in tests/data/cube_blips.txt (one line a
// frame: frame, blip count, FNV-1a of the records). Detection's vector forms
// and its reuse of frame buffers must change no blip, with AVX2 and without.
// CORVEX_RECORD_FIXTURES=1 writes the file instead.
constexpr const char* kCubeFolder = "/usr/share/visp-images-data/ViSP-images/mbt/cube";
constexpr int kCubeBlipFrames = 6;

std::string CubeBlipLines(CvxI& app) {
    std::string lines;
    for (int f = 0; f < kCubeBlipFrames; f++) {
        uint64_t hash = 1469598103934665603ull;
        auto add = [&](const void* p, size_t n) {
            for (size_t i = 0; i < n; i++)
                hash = (hash ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
        };
        const int n = app.NBlip(0, f);
        for (int i = 0; i < n; i++) {
            Blip b{};
            app.GetBlip(0, f, i, b);
            add(&b.uv.x, sizeof b.uv.x);
            add(&b.uv.y, sizeof b.uv.y);
            add(&b.type, sizeof b.type);
            add(&b.size, sizeof b.size);
            add(&b.amplitude, sizeof b.amplitude);
            add(&b.obj, sizeof b.obj);
        }
        char line[80];
        std::snprintf(line, sizeof line, "%d %d %016llx\n", f, n, static_cast<unsigned long long>(hash));
        lines += line;
    }
    return lines;
}

}  // namespace

TEST(FindBlipsClipTest, CubeClipBlipsAsRecorded) {
    if (!std::filesystem::exists(std::string(kCubeFolder) + "/image0000.pgm"))
        GTEST_SKIP() << "visp-images-data is not installed (./dev deps installs it)";
    TempDir dir;
    std::string cmd =
        "mogrify -path '" + dir.path() + "' -define bmp:format=bmp3 -type TrueColor -format bmp";
    for (int f = 0; f < kCubeBlipFrames; f++) {
        char name[32];
        std::snprintf(name, sizeof name, "/image%04d.pgm", f);
        cmd += std::string(" ") + kCubeFolder + name;
    }
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string fixture = std::string(CORVEX_TEST_DATA) + "/cube_blips.txt";
    const int saved = cpu_features;
    std::vector<int> forms{saved};
    if (saved & kCpuAVX2) forms.push_back(saved & ~kCpuAVX2);
    for (int threads : {1, 8})
        for (int flags : forms) {
            SCOPED_TRACE(::testing::Message() << threads << " workers, AVX2 " << ((flags & kCpuAVX2) != 0));
            cpu_features = flags;
            ResetPrefs(0);
            corvex::test::BuiltinConfigScope builtin;
            CvxI app(1);
            const Pint cam = app.NewScene();
            std::string err;
            ASSERT_EQ(corvex::shotkit::OpenSequenceShot(app, dir.path() + "/image0000.bmp", &err), 1) << err;
            {
                UndoSuspender quiet(&app);
                app.SetObjCoCoName(cam, ConfigCode("ccf1"));
                app.AdjustCoarseConfig(cam);
            }
            PoolScope pool(threads);
            ASSERT_EQ(app.FindBlipsInRange(0, 0, kCubeBlipFrames - 1), 1);
            const std::string got = CubeBlipLines(app);
            cpu_features = saved;
            app.FlushShots();
            FreeLayouts();
            corvex::test::ExpectAsRecorded(fixture, got);
        }
}

// The 8-neighbour scan's vector forms pick the candidates the plain one
// picks, in the same order, with every polarity: smooth rows, rows of few
// values (plateaus and equal neighbours everywhere), rows of smoothed noise
// (a candidate in every few pixels), a row whose every pixel is one (the
// outputs filled to their last entry), the top bit set and clear, and spans
// of every length and start (short spans of 1 to 70 pixels too, around the
// AVX-512 form's whole and part steps); and rows wider than the stretch of
// 2048 pixels the vector forms gather bits over before reading them off.
// A candidate's kind comes from its left neighbour: the bright scan's
// candidates are all above it, the dark scan's all below, and the scan of
// both kinds picks exactly those of the two.
TEST(PeakScanTest, VectorFormsPickThePlainCandidates) {
    CheckCPUFeatures();  // the AVX2 and AVX-512 forms are tested where the processor has them
    std::mt19937 rng(5);
    std::vector<std::pair<const char*, PeakScanRowFn>> forms{{"AVX", PeakScanRow_AVX}};
    if (cpu_features & kCpuAVX2) forms.push_back({"AVX2", PeakScanRow_AVX2});
    if (KernelsUseAVX512()) forms.push_back({"AVX-512", PeakScanRow_AVX512});
    for (int trial = 0; trial < 410; trial++) {
        const int W = trial < 300 || trial >= 340 ? 200 : 4300 + trial;
        std::vector<uint16_t> rows(size_t(3) * W);
        const int kind = trial % 5;
        for (size_t i = 0; i < rows.size(); i++) {
            if (kind == 4)
                // Every pixel of the middle row a candidate, bright and dark by turns.
                rows[i] = uint16_t(i / size_t(W) != 1 ? 30000 : i % 2 ? 60000 : 1000);
            else if (kind == 0)
                rows[i] = uint16_t(rng());
            else if (kind == 1)
                rows[i] = uint16_t(0x7ffe + rng() % 4);
            else if (kind == 2)
                rows[i] =
                    uint16_t(30000 + 20000 * std::sin(0.3 * double(i % W) + 0.2 * double(i / W)) + rng() % 3);
            else
                rows[i] = uint16_t(40000 + rng() % 64);
        }
        if (kind == 3)
            for (int pass = 0; pass < 2; pass++)
                for (size_t i = 1; i + 1 < rows.size(); i++)
                    rows[i] = uint16_t((rows[i - 1] + 2 * rows[i] + rows[i + 1]) / 4);
        const uint16_t *up = rows.data(), *row = up + W, *down = row + W;
        const int x0 = 1 + int(rng() % 20);
        const int x1 = trial < 340 ? W - 2 - int(rng() % 40) : x0 + trial - 340;
        std::vector<int32_t> byKind[3];
        for (int polarity : {-1, 0, 1}) {
            // The vector forms' outputs exactly as long as the span (they
            // store whole groups past their count, never past the span).
            std::vector<int32_t> wantX(W), gotX(size_t(x1 - x0 + 1));
            const int want = PeakScanRow_Scalar(up, row, down, x0, x1, polarity, wantX.data());
            byKind[polarity + 1].assign(wantX.begin(), wantX.begin() + want);
            for (const auto& form : forms) {
                SCOPED_TRACE(::testing::Message()
                             << form.first << " trial " << trial << " polarity " << polarity);
                const int got = form.second(up, row, down, x0, x1, polarity, gotX.data());
                ASSERT_EQ(got, want);
                for (int k = 0; k < want; k++) EXPECT_EQ(gotX[size_t(k)], wantX[size_t(k)]);
            }
        }
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        for (int32_t x : byKind[2]) EXPECT_EQ(PeakKindOf(row, x), kPeakBright) << x;
        for (int32_t x : byKind[0]) EXPECT_EQ(PeakKindOf(row, x), kPeakDark) << x;
        std::vector<int32_t> both = byKind[0];
        both.insert(both.end(), byKind[2].begin(), byKind[2].end());
        std::sort(both.begin(), both.end());
        EXPECT_EQ(both, byKind[1]);
    }
}

// The scan reads nothing past x1 + 1 of its rows: the last row of a frame
// whose span ends one pixel before the row's end, against a page that
// cannot be read, in every form.
TEST(PeakScanTest, ReadsNothingPastTheSpan) {
    CheckCPUFeatures();  // the AVX2 and AVX-512 forms are tested where the processor has them
    const int W = 77;
    corvex::test::GuardedBlock<uint16_t> block(size_t(3) * W);
    ASSERT_NE(block.data(), nullptr);
    for (int i = 0; i < 3 * W; i++) block.data()[i] = uint16_t((i * 7919) % 65536);
    const uint16_t *up = block.data(), *row = up + W, *down = row + W;
    std::vector<int32_t> xs(W);
    std::vector<PeakScanRowFn> forms{PeakScanRow_Scalar, PeakScanRow_AVX};
    if (cpu_features & kCpuAVX2) forms.push_back(PeakScanRow_AVX2);
    if (KernelsUseAVX512()) forms.push_back(PeakScanRow_AVX512);
    int counts[4] = {-1, -1, -1, -1};
    for (size_t f = 0; f < forms.size(); f++) {
        // Rows up and row first, so that only down's last read meets the guard.
        counts[f] = forms[f](row - W, row, down, 1, W - 2, 0, xs.data());
        EXPECT_EQ(counts[f], counts[0]);
    }
}

// Every form of the grey bytes' widening gives 257 v for each byte, writes
// nothing past the row and reads nothing past it (the row ends on a page
// that cannot be read), at every width around the vector steps.
TEST(WidenGreyRowTest, EveryFormGivesThePlainWordsWithinTheRow) {
    CheckCPUFeatures();  // the AVX2 and AVX-512 forms are tested where the processor has them
    std::vector<std::pair<const char*, WidenGreyRowFn>> forms{{"AVX", WidenGreyRow_AVX}};
    if (cpu_features & kCpuAVX2) forms.push_back({"AVX2", WidenGreyRow_AVX2});
    if (KernelsUseAVX512()) forms.push_back({"AVX-512", WidenGreyRow_AVX512});
    std::mt19937 rng(11);
    std::vector<int> widths;
    for (int w = 0; w <= 200; w++) widths.push_back(w);
    widths.push_back(1920);
    for (int w : widths) {
        corvex::test::GuardedBlock<uint8_t> grey(size_t(w) + 1);
        ASSERT_NE(grey.data(), nullptr);
        uint8_t* g = grey.data() + 1;  // w bytes ending at the guard page
        for (int x = 0; x < w; x++) g[x] = uint8_t(x % 3 == 0 ? 255 * (x % 2) : rng());
        std::vector<uint16_t> want(size_t(w) + 1, 0xBEEF);
        WidenGreyRow_Plain(g, want.data(), w);
        for (int x = 0; x < w; x++) ASSERT_EQ(want[size_t(x)], g[x] * 257) << w;
        for (const auto& form : forms) {
            std::vector<uint16_t> got(size_t(w) + 1, 0xBEEF);
            form.second(g, got.data(), w);
            EXPECT_EQ(got, want) << form.first << " width " << w;
        }
    }
}
