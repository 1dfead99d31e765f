// Coarse motion analysis: the stored estimate record and its kinds, the
// golden-tracker estimate (translation, then rotation), the big-blip
// hypothesis search on hand-made blip lists of a known motion, its bounds and
// ties, the guarded tuning values, and the configuration transfer.

#include "engine/autotrack/coarse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "engine/autotrack/blip_access.h"
#include "engine/platform/loggia.h"
#include "engine/prefs/config_db.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/recording_log.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::RecordingLog;

constexpr int kCoConf = ConfigCode("ctst");

TEST(CoarseCoefRecord, LayoutIsTheStoredOne) {
    EXPECT_EQ(sizeof(CoarseCoef), 168u);
    EXPECT_EQ(offsetof(CoarseCoef, kind), 0u);
    EXPECT_EQ(offsetof(CoarseCoef, cx), 8u);
    EXPECT_EQ(offsetof(CoarseCoef, cy), 56u);
    EXPECT_EQ(offsetof(CoarseCoef, reserved), 104u);
}

TEST(CoarseCoefRecord, ApplyFollowsTheKinds) {
    CoarseCoef c{};
    for (int i = 0; i < 6; i++) {
        c.cx[i] = 0.1 * (i + 1);
        c.cy[i] = -0.05 * (i + 2);
    }
    const FPoint p(0.3f, -0.7f);
    const double x = p.x, y = p.y;
    const double xx = float(p.x * p.x), xy = float(p.x * p.y), yy = float(p.y * p.y);
    struct Case {
        int kind;
        FPoint want;
    } cases[] = {
        {0, p},
        {1, FPoint(float(x + c.cx[0]), float(y + c.cy[0]))},
        {2, FPoint(float(c.cx[0] + c.cx[1] * x + c.cx[2] * y), float(c.cy[0] + c.cy[1] * x + c.cy[2] * y))},
        {3, FPoint(float(c.cx[0] + c.cx[1] * x + c.cx[2] * y + c.cx[3] * xx + c.cx[4] * xy + c.cx[5] * yy),
                   float(c.cy[0] + c.cy[1] * x + c.cy[2] * y + c.cy[3] * xx + c.cy[4] * xy + c.cy[5] * yy))},
        {4, FPoint(0, 0)},
        {-1, FPoint(0, 0)},
        {1000, FPoint(0, 0)},
    };
    for (const Case& k : cases) {
        c.kind = k.kind;
        const FPoint got = c.Apply(p);
        EXPECT_EQ(got.x, k.want.x) << "kind " << k.kind;
        EXPECT_EQ(got.y, k.want.y) << "kind " << k.kind;
    }
    c.kind = 3;
    const FPoint o = c.Apply(FPoint(0, 0));
    EXPECT_EQ(o.x, float(c.cx[0]));
    EXPECT_EQ(o.y, float(c.cy[0]));
}

TEST(CoarseCoefRecord, SetRotateTurnsAboutTheCentreThenMovesToTheTarget) {
    CoarseCoef c;
    std::memset(&c, 0x5A, sizeof c);
    PoinT centre(0.2, -0.1), target(0.25, 0.05);
    const double a = 0.3;
    c.SetRotate(centre, a, target);
    EXPECT_EQ(c.kind, 2);
    for (int i = 3; i < 6; i++) EXPECT_EQ(c.cx[i], 0) << i;
    unsigned char zero[64] = {};
    EXPECT_EQ(std::memcmp(c.reserved, zero, 64), 0);
    EXPECT_EQ(c.reserved0, 0);
    const FPoint at = c.Apply(FPoint(0.2f, -0.1f));
    EXPECT_NEAR(at.x, 0.25, 1e-6);
    EXPECT_NEAR(at.y, 0.05, 1e-6);
    // A point 0.1 to the right of the centre ends 0.1 along the turned axis.
    const FPoint q = c.Apply(FPoint(0.3f, -0.1f));
    EXPECT_NEAR(q.x, 0.25 + 0.1 * std::cos(a), 1e-6);
    EXPECT_NEAR(q.y, 0.05 + 0.1 * std::sin(a), 1e-6);
}

