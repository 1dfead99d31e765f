// A moving object is placed relative to its camera: solved while the camera
// was not (disabled without a path, or with every frame held), its poses hang
// on a camera the solve only made up. The scene solve must say so, directly
// and through the phases, instead of answering a clean success.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/phases/phase.h"
#include "engine/phases/phase_access.h"
#include "engine/scene/object_paths.h"
#include "engine/scene/object_solver.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/tests/model_fixture.h"
#include "testsupport/shot_kit_test.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::shotkit {
namespace {

using corvex::test::Has;
using corvex::test::HasPrefix;
using corvex::test::Joined;

constexpr int kSolvePhaseKind = 1;
constexpr int kHoldAdjustPhaseKind = 18;

class TemporaryCameraTest : public corvex::test::ShotKitSceneTest {
protected:
    // The 40-frame orbit with one moving object.
    void BuildWithObject() {
        ShotKitOptions o = OrbitShot(40, 60, 0);
        MovingObject m;
        m.points = 24;
        m.halfSize = Vector{10, 10, 10};
        m.start = Vector{-20, 0, 10};
        m.end = Vector{20, 10, 10};
        o.objects.push_back(m);
        Build(o);
    }
    int SolvedFrames(Pint o) {
        int n = 0;
        const CameraTruth& ct = truth.cameras[0];
        for (int f = ct.first; f <= ct.last; f++) {
            Transform xf;
            n += app->GetObjSolveTrans(o, f, xf) == kKeySet ? 1 : 0;
        }
        return n;
    }
    std::string Name(Pint o) {
        RString name;
        app->GetObjName(o, name);
        return static_cast<const char*>(name);
    }
};

TEST_F(TemporaryCameraTest, AnObjectSolvedOnACameraThatWasNotIsPartial) {
    enum Setup { kDisabledCamera, kHeldCameraThroughPhases, kDisabledCameraThroughPhases };
    for (int setup : {kDisabledCamera, kHeldCameraThroughPhases, kDisabledCameraThroughPhases}) {
        SCOPED_TRACE(setup);
        BuildWithObject();
        const Pint cam = truth.cameras[0].object, obj = truth.objects[0].object;
        const bool phases = setup != kDisabledCamera;
        if (setup != kHeldCameraThroughPhases) app->SetSolverMode(cam, kSolverDisabled);
        if (phases) {
            int input = -1;
            if (setup == kHeldCameraThroughPhases) {
                // The hold phase works on the active object's camera, over the shot.
                app->SetActiveObject(cam);
                input = app->NewPhase(kHoldAdjustPhaseKind);
                ASSERT_GE(input, 0);
            }
            const int root = app->NewPhase(kSolvePhaseKind);
            ASSERT_GE(root, 0);
            if (input >= 0) app->SetPhaseInputID(root, 0, app->GetPhaseID(input));
            app->SetRootPhase(root);
        }
        const int r = Solve();
        EXPECT_EQ(SolvedFrames(cam), 0);
        // The object solves on the camera the solve made up.
        ASSERT_EQ(SolvedFrames(obj), 40) << Joined(lines);
        EXPECT_TRUE(
            Has(lines, Name(obj) + ": Please set up position (origin) constraints. Camera position used temporarily."))
            << Joined(lines);
        EXPECT_EQ(r, kRunPartial) << Joined(lines);
        EXPECT_FALSE(Has(lines, "Solved the scene.") || Has(lines, "Solved all phases from root."))
            << Joined(lines);
        const std::string why = Name(obj) + ": *** solved on a temporary camera: " + Name(cam) +
                                " has no solved pose on " + std::to_string(SolvedFrames(obj)) + " of its " +
                                std::to_string(SolvedFrames(obj)) + " solved frames.";
        EXPECT_TRUE(Has(lines, why)) << why << "\n" << Joined(lines);
        EXPECT_TRUE(HasPrefix(
            lines, phases ? "*** Solved all phases from root in part" : "*** Solved the scene in part"))
            << Joined(lines);
    }
}

// A camera disabled on a path it has from an earlier solve is a real camera:
// the object solved on it is a whole success.
TEST_F(TemporaryCameraTest, AnObjectSolvedOnTheCamerasEarlierSolveIsWhole) {
    BuildWithObject();
    const Pint cam = truth.cameras[0].object, obj = truth.objects[0].object;
    ASSERT_EQ(Solve(), 1) << Joined(lines);
    ASSERT_EQ(SolvedFrames(cam), 40);
    app->SetSolverMode(cam, kSolverDisabled);
    app->SetSolverMode(obj, kSolverAutomatic);
    ASSERT_EQ(Solve(), 1) << Joined(lines);
    EXPECT_EQ(SolvedFrames(obj), 40);
    EXPECT_TRUE(Has(lines, "Solved the scene.")) << Joined(lines);
}

}  // namespace
}  // namespace corvex::shotkit
