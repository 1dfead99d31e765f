// The image-motion test of a turning camera on the shot kit's exact
// trackers with noise: a pan (through a distorting lens, at any depth) fits
// a homography with radial distortion to the trackers' noise; an orbit or a
// dolly, whose parallax no turning camera gives, misses it by many pixels.

#include "engine/api/nodal_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "engine/api/corvexlib_solver.h"
#include "engine/api/solver_impl.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "engine/ui/view_layout.h"
#include "testsupport/host_scene.h"
#include "testsupport/sanitizer.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"

namespace {

using namespace corvex::shotkit;

// A case's name as a test name: its letters and digits, the rest '_'.
struct CaseName {
    template <class Info>
    std::string operator()(const Info& info) const {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    }
};

// A new scene makes the process-wide layout list: each test frees it.
template <class Case>
class KitSceneTest : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override { FreeLayouts(); }
};

// The kit's shot in app, made a new scene first.
::testing::AssertionResult BuildKit(CvxI& app, const ShotKitOptions& o, ShotTruth& truth) {
    app.NewScene();
    std::string err;
    if (BuildSyntheticShot(app, o, truth, &err) == 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << err;
}

// The true camera's poses written as its solve; held still on frames 0 ..
// heldUntil at the pose of heldUntil.
void WriteTruthAsSolve(CvxI& app, const CameraTruth& ct, int heldUntil = 0) {
    UndoSuspender quiet(&app);
    for (int f = ct.first; f <= ct.last; f++)
        app.SetObjSolveTrans(ct.object, f, ct.pose[size_t(std::max(f, heldUntil))], 2, 0);
}

// The kit's camera on a path of this kind, sweeping 30 degrees over frames
// 0 .. last at the size a kit scene without frames answers.
ShotKitOptions KitShot(int seed, PathKind kind, int last) {
    ShotKitOptions o;
    o.seed = seed;
    ShotCamera& cam = o.cameras[0];
    cam.width = 1920;
    cam.last = last;
    cam.path.kind = kind;
    cam.path.sweepDeg = 30;
    return o;
}

struct MotionCase {
    const char* name;
    PathKind kind;
    double distort;
    bool nodal;
};

// gtest would otherwise print a case's bytes, padding included.
void PrintTo(const MotionCase& c, std::ostream* os) { *os << c.name; }

class NodalMisfitTest : public KitSceneTest<MotionCase> {};

TEST_P(NodalMisfitTest, TellsATurningCameraFromAMovingOne) {
    const MotionCase& c = GetParam();
    constexpr double kNoise = 0.3;
    ShotKitOptions o = KitShot(7, c.kind, 59);
    ShotCamera& cam = o.cameras[0];
    cam.lens.distort = c.distort;
    o.points.count = 150;
    o.noisePixels = kNoise;
    CvxI app(1);
    ShotTruth truth;
    ASSERT_TRUE(BuildKit(app, o, truth));
    const CorvexLib::NodalMisfit m = CorvexLib::MeasureNodalMisfit(app, truth.cameras[0].object);
    std::printf("%s: %d pairs, typical %.3f px, worst %.3f px (frames %d-%d)\n", c.name, m.pairs,
                m.typicalPixels, m.worstPixels, m.firstFrame, m.secondFrame);
    ASSERT_GT(m.pairs, 5);
    if (c.nodal) {
        // Two positions of noise sigma each differ by a Rayleigh length of
        // median 1.67 sigma and 90th percentile 3.0 sigma.
        EXPECT_LT(m.typicalPixels, 2 * kNoise);
        EXPECT_LT(m.worstPixels, 3 * m.typicalPixels);
    } else {
        EXPECT_GT(m.worstPixels, 20 * kNoise);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, NodalMisfitTest,
                         ::testing::Values(MotionCase{"pan", PathKind::Pan, 0.0, true},
                                           MotionCase{"pan through a distorting lens", PathKind::Pan, 0.05,
                                                      true},
                                           MotionCase{"orbit", PathKind::Orbit, 0.03, false},
                                           MotionCase{"dolly", PathKind::Dolly, 0.0, false}),
                         CaseName());

// A pan whose trackers include some that jump about (a key a hand half
// covers, a key that slips). Over all a shot's trackers each pair's figures
// count the ones its refit sets aside: a minority that no turn explains may
// be the near points of a travelling camera. Over trackers a tripod solve
// has judged still they are bad trails, and a pair's figures leave them out.
TEST_F(NodalMisfitTest, TrackersTheRefitSetsAsideCountOnlyWhereAsked) {
    constexpr double kNoise = 0.3;
    ShotKitOptions o = KitShot(7, PathKind::Pan, 59);
    o.points.count = 150;
    o.noisePixels = kNoise;
    o.outlierFraction = 0.12;
    o.outlierPixels = 10;
    CvxI app(1);
    ShotTruth truth;
    ASSERT_TRUE(BuildKit(app, o, truth));
    const Pint cam = truth.cameras[0].object;
    const CorvexLib::NodalMisfit counted = CorvexLib::MeasureNodalMisfit(app, cam);
    const CorvexLib::NodalMisfit left = CorvexLib::MeasureNodalMisfit(app, cam, nullptr, false);
    std::printf(
        "counted: %d pairs, typical %.3f px, worst %.3f px; left out: typical %.3f px, worst %.3f px\n",
        counted.pairs, counted.typicalPixels, counted.worstPixels, left.typicalPixels, left.worstPixels);
    ASSERT_GT(counted.pairs, 5);
    EXPECT_EQ(left.pairs, counted.pairs);
    // One in eight misses every turn by 5-10 px on each frame.
    EXPECT_GT(counted.worstPixels, 20 * kNoise);
    // Left out, the rest meet the pan at their noise (as the clean pan above).
    EXPECT_LT(left.typicalPixels, 2 * kNoise);
    EXPECT_LT(left.worstPixels, 3 * left.typicalPixels);
}

TEST_F(NodalMisfitTest, CameraWithoutTrackersHasNoPair) {
    CvxI app(1);
    app.NewScene();
    const CorvexLib::NodalMisfit m = CorvexLib::MeasureNodalMisfit(app, 0);
    EXPECT_EQ(m.pairs, 0);
    EXPECT_EQ(m.worstPixels, -1);
    // A verdict's message says so rather than print the -1s as pixels.
    EXPECT_EQ(CorvexLib::DescribeNodalMotion(m), "their image motion could not be measured on any frame pair");
    CorvexLib::NodalMisfit measured;
    measured.pairs = 3;
    measured.typicalPixels = 0.25;
    measured.worstPixels = 2.5;
    EXPECT_EQ(CorvexLib::DescribeNodalMotion(measured),
              "their image motion fits a turn to 0.25 px (the worst frame pair 2.50 px)");
}

// The travel test through the true camera (its poses written as the solve):
// the near still points of an orbit or a dolly all follow one travel on
// every frame pair; points on things that move and turn in front of a
// turning camera follow none.
struct TravelCase {
    const char* name;
    PathKind kind;
    bool movers;  // judge the moving objects' trackers (else the world's)
    bool parallax;
};

void PrintTo(const TravelCase& c, std::ostream* os) { *os << c.name; }

class CommonTravelTest : public KitSceneTest<TravelCase> {};

TEST_P(CommonTravelTest, FollowsTheTravelOfStillPointsOnly) {
    const TravelCase& c = GetParam();
    ShotKitOptions o = KitShot(5, c.kind, 39);
    o.points.count = 80;
    o.noisePixels = 0.3;
    for (int k = 0; k < 2 && c.movers; k++) {
        MovingObject m;
        m.points = 30;
        m.start = {-20.0 + 30 * k, -10.0 * k, 5};
        m.end = {10.0 + 20 * k, 10.0 - 10 * k, 15};
        m.spinDeg = {20, 0, 70.0 - 40 * k};
        o.objects.push_back(m);
    }
    CvxI app(1);
    ShotTruth truth;
    ASSERT_TRUE(BuildKit(app, o, truth));
    const CameraTruth& ct = truth.cameras[0];
    WriteTruthAsSolve(app, ct);
    std::vector<TkInt> judged;
    for (const TrackerTruth& t : truth.trackers)
        if ((t.owner >= 0) == c.movers) judged.push_back(t.tracker);
    const CorvexLib::TravelFit fit = CorvexLib::MeasureCommonTravel(app, ct.object, judged, 1.5);
    std::printf(
        "%s: %d pairs, one travel explains %.2f on the typical pair; %d of %d follow one on every pair\n",
        c.name, fit.pairs, fit.share, fit.group, fit.judged);
    ASSERT_GT(fit.pairs, 5);
    if (c.parallax) {
        EXPECT_GT(fit.share, 0.9);
        EXPECT_GE(fit.group, fit.judged * 9 / 10);
    } else {
        EXPECT_LT(fit.share, 0.6);
        EXPECT_LT(fit.group, 8);
    }
}

INSTANTIATE_TEST_SUITE_P(Shots, CommonTravelTest,
                         ::testing::Values(TravelCase{"orbit", PathKind::Orbit, false, true},
                                           TravelCase{"dolly", PathKind::Dolly, false, true},
                                           TravelCase{"movers before a pan", PathKind::Pan, true, false}),
                         CaseName());

// Trackers that stand still in the image while the solved camera turns over
// their own frames are a group set aside (a mark on the lens, a still room
// behind a subject moved before a still camera); trackers seen only while
// the camera stood still are points like any other, however far it turns
// on other frames. Sought as burnt into the frames (after a solve that
// missed its trackers), only those that stand still to the pixel count.
// Fewer than a group join one already set aside.
struct StillCase {
    const char* name;
    int count, first, last;  // the still trackers and their frames
    int heldUntil;           // the solved camera stands still on frames 0 .. heldUntil
    bool setAside;
    bool burntIn = false;  // only those that stand still to the pixel are sought
    bool exact = false;    // the trackers do not wobble
    int joining = 0;       // still trackers already set aside
};

void PrintTo(const StillCase& c, std::ostream* os) { *os << c.name; }

class StandingStillTest : public KitSceneTest<StillCase> {};

TEST_P(StandingStillTest, OnlyWhileTheSolvedCameraTurnsOverTheirFrames) {
    const StillCase& c = GetParam();
    ShotKitOptions o = KitShot(3, PathKind::Pan, 39);
    o.points.count = 60;
    o.noisePixels = 0.3;
    CvxI app(1);
    ShotTruth truth;
    ASSERT_TRUE(BuildKit(app, o, truth));
    const CameraTruth& ct = truth.cameras[0];
    WriteTruthAsSolve(app, ct, c.heldUntil);
    {
        UndoSuspender quiet(&app);
        for (int k = 0; k < c.count; k++) {
            const TkInt t = app.NewTracker(ct.object);
            ASSERT_GE(t, 0);
            app.SetTrackerEnable(t, 0, 1);
            for (int f = c.first; f <= c.last; f++) {
                // Within a pixel of where it stands.
                const double wobble = c.exact ? 0 : 0.0004 * ((f * 7 + k * 3) % 5 - 2);
                app.SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid,
                                      PoinT(-0.5 + 0.1 * k + wobble, 0.3 - wobble), 1, 1);
            }
        }
    }
    double extent = 0, turn = 0;
    const std::vector<TkInt> still =
        CorvexLib::TrackersStandingStill(app, ct.object, extent, turn, c.burntIn, c.joining);
    std::printf("%s: %zu set aside (within %.2f px, the camera turning a point %.0f px)\n", c.name,
                still.size(), extent, turn);
    EXPECT_EQ(still.size(), c.setAside ? size_t(c.count) : size_t(0));
    if (c.setAside) {
        EXPECT_LT(extent, 2.0);
        EXPECT_GE(turn, 10.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shots, StandingStillTest,
    ::testing::Values(StillCase{"a mark seen over the whole pan", 10, 0, 39, 0, true},
                      StillCase{"seen only while the camera stood still", 10, 0, 19, 19, false},
                      StillCase{"seen on the turn after the camera stood still", 10, 10, 39, 19, true},
                      StillCase{"four, as a burnt-in time code's box leaves", 4, 0, 39, 0, true},
                      StillCase{"too few to be a group", 3, 0, 39, 0, false},
                      StillCase{"one joining a group set aside", 1, 0, 39, 0, true, false, false, 3},
                      StillCase{"one joining, seen only while the camera stood still", 1, 0, 19, 19, false,
                                false, false, 3},
                      StillCase{"burnt in, sought as such", 10, 0, 39, 0, true, true, true},
                      StillCase{"wobbling as real trackers, sought as burnt in", 10, 0, 39, 0, false, true}),
    CaseName());

// A logo burnt into the frames stands still to the pixel of the frame's
// own columns and rows, whatever the clip's pixel aspect: its 8 trackers,
// each key stepping up and down by a few hundredths of a row, are burnt in
// where the step is within 0.05 of a row and not where it is beyond, for
// the check after the track (TrackersBurntIn), the one after a solve
// (TrackersStandingStill) and the cut rule (trackedFramesOfKeys) alike.
// Both checks measured rows through the shot's aspect, a row as 1 / pixel
// aspect of a column, and disagreed with the cut rule wherever pixels are
// not square (the cases marked with the step in shown columns).
class BurntInTest : public ::testing::Test {
protected:
    void TearDown() override { FreeLayouts(); }
};

TEST_F(BurntInTest, StandsStillToTheFramesOwnPixelsAtEveryPixelAspect) {
    constexpr int kWidth = 1920, kHeight = 1080;  // the size a kit scene without frames answers
    constexpr int kLogo = 8;
    const struct {
        const char* what;
        double pixelAspect;
        double step;  // rows each logo key strays from the logo's mean
        bool still;
    } cases[] = {
        {"square pixels, still", 1.0, 0.045, true},
        {"square pixels, moving", 1.0, 0.055, false},
        {"at 0.9, still", 0.9, 0.047, true},  // 0.052 of a shown column
        {"at 0.9, moving", 0.9, 0.055, false},
        {"at 4/3, still", 4.0 / 3.0, 0.045, true},
        {"at 4/3, moving", 4.0 / 3.0, 0.06, false},  // 0.045 of a shown column
        {"anamorphic 2.0, still", 2.0, 0.045, true},
        {"anamorphic 2.0, moving", 2.0, 0.08, false},  // 0.04 of a shown column
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShotKitOptions o = KitShot(3, PathKind::Pan, 39);
        o.cameras[0].aspect = kWidth * c.pixelAspect / kHeight;
        o.points.count = 60;
        o.noisePixels = 0.3;
        CvxI app(1);
        ShotTruth truth;
        ASSERT_TRUE(BuildKit(app, o, truth));
        const CameraTruth& ct = truth.cameras[0];
        WriteTruthAsSolve(app, ct);
        std::vector<TkInt> logo;
        {
            UndoSuspender quiet(&app);
            for (int k = 0; k < kLogo; k++) {
                const TkInt t = app.NewTracker(ct.object);
                ASSERT_GE(t, 0);
                logo.push_back(t);
                app.SetTrackerEnable(t, 0, 1);
                std::vector<CorvexLib::TrackerKeyframe> keys;
                for (int f = ct.first; f <= ct.last; f++) {
                    const double column = 40.5 + 24 * k, row = 30.5 + (f % 2 ? -c.step : c.step);
                    app.SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid,
                                          PoinT(2 * column / kWidth - 1, 2 * row / kHeight - 1), 1, 1);
                    keys.push_back({f, float(column), float(row)});
                }
                EXPECT_EQ(CorvexLib::trackedFramesOfKeys(keys).still, c.still)
                    << "the cut rule, logo tracker " << k;
            }
        }
        ASSERT_EQ(app.GetWidth(ct.shot), kWidth);
        ASSERT_EQ(app.GetHeight(ct.shot), kHeight);
        std::vector<TkInt> weighed;
        for (int i = 0; i < app.NTracker(ct.object); i++)
            if (!app.IsZWT(app.Tracker(ct.object, i))) weighed.push_back(app.Tracker(ct.object, i));
        const std::vector<TkInt> none;
        double extent = 0, turn = 0;
        std::vector<TkInt> burnt = CorvexLib::TrackersBurntIn(app, ct.object, weighed, extent);
        std::sort(burnt.begin(), burnt.end());
        EXPECT_EQ(burnt, c.still ? logo : none) << "after the track, within " << extent << " px";
        if (c.still) {
            EXPECT_NEAR(extent, c.step, 1e-3);
        }
        std::vector<TkInt> standing = CorvexLib::TrackersStandingStill(app, ct.object, extent, turn, true, 0);
        std::sort(standing.begin(), standing.end());
        EXPECT_EQ(standing, c.still ? logo : none) << "after a solve, within " << extent << " px";
        if (c.still) {
            EXPECT_NEAR(extent, c.step, 1e-3);
        }
        FreeLayouts();
    }
}

// A tripod's centres stand at one point, which fixes no world: its turns
// from the first frame against the truth's, and its lens.
void ExpectTheTrueTurns(CvxI& app, const ShotTruth& truth) {
    SolveCheck check;
    ASSERT_EQ(CheckCameraSolve(app, truth, 0, check), 1);
    const CameraTruth& ct = truth.cameras[0];
    Transform first;
    double worst = 0;
    for (int f = 0; f <= ct.last; f++) {
        Transform key;
        ASSERT_EQ(app.GetObjSolveTrans(ct.object, f, key), kKeySet) << f;
        if (f == 0) first = key;
        double sq = 0;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                double solved = 0, real = 0;
                for (int k = 0; k < 3; k++) {
                    solved += first.r[i][k] * key.r[j][k];
                    real += ct.pose[0].r[i][k] * ct.pose[f].r[j][k];
                }
                sq += (solved - real) * (solved - real);
            }
        worst = std::max(worst, 2 * std::asin(std::min(1.0, std::sqrt(sq / 8))) * 57.29577951308232);
    }
    std::printf("  nodal: turns within %.4f degrees, lens within %.4f degrees\n", worst, check.maxFovDeg);
    EXPECT_LT(worst, 0.1);
    EXPECT_LT(check.maxFovDeg, 0.5);
}

// What the automatic run makes of a camera after its 3-D solve, on the kit's
// shots with their lens given: an orbit and a dolly keep their 3-D solve, a
// pan is solved as a tripod shot on its true turns (its lens to be found as
// well), and a pan with things moving in front of
// the camera (as many trackers on them as on the still world) as a tripod
// shot with the movers set aside. The orbit and the dolly also go through
// the movers' trial directly, which must not take them for tripod shots.
// Over a far field whose trackers are not flagged far the orbit's 3-D solve
// holds on its near points alone (the far field's parallel rays place
// nothing), on its true path. With things moving in front of that orbit as
// well (as many trackers on them as near still points, or six times as
// many) the 3-D solve fails; the far field then holds a tripod camera while
// the near points change their angles to it, and the trial must see the
// parallax in what it sets aside: the run fails rather than answer a
// tripod. One travel explains only part of what the trial sets aside, but
// it explains the near points on every frame pair. Where that group is the
// only parallax (the rest of what is set aside follows no travel), one thing
// sliding without turning would move as it does: the trial's reason, given
// where the run fails, says that nothing tells the two apart (it once gave
// none, and the road named only the 3-D solve's miss). No figure of the log
// reads "inf": a tripod trial that left the movers unsolved told of "one in
// ten misses by inf px or more against a typical inf".
struct DecisionCase {
    const char* name;
    PathKind kind;
    int movingObjects;
    bool markFar;  // the far field's trackers flagged want-far
    CorvexLib::CameraVerdict verdict;
    bool travelJudged;     // the forced trial comes as far as judging the travel
    bool unheard = false;  // the host gives no logger: the decision must not depend on one
    int lensMode = 0;
    bool groupUntold = false;  // the reason: a group that moves as parallax or as one sliding thing
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

// A host scene whose solver log the test collects into lines, let go of
// before the scene goes.
class LoggedHostSceneTest : public corvex::test::HostSceneTest {
protected:
    void TearDown() override {
        if (scene && scene->cvxi) scene->cvxi->messageCallback = nullptr;
        corvex::test::HostSceneTest::TearDown();
    }
    std::vector<std::string> lines;
};

class TurningCameraDecisionTest : public LoggedHostSceneTest,
                                  public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(TurningCameraDecisionTest, KeepsParallaxAndSetsMoversAside) {
    const DecisionCase& c = GetParam();
#if CORVEX_UNDER_ASAN
    if (!c.markFar && c.movingObjects == 0)
        GTEST_SKIP() << "a 3-D solve that fails slowly: too slow under the sanitizers";
#endif
    ShotKitOptions o = KitShot(11, c.kind, 39);
    ShotCamera& cam = o.cameras[0];
    cam.lens.lensMode = c.lensMode;
    o.seedFov = c.lensMode == 0;
    o.points.count = c.movingObjects > 2 ? 20 : c.movingObjects > 0 ? 60 : 120;
    o.points.farCount = c.kind == PathKind::Pan ? 0 : 60;
    o.points.markFar = c.markFar;
    o.noisePixels = 0.3;
    for (int k = 0; k < c.movingObjects; k++) {
        MovingObject m;
        m.points = 30;
        const int side = k % 2, level = k / 2;
        m.start = {-20.0 + 30 * side, -10.0 * side, 5.0 + 10 * level};
        m.end = {10.0 + 20 * side, 10.0 - 10 * side, 15.0 + 10 * level};
        m.spinDeg = {20, 10.0 * level, 70.0 - 40 * side};
        o.objects.push_back(m);
    }
    CvxI& app = *scene->cvxi;
    ShotTruth truth;
    std::string err;
    ASSERT_EQ(BuildSyntheticShot(app, o, truth, &err), 1) << err;
    const Pint camera = truth.cameras[0].object;
    scene->camera = camera;
    app.SetActiveObject(camera);
    app.activeShot = truth.cameras[0].shot;
    // The movers' tracks become the camera's trackers, as trackers on things
    // moving in front of it are; their objects go.
    std::vector<TkInt> moving;
    for (const TrackerTruth& t : truth.trackers) {
        if (t.owner < 0) continue;
        const TkInt copy = app.NewTracker(camera);
        ASSERT_GE(copy, 0);
        app.SetTrackerEnable(copy, 0, 1);
        for (size_t f = 0; f < t.stored.size(); f++)
            if (t.stored[f])
                app.SetTrackerHistory(copy, int(f), TrackProcessed | TrackEnabled | TrackValid, t.observed[f],
                                      1.0, 1);
        moving.push_back(copy);
    }
    for (size_t k = truth.objects.size(); k-- > 0;) {
        Pint obj = truth.objects[k].object;
        ASSERT_EQ(app.DeleteObj(obj), 1);
    }
    app.ReloadShots();
    ASSERT_EQ(app.NObj(), 1);
    const int movers = int(moving.size());
    app.messageCallback = [this](const char* t) { lines.push_back(t ? t : ""); };
    app.solvePhase = -1;
    app.phaseRerun = 2;

    bool partial = false;
    const bool solved3d = CorvexLib::RunCrank(&app, 1, &partial);
    std::string why, untold;
    if (c.unheard) app.messageCallback = nullptr;
    const CorvexLib::CameraVerdict verdict =
        CorvexLib::JudgeTurningCamera(&app, camera, solved3d, partial, why, nullptr, &untold);
    std::printf("%s: %d movers; the 3-D solve %s; verdict %d\n", c.name, movers, solved3d ? "holds" : "fails",
                int(verdict));
    std::string log;
    for (const std::string& l : lines) log += l + "\n";
    EXPECT_EQ(verdict, c.verdict) << log;
    EXPECT_EQ(untold.find("move together as one thing that slides without turning") != std::string::npos,
              c.groupUntold)
        << untold;
    if (c.groupUntold) EXPECT_NE(untold.find("*** "), std::string::npos) << "no failure line: " << untold;
    for (const std::string& l : lines) EXPECT_EQ(l.find(" inf"), std::string::npos) << l;
    for (const std::string& l : lines)
        if (l.find("tripod (nodal) shot") != std::string::npos || l.find("parallax") != std::string::npos)
            std::printf("  %s\n", l.c_str());
    if (c.verdict == CorvexLib::CameraVerdict::Solved3d) {
        SolveCheck check;
        ASSERT_EQ(CheckCameraSolve(app, truth, 0, check), 1);
        EXPECT_EQ(check.missing, 0);
        EXPECT_LT(check.maxCentre, 1e-3 * check.sceneSize);
        EXPECT_LT(check.maxAngleDeg, 0.1);
    }
    if (c.verdict == CorvexLib::CameraVerdict::Nodal) {
        ExpectTheTrueTurns(app, truth);
    }
    if (c.verdict == CorvexLib::CameraVerdict::TripodWithMovers) {
        EXPECT_EQ(app.GetSolverMode(camera), kSolverTripod);
        // None of the movers weigh in the camera, every still tracker does.
        int stillWeighed = 0, moversWeighed = 0;
        for (const TkInt t : CorvexLib::WeighedTrackers(app, camera))
            (std::find(moving.begin(), moving.end(), t) != moving.end() ? moversWeighed : stillWeighed)++;
        EXPECT_EQ(moversWeighed, 0);
        EXPECT_GE(stillWeighed, o.points.count * 3 / 4);  // measured 48 of 60
    }
    if (c.kind == PathKind::Orbit || c.kind == PathKind::Dolly) {
        EXPECT_EQ(app.GetSolverMode(camera), kSolverAutomatic);
        // Forced through the movers' trial, the parallax still shows.
        const bool tripod = CorvexLib::SolveTripodSettingMoversAside(&app, camera, partial, why);
        EXPECT_FALSE(tripod) << "parallax taken for movers in front of a tripod camera";
        ASSERT_FALSE(lines.empty());
        std::printf("  %s\n", lines.back().c_str());
        if (c.travelJudged) {
            EXPECT_NE(lines.back().find("the shot shows parallax"), std::string::npos);
        }
        EXPECT_EQ(app.GetSolverMode(camera), kSolverAutomatic);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shots, TurningCameraDecisionTest,
    ::testing::Values(
        DecisionCase{"orbit", PathKind::Orbit, 0, true, CorvexLib::CameraVerdict::Solved3d, false},
        DecisionCase{"orbit over an unflagged far field", PathKind::Orbit, 0, false,
                     CorvexLib::CameraVerdict::Solved3d, false},
        DecisionCase{"orbit over an unflagged far field, with movers", PathKind::Orbit, 2, false,
                     CorvexLib::CameraVerdict::Failed, true, false, 0, true},
        DecisionCase{"orbit over an unflagged far field, with more movers", PathKind::Orbit, 4, false,
                     CorvexLib::CameraVerdict::Failed, true, false, 0, true},
        DecisionCase{"dolly", PathKind::Dolly, 0, true, CorvexLib::CameraVerdict::Solved3d, false},
        DecisionCase{"pan", PathKind::Pan, 0, true, CorvexLib::CameraVerdict::Nodal, false},
        DecisionCase{"pan, lens unknown", PathKind::Pan, 0, true, CorvexLib::CameraVerdict::Nodal, false,
                     false, 1},
        DecisionCase{"pan with movers", PathKind::Pan, 2, true, CorvexLib::CameraVerdict::TripodWithMovers,
                     false},
        DecisionCase{"pan with movers, no logger", PathKind::Pan, 2, true,
                     CorvexLib::CameraVerdict::TripodWithMovers, false, true}),
    CaseName());

}  // namespace

namespace {

// Shots of 9 frames whose 3-D solve fails before it solves a tracker: no
// two frames show the perspective to start from. The tripod trial after it
// has no tracker the 3-D solve weighed to be judged by and judges itself
// over every tracker it is given. A pan, through a given lens or one to
// find, is solved as a tripod shot on its true turns: refused before, the
// trial meeting its trackers by 0.38 hpix. A pan that travels passes the
// image-motion measure (every frame pair misses a turn alike) and its
// tripod solve's tail is within three times its typical miss; the typical
// miss beyond the trackers' noise refuses it: travelling 1/120 and 1/40 of
// its distance it came back a tripod 0.55 and 1.6 degrees off when judged
// on its own fit alone. A short orbit and dolly show their parallax in the
// image motion. No line reads "0 of the 0": the trial once said it left 0
// of the 0 trackers unsolved.
struct ShortShotCase {
    const char* name;
    PathKind kind;
    double sweepDeg;
    double panTravel;
    double dollyTravel;
    int lensMode;
    bool nodal;  // else refused
};

void PrintTo(const ShortShotCase& c, std::ostream* os) { *os << c.name; }

class NodalTrialAfterANoneSolvedTest : public LoggedHostSceneTest,
                                       public ::testing::WithParamInterface<ShortShotCase> {};

TEST_P(NodalTrialAfterANoneSolvedTest, JudgesItselfOverEveryTracker) {
    const ShortShotCase& c = GetParam();
    ShotKitOptions o = KitShot(11, c.kind, 8);
    ShotCamera& cam = o.cameras[0];
    cam.lens.lensMode = c.lensMode;
    cam.path.sweepDeg = c.sweepDeg;
    cam.path.panTravel = c.panTravel;
    cam.path.travel = c.dollyTravel;
    o.seedFov = c.lensMode == 0;
    o.points.count = 60;
    o.points.farCount = 0;
    o.noisePixels = 0.3;
    CvxI& app = *scene->cvxi;
    ShotTruth truth;
    std::string err;
    ASSERT_EQ(BuildSyntheticShot(app, o, truth, &err), 1) << err;
    const Pint camera = truth.cameras[0].object;
    scene->camera = camera;
    app.SetActiveObject(camera);
    app.activeShot = truth.cameras[0].shot;
    app.messageCallback = [this](const char* t) { lines.push_back(t ? t : ""); };
    app.solvePhase = -1;
    app.phaseRerun = 2;
    bool partial = false;
    const bool solved3d = CorvexLib::RunCrank(&app, 1, &partial);
    ASSERT_FALSE(solved3d);
    ASSERT_TRUE(CorvexLib::WeighedTrackers(app, camera).empty()) << "the failed 3-D solve solved a tracker";
    lines.clear();
    std::string why;
    const CorvexLib::CameraVerdict verdict =
        CorvexLib::JudgeTurningCamera(&app, camera, solved3d, partial, why);
    std::string log;
    for (const std::string& l : lines) log += l + "\n";
    std::printf("%s: verdict %d\n%s", c.name, int(verdict), log.c_str());
    for (const std::string& l : lines) EXPECT_EQ(l.find("0 of the 0"), std::string::npos) << l;
    if (!c.nodal) {
        EXPECT_EQ(verdict, CorvexLib::CameraVerdict::Failed) << "a travelling camera solved as a tripod\n"
                                                             << log;
        EXPECT_EQ(app.GetSolverMode(camera), kSolverAutomatic);
        return;
    }
    ASSERT_EQ(verdict, CorvexLib::CameraVerdict::Nodal) << "a pan a tripod solve meets refused\n" << log;
    EXPECT_NE(log.find("the 3-D solve failed, but turning about its centre"), std::string::npos) << log;
    ExpectTheTrueTurns(app, truth);
}

INSTANTIATE_TEST_SUITE_P(
    Shots, NodalTrialAfterANoneSolvedTest,
    ::testing::Values(ShortShotCase{"pan", PathKind::Pan, 30, 0, 0, 0, true},
                      ShortShotCase{"pan, lens unknown", PathKind::Pan, 30, 0, 0, 1, true},
                      ShortShotCase{"pan of 10 degrees", PathKind::Pan, 10, 0, 0, 0, true},
                      ShortShotCase{"pan travelling 1 of 120", PathKind::Pan, 30, 1, 0, 0, false},
                      ShortShotCase{"pan travelling 3 of 120", PathKind::Pan, 30, 3, 0, 0, false},
                      ShortShotCase{"pan travelling 3 of 120, lens unknown", PathKind::Pan, 30, 3, 0, 1,
                                    false},
                      ShortShotCase{"orbit of 3 degrees", PathKind::Orbit, 3, 0, 0, 0, false},
                      ShortShotCase{"dolly of 2 units", PathKind::Dolly, 0, 0, 2, 0, false}),
    CaseName());

}  // namespace
