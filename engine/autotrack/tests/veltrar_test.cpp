// Tripod rotation from frame-to-frame hops: a nodal pan of far points gives
// each frame's rotation; journeys, alternates, links, loop matching and the
// set-up messages.
#include "engine/autotrack/veltrar.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "engine/autotrack/blip_access.h"
#include "engine/prefs/prefs.h"
#include "engine/scene/camera_projector.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/pool_scope.h"
#include "testsupport/tracker_fixtures.h"

namespace {

constexpr double kVtDeg = 0.017453292519943295;

struct VtLens : KvLensSolver {
    using KvLensSolver::KvLensSolver;
    double RMSErr() override { return 0; }
};

class VeltrarTest : public corvex::test::FreshSceneTest {
protected:
    // Camera rotation at frame f: a pan with a little tilt and roll.
    static Transform Pose(int f, double panDeg) {
        Transform R;
        R.FromZXY(Vector{0.01 * std::sin(f * 0.9), f * panDeg * kVtDeg, 0.004 * f});
        return R;
    }
    // Far points in random world directions, tracked where they are seen.
    void TrackPan(KvLensSolver& lens, int points, double panDeg) {
        std::mt19937 rng(3);
        std::normal_distribution<double> g;
        const int frames = app->GetShotEnd(0) - app->GetShotStart(0) + 1;
        for (int i = 0; i < points; ++i) {
            const Vector D = Normalized(Vector{g(rng), 0.4 * g(rng), -std::fabs(g(rng)) - 0.3});
            dirs.push_back(D);
            const TkInt t = corvex::test::AddTestTracker(*app, cam);
            app->SetTrackerEnable(t, 0, 1);
            for (int f = 0; f < frames; ++f) {
                const Vector c = MapNoTrans(D, Pose(f, panDeg).Flip());
                PoinT q;
                const int vis = lens.OutNormalVecToSourceUV(c, q);
                const int seen = vis && std::fabs(q.x) <= 1 && std::fabs(q.y) <= 1;
                // Every frame written: unseen ones explicitly without a position.
                app->SetTrackerHistory(t, f, seen ? TrackValid : 0, seen ? q : PoinT(), seen ? 1.0 : 0.0, 0);
            }
        }
    }
    // The lens the pans are tracked and solved through: 60 degrees, no
    // distortion.
    static void SixtyDegreeLens(KvLensSolver& solver) {
        solver.lensFov = 60 * kVtDeg;
        solver.SetLensType(1, 0);
    }
    std::vector<Vector> dirs;
};

TEST_F(VeltrarTest, ANodalPanGivesEachFramesRotation) {
    VtLens lens(app, cam);
    lens.lensFov = 60 * kVtDeg;
    lens.quadratic = -0.05;
    lens.SetLensType(1, 0x10);
    TrackPan(lens, 400, 4);

    Veltrar v(app, cam);
    v.lensFov = lens.lensFov;
    v.quadratic = lens.quadratic;
    v.SetLensType(1, 0x10);
    KvValue r;
    ASSERT_EQ(v.FunEval("Setup", {}, r), kKvDone);
    EXPECT_STREQ(r.str, "");
    EXPECT_EQ(v.targetFrame, 9);
    EXPECT_EQ(v.journeys.size(), 15u);
    EXPECT_GE(v.journeys[0]->MinStep(), 1);
    for (const auto& j : v.journeys) {
        ASSERT_FALSE(j->hops.empty());
        EXPECT_EQ(j->hops.front()->from, 0);
        EXPECT_EQ(j->hops.back()->to, 9);
    }
    EXPECT_LT(v.RMSErr(), 1e-3);
    v.CreatePath();
    const int frames = v.n;
    for (int f = 0; f < frames; ++f) {
        if (!v.hasXF[f]) continue;
        // The frame's transform takes its directions back to the first frame's.
        double worst = 0;
        for (const Vector& D : dirs) {
            const Vector df = MapNoTrans(D, Pose(f, 4).Flip()), d0 = MapNoTrans(D, Pose(0, 4).Flip());
            worst = std::max(worst, Length(MapNoTrans(df, v.frameXF[f]) - d0));
        }
        EXPECT_LT(worst, 1e-4) << "frame " << f;
    }
    EXPECT_EQ(v.hasXF[0], 1);
    EXPECT_EQ(v.hasXF[9], 1);

    // Far trackers at their world directions.
    v.SetTrackers();
    int located = 0;
    for (size_t i = 0; i < v.tracks.size(); ++i) {
        if (!v.tracks[i]->located) continue;
        ++located;
        const Vector w{v.tracks[i]->world[0], v.tracks[i]->world[1], v.tracks[i]->world[2]};
        EXPECT_LT(Length(w - MapNoTrans(dirs[i], Pose(0, 4).Flip())), 1e-4) << i;
    }
    EXPECT_GT(located, 100);
}

// Trackers along one image line (a skyline) see directions in one plane:
// each hop's fit then leaves the plane's normal to the sign the
// decomposition happens to give, and U V^T was a reflection in about a fifth
// of the hops, a camera with its up axis flipped. Every hop must be a
// rotation, and each frame's transform must take the camera's own axes back
// to the first frame's, not only the trackers' directions in the plane.
TEST_F(VeltrarTest, TrackersAlongOneLineGiveRotationsNotReflections) {
    constexpr double kPan = 1.5;
    for (const unsigned seed : {0u, 1u, 2u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        TearDown();
        SetUp();
        VtLens lens(app, cam);
        SixtyDegreeLens(lens);
        std::mt19937 rng(seed);
        std::normal_distribution<double> g;
        for (int i = 0; i < 8; ++i) {
            const Vector D = Normalized(Vector{0.3 * g(rng), 0, -1});
            const TkInt t = corvex::test::AddTestTracker(*app, cam);
            app->SetTrackerEnable(t, 0, 1);
            for (int f = 0; f < 10; ++f) {
                PoinT q;
                ASSERT_TRUE(lens.OutNormalVecToSourceUV(MapNoTrans(D, Pose(f, kPan).Flip()), q));
                app->SetTrackerHistory(t, f, TrackValid, q, 1.0, 0);
            }
        }
        Veltrar v(app, cam);
        SixtyDegreeLens(v);
        v.Setup();
        ASSERT_FALSE(v.hops.empty());
        EXPECT_LT(v.RMSErr(), 1e-3);
        for (const VeltrarHop* h : v.hops) {
            if (h->from == h->to) continue;
            const auto& m = h->rot.m;
            const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
            EXPECT_EQ(h->count, 8) << "hop " << h->from << ".." << h->to;
            EXPECT_NEAR(det, 1, 1e-9) << "hop " << h->from << ".." << h->to;
        }
        v.CreatePath();
        for (int f = 1; f < v.n; ++f) {
            if (!v.hasXF[f]) continue;
            for (const Vector& D : {Vector{1, 0, 0}, Vector{0, 1, 0}, Vector{0, 0, 1}}) {
                const Vector df = MapNoTrans(D, Pose(f, kPan).Flip()),
                             d0 = MapNoTrans(D, Pose(0, kPan).Flip());
                EXPECT_LT(Length(MapNoTrans(df, v.frameXF[f]) - d0), 1e-4) << "frame " << f;
            }
        }
    }
}

// What "SavePath" and "SaveTrk" leave in the scene is read back through the
// scene's own projection: the solved camera at each frame given a rotation
// (placed at the seed's position) and the far trackers (kept relative to
// the camera) must land on the tracks they came from.
TEST_F(VeltrarTest, TheSavedPathAndFarTrackersReprojectOntoTheTracks) {
    VtLens lens(app, cam);
    SixtyDegreeLens(lens);
    TrackPan(lens, 200, 4);
    Transform seed(1.0);
    seed.SetOffset(Vector{5, -2, 3});
    ASSERT_EQ(app->SetObjSeedTrans(cam, 0, seed, kKeySet, xfkey_default_keytype), 1);
    for (int f = 0; f < 10; ++f) app->SetObjSolveFOV(cam, f, 60 * kVtDeg, 1);
    Veltrar v(app, cam);
    SixtyDegreeLens(v);
    v.rolloff = 0.97;
    KvValue r;
    ASSERT_EQ(v.FunEval("Setup", {}, r), kKvDone);
    EXPECT_LT(v.RMSErr(), 1e-3);
    ASSERT_EQ(v.FunEval("SavePath", {}, r), kKvDone);
    ASSERT_EQ(v.FunEval("SaveTrk", {}, r), kKvDone);
    int compared = 0;
    for (int f = 0; f < v.n; ++f) {
        if (!v.hasXF[f]) continue;
        Map3DUV map(app);
        map.SetOverall(Transform(1.0), f, cam);
        for (int i = 0; i < app->NTracker(cam); ++i) {
            const TkInt t = app->Tracker(cam, i);
            PoinT uv;
            double fom = 0;
            if (!(app->GetTrackerHistory(t, f, uv, fom, 1) & TrackValid)) continue;
            EXPECT_TRUE(app->GetTrackerGotFar(t));
            Vector w;
            ASSERT_TRUE(app->GetPointWorldPos(t, f, w));
            PoinT p;
            ASSERT_TRUE(map.ToUV(w, &p)) << "frame " << f;
            EXPECT_LT(std::hypot(p.x - uv.x, p.y - uv.y), 1e-6) << "frame " << f;
            ++compared;
        }
    }
    EXPECT_GT(compared, 400);
}

TEST_F(VeltrarTest, AlternatesAndSetUpMessages) {
    VtLens lens(app, cam);
    SixtyDegreeLens(lens);
    TrackPan(lens, 200, 4);
    Veltrar v(app, cam);
    SixtyDegreeLens(v);
    v.maxAlternate = 1;
    v.Setup();
    EXPECT_EQ(v.journeys.size(), 1u);
    EXPECT_EQ(v.LeapTo(9), 9);
    EXPECT_GT(v.LeapTo(0), 0);

    // A loop without blips cannot be found; without links matching finds too few.
    Veltrar w(app, cam);
    w.SetLensType(1, 0);
    w.goes360 = 1;
    KvValue r;
    ASSERT_EQ(w.FunEval("Setup", {}, r), kKvDone);
    EXPECT_STREQ(r.str, "Blips are required!");
    EXPECT_TRUE(w.journeys.empty());
    Veltrar x(app, cam);
    x.SetLensType(1, 0);
    x.goes360 = 1;
    x.targetFrame = 9;
    x.umatchrngfin = x.vmatchrngfin = 1e-9;
    ASSERT_EQ(x.FunEval("Setup", {}, r), kKvDone);
    EXPECT_STREQ(r.str, "Not enough links. ");
}

// A full turn over the shot: each point is tracked twice, by a tracker
// living over frames 0-5 and another over 4-9, so the loop frame's
// trackers must be linked to the first frame's by matching.
TEST_F(VeltrarTest, AFullTurnIsLinkedAndClosed) {
    VtLens lens(app, cam);
    SixtyDegreeLens(lens);
    auto pose = [](int f) {
        Transform R;
        R.FromZXY(Vector{0, f * 40 * kVtDeg, 0});
        return R;
    };
    std::mt19937 rng(5);
    std::normal_distribution<double> g;
    for (int i = 0; i < 500; ++i) {
        const Vector D = Normalized(Vector{g(rng), 0.25 * g(rng), g(rng)});
        dirs.push_back(D);
        for (int life = 0; life < 2; ++life) {
            const TkInt t = corvex::test::AddTestTracker(*app, cam);
            app->SetTrackerEnable(t, 0, 1);
            for (int f = 0; f < 10; ++f) {
                const Vector c = MapNoTrans(D, pose(f).Flip());
                PoinT q;
                const int vis = lens.OutNormalVecToSourceUV(c, q);
                const int mine = life == 0 ? f <= 5 : f >= 4;
                const int seen = mine && vis && std::fabs(q.x) <= 1 && std::fabs(q.y) <= 1;
                app->SetTrackerHistory(t, f, seen ? TrackValid : 0, seen ? q : PoinT(), 1.0, 0);
            }
        }
    }
    Veltrar v(app, cam);
    SixtyDegreeLens(v);
    v.goes360 = 1;
    v.targetFrame = 9;
    v.maxAlternate = 1;
    KvValue r;
    ASSERT_EQ(v.FunEval("Setup", {}, r), kKvDone);
    EXPECT_STREQ(r.str, "");
    int linked = 0;
    for (const auto& t : v.tracks) linked += t->partner >= 0 && t->valid[9];
    EXPECT_GT(linked, 20);
    for (const auto& t : v.tracks) {
        if (t->partner < 0 || !t->valid[9]) continue;
        // A partner is the same point's other tracker.
        const auto& o = v.tracks[t->partner];
        EXPECT_EQ(app->GetTrackerLink(t->tracker), o->tracker);
        EXPECT_NEAR(t->pos[9].x, o->pos[0].x, 1e-6);
    }
    EXPECT_LT(v.RMSErr(), 1e-3);
    v.CreatePath();
    for (int f : {1, 5, 9}) {
        ASSERT_EQ(v.hasXF[f], 1) << f;
        double worst = 0;
        for (const Vector& D : dirs) {
            const Vector df = MapNoTrans(D, pose(f).Flip()), d0 = MapNoTrans(D, pose(0).Flip());
            worst = std::max(worst, Length(MapNoTrans(df, v.frameXF[f]) - d0));
        }
        EXPECT_LT(worst, 1e-4) << f;
    }
}

// The target frame is a frame of the shot or -1: a script's value outside
// that is refused and the target stays, so that a journey set up to it is
// still closed at that frame.
TEST_F(VeltrarTest, ATargetFrameOutsideTheShotIsRefused) {
    VtLens lens(app, cam);
    SixtyDegreeLens(lens);
    TrackPan(lens, 200, 4);
    Veltrar v(app, cam);
    SixtyDegreeLens(v);
    v.maxAlternate = 1;
    KvValue r;
    ASSERT_EQ(v.FunEval("Setup", {}, r), kKvDone);
    ASSERT_EQ(v.targetFrame, 9);
    const KvValue on = KvValue::Number(1);
    ASSERT_EQ(v.SetAttr("goes360", &on), 1);
    for (const double frame : {10.0, 1000.0, -2.0, 1e12}) {
        const KvValue value = KvValue::Number(frame);
        EXPECT_EQ(v.SetAttr("targetframe", &value), 0) << frame;
        EXPECT_EQ(v.targetFrame, 9) << frame;
        ASSERT_EQ(v.FunEval("RMSErr", {}, r), kKvDone) << frame;
        EXPECT_TRUE(std::isfinite(r.num)) << frame;
    }
    for (const double frame : {-1.0, 0.0, 9.0, 4.4}) {
        const KvValue value = KvValue::Number(frame);
        EXPECT_EQ(v.SetAttr("targetframe", &value), 1) << frame;
        EXPECT_EQ(v.targetFrame, int(std::lround(frame))) << frame;
    }
}

// A pan whose trackers all start after the first frame (a slate or a flash
// frame at the head of the shot): the only hop, from the first frame to the
// last, shares no tracker and is not solved. Its error counts but no point
// does, so the figure is infinite, never the 0 of a perfect solve; the lens
// optimisation takes a figure that is not finite as a failure.
TEST_F(VeltrarTest, HopsThatAllFailAreNoPerfectFit) {
    VtLens lens(app, cam);
    SixtyDegreeLens(lens);
    TrackPan(lens, 200, 4);
    for (int i = 0; i < app->NTracker(cam); ++i)
        app->SetTrackerHistory(app->Tracker(cam, i), 0, 0, PoinT(), 0.0, 0);
    Veltrar v(app, cam);
    SixtyDegreeLens(v);
    KvValue r;
    ASSERT_EQ(v.FunEval("Setup", {}, r), kKvDone);
    ASSERT_FALSE(v.hops.empty());
    ASSERT_EQ(v.FunEval("RMSErr", {}, r), kKvDone);
    EXPECT_TRUE(std::isinf(r.num) && r.num > 0) << r.num;
    for (const VeltrarHop* h : v.hops) EXPECT_EQ(h->count, 0) << h->from << ".." << h->to;

    // One solvable hop makes the figure finite again.
    Veltrar w(app, cam);
    SixtyDegreeLens(w);
    ASSERT_EQ(w.FunEval("Setup", {}, r), kKvDone);
    w.hops[0]->from = 1;
    ASSERT_EQ(w.FunEval("RMSErr", {}, r), kKvDone);
    EXPECT_TRUE(std::isfinite(r.num)) << r.num;
}

// A black frame in the middle of a pan: every tracker is lost at frame 5,
// so the hops into and out of it cannot be solved. The journey through it
// kept going with the unsolved hops as no turn at all, and frame 5 got the
// first frame's rotation, 10 degrees off, to be saved as a solved key. A
// frame is only given a transform through solved hops; the others (here
// every frame but 5, through the alternates) are as before.
TEST_F(VeltrarTest, ABlackFrameGetsNoTransformThroughUnsolvedHops) {
    VtLens lens(app, cam);
    SixtyDegreeLens(lens);
    TrackPan(lens, 300, 2);
    for (int i = 0; i < app->NTracker(cam); ++i)
        app->SetTrackerHistory(app->Tracker(cam, i), 5, 0, PoinT(), 0.0, 0);
    Veltrar v(app, cam);
    SixtyDegreeLens(v);
    v.Setup();
    v.RMSErr();
    int failed = 0;
    for (const VeltrarHop* h : v.hops) failed += h->failed;
    EXPECT_GT(failed, 0);
    v.CreatePath();
    EXPECT_EQ(v.hasXF[5], 0);
    int marked = 0;
    for (int f = 1; f < v.n; ++f) {
        if (!v.hasXF[f]) continue;
        ++marked;
        for (const Vector& D : {Vector{1, 0, 0}, Vector{0, 1, 0}, Vector{0, 0, 1}}) {
            const Vector df = MapNoTrans(D, Pose(f, 2).Flip()), d0 = MapNoTrans(D, Pose(0, 2).Flip());
            EXPECT_LT(Length(MapNoTrans(df, v.frameXF[f]) - d0), 1e-4) << "frame " << f;
        }
    }
    EXPECT_EQ(marked, 8);
    EXPECT_EQ(v.hasXF[9], 1);
}

// Each alternate journey moves the inner junctions by one offset up to half
// the count; on a ten-frame shot offsets past 9 frames give nothing new, so
// a count above 19 (or past the int range, which wrapped: 4294967311 was 15)
// is refused and the count stays, while any count up to the default is taken
// on every shot.
TEST_F(VeltrarTest, AnAlternateCountPastTheShotIsRefused) {
    VtLens lens(app, cam);
    SixtyDegreeLens(lens);
    TrackPan(lens, 60, 4);
    struct Case {
        double value;
        int ok, journeys;
    };
    const Case cases[] = {
        {1e9, 0, 15},  {20, 0, 15},    {3e9, 0, 15}, {4294967311.0, 0, 15},
        {1e30, 0, 15}, {-1e30, 0, 15}, {19, 1, 19},  {15, 1, 15},
        {4.4, 1, 5},   {1, 1, 1},      {-5, 1, 1},
    };
    for (const Case& c : cases) {
        Veltrar v(app, cam);
        SixtyDegreeLens(v);
        ASSERT_EQ(v.n, 10);
        const KvValue value = KvValue::Number(c.value);
        EXPECT_EQ(v.SetAttr("maxalternate", &value), c.ok) << c.value;
        // Set up only with a count that can be built.
        ASSERT_LE(v.maxAlternate, 19) << c.value;
        v.Setup();
        EXPECT_EQ(v.journeys.size(), size_t(c.journeys)) << c.value;
    }
    // A shot shorter than the default's offsets keeps the default's journeys.
    app->SetShotEnd(0, app->GetShotStart(0) + 3);
    Veltrar v(app, cam);
    v.SetLensType(1, 0);
    ASSERT_EQ(v.n, 4);
    const KvValue fifteen = KvValue::Number(15), sixteen = KvValue::Number(16), seven = KvValue::Number(7);
    EXPECT_EQ(v.SetAttr("maxalternate", &sixteen), 0);
    EXPECT_EQ(v.SetAttr("maxalternate", &seven), 1);
    EXPECT_EQ(v.SetAttr("maxalternate", &fifteen), 1);
    v.Setup();
    EXPECT_EQ(v.journeys.size(), 15u);
}

// A script's integer that no int holds is refused and the attribute stays:
// converted, it wrapped to a small value (4294967297 switched the 360-degree
// closing on, 4294967360 was a map 64 cells wide, no number was 0), and a
// frame argument past the range was some frame of the shot.
// Ends a script or a stored scene sets 2^31 frames apart or more: such a
// shot has no per-frame tables an int counts, so it has no frames.
TEST_F(VeltrarTest, AShotPastTheIntRangeHasNoFrames) {
    VtLens lens(app, cam);
    SixtyDegreeLens(lens);
    TrackPan(lens, 20, 4);
    const struct { int start, end; } cases[] = {{-1, INT_MAX - 1}, {INT_MIN, -1}, {INT_MIN, INT_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " to " + std::to_string(c.end));
        app->SetShotStart(0, c.start);
        app->SetShotEnd(0, c.end);
        Veltrar v(app, cam);
        EXPECT_EQ(v.n, 0);
        for (const auto& t : v.tracks) EXPECT_EQ(t->frames, 0);
    }
}

TEST_F(VeltrarTest, IntegersPastTheIntRangeAreRefused) {
    const double wrap = 4294967296.0, nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double value;
        int ok, stored;
    };
    const Case cases[] = {
        {"goes360", wrap + 1, 0, 0},
        {"goes360", wrap, 0, 0},
        {"goes360", nan, 0, 0},
        {"goes360", -1e30, 0, 0},
        {"goes360", 2, 1, 2},
        {"mapgx", wrap + 64, 0, 256},
        {"mapgx", 2147483647, 0, 256},
        {"mapgx", 511.6, 1, 512},
        {"mapgy", wrap + 32, 0, 128},
        {"mapgy", nan, 0, 128},
        {"targetframe", wrap + 3, 0, -1},
        {"maxalternate", -wrap + 5, 0, 15},
    };
    for (const Case& c : cases) {
        Veltrar v(app, cam);
        const KvValue value = KvValue::Number(c.value);
        EXPECT_EQ(v.SetAttr(c.name, &value), c.ok) << c.name << " " << c.value;
        KvValue out;
        ASSERT_EQ(v.Attr(c.name, out), 1);
        EXPECT_EQ(out.num, c.stored) << c.name << " " << c.value;
    }

    // Each point tracked twice, frames 0-5 and 4-9, on a slow pan: frame 8's
    // trackers match frame 0's.
    VtLens lens(app, cam);
    SixtyDegreeLens(lens);
    std::mt19937 rng(5);
    std::normal_distribution<double> g;
    for (int i = 0; i < 200; ++i) {
        const Vector D = Normalized(Vector{g(rng), 0.25 * g(rng), -std::fabs(g(rng)) - 0.3});
        for (int life = 0; life < 2; ++life) {
            const TkInt t = corvex::test::AddTestTracker(*app, cam);
            app->SetTrackerEnable(t, 0, 1);
            for (int f = 0; f < 10; ++f) {
                PoinT q;
                const int vis = lens.OutNormalVecToSourceUV(MapNoTrans(D, Pose(f, 3).Flip()), q);
                const int seen =
                    (life == 0 ? f <= 5 : f >= 4) && vis && std::fabs(q.x) <= 1 && std::fabs(q.y) <= 1;
                app->SetTrackerHistory(t, f, seen ? TrackValid : 0, seen ? q : PoinT(), 1.0, 0);
            }
        }
    }
    // A match links the trackers it pairs in the scene, and the next one
    // reads them: the refused frames come first, then the real one.
    auto matched = [&](double frame, double ref) {
        Veltrar v(app, cam);
        SixtyDegreeLens(v);
        v.maxAlternate = 1;
        KvValue r;
        EXPECT_EQ(v.FunEval("Setup", {}, r), kKvDone);
        EXPECT_EQ(v.FunEval("Match", {KvValue::Number(frame), KvValue::Number(ref)}, r), kKvDone);
        return r.num;
    };
    for (const double frame : {wrap + 8, nan, -wrap + 8}) {
        EXPECT_EQ(matched(frame, 0), 0) << frame;
        EXPECT_EQ(matched(8, frame - 8), 0) << frame;
    }
    EXPECT_GT(matched(8, 0), 0);
}

// The blip maps of loop finding count the blips of a frame in their grid
// cells; a blip whose position is no number or lies far off the image (a
// damaged scene) counts in the nearest cell or not at all, and the loop is
// found as without it.
TEST_F(VeltrarTest, LoopMapsTakeBlipsFarOffTheImageAndNoNumbers) {
    auto put = [&](int frame, float u, float v) {
        Blip b = DefaultBlip();
        b.type = 1;
        b.uv = FPoint(u, v);
        app->AddBlip(0, frame, b);
    };
    for (int f = 0; f < 10; f++)
        for (int k = 0; k < 12; k++)
            put(f, -0.9f + 0.15f * k + (f == 0 || f == 7 ? 0.0f : 0.03f * f), 0.1f * (k % 5) - 0.2f);
    Veltrar clean(app, cam);
    const int loop = clean.FindLoop();
    ASSERT_EQ(loop, 7);
    // On every frame alike, so that the maps differ as they did.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int f = 0; f < 10; f++) {
        put(f, nan, 0.2f);
        put(f, 0.3f, nan);
        put(f, 1e30f, -1e30f);
        put(f, -3e9f, 2e9f);
    }
    Veltrar v(app, cam);
    EXPECT_EQ(v.FindLoop(), loop);
    // Far off the image is on its edge cells: the same map as just off it.
    VeltrarMap far(4, 3), near(4, 3);
    app->ResetBlips(0, 0);
    put(0, 1e30f, -1e30f);
    put(0, -3e9f, 0.5f);
    far.CreateFrom(app, 0, 0);
    app->ResetBlips(0, 0);
    put(0, 1.2f, -1.1f);
    put(0, -1.5f, 0.5f);
    near.CreateFrom(app, 0, 0);
    EXPECT_EQ(far.Compare(near), 0.0);
}

