// The light bindings driven by scripts on a real scene and checked against
// the light accessors.

#include "engine/bindings/lite_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/bindings/tests/script_scene_test.h"

namespace lite_bindings_test {
namespace {

using namespace corvex;

// Each test starts with one light, which is number 0 for the engine and Lite[1] for scripts. The
// tests write on one side and read on the other, so a wrong index or unit in the binding shows up
// as a difference.
class LiteBindingTest : public test::ScriptSceneTest {
protected:
    void BuildScene() override {
        cam = app->NewScene();
        light = app->NewLight();
    }
    // A script variable holding a vector (scripts have no vector literal).
    void SetVec(const char* name, double x, double y, double z) {
        fz->Find(name)->Set(NewFzlVector(fz, Vector(x, y, z), 0));
    }
    Vector Vec(const char* name) {
        FzlRef* v = fz->Find(name)->Eval();
        // If the variable is empty or holds something other than a vector, the result is NaN in
        // all three parts. NaN fails the comparisons that follow, so a missing value cannot pass
        // as a zero vector.
        double c[3] = {NAN, NAN, NAN};
        if (v && v->Kind() == kFzlVector) v->Components(c);
        return Vector(c[0], c[1], c[2]);
    }

    Pint cam = 0;
    int light = 0;
};

TEST_F(LiteBindingTest, ListFindsLightsByNumberAndNameAndMakesNew) {
    RString name;
    app->GetLightName(light, name);
    RunClean(std::string("n = #Lite\nL = Lite[\"") + static_cast<const char*>(name) +
             "\"]\nnm = L.nm\nM = new Lite\nn2 = #Lite\nnm2 = M.nm\nnone = Lite[\"nothing\"]\n");
    EXPECT_EQ(Num("n"), 1);
    EXPECT_EQ(Str("nm"), static_cast<const char*>(name));
    EXPECT_EQ(Num("n2"), 2);
    EXPECT_EQ(app->NLight(), 2);
    app->GetLightName(1, name);
    EXPECT_EQ(Str("nm2"), static_cast<const char*>(name));
    EXPECT_EQ(Str("none"), "<none>");
    fz->errorCount = 0;
    const test::ScriptRun r = test::RunScript(fz, "q = Lite[3] after = 1");
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], "Run-time error, line 1, object index out of range\n");
}

TEST_F(LiteBindingTest, KindColourBytesAndIllumination) {
    struct KindCase {
        const char* text;
        int kind;
    } kinds[] = {{"directional", 1}, {"Dir", 1}, {"d", 1}, {"omni", 0}, {"", 0}, {"xd", 0}};
    // Only the first letter decides, in either case: "Dir" and "d" are directional, while "xd" and
    // empty text are omni. Reading always gives the full word, whatever was written.
    for (const KindCase& k : kinds) {
        SCOPED_TRACE(k.text);
        // The light is first given the opposite kind, so an assignment that did nothing would fail
        // the test.
        app->SetLightKind(light, 1 - k.kind);
        RunClean(std::string("L = Lite[1]\nL.kind = \"") + k.text + "\"\nk = L.kind\n");
        EXPECT_EQ(app->GetLightKind(light), k.kind);
        EXPECT_EQ(Str("k"), k.kind ? "directional" : "omni");
    }

    app->SetLightColor(light, 0x112233);
    RunClean(
        "L = Lite[1]\n"
        "L.red = 1.5\n"
        "c1 = L.color\n"
        "L.red = -0.2\n"
        "c2 = L.color\n"
        "L.green = 0.5\n"
        "c3 = L.color\n"
        "g = L.green\n"
        "i0 = L.isIlluminated\n"
        "il = L.illumination\n");
    // Red is the lowest byte, so 0x112233 has red 0x33, green 0x22 and blue 0x11. Writing 1.5 is
    // clamped to 0xff and -0.2 to 0, and the other two bytes stay as they were.
    EXPECT_EQ(Num("c1"), 0x1122ff);
    EXPECT_EQ(Num("c2"), 0x112200);
    EXPECT_EQ(Num("c3"), 0x118000) << "127.5 rounds to the even 128";
    EXPECT_DOUBLE_EQ(Num("g"), 128 * 0.00392156862745098);
    EXPECT_EQ(Num("i0"), 0);
    // With no illumination set, the property gives the light's own colour. That is 0x118000 by
    // now: red 0, green 128 and blue 0x11, each divided by 255.
    const Vector il = Vec("il");
    EXPECT_DOUBLE_EQ(il.x, 0);
    EXPECT_DOUBLE_EQ(il.y, 128 / 255.0);
    EXPECT_DOUBLE_EQ(il.z, 0x11 / 255.0);

    // Bits 24-31 of the colour word are dropped by a byte write.
    app->SetLightColor(light, 0x7f000000 | 0x010203);
    RunClean("Lite[1].blue = 1\n");
    EXPECT_EQ(app->GetLightColor(light), 0xff0203);

    SetVec("Q", 1, 0.5, 0);
    RunClean(
        "L = Lite[1]\n"
        "frame = 3\n"
        "L.illumination = Q\n"
        "ic = L.illumColor\n"
        "i1 = L.isIlluminated\n"
        "L.illumColor = 33023\n"
        "back = L.illumination\n"
        "L.ClearIllumination()\n"
        "i2 = L.isIlluminated\n");
    // The vector 1, 0.5, 0 packs to 255 + 128 * 256 = 33023. Going through the packed form costs
    // precision: the green of 0.5 comes back as 128/255, about 0.502.
    EXPECT_EQ(Num("ic"), 33023);
    EXPECT_EQ(Num("i1"), 1);
    EXPECT_EQ(Num("i2"), 0);
    const Vector back = Vec("back");
    EXPECT_DOUBLE_EQ(back.x, 1);
    EXPECT_DOUBLE_EQ(back.y, 128 * 0.00392156862745098);
    EXPECT_DOUBLE_EQ(back.z, 0);
    EXPECT_EQ(app->IsLightIlluminated(light), 0);
}

