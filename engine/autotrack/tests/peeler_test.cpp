// Peeling: the scalar trail tests, gathering and scrubbing of hand-made trails
// (minimum length, last frame, skipped frames, head and velocity spikes,
// position smoothing), the choosing loop (maximum count, under-covered
// frames, existing trackers, order, full ties), the trackers made, the
// refusal of settings that divide by zero, the same result on any worker
// count, and rendered footage peeled end to end.

#include "engine/autotrack/peeler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/api/builtin_config.h"
#include "engine/autotrack/blip_access.h"
#include "engine/platform/loggia.h"
#include "engine/platform/transform.h"
#include "engine/platform/window.h"
#include "engine/platform/window_dialog.h"
#include "engine/prefs/config_db.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/ruid.h"
#include "engine/scenedb/cvxi.h"
#include "engine/scenedb/scene.h"
#include "engine/trackers/tracker_cache.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/builtin_config_scope.h"
#include "testsupport/pool_scope.h"
#include "testsupport/recording_log.h"
#include "testsupport/rendered_footage.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using corvex::test::PoolScope;

// One hand-made trail: a position for each frame from first on; positions on
// skipped frames are not written.
struct PlTrail {
    int first = 0;
    std::vector<FPoint> pos;
    int type = kBlipSmallBright;
    int amplitude = 30000;
};

// A straight trail of n frames from (u, v) moving (du, dv) a frame.
PlTrail PlLine(int first, int n, double u, double v, double du = 0.001, double dv = 0.0005) {
    PlTrail t;
    t.first = first;
    for (int k = 0; k < n; k++) t.pos.emplace_back(float(u + du * k), float(v + dv * k));
    return t;
}

// What one candidate is, for comparing runs.
struct PlLife {
    int firstFrame, firstBlip, lastFrame;
    float roughness;
    std::vector<int> cells;
    bool operator==(const PlLife& o) const {
        return firstFrame == o.firstFrame && firstBlip == o.firstBlip && lastFrame == o.lastFrame &&
               std::memcmp(&roughness, &o.roughness, sizeof roughness) == 0 && cells == o.cells;
    }
};

std::vector<PlLife> PlLives(const Tab<LifeTime*>& lives) {
    std::vector<PlLife> out;
    for (const LifeTime* l : lives) {
        PlLife p{l->firstFrame, l->firstBlip, l->lastFrame, l->roughness, {}};
        for (int c : l->cells) p.cells.push_back(c);
        out.push_back(p);
    }
    return out;
}

// What one tracker made by peeling is.
struct PlTracker {
    std::string name;
    int headFrame, headBlip, type, done, golden;
    std::vector<int> keyFrames;
    std::vector<PoinT> keys;
    bool operator==(const PlTracker& o) const {
        if (name != o.name || headFrame != o.headFrame || headBlip != o.headBlip || type != o.type ||
            done != o.done || golden != o.golden || keyFrames != o.keyFrames || keys.size() != o.keys.size())
            return false;
        for (size_t i = 0; i < keys.size(); i++)
            if (keys[i].x != o.keys[i].x || keys[i].y != o.keys[i].y) return false;
        return true;
    }
};

std::vector<PlTracker> PlTrackers(CvxI& app, Pint obj) {
    std::vector<PlTracker> out;
    for (int i = 0; i < app.NTracker(obj); i++) {
        const TkInt t = app.Tracker(obj, i);
        PlTracker p;
        RString name;
        app.GetTrackerName(t, name);
        p.name = static_cast<const char*>(name);
        app.GetTrackerBlipAndFrame(t, p.headBlip, p.headFrame);
        p.type = app.GetTrackerType(t);
        p.done = app.GetTrackerDone(t);
        p.golden = app.TrackerIsGolden(t);
        for (int k = 0; k < app.NTrackerKey(t); k++) {
            p.keyFrames.push_back(app.GetTrackerKeyFrame(t, k));
            p.keys.push_back(app.GetTrackerKeyFromIdx(t, k, 1));
        }
        out.push_back(p);
    }
    return out;
}

// A scene of one shot of a given length and its camera, blips written by hand.
class PlWorld {
public:
    PlWorld(CvxI* a, int frames, Pint camera = 0) : app(a), cam(camera) {
        app->SetObjCoCoName(cam, ConfigCode("ccf1"));
        SetFrames(frames);
    }
    void SetFrames(int frames) {
        app->SetShotFrameCount(0, frames);
        app->SetShotStart(0, 0);
        app->SetShotEnd(0, frames - 1);
        for (int f = 0; f < frames; f++) app->SetShotAvgImgVel(0, f, PoinT(0, 0));
    }
    // Writes the trails, linked, into fresh lists; a trail's blips follow the
    // trails before it in each frame's list.
    void Write(const std::vector<PlTrail>& trails) {
        UndoSuspender quiet(app);
        const int frames = app->GetShotEnd(0) + 1;
        std::vector<std::vector<Blip>> lists(static_cast<size_t>(frames));
        for (const PlTrail& t : trails) {
            int prevFrame = -1, prevIndex = -1;
            for (size_t k = 0; k < t.pos.size(); k++) {
                const int f = t.first + int(k);
                if (f >= frames) break;
                if (app->GetShotSkipFrame(0, f)) continue;
                Blip b = DefaultBlip();
                b.uv = t.pos[k];
                b.type = int16_t(t.type);
                b.size = 7;
                b.amplitude = uint16_t(t.amplitude);
                b.obj = int16_t(cam);
                b.previous = prevIndex;
                const int index = int(lists[size_t(f)].size());
                if (prevFrame >= 0) lists[size_t(prevFrame)][size_t(prevIndex)].following = index;
                lists[size_t(f)].push_back(b);
                prevFrame = f;
                prevIndex = index;
            }
        }
        app->ResetBlips(0, -1);
        for (int f = 0; f < frames; f++) {
            app->EnsureBlipList(0, f);
            for (const Blip& b : lists[size_t(f)]) app->AddBlip(0, f, b);
        }
    }
    Blip At(int frame, int i) const {
        Blip b = DefaultBlip();
        app->GetBlip(0, frame, i, b);
        return b;
    }
    std::vector<std::vector<Blip>> AllBlips() const {
        std::vector<std::vector<Blip>> out;
        for (int f = 0; f <= app->GetShotEnd(0); f++) {
            out.emplace_back();
            for (int i = 0; i < app->NBlip(0, f); i++) out.back().push_back(At(f, i));
        }
        return out;
    }
    // The gathered candidates, as a peeling run would have them.
    std::vector<PlLife> Gather() {
        UndoSuspender quiet(app);
        Peeler p(app);
        p.Setup(cam);
        p.CheckGolden();
        p.GetLifeTimes();
        return PlLives(p.candidates);
    }
    void Peel() {
        UndoSuspender quiet(app);
        app->MaxiPeel(cam);
    }
    CvxI* app;
    Pint cam;
};

