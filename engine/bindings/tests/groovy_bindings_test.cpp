// The grid-analysis value of scripts: made by an object, shared by its
// clones, its own numbers, and calls passed to the lens-calibration tool.

#include "engine/bindings/groovy_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/bindings/tests/script_scene_test.h"
#include "engine/lens/groovy.h"
#include "engine/lens/strait.h"

namespace groovy_bindings_test {
namespace {

using namespace corvex;

class GroovyBindingTest : public test::ScriptSceneTest {
protected:
    void BuildScene() override { BuildShot(ShotOf(9, 12)); }
};

TEST_F(GroovyBindingTest, ObjectMakesAnAnalysisWithItsOwnNumbers) {
    test::ScriptRun r =
        Run("G = Obj[1].Groovy()\nm0 = G.mintrackers\na0 = G.gridaspadj\nG.mintrackers = 12.4\n"
            "G.gridaspadj = 1.25\nm = G.mintrackers\na = G.gridaspadj\nG.GetTrackers()\nG.SavePath()\n"
            "G.RemoveRolling(0)\n");
    ASSERT_TRUE(r.parsed);
    EXPECT_EQ(r.errorCount, 0) << (r.messages.empty() ? "" : r.messages.front());
    EXPECT_EQ(Num("m0"), 10);
    EXPECT_EQ(Num("a0"), 1);
    EXPECT_EQ(Num("m"), 12);
    EXPECT_EQ(Num("a"), 1.25);

    r = Run("G = Obj[1].Groovy()\nx = G.nosuchthing\n");
    EXPECT_GE(r.errorCount, 1) << "an unknown name is the tool's error";
    // Frames far outside the analysis never reach the grid fit's arrays.
    r = Run("G = Obj[1].Groovy()\ne0 = G.FrameErr(3)\n");
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].find("no lens model"), std::string::npos) << "the tool refuses without a lens";

    // Calls and names the binding does not know reach the tool; frames far
    // outside the analysis never reach the grid fit's arrays.
    r =
        Run("G = Obj[1].Groovy()\nG.SetLensType(1, 0)\nt = G.lenstype\nG.GetTrackers()\nG.SetErrors()\n"
            "e = G.FrameErr(100000)\nf = G.FrameErr(-5)\ng = G.FrameErr(3)\n");
    ASSERT_TRUE(r.parsed);
    EXPECT_EQ(r.errorCount, 0) << (r.messages.empty() ? "" : r.messages.front());
    EXPECT_EQ(Num("t"), 1);
    EXPECT_EQ(Num("e"), 0);
    EXPECT_EQ(Num("f"), 0);
    EXPECT_GE(Num("g"), 0);
}

// The lens tool's whole-number settings take any finite script number: past
// the int range they hold its ends (the plain conversion there is undefined,
// and made 1e308 the lowest int).
TEST_F(GroovyBindingTest, LensToolWholeNumbersPastTheIntRangeHoldItsEnds) {
    const struct {
        const char* value;
        double iter;
    } cases[] = {{"1e308", 2147483647}, {"-1e308", -2147483648.0}, {"-7.9", -7}};
    for (const auto& c : cases) {
        RunClean(std::string("G = Obj[1].Groovy()\nG.iter = ") + c.value + "\nG.refFrame = " + c.value +
                 "\nG.doLens = " + c.value + "\nG.overrangeOK = " + c.value + "\ni = G.iter\n");
        EXPECT_EQ(Num("i"), c.iter) << c.value;
    }
}

// The tool's calls take their whole numbers as the lens settings do: rounded
// through a long they wrapped, so a lens type of 2^32 + 1 made a linear lens
// and a grid of 2^32 + 2 columns and rows was built as 2 x 2.
TEST_F(GroovyBindingTest, WholeNumbersOfTheToolsCallsDoNotWrap) {
    const struct {
        const char* call;
        const char* refusal;
    } calls[] = {{"G.SetLensType(4294967297, 0)", "lens type 2147483647 is not 1 to 7"},
                 {"G.SetLensType(1, 0)\nG.MakeGridMesh(4294967298, 4294967298)", "too many grid points"}};
    for (const auto& c : calls) {
        test::ScriptRun r = Run(std::string("G = Obj[1].Groovy()\n") + c.call + "\n");
        ASSERT_EQ(r.messages.size(), 1u) << c.call;
        EXPECT_NE(r.messages[0].find(c.refusal), std::string::npos) << r.messages[0];
    }
    EXPECT_EQ(app->NMesh(), 0);
}

