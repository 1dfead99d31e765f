// Pasting a phase clipboard document into a scene with phases, objects and a
// tracker: every value of the document is outside text. The paste is then
// undone, so the undo records of whatever it stored are exercised too.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/phases/phase.h"
#include "engine/prefs/prefs.h"
#include "engine/scenedb/cvxi.h"
#include "fuzz/fuzz_support.h"

namespace {

void BuildScene(CvxI& app) {
    app.NewScene();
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
    static bool ready = [] {
        ResetPrefs(0);
        return true;
    }();
    (void)ready;
    CvxI app(1);
    BuildScene(app);
    PoinT at(1, 2);
    app.PastePhasesFromFile(file.Set(data, size), at);
    app.LoopCheck();
    app.Accept("Paste");
    app.UndoScene(0);
    return 0;
}