class PeelerTest : public corvex::test::FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        builtin = std::make_unique<corvex::test::BuiltinConfigScope>();
        ASSERT_EQ(builtin->loaded, 1);
        world = std::make_unique<PlWorld>(app, 40);
    }
    void TearDown() override {
        world.reset();
        FreshSceneTest::TearDown();
        builtin.reset();
    }
    std::unique_ptr<corvex::test::BuiltinConfigScope> builtin;
    std::unique_ptr<PlWorld> world;
};

// ---- The scalar tests ----

TEST(PeelerScalarTest, VelocityAndTailSpikes) {
    struct Case {
        double a, b, c;
        bool vspike, tailspike;
    };
    // IsVSpike(a, b, c): b stands out from both neighbours, away from zero.
    // IsTailSpike(a, b, c): c jumps away from a and b, which agree.
    const Case cases[] = {
        {0.0, 0.02, 0.0, true, false},       // up and back down
        {0.0, -0.02, 0.0, true, false},      // down and back up
        {0.0, 0.01, 0.0, false, false},      // below the limit
        {0.01, -0.01, 0.01, true, false},    // below both, on the negative side
        {-0.03, 0.0, -0.03, true, false},    // above both, at zero
        {-0.05, -0.02, -0.05, false, false}, // above both, but negative: toward zero
        {0.05, 0.02, 0.05, false, false},    // below both, but positive: toward zero
        {0.0, 0.0, 0.02, false, true},       // the end jumps away from two equal ones
        {0.0, 0.0, -0.02, false, true},      // the same, downwards
        {0.0, 0.012, 0.03, false, false},    // the inner two disagree by more than half the jump
        {0.0, 0.005, 0.03, false, true},     // by less than half
        {0.0, 0.0, 0.01, false, false},      // jump below the limit
        {-0.03, 0.0, 0.03, false, false},    // a ramp: neither
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Peeler::IsVSpike(c.a, c.b, c.c, 0.015), c.vspike) << c.a << " " << c.b << " " << c.c;
        EXPECT_EQ(Peeler::IsTailSpike(c.a, c.b, c.c, 0.015), c.tailspike) << c.a << " " << c.b << " " << c.c;
    }
}

TEST(PeelerScalarTest, PositionSpikeAndTailDrag) {
    struct PCase {
        float v[4];
        bool spike;
    };
    const PCase pcases[] = {
        {{0, 0.03f, -0.03f, 0}, true},        // out and back
        {{0, -0.03f, 0.03f, 0}, true},        // the other way
        {{0, 0.03f, -0.01f, 0}, false},       // the way back is too short
        {{0, 0.01f, -0.01f, 0}, false},       // below the limit
        {{0, 0.03f, 0, 0}, false},            // a step, no way back
        {{0.02f, 0.05f, -0.01f, 0.0f}, false},  // the ends disagree by more than half
    };
    for (const PCase& c : pcases) {
        float v[4] = {c.v[0], c.v[1], c.v[2], c.v[3]};
        EXPECT_EQ(Peeler::IsPSpike(v, 0.015), c.spike) << c.v[1] << " " << c.v[2];
    }

    Peeler p(nullptr);  // the drag test reads only edgeLimit
    struct DCase {
        float v[4];
        double pos;
        bool drag;
    };
    const DCase dcases[] = {
        {{0.01f, 0.04f, 0.025f, 0.01f}, 0.95, true},     // rises, then falls off steadily, at the border
        {{-0.01f, -0.04f, -0.025f, -0.01f}, -0.95, true},  // the same toward the other border
        {{0.01f, 0.04f, 0.025f, 0.01f}, 0.5, false},     // far from the border
        {{0.01f, 0.04f, 0.025f, 0.01f}, -0.95, false},   // at the border it moves away from
        {{0.01f, 0.04f, 0.037f, 0.01f}, 0.95, false},    // falls off unevenly (share above 0.75)
        {{0.01f, 0.02f, 0.015f, 0.01f}, 0.95, false},    // too little fall
        {{0.05f, 0.04f, 0.025f, 0.01f}, 0.95, false},    // no rise from the end
        {{0.01f, 0.04f, 0.025f, 0.0f}, 0.95, false},     // v[3] must be above zero
    };
    for (const DCase& c : dcases) {
        float v[4] = {c.v[0], c.v[1], c.v[2], c.v[3]};
        EXPECT_EQ(p.IsTailDrag(v, c.pos, 0.015), c.drag) << c.v[1] << " " << c.v[2] << " at " << c.pos;
    }
}

TEST(PeelerScalarTest, OnScreenIsStrictlyInside) {
    for (double x : {-1.0, 1.0, -1.5, 2.0}) {
        PoinT a(x, 0);
        FPoint b(float(x), 0);
        EXPECT_FALSE(OnScreen(a));
        EXPECT_FALSE(OnScreen(b));
        PoinT c(0, x);
        FPoint d(0, float(x));
        EXPECT_FALSE(OnScreen(c));
        EXPECT_FALSE(OnScreen(d));
    }
    PoinT in(0.999, -0.999);
    FPoint fin(0.999f, -0.999f);
    EXPECT_TRUE(OnScreen(in));
    EXPECT_TRUE(OnScreen(fin));
}

// ---- Gathering and scrubbing ----

TEST_F(PeelerTest, TrailsShorterThanTheMinimumAreDropped) {
    world->Write({PlLine(0, 11, -0.5, 0), PlLine(0, 12, 0, 0), PlLine(3, 30, 0.5, 0)});
    const std::vector<PlLife> lives = world->Gather();
    ASSERT_EQ(lives.size(), 2u);
    EXPECT_EQ(lives[0].firstFrame, 0);
    EXPECT_EQ(lives[0].firstBlip, 1);
    EXPECT_EQ(lives[0].lastFrame, 11);
    EXPECT_EQ(lives[1].firstFrame, 3);
    EXPECT_EQ(lives[1].lastFrame, 32);
    EXPECT_EQ(lives[1].cells.size(), 30u);
}

TEST_F(PeelerTest, TrailsOnTheLastFrameAreGatheredOnlyOnAOneFrameShot) {
    app->SetObjMinTrackLength(cam, 1);
    world->Write({PlLine(39, 1, 0, 0), PlLine(38, 2, 0.5, 0)});
    std::vector<PlLife> lives = world->Gather();
    ASSERT_EQ(lives.size(), 1u);
    EXPECT_EQ(lives[0].firstFrame, 38);

    world->SetFrames(1);
    world->Write({PlLine(0, 1, 0, 0)});
    lives = world->Gather();
    ASSERT_EQ(lives.size(), 1u);
    EXPECT_EQ(lives[0].lastFrame, 0);
    app->SetObjMinTrackLength(cam, 2);
    EXPECT_TRUE(world->Gather().empty());
}

