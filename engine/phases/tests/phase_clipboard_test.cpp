#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/phases/phase.h"
#include "engine/phases/phase_access.h"
#include "engine/phases/tests/phase_test_scene.h"
#include "engine/scene/key_accessor.h"
#include "engine/scenedb/node.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

class PhaseClipTest : public PhaseSceneTest {
protected:
    int Place(double x, double y) {
        const int i = NewPlainPhase();
        app->SetPhasePos(i, PoinT(x, y));
        return i;
    }
    void SelectOnly(std::initializer_list<int> phases) {
        app->ClearPhaseSel();
        for (int i : phases) app->SetPhaseSel(i, 1);
    }
    std::string Copy(std::initializer_list<int> phases) {
        SelectOnly(phases);
        const std::string path = dir.file("clip.xml");
        app->CopyPhasesToFile(path.c_str(), 0);
        return path;
    }
    int Paste(const std::string& path, PoinT at = PoinT(0, 0)) {
        return app->PastePhasesFromFile(path.c_str(), at);
    }
    int PasteText(const std::string& text, PoinT at = PoinT(0, 0)) {
        const std::string path = dir.file("paste.xml");
        WriteFile(path, text);
        return Paste(path, at);
    }
    std::string Name(int i) {
        RString s;
        app->GetPhaseName(i, s);
        return std::string(static_cast<const char*>(s));
    }

    TempDir dir;
};

// The document's elements, attribute order and value formats, read by
// Python's own XML parser, and well-formed for xmllint.
TEST_F(PhaseClipTest, DocumentLayoutAndCentre) {
    constexpr int kP = 60;
    const int p = Place(10, 10), q = Place(10.2, 20), r = Place(40, 40);
    app->SetPhaseInputID(q, 0, app->GetPhaseID(p));
    app->SetPhaseInputID(q, 1, app->GetPhaseID(r));
    app->SetPhaseNote(p, "a <note> & \"more\"");
    {
        auto ph = Get(p);
        // Past any parameter a kind's own table has, so the kind's own
        // parameters (written too) stay out of what is compared.
        ph->SetParI(kP, 7);
        ph->SetParD(kP + 1, 1.23456789);
        ph->SetParS(kP + 2, "text & <more>");
        ph->SetParO(kP + 3, moving);
        ph->AnimPar(kP + 4, 2.5);
        ph->SetParA(kP + 4, 9, -1.5);
        ph->SetParSelected(t1, 1);
    }
    RString names[5];
    for (int i = 0; i < 5; i++) Get(p)->GetParName(kP + i, names[i], 0);
    auto nm = [&](int i) { return std::string(static_cast<const char*>(names[i])); };
    const std::string path = Copy({p, q});
    std::string lint;
    EXPECT_EQ(RunCommand("xmllint --noout '" + path + "' 2>&1", &lint), 0) << lint;
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind("<PhaseClipboard>", 0), 0u) << "no declaration: " << text.substr(0, 40);

    const std::string got = RunPython(R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
print(root.tag, [c.tag for c in root])
for ph in root.findall('Phase'):
    print(list(ph.attrib.items()))
    pars = ph.findall('Param')
    print(' ', [int(par.attrib['pno']) for par in pars] == list(range(len(pars))), len(pars))
    for par in pars[60:]:
        print(' ', list(par.attrib.items()), [list(k.attrib.items()) for k in par])
    for sel in ph.findall('TrkSelection'):
        print(' sel', [s.attrib['idval'] for s in sel])
print([list(c.attrib.items()) for c in root.find('Connections')])
)",
                                      {path});
    RString kname;
    app->GetPhaseKindName(p, kname);
    const std::string obj = std::to_string(app->GetObjID(moving)),
                      trk = std::to_string(app->GetTrackerID(t1));
    const std::string k = std::string(static_cast<const char*>(kname));
    const std::string want =
        "PhaseClipboard ['Phase', 'Phase', 'Connections']\n"
        "[('phno', '0'), ('kind', '" +
        std::to_string(kKindPlain) + "'), ('kname', '" + k + "'), ('name', '" + Name(p) +
        "'), ('note', 'a <note> & \"more\"'), ('isRoot', '0'), ('px', '-0.1'), ('py', '-5'), ('sx', '2'), "
        "('sy', '1'), ('color', '8487555')]\n"
        "  True 65\n"
        "  [('pno', '60'), ('type', '3'), ('name', '" +
        nm(0) +
        "'), ('ival', '7')] []\n"
        "  [('pno', '61'), ('type', '4'), ('name', '" +
        nm(1) +
        "'), ('dval', '1.23457')] []\n"
        "  [('pno', '62'), ('type', '5'), ('name', '" +
        nm(2) +
        "'), ('sval', 'text & <more>')] []\n"
        "  [('pno', '63'), ('type', '32'), ('name', '" +
        nm(3) + "'), ('idval', '" + obj +
        "')] []\n"
        "  [('pno', '64'), ('type', '2'), ('name', '" +
        nm(4) +
        "')] [[('kno', '0'), ('frame', '0'), "
        "('value', '2.5'), ('keyt', '1')], [('kno', '1'), ('frame', '9'), ('value', '-1.5'), ('keyt', "
        "'1')]]\n"
        " sel ['" +
        trk +
        "']\n"
        "[('phno', '1'), ('kind', '" +
        std::to_string(kKindPlain) + "'), ('kname', '" + k + "'), ('name', '" + Name(q) +
        "'), ('note', ''), ('isRoot', '0'), ('px', '0.1'), ('py', '5'), ('sx', '2'), ('sy', '1'), "
        "('color', '8487555')]\n"
        "  True " +
        std::to_string(Get(q)->NPar()) +
        "\n"
        "[[('iphase', '1'), ('input', '0'), ('source', '0')], [('iphase', '1'), ('input', '1'), ('source', "
        "'-1')]]\n";
    EXPECT_EQ(got, want);
}

