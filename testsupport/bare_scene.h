#pragma once
// A small document for tests of the scene accessors: the sixteen node-class
// tables, the scene-settings attributes the accessors read, and shot records
// with the lists and tables the shot accessors expect. Written with undo
// recording suspended, so a test starts with an empty undo history.

#include <gtest/gtest.h>

#include "engine/scene/handles.h"

class CvxI;

namespace corvex::test {

// Replaces the document by an empty scene (no shots).
void MakeBareScene(CvxI& app);

// Appends a shot on file name (may be empty) with frames 0 .. frames - 1,
// a new id, progressive, aspect 16/9, 24 fps, and its stereo geometry reset.
// Records nothing for undo and does not reload the shot caches.
ShInt AddBareShot(CvxI& app, const char* name, int frames);

// Fixture: factory preferences and a library-form engine object holding a
// bare scene.
class BareSceneTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    CvxI* app = nullptr;
};

}  // namespace corvex::test
