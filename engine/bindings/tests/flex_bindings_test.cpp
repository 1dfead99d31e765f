// Flex, curve and roto-spline bindings driven by scripts on a synthetic
// shot, read back through the engine's own flex and roto facades.

#include "engine/bindings/flex_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/bindings/obj_bindings.h"
#include "engine/bindings/shot_bindings.h"
#include "engine/bindings/tests/script_scene_test.h"
#include "engine/prefs/color_prefs.h"
#include "engine/roto/flex_things.h"

namespace flex_bindings_test {
namespace {

using namespace corvex;

// Edits flexes, curves and roto splines through their script bindings and compares the result with
// what the engine's own calls report for the same items. A test usually creates items through app,
// places vectors or points in script variables, runs a script, then checks both the variables and
// the stored state. Script lists count from 1 and the engine's calls from 0, so Flex[1] is flex 0.
// Refused edits are checked twice, once by their message or return value, which Has helps to find,
// and once by the state staying as it was. Some tests call the bindings directly to see the return
// code of a refused edit.
bool Has(const test::ScriptRun& r, const std::string& text) {
    for (const std::string& m : r.messages)
        if (m.find(text) != std::string::npos) return true;
    return false;
}

// Adds typed access to script variables: the setters wrap an engine vector or point as a script
// value, and the readers unwrap one, giving a recognisable filler when the variable holds
// something else.
class FlexBindingTest : public test::ScriptSceneTest {
protected:
    void BuildScene() override { BuildShot(ShotOf(9, 8)); }
    FzlRef* Val(const char* name) { return fz->Find(name)->Eval(); }
    std::string Printed(const char* name) {
        FzlRef* v = Val(name);
        // The filler text stays when the variable is null. A binding prints its class and its
        // index from 0, such as "CvxFlex 0" for the script's Flex[1].
        char buf[64] = "<none>";
        if (v) v->Name(buf, sizeof buf);
        return buf;
    }
    void SetVec(const char* name, const Vector& v) { fz->Find(name)->Set(NewFzlVector(fz, v, 0)); }
    void SetPt(const char* name, const PoinT& p) { fz->Find(name)->Set(NewFzlPoint(fz, p, 0)); }
    Vector Vec(const char* name) {
        FzlRef* v = Val(name);
        // NaN stays in place when the value is missing or of another kind. It compares unequal to
        // everything, so such a result cannot pass an equality or nearness check by accident.
        double c[3] = {NAN, NAN, NAN};
        if (v && v->Kind() == kFzlVector) v->Components(c);
        return Vector(c[0], c[1], c[2]);
    }
    PoinT Pt(const char* name) {
        FzlRef* v = Val(name);
        double c[2] = {NAN, NAN};
        if (v && v->Kind() == kFzlPoint) v->Components(c);
        return PoinT(c[0], c[1]);
    }
    // A flex whose way points bend round a quarter circle of radius 2.
    int CurvedFlex() {
        const int f = app->NewFlex();
        for (int i = 0; i < 7; i++) {
            // Six steps of 15 degrees, with z climbing 0.25 at each. Point 0 is (2, 0, 0), point 3
            // is about (1.414, 1.414, 0.75) and point 6 is (0, 2, 1.5).
            const double a = 1.5707963267948966 * i / 6;
            app->SetFlexWay(f, i, Vector(2 * std::cos(a), 2 * std::sin(a), 0.25 * i));
        }
        return f;
    }
};

TEST_F(FlexBindingTest, WayAndSeedListsAppendConvertAndRefuse) {
    const int f = app->NewFlex();
    // Setting index i while the flex holds i points appends, so going up from 0 fills the list
    // without gaps.
    for (int i = 0; i < 3; i++) app->SetFlexWay(f, i, Vector(i, 2 * i, -i));
    for (int i = 0; i < 3; i++) app->SetFlexSeed(f, i, Vector(1, i, 1));
    SetVec("P", Vector(4, -5, 6.5));
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        // Each pass appends one more point, so n is 3, 4 and then 5. It is read before the write,
        // because #W changes with it.
        RunClean("axisMode = " + std::to_string(mode) +
                 "\nF = Flex[1]\nW = F.way\nn = #W\nW[n + 1] = P\nq = W[n + 1]\nm = #W\n");
        EXPECT_EQ(Num("m"), Num("n") + 1) << "Count + 1 appends";
        const Vector q = Vec("q");
        EXPECT_DOUBLE_EQ(q.x, 4);
        EXPECT_DOUBLE_EQ(q.y, -5);
        EXPECT_DOUBLE_EQ(q.z, 6.5);
        Vector stored(4, -5, 6.5);
        // Gives the stored form of P under the current axis mode. The script must read its own
        // numbers back unchanged, while the engine must hold the converted ones.
        fz->Demangle(stored, 0);
        const Vector e = app->GetFlexWay(f, app->GetFlexNWay(f) - 1);
        EXPECT_DOUBLE_EQ(e.x, stored.x);
        EXPECT_DOUBLE_EQ(e.y, stored.y);
        EXPECT_DOUBLE_EQ(e.z, stored.z);
    }
    // Returns to axis mode 0 for the runs that follow.
    RunClean("axisMode = 0\n");
    const int ways = app->GetFlexNWay(f);
    // Count + 1 appends, but Count + 2 would leave a gap and is refused.
    test::ScriptRun r = Run("W = Flex[1].way\nW[#W + 2] = P\n");
    EXPECT_TRUE(Has(r, "object index out of range"));
    r = Run("W = Flex[1].way\nW[1] = 3\n");
    EXPECT_TRUE(Has(r, "trying to assign non-vector to vertex"));
    // Compared after both refused writes: neither may have added a point.
    EXPECT_EQ(app->GetFlexNWay(f), ways);
    // Index 0 is outside the list because scripts count from 1.
    r = Run("x = Flex[1].way[0]\n");
    EXPECT_TRUE(Has(r, "object index out of range"));

