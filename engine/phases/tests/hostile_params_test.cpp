// Parameters from outside text: a pasted clipboard document or an opened
// scene may hold any number. Each is brought into its table row's range when
// it arrives, and the kinds that loop over frames or transform the scene stay
// within the shot and write nothing that is not a number even when a value
// is stored past those checks. The scene is a small shot-kit stereo rig with
// a moving object on the left eye, solved to its truth.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/phases/kinds/kind_phases.h"
#include "engine/phases/kinds/moving_object_fit.h"
#include "engine/phases/phase.h"
#include "engine/scene/object_paths.h"
#include "engine/scenedb/cvxi.h"
#include "testsupport/stereo_rig.h"
#include "testsupport/testsupport.h"
#include "testsupport/tracker_fixtures.h"

namespace corvex::test {
namespace {

constexpr int kHpSolve = 1, kHpFrameRange = 4, kHpFlattenPath = 20, kHpObjPath = 27, kHpObjPosition = 28,
              kHpStereoDupl = 33, kHpLinearPath = 45, kHpSetPath = 46, kHpFilter = 16, kHpBlend = 25,
              kHpCamTravel = 37, kHpCamHeight = 38, kHpCamTkDis = 39, kHpSlide = 40, kHpHeading = 41,
              kHpHorizon = 42, kHpTkDistance = 44, kHpAnimPath = 47, kHpAnimFOV = 48, kHpAnimDist = 49,
              kHpTransformScene = 50;
constexpr int kHpFrames = 30;

class HostileParamsTest : public FreshSceneTest {
protected:
    void SetUp() override {
        FreshSceneTest::SetUp();
        shotkit::StereoRigOptions rig = shotkit::StereoRigShot(kHpFrames, 12, 0);
        shotkit::MovingObject m;
        m.points = 6;
        m.halfSize = Vector(0.3, 0.3, 0.3);
        m.start = Vector(-0.4, 0, 0);
        m.end = Vector(0.4, 0, 0);
        m.spinDeg = Vector(0, 0, 20);
        rig.shot.objects.push_back(m);
        rig.shot.seedPath = true;
        std::string error;
        ASSERT_TRUE(shotkit::BuildStereoRig(*app, rig, truth, &error)) << error;
        left = truth.cameras[0].object;
        object = truth.objects[0].object;
        // Solved to the truth, so that every kind has paths and points to work on.
        auto solve = [&](Pint o, const std::vector<Transform>& pose) {
            for (int f = 0; f < kHpFrames; f++) app->SetObjSolveTrans(o, f, pose[size_t(f)], kKeySet, 0);
            app->CalcPathSpline(o, 0, 1);
        };
        for (const auto& c : truth.cameras) solve(c.object, c.pose);
        solve(object, truth.objects[0].pose);
        for (const auto& t : truth.trackers) app->SetTrackerSolvePos(t.tracker, t.pos, 1);
        ASSERT_GT(app->NTracker(object), 2);
        app->activeObj = left;
        app->activeShot = truth.cameras[0].shot;
        app->messageCallback = [this](const char* t) { said.emplace_back(t); };
    }
    void TearDown() override {
        app->messageCallback = nullptr;
        FreshSceneTest::TearDown();
    }

    // Pastes the document; the index of the last phase it made.
    int Paste(const std::string& doc) {
        const std::string path = dir.file("paste.xml");
        std::ofstream(path) << doc;
        PoinT at(0, 0);
        const int before = app->NPhase();
        EXPECT_EQ(app->PastePhasesFromFile(path.c_str(), at), 1);
        EXPECT_GT(app->NPhase(), before);
        return app->NPhase() - 1;
    }
    // Runs the phase as the scene's solve does, then writes its view back.
    int Run(int phase) {
        app->solvePhase = phase;
        app->phaseRerun = 2;
        app->solveCancel = 0;
        return app->SolveScene();
    }
    // Every path, field of view and tracker position of the scene is a number.
    void ExpectAllFinite() {
        for (Pint o = 0; o < app->NObj(); o++)
            for (int f = 0; f < kHpFrames; f++) {
                const Transform T = app->GetObjTrans(o, f);
                for (int i = 0; i < 3; i++) {
                    ASSERT_TRUE(std::isfinite(T.t[i])) << o << " " << f;
                    for (int j = 0; j < 3; j++) ASSERT_TRUE(std::isfinite(T.r[i][j])) << o << " " << f;
                }
                double fov = 0;
                if (app->GetObjIsCamera(o) && app->GetObjFOV(o, f, fov)) {
                    ASSERT_TRUE(std::isfinite(fov)) << o;
                }
            }
        for (TkInt t = 0; t < app->TNTracker(); t++) {
            const Vector p = app->GetTrackerSolvePos(t);
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << t;
        }
    }
    std::string ObjectTrackers() {
        std::string out = "<TrkSelection>";
        for (int j = 0; j < app->NTracker(object); j++)
            out += "<Selected idval=\"" + std::to_string(app->GetTrackerID(app->Tracker(object, j))) + "\"/>";
        return out + "</TrkSelection>";
    }
    bool Said(const std::string& text) const {
        for (const auto& s : said)
            if (s.find(text) != std::string::npos) return true;
        return false;
    }