// Pasting recreates the phases under new ids around the paste point, selected
// exactly, fed among themselves as they were; a slot fed from outside the
// copy is there and unconnected.
TEST_F(PhaseClipTest, PasteRecreatesPhasesAndConnections) {
    const int p = Place(10, 10), q = Place(10.2, 20), r = Place(40, 40);
    app->SetPhaseInputID(q, 0, app->GetPhaseID(p));
    app->SetPhaseInputID(q, 1, app->GetPhaseID(r));
    {
        auto ph = Get(q);
        ph->SetParI(0, -3);
        ph->SetParD(1, 1.23456789);
        ph->SetParS(2, "words");
        ph->SetParO(3, moving);
        ph->SetParSelected(t0, 1);
        ph->SetParSelected(t2, 1);
    }
    app->SetPhaseColor(q, 255);
    app->SetPhaseSize(q, PoinT(3, 1.5));
    const std::string path = Copy({p, q});
    const int before = app->NPhase();
    ASSERT_EQ(Paste(path, PoinT(100, 50)), 1);
    ASSERT_EQ(app->NPhase(), before + 2);
    const int np = before, nq = before + 1;
    EXPECT_NE(app->GetPhaseID(np), app->GetPhaseID(p));
    EXPECT_EQ(app->NSelPhase(), 2);
    EXPECT_TRUE(app->IsPhaseSel(np) && app->IsPhaseSel(nq));
    EXPECT_NEAR(app->GetPhasePos(np).x, 99.9, 1e-12);
    EXPECT_NEAR(app->GetPhasePos(np).y, 45, 1e-12);
    EXPECT_NEAR(app->GetPhasePos(nq).x, 100.1, 1e-12);
    EXPECT_NEAR(app->GetPhasePos(nq).y, 55, 1e-12);
    EXPECT_EQ(app->GetPhaseSize(nq).x, 3);
    EXPECT_EQ(app->GetPhaseSize(nq).y, 1.5);
    EXPECT_EQ(app->GetPhaseColor(nq), 255);
    EXPECT_EQ(app->GetPhaseInputID(nq, 0), app->GetPhaseID(np));
    EXPECT_EQ(app->NPhaseInput(nq), 2);
    EXPECT_EQ(app->GetPhaseInputID(nq, 1), 0);
    auto ph = Get(nq);
    EXPECT_EQ(ph->GetParI(0), -3);
    EXPECT_EQ(ph->GetParD(1), 1.23457);  // six significant digits
    RString s;
    ph->GetParS(2, s);
    EXPECT_STREQ(s, "words");
    EXPECT_EQ(ph->GetParO(3), moving);
    ASSERT_EQ(ph->GetParNSelected(), 2);
    EXPECT_EQ(ph->GetParSelected(0), t0);
    EXPECT_EQ(ph->GetParSelected(1), t2);
    EXPECT_FALSE(app->HasPhaseBeenRun(nq));
}

