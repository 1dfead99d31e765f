/*
 * Builds the scene the phase tests share and commits it with an empty undo history, so a Cancel in
 * a test goes back to this state. The helpers then adjust it for a test: they capture the log,
 * resize shot 0 or add a bare phase record. Tests add their changes on top, and teardown unhooks
 * the log before the base fixture cleans up.
 */
#include "engine/phases/tests/phase_test_scene.h"

#include "engine/phases/phase_access.h"
#include "engine/trackers/tracker_record.h"

namespace corvex::test {

void PhaseSceneTest::SetUp() {
    FreshSceneTest::SetUp();
    app->activeObj = cam;
    app->activeShot = app->GetObjShot(cam);
    moving = app->NewObj(1);
    t0 = AddSolvedTracker(*app, cam, Vector(1, 2, 3));
    t1 = AddSolvedTracker(*app, cam, Vector(-4, 5, 6));
    t2 = AddTestTracker(*app, moving);
    app->Accept("Build");
    app->FlushUndo();
}

void PhaseSceneTest::TearDown() {
    // The callback writes into this fixture's said, so it is removed before the base teardown can
    // cause more messages.
    if (app) app->messageCallback = nullptr;
    FreshSceneTest::TearDown();
}

void PhaseSceneTest::HearSolverLog() {
    app->messageCallback = [this](const char* text) { said.push_back(text); };
}

void PhaseSceneTest::UseShotOf(int count) {
    app->SetShotEnd(0, count - 1);
    app->SetShotFrameCount(0, count);
    app->activeObj = cam;
    app->activeShot = 0;
}

int PhaseSceneTest::NewPlainPhase() {
    const int i = app->NewPhase(kKindPlain);
    // Parameter 0 is deleted until the count reaches zero, since the rest move down after each
    // deletion.
    auto p = Get(i);
    while (p->NPar() > 0) p->DelPar(0);
    // Removes all n input slots in one call, starting at slot 0, and is skipped when the kind has
    // none.
    if (const int n = app->NPhaseInput(i); n > 0) app->Delete(n, kClassPhase, i, kPhInputs, 0);
    return i;
}

}  // namespace corvex::test
