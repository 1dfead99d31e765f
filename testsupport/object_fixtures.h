#pragma once
// Scene fixtures for the tests of the object, shot-preprocessor and curve
// accessors: shot and object records laid out as new ones are, built directly
// in an engine object's store with undo recording suppressed.

#include <string>

#include "engine/scene/object_paths.h"
#include "testsupport/bare_scene.h"

class CvxI;

namespace corvex::test {

// Makes sure the sixteen node-class tables exist.
void EnsureSceneClasses(CvxI& app);

// Appends a bare shot of frames frames (stored 0 .. frames - 1, progressive,
// aspect 1.5, back-plate width 36, squeeze 1, no alpha levels) with its keyed
// preprocessor channels at their reset state and an empty curve block;
// returns its index.
int AddTestShot(CvxI& app, int frames);

// Appends an object record with the defaults of a new object on the shot:
// a camera (its own parent, seed key at frame 0 (0, -100, 10) and seed field
// of view pi/4 at frame 0) or a moving object parented to the shot's camera
// (seed key at frame 0 at the origin). Returns its index.
int AddTestObject(CvxI& app, int shot, bool camera, const char* name);

// A path key of the given values, flag and type word, its padding zeroed.
HexKey PathKey(double x, double y, double z, double a, double b, double c, int flag = kKeySet, int type = 0);

// Fixture: a bare scene with one 100-frame shot and its camera "Camera01".
class ObjectSceneTest : public BareSceneTest {
protected:
    void SetUp() override;

    // The whole document as text, for exact before/after comparisons.
    std::string Dump();
    // Saves the document as a node-table file and loads it into a fresh
    // engine object, which replaces app. Fails the test when either step fails.
    void SaveAndReload();

    int shot = 0;
    int cam = 0;
};

}  // namespace corvex::test