TEST_F(PhaseClipTest, NamesAndRootAreNotTakenOver) {
    const int a = Place(0, 0), b = Place(1, 0);
    app->SetPhaseName(a, "Keep me");
    app->SetRootPhase(b);
    const std::string path = Copy({a, b});
    // A phase named like a pasted one, letter case aside, keeps the pasted
    // phase on its generated name; the scene's root stays.
    app->SetPhaseName(a, "keep ME");
    const int n = app->NPhase();
    ASSERT_EQ(Paste(path), 1);
    EXPECT_NE(Name(n), "Keep me");
    EXPECT_EQ(app->GetRootPhase(), b);
    // Into an empty scene both come across.
    while (app->NPhase() > 0) app->DeletePhase(0);
    ASSERT_EQ(Paste(path), 1);
    EXPECT_EQ(Name(0), "Keep me");
    EXPECT_EQ(app->GetRootPhase(), 1);
}

TEST_F(PhaseClipTest, EmptySelectionAndConnectionsFirst) {
    const int a = Place(0, 0);
    const std::string empty = Copy({});
    EXPECT_EQ(ReadFile(empty), "<PhaseClipboard>\n  <Connections/>\n</PhaseClipboard>\n");
    app->SetPhaseSel(a, 1);
    EXPECT_EQ(Paste(empty), 1);
    EXPECT_EQ(app->NSelPhase(), 0);
    EXPECT_EQ(app->NPhase(), 1);
    // Connections read before any phase exists connect nothing.
    const int n = app->NPhase();
    ASSERT_EQ(PasteText("<PhaseClipboard><Connections><Connect iphase=\"1\" input=\"0\" source=\"0\"/>"
                        "</Connections><Phase kind=\"3\"/><Phase kind=\"3\"/></PhaseClipboard>"),
              1);
    ASSERT_EQ(app->NPhase(), n + 2);
    EXPECT_EQ(app->GetPhaseInputID(n + 1, 0), 0);
}

// Outside text: what cannot be trusted is skipped, nothing crashes, and a
// file that is not a phase clipboard changes nothing.
TEST_F(PhaseClipTest, HostileDocuments) {
    const int a = Place(0, 0);
    app->SetPhaseSel(a, 1);
    for (const char* text :
         {"", "<Other/>", "<PhaseClipboard", "not xml at all", "<a><PhaseClipboard/></a>"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PasteText(text), 0);
        EXPECT_EQ(app->NPhase(), 1);
        EXPECT_EQ(app->NSelPhase(), 1);
    }
    EXPECT_EQ(Paste(dir.file("missing.xml")), 0);

    // Unknown kinds take a clipboard number but make nothing; numbers that do
    // not parse in full count as absent; counts that would grow a store past
    // what the document holds are skipped; a connection closing a loop is
    // refused; an id naming nothing here is left empty.
    const std::string doc =
        "<?xml version=\"1.0\"?>\n<PhaseClipboard>"
        "<Phase kind=\"999\"/>"
        "<Phase kind=\"3x\"/>"
        "<Phase kind=\"3\" px=\"1e999\" py=\"2z\" sx=\"\" color=\"99999999999\" isRoot=\"1\">"
        "<Param pno=\"2000000000\" type=\"3\" ival=\"5\"/>"
        "<Param pno=\"-1\" type=\"3\" ival=\"5\"/>"
        "<Param pno=\"0\" type=\"3\" ival=\"12abc\"/>"
        "<Param pno=\"1\" type=\"32\" idval=\"123456789\"/>"
        "<Param pno=\"2\" type=\"2\"><Key kno=\"2000000000\" frame=\"1\" value=\"1\"/></Param>"
        "<TrkSelection><Selected idval=\"77\"/><Selected/></TrkSelection>"
        "</Phase>"
        "<Phase kind=\"3\"/>"
        "<Connections>"
        "<Connect iphase=\"2\" input=\"0\" source=\"3\"/>"
        "<Connect iphase=\"3\" input=\"0\" source=\"2\"/>"
        "<Connect iphase=\"2\" input=\"2000000000\" source=\"3\"/>"
        "<Connect iphase=\"-1\" input=\"0\" source=\"3\"/>"
        "<Connect iphase=\"0\" input=\"0\" source=\"3\"/>"
        "<Connect iphase=\"3\" input=\"1\" source=\"9\"/>"
        "</Connections></PhaseClipboard>";
    ASSERT_EQ(PasteText(doc), 1);
    ASSERT_EQ(app->NPhase(), 3);
    const int x = 1, y = 2;
    EXPECT_EQ(app->GetPhasePos(x).x, 0);
    EXPECT_EQ(app->GetPhasePos(x).y, 0);
    EXPECT_EQ(app->GetPhaseSize(x).x, 2);
    EXPECT_EQ(app->GetRootPhase(), x);
    EXPECT_LT(app->GetCount(kClassPhase, x), kPhaseParamBase + 1000);  // not grown to the number
    EXPECT_EQ(app->GetRUID(kClassPhase, x, kPhaseParamBase + 1), 0);
    EXPECT_EQ(app->GetCount(kClassPhase, x, kPhTrackers), 0);
    EXPECT_EQ(app->GetPhaseInputID(x, 0), app->GetPhaseID(y));
    EXPECT_EQ(app->GetPhaseInputID(y, 0), 0);  // would close a loop
    EXPECT_EQ(app->NPhaseInput(x), 1);
    EXPECT_EQ(app->LoopCheck(), 0);
}