// A turn whose last ten frames repeat the view of the first (the camera
// held at the end, or repeated frames): their blip maps tie. The serial scan
// keeps the earliest; the pool kept whichever thread's frame came first in
// thread order, so the loop frame moved with the thread count and the
// workers' timing (anywhere from 31 to 36).
TEST_F(VeltrarTest, ALoopOnRepeatedFramesIsTheEarliestOnAnyThreadCount) {
    app->SetShotEnd(0, app->GetShotStart(0) + 39);
    for (int f = 0; f < 40; f++)
        for (int k = 0; k < 12; k++) {
            Blip b = DefaultBlip();
            b.type = 1;
            b.uv = FPoint(-0.9f + 0.15f * k + (f == 0 || f >= 30 ? 0.0f : 0.01f * f), 0.1f * (k % 5) - 0.2f);
            app->AddBlip(0, f, b);
        }
    for (const int threads : {1, 2, 3, 4, 8}) {
        corvex::test::PoolScope pool(threads);
        Veltrar v(app, cam);
        EXPECT_EQ(v.FindLoop(), 30) << threads << " threads";
    }
}

TEST_F(VeltrarTest, TheErrorDoesNotDependOnTheThreadCount) {
    VtLens lens(app, cam);
    SixtyDegreeLens(lens);
    TrackPan(lens, 150, 4);
    double results[2];
    const int threads[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        corvex::test::PoolScope pool(threads[i]);
        Veltrar v(app, cam);
        // A lens slightly off, so that the hops have errors to add.
        v.lensFov = 58 * kVtDeg;
        v.SetLensType(1, 0);
        v.Setup();
        results[i] = v.RMSErr();
    }
    EXPECT_GT(results[0], 0);
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(VeltrarTest, RemoveRollingWithZeroOnlyRounds) {
    VtLens lens(app, cam);
    SixtyDegreeLens(lens);
    TrackPan(lens, 20, 4);
    Veltrar v(app, cam);
    std::vector<PoinT> before;
    for (const auto& t : v.tracks) before.push_back(t->pos[2]);
    v.RemoveRolling(0);
    for (size_t i = 0; i < v.tracks.size(); ++i) {
        EXPECT_EQ(v.tracks[i]->pos[2].x, double(float(before[i].x)));
        EXPECT_EQ(v.tracks[i]->pos[2].y, double(float(before[i].y)));
    }
}

}  // namespace
