/*
 * Builds small scenes for the solver tests and the working model on top of them. A test's SetUp
 * prepares the scene, AddTrack fills it with trackers, and Build wraps the scene in a pass-through
 * phase and makes a Crank from it. The Crank is given a pointer to that phase, so wherever both
 * are dropped the Crank goes first.
 */
#include "engine/solver/driver/tests/model_fixture.h"

#include "engine/phases/regular_phases.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/cvxi.h"
#include "engine/solver/driver/obj_trace.h"
#include "engine/trackers/tracker_record.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {

TkInt AddTrack(CvxI& app, Pint o, const std::vector<int>& frames, double x, double y, double weight) {
    TkInt t = AddTestTracker(app, o);
    UndoSuspender quiet(&app);
    // The tracker stays at one point on all the given frames.
    for (int f : frames) app.SetTrackerHistory(t, f, 4, PoinT(x, y), 1, 1);
    GenKey k = MakeGenKey(weight, 0, 0, -1, kKeyCorner);
    app.SetList(kTypeGenKey, &k, sizeof k, kClassTracker, t, kTkWeight);
    app.SetTrackerWeight(t, 0, weight);
    app.SetTrackerDone(t, 1);
    return t;
}

bool Has(const std::vector<std::string>& lines, const std::string& s) {
    for (const std::string& l : lines)
        if (l == s) return true;
    return false;
}

bool HasPrefix(const std::vector<std::string>& lines, const std::string& p) {
    for (const std::string& l : lines)
        if (l.compare(0, p.size(), p) == 0) return true;
    return false;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

std::vector<int> Span(int first, int last) {
    std::vector<int> v;
    for (int f = first; f <= last; f++) v.push_back(f);
    return v;
}

void PoseAllAtOrigin(ObjTrace* o) {
    for (int f = 0; f < o->nframe; f++) {
        o->SetCamValid(f, 1);
        o->Rc[f].Identity();
        o->Pc[f].Zero();
    }
    // Only validity is set here; the trackers' positions are left as they were.
    for (PtTrace* t : o->pt) t->valid = 1;
}

void ModelTest::SetUp() {
    BareSceneTest::SetUp();
    EnsureSceneClasses(*app);
}

void ModelTest::TearDown() {
    crank.reset();
    phase.reset();
    BareSceneTest::TearDown();
}

void TwoShotModelTest::SetUp() {
    ModelTest::SetUp();
    UndoSuspender quiet(app);
    int s0 = AddTestShot(*app, 20), s1 = AddTestShot(*app, 20);
    cam = AddTestObject(*app, s0, true, "Cam");
    obj = AddTestObject(*app, s0, false, "Obj");
    cam2 = AddTestObject(*app, s1, true, "Cam2");
    obj2 = AddTestObject(*app, s1, false, "Obj2");
    // Each tracker of an object gets its own place: the third (k = 2) sits at (0.2, -0.1).
    for (Pint o : {cam, obj, cam2, obj2})
        for (int k = 0; k < tracks_; k++) AddTrack(*app, o, Span(0, 19), 0.1 * k, -0.05 * k);
    app->messageCallback = [this](const char* s) { lines.push_back(s); };
}

void TwoShotModelTest::TearDown() {
    // The callback holds this fixture's pointer, so it is removed before the scene is torn down.
    if (app) app->messageCallback = nullptr;
    ModelTest::TearDown();
}

Crank& ModelTest::Build() {
    // References from an earlier Build die here.
    crank.reset();
    phase.reset(NewPassThru(app));
    crank = std::make_unique<Crank>(phase.get(), &app->solveCancel);
    return *crank;
}

}  // namespace corvex::test
