/*
 * Builds a synthetic shot into the test scene and, through Remodel, a fresh phase and Crank over
 * it.
 */
#include "testsupport/shot_model.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/phases/regular_phases.h"
#include "engine/scenedb/cvxi.h"

namespace corvex::test {

void ShotModelTest::TearDown() {
    if (app) app->messageCallback = nullptr;
    crank.reset();
    phase.reset();
    FreshSceneTest::TearDown();
}

bool ShotModelTest::BuildShot(const shotkit::ShotKitOptions& o) {
    crank.reset();
    phase.reset();
    std::string err;
    const bool ok = shotkit::BuildSyntheticShot(*app, o, truth, &err) == 1;
    EXPECT_TRUE(ok) << err;
    return ok;
}

Crank& ShotModelTest::Remodel() {
    // The Crank holds a bare pointer to the phase, so it is dropped before the phase is replaced,
    // here as in BuildShot and TearDown.
    crank.reset();
    phase.reset(NewPassThru(app));
    crank = std::make_unique<Crank>(phase.get(), &app->solveCancel);
    return *crank;
}

}  // namespace corvex::test
