// The XML node binding (trees built by scripts, written, checked by xmllint
// and Python's xml.etree, read back) and the colour-curve bindings against
// the shot's curve accessors.

#include "engine/bindings/xml_kurve_bindings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/bindings/tests/script_scene_test.h"
#include "engine/scene/color_curves.h"
#include "testsupport/refused_reallocs.h"
#include "testsupport/testsupport.h"

namespace corvex::test {
namespace {

// A script building top and a chain of n nodes under it, each the child of
// the one before twice over; at is the last.
std::string SharedChain(int n) {
    return "top = Scene.EmptyXMLNode()\n"
           "top.tag = \"top\"\n"
           "at = top\n"
           "for (i = 0; i < " +
           std::to_string(n) +
           "; i++)\n"
           "  next = Scene.EmptyXMLNode()\n"
           "  next.tag = \"e\"\n"
           "  at.AddChild(next)\n"
           "  at.AddChild(next)\n"
           "  at = next\n"
           "end\n";
}

class XMLKurveTest : public test::ScriptSceneTest {
protected:
    // The run's own errors: the interpreter keeps counting across runs, and
    // a run after an error would stop at its first statement.
    ScriptRun Run(const std::string& text) {
        fz->errorCount = 0;
        ScriptRun r = RunScript(fz, text);
        EXPECT_TRUE(r.parsed) << text;
        return r;
    }
    FzlRef* Var(const char* name) { return fz->Find(name)->Eval(); }
    std::string Text(const char* name) {
        FzlRef* v = Var(name);
        if (!v) return "(none)";
        RString s;
        v->Str(s);
        return static_cast<const char*>(s);
    }
    double Num(const char* name) {
        FzlRef* v = Var(name);
        return v ? v->Dbl() : -12345;
    }
    static std::string Quote(const std::string& s) { return "\"" + s + "\""; }

};

TEST_F(XMLKurveTest, TreesWrittenPassXmllintAndReadBackInPython) {
    const std::string path = UserFolder() + "/tree.xml";
    const ScriptRun r =
        Run("root = Scene.EmptyXMLNode()\n"
            "root.tag = \"scene\"\n"
            "root.AddAttrib(\"name\", \"a <b> & \\\"c\\\"\")\n"
            "root.AddAttrib(\"cam\", \"attr\")\n"
            "cam = root.AddChild(\"cam\", \"child text\")\n"
            "cam.AddAttrib(\"fov\", 45.5)\n"
            "root.InsertAttrib(1, \"first\", \"1\")\n"
            "lens = cam.AddChild(\"lens\", \"\")\n"
            "lens.AddAttrib(\"k1\", \"0.25\")\n"
            "extra = Scene.EmptyXMLNode()\n"
            "extra.tag = \"extra\"\n"
            "root.InsertChild(root.NChild() + 1, extra)\n"
            "root.InsertChild(1, Scene.EmptyXMLNode())\n"
            "h = root.Child(1)\n"
            "h.tag = \"head\"\n"
            "h.AddAttrib(\"x\", \"y\")\n"
            "root.AddAttrib(\"gone\", \"1\")\n"
            "root.DeleteAttrib(root.FindAttrib(\"gone\"))\n"
            "w = root.WriteFile(" +
            Quote(path) +
            ")\n"
            "byName = root.cam\n"
            "c2 = root.Child(2)\n"
            "child = c2.tag\n"
            "n = root.NAttrib() * 100 + root.NChild()\n"
            "fa = root.FindAttrib(\"nope\") + root.FindChild(\"nope\")\n"
            "fc = root.FindChild(\"extra\")\n"
            "an = (root.AttribName(1) \"=\" root.AttribValue(1))\n"
            "cn = root.ChildName(3)\n");
    EXPECT_EQ(r.errorCount, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(Num("w"), 1);
    EXPECT_EQ(Text("byName"), "attr") << "attributes are found before children";
    EXPECT_EQ(Text("child"), "cam");
    EXPECT_EQ(Num("n"), 303);
    EXPECT_EQ(Num("fa"), 0);
    EXPECT_EQ(Num("fc"), 3);
    EXPECT_EQ(Text("an"), "first=1");
    EXPECT_EQ(Text("cn"), "extra");
    ASSERT_EQ(RunCommand("xmllint --noout " + path + " 2>&1"), 0) << ReadFile(path);
    const std::string py = RunPython(R"py(
import sys, xml.etree.ElementTree as ET
def show(e, d=0):
    print("  " * d + e.tag + " " + repr(sorted(e.attrib.items())) + " " + repr((e.text or "").strip()))
    for c in e: show(c, d + 1)
show(ET.parse(sys.argv[1]).getroot())
)py",
                                     {path});
    EXPECT_EQ(py,
              "scene [('cam', 'attr'), ('first', '1'), ('name', 'a <b> & \"c\"')] ''\n"
              "  head [('x', 'y')] ''\n"
              "  cam [('fov', '45.5')] 'child text'\n"
              "    lens [('k1', '0.25')] ''\n"
              "  extra [] ''\n");
    // Read back through the scene function, the same tree.
    const ScriptRun back = Run("t = Scene.ReadXMLFile(" + Quote(path) +
                               ")\n"
                               "tag = t.tag\n"
                               // t.cam is the attribute; the child is found by position.
                               "cm = t.Child(t.FindChild(\"cam\"))\n"
                               "k1 = cm.lens.k1\n"
                               "nm = t.name\n"
                               "nc = t.NChild()\n");
    EXPECT_EQ(back.errorCount, 0);
    EXPECT_EQ(Text("tag"), "scene");
    EXPECT_EQ(Text("k1"), "0.25");
    EXPECT_EQ(Text("nm"), "a <b> & \"c\"");
    EXPECT_EQ(Num("nc"), 3);
}

TEST_F(XMLKurveTest, ClonesAreIndependentChildrenAreNot) {
    const ScriptRun r =
        Run("a = Scene.EmptyXMLNode()\n"
            "a.tag = \"a\"\n"
            "c = a.AddChild(\"kid\", \"v\")\n"
            "b = a.Clone()\n"
            "b.tag = \"b\"\n"
            "bc = b.Child(1)\n"
            "bc.tag = \"other\"\n"
            "ac = a.Child(1)\n"
            "ac.tag = \"renamed\"\n"
            "same = (c == a.Child(1))\n"
            "differ = (b == a)\n"
            "ta = (a.tag \" \" a.ChildName(1) \" \" c.tag)\n"
            "tb = (b.tag \" \" b.ChildName(1))\n");
    EXPECT_EQ(r.errorCount, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(Text("ta"), "a renamed renamed");
    EXPECT_EQ(Text("tb"), "b other");
    EXPECT_EQ(Num("same"), 1);
    EXPECT_EQ(Num("differ"), 0);
    char buf[kFzlNameSize];
    Var("a")->Name(buf, sizeof buf);
    EXPECT_STREQ(buf, "CvxXMLNode a");
}

TEST_F(XMLKurveTest, AssignmentsAndOutOfRangePositions) {
    const ScriptRun r =
        Run("a = Scene.EmptyXMLNode()\n"
            "a.AddAttrib(\"k\", \"1\")\n"
            "kid = a.AddChild(\"kid\", \"\")\n"
            "a.k = 2\n"
            "a.value = \"text\"\n"
            "a.doctype = \"DOCTYPE x\"\n"
            "n = Scene.EmptyXMLNode()\n"
            "n.tag = \"new\"\n"
            "a.kid = n\n"
            "k = a.k\n"
            "kidTag = a.ChildName(1)\n"
            "v = (a.value \"|\" a.doctype)\n");
    EXPECT_EQ(r.errorCount, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(Text("k"), "2");
    EXPECT_EQ(Text("kidTag"), "new");
    EXPECT_EQ(Text("v"), "text|DOCTYPE x");
    const char* const faults[] = {
        "a.unknown = 5",      "a.AttribName(0)",
        "a.AttribValue(2)",   "a.SetAttribName(3, \"x\")",
        "a.DeleteAttrib(-1)", "a.InsertAttrib(3, \"x\", \"y\")",
        "a.Child(2)",         "a.DeleteChild(0)",
        "a.SetChild(2, n)",   "a.InsertChild(3, n)",
        "a.AddChild(a)",      "n.AddChild(a)",
    };
    for (const char* f : faults) {
        const ScriptRun bad = Run(f);
        EXPECT_GE(bad.errorCount, 1) << f;
    }
    // Nothing changed: one attribute, one child, and n (a's child) was not
    // given a, its own parent.
    const ScriptRun after =
        Run("na = a.NAttrib() nc = a.NChild() nn = n.NChild() u = a.FindAttrib(\"unknown\")\n");
    EXPECT_EQ(Num("na"), 1);
    EXPECT_EQ(Num("nc"), 1);
    EXPECT_EQ(Num("u"), 0);
    EXPECT_EQ(Num("nn"), 0);
    // ChildName needs a number.
    const ScriptRun notNumber = Run("x = a.ChildName(\"1\")\n");
    ASSERT_EQ(notNumber.messages.size(), 1u);
    EXPECT_NE(notNumber.messages[0].find("Call, but not a function"), std::string::npos);
}

// A script nests nodes one call at a time, far deeper than the stack goes:
// the tree is copied and let go without a crash, and writing it, which
// would make a file the reader refuses, writes nothing.
TEST_F(XMLKurveTest, ATreeNestedDeeperThanTheStackIsClonedReleasedAndNotWritten) {
    const std::string path = UserFolder() + "/deep.xml";
    const ScriptRun r =
        Run("root = Scene.EmptyXMLNode()\n"
            "root.tag = \"deep\"\n"
            "at = root\n"
            "for (i = 0; i < 1000000; i++) at = at.AddChild(\"e\", \"\") end\n"
            "at.tag = \"leaf\"\n"
            "copy = root.Clone()\n"
            "w = root.WriteFile(" +
            Quote(path) +
            ")\n"
            "root = 0\n"
            "at = 0\n"
            "kept = copy.tag\n"
            "copy = 0\n");
    EXPECT_EQ(r.errorCount, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(Num("w"), 0);
    EXPECT_EQ(Text("kept"), "deep");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A script may hang one node under several parents. A chain of such nodes,
// each the child of the one before twice over, has 2^n paths down it: the
// check that a node placed does not hold its new parent must meet each node
// once, not once a path, or one call takes years. Its work is counted: a
// few visits a node of the chain, where a walk of every path makes 2^n.
TEST_F(XMLKurveTest, PlacingANodeUnderAChainOfSharedNodesIsChecked) {
    constexpr int kChain = 24;
    constexpr uint64_t kBound = 8 * (kChain + 1);
    uint64_t from = XMLPlacementVisits();
    const ScriptRun r = Run(SharedChain(kChain) +
                            "other = Scene.EmptyXMLNode()\n"
                            "other.tag = \"other\"\n"
                            "other.AddChild(top)\n"
                            "placed = other.NChild()\n");
    EXPECT_EQ(r.errorCount, 0) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(Num("placed"), 1);
    EXPECT_LE(XMLPlacementVisits() - from, kBound);
    // The bottom of the chain may not take the top, which holds it, by any way in.
    for (const char* f : {"at.AddChild(top)", "at.InsertChild(1, top)",
                          "n2 = Scene.EmptyXMLNode()\nat.AddChild(n2)\nat.SetChild(1, top)"}) {
        from = XMLPlacementVisits();
        const ScriptRun bad = Run(f);
        EXPECT_GE(bad.errorCount, 1) << f;
        const uint64_t visits = XMLPlacementVisits() - from;
        EXPECT_GT(visits, uint64_t(kChain)) << f;
        EXPECT_LE(visits, kBound) << f;
    }
    const ScriptRun after = Run("leaf = at.NChild()\n");
    EXPECT_EQ(Num("leaf"), 1);
}

// A copy that runs out of memory is a script error, not part of the tree:
// the node's many children need the one large list of the run.
TEST_F(XMLKurveTest, ACloneWithoutMemoryIsAnError) {
    RunClean(
        "top = Scene.EmptyXMLNode()\n"
        "top.tag = \"top\"\n"
        "for (i = 0; i < 3000; i++)\n"
        "  next = Scene.EmptyXMLNode()\n"
        "  next.tag = \"e\"\n"
        "  top.AddChild(next)\n"
        "end\n"
        "copied = 0\n");
    ScriptRun r;
    int refused;
    {
        corvex::test::RefusedReallocs shortOfMemory(16384);
        r = Run("copy = top.Clone()\ncopied = copy.NChild()\n");
        refused = shortOfMemory.Refused();
    }
    ASSERT_GT(refused, 0);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].find("Out of memory copying an XML tree"), std::string::npos) << r.messages[0];
    EXPECT_EQ(Num("copied"), 0);
    RunClean("copy = top.Clone()\ncopied = copy.NChild()\n");
    EXPECT_EQ(Num("copied"), 3000);
}

// A copy and a file are deep: a node shared by several parents appears
// once under each. A chain of n nodes each the child of the one before
// twice over holds 2^n paths, and its Clone or WriteFile worked for years.
// Within the bound the copy is deep; past it both calls fail with an error
// and change nothing.
TEST_F(XMLKurveTest, CopiesOfSharedNodesAreDeepAndBounded) {
    const std::string path = UserFolder() + "/shared.xml";
    // Three levels: 1 + 2 + 4 + 8 nodes in the copy and in the file.
    const ScriptRun small = Run(SharedChain(3) +
                                "copy = top.Clone()\n"
                                "at.tag = \"leaf\"\n"
                                "leafs = 0\n"
                                "for (i = 1; i <= 2; i++) for (j = 1; j <= 2; j++) for (k = 1; k <= 2; k++)\n"
                                "  c = copy.Child(i)\n"
                                "  c = c.Child(j)\n"
                                "  c = c.Child(k)\n"
                                "  leafs = leafs + (c.tag == \"e\") * (c.NChild() == 0)\n"
                                "end end end\n"
                                "first = copy.Child(1)\n"
                                "second = copy.Child(2)\n"
                                "apart = (first == second)\n"
                                "w = top.WriteFile(" +
                                Quote(path) + ")\n");
    EXPECT_EQ(small.errorCount, 0) << (small.messages.empty() ? "" : small.messages[0]);
    EXPECT_EQ(Num("leafs"), 8);
    EXPECT_EQ(Num("apart"), 0);
    EXPECT_EQ(Num("w"), 1);
    const std::string file = ReadFile(path);
    size_t leaves = 0;
    for (size_t at = file.find("<leaf/>"); at != std::string::npos; at = file.find("<leaf/>", at + 1))
        leaves++;
    EXPECT_EQ(leaves, 8u) << file;
    std::filesystem::remove(path);

    // The run stops at the error: one call a run.
    const ScriptRun copy = Run(SharedChain(60) + "copy = top.Clone()\n");
    ASSERT_EQ(copy.messages.size(), 1u);
    EXPECT_NE(copy.messages[0].find("XML tree too large to copy: its 61 nodes, shared by several parents, "
                                    "would make more than 1000000"),
              std::string::npos)
        << copy.messages[0];
    const ScriptRun write = Run("w = top.WriteFile(" + Quote(path) + ")\n");
    ASSERT_EQ(write.messages.size(), 1u);
    EXPECT_NE(write.messages[0].find("XML tree too large to write"), std::string::npos) << write.messages[0];
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(XMLKurveTest, ClipXMLIsTheInstancesTree) {
    const ScriptRun r =
        Run("c = Scene.clipXML\n"
            "c.tag = \"clip\"\n"
            "n = Scene.EmptyXMLNode()\n"
            "n.tag = \"replaced\"\n"
            "Scene.clipXML = n\n"
            "t = Scene.clipXML.tag\n");
    EXPECT_EQ(r.errorCount, 0) << (r.messages.empty() ? "" : r.messages[0]);
    ASSERT_NE(app->xmlState, nullptr);
    EXPECT_EQ(Text("t"), "replaced");
    EXPECT_STREQ(app->xmlState->name, "replaced");
}

TEST_F(XMLKurveTest, ColourCurvesAgainstTheAccessors) {
    ASSERT_GE(app->GetSafeCount(kClassShot), 1);
    StoreThrough(fz->Find("kl"), new CvxKurveListThing(fz, 0, 0));
    // The language has no point literal: the point comes in a variable.
    StoreThrough(fz->Find("pt"), NewFzlPoint(fz, PoinT(0.5, 0.25), 0));
    ColorCurveAccess& curves = *app;
    const ScriptRun r =
        Run("frame = 3\n"
            "n = #kl\n"
            "k = kl[2]\n"
            "k.Reset()\n"
            "d0 = k.isAtDefaults()\n"
            "n0 = k.NCP()\n"
            "k.InsertCP(2)\n"
            "k.SetCP(2, pt)\n"
            "k.SetCornerType(2, 1)\n"
            "k.SetKeyType(2, 2)\n"
            "d1 = k.isAtDefaults()\n"
            "n1 = k.NCP() * 10 + k.isKeyed()\n"
            "cp = k.CP(2)\n"
            "keyed = k.isCPKeyed(2)\n"
            "corner = k.CornerType(2)\n"
            "keyType = k.KeyType(2)\n");
    EXPECT_EQ(r.errorCount, 0) << (r.messages.empty() ? "" : r.messages[0]);
    double uv[2] = {};
    Var("cp")->Components(uv);
    const PoinT want = curves.GetShotPreKurveCP(0, 1, 1, 3);
    EXPECT_EQ(uv[0], 0.5);
    EXPECT_EQ(uv[1], 0.25);
    EXPECT_EQ(uv[0], want.x);
    EXPECT_EQ(uv[1], want.y);
    EXPECT_EQ(Num("keyType"), curves.GetShotPreKurveCPKeyType(0, 1, 1, 3));
    EXPECT_EQ(Num("keyType"), 2);
    const ScriptRun r2 =
        Run("k.CopyTo(4)\n"
            "k.CopyTo(1)\n"
            "k4 = kl[5].NCP()\n"
            "kl[3].CopyFrom(1)\n"
            "k2 = kl[3].NCP()\n"
            "k.DeleteCPKey(2, 0)\n"
            "keyedAfter = k.isCPKeyed(2)\n"
            "k.DeleteCP(2)\n"
            "n2 = k.NCP()\n"
            "none = k.CP(1, 2)\n"
            "none2 = k.Unknown()\n");
    EXPECT_EQ(r2.errorCount, 0) << (r2.messages.empty() ? "" : r2.messages[0]);
    EXPECT_EQ(Num("n"), 5);
    EXPECT_EQ(Num("d0"), 1);
    EXPECT_EQ(Num("n0"), 2);
    EXPECT_EQ(Num("d1"), 0);
    EXPECT_EQ(Num("n1"), 33);
    EXPECT_EQ(Num("keyed"), 1);
    EXPECT_EQ(Num("corner"), 1);
    EXPECT_EQ(Num("k4"), 3);
    EXPECT_EQ(Num("k2"), 3) << "channel 2 got channel 1's three points";
    EXPECT_EQ(Num("keyedAfter"), 0);
    EXPECT_EQ(Num("n2"), 2);
    EXPECT_EQ(curves.GetShotPreKurveNCP(0, 1), 2);
    EXPECT_EQ(Var("none"), nullptr);
    EXPECT_EQ(Var("none2"), nullptr);

    // Out of range: an error each, and the curves stay as they were.
    const int before[5] = {curves.GetShotPreKurveNCP(0, 0), curves.GetShotPreKurveNCP(0, 1),
                           curves.GetShotPreKurveNCP(0, 2), curves.GetShotPreKurveNCP(0, 3),
                           curves.GetShotPreKurveNCP(0, 4)};
    const char* const faults[] = {
        "x = kl[6]",   "x = kl[0]",   "k.InsertCP(4)",  "k.InsertCP(0)",  "k.DeleteCP(3)",
        "x = k.CP(0)", "k.CopyTo(5)", "k.CopyFrom(-1)", "k.SetCP(9, pt)", "k.SetCornerType(0, 1)"};
    for (const char* f : faults) {
        const ScriptRun bad = Run(f);
        EXPECT_EQ(bad.errorCount, 1) << f;
    }
    const ScriptRun six = Run("x = kl[6]");
    ASSERT_EQ(six.messages.size(), 1u);
    EXPECT_NE(six.messages[0].find("kurve index out of range"), std::string::npos);
    for (int c = 0; c < 5; ++c) EXPECT_EQ(curves.GetShotPreKurveNCP(0, c), before[c]) << c;
    // Copying onto itself changes nothing.
    const ScriptRun self = Run("k.CopyTo(1) s = k.NCP()");
    EXPECT_EQ(self.errorCount, 0);
    EXPECT_EQ(Num("s"), 2);
    char buf[kFzlNameSize];
    Var("k")->Name(buf, sizeof buf);
    EXPECT_STREQ(buf, "CvxKurve 0.2");
}

}  // namespace
}  // namespace corvex::test
