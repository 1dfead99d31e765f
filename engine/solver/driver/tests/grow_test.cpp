// The growth loop on shot-kit orbits: from two true frames to every frame and
// tracker, at and near the noise floor, alike on one and eight threads; and
// its parts: the frame walk's per-pass thresholds, hold regions and budget,
// the run around the seed, survey frames and their reference, the tracker
// cap, linked trackers, the fixed-lens clamp, the frame list of the log and
// cancellation.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/phases/regular_phases.h"
#include "engine/platform/parallel_server.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/crank.h"
#include "engine/solver/numerics/tests/numerics_fixtures.h"
#include "testsupport/shot_model.h"
#include "testsupport/synthetic_shot.h"

using namespace corvex::shotkit;

namespace {

constexpr int kAttrMaxPoints = 128;
constexpr int kAttrMaxFrames = 129;
constexpr int kAttrFirstPathFuzz = 131;
constexpr int kPrefFirstFrameIs1 = 16;

using numerics_test::PoolScope;

// An orbit about a cloud small against its distance (the single-frame pose
// needs the camera well away from the points), every point seen on every
// frame unless cut short.
ShotKitOptions Orbit(int last, int points, double noise = 0, double shortFraction = 0) {
    ShotKitOptions o;
    o.seed = 11;
    ShotCamera& c = o.cameras[0];
    c.last = last;
    c.path.distance = 200;
    c.path.height = 40;
    c.path.sweepDeg = 100;
    c.lens.fovDeg = 30;
    o.points.count = points;
    o.points.halfSize = Vector(20, 20, 10);
    o.noisePixels = noise;
    o.shortFraction = shortFraction;
    o.shortMin = 16;
    o.shortMax = 30;
    return o;
}

// Scale, rotation and offset taking a onto b in the least-squares sense;
// returns the largest distance left.
double SimilarityResidual(const std::vector<Vector>& a, const std::vector<Vector>& b) {
    const size_t n = a.size();
    Vector ma(0, 0, 0), mb(0, 0, 0);
    for (size_t i = 0; i < n; i++) {
        ma = ma + a[i];
        mb = mb + b[i];
    }
    ma = ma * (1.0 / n);
    mb = mb * (1.0 / n);
    Matrix S(3, 3), U(3, 3), W(3, 1), V(3, 3);
    S.Zero();
    double varA = 0;
    for (size_t i = 0; i < n; i++) {
        const Vector p = a[i] - ma, q = b[i] - mb;
        const double pv[3] = {p.x, p.y, p.z}, qv[3] = {q.x, q.y, q.z};
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) S(r, c) += qv[r] * pv[c];
        varA += Dot(p, p);
    }
    EXPECT_EQ(S.SVD(U, W, V), -1);
    auto det = [](const Matrix& M) {
        return M(0, 0) * (M(1, 1) * M(2, 2) - M(1, 2) * M(2, 1)) -
               M(0, 1) * (M(1, 0) * M(2, 2) - M(1, 2) * M(2, 0)) +
               M(0, 2) * (M(1, 0) * M(2, 1) - M(1, 1) * M(2, 0));
    };
    const double detU = det(U), detV = det(V);
    int smallest = 0;
    for (int k = 1; k < 3; k++)
        if (std::fabs(W.data[k]) < std::fabs(W.data[smallest])) smallest = k;
    double d[3] = {1, 1, 1};
    d[smallest] = detU * detV < 0 ? -1 : 1;
    double R[3][3], trace = 0;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            R[r][c] = 0;
            for (int k = 0; k < 3; k++) R[r][c] += U(r, k) * d[k] * V(c, k);
        }
    for (int k = 0; k < 3; k++) trace += W.data[k] * d[k];
    const double scale = trace / varA;
    double worst = 0;
    for (size_t i = 0; i < n; i++) {
        const Vector p = a[i] - ma;
        const Vector m(R[0][0] * p.x + R[0][1] * p.y + R[0][2] * p.z,
                       R[1][0] * p.x + R[1][1] * p.y + R[1][2] * p.z,
                       R[2][0] * p.x + R[2][1] * p.y + R[2][2] * p.z);
        worst = std::max(worst, Length(mb + m * scale - b[i]));
    }
    return worst;
}