// An id that names a tracker of this scene keeps referring to it.
TEST_F(PhaseClipTest, IdParametersKeepTheirTracker) {
    const int a = Place(0, 0);
    Get(a)->SetParT(0, t2);
    const std::string path = Copy({a});
    ASSERT_EQ(Paste(path), 1);
    EXPECT_EQ(Get(1)->GetParT(0), t2);
}

// The copy reads back through the user folder; the library keeps no
// clipboard text, so pasting from it pastes nothing.
TEST_F(PhaseClipTest, ClipboardFormsGoThroughTheUserFolder) {
    const int a = Place(3, 4);
    app->ClearPhaseSel();
    app->SetPhaseSel(a, 1);
    app->CopyPhasesToClipboard();
    const std::string file = UserFolder() + "/phaseclip.xml";
    EXPECT_NE(ReadFile(file).find("<Phase phno=\"0\" kind=\"" + std::to_string(kKindPlain) + "\""),
              std::string::npos)
        << ReadFile(file);
    PoinT at(0, 0);
    EXPECT_EQ(app->PastePhasesFromClipboard(at), 0);
    EXPECT_EQ(app->NPhase(), 1);
    ASSERT_EQ(Paste(file), 1);
    EXPECT_EQ(app->NPhase(), 2);
}

// A paste inside the caller's transaction is one undo step.
TEST_F(PhaseClipTest, PasteUndoesWhole) {
    const int a = Place(0, 0), b = Place(1, 1);
    app->SetPhaseInputID(b, 0, app->GetPhaseID(a));
    const std::string path = Copy({a, b});
    app->Accept("Before");
    const std::string before = Dump();
    ASSERT_EQ(Paste(path), 1);
    app->Accept("Paste phases");
    EXPECT_EQ(app->NPhase(), 4);
    app->UndoScene(1);
    EXPECT_EQ(Dump(), before);
}

}  // namespace
}  // namespace corvex::test

namespace corvex::test {
namespace {

// Three connected phases of a kind with animated parameters: keys come back
// in the pasted phases' key lists, with everything else, under new ids.
TEST_F(PhaseClipTest, ThreeConnectedPhasesWithKeys) {
    constexpr int kStereoValues = 34;
    int ids[3];
    for (int k = 0; k < 3; k++) {
        ids[k] = app->NewPhase(kStereoValues);
        app->SetPhasePos(ids[k], PoinT(k, 2 * k));
        if (k > 0) app->SetPhaseInputID(ids[k], 0, app->GetPhaseID(ids[k - 1]));
        auto p = Get(ids[k]);
        p->SetParA(0, 5, 0.07 + k);
        p->SetParA(0, 9, 0.08);
        p->SetParI(1, 0);
        p->SetParSelected(t0, 1);
    }
    const std::string path = Copy({ids[0], ids[1], ids[2]});
    const int n = app->NPhase();
    ASSERT_EQ(Paste(path, PoinT(10, 10)), 1);
    ASSERT_EQ(app->NPhase(), n + 3);
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        auto p = Get(n + k), was = Get(ids[k]);
        EXPECT_EQ(p->GetKind(), kStereoValues);
        EXPECT_TRUE(p->IsAnimPar(0));
        for (int f : {0, 5, 7, 9}) {
            EXPECT_EQ(p->IsKeyParA(0, f), was->IsKeyParA(0, f)) << f;
            EXPECT_DOUBLE_EQ(p->GetParA(0, f), was->GetParA(0, f)) << f;
        }
        EXPECT_EQ(p->GetParI(1), 0);
        EXPECT_EQ(p->GetParA(12, 3), 1.0);
        EXPECT_EQ(p->GetParSelected(0), t0);
        if (k > 0) {
            EXPECT_EQ(app->GetPhaseInputID(n + k, 0), app->GetPhaseID(n + k - 1));
        }
        EXPECT_EQ(app->GetPhaseInputID(n, 0), 0);
    }
}

}  // namespace
}  // namespace corvex::test