// Shot 0 of a new scene with the camera on a test configuration of the
// values of "Normal Motion".
class CoarseTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        config.DeleteConf(kCoConf);
        config.SetI(kCoConf, ConfigCode("enac"), 1);
        config.SetI(kCoConf, ConfigCode("n1st"), 10);
        config.SetI(kCoConf, ConfigCode("n2nd"), 50);
        config.SetI(kCoConf, ConfigCode("m1st"), 6);
        config.SetI(kCoConf, ConfigCode("mmat"), 4);
        config.SetI(kCoConf, ConfigCode("mxad"), 8);
        config.SetD(kCoConf, ConfigCode("adjd"), 0.1);
        config.SetD(kCoConf, ConfigCode("cdis"), 0.25);
        config.SetD(kCoConf, ConfigCode("mpan"), 0.15);
        config.SetD(kCoConf, ConfigCode("rctr"), 0.85);
        app->SetObjCoCoName(cam, kCoConf);
        app->SetShotBigBlipSize(0, 15);
        app->SetShotBigBlipMatch(0, 0.0556);
        app->SetShotBigBlipMargin(0, 0.00278);
    }
    void TearDown() override {
        config.DeleteConf(kCoConf);
        FreshSceneTest::TearDown();
    }
    static Blip Big(float u, float v, int amplitude, int obj = 0) {
        Blip b = DefaultBlip();
        b.uv = FPoint(u, v);
        b.type = kBlipBigBright;
        b.size = 15;
        b.amplitude = uint16_t(amplitude);
        b.obj = int16_t(obj);
        return b;
    }
    // Frames 0 and 1: big blips moved by t with a little noise, then big
    // blips of another object and small blips that the analysis must pass by.
    void KnownMotion(FPoint t, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> pos(-0.7f, 0.7f), noise(-0.0004f, 0.0004f);
        for (int i = 0; i < 60; i++) {
            const float u = pos(rng), v = pos(rng);
            const int amp = 20000 - 97 * i;
            app->AddBlip(0, 0, Big(u, v, amp));
            app->AddBlip(0, 1, Big(u + t.x + noise(rng), v + t.y + noise(rng), amp));
        }
        for (int f = 0; f < 2; f++) {
            for (int i = 0; i < 5; i++) app->AddBlip(0, f, Big(pos(rng), pos(rng), 30000, 1));
            Blip small = Big(pos(rng), pos(rng), 40000);
            small.size = 7;
            small.type = kBlipSmallBright;
            for (int i = 0; i < 20; i++) app->AddBlip(0, f, small);
        }
    }
    TkInt Golden(int f0, const PoinT& p0, int f1, const PoinT& p1) {
        const TkInt t = app->NewTracker(cam);
        app->SetTrackerEnable(t, 0, 1);
        app->SetTrackerHistory(t, f0, TrackValid, p0, 1.0, 0);
        app->SetTrackerHistory(t, f1, TrackValid, p1, 1.0, 0);
        return t;
    }
};

TEST_F(CoarseTest, BigBlipsGiveTheKnownTranslation) {
    struct Case {
        FPoint t;
        unsigned seed;
    } cases[] = {{FPoint(0.04f, -0.03f), 5}, {FPoint(-0.11f, 0.02f), 6}, {FPoint(0, 0), 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "move " << c.t.x << "," << c.t.y);
        app->ResetBlips(0, -1);
        KnownMotion(c.t, c.seed);
        Coarse coarse(app);
        EXPECT_EQ(coarse.Analyze(0, cam, 0, 1), 0);
        EXPECT_EQ(coarse.laterSet->tier1, 10);
        EXPECT_EQ(coarse.laterSet->tier2, 60) << "only the object's big blips count";
        ASSERT_FALSE(coarse.candidates.empty());
        EXPECT_LE(int(coarse.candidates.size()), 4);
        for (size_t i = 1; i < coarse.candidates.size(); i++)
            EXPECT_LE(coarse.candidates[i - 1].score, coarse.candidates[i].score);
        EXPECT_GE(coarse.candidates[0].matches, 6);
        EXPECT_EQ(coarse.coef.kind, 1);
        EXPECT_NEAR(coarse.coef.cx[0], c.t.x, 0.001);
        EXPECT_NEAR(coarse.coef.cy[0], c.t.y, 0.001);
    }
}

TEST_F(CoarseTest, DisabledOrEmptyGivesNoEstimate) {
    KnownMotion(FPoint(0.04f, -0.03f), 9);
    config.SetI(kCoConf, ConfigCode("enac"), 0);
    Coarse off(app);
    EXPECT_EQ(off.Analyze(0, cam, 0, 1), 1);
    EXPECT_EQ(off.coef.kind, 0);
    config.SetI(kCoConf, ConfigCode("enac"), 1);
    Coarse empty(app);
    EXPECT_EQ(empty.Analyze(0, cam, 2, 3), 0) << "frames without blips";
    EXPECT_EQ(empty.coef.kind, 0);
    EXPECT_TRUE(empty.candidates.empty());
}

