#pragma once
// A fresh scene holding a shot-kit shot, and a solve model over it: a
// pass-through phase on the scene and its Crank.

#include <memory>

#include "engine/phases/phase.h"
#include "engine/solver/driver/crank.h"
#include "testsupport/synthetic_shot.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {

class ShotModelTest : public FreshSceneTest {
protected:
    // Drops the solver's message hook and the model before the scene.
    void TearDown() override;
    // Builds the shot of o into the scene (any earlier model dropped first);
    // false, with the test failed, when the kit refuses o.
    bool BuildShot(const shotkit::ShotKitOptions& o);
    // A fresh solve model over the scene as it stands.
    Crank& Remodel();

    std::unique_ptr<Phase> phase;
    std::unique_ptr<Crank> crank;
    shotkit::ShotTruth truth;
};

}  // namespace corvex::test