    // A new seed on a list of three yields 3 and leaves four, the last at the origin.
    RunClean("S = Flex[1].seed\nk = new S\nc = #S\n");
    EXPECT_EQ(Num("k"), 3);
    EXPECT_EQ(Num("c"), 4);
    ASSERT_EQ(app->GetFlexNSeed(f), 4);
    const Vector last = app->GetFlexSeed(f, 3);
    EXPECT_EQ(last.x, 0);
    EXPECT_EQ(last.y, 0);
    EXPECT_EQ(last.z, 0);

    RunClean("S = Flex[1].seed\nS.Clear()\nc = #S\nW = Flex[1].way\nW.Clear()\nw = #W\n");
    EXPECT_EQ(Num("c"), 0);
    EXPECT_EQ(Num("w"), 0);
}

TEST_F(FlexBindingTest, LockedFlexSeedEditsAreNotDone) {
    const int f = app->NewFlex();
    app->SetFlexSeed(f, 0, Vector(1, 2, 3));
    app->SetFlexLock(f, 1);
    // The binding is called directly so that the return code of each refusal can be seen. The last
    // argument makes it the seed list and not the way list.
    FzlHold seeds(new CvxFlexPointListThing(fz, 0, f, true));
    FzlHold p(NewFzlVector(fz, Vector(9, 9, 9), 0));
    EXPECT_EQ(seeds->SetElem(1, p.get(), nullptr), 0) << "a locked flex's seed write is refused";
    // With one seed in the flex, index 2 would append, so the lock has to stop growth as well as
    // overwriting.
    EXPECT_EQ(seeds->SetElem(2, p.get(), nullptr), 0);
    FzlRef* made = seeds->OpNew();
    EXPECT_EQ(made, nullptr) << "no seed is added to a locked flex";
    // A new element belongs to the caller, so it is released even when the expectation above has
    // failed.
    if (made) made->Release();
    ASSERT_EQ(app->GetFlexNSeed(f), 1);
    EXPECT_EQ(app->GetFlexSeed(f, 0).x, 1);
    RunClean("l = Flex[1].lock\n");
    EXPECT_EQ(Num("l"), 1);
    app->SetFlexLock(f, 0);
    // The same write on the same binding succeeds once the lock is off, which shows that the lock
    // alone caused the refusal.
    EXPECT_EQ(seeds->SetElem(2, p.get(), nullptr), 1);
    EXPECT_EQ(app->GetFlexNSeed(f), 2);
}

TEST_F(FlexBindingTest, FlexAttributesAndNames) {
    const int a = app->NewFlex(), b = app->NewFlex();
    // Only b gets a colour of its own; a stays unset, so the stored colour and the displayed one
    // can be told apart.
    app->SetFlexColor(b, 0x123456);
    RString nameB;
    app->GetFlexName(b, nameB);
    SetVec("P", Vector(1, 2, 3));
    RunClean(std::string("A = Flex[1]\nc = A.color\nnc = A.netcolor\nB = Flex[\"") +
             static_cast<const char*>(nameB) +
             "\"]\nbc = B.netcolor\nid = B.uniqueID\nnone = Flex[\"nothing\"]\n"
             "A.nm = \"arch\"\nA.obj = Obj[1]\no = A.obj.nm\nB.lock = 1.4\nA.isExported = 0\n"
             "A.start = P\nst = A.start\nn = #Flex\nG = new Flex\nn2 = #Flex\n");
    EXPECT_EQ(Num("c"), 8487555) << "the unset colour reads as itself";
    EXPECT_EQ(Num("nc"), ColorPref(107)) << "and is shown in the preference colour";
    EXPECT_EQ(Num("bc"), 0x123456);
    EXPECT_EQ(Str("id"), std::to_string(app->GetFlexID(b)));
    // Looking up an unknown name gives null without an error, unlike an index past the end, which
    // is reported further down.
    EXPECT_EQ(Val("none"), nullptr);
    RString nm;
    app->GetFlexName(a, nm);
    EXPECT_STREQ(static_cast<const char*>(nm), "arch");
    EXPECT_EQ(app->GetFlexObject(a), 0);
    // The 1.4 written by the script is stored as the whole number 1.
    EXPECT_EQ(app->GetFlexLock(b), 1);
    EXPECT_EQ(app->GetFlexExportable(a), 0);
    EXPECT_EQ(Num("n2"), Num("n") + 1);
    // Null is the way to detach an object, and the engine then reports -1.
    RunClean("Flex[1].obj = null\n");
    EXPECT_EQ(app->GetFlexObject(a), -1);

    test::ScriptRun r = Run("x = Flex[1].nosuch\n");
    EXPECT_TRUE(Has(r, "No such attribute"));
    // A plain number is not taken as an object index. The refusal uses the same message as an
    // unknown attribute name.
    r = Run("Flex[1].obj = 3\n");
    EXPECT_TRUE(Has(r, "No such attribute"));
    r = Run("x = Flex[9]\n");
    EXPECT_TRUE(Has(r, "object index out of range"));
}

TEST_F(FlexBindingTest, EquiSpaceMatchesTheFacadeAndTinyStepsAreRefused) {
    // Two identical flexes: the script works on the first and the engine's calls on the second, so
    // each step can be compared with its direct counterpart.
    const int f = CurvedFlex(), twin = CurvedFlex();
    app->FlexEquiSpace(twin, 10);
    RunClean("F = Flex[1]\nL = F.EquiLength()\nF.EquiSpace(10)\n");
    // The flat quarter circle of radius 2 is already 3.1416 long, and the climb of 1.5 brings the
    // curve to about 3.48.
    EXPECT_GT(Num("L"), 3.14);
    ASSERT_EQ(app->GetFlexNWay(f), 10);
    ASSERT_EQ(app->GetFlexNWay(twin), 10);
    for (int i = 0; i < 10; i++) {
        const Vector s = app->GetFlexWay(f, i), q = app->GetFlexWay(twin, i);
        EXPECT_EQ(s.x, q.x);
        EXPECT_EQ(s.y, q.y);
        EXPECT_EQ(s.z, q.z);
    }
    // Equal arc spacing: neighbouring chords of a gently bent curve agree
    // closely, and they add up to nearly the arc length.
    double chords = 0, lo = 1e9, hi = 0;
    // Ten points make nine chords, each about 3.48 / 9 = 0.387 long.
    for (int i = 1; i < 10; i++) {
        const Vector d = app->GetFlexWay(f, i) - app->GetFlexWay(f, i - 1);
        const double c = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        chords += c;
        lo = std::min(lo, c);
        hi = std::max(hi, c);
    }
    EXPECT_LT((hi - lo) / hi, 5e-3);
    // Chords cut the corners of the curve, so their sum falls slightly short of the arc length;
    // one percent covers that.
    EXPECT_NEAR(chords, Num("L"), 0.01 * Num("L"));

    // A step of 1e-9 would ask for billions of way points: refused, unchanged.
    test::ScriptRun r = Run("Flex[1].EquiStep(1e-9)\n");
    EXPECT_TRUE(Has(r, "EquiStep")) << (r.messages.empty() ? "no message" : r.messages.front());
    ASSERT_EQ(app->GetFlexNWay(f), 10);
    // The twin has not been touched since the respacing, so it still holds the positions that the
    // refused call must leave alone.
    for (int i = 0; i < 10; i++) EXPECT_EQ(app->GetFlexWay(f, i).x, app->GetFlexWay(twin, i).x);
    // A large point count is refused in the same way as a tiny step.
    r = Run("Flex[1].EquiSpace(100000)\n");
    EXPECT_TRUE(Has(r, "EquiSpace"));
    EXPECT_EQ(app->GetFlexNWay(f), 10);

    // An ordinary step does what the facade does.
    app->FlexEquiStep(twin, 0.5);
    RunClean("Flex[1].EquiStep(0.5)\n");
    ASSERT_EQ(app->GetFlexNWay(f), app->GetFlexNWay(twin));
    EXPECT_GT(app->GetFlexNWay(f), 3);
    for (int i = 0; i < app->GetFlexNWay(f); i++) EXPECT_EQ(app->GetFlexWay(f, i).y, app->GetFlexWay(twin, i).y);

    // "Pt" is in the script's axes, "Interpolate" in the engine's.
    RunClean("axisMode = 1\np = Flex[1].Pt(0.3)\ni = Flex[1].Interpolate(0.3)\n");
    const Vector want = app->GetFlexInterpLocal(f, 0.3);
    const Vector i = Vec("i");
    EXPECT_EQ(i.x, want.x);
    EXPECT_EQ(i.y, want.y);
    Vector p = Vec("p");
    // Converted back to the engine's axes while axisMode is still 1, before the run below resets
    // it. The result of Interpolate needs no such step and is compared as it is.
    fz->Demangle(p, 0);
    EXPECT_NEAR(p.x, want.x, 1e-12);
    EXPECT_NEAR(p.y, want.y, 1e-12);
    EXPECT_NEAR(p.z, want.z, 1e-12);
    RunClean("axisMode = 0\n");

    RunClean("C = Flex[1].Clone()\nn = #C.way\n");
    // The two flexes made at the top plus the clone.
    EXPECT_EQ(app->NFlex(), 3);
    EXPECT_EQ(Num("n"), app->GetFlexNWay(f));
}

TEST_F(FlexBindingTest, CurvesAndControlPoints) {
    const int f = app->NewFlex();
    SetPt("Q", PoinT(0.5, 0.5));
    // The frame is set first because whether a control point is keyed depends on it. The script
    // then builds the chain step by step: a curve, its flex, and a first control point on it.
    RunClean("frame = 2\nC = new Curve\nn = #Curve\nC.flex = Flex[1]\nfc = #Flex[1].curve\nK = C.cp\n"
             "k = new K\nkd = k.isKeyed\nk.isKeyed = 1\nkd1 = k.isKeyed\n"
             "cn = C.cp[1].curve.nm\nfl = C.flex.nm\n");
    EXPECT_EQ(Num("n"), 1);
    ASSERT_EQ(app->TNCurve(), 1);
    EXPECT_EQ(app->GetCurveFlex(0), f);
    EXPECT_EQ(Num("fc"), 1);
    EXPECT_EQ(app->NCurvePt(0), 1);
    EXPECT_EQ(Num("kd"), 0) << "a new point has no keys";
    EXPECT_EQ(Num("kd1"), 0) << "setting isKeyed to 1 changes nothing";

    SetPt("Q", PoinT(0.25, -0.5));
    // Assigning a position also sets a key at the current frame, here frame 2, which both the
    // script and the engine then report.
    RunClean("frame = 2\nk = Curve[1].cp[1]\nk.pt = Q\np = k.pt\nkd = k.isKeyed\nt = Curve[1].Pt(0)\n");
    EXPECT_EQ(Pt("p").x, 0.25);
    EXPECT_EQ(Pt("p").y, -0.5);
    EXPECT_EQ(Num("kd"), 1);
    EXPECT_TRUE(app->IsCurvePtKeyed(0, 0, 2));
    const PoinT t = app->GetCurveInterp(0, 2, 0);
    EXPECT_EQ(Pt("t").x, t.x);
    EXPECT_EQ(Pt("t").y, t.y);
    // Writing 0 removes the key, although writing 1 earlier did not create one. A position has to
    // be assigned for that.
    RunClean("frame = 2\nk = Curve[1].cp[1]\nk.isKeyed = 0\nkd = k.isKeyed\n");
    EXPECT_EQ(Num("kd"), 0);
    EXPECT_FALSE(app->IsCurvePtKeyed(0, 0, 2));

    test::ScriptRun r = Run("Curve[1].cp[1].pt = 4\n");
    EXPECT_TRUE(Has(r, "trying to assign non-point to CP"));
    r = Run("Curve[1].flex = 2\n");
    EXPECT_TRUE(Has(r, "No such attribute"));
    // The refused number must leave the earlier flex in place and not detach it.
    EXPECT_EQ(app->GetCurveFlex(0), f);
    RunClean("Curve[1].flex = null\nx = Curve[1].flex\n");
    EXPECT_EQ(app->GetCurveFlex(0), -1);
    EXPECT_EQ(Val("x"), nullptr);
    r = Run("x = Curve[1].nosuch\n");
    EXPECT_TRUE(Has(r, "No such attribute"));

    // Scene.selected hands out flex and curve bindings.
    FlexThing ft(app, f, -1);
    app->SelectThing(&ft);
    RunClean("s = Scene.selected\nsn = s.nm\n");
    EXPECT_EQ(Printed("s"), "CvxFlex 0");
    CurveThing ct(app, 0, -1);
    app->SelectThing(&ct);
    RunClean("s = Scene.selected\n");
    EXPECT_EQ(Printed("s"), "CvxCurve 0");
}

TEST_F(FlexBindingTest, RotoSplinesAndVertices) {
    const double aspect = app->GetShotAspect(0);
    ASSERT_GT(aspect, 0);
    // The shot already has its own splines; the new one comes after them.
    const int sp = app->TNSpline(), before0 = app->NSpline(0);
    ASSERT_NE(aspect, 1) << "the fixture needs a non-square shot to show the u scaling";
    SetPt("A", PoinT(0.2, 0.1));
    SetPt("B", PoinT(0.4, 0.3));
    SetPt("C", PoinT(0.1, 0.5));
    // A new spline starts with two vertices, and "new V" adds the third. The positions are written
    // at frame 3, the frame at which the engine is asked for them below.
    RunClean("frame = 3\nL = Shot[1].spline\nn0 = #L\nS = new L\nn = #L\nV = S.vtx\nc = #V\nV[1].uv = A\nV[2].uv = B\n"
             "X = new V\nX.uv = C\nuv0 = V[1].uv\nraw0 = V[1].uvRaw\nuv2 = V[3].uv\nraw2 = V[3].uvRaw\n"
             "S.nm = \"mask\"\nnm = S.nm\nsh = S.shot\ndn = S.isDone\nS.show = 0\n");
    EXPECT_EQ(Num("n0"), before0);
    EXPECT_EQ(Num("n"), before0 + 1);
    EXPECT_EQ(Num("c"), 2);
    ASSERT_EQ(app->TNSpline(), sp + 1);
    ASSERT_EQ(app->NSplinePt(sp), 3);
    EXPECT_EQ(Pt("uv0").x, Pt("raw0").x) << "vertex 0 is stored absolute";
    EXPECT_EQ(Pt("uv0").y, Pt("raw0").y);
    // Vertex keys are stored in single precision.
    EXPECT_NEAR(Pt("uv0").x, 0.2, 1e-6);
    EXPECT_NEAR(Pt("uv2").x, 0.1, 1e-6);
    EXPECT_NEAR(Pt("uv2").y, 0.5, 1e-6);
    // The last argument selects the absolute position with 0 and the raw stored one with 1. For
    // example, with an aspect of 1.5 the script's u of 0.1 would be 0.15 here, and v is not
    // scaled.
    const PoinT abs2 = app->GetSplinePtPos(sp, 2, 3, 0), raw2 = app->GetSplinePtPos(sp, 2, 3, 1);
    EXPECT_NEAR(abs2.x, 0.1 * aspect, 1e-6) << "scripts see u divided by the aspect";
    EXPECT_NEAR(Pt("raw2").x, raw2.x / aspect, 1e-12);
    EXPECT_NEAR(Pt("raw2").y, raw2.y, 1e-12);
    RString nm;
    app->GetSplineName(sp, nm);
    EXPECT_STREQ(static_cast<const char*>(nm), "mask");
    EXPECT_EQ(Printed("sh"), "CvxShot 0");
    EXPECT_EQ(Num("dn"), 0);
    EXPECT_EQ(app->GetSplineVisible(sp), 0) << "table rows reach the spline record";

    // The list now holds before0 + 1 splines, so before0 + 2 is the first index past its end.
    test::ScriptRun r = Run("x = Shot[1].spline[" + std::to_string(before0 + 2) + "]\n");
    EXPECT_TRUE(Has(r, "spline index out of range"));
    r = Run("x = Shot[1].spline[" + std::to_string(before0 + 1) + "].vtx[4]\n");
    EXPECT_TRUE(Has(r, "spline vertex index out of range"));
    RunClean("x = Shot[1].spline[" + std::to_string(before0 + 1) + "].vtx[1].nosuch\n");
    EXPECT_EQ(Val("x"), nullptr) << "an unlisted vertex name reads as null silently";
    // Reading an unknown vertex name is silent, but writing a value of the wrong kind to a known
    // one is reported.
    r = Run("Shot[1].spline[" + std::to_string(before0 + 1) + "].vtx[1].uv = 2\n");
    EXPECT_TRUE(Has(r, "No such attribute"));

    // A done spline refuses vertex edits: not done, positions kept.
    app->SetSplineDone(sp, 1);
    const PoinT before = app->GetSplinePtPos(sp, 0, 3, 0);
    FzlHold v(new CvxSplineVtxThing(fz, 0, sp, 0));
    FzlHold p(NewFzlPoint(fz, PoinT(0.9, 0.9), 0));
    // No script runs here to set the frame, so the cell is written directly. It stays at 3, the
    // frame at which the positions are compared.
    fz->frameCell->Set(NewFzlDbl(fz, 3, 0));
    EXPECT_EQ(v->SetAttr("uv", p.get(), nullptr), 0);
    EXPECT_EQ(v->SetAttr("isCorner", p.get(), nullptr), 0);
    FzlHold s(new CvxSplineThing(fz, 0, sp));
    FzlHold zero(NewFzlDbl(fz, 0, 0));
    EXPECT_EQ(s->SetAttr("isEnabled", zero.get(), nullptr), 0);
    FzlHold third(new CvxSplineVtxThing(fz, 0, sp, 2));
    // Deleting would shrink the spline, so it is refused along with the edits, as is adding a
    // vertex below.
    EXPECT_EQ(third->OpDelete(), 0);
    FzlHold list(new CvxSplineVtxListThing(fz, 0, sp));
    FzlRef* added = list->OpNew();
    EXPECT_EQ(added, nullptr);
    if (added) added->Release();
    EXPECT_EQ(app->GetSplinePtPos(sp, 0, 3, 0).x, before.x);
    EXPECT_EQ(app->NSplinePt(sp), 3);
    app->SetSplineDone(sp, 0);
    // The binding that was refused before works once the spline is no longer done, so it was the
    // done state that blocked it.
    EXPECT_EQ(third->OpDelete(), 1);
    EXPECT_EQ(app->NSplinePt(sp), 2);

    // Selection, pending deletion.
    app->SelectSpline(sp);
    // Deleting from a script only marks the spline: S can still be read on the next line, where
    // willDelete has gone from 0 to 1.
    RunClean("s = Scene.selectedSpline\nS = Shot[1].spline[" + std::to_string(before0 + 1) + "]\nw0 = S.willDelete\ndelete S\nw1 = S.willDelete\n");
    EXPECT_EQ(Printed("s"), "CvxSpline " + std::to_string(sp));
    EXPECT_EQ(Num("w0"), 0);
    EXPECT_EQ(Num("w1"), 1);
}

// A binding outlives what it names. A roto spline moved to a shot that is
// gone left every shot's spline list, so it was lost from view; a spline's,
// flex's or curve's object or flex, and a light's shot, set to an item that
// is gone kept a number for the next new item to take up, or took the shot
// a missing object reads as. Each is refused with the range error and the
// relation stays.
TEST_F(FlexBindingTest, RelationsToItemsThatAreGoneAreRefused) {
    const int flex = CurvedFlex();
    const Pint cam = truth.cameras[0].object;
    // Valid relations are set up first, so that after the refused writes there is a known value to
    // find unchanged.
    RunClean(
        "S = new Shot[1].spline\nS.obj = Obj[1]\nF = Flex[1]\nF.obj = Obj[1]\nC = new Curve\nC.flex = F\n"
        "K = new Lite\nK.illumShot = Shot[1]\n");
    const int spline = app->TNSpline() - 1, curve = app->TNCurve() - 1, light = app->NLight() - 1;
    const int inShot = app->NSpline(0);
    // These bindings carry indices past the end of their lists, which is how a binding looks when
    // the item it named is gone.
    fz->Find("GS")->Set(new CvxShotThing(fz, 0, app->NShot() + 2));
    fz->Find("GO")->Set(MakeObjBinding(fz, app->NObj() + 2, 0));
    fz->Find("GF")->Set(new CvxFlexThing(fz, 0, app->NFlex() + 2));
    // Each write gets a run of its own, so one error cannot hide the next and a failure names the
    // write that caused it.
    for (const char* write :
         {"S.shot = GS", "S.obj = GO", "F.obj = GO", "C.flex = GF", "K.illumShot = GS", "K.illumCam = GO"}) {
        const test::ScriptRun r = Run(std::string(write) + "\n");
        // Reported at the line of the binding written to.
        const std::string first = r.messages.empty() ? "" : r.messages.front();
        EXPECT_NE(first.find("object index out of range"), std::string::npos) << write << ": " << first;
    }
    // The count shows that the spline is still in its shot's list, and the checks after it show
    // that the other relations kept their values.
    EXPECT_EQ(app->NSpline(0), inShot);
    EXPECT_EQ(app->GetSplineShot(spline), 0);
    EXPECT_EQ(app->GetSplineObj(spline), cam);
    EXPECT_EQ(app->GetFlexObject(flex), cam);
    EXPECT_EQ(app->GetCurveFlex(curve), flex);
    EXPECT_EQ(app->GetLightShot(light), 0);
}

}  // namespace
}  // namespace flex_bindings_test
