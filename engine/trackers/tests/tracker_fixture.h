#pragma once
// A new scene whose shot 0 runs frames 0-99, for the tracker facade's tests.

#include <string>

#include "engine/scenedb/cvxi.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {

class TrackerTest : public FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        app->SetShotEnd(0, 99);
        app->SetShotFrameCount(0, 100);
    }
    std::string Dump() { return std::string(static_cast<const char*>(app->DumpText())); }
    std::string Name(TkInt t) {
        RString n;
        app->GetTrackerName(t, n);
        return static_cast<const char*>(n);
    }
    // A new tracker of the camera, on from frame 0 with a valid position at
    // every frame of [first, last].
    TkInt TrackedTracker(int first, int last) {
        TkInt t = app->NewTracker(cam);
        app->SetTrackerEnable(t, 0, 1);
        for (int f = first; f <= last; f++)
            app->SetTrackerHistory(t, f, TrackProcessed | TrackEnabled | TrackValid,
                                   PoinT(f * 0.01, -f * 0.01), 0.9, 1);
        return t;
    }
};

// Two cameras on the two eyes of a stereo pair, the left one (cam) active.
class StereoPairTest : public TrackerTest {
protected:
    void SetUp() override {
        TrackerTest::SetUp();
        right = app->NewCamera();
        ShInt rs = app->GetObjShot(right);
        app->SetShotStart(rs, 0);
        app->SetShotEnd(rs, 99);
        app->SetShotFrameCount(rs, 100);
        app->SetShotStereo(0, 1);
        app->SetShotStereo(rs, 2);
        ASSERT_EQ(app->OtherStereo(cam), right);
        ASSERT_EQ(app->OtherStereo(right), cam);
        ASSERT_EQ(app->StereoLeft(cam), cam);
        ASSERT_EQ(app->activeObj, cam);
    }
    TkInt Named(Pint o, const char* name) {
        TkInt t = app->NewTracker(o);
        app->SetTrackerName(t, name);
        return t;
    }
    Pint right = -1;
};

}  // namespace corvex::test