TEST_F(CoarseTest, OneGoldenTrackerGivesItsMoveRegardlessOfTheBlips) {
    KnownMotion(FPoint(0.04f, -0.03f), 11);
    Golden(0, PoinT(0.3, 0.2), 1, PoinT(0.31, 0.18));
    // Shown trackers only, valid at both frames only.
    const TkInt hidden = Golden(0, PoinT(0, 0), 1, PoinT(0.5, 0.5));
    app->SetTrackerShown(hidden, 0);
    Golden(0, PoinT(0, 0), 2, PoinT(0.5, 0.5));
    Coarse coarse(app);
    EXPECT_EQ(coarse.Analyze(0, cam, 0, 1), 1);
    EXPECT_EQ(coarse.coef.kind, 1);
    // Tracker positions are stored in single precision.
    EXPECT_EQ(coarse.coef.cx[0], double(0.31f) - double(0.3f));
    EXPECT_EQ(coarse.coef.cy[0], double(0.18f) - double(0.2f));
    EXPECT_NEAR(coarse.coef.cx[0], 0.01, 1e-7);
    EXPECT_NEAR(coarse.coef.cy[0], -0.02, 1e-7);
    EXPECT_TRUE(coarse.candidates.empty()) << "the blips were never looked at";
}

TEST_F(CoarseTest, TwoGoldenTrackersAddTheRotation) {
    const double a = 0.2;
    const PoinT me(0.1, -0.05), ml(0.13, -0.02);
    const PoinT g[2] = {PoinT(0.15, 0.05), PoinT(-0.15, -0.05)};
    for (const PoinT& d : g) {
        const PoinT turned(d.x * std::cos(a) - d.y * std::sin(a), d.x * std::sin(a) + d.y * std::cos(a));
        Golden(3, me + d, 4, ml + turned);
    }
    Coarse coarse(app);
    EXPECT_EQ(coarse.Analyze(0, cam, 3, 4), 1);
    EXPECT_EQ(coarse.coef.kind, 2);
    // Tracker positions are single precision: the angle to about 1e-7.
    EXPECT_NEAR(coarse.coef.cx[1], std::cos(a), 1e-7);
    EXPECT_NEAR(coarse.coef.cx[2], -std::sin(a), 1e-7);
    EXPECT_NEAR(coarse.coef.cy[1], std::sin(a), 1e-7);
    EXPECT_EQ(coarse.coef.cy[2], coarse.coef.cx[1]);
    for (const PoinT& d : g) {
        const PoinT turned(d.x * std::cos(a) - d.y * std::sin(a), d.x * std::sin(a) + d.y * std::cos(a));
        const FPoint q = coarse.coef.Apply(FPoint(float(me.x + d.x), float(me.y + d.y)));
        EXPECT_NEAR(q.x, ml.x + turned.x, 1e-6);
        EXPECT_NEAR(q.y, ml.y + turned.y, 1e-6);
    }
}

// One big blip per frame: a hypothesis needs one confirmed match.
TEST_F(CoarseTest, AnchorAndTranslationBoundsAreInclusive) {
    config.SetI(kCoConf, ConfigCode("m1st"), 1);
    config.SetD(kCoConf, ConfigCode("rctr"), 0.75);
    config.SetD(kCoConf, ConfigCode("mpan"), 0.125);
    struct Case {
        FPoint later, earlier;
        int eval;
        bool filed;
    } cases[] = {
        {FPoint(0.75f, 0), FPoint(0.7f, 0), 1, true},          // anchor on the bound
        {FPoint(0.765625f, 0), FPoint(0.7f, 0), 0, false},     // past it
        {FPoint(0, -0.75f), FPoint(0, -0.7f), 1, true},        // either axis
        {FPoint(0, 0.765625f), FPoint(0, 0.7f), 0, false},
        {FPoint(0.25f, 0), FPoint(0.125f, 0), 1, true},        // a move of exactly mpan
        {FPoint(0.25f, 0), FPoint(0.1171875f, 0), 0, false},   // more
        {FPoint(0, 0.125f), FPoint(0, 0.25f), 1, true},
        {FPoint(0, 0.125f), FPoint(0, 0.2578125f), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.later.x << "," << c.later.y);
        app->ResetBlips(0, -1);
        app->AddBlip(0, 1, Big(c.later.x, c.later.y, 100));
        app->AddBlip(0, 0, Big(c.earlier.x, c.earlier.y, 100));
        Coarse coarse(app);
        // The big-blip match radius must reach the moved blip for the match.
        EXPECT_EQ(coarse.Analyze(0, cam, 0, 1), 0);
        EXPECT_EQ(coarse.Eval(0, 0), c.eval);
        EXPECT_EQ(coarse.candidates.empty(), !c.filed);
    }
}

