#pragma once
// Tracker records for the tests of the scene operations: laid out as new
// trackers are (golden, unselected, shown, exportable, unsolved, no keys),
// built directly in an engine object's store with undo recording suppressed,
// and listed with their object; and a fixture holding a new scene.

#include <gtest/gtest.h>

#include "engine/platform/transform.h"
#include "engine/scene/handles.h"

class CvxI;

namespace corvex::test {

// Appends a tracker on object o named "Tracker<index + 1>"; returns it.
TkInt AddTestTracker(CvxI& app, Pint o);
// The same, solved (state 1) at p.
TkInt AddSolvedTracker(CvxI& app, Pint o, const Vector& p);

// Fixture: factory preferences and a library-form engine object holding a
// new scene (CvxI::NewScene: shot 0 of frames 0-9 and its camera).
class FreshSceneTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    CvxI* app = nullptr;
    Pint cam = 0;
};

}  // namespace corvex::test