TEST_F(GroovyBindingTest, ClonesShareOneAnalysisFreedWithTheLast) {
    auto* a = new CvxGroovyThing(fz, 0, nullptr, 1);
    Groovy* g = a->Analysis();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->refCount, 1);
    FzlRef* b = a->Clone();
    auto* bg = dynamic_cast<CvxGroovyThing*>(b);
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->Analysis(), g);
    EXPECT_EQ(g->refCount, 2);
    EXPECT_EQ(a->Compare(b), 0) << "a binding and its clone compare equal";
    auto* other = new CvxGroovyThing(fz, 0, nullptr, 1);
    EXPECT_NE(a->Compare(other), 0);
    char name[64];
    a->Name(name, sizeof name);
    EXPECT_EQ(std::string(name).rfind("CvxGroovy ", 0), 0u);
    a->Release();
    EXPECT_EQ(g->refCount, 1) << "the clone keeps the analysis";
    g->gridAspAdj = 2;  // still alive: the sanitizer would catch a freed one
    b->Release();
    other->Release();
}

// The alignment chain and the straight-line measurement: each object call
// makes a new tool, its own names reach the tool's tables, and clones share it.
TEST_F(GroovyBindingTest, AlignmentAndStraightLineToolsReachTheirTables) {
    test::ScriptRun r =
        Run("V = Obj[1].Veltrar()\nr0 = V.rolloff\nV.rolloff = 0.5\nr1 = V.rolloff\ngx = V.mapgx\n"
            "V.mapgx = 100.4\ngx1 = V.mapgx\nW = Obj[1].Veltrar()\nr2 = W.rolloff\n");
    EXPECT_EQ(r.errorCount, 0) << (r.messages.empty() ? "" : r.messages.front());
    EXPECT_EQ(Num("r0"), 0.8);
    EXPECT_EQ(Num("r1"), 0.5);
    EXPECT_EQ(Num("gx"), 256);
    EXPECT_EQ(Num("gx1"), 100);
    EXPECT_EQ(Num("r2"), 0.8) << "each call makes a new chain";
    EXPECT_STREQ(fz->Find("V")->Eval()->ClassName(), "CvxVeltrar");

    FzlHold s(new CvxStraitThing(fz, 0, nullptr, 1));
    Strait* tool = static_cast<CvxStraitThing*>(s.get())->Measure();
    auto call = [&](const char* name, std::vector<FzlRef*> values) {
        Tab<FzlRef*> args;
        for (FzlRef* v : values) args.Append(v->AddRef());
        FzlHold out(s->FunEval(name, args, 2));
        for (int i = 0; i < args.Count(); ++i) args[i]->Release();
    };
    call("AddLine", {});
    for (double u : {-0.5, 0.0, 0.5}) call("AddPoint", {NewFzlPoint(fz, PoinT(u, 0.1), 0)});
    call("CullLine", {});
    ASSERT_EQ(tool->lines.size(), 1u) << "a line of three points stays";
    EXPECT_EQ(tool->lines[0]->points.size(), 3u);
    call("AddLine", {});
    call("AddPoint", {NewFzlPoint(fz, PoinT(0.2, 0.2), 0)});
    call("CullLine", {});
    EXPECT_EQ(tool->lines.size(), 1u) << "a short last line goes";
    FzlHold clone(s->Clone());
    EXPECT_EQ(clone->Compare(s.get()), 0);
    EXPECT_STREQ(clone->ClassName(), "CvxStrait");
    EXPECT_EQ(tool->refCount, 2);
}

}  // namespace
}  // namespace groovy_bindings_test