TEST_F(CoarseTest, TiersGrowOverEqualAmplitudes) {
    struct Case {
        std::vector<int> amps;
        double n2nd;
        int tier1, tier2;
    } cases[] = {
        {{}, 2, 0, 0},
        {{9, 8, 7}, 2, 3, 3},
        // Entries 10 and 11 equal: tier 1 takes entry 10 too.
        {{30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 20, 19, 18}, 2, 11, 13},
        {{30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 20, 20, 18}, 2, 12, 14},
        // A tier 2 past the int range (read as the largest int) is every blip.
        {{30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 20, 19, 18}, 1e12, 11, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.amps.size() << " blips, n2nd " << c.n2nd);
        config.SetD(kCoConf, ConfigCode("n2nd"), c.n2nd);
        app->ResetBlips(0, -1);
        for (size_t i = 0; i < c.amps.size(); i++) app->AddBlip(0, 0, Big(0.01f * i, 0, c.amps[i]));
        Coarse coarse(app);
        coarse.Analyze(0, cam, 1, 0);
        ASSERT_NE(coarse.laterSet, nullptr);
        EXPECT_EQ(coarse.laterSet->tier1, c.tier1);
        EXPECT_EQ(coarse.laterSet->tier2, std::min<int>(c.tier2, c.amps.size()));
        for (size_t i = 1; i < coarse.laterSet->blips.size(); i++)
            EXPECT_GE(coarse.laterSet->blips[i - 1].blip.amplitude, coarse.laterSet->blips[i].blip.amplitude);
    }
}

TEST_F(CoarseTest, AdjacencyHoldsNeighboursNearestFirstWithoutItself) {
    config.SetI(kCoConf, ConfigCode("n1st"), 2);
    config.SetI(kCoConf, ConfigCode("n2nd"), 10);
    const float u[5] = {0, 0.01f, 0.025f, 0.045f, 0.07f};
    for (int i = 0; i < 5; i++) app->AddBlip(0, 0, Big(u[i], 0, 100 - i));
    Coarse coarse(app);
    coarse.Analyze(0, cam, 1, 0);
    VIBSet& set = *coarse.laterSet;
    set.FindAdj(0.05, 1);
    EXPECT_EQ(set.blips[2].adj, (std::vector<int>{1, 3, 0, 4}));
    set.FindAdj(0.05, 0);
    EXPECT_EQ(set.blips[2].adj, (std::vector<int>{1, 0})) << "tier-1 neighbours only";
    EXPECT_EQ(set.blips[0].adj, (std::vector<int>{1}));
}

TEST_F(CoarseTest, EqualScoresKeepTheFirstFiled) {
    config.SetI(kCoConf, ConfigCode("m1st"), 1);
    // One anchor; two earlier blips, far apart, both explaining it exactly.
    app->AddBlip(0, 1, Big(0.25f, 0.125f, 100));
    app->AddBlip(0, 0, Big(0.1875f, 0.0625f, 90));
    app->AddBlip(0, 0, Big(0.3125f, 0.1875f, 80));
    Coarse coarse(app);
    EXPECT_EQ(coarse.Analyze(0, cam, 0, 1), 0);
    ASSERT_EQ(coarse.candidates.size(), 2u);
    EXPECT_EQ(coarse.candidates[0].score, coarse.candidates[1].score);
    EXPECT_EQ(coarse.candidates[0].earlier, 0);
    EXPECT_EQ(coarse.candidates[1].earlier, 1);
    EXPECT_EQ(coarse.coef.cx[0], 0.0625);
    EXPECT_EQ(coarse.coef.cy[0], 0.0625);
    // The list holds mmat entries.
    config.SetI(kCoConf, ConfigCode("mmat"), 1);
    Coarse one(app);
    one.Analyze(0, cam, 0, 1);
    ASSERT_EQ(one.candidates.size(), 1u);
    EXPECT_EQ(one.candidates[0].earlier, 0);
}

