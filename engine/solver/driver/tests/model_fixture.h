#pragma once
// Scenes for the tests of a solve's working model, built in a bare scene
// through the engine's own accessors, and a solve model on them.

#include <memory>
#include <string>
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

// Solver log lines collected by a test: one equal to s, one starting with p,
// and all of them as one text for failure messages.
bool Has(const std::vector<std::string>& lines, const std::string& s);
bool HasPrefix(const std::vector<std::string>& lines, const std::string& p);
std::string Joined(const std::vector<std::string>& lines);
// Every frame of o valid and posed at the origin, every tracker valid.
void PoseAllAtOrigin(ObjTrace* o);

class ModelTest : public BareSceneTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // A solve model over the regular scene (replacing any earlier one).
    Crank& Build();

    std::unique_ptr<Phase> phase;
    std::unique_ptr<Crank> crank;
};

// Cam with Obj on its lens (shot 0), Cam2 with Obj2 (shot 1), 20 frames each,
// every object with `tracks` trackers; the solver's lines are collected.
class TwoShotModelTest : public ModelTest {
protected:
    explicit TwoShotModelTest(int tracks) : tracks_(tracks) {}
    void SetUp() override;
    void TearDown() override;

    Pint cam = 0, obj = 0, cam2 = 0, obj2 = 0;
    std::vector<std::string> lines;

private:
    int tracks_;
};

}  // namespace corvex::test