// The roughness is the distance from the trail smoothed with weights
// exp(-k^2 / w^2), w the configuration's smoothing width, out to as many
// entries on each side as the trail has. A width that is a configuration
// value of any size gives that roughness (weights near 1 for a wide one)
// and a weight table no longer than the shot, of which no more is read.
TEST_F(PeelerTest, TheRoughnessFollowsTheSmoothingWidthOfAnySize) {
    const int conf = ConfigCode("pfzt");
    app->SetObjCoCoName(cam, conf);
    Tab<Scrubbee> trail;
    std::vector<FPoint> pos;
    for (int k = 0; k < 15; k++) {
        Scrubbee e;
        e.frame = k;
        e.blip = -1;
        e.pos = FPoint(float(-0.3 + 0.01 * k + (k % 2 ? 0.002 : -0.002)), float(0.1 + 0.004 * (k % 3)));
        trail.Append(e);
        pos.push_back(e.pos);
    }
    const double invAspect = 1 / app->GetShotAspect(0);
    // The roughness as the weights say, each weight computed where it is used.
    auto expected = [&](double width) {
        const int n = int(pos.size());
        double sum = 0;
        for (int i = 0; i < n; i++) {
            const int K = std::min(i, n - 1 - i);
            double su = 0, sv = 0, w = 0;
            for (int k = 0; k <= K && k < std::round(3 * width); k++) {
                const double g = std::exp(-double(k) * k / (width * width));
                su += g * (double(pos[size_t(i + k)].x) + pos[size_t(i - k)].x);
                sv += g * (double(pos[size_t(i + k)].y) + pos[size_t(i - k)].y);
                w += g;
            }
            const double du = su / (2 * w) - pos[size_t(i)].x,
                         dv = (sv / (2 * w) - pos[size_t(i)].y) * invAspect;
            sum += du * du + dv * dv;
        }
        return std::sqrt(sum / (n - 1));
    };
    for (const double width : {5.0, 2e7, 7.5e8, std::numeric_limits<double>::infinity()}) {
        config.SetD(conf, ConfigCode("pfsz"), width);
        Peeler p(app);
        p.Setup(cam);
        EXPECT_LE(p.gauss.Count(), 40) << "width " << width;
        EXPECT_NEAR(p.PathRMS(trail), expected(width), 1e-9) << "width " << width;
    }
    config.DeleteConf(conf);
}

TEST_F(PeelerTest, SkippedFramesAreFilledInAndLeftUnkeyed) {
    app->SetShotSkipFrame(0, 5, 1);
    app->SetShotSkipFrame(0, 6, 1);
    // 0.1 a frame in u crosses a coverage column every frame or two, so a
    // filled-in entry shows in its cell where it was put.
    world->Write({PlLine(0, 20, -0.95, -0.5, 0.1, 0.0)});
    const std::vector<PlLife> lives = world->Gather();
    ASSERT_EQ(lives.size(), 1u);
    ASSERT_EQ(lives[0].cells.size(), 20u);
    Peeler p(app);
    p.Setup(cam);
    for (int k = 0; k < 20; k++)
        EXPECT_EQ(lives[0].cells[size_t(k)], p.CellOf(FPoint(float(-0.95 + 0.1 * k), -0.5f))) << "entry " << k;

    const TkInt t = app->Peel(cam, 0, 0);
    ASSERT_GE(t, 0);
    for (int f = 0; f < 20; f++) {
        PoinT uv;
        double fom = 0;
        PoinT key;
        const int status = app->GetTrackerHistory(t, f, uv, fom, 1);
        const bool skipped = f == 5 || f == 6;
        EXPECT_EQ(status, skipped ? TrackProcessed : 15) << f;
        EXPECT_EQ(app->GetTrackerKey(t, f, key, 1) >= 0, !skipped) << f;
    }
}

TEST_F(PeelerTest, AHeadSpikeIsCutAfterTheFirstBlip) {
    PlTrail t = PlLine(2, 20, 0, 0);
    t.pos[0].x -= 0.05f;  // the first step jumps 0.05
    world->Write({PlLine(0, 30, -0.5, 0.2), t});
    const std::vector<PlLife> lives = world->Gather();
    ASSERT_EQ(lives.size(), 2u);
    EXPECT_EQ(lives[0].firstFrame, 0);
    // The rest is a trail of its own from its own first frame.
    EXPECT_EQ(lives[1].firstFrame, 3);
    EXPECT_EQ(lives[1].firstBlip, 1);
    EXPECT_EQ(lives[1].lastFrame, 21);
    EXPECT_EQ(world->At(2, 1).following, -1);
    EXPECT_EQ(world->At(3, 1).previous, -1);
    EXPECT_EQ(world->At(3, 1).following, 1);
}

TEST_F(PeelerTest, AVelocityStepSplitsTheTrailInTwo) {
    PlTrail t = PlLine(0, 30, -0.2, 0.1);
    for (int k = 15; k < 30; k++) t.pos[size_t(k)].y += 0.03f;
    world->Write({t});
    const std::vector<PlLife> lives = world->Gather();
    ASSERT_EQ(lives.size(), 2u);
    EXPECT_EQ(lives[0].firstFrame, 0);
    EXPECT_EQ(lives[0].lastFrame, 14);
    EXPECT_EQ(lives[1].firstFrame, 15);
    EXPECT_EQ(lives[1].lastFrame, 29);
    EXPECT_EQ(world->At(14, 0).following, -1);
    EXPECT_EQ(world->At(15, 0).previous, -1);
}