class GrowTest : public corvex::test::ShotModelTest {
protected:

    // The shot's solve model with nothing posed or placed.
    Crank& Make(const ShotKitOptions& o) {
        BuildShot(o);
        Remodel();
        messages.clear();
        app->messageCallback = [this](const char* t) {
            messages.emplace_back(t);
            if (onMessage) onMessage(messages.back());
        };
        return *crank;
    }

    int CI() const { return truth.cameras[0].object; }
    ObjTrace* Cam() { return crank->object[CI()]; }

    void PoseTrue(int f) {
        ObjTrace* o = Cam();
        o->SetPathFromTransform(f, truth.cameras[0].pose[o->realFrame[f]]);
        o->SetCamValid(f, 1);
        o->lens->SetLensValid(f, 1);
    }
    void PlaceTrue(PtTrace* t) {
        for (const TrackerTruth& tt : truth.trackers)
            if (tt.tracker == t->tk) SetV3(t->pos, tt.pos);
        t->valid = 1;
    }
    // What an automatic start leaves: two true frames and the true positions
    // of the trackers seen on both.
    void SeedTwoFrames(int a, int b) {
        PoseTrue(a);
        PoseTrue(b);
        for (PtTrace* t : Cam()->pt)
            if (t->samples[a].weight != 0 && t->samples[b].weight != 0) PlaceTrue(t);
    }
    void PoseAllTrue(int first, int last, bool place) {
        for (int f = first; f <= last; f++) PoseTrue(f);
        if (place)
            for (PtTrace* t : Cam()->pt) PlaceTrue(t);
    }

    // Largest camera-centre error after the best similarity, over the size
    // of the true path.
    double CentreError() {
        ObjTrace* o = Cam();
        std::vector<Vector> got, want;
        Vector mean(0, 0, 0);
        for (int f = 0; f < o->nframe; f++) {
            if (!o->camValid[f]) continue;
            got.push_back(V3(o->Pc[f]));
            want.push_back(truth.cameras[0].pose[o->realFrame[f]].Offset());
            mean = mean + want.back();
        }
        mean = mean * (1.0 / want.size());
        double size = 0;
        for (const Vector& w : want) size = std::max(size, 2 * Length(w - mean));
        return SimilarityResidual(got, want) / size;
    }