// The marked frame, read back by Python's standard library: one pixel per
// big blip in its tier's colour, at the blip's pixel.
TEST_F(CoarseTest, DiagnosticImageMarksTheBigBlips) {
    corvex::test::TempDir dir;
    config.SetI(kCoConf, ConfigCode("n1st"), 1);
    config.SetI(kCoConf, ConfigCode("n2nd"), 1);
    const int w = app->GetWidth(0), h = app->GetHeight(0);
    auto uv = [&](int x, int y) { return FPoint((x + 0.5f) * 2 / w - 1, (y + 0.5f) * 2 / h - 1); };
    const FPoint a = uv(10, 20), b = uv(100, 5), c = uv(w - 1, h - 1);
    app->AddBlip(0, 0, Big(a.x, a.y, 300));
    app->AddBlip(0, 0, Big(b.x, b.y, 200));
    app->AddBlip(0, 0, Big(c.x, c.y, 100));
    // Off the image, far off it (past the int range) or no number: no pixel.
    app->AddBlip(0, 0, Big(1.5f, 0, 50));
    app->AddBlip(0, 0, Big(1e30f, 0, 40));
    app->AddBlip(0, 0, Big(0, -1e30f, 30));
    app->AddBlip(0, 0, Big(std::nanf(""), 0, 20));
    app->AddBlip(0, 0, Big(0, -INFINITY, 10));
    Coarse coarse(app);
    coarse.Analyze(0, cam, 1, 0);
    const std::string path = dir.file("big.bmp");
    coarse.laterSet->Save(path.c_str());
    const std::string got = corvex::test::RunPython(R"(
import struct, sys
d = open(sys.argv[1], 'rb').read()
assert d[:2] == b'BM'
off, = struct.unpack_from('<I', d, 10)
w, h, planes, bpp = struct.unpack_from('<iiHH', d, 18)
assert bpp == 24
row = (3 * w + 3) & ~3
def pix(x, y):
    p = off + (h - 1 - y) * row + 3 * x
    return '%02x%02x%02x' % tuple(d[p:p + 3])
print(w, h, pix(10, 20), pix(100, 5), pix(w - 1, h - 1))
)",
                                                    {path});
    char want[96];
    std::snprintf(want, sizeof want, "%d %d ff0000 ffff00 0000ff\n", w, h);
    EXPECT_EQ(got, want);
}

TEST_F(CoarseTest, OutOfRangeTuningIsClampedWithALogLine) {
    RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    config.SetI(kCoConf, ConfigCode("mxad"), 40);
    config.SetI(kCoConf, ConfigCode("m1st"), 0);
    KnownMotion(FPoint(0.02f, 0.01f), 13);
    Coarse coarse(app);
    coarse.Analyze(0, cam, 0, 1);
    loggia = before;
    EXPECT_EQ(coarse.mxad, 32);
    EXPECT_EQ(coarse.m1st, 1);
    for (const CoarseCandidate& c : coarse.candidates) EXPECT_GE(c.matches, 1);
    ASSERT_EQ(log.shown.size(), 2u);
    EXPECT_EQ(log.shown[0], "Coarse motion: configuration ctst has mxad 40, using 32");
    EXPECT_EQ(log.shown[1], "Coarse motion: configuration ctst has m1st 0, using 1");
}

TEST_F(CoarseTest, ConfigurationTransferCopiesOnlyWhatItHolds) {
    app->SetObjMinTrackLength(cam, 3);
    app->SetShotBigBlipThres(0, 0.5);
    app->SetShotSmallBlipMargin(0, 0.125);
    config.SetD(kCoConf, ConfigCode("mtkl"), 79.6);  // integer keys round
    config.SetI(kCoConf, ConfigCode("Mtkc"), 4000);
    config.SetI(kCoConf, ConfigCode("bbsz"), 17);
    config.SetD(kCoConf, ConfigCode("smat"), 0.0278);
    config.SetD(kCoConf, ConfigCode("bdns"), 0);
    app->AdjustCoarseConfig(cam);
    EXPECT_EQ(app->GetObjMinTrackLength(cam), 80);
    EXPECT_EQ(app->GetObjMaxTrackerCount(cam), 4000);
    EXPECT_EQ(app->GetShotBigBlipSize(0), 17);
    EXPECT_EQ(app->GetShotSmallBlipMatch(0), 0.0278);
    EXPECT_EQ(app->GetShotBigBlipDens(0), 0) << "a key held as 0 is copied";
    EXPECT_EQ(app->GetShotBigBlipThres(0), 0.5) << "absent keys leave the setting";
    EXPECT_EQ(app->GetShotSmallBlipMargin(0), 0.125);
}

}  // namespace
