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

}  // namespace corvex::test
