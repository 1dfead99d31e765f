#include "engine/lens/align_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/lens/solver_lens_engine.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/host_scene.h"
#include "testsupport/pool_scope.h"
#include "testsupport/sanitizer.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/tracker_fixtures.h"

namespace {

using namespace corvex::shotkit;

constexpr double kAsDeg = 0.017453292519943295;
constexpr int kAsFrame = 10;

// One check line: a world segment from a to b and its type bits.
struct AsSegment {
    Vector a, b;
    int type;
};

// X and Y along their axes (the X one carrying the 40-unit length), two
// vertical edges and a plain X edge off the axes.
std::vector<AsSegment> AsBoxLines() {
    return {
        {{-20, 0, 0}, {20, 0, 0}, 1 | kLineupOnAxis | kLineupLength},
        {{0, -15, 0}, {0, 20, 0}, 2 | kLineupOnAxis},
        {{30, 25, 0}, {30, 25, 18}, 3},
        {{-30, 20, 0}, {-30, 20, 14}, 3},
        {{-25, 30, 6}, {25, 30, 6}, 1},
    };
}

// Rotation angle between two orthonormal rotations, degrees.
double AsAngleDeg(const Transform& x, const Transform& y) {
    double tr = 0;
    for (int i = 0; i < 3; i++) tr += Dot(x.Row(i), y.Row(i));
    return std::acos(std::max(-1.0, std::min(1.0, (tr - 1) / 2))) / kAsDeg;
}

// A coarse candidate grid for the tests that are about the command, not the
// search: 432 starts instead of 4752.
void AsCoarse(Lineup& l) {
    l.azimuthStep = 45;
    l.elevationStep = 32;
    l.rollStep = 40;
}

// Records each box instead of showing it and gives scripted answers
// (0 once they run out, as the library's boxes do).
class AsScriptedLineup : public Lineup {
public:
    using Lineup::Lineup;
    int Ask(const char* text, int style) override {
        asked.push_back(text);
        styles.push_back(style);
        return Next();
    }
    int AskCandidate(const char* text) override {
        asked.push_back(text);
        styles.push_back(35);
        return Next();
    }
    int Next() { return answers.empty() ? 0 : Take(); }
    int Take() {
        int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    std::vector<std::string> asked;
    std::vector<int> styles;
    std::vector<int> answers;
};

// A solved shot seen by a distorting lens; check lines are drawn on frame
// kAsFrame from the true camera, through the lens.
class AlignSceneTest : public corvex::test::FreshSceneTest {
protected:
    // movingObject: the lines are drawn on a moving object instead, which
    // becomes the target.
    void Build(int lensMode = 0, bool movingObject = false, double fovDeg = 50, double distance = 120) {
        ShotKitOptions o;
        o.cameras[0].lens.fovDeg = fovDeg;
        o.cameras[0].path.distance = distance;
        o.cameras[0].lens.distort = 0.03;
        o.cameras[0].lens.lensMode = lensMode;
        o.cameras[0].path.startDeg = -70;
        o.cameras[0].last = 20;
        o.points.count = 10;
        o.seedPath = true;
        if (movingObject) {
            MovingObject m;
            m.points = 8;
            m.halfSize = {20, 20, 20};
            m.start = {0, 0, 0};
            m.end = {12, 0, 0};
            m.spinDeg = {10, 0, 60};
            o.objects.push_back(m);
        }
        std::string err;
        ASSERT_EQ(BuildSyntheticShot(*app, o, truth, &err), 1) << err;
        cam = truth.cameras[0].object;
        target = movingObject ? truth.objects[0].object : cam;
        UndoSuspender quiet(app);
        app->curFrame = kAsFrame;
        app->SetCheckFrame(target, kAsFrame);
        app->SetCheckLength(target, 40);
    }