    int Count(const std::string& prefix) const {
        int n = 0;
        for (const std::string& m : messages) n += m.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    std::vector<std::string> messages;
    std::function<void(const std::string&)> onMessage;
};

// ---------------------------------------------------------------- the whole loop

// A known lens, and a fixed unknown one started 5% wide of the truth: the
// adjustments bring its field of view home.
TEST_F(GrowTest, TwoTrueFramesGrowToTheWholeOrbit) {
    PoolScope serial(0);
    for (int lensMode : {0, 1}) {
        ShotKitOptions opts = Orbit(79, 60, 0, 0.3);
        opts.cameras[0].lens.lensMode = lensMode;
        Crank& c = Make(opts);
        ASSERT_GT(c.maxIterations, 0);
        LensTrace* L = Cam()->lens;
        const double trueFov = opts.cameras[0].lens.fovDeg * M_PI / 180;
        if (lensMode == 1) {
            ASSERT_EQ(L->anyLensValid, 0);
            L->gscl = 1 / std::tan(trueFov * 1.05 / 2);
            for (int f = 0; f < L->nframe; f++) L->sclrat[f] = 1;
        }
        SeedTwoFrames(30, 38);
        int shortOnes = 0;
        for (PtTrace* t : Cam()->pt) shortOnes += t->valid ? 0 : 1;
        ASSERT_GT(shortOnes, 5);  // trackers the loop must place itself

        ASSERT_EQ(c.Grow(), 1) << lensMode;
        ObjTrace* o = Cam();
        EXPECT_EQ(o->anyCamValid, o->nframe);
        EXPECT_EQ(L->anyLensValid, L->nframe);
        for (PtTrace* t : o->pt) EXPECT_TRUE(t->valid) << static_cast<const char*>(t->name);
        EXPECT_LT(CentreError(), 1e-6) << lensMode;
        for (int f = 0; f < L->nframe; f++)
            ASSERT_NEAR(2 * std::atan(1 / (L->gscl * L->sclrat[f])), trueFov, 1e-7) << lensMode << " " << f;
        c.NetRMS(0);
        EXPECT_LT(o->neterr, 1e-3);
        EXPECT_EQ(Count("Adding 78 frames:  " + std::string(static_cast<const char*>(o->name)) +
                        " 0-29, 31-37, 39-79"),
                  1);
        EXPECT_EQ(Count("Adding " + std::to_string(shortOnes) + " trackers"), 1);
        EXPECT_EQ(app->solveCancel.load(), 0);
    }
}

// One posed frame and every tracker placed, as seed points leave it: the
// first frames off it are shaken by First path fuzz, and the adjustment
// still lands on the truth.
TEST_F(GrowTest, FirstFramesOffOneFrameAreShakenAndRecover) {
    PoolScope serial(0);
    double draws[2] = {0, 0};
    for (int run = 0; run < 2; run++) {
        Crank& c = Make(Orbit(39, 40));
        app->SetD(run == 0 ? 0.0 : 0.02, kClassObject, Cam()->obj, kAttrFirstPathFuzz);
        PoseAllTrue(20, 20, true);
        ASSERT_EQ(c.Grow(), 1) << run;
        EXPECT_EQ(Cam()->anyCamValid, Cam()->nframe);
        EXPECT_LT(CentreError(), 1e-6) << run;
        draws[run] = c.rng.Dbl();
    }
    EXPECT_NE(draws[0], draws[1]);  // only the fuzzed run drew from the solve's generator
}

TEST_F(GrowTest, NoisyOrbitEndsAtTheNoiseFloor) {
    PoolScope serial(0);
    const ShotKitOptions opts = Orbit(79, 60, 0.5, 0.3);
    Make(opts);
    SeedTwoFrames(30, 38);
    ASSERT_EQ(crank->Grow(), 1);
    ObjTrace* o = Cam();
    EXPECT_EQ(o->anyCamValid, o->nframe);
    crank->NetRMS(0);
    const double grown = o->neterr;
    EXPECT_LT(CentreError(), 2e-3);

    // The floor: the adjustment started from the truth everywhere.
    Make(opts);
    PoseAllTrue(0, Cam()->nframe - 1, true);
    ASSERT_EQ(crank->Bundle(), 1);
    crank->NetRMS(0);
    const double floorHpix = Cam()->neterr;
    EXPECT_GT(floorHpix, 0.3);
    EXPECT_LT(floorHpix, 0.75);  // 0.5 px in each of x and y
    EXPECT_NEAR(grown, floorHpix, 0.01 * floorHpix);
}

TEST_F(GrowTest, OneAndEightThreadsGrowAlike) {
    // No pool, then 8 workers twice: the same log and the same bits.
    constexpr int kRuns = 3;
    std::vector<std::string> log[kRuns];
    std::vector<double> poses[kRuns];
    for (int run = 0; run < kRuns; run++) {
        PoolScope pool(run == 0 ? 0 : 8);
        Make(Orbit(59, 50, 0.5, 0.3));
        SeedTwoFrames(20, 27);
        ASSERT_EQ(crank->Grow(), 1);
        for (const std::string& m : messages)
            if (m.rfind("Adding", 0) == 0 || m.rfind("Activated", 0) == 0) log[run].push_back(m);
        for (int f = 0; f < Cam()->nframe; f++)
            for (int k = 0; k < 3; k++) poses[run].push_back(Cam()->Pc[f].data[k]);
        for (PtTrace* t : Cam()->pt)
            for (int k = 0; k < 3; k++) poses[run].push_back(t->valid ? t->pos.data[k] : 1e300);
    }
    for (int run = 1; run < kRuns; run++) {
        SCOPED_TRACE(run);
        EXPECT_EQ(log[0], log[run]);
        ASSERT_EQ(poses[0].size(), poses[run].size());
        for (size_t i = 0; i < poses[0].size(); i++) EXPECT_EQ(poses[0][i], poses[run][i]) << i;
    }
}

TEST_F(GrowTest, CancellationEndsGrowthWithZero) {
    PoolScope serial(0);
    Crank& c = Make(Orbit(39, 40));
    SeedTwoFrames(10, 16);
    onMessage = [this](const std::string& m) {
        if (m.rfind("Adding", 0) == 0) app->solveCancel.store(2);
    };
    EXPECT_EQ(c.Grow(), 0);
    EXPECT_EQ(Count("Adding "), 1);
    EXPECT_EQ(Count("Adding 38 frames: "), 1);
}

// ---------------------------------------------------------------- frames

// A frame with 7 solved trackers stops the strict walk; from pass 1 it is
// posed, and a frame with 5 is skipped until pass 2.
TEST_F(GrowTest, WalkThresholdsLoosenByPass) {
    PoolScope serial(0);
    struct Case {
        int pass;
        int added;
        bool frame10, frame12, frame13;
    } cases[] = {{0, 0, false, false, false}, {1, 19, true, false, true}, {2, 20, true, true, true}};
    for (const Case& k : cases) {
        Crank& c = Make(Orbit(29, 30));
        PoseAllTrue(0, 9, true);
        ObjTrace* o = Cam();
        for (int j = 7; j < o->pt.Count(); j++) o->pt[j]->samples[10].weight = 0;
        for (int j = 5; j < o->pt.Count(); j++) o->pt[j]->samples[12].weight = 0;
        int budget = 100;
        EXPECT_EQ(c.GrowThisWay(CI(), 9, 1, k.pass, 1, 0, budget), k.added) << k.pass;
        EXPECT_EQ(budget, 100 - k.added);
        EXPECT_EQ(o->camValid[10] != 0, k.frame10) << k.pass;
        EXPECT_EQ(o->camValid[12] != 0, k.frame12) << k.pass;
        EXPECT_EQ(o->camValid[13] != 0, k.frame13) << k.pass;
        EXPECT_EQ(o->justAddedFrm.Count(), k.added);
    }
}

// The object-wide gate, the budget, and a seed that leaves only backward.
TEST_F(GrowTest, MoreFramesBudgetAndGate) {
    PoolScope serial(0);
    struct Case {
        int useSeedf, maxFrames, validTrackers;
        int added;
        int firstValid, lastValid;
    } cases[] = {
        {0, 3, 30, 3, 40, 52},   // forward only: the budget is spent there
        {5, 3, 30, 5, 40, 54},   // a larger seeding budget wins
        {-5, 3, 30, 5, 35, 49},  // backward only
        {-2, 4, 30, 4, 36, 49},  // Max frames/pass larger
        {0, 3, 7, 0, 40, 49},    // fewer than 8 solved trackers: nothing
    };
    for (const Case& k : cases) {
        Crank& c = Make(Orbit(69, 30));
        PoseAllTrue(40, 49, true);
        ObjTrace* o = Cam();
        for (int j = k.validTrackers; j < o->pt.Count(); j++) o->pt[j]->valid = 0;
        app->SetI(k.maxFrames, kClassObject, o->obj, kAttrMaxFrames);
        o->use_seedf = k.useSeedf;
        o->nail_effective = c.MustNail(CI(), -1, -1, nullptr);
        EXPECT_EQ(c.GrowMoreFrames(CI(), 0, 1), k.added) << k.useSeedf << " " << k.maxFrames;
        int first = -1, last = -1;
        for (int f = 0; f < o->nframe; f++)
            if (o->camValid[f]) {
                if (first < 0) first = f;
                last = f;
            }
        EXPECT_EQ(first, k.firstValid) << k.useSeedf;
        EXPECT_EQ(last, k.lastValid) << k.useSeedf;
        if (k.validTrackers >= 8) {
            EXPECT_EQ(o->use_seedf, 0);
        }
    }
}

// The run around the seed and when its walks cross hold boundaries.
TEST_F(GrowTest, SeedRunAndCrossHoldFlag) {
    Crank& c = Make(Orbit(9, 10));
    ObjTrace* o = Cam();
    struct Case {
        const char* holds;  // hold mark per frame
        const char* valid;  // posed frames
        int seed, lo, hi, cross;
        bool tripod;
    } cases[] = {
        {"", "...xxx....", 3, 3, 5, 0, false},            // no hold marks
        {"...hhh....", "...xxx....", 3, 3, 5, 1, false},  // a whole hold region
        {"...hhh....", "...xxx....", 4, 3, 5, 1, false},  // from its middle
        {"...hhhhh..", "...xxx....", 3, 3, 5, 0, false},  // forward end inside it
        {"hhhhhh....", "xxxxxx....", 0, 0, 5, 1, false},  // from frame 0 to a boundary
        {".....hhhhh", ".....xxxxx", 7, 5, 9, 1, false},  // boundary to the end of the shot
        {"hhhhhhhhhh", "xxxx......", 2, 0, 3, 0, false},  // frame 0, no boundary
        {"...hhh....", "xxxxxxxxxx", 5, 0, 9, 0, false},  // the whole shot
        {"...hhh....", "...xxx....", 3, 3, 5, 0, true},   // a tripod ignores hold marks
        {"...hhh....", "...xxx....", -1, -1, -1, 0, false},
    };
    for (const Case& k : cases) {
        const std::string h = k.holds;
        o->at_hold.assign(h.empty() ? 0 : o->nframe, 0);
        for (size_t f = 0; f < h.size(); f++) o->at_hold[f] = h[f] == 'h';
        for (int f = 0; f < o->nframe; f++) o->SetCamValid(f, k.valid[f] == 'x');
        o->tripod = k.tripod;
        int lo = 99, hi = 99;
        EXPECT_EQ(c.GrowSeed(CI(), k.seed, lo, hi), k.cross) << k.holds << " " << k.valid << " " << k.seed;
        EXPECT_EQ(lo, k.lo) << k.holds << " " << k.valid;
        EXPECT_EQ(hi, k.hi) << k.holds << " " << k.valid;
    }
    o->tripod = 0;
    o->at_hold.clear();
}

// Walking out of a run, a hold boundary ends the walk unless the walk is
// told to cross it; crossing into a hold region takes the tripod threshold.
TEST_F(GrowTest, HoldRegionsBoundTheWalk) {
    PoolScope serial(0);
    struct Case {
        int cross, trackers, added;
    } cases[] = {{0, 30, 0}, {1, 30, 10}, {1, 4, 10}, {1, 3, 0}};
    for (const Case& k : cases) {
        Crank& c = Make(Orbit(29, 30));
        PoseAllTrue(0, 9, true);
        ObjTrace* o = Cam();
        o->at_hold.assign(o->nframe, 0);
        for (int f = 10; f < 20; f++) o->at_hold[f] = 1;
        for (int j = k.trackers; j < o->pt.Count(); j++) o->pt[j]->valid = 0;
        int budget = 100;
        EXPECT_EQ(c.GrowThisWay(CI(), 9, 1, 0, 1, k.cross, budget), k.added) << k.cross << " " << k.trackers;
        EXPECT_FALSE(o->camValid[20]);
    }
}

TEST_F(GrowTest, SurveyPosesEveryFrameTiedAtTheBestCount) {
    PoolScope serial(0);
    Crank& c = Make(Orbit(11, 30));
    PoseTrue(0);
    PoseTrue(5);
    ObjTrace* o = Cam();
    for (PtTrace* t : o->pt) PlaceTrue(t);
    o->lens->isSurvey = 1;
    o->pt[0]->samples[7].weight = 0;
    o->nail_effective = c.MustNail(CI(), -1, -1, nullptr);
    EXPECT_EQ(c.GrowMoreFrames(CI(), 0, 1), 9);
    for (int f = 0; f < o->nframe; f++) EXPECT_EQ(o->camValid[f] != 0, f != 7) << f;
    EXPECT_EQ(c.GrowMoreFrames(CI(), 0, 1), 1);
    EXPECT_TRUE(o->camValid[7]);
    EXPECT_EQ(o->justAddedFrm.Count(), 1);
    EXPECT_LT(CentreError(), 1e-6);
}

TEST_F(GrowTest, PickSeedPrefersSharedTrackersThenLeastMotion) {
    Crank& c = Make(Orbit(11, 30));
    ObjTrace* o = Cam();
    for (PtTrace* t : o->pt) PlaceTrue(t);
    EXPECT_EQ(c.PickSeed(CI(), 6, 0), -1);
    o->SetCamValid(0, 1);
    o->SetCamValid(5, 1);
    o->SetCamValid(9, 1);
    EXPECT_EQ(c.PickSeed(CI(), 6, 0), 5);  // all shared; least motion
    EXPECT_EQ(c.PickSeed(CI(), 8, 0), 9);
    o->pt[3]->samples[5].weight = 0;
    EXPECT_EQ(c.PickSeed(CI(), 6, 0), 9);  // one more shared tracker wins
    o->pt[3]->isFar = 1;
    EXPECT_EQ(c.PickSeed(CI(), 6, 0), 5);  // far trackers do not count...
    EXPECT_EQ(c.PickSeed(CI(), 6, 1), 9);  // ...unless tripod-like
    for (PtTrace* t : o->pt) t->valid = 0;
    EXPECT_EQ(c.PickSeed(CI(), 6, 0), 0);  // nothing shared: the first posed frame
}

// ---------------------------------------------------------------- trackers

TEST_F(GrowTest, PointCapStopsWithTheNegatedCount) {
    PoolScope serial(0);
    Crank& c = Make(Orbit(29, 10));
    PoseAllTrue(0, 29, false);
    ObjTrace* o = Cam();
    app->SetI(3, kClassObject, o->obj, kAttrMaxPoints);
    EXPECT_EQ(c.GrowMorePoints(CI(), 0), -3);
    EXPECT_EQ(o->justAddedPt.Count(), 3);
    EXPECT_EQ(c.GrowMorePoints(CI(), 0), -3);
    EXPECT_EQ(c.GrowMorePoints(CI(), 0), -3);
    EXPECT_EQ(c.GrowMorePoints(CI(), 0), 1);
    EXPECT_EQ(c.GrowMorePoints(CI(), 0), 0);
    for (PtTrace* t : o->pt) {
        EXPECT_TRUE(t->valid);
        for (const TrackerTruth& tt : truth.trackers)
            if (tt.tracker == t->tk) {
                EXPECT_LT(Length(V3(t->pos) - tt.pos), 1e-3);
            }
    }
}

// Through the loop: each capped batch is adjusted before the walk goes on.
TEST_F(GrowTest, PointCapAdjustsEachBatch) {
    PoolScope serial(0);
    Crank& c = Make(Orbit(29, 30));
    PoseAllTrue(0, 29, false);
    for (int j = 0; j < 20; j++) PlaceTrue(Cam()->pt[j]);
    app->SetI(3, kClassObject, Cam()->obj, kAttrMaxPoints);
    ASSERT_EQ(c.Grow(), 1);
    std::vector<std::string> adds;
    for (size_t i = 0; i < messages.size(); i++)
        if (messages[i].rfind("Adding", 0) == 0) {
            adds.push_back(messages[i]);
            ASSERT_LT(i + 1, messages.size());
            EXPECT_EQ(messages[i + 1].rfind("Beginning optimization", 0), 0u);
        }
    EXPECT_EQ(adds, (std::vector<std::string>{"Adding 3 trackers", "Adding 3 trackers", "Adding 3 trackers",
                                              "Adding 1 trackers"}));
}

// A tracker needs 12, 6, 2 posed frames by pass (a far one 5, 3, 1), not
// counting frozen frames.
TEST_F(GrowTest, PointThresholdsByPass) {
    PoolScope serial(0);
    struct Case {
        int frames;
        bool far;
        int pass;
        bool placed;
    } cases[] = {{12, false, 0, true}, {11, false, 0, false}, {6, false, 1, true}, {5, false, 1, false},
                 {2, false, 2, true},  {5, true, 0, true},    {4, true, 0, false}, {1, true, 2, true}};
    for (const Case& k : cases) {
        Crank& c = Make(Orbit(29, 10));
        PoseAllTrue(0, 29, false);
        ObjTrace* o = Cam();
        o->freeze.assign(o->nframe, 0);
        for (int f = 0; f < o->nframe; f++) o->freeze[f] = f >= k.frames;
        o->pt[0]->isFar = k.far;
        for (int j = 1; j < o->pt.Count(); j++) o->pt[j]->valid = 1;
        EXPECT_EQ(c.GrowMorePoints(CI(), k.pass), k.placed ? 1 : 0)
            << k.frames << " " << k.far << " " << k.pass;
        EXPECT_EQ(o->pt[0]->valid != 0, k.placed);
    }
}

TEST_F(GrowTest, LinkedTrackersTakeTheirLinksPosition) {
    ShotKitOptions opts = Orbit(19, 10);
    opts.objects.push_back(MovingObject{});
    Crank& c = Make(opts);
    ObjTrace* cam = Cam();
    ObjTrace* obj = c.object[truth.objects[0].object];
    ASSERT_NE(obj, nullptr);
    PtTrace* a = obj->pt[0];
    PtTrace* b = cam->pt[0];
    a->link = b;
    a->link_o = cam->obj;
    b->valid = 1;
    SetV3(b->pos, Vector(1, 2, 3));
    c.enable_constraints = 0;
    EXPECT_EQ(c.GrowMoreLinks(), 0);  // neither constraints nor Indirectly
    obj->seed_mode = 6;
    EXPECT_EQ(c.GrowMoreLinks(), 1);
    EXPECT_TRUE(a->valid);
    EXPECT_EQ(V3(a->pos).x, 1);
    EXPECT_EQ(V3(a->pos).z, 3);
    EXPECT_EQ(c.GrowMoreLinks(), 0);  // once placed, left alone
    // Such a tracker is not triangulated on its own.
    a->valid = 0;
    for (PtTrace* t : obj->pt) t->valid = t != a;
    for (int f = 0; f < obj->nframe; f++) obj->SetCamValid(f, 1);
    c.GrowMorePoints(truth.objects[0].object, 2);
    EXPECT_FALSE(a->valid);
}

// ---------------------------------------------------------------- lens and log

TEST_F(GrowTest, ClampLensTakesTheMeanFieldOfView) {
    Crank& c = Make(Orbit(9, 10));
    LensTrace* L = Cam()->lens;
    for (int f = 0; f < L->nframe; f++) L->SetLensValid(f, 0);
    L->gscl = 2;
    for (int f = 0; f < L->nframe; f++) L->sclrat[f] = 0.5 + 0.1 * f;
    c.ClampLens(L);  // nothing valid: unchanged
    EXPECT_EQ(L->gscl, 2);
    EXPECT_EQ(L->sclrat[3], 0.5 + 0.1 * 3);

    double sum = 0;
    for (int f : {1, 4, 8}) {
        L->SetLensValid(f, 1);
        sum += 2 * std::atan(1 / (2 * L->sclrat[f]));
    }
    c.ClampLens(L);
    EXPECT_NEAR(2 * std::atan(1 / L->gscl), sum / 3, 1e-12);
    for (int f = 0; f < L->nframe; f++)
        EXPECT_EQ(L->sclrat[f], (f == 1 || f == 4 || f == 8) ? 1 : 0.5 + 0.1 * f);
}

TEST_F(GrowTest, FrameListRunsBiasAndCut) {
    ShotKitOptions opts = Orbit(29, 10);
    opts.objects.push_back(MovingObject{});
    Crank& c = Make(opts);
    SetPrefI(kPrefFirstFrameIs1, 1);
    ObjTrace* cam = Cam();
    ObjTrace* obj = c.object[truth.objects[0].object];
    const std::string camName = static_cast<const char*>(cam->name);
    const std::string objName = static_cast<const char*>(obj->name);
    auto set = [](ObjTrace* o, std::vector<int> frames) {
        o->justAddedFrm.ZeroCount();
        for (int f : frames) o->justAddedFrm.Append(f);
    };
    cam->lens->decimate = 2;
    set(cam, {20, 12, 10, 14});
    set(obj, {});
    EXPECT_EQ(c.AddedFramesList(), " " + camName + " 11-15, 21");
    set(obj, {9, 3, 5});  // the object shares the camera's lens and its frame step
    EXPECT_EQ(c.AddedFramesList(), " " + camName + " 11-15, 21, " + objName + " 4-6, 10");
    obj->ignore = 1;
    EXPECT_EQ(c.AddedFramesList(), " " + camName + " 11-15, 21");
    obj->ignore = 0;
    set(cam, {});
    set(obj, {2, 4, 6, 8});
    EXPECT_EQ(c.AddedFramesList(), " " + objName + " 3-9");

    cam->lens->decimate = 1;
    std::vector<int> scattered;
    for (int f = 0; f < 200; f += 3) scattered.push_back(f);
    set(obj, {});
    set(cam, scattered);
    const std::string text = c.AddedFramesList();
    ASSERT_EQ(text.size(), 259u);
    EXPECT_EQ(text.substr(256), "...");
    EXPECT_EQ(text.substr(0, camName.size() + 6), " " + camName + " 1, 4");
    EXPECT_EQ(compare8(&scattered[0], &scattered[1]), -1);
    EXPECT_EQ(compare8(&scattered[1], &scattered[0]), 1);
    EXPECT_EQ(compare8(&scattered[1], &scattered[1]), 0);

    // Shown numbers that pass the int's end (the first frame numbered near
    // it) are written as they are, not wrapped.
    SetPrefI(kPrefFirstFrameIs1, INT_MAX - 10);
    set(cam, {9, 10, 11, 20});
    EXPECT_EQ(c.AddedFramesList(), " " + camName + " 2147483646-2147483648, 2147483657");
}

// ---------------------------------------------------------------- opening

// A Refine object is shaken and re-adjusted once before growth: with 4
// solved trackers it needs 2 posed frames, or 1 when 4 of them are locked.
TEST_F(GrowTest, RefineReestablishesThePreviousSolutionOnce) {
    PoolScope serial(0);
    struct Case {
        int locked, frames;
        bool due;
    } cases[] = {{0, 1, false}, {0, 2, true}, {4, 1, true}, {3, 1, false}};
    for (const Case& k : cases) {
        Crank& c = Make(Orbit(29, 10));
        ObjTrace* o = Cam();
        o->seed_mode = 1;
        for (int f = 0; f < k.frames; f++) PoseTrue(5 * f);
        for (int j = 0; j < 4; j++) {
            PlaceTrue(o->pt[j]);
            if (j < k.locked) o->pt[j]->consMask = 7;
        }
        onMessage = [this](const std::string&) { app->solveCancel.store(2); };
        c.Grow();
        onMessage = nullptr;
        app->solveCancel.store(0);
        EXPECT_EQ(Count("Re-establishing previous solution"), k.due ? 1 : 0) << k.locked << " " << k.frames;
        EXPECT_EQ(o->did_prerefine != 0, k.due);
    }
}

}  // namespace