// A trail's velocity step is a wrong link unless the frames' timing made it
// for the whole image: a frame shown again stops every trail, a frame
// dropped doubles every step. A camera standing still stops every trail on
// every frame, and a camera knocked on one frame jumps the whole image
// without a frame missing: a trail jumping to another feature there is
// still a wrong link.
TEST_F(PeelerTest, AVelocitySpikeIsTheFramesTimingOnlyWhereTheImageShowsIt) {
    constexpr int kAt = 15;
    struct Case {
        const char* what;
        FPoint image;       // the average image velocity on every frame
        FPoint imageAt;     // on frame kAt
        FPoint imageAfter;  // on frame kAt + 1
        FPoint step;        // the trail's own step on every frame
        FPoint stepAt;      // on frame kAt
        FPoint stepAfter;   // on frame kAt + 1
        bool cut;           // the trail is cut before frame kAt
    };
    const FPoint pan(0.02f, 0), still(0, 0);
    const Case cases[] = {
        {"a still camera, a still trail jumps onto a feature passing by", still, still, still, still,
         FPoint(0, 0.03f), FPoint(0, 0.002f), true},
        {"the camera knocked on one frame, a trail jumping to another feature there", FPoint(0, 0.0005f),
         FPoint(0, 0.0305f), FPoint(0, 0.0005f), FPoint(0, 0.0005f), FPoint(0, 0.0605f), FPoint(0, 0.0005f),
         true},
        {"a frame dropped, a trail moving otherwise than the image", pan, FPoint(0.04f, 0), pan,
         FPoint(0.04f, 0), FPoint(0.08f, 0), FPoint(0.04f, 0), false},
        {"a frame dropped, a trail jumping to another feature at the drop", pan, FPoint(0.04f, 0), pan,
         FPoint(0.04f, 0), FPoint(0.12f, 0), FPoint(0.04f, 0), true},
        {"a frame shown again, a trail moving otherwise than the image", pan, still, FPoint(0.04f, 0),
         FPoint(0.03f, 0), still, FPoint(0.06f, 0), false},
        {"a frame shown again, a trail moving fast otherwise than the image", pan, still, FPoint(0.04f, 0),
         FPoint(0.04f, 0), still, FPoint(0.08f, 0), false},
        {"a frame shown again, a trail moving against the image", pan, still, FPoint(0.04f, 0),
         FPoint(-0.01f, 0), still, FPoint(-0.02f, 0), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PlTrail t;
        FPoint at(-0.6f, 0.1f);
        for (int f = 0; f < 30; f++) {
            const FPoint image = f == kAt ? k.imageAt : f == kAt + 1 ? k.imageAfter : k.image;
            app->SetShotAvgImgVel(0, f, PoinT(image.x, image.y));
            if (f > 0) {
                const FPoint step = f == kAt ? k.stepAt : f == kAt + 1 ? k.stepAfter : k.step;
                at = FPoint(at.x + step.x, at.y + step.y);
            }
            t.pos.push_back(at);
        }
        world->Write({t});
        const std::vector<PlLife> lives = world->Gather();
        ASSERT_FALSE(lives.empty());
        EXPECT_EQ(lives[0].lastFrame, k.cut ? kAt - 1 : 29);
    }
}

// A clip beginning or ending on a frame shown again stops every trail on
// that step: a trail moving otherwise than the image keeps its end there
// (cut as a tail spike, the clip's last frame lost the trails that told its
// pose). A trail jumping on its last step while the image moves is still cut.
TEST_F(PeelerTest, ATrailKeepsAnEndOnAFrameShownAgain) {
    struct Case {
        const char* what;
        int shown;        // the frame shown again: the image and the trail stop on it
        FPoint lastStep;  // the trail's own step onto frame 29 where it is not
        int first, last;  // the trail's frames as gathered
    };
    const FPoint pan(0.02f, 0), own(0.04f, 0);
    const Case cases[] = {
        {"the last frame shown again", 29, own, 0, 29},
        {"the first frame shown again", 1, own, 0, 29},
        {"the trail jumping on its last step", -1, FPoint(0.1f, 0), 0, 28},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PlTrail t;
        FPoint at(-0.6f, 0.1f);
        for (int f = 0; f < 30; f++) {
            const bool shown = f == k.shown;
            app->SetShotAvgImgVel(0, f, shown ? PoinT(0, 0) : PoinT(pan.x, pan.y));
            if (f > 0 && !shown) {
                const FPoint step = f == 29 ? k.lastStep : own;
                at = FPoint(at.x + step.x, at.y + step.y);
            }
            t.pos.push_back(at);
        }
        world->Write({t});
        const std::vector<PlLife> lives = world->Gather();
        ASSERT_FALSE(lives.empty());
        EXPECT_EQ(lives[0].firstFrame, k.first);
        EXPECT_EQ(lives[0].lastFrame, k.last);
    }
}

TEST_F(PeelerTest, ASingleDisplacedPositionIsSmoothedInTheTrailAndTheBlip) {
    PlTrail t = PlLine(0, 20, 0.3, -0.3);
    const FPoint want((t.pos[6].x + t.pos[8].x) / 2, (t.pos[6].y + t.pos[8].y) / 2);
    t.pos[7].x += 0.03f;
    PlTrail clean = PlLine(0, 20, 0.3, -0.3);
    world->Write({t});
    const std::vector<PlLife> lives = world->Gather();
    ASSERT_EQ(lives.size(), 1u);
    EXPECT_EQ(lives[0].lastFrame, 19);
    const Blip b = world->At(7, 0);
    EXPECT_FLOAT_EQ(b.uv.x, want.x);
    EXPECT_FLOAT_EQ(b.uv.y, want.y);
    // Smoothed, the trail is as rough as one never displaced.
    world->Write({clean});
    const std::vector<PlLife> plain = world->Gather();
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_NEAR(lives[0].roughness, plain[0].roughness, 1e-6);
}

// ---- Choosing ----

// n full-length trails, each in a cell of its own.
std::vector<PlTrail> PlSpread(int n, int first, int frames) {
    std::vector<PlTrail> out;
    for (int i = 0; i < n; i++)
        out.push_back(PlLine(first, frames, -0.9 + 0.15 * (i % 12), -0.85 + 0.22 * (i / 12), 0.0005, 0.0002));
    return out;
}

// Trackers valid on frame f and f + 1.
std::vector<int> PlCoverage(CvxI& app, Pint obj, int frames) {
    std::vector<int> per(size_t(frames), 0);
    for (int i = 0; i < app.NTracker(obj); i++) {
        const TkInt t = app.Tracker(obj, i);
        for (int f = 0; f + 1 < frames; f++) {
            PoinT a, b;
            double fom;
            if ((app.GetTrackerHistory(t, f, a, fom, 1) & TrackValid) &&
                (app.GetTrackerHistory(t, f + 1, b, fom, 1) & TrackValid))
                per[size_t(f)]++;
        }
    }
    return per;
}

TEST_F(PeelerTest, PickingStopsAtTheMaximumOnceEveryFrameIsCovered) {
    app->SetObjMaxTrackerCount(cam, 6);
    app->SetObjMinTrkPerFrm(cam, 2);
    world->Write(PlSpread(20, 0, 40));
    world->Peel();
    EXPECT_EQ(app->NTracker(cam), 6);
}

TEST_F(PeelerTest, PickingGoesOnWhileAFrameIsShortAndACandidateSpansIt) {
    app->SetObjMaxTrackerCount(cam, 2);
    app->SetObjMinTrkPerFrm(cam, 2);
    std::vector<PlTrail> early = PlSpread(4, 0, 16);   // frames 0-15
    std::vector<PlTrail> late = PlSpread(4, 14, 26);   // frames 14-39
    std::vector<PlTrail> all = early;
    all.insert(all.end(), late.begin(), late.end());
    world->Write(all);
    world->Peel();
    EXPECT_EQ(app->NTracker(cam), 4);
    const std::vector<int> per = PlCoverage(*app, cam, 40);
    for (int f = 0; f < 39; f++) EXPECT_GE(per[size_t(f)], 2) << "frame " << f;
}

TEST_F(PeelerTest, PickingStopsAtTheMaximumWhenNoCandidateSpansAShortFrame) {
    app->SetObjMaxTrackerCount(cam, 2);
    app->SetObjMinTrkPerFrm(cam, 2);
    world->Write(PlSpread(4, 0, 16));
    world->Peel();
    EXPECT_EQ(app->NTracker(cam), 2);
}

TEST_F(PeelerTest, ExistingTrackersCountTowardCoverage) {
    app->SetObjMaxTrackerCount(cam, 1);
    app->SetObjMinTrkPerFrm(cam, 1);
    // Two equal trails in different cells: alone, the first one is picked.
    const std::vector<PlTrail> pair = {PlLine(0, 40, -0.45, -0.45, 0, 0), PlLine(0, 40, 0.45, 0.45, 0, 0)};
    world->Write(pair);
    {
        Peeler p(app);
        UndoSuspender quiet(app);
        p.Run(cam);
        ASSERT_EQ(p.chosen.Count(), 1);
        EXPECT_EQ(p.chosen[0]->firstBlip, 0);
    }
    // A golden tracker already in the first trail's cell sends the pick to the other.
    CvxI other(1);
    PlWorld w2(&other, 40, other.NewScene());
    const TkInt golden = other.NewTracker(w2.cam);
    other.SetTrackerEnable(golden, 0, 1);
    for (int f = 0; f < 40; f++) other.SetTrackerHistory(golden, f, 15, PoinT(-0.45, -0.45), 1, 1);
    w2.Write(pair);
    other.SetObjMaxTrackerCount(w2.cam, 1);
    other.SetObjMinTrkPerFrm(w2.cam, 1);
    Peeler p(&other);
    UndoSuspender quiet(&other);
    p.Run(w2.cam);
    EXPECT_EQ(p.existing, 1);
    ASSERT_EQ(p.chosen.Count(), 1);
    EXPECT_EQ(p.chosen[0]->firstBlip, 1);
    EXPECT_EQ(other.NTracker(w2.cam), 2);
}

TEST_F(PeelerTest, TrackersAreMadeInOrderOfFirstThenLastFrame) {
    app->SetObjMaxTrackerCount(cam, 10);
    app->SetObjMinTrkPerFrm(cam, 10);
    // Written (and so likely chosen) out of order.
    world->Write({PlLine(10, 30, -0.8, -0.8), PlLine(0, 40, -0.4, -0.4), PlLine(5, 20, 0, 0),
                  PlLine(0, 20, 0.4, 0.4), PlLine(5, 35, 0.8, 0.8)});
    world->Peel();
    const std::vector<PlTracker> made = PlTrackers(*app, cam);
    ASSERT_EQ(made.size(), 5u);
    const int wantFirst[] = {0, 0, 5, 5, 10};
    const int wantLast[] = {19, 39, 24, 39, 39};
    for (size_t i = 0; i < made.size(); i++) {
        EXPECT_EQ(made[i].name, "Tracker" + std::to_string(i + 1));
        EXPECT_EQ(made[i].headFrame, wantFirst[i]) << i;
        EXPECT_EQ(made[i].keyFrames.back(), wantLast[i]) << i;
    }
}

int64_t PlStillClock() { return 0; }

TEST_F(PeelerTest, PeelingMakesTheTrackersThatPeelingEachTrailAloneMakes) {
    // The chosen trails are made into trackers as one run: the scene, its
    // undo step, the caches and the selection are those of peeling each
    // trail by itself, in the same order.
    const RUIDClock saved = SetRUIDClock(&PlStillClock);
    app->SetObjMaxTrackerCount(cam, 8);
    app->SetObjMinTrkPerFrm(cam, 8);
    const TkInt held = app->NewTracker(cam);
    app->SetSelected(held, 1);
    world->Write({PlLine(10, 30, -0.8, -0.8), PlLine(0, 40, -0.4, -0.4), PlLine(5, 20, 0, 0),
                  PlLine(0, 20, 0.4, 0.4), PlLine(5, 35, 0.8, 0.8), PlLine(2, 12, -0.6, 0.5)});
    app->Accept("before");
    const std::string before = static_cast<const char*>(app->DumpText());

    RUID_high_water = 1000;
    app->MaxiPeel(cam);
    const std::string peeled = static_cast<const char*>(app->DumpText());
    std::vector<std::pair<int, int>> heads;
    for (int i = 1; i < app->NTracker(cam); i++) {
        int blip = -1, frame = -1;
        app->GetTrackerBlipAndFrame(app->Tracker(cam, i), blip, frame);
        heads.emplace_back(frame, blip);
    }
    ASSERT_EQ(heads.size(), 6u);
    for (TkInt t = 0; t < app->TNTracker(); t++)
        EXPECT_EQ(app->GetTrackerCache(t)->runId, app->GetTrackerID(t));
    ASSERT_EQ(app->NSelected(), 1);
    EXPECT_EQ(app->Selected(0), held);
    app->Accept("peeled");
    app->UndoScene(0);
    EXPECT_EQ(static_cast<const char*>(app->DumpText()), before);
    app->RedoScene();
    EXPECT_EQ(static_cast<const char*>(app->DumpText()), peeled);
    app->UndoScene(0);

    RUID_high_water = 1000;
    for (const auto& [frame, blip] : heads) ASSERT_GE(app->Peel(cam, frame, blip), 0);
    EXPECT_EQ(static_cast<const char*>(app->DumpText()), peeled);
    SetRUIDClock(saved);
}

TEST_F(PeelerTest, SixteenThousandTrailsArePeeledAsOneRun) {
    // Each tracker made paired every tracker's cache again: peeling 16000
    // trails took minutes in the sanitizer build. The test time limit is the bound.
    constexpr int kTrails = 16000;
    PoolScope pool(4);
    app->SetObjMaxTrackerCount(cam, kTrails);
    app->SetObjMinTrkPerFrm(cam, kTrails);
    app->SetObjMinTrackLength(cam, 3);  // short trails: the choosing stays a small part
    std::vector<PlTrail> trails;
    for (int i = 0; i < kTrails; i++)
        trails.push_back(
            PlLine(i % 36, 4, -0.95 + 1.9 * (i % 97) / 97, -0.95 + 1.9 * (i / 97 % 97) / 97, 1e-4, 1e-4));
    world->Write(trails);
    world->Peel();
    ASSERT_EQ(app->NTracker(cam), kTrails);
    for (TkInt t : {0, kTrails - 1}) EXPECT_EQ(app->GetTrackerCache(t)->runId, app->GetTrackerID(t));
}

// ---- One trail into one tracker ----

TEST_F(PeelerTest, TrackerTypesFollowThePolarityOrThePreference) {
    SetPrefI(422, 3);
    struct Case {
        int blipType, trackerType;
    };
    const Case cases[] = {{kBlipSmallDark, 1}, {kBlipSmallBright, 2}, {kBlipBigDark, 1},
                          {kBlipBigBright, 2}, {kBlipCorner | 0x15, 3}, {0x0041, 3}};
    std::vector<PlTrail> trails;
    for (size_t i = 0; i < std::size(cases); i++) {
        PlTrail t = PlLine(0, 15, -0.5 + 0.1 * double(i), 0);
        t.type = cases[i].blipType;
        trails.push_back(t);
    }
    world->Write(trails);
    for (size_t i = 0; i < std::size(cases); i++) {
        const TkInt t = app->Peel(cam, 3, int(i));  // from inside the trail: the head is found
        ASSERT_GE(t, 0);
        EXPECT_EQ(app->GetTrackerType(t), cases[i].trackerType) << "blip type " << cases[i].blipType;
    }
}

TEST_F(PeelerTest, APeeledTrailBecomesALockedKeyedTrackerOwningItsBlips) {
    PlTrail trail = PlLine(4, 18, 0.1, 0.2);
    trail.amplitude = 13107;
    world->Write({PlLine(0, 30, -0.5, 0), trail});
    const TkInt t = app->Peel(cam, 10, 1);
    ASSERT_GE(t, 0);
    int blip = -1, frame = -1;
    app->GetTrackerBlipAndFrame(t, blip, frame);
    EXPECT_EQ(frame, 4);
    EXPECT_EQ(blip, 1);
    EXPECT_EQ(app->GetTrackerDone(t), 1);
    EXPECT_EQ(app->TrackerIsGolden(t), 0);
    EXPECT_EQ(app->NTrackerKey(t), 18);
    const RUID id = app->GetTrackerID(t);
    for (int f = 0; f < 40; f++) {
        const bool on = f >= 4 && f < 22;
        EXPECT_EQ(app->GetTrackerEnable(t, f) != 0, on) << f;
        if (!on) continue;
        PoinT uv, key;
        double fom = 0;
        EXPECT_EQ(app->GetTrackerHistory(t, f, uv, fom, 1), 15) << f;
        EXPECT_FLOAT_EQ(float(fom), float(13107 / 65535.0));  // stored in single precision
        ASSERT_GE(app->GetTrackerKey(t, f, key, 1), 0) << f;
        EXPECT_FLOAT_EQ(float(key.x), trail.pos[size_t(f - 4)].x);
        EXPECT_FLOAT_EQ(float(uv.y), trail.pos[size_t(f - 4)].y);
        EXPECT_EQ(world->At(f, 1).trk, id) << f;
    }
    // The other trail is nobody's.
    EXPECT_EQ(world->At(5, 0).trk, -1);
    // A blip that is not there makes no tracker.
    const int before = app->NTracker(cam);
    EXPECT_EQ(app->Peel(cam, 35, 3), -1);
    EXPECT_EQ(app->NTracker(cam), before);
}

// A blip whose position is not a number (a damaged scene) ends its trail:
// gathering keeps what comes before it, and a tracker peeled from the trail
// stops there, so every key is a number.
TEST_F(PeelerTest, ABlipThatIsNotANumberEndsItsTrail) {
    for (const float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        PlTrail trail = PlLine(0, 30, 0.1, 0.2);
        trail.pos[20].y = bad;
        world->Write({trail});
        const std::vector<PlLife> lives = world->Gather();
        ASSERT_EQ(lives.size(), 1u);
        EXPECT_EQ(lives[0].firstFrame, 0);
        EXPECT_EQ(lives[0].lastFrame, 19);
        const TkInt t = app->Peel(cam, 5, 0);
        ASSERT_GE(t, 0);
        EXPECT_EQ(app->NTrackerKey(t), 20);
        for (int k = 0; k < app->NTrackerKey(t); k++) {
            const PoinT key = app->GetTrackerKeyFromIdx(t, k, 1);
            EXPECT_TRUE(std::isfinite(key.x) && std::isfinite(key.y)) << k;
        }
        EXPECT_EQ(app->GetTrackerEnable(t, 20), 0);
        // A head that is not a number makes no tracker at all.
        trail.pos[0].x = bad;
        world->Write({trail});
        EXPECT_EQ(app->Peel(cam, 0, 0), -1);
    }
}

TEST_F(PeelerTest, EverySettingThatWouldDivideByZeroIsRefused) {
    struct Case {
        int maxCount, perFrame;
        const char* setting;
    };
    const Case cases[] = {{0, 12, "maximum tracker count 0"}, {120, 0, "minimum trackers per frame 0"}};
    app->SetObjName(cam, "Camera01");
    world->Write(PlSpread(20, 0, 40));
    for (const Case& c : cases) {
        app->SetObjMaxTrackerCount(cam, c.maxCount);
        app->SetObjMinTrkPerFrm(cam, c.perFrame);
        corvex::test::RecordingLog log;
        Loggia* before = loggia;
        loggia = &log;
        world->Peel();
        loggia = before;
        EXPECT_EQ(app->NTracker(cam), 0);
        ASSERT_EQ(log.shown.size(), 1u);
        EXPECT_NE(log.shown[0].find("Camera01"), std::string::npos) << log.shown[0];
        EXPECT_NE(log.shown[0].find(c.setting), std::string::npos) << log.shown[0];
    }
}

TEST_F(PeelerTest, AnObjectWithoutBlipsGetsNoTrackers) {
    world->Peel();
    EXPECT_EQ(app->NTracker(cam), 0);
}

// Ends a script or a stored scene sets: a shot ending at INT_MAX needs
// velocity and skip tables of frames 0 to INT_MAX, one more than a table
// holds, so it has no frame to peel, as a shot whose tables memory cannot
// hold; its blips stay untouched.
TEST_F(PeelerTest, AShotEndingAtIntMaxHasNoFrameToPeel) {
    world->Write(PlSpread(4, 0, 40));
    app->SetShotStart(0, INT_MAX - 9);
    app->SetShotEnd(0, INT_MAX);
    Peeler p(app);
    p.Setup(cam);
    EXPECT_EQ(p.nFrames, 0);
    world->Peel();
    EXPECT_EQ(app->NTracker(cam), 0);
    EXPECT_GT(app->NBlip(0, 0), 0);
}

// The timing line continues the blip stage's line on the status line, starts
// afresh after anything else, and is not logged without a status line.
TEST_F(PeelerTest, ThePeelTimeGoesToTheStatusLine) {
    world->Write(PlSpread(4, 0, 40));
    GetDesktopWindow();
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "PeelStatusWnd";
    ASSERT_NE(RegisterClass(&wc), 0);
    HWND status = MacNewWindowRecord(0, "PeelStatusWnd", "", WS_VISIBLE, 0, 0, 100, 20, nullptr, 0);
    ASSERT_NE(status, nullptr);
    struct Case {
        const char* shown;
        const char* start;
    };
    const Case cases[] = {{"Blipping: 1.000 sec (60.0 fps), Linking: 0.500 sec",
                           "Blipping: 1.000 sec (60.0 fps), Linking: 0.500 sec, Peel: "},
                          {"Ready", "Peel: "}};
    for (const Case& c : cases) {
        SetWindowText(status, c.shown);
        app->statusWindow = status;
        corvex::test::RecordingLog log;
        Loggia* before = loggia;
        loggia = &log;
        world->Peel();
        loggia = before;
        app->statusWindow = nullptr;
        ASSERT_EQ(log.shown.size(), 1u);
        const std::string& line = log.shown[0];
        ASSERT_EQ(line.rfind(c.start, 0), 0u) << line;
        const std::string rest = line.substr(std::strlen(c.start));
        double seconds = -1;
        char tail[8] = "";
        ASSERT_EQ(std::sscanf(rest.c_str(), "%lf %7s", &seconds, tail), 2) << line;
        EXPECT_EQ(std::string(tail), "sec");
        EXPECT_EQ(rest.find('.'), rest.size() - 8) << "three decimals: " << line;
        EXPECT_GE(seconds, 0);
    }
    DeleteMacWindowStruct(status);

    corvex::test::RecordingLog log;
    Loggia* before = loggia;
    loggia = &log;
    world->Peel();
    loggia = before;
    EXPECT_TRUE(log.shown.empty());
}

// ---- The same result on any worker count ----

// Many trails of random starts and lengths, with head spikes, velocity steps,
// displaced positions and border drags, and two skipped frames.
std::vector<PlTrail> PlRandomTrails(unsigned seed, int frames, int count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uni(-0.85, 0.85);
    std::uniform_int_distribution<int> start(0, frames - 5);
    std::uniform_int_distribution<int> kind(0, 5);
    std::vector<PlTrail> out;
    for (int i = 0; i < count; i++) {
        const int first = start(rng);
        const int n = std::min(frames - first, 4 + int(rng() % 40));
        PlTrail t = PlLine(first, n, uni(rng), uni(rng), 0.002 * uni(rng), 0.002 * uni(rng));
        t.type = int(rng() % 2);
        const int at = n > 6 ? 2 + int(rng() % unsigned(n - 4)) : 1;
        switch (kind(rng)) {
            case 0:  // head spike
                t.pos[0].x -= 0.04f;
                break;
            case 1:  // velocity step
                for (int k = at; k < n; k++) t.pos[size_t(k)].y += 0.03f;
                break;
            case 2:  // displaced position
                t.pos[size_t(at)].x += 0.03f;
                break;
            case 3:  // two steps
                for (int k = at; k < n; k++) t.pos[size_t(k)].x -= 0.025f;
                for (int k = std::min(at + 13, n); k < n; k++) t.pos[size_t(k)].x -= 0.025f;
                break;
            default:
                break;
        }
        out.push_back(t);
    }
    return out;
}

// The gathering of the frames in ascending order on one thread, written out
// here from the rules: the trails that begin on a frame when it is searched,
// walked and handed to the scrubber (whose splits start later frames' trails).
std::vector<PlLife> PlSerialGather(CvxI& app, Pint cam) {
    UndoSuspender quiet(&app);
    Peeler p(&app);
    p.Setup(cam);
    Tab<LifeTime*> out;
    for (int f = 0; f < p.lastFrame; f++) {
        if (app.GetShotSkipFrame(0, f)) continue;
        for (int b = 0; b < app.NBlip(0, f); b++) {
            Blip blip;
            if (!app.GetBlip(0, f, b, blip) || blip.previous >= 0 || blip.obj != cam) continue;
            Tab<Scrubbee> trail;
            int j = f, m = b, k = 0;
            while (j <= p.lastFrame) {
                if (app.GetShotSkipFrame(0, j)) {
                    k++, j++;
                    continue;
                }
                Blip x;
                app.GetBlip(0, j, m, x);
                if (k > 0 && trail.Count() > 0) {
                    const FPoint last = trail[trail.Count() - 1].pos;
                    for (int l = 1; l <= k; l++) {
                        const float w = float(l) / float(k + 1);
                        trail.Append(Scrubbee{j - k - 1 + l, -1,
                                              FPoint(last.x + w * (x.uv.x - last.x), last.y + w * (x.uv.y - last.y))});
                    }
                }
                trail.Append(Scrubbee{j, m, x.uv});
                k = 0;
                m = x.following;
                j++;
                if (m < 0) break;
            }
            if (j - f >= p.minLength) p.Scrubber(trail, out);
        }
    }
    std::vector<PlLife> lives = PlLives(out);
    for (LifeTime* l : out) delete l;
    return lives;
}

class PeelerThreadsTest : public PeelerTest {
protected:
    static constexpr int kFrames = 50;
    void Fill(PlWorld& w) {
        w.SetFrames(kFrames);
        w.app->SetShotSkipFrame(0, 17, 1);
        w.app->SetShotSkipFrame(0, 31, 1);
        w.app->SetObjMaxTrackerCount(w.cam, 40);
        w.app->SetObjMinTrkPerFrm(w.cam, 12);
        w.Write(PlRandomTrails(7, kFrames, 400));
    }
};

TEST_F(PeelerThreadsTest, GatheringIsTheSerialGatheringOnAnyWorkerCount) {
    Fill(*world);
    const std::vector<PlLife> want = PlSerialGather(*app, cam);
    const auto wantBlips = world->AllBlips();
    // Splits did happen: some candidates begin where a trail did not.
    CvxI fresh(1);
    PlWorld plain(&fresh, kFrames, fresh.NewScene());
    Fill(plain);
    int pieces = 0;
    for (const PlLife& l : want)
        if (plain.At(l.firstFrame, l.firstBlip).previous >= 0) pieces++;
    EXPECT_GT(pieces, 20);
    ASSERT_GT(want.size(), 200u);

    for (int threads : {0, 1, 8}) {
        CvxI other(1);
        PlWorld w(&other, kFrames, other.NewScene());
        Fill(w);
        PoolScope pool(threads);
        const std::vector<PlLife> got = w.Gather();
        ASSERT_EQ(got.size(), want.size()) << threads << " threads";
        for (size_t i = 0; i < got.size(); i++) ASSERT_TRUE(got[i] == want[i]) << threads << " threads, life " << i;
        const auto blips = w.AllBlips();
        for (size_t f = 0; f < blips.size(); f++) {
            ASSERT_EQ(blips[f].size(), wantBlips[f].size());
            if (blips[f].empty()) continue;  // a skipped frame
            EXPECT_EQ(std::memcmp(blips[f].data(), wantBlips[f].data(), blips[f].size() * sizeof(Blip)), 0)
                << threads << " threads, frame " << f;
        }
    }
}

TEST_F(PeelerThreadsTest, TheSameTrackersComeOutOnAnyWorkerCount) {
    std::vector<PlTracker> want;
    for (int threads : {0, 1, 8}) {
        CvxI other(1);
        PlWorld w(&other, kFrames, other.NewScene());
        Fill(w);
        PoolScope pool(threads);
        w.Peel();
        const std::vector<PlTracker> got = PlTrackers(other, w.cam);
        if (threads == 0) {
            want = got;
            ASSERT_GE(want.size(), 40u);
            continue;
        }
        ASSERT_EQ(got.size(), want.size()) << threads << " threads";
        for (size_t i = 0; i < got.size(); i++) EXPECT_TRUE(got[i] == want[i]) << threads << " threads, tracker " << i;
    }
}

TEST_F(PeelerTest, AFullTieGoesToTheEarlierCandidateOnAnyWorkerCount) {
    app->SetObjMaxTrackerCount(cam, 5);
    app->SetObjMinTrkPerFrm(cam, 1);
    // Forty copies of one trail: every pick is a full tie, which the serial
    // scan gives to the earliest candidate left.
    const std::vector<PlTrail> copies(40, PlLine(0, 40, 0.2, 0.2));
    for (int threads : {0, 1, 8}) {
        // Which worker scores which chunk varies from run to run.
        for (int repeat = 0; repeat < (threads == 8 ? 8 : 1); repeat++) {
            PoolScope pool(threads);
            world->Write(copies);
            Peeler p(app);
            UndoSuspender quiet(app);
            p.Run(cam);
            std::vector<int> heads;
            for (const LifeTime* l : p.chosen) heads.push_back(l->firstBlip);
            EXPECT_EQ(heads, (std::vector<int>{0, 1, 2, 3, 4})) << threads << " threads";
        }
    }
}

// ---- Rendered footage, detected, linked and peeled ----

class PeelerFootageTest : public corvex::test::FreshSceneTest {
protected:
    static constexpr int kW = 640, kH = 360, kFrames = 60;
    void SetUp() override {
        FreshSceneTest::SetUp();
        builtin = std::make_unique<corvex::test::BuiltinConfigScope>();
        ASSERT_EQ(builtin->loaded, 1);
        using namespace corvex::shotkit;
        const ShotKitOptions o = TrailPanShot(kW, kFrames);
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        const CameraTruth& ct = truth.cameras[0];
        shot = ct.shot;
        object = ct.object;
        // The kit's trackers hold the truth; as trackers of the object they
        // would cover every frame already.
        for (const TrackerTruth& t : truth.trackers) {
            app->SetTrackerShown(t.tracker, 0);
            app->ClearTrackerHistory(t.tracker);
        }
        kitTrackers = app->NTracker(object);
        app->SetObjCoCoName(object, ConfigCode("ccf1"));
        FootageOptions fo;
        fo.width = kW;
        fo.height = kH;
        fo.look = FeatureLook::Spots;
        fo.noiseSigma = 0.5;
        fo.backgroundContrast = 0;
        fo.folder = dir.path();
        ASSERT_EQ(RenderFootage(truth, fo, footage, &err), 1) << err;
        ASSERT_EQ(AttachFootage(*app, truth, fo, footage, &err), 1) << err;
    }
    void TearDown() override {
        app->FlushShots();
        FreshSceneTest::TearDown();
        builtin.reset();
    }
    std::unique_ptr<corvex::test::BuiltinConfigScope> builtin;
    corvex::test::TempDir dir;
    corvex::shotkit::ShotTruth truth;
    corvex::shotkit::RenderedFootage footage;
    ShInt shot = 0;
    Pint object = 0;
    int kitTrackers = 0;
};

TEST_F(PeelerFootageTest, PeeledTrackersCoverEveryFrameAndSitOnTheFeatures) {
    {
        PoolScope pool(8);
        UndoSuspender quiet(app);
        app->ResetBlips(shot, -1);
        ASSERT_EQ(app->FindBlipsInRange(shot, 0, kFrames - 1), 1);
        ASSERT_EQ(app->LinkageInRange(shot, 0, kFrames - 1), 1);
        app->MaxiPeel(object);
    }
    const int made = app->NTracker(object) - kitTrackers;
    ASSERT_GE(made, app->GetObjMaxTrackerCount(object));

    std::vector<int> per(kFrames, 0);
    std::vector<double> medians, all;
    double worst = 0;
    for (int i = kitTrackers; i < app->NTracker(object); i++) {
        const TkInt t = app->Tracker(object, i);
        EXPECT_EQ(app->TrackerIsGolden(t), 0);
        const int keys = app->NTrackerKey(t);
        ASSERT_GT(keys, 0);
        auto pixel = [&](int k) {
            const PoinT uv = app->GetTrackerKeyFromIdx(t, k, 1);
            return PoinT((uv.x + 1) * kW / 2 - 0.5, (uv.y + 1) * kH / 2 - 0.5);
        };
        // The feature under the first key.
        const int f0 = app->GetTrackerKeyFrame(t, 0);
        const PoinT p0 = pixel(0);
        const corvex::shotkit::FeatureTruth* best = nullptr;
        double bd = 2.0;
        for (const auto& ft : footage.features) {
            if (!ft.projected[size_t(f0)]) continue;
            const double d = std::hypot(ft.pixel[size_t(f0)].x - p0.x, ft.pixel[size_t(f0)].y - p0.y);
            if (d < bd) bd = d, best = &ft;
        }
        ASSERT_NE(best, nullptr) << "tracker " << i << " starts on no feature";
        std::vector<double> d;
        for (int k = 0; k < keys; k++) {
            const int f = app->GetTrackerKeyFrame(t, k);
            const PoinT p = pixel(k);
            d.push_back(std::hypot(best->pixel[size_t(f)].x - p.x, best->pixel[size_t(f)].y - p.y));
            all.push_back(d.back());
            if (k + 1 < keys && app->GetTrackerKeyFrame(t, k + 1) == f + 1) per[size_t(f)]++;
        }
        std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
        medians.push_back(d[d.size() / 2]);
        worst = std::max(worst, d[d.size() / 2]);
    }
    std::sort(medians.begin(), medians.end());
    std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
    std::printf("peeled %d trackers; key error median %.4f px; per-tracker median: median %.4f px, worst %.4f px\n",
                made, all[all.size() / 2], medians[medians.size() / 2], worst);
    // Keys are the blips; detection puts most of them within 0.1 px. A few
    // features sit a pixel off in every frame (spots that touch others), but
    // no tracker leaves its feature for another.
    EXPECT_LT(all[all.size() / 2], 0.1) << "median distance of the keys from their features, px";
    EXPECT_LT(worst, 1.5) << "worst per-tracker median distance from its feature, px";
    int covered = 0;
    for (int f = 0; f + 1 < kFrames; f++)
        if (per[size_t(f)] >= app->GetObjMinTrkPerFrm(object)) covered++;
    EXPECT_GE(covered, kFrames - 2) << "frames with the minimum of trackers";
}

}  // namespace
