/*
 * Builds trackers by writing their scene database attributes directly, and gives each test a new
 * scene to put them in. AddTestTracker fills in a blank tracker and lists it on an object;
 * AddSolvedTracker starts from that and then sets a solve position. Both write to the CvxI passed
 * in, which for a FreshSceneTest exists only between SetUp and TearDown.
 */
#include "testsupport/tracker_fixtures.h"

#include <cstdio>
#include <cstring>

#include "engine/prefs/prefs.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/trackers/tracker_record.h"
#include "engine/ui/view_layout.h"

namespace corvex::test {

TkInt AddTestTracker(CvxI& app, Pint o) {
    UndoSuspender quiet(&app);
    const TkInt t = app.TNTracker();
    app.Sprout(kClassTracker, t);
    char name[32];
    // Names count from one, so index 0 becomes "Tracker1".
    std::snprintf(name, sizeof name, "Tracker%d", t + 1);
    app.SetS(name, kClassTracker, t, kTkName);
    uint32_t off = 0xFFFFFFFFu;
    app.SetList(kTypeEnableKey, &off, sizeof off, kClassTracker, t, kTkEnable);
    int32_t noKey[3] = {-1, 0, 0};
    app.SetList(kTypeSnsKey, noKey, sizeof noKey, kClassTracker, t, kTkKeys);
    TrackHist noHist{};
    app.SetList(kTypeSnsHist, &noHist, sizeof noHist, kClassTracker, t, kTkHistory);
    // This pass must precede the individual writes below: run later, it would zero those that fall
    // within 4 to 39. The three lists already written are skipped for the same reason.
    for (int a = 4; a <= 39; a++) {
        if (a == kTkEnable || a == kTkKeys || a == kTkHistory) continue;
        app.SetI(0, kClassTracker, t, a);
    }
    app.SetI(o, kClassTracker, t, kTkObject);
    app.SetRUID(CreateNewRUID(), kClassTracker, t, kTkID);
    app.SetV(Vector(), kClassTracker, t, kTkSeedPos);
    app.SetV(Vector(), kClassTracker, t, kTkSolvePos);
    app.SetD(0, kClassTracker, t, kTkError);
    app.SetI(-1, kClassTracker, t, kTkLink);
    app.SetD(0, kClassTracker, t, kTkDist);
    app.SetI(-1, kClassTracker, t, kTkBlip);
    app.SetI(-1, kClassTracker, t, kTkBlipFrame);
    app.SetI(1, kClassTracker, t, kTkExportable);
    TrackPathPoint noPoint{};
    app.SetList(kTypeFlaggedFVector, &noPoint, sizeof noPoint, kClassTracker, t, kTkPath);
    app.SetI(kTrackerColorUnset, kClassTracker, t, kTkPrimColor);
    app.SetI(1, kClassTracker, t, kTkShown);
    GenKey noOffset;
    std::memset(&noOffset, 0, sizeof noOffset);
    noOffset.frame = -1;
    noOffset.type = kKeyCorner;
    app.SetList(kTypeGenKey, &noOffset, sizeof noOffset, kClassTracker, t, kTkOffset);
    app.SetList(kTypeEnableKey, &off, sizeof off, kClassTracker, t, kTkOffsetActive);
    app.SetI(kTrackerColorUnset, kClassTracker, t, kTkAltColor);
    // The current count serves as the index, so the tracker goes after those already listed: with
    // two present, it is written at index 2.
    int32_t v = t;
    app.Set(kTypeInt, &v, sizeof v, kClassObject, o, kObjTrackers,
            app.GetCount(kClassObject, o, kObjTrackers));
    app.ReloadTrackers();
    return t;
}

TkInt AddSolvedTracker(CvxI& app, Pint o, const Vector& p) {
    TkInt t = AddTestTracker(app, o);
    // AddTestTracker's own suspender ended when it returned, so this write needs another.
    UndoSuspender quiet(&app);
    app.SetTrackerSolvePos(t, p, 1);
    return t;
}

void FreshSceneTest::SetUp() {
    ResetPrefs(0);
    app = new CvxI(1);
    cam = app->NewScene();
}

void FreshSceneTest::TearDown() {
    delete app;
    app = nullptr;
    // The new scene made the process-wide layout list.
    FreeLayouts();
}

}  // namespace corvex::test
