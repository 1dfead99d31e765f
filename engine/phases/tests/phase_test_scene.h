#pragma once
// A new scene (shot 0 of frames 0-9 and its camera) with a moving object and
// a few trackers, for the phase tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/phases/phase.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {

// Kinds whose own work the tests run: a solve, and a clean start (whose own
// work always succeeds).
constexpr int kKindSolve = 1;
constexpr int kKindCleanStart = 2;
// The kind of the tests' plain records (Moving-Obj Path): a new one is
// stripped of what the kind sets up, and its run fails without stored
// trackers.
constexpr int kKindPlain = 27;
constexpr const char* kPlainRunFails = "No trackers set for object motion analysis";

class PhaseSceneTest : public FreshSceneTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // From now on the lines queued on the solver log are kept in said.
    void HearSolverLog();
    // Shot 0 made frames first-first+count-1 long, the active shot and
    // object being shot 0 and its camera.
    void UseShotOf(int count);

    std::string Dump() { return std::string(static_cast<const char*>(app->DumpText())); }
    // A new record of the plain kind with no parameters and no input slots.
    int NewPlainPhase();
    std::unique_ptr<Phase> Get(int i) { return std::unique_ptr<Phase>(app->GetPhase(i)); }

    Pint moving = -1;
    TkInt t0 = -1, t1 = -1, t2 = -1;
    std::vector<std::string> said;
};

}  // namespace corvex::test
