// Pasting a phase clipboard document into a small shot-kit scene (a solved
// camera, a solved moving object, their trackers) that already holds phases:
// every value of the document is outside text. The pasted phases are then
// run as the scene's solve runs them, and what they wrote must be numbers;
// the whole is then undone, so the undo records of whatever was stored are
// exercised too.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/phases/phase.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "fuzz/fuzz_support.h"
#include "testsupport/synthetic_shot.h"

namespace {

// Each pasted phase runs with its inputs; a long chain would only repeat the
// same work, so a few suffice.
constexpr int kMaxRun = 4;

// Ten frames, a dozen points and a moving object, solved to the truth: small
// enough that a pasted Solve phase runs in a few milliseconds.
void BuildKit(CvxI& app) {
    corvex::shotkit::ShotKitOptions o;
    o.cameras[0].last = 9;
    o.points.count = 12;
    corvex::shotkit::MovingObject m;
    m.points = 5;
    o.objects.push_back(m);
    o.seedPath = true;
    corvex::shotkit::ShotTruth truth;
    if (!corvex::shotkit::BuildSyntheticShot(app, o, truth)) {
        app.NewScene();
        return;
    }
    auto solve = [&](Pint obj, const std::vector<Transform>& pose) {
        for (size_t f = 0; f < pose.size(); f++) app.SetObjSolveTrans(obj, int(f), pose[f], kKeySet, 0);
        app.CalcPathSpline(obj, 0, 1);
    };
    for (const auto& c : truth.cameras) solve(c.object, c.pose);
    for (const auto& ob : truth.objects) solve(ob.object, ob.pose);
    for (const auto& t : truth.trackers) app.SetTrackerSolvePos(t.tracker, t.pos, 1);
}

bool Finite(const Transform& T) {
    for (int i = 0; i < 3; i++) {
        if (!std::isfinite(T.t[i])) return false;
        for (int j = 0; j < 3; j++)
            if (!std::isfinite(T.r[i][j])) return false;
    }
    return true;
}

// Every path and tracker position of the scene is a number; a phase that
// writes anything else into the scene and says it ran is the fault sought.
void CheckFinite(CvxI& app) {
    for (Pint o = 0; o < app.NObj(); o++) {
        const ShInt s = app.GetObjShot(o);
        for (int f = 0, n = app.GetShotLength(s); f < n && f < 64; f++)
            if (!Finite(app.GetObjTrans(o, f))) __builtin_trap();
    }
    for (TkInt t = 0; t < app.TNTracker(); t++) {
        const Vector p = app.GetTrackerSolvePos(t);
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) __builtin_trap();
    }
}

void BuildScene(CvxI& app) {
    BuildKit(app);
    app.Begin();
    const int a = app.NewPhase(3), b = app.NewPhase(3);
    app.SetPhasePos(b, PoinT(10.2, 20));
    app.SetPhaseInputID(b, 0, app.GetPhaseID(a));
    app.SetPhaseInputID(b, 1, 12345);
    app.SetRootPhase(b);
    if (Phase* p = app.GetPhase(a)) {
        p->SetParI(0, 7);
        p->SetParD(1, 1.25);
        p->SetParS(2, "text & <more>");
        p->SetParO(3, 0);
        p->AnimPar(4, 2.5);
        p->SetParA(4, 9, -1.5);
        delete p;
    }
    app.Accept("Build");
}

void WriteSeeds(const corvex::fuzz::Seeds& seeds) {
    ResetPrefs(0);
    CvxI app(1);
    BuildScene(app);
    app.SetPhaseSel(0, 1);
    app.SetPhaseSel(1, 1);
    const std::string path = seeds.Folder() + "/two_phases.xml";
    app.CopyPhasesToFile(path.c_str(), 0);
    seeds.Add("connections_first.xml",
              "<PhaseClipboard><Connections><Connect iphase=\"1\" input=\"0\" source=\"0\"/></Connections>"
              "<Phase kind=\"3\"/><Phase kind=\"3\"/></PhaseClipboard>");
    // Values past their rows' ranges, as the reviews pasted them.
    seeds.Add("frame_range_solve.xml",
              "<PhaseClipboard><Phase kind=\"4\"><Param pno=\"0\" type=\"3\" ival=\"-5\"/>"
              "<Param pno=\"1\" type=\"3\" ival=\"2147483647\"/></Phase><Phase kind=\"1\"/>"
              "<Connections><Connect iphase=\"1\" input=\"0\" source=\"0\"/></Connections></PhaseClipboard>");
    seeds.Add("transform_nan.xml",
              "<PhaseClipboard><Phase kind=\"50\"><Param pno=\"0\" type=\"0\"/>"
              "<Param pno=\"1\" type=\"4\" dval=\"1e308\"/><Param pno=\"2\" type=\"4\" dval=\"nan\"/>"
              "<Param pno=\"3\" type=\"4\" dval=\"0\"/><Param pno=\"4\" type=\"4\" dval=\"0\"/>"
              "<Param pno=\"5\" type=\"4\" dval=\"0\"/><Param pno=\"6\" type=\"4\" dval=\"0\"/>"
              "<Param pno=\"7\" type=\"4\" dval=\"nan\"/></Phase><Connections/></PhaseClipboard>");
    seeds.Add("moving_path_range.xml",
              "<PhaseClipboard><Phase kind=\"27\"><Param pno=\"0\" type=\"3\" ival=\"1\"/>"
              "<Param pno=\"1\" type=\"3\" ival=\"-2147483648\"/>"
              "<Param pno=\"2\" type=\"3\" ival=\"2147483647\"/></Phase><Connections/></PhaseClipboard>");
    seeds.Add("flatten_blends.xml",
              "<PhaseClipboard><Phase kind=\"20\"><Param pno=\"0\" type=\"3\" ival=\"0\"/>"
              "<Param pno=\"1\" type=\"3\" ival=\"9\"/><Param pno=\"2\" type=\"3\" ival=\"2147483647\"/>"
              "<Param pno=\"3\" type=\"3\" ival=\"2147483647\"/></Phase><Connections/></PhaseClipboard>");
    seeds.Add(
        "declared.xml",
        "<?xml version=\"1.0\"?>\n<PhaseClipboard><Phase kind=\"3\" name=\"X\"><Param pno=\"0\" type=\"2\">"
        "<Key kno=\"0\" frame=\"3\" value=\"1\"/></Param><TrkSelection><Selected idval=\"1\"/>"
        "</TrkSelection></Phase><Connections/></PhaseClipboard>");
}

}  // namespace

CORVEX_FUZZ_SEEDS(WriteSeeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static corvex::fuzz::BytesFile file;
    corvex::fuzz::ResetPrefsOnce();
    CvxI app(1);
    BuildScene(app);
    PoinT at(1, 2);
    const int before = app.NPhase();
    app.PastePhasesFromFile(file.Set(data, size), at);
    app.LoopCheck();
    app.Accept("Paste");
    const int pasted = app.NPhase() - before;
    if (pasted > 0 && pasted <= kMaxRun) {
        app.Begin();
        for (int i = before; i < app.NPhase(); i++) {
            app.solvePhase = i;
            app.phaseRerun = 2;
            app.solveCancel = 0;
            app.SolveScene();
        }
        app.solvePhase = -1;
        app.Accept("Run");
        CheckFinite(app);
        app.UndoScene(0);
    }
    app.UndoScene(0);
    return 0;
}