    void Draw(const std::vector<AsSegment>& segs) {
        UndoSuspender quiet(app);
        const CameraTruth& t = truth.cameras[0];
        SolverLensEngine lens(t.lens, t.aspect);
        for (const AsSegment& s : segs) {
            const int i = app->NewCheck(target);
            const Vector ends[2] = {s.a, s.b};
            for (int e = 0; e < 2; e++) {
                const Vector x = target == cam ? ends[e] : ends[e] * truth.objects[0].pose[kAsFrame];
                PoinT d;
                ASSERT_EQ(ProjectCameraSpace(WorldToCamera(t.pose[kAsFrame], x, false), t.fov[kAsFrame],
                                             t.aspect, lens, d),
                          1);
                app->SetCheckEnd(target, i, e, d);
            }
            app->SetCheckType(target, i, s.type);
        }
    }

    Transform Pose() { return app->GetObjTrans(cam, kAsFrame); }
    std::string Dump() { return std::string(static_cast<const char*>(app->DumpText())); }

    ShotTruth truth;
    Pint target = 0;
};

// The true camera comes back from its lines, position and all (the length
// line fixes the scale), as one undo step that undo takes back exactly.
TEST_F(AlignSceneTest, RecoversTheCameraAsOneUndoStep) {
    Build();
    Draw(AsBoxLines());
    const std::string before(static_cast<const char*>(app->DumpText()));
    corvex::test::PoolScope pool(8);
    AsScriptedLineup l(app, cam);
#if CORVEX_UNDER_ASAN
    AsCoarse(l);
#endif
    ASSERT_EQ(l.Go(nullptr, 0), 1);
    EXPECT_TRUE(l.asked.empty());
    EXPECT_LT(l.error, 0.05);
    const Transform& T = truth.cameras[0].pose[kAsFrame];
    const Transform got = Pose();
    EXPECT_LT(AsAngleDeg(got, T), 0.5);
    EXPECT_LT(Length(got.Offset() - T.Offset()), 0.005 * Length(T.Offset()));
    // Other frames move with it: the whole path was rigidly re-placed.
    EXPECT_LT(AsAngleDeg(app->GetObjTrans(cam, 0), truth.cameras[0].pose[0]), 0.5);

    const std::vector<std::string> names = corvex::test::UndoNames(*app);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "Align Scene");
    EXPECT_EQ(names.size(), 1u);
    app->UndoScene(0);
    EXPECT_TRUE(Dump() == before);
}

// A moving object is placed so that the camera sees it from where its lines
// say; the camera itself stays.
TEST_F(AlignSceneTest, MovingObjectIsPlacedRelativeToItsCamera) {
    Build(0, true);
    Draw(AsBoxLines());
    const Transform camBefore = Pose();
    corvex::test::PoolScope pool(8);
    Lineup l(app, target);
    ASSERT_EQ(l.camera, cam);
#if CORVEX_UNDER_ASAN
    AsCoarse(l);
#endif
    ASSERT_EQ(l.Go(nullptr, 0), 1);
    EXPECT_TRUE(Pose() == camBefore);
    // The camera in the object's frame, truth against the scene.
    const Transform want = truth.cameras[0].pose[kAsFrame] * truth.objects[0].pose[kAsFrame].Inv();
    const Transform got = Pose() * app->GetObjTrans(target, kAsFrame).Inv();
    EXPECT_LT(AsAngleDeg(got, want), 0.5);
    EXPECT_LT(Length(got.Offset() - want.Offset()), 0.005 * Length(want.Offset()));
}

// The length line sets the scale; ends that meet on the axis give none
// (rather than an infinite one), and the camera stays where it was.
TEST_F(AlignSceneTest, LengthLineScalesUnlessItsEndsMeet) {
    Build();
    Draw(AsBoxLines());
    const Transform T = truth.cameras[0].pose[kAsFrame];
    Transform unit = T;
    unit.SetOffset(T.Offset() / Length(T.Offset()));
    Lineup l(app, cam);
    ASSERT_EQ(l.Analyze(), 1);
    l.fov = l.spec.fov;
    l.camTrans = unit;
    l.ApplyScaling();
    EXPECT_LT(Length(l.camTrans.Offset() - T.Offset()), 1e-6 * Length(T.Offset()));

    l.spec.lines[l.spec.lengthLine].b = l.spec.lines[l.spec.lengthLine].a;
    l.camTrans = unit;
    l.ApplyScaling();
    EXPECT_TRUE(l.camTrans == unit);
}

// The surviving candidates, in order, are the same on any pool.
TEST_F(AlignSceneTest, CandidatesDoNotDependOnThreadCount) {
    Build();
    Draw(AsBoxLines());
    std::vector<std::vector<double>> runs;
    for (int threads : {0, 1, 8}) {
        corvex::test::PoolScope pool(threads);
        Lineup l(app, cam);
        AsCoarse(l);
#if CORVEX_UNDER_ASAN
        // Two of the runs are serial.
        l.azimuthStep = 90;
        l.rollStep = 60;
#endif
        l.Analyze();
        l.MakeTasks();
        l.RunTasks();
        std::vector<double> v;
        for (auto& t : l.tasks) {
            v.push_back(t->error);
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < 3; j++) v.push_back(t->cam.r[i][j]);
        }
        ASSERT_FALSE(v.empty());
        runs.push_back(v);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);
}

