#pragma once
// Scenes for the tests of a solve's working model, built in a bare scene
// through the engine's own accessors, and a solve model on them.

#include <memory>
#include <vector>

#include "engine/phases/phase.h"
#include "engine/solver/driver/crank.h"
#include "testsupport/object_fixtures.h"

namespace corvex::test {

// Adds a tracker on o tracked on the given real frames at (x, y) with a
// constant weight, locked so that its history counts on every frame.
TkInt AddTrack(CvxI& app, Pint o, const std::vector<int>& frames, double x = 0.1, double y = -0.2,
               double weight = 1);
// The frames first .. last.
std::vector<int> Span(int first, int last);

class ModelTest : public BareSceneTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // A solve model over the regular scene (replacing any earlier one).
    Crank& Build();

    std::unique_ptr<Phase> phase;
    std::unique_ptr<Crank> crank;
};

}  // namespace corvex::test