    TempDir dir;
    shotkit::ShotTruth truth;
    Pint left = -1, object = -1;
    std::vector<std::string> said;
};

std::string Doc(const std::string& phases, const std::string& connections = "") {
    return "<PhaseClipboard>" + phases + "<Connections>" + connections + "</Connections></PhaseClipboard>";
}
std::string IntPar(int pno, const char* v) {
    return "<Param pno=\"" + std::to_string(pno) + "\" type=\"3\" ival=\"" + v + "\"/>";
}
std::string DblPar(int pno, const char* v) {
    return "<Param pno=\"" + std::to_string(pno) + "\" type=\"4\" dval=\"" + v + "\"/>";
}
// Filler parameters so that a document's parameter numbers up to n - 1 count.
std::string Fillers(int from, int to) {
    std::string out;
    for (int i = from; i < to; i++) out += "<Param pno=\"" + std::to_string(i) + "\" type=\"0\"/>";
    return out;
}

// Each hostile document: what its numbers become on arrival (a value past a
// row's range its bound, one that is not a number the row's default), and a
// run of the
// pasted phase that ends (the sanitizer build runs it too) with every value
// of the scene still a number.
TEST_F(HostileParamsTest, PastedValuesAreBroughtIntoRangeAndTheRunStaysWithinTheShot) {
    struct Case {
        const char* name;
        int kind;
        std::string params;
        std::vector<std::pair<int, double>> want;  // parameter, value after the paste
        bool doubles;
    };
    const double deg = M_PI / 180;
    const std::vector<Case> cases = {
        // The range goes to the shot (the kind's own check after the table's).
        {"frame range",
         kHpFrameRange,
         IntPar(0, "-5") + IntPar(1, "2000000000"),
         {{0, 0}, {1, kHpFrames - 1}},
         false},
        {"frame range past int",
         kHpFrameRange,
         IntPar(0, "-2147483648") + IntPar(1, "2147483647"),
         {{0, 0}, {1, kHpFrames - 1}},
         false},
        // No check of its own: the table's range, and the run clips to the shot.
        {"stereo duplicate",
         kHpStereoDupl,
         Fillers(0, 1) + IntPar(1, "-2147483648") + IntPar(2, "2147483647"),
         {{1, 0}, {2, 2000000000}},
         false},
        {"moving path",
         kHpObjPath,
         Fillers(0, 1) + IntPar(1, "-7") + IntPar(2, "2147483647") + ObjectTrackers(),
         {{1, 0}, {2, 2000000000}},
         false},
        {"moving position",
         kHpObjPosition,
         IntPar(0, "-7") + IntPar(1, "2147483647") + ObjectTrackers(),
         {{0, 0}, {1, 2000000000}},
         false},
        {"flatten blends",
         kHpFlattenPath,
         IntPar(0, "0") + IntPar(1, "29") + IntPar(2, "2147483647") + IntPar(3, "-2147483648"),
         {{2, 100}, {3, 0}},
         false},
        {"linearize blends",
         kHpLinearPath,
         IntPar(0, "0") + IntPar(1, "29") + IntPar(2, "2147483647") + IntPar(3, "2147483647"),
         {{2, 100}, {3, 100}},
         false},
        {"transform nan",
         kHpTransformScene,
         Fillers(0, 1) + DblPar(1, "nan") + DblPar(2, "inf") + DblPar(3, "-1e308") + DblPar(4, "1e308") +
             DblPar(5, "-inf") + DblPar(6, "nan") + DblPar(7, "nan"),
         {{1, 0}, {2, 0}, {3, -1e10}, {4, 1e6 * deg}, {5, 0}, {6, 0}, {7, 1}},
         true},
        {"transform huge scale", kHpTransformScene, Fillers(0, 7) + DblPar(7, "1e308"), {{7, 1e6}}, true},
        {"transform tiny scale", kHpTransformScene, Fillers(0, 7) + DblPar(7, "-1e-300"), {{7, 1e-6}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        said.clear();
        const std::string phase = "<Phase kind=\"" + std::to_string(c.kind) + "\">" + c.params + "</Phase>";
        const int i = Paste(Doc(phase));
        std::unique_ptr<Phase> p(app->GetPhase(i));
        ASSERT_TRUE(p);
        for (const auto& [par, v] : c.want) {
            if (c.doubles) {
                EXPECT_NEAR(p->GetParD(par), v, std::fabs(v) * 1e-12) << par;
            } else {
                EXPECT_EQ(p->GetParI(par), int(v)) << par;
            }
        }
        Run(i);
        ExpectAllFinite();
        app->DeletePhase(i);
    }
}

// A pasted frame range feeding a solve: the solver sizes its per-frame
// arrays from the range the phase answers.
TEST_F(HostileParamsTest, PastedFrameRangeFeedsASolveOfTheShot) {
    const int range = Paste(Doc("<Phase kind=\"4\">" + IntPar(0, "-1000") + IntPar(1, "2000000000") +
                                    "</Phase><Phase kind=\"1\"/>",
                                "<Connect iphase=\"1\" input=\"0\" source=\"0\"/>")) -
                      1;
    ASSERT_EQ(app->GetPhaseKind(range), kHpFrameRange);
    ASSERT_EQ(app->GetPhaseKind(range + 1), kHpSolve);
    EXPECT_GE(Run(range + 1), 1);
    ExpectAllFinite();
}

// Values stored past the arrival checks (a script, a later change of the
// shot): the kinds clip or refuse at run time.
TEST_F(HostileParamsTest, KindsClipAndRefuseWhatTheirChecksDidNotSee) {
    {
        std::unique_ptr<Phase> p(app->GetPhase(app->NewPhase(kHpFrameRange)));
        for (const auto& [start, stop] : std::vector<std::pair<int, int>>{
                 {-5, INT_MAX}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {50, 10}, {3, 12}}) {
            p->SetParI(0, start);
            p->SetParI(1, stop);
            const ShInt s = truth.cameras[0].shot;
            const int a = p->GetShotStart(s), b = p->GetShotEnd(s);
            EXPECT_TRUE(a >= 0 && a <= b && b < kHpFrames) << start << " " << stop << ": " << a << " " << b;
            if (start == 3) {
                EXPECT_EQ(a * 100 + b, 312);
            }
            // The partner's shot gets the same range.
            EXPECT_EQ(p->GetShotEnd(truth.cameras[1].shot), b);
        }
    }
    {
        std::unique_ptr<Phase> p(app->GetPhase(app->NewPhase(kHpStereoDupl)));
        p->SetParI(1, INT_MIN);
        p->SetParI(2, INT_MAX);
        EXPECT_EQ(p->RunMyself(), 1);
        Transform R;
        EXPECT_EQ(p->GetObjSolveTrans(truth.cameras[1].object, kHpFrames - 1, R, nullptr), kKeySet);
    }
    for (int kind : {kHpObjPath, kHpObjPosition}) {
        const int i = app->NewPhase(kind);
        std::unique_ptr<Phase> p(app->GetPhase(i));
        for (int j = 0; j < app->NTracker(object); j++) p->SetParSelected(app->Tracker(object, j), 1);
        const int start = kind == kHpObjPath ? 1 : 0;
        p->SetParI(start, INT_MIN);
        p->SetParI(start + 1, INT_MAX);
        if (kind == kHpObjPath) {
            ObjMotAnlVarMet fit(static_cast<ObjMotAnlPhase*>(p.get()));
            EXPECT_EQ(fit.frameCount, kHpFrames);
        } else {
            MObjMatchVarMet fit(static_cast<MObjMatchPhase*>(p.get()));
            EXPECT_EQ(fit.frameCount, kHpFrames);
        }
        p->RunMyself();
    }
    {
        const int i = app->NewPhase(kHpTransformScene);
        std::unique_ptr<Phase> p(app->GetPhase(i));
        const double nan = std::numeric_limits<double>::quiet_NaN(),
                     inf = std::numeric_limits<double>::infinity();
        struct Bad {
            int par;
            double value;
        };
        for (const Bad& b : {Bad{7, nan}, Bad{7, 1e308}, Bad{7, 0}, Bad{7, -1}, Bad{1, nan}, Bad{2, -inf},
                             Bad{3, 1e300}, Bad{4, nan}, Bad{5, inf}, Bad{6, 1e300}}) {
            SCOPED_TRACE(b.par);
            p->SetParD(7, 1.0);
            for (int k = 1; k <= 6; k++) p->SetParD(k, 0.0);
            p->SetParD(b.par, b.value);
            said.clear();
            EXPECT_EQ(p->RunMyself(), 0);
            EXPECT_TRUE(Said("Transform Scene: a scale, position or angle outside its range"));
        }
        p->SetParD(7, 2.0);
        for (int k = 1; k <= 6; k++) p->SetParD(k, 0.0);
        EXPECT_EQ(p->RunMyself(), 1);
        Run(i);
        ExpectAllFinite();
    }
}

// A scene opened with values out of range has them brought back by the
// upgrade of its phases, before anything runs.
TEST_F(HostileParamsTest, OpenedSceneValuesAreBroughtIntoRange) {
    const int range = app->NewPhase(kHpFrameRange), xform = app->NewPhase(kHpTransformScene),
              blend = app->NewPhase(kHpFlattenPath);
    {
        std::unique_ptr<Phase> p(app->GetPhase(range));
        p->SetParI(0, -9);
        p->SetParI(1, INT_MAX);
        std::unique_ptr<Phase> q(app->GetPhase(xform));
        q->SetParD(7, std::numeric_limits<double>::quiet_NaN());
        q->SetParD(1, 1e300);
        std::unique_ptr<Phase> r(app->GetPhase(blend));
        r->SetParI(2, INT_MAX);
        r->AnimPar(5, 1e300);  // animated in place of the manual X distance
    }
    app->fileName = dir.file("hostile.cxi").c_str();
    ASSERT_EQ(app->PerformSave(0), 1);
    ASSERT_EQ(app->PerformOpen(dir.file("hostile.cxi").c_str(), 0), 1);
    std::unique_ptr<Phase> p(app->GetPhase(range)), q(app->GetPhase(xform)), r(app->GetPhase(blend));
    EXPECT_EQ(p->GetParI(0), 0);
    EXPECT_EQ(p->GetParI(1), kHpFrames - 1);
    EXPECT_EQ(q->GetParD(7), 1.0);
    EXPECT_EQ(q->GetParD(1), 1e10);
    EXPECT_EQ(r->GetParI(2), 100);
    EXPECT_EQ(r->GetParA(5, 3), 1e10);
}

// A script writes parameters past every arrival check. The path and field
// of view edits then met values that are not numbers (or whose blend
// overflows) and wrote them into the scene as a successful run; Set Path 1f
// now refuses, and the edits computed on read leave a frame they cannot
// compute as their input has it.
TEST_F(HostileParamsTest, PathAndFOVEditsWriteOnlyNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        int kind, par;
        double value;
        bool animated;
        double blend;  // keyed on frame 0
    };
    const std::vector<Case> cases = {
        {"set path x", kHpSetPath, 1, nan, false, 0},
        {"set path tilt", kHpSetPath, 4, inf, false, 0},
        {"set path z past its row", kHpSetPath, 3, -1e300, false, 0},
        {"animate path x", kHpAnimPath, 1, nan, true, 1},
        {"animate path pan", kHpAnimPath, 4, inf, true, 1},
        {"animate path blend", kHpAnimPath, 0, nan, true, 1},
        {"animate path overflow", kHpAnimPath, 3, 1e300, true, 1e300},
        {"animate fov", kHpAnimFOV, 1, nan, true, 1},
        {"animate fov blend", kHpAnimFOV, 0, -inf, true, 1},
        {"animate fov overflow", kHpAnimFOV, 1, 1e308, true, 1e300},
        {"animate distance", kHpAnimDist, 1, inf, true, 1},
        {"animate distance blend", kHpAnimDist, 0, nan, true, 1},
    };
    const Pint camera = truth.cameras[0].object;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int i = app->NewPhase(c.kind);
        std::unique_ptr<Phase> p(app->GetPhase(i));
        p->SetMainObj(c.kind == kHpAnimFOV ? camera : object);
        // The camera's field of view is a seed one: the blend applies there.
        if (c.kind == kHpAnimFOV) p->SetParI(2, 1);
        if (c.animated) {
            p->SetParA(0, 0, c.blend);
            p->SetParA(c.par, 10, c.value);
        } else {
            p->SetParD(c.par, c.value);
        }
        const Pint main = p->MainObj();
        const Transform before = app->GetObjTrans(main, 20);
        double fovBefore = 0, fovAfter = 0;
        app->GetObjFOV(camera, 20, fovBefore);
        said.clear();
        const int ran = Run(i);
        // The frame the edit could not compute is the input's.
        const Transform after = app->GetObjTrans(main, 20);
        for (int a = 0; a < 3; a++) {
            EXPECT_NEAR(after.t[a], before.t[a], 1e-9);
        }
        app->GetObjFOV(camera, 20, fovAfter);
        EXPECT_NEAR(fovAfter, fovBefore, 1e-12);
        if (c.kind == kHpSetPath) {
            EXPECT_EQ(ran, 0);
            EXPECT_TRUE(Said("Set Path 1f: a position or angle outside its range")) << said.size();
        }
        ExpectAllFinite();
        app->DeletePhase(i);
    }
}

// The same for the smoothing, blending and coordinate kinds: a stored
// number that is not one (or a wanted height no row allows) smoothed,
// blended, slid or turned every path and tracker into NaN and reported a
// success. The coordinate kinds and the blend now refuse before anything is
// written; the smoothing leaves a frame it cannot compute as it was.
TEST_F(HostileParamsTest, SmoothingBlendingAndCoordinateKindsWriteOnlyNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        int kind, par;
        double value;
        const char* refusal;  // null: the run succeeds
    };
    const std::vector<Case> cases = {
        {"filter strength", kHpFilter, 13, nan, nullptr},
        {"filter strength infinite", kHpFilter, 13, -inf, nullptr},
        {"blend factor", kHpBlend, 0, nan, "Blend Path: a blend factor that is not a number"},
        {"blend factor infinite", kHpBlend, 0, inf, "Blend Path: a blend factor that is not a number"},
        {"camera height", kHpCamHeight, 1, 1e300, "A wanted value outside its range"},
        {"tracker distance", kHpTkDistance, 0, nan, "A wanted value outside its range"},
        {"tracker distance infinite", kHpTkDistance, 0, inf, "A wanted value outside its range"},
        // A negative distance no row allows turned the scene inside out
        // through the origin (a scale of minus the factor): every point
        // behind every camera, reported a success.
        {"travel negative", kHpCamTravel, 2, -10, "A wanted value outside its range"},
        {"distance to tracker negative", kHpCamTkDis, 1, -10, "A wanted value outside its range"},
        {"tracker distance negative", kHpTkDistance, 0, -10, "A wanted value outside its range"},
        {"slide x", kHpSlide, 0, nan, "Slide Into Position: a wanted position that is not a number"},
        {"slide z", kHpSlide, 2, -inf, "Slide Into Position: a wanted position that is not a number"},
        {"heading", kHpHeading, 0, inf, "Set Heading: a heading that is not a number"},
        {"horizon roll", kHpHorizon, 1, nan, "Set Horizon: an adjustment that is not a number"},
        {"horizon direction", kHpHorizon, 3, inf, "Set Horizon: an adjustment that is not a number"},
    };
    const Pint camera = truth.cameras[0].object;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int i = app->NewPhase(c.kind);
        std::unique_ptr<Phase> p(app->GetPhase(i));
        p->SetMainObj(c.kind == kHpCamHeight || c.kind == kHpCamTravel ? camera : object);
        if (c.kind == kHpCamTkDis) p->SetParSelected(app->Tracker(camera, 0), 1);
        // Slide from the object's trackers; turn on two of the camera's.
        if (c.kind == kHpSlide)
            for (int j = 0; j < app->NTracker(object); j++) p->SetParSelected(app->Tracker(object, j), 1);
        if (c.kind == kHpHeading || c.kind == kHpHorizon || c.kind == kHpTkDistance) {
            p->SetParSelected(app->Tracker(camera, 0), 1);
            p->SetParSelected(app->Tracker(camera, 3), 1);
        }
        if (p->IsAnimPar(c.par)) {
            p->SetParA(c.par, 10, c.value);
        } else {
            p->SetParD(c.par, c.value);
        }
        said.clear();
        const int ran = Run(i);
        if (c.refusal) {
            EXPECT_EQ(ran, 0);
            EXPECT_TRUE(Said(c.refusal)) << (said.empty() ? "" : said.back());
        } else {
            EXPECT_EQ(ran, 1);
        }
        ExpectAllFinite();
        app->DeletePhase(i);
    }
}

}  // namespace
}  // namespace corvex::test
