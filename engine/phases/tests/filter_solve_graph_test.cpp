// A Filter phase feeding a Solve phase: the solve's closing path filter reads
// the Filter phase's channels, frequency and strength through the graph, so
// a noisy orbit comes out smoother than the same solve without it.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/phases/phase.h"
#include "engine/phases/phase_access.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/solve_check.h"

namespace corvex::test {
namespace {

class FilterSolveGraphTest : public ShotKitSceneTest {
protected:
    // Solves the noisy orbit through Solve (fed by a Filter phase when
    // filtered) and measures the camera path's jitter against the truth: the
    // RMS second difference of the solved centres (mapped onto the true
    // world) minus the true ones, in scene sizes.
    double SolveAndJitter(bool filtered, shotkit::SolveCheck& check) {
        shotkit::ShotKitOptions o = shotkit::OrbitShot(60, 40, 1.0);
        Build(o);
        const Pint camera = truth.cameras[0].object;
        app->activeObj = camera;
        const int solve = app->NewPhase(1);
        if (filtered) {
            constexpr int kFilter = 16;
            const int f = app->NewPhase(kFilter);
            std::unique_ptr<Phase>(app->GetPhase(f))->SetMainObj(camera);
            app->SetPhaseInputID(solve, 0, app->GetPhaseID(f));
        }
        app->SetRootPhase(solve);
        EXPECT_TRUE(Solve()) << Log();
        EXPECT_TRUE(shotkit::CheckCameraSolve(*app, truth, 0, check));
        const shotkit::CameraTruth& ct = truth.cameras[0];
        std::vector<Vector> r;
        for (int fr = ct.first; fr <= ct.last; fr++) {
            Transform xf;
            if (app->GetObjSolveTrans(camera, fr, xf) != kKeySet) continue;
            r.push_back((xf.Offset() * check.scale) * check.map - ct.pose[size_t(fr)].Offset());
        }
        double sum = 0;
        int n = 0;
        for (size_t i = 1; i + 1 < r.size(); i++) {
            const Vector d = r[i + 1] - r[i] * 2.0 + r[i - 1];
            sum += d.x * d.x + d.y * d.y + d.z * d.z;
            n++;
        }
        return n ? std::sqrt(sum / n) / check.sceneSize : 0;
    }
};

TEST_F(FilterSolveGraphTest, AFilterPhaseUpstreamSmoothsTheSolvedPath) {
    shotkit::SolveCheck plain, smooth;
    const double jitterPlain = SolveAndJitter(false, plain);
    const double jitterSmooth = SolveAndJitter(true, smooth);
    EXPECT_EQ(plain.missing, 0);
    EXPECT_EQ(smooth.missing, 0);
    EXPECT_LT(jitterSmooth, 0.5 * jitterPlain) << jitterSmooth << " against " << jitterPlain;
}

}  // namespace
}  // namespace corvex::test