// Lines of axis 0 are no alignment lines; an on-axis X line may carry the
// length too; the ends are undistorted.
TEST_F(AlignSceneTest, SpecTakesOnlyAlignmentLinesUndistorted) {
    Build();
    std::vector<AsSegment> segs = {
        {{-20, 0, 0}, {20, 0, 0}, 0},
        {{-20, 0, 0}, {20, 0, 0}, 1 | kLineupOnAxis | kLineupLength},
        {{30, 25, 0}, {30, 25, 18}, 3},
    };
    Draw(segs);
    Lineup l(app, cam);
    ASSERT_EQ(l.spec.lines.size(), 2u);
    EXPECT_EQ(l.spec.lines[0].index, 1);
    EXPECT_EQ(l.spec.lines[1].index, 2);
    EXPECT_EQ(l.spec.lengthLine, 0);
    EXPECT_EQ(l.spec.length, 40);
    EXPECT_EQ(l.nLines[0], 1);
    EXPECT_EQ(l.nOnAxis[0], 1);
    EXPECT_EQ(l.nLines[2], 1);
    EXPECT_EQ(l.nOnAxis[2], 0);
    EXPECT_DOUBLE_EQ(l.spec.aspect, truth.cameras[0].aspect);
    // The undistorted end is the pinhole projection.
    const CameraTruth& t = truth.cameras[0];
    const Vector c = WorldToCamera(t.pose[kAsFrame], Vector(20, 0, 0), false);
    const double F = 1 / std::tan(t.fov[kAsFrame] / 2);
    EXPECT_NEAR(l.spec.lines[0].b.x, F * c.x / -c.z, 1e-6);
    EXPECT_NEAR(l.spec.lines[0].b.y, -F * t.aspect * c.y / -c.z, 1e-6);
}

struct AsOriginCase {
    const char* name;
    std::vector<int> types;  // one line each, drawn from AsBoxLines by axis
    int answer;              // to the permanence question
    int keep;                // Go's keepPromotion
    int result;
    std::vector<std::string> asked;
    std::vector<int> storedAfter;  // check types after Go
};

