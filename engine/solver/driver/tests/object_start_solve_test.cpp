// Whole solves of a small moving object that tumbles as it crosses the view,
// started automatically, against the shot kit's truth. Seen from two start
// frames, such an object fits almost alike turned inside out (each point's
// depth reflected about the middle): the solve must end on the true shape,
// not on the branch the start happened to pick.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/solve_check.h"
#include "testsupport/synthetic_shot.h"

using namespace corvex::test;
using namespace corvex::shotkit;

namespace object_start_solve {
namespace {

class ObjectStartSolveTest : public ShotKitSceneTest {
protected:
    // An orbit through a known lens and a 20-unit object of 24 points that
    // tumbles about all three axes from the start turn given; its camera
    // solved with it, or disabled on its true path.
    void BuildShot(const Vector& startDeg, bool cameraOnTruth, double halfSize = 10) {
        Build(TumblingObjectOrbit(startDeg, halfSize));
        if (!cameraOnTruth) return;
        const Pint cam = truth.cameras[0].object;
        UndoSuspender quiet(app);
        app->SetSolverMode(cam, kSolverDisabled);
        for (int f = 0; f <= truth.cameras[0].last; f++)
            app->SetObjSolveTrans(cam, f, truth.cameras[0].pose[f], kKeySet, 63);
    }
};

// Starts whose pair picked the branch turned inside out (the object then
// settled 80 % of its size off at 0.51 and 0.65 hpix, noise floor 0.43, and
// was handed over as solved): the solve ends on the true shape at the noise
// floor, its camera solved or given.
TEST_F(ObjectStartSolveTest, EndsOnTheTrueShapeWhateverBranchTheStartPicked) {
    struct Case {
        Vector startDeg;
        bool cameraOnTruth;
    };
    const Case cases[] = {
        {{0, 0, -40}, false},
        {{20, 30, -40}, false},
        {{0, 0, -40}, true},
        {{20, 30, -40}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "start turn " << c.startDeg.x << ", " << c.startDeg.y << ", " << c.startDeg.z
                     << (c.cameraOnTruth ? ", camera given" : ", camera solved"));
        BuildShot(c.startDeg, c.cameraOnTruth);
        ASSERT_EQ(Solve(), 1) << Log();
        ObjectCheck oc;
        ASSERT_EQ(CheckObjectSolve(*app, truth, 0, oc), 1);
        const double floor = NoiseFloor(0);
        std::printf("%.4f hpix (floor %.4f), shape %.3f of its size off\n", oc.rmsHpix, floor,
                    oc.maxRelative);
        EXPECT_LT(oc.maxRelative, 0.02) << Log();
        EXPECT_LE(oc.rmsHpix, floor * 1.01) << Log();
    }
}

// Smaller objects (4 to 12 units across, 200 away), whose two branches the
// trackers tell apart barely or not at all: each solve that is handed over
// stands on the true shape; where the branches fit alike the solve fails and
// says why, rather than hand over the shape turned inside out (each of these
// was answered "solved" at the noise floor, 73 to 90 % of its size off).
TEST_F(ObjectStartSolveTest, NeverHandsOverTheShapeTurnedInsideOut) {
    struct Case {
        double halfSize;
        Vector startDeg;
    };
    const Case cases[] = {
        {2, {0, 0, -40}}, {4, {0, 0, -40}},   {4, {20, 30, -40}}, {4, {0, 0, 0}},
        {6, {0, 0, -40}}, {6, {20, 30, -40}}, {6, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "half size " << c.halfSize << ", start turn " << c.startDeg.x
                                        << ", " << c.startDeg.y << ", " << c.startDeg.z);
        BuildShot(c.startDeg, true, c.halfSize);
        const int solved = Solve();
        ObjectCheck oc;
        const int checked = CheckObjectSolve(*app, truth, 0, oc);
        const std::string log = Log();
        std::printf("half size %g: solve %d, %.4f hpix, shape %.3f of its size off\n", c.halfSize, solved,
                    oc.rmsHpix, oc.maxRelative);
        if (solved == 1) {
            ASSERT_EQ(checked, 1);
            EXPECT_LT(oc.maxRelative, 0.05) << log;
        } else {
            EXPECT_NE(log.find("the trackers do not fix the object's shape, and the solve has failed"),
                      std::string::npos)
                << log;
        }
    }
}

}  // namespace
}  // namespace object_start_solve
