// The host interface's solver phase inside a scene solve: put on a phase
// record as the graph's root, it solves the shot exactly as the pipeline's
// own solver phase does, and the scene keeps it through a save and a load.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/api/cvx_scene.h"
#include "engine/api/host_data.h"
#include "engine/api/library_phase.h"
#include "engine/api/solver_impl.h"
#include "engine/phases/phase.h"
#include "engine/phases/phase_factory.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/flex_scene.h"
#include "testsupport/host_frames.h"
#include "testsupport/host_scene.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/testsupport.h"

namespace {

using namespace corvex::shotkit;

constexpr int kLpFrames = 30;

struct LpRun {
    int solved = 0;
    std::vector<Transform> poses;
    std::vector<std::string> lines;
    double centreError = 1e9;
};

class LibraryPhaseRunTest : public corvex::test::HostInstanceTest {
protected:
    // The orbit solved through a root phase of the kind given (none: the
    // whole scene without a graph).
    LpRun Solve(int kind, const std::string& saveAs = {},
                const std::function<void(CvxI&, const ShotTruth&)>& prepare = nullptr) {
        LpRun run;
        CorvexLib::CvxScene scene(instance, {});
        CvxI& app = *scene.cvxi;
        ShotTruth truth;
        std::string err;
        EXPECT_EQ(BuildSyntheticShot(app, OrbitShot(kLpFrames, 60, 0), truth, &err), 1) << err;
        if (kind != 0) {
            app.Begin();
            const int p = app.NewPhase(kind);
            EXPECT_GE(p, 0) << kind;
            if (p < 0) return run;
            app.SetRootPhase(p);
            app.Accept("Phase");
        }
        if (prepare) prepare(app, truth);
        app.messageCallback = [&](const char* t) { run.lines.emplace_back(t); };
        run.solved = CorvexLib::RunCrank(&app, 1);
        app.FlushMessages();
        app.messageCallback = nullptr;
        run.poses.resize(kLpFrames);
        for (int f = 0; f < kLpFrames; f++) app.GetObjTrans(scene.cam(), f, run.poses[size_t(f)]);
        CorvexLib::Solve solve;
        if (CorvexLib::SolverImpl().getFinalSolve(scene, false, {}, solve))
            run.centreError = HostSolveCentreError(solve, truth);
        if (!saveAs.empty()) {
            EXPECT_TRUE(CorvexLib::saveSceneFile(saveAs, scene, {}));
        }
        return run;
    }
    bool Logged(const LpRun& run, const char* line) {
        for (const std::string& l : run.lines)
            if (l == line) return true;
        return false;
    }
};

TEST_F(LibraryPhaseRunTest, SolvesTheSceneAsThePipelineSolverPhaseDoes) {
    const std::string path = corvex::test::UserFolder() + "/library_phase.cxi";
    const LpRun library = Solve(kLibCorvexSolverKind, path);
    ASSERT_TRUE(library.solved);
    EXPECT_TRUE(Logged(library, "Solved all phases from root."));
    EXPECT_LT(library.centreError, 1e-6);

    const LpRun pipeline = Solve(1);
    ASSERT_TRUE(pipeline.solved);
    for (int f = 0; f < kLpFrames; f++)
        EXPECT_EQ(std::memcmp(&library.poses[size_t(f)], &pipeline.poses[size_t(f)], sizeof(Transform)), 0)
            << f;

    // The saved scene holds the phase as its root, of the library's kind,
    // and the phase it makes is the library's.
    CvxI reopened(1);
    ASSERT_EQ(reopened.Load(path.c_str()), 1);
    const int root = reopened.GetRootPhase();
    ASSERT_GE(root, 0);
    EXPECT_EQ(reopened.GetPhaseKind(root), kLibCorvexSolverKind);
    std::unique_ptr<Phase> phase(reopened.GetPhase(root));
    ASSERT_NE(phase, nullptr);
    EXPECT_NE(dynamic_cast<LibCorvexSolverPhase*>(phase.get()), nullptr);
    RString name;
    reopened.GetKindName(kLibCorvexSolverKind, name);
    EXPECT_STREQ(name, "Vantor Solve");
}

// Flexes are solved after the camera, each reported by what became of it:
// one on a curve of the camera gives its error, one without curves was not
// solved, one whose curve is disabled on every frame was seen by nothing.
// The solve is repeatable, so a first run tells where the solved world lies
// and the flex's seeds are placed there.
TEST_F(LibraryPhaseRunTest, FlexesAreSolvedAfterTheCamera) {
    const LpRun first = Solve(0);
    ASSERT_TRUE(first.solved);
    ShotTruth truth;
    {
        CvxI scratch(1);
        scratch.NewScene();
        ASSERT_EQ(BuildSyntheticShot(scratch, OrbitShot(kLpFrames, 60, 0), truth), 1);
    }
    std::vector<Vector> trueCentres, solvedCentres;
    for (int f = 0; f < kLpFrames; f++) {
        trueCentres.push_back(truth.cameras[0].pose[size_t(f)].Offset());
        solvedCentres.push_back(first.poses[size_t(f)].Offset());
    }
    double scale = 1;
    Transform toSolved;
    ASSERT_EQ(FitSimilarity(trueCentres, solvedCentres, scale, toSolved), 1);

    const LpRun run = Solve(0, {}, [&](CvxI& app, const ShotTruth& kit) {
        app.Begin();
        app.NewFlex();
        corvex::test::FlexArc arc;
        std::mt19937_64 rng(3);
        for (int k = 0; k < 2; k++) {
            const int f = app.NewFlex();
            for (int i = 0; i < 5; i++)
                app.SetFlexSeed(f, i, MapNoTrans(arc.At(i / 4.0), toSolved) * scale + toSolved.Offset());
            const int c = corvex::test::DrawArcCurve(app, kit, 0, -1, f, arc, 10, 0, rng);
            if (k == 1) app.SetCurveEnable(c, 0, 0);
        }
        app.Accept("Flex");
    });
    auto line = [&](const char* text) {
        for (const std::string& l : run.lines)
            if (l.find(text) != std::string::npos) return l;
        return std::string();
    };
    EXPECT_EQ(line("no flex solver"), "");
    EXPECT_NE(line("Flex1: not solved."), "");
    EXPECT_EQ(line("Flex1: RMS error of"), "");
    const std::string solved = line("Flex2: RMS error of ");
    ASSERT_NE(solved, "");
    EXPECT_LT(std::stod(solved.substr(std::strlen("Flex2: RMS error of "))), 0.5) << solved;
    EXPECT_NE(line("Flex3: not seen by its curves on any solved frame."), "");
}

}  // namespace