TEST_F(LiteBindingTest, PositionRoundTripsInEveryAxisModeAndSelection) {
    for (int kind : {0, 1}) {
        for (int mode : {0, 1, 2}) {
            SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(mode));
            app->SetLightKind(light, kind);
            app->SetLightTimeMode(light, 2);
            SetVec("P", 1.25, -2.5, 4);
            RunClean("axisMode = " + std::to_string(mode) +
                     "\nL = Lite[1]\nL.vec = P\nv = L.vec\nt = L.zuptrans\n");
            // The position is written and read in the same axis mode, so the two conversions must
            // cancel out. This alone would not notice a mode that was ignored both ways.
            const Vector v = Vec("v");
            EXPECT_NEAR(v.x, 1.25, 1e-12);
            EXPECT_NEAR(v.y, -2.5, 1e-12);
            EXPECT_NEAR(v.z, 4, 1e-12);
            Transform t;
            app->GetLightTransform(light, 0, t);
            FzlRef* zt = fz->Find("t")->Eval();
            ASSERT_TRUE(zt && zt->Kind() == kFzlTransform);
            double c[12];
            zt->Components(c);
            // The last three of the twelve components are the translation. They must equal the
            // engine's own values in each axis mode, so zuptrans does not follow axisMode as vec
            // does.
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[9 + i], t.t[i], 1e-12) << "zup reads engine axes";
        }
    }
    // The loops above end with kind 1, which is why the selected light reports "directional"
    // below.
    RunClean(
        "L = Lite[1]\ns0 = L.isSelected\nL.isSelected = 1\ns1 = L.isSelected\nS = Scene.selected\n"
        "k = S.kind\nL.isSelected = 0\ns2 = L.isSelected\n");
    EXPECT_EQ(Num("s0"), 0);
    EXPECT_EQ(Num("s1"), 1);
    EXPECT_EQ(Num("s2"), 0);
    EXPECT_EQ(Str("k"), "directional");
}

TEST_F(LiteBindingTest, IlluminationCameraTableAndDeletion) {
    const Pint obj = app->NewObj(1);
    RunClean(
        "L = Lite[1]\nc0 = L.illumCam\nL.illumCam = Obj[2]\nc = L.illumCam\nnm = c.nm\n"
        "s = L.illumShot\n");
    // The light stores a shot and not a camera: assigning Obj[2] keeps that object's shot, and
    // reading illumCam gives the camera of the shot. Its name is therefore compared with the
    // shot's camera and not with the object assigned.
    EXPECT_EQ(app->GetLightShot(light), app->GetObjShot(obj));
    RString camName;
    app->GetObjName(app->GetShotCamera(app->GetObjShot(obj)), camName);
    EXPECT_EQ(Str("c0"), "<none>");
    EXPECT_EQ(Str("nm"), static_cast<const char*>(camName));
    auto* sb = dynamic_cast<CvxBindingThing*>(fz->Find("s")->Eval());
    ASSERT_NE(sb, nullptr) << "the light's shot";
    EXPECT_STREQ(sb->ClassName(), "CvxShot");
    EXPECT_EQ(sb->idx[0], app->GetObjShot(obj));
    // A value that is no object clears the link, leaving shot -1, and raises no error.
    RunClean("Lite[1].illumCam = 5\n");
    EXPECT_EQ(app->GetLightShot(light), -1);

    RunClean(
        "L = Lite[1]\nL.castShadow = 1\nL.timeMode = 2\nL.nm = \"key\"\nid = L.uniqueID\n"
        "L.show = 0\n");
    EXPECT_EQ(app->GetLightCastShadow(light), 1);
    EXPECT_EQ(app->GetLightTimeMode(light), 2);
    EXPECT_EQ(app->GetLightShow(light), 0);
    EXPECT_NE(Str("id"), "<none>");
    fz->errorCount = 0;
    const test::ScriptRun ro = test::RunScript(fz, "Lite[1].uniqueID = 7 after = 1");
    EXPECT_EQ(ro.errorCount, 1) << "the unique id is read-only";
    // Deleting only marks the light while the script runs, so L can still be read afterwards and
    // willDelete goes from 0 to 1. Removing it at once would shift the numbers of later lights
    // under a running script.
    RunClean("L = Lite[1]\nw = L.willDelete\ndelete L\nw2 = L.willDelete\n");
    EXPECT_EQ(Num("w"), 0);
    EXPECT_EQ(Num("w2"), 1);
    EXPECT_EQ(app->NLight(), 0) << "the marked light goes after the run";
}

}  // namespace
}  // namespace lite_bindings_test