// The origin checks: what is asked, what is returned and what is stored.
TEST_F(AlignSceneTest, OriginChecksAskAndStoreAsTheLinesRequire) {
    const std::string kPermanent = "Temporarily changed some lines to be on-axis.\rMake these changes permanent?";
    const std::string kNoOrigin = "Lines do not specify an origin, stopping";
    const AsOriginCase cases[] = {
        {"two on-axis lines ask nothing", {1 | 256, 2 | 256, 3}, 0, 0, 1, {}, {1 | 256, 2 | 256, 3}},
        {"promotion held for the command only", {1 | 256, 2, 2, 3}, 0, 0, 1, {kPermanent}, {1 | 256, 2, 2, 3}},
        {"promotion made permanent", {1 | 256, 2, 2, 3}, 6, 0, 1, {kPermanent}, {1 | 256, 2 | 256, 2, 3}},
        {"promotion cancelled", {1 | 256, 2, 2, 3}, 2, 0, 0, {kPermanent}, {1 | 256, 2, 2, 3}},
        {"promotion confirmed by the caller", {1 | 256, 2, 2, 3}, 0, 1, 1, {}, {1 | 256, 2 | 256, 2, 3}},
        {"plain lines on one axis", {3, 3}, 0, 0, 0, {kNoOrigin}, {3, 3}},
        {"plain lines on two axes", {1, 2, 3}, 0, 0, 0, {kNoOrigin}, {1, 2, 3}},
        {"one on-axis axis alone", {1 | 256, 1}, 0, 0, 0, {kNoOrigin}, {1 | 256, 1}},
        {"no lines", {}, 0, 0, 0, {"No alignment checklines are defined, stopping"}, {}},
    };
    corvex::test::PoolScope pool(8);
    for (const AsOriginCase& c : cases) {
        SCOPED_TRACE(c.name);
        Build();
        const std::vector<AsSegment> box = AsBoxLines();
        std::vector<AsSegment> segs;
        for (int type : c.types) {
            // The on-axis X line, the on-axis Y line, a vertical, a plain X edge.
            const int axis = type & 3;
            AsSegment s = axis == 1 ? ((type & 256) ? box[0] : box[4]) : axis == 2 ? box[1] : box[2];
            s.type = type;
            segs.push_back(s);
        }
        Draw(segs);
        const std::string before(static_cast<const char*>(app->DumpText()));
        AsScriptedLineup l(app, cam);
        AsCoarse(l);
        l.answers = {c.answer};
        const int got = l.Go(nullptr, 0, c.keep);
        EXPECT_EQ(got, c.result);
        // Only the question boxes are compared; a result box may follow.
        std::vector<std::string> asked(l.asked.begin(), l.asked.begin() + std::min(l.asked.size(), c.asked.size()));
        EXPECT_EQ(asked, c.asked);
        if (c.result == 1) {
            for (size_t i = 0; i < c.storedAfter.size(); i++)
                EXPECT_EQ(app->GetCheckType(cam, int(i)), c.storedAfter[i]) << i;
            app->UndoScene(0);
        }
        EXPECT_TRUE(Dump() == before);
        if (c.result == 0) {
            EXPECT_TRUE(corvex::test::UndoNames(*app).empty());
        }
    }
}

// The field of view is solved only with room for it: an unknown lens with
// two lines on one axis and no solved history.
TEST_F(AlignSceneTest, FieldOfViewIsSolvedOnlyWhenFree) {
    struct {
        int lensMode;
        bool history;
        bool secondX;  // some axis has two lines
        int solve;
    } cases[] = {
        {0, false, true, 0}, {1, false, true, 1}, {1, true, true, 0}, {1, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lensMode * 100 + c.history * 10 + c.secondX);
        Build(c.lensMode);
        std::vector<AsSegment> segs = AsBoxLines();
        // One line per axis leaves nothing to fix the field of view by.
        if (!c.secondX) segs.resize(3);
        Draw(segs);
        if (c.history) {
            UndoSuspender quiet(app);
            app->SetObjSolveFOV(cam, 0, 45 * kAsDeg, 2);
        }
        Lineup l(app, cam);
        ASSERT_EQ(l.Analyze(), 1);
        EXPECT_EQ(l.spec.solveFov, c.solve);
        if (!c.solve) {
            double fov = 0;
            app->GetObjFOV(cam, kAsFrame, fov);
            EXPECT_EQ(l.spec.fov, fov);
        }
    }
}

// A free field of view is found from the lines and becomes the seed; a
// long lens too (its focal factor, 5.7, lies beyond 230 degrees' worth of
// radians).
TEST_F(AlignSceneTest, SolvedFieldOfViewBecomesTheSeed) {
    for (auto [fovDeg, distance] : {std::pair{50.0, 120.0}, {20.0, 330.0}}) {
        SCOPED_TRACE(fovDeg);
        Build(1, false, fovDeg, distance);
        Draw(AsBoxLines());
        corvex::test::PoolScope pool(8);
        Lineup l(app, cam);
#if CORVEX_UNDER_ASAN
        AsCoarse(l);
#endif
        ASSERT_EQ(l.Go(nullptr, 0), 1);
        ASSERT_EQ(l.spec.solveFov, 1);
        EXPECT_NEAR(l.fov / kAsDeg, fovDeg, 0.5);
        double seed = 0;
        app->GetObjSeedFOV(cam, app->GetShotStart(truth.cameras[0].shot), seed);
        EXPECT_DOUBLE_EQ(seed, l.fov);
        EXPECT_LT(AsAngleDeg(Pose(), truth.cameras[0].pose[kAsFrame]), 0.5);
    }
}

// Lines that no camera explains leave no candidate, and the scene as it was.
TEST_F(AlignSceneTest, NoGoodCandidateStopsWithTheSceneUnchanged) {
    Build();
    Draw(AsBoxLines());
    // Three verticals through no common vanishing point.
    {
        UndoSuspender quiet(app);
        app->SetCheckEnd(cam, 2, 0, PoinT(-0.6, 0.4));
        app->SetCheckEnd(cam, 2, 1, PoinT(-0.5, -0.4));
        app->SetCheckEnd(cam, 3, 0, PoinT(0.6, 0.4));
        app->SetCheckEnd(cam, 3, 1, PoinT(0.7, -0.4));
        const int k = app->NewCheck(cam);
        app->SetCheckEnd(cam, k, 0, PoinT(0.0, 0.6));
        app->SetCheckEnd(cam, k, 1, PoinT(0.3, -0.6));
        app->SetCheckType(cam, k, 3);
    }
    const std::string before(static_cast<const char*>(app->DumpText()));
    corvex::test::PoolScope pool(8);
    AsScriptedLineup l(app, cam);
    AsCoarse(l);
    ASSERT_EQ(l.Go(nullptr, 0), 0);
    EXPECT_TRUE(l.tasks.empty());
    ASSERT_EQ(l.asked.size(), 1u);
    EXPECT_EQ(l.asked[0],
              "On-axis alignment checklines are mutually incompatible,\rone or more must be changed end for end.");
    EXPECT_EQ(l.styles[0], 16);
    EXPECT_TRUE(Dump() == before);
}

// Interactive: No to every candidate cancels once the last is refused; Yes
// keeps the candidate shown, alone, as the one step.
TEST_F(AlignSceneTest, InteractiveAnswersPickOrRefuseCandidates) {
    Build();
    Draw(AsBoxLines());
    const std::string before(static_cast<const char*>(app->DumpText()));
    corvex::test::PoolScope pool(8);
    {
        AsScriptedLineup l(app, cam);
        AsCoarse(l);
        l.answers.assign(100000, 7);
        EXPECT_EQ(l.Go(nullptr, 1), 0);
        ASSERT_GE(l.candidates, 2);
        EXPECT_EQ(int(l.asked.size()), l.candidates);
        char last[100];
        std::snprintf(last, sizeof last, "Is this the desired solution? (%.2lf hpix, 0 more)", l.error);
        EXPECT_EQ(l.asked.back(), last);
        EXPECT_TRUE(Dump() == before);
        EXPECT_TRUE(corvex::test::UndoNames(*app).empty());
    }
    {
        AsScriptedLineup l(app, cam);
        AsCoarse(l);
        l.answers = {7, 6};
        ASSERT_EQ(l.Go(nullptr, 1), 1);
        EXPECT_EQ(l.candidate, 1);
        // The second candidate's camera is what the scene holds.
        EXPECT_LT(AsAngleDeg(Pose(), l.camTrans), 1e-9);
        EXPECT_EQ(corvex::test::UndoNames(*app).size(), 1u);
        app->UndoScene(0);
        EXPECT_TRUE(Dump() == before);
    }
    {
        AsScriptedLineup l(app, cam);
        AsCoarse(l);
        l.answers = {7, 2};
        EXPECT_EQ(l.Go(nullptr, 1), 0);
        EXPECT_TRUE(Dump() == before);
    }
}

// ---- The optimiser's pieces ----

LineupSpec AsFixedSpec() {
    LineupSpec s;
    s.aspect = 1.5;
    s.fov = 50 * kAsDeg;
    s.lines.push_back(LineupLine{PoinT(-0.5, 0.2), PoinT(0.5, 0.2), 1 | kLineupOnAxis, 0});
    return s;
}

// An optimum half a degree or less inside a bound stopped against it.
TEST(AlignSceneOptimiser, OptimaAgainstABoundAreRefused) {
    LineupSpec spec = AsFixedSpec();
    LineupTask task(spec, Vector(0, 0, 0));
    struct {
        int var;
        double value;  // degrees, or the focal factor
        int accepted;
    } cases[] = {
        {0, 59.6, 0}, {0, 59.4, 1}, {0, -59.6, 0}, {1, -59.4, 1}, {2, 69.6, 0},
        {3, -69.4, 1}, {4, 59.6, 0}, {4, -59.4, 1}, {2, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.var * 1000 + c.value);
        LineupVarMet m(&task, task.start, spec.aspect);
        m.Setup(5);
        for (int i = 0; i < 5; i++) m.vars[i] = 0;
        m.vars[c.var] = c.value * kAsDeg;
        EXPECT_EQ(m.AcceptOptimum(), c.accepted);
    }
    spec.solveFov = 1;
    LineupTask solved(spec, Vector(0, 0, 0));
    for (auto [focal, accepted] : {std::pair{0.252, 0}, {0.253, 1}, {229.3, 1}, {229.32, 0}}) {
        LineupVarMet m(&solved, solved.start, spec.aspect);
        m.Setup(6);
        for (int i = 0; i < 5; i++) m.vars[i] = 0;
        m.vars[5] = focal;
        EXPECT_EQ(m.AcceptOptimum(), accepted) << focal;
    }
}

// Fixed field of view: five variables, and the task's field of view is the
// spec's; solved: six, and the focal factor is the result.
TEST(AlignSceneOptimiser, VariableCountFollowsTheFieldOfView) {
    LineupSpec spec = AsFixedSpec();
    spec.lines.push_back(LineupLine{PoinT(0.1, -0.6), PoinT(0.1, 0.5), 3, 1});
    spec.lines.push_back(LineupLine{PoinT(0.6, -0.6), PoinT(0.5, 0.5), 3, 2});
    for (int solve : {0, 1}) {
        spec.solveFov = solve;
        LineupTask task(spec, Vector(0, 10 * kAsDeg, 0));
        LineupVarMet m(&task, task.start, spec.aspect);
        m.Go();
        EXPECT_EQ(m.nVars, solve ? 6 : 5);
        task.Perform();
        if (task.error < 0) continue;
        if (solve) {
            EXPECT_NEAR(task.resultFov, 2 * std::atan(1 / m.vars[5]), 1e-12);
        } else {
            EXPECT_EQ(task.resultFov, spec.fov);
        }
    }
}

TEST(AlignSceneOptimiser, NearDistSqMeasuresWithYOverAspect) {
    LineupSpec spec = AsFixedSpec();
    LineupTask task(spec, Vector(0, 0, 0));
    LineupVarMet m(&task, task.start, 2.0);
    // a = b: the distance from a.
    EXPECT_DOUBLE_EQ(m.NearDistSq(PoinT(0.3, 0.4), PoinT(0, 0), PoinT(0, 0)), 0.09 + 0.04);
    // A horizontal line: only y counts, halved.
    EXPECT_DOUBLE_EQ(m.NearDistSq(PoinT(5, 0.8), PoinT(0, 0), PoinT(1, 0)), 0.16);
    // A vertical line: x as it is.
    EXPECT_DOUBLE_EQ(m.NearDistSq(PoinT(0.3, 7), PoinT(0, 0), PoinT(0, 1)), 0.09);
}

// The start orbit puts the camera on the unit sphere looking at the origin.
TEST(AlignSceneOptimiser, StartCameraLooksAtTheOrigin) {
    LineupSpec spec = AsFixedSpec();
    for (double az : {0.0, 75.0, 200.0}) {
        for (double el : {-64.0, 0.0, 48.0}) {
            LineupTask task(spec, Vector(az * kAsDeg, el * kAsDeg, 40 * kAsDeg));
            LineupVarMet m(&task, task.start, spec.aspect);
            m.Setup(5);
            m.BuildCam();
            EXPECT_NEAR(Length(m.cam.Offset()), 1, 1e-12);
            const PoinT o = m.ToUV(Vector(0, 0, 0));
            EXPECT_NEAR(o.x, 0, 1e-12);
            EXPECT_NEAR(o.y, 0, 1e-12);
            // In front: the origin lies along the camera's -z.
            EXPECT_GT(Dot(-m.cam.Row(2), -m.cam.Offset()), 0.999);
        }
    }
}

}  // namespace
